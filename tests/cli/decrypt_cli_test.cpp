// zark decrypt, list and extract as a user runs them, with a private per-test service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cli/zark_fixture.h"

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::RunZark;
using zk::test::WriteFile;
using zk::test::ZarkRun;

namespace {

// These tests run the zark command on containers made in a private folder for each test, and judge
// it by exit code, by the words on standard output and error, and by the bytes it restores. A test
// first encrypts with the command itself, then hands the result to decrypt, list, extract or
// decode, often after renaming, copying, patching or cutting it. The container carries its attempt
// counter from one command to the next, so the order of the calls within a test is part of what is
// tested. SetUp adds a small source tree whose names and sizes come back in the expected output.
class ZarkDecrypt : public zk::test::ZarkFixture {
 protected:
  void SetUp() override {
    ZarkFixture::SetUp();
    WriteFile(dir_ / "bad", "not it\n");
    fs::create_directories(dir_ / "tree" / "sub" / "deep");
    // Together with the two files below this makes 200000 + 5 + 0 = 200005 bytes in 3 files, the
    // totals the listing test expects. Changing a size or adding a file here breaks that test.
    WriteFile(dir_ / "tree" / "sub" / "deep" / "a.bin", zk::test::RandomBytes(200000, 41));
    WriteFile(dir_ / "tree" / "b.txt", "hello");
    WriteFile(dir_ / "tree" / "sub" / "empty", "");
  }
  // Walks a and looks up each relative path in b, comparing contents for regular files only;
  // folders just have to exist. The function must return void because ASSERT_TRUE returns from it,
  // and that return leaves the calling test running.
  void ExpectSameTree(const fs::path& a, const fs::path& b) {
    std::size_t n = 0;
    for (auto& e : fs::recursive_directory_iterator(a)) {
      fs::path rel = fs::relative(e.path(), a);
      ASSERT_TRUE(fs::exists(b / rel)) << rel;
      if (e.is_regular_file()) {
        EXPECT_EQ(ReadFile(e.path()), ReadFile(b / rel)) << rel;
      }
      ++n;
    }
    std::size_t m = 0;
    // A walked entry has a non-empty path, so each one adds 1, folders included. Comparing the two
    // counts catches anything extra in b, which the first loop cannot see. For the tree of SetUp
    // both counts are 5: two folders and three files.
    for (auto& e : fs::recursive_directory_iterator(b)) m += !e.path().empty();
    EXPECT_EQ(n, m);
  }
};

TEST_F(ZarkDecrypt, RoundTripOfAFolderTreeInBothLayouts) {
  for (std::string layout : {"chunked", "stream"}) {
    SCOPED_TRACE(layout);
    auto e = Zark({"encrypt", "--password-file", P("pw"), "--layout", layout, P("tree")});
    ASSERT_EQ(e.exit_code, 0) << e.err;
    // Both rounds write the same tree.zf4, so --delete here also frees that name for the next
    // layout. The source folder is kept by the encrypt call and serves as the reference for the
    // comparison.
    auto d =
        Zark({"decrypt", "--password-file", P("pw"), "--out", P("out-" + layout), "--delete", P("tree.zf4")});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    EXPECT_EQ(d.out, P("out-" + layout) + "/tree\n");
    ExpectSameTree(dir_ / "tree", dir_ / ("out-" + layout) / "tree");
    EXPECT_FALSE(fs::exists(dir_ / "tree.zf4"));  // --delete
    EXPECT_NE(d.err.find("deleted " + P("tree.zf4")), std::string::npos) << d.err;
  }
}

TEST_F(ZarkDecrypt, FailuresAreToldApart) {
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), "--attempts", "2", P("tree/b.txt")}).exit_code, 0);
  const std::string c = P("tree/b_txt.zf4");
  // Random bytes under the right extension show that a container is recognised by its content, not
  // by its name.
  WriteFile(dir_ / "junk.zf4", zk::test::RandomBytes(300, 42));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string words;
  } cases[] = {
      {{"decrypt", "--password-file", P("bad"), c}, 10, "wrong password (1 attempt left)"},
      {{"decrypt", "--password-file", P("bad"), c}, 10, "wrong password (0 attempts left)"},
      {{"decrypt", "--password-file", P("pw"), c}, 11, "no attempts left"},
      {{"list", c}, 11, "no attempts left"},
      {{"decrypt", "--password-file", P("pw"), P("junk.zf4")}, 12, "not a container"},
      {{"decrypt", "--password-file", P("pw"), P("missing.zf4")}, 1, "no such file"},
      {{"decrypt", "--password-file", P("pw"), "--overwrite=maybe", c}, 2, "--overwrite"},
  };
  // The cases run in table order on one container with a limit of 2, so they must not be
  // reordered. The two wrong passwords take the counter from 2 to 1 to 0; after that even the
  // right password, and a list without one, end with 11. The last case uses the same exhausted
  // container but expects 2, so a bad option value has to be reported ahead of the container's
  // state.
  for (const auto& k : cases) {
    auto r = Zark(k.args);
    EXPECT_EQ(r.exit_code, k.exit_code) << r.err;
    EXPECT_NE(r.err.find(k.words), std::string::npos) << r.err;
  }
}

