// Positional reads and writes on Win32: ReadFile and WriteFile with the offset in an
// OVERLAPPED record, one piece at a time (the gathering call needs unbuffered, page-aligned
// files). On a handle opened for synchronous use such a call also moves the file pointer, so
// a write puts the pointer back; reads leave it where they end.
#include "platform/positional_io.h"

#include <algorithm>

#include "platform/win32/win_api.h"
#include "platform/win32/win_error.h"

namespace zk::platform {

namespace {

Status WritePieces(HANDLE h, uint64_t offset, const IoPiece* pieces, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    const auto* p = static_cast<const unsigned char*>(pieces[k].data);
    std::size_t left = pieces[k].length;
    while (left > 0) {
      if (offset > static_cast<uint64_t>(INT64_MAX)) return OsError{EFBIG, "pwritev"};
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
      DWORD put = 0;
      if (!WriteFile(h, p, want, &put, &at)) return win32::LastWin32Error("pwritev");
      if (put == 0) return OsError{EIO, "pwritev"};
      p += put;
      left -= put;
      offset += put;
    }
  }
  return {};
}

}  // namespace

Status WriteGatherAt(const File& file, uint64_t offset, const IoPiece* pieces, std::size_t count) {
  HANDLE h = reinterpret_cast<HANDLE>(file.native_handle());
  LARGE_INTEGER zero{}, position{};
  if (!SetFilePointerEx(h, zero, &position, FILE_CURRENT)) return win32::LastWin32Error("lseek");
  Status written = WritePieces(h, offset, pieces, count);
  if (!SetFilePointerEx(h, position, nullptr, FILE_BEGIN) && written) return win32::LastWin32Error("lseek");
  return written;
}

Result<std::size_t> ReadAt(const File& file, uint64_t offset, void* out, std::size_t n) {
  HANDLE h = reinterpret_cast<HANDLE>(file.native_handle());
  auto* p = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < n) {
    if (offset + got > static_cast<uint64_t>(INT64_MAX)) return OsError{EFBIG, "pread"};
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + got);
    at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(h, p + got, want, &read, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return win32::LastWin32Error("pread");
    }
    if (read == 0) break;
    got += read;
  }
  return got;
}

}  // namespace zk::platform
