// Restored files on Win32. Win32 has no calls relative to a folder handle, so the folders
// are pinned instead: every folder from the base to the target's folder is opened (the
// link itself, were it one, which is refused) and held without delete sharing, which keeps
// it from being renamed, removed or swapped for a link while it is held. Paths through the
// held folders then name exactly the folders that were checked. The temporary is created
// exclusively with a private DACL, and its own handle renames it over the target.
#include "platform/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/random.h"
#include "platform/win32/win_api.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_path.h"
#include "platform/win32/win_security.h"

namespace zk::platform {

using win32::IsWinSeparator;

struct OutputFolders::Fd {
  Fd(HANDLE handle, std::u16string p, std::shared_ptr<const Fd> up)
      : h(handle), path(std::move(p)), parent(std::move(up)) {}
  ~Fd() { CloseHandle(h); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  const HANDLE h;
  const std::u16string path;               // the folder's path, without a trailing separator
  const std::shared_ptr<const Fd> parent;  // keeps the folders above it held
};

namespace {

constexpr int kTemporaryTries = 16;
constexpr std::size_t kMaxName = 255;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Held folders share everything but deletion (which renaming needs).
constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::u16string Join(const std::u16string& folder, std::u16string_view name) {
  std::u16string out = folder;
  if (!out.empty() && !IsWinSeparator(out.back())) out += u'\\';
  out += name;
  return out;
}

std::u16string TrimSeparators(std::u16string_view path) {
  std::u16string s(path);
  // A drive root keeps its separator ("C:\", "\\?\C:\"), as does a lone separator.
  while (s.size() > 1 && IsWinSeparator(s.back()) && !(s.size() >= 3 && s[s.size() - 2] == u':'))
    s.pop_back();
  return s;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (IsWinSeparator(a[i]) && IsWinSeparator(b[i])) continue;
    if (a[i] == b[i]) continue;
    if (CompareStringOrdinal(reinterpret_cast<const wchar_t*>(&a[i]), 1,
                             reinterpret_cast<const wchar_t*>(&b[i]), 1, TRUE) != CSTR_EQUAL)
      return false;
  }
  return true;
}

// Whether folder lies at or below base (both without trailing separators), compared as the
// file systems of Windows compare names.
bool Below(const std::u16string& folder, const std::u16string& base) {
  if (base.empty() || folder.size() < base.size() || !SameText(folder.substr(0, base.size()), base))
    return false;
  return folder.size() == base.size() || IsWinSeparator(folder[base.size()]) || IsWinSeparator(base.back());
}

// The path the OS gives for an open folder ("\\?\C:\x" -> "C:\x", "\\?\UNC\s\x" -> "\\s\x"),
// so that later paths do not pass again through a link the caller's path went through. A
// caller who named the folder in the long form ("\\?\") keeps that form.
std::u16string FinalPath(HANDLE h, const std::u16string& fallback) {
  std::wstring buf(MAX_PATH + 8, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= buf.size()) return fallback;
  std::u16string p(reinterpret_cast<const char16_t*>(buf.data()), n);
  if (fallback.compare(0, 4, u"\\\\?\\") == 0 && p.compare(0, 4, u"\\\\?\\") == 0) return TrimSeparators(p);
  if (p.compare(0, 8, u"\\\\?\\UNC\\") == 0) return TrimSeparators(u"\\" + p.substr(7));
  if (p.compare(0, 4, u"\\\\?\\") == 0 && p.size() >= 6 && p[5] == u':') return TrimSeparators(p.substr(4));
  return fallback;
}

bool IsDirectoryHandle(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
         (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HandleIsLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info) &&
         (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && win32::IsLinkTag(info.ReparseTag);
}

// Sets errno for the callers of FolderOf, which report it.
HANDLE Fail(int code) {
  errno = code;
  return INVALID_HANDLE_VALUE;
}

// Opens a folder to hold as the caller named it (links followed: the user named it); its
// path as the OS gives it in *path.
HANDLE OpenNamedFolder(const std::u16string& folder, std::u16string* path) {
  auto wide = win32::WidePath(folder);
  if (!wide) return Fail(wide.error().code);
  HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareHeld, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(win32::LastWin32Error("open").code);
  if (!IsDirectoryHandle(h)) {
    CloseHandle(h);
    return Fail(ENOTDIR);
  }
  *path = FinalPath(h, TrimSeparators(folder));
  return h;
}

// Opens the folder `component` inside the held folder at `up` to hold it, without following
// a link: a link there is ELOOP. Its path in *path.
HANDLE OpenFolderNoFollow(const std::u16string& up, std::u16string_view component, std::u16string* path) {
  // Path text would climb out of the held folder or open a device instead.
  if (component == u"." || component == u"..") return Fail(EINVAL);
  if (win32::IsDosDeviceName(component)) return Fail(ENXIO);
  *path = Join(up, component);
  auto wide = win32::WidePath(*path);
  if (!wide) return Fail(wide.error().code);
  HANDLE h = CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES, kShareHeld, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(win32::LastWin32Error("open").code);
  // By handle, and by name for the file systems that tell links apart only there.
  auto info = win32::QueryPath(*wide);
  const int refused = HandleIsLink(h) || (info && info->is_link) ? ELOOP
                      : !IsDirectoryHandle(h)                    ? ENOTDIR
                                                                 : 0;
  if (refused) {
    CloseHandle(h);
    return Fail(refused);
  }
  return h;
}

// Splits a target path into its folder (without trailing separators) and its file name;
// false when the name cannot be a file's.
bool SplitTarget(const std::u16string& path, std::u16string* folder, std::u16string* name) {
  std::size_t cut = std::u16string::npos;
  for (std::size_t i = path.size(); i-- > 0;) {
    if (IsWinSeparator(path[i]) || (i == 1 && path[i] == u':')) {
      cut = i;
      break;
    }
  }
  *name = cut == std::u16string::npos ? path : path.substr(cut + 1);
  if (cut == std::u16string::npos) {
    *folder = u".";
  } else if (path[cut] == u':' || cut == 0 || (cut == 2 && path[1] == u':')) {
    *folder = path.substr(0, cut + 1);  // "C:", "\" or "C:\"
  } else {
    *folder = TrimSeparators(path.substr(0, cut));
  }
  return !(name->empty() || *name == u"." || *name == u"..");
}

std::u16string RandomSuffix() {
  static constexpr char16_t kChars[] = u"abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (!OsRandom(bytes, sizeof bytes)) {
    // Without OS randomness the tries still differ; the exclusive creation keeps them safe.
    static std::atomic<unsigned> counter{0};
    const unsigned n = ++counter;
    const DWORD pid = GetCurrentProcessId();
    std::memcpy(bytes, &n, sizeof n);
    bytes[4] = static_cast<unsigned char>(pid);
    bytes[5] = static_cast<unsigned char>(pid >> 8);
  }
  std::u16string s;
  for (unsigned char b : bytes) s += kChars[b % (sizeof kChars / sizeof kChars[0] - 1)];
  return s;
}

std::u16string TemporaryName(const std::u16string& name) {
  std::u16string with_name = u"." + name + std::u16string(kTemporaryMark) + RandomSuffix();
  if (with_name.size() <= kMaxName) return with_name;
  return std::u16string(kTemporaryMark) + RandomSuffix();
}

// Renames the open file to path (replacing what is there) through its own handle, so that
// the file moved is the one written, whatever happened to its name meanwhile.
bool RenameHandle(HANDLE h, const std::u16string& path) {
  const std::size_t bytes = path.size() * sizeof(char16_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + bytes + sizeof(char16_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, path.data(), bytes);
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size()));
}

}  // namespace

