#include "platform/file_mode.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace zk::platform {

Result<File> CreatePrivateFile(std::u16string_view path) {
  // O_EXCL with O_CREAT fails on an existing path, a symbolic link included, so the file we
  // get is always one we made; the mode is narrowed before anything is written into it.
  auto file = File::Open(path, OpenMode::kWriteCreateNew);
  if (!file) return file.error();
  if (::fchmod(file->native_handle(), S_IRUSR | S_IWUSR) != 0) {
    OsError e = LastError("fchmod");
    (void)file->Close();
    (void)DeleteFile(path);
    return e;
  }
  return file;
}

Status MakeExecutable(std::u16string_view path) {
  auto os = ToOsPath(path);
  if (!os) return os.error();
  struct stat st {};
  if (::lstat(os->c_str(), &st) != 0) return LastError("lstat");
  if (!S_ISREG(st.st_mode)) return OsError{EINVAL, "chmod"};
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = mode | ((mode & 0444) >> 2);
  if (wanted != mode && ::chmod(os->c_str(), wanted) != 0) return LastError("chmod");
  return {};
}

}  // namespace zk::platform
