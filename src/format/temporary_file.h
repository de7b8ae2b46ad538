// Outputs written under a hidden temporary name beside their real one and moved there once
// whole: the containers of the list jobs and Encode, and the protected files.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace zk::format {

// The prefix and suffix of the temporary names: hidden, and never a container's extension.
inline constexpr std::u16string_view kTemporaryPrefix = u".zark-";
inline constexpr std::u16string_view kTemporarySuffix = u".tmp";

// A fresh file of its own in `folder` (which ends in a separator, or is empty for the current
// folder), under a hidden random name; `path` receives the name. Created exclusively, so
// nothing already there is ever written to.
platform::Result<platform::File> CreateTemporary(std::u16string_view folder, std::u16string& path);

}  // namespace zk::format
