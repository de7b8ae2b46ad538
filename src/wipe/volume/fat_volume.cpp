// FAT12/16/32: boot sector, allocation-table chains, directory lookup and slot scrubbing.
#include <algorithm>

#include "platform/byte_order.h"
#include "platform/strings.h"
#include "wipe/volume/volume.h"

namespace zk::volume {

namespace {

// Short directory entry fields.
constexpr std::size_t kDirEntrySize = 32;
constexpr std::size_t kDirAttr = 11;
constexpr std::size_t kDirClusterHigh = 0x14;
constexpr std::size_t kDirClusterLow = 0x1A;
constexpr std::size_t kDirSize = 0x1C;
constexpr uint8_t kAttrVolumeLabel = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint8_t kDeletedMark = 0xE5;
// Long-name slot: UTF-16 characters at these byte offsets.
constexpr uint8_t kLfnCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr int kMaxLongNameSlots = 20;
constexpr uint8_t kLfnLastSlot = 0x40;

// memcmp rather than a string compare, because the labels in a boot sector carry no terminating
// zero.
bool TextAt(const uint8_t* boot, std::size_t off, const char* text, std::size_t n) {
  return std::memcmp(boot + off, text, n) == 0;
}

char16_t FoldAZ(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c; }

// Sizes must match in full even when from skips the start: a deleted entry has lost its first
// character but not its length, so FindEntry compares it from 1 and a live one from 0.
bool EqualIgnoringAZ(const std::u16string& a, const std::u16string& b, std::size_t from) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = from; i < a.size(); ++i)
    if (FoldAZ(a[i]) != FoldAZ(b[i])) return false;
  return true;
}

// Widens an 8.3 name. Bytes outside ASCII have no code page here and become U+FFFD, so such a
// short name matches nothing; names like that always carry long-name slots, which are compared.
std::u16string WidenShortName(const std::string& s) {
  // One output character per input byte, so the length, which EqualIgnoringAZ checks first, is
  // kept.
  std::u16string w;
  for (char ch : s) {
    auto b = static_cast<uint8_t>(ch);
    w.push_back(b < 0x80 ? static_cast<char16_t>(b) : u'\uFFFD');
  }
  return w;
}

}  // namespace

FatVolume::FatVolume(std::shared_ptr<SectorDevice> device, std::u16string root, uint32_t sectorOffset,
                     uint32_t tableOption)
    : VolumeAccess(std::move(device), std::move(root), sectorOffset), tableOption_(tableOption) {
  chain_.reserve(256);
}

