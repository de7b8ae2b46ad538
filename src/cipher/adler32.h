// Adler-32 (RFC 1950) for the zlib-10 trailers: an AVX2 version chosen at start-up when the
// processor has it, zlib's otherwise. Same results as zlib's adler32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zk::cipher {

// Continues an Adler-32 (start from 1) over n bytes.
uint32_t Adler32(uint32_t adler, const uint8_t* data, std::size_t n);

// Test hook: true forces zlib's implementation.
void ForcePortableAdler32(bool force);

}  // namespace zk::cipher
