// The event-log client: argument refusals, exact request layouts against a
// scripted controller, reply handling, the use count, and the whole feeder
// flow against the simulated controller.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "../sim/BxoSimHarness.h"
#include "ChannelPeer.h"
#include "qorvasrv/tessar.h"

using namespace chantest;

namespace {

// The scripted controller hands out these two values, and the tests look for them again in later
// requests.
constexpr int kHandle = 0x1234;
constexpr int kClassNumber = 9;

// Reads a fixed-size text field up to its first NUL, or in full when there is none. The caller
// makes sure that `at` + `size` lies within `b`.
std::string textAt(const Bytes &b, std::size_t at, std::size_t size) {
  std::string s(b.begin() + at, b.begin() + at + size);
  return s.substr(0, s.find('\0'));
}

// Byte 6 tells event-log traffic from the channel's other messages. The size is checked first so
// that short messages are never indexed past their end.
bool isEventLogRequest(const Bytes &r) {
  return r.size() > 6 && r[6] == 0x11;
}

// The controller's side as far as these tests need it: allocate answers the
// class number, register a handle, everything else `result`.
struct EventPeer {
  // The status put into the built-in replies; a test changes it to play a controller that refuses.
  std::uint32_t result = 0;
  // When set, it answers the event-log requests in place of the built-in replies. Other messages
  // still get the default answer, so the channel can be opened whatever a test scripts.
  std::function<Action(const Bytes &)> override;

  Action answer(const Bytes &r) {
    if (!isEventLogRequest(r)) return defaultAnswer(r, 0);
    if (override) return override(r);
    Bytes reply = replyTo(r, 16, result);
    put16(reply, 4, 0);
    // The sub-command stands at offset 12 of the request. Allocate (13) expects the class number
    // at offset 8 of the reply, register (1) the handle at offset 12.
    if (le32(r, 12) == 13) put32(reply, 8, kClassNumber);
    if (le32(r, 12) == 1) put32(reply, 12, kHandle);
    return {{reply}};
  }
};

class TessarPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback looks at m_events on each request, so a test can change `result` or `override`
    // between two calls. The peer has to exist before the library is initialised, because that
    // opens the channel to it.
    m_peer = std::make_unique<ScriptedPeer>(1, [this](const Bytes &r, int) { return m_events.answer(r); });
    ASSERT_NE(InitializeTessarLibrary(), 0);
  }
  void TearDown() override {
    // The library lets go of its channel while the peer is still there, the reverse of SetUp().
    TerminateTessarLibrary();
    m_peer.reset();
  }
  // The event-log requests the controller saw, oldest first.
  std::vector<Bytes> eventRequests() {
    std::vector<Bytes> seen;
    for (const Bytes &r : m_peer->requests())
      if (isEventLogRequest(r)) seen.push_back(r);
    return seen;
  }
  Bytes lastRequest() {
    const std::vector<Bytes> seen = eventRequests();
    return seen.empty() ? Bytes() : seen.back();
  }

  vantis::test::ScopedEnv m_scale{"VANTIS_TIME_SCALE", "100"};
  // Declared before m_peer so that it is destroyed after it: the peer's callback uses it.
  EventPeer m_events;
  std::unique_ptr<ScriptedPeer> m_peer;
};

}  // namespace

