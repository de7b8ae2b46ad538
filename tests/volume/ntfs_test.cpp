// NTFS: run lists, fix-ups, the empty record, index lookup, and removal on mkntfs images
// (filled through an ntfs-3g mount where FUSE works), checked with ntfsfix and The Sleuth Kit.
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <functional>

#include "platform/raw_volume.h"
#include "volume/volume_fixtures.h"

namespace zk::volume {
namespace {

using test::U16;

using namespace ntfs;
using test::Quote;
using test::RunCommand;

// Each run starts with a header byte whose low nibble counts the length bytes and high nibble the
// offset bytes, both fields little-endian and signed. 0x21 0x10 0x00 0x01 is therefore 16 clusters
// at 0x100. Offsets add to the start of the previous real run: in the hole case 0x01 has no offset
// bytes, giving lcn -1, and the next delta 0x10 still counts from 0x20, giving 0x30. In the 3-byte
// case 00 FF FF is -0x100.
TEST(NtfsRunList, DecodesRunsHolesAndSignedFields) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    // Inclusive, so a list covering n clusters from VCN 0 passes n - 1: the hole case has 4 + 8 +
    // 2 clusters and passes 13. Decoding ends once this VCN is covered, even if more runs or no
    // terminator follow.
    uint64_t lastVcn;
    int result;
    // Compared only when the expected result is 0, so the rows that fail say nothing about what is
    // left in the output vector.
    std::vector<ntfs::Run> runs;
  } cases[] = {
      {"one run", {0x21, 0x10, 0x00, 0x01, 0x00}, 15, 0, {{0x100, 16}}},
      {"hole between runs",
       {0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x02, 0x10, 0x00},
       13,
       0,
       {{0x20, 4}, {-1, 8}, {0x30, 2}}},
      {"3-byte negative offset",
       {0x31, 0x02, 0x00, 0x00, 0x10, 0x31, 0x03, 0x00, 0xFF, 0xFF, 0x00},
       4,
       0,
       {{0x100000, 2}, {0x100000 - 0x100, 3}}},
      {"3-byte length", {0x13, 0x00, 0x00, 0x01, 0x05, 0x00}, 0xFFFF, 0, {{0x05, 0x10000}}},
      {"stops at the last VCN", {0x11, 0x02, 0x05, 0x11, 0x02, 0x05}, 1, 0, {{5, 2}}},
      {"negative cluster", {0x11, 0x02, 0xF0, 0x00}, 1, kErrInvalid, {}},
      {"length field of 5 bytes", {0x15, 1, 0, 0, 0, 0, 0x00}, 0, kErrInvalid, {}},
      {"offset field of 5 bytes", {0x51, 1, 1, 0, 0, 0, 0, 0x00}, 0, kErrInvalid, {}},
      {"zero length", {0x11, 0x00, 0x05, 0x00}, 0, kErrInvalid, {}},
      {"negative length", {0x11, 0xFF, 0x05, 0x00}, 0, kErrInvalid, {}},
      {"truncated", {0x21, 0x10, 0x00}, 15, kErrInvalid, {}},
      {"run beyond 31-bit clusters", {0x41, 0x02, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 1, kErrInvalid, {}},
  };
  for (const Case& c : cases) {
    std::vector<ntfs::Run> runs;
    EXPECT_EQ(DecodeRunList(c.bytes.data(), c.bytes.size(), 0, c.lastVcn, runs), c.result) << c.what;
    if (c.result != 0) continue;
    // Fatal on purpose: the loop below indexes both vectors by the same i.
    ASSERT_EQ(runs.size(), c.runs.size()) << c.what;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].lcn, c.runs[i].lcn) << c.what << " run " << i;
      EXPECT_EQ(runs[i].length, c.runs[i].length) << c.what << " run " << i;
    }
  }
  // An extent must start where the runs already held end.
  std::vector<ntfs::Run> held = {{0x10, 4}};
  // Two clusters at offset 0x20, which fill VCNs 4 and 5 when appended to the four clusters
  // already held.
  const uint8_t next[] = {0x11, 0x02, 0x20, 0x00};
  EXPECT_EQ(DecodeRunList(next, sizeof next, 4, 5, held), 0);
  EXPECT_EQ(held.size(), 2u);
  // After the append above the held runs end at VCN 6, so an extent that claims to start at 3
  // would overlap them and is refused.
  EXPECT_EQ(DecodeRunList(next, sizeof next, 3, 5, held), kErrInvalid);
}

