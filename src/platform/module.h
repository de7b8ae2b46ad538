// Module start-up state: what the library records about itself and its host system when it is
// loaded. The shared library runs InitialiseModule from its load-time constructor; static
// programs and tests may call it themselves, and every accessor runs it on first use.
#pragma once

#include <string>

namespace zk::platform {

// Records the state below once; later calls do nothing. Never ends the process.
void InitialiseModule();

// Checks for the OS facilities that secure wiping needs (the FIEMAP extent query) and
// records whether they are there. Called first by InitialiseModule.
void ResolveNativeCalls();

// The OS release (uname -r), e.g. "6.1.0-18-amd64"; empty when it could not be read.
const std::string& OsVersion();
// The full name of the file holding the engine's code (the shared library, or the program
// for a statically linked one); empty when unknown.
const std::u16string& ModuleFileName();
// ModuleFileName up to and including its last separator (the whole name when it has none):
// where the stub programs are looked for.
const std::u16string& ModuleDirectory();
// Whether file extent queries are available (recorded by ResolveNativeCalls).
bool ExtentQueryAvailable();

}  // namespace zk::platform
