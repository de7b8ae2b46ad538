// Many clients at once against one service. Checks that no call fails and no value is lost,
// also while a hostile peer holds hundreds of connections open without a word; prints the
// rate and the slowest call (figures for the reader, not pass conditions).
#ifndef _WIN32  // the POSIX daemon under load; win_service_test.cpp covers the Windows service
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "daemon_fixture.h"
#include "service/protocol.h"
#include "service/service_client.h"

namespace {

using namespace zk::service;
using Clock = std::chrono::steady_clock;

struct LoadResult {
  int failures = 0, mismatches = 0;
  double seconds = 0, worst_ms = 0;
};

// `clients` threads, each setting and reading back its own values (calls/2 pairs).
LoadResult RunClients(int clients, int calls, const std::string& key_prefix) {
  std::atomic<int> failures{0}, mismatches{0};
  std::atomic<int64_t> worst_us{0};
  auto timed = [&worst_us](auto&& call) {
    auto t0 = Clock::now();
    int32_t st = call();
    int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    int64_t seen = worst_us.load();
    while (us > seen && !worst_us.compare_exchange_weak(seen, us)) {
    }
    return st;
  };
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      std::string k8 = key_prefix + "\\client" + std::to_string(t);
      std::u16string key(k8.begin(), k8.end());
      for (int i = 0; i < calls / 2; ++i) {
        std::string n = std::to_string(i);
        std::u16string name(n.begin(), n.end());
        uint8_t data[8] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                           0xA5};
        if (timed([&] { return ServiceSetValue(kHiveLocalMachine, key, name, kRegBinary, data, 4); }) !=
            kStatusOk) {
          ++failures;
          continue;
        }
        uint8_t back[8] = {};
        uint32_t len = 0;
        if (timed([&] { return ServiceGetValue(kHiveLocalMachine, key, name, back, sizeof back, &len); }) !=
            kStatusOk)
          ++failures;
        else if (len != 4 || std::memcmp(back, data, 4) != 0)
          ++mismatches;
      }
    });
  }
  for (auto& c : threads) c.join();
  LoadResult r;
  r.failures = failures;
  r.mismatches = mismatches;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.worst_ms = static_cast<double>(worst_us.load()) / 1000.0;
  return r;
}

size_t CountValues(const std::u16string& key) {
  std::vector<ListedValue> all;
  EXPECT_EQ(ServiceListValues(kHiveLocalMachine, key, all), kStatusOk);
  return all.size();
}

TEST(ServiceLoad, ManyClientsLoseNothing) {
  constexpr int kClients = 32, kCallsPerClient = 2000;
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());
  ASSERT_TRUE(daemon.Start());
  LoadResult r = RunClients(kClients, kCallsPerClient, "Software\\Morvane\\ZarkSC\\load");
  std::printf("service load: %d clients x %d calls in %.2f s = %.0f calls/s, slowest call %.1f ms\n",
              kClients, kCallsPerClient, r.seconds, kClients * kCallsPerClient / r.seconds, r.worst_ms);
  EXPECT_EQ(r.failures, 0);
  EXPECT_EQ(r.mismatches, 0);
  // Every value is still there afterwards, exactly once.
  EXPECT_EQ(CountValues(u"Software\\Morvane\\ZarkSC\\load"),
            static_cast<size_t>(kClients * kCallsPerClient / 2));
}

// Any local user may open connections and say nothing, or send a request very slowly. They
// must not hold up the callers.
TEST(ServiceLoad, IdleConnectionsDelayNobody) {
  constexpr int kIdle = 500, kClients = 32, kCallsPerClient = 200;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < kIdle + 256 && files.rlim_max != files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, kIdle + 1024);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < kIdle + 256)
    GTEST_SKIP() << "needs " << kIdle + 256 << " open files, may have " << files.rlim_cur;
  zk::test::ScratchDir dir;
  zk::test::Daemon daemon(dir.path());
  ASSERT_TRUE(daemon.Start());
  std::vector<int> idle;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, daemon.socket().c_str(), sizeof addr.sun_path - 1);
  // Every fifth one is a slow peer instead: it has sent the start of a request and stops.
  Request half;
  half.procedure = kProcSetValue;
  half.hive = kHiveLocalMachine;
  half.key = "Software\\Morvane\\ZarkSC\\idle";
  half.name = "never";
  half.data = {1, 2, 3};
  const std::vector<uint8_t> frame = EncodeRequest(half);
  for (int i = 0; i < kIdle; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
    if (i % 5 == 1) {
      ASSERT_EQ(::send(fd, frame.data(), 10, MSG_NOSIGNAL), 10);
    }
    idle.push_back(fd);
  }
  // A client that gives up early shows a stalled service as failures, not as a long wait.
  ::setenv("ZARK_SERVICE_TIMEOUT_MS", "2000", 1);
  LoadResult r = RunClients(kClients, kCallsPerClient, "Software\\Morvane\\ZarkSC\\idle");
  ::unsetenv("ZARK_SERVICE_TIMEOUT_MS");
  std::printf(
      "service beside %d idle connections: %d clients x %d calls in %.2f s = %.0f calls/s, slowest call "
      "%.1f ms\n",
      kIdle, kClients, kCallsPerClient, r.seconds, kClients * kCallsPerClient / r.seconds, r.worst_ms);
  EXPECT_EQ(r.failures, 0);
  EXPECT_EQ(r.mismatches, 0);
  EXPECT_EQ(CountValues(u"Software\\Morvane\\ZarkSC\\idle"),
            static_cast<size_t>(kClients * kCallsPerClient / 2));
  // The silent connections are dropped soon after (a few seconds), not kept for good; the
  // slow request stored nothing.
  auto closed = [](int fd) {
    timeval tv{6, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
  };
  EXPECT_TRUE(closed(idle.front()));
  EXPECT_TRUE(closed(idle.back()));
  uint8_t buf[8];
  uint32_t len = 0;
  EXPECT_EQ(
      ServiceGetValue(kHiveLocalMachine, u"Software\\Morvane\\ZarkSC\\idle", u"never", buf, sizeof buf, &len),
      kStatusNotFound);
  for (int fd : idle) ::close(fd);
}

}  // namespace

#endif  // _WIN32
