// The archive encoder's segments: entries longer than one segment are coded segment by segment,
// on worker threads when there are several, and the stream must not depend on the thread count.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "protected/archive_coder.h"
#include "protected/archive_lz.h"
#include "support/scratch.h"

namespace zk::protect {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr std::size_t kSeg = kArchiveSegmentSize;

// Lines of words, numbers and punctuation: compresses like prose and source text.
Bytes Prose(std::size_t n, uint32_t seed) {
  static const char* const kWords[] = {"segment", "thread",  "worker", "history", "match", "block",
                                       "the",     "of",      "and",    "window",  "bits",  "order",
                                       "stream",  "encoder", "join",   "cancel",  "entry", "archive"};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) {
    s += kWords[gen() % (sizeof(kWords) / sizeof(kWords[0]))];
    const uint32_t r = gen() % 16;
    s += r == 0 ? ";\n" : r == 1 ? std::to_string(gen() % 1000) + " " : " ";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Packed {
  int rc = -1;
  Bytes stream;
  uint64_t length = 0;  // as the encoder reported it
  int steps = 0;
  uint64_t polls = 0;
};

// Compresses through the callbacks with reads of an awkward size, counting steps and polls.
Packed Pack(const Bytes& input, unsigned threads, const std::function<bool(uint64_t)>& cancel_at_poll = {}) {
  Packed p;
  std::size_t off = 0;
  const ArchiveReadFn source = [&](uint8_t* buf, std::size_t cap) -> int64_t {
    const std::size_t n = std::min({cap, input.size() - off, std::size_t{100003}});
    std::memcpy(buf, input.data() + off, n);
    off += n;
    return static_cast<int64_t>(n);
  };
  const ArchiveWriteFn sink = [&](const uint8_t* d, std::size_t n) {
    p.stream.insert(p.stream.end(), d, d + n);
    return true;
  };
  const ArchiveProgress progress{[&] { return ++p.polls, cancel_at_poll && cancel_at_poll(p.polls); },
                                 [&] { ++p.steps; }};
  ArchiveEncoder encoder(threads);
  p.rc = encoder.Compress(source, input.size(), sink, progress, &p.length);
  return p;
}

Bytes Restore(const Bytes& stream, std::size_t size) {
  Bytes out;
  EXPECT_EQ(DecompressArchiveBuffer(stream, size, &out), kArchiveOk);
  return out;
}

struct SegmentCase {
  const char* name;
  Bytes input;
};

std::vector<SegmentCase> SegmentCases() {
  const Bytes noise = test::RandomBytes(20000, 3);
  return {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"one segment", Prose(kSeg, 1)},
      {"one segment and one byte", Prose(kSeg + 1, 2)},
      {"one segment and two bytes", Prose(kSeg + 2, 2)},
      {"one segment and three bytes", Prose(kSeg + 3, 2)},
      {"text of 13 segments and a bit", Prose(13 * kSeg + 4321, 4)},
      {"random 1 MiB and 7", test::RandomBytes((1 << 20) + 7, 5)},
      {"mixed", Cat({Prose(300000, 6), test::RandomBytes(200000, 7), Bytes(400000, 'z'), Prose(150000, 8)})},
      {"noise repeated",
       [&] {
         Bytes b;
         while (b.size() < 3 * kSeg) b.insert(b.end(), noise.begin(), noise.end());
         return b;
       }()},
  };
}

TEST(ArchiveSegments, SameStreamAtEveryThreadCountAndItRestores) {
  for (const SegmentCase& c : SegmentCases()) {
    SCOPED_TRACE(c.name);
    const uint64_t items = coder::MatchItems(c.input).size();
    Bytes first;
    for (unsigned threads : {1u, 2u, 3u, 16u}) {
      SCOPED_TRACE(threads);
      const Packed p = Pack(c.input, threads);
      ASSERT_EQ(p.rc, kArchiveOk);
      EXPECT_EQ(p.length, p.stream.size());
      EXPECT_EQ(p.steps, static_cast<int>(c.input.size() / kArchiveProgressStep));
      EXPECT_EQ(p.polls, items) << "one poll per coded item at any thread count";
      if (threads == 1) {
        first = p.stream;
        EXPECT_TRUE(Restore(p.stream, c.input.size()) == c.input);
      } else {
        EXPECT_TRUE(p.stream == first) << "the stream differs from the one-thread stream";
      }
    }
    // The default thread count (the engine's setting) gives the same bytes too.
    Bytes by_default;
    ASSERT_EQ(CompressArchiveBuffer(c.input, &by_default), kArchiveOk);
    EXPECT_TRUE(by_default == first);
  }
}

TEST(ArchiveSegments, EmptyAndOneByteEntries) {
  for (unsigned threads : {1u, 8u}) {
    EXPECT_EQ(Pack({}, threads).stream, (Bytes{0x00}));
    const Packed one = Pack({0x41}, threads);
    ASSERT_EQ(one.rc, kArchiveOk);
    EXPECT_EQ(Restore(one.stream, 1), (Bytes{0x41}));
  }
}

// The stream of an entry that fits one segment is the coder's long-standing one: these are the
// sizes and CRC-32 values of its output for fixtures of the sizes around the segment's.
TEST(ArchiveSegments, OneSegmentEntriesKeepTheirBytes) {
  struct Case {
    std::size_t size;
    std::size_t packed;
    uint32_t crc;
  } cases[] = {
      {1000, 340, 0xC119D56Au},
      {65537, 12786, 0xB7C0A94Du},
      {kSeg, 50263, 0x67289627u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes input = Prose(c.size, 11);
    for (unsigned threads : {1u, 4u}) {
      const Packed p = Pack(input, threads);
      ASSERT_EQ(p.rc, kArchiveOk);
      EXPECT_EQ(p.stream.size(), c.packed);
      EXPECT_EQ(crc32(0, p.stream.data(), static_cast<uInt>(p.stream.size())), c.crc);
    }
  }
}

// The item that starts at input offset `at`, or a zero item when none starts there.
coder::LzItem ItemAt(const std::vector<coder::LzItem>& items, std::size_t at) {
  std::size_t pos = 0;
  for (const coder::LzItem& it : items) {
    if (pos == at) return it;
    if (pos > at) break;
    pos += it.len;
  }
  return {0, 0, 0};
}

TEST(ArchiveSegments, MatchesReachBackAcrossACutButNotPastIt) {
  // Random bytes, then the same 5 000 bytes twice, the second copy straddling the first cut.
  const Bytes piece = test::RandomBytes(5000, 21);
  const std::size_t second = kSeg - 2000;
  Bytes input = test::RandomBytes(second - 10000, 22);
  input.insert(input.end(), piece.begin(), piece.end());
  const Bytes gap = test::RandomBytes(5000, 23);
  input.insert(input.end(), gap.begin(), gap.end());
  input.insert(input.end(), piece.begin(), piece.end());
  const Bytes tail = test::RandomBytes(kSeg, 24);
  input.insert(input.end(), tail.begin(), tail.end());
  ASSERT_EQ(input.size(), second + 5000 + kSeg);

  const auto items = coder::MatchItems(input);
  // The copy before the cut stops at it; the next segment starts with a match 10 000 back.
  const coder::LzItem before = ItemAt(items, second);
  EXPECT_EQ(before.dist, 10000u);
  const coder::LzItem at_cut = ItemAt(items, kSeg);
  ASSERT_NE(at_cut.len, 0u) << "no item starts at the cut";
  EXPECT_EQ(at_cut.dist, 10000u);
  std::size_t covered = 0;
  for (std::size_t at = second; at < second + 5000; at += ItemAt(items, at).len) {
    const coder::LzItem it = ItemAt(items, at);
    ASSERT_NE(it.len, 0u);
    EXPECT_TRUE(at >= kSeg || at + it.len <= kSeg) << "item at " << at << " runs past the cut";
    if (it.dist == 10000) covered += it.len;
  }
  EXPECT_EQ(covered, 5000u);

  // A repeated 20 000-byte block over three segments costs about one copy (three if each
  // segment started without the 32 KiB before it).
  const Bytes noise = test::RandomBytes(20000, 25);
  Bytes repeated;
  while (repeated.size() < 3 * kSeg) repeated.insert(repeated.end(), noise.begin(), noise.end());
  for (unsigned threads : {1u, 4u}) {
    const Packed p = Pack(repeated, threads);
    ASSERT_EQ(p.rc, kArchiveOk);
    EXPECT_LT(p.stream.size(), noise.size() * 3 / 2);
    EXPECT_TRUE(Restore(p.stream, repeated.size()) == repeated);
  }
}

TEST(ArchiveSegments, CancelInTheMiddleStopsTheWorkers) {
  const Bytes input = Prose(40 * kSeg, 31);
  const uint64_t items = coder::MatchItems(input).size();
  for (unsigned threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    const Packed p = Pack(input, threads, [&](uint64_t polls) { return polls == items / 2; });
    EXPECT_EQ(p.rc, kArchiveCancelled);
    EXPECT_EQ(p.polls, items / 2) << "no poll after the one that cancelled";
    EXPECT_EQ(p.length, p.stream.size());
    EXPECT_LT(p.stream.size(), Pack(input, threads).stream.size() * 3 / 4);
  }
}

TEST(ArchiveSegments, ReadAndWriteFailuresOnWorkers) {
  const Bytes input = Prose(12 * kSeg, 41);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    ArchiveEncoder encoder(threads);
    const ArchiveWriteFn keep = [](const uint8_t*, std::size_t) { return true; };
    // The source fails, or ends early, in the fifth segment.
    for (int64_t at_end : {-1, 0}) {
      std::size_t off = 0;
      const ArchiveReadFn source = [&](uint8_t* buf, std::size_t cap) -> int64_t {
        if (off >= 4 * kSeg + 100) return at_end;
        const std::size_t n = std::min({cap, input.size() - off, std::size_t{4096}});
        std::memcpy(buf, input.data() + off, n);
        off += n;
        return static_cast<int64_t>(n);
      };
      EXPECT_EQ(encoder.Compress(source, input.size(), keep, {}, nullptr), kArchiveReadFailed);
    }
    // The sink refuses its third piece.
    std::size_t off = 0;
    const ArchiveReadFn whole = [&](uint8_t* buf, std::size_t cap) -> int64_t {
      const std::size_t n = std::min(cap, input.size() - off);
      std::memcpy(buf, input.data() + off, n);
      off += n;
      return static_cast<int64_t>(n);
    };
    int writes = 0;
    uint64_t accepted = 0, length = 0;
    const ArchiveWriteFn refusing = [&](const uint8_t*, std::size_t n) {
      if (++writes == 3) return false;
      accepted += n;
      return true;
    };
    EXPECT_EQ(encoder.Compress(whole, input.size(), refusing, {}, &length), kArchiveWriteFailed);
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(length, accepted);
    // The encoder is fine for the next entry.
    off = 0;
    Bytes stream;
    const ArchiveWriteFn to_stream = [&](const uint8_t* d, std::size_t n) {
      stream.insert(stream.end(), d, d + n);
      return true;
    };
    ASSERT_EQ(encoder.Compress(whole, input.size(), to_stream, {}, nullptr), kArchiveOk);
    EXPECT_TRUE(Restore(stream, input.size()) == input);
  }
}

}  // namespace
}  // namespace zk::protect
