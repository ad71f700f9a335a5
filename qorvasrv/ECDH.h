#pragma once
// Elliptic-curve Diffie-Hellman on P-384, the key agreement of the secure
// channel: the host's ephemeral key pair, the peer's public point, the shared
// secret (the x-coordinate, 48 bytes) and a key derived from it. The secret
// is overwritten with 0xFF bytes when the object goes.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qorvasrv::crypto {

class SymmetricKey;

class ECDH {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual int SetCurve(std::uint32_t type) = 0;
    virtual int GenerateKeyPair() = 0;
    virtual int UseStaticKeyPair(const void *data, std::size_t length) = 0;
    virtual std::size_t GetOurPublicKeySize() const = 0;
    virtual int ExportOurPublicKey(void *buffer, std::size_t *length) const = 0;
    virtual int ExportOurPrivateKey(void *buffer, std::size_t *length) const = 0;
    virtual int ImportPeerPublicKey(const void *data, std::size_t length) = 0;
    virtual int ComputeSharedSecret() = 0;
    virtual int DeriveKey(std::uint32_t kdfType, SymmetricKey &key) const = 0;
  };

  ECDH();
  ~ECDH();
  ECDH(const ECDH &) = delete;
  ECDH &operator=(const ECDH &) = delete;

  // Only Algorithm::ECDH_P384 is accepted (-1 otherwise).
  int SetCurve(std::uint32_t type);
  // -20 without a curve or when a key pair exists; -1 when OpenSSL fails.
  int GenerateKeyPair();
  // Not supported: -4.
  int UseStaticKeyPair(const void *data, std::size_t length);
  // The room to reserve for our public key: 129 bytes.
  std::size_t GetOurPublicKeySize() const;
  // Our public key as an uncompressed point (97 bytes on P-384); *length is
  // the capacity on entry and the size on return. -20 without a key pair,
  // -18 for a small buffer.
  int ExportOurPublicKey(void *buffer, std::size_t *length) const;
  // Not supported: -4.
  int ExportOurPrivateKey(void *buffer, std::size_t *length) const;
  // An uncompressed point on the curve; -20 without a curve or when a peer
  // key exists, -1 for a point that is not on the curve.
  int ImportPeerPublicKey(const void *data, std::size_t length);
  // -20 without our key pair or the peer's point; -1 when OpenSSL fails.
  int ComputeSharedSecret();
  // The module's DeriveKey over the secret; -20 before ComputeSharedSecret.
  int DeriveKey(std::uint32_t kdfType, SymmetricKey &key) const;

 private:
  std::unique_ptr<ImplBase> m_impl;
};

}  // namespace qorvasrv::crypto
