// Many rounds of every crypto object, success and failure paths alike, lose
// no memory: every OpenSSL object has an owner. LeakSanitizer checks this in
// the sanitizer build, valgrind in the plain one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "CryptoTestSupport.h"
#include "qorvasrv/ECDH.h"
#include "qorvasrv/KDF.h"
#include "qorvasrv/MsgDigest.h"
#include "qorvasrv/PublicKey.h"
#include "qorvasrv/RNG.h"
#include "qorvasrv/SymmetricCipher.h"
#include "qorvasrv/SymmetricKey.h"

using namespace cryptotest;
using namespace qorvasrv::crypto;
using vantis::test::TempDir;

namespace {

// Repeats the crypto calls in rounds, mixing calls that succeed with calls that must fail, so that
// memory a path forgets to free shows up in a leak checker. The first test makes a P-384
// certificate, its key and a PKCS#12 bundle once, and publicKeys imports those bytes again in each
// round. The crypto objects are locals of the helper functions, so their destructors run before
// the next round. The second test starts this same binary under valgrind, filtered to the first
// test and with fewer rounds set through the environment.
struct Material {
  Bytes cert, key, pfx;
};

void digestsAndCiphers() {
  std::uint8_t data[100] = {1, 2, 3}, out[160], tag[16], iv[16] = {};
  EXPECT_EQ(_CreateMsgDigest(Algorithm::SHA512, data, sizeof data, out, 64), 0);
  EXPECT_EQ(_CreateMsgDigest(Algorithm::HMAC_SHA384, data, sizeof data, out, 64, "key", 3), 0);
  // Eight bytes cannot hold the 32-byte SHA-256 digest, so this call takes the error path and must
  // answer -18.
  EXPECT_EQ(_CreateMsgDigest(Algorithm::SHA256, data, sizeof data, out, 8), -18);
  // Both keys are declared before the cipher that is given their addresses, so they are destroyed
  // after it.
  SymmetricKey gcm(Algorithm::AES256_GCM), cbc(Algorithm::AES256_CBC);
  EXPECT_EQ(gcm.GenerateRandomKey(), 0);
  SymmetricCipher cipher(&gcm);
  // length goes in as the room in out and comes back as the bytes written, which the decryption
  // below then takes as its input size.
  std::size_t length = sizeof out;
  EXPECT_EQ(cipher.EncryptAndCreateTag(data, sizeof data, out, &length, iv, 12, tag, 16), 0);
  // One flipped tag bit must make the verification fail with -21. The decryption runs in place,
  // with out as both input and output.
  tag[0] ^= 1;
  EXPECT_EQ(cipher.DecryptAndVerifyTag(out, length, out, &length, iv, 12, tag, 16), -21);
  // The cipher has already worked with the GCM key, so this runs the path that replaces a key in a
  // used object.
  EXPECT_EQ(cipher.SetKey(&cbc), 0);
  // The calls above changed length, so it is set back to the full 160 bytes. That leaves room for
  // 100 bytes rounded up to whole 16-byte blocks, 112.
  length = sizeof out;
  EXPECT_EQ(cipher.Encrypt(data, sizeof data, out, &length, iv, 16), 0);
  std::uint8_t plain[160];
  std::size_t plainLength = sizeof plain;
  EXPECT_EQ(cipher.Decrypt(out, length, plain, &plainLength, iv, 16), 0);
}

void keyAgreement() {
  ECDH host, peer;
  // Both sides need the same curve, set before the key pair is generated on it.
  for (ECDH *side : {&host, &peer}) {
    side->SetCurve(Algorithm::ECDH_P384);
    EXPECT_EQ(side->GenerateKeyPair(), 0);
  }
  std::uint8_t point[129];
  std::size_t length = sizeof point;
  EXPECT_EQ(peer.ExportOurPublicKey(point, &length), 0);
  // The host alone finishes the agreement, and the order matters: the peer's point is needed for
  // the secret, and the secret for the derived key.
  EXPECT_EQ(host.ImportPeerPublicKey(point, length), 0);
  EXPECT_EQ(host.ComputeSharedSecret(), 0);
  SymmetricKey key(Algorithm::AES256_GCM);
  EXPECT_EQ(host.DeriveKey(Algorithm::KDF_TREM, key), 0);
  // With one bit changed the bytes no longer describe a point on the curve, so the import must be
  // refused.
  point[50] ^= 1;
  ECDH bad;
  bad.SetCurve(Algorithm::ECDH_P384);
  EXPECT_EQ(bad.ImportPeerPublicKey(point, length), -1);
}

void publicKeys(const Material &m) {
  PublicKeyContext context;
  EXPECT_EQ(context.ImportCertificate(m.cert.data(), m.cert.size(), Encoding::Detect), 0);
  EXPECT_EQ(context.ImportPrivateKey(m.key.data(), m.key.size(), nullptr, Encoding::Detect), 0);
  // The certificate is self-signed and the check answers -25, yet the same context still signs and
  // verifies below.
  EXPECT_EQ(context.ValidateCertificate(), -25);
  std::uint8_t digest[48] = {7}, signature[256];
  std::size_t length = sizeof signature;
  EXPECT_EQ(context.SignMsgDigest(Algorithm::SHA384, digest, sizeof digest, signature, &length), 0);
  EXPECT_EQ(context.VerifyMsgDigest(Algorithm::SHA384, digest, sizeof digest, signature, length), 0);
  // The signature stays as it was and the digest changes by one bit, so the same check now answers
  // -22.
  digest[0] ^= 1;
  EXPECT_EQ(context.VerifyMsgDigest(Algorithm::SHA384, digest, sizeof digest, signature, length), -22);
  std::uint8_t der[4096];
  // Signing left the signature's size in length; the export needs the buffer's size there.
  length = sizeof der;
  EXPECT_EQ(context.ExportCertificate(der, &length, Encoding::DER), 0);

  PublicKeyContext fromPfx, broken;
  EXPECT_EQ(fromPfx.ImportPFX(m.pfx.data(), m.pfx.size(), "pw", Encoding::DER), 0);
  // Both failing imports use one object, so the second starts from whatever the first left behind.
  // Half of the PEM text has lost its end line.
  EXPECT_EQ(broken.ImportPFX(m.pfx.data(), m.pfx.size(), "wrong", Encoding::DER), -3);
  EXPECT_EQ(broken.ImportCertificate(m.cert.data(), m.cert.size() / 2, Encoding::Detect), -3);
}

// Rounds to run; a child under valgrind asks for fewer.
int rounds() {
  const char *text = std::getenv("VANTIS_CRYPTO_SOAK_ROUNDS");
  int value = 0;
  // Only the error code is checked, so "10x" gives 10, while "abc", "0", "-5" and a number too
  // large for int fall back to 200.
  if (text != nullptr && std::from_chars(text, text + std::strlen(text), value).ec == std::errc() &&
      value > 0) {
    return value;
  }
  return 200;
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer builds cannot run under valgrind, so the valgrind test skips itself when this
// is true.
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

}  // namespace

TEST(ChannelCryptoSoak, ManyRoundsOfEveryObject) {
  ASSERT_EQ(Initialize(), 0);
  TempDir dir;
  runOpenssl({"req", "-x509", "-nodes", "-days", "30", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384",
              "-keyout", dir.file("k.pem"), "-out", dir.file("c.pem"), "-subj", "/CN=soak"});
  runOpenssl({"pkcs12", "-export", "-in", dir.file("c.pem"), "-inkey", dir.file("k.pem"), "-passout",
              "pass:pw", "-out", dir.file("c.p12")});
  const Material material{readBytes(dir.file("c.pem")), readBytes(dir.file("k.pem")),
                          readBytes(dir.file("c.p12"))};
  const int count = rounds();
  // A failed EXPECT in a helper does not stop it, so the loop ends after the first failing round
  // instead of repeating the same messages.
  for (int i = 0; i < count && !HasFailure(); ++i) {
    digestsAndCiphers();
    keyAgreement();
    publicKeys(material);
  }
}

// The same rounds in a child under valgrind: no block may be lost. (The
// sanitizer build has LeakSanitizer check this test process at exit instead.)
TEST(ChannelCryptoSoak, NoBlockIsLostUnderValgrind) {
  if (kUnderSanitizer) GTEST_SKIP() << "LeakSanitizer checks this build";
  if (vantis::test::runProgram({"valgrind", "--version"}).exitCode != 0)
    GTEST_SKIP() << "valgrind is not installed";
  char self[4096];
  // readlink writes no terminating zero, hence the byte held back and the terminator set below.
  // The assertion keeps a result of -1 from being used as an index.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  // Exit code 3 tells a valgrind finding from an ordinary test failure. The filter also keeps the
  // child from starting valgrind again.
  const auto child = vantis::test::runProgram(
      {"valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect", "--error-exitcode=3",
       self, "--gtest_filter=ChannelCryptoSoak.ManyRoundsOfEveryObject"},
      {"VANTIS_CRYPTO_SOAK_ROUNDS=10"});
  EXPECT_EQ(child.exitCode, 0) << child.output;
  // A filter that matches no test would also exit with 0, so the output must show that one test
  // really passed.
  EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}
