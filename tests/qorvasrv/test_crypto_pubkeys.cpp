// Public-key contexts over certificates and keys made in the test by the
// openssl command line: the certificate-type table, encodings, private-key
// and PKCS #12 imports, chain validation against the CA files, and RSA and
// ECDSA cross-checked against the command line.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "CryptoTestSupport.h"
#include "PathRoot.h"
#include "qorvasrv/MsgDigest.h"
#include "qorvasrv/PublicKey.h"
#include "qorvasrv/RNG.h"

using namespace cryptotest;
using namespace qorvasrv::crypto;
using vantis::test::TempDir;

namespace {

// IsDefaultCertificate must recognise a certificate with this subject. The fixture is otherwise
// made like the plain RSA-2048 one, so the subject is what sets them apart.
const char kDefaultSubject[] =
    "/CN=Default Issuer (Do not trust)/O=Qorva Enterprise/OU=Bxo Firmware/L=Ashvale/ST=Brenna/C=US";

// Certificates and keys made on first use and kept for the test process.
class Fixtures {
 public:
  // The local static is built on the first call and lives until the process ends, so the tests
  // share one set of keys and each RSA or EC pair is generated once.
  static Fixtures &get() {
    static Fixtures fixtures;
    return fixtures;
  }
  std::string dir() const { return m_dir.path(); }
  // The make function returns the path without an extension. A name's certificate and key come
  // from the same run, so they belong together whichever is asked for first.
  std::string cert(const std::string &name) { return make(name) + ".pem"; }
  std::string key(const std::string &name) { return make(name) + ".key"; }
  Bytes certBytes(const std::string &name) { return readBytes(cert(name)); }

 private:
  // Makes the key and certificate for a name unless that has been done, and returns their common
  // path. The two leaves are requested and then signed by the "ca" fixture, which is made on
  // demand by a nested call; the other names are self-signed. The nesting ends there because "ca"
  // is itself self-signed.
  std::string make(const std::string &name) {
    const std::string base = m_dir.file(name);
    if (m_made.count(name) != 0) return base;
    m_made[name] = true;
    if (name == "leaf" || name == "ecleaf") {
      const std::vector<std::string> keyArgs =
          name == "leaf" ? std::vector<std::string>{"rsa:2048"}
                         : std::vector<std::string>{"ec", "-pkeyopt", "ec_paramgen_curve:P-384"};
      // The list ends with -newkey on purpose: the key arguments are appended directly behind it,
      // and the first of them is its value. Anything added to the request must go before it.
      std::vector<std::string> request = {"req",  "-new",        "-nodes", "-keyout",         base + ".key",
                                          "-out", base + ".csr", "-subj",  "/CN=bxo-" + name, "-newkey"};
      request.insert(request.end(), keyArgs.begin(), keyArgs.end());
      runOpenssl(request);
      // A serial number file is created if there is none yet, so either leaf can be the first one
      // signed.
      runOpenssl({"x509", "-req", "-in", base + ".csr", "-CA", cert("ca"), "-CAkey", key("ca"),
                  "-CAcreateserial", "-days", "30", "-sha256", "-out", base + ".pem"});
      return base;
    }
    // Arguments in which the self-signed fixtures differ. rsa3072 and ec256 are here to be
    // refused. The digest options on rsa4096 and ec384 decide what the signature-algorithm test
    // expects; pss has an ordinary RSA key and differs in its signature padding. The extensions on
    // "ca" mark it as an issuer that may sign certificates.
    static const std::map<std::string, std::vector<std::string>> kSelfSigned = {
        {"rsa1024", {"-newkey", "rsa:1024"}},
        {"rsa2048", {"-newkey", "rsa:2048"}},
        {"rsa3072", {"-newkey", "rsa:3072"}},
        {"rsa4096", {"-newkey", "rsa:4096", "-sha512"}},
        {"other2048", {"-newkey", "rsa:2048"}},
        {"ec384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-sha384"}},
        {"ec256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}},
        {"pss", {"-newkey", "rsa:2048", "-sigopt", "rsa_padding_mode:pss"}},
        {"ca",
         {"-newkey", "rsa:2048", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
          "keyUsage=critical,keyCertSign,cRLSign"}},
        {"default", {"-newkey", "rsa:2048"}},
    };
    // The option -nodes leaves the key file unencrypted, so later commands can read it without a
    // password.
    std::vector<std::string> args = {"req",
                                     "-x509",
                                     "-nodes",
                                     "-days",
                                     "30",
                                     "-keyout",
                                     base + ".key",
                                     "-out",
                                     base + ".pem",
                                     "-subj",
                                     name == "default" ? kDefaultSubject : "/CN=bxo-" + name};
    // An unknown name throws std::out_of_range here, so a new fixture needs a row in the table
    // above.
    const auto &extra = kSelfSigned.at(name);
    args.insert(args.end(), extra.begin(), extra.end());
    runOpenssl(args);
    return base;
  }

