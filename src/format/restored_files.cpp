/*
 * Turns restore failures into error boxes: one entry point picks the wording from the errno value,
 * the other tests a stored name and stays silent when it passes. Both escape the name before a
 * shared helper puts it into the text.
 */
#include "format/restored_files.h"

#include <string>

#include "platform/output_file.h"
#include "platform/strings.h"
#include "progress/dialogs.h"
#include "progress/texts.h"
#include "zark/zark.h"

namespace zk::format {
namespace {

// The format must contain "%s": without it find gives npos and replace throws std::out_of_range.
// Only the first one is replaced, so a "%s" inside the name stays as text.
std::u16string WithName(std::u16string_view format, std::u16string_view name) {
  std::u16string text(format);
  text.replace(text.find(u"%s"), 2, name);
  return text;
}

}  // namespace

void ShowCannotWrite(std::u16string_view path, const platform::OsError& error) {
  const char16_t* format = error.code == ELOOP                           ? progress::kWriteLinkFormat
                           : error.code == EISDIR || error.code == ENXIO ? progress::kWriteNotFileFormat
                                                                         : progress::kCannotWriteFormat;
  progress::ShowMessageBox(WithName(format, platform::EscapedName(path)), progress::kErrorCaption,
                           ZK_MB_ICONERROR, ZK_MB_OK);
}

bool CheckRestorableName(std::u16string_view name) {
  if (!platform::HasControlCharacter(name)) return true;
  // Shown as the listing shows names: '/' between the stored components.
  std::u16string shown(name);
  // Changes only the copy for display; the caller's name keeps its backslashes.
  for (auto& c : shown)
    if (c == u'\\') c = u'/';
  progress::ShowMessageBox(WithName(progress::kControlNameFormat, platform::EscapedName(shown)),
                           progress::kErrorCaption, ZK_MB_ICONERROR, ZK_MB_OK);
  return false;
}

}  // namespace zk::format
