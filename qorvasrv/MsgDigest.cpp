/*
 * Computes digests and HMACs over OpenSSL contexts behind the MsgDigest wrapper. Construction
 * looks up the algorithm and starts one context; Update then feeds it, in as many pieces as the
 * caller likes, and Finish writes the result. Construction reports no error directly: a failed
 * start leaves both contexts null, and later Update and Finish calls return QORVASRV_E_FAIL.
 * _CreateMsgDigest runs the whole sequence for data that is already in one block.
 */
#include "qorvasrv/MsgDigest.h"

#include <climits>

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/openssl.private.h"

namespace qorvasrv::crypto {

namespace {

// Exactly one of the two contexts is in use: the HMAC one when a key was
// given, else the digest one. Neither is set for an unusable object.
class MsgDigestImpl final : public MsgDigest::ImplBase {
 public:
  // The key decides between HMAC and a plain digest, not the type, because both variants of a type
  // map to the same EVP_MD. An early return leaves the object unusable with a digest size of 0.
  MsgDigestImpl(std::uint32_t type, const void *key, std::size_t keyLength) {
    if (!detail::isReady()) return;
    const openssl::EVP_MD *digest = GetMsgDigestType(type);
    if (digest == nullptr) {
      QDEBUG(DEBUG_LEVEL_ERROR, "crypto::MsgDigestImpl: Invalid algorithm (0x%08X)\n", type);
      return;
    }
    if (key != nullptr && keyLength > 0) {
      startHmac(digest, key, keyLength);
    } else {
      startDigest(digest);
    }
  }

  ~MsgDigestImpl() override {
    openssl::FreeDigestContext(m_digest);
    openssl::FreeHmacContext(m_hmac);
  }

  std::size_t GetDigestSize() const override { return m_digestSize; }

  int Update(const void *data, std::size_t length) override {
    // An empty piece is valid even with a null pointer, but it still reports an unusable object.
    if (length == 0) return usable() ? QORVASRV_OK : QORVASRV_E_FAIL;
    if (data == nullptr) return QORVASRV_E_FAIL;
    int ok = 0;
    if (m_hmac != nullptr) {
      ok = openssl::HMAC_Update(m_hmac, static_cast<const unsigned char *>(data), length);
    } else if (m_digest != nullptr) {
      ok = openssl::EVP_DigestUpdate(m_digest, data, length);
    }
    return ok == 1 ? QORVASRV_OK : QORVASRV_E_FAIL;
  }

  // Ends the computation. Nothing here restarts the context, so an object yields one result.
  int Finish(void *output, std::size_t capacity) override {
    if (!usable()) return QORVASRV_E_FAIL;
    // The final calls are not told the capacity, so it has to be checked first. SHA-256 needs 32
    // bytes, so a capacity of 20 is refused. The context is still untouched then, and the caller
    // can retry with a larger buffer.
    if (output == nullptr || capacity < m_digestSize) {
      QDEBUG(DEBUG_LEVEL_ERROR, "crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)\n",
             static_cast<unsigned long>(output == nullptr ? 0 : capacity),
             static_cast<unsigned long>(m_digestSize));
      return QORVASRV_E_BUFFER_TOO_SMALL;
    }
    unsigned int written = 0;
    auto *bytes = static_cast<unsigned char *>(output);
    const int ok = m_hmac != nullptr ? openssl::HMAC_Final(m_hmac, bytes, &written)
                                     : openssl::EVP_DigestFinal_ex(m_digest, bytes, &written);
    if (ok != 1) {
      DebugPrintCryptoErrorMsg("crypto::MsgDigestImpl::Finish");
      return QORVASRV_E_FAIL;
    }
    return QORVASRV_OK;
  }

 private:
  bool usable() const { return m_hmac != nullptr || m_digest != nullptr; }

  void startHmac(const openssl::EVP_MD *digest, const void *key, std::size_t keyLength) {
    // HMAC_Init_ex takes the key length as an int; a longer key makes the object unusable instead
    // of being cut short.
    if (keyLength > static_cast<std::size_t>(INT_MAX)) return;
    m_hmac = openssl::NewHmacContext();
    if (m_hmac == nullptr ||
        openssl::HMAC_Init_ex(m_hmac, key, static_cast<int>(keyLength), digest, nullptr) != 1) {
      QDEBUG(DEBUG_LEVEL_ERROR, "crypto::MsgDigestImpl: HMAC_Init_ex failed\n");
      DebugPrintCryptoErrorMsg("crypto::MsgDigestImpl");
      openssl::FreeHmacContext(m_hmac);
      // Null makes usable() false and keeps the destructor from freeing the context a second time.
      m_hmac = nullptr;
      return;
    }
    // Set only after a successful start, so a nonzero size also means a usable object.
    m_digestSize = static_cast<std::size_t>(openssl::EVP_MD_size(digest));
  }

  void startDigest(const openssl::EVP_MD *digest) {
    m_digest = openssl::NewDigestContext();
    if (m_digest == nullptr || openssl::EVP_DigestInit_ex(m_digest, digest, nullptr) != 1) {
      QDEBUG(DEBUG_LEVEL_ERROR, "crypto::MsgDigestImpl: EVP_DigestInit_ex failed\n");
      DebugPrintCryptoErrorMsg("crypto::MsgDigestImpl");
      openssl::FreeDigestContext(m_digest);
      m_digest = nullptr;
      return;
    }
    m_digestSize = static_cast<std::size_t>(openssl::EVP_MD_size(digest));
  }

  openssl::EVP_MD_CTX *m_digest = nullptr;
  openssl::HMAC_CTX *m_hmac = nullptr;
  std::size_t m_digestSize = 0;
};

}  // namespace

// m_impl is set even when the start fails, so the forwarding methods need no null check.
MsgDigest::MsgDigest(std::uint32_t type, const void *key, std::size_t keyLength)
    : m_impl(std::make_unique<MsgDigestImpl>(type, key, keyLength)) {}

MsgDigest::~MsgDigest() = default;

std::size_t MsgDigest::GetDigestSize() const {
  return m_impl->GetDigestSize();
}

int MsgDigest::Update(const void *data, std::size_t length) {
  return m_impl->Update(data, length);
}

int MsgDigest::Finish(void *output, std::size_t capacity) {
  return m_impl->Finish(output, capacity);
}

int _CreateMsgDigest(std::uint32_t type, const void *data, std::size_t length, void *output,
                     std::size_t capacity, const void *key, std::size_t keyLength) {
  if (!detail::isReady()) return QORVASRV_E_FAIL;
  MsgDigest digest(type, key, keyLength);
  // An unknown type or a failed start shows up here, even for empty data, and Finish is then not
  // reached.
  const int updated = digest.Update(data, length);
  if (updated != QORVASRV_OK) return updated;
  return digest.Finish(output, capacity);
}

// The returned EVP_MD belongs to OpenSSL and must not be freed.
const openssl::EVP_MD *GetMsgDigestType(std::uint32_t type) {
  if (!detail::isReady()) return nullptr;
  switch (type) {
    case Algorithm::SHA1:
    case Algorithm::HMAC_SHA1:
      return openssl::EVP_sha1();
    case Algorithm::SHA256:
    case Algorithm::HMAC_SHA256:
      return openssl::EVP_sha256();
    case Algorithm::SHA384:
    case Algorithm::HMAC_SHA384:
      return openssl::EVP_sha384();
    case Algorithm::SHA512:
    case Algorithm::HMAC_SHA512:
      return openssl::EVP_sha512();
    default:
      return nullptr;
  }
}

}  // namespace qorvasrv::crypto
