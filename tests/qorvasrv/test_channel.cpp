// The channel device layer and packet exchange against a scripted controller
// on real SOCK_SEQPACKET sockets at the device node paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "ChannelPeer.h"
#include "Clock.h"
#include "qorvasrv/PaskAPI.h"

using namespace chantest;

namespace {

int exchange(HCHANNEL ch, const Bytes &request, Bytes &reply, int timeoutMs = 0) {
  return PaskPacketExchangeSpecifyTimeout(ch, request.data(), reply.data(),
                                          static_cast<std::uint32_t>(reply.size()), timeoutMs);
}

// Every test runs on the scaled clock; long waits of the channel take
// milliseconds. SIGPIPE keeps its default action, so a send to a dead peer
// that raised it would end the test process.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_DFL); }
  void TearDown() override {
    if (m_channel != nullptr) PaskClose(m_channel);
    if (m_initialized) PaskTerminate();
  }

  // The module probes the nodes at its first initialisation, so the peer
  // (or the lack of one) must be in place before this.
  HCHANNEL open() {
    EXPECT_EQ(PaskInitialize(nullptr), 0);
    m_initialized = true;
    EXPECT_EQ(PaskCreate(&m_channel), 0);
    return m_channel;
  }

  // Coarse enough that a reply from the peer thread on a loaded machine
  // still arrives within a scaled receive time-out (a 10 s ping: 200 ms).
  vantis::test::ScopedEnv m_scale{"VANTIS_TIME_SCALE", "50"};
  HCHANNEL m_channel = nullptr;
  bool m_initialized = false;
};

TEST_F(ChannelTest, PingIsAnsweredAndHasTheFixedLayout) {
  ScriptedPeer peer;
  HCHANNEL ch = open();
  EXPECT_EQ(PaskNeedsReset(ch), 1);  // no device until first use
  ASSERT_EQ(PaskPing(ch), 0);
  EXPECT_EQ(PaskNeedsReset(ch), 0);
  ASSERT_EQ(peer.requests().size(), 1u);
  const Bytes ping = peer.requests()[0];
  ASSERT_EQ(ping.size(), 16u);
  EXPECT_EQ(le16(ping, 0), 16);
  EXPECT_EQ(le16(ping, 2), 0xFFEE);
  EXPECT_EQ(le16(ping, 4), 0x0FFF);
  EXPECT_EQ(ping[6], 0);
  EXPECT_EQ(ping[7], 0);
  // The device stays open between exchanges.
  ASSERT_EQ(PaskPing(ch), 0);
  EXPECT_EQ(peer.acceptedConnections(), 1);
}

TEST(ChannelStatus, EveryDeviceStatusMapsToItsErrno) {
  std::map<int, int> expected;
  auto set = [&expected](std::initializer_list<int> statuses, int errnoValue) {
    for (int s : statuses) expected[s] = errnoValue;
  };
  set({0}, 0);
  set({1, 2}, ENODEV);
  set({3, 7, 8, 9, 10, 14, 15, 16, 17, 18}, ENOMEM);
  set({4, 19, 22, 23, 26, 27, 28, 29, 30, 32, 33, 35, 37, 40, 41}, EIO);
  set({5, 6, 11, 39}, EINVAL);
  set({12, 13}, ENOENT);
  set({20}, EBUSY);
  set({21}, EAGAIN);
  set({24}, EACCES);
  set({25, 36, 38}, EPIPE);
  set({31}, EOPNOTSUPP);
  set({34}, ETIMEDOUT);
  ASSERT_EQ(expected.size(), 42u);
  for (const auto &[status, errnoValue] : expected)
    EXPECT_EQ(CiStatusToSystemErrorCode(status), errnoValue) << status;
  for (int status : {42, 100, -1}) EXPECT_EQ(CiStatusToSystemErrorCode(status), EIO) << status;
}

TEST_F(ChannelTest, ForeignSequencesAreSkippedForThreeReceives) {
  int foreign = 2;
  ScriptedPeer peer(1, [&foreign](const Bytes &request, int) {
    Action a;
    for (int i = 0; i < foreign; ++i) {
      Bytes stale = replyTo(request, 12);
      put16(stale, 2, le16(request, 2) + 1 + i);
      a.replies.push_back(stale);
    }
    a.replies.push_back(replyTo(request, 12));
    return a;
  });
  HCHANNEL ch = open();
  Bytes reply(64);
  EXPECT_EQ(exchange(ch, makePacket(12, 0x1234, 0x0002), reply), 0);
  EXPECT_EQ(le16(reply, 2), 0x1234);
  foreign = 3;
  EXPECT_EQ(exchange(ch, makePacket(12, 0x1235, 0x0002), reply), EPROTO);
}

