// The service link's client end on Windows: a local named pipe opened for overlapped I/O, so
// that every send and receive can wait with a deadline.
#include "platform/local_socket.h"

#include <windows.h>
// windows.h first: the security headers build on its types.
#include <aclapi.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/settings.h"
#include "platform/strings.h"

namespace zk::platform {
namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
constexpr size_t kMaxPipeName = 256;

HANDLE AsHandle(LocalSocket::Handle h) { return reinterpret_cast<HANDLE>(h); }

// The wide pipe name for `path`, or empty when it is no plain local pipe name. The part after
// "\\.\pipe\" may not hold separators: Windows folds "." and ".." out of such a path, which
// would turn a pipe name into a file or device name.
std::wstring PipeName(const std::string& path) {
  if (path.size() <= kPipePrefix.size() || path.size() > kMaxPipeName) return {};
  std::string prefix = path.substr(0, kPipePrefix.size());
  std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (prefix != kPipePrefix) return {};
  const std::string_view rest = std::string_view(path).substr(kPipePrefix.size());
  if (rest == "." || rest == ".." || rest.find_first_of("\\/:") != std::string_view::npos) return {};
  auto wide = Utf8ToUtf16(path);
  if (!wide || wide->find(u'\0') != std::u16string::npos) return {};
  return std::wstring(wide->begin(), wide->end());
}

// A token's information block of the given class, or empty.
std::vector<uint8_t> TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  ::GetTokenInformation(token, what, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<uint8_t> info(size);
  if (!::GetTokenInformation(token, what, info.data(), size, &size)) return {};
  return info;
}

// The user of this process (its token's user SID), read once.
const std::vector<uint8_t>& OwnUser() {
  static const std::vector<uint8_t> user = [] {
    std::vector<uint8_t> sid;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return sid;
    const std::vector<uint8_t> info = TokenInfo(token, TokenUser);
    ::CloseHandle(token);
    if (info.empty()) return sid;
    PSID p = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
    if (!::IsValidSid(p)) return sid;
    const auto* b = static_cast<const uint8_t*>(p);
    sid.assign(b, b + ::GetLengthSid(p));
    return sid;
  }();
  return user;
}

// This user, LocalSystem or the Administrators group: the accounts a service may run as.
bool TrustedAccount(PSID sid) {
  if (!sid || !::IsValidSid(sid)) return false;
  const std::vector<uint8_t>& own = OwnUser();
  if (!own.empty() && ::EqualSid(sid, const_cast<uint8_t*>(own.data()))) return true;
  return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// The token's user SID (pointing into `info`), or null.
PSID TokenUserSid(HANDLE token, std::vector<uint8_t>& info) {
  info = TokenInfo(token, TokenUser);
  return info.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
}

// True when the token has the Administrators group enabled (an elevated administrator).
bool AdministratorsEnabled(HANDLE token) {
  const std::vector<uint8_t> groups = TokenInfo(token, TokenGroups);
  if (groups.empty()) return false;
  const auto* g = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
  for (DWORD i = 0; i < g->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& a = g->Groups[i];
    if ((a.Attributes & SE_GROUP_ENABLED) && !(a.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) &&
        ::IsWellKnownSid(a.Sid, WinBuiltinAdministratorsSid))
      return true;
  }
  return false;
}

// A token of this user or of LocalSystem, or one with the Administrators group enabled.
bool TrustedToken(HANDLE token) {
  std::vector<uint8_t> info;
  return TrustedAccount(TokenUserSid(token, info)) || AdministratorsEnabled(token);
}

// Whether the process serving the pipe may receive values. Its token decides; a service of
// another account (LocalSystem) keeps its token closed to ordinary users, and then the pipe's
// owner decides, which only that account (or an administrator) can have set.
bool TrustedServer(HANDLE pipe) {
  ULONG pid = 0;
  if (!::GetNamedPipeServerProcessId(pipe, &pid) || pid == 0) return false;
  if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    HANDLE token = nullptr;
    const bool opened = ::OpenProcessToken(process, TOKEN_QUERY, &token);
    ::CloseHandle(process);
    if (opened) {
      const bool trusted = TrustedToken(token);
      ::CloseHandle(token);
      return trusted;
    }
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &sd) != ERROR_SUCCESS)
    return false;
  const bool trusted = TrustedAccount(owner);
  ::LocalFree(sd);
  return trusted;
}

// Milliseconds left until `deadline` (GetTickCount64), never negative.
DWORD Remaining(ULONGLONG deadline) {
  const ULONGLONG now = ::GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, INFINITE - 1));
}

