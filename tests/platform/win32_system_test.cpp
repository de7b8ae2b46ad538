// The Win32 system seam against the system itself: global memory blocks the host's own
// Global* calls accept, the private temporary folder, code page conversions that never fall
// back to look-alikes, path text comparison, the module's own file, the settings files, file
// identities and the clocks.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/global_memory.h"
#include "platform/module.h"
#include "platform/random.h"
#include "platform/secure_memory.h"
#include "platform/settings.h"
#include "platform/strings.h"
#include "platform/sync.h"
#include "platform/win32/win_api.h"
#include "support/environment.h"
#include "support/scratch.h"

namespace zk::platform {
namespace {

namespace fs = std::filesystem;

// wchar_t is 16 bits wide on Windows, so the UTF-16 text is viewed in place, with its terminator.
// The pointer is good only while s lives and is not changed.
const wchar_t* W(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// Inside zk::platform a plain GlobalAlloc, GlobalLock or GlobalSize is the seam's own function,
// and the :: prefix picks the system's. The test deliberately mixes the two on one block, so
// dropping or adding a prefix changes what is checked.
TEST(Win32GlobalMemory, BlocksAreTheSystemsMovableBlocks) {
  ZkGlobal mine = GlobalAlloc(100);
  ASSERT_NE(mine, nullptr);
  HGLOBAL h = reinterpret_cast<HGLOBAL>(mine);
  EXPECT_EQ(::GlobalSize(h), 100u);
  auto* p = static_cast<unsigned char*>(GlobalLock(mine));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(p, p + 100), std::vector<unsigned char>(100, 0));
  EXPECT_EQ(::GlobalFlags(h) & GMEM_LOCKCOUNT, 1u) << "locked once, as the system counts it";
  // Zero is the good answer here: the lock count has dropped to nothing. A nonzero result would
  // mean the block is still locked.
  EXPECT_EQ(GlobalUnlock(mine), 0);
  // The system's call returns null on success and the handle itself on failure.
  EXPECT_EQ(::GlobalFree(h), nullptr) << "the host frees what the engine handed over";

  // And the other way round: a block of the host's serves the engine's calls.
  HGLOBAL host = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(GlobalSize(reinterpret_cast<ZkGlobal>(host)), 40u);
  EXPECT_NE(GlobalLock(reinterpret_cast<ZkGlobal>(host)), nullptr);
  EXPECT_EQ(GlobalUnlock(reinterpret_cast<ZkGlobal>(host)), 0);
  GlobalFree(reinterpret_cast<ZkGlobal>(host));

  // A request for no bytes still has to give a real handle, because null stands for failure.
  ZkGlobal empty = GlobalAlloc(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalSize(empty), 0u);
  GlobalFree(empty);
}

// The private folder's name: "zark-" and the last part of the user's SID.
std::u16string PrivateName() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char buf[512];
  DWORD n = 0;
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buf, sizeof buf, &n));
  ::CloseHandle(token);
  // The SID lies in buf, behind the TOKEN_USER that points to it, so it stays readable after the
  // token is closed, but not after this function returns.
  PSID sid = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;
  // Sub-authorities count from zero, so the last is at count - 1. A SID ending in 21-a-b-c-1001
  // has five of them, index 4 holds 1001, and the folder is named zark-1001.
  const std::string rid = std::to_string(*::GetSidSubAuthority(sid, *::GetSidSubAuthorityCount(sid) - 1));
  return u"zark-" + std::u16string(rid.begin(), rid.end());
}

