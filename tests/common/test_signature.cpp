// The detached signature check against signature files made here with the
// openssl command line and the development private keys, verified with the
// built-in public keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <functional>
#include <string>

#include "CGlobal.h"
#include "TestSupport.h"

using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::sourceDir;
using vantis::test::TempDir;
using vantis::test::writeFile;

namespace {

const std::string kMarker("ZVIMAGE\0", 8);
constexpr off_t kLimit = 33554432;

std::string privateKey(const std::string &name) {
  return sourceDir() + "/tests/common/fixtures/signing/" + name + "-test-private.pem";
}

// What goes into a signature file: the header around the Base64 signature,
// the tail after the marker, and what is signed.
struct SignatureParts {
  std::string beforeSignature = "Image Name: oskel_aggr_linux64.hash\nSignature: ";
  std::string afterSignature = "Fingerprint Length: 20\nFingerprint: 0011223344\n";
  std::string tail = std::string("\x01\x02\x03 tail bytes\n", 16);
  bool crlf = false;  // the Base64 lines end in CR LF
};

class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }

  void SetUp() override { prepare(); }

  void prepare() {
    for (const char *name : {"target.hash", "target.compsig", "NEWBXO5.pem", "BXO5.rsa"})
      unlink(m_dir.file(name).c_str());
    // The built-in keys, copied out of the resources as the driver does.
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/NEWBXO5.pem"), path("NEWBXO5.pem")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/BXO5.rsa"), path("BXO5.rsa")));
    writeFile(m_dir.file("target.hash"), "0123abcd  oskel_linux64\n4567ef01  oskel_tool\n");
  }

  QString path(const std::string &name) const { return QString::fromStdString(m_dir.file(name)); }

  // Signs the tail and the first signedBytes of the target (all when -1)
  // with the named private key and writes the signature file.
  std::string sign(const std::string &keyName, const SignatureParts &parts = SignatureParts(),
                   off_t signedBytes = -1) {
    const std::string data = m_dir.file("signed.bin");
    writeFile(data, kMarker + parts.tail);
    appendTarget(data, signedBytes);
    const auto signature = runProgram(
        {"openssl", "dgst", "-sha512", "-sign", privateKey(keyName), "-out", m_dir.file("sig.bin"), data});
    EXPECT_EQ(signature.exitCode, 0) << signature.output;
    const auto base64 = runProgram({"openssl", "base64", "-in", m_dir.file("sig.bin")});
    EXPECT_EQ(base64.exitCode, 0) << base64.output;
    std::string text = base64.output;
    for (size_t at = 0; parts.crlf && (at = text.find('\n', at)) != std::string::npos; at += 2)
      text.insert(at, "\r");
    const std::string content = parts.beforeSignature + text + parts.afterSignature + kMarker + parts.tail;
    writeFile(m_dir.file("target.compsig"), content);
    return content;
  }

  // Appends the target's bytes to the data file; a large zero target is
  // appended sparsely.
  void appendTarget(const std::string &data, off_t signedBytes) {
    const std::string target = m_dir.file("target.hash");
    if (signedBytes < 0) {
      writeFile(data, readFile(data) + readFile(target));
      return;
    }
    struct stat info;
    ASSERT_EQ(stat(data.c_str(), &info), 0);
    ASSERT_EQ(truncate(data.c_str(), info.st_size + signedBytes), 0);
  }

  bool verify(const char *key = "NEWBXO5.pem", bool subjectPublicKeyInfo = true) {
    return CGlobal::verifyHashSignature(path("target.hash"), path("target.compsig"), path(key),
                                        subjectPublicKeyInfo);
  }

  TempDir m_dir{"vantis-signature"};
};

TEST_F(SignatureTest, AGoodSignaturePassesWithEitherBuiltInKey) {
  sign("NEWBXO5");
  EXPECT_TRUE(verify("NEWBXO5.pem", true));
  sign("BXO5");
  EXPECT_TRUE(verify("BXO5.rsa", false));
}

// The marker lies far into the file after a long header; a second marker in
// the tail is signed data, not a split; CR LF line ends in the Base64 text
// are skipped.
TEST_F(SignatureTest, HeaderAndTailVariantsStillVerify) {
  SignatureParts parts;
  parts.beforeSignature = std::string(200000, 'h') + "\nSignature: ";
  parts.tail = "first tail" + kMarker + "second marker inside the tail";
  sign("NEWBXO5", parts);
  EXPECT_TRUE(verify());

  parts = SignatureParts();
  parts.crlf = true;
  sign("NEWBXO5", parts);
  EXPECT_TRUE(verify());
}

