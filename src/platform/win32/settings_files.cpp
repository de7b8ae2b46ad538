// Where settings come from on Win32: the process environment (UTF-16, handed on as UTF-8),
// the user's %APPDATA%\Zark\settings, then "zark-settings" beside the library.
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/win32/windows_headers.h"

namespace zk::platform {
namespace {

// The variable's UTF-16 value; nothing when it is unset.
std::optional<std::u16string> WideVariable(const std::u16string& name) {
  const auto* wname = reinterpret_cast<const wchar_t*>(name.c_str());
  SetLastError(ERROR_SUCCESS);
  DWORD n = ::GetEnvironmentVariableW(wname, nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::u16string();  // set, and empty
  }
  std::u16string value(n, u'\0');
  n = ::GetEnvironmentVariableW(wname, reinterpret_cast<wchar_t*>(value.data()), n);
  if (n >= value.size()) return std::nullopt;  // changed meanwhile
  value.resize(n);
  return value;
}

// The user's roaming application-data folder: APPDATA, else the known folder.
std::u16string AppData() {
  if (auto v = WideVariable(u"APPDATA"); v && !v->empty()) return *v;
  PWSTR path = nullptr;
  std::u16string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)) && path)
    out = reinterpret_cast<const char16_t*>(path);
  ::CoTaskMemFree(path);
  return out;
}

SettingsFile FileAt(const std::u16string& path) {
  return SettingsFile{std::filesystem::path(path), Utf16ToUtf8Replacing(path)};
}

}  // namespace

std::optional<std::string> EnvironmentValue(const std::string& variable) {
  auto value = WideVariable(std::u16string(variable.begin(), variable.end()));
  if (!value) return std::nullopt;
  return Utf16ToUtf8Replacing(*value);
}

std::vector<SettingsFile> SettingsFiles() {
  std::vector<SettingsFile> files;
  const std::u16string user = AppData();
  if (!user.empty()) files.push_back(FileAt(JoinPath(JoinPath(user, u"Zark"), u"settings")));
  const std::u16string& library = ModuleDirectory();
  if (!library.empty() && IsPathSeparator(library.back()))
    files.push_back(FileAt(library + u"zark-settings"));
  return files;
}

}  // namespace zk::platform
