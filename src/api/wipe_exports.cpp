// The secure wipe export: one path, a method, and a report of what was done.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>

#include "platform/file.h"
#include "platform/raw_volume.h"
#include "platform/strings.h"
#include "platform/sync.h"
#include "wipe/wipe.h"
#include "zark/zark.h"

static_assert(sizeof(ZkWipeReport) == 10 * 4 + 260 * 2 + 4 * 4 + 2 * 8, "ZkWipeReport layout");
static_assert(offsetof(ZkWipeReport, problem) == 40, "ZkWipeReport layout");
static_assert(offsetof(ZkWipeReport, bytes_total) == 576, "ZkWipeReport layout");

namespace {

namespace pf = zk::platform;

void Fill(ZkWipeReport* out, const zk::wipe::WipeReport& r) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  out->files = static_cast<int32_t>(r.files);
  out->overwritten = static_cast<int32_t>(r.overwritten);
  out->cluster_mapped = static_cast<int32_t>(r.clusterMapped);
  out->renamed = static_cast<int32_t>(r.renamed);
  out->removed = static_cast<int32_t>(r.removed);
  out->links = static_cast<int32_t>(r.links);
  out->scrubbed = static_cast<int32_t>(r.scrubbed);
  out->raw_skipped = static_cast<int32_t>(r.rawSkipped);
  out->failed = static_cast<int32_t>(r.failed);
  out->volume_kind = r.volumeKind;
  out->linked = static_cast<int32_t>(r.linked);
  out->mounts = static_cast<int32_t>(r.mounts);
  out->method = zk::wipe::CurrentWipeMethod();
  out->cancelled = r.cancelled ? 1 : 0;
  out->bytes_total = static_cast<int64_t>(r.bytesTotal);
  out->bytes_overwritten = static_cast<int64_t>(r.bytesCovered);
  const std::size_t n = std::min<std::size_t>(r.problem.size(), 259);
  std::copy_n(r.problem.data(), n, out->problem);
}

// "/" itself, or the mount point of a mounted file system (a link is not: the last component
// stays unresolved, so a link never equals a mount point and is removed as a link). The
// root of a Win32 drive counts even where the system reports it as a reparse point.
bool IsRootOrMountPoint(const std::u16string& path) {
  // A folder a volume is mounted on, where the OS tells.
  if (auto id = pf::IdentityOf(path); id && id->mountRoot) return true;
  auto resolved = pf::ResolvedPath(path);
  if (!resolved) return false;
  if (*resolved == u"/") return true;
  auto mount = pf::MountOfPath(*resolved);
  auto utf8 = pf::Utf16ToUtf8(*resolved);
  return mount && utf8 && mount->mountPoint == *utf8;
}

}  // namespace

extern "C" {

ZK_API int32_t ZK_CALL ZkWipe(const char16_t* path, int32_t method, ZkWipeReport* report) {
  return ZkWipeEx(path, method, 0, report);
}

ZK_API int32_t ZK_CALL ZkWipeEx(const char16_t* path, int32_t method, int32_t options, ZkWipeReport* report) {
  zk::wipe::WipeReport r;
  try {
    Fill(report, r);
    if (!path || !*path) return -1;
    if (method < 0 || method > zk::wipe::kWipeMethodCount) return -3;
    std::u16string p(path);
    // Trailing separators go, but not the one of a drive's root ("C:" alone is another path).
    while (p.size() > 1 && pf::IsPathSeparator(p.back()) && !(p.size() == 3 && p[1] == u':')) p.pop_back();
    if (!pf::Exists(p)) return -1;
    if (IsRootOrMountPoint(p)) {
      r.Note(p, "is the root or a mount point; refused");
      Fill(report, r);
      return -2;
    }
    // The method and options hold for this call only, whatever happens in it.
    struct Restore {
      int method = zk::wipe::CurrentWipeMethod();
      zk::wipe::WipeOptions options = zk::wipe::CurrentWipeOptions();
      ~Restore() {
        zk::wipe::SetWipeOptions(options);
        zk::wipe::SetWipeMethod(method);
      }
    } restore;
    if (method != 0) zk::wipe::SetWipeMethod(method);
    zk::wipe::WipeOptions o;
    o.linkedToo = (options & ZK_WIPE_LINKED) != 0;
    o.progress = (options & ZK_WIPE_PROGRESS) != 0;
    zk::wipe::SetWipeOptions(o);
    zk::wipe::WipePath(p, u"*.*", 1, 1, &r);
    const bool gone = !pf::Exists(p);
    if (!gone && r.problem.empty()) r.Note(p, "still exists");
    Fill(report, r);
    return gone ? 1 : 0;
  } catch (...) {
    r.Note(path ? path : u"", "internal error");
    Fill(report, r);
    return 0;
  }
}

}  // extern "C"