TEST_F(ZarkDecrypt, MissingAndForeignVolumesAreNamed) {
  fs::create_directories(dir_ / "big");
  // At --split 1 this size spreads over big.zf4, big.zf41 and big.zf42, so taking big.zf41 away
  // leaves a gap in the middle of the set.
  WriteFile(dir_ / "big" / "x", zk::test::RandomBytes(2500000, 43));
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), "--split", "1", P("big")}).exit_code, 0);
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), P("tree/b.txt")}).exit_code, 0);
  // The volume is set aside rather than removed, because the last part of the test puts it back.
  fs::rename(dir_ / "big.zf41", dir_ / "kept");
  auto r = Zark({"decrypt", "--password-file", P("pw"), "--out", P("o1"), P("big.zf4")});
  EXPECT_EQ(r.exit_code, 13) << r.err;
  EXPECT_NE(r.err.find("volume missing: " + P("big.zf41")), std::string::npos) << r.err;
  fs::copy_file(dir_ / "tree" / "b_txt.zf4", dir_ / "big.zf41");
  r = Zark({"decrypt", "--password-file", P("pw"), "--out", P("o2"), P("big.zf4")});
  EXPECT_EQ(r.exit_code, 14) << r.err;
  EXPECT_NE(r.err.find("does not belong to this set: " + P("big.zf41")), std::string::npos) << r.err;
  // Any volume names the set.
  fs::remove(dir_ / "big.zf41");
  fs::rename(dir_ / "kept", dir_ / "big.zf41");
  // The command is given the last volume and must find the two before it, the unnumbered big.zf4
  // included.
  r = Zark({"decrypt", "--password-file", P("pw"), "--out", P("o3"), P("big.zf42")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "o3" / "big" / "x"), ReadFile(dir_ / "big" / "x"));
}

