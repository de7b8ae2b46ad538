// zark registry get|set|list|delete: shows and edits the values the service keeps, so that
// a user can see what the jobs stored (their lists, the password check, the hint).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command.h"
#include "service_launcher.h"
#include "text.h"
#include "zark/zark.h"

namespace {

using namespace zk::cli;

constexpr uint32_t kLocalMachine = 0x80000002u;
constexpr char kProductKey[] = "Software\\Morvane\\ZarkSC";

// Read in both directions: TypeLabel goes from number to name, MakeData from name to number.
struct TypeName {
  const char* name;
  uint32_t type;
} const kTypes[] = {{"none", 0},  {"sz", 1},       {"expand_sz", 2}, {"binary", 3},
                    {"dword", 4}, {"multi_sz", 7}, {"qword", 11}};

// A type missing from the table is shown by its number, 9 as 'type 9', while 4 gives 'REG_DWORD'.
std::string TypeLabel(uint32_t type) {
  for (const auto& t : kTypes)
    if (t.type == type) {
      std::string s = "REG_";
      for (const char* p = t.name; *p; ++p)
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
      return s;
    }
  return "type " + std::to_string(type);
}

// UTF-8 to UTF-16 for arguments; false on malformed input.
bool ToUtf16(const std::string& in, std::u16string& out) {
  auto wide = Utf16FromUtf8(in);
  out = wide ? std::move(*wide) : std::u16string();
  return wide.has_value();
}

// UTF-16 code units to UTF-8 (a lone surrogate becomes U+FFFD).
std::string ToUtf8(const std::u16string& in) { return Utf8ForDisplay(in); }

std::u16string FromUtf16Le(const std::vector<uint8_t>& d) {
  std::u16string s;
  // Low byte first: 41 00 gives U+0041. A last byte without a partner is left out.
  for (size_t i = 0; i + 1 < d.size(); i += 2) s += static_cast<char16_t>(d[i] | (d[i + 1] << 8));
  return s;
}

void AppendUtf16Le(std::vector<uint8_t>& out, const std::u16string& s) {
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
}

std::string Hex(const std::vector<uint8_t>& d) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < d.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", d[i]);
    s += b;
  }
  return s;
}

