// Files, attributes, times and path limits, on real files under the build tree.
#include "platform/file.h"

#include <gtest/gtest.h>
#include <limits.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/extents.h"
#include "platform/random.h"
#include "support/links.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
namespace pf = zk::platform;
using zk::test::ScratchDir;

namespace {

std::u16string U(const fs::path& p) { return p.u16string(); }

#ifndef _WIN32
// Uses lstat, so for a link this is the link's own mode. The mask drops the file type and keeps
// the permission, setuid, setgid and sticky bits. If lstat fails the test is marked failed and the
// result is 0.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Tries a real set and remove, since support depends on the file system and not on the platform
// alone. The probe is taken off again, so the file is left without it.
bool XattrsWork(const fs::path& p) {
  return setxattr(p.c_str(), "user.zark.probe", "1", 1, 0) == 0 &&
         removexattr(p.c_str(), "user.zark.probe") == 0;
}
#endif

}  // namespace

// File times count 100 ns steps from 1601, Unix times count seconds from 1970, and the two starts
// lie 11644473600 s apart. For 2000-01-01 that is (946684800 + 11644473600) x 10000000 =
// 125911584000000000.
TEST(FileTime, ConversionIsExact) {
  struct Case {
    int64_t seconds;
    uint32_t ns;
    uint64_t file_time;
  } cases[] = {
      {0, 0, 116444736000000000ULL},                  // 1970-01-01
      {946684800, 0, 125911584000000000ULL},          // 2000-01-01 00:00:00 UTC
      {946684800, 123456789, 125911584001234567ULL},  // below 100 ns is cut
      {-11644473600, 0, 0},                           // 1601-01-01
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pf::FileTimeFromUnix(c.seconds, c.ns), c.file_time) << c.seconds;
    pf::UnixTime u = pf::UnixFromFileTime(c.file_time);
    EXPECT_EQ(u.seconds, c.seconds);
    // The way back loses what was cut: 123456789 ns becomes 1234567 steps and returns as 123456700
    // ns.
    EXPECT_EQ(u.nanoseconds, c.ns / 100 * 100);
  }
  // One second before the start of file times gives 0; an unsigned result would otherwise wrap to
  // a huge value.
  EXPECT_EQ(pf::FileTimeFromUnix(-11644473601, 0), 0u);  // before 1601
}

