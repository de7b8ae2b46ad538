// Restoring the files inside the program with the engine.
#pragma once

#include <string>

#include "../cli/password.h"
#include "self_image.h"

namespace zk::stub {

// Takes the container out of the program into a private working folder inside `out`, restores
// it into `out` with the password (ANSI bytes) and removes the working folder. Returns the
// program's exit code after printing what went wrong.
int Restore(const SelfImage& image, const std::string& out, const cli::Secret& password, bool progress);

}  // namespace zk::stub
