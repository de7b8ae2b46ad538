// What the writer makes comes back whole, through the decryption jobs.
#include <gtest/gtest.h>

#include <filesystem>

#include "decrypt/decrypt_jobs.h"
#include "golden.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace zk::test {
namespace fs = std::filesystem;

// Encrypts real files with cfEncryptProcess, restores them through the exports or RunDecryptJob,
// and compares the outcome with what went in. MakeTree and ExpectSameTree serve the parameterised
// round trip, Encrypt is the shorthand for one item, and Three prepares containers for the job
// tests. The source is removed or renamed after encryption, so a file found later under its old
// name can only come from the restore.
const char kPw[] = "round trip";

// A folder tree with an empty file, a deep path and a file across several pieces.
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "d1" / "d2" / "d3" / "d4");
  WriteFile(root / "empty.txt", Bytes{});
  WriteFile(root / "small.txt", std::string("hello"));
  // Random data does not shrink, so this file alone exceeds a 1 MiB volume (1048576 bytes) and
  // forces a split when one is asked for.
  WriteFile(root / "d1" / "d2" / "d3" / "d4" / "deep.bin", RandomBytes(1500000, 21));
  WriteFile(root / "d1" / "mid.bin", RandomBytes(40993, 22));
}

// Walks only the first tree, so pass the original there: extra files in the second go unnoticed. A
// missing path ends the walk, while differing contents are reported and the walk goes on.
void ExpectSameTree(const fs::path& a, const fs::path& b) {
  for (auto& e : fs::recursive_directory_iterator(a)) {
    fs::path rel = fs::relative(e.path(), a);
    ASSERT_TRUE(fs::exists(b / rel)) << rel;
    if (e.is_regular_file()) {
      EXPECT_EQ(ReadFile(e.path()), ReadFile(b / rel)) << rel;
    }
  }
}

int32_t Encrypt(const fs::path& item, int32_t layout, int32_t attempts, const std::u16string& image,
                int split_mib) {
  std::u16string p = item.u16string();
  const char16_t* items[] = {p.c_str()};
  ZkStringList list{1, items};
  ZkRestoreInfo info{};
  // The image name takes two bytes per unit from byte 0, 22 bytes for the 11 units of ZFE4DEFAULT.
  // An empty name leaves zeros there, which means no disguise.
  for (std::size_t i = 0; i < image.size(); ++i) format::Store16(info.bytes + 2 * i, image[i]);
  // The volume size in MiB sits at byte 1024, behind the name.
  format::Store32(info.bytes + 1024, static_cast<uint32_t>(split_mib));
  return cfEncryptProcess(&list, kPw, layout, 0, attempts, 21 << 24, 0, &info);
}

struct TripCase {
  int32_t layout;
  bool disguised;
  int split_mib;  // 0: no split
};

class RoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(RoundTrip, FolderTreeComesBack) {
  const TripCase& k = GetParam();
  ScratchDir dir;
  MakeTree(dir / "src");
  // A split of 0 is passed on as 2000 MiB, far more than the tree needs, so a single volume comes
  // out.
  ASSERT_EQ(
      Encrypt(dir / "src", k.layout, 3, k.disguised ? u"ZFE4DEFAULT" : u"", k.split_mib ? k.split_mib : 2000),
      0);
  fs::rename(dir / "src", dir / "orig");
  // The first volume, whatever name the writer gave it.
  fs::path first;
  // The ending depends on the parameters, so the smallest name starting with "src" is taken. A
  // name sorts before its own extensions: src.zf4 comes before src.zf41. The renamed source,
  // "orig", does not match.
  for (auto& e : fs::directory_iterator(dir.path())) {
    std::string n = e.path().filename().string();
    if (n.rfind("src", 0) == 0 && (first.empty() || n < first.filename().string())) first = e.path();
  }
  ASSERT_FALSE(first.empty());
  std::u16string p = first.u16string();
  const char16_t* items[] = {p.c_str()};
  ZkStringList list{1, items};
  int32_t counter = -100;
  EXPECT_EQ(cfDecryptProcess(&list, kPw, 0, &counter, nullptr), 0);
  ExpectSameTree(dir / "orig", dir / "src");
  EXPECT_TRUE(fs::exists(dir / "src" / "empty.txt"));
}

