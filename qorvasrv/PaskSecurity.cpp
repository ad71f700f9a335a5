/*
 * Secures controller channels: it agrees an AES-256-GCM key per channel, logs in for a session
 * token, seals outgoing packets and opens replies. PaskSec_CreateChannel builds the channel's
 * context, PaskSec_NegotiateEncryption fills its key and nonces, PaskSec_Authenticate its token,
 * and PaskSec_CloseChannel logs out and wipes it; they must run in that order. The security
 * requests go through the same PaskPacketExchangeSpecifyTimeout as ordinary packets, so the
 * channel core calls back into the send and receive hooks here. The controller's generation,
 * version and security state, the credentials and the privileges are process-wide and shared by
 * the channels.
 */
#include "qorvasrv/PaskSecurity.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "qorvasrv/Credentials.h"
#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/ECDH.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/KDF.h"
#include "qorvasrv/MsgDigest.h"
#include "qorvasrv/PublicKey.h"
#include "qorvasrv/RNG.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/SymmetricCipher.h"
#include "qorvasrv/SymmetricKey.h"
#include "qorvasrv/Util.h"
#include "qorvasrv/obscure.h"

namespace crypto = qorvasrv::crypto;

namespace {

constexpr std::size_t kContextSize = 688;
constexpr std::size_t kTokenSize = 32;
constexpr std::size_t kTagSize = 16;
// The IV is the first 12 bytes of a 16-byte nonce block; the other four bytes travel in the key
// agreement but take no part in sealing.
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kNonceBlockSize = 16;
constexpr std::size_t kAgreementHashSize = 48;
// 32 + 16 = 48 bytes, which is why a plain request on a secured channel may be at most 4096 - 48 =
// 4048 bytes.
constexpr std::uint32_t kSecureOverhead = kTokenSize + kTagSize;

// Fixed fields of the security requests.
constexpr std::uint16_t kCommandStatus = 0x0002;
constexpr std::uint16_t kCommandCredentialCheck = 0x0124;
constexpr std::uint16_t kCommandGetCertificate = 0x0140;
constexpr std::uint16_t kCommandKeyAgreement = 0x0141;
constexpr std::uint16_t kCommandLogin = 0x0078;
constexpr std::uint16_t kCommandCertificateLogin = 0x014A;
// Login and logout share one command and differ in the word at offset 8, so their separate
// sequence numbers also keep their replies apart.
constexpr std::uint16_t kSeqStatus = 0xFF01, kSeqCredentialCheck = 0xFF02, kSeqGetCertificate = 0xFF03,
                        kSeqKeyAgreement = 0xFF04, kSeqLogin = 0xFF05, kSeqLogout = 0xFF06,
                        kSeqCertificateLogin = 0xFF07;
constexpr int kStatusTimeoutMs = 30000;
// The sizes follow from the last field of each layout: the certificate reply ends at 3346 + 256 =
// 3602, the login request at 140 + 128 = 268, the login reply at 24 + 32 = 56. Moving a field
// means changing its size here too.
constexpr std::uint32_t kStatusReplySize = 100, kCredentialCheckReplySize = 24, kCertificateReplySize = 3602,
                        kAgreementRequestSize = 901, kAgreementReplySize = 28, kLoginRequestSize = 268,
                        kLoginReplySize = 56, kCertLoginRequestSize = 3600, kCertLoginReplySize = 44;
constexpr std::size_t kNameField = 128;  // user name and password fields, NUL included
constexpr CHANNELPURPOSE kPurposeStatus = 8;
constexpr CHANNELPURPOSE kPurposeCredentialCheck = 1;
// Generation 5, firmware 1.40: the oldest controller that can run CNSA.
constexpr std::uint32_t kCnsaMinimumVersion = 0x050127FF;
// The security states are compared by order: above this one security is required, above kStateFips
// the stricter key agreement rules apply as well.
constexpr int kStateProduction = 3;
constexpr int kStateFips = 5;

// The per-channel record, inside the channel's 688-byte context. The key
// and the cipher are made by the first negotiation of the channel and
// destroyed at close, so a channel that never negotiates owns nothing.
struct SecurityContext {
  // The cipher is handed a raw pointer to this key. Members are destroyed in reverse order, so the
  // cipher, declared after the key, goes first.
  std::unique_ptr<crypto::SymmetricKey> sessionKey;
  std::unique_ptr<crypto::SymmetricCipher> cipher;
  // This side draws the send nonce and tells the controller; the receive nonce comes from the
  // controller's agreement reply. Each direction therefore counts on its own.
  unsigned char sendNonce[kNonceBlockSize];  // bytes 0-11 the send IV, counter at 8-11
  unsigned char recvNonce[kNonceBlockSize];  // bytes 0-11 the receive IV
  unsigned char token[kTokenSize];           // all zero without a session
  // Filled by keyAgreement and wiped by the certificate login, so it serves one login per
  // negotiation.
  unsigned char agreementHash[kAgreementHashSize];
};
static_assert(sizeof(SecurityContext) <= kContextSize, "the security context fits its 688 bytes");

// Starts true, so nothing is secured until PaskSec_Initialize has found the crypto library usable.
std::atomic<bool> s_SecurityDisabled{true};
QORVASRV_CREDENTIALS s_Credentials;
// Privileges of the latest login on any channel; 0 means none is known, and PaskGetUserPrivileges
// then makes a login happen.
std::uint32_t s_Privileges = 0;
std::atomic<bool> s_RequireValidatedCertificate{false};
std::atomic<bool> s_CertificateRefused{false};
std::atomic<PASK_SECURITY_WARNING_HANDLER> s_WarningHandler{nullptr};

// Only the variable's existence counts, read once.
bool forceECDHE() {
  static const bool force = std::getenv("FORCE_ECDHE") != nullptr;
  return force;
}

SecurityContext *contextOf(HCHANNEL hChannel) {
  return static_cast<SecurityContext *>(PaskGetSecurityContext(hChannel));
}

void *channelPointer(HCHANNEL hChannel) {
  return static_cast<void *>(hChannel);
}

// Assembles the value from single bytes, so the field's address needs no alignment: bytes 34 12
// give 0x1234.
std::uint16_t readLe16(const unsigned char *p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t readLe32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void writeLe16(unsigned char *p, std::uint32_t value) {
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
}

void writeLe32(unsigned char *p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The flag is just a header bit here. PaskSec_ShouldEncryptPacket decides by service and command,
// so the certificate and agreement requests carry the flag although it answers false for them.
void fillHeader(unsigned char *packet, std::uint32_t length, std::uint16_t sequence, std::uint16_t command,
                std::uint8_t flags) {
  writeLe16(packet, length);
  writeLe16(packet + 2, sequence);
  writeLe16(packet + 4, command);
  packet[6] = PASK_SERVICE_COMMANDS;
  packet[7] = flags;
}

// The counter in bytes 8-11 of a nonce block, wrapping at 2^32.
void advanceCounter(unsigned char *nonce) {
  // The addition carries through the four little-endian bytes: FF 00 00 00 becomes 00 01 00 00.
  // The random bytes 0-7 stay as negotiated.
  writeLe32(nonce + 8, readLe32(nonce + 8) + 1);
}

// The status is the first payload word, so a reply passed here must have room for at least 12
// bytes.
std::uint32_t statusOf(const unsigned char *reply) {
  return readLe32(reply + 8);
}

void warnAdministrator(const char *message) {
  QDEBUG(DEBUG_LEVEL_WARNING, "%s\n", message);
  // The handler is loaded once into a local; a concurrent change to null can't slip in between the
  // test and the call.
  if (const PASK_SECURITY_WARNING_HANDLER handler = s_WarningHandler.load()) handler(message);
}

// Key material lives on the stack of one request; this wipes it on every
// way out.
template <std::size_t N>
struct WipedBuffer {
  unsigned char bytes[N] = {};
  ~WipedBuffer() { SecureZeroMemory(bytes, N); }
};

// One security request on the channel; a non-zero status gives 8.
int exchangeSecurityRequest(HCHANNEL hChannel, const unsigned char *request, unsigned char *reply,
                            std::uint32_t replySize, int timeoutMs, const char *what) {
  // A time-out of 0 selects the channel's own receive time-out. Failures of the exchange are
  // passed on unchanged.
  const int r = PaskPacketExchangeSpecifyTimeout(hChannel, request, reply, replySize, timeoutMs);
  if (r != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSecurity: %s transaction failed (%d)\n", what, r);
    return r;
  }
  if (statusOf(reply) != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSecurity: %s command failed (%08lX)\n", what,
           static_cast<unsigned long>(statusOf(reply)));
    // A refusal by the controller gets its own value, apart from transport failures, so that login
    // can turn it into EACCES.
    return ENOEXEC;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Key agreement

int keyAgreement(HCHANNEL hChannel, SecurityContext &context, unsigned char *request) {
  // The common end of both agreement methods. The caller has filled the body from offset 8 on;
  // this adds the header, sends the request and takes the controller's nonce from the reply.
  if (PASKSEC::s_Generation < 5) return EOPNOTSUPP;
  fillHeader(request, kAgreementRequestSize, kSeqKeyAgreement, kCommandKeyAgreement, PASK_FLAG_ENCRYPTED);
  WipedBuffer<kAgreementReplySize> reply;
  int r = exchangeSecurityRequest(hChannel, request, reply.bytes, sizeof reply.bytes, 0, "KeyAgreement");
  if (r != 0) return r;
  // The reply is 8 header bytes, 4 status bytes and the 16-byte nonce, 28 in all. Replies are
  // opened with this nonce from now on.
  std::memcpy(context.recvNonce, reply.bytes + 12, kNonceBlockSize);
  // The certificate login signs this hash of both halves of the agreement.
  crypto::MsgDigest hash(crypto::Algorithm::SHA384);
  // Hashed are the 893 request bytes after the header, then the reply's status and nonce (20
  // bytes). The request must still be exactly as sent, so negotiate wipes it only after this has
  // returned.
  if (hash.Update(request + 8, kAgreementRequestSize - 8) != 0 || hash.Update(reply.bytes + 8, 20) != 0 ||
      hash.Finish(context.agreementHash, sizeof context.agreementHash) != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSecurity: Can't generate KeyAgreement packet hash\n");
    return EACCES;
  }
  return 0;
}

// Fields of the get-certificate reply.
struct CertificateReply {
  // The pointers lead into the reply buffer and own nothing; the buffer must outlive the whole
  // agreement.
  const unsigned char *certificate;
  std::size_t certificateLength;
  const unsigned char *ecdhKey;
  std::size_t ecdhKeyLength;
  const unsigned char *signature;
  std::size_t signatureLength;
};

// Reads three fields, each a 16-bit length followed by a fixed area: 14 + 3072 = 3086 is where the
// next length sits, and 3088 + 256 = 3344 the one after. The lengths come from the controller, so
// the fields may be used only when this returns true.
bool parseCertificateReply(const unsigned char *reply, CertificateReply &out) {
  out.certificate = reply + 14;
  out.certificateLength = readLe16(reply + 12);
  out.ecdhKey = reply + 3088;
  out.ecdhKeyLength = readLe16(reply + 3086);
  out.signature = reply + 3346;
  out.signatureLength = readLe16(reply + 3344);
  return out.certificateLength <= 3072 && out.ecdhKeyLength <= 256 && out.signatureLength <= 256;
}

int agreeEcdhe(HCHANNEL hChannel, SecurityContext &context, const crypto::PublicKeyContext &certificate,
               const CertificateReply &fields, unsigned char *request) {
  // The last byte of the request names the method: 1 for ECDHE, 0 for RSA.
  request[900] = 1;
  {
    WipedBuffer<64> digest;
    // The signature covers the raw bytes of the controller's ECDH key. Checking it with the
    // certificate's key ties the ECDH key to that certificate, so it has to succeed before the key
    // is imported below.
    int r = crypto::_CreateMsgDigest(crypto::Algorithm::SHA512, fields.ecdhKey, fields.ecdhKeyLength,
                                     digest.bytes, sizeof digest.bytes);
    if (r == 0)
      r = certificate.VerifyMsgDigest(crypto::Algorithm::SHA512, digest.bytes, sizeof digest.bytes,
                                      fields.signature, fields.signatureLength);
    std::memset(digest.bytes, 0xFF, sizeof digest.bytes);
    if (r != 0) {
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_KeyAgreement_ECDHE: Unable to verify Bxo's ECDH public key\n");
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_KeyAgreement_ECDHE: %s\n", QORVASRV_GetMessage(r));
      return EACCES;
    }
  }
  QDEBUG(DEBUG_LEVEL_INFO, "PaskSec_KeyAgreement_ECDHE: Bxo's ECDH public key verified\n");
  crypto::ECDH ecdh;
  // Room on entry, actual length after the export. The key area runs from 10 to 266, and its
  // length field at 8 can be written only once the export has set this.
  std::size_t publicLength = 256;
  // The steps build on each other and stop at the first failure: curve, own key pair, export, peer
  // key, shared secret, derived key. The derived key replaces the contents of the existing session
  // key object, after which the cipher is keyed with it again.
  if (ecdh.SetCurve(crypto::Algorithm::ECDH_P384) != 0 || ecdh.GenerateKeyPair() != 0 ||
      ecdh.ExportOurPublicKey(request + 10, &publicLength) != 0 ||
      ecdh.ImportPeerPublicKey(fields.ecdhKey, fields.ecdhKeyLength) != 0 ||
      ecdh.ComputeSharedSecret() != 0 ||
      ecdh.DeriveKey(crypto::Algorithm::KDF_TREM, *context.sessionKey) != 0 ||
      context.cipher->SetKey(context.sessionKey.get()) != 0)
    return EACCES;
  writeLe16(request + 8, static_cast<std::uint32_t>(publicLength));
  return keyAgreement(hChannel, context, request);
}

int agreeRsa(HCHANNEL hChannel, SecurityContext &context, const crypto::PublicKeyContext &certificate,
             unsigned char *request) {
  // The wrapping key is encrypted directly with the certificate's key, which therefore has to be
  // an RSA key; the ECDHE path uses the certificate only to verify a signature.
  switch (certificate.GetPubKeyAlgorithm()) {
    case crypto::Algorithm::RSA1024:
    case crypto::Algorithm::RSA2048:
    case crypto::Algorithm::RSA4096:
      break;
    default:
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_KeyAgreement_RSA: Certificate must use RSA public key\n");
      return EACCES;
  }
  request[900] = 0;
  WipedBuffer<crypto::SymmetricKey::kMaxKeyBytes> keyBytes;
  crypto::SymmetricKey wrapKey(crypto::Algorithm::AES256_CBC);
  crypto::SymmetricCipher wrapCipher;
  // The wrapped key area starts at 286, and 286 + 598 = 884 is where the send nonce begins.
  std::size_t wrappedLength = 598;
  std::size_t encryptedWrapKeyLength = 256;
  // Wraps in two layers: a random session key is encrypted with a random AES-256-CBC key, and that
  // key with the certificate's RSA key. The CBC IV at 266 must be drawn before Encrypt uses it.
  // keyBytes holds the session key first and is then reused for the wrapping key, so the two
  // exports can't be swapped or merged.
  const bool prepared =
      context.sessionKey->GenerateRandomKey() == 0 && context.cipher->SetKey(context.sessionKey.get()) == 0 &&
      wrapKey.GenerateRandomKey() == 0 && crypto::GenerateRandomBytes(request + 266, 16) == 0 &&
      wrapCipher.SetKey(&wrapKey) == 0 && context.sessionKey->ExportKey(keyBytes.bytes) == 0 &&
      wrapCipher.Encrypt(keyBytes.bytes, 32, request + 286, &wrappedLength, request + 266, 16) == 0 &&
      wrapKey.ExportKey(keyBytes.bytes) == 0 &&
      certificate.Encrypt(keyBytes.bytes, 32, request + 10, &encryptedWrapKeyLength) == 0;
  std::memset(keyBytes.bytes, 0xFF, sizeof keyBytes.bytes);
  if (!prepared) return EACCES;
  // Both length fields are written after the chain because Encrypt turns the room passed in into
  // the length produced.
  writeLe16(request + 284, static_cast<std::uint32_t>(wrappedLength));
  writeLe16(request + 8, static_cast<std::uint32_t>(encryptedWrapKeyLength));
  return keyAgreement(hChannel, context, request);
}

// What the certificate check means for the channel: 0 to go on, 13 to refuse.
int checkCertificate(const crypto::PublicKeyContext &certificate) {
  const int r = certificate.ValidateCertificate();
  // Recorded before any return, so a certificate that validates also clears a refusal left by an
  // earlier channel.
  s_CertificateRefused = r != 0 && s_RequireValidatedCertificate;
  if (r == 0) return 0;
  // The kind of failure changes only the text and level of the log; whether the channel goes on
  // depends on s_RequireValidatedCertificate alone.
  if (r == QORVASRV_E_DEFAULT_CERTIFICATE) {
    QDEBUG(DEBUG_LEVEL_WARNING, "PaskSec_NegotiateEncryption: Default Bxo certificate can't be validated\n");
  } else if (r == QORVASRV_E_SELF_SIGNED) {
    QDEBUG(DEBUG_LEVEL_WARNING,
           "PaskSec_NegotiateEncryption: Certificate is self-signed and can't be validated\n");
  } else {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_NegotiateEncryption: Unable to validate certificate\n");
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_NegotiateEncryption: %s\n", QORVASRV_GetMessage(r));
  }
  if (s_RequireValidatedCertificate) {
    QDEBUG(DEBUG_LEVEL_ERROR,
           "PaskSec_NegotiateEncryption: Channel refused: the controller certificate must validate\n");
    return EACCES;
  }
  // Without the requirement a failed validation does not stop the negotiation; the log and the
  // installed handler are told instead.
  warnAdministrator(
      "PaskSecurity: The controller certificate did not validate and is accepted; enable the required "
      "certificate validation to refuse such channels");
  return 0;
}

int negotiate(HCHANNEL hChannel, SecurityContext &context, bool ecdhe) {
  // The buffer stays alive to the end of the function because the parsed fields, among them the
  // ECDH key that agreeEcdhe reads, point into it.
  auto reply = std::make_unique<unsigned char[]>(kCertificateReplySize);
  unsigned char request[10] = {};
  fillHeader(request, sizeof request, kSeqGetCertificate, kCommandGetCertificate, PASK_FLAG_ENCRYPTED);
  writeLe16(request + 8, 1);
  int r = exchangeSecurityRequest(hChannel, request, reply.get(), kCertificateReplySize, 0, "GetCertificate");
  if (r != 0) return r;
  CertificateReply fields{};
  const bool fieldsFit = parseCertificateReply(reply.get(), fields);
  QDEBUG(DEBUG_LEVEL_DETAIL, "PaskSec_NegotiateEncryption: Certificate size = %d bytes\n",
         static_cast<int>(fields.certificateLength));
  crypto::PublicKeyContext certificate;
  // Lengths that don't fit skip the import and take the same error path as a certificate that
  // can't be parsed.
  r = fieldsFit
          ? certificate.ImportCertificate(fields.certificate, fields.certificateLength, crypto::Encoding::DER)
          : QORVASRV_E_INVALID_SIZE;
  if (r != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_NegotiateEncryption: Certificate parse failed\n");
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_NegotiateEncryption: %s\n", QORVASRV_GetMessage(r));
    return EACCES;
  }
  if ((r = checkCertificate(certificate)) != 0) return r;
  // Every negotiation draws a new nonce to go with the new key, so the counter in bytes 8-11
  // starts from a random value, not from 0.
  if (crypto::GenerateRandomBytes(context.sendNonce, kIvSize) != 0) return EACCES;
  std::memset(context.sendNonce + kIvSize, 0, kNonceBlockSize - kIvSize);
  auto agreement = std::make_unique<unsigned char[]>(kAgreementRequestSize);
  std::memset(agreement.get(), 0, kAgreementRequestSize);
  // The controller needs this nonce to open what is sent later. It has to be in place before
  // either agreement runs, since they send the request themselves; 884 + 16 = 900 is the method
  // byte.
  std::memcpy(agreement.get() + 884, context.sendNonce, kNonceBlockSize);
  r = ecdhe ? agreeEcdhe(hChannel, context, certificate, fields, agreement.get())
            : agreeRsa(hChannel, context, certificate, agreement.get());
  // Done on success and failure alike, after keyAgreement has hashed the buffer.
  SecureZeroMemory(agreement.get(), kAgreementRequestSize);
  return r;
}

// ---------------------------------------------------------------------------
// Login and logout

int loginWithPassword(HCHANNEL hChannel, SecurityContext &context, const char *user, const char *password) {
  // The login request is itself an encrypted command, so the keys must already be agreed. It is
  // sealed with the all-zero token that PaskSec_Authenticate has just left in the context.
  WipedBuffer<kLoginRequestSize> request;
  fillHeader(request.bytes, kLoginRequestSize, kSeqLogin, kCommandLogin, PASK_FLAG_ENCRYPTED);
  // 0 in this word opens a session; logout sends the same command with 1.
  writeLe32(request.bytes + 8, 0);
  // At most 127 characters are copied into a zeroed 128-byte field, so a NUL always follows; a
  // longer name or password is cut.
  std::strncpy(reinterpret_cast<char *>(request.bytes + 12), user, kNameField - 1);
  std::strncpy(reinterpret_cast<char *>(request.bytes + 140), password, kNameField - 1);
  WipedBuffer<kLoginReplySize> reply;
  const int r = exchangeSecurityRequest(hChannel, request.bytes, reply.bytes, kLoginReplySize, 0, "Login");
  // Clears the plain password as soon as the exchange is over, before the reply is looked at.
  SecureZeroMemory(request.bytes, sizeof request.bytes);
  if (r != 0) return r;
  // The token is stored only after a successful login; after a failure it stays all zero and
  // logout has nothing to end.
  std::memcpy(context.token, reply.bytes + 24, kTokenSize);
  s_Privileges = readLe32(reply.bytes + 20);
  return 0;
}

int loginWithCertificate(HCHANNEL hChannel, SecurityContext &context, const crypto::PublicKeyContext *key) {
  // The certificate and public key identify the client, while the private key is needed to sign
  // the agreement hash.
  if (key == nullptr || !key->HasCertificate() || !key->HasPublicKey() || !key->HasPrivateKey()) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSecurity: Client certificate private key is required\n");
    return EACCES;
  }
  auto request = std::make_unique<unsigned char[]>(kCertLoginRequestSize);
  std::memset(request.get(), 0, kCertLoginRequestSize);
  fillHeader(request.get(), kCertLoginRequestSize, kSeqCertificateLogin, kCommandCertificateLogin,
             PASK_FLAG_ENCRYPTED);
  // The certificate takes the rest of the request, 3600 - 536 = 3064 bytes, after the signature
  // area of 24 + 512 = 536.
  std::size_t certificateLength = kCertLoginRequestSize - 536;
  std::size_t signatureLength = 512;
  int r = 0;
  if (key->ExportCertificate(request.get() + 536, &certificateLength, crypto::Encoding::DER) != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSecurity: Can't get client certificate\n");
    r = EACCES;
  } else if (key->SignMsgDigest(crypto::Algorithm::SHA384, context.agreementHash, kAgreementHashSize,
                                request.get() + 24, &signatureLength) != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSecurity: Can't sign with client certificate\n");
    r = EACCES;
  }
  WipedBuffer<kCertLoginReplySize> reply;
  if (r == 0) {
    // Both lengths are known only after the export and the signing, which replace the room given
    // with the size used.
    writeLe32(request.get() + 16, static_cast<std::uint32_t>(certificateLength));
    writeLe32(request.get() + 20, static_cast<std::uint32_t>(signatureLength));
    r = exchangeSecurityRequest(hChannel, request.get(), reply.bytes, kCertLoginReplySize, 0,
                                "LoginWithCert");
  }
  SecureZeroMemory(request.get(), kCertLoginRequestSize);
  // Wiped even when the login failed, so another certificate login first needs a new negotiation
  // to supply the hash.
  SecureZeroMemory(context.agreementHash, kAgreementHashSize);
  if (r != 0) return r;
  std::memcpy(context.token, reply.bytes + 12, kTokenSize);
  // This reply is not read for privileges; a fixed value with the low 31 bits set is stored, which
  // also keeps PaskGetUserPrivileges from verifying again.
  s_Privileges = 0x7FFFFFFF;
  return 0;
}

int login(HCHANNEL hChannel, SecurityContext &context) {
  if (PASKSEC::s_Generation < 5) return EOPNOTSUPP;
  int r = 0;
  if (s_Credentials.CredentialType == QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD) {
    // The stored credentials stay encoded; the readable copies exist just for this login and are
    // given back whether it succeeds or not.
    char *user = DecodeCredentialData(s_Credentials.pszUserName);
    char *password = DecodeCredentialData(s_Credentials.pszPassword);
    r = user != nullptr && password != nullptr ? loginWithPassword(hChannel, context, user, password)
                                               : EACCES;
    FreeCredentialDataBuffer(user);
    FreeCredentialDataBuffer(password);
  } else {
    r = loginWithCertificate(hChannel, context, s_Credentials.pPublicKey);
  }
  if (r == ENOEXEC) r = EACCES;  // the controller refused the login
  if (r == 0)
    QDEBUG(DEBUG_LEVEL_DETAIL, "PaskSecurity: CHANNEL %p (%d): Created session\n", channelPointer(hChannel),
           PaskGetChannelNumber(hChannel));
  return r;
}

int logout(HCHANNEL hChannel, SecurityContext &context) {
  if (PASKSEC::s_Generation < 5) return EOPNOTSUPP;
  if (context.token[0] == 0) return 0;
  // An exchange on a channel that awaits a reset would fail with EPIPE, so no logout is tried.
  if (PaskNeedsReset(hChannel) != 0) return EILSEQ;
  QDEBUG(DEBUG_LEVEL_INFO, "PaskSecurity: CHANNEL %p (%d): Ending session\n", channelPointer(hChannel),
         PaskGetChannelNumber(hChannel));
  unsigned char request[kLoginRequestSize] = {};
  // The session to end is not named in the body: PaskSec_PrepareSendPacket appends the token.
  // Token and cipher must therefore still be intact when this runs.
  fillHeader(request, kLoginRequestSize, kSeqLogout, kCommandLogin, PASK_FLAG_ENCRYPTED);
  writeLe32(request + 8, 1);
  WipedBuffer<kLoginReplySize> reply;
  return exchangeSecurityRequest(hChannel, request, reply.bytes, kLoginReplySize, 0, "Logout");
}

bool isEncryptedPacket(std::uint8_t service, std::uint16_t command) {
  if (service != PASK_SERVICE_COMMANDS) return false;
  // Replies may have bit 15 set; masking it makes 0x8140 count as 0x0140, so a request and its
  // reply are judged alike. The certificate and agreement commands have to go plain because they
  // run before there is a key.
  switch (command & 0x7FFF) {
    case kCommandStatus:
    case kCommandGetCertificate:
    case kCommandKeyAgreement:
    case PASK_PING_COMMAND:
      return false;
    default:
      return true;
  }
}

// Steps 3 to 6 of a receive: the decrypted reply into `plain`, whose room
// is at least the received length less the tag.
int openReply(SecurityContext &context, const unsigned char *received, std::uint32_t receivedLength,
              unsigned char *plain, std::uint32_t *plainLength) {
  const std::uint32_t packetLength = readLe16(received);
  // The buffer may hold more than PktLen says, and the surplus is ignored. A packet needs at least
  // the header and the tag, 8 + 16 = 24 bytes, or the subtractions below would wrap.
  if (receivedLength < packetLength || packetLength < PASK_MIN_PACKET_SIZE + kTagSize) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_ProcessRecvPacket: Incomplete packet (Recv=%04X, PktLen=%04X)\n",
           receivedLength, packetLength);
    return EPROTO;
  }
  // For a PktLen of 40 the plain length is 24: the header, 16 encrypted bytes at 8, and the tag at
  // 24-39.
  const std::uint32_t outLength = packetLength - kTagSize;
  std::memcpy(plain, received, PASK_MIN_PACKET_SIZE);
  // The header travels unencrypted and is copied, but its length is rewritten without the tag, so
  // the caller sees an ordinary plain reply.
  writeLe16(plain, outLength);
  *plainLength = outLength;
  std::size_t written = outLength - PASK_MIN_PACKET_SIZE;
  const int r = context.cipher ? context.cipher->DecryptAndVerifyTag(
                                     received + PASK_MIN_PACKET_SIZE, outLength - PASK_MIN_PACKET_SIZE,
                                     plain + PASK_MIN_PACKET_SIZE, &written, context.recvNonce, kIvSize,
                                     received + outLength, kTagSize)
                               : QORVASRV_E_INVALID_OPERATION;
  // The controller counts every packet it sealed, so the counter moves on
  // whether this one opened or not.
  advanceCounter(context.recvNonce);
  if (r == QORVASRV_E_GCM_TAG) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_ProcessRecvPacket: GCM tag mismatch\n");
    return EACCES;
  }
  if (r != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_ProcessRecvPacket: Decryption failed\n");
    return EACCES;
  }
  return 0;
}

