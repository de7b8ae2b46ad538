// The path export: the engine's existence test for the host.
#include "format/path_helpers.h"
#include "zark/zark.h"

extern "C" {

ZK_API int32_t ZK_CALL ExistFile(const char16_t* path) {
  if (!path) return 0;
  try {
    return zk::format::ExistFile(path) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
