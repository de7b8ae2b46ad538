// The command's catalogue: which locale asks for Japanese, and an English text for every
// identifier the engine hands over, with its value put in.
#include "messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how the command picks its language and what its English texts say. The first test passes
// LANGUAGE, LC_ALL, LC_MESSAGES and LANG as arguments, so the tester's environment plays no part;
// the first one that is not empty decides, so LC_ALL=C wins over a Japanese LANG. The second test
// goes by the real locale and skips its wording checks where that asks for Japanese.
TEST(Messages, JapaneseOnlyWhenTheFirstSetVariableAsks) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    bool japanese;
  } cases[] = {
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", true},
      {nullptr, nullptr, nullptr, "C.UTF-8", false},
      {nullptr, "C", nullptr, "ja_JP.UTF-8", false},
      {nullptr, nullptr, "ja_JP.eucJP", "en_US.UTF-8", true},
      {"ja:en", "en_US.UTF-8", nullptr, nullptr, true},
      {"en:ja", nullptr, nullptr, "ja_JP.UTF-8", false},
      {"", "", "", "ja_JP.UTF-8", true},  // empty counts as unset
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + "/" + (c.lc_all ? c.lc_all : "-") + "/" +
                 (c.lc_messages ? c.lc_messages : "-") + "/" + (c.lang ? c.lang : "-"));
    EXPECT_EQ(zk::cli::JapaneseMessagesFor(c.language, c.lc_all, c.lc_messages, c.lang), c.japanese);
  }
}

TEST(Messages, EveryEngineTextHasEnglishWithItsValue) {
  // Identifiers run from 1 without a gap, so a new one that has no English text fails here.
  for (int32_t id = 1; id <= ZK_TEXT_LAST; ++id) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(zk::cli::EnglishFormat(id).empty());
  }
  if (zk::cli::JapaneseMessages()) GTEST_SKIP() << "the test's own locale asks for Japanese";
  // "(exact)" must not show: for a known identifier the catalogue's text wins.
  ZkText found{ZK_TEXT_NOT_FOUND, u"(exact)", u"/a/b.zf42", 0};
  EXPECT_EQ(zk::cli::ShownText(found), u"\"/a/b.zf42\" was not found.");
  ZkText left{ZK_TEXT_SECONDS_LEFT, u"(exact)", nullptr, 42};
  EXPECT_EQ(zk::cli::ShownText(left), u"42 s left");
  ZkText other{ZK_TEXT_NONE, u"/some/file", nullptr, 0};
  EXPECT_EQ(zk::cli::ShownText(other), u"/some/file");
  // An identifier past the last known one falls back to the text that came with it.
  ZkText future{ZK_TEXT_LAST + 1, u"(a newer engine's text)", nullptr, 0};
  EXPECT_EQ(zk::cli::ShownText(future), u"(a newer engine's text)");
}

}  // namespace
