// The raw volume layer: sector input and output beneath a mounted FAT or NTFS file system, the
// boot-sector geometry, and one class per file system that finds a removed file's on-disk
// structures and overwrites them (FAT: its directory slots; NTFS: its file record).
//
// Only one access mode exists here: the raw device or image file of the volume (the NT-family
// mode). The Windows 9x block-device mode is not supported on any platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wipe/volume/ntfs_format.h"

namespace zk::volume {

// Sector input and output on a device: the platform raw volume or an in-memory image. Every
// transfer is refused when any byte of it would lie outside the device.
class SectorDevice {
 public:
  virtual ~SectorDevice() = default;
  // Reads (writes) count sectors of sectorSize bytes starting at the 64-bit sector number.
  virtual bool Read(uint64_t sector, uint32_t count, uint32_t sectorSize, uint8_t* out) = 0;
  virtual bool Write(uint64_t sector, uint32_t count, uint32_t sectorSize, const uint8_t* in) = 0;
  // Makes written sectors durable.
  virtual bool Flush() = 0;
  // Device size in bytes.
  virtual uint64_t Size() const = 0;
};

// A device held in memory, for tests and fuzzing. Counts writes so callers can see whether
// anything was written at all.
class MemoryDevice : public SectorDevice {
 public:
  explicit MemoryDevice(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  bool Read(uint64_t sector, uint32_t count, uint32_t sectorSize, uint8_t* out) override;
  bool Write(uint64_t sector, uint32_t count, uint32_t sectorSize, const uint8_t* in) override;
  bool Flush() override { return true; }
  uint64_t Size() const override { return bytes_.size(); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  uint64_t writes() const { return writes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t writes_ = 0;
};

// Opens the raw device or image file at a UTF-8 path read-write; null when it cannot be opened.
std::shared_ptr<SectorDevice> OpenRawDevice(const std::string& devicePath);

// How RemoveEntry deletes an entry through the file system before it scrubs what is left.
// The default goes to the platform (lstat, unlink, rmdir on the mounted path); tests that
// work on unmounted images supply their own.
class EntryDeleter {
 public:
  virtual ~EntryDeleter() = default;
  // The Win32 attribute word of path (0x10 = folder), -1 when it does not exist.
  virtual int32_t Attributes(const std::u16string& path);
  virtual bool DeleteFile(const std::u16string& path);
  virtual bool RemoveDirectory(const std::u16string& path);
};

// File system kinds as the volume object reports them.
enum class VolumeKind : uint8_t { kUnknown = 0, kFat12 = 1, kFat16 = 4, kNtfs = 7, kFat32 = 11 };

// Results of the sector operations.
inline constexpr int kSectorIoNoMode = -1;  // no access mode: no device

// The base of the per-file-system classes: the device, the geometry from the boot sector and
// sector input and output. One object serves one removal and is then destroyed.
class VolumeAccess {
 public:
  virtual ~VolumeAccess() = default;
  VolumeAccess(const VolumeAccess&) = delete;
  VolumeAccess& operator=(const VolumeAccess&) = delete;

  // Parses the boot sector (read from sector 0 when boot is null) and mounts. FAT: negative on
  // failure; NTFS: 0 when the volume is unusable, 1 when usable.
  virtual int Mount(const uint8_t* boot) = 0;

  // Deletes the file or folder at path through the file system (when del is set) and then
  // overwrites on the raw volume what the file system left of it. path must lie below the
  // object's root; its components are separated by the platform's separator. True on success.
  virtual bool RemoveEntry(const std::u16string& path, bool del) = 0;

  // True for a cluster number that exists on the volume (FAT only; NTFS false).
  virtual bool IsValidCluster(uint32_t cluster) const = 0;

  // Reads (writes) count sectors at a sector number relative to the volume. Returns count on
  // success, 0 on failure or out-of-volume numbers, kSectorIoNoMode without a device. Sector
  // size 0 in the geometry means 512-byte sectors.
  int ReadSectors(uint8_t* buffer, uint64_t sector, uint16_t count);
  int WriteSectors(const uint8_t* buffer, uint64_t sector, uint16_t count);

  // Opens (no-op here: the device is given) and mounts; true when Mount returned 0 or more.
  bool OpenAndMount();

  // Replaces the default deleter (the object does not own it; it must outlive the object).
  void SetDeleter(EntryDeleter* deleter) { deleter_ = deleter; }

  VolumeKind kind() const { return kind_; }
  const char* typeName() const { return typeName_; }
  uint32_t bytesPerSector() const { return bytesPerSector_; }
  uint32_t sectorsPerCluster() const { return sectorsPerCluster_; }
  uint32_t bytesPerCluster() const { return bytesPerCluster_; }
  uint16_t sectorsPerTrack() const { return sectorsPerTrack_; }
  uint16_t heads() const { return heads_; }
  uint16_t fatCount() const { return fatCount_; }
  uint64_t firstDataSector() const { return firstDataSector_; }
  uint64_t firstFatSector() const { return firstFatSector_; }
  uint32_t sectorsPerFat() const { return sectorsPerFat_; }
  uint32_t rootCluster() const { return rootCluster_; }
  uint32_t rootSector() const { return rootSector_; }
  uint32_t rootSectorCount() const { return rootSectorCount_; }
  uint64_t hiddenSectors() const { return hiddenSectors_; }
  uint64_t endSector() const { return endSector_; }
  uint32_t clusterCount() const { return clusterCount_; }
  uint32_t totalSectors() const { return totalSectors_; }
  uint64_t serialNumber() const { return serialNumber_; }
  const std::u16string& root() const { return root_; }
  SectorDevice* device() const { return device_.get(); }

 protected:
  // root: the mount point the object's paths start with (no trailing '/'; "" for "/").
  VolumeAccess(std::shared_ptr<SectorDevice> device, std::u16string root, uint32_t sectorOffset);

  // Clears every geometry field.
  void ClearGeometry();
  // Reads sector 0 into boot (512 bytes); false when it cannot be read.
  bool ReadBootSector(uint8_t* boot);
  // Splits path below the root into components; false when it is not below the root or has
  // an empty component (a doubled or trailing '/', or the root itself).
  bool SplitBelowRoot(const std::u16string& path, std::vector<std::u16string>& parts) const;
  // Sector size used for input and output.
  uint32_t IoSectorSize() const { return bytesPerSector_ == 0 ? 512 : bytesPerSector_; }
  EntryDeleter& deleter() { return deleter_ ? *deleter_ : defaultDeleter_; }
  void FlushDevice();

  std::shared_ptr<SectorDevice> device_;
  std::u16string root_;
  // Geometry block.
  uint32_t bytesPerSector_ = 0;
  uint32_t sectorsPerCluster_ = 0;
  uint32_t bytesPerCluster_ = 0;
  uint16_t sectorsPerTrack_ = 0;
  uint16_t heads_ = 0;
  uint16_t fatCount_ = 0;
  uint64_t firstDataSector_ = 0;
  uint64_t firstFatSector_ = 0;
  uint32_t sectorsPerFat_ = 0;
  uint32_t rootCluster_ = 0;
  uint32_t rootSector_ = 0;
  uint32_t rootSectorCount_ = 0;
  uint64_t hiddenSectors_ = 0;
  uint64_t endSector_ = 0;
  uint32_t clusterCount_ = 0;
  uint32_t totalSectors_ = 0;
  uint64_t serialNumber_ = 0;
  VolumeKind kind_ = VolumeKind::kUnknown;
  char typeName_[6] = {};
  // End of the geometry block.
  uint32_t sectorOffset_ = 0;

 private:
  EntryDeleter defaultDeleter_;
  EntryDeleter* deleter_ = nullptr;
};

// A directory or file met during a FAT lookup.
struct FatEntryRecord {
  static constexpr uint32_t kLive = 8;
  static constexpr uint32_t kDeleted = 1;
  static constexpr uint32_t kUnknownCluster = 0xFFFFFFFF;
  uint32_t flags = 0;
  std::u16string name;
  std::u16string alternateName;
  uint8_t attributes = 0;
  uint64_t size = 0;
  uint32_t firstCluster = kUnknownCluster;  // 0: the FAT12/16 root region
};

// FAT12, FAT16 and FAT32 volumes.
class FatVolume : public VolumeAccess {
 public:
  // tableOption nonzero: keep no allocation table in memory (read entries from the volume).
  FatVolume(std::shared_ptr<SectorDevice> device, std::u16string root, uint32_t sectorOffset,
            uint32_t tableOption);

  int Mount(const uint8_t* boot) override;
  bool RemoveEntry(const std::u16string& path, bool del) override;
  bool IsValidCluster(uint32_t cluster) const override;

  // The allocation-table entry of cluster n; 0xFFFFFFFF when n is not valid or unreadable.
  uint32_t NextCluster(uint32_t n);
  // Sector count moved, 0 on failure. Cluster 0 on FAT12/16 means the whole root region.
  int ReadClusters(uint8_t* buffer, uint32_t first, uint32_t count);
  int WriteClusters(const uint8_t* buffer, uint32_t first, uint32_t count);
  // Reads the directory's entries into out: the number of 32-byte entries, 0 when nothing was
  // read, -1 for first cluster 0 on FAT32, -2 when memory runs out. Fills the chain.
  int ReadDirectory(const FatEntryRecord& dir, std::vector<uint8_t>& out);
  // Assembles the long name before the short entry at 1-based index; slots used, 0 for none,
  // -1 on a non-FAT volume.
  int LongName(std::u16string& out, const uint8_t* entries, int index) const;
  // Finds target (by alternate name when set, else name) in dir: long-name slots × 65536 +
  // 1-based index of the short entry, 0 when not found.
  uint32_t FindEntry(const FatEntryRecord& dir, FatEntryRecord& target);
  // Overwrites the short entry at position and its long-name slots with deleted, volume-label
  // slots and writes the directory back.
  bool ClearEntrySlots(const FatEntryRecord& dir, uint32_t position);

  const std::vector<uint32_t>& chain() const { return chain_; }
  bool hasTable() const { return !table_.empty(); }

 private:
  bool ParseBoot(const uint8_t* boot);

  std::vector<uint32_t> chain_;
  uint32_t tableOption_ = 0;
  std::vector<uint8_t> table_;  // in-memory allocation table, empty when not held
  std::vector<uint8_t> group_;  // three-sector group buffer for table reads
};

// NTFS volumes.
class NtfsVolume : public VolumeAccess {
 public:
  NtfsVolume(std::shared_ptr<SectorDevice> device, std::u16string root, uint32_t sectorOffset,
             uint32_t option);
  ~NtfsVolume() override;

  int Mount(const uint8_t* boot) override;
  bool RemoveEntry(const std::u16string& path, bool del) override;
  bool IsValidCluster(uint32_t) const override { return false; }

  // Moves desc.length bytes at cluster × cluster size + offset; 0, or 22 on a failed or
  // out-of-volume transfer, 12 when memory runs out.
  int TransferClusters(uint64_t cluster, uint64_t offset, ntfs::Transfer& desc);
  // One file record, fixed up; 0 or a negative error.
  int ReadRecord(uint32_t number, uint8_t* buffer);
  int WriteRecord(uint32_t number, const uint8_t* buffer);
  int OpenRecord(ntfs::Record& rec, uint32_t number);
  static const ntfs::Attribute* FindAttribute(const ntfs::Record& rec, uint32_t type, const char16_t* name);
  int TransferAttribute(const ntfs::Record& rec, const ntfs::Attribute& attr, uint64_t offset,
                        ntfs::Transfer& desc);
  // Record number of name in the directory's "$I30" index, 0 when not found.
  uint32_t FindInDirectory(const ntfs::Record& dir, const std::u16string& name);
  // Writes the empty record over record n times times.
  bool WipeFileRecord(uint32_t n, std::vector<uint8_t>& buffer, uint8_t fill, int times);

  bool mounted() const { return mounted_; }
  uint32_t recordSize() const { return recordSize_; }
  uint32_t indexBlockSize() const { return indexBlockSize_; }
  uint64_t mftCluster() const { return mftCluster_; }
  uint64_t recordCount() const { return recordCount_; }
  uint16_t version() const { return version_; }
  uint32_t option() const { return option_; }
  const std::vector<uint8_t>& clusterBitmap() const { return clusterBitmap_; }
  const std::vector<uint8_t>& mftBitmap() const { return mftBitmap_; }

 private:
  int ParseAttributes(const uint8_t* buf, uint32_t number, ntfs::Record& rec,
                      const ntfs::ListEntryFilter* only);
  int MergeAttributeList(ntfs::Record& rec);
  int ReadAttributeValue(const ntfs::Record& rec, const ntfs::Attribute& attr, std::vector<uint8_t>& out,
                         uint64_t limit);
  int ReadRecordDirect(uint32_t number, uint8_t* buffer);
  bool CheckAttrDef(const std::vector<uint8_t>& defs);
  bool VisitIndexEntries(const ntfs::Record& dir, const uint8_t* entries, std::size_t len, int depth,
                         const std::u16string& name, uint32_t& found, std::vector<uint64_t>& seen);

  uint32_t option_ = 0;
  bool mounted_ = false;
  uint32_t clusterSize_ = 0;
  uint32_t recordSize_ = 0;
  uint32_t indexBlockSize_ = 0;
  uint64_t mftCluster_ = 0;
  uint64_t mirrorCluster_ = 0;
  uint64_t recordCount_ = 0;
  uint16_t version_ = 0;
  uint32_t attrTypes_[12] = {};
  std::vector<uint16_t> upcase_;
  std::vector<uint8_t> record0_;
  std::unique_ptr<ntfs::Record> mft_, mftMirr_, bitmap_;
  std::vector<uint8_t> clusterBitmap_, mftBitmap_, recordBits_;
};

// Makes the volume object for a device: FAT when the boot sector says FAT12/16/32, else NTFS;
// null when neither mounts. fatOption is the FAT table option; ntfsOption is kept for the NTFS
// object.
std::unique_ptr<VolumeAccess> OpenVolumeObject(std::shared_ptr<SectorDevice> device, std::u16string root,
                                               uint32_t sectorOffset, uint32_t ntfsOption,
                                               uint32_t fatOption);

// Makes the volume object for the volume that holds path: finds its mount and raw device and
// opens that read-write. Null when the volume, its device or its file system is not usable.
std::unique_ptr<VolumeAccess> OpenVolumeObject(const std::u16string& path, uint32_t sectorOffset,
                                               uint32_t ntfsOption, uint32_t fatOption);

}  // namespace zk::volume
