// Wiping on real FAT12, FAT16, FAT32 and NTFS images mounted through FUSE (fusefat, ntfs-3g):
// files and folders are wiped through the mounted path, the image is unmounted and checked with
// fsck.fat / ntfsfix, The Sleuth Kit and a byte search for the old names and contents.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <set>

#include "volume/volume_fixtures.h"
#include "wipe/wipe.h"

namespace zk::wipe {
namespace {

using test::Quote;
using test::RunCommand;
using test::U16;

const std::string kLongName = "A thirty character long name.x";
static_assert(sizeof("A thirty character long name.x") - 1 == 30);

struct Kind {
  const char* name;
  int fatBits;  // 0: NTFS
};

// An image with its FUSE mount for the test's lifetime.
class MountedImage {
 public:
  MountedImage(const test::ScratchDir& dir, const Kind& kind) {
    img_ = std::filesystem::absolute(dir / "volume.img");
    mnt_ = std::filesystem::absolute(dir / "mnt");
    std::filesystem::create_directories(mnt_);
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "/dev/fuse is missing or not usable";
      return;
    }
    const char* tool = kind.fatBits ? "fusefat" : "ntfs-3g";
    if (!test::HaveTool(tool) || !test::HaveTool(kind.fatBits ? "mkfs.fat" : "mkntfs")) {
      why_ = std::string(tool) + " or its mkfs is not installed";
      return;
    }
    CommandResult_ mk;
    if (kind.fatBits) {
      const char* blocks = kind.fatBits == 12 ? "1024" : kind.fatBits == 16 ? "16384" : "40000";
      mk = Run("mkfs.fat -C -F " + std::to_string(kind.fatBits) + " -s 1 " + Quote(img_) + " " + blocks);
    } else {
      mk = Run("truncate -s 16M " + Quote(img_) + " && mkntfs -q -F -f " + Quote(img_));
    }
    if (mk.status != 0) {
      why_ = "mkfs failed: " + mk.output;
      return;
    }
    // fsname names the image in the mount table, which is how the wipe finds the raw volume
    // of a fusefat mount.
    auto m = kind.fatBits
                 ? Run("fusefat -o rw+,fsname=" + img_.string() + " " + Quote(img_) + " " + Quote(mnt_))
                 : Run("ntfs-3g " + Quote(img_) + " " + Quote(mnt_));
    if (m.status != 0) {
      why_ = "mounting failed: " + m.output;
      return;
    }
    mounted_ = true;
  }
  ~MountedImage() { Unmount(); }
  // Unmounts, then waits until the FUSE daemon has let go of the image: fusermount returns
  // before the daemon has written its caches back and exited, and an image read before that
  // is not the one it leaves.
  void Unmount() {
    if (!mounted_) return;
    Run("fusermount -u " + Quote(mnt_) + " || umount " + Quote(mnt_));
    mounted_ = false;
    for (int i = 0; i < 1000 && ImageOpenSomewhere(); ++i) ::usleep(10000);
  }
  bool ok() const { return mounted_; }
  // Whether any process holds the image open (a look through /proc/*/fd).
  bool ImageOpenSomewhere() const {
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
      const auto fds = proc.path() / "fd";
      std::error_code fec;
      for (const auto& fd : std::filesystem::directory_iterator(fds, fec)) {
        std::error_code lec;
        if (std::filesystem::read_symlink(fd.path(), lec) == img_) return true;
      }
    }
    return false;
  }
  const std::string& why() const { return why_; }
  const std::filesystem::path& img() const { return img_; }
  const std::filesystem::path& mnt() const { return mnt_; }
  uint32_t ClusterSize() const {
    auto c = platform::GetClusterSize(U16(mnt_.string()));
    return c ? *c : 0;
  }

 private:
  using CommandResult_ = test::CommandResult;
  static CommandResult_ Run(const std::string& c) { return RunCommand(c); }
  std::filesystem::path img_, mnt_;
  bool mounted_ = false;
  std::string why_;
};

// Cluster k (1-based) of a marked file holds "<tag>-<k>;" repeated.
std::string MarkedContents(const std::string& tag, int clusters, uint32_t clusterSize) {
  std::string out;
  for (int k = 1; k <= clusters; ++k) {
    const std::string unit = tag + "-" + std::to_string(k) + ";";
    std::string c;
    while (c.size() < clusterSize) c += unit;
    c.resize(clusterSize);
    out += c;
  }
  return out;
}

std::size_t Count(const std::vector<uint8_t>& hay, const std::string& needle) {
  std::size_t n = 0;
  auto it = hay.begin();
  while ((it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end()) {
    ++n;
    ++it;
  }
  return n;
}

std::string Utf16(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    s.push_back(c);
    s.push_back('\0');
  }
  return s;
}