TEST(Win32TempFolder, PrivateFolderInTheTemporaryFolderOrAFreshOne) {
  test::ScratchDir dir;
  const std::u16string name = PrivateName();
  {
    test::ScopedEnv tmp("TMP", dir.path().string());
    const std::u16string temp = TempFolder();
    EXPECT_EQ(temp, dir.path().u16string() + u"\\" + name + u"\\");
    const DWORD attrs = ::GetFileAttributesW(W(temp));
    // This has to come first: the invalid value has all bits set, so the folder bit tested next
    // would look present for a missing entry.
    ASSERT_NE(attrs, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attrs & FILE_ATTRIBUTE_DIRECTORY);
    // A link to a folder carries the directory bit as well, so only this check shows that the name
    // is a real folder.
    EXPECT_FALSE(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    EXPECT_EQ(TempFolder(), temp) << "the same folder serves again";
  }
  // The name taken by a file of someone's: a fresh folder beside it, the file left alone.
  const fs::path base = dir / "taken";
  fs::create_directories(base);
  test::WriteFile(base / fs::path(name), std::string("not a folder"));
  test::ScopedEnv tmp("TMP", base.string());
  const std::u16string fresh = TempFolder();
  // The fresh name extends the taken one: with zark-1001 in use, the result starts with zark-1001-
  // below the same base.
  const std::u16string prefix = base.u16string() + u"\\" + name + u"-";
  ASSERT_EQ(fresh.substr(0, prefix.size()), prefix);
  EXPECT_EQ(fresh.size(), prefix.size() + 7) << "six letters and the separator";
  EXPECT_TRUE(fs::is_directory(fs::path(fresh)));
  EXPECT_EQ(TempFolder(), fresh) << "one fresh folder per base for the process";
  EXPECT_EQ(test::ReadFile(base / fs::path(name)),
            std::vector<uint8_t>({'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'l', 'd', 'e', 'r'}));
}

TEST(Win32CodePages, NoBestFitAndNoDefaultCharacter) {
  const struct {
    std::u16string text;
    uint32_t code_page;
    // The comparison below reads this as a C string, so no expected result may contain a zero
    // byte.
    const char* bytes;  // null: EILSEQ
  } cases[] = {
      {u"abc", 932, "abc"},
      {u"\u65e5\u672c", 932, "\x93\xfa\x96\x7b"},
      {u"\uff76", 932, "\xb6"},      // half-width katakana: one byte
      {u"caf\u00e9", 932, nullptr},  // best fit would write "cafe"
      {u"caf\u00e9", 1252, "caf\xe9"},
      {u"\uff0f", 1252, nullptr},     // best fit would write '/'
      {u"\U0001F600", 932, nullptr},  // an emoji
      {u"\xd800", 932, nullptr},      // a lone surrogate
      {u"\U0001F600", 65001, "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    // The replacing conversion is needed for the label because the table holds a lone surrogate,
    // which the strict one reports as an error.
    SCOPED_TRACE(Utf16ToUtf8Replacing(c.text) + " in " + std::to_string(c.code_page));
    auto bytes = Utf16ToCodePage(c.text, c.code_page);
    if (!c.bytes) {
      ASSERT_FALSE(bytes);
      EXPECT_EQ(bytes.error().code, EILSEQ);
      continue;
    }
    ASSERT_TRUE(bytes) << bytes.error().Message();
    EXPECT_EQ(*bytes, c.bytes);
    // Whatever was accepted must read back as the same text; a look-alike character would show up
    // here.
    auto back = CodePageToUtf16(*bytes, c.code_page);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.text);
  }
  auto cut = CodePageToUtf16("\x93", 932);  // a lead byte without its second byte
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code, EILSEQ);
  // A page nobody knows is told apart from text that does not fit: EINVAL here, EILSEQ above.
  auto unknown = Utf16ToCodePage(u"a", 12345);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, EINVAL);
}

TEST(Win32CodePages, SettingSelectsTheSystemsAnsiCodePage) {
  test::ScopedEnv setting("ZARK_ANSI_CODEPAGE", "acp");
  EXPECT_EQ(AnsiCodePage(), kSystemAnsiCodePage);
  // Plain ASCII, since the system's ANSI code page differs between machines and other characters
  // could give other bytes.
  auto bytes = Utf16ToAnsi(u"plain");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "plain");
  test::ScopedEnv zero("ZARK_ANSI_CODEPAGE", "0");
  EXPECT_EQ(AnsiCodePage(), kSystemAnsiCodePage);
}

TEST(Win32PathText, CaseAndSeparatorsAsTheFileSystemsCompare) {
  const struct {
    std::u16string a, b;
    bool same;
  } cases[] = {
      {u"C:\\Data\\file.TXT", u"c:/data/FILE.txt", true},
      {u"C:\\data", u"C:\\data2", false},
      {u"\u00c9t\u00e9", u"\u00e9T\u00c9", true},
      {u"", u"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SamePathText(c.a, c.b), c.same) << Utf16ToUtf8Replacing(c.a);
  EXPECT_EQ(LastSeparator(u"C:\\a/b"), 4u);
  // The search starts at index 3, past the backslash at 2, and finds the slash at 4. Both kinds
  // count as separators.
  EXPECT_EQ(NextSeparator(u"C:\\a/b", 3), 4u);
  // A separator already there is kept as it is, even a forward slash; one is added, a backslash,
  // only where none ends the folder.
  EXPECT_EQ(JoinPath(u"C:\\a/", u"b"), u"C:\\a/b");
  EXPECT_EQ(JoinPath(u"C:\\a", u"b"), u"C:\\a\\b");
}

TEST(Win32Module, FileOfTheCodeAndItsFolder) {
  // The tests link the engine statically: its code lies in this program.
  wchar_t self[MAX_PATH];
  // The returned length leaves out the terminator, so it serves directly as the length of the
  // expected string.
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(ModuleFileName(), std::u16string(reinterpret_cast<const char16_t*>(self), n));
  const std::u16string& folder = ModuleDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'\\');
  EXPECT_EQ(ModuleFileName().substr(0, folder.size()), folder);
  EXPECT_FALSE(OsVersion().empty());
  EXPECT_TRUE(ExtentQueryAvailable());
}

TEST(Win32Settings, UserFileUnderAppDataAndTheEnvironmentFirst) {
  test::ScratchDir dir;
  fs::create_directories(dir / "Zark");
  // The comment line is skipped and the blanks around the equals sign are dropped, while the value
  // stays text: 0x2A is not turned into 42.
  test::WriteFile(dir / "Zark" / "settings", std::string("# comment\nwin-test-value = 0x2A\n"));
  test::ScopedEnv appdata("APPDATA", dir.path().string());
  // Cleared first, because a variable already set on the machine would win over the file.
  test::ScopedEnv unset("ZARK_WIN_TEST_VALUE", std::nullopt);
  auto found = FindSetting("win-test-value");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value, "0x2A");
  EXPECT_EQ(found->source, (dir / "Zark" / "settings").string());
  // The settings file is still in place, so the second lookup shows which source wins. The
  // variable's name is the key in capitals with underscores, behind ZARK_.
  test::ScopedEnv env("ZARK_WIN_TEST_VALUE",
                      "\xe6\x97\xa5");  // UTF-8 of a kanji, as UTF-16 in the environment
  found = FindSetting("win-test-value");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value, "\xe6\x97\xa5");
  EXPECT_EQ(found->source, "environment variable ZARK_WIN_TEST_VALUE");
}

