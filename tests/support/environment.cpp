/*
 * Changes the variables of the process environment and maps host paths, with one set of functions
 * for Win32 and one for other platforms. ScopedEnv works the same over both: it saves the current
 * value, applies the new one through SetEnv or UnsetEnv, and goes back through the same pair. The
 * environment is shared by the whole process, so a change reaches code well outside the scope that
 * made it.
 */
#include "support/environment.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zk::test {

#ifdef _WIN32
namespace {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

// The length -1 makes n count the terminator: "Z:" gives 3, and pop_back leaves 2 characters. An n
// of 0 (failure) or 1 (empty) yields an empty string.
std::string Narrow(const wchar_t* s) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();
  return out;
}

}  // namespace

// The system call must come second: the library call updates the system's block too, and would
// drop an empty variable set before it.
void SetEnv(const std::string& name, const std::string& value) {
  // _wputenv_s removes the variable for an empty value; the system call keeps it, empty.
  (void)::_wputenv_s(Widen(name).c_str(), Widen(value).c_str());
  (void)::SetEnvironmentVariableW(Widen(name).c_str(), Widen(value).c_str());
}

void UnsetEnv(const std::string& name) {
  (void)::_wputenv_s(Widen(name).c_str(), L"");
  (void)::SetEnvironmentVariableW(Widen(name).c_str(), nullptr);
}

std::string HostPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  // Wine names the drive path of a Unix path itself; without it, Z: is the Unix root.
  using DosName = wchar_t*(__cdecl*)(const char*);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  auto dos = kernel ? reinterpret_cast<DosName>(
                          reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_dos_file_name")))
                    : nullptr;
  if (dos) {
    if (wchar_t* name = dos(path.c_str())) {
      std::string out = Narrow(name);
      ::HeapFree(::GetProcessHeap(), 0, name);
      if (!out.empty()) return out;
    }
  }
  std::string out = "Z:" + path;
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

#else

void SetEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void UnsetEnv(const std::string& name) { ::unsetenv(name.c_str()); }

std::string HostPath(const std::string& path) { return path; }

#endif

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change below, which may invalidate the pointer from getenv.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    SetEnv(name_, *value);
  else
    UnsetEnv(name_);
}

// Nested objects for one name must end in reverse order, or an outer value comes back too late.
ScopedEnv::~ScopedEnv() {
  if (old_)
    SetEnv(name_, *old_);
  else
    UnsetEnv(name_);
}

}  // namespace zk::test
