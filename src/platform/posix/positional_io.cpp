// Positional reads and gathered writes on POSIX: pread, pwritev.
#include "platform/positional_io.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace zk::platform {

// Writes the pieces back to back from offset. next and consumed mark the resume point, and each
// round rebuilds vec from them, so a short pwritev carries on in mid-piece. An error may leave
// earlier bytes written.
Status WriteGatherAt(const File& file, uint64_t offset, const IoPiece* pieces, std::size_t count) {
  constexpr std::size_t kMaxVectors = IOV_MAX < 1024 ? IOV_MAX : 1024;
  iovec vec[kMaxVectors];
  std::size_t next = 0;      // first piece not yet in vec
  std::size_t consumed = 0;  // bytes of pieces[next] already written
  while (next < count) {
    std::size_t n = 0;
    for (std::size_t k = next; k < count && n < kMaxVectors; ++k) {
      const std::size_t skip = k == next ? consumed : 0;
      // Empty pieces take no vector slot.
      if (pieces[k].length == skip) continue;
      vec[n].iov_base = const_cast<char*>(static_cast<const char*>(pieces[k].data) + skip);
      vec[n].iov_len = pieces[k].length - skip;
      ++n;
    }
    // Only empty pieces remained, so there is nothing to write. Calling pwritev here could return
    // 0, which is an error below.
    if (n == 0) break;
    if (offset > static_cast<uint64_t>(LLONG_MAX)) return OsError{EFBIG, "pwritev"};
    ssize_t put = ::pwritev(file.native_handle(), vec, static_cast<int>(n), static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return LastError("pwritev");
    }
    // No progress on a non-empty request would otherwise loop forever.
    if (put == 0) return OsError{EIO, "pwritev"};
    offset += static_cast<uint64_t>(put);
    // Move past what was written, piece by piece.
    auto left = static_cast<std::size_t>(put);
    // With pieces of 4 and 6 bytes and put = 7, the first is finished, left becomes 3, and
    // consumed = 3 within the second.
    while (left > 0 && next < count) {
      const std::size_t rest = pieces[next].length - consumed;
      if (left < rest) {
        consumed += left;
        left = 0;
      } else {
        left -= rest;
        ++next;
        consumed = 0;
      }
    }
    while (next < count && pieces[next].length == consumed) {
      ++next;
      consumed = 0;
    }
  }
  return {};
}

// Reads until n bytes are in or the file ends; a count below n means end of file, not an error.
Result<std::size_t> ReadAt(const File& file, uint64_t offset, void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  std::size_t got = 0;
  while (got < n) {
    if (offset + got > static_cast<uint64_t>(LLONG_MAX)) return OsError{EFBIG, "pread"};
    const std::size_t want = std::min<std::size_t>(n - got, SSIZE_MAX);
    const ssize_t r = ::pread(file.native_handle(), p + got, want, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return LastError("pread");
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace zk::platform
