// zark-service.exe: keeps the machine-wide values of the Zark engine in the registry and
// answers the service link's calls over a local named pipe.
//
//   zark-service [--socket PIPE] [--database KEY] [--idle-seconds N] [--service]
//
// The pipe is the setting service-socket, default \\.\pipe\QELM. The values live under the
// registry key of the setting service-database, default
// HKEY_LOCAL_MACHINE\Software\Morvane\ZarkSC; when that default is not writable (an
// ordinary user runs the program), HKEY_CURRENT_USER\Software\Morvane\ZarkSC takes its place
// and the program says so. A key given explicitly is used or the program fails.
//
// The installer registers the program as a Windows service started with --service (it then
// runs as LocalSystem and answers every interactive user); the library does not start it on
// demand. Run without --service it serves in the console until Ctrl+C, or until it has been
// idle for --idle-seconds (setting service-idle-seconds, default 0: never).
// Exit codes: 0 stopped cleanly (or ended for being idle), 1 failure, 2 bad command line,
// 3 another server already has the pipe.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "pipe_server.h"
#include "platform/local_socket.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/win32/link_security.h"
#include "registry_store.h"

namespace {

using namespace zk::service;

constexpr int kExitAlreadyRunning = 3;
constexpr wchar_t kServiceName[] = L"ZarkService";

HANDLE g_stop = nullptr;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SERVICE_STATUS g_status{};

struct Config {
  ServerOptions options;
  std::string pipe, database;
  bool database_given = false;
};
Config* g_config = nullptr;  // lives until the process ends: connection threads may outlast Run
int g_exit_code = 0;

void Usage(FILE* to) {
  std::fputs(
      "usage: zark-service [--socket PIPE] [--database KEY] [--idle-seconds N] [--service]\n"
      "Keeps the machine-wide values of the Zark engine in the registry and answers its\n"
      "service calls over a local named pipe.\n"
      "  --socket PIPE     pipe to serve, \\\\.\\pipe\\NAME (setting service-socket,\n"
      "                    default \\\\.\\pipe\\QELM)\n"
      "  --database KEY    registry key of the values, HKEY_LOCAL_MACHINE\\... or\n"
      "                    HKEY_CURRENT_USER\\... (setting service-database, default\n"
      "                    HKEY_LOCAL_MACHINE\\Software\\Morvane\\ZarkSC)\n"
      "  --idle-seconds N  end after N seconds without calls and without a holding caller\n"
      "                    (setting service-idle-seconds, default 0 = never)\n"
      "  --service         run under the service control manager (as the installer sets up)\n"
      "Callers must run as this account, as LocalSystem, as an administrator, in the group\n"
      "of the setting service-group, or, for the service run as LocalSystem, interactively.\n",
      to);
}

std::wstring Wide(const std::string& s) {
  auto w = zk::platform::Utf8ToUtf16(s);
  return w ? std::wstring(w->begin(), w->end()) : std::wstring();
}

BOOL WINAPI OnConsoleControl(DWORD) {
  ::SetEvent(g_stop);
  return TRUE;
}

// A 32-bit program without a manifest that writes HKEY_LOCAL_MACHINE\Software as an ordinary
// user would have its writes diverted to a per-user copy of the key: the values would seem
// stored while the host never sees them. Without that diversion such a write fails, and the
// fallback below is taken openly.
void StopRegistryVirtualization() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_DEFAULT, &token)) return;
  DWORD off = 0;
  ::SetTokenInformation(token, TokenVirtualizationEnabled, &off, sizeof off);
  ::CloseHandle(token);
}

int Run(Config& config) {
  StopRegistryVirtualization();
  RegistryLocation location;
  if (!ParseRegistryLocation(config.database, location)) {
    Log("not a registry key: %s (HKEY_LOCAL_MACHINE\\... or HKEY_CURRENT_USER\\...)",
        config.database.c_str());
    return 1;
  }
  auto* store = new RegistryStore(location);  // kept for the connection threads, never freed
  LONG rc = store->Prepare();
  if (rc == ERROR_ACCESS_DENIED && !config.database_given && location.root == HKEY_LOCAL_MACHINE) {
    location.root = HKEY_CURRENT_USER;
    store = new RegistryStore(location);
    rc = store->Prepare();
    if (rc == ERROR_SUCCESS)
      Log("HKEY_LOCAL_MACHINE is not writable for this account: the values go to %s instead",
          RegistryLocationText(location).c_str());
  }
  if (rc != ERROR_SUCCESS) {
    Log("cannot write values under %s (error %ld)", RegistryLocationText(location).c_str(), rc);
    return 1;
  }
  DWORD error = 0;
  HANDLE first = CreateFirstInstance(config.options, error);
  if (first == INVALID_HANDLE_VALUE) {
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) {
      Log("another server already has %s", config.pipe.c_str());
      return kExitAlreadyRunning;
    }
    Log("cannot create %s (error %lu)", config.pipe.c_str(), error);
    return 1;
  }
  Log("serving %s (values under %s)", config.pipe.c_str(), RegistryLocationText(location).c_str());
  const bool idle = Serve(first, g_stop, config.options, *store);
  if (idle)
    Log("ended after %d s without calls", config.options.idle_exit_ms / 1000);
  else
    Log("stopped");
  return 0;
}

