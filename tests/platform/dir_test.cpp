// Folder listing on a small real tree.
#include "platform/dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/links.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
namespace pf = zk::platform;

// Links are noted only when they could be made, so the expected count fits systems without them.
// The dangling one points at a name that does not exist, and it must still be listed.
TEST(DirListing, ReportsEntriesWithoutFollowingLinks) {
  zk::test::ScratchDir dir;
  const fs::path tree = dir / "tree";
  fs::create_directories(tree / "sub");
  fs::create_directories(dir / "outside");
  zk::test::WriteFile(tree / "a.bin", zk::test::RandomBytes(1000, 1));
  zk::test::WriteFile(tree / ".hidden", std::string("h"));
  zk::test::WriteFile(tree / u8"日本.txt", std::string("j"));
  std::vector<std::u16string> links;
  zk::test::FolderLink dirlink(dir / "outside", tree / "dirlink");
  if (dirlink.made()) links.push_back(u"dirlink");
  if (zk::test::MakeFileLink(tree / "gone", tree / "dangling")) links.push_back(u"dangling");

  auto listing = pf::DirListing::Open(tree.u16string());
  ASSERT_TRUE(listing) << listing.error().Message();
  std::map<std::u16string, pf::DirEntry> seen;
  // Next returns false at the end and also on failure, so the loop alone cannot tell the two
  // apart; the error code checked after it does.
  for (pf::DirEntry e; listing->Next(e);) EXPECT_TRUE(seen.emplace(e.name, e).second) << "listed twice";
  EXPECT_EQ(listing->error().code, 0);
  EXPECT_EQ(listing->undecodable(), 0u);

  // The four are a.bin, .hidden, 日本.txt and sub; with both links the map holds six. A wrong count
  // stops the test here, because the lookups below would quietly insert an empty entry for a
  // missing name.
  ASSERT_EQ(seen.size(), 4u + links.size());  // "." and ".." are passed over
  EXPECT_EQ(seen[u"a.bin"].attributes, 0x20u);
  EXPECT_EQ(seen[u"a.bin"].size, 1000u);
  EXPECT_NE(seen[u"a.bin"].times.last_write, 0u);
  EXPECT_FALSE(seen[u"a.bin"].is_symlink);
#ifndef _WIN32
  EXPECT_EQ(seen[u".hidden"].attributes, 0x22u);  // a leading dot hides a file on POSIX only
#endif
  EXPECT_EQ(seen[u"sub"].attributes, 0x10u);
  EXPECT_EQ(seen[u"日本.txt"].size, 1u);
  if (links.empty()) std::printf("no links here: their entries were not checked\n");
  for (const std::u16string& link : links) {
    EXPECT_TRUE(seen[link].is_symlink);
    // The target of dirlink is a real folder, so a directory bit here would mean the link had been
    // followed. Code that descends on that bit would then leave the tree.
    EXPECT_EQ(seen[link].attributes & pf::kFileAttributeDirectory, 0u);
    EXPECT_NE(seen[link].attributes & pf::kFileAttributeReparsePoint, 0u);
  }
}

#ifndef _WIN32
// Windows names are UTF-16 already: nothing there is undecodable.
TEST(DirListing, UndecodableNamesAreCountedNotHidden) {
  zk::test::ScratchDir dir;
  zk::test::WriteFile(dir / "ok", std::string("1"));
  // The byte 0xFF cannot occur in UTF-8, so this name has no UTF-16 form. The listing passes over
  // it without ending and counts it.
  zk::test::WriteFile(dir / std::string("bad\xff"), std::string("2"));
  auto listing = pf::DirListing::Open(dir.path().u16string());
  ASSERT_TRUE(listing);
  int n = 0;
  for (pf::DirEntry e; listing->Next(e);) {
    EXPECT_EQ(e.name, u"ok");
    ++n;
  }
  EXPECT_EQ(n, 1);
  EXPECT_EQ(listing->undecodable(), 1u);
}
#endif

TEST(DirListing, OpenFailures) {
  zk::test::ScratchDir dir;
  zk::test::WriteFile(dir / "file", std::string("x"));
  fs::create_directory(dir / "real");
  zk::test::FolderLink link(dir / "real", dir / "link");
  const bool have_link = link.made();
  using Links = pf::DirListing::Links;
  // A file and a refused link both give ENOTDIR; the same link opens under kFollow at the end, so
  // the refusal comes from the mode and not from the target.
  struct Case {
    const char* name;
    Links links;
    int code;
  } cases[] = {{"missing", Links::kFollow, ENOENT},
               {"file", Links::kFollow, ENOTDIR},
               {"link", Links::kRefuse, ENOTDIR}};
  for (const auto& c : cases) {
    if (std::string(c.name) == "link" && !have_link) continue;
    auto listing = pf::DirListing::Open((dir / c.name).u16string(), c.links);
    ASSERT_FALSE(listing) << c.name;
    EXPECT_EQ(listing.error().code, c.code) << c.name;
  }
  if (have_link) {
    EXPECT_TRUE(pf::DirListing::Open((dir / "link").u16string(), Links::kFollow));
  }
}
