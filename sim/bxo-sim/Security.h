#pragma once
// Channel security, controller side: the certificate the controller holds,
// key agreement (RSA-wrapped or ECDHE), logins against configured users and
// the AES-256-GCM form of every eligible packet in both directions.
//
// A connection starts plain; get-certificate gives it an ephemeral ECDH key,
// key agreement switches encryption on (from the next packet), and a login
// gives it a session token. Requests carry the host's token behind their
// payload; replies carry none, so a reply never grows by more than its tag.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Controller.h"
#include "SimCrypto.h"

namespace bxosim {

constexpr std::uint16_t kCommandGetCertificate = 0x0140;
constexpr std::uint16_t kCommandKeyAgreement = 0x0141;
constexpr std::uint16_t kCommandLogin = 0x0078;
constexpr std::uint16_t kCommandCertificateLogin = 0x014A;
constexpr std::size_t kTokenSize = 32;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kIvSize = 12;

// Whether a packet of this service and command travels encrypted once keys
// are agreed (the exempt commands and the event log stay plain).
bool isEncryptable(std::uint8_t service, std::uint16_t command);

class SecurityService;

class SecureChannel : public ChannelSecurity {
 public:
  explicit SecureChannel(const SecurityService &service) : m_service(service) {}

  Inbound openRequest(Bytes &packet, std::uint32_t &errorCode) override;
  bool mayRun(const Request &request) override;
  void sealReply(const Header &request, Bytes &reply) override;
  std::size_t maxPlainReply() const override { return m_keyAgreed ? kMaxPacket - kTagSize : kMaxPacket; }
  bool encrypted() const override { return m_keyAgreed; }
  bool requestWasEncrypted() const override { return m_requestWasEncrypted; }

  // What the security commands change.
  PkeyPtr ephemeralKey;  // from the last get-certificate
  bool keyAgreementDone() const { return m_keyAgreed; }
  void startEncryption(const SecretBytes &key, const std::uint8_t *hostNonce, const std::uint8_t *ourNonce,
                       const Bytes &agreementHash);
  const Bytes &agreementHash() const { return m_agreementHash; }
  // The token that came with the request being handled (zeros when none).
  const std::uint8_t *requestToken() const { return m_requestToken; }
  void startSession(const std::string &token, const std::string &user);
  // Ends the session when `token` is its token; false otherwise.
  bool endSession(const std::uint8_t *token);
  bool hasSession() const { return !m_sessionToken.empty(); }

 private:
  bool tokenIsValid() const;

  const SecurityService &m_service;
  bool m_keyAgreed = false;
  SecretBytes m_key;
  std::uint8_t m_recvIv[kIvSize] = {};
  std::uint8_t m_sendIv[kIvSize] = {};
  Bytes m_agreementHash;
  std::uint8_t m_requestToken[kTokenSize] = {};
  bool m_requestWasEncrypted = false;
  std::string m_sessionToken;
  std::string m_user;
};

struct SimUser {
  std::string password;
  std::uint32_t privileges = 0x1FF;
};

class SecurityService {
 public:
  explicit SecurityService(const SimConfig &config) : m_config(config) {}

  // Makes the certificate (and its CA) in the state folder and reads the
  // users; false with a message on failure.
  bool open(std::string &error);
  // Registers the security commands and gives every connection a SecureChannel.
  void install(Controller &controller);

  const SimConfig &config() const { return m_config; }
  // The access rule for plain requests of a connection without a session.
  bool tokenRequired() const { return m_config.generation >= 5 && m_config.securityState >= 4; }

 private:
  Outcome getCertificate(const Request &request, ChannelContext &context) const;
  Outcome keyAgreement(const Request &request, ChannelContext &context) const;
  Outcome login(const Request &request, ChannelContext &context) const;
  Outcome certificateLogin(const Request &request, ChannelContext &context) const;
  bool readUsers(std::string &error);
  bool checkPassword(const std::string &user, const std::string &password, std::uint32_t &privileges) const;

  const SimConfig &m_config;
  PkeyPtr m_key;
  X509Ptr m_certificate;
  Bytes m_certificateDer;
  std::map<std::string, SimUser> m_users;
};

}  // namespace bxosim
