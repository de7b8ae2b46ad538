// Stub files, resource areas and icon files from outside: the ELF section lookup over the
// whole input, the resource area parser, writer and text reader on the input and on the
// section found, and the icon image selection.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "selfextract/sfx_format.h"

namespace {

// Serves FindResourceSection's reads from the span behind ctx. Comparing n with what remains after
// offset, not offset + n with the size, keeps a huge 64-bit offset from wrapping past the check.
bool ReadInput(void* ctx, uint64_t offset, void* out, std::size_t n) {
  auto* input = static_cast<std::span<const uint8_t>*>(ctx);
  if (offset > input->size() || n > input->size() - offset) return false;
  std::memcpy(out, input->data() + offset, n);
  return true;
}

void Area(std::span<const uint8_t> bytes) {
  auto area = zk::sfx::ParseResourceArea(bytes);
  if (area) {
    for (const auto& slot : area->slots) {
      if (uint64_t{slot.offset} + slot.length > area->bytes.size()) std::abort();
      (void)zk::sfx::ReadBlockString(area->Data(slot), 0);
      (void)zk::sfx::ReadBlockString(area->Data(slot), 8);
    }
  }
  (void)zk::sfx::ReadPersonalTexts(bytes);
  // The write goes to a copy because the fuzzer's input is const and must stay unchanged.
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  auto block = zk::sfx::EncodeStringBlock(0, u"text");
  const bool wrote = zk::sfx::WriteResource(copy, zk::sfx::kTypeString, zk::sfx::kFirstTextBlock, block);
  if (wrote && zk::sfx::ReadPersonalTexts(copy).first != u"text") std::abort();
  // The write must succeed exactly when the area parses and has this slot with enough capacity: a
  // 40-byte block fits a capacity of 40, but 39 must be refused.
  if (wrote != (area && area->Find(zk::sfx::kTypeString, zk::sfx::kFirstTextBlock) &&
                area->Find(zk::sfx::kTypeString, zk::sfx::kFirstTextBlock)->capacity >= block.size()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  // Parsing the raw input directly reaches the area code even when the input is no valid ELF file.
  Area(input);
  auto place = zk::sfx::FindResourceSection(size, &ReadInput, &input);
  if (place) {
    // Testing offset first keeps the subtraction from wrapping, and both tests guard subspan
    // below: with 100 bytes and offset 90, a size of 11 aborts.
    if (place->offset > size || place->size > size - place->offset) std::abort();
    Area(input.subspan(static_cast<std::size_t>(place->offset), static_cast<std::size_t>(place->size)));
  }
  zk::sfx::IconError error = zk::sfx::IconError::kNone;
  auto image = zk::sfx::SelectIconImage(input, &error);
  // Image and error exclude each other: an image requires kNone, and no image requires a reason.
  if (image && (image->size() > size || error != zk::sfx::IconError::kNone)) std::abort();
  if (!image && error == zk::sfx::IconError::kNone) std::abort();
  return 0;
}
