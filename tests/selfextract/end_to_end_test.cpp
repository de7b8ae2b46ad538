// Self-decrypting programs from end to end: built by zark (or the list job), run as programs,
// restoring a tree equal to the original.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/run_zark.h"
#include "format/container_format.h"
#include "selfextract/sfx_fixture.h"
#include "selfextract/sfx_format.h"
#include "service/daemon_fixture.h"
#include "support/scratch.h"
#include "zark/zark.h"

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::RunZark;
using zk::test::WriteFile;
using zk::test::ZarkRun;

namespace {

// A small tree: a text file, an empty-named-extension file, a binary across several chunks
// in a subfolder.
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "sub" / "deeper");
  WriteFile(root / "note.txt", std::string("hello, world\n"));
  WriteFile(root / "README", std::string("read me"));
  WriteFile(root / "sub" / "data.bin", zk::test::RandomBytes(100000, 3));
  // The name lies outside ASCII and ExpectSameTree looks it up by path, so a name mangled while
  // packing or restoring shows up as a missing entry.
  WriteFile(root / "sub" / "deeper" / "日本.txt", std::string("こんにちは"));
}

// Every file below a and b, compared by relative path and content.
void ExpectSameTree(const fs::path& a, const fs::path& b) {
  // Counts the regular files compared. Without the check at the end, two empty trees would pass as
  // equal.
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(a)) {
    const fs::path rel = fs::relative(e.path(), a);
    // A fatal assertion returns from this helper alone, not from the calling test: the failure is
    // recorded and the test goes on with its next step.
    ASSERT_TRUE(fs::exists(b / rel)) << rel;
    // Folders are checked for existence alone, which also covers empty ones; content is compared
    // for regular files.
    if (e.is_regular_file()) {
      EXPECT_EQ(ReadFile(e.path()), ReadFile(b / rel)) << rel;
      ++files;
    }
  }
  // The reverse pass finds entries that exist only in b. Existence is enough here, since the first
  // pass has already compared the content of the shared files.
  for (const auto& e : fs::recursive_directory_iterator(b))
    EXPECT_TRUE(fs::exists(a / fs::relative(e.path(), b))) << "extra " << e.path();
  EXPECT_GT(files, 0u);
}

// Runs a built program itself instead of zark, by setting run.program. TMPDIR is not set here,
// unlike in Zark below.
zk::test::ZarkResult RunProgram(const fs::path& program, std::vector<std::string> args) {
  ZarkRun run;
  run.program = program.string();
  run.args = std::move(args);
  return RunZark(run);
}

// A missing file makes fs::file_size throw, so the test fails there and never calculates with a
// bogus size.
uint64_t SizeOf(const fs::path& p) { return fs::file_size(p); }

// zark with a temporary-files folder of the test's own: the personalised stub copy has a
// fixed name there, and tests run side by side.
zk::test::ZarkResult Zark(const fs::path& tmp, std::vector<std::string> args) {
  // An existing folder is no error, so the runs of one test can share the same tmp.
  fs::create_directories(tmp);
  ZarkRun run;
  run.args = std::move(args);
  run.env["TMPDIR"] = tmp.string();
  return RunZark(run);
}

}  // namespace

