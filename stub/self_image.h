// The running program's own file as the stub sees it: its trailer, the companion and the
// container inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "selfextract/sfx_format.h"

namespace zk::stub {

// The program file, opened and checked.
class SelfImage {
 public:
  ~SelfImage();
  SelfImage(SelfImage&& other) noexcept;
  SelfImage(const SelfImage&) = delete;
  SelfImage& operator=(const SelfImage&) = delete;
  SelfImage& operator=(SelfImage&&) = delete;

  const sfx::ProgramLayout& layout() const { return layout_; }
  // The program's own path (for continuation volumes that lie beside it).
  const std::string& path() const { return path_; }
  // The companion's text (without its mark), or empty when there is none.
  std::string CompanionText() const;
  // Copies the container into a new file at path (created exclusively, owner-only). False
  // with a message on failure (*disk_full tells a full disk); no file is left then.
  bool ExtractContainer(const std::string& path, std::string& error, bool* disk_full = nullptr) const;
  // The first `n` bytes of the container (fewer when it is shorter).
  std::string ContainerHead(std::size_t n) const;

 private:
  friend std::optional<SelfImage> OpenImage(const std::string& path, std::string& error);
  SelfImage(int fd, std::string path, uint64_t size, sfx::ProgramLayout layout)
      : fd_(fd), path_(std::move(path)), size_(size), layout_(std::move(layout)) {}
  bool ReadAt(uint64_t offset, void* out, std::size_t n) const;

  int fd_ = -1;
  std::string path_;
  uint64_t size_ = 0;
  sfx::ProgramLayout layout_;
};

// Opens a program file and reads its layout; nothing with a message when it is damaged.
std::optional<SelfImage> OpenImage(const std::string& path, std::string& error);
// The running program's own file.
std::optional<SelfImage> OpenSelfImage(std::string& error);

}  // namespace zk::stub
