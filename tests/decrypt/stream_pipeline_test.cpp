// Large stream-layout entries are restored on three threads (reading and decrypting, inflating,
// checking and writing). Whatever the threads do, the results are the single-threaded
// decoder's: the same bytes, the same verdict and failure record for every kind of damage, the
// same questions and messages, and nothing partial under an entry's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "decrypt/container_reader.h"
#include "decrypt/stream_reader.h"
#include "format/failure_record.h"
#include "golden.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace zk::test {
namespace {
namespace fs = std::filesystem;
using decrypt::DecryptContext;
using format::FailureKind;

const char kPw[] = "pipeline";
constexpr uint64_t kNever = ~uint64_t{0};

// Which entries go through the threads, for the life of the object.
class PipelineFrom {
 public:
  explicit PipelineFrom(uint64_t size) : saved_(decrypt::StreamPipelineMinSize()) {
    decrypt::StreamPipelineMinSize() = size;
  }
  ~PipelineFrom() { decrypt::StreamPipelineMinSize() = saved_; }

 private:
  uint64_t saved_;
};

// Words over many deflate blocks, with long matches and literals mixed.
Bytes Text(std::size_t n, uint32_t seed) {
  static const char words[] = "north south east west river stone lantern copper meadow ";
  Bytes b(n);
  uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = static_cast<uint8_t>(words[(i / 7 + (x >> 28)) % (sizeof words - 1)]);
  }
  return b;
}

// Encrypts item in the stream layout (split_mib 2000: one volume); 3 attempts.
void EncryptStream(const fs::path& item, int split_mib) {
  std::u16string p = item.u16string();
  const char16_t* items[] = {p.c_str()};
  ZkStringList list{1, items};
  ZkRestoreInfo info{};
  format::Store32(info.bytes + 1024, static_cast<uint32_t>(split_mib));
  ASSERT_EQ(cfEncryptProcess(&list, kPw, 1, 0, 3, 21 << 24, 0, &info), 0);
}

// The volumes of the container of `stem` in name order, read and then removed.
std::vector<std::pair<std::string, Bytes>> TakeVolumes(const fs::path& dir, const std::string& stem) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (e.is_regular_file() && n.rfind(stem, 0) == 0) out.emplace_back(n, ReadFile(e.path()));
  }
  std::sort(out.begin(), out.end());
  for (const auto& v : out) fs::remove(dir / v.first);
  return out;
}

// What one restore did, to compare the threads with the caller's thread alone.
struct Outcome {
  int32_t rc = 0;
  FailureKind kind = FailureKind::kNone;
  std::u16string path, entry;
  std::string detail;
  std::vector<std::string> asked;  // message boxes and questions, in order
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "rc " << o.rc << ", kind " << static_cast<int>(o.kind) << ", \"" << o.detail << "\", asked";
  for (const auto& a : o.asked) os << " " << a;
  return os;
}

// Restores the container whose first volume is `first` into dest through the reader.
Outcome Restore(const fs::path& first, const fs::path& dest, const char* password, int32_t overwrite_mode,
                ScriptedHost& host) {
  format::ClearFailure();
  fs::create_directories(dest);
  std::u16string path = first.u16string();
  std::u16string out = dest.u16string() + u"/";
  DecryptContext ctx;
  ctx.password = password;
  ctx.progress_range = 40;
  ctx.overwrite_mode = overwrite_mode;
  Outcome o;
  o.rc = decrypt::ReadContainer(path, &out, ctx, nullptr);
  decrypt::DestroyJobProgress();
  const auto& f = format::LastFailure();
  o.kind = f.kind;
  o.path = f.path;
  o.entry = f.entry;
  o.detail = f.detail;
  for (const auto& c : host.calls)
    if (c.kind == "message_box" || c.kind == "overwrite") o.asked.push_back(c.kind);
  return o;
}

