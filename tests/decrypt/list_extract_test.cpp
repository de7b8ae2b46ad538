// Listing and selective extraction through cfDecrypt_List_File, a full disk while restoring,
// and the disguise picture taken out of a disguised container.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>

#include "decrypt/container_reader.h"
#include "golden.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace zk::test {
namespace {
namespace fs = std::filesystem;

// Builds small containers in memory, hands them to the list export and checks the tree nodes,
// entry blocks, attempt counter and files that come out. ThreeFiles feeds Container, a test writes
// the bytes into its own ScratchDir, and CallList wraps the request in a ZkListContext. Mode 0
// lists, mode 1 extracts the selection. Where a ScriptedHost is used it has to exist before the
// call, since it answers the questions and records the nodes and messages checked afterwards. The
// full disk is also tried through ReadContainer, and the picture test makes its container with
// cfEncryptProcess.
const char kPw[] = "list password";

// Used for trace and failure messages only, so no check depends on the encoding that fs::path
// picks.
std::string Utf8Of(const std::u16string& s) { return fs::path(s).string(); }

struct File3 {
  std::u16string name;
  Bytes data;
};

// Three files in two folders, in the given layout.
std::vector<File3> ThreeFiles() {
  // The order matters: tests pick files by index, 0 for a.txt, 1 for b.txt, 2 for c.bin. The first
  // is longer than the 40950 stream bytes that fill one piece, the last is empty.
  return {
      {u"docs\\a.txt", RandomBytes(50000, 31)}, {u"docs\\b.txt", RandomBytes(20, 32)}, {u"img\\c.bin", {}}};
}

// Everything is encrypted under the key of kPw, so a call with another password has to fail. The
// entries keep the order of the files, which the listing test relies on when it matches blocks by
// index.
Bytes Container(uint32_t layout, const std::vector<File3>& files, int32_t counter = -2, int32_t limit = -2) {
  auto key = GoldenKey(kPw, false);
  Bytes c = Header({.counter = counter, .limit = limit, .layout = layout, .folder = 1});
  for (const auto& f : files) {
    // An empty file takes the chunked form in layout 1 too, so c.bin gets no stream payload in
    // either layout.
    if (layout == 0 || f.data.empty()) {
      Append(c, ChunkedEntry(key, Utf16Name(f.name), f.data));
    } else {
      // The payload comes first because the record in front of it states its length.
      Bytes p = StreamPayload(key, StoredZlib10(f.data), f.data);
      Append(c, Record(f.data.size(), static_cast<uint32_t>(p.size()), 0, Utf16Name(f.name)));
      Append(c, p);
    }
  }
  return c;
}

// Reads the file again from disk, so it shows what the call left there. A block that does not
// decode is reported as a failure, but the helper still returns.
int32_t CounterOf(const fs::path& container) {
  Bytes b = ReadFile(container);
  int32_t c = 0;
  EXPECT_EQ(format::DecryptAttemptBlock(b.data(), &c), format::AttemptBlock::kOk);
  return c;
}

// One call of the export with a list context made here.
struct ListCall {
  const char* password = kPw;
  int32_t mode = 0;
  // The first element is a prefix, not a file; the names to extract follow it.
  std::vector<std::u16string> selection;
  const char16_t* out = nullptr;
  int32_t delete_mode = 0;
};

// The context holds raw pointers to the password, the selection and its strings. They live in this
// frame or in the caller's ListCall, so they stay valid until the export returns.
int32_t CallList(const fs::path& container, const ListCall& call) {
  std::u16string p = container.u16string();
  std::vector<char16_t> buffer(p.begin(), p.end());
  // Pads the path with zeros, which also end the string. A path of 261 units or more would be left
  // without a terminator, so scratch paths have to stay within 260.
  buffer.resize(261, 0);
  std::vector<const char16_t*> items;
  for (const auto& s : call.selection) items.push_back(s.c_str());
  ZkStringList selection{static_cast<int32_t>(items.size()), items.data()};
  // The export takes the handle, not the pointer: the block is locked only while it is filled, and
  // it is freed here once the call is back.
  ZkGlobal block = ZkGlobalAlloc(sizeof(ZkListContext));
  auto* lc = static_cast<ZkListContext*>(ZkGlobalLock(block));
  lc->password = call.password;
  lc->mode = call.mode;
  lc->delete_mode = call.delete_mode;
  lc->selection = &selection;
  // Arbitrary handles. The host stores them with each node, and the tests tell the two trees apart
  // by 101 and 202.
  lc->tree1 = 101;
  lc->tree2 = 202;
  lc->tree2_parent = 0;
  lc->image = 7;
  lc->selected_image = 8;
  lc->window = 55;
  ZkGlobalUnlock(block);
  int32_t rc = cfDecrypt_List_File(buffer.data(), call.out, block);
  ZkGlobalFree(block);
  return rc;
}

// Frees the records hung on the folders of the second tree. The handles in host.nodes are stale
// afterwards, so this comes after the last check that reads them.
void FreeFolderRecords(ScriptedHost& host) {
  for (auto& n : host.nodes)
    if (n.tree == 202 && n.item_data) ZkGlobalFree(reinterpret_cast<ZkGlobal>(n.item_data));
}

TEST(Listing, FoldersEnterBothTreesOnceAndFilesTheFirstWithTheirBlock) {
  for (uint32_t layout : {0u, 1u}) {
    SCOPED_TRACE(layout);
    ScratchDir dir;
    auto files = ThreeFiles();
    WriteFile(dir / "c.zf4", Container(layout, files));
    ScriptedHost host;
    ASSERT_EQ(CallList(dir / "c.zf4", {}), 0);
    ASSERT_EQ(CallList(dir / "c.zf4", {}), 0);  // the second listing adds no node

    // Three files listed twice send six messages, while the nodes below stay at the number one
    // listing makes.
    ASSERT_EQ(host.Count("list_entry"), 6);
    for (const auto& call : host.CallsOf("list_entry")) {
      EXPECT_EQ(call.a, ZK_MSG_LIST_ENTRY);
      EXPECT_EQ(call.view, 55);  // the context's window
    }
    // The entry blocks: 1079 bytes, the record (size field) and the name after it.
    ASSERT_EQ(host.entries.size(), 6u);
    // Blocks 0 to 2 come from the first listing, in the order of the files; 3 to 5 belong to the
    // second.
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(ZkGlobalSize(host.entries[i]), 1079u);
      auto* p = static_cast<const uint8_t*>(ZkGlobalLock(host.entries[i]));
      uint64_t size = 0;
      std::memcpy(&size, p, 8);
      EXPECT_EQ(size, files[i].data.size());
      // The name starts at byte 52 and is read up to its terminating zero.
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(p + 52)), files[i].name);
      ZkGlobalUnlock(host.entries[i]);
    }

    std::vector<ScriptedHost::Node> tree1, tree2;
    for (const auto& n : host.nodes) (n.tree == 101 ? tree1 : tree2).push_back(n);
    ASSERT_EQ(tree1.size(), 5u);  // docs, a.txt, b.txt, img, c.bin
    ASSERT_EQ(tree2.size(), 2u);  // docs, img
    // A node's id is its position in host.nodes plus one, so the first node made has id 1 and 0
    // means not found. The search runs over host.nodes because positions in the split copy tree1
    // are different.
    auto node_id = [&](const std::u16string& name) {
      for (std::size_t i = 0; i < host.nodes.size(); ++i)
        if (host.nodes[i].tree == 101 && host.nodes[i].name == name) return static_cast<ZkHostNode>(i + 1);
      return ZkHostNode(0);
    };
    for (const auto& n : tree1) {
      bool folder = n.name == u"docs" || n.name == u"img";
      if (folder) {
        EXPECT_EQ(n.parent, 0);
        EXPECT_EQ(n.item_data, 0);
      } else {
        EXPECT_EQ(n.parent, node_id(n.name == u"c.bin" ? u"img" : u"docs")) << Utf8Of(n.name);
        // The first listing's block is the file's item data.
        std::size_t index = n.name == u"a.txt" ? 0 : n.name == u"b.txt" ? 1 : 2;
        EXPECT_EQ(n.item_data, reinterpret_cast<intptr_t>(host.entries[index]));
      }
    }
    for (const auto& n : tree2) {
      EXPECT_EQ(n.parent, 0);
      EXPECT_EQ(n.image, 7);
      EXPECT_EQ(n.selected_image, 8);
      ZkGlobal data = reinterpret_cast<ZkGlobal>(n.item_data);
      // The size is the same for both word sizes: 24 + 4 + 4 or 16 + 8 + 8, with the two handles
      // at the end.
      ASSERT_EQ(ZkGlobalSize(data), 32u);
      auto* rec = static_cast<const uint8_t*>(ZkGlobalLock(data));
      // The tree and its node: 4 bytes each at 24 and 28 on 32-bit systems, 8 at 16 and 24.
      const std::size_t at = sizeof(intptr_t) == 4 ? 24 : 16;
      uint32_t kind = 0;
      intptr_t tree = 0, node = 0;
      std::memcpy(&kind, rec + 12, 4);
      std::memcpy(&tree, rec + at, sizeof tree);
      std::memcpy(&node, rec + at + sizeof tree, sizeof node);
      EXPECT_EQ(kind, 257u);
      EXPECT_EQ(tree, 101);
      // The record leads from a folder in the second tree to the same folder's node in the first.
      EXPECT_EQ(node, node_id(n.name));
      ZkGlobalUnlock(data);
    }
    FreeFolderRecords(host);
    // Listing writes nothing.
    EXPECT_FALSE(fs::exists(dir / "docs"));
    EXPECT_FALSE(fs::exists(dir / "img"));
  }
}

