// Outputs appear whole or not at all: a set is written under hidden temporary names and gets
// its real names only when the job succeeded. A killed zark encrypt, a failed or cancelled
// job never leave a partial container under a container's name; what a killed run leaves
// never opens as a container; a replaced container survives a job that fails; what the walk
// leaves out is reported.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>

#ifndef _WIN32
#include "cli/run_zark.h"
#endif
#include "container_reader.h"
#include "encrypt/container_set.h"
#include "format/container_format.h"
#include "format/path_helpers.h"
#include "format/split_threshold.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "zark/zark.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::ScratchDir;
using zk::test::WriteFile;

namespace {

constexpr char kPassword[] = "secret";

bool IsTemporary(const fs::path& p) {
  const std::string name = p.filename().string();
  return name.rfind(".zark-", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// The names directly in folder, sorted.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t Temporaries(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += IsTemporary(e.path());
  return n;
}

// zark with a private service per test (started on demand, stopped at the end).
// The zark command is a POSIX program: its cases run in the POSIX build only.
#ifndef _WIN32
using zk::test::RunZark;
using zk::test::ZarkRun;

class WholeOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    sock_ = zk::test::BuildDir() / "sock" / ("whole" + std::to_string(::getpid()));
    fs::create_directories(sock_.parent_path());
    fs::create_directories(dir_ / "keys");
    WriteFile(dir_ / "keys" / "pw", std::string(kPassword) + "\n");
  }
  void TearDown() override { Zark({"service", "stop"}); }
  zk::test::ZarkResult Zark(std::vector<std::string> args, int timeout_ms = 60000) {
    ZarkRun run;
    run.args = std::move(args);
    run.env["ZARK_SERVICE_SOCKET"] = sock_.string();
    run.env["ZARK_SERVICE_DATABASE"] = sock_.string() + ".db";
    run.timeout_ms = timeout_ms;
    return RunZark(run);
  }
  std::string Pw() { return (dir_ / "keys" / "pw").string(); }
  ScratchDir dir_;
  fs::path sock_;
};

// Bytes of output in folder: every file in it, whatever its name.
uint64_t OutputBytes(const fs::path& folder) {
  uint64_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const auto size = fs::file_size(it->path(), ec);
    if (!ec) n += size;
  }
  return n;
}

// Runs zark (in a session of its own, output discarded) and kills it with SIGKILL as soon
// as it has written `bytes` bytes into folder. True when it was killed, false when it
// ended first.
bool RunAndKill(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const fs::path& folder, uint64_t bytes) {
  std::vector<std::string> store{zk::test::ZarkPath().string()};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "cannot run zark";
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    if (OutputBytes(folder) >= bytes || std::chrono::steady_clock::now() > deadline) break;
    usleep(200);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return true;
}

TEST_F(WholeOutput, KilledEncryptLeavesNothingPartialUnderARealName) {
  // A few thousand small files (about 7 MiB) across 1-MiB volumes.
  constexpr int kFiles = 1500;
  const fs::path work = dir_ / "work";
  for (int d = 0; d < 25; ++d) fs::create_directories(work / "tree" / ("d" + std::to_string(d)));
  for (int i = 0; i < kFiles; ++i)
    WriteFile(work / "tree" / ("d" + std::to_string(i % 25)) / ("f" + std::to_string(i)),
              zk::test::RandomBytes(1000 + i % 7000, i));
  const std::string tree = (work / "tree").string();
  const struct {
    const char* label;
    std::vector<std::string> args;
  } commands[] = {
      {"encrypt", {"encrypt", "-q", "--no-progress", "--split", "1", "--password-file", Pw(), tree}},
      {"encode", {"encode", "--no-progress", "--password-file", Pw(), tree}},
  };
  // Where zark is killed: once this many bytes of the set are written (1: as soon as its
  // first volume exists).
  const uint64_t kill_points[] = {1, 300000, 2500000, 6000000};
  const std::map<std::string, std::string> env = {{"ZARK_SERVICE_SOCKET", sock_.string()},
                                                  {"ZARK_SERVICE_DATABASE", sock_.string() + ".db"}};
  ASSERT_EQ(Zark({"service", "start"}).exit_code, 0);
  for (const auto& command : commands) {
    SCOPED_TRACE(command.label);
    int caught_writing = 0;
    for (uint64_t at : kill_points) {
      SCOPED_TRACE("killed at " + std::to_string(at) + " bytes");
      const bool killed = RunAndKill(command.args, env, work, at);
      std::vector<fs::path> volumes;  // under real names
      for (const auto& e : fs::directory_iterator(work)) {
        const fs::path& p = e.path();
        if (p.filename() == "tree") continue;
        if (IsTemporary(p)) {
          ++caught_writing;
          // A leftover is neither named nor readable as a container (the first volume, the
          // one with the first-volume mark, is asked; the others are read only through it).
          EXPECT_FALSE(zk::format::IsContainerPath(p.u16string())) << p;
          const auto bytes = ReadFile(p);
          if (bytes.size() <= zk::format::kOffVolumeMark || bytes[zk::format::kOffVolumeMark] != 0xC9) {
            EXPECT_NE(Zark({"list", p.string()}).exit_code, 0) << p;
          }
          fs::remove(p);
          continue;
        }
        volumes.push_back(p);
      }
      std::sort(volumes.begin(), volumes.end(), [](const fs::path& a, const fs::path& b) {
        return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
      });
      if (!volumes.empty() && volumes.front().filename() == "tree.zf4") {
        // A first volume under its real name belongs to a whole set: every file reads back.
        auto read = zk::test::ReadWholeContainer(volumes, kPassword);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.entries.size(), static_cast<std::size_t>(kFiles));
      } else if (!volumes.empty()) {
        // Killed between the renames (continuation volumes go first): nothing opens.
        EXPECT_NE(Zark({"list", volumes.front().string()}).exit_code, 0);
      } else {
        EXPECT_TRUE(killed);
      }
      for (const auto& v : volumes) fs::remove(v);
    }
    // The kills came while the set was being written.
    EXPECT_GT(caught_writing, 0);
  }
}

