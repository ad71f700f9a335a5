// ECDHE key agreement chosen by the environment: "FORCE_ECDHE" counts by its
// existence alone and is read once per process, so these cases live in a
// process of their own.
#include <gtest/gtest.h>

#include <string>

#include "SecurityTestSupport.h"

using vantis::test::BxoSimHarness;
using vantis::test::journalOf;
using vantis::test::ScopedEnv;
using vantis::test::SecuredChannelTest;

namespace {

class EcdheTest : public SecuredChannelTest {
 protected:
  ScopedEnv m_force{"FORCE_ECDHE", ""};  // an empty value counts
};

TEST_F(EcdheTest, ForcedEcdheWithRsaAndEcCertificatesLogsInAndEncrypts) {
  for (const char *key : {"rsa", "ec"}) {
    SCOPED_TRACE(key);
    startController({"--cert-key", key, "--security-state", "5", "--users", writeUsers("op pw\n")});
    ASSERT_EQ(usePassword("op", "pw"), 0);
    openChannel();
    ASSERT_EQ(exchangeCheck(), 0);
    ASSERT_EQ(exchangeCheck(4048), 0);
    const auto agreements = journalOf(*m_sim, 0x0141);
    ASSERT_EQ(agreements.size(), 1u);
    EXPECT_EQ(BxoSimHarness::jsonField(agreements[0], "detail"), "ECDHE");
    ASSERT_TRUE(m_sim->injectFault("tag command=0x0124"));
    EXPECT_EQ(exchangeCheck(), EACCES);
    ASSERT_EQ(PaskReset(m_channel), 0);  // a reply that did not open: the keys are agreed anew
    EXPECT_EQ(exchangeCheck(), 0);
    EXPECT_EQ(journalOf(*m_sim, 0x0141).size(), 2u);
    closeChannel();
    EXPECT_EQ(BxoSimHarness::jsonField(journalOf(*m_sim, 0x0078).back(), "sub"), "1");
    expectNoPlainPayloadAfterAgreement();
    TearDown();
    m_initialized = false;
  }
}

}  // namespace
