// Random bytes from the operating system's generator (getrandom on Linux).
#pragma once

#include <cstddef>

#include "platform/error.h"

namespace zk::platform {

// Fills n bytes at out with OS randomness; fails only when the OS gives none.
Status OsRandom(void* out, std::size_t n);

}  // namespace zk::platform
