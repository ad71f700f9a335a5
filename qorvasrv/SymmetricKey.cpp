/*
 * Holds a key's type and bytes in a fixed 32-byte buffer inside an implementation object, to which
 * the public SymmetricKey methods forward. The type determines the key length, and that length
 * decides how many bytes are generated, copied in or copied out. Changing the type keeps the bytes
 * but changes how many of them count.
 */
#include "qorvasrv/SymmetricKey.h"

#include <cstring>

#include "qorvasrv/RNG.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/Util.h"

namespace qorvasrv::crypto {

namespace {

class SymmetricKeyImpl final : public SymmetricKey::ImplBase {
 public:
  SymmetricKeyImpl(std::uint32_t type, const void *keyBytes) {
    // A refused type leaves type and length at 0, so the copy below then takes no bytes.
    SetAlgorithm(type);
    if (keyBytes != nullptr) SetKeyBytes(keyBytes);
  }
  // Wipes the whole buffer, not just m_length bytes, since an earlier, longer key may have left
  // bytes beyond the current length.
  ~SymmetricKeyImpl() override { SecureZeroMemory(m_key, sizeof m_key); }

  int SetAlgorithm(std::uint32_t type) override {
    // The buffer holds 32 bytes; a wider type would make every copy overrun it.
    const std::size_t length = type >> 19;
    // 0x01000000 >> 19 is 32 and passes; 0x01080000 gives 33 and is refused before either field
    // changes, so the old type stays in force.
    if (length > sizeof m_key) return QORVASRV_E_INVALID_ALGORITHM;
    m_type = type;
    m_length = length;
    return QORVASRV_OK;
  }
  std::uint32_t GetAlgorithm() const override { return m_type; }
  std::size_t GetKeySize() const override { return m_length; }
  int GenerateRandomKey() override { return GenerateRandomBytes(m_key, m_length); }
  int SetKeyBytes(const void *bytes) override {
    if (bytes == nullptr) return QORVASRV_E_INVALID_PARAMETER;
    std::memcpy(m_key, bytes, m_length);
    return QORVASRV_OK;
  }
  int ExportKey(void *buffer) const override {
    if (buffer == nullptr) return QORVASRV_E_INVALID_PARAMETER;
    std::memcpy(buffer, m_key, m_length);
    return QORVASRV_OK;
  }
  // Points into this object: it dies with the key and shows later key changes.
  const void *GetKeyObject() const override { return m_key; }
  int SetKeyObject(const void *) override { return QORVASRV_E_NOT_SUPPORTED; }

 private:
  std::uint32_t m_type = 0;
  unsigned char m_key[SymmetricKey::kMaxKeyBytes] = {};
  std::size_t m_length = 0;
};

}  // namespace

SymmetricKey::SymmetricKey(std::uint32_t type, const void *keyBytes)
    : m_impl(std::make_unique<SymmetricKeyImpl>(type, keyBytes)) {}
SymmetricKey::~SymmetricKey() = default;

int SymmetricKey::SetAlgorithm(std::uint32_t type) {
  return m_impl->SetAlgorithm(type);
}
std::uint32_t SymmetricKey::GetAlgorithm() const {
  return m_impl->GetAlgorithm();
}
std::size_t SymmetricKey::GetKeySize() const {
  return m_impl->GetKeySize();
}
int SymmetricKey::GenerateRandomKey() {
  return m_impl->GenerateRandomKey();
}
int SymmetricKey::SetKeyBytes(const void *bytes) {
  return m_impl->SetKeyBytes(bytes);
}
int SymmetricKey::ExportKey(void *buffer) const {
  return m_impl->ExportKey(buffer);
}
const void *SymmetricKey::GetKeyObject() const {
  return m_impl->GetKeyObject();
}
int SymmetricKey::SetKeyObject(const void *object) {
  return m_impl->SetKeyObject(object);
}

}  // namespace qorvasrv::crypto
