// Module start-up state on Win32: RtlGetVersion for the OS version (GetVersionEx reports
// what the program's manifest asks for), GetModuleHandleExW on one of this module's own
// functions for the file that holds the code (the DLL, or the program it is linked into),
// and the two native calls of ntdll that cluster queries need.
#include "platform/module.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/strings.h"
#include "platform/win32/windows_headers.h"

namespace zk::platform {
namespace {

struct ModuleState {
  std::string os_version;
  std::u16string file_name;
  std::u16string directory;
  bool extent_query = false;
};

ModuleState& State() {
  static ModuleState state;
  return state;
}

std::once_flag g_once;

std::string VersionText() {
  using GetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto get = ntdll ? reinterpret_cast<GetVersionCall>(
                         reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!get || get(&info) != 0) return {};
  return std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
         std::to_string(info.dwBuildNumber);
}

// The full name of the module (DLL or program) that holds this function's code.
std::u16string OwnModulePath() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&OwnModulePath)), &self))
    return {};
  // The name is cut to the buffer without an error on some systems: grow until it fits.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(self, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size() - 1) return std::u16string(reinterpret_cast<const char16_t*>(buf.data()), n);
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

void Initialise() {
  ResolveNativeCalls();
  ModuleState& s = State();
  s.os_version = VersionText();
  s.file_name = OwnModulePath();
  std::u16string_view dir = UpToLastSeparator(s.file_name);
  s.directory = dir.empty() ? s.file_name : std::u16string(dir);
}

}  // namespace

void ResolveNativeCalls() {
  // The cluster map of a file comes from NtFsControlFile, its status texts through
  // RtlNtStatusToDosError; both are ntdll exports of every NT system. Their absence is
  // recorded, and the wipe then goes without cluster maps; nothing fails here.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  State().extent_query =
      ntdll && ::GetProcAddress(ntdll, "NtFsControlFile") && ::GetProcAddress(ntdll, "RtlNtStatusToDosError");
}

void InitialiseModule() { std::call_once(g_once, Initialise); }

const std::string& OsVersion() {
  InitialiseModule();
  return State().os_version;
}

const std::u16string& ModuleFileName() {
  InitialiseModule();
  return State().file_name;
}

const std::u16string& ModuleDirectory() {
  InitialiseModule();
  return State().directory;
}

bool ExtentQueryAvailable() {
  InitialiseModule();
  return State().extent_query;
}

}  // namespace zk::platform