// Names in a folder, to see that no temporary was left behind.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every name below dir with the contents of the files.
std::vector<std::pair<std::string, Bytes>> Tree(const fs::path& dir) {
  std::vector<std::pair<std::string, Bytes>> out;
  for (const std::string& n : Names(dir))
    out.emplace_back(n, fs::is_regular_file(dir / n) ? ReadFile(dir / n) : Bytes{});
  return out;
}

// A folder of one large text file, one large incompressible file (stored deflate blocks) and
// a small file, encrypted once per split size.
class StreamPipeline : public testing::Test {
 protected:
  void SetUp() override {
    text_ = Text(5'300'001, 7);
    noise_ = RandomBytes(2'100'003, 11);
  }
  // Writes the source folder "src" under dir (the text file alone unless `all`) and encrypts
  // it; the volumes are returned and the source removed.
  std::vector<std::pair<std::string, Bytes>> Make(const fs::path& dir, int split_mib, bool all = true) {
    const fs::path src = dir / "src";
    fs::create_directories(src);
    WriteFile(src / "text.txt", text_);
    if (all) {
      fs::create_directories(src / "sub");
      WriteFile(src / "sub" / "noise.bin", noise_);
      WriteFile(src / "small.txt", std::string("a few bytes"));
    }
    EncryptStream(src, split_mib);
    fs::remove_all(src);
    return TakeVolumes(dir, "src");
  }
  static void Put(const fs::path& dir, const std::vector<std::pair<std::string, Bytes>>& volumes) {
    for (const auto& v : volumes) WriteFile(dir / v.first, v.second);
  }
  Bytes text_, noise_;
};

