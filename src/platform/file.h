// Files and folders on disk: an RAII file, and the path operations the engines need (delete,
// move, folders, attributes as Win32 attribute words, times as FILETIME, free space). Paths
// are UTF-16; a path the OS could not take whole (longer than PATH_MAX, or a component longer
// than NAME_MAX, once in UTF-8; on Win32, where long paths take the "\\?\" form, 32767
// characters or more, or a component over 255) is refused with ENAMETOOLONG, never cut.
//
// Symbolic links: queries on a path look at the link itself (lstat) and never report a link
// as a folder, so that a walk that recurses into folders never leaves its tree through one.
// Opening a file follows links as the OS does. On Win32 a link is a reparse point that
// stands for another path (symbolic link, junction); files are opened sharing reading,
// writing and deletion with every other opener.
//
// Note for the Win32 build: windows.h defines macros with the names of several functions
// here (DeleteFile, MoveFile, ...); its implementation must #undef them after including it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace zk::platform {

// Win32 file attribute bits as the engine stores and compares them.
inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeSystem = 0x4;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileAttributeSparse = 0x200;
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr uint32_t kFileAttributeCompressed = 0x800;
// What the attribute query returns when the path cannot be examined.
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// The name of the extended attribute that keeps a restored attribute word (4 bytes,
// little-endian).
inline constexpr const char* kAttributesXattr = "user.zark.attributes";

// The three times of a file as FILETIME values. In SetFileTimes a 0 leaves that time as it
// is; creation cannot be set on Linux and is ignored there.
struct FileTimes {
  uint64_t creation = 0;
  uint64_t last_access = 0;
  uint64_t last_write = 0;
};

// How File::Open opens or creates its file.
enum class OpenMode {
  kRead,               // read an existing file
  kWriteCreateAlways,  // write; create, or empty an existing file
  kWriteCreateNew,     // write; create, failing with EEXIST when the path exists
  kReadWrite,          // read and write an existing file, keeping its contents
  kAppend,             // write at the end; create when missing
  kWriteNoFollow,      // as kWriteCreateAlways, but a symbolic link as the last component is
                       // refused (ELOOP) instead of followed: for files restored from outside input
  kOverwrite,          // write an existing regular file in place, keeping its contents;
                       // refuses a final link (ELOOP) and anything not a regular file (EINVAL)
};

class OutputFile;

// Where File::Seek counts from.
enum class SeekFrom { kBegin, kCurrent, kEnd };

// An open file. Moves, never copies; closes itself when destroyed (use Close() to see the
// error of a final close).
class File {
 public:
  File() = default;
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = kNoFile; }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens path in the given mode. New files get the usual permissions (0666 less umask).
  static Result<File> Open(std::u16string_view path, OpenMode mode);

  bool is_open() const { return fd_ != kNoFile; }
  // Reads up to n bytes; fewer only at the end of the file (0 there).
  Result<std::size_t> Read(void* out, std::size_t n);
  // Reads exactly n bytes; reaching the end first is an error (EIO, "read: short").
  Status ReadExact(void* out, std::size_t n);
  // Writes all n bytes or fails (a full disk shows as IsDiskFull()).
  Status Write(const void* data, std::size_t n);
  // Moves the position (64-bit); returns the new position.
  Result<uint64_t> Seek(int64_t offset, SeekFrom from = SeekFrom::kBegin);
  Result<uint64_t> Tell();
  Result<uint64_t> Size();
  // Writes what the OS still holds for the file to the disk (fsync).
  Status Flush();
  // Starts writing a byte range of the file to the disk without waiting for it, so that the
  // disk works while the caller computes the next data (a hint; nothing is guaranteed; Win32
  // has no such call and writes behind on its own).
  Status StartWriteback(uint64_t offset, uint64_t length);
  // Cuts or extends the file to end at the current position / at size.
  Status Truncate();
  Status Truncate(uint64_t size);
  // Sets the times of the open file (0 leaves a time unchanged).
  Status SetTimes(const FileTimes& times);
  // Closes the file; later calls do nothing and succeed.
  Status Close();
  // The OS descriptor (a HANDLE value on Win32), for other platform code only (raw volumes,
  // extent queries).
  intptr_t native_handle() const { return fd_; }

 private:
  friend class OutputFile;  // adopts the descriptor of the temporary it creates
  // Adopts the handle it creates with its own security (Win32).
  friend Result<File> CreatePrivateFile(std::u16string_view path);
  // -1 is no descriptor on POSIX and INVALID_HANDLE_VALUE on Win32.
  static constexpr intptr_t kNoFile = -1;
  explicit File(intptr_t fd) : fd_(fd) {}
  intptr_t fd_ = kNoFile;
};

