// The single-item exports: Encode (one file or folder into one container, optionally a
// self-decrypting program) and Decode (one container restored). Argument shims over the
// jobs; none lets an exception out.
#include <algorithm>
#include <string>

#include "decrypt/decode_job.h"
#include "encrypt/encode_job.h"
#include "zark/zark.h"

namespace {

// Turns flat C argument lists into request objects, runs the job on the calling thread and returns
// its code. Empty and overlong paths are turned away before a request is built, and exceptions
// become -1. Text copies a host string, with null becoming empty, so later code needs no null test
// for the optional texts.
std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// The length of a wide text, looking at no more than `limit` + 1 units.
std::size_t BoundedLength(const char16_t* s, std::size_t limit) {
  // Counting stops at limit + 1, which is enough to show that a text is too long: with limit 3,
  // "abcdef" gives 4 and the rest is never read.
  std::size_t n = 0;
  while (n <= limit && s[n]) ++n;
  return n;
}

}  // namespace

extern "C" {

ZK_API int32_t ZK_CALL Encode(const char16_t* source, const char* password, const char16_t* second_text,
                              int32_t self_decrypting, int32_t delete_mode, int32_t overwrite_mode,
                              int32_t layout, int32_t attempts, const char16_t* output_folder,
                              const char16_t* output_name, const char16_t* first_text, int32_t progress,
                              const char16_t* icon) {
  try {
    if (!source || !*source) return zk::encrypt::kEncodeNoSource;
    if (BoundedLength(source, zk::encrypt::kEncodeMaxSourceChars) > zk::encrypt::kEncodeMaxSourceChars)
      return zk::encrypt::kEncodePathTooLong;
    zk::encrypt::EncodeRequest rq;
    rq.source = source;
    rq.password = password;
    rq.second_text = Text(second_text);
    rq.self_decrypting = self_decrypting;
    rq.delete_mode = delete_mode;
    rq.overwrite_mode = overwrite_mode;
    rq.layout = layout;
    rq.attempts = attempts;
    rq.output_folder = Text(output_folder);
    rq.output_name = Text(output_name);
    rq.first_text = Text(first_text);
    rq.progress = progress;
    rq.icon = Text(icon);
    return zk::encrypt::RunEncode(rq);
  } catch (...) {
    return -1;
  }
}

ZK_API int32_t ZK_CALL Decode(const char16_t* container, char16_t* output_folder, const char* password,
                              int32_t reserved, int32_t delete_mode, int32_t overwrite_mode,
                              int32_t show_progress) {
  (void)reserved;
  // The host's folder buffer must hold 1024 units, however short the folder passed in, because the
  // result may fill it.
  constexpr std::size_t kFolderChars = 1024;
  try {
    if (!container || !*container) return zk::decrypt::kDecodeNoContainer;
    if (BoundedLength(container, zk::decrypt::kDecodeMaxPathChars) > zk::decrypt::kDecodeMaxPathChars)
      return zk::decrypt::kDecodePathTooLong;
    zk::decrypt::DecodeRequest rq;
    rq.container = container;
    std::u16string folder;
    // With limit 1023 the scan reads units 0 to 1023 at most, so it stays inside the buffer even
    // when no NUL is found.
    if (output_folder) folder.assign(output_folder, BoundedLength(output_folder, kFolderChars - 1));
    rq.output_folder = &folder;
    rq.password = password;
    rq.delete_mode = delete_mode;
    rq.overwrite_mode = overwrite_mode;
    rq.progress = show_progress;
    // Noted before the job runs, since the job can change folder. A null or empty folder gets
    // nothing written back.
    const bool had_folder = !folder.empty();
    int32_t rc = zk::decrypt::RunDecode(rq);
    // The reader writes the restored path back into a given folder buffer.
    if (had_folder && output_folder) {
      // A longer path is cut: 1500 units become 1023 and the NUL.
      const std::size_t n = std::min(folder.size(), kFolderChars - 1);
      std::copy(folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(n), output_folder);
      output_folder[n] = 0;
    }
    return rc;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
