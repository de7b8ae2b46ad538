// Files read and encrypted ahead on worker threads: the container must be byte for byte the
// one the caller's thread alone writes (ZARK_THREADS=1), whatever the sizes, splits and
// changes of the files between the listing and their reading, and failures and cancels must
// end the job as they do on one thread.
#include "encrypt/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "cipher/aes.h"
#include "container_reader.h"
#include "encrypt/container_set.h"
#include "encrypt/folder_walk.h"
#include "encrypt/job_steps.h"
#include "encrypt/volume_writer.h"
#include "format/container_format.h"
#include "format/split_threshold.h"
#include "platform/file.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "zark/zark.h"

namespace fs = std::filesystem;
using zk::encrypt::ReadAhead;
using zk::encrypt::SourceBatch;
using zk::test::ScratchDir;

namespace {

constexpr char kPassword[] = "ahead";
constexpr uint64_t kWriteTime = 133'100'000'000'000'000ull;
constexpr uint64_t kAccessTime = 133'200'000'000'000'000ull;
const std::string kThreadCounts[] = {"2", "3", "8"};

// Reading a file may move its access time; every run sees the same times.
void FixTimes(const fs::path& root) {
  zk::platform::FileTimes t;
  t.last_access = kAccessTime;
  t.last_write = kWriteTime;
  if (fs::is_regular_file(root)) {
    ASSERT_TRUE(zk::platform::SetFileTimes(root.u16string(), t).ok());
    return;
  }
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      ASSERT_TRUE(zk::platform::SetFileTimes(e.path().u16string(), t).ok());
    }
}

struct Output {
  int32_t rc = 0;
  std::vector<fs::path> volumes;
  std::vector<uint8_t> bytes;  // all volumes in order
  std::vector<std::u16string> messages;
};

// Encrypts the item into a set in `out` at the given thread count: the item is listed, then
// `between` runs, then the listed files are written (as a job writes them).
Output Encrypt(const fs::path& item, const fs::path& out, const std::string& threads, uint64_t split = 0,
               const std::function<void()>& between = {}) {
  zk::test::ScopedEnv env("ZARK_THREADS", threads);
  zk::test::ScriptedHost host;
  FixTimes(item);
  const uint64_t saved = zk::format::SplitThreshold();
  if (split) zk::format::SetSplitThreshold(split);
  Output o;
  {
    zk::encrypt::WriterSettings settings;
    settings.password = kPassword;
    zk::encrypt::SetPlan plan;
    plan.stem = (out / "out").u16string();
    plan.extension = u".zf4";
    plan.folder = fs::is_directory(item);
    plan.base_folder = item.parent_path().u16string();
    plan.predicted_extra = 9;
    zk::encrypt::ContainerSet set(settings, plan);
    const auto snapshot = zk::encrypt::ItemSnapshot::Take(item.u16string());
    if (between) between();
    o.rc = zk::encrypt::WriteItem(set, snapshot);
    for (const auto& v : set.names()) {
      o.volumes.push_back(fs::path(v));
      auto b = zk::test::ReadFile(fs::path(v));
      o.bytes.insert(o.bytes.end(), b.begin(), b.end());
    }
  }
  zk::format::SetSplitThreshold(saved);
  for (const auto& c : host.CallsOf("message_box")) o.messages.push_back(c.text);
  return o;
}

// Sizes around the head bytes, the pieces and the first read, and a spread of small files.
std::vector<std::size_t> TreeSizes() {
  using zk::format::kHeadBytes;
  using zk::format::kPieceSize;
  std::vector<std::size_t> sizes = {0,
                                    1,
                                    kHeadBytes - 1,
                                    kHeadBytes,
                                    kHeadBytes + 1,
                                    kPieceSize,
                                    kHeadBytes + kPieceSize,
                                    kHeadBytes + kPieceSize + 1,
                                    kHeadBytes + 6 * kPieceSize,
                                    kHeadBytes + 6 * kPieceSize + 1,
                                    kHeadBytes + 12 * kPieceSize,
                                    3 * 1048576 + 12345};
  uint32_t x = 99;
  for (int i = 0; i < 240; ++i) {
    x = x * 1103515245u + 12345u;
    sizes.push_back(1024 + (x >> 8) % 15360);
  }
  return sizes;
}

