// File extent maps through the cluster-map control of NTFS (FSCTL_GET_RETRIEVAL_POINTERS).
// The runs come in clusters: VCNs count from the file's start, LCNs from the volume's, so
// that physical offsets are byte offsets on the raw volume. Only NTFS volumes are asked:
// the FAT driver counts its LCNs from the data area instead, and FAT files are never sparse
// or compressed, so they have no need of a cluster map.
#include "platform/extents.h"

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/windows_headers.h"
// After windows.h.
#include <winioctl.h>

namespace zk::platform {

namespace {

// Bytes per cluster of the volume holding the open file; 0 when unknown.
uint32_t ClusterBytesOf(HANDLE file) {
  std::vector<wchar_t> path(32768);
  DWORD n = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  if (n == 0 || n >= path.size()) return 0;
  std::vector<wchar_t> root(n + 1);
  if (!GetVolumePathNameW(path.data(), root.data(), static_cast<DWORD>(root.size()))) return 0;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(root.data(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters))
    return 0;
  const uint64_t bytes = uint64_t{sectorsPerCluster} * bytesPerSector;
  return bytes > 0 && bytes <= (1u << 24) ? static_cast<uint32_t>(bytes) : 0;
}

bool OnNtfs(HANDLE file) {
  wchar_t fs[MAX_PATH + 1] = {};
  if (!GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, nullptr, fs, MAX_PATH + 1))
    return false;
  return std::wcscmp(fs, L"NTFS") == 0;
}

}  // namespace

Result<std::vector<FileExtent>> QueryFileExtents(const File& file) {
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(file.native_handle()));
  if (!file.is_open() || h == INVALID_HANDLE_VALUE) return OsError{EBADF, "FSCTL_GET_RETRIEVAL_POINTERS"};
  if (!OnNtfs(h)) return OsError{EOPNOTSUPP, "FSCTL_GET_RETRIEVAL_POINTERS"};
  const uint32_t cluster = ClusterBytesOf(h);
  if (cluster == 0) return OsError{EOPNOTSUPP, "FSCTL_GET_RETRIEVAL_POINTERS"};

  constexpr DWORD kBufferBytes = 0x20010;  // room for 8191 runs after the header
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBufferBytes]);
  if (!buffer) return OsError{ENOMEM, "FSCTL_GET_RETRIEVAL_POINTERS"};
  auto* map = reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(buffer.get());
  const std::size_t perRun = sizeof(map->Extents[0]);
  const std::size_t header = reinterpret_cast<uint8_t*>(&map->Extents[0]) - buffer.get();

  std::vector<FileExtent> out;
  int64_t start = 0;
  for (;;) {
    STARTING_VCN_INPUT_BUFFER in{};
    in.StartingVcn.QuadPart = start;
    DWORD got = 0;
    const BOOL ok =
        DeviceIoControl(h, FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, map, kBufferBytes, &got, nullptr);
    const DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    if (code == ERROR_HANDLE_EOF) return out;  // nothing stored outside the file record
    if (code != ERROR_SUCCESS && code != ERROR_MORE_DATA) {
      if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER)
        return OsError{EOPNOTSUPP, "FSCTL_GET_RETRIEVAL_POINTERS"};
      return OsError{EIO, "FSCTL_GET_RETRIEVAL_POINTERS"};
    }
    // Every run is checked before it is believed: the answer must continue where it was
    // asked to, each run must end after the one before, and its place must lie on a volume.
    // A file system that answers otherwise (some emulations answer with a made-up run at
    // cluster 0) does not support the control, and the caller falls back.
    if (got < header || map->ExtentCount > (got - header) / perRun || map->StartingVcn.QuadPart != start)
      return OsError{EOPNOTSUPP, "FSCTL_GET_RETRIEVAL_POINTERS"};
    int64_t previous = map->StartingVcn.QuadPart;
    for (DWORD i = 0; i < map->ExtentCount; ++i) {
      const int64_t next = map->Extents[i].NextVcn.QuadPart;
      const int64_t lcn = map->Extents[i].Lcn.QuadPart;
      if (next <= previous || next > (INT64_MAX / cluster) || (lcn < 0 && lcn != -1) ||
          (lcn >= 0 && lcn > (INT64_MAX / cluster) - (next - previous)))
        return OsError{EOPNOTSUPP, "FSCTL_GET_RETRIEVAL_POINTERS"};
      if (lcn != -1) {  // -1: a hole (or the unstored part of a compression unit)
        FileExtent e;
        e.logical = static_cast<uint64_t>(previous) * cluster;
        e.physical = static_cast<uint64_t>(lcn) * cluster;
        e.length = static_cast<uint64_t>(next - previous) * cluster;
        out.push_back(e);
      }
      previous = next;
    }
    if (code == ERROR_SUCCESS || map->ExtentCount == 0) return out;
    start = previous;
  }
}

}  // namespace zk::platform