TEST_F(ChannelTest, BadRepliesGiveTheirResultsAndKeepTheChannelUsable) {
  struct Case {
    const char *what;
    std::function<Bytes(const Bytes &)> reply;
    int result;
  } cases[] = {
      {"runt of 7 bytes",
       [](const Bytes &r) {
         Bytes b = replyTo(r, 12);
         b.resize(7);
         return b;
       },
       EPROTO},
      {"PktLen above the buffer", [](const Bytes &r) { return replyTo(r, 40); }, ERANGE},
      {"fewer bytes than PktLen",
       [](const Bytes &r) {
         Bytes b = replyTo(r, 12);
         put16(b, 0, 20);
         return b;
       },
       EPROTO},
      {"access denied", [](const Bytes &r) { return errorReplyTo(r, 12, 0xFFFF0004); }, EACCES},
      {"other error code", [](const Bytes &r) { return errorReplyTo(r, 12, 0xFFFF0001); }, ENOEXEC},
      {"error reply of 8 bytes", [](const Bytes &r) { return errorReplyTo(r, 8, 0); }, ENOEXEC},
      {"error command without bit 15",
       [](const Bytes &r) {
         Bytes b = errorReplyTo(r, 12, 0xFFFF0004);
         put16(b, 4, 0x7FFF);
         return b;
       },
       EACCES},
  };
  const Case *current = nullptr;
  ScriptedPeer peer(1, [&current](const Bytes &request, int) {
    if (le16(request, 4) == 0x0FFF || current == nullptr) return defaultAnswer(request, 0);
    return Action{{current->reply(request)}};
  });
  HCHANNEL ch = open();
  for (const Case &c : cases) {
    current = &c;
    Bytes reply(32);
    EXPECT_EQ(exchange(ch, makePacket(12, 0x0100, 0x011C), reply), c.result) << c.what;
    current = nullptr;
    // The device stays open after a reply error; the next exchange works.
    EXPECT_EQ(PaskNeedsReset(ch), 0) << c.what;
    EXPECT_EQ(PaskPing(ch), 0) << c.what;
  }
  EXPECT_EQ(peer.acceptedConnections(), 1);
}

TEST_F(ChannelTest, SilentPeerTimesOutOnTheScaledClockButNotBeforeTheRealFloor) {
  // Scaled limits of a few milliseconds: each wait lasts the real floor that
  // a peer on a loaded machine needs, and no more.
  vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "1000");
  ScriptedPeer peer(1, [](const Bytes &, int) { return Action{}; });
  HCHANNEL ch = open();
  Bytes reply(16);
  const auto floor = std::chrono::milliseconds(vantis::kEventWaitFloorMs);
  struct Case {
    int timeoutMs;
    std::int64_t logicalMs;
  } cases[] = {{0, 15000}, {2500, 3000}, {40000, 40000}};
  for (const Case &c : cases) {
    const auto realStart = std::chrono::steady_clock::now();
    const vantis::ElapsedTimer timer;
    EXPECT_EQ(exchange(ch, makePacket(12, 7, 0x0002), reply, c.timeoutMs), EAGAIN) << c.timeoutMs;
    EXPECT_GE(timer.elapsedMilliseconds(), c.logicalMs) << c.timeoutMs;
    EXPECT_GE(std::chrono::steady_clock::now() - realStart, floor) << c.timeoutMs;
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, 2 * floor) << c.timeoutMs;
  }
  EXPECT_EQ(PaskNeedsReset(ch), 0);

  // Unscaled, where the logical limit is the real one: a limit is rounded up
  // to whole seconds (not to two), and a channel time-out of 0 follows the
  // module default set afterwards.
  vantis::test::ScopedEnv unscaled("VANTIS_TIME_SCALE", "1");
  vantis::ElapsedTimer timer;
  EXPECT_EQ(exchange(ch, makePacket(12, 7, 0x0002), reply, 400), EAGAIN);
  EXPECT_GE(timer.elapsedMilliseconds(), 1000);
  EXPECT_LT(timer.elapsedMilliseconds(), 2000);
  ASSERT_EQ(PaskSetRecvTimeout(ch, 0), 0);
  ASSERT_EQ(PaskSetDefaultRecvTimeout(1000), 0);
  timer.start();
  EXPECT_EQ(exchange(ch, makePacket(12, 7, 0x0002), reply, 0), EAGAIN);
  EXPECT_EQ(PaskSetDefaultRecvTimeout(15000), 0);
  EXPECT_GE(timer.elapsedMilliseconds(), 1000);
  EXPECT_LT(timer.elapsedMilliseconds(), 2000);
}