TEST(FileTime, LastWriteAndAccessSetAndRead) {
  ScratchDir dir;
  zk::test::WriteFile(dir / "f", std::string("x"));
  // The 1234 extra steps are 123.4 microseconds, so a path through the library that rounds to
  // whole microseconds or seconds fails the comparison below.
  const uint64_t write = pf::FileTimeFromUnix(981173106, 700000000) + 1234;  // 2001-02-03, 100 ns precision
  const uint64_t access = pf::FileTimeFromUnix(1000000000, 0);
  // The fields are in the order creation, access, write. The creation time is passed as 0 and so
  // is not set.
  ASSERT_TRUE(pf::SetFileTimes(U(dir / "f"), {0, access, write}));
  auto t = pf::GetFileTimes(U(dir / "f"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->last_write, write);
  EXPECT_EQ(t->last_access, access);
  EXPECT_NE(t->creation, 0u);

  // 0 leaves a time as it is.
  ASSERT_TRUE(pf::SetFileTimes(U(dir / "f"), {0, 0, write + 10}));
  t = pf::GetFileTimes(U(dir / "f"));
  EXPECT_EQ(t->last_write, write + 10);
  EXPECT_EQ(t->last_access, access);

  auto file = pf::File::Open(U(dir / "f"), pf::OpenMode::kReadWrite);
  ASSERT_TRUE(file);
  // Sets the time through the open file instead of its path, then reads it back by path: both ways
  // must reach the same stored time.
  ASSERT_TRUE(file->SetTimes({0, 0, write}));
  EXPECT_EQ(pf::GetFileTimes(U(dir / "f"))->last_write, write);
}

#ifndef _WIN32
// Attribute words derived from modes and names; Windows keeps real words (win32_file_test).
TEST(Attributes, DerivedFromTheFile) {
  ScratchDir dir;
  zk::test::WriteFile(dir / "plain", std::string("p"));
  zk::test::WriteFile(dir / ".hidden", std::string("h"));
  zk::test::WriteFile(dir / "locked", std::string("l"));
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::group_read);
  fs::create_directory(dir / "sub");
  fs::create_directory(dir / ".hsub");
  fs::create_symlink(dir / "sub", dir / "link");
  // The words are sums of Windows attribute bits: 0x01 read-only, 0x02 hidden, 0x10 folder, 0x20
  // archive, 0x400 reparse point. So "locked", which has no write bit, is 0x20 + 0x01 = 0x21,
  // ".hsub" is 0x10 + 0x02 = 0x12, and the link is 0x400 + 0x20 = 0x420, without the folder bit
  // although it points at a folder.
  struct Case {
    const char* name;
    uint32_t attributes;
  } cases[] = {
      {"plain", 0x20}, {".hidden", 0x22}, {"locked", 0x21}, {"sub", 0x10}, {".hsub", 0x12}, {"link", 0x420},
  };
  for (const auto& c : cases) EXPECT_EQ(pf::GetFileAttributes(U(dir / c.name)), c.attributes) << c.name;
  EXPECT_EQ(pf::GetFileAttributes(U(dir / "missing")), pf::kInvalidFileAttributes);
  EXPECT_TRUE(pf::IsSymlink(U(dir / "link")));
  EXPECT_FALSE(pf::IsDirectory(U(dir / "link")));
  EXPECT_TRUE(pf::IsDirectory(U(dir / "sub")));
  EXPECT_TRUE(pf::Exists(U(dir / "link")));
  EXPECT_FALSE(pf::Exists(U(dir / "missing")));
}

TEST(Attributes, RestoredWordRoundTrips) {
  ScratchDir dir;
  const fs::path f = dir / "f";
  zk::test::WriteFile(f, std::string("data"));
  // Starts from a mode with group write to show what is lost on the way: 0664 becomes 0444 when
  // read-only is set, and clearing it gives 0644, so write permission returns to the owner and not
  // to the group.
  fs::permissions(f, fs::perms(0664));

  // Read-only maps to the write bits whether or not the word can be stored.
  ASSERT_TRUE(pf::SetFileAttributes(U(f), 0x27));
  EXPECT_EQ(ModeOf(f), 0444u);
  ASSERT_TRUE(pf::SetFileAttributes(U(f), 0x20));
  EXPECT_EQ(ModeOf(f), 0644u);

  // The skip stands after the mode checks, so those still count where the word cannot be stored.
  if (!XattrsWork(f)) GTEST_SKIP() << "no user extended attributes on this file system";
  ASSERT_TRUE(pf::SetFileAttributes(U(f), 0x27));  // read-only, hidden, system, archive
  EXPECT_EQ(pf::GetFileAttributes(U(f)), 0x27u);
  unsigned char word[4] = {};
  // The stored word is four bytes with the lowest first: 0x27 followed by three zeros. Files
  // already carrying the attribute depend on this layout.
  ASSERT_EQ(getxattr(f.c_str(), pf::kAttributesXattr, word, 4), 4);
  EXPECT_EQ(word[0], 0x27);
  EXPECT_EQ(word[1] | word[2] | word[3], 0);

  // The stored word is preferred, but the folder bit always tells the truth.
  ASSERT_TRUE(pf::SetFileAttributes(U(f), 0x10 | 0x02));
  // The folder bit asked for is dropped, because this is a file. The archive bit is not added
  // either, since a stored word replaces the derived one. The folder below shows the reverse: 0x01
  // is set and 0x11 comes back.
  EXPECT_EQ(pf::GetFileAttributes(U(f)), 0x02u);
  fs::create_directory(dir / "d");
  ASSERT_TRUE(pf::SetFileAttributes(U(dir / "d"), 0x01));
  EXPECT_EQ(pf::GetFileAttributes(U(dir / "d")), 0x11u);
}

