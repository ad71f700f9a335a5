// ECDH on P-384: the state rules, and the shared secret and the channel key
// cross-checked against a peer key made and used by the openssl command line.
#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "qorvasrv/ECDH.h"
#include "qorvasrv/KDF.h"
#include "qorvasrv/SymmetricKey.h"

using namespace cryptotest;
using namespace qorvasrv::crypto;
using vantis::test::TempDir;

namespace {

using ChannelCryptoEcdh = CryptoTest;

// One format byte and two coordinates of 48 bytes each: 1 + 48 + 48 = 97.
constexpr std::size_t kPointSize = 97;  // 0x04, x, y on P-384

// The size reported beforehand is an upper bound, 129 for this curve, so the export writes the
// real length back and the point is cut to it. Needs a key pair.
Bytes exportPublicKey(const ECDH &ecdh) {
  Bytes point(ecdh.GetOurPublicKeySize());
  std::size_t length = point.size();
  EXPECT_EQ(ecdh.ExportOurPublicKey(point.data(), &length), 0);
  point.resize(length);
  return point;
}

Bytes keyBytes(const SymmetricKey &key) {
  Bytes bytes(key.GetKeySize());
  key.ExportKey(bytes.data());
  return bytes;
}

}  // namespace

// The object must be taken through curve, key pair, peer key, shared secret and derivation in that
// order. The test moves it forward one stage at a time and tries the calls that are too early or
// repeated, most of which give -20.
TEST_F(ChannelCryptoEcdh, StateRules) {
  ECDH ecdh;
  SymmetricKey key(Algorithm::AES256_GCM);
  std::uint8_t point[kPointSize] = {};
  std::size_t length = sizeof point;
  EXPECT_EQ(ecdh.GenerateKeyPair(), -20);  // no curve yet
  EXPECT_EQ(ecdh.ImportPeerPublicKey(point, sizeof point), -20);
  EXPECT_EQ(ecdh.ExportOurPublicKey(point, &length), -20);
  EXPECT_EQ(ecdh.SetCurve(Algorithm::EC_P384), -1);  // EC signatures, not key agreement
  // Succeeds although the call before it was refused, so a wrong curve type doesn't use up the one
  // chance to choose.
  EXPECT_EQ(ecdh.SetCurve(Algorithm::ECDH_P384), 0);
  EXPECT_EQ(ecdh.ComputeSharedSecret(), -20);
  EXPECT_EQ(ecdh.DeriveKey(Algorithm::KDF_TREM, key), -20);
  // These two are refused with -4 although the curve is set, unlike the -20 of a call made too
  // early.
  EXPECT_EQ(ecdh.UseStaticKeyPair(point, sizeof point), -4);
  EXPECT_EQ(ecdh.ExportOurPrivateKey(point, &length), -4);
  EXPECT_EQ(ecdh.GetOurPublicKeySize(), 129u);

  ASSERT_EQ(ecdh.GenerateKeyPair(), 0);
  EXPECT_EQ(ecdh.GenerateKeyPair(), -20);
  // One byte short of the 97 that the point needs. The failed export must not spoil the object,
  // since the next line exports again.
  length = kPointSize - 1;
  EXPECT_EQ(ecdh.ExportOurPublicKey(point, &length), -18);
  const Bytes ours = exportPublicKey(ecdh);
  ASSERT_EQ(ours.size(), kPointSize);
  EXPECT_EQ(ours[0], 0x04);
  EXPECT_EQ(ecdh.ComputeSharedSecret(), -20);  // no peer yet

  // Bytes 1 to 48 are x and 49 to 96 are y, so this flips a bit inside y. The other valid y for
  // the same x is p - y, which differs from y in its lowest bit; that bit is untouched here, so
  // the changed point can't land on the curve by chance.
  Bytes offCurve = ours;
  offCurve[60] ^= 0x01;
  EXPECT_EQ(ecdh.ImportPeerPublicKey(offCurve.data(), offCurve.size()), -1);
  Bytes truncated(ours.begin(), ours.end() - 1);
  EXPECT_EQ(ecdh.ImportPeerPublicKey(truncated.data(), truncated.size()), -1);
}

