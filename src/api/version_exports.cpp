// The version export: the header's version, fixed when the library was built.
#include "zark/zark.h"

extern "C" {

ZK_API const char* ZK_CALL ZkVersion(void) { return ZK_VERSION_STRING; }

}  // extern "C"