TEST(Listing, PasswordCountsOnlyWhenGivenAndWrong) {
  struct Case {
    const char* password;
    int32_t rc, counter_after;
  } cases[] = {
      {nullptr, 0, 2},   // names and sizes only, no attempt counted
      {"wrong", -4, 1},  // counted like a decryption
      {kPw, 0, 3},       // a proved password puts the counter back to the limit
  };
  for (uint32_t layout : {0u, 1u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << layout << " " << (c.password ? c.password : "null"));
      ScratchDir dir;
      // Starting at 2 with a limit of 3 gives each outcome its own value: 2 untouched, 1 lowered,
      // 3 reset.
      WriteFile(dir / "c.zf4", Container(layout, ThreeFiles(), 2, 3));
      ScriptedHost host;
      ListCall call;
      call.password = c.password;
      EXPECT_EQ(CallList(dir / "c.zf4", call), c.rc);
      EXPECT_EQ(CounterOf(dir / "c.zf4"), c.counter_after);
      if (c.rc == 0) {
        EXPECT_EQ(host.Count("list_entry"), 3);
      }
      FreeFolderRecords(host);
    }
  }
}

TEST(Extraction, SelectionAndDestinations) {
  auto files = ThreeFiles();
  struct Case {
    std::vector<std::u16string> selection;
    std::u16string out;                                     // relative to the scratch folder; "-" for null
    std::vector<std::pair<fs::path, std::size_t>> written;  // path, index in files
  } cases[] = {
      // A folder ending in a separator: the first element's length is cut from each name.
      {{u"docs\\", u"docs\\a.txt", u"DOCS\\B.TXT"}, u"o/", {{"o/a.txt", 0}, {"o/b.txt", 1}}},
      // Null: beside the container, with the full name.
      {{u"", u"docs\\b.txt"}, u"-", {{"docs/b.txt", 1}}},
      // Any other text: the file to write.
      {{u"", u"docs\\a.txt"}, u"single.bin", {{"single.bin", 0}}},
  };
  for (uint32_t layout : {0u, 1u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << layout << " " << Utf8Of(c.out));
      ScratchDir dir;
      WriteFile(dir / "c.zf4", Container(layout, files));
      ScriptedHost host;
      // Nothing creates the folder "o" beforehand, so the export has to make it. The string must
      // outlive the call, as call.out points into it.
      std::u16string out = c.out == u"-" ? u"" : dir.path().u16string() + u"/" + c.out;
      ListCall call;
      call.mode = 1;
      call.selection = c.selection;
      call.out = c.out == u"-" ? nullptr : out.c_str();
      ASSERT_EQ(CallList(dir / "c.zf4", call), 0);
      // Counting every regular file catches extra output that the checks by name would miss.
      std::size_t regular = 0;
      for (auto& e : fs::recursive_directory_iterator(dir.path())) regular += e.is_regular_file();
      EXPECT_EQ(regular, 1 + c.written.size());  // the container and what was selected
      for (const auto& [path, index] : c.written)
        EXPECT_EQ(ReadFile(dir.path() / path), files[index].data) << path;
      EXPECT_FALSE(fs::exists(dir / "img"));  // never selected
      EXPECT_EQ(host.Count("list_entry"), 0);
    }
  }
}

