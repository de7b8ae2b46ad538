// The wire format and key policy shared by the client and the daemon.
#include "service/protocol.h"

#include <gtest/gtest.h>

#include <functional>

#include "service/list_store.h"
#include "service/service_client.h"

namespace {

using namespace zk::service;

// Encodes one request of each kind and decodes it again. A frame is a 4-byte length word followed
// by the payload, and DecodeRequest takes the payload alone, so the calls here skip the first 4
// bytes.
TEST(Protocol, RequestsRoundTrip) {
  Request get;
  get.procedure = kProcGetValue;
  get.hive = kHiveLocalMachine;
  get.key = "Software\\Morvane\\ZarkSC\\Startup";
  get.name = "Key";
  // The capacity is copied into set and del as well, but it travels only with a get: the decoded
  // set and del must show 0, not 16.
  get.capacity = 16;
  Request set = get;
  set.procedure = kProcSetValue;
  set.type = kRegBinary;
  set.data = {0, 1, 2, 255};
  Request del = get;
  del.procedure = kProcDeleteValue;
  del.name = "";
  for (const Request* r : {&get, &set, &del}) {
    auto frame = EncodeRequest(*r);
    uint32_t len = 0;
    Reader(frame.data(), 4).U32(len);
    // The length word does not count itself, so a payload of 60 bytes makes a frame of 64. This
    // has to hold before going on, since len is the size given to the decoder next.
    ASSERT_EQ(len + 4, frame.size());
    auto back = DecodeRequest(frame.data() + 4, len);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->procedure, r->procedure);
    EXPECT_EQ(back->key, r->key);
    EXPECT_EQ(back->name, r->name);
    EXPECT_EQ(back->data, r->procedure == kProcSetValue ? r->data : std::vector<uint8_t>{});
    EXPECT_EQ(back->capacity, r->procedure == kProcGetValue ? 16u : 0u);
  }
}

// EncodeRequest writes a request without judging it, which lets the test build bad frames with it;
// the refusal has to come from DecodeRequest.
TEST(Protocol, MalformedRequestsAreRefused) {
  Request base;
  base.procedure = kProcSetValue;
  base.hive = kHiveLocalMachine;
  base.key = "Software\\Morvane\\ZarkSC";
  base.name = "v";
  base.data = {1};
  // Each case spoils either the request before encoding or the encoded frame.
  using Frame = std::vector<uint8_t>;
  // In each case one of the two hooks is null. The request hook runs before encoding, and the
  // frame hook changes finished bytes. In the data count case the one data byte comes last, so the
  // byte before it is the top byte of the little-endian count, and a count of 1 becomes
  // 0x7F000001.
  struct Case {
    const char* what;
    std::function<void(Request&)> spoil_request;
    std::function<void(Frame&)> spoil_frame;
  } cases[] = {
      {"unknown procedure", [](Request& r) { r.procedure = 4; }, nullptr},
      {"key too long", [](Request& r) { r.key.assign(kMaxKeyPath + 1, 'a'); }, nullptr},
      {"name too long", [](Request& r) { r.name.assign(kMaxValueName + 1, 'a'); }, nullptr},
      {"data too long", [](Request& r) { r.data.assign(kMaxData + 1, 0); }, nullptr},
      {"NUL in key", [](Request& r) { r.key += std::string(1, '\0') + "x"; }, nullptr},
      {"bad UTF-8", [](Request& r) { r.name = "\xC0\xAF"; }, nullptr},
      {"surrogate in UTF-8", [](Request& r) { r.name = "\xED\xA0\x80"; }, nullptr},
      {"truncated", nullptr, [](Frame& f) { f.pop_back(); }},
      {"trailing byte", nullptr, [](Frame& f) { f.push_back(0); }},
      {"data count beyond the end", nullptr, [](Frame& f) { f[f.size() - 2] = 0x7F; }},
      {"wrong version", nullptr, [](Frame& f) { f[4] = 2; }},
  };
  for (const auto& c : cases) {
    Request r = base;
    if (c.spoil_request) c.spoil_request(r);
    Frame frame = EncodeRequest(r);
    if (c.spoil_frame) c.spoil_frame(frame);
    // The size passed is the real one, not the length word, so a removed or added byte reaches the
    // decoder as a payload that is one byte too short or too long.
    EXPECT_FALSE(DecodeRequest(frame.data() + 4, frame.size() - 4)) << c.what;
  }
  // The unspoiled base must decode, which shows that the refusals above come from the spoiling and
  // not from base itself.
  auto good = EncodeRequest(base);
  EXPECT_TRUE(DecodeRequest(good.data() + 4, good.size() - 4));
  Request get = base;
  // The limit on capacity needs a request of its own, because base is a set and a set does not
  // carry a capacity.
  get.procedure = kProcGetValue;
  get.capacity = kMaxData + 1;
  auto frame = EncodeRequest(get);
  EXPECT_FALSE(DecodeRequest(frame.data() + 4, frame.size() - 4)) << "capacity above the data limit";
}

