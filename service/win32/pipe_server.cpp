#include "pipe_server.h"

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win32/link_security.h"

namespace zk::service {
namespace {

namespace win32 = platform::win32;

std::atomic<bool> g_event_log{false};

// ---- Accounts ----------------------------------------------------------------------------

// True when the token is allowed to call: this account, LocalSystem, an enabled
// Administrators group, or an enabled group of the options. Anonymous tokens, network logons
// and sandboxes never are.
bool TokenAllowed(HANDLE token, const ServerOptions& options) {
  std::vector<uint8_t> info;
  const PSID user = win32::TokenUserSid(token, info);
  if (!user || ::IsWellKnownSid(user, WinAnonymousSid) || win32::HasGroup(token, WinNetworkSid, false))
    return false;
  // A sandbox (a restricted token, or one whose user counts only to deny access) does not
  // speak for its account.
  if (::IsTokenRestricted(token) ||
      (reinterpret_cast<const TOKEN_USER*>(info.data())->User.Attributes & SE_GROUP_USE_FOR_DENY_ONLY))
    return false;
  const PSID own = win32::ProcessUserSid();
  if ((own && ::EqualSid(user, own)) || ::IsWellKnownSid(user, WinLocalSystemSid)) return true;
  if (win32::HasGroup(token, WinBuiltinAdministratorsSid, true)) return true;
  for (const std::wstring& g : options.allowed_groups)
    if (win32::HasEnabledGroup(token, g)) return true;
  return false;
}

// The client's token: the impersonation token (identification level is enough to read
// it); only when impersonating failed altogether, its process token. A client that connected
// at the anonymous level can be impersonated but its token not opened: it is refused, since
// the process token would judge a sandboxed thread by its unrestricted process.
HANDLE ClientToken(HANDLE pipe, ULONG pid) {
  HANDLE token = nullptr;
  if (::ImpersonateNamedPipeClient(pipe)) {
    if (!::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) token = nullptr;
    if (!::RevertToSelf()) std::abort();  // never go on in the client's name
    // A token below the identification level names nobody.
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    DWORD size = 0;
    if (token && (!::GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size) ||
                  level < SecurityIdentification)) {
      ::CloseHandle(token);
      token = nullptr;
    }
    return token;
  }
  if (HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) token = nullptr;
    ::CloseHandle(process);
  }
  return token;
}

bool PeerAllowed(HANDLE pipe, const ServerOptions& options, ULONG& pid) {
  pid = 0;
  if (!::GetNamedPipeClientProcessId(pipe, &pid)) return false;
  HANDLE token = ClientToken(pipe, pid);
  if (!token) return false;
  const bool allowed = TokenAllowed(token, options);
  ::CloseHandle(token);
  return allowed;
}

// ---- The pipe ----------------------------------------------------------------------------

// Full access for LocalSystem, the administrators and this account; connecting (reading and
// writing, but not creating instances of the pipe) for the allowed groups; nothing for
// network logons.
std::wstring PipeSddl(const ServerOptions& options) {
  std::wstring sddl = L"D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)";
  const std::wstring own = win32::SidString(win32::ProcessUserSid());
  if (!own.empty()) sddl += L"(A;;GA;;;" + own + L")";
  // FILE_GENERIC_READ | FILE_GENERIC_WRITE without FILE_CREATE_PIPE_INSTANCE.
  for (const std::wstring& g : options.allowed_groups) sddl += L"(A;;0x12019b;;;" + g + L")";
  return sddl;
}

HANDLE CreateInstance(const ServerOptions& options, bool first) {
  static std::once_flag once;
  static PSECURITY_DESCRIPTOR sd = nullptr;
  std::call_once(once, [&] {
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(PipeSddl(options).c_str(), SDDL_REVISION_1,
                                                                &sd, nullptr))
      sd = nullptr;
  });
  if (!sd) {
    ::SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  return ::CreateNamedPipeW(
      options.pipe_name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
      64 * 1024, 64 * 1024, 0, &sa);
}

// Milliseconds left until the deadline; INFINITE for no deadline.
DWORD Remaining(std::optional<ULONGLONG> deadline) {
  if (!deadline) return INFINITE;
  const ULONGLONG now = ::GetTickCount64();
  return now >= *deadline ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(*deadline - now, INFINITE - 1));
}

