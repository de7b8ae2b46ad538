// The service link on Windows: the engine's client against a private zark-service.exe over a
// named pipe, with the values checked in the registry itself.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.h"
#include "platform/local_socket.h"
#include "service/protocol.h"
#include "service/service_client.h"
#include "service_calls.h"
#include "support/environment.h"

namespace {

using namespace zk::service;
using zk::test::Daemon;
using zk::test::Get;
using zk::test::ScratchDir;
using zk::test::Set;
using zk::test::Utf16Le;

// The product key. Where below cuts its length off a key, so keys passed there must begin with it,
// in any letter case.
constexpr std::u16string_view kBase = u"Software\\Morvane\\ZarkSC";
constexpr std::u16string_view kStartup = u"Software\\Morvane\\ZarkSC\\Startup";

// Copies unit by unit, which is exact on Windows, where wchar_t is also a UTF-16 unit.
std::wstring W(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

// A value read straight from the registry: the error number, its type and bytes.
struct RegValue {
  // The data is empty both for a failed read and for a stored value without bytes; rc tells the
  // two apart.
  LONG rc = 0;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

// Goes around the service, so that a mistake made in the same way by its set and its get can't
// hide. The first call asks for the size and the second fetches the bytes.
RegValue ReadRegistry(const std::wstring& key, const std::wstring& name) {
  RegValue v;
  DWORD size = 0;
  // Accepts values of every type and leaves environment references in strings as they are, so the
  // bytes come back as stored.
  const DWORD flags = RRF_RT_ANY | RRF_NOEXPAND;
  v.rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), flags, &v.type, nullptr, &size);
  if (v.rc != ERROR_SUCCESS) return v;
  v.data.resize(size);
  v.rc = ::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), flags, &v.type,
                        v.data.empty() ? nullptr : v.data.data(), &size);
  // The size from the first call may be larger than the data for strings, so the buffer is cut to
  // what the second call really delivered.
  v.data.resize(size);
  return v;
}