OutputFolders::OutputFolders(std::u16string_view base) : base_(base.empty() ? u"" : TrimSeparators(base)) {}

std::shared_ptr<const OutputFolders::Fd> OutputFolders::FolderOf(const OsName& target, OsName* name) {
  std::u16string folder, path;
  if (!SplitTarget(target, &folder, name)) {
    errno = EISDIR;
    return nullptr;
  }
  if (!Below(folder, base_)) {
    HANDLE h = OpenNamedFolder(folder, &path);
    return h == INVALID_HANDLE_VALUE ? nullptr : std::make_shared<const Fd>(h, std::move(path), nullptr);
  }
  if (fds_.empty()) {
    HANDLE h = OpenNamedFolder(base_, &path);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    fds_.push_back(std::make_shared<const Fd>(h, std::move(path), nullptr));
  }
  // The folders this target shares with the held chain stay; the rest are opened below them.
  std::size_t pos = base_.size(), depth = 0;
  bool shared = true;
  while (pos < folder.size()) {
    while (pos < folder.size() && IsWinSeparator(folder[pos])) ++pos;
    std::size_t end = pos;
    while (end < folder.size() && !IsWinSeparator(folder[end])) ++end;
    if (end == pos) break;
    const std::u16string part = folder.substr(pos, end - pos);
    if (shared && depth < names_.size() && SameText(names_[depth], part)) {
      ++depth;
    } else {
      if (shared) {
        names_.resize(depth);
        fds_.resize(depth + 1);
        shared = false;
      }
      HANDLE h = OpenFolderNoFollow(fds_.back()->path, part, &path);
      if (h == INVALID_HANDLE_VALUE) return nullptr;
      fds_.push_back(std::make_shared<const Fd>(h, std::move(path), fds_.back()));
      names_.push_back(part);
      ++depth;
    }
    pos = end;
  }
  if (shared) {
    names_.resize(depth);
    fds_.resize(depth + 1);
  }
  return fds_.back();
}

