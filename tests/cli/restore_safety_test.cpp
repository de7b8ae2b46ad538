// Every restoring command (decrypt, extract, decode, unprotect) on real files: a destination
// holding traps (links, hard links, FIFOs) is never written through, a killed restore never
// leaves a partial file under a real name, modes never widen, and names holding control
// characters are refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "run_zark.h"
#include "support/scratch.h"

extern char** environ;

namespace zk::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string Describe(const ZarkResult& r) {
  return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") + "\nstdout: " + r.out +
         "\nstderr: " + r.err;
}

bool IsTemporary(const std::string& name) { return name.find(".zark-part-") != std::string::npos; }

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The umask for a test's lifetime; the zark children inherit it.
struct Umask {
  mode_t old;
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
};

enum class Cmd { kDecrypt, kExtract, kDecode, kUnprotect, kUnprotectPacked };
struct CommandCase {
  const char* name;
  Cmd cmd;
};
constexpr CommandCase kCommands[] = {
    {"decrypt", Cmd::kDecrypt},
    {"extract", Cmd::kExtract},
    {"decode", Cmd::kDecode},
    {"unprotect", Cmd::kUnprotect},
    {"unprotect -z", Cmd::kUnprotectPacked},
};

// A folder `item` made into a container (c/item.zf4), a protected file (p/item.zf4) and a
// packed protected file (pz/item.zf4) under root. `fill` makes its contents.
// `which` picks some of them ("c", "p", "pz").
template <class Fill>
void MakeSources(const fs::path& root, Fill fill, const std::vector<std::string>& which = {"c", "p", "pz"}) {
  WriteFile(root / "pw", std::string("restore safety\n"));
  const std::string pw = (root / "pw").string();
  for (const std::string& where : which) {
    fs::create_directories(root / where / "item");
    fill(root / where / "item");
    const std::string item = (root / where / "item").string();
    auto r = where == "c"   ? RunZark({"encrypt", "-q", "--no-progress", "--password-file", pw, item})
             : where == "p" ? RunZark({"protect", "--no-progress", "--password-file", pw, item})
                            : RunZark({"protect", "-z", "--no-progress", "--password-file", pw, item});
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
  }
}

// The command line that restores root's sources into out (item/... below it), replacing what
// is there.
std::vector<std::string> RestoreArgs(Cmd cmd, const fs::path& root, const fs::path& out) {
  const std::string pw = (root / "pw").string(), o = out.string();
  const std::string container = (root / "c" / "item.zf4").string();
  switch (cmd) {
    case Cmd::kDecrypt:
      return {"decrypt", "-q", "--no-progress", "--overwrite", "all", "--password-file", pw,
              "--out",   o,    container};
    case Cmd::kExtract:
      return {"extract", "-q",    "--no-progress", "--overwrite", "all", "--password-file",
              pw,        "--out", o + "/",         container,     "item"};
    case Cmd::kDecode:
      return {"decode", "--no-progress", "--overwrite", "all", "--password-file", pw, "--out", o, container};
    case Cmd::kUnprotect:
      return {"unprotect",
              "--no-progress",
              "--overwrite",
              "all",
              "--password-file",
              pw,
              "--out",
              o,
              (root / "p" / "item.zf4").string()};
    case Cmd::kUnprotectPacked:
      return {"unprotect",
              "--no-progress",
              "--overwrite",
              "all",
              "--password-file",
              pw,
              "--out",
              o,
              (root / "pz" / "item.zf4").string()};
  }
  return {};
}

ZarkResult Restore(Cmd cmd, const fs::path& root, const fs::path& out) {
  ZarkRun run;
  run.args = RestoreArgs(cmd, root, out);
  run.timeout_ms = 30000;  // a FIFO opened for writing would block for good
  return RunZark(run);
}

// ---- Traps in the destination ----------------------------------------------------------

enum class Trap { kHardLink, kFileLink, kDanglingLink, kFolderLink, kFifo };
struct TrapCase {
  const char* name;
  Trap trap;
};
constexpr TrapCase kTraps[] = {
    {"hard link to a file outside", Trap::kHardLink},
    {"link to a file outside", Trap::kFileLink},
    {"dangling link", Trap::kDanglingLink},
    {"folder link to a folder outside", Trap::kFolderLink},
    {"FIFO", Trap::kFifo},
};