  TempDir m_dir{"vantis-crypto-certs"};
  std::map<std::string, bool> m_made;
};

// A fresh context with the named certificate and, on request, its private key. The certificate
// must go in first, since a key import without one is refused. A failed import is recorded as a
// test failure, but the context is returned all the same.
std::unique_ptr<PublicKeyContext> contextFor(const std::string &name, bool withKey = false) {
  auto context = std::make_unique<PublicKeyContext>();
  const Bytes cert = Fixtures::get().certBytes(name);
  EXPECT_EQ(context->ImportCertificate(cert.data(), cert.size(), Encoding::Detect), 0) << name;
  if (withKey) {
    const Bytes key = readBytes(Fixtures::get().key(name));
    EXPECT_EQ(context->ImportPrivateKey(key.data(), key.size(), nullptr, Encoding::Detect), 0) << name;
  }
  return context;
}

// A CA file at its fixed place under the test's path root, removed again
// when the object goes.
class CaFile {
 public:
  // Writes to the place where ValidateCertificate will look once the path root is applied, so the
  // machine's own /etc is not what the test changes.
  CaFile(const std::string &fixedPath, const std::string &source) : m_path(vantis::rootedPath(fixedPath)) {
    vantis::test::writeFile(m_path, vantis::test::readFile(source));
  }
  // Removing the file at the end of the scope matters: a CA left behind would change the -27 that
  // other tests expect from a leaf.
  ~CaFile() { std::remove(m_path.c_str()); }

 private:
  std::string m_path;
};

// The buffer fits the largest digest and is then cut to the real size, for example from 64 to 32
// for SHA-256. The cut is needed because signing and verifying are given the digest's size.
Bytes digestOf(std::uint32_t type, const Bytes &data) {
  Bytes digest(64);
  MsgDigest sizeProbe(type);
  EXPECT_EQ(_CreateMsgDigest(type, data.data(), data.size(), digest.data(), digest.size()), 0);
  digest.resize(sizeProbe.GetDigestSize());
  return digest;
}

// Our signature of the message's digest must verify with the command line,
// and the command line's ("theirs.sig" in the folder) with ours. Returns ours.
Bytes signBothWays(const PublicKeyContext &context, const std::string &name, std::uint32_t type,
                   const std::string &dgstOption, const Bytes &message, const TempDir &dir) {
  const std::string keyFile = Fixtures::get().key(name);
  writeBytes(dir.file("message"), message);
  // The public key is taken from the certificate, so the command line checks our signature against
  // the key that the certificate really carries.
  runOpenssl({"x509", "-in", Fixtures::get().cert(name), "-pubkey", "-noout", "-out", dir.file("pub.pem")});
  const Bytes digest = digestOf(type, message);
  // GetSignatureSize is used as a capacity. An ECDSA signature is DER and varies in length, so the
  // result is cut to the length written back.
  Bytes ours(context.GetSignatureSize());
  std::size_t length = ours.size();
  // Our side signs a finished digest, while the command line is given the message and hashes it
  // itself. Agreement therefore covers the digest as well as the signature.
  EXPECT_EQ(context.SignMsgDigest(type, digest.data(), digest.size(), ours.data(), &length), 0);
  ours.resize(length);
  writeBytes(dir.file("ours.sig"), ours);
  EXPECT_NE(runOpenssl({"dgst", dgstOption, "-verify", dir.file("pub.pem"), "-signature",
                        dir.file("ours.sig"), dir.file("message")})
                .find("Verified OK"),
            std::string::npos);
  runOpenssl({"dgst", dgstOption, "-sign", keyFile, "-out", dir.file("theirs.sig"), dir.file("message")});
  const Bytes theirs = readBytes(dir.file("theirs.sig"));
  EXPECT_EQ(context.VerifyMsgDigest(type, digest.data(), digest.size(), theirs.data(), theirs.size()), 0);
  return ours;
}

using ChannelCryptoPublicKey = CryptoTest;

}  // namespace

