// What the Win32 file layer does that POSIX does not: native attribute words, settable
// creation times, share modes, DOS device names, pinned output folders, private DACLs, the
// path limits of the W calls and the errno values of Win32 errors.
#ifdef _WIN32
// windows.h without the macros named like the seam's functions (DeleteFile, ...).
#include "platform/win32/win_api.h"
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dir.h"
#include "platform/file.h"
#include "platform/file_mode.h"
#include "platform/output_file.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_security.h"
#include "support/links.h"
#include "support/scratch.h"

namespace fs = std::filesystem;
namespace pf = zk::platform;
using zk::test::ScratchDir;

namespace {

std::u16string U(const fs::path& p) { return p.u16string(); }

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

pf::Status Write(pf::OutputFile& out, const std::string& text) {
  return out.file().Write(text.data(), text.size());
}

}  // namespace

// The words are the file system's own, set and read back as they are (the folder bit
// always comes from what the entry is).
TEST(Win32Attributes, NativeWordsRoundTrip) {
  ScratchDir dir;
  zk::test::WriteFile(dir / "f", std::string("x"));
  fs::create_directory(dir / "d");
  struct Case {
    const char* name;
    uint32_t set;
    uint32_t expected;
  } cases[] = {
      {"f", 0x27, 0x27},  // read-only, hidden, system, archive
      {"f", 0x20, 0x20}, {"f", 0x21, 0x21}, {"d", 0x10 | 0x02, 0x12}, {"d", pf::kFileAttributeNormal, 0x10},
  };
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    ASSERT_TRUE(pf::SetFileAttributes(U(p), c.set)) << c.name << " " << c.set;
    EXPECT_EQ(pf::GetFileAttributes(U(p)), c.expected) << c.name << " " << c.set;
    EXPECT_EQ(GetFileAttributesW(p.c_str()), c.expected) << c.name << " " << c.set;
  }
  ASSERT_TRUE(pf::SetFileAttributes(U(dir / "f"), pf::kFileAttributeNormal));
  EXPECT_EQ(pf::GetFileAttributes(U(dir / "missing")), pf::kInvalidFileAttributes);
  EXPECT_FALSE(pf::SetFileAttributes(U(dir / "missing"), 0x20));
}

// Creation is a time like the others on Windows: set through a path, an open file and a
// restored file's commit.
TEST(Win32Times, CreationIsSettable) {
  ScratchDir dir;
  zk::test::WriteFile(dir / "f", std::string("x"));
  const pf::FileTimes times{125911584001234567ULL, 126000000000000000ULL, 127000000000000000ULL};
  // Wine keeps no creation time of its own (the host's file systems give none to set): there
  // only the other two times are checked.
  const bool wine = zk::test::RunningUnderWine();
  if (wine) std::printf("under Wine: creation times are set but cannot be read back\n");
  auto expect_creation = [wine](uint64_t got, uint64_t want) {
    if (!wine) {
      EXPECT_EQ(got, want);
    }
  };
  ASSERT_TRUE(pf::SetFileTimes(U(dir / "f"), times));
  auto got = pf::GetFileTimes(U(dir / "f"));
  ASSERT_TRUE(got);
  expect_creation(got->creation, times.creation);
  EXPECT_EQ(got->last_access, times.last_access);
  EXPECT_EQ(got->last_write, times.last_write);

  {
    auto f = pf::File::Open(U(dir / "f"), pf::OpenMode::kReadWrite);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->SetTimes({times.creation + 10, 0, 0}));
  }
  got = pf::GetFileTimes(U(dir / "f"));
  expect_creation(got->creation, times.creation + 10);
  EXPECT_EQ(got->last_write, times.last_write);

  auto out = pf::OutputFile::Create(U(dir / "restored"), U(dir.path()));
  ASSERT_TRUE(out);
  ASSERT_TRUE(Write(*out, "data"));
  ASSERT_TRUE(out->Commit(times, pf::kFileAttributeArchive));
  got = pf::GetFileTimes(U(dir / "restored"));
  expect_creation(got->creation, times.creation);
  EXPECT_EQ(got->last_write, times.last_write);

  // Folders take times too.
  fs::create_directory(dir / "d");
  ASSERT_TRUE(pf::SetFileTimes(U(dir / "d"), times));
  EXPECT_EQ(pf::GetFileTimes(U(dir / "d"))->last_write, times.last_write);
  expect_creation(pf::GetFileTimes(U(dir / "d"))->creation, times.creation);
}

