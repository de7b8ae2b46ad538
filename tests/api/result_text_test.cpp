// The results table of the public header and the in-process lists of the last job.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "service/list_store.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "zark/zark.h"

namespace {

// Checks the result texts and the job lists as a host sees them. The first test maps each text
// back to its code to find duplicates. The second fills the lists through the service functions
// and reads them back through the exports, so both sides must share one state in the process.
// StartJobLists comes first because the counts that follow are exact.
TEST(ResultText, EveryJobResultHasItsOwnWords) {
  const int32_t results[] = {ZK_OK,
                             ZK_ENCODE_DECLINED,
                             ZK_SFX_ICON_UNREADABLE,
                             ZK_SFX_NO_SECOND_TEXT,
                             ZK_SFX_NO_FIRST_TEXT,
                             ZK_SFX_NO_IMAGE,
                             ZK_SFX_ICON_NOT_WRITTEN,
                             ZK_E_FAILED,
                             ZK_E_NOT_CONTAINER,
                             ZK_E_CANCELLED,
                             ZK_E_WRONG_PASSWORD,
                             ZK_E_NOTHING,
                             ZK_E_EMPTY_PASSWORD,
                             ZK_E_NO_ATTEMPTS,
                             ZK_E_NO_OUTPUT_FOLDER,
                             ZK_E_DECLINED,
                             ZK_E_WINDOW,
                             ZK_E_OUTPUT_EXISTS,
                             ZK_E_EMPTY_PATH,
                             ZK_E_PROGRAM_DECLINED,
                             ZK_E_FOLDER_IN_THE_WAY,
                             ZK_E_DISK_FULL};
  std::map<std::string, int32_t> seen;
  for (int32_t r : results) {
    const char* text = ZkResultText(r);
    ASSERT_NE(text, nullptr) << r;
    EXPECT_STRNE(text, "unknown result") << r;
    // When the text is already there, emplace inserts nothing and returns the older entry, so
    // it->second is the code that used the text first.
    auto [it, fresh] = seen.emplace(text, r);
    EXPECT_TRUE(fresh) << r << " and " << it->second << " share \"" << text << "\"";
  }
  // Both ends of int32_t are included, so a lookup that negates or indexes with the raw code would
  // show up here.
  for (int32_t r : {-9, -11, 2, 131, INT32_MIN, INT32_MAX})
    EXPECT_STREQ(ZkResultText(r), "unknown result") << r;
}

// The lists a job writes are kept in the process whether or not the service takes them.
TEST(JobLists, KeptInTheProcessFromOneJobToTheNext) {
  const auto socket = zk::test::BuildDir() / "sock" / "joblists-none.sock";
  std::filesystem::create_directories(socket.parent_path());
  // A socket file left by an earlier run is removed, so no service can be reached at this path.
  std::filesystem::remove(socket);
  zk::test::SetEnv("ZARK_SERVICE_SOCKET", socket.string());

  zk::service::StartJobLists();
  zk::service::WriteListKey({u"/a/report_doc.zf4", u"/b/写真.zf4"}, zk::service::kResListKey);
  zk::service::WriteListKey({u"/a/report.doc"}, zk::service::kDelListKey);
  EXPECT_EQ(ZkJobListCount(ZK_JOB_LIST_RES), 2);
  EXPECT_EQ(ZkJobListCount(ZK_JOB_LIST_DEL), 1);
  EXPECT_EQ(ZkJobListCount(ZK_JOB_LIST_SKIP), 0);
  EXPECT_EQ(ZkJobListCount(ZK_JOB_LIST_OUT), 0);
  // A list number outside the known ones gives -1, which keeps it apart from a known but empty
  // list, which gives 0.
  EXPECT_EQ(ZkJobListCount(4), -1);
  EXPECT_EQ(ZkJobListCount(-1), -1);

  char16_t buf[16];
  // The filler shows whether a refused copy touched the buffer. The item is 9 units long, so a
  // capacity of 9 fails for lack of the NUL and 10 is just enough.
  std::fill(std::begin(buf), std::end(buf), u'#');
  // Too small a buffer: nothing copied, the length told.
  EXPECT_EQ(ZkJobListItem(ZK_JOB_LIST_RES, 1, buf, 9), 9);
  EXPECT_EQ(buf[0], u'#');
  EXPECT_EQ(ZkJobListItem(ZK_JOB_LIST_RES, 1, nullptr, 0), 9);
  EXPECT_EQ(ZkJobListItem(ZK_JOB_LIST_RES, 1, buf, 10), 9);
  EXPECT_EQ(std::u16string(buf), u"/b/写真.zf4");
  EXPECT_EQ(ZkJobListItem(ZK_JOB_LIST_RES, 2, buf, 16), -1);
  EXPECT_EQ(ZkJobListItem(ZK_JOB_LIST_RES, -1, buf, 16), -1);
  EXPECT_EQ(ZkJobListItem(7, 0, buf, 16), -1);

  // The next job starts with no lists; a failing export call counts as a job as well.
  EXPECT_EQ(cfEncryptProcess(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr), ZK_E_FAILED);
  EXPECT_EQ(ZkJobListCount(ZK_JOB_LIST_RES), 0);
  EXPECT_EQ(ZkJobListCount(ZK_JOB_LIST_DEL), 0);
}

}  // namespace
