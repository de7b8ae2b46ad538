/*
 * Finds what cannot go into a container and reports it. LeftOutOf tests the name of each item and
 * passes real folders to FindLeftOut, which goes through them recursively; both judge names with
 * Unstorable, which steps through the bytes by Utf8Length. ReportLeftOut then sends each finding
 * to stderr and to the report.
 */
#include "left_out.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "command.h"
#include "report.h"

namespace zk::cli {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  // Also keeps the loop below from reading past the end when a name stops in the middle of a
  // sequence.
  if (n == 0 || i + n > s.size()) return 0;
  uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 0x2) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  // Smallest code point for each length, to refuse overlong forms: C0 80 decodes to 0, below the
  // 0x80 that two bytes need.
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

namespace {

// Why a name cannot be stored, or null when it can.
const char* Unstorable(const std::string& name) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t n = Utf8Length(name, i);
    if (n == 0) return "its name is not UTF-8";
    const auto b = static_cast<unsigned char>(name[i]);
    if (b == '\\' || b < 0x20 || b == 0x7F) return "its name holds a backslash or a control character";
    i += n;
  }
  return nullptr;
}

void FindLeftOut(const std::filesystem::path& folder, std::vector<LeftOut>& out) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& path = it->path();
    // The name is tested first, so a folder with a bad name is one finding and is not entered.
    // Links are tested before folders because is_directory follows them, and the walk could
    // otherwise leave the tree or run in circles.
    if (const char* why = Unstorable(path.filename().native())) {
      out.push_back({path.native(), why});
    } else if (it->is_symlink(ec)) {
      out.push_back({path.native(), "a symbolic link"});
    } else if (it->is_directory(ec)) {
      FindLeftOut(path, out);
    }
  }
}

}  // namespace

std::vector<LeftOut> LeftOutOf(const std::vector<std::string>& items) {
  std::vector<LeftOut> out;
  for (const auto& item : items) {
    std::filesystem::path p(item);
    std::error_code ec;
    if (const char* why = Unstorable(p.filename().native())) {
      out.push_back({item, why});
    } else if (std::filesystem::is_directory(std::filesystem::symlink_status(p, ec))) {
      FindLeftOut(p, out);
    }
  }
  return out;
}

void ReportLeftOut(const std::vector<LeftOut>& left_out) {
  for (const auto& l : left_out) {
    std::fprintf(stderr, "zark: left out: %s (%s)\n", ShownPath(l.path).c_str(), l.why);
    ReportItem("left-out", l.path, l.why);
  }
}

}  // namespace zk::cli
