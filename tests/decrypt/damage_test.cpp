// Damaged containers are told apart from a wrong password wherever the format holds what
// tells: real containers from the writer, cut or changed in place, must not restore as a
// success, and must not cost an attempt when the password was right.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>

#include "decrypt/container_reader.h"
#include "format/failure_record.h"
#include "golden.h"
#include "protected/protected_file.h"
#include "support/scratch.h"
#include "support/scripted_host.h"

namespace zk::test {
namespace fs = std::filesystem;
using decrypt::DecryptContext;
using format::FailureKind;

namespace {

const char kPw[] = "damage";

int32_t EncryptItem(const fs::path& item, int32_t layout, int32_t attempts, int split_mib) {
  std::u16string p = item.u16string();
  const char16_t* items[] = {p.c_str()};
  ZkStringList list{1, items};
  ZkRestoreInfo info{};
  format::Store32(info.bytes + 1024, static_cast<uint32_t>(split_mib));
  return cfEncryptProcess(&list, kPw, layout, 0, attempts, 21 << 24, 0, &info);
}

// Restores container into dest with the password; the reader's result.
int32_t Restore(const fs::path& container, const fs::path& dest, const char* password = kPw) {
  fs::create_directories(dest);
  std::u16string path = container.u16string();
  std::u16string out = dest.u16string() + u"/";
  DecryptContext ctx;
  ctx.password = password;
  ctx.progress_range = 10;
  ctx.overwrite_mode = decrypt::kOverwriteAll;
  int32_t rc = decrypt::ReadContainer(path, &out, ctx, nullptr);
  decrypt::DestroyJobProgress();
  return rc;
}

// Lists container through the export, checking the password; the export's result.
int32_t ListChecked(const fs::path& container) {
  ZkGlobal block = ZkGlobalAlloc(sizeof(ZkListContext));
  auto* lc = static_cast<ZkListContext*>(ZkGlobalLock(block));
  lc->password = kPw;
  ZkGlobalUnlock(block);
  std::u16string path = container.u16string();
  path.resize(std::max<std::size_t>(path.size() + 1, 261), 0);
  int32_t rc = cfDecrypt_List_File(path.data(), nullptr, block);
  ZkGlobalFree(block);
  return rc;
}

int32_t Counter(const fs::path& container) {
  Bytes b = ReadFile(container);
  int32_t c = 0;
  EXPECT_EQ(format::DecryptAttemptBlock(b.data(), &c), format::AttemptBlock::kOk);
  return c;
}

void FlipBit(const fs::path& file, std::size_t offset, int bit) {
  Bytes b = ReadFile(file);
  b.at(offset) ^= static_cast<uint8_t>(1u << bit);
  WriteFile(file, b);
}

// Where each entry of a single-volume container starts and where its pieces are, read from
// the container's own bytes.
struct EntryAt {
  std::size_t record = 0;  // offset of the record
  std::size_t data = 0;    // offset of the first payload byte (the head's length byte)
  std::size_t end = 0;     // offset just after the entry
};
std::vector<EntryAt> EntriesOf(const Bytes& c, bool chunked) {
  std::vector<EntryAt> out;
  std::size_t at = format::kHeaderSize;
  while (at + format::kEntryRecordSize <= c.size()) {
    auto r = format::EntryRecord::Decode(&c[at]);
    EntryAt e;
    e.record = at;
    e.data = at + format::kEntryRecordSize + r.name_bytes;
    e.end = e.data;
    if (r.size) e.end += (chunked ? 1 + c.at(e.data) : 0) + r.payload;
    out.push_back(e);
    at = e.end;
  }
  return out;
}

// A folder of four files: one empty, one within the head, one across pieces, one small.
void MakeFolder(const fs::path& root) {
  fs::create_directories(root / "sub");
  WriteFile(root / "empty", Bytes{});
  WriteFile(root / "five", std::string("fives"));
  WriteFile(root / "sub" / "wide.bin", RandomBytes(40993, 1));
  WriteFile(root / "sub" / "last.bin", RandomBytes(100, 2));
}

class DamageByLayout : public ::testing::TestWithParam<int32_t> {};
INSTANTIATE_TEST_SUITE_P(Layouts, DamageByLayout, ::testing::Values(0, 1));

}  // namespace

// Cuts at every entry boundary and inside every entry of a real container. Inside an entry
// the cut always shows; at a boundary only when no entry is left (the format keeps no count
// of entries, so a folder container cut after a whole entry reads as a smaller folder).
TEST_P(DamageByLayout, TruncationAtEveryEntryBoundaryAndInsideEntries) {
  ScratchDir dir;
  MakeFolder(dir / "f");
  ASSERT_EQ(EncryptItem(dir / "f", GetParam(), 0, 2000), 0);
  const Bytes whole = ReadFile(dir / "f.zf4");
  const auto entries = EntriesOf(whole, GetParam() == 0);
  ASSERT_EQ(entries.size(), 4u);
  ASSERT_EQ(entries.back().end, whole.size());
  struct Cut {
    std::size_t length;
    bool told;  // reported as damage
  };
  std::vector<Cut> cuts{{format::kHeaderSize, true}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    cuts.push_back({e.record + 20, true});  // inside the record
    cuts.push_back({e.data - 1, true});     // inside the name
    if (e.end > e.data) cuts.push_back({(e.data + e.end) / 2, true});
    if (i + 1 < entries.size()) cuts.push_back({e.end, false});  // between entries
  }
  for (const Cut& cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut.length));
    fs::path sub = dir / ("c" + std::to_string(cut.length));
    fs::create_directories(sub);
    WriteFile(sub / "f.zf4", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut.length)));
    int32_t rc = Restore(sub / "f.zf4", sub / "out");
    if (cut.told) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(format::LastFailure().kind, FailureKind::kDamaged);
      EXPECT_EQ(format::LastFailure().path, (sub / "f.zf4").u16string());
    } else {
      EXPECT_EQ(rc, 0);
    }
  }
}

