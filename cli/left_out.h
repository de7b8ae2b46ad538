// What an encryption leaves out of the items it is given, found the way the engine's walk
// finds it: symbolic links inside a folder, and names no container entry can hold (not
// UTF-8, or with a backslash, the entries' separator, or a control character). The commands
// that encrypt list them, since the engine passes over them without a word.
#pragma once

#include <string>
#include <vector>

namespace zk::cli {

struct LeftOut {
  std::string path;  // as the file system names it (bytes)
  const char* why;
};

// The entries the engine will leave out of these items (paths as given, absolute), in
// listing order; an item whose own name cannot be held is one entry.
std::vector<LeftOut> LeftOutOf(const std::vector<std::string>& items);

// Prints "zark: left out: PATH (why)" to stderr for each (the path as ShownPath shows it).
void ReportLeftOut(const std::vector<LeftOut>& left_out);

}  // namespace zk::cli