// Offsets of needle in the image.
std::vector<std::size_t> Where(const std::vector<uint8_t>& hay, const std::string& needle) {
  std::vector<std::size_t> at;
  for (auto it = hay.begin(); (it = std::search(it, hay.end(), needle.begin(), needle.end())) != hay.end();
       ++it)
    at.push_back(static_cast<std::size_t>(it - hay.begin()));
  return at;
}

// The offset of the first long-name slot of name (sequence 1 holding its first five units).
std::optional<std::size_t> FirstLongSlot(const std::vector<uint8_t>& img, const std::string& name) {
  for (std::size_t off = 0; off + 32 <= img.size(); off += 32) {
    const uint8_t* e = img.data() + off;
    if (e[0] != 0x01 || e[11] != 0x0F) continue;
    bool same = true;
    for (int k = 0; k < 5; ++k) same = same && le::Load16(e + 1 + 2 * k) == static_cast<uint8_t>(name[k]);
    if (same) return off;
  }
  return std::nullopt;
}

class FuseWipe : public ::testing::TestWithParam<Kind> {};

// The folder tree every case wipes: names and contents that must not be found afterwards.
const char* const kTreeNames[] = {"Project files", "Inner folder", "deep secret notes.txt", "short.txt"};

void MakeTree(const std::filesystem::path& mnt) {
  std::filesystem::create_directories(mnt / "Project files" / "Inner folder");
  test::WriteFile(mnt / "Project files" / "Inner folder" / "deep secret notes.txt",
                  MarkedContents("DEEPNOTE", 3, 700));
  test::WriteFile(mnt / "Project files" / "short.txt", std::string("SHORTSECRET"));
  test::WriteFile(mnt / "Project files" / "empty", std::string());
}

TEST_P(FuseWipe, FullOverwriteLeavesNoNameAndNoContents) {
  const Kind kind = GetParam();
  test::ScratchDir dir;
  MountedImage m(dir, kind);
  if (!m.ok()) GTEST_SKIP() << m.why();
  const uint32_t cluster = m.ClusterSize();
  ASSERT_GT(cluster, 0u);
  const auto file = m.mnt() / kLongName;
  test::WriteFile(file, MarkedContents("TOPSECRET", 5, cluster));
  MakeTree(m.mnt());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  const uint64_t record = st.st_ino;  // ntfs-3g: the file record number
  ::sync();
  std::optional<std::size_t> slot;
  if (kind.fatBits) {
    slot = FirstLongSlot(test::ReadImage(m.img()), kLongName);
    ASSERT_TRUE(slot) << "the long name's slots are not on the image";
  }

  ASSERT_TRUE(SetWipeMethod(3));
  WipeReport fileReport, treeReport;
  WipePath(U16(file.string()), u"*.*", 1, 1, &fileReport);
  WipePath(U16((m.mnt() / "Project files").string()), u"*.*", 1, 1, &treeReport);
  SetWipeMethod(kDefaultWipeMethod);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(m.mnt() / "Project files"));
  EXPECT_EQ(fileReport.overwritten, 1u);
  EXPECT_EQ(fileReport.scrubbed, 1u) << std::string(fileReport.problem.begin(), fileReport.problem.end());
  EXPECT_EQ(fileReport.rawSkipped, 0u);
  EXPECT_EQ(treeReport.files, 3u);
  EXPECT_EQ(treeReport.removed, 5u);  // three files, two folders
  EXPECT_EQ(treeReport.scrubbed, 5u) << std::string(treeReport.problem.begin(), treeReport.problem.end());
  EXPECT_EQ(fileReport.volumeKind, kind.fatBits == 12   ? 1
                                   : kind.fatBits == 16 ? 4
                                   : kind.fatBits == 32 ? 11
                                                        : 7);
  // On NTFS every entry is renamed ten times before its removal; on FAT never.
  EXPECT_EQ(fileReport.renamed + treeReport.renamed, kind.fatBits ? 0u : 6u);
  m.Unmount();

  const auto img = test::ReadImage(m.img());
  auto check =
      kind.fatBits ? RunCommand("fsck.fat -n " + Quote(m.img())) : RunCommand("ntfsfix -n " + Quote(m.img()));
  EXPECT_EQ(check.status, 0) << check.output;
  for (const char* tag : {"TOPSECRET", "DEEPNOTE", "SHORTSECRET"}) {
    EXPECT_EQ(Count(img, tag), 0u) << tag << " contents remain";
    EXPECT_EQ(Count(img, Utf16(tag)), 0u) << tag << " contents remain as UTF-16";
  }
  std::vector<std::string> names(std::begin(kTreeNames), std::end(kTreeNames));
  names.push_back(kLongName);
  std::size_t slack = 0;
  for (const std::string& name : names) {
    EXPECT_EQ(Count(img, name), 0u) << name;
    for (std::size_t at : Where(img, Utf16(name))) {
      // NTFS keeps removed index entries in the unused tail of its INDX blocks (index slack);
      // that is the one place a name may stay, and it is reported.
      const std::size_t block = at / 4096 * 4096;
      const bool inIndex = !kind.fatBits && std::memcmp(img.data() + block, "INDX", 4) == 0;
      EXPECT_TRUE(inIndex) << name << " found at " << at << " outside an index block";
      if (inIndex) {
        ++slack;
        std::cout << "[ note ] " << kind.name << ": \"" << name
                  << "\" stays in the slack of the INDX block at " << block << "\n";
      }
    }
  }
  if (!kind.fatBits) RecordProperty("index_slack_names", static_cast<int>(slack));

  if (test::HaveTool("fls")) {
    auto all = RunCommand("fls -r -d -p " + Quote(m.img()));
    for (const std::string& name : names) EXPECT_EQ(all.output.find(name), std::string::npos) << all.output;
  }
  if (kind.fatBits) {
    // The 30-character name: three long-name slots and its short entry, now four deleted
    // volume-label slots.
    for (int k = 0; k < 4; ++k) {
      const uint8_t* e = img.data() + *slot + 32 * k;
      EXPECT_EQ(e[0], 0xE5) << "slot " << k;
      EXPECT_EQ(e[11], 0x08) << "slot " << k;
      for (int b = 1; b < 32; ++b)
        if (b != 11) {
          EXPECT_EQ(e[b], 0) << "slot " << k << " byte " << b;
        }
    }
  } else {
    const uint64_t bytesPerCluster = uint64_t{le::Load16(&img[0x0B])} * img[0x0D];
    const uint8_t* r = img.data() + le::Load64(&img[0x30]) * bytesPerCluster + record * 1024;
    std::vector<uint8_t> want(1024);
    volume::ntfs::BuildEmptyRecord(want.data(), 1024, 0);
    ASSERT_TRUE(volume::ntfs::InsertFixups(want.data(), want.size()));
    EXPECT_TRUE(std::equal(want.begin(), want.end(), r)) << "record " << record;
    EXPECT_EQ(le::Load16(r + 0x2A), 3);
    if (test::HaveTool("istat")) {
      auto st2 = RunCommand("istat " + Quote(m.img()) + " " + std::to_string(record));
      EXPECT_EQ(st2.output.find("$FILE_NAME"), std::string::npos) << st2.output;
    }
  }
}

