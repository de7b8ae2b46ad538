// Derivation of the protected-file family's fixed constants: the curve constant c and its
// inverses, the base point G, the excluded scalars, the eight substitution tables, the fill
// byte of the header key and the seed constant of the random generator.
//
// Every value comes from SHA-256 of a published label, "Zark protected-file constants v1/"
// followed by the value's name, in counter mode (SHA-256(label || 32-bit little-endian
// counter), counters 0, 1, 2, ...). tools/kv_constants prints the result as
// src/protected/kv_constants.inc; a test checks that the committed file is what this
// derivation gives.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "protected/field.h"

namespace zk::kv {

inline constexpr std::size_t kExcludedScalarCount = 14;
inline constexpr std::size_t kSubstitutionTableCount = 8;
// Each substitution table takes exactly this many distinct values.
inline constexpr int kSubstitutionDistinct = 250;

// The derived constants, in the byte forms the headers keep.
struct KvConstants {
  std::array<uint8_t, kFieldBytes> c, c_inv, c_inv2;
  std::array<uint8_t, kFieldBytes> gx, gy;
  std::array<std::array<uint8_t, kFieldBytes>, kExcludedScalarCount> excluded;
  std::array<std::array<uint8_t, 256>, kSubstitutionTableCount> substitution;
  uint8_t header_fill;
  uint32_t seed_constant;
};

// The label prefix of every derivation.
inline constexpr const char* kConstantsLabel = "Zark protected-file constants v1/";

// Runs the derivation (a few milliseconds).
KvConstants GenerateKvConstants();

// The text of kv_constants.inc for the given constants.
std::string FormatKvConstants(const KvConstants& k);

}  // namespace zk::kv
