// Digests, HMAC and the key derivations: known answers (FIPS 180 "abc",
// RFC 4231), the object's size and state rules, and the channel derivation
// cross-checked against the openssl command line.
#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "qorvasrv/KDF.h"
#include "qorvasrv/MsgDigest.h"
#include "qorvasrv/RNG.h"
#include "qorvasrv/SymmetricKey.h"

using namespace cryptotest;
using namespace qorvasrv::crypto;
using vantis::test::TempDir;

namespace {

// One-shot digest as hex, or an HMAC when a key is given; an empty key is passed as a null pointer
// and means a plain digest. A failure is recorded without stopping, since the fatal assertions of
// GoogleTest don't work in a function that returns a value, and the empty string returned then
// fails the caller's comparison too.
std::string digestHex(std::uint32_t type, const Bytes &data, const Bytes &key = {}) {
  std::uint8_t out[64];
  const int rc = _CreateMsgDigest(type, data.data(), data.size(), out, sizeof out,
                                  key.empty() ? nullptr : key.data(), key.size());
  EXPECT_EQ(rc, 0) << std::hex << type;
  // The one-shot call returns a result code and no length, so a second object of the same type and
  // key supplies it. For SHA-1 that is 20 of the 64 bytes, or 40 hex digits.
  MsgDigest sizeProbe(type, key.empty() ? nullptr : key.data(), key.size());
  return rc == 0 ? toHex(out, sizeProbe.GetDigestSize()) : std::string();
}

using ChannelCryptoDigest = CryptoTest;
using ChannelCryptoKdf = CryptoTest;

}  // namespace