// Runs a program to its end; its exit code, or -1 when it did not start or end in time.
int RunToEnd(std::wstring command, DWORD timeout_ms) {
  // The command is taken by value because CreateProcessW wants a buffer that it may write to.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  // Stays -1 when the time runs out: the program is then terminated, but its exit code is not
  // read.
  DWORD code = static_cast<DWORD>(-1);
  if (::WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0)
    ::GetExitCodeProcess(pi.hProcess, &code);
  else
    ::TerminateProcess(pi.hProcess, 1);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

std::wstring ServiceProgram() {
  return (zk::test::BuildDir() / "service" / "win32" / "zark-service.exe").wstring();
}

// Each test starts the service itself, since one of them has to change the daemon's settings
// before the start. dir_ comes first because the daemon is built from its path.
class WinService : public ::testing::Test {
 protected:
  // The registry key that stands for the product key in this test's service.
  std::wstring Where(std::u16string_view key) const {
    // Drops the hive name from the database and adds what follows the product key. With the
    // database HKEY_LOCAL_MACHINE\X, the key Software\Morvane\ZarkSC\Startup becomes X\Startup,
    // and the product key itself becomes X.
    const std::string db = daemon_.database();
    return std::filesystem::path(db.substr(db.find('\\') + 1)).wstring() + W(key.substr(kBase.size()));
  }

  ScratchDir dir_;
  Daemon daemon_{dir_.path()};
};

// Checks each value twice, in the registry itself and through the client, and then follows one
// value through replacement and deletion.
TEST_F(WinService, ValuesLandInTheRegistryAndComeBack) {
  ASSERT_TRUE(daemon_.Start());
  const struct {
    // In a set or get an empty name means the key's unnamed value, as in the registry; only in a
    // delete does it stand for the whole key.
    std::u16string_view key, name;
    uint32_t type;
    std::vector<uint8_t> data;
  } cases[] = {
      {kStartup, u"Key", kRegBinary,
       std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0}},
      {kStartup, u"Hint", kRegBinary, std::vector<uint8_t>(256, 0x41)},
      {kBase, u"Path", kRegSz, Utf16Le(std::u16string(u"C:\\Program Files\\Zark") + u'\0')},
      {u"SOFTWARE\\morvane\\zarksc\\dellist", u"0", kRegBinary, Utf16Le(u"C:\\data\\\u6587\u66f8")},
      {kBase, u"", kRegDword, std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}},
      {kStartup, u"Empty", kRegBinary, std::vector<uint8_t>{}},
      {kStartup, u"Large", kRegBinary, std::vector<uint8_t>(kMaxData, 0x5A)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    ASSERT_EQ(Set(c.key, c.name, c.type, c.data), kStatusOk);
    // Where depends only on the length of the product key, so the case written in other letters
    // reads from the right place too.
    const RegValue reg = ReadRegistry(Where(c.key), W(c.name));
    ASSERT_EQ(reg.rc, ERROR_SUCCESS);
    EXPECT_EQ(reg.type, c.type);
    EXPECT_EQ(reg.data, c.data);
    // Starts at a value that is not kStatusOk, so the check below can't pass without the call
    // setting it.
    int32_t st = -1;
    uint32_t type = 0;
    EXPECT_EQ(Get(c.key, c.name, st, &type), c.data);
    EXPECT_EQ(st, kStatusOk);
    EXPECT_EQ(type, c.type);
    // An empty value has no buffer that is too small for it, and its size minus one would wrap
    // around.
    if (!c.data.empty()) {
      // Too small a buffer: the stored length and type, nothing copied.
      std::vector<uint8_t> small(c.data.size() - 1, 0xEE);
      uint32_t len = 0;
      type = 0;
      EXPECT_EQ(ServiceGetValue(kHiveLocalMachine, c.key, c.name, small.data(),
                                static_cast<uint32_t>(small.size()), &len, &type),
                kStatusMoreData);
      // The call reports what is stored, not what fits: for the 16-byte Key the buffer has 15
      // bytes and len becomes 16.
      EXPECT_EQ(len, c.data.size());
      EXPECT_EQ(type, c.type);
      // The 0xEE filling must be whole, so not even the part that would have fitted was copied.
      EXPECT_EQ(small, std::vector<uint8_t>(c.data.size() - 1, 0xEE));
    }
  }
  // A set replaces the value; a named delete removes it, and a second one finds nothing.
  ASSERT_EQ(Set(kStartup, u"Key", kRegBinary, {9, 9}), kStatusOk);
  EXPECT_EQ(ReadRegistry(Where(kStartup), L"Key").data, (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, kStartup, u"Key"), kStatusOk);
  EXPECT_EQ(ReadRegistry(Where(kStartup), L"Key").rc, ERROR_FILE_NOT_FOUND);
  int32_t st = -1;
  Get(kStartup, u"Key", st);
  EXPECT_EQ(st, kStatusNotFound);
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, kStartup, u"Key"), kStatusNotFound);
  // A missing key gives the same answer as a missing value in an existing key.
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, u"Software\\Morvane\\ZarkSC\\Missing", u"Key"),
            kStatusNotFound);
  Get(u"Software\\Morvane\\ZarkSC\\Missing", u"Key", st);
  EXPECT_EQ(st, kStatusNotFound);
  // Values written into the registry by others are read the same way.
  HKEY k = nullptr;
  // Opens the key if it is there and creates it if not, with no more than the right to set values.
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Where(kStartup).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &k, nullptr),
            ERROR_SUCCESS);
  const DWORD seven = 7;
  ::RegSetValueExW(k, L"Outside", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), sizeof seven);
  ::RegCloseKey(k);
  uint32_t type = 0;
  // The number 7 comes back as its four bytes, low byte first. The name is asked for in other
  // letters than it was written, which the registry allows.
  EXPECT_EQ(Get(kStartup, u"outside", st, &type), (std::vector<uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(type, static_cast<uint32_t>(REG_DWORD));
}

// Puts values in the key to be cleared, in a key below it and in the key above it, and expects
// only the first to lose them.
TEST_F(WinService, AnEmptyNameClearsTheKeyButNotItsSubkeys) {
  ASSERT_TRUE(daemon_.Start());
  constexpr std::u16string_view list = u"Software\\Morvane\\ZarkSC\\dellist";
  constexpr std::u16string_view below = u"Software\\Morvane\\ZarkSC\\dellist\\Below";
  for (std::u16string_view name : {u"0", u"1", u"2"})
    ASSERT_EQ(Set(list, name, kRegBinary, Utf16Le(name)), kStatusOk);
  ASSERT_EQ(Set(below, u"x", kRegBinary, {1}), kStatusOk);
  ASSERT_EQ(Set(kBase, u"Path", kRegBinary, {2}), kStatusOk);

  std::vector<ListedValue> listed;
  ASSERT_EQ(ServiceListValues(kHiveLocalMachine, list, listed), kStatusOk);
  std::vector<std::string> names;
  // Joins key and name into one string, so a single comparison covers the number of values, their
  // keys and their order. The list includes keys below the one asked for.
  for (const auto& v : listed) names.push_back(v.key + "|" + v.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "Software\\Morvane\\ZarkSC\\dellist|0", "Software\\Morvane\\ZarkSC\\dellist|1",
                "Software\\Morvane\\ZarkSC\\dellist|2", "Software\\Morvane\\ZarkSC\\dellist\\Below|x"}));

  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, list, u""), kStatusOk);
  for (const wchar_t* name : {L"0", L"1", L"2"})
    EXPECT_EQ(ReadRegistry(Where(list), name).rc, ERROR_FILE_NOT_FOUND);
  // The neighbours are read from the registry, so the check does not depend on the service's own
  // view.
  EXPECT_EQ(ReadRegistry(Where(below), L"x").data, std::vector<uint8_t>{1});
  EXPECT_EQ(ReadRegistry(Where(kBase), L"Path").data, std::vector<uint8_t>{2});
  // Clearing a key that does not exist succeeds, as the job lists' first call expects.
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, u"Software\\Morvane\\ZarkSC\\reslist", u""), kStatusOk);
}

