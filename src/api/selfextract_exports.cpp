// The self-decrypting program exports: the two builders offered to hosts (the jobs call the
// engine functions directly) and the cause of the last failed build. Thin shims over
// selfextract/; none lets an exception out.
#include <string_view>

#include "progress/progress.h"
#include "selfextract/builder.h"
#include "zark/zark.h"

namespace {

std::u16string_view Text(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

// A progress window for the build when the host asked for one (null otherwise).
struct BuildWindow {
  zk::progress::ProgressDialog* window = nullptr;
  explicit BuildWindow(int32_t show) {
    if (show > 0) window = zk::progress::OpenProgress(u"", ZK_CLIP_ENCRYPT);
  }
  ~BuildWindow() { zk::progress::DestroyProgress(window); }
};

}  // namespace

extern "C" {

ZK_API int32_t ZK_CALL ZkBuildSelfDecryptingExe(const char16_t* container, const char16_t* icon,
                                                int32_t overwrite_mode, const char16_t* second_text,
                                                const char16_t* first_text, int32_t show_progress) {
  if (!container || !*container) return -1;
  try {
    BuildWindow progress(show_progress);
    return zk::sfx::BuildSelfDecryptingExe(container, Text(icon), progress.window, overwrite_mode,
                                           Text(second_text), Text(first_text));
  } catch (...) {
    return -1;
  }
}

ZK_API int32_t ZK_CALL ZkBuildSelfDecryptingExeFromInstall(const char16_t* container, int32_t show_progress) {
  if (!container || !*container) return -1;
  try {
    BuildWindow progress(show_progress);
    return zk::sfx::BuildSelfDecryptingExeFromInstall(container, progress.window);
  } catch (...) {
    return -1;
  }
}

ZK_API const char16_t* ZK_CALL ZkSelfDecryptingBuildError(void) { return zk::sfx::LastBuildError().c_str(); }

}  // extern "C"
