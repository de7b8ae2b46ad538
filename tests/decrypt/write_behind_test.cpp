// Small restored files are finished on worker threads while the reader decodes the next
// entries: whatever the number of workers, a tree comes back exactly (contents, times,
// attributes), a file that cannot be written stops the restore with the result and message
// the caller would have seen writing it itself, a cancel leaves no temporary, and entries
// that meet at one name or folder see what the entries before them left there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "decrypt/container_reader.h"
#include "golden.h"
#include "platform/file.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace zk::test {
namespace fs = std::filesystem;
using decrypt::DecryptContext;

namespace {

const char kPw[] = "write behind";

// Worker counts: none (every file finished by the reader itself), one, several.
const int kThreads[] = {0, 1, 4};

struct Entry {
  std::u16string name;  // as stored, with backslashes
  Bytes data;
  uint32_t attributes = 0x20;
  uint64_t write_time = 132000000000000000ull;
};

Bytes EntryBytes(const cipher::AesContext& key, const Entry& e) {
  Bytes b = ChunkedEntry(key, Utf16Name(e.name), e.data);
  format::EntryRecord r = format::EntryRecord::Decode(b.data());
  r.attributes = e.attributes;
  r.write_time = e.write_time;
  r.access_time = e.write_time;
  auto raw = r.Encode();
  std::copy(raw.begin(), raw.end(), b.begin());
  return b;
}

void WriteContainer(const fs::path& path, const std::vector<Entry>& entries) {
  auto key = GoldenKey(kPw, false);
  Bytes c = Header({.folder = 1});
  for (const Entry& e : entries) Append(c, EntryBytes(key, e));
  WriteFile(path, c);
}

// folders x files small entries "tree\dN\fileM.bin" of 1-20000 bytes (a few empty), with
// every fifth read-only, every seventh hidden, each with its own write time.
std::vector<Entry> SmallTree(int folders, int files) {
  std::vector<Entry> out;
  uint32_t seed = 1;
  for (int d = 0; d < folders; ++d) {
    for (int f = 0; f < files; ++f, ++seed) {
      Entry e;
      e.name = u"tree\\d" + std::u16string(1, char16_t(u'0' + d)) + u"\\file";
      for (char c : std::to_string(f)) e.name += char16_t(c);
      e.name += u".bin";
      e.data = RandomBytes(seed % 50 == 0 ? 0 : 1 + (seed * 7919) % 20000, seed);
      if (seed % 5 == 0) e.attributes |= platform::kFileAttributeReadOnly;
      if (seed % 7 == 0) e.attributes |= 0x02;  // hidden
      e.write_time = 132000000000000000ull + uint64_t{seed} * 10000000ull;
      out.push_back(std::move(e));
    }
  }
  return out;
}

fs::path EntryPath(const fs::path& root, const std::u16string& name) {
  std::u16string p = name;
  for (auto& c : p)
    if (c == u'\\') c = u'/';
  return root / fs::path(p);
}

// Names under root that are temporaries of restored files.
std::vector<std::string> Temporaries(const fs::path& root) {
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().find(".zark-part-") != std::string::npos)
      found.push_back(e.path().string());
  return found;
}

struct Restore {
  int32_t rc = 0;
  std::vector<ScriptedHost::Call> messages;
  int overwrite_questions = 0;
};

Restore RunRestore(const fs::path& container, const fs::path& out, int threads, ScriptedHost& host,
                   int32_t overwrite_mode = decrypt::kOverwriteAll) {
  DecryptContext ctx;
  ctx.password = kPw;
  ctx.progress_range = 20;
  ctx.overwrite_mode = overwrite_mode;
  ctx.write_threads = threads;
  std::u16string path = container.u16string();
  std::u16string folder = out.u16string() + u"/";
  Restore r;
  r.rc = decrypt::ReadContainer(path, &folder, ctx, nullptr);
  decrypt::DestroyJobProgress();
  r.messages = host.CallsOf("message_box");
  r.overwrite_questions = host.Count("overwrite");
  return r;
}

class WriteBehindThreads : public ::testing::TestWithParam<int> {};

