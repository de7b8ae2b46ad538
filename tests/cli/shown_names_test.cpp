// Names and paths as the commands print them: nothing that can drive a terminal or hide text
// gets through, and everything else stays as it is.
#include <gtest/gtest.h>

#include <string>

#include "command.h"

namespace zk::cli {
namespace {

TEST(Shown, EscapesWhatCouldDriveATerminal) {
  const struct {
    std::u16string in;
    std::string text, json;
  } cases[] = {
      {u"photos/写真.jpg", "photos/写真.jpg", "photos/写真.jpg"},
      {u"e\x1b[2Jvil", "e\\x1b[2Jvil", "e\\u001b[2Jvil"},
      {u"tab\there\nnl\x7f", "tab\\x09here\\x0anl\\x7f", "tab\\u0009here\\u000anl\\u007f"},
      {u"c1\u009b31m", "c1\\x9b31m", "c1\\u009b31m"},
      {u"gpj.\u202eexe", "gpj.\\u202eexe", "gpj.\\u202eexe"},  // right-to-left override
      {u"a\\b \"q\"", "a\\\\b \"q\"", "a\\\\b \\\"q\\\""},     // backslash, quotes
      {std::u16string(u"lone") + char16_t(0xD800) + u"x", "lone\\ud800x", "lone\\ud800x"},
      {u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a pair stays one character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shown(c.in), c.text);
    EXPECT_EQ(Shown(c.in, true), c.json);
  }
}

TEST(ShownPath, EscapesBytesThatAreNotUtf8) {
  const struct {
    std::string in, text, json;
  } cases[] = {
      {"/home/写真", "/home/写真", "/home/写真"},
      {"bad\xff\xfe", "bad\\xff\\xfe", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong\xC0\xAF", "overlong\\xc0\\xaf", "overlong\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate\xED\xA0\x80", "surrogate\\xed\\xa0\\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut\xE5\x86", "cut\\xe5\\x86", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"esc\x1b]0;title\x07", "esc\\x1b]0;title\\x07", "esc\\u001b]0;title\\u0007"},
      {"c1\xC2\x9B", "c1\\x9b", "c1\\u009b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShownPath(c.in), c.text);
    EXPECT_EQ(ShownPath(c.in, true), c.json);
  }
}

}  // namespace
}  // namespace zk::cli
