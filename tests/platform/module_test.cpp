// Module start-up state and the clocks.
#include "platform/module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/extents.h"
#include "platform/file.h"

namespace fs = std::filesystem;
namespace pf = zk::platform;

TEST(Module, StartUpRecordsSystemAndOwnFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "reads /proc; the Win32 module state is tested in win32_system_test.cpp";
#endif
  pf::InitialiseModule();
  pf::InitialiseModule();  // a second call changes nothing

  std::ifstream release("/proc/sys/kernel/osrelease");
  std::string expected;
  std::getline(release, expected);
  EXPECT_FALSE(pf::OsVersion().empty());
  // If the kernel file cannot be read, `expected` stays empty and the test only requires that the
  // version is not empty.
  if (!expected.empty()) {
    EXPECT_EQ(pf::OsVersion(), expected);
  }

  // This test program links the engine statically, so its code lives in the program itself.
  const fs::path file(pf::ModuleFileName());
  ASSERT_TRUE(file.is_absolute()) << file;
  // `equivalent` follows the link and compares file identity, so the two paths need not be spelled
  // alike.
  EXPECT_TRUE(fs::equivalent(file, "/proc/self/exe"));
  const std::u16string& folder = pf::ModuleDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), u'/');
  // The folder keeps its final slash and `parent_path()` has none, so "/a/b/" is cut to "/a/b"
  // before comparing.
  EXPECT_EQ(fs::path(folder.substr(0, folder.size() - 1)), file.parent_path());
}

TEST(Module, ExtentQueryAvailabilityMatchesAProbe) {
#ifdef _WIN32
  GTEST_SKIP() << "probes /proc/self/exe; the Win32 module state is tested in win32_system_test.cpp";
#endif
  auto self = pf::File::Open(u"/proc/self/exe", pf::OpenMode::kRead);
  ASSERT_TRUE(self);
  auto extents = pf::QueryFileExtents(*self);
  // Only EOPNOTSUPP counts as unavailable; a probe that fails with another error still expects
  // true.
  EXPECT_EQ(pf::ExtentQueryAvailable(), extents.ok() || extents.error().code != EOPNOTSUPP);
}

TEST(Clock, TicksAndWallClock) {
  const uint64_t t0 = pf::TickCount64();
  const uint32_t t0_32 = pf::TickCount();
  pf::SleepMs(30);
  const uint64_t t1 = pf::TickCount64();
  EXPECT_GE(t1 - t0, 30u);
  // The loose upper bound leaves room for a busy machine, yet a count in microseconds, about
  // 30000, would fail.
  EXPECT_LT(t1 - t0, 5000u);
  // Unsigned subtraction survives a wrap between the readings: 0x10 - 0xFFFFFFF0 gives 0x20, or 32
  // ms.
  EXPECT_GE(static_cast<uint32_t>(pf::TickCount() - t0_32), 30u);  // wrapping difference

  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const uint64_t expected =
      pf::FileTimeFromUnix(std::chrono::duration_cast<std::chrono::seconds>(now).count(), 0);
  const uint64_t ft = pf::FileTimeNow();
  // File times count 100 ns units, so 50000000 is 5 s; the larger is reduced by the smaller
  // because an unsigned difference cannot go negative.
  EXPECT_LT(ft > expected ? ft - expected : expected - ft, 50000000u);  // within 5 s
}
