// Boot-sector parsing, sector addressing and allocation-table reading on images built here.

#include <fstream>
#include <map>

#include "volume/volume_fixtures.h"

namespace zk::volume {
namespace {

using test::Get32;

// The boot-sector fields a test can vary. The defaults give 512-byte sectors, one sector per
// cluster and two FATs. Sector totals, FAT sizes and type texts start empty, so a test must set
// those its FAT width needs.
struct FatLayout {
  uint16_t bytesPerSector = 512;
  uint8_t sectorsPerCluster = 1;
  uint16_t reserved = 1;
  uint8_t fats = 2;
  uint16_t rootEntries = 16;
  uint16_t total16 = 0;
  uint32_t total32 = 0;
  uint16_t fatSectors16 = 0;
  uint32_t fatSectors32 = 0;
  uint32_t rootCluster = 0;
  const char* text36 = "";
  const char* text52 = "";
};

// Builds one 512-byte sector in memory with every multi-byte field stored little-endian. No
// signature is written in its last two bytes, and the mounts below succeed without one.
std::vector<uint8_t> BootSector(const FatLayout& l) {
  std::vector<uint8_t> b(512, 0);
  le::Store16(&b[0x0B], l.bytesPerSector);
  b[0x0D] = l.sectorsPerCluster;
  le::Store16(&b[0x0E], l.reserved);
  b[0x10] = l.fats;
  le::Store16(&b[0x11], l.rootEntries);
  le::Store16(&b[0x13], l.total16);
  le::Store16(&b[0x16], l.fatSectors16);
  le::Store16(&b[0x18], 63);
  le::Store16(&b[0x1A], 255);
  // The track, head and preceding-sector values are the same for every layout. The geometry test
  // expects them back, the 2048 as part of endSector(): 2048 + 8000.
  le::Store32(&b[0x1C], 2048);
  le::Store32(&b[0x20], l.total32);
  if (l.fatSectors32) le::Store32(&b[0x24], l.fatSectors32);
  if (l.rootCluster) le::Store32(&b[0x2C], l.rootCluster);
  // Copies the text without its terminator, so a short one such as "FAT1" is followed by the zeros
  // already in the buffer.
  std::memcpy(&b[0x36], l.text36, std::strlen(l.text36));
  std::memcpy(&b[0x52], l.text52, std::strlen(l.text52));
  return b;
}

// An image of `sectors` sectors of `sectorSize` bytes with the boot sector at its start.
std::shared_ptr<MemoryDevice> Image(const FatLayout& l, std::size_t bytes) {
  std::vector<uint8_t> img(bytes, 0);
  auto boot = BootSector(l);
  // The copy is unchecked, so the image must be at least the 512 bytes of the boot sector.
  std::copy(boot.begin(), boot.end(), img.begin());
  return std::make_shared<MemoryDevice>(std::move(img));
}

// A FAT16 volume whose root directory starts at sector 4 + 2 * 8 = 20 and fills 512 * 32 / 512 =
// 32 sectors. Data therefore starts at sector 52, leaving (8000 - 52) / 4 = 1987 clusters.
FatLayout Fat16Layout() {
  FatLayout l;
  l.sectorsPerCluster = 4;
  l.reserved = 4;
  l.rootEntries = 512;
  l.total16 = 8000;
  l.fatSectors16 = 8;
  l.text36 = "FAT16   ";
  return l;
}

// The kind comes from the type texts: FAT12 or FAT16 counts only at 0x36, FAT32 only at 0x52. The
// match is case-sensitive and needs the whole name, and without one Mount gives -1.
TEST(FatBootSector, TypeTextAt0x36DecidesBefore0x52) {
  struct Case {
    const char* at36;
    const char* at52;
    VolumeKind kind;
    const char* typeName;
  } cases[] = {
      {"FAT16   ", "FAT32   ", VolumeKind::kFat16, "FAT16"},
      {"FAT12   ", "FAT32   ", VolumeKind::kFat12, "FAT12"},
      {"FAT16   ", "", VolumeKind::kFat16, "FAT16"},
      {"NO NAME ", "FAT32   ", VolumeKind::kFat32, "FAT32"},
      {"FAT32   ", "", VolumeKind::kUnknown, ""},
      {"FAT1", "FAT3", VolumeKind::kUnknown, ""},
      {"fat16   ", "", VolumeKind::kUnknown, ""},
  };
  for (const Case& c : cases) {
    FatLayout l = Fat16Layout();
    l.text36 = c.at36;
    l.text52 = c.at52;
    // Both sector totals now say 8000 and both FAT sizes 8, so the geometry is valid under either
    // reading and only the texts decide the result.
    l.total32 = 8000;
    l.fatSectors32 = 8;  // FAT32 reading sees sectors per FAT here
    l.rootCluster = 2;
    FatVolume v(Image(l, 8000 * 512), u"", 0, 1);
    const int r = v.Mount(nullptr);
    SCOPED_TRACE(std::string(c.at36) + "|" + c.at52);
    EXPECT_EQ(v.kind(), c.kind);
    EXPECT_STREQ(v.typeName(), c.typeName);
    EXPECT_EQ(r, c.kind == VolumeKind::kUnknown ? -1 : 0);
  }
}

TEST(FatBootSector, GeometryOfFat16AndFat32) {
  FatLayout l = Fat16Layout();
  FatVolume v16(Image(l, 8000 * 512), u"", 0, 1);
  ASSERT_EQ(v16.Mount(nullptr), 0);
  EXPECT_EQ(v16.bytesPerCluster(), 2048u);
  EXPECT_EQ(v16.firstFatSector(), 4u);
  EXPECT_EQ(v16.rootSector(), 4u + 2 * 8);
  EXPECT_EQ(v16.rootSectorCount(), 512u * 32 / 512);
  EXPECT_EQ(v16.firstDataSector(), 20u + 32);
  EXPECT_EQ(v16.clusterCount(), (8000u - 52) / 4);
  EXPECT_EQ(v16.endSector(), 2048u + 8000);
  EXPECT_EQ(v16.sectorsPerTrack(), 63);
  EXPECT_EQ(v16.heads(), 255);

  // 70000 sectors do not fit the 16-bit total, so only total32 is set. The FAT32 root is a cluster
  // chain, which is why its fixed root region is expected to have no sectors.
  FatLayout l32;
  l32.reserved = 32;
  l32.rootEntries = 0;
  l32.total32 = 70000;
  l32.fatSectors32 = 600;
  l32.rootCluster = 2;
  l32.text52 = "FAT32   ";
  FatVolume v32(Image(l32, 70000 * 512), u"", 0, 1);
  ASSERT_EQ(v32.Mount(nullptr), 0);
  EXPECT_EQ(v32.kind(), VolumeKind::kFat32);
  EXPECT_EQ(v32.firstDataSector(), 32u + 2 * 600);
  EXPECT_EQ(v32.rootCluster(), 2u);
  EXPECT_EQ(v32.rootSectorCount(), 0u);
  EXPECT_EQ(v32.clusterCount(), 70000u - 1232);
}

// The second case sets both totals to different values to show that a nonzero 16-bit total wins:
// 6000, not 7000.
TEST(FatBootSector, SixteenBitTotalOfZeroTakesThe32BitTotal) {
  struct Case {
    uint16_t total16;
    uint32_t total32;
    uint32_t expect;
  } cases[] = {{0, 7000, 7000}, {6000, 7000, 6000}};
  for (const Case& c : cases) {
    FatLayout l = Fat16Layout();
    l.total16 = c.total16;
    l.total32 = c.total32;
    FatVolume v(Image(l, 8000 * 512), u"", 0, 1);
    ASSERT_EQ(v.Mount(nullptr), 0);
    EXPECT_EQ(v.totalSectors(), c.expect);
  }
}

// Each case spoils one field of a fresh valid layout, so a refusal can only come from that field.
// A total of 40 sectors ends before the data start at 52. After a refused mount, RemoveEntry must
// fail too.
TEST(FatBootSector, ImpossibleGeometryIsRefused) {
  struct Case {
    const char* what;
    void (*spoil)(FatLayout&);
  } cases[] = {
      {"no sectors per cluster", [](FatLayout& l) { l.sectorsPerCluster = 0; }},
      {"sector size not a power of two", [](FatLayout& l) { l.bytesPerSector = 3000; }},
      {"no FATs", [](FatLayout& l) { l.fats = 0; }},
      {"no sectors per FAT", [](FatLayout& l) { l.fatSectors16 = 0; }},
      {"data beyond the end", [](FatLayout& l) { l.total16 = 40; }},
  };
  for (const Case& c : cases) {
    FatLayout l = Fat16Layout();
    c.spoil(l);
    FatVolume v(Image(l, 8000 * 512), u"", 0, 1);
    EXPECT_EQ(v.Mount(nullptr), -1) << c.what;
    EXPECT_EQ(v.kind(), VolumeKind::kUnknown) << c.what;
    EXPECT_FALSE(v.RemoveEntry(u"/X", false)) << c.what;
  }
}

// bytesPerSector() still reports the stored zero, while the sector arithmetic uses 512: the root
// is 512 * 32 / 512 = 32 sectors.
TEST(FatSectors, SectorSizeZeroMeans512ByteSectors) {
  FatLayout l = Fat16Layout();
  l.bytesPerSector = 0;
  auto dev = Image(l, 8000 * 512);
  // Sector 5 is the second sector of the first FAT. The sectors around it are zero, so a read from
  // a wrong offset would not match the pattern.
  for (int i = 0; i < 512; ++i) dev->bytes()[5 * 512 + i] = static_cast<uint8_t>(i * 7);
  FatVolume v(dev, u"", 0, 1);
  ASSERT_EQ(v.Mount(nullptr), 0);
  EXPECT_EQ(v.bytesPerSector(), 0u);
  EXPECT_EQ(v.rootSectorCount(), 32u);
  std::vector<uint8_t> got(512);
  ASSERT_EQ(v.ReadSectors(got.data(), 5, 1), 1);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), dev->bytes().begin() + 5 * 512));
}

