// Settings: values that a site may change without rebuilding (built-in pass phrases, the ANSI
// code page, service paths). Each module keeps its own documented default and asks here for
// an override. Lookup order: the environment variable ZARK_<NAME> (upper case, '-' and '.'
// become '_'), then "name = value" lines in $XDG_CONFIG_HOME/zark/settings (or
// ~/.config/zark/settings), then /etc/zark/settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zk::platform {

// A setting's value and where it was found ("environment variable ZARK_X" or the file).
struct SettingValue {
  std::string value;
  std::string source;
};

// The configured value of a setting with its source, or nothing when no source sets it.
std::optional<SettingValue> FindSetting(std::string_view name);

// The configured value of a setting, or nothing when no source sets it.
std::optional<std::string> GetSetting(std::string_view name);

// A setting's text as an integer: decimal digits (leading zeros allowed, no octal) or
// hexadecimal after 0x, optionally after a minus sign; nothing else, not even spaces.
// Nothing when the text is not such a number or does not fit.
std::optional<int64_t> ParseSettingInt(std::string_view text);

// The setting as text, or the fallback.
std::string SettingString(std::string_view name, std::string_view fallback);

// The setting as an integer (ParseSettingInt); the fallback when it is unset or not a number.
int64_t SettingInt(std::string_view name, int64_t fallback);

}  // namespace zk::platform