// Reads or writes exactly n bytes before the deadline, giving up early when `interrupt`
// (optional) is signalled. False on failure, end of stream, timeout or interruption.
bool TransferAll(HANDLE pipe, bool write, uint8_t* p, size_t n, std::optional<ULONGLONG> deadline,
                 HANDLE interrupt) {
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ov.hEvent) return false;
  bool ok = true;
  while (ok && n > 0) {
    ::ResetEvent(ov.hEvent);
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 64 * 1024));
    DWORD done = 0;
    BOOL r = write ? ::WriteFile(pipe, p, want, nullptr, &ov) : ::ReadFile(pipe, p, want, nullptr, &ov);
    if (!r && ::GetLastError() != ERROR_IO_PENDING) {
      ok = false;
      break;
    }
    HANDLE waits[2] = {ov.hEvent, interrupt};
    const DWORD w = ::WaitForMultipleObjects(interrupt ? 2 : 1, waits, FALSE, Remaining(deadline));
    if (w != WAIT_OBJECT_0) ::CancelIo(pipe);
    // Also waits for a cancellation, so that the buffer is free on return.
    if (!::GetOverlappedResult(pipe, &ov, &done, TRUE) || done == 0) ok = false;
    p += done;
    n -= done;
  }
  ::CloseHandle(ov.hEvent);
  return ok;
}

// Answers one decoded request from an allowed client.
std::vector<uint8_t> Answer(const Request& r, RegistryStore& store, ULONG pid) {
  if (r.hive != kHiveLocalMachine || !KeyPathAllowed(r.key)) {
    Log("refused a key path outside the product key (procedure %u, pid %lu)", r.procedure, pid);
    return EncodeStatusReply(kStatusAccessDenied);
  }
  std::vector<uint8_t> frame;
  switch (r.procedure) {
    case kProcGetValue: {
      uint32_t type = 0, stored = 0;
      std::vector<uint8_t> data;
      const int32_t st = store.Get(r.key, r.name, r.capacity, type, stored, data);
      frame = EncodeGetReply(st, type, stored, data);
      break;
    }
    case kProcSetValue:
      // The job lists are rewritten often and matter only until the host has read them.
      frame = EncodeStatusReply(store.Set(r.key, r.name, r.type, r.data, !IsListKey(r.key)));
      break;
    case kProcDeleteValue:
      frame = EncodeStatusReply(store.Delete(r.key, r.name));
      break;
    case kProcListValues: {
      std::vector<ListedValue> values;
      const int32_t st = store.List(r.key, kMaxReply - 64, values);
      frame = EncodeListReply(st, values);
      break;
    }
    default:
      frame = EncodeStatusReply(kStatusInvalid);
  }
  // The limits rule it out; never send it.
  if (frame.size() > 4 + size_t{kMaxReply}) return EncodeStatusReply(kStatusServerError);
  return frame;
}

// What the connection threads and the accepting loop share. Held by every thread, so that
// a thread still finishing after Serve returned finds it alive.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  int active = 0;  // connected clients, holders among them
  ULONGLONG last_use = ::GetTickCount64();
  std::vector<std::thread::id> ended;  // connection threads that are done, to be joined
};