TEST(RestoreSafety, TrapsInTheDestinationAreNeverWrittenThrough) {
  ScratchDir dir;
  const std::string restored = "restored contents\n";
  MakeSources(dir.path(), [&](const fs::path& item) { WriteFile(item / "a.txt", restored); });
  const Bytes restored_bytes(restored.begin(), restored.end());
  const Bytes victim_bytes = {'o', 'u', 't', 's', 'i', 'd', 'e'};
  int n = 0;
  for (const CommandCase& c : kCommands) {
    for (const TrapCase& t : kTraps) {
      const std::string what = std::string(c.name) + ", " + t.name;
      const fs::path out = dir / ("out" + std::to_string(n)), outside = dir / ("outside" + std::to_string(n));
      ++n;
      fs::create_directories(out / "item");
      fs::create_directories(outside);
      WriteFile(outside / "victim", victim_bytes);
      const fs::path target = out / "item" / "a.txt";
      switch (t.trap) {
        case Trap::kHardLink:
          fs::create_hard_link(outside / "victim", target);
          break;
        case Trap::kFileLink:
          fs::create_symlink(outside / "victim", target);
          break;
        case Trap::kDanglingLink:
          fs::create_symlink(outside / "planted", target);
          break;
        case Trap::kFolderLink:
          fs::remove(out / "item");
          fs::create_directory_symlink(outside, out / "item");
          break;
        case Trap::kFifo:
          ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
          break;
      }
      auto r = Restore(c.cmd, dir.path(), out);
      ASSERT_FALSE(r.timed_out) << what << "\n" << Describe(r);
      // Nothing outside the destination changes, whatever the trap.
      EXPECT_EQ(ReadFile(outside / "victim"), victim_bytes) << what;
      std::vector<std::string> outside_names;
      for (auto& e : fs::directory_iterator(outside)) outside_names.push_back(e.path().filename().string());
      EXPECT_EQ(outside_names, std::vector<std::string>{"victim"}) << what;
      if (t.trap == Trap::kHardLink) {
        // The link is replaced by the restored file; its other name keeps its data.
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << Describe(r);
        EXPECT_EQ(ReadFile(target), restored_bytes) << what;
        EXPECT_EQ(fs::hard_link_count(outside / "victim"), 1u) << what;
        continue;
      }
      EXPECT_NE(r.exit_code, 0) << what << "\n" << Describe(r);
      // The message names the path that was refused.
      EXPECT_NE(r.err.find((out / "item").string()), std::string::npos) << what << "\n" << Describe(r);
      // The trap itself stays as it was.
      const auto st = fs::symlink_status(t.trap == Trap::kFolderLink ? out / "item" : target);
      if (t.trap == Trap::kFifo)
        EXPECT_TRUE(fs::is_fifo(st)) << what;
      else
        EXPECT_TRUE(fs::is_symlink(st)) << what;
    }
  }
}

// ---- Modes ---------------------------------------------------------------------------------

TEST(RestoreSafety, ModesNeverWidenAndReadOnlyStays) {
  Umask mask(022);
  ScratchDir dir;
  MakeSources(dir.path(), [](const fs::path& item) {
    WriteFile(item / "private.txt", std::string("mine"));
    WriteFile(item / "public.txt", std::string("anyone"));
    WriteFile(item / "read-only.txt", std::string("fixed"));
    fs::create_directories(item / "sub");
    WriteFile(item / "sub" / "run.sh", std::string("#!/bin/sh\necho hi\n"));
    fs::permissions(item / "private.txt", fs::perms(0600));
    fs::permissions(item / "public.txt", fs::perms(0644));
    fs::permissions(item / "read-only.txt", fs::perms(0400));
    fs::permissions(item / "sub" / "run.sh", fs::perms(0755));
    fs::permissions(item / "sub", fs::perms(0700));
  });
  // No container keeps the POSIX mode: files come back as private files, folders as
  // private folders, read-only without write bits (a script's execute bit is not kept).
  const struct {
    const char* path;
    mode_t mode;
  } expected[] = {
      {"item", 0700},
      {"item/sub", 0700},
      {"item/private.txt", 0600},
      {"item/public.txt", 0600},
      {"item/read-only.txt", 0400},
      {"item/sub/run.sh", 0600},
  };
  int n = 0;
  for (const CommandCase& c : kCommands) {
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directories(out);
    auto r = Restore(c.cmd, dir.path(), out);
    ASSERT_EQ(r.exit_code, 0) << c.name << "\n" << Describe(r);
    for (const auto& e : expected) EXPECT_EQ(ModeOf(out / e.path), e.mode) << c.name << ": " << e.path;
    EXPECT_EQ(
        ReadFile(out / "item" / "sub" / "run.sh"),
        Bytes({'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n', 'e', 'c', 'h', 'o', ' ', 'h', 'i', '\n'}))
        << c.name;
  }
  // A stricter umask narrows them further.
  Umask strict(077);
  const fs::path out = dir / "strict";
  fs::create_directories(out);
  auto r = Restore(Cmd::kDecrypt, dir.path(), out);
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  EXPECT_EQ(ModeOf(out / "item" / "public.txt"), 0600u);
  EXPECT_EQ(ModeOf(out / "item" / "sub"), 0700u);
}

