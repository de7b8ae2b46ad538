// zark encrypt --threads: the count is checked, and a stream container made on several
// threads restores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/zark_fixture.h"

namespace fs = std::filesystem;
using zk::test::WriteFile;

namespace {

// Gives zark encrypt five thread counts it must refuse, then encrypts the same log on three
// threads and decrypts the result to compare it byte for byte. The refusals have to come first:
// each one checks that no log_txt.zf4 exists, and the good run creates that file.
class ZarkEncryptThreads : public zk::test::ZarkFixture {
 protected:
  std::string Pw() { return P("pw"); }
};

TEST_F(ZarkEncryptThreads, RefusesABadCountAndRestoresWhatSeveralThreadsMade) {
  std::string text;
  // The number runs 0, 919, 838 and so on, and repeats after 1000 lines, so the text compresses
  // well.
  for (int i = 0; text.size() < 600000; ++i)
    text += "line " + std::to_string(i * 7919 % 1000) + " of the log\n";
  WriteFile(dir_ / "log.txt", text);
  for (const char* bad : {"0", "-1", "257", "two", ""}) {
    auto r = Zark({"encrypt", "--password-file", Pw(), "--layout", "stream", "--threads", bad,
                   (dir_ / "log.txt").string()});
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_NE(r.err.find("--threads takes a number from 1 to 256"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "log_txt.zf4")) << bad;
  }
  auto r = Zark({"encrypt", "-q", "--password-file", Pw(), "--layout", "stream", "--threads", "3",
                 (dir_ / "log.txt").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Under half the size of the text shows that the container holds compressed data.
  EXPECT_LT(fs::file_size(dir_ / "log_txt.zf4"), text.size() / 2);
  r = Zark({"decrypt", "-q", "--password-file", Pw(), "--out", (dir_ / "out").string(),
            (dir_ / "log_txt.zf4").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(zk::test::ReadFile(dir_ / "out" / "log.txt"), std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace
