/*
 * Builds self-decrypting programs in a scratch folder and takes the results apart again. The
 * fixture lays out a stub, a companion and a container; a build personalises a temporary copy of
 * the stub and joins it with the other two and a 528-byte trailer. The checks measure from the end
 * of the program, since the stub part may change its size on Windows. Positive results up to 7
 * name a personalisation step that failed while the program was still built, and negative ones
 * mean that no new program was made. The later tests cover what remains after failure, cancel, a
 * full disk and a killed process.
 */
#include "selfextract/builder.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifndef NAME_MAX
#define NAME_MAX 255  // the longest name of one path component on Windows
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "format/container_format.h"
#include "platform/strings.h"
#include "progress/texts.h"
#include "selfextract/sfx_fixture.h"
#include "selfextract/sfx_format.h"
#include "support/links.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace fs = std::filesystem;
using namespace zk::sfx;
using zk::format::Load32;
using zk::test::ReadFile;
using zk::test::U16;
using zk::test::WriteFile;

namespace {

// A library folder holding this test program as the stub and a small companion, a
// temporary-files folder, and a container of arbitrary bytes (the builder only joins files).
class Builder : public ::testing::Test {
 protected:
  // The running test program serves as the stub because it is a real executable with a resource
  // area that can be filled. The folder strings carry a closing separator here, whereas
  // BuildSelfDecryptingExeFromFolder is given its folder without one.
  void SetUp() override {
    fs::create_directories(dir.path() / "lib");
    fs::create_directories(dir.path() / "tmp");
    stub = zk::test::ReadSelf();
    companion = EncodeCompanion("companion text");
    container = zk::test::RandomBytes(100000, 7);
    WriteFile(dir / "lib" / "KVHeadJ.dat", stub);
    WriteFile(dir / "lib" / "ZarkProc.dat", companion);
    WriteFile(dir / "report.zf4", container);
    folders.library = U16(dir / "lib") + zk::platform::kPathSeparator;
    folders.temp = U16(dir / "tmp") + zk::platform::kPathSeparator;
  }

  // The second text comes before the first, in the order the builder takes them. The folders are
  // read at each call, so a test may change them beforehand. Mode 1 replaces an existing program
  // without asking.
  int32_t Build(const fs::path& c, std::u16string_view icon = {}, int32_t mode = 1,
                std::u16string_view second = {}, std::u16string_view first = {},
                zk::progress::ProgressDialog* progress = nullptr) {
    return BuildSelfDecryptingExeIn(folders, U16(c), icon, progress, mode, second, first);
  }

  // The stub part of a program (everything before the companion).
  std::vector<uint8_t> StubPart(const std::vector<uint8_t>& program) const {
    // Counts back from the end, which also works when the stub part has another size than the stub
    // file. The program must be at least as long as companion, container and trailer together.
    return {program.begin(),
            program.end() - static_cast<std::ptrdiff_t>(companion.size() + container.size() + 528)};
  }
  // The resource area in the stub part of a program.
  static std::vector<uint8_t> AreaOf(std::vector<uint8_t> file) {
    // Reads from the vector behind ctx and refuses ranges that go past its end. The offset is
    // compared first, so the subtraction cannot wrap: with 100 bytes, offset 90 and length 20 fail
    // because 20 is more than 10, and offset 110 fails before anything is subtracted.
    auto reader = [](void* ctx, uint64_t off, void* out, std::size_t n) {
      auto* b = static_cast<std::vector<uint8_t>*>(ctx);
      if (off > b->size() || n > b->size() - off) return false;
      std::memcpy(out, b->data() + off, n);
      return true;
    };
    auto place = FindResourceSection(file.size(), reader, &file);
    // A program without a resource section gives an empty area rather than an error.
    if (!place) return {};
    return {file.begin() + static_cast<std::ptrdiff_t>(place->offset),
            file.begin() + static_cast<std::ptrdiff_t>(place->offset + place->size)};
  }

