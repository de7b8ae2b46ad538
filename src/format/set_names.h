// The names the writer gives the volumes of a set: from the container's stem and extension,
// while the set is written (numbers as wide as the prediction asks) and once it is complete
// (numbers as wide as the count made).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zk::format {

// The name of volume `index` (0 = first) of a set with this stem and extension whose
// numbers are `width` digits wide: ".zf4" sets continue as "<stem>.zf4<k>"; other sets are
// "<stem>_<index+1>" with the number padded. `numbered_first` says whether the first volume
// carries its number.
std::u16string VolumeName(const std::u16string& stem, const std::u16string& extension, uint32_t index,
                          int width, bool numbered_first);

// The names of a complete set of `count` volumes: one volume keeps the bare stem and
// extension; more are numbered to the digit count of `count`.
std::vector<std::u16string> CompleteSetNames(const std::u16string& stem, const std::u16string& extension,
                                             uint32_t count);

}  // namespace zk::format
