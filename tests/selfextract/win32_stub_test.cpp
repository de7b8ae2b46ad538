// The Windows stub and the resource update of its copy: the texts and the icon that a build
// writes land in the program's own resources (and the program stays a sound PE file), and a
// program built by ZarkCipher.dll restores its folder, refuses a wrong password and says
// when it is damaged.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/module.h"
#include "selfextract/builder.h"
#include "selfextract/sfx_fixture.h"
#include "selfextract/sfx_format.h"
#include "selfextract/stub_copy.h"
#include "support/scratch.h"
#include "zark/zark.h"

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::WriteFile;

namespace {

std::wstring Wide(const fs::path& p) { return p.wstring(); }

// The stub the builders take: "KVHeadJ.dat" beside this test program.
fs::path StubBesideTests() {
  const std::u16string& dir = zk::platform::ModuleDirectory();
  return fs::path(std::wstring(dir.begin(), dir.end())) / "KVHeadJ.dat";
}

// The sections of a PE file as its headers give them, after checking that the headers and
// every section lie inside the file, that the sections follow each other without gaps or
// overlaps and end the file (nothing left behind them), that no COFF symbol table is
// claimed, and that the resource directory lies inside the resource section.
struct PeCheck {
  bool sound = false;
  std::string why;
};
PeCheck CheckPe(const std::vector<uint8_t>& d, std::size_t image_end) {
  using zk::le::Load16;
  using zk::le::Load32;
  PeCheck r;
  auto fail = [&](const char* why) {
    r.why = why;
    return r;
  };
  if (d.size() < 0x40 || d[0] != 'M' || d[1] != 'Z') return fail("no MZ header");
  const uint32_t pe = Load32(d.data() + 0x3c);
  if (pe + 24 > d.size() || std::memcmp(d.data() + pe, "PE\0\0", 4) != 0) return fail("no PE header");
  const uint16_t sections = Load16(d.data() + pe + 6);
  const uint32_t symbols = Load32(d.data() + pe + 12), symbolCount = Load32(d.data() + pe + 16);
  const uint16_t optional = Load16(d.data() + pe + 20);
  const std::size_t opt = pe + 24, table = opt + optional;
  if (table + 40u * sections > d.size() || optional < 96 + 8 * 3) return fail("headers beyond the file");
  if (symbols != 0 || symbolCount != 0) return fail("a COFF symbol table is claimed");
  const uint32_t rsrcVa = Load32(d.data() + opt + 96 + 8 * 2),
                 rsrcSize = Load32(d.data() + opt + 96 + 8 * 2 + 4);
  uint64_t expect = 0;
  bool resourcesPlaced = false;
  for (uint16_t i = 0; i < sections; ++i) {
    const uint8_t* s = d.data() + table + 40u * i;
    const uint32_t vsize = Load32(s + 8), va = Load32(s + 12), rawSize = Load32(s + 16), raw = Load32(s + 20);
    if (rawSize == 0) continue;
    if (expect != 0 && raw != expect) return fail("sections do not follow each other");
    if (uint64_t{raw} + rawSize > image_end) return fail("a section runs past the image");
    expect = uint64_t{raw} + rawSize;
    if (rsrcVa >= va && uint64_t{rsrcVa} + rsrcSize <= uint64_t{va} + std::max(vsize, rawSize))
      resourcesPlaced = true;
  }
  if (expect != image_end) return fail("bytes are left behind the last section");
  if (!resourcesPlaced) return fail("the resource directory lies outside every section");
  r.sound = true;
  return r;
}

// A resource of a module loaded as data; empty when it is not there.
std::vector<uint8_t> Resource(HMODULE m, LPCWSTR type, WORD id, WORD language) {
  HRSRC r = FindResourceExW(m, type, MAKEINTRESOURCEW(id), language);
  if (!r) return {};
  const auto* p = static_cast<const uint8_t*>(LockResource(LoadResource(m, r)));
  return p ? std::vector<uint8_t>(p, p + SizeofResource(m, r)) : std::vector<uint8_t>{};
}

// String id of a module loaded as data, up to its first NUL.
std::wstring Text(HMODULE m, UINT id) {
  const wchar_t* p = nullptr;
  const int n = LoadStringW(m, id, reinterpret_cast<wchar_t*>(&p), 0);
  if (n <= 0 || !p) return {};
  std::wstring s(p, static_cast<std::size_t>(n));
  return s.substr(0, s.find(L'\0'));
}

struct DataModule {
  HMODULE m = nullptr;
  explicit DataModule(const fs::path& p)
      : m(LoadLibraryExW(Wide(p).c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~DataModule() {
    if (m) FreeLibrary(m);
  }
};

// An icon file whose second image is the 32 x 32, 16-colour one.
std::vector<uint8_t> TwoImageIcon() { return zk::test::MakeIcon({{16, 16, 16, 296}, {32, 32, 16, 744}}); }

TEST(Win32StubResources, PersonalisedCopyHoldsTheTextsAndIconAndStaysSound) {
  zk::test::ScratchDir dir;
  const fs::path stub = StubBesideTests();
  ASSERT_TRUE(fs::exists(stub)) << stub;
  const auto original = ReadFile(stub);
  {
    const PeCheck before = CheckPe(original, original.size());
    ASSERT_TRUE(before.sound) << "the stub itself: " << before.why;
  }
  WriteFile(dir / "icon.ico", TwoImageIcon());

  struct Case {
    const char* name;
    std::u16string first, second;
    bool icon;
    int32_t code;
  } cases[] = {
      {"all three", u"最初のテキスト first", u"second text: 復元しました", true, zk::sfx::kBuilt},
      {"texts only", u"only the first", u"and the second", false, zk::sfx::kBuilt},
      {"first too long", std::u16string(251, u'x'), u"kept out", true, zk::sfx::kFirstTextFailed},
      {"second too long", u"first stays", std::u16string(251, u'y'), true, zk::sfx::kSecondTextFailed},
      {"longest texts", std::u16string(250, u'a'), std::u16string(250, u'b'), false, zk::sfx::kBuilt},
  };
  DataModule plain(stub);
  ASSERT_TRUE(plain.m);
  const std::wstring defaultFirst = Text(plain.m, zk::sfx::kFirstTextId);
  const std::wstring defaultSecond = Text(plain.m, zk::sfx::kSecondTextId);
  const auto defaultIcon = Resource(plain.m, RT_ICON, 1, zk::sfx::kResourceLanguage);
  ASSERT_FALSE(defaultFirst.empty());
  ASSERT_FALSE(defaultIcon.empty());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = dir / "KVHeadJ.exe";
    WriteFile(copy, original);
    const std::u16string icon = c.icon ? zk::test::U16(dir / "icon.ico") : u"";
    EXPECT_EQ(zk::sfx::PersonaliseStubFile(zk::test::U16(copy), icon, c.second, c.first), c.code);

    const auto bytes = ReadFile(copy);
    const PeCheck check = CheckPe(bytes, bytes.size());
    EXPECT_TRUE(check.sound) << check.why;
    DataModule m(copy);
    ASSERT_TRUE(m.m);
    const bool firstIn = c.code == zk::sfx::kBuilt || c.code == zk::sfx::kSecondTextFailed;
    const bool secondIn = c.code == zk::sfx::kBuilt;
    const bool iconIn = c.code == zk::sfx::kBuilt && c.icon;
    EXPECT_EQ(Text(m.m, zk::sfx::kFirstTextId),
              firstIn ? std::wstring(c.first.begin(), c.first.end()) : defaultFirst);
    EXPECT_EQ(Text(m.m, zk::sfx::kSecondTextId),
              secondIn ? std::wstring(c.second.begin(), c.second.end()) : defaultSecond);
    if (firstIn) {
      // The block is the builder's: the text has the fixed length 250, the others are empty.
      EXPECT_EQ(Resource(m.m, RT_STRING, zk::sfx::kFirstTextBlock, zk::sfx::kResourceLanguage).size(),
                zk::sfx::kStringBlockSize);
      EXPECT_EQ(Text(m.m, zk::sfx::kFirstTextId + 1), L"");
    }
    EXPECT_EQ(Resource(m.m, RT_ICON, 1, zk::sfx::kResourceLanguage),
              iconIn ? std::vector<uint8_t>(744, 2) : defaultIcon);
    // What the build does not write stays: the password dialog and the icon group.
    EXPECT_NE(FindResourceW(m.m, MAKEINTRESOURCEW(100), RT_DIALOG), nullptr);
    EXPECT_NE(FindResourceW(m.m, MAKEINTRESOURCEW(1), RT_GROUP_ICON), nullptr);
  }
}

TEST(Win32StubResources, IconFaultsKeepTheTexts) {
  zk::test::ScratchDir dir;
  WriteFile(dir / "small.ico", zk::test::MakeIcon({{16, 16, 16, 296}, {32, 32, 0, 2216}}));
  WriteFile(dir / "short.ico", std::vector<uint8_t>{0, 0, 1, 0, 9, 0});
  const struct {
    const char* name;
    std::u16string icon;
    int32_t code;
  } cases[] = {
      {"no 32 x 32 16-colour image", zk::test::U16(dir / "small.ico"), zk::sfx::kNoIconImage},
      {"directory past the end", zk::test::U16(dir / "short.ico"), zk::sfx::kIconUnreadable},
      {"not an .ico name", zk::test::U16(dir / "small.icon"), zk::sfx::kIconUnreadable},
      {"missing file", zk::test::U16(dir / "missing.ico"), zk::sfx::kIconUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = dir / "copy.exe";
    WriteFile(copy, ReadFile(StubBesideTests()));
    EXPECT_EQ(zk::sfx::PersonaliseStubFile(zk::test::U16(copy), c.icon, u"two", u"one"), c.code);
    DataModule m(copy);
    ASSERT_TRUE(m.m);
    EXPECT_EQ(Text(m.m, zk::sfx::kFirstTextId), L"one");
    EXPECT_EQ(Text(m.m, zk::sfx::kSecondTextId), L"two");
  }
}

// ---- Programs built by the library, run -------------------------------------------------

struct ProgramRun {
  DWORD exit = 0xFFFFFFFF;
  std::string out, err;
};

std::string Drain(HANDLE h) {
  std::string s;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) s.append(buf, got);
  return s;
}

// Runs program with args, the text on its standard input; waits at most two minutes.
ProgramRun RunProgram(const fs::path& program, const std::wstring& args, const std::string& input) {
  ProgramRun r;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << "pipes";
    return r;
  }
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inRead;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  std::wstring line = L"\"" + Wide(program) + L"\" " + args;
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!started) {
    ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
    CloseHandle(inWrite);
    CloseHandle(outRead);
    CloseHandle(errRead);
    return r;
  }
  DWORD wrote = 0;
  WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &wrote, nullptr);
  CloseHandle(inWrite);
  r.out = Drain(outRead);
  r.err = Drain(errRead);
  if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << program << " did not end";
    TerminateProcess(pi.hProcess, 99);
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  GetExitCodeProcess(pi.hProcess, &r.exit);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  CloseHandle(outRead);
  CloseHandle(errRead);
  return r;
}