// Fills the fields as it goes and checks them at the end, so after false some are already set;
// Mount clears them.
bool FatVolume::ParseBoot(const uint8_t* b) {
  if (TextAt(b, 0x36, "FAT16", 5)) {
    kind_ = VolumeKind::kFat16;
  } else if (TextAt(b, 0x36, "FAT12", 5)) {
    kind_ = VolumeKind::kFat12;
  } else if (TextAt(b, 0x52, "FAT32", 5)) {
    kind_ = VolumeKind::kFat32;
  } else {
    return false;
  }
  const bool fat32 = kind_ == VolumeKind::kFat32;
  bytesPerSector_ = le::Load16(b + 0x0B);
  sectorsPerCluster_ = b[0x0D];
  firstFatSector_ = le::Load16(b + 0x0E);
  fatCount_ = b[0x10];
  sectorsPerTrack_ = le::Load16(b + 0x18);
  heads_ = le::Load16(b + 0x1A);
  hiddenSectors_ = le::Load32(b + 0x1C);
  const uint32_t bps = IoSectorSize();
  if (fat32) {
    totalSectors_ = le::Load32(b + 0x20);
    sectorsPerFat_ = le::Load32(b + 0x24);
    rootCluster_ = le::Load32(b + 0x2C);
    serialNumber_ = le::Load32(b + 0x43);
    // Widened to 64 bits before multiplying, since a damaged table size could overflow 32. With 32
    // reserved sectors and two tables of 1000, data starts at sector 2032.
    firstDataSector_ = firstFatSector_ + uint64_t{fatCount_} * sectorsPerFat_;
  } else {
    totalSectors_ = le::Load16(b + 0x13);
    // The 16-bit total is zero when the count does not fit it; the 32-bit field then holds the
    // size.
    if (totalSectors_ == 0) totalSectors_ = le::Load32(b + 0x20);
    sectorsPerFat_ = le::Load16(b + 0x16);
    serialNumber_ = le::Load32(b + 0x27);
    const uint64_t rootSector = firstFatSector_ + uint64_t{fatCount_} * sectorsPerFat_;
    // On FAT12 and FAT16 the root folder is a fixed area between the last table and the data. 512
    // entries of 32 bytes take 32 sectors of 512; with one reserved sector and two tables of 250,
    // the root starts at 501 and data at 533.
    const uint64_t rootCount = uint64_t{le::Load16(b + 0x11)} * kDirEntrySize / bps;
    if (rootSector > UINT32_MAX) return false;
    rootSector_ = static_cast<uint32_t>(rootSector);
    rootSectorCount_ = static_cast<uint32_t>(rootCount);
    firstDataSector_ = rootSector + rootCount;
  }
  std::memcpy(typeName_, fat32 ? "FAT32" : kind_ == VolumeKind::kFat16 ? "FAT16" : "FAT12", 5);
  // Geometry that cannot describe a volume is refused before anything divides by it or reads
  // along it: sector sizes that are not powers of two from 32 to 32768, no sectors per cluster,
  // data that would start beyond the end.
  if (bps < 32 || bps > 32768 || (bps & (bps - 1)) != 0) return false;
  if (sectorsPerCluster_ == 0 || fatCount_ == 0 || sectorsPerFat_ == 0) return false;
  if (firstDataSector_ >= totalSectors_) return false;
  bytesPerCluster_ = bps * sectorsPerCluster_;
  // A tail too short for a whole cluster is dropped: 100000 sectors with data from 533 and 4 per
  // cluster give 24866 clusters, and 3 sectors stay unused.
  clusterCount_ = static_cast<uint32_t>((totalSectors_ - firstDataSector_) / sectorsPerCluster_);
  // Cluster numbers run up to the count plus one, so this limit keeps the highest, 0x0FFFFFF6,
  // below the values FAT32 reserves for bad clusters and chain ends.
  if (clusterCount_ > 0x0FFFFFF5) return false;
  endSector_ = hiddenSectors_ + totalSectors_;
  return true;
}

// Returns 1 with the table held in memory, 0 when NextCluster is to read it from the device piece
// by piece, and -1 on failure. A null boot makes it read the boot sector itself.
int FatVolume::Mount(const uint8_t* boot) {
  uint8_t own[512];
  if (!boot) {
    ClearGeometry();
    if (!ReadBootSector(own)) return -1;
    boot = own;
  }
  if (!ParseBoot(boot)) {
    ClearGeometry();
    return -1;
  }
  // The table reader works on three-sector groups, whatever the sector size.
  group_.assign(std::size_t{3} * IoSectorSize(), 0);
  if (tableOption_ != 0) return 0;
  // Held in memory, the table is filled from the first FAT (an empty table would end every
  // chain at its first cluster).
  const uint64_t bytes = uint64_t{IoSectorSize()} * sectorsPerFat_;
  // A table larger than the whole device comes from a damaged boot sector; refusing it here also
  // avoids a huge allocation.
  if (bytes > device_->Size()) return -1;
  table_.assign(bytes, 0);
  uint64_t done = 0;
  while (done < sectorsPerFat_) {
    // The sector count of one read is 16 bits wide, so a large table is read in parts: 70000
    // sectors go as 32768, 32768 and 4464.
    auto n = static_cast<uint16_t>(std::min<uint64_t>(sectorsPerFat_ - done, 0x8000));
    if (ReadSectors(table_.data() + done * IoSectorSize(), firstFatSector_ + done, n) != n) {
      // A half-read table would show false free clusters and cut chains short, and NextCluster
      // uses the table whenever it is not empty.
      table_.clear();
      return -1;
    }
    done += n;
  }
  return 1;
}

