// The service link end to end: the client calls against a private zark-service.
#ifndef _WIN32  // the POSIX daemon; win_service_test.cpp covers the Windows service
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "daemon_fixture.h"
#include "platform/strings.h"
#include "service/list_store.h"
#include "service/protocol.h"
#include "service/service_client.h"
#include "service_calls.h"

namespace {

using namespace zk::service;
using zk::test::Daemon;
using zk::test::Get;
using zk::test::ScratchDir;
using zk::test::Set;
using zk::test::Utf16Le;

// The key most tests write to, one level below the product key.
constexpr std::u16string_view kKey = u"Software\\Morvane\\ZarkSC\\Startup";

// Values of exactly one key, by name.
std::map<std::string, std::vector<uint8_t>> ValuesOf(std::u16string_view key) {
  // The listing also returns values of keys below the given one, so the loop keeps those whose
  // whole key matches, without regard to case. The names in the result stay as the service spelled
  // them.
  std::vector<ListedValue> all;
  EXPECT_EQ(ServiceListValues(kHiveLocalMachine, key, all), kStatusOk);
  auto converted = zk::platform::Utf16ToUtf8(key);
  const std::string key8 = converted ? *converted : std::string();
  std::map<std::string, std::vector<uint8_t>> out;
  for (auto& v : all)
    if (FoldCase(v.key) == FoldCase(key8)) out[v.name] = v.data;
  return out;
}

// Sends raw bytes on a fresh connection and returns the reply's status, or -1 when the
// service closed without one.
int64_t RawCall(const std::string& socket, const std::vector<uint8_t>& bytes) {
  // Bypasses the client library, so a test can send frames the client would not build.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and one byte is left over, so the path stays terminated even when it
  // fills the field.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // A reply begins with a length word and a status word. A stream may deliver them in pieces, so
  // the loop reads on until it has 8 bytes or the connection ends.
  uint8_t reply[8];
  size_t got = 0;
  ssize_t k;
  while (got < 8 && (k = ::recv(fd, reply + got, 8 - got, 0)) > 0) got += static_cast<size_t>(k);
  ::close(fd);
  if (got < 8) return -1;
  // The status is returned in 64 bits, so that no 32-bit status can be mistaken for the -1 that
  // means no reply.
  uint32_t status = 0;
  Reader(reply + 4, 4).U32(status);
  return status;
}

// Each test gets a fresh folder and its own service. dir_ is declared before daemon_ because the
// daemon is built from its path, and members are destroyed in reverse order, so the folder
// outlives the daemon.
class ServiceTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a service.
  void SetUp() override { ASSERT_TRUE(daemon_.Start()) << "zark-service did not start"; }
  ScratchDir dir_;
  Daemon daemon_{dir_.path()};
};

// Stores values of different types and sizes, from no bytes up to kMaxData, and reads them back
// with their types.
TEST_F(ServiceTest, ValuesRoundTripWithTheirTypes) {
  struct Case {
    std::u16string name;
    uint32_t type;
    std::vector<uint8_t> data;
  } cases[] = {
      {u"Key", kRegBinary, zk::test::RandomBytes(16, 1)},
      {u"Hint", kRegBinary, std::vector<uint8_t>(256, 0x41)},
      {u"Empty", kRegBinary, {}},
      {u"Path", kRegSz, Utf16Le(u"/opt/ザーク\0")},
      {u"Count", kRegDword, {0x78, 0x56, 0x34, 0x12}},
      {u"名前", kRegBinary, {0, 1, 0, 2}},
      {u"Largest", kRegBinary, zk::test::RandomBytes(kMaxData, 2)},
  };
  // All values are written before the first is read, so a set that disturbed another name would
  // show up in the loop below.
  for (const auto& c : cases) ASSERT_EQ(Set(kKey, c.name, c.type, c.data), kStatusOk);
  for (const auto& c : cases) {
    int32_t st;
    uint32_t type = 0;
    EXPECT_EQ(Get(kKey, c.name, st, &type), c.data);
    EXPECT_EQ(st, kStatusOk);
    EXPECT_EQ(type, c.type);
  }
  // Names and keys match without regard to case; a second set replaces the value.
  int32_t st;
  EXPECT_EQ(Get(u"SOFTWARE\\morvane\\zarksc\\startup", u"KEY", st), cases[0].data);
  ASSERT_EQ(Set(kKey, u"key", kRegBinary, {9}), kStatusOk);
  EXPECT_EQ(Get(kKey, u"Key", st), std::vector<uint8_t>{9});
  // A map's count is 0 or 1, so this checks the spelling: after the second set the value is listed
  // as "key", no longer as "Key".
  EXPECT_EQ(ValuesOf(kKey).count("key"), 1u);
}

