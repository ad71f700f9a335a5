// Finding and loading libcrypto: the candidates' order, a candidate that
// lacks a function is closed and the next one tried, the 1.0 road of the
// functions with fallbacks, and no candidate at all.
//
// Fake libraries are built here with the C compiler; each one appends the
// path it was loaded from to a log file as it is loaded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::ScopedEnv;
using vantis::test::TempDir;
using vantis::test::writeFile;

namespace {

// Functions every interface has.
const std::vector<std::string> kCommon = {"AES_set_decrypt_key",
                                          "AES_set_encrypt_key",
                                          "AES_cbc_encrypt",
                                          "RSA_new",
                                          "RSA_free",
                                          "PEM_read_RSA_PUBKEY",
                                          "PEM_read_RSAPublicKey",
                                          "EVP_PKEY_new",
                                          "EVP_PKEY_assign",
                                          "EVP_PKEY_free",
                                          "EVP_sha512",
                                          "EVP_DigestUpdate",
                                          "EVP_EncryptInit_ex",
                                          "EVP_DecryptInit_ex",
                                          "EVP_aes_256_cbc",
                                          "EVP_EncryptUpdate",
                                          "EVP_DecryptUpdate",
                                          "EVP_CIPHER_CTX_set_padding"};
const std::vector<std::string> kInterface11 = {
    "EVP_MD_CTX_new",       "EVP_MD_CTX_free",    "EVP_DigestVerifyInit", "EVP_DigestVerifyFinal",
    "EVP_CIPHER_CTX_reset", "EVP_CIPHER_CTX_new", "EVP_CIPHER_CTX_free"};
const std::vector<std::string> kInterface10 = {"EVP_MD_CTX_create",   "EVP_MD_CTX_destroy",
                                               "EVP_DigestInit_ex",   "EVP_VerifyFinal",
                                               "EVP_CIPHER_CTX_init", "EVP_CIPHER_CTX_cleanup"};

// Builds a shared library that defines the given functions (doing nothing)
// and logs its own path to $FAKE_CRYPTO_LOG when it is loaded.
std::string buildFake(const TempDir &dir, const std::string &name,
                      const std::vector<std::string> &functions) {
  std::string source =
      "#define _GNU_SOURCE\n#include <dlfcn.h>\n#include <stdio.h>\n#include <stdlib.h>\n"
      "__attribute__((constructor)) static void loaded(void) {\n"
      "  Dl_info info; const char *log = getenv(\"FAKE_CRYPTO_LOG\");\n"
      "  if (log == NULL || dladdr((void *)loaded, &info) == 0) return;\n"
      "  FILE *f = fopen(log, \"a\"); if (f) { fprintf(f, \"%s\\n\", info.dli_fname); fclose(f); }\n}\n";
  for (const auto &function : functions) source += "int " + function + "(void) { return 0; }\n";
  writeFile(dir.file(name + ".c"), source);
  const auto result =
      runProgram({"cc", "-shared", "-fPIC", "-o", dir.file(name + ".so"), dir.file(name + ".c"), "-ldl"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return dir.file(name + ".so");
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The real libcrypto that the default folders yield.
std::string realLibrary() {
  for (const QString &folder : CGlobal::g_openSSLLibraryFolders) {
    const std::string path = folder.toStdString() + "/libcrypto.so.3";
    if (access(path.c_str(), R_OK) == 0) return path;
  }
  return std::string();
}

class CryptoLoaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir("vantis-fakecrypto");
    // A 1.1-style library that lacks EVP_aes_128_cbc, and a complete 1.0-style one.
    s_lacking = buildFake(*s_dir, "lacking", concat(kCommon, kInterface11));
    s_interface10 =
        buildFake(*s_dir, "interface10", concat(concat(kCommon, kInterface10), {"EVP_aes_128_cbc"}));
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }
  // The main log goes to a file of this test, whose lines the cases check.
  void SetUp() override {
    makeDirs(m_logFolder);
    ASSERT_EQ(chmod(m_logFolder.c_str(), 0700), 0);
    m_logger = std::make_unique<CLogger>(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
    ASSERT_TRUE(m_logger->initialize());
    ASSERT_TRUE(m_logger->registerLogFile(m_logPath, QStringLiteral("VANTIS Log")));
    CGlobal::gp_logger = m_logger.get();
    CGlobal::g_gLogFilepath = m_logPath;
  }
  void TearDown() override {
    CGlobal::gp_logger = nullptr;
    m_logger.reset();
    CGlobal::g_openSSLLibraryFolders = m_defaultFolders;
    ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
  }
  ::testing::AssertionResult logged(const std::string &text) const {
    const std::string log = readFile(m_logFolder + "/crypto.log");
    if (log.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" is not in the log:\n" << log;
  }

  void copyFake(const std::string &fake, const std::string &path) {
    makeDirs(path.substr(0, path.rfind('/')));
    writeFile(path, readFile(fake));
  }
  std::vector<std::string> loadedPaths() {
    std::vector<std::string> lines;
    std::string line;
    std::string content = vantis::test::fileExists(m_log) ? readFile(m_log) : std::string();
    for (char c : content) {
      if (c != '\n') {
        line += c;
        continue;
      }
      lines.push_back(line);
      line.clear();
    }
    return lines;
  }

  static TempDir *s_dir;
  static std::string s_lacking;
  static std::string s_interface10;
  const QStringList m_defaultFolders = CGlobal::g_openSSLLibraryFolders;
  TempDir m_folders{"vantis-libdirs"};
  const std::string m_log = m_folders.file("loaded.log");
  const ScopedEnv m_logEnv{"FAKE_CRYPTO_LOG", m_log};
  // The logger maps its paths under the path root.
  const QString m_logPath = QStringLiteral("/var/tmp/vantis/crypto.log");
  const std::string m_logFolder = vantis::rootedPath(std::string("/var/tmp/vantis"));
  std::unique_ptr<CLogger> m_logger;
};

TempDir *CryptoLoaderTest::s_dir = nullptr;
std::string CryptoLoaderTest::s_lacking;
std::string CryptoLoaderTest::s_interface10;

TEST_F(CryptoLoaderTest, TheDefaultFoldersFindThisHostsLibrary) {
  QStringList names;
  ASSERT_EQ(CGlobal::getOpenSSLLibraries(names), 0);
  EXPECT_TRUE(names.contains(QStringLiteral("libcrypto.so.3")));
  ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
  EXPECT_NE(CGlobal::g_openSSLHandle, nullptr);
  // 3.x has neither EVP_MD_CTX_create nor EVP_CIPHER_CTX_init: the fallbacks.
  EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
  EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
  EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestInit, nullptr);
  EXPECT_TRUE(logged("Unable to find symbol EVP_MD_CTX_create, ["));
  EXPECT_TRUE(logged("Look for EVP_CIPHER_CTX_reset"));
  EXPECT_TRUE(logged("OpenSSL library libcrypto.so.3 on the system is going to be used"));
}

// Names are taken once, in plain character order, and tried from the last;
// a name in two folders is tried from the first; folders are not candidates.
TEST_F(CryptoLoaderTest, CandidatesAreTriedOnceFromTheHighestName) {
  const std::string a = m_folders.file("a");
  const std::string b = m_folders.file("b");
  for (const char *name : {"libcrypto.so", "libcrypto.so.1.0.2", "libcrypto.so.1.1", "LIBCRYPTO.SO.0"})
    copyFake(s_lacking, a + "/" + name);
  copyFake(s_lacking, b + "/libcrypto.so.1.1");
  copyFake(s_lacking, b + "/libcrypto.a");
  makeDirs(b + "/libcrypto.so.9");
  CGlobal::g_openSSLLibraryFolders = QStringList{QString::fromStdString(a), QString::fromStdString(b)};

  QStringList names;
  ASSERT_EQ(CGlobal::getOpenSSLLibraries(names), 0);
  EXPECT_EQ(names, (QStringList{"LIBCRYPTO.SO.0", "libcrypto.so", "libcrypto.so.1.0.2", "libcrypto.so.1.1"}));
  EXPECT_EQ(CGlobal::setupCryptoLibraryFunctions(), 1);
  EXPECT_EQ(loadedPaths(), (std::vector<std::string>{a + "/libcrypto.so.1.1", a + "/libcrypto.so.1.0.2",
                                                     a + "/libcrypto.so", a + "/LIBCRYPTO.SO.0"}));
  EXPECT_EQ(CGlobal::g_openSSLHandle, nullptr);
  EXPECT_EQ(CGlobal::g_OpenSSL_fptr_RSA_new, nullptr);
}

// The fake is opened by its absolute path (it lies on no loader path),
// rejected for its missing function, and the real library is used.
TEST_F(CryptoLoaderTest, ALibraryLackingAFunctionIsSkippedForTheNext) {
  const std::string fakes = m_folders.file("fakes");
  const std::string real = m_folders.file("real");
  copyFake(s_lacking, fakes + "/libcrypto.so.9");
  makeDirs(real);
  ASSERT_FALSE(realLibrary().empty());
  ASSERT_EQ(symlink(realLibrary().c_str(), (real + "/libcrypto.so.3").c_str()), 0);
  CGlobal::g_openSSLLibraryFolders = QStringList{QString::fromStdString(fakes), QString::fromStdString(real)};

  ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
  EXPECT_EQ(loadedPaths(), std::vector<std::string>{fakes + "/libcrypto.so.9"});
  EXPECT_TRUE(logged("Unable to find symbol EVP_aes_128_cbc, error is ["));
  EXPECT_TRUE(logged("OpenSSL library libcrypto.so.3 on the system is going to be used"));
  QString cipher;
  EXPECT_TRUE(CGlobal::encryptAES256(QStringLiteral("works"), QString(64, QLatin1Char('1')), cipher, false));
  EXPECT_EQ(cipher.size(), 64);
}

// The 1.0 interface: EVP_MD_CTX_create, EVP_CIPHER_CTX_init and the older
// verification pair, with no EVP_CIPHER_CTX_new.
TEST_F(CryptoLoaderTest, TheOlderInterfaceIsAccepted) {
  copyFake(s_interface10, m_folders.file("old/libcrypto.so.1.0.2"));
  CGlobal::g_openSSLLibraryFolders = QStringList{QString::fromStdString(m_folders.file("old"))};
  ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
  EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create, nullptr);
  EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init, nullptr);
  EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup, nullptr);
  EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new, nullptr);
  EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_DigestInit, nullptr);
  EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
  EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
}

