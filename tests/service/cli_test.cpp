// `zark registry` and `zark service` as a user runs them, against a private service.
#ifndef _WIN32  // the zark command is a POSIX program
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "daemon_fixture.h"
#include "service/list_store.h"

namespace {

struct Result {
  int code;
  std::string out;
};

Result Zark(const std::string& args) {
  std::string cmd = "'" + (zk::test::BuildDir() / "cli" / "zark").string() + "' " + args + " 2>&1";
  Result r{-1, ""};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(RegistryCommand, EditsAndShowsValues) {
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());
  ASSERT_TRUE(daemon.Start());
  zk::service::WriteListKey({u"/data/写真.zf4", u"/data/b.zf4"}, zk::service::kResListKey);
  struct Case {
    std::string args;
    int code;
    std::string expected;  // must appear in the output
  } cases[] = {
      {"registry set Startup Hint --type binary 'de ad be ef'", 0, ""},
      {"registry get Startup HINT", 0, "REG_BINARY de ad be ef"},
      {"registry set 'Software\\Morvane\\ZarkSC' Path /opt/zark", 0, ""},
      {"registry get . Path", 0, "REG_SZ \"/opt/zark\""},
      {"registry set Startup Count --type dword 4294967295", 0, ""},
      {"registry get Startup Count", 0, "REG_DWORD 4294967295"},
      {"registry set Startup Count --type dword 4294967296", 2, "not a number in range"},
      {"registry set Startup Bad --type binary abc", 2, "pairs of hex digits"},
      {"registry list reslist", 0, "0 = REG_BINARY 2f 00 64 00"},
      {"registry list reslist", 0, "(UTF-16 text \"/data/写真.zf4\")"},
      {"registry list", 0, "[Software\\Morvane\\ZarkSC\\Startup]"},
      {"registry get Startup Missing", 19, "no such value"},
      {"registry set '..' x y", 1, "access denied"},
      {"registry delete reslist", 0, ""},
      {"registry get reslist 0", 19, "no such value"},
      {"registry frobnicate", 2, "usage"},
  };
  for (const auto& c : cases) {
    Result r = Zark(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST(ServiceCommand, StartsOnDemandAndStops) {
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());  // only points the client at the scratch socket
  ::setenv("ZARK_SERVICE_DATABASE", (dir / "values.db").c_str(), 1);
  EXPECT_EQ(Zark("service status").code, 20);
  Result set = Zark("registry set Startup Hint --type binary 01");  // starts the service
  EXPECT_EQ(set.code, 0) << set.out;
  Result status = Zark("service status");
  EXPECT_EQ(status.code, 0);
  EXPECT_NE(status.out.find("running (pid"), std::string::npos) << status.out;
  Result stop = Zark("service stop");
  EXPECT_EQ(stop.code, 0) << stop.out;
  EXPECT_EQ(Zark("service status").code, 20);
  // The value outlives the service.
  Result get = Zark("registry get Startup Hint");
  EXPECT_NE(get.out.find("REG_BINARY 01"), std::string::npos) << get.out;
  EXPECT_EQ(Zark("service stop").code, 0);
  ::unsetenv("ZARK_SERVICE_DATABASE");
}

}  // namespace

namespace {

TEST(ServiceCommand, StartsOnDemandWithRelativePaths) {
  // A service started from a folder with relative socket and database settings must still
  // answer there after it has left that folder.
  zk::test::ScratchDir dir;
  auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  ::setenv("ZARK_SERVICE_SOCKET", "rel.sock", 1);
  ::setenv("ZARK_SERVICE_DATABASE", "rel.db", 1);
  Result set = Zark("registry set Startup Hint --type binary 02");
  EXPECT_EQ(set.code, 0) << set.out;
  Result get = Zark("registry get Startup Hint");
  EXPECT_NE(get.out.find("REG_BINARY 02"), std::string::npos) << get.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "rel.db"));
  EXPECT_EQ(Zark("service stop").code, 0);
  ::unsetenv("ZARK_SERVICE_SOCKET");
  ::unsetenv("ZARK_SERVICE_DATABASE");
  std::filesystem::current_path(old_cwd);
}

}  // namespace

namespace {

// The service started on demand ends once it has been idle for service-idle-seconds, and the
// commands that need no stored value never start it.
TEST(ServiceCommand, OnDemandServiceEndsWhenIdle) {
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());  // only points the client at the scratch socket
  ::setenv("ZARK_SERVICE_DATABASE", (dir / "values.db").c_str(), 1);
  ::setenv("ZARK_SERVICE_IDLE_SECONDS", "1", 1);
  zk::test::WriteFile(dir / "pw", std::string("pw\n"));
  zk::test::WriteFile(dir / "plain", std::string("some text to encrypt"));
  const std::string d = "'" + dir.path().string() + "/";
  for (const std::string& args :
       {"buff encrypt --password-file " + d + "pw' " + d + "plain' " + d + "plain.buf'",
        "text encrypt --password-file " + d + "pw' < " + d + "plain'", "list " + d + "plain'"}) {
    Zark(args);
    EXPECT_EQ(Zark("service status").code, 20) << args << " started the service";
  }
  Result set = Zark("registry set Startup Hint --type binary 03");
  ASSERT_EQ(set.code, 0) << set.out;
  EXPECT_EQ(Zark("service status").code, 0);
  // Watched without calls, which would keep it busy: an ending service removes its socket.
  bool ended = false;
  for (int i = 0; i < 40 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = !std::filesystem::exists(daemon.socket());
  }
  EXPECT_TRUE(ended) << "the service still runs 4 s after its last call";
  EXPECT_EQ(Zark("service status").code, 20);
  ::unsetenv("ZARK_SERVICE_IDLE_SECONDS");
  ::unsetenv("ZARK_SERVICE_DATABASE");
}

}  // namespace

#endif  // _WIN32
