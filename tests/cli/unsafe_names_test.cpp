// Entry names that would land outside the destination: every command names the entry, and
// nothing is written outside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cli/run_zark.h"
#include "decrypt/golden.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

// One container holds a harmless entry and one whose name climbs out of its folder, and it goes
// through list, extract and decrypt under a service private to this test. Listing only reports the
// bad name and still exits 0; the commands that would have to write that entry end with 18.
TEST(ZarkUnsafeNames, AreNamedAndRefused) {
  zk::test::ScratchDir dir;
  // The process id in the socket name keeps test processes running at the same time from sharing a
  // service.
  const fs::path sock = zk::test::BuildDir() / "sock" / ("unsafe" + std::to_string(::getpid()));
  fs::create_directories(sock.parent_path());
  fs::create_directories(dir / "in");
  zk::test::WriteFile(dir / "pw", std::string("pass word\n"));
  auto key = zk::test::GoldenKey("pass word", false);
  zk::test::Bytes c = zk::test::Header({.folder = 1});  // two entries: made from a folder
  zk::test::Append(c, zk::test::ChunkedEntry(key, zk::test::Utf16Name(u"good.txt"), {'o', 'k'}));
  zk::test::Append(c, zk::test::ChunkedEntry(key, zk::test::Utf16Name(u"..\\escape.txt"), {'h', 'i'}));
  zk::test::WriteFile(dir / "in" / "bad.zf4", c);
  const std::string container = (dir / "in" / "bad.zf4").string(), pw = (dir / "pw").string();
  auto zark = [&](std::vector<std::string> args) {
    zk::test::ZarkRun run;
    run.args = std::move(args);
    run.env["ZARK_SERVICE_SOCKET"] = sock.string();
    run.env["ZARK_SERVICE_DATABASE"] = sock.string() + ".db";
    return zk::test::RunZark(run);
  };

  auto l = zark({"list", container});
  EXPECT_EQ(l.exit_code, 0) << l.err;
  EXPECT_NE(l.err.find("entry ..\\\\escape.txt has an unsafe name"), std::string::npos) << l.err;
  // The entry is stored with a backslash but asked for with a slash. Joined to the folder "in",
  // its name would lead to escape.txt directly in the scratch folder, the path checked at the end.
  auto x = zark(
      {"extract", "--password-file", pw, "--out", (dir / "in").string() + "/", container, "../escape.txt"});
  EXPECT_EQ(x.exit_code, 18) << x.err;
  EXPECT_NE(x.err.find("entry ..\\\\escape.txt has an unsafe name"), std::string::npos) << x.err;
  // The unsafe neighbour must not block the good entry of the same container.
  auto good = zark({"extract", "--password-file", pw, "--out", "-", container, "good.txt"});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_EQ(good.out, "ok");
  auto d = zark({"decrypt", "--password-file", pw, container});
  EXPECT_EQ(d.exit_code, 18) << d.err;
  EXPECT_NE(d.err.find("entry ..\\\\escape.txt has an unsafe name"), std::string::npos) << d.err;
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  // The checks above are all EXPECT, which carry on after a failure, so the service is stopped
  // even then.
  zark({"service", "stop"});
}

}  // namespace