Result<OutputFile> OutputFile::Create(std::u16string_view target, std::u16string_view base) {
  auto checked = win32::WidePath(target);
  if (!checked) return checked.error();
  // The folders are held by the file alone.
  OutputFolders folders(base);
  return Create(folders, target);
}

Result<OutputPlace> OutputFolders::Place(std::u16string_view target) {
  auto checked = win32::WidePath(target);
  if (!checked) return checked.error();
  OutputPlace place;
  place.dir_ = FolderOf(std::u16string(target), &place.name_);
  if (!place.dir_) {
    if (errno == EISDIR) return OsError{EISDIR, "open"};
    return OsError{errno != 0 ? errno : EIO, "open folder"};
  }
  place.target_ = std::u16string(target);
  return place;
}

Result<OutputFile> OutputFile::Create(OutputFolders& folders, std::u16string_view target) {
  auto checked = win32::WidePath(target);
  if (!checked) return checked.error();
  std::u16string name;
  auto dir = folders.FolderOf(std::u16string(target), &name);
  if (!dir) {
    if (errno == EISDIR) return OsError{EISDIR, "open"};
    return OsError{errno != 0 ? errno : EIO, "open folder"};
  }
  return CreateIn(std::move(dir), std::move(name), target);
}

Result<OutputFile> OutputFile::CreateIn(std::shared_ptr<const OutputFolders::Fd> dir,
                                        OutputFolders::OsName name, std::u16string_view target) {
  // A device name opens the device in any folder: nothing is made or replaced there.
  if (win32::IsDosDeviceName(name)) return OsError{ENXIO, "open"};
  // What lies at the target decides before anything is made: a regular file is replaced
  // whole at the end, nothing else is opened or replaced.
  auto at = win32::WidePath(Join(dir->path, name));
  if (!at) return at.error();
  auto info = win32::QueryPath(*at);
  if (info) {
    if (info->is_link) return OsError{ELOOP, "open"};
    if (info->attributes & FILE_ATTRIBUTE_DIRECTORY) return OsError{EISDIR, "open"};
    if (info->attributes & FILE_ATTRIBUTE_DEVICE) return OsError{ENXIO, "open"};
  } else if (!info.error().IsNotFound()) {
    return info.error();
  }
  auto security = win32::PrivateSecurity::ForCurrentUser(false);
  if (!security) return security.error();
  for (int i = 0; i < kTemporaryTries; ++i) {
    std::u16string temp = TemporaryName(name);
    auto wide = win32::WidePath(Join(dir->path, temp));
    if (!wide) return wide.error();
    HANDLE h = CreateFileW(wide->c_str(), GENERIC_WRITE | DELETE, kShareAll, security->attributes(),
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      OutputFile out;
      out.dir_ = std::move(dir);
      out.temp_name_ = std::move(temp);
      out.file_ = File(reinterpret_cast<intptr_t>(h));
      out.name_ = std::move(name);
      out.target_ = std::u16string(target);
      return out;
    }
    OsError e = win32::LastWin32Error("create");
    if (!e.IsAlreadyExists()) return e;
  }
  return OsError{EEXIST, "create"};
}

