// The exclusive file lock: two holders, in two threads of one process, exclude each other.
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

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
