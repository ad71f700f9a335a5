// The symmetric keys: generation, plain and wrapped export and import, and
// both encryption forms, checked against the openssl command line on the
// same keys; and that no key reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"
#include "MainLogCapture.h"
#include "TestSupport.h"
#include "datalink/CCryptoInterfaceLinux.h"

using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::TempDir;
using vantis::test::writeFile;

namespace {

const std::string kZeroIv(32, '0');

std::string hexOf(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

std::string bytesOf(const std::string &hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

bool isLowerHex(const QString &text) {
  for (const QChar c : text)
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  return true;
}

class CryptoInterfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }

  void SetUp() override { ASSERT_TRUE(m_log.ready()); }

  ::testing::AssertionResult logged(const std::string &text) const { return m_log.has(text); }
  ::testing::AssertionResult notLogged(const QString &secret) const {
    return m_log.lacks(secret.toStdString());
  }

  // The openssl command line's AES-CBC decryption without padding removal.
  std::string opensslDecrypt(const std::string &cipher, const QString &keyHex, const std::string &cipherHex) {
    writeFile(m_dir.file("in"), bytesOf(cipherHex));
    const auto result = runProgram({"openssl", "enc", "-d", "-" + cipher, "-K", keyHex.toStdString(), "-iv",
                                    kZeroIv, "-nopad", "-in", m_dir.file("in"), "-out", m_dir.file("out")});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.exitCode == 0 ? readFile(m_dir.file("out")) : std::string();
  }

  TempDir m_dir{"vantis-cryptoif"};
  vantis::test::MainLogCapture m_log{"crypto.log"};
};

TEST_F(CryptoInterfaceTest, GeneratedKeysHaveTheObjectsSizeInLowerCaseHex) {
  for (const int size : {16, 32}) {
    CCryptoInterfaceLinux crypto(size);
    for (const int type : {CCryptoInterface::SESSION_KEY, CCryptoInterface::PASSPHRASE_KEY}) {
      ASSERT_EQ(crypto.generateKey(type), 0);
      QString key;
      ASSERT_EQ(crypto.exportKey(type, key, false), 0);
      EXPECT_EQ(key.size(), 2 * size);
      EXPECT_TRUE(isLowerHex(key)) << key.toStdString();
      QString again;
      ASSERT_EQ(crypto.generateKey(type), 0);
      ASSERT_EQ(crypto.exportKey(type, again, false), 0);
      EXPECT_NE(key, again);
      EXPECT_TRUE(notLogged(again));
    }
  }
  CCryptoInterfaceLinux defaultSize;
  ASSERT_EQ(defaultSize.generateKey(CCryptoInterface::SESSION_KEY), 0);
  QString key;
  defaultSize.exportKey(CCryptoInterface::SESSION_KEY, key, false);
  EXPECT_EQ(key.size(), 64);
}

TEST_F(CryptoInterfaceTest, UnknownTypesFailAndLeaveTheKeys) {
  CCryptoInterfaceLinux crypto;
  crypto.importKey(CCryptoInterface::SESSION_KEY, QStringLiteral("aa"), false);
  crypto.importKey(CCryptoInterface::PASSPHRASE_KEY, QStringLiteral("bb"), false);
  EXPECT_EQ(crypto.generateKey(2), 1);
  EXPECT_TRUE(logged("Key generation of an unknown type [2] is requested"));
  EXPECT_TRUE(logged("Failed to generate key"));
  QString out = QStringLiteral("unchanged");
  EXPECT_EQ(crypto.exportKey(2, out, false), 1);
  EXPECT_EQ(out, QStringLiteral("unchanged"));
  EXPECT_TRUE(logged("Export operation of an unknown type [2] is requested"));
  EXPECT_EQ(crypto.importKey(-1, QStringLiteral("cc"), false), 1);
  EXPECT_TRUE(logged("Import operation of an unknown type [-1] is requested"));
  QString session, passphrase;
  crypto.exportKey(CCryptoInterface::SESSION_KEY, session, false);
  crypto.exportKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, true);  // wrap is ignored
  EXPECT_EQ(session, QStringLiteral("aa"));
  EXPECT_EQ(passphrase, QStringLiteral("bb"));
  EXPECT_EQ(crypto.destroyKey(), 0);
  crypto.exportKey(CCryptoInterface::SESSION_KEY, session, false);
  EXPECT_EQ(session, QStringLiteral("aa"));
}