// A buffer that is too small gives kStatusMoreData and the full size, here 256 for a buffer of 16,
// so a caller can learn how much room it needs.
TEST_F(ServiceTest, GetReportsMissingValuesAndShortBuffers) {
  ASSERT_EQ(Set(kKey, u"Hint", kRegBinary, std::vector<uint8_t>(256, 7)), kStatusOk);
  uint8_t small[16];
  uint32_t len = 0;
  EXPECT_EQ(ServiceGetValue(kHiveLocalMachine, kKey, u"Hint", small, sizeof small, &len), kStatusMoreData);
  EXPECT_EQ(len, 256u);
  int32_t st;
  Get(kKey, u"Missing", st);
  EXPECT_EQ(st, kStatusNotFound);
  // Deleting a missing value by name is reported as not found, unlike clearing a key with an empty
  // name, which succeeds even when nothing is there.
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, kKey, u"Missing"), kStatusNotFound);
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, kKey, u"Hint"), kStatusOk);
  Get(kKey, u"Hint", st);
  EXPECT_EQ(st, kStatusNotFound);
  // A null buffer fails as the transport would.
  EXPECT_EQ(ServiceGetValue(kHiveLocalMachine, kKey, u"Hint", nullptr, 4, &len), kStatusTransport);
}

// An empty name removes all values of one key. One neighbour lies below the key and the other
// merely begins with the same text, so a delete that matched by prefix would empty them too.
TEST_F(ServiceTest, DeleteWithEmptyNameClearsOnlyThatKey) {
  const std::u16string list = u"Software\\Morvane\\ZarkSC\\dellist";
  const std::u16string below = list + u"\\deeper";
  const std::u16string sibling = u"Software\\Morvane\\ZarkSC\\dellist2";
  for (auto* k : {&list, &below, &sibling}) {
    ASSERT_EQ(Set(*k, u"0", kRegBinary, {1}), kStatusOk);
    ASSERT_EQ(Set(*k, u"1", kRegBinary, {2}), kStatusOk);
  }
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, list, u""), kStatusOk);
  EXPECT_TRUE(ValuesOf(list).empty());
  EXPECT_EQ(ValuesOf(below).size(), 2u);
  EXPECT_EQ(ValuesOf(sibling).size(), 2u);
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, list, u""), kStatusOk);  // nothing left: still fine
}

TEST_F(ServiceTest, ListStoreLeavesExactlyTheNewList) {
  // The first list is longer than the second, so the entries "3" and "4" would be left over if
  // WriteListKey only overwrote what it needs.
  WriteListKey({u"/a/one", u"/a/two", u"/a/three", u"/a/four", u"/a/five"}, kResListKey);
  const std::vector<std::u16string> list = {u"/data/report.txt", u"/data/写真", u""};
  WriteListKey(list, kResListKey);
  auto values = ValuesOf(u"Software\\Morvane\\ZarkSC\\reslist");
  ASSERT_EQ(values.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    // Entries are named by their index in decimal. The text is stored without a terminating zero:
    // the 16 characters of /data/report.txt take exactly 32 bytes, and the empty entry takes none
    // but still exists.
    const auto& data = values[std::to_string(i)];
    EXPECT_EQ(data, Utf16Le(list[i])) << i;
    EXPECT_EQ(data.size(), 2 * list[i].size());
  }
  uint32_t type = 0;
  int32_t st;
  Get(u"Software\\Morvane\\ZarkSC\\reslist", u"0", st, &type);
  EXPECT_EQ(type, kRegBinary);
  // Writing one list leaves the other list keys alone.
  EXPECT_TRUE(ValuesOf(u"Software\\Morvane\\ZarkSC\\dellist").empty());
}

