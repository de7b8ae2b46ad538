// The running program's own file as the Windows stub sees it: its trailer, the companion and
// the container inside it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "selfextract/sfx_format.h"

namespace zk::winstub {

// The program file, opened for reading and checked. Moves only.
class ProgramImage {
 public:
  ProgramImage(ProgramImage&& other) noexcept;
  ProgramImage(const ProgramImage&) = delete;
  ProgramImage& operator=(const ProgramImage&) = delete;
  ProgramImage& operator=(ProgramImage&&) = delete;
  ~ProgramImage();

  // Opens the program file at path and reads its layout; nothing, with a message in error,
  // when it cannot be read or holds no container.
  static std::optional<ProgramImage> Open(const std::wstring& path, std::wstring& error);

  const sfx::ProgramLayout& layout() const { return layout_; }
  // The program's own path (continuation volumes lie beside it).
  const std::wstring& path() const { return path_; }
  // The companion's text (without its mark), or empty when there is none.
  std::string CompanionText() const;
  // The first n bytes of the container (fewer when it is shorter).
  std::string ContainerHead(std::size_t n) const;
  // Copies the container into a new file at path (which must not exist). False with a
  // message on failure (*disk_full tells a full disk); no file is left then.
  bool ExtractContainer(const std::wstring& path, std::wstring& error, bool* disk_full) const;

 private:
  ProgramImage(HANDLE file, std::wstring path) : file_(file), path_(std::move(path)) {}
  bool ReadAt(uint64_t offset, void* out, std::size_t n) const;

  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::wstring path_;
  uint64_t size_ = 0;
  sfx::ProgramLayout layout_;
};

// The full path of the running program; empty when it cannot be told.
std::wstring OwnProgramPath();

// Text for a system error code, without the line end.
std::wstring SystemMessage(DWORD code);

}  // namespace zk::winstub
