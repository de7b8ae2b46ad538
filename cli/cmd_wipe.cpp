// zark wipe [--method N] PATH...: secure wiping of files and folder trees through ZkWipe, with
// one report line per path.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "command.h"
#include "report.h"
#include "terminal_host.h"
#include "text.h"
#include "zark/zark.h"

namespace zk::cli {
namespace {

// Wipes each given path through ZkWipeEx and reports what was done to it. Run checks the options,
// installs the terminal host, then takes the paths in order and counts them as done, failed or
// refused; a failure does not stop the rest, but a cancel does. Coverage and Summary turn the
// filled ZkWipeReport into text, the first for bytes, the second for counts of items. The three
// counters decide the exit code at the end.
std::string ToUtf8(const char16_t* text) { return Utf8ForDisplay(text); }

const char* KindName(int32_t kind) {
  switch (kind) {
    case 1:
      return "FAT12";
    case 4:
      return "FAT16";
    case 11:
      return "FAT32";
    case 7:
      return "NTFS";
    default:
      return "unknown";
  }
}

// "12 overwritten, 10 renamed, 13 removed, 13 scrubbed on FAT16", leaving out zero counts.
std::string Summary(const ZkWipeReport& r) {
  std::string s;
  auto add = [&](int32_t n, const char* what) {
    if (n == 0) return;
    if (!s.empty()) s += ", ";
    s += std::to_string(n) + " " + what;
  };
  add(r.overwritten, "overwritten");
  add(r.cluster_mapped, "overwritten on the raw volume");
  add(r.renamed, "renamed");
  add(r.removed, "removed");
  add(r.links, "links removed (not followed)");
  // The joined label is a temporary that lives until the call ends, which is long enough because
  // add copies the text into s before it returns.
  add(r.scrubbed, std::string(std::string("scrubbed on ") + KindName(r.volume_kind)).c_str());
  add(r.raw_skipped, "not scrubbed raw");
  add(r.mounts, "mount points left alone");
  add(r.linked, r.linked == 1 ? "file with other names (hard links)" : "files with other names (hard links)");
  add(r.failed, "left in place");
  return s.empty() ? "nothing to do" : s;
}

// What the passes covered: "overwritten: 40960 of 40960 bytes, method 3", or "partly
// overwritten: 16384 of 40960 bytes, method 1" when some bytes of the files were not written.
std::string Coverage(const ZkWipeReport& r) {
  // Testing whole first matters for empty files: 0 of 0 bytes counts as overwritten, while 0 of
  // 40960 falls through to not overwritten.
  const bool whole = r.bytes_overwritten >= r.bytes_total;
  const char* what = whole                      ? "overwritten: "
                     : r.bytes_overwritten == 0 ? "not overwritten: "
                                                : "partly overwritten: ";
  return std::string(what) + std::to_string(r.bytes_overwritten) + " of " + std::to_string(r.bytes_total) +
         " bytes, method " + std::to_string(r.method);
}

int Run(const Args& args) {
  // 0 stands for no --method and leaves the choice to ZkWipeEx. It cannot be typed, as the check
  // below starts at 1.
  int32_t method = 0;
  if (args.Has("method")) {
    const std::string v = args.Get("method");
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // strtol stops at the first character that is not part of the number, so 3x leaves end on the
    // x and is refused. A number too large for long comes back as LONG_MAX and fails the upper
    // bound, so no errno test is needed.
    if (v.empty() || *end != '\0' || n < 1 || n > 10) {
      Error("--method takes a number from 1 to 10");
      return kExitUsage;
    }
    method = static_cast<int32_t>(n);
  }
  if (args.positional.empty()) {
    Error("no PATH given");
    return kExitUsage;
  }
  const bool quiet = args.Has("quiet");
  const bool force = args.Has("force");
  if (!InstallTerminalHost(args)) return kExitUsage;
  // The terminal host draws the progress bar; Ctrl-C still ends a wipe at once, as it did
  // before there was a bar (the host would hold it until a large file polls for a cancel).
  std::signal(SIGINT, SIG_DFL);
  const int32_t options = (force ? ZK_WIPE_LINKED : 0) | (args.Has("no-progress") ? 0 : ZK_WIPE_PROGRESS);
  int done = 0, failed = 0, refused = 0;
  for (const std::string& arg : args.positional) {
    std::u16string path;
    // The conversion to UTF-16 can throw. Catching it here makes one bad argument count as failed
    // while the others are still wiped.
    try {
      path = std::filesystem::path(arg).u16string();
    } catch (...) {
      Error(arg + ": not a valid path");
      ++failed;
      continue;
    }
    // Zeroed for each path, so counts from the previous one cannot slip into this report and the
    // fields are readable even if the call fills in none.
    ZkWipeReport r{};
    const int32_t rc = ZkWipeEx(path.c_str(), method, options, &r);
    const std::string problem = r.problem[0] ? ToUtf8(r.problem) : "";
    // A cancel is tested before rc because it ends the whole run: the remaining paths are not
    // touched, and kExitCancelled is returned even when earlier paths were wiped.
    if (r.cancelled) {
      Error(arg + ": cancelled; " + Coverage(r) + " (" + Summary(r) + "): " + problem);
      std::fflush(stdout);
      return kExitCancelled;
    }
    switch (rc) {
      case ZK_WIPE_GONE:
        ++done;
        ReportItem("wiped", arg, Coverage(r),
                   quiet ? "" : arg + ": " + Coverage(r) + "; removed (" + Summary(r) + ")");
        // A skipped raw scrub still counts as wiped, and the note gives the problem text with it.
        // The notes are plain text on standard output, so they are held back in JSON mode as well
        // as under --quiet.
        if (!quiet && !JsonReport() && r.raw_skipped > 0) std::printf("  note: %s\n", problem.c_str());
        if (!quiet && !JsonReport() && r.linked > 0)
          std::printf(
              "  note: the data of %d file(s) with other names is gone under every name; those names stay as "
              "empty files\n",
              r.linked);
        break;
      case ZK_WIPE_MISSING:
        ++failed;
        Error(arg + ": no such file or folder");
        ReportItem("failed", arg, "no such file or folder");
        break;
      case ZK_WIPE_REFUSED:
        ++refused;
        Error(arg + ": refused: the root or a mount point is never wiped");
        ReportItem("refused", arg, "the root or a mount point is never wiped");
        break;
      // Any other result counts as failed, so a code this switch does not know is not reported as
      // wiped.
      default:
        ++failed;
        Error(arg + ": not wholly wiped; " + Coverage(r) + " (" + Summary(r) + ")" +
              (problem.empty() ? "" : ": " + problem));
        ReportItem("not-wiped", arg, Coverage(r) + (problem.empty() ? "" : "; " + problem));
        if (r.linked > 0 && !force)
          Error(arg +
                ": files with other names (hard links) were left untouched; --force wipes them, leaving the "
                "other names as empty files");
        break;
    }
  }
  std::fflush(stdout);
  if (failed == 0 && refused == 0) return kExitOk;
  // One path wiped and one refused gives kExitPartial. With none wiped, refusals alone give
  // kExitUnsafe, and a single failure among them turns that into kExitFailure.
  if (done > 0) return kExitPartial;
  return refused > 0 && failed == 0 ? kExitUnsafe : kExitFailure;
}

}  // namespace

// ParseArgs rejects an option that is not listed in c.options, so a new one read in Run needs a
// row here too.
ZK_CLI_COMMAND(MakeWipeCommand) {
  Command c;
  c.name = "wipe";
  c.usage = "wipe [--method N] [--force] PATH...";
  c.summary = "securely wipe files and folder trees (contents, names and FAT/NTFS traces)";
  c.details =
      "Each file is overwritten with the method's passes, cut to zero length, on NTFS renamed\n"
      "ten times, removed, and its FAT directory slots or NTFS file record are overwritten on\n"
      "the raw volume when that can be reached (root, or write access to the device or image).\n"
      "Where it cannot, the file is still overwritten and removed, and the report says the raw\n"
      "scrub was skipped. Symbolic links are removed as links, never followed.\n"
      "A wipe stays on the file system of each PATH: mount points below it are reported and\n"
      "left alone. A file with other names (hard links) is left untouched unless --force is\n"
      "given; with it the data is overwritten for every name and the other names stay as empty\n"
      "files. Each line says how many bytes the passes overwrote (\"partly overwritten\" with\n"
      "method 1 or 2, which skip clusters). Files of 64 MiB or more show progress on a terminal.\n"
      "Ctrl-C ends the wipe at once: the file being overwritten stays, partly overwritten, under\n"
      "its own name.\n"
      "Methods: 1 (default, setting wipe-method) zeroes one cluster in three; 2 one in two;\n"
      "3 every byte once with zeros; 4-10 several passes (up to 38). See the README for what\n"
      "each leaves on disk; no method reaches copies kept by SSDs or copy-on-write file systems.\n"
      "Exit codes: 0 every path wiped; 1 failed; 2 bad command line; 5 some paths wiped, others\n"
      "not; 18 a PATH was / or a mount point (refused). The table: zark --help.\n";
  c.options = {
      {"method", 'm', "N", "wipe method 1..10 (default: the wipe-method setting, else 1)"},
      {"quiet", 'q', "", "print nothing for paths that were wiped"},
      {"force", 'f', "", "also wipe files that have other names (hard links); those names stay empty"},
  };
  // Of the terminal host's options only this one concerns a wipe: it asks no questions.
  for (auto& o : TerminalHostOptions())
    if (o.name == "no-progress") c.options.push_back(o);
  c.options.push_back(ReportOption());
  c.json_report = true;
  c.run = Run;
  return c;
}

}  // namespace zk::cli
