// The container reader against hand-built containers and against what the writer makes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "decrypt/container_reader.h"
#include "decrypt/decrypt_jobs.h"
#include "golden.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace zk::test {
namespace fs = std::filesystem;
using decrypt::DecryptContext;

const char kPassword[] = "pass word";

std::u16string U16(const fs::path& p) { return p.u16string(); }

int32_t Read(const fs::path& container, DecryptContext& ctx, std::u16string* out = nullptr) {
  std::u16string path = U16(container);
  ctx.password = kPassword;
  ctx.progress_range = 10;
  int32_t rc = decrypt::ReadContainer(path, out, ctx, nullptr);
  decrypt::DestroyJobProgress();
  return rc;
}

int32_t ReadSimple(const fs::path& container) {
  DecryptContext ctx;
  return Read(container, ctx);
}

int32_t Counter(const fs::path& container) {
  Bytes b = ReadFile(container);
  int32_t c = 0;
  EXPECT_EQ(format::DecryptAttemptBlock(b.data(), &c), format::AttemptBlock::kOk);
  return c;
}

// ---- Hand-built containers -----------------------------------------------------------------

TEST(GoldenContainers, FirstGenerationWithNarrowNames) {
  ScratchDir dir;
  auto key = GoldenKey(kPassword, true);
  Bytes data = RandomBytes(50000, 1);
  Bytes c = Header({.version = 0});
  Append(c, ChunkedEntry(key, {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, '.', 't', 'x', 't'}, data));  // テスト.txt
  WriteFile(dir / "old.zf4", c);
  EXPECT_EQ(ReadSimple(dir / "old.zf4"), 0);
  EXPECT_EQ(ReadFile(dir.path() / fs::path(u8"テスト.txt")), data);
}

TEST(GoldenContainers, HeaderWithoutMagicAndItsVolumes) {
  ScratchDir dir;
  auto key = GoldenKey(kPassword, false);
  Bytes data = RandomBytes(100, 2);
  Bytes stream = StoredZlib10(data);
  Bytes payload = StreamPayload(key, stream, data);
  // Volume 1 holds the record with no payload; the data follows in "x.zf41" (full path + k).
  Bytes v1 = Header({.layout = 1, .predicted = 1, .extra = 1, .magic = false});
  Append(v1, Record(data.size(), 0, 1, Utf16Name(u"a.bin")));
  Bytes v2;
  Put32(v2, static_cast<uint32_t>(payload.size()));
  Put32(v2, 0);
  Append(v2, payload);
  WriteFile(dir / "x.zf4", v1);
  WriteFile(dir / "x.zf41", v2);
  EXPECT_EQ(ReadSimple(dir / "x.zf4"), 0);
  EXPECT_EQ(ReadFile(dir / "a.bin"), data);
}

TEST(GoldenContainers, StreamPayloadStartingInTheNextVolume) {
  ScratchDir dir;
  auto key = GoldenKey(kPassword, false);
  Bytes data = RandomBytes(70000, 3);
  Bytes payload = StreamPayload(key, StoredZlib10(data), data);
  Bytes v1 = Header({.layout = 1, .predicted = 1, .extra = 1});
  Append(v1, Record(data.size(), 0, 1, Utf16Name(u"big.bin")));
  Bytes v2 = Header({.layout = 1, .predicted = 1, .extra = 1, .mark = 0xC9});
  Put32(v2, static_cast<uint32_t>(payload.size()));
  Put32(v2, 0);
  Append(v2, payload);
  WriteFile(dir / "s_1.zfx", v1);
  WriteFile(dir / "s_2.zfx", v2);
  DecryptContext ctx;
  std::u16string path = U16(dir / "s_2.zfx");  // handed the continuation volume
  ctx.password = kPassword;
  EXPECT_EQ(decrypt::ReadContainer(path, nullptr, ctx, nullptr), 0);
  decrypt::DestroyJobProgress();
  EXPECT_EQ(path, U16(dir / "s_1.zfx"));
  EXPECT_EQ(ReadFile(dir / "big.bin"), data);
}