// Follows one program from build to use: its layout is read back from the end of the file, then it
// is run with a wrong and the right password, under a chosen output name, and with the options
// that need no password.
TEST(SelfDecryptingProgram, EncodeBuildsAProgramThatRestoresTheTree) {
  zk::test::ScratchDir dir;
  MakeTree(dir / "photos");
  WriteFile(dir / "pw", std::string("s3cret pass\n"));
  WriteFile(dir / "wrong", std::string("not it\n"));
  WriteFile(dir / "icon.ico", zk::test::MakeIcon({{32, 32, 16, 744}}));

  auto made = Zark(dir / "tmp", {"encode", "--sfx", "--text1", "Files from Ana", "--text2", "All restored",
                                 "--icon", (dir / "icon.ico").string(), "--password-file",
                                 (dir / "pw").string(), "--no-progress", (dir / "photos").string()});
  // Fatal, because the steps below read and run the file this command should have made.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const fs::path program = dir / "photos.exe";
  ASSERT_TRUE(fs::exists(program));
  EXPECT_FALSE(fs::exists(dir / "photos.zf4")) << "the container gives way to the program";
  // The personalised stub copy went with the job; only the empty private folder stays.
  for (const auto& e : fs::recursive_directory_iterator(dir / "tmp"))
    EXPECT_TRUE(e.is_directory()) << "left behind: " << e.path();

  // Layout: the personalised stub has the stub's size; then companion, container, trailer.
  auto bytes = ReadFile(program);
  // The trailer is the last 528 bytes: a 4-byte container length, a 4-byte companion length, then
  // 520 bytes for the path. t points into bytes, so the vector must stay alive and unchanged while
  // t is in use.
  const uint8_t* t = bytes.data() + bytes.size() - 528;
  const uint32_t container_length = zk::format::Load32(t);
  // The companion's length is recorded as 0 on this path although its bytes are in the file, as
  // the sum below shows. The list job records the real length in the same field.
  EXPECT_EQ(zk::format::Load32(t + 4), 0u);
  const fs::path lib = zk::test::BuildDir() / "src";
  // The sum leaves no slack: the two texts and the icon must go into the stub without making it a
  // byte longer. The sizes are taken from the build's own files, so a rebuilt stub needs no change
  // here.
  EXPECT_EQ(bytes.size(),
            SizeOf(lib / "KVHeadJ.dat") + SizeOf(lib / "ZarkProc.dat") + container_length + 528);
  // The parser gets the file size and the trailer, not the whole program. The name it returns is
  // the container's, photos.zf4, not that of the program around it.
  auto layout = zk::sfx::ParseProgramLayout(bytes.size(), {t, 528}, nullptr);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->container_name, u"photos.zf4");

  // A wrong password restores nothing.
  fs::create_directories(dir / "out");
  // The wrong password comes first, while the output folder is still empty. After a successful run
  // the emptiness check could no longer tell leftovers from restored files.
  auto wrong = RunProgram(program, {"--password-file", (dir / "wrong").string(), "--out",
                                    (dir / "out").string(), "--no-progress"});
  EXPECT_EQ(wrong.exit_code, 10) << wrong.err;
  EXPECT_TRUE(fs::is_empty(dir / "out")) << "no working files are left behind";

  // Uses the same output folder as the failed run, so this also shows that a wrong password does
  // not stand in the way of a later correct one.
  auto ran = RunProgram(
      program, {"--password-file", (dir / "pw").string(), "--out", (dir / "out").string(), "--no-progress"});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_NE(ran.out.find("Files from Ana"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("All restored"), std::string::npos) << ran.out;
  ExpectSameTree(dir / "photos", dir / "out" / "photos");

  // An output named ".exe": the program takes the container's own name and stays.
  auto named =
      Zark(dir / "tmp", {"encode", "--sfx", "--name", "named.exe", "--password-file", (dir / "pw").string(),
                         "--no-progress", (dir / "photos" / "note.txt").string()});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  // Container and program both want the name named.exe here. A second file with ~1 in its name
  // would mean that the clash was met by renaming one of them.
  EXPECT_FALSE(fs::exists(dir / "photos" / "named~1.exe"));
  // A separate folder, because a single file is restored straight into the output folder, with no
  // folder of its own around it as photos has.
  fs::create_directories(dir / "out2");
  auto from_named = RunProgram(
      dir / "photos" / "named.exe",
      {"--password-file", (dir / "pw").string(), "--out", (dir / "out2").string(), "--no-progress"});
  ASSERT_EQ(from_named.exit_code, 0) << from_named.err;
  EXPECT_EQ(ReadFile(dir / "out2" / "note.txt"), ReadFile(dir / "photos" / "note.txt"));

  auto licence = RunProgram(program, {"--license"});
  EXPECT_EQ(licence.exit_code, 0);
  EXPECT_NE(licence.out.find("without warranty"), std::string::npos) << licence.out;
  // --help tells the exit codes, the same numbers as zark's.
  auto help = RunProgram(program, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // The leading spaces and the number are part of each searched line, so changing a code or its
  // text in the help fails here. Codes 10, 15 and 17 are also provoked by runs in these tests.
  for (const char* line : {"  10  wrong password", "  11  no attempts left", "  15  the disk is full",
                           "  17  this program file is damaged"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
  // The folder is deliberately not created: a missing output folder is an error with its own code,
  // 19, and is not made on demand. The other runs therefore create theirs beforehand.
  auto nowhere = RunProgram(program, {"--password-file", (dir / "pw").string(), "--out",
                                      (dir / "nowhere").string(), "--no-progress"});
  EXPECT_EQ(nowhere.exit_code, 19) << nowhere.err;
}

// Takes the two-step way: encode leaves a plain container, then sfx wraps it. The result must have
// the same layout as a program made in one step by encode --sfx.
TEST(SelfDecryptingProgram, SfxCommandTurnsAContainerIntoAProgram) {
  zk::test::ScratchDir dir;
  MakeTree(dir / "docs");
  WriteFile(dir / "pw", std::string("pw\n"));
  auto made = Zark(dir / "tmp", {"encode", "--password-file", (dir / "pw").string(), "--no-progress",
                                 (dir / "docs").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Measured before sfx runs, so the sum below compares the program with the container as it went
  // in.
  const uint64_t container = SizeOf(dir / "docs.zf4");
  auto sfx = Zark(dir / "tmp", {"sfx", "--no-progress", (dir / "docs.zf4").string()});
  ASSERT_EQ(sfx.exit_code, 0) << sfx.err;
  const fs::path lib = zk::test::BuildDir() / "src";
  EXPECT_EQ(SizeOf(dir / "docs.exe"),
            SizeOf(lib / "KVHeadJ.dat") + SizeOf(lib / "ZarkProc.dat") + container + 528);
  EXPECT_TRUE(fs::exists(dir / "docs.zf4")) << "zark sfx keeps the container";
  // Again without --overwrite: the silent answer keeps the program.
  EXPECT_EQ(Zark(dir / "tmp", {"sfx", "--no-progress", "--overwrite", "never", (dir / "docs.zf4").string()})
                .exit_code,
            16);

  fs::create_directories(dir / "out");
  auto ran = RunProgram(dir / "docs.exe", {"--password-file", (dir / "pw").string(), "--out",
                                           (dir / "out").string(), "--no-progress"});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  ExpectSameTree(dir / "docs", dir / "out" / "docs");
}

// The steps depend on their order, because the stored folder stays in the daemon from one to the
// next: first none is stored, then one without the stub, then the build's src folder, which serves
// for the rest of the test.
TEST(SelfDecryptingProgram, ListJobBuildsFromTheInstallationFolder) {
  zk::test::ScratchDir dir;
  // Declared after dir and so destroyed before it: the daemon ends while its scratch folder still
  // exists.
  zk::test::Daemon daemon(dir.path());
  ASSERT_TRUE(daemon.Start());
  // Stores the folder as little-endian UTF-16 with a terminator that counts in the size: "/a"
  // becomes 2F 00 61 00 00 00, six bytes. Each char is widened by a zero byte, which is correct
  // for ASCII paths only.
  auto store_path = [](const std::string& folder) {
    std::vector<uint8_t> data;
    for (char c : folder) data.insert(data.end(), {static_cast<uint8_t>(c), 0});
    data.insert(data.end(), {0, 0});
    return ZkServiceSetValue(0x80000002u, u"Software\\Morvane\\ZarkSC", u"Path", 1, data.data(),
                             static_cast<uint32_t>(data.size()));
  };
  WriteFile(dir / "pw", std::string("pw\n"));

  // Nothing stored: zark encrypt --sfx builds from the stub files beside the library.
  MakeTree(dir / "fresh");
  auto fresh = Zark(dir / "tmp", {"encrypt", "--sfx", "-q", "--password-file", (dir / "pw").string(),
                                  "--no-progress", (dir / "fresh").string()});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_TRUE(fs::exists(dir / "fresh.exe"));
  EXPECT_FALSE(fs::exists(dir / "fresh.000"));
  // A stored folder without the stub: the message names the missing file, nothing is kept.
  ASSERT_EQ(store_path(dir.path().string()), 0);
  // Clears the result of the first run. Otherwise the check below would find the old fresh.exe and
  // could not tell whether the failed run had left one.
  fs::remove(dir / "fresh.exe");
  auto missing = Zark(dir / "tmp", {"encrypt", "--sfx", "-q", "--password-file", (dir / "pw").string(),
                                    "--no-progress", (dir / "fresh").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find((dir / "ZarkSelf.dat").string() + " is missing"), std::string::npos)
      << missing.err;
  // Covers the program, the intermediate container of the list job and a container under its usual
  // name.
  for (const char* gone : {"fresh.exe", "fresh.000", "fresh.zf4"})
    EXPECT_FALSE(fs::exists(dir / gone)) << gone;

  const std::string lib = (zk::test::BuildDir() / "src").string();
  ASSERT_EQ(store_path(lib), 0);

  MakeTree(dir / "album");
  WriteFile(dir / "report.doc", zk::test::RandomBytes(5000, 9));
  const std::u16string album = zk::test::U16(dir / "album");
  const std::u16string report = zk::test::U16(dir / "report.doc");
  // The array holds pointers into album and report, so both strings must outlive the call that
  // reads the list.
  const char16_t* items[] = {album.c_str(), report.c_str()};
  ZkStringList list{2, items};
  // Calls the library directly, with the password "pw" as a string. The programs are later opened
  // with a password file holding "pw" and a line end, so the line end must not count as part of
  // the password.
  ASSERT_EQ(cfEncryptProcess(&list, "pw", 0, 0, 0, (21 << 24) | 1, 0, nullptr), 0);
  EXPECT_TRUE(fs::exists(dir / "album.exe"));
  // Each list item gives a program of its own. The dot before an extension turns into an
  // underscore, so report.doc becomes report_doc.exe, while the folder album has no dot to
  // replace.
  EXPECT_TRUE(fs::exists(dir / "report_doc.exe"));
  EXPECT_FALSE(fs::exists(dir / "album.000")) << "the intermediate container is removed";
  EXPECT_FALSE(fs::exists(dir / "report_doc.000"));

  // The trailer records the companion's length; the program restores the folder.
  auto bytes = ReadFile(dir / "album.exe");
  // Offset 524 from the end is the second field of the 528-byte trailer, just after the 4-byte
  // container length.
  EXPECT_EQ(zk::format::Load32(bytes.data() + bytes.size() - 524), SizeOf(fs::path(lib) / "ZarkProc.dat"));
  // The runs below share this folder, apart from the split one. They restore album, memo.txt, cli
  // and report.doc, whose names do not collide.
  fs::create_directories(dir / "out");
  auto ran = RunProgram(dir / "album.exe", {"--password-file", (dir / "pw").string(), "--out",
                                            (dir / "out").string(), "--no-progress"});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  ExpectSameTree(dir / "album", dir / "out" / "album");

  // zark encrypt --sfx takes the same path; with a text it makes a personalised program.
  MakeTree(dir / "cli");
  auto cli = Zark(dir / "tmp", {"encrypt", "--sfx", "-q", "--password-file", (dir / "pw").string(),
                                "--no-progress", (dir / "cli").string()});
  ASSERT_EQ(cli.exit_code, 0) << cli.err;
  ASSERT_TRUE(fs::exists(dir / "cli.exe"));
  WriteFile(dir / "memo.txt", std::string("memo"));
  auto personal = Zark(dir / "tmp", {"encrypt", "--sfx", "--text1", "For you", "--password-file",
                                     (dir / "pw").string(), "--no-progress", (dir / "memo.txt").string()});
  ASSERT_EQ(personal.exit_code, 0) << personal.err;
  auto memo = RunProgram(dir / "memo_txt.exe", {"--password-file", (dir / "pw").string(), "--out",
                                                (dir / "out").string(), "--no-progress"});
  ASSERT_EQ(memo.exit_code, 0) << memo.err;
  EXPECT_NE(memo.out.find("For you"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "out" / "memo.txt"), ReadFile(dir / "memo.txt"));
  auto cli_run = RunProgram(dir / "cli.exe", {"--password-file", (dir / "pw").string(), "--out",
                                              (dir / "out").string(), "--no-progress"});
  ASSERT_EQ(cli_run.exit_code, 0) << cli_run.err;
  ExpectSameTree(dir / "cli", dir / "out" / "cli");

  // A split container: the program holds the first volume, the others lie beside it.
  const auto big = zk::test::RandomBytes(2621440, 4);
  // 2621440 bytes are 2.5 times 1048576, which a split of 1 turns into three volumes. Random bytes
  // hardly compress, so the number of volumes does not hang on compression.
  WriteFile(dir / "big.dat", big);
  auto split = Zark(dir / "tmp", {"encrypt", "--sfx", "--split", "1", "-q", "--password-file",
                                  (dir / "pw").string(), "--no-progress", (dir / "big.dat").string()});
  ASSERT_EQ(split.exit_code, 0) << split.err;
  // Volumes count from 1, and only the first becomes a program. The .000 files are needed here,
  // unlike in the unsplit jobs above, where one would be a leftover.
  ASSERT_TRUE(fs::exists(dir / "big_dat_1.exe"));
  EXPECT_TRUE(fs::exists(dir / "big_dat_2.000"));
  EXPECT_TRUE(fs::exists(dir / "big_dat_3.000"));
  // A fresh folder, so that the count of entries below can be exactly one. The shared folder
  // already holds earlier results.
  fs::create_directories(dir / "out-split");
  auto split_run = RunProgram(dir / "big_dat_1.exe", {"--password-file", (dir / "pw").string(), "--out",
                                                      (dir / "out-split").string(), "--no-progress"});
  ASSERT_EQ(split_run.exit_code, 0) << split_run.err;
  EXPECT_EQ(ReadFile(dir / "out-split" / "big.dat"), big);
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir / "out-split")) entries += e.exists();
  EXPECT_EQ(entries, 1u) << "no working folder is left";

  auto file = RunProgram(dir / "report_doc.exe", {"--password-file", (dir / "pw").string(), "--out",
                                                  (dir / "out").string(), "--no-progress"});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(ReadFile(dir / "out" / "report.doc"), ReadFile(dir / "report.doc"));
}

// Fills a tiny disk in two ways: by restoring onto it and by building a program on it. Both must
// end with code 15 and leave no partial output.
TEST(SelfDecryptingProgram, FullDisksAreExit15) {
  zk::test::ScratchDir dir;
  MakeTree(dir / "tree");
  WriteFile(dir / "pw", std::string("pw\n"));
  // Built on the ordinary disk before the small one is mounted, so that the first failure can come
  // only from restoring.
  ASSERT_EQ(Zark(dir / "tmp", {"encode", "--sfx", "--password-file", (dir / "pw").string(), "--no-progress",
                               (dir / "tree").string()})
                .exit_code,
            0);
  const fs::path small = dir / "small";
  fs::create_directories(small);
  // 32k is 32768 bytes, too little for the tree's 100000-byte data.bin. The skip returns from the
  // test, and nothing has been mounted at that point.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  auto ran = RunProgram(dir / "tree.exe",
                        {"--password-file", (dir / "pw").string(), "--out", small.string(), "--no-progress"});
  // Results are kept in variables and checked after the unmount. A fatal assertion before it would
  // leave the disk mounted, and after it the folder no longer shows the disk's content. This one
  // must also be taken before note.txt is written.
  const bool empty = fs::is_empty(small);
  // Building there: the container fits, the program does not.
  WriteFile(small / "note.txt", std::string("short"));
  // The temporary folder lies outside the small disk, so the personalised stub copy has room and
  // the space runs out only beside note.txt.
  auto built = Zark(dir / "tmp", {"encode", "--sfx", "--password-file", (dir / "pw").string(),
                                  "--no-progress", (small / "note.txt").string()});
  const bool program = fs::exists(small / "note_txt.exe");
  ::umount2(small.c_str(), MNT_DETACH);
  EXPECT_EQ(ran.exit_code, 15) << ran.err;
  EXPECT_NE(ran.err.find("the disk is full"), std::string::npos) << ran.err;
  EXPECT_TRUE(empty) << "the working folder goes";
  EXPECT_EQ(built.exit_code, 15) << built.err;
  // The message must name the program's path, which shows that writing the program failed and not
  // writing the container before it.
  EXPECT_NE(built.err.find("the disk is full (writing " + (small / "note_txt.exe").string() + ")"),
            std::string::npos)
      << built.err;
  EXPECT_FALSE(program);
}

// Damages one good program in five ways. Each must end with code 17 and restore nothing, whether
// the fault lies in the trailer or in the container.
TEST(SelfDecryptingProgram, DamagedProgramsGiveAClearMessage) {
  zk::test::ScratchDir dir;
  WriteFile(dir / "f.txt", std::string("content"));
  WriteFile(dir / "pw", std::string("pw\n"));
  ASSERT_EQ(Zark(dir / "tmp", {"encode", "--sfx", "--password-file", (dir / "pw").string(), "--no-progress",
                               (dir / "f.txt").string()})
                .exit_code,
            0);
  const auto good = ReadFile(dir / "f_txt.exe");
  const std::size_t stub_size =
      static_cast<std::size_t>(SizeOf(zk::test::BuildDir() / "src" / "KVHeadJ.dat"));
  // what names the case in failure output; message is the piece of text that the program's error
  // output must contain.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"bare stub", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(stub_size)),
       ""},
      {"trailer cut off", std::vector<uint8_t>(good.begin(), good.end() - 100), ""},
      {"container longer than the file",
       [&] {
         // Overwrites the container length, the trailer's first field, with 2147483647, far more
         // than the file holds. The other fields stay valid.
         auto b = good;
         zk::format::Store32(b.data() + b.size() - 528, 0x7FFFFFFF);
         return b;
       }(),
       "longer than the file"},
      {"path without terminator",
       [&] {
         auto b = good;
         // Fills all 520 bytes of the path field, 260 UTF-16 units, so no zero unit is left to end
         // the path. Both length fields before it stay intact.
         for (std::size_t i = b.size() - 520; i < b.size(); i += 2) zk::format::Store16(b.data() + i, u'a');
         return b;
       }(),
       "without its terminator"},
      {"not a container inside",
       [&] {
         auto b = good;
         const uint32_t length = zk::format::Load32(b.data() + b.size() - 528);
         // Overwrites exactly the container: with a length of 1000, the bytes from 1528 to 528
         // before the end. Trailer and file size still agree, so the damage shows only when the
         // container itself is read.
         std::fill(b.end() - 528 - length, b.end() - 528, uint8_t{0x55});
         return b;
       }(),
       ""},
  };
  fs::create_directories(dir / "out");
  for (const auto& c : cases) {
    const fs::path p = dir / "damaged.exe";
    WriteFile(p, c.bytes);
    // The bytes are written as an ordinary file, which needs execute permission before it can be
    // started. The same path serves each case in turn.
    fs::permissions(p, fs::perms::owner_all);
    auto r = RunProgram(
        p, {"--password-file", (dir / "pw").string(), "--out", (dir / "out").string(), "--no-progress"});
    // Not fatal, so one failing case does not hide the rest.
    EXPECT_EQ(r.exit_code, 17) << c.what << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(fs::is_empty(dir / "out")) << c.what;
  }
}

// Follows protect --self-decrypting through the same three states of the stored folder as the list
// job: none, one without the stub, and the build's src folder. Then it runs the programs made from
// a folder and from a single file.
TEST(SelfDecryptingProgram, ProtectedFilesBecomeProgramsThatRestoreThem) {
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());
  ASSERT_TRUE(daemon.Start());
  MakeTree(dir / "album");
  WriteFile(dir / "memo.txt", zk::test::RandomBytes(90000, 21));
  WriteFile(dir / "pw", std::string("pw\n"));
  WriteFile(dir / "wrong", std::string("other\n"));

  // Without a stored installation folder the stub files beside the library serve.
  auto plain = Zark(dir / "tmp", {"protect", "--self-decrypting", "--password-file", (dir / "pw").string(),
                                  (dir / "memo.txt").string()});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_TRUE(fs::exists(dir / "memo_txt.exe"));
  // Removed so that its absence after the failing run below proves something.
  fs::remove(dir / "memo_txt.exe");

  // A stored folder without the stub: the message names the missing file, nothing is left.
  auto store_path = [](const std::string& folder) {
    std::vector<uint8_t> data;
    for (char c : folder) data.insert(data.end(), {static_cast<uint8_t>(c), 0});
    data.insert(data.end(), {0, 0});
    return ZkServiceSetValue(0x80000002u, u"Software\\Morvane\\ZarkSC", u"Path", 1, data.data(),
                             static_cast<uint32_t>(data.size()));
  };
  ASSERT_EQ(store_path(dir.path().string()), 0);
  auto none = Zark(dir / "tmp", {"protect", "--self-decrypting", "--password-file", (dir / "pw").string(),
                                 (dir / "memo.txt").string()});
  EXPECT_EQ(none.exit_code, 1) << none.err;
  EXPECT_NE(none.err.find((dir / "ZarkSelf.dat").string() + " is missing"), std::string::npos) << none.err;
  // Neither the protected file nor a program may remain when the stub cannot be found.
  EXPECT_FALSE(fs::exists(dir / "memo_txt.zf4"));
  EXPECT_FALSE(fs::exists(dir / "memo_txt.exe"));

  const std::string lib = (zk::test::BuildDir() / "src").string();
  ASSERT_EQ(store_path(lib), 0);
  // Two inputs in one command give two programs. The limit of three attempts leaves room for the
  // one wrong password tried on album.exe below.
  auto made =
      Zark(dir / "tmp", {"protect", "--self-decrypting", "--compress", "--attempts", "3", "--password-file",
                         (dir / "pw").string(), (dir / "album").string(), (dir / "memo.txt").string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  for (const char* gone : {"album.zf4", "memo_txt.zf4"}) EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  ASSERT_TRUE(fs::exists(dir / "album.exe"));
  ASSERT_TRUE(fs::exists(dir / "memo_txt.exe"));
  // stub + companion + protected file + trailer, the protected file under its own name.
  auto bytes = ReadFile(dir / "album.exe");
  auto layout = zk::sfx::ParseProgramLayout(bytes.size(), {bytes.data() + bytes.size() - 528, 528}, nullptr);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->container_name, u"album.zf4");
  EXPECT_EQ(zk::format::Load32(bytes.data() + bytes.size() - 524), SizeOf(fs::path(lib) / "ZarkProc.dat"));

  fs::create_directories(dir / "out");
  auto wrong = RunProgram(dir / "album.exe", {"--password-file", (dir / "wrong").string(), "--out",
                                              (dir / "out").string(), "--no-progress"});
  EXPECT_EQ(wrong.exit_code, 10) << wrong.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  // One of the three attempts has been spent by now, and the right password must still open the
  // program.
  auto ran = RunProgram(dir / "album.exe", {"--password-file", (dir / "pw").string(), "--out",
                                            (dir / "out").string(), "--no-progress"});
  ASSERT_EQ(ran.exit_code, 0) << ran.err;
  ExpectSameTree(dir / "album", dir / "out" / "album");
  auto file = RunProgram(dir / "memo_txt.exe", {"--password-file", (dir / "pw").string(), "--out",
                                                (dir / "out").string(), "--no-progress"});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  EXPECT_EQ(ReadFile(dir / "out" / "memo.txt"), ReadFile(dir / "memo.txt"));
  // Counts the top level only: album and memo.txt make two, however many files album holds. A
  // working folder left behind would make it three.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir / "out")) entries += e.exists();
  EXPECT_EQ(entries, 2u) << "no working folder is left";
}