#endif

TEST(Attributes, LinksAreNeverFollowedWhenSetting) {
  ScratchDir dir;
  zk::test::WriteFile(dir / "target", std::string("t"));
  fs::create_directory(dir / "folder");
#ifndef _WIN32
  // Sets a known mode, so the comparison below does not depend on the umask the test runs under.
  fs::permissions(dir / "target", fs::perms(0644));
#endif
  // If the file link cannot be made, the checks on the target still run and the folder half
  // follows. A missing folder link then ends the test as skipped.
  const bool file_link = zk::test::MakeFileLink(dir / "target", dir / "link");
  if (file_link) {
    ASSERT_TRUE(pf::SetFileAttributes(U(dir / "link"), pf::kFileAttributeReadOnly));
  }
#ifndef _WIN32
  EXPECT_EQ(ModeOf(dir / "target"), 0644u);
#endif
  EXPECT_EQ(pf::GetFileAttributes(U(dir / "target")), 0x20u);
  zk::test::FolderLink link(dir / "folder", dir / "folder-link");
  if (!link.made()) GTEST_SKIP() << "no links here";
  ASSERT_TRUE(
      pf::SetFileAttributes(U(dir / "folder-link"), pf::kFileAttributeReadOnly | pf::kFileAttributeHidden));
  EXPECT_EQ(pf::GetFileAttributes(U(dir / "folder")), 0x10u);
}

// One file goes through the modes in turn, and each step relies on the content left by the one
// before: "hello", "hello world", "hello!", "Jello!", empty, "hidden", empty. The blocks end the
// life of each File before the next step opens or reads the file by name.
TEST(File, OpenModes) {
  ScratchDir dir;
  const std::u16string f = U(dir / "f");
  {
    auto w = pf::File::Open(f, pf::OpenMode::kWriteCreateNew);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("hello", 5));
    ASSERT_TRUE(w->Close());
  }
  auto again = pf::File::Open(f, pf::OpenMode::kWriteCreateNew);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().IsAlreadyExists());
  {
    auto a = pf::File::Open(f, pf::OpenMode::kAppend);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->Seek(0));  // appending writes at the end wherever the position is
    ASSERT_TRUE(a->Write(" world", 6));
  }
  EXPECT_EQ(zk::test::ReadFile(dir / "f"),
            std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}));
  {
    auto rw = pf::File::Open(f, pf::OpenMode::kReadWrite);
    ASSERT_TRUE(rw);
    char head[5];
    ASSERT_TRUE(rw->ReadExact(head, 5));
    EXPECT_EQ(std::string(head, 5), "hello");
    // Reading five bytes left the position at 5, so the mark overwrites the space and the position
    // becomes 6. Truncating there cuts off "world" and leaves a size of 6.
    ASSERT_TRUE(rw->Write("!", 1));
    ASSERT_TRUE(rw->Truncate());  // ends the file at the current position
    EXPECT_EQ(*rw->Size(), 6u);
    char rest[8];
    ASSERT_TRUE(rw->Seek(0));
    EXPECT_FALSE(rw->ReadExact(rest, 8));  // only 6 bytes there
  }
  {
    auto o = pf::File::Open(f, pf::OpenMode::kOverwrite);  // in place, keeping the rest
    ASSERT_TRUE(o);
    ASSERT_TRUE(o->Write("J", 1));
  }
  EXPECT_EQ(zk::test::ReadFile(dir / "f"), std::vector<uint8_t>({'J', 'e', 'l', 'l', 'o', '!'}));
  {
    auto n = pf::File::Open(f, pf::OpenMode::kWriteNoFollow);
    ASSERT_TRUE(n);
    // Unlike kOverwrite above, this mode empties an existing file on opening.
    EXPECT_EQ(*n->Size(), 0u);
    ASSERT_TRUE(n->Write("hidden", 6));
  }
  // Emptying an existing file keeps its attribute word (a hidden one included).
  ASSERT_TRUE(pf::SetFileAttributes(f, pf::kFileAttributeHidden | pf::kFileAttributeArchive));
  // Reads the word back instead of assuming the one just set, so the comparison after reopening is
  // between two words the system really reported.
  const uint32_t word = pf::GetFileAttributes(f);
  {
    auto w = pf::File::Open(f, pf::OpenMode::kWriteCreateAlways);
    ASSERT_TRUE(w) << w.error().Message();
    EXPECT_EQ(*w->Size(), 0u);
  }
  EXPECT_EQ(pf::GetFileAttributes(f), word);
  auto missing = pf::File::Open(U(dir / "none"), pf::OpenMode::kReadWrite);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotFound());
  auto folder = pf::File::Open(U(dir.path()), pf::OpenMode::kRead);
  ASSERT_FALSE(folder);
  // A plain POSIX open for reading succeeds on a folder, so the refusal has to be made by
  // File::Open itself and not left to the first read.
  EXPECT_EQ(folder.error().code, EISDIR);
}

