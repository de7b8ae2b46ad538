// The volume base class, the devices and the factory.
#include <cerrno>

#include "platform/file.h"
#include "platform/raw_volume.h"
#include "platform/strings.h"
#include "wipe/volume/volume.h"

namespace zk::volume {

namespace {

// Byte range of a sector transfer; false when it overflows or leaves a device of devSize bytes.
bool SectorRange(uint64_t sector, uint32_t count, uint32_t sectorSize, uint64_t devSize, uint64_t& off,
                 uint64_t& len) {
  // The zero check comes first because sectorSize is the divisor in the overflow test below.
  if (sectorSize == 0) return false;
  // Two 32-bit factors always fit in 64 bits, so this product needs no overflow test, unlike
  // sector * sectorSize.
  len = static_cast<uint64_t>(count) * sectorSize;
  if (sector > UINT64_MAX / sectorSize) return false;
  off = sector * sectorSize;
  // Comparing len with the room left after off avoids forming off + len, which could wrap. With
  // devSize 1024 and 512-byte sectors, sector 1 with count 2 gives off 512 and len 1024, more than
  // the 512 left, so it is refused; sector 2 with count 0 passes.
  return off <= devSize && len <= devSize - off;
}

// The platform raw volume as a sector device.
class RawDevice : public SectorDevice {
 public:
  explicit RawDevice(platform::RawVolume vol) : vol_(std::move(vol)) {}
  bool Read(uint64_t sector, uint32_t count, uint32_t sectorSize, uint8_t* out) override {
    uint64_t off, len;
    // off and len start uninitialised and reach ReadAt only after SectorRange has returned true,
    // so the order of the two operands matters.
    return SectorRange(sector, count, sectorSize, vol_.Size(), off, len) && vol_.ReadAt(off, out, len);
  }
  bool Write(uint64_t sector, uint32_t count, uint32_t sectorSize, const uint8_t* in) override {
    uint64_t off, len;
    return SectorRange(sector, count, sectorSize, vol_.Size(), off, len) && vol_.WriteAt(off, in, len);
  }
  bool Flush() override { return vol_.Flush(); }
  uint64_t Size() const override { return vol_.Size(); }

