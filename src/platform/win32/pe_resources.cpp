// The resource update of the system: BeginUpdateResourceW, UpdateResourceW and
// EndUpdateResourceW, one begin-end pair per resource so that a failed step leaves the
// resources of the earlier steps in place.
#include "platform/pe_resources.h"

#include <windows.h>

#include <string>

namespace zk::platform {

namespace {

int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_INVALID_DATA:
      return ENOEXEC;
    default:
      return EIO;
  }
}

}  // namespace

bool PeResourceUpdateAvailable() { return true; }

Status UpdatePeResource(std::u16string_view path, uint16_t type, uint16_t id, uint16_t language,
                        std::span<const uint8_t> data) {
  const std::wstring name(path.begin(), path.end());
  if (data.size() > MAXDWORD) return OsError{EINVAL, "UpdateResource"};
  HANDLE update = BeginUpdateResourceW(name.c_str(), FALSE);
  if (!update) return OsError{ErrnoOf(GetLastError()), "BeginUpdateResource"};
  if (!UpdateResourceW(update, MAKEINTRESOURCEW(type), MAKEINTRESOURCEW(id), language,
                       const_cast<uint8_t*>(data.data()), static_cast<DWORD>(data.size()))) {
    const DWORD code = GetLastError();
    EndUpdateResourceW(update, TRUE);  // discard: the file stays as it was
    return OsError{ErrnoOf(code), "UpdateResource"};
  }
  if (!EndUpdateResourceW(update, FALSE)) return OsError{ErrnoOf(GetLastError()), "EndUpdateResource"};
  return {};
}

}  // namespace zk::platform
