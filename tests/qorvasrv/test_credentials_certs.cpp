// Certificate credentials: certificates and keys made in the test by the
// openssl command line load from every file form (PEM, DER, PKCS #12, and
// the same bytes in memory); wrong passwords, mismatched keys, truncated and
// missing files are refused. The library's debug log, switched on, never
// holds a password, a key password or a token.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "qorvasrv/Credentials.h"
#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/HeapUtil.h"
#include "qorvasrv/Init.h"
#include "qorvasrv/PublicKey.h"

using namespace cryptotest;
using qorvasrv::crypto::PublicKeyContext;
using vantis::test::TempDir;

namespace {

// Encrypts both the PEM and the DER copy of the RSA key. Its wording is distinctive so that a text
// search of the debug log cannot match it by chance.
const char kKeyPassword[] = "Key-Pass-7f3e";
const char kPfxPassword[] = "Pfx-Pass-91ab";

// The certificates and keys, made once for the test process.
class Fixtures {
 public:
  // The function-local static builds the whole set on the first call and keeps it until the
  // process exits. The tests share these files, so a test that changed one would affect those that
  // run after it.
  static Fixtures &get() {
    static Fixtures fixtures;
    return fixtures;
  }
  std::string file(const std::string &name) const { return m_dir.file(name); }

 private:
  // Order matters here: the conversions below read rsa.crt, rsa.key and the EC pair, so the two
  // makeCertificate() calls have to come first.
  Fixtures() {
    makeCertificate("rsa", {"-newkey", "rsa:2048"});
    makeCertificate("ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"});
    runOpenssl({"x509", "-in", file("rsa.crt"), "-outform", "DER", "-out", file("rsa.der")});
    // With -topk8 and no -nocrypt, openssl encrypts the output under the -passout password. The
    // input key is unencrypted, so no -passin is needed.
    runOpenssl({"pkcs8", "-topk8", "-in", file("rsa.key"), "-out", file("rsa-enc.key"), "-passout",
                std::string("pass:") + kKeyPassword});
    runOpenssl({"pkcs8", "-topk8", "-in", file("rsa.key"), "-outform", "DER", "-out", file("rsa-enc.p8"),
                "-passout", std::string("pass:") + kKeyPassword});
    runOpenssl({"pkcs12", "-export", "-in", file("rsa.crt"), "-inkey", file("rsa.key"), "-out",
                file("rsa.pfx"), "-passout", std::string("pass:") + kPfxPassword});
    runOpenssl({"pkcs12", "-export", "-in", file("ec.crt"), "-inkey", file("ec.key"), "-out", file("ec.pfx"),
                "-passout", std::string("pass:") + kPfxPassword});
    // Another RSA key of the same size, with no certificate made for it. Paired with rsa.crt it
    // can be refused only because the key does not match, not because its type or length differs.
    runOpenssl(
        {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", file("other.key")});
    // Keeps the first half of each file under a "cut-" name; 1001 bytes would become 500. The PEM
    // copy loses its END line, and the two binary copies end before the length that their outer
    // header announces.
    for (const char *name : {"rsa.crt", "rsa.pfx", "rsa-enc.p8"}) {
      const std::string bytes = vantis::test::readFile(file(name));
      vantis::test::writeFile(file(std::string("cut-") + name), bytes.substr(0, bytes.size() / 2));
    }
  }

  // Makes a self-signed certificate (-x509) and its key in one openssl run. -nodes leaves the key
  // unencrypted, which the plain-key cases and the later conversions depend on. The name "rsa"
  // gives rsa.crt and rsa.key.
  void makeCertificate(const std::string &name, std::vector<std::string> keyArgs) {
    std::vector<std::string> args = {"req",
                                     "-x509",
                                     "-nodes",
                                     "-days",
                                     "30",
                                     "-subj",
                                     "/CN=vantis-" + name,
                                     "-out",
                                     file(name + ".crt"),
                                     "-keyout",
                                     file(name + ".key")};
    // The caller's arguments choose the key type, so one argument list serves both RSA and EC.
    args.insert(args.end(), keyArgs.begin(), keyArgs.end());
    runOpenssl(args);
  }

  // The member initializer runs before the constructor body, which is what lets file() be used
  // there.
  TempDir m_dir{"vantis-cred"};
};

// The file names and data of one certificate form; the record points into it.
struct CertificateInput {
  // An empty string means that the form is not given; record() turns it into a null pointer.
  std::string certificateName, pfxFile, certificateFile, keyFile;
  Bytes pfxData, certificateData, keyData;
  // Held as a bare pointer and not copied, so the string must outlive this object. Null means that
  // no password is given, which differs from an empty one.
  const char *keyPassword = nullptr;

