// Mounts an arbitrary NTFS image held in memory (boot sector, file records, index blocks),
// looks up paths and wipes the record of one.
#include <cstdlib>

#include "image_chunks.h"
#include "wipe/volume/volume.h"

using namespace zk::volume;

namespace {
struct NoDelete : EntryDeleter {
  int32_t Attributes(const std::u16string&) override { return 0x80; }
  bool DeleteFile(const std::u16string&) override { return true; }
  bool RemoveDirectory(const std::u16string&) override { return true; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  constexpr std::size_t kImage = 8u << 20;
  const uint8_t option = data[0];
  auto dev = std::make_shared<MemoryDevice>(zk::fuzz::ImageFromChunks(data + 1, size - 1, kImage));
  NoDelete del;
  static const char16_t* const kPaths[] = {u"/n/Folder/a rather long file name number 47.txt",
                                           u"/n/Secret plan.txt", u"/n/Empty folder", u"/n/$Boot"};
  NtfsVolume v(dev, u"/n", 0, 0);
  if (!v.OpenAndMount() || !v.mounted()) return 0;
  v.SetDeleter(&del);
  v.RemoveEntry(kPaths[(option >> 1) % 4], (option & 1) != 0);
  if (dev->Size() != kImage) std::abort();
  return 0;
}