// The expected counts are one sequence number plus one saved element per 512-byte block, so 4096
// bytes give 8 + 1 = 9. The array starts at 0x2A with two bytes per element, and the first
// attribute follows at the next multiple of 8: 0x2A + 18 = 0x3C, rounded to 0x40.
TEST(NtfsFixups, EmptyRecordLayoutAndWrittenSequenceNumber) {
  struct Case {
    uint32_t size;
    uint16_t count;
    uint16_t firstAttr;
  } cases[] = {{1024, 3, 0x30}, {4096, 9, 0x40}, {512, 2, 0x30}};
  for (const Case& c : cases) {
    // A non-zero fill, so that any byte BuildEmptyRecord leaves unwritten shows up in the scan for
    // leftovers below.
    std::vector<uint8_t> rec(c.size, 0x5A);
    BuildEmptyRecord(rec.data(), c.size, 0x77);
    EXPECT_EQ(std::memcmp(rec.data(), "FILE", 4), 0);
    EXPECT_EQ(le::Load16(&rec[0x04]), 0x2A);
    EXPECT_EQ(le::Load16(&rec[0x06]), c.count);
    EXPECT_EQ(le::Load16(&rec[0x14]), c.firstAttr);
    EXPECT_EQ(le::Load16(&rec[0x16]), 0) << "in-use flag";
    // Bytes in use: everything before the first attribute plus 8 for the end marker and its
    // padding, 0x38 for a 1024-byte record.
    EXPECT_EQ(le::Load32(&rec[0x18]), c.firstAttr + 8u);
    EXPECT_EQ(le::Load32(&rec[0x1C]), c.size);
    EXPECT_EQ(le::Load32(&rec[c.firstAttr]), 0xFFFFFFFFu);
    ASSERT_TRUE(InsertFixups(rec.data(), rec.size()));
    // InsertFixups advances the number before stamping it, which the wrap case at the end of this
    // test shows too. The removal test expects the same 3 in wiped records on the image.
    EXPECT_EQ(le::Load16(&rec[0x2A]), 3);
    // The number replaces the last two bytes of each block, and the bytes it displaces move to the
    // array. For b = 1 that is offset 510, saved at 0x2C; an empty record has only zeros to save.
    for (uint32_t b = 1; b <= c.size / 512; ++b) {
      EXPECT_EQ(le::Load16(&rec[b * 512 - 2]), 3) << "block " << b;
      EXPECT_EQ(le::Load16(&rec[0x2A + 2 * b]), 0) << "saved element " << b;
    }
    std::size_t nonzero = 0;
    // Starts after the sequence number and passes over the four bytes of the end marker and the
    // stamped last two bytes of each block. What remains, saved elements included, has to be zero.
    for (std::size_t i = 0x2C; i < c.size; ++i)
      if (rec[i] != 0 && i != c.firstAttr && i != c.firstAttr + 1u && i != c.firstAttr + 2u &&
          i != c.firstAttr + 3u && (i % 512) < 510)
        ++nonzero;
    EXPECT_EQ(nonzero, 0u);
    std::vector<uint8_t> copy = rec;
    EXPECT_TRUE(RemoveFixups(copy.data(), copy.size(), "FILE", c.size));
  }
  // Sequence numbers wrap past 0xFFFF to 1.
  std::vector<uint8_t> rec(1024);
  BuildEmptyRecord(rec.data(), 1024, 0);
  le::Store16(&rec[0x2A], 0xFFFF);
  ASSERT_TRUE(InsertFixups(rec.data(), rec.size()));
  // Zero is skipped when the number wraps.
  EXPECT_EQ(le::Load16(&rec[0x2A]), 1);
}

