#pragma once
// Message digests and HMAC (SHA-1, SHA-256, SHA-384, SHA-512).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace openssl {
struct EVP_MD;
}

namespace qorvasrv::crypto {

// A digest object, or an HMAC object when a key is given. An unknown type
// leaves an object whose Finish fails with -1.
class MsgDigest {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual std::size_t GetDigestSize() const = 0;
    virtual int Update(const void *data, std::size_t length) = 0;
    virtual int Finish(void *output, std::size_t capacity) = 0;
  };

  explicit MsgDigest(std::uint32_t type, const void *key = nullptr, std::size_t keyLength = 0);
  ~MsgDigest();
  MsgDigest(const MsgDigest &) = delete;
  MsgDigest &operator=(const MsgDigest &) = delete;

  // Digest size in bytes; 0 for an unusable object.
  std::size_t GetDigestSize() const;
  // 0, or -1 when the object is unusable or OpenSSL fails.
  int Update(const void *data, std::size_t length);
  // Writes the digest (or HMAC): 0, -18 when the capacity is below the digest
  // size, -1 for an unusable object or an OpenSSL failure.
  int Finish(void *output, std::size_t capacity);

 private:
  std::unique_ptr<ImplBase> m_impl;
};

// One-shot digest (HMAC when a key is given); 0 or a code, -1 when the
// module is not ready.
int _CreateMsgDigest(std::uint32_t type, const void *data, std::size_t length, void *output,
                     std::size_t capacity, const void *key = nullptr, std::size_t keyLength = 0);

// OpenSSL's digest for SHA-1, SHA-256, SHA-384 and SHA-512, plain or HMAC
// variant; null for any other type or before the module is ready.
const openssl::EVP_MD *GetMsgDigestType(std::uint32_t type);

}  // namespace qorvasrv::crypto
