/*
 * Checks how a setting is looked up and turned into a number. Tests that need a settings file
 * write one in a scratch folder and point the user folder variable at it, so the real user's file
 * is not read. An environment variable outranks that file, and the caller's default comes last.
 * The environment is shared by the whole process, so these tests clear the code page variable
 * before relying on the file and again at the end.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/strings.h"
#include "support/environment.h"
#include "support/scratch.h"

using namespace zk::platform;

namespace {

// Where the user's settings file lies: the variable that names the folder, and the folder of
// this product in it.
#ifdef _WIN32
constexpr const char* kUserFolderVariable = "APPDATA";
constexpr const char* kProductFolder = "Zark";
#else
constexpr const char* kUserFolderVariable = "XDG_CONFIG_HOME";
constexpr const char* kProductFolder = "zark";
#endif

}  // namespace

TEST(Settings, EnvironmentThenUserFileThenDefault) {
  zk::test::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / kProductFolder);
  zk::test::WriteFile(dir.path() / kProductFolder / "settings",
                      std::string("# comment\nansi-codepage = 1252\nfill.byte=0x5A\nbad = x1\n"));
  // Declared after `dir`, so it is destroyed first, while the folder it names still exists.
  zk::test::ScopedEnv user(kUserFolderVariable, dir.path().string());
  zk::test::UnsetEnv("ZARK_ANSI_CODEPAGE");
  EXPECT_EQ(SettingInt("ansi-codepage", 932), 1252);
  EXPECT_EQ(SettingInt("fill.byte", 0), 0x5A);
  EXPECT_EQ(SettingInt("bad", 7), 7);          // not a number: default
  EXPECT_EQ(SettingInt("missing", 932), 932);  // unset: default
  zk::test::SetEnv("ZARK_ANSI_CODEPAGE", "65001");
  EXPECT_EQ(SettingInt("ansi-codepage", 932), 65001);  // environment wins
  EXPECT_EQ(SettingString("missing", "dflt"), "dflt");
  zk::test::UnsetEnv("ZARK_ANSI_CODEPAGE");
}

TEST(Settings, IntegersAreDecimalOrHexadecimalAndNothingElse) {
  struct Case {
    const char* text;
    // No value means the text was refused. The limits are exact: 9223372036854775808 is one past
    // INT64_MAX, but with a minus sign it is INT64_MIN and must be accepted.
    std::optional<int64_t> value;
  } cases[] = {
      {"932", 932},
      {"0932", 932},  // leading zeros are decimal, never octal
      {"0x3A4", 932},
      {"0X3a4", 932},
      {"-5", -5},
      {"0", 0},
      {"-0x10", -16},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12a", std::nullopt},
      {"0x1g", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSettingInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(Settings, FindSettingSaysWhereTheValueCameFrom) {
  zk::test::ScratchDir dir;
  std::filesystem::create_directories(dir.path() / kProductFolder);
  // 0x4E4 is 4*256 + 14*16 + 4 = 1252, the number expected from AnsiCodePage below.
  zk::test::WriteFile(dir.path() / kProductFolder / "settings", std::string("ansi-codepage = 0x4E4\n"));
  zk::test::ScopedEnv user(kUserFolderVariable, dir.path().string());
  zk::test::UnsetEnv("ZARK_ANSI_CODEPAGE");
  auto v = FindSetting("ansi-codepage");
  ASSERT_TRUE(v);
  // The value is the text as written in the file; it is not converted to a number here.
  EXPECT_EQ(v->value, "0x4E4");
  EXPECT_EQ(v->source, (dir.path() / kProductFolder / "settings").string());
  EXPECT_EQ(AnsiCodePage(), 1252u);
  zk::test::SetEnv("ZARK_ANSI_CODEPAGE", "cp932");
  std::string error;
  EXPECT_FALSE(CheckedAnsiCodePage(&error));
  EXPECT_EQ(error,
            "ansi-codepage 'cp932' (from environment variable ZARK_ANSI_CODEPAGE) is not a code page number");
  // A malformed environment value does not fall through to the file: the result is 932, not the
  // file's 1252.
  EXPECT_EQ(AnsiCodePage(), 932u);  // the engine falls back to the default
  zk::test::UnsetEnv("ZARK_ANSI_CODEPAGE");
}
