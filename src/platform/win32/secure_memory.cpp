// Secret pages on Win32: VirtualAlloc'd pages locked with VirtualLock. Windows writes no core
// files; the crash dumps it can write come from Windows Error Reporting, which
// DisableCoreDumps keeps out of this process (SEM_NOGPFAULTERRORBOX), and from which the
// secret pages are also excluded where the system offers it (Windows 10 and later).
#include "platform/secure_memory.h"

#include "platform/win32/windows_headers.h"

namespace zk::platform {
namespace {

std::size_t PageRound(std::size_t n) {
  static const std::size_t page = [] {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return static_cast<std::size_t>(info.dwPageSize ? info.dwPageSize : 4096);
  }();
  return (n + page - 1) / page * page;
}

// WerRegisterExcludedMemoryBlock and its counterpart, where kernel32 has them.
using RegisterBlock = HRESULT(WINAPI*)(const void*, DWORD);
using UnregisterBlock = HRESULT(WINAPI*)(const void*);
struct DumpExclusion {
  RegisterBlock add = nullptr;
  UnregisterBlock remove = nullptr;
};
const DumpExclusion& Exclusion() {
  static const DumpExclusion calls = [] {
    DumpExclusion c;
    if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
      c.add = reinterpret_cast<RegisterBlock>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "WerRegisterExcludedMemoryBlock")));
      c.remove = reinterpret_cast<UnregisterBlock>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "WerUnregisterExcludedMemoryBlock")));
    }
    if (!c.add || !c.remove) c = DumpExclusion{};
    return c;
  }();
  return calls;
}

}  // namespace

void* SecureAlloc(std::size_t n) noexcept {
  if (n == 0 || n > static_cast<std::size_t>(-1) / 2) return nullptr;
  const std::size_t size = PageRound(n);
  // Committed pages come zero-filled.
  void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) return nullptr;
  // Both are best effort: the working-set quota may refuse the lock, and older systems have
  // no dump exclusion; the pages still serve, and are wiped on release all the same.
  (void)::VirtualLock(p, size);
  if (Exclusion().add) (void)Exclusion().add(p, static_cast<DWORD>(size));
  return p;
}

void SecureFree(void* p, std::size_t n) noexcept {
  if (!p) return;
  const std::size_t size = PageRound(n);
  SecureZero(p, size);
  if (Exclusion().remove) (void)Exclusion().remove(p);
  (void)::VirtualUnlock(p, size);
  (void)::VirtualFree(p, 0, MEM_RELEASE);
}

Status DisableCoreDumps() {
  // No Windows Error Reporting (and so no dump of this process's memory) when it crashes,
  // and no system message box on a critical error; both flags only add to the host's mode.
  const UINT mode = ::GetErrorMode();
  ::SetErrorMode(mode | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return {};
}

}  // namespace zk::platform
