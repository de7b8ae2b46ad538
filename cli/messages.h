// The command's catalogue of the engine's texts: English by default, the engine's own
// (Japanese) texts when the locale asks for Japanese. Texts reach the command with their
// identifiers (ZK_TEXT_*), so nothing here looks at the Japanese wording.
#pragma once

#include <string>
#include <string_view>

#include "zark/zark.h"

namespace zk::cli {

// True when LANGUAGE (its first entry), LC_ALL, LC_MESSAGES or LANG, the first of them that
// is set and not empty, starts with "ja". Read once.
bool JapaneseMessages();
// Same, from explicit values (for tests): the variables in that order, null when unset.
bool JapaneseMessagesFor(const char* language, const char* lc_all, const char* lc_messages, const char* lang);

// The text to show for one engine text: the exact text in Japanese, else the catalogue's
// English with the text's value put in; a text without an identifier is shown as it is.
std::u16string ShownText(const ZkText& text);
// The English format of an identifier ("%s" and "%d" mark the value), or empty when the
// catalogue has none.
std::u16string_view EnglishFormat(int32_t id);

// The questions' texts, which reach the host through their own callbacks.
enum class QuestionText { kOverwriteCaption, kOverwriteMessage, kEmptyFolderCaption, kEmptyFolderMessage };
// The English text of a question's part, or `exact` (as the engine gave it) in Japanese.
std::u16string ShownQuestion(QuestionText which, std::u16string_view exact);

}  // namespace zk::cli
