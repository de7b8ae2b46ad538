// The single-item encryption export: argument checks and clamps, names, overwrite modes,
// deletion after success only, split containers that stay readable, clean-up on failure.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "encrypt/encode_job.h"
#include "format/container_format.h"
#include "format/split_threshold.h"
#include "support/scratch.h"
#include "support/scripted_host.h"
#include "zark/zark.h"

namespace fs = std::filesystem;
using zk::test::ReadFile;
using zk::test::WriteFile;

namespace {

std::u16string U16(const fs::path& p) {
  std::string s = p.string();
  return std::u16string(s.begin(), s.end());
}

// Encode with the defaults of a plain run: no program, keep the source, refuse to overwrite,
// chunked layout, no limit, no window.
struct Call {
  std::u16string source;
  const char* password = "pw";
  int32_t sfx = 0, delete_mode = 0, overwrite = 0, layout = 0, attempts = 0, progress = 0;
  std::u16string folder, name;

  int32_t Run() const {
    return Encode(source.c_str(), password, u"", sfx, delete_mode, overwrite, layout, attempts,
                  folder.c_str(), name.c_str(), u"", progress, u"");
  }
};

// Restores a container into out with Decode; returns Decode's result.
int32_t Restore(const fs::path& container, const fs::path& out, const char* password = "pw") {
  fs::create_directories(out);
  std::u16string folder = U16(out) + u"/";
  std::vector<char16_t> buffer(1024, 0);
  std::copy(folder.begin(), folder.end(), buffer.begin());
  return Decode(U16(container).c_str(), buffer.data(), password, 0, 0, 2, 0);
}

class EncodeTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(dir / "report.doc", zk::test::RandomBytes(70000, 1)); }
  Call For(const std::string& name) {
    Call c;
    c.source = U16(dir / name);
    return c;
  }
  zk::test::ScratchDir dir;
};

}  // namespace

TEST_F(EncodeTest, ArgumentsAreCheckedFirst) {
  struct Case {
    const char* what;
    std::u16string source;
    const char* password;
    int32_t attempts;
    int32_t expected;
  } cases[] = {
      {"empty source", u"", "pw", 0, -16},
      {"source of 256 characters", u"/" + std::u16string(255, u'a'), "pw", 0, -4},
      {"empty password", U16(dir / "report.doc"), "", 0, -6},
      {"null password", U16(dir / "report.doc"), nullptr, 0, -6},
      {"attempts 1", U16(dir / "report.doc"), "pw", 1, -7},
      {"attempts 2", U16(dir / "report.doc"), "pw", 2, -7},
      {"attempts 11", U16(dir / "report.doc"), "pw", 11, -7},
      {"attempts -1", U16(dir / "report.doc"), "pw", -1, -7},
      {"source of 255 characters is measured", u"/" + std::u16string(254, u'a'), "pw", 0, -2},
  };
  for (const auto& c : cases) {
    Call call;
    call.source = c.source;
    call.password = c.password;
    call.attempts = c.attempts;
    EXPECT_EQ(call.Run(), c.expected) << c.what;
  }
  EXPECT_EQ(Encode(nullptr, "pw", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr), -16);
  EXPECT_FALSE(fs::exists(dir / "report_doc.zf4"));
  for (int32_t attempts : {0, 3, 10}) {
    Call call = For("report.doc");
    call.attempts = attempts;
    call.overwrite = 1;
    EXPECT_EQ(call.Run(), 0) << attempts;
  }
}

TEST_F(EncodeTest, DefaultNamesAndTheirContainers) {
  EXPECT_EQ(zk::encrypt::DefaultOutputName(u"report.doc"), u"report_doc.zf4");
  EXPECT_EQ(zk::encrypt::DefaultOutputName(u"README"), u"README.zf4");
  EXPECT_EQ(zk::encrypt::DefaultOutputName(u".profile"), u".profile.zf4");
  EXPECT_EQ(zk::encrypt::DefaultOutputName(u"archive.tar.gz"), u"archive.tar_gz.zf4");
  EXPECT_EQ(zk::encrypt::DefaultOutputName(u"trailing."), u"trailing.zf4");

  WriteFile(dir / "README", std::string("read me"));
  WriteFile(dir / ".profile", std::string("export A=1"));
  for (const char* name : {"report.doc", "README", ".profile"}) EXPECT_EQ(For(name).Run(), 0) << name;
  for (const char* out : {"report_doc.zf4", "README.zf4", ".profile.zf4"})
    EXPECT_TRUE(fs::exists(dir / out)) << out;
  ASSERT_EQ(Restore(dir / ".profile.zf4", dir / "out"), 0);
  EXPECT_EQ(ReadFile(dir / "out" / ".profile"), ReadFile(dir / ".profile"));
}

