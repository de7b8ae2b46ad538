// One program for both builds, to compare what they make from the same inputs.
//
//   driver tree DIR                 writes the fixed sources DIR/tree and DIR/chain
//   driver make DIR OUT             artefacts of the sources in DIR through the exports, into OUT
//   driver restore IN OUT           restores the artefacts in IN (made by either build) into
//                                   OUT and writes OUT/digests.txt: a check line per
//                                   artefact ("ok" or what failed) and a file line per
//                                   restored file (path, size, digest, last write time)
//   driver passwords TABLE          the engine's ANSI bytes (code page 932) of each password
//   driver codepage-all             the same for every UTF-16 unit but the surrogates
//
// Every artefact is made with fixed passwords, inputs, times and a fixed random source, so
// that two builds of the same sources must write the same bytes. OUT/manifest.txt lists the
// artefacts: "exact" ones are compared byte for byte, "restore" ones (folders whose listing
// order is the platform's, packed protected files, which carry the time of their packing)
// only by what they restore; the last field says what a restore must give.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/strings.h"
#include "protected/kv_random.h"
#include "zark/zark.h"

namespace fs = std::filesystem;
namespace pf = zk::platform;

namespace {

#ifdef _WIN32
constexpr char16_t kSep = u'\\';
#else
constexpr char16_t kSep = u'/';
#endif

constexpr const char* kPassword = "conformance-パス";  // UTF-8 in the source; see AnsiPassword
constexpr uint64_t kSecond = 10000000;                 // FILETIME units
constexpr uint64_t kBaseTime = 132588000000000000;     // 2021-02-26, whole seconds

// The passwords of the key derivation artefact; the block artefacts use the last one's key.
constexpr const char* kKeyPasswords[] = {"a", "password", kPassword, "パスワード日本語", "ﾊﾟｽﾜｰﾄﾞ"};

int g_failures = 0;

void Fail(const std::string& what) {
  std::fprintf(stderr, "driver: %s\n", what.c_str());
  ++g_failures;
}

std::u16string Wide(const std::string& utf8) {
  auto w = pf::Utf8ToUtf16(utf8);
  if (!w) {
    Fail("not UTF-8: " + utf8);
    return {};
  }
  return *w;
}

std::string Narrow(const std::u16string& wide) { return pf::Utf16ToUtf8Replacing(wide); }

// A path in the platform's form (names in this program use '/').
fs::path PathOf(const std::u16string& p) { return fs::path(p).make_preferred(); }
std::u16string WideOf(const fs::path& p) { return fs::path(p).make_preferred().u16string(); }

std::u16string Join(const std::u16string& a, const std::u16string& b) {
  if (!a.empty() && a.back() == kSep) return a + b;
  return a + kSep + b;
}

// The password as the exports take it: bytes of code page 932.
std::string Ansi(const char* utf8) {
  auto bytes = pf::Utf16ToCodePage(Wide(utf8), 932);
  if (!bytes) {
    Fail(std::string("no code page 932 form: ") + utf8);
    return "x";
  }
  return *bytes;
}

// Deterministic bytes: xorshift64 from a seed.
std::string PseudoRandom(std::size_t n, uint64_t seed) {
  std::string out(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 32);
  }
  return out;
}

