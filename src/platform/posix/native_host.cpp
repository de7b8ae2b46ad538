#include "platform/native_host.h"

namespace zk::platform {

// POSIX hosts draw everything themselves, through the callbacks they register.
const ZkHostCallbacks* NativeHost() { return nullptr; }

}  // namespace zk::platform
