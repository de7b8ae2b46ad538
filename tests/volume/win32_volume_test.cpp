// The Win32 raw volume path: RawVolume over image files and volume devices, the FAT parser
// reached through the sector-device interface on an image file, the cluster map, and (when
// tests/volume/win32_fat_drive.sh has mapped a FAT image to a drive letter) a wipe on that
// drive, which scrubs raw where the system lets it and falls back to the file system where
// it does not.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/extents.h"
#include "platform/file.h"
#include "platform/raw_volume.h"
#include "platform/strings.h"
#include "support/scratch.h"
#include "wipe/volume/volume.h"
#include "wipe/wipe.h"

namespace fs = std::filesystem;
namespace pf = zk::platform;
using zk::test::ReadFile;
using zk::test::WriteFile;

namespace {

std::u16string U16(const fs::path& p) {
  const std::wstring w = p.wstring();
  return std::u16string(w.begin(), w.end());
}
std::string Utf8(const fs::path& p) {
  auto u = pf::Utf16ToUtf8(U16(p));
  return u ? *u : std::string();
}

// A FAT16 image of 8192 sectors of 512 bytes, one sector per cluster, holding the file
// A.TXT (cluster 2, "hello") and the folder SUB (cluster 3) with B.TXT (cluster 4) in it.
constexpr uint32_t kFatStart = 1, kSectorsPerFat = 32, kRootStart = 65, kDataStart = 97;
std::vector<uint8_t> FatImage() {
  std::vector<uint8_t> img(8192 * 512);
  uint8_t* b = img.data();
  const uint8_t jump[] = {0xEB, 0x3C, 0x90};
  std::memcpy(b, jump, 3);
  std::memcpy(b + 3, "MSWIN4.1", 8);
  zk::le::Store16(b + 0x0B, 512);
  b[0x0D] = 1;
  zk::le::Store16(b + 0x0E, kFatStart);
  b[0x10] = 2;
  zk::le::Store16(b + 0x11, 512);
  zk::le::Store16(b + 0x13, 8192);
  b[0x15] = 0xF8;
  zk::le::Store16(b + 0x16, kSectorsPerFat);
  zk::le::Store16(b + 0x18, 32);
  zk::le::Store16(b + 0x1A, 64);
  b[0x24] = 0x80;
  b[0x26] = 0x29;
  zk::le::Store32(b + 0x27, 0x1234ABCD);
  std::memcpy(b + 0x2B, "NO NAME    FAT16   ", 19);
  b[510] = 0x55;
  b[511] = 0xAA;
  for (uint32_t f = 0; f < 2; ++f) {
    uint8_t* fat = b + (kFatStart + f * kSectorsPerFat) * 512;
    const uint16_t entries[] = {0xFFF8, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    for (int i = 0; i < 5; ++i) zk::le::Store16(fat + 2 * i, entries[i]);
  }
  auto entry = [](uint8_t* e, const char* name83, uint8_t attr, uint16_t cluster, uint32_t size) {
    std::memcpy(e, name83, 11);
    e[11] = attr;
    zk::le::Store16(e + 26, cluster);
    zk::le::Store32(e + 28, size);
  };
  entry(b + kRootStart * 512, "A       TXT", 0x20, 2, 5);
  entry(b + kRootStart * 512 + 32, "SUB        ", 0x10, 3, 0);
  std::memcpy(b + (kDataStart + 0) * 512, "hello", 5);
  uint8_t* sub = b + (kDataStart + 1) * 512;
  entry(sub, ".          ", 0x10, 3, 0);
  entry(sub + 32, "..         ", 0x10, 0, 0);
  entry(sub + 64, "B       TXT", 0x20, 4, 3);
  std::memcpy(b + (kDataStart + 2) * 512, "bye", 3);
  return img;
}

TEST(Win32RawVolume, ImageFileTransfersAnyRangeInsideAndRefusesOutside) {
  zk::test::ScratchDir dir;
  std::vector<uint8_t> bytes = zk::test::RandomBytes(64 * 1024, 5);
  WriteFile(dir / "vol.img", bytes);
  pf::RawVolume vol;
  ASSERT_TRUE(vol.Open(Utf8(dir / "vol.img"), true));
  EXPECT_EQ(vol.Size(), bytes.size());
  const struct {
    uint64_t offset;
    std::size_t length;
    bool inside;
  } cases[] = {{0, 512, true},   {700, 3, true},    {511, 1025, true}, {65535, 1, true},
               {65536, 0, true}, {65535, 2, false}, {65536, 1, false}, {UINT64_MAX - 1, 4, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    std::vector<uint8_t> got(c.length + 1, 0xEE);
    EXPECT_EQ(vol.ReadAt(c.offset, got.data(), c.length), c.inside);
    if (c.inside) {
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + c.length, bytes.begin() + c.offset));
      std::vector<uint8_t> fill(c.length, static_cast<uint8_t>(c.offset));
      EXPECT_TRUE(vol.WriteAt(c.offset, fill.data(), fill.size()));
      std::copy(fill.begin(), fill.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset));
    } else {
      EXPECT_FALSE(vol.WriteAt(c.offset, got.data(), c.length));
    }
  }
  EXPECT_TRUE(vol.Flush());
  vol.Close();
  EXPECT_EQ(ReadFile(dir / "vol.img"), bytes);
  EXPECT_FALSE(vol.Open(Utf8(dir / "missing.img"), false));
}

