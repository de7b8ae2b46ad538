// What both ends of the service link check on Windows: the pipe's name, and the accounts
// behind access tokens (the client makes sure the pipe's server runs under a trusted account,
// zark-service.exe that its callers are allowed). Windows-only; the rest of the engine never
// sees these types.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zk::platform::win32 {

// The wide form of a plain local pipe name "\\.\pipe\NAME", or empty for anything else. NAME
// may hold no separator or colon: Windows folds "." and ".." out of such a path, which would
// turn a pipe name into a file or device name.
std::wstring LocalPipeName(const std::string& path);

// A token's information block of the given class, or empty.
std::vector<uint8_t> TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS what);

// The token's user SID, pointing into `info` (which it fills), or null.
PSID TokenUserSid(HANDLE token, std::vector<uint8_t>& info);

// The user SID of this process, read once; null when unreadable.
PSID ProcessUserSid();

// True when the token holds the well-known group; with enabled_only, only when it is enabled
// for access checks (not deny-only).
bool HasGroup(HANDLE token, WELL_KNOWN_SID_TYPE group, bool enabled_only);

// True when the token holds the group of this SID string, enabled for access checks.
bool HasEnabledGroup(HANDLE token, const std::wstring& sid_string);

// The string form of a SID ("S-1-5-18"), or empty.
std::wstring SidString(PSID sid);

}  // namespace zk::platform::win32