  // The texts of a built program.
  PersonalTexts TextsOf(const fs::path& program) const {
    return zk::test::ProgramTexts(program, companion.size() + container.size() + 528);
  }

  // stub_rewritten: texts or an icon went into the stub, which on Win32 rewrites its resources
  // (the stub part is then a program of another size).
  void CheckLayout(const fs::path& program, const std::u16string& trailer_path, uint32_t companion_field,
                   bool stub_rewritten = false) {
    // A failed ASSERT leaves this helper only; the calling test goes on with its next line.
    auto bytes = ReadFile(program);
    const std::size_t tail = companion.size() + container.size() + 528;
    // Guards the pointer arithmetic below, which steps back from the end by the length of the
    // tail.
    ASSERT_GT(bytes.size(), tail);
#ifdef _WIN32
    if (stub_rewritten) {
      EXPECT_TRUE(bytes[0] == 'M' && bytes[1] == 'Z');
    } else {
      ASSERT_EQ(bytes.size(), stub.size() + tail);
    }
#else
    (void)stub_rewritten;
    ASSERT_EQ(bytes.size(), stub.size() + tail);
#endif
    // The trailer is the last 528 bytes and starts with two 32-bit fields, the container's length
    // and the companion field. The latter is 0 for programs made through Build and the companion's
    // length for those made from an installation folder.
    const uint8_t* t = bytes.data() + bytes.size() - 528;
    EXPECT_EQ(Load32(t), container.size());
    EXPECT_EQ(Load32(t + 4), companion_field);
    auto layout = ParseProgramLayout(bytes.size(), {t, 528}, nullptr);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->trailer.container_path, trailer_path);
    // The container is looked up through the parsed offset and the companion by counting from the
    // end, so the two ways of finding a part are checked against each other.
    EXPECT_TRUE(std::equal(container.begin(), container.end(),
                           bytes.begin() + static_cast<std::ptrdiff_t>(layout->container_offset)));
    EXPECT_TRUE(
        std::equal(companion.begin(), companion.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail)));
#ifndef _WIN32  // Windows runs a program by its name, not by a mode bit
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR) << "the program must be runnable";
#endif
  }

  // Declared first and therefore destroyed last, after the members that describe its content.
  zk::test::ScratchDir dir;
  BuilderFolders folders;
  // Copies of what SetUp wrote. The checks compare with these and not with the files, since some
  // tests move, remove or replace the files.
  std::vector<uint8_t> stub, companion, container;
};

}  // namespace

TEST_F(Builder, ProgramIsStubCompanionContainerTrailer) {
  zk::test::ScriptedHost host;
  auto* window = zk::progress::OpenProgress(u"job", 10);
  ASSERT_EQ(Build(dir / "report.zf4", {}, 1, u"second", u"first", window), 0);
  zk::progress::DestroyProgress(window);
  CheckLayout(dir / "report.exe", U16(dir / "report.zf4"), 0, true);
  EXPECT_TRUE(fs::exists(dir / "report.zf4")) << "the container stays";
  auto texts = TextsOf(dir / "report.exe");
  EXPECT_EQ(texts.first, u"first");
  EXPECT_EQ(texts.second, u"second");
  // The window showed the build's caption and the container's name.
  ASSERT_EQ(host.views.size(), 1u);
  // The host keeps its record of the window after the window is destroyed, so it can still be read
  // here.
  EXPECT_EQ(host.views.begin()->second.caption, u" 自己復号ファイル作成中...");
  EXPECT_EQ(host.views.begin()->second.file_line, u"report.zf4");
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the personalised copy went with the build";
}

