// Restored files, written so that they appear whole or not at all, in a destination that may
// hold traps (links, FIFOs, devices, hard links to files elsewhere).
//
// An OutputFile is a private temporary beside its target: created exclusively, never through
// a link, readable by the user only while it is written (on Win32 through a protected DACL
// that lets only the user in). Commit gives it its times and
// attributes and then moves it over the target in one rename, so the target either keeps its
// previous contents or gets the whole new file, and a hard link at the target is replaced
// instead of written through. An OutputFile dropped without Commit removes its temporary; one
// of a killed process stays under its temporary name (see TemporaryPrefix), never the
// target's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"

namespace zk::platform {

// Temporaries are named "." + target name + kTemporaryMark + 6 random characters, or
// kTemporaryMark without the name when that would not fit in a file name.
inline constexpr std::u16string_view kTemporaryMark = u".zark-part-";

// Error codes the checks below report, besides those of the OS calls.
//   ELOOP   the target, or a folder between the base and it, is a symbolic link
//   EISDIR  the target is a folder
//   ENXIO   the target is something else that is not a regular file (FIFO, device, socket)

class OutputPlace;

// The folders of one restore below its base folder, opened one component at a time without
// following links (a planted link is ELOOP) and held open: a folder that the next file shares
// with the last one is not looked up again, and each file is created relative to its folder's
// descriptor, never through a path checked earlier (Win32, which has no calls relative to a
// folder, holds each folder without delete sharing instead, so that none of them can be
// renamed or swapped for a link while held, and names files through them). Descriptors are
// held for one chain of
// nested folders (the last folder asked for and those above it), so their number stays the
// depth of the tree.
class OutputFolders {
 public:
  // base: the folder the restored files lie below (followed if it is a link: the user named it).
  explicit OutputFolders(std::u16string_view base);
  OutputFolders(const OutputFolders&) = delete;
  OutputFolders& operator=(const OutputFolders&) = delete;

  // The folder of target, opened as Create(folders, target) opens it, for a file made later
  // through OutputFile::Create(OutputPlace), which may run on another thread: the place holds
  // its folder open by itself. The folders are used by one thread at a time.
  Result<OutputPlace> Place(std::u16string_view target);

 private:
  friend class OutputFile;
  friend class OutputPlace;
  struct Fd;
  // Paths and names in the OS's form: UTF-8 on POSIX, UTF-16 on Win32.
#ifdef _WIN32
  using OsName = std::u16string;
#else
  using OsName = std::string;
#endif
  // A descriptor of the folder that holds target (in the OS form), its file name in *name;
  // null with errno set on failure.
  std::shared_ptr<const Fd> FolderOf(const OsName& target, OsName* name);

  OsName base_;
  std::vector<OsName> names_;                   // the held folders' names below base
  std::vector<std::shared_ptr<const Fd>> fds_;  // fds_[0] base, fds_[i] below names_[0..i)
};

// Where a file is to be made: its folder, held open, and its name in it.
class OutputPlace {
 public:
  const std::u16string& target() const { return target_; }

 private:
  friend class OutputFolders;
  friend class OutputFile;
  std::shared_ptr<const OutputFolders::Fd> dir_;
  OutputFolders::OsName name_;
  std::u16string target_;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Starts the file that will replace target. With a base folder (a prefix of target), every
  // folder from the base to the target's folder is opened without following links, so a
  // planted folder link cannot lead the file elsewhere (ELOOP). What already lies at target
  // must be nothing or a regular file; anything else fails as listed above, before anything
  // is created.
  static Result<OutputFile> Create(std::u16string_view target, std::u16string_view base = {});
  // The same below the folders' base, reusing the folders opened for earlier files. A target
  // not below the base is opened as Create(target) does.
  static Result<OutputFile> Create(OutputFolders& folders, std::u16string_view target);
  // The same in a place taken from the folders beforehand; any thread may call it.
  static Result<OutputFile> Create(OutputPlace place);

  // The file to write the contents into.
  File& file() { return file_; }
  const std::u16string& target() const { return target_; }

  // Finishes the file: sets the times (0 leaves one as written) and the attribute word (read
  // only removes every write bit; the word is kept in the extended attribute where the file
  // system allows; kInvalidFileAttributes leaves both alone), closes it and moves it over
  // the target. The mode stays that of a private file (0600, narrowed further by the umask).
  // After a failure the temporary is gone and the target is as it was.
  Status Commit(const FileTimes& times, uint32_t attributes);
  // Drops the file: the temporary is removed, the target stays as it was.
  void Abandon();

 private:
  static Result<OutputFile> CreateIn(std::shared_ptr<const OutputFolders::Fd> dir, OutputFolders::OsName name,
                                     std::u16string_view target);

  File file_;
  std::shared_ptr<const OutputFolders::Fd> dir_;  // the target's folder
  OutputFolders::OsName temp_name_;               // OS form, inside the folder of dir_
  OutputFolders::OsName name_;                    // the target's name in that folder
  std::u16string target_;
};

// True when no folder that already exists between base (a prefix of target) and the folder
// of target is a symbolic link; the folders still missing are made later, without links.
bool NoLinkBelow(std::u16string_view base, std::u16string_view target);

// Makes folders that were just created for restored files private (0700, narrowed by the
// umask), outermost first; links and what is not a folder are left alone. False when one of
// them could not be changed.
bool MakeFoldersPrivate(const std::vector<std::u16string>& folders);

// True when a name holds a character no restored name may hold: the Unicode control
// characters U+0000-U+001F and U+007F-U+009F (no Windows file system takes the first range
// either, and the rest move terminals around).
bool HasControlCharacter(std::u16string_view name);
// The name with every control character written as \xNN (and a backslash kept as it is), for
// messages that must show a refused name safely.
std::u16string EscapedName(std::u16string_view name);

}  // namespace zk::platform
