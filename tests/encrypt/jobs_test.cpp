// The list encryption jobs through the scripted host: the questions and their answers, the
// naming of containers, the version check, cancelling, failures that leave nothing behind,
// and the lists handed to a private service.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <functional>

#include "container_reader.h"
#include "encrypt/container_set.h"
#include "encrypt/encrypt_jobs.h"
#include "encrypt/folder_walk.h"
#include "platform/strings.h"
#include "service/daemon_fixture.h"
#include "service/list_store.h"
#include "service/service_client.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace fs = std::filesystem;
using zk::test::ScratchDir;
using zk::test::ScriptedHost;
using zk::test::WriteFile;

namespace {

constexpr char kPassword[] = "pw";
// The format version sits in the top byte; ResultCodesOfBadJobs shows that 20 in its place is
// refused, and so is bit 0 set beside 21.
constexpr int32_t kOptions = 21 << 24;

// One call of the list job, with defaults for a plain run. The constructor is positional so that a
// test can write a job as nested braces, the inner pair being the item list; skip and destinations
// are set afterwards by the tests that need them.
struct Job {
  Job(std::vector<fs::path> items_, int32_t layout_ = 0, int32_t delete_mode_ = 0,
      int32_t options_ = kOptions, std::u16string image_ = {}, int32_t split_mib_ = 0)
      : items(std::move(items_)),
        layout(layout_),
        delete_mode(delete_mode_),
        options(options_),
        image(std::move(image_)),
        split_mib(split_mib_) {}
  std::vector<fs::path> items;
  int32_t layout, delete_mode, options, skip = 0;
  std::vector<std::u16string> destinations;  // set: the destination-list variant
  std::u16string image;
  int32_t split_mib;
};

// Turns a Job into the C arguments of the exported functions. The strings, pointer arrays and info
// block are locals, so they live exactly as long as the call.
int32_t RunJob(const Job& j) {
  std::vector<std::u16string> paths;
  for (const auto& p : j.items) paths.push_back(p.u16string());
  std::vector<const char16_t*> ptrs, dptrs;
  // Pointers are taken once paths is complete: a push_back that reallocates would move short
  // strings, whose characters lie inside the string object, and leave earlier pointers dangling.
  for (const auto& p : paths) ptrs.push_back(p.c_str());
  for (const auto& p : j.destinations) dptrs.push_back(p.c_str());
  ZkStringList list{static_cast<int32_t>(ptrs.size()), ptrs.data()};
  ZkStringList dest{static_cast<int32_t>(dptrs.size()), dptrs.data()};
  // Zeroed first, so that an image path is closed by a zero and an empty one reads as an empty
  // string.
  ZkRestoreInfo info{};
  // The image path goes in as UTF-16 little-endian from byte 0 and the split size as four bytes at
  // 1024. A path must therefore stay below 512 code units to keep its closing zero clear of the
  // split size.
  for (std::size_t i = 0; i < j.image.size(); ++i) {
    info.bytes[2 * i] = static_cast<uint8_t>(j.image[i]);
    info.bytes[2 * i + 1] = static_cast<uint8_t>(j.image[i] >> 8);
  }
  std::memcpy(&info.bytes[1024], &j.split_mib, 4);
  // An empty destination list selects the plain entry point, so a test cannot pass an empty list
  // to the destination variant through this helper.
  if (!j.destinations.empty())
    return cfEncryptProcessA(&list, kPassword, j.layout, j.delete_mode, 0, j.options, j.skip, &dest, &info);
  return cfEncryptProcess(&list, kPassword, j.layout, j.delete_mode, 0, j.options, j.skip, &info);
}

// Everything below dir, folders included, as relative paths with forward slashes. Directory
// iteration has no fixed order, so the names are sorted to let tests compare the whole list and
// catch any stray file.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::recursive_directory_iterator(dir))
    names.push_back(fs::relative(e.path(), dir).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// The elements of one list as the service holds them.
std::vector<std::u16string> StoredList(std::u16string_view key_format) {
  // Elements are stored under the names "0", "1", "2" and so on. The first read that fails ends
  // the list, so an absent list comes back empty and a gap would hide what follows it.
  std::vector<std::u16string> out;
  for (int i = 0;; ++i) {
    uint8_t buf[4096];
    uint32_t length = 0;
    std::string n = std::to_string(i);
    if (zk::service::ServiceGetValue(0x80000002, zk::service::ListKeyPath(key_format),
                                     std::u16string(n.begin(), n.end()), buf, sizeof buf, &length) != 0)
      break;
    std::u16string s;
    // length counts bytes, two to a character. The tests compare the result with plain paths, so a
    // stored closing zero would show up as a mismatch.
    for (uint32_t k = 0; k + 1 < length; k += 2) s += char16_t(buf[k] | buf[k + 1] << 8);
    out.push_back(s);
  }
  return out;
}

// A file's extension is folded into the container name (report.doc becomes report_doc.zf4),
// whereas a folder keeps its full stop (old.photos.zf4).
TEST(EncryptJob, NamesContainersBesideTheirItems) {
  ScratchDir dir;
  WriteFile(dir / "report.doc", "hello");
  fs::create_directories(dir / "old.photos" / "sub");
  WriteFile(dir / "old.photos" / "sub" / "a.jpg", "jpeg");
  WriteFile(dir / "old.photos" / "README", "no full stop in the file name");
  ScriptedHost host;
  ASSERT_EQ(RunJob({{dir / "report.doc", dir / "old.photos"}}), 0);
  EXPECT_TRUE(fs::exists(dir / "report_doc.zf4"));
  EXPECT_TRUE(fs::exists(dir / "old.photos.zf4"));
  auto read = zk::test::ReadWholeContainer({dir / "old.photos.zf4"}, kPassword);
  ASSERT_EQ(read.error, "");
  std::vector<std::u16string> names;
  for (auto& e : read.entries) names.push_back(e.name);
  // Sorted because the order of the walk is not what this test is about. Entry names start with
  // the item's own folder and use backslashes on every platform.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"old.photos\\README", u"old.photos\\sub\\a.jpg"}));
  // A file without a full stop inside a folder with one: its container lies next to it.
  ASSERT_EQ(RunJob({{dir / "old.photos" / "README"}}), 0);
  EXPECT_TRUE(fs::exists(dir / "old.photos" / "README.zf4"));
  // The sources are untouched; the progress window opened once per job and closed.
  EXPECT_EQ(zk::test::ReadFile(dir / "report.doc"), std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
  // The host has seen two jobs, the first with two items, so a window per item would have counted
  // three.
  EXPECT_EQ(host.Count("progress_open"), 2);
  EXPECT_EQ(host.OpenViews(), 0);
  EXPECT_EQ(host.CallsOf("progress_open")[0].text, u"暗号化処理中...");
}

// 40960 * 5 + 10 is 204810 bytes, for which the range must end at 5: the ten spare bytes add no
// step of their own.
TEST(EncryptJob, ProgressRangeIsOneStepPerPiece) {
  ScratchDir dir;
  WriteFile(dir / "f.bin", zk::test::RandomBytes(40960 * 5 + 10, 1));
  ScriptedHost host;
  ASSERT_EQ(RunJob({{dir / "f.bin"}}), 0);
  auto shows = host.CallsOf("progress_show");
  ASSERT_FALSE(shows.empty());
  EXPECT_EQ(shows.back().c, 5);  // range high
  // The last position shown may be one short of the end, hence 4 and not 5.
  EXPECT_GE(shows.back().a, 4);  // position after the steps
}

// Both items hold an empty folder, so a question per item would be counted twice. The two blocks
// give each answer its own host, and the first host is destroyed before the second is made.
TEST(EncryptJob, EmptyFolderQuestionIsAskedOncePerJob) {
  ScratchDir dir;
  for (auto name : {"a", "b"}) {
    fs::create_directories(dir / name / "empty");
    WriteFile(dir / name / "f.txt", "x");
  }
  {
    ScriptedHost host;
    host.empty_folder_answers.push_back(ZK_ID_CANCEL);
    // One refusal ends the whole job, so neither item gets a container. That also leaves the names
    // free for the second block.
    EXPECT_EQ(RunJob({{dir / "a", dir / "b"}}), -3);
    EXPECT_EQ(host.Count("empty_folders"), 1);
    EXPECT_FALSE(fs::exists(dir / "a.zf4"));
    EXPECT_FALSE(fs::exists(dir / "b.zf4"));
  }
  {
    ScriptedHost host;  // OK: encrypted without their empty folders
    EXPECT_EQ(RunJob({{dir / "a", dir / "b"}}), 0);
    EXPECT_EQ(host.Count("empty_folders"), 1);
    EXPECT_TRUE(fs::exists(dir / "a.zf4"));
    EXPECT_TRUE(fs::exists(dir / "b.zf4"));
  }
}

// No answer is queued, so the test relies on the scripted host's default refusing the overwrite.
// The job still returns 0, because a refused item does not count as a failed job.
TEST(EncryptJob, RefusedOverwriteSkipsOnlyThatItem) {
  ScratchDir dir;
  WriteFile(dir / "one.txt", "1");
  WriteFile(dir / "two.txt", "2");
  WriteFile(dir / "one_txt.zf4", "keep me");
  ScriptedHost host;
  EXPECT_EQ(RunJob({{dir / "one.txt", dir / "two.txt"}}), 0);
  EXPECT_EQ(host.Count("overwrite_yes_no"), 1);
  EXPECT_EQ(host.last_path, (dir / "one_txt.zf4").u16string());
  auto boxes = host.CallsOf("message_box");
  // Fatal, since the next line indexes the list. A single box also shows that the second item
  // raised no message.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"暗号化がキャンセルされました。");
  EXPECT_EQ(boxes[0].b, ZK_MB_ICONWARNING);
  EXPECT_EQ(zk::test::ReadFile(dir / "one_txt.zf4"),
            std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  EXPECT_TRUE(fs::exists(dir / "two_txt.zf4"));
}

// Each case runs with its own host and must leave no window open and no container for f.txt,
// whichever code it returns. An empty item list gives the same -3 as a cancelled job, while a list
// whose files add up to zero bytes gives -5.
TEST(EncryptJob, ResultCodesOfBadJobs) {
  ScratchDir dir;
  WriteFile(dir / "f.txt", "data");
  WriteFile(dir / "empty.txt", "");
  struct Case {
    const char* what;
    Job job;
    int32_t expected;
  } cases[] = {
      {"version 20", {{dir / "f.txt"}, 0, 0, 20 << 24}, -1},
      {"self-decrypting", {{dir / "f.txt"}, 0, 0, kOptions | 1}, -1},
      {"total size 0", {{dir / "empty.txt"}}, -5},
      {"missing source", {{dir / "none.txt"}}, -1},
      {"nothing to do", Job{{}}, -3},
  };
  for (const auto& c : cases) {
    ScriptedHost host;
    EXPECT_EQ(RunJob(c.job), c.expected) << c.what;
    EXPECT_EQ(host.OpenViews(), 0) << c.what;
    EXPECT_FALSE(fs::exists(dir / "f_txt.zf4")) << c.what;
  }
  // A fresh host, so that the counts cover this job alone. The version is refused with the
  // progress window already opened once, so that path has to close it as well.
  ScriptedHost host;
  EXPECT_EQ(RunJob({{dir / "f.txt"}, 0, 0, 20 << 24}), -1);
  EXPECT_EQ(host.Count("progress_open"), 1);
  EXPECT_EQ(host.Count("progress_close"), 1);
}

// The job has finished one item when the cancel arrives in the next. The finished container must
// stay and everything begun for big.bin must go, in both layouts.
TEST(EncryptJob, CancelDuringWritingLeavesNothing) {
  ScratchDir dir;
  WriteFile(dir / "first.bin", zk::test::RandomBytes(1000, 1));
  // Random bytes do not compress, so with the split size of 1 set below these 3 MiB need several
  // volumes in the stream layout too. Whichever of them exist at the cancel have to be removed.
  WriteFile(dir / "big.bin", zk::test::RandomBytes(3 * 1048576, 2));
  for (int32_t layout : {0, 1}) {
    ScriptedHost host;
    // Pumps before the cancel: one per step of big.bin until about a third of it.
    for (int i = 0; i < 60; ++i) host.pump_results.push_back(0);
    // The first pump result that is not 0 asks for the cancel; the queued OK then confirms it.
    host.pump_results.push_back(1);
    host.message_box_answers.push_back(ZK_ID_OK);  // confirm the cancel
    Job j{{dir / "first.bin", dir / "big.bin"}, layout};
    j.split_mib = 1;
    EXPECT_EQ(RunJob(j), -3) << layout;
    EXPECT_TRUE(fs::exists(dir / "first_bin.zf4"));  // the earlier item keeps its container
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"big.bin", "first.bin", "first_bin.zf4"}));
    // Cleared for the second round, which would otherwise meet an existing container and ask about
    // overwriting it.
    fs::remove(dir / "first_bin.zf4");
  }
}

TEST(EncryptJob, UnreadableInputAndDisguiseImageFailuresShowTheirMessages) {
  ScratchDir dir;
  WriteFile(dir / "ok.txt", "y");
  fs::create_directory(dir / "folder.jpg");  // opens, but cannot be read as a picture
  WriteFile(dir / "secret.txt", "x");
#ifdef _WIN32
  // No mode bits keep a file from its owner on Windows: the unreadable case is left out.
  const bool root = true;
#else
  // Mode 0 does not stop root from reading, so under root the case would succeed where a failure
  // is expected.
  const bool root = ::geteuid() == 0;
  ::chmod((dir / "secret.txt").c_str(), 0);
#endif
  // An image that is missing and one that cannot be read both give -2 but carry different
  // messages. An unreadable source gives -1 with the same wording as an unreadable image, naming
  // the source instead.
  struct Case {
    Job job;
    int32_t expected;
    std::u16string message;
  } cases[] = {
      {{{dir / "ok.txt"}, 0, 0, kOptions, (dir / "gone.jpg").u16string(), 10},
       -2,
       u"偽装用のJPEGファイルが見つからないため、暗号化処理を中断します。"},
      {{{dir / "ok.txt"}, 1, 0, kOptions, (dir / "folder.jpg").u16string(), 10},
       -2,
       (dir / "folder.jpg").u16string() +
           u"に不正な文字が含まれていたり、読み取り権限がない為、暗号化が出来ません。"},
      {{{dir / "secret.txt"}},
       -1,
       (dir / "secret.txt").u16string() +
           u"に不正な文字が含まれていたり、読み取り権限がない為、暗号化が出来ません。"},
  };
  for (const auto& c : cases) {
    // The code -1 stands for the unreadable source here. Another case expecting -1 would be passed
    // over under root and on Windows too.
    if (root && c.expected == -1) continue;  // root reads every file
    ScriptedHost host;
    EXPECT_EQ(RunJob(c.job), c.expected);
    auto boxes = host.CallsOf("message_box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, c.message);
    EXPECT_EQ(boxes[0].caption, u"ザークセキュリティ ファイル暗号化4");
    EXPECT_EQ(boxes[0].b, ZK_MB_ICONERROR);
    // The full listing shows that no container or partial file was left, whichever step failed.
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"folder.jpg", "ok.txt", "secret.txt"}));
  }
}

