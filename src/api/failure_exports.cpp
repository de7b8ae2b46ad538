// The failure details of the last decryption call, and the decoding of what a listing
// hands the host: thin shims over the format's records.
#include <algorithm>
#include <cstring>

#include "decrypt/list_extract.h"
#include "format/container_format.h"
#include "format/failure_record.h"
#include "format/path_helpers.h"
#include "platform/file.h"
#include "platform/global_memory.h"
#include "zark/zark.h"

namespace {

// The first volume for a continuation volume "<stem>.zf4<k>" of a plain set: the volume must
// carry the magic and the continuation mark, and "<stem>.zf4" must exist.
std::u16string FirstOfPlainSet(const std::u16string& path) {
  namespace f = zk::format;
  // Searches from the end, so the same text earlier in the path, as in a folder name, is not taken
  // for the extension.
  const std::size_t dot = path.rfind(f::kContainerExtension);
  // Index of the first character after the extension. For "a.zf412" dot is 1 and digits is 5,
  // which leaves "12" to check; for "a.zf4" digits equals the path size and the path comes back
  // unchanged.
  const std::size_t digits = dot == std::u16string::npos ? 0 : dot + f::kContainerExtension.size();
  if (dot == std::u16string::npos || digits == path.size()) return path;
  for (std::size_t i = digits; i < path.size(); ++i)
    if (path[i] < u'0' || path[i] > u'9') return path;
  auto file = zk::platform::File::Open(path, zk::platform::OpenMode::kRead);
  f::HeaderBytes h;
  // A file that cannot be opened or is shorter than a header is no continuation volume. Like every
  // other refusal here, that returns the path as given and not an error.
  if (!file || !file->ReadExact(h.data(), h.size())) return path;
  if (f::Load32(&h[f::kOffMagic]) != f::kMagic || h[f::kOffVolumeMark] != f::kContinuationMark) return path;
  // Cuts off the volume number: "a.zf412" becomes "a.zf4".
  std::u16string first = path.substr(0, digits);
  if (!zk::platform::Exists(first) || zk::platform::IsDirectory(first)) return path;
  return first;
}

// Takes N from the array type, so the limit cannot disagree with the field. Text of N or more
// characters is cut to N - 1 and still gets its NUL.
template <std::size_t N>
void CopyText(const std::u16string& text, char16_t (&out)[N]) {
  std::size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

}  // namespace

extern "C" {

// Returns the kind of the recorded failure, the same value as info->kind, or -1 for a null info or
// an exception.
ZK_API int32_t ZK_CALL ZkLastFailure(ZkFailureInfo* info) {
  if (!info) return -1;
  try {
    const zk::format::FailureRecord& r = zk::format::LastFailure();
    std::memset(info, 0, sizeof *info);
    info->kind = static_cast<int32_t>(r.kind);
    CopyText(r.path, info->path);
    CopyText(r.entry, info->entry);
    // Leaves the last byte of detail out of the copy, so the zero that memset put there ends the
    // text.
    std::size_t n = std::min(r.detail.size(), sizeof info->detail - 1);
    std::memcpy(info->detail, r.detail.data(), n);
    return info->kind;
  } catch (...) {
    return -1;
  }
}

ZK_API int32_t ZK_CALL ZkReadListedEntry(ZkGlobal entry, ZkListedEntry* out) {
  if (!entry || !out) return -1;
  try {
    // Clears what an earlier call left in the struct before the entry is decoded into it.
    std::memset(out, 0, sizeof *out);
    return zk::decrypt::DecodeEntryBlock(entry, out) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

ZK_API int32_t ZK_CALL ZkFirstVolume(const char16_t* path, char16_t* out, int32_t capacity) {
  if (!path || !out || capacity < 1) return -1;
  try {
    std::u16string first = FirstOfPlainSet(path);
    // The NUL needs room as well: "a.zf4" has 5 characters and takes a capacity of 6. When it does
    // not fit, nothing is written; on success the length without the NUL is returned.
    if (first.size() + 1 > static_cast<std::size_t>(capacity)) return -1;
    std::copy(first.begin(), first.end(), out);
    out[first.size()] = 0;
    return static_cast<int32_t>(first.size());
  } catch (...) {
    return -1;
  }
}

ZK_API int32_t ZK_CALL ZkReadContainerFacts(const ZkListContext* context, ZkContainerFacts* out) {
  if (!context || !out) return -1;
  namespace f = zk::format;
  const uint8_t* h = context->header;
  // The counts sit 12 bytes into their header blocks, the remaining attempts in block A and the
  // limit in block C.
  out->attempts_left = static_cast<int32_t>(f::Load32(h + f::kOffBlockA + 12));
  out->attempt_limit = static_cast<int32_t>(f::Load32(h + f::kOffBlockC + 12));
  out->extra_volumes = f::Load32(h + f::kOffExtraVolumes);
  return 0;
}

}  // extern "C"

// Returns 0 when a container is found behind other content, 1 when the file carries no valid
// trailer, and -1 when an argument is null or the file cannot be read or does not hold a whole
// header.
ZK_API int32_t ZK_CALL ZkReadDisguise(const char16_t* path, ZkDisguiseInfo* out) try {
  namespace f = zk::format;
  if (!path || !out) return -1;
  auto file = zk::platform::File::Open(path, zk::platform::OpenMode::kRead);
  if (!file) return -1;
  auto size = file->Size();
  if (!size) return -1;
  // Must come before the subtractions below, which would wrap for a file smaller than the trailer.
  if (*size < f::kTrailerSize) return 1;
  uint8_t trailer[f::kTrailerSize];
  if (!file->Seek(static_cast<int64_t>(*size - f::kTrailerSize)) || !file->ReadExact(trailer, sizeof trailer))
    return -1;
  const auto offset = f::DecodeTrailer(trailer);
  if (!offset) return 1;
  // The container ends where the trailer begins, so the trailer's bytes count neither for the
  // header check nor for the length.
  const uint64_t end = *size - f::kTrailerSize;
  if (*offset + f::kHeaderSize > end) return -1;
  f::HeaderBytes h;
  if (!file->Seek(*offset) || !file->ReadExact(h.data(), h.size())) return -1;
  out->container_offset = static_cast<int64_t>(*offset);
  // With end at 5000 and an offset of 1000, the length is 4000 bytes, header included.
  out->container_length = static_cast<int64_t>(end - *offset);
  out->header_length = static_cast<int32_t>(f::kHeaderSize);
  out->extra_volumes = f::Load32(&h[f::kOffExtraVolumes]);
  return 0;
} catch (const std::exception&) {
  return -1;
}