TEST_F(ChannelCryptoPublicKey, CertificateTypeTable) {
  // Expected results for one certificate. In validated, with no CA file in place, -25 is a
  // self-signed certificate, -26 the default one and -27 one that can't be traced to a CA. A
  // refused key type leaves the algorithm at 0 and the self-signed flag false, so rsa3072 gives
  // -27 although it did sign itself.
  struct Case {
    const char *name;
    int imported;
    std::uint32_t algorithm;
    bool selfSigned, isDefault;
    int validated;
  } cases[] = {
      {"rsa1024", 0, Algorithm::RSA1024, true, false, -25},
      {"rsa2048", 0, Algorithm::RSA2048, true, false, -25},
      {"rsa3072", -19, 0, false, false, -27},
      {"rsa4096", 0, Algorithm::RSA4096, true, false, -25},
      {"ec384", 0, Algorithm::EC_P384, true, false, -25},
      {"ec256", -19, 0, false, false, -27},
      {"leaf", 0, Algorithm::RSA2048, false, false, -27},
      {"ecleaf", 0, Algorithm::EC_P384, false, false, -27},
      {"default", 0, Algorithm::RSA2048, true, true, -26},
  };
  for (const Case &c : cases) {
    PublicKeyContext context;
    const Bytes cert = Fixtures::get().certBytes(c.name);
    EXPECT_EQ(context.ImportCertificate(cert.data(), cert.size(), Encoding::Detect), c.imported) << c.name;
    EXPECT_TRUE(context.HasCertificate()) << c.name;  // kept even when its key type is refused
    EXPECT_EQ(context.GetPubKeyAlgorithm(), c.algorithm) << c.name;
    EXPECT_EQ(context.IsSelfSignedCertificate(), c.selfSigned) << c.name;
    EXPECT_EQ(context.IsDefaultCertificate(), c.isDefault) << c.name;
    EXPECT_EQ(context.ValidateCertificate(), c.validated) << c.name;
    // A context takes one certificate. As a refused one is kept too, this second import gives -20
    // for rsa3072 and ec256 as well.
    EXPECT_EQ(context.ImportCertificate(cert.data(), cert.size(), Encoding::Detect), -20) << c.name;
  }
}