// Binary data that is plainly UTF-16LE text (what the job lists hold): even length, no NUL
// and no control characters.
bool LooksLikeUtf16Text(const std::vector<uint8_t>& d) {
  if (d.empty() || d.size() % 2) return false;
  // A single control unit decides against text, tab and line break included. So the bytes 05 00 00
  // 00 are not taken for text, as their first unit is 5.
  for (char16_t c : FromUtf16Le(d))
    if (c < 0x20 || c == 0x7F || c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}

// The value as a user reads it: text for the text types, numbers for the number types, hex
// for binary (with the text beside it when the bytes are UTF-16 text).
std::string Show(uint32_t type, const std::vector<uint8_t>& d) {
  switch (type) {
    case 1:
    case 2: {
      std::u16string s = FromUtf16Le(d);
      // Cuts at the first NUL, which drops the terminator MakeData stores; units after it are not
      // shown.
      if (auto nul = s.find(u'\0'); nul != std::u16string::npos) s.resize(nul);
      return "\"" + ToUtf8(s) + "\"";
    }
    case 7: {
      std::u16string all = FromUtf16Le(d);
      std::string out;
      size_t start = 0;
      // For 'a', NUL, 'b', NUL, NUL the search finds positions 1 and 3, and at start 4 an empty
      // string ends the loop, giving "a" "b". A last string without its NUL runs to the end of the
      // data.
      while (start < all.size()) {
        size_t nul = all.find(u'\0', start);
        if (nul == std::u16string::npos) nul = all.size();
        if (nul == start) break;  // the empty string ends the list
        out += (out.empty() ? "\"" : " \"") + ToUtf8(all.substr(start, nul - start)) + "\"";
        start = nul + 1;
      }
      return out;
    }
    case 4:
      // A number with the wrong length falls through to the hex form below. The top byte is cast
      // before its shift, so 00 00 00 80 shows as 2147483648 and not as a negative number.
      if (d.size() == 4)
        return std::to_string(d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24);
      break;
    case 11:
      if (d.size() == 8) {
        uint64_t v = 0;
        // Goes from the last byte down, as the first is the lowest: 01 02 and six zero bytes give
        // 2 * 256 + 1 = 513.
        for (int i = 7; i >= 0; --i) v = v << 8 | d[static_cast<size_t>(i)];
        return std::to_string(v);
      }
      break;
    default:
      break;
  }
  std::string s = d.empty() ? "(empty)" : Hex(d);
  if (LooksLikeUtf16Text(d)) s += "  (UTF-16 text \"" + ToUtf8(FromUtf16Le(d)) + "\")";
  return s;
}

// KEY relative to the product key (with '/' or '\' between names) or absolute under it.
std::string ResolveKey(std::string key) {
  std::replace(key.begin(), key.end(), '/', '\\');
  while (!key.empty() && key.back() == '\\') key.pop_back();
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string product = kProductKey;
  const std::string folded = lower(key);
  // The comparison ignores case, but the key is returned in the case it was typed in. The test for
  // a backslash or the end after the prefix keeps a longer name, such as the product key with an x
  // added, from passing as absolute; it is put under the product key instead.
  if (folded.compare(0, product.size(), lower(product)) == 0 &&
      (folded.size() == product.size() || folded[product.size()] == '\\'))
    return key;
  // A key made of slashes alone is empty by now and means the product key, like '.'. Any other
  // relative key, such as 'reslist', is appended after a backslash.
  if (key.empty() || key == ".") return product;
  return product + "\\" + key;
}

const char* StatusText(int32_t st) {
  switch (st) {
    case 1:
      return "the service does not answer";
    case 2:
      return "no such value";
    case 5:
      return "access denied (the key must lie under Software\\Morvane\\ZarkSC)";
    case 87:
      return "invalid key, name or value (too long or not valid text)";
    case 234:
      return "the value is larger than the service returns";
    default:
      return "the service's store failed";
  }
}

// A service that does not answer and a missing value have exit codes of their own; other failures
// share kExitFailure.
int ExitFor(int32_t st) { return st == 1 ? kExitServiceUnavailable : st == 2 ? kExitNotFound : kExitFailure; }

bool Parse(const std::string& in, uint64_t max, uint64_t& out) {
  char* end = nullptr;
  errno = 0;
  // Base 0 takes decimal, 0x hex and a leading 0 for octal, so '010' is 8. errno is cleared first
  // because strtoull sets it on overflow but does not reset it. A leading '-' is refused since
  // strtoull would turn -1 into 18446744073709551615.
  unsigned long long v = std::strtoull(in.c_str(), &end, 0);
  if (in.empty() || in[0] == '-' || errno || !end || *end || v > max) return false;
  out = v;
  return true;
}

// The data for `set`, from the type and the value arguments.
bool MakeData(const std::string& type_name, bool utf16, const std::vector<std::string>& values,
              uint32_t& type, std::vector<uint8_t>& data) {
  // Marks an unknown name; 0 would not do, as it is the number of 'none'.
  type = 0xFFFFFFFFu;
  for (const auto& t : kTypes)
    if (type_name == t.name) type = t.type;
  if (type == 0xFFFFFFFFu) {
    Error("unknown type '" + type_name + "' (sz, expand_sz, multi_sz, binary, dword, qword, none)");
    return false;
  }
  std::u16string text;
  // Each string gets its own NUL and the list one more: 'a' and 'b' become 61 00 00 00 62 00 00 00
  // 00 00. No values at all give just 00 00, an empty list.
  if (type == 7) {
    for (const auto& v : values) {
      if (!ToUtf16(v, text)) return Error("a value is not valid UTF-8"), false;
      AppendUtf16Le(data, text);
      data.insert(data.end(), {0, 0});
    }
    data.insert(data.end(), {0, 0});
    return true;
  }
  if (values.size() != 1) return Error("set needs exactly one VALUE for this type"), false;
  const std::string& v = values[0];
  uint64_t n = 0;
  switch (type) {
    case 1:
    case 2:
      if (!ToUtf16(v, text)) return Error("the value is not valid UTF-8"), false;
      AppendUtf16Le(data, text);
      data.insert(data.end(), {0, 0});
      return true;
    case 4:
    case 11:
      if (!Parse(v, type == 4 ? 0xFFFFFFFFull : ~0ull, n)) return Error("not a number in range: " + v), false;
      // Low byte first, as Show reads it back: 513 as a dword is stored as 01 02 00 00.
      for (int i = 0; i < (type == 4 ? 4 : 8); ++i) data.push_back(static_cast<uint8_t>(n >> (8 * i)));
      return true;
    default:
      // Text stored this way gets no terminator. With one, LooksLikeUtf16Text would reject it and
      // Show would print hex alone.
      if (utf16) {
        if (!ToUtf16(v, text)) return Error("the value is not valid UTF-8"), false;
        AppendUtf16Le(data, text);
        return true;
      }
      std::string hex;
      for (char c : v)
        if (!std::isspace(static_cast<unsigned char>(c))) hex += c;
      if (hex.size() % 2) return Error("binary values are pairs of hex digits"), false;
      for (size_t i = 0; i < hex.size(); i += 2) {
        uint64_t b = 0;
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1])) || !Parse("0x" + hex.substr(i, 2), 255, b))
          return Error("binary values are pairs of hex digits"), false;
        data.push_back(static_cast<uint8_t>(b));
      }
      return true;
  }
}

