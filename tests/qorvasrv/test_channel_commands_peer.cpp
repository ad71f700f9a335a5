// The command layer and the BLOB operations against a scripted controller,
// for what the simulated controller never does on its own: replies that
// break the rules (empty or oversized pieces, lengths beyond the packet),
// the REST transfer through the BLOB store, exact request layouts.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "ChannelPeer.h"
#include "qorvasrv/TREM.Cmd.BLOB.h"
#include "qorvasrv/TREM.Cmd.GetOEM.h"
#include "qorvasrv/TREM.Cmd.GetStatus.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/redfish.h"

using namespace chantest;

namespace {

// Returns a fixed-size text field up to its first NUL. A field with no NUL comes back whole,
// because find then gives npos. The caller must make sure that at + size lies within the packet,
// since the range is not checked here.
std::string text(const Bytes &b, std::size_t at, std::size_t size) {
  std::string s(b.begin() + at, b.begin() + at + size);
  return s.substr(0, s.find('\0'));
}

// A small BLOB store on the scripted controller, enough for the REST
// transfer: create, write, get information, read, delete, and sub-command 7,
// which answers with `replySize` bytes of HTTP text.
struct MiniStore {
  // Keyed by namespace and name joined with a colon, as key() builds it. Tests look at whether the
  // map is empty to prove that a transfer removed its temporary BLOBs.
  std::map<std::string, std::string> blobs;
  // Size of the whole HTTP text, counting the 17-byte status line: 100 gives 17 + 83 filler bytes.
  // Values below 17 still give the full status line.
  std::size_t replySize = 100;
  std::uint32_t restStatus = 0;
  std::uint32_t createStatus = 0;
  std::string lastRequestText;
  // Starts at 99, which is neither the inline mode 0 nor the BLOB mode 1, so a test cannot mistake
  // the initial value for a recorded transfer.
  std::uint32_t lastMode = 99;

  // Holds for sub-commands 1 to 5, which carry the namespace at byte 12 and the name at byte 28.
  // Sub-command 7 has its names elsewhere, so rest() builds its keys itself.
  static std::string key(const Bytes &r) { return text(r, 12, 16) + ":" + text(r, 28, 32); }

  // Dispatches on the sub-command at byte 8. In the replies the status word is at byte 8 and a
  // length or count at byte 12; a case that changes neither sends the plain 16-byte reply.
  Action answer(const Bytes &r) {
    if (le16(r, 4) == 0x0FFF) return defaultAnswer(r, 0);
    Bytes reply = replyTo(r, 16);
    const std::string k = key(r);
    switch (r[8]) {
      case 1:
        // A refused create must leave no entry, otherwise the clean-up checks would see a BLOB
        // that the client was told does not exist.
        put32(reply, 8, createStatus);
        if (createStatus == 0) blobs[k].clear();
        break;
      case 2: {
        const std::uint32_t offset = le32(r, 124), length = le32(r, 128);
        std::string &blob = blobs[k];
        // Grows the BLOB before the replace, so pieces can arrive in order at rising offsets: a
        // second piece at offset 3820 with 1180 bytes makes it 5000 long. A rewrite inside the
        // present length does not shorten it.
        if (blob.size() < offset + length) blob.resize(offset + length);
        blob.replace(offset, length, reinterpret_cast<const char *>(r.data() + 196), length);
        break;
      }
      case 3:
        // Tested with count() because blobs[k] would create the missing entry and report it as an
        // empty BLOB.
        if (!blobs.count(k)) return {{replyTo(r, 16, 204)}};
        reply = replyTo(r, 16 + 368);
        put32(reply, 12, static_cast<std::uint32_t>(blobs[k].size()));
        break;
      case 4: {
        const std::string &blob = blobs[k];
        const std::uint32_t offset = le32(r, 60);
        // substr cuts the last piece at the end of the BLOB, and the offset test keeps it from
        // throwing when the offset lies past the end. The reader then gets a piece of 0 bytes.
        const std::string piece = offset < blob.size() ? blob.substr(offset, le32(r, 64)) : "";
        reply = replyTo(r, static_cast<std::uint16_t>(16 + piece.size()));
        put32(reply, 12, static_cast<std::uint32_t>(piece.size()));
        std::copy(piece.begin(), piece.end(), reply.begin() + 16);
        break;
      }
      case 5:
        if (!blobs.erase(k)) put32(reply, 8, 204);
        break;
      case 7:
        return rest(r);
    }
    return {{reply}};
  }

