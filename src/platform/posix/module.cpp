// Module start-up facts on POSIX: uname for the OS release, dladdr1 for the file that holds
// this code, a FIEMAP probe for the extent query.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/module_native.h"
#include "platform/strings.h"

namespace zk::platform::native {
namespace {

// The path of the object (shared library or program) that holds this function's code.
std::string OwnObjectPath() {
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&OwnObjectPath), &info, reinterpret_cast<void**>(&map),
              RTLD_DL_LINKMAP) == 0)
    return {};
  std::string name = (map && map->l_name) ? map->l_name : "";
  if (name.empty()) {
    // The main program has an empty name in the link map: this code is linked statically.
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
  }
  char real[PATH_MAX];
  if (realpath(name.c_str(), real)) return real;
  return name;
}

}  // namespace

std::string OsVersionText() {
  utsname u{};
  return uname(&u) == 0 ? std::string(u.release) : std::string();
}

std::u16string OwnModulePath() {
  auto wide = Utf8ToUtf16(OwnObjectPath());
  return wide ? std::move(*wide) : std::u16string();
}

bool ProbeExtentQuery() {
  // Ask for the extent count of our own program file: ENOTTY or EOPNOTSUPP mean the kernel or
  // file system cannot report extents.
  bool available = false;
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fiemap probe{};
    probe.fm_start = 0;
    probe.fm_length = FIEMAP_MAX_OFFSET;
    probe.fm_extent_count = 0;
    available = ioctl(fd, FS_IOC_FIEMAP, &probe) == 0;
    ::close(fd);
  }
  return available;
}

}  // namespace zk::platform::native