// A restore that fails leaves no folder that --out made for it; one that was there stays.
TEST_F(ZarkDecrypt, FailedRestoreLeavesNoFolderOutMade) {
  // The same container serves the wrong-password case and the successful restore at the end.
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), P("tree")}).exit_code, 0);
  WriteFile(dir_ / "wrong", std::string("not the password\n"));
  struct Case {
    std::string container, password, out;
    bool out_existed;
  } cases[] = {
      {"missing.zf4", "pw", "new1/deeper", false},
      {"tree.zf4", "wrong", "new2/deeper", false},
      {"missing.zf4", "pw", "there", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // Only the third case has its folder before the command runs, so it alone must still have it
    // afterwards.
    if (c.out_existed) fs::create_directories(dir_ / c.out);
    auto r = Zark({"decrypt", "--password-file", P(c.password), "--out", P(c.out), P(c.container)});
    EXPECT_NE(r.exit_code, 0);
    // The first component of the path is checked, not the whole path: for "new1/deeper" that is
    // new1. A cleanup that removed only deeper and left the parent made on the way would fail
    // here.
    const fs::path top = dir_ / fs::path(c.out).begin()->string();
    EXPECT_EQ(fs::exists(top), c.out_existed);
  }
  // The counterpart of the failures: the same kind of two-level --out path is created and kept
  // when the restore succeeds.
  auto r = Zark({"decrypt", "--password-file", P("pw"), "--out", P("new3/deeper"), P("tree.zf4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "new3" / "deeper" / "tree"));
}

TEST_F(ZarkDecrypt, AnyVolumeOfAPlainSetNamesItForEveryCommand) {
  fs::create_directories(dir_ / "big");
  WriteFile(dir_ / "big" / "payload.bin", zk::test::RandomBytes(2500000, 44));
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), "--split", "1", P("big")}).exit_code, 0);
  ASSERT_TRUE(fs::exists(dir_ / "big.zf42"));
  struct Case {
    std::vector<std::string> args;
    const char* restored;  // the file the command writes, or null for a listing
  } cases[] = {
      {{"list", P("big.zf42")}, nullptr},
      {{"extract", "--password-file", P("pw"), "--out", P("one"), P("big.zf41"), "big/payload.bin"}, "one"},
      {{"decrypt", "--password-file", P("pw"), "--out", P("o"), P("big.zf41")}, "o/big/payload.bin"},
      {{"decode", "--password-file", P("pw"), "--no-progress", "--out", P("d"), P("big.zf42")},
       "d/big/payload.bin"},
  };
  // The folder for decode is made beforehand, while the --out paths of extract and decrypt do not
  // exist yet when those commands run.
  fs::create_directories(dir_ / "d");
  for (const auto& c : cases) {
    auto r = Zark(c.args);
    ASSERT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
    // A null path means the command only lists, so its standard output is searched for the name.
    // Otherwise the restored file is compared byte for byte; for extract that is the --out path
    // itself, since one file was asked for.
    if (c.restored)
      EXPECT_EQ(ReadFile(dir_ / c.restored), ReadFile(dir_ / "big" / "payload.bin")) << c.args[0];
    else
      EXPECT_NE(r.out.find("payload.bin"), std::string::npos) << r.out;
  }
  // A container that only has such a name is read as itself, not as the set's first volume.
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), P("tree/b.txt")}).exit_code, 0);
  // The number 43 follows on from big.zf42, so by name alone this file would pass for another
  // volume of the set.
  fs::rename(dir_ / "tree" / "b_txt.zf4", dir_ / "big.zf43");
  auto own = Zark({"list", P("big.zf43")});
  ASSERT_EQ(own.exit_code, 0) << own.err;
  EXPECT_NE(own.out.find("b.txt"), std::string::npos) << own.out;
  EXPECT_EQ(own.out.find("payload.bin"), std::string::npos) << own.out;
}

