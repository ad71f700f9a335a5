/*
 * Encrypts and decrypts with AES-256 in CBC or GCM mode through OpenSSL. SymmetricCipher passes
 * each call to SymmetricCipherImpl, where SetKey picks the mode from the key's algorithm and makes
 * a fresh context. The plain calls accept only a CBC key and the tag calls only a GCM one; all
 * four fill an Operation and hand it to run, which checks the sizes and then drives OpenSSL in a
 * fixed order. The key is held by pointer and read on each run, so it must outlive its use here.
 */
#include "qorvasrv/SymmetricCipher.h"

#include <climits>

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/SymmetricKey.h"
#include "qorvasrv/openssl.private.h"

namespace qorvasrv::crypto {

namespace {

constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kMaxTagLength = 16;
constexpr const char *kErrorPrefix = "crypto::SymmetricCipherImpl";

// One cipher call: the direction, the data and, for GCM, the tag.
struct Operation {
  bool encrypt;
  bool gcm;
  const void *input;
  std::size_t length;
  void *output;
  // Room in output on entry, bytes written on success; unchanged on failure.
  std::size_t *outputLength;
  const void *iv;
  std::size_t ivLength;
  void *tag;  // read from when decrypting
  std::size_t tagLength;
};

// Returns the code as well as logging, so a failed step can end run in one statement.
int failWith(const char *text) {
  QDEBUG(DEBUG_LEVEL_ERROR, "crypto::SymmetricCipherImpl: %s failed\n", text);
  DebugPrintCryptoErrorMsg(kErrorPrefix);
  return QORVASRV_E_FAIL;
}

// The sizes OpenSSL would otherwise read or write past.
int checkSizes(const Operation &op) {
  if (op.outputLength == nullptr || op.iv == nullptr || (op.input == nullptr && op.length > 0)) {
    return QORVASRV_E_INVALID_PARAMETER;
  }
  // Leaves room for one block of padding, so the output length still fits OpenSSL's int.
  if (op.length > static_cast<std::size_t>(INT_MAX) - kBlockSize) return QORVASRV_E_INVALID_SIZE;
  if (op.gcm ? (op.ivLength == 0 || op.ivLength > static_cast<std::size_t>(INT_MAX))
             : op.ivLength != kBlockSize) {
    return QORVASRV_E_INVALID_SIZE;
  }
  if (op.gcm && (op.tag == nullptr || op.tagLength == 0 || op.tagLength > kMaxTagLength)) {
    return op.tag == nullptr ? QORVASRV_E_INVALID_PARAMETER : QORVASRV_E_INVALID_SIZE;
  }
  // CBC encryption pads even a full last block: 16 bytes need 32, 20 need 32 and 0 need 16. The
  // other cases need no more than the input length.
  const std::size_t needed = (!op.gcm && op.encrypt) ? (op.length / kBlockSize + 1) * kBlockSize : op.length;
  if (needed > 0 && (op.output == nullptr || *op.outputLength < needed)) return QORVASRV_E_BUFFER_TOO_SMALL;
  return QORVASRV_OK;
}

class SymmetricCipherImpl final : public SymmetricCipher::ImplBase {
 public:
  // A failed SetKey can't be reported here, but it leaves m_context null, which makes run return
  // QORVASRV_E_FAIL.
  explicit SymmetricCipherImpl(const SymmetricKey *key) { SetKey(key); }
  ~SymmetricCipherImpl() override { openssl::FreeCipherContext(m_context); }

  int SetKey(const SymmetricKey *key) override {
    // The old context goes first, so no state of the previous key is carried over. A null key is a
    // valid way to clear the cipher and returns QORVASRV_OK with no context.
    openssl::FreeCipherContext(m_context);
    m_context = nullptr;
    m_key = key;
    // The mode is fixed here, so a key whose algorithm changes later needs another SetKey.
    m_gcm = key != nullptr && Algorithm::Variant(key->GetAlgorithm()) == 2;
    if (key == nullptr) return QORVASRV_OK;
    if (detail::isReady()) m_context = openssl::NewCipherContext();
    return m_context != nullptr ? QORVASRV_OK : QORVASRV_E_FAIL;
  }

  int Encrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength, const void *iv,
              std::size_t ivLength) override {
    if (m_key == nullptr) return QORVASRV_E_INVALID_OPERATION;
    // A GCM key is refused because these calls have no way to hand over a tag.
    if (m_gcm) return QORVASRV_E_NOT_SUPPORTED;
    return run({true, false, input, length, output, outputLength, iv, ivLength, nullptr, 0});
  }

  int Decrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength, const void *iv,
              std::size_t ivLength) override {
    if (m_key == nullptr) return QORVASRV_E_INVALID_OPERATION;
    if (m_gcm) return QORVASRV_E_NOT_SUPPORTED;
    return run({false, false, input, length, output, outputLength, iv, ivLength, nullptr, 0});
  }

  int EncryptAndCreateTag(const void *input, std::size_t length, void *output, std::size_t *outputLength,
                          const void *iv, std::size_t ivLength, void *tag, std::size_t tagLength,
                          const void *, std::size_t) override {
    // A missing key and a CBC key give the same code here, unlike the plain calls, which return
    // QORVASRV_E_INVALID_OPERATION for a missing key.
    if (m_key == nullptr || !m_gcm) return QORVASRV_E_NOT_SUPPORTED;
    return run({true, true, input, length, output, outputLength, iv, ivLength, tag, tagLength});
  }

