#pragma once
// The cryptography module of the channel library: its start-up, and the
// identifiers that name algorithms and encodings across its classes.
//
// Every algorithm is a 32-bit value: key or digest size in bits in the upper
// 16 bits, a variant in bits 8-15, a family in bits 0-7. Operations return 0
// or a negative library code (qorvasrv/RetCode.h).

#include <cstdint>

namespace qorvasrv::crypto {

namespace Algorithm {

enum DigestType : std::uint32_t {
  MD5 = 0x00800001,  // reported by GetSignatureAlgorithm only
  SHA1 = 0x00A00002,
  SHA256 = 0x01000002,
  SHA384 = 0x01800002,
  SHA512 = 0x02000002,
  // Variant 1: HMAC with that digest. A digest object given a key sets it.
  HMAC_SHA1 = 0x00A00102,
  HMAC_SHA256 = 0x01000102,
  HMAC_SHA384 = 0x01800102,
  HMAC_SHA512 = 0x02000102,
};

enum SymmetricCipherType : std::uint32_t {
  AES256_CBC = 0x01000103,
  AES256_GCM = 0x01000203,
};

enum PubKeyCipherType : std::uint32_t {
  RSA1024 = 0x04000004,
  RSA2048 = 0x08000004,
  RSA4096 = 0x10000004,
  EC_P384 = 0x01808005,
  ECDH_P384 = 0x01808006,  // the only curve an ECDH object accepts
  // Signature kinds reported by GetSignatureAlgorithm.
  SignatureRSA = 4,
  SignatureECDSA = 7,
  SignatureRSAPSS = 0x104,
};

enum KDFType : std::uint32_t {
  KDF_SecretBytes = 0x108,  // the secret's bytes are the key
  KDF_TREM = 0x208,         // the secure channel's key derivation
};

// The variant of a type (bits 8-15).
constexpr std::uint32_t Variant(std::uint32_t type) {
  return (type >> 8) & 0xFF;
}

}  // namespace Algorithm

namespace Encoding {
enum Type : int {
  Detect = 0,  // PEM when the data has 10 bytes or more and starts "-----BEGIN", else DER
  DER = 1,
  PEM = 2,
};
}  // namespace Encoding

// 0 when the crypto services are ready, -1 otherwise. The back end is tried
// once per process, also when several threads call at once.
int Initialize();

// "openssl".
const char *GetImplementationName();

}  // namespace qorvasrv::crypto
