// Many clients at once: 32 threads x 2,000 calls against one service, each thread writing and
// reading back its own values. Checks that no call fails and no value is lost; prints the
// rate (a figure for the reader, not a pass condition).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "daemon_fixture.h"
#include "service/service_client.h"

namespace {

using namespace zk::service;

TEST(ServiceLoad, ManyClientsLoseNothing) {
  constexpr int kClients = 32, kCallsPerClient = 2000;
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());
  ASSERT_TRUE(daemon.Start());
  std::atomic<int> failures{0}, mismatches{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([t, &failures, &mismatches] {
      std::string k8 = "Software\\Morvane\\ZarkSC\\load\\client" + std::to_string(t);
      std::u16string key(k8.begin(), k8.end());
      // Each pair of calls: set value i, read value i back.
      for (int i = 0; i < kCallsPerClient / 2; ++i) {
        std::string n = std::to_string(i);
        std::u16string name(n.begin(), n.end());
        uint8_t data[8] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                           0xA5};
        if (ServiceSetValue(kHiveLocalMachine, key, name, kRegBinary, data, 4) != kStatusOk) {
          ++failures;
          continue;
        }
        uint8_t back[8] = {};
        uint32_t len = 0;
        if (ServiceGetValue(kHiveLocalMachine, key, name, back, sizeof back, &len) != kStatusOk)
          ++failures;
        else if (len != 4 || std::memcmp(back, data, 4) != 0)
          ++mismatches;
      }
    });
  }
  for (auto& c : clients) c.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("service load: %d clients x %d calls in %.2f s = %.0f calls/s\n", kClients, kCallsPerClient,
              seconds, kClients * kCallsPerClient / seconds);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(mismatches.load(), 0);
  // Every value is still there afterwards, exactly once.
  std::vector<ListedValue> all;
  ASSERT_EQ(ServiceListValues(kHiveLocalMachine, u"Software\\Morvane\\ZarkSC\\load", all), kStatusOk);
  EXPECT_EQ(all.size(), static_cast<size_t>(kClients * kCallsPerClient / 2));
}

}  // namespace