  // The result borrows its pointers from this object's strings and vectors. Keep the object alive
  // and unchanged while the record is in use; calling this on a temporary would leave the record
  // dangling. The path of the PKCS #12 file travels in pszPassword, and the certificate name in
  // pszUserName.
  QORVASRV_CREDENTIALS record() {
    QORVASRV_CREDENTIALS input;
    input.CredentialType = QORVASRV_CREDENTIALS_CERTIFICATE;
    input.pszUserName = text(certificateName);
    input.pszPassword = text(pfxFile);
    input.pszCertificateFile = text(certificateFile);
    input.pszPrivateKeyFile = text(keyFile);
    // The cast only fits the type of the field. The password may be a constant array or a literal,
    // so writing through this pointer would be undefined behaviour.
    input.pszKeyPassword = const_cast<char *>(keyPassword);
    // data() of an empty vector may be non-null, so absence is spelled out as a null pointer with
    // size 0. The other two buffers follow the same rule.
    input.pPfxData = pfxData.empty() ? nullptr : pfxData.data();
    input.PfxSize = pfxData.size();
    input.pCertificateData = certificateData.empty() ? nullptr : certificateData.data();
    input.CertificateSize = certificateData.size();
    input.pPrivateKeyData = keyData.empty() ? nullptr : keyData.data();
    input.PrivateKeySize = keyData.size();
    return input;
  }
  // &value[0] gives a writable, NUL-terminated buffer, as the record's char pointers require.
  static char *text(std::string &value) { return value.empty() ? nullptr : &value[0]; }
};

// The names are relative to the fixture folder. An empty certificate name is still passed through
// file(), and the folder case in the refusals table uses that.
CertificateInput files(const std::string &certificate, const std::string &key, const char *password) {
  CertificateInput input;
  input.certificateFile = Fixtures::get().file(certificate);
  input.keyFile = Fixtures::get().file(key);
  input.keyPassword = password;
  return input;
}
// The PKCS #12 password goes into keyPassword, because the record's pszPassword is already taken
// by the file path.
CertificateInput pfxFile(const std::string &name, const char *password) {
  CertificateInput input;
  input.pfxFile = Fixtures::get().file(name);
  input.keyPassword = password;
  return input;
}

class CertificateCredentials : public CryptoTest {};

}  // namespace

TEST_F(CertificateCredentials, LoadFromEveryForm) {
  const Fixtures &f = Fixtures::get();
  // The in-memory inputs set no file names, so a successful load shows that the bytes alone are
  // enough.
  CertificateInput pfxInMemory;
  pfxInMemory.pfxData = readBytes(f.file("rsa.pfx"));
  pfxInMemory.keyPassword = kPfxPassword;
  CertificateInput pemInMemory;
  pemInMemory.certificateData = readBytes(f.file("rsa.crt"));
  pemInMemory.keyData = readBytes(f.file("rsa-enc.key"));
  pemInMemory.keyPassword = kKeyPassword;
  CertificateInput derInMemory;
  derInMemory.certificateData = readBytes(f.file("rsa.der"));
  derInMemory.keyData = readBytes(f.file("rsa-enc.p8"));
  derInMemory.keyPassword = kKeyPassword;
  struct Case {
    const char *what;
    CertificateInput input;
    // The expected algorithm depends on the key and not on the file form: every RSA row has one
    // value, and both P-384 rows have another.
    std::uint32_t algorithm;
  } cases[] = {
      {"PEM certificate, plain PEM key", files("rsa.crt", "rsa.key", nullptr), 0x08000004},
      {"PEM certificate, encrypted PEM key", files("rsa.crt", "rsa-enc.key", kKeyPassword), 0x08000004},
      {"DER certificate, encrypted DER key", files("rsa.der", "rsa-enc.p8", kKeyPassword), 0x08000004},
      {"EC P-384 PEM pair", files("ec.crt", "ec.key", nullptr), 0x01808005},
      {"PKCS #12 file", pfxFile("rsa.pfx", kPfxPassword), 0x08000004},
      {"EC PKCS #12 file", pfxFile("ec.pfx", kPfxPassword), 0x01808005},
      {"PKCS #12 in memory", pfxInMemory, 0x08000004},
      {"PEM in memory", pemInMemory, 0x08000004},
      {"DER in memory", derInMemory, 0x08000004},
  };
  // Iterating by reference matters, as record() is non-const and its pointers must lead into the
  // array element, which stays put for the whole pass.
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    const QORVASRV_CREDENTIALS input = c.input.record();
    QORVASRV_CREDENTIALS processed;
    // A failure here ends the test, since the checks further down read through pPublicKey.
    ASSERT_EQ(ProcessCredentials(&input, &processed), 0);
    EXPECT_EQ(processed.CredentialType, QORVASRV_CREDENTIALS_PUBLIC_KEY);
    ASSERT_NE(processed.pPublicKey, nullptr);
    // Zero means that the record owns the context, so FreeLoadedCredentials() is the call that has
    // to destroy it.
    EXPECT_EQ(processed.PublicKeyIsCallers, 0u);
    EXPECT_TRUE(processed.pPublicKey->HasCertificate());
    EXPECT_TRUE(processed.pPublicKey->HasPrivateKey());
    EXPECT_EQ(processed.pPublicKey->GetPubKeyAlgorithm(), c.algorithm);
    FreeLoadedCredentials(&processed);  // the record's own context is destroyed
    // Freeing also resets the record, so no pointer to the destroyed context stays behind.
    EXPECT_EQ(processed.CredentialType, 0u);
    EXPECT_EQ(processed.pPublicKey, nullptr);
  }
}

