// FAT entry removal on images made with mkfs.fat and filled with mtools, checked with
// fsck.fat and The Sleuth Kit.
#include "volume/volume_fixtures.h"

namespace zk::volume {
namespace {

using test::Quote;
using test::RunCommand;

const std::string kLongName = "A thirty character long name.x";  // 30 characters: 3 slots
static_assert(sizeof("A thirty character long name.x") - 1 == 30);

// Deletes through mtools on the image file, then reloads the image into the memory device so
// the volume object sees what the file system left.
class MtoolsDeleter : public EntryDeleter {
 public:
  MtoolsDeleter(std::filesystem::path img, std::u16string root, std::shared_ptr<MemoryDevice> dev)
      : img_(std::move(img)), root_(std::move(root)), dev_(std::move(dev)) {}
  int32_t Attributes(const std::u16string&) override { return 0x80; }
  bool DeleteFile(const std::u16string& path) override { return Run("mdel", path); }
  bool RemoveDirectory(const std::u16string& path) override { return Run("mrd", path); }
  int calls = 0;

 private:
  bool Run(const char* tool, const std::u16string& path) {
    ++calls;
    std::string inside(path.begin() + static_cast<std::ptrdiff_t>(root_.size()), path.end());
    auto r =
        RunCommand(std::string("MTOOLS_SKIP_CHECK=1 ") + tool + " -i " + Quote(img_) + " '::" + inside + "'");
    if (r.status != 0) return false;
    dev_->bytes() = test::ReadImage(img_);
    return true;
  }
  std::filesystem::path img_;
  std::u16string root_;
  std::shared_ptr<MemoryDevice> dev_;
};

// Where a name's slots lie in the image, found from the raw bytes: the offset of the short
// entry and the number of long-name slots before it.
struct Slots {
  std::size_t shortEntry = 0;
  int longSlots = 0;
};

std::optional<Slots> FindSlots(const std::vector<uint8_t>& img, const std::string& name, bool isLong) {
  for (std::size_t off = 0; off + 32 <= img.size(); off += 32) {
    const uint8_t* e = img.data() + off;
    if (isLong) {
      // The first slot of a long name (sequence 1) holds its first five characters at 1..10
      // and lies just before the short entry.
      if (e[0] != 0x01 || e[11] != 0x0F) continue;
      bool same = true;
      for (int k = 0; k < 5; ++k)
        if (le::Load16(e + 1 + 2 * k) != static_cast<uint8_t>(name[k])) same = false;
      if (same) return Slots{off + 32, static_cast<int>((name.size() + 12) / 13)};
    } else if (std::memcmp(e, name.data(), 11) == 0 && e[11] != 0x0F) {
      return Slots{off, 0};
    }
  }
  return std::nullopt;
}

struct FatImage {
  std::filesystem::path img;
  std::shared_ptr<MemoryDevice> dev;
};

// An image of the given FAT width, with the long-named file and a short-named file in the
// root and in SUBDIR (which gets enough entries to span several clusters), and an empty folder.
FatImage MakeImage(const test::ScratchDir& dir, int bits) {
  FatImage out;
  out.img = dir / ("fat" + std::to_string(bits) + ".img");
  const char* size = bits == 12 ? "1024" : bits == 16 ? "4096" : "34000";
  auto mk = RunCommand("mkfs.fat -C -F " + std::to_string(bits) + " -s 1 " + Quote(out.img) + " " + size);
  EXPECT_EQ(mk.status, 0) << mk.output;
  const auto src = dir / kLongName;
  test::WriteFile(src, std::string(3000, 'q'));
  test::WriteFile(dir / "SHORT.TXT", std::string("short"));
  std::string m = "MTOOLS_SKIP_CHECK=1 ";
  std::string i = " -i " + Quote(out.img) + " ";
  std::string cmds = m + "mmd" + i + "::/SUBDIR ::/EMPTYDIR && " + m + "mcopy" + i + Quote(src) + " " +
                     Quote(dir / "SHORT.TXT") + " ::/";
  for (int k = 0; k < 24; ++k) {
    auto f = dir / ("filler file number " + std::to_string(k) + ".dat");
    test::WriteFile(f, std::string("x"));
    cmds += " && " + m + "mcopy" + i + Quote(f) + " ::/SUBDIR/";
  }
  cmds += " && " + m + "mcopy" + i + Quote(src) + " " + Quote(dir / "SHORT.TXT") + " ::/SUBDIR/";
  auto fill = RunCommand(cmds);
  EXPECT_EQ(fill.status, 0) << fill.output;
  out.dev = std::make_shared<MemoryDevice>(test::ReadImage(out.img));
  return out;
}

// fsck.fat finds nothing wrong, and The Sleuth Kit lists no entry (live or deleted) at the
// removed path (shown as fls prints full paths).
void ExpectToolsAgree(const FatImage& im, const std::string& shownPath) {
  const std::string name = "\t" + shownPath + "\n";
  auto fsck = RunCommand("fsck.fat -n " + Quote(im.img));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  if (test::HaveTool("fls")) {
    auto all = RunCommand("fls -r -p " + Quote(im.img));
    EXPECT_EQ(all.status, 0) << all.output;
    EXPECT_EQ(all.output.find(name), std::string::npos) << all.output;
    auto deleted = RunCommand("fls -r -p -d " + Quote(im.img));
    EXPECT_EQ(deleted.output.find(name), std::string::npos) << deleted.output;
  }
}

TEST(FatRemoval, RemovesEntriesAndScrubsTheirSlots) {
  ZK_REQUIRE_TOOL("mkfs.fat");
  ZK_REQUIRE_TOOL("mcopy");
  ZK_REQUIRE_TOOL("fsck.fat");
  struct Case {
    int bits;
    uint32_t tableOption;
    std::string path;  // below the root
    std::string leaf;  // long name, or the 11 bytes of the short entry
    bool isLong;
    std::string shown;  // the path as fls prints it
  } cases[] = {
      {12, 1, "/" + kLongName, kLongName, true, kLongName},
      {16, 1, "/" + kLongName, kLongName, true, kLongName},
      {32, 1, "/" + kLongName, kLongName, true, kLongName},
      {12, 0, "/SUBDIR/" + kLongName, kLongName, true, "SUBDIR/" + kLongName},
      {16, 1, "/SUBDIR/" + kLongName, kLongName, true, "SUBDIR/" + kLongName},
      {32, 0, "/SUBDIR/SHORT.TXT", "SHORT   TXT", false, "SUBDIR/SHORT.TXT"},
      {16, 0, "/short.txt", "SHORT   TXT", false, "SHORT.TXT"},
      {32, 1, "/EMPTYDIR", "EMPTYDIR   ", false, "EMPTYDIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("FAT" + std::to_string(c.bits) + " " + c.path + " option " + std::to_string(c.tableOption));
    test::ScratchDir dir;
    FatImage im = MakeImage(dir, c.bits);
    const std::vector<uint8_t> before = im.dev->bytes();
    // Find the slots in the directory that holds the entry: the last match in the image
    // belongs to SUBDIR (copied last), the first to the root.
    auto slots = FindSlots(before, c.leaf, c.isLong);
    ASSERT_TRUE(slots);
    if (c.path.rfind("/SUBDIR/", 0) == 0) {
      std::vector<uint8_t> rest(before.begin() + static_cast<std::ptrdiff_t>(slots->shortEntry + 32),
                                before.end());
      auto later = FindSlots(rest, c.leaf, c.isLong);
      ASSERT_TRUE(later);
      slots->shortEntry += 32 + later->shortEntry;
    }
    const std::size_t first = slots->shortEntry - 32 * static_cast<std::size_t>(slots->longSlots);

    MtoolsDeleter deleter(im.img, u"/vol", im.dev);
    FatVolume v(im.dev, u"/vol", 0, c.tableOption);
    ASSERT_GE(v.Mount(nullptr), 0);
    v.SetDeleter(&deleter);
    ASSERT_TRUE(v.RemoveEntry(test::U16("/vol" + c.path), true));
    EXPECT_EQ(deleter.calls, 1);
    const auto& after = im.dev->bytes();
    for (int s = 0; s <= slots->longSlots; ++s) {
      const uint8_t* e = after.data() + first + 32 * static_cast<std::size_t>(s);
      EXPECT_EQ(e[0], 0xE5) << "slot " << s;
      EXPECT_EQ(e[11], 0x08) << "slot " << s;
      EXPECT_EQ(std::count(e, e + 32, 0), 30) << "slot " << s;
    }
    // Nothing outside the scrubbed slots differs from what the file system itself left.
    auto mtoolsOnly = test::ReadImage(im.img);
    ASSERT_EQ(after.size(), mtoolsOnly.size());
    const auto cut = static_cast<std::ptrdiff_t>(first),
               end = static_cast<std::ptrdiff_t>(slots->shortEntry + 32);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + cut, mtoolsOnly.begin()))
        << "changed before the slots";
    EXPECT_TRUE(std::equal(after.begin() + end, after.end(), mtoolsOnly.begin() + end))
        << "changed after the slots";
    test::WriteFile(im.img, after);
    ExpectToolsAgree(im, c.shown);
  }
}

TEST(FatRemoval, RootRegionIsWrittenInOneWriteAndChainsClusterByCluster) {
  ZK_REQUIRE_TOOL("mkfs.fat");
  ZK_REQUIRE_TOOL("mcopy");
  struct Case {
    int bits;
    std::string path;
    bool oneWrite;
  } cases[] = {{16, "/SHORT.TXT", true},
               {12, "/SHORT.TXT", true},
               {32, "/SHORT.TXT", false},
               {16, "/SUBDIR/SHORT.TXT", false}};
  for (const Case& c : cases) {
    test::ScratchDir dir;
    FatImage im = MakeImage(dir, c.bits);
    FatVolume v(im.dev, u"/vol", 0, 1);
    ASSERT_GE(v.Mount(nullptr), 0);
    FatEntryRecord root;
    root.flags = FatEntryRecord::kLive;
    root.firstCluster = c.bits == 32 ? v.rootCluster() : 0;
    FatEntryRecord target;
    target.flags = FatEntryRecord::kLive;
    target.name = test::U16(c.path.substr(c.path.rfind('/') + 1));
    FatEntryRecord holder = root;
    if (c.path.rfind("/SUBDIR/", 0) == 0) {
      FatEntryRecord sub;
      sub.flags = FatEntryRecord::kLive;
      sub.name = u"SUBDIR";
      ASSERT_NE(v.FindEntry(root, sub), 0u);
      holder.firstCluster = sub.firstCluster;
    }
    const uint32_t pos = v.FindEntry(holder, target);
    ASSERT_NE(pos, 0u);
    ASSERT_TRUE(v.ClearEntrySlots(holder, pos));
    const auto chainLength = v.chain().size();
    EXPECT_EQ(im.dev->writes(), c.oneWrite ? 1u : chainLength) << c.bits << " " << c.path;
    if (!c.oneWrite) {
      EXPECT_GT(chainLength, c.bits == 32 ? 0u : 1u);
    }
  }
}

TEST(FatRemoval, RefusedPathsChangeNothing) {
  ZK_REQUIRE_TOOL("mkfs.fat");
  ZK_REQUIRE_TOOL("mcopy");
  test::ScratchDir dir;
  FatImage im = MakeImage(dir, 16);
  struct Failing : EntryDeleter {
    int32_t Attributes(const std::u16string&) override { return 0x80; }
    bool DeleteFile(const std::u16string&) override { return false; }
    bool RemoveDirectory(const std::u16string&) override { return false; }
  } failing;
  const char16_t* paths[] = {
      u"/vol/MISSING.TXT",
      u"/other/SHORT.TXT",
      u"/vol",
      u"/vol/",
      u"/vol/SUBDIR/",
      u"/vol//SHORT.TXT",
      u"/vol/SHORT.TXT/x",
      u"/volSHORT.TXT",
      u"/vol/SUBDIR/MISSING.TXT",
      u"/vol/SHORT.TXT",  // deletion refused by the file system
  };
  for (const char16_t* p : paths) {
    FatVolume v(im.dev, u"/vol", 0, 1);
    ASSERT_GE(v.Mount(nullptr), 0);
    v.SetDeleter(&failing);
    std::string shown(p, p + std::char_traits<char16_t>::length(p));
    EXPECT_FALSE(v.RemoveEntry(p, true)) << shown;
    EXPECT_EQ(im.dev->writes(), 0u) << shown;
  }
}

TEST(FatRemoval, AnEarlierDeletedEntryOfTheSameNameIsNotTaken) {
  ZK_REQUIRE_TOOL("mkfs.fat");
  ZK_REQUIRE_TOOL("mcopy");
  test::ScratchDir dir;
  auto img = dir / "d.img";
  ASSERT_EQ(RunCommand("mkfs.fat -C -F 16 -s 1 " + Quote(img) + " 4096").status, 0);
  test::WriteFile(dir / "AAAA.TXT", std::string("a"));
  test::WriteFile(dir / "SAME.TXT", std::string("s"));
  std::string m = "MTOOLS_SKIP_CHECK=1 ";
  ASSERT_EQ(RunCommand(m + "mcopy -i " + Quote(img) + " " + Quote(dir / "AAAA.TXT") + " " +
                       Quote(dir / "SAME.TXT") + " ::/ && " + m + "mdel -i " + Quote(img) + " ::/AAAA.TXT")
                .status,
            0);
  auto bytes = test::ReadImage(img);
  // Make the deleted entry read as a deleted "SAME.TXT" ("#AME.TXT").
  auto del = FindSlots(bytes,
                       "\xE5"
                       "AAA    TXT",
                       false);
  auto live = FindSlots(bytes, "SAME    TXT", false);
  ASSERT_TRUE(del && live);
  ASSERT_LT(del->shortEntry, live->shortEntry);
  std::memcpy(bytes.data() + del->shortEntry + 1, "AME    TXT", 10);
  auto dev = std::make_shared<MemoryDevice>(bytes);
  FatVolume v(dev, u"/vol", 0, 1);
  ASSERT_GE(v.Mount(nullptr), 0);
  ASSERT_TRUE(v.RemoveEntry(u"/vol/SAME.TXT", false));
  EXPECT_EQ(dev->bytes()[live->shortEntry + 11], 0x08);
  EXPECT_EQ(dev->bytes()[del->shortEntry + 1], 'A') << "the deleted entry was taken for the live one";

  // A deleted target matches deleted entries by the name from its second character.
  FatEntryRecord root;
  root.flags = FatEntryRecord::kLive;
  root.firstCluster = 0;
  FatEntryRecord ghost;
  ghost.flags = FatEntryRecord::kDeleted;
  ghost.name = u"?ame.txt";
  EXPECT_NE(v.FindEntry(root, ghost), 0u);
}

}  // namespace
}  // namespace zk::volume