// The length is spread over two path components because common file systems limit a single one to
// 255. The tree can thus be created, and it is the entry name in the container that is too long.
TEST(EncryptJob, OverlongEntryNameRefusesTheItem) {
  ScratchDir dir;
  fs::path folder = dir / "f";
  fs::create_directories(folder);
  // 200 + 1 + 100 characters below the folder: more than 256 in the entry name.
  fs::path deep = folder / std::string(200, 'a');
  fs::create_directories(deep);
  WriteFile(deep / std::string(100, 'b'), "x");
  ScriptedHost host;
  EXPECT_EQ(RunJob({{folder}}), -1);
  EXPECT_EQ(host.Count("message_box"), 1);
  EXPECT_FALSE(fs::exists(dir / "f.zf4"));
}

// A regular file stands where the destination's parent folder should be. This fails for root as
// well, which a folder without write permission would not.
TEST(EncryptJob, UnwritableDestinationFailsAndLeavesTheSource) {
  ScratchDir dir;
  WriteFile(dir / "f.txt", "x");
  WriteFile(dir / "blocker", "a file where a folder should be");
  ScriptedHost host;
  Job j{{dir / "f.txt"}};
  j.destinations = {(dir / "blocker" / "out").u16string()};
  EXPECT_EQ(RunJob(j), -1);
  // Nothing may appear beside the source either: a destination that fails is not replaced by the
  // item's own folder.
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"blocker", "f.txt"}));
  EXPECT_EQ(host.OpenViews(), 0);
}

