// zark encrypt [options] PATH...: one container per file or folder, through the list
// encryption exports; the volumes made are read back from the reslist and printed.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "container_listing.h"
#include "password.h"
#include "service_launcher.h"
#include "terminal_host.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

constexpr int kExitDisguise = 10;  // the disguise image is missing or unreadable
constexpr int kExitEmpty = 11;     // the items hold no data (total size 0)

constexpr uint32_t kHive = 0x80000002;
constexpr char16_t kResList[] = u"Software\\Morvane\\ZarkSC\\reslist";
constexpr char16_t kDelList[] = u"Software\\Morvane\\ZarkSC\\dellist";
constexpr char16_t kSkipList[] = u"Software\\Morvane\\ZarkSC\\skiplist";

bool ToUtf16(const std::string& in, std::u16string& out) {
  std::filesystem::path p(in);
  try {
    out = p.u16string();
  } catch (...) {
    return false;
  }
  return true;
}

int ExitFor(int32_t rc) {
  switch (rc) {
    case 0:
      return kExitOk;
    case -2:
      return kExitDisguise;
    case -3:
      return kExitCancelled;
    case -5:
      return kExitEmpty;
    default:
      return kExitFailure;
  }
}

const char* Meaning(int32_t rc) {
  switch (rc) {
    case -1:
      return "encryption failed (an item could not be read or written, or a bad option)";
    case -2:
      return "the disguise image is missing or unreadable";
    case -3:
      return "cancelled, or nothing was left to encrypt";
    case -5:
      return "the items hold no data";
    default:
      return "encryption failed";
  }
}