void SetState(DWORD state, DWORD exit_code = 0) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  g_status.dwWin32ExitCode = exit_code ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
  g_status.dwServiceSpecificExitCode = exit_code;
  g_status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
  ::SetServiceStatus(g_status_handle, &g_status);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    SetState(SERVICE_STOP_PENDING);
    ::SetEvent(g_stop);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  g_status_handle = ::RegisterServiceCtrlHandlerExW(kServiceName, OnServiceControl, nullptr);
  if (!g_status_handle) return;
  SetState(SERVICE_RUNNING);
  g_exit_code = Run(*g_config);
  SetState(SERVICE_STOPPED, static_cast<DWORD>(g_exit_code));
}

}  // namespace

int main(int argc, char** argv) {
  auto* config = new Config;  // see g_config
  g_config = config;
  std::string idle_seconds;
  bool as_service = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--socket") {
      if (!value(config->pipe)) return Usage(stderr), 2;
    } else if (a == "--database") {
      if (!value(config->database)) return Usage(stderr), 2;
      config->database_given = true;
    } else if (a == "--idle-seconds") {
      if (!value(idle_seconds)) return Usage(stderr), 2;
    } else if (a == "--service") {
      as_service = true;
    } else if (a == "--foreground") {
      // The program never detaches on Windows; accepted for the POSIX daemon's command line.
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "zark-service: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (config->pipe.empty()) config->pipe = zk::platform::ServiceSocketPath();
  config->options.pipe_name = zk::platform::win32::LocalPipeName(config->pipe);
  if (config->options.pipe_name.empty()) {
    std::fprintf(stderr, "zark-service: not a local pipe name: %s (\\\\.\\pipe\\NAME)\n",
                 config->pipe.c_str());
    return 2;
  }
  if (config->database.empty()) {
    auto configured = zk::platform::GetSetting("service-database");
    config->database_given = configured.has_value();
    config->database = configured ? *configured : zk::platform::DefaultServiceDatabasePath();
  }
  {
    const std::string given =
        !idle_seconds.empty() ? idle_seconds : zk::platform::SettingString("service-idle-seconds", "");
    const std::optional<int64_t> seconds = given.empty() ? 0 : zk::platform::ParseSettingInt(given);
    if (!seconds || *seconds < 0 || *seconds > 20 * 86400) {
      std::fprintf(stderr, "zark-service: bad idle time '%s' (whole seconds up to 20 days, 0 = never)\n",
                   given.c_str());
      return 2;
    }
    config->options.idle_exit_ms = static_cast<int>(*seconds) * 1000;
  }
  const int64_t max_clients = zk::platform::SettingInt("service-max-clients", 64);
  config->options.max_clients = static_cast<int>(max_clients < 1      ? 1
                                                 : max_clients > 1024 ? 1024
                                                                      : max_clients);
  if (auto g = zk::platform::GetSetting("service-group"); g && !g->empty()) {
    const std::wstring sid = SidStringOf(Wide(*g));
    if (sid.empty()) {
      std::fprintf(stderr, "zark-service: unknown group '%s' (setting service-group)\n", g->c_str());
      return 1;
    }
    config->options.allowed_groups.push_back(sid);
  }
  // The machine-wide service answers the users logged on at this machine.
  if (RunningAsLocalSystem()) config->options.allowed_groups.push_back(L"S-1-5-4");

  g_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_stop) return 1;
  if (as_service) {
    SetLogToEventLog(true);
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), ServiceMain}, {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) {
      std::fprintf(stderr, "zark-service: not started by the service control manager (error %lu)\n",
                   ::GetLastError());
      return 1;
    }
    return g_exit_code;
  }
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  return Run(*config);
}
