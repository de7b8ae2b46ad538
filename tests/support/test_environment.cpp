// Linked into every test binary: before any test runs, point the temporary-files folder, the
// per-user folders (XDG on POSIX, APPDATA and the temporary folder on Win32) and the
// build-tree paths inside the build tree, so that tests never reach the user's own service,
// values or settings, and never keep fixtures in the real temporary-files folder (which the
// engine reports as missing). ctest cannot pass several variables through discovered tests'
// properties, so the binaries set them themselves.
#include <filesystem>
#include <string>

#include "support/environment.h"

namespace {

struct TestEnvironment {
  TestEnvironment() {
    const std::string build = zk::test::HostPath(ZK_TEST_BUILD_DIR);
    const std::string data = zk::test::HostPath(ZK_TEST_SOURCE_DIR "/tests/data");
    const std::filesystem::path b(build);
    auto under = [&](const char* name) { return (b / name).string(); };
    const struct {
      const char* name;
      std::string value;
      bool folder;
    } vars[] = {
        {"ZK_BUILD_DIR", build, false},
        {"ZK_TEST_DATA", data, false},
        {"TMPDIR", under("test-tmp"), true},
        {"XDG_RUNTIME_DIR", under("test-run"), true},
        {"XDG_STATE_HOME", under("test-state"), true},
        {"XDG_CONFIG_HOME", under("test-config"), true},
#ifdef _WIN32
        // GetTempPathW reads TMP, then TEMP; the settings file is looked for in APPDATA.
        {"TMP", under("test-tmp"), true},
        {"TEMP", under("test-tmp"), true},
        {"APPDATA", under("test-config"), true},
        {"LOCALAPPDATA", under("test-state"), true},
#endif
    };
    for (const auto& v : vars) {
      if (v.folder) {
        std::error_code ec;
        std::filesystem::create_directories(v.value, ec);
      }
      zk::test::SetEnv(v.name, v.value);
    }
  }
};

const TestEnvironment environment;

}  // namespace