// Doubles as the validity check: PaskSec_Authenticate refuses a type for which this returns null.
const char *credentialTypeName(std::uint32_t type) {
  switch (type) {
    case QORVASRV_CREDENTIALS_DEFAULT:
      return "Default";
    case QORVASRV_CREDENTIALS_NONE:
      return "None";
    case QORVASRV_CREDENTIALS_SYSTEM_SERVICE:
      return "System service";
    case QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD:
      return "User name and password";
    case QORVASRV_CREDENTIALS_PUBLIC_KEY:
      return "Certificate";
    default:
      return nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-wide status

namespace PASKSEC {

// 0 means the controller has not been asked yet or has not answered; UpdateStatus never stores 0
// here.
int s_Generation = 0;
std::uint32_t s_PackedVersion = 0;
int s_SecurityState = kStateProduction;

int UpdateStatus(HCHANNEL hChannel) {
  if (hChannel == nullptr) {
    HCHANNEL temporary = nullptr;
    // Purpose 8 is not among those that may be secured, so using this channel does not lead back
    // into a negotiation, which would call UpdateStatus again.
    int r = PaskCreateSpecial(&temporary, kPurposeStatus);
    if (r == 0) {
      r = UpdateStatus(temporary);
      PaskClose(temporary);
    }
    return r;
  }
  unsigned char request[PASK_MIN_PACKET_SIZE] = {};
  fillHeader(request, sizeof request, kSeqStatus, kCommandStatus, 0);
  unsigned char reply[kStatusReplySize] = {};
  int r = PaskPacketExchangeSpecifyTimeout(hChannel, request, reply, sizeof reply, kStatusTimeoutMs);
  if (r == 0 && statusOf(reply) != 0) r = ENOEXEC;
  // The values learned earlier stay in force when the controller does not answer.
  if (r != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSecurity: UpdateStatus failed (%d)\n", r);
    return r;
  }
  const int type = reply[68];
  // Types up to 3 give generation 1, 4 gives 2 and 5 gives 3; a higher type names its generation
  // in byte 71. A 0 there becomes 3, because 0 would read as not yet learned.
  int generation = type <= 3 ? 1 : type == 4 ? 2 : type == 5 ? 3 : reply[71];
  if (generation == 0) generation = 3;
  // Packed so that versions compare as numbers: generation 5 with bytes 17 and 16 holding 1 and 40
  // gives 0x05012800.
  s_PackedVersion = (static_cast<std::uint32_t>(generation) << 24) |
                    (static_cast<std::uint32_t>(reply[17]) << 16) |
                    (static_cast<std::uint32_t>(reply[16]) << 8);
  // Byte 72 is read only from generation 5 on; older controllers count as being in the production
  // state.
  s_SecurityState = generation < 5 ? kStateProduction : reply[72];
  s_Generation = generation;
  return 0;
}

}  // namespace PASKSEC

// Folds the library's codes into the errno values of the channel API; a code not listed becomes
// EIO.
int TranslateErrorCode(int libraryCode) {
  switch (libraryCode) {
    case 0:
      return 0;
    case QORVASRV_E_CANCELED:
      return EILSEQ;
    case QORVASRV_E_INVALID_DATA:
    case QORVASRV_E_CONFLICTING_OPTIONS:
      return EPROTO;
    case QORVASRV_E_MISSING_PARAMETER:
    case QORVASRV_E_INVALID_PARAMETER:
      return EINVAL;
    case QORVASRV_E_NOT_SUPPORTED:
      return EOPNOTSUPP;
    case QORVASRV_E_ACCESS_DENIED:
      return EACCES;
    default:
      return EIO;
  }
}

// ---------------------------------------------------------------------------
// Hooks of the channel core

int PaskSec_Initialize() {
  // A missing crypto library is no start-up failure: the result is still 0 and the module carries
  // on with security disabled.
  if (crypto::Initialize() != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_Initialize: Crypto services aren't available.\n");
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_Initialize: TREM Security isn't supported.\n");
    s_SecurityDisabled = true;
    return 0;
  }
  s_SecurityDisabled = false;
  return 0;
}

void PaskSec_Terminate() {
  // The validation requirement and the warning handler are not touched and stay set across a
  // restart.
  FreeLoadedCredentials(&s_Credentials);
  s_Privileges = 0;
  // A later start learns the controller anew: its firmware (and with it its
  // security state) may have changed while the module was down.
  PASKSEC::s_Generation = 0;
  PASKSEC::s_PackedVersion = 0;
  PASKSEC::s_SecurityState = kStateProduction;
}

int PaskIsSecuritySupported() {
  if (s_SecurityDisabled) return 0;
  // The controller is asked once and the answer kept until PaskSec_Terminate. After a failed query
  // the generation is still 0, so the result is -1 and the next call asks again.
  if (PASKSEC::s_Generation == 0 && PASKSEC::UpdateStatus(nullptr) == 0) {
    QDEBUG(DEBUG_LEVEL_INFO, "PaskSecurity: Generation = %d\n", PASKSEC::s_Generation);
    QDEBUG(DEBUG_LEVEL_INFO, "PaskSecurity: Security %s supported\n",
           PASKSEC::s_Generation >= 5 ? "is" : "is not");
  }
  if (PASKSEC::s_Generation == 0) return -1;
  return PASKSEC::s_Generation >= 5 ? 1 : 0;
}

std::size_t PaskSec_GetContextSize() {
  return kContextSize;
}

int PaskSec_CreateChannel(HCHANNEL hChannel) {
  void *memory = PaskGetSecurityContext(hChannel);
  if (memory == nullptr) return EINVAL;
  std::memset(memory, 0, kContextSize);
  // The context is built in memory that belongs to the channel, so nothing destroys it
  // automatically; PaskSec_CloseChannel has to call the destructor itself.
  new (memory) SecurityContext();
  return 0;
}

void PaskSec_CloseChannel(HCHANNEL hChannel) {
  SecurityContext *context = contextOf(hChannel);
  if (context == nullptr) return;
  // Comes first because the logout request still needs the cipher, the nonces and the token.
  logout(hChannel, *context);  // the close goes on whatever the controller says
  context->~SecurityContext();
  // Must follow the destructor: wiping first would zero the owning pointers, and the key and
  // cipher would never be freed.
  SecureZeroMemory(context, kContextSize);
}

int PaskSec_NegotiateEncryption(HCHANNEL hChannel) {
  SecurityContext *context = contextOf(hChannel);
  if (context == nullptr) return EINVAL;
  bool ecdhe = forceECDHE();
  // Asked again for every negotiation and over this same channel, which works without keys because
  // the status command goes plain.
  int r = PASKSEC::UpdateStatus(hChannel);
  if (r != 0) return r;
  if (PASKSEC::s_SecurityState > kStateFips) {
    // Version 1.39 packs to 0x05012700 and is refused, 1.40 to 0x05012800 and passes; a later
    // generation passes with any firmware, as its top byte is larger.
    if (PASKSEC::s_PackedVersion <= kCnsaMinimumVersion) {
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_NegotiateEncryption: SuiteB/CNSA requires Bxo 5 v1.40 or later\n");
      return EACCES;
    }
    ecdhe = true;
  }
  QDEBUG(DEBUG_LEVEL_INFO, "PaskSec_NegotiateEncryption: Using %s key agreement\n", ecdhe ? "ECDHE" : "RSA");
  if (PASKSEC::s_Generation < 5) {
    // The channel stays plain for good: nothing of the session is kept.
    context->cipher.reset();
    context->sessionKey.reset();
    return EOPNOTSUPP;
  }
  // Later negotiations keep these two objects and put a new key into them.
  if (!context->sessionKey) {
    context->sessionKey.reset(new (std::nothrow) crypto::SymmetricKey(crypto::Algorithm::AES256_GCM));
    context->cipher.reset(new (std::nothrow) crypto::SymmetricCipher());
    if (!context->sessionKey || !context->cipher) return ENOMEM;
  }
  // A session does not carry over to new keys; the login that follows must be sealed with an
  // all-zero token.
  std::memset(context->token, 0, kTokenSize);
  return negotiate(hChannel, *context, ecdhe);
}

int PaskSec_Authenticate(HCHANNEL hChannel) {
  SecurityContext *context = contextOf(hChannel);
  if (context == nullptr) return EINVAL;
  s_Privileges = 0;
  SecureZeroMemory(context->token, kTokenSize);
  const std::uint32_t type = s_Credentials.CredentialType;
  const char *name = credentialTypeName(type);
  if (name == nullptr) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_Authenticate: Invalid CredentialType\n");
    return EACCES;
  }
  QDEBUG(DEBUG_LEVEL_INFO, "PaskSec_Authenticate: CredentialType = %s\n", name);
  // The remaining valid types send no login. The channel is then encrypted but its packets carry
  // an all-zero token, and the privileges stay 0.
  if (type != QORVASRV_CREDENTIALS_ENCODED_USER_PASSWORD && type != QORVASRV_CREDENTIALS_PUBLIC_KEY) return 0;
  return login(hChannel, *context);
}

bool PaskSec_ShouldEncryptPacket(const PASKHDR *pHeader) {
  return pHeader != nullptr && isEncryptedPacket(pHeader->Service, pHeader->Command);
}

int PaskSec_PrepareSendPacket(HCHANNEL hChannel, const void *pPlainPacket, std::uint32_t plainLength,
                              void *pSendBuffer, std::uint32_t *pSendLength) {
  SecurityContext *context = contextOf(hChannel);
  if (pSendLength == nullptr) return EINVAL;
  *pSendLength = 0;
  if (context == nullptr || pPlainPacket == nullptr || pSendBuffer == nullptr || !context->cipher)
    return EINVAL;
  // A plain length of 4048 fills the 4096-byte packet exactly; 4049 is refused.
  if (plainLength < PASK_MIN_PACKET_SIZE || plainLength + kSecureOverhead > PASK_MAX_PACKET_SIZE) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_PrepareSendPacket: Packet is too large\n");
    return EINVAL;
  }
  auto *out = static_cast<unsigned char *>(pSendBuffer);
  std::memcpy(out, pPlainPacket, plainLength);
  // Fills the buffer to its end, so pSendBuffer must have room for PASK_MAX_PACKET_SIZE bytes
  // however short the request is.
  std::memset(out + plainLength, 0xFF, PASK_MAX_PACKET_SIZE - plainLength);
  out[7] = static_cast<unsigned char>(out[7] | PASK_FLAG_ENCRYPTED);
  // The token is placed before the encryption and so travels sealed, with the payload. A 24-byte
  // request becomes 56 bytes with it, of which the 48 after the header are encrypted in place; the
  // tag follows at 56, for 72 in all.
  std::memcpy(out + plainLength, context->token, kTokenSize);
  const std::uint32_t sealedLength = plainLength + kTokenSize;
  std::size_t written = sealedLength - PASK_MIN_PACKET_SIZE;
  if (context->cipher->EncryptAndCreateTag(out + PASK_MIN_PACKET_SIZE, sealedLength - PASK_MIN_PACKET_SIZE,
                                           out + PASK_MIN_PACKET_SIZE, &written, context->sendNonce, kIvSize,
                                           out + sealedLength, kTagSize) != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskSec_PrepareSendPacket: Encryption failed\n");
    return EACCES;
  }
  // The length in the unencrypted header must cover token and tag, because the receiver finds the
  // tag by it.
  writeLe16(out, sealedLength + kTagSize);
  *pSendLength = sealedLength + kTagSize;
  // GCM must not use an IV twice under one key, so the counter moves after each sealed packet; the
  // controller's count has to keep in step with it.
  advanceCounter(context->sendNonce);
  return 0;
}

