// The --json report: items in order with their paths escaped, the exit reason by name, and
// nothing recorded (the human lines only) without --json.
#include "report.h"

#include <gtest/gtest.h>

namespace {

TEST(Report, JsonHoldsTheItemsAndTheExitReason) {
  zk::cli::StartReport("decrypt", true);
  EXPECT_TRUE(zk::cli::JsonReport());
  zk::cli::ReportItem("restored", "/home/u/out/a \"b\"", "", "not printed");
  zk::cli::ReportItem("kept", "/home/u/out/\x1b[2Jc", "exists");
  EXPECT_EQ(zk::cli::ReportJson(16),
            "{\"command\":\"decrypt\",\"exit_code\":16,\"exit_reason\":\"not-overwritten\",\"items\":["
            "{\"action\":\"restored\",\"path\":\"/home/u/out/a \\\"b\\\"\"},"
            "{\"action\":\"kept\",\"path\":\"/home/u/out/\\u001b[2Jc\",\"detail\":\"exists\"}]}");
  EXPECT_NE(zk::cli::ReportJson(99).find("\"exit_reason\":\"other\""), std::string::npos);

  zk::cli::StartReport("encrypt", false);
  EXPECT_FALSE(zk::cli::JsonReport());
  zk::cli::ReportItem("made", "/x.zf4");
  EXPECT_EQ(zk::cli::ReportJson(0),
            "{\"command\":\"encrypt\",\"exit_code\":0,\"exit_reason\":\"ok\",\"items\":[]}");
}

}  // namespace
