#include "cipher/huffman.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <vector>

namespace zk::cipher {

namespace {

// One item of a package-merge list: a leaf (left < 0, symbol in right) or a package of two
// items of the previous list.
struct PmNode {
  uint64_t weight;
  int32_t left;
  int32_t right;
};

}  // namespace

void BuildLimitedLengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
  assert(n <= 320 && limit >= 1 && limit <= 15 && n <= (1 << limit));
  std::array<int, 320> used{};
  int m = 0;
  for (int i = 0; i < n; ++i) {
    lengths[i] = 0;
    if (freq[i] != 0) used[m++] = i;
  }
  if (m == 0) return;
  if (m == 1) {
    lengths[used[0]] = 1;
    return;
  }
  std::stable_sort(used.begin(), used.begin() + m, [&](int a, int b) { return freq[a] < freq[b]; });

  // Package-merge: the list of each level is the leaves merged with the pairs of the previous
  // level's list; only the first 2m - 2 items of any list can be selected, so lists are cut
  // there. A symbol's code length is the number of selected items that contain it.
  const std::size_t keep = static_cast<std::size_t>(2 * m - 2);
  std::vector<PmNode> nodes;
  nodes.reserve(static_cast<std::size_t>(m) * (limit + 1) * 2);
  for (int i = 0; i < m; ++i) nodes.push_back({freq[used[i]], -1, used[i]});
  std::vector<int32_t> list(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) list[i] = i;
  std::vector<int32_t> next;
  for (int level = 2; level <= limit; ++level) {
    next.clear();
    std::size_t leaf = 0, pair = 0;
    const std::size_t pairs = list.size() / 2;
    while (next.size() < keep && (leaf < static_cast<std::size_t>(m) || pair < pairs)) {
      uint64_t pair_weight = UINT64_MAX;
      if (pair < pairs) pair_weight = nodes[list[2 * pair]].weight + nodes[list[2 * pair + 1]].weight;
      if (leaf < static_cast<std::size_t>(m) && nodes[leaf].weight <= pair_weight) {
        next.push_back(static_cast<int32_t>(leaf++));
      } else {
        nodes.push_back({pair_weight, list[2 * pair], list[2 * pair + 1]});
        next.push_back(static_cast<int32_t>(nodes.size() - 1));
        ++pair;
      }
    }
    list.swap(next);
  }
  // Each node belongs to at most one package, so walking the selected items visits every
  // node once at most.
  std::vector<int32_t> stack;
  for (std::size_t i = 0; i < keep && i < list.size(); ++i) {
    stack.push_back(list[i]);
    while (!stack.empty()) {
      const PmNode& node = nodes[stack.back()];
      stack.pop_back();
      if (node.left < 0) {
        ++lengths[node.right];
      } else {
        stack.push_back(node.left);
        stack.push_back(node.right);
      }
    }
  }
}

bool BuildReversedCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  std::array<int, 16> count{};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return false;
  }
  std::array<uint32_t, 16> next{};
  uint32_t code = 0;
  for (int len = 1; len <= 15; ++len) {
    code = (code + static_cast<uint32_t>(count[len - 1])) << 1;
    next[len] = code;
  }
  for (int i = 0; i < n; ++i) {
    const int len = lengths[i];
    codes[i] = len ? static_cast<uint16_t>(ReverseBits(next[len]++, len)) : 0;
  }
  return true;
}

}  // namespace zk::cipher
