// The text corpus of the deflate and inflate benchmarks: 5000 random words, 12 to a line, like
// bench/lib/corpus.sh's (not the same bytes: another generator).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zk::bench {

using Bytes = std::vector<uint8_t>;

inline Bytes TextCorpus(std::size_t size) {
  std::mt19937 gen(1);
  std::vector<std::string> words(5000);
  for (std::string& w : words) {
    const int n = 2 + static_cast<int>(gen() % 8);
    for (int i = 0; i < n; ++i) w += static_cast<char>('a' + gen() % 26);
  }
  Bytes out;
  out.reserve(size + 128);
  while (out.size() < size) {
    for (int i = 0; i < 12; ++i) {
      const std::string& w = words[gen() % words.size()];
      out.insert(out.end(), w.begin(), w.end());
      out.push_back(i == 11 ? '\n' : ' ');
    }
  }
  out.resize(size);
  return out;
}

}  // namespace zk::bench
