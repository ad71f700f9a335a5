// Symmetric keys and ciphers: AES-256-GCM against the NIST test vectors,
// AES-256-CBC against "openssl enc", and the key/mode/size rules.
#include <gtest/gtest.h>

#include <cstring>

#include "CryptoTestSupport.h"
#include "qorvasrv/RNG.h"
#include "qorvasrv/SymmetricCipher.h"
#include "qorvasrv/SymmetricKey.h"

using namespace cryptotest;
using namespace qorvasrv::crypto;
using vantis::test::TempDir;

namespace {

using ChannelCryptoCipher = CryptoTest;

// One case as hex text, turned into bytes by fromHex inside the test. The expected ciphertext and
// tag stay as text and are compared with the toHex form of the output, so a mismatch prints
// readable hex.
struct GcmVector {
  const char *key, *iv, *plain, *cipher, *tag;
};

// The AES-256 cases of the published GCM test vectors (no additional
// data: the channel uses none).
const GcmVector kGcmVectors[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5aa0de657ba6"
     "37b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "393ba7a0abcc"
     "9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

}  // namespace

// Each vector goes through one cipher object in three steps: encrypt and compare with the
// published output, decrypt the published ciphertext with the tag just made, then decrypt again
// with a damaged tag. The first vector has no plaintext, so the tag is its only output.
TEST_F(ChannelCryptoCipher, GcmMatchesNistVectorsAndRejectsAFlippedTag) {
  for (const GcmVector &v : kGcmVectors) {
    const Bytes keyBytes = fromHex(v.key), iv = fromHex(v.iv), plain = fromHex(v.plain);
    SymmetricKey key(Algorithm::AES256_GCM, keyBytes.data());
    SymmetricCipher cipher(&key);
    // The spare byte keeps the buffer non-empty for the vector without plaintext. It also shows
    // that the call writes the real length back: for 16 bytes of input outLength goes in as 17 and
    // must come out as 16, or the hex comparison fails.
    Bytes out(plain.size() + 1);
    std::size_t outLength = out.size();
    std::uint8_t tag[16];
    ASSERT_EQ(cipher.EncryptAndCreateTag(plain.data(), plain.size(), out.data(), &outLength, iv.data(),
                                         iv.size(), tag, sizeof tag),
              0);
    EXPECT_EQ(toHex(out.data(), outLength), v.cipher);
    EXPECT_EQ(toHex(tag, sizeof tag), v.tag);

    const Bytes sealed = fromHex(v.cipher);
    Bytes opened(sealed.size() + 1);
    std::size_t openedLength = opened.size();
    ASSERT_EQ(cipher.DecryptAndVerifyTag(sealed.data(), sealed.size(), opened.data(), &openedLength,
                                         iv.data(), iv.size(), tag, sizeof tag),
              0);
    EXPECT_EQ(toHex(opened.data(), openedLength), v.plain);

    // Bit 0 gives byte 0 with mask 0x01; bit 127 gives byte 127 / 8 = 15 with mask 1 << 7 = 0x80.
    // Damage at both ends of the tag shows that the comparison reaches from the first byte to the
    // last.
    for (int bit : {0, 127}) {
      std::uint8_t flipped[16];
      std::copy(std::begin(tag), std::end(tag), flipped);
      flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      // The length is capacity on the way in and result on the way out, so the earlier decryption
      // has already shrunk it. It has to be set again before each call.
      openedLength = opened.size();
      EXPECT_EQ(cipher.DecryptAndVerifyTag(sealed.data(), sealed.size(), opened.data(), &openedLength,
                                           iv.data(), iv.size(), flipped, sizeof flipped),
                -21);
    }
  }
}

// Input and output are the same buffer here, and one cipher object serves the three lengths in
// both directions, so state left over from one call would spoil the next.
TEST_F(ChannelCryptoCipher, GcmInPlaceRoundTripKeepsTheContextBetweenCalls) {
  SymmetricKey key(Algorithm::AES256_GCM);
  ASSERT_EQ(key.GenerateRandomKey(), 0);
  SymmetricCipher cipher(&key);
  for (std::size_t length : {1u, 100u, 4040u}) {
    // Each message gets its own IV, because GCM must not use an IV twice under one key.
    Bytes plain(length), iv(12);
    ASSERT_EQ(GenerateRandomBytes(plain.data(), plain.size()), 0);
    ASSERT_EQ(GenerateRandomBytes(iv.data(), iv.size()), 0);
    Bytes buffer = plain;
    // GCM adds no padding, so a capacity equal to the input is enough. The decryption below reuses
    // this variable as its capacity and so relies on the encryption having left the message length
    // in it.
    std::size_t outLength = buffer.size();
    std::uint8_t tag[16];
    ASSERT_EQ(cipher.EncryptAndCreateTag(buffer.data(), buffer.size(), buffer.data(), &outLength, iv.data(),
                                         12, tag, 16),
              0);
    if (length >= 16) {  // a single byte may encrypt to itself
      EXPECT_NE(buffer, plain);
    }
    ASSERT_EQ(cipher.DecryptAndVerifyTag(buffer.data(), buffer.size(), buffer.data(), &outLength, iv.data(),
                                         12, tag, 16),
              0);
    EXPECT_EQ(buffer, plain);
  }
}

// CBC with padding, both ways against "openssl enc", for lengths around the
// block size (a whole block gains a block of padding).
TEST_F(ChannelCryptoCipher, CbcMatchesOpensslEnc) {
  TempDir dir;
  SymmetricKey key(Algorithm::AES256_CBC);
  ASSERT_EQ(key.GenerateRandomKey(), 0);
  Bytes keyBytes(32), iv(16);
  // The random key is exported so that the command line can be given the same key in hex.
  ASSERT_EQ(key.ExportKey(keyBytes.data()), 0);
  ASSERT_EQ(GenerateRandomBytes(iv.data(), iv.size()), 0);
  SymmetricCipher cipher(&key);
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 32u, 100u}) {
    Bytes plain(length);
    ASSERT_EQ(GenerateRandomBytes(plain.data(), plain.size()), 0);
    writeBytes(dir.file("plain"), plain);
    runOpenssl({"enc", "-aes-256-cbc", "-K", toHex(keyBytes), "-iv", toHex(iv), "-in", dir.file("plain"),
                "-out", dir.file("sealed")});
    const Bytes expected = readBytes(dir.file("sealed"));
    // Integer division gives the padded size: 15 bytes become (0 + 1) * 16 = 16, and 16 bytes
    // become (1 + 1) * 16 = 32. An empty input still gives one block.
    ASSERT_EQ(expected.size(), (length / 16 + 1) * 16);

    // The capacity is exactly the padded size, so this also checks that Encrypt asks for no more
    // room than it fills.
    Bytes out((length / 16 + 1) * 16);
    std::size_t outLength = out.size();
    ASSERT_EQ(cipher.Encrypt(plain.data(), plain.size(), out.data(), &outLength, iv.data(), iv.size()), 0);
    out.resize(outLength);
    EXPECT_EQ(out, expected) << length;

    // Decrypt starts from the command line's ciphertext and not from ours, so an error made alike
    // in both of our directions can't cancel out. The length must shrink to the plaintext's, for
    // example from 32 to 17.
    Bytes opened(expected.size());
    std::size_t openedLength = opened.size();
    ASSERT_EQ(
        cipher.Decrypt(expected.data(), expected.size(), opened.data(), &openedLength, iv.data(), iv.size()),
        0);
    opened.resize(openedLength);
    EXPECT_EQ(opened, plain) << length;
  }
}

