// Makes the companion file of the self-decrypting programs from a text file: the text
// followed by the companion's closing mark, so that the stub can find it inside a program.
//   make_companion TEXT-FILE OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "selfextract/sfx_format.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_companion TEXT-FILE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_companion: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto bytes = zk::sfx::EncodeCompanion(text);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "make_companion: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