// A reader, a writer and a wiper of one file work side by side: every open shares reading,
// writing and deletion.
TEST(Win32Files, OpenFilesShareEverything) {
  ScratchDir dir;
  const std::u16string f = U(dir / "f");
  zk::test::WriteFile(dir / "f", std::string("abcdef"));
  auto reader = pf::File::Open(f, pf::OpenMode::kRead);
  ASSERT_TRUE(reader);
  auto writer = pf::File::Open(f, pf::OpenMode::kOverwrite);
  ASSERT_TRUE(writer) << writer.error().Message();
  ASSERT_TRUE(writer->Write("XY", 2));
  char got[6];
  ASSERT_TRUE(reader->ReadExact(got, 6));
  EXPECT_EQ(std::string(got, 6), "XYcdef");
  // Another program's file, opened without delete sharing, still lets us read it.
  HANDLE other = CreateFileW((dir / "f").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  auto second = pf::File::Open(f, pf::OpenMode::kRead);
  EXPECT_TRUE(second);
  CloseHandle(other);
  (void)second->Close();
  // Moved and deleted while the reader and the writer still have it open; the name goes
  // when the last of them closes.
  ASSERT_TRUE(pf::MoveFile(f, U(dir / "g"), pf::MoveMode::kFailIfExists));
  ASSERT_TRUE(pf::DeleteFile(U(dir / "g")));
  ASSERT_TRUE(writer->Write("Z", 1));
  (void)reader->Close();
  (void)writer->Close();
  EXPECT_FALSE(fs::exists(dir / "g"));
}

TEST(Win32Files, DeviceNamesAreNotFiles) {
  ScratchDir dir;
  fs::create_directory(dir / "dest");
  for (const char16_t* name : {u"CON", u"nul", u"aux.txt", u"COM1", u"lpt9.log", u"prn ", u"NUL.tar.gz"}) {
    auto out = pf::OutputFile::Create(U(dir / "dest") + u"\\" + name, U(dir / "dest"));
    ASSERT_FALSE(out) << fs::path(name);
    EXPECT_EQ(out.error().code, ENXIO) << fs::path(name);
  }
  for (const char16_t* name : {u"CONSOLE", u"COM10", u"nul_", u"xCON", u"LPT"}) {
    auto out = pf::OutputFile::Create(U(dir / "dest") + u"\\" + name, U(dir / "dest"));
    ASSERT_TRUE(out) << fs::path(name) << ": " << out.error().Message();
    ASSERT_TRUE(out->Commit({}, pf::kFileAttributeArchive));
  }
  // A device in a folder of the way is refused too; in place, it is no regular file.
  EXPECT_EQ(pf::OutputFile::Create(U(dir / "dest") + u"\\CON\\f", U(dir / "dest")).error().code, ENXIO);
  EXPECT_EQ(pf::File::Open(U(dir / "dest") + u"\\NUL", pf::OpenMode::kOverwrite).error().code, EINVAL);
  EXPECT_EQ(Names(dir / "dest"), (std::vector<std::string>{"COM10", "CONSOLE", "LPT", "nul_", "xCON"}));
}

// Held folders are pinned: while a restore holds them, they cannot be renamed (and so not
// swapped for a link); when it is done they can.
TEST(Win32OutputFile, HeldFoldersCannotBeMoved) {
  ScratchDir dir;
  const fs::path dest = dir / "dest";
  fs::create_directories(dest / "a" / "deep");
  {
    pf::OutputFolders folders(U(dest));
    auto out = pf::OutputFile::Create(folders, U(dest / "a" / "deep" / "1"));
    ASSERT_TRUE(out) << out.error().Message();
    ASSERT_TRUE(Write(*out, "one"));
    ASSERT_TRUE(out->Commit({}, pf::kFileAttributeArchive));
    // Wine does not share-check folders: there the folders are held but not pinned.
    if (zk::test::RunningUnderWine()) {
      std::printf("under Wine: held folders can be moved, not checked\n");
    } else {
      for (const fs::path& held : {dest / "a", dest / "a" / "deep", dest}) {
        auto moved = pf::MoveFile(U(held), U(dir / "moved"), pf::MoveMode::kFailIfExists);
        EXPECT_FALSE(moved) << held;
      }
    }
    auto again = pf::OutputFile::Create(folders, U(dest / "a" / "deep" / "2"));
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->Commit({}, pf::kFileAttributeArchive));
  }
  EXPECT_EQ(Names(dest / "a" / "deep"), (std::vector<std::string>{"1", "2"}));
  ASSERT_TRUE(pf::MoveFile(U(dest / "a"), U(dir / "moved"), pf::MoveMode::kFailIfExists));
}