void MakeTree(const fs::path& root, const std::vector<std::size_t>& sizes) {
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const fs::path folder = root / ("d" + std::to_string(i % 7)) / ("e" + std::to_string(i % 3));
    fs::create_directories(folder);
    zk::test::WriteFile(folder / ("f" + std::to_string(i) + ".bin"),
                        zk::test::RandomBytes(sizes[i], static_cast<uint32_t>(i + 1)));
  }
}

TEST(ReadAhead, ContainersAreTheSameAtEveryThreadCount) {
  ScratchDir dir;
  const fs::path tree = dir / "tree";
  const auto sizes = TreeSizes();
  MakeTree(tree, sizes);
  const fs::path big = dir / "big.bin";
  zk::test::WriteFile(big, zk::test::RandomBytes(5 * 1048576 + 777, 5));
  struct Case {
    const char* label;
    fs::path item;
    uint64_t split;
    std::size_t entries;
  } cases[] = {
      {"folder", tree, 0, sizes.size()},
      {"folder, split every MiB", tree, 1048576, sizes.size()},
      {"one big file", big, 0, 1},
      {"one big file, split every MiB", big, 1048576, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    fs::create_directories(dir / "one");
    const Output one = Encrypt(tc.item, dir / "one", "1", tc.split);
    ASSERT_EQ(one.rc, 0);
    auto read = zk::test::ReadWholeContainer(one.volumes, kPassword);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.size(), tc.entries);
    if (tc.split) {
      EXPECT_GT(one.volumes.size(), 2u);
    }
    for (const auto& threads : kThreadCounts) {
      SCOPED_TRACE("threads " + threads);
      fs::create_directories(dir / threads);
      const Output many = Encrypt(tc.item, dir / threads, threads, tc.split);
      EXPECT_EQ(many.rc, 0);
      EXPECT_EQ(many.volumes.size(), one.volumes.size());
      EXPECT_TRUE(many.bytes == one.bytes);
      fs::remove_all(dir / threads);
    }
    fs::remove_all(dir / "one");
  }
}

// Files that change between the listing and their reading: the entry holds what is read
// then, a file that grew included, at every thread count alike.
TEST(ReadAhead, FilesChangedAfterTheListingAreWrittenAsRead) {
  ScratchDir dir;
  const fs::path tree = dir / "tree";
  MakeTree(tree, {100, 20000, 2 * 1048576, 5000, 300});
  const fs::path grows = tree / "d0" / "e0" / "f0.bin";
  const fs::path shrinks = tree / "d2" / "e2" / "f2.bin";
  const fs::path emptied = tree / "d3" / "e0" / "f3.bin";
  const auto change = [&] {
    zk::test::WriteFile(grows, zk::test::RandomBytes(1048576 + 99, 70));
    zk::test::WriteFile(shrinks, zk::test::RandomBytes(77, 71));
    zk::test::WriteFile(emptied, std::string());
    FixTimes(tree);
  };
  const auto restore = [&] { MakeTree(tree, {100, 20000, 2 * 1048576, 5000, 300}); };
  fs::create_directories(dir / "one");
  const Output one = Encrypt(tree, dir / "one", "1", 0, change);
  ASSERT_EQ(one.rc, 0);
  auto read = zk::test::ReadWholeContainer(one.volumes, kPassword);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), 5u);
  std::vector<uint64_t> got;
  for (const auto& e : read.entries) got.push_back(e.size);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint64_t>{0, 77, 300, 20000, 1048576 + 99}));
  for (const auto& threads : kThreadCounts) {
    SCOPED_TRACE("threads " + threads);
    restore();
    fs::create_directories(dir / threads);
    const Output many = Encrypt(tree, dir / threads, threads, 0, change);
    EXPECT_EQ(many.rc, 0);
    EXPECT_TRUE(many.bytes == one.bytes);
  }
}

