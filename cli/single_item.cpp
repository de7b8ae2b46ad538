/*
 * Prepares path and text arguments for the engine and translates its result codes into words and
 * exit codes. FullWidePath builds an absolute UTF-8 path and hands it to WideText, which converts
 * it and reports bad input. DecodeMessage goes by the code alone, while DecodeExit also asks the
 * library about its last failure, so the two can differ in detail.
 */
#include "single_item.h"

#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "command.h"
#include "text.h"
#include "zark/zark.h"

namespace zk::cli {

// The link itself is examined, not its target, so a dangling link counts as present. A status that
// cannot be read gives false instead of an exception.
bool PathPresent(const std::u16string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(path), ec));
}

// On failure `out` is left empty and the message names `what`.
bool WideText(const std::string& what, const std::string& in, std::u16string& out) {
  auto wide = Utf16FromUtf8(in);
  out = wide ? std::move(*wide) : std::u16string();
  if (!wide) Error(what + " is not valid UTF-8 text");
  return wide.has_value();
}

bool FullWidePath(const std::string& arg, std::u16string& out) {
  std::string path = arg;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
      Error("cannot tell the current folder");
      return false;
    }
    std::string base = cwd;
    // In /home/u, "." becomes "/home/u/" here and loses its slash below, while "./a/" ends as
    // "/home/u/a". Only one leading "./" is removed; ".." stays in the path.
    if (path == ".") path.clear();
    if (path.rfind("./", 0) == 0) path.erase(0, 2);
    path = base == "/" ? "/" + path : base + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The argument as typed is passed as the name for the error message.
  return WideText(arg, path, out);
}

// For failures only: ZK_OK has no case and would read as "decryption failed".
std::string DecodeMessage(int32_t rc) {
  switch (rc) {
    case ZK_E_FAILED:
      return "decryption failed (a file could not be read or written, or the container is damaged)";
    case ZK_E_NOT_CONTAINER:
      return "no such container, or the file is not a container";
    case ZK_E_CANCELLED:
      return "the container cannot be read or is empty, or the job was cancelled";
    case ZK_E_WRONG_PASSWORD:
      return "the password is wrong (or the path is longer than 255 characters)";
    case ZK_E_EMPTY_PASSWORD:
      return "the password is empty";
    case ZK_E_NO_ATTEMPTS:
      return "no attempts are left for this container";
    case ZK_E_NO_OUTPUT_FOLDER:
      return "the output folder does not exist";
    case ZK_E_DECLINED:
      return "stopped: an existing file was not to be replaced";
    case ZK_E_WINDOW:
      return "cancelled";
    case ZK_E_DISK_FULL:
      return "the disk is full";
  }
  return std::string("decryption failed: ") + ZkResultText(rc);
}

int DecodeExit(int32_t rc) {
  // Recorded damage takes precedence over the code. Testing rc first keeps a failure recorded
  // earlier from turning a success into kExitDamaged.
  if (ZkFailureInfo why{}; rc != ZK_OK && ZkLastFailure(&why) == ZK_FAILURE_DAMAGED) return kExitDamaged;
  switch (rc) {
    case ZK_OK:
      return kExitOk;
    case ZK_E_NOT_CONTAINER:
      return kExitNotContainer;
    case ZK_E_WRONG_PASSWORD:
      return kExitWrongPassword;
    case ZK_E_NO_ATTEMPTS:
      return kExitNoAttempts;
    case ZK_E_NO_OUTPUT_FOLDER:
      return kExitNotFound;
    case ZK_E_DECLINED:
      return kExitNotOverwritten;
    case ZK_E_WINDOW:
      return kExitCancelled;
    case ZK_E_DISK_FULL:
      return kExitDiskFull;
    // ZK_E_FAILED, ZK_E_CANCELLED and ZK_E_EMPTY_PASSWORD also end here when no damage was
    // recorded.
    default:
      return kExitFailure;
  }
}

const char* PersonalisationNote(int32_t code) {
  switch (code) {
    case ZK_SFX_ICON_UNREADABLE:
      return "the icon file is not an .ico file or cannot be read; the program has no icon or texts beyond "
             "what came before";
    case ZK_SFX_NO_SECOND_TEXT:
      return "the second text is longer than 250 characters; the program has the first text only";
    case ZK_SFX_NO_FIRST_TEXT:
      return "the first text is longer than 250 characters (or no personalised copy could be made); the "
             "program is not personalised";
    case ZK_SFX_NO_IMAGE:
      return "the icon file has no 32 x 32, 16-colour image; the program has both texts but no icon";
    case ZK_SFX_ICON_NOT_WRITTEN:
      return "the icon image could not be written; the program has both texts but no icon";
  }
  // Other codes give an empty string, never null.
  return "";
}

}  // namespace zk::cli