// A key is allowed when it is the product key or lies below it, in any letter case. Empty, "." and
// ".." components are refused, while dots inside a name, as in "b.c" or "..d", are ordinary
// characters.
TEST(Protocol, KeyPathPolicy) {
  struct Case {
    const char* key;
    bool allowed;
  } cases[] = {
      {"Software\\Morvane\\ZarkSC", true},
      {"software\\morvane\\zarksc\\Startup", true},
      {"Software\\Morvane\\ZarkSC\\a\\b.c\\..d", true},
      {"Software\\Morvane\\ZarkSCX", false},
      {"Software\\Morvane\\ZarkS", false},
      {"Software\\Morvane\\ZarkSC\\", false},
      {"Software\\Morvane\\ZarkSC\\\\a", false},
      {"Software\\Morvane\\ZarkSC\\..", false},
      {"Software\\Morvane\\ZarkSC\\a\\..\\..\\..\\System", false},
      {"Software\\Morvane\\ZarkSC\\.\\a", false},
      {"Software/Morvane/ZarkSC", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyPathAllowed(c.key), c.allowed) << c.key;
}

// The %s in a list key's format stands for the product key, so the bare format "%s" gives that key
// with nothing after it.
TEST(ListStore, KeyFormatsNameTheListKeys) {
  EXPECT_EQ(ListKeyPath(kDelListKey), u"Software\\Morvane\\ZarkSC\\dellist");
  EXPECT_EQ(ListKeyPath(kOutListKey), u"Software\\Morvane\\ZarkSC\\outlist");
  EXPECT_EQ(ListKeyPath(u"%s"), u"Software\\Morvane\\ZarkSC");
}

}  // namespace

#ifndef _WIN32  // Windows has no fallback socket folders
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/local_socket.h"
#include "support/scratch.h"

namespace {

// The fallback socket folder is used only when it is ours alone.
TEST(LocalSocket, PrivateFolderMustBeOursAndClosed) {
  zk::test::ScratchDir dir;
  struct Case {
    const char* what;
    // Runs only when the loop below calls it, so the entries are made one after another in table
    // order.
    std::function<std::string()> make;
    bool expected;
  } cases[] = {
      {"0700 folder",
       [&] {
         // The mode is set by chmod after creation, because the mode of a new folder also depends
         // on the umask of the test run.
         auto p = dir / "a";
         std::filesystem::create_directory(p);
         ::chmod(p.c_str(), 0700);
         return p.string();
       },
       true},
      {"group-readable",
       [&] {
         auto p = dir / "b";
         std::filesystem::create_directory(p);
         ::chmod(p.c_str(), 0750);
         return p.string();
       },
       false},
      {"world-writable",
       [&] {
         auto p = dir / "c";
         std::filesystem::create_directory(p);
         ::chmod(p.c_str(), 0777);
         return p.string();
       },
       false},
      {"link to a private folder",
       [&] {
         auto p = dir / "d";
         // The target is the 0700 folder that the first case made and that passed, so this case
         // needs that one to run first. Refusal here means the link itself is looked at, not what
         // it points to.
         std::filesystem::create_directory_symlink(dir / "a", p);
         return p.string();
       },
       false},
      {"a file",
       [&] {
         auto p = dir / "e";
         zk::test::WriteFile(p, std::string("x"));
         ::chmod(p.c_str(), 0600);
         return p.string();
       },
       false},
      {"missing", [&] { return (dir / "f").string(); }, false},
  };
  for (const auto& c : cases) EXPECT_EQ(zk::platform::IsPrivateFolder(c.make()), c.expected) << c.what;
  // Only root can give a folder away. Its mode is 0700, as in the accepted case, so the owner
  // alone decides the result.
  if (::geteuid() == 0) {
    auto p = dir / "g";
    std::filesystem::create_directory(p);
    ::chmod(p.c_str(), 0700);
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(zk::platform::IsPrivateFolder(p.string())) << "another user's folder";
  }
}

}  // namespace

#endif  // _WIN32