// Each of these calls must give -1 before anything is sent. The cases mark the limits: classes run
// from 1 to 255, codes end at 255, and descriptor lists come in whole multiples of 96 bytes.
TEST_F(TessarPeerTest, RefusedArgumentsSendNothing) {
  // Just two descriptors stand behind the 96 * 11 bytes claimed in one case, so that call has to
  // be refused before the list is read. Descriptors start at offset 28 of a 1008-byte request: ten
  // end at 988, eleven would end at 1084.
  const TESSAR_CODE_DESCRIPTOR descriptors[2] = {};
  const std::uint32_t filter[1] = {7};
  char byteBuffer[16] = {};
  TESSAR_DIR_ENTRY entry{};
  int handle = 0;
  // The data area holds 976 bytes, and a text is sent with its NUL: 975 characters just fit, 976
  // do not. With its NUL the longer string also supplies the 977 readable bytes used by the
  // oversized data cases.
  const std::string text975(975, 'a'), text976(976, 'a');
  const struct Case {
    const char *what;
    std::function<int()> call;
  } cases[] = {
      {"class without name", [] { return AllocateTessarClass(nullptr); }},
      {"feeder without name", [&] { return RegisterTessarFeeder(nullptr, 1, 0, 976, &handle); }},
      {"class 0", [&] { return RegisterTessarFeeder("VANTIS", 0, 0, 976, &handle); }},
      {"class 256", [&] { return RegisterTessarFeeder("VANTIS", 256, 0, 976, &handle); }},
      {"record size 0", [&] { return RegisterTessarFeeder("VANTIS", 1, 0, 0, &handle); }},
      {"array flag on a plain feeder",
       [&] { return RegisterTessarFeeder("VANTIS", 1, 0x8000000, 976, &handle); }},
      {"no handle place", [] { return RegisterTessarFeeder("VANTIS", 1, 0, 976, nullptr); }},
      {"array of 0 elements", [&] { return RegisterTessarArrayFeeder("VANTIS", 1, 0, 976, 0, &handle); }},
      {"unregister handle 0", [] { return UnregisterTessarFeeder(0); }},
      {"code for handle 0", [] { return SetTessarFeederCode(0, 1); }},
      {"code 256", [] { return SetTessarFeederCode(kHandle, 256); }},
      {"describe 95 bytes", [&] { return DescribeTessarCode(kHandle, 95, descriptors); }},
      {"describe 100 bytes", [&] { return DescribeTessarCode(kHandle, 100, descriptors); }},
      {"describe 0 bytes", [&] { return DescribeTessarField(kHandle, 0, descriptors); }},
      {"describe without list", [] { return DescribeTessarClass(kHandle, 96, nullptr); }},
      {"describe handle 0", [&] { return DescribeTessarField(0, 96, descriptors); }},
      {"describe more than a request holds",
       [&] { return DescribeTessarCode(kHandle, 96 * 11, descriptors); }},
      {"filter handle 0", [&] { return SetTessarFilter(0, 1, 1, filter); }},
      {"filter count negative", [&] { return SetTessarFilter(kHandle, 1, -1, filter); }},
      {"filter without list", [] { return SetTessarFilter(kHandle, 1, 1, nullptr); }},
      {"text of 976 characters", [&] { return LogTessarText(kHandle, text976.c_str()); }},
      {"text without text", [] { return LogTessarText(kHandle, nullptr); }},
      {"data of 977 bytes", [&] { return LogTessarData(kHandle, text976.c_str(), 977); }},
      {"data missing", [] { return LogTessarData(kHandle, nullptr, 1); }},
      {"data handle 0", [&] { return LogTessarData(0, text975.c_str(), 1); }},
      {"array data of 977 bytes", [&] { return LogTessarDataArray(kHandle, text976.c_str(), 977); }},
      {"negative instance", [&] { return LogTessarDataInstance(kHandle, -1, text975.c_str(), 1); }},
      {"negative field", [&] { return LogTessarDataField(kHandle, 0, -1, text975.c_str(), 1); }},
      {"static data missing", [] { return LogTessarDataStatic(kHandle, nullptr, 4); }},
      {"open file without name", [] { return OpenTessarFile(nullptr, "r"); }},
      {"read handle 0", [&] { return ReadTessarFile(0, byteBuffer, 4); }},
      {"read length 0", [&] { return ReadTessarFile(1, byteBuffer, 0); }},
      {"write without data", [] { return WriteTessarFile(1, nullptr, 4); }},
      {"seek origin 3", [] { return SeekTessarFile(1, 0, 3); }},
      {"read dir without entry", [] { return ReadTessarDir(1, nullptr); }},
      {"read dir handle 0", [&] { return ReadTessarDir(0, &entry); }},
      {"size without name", [] { return GetTessarFileSize(nullptr); }},
  };
  for (const Case &c : cases) EXPECT_EQ(c.call(), -1) << c.what;
  // The -1 alone could also come from a failed exchange; an empty request list shows that the
  // arguments were refused locally.
  EXPECT_TRUE(eventRequests().empty());
}