// The same two contexts are validated again and again while CA files come and go. Their results
// have to change from -27 to 0 and back, so validation must look at the files on each call and not
// remember an earlier answer.
TEST_F(ChannelCryptoPublicKey, ChainIsValidatedAgainstEitherCaFile) {
  const auto leaf = contextFor("leaf");
  const auto ecLeaf = contextFor("ecleaf");
  EXPECT_EQ(leaf->ValidateCertificate(), -27);
  for (const char *caPath : {"/etc/bxo-ca.pem", "/etc/bmc-ca.pem"}) {
    // Lives for one pass of the loop, so each path is tried with the other file absent.
    CaFile ca(caPath, Fixtures::get().cert("ca"));
    EXPECT_EQ(leaf->ValidateCertificate(), 0) << caPath;
    EXPECT_EQ(ecLeaf->ValidateCertificate(), 0) << caPath;
    // Another CA does not vouch for this leaf.
    EXPECT_EQ(contextFor("rsa2048")->ValidateCertificate(), -25);
  }
  {
    // A proper certificate, but not the leaf's issuer: a CA file that merely exists is not enough.
    // The block ends its life before the next CaFile uses the same path.
    CaFile unrelated("/etc/bxo-ca.pem", Fixtures::get().cert("other2048"));
    EXPECT_EQ(leaf->ValidateCertificate(), -27);
  }
  // The default certificate is refused before any CA file is looked at.
  CaFile ca("/etc/bxo-ca.pem", Fixtures::get().cert("default"));
  EXPECT_EQ(contextFor("default")->ValidateCertificate(), -26);
}

// Converts one certificate to DER and imports it in both forms, with the encoding named or
// detected, then exports it again and compares it byte for byte.
TEST_F(ChannelCryptoPublicKey, EncodingsAndExport) {
  TempDir dir;
  const std::string pem = Fixtures::get().cert("rsa2048");
  runOpenssl({"x509", "-in", pem, "-outform", "DER", "-out", dir.file("cert.der")});
  const Bytes der = readBytes(dir.file("cert.der"));
  const Bytes pemBytes = readBytes(pem);

  // Each row owns a copy of its input and names the result. Naming the wrong encoding fails with
  // -3; there is no second attempt with the other one.
  struct Case {
    const char *what;
    const Bytes data;
    int encoding;
    int expected;
  } cases[] = {
      {"PEM detected", pemBytes, Encoding::Detect, 0},
      {"DER detected", der, Encoding::Detect, 0},
      {"DER named", der, Encoding::DER, 0},
      {"PEM named", pemBytes, Encoding::PEM, 0},
      {"PEM read as DER", pemBytes, Encoding::DER, -3},
      {"nine bytes of PEM start are DER", asBytes("-----BEG"), Encoding::Detect, -3},
      {"unknown encoding", der, 7, -3},
      {"truncated DER", Bytes(der.begin(), der.begin() + 100), Encoding::Detect, -3},
  };
  for (const Case &c : cases) {
    // A new context for each row, because a second import into the same one would give -20 and
    // hide the result under test.
    PublicKeyContext context;
    EXPECT_EQ(context.ImportCertificate(c.data.data(), c.data.size(), c.encoding), c.expected) << c.what;
  }

  const auto context = contextFor("rsa2048");
  Bytes out(der.size());
  std::size_t length = out.size();
  ASSERT_EQ(context->ExportCertificate(out.data(), &length, Encoding::DER), 0);
  EXPECT_EQ(length, der.size());
  EXPECT_EQ(out, der);
  // One byte short. This export answers -17, where the ciphers and digests give -18 for a short
  // buffer.
  length = der.size() - 1;
  EXPECT_EQ(context->ExportCertificate(out.data(), &length, Encoding::DER), -17);
  length = out.size();
  // The refusal is -3 and not the -17 of a short buffer, so it concerns the encoding: export works
  // in DER.
  EXPECT_EQ(context->ExportCertificate(out.data(), &length, Encoding::PEM), -3);
  PublicKeyContext empty;
  EXPECT_EQ(empty.ExportCertificate(out.data(), &length, Encoding::DER), -1);
  // The two import routes by name and by user interface report themselves as absent, and calling
  // them anyway gives -4.
  EXPECT_FALSE(empty.HasImportCertificateByName());
  EXPECT_EQ(empty.ImportCertificateByName("bxo"), -4);
  EXPECT_FALSE(empty.HasImportCertificateUI());
  EXPECT_EQ(empty.ImportCertificateUI(), -4);
}