// Runs a private service for the tests that read lists back. daemon_ is declared after dir_
// because it is built from its path; members are destroyed in reverse, so the service goes before
// its folder does.
class EncryptJobLists : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no list is read without a
  // service.
  void SetUp() override { ASSERT_TRUE(daemon_.Start()); }
  ScratchDir dir_;
  zk::test::Daemon daemon_{dir_.path()};
};

// Delete mode 1 with three items, of which holey has an empty subfolder that its container cannot
// hold. All three get a container and appear in the result list, but holey is left out of the
// delete list, since deleting it would lose that subfolder.
TEST_F(EncryptJobLists, DellistResListAndTheEmptySubfolderRule) {
  fs::path work = dir_ / "work";
  fs::create_directories(work / "full" / "sub");
  WriteFile(work / "full" / "sub" / "a.txt", "a");
  fs::create_directories(work / "holey" / "empty");
  WriteFile(work / "holey" / "b.txt", "b");
  WriteFile(work / "c.txt", "c");
  ScriptedHost host;
  Job j{{work / "full", work / "holey", work / "c.txt"}, 0, 1};
  ASSERT_EQ(RunJob(j), 0);
  // No answer is queued: the host's default lets the job go on without the empty folder.
  EXPECT_EQ(host.Count("empty_folders"), 1);
  auto boxes = host.CallsOf("message_box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"暗号化できないデータが含まれていたため、元データの削除を中止しました。");
  EXPECT_EQ(StoredList(zk::service::kDelListKey),
            (std::vector<std::u16string>{(work / "full").u16string(), (work / "c.txt").u16string()}));
  EXPECT_EQ(StoredList(zk::service::kResListKey),
            (std::vector<std::u16string>{(work / "full.zf4").u16string(), (work / "holey.zf4").u16string(),
                                         (work / "c_txt.zf4").u16string()}));
  EXPECT_TRUE(fs::exists(work / "full" / "sub" / "a.txt"));  // the job itself deletes nothing
}

// Items and destinations are paired by position. The first job produces one container, one refused
// overwrite and one item left out, and still returns 0; the second repeats the first two items
// with replacement switched on.
TEST_F(EncryptJobLists, DestinationVariantWritesTheSkiplist) {
  fs::path work = dir_ / "work";
  fs::create_directories(work / "out");
  WriteFile(work / "a.txt", "a");
  WriteFile(work / "b.txt", "b");
  WriteFile(work / "out" / "b_txt.zf4", "old");
  fs::create_directories(work / "skipme" / "empty");
  ScriptedHost host;
  host.empty_folder_answers.push_back(ZK_ID_CANCEL);
  Job j{{work / "a.txt", work / "b.txt", work / "skipme"}};
  // The same folder is given without and with a closing separator, and both forms must lead to the
  // same place.
  j.destinations = {(work / "out").u16string(), (work / "out").u16string() + zk::platform::kPathSeparator,
                    u"*---*"};
  ASSERT_EQ(RunJob(j), 0);
  EXPECT_TRUE(fs::exists(work / "out" / "a_txt.zf4"));
  // The two kinds of skipped item are stored differently: the folder by its source path, the
  // refused overwrite by the path of the container. The folder comes first although it is the last
  // item, so the order here is not the order of the items.
  EXPECT_EQ(
      StoredList(zk::service::kSkipListKey),
      (std::vector<std::u16string>{(work / "skipme").u16string(), (work / "out" / "b_txt.zf4").u16string()}));
  // Bits 16-19 of the flags word replace an existing container without asking.
  j.skip = 0x10000;
  j.items.pop_back();
  // Removed together with the item above, as the two lists must stay equally long to keep their
  // pairs.
  j.destinations.pop_back();
  ASSERT_EQ(RunJob(j), 0);
  // Still the one question of the first job: the count runs over both jobs, so the second asked
  // nothing.
  EXPECT_EQ(host.Count("overwrite_yes_no"), 1);
  // More than the 72 header bytes, whereas the old file had three bytes in all.
  EXPECT_GT(fs::file_size(work / "out" / "b_txt.zf4"), 72u);
  // Exactly the second job's two containers, so a job's list replaces the one before it instead of
  // growing.
  EXPECT_EQ(StoredList(zk::service::kResListKey),
            (std::vector<std::u16string>{(work / "out" / "a_txt.zf4").u16string(),
                                         (work / "out" / "b_txt.zf4").u16string()}));
}

// Checks the walks on two trees: only_empty holds folders alone, and deep has files of 10 and 5
// bytes at different depths.
TEST(FolderWalk, EmptySubfoldersCountsAndMeasuring) {
  ScratchDir dir;
  fs::create_directories(dir / "only_empty" / "x" / "y");
  fs::create_directories(dir / "deep" / "s" / "t");
  WriteFile(dir / "deep" / "s" / "t" / "f", std::string(10, 'z'));
  WriteFile(dir / "deep" / "g", std::string(5, 'z'));
  EXPECT_TRUE(zk::encrypt::HasEmptySubfolder((dir / "only_empty").u16string()));
  // The folder s has no file of its own but holds t, which does; a folder counts as empty only
  // when nothing lies in it.
  EXPECT_FALSE(zk::encrypt::HasEmptySubfolder((dir / "deep").u16string()));
  EXPECT_FALSE(zk::encrypt::HasEmptySubfolder((dir / "deep" / "g").u16string()));
  uint64_t count = 0;
  zk::encrypt::CountFiles((dir / "deep").u16string(), count);
  EXPECT_EQ(count, 2u);
  uint64_t total = 0;
  EXPECT_EQ(zk::encrypt::MeasureItem((dir / "deep").u16string(), total), 0);
  EXPECT_EQ(total, 15u);
  // The root path succeeds and adds nothing, so the total stays at 15.
  EXPECT_EQ(zk::encrypt::MeasureItem(u"/", total), 0);
  EXPECT_EQ(total, 15u);
  EXPECT_EQ(zk::encrypt::MeasureItem((dir / "none").u16string(), total), -1);
  // The polled variant reports a missing item as -2 where the plain one gives -1, so callers
  // cannot share one test for the code.
  EXPECT_EQ(zk::encrypt::MeasureItemPolled((dir / "none").u16string(), total, nullptr), -2);
  // A folder of empty folders writes nothing.
  zk::encrypt::SetPlan plan;
  plan.stem = (dir / "x").u16string();
  plan.extension = u".zf4";
  plan.base_folder = dir.path().u16string();
  // The set makes no file until an entry is written: after Finish it has no names, and the listing
  // below finds no container.
  zk::encrypt::ContainerSet set(zk::encrypt::WriterSettings{}, plan);
  EXPECT_EQ(zk::encrypt::EncryptFolderTree((dir / "only_empty").u16string(), set.context()), 0);
  EXPECT_EQ(set.Finish(), 0);
  EXPECT_TRUE(set.names().empty());
  EXPECT_EQ(Listing(dir.path()),
            (std::vector<std::string>{"deep", "deep/g", "deep/s", "deep/s/t", "deep/s/t/f", "only_empty",
                                      "only_empty/x", "only_empty/x/y"}));
  // A link in a tree is never followed and stops the tree from being deleted.
  if (!zk::test::MakeSymlink(dir / "deep", dir / "only_empty" / "x" / "link", true))
    GTEST_SKIP() << zk::test::kNoSymlinks;
  // Checked last because GTEST_SKIP leaves the test, and the earlier checks must run on systems
  // without links too.
  EXPECT_TRUE(zk::encrypt::HasUnstorableEntry((dir / "only_empty").u16string()));
  EXPECT_FALSE(zk::encrypt::HasUnstorableEntry((dir / "deep").u16string()));
}

// The snapshot one walk takes answers every question of the job as the separate walks do,
// and writes the same entries in the same order, on trees with what a walk must pass over.
TEST(FolderWalk, SnapshotAgreesWithTheSeparateWalks) {
  ScratchDir dir;
  // make is a std::function because one of the builders captures linked and so cannot be a plain
  // function pointer.
  struct Tree {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // Stays true unless the Windows branch fails to make a link; the end of the test then reports a
  // skip.
  bool linked = true;
  const Tree trees[] = {
      {"nested files and an empty folder",
       [](const fs::path& r) {
         fs::create_directories(r / "a" / "b" / "empty");
         fs::create_directories(r / "c");
         WriteFile(r / "a" / "one", "1");
         WriteFile(r / "a" / "b" / "two", std::string(50000, 'x'));
         WriteFile(r / "c" / "three", "333");
         // An empty file in a tree with others, so that both writers must store an entry without
         // data.
         WriteFile(r / "top", "");
       }},
      {"only files",
       [](const fs::path& r) {
         fs::create_directories(r);
         // Sizes 0, 7, 14, 21 and 28, so the first file is empty.
         for (int i = 0; i < 5; ++i) WriteFile(r / ("f" + std::to_string(i)), std::string(i * 7, 'q'));
       }},
      {"a link, a control character and a folder whose files cannot be stored",
       [&](const fs::path& r) {
#ifdef _WIN32
         // Windows names hold no control character below 0x20, but DEL is one they may hold;
         // links only where this system makes them.
         const std::string bad = "bad\x7F-dir", odd = "name\x7F";
#else
         const std::string bad = "bad\x01dir", odd = "name\x02";
#endif
         fs::create_directories(r / "keep" / "inner");
         fs::create_directories(r / bad);
         WriteFile(r / "keep" / "inner" / "k", "kk");
         WriteFile(r / bad / "lost", "never written, still measured");
         WriteFile(r / odd, "skipped");
#ifdef _WIN32
         linked = zk::test::MakeSymlink(r / "keep", r / "link", true) &&
                  zk::test::MakeSymlink(r / "keep" / "inner" / "k", r / "file_link", false);
#else
         fs::create_directory_symlink(r / "keep", r / "link");
         fs::create_symlink(r / "keep" / "inner" / "k", r / "file_link");
#endif
       }},
      {"a folder of empty folders", [](const fs::path& r) { fs::create_directories(r / "x" / "y"); }},
      {"many folders at three depths, some without files",
       [](const fs::path& r) {
         // Makes 48 folders, 16 of them without files: i = 0 skips j = 0 and 3, i = 1 skips j = 2,
         // i = 2 skips j = 1. The size formula varies the files, so that entries swapped between
         // folders would show.
         for (int i = 0; i < 12; ++i)
           for (int j = 0; j < 4; ++j) {
             const fs::path f = r / ("p" + std::to_string(i)) / ("q" + std::to_string(j));
             fs::create_directories(f / "empty");
             if ((i + j) % 3 == 0) continue;
             for (int k = 0; k < 3; ++k)
               WriteFile(f / ("f" + std::to_string(k)), std::string(i * 10 + j + k, 'm'));
             if (j == 2) {
               fs::create_directories(f / "deeper" / "down");
               WriteFile(f / "deeper" / "down" / "d", "d");
             }
           }
       }},
  };
  int n = 0;
  for (const Tree& t : trees) {
    SCOPED_TRACE(t.name);
    // n moves on here, so the containers of tree0 are named out1_0 and out1_1. They lie beside the
    // tree, not in it, and so do not disturb later walks.
    const fs::path root = dir / ("tree" + std::to_string(n++));
    t.make(root);
    const std::u16string path = root.u16string();
    const auto snap = zk::encrypt::ItemSnapshot::Take(path);
    EXPECT_TRUE(snap.is_folder());
    EXPECT_EQ(snap.HasEmptySubfolder(), zk::encrypt::HasEmptySubfolder(path));
    EXPECT_EQ(snap.HasUnstorableEntry(), zk::encrypt::HasUnstorableEntry(path));
    // Three separate totals, since a shared one would hide which way of measuring went wrong.
    uint64_t walked = 0, snapped = 0, polled = 0;
    EXPECT_EQ(snap.Measure(snapped), zk::encrypt::MeasureItem(path, walked));
    EXPECT_EQ(snapped, walked);
    EXPECT_EQ(zk::encrypt::ItemSnapshot::Take(path, true).Measure(polled), 0);
    EXPECT_EQ(polled, walked);
    EXPECT_TRUE(snap.SameFilesAs(zk::encrypt::ItemSnapshot::Take(path)));
    // The tree is listed on several threads unless the snapshot is polled; one thread and
    // eight see the same.
    for (const char* threads : {"1", "8"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      // Set before the snapshots are taken and restored at the end of the round, so the thread
      // count does not leak into the next one.
      zk::test::ScopedEnv env("ZARK_THREADS", threads);
      const auto again = zk::encrypt::ItemSnapshot::Take(path);
      // Compares a snapshot taken with the given thread count against a polled one.
      EXPECT_TRUE(again.SameFilesAs(zk::encrypt::ItemSnapshot::Take(path, true)));
      EXPECT_EQ(again.HasEmptySubfolder(), snap.HasEmptySubfolder());
      EXPECT_EQ(again.HasUnstorableEntry(), snap.HasUnstorableEntry());
      uint64_t size = 0;
      EXPECT_EQ(again.Measure(size), 0);
      EXPECT_EQ(size, walked);
    }

    // Both ways of writing the tree give the same entries.
    std::vector<std::vector<zk::test::ReadEntry>> written;
    // Way 0 walks the disk again and way 1 writes from the snapshot taken earlier. Both use the
    // same settings and base folder, so any difference in the entries comes from the walk.
    for (int way = 0; way < 2; ++way) {
      zk::encrypt::WriterSettings settings;
      settings.password = kPassword;
      zk::encrypt::SetPlan plan;
      plan.stem = (dir / ("out" + std::to_string(n) + "_" + std::to_string(way))).u16string();
      plan.extension = u".zf4";
      plan.base_folder = dir.path().u16string();
      zk::encrypt::ContainerSet set(settings, plan);
      const int32_t rc =
          way == 0 ? zk::encrypt::EncryptFolderTree(path, set.context()) : snap.Write(set.context());
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(set.Finish(), 0);
      // A tree without files gives no container to read. An empty list is stored in its place, so
      // that written has an element for each way.
      if (set.names().empty()) {
        written.emplace_back();
        continue;
      }
      auto read = zk::test::ReadWholeContainer({fs::path(set.names().front())}, kPassword);
      ASSERT_EQ(read.error, "");
      written.push_back(read.entries);
    }
    // Fatal, because the loop indexes both lists by the size of the first. Comparing by position
    // also checks the order of the entries.
    ASSERT_EQ(written[0].size(), written[1].size());
    for (std::size_t i = 0; i < written[0].size(); ++i) {
      EXPECT_EQ(written[1][i].name, written[0][i].name);
      EXPECT_EQ(written[1][i].data, written[0][i].data);
      EXPECT_EQ(written[1][i].attributes, written[0][i].attributes);
      EXPECT_EQ(written[1][i].write_time, written[0][i].write_time);
    }
  }
  // A file added after the snapshot is noticed before the source is given up.
  const fs::path root = dir / "tree0";
  // tree0 is the first tree of the table, the one with a folder named c.
  const auto before = zk::encrypt::ItemSnapshot::Take(root.u16string());
  WriteFile(root / "c" / "late", "new");
  EXPECT_FALSE(before.SameFilesAs(zk::encrypt::ItemSnapshot::Take(root.u16string())));
  // So is one rewritten in place under its old name (a new size, a new time).
  const auto with_late = zk::encrypt::ItemSnapshot::Take(root.u16string());
  EXPECT_TRUE(with_late.SameFilesAs(zk::encrypt::ItemSnapshot::Take(root.u16string())));
  // Three bytes become nine, so the change shows even where the clock is too coarse to give a new
  // time.
  WriteFile(root / "c" / "late", "rewritten");
  EXPECT_FALSE(with_late.SameFilesAs(zk::encrypt::ItemSnapshot::Take(root.u16string())));
  // Anything but a plain folder is measured as MeasureItem measures it.
  uint64_t total = 0;
  EXPECT_EQ(zk::encrypt::ItemSnapshot::Take((root / "c" / "three").u16string()).Measure(total), 0);
  EXPECT_EQ(total, 3u);
  // A missing path is not an error for Take itself; Measure reports it, with the same -1 and -2 as
  // the separate functions, and leaves the total alone.
  EXPECT_EQ(zk::encrypt::ItemSnapshot::Take((dir / "none").u16string()).Measure(total), -1);
  EXPECT_EQ(zk::encrypt::ItemSnapshot::Take((dir / "none").u16string(), true).Measure(total), -2);
  EXPECT_EQ(total, 3u);
  // Placed at the very end, so that a system without links still runs all the other checks.
  if (!linked) GTEST_SKIP() << zk::test::kNoSymlinks << ": the tree with links was walked without them";
}

}  // namespace
