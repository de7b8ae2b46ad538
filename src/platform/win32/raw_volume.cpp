// Win32 raw volumes: CreateFileW on the volume device ("\\.\X:") or an image file, positioned
// ReadFile and WriteFile through a sector buffer, FSCTL_LOCK_VOLUME before writing a volume,
// IOCTL_DISK_GET_LENGTH_INFO (or the drive geometry) for its size; the volume of a path from
// GetVolumePathNameW and GetVolumeInformationW; flushing through FlushFileBuffers on the
// volume.
#include "platform/raw_volume.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

#include "platform/strings.h"
#include "platform/win32/win_error.h"
#include "platform/win32/windows_headers.h"
// After windows.h.
#include <winioctl.h>

namespace zk::platform {

namespace {

HANDLE H(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }
static_assert(sizeof(HANDLE) <= sizeof(int), "the handle is kept in the int of the class");

void SetErrnoFromLastError() { errno = win32::ErrnoFromWin32Error(GetLastError()); }

std::wstring WideOf(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

bool IsDevicePath(const std::wstring& p) {
  return p.size() > 4 && (p.compare(0, 4, L"\\\\.\\") == 0 || p.compare(0, 4, L"\\\\?\\") == 0) &&
         (p.back() == L':' || p.find(L"Volume{") != std::wstring::npos);
}

// A page-aligned buffer for transfers on a volume device, whose reads and writes must be
// whole sectors from sector-aligned memory.
struct AlignedBuffer {
  void* p = nullptr;
  std::size_t size = 0;
  explicit AlignedBuffer(std::size_t n)
      : p(VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)), size(n) {}
  ~AlignedBuffer() {
    if (p) VirtualFree(p, 0, MEM_RELEASE);
  }
  uint8_t* bytes() const { return static_cast<uint8_t*>(p); }
};

bool TransferAt(HANDLE h, uint64_t offset, void* buffer, DWORD len, bool write) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const BOOL ok = write ? WriteFile(h, buffer, len, &done, &at) : ReadFile(h, buffer, len, &done, &at);
  if (!ok) {
    SetErrnoFromLastError();
    return false;
  }
  if (done != len) {
    errno = EIO;
    return false;
  }
  return true;
}

constexpr std::size_t kDevicePiece = 1u << 20;

// An image file takes any range: the transfer goes in pieces straight from the caller's
// buffer.
bool PlainTransfer(HANDLE h, uint64_t offset, uint8_t* p, std::size_t len, bool write) {
  while (len > 0) {
    const auto n = static_cast<DWORD>(std::min<std::size_t>(len, kDevicePiece));
    if (!TransferAt(h, offset, p, n, write)) return false;
    p += n;
    offset += n;
    len -= n;
  }
  return true;
}

}  // namespace

RawVolume::RawVolume(RawVolume&& other) noexcept
    : fd_(other.fd_),
      size_(other.size_),
      device_(other.device_),
      sectorSize_(other.sectorSize_),
      locked_(other.locked_) {
  other.fd_ = -1;
  other.size_ = 0;
  other.locked_ = false;
}

RawVolume& RawVolume::operator=(RawVolume&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    size_ = other.size_;
    device_ = other.device_;
    sectorSize_ = other.sectorSize_;
    locked_ = other.locked_;
    other.fd_ = -1;
    other.size_ = 0;
    other.locked_ = false;
  }
  return *this;
}

RawVolume::~RawVolume() { Close(); }