TEST(NtfsFixups, ReadingRefusesDamagedRecords) {
  std::vector<uint8_t> good(1024);
  BuildEmptyRecord(good.data(), 1024, 0);
  // A byte away from any block tail, to show that the fix-ups leave ordinary data alone.
  good[0x100] = 0x11;
  good[1022] = 0xAB;  // data under the second block's tail comes back from the array
  ASSERT_TRUE(InsertFixups(good.data(), good.size()));
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in this table capture nothing.
    void (*spoil)(std::vector<uint8_t>&);
    const char* magic;
    // Zero turns the size check off. The two damaged-header rows use it so that the size
    // comparison cannot be what refuses them: an array at 1020 with three 2-byte elements would
    // end at 1026, past the 1024-byte record.
    std::size_t expect;
    bool ok;
  } cases[] = {
      {"intact", [](std::vector<uint8_t>&) {}, "FILE", 1024, true},
      {"size not checked", [](std::vector<uint8_t>&) {}, "FILE", 0, true},
      {"wrong magic", [](std::vector<uint8_t>&) {}, "INDX", 1024, false},
      {"size mismatch", [](std::vector<uint8_t>&) {}, "FILE", 4096, false},
      {"torn first block", [](std::vector<uint8_t>& r) { r[510] ^= 1; }, "FILE", 1024, false},
      {"torn second block", [](std::vector<uint8_t>& r) { r[1023] ^= 1; }, "FILE", 1024, false},
      {"array outside the record", [](std::vector<uint8_t>& r) { le::Store16(&r[4], 1020); }, "FILE", 0,
       false},
      {"count of zero", [](std::vector<uint8_t>& r) { le::Store16(&r[6], 0); }, "FILE", 0, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, since both the spoiling and RemoveFixups change the buffer in
    // place.
    std::vector<uint8_t> r = good;
    c.spoil(r);
    EXPECT_EQ(RemoveFixups(r.data(), r.size(), c.magic, c.expect), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(r[1022], 0xAB) << c.what;
      EXPECT_EQ(r[0x100], 0x11) << c.what;
    }
  }
}

// An index root value with the given entries: (name, namespace, record).
Attribute IndexRoot(const std::vector<std::tuple<std::u16string, uint8_t, uint32_t>>& names) {
  std::vector<uint8_t> entries;
  for (const auto& [name, space, record] : names) {
    // The key is a file name attribute: 0x42 fixed bytes, then the name in UTF-16.
    const std::size_t key = 0x42 + 2 * name.size();
    // A 0x10-byte entry header and the key, rounded up to a multiple of 8. For "both" the key is
    // 0x42 + 8 = 74 bytes, and 16 + 74 = 90 becomes 96. A reader steps from entry to entry by this
    // length.
    const std::size_t len = (0x10 + key + 7) & ~std::size_t{7};
    std::vector<uint8_t> e(len, 0);
    le::Store32(&e[0], record);
    le::Store16(&e[8], static_cast<uint16_t>(len));
    le::Store16(&e[0x0A], static_cast<uint16_t>(key));
    e[0x10 + 0x40] = static_cast<uint8_t>(name.size());
    e[0x10 + 0x41] = space;
    for (std::size_t i = 0; i < name.size(); ++i) le::Store16(&e[0x10 + 0x42 + 2 * i], name[i]);
    entries.insert(entries.end(), e.begin(), e.end());
  }
  // The closing entry is a bare header without a key. Flag 2 marks it as the last, which is what
  // ends a walk over the node.
  std::vector<uint8_t> last(0x10, 0);
  le::Store16(&last[8], 0x10);
  le::Store16(&last[0x0C], 2);
  entries.insert(entries.end(), last.begin(), last.end());
  Attribute a;
  a.type = kIndexRoot;
  a.name = u"$I30";
  // Room for the index root header and the node header, 0x10 bytes each; the entries are appended
  // behind them.
  a.value.assign(0x20, 0);
  // Offsets in the node header count from the node header itself, which sits at 0x10, so the first
  // entry is at 0x20 of the value. The size stored next includes the header's own 0x10 bytes for
  // the same reason.
  le::Store32(&a.value[0x10], 0x10);
  le::Store32(&a.value[0x14], static_cast<uint32_t>(0x10 + entries.size()));
  a.value.insert(a.value.end(), entries.begin(), entries.end());
  return a;
}

