// What each system's module code supplies to the shared start-up state (module.cpp).
#pragma once

#include <string>

namespace zk::platform::native {

// The OS release or version text; empty when it could not be read.
std::string OsVersionText();
// The full name of the file (library or program) that holds this code; empty when unknown.
std::u16string OwnModulePath();
// Whether the system can report a file's extents (the wipe's cluster maps).
bool ProbeExtentQuery();

}  // namespace zk::platform::native
