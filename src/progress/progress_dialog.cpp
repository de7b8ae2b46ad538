/*
 * Keeps the range, position, time estimate and cancel state of progress windows and sends the
 * whole state to the host whenever a shown part changes. A window talks to the host record it
 * copied when it was made. Moving or reading the position and polling first pump the host; a
 * confirmed cancel is merely recorded, so the engine has to call Poll to learn of it and stop. The
 * handle functions and the HostShow functions are null-checking wrappers around the same class,
 * the latter working on one global window.
 */
#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "platform/clock.h"
#include "progress/dialogs.h"
#include "progress/host.h"
#include "progress/progress.h"
#include "progress/text_ids.h"
#include "progress/texts.h"

namespace zk::progress {
namespace {

std::u16string Decimal(int32_t v) {
  std::string digits = std::to_string(v);
  return std::u16string(digits.begin(), digits.end());
}

// Replaces the "%d" of a format text with the number.
std::u16string FormatNumber(std::u16string_view format, int32_t v) {
  std::u16string out(format);
  // Replaces the first "%d" alone; a format without one comes back unchanged.
  auto at = out.find(u"%d");
  if (at != std::u16string::npos) out.replace(at, 2, Decimal(v));
  return out;
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::u16string FormatTimeLeft(int32_t seconds) {
  // Minutes are rounded down: 119 seconds reads as 1 minute, 59 as 59 seconds.
  return seconds >= 60 ? FormatNumber(kMinutesLeft, seconds / 60) : FormatNumber(kSecondsLeft, seconds);
}

// host_ is declared before draws_ in the class, so it is already set when DrawsProgress reads it.
ProgressDialog::ProgressDialog(std::u16string_view caption, int32_t clip_kind, Clock& clock)
    : host_(CurrentHost()),
      clock_(clock),
      caption_(caption),
      clip_kind_(clip_kind),
      clip_playing_(clip_kind == ZK_CLIP_ENCRYPT || clip_kind == ZK_CLIP_DECRYPT),
      draws_(DrawsProgress(host_)) {
  // The text callback is preferred when present; the plain one is set in every completed record.
  if (host_.progress_open_text) {
    const IdentifiedText c = IdentifyText(caption_, TextKind::kCaption);
    const ZkText cv = c.View();
    view_ = host_.progress_open_text(host_.user, &cv, clip_kind_);
  } else {
    view_ = host_.progress_open(host_.user, caption_.c_str(), clip_kind_);
  }
  Show();
}

ProgressDialog::~ProgressDialog() { host_.progress_close(host_.user, view_); }

void ProgressDialog::SetCaption(std::u16string_view caption) {
  caption_ = std::u16string(caption);
  if (host_.progress_caption_text) {
    const IdentifiedText c = IdentifyText(caption_, TextKind::kCaption);
    const ZkText cv = c.View();
    host_.progress_caption_text(host_.user, view_, &cv);
  } else {
    host_.progress_caption(host_.user, view_, caption_.c_str());
  }
}

int32_t ProgressDialog::SetRange(int32_t maximum, int32_t step) {
  range_low_ = 0;
  range_high_ = maximum;
  // The bar keeps its position inside a new range, as the control does.
  position_ = std::clamp(position_, range_low_, std::max(range_low_, range_high_));
  step_ = step;
  // Returns the position after the clamp above: a bar at 80 given a new maximum of 50 reports 50.
  return SetPos(0);
}

int32_t ProgressDialog::SetStep(int32_t step) {
  int32_t previous = step_;
  step_ = step;
  return previous;
}

int32_t ProgressDialog::SetPos(int32_t position) {
  // Pumping comes first, so the call may wait in the cancel question. The position is still set
  // afterwards, even when the cancel was confirmed.
  Pump();
  int32_t previous = position_;
  // std::clamp requires low <= high; the std::max keeps that true for a negative maximum, which
  // pins the position to 0.
  position_ = std::clamp(position, range_low_, std::max(range_low_, range_high_));
  Show();
  return previous;
}

int32_t ProgressDialog::Step() {
  Pump();
  const int32_t before = position_;
  // Stepping past the top starts the bar over from the bottom, as the control does.
  int64_t next = int64_t{position_} + step_;
  if (next > range_high_ || next < range_low_) {
    // In 0..100, position 95 with step 10 gives 105 and wraps to 5; position 5 with step -10 gives
    // -5 and wraps to 95. The added span is needed because % keeps the sign of a negative value.
    // Landing exactly on 100 does not wrap.
    int64_t span = int64_t{range_high_} - range_low_;
    next = span > 0 ? range_low_ + (((next - range_low_) % span) + span) % span : range_low_;
  }
  position_ = static_cast<int32_t>(next);
  // Measured from the position before this step: with range 0..100 and before at 40 this is 60,
  // which at 0.5 seconds each makes 30 seconds.
  steps_left_ = Clamp32(int64_t{range_high_} - range_low_ - before);
  if (seconds_per_step_ > 0) {
    double left = static_cast<double>(steps_left_) * seconds_per_step_;
    // Checked before the cast, since converting a double outside the int32_t range is undefined.
    int32_t seconds = left >= 2147483647.0 ? std::numeric_limits<int32_t>::max()
                                           : static_cast<int32_t>(left);  // toward zero
    // When less than a second is left the previous line stays, so no line with zero seconds
    // appears.
    if (seconds > 0) time_left_ = FormatTimeLeft(seconds);
  } else {
    MeasureStep();
  }
  Show();
  return before;
}

// The first step only reads the clock; the next ones measure intervals until three are
// known, which fixes the average for the life of the window. While every interval is below
// the clock's resolution the average stays 0 and measuring goes on.
void ProgressDialog::MeasureStep() {
  int64_t now = clock_.NowMs();
  if (has_last_clock_) {
    ++intervals_;
    elapsed_ += static_cast<double>(now - last_clock_) * 0.001;
    // Steps at 0, 200, 500 and 900 ms give 0.9 / 3 = 0.3 seconds. That is the fourth step, so the
    // fifth is the first to set a time-left line.
    if (intervals_ > 2) seconds_per_step_ = elapsed_ / intervals_;
  }
  last_clock_ = now;
  has_last_clock_ = true;
}

int32_t ProgressDialog::Pos() {
  Pump();
  return position_;
}

void ProgressDialog::SetText(std::u16string_view text) {
  // Show needs the unshortened text to identify the line, so both forms are kept.
  file_line_source_ = std::u16string(text);
  file_line_ = ShortenForDisplay(text, kProgressLineShorten);
  Show();
}

int32_t ProgressDialog::Poll() {
  Pump();
  // Read after pumping, so a cancel confirmed just now is reported at once, as is one confirmed
  // during an earlier Step or SetPos. Clearing it makes each confirmation count once.
  int32_t r = cancel_requested_;
  cancel_requested_ = 0;
  return r;
}

void ProgressDialog::Pump() {
  if (!host_.progress_pump(host_.user, view_)) return;
  // The user pressed Cancel: the job waits here until the confirmation is answered.
  const int32_t answer =
      HostMessageBox(host_, kCancelQuestion, kProductCaption, ZK_MB_ICONQUESTION, ZK_MB_OKCANCEL);
  // Any reply other than OK lets the job go on, so the unchecked host answer is enough here.
  if (answer != ZK_ID_OK) return;
  cancel_requested_ = 1;
  // Show sends -1 as the clip from now on. Poll clears the request but does not restart the clip.
  clip_playing_ = false;
  Show();
}

void ProgressDialog::Show() {
  if (host_.progress_show_text) {
    // The file line is identified before shortening: a fixed line is short, and a shortened
    // path never reads as one.
    const IdentifiedText f = IdentifyText(file_line_source_, TextKind::kFileLine);
    const IdentifiedText t = IdentifyText(time_left_, TextKind::kTimeLeft);
    ZkText fv = f.View();
    // Keeps the identity found from the full line but displays the shortened text.
    fv.exact = file_line_.c_str();
    const ZkText tv = t.View();
    host_.progress_show_text(host_.user, view_, &fv, position_, range_low_, range_high_, &tv,
                             clip_playing_ ? clip_kind_ : -1);
    return;
  }
  host_.progress_show(host_.user, view_, file_line_.c_str(), position_, range_low_, range_high_,
                      time_left_.c_str(), clip_playing_ ? clip_kind_ : -1);
}

// ---- Handle interface

ProgressDialog* OpenProgress(std::u16string_view caption, int32_t clip_kind) {
  return new (std::nothrow) ProgressDialog(caption, clip_kind);
}

void SetProgressTitle(ProgressDialog* handle, std::u16string_view caption) {
  if (handle) handle->SetCaption(caption);
}

void SetProgressRange(ProgressDialog* handle, int32_t maximum, int32_t step) {
  if (handle) handle->SetRange(maximum, step);
}

void SetProgressPos(ProgressDialog* handle, int32_t position) {
  if (handle) handle->SetPos(position);
}

void StepProgress(ProgressDialog* handle) {
  if (handle) handle->Step();
}

void SetProgressText(ProgressDialog* handle, std::u16string_view text) {
  if (handle) handle->SetText(text);
}

int32_t IsCancelled(ProgressDialog* handle) { return handle ? handle->Poll() : 0; }

int32_t DestroyProgress(ProgressDialog* handle) {
  if (!handle) return 0;
  // The destructor closes the host's view, so the handle must not be used afterwards.
  delete handle;
  return 1;
}

// ---- The host progress window

namespace {
ProgressDialog* g_host_window = nullptr;
}  // namespace

ProgressDialog* HostProgressWindow() { return g_host_window; }

void HostHoldCompletedBar() {
  // Blocks the calling thread without pumping, so a cancel pressed meanwhile waits for the next
  // pump.
  if (g_host_window && g_host_window->draws()) platform::SleepMs(kCompletedBarPauseMs);
}

int32_t HostShowProg(std::u16string_view caption, int32_t clip_kind) {
  // Closes an earlier window first, so a failed open leaves none.
  HostDelProg();
  g_host_window = OpenProgress(caption, clip_kind);
  return g_host_window ? 1 : 0;
}

int32_t HostShowRange(int32_t maximum, int32_t step) {
  return g_host_window ? g_host_window->SetRange(maximum, step) : 0;
}

int32_t HostShowStep(int32_t step) { return g_host_window ? g_host_window->SetStep(step) : 0; }

int32_t HostShowSet(int32_t position) { return g_host_window ? g_host_window->SetPos(position) : 0; }

// This advances the bar by one step; HostGetShowPos is the one that just reads the position.
int32_t HostShowPos() { return g_host_window ? g_host_window->Step() : 0; }

int32_t HostGetShowPos() { return g_host_window ? g_host_window->Pos() : 0; }

void HostShowFile(std::u16string_view text) {
  if (g_host_window) g_host_window->SetText(text);
}

int32_t HostCheckStatus() { return g_host_window ? g_host_window->Poll() : 0; }

int32_t HostDelProg() {
  // The local copy lets a host callback call HostDelProg again during the close: it finds no
  // window and cannot delete this one twice.
  ProgressDialog* w = g_host_window;
  if (!w) return 0;
  g_host_window = nullptr;  // cleared first: closing calls into the host
  delete w;
  return 1;
}

}  // namespace zk::progress