  // Takes the request text from the packet (mode 0, length at byte 64, text at byte 68) or from
  // the BLOB named at bytes 68 and 84. The reply goes inline if it fits, otherwise into the BLOB
  // named at bytes 16 and 32. Removing both BLOBs is left to the client, which is what the tests
  // check.
  Action rest(const Bytes &r) {
    lastMode = le32(r, 12);
    if (lastMode == 0) {
      lastRequestText = std::string(r.begin() + 68, r.begin() + 68 + le32(r, 64));
    } else {
      lastRequestText = blobs[text(r, 68, 16) + ":" + text(r, 84, 32)];
    }
    const std::string body = "HTTP/1.1 200 OK\r\n" + std::string(replySize > 17 ? replySize - 17 : 0, 'b');
    // Comes after the request was recorded but before a reply BLOB is stored, so a refused
    // transfer leaves just the request BLOB for the client to delete.
    if (restStatus != 0) return {{replyTo(r, 20, restStatus)}};
    // 20 header bytes + 4076 text bytes make a 4096-byte reply, the largest this store sends
    // inline.
    if (body.size() <= 4076) {
      Bytes reply = replyTo(r, static_cast<std::uint16_t>(20 + body.size()));
      put32(reply, 16, static_cast<std::uint32_t>(body.size()));
      std::copy(body.begin(), body.end(), reply.begin() + 20);
      return {{reply}};
    }
    blobs[text(r, 16, 16) + ":" + text(r, 32, 32)] = body;
    Bytes reply = replyTo(r, 20);
    // A 1 at byte 12 tells the client to fetch the reply from its BLOB; the inline replies leave
    // this word alone and give their length at byte 16.
    put32(reply, 12, 1);
    return {{reply}};
  }
};

// Runs one scripted peer and one channel per test. The peer has to exist before the library is
// initialized and the channel opened, and TearDown goes the opposite way, so the channel closes
// while library and peer are still there.
class CommandPeerTest : public ::testing::Test {
 protected:
  void start(Script script) {
    m_peer = std::make_unique<ScriptedPeer>(1, std::move(script));
    ASSERT_EQ(PaskInitialize(nullptr), 0);
    m_initialized = true;
    m_channel = std::make_unique<PASK::Channel>(0);
  }
  void TearDown() override {
    m_channel.reset();
    // Guarded because TearDown also runs when start() stopped at a failed PaskInitialize.
    if (m_initialized) PaskTerminate();
    m_peer.reset();
  }
  PASK::Channel *channel() { return m_channel.get(); }
  ScriptedPeer &peer() { return *m_peer; }

