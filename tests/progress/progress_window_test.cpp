// Progress windows through the engines' handle interface and the host exports: positions,
// steps, the cancel confirmation and polling, and calls without a window.
#include <gtest/gtest.h>

#include <string>

#include "progress/host.h"
#include "progress/progress.h"
#include "support/scripted_host.h"
#include "zark/zark.h"

namespace {

using zk::test::ScriptedHost;

// Drives progress windows against a ScriptedHost that supplies pump results and message-box
// answers and records the views. A pump result of 1 is a request to cancel; the window then asks,
// and an OK raises a flag that the next IsCancelled on that window returns and clears. The first
// tests go through handles from OpenProgress, which the caller must give back to DestroyProgress.
// The host exports take no handle: they work on one shared window that ShowProg opens and DelProg
// closes.
const std::u16string kCaption =
    u"\u30b6\u30fc\u30af\u30bb\u30ad\u30e5\u30ea\u30c6\u30a3 "
    u"\u30d5\u30a1\u30a4\u30eb\u6697\u53f7\u53164";
const std::u16string kQuestion =
    u"\u51e6\u7406\u3092\u4e2d\u65ad\u3057\u3066\u3082\u3088"
    u"\u308d\u3057\u3044\u3067\u3059\u304b\uff1f";

TEST(CancelConfirmation, OkCancelsOnceCancelGoesOn) {
  // clip_after is the clip left showing: the opened kind, 10, if the work goes on, -1 once the
  // cancel is confirmed. ZK_ID_YES is not a button of this box and so counts as Cancel.
  struct Case {
    int32_t answer;
    int32_t first_poll;
    int32_t clip_after;
  } cases[] = {{ZK_ID_OK, 1, -1}, {ZK_ID_CANCEL, 0, 10}, {ZK_ID_YES, 0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedHost host;
    host.pump_results = {1};
    host.message_box_answers = {c.answer};
    zk::progress::ProgressDialog* w = zk::progress::OpenProgress(u"job", 10);
    ASSERT_NE(w, nullptr);
    // No step comes first: the poll itself pumps the host, asks and reports.
    EXPECT_EQ(zk::progress::IsCancelled(w), c.first_poll);
    EXPECT_EQ(zk::progress::IsCancelled(w), 0);
    auto boxes = host.CallsOf("message_box");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kQuestion);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].b, ZK_MB_ICONQUESTION);
    EXPECT_EQ(boxes[0].c, ZK_MB_OKCANCEL);
    EXPECT_EQ(host.views.begin()->second.shown_clip, c.clip_after);
    EXPECT_TRUE(host.views.begin()->second.open);  // only the engine closes it
    EXPECT_EQ(zk::progress::DestroyProgress(w), 1);
    EXPECT_EQ(host.OpenViews(), 0);
  }
}

TEST(CancelConfirmation, ConfirmedDuringAStepStaysPendingUntilPolled) {
  ScriptedHost host;
  host.pump_results = {0, 1};
  host.message_box_answers = {ZK_ID_OK};
  auto* w = zk::progress::OpenProgress(u"job", 11);
  zk::progress::SetProgressRange(w, 10, 1);  // pump 1: nothing
  zk::progress::StepProgress(w);             // pump 2: cancel asked and confirmed
  zk::progress::StepProgress(w);
  zk::progress::SetProgressPos(w, 5);
  // The flag raised by the first step has survived another step and a SetProgressPos, so an engine
  // that polls rarely still learns of the cancel.
  EXPECT_EQ(zk::progress::IsCancelled(w), 1);
  EXPECT_EQ(zk::progress::IsCancelled(w), 0);
  zk::progress::DestroyProgress(w);
}

TEST(CancelConfirmation, EachWindowHasItsOwnFlag) {
  ScriptedHost host;
  auto* a = zk::progress::OpenProgress(u"a", 10);
  auto* b = zk::progress::OpenProgress(u"b", 11);
  host.pump_results = {1};
  host.message_box_answers = {ZK_ID_OK};
  zk::progress::StepProgress(a);
  // b is polled first: with a shared flag this would return 1 and use up the cancel meant for a.
  EXPECT_EQ(zk::progress::IsCancelled(b), 0);
  EXPECT_EQ(zk::progress::IsCancelled(a), 1);
  zk::progress::DestroyProgress(a);
  zk::progress::DestroyProgress(b);
}

