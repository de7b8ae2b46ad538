// The stub's own reserved resource area and the texts a build left in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zk::stub {

// A copy of the resource area as this program was built (and then personalised).
std::vector<uint8_t> ResourceAreaBytes();

}  // namespace zk::stub
