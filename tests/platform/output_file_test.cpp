// Restored files: whole or not at all, never written through what a destination holds in
// their place (links, hard links, FIFOs, folders), private while written and after.
#include "platform/output_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/links.h"
#include "support/scratch.h"

namespace zk::test {
namespace {

namespace fs = std::filesystem;
using platform::OutputFile;
using Bytes = std::vector<uint8_t>;

std::u16string U(const fs::path& p) { return p.u16string(); }

// Everything in a folder, by name.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

#ifndef _WIN32
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sets the umask for the test's lifetime.
struct Umask {
  mode_t old;
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};
#endif

platform::Status Write(OutputFile& out, const std::string& text) {
  return out.file().Write(text.data(), text.size());
}

TEST(OutputFile, ReplacesTheTargetOnlyWhenCommitted) {
  ScratchDir dir;
  WriteFile(dir / "t.txt", std::string("old"));
  {
    auto out = OutputFile::Create(U(dir / "t.txt"), U(dir.path()));
    ASSERT_TRUE(out.ok()) << out.error().Message();
    ASSERT_TRUE(Write(*out, "new contents"));
    // While written, the target keeps its contents and the temporary shows whose it is.
    EXPECT_EQ(ReadFile(dir / "t.txt"), Bytes({'o', 'l', 'd'}));
    auto names = Names(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".t.txt.zark-part-", 0), 0u) << names[0];
    // Dropped without Commit: the temporary goes, the target stays.
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"t.txt"});
  EXPECT_EQ(ReadFile(dir / "t.txt"), Bytes({'o', 'l', 'd'}));

  auto out = OutputFile::Create(U(dir / "t.txt"), U(dir.path()));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(Write(*out, "new"));
  const platform::FileTimes times{0, 132000000000000000ull, 131000000000000000ull};
  ASSERT_TRUE(out->Commit(times, platform::kFileAttributeArchive));
  // The times were set before the move (read before the contents, which touch the access time).
  auto got = platform::GetFileTimes(U(dir / "t.txt"));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->last_write, times.last_write);
  EXPECT_EQ(got->last_access, times.last_access);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"t.txt"});
  EXPECT_EQ(ReadFile(dir / "t.txt"), Bytes({'n', 'e', 'w'}));
}

TEST(OutputFile, AHardLinkIsReplacedNotWrittenThrough) {
  ScratchDir dir;
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "dest");
  WriteFile(dir / "outside" / "victim", std::string("outside data"));
  fs::create_hard_link(dir / "outside" / "victim", dir / "dest" / "f");
  auto out = OutputFile::Create(U(dir / "dest" / "f"), U(dir / "dest"));
  ASSERT_TRUE(out.ok());
  ASSERT_TRUE(Write(*out, "restored"));
  ASSERT_TRUE(out->Commit({}, platform::kFileAttributeNormal));
  EXPECT_EQ(ReadFile(dir / "dest" / "f"), Bytes({'r', 'e', 's', 't', 'o', 'r', 'e', 'd'}));
  EXPECT_EQ(ReadFile(dir / "outside" / "victim"),
            Bytes({'o', 'u', 't', 's', 'i', 'd', 'e', ' ', 'd', 'a', 't', 'a'}));
  EXPECT_EQ(fs::hard_link_count(dir / "outside" / "victim"), 1u);
}