void MakeTree(const fs::path& root) {
  fs::create_directories(root / "sub" / "deeper");
  WriteFile(root / "note.txt", std::string("hello, world\n"));
  WriteFile(root / "sub" / "data.bin", zk::test::RandomBytes(150000, 7));
  WriteFile(root / "sub" / "deeper" / u8"日本.txt", std::string("こんにちは"));
}

void ExpectSameTree(const fs::path& a, const fs::path& b) {
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(a)) {
    const fs::path rel = fs::relative(e.path(), a);
    ASSERT_TRUE(fs::exists(b / rel)) << rel;
    if (e.is_regular_file()) {
      EXPECT_EQ(ReadFile(e.path()), ReadFile(b / rel)) << rel;
      ++files;
    }
  }
  for (const auto& e : fs::recursive_directory_iterator(b))
    EXPECT_TRUE(fs::exists(a / fs::relative(e.path(), b))) << "extra " << e.path();
  EXPECT_EQ(files, 3u);
}

// The library's Encode, from ZarkCipher.dll of the build tree (which finds the stub files
// beside itself).
class LibraryBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path dll = zk::test::BuildDir() / "src" / "ZarkCipher.dll";
    ASSERT_TRUE(fs::exists(dll)) << dll;
    ASSERT_TRUE(fs::exists(dll.parent_path() / "KVHeadJ.dat"));
    ASSERT_TRUE(fs::exists(dll.parent_path() / "ZarkProc.dat"));
    library_ = LoadLibraryW(Wide(dll).c_str());
    ASSERT_TRUE(library_) << GetLastError();
    encode_ =
        reinterpret_cast<decltype(&Encode)>(reinterpret_cast<void*>(GetProcAddress(library_, "Encode")));
    set_host_ = reinterpret_cast<decltype(&ZkSetHostCallbacks)>(
        reinterpret_cast<void*>(GetProcAddress(library_, "ZkSetHostCallbacks")));
    ASSERT_TRUE(encode_ && set_host_);
    // No windows in the test: a record without callbacks keeps the library silent.
    ZkHostCallbacks silent{};
    silent.size = sizeof silent;
    set_host_(&silent);
  }
  void TearDown() override {
    if (library_) FreeLibrary(library_);
  }

  // Builds the program of folder `source` (in its folder) with the texts and icon.
  int32_t Build(const fs::path& source, const char* password, const std::u16string& first,
                const std::u16string& second, const std::u16string& icon) {
    const std::u16string src = zk::test::U16(source);
    return encode_(src.c_str(), password, second.c_str(), 1, 0, 1, 0, 0, u"", u"", first.c_str(), 0,
                   icon.c_str());
  }

  HMODULE library_ = nullptr;
  decltype(&Encode) encode_ = nullptr;
  decltype(&ZkSetHostCallbacks) set_host_ = nullptr;
};