// The results fall into groups: -8 where the material was found but cannot be used with the given
// password or key, -13 where a named file cannot be read, and -2 where a form is incomplete or
// absent.
TEST_F(CertificateCredentials, RefusalsTable) {
  CertificateInput namedAndPfx = pfxFile("rsa.pfx", kPfxPassword);
  // The PKCS #12 part is valid and would load by itself. Getting -4 instead shows that the
  // certificate name is looked at first and that there is no fallback to the file.
  namedAndPfx.certificateName = "Client Certificate";
  CertificateInput certificateOnly;
  certificateOnly.certificateFile = Fixtures::get().file("rsa.crt");
  CertificateInput dataWithoutKey;
  dataWithoutKey.certificateData = readBytes(Fixtures::get().file("rsa.crt"));
  struct Case {
    const char *what;
    CertificateInput input;
    int result;
  } cases[] = {
      {"wrong PKCS #12 password", pfxFile("rsa.pfx", "not-it"), -8},
      {"no PKCS #12 password", pfxFile("rsa.pfx", nullptr), -8},
      {"wrong key password", files("rsa.crt", "rsa-enc.key", "not-it"), -8},
      {"no key password", files("rsa.crt", "rsa-enc.key", nullptr), -8},
      {"wrong DER key password", files("rsa.der", "rsa-enc.p8", "not-it"), -8},
      {"key of another certificate", files("rsa.crt", "other.key", nullptr), -8},
      {"EC key for an RSA certificate", files("rsa.crt", "ec.key", nullptr), -8},
      {"truncated certificate", files("cut-rsa.crt", "rsa.key", nullptr), -8},
      {"truncated DER key", files("rsa.der", "cut-rsa-enc.p8", kKeyPassword), -8},
      {"truncated PKCS #12 file", pfxFile("cut-rsa.pfx", kPfxPassword), -8},
      {"PEM certificate given as PKCS #12", pfxFile("rsa.crt", kPfxPassword), -8},
      {"missing certificate file", files("absent.crt", "rsa.key", nullptr), -13},
      {"missing key file", files("rsa.crt", "absent.key", nullptr), -13},
      {"missing PKCS #12 file", pfxFile("absent.pfx", kPfxPassword), -13},
      {"a folder as the certificate", files("", "rsa.key", nullptr), -13},
      {"certificate name comes first", namedAndPfx, -4},
      {"certificate file without a key", certificateOnly, -2},
      {"certificate data without a key", dataWithoutKey, -2},
      {"no form at all", CertificateInput(), -2},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    const QORVASRV_CREDENTIALS input = c.input.record();
    QORVASRV_CREDENTIALS processed;
    // EXPECT lets the remaining rows run after a mismatch, which is possible because nothing below
    // dereferences the result.
    EXPECT_EQ(ProcessCredentials(&input, &processed), c.result);
    // Released on every failure: nothing held, nothing leaked.
    EXPECT_EQ(processed.CredentialType, 0u);
    EXPECT_EQ(processed.pPublicKey, nullptr);
  }
}

