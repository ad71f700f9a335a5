/*
 * Runs a P-384 key agreement over OpenSSL, with the state held in one implementation object that
 * the public methods forward to. The curve comes first; after it, our key pair can be generated
 * and the peer's point imported in either order. Both feed the shared-secret step, whose result
 * stays in a fixed array inside the object until a symmetric key is derived from it. A step called
 * before its inputs exist returns QORVASRV_E_INVALID_OPERATION and changes nothing.
 */
#include "qorvasrv/ECDH.h"

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/KDF.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/openssl.private.h"

namespace qorvasrv::crypto {

namespace {

// The room reported for ExportOurPublicKey, more than the 97 bytes an uncompressed P-384 point
// takes.
constexpr std::size_t kPublicKeyRoom = 129;
constexpr std::size_t kSecretCapacity = 128;

class ECDHImpl final : public ECDH::ImplBase {
 public:
  // Fills the whole array, not just m_secretLength bytes, so the wipe does not depend on how far a
  // computation got.
  ~ECDHImpl() override { detail::secureFill(m_secret, sizeof m_secret, 0xFF); }

  int SetCurve(std::uint32_t type) override {
    if (type != Algorithm::ECDH_P384) return QORVASRV_E_FAIL;
    m_curve = openssl::NID_secp384r1;
    return QORVASRV_OK;
  }

  int GenerateKeyPair() override {
    // One key pair per object: a second call is refused, so a public key already exported keeps
    // matching the private half used later.
    if (m_curve == 0 || m_ours) return QORVASRV_E_INVALID_OPERATION;
    if (!detail::isReady()) return QORVASRV_E_FAIL;
    openssl::Owned<openssl::EC_KEY> key(openssl::EC_KEY_new_by_curve_name(m_curve));
    if (!key || openssl::EC_KEY_generate_key(key.get()) != 1) {
      DebugPrintCryptoErrorMsg("crypto::ECDH::GenerateKeyPair");
      return QORVASRV_E_FAIL;
    }
    // Stored only after generation succeeded; a failed attempt leaves m_ours empty and the call
    // can be repeated.
    m_ours = std::move(key);
    return QORVASRV_OK;
  }

  int UseStaticKeyPair(const void *, std::size_t) override { return QORVASRV_E_NOT_SUPPORTED; }

  std::size_t GetOurPublicKeySize() const override { return kPublicKeyRoom; }

  int ExportOurPublicKey(void *buffer, std::size_t *length) const override {
    if (!m_ours) return QORVASRV_E_INVALID_OPERATION;
    if (length == nullptr) return QORVASRV_E_INVALID_PARAMETER;
    const openssl::EC_GROUP *group = openssl::EC_KEY_get0_group(m_ours.get());
    const openssl::EC_POINT *point = openssl::EC_KEY_get0_public_key(m_ours.get());
    // With a null buffer OpenSSL only reports the encoded size: 1 form byte plus 48 each for x and
    // y, 97 on P-384.
    const std::size_t needed = openssl::EC_POINT_point2oct(
        group, point, openssl::POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, nullptr);
    if (needed == 0) return QORVASRV_E_FAIL;
    // *length stays as it was here, so the caller learns of the shortage but not of the size
    // needed; GetOurPublicKeySize gives enough room.
    if (buffer == nullptr || *length < needed) return QORVASRV_E_BUFFER_TOO_SMALL;
    const std::size_t written =
        openssl::EC_POINT_point2oct(group, point, openssl::POINT_CONVERSION_UNCOMPRESSED,
                                    static_cast<unsigned char *>(buffer), *length, nullptr);
    if (written == 0) return QORVASRV_E_FAIL;
    *length = written;
    return QORVASRV_OK;
  }

  int ExportOurPrivateKey(void *, std::size_t *) const override { return QORVASRV_E_NOT_SUPPORTED; }