TEST_F(ChannelTest, ReplyLaterThanTheScaledLimitButWithinTheRealFloorIsTaken) {
  // A 15 s receive time-out is 15 ms at this scale; a controller on a loaded
  // machine may take longer than that to answer.
  vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "1000");
  ScriptedPeer peer(1, [](const Bytes &request, int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return defaultAnswer(request, 0);
  });
  HCHANNEL ch = open();
  Bytes reply(16);
  EXPECT_EQ(exchange(ch, makePacket(12, 7, 0x0002), reply), 0);
  EXPECT_EQ(le16(reply, 2), 7);
  EXPECT_EQ(peer.requests().size(), 1u);  // answered at the first try, not repeated
}

TEST_F(ChannelTest, PeerThatClosesBreaksTheChannelUntilReset) {
  std::atomic<bool> hangUp{true};
  ScriptedPeer peer(1, [&hangUp](const Bytes &request, int) {
    if (hangUp.exchange(false)) return Action{{}, true};  // dies mid-exchange: request read, no reply
    return defaultAnswer(request, 0);
  });
  HCHANNEL ch = open();
  Bytes reply(16);
  // The end of the connection reads as an empty reply.
  EXPECT_EQ(exchange(ch, makePacket(12, 1, 0x0002), reply), EPROTO);
  // The next send meets the closed peer: EPIPE (no signal) and needs reset.
  EXPECT_EQ(exchange(ch, makePacket(12, 2, 0x0002), reply), EPIPE);
  EXPECT_EQ(PaskNeedsReset(ch), 1);
  const std::size_t seen = peer.requests().size();
  EXPECT_EQ(PaskPing(ch), EPIPE);  // refused without touching the device
  EXPECT_EQ(peer.requests().size(), seen);
  // A reset re-creates the device on a new connection.
  EXPECT_EQ(PaskReset(ch), 0);
  EXPECT_EQ(PaskNeedsReset(ch), 0);
  EXPECT_EQ(PaskPing(ch), 0);
  EXPECT_EQ(peer.acceptedConnections(), 2);
}

TEST_F(ChannelTest, ResetOfAHealthyChannelDoesNothingUnlessForced) {
  ScriptedPeer peer;
  HCHANNEL ch = open();
  ASSERT_EQ(PaskPing(ch), 0);
  EXPECT_EQ(PaskReset(ch), 0);
  EXPECT_EQ(peer.acceptedConnections(), 1);
  EXPECT_EQ(PaskResetSpecial(ch, 1), 0);
  EXPECT_EQ(PaskPing(ch), 0);
  EXPECT_EQ(peer.acceptedConnections(), 2);
  EXPECT_EQ(peer.closedByHost(), 1);  // the old device was closed
}

TEST_F(ChannelTest, EveryNodeBusyGivesEnoentAfterFiveTries) {
  for (int n = 0; n < 3; ++n) makeBusyNode(n);
  HCHANNEL ch = open();
  const vantis::ElapsedTimer timer;
  EXPECT_EQ(PaskPing(ch), ENOENT);
  EXPECT_GE(timer.elapsedMilliseconds(), 4 * 2000);  // four pauses of 2 s between five tries
  EXPECT_EQ(PaskNeedsReset(ch), 1);
  removeNode(0);
  removeNode(1);
  removeNode(2);
}

TEST_F(ChannelTest, BusyNodesAreSkippedForAFreeOne) {
  ScriptedPeer peer(1);  // node 0 listens
  makeBusyNode(1);
  makeBusyNode(2);
  HCHANNEL ch = open();
  // Whatever node the search starts at, it ends on the free one.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(PaskResetSpecial(ch, 1), 0);
    EXPECT_EQ(PaskPing(ch), 0);
  }
  EXPECT_EQ(peer.acceptedConnections(), 6);
  removeNode(1);
  removeNode(2);
}

TEST_F(ChannelTest, NoNodeAtAllGivesEnodevAtOnce) {
  vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "1");  // "at once" measured unscaled
  HCHANNEL ch = open();                                     // initialising without a device still succeeds
  const vantis::ElapsedTimer timer;
  EXPECT_EQ(PaskPing(ch), ENODEV);
  EXPECT_LT(timer.elapsedMilliseconds(), 1000);  // no open retries
  EXPECT_EQ(PaskResetAndVerify(ch, 0), ENODEV);  // fatal: no verify rounds
  EXPECT_LT(timer.elapsedMilliseconds(), 2000);
}