// Data clusters are numbered from 2, so 24866 clusters are 2 to 24867. Zero and FAT32 end marks
// such as 0x0FFFFFFF fall outside, which is what stops a loop that follows a chain. The sum is
// 64-bit so that it cannot wrap.
bool FatVolume::IsValidCluster(uint32_t n) const {
  const bool fat = kind_ == VolumeKind::kFat12 || kind_ == VolumeKind::kFat16 || kind_ == VolumeKind::kFat32;
  return fat && n > 1 && uint64_t{n} <= uint64_t{clusterCount_} + 1;
}

// Returns the table's value unchecked: it can be a free, bad or end mark, so callers test it with
// IsValidCluster before using it. An invalid n, an entry beyond the table and a failed read give
// 0xFFFFFFFF, which is never a valid cluster.
uint32_t FatVolume::NextCluster(uint32_t n) {
  constexpr uint32_t kNone = 0xFFFFFFFF;
  if (!IsValidCluster(n)) return kNone;
  if (!table_.empty()) {
    const uint8_t* t = table_.data();
    const std::size_t size = table_.size();
    switch (kind_) {
      case VolumeKind::kFat12: {
        // Two 12-bit entries share three bytes, and p is the start of the pair. Clusters 4 and 5
        // both give p = 6: 4 takes byte 6 and the low half of byte 7, 5 takes the high half of
        // byte 7 and byte 8.
        std::size_t p = std::size_t{n} / 2 * 3;
        if (p + 2 >= size) return kNone;
        return (n & 1) ? (t[p + 2] * 16u + t[p + 1] / 16u) : ((t[p + 1] * 256u + t[p]) & 0xFFFu);
      }
      case VolumeKind::kFat16:
        return std::size_t{n} * 2 + 2 <= size ? le::Load16(t + std::size_t{n} * 2) : kNone;
      default:
        return std::size_t{n} * 4 + 4 <= size ? le::Load32(t + std::size_t{n} * 4) : kNone;
    }
  }
  const uint32_t bps = IoSectorSize();
  // Three sectors hold a whole number of entries of each width, so no FAT12 entry straddles two
  // groups. With 512-byte sectors that is 1024, 768 or 384 entries; FAT16 cluster 1000 is entry
  // 232 of the second group, at byte 464.
  const uint32_t perGroup = kind_ == VolumeKind::kFat12   ? 2 * bps
                            : kind_ == VolumeKind::kFat16 ? bps / 2 * 3
                                                          : bps / 4 * 3;
  const uint64_t sector = firstFatSector_ + uint64_t{n / perGroup} * 3;
  // The group is read again on each call, so a chain walked without the table in memory costs one
  // read per link.
  if (ReadSectors(group_.data(), sector, 3) != 3) return kNone;
  const uint32_t k = n % perGroup;
  const uint8_t* g = group_.data();
  switch (kind_) {
    case VolumeKind::kFat12: {
      // The same packing as above, reached from the entry's own first byte: k = 5 gives q = 7, the
      // high half of byte 7 and then byte 8.
      std::size_t q = std::size_t{k} * 3 / 2;
      return (k & 1) ? (g[q + 1] * 16u + g[q] / 16u) : ((g[q + 1] * 256u + g[q]) & 0xFFFu);
    }
    case VolumeKind::kFat16:
      return le::Load16(g + std::size_t{k} * 2);
    default:
      return le::Load32(g + std::size_t{k} * 4);
  }
}

// Cluster 0 stands for the fixed root on FAT12 and FAT16: count is then ignored and the buffer
// must hold the whole root area. Failures of every kind come back as 0.
int FatVolume::ReadClusters(uint8_t* buffer, uint32_t first, uint32_t count) {
  if (first == 0 && (kind_ == VolumeKind::kFat12 || kind_ == VolumeKind::kFat16)) {
    if (rootSectorCount_ == 0 || rootSectorCount_ > 0xFFFF) return 0;
    int r = ReadSectors(buffer, rootSector_, static_cast<uint16_t>(rootSectorCount_));
    return r > 0 ? r : 0;
  }
  if (count == 0 || !IsValidCluster(first) || !IsValidCluster(first + count - 1)) return 0;
  // Besides fitting the 16-bit sector count, this limit catches a count so large that first +
  // count - 1 wrapped round to a valid number.
  const uint64_t sectors = uint64_t{count} * sectorsPerCluster_;
  if (sectors > 0xFFFF) return 0;
  // Cluster 2 is the first in the data area: with 4 sectors per cluster and data at 533, cluster
  // 10 starts at 8 * 4 + 533 = 565.
  int r = ReadSectors(buffer, uint64_t{first - 2} * sectorsPerCluster_ + firstDataSector_,
                      static_cast<uint16_t>(sectors));
  return r > 0 ? r : 0;
}