int Run(const Args& args) {
  if (args.positional.empty()) {
    Error("encrypt: no PATH given (see zark encrypt --help)");
    return kExitUsage;
  }
  int32_t layout = 0;
  std::string layout_name = args.Get("layout", "chunked");
  if (layout_name == "stream") {
    layout = 1;
  } else if (layout_name != "chunked") {
    Error("encrypt: --layout takes chunked or stream");
    return kExitUsage;
  }
  int32_t attempts = 0, split = 0;
  try {
    attempts = std::stoi(args.Get("attempts", "0"));
    split = std::stoi(args.Get("split", "0"));
  } catch (...) {
    Error("encrypt: --attempts and --split take a number");
    return kExitUsage;
  }
  if (attempts < 0 || split < 0 || split > 65535) {
    Error("encrypt: --attempts must be 0 or more, --split between 1 and 65535 MiB");
    return kExitUsage;
  }
  ZkRestoreInfo info{};
  if (split > 0) std::memcpy(&info.bytes[1024], &split, 4);
  if (args.Has("disguise")) {
    std::string image = args.Get("disguise");
    std::u16string wide;
    if (image == "default")
      wide = u"ZFE4DEFAULT";
    else if (!ToUtf16(AbsolutePath(image), wide))
      return Error("encrypt: bad disguise path"), kExitUsage;
    if (wide.size() >= 512) return Error("encrypt: the disguise path is too long"), kExitUsage;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      info.bytes[2 * i] = static_cast<uint8_t>(wide[i]);
      info.bytes[2 * i + 1] = static_cast<uint8_t>(wide[i] >> 8);
    }
  }
  std::vector<std::u16string> sources, destinations;
  for (const auto& p : args.positional) {
    std::u16string wide;
    if (!ToUtf16(AbsolutePath(p), wide)) return Error("encrypt: bad path " + p), kExitUsage;
    sources.push_back(wide);
  }
  if (args.Has("out")) {
    std::u16string out;
    if (!ToUtf16(AbsolutePath(args.Get("out")) + "/", out)) return Error("encrypt: bad --out folder"), kExitUsage;
    destinations.assign(sources.size(), out);
  }

  const bool personalised = args.Has("icon") || args.Has("text1") || args.Has("text2");
  if (personalised && !args.Has("sfx")) return Error("encrypt: --icon, --text1 and --text2 go with --sfx"), kExitUsage;
  if (personalised && (args.Has("disguise") || args.Has("split")))
    return Error("encrypt: personalised programs take no --disguise or --split"), kExitUsage;
  std::u16string icon, text1, text2;
  if (args.Has("icon") && !ToUtf16(AbsolutePath(args.Get("icon")), icon)) return Error("encrypt: bad --icon path"), kExitUsage;
  if (!ToUtf16(args.Get("text1"), text1) || !ToUtf16(args.Get("text2"), text2))
    return Error("encrypt: --text1 and --text2 must be UTF-8 text"), kExitUsage;

  Secret password;
  if (int rc = GetPassword(args, PasswordUse::kEncrypt, password); rc != kExitOk) return rc;
  password.PushBack(0);
  if (personalised) {
    // Programs with texts or an icon come from the single-item export, one per item.
    if (!InstallTerminalHost(args)) return kExitUsage;
    const char* pw = reinterpret_cast<const char*>(password.data());
    const std::u16string out = destinations.empty() ? std::u16string() : destinations.front();
    int failed = 0;
    for (const auto& item : sources) {
      int32_t rc = Encode(item.c_str(), pw, text2.c_str(), 1, args.Has("delete") ? 1 : 0, 2, layout, attempts,
                          out.c_str(), u"", text1.c_str(), args.Has("no-progress") ? 0 : 1, icon.c_str());
      if (rc >= 3 && rc <= 7)
        std::fprintf(stderr, "zark: %s: the program lacks some of its texts or its icon (code %d)\n",
                     Utf8(item).c_str(), rc);
      else if (rc != 0)
        std::fprintf(stderr, "zark: %s: not encrypted (result %d)\n", Utf8(item).c_str(), rc), ++failed;
    }
    return failed == 0 ? kExitOk : failed == static_cast<int>(sources.size()) ? kExitFailure : kExitPartial;
  }
  std::string why;
  if (!EnsureServiceRunning(&why)) {
    Error("encrypt: the value service is not available: " + why);
    return kExitFailure;
  }
  if (!InstallTerminalHost(args)) return kExitUsage;
  // Lists of an earlier job must not be taken for this job's results.
  for (const char16_t* key : {kResList, kDelList, kSkipList}) ZkServiceDeleteValue(kHive, key, u"");

  std::vector<const char16_t*> sp, dp;
  for (const auto& s : sources) sp.push_back(s.c_str());
  for (const auto& d : destinations) dp.push_back(d.c_str());
  ZkStringList src{static_cast<int32_t>(sp.size()), sp.data()};
  ZkStringList dst{static_cast<int32_t>(dp.size()), dp.data()};
  // --sfx: the list job turns each first volume into a program from the installed stub.
  const int32_t options = (21 << 24) | (args.Has("sfx") ? 1 : 0);
  const int32_t skip = args.Has("skip-containers") ? 1 : 0;
  const int32_t delete_mode = args.Has("delete") ? 1 : 0;
  const char* pw = reinterpret_cast<const char*>(password.data());
  int32_t rc = destinations.empty()
                   ? cfEncryptProcess(&src, pw, layout, delete_mode, attempts, options, skip, &info)
                   : cfEncryptProcessA(&src, pw, layout, delete_mode, attempts, options, skip, &dst, &info);
  password.Clear();
  if (rc != 0) {
    Error(std::string("encrypt: ") + Meaning(rc));
    return ExitFor(rc);
  }
  const bool quiet = args.Has("quiet");
  for (const auto& v : ReadStoredList(kResList))
    if (!quiet) std::printf("%s\n", Utf8(v).c_str());
  for (const auto& v : ReadStoredList(kSkipList)) std::fprintf(stderr, "zark: left out: %s\n", Utf8(v).c_str());
  if (delete_mode) {
    int failed = 0;
    for (const auto& v : ReadStoredList(kDelList)) {
      std::error_code ec;
      std::filesystem::path p(v);
      bool ok = std::filesystem::is_directory(std::filesystem::symlink_status(p))
                    ? DeleteFolders(v.c_str()) == 1
                    : std::filesystem::remove(p, ec);
      std::fprintf(stderr, ok ? "zark: deleted %s\n" : "zark: could not delete %s\n", Utf8(v).c_str());
      failed += !ok;
    }
    if (failed) return kExitPartial;
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

ZK_CLI_COMMAND(MakeEncryptCommand) {
  Command c;
  c.name = "encrypt";
  c.usage = "encrypt [options] PATH...";
  c.summary = "encrypt files and folders into containers, one per PATH";
  c.details =
      "Each file becomes NAME_EXT.zf4 beside it (report.doc -> report_doc.zf4), each folder\n"
      "FOLDER.zf4 (.jpg when disguised); large items are split into volumes of --split MiB.\n"
      "The volumes made are printed, one per line. The password is asked twice unless\n"
      "--password-file or --password-fd gives it. With --sfx each first volume becomes a\n"
      "self-decrypting program NAME.exe built from the installed stub (the stored value Path);\n"
      "with --icon, --text1 or --text2 as well, each item becomes a personalised program.\n"
      "Exit codes: 0 done; 1 failed (nothing half-written is kept); 2 bad command line;\n"
      "3 no password source; 4 cancelled or nothing left to encrypt; 5 encrypted, but some\n"
      "sources could not be deleted (--delete); 10 disguise image missing or unreadable;\n"
      "11 the items hold no data.\n";
  c.options = {
      {"layout", 0, "chunked|stream", "entry layout: chunked (default, fastest) or stream (compressed)"},
      {"attempts", 0, "N", "wrong passwords allowed before the container locks (0: no limit)"},
      {"split", 0, "MiB", "split threshold in MiB (default: the engine's current one, 2000)"},
      {"disguise", 0, "JPEG|default",
       "put every volume behind this JPEG picture (default: the built-in one)"},
      {"out", 0, "DIR", "make the containers in DIR instead of beside each item"},
      {"skip-containers", 0, "", "leave out items that are containers already"},
      {"delete", 0, "", "delete the sources after success (folders holding what no container keeps stay)"},
      {"quiet", 'q', "", "do not print the volumes made"},
      {"sfx", 0, "", "make self-decrypting programs (NAME.exe) instead of containers"},
      {"icon", 0, "FILE", "with --sfx: the programs' icon (.ico with a 32 x 32, 16-colour image)"},
      {"text1", 0, "TEXT", "with --sfx: text shown before the password is asked (up to 250 characters)"},
      {"text2", 0, "TEXT", "with --sfx: text shown after the files were restored (up to 250 characters)"},
  };
  for (auto& o : PasswordOptions()) c.options.push_back(o);
  for (auto& o : TerminalHostOptions()) c.options.push_back(o);
  c.run = Run;
  return c;
}

}  // namespace zk::cli
