// The exclusive file lock: two holders, in two threads of one process, exclude each other.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "support/scratch.h"

namespace pf = zk::platform;

TEST(FileLock, SecondHolderWaitsForTheFirstAcrossThreads) {
  zk::test::ScratchDir dir;
  const auto file = (dir / "locked").u16string();
  zk::test::WriteFile(dir / "locked", std::string("x"));
  std::atomic<bool> held{false}, released{false};
  std::thread first([&] {
    auto lock = pf::FileLock::Exclusive(file);
    ASSERT_TRUE(lock.ok());
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = true;  // just before the lock object goes
  });
  while (!held) std::this_thread::yield();
  auto second = pf::FileLock::Exclusive(file);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(released.load()) << "the second lock was granted while the first was held";
  first.join();
}

TEST(FileLock, MissingFileIsAnError) {
  zk::test::ScratchDir dir;
  auto lock = pf::FileLock::Exclusive((dir / "none").u16string());
  ASSERT_FALSE(lock.ok());
  EXPECT_TRUE(lock.error().IsNotFound());
}

// The holder reads and writes the locked file through files of its own, as the attempt
// counter update does: the lock keeps other lockers out, not readers or writers.
TEST(FileLock, LockedFileStaysReadableAndWritable) {
  zk::test::ScratchDir dir;
  const auto file = (dir / "locked").u16string();
  zk::test::WriteFile(dir / "locked", std::string("0123456789"));
  auto lock = pf::FileLock::Exclusive(file);
  ASSERT_TRUE(lock.ok());
  auto rw = pf::File::Open(file, pf::OpenMode::kReadWrite);
  ASSERT_TRUE(rw.ok());
  char head[4];
  ASSERT_TRUE(rw->ReadExact(head, sizeof head).ok());
  EXPECT_EQ(std::string(head, 4), "0123");
  ASSERT_TRUE(rw->Seek(8).ok());
  EXPECT_TRUE(rw->Write("AB", 2).ok());
  ASSERT_TRUE(rw->Close().ok());
  EXPECT_EQ(zk::test::ReadFile(dir / "locked"),
            std::vector<uint8_t>({'0', '1', '2', '3', '4', '5', '6', '7', 'A', 'B'}));
}