// Opening /dev/full works and writing to it fails with "no space left", which gives a real
// full-disk error without filling a disk.
TEST(File, FullDeviceReportsDiskFull) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto f = pf::File::Open(u"/dev/full", pf::OpenMode::kWriteCreateAlways);
  ASSERT_TRUE(f) << f.error().Message();
  std::vector<uint8_t> block(4096, 0xAB);
  pf::Status s = f->Write(block.data(), block.size());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().IsDiskFull()) << s.error().Message();
  // The error also names the operation that failed, not just its code.
  EXPECT_STREQ(s.error().operation, "write");
#ifdef EDQUOT
  EXPECT_TRUE((pf::OsError{EDQUOT, "write"}.IsDiskFull()));
#endif
  // An exhausted quota counts as a full disk, but a plain I/O error must not, or a failing device
  // would be reported as lacking space.
  EXPECT_FALSE((pf::OsError{EIO, "write"}.IsDiskFull()));
}

TEST(File, SeeksBeyondFourGiB) {
  ScratchDir dir;
  // The value is 5368709127. Cut to 32 bits it would be 1073741831, so an offset narrowed
  // somewhere shows up as a wrong position or size. Just four bytes are written there, and a file
  // system with sparse files stores no data for the gap.
  const uint64_t far = (5ULL << 30) + 7;  // past every 32-bit offset
  auto f = pf::File::Open(U(dir / "sparse"), pf::OpenMode::kWriteCreateAlways);
  ASSERT_TRUE(f);
  auto pos = f->Seek(static_cast<int64_t>(far));
  ASSERT_TRUE(pos) << pos.error().Message();
  EXPECT_EQ(*pos, far);
  ASSERT_TRUE(f->Write("ZARK", 4));
  EXPECT_EQ(*f->Tell(), far + 4);
  EXPECT_EQ(*f->Size(), far + 4);
  ASSERT_TRUE(f->Close());
  EXPECT_EQ(*pf::GetFileSize(U(dir / "sparse")), far + 4);

  auto r = pf::File::Open(U(dir / "sparse"), pf::OpenMode::kReadWrite);
  ASSERT_TRUE(r);
  // The file is far + 4 bytes long, so four back from the end is exactly where the text begins.
  EXPECT_EQ(*r->Seek(-4, pf::SeekFrom::kEnd), far);
  char tail[4];
  ASSERT_TRUE(r->ReadExact(tail, 4));
  EXPECT_EQ(std::string(tail, 4), "ZARK");
  ASSERT_TRUE(r->Truncate(far + 2));
  EXPECT_EQ(*r->Size(), far + 2);
  // Truncating to a given size leaves the position alone: it was far + 4 after the read, now past
  // the end, and two back from there is far + 2. Had the cut moved it to the new end, the result
  // would be far.
  EXPECT_EQ(*r->Seek(-2, pf::SeekFrom::kCurrent), far + 2);
}