// ---- Names with control characters ----------------------------------------------------------

bool AnyControlName(const fs::path& folder) {
  for (auto& e : fs::recursive_directory_iterator(folder))
    for (char ch : e.path().filename().string())
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return true;
  return false;
}

TEST(RestoreSafety, NamesWithControlCharactersAreRefused) {
  ScratchDir dir;
  MakeSources(dir.path(),
              [](const fs::path& item) {
                WriteFile(item /
                              "a\x01"
                              "b.txt",
                          std::string("control"));
              },
              {"p", "pz"});
  // zark encrypt leaves out names with control characters: the container is made with a
  // stand-in of the same length, and the control character goes into the stored name (plain
  // UTF-16LE after its record) afterwards.
  MakeSources(dir.path(), [](const fs::path& item) { WriteFile(item / "a_b.txt", std::string("control")); },
              {"c"});
  {
    Bytes bytes = ReadFile(dir / "c" / "item.zf4");
    const Bytes stored = {'a', 0, '_', 0, 'b', 0, '.', 0, 't', 0, 'x', 0, 't', 0};
    auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
    ASSERT_NE(at, bytes.end());
    at[2] = 0x01;
    WriteFile(dir / "c" / "item.zf4", bytes);
  }
  int n = 0;
  for (const CommandCase& c : kCommands) {
    const fs::path out = dir / ("out" + std::to_string(n++));
    fs::create_directories(out);
    auto r = Restore(c.cmd, dir.path(), out);
    EXPECT_NE(r.exit_code, 0) << c.name << "\n" << Describe(r);
    EXPECT_NE(r.err.find("item/a\\x01b.txt"), std::string::npos) << c.name << "\n" << Describe(r);
    EXPECT_FALSE(AnyControlName(out)) << c.name;
  }
}

// ---- Killed restores -------------------------------------------------------------------------

// Starts zark with its output thrown away; the pid.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> all = {ZarkPath().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

double NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int CountTemporaries(const fs::path& folder) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (IsTemporary(it->path().filename().string())) ++n;
  return n;
}

