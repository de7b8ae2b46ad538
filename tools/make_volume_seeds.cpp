// Cuts a small fuzz seed out of a FAT or NTFS image: mounts it in memory, runs the lookups the
// volume harnesses run, records every byte range read, and writes those ranges (their nonzero
// parts) in the harnesses' chunk format. Usage: make_volume_seeds IMAGE OUT OPTION-BYTE PATH...
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "wipe/volume/volume.h"

using namespace zk::volume;

namespace {

// A memory device that remembers which bytes were read and refuses writes.
class RecordingDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  bool Read(uint64_t sector, uint32_t count, uint32_t sectorSize, uint8_t* out) override {
    bool ok = MemoryDevice::Read(sector, count, sectorSize, out);
    if (ok)
      for (uint64_t b = sector * sectorSize; b < (sector + count) * sectorSize; b += 512) used[b] = true;
    return ok;
  }
  bool Write(uint64_t, uint32_t, uint32_t, const uint8_t*) override { return true; }
  std::map<uint64_t, bool> used;  // 512-byte blocks read
};

struct Keep : EntryDeleter {
  int32_t Attributes(const std::u16string&) override { return 0x80; }
  bool DeleteFile(const std::u16string&) override { return true; }
  bool RemoveDirectory(const std::u16string&) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s IMAGE OUT OPTION-BYTE PATH...\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto dev = std::make_shared<RecordingDevice>(bytes);
  auto obj = OpenVolumeObject(dev, u"/v", 0, 0, 1);
  if (!obj) {
    std::fprintf(stderr, "no FAT or NTFS volume in %s\n", argv[1]);
    return 1;
  }
  Keep keep;
  obj->SetDeleter(&keep);
  for (int i = 4; i < argc; ++i) {
    std::string p = std::string("/v") + argv[i];
    obj->RemoveEntry(std::u16string(p.begin(), p.end()), false);
  }
  std::vector<uint8_t> out{static_cast<uint8_t>(std::strtoul(argv[3], nullptr, 0))};
  for (auto [block, _] : dev->used) {
    const uint8_t* b = bytes.data() + block;
    bool zero = true;
    for (int k = 0; k < 512; ++k) zero = zero && b[k] == 0;
    if (zero) continue;
    const uint32_t off = static_cast<uint32_t>(block);
    const uint8_t head[6] = {uint8_t(off), uint8_t(off >> 8), uint8_t(off >> 16), uint8_t(off >> 24), 0x00,
                             0x02};
    out.insert(out.end(), head, head + 6);
    out.insert(out.end(), b, b + 512);
  }
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  std::printf("%s: %zu bytes\n", argv[2], out.size());
  return 0;
}
