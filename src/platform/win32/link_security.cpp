/*
 * Checks the names of local named pipes and answers questions about access tokens: which user one
 * belongs to and which groups it carries. The token queries go through one helper that returns the
 * system's answer as raw bytes. The SIDs found there are pointers into those bytes, so the buffer
 * must outlive them. Failures come back as an empty result, null or false, with no error code.
 */
#include "platform/win32/link_security.h"

#include <windows.h>
// windows.h first: sddl.h builds on its types.
#include <sddl.h>

#include <string_view>

#include "platform/strings.h"

namespace zk::platform::win32 {
namespace {

// Calls `match` for each group of the token, with its attributes; true when one matched.
template <typename Match>
bool AnyGroup(HANDLE token, bool enabled_only, Match match) {
  const std::vector<uint8_t> info = TokenInfo(token, TokenGroups);
  if (info.empty()) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(info.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& g = groups->Groups[i];
    // A deny-only group is still listed in the token but can't grant access, so it doesn't count
    // as enabled.
    const bool enabled = (g.Attributes & SE_GROUP_ENABLED) && !(g.Attributes & SE_GROUP_USE_FOR_DENY_ONLY);
    if ((enabled || !enabled_only) && match(g.Sid)) return true;
  }
  return false;
}

}  // namespace

std::wstring LocalPipeName(const std::string& path) {
  constexpr std::string_view prefix = "\\\\.\\pipe\\";
  if (path.size() <= prefix.size() || path.size() > 256) return {};
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = path[i];
    // Only ASCII capitals are folded: "\\.\PIPE\x" passes, while "\\server\pipe\x" fails at index
    // 2, where the dot must stand.
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return {};
  }
  const std::string_view rest = std::string_view(path).substr(prefix.size());
  if (rest == "." || rest == ".." || rest.find_first_of("\\/:") != std::string_view::npos) return {};
  auto wide = Utf8ToUtf16(path);
  // An embedded null would cut the name short once it is passed on as a C string.
  if (!wide || wide->find(u'\0') != std::u16string::npos) return {};
  return std::wstring(wide->begin(), wide->end());
}

// The first call only asks for the size; if the data outgrows it before the second call, the
// result is empty.
std::vector<uint8_t> TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<uint8_t> info(size);
  if (!::GetTokenInformation(token, what, info.data(), size, &size)) return {};
  return info;
}

PSID TokenUserSid(HANDLE token, std::vector<uint8_t>& info) {
  info = TokenInfo(token, TokenUser);
  if (info.empty()) return nullptr;
  PSID sid = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
  return ::IsValidSid(sid) ? sid : nullptr;
}

PSID ProcessUserSid() {
  // Static because the cached SID points into it; a failed lookup is cached as null too.
  static std::vector<uint8_t> info;
  static const PSID sid = [] {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return PSID{};
    const PSID user = TokenUserSid(token, info);
    ::CloseHandle(token);
    return user;
  }();
  return sid;
}

bool HasGroup(HANDLE token, WELL_KNOWN_SID_TYPE group, bool enabled_only) {
  return AnyGroup(token, enabled_only, [&](PSID sid) { return ::IsWellKnownSid(sid, group) != FALSE; });
}

bool HasEnabledGroup(HANDLE token, const std::wstring& sid_string) {
  PSID wanted = nullptr;
  if (!::ConvertStringSidToSidW(sid_string.c_str(), &wanted)) return false;
  const bool found = AnyGroup(token, true, [&](PSID sid) { return ::EqualSid(sid, wanted) != FALSE; });
  ::LocalFree(wanted);
  return found;
}

std::wstring SidString(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring s(text);
  ::LocalFree(text);
  return s;
}

}  // namespace zk::platform::win32