  // Declared first, so it is constructed before the peer and the channel and destroyed after them.
  vantis::test::ScopedEnv m_scale{"VANTIS_TIME_SCALE", "50"};
  std::unique_ptr<ScriptedPeer> m_peer;
  std::unique_ptr<PASK::Channel> m_channel;
  bool m_initialized = false;
};

TEST(SequenceNumbers, RunFromOneToFFFEAndNeverHitZeroOrFFFF) {
  // The counter is shared by the whole process, so the test starts from whatever value it has
  // reached. A full cycle holds 65534 values, so 70000 steps pass the wrap from any start.
  std::uint16_t previous = PASK::Channel::GetNextSequenceNumber();
  bool wrapped = false;
  for (int i = 0; i < 70000; ++i) {
    const std::uint16_t next = PASK::Channel::GetNextSequenceNumber();
    ASSERT_NE(next, 0);
    ASSERT_NE(next, 0xFFFF);
    if (previous == 0xFFFE) {
      EXPECT_EQ(next, 1);
      wrapped = true;
    } else {
      EXPECT_EQ(next, previous + 1);
    }
    previous = next;
  }
  EXPECT_TRUE(wrapped);
}

TEST_F(CommandPeerTest, OnlyChannelFailuresAreResetAndRepeatedOnce) {
  struct Case {
    const char *what;
    // Answers just the first status request of a case; a second one gets a good 100-byte reply. A
    // count of 2 therefore means reset and repeat, while 1 means the controller's error reply was
    // taken as final.
    std::function<Action(const Bytes &)> first;
    bool succeeds;
    int result;
    int requests;  // status requests the controller saw
  } cases[] = {
      {"no reply", [](const Bytes &) { return Action{}; }, true, 0, 2},
      {"command failed", [](const Bytes &r) { return Action{{errorReplyTo(r, 12, 0xFFFF0001)}}; }, false,
       ENOEXEC, 1},
      {"access denied", [](const Bytes &r) { return Action{{errorReplyTo(r, 12, 0xFFFF0004)}}; }, false,
       EACCES, 1},
      {"runt",
       [](const Bytes &r) {
         Bytes b = replyTo(r, 100);
         b.resize(5);
         return Action{{b}};
       },
       true, 0, 2},
  };
  // The script holds references to these two variables, so one peer serves all cases. Both must be
  // set before the command of the next case runs.
  const Case *current = nullptr;
  int statusRequests = 0;
  start([&](const Bytes &r, int) {
    // Other commands get the default answer and are not counted, so traffic caused by a reset does
    // not disturb the number of status requests.
    if (le16(r, 4) != 0x0002) return defaultAnswer(r, 0);
    return ++statusRequests == 1 ? current->first(r) : Action{{replyTo(r, 100)}};
  });
  for (const Case &c : cases) {
    current = &c;
    statusRequests = 0;
    TREM::CMD::GetStatus command(channel());
    EXPECT_EQ(command.ExecuteCommand(0), c.succeeds) << c.what;
    EXPECT_EQ(command.transactionResult, c.result) << c.what;
    EXPECT_EQ(statusRequests, c.requests) << c.what;
  }
  // The repeat carried a new sequence number.
  std::vector<std::uint16_t> sequences;
  // The peer keeps the requests of all cases. The first two status requests belong to the "no
  // reply" case: the original and its repeat.
  for (const Bytes &r : peer().requests())
    if (le16(r, 4) == 0x0002) sequences.push_back(le16(r, 2));
  ASSERT_GE(sequences.size(), 2u);
  EXPECT_NE(sequences[0], sequences[1]);
}

// Status replies of the newer controllers (generation 5 on), whose kind
// byte defers to the generation byte and whose security state is read.
TEST_F(CommandPeerTest, StatusRepliesOfNewerControllers) {
  struct Case {
    // Kinds 6 and 9 take the generation from its own byte, while kinds 5 and 2 give 3 and 1 even
    // though that byte says 9. Results below generation 5 report security state 3 whatever the
    // state byte holds.
    std::uint8_t kind, generation, state, major, minor;
    // Day from bit 1, month from bit 6, years since 1990 from bit 10: 7 March 2019 is 14 + 192 +
    // 29 * 1024 = 29902. Six bits of year end at 2053, and a zero word leaves the date out of the
    // text.
    std::uint16_t date;  // the date word at byte 20
    const char *text;
    int securityState;
  } cases[] = {
      {6, 5, 4, 2, 30, (7 << 1) | (3 << 6) | ((2019 - 1990) << 10), "Bxo 5 version 2.30 (03/07/2019)", 4},
      {6, 0, 5, 1, 5, 0, "Bxo 3 version 1.05", 3},  // generation byte 0: generation 3
      {9, 6, 6, 3, 1, (31 << 1) | (12 << 6) | ((2053 - 1990) << 10), "Bxo 6 version 3.01 (12/31/2053)", 6},
      {5, 9, 6, 2, 0, 0, "Bxo 3 version 2.00", 3},  // kind 5: generation 3, state not read
      {2, 9, 6, 2, 0, 0, "Bxo 1 version 2.00", 3},
  };
  const Case *current = &cases[0];
  start([&current](const Bytes &r, int) {
    Bytes reply = replyTo(r, 100);
    reply[16] = current->minor;
    reply[17] = current->major;
    put16(reply, 20, current->date);
    reply[68] = current->kind;
    reply[71] = current->generation;
    reply[72] = current->state;
    return Action{{reply}};
  });
  for (const Case &c : cases) {
    current = &c;
    EXPECT_EQ(Bxo::GetFirmwareVersionString(channel()), c.text);
    EXPECT_EQ(Bxo::GetSecurityState(channel()), c.securityState) << c.text;
  }
  qorvasrv::FwVersion version;
  current = &cases[0];
  ASSERT_TRUE(Bxo::GetFirmwareVersion(channel(), version));
  EXPECT_EQ(version.generation, 5);
  EXPECT_EQ(version.year, 2019);
  EXPECT_EQ(version.month, 3);
  EXPECT_EQ(version.day, 7);
  // One byte each for generation 5, major 2 and minor 30 (0x1E), with the lowest byte zero.
  EXPECT_EQ(Bxo::GetPackedFirmwareVersion(channel()), 0x05021E00u);
}

TEST_F(CommandPeerTest, CommandArgumentsAndRepliesWithoutStatus) {
  start([](const Bytes &r, int) { return Action{{replyTo(r, 8)}}; });
  TREM::CMD::GetPilboInfo command(channel());
  // The expected results alternate from here on, EILSEQ, EINVAL, EILSEQ, EINVAL, EPROTO, so each
  // check proves that its own call set the value and did not leave the old one.
  EXPECT_EQ(command.transactionResult, EILSEQ);  // nothing ran yet
  EXPECT_FALSE(command.ExecuteCommand(-1));
  EXPECT_EQ(command.transactionResult, EINVAL);
  // Never opened, and told apart from a null pointer: EILSEQ here, EINVAL for null.
  PASK::Channel empty;
  EXPECT_FALSE(command.ExecuteCommand(&empty, 0));
  EXPECT_EQ(command.transactionResult, EILSEQ);
  EXPECT_FALSE(command.ExecuteCommand(nullptr, 0));
  EXPECT_EQ(command.transactionResult, EINVAL);
  // An 8-byte reply holds no status word: not a success.
  EXPECT_FALSE(command.ExecuteCommand(0));
  EXPECT_EQ(command.transactionResult, EPROTO);
  EXPECT_EQ(channel()->lastResult, EPROTO);
}

TEST_F(CommandPeerTest, RequestLayoutsCutLongNames) {
  start([](const Bytes &r, int) {
    if (le16(r, 4) == 0x0108) {
      Bytes reply = replyTo(r, 60);
      // Each name ends with the separator that the request asked for, so the doubled slash is an
      // empty name in the middle and the count at byte 40 is 3.
      const std::string names = "AB//CD/";
      std::copy(names.begin(), names.end(), reply.begin() + 44);
      put32(reply, 40, 3);
      return Action{{reply}};
    }
    return Action{{replyTo(r, 16)}};
  });
  const std::string ns20(20, 'n'), key40(40, 'k');
  EXPECT_EQ(Bxo::BLOB::Delete(channel(), ns20.c_str(), key40.c_str(), "etag-1"), 0u);
  ustl::vector<ustl::string> names;
  EXPECT_EQ(Bxo::BLOB::List(channel(), ns20.c_str(), names), 0u);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "AB");
  EXPECT_EQ(names[1], "");
  EXPECT_EQ(names[2], "CD");
  // A copy, so the references into it stay valid while the write below adds another request to the
  // peer's record.
  const auto requests = peer().requests();
  ASSERT_EQ(requests.size(), 2u);
  const Bytes &del = requests[0];
  // 196 header bytes + 3820 data bytes: a delete is sent at the full size of a write piece
  // although it carries no data.
  EXPECT_EQ(del.size(), 4016u);
  EXPECT_EQ(del[8], 5);
  // One byte of every text field is kept for the NUL, so a 16-byte field holds 15 characters and a
  // 32-byte field 31. The list request has a narrower namespace field of 12 bytes and cuts the
  // same name to 11.
  EXPECT_EQ(text(del, 12, 16), std::string(15, 'n'));
  EXPECT_EQ(text(del, 28, 32), std::string(31, 'k'));
  EXPECT_EQ(text(del, 60, 64), "etag-1");
  const Bytes &list = requests[1];
  EXPECT_EQ(list.size(), 80u);
  EXPECT_EQ(list[8], 7);
  EXPECT_EQ(le16(list, 10), 25);
  EXPECT_EQ(text(list, 16, 12), std::string(11, 'n'));
  EXPECT_EQ(text(list, 28, 4), "/");
  // A write without a new ETag asks the controller to pick one.
  const char data[] = "xyz";
  EXPECT_EQ(Bxo::BLOB::Write(channel(), "tmp", "K", data, 3), 0u);
  const Bytes write = peer().requests().back();
  // The ETag field covers bytes 132 to 195: 63 bytes of 0xFF and a closing NUL. The data follows
  // directly at 196.
  EXPECT_EQ(write[132], 0xFF);
  EXPECT_EQ(write[194], 0xFF);
  EXPECT_EQ(write[195], 0);
  EXPECT_EQ(le32(write, 128), 3u);
  EXPECT_EQ(text(write, 196, 3), "xyz");
}