// What lies at the target, or on the way: refused before anything is made.
TEST(Win32OutputFile, RefusesFoldersAndLinks) {
  ScratchDir dir;
  const fs::path dest = dir / "dest", outside = dir / "outside";
  fs::create_directories(dest / "folder");
  fs::create_directories(outside / "sub");
  zk::test::FolderLink link(outside, dest / "folder-link");
  const bool have_link = link.made();
  struct Case {
    const char* what;
    const char* target;  // relative to dest
    int code;
    bool needs_link;
  } cases[] = {
      {"folder", "folder", EISDIR, false},
      {"link to a folder", "folder-link", ELOOP, true},
      {"folder link on the way", "folder-link\\new", ELOOP, true},
      {"deeper through the link", "folder-link\\sub\\new", ELOOP, true},
      {"climbing out", "folder\\..\\..\\outside\\new", EINVAL, false},
  };
  const auto before = Names(dest);
  pf::OutputFolders folders(U(dest));
  for (const Case& c : cases) {
    if (c.needs_link && !have_link) continue;
    const std::u16string target = U(dest) + u"\\" + fs::path(c.target).u16string();
    for (bool held : {false, true}) {
      auto out = held ? pf::OutputFile::Create(folders, target) : pf::OutputFile::Create(target, U(dest));
      ASSERT_FALSE(out) << c.what << (held ? " (held folders)" : "");
      EXPECT_EQ(out.error().code, c.code) << c.what << ": " << out.error().Message();
      EXPECT_EQ(Names(dest), before) << c.what;
    }
  }
  EXPECT_EQ(Names(outside), std::vector<std::string>{"sub"});
  if (!have_link) GTEST_SKIP() << "no folder links here: only the folder cases ran";
  // The link itself is a link to the other calls as well.
  EXPECT_TRUE(pf::IsSymlink(U(dest / "folder-link")));
  EXPECT_FALSE(pf::IsDirectory(U(dest / "folder-link")));
  const uint32_t word = pf::GetFileAttributes(U(dest / "folder-link"));
  EXPECT_NE(word & pf::kFileAttributeReparsePoint, 0u);
  EXPECT_EQ(word & pf::kFileAttributeDirectory, 0u);
  EXPECT_FALSE(pf::NoLinkBelow(U(dest), U(dest / "folder-link" / "f")));
  EXPECT_EQ(pf::File::Open(U(dest / "folder-link"), pf::OpenMode::kWriteNoFollow).error().code, ELOOP);
  EXPECT_EQ(pf::File::Open(U(dest / "folder-link"), pf::OpenMode::kOverwrite).error().code, ELOOP);
  // Removing the link never removes what it leads to: as a folder it is refused, as a file
  // it goes (where the system can remove the link itself: Wine cannot, and says so).
  EXPECT_EQ(pf::RemoveDirectory(U(dest / "folder-link")).error().code, ENOTDIR);
  fs::remove(outside / "sub");
  auto removed = pf::DeleteFile(U(dest / "folder-link"));
  if (zk::test::RunningUnderWine()) {
    EXPECT_EQ(removed.error().code, EOPNOTSUPP);
  } else {
    EXPECT_TRUE(removed);
    EXPECT_FALSE(pf::Exists(U(dest / "folder-link")));
  }
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(pf::IsDirectory(U(outside)));
}

// The user chose to replace the file: a read-only one is replaced too, as a rename does on
// POSIX, and the restored word is the one that stays.
TEST(Win32OutputFile, ReplacesAReadOnlyTarget) {
  ScratchDir dir;
  zk::test::WriteFile(dir / "t", std::string("old"));
  ASSERT_TRUE(pf::SetFileAttributes(U(dir / "t"), pf::kFileAttributeReadOnly | pf::kFileAttributeArchive));
  auto out = pf::OutputFile::Create(U(dir / "t"), U(dir.path()));
  ASSERT_TRUE(out);
  ASSERT_TRUE(Write(*out, "new"));
  ASSERT_TRUE(
      out->Commit({}, pf::kFileAttributeReadOnly | pf::kFileAttributeHidden | pf::kFileAttributeArchive));
  EXPECT_EQ(zk::test::ReadFile(dir / "t"), std::vector<uint8_t>({'n', 'e', 'w'}));
  EXPECT_EQ(pf::GetFileAttributes(U(dir / "t")), 0x23u);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"t"});

  // A read-only temporary that is dropped still goes.
  auto dropped = pf::OutputFile::Create(U(dir / "u"), U(dir.path()));
  ASSERT_TRUE(dropped);
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
  ASSERT_TRUE(SetFileInformationByHandle(reinterpret_cast<HANDLE>(dropped->file().native_handle()),
                                         FileBasicInfo, &basic, sizeof basic));
  dropped->Abandon();
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"t"});
  ASSERT_TRUE(pf::SetFileAttributes(U(dir / "t"), pf::kFileAttributeNormal));
}

