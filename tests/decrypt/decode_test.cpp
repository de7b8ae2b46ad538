// The single-container decryption export: checks, clamps, the size scan, its window, and
// the deletion of every volume after success only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "format/split_threshold.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "zark/zark.h"

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::WriteFile;

namespace {

// Each byte of the path's narrow string becomes one char16_t, with no decoding, so the result is
// right only while the paths are plain ASCII. A non-ASCII scratch path would come out as a
// different name.
std::u16string U16(const fs::path& p) {
  std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

// An output-folder buffer of 1024 characters holding text.
std::vector<char16_t> Folder(const std::u16string& text) {
  // The zero fill also ends the string, so text may hold at most 1023 characters; the copy does no
  // bounds check and would run past the end beyond 1024. The buffer has to be writable because
  // Decode puts the restored path back into it.
  std::vector<char16_t> b(1024, 0);
  std::copy(text.begin(), text.end(), b.begin());
  return b;
}

// Encrypts one file with the password "pw" and returns 0 on success. With the default empty name
// the container lands beside the source, its dot turned into an underscore: a.txt gives a_txt.zf4.
int32_t EncodeFile(const fs::path& source, const std::u16string& name = u"") {
  return Encode(U16(source).c_str(), "pw", u"", 0, 0, 1, 0, 0, u"", name.c_str(), u"", 0, u"");
}

class DecodeTest : public ::testing::Test {
 protected:
  // Every test starts with a.txt, its container a_txt.zf4 and an empty folder out. The plain a.txt
  // stays beside the container, so a test that restores there has to move it away first.
  void SetUp() override {
    data = zk::test::RandomBytes(50000, 2);
    WriteFile(dir / "a.txt", data);
    ASSERT_EQ(EncodeFile(dir / "a.txt"), 0);
    fs::create_directories(dir / "out");
  }
  // Decodes with a throwaway folder buffer, so the path written back is lost; a test that needs
  // it, or that passes a null folder, calls Decode directly. The default overwrite mode 2 replaces
  // existing targets without asking.
  int32_t Run(const fs::path& container, const std::u16string& folder, const char* password = "pw",
              int32_t delete_mode = 0, int32_t overwrite = 2, int32_t progress = 0) {
    auto buffer = Folder(folder);
    return Decode(U16(container).c_str(), buffer.data(), password, 0, delete_mode, overwrite, progress);
  }
  zk::test::ScratchDir dir;
  std::vector<uint8_t> data;
};

}  // namespace

TEST_F(DecodeTest, ChecksComeBeforeTheFile) {
  WriteFile(dir / "empty.zf4", std::vector<uint8_t>{});
  // Each row is meant to fail at one check. The code alone doesn't tell which: -4 stands both for
  // a path of 1 + 255 = 256 characters and for a wrong password, hence the text in what. A folder
  // of three spaces counts as a given but missing folder, not as none.
  struct Case {
    const char* what;
    std::u16string container;
    std::u16string folder;
    const char* password;
    int32_t expected;
  } cases[] = {
      {"empty path", u"", u"", "pw", -16},
      {"256 characters", u"/" + std::u16string(255, u'a'), u"", "pw", -4},
      {"empty password", U16(dir / "a_txt.zf4"), u"", "", -6},
      {"missing container", U16(dir / "none.zf4"), u"", "pw", -2},
      {"empty container", U16(dir / "empty.zf4"), u"", "pw", -3},
      {"missing output folder", U16(dir / "a_txt.zf4"), U16(dir / "nowhere"), "pw", -8},
      {"blank output folder", U16(dir / "a_txt.zf4"), u"   ", "pw", -8},
      {"wrong password", U16(dir / "a_txt.zf4"), U16(dir / "out"), "other", -4},
  };
  for (const auto& c : cases) {
    auto buffer = Folder(c.folder);
    EXPECT_EQ(Decode(c.container.c_str(), buffer.data(), c.password, 0, 0, 2, 0), c.expected) << c.what;
  }
  // The wrong-password row is the one that names this existing folder, so this shows that a
  // refused password leaves nothing behind in it.
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_EQ(Decode(nullptr, nullptr, "pw", 0, 0, 0, 0), -16);
}

TEST_F(DecodeTest, RestoresIntoTheFolderAndReportsThePath) {
  // Given without its separator, the folder still receives the entries inside it.
  auto buffer = Folder(U16(dir / "out"));
  ASSERT_EQ(Decode(U16(dir / "a_txt.zf4").c_str(), buffer.data(), "pw", 0, 0, 2, 0), 0);
  EXPECT_EQ(ReadFile(dir / "out" / "a.txt"), data);
  // The buffer is both input and output: it went in as the folder and comes back as the full path
  // of the restored file.
  EXPECT_EQ(std::u16string(buffer.data()), U16(dir / "out" / "a.txt"));
  EXPECT_TRUE(fs::exists(dir / "a_txt.zf4")) << "delete mode 0 keeps the container";
  // Without a folder the entries land next to the container.
  fs::remove(dir / "a.txt");
  // With the original just removed, the bytes read next can only have come out of the container.
  ASSERT_EQ(Decode(U16(dir / "a_txt.zf4").c_str(), nullptr, "pw", 0, 0, 2, 0), 0);
  EXPECT_EQ(ReadFile(dir / "a.txt"), data);
}

TEST_F(DecodeTest, WindowShownForAnyPositiveFlagAndClosed) {
  zk::test::ScriptedHost host;
  ASSERT_EQ(Run(dir / "a_txt.zf4", U16(dir / "out") + u"/", "pw", 0, 2, 7), 0);
  // The host keeps a record of closed windows too, so one view is counted here although none is
  // open by now.
  ASSERT_EQ(host.views.size(), 1u) << "one window: Decode's, which the reader steps";
  EXPECT_EQ(host.views.begin()->second.caption, u"復号化処理中...");
  EXPECT_EQ(host.views.begin()->second.clip_kind, ZK_CLIP_DECRYPT);
  EXPECT_EQ(host.OpenViews(), 0);

  // Without its own window the reader's job window is closed too when Decode returns.
  zk::test::ScriptedHost quiet;
  ASSERT_EQ(Run(dir / "a_txt.zf4", U16(dir / "out") + u"/", "pw", 0, 2, -3), 0);
  EXPECT_EQ(quiet.OpenViews(), 0);
}

TEST_F(DecodeTest, EveryVolumeDeletedAfterSuccessOnly) {
  // 2621440 bytes are 2.5 MiB, and random data doesn't shrink when packed. Split at 1 MiB (1 <<
  // 20), it fills two volumes and part of a third, which gives the three names below.
  const auto big = zk::test::RandomBytes(2621440, 8);
  WriteFile(dir / "big.dat", big);
  const uint64_t saved = zk::format::SplitThreshold();
  zk::format::SetSplitThreshold(1 << 20);
  ASSERT_EQ(EncodeFile(dir / "big.dat"), 0);
  // The threshold outlives this test, so it is put back before decoding; the reader must then find
  // the volumes without the small value they were written with.
  zk::format::SetSplitThreshold(saved);
  const char* volumes[] = {"big_dat.zf4", "big_dat.zf41", "big_dat.zf42"};
  for (const char* v : volumes) ASSERT_TRUE(fs::exists(dir / v)) << v;

  // A failure (wrong password) deletes none of them.
  EXPECT_EQ(Run(dir / "big_dat.zf4", U16(dir / "out") + u"/", "wrong", 1), -4);
  for (const char* v : volumes) EXPECT_TRUE(fs::exists(dir / v)) << v;
  // Success with delete mode 1: all three go.
  ASSERT_EQ(Run(dir / "big_dat.zf4", U16(dir / "out") + u"/", "pw", 1), 0);
  EXPECT_EQ(ReadFile(dir / "out" / "big.dat"), big);
  for (const char* v : volumes) EXPECT_FALSE(fs::exists(dir / v)) << v;
}

TEST_F(DecodeTest, EveryVolumeWipedAfterSuccessOnly) {
  const auto big = zk::test::RandomBytes(2621440, 9);
  WriteFile(dir / "big.dat", big);
  const uint64_t saved = zk::format::SplitThreshold();
  zk::format::SetSplitThreshold(1 << 20);
  ASSERT_EQ(EncodeFile(dir / "big.dat"), 0);
  zk::format::SetSplitThreshold(saved);
  // A second link to each volume shows what happened to its contents: a wipe overwrites and
  // cuts them, where plain deletion would leave them whole.
  const char* volumes[] = {"big_dat.zf4", "big_dat.zf41", "big_dat.zf42"};
  // The links must exist before Decode runs: once a volume's own name is gone, its twin is the
  // only way left to look at the contents.
  for (const char* v : volumes) fs::create_hard_link(dir / v, dir / (std::string(v) + ".twin"));

  EXPECT_EQ(Run(dir / "big_dat.zf4", U16(dir / "out") + u"/", "wrong", 2), -4);
  for (const char* v : volumes) {
    EXPECT_TRUE(fs::exists(dir / v)) << v;
    EXPECT_GT(fs::file_size(dir / (std::string(v) + ".twin")), 0u) << v;
  }
  // Delete mode 5 counts as 2.
  ASSERT_EQ(Run(dir / "big_dat.zf4", U16(dir / "out") + u"/", "pw", 5), 0);
  EXPECT_EQ(ReadFile(dir / "out" / "big.dat"), big);
  for (const char* v : volumes) {
    EXPECT_FALSE(fs::exists(dir / v)) << v;
    EXPECT_EQ(fs::file_size(dir / (std::string(v) + ".twin")), 0u) << v;
  }
}

TEST_F(DecodeTest, DisguisedContainerIsRecognised) {
  ZkRestoreInfo info{};
  const std::u16string image = u"ZFE4DEFAULT";
  // Writes each ASCII character to an even byte and leaves the odd ones zero, which makes
  // little-endian UTF-16: 'Z' goes to byte 0, 'F' to byte 2. The 11 characters end at byte 21, and
  // the zeroed rest terminates them.
  for (std::size_t i = 0; i < image.size(); ++i) info.bytes[2 * i] = static_cast<uint8_t>(image[i]);
  const std::u16string source = U16(dir / "a.txt");
  const char16_t* items[] = {source.c_str()};
  ZkStringList list{1, items};
  ASSERT_EQ(cfEncryptProcess(&list, "pw", 0, 0, 0, 21 << 24, 0, &info), 0);
  // The container is named .jpg instead of .zf4, so its extension gives Decode nothing to go by.
  ASSERT_TRUE(fs::exists(dir / "a_txt.jpg"));
  ASSERT_EQ(Run(dir / "a_txt.jpg", U16(dir / "out") + u"/"), 0);
  EXPECT_EQ(ReadFile(dir / "out" / "a.txt"), data);
}

TEST_F(DecodeTest, ProtectedFilesAreRestoredThroughTheirOwnReader) {
  // A protected file of a folder, with the attempt counter at 3.
  fs::create_directories(dir / "album" / "sub");
  const auto photo = zk::test::RandomBytes(90000, 31);
  WriteFile(dir / "album" / "sub" / "photo.raw", photo);
  WriteFile(dir / "album" / "note.txt", std::string("note"));
  const std::u16string album = U16(dir / "album"), base = U16(dir.path());
  // Success is 1 here, unlike the 0 of Encode and Decode.
  ASSERT_EQ(KvEncrypt(album.c_str(), "pw", 3, 0, 0, 0, 0, 1, base.c_str()), 1);
  const fs::path file = dir / "album.zf4";

  // The rows share one file and one output folder, so their order matters. The third needs the
  // targets left by the second. The counter goes 3, 2, 1, 0 over the three wrong passwords, and
  // the successes in between don't refill it; at 0 even the right password gets -7.
  struct Case {
    const char* what;
    const char* password;
    int32_t overwrite;
    int32_t expected;
  } cases[] = {
      {"wrong password (counter 3 -> 2)", "nope", 0, -4},
      {"restored", "pw", 0, 0},
      {"targets exist, the silent answer keeps them", "pw", 0, -10},
      {"overwrite mode 2 replaces without asking", "pw", 2, 0},
      {"wrong password (counter 2 -> 1)", "nope", 2, -4},
      {"wrong password (counter 1 -> 0)", "nope", 2, -4},
      {"no attempts left", "pw", 2, -7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(file, U16(dir / "out"), c.password, 0, c.overwrite), c.expected) << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(ReadFile(dir / "out" / "album" / "sub" / "photo.raw"), photo) << c.what;
      EXPECT_EQ(ReadFile(dir / "out" / "album" / "note.txt").size(), 4u) << c.what;
    }
  }
  EXPECT_TRUE(fs::exists(file));

