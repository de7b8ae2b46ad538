// Access modes of files the engine makes for itself: private working copies in shared
// folders, and programs that must be runnable.
#pragma once

#include <string_view>

#include "platform/error.h"
#include "platform/file.h"

namespace zk::platform {

// Creates a new file at path for writing that only the current user may read or write. The
// creation is exclusive and never follows a symbolic link at path: anything already there
// (a file, or a link someone planted) makes it fail with EEXIST.
Result<File> CreatePrivateFile(std::u16string_view path);

// Lets whoever may read the file at path also run it (adds an execute bit beside every read
// bit). Links are not followed.
Status MakeExecutable(std::u16string_view path);

}  // namespace zk::platform