TEST_F(ChannelCryptoPublicKey, SignatureAlgorithmOfTheCertificate) {
  struct Case {
    const char *name;
    std::uint32_t kind, digest;
  } cases[] = {
      {"rsa2048", Algorithm::SignatureRSA, Algorithm::SHA256},
      {"rsa4096", Algorithm::SignatureRSA, Algorithm::SHA512},
      {"ec384", Algorithm::SignatureECDSA, Algorithm::SHA384},
      {"pss", Algorithm::SignatureRSAPSS, 0},
  };
  for (const Case &c : cases) {
    // Both start at 99, a value that no row expects, so an output that was not written would show.
    // That matters for pss, whose digest is reported as 0.
    std::uint32_t kind = 99, digest = 99;
    ASSERT_EQ(contextFor(c.name)->GetSignatureAlgorithm(&kind, &digest), 0) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(digest, c.digest) << c.name;
  }
  PublicKeyContext empty;
  std::uint32_t kind, digest;
  EXPECT_EQ(empty.GetSignatureAlgorithm(&kind, &digest), -1);
}

// Covers plain and encrypted keys in PEM and DER. The contexts already hold the rsa2048
// certificate, since the imported key has to fit it.
TEST_F(ChannelCryptoPublicKey, PrivateKeyImports) {
  TempDir dir;
  const std::string plainKey = Fixtures::get().key("rsa2048");
  runOpenssl({"pkey", "-in", plainKey, "-aes256", "-passout", "pass:s3cret", "-out", dir.file("enc.pem")});
  // The same key once more as encrypted PKCS #8 in DER, so the two encrypted files differ in
  // container and not in content.
  runOpenssl({"pkcs8", "-topk8", "-in", plainKey, "-outform", "DER", "-passout", "pass:s3cret", "-out",
              dir.file("enc.p8")});
  // Wrong password, missing password and a readable key that doesn't fit the certificate give the
  // same -3, so a caller can't tell them apart by the code.
  struct Case {
    const char *what;
    std::string file;
    const char *password;
    int encoding;
    int expected;
  } cases[] = {
      {"plain PEM", plainKey, nullptr, Encoding::Detect, 0},
      {"encrypted PEM", dir.file("enc.pem"), "s3cret", Encoding::Detect, 0},
      {"encrypted PEM, wrong password", dir.file("enc.pem"), "wrong", Encoding::Detect, -3},
      {"encrypted PEM, no password (never prompts)", dir.file("enc.pem"), nullptr, Encoding::Detect, -3},
      {"encrypted PKCS #8 DER", dir.file("enc.p8"), "s3cret", Encoding::Detect, 0},
      {"encrypted PKCS #8 DER, wrong password", dir.file("enc.p8"), "wrong", Encoding::DER, -3},
      {"key of another certificate", Fixtures::get().key("other2048"), nullptr, Encoding::Detect, -3},
  };
  for (const Case &c : cases) {
    const auto context = contextFor("rsa2048");
    const Bytes key = readBytes(c.file);
    EXPECT_EQ(context->ImportPrivateKey(key.data(), key.size(), c.password, c.encoding), c.expected)
        << c.what;
    // A failed import must leave the context without a key, above all for the last row, whose key
    // was readable.
    EXPECT_EQ(context->HasPrivateKey(), c.expected == 0) << c.what;
    if (c.expected == 0) {
      // A key that is in place can't be replaced, not even by itself.
      EXPECT_EQ(context->ImportPrivateKey(key.data(), key.size(), c.password, c.encoding), -20) << c.what;
    }
  }
  PublicKeyContext empty;
  const Bytes key = readBytes(plainKey);
  // With no certificate there is nothing to match the key against, and the import is refused
  // before that.
  EXPECT_EQ(empty.ImportPrivateKey(key.data(), key.size(), nullptr, Encoding::Detect), -20);
}