TEST(Win32Identity, NamesOfOneFileAndVolumeRoots) {
  test::ScratchDir dir;
  test::WriteFile(dir / "a", std::string("x"));
  auto a = IdentityOf((dir / "a").u16string());
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_TRUE(a->regularFile);
  EXPECT_FALSE(a->mountRoot);
  // Some file systems have no hard links; there the comparison of two names is left out rather
  // than failed.
  if (::CreateHardLinkW((dir / "b").c_str(), (dir / "a").c_str(), nullptr)) {
    auto b = IdentityOf((dir / "b").u16string());
    ASSERT_TRUE(b);
    // File numbers are unique only within one volume, so equal numbers prove one file only
    // together with the same mount.
    EXPECT_EQ(b->inode, a->inode);
    EXPECT_TRUE(SameMount(*a, *b));
    EXPECT_EQ(b->links, 2u);
  }
  auto folder = IdentityOf(dir.path().u16string());
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->regularFile);
  EXPECT_FALSE(folder->mountRoot);
  auto root = IdentityOf(u"C:\\");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->mountRoot);
  EXPECT_TRUE(SyncFolder(dir.path().u16string())) << "a folder open for writing can be flushed";
}

TEST(Win32Clocks, OneMonotonicClockAndTheSystemTime) {
  const uint64_t ns = MonotonicNanos();
  // Read after the nanoseconds, so that it cannot be the smaller one; swapping the two reads could
  // fail at a millisecond's edge.
  const uint64_t ms = TickCount64();
  EXPECT_LE(ns / 1000000, ms);
  EXPECT_LT(ms - ns / 1000000, 1000u);
  FILETIME ft{};
  ::GetSystemTimeAsFileTime(&ft);
  const uint64_t system = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const uint64_t now = FileTimeNow();
  // Both values are unsigned counts of 100 ns, so the smaller is taken from the larger to avoid
  // wrapping, and 10000000 units make one second.
  EXPECT_LT(now > system ? now - system : system - now, 10000000u) << "within a second";
  const UnixTime unix = UnixTimeNow();
  EXPECT_GT(unix.seconds, 1600000000);
}

TEST(Win32SecureMemory, LockedZeroedPagesAndNoErrorReporting) {
  const std::size_t n = 5000;  // more than one page
  auto* p = static_cast<uint8_t*>(SecureAlloc(n));
  ASSERT_NE(p, nullptr);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << i;
  // The query rounds an address down to its page, so a base equal to p proves that the block
  // starts on a page boundary. With pages of 4096 bytes, 5000 bytes take two, hence at least 8192
  // below.
  MEMORY_BASIC_INFORMATION info{};
  ASSERT_NE(::VirtualQuery(p, &info, sizeof info), 0u);
  EXPECT_EQ(info.BaseAddress, p) << "whole pages of their own";
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
  EXPECT_GE(info.RegionSize, 8192u);
  p[n - 1] = 1;
  SecureFree(p, n);
  // Only the address is looked up; the released memory is not read.
  ASSERT_NE(::VirtualQuery(p, &info, sizeof info), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE)) << "released";

  // The error mode belongs to the whole process, so it is saved here and put back at the end for
  // the tests that follow.
  const UINT before = ::GetErrorMode();
  ASSERT_TRUE(DisableCoreDumps());
  EXPECT_TRUE(::GetErrorMode() & SEM_NOGPFAULTERRORBOX) << "no error reporting, so no dump";
  EXPECT_EQ(::GetErrorMode() & before, before) << "the host's own flags stay";
  ::SetErrorMode(before);
}

TEST(Win32Random, FillsWholeRequests) {
  std::vector<uint8_t> a(4096), b(4096);
  ASSERT_TRUE(OsRandom(a.data(), a.size()));
  ASSERT_TRUE(OsRandom(b.data(), b.size()));
  // Two random blocks of 4096 bytes are equal with negligible probability, so a match means the
  // buffers were not filled.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<uint8_t>(4096, 0));
}

}  // namespace
}  // namespace zk::platform
#endif  // _WIN32
