// Plain folder deletion through the export, on real trees under the build tree.
#include "wipe/delete_folders.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/links.h"
#include "support/scratch.h"
#include "zark/zark.h"

namespace fs = std::filesystem;
using zk::test::ScratchDir;

namespace {

int32_t Delete(const fs::path& p) { return DeleteFolders(p.u16string().c_str()); }

// Restores the current directory when a test moved it.
struct CwdGuard {
  fs::path saved = fs::current_path();
  ~CwdGuard() { fs::current_path(saved); }
};

}  // namespace

TEST(DeleteFolders, ResultsForWhatThePathNames) {
  ScratchDir dir;
  zk::test::WriteFile(dir / "file", std::string("keep"));
  fs::create_directory(dir / "empty");
  fs::create_directory(dir / "target");
  zk::test::WriteFile(dir / "target" / "inside", std::string("keep"));
  if (!zk::test::MakeSymlink(dir / "target", dir / "link", true)) GTEST_SKIP() << zk::test::kNoSymlinks;

  EXPECT_EQ(Delete(dir / "file"), 0);
  EXPECT_TRUE(fs::exists(dir / "file"));
  EXPECT_EQ(Delete(dir / "missing"), -1);
  EXPECT_EQ(DeleteFolders(nullptr), -1);
  // A link named directly is left alone, and so is what it points to.
  EXPECT_EQ(Delete(dir / "link"), 0);
  EXPECT_TRUE(zk::test::IsLink(dir / "link"));
  EXPECT_TRUE(fs::exists(dir / "target" / "inside"));
  EXPECT_EQ(Delete(dir / "empty"), 1);
  EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(DeleteFolders, RemovesTheWholeTree) {
  ScratchDir dir;
  const fs::path top = dir / "top";
  fs::create_directories(top / "a" / "b" / "c");
  fs::create_directories(top / ".hidden-dir");
  zk::test::WriteFile(top / "one", zk::test::RandomBytes(5000, 1));
  zk::test::WriteFile(top / "a" / "b" / "c" / "deep", std::string("d"));
  zk::test::WriteFile(top / "a" / ".dot", std::string("h"));
  zk::test::WriteFile(top / "a" / "ro", std::string("r"));
  fs::permissions(top / "a" / "ro", fs::perms::owner_read);
  zk::test::WriteFile(top / u8"日本語", std::string("j"));

  EXPECT_EQ(Delete(top), 1);
  EXPECT_FALSE(fs::exists(top));
  EXPECT_TRUE(fs::exists(dir.path()));
}

TEST(DeleteFolders, LinksInsideAreRemovedNotFollowed) {
  ScratchDir dir;
  const fs::path top = dir / "top";
  const fs::path outside = dir / "outside";
  fs::create_directories(top / "sub");
  fs::create_directories(outside / "nested");
  zk::test::WriteFile(outside / "precious", std::string("keep me"));
  zk::test::WriteFile(outside / "nested" / "also", std::string("keep me too"));
  fs::permissions(outside / "precious", fs::perms::owner_read);
  if (!zk::test::MakeSymlink(outside, top / "dirlink", true) ||
      !zk::test::MakeSymlink(outside / "precious", top / "sub" / "filelink", false) ||
      !zk::test::MakeSymlink(dir / "nowhere", top / "dangling", false))
    GTEST_SKIP() << zk::test::kNoSymlinks;

  EXPECT_EQ(Delete(top), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_EQ(zk::test::ReadFile(outside / "precious").size(), 7u);
  EXPECT_TRUE(fs::exists(outside / "nested" / "also"));
  // The target's attributes were not reset through the link either.
  EXPECT_EQ(fs::status(outside / "precious").permissions(), fs::perms::owner_read);
}

TEST(DeleteFolders, CurrentDirectoryIsReleasedOnlyWhenItIsThePath) {
  ScratchDir dir;
  CwdGuard guard;
  const fs::path base = fs::canonical(dir.path());

  // The same text: the current directory moves to the parent and the folder goes.
  fs::create_directory(base / "here");
  fs::current_path(base / "here");
  EXPECT_EQ(Delete(base / "here"), 1);
  EXPECT_FALSE(fs::exists(base / "here"));
  EXPECT_EQ(fs::current_path(), base);

#ifdef _WIN32
  // Names differing in case name the same folder here: the current directory moves out too.
  fs::create_directory(base / "Case");
  fs::current_path(base / "Case");
  EXPECT_EQ(Delete(base / "case"), 1);
  EXPECT_EQ(fs::current_path(), base);
  EXPECT_FALSE(fs::exists(base / "Case"));
#else
  // Names differing in case are different folders here: the current one is not moved.
  fs::create_directory(base / "Case");
  fs::create_directory(base / "case");
  fs::current_path(base / "Case");
  EXPECT_EQ(Delete(base / "case"), 1);
  EXPECT_EQ(fs::current_path(), base / "Case");
  EXPECT_TRUE(fs::exists(base / "Case"));
#endif
}

TEST(DeleteFolders, EntriesBeyondThePathLimitAreLeftAlone) {
  ScratchDir dir;
  CwdGuard guard;
  const fs::path top = fs::canonical(dir.path()) / "deep";
  fs::create_directory(top);
  const std::string level(200, 'L');
#ifdef _WIN32
  // Here paths past PATH_MAX (MAX_PATH) are named in their long form ("\\?\"), and none can
  // pass that form's own limit: the whole chain goes. It is built through long-form paths,
  // since Windows keeps no current directory past MAX_PATH (and one corrupts Wine's heap).
  fs::path deep = zk::test::LongForm(top);
  for (size_t length = top.native().size(); length < PATH_MAX + 400; length += level.size() + 1) {
    deep /= level;
    fs::create_directory(deep);
  }
  zk::test::WriteFile(deep / "bottom", std::string("b"));
  ASSERT_TRUE(fs::exists(deep / "bottom"));
  EXPECT_EQ(Delete(top), 1);
  EXPECT_FALSE(fs::exists(top));
  return;
#endif
  // Build a chain of folders whose full path passes PATH_MAX, working relative to each level.
  fs::current_path(top);
  int depth = 0;
  for (size_t length = top.string().size(); length < PATH_MAX + 400; length += level.size() + 1, ++depth) {
    fs::create_directory(level);
    fs::current_path(level);
  }
  zk::test::WriteFile("bottom", std::string("b"));  // relative: the full path is too long
  fs::current_path(guard.saved);

  EXPECT_EQ(Delete(top), 0);  // the levels past the limit stay, so the top folder stays
  EXPECT_TRUE(fs::exists(top / level));

  // The deepest file is still there; clean up relative to each level.
  fs::current_path(top);
  for (int i = 0; i < depth; ++i) fs::current_path(level);
  EXPECT_TRUE(fs::exists("bottom"));
  fs::remove("bottom");
  for (int i = 0; i < depth; ++i) {
    fs::current_path("..");
    fs::remove(level);
  }
  fs::current_path(guard.saved);
  EXPECT_EQ(Delete(top), 1);
}
