// The engine's private temporary-files folder on Win32 (declared in platform/file.h):
// "zark-<RID>" (the last part of the user's SID, this system's counterpart of a uid) inside
// the folder GetTempPathW names (TMP, TEMP, the profile's Temp folder), a real folder (no
// reparse point) owned by this user whose protected DACL grants this user alone. A folder of
// ours with a looser DACL is tightened first; a name taken by anything else gives a fresh
// private "zark-<RID>-XXXXXX" for this process, removed at exit when nothing was left in it.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/win32/win_security.h"
#include "platform/win32/windows_headers.h"

namespace zk::platform {
namespace {

const wchar_t* Wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The user of this process and the owner its new objects get (the same, or the
// Administrators group for an elevated administrator).
struct TokenSids {
  std::vector<unsigned char> user, owner;
  PSID User() { return user.empty() ? nullptr : reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }
  PSID Owner() { return owner.empty() ? nullptr : reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner; }
};

std::vector<unsigned char> TokenPart(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD n = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &n);
  if (n == 0) return {};
  std::vector<unsigned char> buf(n);
  if (!::GetTokenInformation(token, what, buf.data(), n, &n)) return {};
  return buf;
}

TokenSids& Sids() {
  static TokenSids* sids = [] {
    auto* s = new TokenSids;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
      s->user = TokenPart(token, TokenUser);
      s->owner = TokenPart(token, TokenOwner);
      ::CloseHandle(token);
    }
    return s;
  }();
  return *sids;
}

// Whether every entry of the DACL allows, and allows this user only.
bool GrantsOnly(PACL dacl, PSID user) {
  if (!dacl) return false;  // a null DACL grants everyone everything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return false;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // denying is never looser
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (!::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), user)) return false;
  }
  return true;
}

// A real folder (not a reparse point) owned by this user whose DACL grants this user alone;
// a folder of ours with a looser DACL gets the private one first.
bool IsOwnPrivateFolder(const std::u16string& folder) {
  PSID user = Sids().User();
  if (!user) return false;
  HANDLE h = ::CreateFileW(Wide(folder), READ_CONTROL | WRITE_DAC | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS) {
      std::unique_ptr<void, LocalFreer> hold(sd);
      // Ours: owned by this user, or by the Administrators group when that is the owner this
      // process gives its new objects (an elevated administrator). Any other owner, a group
      // of users above all, could have made it for us to use.
      PSID token_owner = Sids().Owner();
      const bool ours =
          owner && (::EqualSid(owner, user) ||
                    (token_owner && ::IsWellKnownSid(token_owner, WinBuiltinAdministratorsSid) &&
                     ::EqualSid(owner, token_owner)));
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      const bool isProtected =
          ::GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED);
      if (ours && isProtected && GrantsOnly(dacl, user)) {
        ok = true;
      } else if (ours) {
        // Tightened in place. The result of the call is what tells: some systems (Wine among
        // them) keep file permissions in a form of their own and read back another DACL.
        auto mine = win32::PrivateSecurity::ForCurrentUser(true);
        ok = mine && ::SetSecurityInfo(h, SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                       nullptr, nullptr, mine->dacl(), nullptr) == ERROR_SUCCESS;
      }
    }
  }
  ::CloseHandle(h);
  return ok;
}

// Makes folder with the private DACL from the start.
bool CreatePrivateFolder(const std::u16string& folder) {
  auto security = win32::PrivateSecurity::ForCurrentUser(true);
  return security && ::CreateDirectoryW(Wide(folder), security->attributes()) != 0;
}

// The user's relative identifier, the last part of the SID ("1001"); "user" when the token
// cannot be read.
std::u16string UserTag() {
  PSID user = Sids().User();
  if (!user || !::IsValidSid(user)) return u"user";
  const UCHAR parts = *::GetSidSubAuthorityCount(user);
  if (parts == 0) return u"user";
  const std::string digits = std::to_string(*::GetSidSubAuthority(user, parts - 1));
  return std::u16string(digits.begin(), digits.end());
}

// Fresh folders made because the usual name was taken: one per base folder for the life of
// the process, removed at exit when nothing was left in them.
struct FreshFolders {
  std::mutex lock;
  std::vector<std::pair<std::u16string, std::u16string>> made;  // base, folder
};
FreshFolders& Fresh() {
  static FreshFolders* fresh = [] {
    auto* f = new FreshFolders;
    std::atexit([] {
      for (const auto& m : Fresh().made) ::RemoveDirectoryW(Wide(m.second));
    });
    return f;
  }();
  return *fresh;
}

std::u16string FreshName(const std::u16string& name) {
  static constexpr char16_t kLetters[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (!OsRandom(bytes, sizeof bytes)) return {};
  std::u16string out = name + u"-";
  for (unsigned char b : bytes) out += kLetters[b % 36];
  return out;
}

// The private folder inside base (no trailing separator). Empty when none can be had.
std::u16string PrivateFolderIn(std::u16string base) {
  while (!base.empty() && IsPathSeparator(base.back())) base.pop_back();
  if (base.empty()) return {};
  const std::u16string name = base + kPathSeparator + u"zark-" + UserTag();
  // The usual case: the folder is there and ours. Another process of ours may make it
  // between the two checks.
  if (IsOwnPrivateFolder(name) ||
      ((CreatePrivateFolder(name) || ::GetLastError() == ERROR_ALREADY_EXISTS) && IsOwnPrivateFolder(name)))
    return name;
  FreshFolders& fresh = Fresh();
  std::lock_guard<std::mutex> hold(fresh.lock);
  for (const auto& m : fresh.made)
    if (m.first == base && IsOwnPrivateFolder(m.second)) return m.second;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::u16string candidate = FreshName(name);
    if (candidate.empty()) return {};
    if (CreatePrivateFolder(candidate)) {
      if (!IsOwnPrivateFolder(candidate)) return {};
      fresh.made.emplace_back(base, candidate);
      return candidate;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

}  // namespace

std::u16string TempFolder() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(std::size(buf)), buf);
  if (n == 0 || n >= std::size(buf)) return {};
  std::u16string folder = PrivateFolderIn(std::u16string(reinterpret_cast<const char16_t*>(buf), n));
  if (folder.empty()) return {};
  folder += kPathSeparator;
  return folder;
}

}  // namespace zk::platform
