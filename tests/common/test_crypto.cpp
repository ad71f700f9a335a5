// The AES forms against the openssl command line on the same key, IV and
// data; hexadecimal and Base64 coding; the credential scrambling; and that
// repeated AES calls release every context.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANTIS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTIS_TEST_ASAN 1
#endif
#endif
#ifdef VANTIS_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::TempDir;
using vantis::test::writeFile;

namespace {

const std::string kZeroIv(32, '0');

std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto &byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

std::string toHex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 0x0f];
  }
  return hex;
}

// The openssl command line's AES-CBC over the bytes, with its padding off.
std::string opensslCbc(const std::string &cipher, bool decrypt, const std::string &keyHex,
                       const std::string &input) {
  const TempDir dir("vantis-crypto");
  writeFile(dir.file("in"), input);
  std::vector<std::string> argv{"openssl", "enc",    "-" + cipher, "-K",           keyHex, "-iv",
                                kZeroIv,   "-nopad", "-in",        dir.file("in"), "-out", dir.file("out")};
  if (decrypt) argv.insert(argv.begin() + 2, "-d");
  const auto result = runProgram(argv);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return result.exitCode == 0 ? readFile(dir.file("out")) : std::string();
}

// Runs one of the char* forms and takes ownership of its output.
using Form = bool (*)(char *, char *, char *&, long &);
bool runForm(Form form, const std::string &input, const std::string &keyHex, std::string &output) {
  std::string data = input;
  std::string key = keyHex;
  char *out = nullptr;
  long length = static_cast<long>(data.size());
  if (!form(data.data(), key.data(), out, length)) return false;
  const std::unique_ptr<char[]> owner(out);
  output.assign(out, static_cast<size_t>(length));
  return true;
}

bool decrypt256(const std::string &cipher, const std::string &keyHex, std::string &plain,
                bool removePadding) {
  std::string data = cipher;
  std::string key = keyHex;
  char *out = nullptr;
  long length = static_cast<long>(data.size());
  if (!CGlobal::cbcDecrypt256(data.data(), key.data(), out, length, removePadding)) return false;
  const std::unique_ptr<char[]> owner(out);
  plain.assign(out, static_cast<size_t>(length));
  return true;
}

// A data size and the size of its ciphertext.
struct SizeCase {
  size_t size;
  size_t expected;
};

class CryptoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }

  const std::string m_key128 = toHex(randomBytes(16, 1));
  const std::string m_key256 = toHex(randomBytes(32, 2));
};

// Leading block of p, data, then p bytes of p: the same as the openssl
// command line's encryption of that layout, and its exact length.
TEST_F(CryptoTest, Aes128FormMatchesOpensslOnTheSameKeyAndData) {
  const SizeCase cases[] = {{0, 16},
                            {1, 32},
                            {15, 32},
                            {16, 32},
                            {20, 48},
                            {32, 48},
                            {33, 64},
                            {1000, 1024},
                            // large enough for the huge-page hint on the result
                            {(5u << 20) + 7, (5u << 20) + 32}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = randomBytes(c.size, static_cast<unsigned>(c.size) + 10);
    const int pad = c.size % 16 == 0 ? 0 : 16 - static_cast<int>(c.size % 16);
    const std::string layout =
        std::string(16, static_cast<char>(pad)) + data + std::string(pad, static_cast<char>(pad));
    std::string ours;
    ASSERT_TRUE(runForm(CGlobal::cbcEncrypt, data, m_key128, ours));
    EXPECT_EQ(ours.size(), c.expected);
    EXPECT_EQ(toHex(ours), toHex(opensslCbc("aes-128-cbc", false, m_key128, layout)));
    EXPECT_EQ(opensslCbc("aes-128-cbc", true, m_key128, ours), layout);
  }
}

// Data then p bytes of p (none for whole 32-byte blocks), the same as
// openssl's encryption of that layout; our decryption gives the data back.
TEST_F(CryptoTest, Aes256FormMatchesOpensslAndDecryptsBack) {
  const SizeCase cases[] = {{0, 0},
                            {1, 32},
                            {20, 32},
                            {31, 32},
                            {32, 32},
                            {33, 64},
                            {64, 64},
                            {1000, 1024},
                            {5u << 20, 5u << 20},
                            {(5u << 20) + 7, (5u << 20) + 32}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    // Data whose last byte is not a pad value, so that every size round-trips.
    std::string data = randomBytes(c.size, static_cast<unsigned>(c.size) + 20);
    if (!data.empty()) data.back() = 'z';
    const int pad = c.size % 32 == 0 ? 0 : 32 - static_cast<int>(c.size % 32);
    const std::string layout = data + std::string(pad, static_cast<char>(pad));
    std::string ours;
    ASSERT_TRUE(runForm(CGlobal::cbcEncrypt256, data, m_key256, ours));
    EXPECT_EQ(ours.size(), c.expected);
    EXPECT_EQ(toHex(ours), toHex(opensslCbc("aes-256-cbc", false, m_key256, layout)));
    std::string back;
    ASSERT_TRUE(decrypt256(opensslCbc("aes-256-cbc", false, m_key256, layout), m_key256, back, true));
    EXPECT_EQ(toHex(back), toHex(data));
  }
}

