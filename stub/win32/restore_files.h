// Restoring the files inside the Windows stub with the engine it is linked with.
#pragma once

#include <string>

#include "program_image.h"

namespace zk::winstub {

// Exit codes of the stub; the same numbers as the POSIX stub's.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailure = 1,
  kExitUsage = 2,
  kExitNoPassword = 3,
  kExitCancelled = 4,
  kExitWrongPassword = 10,
  kExitNoAttempts = 11,
  kExitDiskFull = 15,
  kExitNotOverwritten = 16,
  kExitDamaged = 17,
  kExitNotFound = 19,
};

// Takes the container out of the program into a private working folder inside destination,
// restores it into destination with the password (bytes in the ANSI code page,
// NUL-terminated) and removes the working folder. Returns an exit code; message says what
// went wrong (empty on success).
int RestoreFiles(const ProgramImage& image, const std::wstring& destination, const char* password,
                 bool progress, std::wstring& message);

}  // namespace zk::winstub