// Method 1 overwrites one cluster in three: on a file of exactly ten clusters, 1, 4, 7 and 10
// are overwritten, the other six keep their contents on the volume (reported, not hidden).
TEST_P(FuseWipe, MethodOneLeavesTwoClustersInThree) {
  const Kind kind = GetParam();
  test::ScratchDir dir;
  MountedImage m(dir, kind);
  if (!m.ok()) GTEST_SKIP() << m.why();
  const uint32_t cluster = m.ClusterSize();
  ASSERT_GT(cluster, 0u);
  const auto file = m.mnt() / "ten clusters.bin";
  test::WriteFile(file, MarkedContents("TENCLUSTER", 10, cluster));
  ASSERT_TRUE(SetWipeMethod(1));
  WipeReport report;
  WipePath(U16(file.string()), u"*.*", 1, 1, &report);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(report.scrubbed, 1u);
  m.Unmount();
  const auto img = test::ReadImage(m.img());
  std::set<int> kept;
  std::size_t keptBytes = 0;
  for (int k = 1; k <= 10; ++k) {
    const std::string unit = "TENCLUSTER-" + std::to_string(k) + ";";
    const std::size_t n = Count(img, unit);
    if (n > 0) {
      kept.insert(k);
      keptBytes += n * unit.size();
    }
  }
  EXPECT_EQ(kept, (std::set<int>{2, 3, 5, 6, 8, 9}));
  std::cout << "[ note ] " << kind.name << ", method 1, " << cluster
            << "-byte clusters: clusters 2 3 5 6 8 9 of 10 (" << keptBytes << " bytes of " << 10 * cluster
            << ") keep their old contents in free space\n";
}

INSTANTIATE_TEST_SUITE_P(Volumes, FuseWipe,
                         ::testing::Values(Kind{"FAT12", 12}, Kind{"FAT16", 16}, Kind{"FAT32", 32},
                                           Kind{"NTFS", 0}),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zk::wipe