// A container made from one file holds exactly one entry: its header alone is damage.
TEST_P(DamageByLayout, SingleFileContainerCutAfterItsHeader) {
  ScratchDir dir;
  WriteFile(dir / "a.bin", RandomBytes(5000, 3));
  ASSERT_EQ(EncryptItem(dir / "a.bin", GetParam(), 0, 2000), 0);
  Bytes c = ReadFile(dir / "a_bin.zf4");
  c.resize(format::kHeaderSize);
  WriteFile(dir / "a_bin.zf4", c);
  EXPECT_EQ(Restore(dir / "a_bin.zf4", dir / "out"), -1);
  EXPECT_EQ(format::LastFailure().kind, FailureKind::kDamaged);
}

// The size a record declares is compared with what comes out.
TEST_P(DamageByLayout, DeclaredSizeMustMatchTheBytesRestored) {
  ScratchDir dir;
  const Bytes data = RandomBytes(90000, 4);
  WriteFile(dir / "a.bin", data);
  ASSERT_EQ(EncryptItem(dir / "a.bin", GetParam(), 0, 2000), 0);
  const Bytes whole = ReadFile(dir / "a_bin.zf4");
  for (int64_t change : {int64_t{1}, int64_t{-1}, int64_t{40960}, int64_t{1} << 32}) {
    SCOPED_TRACE(change);
    Bytes c = whole;
    format::Store64(&c[format::kHeaderSize],
                    static_cast<uint64_t>(static_cast<int64_t>(data.size()) + change));
    fs::path sub = dir / ("s" + std::to_string(change));
    fs::create_directories(sub);
    WriteFile(sub / "a_bin.zf4", c);
    EXPECT_NE(Restore(sub / "a_bin.zf4", sub / "out"), 0);
    EXPECT_EQ(format::LastFailure().kind, FailureKind::kDamaged);
    EXPECT_EQ(format::LastFailure().entry, u"a.bin");
  }
}