std::string Repeat(const std::string& s, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

std::string Hex(const uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
std::string Hex(const std::string& s) { return Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) Fail("cannot write " + p.string());
}

// ---- The fixed tree ----------------------------------------------------------------------

struct TreeFile {
  const char* name;  // UTF-8, '/' between folders
  std::string data;
};

// Two source trees. "tree" has folders of several entries, whose order the engine takes from
// the platform's listing (and Linux and Wine list in other orders), so its containers are
// compared by what they restore. "chain" has one entry per folder: its containers must be
// the same bytes on both builds.
std::vector<TreeFile> TreeFiles() {
  return {
      {"tree/a.txt", "hello from the fixed tree\n"},
      {"tree/empty.bin", ""},
      {"tree/日本語.txt", Repeat("日本語のテキストです。\n", 4000)},
      {"tree/sub/data.bin", PseudoRandom(2621440 + 1234, 1)},  // 2.5 MiB: three volumes of 1 MiB
      {"tree/sub/40960.bin", PseudoRandom(40960, 2)},
      {"tree/sub/40961.bin", PseudoRandom(40961, 3)},
      {"tree/sub/deeper/zeros.bin", std::string(100000, '\0')},
      {"tree/sub/deeper/ｶﾀｶﾅ.txt", Repeat("half-width katakana name\n", 10)},
      // Random bytes, then text that packs well: volumes of 1 MiB in both layouts.
      {"chain/日本語/ｶﾀｶﾅ/data.bin",
       PseudoRandom(1572864 + 77, 4) + Repeat("stream layout text 12345\n", 60000)},
  };
}

fs::path SourceRoot(const std::u16string& dir, const char16_t* name) { return PathOf(Join(dir, name)); }

// Gives every file and folder under root its fixed times (folders after their contents,
// since writing into a folder changes its times), the creation time equal to the last write
// time (see main). Called before every job: reading a file may move its access time.
void ResetTimes(const fs::path& root) {
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    paths.push_back(it->path());
  paths.push_back(root);
  // Deepest first, and in name order within one depth, so that both builds give each path
  // the same times.
  std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
    const auto da = std::distance(a.begin(), a.end()), db = std::distance(b.begin(), b.end());
    return da != db ? da > db : a.u16string() < b.u16string();
  });
  uint64_t t = kBaseTime;
  for (const auto& p : paths) {
    t += 3 * kSecond;
    pf::FileTimes times{t + 2 * kSecond, t + kSecond, t + 2 * kSecond};
    if (!pf::SetFileTimes(WideOf(p), times)) Fail("cannot set the times of " + p.string());
  }
}

void ResetAllTimes(const std::u16string& dir) {
  ResetTimes(SourceRoot(dir, u"tree"));
  ResetTimes(SourceRoot(dir, u"chain"));
}

void ListTree(const fs::path& root, const std::string& prefix, std::map<std::string, std::string>& out);

// Writes both trees, then DIR/tree-digests.txt: what restores must give, in the form of the
// restore's digest list ("tree/...", "chain/...").
int MakeTree(const std::u16string& dir) {
  fs::remove_all(SourceRoot(dir, u"tree"));
  fs::remove_all(SourceRoot(dir, u"chain"));
  for (const auto& f : TreeFiles()) WriteAll(PathOf(dir) / PathOf(Wide(f.name)), f.data);
  ResetAllTimes(dir);
  std::map<std::string, std::string> digests;
  ListTree(SourceRoot(dir, u"tree"), "tree/", digests);
  ListTree(SourceRoot(dir, u"chain"), "chain/", digests);
  std::ofstream report(PathOf(dir) / "tree-digests.txt", std::ios::binary);
  for (const auto& [path, digest] : digests) report << "file\t" << path << '\t' << digest << '\n';
  return g_failures ? 1 : 0;
}

// ---- Artefacts ---------------------------------------------------------------------------

// The fixed random source of protected files: a counter run through xorshift, restarted for
// every artefact.
uint64_t g_random_state = 1;
bool FixedRandom(uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    g_random_state ^= g_random_state << 13;
    g_random_state ^= g_random_state >> 7;
    g_random_state ^= g_random_state << 17;
    out[i] = static_cast<uint8_t>(g_random_state >> 24);
  }
  return true;
}

struct Manifest {
  std::ofstream out;
  void Add(const std::string& kind, const std::string& name, const std::string& how) {
    out << kind << '\t' << name << '\t' << how << '\n';
  }
};

// Whether a name at the top of DIR or of DIR/tree belongs to the sources.
bool IsSource(const fs::path& folder_in_dir, const fs::path& leaf) {
  std::set<fs::path> names{"tree-digests.txt"};
  for (const auto& f : TreeFiles()) {
    const fs::path p = PathOf(Wide(f.name));
    auto it = p.begin();
    if (folder_in_dir.empty()) {
      names.insert(*it);
    } else if (*it == folder_in_dir && ++it != p.end()) {
      names.insert(*it);
    }
  }
  return names.count(leaf) > 0;
}