// One overlapped read or write of up to n bytes, waiting until the deadline; the bytes
// moved, or 0 on failure, end of stream or timeout (the operation is then cancelled).
DWORD Transfer(HANDLE h, bool write, void* p, DWORD n, ULONGLONG deadline) {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return 0;
  DWORD done = 0;
  BOOL ok = write ? ::WriteFile(h, p, n, nullptr, &ov) : ::ReadFile(h, p, n, nullptr, &ov);
  if (ok || ::GetLastError() == ERROR_IO_PENDING) {
    if (::WaitForSingleObject(ov.hEvent, Remaining(deadline)) != WAIT_OBJECT_0) ::CancelIo(h);
    // Waits for the cancellation too, so that the buffer is no longer in use on return.
    ok = ::GetOverlappedResult(h, &ov, &done, TRUE);
  }
  ::CloseHandle(ov.hEvent);
  return ok ? done : 0;
}

bool TransferAll(LocalSocket::Handle handle, bool write, uint8_t* p, size_t n, int timeout_ms) {
  if (handle < 0) return false;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
  while (n > 0) {
    const DWORD k =
        Transfer(AsHandle(handle), write, p, static_cast<DWORD>(std::min<size_t>(n, 1 << 20)), deadline);
    if (k == 0) return false;
    p += k;
    n -= k;
  }
  return true;
}

}  // namespace

LocalSocket::~LocalSocket() {
  if (handle_ >= 0) ::CloseHandle(AsHandle(handle_));
}

LocalSocket& LocalSocket::operator=(LocalSocket&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::CloseHandle(AsHandle(handle_));
    handle_ = o.handle_;
    timeout_ms_ = o.timeout_ms_;
    o.handle_ = kInvalid;
  }
  return *this;
}

bool LocalSocket::SendAll(const void* data, size_t n) {
  return TransferAll(handle_, true, static_cast<uint8_t*>(const_cast<void*>(data)), n, timeout_ms_);
}

bool LocalSocket::RecvAll(void* data, size_t n) {
  return TransferAll(handle_, false, static_cast<uint8_t*>(data), n, timeout_ms_);
}

bool LocalSocket::PeerStillThere() const {
  if (handle_ < 0) return false;
  DWORD available = 0;
  return ::PeekNamedPipe(AsHandle(handle_), nullptr, 0, nullptr, &available, nullptr) && available == 0;
}

int64_t LocalSocket::PeerProcessId() const {
  ULONG pid = 0;
  if (handle_ < 0 || !::GetNamedPipeServerProcessId(AsHandle(handle_), &pid)) return -1;
  return pid;
}

LocalSocket ConnectLocal(const std::string& path, int timeout_ms) {
  const std::wstring name = PipeName(path);
  if (name.empty()) return {};
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
  HANDLE h = INVALID_HANDLE_VALUE;
  while (true) {
    // Identification only: the service may learn who calls, never act as the caller.
    h = ::CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) break;
    // Busy: every instance is serving somebody. Anything else (no such pipe) fails now.
    if (::GetLastError() != ERROR_PIPE_BUSY) return {};
    const DWORD left = Remaining(deadline);
    if (left == 0 || (!::WaitNamedPipeW(name.c_str(), left) && ::GetLastError() != ERROR_PIPE_BUSY))
      return {};
  }
  LocalSocket s(reinterpret_cast<LocalSocket::Handle>(h), timeout_ms);
  // Values (password checks among them) go only to a service run by this user, LocalSystem or
  // an administrator.
  if (::GetFileType(h) != FILE_TYPE_PIPE || !TrustedServer(h)) return {};
  return s;
}

bool IsPrivateFolder(const std::string&) { return false; }

bool IsFallbackSocketPath(const std::string&) { return false; }

bool RunningAsRoot() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  std::vector<uint8_t> info;
  const PSID user = TokenUserSid(token, info);
  const bool root = (user && ::IsWellKnownSid(user, WinLocalSystemSid)) || AdministratorsEnabled(token);
  ::CloseHandle(token);
  return root;
}

std::string DefaultServiceSocketPath() { return "\\\\.\\pipe\\QELM"; }

std::string DefaultServiceDatabasePath() { return "HKEY_LOCAL_MACHINE\\Software\\Morvane\\ZarkSC"; }

std::string ServiceSocketPath() { return SettingString("service-socket", DefaultServiceSocketPath()); }

std::string ServiceDatabasePath() { return SettingString("service-database", DefaultServiceDatabasePath()); }

}  // namespace zk::platform