TEST_F(TessarPeerTest, FeederRequestsCarryTheirFields) {
  int handle = 0;
  // Longer than the 32-byte name field, so that the cut to 31 characters plus a NUL can be seen.
  const std::string longName(40, 'N');
  EXPECT_EQ(AllocateTessarClass(longName.c_str()), kClassNumber);
  Bytes r = lastRequest();
  // Event-log requests have this fixed size whatever they carry, and the first two bytes repeat
  // it.
  ASSERT_EQ(r.size(), 1008u);
  EXPECT_EQ(le16(r, 0), 1008);
  EXPECT_EQ(le16(r, 4), 0);
  EXPECT_EQ(r[6], 0x11);
  EXPECT_EQ(r[7], 0);
  // This word is 2 for the feeder calls and 1 for the file calls. Both families number their
  // sub-commands at offset 12 on their own, so the two words have to be read together.
  EXPECT_EQ(le32(r, 8), 2u);
  EXPECT_EQ(le32(r, 12), 13u);
  EXPECT_EQ(le32(r, 16), 0u);
  // Allocate has a zero word at offset 16 and its name at 20. Register, below, has the name at 16
  // already.
  EXPECT_EQ(textAt(r, 20, 32), std::string(31, 'N'));
  EXPECT_EQ(r[51], 0);

  EXPECT_EQ(RegisterTessarFeeder(longName.c_str(), kClassNumber, 0x2000000, 976, &handle), 0);
  EXPECT_EQ(handle, kHandle);
  r = lastRequest();
  EXPECT_EQ(le32(r, 12), 1u);
  EXPECT_EQ(textAt(r, 16, 32), std::string(31, 'N'));
  EXPECT_EQ(r[47], 0);
  EXPECT_EQ(le32(r, 48), static_cast<std::uint32_t>(kClassNumber));
  EXPECT_EQ(le32(r, 52), 0x2000000u);
  EXPECT_EQ(le32(r, 56), 976u);
  // The element count, which stays 0 for a plain feeder.
  EXPECT_EQ(le32(r, 60), 0u);

  EXPECT_EQ(RegisterTessarArrayFeeder("ARRAY", 3, 0x1, 16, 5, &handle), 0);
  r = lastRequest();
  // The array call adds the flag 0x8000000 itself: 0x1 becomes 0x8000001. A plain registration
  // refuses a caller who passes that flag.
  EXPECT_EQ(le32(r, 52), 0x8000001u);
  EXPECT_EQ(le32(r, 60), 5u);

  EXPECT_EQ(SetTessarFeederCode(kHandle, 7), 0);
  r = lastRequest();
  EXPECT_EQ(le32(r, 12), 3u);
  EXPECT_EQ(le32(r, 16), static_cast<std::uint32_t>(kHandle));
  // This word selects what the request is about: 2 for a code, 3 for a field, 1 for a class. The
  // describe calls below use the same numbers.
  EXPECT_EQ(le32(r, 20), 2u);
  EXPECT_EQ(le32(r, 24), 0u);
  EXPECT_EQ(le32(r, 28), 7u);

  TESSAR_CODE_DESCRIPTOR descriptor{};
  descriptor.flags = 0x84;
  // Marks a byte close to the end of the descriptor. Its text begins 8 bytes in, so the mark lands
  // at 28 + 8 + 86 = 122 in the request, and 28 + 96 = 124 is the first byte behind the
  // descriptor.
  descriptor.text[86] = 'z';
  EXPECT_EQ(DescribeTessarCode(kHandle, 96, &descriptor), 0);
  r = lastRequest();
  EXPECT_EQ(le32(r, 12), 4u);
  EXPECT_EQ(le32(r, 20), 2u);
  EXPECT_EQ(le32(r, 24), 96u);
  EXPECT_EQ(r[28], 0x84);
  EXPECT_EQ(r[28 + 8 + 86], 'z');
  EXPECT_EQ(r[28 + 96], 0);
  EXPECT_EQ(DescribeTessarField(kHandle, 96, &descriptor), 0);
  EXPECT_EQ(le32(lastRequest(), 20), 3u);
  EXPECT_EQ(DescribeTessarClass(kHandle, 96, &descriptor), 0);
  EXPECT_EQ(le32(lastRequest(), 20), 1u);

  const std::uint32_t values[3] = {10, 20, 30};
  EXPECT_EQ(SetTessarFilter(kHandle, 4, 3, values), 0);
  r = lastRequest();
  EXPECT_EQ(le32(r, 12), 5u);
  EXPECT_EQ(le32(r, 20), 4u);
  EXPECT_EQ(le32(r, 24), 3u);
  // The values start at offset 28, four bytes each, so the third is at 28 + 2 * 4 = 36.
  EXPECT_EQ(le32(r, 36), 30u);
  // A null list is accepted as long as the count is 0; with a count of 1 it is refused.
  EXPECT_EQ(SetTessarFilter(kHandle, 4, 0, nullptr), 0);

  EXPECT_EQ(UnregisterTessarFeeder(kHandle), 0);
  EXPECT_EQ(le32(lastRequest(), 12), 2u);
  EXPECT_EQ(le32(lastRequest(), 16), static_cast<std::uint32_t>(kHandle));
}