  int DecryptAndVerifyTag(const void *input, std::size_t length, void *output, std::size_t *outputLength,
                          const void *iv, std::size_t ivLength, const void *tag, std::size_t tagLength,
                          const void *, std::size_t) override {
    if (m_key == nullptr || !m_gcm) return QORVASRV_E_NOT_SUPPORTED;
    return run(
        {false, true, input, length, output, outputLength, iv, ivLength, const_cast<void *>(tag), tagLength});
  }

 private:
  // The shared sequence of the four calls; the context is re-initialised with
  // the current key and IV every time.
  int run(const Operation &op) {
    if (m_context == nullptr) return QORVASRV_E_FAIL;
    const int sizes = checkSizes(op);
    if (sizes != QORVASRV_OK) return sizes;
    const int direction = op.encrypt ? 1 : 0;
    const openssl::EVP_CIPHER *cipher = op.gcm ? openssl::EVP_aes_256_gcm() : openssl::EVP_aes_256_cbc();
    // Only the cipher and direction are set at first: the IV length has to be known before the IV
    // is passed in, and the second call keeps the cipher by giving null for it.
    if (openssl::EVP_CipherInit_ex(m_context, cipher, nullptr, nullptr, nullptr, direction) != 1) {
      return failWith("EVP_CipherInit_ex[1]");
    }
    if (op.gcm && openssl::EVP_CIPHER_CTX_ctrl(m_context, openssl::EVP_CTRL_GCM_SET_IVLEN,
                                               static_cast<int>(op.ivLength), nullptr) != 1) {
      return failWith("EVP_CTRL_GCM_SET_IVLEN");
    }
    if (openssl::EVP_CipherInit_ex(m_context, nullptr, nullptr,
                                   static_cast<const unsigned char *>(m_key->GetKeyObject()),
                                   static_cast<const unsigned char *>(op.iv), direction) != 1) {
      return failWith("EVP_CipherInit_ex[2]");
    }
    auto *out = static_cast<unsigned char *>(op.output);
    int updated = 0;
    // An empty input skips the update, so CBC encryption of nothing still yields one padding block
    // from the final step.
    if (op.length > 0 &&
        openssl::EVP_CipherUpdate(m_context, out, &updated, static_cast<const unsigned char *>(op.input),
                                  static_cast<int>(op.length)) != 1) {
      return failWith("EVP_CipherUpdate");
    }
    // The expected tag has to be in place before the final step, which does the comparison.
    if (op.gcm && !op.encrypt &&
        openssl::EVP_CIPHER_CTX_ctrl(m_context, openssl::EVP_CTRL_GCM_SET_TAG, static_cast<int>(op.tagLength),
                                     op.tag) != 1) {
      return failWith("EVP_CTRL_GCM_SET_TAG");
    }
    int finished = 0;
    unsigned char nothing[kBlockSize];  // GCM writes nothing here; an empty output may be null
    if (openssl::EVP_CipherFinal_ex(m_context, out == nullptr ? nothing : out + updated, &finished) != 1) {
      failWith("EVP_CipherFinal_ex");
      // When GCM decryption fails here, the tag didn't match; with CBC decryption the usual cause
      // is bad padding or a length that isn't a multiple of 16.
      return op.gcm && !op.encrypt ? QORVASRV_E_GCM_TAG : QORVASRV_E_FAIL;
    }
    // The tag exists only once the final step has run.
    if (op.gcm && op.encrypt &&
        openssl::EVP_CIPHER_CTX_ctrl(m_context, openssl::EVP_CTRL_GCM_GET_TAG, static_cast<int>(op.tagLength),
                                     op.tag) != 1) {
      return failWith("EVP_CTRL_GCM_GET_TAG");
    }
    *op.outputLength = static_cast<std::size_t>(updated) + static_cast<std::size_t>(finished);
    return QORVASRV_OK;
  }

  const SymmetricKey *m_key = nullptr;
  bool m_gcm = false;
  openssl::EVP_CIPHER_CTX *m_context = nullptr;
};

}  // namespace

SymmetricCipher::SymmetricCipher(const SymmetricKey *key)
    : m_impl(std::make_unique<SymmetricCipherImpl>(key)) {}
SymmetricCipher::~SymmetricCipher() = default;

int SymmetricCipher::SetKey(const SymmetricKey *key) {
  return m_impl->SetKey(key);
}

int SymmetricCipher::Encrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength,
                             const void *iv, std::size_t ivLength) {
  return m_impl->Encrypt(input, length, output, outputLength, iv, ivLength);
}

// Output must have room for length bytes although the padding is removed: 32 bytes in give 16 to
// 31 out, and *outputLength tells how many.
int SymmetricCipher::Decrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength,
                             const void *iv, std::size_t ivLength) {
  return m_impl->Decrypt(input, length, output, outputLength, iv, ivLength);
}

int SymmetricCipher::EncryptAndCreateTag(const void *input, std::size_t length, void *output,
                                         std::size_t *outputLength, const void *iv, std::size_t ivLength,
                                         void *tag, std::size_t tagLength, const void *additionalData,
                                         std::size_t additionalLength) {
  return m_impl->EncryptAndCreateTag(input, length, output, outputLength, iv, ivLength, tag, tagLength,
                                     additionalData, additionalLength);
}

// Output is filled before the tag is checked, so its bytes count only when the result is
// QORVASRV_OK.
int SymmetricCipher::DecryptAndVerifyTag(const void *input, std::size_t length, void *output,
                                         std::size_t *outputLength, const void *iv, std::size_t ivLength,
                                         const void *tag, std::size_t tagLength, const void *additionalData,
                                         std::size_t additionalLength) {
  return m_impl->DecryptAndVerifyTag(input, length, output, outputLength, iv, ivLength, tag, tagLength,
                                     additionalData, additionalLength);
}

}  // namespace qorvasrv::crypto