TEST_F(EncodeTest, OutputFolderAndNameAreTrimmed) {
  fs::create_directories(dir / "dest");
  Call call = For("report.doc");
  call.folder = u"  " + U16(dir / "dest") + u" ";
  call.name = u" given.bin  ";
  ASSERT_EQ(call.Run(), 0);
  EXPECT_TRUE(fs::exists(dir / "dest" / "given.bin"));
  call.folder = U16(dir / "missing");
  EXPECT_EQ(call.Run(), -8);
  // A source without a separator cannot give a base folder, even when it names a file.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  Call bare;
  bare.source = u"report.doc";
  EXPECT_EQ(bare.Run(), -1);
  fs::current_path(cwd);
}

TEST_F(EncodeTest, ExistingOutputAndClamps) {
  WriteFile(dir / "report_doc.zf4", std::string("older"));
  const auto source_before = ReadFile(dir / "report.doc");
  struct Case {
    const char* what;
    int32_t overwrite;
    int32_t answer;
    int32_t expected;
    bool replaced;
  } cases[] = {
      {"mode 0 refuses", 0, 0, -15, false},           {"a negative mode counts as 0", -4, 0, -15, false},
      {"mode 2 asks, no", 2, ZK_ID_CANCEL, 1, false}, {"mode 9 counts as 2, no", 9, ZK_ID_CANCEL, 1, false},
      {"mode 2 asks, yes", 2, ZK_ID_OK, 0, true},
  };
  for (const auto& c : cases) {
    WriteFile(dir / "report_doc.zf4", std::string("older"));
    zk::test::ScriptedHost host;
    host.yes_no_answers.push_back(c.answer);
    Call call = For("report.doc");
    call.overwrite = c.overwrite;
    EXPECT_EQ(call.Run(), c.expected) << c.what;
    EXPECT_EQ(ReadFile(dir / "report_doc.zf4") != std::vector<uint8_t>({'o', 'l', 'd', 'e', 'r'}), c.replaced)
        << c.what;
    EXPECT_EQ(ReadFile(dir / "report.doc"), source_before) << c.what;
  }
  // A folder in the output's place, whatever the mode.
  fs::remove(dir / "report_doc.zf4");
  fs::create_directories(dir / "report_doc.zf4");
  for (int32_t mode : {0, 1, 2}) {
    Call call = For("report.doc");
    call.overwrite = mode;
    EXPECT_EQ(call.Run(), -18) << mode;
  }
  EXPECT_TRUE(fs::is_directory(dir / "report_doc.zf4"));
  fs::remove(dir / "report_doc.zf4");

  // A layout of 7 is the stream layout (header bytes 52-55).
  Call stream = For("report.doc");
  stream.layout = 7;
  ASSERT_EQ(stream.Run(), 0);
  auto header = ReadFile(dir / "report_doc.zf4");
  EXPECT_EQ(zk::format::Load32(header.data() + zk::format::kOffLayout), 1u);
  ASSERT_EQ(Restore(dir / "report_doc.zf4", dir / "out"), 0);
  EXPECT_EQ(ReadFile(dir / "out" / "report.doc"), source_before);
}

TEST_F(EncodeTest, DeletionComesAfterSuccessOnly) {
  // Delete mode 1 removes a file source, and a folder source, once the container is written.
  fs::create_directories(dir / "tree" / "sub");
  WriteFile(dir / "tree" / "sub" / "x.txt", std::string("x"));
  Call file = For("report.doc");
  file.delete_mode = 1;
  ASSERT_EQ(file.Run(), 0);
  EXPECT_FALSE(fs::exists(dir / "report.doc"));
  Call folder = For("tree");
  folder.delete_mode = 1;
  ASSERT_EQ(folder.Run(), 0);
  EXPECT_FALSE(fs::exists(dir / "tree"));
  ASSERT_EQ(Restore(dir / "tree.zf4", dir / "out"), 0);
  EXPECT_EQ(ReadFile(dir / "out" / "tree" / "sub" / "x.txt"), std::vector<uint8_t>({'x'}));

  // A failed run (output refused) deletes nothing.
  WriteFile(dir / "again.txt", std::string("again"));
  WriteFile(dir / "again_txt.zf4", std::string("in the way"));
  Call refused = For("again.txt");
  refused.delete_mode = 1;
  EXPECT_EQ(refused.Run(), -15);
  EXPECT_TRUE(fs::exists(dir / "again.txt"));
  // Delete mode 5 counts as 2 (wipe): the wipe itself is seen through a second link to the
  // source, whose contents are destroyed with it (plain deletion would leave them whole).
  EXPECT_EQ(ReadFile(dir / "again.txt").size(), 5u) << "the refused run wiped nothing";
  fs::remove(dir / "again_txt.zf4");
  fs::create_hard_link(dir / "again.txt", dir / "twin");
  Call wipe = For("again.txt");
  wipe.delete_mode = 5;
  EXPECT_EQ(wipe.Run(), 0);
  EXPECT_FALSE(fs::exists(dir / "again.txt"));
  EXPECT_EQ(fs::file_size(dir / "twin"), 0u) << "the contents were overwritten and cut";
  ASSERT_EQ(Restore(dir / "again_txt.zf4", dir / "out"), 0);
  EXPECT_EQ(ReadFile(dir / "out" / "again.txt"), std::vector<uint8_t>({'a', 'g', 'a', 'i', 'n'}));
}

