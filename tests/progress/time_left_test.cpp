// The time-left estimate of a progress window, driven by a clock the test controls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progress/progress.h"
#include "support/scripted_host.h"

namespace {

using zk::progress::ProgressDialog;

class FakeClock : public zk::progress::Clock {
 public:
  int64_t now = 0;
  int reads = 0;
  int64_t NowMs() override {
    ++reads;
    return now;
  }
};

// "残り %d 分" and "残り %d 秒", spelled out so that the texts are checked byte for byte.
std::u16string Number(int n) {
  std::string d = std::to_string(n);
  return std::u16string(d.begin(), d.end());
}
std::u16string Minutes(int n) { return u"\u6b8b\u308a " + Number(n) + u" \u5206"; }
std::u16string Seconds(int n) { return u"\u6b8b\u308a " + Number(n) + u" \u79d2"; }

struct TimeLeftCase {
  const char* name;
  int32_t maximum;                    // range 0..maximum, step 1
  std::vector<int64_t> clock;         // clock reading at each step
  std::vector<std::u16string> lines;  // time-left line after each step
};

class TimeLeft : public ::testing::TestWithParam<TimeLeftCase> {};

TEST_P(TimeLeft, LineAfterEachStep) {
  const TimeLeftCase& c = GetParam();
  zk::test::ScriptedHost host;
  FakeClock clock;
  ProgressDialog w(u"job", 10, clock);
  w.SetRange(c.maximum, 1);
  ASSERT_EQ(c.clock.size(), c.lines.size());
  for (size_t i = 0; i < c.clock.size(); ++i) {
    clock.now = c.clock[i];
    EXPECT_EQ(w.Step(), static_cast<int32_t>(i)) << "step " << i + 1;
    EXPECT_EQ(w.time_left(), c.lines[i]) << "step " << i + 1;
  }
  // What the window holds is what the host was last shown.
  EXPECT_EQ(host.views.begin()->second.time_left, c.lines.back());
}

const std::u16string E;  // no line yet

INSTANTIATE_TEST_SUITE_P(
    Estimate, TimeLeft,
    ::testing::Values(
        // One second per step: fixed at the fourth step, shown from the fifth (96 steps left).
        TimeLeftCase{"OneSecondSteps",
                     100,
                     {1000, 2000, 3000, 4000, 5000, 6000},
                     {E, E, E, E, Minutes(1), Minutes(1)}},
        TimeLeftCase{"HalfSecondSteps", 100, {1000, 1500, 2000, 2500, 3000}, {E, E, E, E, Seconds(48)}},
        // 59, 60, 119 and 120 seconds left at the fifth step.
        TimeLeftCase{"FiftyNineSeconds", 63, {1, 1001, 2001, 3001, 4001}, {E, E, E, E, Seconds(59)}},
        TimeLeftCase{"SixtySeconds", 64, {1, 1001, 2001, 3001, 4001}, {E, E, E, E, Minutes(1)}},
        TimeLeftCase{"HundredNineteenSeconds", 123, {1, 1001, 2001, 3001, 4001}, {E, E, E, E, Minutes(1)}},
        TimeLeftCase{"HundredTwentySeconds", 124, {1, 1001, 2001, 3001, 4001}, {E, E, E, E, Minutes(2)}},
        // 60 steps x 0.999 s = 59.94 s, truncated toward zero.
        TimeLeftCase{"Truncated", 64, {0, 999, 1998, 2997, 3996}, {E, E, E, E, Seconds(59)}},
        // The first reading may be 0: it still counts as a reading.
        TimeLeftCase{"ClockStartsAtZero", 63, {0, 1000, 2000, 3000, 4000}, {E, E, E, E, Seconds(59)}},
        // Intervals below the clock's resolution keep the average at 0 and measuring on:
        // five intervals, 0.6 s in all, give 0.12 s per step; 94 steps left at step 7.
        TimeLeftCase{"UnresolvedIntervals", 100, {7, 7, 7, 7, 7, 607, 607}, {E, E, E, E, E, E, Seconds(11)}},
        // Once fixed the average is never measured again, however slow later steps are.
        TimeLeftCase{"AverageIsFixed",
                     100,
                     {0, 1000, 2000, 3000, 900000, 9000000},
                     {E, E, E, E, Minutes(1), Minutes(1)}},
        // At the end no seconds are left and the line keeps its last text.
        TimeLeftCase{"EndKeepsLastLine",
                     6,
                     {0, 1000, 2000, 3000, 4000, 5000, 6000},
                     {E, E, E, E, Seconds(2), Seconds(1), Seconds(1)}}),
    [](const ::testing::TestParamInfo<TimeLeftCase>& info) { return std::string(info.param.name); });

TEST(TimeLeftClock, FirstStepOnlyReadsTheClockAndFixedAverageStopsReading) {
  zk::test::ScriptedHost host;
  FakeClock clock;
  ProgressDialog w(u"job", 11, clock);
  w.SetRange(1000, 1);
  EXPECT_EQ(clock.reads, 0);
  clock.now = 500;
  w.Step();
  EXPECT_EQ(clock.reads, 1);
  EXPECT_EQ(w.seconds_per_step(), 0.0);
  for (int64_t t : {1500, 2500}) {
    clock.now = t;
    w.Step();
    EXPECT_EQ(w.seconds_per_step(), 0.0);
  }
  clock.now = 3500;
  w.Step();
  EXPECT_DOUBLE_EQ(w.seconds_per_step(), 1.0);
  int reads = clock.reads;
  for (int i = 0; i < 10; ++i) w.Step();
  EXPECT_EQ(clock.reads, reads);
}

TEST(TimeLeftClock, LaterRangesReuseTheAverage) {
  zk::test::ScriptedHost host;
  FakeClock clock;
  ProgressDialog w(u"job", 10, clock);
  w.SetRange(100, 1);
  for (int64_t t : {0, 2000, 4000, 6000}) {
    clock.now = t;
    w.Step();
  }
  EXPECT_DOUBLE_EQ(w.seconds_per_step(), 2.0);
  w.SetRange(20, 1);  // position back to 0: 20 steps of 2 s left
  w.Step();
  EXPECT_EQ(w.time_left(), Seconds(40));
}

}  // namespace
