// The questions and message boxes: the texts they show, how host answers map to results,
// the silent default host, and registering host records of other sizes.
#include "progress/dialogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "progress/host.h"
#include "progress/progress.h"
#include "support/scripted_host.h"

namespace {

using zk::progress::OverwriteChoice;
using zk::test::ScriptedHost;

// Checks what a dialog or message box hands to the host and what it makes of the answer. A test
// queues an answer in a ScriptedHost, runs the dialog, then compares both the result and the call
// the host recorded. Constructing the ScriptedHost is enough for the dialogs to reach it, and a
// fresh one per case keeps the recorded calls at one. The last two tests register hosts through
// ZkSetHostCallbacks instead; that registration is shared by the process, so they clear it before
// relying on it.
const std::u16string kOverwriteCaption =
    u"\u30d5\u30a1\u30a4\u30eb\u306e\u4e0a\u66f8\u304d\u306e\u78ba\u8a8d";
const std::u16string kOverwriteMessage =
    u"\u3053\u306e\u30d5\u30a9\u30eb\u30c0\u306b\u306f\u30d5\u30a1\u30a4\u30eb\u304c\u65e2\u306b"
    u"\u5b58\u5728\u3057\u307e\u3059\u3002\n"
    u"\u30d5\u30a1\u30a4\u30eb\u3092\u4e0a\u66f8\u304d\u3057\u307e\u3059\u304b\uff1f";
const std::u16string kEmptyCaption =
    u"0\u30d0\u30a4\u30c8\u306e\u30d5\u30a9\u30eb\u30c0\u304c\u5b58\u5728\u3057\u307e\u3059";
const std::u16string kEmptyText =
    u"0\u30d0\u30a4\u30c8\u306e\u30d5\u30a9\u30eb\u30c0\u306f\u6697\u53f7\u5316\u3067\u304d\u306a"
    u"\u3044\u305f\u3081\u3001\u3053\u308c\u3092\u9664\u3044\u305f\u72b6\u614b\u3067\u6697\u53f7"
    u"\u5316\u3092\u5b9f\u884c\u3057\u307e\u3059\u304c\u3088\u308d\u3057\u3044\u3067\u3059\u304b\uff1f";

// 64 units, last separator 12 from the end (the separator the shortening looks for).
const std::u16string kLongPath = [] {
  std::u16string p = u"/srv/archive/2019/projects/quarterly-results/finals2/repo-v3.txt";
  // Without this, a platform whose separator is not '/' would find none in the path, and the
  // shortened text would no longer split at unit 52.
  std::replace(p.begin(), p.end(), u'/', zk::progress::kDisplaySeparator);
  return p;
}();

TEST(OverwriteDialog, AnswersAndTexts) {
  struct Case {
    int32_t host_answer;
    // kNo still comes back with kIdOk: the modal result says only whether the question was
    // cancelled, so a caller has to read answer as well. An unknown code, 42 here, ends like a
    // cancel.
    int32_t modal;
    OverwriteChoice answer;
  } cases[] = {
      {ZK_OVERWRITE_YES, zk::progress::kIdOk, OverwriteChoice::kYes},
      {ZK_OVERWRITE_ALL, zk::progress::kIdOk, OverwriteChoice::kOverwriteAll},
      {ZK_OVERWRITE_NO, zk::progress::kIdOk, OverwriteChoice::kNo},
      {ZK_OVERWRITE_CANCEL, zk::progress::kIdCancel, OverwriteChoice::kNone},
      {42, zk::progress::kIdCancel, OverwriteChoice::kNone},
  };
  ASSERT_EQ(kLongPath.size(), 64u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_answer);
    ScriptedHost host;
    host.overwrite_answers = {c.host_answer};
    zk::progress::OverwriteDialog d;
    d.message = kLongPath;
    // Preset to kYes so that the cancel rows would fail if DoModal left an old answer in place.
    d.answer = OverwriteChoice::kYes;  // DoModal starts from none
    EXPECT_EQ(d.DoModal(), c.modal);
    EXPECT_EQ(d.answer, c.answer);
    auto asked = host.CallsOf("overwrite");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, kOverwriteCaption);
    EXPECT_EQ(asked[0].extra, kOverwriteMessage);
    // The tail starts at the last separator, unit 52, and has 64 - 52 = 12 units; with 29 units of
    // head and nine dots the line comes to 50.
    EXPECT_EQ(asked[0].text, kLongPath.substr(0, 29) + u"........." + kLongPath.substr(52));
    EXPECT_EQ(host.last_path, kLongPath);
  }
}

TEST(OverwriteDialog, FiftyUnitPathShownWhole) {
  ScriptedHost host;
  zk::progress::OverwriteDialog d;
  d.message = kLongPath.substr(14);
  ASSERT_EQ(d.message.size(), 50u);
  d.DoModal();
  EXPECT_EQ(host.CallsOf("overwrite").at(0).text, d.message);
}