// A file gone, or replaced by a folder, after the listing: the job fails at that file with
// the same message as on one thread, and the set leaves nothing behind.
TEST(ReadAhead, FilesGoneOrUnreadableFailAsOnOneThread) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> spoil;
  } cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
      {"replaced by a folder",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p / "inner");
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    for (const std::string threads : {"1", "2", "8"}) {
      SCOPED_TRACE("threads " + threads);
      ScratchDir dir;
      const fs::path tree = dir / "tree";
      MakeTree(tree, std::vector<std::size_t>(60, 3000));
      const fs::path victim = tree / "d5" / "e2" / "f47.bin";
      ASSERT_TRUE(fs::exists(victim));
      fs::create_directories(dir / "out");
      const Output o = Encrypt(tree, dir / "out", threads, 0, [&] { tc.spoil(victim); });
      EXPECT_EQ(o.rc, -1);
      ASSERT_EQ(o.messages.size(), 1u);
      EXPECT_EQ(o.messages[0], zk::encrypt::FormatMessage(zk::encrypt::kMsgUnreadable, victim.u16string()));
      EXPECT_TRUE(o.volumes.empty());
      EXPECT_TRUE(fs::is_empty(dir / "out"));
    }
  }
}

// A cancel while files are read ahead ends the job at once: the same progress steps as on one
// thread, and no container or temporary volume is left.
TEST(ReadAhead, CancelMidJobLeavesNothing) {
  ScratchDir dir;
  const fs::path tree = dir / "tree";
  MakeTree(tree, TreeSizes());
  int pumps_one_thread = -1;
  for (const std::string threads : {"1", "8"}) {
    SCOPED_TRACE("threads " + threads);
    zk::test::ScopedEnv env("ZARK_THREADS", threads);
    zk::test::ScriptedHost host;
    for (int i = 0; i < 40; ++i) host.pump_results.push_back(0);
    host.pump_results.push_back(1);
    host.message_box_answers.push_back(ZK_ID_OK);  // confirm the cancel
    const std::u16string path = tree.u16string();
    const char16_t* items[] = {path.c_str()};
    ZkStringList list{1, items};
    ZkRestoreInfo info{};
    EXPECT_EQ(cfEncryptProcess(&list, kPassword, 0, 0, 0, 21 << 24, 0, &info), -3);
    EXPECT_EQ(host.OpenViews(), 0);
    std::vector<fs::path> left;
    for (auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<fs::path>{"tree"});
    const int pumps = host.Count("progress_pump");
    if (pumps_one_thread < 0)
      pumps_one_thread = pumps;
    else
      EXPECT_EQ(pumps, pumps_one_thread);
  }
}

// What a run of ReadAhead hands the writer, file by file.
struct Seen {
  bool opened;
  std::vector<std::string> batches;  // read_ok, at_end, bytes, head, cipher
};

std::string Describe(const SourceBatch& b) {
  std::string s = std::to_string(b.read_ok) + "/" + std::to_string(b.at_end) + "/" + std::to_string(b.bytes) +
                  "/" + std::to_string(b.head_ok) + std::to_string(b.pieces_ok) + "/";
  s.append(reinterpret_cast<const char*>(b.head), b.head_length);
  s += "/";
  if (b.cipher_length)
    s.append(reinterpret_cast<const char*>(b.cipher.data.get() + b.cipher_offset), b.cipher_length);
  return s;
}