TEST_F(TessarPeerTest, LogRequestsCarryTheDataAndTheirSubCommand) {
  const std::string text975(975, 't');
  EXPECT_EQ(LogTessarText(kHandle, text975.c_str()), 0);
  Bytes r = lastRequest();
  EXPECT_EQ(le32(r, 12), 6u);
  // The length counts the NUL: 975 characters make 976. The data starts at 32, so the NUL at 32 +
  // 975 = 1007 is the very last byte of the request.
  EXPECT_EQ(le32(r, 20), 976u);
  EXPECT_EQ(r[32 + 974], 't');
  EXPECT_EQ(r[32 + 975], 0);

  // An empty record may come without a data pointer.
  EXPECT_EQ(LogTessarData(kHandle, nullptr, 0), 0);
  r = lastRequest();
  EXPECT_EQ(le32(r, 20), 0u);
  EXPECT_EQ(r[32], 0);

  const std::uint8_t data[4] = {1, 2, 3, 4};
  // The log calls share one layout and differ in the sub-command. A call without an instance or a
  // field leaves that word at 0.
  const struct Case {
    const char *what;
    std::function<int()> call;
    std::uint32_t sub, instance, field;
  } cases[] = {
      {"data", [&] { return LogTessarData(kHandle, data, 4); }, 6, 0, 0},
      {"array", [&] { return LogTessarDataArray(kHandle, data, 4); }, 7, 0, 0},
      {"instance", [&] { return LogTessarDataInstance(kHandle, 5, data, 4); }, 9, 5, 0},
      {"field", [&] { return LogTessarDataField(kHandle, 5, 6, data, 4); }, 8, 5, 6},
      {"static", [&] { return LogTessarDataStatic(kHandle, data, 4); }, 11, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.call(), 0) << c.what;
    r = lastRequest();
    EXPECT_EQ(le32(r, 12), c.sub) << c.what;
    EXPECT_EQ(le32(r, 16), static_cast<std::uint32_t>(kHandle)) << c.what;
    EXPECT_EQ(le32(r, 20), 4u) << c.what;
    EXPECT_EQ(le32(r, 24), c.instance) << c.what;
    EXPECT_EQ(le32(r, 28), c.field) << c.what;
    // The bytes 1, 2, 3, 4 in order read as 0x04030201 in little-endian.
    EXPECT_EQ(le32(r, 32), 0x04030201u) << c.what;
  }
}

TEST_F(TessarPeerTest, ControllerResultsComeBackAsTheyAre) {
  // A status from the controller reaches the caller unchanged, which keeps it apart from the -1 of
  // a refused argument or a failed exchange.
  m_events.result = 7;
  int handle = 0;
  // The handle is stored from every completed exchange, refused or not.
  EXPECT_EQ(RegisterTessarFeeder("VANTIS", 1, 0, 976, &handle), 7);
  EXPECT_EQ(handle, kHandle);
  EXPECT_EQ(LogTessarData(kHandle, "x", 1), 7);
  EXPECT_EQ(SetTessarFeederCode(kHandle, 3), 7);
}