// The signature text runs to the last "Fingerprint Length": a second one
// makes the first one's letters part of it, and it no longer verifies.
TEST_F(SignatureTest, TheSignatureEndsAtTheLastFingerprintLength) {
  SignatureParts parts;
  parts.afterSignature = "Fingerprint Length: 20\nFingerprint Length again\n";
  sign("NEWBXO5", parts);
  EXPECT_FALSE(verify());
}

TEST_F(SignatureTest, TamperedOrMismatchedInputsFail) {
  const struct {
    const char *what;
    std::function<void(const TempDir &, std::string &)> change;
    const char *key;
    bool subjectPublicKeyInfo;
  } cases[] = {
      {"flipped byte in the target",
       [](const TempDir &dir, std::string &) {
         std::string bytes = readFile(dir.file("target.hash"));
         bytes[3] ^= 0x01;
         writeFile(dir.file("target.hash"), bytes);
       },
       "NEWBXO5.pem", true},
      {"flipped byte in the tail",
       [](const TempDir &dir, std::string &content) {
         content[content.size() - 2] ^= 0x01;
         writeFile(dir.file("target.compsig"), content);
       },
       "NEWBXO5.pem", true},
      {"truncated signature",
       [](const TempDir &dir, std::string &content) {
         const size_t end = content.find("Fingerprint Length");
         content.erase(end - 9, 8);
         writeFile(dir.file("target.compsig"), content);
       },
       "NEWBXO5.pem", true},
      {"no marker",
       [](const TempDir &dir, std::string &content) {
         content.replace(content.find(kMarker), kMarker.size(), "ZVIMAGE!");
         writeFile(dir.file("target.compsig"), content);
       },
       "NEWBXO5.pem", true},
      {"no signature tag",
       [](const TempDir &dir, std::string &content) {
         content.replace(content.find("Signature: "), 11, "Signatur:  ");
         writeFile(dir.file("target.compsig"), content);
       },
       "NEWBXO5.pem", true},
      {"wrong key", [](const TempDir &, std::string &) {}, "BXO5.rsa", false},
      {"SubjectPublicKeyInfo key read as PKCS#1", [](const TempDir &, std::string &) {}, "NEWBXO5.pem",
       false},
      {"PKCS#1 key read as SubjectPublicKeyInfo", [](const TempDir &, std::string &) {}, "BXO5.rsa", true},
      {"key file missing", [](const TempDir &, std::string &) {}, "missing.pem", true},
      {"target missing",
       [](const TempDir &dir, std::string &) { ASSERT_EQ(unlink(dir.file("target.hash").c_str()), 0); },
       "NEWBXO5.pem", true},
      {"signature file missing",
       [](const TempDir &dir, std::string &) { ASSERT_EQ(unlink(dir.file("target.compsig").c_str()), 0); },
       "NEWBXO5.pem", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    prepare();
    std::string content = sign("NEWBXO5");
    ASSERT_TRUE(verify());
    c.change(m_dir, content);
    EXPECT_FALSE(verify(c.key, c.subjectPublicKeyInfo));
  }
}

// A target of exactly 32 MiB is checked whole; one byte more fails even with
// a signature over its first 32 MiB, so nothing appended is trusted.
TEST_F(SignatureTest, ATargetOverThirtyTwoMebibytesFails) {
  const std::string target = m_dir.file("target.hash");
  ASSERT_EQ(truncate(target.c_str(), 0), 0);
  ASSERT_EQ(truncate(target.c_str(), kLimit), 0);
  sign("NEWBXO5", SignatureParts(), kLimit);
  EXPECT_TRUE(verify());
  ASSERT_EQ(truncate(target.c_str(), kLimit + 1), 0);
  EXPECT_FALSE(verify());
}

}  // namespace

// The file digest against the sha512sum tool: empty, one byte, and a file
// that spans several read blocks with a partial last one.
TEST_F(SignatureTest, FileDigestsMatchTheStandardTool) {
  std::string large(9 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (const std::string &content : {std::string(), std::string("a"), large}) {
    SCOPED_TRACE(content.size());
    writeFile(m_dir.file("digest.bin"), content);
    const auto tool = runProgram({"sha512sum", m_dir.file("digest.bin")});
    ASSERT_EQ(tool.exitCode, 0);
    EXPECT_EQ(CGlobal::sha512OfFile(path("digest.bin")).toStdString(), tool.output.substr(0, 128));
    EXPECT_EQ(CGlobal::sha512OfData(QByteArray::fromStdString(content)).toStdString(),
              tool.output.substr(0, 128));
  }
  EXPECT_TRUE(CGlobal::sha512OfFile(path("missing.bin")).isEmpty());
  EXPECT_TRUE(CGlobal::sha512OfFile(QString::fromStdString(m_dir.path())).isEmpty());
}