// Moves everything that a job left beside the sources or at the top of the tree (the
// outputs) into OUT/name.
void Collect(const std::u16string& dir, const fs::path& out, const std::string& name) {
  const fs::path target = out / name;
  fs::create_directories(target);
  int moved = 0;
  for (const fs::path& sub : {fs::path(), fs::path("tree")}) {
    for (const auto& e : fs::directory_iterator(PathOf(dir) / sub)) {
      const fs::path leaf = e.path().filename();
      if (IsSource(sub, leaf)) continue;
      fs::rename(e.path(), target / leaf);
      ++moved;
    }
  }
  if (!moved) Fail(name + ": the job wrote nothing");
}

ZkRestoreInfo Info(const char16_t* image, int32_t split_mib) {
  ZkRestoreInfo info{};
  std::u16string path = image ? image : u"";
  std::memcpy(info.bytes + ZK_RESTORE_IMAGE_PATH, path.c_str(), (path.size() + 1) * 2);
  std::memcpy(info.bytes + ZK_RESTORE_SPLIT_MIB, &split_mib, 4);
  return info;
}

// The first length bytes of a block the exports handed over.
std::string BlockText(ZkGlobal block, int32_t length) {
  if (!block) return {};
  const auto* p = static_cast<const char*>(ZkGlobalLock(block));
  std::string s(p, static_cast<std::size_t>(length));
  ZkGlobalUnlock(block);
  return s;
}

// The inputs of the buffer, block and text artefacts. Two bytes is the shortest plaintext
// the decrypting exports hand back.
std::vector<std::string> BufferInputs() {
  return {std::string("xy"), std::string("sixteen bytes!!!"), PseudoRandom(1000, 7),
          Repeat("compress me please ", 300)};
}