  int ImportPeerPublicKey(const void *data, std::size_t length) override {
    if (m_curve == 0 || m_peerPoint) return QORVASRV_E_INVALID_OPERATION;
    if (!detail::isReady() || data == nullptr || length == 0) return QORVASRV_E_FAIL;
    const auto *bytes = static_cast<const unsigned char *>(data);
    // Only the uncompressed form (0x04, x, y) is the controller's.
    if (bytes[0] != openssl::POINT_CONVERSION_UNCOMPRESSED) return QORVASRV_E_FAIL;
    openssl::Owned<openssl::EC_KEY> peer(openssl::EC_KEY_new_by_curve_name(m_curve));
    if (!peer) return QORVASRV_E_FAIL;
    const openssl::EC_GROUP *group = openssl::EC_KEY_get0_group(peer.get());
    openssl::Owned<openssl::EC_POINT> point(openssl::EC_POINT_new(group));
    // Decoding also verifies that the point satisfies the curve equation and that length fits the
    // form, so on P-384 exactly 97 bytes are accepted.
    if (!point || openssl::EC_POINT_oct2point(group, point.get(), bytes, length, nullptr) != 1) {
      DebugPrintCryptoErrorMsg("crypto::ECDH::ImportPeerPublicKey");
      return QORVASRV_E_FAIL;
    }
    m_peer = std::move(peer);
    m_peerPoint = std::move(point);
    return QORVASRV_OK;
  }

  int ComputeSharedSecret() override {
    if (!m_ours || !m_peerPoint) return QORVASRV_E_INVALID_OPERATION;
    const int degree = openssl::EC_GROUP_get_degree(openssl::EC_KEY_get0_group(m_ours.get()));
    // Bits rounded up to whole bytes: 384 gives (384 + 7) / 8 = 48. The size is tested against the
    // array before OpenSSL writes to it.
    const std::size_t size = static_cast<std::size_t>(degree + 7) / 8;
    if (degree <= 0 || size > kSecretCapacity) return QORVASRV_E_FAIL;
    // The null last argument means no key derivation inside OpenSSL: m_secret receives the raw
    // x-coordinate, and turning it into a key is left to DeriveKey.
    const int computed = openssl::ECDH_compute_key(m_secret, size, m_peerPoint.get(), m_ours.get(), nullptr);
    if (computed <= 0) {
      DebugPrintCryptoErrorMsg("crypto::ECDH::ComputeSharedSecret");
      return QORVASRV_E_FAIL;
    }
    m_secretLength = static_cast<std::size_t>(computed);
    return QORVASRV_OK;
  }

  int DeriveKey(std::uint32_t kdfType, SymmetricKey &key) const override {
    if (m_secretLength == 0) return QORVASRV_E_INVALID_OPERATION;
    return crypto::DeriveKey(kdfType, m_secret, m_secretLength, key);
  }

 private:
  openssl::Owned<openssl::EC_KEY> m_ours;
  openssl::Owned<openssl::EC_KEY> m_peer;
  openssl::Owned<openssl::EC_POINT> m_peerPoint;
  int m_curve = 0;
  unsigned char m_secret[kSecretCapacity] = {};
  // Zero marks that no secret has been computed yet; DeriveKey tests for it.
  std::size_t m_secretLength = 0;
};

}  // namespace

ECDH::ECDH() : m_impl(std::make_unique<ECDHImpl>()) {}
ECDH::~ECDH() = default;

int ECDH::SetCurve(std::uint32_t type) {
  return m_impl->SetCurve(type);
}
int ECDH::GenerateKeyPair() {
  return m_impl->GenerateKeyPair();
}
int ECDH::UseStaticKeyPair(const void *data, std::size_t length) {
  return m_impl->UseStaticKeyPair(data, length);
}
std::size_t ECDH::GetOurPublicKeySize() const {
  return m_impl->GetOurPublicKeySize();
}
int ECDH::ExportOurPublicKey(void *buffer, std::size_t *length) const {
  return m_impl->ExportOurPublicKey(buffer, length);
}
int ECDH::ExportOurPrivateKey(void *buffer, std::size_t *length) const {
  return m_impl->ExportOurPrivateKey(buffer, length);
}
int ECDH::ImportPeerPublicKey(const void *data, std::size_t length) {
  return m_impl->ImportPeerPublicKey(data, length);
}
int ECDH::ComputeSharedSecret() {
  return m_impl->ComputeSharedSecret();
}
int ECDH::DeriveKey(std::uint32_t kdfType, SymmetricKey &key) const {
  return m_impl->DeriveKey(kdfType, key);
}

}  // namespace qorvasrv::crypto
