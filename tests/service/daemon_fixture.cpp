/*
 * Runs a private zark-service process for one test and tells when it is ready. The constructor
 * exports ZARK_SERVICE_SOCKET, so client calls in the test process and commands it spawns reach
 * that service. Start launches the process and polls ServiceAnswers; Kill and Ended collect it and
 * reset pid_, which marks that nothing is left to stop. The Windows half works through a process
 * handle, the other through fork and waitpid. The variable belongs to the whole process, so the
 * fixture built last decides where clients connect.
 */
#include "daemon_fixture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "service/service_client.h"
#include "support/environment.h"

namespace zk::test {

// The probed value need not exist: any status but kStatusTransport, "not found" included, counts
// as an answer.
bool ServiceAnswers() {
  uint8_t buf[4];
  uint32_t len = 0;
  return service::ServiceGetValue(service::kHiveLocalMachine, u"Software\\Morvane\\ZarkSC", u"(probe)", buf,
                                  sizeof buf, &len) != service::kStatusTransport;
}

#ifdef _WIN32

namespace {

std::string FolderTag(const std::filesystem::path& folder) {
  return std::to_string(std::hash<std::string>{}(folder.string()) % 100000000);
}

// One argument as the C run time splits a command line: in quotes, with the backslashes
// before a quote doubled.
std::wstring Quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows their meaning. Before a quote, one
    // becomes three (2 * 1 + 1), the last escaping the quote; before anything else, as in C:\x,
    // they stay as they are.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

std::wstring Wide(const std::string& s) { return std::filesystem::path(s).wstring(); }

constexpr std::string_view kMachine = "HKEY_LOCAL_MACHINE\\";
constexpr std::string_view kTestKeys = "Software\\Morvane\\ZarkSC-Test\\";

// The key of a fixture's own database under HKEY_LOCAL_MACHINE, or empty for any other.
std::wstring TestKeyOf(const std::filesystem::path& database) {
  const std::string d = database.string();
  // Guards the recursive deletes: a database outside the test keys, or one cleared by
  // UseDefaultDatabase, gives an empty key and the callers delete nothing.
  if (d.rfind(std::string(kMachine) + std::string(kTestKeys), 0) != 0) return {};
  return Wide(d.substr(kMachine.size()));
}

}  // namespace

Daemon::Daemon(const std::filesystem::path& folder, std::vector<std::string> extra)
    : socket_("\\\\.\\pipe\\zark-test-" + FolderTag(folder) + "-" + std::to_string(::GetCurrentProcessId())),
      database_(std::string(kMachine) + std::string(kTestKeys) + FolderTag(folder)),
      extra_(std::move(extra)) {
  zk::test::SetEnv("ZARK_SERVICE_SOCKET", socket_.string());
  // Values left by an earlier run go.
  if (const std::wstring key = TestKeyOf(database_); !key.empty())
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
}

Daemon::~Daemon() {
  // The process must be gone before its key is deleted, or it could still write there.
  Kill(0);
  zk::test::UnsetEnv("ZARK_SERVICE_SOCKET");
  if (const std::wstring key = TestKeyOf(database_); !key.empty())
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
}

bool Daemon::Start() {
  const std::wstring program = (BuildDir() / "service" / "win32" / "zark-service.exe").wstring();
  std::wstring command = Quoted(program) + L" " + Quoted(L"--socket") + L" " + Quoted(Wide(socket_.string()));
  if (!database_.empty()) command += L" " + Quoted(L"--database") + L" " + Quoted(Wide(database_.string()));
  for (const std::string& e : extra_) command += L" " + Quoted(Wide(e));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
    return false;
  ::CloseHandle(pi.hThread);
  process_ = reinterpret_cast<intptr_t>(pi.hProcess);
  pid_ = static_cast<pid_t>(pi.dwProcessId);
  // Sleeps add up to 10 s (400 * 25 ms). On a timeout the process keeps running and stays with the
  // fixture until Kill or the destructor.
  for (int i = 0; i < 400; ++i) {
    if (ServiceAnswers()) return true;
    if (Ended(0)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// There are no signals: the process is terminated, as a killed service would be.
void Daemon::Kill(int) {
  if (!process_) return;
  HANDLE h = reinterpret_cast<HANDLE>(process_);
  ::TerminateProcess(h, 1);
  ::WaitForSingleObject(h, INFINITE);
  ::CloseHandle(h);
  process_ = 0;
  pid_ = -1;
}

bool Daemon::Ended(int timeout_ms) {
  if (!process_) return true;
  HANDLE h = reinterpret_cast<HANDLE>(process_);
  // A timeout keeps the handle open for a later Ended or Kill.
  if (::WaitForSingleObject(h, static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0) return false;
  ::CloseHandle(h);
  process_ = 0;
  pid_ = -1;
  return true;
}

#else

// Socket addresses hold at most 107 bytes, so the socket lives in a short folder of its own
// under the build tree, named after the scratch folder.
static std::filesystem::path SocketFolder(const std::filesystem::path& folder) {
  auto dir = BuildDir() / "sock" / std::to_string(std::hash<std::string>{}(folder.string()) % 100000000);
  std::filesystem::create_directories(dir);
  return dir;
}

Daemon::Daemon(const std::filesystem::path& folder, std::vector<std::string> extra)
    : socket_(SocketFolder(folder) / "QELM.sock"), database_(folder / "values.db"), extra_(std::move(extra)) {
  ::setenv("ZARK_SERVICE_SOCKET", socket_.c_str(), 1);
}

Daemon::~Daemon() {
  Kill(SIGTERM);
  ::unsetenv("ZARK_SERVICE_SOCKET");
}

bool Daemon::Start() {
  std::string program = (BuildDir() / "service" / "zark-service").string();
  std::vector<std::string> args = {program, "--foreground", "--socket", socket_.string()};
  if (!database_.empty()) args.insert(args.end(), {"--database", database_.string()});
  args.insert(args.end(), extra_.begin(), extra_.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    if (ServiceAnswers()) return true;
    int status = 0;
    // Notices a daemon that quit at startup without waiting out the 5 s, and reaps it; with pid_
    // at -1, Kill won't signal a number the system may have reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void Daemon::Kill(int signal) {
  // More than a shortcut: kill with 0 or -1 would signal the test's own process group or every
  // process it may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool Daemon::Ended(int timeout_ms) {
  // Checks before sleeping, so a timeout of 0 looks exactly once and 50 looks at 0, 20, 40 and 60
  // ms. With no process left it returns true at once.
  for (int waited = 0; pid_ > 0; waited += 20) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

#endif

}  // namespace zk::test
