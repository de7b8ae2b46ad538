// A small reader of finished containers for the writer's tests, written from the byte layout
// alone: it walks the entries of every volume, decrypts the pieces with the engine's key
// derivation and padded framing, and inflates stream-layout entries with zlib itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zk::test {

struct ReadEntry {
  std::u16string name;
  uint64_t size = 0;
  std::vector<uint8_t> data;
  uint32_t first_payload = 0;  // payload count in the record
  uint32_t attributes = 0;
  uint64_t write_time = 0;
};

struct ReadContainerResult {
  std::string error;  // empty on success
  std::vector<ReadEntry> entries;
  std::vector<std::vector<uint8_t>> headers;  // the 72 header bytes of every volume
};

// Reads the container whose volumes are given in order (D = disguise image length).
ReadContainerResult ReadWholeContainer(const std::vector<std::filesystem::path>& volumes,
                                       const std::string& password, uint32_t image_length = 0);

}  // namespace zk::test
