// Settings: values that a site may change without rebuilding (built-in pass phrases, the ANSI
// code page, service paths). Each module keeps its own documented default and asks here for
// an override. Lookup order: the environment variable ZARK_<NAME> (upper case, '-' and '.'
// become '_'), then "name = value" lines in the settings files of the platform, the user's
// before the installation's:
// - POSIX: $XDG_CONFIG_HOME/zark/settings (or ~/.config/zark/settings), then
//   /etc/zark/settings.
// - Win32: %APPDATA%\Zark\settings (the APPDATA variable, else the user's roaming
//   application-data folder), then "zark-settings" in the folder of the library itself (the
//   installation folder, where the stub programs lie too). There is no registry lookup: the
//   registry holds machine-wide values the library never writes itself.
// Values are UTF-8 text (on Win32 the environment's UTF-16 is converted).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The platform's part of the lookup, for the reader above: the environment variable's value
// (nothing when unset), and the settings files in the order they are read, each with the
// name that FindSetting gives as its source.
std::optional<std::string> EnvironmentValue(const std::string& variable);
struct SettingsFile {
  std::filesystem::path path;
  std::string shown;
};
std::vector<SettingsFile> SettingsFiles();

}  // namespace zk::platform