// The three kinds of call must all refuse a key outside the product key, including paths that only
// climb out of it by "..".
TEST_F(WinService, OnlyTheProductKeyIsReachable) {
  ASSERT_TRUE(daemon_.Start());
  const std::u16string_view keys[] = {
      u"Software\\Other",
      u"Software\\Morvane\\ZarkSCX",
      u"Software\\Morvane\\ZarkSC\\..\\..\\Evil",
      u"Software\\Morvane\\ZarkSC\\",
      u"Software\\Morvane\\ZarkSC\\\\Twice",
      u"",
  };
  for (std::u16string_view key : keys) {
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    EXPECT_EQ(Set(key, u"v", kRegBinary, {1}), kStatusAccessDenied);
    // A read must be refused as well and not answered with not found, which would tell the caller
    // something about the key.
    int32_t st = -1;
    Get(key, u"v", st);
    EXPECT_EQ(st, kStatusAccessDenied);
    EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, key, u""), kStatusAccessDenied);
  }
  HKEY k = nullptr;
  // The first refused key must not have been created at its literal place in the registry. The
  // check presumes a machine that has no such key.
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Other", 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  // Only the local-machine hive is served.
  EXPECT_EQ(
      ServiceSetValue(0x80000001u, kStartup, u"v", kRegBinary, reinterpret_cast<const uint8_t*>("x"), 1),
      kStatusAccessDenied);
  // The set with the other hive must not have been stored under the local-machine hive instead.
  EXPECT_EQ(ReadRegistry(Where(kStartup), L"v").rc, ERROR_FILE_NOT_FOUND);
}

