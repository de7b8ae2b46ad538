// The deletion exports: plain removal of a folder tree for the host.
#include <exception>

#include "wipe/delete_folders.h"
#include "zark/zark.h"

extern "C" {

ZK_API int32_t ZK_CALL DeleteFolders(const char16_t* path) {
  if (!path) return -1;
  try {
    return zk::wipe::DeleteFolders(path);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
