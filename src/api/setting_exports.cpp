// The settings a host needs to agree with the engine on: the ANSI code page of passwords.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "platform/strings.h"
#include "zark/zark.h"

extern "C" {

ZK_API int32_t ZkAnsiCodePage(char* message, int32_t capacity) try {
  std::string error;
  if (auto cp = zk::platform::CheckedAnsiCodePage(&error)) return static_cast<int32_t>(*cp);
  if (message && capacity > 0) {
    const std::size_t n = std::min(error.size(), static_cast<std::size_t>(capacity) - 1);
    std::memcpy(message, error.data(), n);
    message[n] = '\0';
  }
  return 0;
} catch (const std::exception&) {
  return 0;
}

}  // extern "C"