TEST(OverwriteYesNoDialog, AnswersAndTexts) {
  struct Case {
    int32_t host_answer;
    int32_t modal;
  } cases[] = {{ZK_ID_OK, zk::progress::kIdOk},
               {ZK_ID_CANCEL, zk::progress::kIdCancel},
               {ZK_ID_YES, zk::progress::kIdCancel},  // not one of its buttons
               {0, zk::progress::kIdCancel}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host_answer);
    ScriptedHost host;
    host.yes_no_answers = {c.host_answer};
    zk::progress::OverwriteYesNoDialog d;
    d.message = u"/home/user/documents/a-31.zf4x";  // 30 units: whole
    ASSERT_EQ(d.message.size(), 30u);
    EXPECT_EQ(d.DoModal(), c.modal);
    auto asked = host.CallsOf("overwrite_yes_no");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, kOverwriteCaption);
    EXPECT_EQ(asked[0].extra, kOverwriteMessage);
    EXPECT_EQ(asked[0].text, d.message);
  }
  // 31 units are shortened: the file part "/abc-31.zf4" has 11, the head 36 - 11.
  ScriptedHost host;
  zk::progress::OverwriteYesNoDialog d;
  d.message = u"/home/user/documents/abc-31.zf4";
  std::replace(d.message.begin(), d.message.end(), u'/', zk::progress::kDisplaySeparator);
  ASSERT_EQ(d.message.size(), 31u);
  d.DoModal();
  // Head and tail overlap in so short a text: units 20 to 24 stand on both sides of the dots,
  // giving 25 + 9 + 11 = 45 units.
  EXPECT_EQ(host.CallsOf("overwrite_yes_no").at(0).text,
            d.message.substr(0, 25) + u"........." + d.message.substr(20));
}

TEST(EmptyFolderDialog, AnswersAndTexts) {
  struct Case {
    // The 7 below is neither OK nor Cancel, so it has to come back as a cancel.
    int32_t host_answer;
    int32_t modal;
  } cases[] = {
      {ZK_ID_OK, zk::progress::kIdOk}, {ZK_ID_CANCEL, zk::progress::kIdCancel}, {7, zk::progress::kIdCancel}};
  for (const Case& c : cases) {
    ScriptedHost host;
    host.empty_folder_answers = {c.host_answer};
    EXPECT_EQ(zk::progress::EmptyFolderDialog().DoModal(), c.modal);
    auto asked = host.CallsOf("empty_folders");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, kEmptyCaption);
    EXPECT_EQ(asked[0].text, kEmptyText);
  }
}

// The fallback follows from the button set, not from the answer: OK for a lone OK button, Cancel
// where there is one, No for yes/no and Abort for abort/retry/ignore. For example, ZK_ID_OK given
// to a ZK_MB_YESNO box returns ZK_ID_NO, so a stray OK does not count as consent.
TEST(MessageBox, AnswersOutsideTheButtonsBecomeTheSafeOne) {
  struct Case {
    int32_t buttons;
    int32_t host_answer;
    int32_t result;
  } cases[] = {
      {ZK_MB_OK, ZK_ID_OK, ZK_ID_OK},
      {ZK_MB_OK, ZK_ID_CANCEL, ZK_ID_OK},
      {ZK_MB_OKCANCEL, ZK_ID_OK, ZK_ID_OK},
      {ZK_MB_OKCANCEL, ZK_ID_YES, ZK_ID_CANCEL},
      {ZK_MB_YESNO, ZK_ID_YES, ZK_ID_YES},
      {ZK_MB_YESNO, ZK_ID_OK, ZK_ID_NO},
      {ZK_MB_YESNOCANCEL, ZK_ID_NO, ZK_ID_NO},
      {ZK_MB_YESNOCANCEL, 99, ZK_ID_CANCEL},
      {ZK_MB_RETRYCANCEL, ZK_ID_RETRY, ZK_ID_RETRY},
      {ZK_MB_RETRYCANCEL, ZK_ID_IGNORE, ZK_ID_CANCEL},
      {ZK_MB_ABORTRETRYIGNORE, ZK_ID_IGNORE, ZK_ID_IGNORE},
      {ZK_MB_ABORTRETRYIGNORE, ZK_ID_OK, ZK_ID_ABORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buttons << "/" << c.host_answer);
    ScriptedHost host;
    host.message_box_answers = {c.host_answer};
    EXPECT_EQ(zk::progress::ShowMessageBox(u"text", u"caption", ZK_MB_ICONWARNING, c.buttons), c.result);
    auto shown = host.CallsOf("message_box");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, u"text");
    EXPECT_EQ(shown[0].caption, u"caption");
    EXPECT_EQ(shown[0].b, ZK_MB_ICONWARNING);
    EXPECT_EQ(shown[0].c, c.buttons);
  }
}