TEST(HandleInterface, NullHandlesAreIgnored) {
  ScriptedHost host;
  zk::progress::SetProgressTitle(nullptr, u"x");
  zk::progress::StepProgress(nullptr);
  zk::progress::SetProgressText(nullptr, u"x");
  EXPECT_EQ(zk::progress::IsCancelled(nullptr), 0);
  EXPECT_EQ(zk::progress::DestroyProgress(nullptr), 0);
  EXPECT_TRUE(host.calls.empty());
}

TEST(HandleInterface, EnginePatternReachesTheHost) {
  ScriptedHost host;
  auto* w = zk::progress::OpenProgress(u"encrypting", 10);
  zk::progress::SetProgressTitle(w, u"second caption");
  zk::progress::SetProgressText(w, u"preparing");
  zk::progress::SetProgressRange(w, 3, 1);
  zk::progress::SetProgressPos(w, 0);
  zk::progress::StepProgress(w);
  zk::progress::StepProgress(w);
  ASSERT_EQ(host.views.size(), 1u);
  const auto& v = host.views.begin()->second;
  EXPECT_EQ(host.CallsOf("progress_open")[0].text, u"encrypting");
  EXPECT_EQ(host.CallsOf("progress_open")[0].a, 10);
  EXPECT_EQ(v.caption, u"second caption");
  EXPECT_EQ(v.file_line, u"preparing");
  EXPECT_EQ(v.position, 2);
  EXPECT_EQ(v.range_low, 0);
  EXPECT_EQ(v.range_high, 3);
  EXPECT_EQ(v.shown_clip, 10);
  zk::progress::DestroyProgress(w);
  EXPECT_FALSE(host.views.begin()->second.open);
  EXPECT_EQ(host.calls.back().kind, "progress_close");
}

// Positions the bar takes: SetPos stays inside the range; stepping past the top starts over.
TEST(HandleInterface, PositionsStayInTheRange) {
  ScriptedHost host;
  zk::progress::ProgressDialog w(u"job", 10);
  w.SetRange(10, 4);
  // SetPos and Step return the position held before the call, so each result here shows where the
  // previous call ended: 25 is held to 10, then -3 to 0.
  EXPECT_EQ(w.SetPos(25), 0);
  EXPECT_EQ(w.position(), 10);
  EXPECT_EQ(w.SetPos(-3), 10);
  EXPECT_EQ(w.position(), 0);
  EXPECT_EQ(w.Step(), 0);
  EXPECT_EQ(w.Step(), 4);
  EXPECT_EQ(w.Step(), 8);  // 12 is past 10: starts over at 2
  EXPECT_EQ(w.position(), 2);
  w.SetPos(9);
  EXPECT_EQ(w.SetRange(5, 1), 5);  // a smaller range pulls the position in before the reset
  EXPECT_EQ(w.position(), 0);
}

// The nine exports: results with and without a host progress window.
TEST(HostExports, ResultsWithoutAWindow) {
  ScriptedHost host;
  // The exports share one window for the process, so one left by an earlier test has to go first;
  // whether there was one does not matter.
  DelProg();
  EXPECT_EQ(ShowRange(10, 1), 0);
  EXPECT_EQ(ShowStep(3), 0);
  EXPECT_EQ(ShowSet(4), 0);
  EXPECT_EQ(ShowPos(), 0);
  EXPECT_EQ(GetShowPos(), 0);
  ShowFile(u"x");
  EXPECT_EQ(CheckStatus(), 0);
  EXPECT_EQ(DelProg(), 0);
  EXPECT_TRUE(host.calls.empty());
}

