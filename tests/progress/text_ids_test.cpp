// The engine's texts by identifier: every identifier has its text, texts are found with the
// value put into them and only where that kind of text appears, and a host that registers the
// text callbacks gets identifiers while an older, shorter host record keeps the plain ones.
#include "progress/text_ids.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "progress/dialogs.h"
#include "progress/host.h"
#include "progress/progress.h"
#include "progress/texts.h"

namespace {

using zk::progress::IdentifyText;
using zk::progress::TextKind;

// Follows an engine text from the table of formats to the host's callbacks. IdentifyText takes a
// finished text and its kind and finds the identifier and the value inside it; with no match it
// reports ZK_TEXT_NONE and keeps the text. The last test sends texts through ShowMessageBox and a
// ProgressDialog to TextHost, which logs what arrives in a static list. That list is shared, so it
// is cleared before each host is registered, and SetHost(nullptr) ends each part.
TEST(TextIds, EveryIdentifierHasItsText) {
  // The identifiers must run from 1 without gaps; raising ZK_TEXT_LAST without adding a text fails
  // here, and one past the end gives an empty text.
  for (int32_t id = 1; id <= ZK_TEXT_LAST; ++id) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(zk::progress::TextFormat(id).empty());
  }
  EXPECT_TRUE(zk::progress::TextFormat(ZK_TEXT_LAST + 1).empty());
}

TEST(TextIds, FindsTextsWithTheirValues) {
  struct Case {
    std::u16string text;
    TextKind kind;
    int32_t id;
    std::u16string arg;
    // has_arg tells a text without a value from one whose value is empty; a count goes into number
    // instead, so the text with 12 seconds left has number 12 and has_arg false.
    bool has_arg;
    int32_t number;
  } cases[] = {
      {zk::progress::kCancelQuestion, TextKind::kMessage, ZK_TEXT_CANCEL_QUESTION, u"", false, 0},
      {u"\uff62/home/u/set.zf42\uff63\u3092\u898b\u3064\u304b\u308a\u307e\u305b\u3093\u3002",
       TextKind::kMessage, ZK_TEXT_NOT_FOUND, u"/home/u/set.zf42", true, 0},
      {u"\u6b8b\u308a 12 \u79d2", TextKind::kTimeLeft, ZK_TEXT_SECONDS_LEFT, u"", false, 12},
      {u"\u6b8b\u308a 3 \u5206", TextKind::kTimeLeft, ZK_TEXT_MINUTES_LEFT, u"", false, 3},
      {u" \u81ea\u5df1\u5fa9\u53f7\u30d5\u30a1\u30a4\u30eb\u4f5c\u6210\u4e2d...", TextKind::kCaption,
       ZK_TEXT_BUILDING_PROGRAM, u"", false, 0},
      {zk::progress::kPreparingFiles, TextKind::kFileLine, ZK_TEXT_PREPARING_FILES, u"", false, 0},
      // Not the engine's: a count that is not a number, a path, and texts of another kind.
      {u"\u6b8b\u308a x \u79d2", TextKind::kTimeLeft, ZK_TEXT_NONE, u"", false, 0},
      {u"/home/u/report.doc", TextKind::kFileLine, ZK_TEXT_NONE, u"", false, 0},
      {zk::progress::kCancelQuestion, TextKind::kFileLine, ZK_TEXT_NONE, u"", false, 0},
      {zk::progress::kPreparingFiles, TextKind::kCaption, ZK_TEXT_NONE, u"", false, 0},
  };
  for (const Case& c : cases) {
    // Cuts each UTF-16 unit down to a char: Japanese comes out garbled, which is fine for a mere
    // failure label.
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    auto t = IdentifyText(c.text, c.kind);
    EXPECT_EQ(t.id, c.id);
    EXPECT_EQ(t.exact, c.text);
    EXPECT_EQ(t.has_arg, c.has_arg);
    EXPECT_EQ(t.arg, c.arg);
    EXPECT_EQ(t.number, c.number);
    const ZkText v = t.View();
    EXPECT_EQ(v.exact, t.exact);
    // In the callback form a missing value is a null pointer, so a callback must test arg before
    // reading it.
    EXPECT_EQ(v.arg == nullptr, !c.has_arg);
  }
}

