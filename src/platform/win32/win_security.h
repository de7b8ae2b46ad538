// Private security for files and folders the engine makes for the user alone: a protected
// DACL (nothing inherited from the folder) with one entry, full access for the user the
// process runs as. The Win32 counterpart of mode 0600 / 0700.
#pragma once

#include <vector>

#include "platform/error.h"
#include "platform/win32/win_api.h"

namespace zk::platform::win32 {

class PrivateSecurity {
 public:
  // for_folder: the entry is inherited by what is later made inside the folder.
  static Result<PrivateSecurity> ForCurrentUser(bool for_folder);

  // For CreateFileW / CreateDirectoryW; valid while this object lives and is not moved.
  SECURITY_ATTRIBUTES* attributes();
  // The DACL alone, for SetSecurityInfo on an existing object.
  PACL dacl() { return reinterpret_cast<PACL>(acl_.data()); }

 private:
  PrivateSecurity() = default;
  std::vector<unsigned char> sid_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Gives the object at path the private DACL (for a folder when for_folder); links are not
// followed.
Status MakePrivate(const std::wstring& path, bool for_folder);

}  // namespace zk::platform::win32
