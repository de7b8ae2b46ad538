// The stub's reserved resource area: a section of its own in the program file, found by its
// name, which a build rewrites in its copy of the stub with the texts and the icon. It must
// be constant-initialised so that its header is in the file from the start.
#include "resource_area.h"

#include "selfextract/sfx_format.h"

namespace {

__attribute__((section(".zkres"), used,
               aligned(16))) constinit std::array<uint8_t, zk::sfx::kResourceAreaSize>
    g_resource_area = zk::sfx::EmptyResourceArea();

}  // namespace

namespace zk::stub {

std::vector<uint8_t> ResourceAreaBytes() {
  // The bytes may differ from the initialiser (a build rewrote them in the file), so they are
  // read through a volatile pointer rather than folded from the constant at compile time.
  const volatile uint8_t* p = g_resource_area.data();
  std::vector<uint8_t> out(g_resource_area.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = p[i];
  return out;
}

}  // namespace zk::stub