// Mirrors ReadClusters, cluster 0 included, so a buffer read there goes back to the same sectors.
// Writing the root takes the full root area from the buffer, whatever count says.
int FatVolume::WriteClusters(const uint8_t* buffer, uint32_t first, uint32_t count) {
  if (first == 0 && (kind_ == VolumeKind::kFat12 || kind_ == VolumeKind::kFat16)) {
    if (rootSectorCount_ == 0 || rootSectorCount_ > 0xFFFF) return 0;
    int r = WriteSectors(buffer, rootSector_, static_cast<uint16_t>(rootSectorCount_));
    return r > 0 ? r : 0;
  }
  if (count == 0 || !IsValidCluster(first) || !IsValidCluster(first + count - 1)) return 0;
  const uint64_t sectors = uint64_t{count} * sectorsPerCluster_;
  if (sectors > 0xFFFF) return 0;
  int r = WriteSectors(buffer, uint64_t{first - 2} * sectorsPerCluster_ + firstDataSector_,
                       static_cast<uint16_t>(sectors));
  return r > 0 ? r : 0;
}

// Returns the number of 32-byte entries in out, 0 when nothing could be read, and a negative value
// for a cluster 0 on FAT32 or a chain larger than the device. The clusters followed stay in
// chain_, which ClearEntrySlots uses to write the folder back; another call replaces them.
int FatVolume::ReadDirectory(const FatEntryRecord& dir, std::vector<uint8_t>& out) {
  out.clear();
  chain_.assign(1, dir.firstCluster);
  if (dir.firstCluster == 0) {
    if (kind_ == VolumeKind::kFat32) return -1;
    const uint64_t bytes = uint64_t{rootSectorCount_} * IoSectorSize();
    if (bytes == 0 || bytes > device_->Size()) return 0;
    out.assign(bytes, 0);
    if (ReadClusters(out.data(), 0, 1) == 0) {
      out.clear();
      return 0;
    }
    return static_cast<int>(bytes / kDirEntrySize);
  }
  // Follow the chain; a chain longer than the volume has clusters is a loop.
  for (uint32_t c = NextCluster(dir.firstCluster); IsValidCluster(c); c = NextCluster(c)) {
    if (chain_.size() > clusterCount_) break;
    chain_.push_back(c);
  }
  const uint64_t bytes = uint64_t{chain_.size()} * bytesPerCluster_;
  if (bytes > device_->Size()) return -2;
  out.assign(bytes, 0);
  std::size_t read = 0;
  for (uint32_t c : chain_) {
    // Stops at the first unreadable cluster instead of skipping it, so that block k of the buffer
    // still belongs to chain_[k].
    if (ReadClusters(out.data() + read * bytesPerCluster_, c, 1) == 0) break;
    ++read;
  }
  out.resize(read * bytesPerCluster_);
  const uint64_t entries = uint64_t{read} * (bytesPerCluster_ / kDirEntrySize);
  return entries > INT32_MAX ? INT32_MAX : static_cast<int>(entries);
}

