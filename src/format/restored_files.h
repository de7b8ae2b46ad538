// What the restoring engines (containers and protected files) tell the user when a restored
// file cannot be written or a stored name may not be restored.
#pragma once

#include <string_view>

#include "platform/error.h"

namespace zk::format {

// "Cannot write to X." with the path; the reason follows in parentheses.
inline constexpr char16_t kCannotWriteFormat[] = u"｢%s｣に書き込むことができません。";
// "X cannot be restored: its name holds control characters." with the escaped name.
inline constexpr char16_t kControlNameFormat[] = u"｢%s｣は名前に制御文字を含むため復元できません。";

// Shows why the restored file at path could not be written (a link, folder, FIFO or device
// in its place, or the OS's reason).
void ShowCannotWrite(std::u16string_view path, const platform::OsError& error);
// True when a stored name may be restored; otherwise shows the message that names it (its
// control characters escaped) and returns false.
bool CheckRestorableName(std::u16string_view name);

}  // namespace zk::format