namespace {

// What a security descriptor's DACL says: whether it is protected, and the SIDs its entries
// allow, with their inheritance flags.
struct Dacl {
  bool is_protected = false;
  std::vector<std::string> allowed;
  std::vector<int> inherit;
};

Dacl DaclOf(PSECURITY_DESCRIPTOR sd) {
  Dacl out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.is_protected = control & SE_DACL_PROTECTED;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present) return out;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    char* text = nullptr;
    if (ConvertSidToStringSidA(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text)) {
      out.allowed.push_back(text);
      out.inherit.push_back(static_cast<ACE_HEADER*>(ace)->AceFlags &
                            (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE));
      LocalFree(text);
    }
  }
  return out;
}

Dacl DaclOf(const fs::path& p) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &sd) != ERROR_SUCCESS)
    return {};
  Dacl out = DaclOf(sd);
  LocalFree(sd);
  return out;
}

std::string CurrentUser() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buf[256];
  DWORD n = 0;
  std::string out;
  char* text = nullptr;
  if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &n) &&
      ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text)) {
    out = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return out;
}

}  // namespace

// Private files and folders let only the current user in, whatever the folder around them
// would pass on: a protected DACL with one entry, inherited inside a private folder.
TEST(Win32Files, PrivateMeansOnlyTheUser) {
  const std::string user = CurrentUser();
  ASSERT_FALSE(user.empty());
  const int kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  for (bool folder : {false, true}) {
    auto security = zk::platform::win32::PrivateSecurity::ForCurrentUser(folder);
    ASSERT_TRUE(security);
    const Dacl d = DaclOf(security->attributes()->lpSecurityDescriptor);
    EXPECT_TRUE(d.is_protected) << folder;
    EXPECT_EQ(d.allowed, std::vector<std::string>{user}) << folder;
    EXPECT_EQ(d.inherit, std::vector<int>{folder ? kInherit : 0}) << folder;
  }

  ScratchDir dir;
  {
    auto f = pf::CreatePrivateFile(U(dir / "private"));
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->Write("secret", 6));
  }
  EXPECT_FALSE(pf::CreatePrivateFile(U(dir / "private")));  // never an existing file
  auto out = pf::OutputFile::Create(U(dir / "restored"), U(dir.path()));
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->Commit({}, pf::kFileAttributeArchive));
  fs::create_directories(dir / "made" / "inner");
  ASSERT_TRUE(pf::MakeFoldersPrivate({U(dir / "made"), U(dir / "made" / "inner")}));
  EXPECT_EQ(zk::test::ReadFile(dir / "private").size(), 6u);
  EXPECT_TRUE(pf::MakeExecutable(U(dir / "private")));
  EXPECT_FALSE(pf::MakeExecutable(U(dir / "made")));
  // Wine keeps no DACLs of files (it turns them into host modes): the OS side is checked
  // on Windows only.
  if (zk::test::RunningUnderWine()) GTEST_SKIP() << "under Wine the files' DACLs cannot be read back";
  for (const char* name : {"private", "restored", "made", "made/inner"}) {
    const Dacl d = DaclOf(dir / name);
    EXPECT_TRUE(d.is_protected) << name;
    EXPECT_EQ(d.allowed, std::vector<std::string>{user}) << name;
  }
}

