// Prints src/protected/kv_constants.inc: the curve constants, excluded scalars, substitution
// tables, header fill byte and random seed constant of the protected-file family, all derived
// from SHA-256 of published labels (protected/kv_constants_gen.h describes the procedure).
//
//   kv_constants > src/protected/kv_constants.inc
//
// The output is deterministic; the protected tests check the committed file against it.
#include <cstdio>

#include "protected/kv_constants_gen.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s > kv_constants.inc\n", argv[0]);
    return 2;
  }
  const std::string text = zk::kv::FormatKvConstants(zk::kv::GenerateKvConstants());
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