TEST_F(WholeOutput, DeclinedOverwriteKeepsTheContainerAndExits16) {
  WriteFile(dir_ / "a.txt", "new");
  WriteFile(dir_ / "a_txt.zf4", "old container");
  auto r = Zark({"encrypt", "--password-file", Pw(), "--overwrite=never", (dir_ / "a.txt").string()});
  EXPECT_EQ(r.exit_code, 16) << r.err;
  EXPECT_NE(r.err.find("a_txt.zf4"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "a_txt.zf4"),
            std::vector<uint8_t>({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r'}));
  // Replacing it works, and leaves no temporary.
  r = Zark({"encrypt", "--password-file", Pw(), "--overwrite=all", (dir_ / "a.txt").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto read = zk::test::ReadWholeContainer({dir_ / "a_txt.zf4"}, kPassword);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.entries.at(0).data, std::vector<uint8_t>({'n', 'e', 'w'}));
  EXPECT_EQ(Temporaries(dir_.path()), 0u);
}

TEST_F(WholeOutput, LinksAndNamesNoContainerHoldsAreReportedAndLeftOut) {
  const fs::path tree = dir_ / "tree";
  fs::create_directories(tree / "sub");
  WriteFile(tree / "fine name.txt", "kept");
  WriteFile(tree / "sub" / "ok", "kept too");
  WriteFile(tree / "back\\slash", "a backslash would restore as a folder");
  WriteFile(tree / "bell\x07", "a control character");
  WriteFile(tree / "latin\xE9", "not UTF-8");
  fs::create_directories(tree / "bad\\folder");
  WriteFile(tree / "bad\\folder" / "inner", "inside a folder no entry can name");
  fs::create_symlink(dir_ / "keys" / "pw", tree / "sub" / "link");
  auto r = Zark({"encrypt", "-q", "--password-file", Pw(), tree.string()});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  const std::string t = tree.string();
  for (const std::string& line :
       {t + "/back\\\\slash (its name", t + "/bell\\x07 (its name", t + "/latin\\xe9 (its name",
        t + "/bad\\\\folder (its name", t + "/sub/link (a symbolic link)"})
    EXPECT_NE(r.err.find("left out: " + line), std::string::npos) << line << "\n" << r.err;
  EXPECT_EQ(r.err.find("inner"), std::string::npos) << r.err;
  auto read = zk::test::ReadWholeContainer({dir_ / "tree.zf4"}, kPassword);
  ASSERT_EQ(read.error, "");
  std::vector<std::u16string> names;
  for (const auto& e : read.entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"tree\\fine name.txt", u"tree\\sub\\ok"}));

  // zark encode leaves out and reports the same.
  auto e = Zark({"encode", "--no-progress", "--password-file", Pw(), "--name", "one.zf4", tree.string()});
  EXPECT_EQ(e.exit_code, 5) << e.err;
  EXPECT_NE(e.err.find("left out: " + t + "/sub/link (a symbolic link)"), std::string::npos) << e.err;
  auto one = zk::test::ReadWholeContainer({dir_ / "one.zf4"}, kPassword);
  ASSERT_EQ(one.error, "");
  EXPECT_EQ(one.entries.size(), 2u);

  // A tree of fine names only: exit 0 and nothing reported.
  fs::create_directories(dir_ / "plain");
  WriteFile(dir_ / "plain" / "x", "x");
  r = Zark({"encrypt", "-q", "--password-file", Pw(), (dir_ / "plain").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

#endif  // !_WIN32

// The list job through the library: a cancel while writing and a failure at the first
// volume remove everything the job made and keep the container it was to replace.
TEST(WholeOutputJobs, FailureAndCancelKeepTheOldContainerAndLeaveNoTemporary) {
  ScratchDir dir;
  WriteFile(dir / "big.bin", zk::test::RandomBytes(3 * 1048576, 3));
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  struct Case {
    const char* label;
    bool cancel;
    std::u16string image;  // a missing one fails the first volume
    std::string container;
  } cases[] = {
      {"cancelled", true, u"", "big_bin.zf4"},
      {"cancelled, split", true, u"ZFE4DEFAULT", "big_bin_1.jpg"},
      {"missing image", false, (dir / "none.jpg").u16string(), "big_bin_1.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / c.container, old);
    zk::test::ScriptedHost host;
    host.yes_no_answers.push_back(ZK_ID_OK);  // replace the old container
    if (c.cancel) {
      for (int i = 0; i < 30; ++i) host.pump_results.push_back(0);
      host.pump_results.push_back(1);
      host.message_box_answers.push_back(ZK_ID_OK);  // confirm the cancel
    }
    ZkRestoreInfo info{};
    for (std::size_t i = 0; i < c.image.size(); ++i) {
      info.bytes[2 * i] = static_cast<uint8_t>(c.image[i]);
      info.bytes[2 * i + 1] = static_cast<uint8_t>(c.image[i] >> 8);
    }
    const int32_t split = 1;
    std::memcpy(&info.bytes[1024], &split, 4);
    const std::u16string item = (dir / "big.bin").u16string();
    const char16_t* items[] = {item.c_str()};
    ZkStringList list{1, items};
    EXPECT_EQ(cfEncryptProcess(&list, kPassword, 0, 0, 0, 21 << 24, 0, &info), c.cancel ? -3 : -2);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"big.bin", c.container}));
    EXPECT_EQ(ReadFile(dir / c.container), old);
    fs::remove(dir / c.container);
  }
}

// Encode: the same for its output, and a set abandoned by its owner leaves nothing.
TEST(WholeOutputJobs, EncodeKeepsTheOutputItReplacesUntilItSucceeds) {
  ScratchDir dir;
  const uint64_t saved = zk::format::SplitThreshold();
  zk::format::SetSplitThreshold(uint64_t{2000} << 20);
  WriteFile(dir / "big.dat", zk::test::RandomBytes(2 * 1048576, 4));
  WriteFile(dir / "out.zf4", "old");
  zk::test::ScriptedHost host;
  for (int i = 0; i < 20; ++i) host.pump_results.push_back(0);
  host.pump_results.push_back(1);
  host.message_box_answers.push_back(ZK_ID_OK);
  const std::u16string source = (dir / "big.dat").u16string();
  EXPECT_EQ(Encode(source.c_str(), kPassword, u"", 0, 0, 1, 0, 0, u"", u"out.zf4", u"", 1, u""), -3);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"big.dat", "out.zf4"}));
  EXPECT_EQ(ReadFile(dir / "out.zf4"), std::vector<uint8_t>({'o', 'l', 'd'}));
  EXPECT_EQ(Encode(source.c_str(), kPassword, u"", 0, 0, 1, 0, 0, u"", u"out.zf4", u"", 0, u""), 0);
  auto read = zk::test::ReadWholeContainer({dir / "out.zf4"}, kPassword);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.entries.at(0).data, ReadFile(dir / "big.dat"));
  EXPECT_EQ(Temporaries(dir.path()), 0u);

  // A set whose owner goes away unfinished removes its volume.
  {
    zk::encrypt::WriterSettings settings;
    settings.password = kPassword;
    zk::encrypt::SetPlan plan;
    plan.stem = (dir / "gone").u16string();
    plan.extension = u".zf4";
    plan.base_folder = dir.path().u16string();
    zk::encrypt::ContainerSet set(settings, plan);
    ASSERT_EQ(zk::encrypt::EncryptFileEntry(source, set.context()), 0);
    EXPECT_EQ(Temporaries(dir.path()), 1u);
  }
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"big.dat", "out.zf4"}));
  zk::format::SetSplitThreshold(saved);
}

}  // namespace