TEST(Extraction, NoSkipsTheEntryAndTheRunGoesOnWithoutMinusTen) {
  auto files = ThreeFiles();
  ScratchDir dir;
  WriteFile(dir / "c.zf4", Container(0, files));
  fs::create_directories(dir / "docs");
  // With a null destination the files go beside the container under their full names, so this one
  // stands in the way of a.txt. Nothing blocks b.txt, and one scripted answer is enough.
  WriteFile(dir / "docs" / "a.txt", std::string("keep"));
  ScriptedHost host;
  host.overwrite_answers = {ZK_OVERWRITE_NO};
  ListCall call;
  call.mode = 1;
  call.selection = {u"", u"docs\\a.txt", u"docs\\b.txt"};
  // ReadContainer returns -10 after a refused overwrite in the chunked layout; this export returns
  // 0 for the same refusal.
  EXPECT_EQ(CallList(dir / "c.zf4", call), 0);
  EXPECT_EQ(ReadFile(dir / "docs" / "a.txt"), Bytes({'k', 'e', 'e', 'p'}));
  EXPECT_EQ(ReadFile(dir / "docs" / "b.txt"), files[1].data);
}

// A small file system of its own, so that restoring can fill it. Needs root (mount).
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "a full disk is a small tmpfs mounted by root (POSIX)";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "a full disk needs a small tmpfs, which only root can mount";
    fs::create_directories(dir_ / "full");
    // 64 KiB is 65536 bytes, far less than the 300000 the test restores. A skip in SetUp also
    // keeps the test body from running.
    if (::mount("tmpfs", (dir_ / "full").c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    mounted_ = true;
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    // TearDown runs before the fixture's members are destroyed, so the mount is gone before dir_
    // is.
    if (mounted_) ::umount((dir_ / "full").c_str());
#endif
  }
  ScratchDir dir_;
  // Set only after a successful mount, so a skipped test unmounts nothing.
  bool mounted_ = false;
};

