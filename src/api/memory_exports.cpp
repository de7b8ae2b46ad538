// The global memory block exports: how a host allocates, reads and frees the blocks that
// the engine hands back; and the host's side of keeping secrets (wiping, no core dumps).
#include "platform/global_memory.h"
#include "platform/secure_memory.h"
#include "zark/zark.h"

extern "C" {

ZK_API ZkGlobal ZK_CALL ZkGlobalAlloc(size_t size) { return zk::platform::GlobalAlloc(size); }
ZK_API void* ZK_CALL ZkGlobalLock(ZkGlobal block) { return zk::platform::GlobalLock(block); }
ZK_API int32_t ZK_CALL ZkGlobalUnlock(ZkGlobal block) { return zk::platform::GlobalUnlock(block); }
ZK_API size_t ZK_CALL ZkGlobalSize(ZkGlobal block) { return zk::platform::GlobalSize(block); }
ZK_API void ZK_CALL ZkGlobalFree(ZkGlobal block) { zk::platform::GlobalFree(block); }

ZK_API void ZK_CALL ZkSecureZero(void* p, size_t size) { zk::platform::SecureZero(p, size); }
ZK_API int32_t ZK_CALL ZkDisableCoreDumps(void) { return zk::platform::DisableCoreDumps().ok() ? 1 : 0; }

}  // extern "C"