struct Listed {
  std::string key, name;
  uint32_t type;
  std::vector<uint8_t> data;
};

// Reads a count, then for each value the key, the name, the type and the data. Numbers are 4
// bytes, low byte first, and key, name and data carry their length in front. Returns false when
// the block ends early; out may then hold the values read so far.
bool ReadBlock(ZkGlobal block, std::vector<Listed>& out) {
  const auto* p = static_cast<const uint8_t*>(ZkGlobalLock(block));
  size_t size = ZkGlobalSize(block), pos = 0;
  auto u32 = [&](uint32_t& v) {
    // pos moves on only after a length check, so it stays within size and this subtraction cannot
    // wrap. The bytes reader relies on the same rule for lengths that come from the block.
    if (size - pos < 4) return false;
    v = p[pos] | p[pos + 1] << 8 | p[pos + 2] << 16 | static_cast<uint32_t>(p[pos + 3]) << 24;
    pos += 4;
    return true;
  };
  auto bytes = [&](std::string& s) {
    uint32_t n = 0;
    if (!u32(n) || size - pos < n) return false;
    s.assign(reinterpret_cast<const char*>(p + pos), n);
    pos += n;
    return true;
  };
  uint32_t count = 0;
  bool ok = p && u32(count);
  for (uint32_t i = 0; ok && i < count; ++i) {
    Listed v;
    std::string data;
    ok = bytes(v.key) && bytes(v.name) && u32(v.type) && bytes(data);
    v.data.assign(data.begin(), data.end());
    if (ok) out.push_back(std::move(v));
  }
  ZkGlobalUnlock(block);
  return ok;
}

// Names in a natural order: the list indexes "0", "1", ... "10" by number.
bool NameBefore(const std::string& a, const std::string& b) {
  bool na = !a.empty() && std::all_of(a.begin(), a.end(), ::isdigit);
  bool nb = !b.empty() && std::all_of(b.begin(), b.end(), ::isdigit);
  // Among all-digit names the shorter is taken as the smaller number, so '2' comes before '10';
  // equal lengths compare as text. Digit names come before the rest, and the empty default name
  // leads the others.
  if (na && nb && a.size() != b.size()) return a.size() < b.size();
  if (na != nb) return na;
  return a < b;
}

