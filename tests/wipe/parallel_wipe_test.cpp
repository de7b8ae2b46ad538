// The files of a tree wiped on several threads: nothing is left, every file gets all its
// passes in order with each one handed to the disk before the next, a file that cannot be
// wiped is reported exactly as one thread reports it while the others go, and a cancel leaves
// what came before it wiped and what comes after it untouched.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/raw_volume.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "wipe/wipe.h"
#include "wipe/wipe_state.h"
#include "zark/zark.h"

namespace zk::wipe {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::WriteFile;

std::string Text(const std::u16string& s) { return fs::path(s).string(); }

// The passes each thread wrote, in its order.
struct PassLog {
  std::mutex mu;
  std::map<std::thread::id, std::vector<std::pair<int, bool>>> byThread;
  static PassLog* active;
  static void Seen(int pass, bool synced) {
    std::lock_guard<std::mutex> lock(active->mu);
    active->byThread[std::this_thread::get_id()].push_back({pass, synced});
  }
  PassLog() {
    active = this;
    detail::Shared().passWritten = &Seen;
  }
  ~PassLog() {
    detail::Shared().passWritten = nullptr;
    active = nullptr;
  }
};
PassLog* PassLog::active = nullptr;

// Whether the walk of folder hands its files to several threads here (not on a volume the
// wipe scrubs raw, where they go one after the other).
bool ParallelHere(const fs::path& folder) {
  const auto mount = platform::MountOfPath(folder.u16string());
  return mount && !detail::MayScrubRaw(*mount);
}

class ParallelWipe : public ::testing::Test {
 protected:
  void TearDown() override {
    SetWipeOptions({});
    SetWipeMethod(kDefaultWipeMethod);
  }
};

TEST_F(ParallelWipe, EveryFileGetsItsPassesInOrderAndNothingIsLeft) {
  ScratchDir dir;
  const fs::path top = dir / "tree";
  const std::vector<std::pair<fs::path, int>> folders = {
      {top, 40}, {top / "sub", 20}, {top / "sub" / "deep", 10}, {top / "other", 15}};
  uint64_t bytes = 0;
  int calls = 0;  // WritePasses calls: the last byte, then the rest of a longer file
  int files = 0;
  for (const auto& [folder, count] : folders) {
    fs::create_directories(folder);
    for (int k = 0; k < count; ++k, ++files) {
      const std::size_t size = (k * 2654435761u) % 9000 / (k % 7 == 0 ? 9000 : 1);  // some empty or 1 byte
      WriteFile(folder / ("file " + std::to_string(k) + ".txt"), test::RandomBytes(size, 100 + files));
      bytes += size;
      calls += size == 0 ? 0 : size == 1 ? 1 : 2;
    }
  }
  SetWipeMethod(5);  // 00, FF, 00, FF
  PassLog log;
  WipeReport r;
  EXPECT_EQ(WipePath(top.u16string(), u"*.*", 1, 1, &r), 1);
  EXPECT_FALSE(fs::exists(top));
  EXPECT_EQ(r.files, static_cast<uint32_t>(files));
  EXPECT_EQ(r.overwritten, static_cast<uint32_t>(files));
  EXPECT_EQ(r.removed, static_cast<uint32_t>(files + folders.size()));
  EXPECT_EQ(r.failed, 0u) << Text(r.problem);
  EXPECT_EQ(r.bytesTotal, bytes);
  EXPECT_EQ(r.bytesCovered, bytes);
  EXPECT_FALSE(r.cancelled);

  // Each file is wiped on one thread from start to end, so every thread's log is whole runs
  // of the four passes, each but the last handed to the disk before the next began.
  int runs = 0;
  for (const auto& [thread, passes] : log.byThread) {
    ASSERT_EQ(passes.size() % 4, 0u);
    for (std::size_t i = 0; i < passes.size(); ++i) {
      const int want = static_cast<int>(i % 4);
      ASSERT_EQ(passes[i].first, want) << "pass " << i << " of a thread";
      ASSERT_EQ(passes[i].second, want < 3) << "pass " << i << " of a thread";
    }
    runs += static_cast<int>(passes.size() / 4);
  }
  EXPECT_EQ(runs, calls);
  if (ParallelHere(dir.path()))
    EXPECT_GT(log.byThread.size(), 1u) << "the files went to several threads";
  else
    EXPECT_EQ(log.byThread.size(), 1u) << "a volume scrubbed raw is wiped on one thread";
}

#ifndef _WIN32
// A file the wipe cannot open for writing: read-only to a user, immutable to root.
class Unwritable {
 public:
  explicit Unwritable(const fs::path& f) : f_(f) {
    if (::geteuid() != 0) {
      ok_ = ::chmod(f.c_str(), 0) == 0;
    } else {
      ok_ = Immutable(true);
    }
  }
  ~Unwritable() { Release(); }
  void Release() {
    if (!ok_) return;
    if (::geteuid() != 0)
      (void)::chmod(f_.c_str(), 0644);
    else
      (void)Immutable(false);
    ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  bool Immutable(bool on) {
    const int fd = ::open(f_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  }

  fs::path f_;
  bool ok_ = false;
};
#endif

TEST_F(ParallelWipe, FilesThatCannotBeWipedAreReportedAsOneThreadReportsThem) {
#ifdef _WIN32
  GTEST_SKIP() << "the tree holds a FIFO and an unwritable file made with POSIX calls";
#else
  ScratchDir dir;
  const fs::path top = dir / "tree", outside = dir / "outside";
  // The same tree, by the same names in the same order, for each run.
  auto build = [&] {
    fs::create_directories(top / "sub");
    fs::create_directories(outside);
    for (int k = 0; k < 30; ++k) WriteFile(top / ("f" + std::to_string(k)), test::RandomBytes(3000, k));
    for (int k = 0; k < 10; ++k)
      WriteFile(top / "sub" / ("g" + std::to_string(k)), test::RandomBytes(500, k));
    EXPECT_EQ(::mkfifo((top / "f12 fifo").c_str(), 0600), 0);
    WriteFile(top / "f20 linked", std::string("shared"));
    fs::create_hard_link(top / "f20 linked", outside / "other name");
    WriteFile(top / "sub" / "g5 locked", std::string("locked"));
  };
  WipeOptions o;
  o.linkedToo = false;
  SetWipeOptions(o);
  SetWipeMethod(3);

  WipeReport seen[2];
  const char* const threads[2] = {"1", "6"};
  for (int run = 0; run < 2; ++run) {
    build();
    Unwritable locked(top / "sub" / "g5 locked");
    if (!locked.ok()) GTEST_SKIP() << "no file here can be made unwritable";
    test::ScopedEnv env("ZARK_WIPE_THREADS", threads[run]);
    EXPECT_EQ(WipePath(top.u16string(), u"*.*", 1, 1, &seen[run]), 1);
    locked.Release();
    // Only what could not be wiped stays, with the folders that hold it.
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(top))
      left.insert(e.path().lexically_relative(top).string());
    EXPECT_EQ(left, (std::set<std::string>{"f12 fifo", "f20 linked", "sub", "sub/g5 locked"}))
        << threads[run];
    EXPECT_EQ(test::ReadFile(outside / "other name").size(), 6u);
    fs::remove_all(top);
    fs::remove_all(outside);
  }
  const WipeReport &one = seen[0], &many = seen[1];
  EXPECT_EQ(many.files, 43u);
  EXPECT_EQ(many.failed, 5u) << "the FIFO, the linked and the locked file, and the two folders that stay";
  EXPECT_FALSE(many.problem.empty());
  EXPECT_FALSE(many.problemIsInformation);
  // Field by field, the same as one thread's report, down to the first failure it names.
  EXPECT_EQ(Text(many.problem), Text(one.problem));
  EXPECT_EQ(many.problemIsInformation, one.problemIsInformation);
  const auto counts = [](const WipeReport& r) {
    return std::vector<uint64_t>{
        r.files,        r.overwritten,        r.clusterMapped, r.renamed, r.removed, r.links,
        r.scrubbed,     r.rawSkipped,         r.failed,        r.linked,  r.mounts,  r.bytesTotal,
        r.bytesCovered, uint64_t(r.cancelled)};
  };
  EXPECT_EQ(counts(many), counts(one));
#endif
}

TEST_F(ParallelWipe, CancelLeavesWhatComesAfterTheCancelledFileUntouched) {
  ScratchDir dir;
  const fs::path top = dir / "tree";
  fs::create_directories(top / "sub");
  const auto small = test::RandomBytes(2000, 1), large = test::RandomBytes(3 << 20, 2);
  for (int k = 0; k < 30; ++k) WriteFile(top / ("s" + std::to_string(k)), small);
  WriteFile(top / "large.bin", large);
  WriteFile(top / "sub" / "below", small);
  // The order the walk meets them in.
  std::vector<std::string> order;
  for (const auto& e : fs::directory_iterator(top))
    if (e.is_regular_file()) order.push_back(e.path().filename().string());
  const auto at = std::find(order.begin(), order.end(), "large.bin") - order.begin();

  WipeOptions o;
  o.progress = true;
  o.progressMinimum = 100000;  // a window for the large file only
  SetWipeOptions(o);
  SetWipeMethod(3);
  test::ScriptedHost host;
  host.pump_results = {1};
  host.message_box_answers = {ZK_ID_OK};
  WipeReport r;
  WipePath(top.u16string(), u"*.*", 1, 1, &r);
  EXPECT_TRUE(r.cancelled);
  EXPECT_NE(Text(r.problem).find("large.bin: cancelled"), std::string::npos) << Text(r.problem);
  EXPECT_EQ(r.files, static_cast<uint32_t>(at + 1)) << "no file after the cancelled one is met";
  for (std::size_t k = 0; k < order.size(); ++k) {
    const fs::path f = top / order[k];
    if (static_cast<std::ptrdiff_t>(k) < at) {
      EXPECT_FALSE(fs::exists(f)) << order[k] << " came before the cancel and is wiped";
    } else if (static_cast<std::ptrdiff_t>(k) == at) {
      ASSERT_TRUE(fs::exists(f));
      EXPECT_NE(test::ReadFile(f), large) << "partly overwritten";
      EXPECT_EQ(fs::file_size(f), large.size());
    } else {
      ASSERT_TRUE(fs::exists(f)) << order[k];
      EXPECT_EQ(test::ReadFile(f), small) << order[k] << " came after the cancel and is untouched";
    }
  }
  EXPECT_EQ(test::ReadFile(top / "sub" / "below"), small);
}

}  // namespace
}  // namespace zk::wipe
