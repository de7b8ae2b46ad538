/*
 * Builds volume names from stem, extension and index. The full list always numbers its first
 * volume, while a direct caller of the single-name function chooses that through a flag.
 */
#include "format/set_names.h"

#include "format/container_format.h"

namespace zk::format {

std::u16string VolumeName(const std::u16string& stem, const std::u16string& extension, uint32_t index,
                          int width, bool numbered_first) {
  if (extension == kContainerExtension)
    return index == 0 ? stem + extension : stem + extension + PaddedNumber(index, 0);
  if (index == 0 && !numbered_first) return stem + extension;
  // Index 1 with width 2 gives "_02" before the extension. Widening first keeps the largest index
  // from wrapping to 0.
  return stem + u"_" + PaddedNumber(uint64_t{index} + 1, width) + extension;
}

std::vector<std::u16string> CompleteSetNames(const std::u16string& stem, const std::u16string& extension,
                                             uint32_t count) {
  std::vector<std::u16string> names;
  if (count <= 1) {
    names.push_back(stem + extension);
    return names;
  }
  const int width = DigitCount(count);
  for (uint32_t i = 0; i < count; ++i) names.push_back(VolumeName(stem, extension, i, width, true));
  return names;
}

}  // namespace zk::format
