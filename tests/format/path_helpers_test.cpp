// The shared path helpers: container recognition, the existence test and folder chains.
#include "format/path_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "format/container_format.h"
#include "platform/file.h"
#include "support/scratch.h"
#include "wipe/delete_folders.h"
#include "zark/zark.h"

namespace fs = std::filesystem;
using zk::format::IsContainerPath;

namespace {

// Puts files and folders on disk and passes their UTF-16 paths to the helpers, so each answer can
// be compared with what really lies there. The first test covers container recognition by name and
// by trailer, the second the exported existence check, the last two the making and removing of
// folder chains. Scratch folders hold most fixtures; those made elsewhere are removed by the test
// itself.
std::u16string U16(const fs::path& p) { return p.u16string(); }

TEST(ContainerPath, RecognisedByExtensionOrTrailer) {
  zk::test::ScratchDir dir;
  struct Case {
    const char* name;
    bool expected;
  } cases[] = {
      {"a.zf4", true}, {"a.ZF41", true},     {"a.zfa", true},      {"a.Zf3", true},
      {"a.qvr", true}, {"a.lmx9", true},     {"a.zf", false},      {"a.doc", false},
      {"zf4", false},  {"dir.zf4/x", false}, {"photo.jpg", false},  // a plain picture without a trailer
  };
  // Of the names in the table only this file is created, so "a.zf4" is accepted on its name alone,
  // while a .jpg has to be opened and searched for a trailer.
  zk::test::WriteFile(dir / "photo.jpg", std::string(40, 'x'));
  for (const auto& c : cases) EXPECT_EQ(IsContainerPath(U16(dir / c.name)), c.expected) << c.name;

  // The trailer encodes 100, the number of filler bytes before it, and ReadDisguiseOffset must
  // give the same 100 back.
  std::vector<uint8_t> disguised(100, 0xFF);
  auto trailer = zk::format::EncodeTrailer(100);
  disguised.insert(disguised.end(), trailer.begin(), trailer.end());
  zk::test::WriteFile(dir / "pic.JPG", disguised);
  zk::test::WriteFile(dir / "pic.png", disguised);
  EXPECT_TRUE(IsContainerPath(U16(dir / "pic.JPG")));
  EXPECT_TRUE(zk::format::IsDisguisedContainer(U16(dir / "pic.JPG")));
  // The same bytes under .png are refused, so a trailer counts only together with a fitting
  // extension.
  EXPECT_FALSE(zk::format::IsDisguisedContainer(U16(dir / "pic.png")));
  EXPECT_EQ(zk::format::ReadDisguiseOffset(U16(dir / "pic.JPG")), 100u);
  // Zero means "no offset" both for a picture without a trailer and for a missing file; callers
  // cannot tell the two apart by it.
  EXPECT_EQ(zk::format::ReadDisguiseOffset(U16(dir / "photo.jpg")), 0u);
  EXPECT_EQ(zk::format::ReadDisguiseOffset(U16(dir / "missing.jpg")), 0u);
}

TEST(ExistFileExport, TemporaryFolderCountsAsMissing) {
  zk::test::ScratchDir dir;
  const std::u16string temp = zk::platform::TempFolder();
  ASSERT_FALSE(temp.empty());
  fs::path in_temp = fs::path(temp) / "exists_test_file";
  zk::test::WriteFile(in_temp, "x");
  // The file is on disk at this moment, so the 0 comes from its place and not from its absence.
  EXPECT_EQ(ExistFile(U16(in_temp).c_str()), 0);
  fs::remove(in_temp);
  EXPECT_EQ(ExistFile(U16(dir.path()).c_str()), 1);
  EXPECT_EQ(ExistFile(U16(dir / "nothing").c_str()), 0);
  EXPECT_EQ(ExistFile(nullptr), 0);

  // Only the engine's own folder is hidden: users' files in $TMPDIR and in /tmp are seen.
  const char* tmp = std::getenv("TMPDIR");
  // The test needs TMPDIR in its environment; stopping here keeps a null pointer out of fs::path.
  ASSERT_NE(tmp, nullptr);
  zk::test::WriteFile(fs::path(tmp) / "exists_test_file", "x");
  EXPECT_EQ(ExistFile(U16(fs::path(tmp) / "exists_test_file").c_str()), 1);
  fs::remove(fs::path(tmp) / "exists_test_file");
#ifndef _WIN32  // the shared /tmp of POSIX systems
  char shared[] = "/tmp/zark-exist-XXXXXX";
  // mkdtemp writes the unique name over the X's, which is why shared is a writable array.
  ASSERT_NE(::mkdtemp(shared), nullptr);
  zk::test::WriteFile(fs::path(shared) / "f", "x");
  EXPECT_EQ(ExistFile(U16(fs::path(shared) / "f").c_str()), 1);
  EXPECT_EQ(ExistFile(U16(fs::path(shared)).c_str()), 1);
  // A folder elsewhere whose path contains the private folder's path is a user's too.
  const fs::path copy = fs::path(shared) / fs::path(temp).relative_path();
  // relative_path dropped the root of temp; appending an absolute path would have replaced shared
  // and led back into the private folder.
  fs::create_directories(copy);
  zk::test::WriteFile(copy / "f", "x");
  EXPECT_EQ(ExistFile(U16(copy / "f").c_str()), 1);
  fs::remove_all(shared);
#endif
}

TEST(FolderChain, CreatesMissingFoldersOutermostFirstAndRemovesThem) {
  zk::test::ScratchDir dir;
  // The stale entry must be gone afterwards: two names are expected, not three.
  std::vector<std::u16string> created{u"stale"};
  ASSERT_TRUE(zk::format::MakeFolderChain(U16(dir / "a" / "b" / "file.zf4"), &created));
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created[0], U16(dir / "a"));
  EXPECT_EQ(created[1], U16(dir / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  // Existing folders are not recorded again.
  std::vector<std::u16string> again;
  ASSERT_TRUE(zk::format::MakeFolderChain(U16(dir / "a" / "b" / "c" / "f"), &again));
  EXPECT_EQ(again, std::vector<std::u16string>{U16(dir / "a" / "b" / "c")});
  // The list holds a and a/b but not c, which the second call made inside them, so removal has to
  // cope with a folder that is not empty.
  zk::wipe::RemoveCreatedFolders(&created);
  EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST(FolderChain, RefusesAFileOnTheWayAndRelativePaths) {
  zk::test::ScratchDir dir;
  zk::test::WriteFile(dir / "plain", "x");
  std::vector<std::u16string> created;
  EXPECT_FALSE(zk::format::MakeFolderChain(U16(dir / "plain" / "sub" / "f"), &created));
  EXPECT_FALSE(zk::format::MakeFolderChain(u"relative", &created));
  EXPECT_FALSE(zk::format::MakeFolderChain(u"rel/ative/f", &created));
  EXPECT_TRUE(created.empty());
  // A linked folder on the way is followed.
  fs::create_directory(dir / "real");
  // The skip leaves the test, so the refusals are checked first and hold even where links cannot
  // be made.
  if (!zk::test::MakeSymlink(dir / "real", dir / "link", true)) GTEST_SKIP() << zk::test::kNoSymlinks;
  EXPECT_TRUE(zk::format::MakeFolderChain(U16(dir / "link" / "x" / "f"), &created));
  EXPECT_TRUE(fs::is_directory(dir / "real" / "x"));
}

}  // namespace