// A stream of 40950 bytes frames as one full piece and a count byte: with the trailer, 9
// bytes follow the piece and are read with it.
TEST(GoldenContainers, CountByteRightAfterAFullPiece) {
  ScratchDir dir;
  auto key = GoldenKey(kPassword, false);
  Bytes data = RandomBytes(40950 - 11, 4);
  Bytes stream = StoredZlib10(data);
  ASSERT_EQ(stream.size(), 40950u);
  Bytes payload = StreamPayload(key, stream, data);
  ASSERT_EQ(payload.size(), 40960u + 9);
  for (bool damage : {false, true}) {
    Bytes p = payload;
    if (damage) p[p.size() - 5] ^= 1;  // the CRC in the trailer
    Bytes c = Header({.layout = 1});
    Append(c, Record(data.size(), static_cast<uint32_t>(p.size()), 0, Utf16Name(u"f.bin")));
    Append(c, p);
    WriteFile(dir / "c.zf4", c);
    fs::remove(dir / "f.bin");
    EXPECT_EQ(ReadSimple(dir / "c.zf4"), damage ? -4 : 0) << damage;
    if (!damage) {
      EXPECT_EQ(ReadFile(dir / "f.bin"), data);
    }
  }
}

TEST(GoldenContainers, HeadLengthAndNameLengthBounds) {
  ScratchDir dir;
  auto key = GoldenKey(kPassword, false);
  struct Case {
    std::size_t head_data;  // stored bytes in the head (a packed block of head_data + 15 bytes)
    int length_fix;         // added to the length byte
    std::size_t name_bytes;
    int32_t expected;
  } cases[] = {
      {1, 0, 10, 0},     // L = 16
      {49, 0, 10, 0},    // L = 64
      {1, -1, 10, -1},   // L = 15
      {49, +1, 10, -1},  // L = 65
      {1, 0, 512, 0},    // longest name
      {1, 0, 513, -1},   // one byte more
  };
  for (const auto& k : cases) {
    Bytes data = RandomBytes(k.head_data, 5);
    Bytes head = Encrypt(key, StoredPacked(data));
    // Components of 100 characters, so that each stays within the file system's limit.
    std::size_t units = k.name_bytes % 2 ? k.name_bytes : k.name_bytes / 2;
    std::u16string text(units, u'n');
    for (std::size_t i = 100; i + 1 < units; i += 101) text[i] = u'\\';
    Bytes name;
    if (k.name_bytes % 2) {
      for (char16_t ch : text) name.push_back(static_cast<uint8_t>(ch));
    } else {
      name = Utf16Name(text);
    }
    GoldenHeader g;
    if (k.name_bytes % 2) g.version = 20;  // narrow names
    Bytes c = Header(g);
    Append(c, Record(data.size(), 0, 0, name));
    c.push_back(static_cast<uint8_t>(head.size() + k.length_fix));
    Append(c, head);
    fs::path sub = dir / ("case" + std::to_string(&k - cases));
    fs::create_directory(sub);
    WriteFile(sub / "h.zf4", c);
    EXPECT_EQ(ReadSimple(sub / "h.zf4"), k.expected)
        << k.head_data << " " << k.length_fix << " " << k.name_bytes;
  }
}

TEST(GoldenContainers, NamesLeadingOutOfTheDestinationAreRefused) {
  ScratchDir dir;
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "elsewhere");
  const bool linked = zk::test::MakeSymlink(dir / "elsewhere", dir / "out" / "link", true);
  auto key = GoldenKey(kPassword, false);
  for (std::u16string name : {u"..\\escape.txt", u"\\abs.txt", u"C:x.txt", u"a\\\\b.txt", u"a\\",
                              u"link\\x.txt", u"sub/../../x.txt"}) {
    if (!linked && name == u"link\\x.txt") continue;  // a plain folder "link" would be fine
    Bytes c = Header({});
    Append(c, ChunkedEntry(key, Utf16Name(name), {'h', 'i'}));
    WriteFile(dir / "out" / "bad.zf4", c);
    EXPECT_EQ(ReadSimple(dir / "out" / "bad.zf4"), -1);
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  // A planted link as the file itself is not written through.
  if (!zk::test::MakeSymlink(dir / "elsewhere" / "t.txt", dir / "out" / "t.txt", false))
    GTEST_SKIP() << zk::test::kNoSymlinks;
  Bytes c = Header({});
  Append(c, ChunkedEntry(key, Utf16Name(u"t.txt"), {'h', 'i'}));
  WriteFile(dir / "out" / "bad.zf4", c);
  ScriptedHost host;
  host.overwrite_answers = {ZK_OVERWRITE_YES};
  EXPECT_EQ(ReadSimple(dir / "out" / "bad.zf4"), -1);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "t.txt"));
}

