#include "format/restored_files.h"

#include <string>

#include "platform/output_file.h"
#include "platform/strings.h"
#include "progress/dialogs.h"
#include "zark/zark.h"

namespace zk::format {
namespace {

constexpr char16_t kErrorCaption[] = u"エラー";

std::u16string WithName(std::u16string_view format, std::u16string_view name) {
  std::u16string text(format);
  text.replace(text.find(u"%s"), 2, name);
  return text;
}

std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

void ShowCannotWrite(std::u16string_view path, const platform::OsError& error) {
  std::u16string reason;
  switch (error.code) {
    case ELOOP:
      reason = u"a symbolic link is in the way; links in the destination are not followed";
      break;
    case EISDIR:
      reason = u"a folder is in the way";
      break;
    case ENXIO:
      reason = u"not a regular file (a FIFO, device or socket is in the way)";
      break;
    default: {
      auto wide = platform::Utf8ToUtf16(error.Message());
      reason = wide ? *wide : Ascii(error.operation);
    }
  }
  std::u16string text = WithName(kCannotWriteFormat, platform::EscapedName(path));
  text += u" (";
  text += reason;
  text += u")";
  progress::ShowMessageBox(text, kErrorCaption, ZK_MB_ICONERROR, ZK_MB_OK);
}

bool CheckRestorableName(std::u16string_view name) {
  if (!platform::HasControlCharacter(name)) return true;
  // Shown as the listing shows names: '/' between the stored components.
  std::u16string shown(name);
  for (auto& c : shown)
    if (c == u'\\') c = u'/';
  progress::ShowMessageBox(WithName(kControlNameFormat, platform::EscapedName(shown)), kErrorCaption,
                           ZK_MB_ICONERROR, ZK_MB_OK);
  return false;
}

}  // namespace zk::format