// Runs a built program of the folder `report` with the password into a fresh "out" folder
// and checks what it restores and says.
void ExpectProgramRestores(const fs::path& dir, const fs::path& program, const std::string& first,
                           const std::string& second) {
  fs::create_directories(dir / "out");
  const std::wstring out = L"--quiet --password-stdin --out \"" + Wide(dir / "out") + L"\"";
  const ProgramRun wrong = RunProgram(program, out, "wrong\n");
  EXPECT_EQ(wrong.exit, 10u) << wrong.err;
  EXPECT_NE(wrong.err.find("password is wrong"), std::string::npos) << wrong.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));

  const ProgramRun run = RunProgram(program, out, "pass word\r\n");
  ASSERT_EQ(run.exit, 0u) << run.err;
  EXPECT_NE(run.out.find(first), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(second), std::string::npos) << run.out;
  ExpectSameTree(dir / "report", dir / "out" / "report");
  // Nothing of the working folder stays behind.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir / "out")) entries += e.path().filename() != "report";
  EXPECT_EQ(entries, 0u);
}

// The program carries the texts and the icon in its own resources, and its last 528 bytes
// are the trailer, with the container's length first.
void ExpectPersonalised(const fs::path& program, const std::wstring& first, const std::wstring& second) {
  {
    DataModule m(program);
    ASSERT_TRUE(m.m);
    EXPECT_EQ(Text(m.m, zk::sfx::kFirstTextId), first);
    EXPECT_EQ(Text(m.m, zk::sfx::kSecondTextId), second);
    EXPECT_EQ(Resource(m.m, RT_ICON, 1, zk::sfx::kResourceLanguage), std::vector<uint8_t>(744, 2));
  }
  const auto bytes = ReadFile(program);
  ASSERT_GT(bytes.size(), zk::sfx::kTrailerSize);
  EXPECT_GT(zk::le::Load32(bytes.data() + bytes.size() - zk::sfx::kTrailerSize), 0u);
}