// The service itself must refuse these keys, for sets and deletes alike, with kStatusAccessDenied
// rather than not found.
TEST_F(ServiceTest, RefusesKeysOutsideTheProductKeyAndOtherHives) {
  const std::u16string refused[] = {
      u"Software\\Morvane",
      u"Software\\Morvane\\ZarkSCX",
      u"Software\\Other\\ZarkSC",
      u"Software\\Morvane\\ZarkSC\\..\\..\\Other",
      u"Software\\Morvane\\ZarkSC\\\\x",
      u"Software\\Morvane\\ZarkSC\\",
      u"",
      u"\\Software\\Morvane\\ZarkSC",
  };
  for (const auto& key : refused) {
    EXPECT_EQ(Set(key, u"v", kRegBinary, {1}), kStatusAccessDenied) << std::string(key.begin(), key.end());
    // On an allowed key this call would succeed even with nothing stored, so the refusal comes
    // from the key check.
    EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, key, u""), kStatusAccessDenied);
  }
  std::vector<uint8_t> one = {1};
  // The key is an allowed one, so the hive alone causes the refusal.
  EXPECT_EQ(ServiceSetValue(0x80000001u, kKey, u"v", kRegBinary, one.data(), 1), kStatusAccessDenied);
  // The product key itself may hold values, and its letter case does not matter.
  EXPECT_EQ(Set(u"software\\MORVANE\\zarksc", u"v", kRegBinary, {1}), kStatusOk);
}

// Each bad frame goes over its own connection and must be answered with kStatusInvalid; the
// service then has to serve the next caller as before.
TEST_F(ServiceTest, RefusesOversizedAndMalformedFramesAndKeepsServing) {
  std::vector<uint8_t> head = {0, 0, 0, 0};
  // Writes the length word low byte first. No payload follows, so the answer shows that the
  // service refuses on the length alone instead of waiting for the rest.
  for (int i = 0; i < 4; ++i) head[i] = static_cast<uint8_t>((kMaxRequest + 1) >> (8 * i));
  EXPECT_EQ(RawCall(daemon_.socket(), head), kStatusInvalid);

  Request r;
  r.procedure = kProcSetValue;
  r.hive = kHiveLocalMachine;
  r.key = "Software\\Morvane\\ZarkSC";
  r.name = "v";
  r.data = {1, 2, 3};
  std::vector<uint8_t> frame = EncodeRequest(r);
  // Byte 4 is the first after the length word, the low byte of the version.
  frame[4] = 9;  // unknown protocol version
  EXPECT_EQ(RawCall(daemon_.socket(), frame), kStatusInvalid);
  frame = EncodeRequest(r);
  frame.push_back(0);  // trailing byte inside a longer frame
  // The length word is raised to cover the added byte. Otherwise the service would take the
  // payload without it and see a valid request.
  frame[0] = static_cast<uint8_t>(frame[0] + 1);
  EXPECT_EQ(RawCall(daemon_.socket(), frame), kStatusInvalid);
  // The same request unspoiled is accepted, so the refusals above were due to the changes.
  EXPECT_EQ(RawCall(daemon_.socket(), EncodeRequest(r)), kStatusOk);
  EXPECT_EQ(Set(kKey, u"After", kRegBinary, {1}), kStatusOk);
}

TEST_F(ServiceTest, SurvivesClientsKilledMidCall) {
  Request r;
  r.procedure = kProcSetValue;
  r.hive = kHiveLocalMachine;
  r.key = "Software\\Morvane\\ZarkSC\\Startup";
  r.name = "Half";
  // Large enough that half of the frame holds the key, the name and much of the data, so the
  // service is cut off in the middle of the value.
  r.data = std::vector<uint8_t>(100000, 5);
  std::vector<uint8_t> frame = EncodeRequest(r);
  const std::string socket = daemon_.socket();
  for (int i = 0; i < 8; ++i) {
    // The client is a real process, so its connection ends as it would in a crash. The child ends
    // by SIGKILL, which runs no destructors; its copy of the fixture must not clean up what the
    // parent still uses.
    pid_t child = ::fork();
    if (child == 0) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        (void)!::send(fd, frame.data(), frame.size() / 2, MSG_NOSIGNAL);
      ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by signal is the expected end. A child that exited normally would mean the kill did
    // not take place.
    EXPECT_TRUE(WIFSIGNALED(status));
  }
  int32_t st;
  Get(kKey, u"Half", st);
  EXPECT_EQ(st, kStatusNotFound);  // a half-sent request stores nothing
  // After eight broken calls the service still carries out a complete one.
  EXPECT_EQ(Set(kKey, u"Whole", kRegBinary, {1}), kStatusOk);
}