TEST_F(Builder, ProgramPathRules) {
  // The text after the last full stop of the file name is replaced, and a name without one gets
  // .exe added. A path already ending in .exe maps to itself, which is the case the next test
  // builds.
  EXPECT_EQ(ProgramPathFor(u"/a/report.zf4"), u"/a/report.exe");
  EXPECT_EQ(ProgramPathFor(u"/a/archive.tar.000"), u"/a/archive.tar.exe");
  EXPECT_EQ(ProgramPathFor(u"/a.b/noext"), u"/a.b/noext.exe") << "a full stop in a folder is not the name's";
  EXPECT_EQ(ProgramPathFor(u"/a/x.exe"), u"/a/x.exe");
}

TEST_F(Builder, ExeContainerIsReplacedByItsProgram) {
  fs::rename(dir / "report.zf4", dir / "data.exe");
  // Container and program share one path here. The build succeeds with 130 instead of 0, and the
  // trailer still records the path that the program now occupies.
  EXPECT_EQ(Build(dir / "data.exe", {}, 1, {}, u"hi"), 130);
  CheckLayout(dir / "data.exe", U16(dir / "data.exe"), 0, true);
  EXPECT_FALSE(fs::exists(dir / "data~1.exe"));
}

TEST_F(Builder, PersonalisationStopsAtTheFirstFailure) {
#ifdef _WIN32
  GTEST_SKIP() << "the reserved area of the POSIX stub; the Windows stub's resources have tests of their "
                  "own (win32_stub_test.cpp)";
#endif
  // The longest text that fits has 250 characters; one more is refused.
  const std::u16string long_text(251, u'x');
  const std::u16string fits(250, u'y');
  // The entries give width, height, colours and image size. The 32 x 32 image has 0 in the colour
  // field, and the other one has 16 colours but the wrong size, so neither can be used.
  WriteFile(dir / "none.ico", zk::test::MakeIcon({{16, 16, 16, 40}, {32, 32, 0, 40}}));
  WriteFile(dir / "good.ico", zk::test::MakeIcon({{16, 16, 16, 40}, {32, 32, 16, 744}}));
  // One byte more than the slot holds.
  WriteFile(dir / "huge.ico", zk::test::MakeIcon({{32, 32, 16, kIconCapacity + 1}}));
  WriteFile(dir / "short.ico",
            std::vector<uint8_t>({0, 0, 1, 0, 3, 0, 32, 32, 16, 0}));  // 3 entries promised
  // A usable icon whose capital extension alone makes the build refuse it.
  WriteFile(dir / "icon.ICO", zk::test::MakeIcon({{32, 32, 16, 744}}));
  // The steps run in the order first text, second text, icon, and the last three fields say what
  // must be in the stub afterwards. With a second text of 251 characters the result is 4: the
  // first text is already in place, and the icon is not tried.
  struct Case {
    const char* what;
    std::u16string first, second, icon;
    int32_t expected;
    std::u16string first_after, second_after;
    std::size_t icon_bytes;
  } cases[] = {
      {"first text too long", long_text, u"b", {}, 5, u"", u"", 0},
      {"second text too long", fits, long_text, {}, 4, fits, u"", 0},
      {"icon path not .ico", u"a", u"b", U16(dir / "icon.ICO"), 3, u"a", u"b", 0},
      {"icon file missing", u"a", u"b", U16(dir / "missing.ico"), 3, u"a", u"b", 0},
      {"icon file cut short", u"a", u"b", U16(dir / "short.ico"), 3, u"a", u"b", 0},
      {"no 32 x 32 16-colour image", u"a", u"b", U16(dir / "none.ico"), 6, u"a", u"b", 0},
      {"image larger than the slot", u"a", u"b", U16(dir / "huge.ico"), 7, u"a", u"b", 0},
      {"everything in place", u"a", u"b", U16(dir / "good.ico"), 0, u"a", u"b", 744},
      {"empty texts leave their blocks", u"", u"", U16(dir / "good.ico"), 0, u"", u"", 744},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "report.exe");
    // A result above 0 still comes with a program, which is why the file is read and checked in
    // all the cases.
    ASSERT_EQ(Build(dir / "report.zf4", c.icon, 1, c.second, c.first), c.expected) << c.what;
    auto program = ReadFile(dir / "report.exe");
    ASSERT_EQ(program.size(), stub.size() + companion.size() + container.size() + 528) << c.what;
    auto area = AreaOf(StubPart(program));
    auto texts = ReadPersonalTexts(area);
    EXPECT_EQ(texts.first, c.first_after) << c.what;
    EXPECT_EQ(texts.second, c.second_after) << c.what;
    auto parsed = ParseResourceArea(area);
    ASSERT_TRUE(parsed) << c.what;
    // The slot's length stays 0 unless an image was placed, so a refused icon leaves no trace
    // here.
    EXPECT_EQ(parsed->Find(kTypeIcon, kIconId)->length, c.icon_bytes) << c.what;
    if (c.expected == 5) {
      EXPECT_EQ(StubPart(program), stub) << "built from the unpersonalised copy";
    }
  }
}

