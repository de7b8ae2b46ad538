// The service link's client end on Windows: a local named pipe opened for overlapped I/O, so
// that every send and receive can wait with a deadline.
#include "platform/local_socket.h"

#include <windows.h>
// windows.h first: the security headers build on its types.
#include <aclapi.h>

#include <algorithm>
#include <vector>

#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/win32/link_security.h"

namespace zk::platform {
namespace {

HANDLE AsHandle(LocalSocket::Handle h) { return reinterpret_cast<HANDLE>(h); }

// This user, LocalSystem or the Administrators group: the accounts a service may run as.
bool TrustedAccount(PSID sid) {
  if (!sid || !::IsValidSid(sid)) return false;
  const PSID own = win32::ProcessUserSid();
  if (own && ::EqualSid(sid, own)) return true;
  return ::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// A token of this user or of LocalSystem, or one with the Administrators group enabled.
bool TrustedToken(HANDLE token) {
  std::vector<uint8_t> info;
  return TrustedAccount(win32::TokenUserSid(token, info)) ||
         win32::HasGroup(token, WinBuiltinAdministratorsSid, true);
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

// Milliseconds left until `deadline` (GetTickCount64), never negative; INFINITE for ~0.
DWORD Remaining(ULONGLONG deadline) {
  if (deadline == ~0ull) return INFINITE;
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
  const ULONGLONG deadline = timeout_ms > 0 ? ::GetTickCount64() + static_cast<ULONGLONG>(timeout_ms) : ~0ull;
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
  const std::wstring name = win32::LocalPipeName(path);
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
  const PSID user = win32::TokenUserSid(token, info);
  const bool root = (user && ::IsWellKnownSid(user, WinLocalSystemSid)) ||
                    win32::HasGroup(token, WinBuiltinAdministratorsSid, true);
  ::CloseHandle(token);
  return root;
}

std::string DefaultServiceSocketPath() { return "\\\\.\\pipe\\QELM"; }

std::string DefaultServiceDatabasePath() { return "HKEY_LOCAL_MACHINE\\Software\\Morvane\\ZarkSC"; }

std::string ServiceSocketPath() { return SettingString("service-socket", DefaultServiceSocketPath()); }

std::string ServiceDatabasePath() { return SettingString("service-database", DefaultServiceDatabasePath()); }

}  // namespace zk::platform