// A set that returned kStatusOk must survive the sudden end of the service. The values are checked
// through a second service started on the same folder.
TEST_F(ServiceTest, KilledServerKeepsEveryCommittedValue) {
  for (int i = 0; i < 200; ++i) {
    std::string n = std::to_string(i);
    // The index is also the seed, so the expected bytes can be made again after the restart
    // instead of being kept.
    ASSERT_EQ(Set(kKey, std::u16string(n.begin(), n.end()), kRegBinary, zk::test::RandomBytes(40, i)),
              kStatusOk);
  }
  // The list keys' commits do not wait for the disk, but a killed service keeps them too.
  const std::vector<std::u16string> list = {u"/data/a.zf4", u"/data/b.zf4"};
  WriteListKey(list, kDelListKey);
  daemon_.Kill(SIGKILL);
  int32_t st;
  // With the service gone the call reports a transport failure, which also confirms that the
  // values read below come from the new process.
  Get(kKey, u"0", st);
  EXPECT_EQ(st, kStatusTransport);
  ASSERT_TRUE(daemon_.Start()) << "no restart after SIGKILL (stale socket or lock)";
  for (int i = 0; i < 200; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(Get(kKey, std::u16string(n.begin(), n.end()), st), zk::test::RandomBytes(40, i)) << i;
  }
  auto kept = ValuesOf(u"Software\\Morvane\\ZarkSC\\dellist");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept["1"], Utf16Le(list[1]));
}

// The second instance gets a database of its own, so the socket is the only thing the two compete
// for. It must end with code 3 and leave the first one answering.
TEST_F(ServiceTest, SecondInstanceOnTheSameSocketStepsAside) {
  std::string program = (zk::test::BuildDir() / "service" / "zark-service").string();
  std::string cmd = "'" + program + "' --foreground --socket '" + daemon_.socket() + "' --database '" +
                    (dir_ / "other.db").string() + "' 2>/dev/null";
  // system returns a wait status, not the exit code, hence WEXITSTATUS below. The call also waits
  // for the program, so a second instance that kept running would block the test here.
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 3);
  EXPECT_EQ(Set(kKey, u"Still", kRegBinary, {1}), kStatusOk);
}

TEST(ServiceLink, EveryCallFailsWithStatusOneWithoutService) {
  const std::string socket = (zk::test::BuildDir() / "sock" / "none.sock").string();
  std::filesystem::create_directories(zk::test::BuildDir() / "sock");
  // A file left by an earlier run would also make the bind below fail, since bind does not replace
  // an existing path.
  std::filesystem::remove(socket);
  ::setenv("ZARK_SERVICE_SOCKET", socket.c_str(), 1);
  std::vector<uint8_t> buf(8);
  uint32_t len = 0;
  EXPECT_EQ(ServiceGetValue(kHiveLocalMachine, kKey, u"Key", buf.data(), 8, &len), kStatusTransport);
  EXPECT_EQ(ServiceSetValue(kHiveLocalMachine, kKey, u"Key", kRegBinary, buf.data(), 8), kStatusTransport);
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, kKey, u""), kStatusTransport);
  WriteListKey({u"a"}, kDelListKey);  // reports nothing and returns
  // A listening socket that closes without answering is a transport failure too.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  // Accepts one connection, the one made by the delete below. It has to run on its own thread
  // because that call blocks until it gets an answer or the connection ends.
  std::thread closer([fd] {
    int c = ::accept(fd, nullptr, nullptr);
    uint8_t b[64];
    (void)!::recv(c, b, sizeof b, 0);
    // Three bytes are less than even the length word, so the client can't learn the size of the
    // reply.
    uint8_t shortreply[3] = {8, 0, 0};
    (void)!::send(c, shortreply, 3, MSG_NOSIGNAL);
    ::close(c);
  });
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, kKey, u"x"), kStatusTransport);
  // The thread works on fd, so it must be done before fd is closed.
  closer.join();
  ::close(fd);
  // Closing a bound socket leaves its file in place.
  std::filesystem::remove(socket);
  ::unsetenv("ZARK_SERVICE_SOCKET");
}

