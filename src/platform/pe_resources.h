// Rewriting one resource of a Windows program file (PE): the string blocks and the icon image
// that a build writes into its private copy of the self-decrypting stub. On Win32 this is the
// system's resource update (begin, update, end); other platforms have none.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace zk::platform {

// Resource types by number, as the PE resource directory names them.
inline constexpr uint16_t kPeResourceIcon = 3;
inline constexpr uint16_t kPeResourceString = 6;

// Whether UpdatePeResource can work on this platform.
bool PeResourceUpdateAvailable();

// Replaces (or adds) the resource of type, numeric id and language in the program file at
// path with data, in one update of its own: the file holds either the new resource or, on
// failure, what it held before. ENOTSUP where the platform has no resource update.
Status UpdatePeResource(std::u16string_view path, uint16_t type, uint16_t id, uint16_t language,
                        std::span<const uint8_t> data);

}  // namespace zk::platform
