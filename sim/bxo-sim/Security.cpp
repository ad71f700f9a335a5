/*
 * Takes a connection from plain packets to an encrypted channel with a session. SecurityService
 * holds what all connections share (key, certificate, users), and its handlers change the
 * SecureChannel of the connection that sent the request. An ECDHE key agreement needs the
 * ephemeral key left by get-certificate, and both logins need an agreed key. For each request,
 * openRequest decrypts the packet and keeps the token it carried; mayRun and the logout then
 * compare that token with the session's, and sealReply encrypts the answer.
 */
#include "Security.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "StatusCommands.h"

namespace bxosim {

namespace {

// Only the low 14 bits of a header's length field count as the length, so an encrypted packet can
// state at most 16383 bytes.
constexpr std::uint16_t kLengthMask = 0x3FFF;
constexpr std::size_t kCertificateRequestSize = 10;
constexpr std::size_t kCertificateReplySize = 3602;
constexpr std::size_t kCertificateMax = 3072;
constexpr std::size_t kAgreementRequestSize = 901;
constexpr std::size_t kAgreementReplySize = 28;
constexpr std::size_t kLoginRequestSize = 268;
constexpr std::size_t kLoginReplySize = 56;
constexpr std::size_t kCertLoginRequestSize = 3600;
constexpr std::size_t kCertLoginReplySize = 44;
constexpr std::size_t kNameField = 128;
constexpr std::uint32_t kRefused = 1;  // status word of a refused security request
constexpr const char kControllerSubject[] = "O=Qorva Enterprise,OU=Bxo Firmware,CN=bxo-sim controller";
constexpr const char kCaSubject[] = "O=Qorva Enterprise,OU=Bxo Test,CN=bxo-sim test CA";

// Steps the last four of the IV's 12 bytes as a little-endian counter: FF 00 00 00 becomes 00 01
// 00 00. A carry never reaches the first eight bytes, which stay as the nonce set them.
void advanceCounter(std::uint8_t *iv) {
  std::uint32_t counter = static_cast<std::uint32_t>(iv[8]) | (static_cast<std::uint32_t>(iv[9]) << 8) |
                          (static_cast<std::uint32_t>(iv[10]) << 16) |
                          (static_cast<std::uint32_t>(iv[11]) << 24);
  ++counter;  // wraps at 2^32
  for (int i = 0; i < 4; ++i) iv[8 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
}

// Gives null when the connection has no security object or one of another type, so each handler
// tests the result before using it.
SecureChannel *secureChannelOf(ChannelContext &context) {
  return dynamic_cast<SecureChannel *>(context.security);
}

std::optional<std::uint32_t> loginSubCommand(const Bytes &packet) {
  return readU32(packet, 8);
}

// 32 printable characters (hex), first one never NUL: the host uses the
// token as the REST session's header value.
std::string newToken() {
  // Hex doubles the length, so 16 random bytes make the 32 characters of a token.
  std::uint8_t raw[kTokenSize / 2];
  // An empty string means that no random bytes could be had; both login handlers turn it into a
  // refusal.
  if (!randomBytes(raw, sizeof raw)) return {};
  std::string token = toHex(raw, sizeof raw);
  OPENSSL_cleanse(raw, sizeof raw);
  return token;
}

}  // namespace

// Bit 15 of the command is ignored, so 0x0140 and 0x8140 are both exempt. Key agreement has to be
// exempt: its handler switches encryption on before its own reply is sealed, and the host needs
// the nonce in that reply before it can decrypt anything.
bool isEncryptable(std::uint8_t service, std::uint16_t command) {
  if (service != kServiceCommands) return false;
  switch (command & 0x7FFF) {
    case kCommandStatus:
    case kCommandGetCertificate:
    case kCommandKeyAgreement:
    case kCommandPing:
      return false;
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// SecureChannel

ChannelSecurity::Inbound SecureChannel::openRequest(Bytes &packet, std::uint32_t &errorCode) {
  // Clears what the previous request left, so that a plain request can't pass with the token of an
  // earlier encrypted one.
  std::memset(m_requestToken, 0, sizeof m_requestToken);
  m_requestWasEncrypted = false;
  if (!m_keyAgreed || packet.size() < kHeaderSize) return Inbound::Accept;
  const Header header = readHeader(packet);
  if (!isEncryptable(header.service, header.command)) return Inbound::Accept;
  if ((header.flags & 1) == 0) {
    // After key agreement the host encrypts every eligible request.
    errorCode = kErrorAccessDenied;
    return Inbound::Reject;
  }
  const std::size_t size = packet.size();
  // The lower limit keeps the subtractions below from going under zero: behind the header there
  // must be room for a whole token and a whole tag.
  if ((header.pktLen & kLengthMask) != size || size < kHeaderSize + kTokenSize + kTagSize) {
    errorCode = kErrorMalformed;
    return Inbound::Reject;
  }
  // The tag is the last 16 bytes, and the token the last 32 of the decrypted part. In a 100-byte
  // packet the ciphertext ends at 84, the token fills 52 to 83, and 52 bytes remain as the plain
  // packet.
  const std::size_t cipherEnd = size - kTagSize;
  const bool opened = gcmDecrypt(m_key, m_recvIv, packet.data() + kHeaderSize, cipherEnd - kHeaderSize,
                                 packet.data() + cipherEnd);
  // Both sides count every encrypted packet, whether it opened or not.
  advanceCounter(m_recvIv);
  if (!opened) {
    errorCode = kErrorMalformed;
    return Inbound::Reject;
  }
  const std::size_t plainSize = cipherEnd - kTokenSize;
  std::memcpy(m_requestToken, packet.data() + plainSize, kTokenSize);
  // Shrinking the packet doesn't erase the bytes cut off, so token and tag are wiped first.
  OPENSSL_cleanse(packet.data() + plainSize, size - plainSize);
  packet.resize(plainSize);
  // The length field must match the shortened packet, so that the handlers see it as if it had
  // arrived plain.
  writeU16(packet, 0, static_cast<std::uint16_t>(plainSize));
  m_requestWasEncrypted = true;
  return Inbound::Accept;
}

// The size test comes first because the comparison reads 32 bytes of the session token. Without a
// session that string is empty, so no request token matches, not even one of zeros.
bool SecureChannel::tokenIsValid() const {
  return m_sessionToken.size() == kTokenSize &&
         constantTimeEqual(m_requestToken, reinterpret_cast<const std::uint8_t *>(m_sessionToken.data()),
                           kTokenSize);
}

// Decides from the least demanding case to the strictest: exempt commands, the logins, and
// generations below 5 pass without a token; after that the security state decides whether a token
// is optional or required.
bool SecureChannel::mayRun(const Request &request) {
  const std::uint16_t command = request.header.command & 0x7FFF;
  if (!isEncryptable(request.header.service, command)) return true;
  // The login commands check the channel's state themselves.
  if (command == kCommandLogin || command == kCommandCertificateLogin) return true;
  if (m_service.config().generation < 5) return true;
  // Where tokens are optional, a request without one (32 zeros) passes, but a token that is
  // present must be the session's. One kept from an ended session is therefore refused rather than
  // ignored.
  if (!m_service.tokenRequired()) {
    static const std::uint8_t zeros[kTokenSize] = {};
    return std::memcmp(m_requestToken, zeros, kTokenSize) == 0 || tokenIsValid();
  }
  if (m_service.config().requireEncryption && !m_requestWasEncrypted) return false;
  return tokenIsValid();
}

// Encrypts everything behind the header in place and appends the tag, so a 100-byte reply leaves
// as 116 bytes. The header stays readable, since the receiver needs its length and flag before it
// can decrypt.
void SecureChannel::sealReply(const Header &request, Bytes &reply) {
  if (!m_keyAgreed || reply.size() < kHeaderSize) return;
  const Header header = readHeader(reply);
  if (!isEncryptable(header.service, header.command)) return;
  // Every handler keeps to maxPlainReply; a reply that would not fit is the
  // controller's own failure, never a packet the host cannot take.
  if (reply.size() + kTagSize > kMaxPacket) reply = makeErrorReply(request, kErrorInternal);
  const std::size_t plainSize = reply.size();
  // The buffer grows before the pointers into it are taken, as resizing may move it.
  reply.resize(plainSize + kTagSize);
  if (!gcmEncrypt(m_key, m_sendIv, reply.data() + kHeaderSize, plainSize - kHeaderSize,
                  reply.data() + plainSize)) {
    reply.clear();  // nothing goes out; the host times out
    return;
  }
  // The next reply needs a new IV, because GCM loses its protection when one is used twice with
  // the same key. A failed encryption has returned above without moving the counter.
  advanceCounter(m_sendIv);
  // Length and flag are written after encryption: the length now counts the tag, and bit 0 marks
  // the packet as encrypted.
  writeU16(reply, 0, static_cast<std::uint16_t>(reply.size()));
  reply[7] = static_cast<std::uint8_t>(reply[7] | 1);
}

// The host's nonce starts the receive counter and the controller's nonce the send counter;
// swapping them would make every packet fail to open. A new agreement also drops the session, so
// the host has to log in again. Nothing sets m_keyAgreed back, so the channel stays encrypted
// until it closes.
void SecureChannel::startEncryption(const SecretBytes &key, const std::uint8_t *hostNonce,
                                    const std::uint8_t *ourNonce, const Bytes &agreementHash) {
  m_key = key;
  std::memcpy(m_recvIv, hostNonce, kIvSize);
  std::memcpy(m_sendIv, ourNonce, kIvSize);
  m_agreementHash = agreementHash;
  m_sessionToken.clear();
  m_keyAgreed = true;
}

// A channel has one session at a time: a second login replaces the token, and the first one stops
// matching.
void SecureChannel::startSession(const std::string &token, const std::string &user) {
  m_sessionToken = token;
  m_user = user;
}

bool SecureChannel::endSession(const std::uint8_t *token) {
  if (m_sessionToken.size() != kTokenSize ||
      !constantTimeEqual(token, reinterpret_cast<const std::uint8_t *>(m_sessionToken.data()), kTokenSize))
    return false;
  // Clearing a string may leave its characters in memory, so the token is overwritten first.
  OPENSSL_cleanse(m_sessionToken.data(), m_sessionToken.size());
  m_sessionToken.clear();
  m_user.clear();
  return true;
}

// ---------------------------------------------------------------------------
// SecurityService

bool SecurityService::open(std::string &error) {
  // Any setting other than "ec" gives an RSA key. The choice matters later, since the RSA form of
  // key agreement is refused when the controller holds an EC key.
  const KeyKind kind = m_config.certificateKey == "ec" ? KeyKind::Ec : KeyKind::Rsa;
  m_key = generateKey(kind);
  if (!m_key) {
    error = "cannot generate the controller key";
    return false;
  }
  // With "ca" a new test CA signs the certificate, and the CA's own certificate is written out as
  // PEM. Otherwise the controller's key signs it, and only the issuer name differs: "default"
  // names kDefaultIssuer, anything else the controller itself.
  if (m_config.certificateKind == "ca") {
    const PkeyPtr caKey = generateKey(KeyKind::Rsa);
    const X509Ptr ca =
        caKey ? makeCertificate(caKey.get(), kCaSubject, nullptr, kCaSubject, caKey.get(), true, 1) : nullptr;
    if (!ca || !writePem(m_config.caCertificatePath(), ca.get())) {
      error = "cannot make the test CA " + m_config.caCertificatePath();
      return false;
    }
    m_certificate = makeCertificate(m_key.get(), kControllerSubject, ca.get(), {}, caKey.get(), false, 2);
  } else {
    const std::string issuer = m_config.certificateKind == "default" ? kDefaultIssuer : kControllerSubject;
    m_certificate = makeCertificate(m_key.get(), kControllerSubject, nullptr, issuer, m_key.get(), false, 3);
  }
  if (!m_certificate || !writePem(m_config.certificatePath(), m_certificate.get()) ||
      !writePrivateKeyPem(m_config.privateKeyPath(), m_key.get())) {
    error = "cannot make the controller certificate " + m_config.certificatePath();
    return false;
  }
  m_certificateDer = certificateDer(m_certificate.get());
  // The certificate starts at offset 14 of its reply and the length of the ECDH point sits at
  // 3086, which leaves exactly 3072 bytes.
  if (m_certificateDer.empty() || m_certificateDer.size() > kCertificateMax) {
    error = "the controller certificate does not fit its reply";
    return false;
  }
  return readUsers(error);
}

// Each line holds a name, a password and optional privileges, separated by blanks; "guest pw 7"
// gives privileges 7, and "guest pw" keeps the default 0x1FF. Blank lines and lines starting with
// # are skipped, and a later line replaces an earlier one for the same name. One bad line makes
// the whole start fail.
bool SecurityService::readUsers(std::string &error) {
  std::ifstream file(m_config.usersPath());
  if (!file) return true;  // no users: every password login is refused
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    std::istringstream words(line);
    std::string name, password, privileges;
    if (!(words >> name) || name[0] == '#') continue;
    if (!(words >> password)) {
      error = m_config.usersPath() + ":" + std::to_string(number) + ": a user needs a password";
      return false;
    }
    SimUser user;
    user.password = password;
    if (words >> privileges) {
      const auto value = parseNumber(privileges);
      // The limit is tested before the cast, which would otherwise turn 4294967296 into 0.
      if (!value || *value > 0xFFFFFFFFu) {
        error = m_config.usersPath() + ":" + std::to_string(number) + ": bad privileges " + privileges;
        return false;
      }
      user.privileges = static_cast<std::uint32_t>(*value);
    }
    m_users[name] = user;
  }
  return true;
}

// Sets privileges only on success. The lengths are compared first because the constant-time
// comparison reads the same number of bytes from both strings.
bool SecurityService::checkPassword(const std::string &user, const std::string &password,
                                    std::uint32_t &privileges) const {
  const auto found = m_users.find(user);
  if (found == m_users.end()) return false;
  const std::string &expected = found->second.password;
  if (expected.size() != password.size() ||
      !constantTimeEqual(reinterpret_cast<const std::uint8_t *>(expected.data()),
                         reinterpret_cast<const std::uint8_t *>(password.data()), expected.size()))
    return false;
  privileges = found->second.privileges;
  return true;
}

// The registered handlers and the factory keep a pointer to this service, so it must outlive the
// controller's use of them.
void SecurityService::install(Controller &controller) {
  Dispatcher &dispatcher = controller.dispatcher();
  dispatcher.add(kServiceCommands, kCommandGetCertificate,
                 makeEntry(kCertificateRequestSize, kCertificateReplySize,
                           [this](const Request &r, ChannelContext &c) { return getCertificate(r, c); }));
  dispatcher.add(kServiceCommands, kCommandKeyAgreement,
                 makeEntry(kAgreementRequestSize, kAgreementReplySize,
                           [this](const Request &r, ChannelContext &c) { return keyAgreement(r, c); }));
  dispatcher.add(kServiceCommands, kCommandLogin,
                 makeEntry(
                     kLoginRequestSize, kLoginReplySize,
                     [this](const Request &r, ChannelContext &c) { return login(r, c); }, loginSubCommand));
  dispatcher.add(kServiceCommands, kCommandCertificateLogin,
                 makeEntry(kCertLoginRequestSize, kCertLoginReplySize,
                           [this](const Request &r, ChannelContext &c) { return certificateLogin(r, c); }));
  controller.setSecurityFactory([this] { return std::make_unique<SecureChannel>(*this); });
}

Outcome SecurityService::getCertificate(const Request &request, ChannelContext &context) const {
  SecureChannel *channel = secureChannelOf(context);
  if (channel == nullptr || m_config.generation < 5)
    return Outcome::errorReply(request, kErrorUnknown, "no channel security below generation 5");
  // Each call replaces the ephemeral key, so an agreement based on an earlier reply no longer
  // works.
  channel->ephemeralKey = generateKey(KeyKind::Ec);
  const Bytes point = channel->ephemeralKey ? publicPoint(channel->ephemeralKey.get()) : Bytes();
  // Signing the digest of the point with the certificate's key lets the host check that the ECDH
  // key comes from the certificate's holder.
  const Bytes digest = sha(512, point.data(), point.size());
  const auto signature = point.empty() ? std::nullopt : signDigest(m_key.get(), 512, digest);
  if (!signature || point.size() > 256 || signature->size() > 256)
    return Outcome::errorReply(request, kErrorInternal, "cannot sign the ECDH key");
  // The fields have fixed places, each with its length in front: certificate from 14, point from
  // 3088, signature from 3346. The last two hold up to 256 bytes each, which ends the reply at
  // 3602.
  Outcome outcome = statusOutcome(request, context, kCertificateReplySize, 0);
  writeU16(outcome.reply, 12, static_cast<std::uint16_t>(m_certificateDer.size()));
  writeBytes(outcome.reply, 14, m_certificateDer.data(), m_certificateDer.size());
  writeU16(outcome.reply, 3086, static_cast<std::uint16_t>(point.size()));
  writeBytes(outcome.reply, 3088, point.data(), point.size());
  writeU16(outcome.reply, 3344, static_cast<std::uint16_t>(signature->size()));
  writeBytes(outcome.reply, 3346, signature->data(), signature->size());
  outcome.detail = m_config.certificateKey;
  return outcome;
}

// Gets a 32-byte session key in one of two ways, chosen by the byte at 900: 1 means ECDHE, any
// other value RSA. Each way leaves sessionKey empty on failure, so all these failures end in the
// same refused status.
Outcome SecurityService::keyAgreement(const Request &request, ChannelContext &context) const {
  SecureChannel *channel = secureChannelOf(context);
  if (channel == nullptr || m_config.generation < 5)
    return Outcome::errorReply(request, kErrorUnknown, "no channel security below generation 5");
  const Bytes &packet = request.packet;
  const bool ecdhe = readU8(packet, 900) == 1;
  const std::size_t keyLength = readU16(packet, 8);
  std::optional<SecretBytes> sessionKey;
  if (keyLength == 0 || keyLength > 256) {
    sessionKey = std::nullopt;
  } else if (ecdhe) {
    if (channel->ephemeralKey) {
      const auto secret = sharedSecret(channel->ephemeralKey.get(), packet.data() + 10, keyLength);
      if (secret) sessionKey = deriveChannelKey(*secret);
    }
    // The key goes even when the agreement failed, so another ECDHE attempt needs a new
    // get-certificate.
    channel->ephemeralKey.reset();  // one agreement per ephemeral key
  } else if (isRsaKey(m_key.get())) {
    // RSA unwraps a 32-byte AES key, and that key decrypts the session key. The wrapped data
    // starts at 286 and may take 598 bytes, up to the host's nonce at 884.
    const auto wrapKey = rsaDecrypt(m_key.get(), packet.data() + 10, keyLength);
    const std::size_t wrappedLength = readU16(packet, 284);
    if (wrapKey && wrapKey->size() == 32 && wrappedLength > 0 && wrappedLength <= 598)
      sessionKey = aesCbcDecrypt(*wrapKey, packet.data() + 266, packet.data() + 286, wrappedLength);
  }
  const std::string mode = ecdhe ? "ECDHE" : "RSA";
  if (!sessionKey || sessionKey->size() != 32)
    return statusOutcome(request, context, kAgreementReplySize, kRefused, mode + " key agreement refused");
  Outcome outcome = statusOutcome(request, context, kAgreementReplySize, 0, mode);
  // Only the first 12 bytes are random; the last four stay zero, but all 16 go into the reply and
  // so into the hash below.
  std::uint8_t nonce[16] = {};
  if (!randomBytes(nonce, kIvSize)) return Outcome::errorReply(request, kErrorInternal, "no random bytes");
  writeBytes(outcome.reply, 12, nonce, sizeof nonce);
  // The hash covers request bytes 8 to 900 and reply bytes 8 to 27, 913 bytes in all, so the nonce
  // must already be in the reply. The certificate login later checks the client's signature
  // against this hash.
  Bytes hashed(packet.begin() + 8, packet.begin() + kAgreementRequestSize);
  hashed.insert(hashed.end(), outcome.reply.begin() + 8, outcome.reply.begin() + kAgreementReplySize);
  // The host's send nonce block sits at 884; its first 12 bytes are its IV.
  channel->startEncryption(*sessionKey, packet.data() + 884, nonce, sha(384, hashed.data(), hashed.size()));
  return outcome;
}

Outcome SecurityService::login(const Request &request, ChannelContext &context) const {
  SecureChannel *channel = secureChannelOf(context);
  if (channel == nullptr || !channel->keyAgreementDone())
    return Outcome::errorReply(request, kErrorAccessDenied, "login before key agreement");
  const std::uint32_t sub = readU32(request.packet, 8);
  if (sub == 1) {
    // A logout has to carry the session's own token; without a session, or with another token, it
    // gets the refused status.
    const bool ended = channel->endSession(channel->requestToken());
    return statusOutcome(request, context, kLoginReplySize, ended ? 0 : kRefused, "logout");
  }
  if (sub != 0) return Outcome::errorReply(request, kErrorUnknown, "unknown login sub-command");
  auto user = readText(request.packet, 12, kNameField);
  auto password = readText(request.packet, 140, kNameField);
  std::uint32_t privileges = 0;
  const bool valid = user && password && checkPassword(*user, *password, privileges);
  if (password) OPENSSL_cleanse(password->data(), password->size());
  const std::string token = valid ? newToken() : std::string();
  // An empty token stands for both wrong credentials and missing random bytes. Past this point the
  // login was valid, so user holds a value.
  if (token.empty())
    return statusOutcome(request, context, kLoginReplySize, kRefused, "login refused: " + user.value_or("?"));
  channel->startSession(token, *user);
  Outcome outcome = statusOutcome(request, context, kLoginReplySize, 0, "login: " + *user);
  writeU32(outcome.reply, 20, privileges);
  writeBytes(outcome.reply, 24, reinterpret_cast<const std::uint8_t *>(token.data()), kTokenSize);
  return outcome;
}

// A client logs in by signing the hash of this channel's key agreement. The signature lies at 24
// with room for 512 bytes, and the certificate follows at 536.
Outcome SecurityService::certificateLogin(const Request &request, ChannelContext &context) const {
  SecureChannel *channel = secureChannelOf(context);
  if (channel == nullptr || !channel->keyAgreementDone())
    return Outcome::errorReply(request, kErrorAccessDenied, "certificate login before key agreement");
  const Bytes &packet = request.packet;
  const std::uint32_t certLength = readU32(packet, 16);
  const std::uint32_t signatureLength = readU32(packet, 20);
  const auto refused = [&](const std::string &why) {
    return statusOutcome(request, context, kCertLoginReplySize, kRefused,
                         "certificate login refused: " + why);
  };
  if (m_config.clientCaFile.empty()) return refused("no client CA configured");
  // The limits keep both fields inside the 3600-byte request: 3600 less 536 leaves 3064 bytes for
  // the certificate.
  if (certLength == 0 || certLength > kCertLoginRequestSize - 536 || signatureLength == 0 ||
      signatureLength > 512)
    return refused("bad lengths");
  const X509Ptr cert = certificateFromDer(packet.data() + 536, certLength);
  if (!cert) return refused("certificate does not parse");
  if (!verifiesAgainst(cert.get(), m_config.clientCaFile))
    return refused("certificate not issued by the client CA");
  // The key is borrowed from the certificate, so it is not freed here and is valid only while cert
  // lives.
  EVP_PKEY *key = X509_get0_pubkey(cert.get());
  // A certificate alone can be copied; the signature shows that the client holds its private key,
  // and the hash ties the proof to this one channel.
  if (key == nullptr ||
      !verifyDigest(key, 384, channel->agreementHash(), packet.data() + 24, signatureLength))
    return refused("signature of the key agreement does not verify");
  const std::string token = newToken();
  if (token.empty()) return refused("no random bytes");
  channel->startSession(token, "certificate");
  Outcome outcome = statusOutcome(request, context, kCertLoginReplySize, 0, "certificate login");
  writeBytes(outcome.reply, 12, reinterpret_cast<const std::uint8_t *>(token.data()), kTokenSize);
  return outcome;
}

}  // namespace bxosim
