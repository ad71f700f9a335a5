#pragma once
// A symmetric key: its algorithm and up to 32 key bytes, zeroed when the key
// goes.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qorvasrv::crypto {

class SymmetricKey {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual int SetAlgorithm(std::uint32_t type) = 0;
    virtual std::uint32_t GetAlgorithm() const = 0;
    virtual std::size_t GetKeySize() const = 0;
    virtual int GenerateRandomKey() = 0;
    virtual int SetKeyBytes(const void *bytes) = 0;
    virtual int ExportKey(void *buffer) const = 0;
    virtual const void *GetKeyObject() const = 0;
    virtual int SetKeyObject(const void *object) = 0;
  };

  static constexpr std::size_t kMaxKeyBytes = 32;

  // Takes the key bytes (the key's length of them) when given, else the key
  // is all zero.
  explicit SymmetricKey(std::uint32_t type, const void *keyBytes = nullptr);
  ~SymmetricKey();
  SymmetricKey(const SymmetricKey &) = delete;
  SymmetricKey &operator=(const SymmetricKey &) = delete;

  // Sets the type and the key length (the type shifted right by 19, in
  // bytes); 0, or -19 for a type whose key would not fit 32 bytes.
  int SetAlgorithm(std::uint32_t type);
  std::uint32_t GetAlgorithm() const;
  // Key length in bytes.
  std::size_t GetKeySize() const;
  // Random bytes of the key's length; 0 or -1.
  int GenerateRandomKey();
  // Copies the key's length of bytes in or out; 0, or -2 for a null buffer.
  int SetKeyBytes(const void *bytes);
  int ExportKey(void *buffer) const;
  // The key bytes themselves.
  const void *GetKeyObject() const;
  // Not supported: -4.
  int SetKeyObject(const void *object);

 private:
  std::unique_ptr<ImplBase> m_impl;
};

}  // namespace qorvasrv::crypto
