// zark password and zark hint against a private service.
#ifndef _WIN32  // the zark command is a POSIX program
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "daemon_fixture.h"

namespace {

struct Result {
  int code;
  std::string out;
};

// Feeds input to the command's stdin through a shell pipe, whose exit status is that of its last
// command, zark. The shell parses args, so callers quote paths themselves; input sits in single
// quotes and must not contain one.
Result Zark(const std::string& args, const std::string& input = "") {
  std::string cmd = "printf '%s' '" + input + "' | '" + (zk::test::BuildDir() / "cli" / "zark").string() +
                    "' " + args + " 2>&1";
  // The code stays -1 when the shell cannot be started.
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

TEST(PasswordAndHintCommands, StoreVerifyAndShow) {
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());
  ASSERT_TRUE(daemon.Start());
  zk::test::WriteFile(dir / "pw", std::string("machine\n"));
  zk::test::WriteFile(dir / "other", std::string("other\n"));
  const std::string pw = " --password-file '" + (dir / "pw").string() + "'";
  const std::string other = " --password-file '" + (dir / "other").string() + "'";
  // The steps share one daemon and depend on their order: verify finds nothing (19) until set has
  // run, then tells the right password (0) from the wrong one (10). The 240-character hint is one
  // over the limit, and clearing needs no password file.
  const struct {
    std::string args;
    std::string input;
    int code;
    std::string expected;
  } steps[] = {
      {"password verify" + pw, "", 19, "no stored password"},
      {"password set" + pw, "", 0, ""},
      {"password verify" + pw, "", 0, "matches"},
      {"password verify" + other, "", 10, "does not match"},
      {"hint get" + pw, "", 19, "no stored hint"},
      {"hint set" + pw, "the cat name, 猫\\n", 0, ""},
      {"hint get" + pw, "", 0, "the cat name, 猫"},
      {"hint get" + other, "", 10, "not stored under this password"},
      {"hint set" + pw, std::string(240, 'x'), 2, "longer than 239"},
      {"hint set --clear", "", 0, ""},
      {"hint get" + pw, "", 19, "no stored hint"},
      {"password frob", "", 2, "usage"},
  };
  for (const auto& s : steps) {
    Result r = Zark(s.args, s.input);
    EXPECT_EQ(r.code, s.code) << s.args << "\n" << r.out;
    // An empty expected text is found in any output, so those steps check the exit code alone.
    EXPECT_NE(r.out.find(s.expected), std::string::npos) << s.args << "\n" << r.out;
  }
}

}  // namespace

#endif  // _WIN32