// Misuse is answered by result codes. The same mistake can have a different code in each mode: a
// missing key is -20 for CBC but -4 for GCM, where it gives the same result as a key of the wrong
// mode.
TEST_F(ChannelCryptoCipher, ModeKeyAndSizeRules) {
  SymmetricKey cbc(Algorithm::AES256_CBC), gcm(Algorithm::AES256_GCM);
  SymmetricCipher unbound, cbcCipher(&cbc), gcmCipher(&gcm);
  std::uint8_t in[32] = {}, out[64], iv[16] = {}, tag[16];
  std::size_t length = sizeof out;
  // The calls run while the table is being filled, in the order of the rows, since braced
  // initializers are evaluated left to right. They share the buffers and the length variable, so a
  // new row that succeeds could change the capacity seen by the rows after it.
  struct Case {
    const char *what;
    int result;
    int expected;
  } cases[] = {
      {"CBC without a key", unbound.Encrypt(in, 32, out, &length, iv, 16), -20},
      {"CBC decrypt without a key", unbound.Decrypt(in, 32, out, &length, iv, 16), -20},
      {"GCM without a key", unbound.EncryptAndCreateTag(in, 32, out, &length, iv, 12, tag, 16), -4},
      {"GCM key given to CBC", gcmCipher.Encrypt(in, 32, out, &length, iv, 16), -4},
      {"GCM key given to CBC decrypt", gcmCipher.Decrypt(in, 32, out, &length, iv, 16), -4},
      {"CBC key given to GCM", cbcCipher.EncryptAndCreateTag(in, 32, out, &length, iv, 12, tag, 16), -4},
      {"CBC key given to GCM decrypt", cbcCipher.DecryptAndVerifyTag(in, 32, out, &length, iv, 12, tag, 16),
       -4},
      {"CBC IV of 12 bytes", cbcCipher.Encrypt(in, 32, out, &length, iv, 12), -17},
      {"GCM tag of 17 bytes", gcmCipher.EncryptAndCreateTag(in, 32, out, &length, iv, 12, tag, 17), -17},
      {"GCM empty IV", gcmCipher.EncryptAndCreateTag(in, 32, out, &length, iv, 0, tag, 16), -17},
      {"CBC decrypt of a partial block", cbcCipher.Decrypt(in, 15, out, &length, iv, 16), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, c.expected) << c.what;

  // The output capacity comes in through the length: a whole block of input
  // needs room for the padding block.
  std::size_t tooSmall = 32;
  // The buffer really has 64 bytes; just the stated capacity is short. 32 bytes of input need (32
  // / 16 + 1) * 16 = 48.
  EXPECT_EQ(cbcCipher.Encrypt(in, 32, out, &tooSmall, iv, 16), -18);
  // The refused call leaves the length alone and doesn't report the size it would have needed.
  EXPECT_EQ(tooSmall, 32u);
  // GCM output is as long as its input, so 31 is one byte short.
  tooSmall = 31;
  EXPECT_EQ(gcmCipher.EncryptAndCreateTag(in, 32, out, &tooSmall, iv, 12, tag, 16), -18);

  // Rebinding switches the mode.
  ASSERT_EQ(cbcCipher.SetKey(&gcm), 0);
  // The object that refused this GCM call with -4 in the table must now accept it, and the length
  // of 32 shows that no padding block was added.
  length = sizeof out;
  EXPECT_EQ(cbcCipher.EncryptAndCreateTag(in, 32, out, &length, iv, 12, tag, 16), 0);
  EXPECT_EQ(length, 32u);
}

// Follows one key object through its default bytes, random generation, refused setters and a
// change of algorithm, then checks a second one built from given bytes.
TEST_F(ChannelCryptoCipher, SymmetricKeyRules) {
  SymmetricKey key(Algorithm::AES256_GCM);
  EXPECT_EQ(key.GetAlgorithm(), Algorithm::AES256_GCM);
  EXPECT_EQ(key.GetKeySize(), 32u);
  std::uint8_t bytes[32];
  ASSERT_EQ(key.ExportKey(bytes), 0);
  EXPECT_EQ(toHex(bytes, 32), std::string(64, '0'));  // no bytes given: all zero

  ASSERT_EQ(key.GenerateRandomKey(), 0);
  std::uint8_t first[32], second[32];
  key.ExportKey(first);
  ASSERT_EQ(key.GenerateRandomKey(), 0);
  key.ExportKey(second);
  EXPECT_NE(toHex(first, 32), toHex(second, 32));
  // GetKeyObject points at the raw key bytes, and they must be those of the latest generation.
  EXPECT_EQ(std::memcmp(key.GetKeyObject(), second, 32), 0);

  // The pointer is valid, so the refusal is about the operation itself. A null pointer to
  // SetKeyBytes has its own code, -2.
  EXPECT_EQ(key.SetKeyObject(bytes), -4);
  EXPECT_EQ(key.SetKeyBytes(nullptr), -2);
  // A type whose key would not fit the 32-byte buffer is refused and changes nothing.
  EXPECT_EQ(key.SetAlgorithm(0x02000103), -19);
  EXPECT_EQ(key.GetAlgorithm(), Algorithm::AES256_GCM);
  EXPECT_EQ(key.SetAlgorithm(Algorithm::AES256_CBC), 0);
  EXPECT_EQ(key.GetKeySize(), 32u);

  // The 29 bytes not listed are zero. The bytes buffer was last filled with zeros by the default
  // key, so the leading 1, 2, 3 can only come from this export.
  const std::uint8_t given[32] = {1, 2, 3};
  SymmetricKey fromBytes(Algorithm::AES256_CBC, given);
  fromBytes.ExportKey(bytes);
  EXPECT_EQ(toHex(bytes, 32), toHex(given, 32));
}