// The buffer, block and text exports and the key derivation: OUT/buffers/.
void MakeBuffers(const fs::path& out, Manifest& manifest) {
  const std::string pw = Ansi(kPassword);
  const ZkPasswordSpan span{reinterpret_cast<const uint8_t*>(pw.data()), static_cast<int32_t>(pw.size())};
  const std::vector<std::string> inputs = BufferInputs();
  for (int i = 0; i < 4; ++i) {
    for (int compress = 0; compress < 2; ++compress) {
      ZkGlobal block = nullptr;
      int32_t length = static_cast<int32_t>(inputs[i].size());
      const int32_t rc =
          cfBuffEncrypt(&span, reinterpret_cast<const uint8_t*>(inputs[i].data()), &block, &length, compress);
      const std::string name = "buffers/buff" + std::to_string(i) + (compress ? "z" : "") + ".bin";
      if (rc != 0 || !block) {
        Fail(name + ": cfBuffEncrypt " + std::to_string(rc));
        ZkGlobalFree(block);
        continue;
      }
      WriteAll(out / name, BlockText(block, length));
      ZkGlobalFree(block);
      manifest.Add("exact", name, "buff " + std::to_string(i) + " " + std::to_string(compress));
    }
  }

  // Keys of several passwords, and the block exports under one of them.
  std::string keys;
  uint8_t key[32] = {};
  for (const char* p : kKeyPasswords) {
    const std::string bytes = Ansi(p);
    const ZkPasswordSpan s{reinterpret_cast<const uint8_t*>(bytes.data()),
                           static_cast<int32_t>(bytes.size())};
    if (ZkDeriveKey(&s, key) != 0) Fail(std::string("ZkDeriveKey ") + p);
    keys += Hex(bytes) + '\t' + Hex(key, 32) + '\n';
  }
  WriteAll(out / "buffers/keys.txt", keys);
  manifest.Add("exact", "buffers/keys.txt", "keys");

  // The block artefacts: the key of the last password.
  ZkAesContext enc{}, dec{};
  ZkAesSetupEncrypt(key, &enc);
  ZkAesSetupDecrypt(key, &dec);
  WriteAll(out / "buffers/context_encrypt.bin",
           std::string(reinterpret_cast<char*>(enc.bytes), sizeof enc.bytes));
  WriteAll(out / "buffers/context_decrypt.bin",
           std::string(reinterpret_cast<char*>(dec.bytes), sizeof dec.bytes));
  manifest.Add("exact", "buffers/context_encrypt.bin", "context");
  manifest.Add("exact", "buffers/context_decrypt.bin", "context");
  for (int i = 0; i < 4; ++i) {
    ZkGlobal block = nullptr;
    int32_t length = static_cast<int32_t>(inputs[i].size());
    const int32_t rc = BlockEncode(&enc, reinterpret_cast<const uint8_t*>(inputs[i].data()), &block, &length);
    const std::string name = "buffers/block" + std::to_string(i) + ".bin";
    if (rc != 0 || !block) {
      Fail(name + ": BlockEncode " + std::to_string(rc));
      ZkGlobalFree(block);
      continue;
    }
    WriteAll(out / name, BlockText(block, length));
    ZkGlobalFree(block);
    manifest.Add("exact", name, "block " + std::to_string(i));
  }

  // Texts: the engine's printable form and the hexadecimal form.
  for (int i = 0; i < 4; ++i) {
    char* text = nullptr;
    int32_t text_length = 0;
    const std::string name = "buffers/text" + std::to_string(i) + ".txt";
    if (KvEncryptText(pw.c_str(), reinterpret_cast<const uint8_t*>(inputs[i].data()),
                      static_cast<int32_t>(inputs[i].size()), &text, &text_length) != 1) {
      Fail(name + ": KvEncryptText");
      continue;
    }
    WriteAll(out / name, std::string(text, static_cast<std::size_t>(text_length)));
    KvFreeBuffer(text);
    manifest.Add("exact", name, "text " + std::to_string(i));

    ZkGlobal block = nullptr;
    const std::string name_a = "buffers/texta" + std::to_string(i) + ".txt";
    if (KvEncryptTextA(pw.c_str(), reinterpret_cast<const uint8_t*>(inputs[i].data()),
                       static_cast<int32_t>(inputs[i].size()), &block, &text_length) != 0) {
      Fail(name_a + ": KvEncryptTextA");
      continue;
    }
    WriteAll(out / name_a, BlockText(block, text_length));
    ZkGlobalFree(block);
    manifest.Add("exact", name_a, "texta " + std::to_string(i));
  }
}

