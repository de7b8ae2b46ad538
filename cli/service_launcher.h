// Finding, starting and stopping the per-user zark-service for the commands that need the
// value store.
#pragma once

#include <sys/types.h>

#include <string>

namespace zk::cli {

// The socket the library's service calls use.
std::string ServiceSocket();

// True when a service answers on that socket.
bool ServiceAnswers();

// The process id of the service on the socket (from the socket's peer credentials), or -1
// when nothing listens.
pid_t ServicePid();

// The zark-service program: the setting service-program, else the one beside this zark (or,
// in the build tree, in the sibling folder service/).
std::string ServiceProgram();

// Makes sure a service answers: when none does, starts a per-user zark-service detached (on
// the library's socket) and waits up to a few seconds until it answers. Then holds it: the
// service does not end for being idle (setting service-idle-seconds) before this process
// ends. Returns true when a service answers; otherwise false with the reason in *error.
bool EnsureServiceRunning(std::string* error = nullptr);

// Asks the service on the socket to stop (SIGTERM) and waits until it has gone. False with
// the reason when it cannot.
bool StopService(std::string* error = nullptr);

}  // namespace zk::cli
