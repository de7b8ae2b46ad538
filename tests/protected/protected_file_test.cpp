// Protected files through the exports: layouts of the edge sizes, round trips of files and
// folders (plain and packed), the attempt counter, overwrite answers, split outputs, recorded
// paths that must not be restored, cancel and damaged files.
#include "protected/protected_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/split_threshold.h"
#include "platform/file.h"
#include "protected/kv_cipher.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "zark/zark.h"

namespace zk::protect {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

std::u16string U(const fs::path& p) { return p.u16string(); }
// Puts the value together from the low byte up, so the stored little-endian fields read the same
// on any host and at any alignment; four bytes must be readable at p.
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr const char* kPassword = "kv-pass";

// The base folder is the item's parent, so the record holds the item's own name. An attempts value
// of -2 sets no limit. The result is 1 on success, but also when an existing output is kept, so a
// test that encrypts the same item twice removes the first output in between.
int32_t Encrypt(const fs::path& item, const char* pw = kPassword, int32_t attempts = -2, int32_t flags = 0) {
  return KvEncrypt(U(item).c_str(), pw, attempts, flags, 0, 0, 0, 1, U(item.parent_path()).c_str());
}
// The destination is handed over with a closing slash. Mode 1 replaces existing targets without a
// question, which lets a test restore into a folder it has already used.
int32_t Decrypt(const fs::path& file, const fs::path& dest, const char* pw = kPassword, int32_t mode = 1) {
  return KvDecrypt(U(file).c_str(), pw, 0, 1, (U(dest) + u"/").c_str(), mode);
}

// The attempt counter stored in block 0 of a protected file.
int32_t StoredCounter(const fs::path& file) {
  // Works on a copy in memory, so looking at the counter leaves the file as it is. The header key
  // is made without a password. The chain value is state kept outside this function, so it is
  // reset before the block is decrypted; otherwise an earlier cipher call could affect the result.
  Bytes b = test::ReadFile(file);
  std::array<uint8_t, 64> key;
  kv::HeaderKey(key.data());
  kv::ResetChainValue();
  kv::DecryptBlocks(key.data(), b.data(), 1);
  // The cast brings back negative counts: the stored bytes FE FF FF FF read as -2.
  return static_cast<int32_t>(Get32(b.data() + 12));
}

TEST(ProtectedFile, NamesItsOutput) {
  // For a file, the last full stop of the name becomes an underscore and .zf4 is added, so
  // report.doc and report.txt get different outputs. A full stop in a parent folder does not
  // count. A folder keeps its name whole and loses a closing slash.
  const struct {
    std::u16string path;
    bool folder;
    std::u16string output;
  } cases[] = {{u"/d/report.doc", false, u"/d/report_doc.zf4"},
               {u"/d/archive.tar.gz", false, u"/d/archive.tar_gz.zf4"},
               {u"/d/noext", false, u"/d/noext.zf4"},
               {u"/d.x/noext", false, u"/d.x/noext.zf4"},
               {u"/d/folder.v2", true, u"/d/folder.v2.zf4"},
               {u"/d/folder/", true, u"/d/folder.zf4"}};
  for (const auto& c : cases) EXPECT_EQ(ProtectedOutputPath(c.path, c.folder), c.output);
  // The second number is the volume and the third the least count of digits: volume 3 with two
  // digits gives 03, while volume 12 with one digit is written in full.
  EXPECT_EQ(ProtectedVolumePath(u"/d/f.zf4", 3, 2), u"/d/f_zf403");
  EXPECT_EQ(ProtectedVolumePath(u"/d/f.zf4", 12, 1), u"/d/f_zf412");
}

// A plain file is 64 bytes of header and opening block, a 300-byte record, then the data filled up
// to a multiple of 16. For 40961 bytes the data takes 40976; for 0 bytes the file ends after the
// record.
TEST(ProtectedFile, EdgeSizesHaveTheirLayoutsAndRoundTrip) {
  test::ScratchDir dir;
  const struct {
    std::size_t size;
    int32_t flags;
    std::size_t file_size;  // 0: not checked (packed)
  } cases[] = {{0, 0, 64 + 300},
               {1, 0, 64 + 300 + 16},
               {40960, 0, 64 + 300 + 40960},
               {40961, 0, 64 + 300 + 40960 + 16},
               {100001, 0, 64 + 300 + 100001 + 15},
               // The writer reads and writes in pieces of 32 chunks: one whole piece, one
               // byte past it, and several pieces ending in a short chunk.
               {1310720, 0, 64 + 300 + 1310720},
               {1310721, 0, 64 + 300 + 1310720 + 16},
               {2662405, 0, 64 + 300 + 2662416},
               {0, 1, 0},
               {40961, 1, 0},
               {200000, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, flags " << c.flags);
    const fs::path src = dir / ("f" + std::to_string(c.size) + "_" + std::to_string(c.flags) + ".bin");
    // Packed cases get a long run of one letter, which compresses well; plain cases get random
    // bytes.
    Bytes data = c.flags ? Bytes(c.size, 'a') : test::RandomBytes(c.size, 3);
    // Marks each 97th byte with the low byte of its index, so a chunk restored at the wrong place
    // shows up even in the run of equal letters. Empty data skips the loop.
    for (std::size_t i = 0; i < data.size(); i += 97) data[i] = static_cast<uint8_t>(i);
    test::WriteFile(src, data);
    platform::FileTimes times;
    // The two times differ, so a mix-up of the fields would be noticed. They are set before
    // encrypting because the restored file is compared with the last write time of the source.
    times.last_access = 132500000000000000ull;
    times.last_write = 132400000000000000ull;
    ASSERT_TRUE(platform::SetFileTimes(U(src), times).ok());
    ASSERT_EQ(Encrypt(src, kPassword, -2, c.flags), 1);
    const fs::path out = ProtectedOutputPath(U(src), false);
    const Bytes file = test::ReadFile(out);
    if (c.file_size) {
      EXPECT_EQ(file.size(), c.file_size);
      // The record keeps both the true length and the padded one. For 100001 bytes these are
      // 100001 and 100016, which tells the reader how many filler bytes to leave out of the
      // target.
      EXPECT_EQ(Get32(file.data() + 64 + kPrLength), c.size);
      EXPECT_EQ(Get32(file.data() + 64 + kPrStored), (c.size + 15) / 16 * 16);
    } else {
      EXPECT_EQ(Get32(file.data() + 64 + kPrFlags), 1u);
      EXPECT_FALSE(fs::exists(src.string() + ".pt$")) << "the temporary archive is removed";
    }
    // The comparison as a C string also requires a zero byte after the recorded name.
    EXPECT_STREQ(reinterpret_cast<const char*>(file.data() + 64 + kPrPath), src.filename().string().c_str());
    EXPECT_EQ(StoredCounter(out), -2);

    // All cases share this folder; size and flags are part of each file name, so no case meets the
    // target of another.
    const fs::path dest = dir / "restored";
    fs::create_directories(dest);
    ASSERT_EQ(Decrypt(out, dest), 1);
    EXPECT_EQ(test::ReadFile(dest / src.filename()), data);
    auto restored = platform::GetFileTimes(U(dest / src.filename()));
    ASSERT_TRUE(restored.ok());
    EXPECT_EQ(restored->last_write, times.last_write);
    // Unpacking uses the same suffix for its temporary archive next to the target, and this must
    // be gone as well.
    EXPECT_FALSE(fs::exists(dest / (src.filename().string() + ".pt$")));
  }
}

// An empty file is an entry of its own and comes back, while an empty folder leaves no trace.
// Names ending in .zf4 or .zfa are passed over, and old.ZF4 shows that letter case does not matter
// for this.
TEST(ProtectedFile, FoldersRoundTripWithoutEmptyFoldersAndTaggedFiles) {
  test::ScratchDir dir;
  const fs::path root = dir / "tree";
  fs::create_directories(root / "sub" / "deeper");
  fs::create_directories(root / "empty");
  test::WriteFile(root / "a.txt", std::string(50000, 'a'));
  // Two full chunks of 40960 bytes and one byte more, so the entry ends in a very short chunk.
  test::WriteFile(root / "sub" / "b.bin", test::RandomBytes(81921, 4));
  test::WriteFile(root / "sub" / "deeper" / "c", std::string());
  test::WriteFile(root / "old.ZF4", std::string("skipped"));
  test::WriteFile(root / "x.zfa", std::string("skipped"));
  for (int32_t flags : {0, 1}) {
    SCOPED_TRACE(flags);
    // Without this the second round would keep the plain output of the first, still get 1, and
    // then read the wrong flags.
    fs::remove(dir / "tree.zf4");
    ASSERT_EQ(Encrypt(root, kPassword, 5, flags), 1);
    // The first record follows the 64 opening bytes directly, so its flags can be read whichever
    // entry was listed first.
    EXPECT_EQ(Get32(test::ReadFile(dir / "tree.zf4").data() + 64 + kPrFlags), static_cast<uint32_t>(flags));
    const fs::path dest = dir / ("out" + std::to_string(flags));
    fs::create_directories(dest);
    ASSERT_EQ(Decrypt(dir / "tree.zf4", dest), 1);
    EXPECT_EQ(test::ReadFile(dest / "tree" / "a.txt"), Bytes(50000, 'a'));
    EXPECT_EQ(test::ReadFile(dest / "tree" / "sub" / "b.bin"), test::RandomBytes(81921, 4));
    EXPECT_TRUE(fs::exists(dest / "tree" / "sub" / "deeper" / "c"));
    EXPECT_FALSE(fs::exists(dest / "tree" / "empty"));
    EXPECT_FALSE(fs::exists(dest / "tree" / "old.ZF4"));
    EXPECT_FALSE(fs::exists(dest / "tree" / "x.zfa"));
  }
  // An empty folder gives the header and the opening block only, and restores nothing.
  fs::create_directories(dir / "bare");
  ASSERT_EQ(Encrypt(dir / "bare"), 1);
  EXPECT_EQ(fs::file_size(dir / "bare.zf4"), 64u);
  fs::create_directories(dir / "bare-out");
  EXPECT_EQ(Decrypt(dir / "bare.zf4", dir / "bare-out"), 1);
  EXPECT_TRUE(fs::is_empty(dir / "bare-out"));
}

TEST(ProtectedFile, AttemptCounterRefusesAfterWrongPasswords) {
  test::ScratchDir dir;
  test::WriteFile(dir / "s.txt", std::string("secret"));
  fs::create_directories(dir / "o");
  // The silent host answers no to replacing an output, so each round starts without one.
  for (int32_t attempts : {0, -1, -3}) {
    fs::remove(dir / "s_txt.zf4");
    ASSERT_EQ(Encrypt(dir / "s.txt", kPassword, attempts), 1);
    // The password is right here; the stored count alone causes the refusal. Of the negative
    // counts tried in this test, -2 is the one that lets the file open.
    EXPECT_EQ(Decrypt(dir / "s_txt.zf4", dir / "o"), -1) << attempts;
  }
  fs::remove(dir / "s_txt.zf4");
  ASSERT_EQ(Encrypt(dir / "s.txt", kPassword, 3), 1);
  const fs::path f = dir / "s_txt.zf4";
  // Each wrong password returns -10 and writes the lowered count back into the file: 3 becomes 2,
  // then 1, then 0.
  for (int32_t expected : {2, 1, 0}) {
    EXPECT_EQ(Decrypt(f, dir / "o", "wrong"), -10);
    EXPECT_EQ(StoredCounter(f), expected);
  }
  // At 0 even the right password is turned away, with -1 instead of -10, and no target is created.
  EXPECT_EQ(Decrypt(f, dir / "o"), -1);
  EXPECT_FALSE(fs::exists(dir / "o" / "s.txt"));

  // Unlimited: wrong passwords change nothing.
  fs::remove(f);
  ASSERT_EQ(Encrypt(dir / "s.txt", kPassword, -2), 1);
  const Bytes before = test::ReadFile(f);
  EXPECT_EQ(Decrypt(f, dir / "o", "wrong"), -10);
  EXPECT_EQ(test::ReadFile(f), before);
  EXPECT_EQ(Decrypt(f, dir / "o"), 1);

  const struct {
    const char16_t* path;
    int32_t count;
    int32_t result;
  } protect[] = {{nullptr, 3, 0}, {u"/nonexistent/x.zf4", 3, 0}, {u"/nonexistent", -2, 1}, {u"/x", 0, 0}};
  // A count of -2 succeeds although the path does not exist, so it needs no file. A count of 0
  // fails, as do a null path and a missing file with a count of 3.
  for (const auto& c : protect) EXPECT_EQ(KvProtect(c.path, 0, c.count), c.result);
  // KvProtect stores one less than the count it is given, so 7 leaves 6 in the file.
  EXPECT_EQ(KvProtect(U(f).c_str(), 0, 7), 1);
  EXPECT_EQ(StoredCounter(f), 6);
  EXPECT_EQ(KvProtect(U(f).c_str(), 16, 7), 0) << "no header at that offset";
}

TEST(ProtectedFile, ArgumentsAndSetUp) {
  test::ScratchDir dir;
  test::WriteFile(dir / "a", std::string("x"));
  // With neither item nor password the call is a set-up call that only announces the total size.
  // It returns 1 for encrypting, but 0 for decrypting.
  EXPECT_EQ(KvEncrypt(nullptr, nullptr, 0, 0, 0, 0, 409600, 1, nullptr), 1);
  EXPECT_EQ(KvDecrypt(nullptr, nullptr, 409600, 1, nullptr, 0), 0);
  EXPECT_EQ(KvEncrypt(U(dir / "a").c_str(), nullptr, -2, 0, 0, 0, 0, 1, nullptr), 0);
  EXPECT_EQ(KvEncrypt(U(dir / "missing").c_str(), kPassword, -2, 0, 0, 0, 0, 1, nullptr), 0);
  // The file holds a single byte and is no protected file, yet the result is -10: the absent
  // password is reported ahead of anything wrong with the content. A missing file with a password
  // gives -1.
  EXPECT_EQ(KvDecrypt(U(dir / "a").c_str(), nullptr, 0, 1, u"/", 1), -10);
  EXPECT_EQ(KvDecrypt(nullptr, kPassword, 0, 1, u"/", 1), -10);
  EXPECT_EQ(KvDecrypt(U(dir / "missing").c_str(), kPassword, 0, 1, u"/", 1), -1);
  // Self-decrypting output is not available: refused before anything is written.
  EXPECT_EQ(KvEncrypt(U(dir / "a").c_str(), kPassword, -2, 0, 0, 1, 0, 1, nullptr), 0);
  EXPECT_FALSE(fs::exists(dir / "a.zf4"));
  // A null base folder records the name relative to the item's folder.
  ASSERT_EQ(KvEncrypt(U(dir / "a").c_str(), kPassword, -2, 0, 0, 0, 0, 1, nullptr), 1);
  // The vector returned by ReadFile lives until the whole comparison is done, so the pointer into
  // it stays valid.
  EXPECT_STREQ(reinterpret_cast<const char*>(test::ReadFile(dir / "a.zf4").data() + 64 + kPrPath), "a");
}

TEST(ProtectedFile, OverwriteModesAndAnswers) {
  test::ScratchDir dir;
  const fs::path root = dir / "t";
  fs::create_directories(root);
  test::WriteFile(root / "1", std::string("one"));
  // Longer than one chunk of 40960 bytes, so replacing it takes more than one write of data.
  test::WriteFile(root / "2", std::string(45000, '2'));
  test::WriteFile(root / "3", std::string("three"));
  ASSERT_EQ(Encrypt(root), 1);
  const fs::path f = dir / "t.zf4";
  const fs::path dest = dir / "o";
  // Each round starts from three existing targets with known content, so whatever differs
  // afterwards was written by that round.
  auto reset = [&] {
    fs::remove_all(dest);
    fs::create_directories(dest / "t");
    for (const char* n : {"1", "2", "3"}) test::WriteFile(dest / "t" / n, std::string("old"));
  };
  auto content = [&](const char* n) {
    Bytes b = test::ReadFile(dest / "t" / n);
    return std::string(b.begin(), b.end());
  };
  // Both modes stop with -5 at an existing target and leave it untouched.
  for (int32_t mode : {0, 2}) {
    reset();
    EXPECT_EQ(Decrypt(f, dest, kPassword, mode), -5);
    EXPECT_EQ(content("1"), "old");
  }
  reset();
  EXPECT_EQ(Decrypt(f, dest, kPassword, 1), 1);
  EXPECT_EQ(content("3"), "three");

  // Entries come in listing order, so each answer is matched to the file it was asked for.
  const std::map<std::string, std::string> fresh = {
      {"1", "one"}, {"2", std::string(45000, '2')}, {"3", "three"}};
  const struct {
    std::vector<int32_t> answers;
    int32_t result;
    int questions;
  } cases[] = {
      {{ZK_OVERWRITE_YES, ZK_OVERWRITE_NO, ZK_OVERWRITE_YES}, 1, 3},
      {{ZK_OVERWRITE_NO, ZK_OVERWRITE_YES, ZK_OVERWRITE_NO}, 1, 3},
      {{ZK_OVERWRITE_NO, ZK_OVERWRITE_ALL}, 1, 2},
      {{ZK_OVERWRITE_YES, ZK_OVERWRITE_CANCEL}, 2, 2},
  };
  // With the answers no and all, the first file asked about stays old, the second is replaced, and
  // the third is replaced without a question. With yes and cancel, the first file stays replaced,
  // the other two stay old, and the result is 2.
  for (const auto& c : cases) {
    reset();
    test::ScriptedHost host;
    host.overwrite_answers.assign(c.answers.begin(), c.answers.end());
    EXPECT_EQ(Decrypt(f, dest, kPassword, 3), c.result);
    const auto asked = host.CallsOf("overwrite");
    // Must end the test on a mismatch, because the loop below uses the number of questions as an
    // index into the answers.
    ASSERT_EQ(static_cast<int>(asked.size()), c.questions);
    std::map<std::string, std::string> expected;
    std::string rest = "old";  // files never asked about
    for (std::size_t i = 0; i < asked.size(); ++i) {
      // The names are one character long, so the last character of the question's text identifies
      // the file.
      const std::string name(1, static_cast<char>(asked[i].text.back()));
      const int32_t a = c.answers[i];
      expected[name] = a == ZK_OVERWRITE_YES || a == ZK_OVERWRITE_ALL ? fresh.at(name) : "old";
      // A marker rather than file content: files not asked about must now hold their own fresh
      // text.
      if (a == ZK_OVERWRITE_ALL) rest = "new";
    }
    for (const auto& [name, text] : fresh) {
      const std::string want = expected.count(name) ? expected[name] : rest == "new" ? text : "old";
      EXPECT_EQ(content(name.c_str()), want) << name;
    }
  }
}

TEST(ProtectedFile, SplitFolderOutputIsRestoredFromItsVolumes) {
  test::ScratchDir dir;
  const fs::path root = dir / "big";
  fs::create_directories(root);
  test::WriteFile(root / "x", test::RandomBytes(5 * 40960 + 7, 8));
  test::WriteFile(root / "y", test::RandomBytes(3 * 40960, 9));
  // The threshold is shared by the whole process. It is put back before the result is asserted, so
  // a failure cannot leave the small value to later tests.
  const uint64_t saved = format::SplitThreshold();
  format::SetSplitThreshold(2 * 40960);
  const int32_t split = 2;  // two-digit volume numbers
  // The digit count sits above the packing flag in bit 0, so two digits give the flags value 4.
  const int32_t rc = Encrypt(root, kPassword, -2, split << 1);
  format::SetSplitThreshold(saved);
  ASSERT_EQ(rc, 1);
  // x: 5 full chunks (volume 0 takes three before the threshold is passed), y: 2 full chunks.
  EXPECT_TRUE(fs::exists(dir / "big_zf401"));
  EXPECT_TRUE(fs::exists(dir / "big_zf402"));
  EXPECT_FALSE(fs::exists(dir / "big_zf403"));
  const fs::path dest = dir / "o";
  fs::create_directories(dest);
  // A split output reports its digit count in the result: 1 + 2 * 2 = 5. The threshold is already
  // back at its saved value, so restoring does not depend on the one used for writing.
  EXPECT_EQ(Decrypt(dir / "big.zf4", dest), 1 + 2 * split);
  EXPECT_EQ(test::ReadFile(dest / "big" / "x"), test::RandomBytes(5 * 40960 + 7, 8));
  EXPECT_EQ(test::ReadFile(dest / "big" / "y"), test::RandomBytes(3 * 40960, 9));
  // A missing volume fails the file it was part of, and that file is removed.
  fs::remove(dir / "big_zf402");
  // Clears the first restore, so that the files found below can only come from the second one.
  fs::remove_all(dest);
  fs::create_directories(dest);
  EXPECT_EQ(Decrypt(dir / "big.zf4", dest), -1);
  EXPECT_TRUE(fs::exists(dest / "big" / "x"));
  EXPECT_FALSE(fs::exists(dest / "big" / "y"));
}

// Records are in clear, so a crafted path can be planted without the password's help.
TEST(ProtectedFile, RecordedPathsThatLeaveTheDestinationAreRefused) {
  test::ScratchDir dir;
  test::WriteFile(dir / "victim", std::string("payload"));
  ASSERT_EQ(Encrypt(dir / "victim"), 1);
  const Bytes good = test::ReadFile(dir / "victim.zf4");
  const char* paths[] = {"..\\escaped",        "../escaped", "\\abs", "/abs", "C:\\x",
                         "a\\..\\..\\escaped", "a\\\\b",     ".",     ""};
  // The destination lies two folders deep, so a path that climbed out of it would land inside the
  // scratch folder, where the checks below can see it.
  fs::create_directories(dir / "dest" / "a");
  for (const char* p : paths) {
    Bytes crafted = good;
    // Clears the whole field first, so nothing of the old name follows a shorter path and the new
    // one ends in a zero byte.
    std::memset(crafted.data() + 64 + kPrPath, 0, kRecordPathField);
    std::memcpy(crafted.data() + 64 + kPrPath, p, std::strlen(p));
    test::WriteFile(dir / "crafted.zf4", crafted);
    // Password and data are intact, so the recorded path is the one reason for the refusal.
    EXPECT_EQ(Decrypt(dir / "crafted.zf4", dir / "dest" / "a"), -1) << p;
  }
  EXPECT_FALSE(fs::exists(dir / "dest" / "escaped"));
  EXPECT_FALSE(fs::exists(dir / "escaped"));
  EXPECT_FALSE(fs::exists("/abs"));
}

TEST(ProtectedFile, SourcePathsTooLongForTheRecordFailTheItem) {
  test::ScratchDir dir;
  const fs::path root = dir / "folder";
  fs::create_directories(root);
  test::WriteFile(root / "short", std::string("a"));
  // The full paths pass MAX_PATH on Windows: written in their long form there.
  test::WriteFile(test::LongForm(root / std::string(250, 'n')),
                  std::string("b"));  // "folder/" + 250 = 257 bytes: fits
  ASSERT_EQ(Encrypt(root), 1);
  fs::create_directories(root / "deeper");
  test::WriteFile(test::LongForm(root / "deeper" / std::string(250, 'm')), std::string("c"));  // 264 bytes
  // An output left from the first call would be kept and reported as success, hiding the failure
  // expected next.
  fs::remove(dir / "folder.zf4");
  // One path that does not fit fails the whole folder, although the two other files fit, and no
  // output remains.
  EXPECT_EQ(Encrypt(root), 0);
  EXPECT_FALSE(fs::exists(dir / "folder.zf4"));
}

TEST(ProtectedFile, DamagedFilesFailAndLeaveNoPartialTarget) {
  test::ScratchDir dir;
  test::WriteFile(dir / "d.bin", test::RandomBytes(90000, 2));
  ASSERT_EQ(Encrypt(dir / "d.bin"), 1);
  const Bytes good = test::ReadFile(dir / "d_bin.zf4");
  fs::create_directories(dir / "o");
  const struct {
    const char* name;
    std::size_t keep;  // bytes kept of the file
    std::size_t flip;  // byte flipped (0: none)
  } cases[] = {{"header", 40, 0},          {"opening", 60, 0},
               {"record", 64 + 100, 0},    {"data", 64 + 300 + 50000, 0},
               {"block0", good.size(), 3}, {"stored", good.size(), 64 + kPrStored}};
  for (const auto& c : cases) {
    Bytes b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.keep));
    // Flips a single bit. For 90000 stored bytes the low byte 0x90 becomes 0xD0, so the record
    // claims 90064 bytes, more than the file holds. Index 0 stands for no change, so the first
    // byte cannot be chosen.
    if (c.flip) b[c.flip] ^= 0x40;
    test::WriteFile(dir / "bad.zf4", b);
    EXPECT_EQ(Decrypt(dir / "bad.zf4", dir / "o"), -1) << c.name;
    EXPECT_FALSE(fs::exists(dir / "o" / "d.bin")) << c.name;
  }
}