// Each tested sector lies at or just past 4 GiB: 0x800000 * 512 and 0x100000 * 4096 are both 2^32,
// and 0x200001 * 2048 is 2^32 + 2048. A 32-bit product would wrap to 0 or 2048 and write near the
// start of the image.
TEST(FatSectors, OffsetsAre64BitProductsOnTheRawDevice) {
  test::ScratchDir dir;
  struct Case {
    uint16_t sectorSize;
    uint64_t sector;
  } cases[] = {{512, 0x800000}, {4096, 0x100000}, {2048, 0x200001}};
  for (const Case& c : cases) {
    const auto img = dir / ("big" + std::to_string(c.sectorSize) + ".img");
    // Leaves the tested sector inside the volume and makes `total` itself the first sector past
    // its end, which the refused write uses.
    const uint64_t total = c.sector + 64;
    FatLayout l;
    l.bytesPerSector = c.sectorSize;
    l.reserved = 32;
    l.rootEntries = 0;
    l.total32 = static_cast<uint32_t>(total);
    l.fatSectors32 = 16;
    l.rootCluster = 2;
    l.text52 = "FAT32   ";
    {
      // Sparse file: only the boot sector and the tested sector take space.
      test::WriteFile(img, BootSector(l));
      std::filesystem::resize_file(img, total * c.sectorSize);
    }
    auto dev = OpenRawDevice(img.string());
    ASSERT_TRUE(dev);
    auto v = OpenVolumeObject(dev, u"", 0, 0, 1);
    ASSERT_TRUE(v);
    std::vector<uint8_t> data = test::RandomBytes(c.sectorSize, 7);
    EXPECT_EQ(v->WriteSectors(data.data(), c.sector, 1), 1);
    EXPECT_EQ(v->WriteSectors(data.data(), total, 1), 0) << "a write past the volume is refused";
    std::vector<uint8_t> back(c.sectorSize);
    {
      // Reads the data back through a separate stream, so an offset error shared by the volume's
      // own reads and writes cannot hide. The block closes the stream before the file is removed.
      std::ifstream in(img, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(c.sector * c.sectorSize));
      ASSERT_TRUE(in.read(reinterpret_cast<char*>(back.data()), static_cast<std::streamsize>(back.size())));
    }
    EXPECT_EQ(back, data) << "sector size " << c.sectorSize;
    v.reset();  // Windows removes no file that is still open
    dev.reset();
    std::filesystem::remove(img);
  }
}

