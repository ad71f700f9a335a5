/*
 * Derives key bytes from a shared secret, either by copying them or by a hash and HMAC
 * construction. The SymmetricKey overload asks the key for its size, derives into a scratch buffer
 * through the byte overload, which picks the method, and hands the bytes over only on success.
 */
#include "qorvasrv/KDF.h"

#include <algorithm>
#include <cstring>

#include "qorvasrv/Init.h"
#include "qorvasrv/MsgDigest.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/SymmetricKey.h"
#include "qorvasrv/openssl.private.h"

namespace qorvasrv::crypto {

namespace {

constexpr std::size_t kTremKeyLength = 32;
// Counter 4, label 8, separator 1, context 14 and length 4 make 31. Label and context are arrays
// without a terminating NUL, so sizeof is their text length.
constexpr std::size_t kTremBlockLength = 4 + sizeof kTremKdfLabel + 1 + sizeof kTremKdfContext + 4;
static_assert(kTremBlockLength == 31, "the derivation block is 31 bytes");

// Written byte by byte so the result does not depend on the host's byte order: 512 becomes 00 02
// 00 00.
void putLittleEndian32(unsigned char *at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

int DeriveKey_TREM(const void *secret, std::size_t length, void *output, std::size_t outputLength) {
  if (outputLength != kTremKeyLength) return QORVASRV_E_INVALID_SIZE;
  detail::CryptoBuffer hashKey;  // SHA-384 in the first 48 bytes, zeros after
  detail::CryptoBuffer block;
  detail::CryptoBuffer mac;
  int result = _CreateMsgDigest(Algorithm::SHA384, secret, length, hashKey.bytes, sizeof hashKey.bytes);
  if (result != QORVASRV_OK) return result;

  unsigned char *at = block.bytes;
  putLittleEndian32(at, 1);
  at += 4;
  std::memcpy(at, kTremKdfLabel, sizeof kTremKdfLabel);
  at += sizeof kTremKdfLabel;
  *at++ = 0;
  std::memcpy(at, kTremKdfContext, sizeof kTremKdfContext);
  at += sizeof kTremKdfContext;
  putLittleEndian32(at, 512);

  // The whole buffer is the HMAC key, trailing zeros included, while only the 31 filled bytes of
  // the block are the message.
  result = _CreateMsgDigest(Algorithm::SHA512, block.bytes, kTremBlockLength, mac.bytes, sizeof mac.bytes,
                            hashKey.bytes, sizeof hashKey.bytes);
  if (result == QORVASRV_OK) std::memcpy(output, mac.bytes, kTremKeyLength);
  return result;
}

int DeriveKey(std::uint32_t kdfType, const void *secret, std::size_t length, void *output,
              std::size_t outputLength) {
  if (output == nullptr) return QORVASRV_E_INVALID_PARAMETER;
  // Zeroed before the remaining checks, so a failed derivation leaves no old bytes in the output.
  std::memset(output, 0, outputLength);
  if (secret == nullptr && length > 0) return QORVASRV_E_INVALID_PARAMETER;
  switch (kdfType) {
    case Algorithm::KDF_SecretBytes:
      // A 20-byte secret for a 32-byte key leaves the last 12 bytes zero; a longer secret is cut.
      if (length > 0) std::memcpy(output, secret, std::min(length, outputLength));
      return QORVASRV_OK;
    case Algorithm::KDF_TREM:
      return DeriveKey_TREM(secret, length, output, outputLength);
    default:
      return QORVASRV_E_INVALID_ALGORITHM;
  }
}

int DeriveKey(std::uint32_t kdfType, const void *secret, std::size_t length, SymmetricKey &key) {
  detail::CryptoBuffer scratch;
  const std::size_t keyLength = key.GetKeySize();
  if (keyLength > SymmetricKey::kMaxKeyBytes) return QORVASRV_E_INVALID_SIZE;
  const int result = DeriveKey(kdfType, secret, length, scratch.bytes, keyLength);
  if (result == QORVASRV_OK) key.SetKeyBytes(scratch.bytes);
  return result;
}

}  // namespace qorvasrv::crypto