// Wrapped 32-byte keys come back whole: with padding removal off in every
// case, and with it on whenever the last byte merely looks like a pad.
TEST_F(CryptoTest, KeysWhoseLastByteLooksLikePaddingDecryptWhole) {
  for (int last = 1; last <= 31; ++last) {
    SCOPED_TRACE(last);
    std::string key = randomBytes(32, static_cast<unsigned>(last) + 40);
    key[30] = 0x7f;
    key[31] = static_cast<char>(last);
    QString wrapped;
    ASSERT_TRUE(CGlobal::encryptAES256(QString::fromStdString(toHex(key)), QString::fromStdString(m_key256),
                                       wrapped, true));
    EXPECT_EQ(wrapped.size(), 64);
    EXPECT_EQ(wrapped.toStdString(), toHex(opensslCbc("aes-256-cbc", false, m_key256, key)));
    QString unwrapped;
    ASSERT_TRUE(CGlobal::decryptAES256(wrapped, QString::fromStdString(m_key256), unwrapped, true, false));
    EXPECT_EQ(unwrapped.toStdString(), toHex(key));
    if (last >= 2) {
      ASSERT_TRUE(CGlobal::decryptAES256(wrapped, QString::fromStdString(m_key256), unwrapped, true));
      EXPECT_EQ(unwrapped.toStdString(), toHex(key));
    }
  }
}

TEST_F(CryptoTest, TextFormsRoundTripAndRefuseBadInput) {
  const QString key = QString::fromStdString(m_key256);
  QString cipher;
  ASSERT_TRUE(CGlobal::encryptAES256(QStringLiteral("grüße, admin"), key, cipher, false));
  QString plain;
  ASSERT_TRUE(CGlobal::decryptAES256(cipher, key, plain, false));
  EXPECT_EQ(plain, QStringLiteral("grüße, admin"));

  // Text output stops at the first NUL byte.
  ASSERT_TRUE(CGlobal::encryptAES256(QStringLiteral("6162630064656667"), key, cipher, true));
  ASSERT_TRUE(CGlobal::decryptAES256(cipher, key, plain, false));
  EXPECT_EQ(plain, QStringLiteral("abc"));

  // A ciphertext that is not whole 32-byte blocks, or a short key, fails and
  // leaves the output alone.
  plain = QStringLiteral("unchanged");
  EXPECT_FALSE(CGlobal::decryptAES256(cipher.left(62), key, plain, false));
  EXPECT_FALSE(CGlobal::decryptAES256(cipher, key.left(63), plain, false));
  EXPECT_FALSE(CGlobal::encryptAES256(QStringLiteral("x"), key.left(63), cipher, false));
  EXPECT_EQ(plain, QStringLiteral("unchanged"));
  ASSERT_TRUE(CGlobal::decryptAES256(QString(), key, plain, false));
  EXPECT_EQ(plain, QString());
}

TEST_F(CryptoTest, Aes128TextEncryption) {
  const QString key = QString::fromStdString(m_key128);
  QString out = QStringLiteral("unchanged");
  EXPECT_EQ(CGlobal::encrypt(QStringLiteral("abc"), out, QString()), 1);
  EXPECT_EQ(CGlobal::encrypt(QStringLiteral("abc"), out, key.left(31)), 1);
  EXPECT_EQ(out, QStringLiteral("unchanged"));
  ASSERT_EQ(CGlobal::encrypt(QString(), out, key), 0);
  EXPECT_EQ(out.size(), 32);
  // Latin-1 bytes; characters outside it become question marks.
  ASSERT_EQ(CGlobal::encrypt(QStringLiteral("pé€"), out, key), 0);
  std::string expected;
  ASSERT_TRUE(runForm(CGlobal::cbcEncrypt, "p\xe9?", m_key128, expected));
  EXPECT_EQ(out.toStdString(), toHex(expected));
}

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase) {
  std::string bytes("\x00\x7f\x80\xff\x1a", 5);
  long length = 5;
  const std::unique_ptr<char[]> hex(CGlobal::hexEncode(bytes.data(), length));
  ASSERT_NE(hex, nullptr);
  EXPECT_EQ(std::string(hex.get(), static_cast<size_t>(length)), "007f80ff1a");

  std::string digits = "007F80fF1A7";  // the odd last digit is ignored
  length = static_cast<long>(digits.size());
  const std::unique_ptr<char[]> back(CGlobal::hexDecode(digits.data(), length));
  ASSERT_EQ(length, 5);
  EXPECT_EQ(std::string(back.get(), 5), bytes);
  EXPECT_EQ(CGlobal::charTohexLookup('g'), 0);
  EXPECT_EQ(CGlobal::hexToCharLookup(11), 'b');
}