TEST(HostExports, ResultsWithAWindow) {
  ScriptedHost host;
  ASSERT_EQ(ShowProg(u"first", 10), 1);
  ASSERT_EQ(ShowProg(u"second", 11), 1);  // replaces the first
  EXPECT_EQ(host.OpenViews(), 1);
  EXPECT_EQ(host.views.rbegin()->second.caption, u"second");
  EXPECT_TRUE(host.views.rbegin()->second.open);

  EXPECT_EQ(ShowRange(100, 5), 0);
  // ShowStep sets the step size and returns the one before: 5 came from ShowRange, and the 2 set
  // here comes back from the next call. The bar does not move.
  EXPECT_EQ(ShowStep(2), 5);
  EXPECT_EQ(ShowStep(3), 2);
  EXPECT_EQ(ShowSet(40), 0);
  // Despite its name ShowPos moves the bar: it returns 40 and advances by the step of 3, as
  // GetShowPos, which only reads, then shows with 43.
  EXPECT_EQ(ShowPos(), 40);
  EXPECT_EQ(GetShowPos(), 43);
  EXPECT_EQ(ShowRange(50, 1), 43);
  EXPECT_EQ(GetShowPos(), 0);
  ShowFile(u"/data/report.txt");
  // A null name leaves the last file line standing.
  ShowFile(nullptr);
  EXPECT_EQ(host.views.rbegin()->second.file_line, u"/data/report.txt");

  host.pump_results = {1};
  host.message_box_answers = {ZK_ID_OK};
  EXPECT_EQ(CheckStatus(), 1);
  EXPECT_EQ(CheckStatus(), 0);

  EXPECT_EQ(DelProg(), 1);
  EXPECT_EQ(DelProg(), 0);
  EXPECT_EQ(host.OpenViews(), 0);
  EXPECT_EQ(zk::progress::HostProgressWindow(), nullptr);
}

TEST(HostExports, NullCaptionOpensWithAnEmptyOne) {
  ScriptedHost host;
  EXPECT_EQ(ShowProg(nullptr, 0), 1);
  EXPECT_EQ(host.CallsOf("progress_open").at(0).text, u"");
  EXPECT_EQ(host.views.begin()->second.shown_clip, -1);  // kind 0 has no clip
  EXPECT_EQ(DelProg(), 1);
}

// The show callbacks do nothing, since what counts below is which fields are set, not what they
// do.
void ZK_CALL NoShow(void*, intptr_t, const char16_t*, int32_t, int32_t, int32_t, const char16_t*, int32_t) {}
void ZK_CALL NoShowText(void*, intptr_t, const ZkText*, int32_t, int32_t, int32_t, const ZkText*, int32_t) {}
int32_t ZK_CALL NoCancel(void*, intptr_t) { return 0; }

// A host draws its views only when it registered a way to show them; the batch-end pause of
// the completed bar is kept for such hosts alone.
TEST(HostExports, OnlyAHostThatShowsViewsDraws) {
  struct Case {
    const char* what;
    // draws depends on the two show fields alone: either is enough, while a pump by itself is not.
    bool with_show, with_show_text, with_pump, draws;
  } cases[] = {
      {"silent default", false, false, false, false},
      {"pump only (hears a cancel, draws nothing)", false, false, true, false},
      {"show", true, false, true, true},
      {"show_text", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZkHostCallbacks cb{};
    cb.size = sizeof cb;
    if (c.with_show) cb.progress_show = &NoShow;
    if (c.with_show_text) cb.progress_show_text = &NoShowText;
    if (c.with_pump) cb.progress_pump = &NoCancel;
    ASSERT_EQ(ZkSetHostCallbacks(&cb), 1);
    EXPECT_EQ(zk::progress::DrawsProgress(zk::progress::CurrentHost()), c.draws);
    ASSERT_EQ(ShowProg(kCaption.c_str(), ZK_CLIP_ENCRYPT), 1);
    ASSERT_NE(zk::progress::HostProgressWindow(), nullptr);
    // The window gives the same verdict as the host it was opened with, so callers can ask it
    // without the host record.
    EXPECT_EQ(zk::progress::HostProgressWindow()->draws(), c.draws);
    EXPECT_EQ(DelProg(), 1);
  }
  ZkSetHostCallbacks(nullptr);
  EXPECT_FALSE(zk::progress::DrawsProgress(zk::progress::SilentHost()));
  ScriptedHost host;
  EXPECT_TRUE(zk::progress::DrawsProgress(zk::progress::CurrentHost()));
}

}  // namespace