  // Without a folder beside the file; delete mode 2 wipes it after the success only.
  WriteFile(dir / "memo.txt", std::string("memo"));
  const std::u16string memo = U16(dir / "memo.txt");
  ASSERT_EQ(KvEncrypt(memo.c_str(), "pw", -2, 0, 0, 0, 0, 1, base.c_str()), 1);
  // The original has to make way: the calls below use overwrite mode 0, under which an existing
  // target is kept and the result is -10, as in the table above. The renamed copy serves for the
  // comparison.
  fs::rename(dir / "memo.txt", dir / "memo.orig");
  fs::create_hard_link(dir / "memo_txt.zf4", dir / "memo.twin");
  EXPECT_EQ(Decode(U16(dir / "memo_txt.zf4").c_str(), nullptr, "nope", 0, 2, 0, 0), -4);
  EXPECT_GT(fs::file_size(dir / "memo.twin"), 0u);
  ASSERT_EQ(Decode(U16(dir / "memo_txt.zf4").c_str(), nullptr, "pw", 0, 2, 0, 0), 0);
  EXPECT_EQ(ReadFile(dir / "memo.txt"), ReadFile(dir / "memo.orig"));
  EXPECT_FALSE(fs::exists(dir / "memo_txt.zf4"));
  EXPECT_EQ(fs::file_size(dir / "memo.twin"), 0u);
}