int RunRegistry(const Args& args) {
  const auto& pos = args.positional;
  if (pos.empty()) {
    Error("registry needs one of: get, set, list, delete");
    return kExitUsage;
  }
  const std::string& what = pos[0];
  const bool needs_name = what == "get" || what == "set";
  // pos counts the action word too: get needs 3, delete 2 or 3, list at most 2. set needs 4, but 3
  // will do for multi_sz, where no VALUE means an empty list.
  if ((what == "list" && pos.size() > 2) || (what == "delete" && (pos.size() < 2 || pos.size() > 3)) ||
      (what == "get" && pos.size() != 3) ||
      (what == "set" && pos.size() < 4 && args.Get("type") != "multi_sz") ||
      (what == "set" && pos.size() < 3) || (what != "list" && what != "delete" && !needs_name)) {
    Error("usage: zark registry get KEY NAME | set KEY NAME VALUE... | list [KEY] | delete KEY [NAME]");
    return kExitUsage;
  }
  std::u16string key, name;
  // list without KEY resolves an empty text and so starts at the product key. name stays empty for
  // delete without NAME, which is how the request to remove the key's values is passed.
  if (!ToUtf16(ResolveKey(pos.size() > 1 ? pos[1] : ""), key) || (pos.size() > 2 && !ToUtf16(pos[2], name))) {
    Error("KEY and NAME must be valid UTF-8");
    return kExitUsage;
  }
  std::string error;
  if (!EnsureServiceRunning(&error)) {
    Error(error);
    return kExitServiceUnavailable;
  }
  if (what == "get") {
    // A fixed buffer of 262144 bytes; the resize to len later cuts it to what was returned, which
    // Show needs because it judges numbers by their length.
    std::vector<uint8_t> buf(262144);
    uint32_t len = 0, type = 0;
    int32_t st = ZkServiceGetValue(kLocalMachine, key.c_str(), name.c_str(), buf.data(),
                                   static_cast<uint32_t>(buf.size()), &len, &type);
    if (st != 0) {
      Error(StatusText(st));
      return ExitFor(st);
    }
    buf.resize(len);
    std::printf("%s %s\n", TypeLabel(type).c_str(), Show(type, buf).c_str());
    return kExitOk;
  }
  if (what == "set") {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (!MakeData(args.Get("type", "sz"), args.Has("utf16"),
                  std::vector<std::string>(pos.begin() + 3, pos.end()), type, data))
      return kExitUsage;
    int32_t st = ZkServiceSetValue(kLocalMachine, key.c_str(), name.c_str(), type, data.data(),
                                   static_cast<uint32_t>(data.size()));
    if (st != 0) {
      Error(StatusText(st));
      return ExitFor(st);
    }
    return kExitOk;
  }
  if (what == "delete") {
    int32_t st = ZkServiceDeleteValue(kLocalMachine, key.c_str(), name.c_str());
    if (st != 0) {
      Error(StatusText(st));
      return ExitFor(st);
    }
    return kExitOk;
  }
  ZkGlobal block = nullptr;
  int32_t st = ZkServiceListValues(kLocalMachine, key.c_str(), &block);
  std::vector<Listed> values;
  bool read = block && ReadBlock(block, values);
  // ReadBlock has copied the values out, so the block can go before the results are checked, and
  // neither return below has to free it.
  ZkGlobalFree(block);
  // Status 234 is let through: the values that came are printed and a note follows at the end,
  // with exit code 0. When the status is 0 but the block cannot be read, 1359 just selects the
  // general text of StatusText.
  if ((st != 0 && st != 234) || !read) {
    Error(StatusText(st != 0 ? st : 1359));
    return st != 0 ? ExitFor(st) : kExitFailure;
  }
  // Values of one key must stand together, since the loop below prints a heading whenever the key
  // changes.
  std::stable_sort(values.begin(), values.end(), [](const Listed& a, const Listed& b) {
    return a.key != b.key ? a.key < b.key : NameBefore(a.name, b.name);
  });
  std::string current;
  for (const auto& v : values) {
    // The first value is told by its address, because current starts empty and would match an
    // empty key. The same test leaves out the blank line before the first heading.
    if (&v == &values.front() || v.key != current) {
      std::printf("%s[%s]\n", &v == &values.front() ? "" : "\n", v.key.c_str());
      current = v.key;
    }
    std::printf("  %s = %s %s\n", v.name.empty() ? "(default)" : v.name.c_str(), TypeLabel(v.type).c_str(),
                Show(v.type, v.data).c_str());
  }
  if (st == 234) Error("more values exist than one listing returns; list a key further down");
  return kExitOk;
}

}  // namespace

ZK_CLI_COMMAND(MakeRegistryCommand) {
  Command c;
  c.name = "registry";
  c.usage = "registry get KEY NAME | set KEY NAME VALUE... | list [KEY] | delete KEY [NAME]";
  c.summary = "show and edit the values the jobs stored (lists, password check, hint)";
  c.options = {
      {"type", 't', "TYPE", "type for set: sz (default), expand_sz, multi_sz, binary, dword, qword, none"},
      {"utf16", 0, "", "for set --type binary: store VALUE as UTF-16LE text, as the job lists do"},
  };
  c.details =
      "KEY is relative to Software\\Morvane\\ZarkSC (\"reslist\", \"Startup\"; '/' also separates\n"
      "names) or absolute under it; \".\" is the product key itself. list shows the key and every\n"
      "key below it. delete without NAME removes every value of the key. Binary values are given\n"
      "and shown as hex; binary that holds UTF-16 text is shown as that text too.\n\n"
      "exit codes: 0 done, 1 failed, 2 bad command line, 19 no such value, 20 the value service\n"
      "could not be reached.";
  c.run = RunRegistry;
  return c;
}
