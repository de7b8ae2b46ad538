// The shared library must export exactly the functions that the public header marks ZK_API:
// nothing of the engines or of the C++ runtime may leak out, and no declared export may be
// missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "support/scratch.h"

namespace {

std::set<std::string> DeclaredExports() {
  std::ifstream in(std::string(ZK_SOURCE_DIR) + "/include/zark/zark.h");
  std::set<std::string> names;
  // Declarations start a line with "ZK_API <type> Name(".
  std::regex decl(R"(^ZK_API\s+[^;(]*?\b([A-Za-z_][A-Za-z0-9_]*)\s*\()");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, decl)) names.insert(m[1]);
  return names;
}

std::set<std::string> LibraryExports() {
  std::string lib = (zk::test::BuildDir() / "src" / "libZarkCipher.so").string();
  std::string cmd = "nm -D --defined-only '" + lib + "' 2>/dev/null";
  std::set<std::string> names;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char kind = 0;
    char name[400] = {};
    unsigned long long addr = 0;
    if (std::sscanf(line, "%llx %c %399s", &addr, &kind, name) == 3 &&
        (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'R'))
      names.insert(name);
  }
  pclose(p);
  return names;
}

}  // namespace

TEST(Exports, LibraryExportsExactlyTheHeader) {
#ifdef _WIN32
  GTEST_SKIP() << "reads libZarkCipher.so; in the Windows build def_file checks the DLL's export table";
#endif
  auto declared = DeclaredExports();
  auto exported = LibraryExports();
  ASSERT_FALSE(exported.empty()) << "could not read the dynamic symbols of libZarkCipher.so";
  ASSERT_TRUE(declared.count("ZkGlobalAlloc"));
  ASSERT_TRUE(declared.count("ZkResultText"));
  for (const auto& name : declared)
    EXPECT_TRUE(exported.count(name)) << "declared but not exported: " << name;
  for (const auto& name : exported)
    EXPECT_TRUE(declared.count(name)) << "exported but not declared: " << name;
}