TEST_P(WriteBehindThreads, TreeOfSmallFilesComesBackExactly) {
  ScratchDir dir;
  const std::vector<Entry> tree = SmallTree(6, 100);
  WriteContainer(dir / "c.zf4", tree);
  fs::create_directories(dir / "out");
  ScriptedHost host;
  Restore r = RunRestore(dir / "c.zf4", dir / "out", GetParam(), host);
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.messages.empty());
  for (const Entry& e : tree) {
    const fs::path p = EntryPath(dir / "out", e.name);
    ASSERT_TRUE(fs::is_regular_file(p)) << p;
    EXPECT_EQ(ReadFile(p), e.data) << p;
    auto times = platform::GetFileTimes(p.u16string());
    ASSERT_TRUE(times) << p;
    EXPECT_EQ(times->last_write / 10, e.write_time / 10) << p;
    const bool read_only = e.attributes & platform::kFileAttributeReadOnly;
    EXPECT_EQ((fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none, read_only) << p;
    EXPECT_EQ(platform::GetFileAttributes(p.u16string()) & 0x03, e.attributes & 0x03) << p;
  }
  EXPECT_EQ(Temporaries(dir / "out"), std::vector<std::string>{});
}

// A target that cannot be replaced (a folder lies at its name) in the middle of a folder:
// the same result and the same one message naming it as without workers, every file before
// it restored, a file after it (one already handed to a worker) whole or absent, none at all
// without workers, and no temporary left anywhere.
TEST_P(WriteBehindThreads, FailedFileStopsTheRestoreAsWithoutWorkers) {
  ScratchDir dir;
  const std::vector<Entry> tree = SmallTree(6, 100);
  WriteContainer(dir / "c.zf4", tree);
  const std::size_t bad = 90;  // tree/d0/file90.bin
  const fs::path blocked = EntryPath(dir / "out", tree[bad].name);
  fs::create_directories(blocked / "inside");
  ScriptedHost host;
  Restore r = RunRestore(dir / "c.zf4", dir / "out", GetParam(), host);
  EXPECT_EQ(r.rc, decrypt::kFailed);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_NE(r.messages[0].text.find(blocked.filename().u16string()), std::u16string::npos);
  EXPECT_NE(r.messages[0].text.find(u"通常のファイルではない"), std::u16string::npos);
  for (std::size_t i = 0; i < bad; ++i)
    EXPECT_EQ(ReadFile(EntryPath(dir / "out", tree[i].name)), tree[i].data) << i;
  // The files after it that were handed over are all there, the first ones after it.
  bool gap = GetParam() == 0;
  for (std::size_t i = bad + 1; i < tree.size(); ++i) {
    const fs::path p = EntryPath(dir / "out", tree[i].name);
    if (gap || !fs::exists(p)) {
      gap = true;
      EXPECT_FALSE(fs::exists(p)) << i;
    } else {
      EXPECT_EQ(ReadFile(p), tree[i].data) << i;
    }
  }
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_EQ(Temporaries(dir / "out"), std::vector<std::string>{});
}

// Cancelled in the middle: the result says so, what was restored is whole, the rest is
// absent, and no temporary stays.
TEST_P(WriteBehindThreads, CancelInTheMiddleLeavesNoTemporaries) {
  ScratchDir dir;
  const std::vector<Entry> tree = SmallTree(6, 100);
  WriteContainer(dir / "c.zf4", tree);
  fs::create_directories(dir / "out");
  ScriptedHost host;
  host.pump_results.assign(60, 0);  // two pumps as the window opens, two per 40 KiB step
  host.pump_results.push_back(1);
  host.message_box_answers = {ZK_ID_OK};  // confirm the cancel
  Restore r = RunRestore(dir / "c.zf4", dir / "out", GetParam(), host);
  EXPECT_EQ(r.rc, decrypt::kCancelled);
  // What was handed over before the cancel is all there: the restored files are the first
  // ones of the container.
  std::size_t restored = 0;
  for (const Entry& e : tree) {
    const fs::path p = EntryPath(dir / "out", e.name);
    if (!fs::exists(p)) continue;
    EXPECT_EQ(&e - tree.data(), static_cast<std::ptrdiff_t>(restored)) << p;
    ++restored;
    EXPECT_EQ(ReadFile(p), e.data) << p;
  }
  EXPECT_GT(restored, 0u);
  EXPECT_LT(restored, tree.size() / 2);
  EXPECT_EQ(Temporaries(dir / "out"), std::vector<std::string>{});
}