// ---- The attempt counter -----------------------------------------------------------------------

TEST(AttemptCounter, LoweredOncePerWrongPasswordThenUsedUp) {
  ScratchDir dir;
  auto key = GoldenKey("another", false);
  Bytes c = Header({.counter = 1, .limit = 3});
  Append(c, ChunkedEntry(key, Utf16Name(u"a.txt"), RandomBytes(100, 6)));
  WriteFile(dir / "a.zf4", c);
  // Times are kept as FILETIME, in 100 ns units, so they come back to that unit. The file
  // clock's epoch lies in the future and its times are negative: floor (not a truncating
  // cast, which moves such a time up a unit when only the digits below 100 ns are dropped).
  using FileTimeUnits = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  auto write_time = [&] {
    return std::chrono::floor<FileTimeUnits>(fs::last_write_time(dir / "a.zf4").time_since_epoch());
  };
  auto before = write_time();
  EXPECT_EQ(ReadSimple(dir / "a.zf4"), -4);
  EXPECT_EQ(Counter(dir / "a.zf4"), 0);
  EXPECT_EQ(write_time().count(), before.count());  // the container's time is put back
  EXPECT_EQ(ReadSimple(dir / "a.zf4"), -7);
  EXPECT_FALSE(fs::exists(dir / "a.txt"));
}

TEST(AttemptCounter, ResetToTheLimitOnlyWhenTheContainerStays) {
  ScratchDir dir;
  auto key = GoldenKey(kPassword, false);
  for (uint32_t layout : {0u, 1u}) {
    for (int32_t del : {0, 1}) {
      Bytes data = RandomBytes(3000, 7);
      Bytes c = Header({.counter = 2, .limit = 3, .layout = layout});
      if (layout == 0) {
        Append(c, ChunkedEntry(key, Utf16Name(u"a.txt"), data));
      } else {
        Bytes p = StreamPayload(key, StoredZlib10(data), data);
        Append(c, Record(data.size(), static_cast<uint32_t>(p.size()), 0, Utf16Name(u"a.txt")));
        Append(c, p);
      }
      WriteFile(dir / "a.zf4", c);
      DecryptContext ctx;
      ctx.delete_mode = del;
      ScriptedHost host;
      host.overwrite_answers = {ZK_OVERWRITE_ALL};
      EXPECT_EQ(Read(dir / "a.zf4", ctx), 0);
      EXPECT_EQ(Counter(dir / "a.zf4"), del ? 2 : 3) << layout << del;
    }
  }
}

TEST(AttemptCounter, UnlimitedNeverChanges) {
  ScratchDir dir;
  auto key = GoldenKey("another", false);
  Bytes c = Header({});
  Append(c, ChunkedEntry(key, Utf16Name(u"a.txt"), RandomBytes(100, 8)));
  WriteFile(dir / "a.zf4", c);
  EXPECT_EQ(ReadSimple(dir / "a.zf4"), -4);
  EXPECT_EQ(ReadFile(dir / "a.zf4"), c);
}

TEST(Header, NotAContainer) {
  ScratchDir dir;
  WriteFile(dir / "n.zf4", RandomBytes(200, 9));
  EXPECT_EQ(ReadSimple(dir / "n.zf4"), -2);
  WriteFile(dir / "short.zf4", RandomBytes(50, 9));
  EXPECT_EQ(ReadSimple(dir / "short.zf4"), -1);
}

// ---- Overwrite answers ---------------------------------------------------------------------------

