// Where settings come from on POSIX: the process environment, the XDG configuration folder
// of the user, then /etc.
#include <cstdlib>

#include "platform/settings.h"

namespace zk::platform {

std::optional<std::string> EnvironmentValue(const std::string& variable) {
  if (const char* v = std::getenv(variable.c_str())) return std::string(v);
  return std::nullopt;
}

std::vector<SettingsFile> SettingsFiles() {
  std::vector<SettingsFile> files;
  std::string user;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
    user = std::string(xdg) + "/zark/settings";
  else if (const char* home = std::getenv("HOME"); home && *home)
    user = std::string(home) + "/.config/zark/settings";
  if (!user.empty()) files.push_back({user, user});
  const std::string system = "/etc/zark/settings";
  files.push_back({system, system});
  return files;
}

}  // namespace zk::platform