// The W calls get the path whole or not at all: beyond the plain calls' limit in the long
// form, with the plain rules for what the path says.
TEST(Win32Paths, LongPathsWorkAndLimitsAreRefusedNotCut) {
  ScratchDir dir;
  const std::u16string base = U(dir.path()) + u"\\";
  struct Case {
    std::u16string path;
    int code;
  } cases[] = {
      {base + std::u16string(256, u'n'), ENAMETOOLONG},
      {u"C:\\" + std::u16string(32767, u'a'), ENAMETOOLONG},
      {base + u"a" + std::u16string(1, u'\0') + u"b", EINVAL},
      {u"", ENOENT},
  };
  for (const auto& c : cases) {
    auto f = pf::File::Open(c.path, pf::OpenMode::kWriteCreateAlways);
    ASSERT_FALSE(f) << c.path.size();
    EXPECT_EQ(f.error().code, c.code) << c.path.size();
    EXPECT_EQ(pf::CreateDirectory(c.path).error().code, c.code) << c.path.size();
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{});

  // Folders and a file far beyond MAX_PATH, reached through "." and ".." as a plain path
  // would be.
  std::u16string deep = base;
  std::vector<std::u16string> folders;  // removed here: the scratch folder's removal takes no long paths
  for (int i = 0; i < 3; ++i) {
    deep += std::u16string(120, static_cast<char16_t>(u'a' + i));
    ASSERT_TRUE(pf::CreateDirectory(deep)) << deep.size();
    folders.insert(folders.begin(), deep);
    deep += u"\\";
  }
  ASSERT_GT(deep.size(), static_cast<std::size_t>(MAX_PATH));
  const std::u16string file = deep + std::u16string(255, u'n');
  {
    auto f = pf::File::Open(file, pf::OpenMode::kWriteCreateNew);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->Write("deep", 4));
  }
  EXPECT_EQ(*pf::GetFileSize(deep + u".\\x\\..\\" + std::u16string(255, u'n')), 4u);
  EXPECT_EQ(pf::GetFileAttributes(file), 0x20u);
  {
    auto listing = pf::DirListing::Open(deep);
    ASSERT_TRUE(listing);
    pf::DirEntry e;
    ASSERT_TRUE(listing->Next(e));
    EXPECT_EQ(e.size, 4u);
  }
  auto out = pf::OutputFile::Create(deep + u"restored", U(dir.path()));
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_TRUE(Write(*out, "r"));
  ASSERT_TRUE(out->Commit({}, pf::kFileAttributeArchive));
  EXPECT_EQ(*pf::GetFileSize(deep + u"restored"), 1u);
  ASSERT_TRUE(pf::DeleteFile(deep + u"restored"));
  ASSERT_TRUE(pf::DeleteFile(file));
  EXPECT_FALSE(pf::Exists(file));
  for (const auto& f : folders) ASSERT_TRUE(pf::RemoveDirectory(f));
}

// Win32 errors arrive as the errno values the engines test.
TEST(Win32Errors, MapToTheEnginesPredicates) {
  namespace w = zk::platform::win32;
  struct Case {
    uint32_t error;
    int code;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_NOT_ENOUGH_QUOTA, ENOSPC},
      {ERROR_SHARING_VIOLATION, EBUSY},
      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_DIRECTORY, ENOTDIR},
      {ERROR_NOT_SAME_DEVICE, EXDEV},
      {ERROR_SUCCESS, EIO},
      {0xDEADu, EIO},
  };
  for (const auto& c : cases) EXPECT_EQ(w::ErrnoFromWin32Error(c.error), c.code) << c.error;
  EXPECT_TRUE(w::Win32Error(ERROR_HANDLE_DISK_FULL, "write").IsDiskFull());
  EXPECT_TRUE(w::Win32Error(ERROR_PATH_NOT_FOUND, "open").IsNotFound());
  EXPECT_TRUE(w::Win32Error(ERROR_FILE_EXISTS, "open").IsAlreadyExists());

  // And from the calls themselves.
  ScratchDir dir;
  EXPECT_TRUE(pf::File::Open(U(dir / "no" / "such"), pf::OpenMode::kRead).error().IsNotFound());
  fs::create_directory(dir / "d");
  zk::test::WriteFile(dir / "d" / "f", std::string("x"));
  EXPECT_EQ(pf::RemoveDirectory(U(dir / "d")).error().code, ENOTEMPTY);
  EXPECT_EQ(pf::DeleteFile(U(dir / "d")).error().code, EISDIR);
  EXPECT_EQ(pf::File::Open(U(dir / "d"), pf::OpenMode::kWriteCreateNew).error().code, EEXIST);
  EXPECT_EQ(pf::File::Open(U(dir / "d"), pf::OpenMode::kOverwrite).error().code, EINVAL);
  EXPECT_EQ(pf::DirListing::Open(U(dir / "d" / "f")).error().code, ENOTDIR);
}

#endif  // _WIN32