TEST_F(EncodeTest, WipeModeDestroysAFolderSourceAfterSuccessOnly) {
  // A folder source: every file in it wiped, the folder gone, the container intact.
  fs::create_directories(dir / "tree" / "sub");
  const auto inner = zk::test::RandomBytes(100000, 7);
  WriteFile(dir / "tree" / "sub" / "data.bin", inner);
  fs::create_hard_link(dir / "tree" / "sub" / "data.bin", dir / "data.twin");
  Call folder = For("tree");
  folder.delete_mode = 2;
  ASSERT_EQ(folder.Run(), 0);
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(fs::file_size(dir / "data.twin"), 0u);
  ASSERT_EQ(Restore(dir / "tree.zf4", dir / "out"), 0);
  EXPECT_EQ(ReadFile(dir / "out" / "tree" / "sub" / "data.bin"), inner);

  // A failed run (the output folder is missing) leaves the source and its twin whole.
  Call failed = For("report.doc");
  failed.delete_mode = 2;
  failed.folder = U16(dir / "missing");
  fs::create_hard_link(dir / "report.doc", dir / "report.twin");
  EXPECT_EQ(failed.Run(), -8);
  EXPECT_EQ(fs::file_size(dir / "report.twin"), 70000u);
}

TEST_F(EncodeTest, SplitOutputsStayReadable) {
  // 2.5 MiB across 1-MiB volumes, under names with and without the ".zf4" extension.
  const auto big = zk::test::RandomBytes(2621440, 5);
  WriteFile(dir / "big.dat", big);
  const uint64_t saved = zk::format::SplitThreshold();
  zk::format::SetSplitThreshold(1 << 20);
  struct Case {
    const char* name;
    std::vector<const char*> volumes;
  } cases[] = {
      {"big.zf4", {"big.zf4", "big.zf41", "big.zf42"}},
      {"big.bin", {"big_1.bin", "big_2.bin", "big_3.bin"}},
  };
  for (const auto& c : cases) {
    Call call = For("big.dat");
    call.name = std::u16string(c.name, c.name + std::strlen(c.name));
    ASSERT_EQ(call.Run(), 0) << c.name;
    for (const char* v : c.volumes) EXPECT_TRUE(fs::exists(dir / v)) << v;
    auto first = ReadFile(dir / c.volumes[0]);
    EXPECT_EQ(zk::format::Load32(first.data() + zk::format::kOffExtraVolumes), 2u) << c.name;
    ASSERT_EQ(Restore(dir / c.volumes[0], dir / ("out-" + std::string(c.name))), 0) << c.name;
    EXPECT_EQ(ReadFile(dir / ("out-" + std::string(c.name)) / "big.dat"), big) << c.name;
  }

  // Predicted volumes that compression made unnecessary: the first header says none, and
  // the container opens alone.
  WriteFile(dir / "zeros.dat", std::vector<uint8_t>(2621440, 0));
  Call zeros = For("zeros.dat");
  zeros.layout = 1;
  zeros.name = u"zeros.zf4";
  ASSERT_EQ(zeros.Run(), 0);
  EXPECT_FALSE(fs::exists(dir / "zeros.zf41"));
  auto first = ReadFile(dir / "zeros.zf4");
  EXPECT_EQ(zk::format::Load32(first.data() + zk::format::kOffPredicted), 2u);
  EXPECT_EQ(zk::format::Load32(first.data() + zk::format::kOffExtraVolumes), 0u);
  ASSERT_EQ(Restore(dir / "zeros.zf4", dir / "out-zeros"), 0);
  EXPECT_EQ(ReadFile(dir / "out-zeros" / "zeros.dat"), std::vector<uint8_t>(2621440, 0));

  // A confirmed cancel while writing removes every volume made; the source stays.
  zk::test::ScriptedHost host;
  for (int i = 0; i < 40; ++i) host.pump_results.push_back(0);
  host.pump_results.push_back(1);
  host.message_box_answers.push_back(ZK_ID_OK);
  Call cancelled = For("big.dat");
  cancelled.name = u"gone.bin";
  cancelled.progress = 1;
  EXPECT_EQ(cancelled.Run(), -3);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind("gone", 0), std::string::npos) << e.path();
  EXPECT_EQ(ReadFile(dir / "big.dat"), big);
  EXPECT_EQ(host.OpenViews(), 0);
  zk::format::SetSplitThreshold(saved);
}