// Deletes an entry of the unmounted image as the file system would: the first byte of its
// directory entry becomes the deleted mark, the rest of the name stays.
class ImageDeleter : public zk::volume::EntryDeleter {
 public:
  ImageDeleter(pf::RawVolume& vol, std::vector<uint64_t> entryOffsets)
      : vol_(vol), offsets_(std::move(entryOffsets)) {}
  int32_t Attributes(const std::u16string&) override { return 0x20; }
  bool DeleteFile(const std::u16string&) override { return Mark(); }
  bool RemoveDirectory(const std::u16string&) override { return Mark(); }

 private:
  bool Mark() {
    const uint8_t deleted = 0xE5;
    for (uint64_t at : offsets_)
      if (!vol_.WriteAt(at, &deleted, 1)) return false;
    return vol_.Flush();
  }
  pf::RawVolume& vol_;
  std::vector<uint64_t> offsets_;
};

TEST(Win32RawVolume, FatEntriesAreScrubbedThroughTheSectorDevice) {
  zk::test::ScratchDir dir;
  const struct {
    const char* name;
    std::u16string path;
    uint64_t entry;  // byte offset of the short entry in the image
    const char* gone;
  } cases[] = {
      {"root file", u"\\A.TXT", kRootStart * 512, "A       TXT"},
      {"file in a folder", u"\\SUB\\B.TXT", (kDataStart + 1) * 512 + 64, "B       TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = dir / "fat.img";
    WriteFile(image, FatImage());
    auto device = zk::volume::OpenRawDevice(Utf8(image));
    ASSERT_TRUE(device);
    const std::u16string root = u"Q:";
    auto volume = zk::volume::OpenVolumeObject(device, root, 0, 0, 1);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->kind(), zk::volume::VolumeKind::kFat16);
    EXPECT_EQ(volume->firstDataSector(), kDataStart);
    EXPECT_EQ(volume->serialNumber(), 0x1234ABCDu);
    pf::RawVolume side;
    ASSERT_TRUE(side.Open(Utf8(image), true));
    ImageDeleter deleter(side, {c.entry});
    volume->SetDeleter(&deleter);
    EXPECT_TRUE(volume->RemoveEntry(root + c.path, true));
    volume.reset();
    device.reset();
    side.Close();
    const auto after = ReadFile(image);
    const std::string text(after.begin(), after.end());
    EXPECT_EQ(text.find(c.gone), std::string::npos);
    EXPECT_EQ(after[c.entry], 0xE5);
    EXPECT_EQ(after[c.entry + 11], 0x08);  // a deleted volume-label slot
    // The other entry of the root stays as it was.
    EXPECT_EQ(std::string(text, kRootStart * 512 + 32, 11), "SUB        ");
  }
}

TEST(Win32ClusterMap, AnswersAreCheckedOrRefused) {
  zk::test::ScratchDir dir;
  WriteFile(dir / "file.bin", zk::test::RandomBytes(20000, 9));
  auto file = pf::File::Open(U16(dir / "file.bin"), pf::OpenMode::kRead);
  ASSERT_TRUE(file);
  auto extents = pf::QueryFileExtents(*file);
  if (!extents) {
    // Wine answers the control with a made-up run; only NTFS volumes are asked at all.
    EXPECT_EQ(extents.error().code, EOPNOTSUPP);
    GTEST_SKIP() << "no cluster map on this volume";
  }
  uint64_t logical = 0;
  for (const auto& e : *extents) {
    EXPECT_GE(e.logical, logical);
    EXPECT_GT(e.length, 0u);
    logical = e.logical + e.length;
  }
  EXPECT_GE(logical, 20000u);
}