// A client of another user: refused unless it is in the configured group, for the
// system-wide service (socket open to all, the peer check decides) and for a service of one
// user (the socket then belongs to the group). Needs root to become that user.
TEST(ServicePeers, OtherUsersNeedTheConfiguredGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as uid 65534";
  // Without --system the socket's file mode already stops a stranger, which the client sees as a
  // transport failure. With it the stranger can connect and is refused by the service, which gives
  // access denied.
  struct Case {
    const char* group;  // service-group setting, null for none
    bool system;
    int32_t expected;
  } cases[] = {
      {nullptr, true, kStatusAccessDenied}, {"65534", true, kStatusOk},
      {"0", true, kStatusAccessDenied},     {nullptr, false, kStatusTransport},  // socket 0600
      {"65534", false, kStatusOk},          {"0", false, kStatusTransport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group ? c.group : "(no group)") + (c.system ? " system" : " per-user"));
    ScratchDir dir;
    // The setting has to be in the environment when the daemon starts. It is removed again right
    // after the start, so that it does not reach the next case.
    if (c.group)
      ::setenv("ZARK_SERVICE_GROUP", c.group, 1);
    else
      ::unsetenv("ZARK_SERVICE_GROUP");
    Daemon daemon(dir.path(), c.system ? std::vector<std::string>{"--system"} : std::vector<std::string>{});
    ASSERT_TRUE(daemon.Start());
    ::unsetenv("ZARK_SERVICE_GROUP");
    struct stat st {};
    ASSERT_EQ(::stat(daemon.socket().c_str(), &st), 0);
    if (!c.system) {
      // A configured group opens the socket file to that group, 0660 instead of 0600; others get
      // no access in either case.
      EXPECT_EQ(st.st_mode & 0777, c.group ? 0660u : 0600u);
      if (c.group) {
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(std::stoul(c.group)));
      }
    }
    pid_t child = ::fork();
    if (child == 0) {
      gid_t g = 65534;
      // The user is changed last, because setgroups and setgid need the rights that setuid gives
      // up. Setting the groups also drops those of root; without this the child could still count
      // as a member of group 0.
      if (::setgroups(1, &g) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(100);
      uint8_t one = 1;
      int32_t st = ServiceSetValue(kHiveLocalMachine, kKey, u"Peer", kRegBinary, &one, 1);
      // The exit code repeats the status as a number, so the parent can compare it with the
      // expected one. 99 and 100 match no case. _exit skips the destructors, which would otherwise
      // run on the child's copies of the daemon and the folder.
      _exit(st == kStatusOk ? 0 : st == kStatusAccessDenied ? 5 : st == kStatusTransport ? 1 : 99);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.expected);
  }
}

