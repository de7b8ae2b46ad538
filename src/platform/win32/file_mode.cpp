// Private files and runnable programs on Win32. Privacy is a protected DACL that lets only
// the current user in; Windows runs a program by its name and contents, so nothing needs
// to be set for that.
#include "platform/file_mode.h"

#include "platform/win32/win_api.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_path.h"
#include "platform/win32/win_security.h"

namespace zk::platform {

Result<File> CreatePrivateFile(std::u16string_view path) {
  auto wide = win32::WidePath(path);
  if (!wide) return wide.error();
  auto security = win32::PrivateSecurity::ForCurrentUser(false);
  if (!security) return security.error();
  // CREATE_NEW fails on anything already at path, a link included, so the file we get is
  // always one we made, private from its creation on.
  HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         security->attributes(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::LastWin32Error("open");
  return File(reinterpret_cast<intptr_t>(h));
}

Status MakeExecutable(std::u16string_view path) {
  auto wide = win32::WidePath(path);
  if (!wide) return wide.error();
  auto info = win32::QueryPath(*wide);
  if (!info) return info.error();
  if (info->is_link || (info->attributes & FILE_ATTRIBUTE_DIRECTORY)) return OsError{EINVAL, "chmod"};
  return {};
}

}  // namespace zk::platform