// Takes the command-line route into the same loader: the parser fills a certificate record, which
// ProcessCredentials() then turns into a key context.
TEST_F(CertificateCredentials, ParsedSwitchesLoadTheCertificate) {
  std::vector<std::string> storage = {
      "prog", "-cert",     Fixtures::get().file("rsa.crt"), "-key", Fixtures::get().file("rsa-enc.key"),
      "-kp",  kKeyPassword};
  std::vector<char *> pointers;
  // These pointers lead into the strings of storage, so storage must not grow or be reassigned
  // after this loop.
  for (auto &argument : storage) pointers.push_back(&argument[0]);
  int argc = static_cast<int>(pointers.size());
  char **argv = pointers.data();
  QORVASRV_CREDENTIALS parsed;
  ASSERT_EQ(ParseCredentialsOnCmdLine(&parsed, &argc, &argv, 0), 0);
  // All six switch arguments were consumed, which leaves the program name.
  EXPECT_EQ(argc, 1);
  // The parser has put an array of its own into argv; this releases that array and not the
  // vector's buffer.
  ufree(argv);
  // storage[6] is the argument after -kp. The parser overwrites it in place with X, keeping its
  // length, so the 13-character password becomes 13 X's.
  EXPECT_EQ(storage[6], std::string(std::strlen(kKeyPassword), 'X'));
  QORVASRV_CREDENTIALS processed;
  EXPECT_EQ(ProcessCredentials(&parsed, &processed), 0);
  // The null test comes first so that a failed load is reported and does not crash the test.
  EXPECT_TRUE(processed.pPublicKey != nullptr && processed.pPublicKey->HasPrivateKey());
  FreeLoadedCredentials(&processed);
  FreeLoadedCredentials(&parsed);  // the parser's copies of the paths and the key password
}

// The debug log switched on through its variables: every credential path
// traces, and none of the secrets reaches the file.
TEST_F(CertificateCredentials, DebugLogNeverHoldsSecrets) {
  TempDir dir;
  const std::string logFile = dir.file("debug.log");
  vantis::test::ScopedEnv log("QORVADEBUGLOG", logFile);
  vantis::test::ScopedEnv level("QORVADEBUGLEVEL", "15");
  // Has to follow the two variables above, because they are what switches the log on.
  _DebugPrintInitialize(nullptr, nullptr, nullptr);

  const std::string password = "User-Pass-5d21";
  const std::string token = "Session-Token-c0ffee";
  std::vector<std::string> storage = {"prog", "-u", "operator", "-p", password, "-st", token};
  std::vector<char *> pointers;
  for (auto &argument : storage) pointers.push_back(&argument[0]);
  int argc = static_cast<int>(pointers.size());
  char **argv = pointers.data();
  QORVASRV_CREDENTIALS parsed;
  // The conflict is refused, yet the password switch has already been traced by then; the
  // "(hidden)" line checked at the end comes from this call.
  EXPECT_EQ(ParseCredentialsOnCmdLine(&parsed, &argc, &argv, 0), -15);  // a token after a password

  // The record needs writable strings, so it gets copies, and the constant originals remain
  // available for the search below.
  std::string userPassword = password;
  std::string userName = "operator";
  QORVASRV_CREDENTIALS plain;
  plain.CredentialType = QORVASRV_CREDENTIALS_USER_PASSWORD;
  plain.pszUserName = &userName[0];
  plain.pszPassword = &userPassword[0];
  QORVASRV_CREDENTIALS processed;
  EXPECT_EQ(ProcessCredentials(&plain, &processed), 0);
  // Copied before the record is freed. The processed form of the password must stay out of the log
  // as well.
  const std::string scrambledPassword = processed.pszPassword;
  const std::string credFile = dir.file("saved.cred");
  EXPECT_EQ(SaveCredentialsToFile(&processed, credFile.c_str()), 0);
  FreeLoadedCredentials(&processed);
  QORVASRV_CREDENTIALS loaded;
  EXPECT_EQ(LoadCredentialsFromFile(&loaded, credFile.c_str()), 0);
  FreeLoadedCredentials(&loaded);

  // One pass succeeds and one fails, so both outcomes are traced. The results are not checked
  // here, and freeing is fine after either, as a refused record is left empty.
  for (const char *keyPassword : {kKeyPassword, "Wrong-Key-Pass-88"}) {
    CertificateInput certificate = files("rsa.crt", "rsa-enc.key", keyPassword);
    const QORVASRV_CREDENTIALS input = certificate.record();
    ProcessCredentials(&input, &processed);
    FreeLoadedCredentials(&processed);
  }
  CertificateInput pfx = pfxFile("rsa.pfx", "Wrong-Pfx-Pass-77");
  const QORVASRV_CREDENTIALS pfxInput = pfx.record();
  EXPECT_EQ(ProcessCredentials(&pfxInput, &processed), -8);
  // Logging ends before the file is read back, so that the text examined is complete.
  _DebugPrintTerminate();

  const std::string text = vantis::test::readFile(logFile);
  // These two checks prove that tracing took place. Without them an empty log would pass the
  // search for secrets.
  EXPECT_NE(text.find("ParseCredentials: User password = (hidden)"), std::string::npos) << text;
  EXPECT_NE(text.find("ProcessCredentials: Failed to use certificate"), std::string::npos) << text;
  for (const std::string &secret :
       {password, token, std::string(kKeyPassword), std::string("Wrong-Key-Pass-88"),
        std::string("Wrong-Pfx-Pass-77"), scrambledPassword}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "the debug log holds " << secret;
  }
}