TEST_F(ChannelCryptoPublicKey, Pkcs12Import) {
  TempDir dir;
  runOpenssl({"pkcs12", "-export", "-in", Fixtures::get().cert("rsa2048"), "-inkey",
              Fixtures::get().key("rsa2048"), "-passout", "pass:pfx-pw", "-out", dir.file("client.p12")});
  const Bytes pfx = readBytes(dir.file("client.p12"));
  PublicKeyContext context;
  // One call fills an empty context with both certificate and key, without the separate imports
  // used elsewhere.
  ASSERT_EQ(context.ImportPFX(pfx.data(), pfx.size(), "pfx-pw", Encoding::DER), 0);
  EXPECT_TRUE(context.HasCertificate());
  EXPECT_TRUE(context.HasPublicKey());
  EXPECT_TRUE(context.HasPrivateKey());
  EXPECT_NE(context.GetInternalCertificate(), nullptr);
  EXPECT_NE(context.GetInternalPrivateKey(), nullptr);
  EXPECT_EQ(context.GetPubKeyAlgorithm(), Algorithm::RSA2048);
  // Refused because the context is already filled; the data and password are still right.
  EXPECT_EQ(context.ImportPFX(pfx.data(), pfx.size(), "pfx-pw", Encoding::DER), -20);

  PublicKeyContext wrongPassword, asPem, pemData;
  EXPECT_EQ(wrongPassword.ImportPFX(pfx.data(), pfx.size(), "nope", Encoding::DER), -3);
  // A wrong password leaves no half-filled context behind.
  EXPECT_FALSE(wrongPassword.HasCertificate());
  // The data is valid here and the named encoding is the fault; in the last case below the
  // encoding is detected and the data is the fault. Both give -3.
  EXPECT_EQ(asPem.ImportPFX(pfx.data(), pfx.size(), "pfx-pw", Encoding::PEM), -3);
  const Bytes pem = Fixtures::get().certBytes("rsa2048");
  EXPECT_EQ(pemData.ImportPFX(pem.data(), pem.size(), "pfx-pw", Encoding::Detect), -3);
}

// Encryption and signatures are each tested in both directions against the command line, so that
// an error shared by our two halves can't go unnoticed.
TEST_F(ChannelCryptoPublicKey, RsaCrossCheckedWithCommandLine) {
  TempDir dir;
  const auto context = contextFor("rsa2048", true);
  const std::string cert = Fixtures::get().cert("rsa2048"), key = Fixtures::get().key("rsa2048");
  // 2048 bits are 256 bytes, which is also the size of an RSA ciphertext under this key.
  EXPECT_EQ(context->GetSignatureSize(), 256u);

  // Ours encrypts, the command line decrypts.
  Bytes secret(32);
  ASSERT_EQ(GenerateRandomBytes(secret.data(), secret.size()), 0);
  Bytes sealed(256);
  std::size_t sealedLength = sealed.size();
  ASSERT_EQ(context->Encrypt(secret.data(), secret.size(), sealed.data(), &sealedLength), 0);
  sealed.resize(sealedLength);
  writeBytes(dir.file("sealed"), sealed);
  // The padding is named so that the command line undoes the same PKCS #1 padding that Encrypt
  // applied.
  runOpenssl({"pkeyutl", "-decrypt", "-inkey", key, "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
              dir.file("sealed"), "-out", dir.file("opened")});
  EXPECT_EQ(readBytes(dir.file("opened")), secret);

  // The command line encrypts, ours decrypts.
  runOpenssl({"pkeyutl", "-encrypt", "-certin", "-inkey", cert, "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
              dir.file("opened"), "-out", dir.file("sealed2")});
  const Bytes sealed2 = readBytes(dir.file("sealed2"));
  // The capacity is the full key size and the length must come back as 32, the size of the secret
  // without its padding.
  Bytes opened(256);
  std::size_t openedLength = opened.size();
  ASSERT_EQ(context->Decrypt(sealed2.data(), sealed2.size(), opened.data(), &openedLength), 0);
  opened.resize(openedLength);
  EXPECT_EQ(opened, secret);

  // Signatures of a SHA-256 digest, both ways.
  const Bytes message = asBytes("the controller's ECDH public key");
  const Bytes digest = digestOf(Algorithm::SHA256, message);
  const Bytes signature = signBothWays(*context, "rsa2048", Algorithm::SHA256, "-sha256", message, dir);
  Bytes theirs = readBytes(dir.file("theirs.sig"));
  // A single changed bit in a signature that was just accepted must turn the result into -22.
  theirs[10] ^= 0x01;
  EXPECT_EQ(
      context->VerifyMsgDigest(Algorithm::SHA256, digest.data(), digest.size(), theirs.data(), theirs.size()),
      -22);
  // The declared digest type is part of the signature.
  const Bytes digest512 = digestOf(Algorithm::SHA512, message);
  EXPECT_EQ(context->VerifyMsgDigest(Algorithm::SHA512, digest512.data(), digest512.size(), signature.data(),
                                     signature.size()),
            -22);
}