// Entries that meet at a name or a folder: a later entry of a name overwrites an earlier one
// only after it, and is asked about; a file where a later entry needs a folder fails as it
// would without workers.
TEST_P(WriteBehindThreads, EntriesMeetingAtANameSeeTheEarlierOnes) {
  ScratchDir dir;
  Bytes first = RandomBytes(5000, 1), second = RandomBytes(7000, 2), other = RandomBytes(3000, 3);
  // The second pair differs beyond ASCII only, where the folding rule is the file system's.
  WriteContainer(dir / "same.zf4", {{u"t\\a\\x.bin", first},
                                    {u"t\\\u00e9\\\u00e4.bin", first},
                                    {u"t\\b\\y.bin", other},
                                    {u"t\\c\\z.bin", other},
                                    {u"t\\A\\X.BIN", second},  // folded: the same name
                                    {u"t\\\u00c9\\\u00c4.BIN", second}});
  {
    ScriptedHost host;
    host.overwrite_answers = {ZK_OVERWRITE_YES, ZK_OVERWRITE_YES};
    Restore r = RunRestore(dir / "same.zf4", dir / "out1", GetParam(), host, decrypt::kOverwriteAsk);
    EXPECT_EQ(r.rc, 0);
    // Case-sensitive file systems keep both names; a folding one has one file, asked about.
    const fs::path out = dir / "out1" / "t";
    const std::pair<fs::path, fs::path> pairs[] = {{out / "a" / "x.bin", out / "A" / "X.BIN"},
                                                   {out / fs::path(u"\u00e9") / fs::path(u"\u00e4.bin"),
                                                    out / fs::path(u"\u00c9") / fs::path(u"\u00c4.BIN")}};
    int folded = 0, pair = 0;
    for (const auto& [lower, upper] : pairs) {
      SCOPED_TRACE(::testing::Message() << "pair " << pair++);
      if (fs::exists(upper) && !fs::equivalent(upper, lower)) {
        EXPECT_EQ(ReadFile(lower), first);
        EXPECT_EQ(ReadFile(upper), second);
      } else {
        ++folded;
        EXPECT_EQ(ReadFile(lower), second);
      }
    }
    EXPECT_EQ(r.overwrite_questions, folded);
  }
  WriteContainer(dir / "twice.zf4",
                 {{u"t\\a\\x.bin", first}, {u"t\\b\\y.bin", other}, {u"t\\a\\x.bin", second}});
  {
    ScriptedHost host;
    host.overwrite_answers = {ZK_OVERWRITE_YES};
    Restore r = RunRestore(dir / "twice.zf4", dir / "out2", GetParam(), host, decrypt::kOverwriteAsk);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.overwrite_questions, 1);
    EXPECT_EQ(ReadFile(dir / "out2" / "t" / "a" / "x.bin"), second);
  }
  WriteContainer(dir / "folder.zf4", {{u"t\\a\\x", first}, {u"t\\a\\x\\y.bin", other}});
  {
    ScriptedHost host;
    Restore r = RunRestore(dir / "folder.zf4", dir / "out3", GetParam(), host);
    ScriptedHost reference_host;
    Restore reference = RunRestore(dir / "folder.zf4", dir / "out4", 0, reference_host);
    EXPECT_NE(reference.rc, 0);
    EXPECT_EQ(r.rc, reference.rc);
    ASSERT_EQ(r.messages.size(), reference.messages.size());
    for (std::size_t i = 0; i < r.messages.size(); ++i) {
      std::u16string text = r.messages[i].text, expected = reference.messages[i].text;
      const std::u16string from = u"out3", to = u"out4";
      for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + 1))
        text.replace(at, from.size(), to);
      EXPECT_EQ(text, expected);
    }
    EXPECT_EQ(ReadFile(dir / "out3" / "t" / "a" / "x"), first);
  }
}

#ifndef _WIN32
// A disk that fills up half-way: the disk-full result, and no temporary left.
TEST_P(WriteBehindThreads, FullDiskGivesItsResult) {
  if (::geteuid() != 0) GTEST_SKIP() << "a full disk needs a small tmpfs, which only root can mount";
  ScratchDir dir;
  fs::create_directories(dir / "full");
  if (::mount("tmpfs", (dir / "full").c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  const std::vector<Entry> tree = SmallTree(2, 100);
  WriteContainer(dir / "c.zf4", tree);
  {
    ScriptedHost host;
    Restore r = RunRestore(dir / "c.zf4", dir / "full", GetParam(), host);
    EXPECT_EQ(r.rc, decrypt::kDiskFull);
    EXPECT_EQ(Temporaries(dir / "full"), std::vector<std::string>{});
  }
  ::umount((dir / "full").c_str());
}
#endif

INSTANTIATE_TEST_SUITE_P(Workers, WriteBehindThreads, ::testing::ValuesIn(kThreads));

}  // namespace
}  // namespace zk::test