TEST(Overwrite, NoThenYesKeepsMinusTenInTheChunkedLayout) {
  ScratchDir dir;
  auto key = GoldenKey(kPassword, false);
  Bytes a = RandomBytes(50000, 10), b = RandomBytes(500, 11), c2 = RandomBytes(90, 12);
  Bytes c = Header({.folder = 1});
  Append(c, ChunkedEntry(key, Utf16Name(u"a"), a));
  Append(c, ChunkedEntry(key, Utf16Name(u"b"), b));
  Append(c, ChunkedEntry(key, Utf16Name(u"c"), c2));
  WriteFile(dir / "x.zf4", c);
  WriteFile(dir / "a", std::string("old a"));
  WriteFile(dir / "b", std::string("old b"));
  ScriptedHost host;
  host.overwrite_answers = {ZK_OVERWRITE_NO, ZK_OVERWRITE_YES};
  EXPECT_EQ(ReadSimple(dir / "x.zf4"), -10);
  EXPECT_EQ(ReadFile(dir / "a"), Bytes({'o', 'l', 'd', ' ', 'a'}));
  EXPECT_EQ(ReadFile(dir / "b"), b);
  EXPECT_EQ(ReadFile(dir / "c"), c2);
  ASSERT_EQ(host.Count("message_box"), 1);
  EXPECT_EQ(host.CallsOf("message_box")[0].text, u"復号化がキャンセルされました。");
}

TEST(Overwrite, CancelStopsWithMinusThree) {
  ScratchDir dir;
  auto key = GoldenKey(kPassword, false);
  Bytes c = Header({});
  Append(c, ChunkedEntry(key, Utf16Name(u"a"), RandomBytes(10, 13)));
  WriteFile(dir / "x.zf4", c);
  WriteFile(dir / "a", std::string("old"));
  ScriptedHost host;
  host.overwrite_answers = {ZK_OVERWRITE_CANCEL};
  EXPECT_EQ(ReadSimple(dir / "x.zf4"), -3);
}

// A name met twice in a folder the restore has just made is asked about the second time (the
// first file is there by then); one that differs only in case is looked up, which finds the
// first file only where the file system ignores case.
TEST(Overwrite, ANameMetTwiceInANewFolderIsAsked) {
  auto key = GoldenKey(kPassword, false);
  for (uint32_t layout : {0u, 1u}) {
    SCOPED_TRACE(layout);
    ScratchDir dir;
    WriteFile(dir / "probe", std::string("x"));
    const bool ignores_case = fs::exists(dir / "PROBE");
    // Windows opens "d." as "d": a second name for the same file there.
    const bool drops_dots = fs::exists(dir / "probe.");
    const Bytes first = RandomBytes(300, 20), other = RandomBytes(200, 21), again = RandomBytes(100, 22);
    Bytes c = Header({.layout = layout, .folder = 1});
    for (auto [name, data] : {std::pair{u"new\\a.txt", &first},
                              {u"new\\b", &other},
                              {u"new\\A.txt", &again},
                              {u"new\\b", &again},
                              {u"new\\c", &again},
                              {u"new\\d", &first},
                              {u"new\\d.", &again}}) {
      if (layout == 0) {
        Append(c, ChunkedEntry(key, Utf16Name(name), *data));
      } else {
        Bytes p = StreamPayload(key, StoredZlib10(*data), *data);
        Append(c, Record(data->size(), static_cast<uint32_t>(p.size()), 0, Utf16Name(name)));
        Append(c, p);
      }
    }
    WriteFile(dir / "x.zf4", c);
    ScriptedHost host;
    host.overwrite_answers = {ZK_OVERWRITE_YES, ZK_OVERWRITE_YES, ZK_OVERWRITE_YES};
    EXPECT_EQ(ReadSimple(dir / "x.zf4"), 0);
    ASSERT_EQ(host.Count("overwrite"), 1 + ignores_case + drops_dots);
    EXPECT_EQ(host.last_path, (dir / "new" / (drops_dots ? "d." : "b")).u16string());
    EXPECT_EQ(ReadFile(dir / "new" / "d"), drops_dots ? again : first);
    EXPECT_EQ(ReadFile(dir / "new" / "a.txt"), ignores_case ? again : first);
    EXPECT_EQ(ReadFile(dir / "new" / "A.txt"), again);
    EXPECT_EQ(ReadFile(dir / "new" / "b"), again);
    EXPECT_EQ(ReadFile(dir / "new" / "c"), again);
  }
}

}  // namespace zk::test