TEST_F(CommandPeerTest, BrokenReadPiecesAreRefusedNotLoopedOn) {
  struct Case {
    const char *what;
    std::function<Bytes(const Bytes &)> piece;
  } cases[] = {
      {"empty pieces forever", [](const Bytes &r) { return replyTo(r, 16); }},
      {"more than asked",
       [](const Bytes &r) {
         Bytes b = replyTo(r, 16 + 200);
         put32(b, 12, 200);
         return b;
       }},
      {"more than the packet holds",
       [](const Bytes &r) {
         Bytes b = replyTo(r, 20);
         // Claims 50 bytes where the 20-byte packet has room for 4. As 50 is below the 100 asked
         // for, the comparison with the packet length alone can catch it.
         put32(b, 12, 50);
         return b;
       }},
  };
  const Case *current = nullptr;
  int reads = 0;
  start([&](const Bytes &r, int) {
    if (r[8] == 3) {
      Bytes info = replyTo(r, 16 + 368);
      // Announces 100 bytes, so the read cannot end before data arrives, and a piece of 200 is
      // more than was asked.
      put32(info, 12, 100);
      return Action{{info}};
    }
    ++reads;
    return Action{{current->piece(r)}};
  });
  for (const Case &c : cases) {
    current = &c;
    reads = 0;
    ustl::vector<std::uint8_t> data;
    EXPECT_EQ(Bxo::BLOB::Read(channel(), "tmp", "K", data), Bxo::BLOB::kTransactionFailed) << c.what;
    EXPECT_EQ(channel()->lastResult, EPROTO) << c.what;
    EXPECT_TRUE(data.empty()) << c.what;
    // Guards against an endless loop: a piece of 0 bytes never advances the offset, so the reader
    // has to give up by itself.
    EXPECT_LE(reads, 3) << c.what;
  }
  // One byte beyond what was asked, on a single piece.
  current = &cases[1];
  TREM::CMD::BLOB command(channel());
  // The scripted piece claims 200 bytes and really carries them, so it must be refused before
  // copying, or it would run past these 50 bytes.
  std::uint8_t buffer[50];
  // Preset to 99 so that the 0 checked below shows the failed call cleared it.
  std::uint32_t count = 99;
  EXPECT_FALSE(command.Read("tmp", "K", 0, buffer, 50, &count, nullptr));
  EXPECT_EQ(command.transactionResult, EPROTO);
  EXPECT_EQ(count, 0u);
}