// Modes of 0 and below refuse with -15 and do not ask. Mode 2 asks, and a no gives -17 with the
// old program kept.
TEST_F(Builder, ExistingProgramAndOverwriteModes) {
  const std::vector<uint8_t> old = {1, 2, 3};
  struct Case {
    const char* what;
    int32_t mode;
    int32_t answer;  // the yes/no question's answer (mode above 1)
    int32_t expected;
    bool replaced;
    int questions;
  } cases[] = {
      {"mode 0 refuses", 0, 0, -15, false, 0},
      {"negative mode refuses", -3, 0, -15, false, 0},
      {"mode 1 replaces without asking", 1, 0, 0, true, 0},
      {"mode 2 asks, no", 2, ZK_ID_CANCEL, -17, false, 1},
      {"mode 2 asks, yes", 2, ZK_ID_OK, 0, true, 1},
  };
  for (const auto& c : cases) {
    zk::test::ScriptedHost host;
    // Queued in all cases; the modes that do not ask leave it unused, which the count of questions
    // confirms.
    host.yes_no_answers.push_back(c.answer);
    WriteFile(dir / "report.exe", old);
    EXPECT_EQ(Build(dir / "report.zf4", {}, c.mode), c.expected) << c.what;
    auto now = ReadFile(dir / "report.exe");
    EXPECT_EQ(now != old, c.replaced) << c.what;
    int asked = 0;
    // The comparison adds 1 for each matching call and 0 for the others.
    for (const auto& call : host.calls) asked += call.kind == "overwrite_yes_no";
    EXPECT_EQ(asked, c.questions) << c.what;
  }
}

// If the copy were written through the link, the stub would end up in victim.txt. The build has to
// put its copy under another name, and the text found in the program shows that personalisation
// still took place.
TEST_F(Builder, PlantedLinkForTheCopyIsNotFollowed) {
  // Someone put a link where the personalised copy goes, aiming at a file of the user's.
  WriteFile(dir / "victim.txt", std::string("keep me"));
  if (!zk::test::MakeSymlink(dir / "victim.txt", dir / "tmp" / "KVHeadJ.exe", false))
    GTEST_SKIP() << zk::test::kNoSymlinks;
  ASSERT_EQ(Build(dir / "report.zf4", {}, 1, {}, u"text"), 0);
  EXPECT_EQ(ReadFile(dir / "victim.txt"), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_EQ(TextsOf(dir / "report.exe").first, u"text");
  // The link is left alone and this build's own copy is gone.
  std::vector<fs::path> left;
  // The order of a directory listing is not fixed, but the expected list has one entry, so it can
  // be compared without sorting.
  for (const auto& e : fs::directory_iterator(dir / "tmp")) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"KVHeadJ.exe"});
  EXPECT_TRUE(zk::test::IsLink(dir / "tmp" / "KVHeadJ.exe"));
}

