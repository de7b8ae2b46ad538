// OsError texts on Win32: the run-time library knows the classic errno values; the POSIX
// values past 42 that the engine also reports get their texts here.
#include "platform/error.h"

#include <cstring>

namespace zk::platform {
namespace {

const char* ExtendedText(int code) {
  switch (code) {
    case ENOTSUP:
    case EOPNOTSUPP:
      return "Operation not supported";
    case ELOOP:
      return "Too many levels of symbolic links";
    case ETIMEDOUT:
      return "Connection timed out";
    case ECONNREFUSED:
      return "Connection refused";
    case ECONNRESET:
      return "Connection reset by peer";
    case ENOTCONN:
      return "Transport endpoint is not connected";
    case EOVERFLOW:
      return "Value too large for defined data type";
    case ECANCELED:
      return "Operation canceled";
    case EWOULDBLOCK:
      return "Resource temporarily unavailable";
    case EINPROGRESS:
      return "Operation now in progress";
    case EPROTO:
      return "Protocol error";
    case EBADMSG:
      return "Bad message";
    case EMSGSIZE:
      return "Message too long";
    case ENODATA:
      return "No data available";
    case ETXTBSY:
      return "Text file busy";
    default:
      return nullptr;
  }
}

}  // namespace

std::string OsError::Message() const {
  std::string text = operation ? operation : "";
  text += ": ";
  if (const char* extended = ExtendedText(code)) {
    text += extended;
  } else {
    // The run-time library's text lives in per-thread storage.
    const char* s = std::strerror(code);
    text += s ? s : "Unknown error";
  }
  return text;
}

}  // namespace zk::platform