// Volumes of a split set: a volume of another set of the same shape, a volume standing in
// for the next one, a segment header that gives no data, and a volume of another shape. In
// the chunked layout a volume of another set made with the same password, limit and sizes
// cannot be told: its header is the same and raw chunks carry no check value.
TEST_P(DamageByLayout, ForeignDuplicatedAndEmptySegmentVolumes) {
  ScratchDir dir;
  for (const char* name : {"a", "b"}) {
    fs::create_directories(dir / name);
    WriteFile(dir / name / "x.bin", RandomBytes(2600000, name[0]));
    ASSERT_EQ(EncryptItem(dir / name, GetParam(), 3, 1), 0);
  }
  WriteFile(dir / "other.bin", RandomBytes(2600000, 9));
  ASSERT_EQ(EncryptItem(dir / "other.bin", GetParam(), 5, 1), 0);
  ASSERT_TRUE(fs::exists(dir / "a.zf42"));
  ASSERT_TRUE(fs::exists(dir / "b.zf42"));
  ASSERT_EQ(Restore(dir / "a.zf4", dir / "good"), 0);
  ASSERT_EQ(ReadFile(dir / "good" / "a" / "x.bin"), ReadFile(dir / "a" / "x.bin"));

  struct Case {
    const char* what;
    fs::path volume;  // the volume replaced
    Bytes with;
    std::vector<FailureKind> kinds;  // what the record may say; none: not told
  };
  Bytes empty_segment = ReadFile(dir / "a.zf41");
  format::Store32(&empty_segment[format::kHeaderSize], 0);
  const std::vector<FailureKind> set_damage{FailureKind::kDamaged, FailureKind::kForeignVolume};
  const bool chunked = GetParam() == 0;
  const Case cases[] = {
      {"same shape, other set", dir / "a.zf41", ReadFile(dir / "b.zf41"),
       chunked ? std::vector<FailureKind>{} : set_damage},
      {"second volume twice", dir / "a.zf42", ReadFile(dir / "a.zf41"), set_damage},
      {"zero segment length", dir / "a.zf41", empty_segment, {FailureKind::kDamaged}},
      {"other shape", dir / "a.zf41", ReadFile(dir / "other_bin.zf41"), {FailureKind::kForeignVolume}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Bytes kept = ReadFile(k.volume);
    WriteFile(k.volume, k.with);
    fs::path out = dir / "out" / k.what;
    const int32_t rc = Restore(dir / "a.zf4", out);
    WriteFile(k.volume, kept);
    if (k.kinds.empty()) {
      EXPECT_EQ(rc, 0);
      continue;
    }
    EXPECT_NE(rc, 0);  // -1, or -4 for a stream that does not check (no attempt is counted)
    const auto& f = format::LastFailure();
    EXPECT_NE(std::find(k.kinds.begin(), k.kinds.end(), f.kind), k.kinds.end()) << static_cast<int>(f.kind);
    EXPECT_EQ(f.path.rfind((dir / "a.zf4").u16string(), 0), 0u);  // a volume of this set
    EXPECT_EQ(Counter(dir / "a.zf4"), 3);
  }
}

// A changed layout word: the entries decode in the other layout, so the password is right.
TEST_P(DamageByLayout, ChangedLayoutWordCostsNoAttempt) {
  ScratchDir dir;
  WriteFile(dir / "a.bin", RandomBytes(70000, 14));
  ASSERT_EQ(EncryptItem(dir / "a.bin", GetParam(), 4, 2000), 0);
  Bytes c = ReadFile(dir / "a_bin.zf4");
  format::Store32(&c[format::kOffLayout], GetParam() == 0 ? 1 : 0);
  WriteFile(dir / "a_bin.zf4", c);
  // -4 when the first piece looked like a wrong password; -1 when a stream read as chunks
  // gives a head length outside 16..64, which no password explains.
  EXPECT_NE(Restore(dir / "a_bin.zf4", dir / "out"), 0);
  EXPECT_EQ(format::LastFailure().kind, FailureKind::kDamaged) << format::LastFailure().detail;
  EXPECT_EQ(Counter(dir / "a_bin.zf4"), 4);
  if (GetParam() == 0) {
    EXPECT_EQ(Restore(dir / "a_bin.zf4", dir / "out", "not it"), -4);
    EXPECT_EQ(format::LastFailure().kind, FailureKind::kWrongPassword);
    EXPECT_EQ(Counter(dir / "a_bin.zf4"), 3);
  }
}

// A later volume handed in leads to the first one, which must head the same set.
TEST(Damage, FirstVolumeOfAnotherShapeIsForeign) {
  ScratchDir dir;
  for (const char* name : {"a", "b"}) {
    fs::create_directories(dir / name);
    WriteFile(dir / name / "x.bin", RandomBytes(2600000, name[0]));
    std::u16string p = (dir / name).u16string();
    const char16_t* items[] = {p.c_str()};
    ZkStringList list{1, items};
    ZkRestoreInfo info{};
    const std::u16string image = u"ZFE4DEFAULT";
    for (std::size_t i = 0; i < image.size(); ++i) format::Store16(info.bytes + 2 * i, image[i]);
    format::Store32(info.bytes + 1024, 1);
    ASSERT_EQ(cfEncryptProcess(&list, kPw, 0, 0, name[0] == 'a' ? 3 : 4, 21 << 24, 0, &info), 0);
  }
  ASSERT_TRUE(fs::exists(dir / "a_3.jpg"));
  fs::remove(dir / "a_1.jpg");  // copy_file cannot replace a file with the MinGW run-time library
  fs::copy_file(dir / "b_1.jpg", dir / "a_1.jpg");
  std::u16string given = (dir / "a_3.jpg").u16string();
  const char16_t* items[] = {given.c_str()};
  ZkStringList list{1, items};
  int32_t met = 0;
  EXPECT_EQ(cfDecryptProcess(&list, kPw, 0, &met, nullptr), -1);
  ZkFailureInfo why{};
  EXPECT_EQ(ZkLastFailure(&why), ZK_FAILURE_FOREIGN_VOLUME);
  EXPECT_EQ(std::u16string(why.path), given);
}

// A changed piece of an entry: damage, and no attempt is lost, once the password shows right
// (the stream header, the zero filler, an earlier entry or the next one). A change in the only
// block that holds that known plaintext of a container's only entry cannot be told from a
// wrong password.
TEST_P(DamageByLayout, ChangedFirstPieceCostsNoAttempt) {
  ScratchDir dir;
  fs::create_directories(dir / "f");
  WriteFile(dir / "f" / "1.bin", RandomBytes(200000, 5));
  WriteFile(dir / "f" / "2.bin", RandomBytes(200000, 6));
  ASSERT_EQ(EncryptItem(dir / "f", GetParam(), 4, 2000), 0);
  const Bytes whole = ReadFile(dir / "f.zf4");
  const auto entries = EntriesOf(whole, GetParam() == 0);
  ASSERT_EQ(entries.size(), 2u);
  const std::size_t first = entries[0].data + (GetParam() == 0 ? 1 : 0);  // first cipher byte
  const std::size_t second = entries[1].data + (GetParam() == 0 ? 1 : 0);
  // Block 0: in the chunked layout the zero filler at the end of the first piece still
  // decrypts right; in a stream the next entry shows the password right.
  // With the first piece's last block changed too, only the next entry can show it.
  const std::size_t first_last = GetParam() == 0 ? first + whole.at(entries[0].data) - 3 : first + 40;
  struct Case {
    const char* what;
    std::size_t offset, also;  // also: a second changed byte, or 0
    FailureKind kind;
  } cases[] = {
      {"first entry, block 0", first + 3, 0, FailureKind::kDamaged},
      {"first entry, blocks 0 and last", first + 3, first_last, FailureKind::kDamaged},
      {"first entry, block 1", first + 20, 0, FailureKind::kDamaged},
      {"first entry, a later piece", first + 100000, 0, FailureKind::kDamaged},
      {"second entry, block 0", second + 3, 0, FailureKind::kDamaged},
  };
  for (const Case& k : cases) {
    if (GetParam() == 0 && k.offset == first + 100000) continue;  // raw chunks: see the next test
    SCOPED_TRACE(k.what);
    fs::path sub = dir / k.what;
    fs::create_directories(sub);
    WriteFile(sub / "f.zf4", whole);
    FlipBit(sub / "f.zf4", k.offset, 2);
    if (k.also) FlipBit(sub / "f.zf4", k.also, 5);
    int32_t rc = Restore(sub / "f.zf4", sub / "out");
    EXPECT_NE(rc, 0);
    EXPECT_EQ(format::LastFailure().kind, k.kind) << format::LastFailure().detail;
    // A listing that checks the password tells the same (it decodes first pieces only).
    if (k.offset < second) {
      EXPECT_NE(ListChecked(sub / "f.zf4"), 0);
      EXPECT_EQ(format::LastFailure().kind, k.kind);
    }
    EXPECT_EQ(Counter(sub / "f.zf4"), 4);
  }
  // A wrong password is still one.
  WriteFile(dir / "w.zf4", whole);
  EXPECT_EQ(Restore(dir / "w.zf4", dir / "w", "not it"), -4);
  EXPECT_EQ(format::LastFailure().kind, FailureKind::kWrongPassword);
  EXPECT_EQ(Counter(dir / "w.zf4"), 3);
  // The limit: a stream's first block of the only entry.
  if (GetParam() == 1) {
    WriteFile(dir / "one.bin", RandomBytes(1000, 12));
    ASSERT_EQ(EncryptItem(dir / "one.bin", 1, 4, 2000), 0);
    const auto one = EntriesOf(ReadFile(dir / "one_bin.zf4"), false);
    FlipBit(dir / "one_bin.zf4", one.at(0).data + 3, 2);
    EXPECT_EQ(Restore(dir / "one_bin.zf4", dir / "one"), -4);
    EXPECT_EQ(format::LastFailure().kind, FailureKind::kWrongPassword);
    EXPECT_EQ(Counter(dir / "one_bin.zf4"), 3);
  }
}

// Raw chunks carry no check value; the last one's zero filler still shows a change there.
TEST(Damage, LastRawChunkFillerShowsAChange) {
  ScratchDir dir;
  WriteFile(dir / "a.bin", RandomBytes(40960 + 32 + 5, 7));
  ASSERT_EQ(EncryptItem(dir / "a.bin", 0, 0, 2000), 0);
  Bytes c = ReadFile(dir / "a_bin.zf4");
  c[c.size() - 2] ^= 0x10;  // the last cipher block, before the count byte
  WriteFile(dir / "a_bin.zf4", c);
  EXPECT_EQ(Restore(dir / "a_bin.zf4", dir / "out"), -1);
  EXPECT_EQ(format::LastFailure().kind, FailureKind::kDamaged);
}

// Protected files: a changed random value (bytes 32-47) makes every file garbage; the zero
// padding of a file whose length is not a multiple of 16 shows it before anything is
// written. The opening block (48-63) only chains the first data block: a change there alters
// the same bit of the first file's first 16 bytes, which nothing in the format can tell.
TEST(ProtectedDamage, FlippedHeaderBitsAreToldWhereTheFormatCan) {
  ScratchDir dir;
  fs::create_directories(dir / "f");
  const Bytes first = RandomBytes(5000, 10), second = RandomBytes(333, 11);
  WriteFile(dir / "f" / "a.bin", first);
  WriteFile(dir / "f" / "b.bin", second);
  const std::u16string folder = (dir / "f").u16string();
  ASSERT_EQ(KvEncrypt(folder.c_str(), kPw, -2, 0, 0, 0, 0, 1, dir.path().u16string().c_str()), 1);
  const Bytes whole = ReadFile(dir / "f.zf4");
  // Each derivation costs a curve multiplication: a spread of bytes and bits, not all 256.
  const std::size_t bytes[] = {32, 35, 38, 41, 44, 47, 48, 55, 63};
  int told = 0, cases = 0;
  for (std::size_t byte : bytes) {
    const int bit = static_cast<int>(byte % 8);
    ++cases;
    Bytes c = whole;
    c[byte] ^= static_cast<uint8_t>(1u << bit);
    const fs::path file = dir / "x.zf4", out = dir / ("o" + std::to_string(cases));
    WriteFile(file, c);
    fs::create_directories(out);
    const std::u16string dest = out.u16string() + u"/";
    const int32_t rc = KvDecrypt(file.u16string().c_str(), kPw, 0, 1, dest.c_str(), 1);
    if (byte < 48) {
      EXPECT_EQ(rc, -1) << byte << "." << bit;
      EXPECT_EQ(format::LastFailure().kind, FailureKind::kDamaged);
      EXPECT_TRUE(fs::is_empty(out)) << "nothing is restored from a file known damaged";
      told += rc == -1;
    } else {
      ASSERT_EQ(rc, 1);
      Bytes a = ReadFile(out / "f" / "a.bin");
      ASSERT_EQ(a.size(), first.size());
      EXPECT_TRUE(std::equal(a.begin() + 16, a.end(), first.begin() + 16));
      EXPECT_EQ(ReadFile(out / "f" / "b.bin"), second);
    }
  }
  EXPECT_EQ(told, 6);
}

// Wrong passwords tried at the same time by many processes lower the counter once each,
// and never below 0.
TEST(AttemptCounterUnderLoad, ConcurrentWrongPasswordsAreAllCounted) {
#ifdef _WIN32
  GTEST_SKIP() << "the concurrent tries are forked processes (POSIX)";
#else
  struct Case {
    int32_t attempts;
    int tries;
    int32_t left;
  } cases[] = {{30, 20, 10}, {5, 20, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.attempts);
    ScratchDir dir;
    WriteFile(dir / "a.bin", RandomBytes(1000, 8));
    ASSERT_EQ(EncryptItem(dir / "a.bin", 0, k.attempts, 2000), 0);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < k.tries; ++i) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        char byte;
        (void)!::read(go[0], &byte, 1);  // all start when the parent closes its end
        int32_t rc = Restore(dir / "a_bin.zf4", dir / ("o" + std::to_string(i)), "wrong");
        ::_exit(rc == -4 || rc == -7 ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    int failed = 0;
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Counter(dir / "a_bin.zf4"), k.left);
  }
#endif
}

// The same for protected files, whose counter KvDecrypt lowers.
TEST(AttemptCounterUnderLoad, ConcurrentWrongPasswordsOnAProtectedFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the concurrent tries are forked processes (POSIX)";
#else
  ScratchDir dir;
  WriteFile(dir / "p.bin", RandomBytes(100, 13));
  const std::u16string item = (dir / "p.bin").u16string(), file = (dir / "p_bin.zf4").u16string();
  ASSERT_EQ(KvEncrypt(item.c_str(), kPw, 20, 0, 0, 0, 0, 1, dir.path().u16string().c_str()), 1);
  const int tries = 12;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < tries; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      (void)!::read(go[0], &byte, 1);
      const std::u16string dest = dir.path().u16string() + u"/";
      ::_exit(KvDecrypt(file.c_str(), "wrong", 0, 1, dest.c_str(), 1) == -10 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failed, 0);
  auto counter = protect::ProtectedFileCounter(file);
  ASSERT_TRUE(counter.has_value());
  EXPECT_EQ(*counter, 20 - tries);
#endif
}

}  // namespace zk::test