TEST_F(Builder, StubCopyIsGoneAfterEachBuild) {
  const zk::test::IconEntry entry{32, 32, 16, 744};
  WriteFile(dir / "icon.ico", zk::test::MakeIcon({entry}));
  // The four builds end in different ways: complete, icon refused, first text too long, and
  // container missing. The temporary folder must be empty after all of them.
  EXPECT_EQ(Build(dir / "report.zf4", U16(dir / "icon.ico"), 1, u"after", u"before"), 0);
  EXPECT_EQ(Build(dir / "report.zf4", u"bad.png", 1, {}, u"before"), 3);
  EXPECT_EQ(Build(dir / "report.zf4", {}, 1, {}, std::u16string(251, u'x')), 5);
  EXPECT_EQ(Build(dir / "missing.zf4", {}, 1, {}, u"before"), -1);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(Builder, WithoutTemporaryFolderTheStubIsUsedUnchanged) {
  folders.temp = U16(dir / "no-such-folder") + u"/";
  // No copy can be made, so the result is 5, the same as for a first text that does not fit, and
  // the program is joined from the stub as installed.
  EXPECT_EQ(Build(dir / "report.zf4", {}, 1, {}, u"text"), 5);
  EXPECT_EQ(StubPart(ReadFile(dir / "report.exe")), stub);
}

// Everything in the scratch folder whose name marks a program still being written.
std::vector<fs::path> WorkingFiles(const fs::path& folder) {
  // Looks at the folder itself and not into its subfolders, so lib and tmp are left out.
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".part") found.push_back(e.path());
  return found;
}

// Each failure names its cause, leaves no working file, and keeps an older program as it was.
TEST_F(Builder, FailuresNameTheirCauseAndLeaveNothing) {
  WriteFile(dir / "report.exe", std::string("older program"));
  const auto older = ReadFile(dir / "report.exe");
  // Each arrange step breaks one input. The cause is compared as a beginning, because the message
  // for an unreadable container goes on with the system's reason after the colon.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string cause;
  } cases[] = {
      {"no container", [&] { fs::rename(dir / "report.zf4", dir / "away.zf4"); },
       "the container " + (dir / "report.zf4").string() + " is missing"},
      {"no stub", [&] { fs::remove(dir / "lib" / "KVHeadJ.dat"); },
       "the stub program " + (dir / "lib" / "KVHeadJ.dat").string() + " is missing"},
      {"no companion", [&] { fs::remove(dir / "lib" / "ZarkProc.dat"); },
       "the companion file " + (dir / "lib" / "ZarkProc.dat").string() + " is missing"},
      {"container is a folder",
       [&] {
         fs::rename(dir / "report.zf4", dir / "away.zf4");
         fs::create_directories(dir / "report.zf4");
       },
       "cannot read the container " + (dir / "report.zf4").string() + ": "},
  };
  for (const auto& c : cases) {
    c.arrange();
    EXPECT_EQ(Build(dir / "report.zf4"), -1) << c.what;
    const auto cause = zk::platform::Utf16ToUtf8(LastBuildError());
    ASSERT_TRUE(cause);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(cause->rfind(c.cause, 0), 0u) << c.what << ": " << *cause;
    EXPECT_EQ(ReadFile(dir / "report.exe"), older) << c.what;
    EXPECT_TRUE(WorkingFiles(dir.path()).empty()) << c.what;
    // Back to the full set-up.
    std::error_code ec;
    // In the last case an empty folder has taken the container's place and must go before the file
    // can be written again. The form with an error code does not throw if there is nothing to
    // remove.
    fs::remove(dir / "report.zf4", ec);
    WriteFile(dir / "report.zf4", container);
    WriteFile(dir / "lib" / "KVHeadJ.dat", stub);
    WriteFile(dir / "lib" / "ZarkProc.dat", companion);
  }

  // A confirmed cancel during the join: the same.
  zk::test::ScriptedHost host;
  // The third poll asks for the cancel and the queued OK confirms it, so the build stops after it
  // has begun.
  host.pump_results = {0, 0, 1};
  host.message_box_answers = {ZK_ID_OK};
  auto* window = zk::progress::OpenProgress(u"job", 10);
  EXPECT_EQ(Build(dir / "report.zf4", {}, 1, {}, {}, window), -1);
  zk::progress::DestroyProgress(window);
  EXPECT_EQ(LastBuildError(), u"cancelled");
  EXPECT_EQ(ReadFile(dir / "report.exe"), older);
  EXPECT_TRUE(WorkingFiles(dir.path()).empty());

  // Success replaces the older program and clears the cause.
  EXPECT_EQ(Build(dir / "report.zf4"), 0);
  EXPECT_TRUE(LastBuildError().empty());
  CheckLayout(dir / "report.exe", U16(dir / "report.zf4"), 0);
}