Status OutputFile::Commit(const FileTimes& times, uint32_t attributes) {
  if (!file_.is_open() || temp_name_.empty()) return OsError{EBADF, "commit"};
  HANDLE h = reinterpret_cast<HANDLE>(file_.native_handle());
  auto fail = [this](OsError e) -> Status {
    Abandon();
    return e;
  };
  // Times and the attribute word in one call on the handle (0 leaves a value as it is).
  FILE_BASIC_INFO basic{};
  basic.CreationTime.QuadPart = static_cast<LONGLONG>(times.creation);
  basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(times.last_access);
  basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(times.last_write);
  if (attributes != kInvalidFileAttributes) {
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    basic.FileAttributes = attributes & kSettable;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  if (!SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
    return fail(win32::LastWin32Error("futimens"));
  const std::u16string target = Join(dir_->path, name_);
  if (!RenameHandle(h, target)) {
    OsError e = win32::LastWin32Error("rename");
    // A read-only file is not replaced on Windows; the user chose to replace it, as a
    // rename does on POSIX. Its word comes back when the move still fails.
    auto info = win32::WidePath(target);
    const DWORD old = info ? GetFileAttributesW(info->c_str()) : INVALID_FILE_ATTRIBUTES;
    bool moved = false;
    if (e.code == EACCES && old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_READONLY) &&
        !(old & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      const DWORD cleared = (old & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))
                                ? old & ~FILE_ATTRIBUTE_READONLY
                                : FILE_ATTRIBUTE_NORMAL;
      if (SetFileAttributesW(info->c_str(), cleared)) {
        moved = RenameHandle(h, target);
        if (!moved) {
          e = win32::LastWin32Error("rename");
          SetFileAttributesW(info->c_str(), old);
        }
      }
    }
    if (!moved) return fail(e);
  }
  temp_name_.clear();
  dir_.reset();
  if (auto c = file_.Close(); !c) return c.error();
  return {};
}

void OutputFile::Abandon() {
  if (file_.is_open() && !temp_name_.empty()) {
    // Removed through the handle: the temporary is the file it names. A read-only word set
    // by a failed Commit is taken off first, as deletion refuses read-only files.
    HANDLE h = reinterpret_cast<HANDLE>(file_.native_handle());
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose)) {
      FILE_BASIC_INFO basic{};
      basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
      if (SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
        SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
    }
  } else if (dir_ && !temp_name_.empty()) {
    if (auto wide = win32::WidePath(Join(dir_->path, temp_name_))) DeleteFileW(wide->c_str());
  }
  (void)file_.Close();
  temp_name_.clear();
  dir_.reset();
}

bool NoLinkBelow(std::u16string_view base, std::u16string_view target) {
  const std::u16string b = TrimSeparators(base);
  const std::u16string t(target);
  if (!Below(t, b)) return false;
  std::size_t pos = b.size();
  for (;;) {
    while (pos < t.size() && IsWinSeparator(t[pos])) ++pos;
    std::size_t end = pos;
    while (end < t.size() && !IsWinSeparator(t[end])) ++end;
    if (end >= t.size()) return true;  // the rest is the file's own name
    auto wide = win32::WidePath(t.substr(0, end));
    if (!wide) return false;
    auto info = win32::QueryPath(*wide);
    if (!info) return info.error().IsNotFound();
    if (info->is_link) return false;
    pos = end;
  }
}

bool MakeFoldersPrivate(const std::vector<std::u16string>& folders) {
  bool ok = true;
  for (const auto& f : folders) {
    auto wide = win32::WidePath(f);
    if (!wide) {
      ok = false;
      continue;
    }
    auto info = win32::QueryPath(*wide);
    if (!info || info->is_link || !(info->attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (!win32::MakePrivate(*wide, true)) ok = false;
  }
  return ok;
}

}  // namespace zk::platform
