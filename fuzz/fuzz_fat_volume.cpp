// Mounts an arbitrary FAT image held in memory, looks up paths and removes an entry.
#include <cstdlib>

#include "image_chunks.h"
#include "wipe/volume/volume.h"

using namespace zk::volume;

namespace {
// The file system never deletes anything here: only the raw scrub runs.
struct NoDelete : EntryDeleter {
  int32_t Attributes(const std::u16string&) override { return 0x80; }
  bool DeleteFile(const std::u16string&) override { return true; }
  bool RemoveDirectory(const std::u16string&) override { return true; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  constexpr std::size_t kImage = 2u << 20;
  const uint8_t option = data[0];
  auto dev = std::make_shared<MemoryDevice>(zk::fuzz::ImageFromChunks(data + 1, size - 1, kImage));
  NoDelete del;
  static const char16_t* const kPaths[] = {u"/v/A thirty character long name.x", u"/v/SUBDIR/SHORT.TXT",
                                           u"/v/SUBDIR/A thirty character long name.x", u"/v/EMPTYDIR"};
  FatVolume v(dev, u"/v", 0, option & 1);
  if (v.Mount(nullptr) < 0) return 0;
  v.SetDeleter(&del);
  v.RemoveEntry(kPaths[(option >> 1) % 4], (option & 0x10) != 0);
  FatEntryRecord root;
  root.flags = FatEntryRecord::kLive;
  root.firstCluster = v.kind() == VolumeKind::kFat32 ? v.rootCluster() : 0;
  FatEntryRecord ghost;
  ghost.flags = FatEntryRecord::kDeleted;
  ghost.name = u"xSHORT.TXT";
  v.FindEntry(root, ghost);
  if (dev->Size() != kImage) std::abort();
  return 0;
}