// With the service killed, every call must report a transport failure, while the value it had
// confirmed stays in the registry.
TEST_F(WinService, AStoppedServiceIsATransportFailureAndLosesNothing) {
  ASSERT_TRUE(daemon_.Start());
  ASSERT_EQ(Set(kStartup, u"Key", kRegBinary, {4, 3, 2, 1}), kStatusOk);
  // Shows that the client talks to the service of this test and not to another one on the machine.
  EXPECT_EQ(ServiceProcessId(), daemon_.pid());
  daemon_.Kill(0);

  int32_t st = -1;
  Get(kStartup, u"Key", st);
  EXPECT_EQ(st, kStatusTransport);
  // Tries to write a different value, so that the reads below would reveal a write that had got
  // through somehow.
  EXPECT_EQ(Set(kStartup, u"Key", kRegBinary, {0}), kStatusTransport);
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, kStartup, u"Key"), kStatusTransport);
  std::vector<ListedValue> listed;
  EXPECT_EQ(ServiceListValues(kHiveLocalMachine, kBase, listed), kStatusTransport);
  // With no service to ask, the process number is -1.
  EXPECT_EQ(ServiceProcessId(), -1);

  // The killed service's last write is in the registry, and a new one serves it.
  EXPECT_EQ(ReadRegistry(Where(kStartup), L"Key").data, (std::vector<uint8_t>{4, 3, 2, 1}));
  ASSERT_TRUE(daemon_.Start());
  EXPECT_EQ(Get(kStartup, u"Key", st), (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST_F(WinService, WithoutADatabaseTheValuesGoToTheMachineKey) {
  // Has to come before the start, because a running service already has its database.
  daemon_.UseDefaultDatabase();
  ASSERT_TRUE(daemon_.Start());
  // The key is used as it stands, without Where: this service works on the real product key. The
  // value therefore has a name of its own and is deleted at the end.
  const std::wstring startup = W(kStartup);
  ASSERT_EQ(Set(kStartup, u"TestValue", kRegBinary, {0xAB, 0xCD}), kStatusOk);
  EXPECT_EQ(ReadRegistry(startup, L"TestValue").data, (std::vector<uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(ServiceDeleteValue(kHiveLocalMachine, kStartup, u"TestValue"), kStatusOk);
  EXPECT_EQ(ReadRegistry(startup, L"TestValue").rc, ERROR_FILE_NOT_FOUND);
}

// The raw link: a frame straight onto the pipe, and the status word of the reply.
int32_t RawStatus(const std::string& pipe, const std::vector<uint8_t>& frame) {
  // The negative results tell apart where the exchange broke off: -1 before the frame was sent, -2
  // without a full reply, -3 when the reply has an unexpected length.
  zk::platform::LocalSocket s = zk::platform::ConnectLocal(pipe, 3000);
  if (!s.valid() || !s.SendAll(frame.data(), frame.size())) return -1;
  uint8_t reply[8];
  if (!s.RecvAll(reply, sizeof reply)) return -2;
  uint32_t len = 0, status = 0;
  Reader(reply, 4).U32(len);
  Reader(reply + 4, 4).U32(status);
  // A reply that carries nothing but the status word has length 4, since the length word does not
  // count itself.
  return len == 4 ? static_cast<int32_t>(status) : -3;
}

// First sends frames that must be refused, then keeps idle connections open while a normal client
// does its work.
TEST_F(WinService, MalformedFramesAreRefusedAndSilentClientsDelayNobody) {
  ASSERT_TRUE(daemon_.Start());
  // Only the length of an oversized request: the service refuses it before any payload.
  const uint32_t too_long = kMaxRequest + 1;
  // Only the four bytes of the length word, low byte first.
  const std::vector<uint8_t> head = {static_cast<uint8_t>(too_long), static_cast<uint8_t>(too_long >> 8),
                                     static_cast<uint8_t>(too_long >> 16),
                                     static_cast<uint8_t>(too_long >> 24)};
  // Built by hand from version, procedure and hive; the version is right, so the refusal is due to
  // the procedure.
  Writer garbage;
  garbage.U32(kProtocolVersion);
  garbage.U32(99);  // no such procedure
  garbage.U32(kHiveLocalMachine);
  Request bad_utf8;
  bad_utf8.procedure = kProcGetValue;
  bad_utf8.hive = kHiveLocalMachine;
  // The key has an allowed beginning followed by bytes that are not valid UTF-8. EncodeRequest
  // passes them on unchanged, so the service has to find them.
  bad_utf8.key = "Software\\Morvane\\ZarkSC\\\xC0\xAF";
  bad_utf8.capacity = 4;
  const struct {
    const char* what;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"oversized", head}, {"unknown procedure", garbage.Frame()}, {"bad UTF-8", EncodeRequest(bad_utf8)}};
  for (const auto& c : cases) EXPECT_EQ(RawStatus(daemon_.socket(), c.frame), kStatusInvalid) << c.what;

  // Silent connections hold up nobody, and the service drops them after a while.
  std::vector<zk::platform::LocalSocket> silent;
  // The connections are kept in the vector, so they stay open during the set below.
  for (int i = 0; i < 4; ++i) {
    silent.push_back(zk::platform::ConnectLocal(daemon_.socket(), 3000));
    ASSERT_TRUE(silent.back().valid());
  }
  // A service that dealt with one client after another would have to wait for the silent ones
  // first, and the set would miss the limit of two seconds.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Set(kStartup, u"Key", kRegBinary, {1}), kStatusOk);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Longer than the service puts up with silence. The read then fails because the service has
  // closed its end, not because a byte is late.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  uint8_t b;
  EXPECT_FALSE(silent.front().RecvAll(&b, 1)) << "a silent client is dropped";
}

// A client that connects at the anonymous level cannot be identified by its own token, and
// is not judged by its process's token in its place: the request is refused, while the same
// request from an identifiable client is carried out.
TEST_F(WinService, AnAnonymousLevelClientIsRefused) {
  // Wine's ntdll exports this function and the one in Windows does not, so its presence tells
  // where the test runs.
  if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
    GTEST_SKIP() << "Wine gives a pipe server the client's full token whatever level the client asked for";
  ASSERT_TRUE(daemon_.Start());
  Request set;
  set.procedure = kProcSetValue;
  set.hive = kHiveLocalMachine;
  set.key = "Software\\Morvane\\ZarkSC\\Startup";
  set.name = "Anonymous";
  set.type = kRegBinary;
  set.data = {7};
  // The same bytes are sent twice, first anonymously and then by RawStatus, so the two results can
  // differ only because of the connection.
  const std::vector<uint8_t> frame = EncodeRequest(set);
  const std::wstring pipe(daemon_.socket().begin(), daemon_.socket().end());
  // SECURITY_ANONYMOUS takes effect only together with SECURITY_SQOS_PRESENT; without that flag
  // the pipe would be opened at the default level, which lets the server identify the client.
  HANDLE h = ::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           SECURITY_SQOS_PRESENT | SECURITY_ANONYMOUS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
  DWORD done = 0;
  ASSERT_TRUE(::WriteFile(h, frame.data(), static_cast<DWORD>(frame.size()), &done, nullptr));
  uint8_t reply[8] = {};
  // Starts as the result that would fail the test. A full reply replaces it with the real status,
  // and a dropped connection with access denied.
  uint32_t len = 0, status = kStatusOk;
  if (::ReadFile(h, reply, sizeof reply, &done, nullptr) && done == sizeof reply) {
    Reader(reply, 4).U32(len);
    Reader(reply + 4, 4).U32(status);
  } else {
    status = kStatusAccessDenied;  // dropped without an answer
  }
  ::CloseHandle(h);
  // Both ways of refusing count, an error status or a closed connection; what matters is that
  // nothing was stored.
  EXPECT_NE(status, static_cast<uint32_t>(kStatusOk));
  EXPECT_EQ(ReadRegistry(Where(kStartup), L"Anonymous").rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RawStatus(daemon_.socket(), frame), kStatusOk);
  EXPECT_EQ(ReadRegistry(Where(kStartup), L"Anonymous").rc, ERROR_SUCCESS);
}

// Eight threads make 25 sets each, and all 200 values must be in the registry afterwards.
TEST_F(WinService, ConcurrentClientsLoseNothing) {
  ASSERT_TRUE(daemon_.Start());
  constexpr int kThreads = 8, kEach = 25;
  // The threads only count failures; the check is made once, on the main thread, after they have
  // ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kEach; ++i) {
        // Thread and step each give one letter, so no two sets share a name: the first is vAa and
        // the last vHy. The names stay distinct without regard to case, because the two letters
        // have fixed places.
        const std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'A' + t)) +
                                    std::u16string(1, static_cast<char16_t>(u'a' + i));
        if (Set(u"Software\\Morvane\\ZarkSC\\Load", name, kRegBinary,
                {static_cast<uint8_t>(t), static_cast<uint8_t>(i)}) != kStatusOk)
          ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      const std::wstring name = L"v" + std::wstring(1, static_cast<wchar_t>(L'A' + t)) +
                                std::wstring(1, static_cast<wchar_t>(L'a' + i));
      // The data repeats thread and step, so a value stored under the wrong name would be noticed
      // too.
      EXPECT_EQ(ReadRegistry(Where(u"Software\\Morvane\\ZarkSC\\Load"), name).data,
                (std::vector<uint8_t>{static_cast<uint8_t>(t), static_cast<uint8_t>(i)}));
    }
}