TEST_F(LibraryBuild, EngineBuilderWithItsOwnTemporaryFolderMakesARestoringProgram) {
  zk::test::ScratchDir dir;
  MakeTree(dir / "report");
  WriteFile(dir / "icon.ico", TwoImageIcon());
  fs::create_directories(dir / "temp");
  // The container, made by the library; the builder of the engine linked into this test,
  // with the stub files of the library's folder and a temporary-files folder of the test's
  // own.
  const std::u16string source = zk::test::U16(dir / "report");
  ASSERT_EQ(encode_(source.c_str(), "pass word", u"", 0, 0, 1, 0, 0, u"", u"", u"", 0, u""), 0);
  const fs::path container = dir / "report.zf4";
  ASSERT_TRUE(fs::exists(container));
  zk::sfx::BuilderFolders folders;
  folders.library = zk::test::U16(zk::test::BuildDir() / "src");
  folders.temp = zk::test::U16(dir / "temp");
  ASSERT_EQ(
      zk::sfx::BuildSelfDecryptingExeIn(folders, zk::test::U16(container), zk::test::U16(dir / "icon.ico"),
                                        nullptr, 1, u"done: 完了", u"最初の説明 intro"),
      0);
  const fs::path program = dir / "report.exe";
  ExpectPersonalised(program, L"最初の説明 intro", L"done: 完了");
  // The personalised copy is gone with the build.
  EXPECT_TRUE(fs::is_empty(dir / "temp"));
  fs::remove(container);
  ExpectProgramRestores(dir.path(), program, "最初の説明 intro", "done: 完了");
}

