// A test of the zark command with a private value service (its own socket and database under
// the build tree, stopped at the end) and a scratch folder holding the password file "pw".
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_zark.h"
#include "support/scratch.h"

namespace zk::test {

class ZarkFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static int count = 0;
    sock_ = BuildDir() / "sock" / ("z" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    std::filesystem::create_directories(sock_.parent_path());
    WriteFile(dir_ / "pw", "secret\n");
  }
  void TearDown() override { Zark({"service", "stop"}); }
  // A run of zark with this test's service; add to it before running it.
  ZarkRun Run(std::vector<std::string> args) const {
    ZarkRun run;
    run.args = std::move(args);
    run.env["ZARK_SERVICE_SOCKET"] = sock_.string();
    run.env["ZARK_SERVICE_DATABASE"] = sock_.string() + ".db";
    return run;
  }
  ZarkResult Zark(std::vector<std::string> args) const { return RunZark(Run(std::move(args))); }
  // A path in the scratch folder.
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  ScratchDir dir_;
  std::filesystem::path sock_;
};

}  // namespace zk::test
