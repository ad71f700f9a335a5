// A secured channel after a reply that does not answer its request, after
// replies lost and after replies that do not open: the next exchange works,
// on the same channel when its keys are still in step with the controller's,
// else after a reset with a fresh key agreement and login. Against the
// simulated controller, which seals every reply it sends.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "SecurityTestSupport.h"
#include "qorvasrv/TREM.Cmd.GetStatus.h"

using vantis::test::BxoSimHarness;
using vantis::test::journalOf;
using vantis::test::SecuredChannelTest;

namespace {

class ChannelRecoveryTest : public SecuredChannelTest {
 protected:
  void SetUp() override {
    startController({"--security-state", "4", "--users", writeUsers("admin s3cret\n")});
    ASSERT_EQ(usePassword("admin", "s3cret"), 0);
  }
  std::size_t agreements() const { return journalOf(*m_sim, 0x0141).size(); }
  std::size_t logins() const { return journalOf(*m_sim, 0x0078).size(); }
  // A liveness command through the command layer (reset and repeat
  // included): 0, the failed exchange's result, or -1 for a refused status.
  static int command(PASK::Channel &channel) {
    TREM::CMD::GetPilboInfo pilbo(&channel);
    if (pilbo.ExecuteCommand(0)) return 0;
    return pilbo.transactionResult != 0 ? pilbo.transactionResult : -1;
  }
};

// The controller answers another request first: that reply is passed over
// unopened, and the right one opens under the counter it was sealed with.
TEST_F(ChannelRecoveryTest, ForeignRepliesArePassedOverOnTheSameChannel) {
  openChannel();
  ASSERT_EQ(exchangeCheck(), 0);
  for (const char *fault : {"sequence command=0x0124", "sequence command=0x0124 param=2"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(m_sim->injectFault(fault));
    EXPECT_EQ(exchangeCheck(), 0);
    EXPECT_EQ(exchangeCheck(), 0);
    EXPECT_EQ(PaskNeedsReset(m_channel), 0);
  }
  EXPECT_EQ(agreements(), 1u) << "no new negotiation was needed";

  // Three foreign replies: the request's own never came, so the keys are
  // no longer trusted and the channel wants a reset, which negotiates anew.
  ASSERT_TRUE(m_sim->injectFault("sequence command=0x0124 param=3"));
  EXPECT_EQ(exchangeCheck(), EPROTO);
  EXPECT_EQ(PaskNeedsReset(m_channel), 1);
  EXPECT_EQ(exchangeCheck(), EPIPE) << "nothing is sent before the reset";
  ASSERT_EQ(PaskReset(m_channel), 0);
  EXPECT_EQ(exchangeCheck(), 0);
  EXPECT_EQ(agreements(), 2u);
  EXPECT_EQ(logins(), 2u);
}

// A reply that does not open (its tag or its body spoilt, or sealed under
// a counter this side skipped) leaves the keys untrusted: refused, then a
// reset with a fresh agreement, and the channel serves again.
TEST_F(ChannelRecoveryTest, AReplyThatDoesNotOpenMakesTheChannelNegotiateAnew) {
  openChannel();
  ASSERT_EQ(exchangeCheck(), 0);
  std::size_t expected = 1;
  for (const char *fault : {"tag command=0x0124", "corrupt command=0x0124"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(m_sim->injectFault(fault));
    EXPECT_EQ(exchangeCheck(), EACCES);
    EXPECT_EQ(PaskSecurityLost(m_channel), 1);
    ASSERT_EQ(PaskReset(m_channel), 0);
    EXPECT_EQ(PaskSecurityLost(m_channel), 0);
    EXPECT_EQ(exchangeCheck(), 0);
    EXPECT_EQ(agreements(), ++expected);
  }
  // The controller's own refusal is no such fault: the channel stays as it is.
  ASSERT_TRUE(m_sim->injectFault("denied command=0x0124"));
  EXPECT_EQ(exchangeCheck(), EACCES);
  EXPECT_EQ(PaskNeedsReset(m_channel), 0);
  EXPECT_EQ(PaskSecurityLost(m_channel), 0);
  EXPECT_EQ(exchangeCheck(), 0);
  EXPECT_EQ(agreements(), expected);
}

// Four replies lost in a row (the requests carried out): the command layer
// resets and repeats, and once the faults are spent every command works
// again on the same channel object, each reset having negotiated afresh.
TEST_F(ChannelRecoveryTest, CommandsWorkAgainAfterFourLostReplies) {
  PASK::Channel channel(0);
  ASSERT_EQ(command(channel), 0);
  ASSERT_TRUE(m_sim->injectFault("drop count=4 command=0x0124"));
  int failed = 0;
  for (int i = 0; i < 4 && m_sim->control("faults") != "ok 0"; ++i) {
    const int result = command(channel);
    if (result != 0) {
      EXPECT_EQ(result, EAGAIN);
      ++failed;
    }
  }
  EXPECT_EQ(m_sim->control("faults"), "ok 0") << "every lost reply was met";
  // The first command loses its reply and its repeat's; each later one
  // resets the channel it finds untrusted and loses its repeat's.
  EXPECT_EQ(failed, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(command(channel), 0) << "command " << i;
  EXPECT_GE(agreements(), 4u);
  EXPECT_EQ(agreements(), logins());
  EXPECT_EQ(channel.Close(), 0);
}

// A refused login is final for the command layer: no second attempt with
// the same credentials.
TEST_F(ChannelRecoveryTest, ARefusedLoginIsNotTriedAgain) {
  ASSERT_EQ(usePassword("admin", "wrong"), 0);
  PASK::Channel channel(0);
  EXPECT_EQ(command(channel), EACCES);
  EXPECT_EQ(logins(), 1u);
}

// A reply that does not open, then the login of the reset refused (the
// password changed meanwhile): that refusal is final too; each later
// command tries the login once, never twice.
TEST_F(ChannelRecoveryTest, ARefusedLoginAfterASpoiltReplyIsNotTriedAgain) {
  PASK::Channel channel(0);
  ASSERT_EQ(command(channel), 0);
  ASSERT_EQ(usePassword("admin", "wrong"), 0);
  ASSERT_TRUE(m_sim->injectFault("tag command=0x0124"));
  EXPECT_EQ(command(channel), EACCES);
  EXPECT_EQ(logins(), 2u);
  EXPECT_NE(command(channel), 0);
  EXPECT_EQ(logins(), 3u);
  ASSERT_EQ(usePassword("admin", "s3cret"), 0);
  EXPECT_EQ(command(channel), 0);
  EXPECT_EQ(channel.Close(), 0);
}

// The channel closed by the controller, or a reply that does not open: the
// command layer prepares the channel again and the command is carried out.
TEST_F(ChannelRecoveryTest, ACommandAfterAClosedChannelOrASpoiltReplyWorks) {
  PASK::Channel channel(0);
  ASSERT_EQ(command(channel), 0);
  for (const char *fault : {"close command=0x0124", "tag command=0x0124"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(m_sim->injectFault(fault));
    EXPECT_EQ(command(channel), 0);
    EXPECT_EQ(command(channel), 0);
  }
  EXPECT_EQ(channel.Close(), 0);
}

}  // namespace