 private:
  platform::RawVolume vol_;
};

}  // namespace

bool MemoryDevice::Read(uint64_t sector, uint32_t count, uint32_t sectorSize, uint8_t* out) {
  uint64_t off, len;
  if (!SectorRange(sector, count, sectorSize, bytes_.size(), off, len)) return false;
  // A count of zero can pass the range check; the copy is skipped then, because memcpy requires
  // valid pointers even for zero bytes.
  if (len) std::memcpy(out, bytes_.data() + off, len);
  return true;
}

bool MemoryDevice::Write(uint64_t sector, uint32_t count, uint32_t sectorSize, const uint8_t* in) {
  uint64_t off, len;
  if (!SectorRange(sector, count, sectorSize, bytes_.size(), off, len)) return false;
  if (len) std::memcpy(bytes_.data() + off, in, len);
  // Counts accepted writes, including those of zero sectors; a refused range returns before this.
  ++writes_;
  return true;
}

std::shared_ptr<SectorDevice> OpenRawDevice(const std::string& devicePath) {
  platform::RawVolume vol;
  if (!vol.Open(devicePath, true)) return nullptr;
  return std::make_shared<RawDevice>(std::move(vol));
}

int32_t EntryDeleter::Attributes(const std::u16string& path) {
  return static_cast<int32_t>(platform::GetFileAttributes(path));  // kInvalidFileAttributes is -1
}
bool EntryDeleter::DeleteFile(const std::u16string& path) { return platform::DeleteFile(path).ok(); }
bool EntryDeleter::RemoveDirectory(const std::u16string& path) {
  return platform::RemoveDirectory(path).ok();
}

// Trailing separators are stripped because SplitBelowRoot expects the separator directly after the
// root: "/mnt/usb/" becomes "/mnt/usb", and "/" becomes empty.
VolumeAccess::VolumeAccess(std::shared_ptr<SectorDevice> device, std::u16string root, uint32_t sectorOffset)
    : device_(std::move(device)), root_(std::move(root)), sectorOffset_(sectorOffset) {
  while (!root_.empty() && platform::IsPathSeparator(root_.back())) root_.pop_back();
}

// Device, root and sector offset survive the reset. A zero totalSectors_ means the size is
// unknown, so WriteSectors is then bounded by the device's range check alone.
void VolumeAccess::ClearGeometry() {
  bytesPerSector_ = sectorsPerCluster_ = bytesPerCluster_ = 0;
  sectorsPerTrack_ = heads_ = fatCount_ = 0;
  firstDataSector_ = firstFatSector_ = 0;
  sectorsPerFat_ = rootCluster_ = rootSector_ = rootSectorCount_ = 0;
  hiddenSectors_ = endSector_ = 0;
  clusterCount_ = totalSectors_ = 0;
  serialNumber_ = 0;
  kind_ = VolumeKind::kUnknown;
  std::memset(typeName_, 0, sizeof typeName_);
}

bool VolumeAccess::ReadBootSector(uint8_t* boot) {
  // The boot sector is read as one 512-byte sector whatever the volume's sector size.
  return device_ && device_->Read(sectorOffset_, 1, 512, boot);
}

// sector counts from the start of the volume. The result is count on success, 0 on a refused or
// failed read, and kSectorIoNoMode without a device; a count of 0 also gives 0.
int VolumeAccess::ReadSectors(uint8_t* buffer, uint64_t sector, uint16_t count) {
  if (!device_) return kSectorIoNoMode;
  // Tested before the addition, since a wrapped sum would address a low sector of the device.
  if (sector > UINT64_MAX - sectorOffset_) return 0;
  return device_->Read(sector + sectorOffset_, count, IoSectorSize(), buffer) ? count : 0;
}

// The volume limit is tested on the volume-relative sector, before the offset is added: with
// totalSectors_ 100, sector 98 takes count 2 but refuses count 3.
int VolumeAccess::WriteSectors(const uint8_t* buffer, uint64_t sector, uint16_t count) {
  if (!device_) return kSectorIoNoMode;
  // Writes stay inside the file system's own sectors as well as inside the device.
  if (totalSectors_ != 0 && (sector > totalSectors_ || count > totalSectors_ - sector)) return 0;
  if (sector > UINT64_MAX - sectorOffset_) return 0;
  return device_->Write(sector + sectorOffset_, count, IoSectorSize(), buffer) ? count : 0;
}

bool VolumeAccess::OpenAndMount() { return device_ && Mount(nullptr) >= 0; }

void VolumeAccess::FlushDevice() {
  if (device_) device_->Flush();
}

// Matches the root exactly, case included, then cuts the rest at separators: root "/mnt/usb" and
// path "/mnt/usb/a/b" give "a" and "b". "/mnt/usb2/a" fails because no separator follows the root,
// and the root itself fails as too short.
bool VolumeAccess::SplitBelowRoot(const std::u16string& path, std::vector<std::u16string>& parts) const {
  parts.clear();
  if (path.size() <= root_.size() + 1 || path.compare(0, root_.size(), root_) != 0 ||
      !platform::IsPathSeparator(path[root_.size()]))
    return false;
  std::size_t i = root_.size() + 1;
  for (;;) {
    std::size_t j = platform::NextSeparator(path, i);
    std::u16string part = path.substr(i, j == std::u16string::npos ? std::u16string::npos : j - i);
    // A doubled or trailing separator yields an empty part and fails the split; parts may already
    // hold the earlier names, so callers must go by the result.
    if (part.empty()) return false;
    parts.push_back(std::move(part));
    if (j == std::u16string::npos) return true;
    i = j + 1;
  }
}

std::unique_ptr<VolumeAccess> OpenVolumeObject(std::shared_ptr<SectorDevice> device, std::u16string root,
                                               uint32_t sectorOffset, uint32_t ntfsOption,
                                               uint32_t fatOption) {
  if (!device) return nullptr;
  uint8_t probe[512];
  // Only tests that the first sector can be read; the bytes in probe are not looked at.
  if (!device->Read(sectorOffset, 1, 512, probe)) return nullptr;
  auto fat = std::make_unique<FatVolume>(device, root, sectorOffset, fatOption);
  // A successful mount is not enough: the kind must also be known, otherwise NTFS is tried next.
  // Device and root are copied here because the second attempt needs them too.
  if (fat->OpenAndMount() && fat->kind() != VolumeKind::kUnknown) return fat;
  fat.reset();
  auto ntfs = std::make_unique<NtfsVolume>(device, root, sectorOffset, ntfsOption);
  if (ntfs->OpenAndMount() && ntfs->kind() == VolumeKind::kNtfs && ntfs->mounted()) return ntfs;
  return nullptr;
}

std::unique_ptr<VolumeAccess> OpenVolumeObject(const std::u16string& path, uint32_t sectorOffset,
                                               uint32_t ntfsOption, uint32_t fatOption) {
  auto mount = platform::MountOfPath(path);
  if (!mount || mount->device.empty()) {
    errno = ENODEV;
    return nullptr;
  }
  auto device = OpenRawDevice(mount->device);
  if (!device) return nullptr;
  // The object's paths are the caller's, so the root is the mount point as the caller spells
  // it: the path up to the part below the mount point.
  auto root = platform::Utf8ToUtf16(mount->mountPoint == "/" ? "" : mount->mountPoint);
  // An empty root, as used for the mount point "/", still works in SplitBelowRoot: "/a" has its
  // separator at index 0 and gives "a".
  if (!root) return nullptr;
  return OpenVolumeObject(std::move(device), std::move(*root), sectorOffset, ntfsOption, fatOption);
}

}  // namespace zk::volume