// What a folder holds: names and sizes.
std::vector<std::pair<std::string, uintmax_t>> Snapshot(const fs::path& folder) {
  std::vector<std::pair<std::string, uintmax_t>> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code size_ec;
    uintmax_t size = fs::file_size(it->path(), size_ec);
    out.emplace_back(it->path().filename().string(), size_ec ? 0 : size);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// When a run is killed: this many milliseconds after it first changed anything in the
// destination folder (-1: right after it started). Unprotect spends half a second deriving
// its key first, so it gets fewer points.
const std::vector<double> kDecryptKillPoints = {-1, 0, 1, 3, 6, 10, 20, 40};
const std::vector<double> kUnprotectKillPoints = {3, 40};

// Kills each command at each of its kill points, then checks every real name and restores one
// of the destinations again.
void KillNineTable(const std::vector<Cmd>& commands, const std::vector<std::string>& sources) {
  ScratchDir dir;
  const Bytes big = RandomBytes(4 << 20, 11), mid = RandomBytes(1 << 20, 12), small = RandomBytes(5000, 13);
  MakeSources(
      dir.path(),
      [&](const fs::path& item) {
        WriteFile(item / "big.bin", big);
        WriteFile(item / "mid.bin", mid);
        WriteFile(item / "small.bin", small);
      },
      sources);
  const Bytes old = {'o', 'l', 'd'};
  struct Outcome {
    int whole = 0, previous = 0, absent = 0, temporaries = 0;
  };
  for (Cmd cmd : commands) {
    const char* command = cmd == Cmd::kDecrypt     ? "decrypt"
                          : cmd == Cmd::kUnprotect ? "unprotect"
                                                   : "unprotect -z";
    Outcome seen;
    int n = 0;
    fs::path rerun;  // a destination the run left temporaries in, restored again below
    for (double k : cmd == Cmd::kDecrypt ? kDecryptKillPoints : kUnprotectKillPoints) {
      const std::string what =
          std::string(command) + ", killed " +
          (k < 0 ? std::string("at its start") : std::to_string(k) + " ms after its first change");
      const fs::path out = dir / ("kill" + std::to_string(static_cast<int>(cmd)) + "-" + std::to_string(n++));
      fs::create_directories(out / "item");
      // The previous versions of two of the files.
      WriteFile(out / "item" / "big.bin", old);
      WriteFile(out / "item" / "small.bin", old);
      const auto before = Snapshot(out / "item");
      const pid_t pid = Spawn(RestoreArgs(cmd, dir.path(), out));
      ASSERT_GT(pid, 0);
      const double start = NowMs();
      double changed = k < 0 ? start : -1;
      const double delay = k < 0 ? 0 : k;
      int status = 0;
      bool ended = false;
      while (!ended && NowMs() - start < 30000) {
        if (changed >= 0 && NowMs() - changed >= delay) break;
        if (changed < 0 && Snapshot(out / "item") != before) changed = NowMs();
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        ::usleep(100);  // leaves the child the processor on small machines
      }
      if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
      }
      // Under every real name: the whole restored file, the previous one, or nothing.
      const struct {
        const char* name;
        const Bytes* data;
        bool had_previous;
      } files[] = {{"big.bin", &big, true}, {"mid.bin", &mid, false}, {"small.bin", &small, true}};
      for (const auto& f : files) {
        const fs::path p = out / "item" / f.name;
        if (!fs::exists(p)) {
          EXPECT_FALSE(f.had_previous) << what << ": " << f.name << " lost its previous version";
          ++seen.absent;
          continue;
        }
        const Bytes got = ReadFile(p);
        if (got == *f.data) {
          ++seen.whole;
        } else {
          EXPECT_TRUE(f.had_previous && got == old)
              << what << ": " << f.name << " is partial (" << got.size() << " bytes)";
          ++seen.previous;
        }
      }
      for (auto& e : fs::directory_iterator(out / "item")) {
        const std::string name = e.path().filename().string();
        if (name != "big.bin" && name != "mid.bin" && name != "small.bin") {
          EXPECT_TRUE(IsTemporary(name)) << what << ": unexpected " << name;
          ++seen.temporaries;
        }
      }
      if (rerun.empty() || CountTemporaries(out / "item") > 0) rerun = out;
    }
    // A later run restores everything whole and takes no leftover for a restored file.
    const int left = CountTemporaries(rerun / "item");
    auto r = Restore(cmd, dir.path(), rerun);
    ASSERT_EQ(r.exit_code, 0) << Describe(r);
    for (const char* name : {"big.bin", "mid.bin", "small.bin"}) {
      const Bytes& want = name[0] == 'b' ? big : name[0] == 'm' ? mid : small;
      EXPECT_EQ(ReadFile(rerun / "item" / name), want) << name;
    }
    EXPECT_EQ(CountTemporaries(rerun / "item"), left);
    // Print what the kill points hit, so that a run shows the table it covered.
    std::printf("%s: whole %d, previous kept %d, not yet made %d, temporaries left %d\n", command, seen.whole,
                seen.previous, seen.absent, seen.temporaries);
  }
}

TEST(RestoreSafety, KillNineDuringDecryptLeavesNoPartialFile) { KillNineTable({Cmd::kDecrypt}, {"c"}); }

TEST(RestoreSafety, KillNineDuringUnprotectLeavesNoPartialFile) {
  KillNineTable({Cmd::kUnprotect, Cmd::kUnprotectPacked}, {"p", "pz"});
}

}  // namespace
}  // namespace zk::test