TEST_F(CommandPeerTest, BrokenRepositoryPiecesEndTheDownload) {
  struct Case {
    const char *what;
    std::function<Bytes(const Bytes &)> piece;
    // The first case expects three piece requests without data and then the reset; the other two
    // expect the download to stop at the first bad piece, so one request and the reset.
    int requests;  // including the reset of the transfer
  } cases[] = {
      {"no byte ever", [](const Bytes &r) { return replyTo(r, 40); }, 4},
      {"piece above 2048",
       [](const Bytes &r) {
         Bytes b = replyTo(r, 2088);
         // 2088 bytes hold the 40-byte header and 2048 data bytes, so a claim of 2049 is one over
         // the piece limit and also one over what the packet carries.
         put32(b, 24, 2049);
         return b;
       },
       2},
      {"piece beyond the packet",
       [](const Bytes &r) {
         Bytes b = replyTo(r, 50);
         put32(b, 24, 100);
         return b;
       },
       2},
  };
  const Case *current = nullptr;
  start([&](const Bytes &r, int) {
    // An empty file name marks the reset. It gets a proper reply in every case, so only the pieces
    // are broken.
    if (text(r, 24, 128).empty()) return Action{{replyTo(r, 40)}};  // the reset of the transfer
    return Action{{current->piece(r)}};
  });
  vantis::test::TempDir dir;
  for (const Case &c : cases) {
    current = &c;
    const std::size_t before = peer().requests().size();
    EXPECT_EQ(Bxo::GetFileFromRepo(channel(), "f.bin", dir.file("f.bin").c_str()), 1) << c.what;
    const auto requests = peer().requests();
    EXPECT_EQ(requests.size() - before, static_cast<std::size_t>(c.requests)) << c.what;
    EXPECT_EQ(text(requests.back(), 24, 128), "") << c.what;
    EXPECT_EQ(le32(requests.back(), 16), 0u) << c.what;
    EXPECT_FALSE(vantis::test::fileExists(dir.file("f.bin"))) << c.what;
  }
}