int PaskSec_ProcessRecvPacket(HCHANNEL hChannel, const void *pReceived, std::uint32_t receivedLength,
                              void *pPlainBuffer, std::uint32_t *pPlainLength) {
  SecurityContext *context = contextOf(hChannel);
  if (context == nullptr || pReceived == nullptr || pPlainBuffer == nullptr || pPlainLength == nullptr)
    return EINVAL;
  const auto *in = static_cast<const unsigned char *>(pReceived);
  // The length parameter gives the buffer's room on entry and the bytes stored on return.
  const std::uint32_t capacity = *pPlainLength;
  // Replies to plain commands, and anything too short for a header, are copied as they are and cut
  // to the room available.
  if (receivedLength < PASK_MIN_PACKET_SIZE || !isEncryptedPacket(in[6], readLe16(in + 4))) {
    const std::uint32_t n = receivedLength < capacity ? receivedLength : capacity;
    std::memcpy(pPlainBuffer, in, n);
    *pPlainLength = n;
    return 0;
  }
  // A 40-byte packet opens to at most 24 bytes, so a 24-byte buffer is used directly and a 23-byte
  // one takes the detour below. The first test keeps the subtraction from wrapping; openReply then
  // rejects such a short packet.
  if (receivedLength < kTagSize || capacity >= receivedLength - kTagSize)
    return openReply(*context, in, receivedLength, static_cast<unsigned char *>(pPlainBuffer), pPlainLength);
  // A small caller's buffer: open into the channel's own buffer, then copy
  // what fits (the exchange then sees the whole PktLen and reports it).
  auto *aux = static_cast<unsigned char *>(PaskGetAuxBuffer(hChannel));
  if (aux == nullptr) return EINVAL;
  std::uint32_t plainLength = 0;
  const int r = openReply(*context, in, receivedLength, aux, &plainLength);
  if (r == 0) {
    const std::uint32_t n = plainLength < capacity ? plainLength : capacity;
    std::memcpy(pPlainBuffer, aux, n);
    *pPlainLength = n;
  }
  return r;
}

