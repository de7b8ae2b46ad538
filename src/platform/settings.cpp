/*
 * Looks a named setting up afresh on each call, with no caching here: FindSetting derives the
 * environment variable's name and, when that gives nothing, scans the settings files in the order
 * SettingsFiles returns them. The first source with the name wins, and a name set to nothing in a
 * file still counts as found. The other lookups are layers on FindSetting: GetSetting drops the
 * source, and SettingString and SettingInt put the caller's fallback in place of a missing value.
 */
#include "platform/settings.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <utility>

namespace zk::platform {
namespace {

std::string Trim(std::string s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::optional<std::string> FromFile(const std::filesystem::path& path, std::string_view name) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  for (std::string line; std::getline(in, line);) {
    // The comment is cut off before the split, so a value cannot contain '#'. It may contain '=',
    // since the first one splits the line: "a = b=c # d" gives "b=c".
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (Trim(line.substr(0, eq)) == name) found = Trim(line.substr(eq + 1));  // last one wins
  }
  return found;
}

}  // namespace

std::optional<SettingValue> FindSetting(std::string_view name) {
  std::string env = "ZARK_";
  for (char c : name)
    env += (c == '-' || c == '.') ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (auto v = EnvironmentValue(env)) return SettingValue{std::move(*v), "environment variable " + env};
  for (const SettingsFile& file : SettingsFiles())
    if (auto v = FromFile(file.path, name)) return SettingValue{std::move(*v), file.shown};
  return std::nullopt;
}

std::optional<std::string> GetSetting(std::string_view name) {
  auto v = FindSetting(name);
  if (!v) return std::nullopt;
  return std::move(v->value);
}

std::optional<int64_t> ParseSettingInt(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    // Tested before multiplying, so that n * base + d cannot wrap around. The limit is 2^63, one
    // past INT64_MAX, because that is the magnitude of INT64_MIN; without a minus sign it is
    // refused after the loop.
    if (n > (uint64_t{1} << 63) / base) return std::nullopt;
    n = n * base + d;
    if (n > (uint64_t{1} << 63)) return std::nullopt;
  }
  if (!negative && n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

std::string SettingString(std::string_view name, std::string_view fallback) {
  auto v = GetSetting(name);
  return v ? *v : std::string(fallback);
}

int64_t SettingInt(std::string_view name, int64_t fallback) {
  auto v = GetSetting(name);
  if (!v) return fallback;
  return ParseSettingInt(*v).value_or(fallback);
}

}  // namespace zk::platform
