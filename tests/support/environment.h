// Environment variables for tests, the same on every platform: setenv/unsetenv on POSIX,
// _wputenv_s on Win32 (which the run-time library's getenv and the system's
// GetEnvironmentVariableW then both see). Names and values are UTF-8.
#pragma once

#include <optional>
#include <string>

namespace zk::test {

// Sets (replacing) or removes a variable of this process.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Sets a variable (or removes it, for nothing) until the object goes away, then puts back
// what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A path of the build machine as this test program must name it: unchanged on POSIX; on
// Win32 a Unix path of the cross build ("/work/b") becomes the drive path that Wine maps it
// to ("Z:\work\b"), with '\' between its components.
std::string HostPath(const std::string& path);

}  // namespace zk::test