bool RawVolume::Open(const std::string& path, bool writable) {
  Close();
  auto wide = Utf8ToUtf16(path);
  if (!wide) {
    errno = EINVAL;
    return false;
  }
  const std::wstring name = WideOf(*wide);
  const bool device = IsDevicePath(name);
  // An image file may be removed while it is open, as on POSIX; a volume is shared for
  // reading and writing only.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (device ? 0 : FILE_SHARE_DELETE);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | (writable ? GENERIC_WRITE : 0), share, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return false;
  }
  uint64_t size = 0;
  uint32_t sector = 512;
  DWORD got = 0;
  DISK_GEOMETRY geometry{};
  const bool haveGeometry = device && DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                                      sizeof geometry, &got, nullptr);
  if (haveGeometry && geometry.BytesPerSector >= 512 && geometry.BytesPerSector <= 65536)
    sector = geometry.BytesPerSector;
  GET_LENGTH_INFORMATION length{};
  LARGE_INTEGER fileSize{};
  if (device &&
      DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &got, nullptr) &&
      length.Length.QuadPart > 0) {
    size = static_cast<uint64_t>(length.Length.QuadPart);
  } else if (GetFileSizeEx(h, &fileSize) && fileSize.QuadPart > 0) {
    // An image file, or a volume that the system backs with one.
    size = static_cast<uint64_t>(fileSize.QuadPart);
  } else if (haveGeometry) {
    size = static_cast<uint64_t>(geometry.Cylinders.QuadPart) * geometry.TracksPerCylinder *
           geometry.SectorsPerTrack * geometry.BytesPerSector;
  }
  fd_ = static_cast<int>(reinterpret_cast<intptr_t>(h));
  size_ = size;
  device_ = device;
  sectorSize_ = sector;
  locked_ = false;
  return true;
}

void RawVolume::Close() {
  if (fd_ != -1) {
    if (locked_) {
      DWORD got = 0;
      DeviceIoControl(H(fd_), FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr);
    }
    CloseHandle(H(fd_));
  }
  fd_ = -1;
  size_ = 0;
  device_ = false;
  locked_ = false;
}

bool RawVolume::ReadAt(uint64_t offset, void* buffer, std::size_t len) {
  if (fd_ == -1 || offset > size_ || len > size_ - offset) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  if (!device_) return PlainTransfer(H(fd_), offset, out, len, false);
  AlignedBuffer bounce(kDevicePiece);
  if (!bounce.p) return false;
  const uint64_t sector = sectorSize_;
  while (len > 0) {
    const uint64_t first = offset / sector * sector;
    const uint64_t skip = offset - first;
    const uint64_t span = std::min<uint64_t>((skip + len + sector - 1) / sector * sector, kDevicePiece);
    if (!TransferAt(H(fd_), first, bounce.p, static_cast<DWORD>(span), false)) return false;
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(span - skip, len));
    std::memcpy(out, bounce.bytes() + skip, n);
    out += n;
    offset += n;
    len -= n;
  }
  return true;
}

bool RawVolume::WriteAt(uint64_t offset, const void* buffer, std::size_t len) {
  if (fd_ == -1 || offset > size_ || len > size_ - offset) return false;
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (!device_) return PlainTransfer(H(fd_), offset, const_cast<uint8_t*>(in), len, true);
  if (!locked_) {
    // A mounted volume takes writes to its file system's sectors only while it is locked;
    // the lock fails while other handles are open on it, and the write is tried all the same.
    DWORD got = 0;
    locked_ = DeviceIoControl(H(fd_), FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &got, nullptr) != 0;
  }
  AlignedBuffer bounce(kDevicePiece);
  if (!bounce.p) return false;
  const uint64_t sector = sectorSize_;
  while (len > 0) {
    const uint64_t first = offset / sector * sector;
    const uint64_t skip = offset - first;
    const uint64_t span = std::min<uint64_t>((skip + len + sector - 1) / sector * sector, kDevicePiece);
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(span - skip, len));
    // Sectors written only in part are read first, so that their other bytes stay.
    if ((skip != 0 || n != span) && !TransferAt(H(fd_), first, bounce.p, static_cast<DWORD>(span), false))
      return false;
    std::memcpy(bounce.bytes() + skip, in, n);
    if (!TransferAt(H(fd_), first, bounce.p, static_cast<DWORD>(span), true)) return false;
    in += n;
    offset += n;
    len -= n;
  }
  return true;
}

bool RawVolume::Flush() { return fd_ != -1 && FlushFileBuffers(H(fd_)); }

std::optional<MountEntry> FindMount(std::string_view, const std::string&) { return std::nullopt; }