// A program whose name leaves no room for the working name's additions is still built.
TEST_F(Builder, LongestProgramNameStillBuilds) {
  // With a limit of 255 the stem has 251 characters and the program's name exactly 255, so a
  // suffix such as .part cannot simply be appended.
  const std::string stem(NAME_MAX - 4, 'n');
  // The full path passes MAX_PATH on Windows: written in its long form there.
  WriteFile(zk::test::LongForm(dir / (stem + ".zf4")), container);
  ASSERT_EQ(Build(dir / (stem + ".zf4")), 0) << zk::platform::Utf16ToUtf8(LastBuildError()).value();
  // The full path does not fit the trailer; its file name does.
  CheckLayout(zk::test::LongForm(dir / (stem + ".exe")), U16(fs::path(stem + ".zf4")), 0);
  EXPECT_TRUE(WorkingFiles(dir.path()).empty());
}

// A full disk is named as the cause, and the half-written program goes.
TEST_F(Builder, FullDiskIsNamedAndLeavesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "a full disk is a small tmpfs mounted by root (POSIX)";
#else
  const fs::path small = dir / "small";
  fs::create_directories(small);
  // Unmounts when the test is left, also by a failed ASSERT or a skip. As a local object it goes
  // before the fixture removes the scratch folder, which could not be cleared with the mount in
  // place. The detach flag lets the unmount succeed even while a file there is still open.
  struct Mount {
    fs::path at;
    bool mounted = false;
    ~Mount() {
      if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
  } mount{small};
  // Room for the container, not for the stub as well.
  const std::string size = "size=" + std::to_string(container.size() + 64 * 1024);
  mount.mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, size.c_str()) == 0;
  if (!mount.mounted)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
  ASSERT_GT(stub.size(), 64u * 1024);
  WriteFile(small / "report.zf4", container);
  EXPECT_EQ(Build(small / "report.zf4"), -1);
  const auto cause = zk::platform::Utf16ToUtf8(LastBuildError());
  ASSERT_TRUE(cause);
  // The message names the program the user asked for, not the working file that was being written.
  EXPECT_EQ(*cause, "the disk is full (writing " + (small / "report.exe").string() + ")");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"report.zf4"});
#endif
}

// A program that is killed while it is written leaves nothing under the program's name.
TEST_F(Builder, KilledBuildLeavesNothingUnderTheProgramName) {
#ifdef _WIN32
  GTEST_SKIP() << "the build is killed in a forked child (POSIX)";
#else
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The callbacks set here exist in the child's memory only. If the build ended without a poll,
  // the child would leave with status 0 and the parent's signal check would fail. Leaving through
  // _exit runs no destructors, so the scratch folder stays for the parent to inspect.
  if (child == 0) {
    // Killed at the cancel poll after the first piece of the stub.
    ZkHostCallbacks cb{};
    cb.size = sizeof cb;
    // SIGKILL cannot be caught, so none of the build's own clean-up runs after it.
    cb.progress_pump = [](void*, intptr_t) -> int32_t {
      ::kill(::getpid(), SIGKILL);
      return 0;
    };
    ZkSetHostCallbacks(&cb);
    auto* window = zk::progress::OpenProgress(u"job", 10);
    (void)Build(dir / "report.zf4", {}, 1, {}, {}, window);
    ::_exit(0);
  }
  int status = 0;
  // Waits for the child to end before looking at the folder, so the files no longer change.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(fs::exists(dir / "report.exe"));
  // The working file has to remain: it proves that the child died while writing and not before it
  // began.
  EXPECT_EQ(WorkingFiles(dir.path()).size(), 1u) << "the half-written program has a working name";
#endif
}