TEST(Base64Test, StandardAlphabetWithPrefixAndRefusal) {
  const std::unique_ptr<char, decltype(&std::free)> text(
      CGlobal::base64Encode(reinterpret_cast<const unsigned char *>("foob\xfb\xff"), 6, "Basic "),
      &std::free);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "Basic Zm9vYvv/");
  EXPECT_EQ(CGlobal::base64Encode(reinterpret_cast<const unsigned char *>(""), 0, nullptr), nullptr);

  unsigned long size = 0;
  const std::unique_ptr<char, decltype(&std::free)> bytes(CGlobal::base64Decode("Zm9v\nYmFy", 9, &size),
                                                          &std::free);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes.get(), size), "foobar");
  EXPECT_EQ(CGlobal::base64Decode("Zm9v!mFy", 8, &size), nullptr);
}

// Credential scrambling: round trip, fresh random bytes on every call, and
// nothing back from a corrupted or short text.
TEST(CredentialTest, RoundTripsAndRefusesCorruptedText) {
  using Text = std::unique_ptr<char, decltype(&std::free)>;
  const std::string texts[] = {"a", "Administrator", "pässwörd:with spaces", std::string(300, 'x')};
  for (const auto &text : texts) {
    SCOPED_TRACE(text);
    const Text first(CGlobal::encodeCredentialData(text.c_str()), &std::free);
    const Text second(CGlobal::encodeCredentialData(text.c_str()), &std::free);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STRNE(first.get(), second.get());
    EXPECT_EQ(std::strstr(first.get(), text.c_str()), nullptr);
    for (const Text *encoded : {&first, &second}) {
      const Text decoded(CGlobal::decodeCredentialData(encoded->get()), &std::free);
      ASSERT_NE(decoded, nullptr);
      EXPECT_STREQ(decoded.get(), text.c_str());
    }
    // Flip one bit of each scrambled byte in turn (coded with Qt's own Base64).
    const QByteArray scrambled = QByteArray::fromBase64(QByteArray(first.get()));
    ASSERT_EQ(scrambled.size(), static_cast<int>(text.size()) + 8);
    for (int i = 0; i < scrambled.size(); ++i) {
      QByteArray corrupted = scrambled;
      corrupted[i] = static_cast<char>(corrupted[i] ^ 0x01);
      const Text decoded(CGlobal::decodeCredentialData(corrupted.toBase64().constData()), &std::free);
      EXPECT_EQ(decoded, nullptr) << "byte " << i;
    }
  }
  EXPECT_EQ(CGlobal::encodeCredentialData(""), nullptr);
  EXPECT_EQ(CGlobal::encodeCredentialData(nullptr), nullptr);
  EXPECT_EQ(CGlobal::decodeCredentialData(nullptr), nullptr);
  EXPECT_EQ(CGlobal::decodeCredentialData("QUJDREVGRw=="), nullptr);  // 7 bytes
  EXPECT_EQ(CGlobal::decodeCredentialData("not base64!"), nullptr);
}

size_t heapInUse() {
  return mallinfo2().uordblks;
}

void aesRound(const QString &key, int i) {
  QString cipher;
  QString plain;
  ASSERT_TRUE(CGlobal::encryptAES256(QStringLiteral("secret number %1").arg(i), key, cipher, false));
  ASSERT_TRUE(CGlobal::decryptAES256(cipher, key, plain, false));
  ASSERT_EQ(plain, QStringLiteral("secret number %1").arg(i));
  std::string out;
  ASSERT_TRUE(runForm(CGlobal::cbcEncrypt, "input file", "00112233445566778899aabbccddeeff", out));
}

// Every cipher context is released: a thousand rounds leave nothing behind.
TEST_F(CryptoTest, AThousandAesCallsLeakNothing) {
  const QString key = QString::fromStdString(m_key256);
  for (int i = 0; i < 10; ++i) aesRound(key, i);  // the library's one-time caches
  const size_t before = heapInUse();
  for (int i = 0; i < 1000; ++i) aesRound(key, i);
#ifdef VANTIS_TEST_ASAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  (void)before;
#else
  // A leaked context is several hundred bytes per call.
  EXPECT_LT(heapInUse(), before + 64 * 1024);
#endif
}

}  // namespace