TEST_F(TessarPeerTest, FailedExchangesGiveMinusOneAndTheChannelRecovers) {
  // The controller closes the channel instead of answering: this call fails,
  // the next one goes out on a fresh connection.
  bool closeNext = true;
  m_events.override = [&](const Bytes &r) {
    // std::exchange clears the flag while reading it, so just the first event-log request meets
    // the closed connection and later ones are answered.
    if (std::exchange(closeNext, false)) return Action{{}, true};
    Bytes reply = replyTo(r, 16, 0);
    put16(reply, 4, 0);
    return Action{{reply}};
  };
  EXPECT_EQ(LogTessarData(kHandle, "x", 1), -1);
  EXPECT_EQ(LogTessarData(kHandle, "x", 1), 0);
  // One connection from SetUp() and one opened by the second call, with no new initialisation in
  // between.
  EXPECT_EQ(m_peer->acceptedConnections(), 2);

  // No reply in time.
  m_events.override = [](const Bytes &) { return Action{}; };
  EXPECT_EQ(LogTessarData(kHandle, "x", 1), -1);
  EXPECT_EQ(AllocateTessarClass("VANTIS"), -1);

  // A reply too short to hold a result is a failed exchange too.
  m_events.override = [](const Bytes &r) {
    // Eight bytes end where the result would begin.
    Bytes reply = replyTo(r, 8);
    put16(reply, 4, 0);
    return Action{{reply}};
  };
  EXPECT_EQ(LogTessarData(kHandle, "x", 1), -1);
}

TEST_F(TessarPeerTest, SequenceRunsFromOneAndWrapsToZero) {
  // The counter holds the last number used and is raised before sending, so 0 makes the next
  // request number 1. The number travels in two bytes at offset 2.
  TessarSetSequenceForTesting(0);
  ASSERT_EQ(LogTessarData(kHandle, nullptr, 0), 0);
  EXPECT_EQ(le16(lastRequest(), 2), 1);
  // Refused calls take no number.
  EXPECT_EQ(LogTessarData(0, nullptr, 0), -1);
  ASSERT_EQ(LogTessarData(kHandle, nullptr, 0), 0);
  EXPECT_EQ(le16(lastRequest(), 2), 2);
  // The counter wraps at 16 bits: 65534 leads to 65535, and the request after that carries 0.
  TessarSetSequenceForTesting(65534);
  ASSERT_EQ(LogTessarData(kHandle, nullptr, 0), 0);
  EXPECT_EQ(le16(lastRequest(), 2), 65535);
  ASSERT_EQ(LogTessarData(kHandle, nullptr, 0), 0);
  EXPECT_EQ(le16(lastRequest(), 2), 0);
}

TEST_F(TessarPeerTest, FileRequestsCarryTheirFieldsAndRepliesAreBounded) {
  m_events.override = [](const Bytes &r) {
    // 592 bytes are an 80-byte head and 512 bytes of data, which is why the read case fills from
    // offset 80.
    Bytes reply = replyTo(r, 592, 0);
    put16(reply, 4, 0);
    switch (le32(r, 12)) {
      case 1:
        put32(reply, 20, 77);
        break;
      case 3:
        put32(reply, 16, 600);  // claims more than was asked for
        for (std::size_t i = 80; i < 592; ++i) reply[i] = 'r';
        break;
      case 4:
        // Confirms a write in full by returning the count the request carried at offset 68.
        put32(reply, 16, le32(r, 68));
        break;
      case 8:
        put32(reply, 84, 0);
        break;
      case 11:
        put32(reply, 68, 4321);
        break;
    }
    return Action{{reply}};
  };
  EXPECT_EQ(OpenTessarFile("a-file-name-longer-than-thirty-one-chars", "rw+abcdefg"), 77);
  Bytes r = lastRequest();
  EXPECT_EQ(le32(r, 8), 1u);
  // The name is cut to 31 characters, and the mode, in an 8-byte field, to 7.
  EXPECT_EQ(textAt(r, 24, 32), "a-file-name-longer-than-thirty-");
  EXPECT_EQ(textAt(r, 60, 8), "rw+abcd");
  char buffer[10] = {};
  // The reply claims 600 bytes while the caller asked for 10. Both the copy and the returned count
  // must stop at 10, since `buffer` has no room for more.
  EXPECT_EQ(ReadTessarFile(77, buffer, 10), 10);
  EXPECT_EQ(le32(lastRequest(), 68), 10u);
  EXPECT_EQ(std::string(buffer, 10), std::string(10, 'r'));
  EXPECT_EQ(WriteTessarFile(77, "abc", 3), 3);
  EXPECT_EQ(textAt(lastRequest(), 80, 3), "abc");
  EXPECT_EQ(SeekTessarFile(77, 12, 2), 0);
  EXPECT_EQ(le32(lastRequest(), 72), 12u);
  EXPECT_EQ(le32(lastRequest(), 76), 2u);
  TESSAR_DIR_ENTRY entry{};
  // The scripted reply succeeds but holds 0 at offset 84. The call turns this into -3, distinct
  // from the -1 of a failure.
  EXPECT_EQ(ReadTessarDir(5, &entry), -3);
  EXPECT_EQ(le32(lastRequest(), 80), 5u);
  EXPECT_EQ(GetTessarFileSize("f"), 4321);
  EXPECT_EQ(ChangeTessarDir("folder"), 0);
  EXPECT_EQ(textAt(lastRequest(), 16, 64), "folder");
}