// Writes allocation-table entry n with the published packing, independently of the reader.
void SetEntry(std::vector<uint8_t>& fat, VolumeKind kind, uint32_t n, uint32_t value) {
  if (kind == VolumeKind::kFat12) {
    // Two 12-bit entries share three bytes, so each branch keeps the neighbour's half of the
    // middle byte. With 0xABC in both, entry 2 puts BC in byte 3 and A in the low half of byte 4.
    // Entry 3 puts C in the high half of byte 4 and AB in byte 5.
    std::size_t p = n + n / 2;
    if (n & 1) {
      fat[p] = static_cast<uint8_t>((fat[p] & 0x0F) | ((value & 0x0F) << 4));
      fat[p + 1] = static_cast<uint8_t>(value >> 4);
    } else {
      fat[p] = static_cast<uint8_t>(value);
      fat[p + 1] = static_cast<uint8_t>((fat[p + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
  } else if (kind == VolumeKind::kFat16) {
    le::Store16(&fat[n * 2], static_cast<uint16_t>(value));
  } else {
    le::Store32(&fat[n * 4], value);
  }
}

// Compares every entry with a separately kept map, once per table option. The FAT12 sizes include
// entries split across sectors: with 512-byte sectors, entry 341 occupies bytes 511 and 512.
TEST(FatTable, EntriesReadTheSameWithAndWithoutTheTableInMemory) {
  struct Case {
    VolumeKind kind;
    uint16_t sectorSize;
    uint32_t clusters;  // wanted cluster count
  } cases[] = {
      {VolumeKind::kFat12, 512, 3000},   {VolumeKind::kFat12, 1024, 3000}, {VolumeKind::kFat16, 512, 5000},
      {VolumeKind::kFat16, 2048, 9000},  {VolumeKind::kFat16, 4096, 9000}, {VolumeKind::kFat32, 512, 70000},
      {VolumeKind::kFat32, 4096, 70000},
  };
  for (const Case& c : cases) {
    const uint32_t bits = c.kind == VolumeKind::kFat12 ? 12 : c.kind == VolumeKind::kFat16 ? 16 : 32;
    // The two reserved entries are counted in, and the extra byte covers a half byte lost in the
    // division. For 3000 FAT12 clusters this gives 4503 + 1 = 4504 bytes, or 9 sectors of 512.
    const uint32_t fatBytes = (c.clusters + 2) * bits / 8 + 1;
    const uint32_t fatSectors = (fatBytes + c.sectorSize - 1) / c.sectorSize;
    FatLayout l;
    l.bytesPerSector = c.sectorSize;
    l.reserved = 1;
    l.fats = 1;
    if (c.kind == VolumeKind::kFat32) {
      l.rootEntries = 0;
      l.fatSectors32 = fatSectors;
      l.rootCluster = 2;
      l.text52 = "FAT32   ";
    } else {
      // Makes the root directory exactly one sector, the 1 added to dataStart below.
      l.rootEntries = static_cast<uint16_t>(c.sectorSize / 32);
      l.fatSectors16 = static_cast<uint16_t>(fatSectors);
      l.text36 = c.kind == VolumeKind::kFat12 ? "FAT12   " : "FAT16   ";
    }
    const uint32_t dataStart = 1 + fatSectors + (c.kind == VolumeKind::kFat32 ? 0 : 1);
    // With one sector per cluster, this total gives exactly the wanted cluster count, so the upper
    // bound checked at the end is exact.
    l.total32 = dataStart + c.clusters;
    auto dev = Image(l, std::size_t{l.total32} * c.sectorSize);
    std::vector<uint8_t> fat(std::size_t{fatSectors} * c.sectorSize, 0);
    std::map<uint32_t, uint32_t> want;
    const uint32_t mask = bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    uint32_t seed = 12345;
    for (uint32_t n = 2; n < c.clusters + 2; ++n) {
      // Unsigned wrap-around makes the sequence the same on every run. The shift leaves 28 bits,
      // as many as the widest mask keeps.
      seed = seed * 1103515245 + 12345;
      const uint32_t value = (seed >> 4) & mask;
      SetEntry(fat, c.kind, n, value);
      want[n] = value;
    }
    std::copy(fat.begin(), fat.end(), dev->bytes().begin() + c.sectorSize);
    // Option 0 keeps the allocation table in memory and option 1 does not, as the hasTable() check
    // confirms.
    for (uint32_t option : {1u, 0u}) {
      FatVolume v(dev, u"", 0, option);
      ASSERT_GE(v.Mount(nullptr), 0);
      ASSERT_EQ(v.kind(), c.kind);
      ASSERT_EQ(v.hasTable(), option == 0);
      SCOPED_TRACE("bits " + std::to_string(bits) + " sector " + std::to_string(c.sectorSize) + " option " +
                   std::to_string(option));
      int wrong = 0;
      // Counts every mismatch but reports only the first four, so a broken reader does not flood
      // the log with thousands of entries.
      for (auto [n, value] : want)
        if (v.NextCluster(n) != value && ++wrong < 5) ADD_FAILURE() << "entry " << n;
      EXPECT_EQ(wrong, 0);
      // Valid clusters run from 2 to clusters + 1, and the numbers just outside both ends must
      // give 0xFFFFFFFF. No stored value can equal that, since the masks keep at most 28 bits.
      EXPECT_EQ(v.NextCluster(1), 0xFFFFFFFFu);
      EXPECT_EQ(v.NextCluster(c.clusters + 2), 0xFFFFFFFFu);
    }
  }
}

}  // namespace
}  // namespace zk::volume