TEST_F(ChannelTest, ArgumentsAreCheckedBeforeAnythingIsSent) {
  HCHANNEL none = nullptr;
  EXPECT_EQ(PaskCreate(&none), EILSEQ);  // module not initialised
  EXPECT_EQ(PaskPing(reinterpret_cast<HCHANNEL>(&none)), EILSEQ);
  ScriptedPeer peer;
  HCHANNEL ch = open();
  Bytes reply(16);
  EXPECT_EQ(PaskCreate(nullptr), EINVAL);
  EXPECT_EQ(PaskPing(nullptr), EINVAL);
  alignas(8) unsigned char fake[256] = {'C', 'h', 'a', 'n'};
  EXPECT_EQ(PaskPing(reinterpret_cast<HCHANNEL>(fake)), EINVAL);
  EXPECT_EQ(exchange(ch, makePacket(7, 1, 2), reply), EINVAL);
  EXPECT_EQ(exchange(ch, makePacket(4097, 1, 2), reply), EINVAL);
  Bytes big = makePacket(4097, 1, 2);
  big.resize(4100);
  EXPECT_EQ(exchange(ch, big, reply), EINVAL);
  // Only the low 14 bits carry the length on send.
  Bytes flagged = makePacket(16, 1, 2);
  put16(flagged, 0, 16 | 0x8000);
  EXPECT_EQ(exchange(ch, flagged, reply), 0);
  Bytes small(7);
  EXPECT_EQ(exchange(ch, makePacket(12, 1, 2), small), EINVAL);
  EXPECT_EQ(exchange(ch, makePacket(12, 1, 2), reply, -1), EINVAL);
  EXPECT_EQ(PaskPacketExchange(ch, nullptr, reply.data(), 16), EINVAL);
  EXPECT_EQ(PaskPacketExchange(ch, reply.data(), nullptr, 16), EINVAL);
  EXPECT_EQ(peer.requests().size(), 1u);  // only the flagged request went out
  EXPECT_EQ(PaskClose(ch), 0);
  EXPECT_EQ(PaskPing(ch), EINVAL);  // a closed handle is refused
  EXPECT_EQ(PaskClose(ch), EINVAL);
  m_channel = nullptr;
}

TEST_F(ChannelTest, DeviceBusyThroughElevenWritesNeedsAReset) {
  // A peer that stops reading: its queue fills and sends find the device
  // busy. The first exchange opens the device; plain sends, which wait for
  // no reply, fill the queue without a receive time-out each.
  ScriptedPeer peer(1, [](const Bytes &, int) { return Action{{}, false, true}; });
  HCHANNEL ch = open();
  Bytes request = makePacket(4096, 1, 0x011C);
  Bytes reply(16);
  ASSERT_EQ(exchange(ch, request, reply, 1000), EAGAIN);
  int r = 0;
  int sends = 0;
  while (r == 0 && sends < 2000) {
    r = PaskSend(ch, request.data());
    ++sends;
  }
  EXPECT_EQ(r, EBUSY) << "after " << sends << " sends";
  EXPECT_EQ(PaskNeedsReset(ch), 1);
  EXPECT_EQ(exchange(ch, request, reply, 1000), EPIPE);
}

TEST_F(ChannelTest, ResetAndVerifyGivesUpAfterItsLimit) {
  // Each unanswered ping waits the channel's real floor: at this scale one
  // round is about a third of the limit.
  vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "10");
  ScriptedPeer peer(1, [](const Bytes &, int) { return Action{}; });
  HCHANNEL ch = open();
  const vantis::ElapsedTimer timer;
  EXPECT_EQ(PaskResetAndVerify(ch, 0), ETIMEDOUT);
  EXPECT_GT(timer.elapsedMilliseconds(), 60000);
  EXPECT_LT(timer.elapsedMilliseconds(), 60000 + 30000);  // at most one more round
  // Against a controller that answers it succeeds at once.
  peer.setScript(defaultAnswer);
  EXPECT_EQ(PaskResetAndVerify(ch, 5), 0);
}

TEST_F(ChannelTest, OneChannelServesSeveralThreads) {
  ScriptedPeer peer;
  HCHANNEL ch = open();
  std::atomic<int> failures{0};
  auto work = [ch, &failures](std::uint16_t base) {
    for (std::uint16_t i = 0; i < 50; ++i) {
      Bytes reply(16);
      const std::uint16_t seq = static_cast<std::uint16_t>(base + i);
      if (exchange(ch, makePacket(12, seq, 0x0002), reply) != 0 || le16(reply, 2) != seq)
        failures.fetch_add(1);
    }
  };
  std::thread a(work, 0x1000), b(work, 0x2000);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(peer.acceptedConnections(), 1);
}