#ifndef _WIN32
// What lies where the file goes, or on the way to it: refused before anything is made, and
// a FIFO is never opened (the test would hang). (Windows: win32_file_test.)
TEST(OutputFile, RefusesWhatIsNotARegularFile) {
  struct Case {
    const char* what;
    std::string target;  // relative to dest
    int code;
  } cases[] = {
      {"link to a file", "file-link", ELOOP}, {"link to a folder", "folder-link", ELOOP},
      {"dangling link", "dangling", ELOOP},   {"FIFO", "fifo", ENXIO},
      {"folder", "folder", EISDIR},           {"folder link on the way", "folder-link/new", ELOOP},
      {"character device", "null", ENXIO},
  };
  ScratchDir dir;
  const fs::path dest = dir / "dest", outside = dir / "outside";
  fs::create_directories(dest / "folder");
  fs::create_directories(outside);
  WriteFile(outside / "victim", std::string("keep"));
  fs::create_symlink(outside / "victim", dest / "file-link");
  fs::create_directory_symlink(outside, dest / "folder-link");
  fs::create_symlink(outside / "new", dest / "dangling");
  ASSERT_EQ(::mkfifo((dest / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dest / "null-link");
  const bool have_device =
      ::geteuid() == 0 && ::mknod((dest / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const auto before = Names(dest);
  platform::OutputFolders folders(U(dest) + u"/");
  for (const Case& c : cases) {
    if (std::string(c.what) == "character device" && !have_device) continue;
    for (bool held : {false, true}) {
      auto out = held ? OutputFile::Create(folders, U(dest / c.target))
                      : OutputFile::Create(U(dest / c.target), U(dest));
      ASSERT_FALSE(out.ok()) << c.what << (held ? " (held folders)" : "");
      EXPECT_EQ(out.error().code, c.code) << c.what << ": " << out.error().Message();
      EXPECT_EQ(Names(dest), before) << c.what;
    }
  }
  EXPECT_EQ(Names(outside), std::vector<std::string>{"victim"});
  EXPECT_EQ(ReadFile(outside / "victim"), Bytes({'k', 'e', 'e', 'p'}));
  // Without a base the caller's own folder path is taken as it is; the final name still may
  // not be a link.
  auto out = OutputFile::Create(U(dest / "folder-link" / "x"));
  ASSERT_TRUE(out.ok());
  out->Abandon();
  EXPECT_FALSE(OutputFile::Create(U(dest / "null-link")).ok());
}

// Held folders: files of one folder share its descriptor, so a folder swapped for a link
// while held still receives them (nothing goes through the link), and a folder opened again
// after the chain moved away is checked again.
TEST(OutputFile, HeldFoldersAreDescriptorsNotPaths) {
  ScratchDir dir;
  const fs::path dest = dir / "dest", outside = dir / "outside";
  fs::create_directories(dest / "a" / "deep");
  fs::create_directories(dest / "b");
  fs::create_directories(outside);
  platform::OutputFolders folders(U(dest) + u"/");
  auto put = [&](const fs::path& p, const std::string& text) -> int {
    auto out = OutputFile::Create(folders, U(p));
    if (!out) return out.error().code;
    EXPECT_TRUE(Write(*out, text));
    EXPECT_TRUE(out->Commit({}, platform::kFileAttributeNormal));
    return 0;
  };
  ASSERT_EQ(put(dest / "a" / "deep" / "1", "one"), 0);
  ASSERT_EQ(put(dest / "a" / "2", "two"), 0);
  ASSERT_EQ(put(dest / "top", "top"), 0);
  ASSERT_EQ(put(dest / "a" / "deep" / "3", "three"), 0);
  EXPECT_EQ(Names(dest / "a" / "deep"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(Names(dest / "a"), (std::vector<std::string>{"2", "deep"}));
  EXPECT_EQ(ReadFile(dest / "top"), Bytes({'t', 'o', 'p'}));

  fs::rename(dest / "a", dest / "a-moved");
  fs::create_directory_symlink(outside, dest / "a");
  fs::create_directories(outside / "deep");
  ASSERT_EQ(put(dest / "a" / "deep" / "4", "four"), 0);
  EXPECT_EQ(Names(dest / "a-moved" / "deep"), (std::vector<std::string>{"1", "3", "4"}));
  ASSERT_EQ(put(dest / "b" / "5", "five"), 0);
  EXPECT_EQ(put(dest / "a" / "deep" / "6", "six"), ELOOP);
  EXPECT_EQ(Names(outside / "deep"), std::vector<std::string>{});
  // A target outside the base is opened as named, held by nothing.
  ASSERT_EQ(put(outside / "7", "seven"), 0);
  EXPECT_EQ(ReadFile(outside / "7"), Bytes({'s', 'e', 'v', 'e', 'n'}));
}

TEST(OutputFile, ModesArePrivateAndReadOnlyDropsWrite) {
  struct Case {
    mode_t umask;
    uint32_t attributes;
    mode_t expected;
  } cases[] = {
      {022, platform::kFileAttributeArchive, 0600},
      {002, platform::kFileAttributeNormal, 0600},
      {077, platform::kFileAttributeArchive, 0600},
      {022, platform::kFileAttributeReadOnly | platform::kFileAttributeArchive, 0400},
      {0277, platform::kFileAttributeArchive, 0400},
  };
  ScratchDir dir;
  int i = 0;
  for (const Case& c : cases) {
    Umask mask(c.umask);
    const fs::path p = dir / ("f" + std::to_string(i++));
    auto out = OutputFile::Create(U(p), U(dir.path()));
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(Write(*out, "x"));
    ASSERT_TRUE(out->Commit({}, c.attributes));
    EXPECT_EQ(ModeOf(p), c.expected) << std::oct << c.umask << " " << c.attributes;
  }
  // Folders made for restored files keep at most the owner's bits.
  Umask mask(022);
  fs::create_directories(dir / "a" / "b");
  ASSERT_TRUE(platform::MakeFoldersPrivate({U(dir / "a"), U(dir / "a" / "b")}));
  EXPECT_EQ(ModeOf(dir / "a"), 0700u);
  EXPECT_EQ(ModeOf(dir / "a" / "b"), 0700u);
}

// The attribute word reads back as committed, whether it was stored or is the one reading
// derives from the mode and the name (then nothing is stored), also over a target that held
// another stored word.
TEST(OutputFile, AttributeWordReadsBackAsCommitted) {
  ScratchDir dir;
  {
    const fs::path probe = dir / "probe";
    std::ofstream(probe) << "x";
    if (::setxattr(probe.c_str(), platform::kAttributesXattr, "\0\0\0\0", 4, 0) != 0)
      GTEST_SKIP() << "no extended attributes here";
  }
  using namespace platform;
  struct Case {
    const char* name;
    mode_t umask;
    uint32_t attributes;
    bool stored;                                 // whether reading needs the stored word
    uint32_t previous = kInvalidFileAttributes;  // a word stored on the target before
  } cases[] = {
      {"plain", 022, kFileAttributeArchive, false},
      {".hidden", 022, kFileAttributeHidden | kFileAttributeArchive, false},
      {"ro", 022, kFileAttributeReadOnly | kFileAttributeArchive, false},
      {"normal", 022, kFileAttributeNormal, true},
      {"visible-hidden", 022, kFileAttributeHidden | kFileAttributeArchive, true},
      {".shown", 022, kFileAttributeArchive, true},
      {"system", 022, kFileAttributeSystem | kFileAttributeArchive, true},
      {"umask-ro", 0277, kFileAttributeArchive, true},
      {"umask-ro-too", 0277, kFileAttributeReadOnly | kFileAttributeArchive, false},
      {"over-stored", 022, kFileAttributeArchive, false, kFileAttributeSystem | kFileAttributeHidden},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir / c.name;
    if (c.previous != kInvalidFileAttributes) {
      std::ofstream(p) << "old";
      ASSERT_TRUE(SetFileAttributes(U(p), c.previous));
      ASSERT_EQ(GetFileAttributes(U(p)), c.previous);
    }
    Umask mask(c.umask);
    auto out = OutputFile::Create(U(p), U(dir.path()));
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE(Write(*out, "x"));
    ASSERT_TRUE(out->Commit({}, c.attributes));
    EXPECT_EQ(GetFileAttributes(U(p)), c.attributes);
    char word[4];
    EXPECT_EQ(::lgetxattr(p.c_str(), kAttributesXattr, word, sizeof word) == 4, c.stored);
  }
}

#endif

TEST(OutputFile, LongNamesGetAShortTemporary) {
  ScratchDir dir;
  const std::string name(250, 'n');
  auto out = OutputFile::Create(U(dir / name), U(dir.path()));
  ASSERT_TRUE(out.ok()) << out.error().Message();
  auto names = Names(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".zark-part-", 0), 0u) << names[0];
  ASSERT_TRUE(out->Commit({}, platform::kFileAttributeNormal));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{name});
}

TEST(OutputFile, NoLinkBelowLooksAtEveryExistingFolder) {
  ScratchDir dir;
  fs::create_directories(dir / "d" / "real");
  FolderLink up(dir.path(), dir / "d" / "up");
  if (!up.made()) GTEST_SKIP() << "no links here";
  const std::u16string base = U(dir / "d") + u"/";
  EXPECT_TRUE(platform::NoLinkBelow(base, U(dir / "d" / "real" / "f")));
  EXPECT_TRUE(platform::NoLinkBelow(base, U(dir / "d" / "missing" / "deeper" / "f")));
  EXPECT_TRUE(platform::NoLinkBelow(base, U(dir / "d" / "up")));  // the file's own name
  EXPECT_FALSE(platform::NoLinkBelow(base, U(dir / "d" / "up" / "f")));
  EXPECT_FALSE(platform::NoLinkBelow(base, U(dir / "d" / "up" / "x" / "f")));
}

TEST(OutputFile, ControlCharactersAreFoundAndEscaped) {
  struct Case {
    std::u16string name;
    bool control;
    std::u16string escaped;
  } cases[] = {
      {u"plain name.txt", false, u"plain name.txt"},
      {u"dir\\日本語.txt", false, u"dir\\日本語.txt"},
      {u"a\x01"
       u"b",
       true, u"a\\x01b"},
      {u"line\nbreak", true, u"line\\x0abreak"},
      {u"esc\x1b[2J", true, u"esc\\x1b[2J"},
      {u"del\x7f", true, u"del\\x7f"},
      {u"c1\x85", true, u"c1\\x85"},
      {u"nbsp\xa0ok", false, u"nbsp\xa0ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::HasControlCharacter(c.name), c.control);
    EXPECT_EQ(platform::EscapedName(c.name), c.escaped);
  }
}

}  // namespace
}  // namespace zk::test