// No candidate at all: result 1, nothing resolved, and the operations that
// need the library fail cleanly.
TEST_F(CryptoLoaderTest, NoCandidateLeavesEverythingUnresolved) {
  makeDirs(m_folders.file("empty"));
  CGlobal::g_openSSLLibraryFolders = QStringList{QString::fromStdString(m_folders.file("empty")),
                                                 QString::fromStdString(m_folders.file("none"))};
  QStringList names{QStringLiteral("kept")};
  EXPECT_EQ(CGlobal::getOpenSSLLibraries(names), 1);
  EXPECT_EQ(names, QStringList{QStringLiteral("kept")});
  EXPECT_EQ(CGlobal::setupCryptoLibraryFunctions(), 1);
  EXPECT_TRUE(logged("Failed to locate libcrypto.so or libcrypto.so.* files on the system"));

  // A folder whose only candidate lacks a function is no better.
  copyFake(s_lacking, m_folders.file("empty/libcrypto.so.3"));
  EXPECT_EQ(CGlobal::setupCryptoLibraryFunctions(), 1);
  EXPECT_EQ(CGlobal::g_openSSLHandle, nullptr);

  QString out = QStringLiteral("unchanged");
  EXPECT_FALSE(CGlobal::encryptAES256(QStringLiteral("x"), QString(64, QLatin1Char('1')), out, false));
  EXPECT_FALSE(
      CGlobal::decryptAES256(QString(64, QLatin1Char('a')), QString(64, QLatin1Char('1')), out, false));
  EXPECT_EQ(CGlobal::encrypt(QStringLiteral("x"), out, QString(32, QLatin1Char('1'))), 1);
  EXPECT_EQ(out, QStringLiteral("unchanged"));
  EXPECT_FALSE(CGlobal::verifyHashSignature(QStringLiteral("/nonexistent"), QStringLiteral("/nonexistent"),
                                            QStringLiteral(":/NEWBXO5.pem"), true));
}

}  // namespace