// With nothing registered: no overwrite, no cancel, safe message-box answers.
TEST(SilentHost, AnswersSafely) {
  // A null record is a valid request to go back to the silent host, hence 1 and not a failure. It
  // also removes whatever an earlier test left registered.
  ASSERT_EQ(ZkSetHostCallbacks(nullptr), 1);
  zk::progress::OverwriteDialog four;
  four.message = kLongPath;
  EXPECT_EQ(four.DoModal(), zk::progress::kIdOk);
  // The four-button question can refuse the overwrite and still return kIdOk; the two-button one
  // below has no separate answer field, so refusing means kIdCancel.
  EXPECT_EQ(four.answer, OverwriteChoice::kNo);
  zk::progress::OverwriteYesNoDialog two;
  two.message = kLongPath;
  EXPECT_EQ(two.DoModal(), zk::progress::kIdCancel);
  EXPECT_EQ(zk::progress::EmptyFolderDialog().DoModal(), zk::progress::kIdOk);
  EXPECT_EQ(zk::progress::ShowMessageBox(u"t", u"c", ZK_MB_ICONQUESTION, ZK_MB_YESNO), ZK_ID_NO);
  EXPECT_EQ(zk::progress::ShowMessageBox(u"t", u"c", ZK_MB_ICONERROR, ZK_MB_OK), ZK_ID_OK);
  auto* w = zk::progress::OpenProgress(u"job", 10);
  zk::progress::SetProgressRange(w, 10, 1);
  zk::progress::StepProgress(w);
  EXPECT_EQ(zk::progress::IsCancelled(w), 0);
  EXPECT_EQ(zk::progress::DestroyProgress(w), 1);
  // Listed entry blocks are freed (the leak checker of the sanitizer build sees it).
  zk::progress::SendListEntry(0, ZkGlobalAlloc(1079));
  EXPECT_EQ(zk::progress::FindTreeChild(1, 0, u"docs"), 0);
}

// Host records: too short is refused; a shorter (older) record and null fields fall back
// to the silent host; open views keep the host they were opened with.
int32_t ZK_CALL AlwaysYes(void*, const char16_t*, const char16_t*, int32_t, int32_t) { return ZK_ID_YES; }
// Host callbacks are plain function pointers, so the count has to live in a global; reset it
// before each use.
int g_closes = 0;
void ZK_CALL CountClose(void*, intptr_t) { ++g_closes; }

TEST(HostRecord, SizesAndMissingFields) {
  ZkHostCallbacks cb{};
  cb.message_box = &AlwaysYes;
  // message_box is set, yet the stated size decides: at 4 bytes the record is refused with 0 and
  // the current host stays.
  cb.size = 4;
  ASSERT_EQ(ZkSetHostCallbacks(nullptr), 1);
  EXPECT_EQ(ZkSetHostCallbacks(&cb), 0);
  EXPECT_EQ(zk::progress::ShowMessageBox(u"t", u"c", 0, ZK_MB_YESNO), ZK_ID_NO);  // unchanged

  // Accepted, but the pointer lies beyond the stated end and is not used, so the yes/no box falls
  // back to the silent ZK_ID_NO.
  cb.size = offsetof(ZkHostCallbacks, message_box);  // a record that ends before message_box
  EXPECT_EQ(ZkSetHostCallbacks(&cb), 1);
  EXPECT_EQ(zk::progress::ShowMessageBox(u"t", u"c", 0, ZK_MB_YESNO), ZK_ID_NO);

  cb.size = sizeof cb;  // every other field null
  EXPECT_EQ(ZkSetHostCallbacks(&cb), 1);
  EXPECT_EQ(zk::progress::ShowMessageBox(u"t", u"c", 0, ZK_MB_YESNO), ZK_ID_YES);
  zk::progress::OverwriteDialog d;
  d.message = u"x";
  d.DoModal();
  // The overwrite callback is null in this record, so the silent host's refusal fills in.
  EXPECT_EQ(d.answer, OverwriteChoice::kNo);

  ZkHostCallbacks closing{};
  closing.size = sizeof closing;
  closing.progress_close = &CountClose;
  ASSERT_EQ(ZkSetHostCallbacks(&closing), 1);
  g_closes = 0;
  auto* w = zk::progress::OpenProgress(u"job", 11);
  // Switching hosts while w is open must not redirect its close call: CountClose, from the record
  // active at opening, still runs once.
  ZkSetHostCallbacks(nullptr);
  zk::progress::DestroyProgress(w);
  EXPECT_EQ(g_closes, 1);
}

}  // namespace