TEST(Win32Mounts, VolumeOfAPathAndItsDevice) {
  zk::test::ScratchDir dir;
  WriteFile(dir / "f.txt", std::string("x"));
  auto mount = pf::MountOfPath(U16(dir / "f.txt"));
  ASSERT_TRUE(mount);
  const std::string p = Utf8(fs::absolute(dir / "f.txt"));
  EXPECT_EQ(p.compare(0, mount->mountPoint.size(), mount->mountPoint), 0) << mount->mountPoint << " " << p;
  if (mount->mountPoint.size() == 3) {
    EXPECT_EQ(mount->device, "\\\\.\\" + mount->mountPoint.substr(0, 2));
  }
  auto resolved = pf::ResolvedPath(U16(dir / "f.txt"));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->substr(resolved->size() - 6), u"\\f.txt");
}

// ---- A FAT drive mapped by tests/volume/win32_fat_drive.sh -------------------------------

// ZK_TEST_FAT_DRIVE names the drive letter of a FAT image mounted beneath it,
// ZK_TEST_FAT_IMAGE the image file (a Windows path), and ZK_TEST_FAT_EXPECT which path the
// wipe must take: "raw" (the image is the drive's raw device) or "fallback" (the drive has
// none).
struct FatDrive {
  std::wstring root;  // the drive's root, "M:" and a separator
  fs::path image;
  std::string expect;
};
bool MappedFatDrive(FatDrive& d) {
  const char* letter = std::getenv("ZK_TEST_FAT_DRIVE");
  const char* image = std::getenv("ZK_TEST_FAT_IMAGE");
  if (!letter || !image || !*letter) return false;
  d.root = std::wstring(1, static_cast<wchar_t>(letter[0])) + L":\\";
  d.image = fs::path(image);
  const char* expect = std::getenv("ZK_TEST_FAT_EXPECT");
  d.expect = expect ? expect : "";
  return true;
}

TEST(Win32FatDrive, WipeScrubsRawOrFallsBack) {
  FatDrive drive;
  if (!MappedFatDrive(drive))
    GTEST_SKIP() << "no FAT image mapped to a drive (tests/volume/win32_fat_drive.sh)";
  const fs::path file = fs::path(drive.root) / "SECRETWI.TXT";
  const std::string content(300, 'S');
  WriteFile(file, content);
  ASSERT_TRUE(fs::exists(file));

  // What the raw path can see of the drive.
  auto mount = pf::MountOfPath(U16(file));
  ASSERT_TRUE(mount);
  pf::RawVolume raw;
  const bool rawOpens = !mount->device.empty() && raw.Open(mount->device, false);
  uint8_t boot[512] = {};
  const bool bootReads = rawOpens && raw.ReadAt(0, boot, sizeof boot);
  raw.Close();
  std::printf("drive %ls: file system \"%s\", device \"%s\" %s, boot sector %s\n", drive.root.c_str(),
              mount->fsType.c_str(), mount->device.c_str(), rawOpens ? "opens" : "does not open",
              bootReads ? "reads" : "does not read");

  zk::wipe::WipeReport report;
  const std::u16string path = U16(file);
  zk::wipe::WipePath(path, u"*.*", 1, 1, &report);
  std::printf(
      "wipe: overwritten %u, cluster-mapped %u, removed %u, scrubbed %u, raw skipped %u, failed %u, "
      "volume kind %d\n",
      report.overwritten, report.clusterMapped, report.removed, report.scrubbed, report.rawSkipped,
      report.failed, report.volumeKind);
  if (!report.problem.empty()) {
    auto u = pf::Utf16ToUtf8(report.problem);
    std::printf("wipe note: %s\n", u ? u->c_str() : "?");
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(report.failed, 0u);
  EXPECT_EQ(report.removed, 1u);
  EXPECT_EQ(report.overwritten, 1u);
  EXPECT_EQ(report.scrubbed + report.rawSkipped, 1u);
  if (drive.expect == "raw") {
    EXPECT_EQ(report.scrubbed, 1u);
  } else if (drive.expect == "fallback") {
    EXPECT_EQ(report.rawSkipped, 1u);
  }

  // The contents are gone from the image either way; the name only where the raw scrub ran.
  const auto bytes = ReadFile(drive.image);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_EQ(text.find(content), std::string::npos);
  if (report.scrubbed == 1) {
    EXPECT_EQ(report.volumeKind, 4);
    EXPECT_EQ(text.find("ECRETWI"), std::string::npos);
  }
}

}  // namespace

#endif  // _WIN32