// Returns how many slots the name takes, 0 when there are none. The slot nearest the short entry
// holds the first 13 characters, so walking backwards yields the name in order:
// "holiday-photos.txt", 18 characters, takes 13 from the nearest slot and 5 from the one before,
// and the result is 2.
int FatVolume::LongName(std::u16string& out, const uint8_t* entries, int index) const {
  if (kind_ != VolumeKind::kFat12 && kind_ != VolumeKind::kFat16 && kind_ != VolumeKind::kFat32) return -1;
  out.clear();
  // index is 1-based: the short entry is entries[index - 1], its last long-name slot before it.
  if (index < 2 || entries[(index - 2) * kDirEntrySize + kDirAttr] != kAttrLongName) return 0;
  int used = 0;
  bool ended = false;
  // The bounds keep the walk inside the buffer and, on a damaged folder, the name within 20 * 13 =
  // 260 characters.
  for (int slot = index - 2; slot >= 0 && used < index - 1 && used < kMaxLongNameSlots; --slot) {
    const uint8_t* e = entries + std::size_t(slot) * kDirEntrySize;
    if (e[kDirAttr] != kAttrLongName) break;
    ++used;
    for (uint8_t off : kLfnCharOffsets) {
      char16_t c = static_cast<char16_t>(le::Load16(e + off));
      // The zero is there only when the name leaves room in its slot; the padding after it must
      // not reach the name.
      if (c == 0) {
        ended = true;
        break;
      }
      out.push_back(c);
    }
    // The slot flagged as the last one of the name ends it even when the name fills it; the
    // slot before it belongs to another entry.
    if (ended || (e[0] & kLfnLastSlot)) break;
  }
  return used;
}

// Returns the first match as slots * 65536 + index, the index counted from 1, or 0 when there is
// none: the seventh entry with two long-name slots gives 131079. ClearEntrySlots takes this value
// apart again.
uint32_t FatVolume::FindEntry(const FatEntryRecord& dir, FatEntryRecord& target) {
  std::vector<uint8_t> buf;
  int n = ReadDirectory(dir, buf);
  if (n <= 0) return 0;
  const std::u16string& want = target.alternateName.empty() ? target.name : target.alternateName;
  // Positions carry the entry index in 16 bits.
  n = std::min(n, 0xFFFF);
  for (int i = 1; i <= n; ++i) {
    const uint8_t* e = buf.data() + std::size_t(i - 1) * kDirEntrySize;
    // The long-name attribute 0x0F contains the label bit, so this skips long-name slots as well
    // as labels; LongName collects them from their short entry. An unused slot (first byte 0) is
    // passed over without ending the search.
    if ((e[kDirAttr] & kAttrVolumeLabel) || e[0] <= 0x20) continue;
    FatEntryRecord rec;
    rec.firstCluster = le::Load16(e + kDirClusterHigh) * 65536u + le::Load16(e + kDirClusterLow);
    rec.size = le::Load32(e + kDirSize);
    // An entry counts as live only if it is not marked deleted and its folder is live too; all
    // that a deleted folder holds is treated as deleted.
    rec.flags = FatEntryRecord::kDeleted;
    std::string shortName(reinterpret_cast<const char*>(e), 8);
    if (e[0] == kDeletedMark) {
      shortName[0] = '#';
    } else if (dir.flags & FatEntryRecord::kLive) {
      rec.flags = FatEntryRecord::kLive;
    }
    while (!shortName.empty() && shortName.back() == ' ') shortName.pop_back();
    // The stored name has no dot: "README  " and "TXT" become "README.TXT", and a blank extension
    // adds none.
    if (e[8] != ' ') {
      std::string ext(reinterpret_cast<const char*>(e + 8), 3);
      while (!ext.empty() && ext.back() == ' ') ext.pop_back();
      shortName += "." + ext;
    }
    // Leaves out the "." and ".." entries, which point to the folder itself and its parent.
    if (!shortName.empty() && shortName[0] == '.') continue;
    std::u16string longName;
    int l = LongName(longName, buf.data(), i);
    // With long-name slots present, the long name alone is compared, so a path spelled with the
    // entry's short alias does not match.
    rec.name = l > 0 ? longName : WidenShortName(shortName);
    bool match = false;
    if (rec.flags == FatEntryRecord::kDeleted && (target.flags & FatEntryRecord::kDeleted))
      match = !rec.name.empty() && EqualIgnoringAZ(rec.name, want, 1);
    else if (rec.flags == FatEntryRecord::kLive && (target.flags & FatEntryRecord::kLive))
      match = EqualIgnoringAZ(rec.name, want, 0);
    if (!match) continue;
    target.attributes = e[kDirAttr];
    // A cluster the caller has already set is kept; attributes and size are taken from the entry
    // regardless.
    if (target.firstCluster == FatEntryRecord::kUnknownCluster) target.firstCluster = rec.firstCluster;
    target.size = rec.size;
    return static_cast<uint32_t>(std::max(l, 0)) * 65536u + static_cast<uint32_t>(i);
  }
  return 0;
}

