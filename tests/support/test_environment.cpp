// Linked into every test binary: before any test runs, point the temporary-files folder, the
// XDG folders and the build-tree paths inside the build tree, so that tests never reach the
// user's own service, values or settings, and never keep fixtures in the real temporary-files
// folder (which the engine reports as missing). ctest cannot pass several variables through
// discovered tests' properties, so the binaries set them themselves.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    const std::string build = ZK_TEST_BUILD_DIR;
    const struct {
      const char* name;
      std::string value;
    } vars[] = {
        {"ZK_BUILD_DIR", build},
        {"ZK_TEST_DATA", ZK_TEST_SOURCE_DIR "/tests/data"},
        {"TMPDIR", build + "/test-tmp"},
        {"XDG_RUNTIME_DIR", build + "/test-run"},
        {"XDG_STATE_HOME", build + "/test-state"},
        {"XDG_CONFIG_HOME", build + "/test-config"},
    };
    for (const auto& v : vars) {
      if (v.name[0] != 'Z') {
        std::error_code ec;
        std::filesystem::create_directories(v.value, ec);
      }
#ifdef _WIN32
      ::_putenv_s(v.name, v.value.c_str());
#else
      ::setenv(v.name, v.value.c_str(), 1);
#endif
    }
  }
};

const TestEnvironment environment;

}  // namespace