// Containers and protected files of the sources in dir. The manifest's last field says what
// a restore gives: "container RESTORED=SOURCE", the restored path RESTORED standing for the
// source path SOURCE of tree-digests.txt (a folder with everything in it, or one file).
void MakeContainers(const std::u16string& dir, const fs::path& out, Manifest& manifest) {
  const std::string pw = Ansi(kPassword);
  struct Job {
    const char* name;
    int32_t layout;
    int32_t attempts;
    const char16_t* image;
    int32_t split_mib;
  } jobs[] = {
      {"chunked", 0, 0, nullptr, 0},
      {"stream", 1, 0, nullptr, 0},
      {"chunked-split", 0, 5, nullptr, 1},
      {"stream-split", 1, 0, nullptr, 1},
      {"chunked-disguised", 0, 3, ZK_DISGUISE_DEFAULT, 0},
      {"stream-disguised-split", 1, 7, ZK_DISGUISE_DEFAULT, 1},
  };
  for (const char* source : {"chain", "tree"}) {
    const std::u16string item = WideOf(SourceRoot(dir, Wide(source).c_str()));
    const char16_t* items[] = {item.c_str()};
    const ZkStringList list{1, items};
    const std::string kind = std::string(source) == "chain" ? "exact" : "restore";
    for (const auto& job : jobs) {
      ResetAllTimes(dir);
      // A split size of 0 keeps the last one: ask for the whole-container size explicitly.
      ZkRestoreInfo info = Info(job.image, job.split_mib ? job.split_mib : 2000);
      const std::string name = std::string("containers/") + source + "-" + job.name;
      const int32_t rc = cfEncryptProcess(&list, pw.c_str(), job.layout, 0, job.attempts, 21 << 24, 0, &info);
      if (rc != 0) {
        Fail(name + ": cfEncryptProcess " + std::to_string(rc));
        continue;
      }
      Collect(dir, out, name);
      manifest.Add(kind, name, std::string("container ") + source + "=" + source);
    }
  }

  // One file through the single-item export.
  {
    ResetAllTimes(dir);
    const std::u16string file = Join(Join(dir, u"tree"), u"a.txt");
    const int32_t rc = Encode(file.c_str(), pw.c_str(), u"", 0, 0, 1, 0, 4, dir.c_str(), u"", u"", 0, u"");
    if (rc != 0)
      Fail("single: Encode " + std::to_string(rc));
    else {
      Collect(dir, out, "containers/single");
      manifest.Add("exact", "containers/single", "container a.txt=tree/a.txt");
    }
  }

  // Protected files: the chain without and with a limit and split (the split threshold is
  // 1 MiB since the last container job), a single file, the tree, and the tree packed (its
  // archives record when they were packed, so only what it restores is compared). Recorded
  // paths are relative to dir.
  struct Protect {
    const char* name;
    const char* item;  // below dir
    int32_t attempts;
    int32_t flags;
    const char* kind;
  } protects[] = {
      {"chain", "chain", ZK_NO_ATTEMPT_LIMIT, 0, "exact"},
      {"chain-attempts", "chain", 4, 0, "exact"},
      {"chain-split", "chain", ZK_NO_ATTEMPT_LIMIT, 1 << 1, "exact"},
      {"file", "tree/a.txt", 6, 0, "exact"},
      {"tree", "tree", ZK_NO_ATTEMPT_LIMIT, 0, "restore"},
      {"tree-packed", "tree", ZK_NO_ATTEMPT_LIMIT, 1, "restore"},
  };
  int serial = 0;
  for (const auto& p : protects) {
    ResetAllTimes(dir);
    g_random_state = 0x1234567 + static_cast<uint64_t>(serial++);
    zk::kv::SetRandomSourceForTesting(FixedRandom);
    std::u16string item = dir;
    for (const auto& part : PathOf(Wide(p.item))) item = Join(item, WideOf(part));
    KvEncrypt(nullptr, nullptr, 0, 0, 0, 0, 8 * 1024 * 1024, 1, nullptr);
    const int32_t rc =
        KvEncrypt(item.c_str(), pw.c_str(), p.attempts, p.flags, 0, 0, 8 * 1024 * 1024, 0, dir.c_str());
    zk::kv::SetRandomSourceForTesting(nullptr);
    const std::string name = std::string("protected/") + p.name;
    if (rc != 1) {
      Fail(name + ": KvEncrypt " + std::to_string(rc));
      continue;
    }
    Collect(dir, out, name);
    manifest.Add(p.kind, name, std::string("protected ") + p.item + "=" + p.item);
  }
}

int Make(const std::u16string& dir, const std::u16string& out_dir) {
  const fs::path out = PathOf(out_dir);
  fs::remove_all(out);
  fs::create_directories(out);
  for (const auto& e : fs::directory_iterator(PathOf(dir)))
    if (!IsSource({}, e.path().filename())) fs::remove_all(e.path());
  Manifest manifest;
  manifest.out.open(out / "manifest.txt", std::ios::binary);
  MakeBuffers(out, manifest);
  MakeContainers(dir, out, manifest);
  return g_failures ? 1 : 0;
}

// ---- Restoring ---------------------------------------------------------------------------

std::string Digest(const fs::path& p) {
  const std::string data = ReadAll(p);
  char line[64];
  std::snprintf(line, sizeof line, "%zu\t%016llx", data.size(), static_cast<unsigned long long>(Fnv1a(data)));
  return line;
}