// Each layout runs plain and split at 1 MiB; the disguise is tried unsplit in layout 0 and split
// in layout 1.
INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip,
                         ::testing::Values(TripCase{0, false, 0}, TripCase{1, false, 0},
                                           TripCase{0, false, 1}, TripCase{1, false, 1}, TripCase{0, true, 0},
                                           TripCase{1, true, 1}));

// ---- Job-level rules ------------------------------------------------------------------------------

struct Three {
  ScratchDir dir;
  std::vector<std::u16string> paths;
  // Leaves only the containers f0_txt.zf4 to f2_txt.zf4 in the folder, each with three attempts.
  // The checks are EXPECT because a constructor cannot use ASSERT, which returns from the
  // function.
  Three() {
    for (int i = 0; i < 3; ++i) {
      fs::path f = dir / ("f" + std::to_string(i) + ".txt");
      WriteFile(f, RandomBytes(1000 + i, 30 + i));
      EXPECT_EQ(Encrypt(f, 0, 3, u"", 2000), 0);
      fs::remove(f);
      paths.push_back((dir / ("f" + std::to_string(i) + "_txt.zf4")).u16string());
    }
  }
};

TEST(DecryptJobs, WrongPasswordForTheSecondOfThreeEndsTheJob) {
  Three t;
  // The second container is re-encrypted under another password.
  WriteFile(t.dir / "f1.txt", std::string("other"));
  // The old container has to go first, so that the new one gets the same name and t.paths[1] still
  // leads to it.
  fs::remove(t.dir / "f1_txt.zf4");
  {
    std::u16string p = (t.dir / "f1.txt").u16string();
    const char16_t* items[] = {p.c_str()};
    ZkStringList list{1, items};
    ASSERT_EQ(cfEncryptProcess(&list, "other password", 0, 0, 3, 21 << 24, 0, nullptr), 0);
    fs::remove(t.dir / "f1.txt");
  }
  decrypt::JobRequest rq;
  rq.containers = t.paths;
  rq.password = kPw;
  int32_t counter = 0;
  rq.counter = &counter;
  decrypt::JobLists lists;
  EXPECT_EQ(decrypt::RunDecryptJob(rq, lists), -4);
  // Three attempts were allowed, and the wrong password used one of them.
  EXPECT_EQ(counter, 2);
  EXPECT_FALSE(lists.write_lists);
  // Containers are handled in order: the first was restored before the failure and stays, the
  // third was never reached.
  EXPECT_TRUE(fs::exists(t.dir / "f0.txt"));
  EXPECT_FALSE(fs::exists(t.dir / "f2.txt"));
}

TEST(DecryptJobs, PreScanResults) {
  Three t;
  decrypt::JobLists lists;
  decrypt::JobRequest rq;
  rq.password = kPw;
  // This file was never made, and neither was missing.zf4 below, yet the codes differ: -5 here and
  // -1 there.
  rq.containers = {(t.dir / "none.txt").u16string()};
  EXPECT_EQ(decrypt::RunDecryptJob(rq, lists), -5);  // not a container at all
  rq.containers = {t.paths[0], (t.dir / "missing.zf4").u16string()};
  EXPECT_EQ(decrypt::RunDecryptJob(rq, lists), -1);
  EXPECT_FALSE(fs::exists(t.dir / "f0.txt"));  // nothing restored before the pre-scan failed
  rq.containers = {};
  EXPECT_EQ(decrypt::RunDecryptJob(rq, lists), -1);
}

TEST(DecryptJobs, OutlistDellistAndFolderTexts) {
  Three t;
  fs::create_directories(t.dir / "dest");
  decrypt::JobRequest rq;
  rq.kind = decrypt::JobKind::kProcessA;
  rq.password = kPw;
  rq.delete_flag = 1;
  rq.containers = {t.paths[0], t.paths[1]};
  // One folder text serves both containers, and outlist repeats it once for each.
  rq.out_folders = {u"*---*"};
  decrypt::JobLists lists;
  EXPECT_EQ(decrypt::RunDecryptJob(rq, lists), 0);
  EXPECT_EQ(lists.outlist, (std::vector<std::u16string>{u"*---*", u"*---*"}));
  EXPECT_EQ(lists.dellist, (std::vector<std::u16string>{t.paths[0], t.paths[1]}));
  rq.containers = {t.paths[2]};
  rq.out_folders = {(t.dir / "dest").u16string()};  // no trailing separator: one is added
  EXPECT_EQ(decrypt::RunDecryptJob(rq, lists), 0);
  // The same lists object is used again and holds only this run's path, so a job does not add to
  // earlier results.
  EXPECT_EQ(lists.outlist, (std::vector<std::u16string>{(t.dir / "dest" / "f2.txt").u16string()}));
  EXPECT_TRUE(fs::exists(t.dir / "dest" / "f2.txt"));
}