TEST_F(LibraryBuild, ProgramRestoresTheFolderAndShowsItsTexts) {
  zk::test::ScratchDir dir;
  MakeTree(dir / "report");
  WriteFile(dir / "icon.ico", TwoImageIcon());
  const int32_t built =
      Build(dir / "report", "pass word", u"最初の説明 intro", u"done: 完了", zk::test::U16(dir / "icon.ico"));
  const fs::path program = dir / "report.exe";
  ASSERT_TRUE(fs::exists(program)) << built;
  // 0: personalised; 3..7 would say where the library's personalisation stopped.
  EXPECT_EQ(built, 0);
  if (built == 0) ExpectPersonalised(program, L"最初の説明 intro", L"done: 完了");
  ExpectProgramRestores(dir.path(), program, built == 0 ? "最初の説明 intro" : "",
                        built == 0 ? "done: 完了" : "");
}

TEST_F(LibraryBuild, DamagedProgramSaysSo) {
  zk::test::ScratchDir dir;
  MakeTree(dir / "set");
  ASSERT_GE(Build(dir / "set", "pw", u"", u"", u""), 0);
  const auto bytes = ReadFile(dir / "set.exe");
  const uint32_t length = zk::le::Load32(bytes.data() + bytes.size() - zk::sfx::kTrailerSize);
  ASSERT_GT(length, 200u);
  const std::size_t containerAt = bytes.size() - zk::sfx::kTrailerSize - length;

  struct Case {
    const char* name;
    std::vector<uint8_t> program;
    DWORD exit;
    const char* says;
  };
  std::vector<Case> cases;
  // Cut short: the trailer is gone and what stands in its place is no trailer.
  cases.push_back({"cut short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 700), 17, "damaged"});
  // The container's header spoiled: the data inside is no container.
  auto spoiled = bytes;
  for (std::size_t i = 0; i < 72; ++i) spoiled[containerAt + i] ^= 0x5A;
  cases.push_back({"container spoiled", spoiled, 17, "damaged"});
  // A container length past the start of the file.
  auto beyond = bytes;
  zk::le::Store32(beyond.data() + beyond.size() - zk::sfx::kTrailerSize, 0x7FFFFFFF);
  cases.push_back({"length past the start", beyond, 17, "damaged"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path program = dir / (std::string(c.name) + ".exe");
    WriteFile(program, c.program);
    fs::create_directories(dir / "out");
    const ProgramRun run =
        RunProgram(program, L"--quiet --password-stdin --out \"" + Wide(dir / "out") + L"\"", "pw\n");
    EXPECT_EQ(run.exit, c.exit) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// ---- The dialog ----------------------------------------------------------------------------

// The first visible top-level window of process pid that holds a child with control id
// `control` (0: any window), or null.
struct WindowSearch {
  DWORD pid;
  int control;
  HWND found;
};
BOOL CALLBACK MatchWindow(HWND w, LPARAM p) {
  auto* s = reinterpret_cast<WindowSearch*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  if (owner != s->pid || !IsWindowVisible(w)) return TRUE;
  if (s->control != 0 && !GetDlgItem(w, s->control)) return TRUE;
  s->found = w;
  return FALSE;
}
HWND FindProcessWindow(DWORD pid, int control) {
  WindowSearch search{pid, control, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Waits up to a minute for the window, or until the process ends.
HWND WaitForWindow(DWORD pid, int control, HANDLE process) {
  for (int i = 0; i < 600; ++i) {
    if (HWND w = FindProcessWindow(pid, control)) return w;
    if (WaitForSingleObject(process, 100) == WAIT_OBJECT_0) return FindProcessWindow(pid, control);
  }
  return nullptr;
}

// Texts of another process's controls go through messages (GetWindowTextW and
// SetWindowTextW do not reach them).
std::wstring WindowText(HWND w) {
  wchar_t text[1024] = {};
  SendMessageW(w, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}
void SetText(HWND w, const std::wstring& text) {
  SendMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// The password dialog shows the first text, takes the password and the folder, and the
// message at the end shows the second text. Needs a display (xvfb-run under Wine).
TEST_F(LibraryBuild, PasswordDialogRestoresIntoTheChosenFolder) {
  zk::test::ScratchDir dir;
  MakeTree(dir / "report");
  fs::create_directories(dir / "temp");
  const std::u16string source = zk::test::U16(dir / "report");
  ASSERT_EQ(encode_(source.c_str(), "pass word", u"", 0, 0, 1, 0, 0, u"", u"", u"", 0, u""), 0);
  zk::sfx::BuilderFolders folders;
  folders.library = zk::test::U16(zk::test::BuildDir() / "src");
  folders.temp = zk::test::U16(dir / "temp");
  ASSERT_EQ(zk::sfx::BuildSelfDecryptingExeIn(folders, zk::test::U16(dir / "report.zf4"), u"", nullptr, 1,
                                              u"二番目: restored", u"一番目: type it"),
            0);
  fs::create_directories(dir / "chosen");

  STARTUPINFOW si{};
  si.cb = sizeof si;
  std::wstring line = L"\"" + Wide(dir / "report.exe") + L"\"";
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  struct Closer {
    PROCESS_INFORMATION& pi;
    ~Closer() {
      if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  } closer{pi};

  constexpr int kIntro = 101, kPassword = 102, kFolder = 103;
  HWND dialog = WaitForWindow(pi.dwProcessId, kPassword, pi.hProcess);
  if (!dialog && WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    if (code == 1) GTEST_SKIP() << "the program cannot show windows here (no display: run under xvfb-run)";
  }
  ASSERT_TRUE(dialog) << "no password dialog";
  EXPECT_EQ(WindowText(GetDlgItem(dialog, kIntro)), L"一番目: type it");
  // The folder defaults to the program's own.
  EXPECT_EQ(fs::path(WindowText(GetDlgItem(dialog, kFolder))), dir.path());
  SetText(GetDlgItem(dialog, kFolder), Wide(dir / "chosen"));
  SetText(GetDlgItem(dialog, kPassword), L"pass word");
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);

  // The message box at the end: its text is the second text.
  HWND box = nullptr;
  for (int i = 0; i < 600 && !box; ++i) {
    HWND w = FindProcessWindow(pi.dwProcessId, 0xFFFF);
    if (w && w != dialog && !GetDlgItem(w, kPassword)) box = w;
    if (!box) Sleep(100);
  }
  ASSERT_TRUE(box) << "no message at the end";
  EXPECT_EQ(WindowText(GetDlgItem(box, 0xFFFF)), L"二番目: restored");
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exit = 99;
  GetExitCodeProcess(pi.hProcess, &exit);
  EXPECT_EQ(exit, 0u);
  ExpectSameTree(dir / "report", dir / "chosen" / "report");
}

}  // namespace

#endif  // _WIN32