// plan[i] < 0: file i is passed over; else at most plan[i] batches are taken (0: all).
std::vector<Seen> RunAhead(const std::vector<ReadAhead::Planned>& files, const std::vector<int>& plan,
                           const zk::cipher::AesContext* key, unsigned workers) {
  std::vector<Seen> out(files.size());
  ReadAhead ahead(files, key, workers);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (plan[i] < 0 || !files[i].ahead) continue;
    auto& src = ahead.Source(i);
    out[i].opened = src.Open();
    if (!out[i].opened) continue;
    for (int n = 0;; ++n) {
      if (plan[i] > 0 && n >= plan[i]) break;
      SourceBatch* b = src.Next();
      if (!b) {
        out[i].batches.push_back("null");
        break;
      }
      out[i].batches.push_back(Describe(*b));
      if (!b->read_ok || b->at_end || (n > 0 && b->bytes == 0)) break;
    }
  }
  return out;
}

}  // namespace

// The batches themselves, file by file, are the ones the writer reads without workers: for
// files whose listed size is wrong, empty or missing files, files on batch boundaries, and a
// writer that passes over files or stops after a few batches (dropping batches that are
// queued or being read).
TEST(ReadAhead, BatchesAreTheOnesReadWithoutWorkers) {
  zk::test::ScratchDir dir;
  using zk::format::kHeadBytes;
  using zk::format::kPieceSize;
  const std::size_t B = zk::encrypt::kReadBatch;
  struct F {
    std::size_t size;
    uint64_t hint;
  };
  std::vector<F> specs = {{0, 0},
                          {0, 5 * B},
                          {10, 0},
                          {kHeadBytes, kHeadBytes},
                          {kHeadBytes + kPieceSize, kHeadBytes + kPieceSize},
                          {kHeadBytes + B, kHeadBytes + B},
                          {kHeadBytes + 3 * B, kHeadBytes + 3 * B},
                          {kHeadBytes + 3 * B, kHeadBytes + 3 * B - 1},
                          {kHeadBytes + 3 * B + 1, kHeadBytes + 3 * B},
                          {kHeadBytes + 2 * B, 40 * B},   // listed far bigger than it is
                          {kHeadBytes + 9 * B + 7, 100},  // grew well past its listing
                          {kHeadBytes + 20 * B + 3, 2 * B},
                          {1000000, 1000000},
                          {777, 777}};
  std::vector<ReadAhead::Planned> files;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const fs::path p = dir / ("f" + std::to_string(i));
    std::string body(specs[i].size, '\0');
    for (std::size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>((k * 131 + i) ^ (k >> 9));
    zk::test::WriteFile(p, body);
    files.push_back({p.u16string(), specs[i].hint, true});
  }
  files.push_back({(dir / "missing").u16string(), 3 * B, true});
  files.push_back({(dir / "f3").u16string(), 0, false});
  files.push_back({(dir / "f6").u16string(), kHeadBytes + 3 * B, true});
  uint8_t raw[32];
  for (int k = 0; k < 32; ++k) raw[k] = static_cast<uint8_t>(k * 9 + 1);
  zk::cipher::AesContext key{};
  zk::cipher::setupEncryptKey256(raw, &key);

  const std::vector<std::vector<int>> plans = {
      std::vector<int>(files.size(), 0),
      {0, -1, 0, 1, -1, 0, 2, 0, -1, 1, 0, 3, -1, 0, 0, 0, 1},
      {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 0, 0, -1, 0, 0},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
  };
  for (std::size_t p = 0; p < plans.size(); ++p) {
    SCOPED_TRACE("plan " + std::to_string(p));
    const auto expected = RunAhead(files, plans[p], &key, 0);
    for (unsigned workers : {1u, 2u, 3u, 7u, 16u})
      for (int round = 0; round < 10; ++round) {
        const auto got = RunAhead(files, plans[p], &key, workers);
        for (std::size_t i = 0; i < files.size(); ++i) {
          ASSERT_EQ(got[i].opened, expected[i].opened) << "workers " << workers << " file " << i;
          ASSERT_EQ(got[i].batches.size(), expected[i].batches.size())
              << "workers " << workers << " file " << i;
          for (std::size_t b = 0; b < got[i].batches.size(); ++b)
            ASSERT_TRUE(got[i].batches[b] == expected[i].batches[b])
                << "workers " << workers << " file " << i << " batch " << b;
        }
      }
  }
}
