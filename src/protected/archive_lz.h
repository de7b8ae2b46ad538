// The archive encoder's match stage on its own: the literals and matches it would code for an
// input, in order. For tests and tools that look at matching decisions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zk::protect::coder {

// One coded item: a literal (dist 0, len 1, `literal` set) or a match of `len` bytes copied
// from `dist` bytes back.
struct LzItem {
  uint32_t len;
  uint32_t dist;
  uint8_t literal;
};

// Runs the encoder over `input` and returns the items it coded.
std::vector<LzItem> MatchItems(std::span<const uint8_t> input);

}  // namespace zk::protect::coder
