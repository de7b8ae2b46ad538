#include "platform/settings.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

namespace zk::platform {
namespace {

std::string Trim(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::optional<std::string> FromFile(const std::string& path, std::string_view name) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  for (std::string line; std::getline(in, line);) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (Trim(line.substr(0, eq)) == name) found = Trim(line.substr(eq + 1));  // last one wins
  }
  return found;
}

}  // namespace

std::optional<std::string> GetSetting(std::string_view name) {
  std::string env = "ZARK_";
  for (char c : name) env += (c == '-' || c == '.') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = std::getenv(env.c_str())) return std::string(v);
  std::string user;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) user = std::string(xdg) + "/zark/settings";
  else if (const char* home = std::getenv("HOME"); home && *home) user = std::string(home) + "/.config/zark/settings";
  if (!user.empty())
    if (auto v = FromFile(user, name)) return v;
  return FromFile("/etc/zark/settings", name);
}

std::string SettingString(std::string_view name, std::string_view fallback) {
  auto v = GetSetting(name);
  return v ? *v : std::string(fallback);
}

int64_t SettingInt(std::string_view name, int64_t fallback) {
  auto v = GetSetting(name);
  if (!v || v->empty()) return fallback;
  char* end = nullptr;
  long long n = std::strtoll(v->c_str(), &end, 0);
  return (end && *end == '\0') ? static_cast<int64_t>(n) : fallback;
}

}  // namespace zk::platform
