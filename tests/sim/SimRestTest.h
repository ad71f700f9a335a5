#pragma once
// A test of the simulator's REST service: a fresh simulator on the test's
// own path root, one channel to it and the REST client of SimClient.h.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BxoSimHarness.h"
#include "SimClient.h"

namespace vantis::test::simclient {

class SimRestTest : public ::testing::Test {
 protected:
  explicit SimRestTest(std::vector<std::string> args = {}) : m_sim(std::move(args)) {}
  void SetUp() override {
    ASSERT_TRUE(m_sim.start()) << m_sim.log();
    m_channel = std::make_unique<Channel>(m_sim.nodePath(0));
    ASSERT_TRUE(m_channel->connected());
    m_rest = std::make_unique<RestClient>(m_sim, *m_channel);
  }
  void TearDown() override { EXPECT_TRUE(m_sim.stop()) << m_sim.log(); }
  // Stores a document directly, as a test seeding the controller does.
  bool seed(const std::string &path, const std::string &document) const {
    return m_sim.controlOk("rest-put " + BxoSimHarness::percentEncode(path) + " " +
                           BxoSimHarness::hex(document));
  }
  // The stored document, or "?" when there is none.
  std::string stored(const std::string &path) const {
    const std::string reply = m_sim.control("rest-get " + BxoSimHarness::percentEncode(path));
    const auto data = reply.rfind(' ');
    return reply.rfind("ok ", 0) == 0 ? BxoSimHarness::unhex(reply.substr(data + 1)) : "?";
  }

  BxoSimHarness m_sim;
  std::unique_ptr<Channel> m_channel;
  std::unique_ptr<RestClient> m_rest;
};

}  // namespace vantis::test::simclient
