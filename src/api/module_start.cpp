// Runs the module start-up when the shared library is loaded (programs linked with the static
// library get the same state on first use of the module accessors).
#include "platform/module.h"

namespace {

__attribute__((constructor)) void StartModule() { zk::platform::InitialiseModule(); }

}  // namespace
