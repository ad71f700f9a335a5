#pragma once
// A secured channel against the simulated controller (bxo-sim, a child
// process that links OpenSSL itself): start the controller with its
// options, open a channel, exchange a small command, and read the journal
// of what the controller received.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../sim/BxoSimHarness.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "qorvasrv/Credentials.h"
#include "qorvasrv/PaskAPI.h"
#include "qorvasrv/PaskSecurity.h"

namespace vantis::test {

// The journal lines of one command (decimal text as the journal writes it).
inline std::vector<std::string> journalOf(const BxoSimHarness &sim, int command) {
  std::vector<std::string> found;
  for (const std::string &line : sim.journal())
    if (BxoSimHarness::jsonField(line, "command") == std::to_string(command)) found.push_back(line);
  return found;
}

// A request of `length` bytes for the liveness command 0x0124, which needs
// a session on a controller that requires security.
inline std::vector<unsigned char> checkRequest(std::uint32_t length = 8, std::uint16_t sequence = 0x1234) {
  std::vector<unsigned char> request(length, 0);
  request[0] = static_cast<unsigned char>(length);
  request[1] = static_cast<unsigned char>(length >> 8);
  request[2] = static_cast<unsigned char>(sequence);
  request[3] = static_cast<unsigned char>(sequence >> 8);
  request[4] = 0x24;
  request[5] = 0x01;
  return request;
}

class SecuredChannelTest : public ::testing::Test {
 protected:
  // Starts the controller (generation 5 unless the arguments say otherwise)
  // and the channel module.
  void startController(std::vector<std::string> args = {}) {
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    ASSERT_EQ(PaskInitialize(nullptr), 0);
    m_initialized = true;
  }
  void TearDown() override {
    closeChannel();
    if (m_initialized) PaskTerminate();
    PaskSetRequireValidatedCertificate(false);
    PaskSetSecurityWarningHandler(nullptr);
    // A clean exit also means the controller's sanitizers found nothing.
    if (m_sim) {
      EXPECT_TRUE(m_sim->stop()) << m_sim->log();
    }
  }

  HCHANNEL openChannel() {
    closeChannel();
    EXPECT_EQ(PaskCreate(&m_channel), 0);
    return m_channel;
  }
  void closeChannel() {
    if (m_channel != nullptr) PaskClose(m_channel);
    m_channel = nullptr;
  }
  int exchangeCheck(std::uint32_t length = 8) {
    const std::vector<unsigned char> request = checkRequest(length);
    unsigned char reply[24] = {};
    return PaskPacketExchange(m_channel, request.data(), reply, sizeof reply);
  }

  // A users file outside the simulator's state folder (start() wipes that).
  std::string writeUsers(const std::string &lines) {
    const std::string path = vantis::pathRoot() + "/sim-users";
    writeFile(path, lines);
    return path;
  }

  static int usePassword(const char *user, const char *password) {
    QORVASRV_CREDENTIALS credentials;
    credentials.CredentialType = QORVASRV_CREDENTIALS_USER_PASSWORD;
    credentials.pszUserName = const_cast<char *>(user);
    credentials.pszPassword = const_cast<char *>(password);
    return PaskUseCredentials(&credentials);
  }
  static int useNoCredentials() {
    QORVASRV_CREDENTIALS credentials;
    credentials.CredentialType = QORVASRV_CREDENTIALS_NONE;
    return PaskUseCredentials(&credentials);
  }

  // Every request of the channel after key agreement must have arrived as
  // ciphertext, and every reply must have left as ciphertext, except the
  // commands that always travel plain.
  void expectNoPlainPayloadAfterAgreement() const {
    std::map<std::string, bool> agreed;  // per connection
    int encryptedSeen = 0;
    for (const std::string &line : m_sim->journal()) {
      const std::string command = BxoSimHarness::jsonField(line, "command");
      const std::string connection = BxoSimHarness::jsonField(line, "conn");
      if (BxoSimHarness::jsonField(line, "service") != "0") continue;
      const bool exempt = command == "2" || command == "320" || command == "321" || command == "4095";
      if (command == "321") agreed[connection] = BxoSimHarness::jsonField(line, "status") == "0";
      if (!agreed[connection] || exempt) continue;
      EXPECT_EQ(BxoSimHarness::jsonField(line, "encrypted"), "true") << line;
      EXPECT_EQ(BxoSimHarness::jsonField(line, "replyEncrypted"), "true") << line;
      ++encryptedSeen;
    }
    EXPECT_FALSE(agreed.empty());
    EXPECT_GT(encryptedSeen, 0);
  }

  std::unique_ptr<BxoSimHarness> m_sim;
  HCHANNEL m_channel = nullptr;
  bool m_initialized = false;
  ScopedEnv m_scale{"VANTIS_TIME_SCALE", "100"};
};

}  // namespace vantis::test