// What is handed out is the 32-byte session token from the login, not the AES key that encrypts
// the channel.
int PaskSec_GetSessionKey(HCHANNEL hChannel, void *pKeyBuffer, std::uint32_t *pKeyBufferLength) {
  SecurityContext *context = contextOf(hChannel);
  if (context == nullptr || pKeyBuffer == nullptr || pKeyBufferLength == nullptr) return EINVAL;
  if (*pKeyBufferLength < kTokenSize) return ERANGE;
  if (context->token[0] == 0) return EOPNOTSUPP;
  std::memcpy(pKeyBuffer, context->token, kTokenSize);
  *pKeyBufferLength = kTokenSize;
  return 0;
}

// ---------------------------------------------------------------------------
// Operations for the library's users

bool PaskHasCredentials() {
  // Also true when no credentials are needed, with security disabled or a controller of generation
  // 1 to 4. While the generation is still 0, only the stored type decides.
  return s_SecurityDisabled || (PASKSEC::s_Generation >= 1 && PASKSEC::s_Generation <= 4) ||
         s_Credentials.CredentialType != QORVASRV_CREDENTIALS_DEFAULT;
}

int PaskUseCredentials(const QORVASRV_CREDENTIALS *pCredentials) {
  if (pCredentials == nullptr) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskUseCredentials: Invalid parameter: pCredentials == NULL\n");
    return EINVAL;
  }
  // The old credentials are gone even if the new ones turn out to be unusable. Channels already
  // logged in keep their token; the new credentials count from the next PaskSec_Authenticate on.
  FreeLoadedCredentials(&s_Credentials);
  s_Privileges = 0;
  return TranslateErrorCode(ProcessCredentials(pCredentials, &s_Credentials));
}