TEST_F(CommandPeerTest, RestTransferInlineOrThroughBlobs) {
  MiniStore store;
  start([&store](const Bytes &r, int) { return store.answer(r); });
  struct Case {
    std::size_t request;
    std::size_t reply;
    // The mode tells how the request travels, not the reply: 3820 bytes still go inline and 3821
    // need a BLOB, while the 4077-byte reply comes back in a BLOB with the mode still 0.
    std::uint32_t mode;
  } cases[] = {{3820, 100, 0}, {3821, 100, 1}, {100, 4076, 0}, {100, 4077, 0}, {9000, 20000, 1}};
  for (const Case &c : cases) {
    store.replySize = c.reply;
    // The request line is 16 bytes long, so the filler brings the text to exactly c.request bytes.
    const std::string request = "GET / HTTP/1.1\r\n" + std::string(c.request - 16, 'r');
    ustl::vector<std::uint8_t> reply;
    ASSERT_EQ(Bxo::BLOB::Redfish(channel(), request.data(), request.size(), reply), 0u) << c.request;
    EXPECT_EQ(store.lastMode, c.mode) << c.request;
    EXPECT_EQ(store.lastRequestText, request) << c.request;
    EXPECT_EQ(reply.size(), c.reply) << c.request;
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 9), "HTTP/1.1 ") << c.request;
    EXPECT_TRUE(store.blobs.empty()) << c.request;  // nothing left behind
  }
  ustl::vector<std::uint8_t> reply;
  EXPECT_EQ(Bxo::BLOB::Redfish(channel(), "x", 0, reply), 2u);
  EXPECT_EQ(Bxo::BLOB::Redfish(nullptr, "x", 1, reply), 2u);
}

