#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scratch.h"

using namespace zk::platform;

TEST(Settings, EnvironmentThenUserFileThenDefault) {
  zk::test::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "zark");
  zk::test::WriteFile(dir.path() / "zark" / "settings",
                      std::string("# comment\nansi-codepage = 1252\nfill.byte=0x5A\nbad = x1\n"));
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  unsetenv("ZARK_ANSI_CODEPAGE");
  EXPECT_EQ(SettingInt("ansi-codepage", 932), 1252);
  EXPECT_EQ(SettingInt("fill.byte", 0), 0x5A);
  EXPECT_EQ(SettingInt("bad", 7), 7);          // not a number: default
  EXPECT_EQ(SettingInt("missing", 932), 932);  // unset: default
  setenv("ZARK_ANSI_CODEPAGE", "65001", 1);
  EXPECT_EQ(SettingInt("ansi-codepage", 932), 65001);  // environment wins
  EXPECT_EQ(SettingString("missing", "dflt"), "dflt");
  unsetenv("ZARK_ANSI_CODEPAGE");
  unsetenv("XDG_CONFIG_HOME");
}