// Namespace 2 is the DOS short name and must never match, even when spelled exactly; 0, 1 and 3 do
// match. The entries are deliberately not in sorted order, "posix" standing before "both", so the
// lookup may not stop early by comparing names.
TEST(NtfsIndex, FindsLongNamesExactlyAndPassesOverDosNames) {
  Record dir;
  dir.attributes.push_back(
      IndexRoot({{u"LONGNA~1.TXT", 2, 40}, {u"Long name.txt", 1, 41}, {u"posix", 0, 42}, {u"both", 3, 43}}));
  // The device is blank and the volume is never mounted: the lookup needs nothing but the index
  // root held in the record.
  NtfsVolume v(std::make_shared<MemoryDevice>(std::vector<uint8_t>(4096)), u"", 0, 0);
  struct Case {
    std::u16string name;
    // Zero stands for not found.
    uint32_t record;
  } cases[] = {{u"Long name.txt", 41},
               {u"LONGNA~1.TXT", 0},
               {u"long name.txt", 0},
               {u"posix", 42},
               {u"both", 43},
               {u"Long name.tx", 0},
               {u"", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(v.FindInDirectory(dir, c.name), c.record) << std::string(c.name.begin(), c.name.end());
}

// A mkntfs image of 8 MiB; empty path when the tool is missing or fails.
std::filesystem::path MakeNtfs(const test::ScratchDir& dir, const std::string& extra = "") {
  auto img = dir / "ntfs.img";
  // Callers reuse one scratch folder for several images, so each call starts from a new file
  // rather than the previous volume's contents.
  std::filesystem::remove(img);
  test::WriteFile(img, std::vector<uint8_t>());
  std::filesystem::resize_file(img, 8u << 20);
  // The -F switch makes mkntfs accept a regular file instead of a block device, and -f skips
  // zeroing and the bad-sector check.
  auto r = RunCommand("mkntfs -q -F -f " + extra + " " + Quote(img));
  EXPECT_EQ(r.status, 0) << r.output;
  return img;
}

TEST(NtfsMount, MountsAFreshVolumeAndFindsSystemFiles) {
  ZK_REQUIRE_TOOL("mkntfs");
  test::ScratchDir dir;
  // The record and index block sizes checked below have to come out the same for the default
  // geometry, for 4096-byte clusters and for 1024-byte sectors.
  for (const char* extra : {"", "-c 4096", "-c 1024 -s 1024"}) {
    auto img = MakeNtfs(dir, extra);
    auto dev = std::make_shared<MemoryDevice>(test::ReadImage(img));
    auto obj = OpenVolumeObject(dev, u"/n", 0, 0, 1);
    ASSERT_TRUE(obj) << extra;
    auto* v = dynamic_cast<NtfsVolume*>(obj.get());
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind(), VolumeKind::kNtfs);
    EXPECT_STREQ(v->typeName(), "NTFS");
    EXPECT_EQ(v->version(), 0x0301);
    EXPECT_EQ(v->recordSize(), 1024u);
    EXPECT_EQ(v->indexBlockSize(), 4096u);
    EXPECT_EQ(v->firstDataSector(), 1u);
    // One bit per cluster, with spare bits allowed at the end: 8 MiB in 4096-byte clusters is at
    // most 2048 clusters, or 256 bytes of bitmap.
    EXPECT_EQ(v->clusterBitmap().size() * 8 >= v->clusterCount(), true) << extra;
    EXPECT_FALSE(v->mftBitmap().empty());
    Record root;
    ASSERT_EQ(v->OpenRecord(root, kRootRecord), 0);
    // NTFS fixes the record numbers of its system files, so 7 and 10 hold for any volume. The
    // lower-case lookup below fails because names are compared exactly.
    EXPECT_EQ(v->FindInDirectory(root, u"$Boot"), 7u);
    EXPECT_EQ(v->FindInDirectory(root, u"$UpCase"), 10u);
    EXPECT_EQ(v->FindInDirectory(root, u"$boot"), 0u);
    // System records are never wiped, whatever the path names.
    EXPECT_FALSE(v->RemoveEntry(u"/n/$Boot", false));
    EXPECT_FALSE(v->RemoveEntry(u"/n/$Extend/$Quota", false));
    // Covers the mount as well as both refused removals: none of them may write to the device.
    EXPECT_EQ(dev->writes(), 0u);
  }
}

TEST(NtfsMount, DamagedStructuresFailTheMount) {
  ZK_REQUIRE_TOOL("mkntfs");
  test::ScratchDir dir;
  auto img = MakeNtfs(dir);
  const auto good = test::ReadImage(img);
  // Byte offset of $MFT from the boot sector: its cluster number times sectors per cluster times
  // bytes per sector. Cluster 4 with 8 sectors of 512 bytes would be 16384.
  const uint64_t mft = le::Load64(&good[0x30]) * good[0x0D] * le::Load16(&good[0x0B]);
  struct Case {
    const char* what;
    // Some rows capture the $MFT offset, which a plain function pointer could not hold. In the
    // record size row, a negative value n means 2 to the power -n bytes, so -8 gives 256.
    std::function<void(std::vector<uint8_t>&)> spoil;
  } cases[] = {
      {"torn $MFT record", [&](std::vector<uint8_t>& b) { b[mft + 510] ^= 0xFF; }},
      {"$MFT magic", [&](std::vector<uint8_t>& b) { b[mft] = 'X'; }},
      {"MFT cluster beyond 31 bits", [](std::vector<uint8_t>& b) { le::Store32(&b[0x30], 0x80000000u); }},
      {"no total sectors", [](std::vector<uint8_t>& b) { std::memset(&b[0x28], 0, 8); }},
      {"record size of 256", [](std::vector<uint8_t>& b) { b[0x40] = static_cast<uint8_t>(-8); }},
      {"sectors per cluster of 3", [](std::vector<uint8_t>& b) { b[0x0D] = 3; }},
      {"$AttrDef with a wrong code",
       [&](std::vector<uint8_t>& b) {
         // $FILE_NAME's definition: its code at 0x80 changes from 0x30.
         for (std::size_t off = 0; off + 160 < b.size(); off += 16) {
           static const char16_t fn[] = u"$FILE_NAME";
           bool same = true;
           for (int k = 0; k < 10 && same; ++k) same = le::Load16(&b[off + 2 * k]) == fn[k];
           // The name field of a definition is 0x80 bytes long and the type code follows it.
           // Checking the code as well keeps the search from stopping at the same text elsewhere
           // in the image.
           if (same && le::Load32(&b[off + 0x80]) == 0x30) {
             le::Store32(&b[off + 0x80], 0x31);
             return;
           }
         }
       }},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    c.spoil(bytes);
    auto dev = std::make_shared<MemoryDevice>(bytes);
    // Built directly instead of through OpenVolumeObject, so the object is still there to be
    // questioned after its mount has failed.
    NtfsVolume v(dev, u"/n", 0, 0);
    v.OpenAndMount();
    EXPECT_FALSE(v.mounted()) << c.what;
    EXPECT_FALSE(v.RemoveEntry(u"/n/x", false)) << c.what;
    EXPECT_EQ(dev->writes(), 0u) << c.what;
  }
}

// Mounts the image with ntfs-3g for the test's lifetime; ok() false when that cannot be done.
class Ntfs3gMount {
 public:
  Ntfs3gMount(const std::filesystem::path& img, const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at);
    // Tested before the tool runs, so that a missing device gives a clear skip reason. An early
    // return leaves mounted_ false, and the destructor then unmounts nothing.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "/dev/fuse is missing or not usable";
      return;
    }
    auto r = RunCommand("ntfs-3g " + Quote(img) + " " + Quote(at));
    if (r.status != 0) {
      why_ = "ntfs-3g could not mount: " + r.output;
      return;
    }
    mounted_ = true;
  }
  // Also covers a test that leaves early through a failed ASSERT.
  ~Ntfs3gMount() { Unmount(); }
  void Unmount() {
    if (mounted_) RunCommand("fusermount -u " + Quote(at_) + " || umount " + Quote(at_));
    // Makes a second call do nothing, since the test unmounts by hand and the destructor calls
    // this again.
    mounted_ = false;
  }
  bool ok() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