// One client, from its first request to its closing.
void ServeClient(HANDLE pipe, HANDLE stop, const ServerOptions& options, RegistryStore& store) {
  const auto deadline = [](int ms) { return std::optional<ULONGLONG>(::GetTickCount64() + ms); };
  auto send = [&](const std::vector<uint8_t>& frame) {
    return TransferAll(pipe, true, const_cast<uint8_t*>(frame.data()), frame.size(),
                       deadline(options.io_timeout_ms), nullptr);
  };
  bool checked = false;
  ULONG pid = 0;
  while (true) {
    uint8_t head[4];
    // Between requests the client may stay silent only so long; a stop ends the wait.
    if (!TransferAll(pipe, false, head, 4, deadline(options.silent_ms), stop)) break;
    // Windows lets the server take the client's identity only once it has read from it.
    if (!checked) {
      if (!PeerAllowed(pipe, options, pid)) {
        Log("refused a client (pid %lu)", pid);
        send(EncodeStatusReply(kStatusAccessDenied));
        break;
      }
      checked = true;
    }
    uint32_t size = 0;
    Reader(head, 4).U32(size);
    if (size > kMaxRequest) {
      Log("refused a request frame of %u bytes (limit %u)", size, kMaxRequest);
      send(EncodeStatusReply(kStatusInvalid));
      break;
    }
    // The buffer grows as the request arrives: announcing a large one costs nothing.
    std::vector<uint8_t> payload;
    const auto until = deadline(options.io_timeout_ms);
    bool complete = true;
    while (complete && payload.size() < size) {
      const size_t at = payload.size();
      payload.resize(std::min<size_t>(size, at + 64 * 1024));
      complete = TransferAll(pipe, false, payload.data() + at, payload.size() - at, until, nullptr);
    }
    if (!complete) break;  // a half-sent request changes nothing
    const std::optional<Request> request = DecodeRequest(payload.data(), payload.size());
    if (!request) {
      Log("refused a malformed request (pid %lu)", pid);
      send(EncodeStatusReply(kStatusInvalid));
      break;
    }
    if (request->procedure == kProcHold) {
      // A caller keeps the service from ending for being idle while it runs: the connection
      // stays until the client closes it (or sends anything). Without an idle end there is
      // nothing to hold.
      if (!send(EncodeStatusReply(kStatusOk)) || options.idle_exit_ms <= 0) break;
      uint8_t b;
      TransferAll(pipe, false, &b, 1, std::nullopt, stop);
      break;
    }
    if (!send(Answer(*request, store, pid))) break;
  }
  // Whatever the client has not read yet stays readable after the close.
  ::CloseHandle(pipe);
}

// Waits for a client on `listen`. 1 connected, 0 stop or idle (the wait is cancelled), -1 the
// instance failed.
int WaitForClient(HANDLE listen, OVERLAPPED& ov, HANDLE stop, const ServerOptions& options, Shared& shared,
                  bool& stopping) {
  ::ResetEvent(ov.hEvent);
  if (::ConnectNamedPipe(listen, &ov)) return 1;
  switch (::GetLastError()) {
    case ERROR_PIPE_CONNECTED:
      return 1;
    case ERROR_IO_PENDING:
      break;
    case ERROR_NO_DATA:  // came and went before we looked
      ::DisconnectNamedPipe(listen);
      return -1;
    default:
      return -1;
  }
  while (true) {
    HANDLE waits[2] = {ov.hEvent, stop};
    const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, 100);
    if (w == WAIT_OBJECT_0) break;
    bool give_up = w == WAIT_OBJECT_0 + 1;
    stopping = stopping || give_up;
    if (!give_up && options.idle_exit_ms > 0) {
      std::lock_guard<std::mutex> lock(shared.mutex);
      give_up = shared.active == 0 &&
                ::GetTickCount64() - shared.last_use >= static_cast<ULONGLONG>(options.idle_exit_ms);
    }
    if (give_up) {
      ::CancelIo(listen);
      break;
    }
  }
  DWORD n = 0;
  // A client that connected while the wait was being cancelled is served all the same.
  if (::GetOverlappedResult(listen, &ov, &n, TRUE)) return 1;
  return ::GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
}

}  // namespace

void SetLogToEventLog(bool on) { g_event_log = on; }

void Log(const char* format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::fprintf(stderr, "zark-service: %s\n", line);
  std::fflush(stderr);
  if (g_event_log) {
    if (HANDLE source = ::RegisterEventSourceW(nullptr, L"zark-service")) {
      const char* strings[] = {line};
      ::ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
      ::DeregisterEventSource(source);
    }
  }
}

bool RunningAsLocalSystem() {
  const PSID own = win32::ProcessUserSid();
  return own && ::IsWellKnownSid(own, WinLocalSystemSid);
}

std::wstring SidStringOf(const std::wstring& name) {
  PSID sid = nullptr;
  if (::ConvertStringSidToSidW(name.c_str(), &sid)) {
    std::wstring s = win32::SidString(sid);
    ::LocalFree(sid);
    return s;
  }
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use;
  ::LookupAccountNameW(nullptr, name.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) return {};
  std::vector<uint8_t> buf(sid_size);
  std::vector<wchar_t> domain(domain_size + 1);
  if (!::LookupAccountNameW(nullptr, name.c_str(), buf.data(), &sid_size, domain.data(), &domain_size, &use))
    return {};
  return win32::SidString(buf.data());
}