TEST_F(ChannelCryptoPublicKey, EcdsaCrossCheckedWithCommandLine) {
  TempDir dir;
  const auto context = contextFor("ec384", true);
  const Bytes message = asBytes("key-agreement hash");
  const Bytes digest = digestOf(Algorithm::SHA384, message);
  // A DER signature on P-384 takes up to 104 bytes: two integers of at most 2 + 49 bytes inside a
  // 2-byte header. The reported size must leave room for about that much.
  ASSERT_GE(context->GetSignatureSize(), 100u);
  signBothWays(*context, "ec384", Algorithm::SHA384, "-sha384", message, dir);
  const Bytes theirs = readBytes(dir.file("theirs.sig"));
  Bytes otherDigest = digest;
  // The digest has 384 bits, as many as the curve's order, so ECDSA uses all of them and a change
  // in the very first bit must be noticed.
  otherDigest[0] ^= 0x80;
  EXPECT_EQ(context->VerifyMsgDigest(Algorithm::SHA384, otherDigest.data(), otherDigest.size(), theirs.data(),
                                     theirs.size()),
            -22);

  // RSA encryption needs an RSA key.
  std::uint8_t in[16] = {}, out[512];
  std::size_t outLength = sizeof out;
  // The context holds both halves of its EC pair, so -4 is about the kind of key and not about a
  // missing one.
  EXPECT_EQ(context->Encrypt(in, sizeof in, out, &outLength), -4);
  EXPECT_EQ(context->Decrypt(in, sizeof in, out, &outLength), -4);
}

// Separates what needs a public key from what needs a private one. The context with just a
// certificate has the first, so its Decrypt and SignMsgDigest fail with -20, while the empty
// context fails at Encrypt and VerifyMsgDigest already.
TEST_F(ChannelCryptoPublicKey, OperationsNeedTheirKeys) {
  PublicKeyContext empty;
  const auto certOnly = contextFor("rsa2048");
  std::uint8_t in[32] = {}, out[512];
  std::size_t length = sizeof out;
  EXPECT_EQ(empty.Encrypt(in, sizeof in, out, &length), -20);
  EXPECT_EQ(certOnly->Decrypt(in, sizeof in, out, &length), -20);
  EXPECT_EQ(certOnly->SignMsgDigest(Algorithm::SHA256, in, 32, out, &length), -20);
  EXPECT_EQ(empty.VerifyMsgDigest(Algorithm::SHA256, in, 32, out, 256), -20);
  // With no key there is no size to report, and the answer is 0 and not an error code. Code that
  // allocates by it must expect this.
  EXPECT_EQ(empty.GetSignatureSize(), 0u);
  EXPECT_FALSE(empty.HasPublicKey());
  EXPECT_EQ(empty.ValidateCertificate(), -20);

  const auto withKey = contextFor("rsa2048", true);
  // 16 bytes is the right size for an MD5 digest, so the refusal is about the type.
  EXPECT_EQ(withKey->SignMsgDigest(Algorithm::MD5, in, 16, out, &length), -19);
  length = 10;  // far below the 256 bytes of a signature
  EXPECT_EQ(withKey->SignMsgDigest(Algorithm::SHA256, in, 32, out, &length), -1);
}
