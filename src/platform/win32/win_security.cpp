/*
 * Builds an access list that names the user of the process token, then either lends it out for
 * creating objects or writes it onto an existing one. ForCurrentUser stores the SID and the ACL in
 * byte vectors inside the object it returns, and attributes() and dacl() give pointers into that
 * object. MakePrivate uses the same builder and applies the list through an open handle.
 */
#include "platform/win32/win_security.h"

#include <aclapi.h>

#include "platform/win32/win_error.h"

namespace zk::platform::win32 {

Result<PrivateSecurity> PrivateSecurity::ForCurrentUser(bool for_folder) {
  PrivateSecurity s;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return LastWin32Error("token");
  DWORD need = 0;
  // Called without a buffer to learn the size; the second call fills a buffer of that size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &need);
  std::vector<unsigned char> user(need ? need : 1);
  const bool got = GetTokenInformation(token, TokenUser, user.data(), need, &need);
  // The error is read before CloseHandle, which may change the thread's last error.
  OsError e = got ? OsError{} : LastWin32Error("token");
  CloseHandle(token);
  if (!got) return e;
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const DWORD sid_size = GetLengthSid(sid);
  s.sid_.resize(sid_size);
  if (!CopySid(sid_size, s.sid_.data(), sid)) return LastWin32Error("token");
  // ACCESS_ALLOWED_ACE already holds the first DWORD of the SID, hence the subtraction: a 28-byte
  // SID needs 8 + 12 - 4 + 28 = 44 bytes.
  const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sid_size;
  s.acl_.resize((acl_size + 3) & ~3u);
  PACL acl = s.dacl();
  const DWORD inherit = for_folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0;
  if (!InitializeAcl(acl, static_cast<DWORD>(s.acl_.size()), ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, inherit, FILE_ALL_ACCESS, s.sid_.data()))
    return LastWin32Error("acl");
  return s;
}

SECURITY_ATTRIBUTES* PrivateSecurity::attributes() {
  // Set up again on each call because the structures hold addresses inside this object, which a
  // move would leave stale.
  InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor_, TRUE, dacl(), FALSE);
  SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_ = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
  return &attributes_;
}

Status MakePrivate(const std::wstring& path, bool for_folder) {
  auto security = PrivateSecurity::ForCurrentUser(for_folder);
  if (!security) return security.error();
  // Backup semantics is what lets CreateFileW open a folder; the reparse flag opens a link itself
  // instead of its target.
  HANDLE h = CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastWin32Error("chmod");
  const DWORD r =
      SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, security->dacl(), nullptr);
  CloseHandle(h);
  if (r != ERROR_SUCCESS) return Win32Error(r, "chmod");
  return {};
}

}  // namespace zk::platform::win32