// Every 32-byte key comes back, whatever its last byte: one ending in a
// byte that looks like filler keeps it.
TEST_F(CryptoInterfaceTest, WrappedThirtyTwoByteKeysRoundTripWhateverTheirLastByte) {
  CCryptoInterfaceLinux source;
  ASSERT_EQ(source.generateKey(CCryptoInterface::PASSPHRASE_KEY), 0);
  QString passphrase;
  source.exportKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false);
  for (int last = 0x00; last <= 0x20; ++last) {
    SCOPED_TRACE(last);
    std::string key = bytesOf("00112233445566778899aabbccddeeff0123456789abcdeffedcba987654321f");
    // The last `last` bytes all hold `last`, exactly as filler would.
    for (int i = 32 - std::max(last, 1); i < 32; ++i) key[static_cast<size_t>(i)] = static_cast<char>(last);
    const QString keyHex = QString::fromStdString(hexOf(key));
    ASSERT_EQ(source.importKey(CCryptoInterface::SESSION_KEY, keyHex, false), 0);
    QString wrapped;
    ASSERT_EQ(source.exportKey(CCryptoInterface::SESSION_KEY, wrapped, true), 0);
    EXPECT_EQ(wrapped.size(), 64);
    EXPECT_EQ(opensslDecrypt("aes-256-cbc", passphrase, wrapped.toStdString()), key);

    CCryptoInterfaceLinux next;
    ASSERT_EQ(next.importKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false), 0);
    ASSERT_EQ(next.importKey(CCryptoInterface::SESSION_KEY, wrapped, true), 0);
    QString back;
    next.exportKey(CCryptoInterface::SESSION_KEY, back, false);
    EXPECT_EQ(back, keyHex);
  }
  EXPECT_TRUE(notLogged(passphrase));
}

TEST_F(CryptoInterfaceTest, WrappedSixteenByteKeyCarriesSixteenFillerBytes) {
  CCryptoInterfaceLinux source(16);
  const QString passphrase =
      QStringLiteral("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  ASSERT_EQ(source.importKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false), 0);
  ASSERT_EQ(source.generateKey(CCryptoInterface::SESSION_KEY), 0);
  QString key, wrapped;
  source.exportKey(CCryptoInterface::SESSION_KEY, key, false);
  ASSERT_EQ(source.exportKey(CCryptoInterface::SESSION_KEY, wrapped, true), 0);
  EXPECT_EQ(wrapped.size(), 64);
  EXPECT_EQ(opensslDecrypt("aes-256-cbc", passphrase, wrapped.toStdString()),
            bytesOf(key.toStdString()) + std::string(16, '\x10'));
  CCryptoInterfaceLinux next(16);
  next.importKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false);
  ASSERT_EQ(next.importKey(CCryptoInterface::SESSION_KEY, wrapped, true), 0);
  QString back;
  next.exportKey(CCryptoInterface::SESSION_KEY, back, false);
  EXPECT_EQ(back, key);

  // A wrong passphrase key leaves no valid filler behind.
  CCryptoInterfaceLinux wrong(16);
  wrong.importKey(CCryptoInterface::PASSPHRASE_KEY, QString(64, u'7'), false);
  wrong.importKey(CCryptoInterface::SESSION_KEY, QStringLiteral("kept"), false);
  EXPECT_EQ(wrong.importKey(CCryptoInterface::SESSION_KEY, wrapped, true), 1);
  wrong.exportKey(CCryptoInterface::SESSION_KEY, back, false);
  EXPECT_EQ(back, QStringLiteral("kept"));
}

TEST_F(CryptoInterfaceTest, WrappedImportsThatDoNotDecodeKeepThePreviousKey) {
  const QString passphrase(64, u'a');
  const std::vector<QString> texts{QString(), QString(62, u'0'), QString(96, u'0'), QString(63, u'0'),
                                   QString(64, u'g')};
  for (const QString &text : texts) {
    SCOPED_TRACE(text.toStdString());
    CCryptoInterfaceLinux crypto;
    crypto.importKey(CCryptoInterface::PASSPHRASE_KEY, passphrase, false);
    crypto.importKey(CCryptoInterface::SESSION_KEY, QStringLiteral("previous"), false);
    EXPECT_EQ(crypto.importKey(CCryptoInterface::SESSION_KEY, text, true), 1);
    QString key;
    crypto.exportKey(CCryptoInterface::SESSION_KEY, key, false);
    EXPECT_EQ(key, QStringLiteral("previous"));
  }
  EXPECT_TRUE(logged("Failed to decrypt the session key"));
}

