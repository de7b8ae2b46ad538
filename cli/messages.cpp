/*
 * Chooses the text a user sees for the engine's messages and questions. ShownText and
 * ShownQuestion first ask JapaneseMessages, which settles the language from the environment, and
 * in Japanese return the engine's text as given. Otherwise ShownText finds a format through
 * EnglishFormat and fills in the value, while ShownQuestion picks a fixed string. Both fall back
 * to the engine's text when there is no English one.
 */
#include "messages.h"

#include <cstdlib>
#include <string>

namespace zk::cli {
namespace {

struct English {
  int32_t id;
  const char16_t* text;
};

// Each format holds at most one placeholder, %s or %d. ShownText replaces only the first of each
// kind, so a second one would be shown as it stands.
constexpr English kEnglish[] = {
    {ZK_TEXT_PRODUCT_CAPTION, u"Zark Security File Encryption 4"},
    {ZK_TEXT_CANCEL_QUESTION, u"Stop the job now?"},
    {ZK_TEXT_MINUTES_LEFT, u"%d min left"},
    {ZK_TEXT_SECONDS_LEFT, u"%d s left"},
    {ZK_TEXT_PREPARING_FILES, u"Preparing the files..."},
    {ZK_TEXT_FINISHING, u"Finishing..."},
    {ZK_TEXT_ENCRYPTING, u"Encrypting..."},
    {ZK_TEXT_DECRYPTING, u"Decrypting..."},
    {ZK_TEXT_BUILDING_PROGRAM, u"Making the self-decrypting program..."},
    {ZK_TEXT_ERROR_CAPTION, u"Error"},
    {ZK_TEXT_ENCRYPTION_CANCELLED, u"The encryption was cancelled."},
    {ZK_TEXT_DECRYPTION_CANCELLED, u"The decryption was cancelled."},
    {ZK_TEXT_NOT_FOUND, u"\"%s\" was not found."},
    {ZK_TEXT_CANNOT_READ, u"The file cannot be read."},
    {ZK_TEXT_DISGUISE_MISSING, u"The JPEG file for the disguise was not found; the encryption stops."},
    {ZK_TEXT_UNREADABLE_ITEM,
     u"%s holds a character that cannot be used, or cannot be read; it cannot be encrypted."},
    {ZK_TEXT_NAME_TOO_LONG, u"The path of %s is too long; it cannot be encrypted."},
    {ZK_TEXT_DELETION_STOPPED,
     u"Some of the data could not be encrypted, so the originals were not deleted."},
    {ZK_TEXT_SPLIT_TOO_SMALL,
     u"The split size is smaller than the disguise JPEG file; the container cannot be made."},
    {ZK_TEXT_WRITE_LINK, u"\"%s\" is not written: a symbolic link is in its place or on the way to it."},
    {ZK_TEXT_WRITE_NOT_FILE, u"\"%s\" is not written: a folder, FIFO, device or socket is in its place."},
    {ZK_TEXT_CANNOT_WRITE, u"\"%s\" cannot be written."},
    {ZK_TEXT_CONTROL_NAME, u"\"%s\" is not restored: its name holds control characters."},
};

// v must not be null. An empty string is fine, since v[1] is read only after v[0] matched.
bool StartsWithJa(const char* v) { return v[0] == 'j' && v[1] == 'a'; }

const char* SetValue(const char* v) { return v && *v ? v : nullptr; }

// std::to_string gives only ASCII digits and a minus sign, so widening char by char yields the
// same characters in UTF-16.
std::u16string Decimal(int32_t n) {
  std::string d = std::to_string(n);
  return std::u16string(d.begin(), d.end());
}

}  // namespace

bool JapaneseMessagesFor(const char* language, const char* lc_all, const char* lc_messages,
                         const char* lang) {
  // LANGUAGE is a colon-separated list of preferences; only its first entry counts here.
  if (const char* l = SetValue(language)) return StartsWithJa(l);
  // The first variable with a value decides alone, even against Japanese: LC_ALL=en_US with
  // LANG=ja_JP gives English.
  for (const char* v : {lc_all, lc_messages, lang})
    if (const char* s = SetValue(v)) return StartsWithJa(s);
  return false;
}

bool JapaneseMessages() {
  // Set on the first call, so later changes to the environment have no effect.
  static const bool japanese = JapaneseMessagesFor(std::getenv("LANGUAGE"), std::getenv("LC_ALL"),
                                                   std::getenv("LC_MESSAGES"), std::getenv("LANG"));
  return japanese;
}

// The view points into string literals and stays valid for the whole run.
std::u16string_view EnglishFormat(int32_t id) {
  for (const English& e : kEnglish)
    if (e.id == id) return e.text;
  return {};
}

std::u16string ShownText(const ZkText& text) {
  // Building a string from a null pointer is undefined, so null becomes an empty text here and for
  // arg below.
  const std::u16string exact = text.exact ? std::u16string(text.exact) : std::u16string();
  if (JapaneseMessages()) return exact;
  std::u16string_view format = EnglishFormat(text.id);
  if (format.empty()) return exact;
  // A copy, since the table is constant: "%d min left" with number 3 becomes "3 min left".
  std::u16string out(format);
  if (auto at = out.find(u"%s"); at != std::u16string::npos)
    out.replace(at, 2, text.arg ? std::u16string(text.arg) : std::u16string());
  if (auto at = out.find(u"%d"); at != std::u16string::npos) out.replace(at, 2, Decimal(text.number));
  return out;
}

std::u16string ShownQuestion(QuestionText which, std::u16string_view exact) {
  if (JapaneseMessages()) return std::u16string(exact);
  switch (which) {
    case QuestionText::kOverwriteCaption:
      return u"Confirm overwrite";
    case QuestionText::kOverwriteMessage:
      return u"A file of this name exists in the folder.\nOverwrite it?";
    case QuestionText::kEmptyFolderCaption:
      return u"Folders of 0 bytes";
    case QuestionText::kEmptyFolderMessage:
      return u"Empty folders cannot be encrypted. Encrypt without them?";
  }
  // Reached only with a value outside the four enumerators, as each case returns.
  return std::u16string(exact);
}

}  // namespace zk::cli