TEST_F(Builder, FromInstallFolder) {
  const fs::path install = dir / "install";
  fs::create_directories(install);
  // The stub has another name here than in the library folder that the other tests use.
  WriteFile(install / "ZarkSelf.dat", stub);
  WriteFile(install / "ZarkProc.dat", companion);
  fs::rename(dir / "report.zf4", dir / "report.000");
  {
    zk::test::ScriptedHost host;
    // Without a window the build must make no progress calls at the host, which the loop below
    // checks.
    EXPECT_EQ(BuildSelfDecryptingExeFromFolder(U16(install), U16(dir / "report.000"), nullptr), 0);
    for (const auto& call : host.calls)
      EXPECT_EQ(call.kind.rfind("progress", 0), std::string::npos) << call.kind;
  }
  CheckLayout(dir / "report.exe", U16(dir / "report.000"), static_cast<uint32_t>(companion.size()));
  EXPECT_EQ(StubPart(ReadFile(dir / "report.exe")), stub) << "the installed stub is used unchanged";

  {
    // An existing program, and the user does not confirm: the cancellation message, result 1.
    zk::test::ScriptedHost host;
    host.yes_no_answers.push_back(ZK_ID_CANCEL);
    auto* window = zk::progress::OpenProgress(u"job", 10);
    // The program from the block above is still there, so the build asks before replacing it.
    EXPECT_EQ(BuildSelfDecryptingExeFromFolder(U16(install), U16(dir / "report.000"), window), 1);
    zk::progress::DestroyProgress(window);
    bool told = false;
    // Each message box overwrites the verdict, so the last one shown is the one that counts.
    for (const auto& call : host.calls)
      if (call.kind == "message_box")
        told = call.text == u"暗号化がキャンセルされました。" &&
               call.caption == zk::progress::kProductCaption && call.b == ZK_MB_ICONWARNING;
    EXPECT_TRUE(told);
    EXPECT_EQ(host.views.begin()->second.caption, u"自己復号ファイル作成中...");
  }
  // Nothing to do without a full stop; no installation folder is -1.
  WriteFile(dir / "plain", container);
  // The result is 0 although no program is made, so 0 alone does not tell the caller that one
  // exists.
  EXPECT_EQ(BuildSelfDecryptingExeFromFolder(U16(install), U16(dir / "plain"), nullptr), 0);
  EXPECT_FALSE(fs::exists(dir / "plain.exe"));
  // Removed so that the check after the two failing calls shows that neither of them made a
  // program.
  fs::remove(dir / "report.exe");
  EXPECT_EQ(BuildSelfDecryptingExeFromFolder(std::nullopt, U16(dir / "report.000"), nullptr), -1);
  EXPECT_EQ(BuildSelfDecryptingExeFromFolder(U16(dir / "nowhere"), U16(dir / "report.000"), nullptr), -1);
  EXPECT_FALSE(fs::exists(dir / "report.exe"));
  // A container named ".exe" is kept rather than overwritten by its own program.
  fs::rename(dir / "report.000", dir / "self.exe");
  // This differs from the other entry point, where a container ending in .exe is replaced by its
  // program and the result is 130.
  EXPECT_EQ(BuildSelfDecryptingExeFromFolder(U16(install), U16(dir / "self.exe"), nullptr), -1);
  EXPECT_EQ(ReadFile(dir / "self.exe"), container);
}
