// The protected-file family's fixed constants, generated once by tools/kv_constants (see
// protected/kv_constants_gen.h for how each value is derived) and kept in kv_constants.inc.
#pragma once

#include <cstdint>

#include "protected/field.h"
#include "protected/kv_constants_gen.h"

namespace zk::kv {
#include "protected/kv_constants.inc"
}  // namespace zk::kv