// A host with the text callbacks, recording what reached it.
struct TextHost {
  struct Seen {
    std::string what;
    int32_t id;
    std::u16string exact, arg;
  };
  static inline std::vector<Seen> seen;
  // Copies the strings, so the log does not depend on the pointers after the callback returns; a
  // null becomes empty.
  static void Note(const char* what, const ZkText* t) {
    seen.push_back({what, t->id, t->exact ? t->exact : u"", t->arg ? t->arg : u""});
  }
  static int32_t ZK_CALL Box(void*, const ZkText* text, const ZkText* caption, int32_t, int32_t) {
    Note("text", text);
    Note("caption", caption);
    return ZK_ID_OK;
  }
  static int32_t ZK_CALL PlainBox(void*, const char16_t* text, const char16_t*, int32_t, int32_t) {
    seen.push_back({"plain", ZK_TEXT_NONE, text, u""});
    return ZK_ID_OK;
  }
  static intptr_t ZK_CALL Open(void*, const ZkText* caption, int32_t) {
    Note("open", caption);
    return 7;
  }
  static void ZK_CALL Show(void*, intptr_t, const ZkText* line, int32_t, int32_t, int32_t, const ZkText* left,
                           int32_t) {
    Note("line", line);
    Note("left", left);
  }
};

TEST(TextIds, HostsWithTextCallbacksGetIdentifiers) {
  TextHost::seen.clear();
  ZkHostCallbacks cb{};
  cb.size = sizeof cb;
  // Both message-box fields are set, and the text one must win; find("plain") coming back missing
  // below shows it.
  cb.message_box = &TextHost::PlainBox;
  cb.message_box_text = &TextHost::Box;
  cb.progress_open_text = &TextHost::Open;
  cb.progress_show_text = &TextHost::Show;
  ASSERT_TRUE(zk::progress::SetHost(&cb));
  zk::progress::ShowMessageBox(u"\uff62/a/b\uff63\u3092\u898b\u3064\u304b\u308a\u307e\u305b\u3093\u3002",
                               zk::progress::kErrorCaption, ZK_MB_ICONERROR, ZK_MB_OK);
  {
    zk::progress::ProgressDialog d(zk::progress::kDecryptingCaption, ZK_CLIP_DECRYPT);
    d.SetText(zk::progress::kPreparingFiles);
    d.SetText(u"/x/y.bin");
  }
  zk::progress::SetHost(nullptr);
  // nth goes down only on entries whose name matches, so find("line", 1) skips one line entry and
  // returns the second. Without a match the result is an entry named "missing".
  auto find = [](const std::string& what, std::size_t nth = 0) {
    for (const auto& s : TextHost::seen)
      if (s.what == what && nth-- == 0) return s;
    return TextHost::Seen{"missing", -1, u"", u""};
  };
  EXPECT_EQ(find("text").id, ZK_TEXT_NOT_FOUND);
  EXPECT_EQ(find("text").arg, u"/a/b");
  EXPECT_EQ(find("caption").id, ZK_TEXT_ERROR_CAPTION);
  EXPECT_EQ(find("open").id, ZK_TEXT_DECRYPTING);
  // Entry 0 is a line shown ahead of these, so the two SetText calls are read at 1 and 2.
  EXPECT_EQ(find("line", 1).id, ZK_TEXT_PREPARING_FILES);
  EXPECT_EQ(find("line", 2).id, ZK_TEXT_NONE);
  EXPECT_EQ(find("line", 2).exact, u"/x/y.bin");
  EXPECT_EQ(find("left").id, ZK_TEXT_NONE);
  EXPECT_EQ(find("plain").what, "missing");

  // A host record that ends before the text callbacks gets the plain message box.
  TextHost::seen.clear();
  // cb still holds the pointer to Box, but the stated size now ends before it, so PlainBox is
  // called.
  cb.size = offsetof(ZkHostCallbacks, message_box_text);
  ASSERT_TRUE(zk::progress::SetHost(&cb));
  zk::progress::ShowMessageBox(zk::progress::kCannotReadText, zk::progress::kErrorCaption, ZK_MB_ICONERROR,
                               ZK_MB_OK);
  zk::progress::SetHost(nullptr);
  ASSERT_EQ(TextHost::seen.size(), 1u);
  EXPECT_EQ(TextHost::seen[0].what, "plain");
  EXPECT_EQ(TextHost::seen[0].exact, zk::progress::kCannotReadText);
}

}  // namespace
