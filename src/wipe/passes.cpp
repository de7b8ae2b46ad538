// The wipe methods and the pass writer: the method table, the pattern buffers and the
// skipping of methods 1 and 2.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/random.h"
#include "platform/settings.h"
#include "wipe/wipe.h"
#include "wipe/wipe_state.h"

namespace zk::wipe {

constexpr int R = kRandomPattern;
const std::array<WipeMethod, kWipeMethodCount> WipeMethodTable = {{
    {1, {{{0x00, 1}}}},
    {1, {{{0x00, 1}}}},
    {1, {{{0x00, 1}}}},
    {2, {{{R, 1}, {0x00, 1}}}},
    {4, {{{0x00, 1}, {0xFF, 1}, {0x00, 1}, {0xFF, 1}}}},
    {2, {{{R, 2}, {0x00, 1}}}},
    {3, {{{0x00, 1}, {0xFF, 1}, {R, 1}}}},
    {7, {{{0x00, 1}, {0xFF, 1}, {0x00, 1}, {0xFF, 1}, {0x00, 1}, {0xFF, 1}, {R, 1}}}},
    {3, {{{R, 4}, {0xAA, 27}, {R, 4}}}},
    {6, {{{0x00, 1}, {0xFF, 1}, {R, 1}, {R, 4}, {0xAA, 27}, {R, 4}}}},
}};

namespace detail {

WipeShared& Shared() {
  static WipeShared shared;
  return shared;
}

namespace {
// A worker's own state while it wipes files (a plain pointer: nothing to destroy at thread
// exit); the callers' process-wide one elsewhere.
thread_local WipeState* workerState = nullptr;
}  // namespace

WipeState& State() {
  static WipeState state;
  return workerState ? *workerState : state;
}

void UseWorkerState(WipeState* state) { workerState = state; }

WipeReport& Report() {
  WipeState& s = State();
  return s.report ? *s.report : s.discarded;
}

}  // namespace detail

using detail::State;

int CurrentWipeMethod() {
  auto& s = detail::Shared();
  if (s.method == 0) {
    const int64_t v = platform::SettingInt("wipe-method", kDefaultWipeMethod);
    s.method = (v >= 1 && v <= kWipeMethodCount) ? static_cast<int>(v) : kDefaultWipeMethod;
  }
  return s.method;
}

bool SetWipeMethod(int method) {
  if (method < 1 || method > kWipeMethodCount) return false;
  detail::Shared().method = method;
  return true;
}

int WipePassCount(int method) {
  if (method < 1 || method > kWipeMethodCount) return 0;
  const WipeMethod& m = WipeMethodTable[static_cast<std::size_t>(method - 1)];
  int passes = 0;
  for (int k = 0; k < m.stepCount; ++k) passes += std::max(0, m.steps[static_cast<std::size_t>(k)].repeat);
  return passes;
}

uint32_t CurrentClusterSize() { return State().currentClusterSize; }
void SetCurrentClusterSize(uint32_t bytes) { State().currentClusterSize = bytes; }

void ReleasePatternBuffers() {
  auto& s = State();
  for (auto& b : s.buffers) b.reset();
  s.other.reset();
  s.otherValue = -1;
  s.units = {};
}

bool PatternBuffersExist() { return State().buffers[0] != nullptr; }

namespace {

// Makes the three buffers; the random one holds a single byte value drawn now.
bool CreatePatternBuffers() {
  auto& s = State();
  for (auto& b : s.buffers) {
    b.reset(new (std::nothrow) uint8_t[kPatternBufferSize]);
    if (!b) {
      ReleasePatternBuffers();
      return false;
    }
  }
  uint8_t value = 0;
  if (!platform::OsRandom(&value, 1)) value = static_cast<uint8_t>(std::rand());
  std::memset(s.buffers[0].get(), 0x00, kPatternBufferSize);
  std::memset(s.buffers[1].get(), 0xFF, kPatternBufferSize);
  std::memset(s.buffers[2].get(), value, kPatternBufferSize);
  return true;
}

// The buffer of a step's pattern; null when memory for another value runs out.
const uint8_t* BufferFor(int pattern) {
  auto& s = State();
  if (pattern == 0x00) return s.buffers[0].get();
  if (pattern == 0xFF) return s.buffers[1].get();
  if (pattern == kRandomPattern) return s.buffers[2].get();
  if (s.otherValue != pattern) {
    if (!s.other) s.other.reset(new (std::nothrow) uint8_t[kPatternBufferSize]);
    if (!s.other) return nullptr;
    std::memset(s.other.get(), pattern & 0xFF, kPatternBufferSize);
    s.otherValue = pattern;
  }
  return s.other.get();
}

}  // namespace

bool PassTarget::WriteUnits(const uint8_t* data, const Unit* units, std::size_t count) {
  uint64_t at = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (units[k].offset != at && !Skip(static_cast<int64_t>(units[k].offset - at))) return false;
    if (!Write(data, units[k].length)) return false;
    at = units[k].offset + units[k].length;
  }
  return true;
}

bool WritePasses(PassTarget& target, uint32_t length, uint64_t* covered) {
  if (length == 0) {
    ReleasePatternBuffers();
    return true;
  }
  if (!PatternBuffersExist() && !CreatePatternBuffers()) return false;
  auto& s = State();
  const int method = CurrentWipeMethod();
  const uint64_t cluster = s.currentClusterSize;
  const uint64_t skipOf = method == 1 ? 2 * cluster : method == 2 ? cluster : 0;
  const WipeMethod& row = WipeMethodTable[static_cast<std::size_t>(method - 1)];

  // The units of one pass, the same for every pass: at most 64 KiB each, and with skipping at
  // most one cluster followed by a skip (none after the last unit).
  std::vector<PassTarget::Unit>& units = s.units;
  units.clear();
  uint64_t written = 0;
  {
    uint64_t skip = skipOf;
    uint64_t done = 0;
    while (done < length) {
      uint64_t unit = std::min<uint64_t>(length - done, kPatternBufferSize);
      if (skip > 0) unit = std::min<uint64_t>(unit, cluster);
      units.push_back({done, static_cast<uint32_t>(unit)});
      written += unit;
      done += unit;
      if (skip > 0) {
        if (done + skip > length) skip = length - done;
        done += skip;
      }
    }
  }
  // Where a pass leaves the position: just behind its last unit.
  const uint64_t advance = units.back().offset + units.back().length;

  const int passes = WipePassCount(method);
  int pass = 0;
  for (int k = 0; k < row.stepCount; ++k) {
    const WipeStep& step = row.steps[static_cast<std::size_t>(k)];
    const uint8_t* buffer = BufferFor(step.pattern);
    if (!buffer) return false;
    for (int r = 0; r < step.repeat; ++r) {
      if (pass > 0 && !target.Skip(-static_cast<int64_t>(advance))) return false;
      if (!target.WriteUnits(buffer, units.data(), units.size())) return false;
      if (pass == 0 && covered) *covered += written;
      // The next pass over the same bytes starts only once this one is on the device.
      const bool more = ++pass < passes;
      if (more && !target.Sync()) return false;
      if (auto seen = detail::Shared().passWritten) seen(pass - 1, more);
      PeekIdle(0);
    }
  }
  return true;
}

}  // namespace zk::wipe
