/*
 * Holds one plain, unsynchronised value behind a getter and a setter.
 */
#include "format/split_threshold.h"

#include "format/container_format.h"

namespace zk::format {
namespace {

// Widened before the shift to bytes, so 4096 MiB or more would still fit.
uint64_t g_split_threshold = uint64_t{kDefaultSplitMiB} << 20;

}  // namespace

uint64_t SplitThreshold() { return g_split_threshold; }
void SetSplitThreshold(uint64_t bytes) { g_split_threshold = bytes; }

}  // namespace zk::format
