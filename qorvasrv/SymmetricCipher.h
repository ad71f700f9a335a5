#pragma once
// AES-256-CBC and AES-256-GCM with a bound SymmetricKey. The key's type picks
// the mode (GCM when bits 8-15 are 2); the cipher is always AES-256 and uses
// the key's 32 bytes. The key is not copied: it must outlive its binding.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qorvasrv::crypto {

class SymmetricKey;

class SymmetricCipher {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual int SetKey(const SymmetricKey *key) = 0;
    virtual int Encrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength,
                        const void *iv, std::size_t ivLength) = 0;
    virtual int EncryptAndCreateTag(const void *input, std::size_t length, void *output,
                                    std::size_t *outputLength, const void *iv, std::size_t ivLength,
                                    void *tag, std::size_t tagLength, const void *additionalData,
                                    std::size_t additionalLength) = 0;
    virtual int Decrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength,
                        const void *iv, std::size_t ivLength) = 0;
    virtual int DecryptAndVerifyTag(const void *input, std::size_t length, void *output,
                                    std::size_t *outputLength, const void *iv, std::size_t ivLength,
                                    const void *tag, std::size_t tagLength, const void *additionalData,
                                    std::size_t additionalLength) = 0;
  };

  explicit SymmetricCipher(const SymmetricKey *key = nullptr);
  ~SymmetricCipher();
  SymmetricCipher(const SymmetricCipher &) = delete;
  SymmetricCipher &operator=(const SymmetricCipher &) = delete;

  // Binds the cipher to the key (null unbinds) with a fresh cipher context;
  // 0, or -1 when no context can be made.
  int SetKey(const SymmetricKey *key);

  // CBC with padding; the IV is 16 bytes. *outputLength holds the output
  // capacity on entry (encryption needs the input rounded up to the next
  // whole block, decryption the input's length) and the length written on
  // success. -20 without a key, -4 for a GCM key, -17 for a wrong IV length,
  // -18 for a small output, -1 when OpenSSL fails.
  int Encrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength, const void *iv,
              std::size_t ivLength);
  int Decrypt(const void *input, std::size_t length, void *output, std::size_t *outputLength, const void *iv,
              std::size_t ivLength);

  // GCM; the output is as long as the input (input and output may be the
  // same buffer); the tag is 1 to 16 bytes. The additional data is accepted
  // and not used. -4 for a CBC key or without a key, -21 when the tag does
  // not match, other codes as above.
  int EncryptAndCreateTag(const void *input, std::size_t length, void *output, std::size_t *outputLength,
                          const void *iv, std::size_t ivLength, void *tag, std::size_t tagLength,
                          const void *additionalData = nullptr, std::size_t additionalLength = 0);
  int DecryptAndVerifyTag(const void *input, std::size_t length, void *output, std::size_t *outputLength,
                          const void *iv, std::size_t ivLength, const void *tag, std::size_t tagLength,
                          const void *additionalData = nullptr, std::size_t additionalLength = 0);

 private:
  std::unique_ptr<ImplBase> m_impl;
};

}  // namespace qorvasrv::crypto
