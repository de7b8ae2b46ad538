#include <gtest/gtest.h>

#include <cstring>

#include "zark/zark.h"

TEST(GlobalMemory, BlocksAreZeroFilledAndCountLocks) {
  ZkGlobal block = ZkGlobalAlloc(100);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ZkGlobalSize(block), 100u);
  auto* p = static_cast<unsigned char*>(ZkGlobalLock(block));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
  std::memset(p, 0xAB, 100);
  EXPECT_EQ(ZkGlobalLock(block), p);
  EXPECT_EQ(ZkGlobalUnlock(block), 1);
  EXPECT_EQ(ZkGlobalUnlock(block), 0);
  EXPECT_EQ(ZkGlobalUnlock(block), 0);  // unlocking an unlocked block stays at zero
  ZkGlobalFree(block);
}

TEST(GlobalMemory, NullAndEmptyBlocks) {
  ZkGlobalFree(nullptr);
  EXPECT_EQ(ZkGlobalLock(nullptr), nullptr);
  EXPECT_EQ(ZkGlobalSize(nullptr), 0u);
  ZkGlobal empty = ZkGlobalAlloc(0);
  ASSERT_NE(empty, nullptr);
#ifdef _WIN32
  // A movable Win32 block of 0 bytes could not be locked: it gets one byte, and says so.
  EXPECT_LE(ZkGlobalSize(empty), 1u);
#else
  EXPECT_EQ(ZkGlobalSize(empty), 0u);
#endif
  ZkGlobalFree(empty);
  EXPECT_EQ(ZkGlobalAlloc(SIZE_MAX), nullptr);
}
