// What the restoring engines (containers and protected files) tell the user when a restored
// file is not written or a stored name may not be restored.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace zk::format {

// Shows why the restored file at path was not written: a link in its place or on the way
// (ELOOP), a folder, FIFO, device or socket there (EISDIR, ENXIO), or another failure.
void ShowCannotWrite(std::u16string_view path, const platform::OsError& error);
// True when a stored name may be restored; otherwise shows the message that names it (its
// control characters escaped, '/' between its components) and returns false.
bool CheckRestorableName(std::u16string_view name);

}  // namespace zk::format