TEST_F(CommandPeerTest, RestTransferFailuresCleanUpAndReportTheTransfer) {
  MiniStore store;
  start([&store](const Bytes &r, int) { return store.answer(r); });
  // Above the 3820 bytes that go inline, so these transfers have to create a request BLOB first.
  const std::string big(5000, 'q');
  ustl::vector<std::uint8_t> reply;
  // The request BLOB cannot be created: its code, nothing to delete.
  store.createStatus = 205;
  EXPECT_EQ(Bxo::BLOB::Redfish(channel(), big.data(), big.size(), reply), 5u);
  store.createStatus = 0;
  // The controller refuses the transfer: its code; the request BLOB is removed.
  store.restStatus = 100;
  EXPECT_EQ(Bxo::BLOB::Redfish(channel(), big.data(), big.size(), reply), 1u);
  EXPECT_TRUE(store.blobs.empty());
  // The refusal came as a status inside a good reply, so the channel itself records no error.
  EXPECT_EQ(channel()->lastResult, 0);
  store.restStatus = 0;
  // The request BLOB write fails after its creation: the BLOB is still removed.
  peer().setScript([&store](const Bytes &r, int) {
    if (le16(r, 4) == 0x011C && r[8] == 2) return Action{{replyTo(r, 16, 208)}};
    return store.answer(r);
  });
  EXPECT_EQ(Bxo::BLOB::Redfish(channel(), big.data(), big.size(), reply), 8u);
  EXPECT_TRUE(store.blobs.empty());
  // An inline length beyond the packet is a broken reply, not a short text.
  peer().setScript([&store](const Bytes &r, int) {
    if (le16(r, 4) == 0x011C && r[8] == 7) {
      Bytes b = replyTo(r, 40);
      // A 40-byte reply has room for 20 bytes of text after its header. The claimed 3000 is within
      // the inline maximum of 4076, so it is the packet length that exposes it.
      put32(b, 16, 3000);
      return Action{{b}};
    }
    return store.answer(r);
  });
  EXPECT_EQ(Bxo::BLOB::Redfish(channel(), "GET", 3, reply), Bxo::BLOB::kTransactionFailed);
  EXPECT_EQ(channel()->lastResult, EPROTO);
  EXPECT_TRUE(reply.empty());
}

// A reply BLOB that claims more than the whole-BLOB limit is refused by the
// command layer before any exchange fails, so the channel holds no error:
// the REST transaction fails all the same, and a reply held from an earlier
// request is not handed back as this one's.
TEST_F(CommandPeerTest, RestReplyBlobBeyondTheLimitFailsTheTransaction) {
  // Switches the script between the two transactions: first a good inline reply, then one
  // announced in a BLOB.
  bool replyInBlob = false;
  start([&replyInBlob](const Bytes &r, int) {
    if (le16(r, 4) != 0x011C) return defaultAnswer(r, 0);
    if (r[8] == 7 && !replyInBlob) {
      const std::string text = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
      Bytes reply = replyTo(r, static_cast<std::uint16_t>(20 + text.size()));
      put32(reply, 16, static_cast<std::uint32_t>(text.size()));
      std::copy(text.begin(), text.end(), reply.begin() + 20);
      return Action{{reply}};
    }
    // Information replies need 384 bytes, transfer replies 20 and all others 16. Creates and
    // deletes thus succeed, and the claimed size is the one thing wrong.
    Bytes reply = replyTo(r, r[8] == 3 ? 16 + 368 : r[8] == 7 ? 20 : 16);
    if (r[8] == 7) put32(reply, 12, 1);                           // the reply is in its BLOB
    if (r[8] == 3) put32(reply, 12, 32u * 1024u * 1024u + 1u);  // and claims 32 MiB + 1
    return Action{{reply}};
  });
  redfish::Client client;
  ASSERT_EQ(client.UseLocalServer(channel()), 0);
  redfish::Response response;
  // Fills the response with a good 200 first, so the next call, which reuses the same object, has
  // an old result it could wrongly return.
  ASSERT_EQ(client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), 0);
  EXPECT_EQ(response.statusCode, 200);
  replyInBlob = true;
  EXPECT_EQ(client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &response), QORVASRV_E_FAIL);
  EXPECT_EQ(response.result, QORVASRV_E_FAIL);
  // Repeats the failure with an object that never held a reply, so the error is shown not to
  // depend on earlier contents.
  redfish::Response fresh;
  EXPECT_EQ(client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &fresh), QORVASRV_E_FAIL);
}

}  // namespace
