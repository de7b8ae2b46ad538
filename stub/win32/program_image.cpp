/*
 * Opens an executable file for reading, parses the trailer at its end into a layout, and then
 * serves the parts that layout describes. Open is where a usable object starts: it fills layout_
 * before handing the object out, and the later calls depend on it. File reads go through ReadAt,
 * which carries its own offset, so the calls share no file position. The handle has one owner at a
 * time and is closed with it.
 */
#include "program_image.h"

#include <algorithm>
#include <vector>

namespace zk::winstub {

namespace {

std::wstring Widen(const char* ascii) {
  std::wstring out;
  // The step through unsigned char keeps bytes above 127 from being sign-extended: 0xE9 becomes
  // 0x00E9, not 0xFFE9.
  for (; *ascii; ++ascii) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*ascii)));
  return out;
}

}  // namespace

std::wstring SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast of
  // its address; that buffer must go back through LocalFree. IGNORE_INSERTS is needed because no
  // arguments are passed for placeholders such as %1.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring out = n && text ? std::wstring(text, n) : L"system error " + std::to_wstring(code);
  if (text) LocalFree(text);
  // System texts end in a full stop and a line break; both go, so that the text can stand inside a
  // longer message.
  while (!out.empty() &&
         (out.back() == L'\n' || out.back() == L'\r' || out.back() == L' ' || out.back() == L'.'))
    out.pop_back();
  return out;
}

std::wstring OwnProgramPath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut off, so only a smaller one is
    // accepted. The buffer doubles from 260 up to 33280 characters, and a path that does not fit
    // even then gives an empty string.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

ProgramImage::ProgramImage(ProgramImage&& other) noexcept
    : file_(other.file_),
      path_(std::move(other.path_)),
      size_(other.size_),
      layout_(std::move(other.layout_)) {
  // The source must give up the handle, or both destructors would close it.
  other.file_ = INVALID_HANDLE_VALUE;
}

ProgramImage::~ProgramImage() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

bool ProgramImage::ReadAt(uint64_t offset, void* out, std::size_t n) const {
  auto* p = static_cast<char*>(out);
  while (n > 0) {
    // The offset travels with each request, split into two 32-bit halves. Requests are capped at 1
    // MiB, so the length fits a DWORD, and a short read just continues the loop. Reaching the end
    // of the file before n bytes is a failure; n of 0 succeeds without touching the file.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 20));
    DWORD got = 0;
    if (!ReadFile(file_, p, want, &got, &at) || got == 0) return false;
    p += got;
    offset += got;
    n -= got;
  }
  return true;
}

std::optional<ProgramImage> ProgramImage::Open(const std::wstring& path, std::wstring& error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = L"Cannot open " + path + L": " + SystemMessage(GetLastError());
    return std::nullopt;
  }
  // From here the object owns the handle, so each early return below closes it.
  ProgramImage image(file, path);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) {
    error = L"Cannot read " + path + L": " + SystemMessage(GetLastError());
    return std::nullopt;
  }
  image.size_ = static_cast<uint64_t>(size.QuadPart);
  // A file shorter than a trailer is read whole, which keeps the subtraction below from wrapping;
  // ParseProgramLayout then judges what was read.
  std::vector<uint8_t> tail(static_cast<std::size_t>(std::min<uint64_t>(image.size_, sfx::kTrailerSize)));
  if (!image.ReadAt(image.size_ - tail.size(), tail.data(), tail.size())) {
    error = L"Cannot read " + path + L": " + SystemMessage(GetLastError());
    return std::nullopt;
  }
  sfx::LayoutError why = sfx::LayoutError::kNone;
  auto layout = sfx::ParseProgramLayout(image.size_, tail, &why);
  if (!layout) {
    error = L"This program is damaged and holds no files that can be restored: " +
            Widen(sfx::LayoutErrorText(why));
    return std::nullopt;
  }
  image.layout_ = std::move(*layout);
  return image;
}

std::string ProgramImage::CompanionText() const {
  return sfx::ReadCompanionText(layout_,
                                [this](uint64_t at, void* out, std::size_t n) { return ReadAt(at, out, n); });
}

std::string ProgramImage::ContainerHead(std::size_t n) const {
  return sfx::ReadContainerHead(layout_, n,
                                [this](uint64_t at, void* out, std::size_t k) { return ReadAt(at, out, k); });
}

bool ProgramImage::ExtractContainer(const std::wstring& path, std::wstring& error, bool* disk_full) const {
  // CREATE_NEW refuses an existing file, so the DeleteFileW at the end can only hit a file made by
  // this call.
  HANDLE out =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    error = L"Cannot create " + path + L": " + SystemMessage(GetLastError());
    return false;
  }
  std::vector<char> buffer(1 << 16);
  uint64_t left = layout_.trailer.container_length;
  uint64_t at = layout_.container_offset;
  bool ok = true;
  // Copies in 64 KiB pieces: 150000 bytes go as 65536, 65536 and 18928.
  while (ok && left > 0) {
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(left, buffer.size()));
    if (!ReadAt(at, buffer.data(), n)) {
      error = L"Cannot read the files inside this program: " + SystemMessage(GetLastError());
      ok = false;
      break;
    }
    DWORD wrote = 0;
    if (!WriteFile(out, buffer.data(), static_cast<DWORD>(n), &wrote, nullptr) || wrote != n) {
      const DWORD code = GetLastError();
      const bool full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
      // Set only when a write fails, so the caller must initialise it.
      if (disk_full) *disk_full = full;
      error = full ? L"The disk is full (writing " + path + L")"
                   : L"Cannot write " + path + L": " + SystemMessage(code);
      ok = false;
      break;
    }
    at += n;
    left -= n;
  }
  // Closing comes before deleting, because the file was opened without sharing and could not be
  // deleted while open. A failed close also counts as a failed copy.
  if (!CloseHandle(out) && ok) {
    error = L"Cannot write " + path + L": " + SystemMessage(GetLastError());
    ok = false;
  }
  if (!ok) DeleteFileW(path.c_str());
  return ok;
}

}  // namespace zk::winstub