TEST_F(ZarkDecrypt, ListJsonAndExtractOneName) {
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), "--attempts", "3", P("tree")}).exit_code, 0);
  auto l = Zark({"list", "--json", P("tree.zf4")});
  ASSERT_EQ(l.exit_code, 0) << l.err;
  for (const char* part : {"\"attempts_left\": 3", "\"attempt_limit\": 3",
                           "\"folders\": [\"tree\", \"tree/sub\", "
                           "\"tree/sub/deep\"]",
                           "{\"name\": \"tree/sub/deep/a.bin\", \"size\": 200000,",
                           "{\"name\": \"tree/sub/empty\", \"size\": 0,", "\"password_checked\": false"})
    EXPECT_NE(l.out.find(part), std::string::npos) << part << "\n" << l.out;
  // A wrong password given to list counts; none given counts nothing.
  auto w = Zark({"list", "--password-file", P("bad"), P("tree.zf4")});
  // Of the 3 attempts this takes one. The listing below, run without a password, must still report
  // 2 of 3.
  EXPECT_EQ(w.exit_code, 10);
  EXPECT_NE(w.err.find("2 attempts left"), std::string::npos) << w.err;
  auto t = Zark({"list", P("tree.zf4")});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_NE(t.out.find("3 files, 200005 bytes; 2 of 3 attempts left"), std::string::npos) << t.out;
  // Each level is indented two spaces more than the one above it: six before deep/, eight before
  // the file in it.
  EXPECT_NE(t.out.find("      deep/\n        a.bin"), std::string::npos) << t.out;

  // The entry is stored as tree/sub/deep/a.bin, so this also checks that the case of letters in a
  // requested name does not matter. Here --out has no trailing slash and names the file to write.
  auto x = Zark(
      {"extract", "--password-file", P("pw"), "--out", P("one.bin"), P("tree.zf4"), "TREE/sub/deep/a.bin"});
  ASSERT_EQ(x.exit_code, 0) << x.err;
  EXPECT_EQ(x.out, P("one.bin") + "\n");
  EXPECT_EQ(ReadFile(dir_ / "one.bin"), ReadFile(dir_ / "tree" / "sub" / "deep" / "a.bin"));
  // With a trailing slash --out is a folder, and the entries keep their full stored path below it.
  // Asking for tree/sub must bring its empty file along and leave out tree/b.txt, which lies
  // outside it.
  auto f = Zark({"extract", "--password-file", P("pw"), "--out", P("part") + "/", P("tree.zf4"), "tree/sub"});
  ASSERT_EQ(f.exit_code, 0) << f.err;
  EXPECT_TRUE(fs::exists(dir_ / "part" / "tree" / "sub" / "empty"));
  EXPECT_FALSE(fs::exists(dir_ / "part" / "tree" / "b.txt"));
  EXPECT_EQ(Zark({"extract", "--password-file", P("pw"), P("tree.zf4"), "nope"}).exit_code, 19);
}

// A name that carries terminal control sequences is shown escaped, in the tree and in JSON;
// a disguised container lists and extracts like a plain one, and a wrong password given to
// extract lowers the counter of the picture file itself.
TEST_F(ZarkDecrypt, NamesAreEscapedAndDisguisedContainersRead) {
  fs::create_directories(dir_ / "esc");
  const std::string evil = "e\x1b[2Jvil\x9b";  // ESC and a C1 control (U+009B in UTF-8: C2 9B)
  // zark encrypt leaves out names with C0 controls, so the ESC goes into the stored name (plain
  // UTF-16LE after its record) once the container is made.
  WriteFile(dir_ / "esc" / "e_[2Jvil\xc2\x9b", "payload");
  ASSERT_EQ(
      Zark({"encrypt", "--password-file", P("pw"), "--attempts", "3", "--disguise", "default", P("esc")})
          .exit_code,
      0);
  {
    // The pattern is the UTF-16LE form of "e_[2Jvil", two bytes a character, so offset 2 is the
    // low byte of the underscore. Overwriting that one byte with 0x1b keeps the length of the
    // name, and nothing after it moves.
    auto bytes = ReadFile(dir_ / "esc.jpg");
    const std::vector<uint8_t> stored = {'e', 0, '_', 0, '[', 0, '2', 0, 'J', 0, 'v', 0, 'i', 0, 'l', 0};
    auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
    ASSERT_NE(at, bytes.end());
    at[2] = 0x1b;
    WriteFile(dir_ / "esc.jpg", bytes);
  }
  auto t = Zark({"list", P("esc.jpg")});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_NE(t.out.find("e\\x1b[2Jvil\\x9b"), std::string::npos) << t.out;
  EXPECT_EQ(t.out.find('\x1b'), std::string::npos) << t.out;
  auto j = Zark({"list", "--json", P("esc.jpg")});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  EXPECT_NE(j.out.find("\"esc/e\\u001b[2Jvil\\u009b\""), std::string::npos) << j.out;
  // The listing must name the picture the user gave, not some working copy of the container inside
  // it.
  EXPECT_NE(j.out.find("\"container\": \"" + P("esc.jpg") + "\""), std::string::npos) << j.out;

  auto w = Zark({"extract", "--password-file", P("bad"), "--out", "-", P("esc.jpg"), "esc"});
  EXPECT_EQ(w.exit_code, 10) << w.err;
  EXPECT_NE(w.err.find("2 attempts left"), std::string::npos) << w.err;
  // The name esc is a folder, but it holds a single file, so standard output can take it.
  auto x = Zark({"extract", "--password-file", P("pw"), "--out", "-", P("esc.jpg"), "esc"});
  ASSERT_EQ(x.exit_code, 0) << x.err;
  EXPECT_EQ(x.out, "payload");
  // The right password sets the counter back to the limit, in the picture file too.
  auto after = Zark({"list", P("esc.jpg")});
  EXPECT_NE(after.out.find("3 of 3 attempts left"), std::string::npos) << after.out;
  // No private copy or scratch folder stays behind.
  for (const auto& e : fs::directory_iterator(dir_.path()))
    EXPECT_NE(e.path().filename().string().rfind(".zark-", 0), 0u) << e.path();

  // A disguised set of several pictures lists and extracts from any of them.
  fs::create_directories(dir_ / "big");
  WriteFile(dir_ / "big" / "data.bin", zk::test::RandomBytes(2500000, 44));
  ASSERT_EQ(
      Zark({"encrypt", "-q", "--password-file", P("pw"), "--disguise", "default", "--split", "1", P("big")})
          .exit_code,
      0);
  // Disguised sets number their pictures from 1, whereas the first volume of a plain set has no
  // number. The third picture is therefore big_3.jpg.
  ASSERT_TRUE(fs::exists(dir_ / "big_3.jpg"));
  auto split = Zark({"list", P("big_2.jpg")});
  ASSERT_EQ(split.exit_code, 0) << split.err;
  EXPECT_NE(split.out.find("data.bin"), std::string::npos) << split.out;
  auto part =
      Zark({"extract", "--password-file", P("pw"), "--out", P("part/"), P("big_3.jpg"), "big/data.bin"});
  ASSERT_EQ(part.exit_code, 0) << part.err;
  // The expected bytes are generated again from the same size and seed, which relies on
  // RandomBytes giving the same result for the same arguments.
  EXPECT_EQ(ReadFile(dir_ / "part" / "big" / "data.bin"), zk::test::RandomBytes(2500000, 44));
}