HANDLE CreateFirstInstance(const ServerOptions& options, DWORD& error) {
  // Windows refuses a first instance of a name in use; looking first covers systems that
  // accept the flag without enforcing it. The wait connects nothing.
  if (::WaitNamedPipeW(options.pipe_name.c_str(), 1) || ::GetLastError() == ERROR_SEM_TIMEOUT) {
    error = ERROR_PIPE_BUSY;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = CreateInstance(options, true);
  error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
  return h;
}

bool Serve(HANDLE first, HANDLE stop, const ServerOptions& options, RegistryStore& store) {
  auto shared = std::make_shared<Shared>();
  // Connection threads are joined once done, not detached: the thread library may hand a
  // detached thread's bookkeeping to a new thread while the old one is still on its way out,
  // and the new thread then starts without its work (seen under load as a crash at start).
  std::map<std::thread::id, std::thread> connections;
  const auto join_ended = [&] {
    std::vector<std::thread::id> ended;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      ended.swap(shared->ended);
    }
    for (const auto& id : ended) {
      auto it = connections.find(id);
      if (it == connections.end()) continue;
      it->second.join();
      connections.erase(it);
    }
  };
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE listen = first;
  bool stopping = false, idle = false;
  while (!stopping && !idle) {
    join_ended();
    if (listen == INVALID_HANDLE_VALUE) {
      // No instance could be made (out of resources): try again shortly, serving on meanwhile
      // the clients already connected.
      stopping = ::WaitForSingleObject(stop, 100) == WAIT_OBJECT_0;
      listen = CreateInstance(options, false);
      continue;
    }
    {
      // At the cap, further clients wait in the pipe's queue (their connect waits for a free
      // instance) until a connection ends.
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->changed.wait_for(lock, std::chrono::milliseconds(100),
                               [&] { return shared->active < options.max_clients; });
      if (shared->active >= options.max_clients) {
        stopping = ::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0;
        continue;
      }
    }
    const int got = WaitForClient(listen, ov, stop, options, *shared, stopping);
    if (got == 0) {
      idle = !stopping;
      break;
    }
    if (got < 0) {
      // The instance is unusable: replace it (the name stays ours while it is open).
      HANDLE fresh = CreateInstance(options, false);
      ::CloseHandle(listen);
      listen = fresh;
      if (listen == INVALID_HANDLE_VALUE) Log("cannot create a pipe instance (error %lu)", ::GetLastError());
      continue;
    }
    HANDLE client = listen;
    // The next instance exists before this one is handed over, so the name never lapses.
    listen = CreateInstance(options, false);
    if (listen == INVALID_HANDLE_VALUE) Log("cannot create a pipe instance (error %lu)", ::GetLastError());
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      ++shared->active;
    }
    std::optional<std::thread> connection;
    try {
      connection.emplace([client, stop, &options, &store, shared] {
        ServeClient(client, stop, options, store);
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->active;
        shared->last_use = ::GetTickCount64();
        shared->ended.push_back(std::this_thread::get_id());
        shared->changed.notify_all();
      });
    } catch (const std::exception&) {
      Log("cannot start a connection thread");
      ::CloseHandle(client);
      std::lock_guard<std::mutex> lock(shared->mutex);
      --shared->active;
    }
    if (connection) {
      const std::thread::id id = connection->get_id();
      try {
        connections.emplace(id, std::move(*connection));
      } catch (const std::exception&) {
        connection->detach();  // no room to keep it: it ends on its own
      }
    }
  }
  if (listen != INVALID_HANDLE_VALUE) ::CloseHandle(listen);
  ::CloseHandle(ov.hEvent);
  // Requests and replies under way get a short while to finish; waiting clients and holders
  // have been told to stop.
  {
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->changed.wait_for(lock, std::chrono::seconds(idle ? 30 : 2), [&] { return shared->active == 0; });
  }
  join_ended();
  // Connections still at work after the grace period are left to end with the process.
  for (auto& c : connections) c.second.detach();
  return idle;
}

}  // namespace zk::service