// Removes a file or a symbolic link (never a folder).
Status DeleteFile(std::u16string_view path);

// What MoveFile does when the destination exists.
enum class MoveMode { kFailIfExists, kReplace };
// Renames from to to on the same volume; kFailIfExists fails with EEXIST when to exists.
Status MoveFile(std::u16string_view from, std::u16string_view to, MoveMode mode);

// Makes one folder (its parent must exist); EEXIST when something is already there.
Status CreateDirectory(std::u16string_view path);
// Removes an empty folder.
Status RemoveDirectory(std::u16string_view path);

// Whether something (file, folder, link, even a dangling one) exists at path.
bool Exists(std::u16string_view path);
// A real folder (not a link to one).
bool IsDirectory(std::u16string_view path);
// A symbolic link.
bool IsSymlink(std::u16string_view path);

// The Win32 attribute word of path, or kInvalidFileAttributes. On Win32 the file system's
// own word (a link's without the folder bit). On POSIX: a stored word in the
// extended attribute is preferred; otherwise read-only (no owner write bit), hidden (leading
// dot), directory, archive for anything that is not a folder, normal when nothing else.
// A link gives its own word: reparse point (and archive), never directory.
uint32_t GetFileAttributes(std::u16string_view path);
// Restores an attribute word: on Win32 the bits a program may set, as they are; on POSIX it
// stores it in the extended attribute where the file system allows (ignored where it does
// not) and maps read-only to the write bits (set: all write bits off; clear: owner write bit
// on). On a link it changes nothing and succeeds, so that nothing outside a tree is touched
// through one.
Status SetFileAttributes(std::u16string_view path, uint32_t attributes);

// The size of the file at path (links followed).
Result<uint64_t> GetFileSize(std::u16string_view path);
// The times of path (the link itself for a link): creation from the birth time when the file
// system keeps one, else the last write time.
Result<FileTimes> GetFileTimes(std::u16string_view path);
// Sets the times (0 leaves one unchanged); creation is ignored on Linux.
Status SetFileTimes(std::u16string_view path, const FileTimes& times);
// Tests only, POSIX only: creation times read as the last write time, as on a file system
// without birth times (Linux cannot set a birth time; the cross-build comparison needs fixed
// ones, and Wine reports the last write time as the creation time).
void UseLastWriteAsCreationForTesting(bool on);

// Bytes available to the caller on the volume that holds path.
Result<uint64_t> GetFreeSpace(std::u16string_view path);
// The volume's block size (the cluster size of this platform).
Result<uint32_t> GetClusterSize(std::u16string_view path);

// The engine's private temporary-files folder, with a trailing separator: "zark-<uid>" inside
// an absolute $TMPDIR (else, or when that cannot hold it, /tmp), made 0700 on first use; it
// must be a real folder owned by this user with mode 0700. When that name is taken by
// anything else, a fresh private "zark-<uid>-XXXXXX" serves this process (removed at exit
// when empty). Never the shared folder itself; empty when no private folder can be made.
std::u16string TempFolder();
// The process's current directory (no trailing separator except for the root).
Result<std::u16string> GetCurrentDirectory();
Status SetCurrentDirectory(std::u16string_view path);

// Path text -> the NUL-terminated UTF-8 text the OS takes; EILSEQ for invalid UTF-16,
// ENAMETOOLONG beyond PATH_MAX / NAME_MAX. For other platform code. (On Win32, whose calls
// take UTF-16, the same checks as the file calls, and UTF-8 text for messages.)
Result<std::string> ToOsPath(std::u16string_view path);

}  // namespace zk::platform