// The hold request that a zark command keeps open while it runs.
int HoldService(const std::string& socket) {
  // Returns the open connection, or -1. The hold lasts as long as the connection, so the caller
  // must close the descriptor to end it. Close-on-exec keeps programs started meanwhile from
  // holding a copy open.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  Request r;
  r.procedure = kProcHold;
  r.hive = kHiveLocalMachine;
  std::vector<uint8_t> frame = EncodeRequest(r);
  uint8_t reply[8];
  // The steps run in order and stop at the first failure. Waiting for the reply matters: only
  // after it does the caller know that the hold was accepted.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()) ||
      ::recv(fd, reply, 8, MSG_WAITALL) != 8 || reply[4] != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs a service with an idle limit of one second, first held, then released.
TEST(ServiceIdle, EndsWhenIdleButNotWhileHeld) {
  ScratchDir dir;
  Daemon daemon(dir.path(), {"--idle-seconds", "1"});
  ASSERT_TRUE(daemon.Start());
  int hold = HoldService(daemon.socket());
  ASSERT_GE(hold, 0);
  // Waits well past the one-second limit, so only the hold can explain a service that is still
  // there.
  EXPECT_FALSE(daemon.Ended(1800)) << "ended although a command held it";
  EXPECT_EQ(Set(kKey, u"Held", kRegBinary, {1}), kStatusOk);
  ::close(hold);
  EXPECT_TRUE(daemon.Ended(4000)) << "still running after 1 s idle";
  // A service that ends by itself removes its socket file.
  EXPECT_FALSE(std::filesystem::exists(daemon.socket()));
  // Started again, it has the value.
  ASSERT_TRUE(daemon.Start());
  int32_t st;
  EXPECT_EQ(Get(kKey, u"Held", st), std::vector<uint8_t>{1});
}

// Without XDG_RUNTIME_DIR another user can create /tmp/zark-<uid> first; the commands must
// still work, with the socket in a folder under the home that nobody else can take (however
// long its path).
TEST(ServiceFolder, SquattedTmpFolderFallsBackToHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to squat a folder and run zark as another user";
  // Gives a user number from 40000 to 59999 that depends on the process: process 123456 gives
  // 43456. Runs at the same time are thus unlikely to meet in the same /tmp folder.
  const uid_t user = 40000 + static_cast<uid_t>(::getpid() % 20000);
  const std::filesystem::path squat = "/tmp/zark-" + std::to_string(user);
  std::filesystem::remove_all(squat);
  // The folder belongs neither to root nor to the user who runs the commands, so it is a
  // stranger's folder for them.
  ASSERT_EQ(::mkdir(squat.c_str(), 0777), 0);
  ASSERT_EQ(::chown(squat.c_str(), 12345, 12345), 0);
  ScratchDir dir;
  // A deep home, so that the socket path is longer than a socket address holds.
  const std::filesystem::path home = dir / "home" / "a-home-folder-deep-enough-for-a-long-socket-path";
  std::filesystem::create_directories(home);
  // Checks the premise of the test: 108 bytes is the size of the path field in a Linux socket
  // address, so this path can't be put there directly.
  ASSERT_GT((home / ".cache/zark/QELM.sock").string().size(), 108u);
  // Root created the folders, so the home is handed to the user, and the scratch folder above it
  // is opened so that the user can pass through.
  ASSERT_EQ(::chown(home.c_str(), user, user), 0);
  ::chmod(dir.path().c_str(), 0755);
  const std::string zark = (zk::test::BuildDir() / "cli" / "zark").string();
  // The steps are joined by &&, so the shell returns 0 only if each one worked. The test starts no
  // service, so the commands have to bring it up themselves; the final stop keeps it from
  // outliving the test.
  const std::string script = "'" + zark + "' registry set Startup Hint --type binary 07 && '" + zark +
                             "' registry get Startup Hint | grep -q 'REG_BINARY 07' && '" + zark +
                             "' service status && '" + zark + "' service stop";
  pid_t child = ::fork();
  if (child == 0) {
    gid_t g = user;
    if (::setgroups(1, &g) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) _exit(100);
    // Done in the child, so the test process keeps its own environment. Without these variables
    // the commands have to choose their folders from the user number and HOME.
    for (const char* v : {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                          "ZARK_SERVICE_SOCKET", "ZARK_SERVICE_DATABASE"})
      ::unsetenv(v);
    ::setenv("HOME", home.c_str(), 1);
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    // Reached only when the shell could not be started.
    _exit(101);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  struct stat st {};
  // lstat looks at the entry itself, so a link put in place of the folder would not pass for it in
  // the owner and mode checks.
  EXPECT_EQ(::lstat((home / ".cache" / "zark").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(home / ".local" / "state" / "zark" / "values.db"));
  EXPECT_TRUE(std::filesystem::is_empty(squat));  // left as the other user made it
  std::filesystem::remove_all(squat);
}

}  // namespace

#endif  // _WIN32