TEST(TessarLifecycle, UseCountKeepsTheChannelUntilTheLastTermination) {
  const vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "100");
  ScriptedPeer peer(1, [](const Bytes &r, int) {
    if (!isEventLogRequest(r)) return defaultAnswer(r, 0);
    Bytes reply = replyTo(r, 16, 0);
    put16(reply, 4, 0);
    return Action{{reply}};
  });
  EXPECT_EQ(LogTessarData(kHandle, nullptr, 0), -1);  // closed: no channel yet
  ASSERT_NE(InitializeTessarLibrary(), 0);
  ASSERT_NE(InitializeTessarLibrary(), 0);
  // Two users have opened the library, so the first termination lowers the count from 2 to 1 and
  // logging still works. The second brings it to 0 and closes the channel.
  TerminateTessarLibrary();
  EXPECT_EQ(LogTessarData(kHandle, nullptr, 0), 0);
  TerminateTessarLibrary();
  EXPECT_EQ(LogTessarData(kHandle, nullptr, 0), -1);
  // One termination too many leaves the count at 0: the next user opens anew.
  TerminateTessarLibrary();
  // Had the surplus termination taken the count to -1, this call would only have raised it to 0
  // and the balance would be off.
  ASSERT_NE(InitializeTessarLibrary(), 0);
  EXPECT_EQ(LogTessarData(kHandle, nullptr, 0), 0);
  TerminateTessarLibrary();
  EXPECT_EQ(LogTessarData(kHandle, nullptr, 0), -1);
}

TEST(TessarAgainstSimulator, FeederFlowStoresTheRecord) {
  vantis::test::BxoSimHarness sim;
  ASSERT_TRUE(sim.start()) << sim.log();
  ASSERT_NE(InitializeTessarLibrary(), 0);
  const int classNumber = AllocateTessarClass("VANTIS");
  // Registration refuses class 0, so the rest of the flow depends on a number of at least 1.
  ASSERT_GE(classNumber, 1);
  int handle = 0;
  ASSERT_EQ(RegisterTessarFeeder("VANTIS", classNumber, 0x2000000, 976, &handle), 0);
  ASSERT_NE(handle, 0);
  TESSAR_CODE_DESCRIPTOR descriptor{};
  descriptor.flags = 0x84;
  EXPECT_EQ(DescribeTessarCode(handle, 96, &descriptor), 0);
  // The code is set before logging because it belongs to the feeder, not to the log call; the
  // stored event is expected to show this 7.
  EXPECT_EQ(SetTessarFeederCode(handle, 7), 0);
  EXPECT_EQ(LogTessarText(handle, "hello"), 0);
  // A handle the controller does not know is answered with 5.
  EXPECT_EQ(LogTessarText(handle + 100, "lost"), 5);
  // The file interface is not offered by the simulator.
  EXPECT_EQ(OpenTessarFile("x", "r"), -1);
  EXPECT_EQ(UnregisterTessarFeeder(handle), 0);
  TerminateTessarLibrary();

  const std::vector<std::string> events = sim.events();
  // Two texts were sent, but the one for the unknown handle must not leave a record.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(vantis::test::BxoSimHarness::jsonField(events[0], "class"), "VANTIS");
  EXPECT_EQ(vantis::test::BxoSimHarness::jsonField(events[0], "code"), "7");
  // The length of 6 takes in the NUL that LogTessarText() sends along with the five letters.
  EXPECT_EQ(vantis::test::BxoSimHarness::jsonField(events[0], "data"),
            vantis::test::BxoSimHarness::hex(std::string("hello", 6)));
}