// The client must not open a path that is no local pipe, even when its setting names one.
TEST_F(WinService, TheClientTalksOnlyToLocalPipes) {
  ASSERT_TRUE(daemon_.Start());
  const auto file = dir_ / "not-a-pipe";
  zk::test::WriteFile(file, std::string("untouched"));
  // In turn: a plain file, the same file reached through the pipe prefix and "..", another path
  // that climbs out, a pipe on another computer, and the prefix with no name after it.
  const std::string names[] = {file.string(), "\\\\.\\pipe\\..\\" + file.string(),
                               "\\\\.\\pipe\\a\\..\\..\\x", "\\\\server\\pipe\\QELM", "\\\\.\\pipe\\"};
  for (const std::string& name : names) {
    // The setting steers the client call below, while ConnectLocal gets the name directly, so both
    // ways in are tested.
    zk::test::SetEnv("ZARK_SERVICE_SOCKET", name);
    EXPECT_FALSE(zk::platform::ConnectLocal(name, 1000).valid()) << name;
    EXPECT_EQ(Set(kStartup, u"Key", kRegBinary, {1}), kStatusTransport) << name;
  }
  zk::test::SetEnv("ZARK_SERVICE_SOCKET", daemon_.socket());
  // Had the client opened the file in place of a pipe, its request would have been written there.
  EXPECT_EQ(zk::test::ReadFile(file), std::vector<uint8_t>({'u', 'n', 't', 'o', 'u', 'c', 'h', 'e', 'd'}));
  EXPECT_EQ(Set(kStartup, u"Key", kRegBinary, {1}), kStatusOk);
}