// What needs a key that is not there fails with an error and encrypts nothing.
TEST_F(CryptoInterfaceTest, OperationsWithoutTheirKeysFail) {
  CCryptoInterfaceLinux empty;
  QString out = QStringLiteral("unchanged");
  EXPECT_EQ(empty.encrypt(QStringLiteral("text"), out), 1);
  EXPECT_EQ(empty.decrypt(QString(64, u'0'), out), 1);
  EXPECT_EQ(empty.exportKey(CCryptoInterface::SESSION_KEY, out, true), 1);
  EXPECT_TRUE(logged("Failed to encrypt the session key"));
  empty.generateKey(CCryptoInterface::SESSION_KEY);
  EXPECT_EQ(empty.exportKey(CCryptoInterface::SESSION_KEY, out, true), 1);  // no passphrase key
  EXPECT_EQ(empty.importKey(CCryptoInterface::SESSION_KEY, QString(64, u'0'), true), 1);
  EXPECT_EQ(out, QStringLiteral("unchanged"));
  CCryptoInterfaceLinux small(16);
  EXPECT_EQ(small.encrypt(QString(), out), 1);
  small.generateKey(CCryptoInterface::SESSION_KEY);
  EXPECT_EQ(small.decrypt(QString(64, u'0'), out), 1);
  EXPECT_TRUE(logged("Decryption with a key size of [16] is not supported"));
  EXPECT_EQ(out, QStringLiteral("unchanged"));
  EXPECT_TRUE(logged("No session key of 32 bytes is available; encryption is not possible"));
}

TEST_F(CryptoInterfaceTest, SixteenByteFormHasALeadingBlockAndFiller) {
  CCryptoInterfaceLinux crypto(16);
  ASSERT_EQ(crypto.generateKey(CCryptoInterface::SESSION_KEY), 0);
  QString key;
  crypto.exportKey(CCryptoInterface::SESSION_KEY, key, false);
  struct Case {
    std::string text;
    int hexLength;
    int filler;
  };
  for (const Case &c : std::vector<Case>{
           {"", 32, 0}, {std::string(20, 'x'), 96, 12}, {std::string(16, 'y'), 64, 0}, {"caf\xe9", 64, 12}}) {
    SCOPED_TRACE(c.text);
    QString cipher;
    ASSERT_EQ(crypto.encrypt(QString::fromLatin1(c.text.data(), static_cast<int>(c.text.size())), cipher), 0);
    EXPECT_EQ(cipher.size(), c.hexLength);
    EXPECT_TRUE(isLowerHex(cipher));
    const std::string filler(static_cast<size_t>(c.filler), static_cast<char>(c.filler));
    EXPECT_EQ(opensslDecrypt("aes-128-cbc", key, cipher.toStdString()),
              std::string(16, static_cast<char>(c.filler)) + c.text + filler);
  }
  EXPECT_TRUE(notLogged(key));
}

TEST_F(CryptoInterfaceTest, ThirtyTwoByteFormRoundTrips) {
  CCryptoInterfaceLinux crypto;
  ASSERT_EQ(crypto.generateKey(CCryptoInterface::SESSION_KEY), 0);
  QString key;
  crypto.exportKey(CCryptoInterface::SESSION_KEY, key, false);
  for (const QString &text : {QString(32, u'p'), QStringLiteral("pässwörd"), QStringLiteral("a")}) {
    QString cipher, back;
    ASSERT_EQ(crypto.encrypt(text, cipher), 0);
    EXPECT_EQ(cipher.size() % 64, 0);
    EXPECT_EQ(crypto.decrypt(cipher, back), 0);
    EXPECT_EQ(back, text);
  }
  QString cipher = QStringLiteral("x");
  EXPECT_EQ(crypto.encrypt(QString(32, u'p'), cipher), 0);
  EXPECT_EQ(cipher.size(), 64);
  EXPECT_EQ(opensslDecrypt("aes-256-cbc", key, cipher.toStdString()), std::string(32, 'p'));
  EXPECT_EQ(crypto.encrypt(QString(), cipher), 0);
  EXPECT_TRUE(cipher.isEmpty());
  QString plain = QStringLiteral("unchanged");
  EXPECT_EQ(crypto.decrypt(QString(), plain), 1);
  EXPECT_EQ(crypto.decrypt(QString(32, u'0'), plain), 1);
  EXPECT_EQ(plain, QStringLiteral("unchanged"));
}

TEST_F(CryptoInterfaceTest, UnsupportedKeySizeFails) {
  CCryptoInterfaceLinux crypto(24);
  ASSERT_EQ(crypto.generateKey(CCryptoInterface::SESSION_KEY), 0);
  QString cipher;
  EXPECT_EQ(crypto.encrypt(QStringLiteral("text"), cipher), 1);
  EXPECT_TRUE(logged("Key Size [24] is not supported"));
}

}  // namespace
