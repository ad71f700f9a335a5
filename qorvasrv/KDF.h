#pragma once
// Key derivation: the secure channel's derivation from an ECDH secret, and
// the plain use of a secret's bytes as the key.

#include <cstddef>
#include <cstdint>

namespace qorvasrv::crypto {

class SymmetricKey;

// The build constants of the channel key derivation: an 8-byte label and a
// 14-byte context naming the two parties. The controller's firmware must use
// the same bytes (the simulated controller takes them as its configuration).
constexpr unsigned char kTremKdfLabel[8] = {'T', 'R', 'E', 'M', '-', 'K', 'E', 'Y'};
constexpr unsigned char kTremKdfContext[14] = {'B', 'x', 'o', '-', 'H', 'o', 's',
                                               't', 'S', 'e', 'r', 'v', 'e', 'r'};

// Into bytes: the output is zeroed first; 0x108 copies min(length,
// outputLength) secret bytes, 0x208 runs DeriveKey_TREM, any other type -19.
int DeriveKey(std::uint32_t kdfType, const void *secret, std::size_t length, void *output,
              std::size_t outputLength);
// Into a key: derives the key's length of bytes and sets them as its bytes on
// success; the key is unchanged on failure.
int DeriveKey(std::uint32_t kdfType, const void *secret, std::size_t length, SymmetricKey &key);

// The channel derivation: K = SHA-384(secret) in a 64-byte buffer whose last
// 16 bytes are zero; the key is the first 32 bytes of HMAC-SHA-512 keyed
// with that buffer over LE32(1) | label | 0x00 | context | LE32(512).
// The output must be 32 bytes (-17 otherwise).
int DeriveKey_TREM(const void *secret, std::size_t length, void *output, std::size_t outputLength);

}  // namespace qorvasrv::crypto