// Walks the path from the root, each folder found becoming the one searched next, then removes the
// entry and clears its slots. With del false the file system is not asked to delete anything.
bool FatVolume::RemoveEntry(const std::u16string& path, bool del) {
  if (kind_ == VolumeKind::kUnknown) return false;
  std::vector<std::u16string> parts;
  if (!SplitBelowRoot(path, parts)) return false;
  FatEntryRecord dir;
  dir.flags = FatEntryRecord::kLive;
  dir.attributes = kAttrDirectory;
  // FAT32 keeps its root in an ordinary cluster chain; on the others 0 selects the fixed root
  // area.
  dir.firstCluster = kind_ == VolumeKind::kFat32 ? rootCluster_ : 0;
  dir.name = root_ + platform::kPathSeparator;
  FatEntryRecord target;
  uint32_t position = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    target = FatEntryRecord{};
    target.flags = FatEntryRecord::kLive;
    target.name = parts[k];
    // The position must be found before the deletion: afterwards the entry carries the deleted
    // mark and a live search would pass it by. When the loop ends, dir is the parent folder and
    // position belongs to the last component.
    position = FindEntry(dir, target);
    if (position == 0) return false;
    if (k + 1 < parts.size()) {
      // Only a folder can hold the next component; a file's clusters are never read as one.
      if (!(target.attributes & kAttrDirectory)) return false;
      dir.firstCluster = target.firstCluster;
      dir.name = target.name;
      dir.attributes = target.attributes;
    }
  }
  // The file system deletes first; if it refuses, nothing is overwritten and the entry stays
  // whole. Clearing the slots first would leave the file system unable to find the file.
  if (del) {
    bool ok =
        (target.attributes & kAttrDirectory) ? deleter().RemoveDirectory(path) : deleter().DeleteFile(path);
    if (!ok) return false;
  }
  ClearEntrySlots(dir, position);
  return true;
}

bool FatVolume::ClearEntrySlots(const FatEntryRecord& dir, uint32_t position) {
  if (kind_ != VolumeKind::kFat12 && kind_ != VolumeKind::kFat16 && kind_ != VolumeKind::kFat32) return false;
  std::vector<uint8_t> buf;
  // Reads the folder again, so that what the file system changed during the deletion is not
  // written over with older contents, and sets chain_ for the writes below.
  int n = ReadDirectory(dir, buf);
  if (n <= 0) return false;
  const uint32_t l = position / 65536, i = position % 65536;
  // The last test keeps i - l - 1 from going below zero. Position 131079 gives l = 2 and i = 7, so
  // slots 4 to 6 counted from zero are cleared: two for the long name and the short entry.
  if (i == 0 || i > static_cast<uint32_t>(n) || i < l + 1) return false;
  for (uint32_t s = i - l - 1; s < i; ++s) {
    uint8_t* e = buf.data() + std::size_t{s} * kDirEntrySize;
    std::memset(e, 0, kDirEntrySize);
    // A first byte of zero would mark the end of the folder and hide the entries after it, so the
    // slot becomes a deleted one. The label attribute makes FindEntry pass it over.
    e[0] = kDeletedMark;
    e[kDirAttr] = kAttrVolumeLabel;
  }
  int last = 0;
  if (dir.firstCluster == 0) {
    last = WriteClusters(buf.data(), 0, 1);
  } else {
    const uint32_t perCluster = bytesPerCluster_ / kDirEntrySize;
    // Rounded up to whole clusters: 256 entries at 128 per cluster are 2 writes. Each cluster read
    // is written back, not just the one that changed.
    const std::size_t clusters = (static_cast<std::size_t>(n) + perCluster - 1) / perCluster;
    for (std::size_t k = 0; k < clusters && k < chain_.size(); ++k) {
      last = WriteClusters(buf.data() + k * bytesPerCluster_, chain_[k], 1);
      FlushDevice();
    }
  }
  FlushDevice();
  return last >= 1;
}

}  // namespace zk::volume
