// The personalised stub: a private copy of "KVHeadJ.dat" in the temporary-files folder with
// the two texts and the icon written into its reserved resource area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "selfextract/builder.h"

namespace zk::sfx {

// The stub a build joins, and where its personalisation stopped. The copy is removed when
// the build is done with it (Release, or at the latest when this is destroyed).
struct StubCopy {
  std::u16string stub_path;   // the personalised copy, or the library's stub itself
  int32_t code = 0;           // 0, or 3..7 (see builder.h)
  bool remove_after = false;  // stub_path is a copy of this build's own

  StubCopy() = default;
  StubCopy(StubCopy&& other) noexcept
      : stub_path(std::move(other.stub_path)), code(other.code), remove_after(other.remove_after) {
    other.remove_after = false;
  }
  StubCopy(const StubCopy&) = delete;
  StubCopy& operator=(const StubCopy&) = delete;
  StubCopy& operator=(StubCopy&&) = delete;
  ~StubCopy();

  // Removes the copy (never the library's own stub).
  void Release();
};

// Copies "KVHeadJ.dat" of the library folder to "KVHeadJ.exe" in the temporary-files folder
// and writes the first text, the second text and the icon into the copy, stopping at the
// first failure. The copy is made exclusively as a private file; when something is already
// under that name, a private copy under a random name is made instead. Without a
// temporary-files folder, or when no copy can be made, the library's stub is used unchanged
// and the code is 5.
StubCopy PersonaliseStub(const BuilderFolders& folders, std::u16string_view icon,
                         std::u16string_view second_text, std::u16string_view first_text);

// Writes the texts and icon into the stub file at path as PersonaliseStub does; returns 0 or
// the code of the step that failed.
int32_t PersonaliseStubFile(std::u16string_view path, std::u16string_view icon,
                            std::u16string_view second_text, std::u16string_view first_text);

}  // namespace zk::sfx
