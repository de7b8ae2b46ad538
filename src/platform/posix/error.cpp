#include "platform/error.h"

#include <cstring>

namespace zk::platform {

std::string OsError::Message() const {
  std::string text = operation ? operation : "";
  text += ": ";
  char buf[256];
  // The GNU strerror_r returns the text (possibly not in buf).
  text += strerror_r(code, buf, sizeof buf);
  return text;
}

}  // namespace zk::platform
