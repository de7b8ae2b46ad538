// The wipe's walk on the build tree's own file system (not FAT or NTFS, or not reachable raw):
// everything is still overwritten and removed through the file system, and the report says
// the raw scrub was skipped; links are removed as links; patterns, long paths, wipe 0 and the
// export's refusals.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "support/scratch.h"
#include "wipe/wipe.h"
#include "zark/zark.h"

namespace zk::wipe {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::WriteFile;

std::u16string U16(const fs::path& p) { return p.u16string(); }
std::string Text(const std::u16string& s) { return fs::path(s).string(); }

TEST(WipePath, TreeIsRemovedAndLinksAreNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "the tree holds a FIFO and POSIX mode bits";
#else
  ScratchDir dir;
  const fs::path tree = dir / "tree", outside = dir / "outside";
  fs::create_directories(tree / "a" / "b");
  fs::create_directories(outside / "kept folder");
  WriteFile(outside / "target.txt", std::string("must stay"));
  WriteFile(outside / "kept folder" / "inner.txt", std::string("must stay too"));
  WriteFile(tree / "plain.txt", test::RandomBytes(100000, 1));
  WriteFile(tree / ".hidden", std::string("h"));
  WriteFile(tree / "a" / "readonly.txt", std::string("r"));
  ::chmod((tree / "a" / "readonly.txt").c_str(), 0444);
  WriteFile(tree / "a" / "b" / "empty", std::string());
  fs::create_symlink(outside / "target.txt", tree / "a" / "file link");
  fs::create_directory_symlink(outside / "kept folder", tree / "a" / "b" / "folder link");
  ASSERT_EQ(::mkfifo((tree / "a" / "fifo").c_str(), 0600), 0);

  WipeReport r;
  EXPECT_EQ(WipePath(U16(tree), u"*.*", 1, 1, &r), 1);
  // The FIFO is never opened for writing (the walk would hang); it stays and so do its folders.
  EXPECT_TRUE(fs::exists(fs::symlink_status(tree / "a" / "fifo")));
  EXPECT_FALSE(fs::exists(tree / "plain.txt"));
  EXPECT_FALSE(fs::exists(tree / ".hidden"));
  EXPECT_FALSE(fs::exists(tree / "a" / "readonly.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree / "a" / "file link")));
  EXPECT_FALSE(fs::exists(tree / "a" / "b"));
  EXPECT_EQ(test::ReadFile(outside / "target.txt"),
            std::vector<uint8_t>({'m', 'u', 's', 't', ' ', 's', 't', 'a', 'y'}));
  EXPECT_TRUE(fs::exists(outside / "kept folder" / "inner.txt"));
  EXPECT_EQ(r.files, 5u);
  EXPECT_EQ(r.overwritten, 4u);
  EXPECT_EQ(r.links, 2u);
  EXPECT_EQ(r.removed, 7u);  // four files, two links, folder b
  EXPECT_EQ(r.failed, 3u);   // the FIFO, then a and the tree that still hold it
  EXPECT_EQ(r.scrubbed + r.rawSkipped, 5u);
  EXPECT_FALSE(r.problem.empty());

  // Without the FIFO the rest goes, the named folder last.
  fs::remove(tree / "a" / "fifo");
  WipeReport again;
  WipePath(U16(tree), u"*.*", 1, 1, &again);
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(again.removed, 2u);
#endif
}

TEST(WipePath, RawScrubSkipIsReportedAndTheFileStillGoes) {
  ScratchDir dir;
  const fs::path f = dir / "report.doc";
  WriteFile(f, test::RandomBytes(5000, 2));
  WipeReport r;
  // A single file: its removal leaves nothing for the folder pass, which returns 0.
  EXPECT_EQ(WipePath(U16(f), u"*.*", 1, 1, &r), 0);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(r.overwritten, 1u);
  EXPECT_EQ(r.removed, 1u);
  if (r.rawSkipped == 1) {
    // Not a FAT or NTFS volume (or no access to it): renamed ten times, removed, and said so.
    EXPECT_EQ(r.renamed, 1u);
    EXPECT_NE(Text(r.problem).find("raw scrub skipped"), std::string::npos) << Text(r.problem);
    EXPECT_TRUE(fs::is_empty(dir.path())) << "no renamed copy stays behind";
  } else {
    EXPECT_EQ(r.scrubbed, 1u);
  }
}

TEST(WipePath, ARandomNameThatIsTakenIsDrawnAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "the siblings differ from the wiped file's name by case only";
#else
  // A one-letter name draws from 26 capitals; half of them are taken by siblings, so a first
  // draw that hits one must not end the renames (it did: the file then went unrenamed).
  for (int run = 0; run < 8; ++run) {
    SCOPED_TRACE(run);
    ScratchDir dir;
    for (char c = 'A'; c < 'A' + 13; ++c) WriteFile(dir / std::string(1, c), std::string(1, c));
    const fs::path f = dir / "q";
    WriteFile(f, test::RandomBytes(100, static_cast<uint32_t>(run)));
    WipeReport r;
    EXPECT_EQ(WipePath(U16(f), u"*.*", 1, 1, &r), 0);
    EXPECT_FALSE(fs::exists(f));
    EXPECT_EQ(r.renamed, 1u);
    EXPECT_EQ(r.removed, 1u);
    for (char c = 'A'; c < 'A' + 13; ++c) EXPECT_EQ(test::ReadFile(dir / std::string(1, c)).size(), 1u) << c;
  }
#endif
}

TEST(WipePath, PatternWipeZeroMissingAndLongPaths) {
  ScratchDir dir;
  const fs::path tree = dir / "t";
  fs::create_directories(tree / "sub");
  WriteFile(tree / "x.txt", std::string("x"));
  WriteFile(tree / "keep.bin", std::string("k"));
  WriteFile(tree / "sub" / "y.TXT", std::string("y"));

  WipeReport none;
  EXPECT_EQ(WipePath(U16(tree), u"*.*", 0, 1, &none), 1);
  EXPECT_TRUE(fs::exists(tree / "x.txt"));
  EXPECT_EQ(none.removed + none.overwritten + none.failed, 0u);

  WipeReport r;
  WipePath(U16(tree), u"*.txt", 1, 1, &r);
  EXPECT_FALSE(fs::exists(tree / "x.txt"));
  EXPECT_FALSE(fs::exists(tree / "sub"));  // y.TXT matches without case
  EXPECT_EQ(test::ReadFile(tree / "keep.bin"), std::vector<uint8_t>({'k'}));
  EXPECT_TRUE(fs::exists(tree)) << "a folder holding an unmatched file stays";

  EXPECT_EQ(WipePath(U16(dir / "missing"), u"*.*", 1, 1), 1);
  EXPECT_EQ(WipePath(U16(dir / "missing"), u"*.*", 0, 1), 0);

  // A path of 260 units or more is refused whole: nothing written, nothing removed.
  fs::path deep = dir.path();
  while (deep.u16string().size() < 240) deep /= "0123456789";
  fs::create_directories(deep);
  const fs::path longFile = deep / std::string(40, 'L');
  WriteFile(longFile, std::string("long"));
  WipeReport lr;
  WipePath(U16(longFile), u"*.*", 1, 1, &lr);
  EXPECT_EQ(test::ReadFile(longFile), std::vector<uint8_t>({'l', 'o', 'n', 'g'}));
  EXPECT_EQ(lr.failed, 1u);
  EXPECT_NE(Text(lr.problem).find("longer than"), std::string::npos);
}

TEST(WipeExport, RefusalsAndResults) {
  ScratchDir dir;
  ZkWipeReport r{};
  EXPECT_EQ(ZkWipe(nullptr, 0, &r), -1);
  EXPECT_EQ(ZkWipe(u"/", 0, &r), -2);
  EXPECT_NE(r.problem[0], 0);
#ifdef _WIN32
  EXPECT_EQ(ZkWipe(u"C:\\", 0, &r), -2);  // a drive's root
#else
  EXPECT_EQ(ZkWipe(u"/proc", 0, &r), -2);  // a mount point
#endif
  const fs::path f = dir / "f.txt";
  WriteFile(f, std::string("abc"));
  EXPECT_EQ(ZkWipe(U16(f).c_str(), 11, &r), -3);
  EXPECT_EQ(ZkWipe(U16(f).c_str(), -1, &r), -3);
  EXPECT_TRUE(fs::exists(f));
  EXPECT_EQ(ZkWipe(U16(dir / "nothing").c_str(), 0, &r), -1);
  EXPECT_EQ(ZkWipe(U16(f).c_str(), 5, &r), 1);
  EXPECT_FALSE(fs::exists(f));
  EXPECT_EQ(r.overwritten, 1);
  EXPECT_EQ(r.removed, 1);
  EXPECT_EQ(CurrentWipeMethod(), kDefaultWipeMethod) << "the export's method does not stay in force";
}

}  // namespace
}  // namespace zk::wipe
