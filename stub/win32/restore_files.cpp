/*
 * Restores the container held in a program image into an existing folder, by way of a hidden
 * working folder inside that folder. RestoreFiles checks the destination, extracts the container,
 * places any continuation volumes next to it, and hands the result to Decode. The engine's result
 * is then turned into an exit code and a message. The working folder cleans up after itself on
 * every way out, so the steps can simply return when they fail.
 */
#include "restore_files.h"

#include <string>
#include <vector>

#include "format/container_format.h"
#include "platform/random.h"
#include "zark/zark.h"

namespace zk::winstub {

namespace {

// wchar_t is a 16-bit UTF-16 unit on Windows, so both conversions copy unit by unit and leave
// surrogate pairs as they are.
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
std::u16string U(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

std::wstring FolderOf(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring(L".") : path.substr(0, cut);
}

// A private working folder inside the destination, removed with what it holds.
struct WorkFolder {
  std::wstring path;
  std::vector<std::wstring> files;
  // The files go first because RemoveDirectoryW removes only an empty folder; a file missing from
  // the list would keep the folder in place. Deleting a hard link leaves the volume beside the
  // program untouched.
  ~WorkFolder() {
    for (const auto& f : files) DeleteFileW(f.c_str());
    if (!path.empty()) RemoveDirectoryW(path.c_str());
  }
};

bool MakeWorkFolder(const std::wstring& destination, WorkFolder& work, std::wstring& message) {
  // Six random bytes give twelve hex digits, 0x3f becoming "3f". Only a name already taken is
  // worth another try; other errors, such as a folder without write access, end the loop at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint8_t bytes[6] = {};
    if (!platform::OsRandom(bytes, sizeof bytes)) break;
    std::wstring name = destination + L"\\.zark-restore-";
    for (uint8_t b : bytes) {
      name.push_back(L"0123456789abcdef"[b >> 4]);
      name.push_back(L"0123456789abcdef"[b & 15]);
    }
    if (CreateDirectoryW(name.c_str(), nullptr)) {
      // Hidden, so that the user does not meet it while the files are restored.
      SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_HIDDEN);
      work.path = name;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  message = L"Cannot make a working folder in " + destination + L": " + SystemMessage(GetLastError());
  return false;
}

}  // namespace

int RestoreFiles(const ProgramImage& image, const std::wstring& destination_in, const char* password,
                 bool progress, std::wstring& message) {
  // Success paths never write the message, so clearing it here is what makes it empty on success.
  message.clear();
  std::vector<wchar_t> full(32768);
  const DWORD n =
      GetFullPathNameW(destination_in.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  const DWORD attributes = n ? GetFileAttributesW(full.data()) : INVALID_FILE_ATTRIBUTES;
  // A result of at least the buffer size is the length needed, not the length written, so it
  // counts as a failure too.
  if (n == 0 || n >= full.size() || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    message = L"The folder " + destination_in + L" does not exist.";
    return kExitNotFound;
  }
  std::wstring destination(full.data(), n);
  // Exactly one separator is added back later: "D:\out\" becomes "D:\out" here. The loop stops at
  // three characters to leave a drive root to the next line.
  while (destination.size() > 3 && (destination.back() == L'\\' || destination.back() == L'/'))
    destination.pop_back();
  if (destination.size() == 3 && destination.back() == L'\\') destination.pop_back();  // "C:\" -> "C:"

  // The container comes out of the program under its own name, into a working folder of its
  // own (the temporary-files folder would not do: the engine treats every path in it as
  // missing).
  WorkFolder work;
  if (!MakeWorkFolder(destination, work, message)) return kExitFailure;
  const std::wstring name = W(image.layout().container_name);
  const std::wstring container = work.path + L"\\" + name;
  bool disk_full = false;
  if (!image.ExtractContainer(container, message, &disk_full))
    return disk_full ? kExitDiskFull : kExitFailure;
  // Listed only once it is complete, since ExtractContainer deletes its own file when it fails.
  work.files.push_back(container);

  // A split container keeps its continuation volumes beside the program; links to them (or
  // copies, where the file system has no links) under their names let the reader find them
  // next to the first volume.
  const std::string head = image.ContainerHead(format::kHeaderSize);
  // A container shorter than a header cannot state a volume count, so it goes to Decode as it is.
  if (head.size() == format::kHeaderSize) {
    const auto* h = reinterpret_cast<const uint8_t*>(head.data());
    const bool magic = format::Load32(h + format::kOffMagic) == format::kMagic;
    const uint32_t extra = magic ? format::Load32(h + format::kOffExtraVolumes) : 0;
    // Widened before adding, so that a count of 0xFFFFFFFF does not wrap to 0.
    const int width = format::DigitCount(uint64_t{extra} + 1);
    const std::u16string beside = U(FolderOf(image.path()) + L"\\") + image.layout().container_name;
    // The upper limit bounds the work whatever count the header states.
    for (uint32_t k = 1; k <= extra && k < 100000; ++k) {
      const std::wstring volume = W(format::ContinuationVolumeName(beside, k, width));
      // The cut starts at the last backslash and keeps it, so it also serves as the separator
      // after the working folder.
      const std::wstring link = work.path + volume.substr(volume.find_last_of(L'\\'));
      // Hard links cannot cross drives, so a destination on another drive gets copies. A volume
      // that can be neither linked nor copied is not reported here; Decode runs all the same.
      if (CreateHardLinkW(link.c_str(), volume.c_str(), nullptr) ||
          CopyFileW(volume.c_str(), link.c_str(), TRUE))
        work.files.push_back(link);
    }
  }

  std::u16string folder = U(destination + L"\\");
  std::vector<char16_t> buffer(1024, 0);
  // The folder may take at most 1023 of the 1024 units, which leaves a zero to end the string.
  if (folder.size() >= buffer.size()) {
    message = L"The path of the folder " + destination + L" is too long.";
    return kExitFailure;
  }
  std::copy(folder.begin(), folder.end(), buffer.begin());
  const std::u16string wide_container = U(container);
  const int32_t rc = Decode(wide_container.c_str(), buffer.data(), password, 0, 0, 0, progress ? 1 : 0);
  switch (rc) {
    case ZK_OK:
      return kExitOk;
    case ZK_E_WRONG_PASSWORD:
      message = L"The password is wrong.";
      return kExitWrongPassword;
    case ZK_E_NO_ATTEMPTS:
      message = L"No attempts are left for these files.";
      return kExitNoAttempts;
    case ZK_E_CANCELLED:
    case ZK_E_WINDOW:
      message = L"Cancelled. The files already restored stay.";
      return kExitCancelled;
    case ZK_E_DECLINED:
      message = L"Stopped: an existing file was not to be replaced.";
      return kExitNotOverwritten;
    case ZK_E_NOT_CONTAINER:
      message = L"This program is damaged: the data inside it is not a container it can restore.";
      return kExitDamaged;
    case ZK_E_DISK_FULL:
      message = L"The disk is full.";
      return kExitDiskFull;
    case ZK_E_EMPTY_PASSWORD:
      message = L"No password was given.";
      return kExitNoPassword;
    default: {
      message = L"Restoring failed (result " + std::to_wstring(rc) + L"). The program may be damaged.";
      // What the reader found wrong, where it says.
      ZkFailureInfo info{};
      // The engine's own detail goes on a second line, with the entry name in brackets when there
      // is one.
      if (ZkLastFailure(&info) > ZK_FAILURE_NONE) {
        std::wstring detail;
        for (const char* c = info.detail; *c; ++c) detail.push_back(static_cast<unsigned char>(*c));
        if (info.entry[0]) detail += L" (" + W(std::u16string(info.entry)) + L")";
        if (!detail.empty()) message += L"\n" + detail;
      }
      // Only the engine's general failure counts as damage; results not listed above give the
      // plain failure code.
      return rc == ZK_E_FAILED ? kExitDamaged : kExitFailure;
    }
  }
}

}  // namespace zk::winstub
