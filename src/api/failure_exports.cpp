// The failure details of the last decryption call, and the decoding of what a listing
// hands the host: thin shims over the format's records.
#include <algorithm>
#include <cstring>

#include "decrypt/list_extract.h"
#include "format/container_format.h"
#include "format/failure_record.h"
#include "platform/global_memory.h"
#include "zark/zark.h"

namespace {

template <std::size_t N>
void CopyText(const std::u16string& text, char16_t (&out)[N]) {
  std::size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

}  // namespace

extern "C" {

ZK_API int32_t ZkLastFailure(ZkFailureInfo* info) {
  if (!info) return -1;
  try {
    const zk::format::FailureRecord& r = zk::format::LastFailure();
    std::memset(info, 0, sizeof *info);
    info->kind = static_cast<int32_t>(r.kind);
    CopyText(r.path, info->path);
    CopyText(r.entry, info->entry);
    std::size_t n = std::min(r.detail.size(), sizeof info->detail - 1);
    std::memcpy(info->detail, r.detail.data(), n);
    return info->kind;
  } catch (...) {
    return -1;
  }
}

ZK_API int32_t ZkReadListedEntry(ZkGlobal entry, ZkListedEntry* out) {
  if (!entry || !out) return -1;
  try {
    std::memset(out, 0, sizeof *out);
    return zk::decrypt::DecodeEntryBlock(entry, out) ? 0 : -1;
  } catch (...) {
    return -1;
  }
}

ZK_API int32_t ZkReadContainerFacts(const ZkListContext* context, ZkContainerFacts* out) {
  if (!context || !out) return -1;
  namespace f = zk::format;
  const uint8_t* h = context->header;
  out->attempts_left = static_cast<int32_t>(f::Load32(h + f::kOffBlockA + 12));
  out->attempt_limit = static_cast<int32_t>(f::Load32(h + f::kOffBlockC + 12));
  out->extra_volumes = f::Load32(h + f::kOffExtraVolumes);
  return 0;
}

}  // extern "C"