// The second server is given the same pipe and the same database. It must end by itself with code
// 3; one that kept running would be terminated after ten seconds and give -1.
TEST_F(WinService, ASecondServerOnThePipeIsRefused) {
  ASSERT_TRUE(daemon_.Start());
  const std::wstring command = L"\"" + ServiceProgram() + L"\" --socket " +
                               std::filesystem::path(daemon_.socket()).wstring() + L" --database " +
                               std::filesystem::path(daemon_.database()).wstring();
  EXPECT_EQ(RunToEnd(command, 10000), 3);
  EXPECT_EQ(Set(kStartup, u"Key", kRegBinary, {1}), kStatusOk);
}

// A service with an idle limit of one second must outlast that limit while a connection holds it,
// and must end once the hold is gone.
TEST(WinServiceIdle, AnIdleServiceEndsUnlessHeld) {
  ScratchDir dir;
  Daemon daemon(dir.path(), {"--idle-seconds", "1"});
  ASSERT_TRUE(daemon.Start());
  // A hold: the reply, then the connection stays open.
  zk::platform::LocalSocket hold = zk::platform::ConnectLocal(daemon.socket(), 3000);
  Request r;
  r.procedure = kProcHold;
  r.hive = kHiveLocalMachine;
  const std::vector<uint8_t> frame = EncodeRequest(r);
  uint8_t reply[8];
  ASSERT_TRUE(hold.SendAll(frame.data(), frame.size()));
  // The reply confirms the hold, so the idle time is measured only once the hold is in force.
  ASSERT_TRUE(hold.RecvAll(reply, sizeof reply));
  EXPECT_FALSE(daemon.Ended(2500)) << "held, yet it ended";
  // Assigning an empty socket gives up the connection and with it the hold.
  hold = zk::platform::LocalSocket();
  EXPECT_TRUE(daemon.Ended(6000)) << "idle and not held, yet still running";
  EXPECT_FALSE(zk::test::ServiceAnswers());
  // The name is free again for a new service.
  ASSERT_TRUE(daemon.Start());
}

