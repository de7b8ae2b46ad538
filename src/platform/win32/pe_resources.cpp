// The resource update of the system: BeginUpdateResourceW, UpdateResourceW and
// EndUpdateResourceW, one begin-end pair per resource so that a failed step leaves the
// resources of the earlier steps in place.
#include "platform/pe_resources.h"

#include <string>

#include "platform/win32/win_error.h"
#include "platform/win32/windows_headers.h"

namespace zk::platform {

bool PeResourceUpdateAvailable() { return true; }

Status UpdatePeResource(std::u16string_view path, uint16_t type, uint16_t id, uint16_t language,
                        std::span<const uint8_t> data) {
  const std::wstring name(path.begin(), path.end());
  if (data.size() > MAXDWORD) return OsError{EINVAL, "UpdateResource"};
  HANDLE update = BeginUpdateResourceW(name.c_str(), FALSE);
  if (!update) return OsError{win32::ErrnoFromWin32Error(GetLastError()), "BeginUpdateResource"};
  if (!UpdateResourceW(update, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), language,
                       const_cast<uint8_t*>(data.data()), static_cast<DWORD>(data.size()))) {
    const DWORD code = GetLastError();
    EndUpdateResourceW(update, TRUE);  // discard: the file stays as it was
    return OsError{win32::ErrnoFromWin32Error(code), "UpdateResource"};
  }
  if (!EndUpdateResourceW(update, FALSE))
    return OsError{win32::ErrnoFromWin32Error(GetLastError()), "EndUpdateResource"};
  return {};
}

}  // namespace zk::platform