namespace {

std::optional<std::wstring> FullPathOf(const std::wstring& path) {
  std::vector<wchar_t> full(32768);
  const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return std::nullopt;
  return std::wstring(full.data(), n);
}

std::string PosixKind(const std::wstring& fs) {
  if (fs == L"FAT" || fs == L"FAT12" || fs == L"FAT16" || fs == L"FAT32") return "vfat";
  std::string out;
  for (wchar_t c : fs) out.push_back(static_cast<char>(c < 128 ? std::towlower(c) : '?'));
  return out;
}

std::string Utf8Of(const std::wstring& s) {
  auto u = Utf16ToUtf8(std::u16string(s.begin(), s.end()));
  return u ? *u : std::string();
}

}  // namespace

std::optional<MountEntry> MountOfPath(const std::u16string& path) {
  auto full = FullPathOf(WideOf(path));
  if (!full) return std::nullopt;
  std::vector<wchar_t> root(full->size() + 2);
  if (!GetVolumePathNameW(full->c_str(), root.data(), static_cast<DWORD>(root.size()))) return std::nullopt;
  std::wstring top(root.data());
  wchar_t fs[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(top.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1)) fs[0] = 0;
  MountEntry e;
  // A drive root keeps its separator, as the POSIX root "/" does; a volume mounted in a
  // folder is named by the folder.
  std::wstring point = top;
  if (point.size() > 3 && (point.back() == L'\\' || point.back() == L'/')) point.pop_back();
  e.mountPoint = Utf8Of(point);
  e.fsType = PosixKind(fs);
  e.source = Utf8Of(top);
  const UINT type = GetDriveTypeW(top.c_str());
  if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK) {
    if (top.size() == 3 && top[1] == L':' && std::iswalpha(top[0])) {
      e.device = Utf8Of(std::wstring(L"\\\\.\\") + static_cast<wchar_t>(std::towupper(top[0])) + L":");
    } else {
      wchar_t volume[64] = {};
      if (GetVolumeNameForVolumeMountPointW(top.c_str(), volume, 64)) {
        std::wstring v(volume);
        if (!v.empty() && v.back() == L'\\') v.pop_back();
        e.device = Utf8Of(v);
      }
    }
  }
  if (e.mountPoint.empty()) return std::nullopt;
  return e;
}

std::optional<std::u16string> ResolvedPath(const std::u16string& path) {
  auto full = FullPathOf(WideOf(path));
  if (!full) return std::nullopt;
  std::wstring p = *full;
  while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  const std::size_t cut = p.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return std::nullopt;
  // A drive root ("X:\") is its own folder; otherwise the folder is resolved and the last
  // component kept as it is, so that a link there is not followed.
  const bool root = cut + 1 == p.size();
  std::wstring folder = root ? p : p.substr(0, cut == 2 && p[1] == L':' ? cut + 1 : cut);
  const std::wstring name = root ? std::wstring() : p.substr(cut + 1);
  HANDLE h = CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<wchar_t> final(32768);
  const DWORD n =
      GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  CloseHandle(h);
  if (n > 0 && n < final.size()) {
    folder.assign(final.data(), n);
    if (folder.compare(0, 8, L"\\\\?\\UNC\\") == 0)
      folder = L"\\" + folder.substr(7);
    else if (folder.compare(0, 4, L"\\\\?\\") == 0)
      folder = folder.substr(4);
  }
  std::wstring out = folder;
  if (!name.empty()) {
    if (out.back() != L'\\') out += L'\\';
    out += name;
  }
  return std::u16string(out.begin(), out.end());
}

bool SyncFileSystemOf(const std::u16string& path) {
  auto mount = MountOfPath(path);
  if (!mount || mount->device.empty()) return false;
  auto device = Utf8ToUtf16(mount->device);
  if (!device) return false;
  const std::wstring name = WideOf(*device);
  // Flushing a volume writes out everything the file system caches for it; it needs the
  // right to open the volume for writing.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return ok;
}

}  // namespace zk::platform