TEST(Paths, MoveDeleteAndFolders) {
  ScratchDir dir;
  zk::test::WriteFile(dir / "a", std::string("A"));
  zk::test::WriteFile(dir / "b", std::string("B"));
  auto kept = pf::MoveFile(U(dir / "a"), U(dir / "b"), pf::MoveMode::kFailIfExists);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().IsAlreadyExists());
  // The refused move must leave the existing target as it was; "A" would mean it had been replaced
  // before the error was returned.
  EXPECT_EQ(zk::test::ReadFile(dir / "b"), std::vector<uint8_t>{'B'});
  ASSERT_TRUE(pf::MoveFile(U(dir / "a"), U(dir / "c"), pf::MoveMode::kFailIfExists));
  ASSERT_TRUE(pf::MoveFile(U(dir / "c"), U(dir / "b"), pf::MoveMode::kReplace));
  EXPECT_EQ(zk::test::ReadFile(dir / "b"), std::vector<uint8_t>{'A'});
  EXPECT_FALSE(fs::exists(dir / "c"));

  ASSERT_TRUE(pf::CreateDirectory(U(dir / "sub")));
  EXPECT_TRUE(pf::CreateDirectory(U(dir / "sub")).error().IsAlreadyExists());
  // The parent folder "no" is missing: one level is made per call, and parents are not created on
  // the way.
  EXPECT_TRUE(pf::CreateDirectory(U(dir / "no/such")).error().IsNotFound());
  ASSERT_TRUE(pf::MoveFile(U(dir / "b"), U(dir / "sub/b"), pf::MoveMode::kFailIfExists));
  EXPECT_FALSE(pf::RemoveDirectory(U(dir / "sub")));  // not empty
  EXPECT_FALSE(pf::DeleteFile(U(dir / "sub")));       // a folder is not a file
  ASSERT_TRUE(pf::DeleteFile(U(dir / "sub/b")));
  ASSERT_TRUE(pf::RemoveDirectory(U(dir / "sub")));
  EXPECT_FALSE(fs::exists(dir / "sub"));
}

#ifndef _WIN32
// The limits of UTF-8 paths; the Win32 limits are in win32_file_test.
TEST(Paths, LimitsAreRefusedNotCut) {
  ScratchDir dir;
  const std::u16string base = U(dir.path()) + u"/";
  // The row of 86 characters is short in UTF-16 units but 258 bytes in UTF-8, so the limit has to
  // be taken after conversion. The embedded null must be refused because a C string would end at
  // it and name the file "a" instead. The lone low surrogate has no UTF-8 form.
  struct Case {
    std::u16string path;
    int code;
  } cases[] = {
      {base + std::u16string(NAME_MAX + 1, u'n'), ENAMETOOLONG},
      {base + std::u16string(86, u'語'), ENAMETOOLONG},  // 86 x 3 UTF-8 bytes > NAME_MAX
      {u"/" + std::u16string(PATH_MAX, u'a'), ENAMETOOLONG},
      {base + u"a" + std::u16string(1, u'\0') + u"b", EINVAL},
      {u"", ENOENT},
      {base + std::u16string(1, char16_t(0xDC00)), EILSEQ},
  };
  for (const auto& c : cases) {
    auto os = pf::ToOsPath(c.path);
    ASSERT_FALSE(os) << c.path.size();
    EXPECT_EQ(os.error().code, c.code) << c.path.size();
    // The same path goes through a mode that creates files, so a name that was cut instead of
    // refused would appear as a new file and the open would succeed.
    auto f = pf::File::Open(c.path, pf::OpenMode::kWriteCreateAlways);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().code, c.code);
  }
  // The longest allowed name works.
  ASSERT_TRUE(pf::File::Open(base + std::u16string(NAME_MAX, u'n'), pf::OpenMode::kWriteCreateNew));
  EXPECT_TRUE(fs::exists(dir / std::string(NAME_MAX, 'n')));
}
#endif

