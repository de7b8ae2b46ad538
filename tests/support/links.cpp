#include "support/links.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>
#endif

namespace zk::test {

#ifndef _WIN32

bool RunningUnderWine() { return false; }

bool MakeFolderLink(const std::filesystem::path& target, const std::filesystem::path& at) {
  std::error_code ec;
  std::filesystem::create_directory_symlink(target, at, ec);
  return !ec;
}

bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& at) {
  std::error_code ec;
  std::filesystem::create_symlink(target, at, ec);
  return !ec;
}

bool IsLink(const std::filesystem::path& at) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec));
}

void RemoveLink(const std::filesystem::path& at) {
  std::error_code ec;
  std::filesystem::remove(at, ec);
}

bool RemoveHostTree(const std::filesystem::path&) { return false; }

#else

namespace {

bool IsReparsePoint(const std::filesystem::path& at) {
  const DWORD a = GetFileAttributesW(at.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool NativeLink(const std::filesystem::path& target, const std::filesystem::path& at, bool folder) {
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged (developer mode)
  return CreateSymbolicLinkW(at.c_str(), target.c_str(), flags) && IsReparsePoint(at);
}

using UnixName = char*(CDECL*)(LPCWSTR);
using DosName = WCHAR*(CDECL*)(const char*);

template <class F>
F WineCall(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

std::string HostPath(const std::filesystem::path& p) {
  auto unix_name = WineCall<UnixName>("wine_get_unix_file_name");
  if (!unix_name) return {};
  char* name = unix_name(std::filesystem::absolute(p).c_str());
  std::string s = name ? name : "";
  if (name) HeapFree(GetProcessHeap(), 0, name);
  return s;
}

// Runs a host program under Wine (which starts those too) with the given arguments, and
// waits until done() holds: the process handle of a host program does not tell its end.
template <class Done>
bool RunHost(const char* program, const std::vector<std::string>& args, Done done) {
  auto dos_name = WineCall<DosName>("wine_get_dos_file_name");
  if (!dos_name) return false;
  WCHAR* exe = dos_name(program);
  if (!exe) return false;
  std::string line = program;
  for (const auto& a : args) line += " \"" + a + "\"";
  std::wstring wline(line.begin(), line.end());  // the test paths are ASCII
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const bool started =
      CreateProcessW(exe, wline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  HeapFree(GetProcessHeap(), 0, exe);
  if (!started) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 500 && !done(); ++i) Sleep(10);
  return done();
}

}  // namespace

bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Under Wine a host link made on the host path, which Wine shows as a reparse point.
bool MakeFolderLink(const std::filesystem::path& target, const std::filesystem::path& at) {
  if (NativeLink(target, at, true)) return true;
  if (!RunningUnderWine()) return false;
  const std::string from = HostPath(target), to = HostPath(at);
  return !from.empty() && !to.empty() &&
         RunHost("/bin/ln", {"-s", from, to}, [&] { return IsReparsePoint(at); });
}

// No host link here: Wine shows a host link to a file as the file it leads to, and lists none
// that leads nowhere, so Windows code would never see it as a link.
bool MakeFileLink(const std::filesystem::path& target, const std::filesystem::path& at) {
  return NativeLink(target, at, false);
}

bool IsLink(const std::filesystem::path& at) { return IsReparsePoint(at); }

void RemoveLink(const std::filesystem::path& at) {
  // A link to a folder is removed as a folder on Windows; Wine would remove the folder it
  // leads to instead, so its host link goes with the host's rm.
  if (!RunningUnderWine()) {
    const DWORD a = GetFileAttributesW(at.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
      RemoveDirectoryW(at.c_str());
    else
      DeleteFileW(at.c_str());
    return;
  }
  // Named through its folder: Wine would name the link's target instead.
  const std::string folder = HostPath(at.parent_path());
  if (!folder.empty())
    RunHost("/bin/rm", {"-f", folder + "/" + at.filename().string()}, [&] { return !IsReparsePoint(at); });
}

bool RemoveHostTree(const std::filesystem::path& at) {
  if (!RunningUnderWine()) return false;
  // Only a tree that is there: the host's rm may start late, and must not meet a new one.
  if (GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  const std::string tree = HostPath(at);
  return !tree.empty() && RunHost("/bin/rm", {"-rf", tree},
                                  [&] { return GetFileAttributesW(at.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

#endif

FolderLink::FolderLink(const std::filesystem::path& target, const std::filesystem::path& at)
    : at_(at), made_(MakeFolderLink(target, at)) {}

FolderLink::~FolderLink() {
  if (made_) RemoveLink(at_);
}

}  // namespace zk::test