TEST_F(ChannelCryptoEcdh, TwoPartiesAgree) {
  ECDH host, controller;
  // The loop goes over pointers so that it works on the two objects themselves.
  for (ECDH *side : {&host, &controller}) {
    ASSERT_EQ(side->SetCurve(Algorithm::ECDH_P384), 0);
    ASSERT_EQ(side->GenerateKeyPair(), 0);
  }
  const Bytes hostPoint = exportPublicKey(host), controllerPoint = exportPublicKey(controller);
  ASSERT_EQ(host.ImportPeerPublicKey(controllerPoint.data(), controllerPoint.size()), 0);
  // A second peer key is refused even when it is the same point.
  EXPECT_EQ(host.ImportPeerPublicKey(controllerPoint.data(), controllerPoint.size()), -20);
  ASSERT_EQ(controller.ImportPeerPublicKey(hostPoint.data(), hostPoint.size()), 0);
  ASSERT_EQ(host.ComputeSharedSecret(), 0);
  ASSERT_EQ(controller.ComputeSharedSecret(), 0);
  SymmetricKey hostKey(Algorithm::AES256_GCM), controllerKey(Algorithm::AES256_GCM);
  ASSERT_EQ(host.DeriveKey(Algorithm::KDF_TREM, hostKey), 0);
  ASSERT_EQ(controller.DeriveKey(Algorithm::KDF_TREM, controllerKey), 0);
  EXPECT_EQ(keyBytes(hostKey), keyBytes(controllerKey));
  // A new key is all zero, so two derivations that wrote nothing would also agree; this rules that
  // out.
  EXPECT_NE(toHex(keyBytes(hostKey)), std::string(64, '0'));
}

// The command line's peer: its public point is the last 97 bytes of its
// SubjectPublicKeyInfo, and our point goes back to it in the same wrapper.
TEST_F(ChannelCryptoEcdh, SecretAndChannelKeyMatchOpensslCommandLine) {
  TempDir dir;
  runOpenssl({"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", dir.file("peer.pem")});
  runOpenssl(
      {"ec", "-in", dir.file("peer.pem"), "-pubout", "-outform", "DER", "-out", dir.file("peer.pub.der")});
  const Bytes peerInfo = readBytes(dir.file("peer.pub.der"));
  // Checked first because the subtraction below would otherwise step in front of the buffer.
  ASSERT_GT(peerInfo.size(), kPointSize);
  const Bytes peerPoint(peerInfo.end() - kPointSize, peerInfo.end());

  ECDH ecdh;
  ASSERT_EQ(ecdh.SetCurve(Algorithm::ECDH_P384), 0);
  ASSERT_EQ(ecdh.GenerateKeyPair(), 0);
  ASSERT_EQ(ecdh.ImportPeerPublicKey(peerPoint.data(), peerPoint.size()), 0);
  ASSERT_EQ(ecdh.ComputeSharedSecret(), 0);

  // The bytes in front of the point name the curve and hold the DER lengths. Our point has the
  // same curve and the same length, so they stay correct with the point exchanged.
  Bytes ourInfo(peerInfo.begin(), peerInfo.end() - kPointSize);
  const Bytes ourPoint = exportPublicKey(ecdh);
  ourInfo.insert(ourInfo.end(), ourPoint.begin(), ourPoint.end());
  writeBytes(dir.file("ours.pub.der"), ourInfo);
  runOpenssl({"pkeyutl", "-derive", "-inkey", dir.file("peer.pem"), "-peerkey", dir.file("ours.pub.der"),
              "-peerform", "DER", "-out", dir.file("secret")});
  const Bytes secret = readBytes(dir.file("secret"));
  // The secret is one 48-byte coordinate of the common point.
  ASSERT_EQ(secret.size(), 48u);

  // The plain derivation hands out the secret's first 32 bytes ...
  SymmetricKey plain(Algorithm::AES256_CBC);
  ASSERT_EQ(ecdh.DeriveKey(Algorithm::KDF_SecretBytes, plain), 0);
  EXPECT_EQ(keyBytes(plain), Bytes(secret.begin(), secret.begin() + 32));
  // ... and the channel derivation is the module's over the whole secret.
  SymmetricKey channel(Algorithm::AES256_GCM);
  // A second derivation from the same object: the first must not have used up the shared secret.
  ASSERT_EQ(ecdh.DeriveKey(Algorithm::KDF_TREM, channel), 0);
  std::uint8_t expected[32];
  ASSERT_EQ(DeriveKey_TREM(secret.data(), secret.size(), expected, sizeof expected), 0);
  EXPECT_EQ(toHex(keyBytes(channel)), toHex(expected, sizeof expected));
}