// The caller's own account, but as a sandbox: the user and the Administrators group count
// only to deny access.
TEST_F(WinService, ASandboxedCallerIsRefused) {
  ASSERT_TRUE(daemon_.Start());
  HANDLE own = nullptr;
  // Duplicating is needed to derive the restricted token, and querying to read the user from it.
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &own));
  // Holds the TOKEN_USER structure together with the SID it points to, so the buffer must stay
  // unchanged until the restricted token is made.
  std::vector<uint8_t> user(256);
  DWORD size = 0;
  ASSERT_TRUE(::GetTokenInformation(own, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  uint8_t admins[SECURITY_MAX_SID_SIZE];
  DWORD admins_size = sizeof admins;
  ASSERT_TRUE(::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size));
  SID_AND_ATTRIBUTES deny[2] = {{reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, 0}, {admins, 0}};
  HANDLE restricted = nullptr, impersonation = nullptr;
  // The two SIDs go in as SIDs to disable. They remain in the new token but can no longer grant
  // anything, only match entries that deny.
  ASSERT_TRUE(::CreateRestrictedToken(own, 0, 2, deny, 0, nullptr, 0, nullptr, &restricted));
  std::vector<uint8_t> sandbox_user(256);
  ASSERT_TRUE(::GetTokenInformation(restricted, TokenUser, sandbox_user.data(),
                                    static_cast<DWORD>(sandbox_user.size()), &size));
  // A thread can only take on an impersonation token, so one is made from the restricted primary
  // token.
  ASSERT_TRUE(::DuplicateToken(restricted, SecurityImpersonation, &impersonation));
  ::CloseHandle(restricted);
  ::CloseHandle(own);
  // Looks at what the system really did: if the user's SID is not marked deny-only, the token is
  // no sandbox and the test would prove nothing.
  if (!(reinterpret_cast<TOKEN_USER*>(sandbox_user.data())->User.Attributes & SE_GROUP_USE_FOR_DENY_ONLY)) {
    ::CloseHandle(impersonation);
    GTEST_SKIP() << "this system makes no deny-only tokens (Wine ignores the SIDs to disable)";
  }
  // The calls happen on this thread in the sandbox's name.
  ASSERT_TRUE(::SetThreadToken(nullptr, impersonation));
  // The result is only stored here and checked after the thread is itself again, so that neither
  // the test framework nor the registry read runs with the restricted token.
  const int32_t sandboxed = Set(kStartup, u"Key", kRegBinary, {1});
  ::RevertToSelf();
  ::CloseHandle(impersonation);
  EXPECT_EQ(sandboxed, kStatusAccessDenied);
  EXPECT_EQ(ReadRegistry(Where(kStartup), L"Key").rc, ERROR_FILE_NOT_FOUND);
  // The same call without the sandbox works, so the token alone made the difference.
  EXPECT_EQ(Set(kStartup, u"Key", kRegBinary, {1}), kStatusOk);
}