TEST(DecryptJobs, MissingContinuationVolumeDoesNotStopTheJob) {
  ScratchDir dir;
  // 2500000 random bytes cannot fit in one volume of 1 MiB, so a continuation volume has to exist,
  // which is then deleted.
  WriteFile(dir / "big.bin", RandomBytes(2500000, 40));
  WriteFile(dir / "b.txt", std::string("second"));
  ASSERT_EQ(Encrypt(dir / "big.bin", 0, 3, u"", 1), 0);
  ASSERT_EQ(Encrypt(dir / "b.txt", 0, 3, u"", 2000), 0);
  fs::remove(dir / "big.bin");
  fs::remove(dir / "b.txt");
  ASSERT_TRUE(fs::exists(dir / "big_bin.zf41"));
  fs::remove(dir / "big_bin.zf41");
  ScriptedHost host;
  decrypt::JobRequest rq;
  rq.password = kPw;
  // The incomplete container comes first, so a restored b.txt proves that the job went on past it.
  // The job as a whole still returns 0.
  rq.containers = {(dir / "big_bin.zf4").u16string(), (dir / "b_txt.zf4").u16string()};
  decrypt::JobLists lists;
  EXPECT_EQ(decrypt::RunDecryptJob(rq, lists), 0);
  EXPECT_TRUE(fs::exists(dir / "b.txt"));
  ASSERT_GE(host.Count("message_box"), 1);
  EXPECT_EQ(host.CallsOf("message_box")[0].text,
            u"｢" + (dir / "big_bin.zf41").u16string() + u"｣を見つかりません。");
}

TEST(DecryptJobs, OneVariantHandsBackThePathOfASingleFile) {
  ScratchDir dir;
  fs::create_directories(dir / "two");
  WriteFile(dir / "one.txt", std::string("1"));
  WriteFile(dir / "two" / "a", std::string("a"));
  WriteFile(dir / "two" / "b", std::string("b"));
  ASSERT_EQ(Encrypt(dir / "one.txt", 1, 0, u"", 2000), 0);
  ASSERT_EQ(Encrypt(dir / "two", 1, 0, u"", 2000), 0);
  fs::rename(dir / "one.txt", dir / "one.orig");
  fs::rename(dir / "two", dir / "two.orig");
  for (auto [name, expect_text] : {std::pair{"one_txt.zf4", true}, std::pair{"two.zf4", false}}) {
    std::u16string p = (dir / name).u16string();
    const char16_t* items[] = {p.c_str()};
    ZkStringList list{1, items};
    // A marker that is no real handle. A folder with two files has no single path to hand back,
    // and the marker must then come through unchanged.
    ZkGlobal text = reinterpret_cast<ZkGlobal>(uintptr_t{1});
    EXPECT_EQ(cfDecryptProcessOne(&list, kPw, 0, &text, nullptr, nullptr), 0);
    if (expect_text) {
      auto* s = static_cast<const char16_t*>(ZkGlobalLock(text));
      EXPECT_EQ(std::u16string(s), (dir / "one.txt").u16string());
      // Two bytes per unit for the path and three more units: a path of 20 units gives 46 bytes.
      EXPECT_EQ(ZkGlobalSize(text), 2 * ((dir / "one.txt").u16string().size() + 3));
      ZkGlobalUnlock(text);
      // The caller owns the returned block. Only this branch frees it, because in the other one
      // the value is still the marker.
      ZkGlobalFree(text);
    } else {
      EXPECT_EQ(text, reinterpret_cast<ZkGlobal>(uintptr_t{1}));
    }
  }
}

}  // namespace zk::test