// The last row hashes an empty message, where the data pointer of an empty vector may be null and
// the length is zero; the digest must still be made.
TEST_F(ChannelCryptoDigest, KnownAnswersOfTheFourDigests) {
  struct Case {
    std::uint32_t type;
    std::string data;
    const char *hex;
  } cases[] = {
      {Algorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {Algorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {Algorithm::SHA384, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {Algorithm::SHA512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4"
       "423643ce80e2a9"
       "ac94fa54ca49f"},
      {Algorithm::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const Case &c : cases) EXPECT_EQ(digestHex(c.type, asBytes(c.data)), c.hex) << c.data;
}

TEST_F(ChannelCryptoDigest, HmacMatchesRfc4231) {
  // Keys and data are hex text, so a repeated digit gives a repeated byte: 40 times 'a' is 20
  // bytes of 0xaa. The last key, 262 digits, is 131 bytes and longer than the 64-byte block of
  // SHA-256 and the 128-byte block of SHA-384 and SHA-512, so HMAC has to hash it first.
  struct Case {
    std::string keyHex, dataHex;
    const char *sha256, *sha384, *sha512;
  } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", toHex(asBytes("Hi There")),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d9"
       "14eeb61f170"
       "2e696c203a126854"},
      {toHex(asBytes("Jefe")), toHex(asBytes("what do ya want for nothing?")),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab"
       "1a34d4a6b4b"
       "636e070a38bce737"},
      {std::string(40, 'a'), std::string(100, 'd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a"
       "337bee89426"
       "74278859e13292fb"},
      {std::string(262, 'a'), toHex(asBytes("Test Using Larger Than Block-Size Key - Hash Key First")),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64"
       "f73f63f0aec"
       "8b915a985d786598"},
  };
  for (const Case &c : cases) {
    const Bytes key = fromHex(c.keyHex);
    const Bytes data = fromHex(c.dataHex);
    // A plain digest type given a key and the HMAC type give the same HMAC.
    EXPECT_EQ(digestHex(Algorithm::SHA256, data, key), c.sha256);
    // SHA-256 is tried through both types. SHA-384 is reached through the plain type and SHA-512
    // through the HMAC type.
    EXPECT_EQ(digestHex(Algorithm::HMAC_SHA256, data, key), c.sha256);
    EXPECT_EQ(digestHex(Algorithm::SHA384, data, key), c.sha384);
    EXPECT_EQ(digestHex(Algorithm::HMAC_SHA512, data, key), c.sha512);
  }
}

// The 1000 bytes go in as 333, 333, 333 and 1. As 333 is not a multiple of a 64-byte or 128-byte
// block, the object has to carry a partial block from one call to the next.
TEST_F(ChannelCryptoDigest, PiecewiseUpdatesEqualOneShot) {
  Bytes data(1000);
  ASSERT_EQ(GenerateRandomBytes(data.data(), data.size()), 0);
  for (std::uint32_t type : {Algorithm::SHA1, Algorithm::SHA256, Algorithm::SHA384, Algorithm::SHA512}) {
    MsgDigest digest(type);
    for (std::size_t at = 0; at < data.size(); at += 333) {
      // The minimum cuts the last piece to what is left: at 999 it is min(333, 1) = 1.
      ASSERT_EQ(digest.Update(data.data() + at, std::min<std::size_t>(333, data.size() - at)), 0);
    }
    std::uint8_t out[64];
    // Finish takes a buffer larger than the digest. The size is read from the object afterwards,
    // so GetDigestSize has to work on a finished object as well.
    ASSERT_EQ(digest.Finish(out, sizeof out), 0);
    EXPECT_EQ(toHex(out, digest.GetDigestSize()), digestHex(type, data));
  }
}

TEST_F(ChannelCryptoDigest, SizesAndUnusableObjects) {
  // A size of 0 marks a type that can't be used as a digest. The constructor has no result to
  // return, so this is how a caller can tell before the first Update.
  struct Case {
    std::uint32_t type;
    std::size_t size;
  } sizes[] = {{Algorithm::SHA1, 20},   {Algorithm::SHA256, 32}, {Algorithm::SHA384, 48},
               {Algorithm::SHA512, 64}, {Algorithm::MD5, 0},     {0x12345678, 0}};
  for (const Case &c : sizes) EXPECT_EQ(MsgDigest(c.type).GetDigestSize(), c.size) << std::hex << c.type;

  std::uint8_t out[64];
  MsgDigest small(Algorithm::SHA384);
  // One byte less than the 48 of SHA-384.
  EXPECT_EQ(small.Finish(out, 47), -18);
  MsgDigest unknown(Algorithm::MD5);  // reported for signatures only, never a digest
  EXPECT_EQ(unknown.Update("x", 1), -1);
  // The buffer has room for the largest digest, so -1 comes from the unusable type and not from
  // the size.
  EXPECT_EQ(unknown.Finish(out, sizeof out), -1);
  EXPECT_EQ(_CreateMsgDigest(0x0BAD0002, "x", 1, out, sizeof out), -1);
  EXPECT_EQ(GetMsgDigestType(Algorithm::MD5), nullptr);
  // The lookup finds a digest for an HMAC type too, which the HMAC test above doesn't try for
  // SHA-384.
  EXPECT_NE(GetMsgDigestType(Algorithm::HMAC_SHA384), nullptr);
}

TEST_F(ChannelCryptoDigest, RandomBytesDiffer) {
  // Both buffers start as zeros, so a generator that reported success without writing would leave
  // them equal and fail. Two random 48-byte values are equal with a chance of 1 in 2^384.
  std::uint8_t a[48] = {}, b[48] = {};
  ASSERT_EQ(GenerateRandomBytes(a, sizeof a), 0);
  ASSERT_EQ(GenerateRandomBytes(b, sizeof b), 0);
  EXPECT_NE(toHex(a, sizeof a), toHex(b, sizeof b));
  // Asking for no bytes is a success and not an error.
  EXPECT_EQ(GenerateRandomBytes(a, 0), 0);
}

// The secret counts 1, 2, 3 up to 48, so its bytes differ from each other and from zero, and a
// shifted or missing byte shows.
TEST_F(ChannelCryptoKdf, SecretBytesAndSizeRules) {
  Bytes secret(48);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i + 1);

  SymmetricKey key(Algorithm::AES256_GCM);
  // The 48-byte secret is longer than the key; its first 32 bytes become the key and the rest is
  // unused.
  ASSERT_EQ(DeriveKey(Algorithm::KDF_SecretBytes, secret.data(), secret.size(), key), 0);
  std::uint8_t exported[32];
  ASSERT_EQ(key.ExportKey(exported), 0);
  EXPECT_EQ(toHex(exported, 32), toHex(secret.data(), 32));

  // A short secret fills the front and leaves zeros behind.
  std::uint8_t out[32];
  // The 0xAA filling makes sure that the zeros found later were written by the call. Four secret
  // bytes are followed by 28 zero bytes, which are the 56 digits expected.
  std::fill(std::begin(out), std::end(out), 0xAA);
  ASSERT_EQ(DeriveKey(Algorithm::KDF_SecretBytes, secret.data(), 4, out, sizeof out), 0);
  EXPECT_EQ(toHex(out, sizeof out), "01020304" + std::string(56, '0'));

  std::fill(std::begin(out), std::end(out), 0xAA);
  // The raw-buffer form has already zeroed the output when it refuses the size, so a caller can't
  // go on using old contents after an error.
  EXPECT_EQ(DeriveKey(Algorithm::KDF_TREM, secret.data(), secret.size(), out, 16), -17);
  EXPECT_EQ(toHex(out, 16), std::string(32, '0'));  // zeroed first
  EXPECT_EQ(DeriveKey(0x308, secret.data(), secret.size(), out, sizeof out), -19);

  // A failed derivation leaves the key as it was.
  SymmetricKey shortKey(0x00800103);  // 16-byte key: the channel derivation needs 32
  // The bytes are not all zero, so a key that had been cleared or overwritten would be noticed.
  // This differs from the raw-buffer form above, which does clear its output on failure.
  const std::uint8_t before[16] = {9, 9, 9};
  shortKey.SetKeyBytes(before);
  EXPECT_EQ(DeriveKey(Algorithm::KDF_TREM, secret.data(), secret.size(), shortKey), -17);
  std::uint8_t after[16];
  shortKey.ExportKey(after);
  EXPECT_EQ(toHex(after, 16), toHex(before, 16));
}

// The derivation rebuilt step by step with the openssl command line: SHA-384
// of the secret, then HMAC-SHA-512 keyed with it (padded to 64 bytes) over
// the 31-byte block.
TEST_F(ChannelCryptoKdf, ChannelDerivationMatchesOpensslCommandLine) {
  TempDir dir;
  Bytes secret(48);
  ASSERT_EQ(GenerateRandomBytes(secret.data(), secret.size()), 0);
  writeBytes(dir.file("secret"), secret);
  // The option -binary writes the raw 48 bytes in place of hex text.
  runOpenssl({"dgst", "-sha384", "-binary", "-out", dir.file("k"), dir.file("secret")});
  Bytes hmacKey = readBytes(dir.file("k"));
  ASSERT_EQ(hmacKey.size(), 48u);
  // 48 digest bytes and 16 zeros make 64. HMAC itself fills a short key with zeros up to the
  // 128-byte block of SHA-512, so the padding gives the same result as the bare 48 bytes would.
  hmacKey.resize(64, 0);

  // The block is four bytes, the label, one zero byte, the context and four more bytes. With 31 in
  // total, label and context together take 31 - 4 - 1 - 4 = 22 bytes, so a changed length in
  // either constant fails the size check before any derivation is compared. Read as little-endian
  // numbers, the first four bytes are 1 and the last four are 512.
  Bytes block = {1, 0, 0, 0};
  block.insert(block.end(), std::begin(kTremKdfLabel), std::end(kTremKdfLabel));
  block.push_back(0);
  block.insert(block.end(), std::begin(kTremKdfContext), std::end(kTremKdfContext));
  block.insert(block.end(), {0x00, 0x02, 0x00, 0x00});
  ASSERT_EQ(block.size(), 31u);
  writeBytes(dir.file("block"), block);
  // The key is passed in hex because its raw bytes include zeros, which a command-line argument
  // can't carry.
  runOpenssl({"dgst", "-sha512", "-binary", "-mac", "HMAC", "-macopt", "hexkey:" + toHex(hmacKey), "-out",
              dir.file("mac"), dir.file("block")});
  const Bytes mac = readBytes(dir.file("mac"));
  ASSERT_EQ(mac.size(), 64u);

  std::uint8_t derived[32];
  ASSERT_EQ(DeriveKey(Algorithm::KDF_TREM, secret.data(), secret.size(), derived, sizeof derived), 0);
  // The derived key is the first half of the 64-byte MAC.
  EXPECT_EQ(toHex(derived, sizeof derived), toHex(mac.data(), 32));
}