TEST_F(FullDisk, RestoringGivesMinusTwentyAndExtractingMinusOne) {
  std::vector<File3> files = {{u"big.bin", RandomBytes(300000, 33)}};
  // The container lies outside the small mount; only the restored file has to fit there.
  WriteFile(dir_ / "c.zf4", Container(0, files));
  {
    decrypt::DecryptContext ctx;
    ctx.password = kPw;
    ctx.progress_range = 10;
    std::u16string path = (dir_ / "c.zf4").u16string();
    std::u16string out = (dir_ / "full").u16string() + u"/";
    // Limited to this block, so that it is gone before the second host is made below.
    ScriptedHost host;
    EXPECT_EQ(decrypt::ReadContainer(path, &out, ctx, nullptr), -20);
    decrypt::DestroyJobProgress();
  }
  // Clears what the first run may have left, so the second meets a full disk and not an overwrite
  // question.
  fs::remove(dir_ / "full" / "big.bin");
  ScriptedHost host;
  std::u16string out = (dir_ / "full").u16string() + u"/";
  ListCall call;
  call.mode = 1;
  call.selection = {u"", u"big.bin"};
  call.out = out.c_str();
  EXPECT_EQ(CallList(dir_ / "c.zf4", call), -1);  // this export has no disk-full code
}

TEST(DisguisePicture, ExtractFlagYieldsTheBytesInFrontOfTheContainer) {
  ScratchDir dir;
  WriteFile(dir / "a.txt", RandomBytes(5000, 34));
  std::u16string item = (dir / "a.txt").u16string();
  const char16_t* items[] = {item.c_str()};
  ZkStringList list{1, items};
  ZkRestoreInfo info{};
  std::u16string image = u"ZFE4DEFAULT";
  // Two bytes per unit from byte 0; the zeroed block supplies the terminator.
  for (std::size_t i = 0; i < image.size(); ++i) format::Store16(info.bytes + 2 * i, image[i]);
  ASSERT_EQ(cfEncryptProcess(&list, kPw, 0, 0, 0, 21 << 24, 0, &info), 0);
  Bytes container = ReadFile(dir / "a_txt.jpg");
  ASSERT_GT(container.size(), 12u);
  // The last four bytes of a disguised container hold the length of the picture in front, which is
  // where the container proper begins.
  uint32_t offset = format::Load32(&container[container.size() - 4]);
  ASSERT_GT(offset, 0u);
  // With the source gone, a.txt at the end can only come from the restore.
  fs::remove(dir / "a.txt");

  std::u16string c = (dir / "a_txt.jpg").u16string();
  // The list points at the items array, so changing the element is enough to redirect it to the
  // container.
  items[0] = c.c_str();
  ZkRestoreInfo restore{};
  // The flag at byte 1032 asks for the picture to be written out as well.
  format::Store32(restore.bytes + 1032, 1);
  ScriptedHost host;
  ASSERT_EQ(cfDecryptProcess(&list, kPw, 0, nullptr, &restore), 0);
  fs::path picture = dir.path() / fs::path(u"a_txt_偽装用.jpg");
  EXPECT_EQ(ReadFile(picture), Bytes(container.begin(), container.begin() + offset));
  // The start of the same block is also an output: the picture's path comes back there.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(restore.bytes)), picture.u16string());
  EXPECT_TRUE(fs::exists(dir / "a.txt"));
}

}  // namespace
}  // namespace zk::test
