// The engine's texts in the user's language: English unless the locale asks for Japanese,
// in messages, questions and the progress bar; progress as JSON lines for programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "cli/zark_fixture.h"

namespace fs = std::filesystem;
using zk::test::RunZark;
using zk::test::WriteFile;
using zk::test::ZarkRun;

namespace {

// Whether UTF-8 text holds a kana, kanji or full-width character.
bool HasJapanese(const std::string& s) {
  // The characters looked for take three bytes each, so a start needs two more bytes after it.
  // Writing i + 2 < size() rather than subtracting from size() keeps texts shorter than two bytes
  // from wrapping around.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    const unsigned char a = s[i], b = s[i + 1];
    // The second byte decides here, as other scripts and symbols share the lead byte E3: E3 82 92
    // is U+3092, a kana, and counts.
    if (a == 0xE3 && b >= 0x80 && b <= 0x83) return true;    // U+3000..U+30FF: punctuation, kana
    if (a >= 0xE4 && a <= 0xE9) return true;                 // U+4E00..U+9FFF: kanji
    if (a == 0xEF && (b == 0xBC || b == 0xBD)) return true;  // U+FF00..U+FF7F: full-width forms
  }
  return false;
}

// Run and Zark take the locale as a second argument and hide the fixture's own versions, so a test
// of this class cannot leave the locale to chance.
class ZarkLanguage : public zk::test::ZarkFixture {
 protected:
  void SetUp() override {
    ZarkFixture::SetUp();
    fs::create_directories(dir_ / "tree");
    // Random bytes hardly compress, so 3 MiB of them still fill several volumes under --split 1.
    WriteFile(dir_ / "tree" / "a.bin", zk::test::RandomBytes(3 << 20, 7));
    WriteFile(dir_ / "tree" / "b.txt", "hello");
  }
  // A run under the locale `lang` alone.
  ZarkRun Run(std::vector<std::string> args, const std::string& lang) const {
    ZarkRun run = ZarkFixture::Run(std::move(args));
    run.env["LANG"] = lang;
    // These three variables come before LANG when the language is chosen, so a value from the
    // tester's own environment would win over `lang`.
    run.env["LANGUAGE"] = std::nullopt;
    run.env["LC_ALL"] = std::nullopt;
    run.env["LC_MESSAGES"] = std::nullopt;
    return run;
  }
  zk::test::ZarkResult Zark(std::vector<std::string> args, const std::string& lang) const {
    return RunZark(Run(std::move(args), lang));
  }
};

TEST_F(ZarkLanguage, MessagesFollowTheLocale) {
  // A split set with a volume taken away, and a restore that keeps an existing file.
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), "--split", "1", P("tree")}, "C.UTF-8").exit_code, 0);
  std::vector<fs::path> volumes;
  for (auto& e : fs::directory_iterator(dir_.path()))
    if (e.path().filename().string().rfind("tree.zf4", 0) == 0) volumes.push_back(e.path());
  ASSERT_GE(volumes.size(), 3u);
  // A folder is listed in no fixed order; sorting makes back() the volume with the last name,
  // which is the one taken away.
  std::sort(volumes.begin(), volumes.end());
  // Done while the set is complete: the second case needs files in kept that it can decline to
  // overwrite.
  ASSERT_EQ(
      Zark({"decrypt", "--password-file", P("pw"), "--out", P("kept"), P("tree.zf4")}, "C.UTF-8").exit_code,
      0);
  // Moved, not deleted, since the second case puts it back.
  fs::rename(volumes.back(), P("away"));

  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string japanese;  // a text the engine shows in Japanese
  } cases[] = {
      {"missing volume",
       {"decrypt", "--password-file", P("pw"), "--out", P("out"), P("tree.zf4")},
       "\xe3\x82\x92\xe8\xa6\x8b\xe3\x81\xa4\xe3\x81\x8b\xe3\x82\x8a\xe3\x81\xbe\xe3\x81\x9b\xe3\x82\x93"},
      {"declined overwrite",
       {"decrypt", "--password-file", P("pw"), "--overwrite", "never", "--out", P("kept"), P("tree.zf4")},
       "\xe5\xbe\xa9\xe5\x8f\xb7\xe5\x8c\x96\xe3\x81\x8c\xe3\x82\xad\xe3\x83\xa3\xe3\x83\xb3\xe3\x82\xbb\xe3"
       "\x83"
       "\xab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases depend on their order: the first needs the volume gone, the second needs the set
    // whole, so that the declined overwrite is what stops it.
    if (c.what == "declined overwrite") fs::rename(P("away"), volumes.back());
    auto en = Zark(c.args, "C.UTF-8");
    EXPECT_NE(en.exit_code, 0);
    EXPECT_FALSE(HasJapanese(en.err)) << en.err;
    EXPECT_FALSE(en.err.empty());
    auto ja = Zark(c.args, "ja_JP.UTF-8");
    // The locale may change the words but not the outcome.
    EXPECT_EQ(ja.exit_code, en.exit_code);
    EXPECT_NE(ja.err.find(c.japanese), std::string::npos) << ja.err;
  }
}

TEST_F(ZarkLanguage, ProgressBarOnATerminalAndJsonLines) {
  ASSERT_EQ(Zark({"encrypt", "--password-file", P("pw"), P("tree")}, "C.UTF-8").exit_code, 0);
  for (std::string lang : {"C.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(lang);
    // Each language restores into a folder of its own, so the second run does not meet the files
    // of the first.
    ZarkRun run =
        Run({"decrypt", "--password-file", P("pw"), "--out", P("bar-" + lang), P("tree.zf4")}, lang);
    // Asks for a terminal with no scripted steps; with stderr sent there too, the bar can be read
    // from r.tty.
    run.tty = std::vector<zk::test::TtyStep>{};
    run.stderr_to_tty = true;
    auto r = RunZark(run);
    ASSERT_EQ(r.exit_code, 0) << r.tty;
    EXPECT_NE(r.tty.find("%"), std::string::npos) << r.tty;
    if (lang == "C.UTF-8") {
      EXPECT_FALSE(HasJapanese(r.tty)) << r.tty;
      EXPECT_NE(r.tty.find("Decrypting..."), std::string::npos) << r.tty;
    } else {
      // The caption of a decryption job, as the engine has it.
      EXPECT_NE(r.tty.find("\xe5\xbe\xa9\xe5\x8f\xb7\xe5\x8c\x96\xe5\x87\xa6\xe7\x90\x86\xe4\xb8\xad"),
                std::string::npos)
          << r.tty;
    }
  }

  auto j = Zark({"decrypt", "--progress=json", "--password-file", P("pw"), "--out", P("json"), P("tree.zf4")},
                "C.UTF-8");
  ASSERT_EQ(j.exit_code, 0) << j.err;
  std::istringstream lines(j.err);
  std::string line, last;
  int updates = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("zark:", 0) == 0) continue;  // the command's own notes
    ASSERT_EQ(line.front(), '{') << line;
    ASSERT_EQ(line.back(), '}') << line;
    EXPECT_NE(line.find("\"event\":"), std::string::npos) << line;
    ++updates;
    // Notes are skipped above, so this ends up as the last JSON line even if a note follows it.
    last = line;
  }
  // The end event counts as one, so at least one other has to come before it.
  EXPECT_GE(updates, 2);
  EXPECT_NE(last.find("\"event\":\"end\""), std::string::npos) << last;
  EXPECT_NE(last.find("\"percent\":100"), std::string::npos) << last;
  // The end event must not report zero bytes done.
  EXPECT_EQ(last.find("\"bytes_done\":0,"), std::string::npos) << last;
}

}  // namespace