// Standard output as the destination; a protected file given to decrypt is restored; protect
// does not replace a container of the other family on -y.
TEST_F(ZarkDecrypt, StdoutAndTheOtherFamily) {
  ASSERT_EQ(Zark({"encrypt", "-q", "--password-file", P("pw"), P("tree/b.txt"), P("tree")}).exit_code, 0);
  auto one = Zark({"decrypt", "--stdout", "--password-file", P("pw"), P("tree/b_txt.zf4")});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(one.out, "hello");
  auto folder = Zark({"decrypt", "--stdout", "--password-file", P("pw"), P("tree.zf4")});
  EXPECT_EQ(folder.exit_code, 2) << folder.err;
  EXPECT_NE(folder.err.find("holds a folder"), std::string::npos) << folder.err;
  // This folder holds more than one file, sub/empty and sub/deep/a.bin, which cannot share one
  // output stream, so the command is refused as a usage error.
  auto two = Zark({"extract", "--password-file", P("pw"), "--out", "-", P("tree.zf4"), "tree/sub"});
  EXPECT_EQ(two.exit_code, 2) << two.err;

  // protect -y answers questions; replacing a container of zark encrypt takes --overwrite all.
  const auto before = ReadFile(dir_ / "tree.zf4");
  auto kept = Zark({"protect", "-y", "--password-file", P("pw"), P("tree")});
  EXPECT_EQ(kept.exit_code, 16) << kept.err;
  EXPECT_NE(kept.err.find("is a container of zark encrypt; not overwritten"), std::string::npos) << kept.err;
  EXPECT_EQ(ReadFile(dir_ / "tree.zf4"), before);
  // From here on tree.zf4 is a protected file, no longer a container of zark encrypt. The declined
  // overwrite, the restore into back and the wrong password below all work on that one.
  ASSERT_EQ(Zark({"protect", "--overwrite", "all", "--password-file", P("pw"), P("tree")}).exit_code, 0);
  EXPECT_NE(ReadFile(dir_ / "tree.zf4"), before);
  // A protected file of the same name declined at the question is a failure too.
  auto declined = Zark({"protect", "--overwrite", "never", "--password-file", P("pw"), P("tree")});
  EXPECT_EQ(declined.exit_code, 16) << declined.err;
  EXPECT_NE(declined.err.find("exists; not overwritten"), std::string::npos) << declined.err;

  auto r = Zark({"decrypt", "-q", "--password-file", P("pw"), "--out", P("back"), P("tree.zf4")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "back" / "tree" / "sub" / "deep" / "a.bin"),
            ReadFile(dir_ / "tree" / "sub" / "deep" / "a.bin"));
  auto wrong = Zark({"decrypt", "--password-file", P("bad"), "--out", P("back2"), P("tree.zf4")});
  EXPECT_EQ(wrong.exit_code, 10) << wrong.err;
  ASSERT_EQ(Zark({"protect", "--password-file", P("pw"), P("tree/b.txt")}).exit_code, 16);  // a container
  // The container that the first encrypt call put beside b.txt caused the 16 above. With it gone,
  // the same protect command succeeds, and the result is then piped out like the encrypted one at
  // the start.
  fs::remove(dir_ / "tree" / "b_txt.zf4");
  ASSERT_EQ(Zark({"protect", "--password-file", P("pw"), P("tree/b.txt")}).exit_code, 0);
  auto piped = Zark({"decrypt", "--stdout", "--password-file", P("pw"), P("tree/b_txt.zf4")});
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "hello");
}

TEST_F(ZarkDecrypt, DamagedContainerExitsWith17AndNamesTheEntry) {
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), "--attempts", "3", P("tree")}).exit_code, 0);
  // Cut inside the data of the 200000-byte entry.
  auto bytes = ReadFile(dir_ / "tree.zf4");
  // The random entry a.bin makes up nearly the whole container, so the halfway point falls about
  // 100000 bytes in, inside its data.
  bytes.resize(bytes.size() / 2);
  WriteFile(dir_ / "tree.zf4", bytes);
  auto d = Zark({"decrypt", "--password-file", P("pw"), "--out", P("o"), P("tree.zf4")});
  EXPECT_EQ(d.exit_code, 17) << d.err;
  EXPECT_NE(d.err.find("damaged: the volume ends inside an entry's data (entry tree/sub/deep/a.bin) in " +
                       P("tree.zf4")),
            std::string::npos)
      << d.err;
  // A listing that checks the password lists nothing rather than leave entries out.
  auto l = Zark({"list", "--json", "--password-file", P("pw"), P("tree.zf4")});
  EXPECT_EQ(l.exit_code, 17) << l.err;
  EXPECT_EQ(l.out.find("password_checked"), std::string::npos) << l.out;
  EXPECT_EQ(Zark({"list", P("tree.zf4")}).exit_code, 17);
  // The entry asked for is not the one that was cut, yet the damage still decides the exit code.
  EXPECT_EQ(Zark({"extract", "--password-file", P("pw"), P("tree.zf4"), "tree/b.txt"}).exit_code, 17);
  EXPECT_EQ(Zark({"decode", "--password-file", P("pw"), P("tree.zf4")}).exit_code, 17);
  // The right password was given every time: no attempt was counted (block A unchanged).
  auto now = ReadFile(dir_ / "tree.zf4");
  // The buffer was read before the commands above ran, so comparing the first 16 bytes shows
  // whether any of them wrote to the counter.
  EXPECT_TRUE(std::equal(now.begin(), now.begin() + 16, bytes.begin()));
  // At 72 bytes the start of the container is left but no entry. That still counts as damage with
  // exit code 17, unlike the random file in the earlier test, which is not a container and gives
  // 12.
  bytes.resize(72);
  WriteFile(dir_ / "head.zf4", bytes);
  auto h = Zark({"decrypt", "--password-file", P("pw"), "--out", P("o"), P("head.zf4")});
  EXPECT_EQ(h.exit_code, 17) << h.err;
  EXPECT_NE(h.err.find("holds no entry"), std::string::npos) << h.err;
}

}  // namespace
