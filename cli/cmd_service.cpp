// zark service start|stop|status: manages the per-user zark-service that keeps the values
// the jobs store (lists, password check, hint).
#include <cstdio>

#include "command.h"
#include "service_launcher.h"

namespace {

// Carries out the three actions on the background value service and turns each outcome into a
// message and an exit code. The single positional word picks the action; start and stop first ask
// ServiceAnswers, so asking for a state that already holds succeeds without touching the service.
// The launcher functions do the starting and stopping and hand back an error text on failure.
// MakeServiceCommand describes the command for the shared table and points it at RunService.
int RunService(const zk::cli::Args& args) {
  using namespace zk::cli;
  if (args.positional.size() != 1) {
    Error("service needs one of: start, stop, status");
    return kExitUsage;
  }
  const std::string& what = args.positional[0];
  std::string error;
  if (what == "start") {
    if (ServiceAnswers()) {
      std::printf("already running (pid %d) on %s\n", static_cast<int>(ServicePid()),
                  ServiceSocket().c_str());
      return kExitOk;
    }
    if (!EnsureServiceRunning(&error)) {
      Error(error);
      return kExitServiceUnavailable;
    }
    std::printf("started (pid %d) on %s\n", static_cast<int>(ServicePid()), ServiceSocket().c_str());
    return kExitOk;
  }
  if (what == "stop") {
    if (!ServiceAnswers()) {
      std::printf("not running (%s)\n", ServiceSocket().c_str());
      return kExitOk;
    }
    if (!StopService(&error)) {
      Error(error);
      return kExitFailure;
    }
    std::printf("stopped\n");
    return kExitOk;
  }
  if (what == "status") {
    if (ServiceAnswers()) {
      std::printf("running (pid %d) on %s\n", static_cast<int>(ServicePid()), ServiceSocket().c_str());
      return kExitOk;
    }
    std::printf("not running (%s)\n", ServiceSocket().c_str());
    // Not running is a success for stop but a nonzero exit here, so a script can test the state
    // from the exit code alone.
    return kExitServiceUnavailable;
  }
  Error("unknown service action '" + what + "' (start, stop or status)");
  return kExitUsage;
}

}  // namespace

// No options are filled in, so ParseArgs rejects every dash option and RunService has only
// positionals to check.
ZK_CLI_COMMAND(MakeServiceCommand) {
  zk::cli::Command c;
  c.name = "service";
  c.usage = "service start|stop|status";
  c.summary = "start, stop or check the local value service";
  c.details =
      "The service (zark-service) keeps the values the jobs store: their lists, the password\n"
      "check and the hint. Commands that need it start a per-user service when none answers\n"
      "and keep it while they run; it ends by itself after service-idle-seconds (default 60)\n"
      "without calls, a service started here too. The socket is the setting service-socket\n"
      "(default $XDG_RUNTIME_DIR/zark/QELM.sock, without XDG_RUNTIME_DIR /tmp/zark-<uid> when\n"
      "that is the user's private folder, else ~/.cache/zark); the program is the setting\n"
      "service-program (default: zark-service beside zark).\n\n"
      "exit codes: 0 done, 1 failed, 2 bad command line, 20 (start) the service could not be\n"
      "started, (status) not running.";
  c.run = RunService;
  return c;
}