int PaskIsSecurityRequired() {
  if (s_SecurityDisabled || (PASKSEC::s_Generation >= 1 && PASKSEC::s_Generation <= 4)) return 0;
  // A failed query matters only when nothing was learned before; otherwise the last known state
  // decides.
  if (PASKSEC::UpdateStatus(nullptr) != 0 && PASKSEC::s_Generation == 0) return -1;
  if (PASKSEC::s_SecurityState > kStateProduction) {
    QDEBUG(DEBUG_LEVEL_INFO, "PaskSecurity: Security is required (%d)\n", PASKSEC::s_SecurityState);
    return 1;
  }
  QDEBUG(DEBUG_LEVEL_INFO, "PaskSecurity: Security is optional (%d)\n", PASKSEC::s_SecurityState);
  return 0;
}

// Returns 0 for unknown, 1 for no security, 2 for optional and 3 for required.
// PaskIsSecurityRequired goes first because it queries the controller and so sets the generation
// the later tests read.
int PaskGetSecuritySupport() {
  if (s_SecurityDisabled) return 1;
  if (PaskIsSecurityRequired() == 1) return 3;
  if (PASKSEC::s_Generation >= 5) return 2;
  return PASKSEC::s_Generation > 0 ? 1 : 0;
}

void PaskDisableSecurity() {
  // Only the flag changes; keys, tokens and credentials stay as they are.
  s_SecurityDisabled = true;
}
void PaskEnableSecurity() {
  s_SecurityDisabled = false;
}

