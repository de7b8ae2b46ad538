// Progress windows: the model every long operation drives (range, step, position, the
// time-left estimate, the cancel confirmation and polling), the handle interface the engines
// use, and the one process-wide host progress window behind the Show* exports. The model
// keeps the logic; the registered host (progress/host.h) only renders it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "progress/clock.h"
#include "zark/zark.h"

namespace zk::progress {

// The separator that ShortenForDisplay looks for by default: the platform's path separator.
#if defined(_WIN32)
inline constexpr char16_t kDisplaySeparator = u'\\';
#else
inline constexpr char16_t kDisplaySeparator = u'/';
#endif

// How a text is cut down to one line: texts longer than `limit` keep a head, nine full stops
// and a tail; the tail is the last separator and what follows when that is at most
// `tail_cap` long (the head then has `fill` minus the tail's length), else the head is the
// first 8 and the tail the last `tail_cap` characters. Lengths are UTF-16 code units.
struct ShortenParams {
  int32_t limit;
  int32_t tail_cap;
  int32_t fill;
};
inline constexpr ShortenParams kProgressLineShorten{50, 40, 46};   // file line of a window
inline constexpr ShortenParams kOverwriteLineShorten{50, 40, 41};  // four-button question
inline constexpr ShortenParams kYesNoLineShorten{30, 30, 36};      // yes/no question

// Shortens `text` for one line as described at ShortenParams.
std::u16string ShortenForDisplay(std::u16string_view text, const ShortenParams& params,
                                 char16_t separator = kDisplaySeparator);

// The time-left line for a number of seconds: minutes from 60 seconds on, else seconds.
// Only meaningful for seconds > 0.
std::u16string FormatTimeLeft(int32_t seconds);

// One progress window. It opens a view on the host that is current when it is made and
// keeps talking to that host until it is destroyed. Not copyable; one thread at a time.
class ProgressDialog {
 public:
  // Opens the host's view with the caption and clip kind (10 encryption, 11 decryption).
  ProgressDialog(std::u16string_view caption, int32_t clip_kind, Clock& clock = ProgressClock());
  // Closes the host's view.
  ~ProgressDialog();
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;

  void SetCaption(std::u16string_view caption);
  // Range 0..maximum and the step, then (after pumping) position 0. Returns the position
  // before the reset.
  int32_t SetRange(int32_t maximum, int32_t step);
  // Sets the step increment; returns the previous one.
  int32_t SetStep(int32_t step);
  // Pumps, then sets the position (kept inside the range); returns the previous position.
  int32_t SetPos(int32_t position);
  // Pumps, advances by one step and updates the time-left estimate; returns the position
  // before the step.
  int32_t Step();
  // Pumps and returns the position.
  int32_t Pos();
  // Shows the text, shortened, as the file line.
  void SetText(std::u16string_view text);
  // Pumps; returns 1 if a cancel was confirmed since the last poll and clears it, else 0.
  int32_t Poll();

  // The model's state, for hosts' tests and diagnostics.
  const std::u16string& caption() const { return caption_; }
  const std::u16string& file_line() const { return file_line_; }
  const std::u16string& time_left() const { return time_left_; }
  double seconds_per_step() const { return seconds_per_step_; }
  int32_t position() const { return position_; }
  int32_t range_low() const { return range_low_; }
  int32_t range_high() const { return range_high_; }
  int32_t step() const { return step_; }
  int32_t clip_kind() const { return clip_kind_; }
  bool clip_playing() const { return clip_playing_; }
  bool cancel_pending() const { return cancel_requested_ != 0; }
  // Whether the window's host draws it (DrawsProgress of the host it was opened on).
  bool draws() const { return draws_; }

 private:
  // Lets the host handle its events; asks the cancel confirmation when it reports a request.
  void Pump();
  // Sends the whole state to the host.
  void Show();
  void MeasureStep();

  ZkHostCallbacks host_;
  intptr_t view_ = 0;
  Clock& clock_;
  std::u16string caption_;
  std::u16string file_line_;
  std::u16string file_line_source_;  // the file line before shortening
  std::u16string time_left_;
  double seconds_per_step_ = 0.0;  // average seconds per step; 0 while unknown
  int64_t last_clock_ = 0;         // clock at the previous step, valid when has_last_clock_
  bool has_last_clock_ = false;
  int32_t intervals_ = 0;  // step intervals measured so far
  int32_t steps_left_ = 0;
  double elapsed_ = 0.0;  // sum of the measured intervals, seconds
  int32_t range_low_ = 0;
  int32_t range_high_ = 0;
  int32_t step_ = 0;
  int32_t position_ = 0;
  int32_t cancel_requested_ = 0;
  int32_t clip_kind_;
  bool clip_playing_;
  bool draws_;
};

// ---- The engines' handle interface: the handle is the window; DestroyProgress frees it.

// Opens a window; null only when memory is short.
ProgressDialog* OpenProgress(std::u16string_view caption, int32_t clip_kind);
// Sets the caption; a null handle is ignored.
void SetProgressTitle(ProgressDialog* handle, std::u16string_view caption);
// Range 0..maximum, step, position 0.
void SetProgressRange(ProgressDialog* handle, int32_t maximum, int32_t step);
// Pumps, sets the position.
void SetProgressPos(ProgressDialog* handle, int32_t position);
// Pumps, steps once, updates the time-left line; a null handle is ignored.
void StepProgress(ProgressDialog* handle);
// Shows the text, shortened, as the file line.
void SetProgressText(ProgressDialog* handle, std::u16string_view text);
// Pumps; 1 once per confirmed cancel, else 0.
int32_t IsCancelled(ProgressDialog* handle);
// Closes and frees the window; 0 for a null handle, else 1.
int32_t DestroyProgress(ProgressDialog* handle);

// ---- The host progress window (one per process) behind the Show* exports. Every call
// other than HostShowProg and HostDelProg is ignored and returns 0 while none is open.

int32_t HostShowProg(std::u16string_view caption, int32_t clip_kind);
int32_t HostShowRange(int32_t maximum, int32_t step);
int32_t HostShowStep(int32_t step);
int32_t HostShowSet(int32_t position);
int32_t HostShowPos();
int32_t HostGetShowPos();
void HostShowFile(std::u16string_view text);
int32_t HostCheckStatus();
int32_t HostDelProg();
// The open host progress window, or null.
ProgressDialog* HostProgressWindow();
// How long the completed bar of a batch stays on screen.
inline constexpr uint32_t kCompletedBarPauseMs = 500;
// Holds the host window's completed bar on screen for kCompletedBarPauseMs so that the user
// sees it; returns at once when no host window is open or its host draws nothing.
void HostHoldCompletedBar();

}  // namespace zk::progress