// Every file under root: relative path (UTF-8, '/'), size, digest, last write time.
void ListTree(const fs::path& root, const std::string& prefix, std::map<std::string, std::string>& out) {
  if (!fs::exists(root)) return;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    std::u16string rel = WideOf(fs::relative(it->path(), root));
    for (auto& c : rel)
      if (c == u'\\') c = u'/';
    auto times = pf::GetFileTimes(WideOf(it->path()));
    char t[32];
    std::snprintf(t, sizeof t, "%llu", times ? static_cast<unsigned long long>(times->last_write) : 0ull);
    out[prefix + Narrow(rel)] = Digest(it->path()) + '\t' + t;
  }
}

// What the last decryption found wrong, for a check line.
std::string FailureText() {
  ZkFailureInfo info{};
  if (ZkLastFailure(&info) <= 0) return {};
  return std::string(" (") + info.detail + ": " + Narrow(info.path) + ")";
}

// The first file of an artefact folder that names a container (what a host would pass).
std::u16string FirstVolume(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    const auto ext = f.extension().u16string();
    if (ext == u".zf4" || ext == u".jpg") return WideOf(f);
  }
  return files.empty() ? std::u16string() : WideOf(files.front());
}

int Restore(const std::u16string& in_dir, const std::u16string& out_dir) {
  const fs::path in = PathOf(in_dir), out = PathOf(out_dir);
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string pw = Ansi(kPassword);
  const ZkPasswordSpan span{reinterpret_cast<const uint8_t*>(pw.data()), static_cast<int32_t>(pw.size())};
  std::ifstream manifest(in / "manifest.txt", std::ios::binary);
  std::map<std::string, std::string> digests;
  std::vector<std::string> checks;
  std::string line;
  uint8_t key[32] = {};
  const std::string last = Ansi(kKeyPasswords[std::size(kKeyPasswords) - 1]);
  const ZkPasswordSpan last_span{reinterpret_cast<const uint8_t*>(last.data()),
                                 static_cast<int32_t>(last.size())};
  ZkDeriveKey(&last_span, key);
  ZkAesContext dec{};
  ZkAesSetupDecrypt(key, &dec);

  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string kind, name, how;
    std::getline(fields, kind, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, how);
    std::istringstream args(how);
    std::string verb;
    args >> verb;
    const fs::path artefact = in / PathOf(Wide(name));
    std::string result;
    if (verb == "buff" || verb == "block" || verb == "text" || verb == "texta") {
      int i = 0, compress = 0;
      args >> i >> compress;
      const std::string data = ReadAll(artefact);
      ZkGlobal block = nullptr;
      int32_t length = static_cast<int32_t>(data.size());
      std::string plain;
      if (verb == "buff") {
        if (cfBuffDecrypt(&span, reinterpret_cast<const uint8_t*>(data.data()), &block, &length, compress) ==
            0)
          plain = BlockText(block, length);
        if (block && !compress) ZkGlobalUnlock(block);  // a plain decryption hands the block locked
        ZkGlobalFree(block);
      } else if (verb == "block") {
        if (BlockDecode(&dec, reinterpret_cast<const uint8_t*>(data.data()), &block, &length) == 0)
          plain = BlockText(block, length);
        ZkGlobalFree(block);
      } else if (verb == "text") {
        uint8_t* bytes = nullptr;
        int32_t n = 0;
        if (KvDecryptText(pw.c_str(), data.c_str(), length, &bytes, &n) == 1)
          plain.assign(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n));
        KvFreeBuffer(bytes);
      } else {
        int32_t n = 0;
        if (KvDecryptTextA(pw.c_str(), data.c_str(), length, &block, &n) == 0) plain = BlockText(block, n);
        ZkGlobalFree(block);
      }
      result = i >= 0 && i < 4 && plain == BufferInputs()[static_cast<std::size_t>(i)] ? "ok" : "MISMATCH";
      checks.push_back(name + '\t' + result);
      continue;
    }
    if (verb == "container") {
      const std::u16string first = FirstVolume(artefact);
      const char16_t* items[] = {first.c_str()};
      const ZkStringList list{1, items};
      const std::u16string target = WideOf(out / PathOf(Wide(name))) + kSep;
      fs::create_directories(PathOf(target));
      const char16_t* folders[] = {target.c_str()};
      const ZkStringList out_list{1, folders};
      ZkRestoreInfo info = Info(nullptr, 0);
      const int32_t rc = cfDecryptProcessA(&list, pw.c_str(), 0, &out_list, &info);
      checks.push_back(name + '\t' +
                       (rc == 0 ? "ok" : "cfDecryptProcessA " + std::to_string(rc) + FailureText()));
      ListTree(PathOf(target), name + "/", digests);
      continue;
    }
    if (verb == "protected") {
      const std::u16string first = FirstVolume(artefact);
      const std::u16string target = WideOf(out / PathOf(Wide(name))) + kSep;
      fs::create_directories(PathOf(target));
      KvDecrypt(nullptr, nullptr, 4 * 1024 * 1024, 1, nullptr, 1);
      const int32_t rc = KvDecrypt(first.c_str(), pw.c_str(), 4 * 1024 * 1024, 0, target.c_str(), 1);
      checks.push_back(name + '\t' +
                       (rc % 2 == 1 ? "ok" : "KvDecrypt " + std::to_string(rc) + FailureText()));
      ListTree(PathOf(target), name + "/", digests);
      continue;
    }
    if (verb == "keys" || verb == "context") continue;  // nothing to restore
    checks.push_back(name + "\tunknown artefact kind " + verb);
  }
  std::ofstream report(out / "digests.txt", std::ios::binary);
  for (const auto& c : checks) report << "check\t" << c << '\n';
  for (const auto& [path, digest] : digests) report << "file\t" << path << '\t' << digest << '\n';
  return g_failures ? 1 : 0;
}

