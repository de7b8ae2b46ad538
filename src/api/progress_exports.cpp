// The host callback registration and the host progress window exports. Each is a thin shim
// over progress/; none lets an exception out.
#include <string_view>

#include "progress/host.h"
#include "progress/progress.h"
#include "zark/zark.h"

namespace {

// Passes the host's progress calls on to zk::progress and catches every exception, because none
// may unwind into a C caller. A caught exception becomes 0, so a host can't tell it from a 0 that
// the progress function itself returned. Text makes a view of the host's characters without
// copying them and turns null into an empty view, since building a view from a null pointer is
// undefined.
std::u16string_view Text(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }

}  // namespace

extern "C" {

ZK_API int32_t ZK_CALL ZkSetHostCallbacks(const ZkHostCallbacks* callbacks) {
  try {
    return zk::progress::SetHost(callbacks) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

ZK_API int32_t ZK_CALL ShowProg(const char16_t* caption, int32_t clip_kind) {
  try {
    return zk::progress::HostShowProg(Text(caption), clip_kind);
  } catch (...) {
    return 0;
  }
}

ZK_API int32_t ZK_CALL ShowRange(int32_t maximum, int32_t step) {
  try {
    return zk::progress::HostShowRange(maximum, step);
  } catch (...) {
    return 0;
  }
}

ZK_API int32_t ZK_CALL ShowStep(int32_t step) {
  try {
    return zk::progress::HostShowStep(step);
  } catch (...) {
    return 0;
  }
}

ZK_API int32_t ZK_CALL ShowSet(int32_t position) {
  try {
    return zk::progress::HostShowSet(position);
  } catch (...) {
    return 0;
  }
}

ZK_API int32_t ZK_CALL ShowPos(void) {
  try {
    return zk::progress::HostShowPos();
  } catch (...) {
    return 0;
  }
}

ZK_API int32_t ZK_CALL GetShowPos(void) {
  try {
    return zk::progress::HostGetShowPos();
  } catch (...) {
    return 0;
  }
}

ZK_API void ZK_CALL ShowFile(const char16_t* text) {
  try {
    // Null skips the call, while an empty string is still passed on. With no return value, a
    // caught exception simply ends the call.
    if (text) zk::progress::HostShowFile(text);
  } catch (...) {
  }
}

ZK_API int32_t ZK_CALL CheckStatus(void) {
  try {
    return zk::progress::HostCheckStatus();
  } catch (...) {
    return 0;
  }
}

ZK_API int32_t ZK_CALL DelProg(void) {
  try {
    return zk::progress::HostDelProg();
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