TEST(ProtectedFile, ReportsIntoTheHostWindowAndStopsOnCancel) {
  test::ScratchDir dir;
  test::WriteFile(dir / "p.bin", test::RandomBytes(5 * 40960 + 10, 6));
  {
    test::ScriptedHost host;
    ASSERT_EQ(ShowProg(u"protect", ZK_CLIP_ENCRYPT), 1);
    // Announces the total for the bar: 204810 bytes hold five full chunks of 40960, which gives
    // the range of 5 checked below.
    ASSERT_EQ(KvEncrypt(nullptr, nullptr, 0, 0, 0, 0, 5 * 40960 + 10, 1, nullptr), 1);
    // The last argument but one is 0 here, unlike in the Encrypt helper; it marks the last call of
    // the job, which brings up the completion line.
    ASSERT_EQ(KvEncrypt(U(dir / "p.bin").c_str(), kPassword, -2, 0, 0, 0, 0, 0, U(dir.path()).c_str()), 1);
    const auto& v = host.views.begin()->second;
    EXPECT_EQ(v.range_high, 5);
    EXPECT_EQ(v.position, 5) << "the last call completes the bar";
    EXPECT_EQ(v.file_line, u"処理を完了しています...");
    DelProg();
  }
  {
    test::ScriptedHost host;
    ASSERT_EQ(ShowProg(u"protect", ZK_CLIP_ENCRYPT), 1);
    host.pump_results = {0, 0, 0, 1};  // cancel asked for during the chunks, confirmed with OK
    host.message_box_answers = {ZK_ID_OK};
    // The output of the first block would otherwise be kept, and the call would return 1 without
    // coming to the cancel.
    fs::remove(dir / "p_bin.zf4");
    EXPECT_EQ(KvEncrypt(U(dir / "p.bin").c_str(), kPassword, -2, 0, 0, 0, 0, 1, U(dir.path()).c_str()), 0);
    EXPECT_FALSE(fs::exists(dir / "p_bin.zf4"));
    DelProg();
  }
  {
    // The writer's yes/no question: no keeps the existing output and still succeeds.
    test::ScriptedHost host;
    test::WriteFile(dir / "p_bin.zf4", std::string("keep me"));
    EXPECT_EQ(Encrypt(dir / "p.bin"), 1);
    EXPECT_EQ(host.Count("overwrite_yes_no"), 1);
    EXPECT_EQ(test::ReadFile(dir / "p_bin.zf4").size(), 7u);
  }
}

}  // namespace
}  // namespace zk::protect