int PaskVerifyCredentials() {
  if (s_SecurityDisabled) return EOPNOTSUPP;
  // Without security there is nothing to verify, which counts as success. An unknown state (-1)
  // goes on, and the exchange below settles it.
  if (PaskIsSecuritySupported() == 0) return 0;
  HCHANNEL channel = nullptr;
  // Purpose 1 may be secured, so using this channel brings in the key agreement and a login with
  // the stored credentials; that is the real test, more than the command sent.
  int r = PaskCreateSpecial(&channel, kPurposeCredentialCheck);
  if (r == 0) {
    unsigned char request[PASK_MIN_PACKET_SIZE] = {};
    fillHeader(request, sizeof request, kSeqCredentialCheck, kCommandCredentialCheck, 0);
    unsigned char reply[kCredentialCheckReplySize] = {};
    r = PaskPacketExchangeSpecifyTimeout(channel, request, reply, sizeof reply, kStatusTimeoutMs);
    PaskClose(channel);
  }
  if (r == 0) {
    QDEBUG(DEBUG_LEVEL_INFO, "PaskVerifyCredentials: Credentials are valid\n");
    return 0;
  }
  // Both values mean that the controller answered and refused; other errors say nothing about the
  // credentials and are returned unchanged.
  if (r == ENOEXEC || r == EACCES) {
    QDEBUG(DEBUG_LEVEL_ERROR, "VerifySecurity: Security is required\n");
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskVerifyCredentials: Credentials ARE NOT valid\n");
    return EACCES;
  }
  QDEBUG(DEBUG_LEVEL_ERROR, "VerifySecurity: Transaction failed (%d)\n", r);
  QDEBUG(DEBUG_LEVEL_ERROR, "PaskVerifyCredentials: Can't communicate with BMC\n");
  return r;
}

