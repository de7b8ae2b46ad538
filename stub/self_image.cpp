/*
 * Reads the pieces of a program file through one open descriptor. OpenImage reads the end of the
 * file, has the sfx parser turn it into a layout and hands out an image only when that succeeds.
 * The later reads take their offsets from that layout and go through ReadAt, so a partial read
 * counts as failure. The image owns the descriptor and closes it when destroyed.
 */
#include "self_image.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace zk::stub {

SelfImage::~SelfImage() {
  if (fd_ >= 0) ::close(fd_);
}

SelfImage::SelfImage(SelfImage&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), size_(other.size_), layout_(std::move(other.layout_)) {
  // Moving hands over the descriptor; without -1 here the emptied source would close it under the
  // new owner, for example when OpenImage returns its image.
  other.fd_ = -1;
}

bool SelfImage::ReadAt(uint64_t offset, void* out, std::size_t n) const {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before n bytes arrived, so a short file fails instead of leaving
    // part of the buffer unfilled.
    if (got <= 0) return false;
    p += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string SelfImage::CompanionText() const {
  return sfx::ReadCompanionText(layout_,
                                [this](uint64_t at, void* out, std::size_t n) { return ReadAt(at, out, n); });
}

std::string SelfImage::ContainerHead(std::size_t n) const {
  return sfx::ReadContainerHead(layout_, n,
                                [this](uint64_t at, void* out, std::size_t k) { return ReadAt(at, out, k); });
}

bool SelfImage::ExtractContainer(const std::string& path, std::string& error, bool* disk_full) const {
  int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  auto write_failed = [&] {
    // errno is taken first, because building the message may change it.
    const int code = errno;
    error = code == ENOSPC || code == EDQUOT ? "the disk is full (writing " + path + ")"
                                             : "cannot write " + path + ": " + std::strerror(code);
    if (disk_full) *disk_full = code == ENOSPC || code == EDQUOT;
  };
  std::vector<char> buffer(1 << 16);
  uint64_t left = layout_.trailer.container_length;
  uint64_t at = layout_.container_offset;
  bool ok = true;
  while (ok && left > 0) {
    // Copies at most 65536 bytes a round: a container of 150000 bytes goes out as 65536, 65536 and
    // 18928.
    std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, buffer.size()));
    if (!ReadAt(at, buffer.data(), n)) {
      error = "cannot read the container inside this program";
      ok = false;
      break;
    }
    for (std::size_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        // A write of zero bytes sets no errno, so one is supplied for the message.
        if (w == 0) errno = EIO;
        write_failed();
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(w);
    }
    at += n;
    left -= n;
  }
  // Some file systems report a failed write only at close. An earlier error keeps its own message.
  if (::close(out) != 0 && ok) {
    write_failed();
    ok = false;
  }
  // O_EXCL guarantees that this call created the file, so no older file is removed here.
  if (!ok) ::unlink(path.c_str());
  return ok;
}

std::optional<SelfImage> OpenImage(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::vector<uint8_t> tail(static_cast<std::size_t>(std::min<uint64_t>(size, sfx::kTrailerSize)));
  // From here the image owns fd and each early return closes it. Its layout stays empty until
  // parsing succeeds, so only ReadAt is usable before then.
  SelfImage image(fd, path, size, {});
  if (!image.ReadAt(size - tail.size(), tail.data(), tail.size())) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  sfx::LayoutError why = sfx::LayoutError::kNone;
  auto layout = sfx::ParseProgramLayout(size, tail, &why);
  if (!layout) {
    error = std::string("this program holds no files to restore: ") + sfx::LayoutErrorText(why);
    return std::nullopt;
  }
  image.layout_ = std::move(*layout);
  return image;
}

std::optional<SelfImage> OpenSelfImage(std::string& error) {
  char buf[PATH_MAX];
  // readlink adds no terminating NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    error = "cannot find this program's own file";
    return std::nullopt;
  }
  return OpenImage(std::string(buf, static_cast<std::size_t>(n)), error);
}

}  // namespace zk::stub
