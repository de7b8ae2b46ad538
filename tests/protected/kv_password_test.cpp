// The stored password check and hint, through a private value service.
#include "protected/kv_password.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "daemon_fixture.h"
#include "support/scratch.h"
#include "zark/zark.h"

namespace {

// Drives the password and hint calls against a daemon started in a scratch directory. The steps
// share the daemon's stored values, so their order matters: the "nothing stored" checks come
// before the first set, and the daemon is killed last. Setters return 1 or 0; the verify and hint
// reads add -1, which covers both a missing value and an unreachable service.
TEST(KvStoredPassword, ChecksAndHintsThroughTheService) {
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());
  ASSERT_TRUE(daemon.Start());

  EXPECT_EQ(KvVerifyPassword("anything"), -1) << "nothing stored yet";
  EXPECT_EQ(KvSetPassword(nullptr), 0);
  ASSERT_EQ(KvSetPassword("machine-pw"), 1);
  const struct {
    const char* password;
    // With a password stored, empty and null candidates count as a plain mismatch (0), not as -1.
    int32_t result;
  } verify[] = {{"machine-pw", 1}, {"machine-pX", 0}, {"", 0}, {nullptr, 0}};
  for (const auto& c : verify)
    EXPECT_EQ(KvVerifyPassword(c.password), c.result) << (c.password ? c.password : "null");
  // The service holds no clear text: the stored check is not the password.
  uint8_t stored[16];
  uint32_t len = 0;
  ASSERT_EQ(ZkServiceGetValue(0x80000002u, u"Software\\Morvane\\ZarkSC\\Startup", u"Key", stored, 16, &len,
                              nullptr),
            0);
  EXPECT_EQ(len, 16u);

  char hint[240];
  EXPECT_EQ(KvGetHint("machine-pw", hint), -1) << "no hint stored yet";
  // 239 characters and the terminator fill the 240-byte buffer exactly.
  const std::string longest(239, 'h');
  ASSERT_EQ(KvSetHint("machine-pw", longest.c_str()), 1);
  // With every byte set to 'Z', the string comparison below holds only if KvGetHint writes its own
  // terminator.
  std::memset(hint, 'Z', sizeof hint);
  EXPECT_EQ(KvGetHint("machine-pw", hint), 1);
  EXPECT_EQ(std::string(hint), longest);
  uint8_t raw[256];
  ASSERT_EQ(
      ZkServiceGetValue(0x80000002u, u"Software\\Morvane\\ZarkSC\\Startup", u"Hint", raw, 256, &len, nullptr),
      0);
  EXPECT_EQ(len, 256u);
  // The explicit length makes the search cover all 256 bytes, past any zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw), 256).find("hhhh"), std::string::npos);

  // A wrong password leaves the caller's buffer untouched.
  std::memset(hint, 'Z', sizeof hint);
  EXPECT_EQ(KvGetHint("other", hint), 0);
  EXPECT_EQ(hint[0], 'Z');
  EXPECT_EQ(KvGetHint(nullptr, hint), 0);

  EXPECT_EQ(KvSetHint("machine-pw", std::string(240, 'h').c_str()), 0) << "longer than 239 bytes";
  EXPECT_EQ(KvGetHint("machine-pw", hint), 1) << "the refused hint replaced nothing";
  ASSERT_EQ(KvSetHint("machine-pw", "short"), 1);
  EXPECT_EQ(KvGetHint("machine-pw", hint), 1);
  EXPECT_STREQ(hint, "short");
  // Clearing: a null hint with a password, or a null password.
  for (int round = 0; round < 2; ++round) {
    // Each round stores a hint again so that there is something to clear; clearing reports 1, like
    // a successful store.
    ASSERT_EQ(KvSetHint("machine-pw", "again"), 1);
    ASSERT_EQ(round == 0 ? KvSetHint("machine-pw", nullptr) : KvSetHint(nullptr, "ignored"), 1);
    EXPECT_EQ(KvGetHint("machine-pw", hint), -1) << round;
  }

  daemon.Kill(SIGTERM);
  EXPECT_EQ(KvSetPassword("machine-pw"), 0) << "no service";
  EXPECT_EQ(KvVerifyPassword("machine-pw"), -1);
  EXPECT_EQ(KvSetHint("machine-pw", "x"), 0);
  EXPECT_EQ(KvGetHint("machine-pw", hint), -1);
}

}  // namespace