// Closes a service manager handle when the scope ends.
struct ScHandle {
  // The struct owns the handle. A copy would close it a second time, so it is created in place and
  // not passed around.
  SC_HANDLE h = nullptr;
  ~ScHandle() {
    if (h) ::CloseServiceHandle(h);
  }
};

// The installer's way: the program registered as a Windows service and run with --service.
TEST(WinServiceControl, RunsUnderTheServiceControlManager) {
  // Connecting and creating services are the only rights asked for. The manager handle is declared
  // before the service handle and is therefore closed after it.
  ScHandle manager{::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE)};
  if (!manager.h) GTEST_SKIP() << "no right to register services (error " << ::GetLastError() << ")";
  // The process number goes into the pipe, the registry key and the service name, so runs side by
  // side don't get in each other's way.
  const std::string id = std::to_string(::GetCurrentProcessId());
  const std::string pipe = "\\\\.\\pipe\\zark-test-scm-" + id;
  const std::wstring key = L"Software\\Morvane\\ZarkSC-Test\\scm-" + std::filesystem::path(id).wstring();
  const std::wstring name = L"ZarkServiceTest-" + std::filesystem::path(id).wstring();
  const std::wstring command = L"\"" + ServiceProgram() + L"\" --service --socket " +
                               std::filesystem::path(pipe).wstring() + L" --database HKEY_LOCAL_MACHINE\\" +
                               key;
  // Registered to start on demand, so it runs only when the test starts it.
  ScHandle service{::CreateServiceW(manager.h, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                    command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)};
  ASSERT_NE(service.h, nullptr) << "error " << ::GetLastError();
  // This is for the client in this process. The service learns its pipe from the command line,
  // since the service manager does not start it with this environment.
  zk::test::SetEnv("ZARK_SERVICE_SOCKET", pipe);
  const bool started = ::StartServiceW(service.h, 0, nullptr);
  bool answered = false;
  // Starting returns before the service is ready, so it is asked up to 400 times, 25 ms apart, for
  // about ten seconds. The loop is skipped if the start failed.
  for (int i = 0; started && i < 400 && !answered; ++i) {
    answered = zk::test::ServiceAnswers();
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(started) << "error " << ::GetLastError();
  EXPECT_TRUE(answered);
  // From here on the checks are not fatal, so the service and its registry key are removed below
  // even if one of them fails.
  if (answered) {
    EXPECT_EQ(Set(kStartup, u"Key", kRegBinary, {5, 6}), kStatusOk);
    EXPECT_EQ(ReadRegistry(key + L"\\Startup", L"Key").data, (std::vector<uint8_t>{5, 6}));
  }
  SERVICE_STATUS status{};
  ::ControlService(service.h, SERVICE_CONTROL_STOP, &status);
  // The stop request returns before the service has ended, so its state is read until it is
  // stopped or about ten seconds have passed. The last state read is the one checked below.
  for (int i = 0;
       i < 400 && ::QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  // An ordered stop must not be reported to the service manager as an error.
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  EXPECT_FALSE(zk::test::ServiceAnswers()) << "stopped, yet it answers";
  ::DeleteService(service.h);
  ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  zk::test::UnsetEnv("ZARK_SERVICE_SOCKET");
}

}  // namespace

#endif  // _WIN32