// ntfs-3g reports the MFT record number as the inode number, which lets the test find a file's
// record in the raw image later. Zero means the file could not be examined.
uint64_t InodeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.string().c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(NtfsRemoval, RemovesThroughTheMountAndWipesTheRecordOnTheImage) {
  ZK_REQUIRE_TOOL("mkntfs");
  ZK_REQUIRE_TOOL("ntfs-3g");
  ZK_REQUIRE_TOOL("ntfsfix");
  test::ScratchDir dir;
  auto img = MakeNtfs(dir);
  const auto mnt = dir / "mnt";
  // Declared after the scratch folder and so destroyed before it: the image is unmounted before
  // its folder is cleaned up.
  Ntfs3gMount m(img, mnt);
  if (!m.ok()) GTEST_SKIP() << m.why();
  // Enough long names in one folder that its index spills into INDX blocks.
  std::filesystem::create_directories(mnt / "Folder");
  // A 37-character name takes 16 + 0x42 + 74 = 156 bytes, rounded to 160, so 60 entries need 9600
  // bytes. That fits neither a 1024-byte record nor a single 4096-byte index block.
  for (int k = 0; k < 60; ++k)
    test::WriteFile(mnt / "Folder" / ("a rather long file name number " + std::to_string(k) + ".txt"),
                    std::string(100, 'x'));
  test::WriteFile(mnt / "Secret plan.txt", std::string(5000, 's'));
  std::filesystem::create_directories(mnt / "Empty folder");
  struct Case {
    std::string path;
    std::string shown;
  } cases[] = {{"Folder/a rather long file name number 47.txt", "a rather long file name number 47.txt"},
               {"Secret plan.txt", "Secret plan.txt"},
               {"Empty folder", "Empty folder"}};
  std::vector<uint64_t> records;
  const std::u16string root = U16(std::filesystem::canonical(mnt).string());
  for (const Case& c : cases) {
    // Resolved while the entry still exists; the record number too can only be read before the
    // removal.
    const auto p = std::filesystem::canonical(mnt / c.path);
    records.push_back(InodeOf(p));
    // Records below 16 belong to system files, so a smaller number, or the zero of a failed
    // lookup, would send the image check to the wrong record.
    ASSERT_GE(records.back(), 16u);
    auto obj = OpenVolumeObject(U16(p.string()), 0, 0, 1);
    ASSERT_TRUE(obj) << "no volume object for " << p;
    EXPECT_EQ(obj->kind(), VolumeKind::kNtfs);
    EXPECT_EQ(obj->root(), root);
    // A case difference is not found, and nothing is deleted.
    std::string upper = p.string();
    // Only the last letter changes, for example ".txt" to ".txT", which leaves the folder part of
    // the path valid.
    upper.back() = static_cast<char>(std::toupper(static_cast<unsigned char>(upper.back())));
    EXPECT_FALSE(obj->RemoveEntry(U16(upper), true));
    EXPECT_TRUE(std::filesystem::exists(p));
    EXPECT_TRUE(obj->RemoveEntry(U16(p.string()), true)) << c.path;
    EXPECT_FALSE(std::filesystem::exists(p));
  }
  // The image is read as a file from here on, so ntfs-3g must first have written out its changes
  // and let go of it.
  m.Unmount();
  const auto bytes = test::ReadImage(img);
  const uint64_t cluster = uint64_t{le::Load16(&bytes[0x0B])} * bytes[0x0D];
  const uint64_t mft = le::Load64(&bytes[0x30]) * cluster;
  for (uint64_t n : records) {
    // $MFT's first extent holds these low record numbers on a fresh 8 MiB volume.
    const uint8_t* r = bytes.data() + mft + n * 1024;
    std::vector<uint8_t> want(1024);
    BuildEmptyRecord(want.data(), 1024, 0);
    ASSERT_TRUE(InsertFixups(want.data(), want.size()));
    // The whole record is compared, so any remnant of the old name, times or run list fails the
    // test.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), r)) << "record " << n;
    EXPECT_EQ(le::Load16(r + 0x2A), 3);
    EXPECT_EQ(le::Load16(r + 510), 3);
    EXPECT_EQ(le::Load16(r + 1022), 3);
  }
  auto fix = RunCommand("ntfsfix -n " + Quote(img));
  EXPECT_EQ(fix.status, 0) << fix.output;
  if (test::HaveTool("fls")) {
    auto all = RunCommand("fls -r -p " + Quote(img));
    // fls lists deleted entries as well as live ones, so this also catches names left behind in
    // the unused part of an index.
    for (const Case& c : cases) EXPECT_EQ(all.output.find(c.shown), std::string::npos) << all.output;
    for (uint64_t n : records) {
      auto st = RunCommand("istat " + Quote(img) + " " + std::to_string(n));
      EXPECT_NE(st.output.find("Not Allocated"), std::string::npos) << st.output;
      EXPECT_EQ(st.output.find("$FILE_NAME"), std::string::npos) << st.output;
    }
  }
}

}  // namespace
}  // namespace zk::volume
