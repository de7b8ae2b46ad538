// Module start-up facts on Win32: RtlGetVersion for the OS version (GetVersionEx reports
// what the program's manifest asks for), GetModuleHandleExW on one of this module's own
// functions for the file that holds the code (the DLL, or the program it is linked into),
// and the two native calls of ntdll that cluster queries need.
#include <string>
#include <vector>

#include "platform/module_native.h"
#include "platform/win32/windows_headers.h"

namespace zk::platform::native {

std::string OsVersionText() {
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

bool ProbeExtentQuery() {
  // The cluster map of a file comes from NtFsControlFile, its status texts through
  // RtlNtStatusToDosError; both are ntdll exports of every NT system. Without them the wipe
  // goes without cluster maps.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "NtFsControlFile") &&
         ::GetProcAddress(ntdll, "RtlNtStatusToDosError");
}

}  // namespace zk::platform::native