TEST(Paths, VolumeAndProcessFolders) {
  ScratchDir dir;
  auto free_bytes = pf::GetFreeSpace(U(dir.path()));
  ASSERT_TRUE(free_bytes);
  EXPECT_GT(*free_bytes, 0u);
  auto cluster = pf::GetClusterSize(U(dir.path()));
  ASSERT_TRUE(cluster);
  EXPECT_GE(*cluster, 512u);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 4097 & 4096 is
  // 4096.
  EXPECT_EQ(*cluster & (*cluster - 1), 0u);
  EXPECT_FALSE(pf::GetFreeSpace(U(dir / "missing")));

  // The current folder belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  auto before = pf::GetCurrentDirectory();
  ASSERT_TRUE(before);
  ASSERT_TRUE(pf::SetCurrentDirectory(U(dir.path())));
  // The system reports the current folder with links resolved, so the expected path is made
  // canonical first; the scratch path may lead through a link.
  EXPECT_EQ(*pf::GetCurrentDirectory(), U(fs::canonical(dir.path())));
  EXPECT_FALSE(pf::SetCurrentDirectory(U(dir / "missing")));
  ASSERT_TRUE(pf::SetCurrentDirectory(*before));
}

#ifndef _WIN32
// The temporary-files folder is a private folder of this user inside $TMPDIR (else /tmp),
// never the shared folder itself; a name taken by anything else gives a fresh private one.
TEST(Paths, TemporaryFilesFolderIsPrivate) {
  ScratchDir dir;
  const char* saved = std::getenv("TMPDIR");
  // Copies the text, because the pointer from getenv may no longer be valid after the setenv calls
  // below.
  const std::string keep = saved ? saved : "";
  const std::string uid = std::to_string(::geteuid());
  auto private_folder = [&](const std::u16string& folder) {
    if (folder.empty() || folder.back() != u'/') return false;
    struct stat st {};
    // Drops the closing slash before lstat. With it, a link to a folder would be resolved and
    // would pass for a real folder.
    const std::string os(folder.begin(), folder.end() - 1);
    return ::lstat(os.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
  };

  // TMPDIR ends in a slash here and has none in the cases below; the expected path has a single
  // slash at the joint either way.
  setenv("TMPDIR", (dir.path().string() + "/").c_str(), 1);
  const std::u16string usual = U(dir / ("zark-" + uid)) + u"/";
  EXPECT_EQ(pf::TempFolder(), usual);
  EXPECT_TRUE(private_folder(usual));
  ::chmod((dir / ("zark-" + uid)).c_str(), 0755);  // our own folder with a loose mode is tightened
  EXPECT_EQ(pf::TempFolder(), usual);
  EXPECT_TRUE(private_folder(usual));

  // Taken by a link, or by a folder of another user: a fresh private folder serves, the same
  // one on every call.
  struct Case {
    // Each function takes the name the library would use and returns whether it managed to. Giving
    // a folder to another user normally needs root, so that case is passed over for an ordinary
    // user.
    const char* what;
    std::function<bool(const fs::path&)> squat;
  } cases[] = {
      {"link", [](const fs::path& at) { return ::symlink("/tmp", at.c_str()) == 0; }},
      {"file",
       [](const fs::path& at) {
         std::FILE* f = std::fopen(at.c_str(), "w");
         return f && std::fclose(f) == 0;
       }},
      {"folder of another user",
       [](const fs::path& at) {
         return ::mkdir(at.c_str(), 0700) == 0 && ::chown(at.c_str(), 4242, 4242) == 0;
       }},
  };
  for (const auto& c : cases) {
    // A new base for each case, so that neither the usual folder nor a fresh one from an earlier
    // case is there to be found.
    ScratchDir base;
    const fs::path at = base / ("zark-" + uid);
    if (!c.squat(at)) {
      std::printf("skipping the %s case: cannot make it here (not root?)\n", c.what);
      continue;
    }
    setenv("TMPDIR", base.path().c_str(), 1);
    const std::u16string fresh = pf::TempFolder();
    EXPECT_TRUE(private_folder(fresh)) << c.what;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // path begins with the taken name and a dash.
    EXPECT_EQ(fresh.rfind(U(at) + u"-", 0), 0u) << c.what;
    EXPECT_EQ(pf::TempFolder(), fresh) << c.what;
  }

  // Without TMPDIR (or with one that cannot hold a folder) the folder lies in /tmp, and it is
  // never /tmp itself.
  unsetenv("TMPDIR");
  const std::u16string in_tmp = pf::TempFolder();
  // The prefix stops before the slash or dash, because the plain name in the shared /tmp may
  // itself be taken and a fresh folder is then correct too.
  EXPECT_EQ(in_tmp.rfind(u"/tmp/zark-" + U(fs::path(uid)), 0), 0u);
  EXPECT_TRUE(private_folder(in_tmp));
  setenv("TMPDIR", (dir / "missing").c_str(), 1);
  // A TMPDIR that names a missing folder must give the same answer as none at all; the folder is
  // not created there.
  EXPECT_EQ(pf::TempFolder(), in_tmp);
  if (saved) setenv("TMPDIR", keep.c_str(), 1);
}
#endif

// Writes 64 KiB at the start and 64 KiB at 8 MiB, leaving a gap between them that was never
// written.
TEST(Extents, CoverWrittenDataAndSkipHoles) {
  ScratchDir dir;
  const uint64_t hole = 8ULL << 20;
  auto f = pf::File::Open(U(dir / "f"), pf::OpenMode::kWriteCreateAlways);
  ASSERT_TRUE(f);
  std::vector<uint8_t> data = zk::test::RandomBytes(65536, 3);
  ASSERT_TRUE(f->Write(data.data(), data.size()));
  ASSERT_TRUE(f->Seek(static_cast<int64_t>(hole)));
  ASSERT_TRUE(f->Write(data.data(), data.size()));
  // File systems may put off choosing blocks until data is written out, so the flush comes before
  // the query.
  ASSERT_TRUE(f->Flush());
  auto extents = pf::QueryFileExtents(*f);
  if (!extents && extents.error().code == EOPNOTSUPP) GTEST_SKIP() << "no extent query here";
  ASSERT_TRUE(extents) << extents.error().Message();
  uint64_t mapped = 0;
  for (const auto& e : *extents) {
    // An extent must end within the first 64 KiB or begin at 8 MiB or later; one that crosses into
    // the gap fails both halves.
    EXPECT_TRUE(e.logical + e.length <= 65536 || e.logical >= hole)
        << "extent inside the hole at " << e.logical;
    mapped += e.length;
  }
  // At least the 131072 written bytes must be mapped. Staying below 8 MiB shows that the gap was
  // not counted as data.
  EXPECT_GE(mapped, 2 * data.size());
  EXPECT_LT(mapped, hole);
}

TEST(Random, FillsFromTheOs) {
  std::vector<uint8_t> a(64), b(64);
  ASSERT_TRUE(pf::OsRandom(a.data(), a.size()));
  ASSERT_TRUE(pf::OsRandom(b.data(), b.size()));
  // Two equal draws of 64 random bytes have a chance of 1 in 2^512, so equality means the buffers
  // were not filled. Both start as zeros, so a call that succeeds without writing is caught.
  EXPECT_NE(a, b);
  // A request for zero bytes succeeds even with a null buffer, so callers need no special case for
  // an empty one.
  EXPECT_TRUE(pf::OsRandom(nullptr, 0));
}