TEST_F(ChannelTest, InitialisationIsCountedAndTerminateClosesWhatIsOpen) {
  EXPECT_EQ(PaskTerminate(), 0);  // without an initialise: the count stays at 0
  HCHANNEL none = nullptr;
  EXPECT_EQ(PaskCreate(&none), EILSEQ);
  ScriptedPeer peer(2);
  ASSERT_EQ(PaskInitialize(nullptr), 0);
  ASSERT_EQ(PaskInitialize(nullptr), 0);
  HCHANNEL a = nullptr, b = nullptr;
  ASSERT_EQ(PaskCreate(&a), 0);
  ASSERT_EQ(PaskCreate(&b), 0);
  ASSERT_EQ(PaskPing(a), 0);
  ASSERT_EQ(PaskPing(b), 0);
  EXPECT_EQ(PaskTerminate(), 0);  // still one user
  EXPECT_EQ(PaskPing(a), 0);
  EXPECT_EQ(PaskTerminate(), 0);  // the last one closes both devices
  EXPECT_EQ(PaskPing(a), EILSEQ);
  for (int i = 0; i < 100 && peer.closedByHost() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(peer.closedByHost(), 2);
}

TEST_F(ChannelTest, SessionKeyIsNotSupportedOnAPlainChannel) {
  ScriptedPeer peer;
  HCHANNEL ch = open();
  unsigned char key[32];
  std::uint32_t length = sizeof(key);
  EXPECT_EQ(PaskGetSessionKey(ch, key, &length), EOPNOTSUPP);
  EXPECT_EQ(PaskGetSessionKey(ch, nullptr, &length), EINVAL);
  EXPECT_EQ(PaskGetSessionKey(ch, key, nullptr), EINVAL);
}

TEST_F(ChannelTest, TimeoutAndAutoResetAccessors) {
  ScriptedPeer peer;
  int value = 0;
  ASSERT_EQ(PaskGetDefaultRecvTimeout(&value), 0);
  EXPECT_EQ(value, 15000);
  EXPECT_EQ(PaskSetDefaultRecvTimeout(0), EINVAL);
  HCHANNEL ch = open();
  ASSERT_EQ(PaskGetRecvTimeout(ch, &value), 0);
  EXPECT_EQ(value, 15000);
  EXPECT_EQ(PaskSetRecvTimeout(ch, -1), EINVAL);
  EXPECT_EQ(PaskSetRecvTimeout(ch, 500), 0);
  ASSERT_EQ(PaskGetRecvTimeout(ch, &value), 0);
  EXPECT_EQ(value, 500);
  EXPECT_EQ(PaskSetRecvTimeout(ch, 0), 0);  // back to the module default, which it follows
  ASSERT_EQ(PaskGetRecvTimeout(ch, &value), 0);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(PaskGetAutoReset(ch, &value), 0);
  EXPECT_EQ(value, 0);
}

}  // namespace

namespace {

// A host process without the right to open the nodes. Root may open
// anything, so under root the host side runs on a thread whose own
// credentials (changed with the raw system call, which leaves the other
// threads alone) are those of an unprivileged user; mode 0 denies everyone
// else, the owner included.
TEST_F(ChannelTest, NodeThatMayNotBeOpenedGivesEaccesAtOnce) {
  vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "1");  // "at once" measured unscaled
  ScriptedPeer peer(2);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chmod(vantis::pathRoot().c_str(), 0755), 0);  // the user may look for the nodes
  }
  for (int n = 0; n < 2; ++n) ASSERT_EQ(chmod(nodePath(n).c_str(), 0), 0);
  int ping = -1, verify = -1;
  std::int64_t pingMs = -1;
  std::thread host([&] {
    if (root && syscall(SYS_setresuid, 65534, 65534, 0) != 0) return;
    HCHANNEL ch = nullptr;
    if (PaskInitialize(nullptr) != 0) return;
    if (PaskCreate(&ch) == 0) {
      const vantis::ElapsedTimer timer;
      ping = PaskPing(ch);
      pingMs = timer.elapsedMilliseconds();
      verify = PaskResetAndVerify(ch, 0);
    }
    PaskTerminate();
  });
  host.join();
  EXPECT_EQ(ping, EACCES);
  EXPECT_GE(pingMs, 0);
  EXPECT_LT(pingMs, 1000);    // no open retries
  EXPECT_EQ(verify, EACCES);  // fatal at once
  EXPECT_EQ(peer.acceptedConnections(), 0);
}

}  // namespace