// ---- Code pages --------------------------------------------------------------------------

// The table's text form: UTF-8 with \uXXXX for one UTF-16 unit (lone surrogates included).
std::u16string DecodeTableText(const std::string& s) {
  std::u16string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "\\u") == 0 && i + 6 <= s.size()) {
      out += static_cast<char16_t>(std::stoul(s.substr(i + 2, 4), nullptr, 16));
      i += 6;
      continue;
    }
    std::size_t j = s.find("\\u", i);
    if (j == std::string::npos) j = s.size();
    out += Wide(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string ConvertedLine(const std::u16string& text) {
  auto bytes = pf::Utf16ToCodePage(text, 932);
  return bytes ? Hex(*bytes) : std::string("refused");
}

int Passwords(const std::string& table_path) {
  std::ifstream table(table_path, std::ios::binary);
  if (!table) {
    Fail("cannot open " + table_path);
    return 2;
  }
  std::string line;
  while (std::getline(table, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) {
      Fail("no tab in line: " + line);
      continue;
    }
    std::printf("%s\t%s\n", line.substr(0, tab).c_str(),
                ConvertedLine(DecodeTableText(line.substr(tab + 1))).c_str());
  }
  return g_failures ? 1 : 0;
}

int CodePageAll() {
  for (unsigned u = 1; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    std::printf("%04x\t%s\n", u, ConvertedLine(std::u16string(1, static_cast<char16_t>(u))).c_str());
  }
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: driver tree DIR | make DIR OUT | restore IN OUT | passwords TABLE | codepage-all\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // Linux cannot set a birth time, and Wine reports the last write time as the creation
  // time: both builds read that.
  pf::UseLastWriteAsCreationForTesting(true);
#endif
  // The settings of the machine (code page, service) must not change what is made.
#ifdef _WIN32
  _putenv_s("ZARK_ANSI_CODEPAGE", "932");
#else
  setenv("ZARK_ANSI_CODEPAGE", "932", 1);
#endif
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  std::vector<std::u16string> args;
  for (int i = 2; i < argc; ++i) args.push_back(Wide(argv[i]));
  if (mode == "tree" && args.size() == 1) return MakeTree(args[0]);
  if (mode == "make" && args.size() == 2) return Make(args[0], args[1]);
  if (mode == "restore" && args.size() == 2) return Restore(args[0], args[1]);
  if (mode == "passwords" && argc == 3) return Passwords(argv[2]);
  if (mode == "codepage-all" && argc == 2) return CodePageAll();
  return Usage();
}