int PaskGetUserPrivileges(std::uint32_t *pPrivileges) {
  if (pPrivileges == nullptr) return EINVAL;
  if (s_Privileges == 0) {
    // Called for its side effect: the login on its temporary channel sets s_Privileges. With
    // credentials that need no login the value stays 0 and is returned as such.
    if (const int r = PaskVerifyCredentials()) return r;
  }
  *pPrivileges = s_Privileges;
  return 0;
}

int PaskLoadCredentialsFromFile(QORVASRV_CREDENTIALS *pCredentials, const char *path) {
  return TranslateErrorCode(LoadCredentialsFromFile(pCredentials, path));
}

int PaskSaveCredentialsToFile(const QORVASRV_CREDENTIALS *pCredentials, const char *path) {
  return TranslateErrorCode(SaveCredentialsToFile(pCredentials, path));
}

void PaskFreeLoadedCredentials(QORVASRV_CREDENTIALS *pCredentials) {
  FreeLoadedCredentials(pCredentials);
}

void PaskSetRequireValidatedCertificate(bool require) {
  // Takes effect at the next certificate check; channels already negotiated are not checked again.
  s_RequireValidatedCertificate = require;
}
bool PaskGetRequireValidatedCertificate() {
  return s_RequireValidatedCertificate;
}
bool PaskWasCertificateRefused() {
  // Tells about the latest certificate check of the process, whichever channel made it, and so
  // helps to tell a refused certificate from a refused login, as both give EACCES.
  return s_CertificateRefused;
}
void PaskSetSecurityWarningHandler(PASK_SECURITY_WARNING_HANDLER handler) {
  // The handler is called synchronously in the middle of a negotiation; null turns it off and
  // leaves the log message.
  s_WarningHandler = handler;
}
