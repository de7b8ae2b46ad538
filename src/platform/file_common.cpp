// What File does the same way on every OS, over the calls of its platform file.
#include "platform/file.h"

namespace zk::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    fd_ = other.fd_;
    other.fd_ = kNoFile;
  }
  return *this;
}

Status File::ReadExact(void* out, std::size_t n) {
  auto got = Read(out, n);
  if (!got) return got.error();
  if (*got != n) return OsError{EIO, "read: short"};
  return {};
}

Result<uint64_t> File::Tell() { return Seek(0, SeekFrom::kCurrent); }

Status File::Truncate() {
  auto pos = Tell();
  if (!pos) return pos.error();
  return Truncate(*pos);
}

File::~File() { (void)Close(); }

}  // namespace zk::platform
