#include "restore.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/container_format.h"
#include "platform/strings.h"
#include "zark/zark.h"

namespace zk::stub {
namespace {

// UTF-8 path text -> UTF-16; a name that is not valid UTF-8 gives an empty text, which the
// engine refuses.
std::u16string Wide(const std::string& utf8) {
  auto wide = platform::Utf8ToUtf16(utf8);
  return wide ? *wide : std::u16string();
}

// UTF-16 -> UTF-8 path text; empty for a text with a lone surrogate.
std::string Narrow(std::u16string_view wide) {
  auto utf8 = platform::Utf16ToUtf8(wide);
  return utf8 ? *utf8 : std::string();
}

// A private working folder inside the destination, removed with what it holds.
struct WorkFolder {
  std::string path;
  std::vector<std::string> files;
  ~WorkFolder() {
    for (const auto& f : files) ::unlink(f.c_str());
    if (!path.empty()) ::rmdir(path.c_str());
  }
};

std::string Dir(const std::string& path) {
  auto cut = path.rfind('/');
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

}  // namespace

int Restore(const SelfImage& image, const std::string& out, const cli::Secret& password, bool progress) {
  struct stat st {};
  if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    cli::Error("the destination folder " + out + " does not exist");
    return cli::kExitNotFound;
  }
  char real_out[PATH_MAX];
  if (!::realpath(out.c_str(), real_out)) {
    cli::Error("cannot resolve " + out + ": " + std::strerror(errno));
    return cli::kExitFailure;
  }
  const std::string destination = real_out;

  // The container comes out of the program under its own name, into a folder only this
  // user can enter (the temporary-files folder would not do: the engine treats every path
  // in it as missing).
  WorkFolder work;
  std::string templ = destination + "/.zark-restore-XXXXXX";
  if (!::mkdtemp(templ.data())) {
    cli::Error("cannot make a working folder in " + destination + ": " + std::strerror(errno));
    return cli::kExitFailure;
  }
  work.path = templ;
  const std::string name = Narrow(image.layout().container_name);
  if (name.empty()) {
    cli::Error("the container's name inside this program cannot be used as a file name");
    return cli::kExitDamaged;
  }
  const std::string container = work.path + "/" + name;
  std::string error;
  work.files.push_back(container);
  bool disk_full = false;
  if (!image.ExtractContainer(container, error, &disk_full)) {
    cli::Error(error);
    return disk_full ? cli::kExitDiskFull : cli::kExitFailure;
  }

  // A split container keeps its continuation volumes beside the program; links to them
  // under their names let the reader find them next to the first volume.
  const std::string head = image.ContainerHead(format::kHeaderSize);
  if (head.size() == format::kHeaderSize) {
    auto* h = reinterpret_cast<const uint8_t*>(head.data());
    const bool magic = format::Load32(h + format::kOffMagic) == format::kMagic;
    const uint32_t extra = magic ? format::Load32(h + format::kOffExtraVolumes) : 0;
    const int width = format::DigitCount(uint64_t{extra} + 1);
    const std::u16string beside = Wide(Dir(image.path()) + "/") + image.layout().container_name;
    for (uint32_t k = 1; k <= extra && k < 100000; ++k) {
      std::string volume = Narrow(format::ContinuationVolumeName(beside, k, width));
      if (volume.empty()) break;
      std::string link = work.path + volume.substr(volume.rfind('/'));
      if (::symlink(volume.c_str(), link.c_str()) == 0) work.files.push_back(link);
    }
  }

  // The engine takes the password NUL-terminated.
  cli::Secret pass;
  pass.Append(password.data(), password.size());
  pass.PushBack(0);
  std::u16string folder = Wide(destination + "/");
  std::vector<char16_t> buffer(1024, 0);
  if (folder.size() >= buffer.size()) {
    cli::Error("the destination path is too long");
    return cli::kExitFailure;
  }
  std::copy(folder.begin(), folder.end(), buffer.begin());
  const std::u16string wide_container = Wide(container);
  const int32_t rc = Decode(wide_container.c_str(), buffer.data(), reinterpret_cast<const char*>(pass.data()),
                            0, 0, 0, progress ? 1 : 0);
  switch (rc) {
    case 0:
      return cli::kExitOk;
    case -4:
      cli::Error("the password is wrong");
      return cli::kExitWrongPassword;
    case -7:
      cli::Error("no attempts are left for these files");
      return cli::kExitNoAttempts;
    case -3:
    case -12:
      cli::Error("cancelled; files already restored stay");
      return cli::kExitCancelled;
    case -10:
      cli::Error("stopped: an existing file was not to be replaced");
      return cli::kExitNotOverwritten;
    case -2:
      cli::Error("the data inside this program is not a container this program can restore");
      return cli::kExitDamaged;
    case -20:
      cli::Error("the disk is full");
      return cli::kExitDiskFull;
    default:
      cli::Error("restoring failed (result " + std::to_string(rc) + ")");
      return cli::kExitFailure;
  }
}

}  // namespace zk::stub