TEST_F(StreamPipeline, LargeEntriesRestoreExactlyAcrossVolumesOnEitherPath) {
  ScratchDir dir;
  for (int split : {2000, 1}) {
    SCOPED_TRACE(testing::Message() << "split " << split << " MiB");
    auto volumes = Make(dir.path(), split);
    if (split == 1) {
      ASSERT_GE(volumes.size(), 4u);
    }
    // The caller's thread alone, the threads for large entries only, the threads for all.
    for (uint64_t from : {kNever, decrypt::StreamPipelineMinSize(), uint64_t{1}}) {
      SCOPED_TRACE(testing::Message() << "threads from " << from << " bytes");
      PipelineFrom pipeline(from);
      Put(dir.path(), volumes);
      ScriptedHost host;
      const fs::path out = dir / "out";
      Outcome o = Restore(dir / volumes.front().first, out, kPw, decrypt::kOverwriteAll, host);
      EXPECT_EQ(o, Outcome{}) << o;
      EXPECT_TRUE(ReadFile(out / "src" / "text.txt") == text_);
      EXPECT_TRUE(ReadFile(out / "src" / "sub" / "noise.bin") == noise_);
      EXPECT_EQ(ReadFile(out / "src" / "small.txt"),
                Bytes({'a', ' ', 'f', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'}));
      EXPECT_EQ(Names(out), (std::vector<std::string>{"src", "src/small.txt", "src/sub", "src/sub/noise.bin",
                                                      "src/text.txt"}));
      fs::remove_all(out);
      TakeVolumes(dir.path(), "src");
    }
  }
}

// One change to a container's volumes.
struct Damage {
  const char* what;
  int split_mib;
  // Changes the volumes (in name order).
  void (*apply)(std::vector<std::pair<std::string, Bytes>>& volumes);
  const char* password;
  FailureKind kind;  // what the single-threaded decoder reports
};

void FlipMiddleOfFirst(std::vector<std::pair<std::string, Bytes>>& v) {
  v[0].second[v[0].second.size() / 2] ^= 0x10;
}
void FlipEarly(std::vector<std::pair<std::string, Bytes>>& v) { v[0].second[300] ^= 0x01; }
void FlipNearEnd(std::vector<std::pair<std::string, Bytes>>& v) {
  v.back().second[v.back().second.size() - 40] ^= 0x80;
}
void FlipLastCrc(std::vector<std::pair<std::string, Bytes>>& v) {
  v.back().second[v.back().second.size() - 8] ^= 0x01;
}
void FlipSecondVolume(std::vector<std::pair<std::string, Bytes>>& v) {
  v[1].second[v[1].second.size() / 3] ^= 0x04;
}
void CutFirst(std::vector<std::pair<std::string, Bytes>>& v) {
  v[0].second.resize(v[0].second.size() * 3 / 4);
}
void CutSecond(std::vector<std::pair<std::string, Bytes>>& v) { v[1].second.resize(v[1].second.size() / 2); }
void DropSecond(std::vector<std::pair<std::string, Bytes>>& v) { v.erase(v.begin() + 1); }
void SwapSecondAndThird(std::vector<std::pair<std::string, Bytes>>& v) {
  std::swap(v[1].second, v[2].second);
}
// Bytes [from, to) changed: whatever the entry there holds (deflate codes or stored blocks,
// whose lengths are checked every 64 KiB at the most), its stream fails inside the range.
void Garble(Bytes& b, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) b[i] ^= static_cast<uint8_t>(0x5B + i);
}
// A change the inflater meets shortly before the end of the volume, which the reader, running
// ahead, meets first: the change is the verdict.
void GarbleThenCut(std::vector<std::pair<std::string, Bytes>>& v) {
  Bytes& b = v[0].second;
  Garble(b, b.size() / 2, b.size() / 2 + 100000);
  b.resize(b.size() / 2 + 150000);
}
// A change shortly before the end of the first volume, and the second missing: the change is
// told, and the missing volume is never looked for.
void GarbleEndOfFirstAndDropSecond(std::vector<std::pair<std::string, Bytes>>& v) {
  Bytes& b = v[0].second;
  Garble(b, b.size() - 200000, b.size() - 100);
  v.erase(v.begin() + 1);
}
void Nothing(std::vector<std::pair<std::string, Bytes>>&) {}

TEST_F(StreamPipeline, DamageIsToldAsOnOneThreadAndTheDestinationIsKept) {
  const Damage cases[] = {
      {"a flipped bit inside the large text entry", 2000, FlipMiddleOfFirst, kPw, FailureKind::kDamaged},
      {"a flipped bit in the first entry's first pieces", 2000, FlipEarly, kPw, FailureKind::kDamaged},
      {"a flipped bit in the last entry's last piece", 2000, FlipNearEnd, kPw, FailureKind::kDamaged},
      {"the last entry's CRC-32 changed", 2000, FlipLastCrc, kPw, FailureKind::kDamaged},
      {"the volume cut inside an entry", 2000, CutFirst, kPw, FailureKind::kDamaged},
      {"a change, then the volume cut soon after", 2000, GarbleThenCut, kPw, FailureKind::kDamaged},
      {"a wrong password", 2000, Nothing, "wrong", FailureKind::kWrongPassword},
      {"a flipped bit in the second volume", 1, FlipSecondVolume, kPw, FailureKind::kDamaged},
      {"the second volume cut short", 1, CutSecond, kPw, FailureKind::kDamaged},
      {"the second volume missing", 1, DropSecond, kPw, FailureKind::kMissingVolume},
      {"a change at the end of the first volume, the second missing", 1, GarbleEndOfFirstAndDropSecond, kPw,
       FailureKind::kDamaged},
      {"two volumes swapped", 1, SwapSecondAndThird, kPw, FailureKind::kDamaged},
      {"a wrong password on a split set", 1, Nothing, "wrong", FailureKind::kWrongPassword},
  };
  ScratchDir dir;
  std::vector<std::pair<std::string, Bytes>> made[2] = {Make(dir.path(), 2000), Make(dir.path(), 1)};
  const Bytes before = Text(1000, 3);
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.what);
    auto volumes = made[d.split_mib == 1];
    d.apply(volumes);
    Outcome seen[2];
    std::vector<std::pair<std::string, Bytes>> left[2];
    for (int threads : {0, 1}) {
      SCOPED_TRACE(threads ? "on the threads" : "on the caller's thread");
      PipelineFrom pipeline(threads ? 1 : kNever);
      Put(dir.path(), volumes);
      const fs::path out = dir / "out";
      fs::create_directories(out / "src" / "sub");
      WriteFile(out / "src" / "text.txt", before);
      WriteFile(out / "src" / "sub" / "noise.bin", before);
      const std::vector<std::string> names = Names(out);
      ScriptedHost host;
      host.overwrite_answers = {ZK_OVERWRITE_ALL};
      seen[threads] = Restore(dir / volumes.front().first, out, d.password, decrypt::kOverwriteAsk, host);
      EXPECT_LT(seen[threads].rc, 0);
      EXPECT_EQ(seen[threads].kind, d.kind) << seen[threads];
      // The entries before the failure are restored whole; the failing entry's file stays as
      // it was; nothing half-restored or temporary is left.
      const fs::path failed = seen[threads].entry == u"src\\text.txt" ? out / "src" / "text.txt"
                              : seen[threads].entry == u"src\\sub\\noise.bin"
                                  ? out / "src" / "sub" / "noise.bin"
                                  : fs::path();
      if (!failed.empty()) {
        EXPECT_TRUE(ReadFile(failed) == before);
      }
      const Bytes text = ReadFile(out / "src" / "text.txt"),
                  noise = ReadFile(out / "src" / "sub" / "noise.bin");
      EXPECT_TRUE(text == before || text == text_);
      EXPECT_TRUE(noise == before || noise == noise_);
      std::vector<std::string> after = Names(out);
      after.erase(std::remove(after.begin(), after.end(), "src/small.txt"), after.end());
      EXPECT_EQ(after, names);
      left[threads] = Tree(out);
      fs::remove_all(out);
      TakeVolumes(dir.path(), "src");
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_TRUE(left[1] == left[0]) << "the destination differs";
  }
}

// Cancelled in the middle of the large entry (two pumps as the window opens, two per step)
// and an overwrite answered No: the file that was there is kept, no temporary is left, and
// the threads are gone when the call returns.
TEST_F(StreamPipeline, CancelAndDeclineInsideALargeEntryKeepWhatWasThere) {
  ScratchDir dir;
  auto volumes = Make(dir.path(), 1, false);
  const Bytes before = Text(5000, 4);
  struct Case {
    const char* what;
    std::deque<int32_t> pumps, overwrites;
    int32_t rc;
  } cases[] = {
      {"cancelled at the sixth step",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       {ZK_OVERWRITE_YES},
       decrypt::kCancelled},
      {"overwrite declined", {}, {ZK_OVERWRITE_NO}, decrypt::kDeclined},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PipelineFrom pipeline(decrypt::StreamPipelineMinSize());
    Put(dir.path(), volumes);
    const fs::path out = dir / "out";
    fs::create_directories(out / "src");
    WriteFile(out / "src" / "text.txt", before);
    ScriptedHost host;
    host.pump_results = c.pumps;
    host.overwrite_answers = c.overwrites;
    host.message_box_answers = {ZK_ID_OK, ZK_ID_OK};  // confirm the cancel; the declined notice
    Outcome o = Restore(dir / volumes.front().first, out, kPw, decrypt::kOverwriteAsk, host);
    EXPECT_EQ(o.rc, c.rc) << o;
    EXPECT_TRUE(ReadFile(out / "src" / "text.txt") == before);
    EXPECT_EQ(Names(out), (std::vector<std::string>{"src", "src/text.txt"}));
    fs::remove_all(out);
    TakeVolumes(dir.path(), "src");
  }
}

}  // namespace
}  // namespace zk::test
