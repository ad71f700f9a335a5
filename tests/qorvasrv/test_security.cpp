// Channel security against the simulated controller: plain controllers,
// RSA key agreement, the CNSA version rule, password and certificate logins,
// the size limit of encrypted requests, a spoilt tag, logout at close, the
// certificate check setting, and what the controller's journal shows of the
// traffic. (ECDHE forced by the environment: test_security_ecdhe.cpp.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "SecurityTestSupport.h"
#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/PublicKey.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/TREM.Cmd.BLOB.h"

using vantis::test::BxoSimHarness;
using vantis::test::journalOf;
using vantis::test::SecuredChannelTest;

namespace {

// The mode is the "detail" field of the newest 0x0141 line, so after several agreements the last
// one counts. With no such line the result is an empty string, which lets a test expect "" where
// the agreement must not have taken place.
std::string agreementMode(const BxoSimHarness &sim) {
  const auto lines = journalOf(sim, 0x0141);
  return lines.empty() ? std::string() : BxoSimHarness::jsonField(lines.back(), "detail");
}

class SecurityTest : public SecuredChannelTest {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a forced ECDHE shows up as
    // this message and not as misleading mode mismatches further on. A variable that is set but
    // empty fails too, since the check is against null.
    ASSERT_EQ(std::getenv("FORCE_ECDHE"), nullptr) << "these cases expect RSA by default";
  }
};

TEST_F(SecurityTest, ControllerBelowGeneration5StaysPlainWithoutLogin) {
  // The users text holds one user per line: name, password and, where a test needs it, a privilege
  // mask as a third field.
  startController({"--generation", "4", "--users", writeUsers("admin secret\n")});
  ASSERT_EQ(usePassword("admin", "secret"), 0);
  openChannel();
  ASSERT_EQ(exchangeCheck(), 0);
  // The credentials are set and the exchange works, yet neither the agreement (0x0141) nor a login
  // (0x0078) reaches the controller. The credentials stay stored all the same, as the next check
  // shows.
  EXPECT_TRUE(journalOf(*m_sim, 0x0140).empty());
  EXPECT_TRUE(journalOf(*m_sim, 0x0141).empty());
  EXPECT_TRUE(journalOf(*m_sim, 0x0078).empty());
  EXPECT_TRUE(PaskHasCredentials());
  unsigned char token[32];
  // A session key takes 32 bytes, so this buffer is just large enough and EOPNOTSUPP can't be a
  // complaint about its size, which would be ERANGE.
  std::uint32_t length = sizeof token;
  EXPECT_EQ(PaskGetSessionKey(m_channel, token, &length), EOPNOTSUPP);
  for (const std::string &line : journalOf(*m_sim, 0x0124))
    EXPECT_EQ(BxoSimHarness::jsonField(line, "encrypted"), "false");
}

TEST_F(SecurityTest, RsaAgreementEncryptsWithoutLoginOnAProductionController) {
  startController({"--generation", "5", "--security-state", "3"});
  ASSERT_EQ(useNoCredentials(), 0);
  openChannel();
  ASSERT_EQ(exchangeCheck(), 0);
  ASSERT_EQ(exchangeCheck(), 0);  // the counters move on together
  EXPECT_EQ(agreementMode(*m_sim), "RSA");
  EXPECT_TRUE(journalOf(*m_sim, 0x0078).empty()) << "no credentials: no login";
  // Encryption alone gives no session key: the agreement took place, but without a login there is
  // no session to ask about.
  unsigned char token[32];
  std::uint32_t length = sizeof token;
  EXPECT_EQ(PaskGetSessionKey(m_channel, token, &length), EOPNOTSUPP);
  EXPECT_EQ(PaskPing(m_channel), 0);  // the ping travels plain
  expectNoPlainPayloadAfterAgreement();
}

// The EC certificate offers no RSA key for the default mode. The host gives up before it sends
// 0x0141, so the refusal surfaces as EACCES at the first exchange and not in the journal.
TEST_F(SecurityTest, RsaAgreementWithAnEcCertificateIsRefused) {
  startController({"--cert-key", "ec"});
  openChannel();
  EXPECT_EQ(exchangeCheck(), EACCES);
  EXPECT_TRUE(journalOf(*m_sim, 0x0141).empty());
}

// CNSA needs generation 5 with firmware 1.40 or later, and then always ECDHE.
TEST_F(SecurityTest, CnsaVersionRule) {
  struct Case {
    const char *firmware;
    int result;
    const char *mode;
  };
  // The two versions sit on either side of the limit: 1.39 is refused before any agreement, so
  // agreementMode gives "", and 1.40 is the first to pass. ECDHE comes out although SetUp has made
  // sure that the environment doesn't force it.
  for (const Case &c : {Case{"1.39", EACCES, ""}, Case{"1.40", 0, "ECDHE"}}) {
    SCOPED_TRACE(c.firmware);
    startController({"--security-state", "6", "--firmware", c.firmware, "--users", writeUsers("op pw\n")});
    ASSERT_EQ(usePassword("op", "pw"), 0);
    openChannel();
    EXPECT_EQ(exchangeCheck(), c.result);
    EXPECT_EQ(agreementMode(*m_sim), c.mode);
    // Each pass needs a controller with other options, so the fixture is taken down by hand and
    // its flag cleared before the next startController. GoogleTest calls TearDown once more after
    // the body, so it has to bear being run again.
    TearDown();
    m_initialized = false;
  }
}

TEST_F(SecurityTest, PasswordLoginGivesTheSessionAndLogoutAtClose) {
  startController({"--security-state", "4", "--users", writeUsers("admin s3cret 0x5\n")});
  ASSERT_EQ(usePassword("admin", "s3cret"), 0);
  EXPECT_TRUE(PaskHasCredentials());
  openChannel();
  ASSERT_EQ(exchangeCheck(), 0);
  unsigned char token[64] = {};
  // The length goes in as the buffer's size and comes back as the bytes used: 64 in, 32 out. The
  // key is text made of hex digits. With 31 going in, one byte short, the call reports ERANGE.
  std::uint32_t length = sizeof token;
  ASSERT_EQ(PaskGetSessionKey(m_channel, token, &length), 0);
  EXPECT_EQ(length, 32u);
  for (std::uint32_t i = 0; i < length; ++i) EXPECT_TRUE(std::isxdigit(token[i])) << i;
  std::uint32_t small = 31;
  EXPECT_EQ(PaskGetSessionKey(m_channel, token, &small), ERANGE);
  // The mask is the third field of the user's line, 0x5, handed back by the controller at login.
  std::uint32_t privileges = 0;
  ASSERT_EQ(PaskGetUserPrivileges(&privileges), 0);
  EXPECT_EQ(privileges, 0x5u);

  // Password logins and logouts share command 0x0078 and differ in "sub": 0 logs in, 1 logs out.
  // The journal is read before and after the close to show that the close adds exactly one line,
  // on the same connection as the login.
  const auto logins = journalOf(*m_sim, 0x0078);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(BxoSimHarness::jsonField(logins[0], "sub"), "0");
  EXPECT_EQ(BxoSimHarness::jsonField(logins[0], "status"), "0");
  EXPECT_EQ(BxoSimHarness::jsonField(logins[0], "encrypted"), "true");
  closeChannel();
  const auto after = journalOf(*m_sim, 0x0078);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(BxoSimHarness::jsonField(after[1], "sub"), "1");
  EXPECT_EQ(BxoSimHarness::jsonField(after[1], "status"), "0") << "the logout names the live session";
  EXPECT_EQ(BxoSimHarness::jsonField(after[1], "conn"), BxoSimHarness::jsonField(after[0], "conn"));
  expectNoPlainPayloadAfterAgreement();
}

TEST_F(SecurityTest, BadPasswordsAndMissingCredentialsAreRefused) {
  struct Case {
    const char *user;
    const char *password;
    int result;
  };
  // This string is declared outside the loop because the table keeps a bare pointer into it. The
  // users file lists its first 127 characters as the name, so the 200-character name logs in only
  // if it was cut at that length.
  const std::string longName(200, 'a');
  for (const Case &c : {Case{"admin", "wrong", EACCES}, Case{"nobody", "s3cret", EACCES},
                        Case{longName.c_str(), "s3cret", 0}, Case{nullptr, nullptr, EACCES}}) {
    // Ten characters are enough to tell the cases apart and keep the long name out of the trace.
    SCOPED_TRACE(c.user ? std::string(c.user).substr(0, 10) : "no credentials");
    // Only the first 127 characters of a name are sent.
    startController({"--security-state", "4", "--users",
                     writeUsers("admin s3cret\n" + longName.substr(0, 127) + " s3cret\n")});
    if (c.user != nullptr) {
      ASSERT_EQ(usePassword(c.user, c.password), 0);
    } else {
      ASSERT_EQ(useNoCredentials(), 0);
    }
    openChannel();
    EXPECT_EQ(exchangeCheck(), c.result);
    // A wrong name or password gets as far as the controller, which logs a failed login. Without
    // credentials nothing is sent, so there is no line to look at.
    if (c.result != 0 && c.user != nullptr) {
      const auto logins = journalOf(*m_sim, 0x0078);
      ASSERT_FALSE(logins.empty());
      EXPECT_NE(BxoSimHarness::jsonField(logins.back(), "status"), "0");
    }
    // The channel is closed before the lines are counted, since a stray logout would appear just
    // then: a refused login must leave one line, missing credentials none.
    closeChannel();
    if (c.result != 0) {
      EXPECT_EQ(journalOf(*m_sim, 0x0078).size(), c.user ? 1u : 0u) << "no logout without a session";
    }
    TearDown();
    m_initialized = false;
  }
}

// Adds client certificates to the RSA fixture. makeClientCertificates has to run first, because it
// sets m_dir, from which useCertificate and the tests build their file names.
class CertificateLoginTest : public SecurityTest {
 protected:
  // A client CA that the controller trusts, a client certificate it issued,
  // and one from a CA the controller does not know.
  void makeClientCertificates() {
    const std::string dir = vantis::pathRoot() + "/client";
    vantis::test::makeDirs(dir);
    m_dir = dir;
    // Both CAs are self-signed and made the same way; what sets them apart is that a test hands
    // just ca.pem to the controller.
    for (const std::string name : {"ca", "rogue-ca"}) {
      cryptotest::runOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                              dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "30",
                              "-subj", "/CN=" + name});
    }
    // The client certificates differ in name and issuer alone: "good" is signed by ca, "bad" by
    // rogue-ca. A refusal of "bad" therefore comes from the missing trust and not from its key
    // type or form.
    for (const auto &[name, ca] : {std::pair<std::string, std::string>{"good", "ca"}, {"bad", "rogue-ca"}}) {
      cryptotest::runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-nodes",
                              "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr",
                              "-subj", "/CN=" + name});
      cryptotest::runOpenssl({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA",
                              dir + "/" + ca + ".pem", "-CAkey", dir + "/" + ca + ".key", "-CAcreateserial",
                              "-days", "30", "-out", dir + "/" + name + ".pem"});
    }
  }
  int useCertificate(const std::string &name) {
    const std::string cert = m_dir + "/" + name + ".pem";
    const std::string key = m_dir + "/" + name + ".key";
    QORVASRV_CREDENTIALS credentials;
    credentials.CredentialType = QORVASRV_CREDENTIALS_CERTIFICATE;
    // The structure's fields are plain char pointers, hence the casts. The strings behind them
    // last until this function returns.
    credentials.pszCertificateFile = const_cast<char *>(cert.c_str());
    credentials.pszPrivateKeyFile = const_cast<char *>(key.c_str());
    return PaskUseCredentials(&credentials);
  }
  std::string m_dir;
};

TEST_F(CertificateLoginTest, ACertificateOfTheTrustedCaLogsInAndAForeignOneIsRefused) {
  makeClientCertificates();
  for (const auto &[name, result] : {std::pair<std::string, int>{"good", 0}, {"bad", EACCES}}) {
    SCOPED_TRACE(name);
    startController({"--security-state", "4", "--client-ca", m_dir + "/ca.pem"});
    ASSERT_EQ(useCertificate(name), 0);
    openChannel();
    EXPECT_EQ(exchangeCheck(), result);
    // Certificate logins have a command of their own, 0x014A. One line is expected in both passes,
    // because the foreign certificate is sent as well and turned down by the controller, not by
    // the host.
    const auto logins = journalOf(*m_sim, 0x014A);
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(BxoSimHarness::jsonField(logins[0], "status") == "0", result == 0);
    if (result == 0) {
      std::uint32_t privileges = 0;
      EXPECT_EQ(PaskGetUserPrivileges(&privileges), 0);
      // No users file names this client, so the mask doesn't come from a user's line as it does
      // for passwords.
      EXPECT_EQ(privileges, 0x7FFFFFFFu);
      closeChannel();
      // The logout is the same 0x0078 with "sub" 1 that ends a password session, whichever command
      // opened it.
      EXPECT_EQ(BxoSimHarness::jsonField(journalOf(*m_sim, 0x0078).back(), "sub"), "1");
    }
    TearDown();
    m_initialized = false;
  }
}

TEST_F(SecurityTest, EncryptedRequestsStopAt4048PlainBytes) {
  startController();
  openChannel();
  ASSERT_EQ(exchangeCheck(), 0);
  ASSERT_EQ(exchangeCheck(4048), 0);
  const auto lines = journalOf(*m_sim, 0x0124);
  ASSERT_EQ(lines.size(), 2u);
  // The 4048 plain bytes arrive as 4096, 48 more, while "pktLen" still gives the plain length. At
  // the same overhead one more plain byte would make 4097, and that request fails with EINVAL
  // before anything is written.
  EXPECT_EQ(BxoSimHarness::jsonField(lines[1], "bytes"), "4096");
  EXPECT_EQ(BxoSimHarness::jsonField(lines[1], "pktLen"), "4048");
  EXPECT_EQ(exchangeCheck(4049), EINVAL);
  EXPECT_EQ(journalOf(*m_sim, 0x0124).size(), 2u) << "nothing written";
  EXPECT_EQ(exchangeCheck(), 0) << "the channel is still usable";
}

// A reply that does not open is refused, and the keys are no longer
// trusted: the channel is reset before it serves again.
TEST_F(SecurityTest, ASpoiltTagIsRefusedAndTheChannelIsResetBeforeItServesAgain) {
  startController();
  openChannel();
  ASSERT_EQ(exchangeCheck(), 0);
  for (const char *fault : {"tag", "corrupt"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(m_sim->injectFault(std::string(fault) + " command=0x0124"));
    EXPECT_EQ(exchangeCheck(), EACCES);
    // The second exchange is turned away with EPIPE although the fault was meant for the first:
    // the channel stays shut until PaskReset. Two exchanges follow the reset to show that both
    // sides also stay in step after the first one.
    EXPECT_EQ(exchangeCheck(), EPIPE);
    ASSERT_EQ(PaskReset(m_channel), 0);
    EXPECT_EQ(exchangeCheck(), 0);
    EXPECT_EQ(exchangeCheck(), 0);
  }
}

// What the library makes of the certificate that the controller sends.
int validationOf(const std::string &pemFile) {
  const std::string pem = vantis::test::readFile(pemFile);
  qorvasrv::crypto::PublicKeyContext certificate;
  const int imported =
      certificate.ImportCertificate(pem.data(), pem.size(), qorvasrv::crypto::Encoding::Detect);
  // An import error is returned as it is, so a certificate that can't be read doesn't pass for one
  // that failed its check.
  return imported != 0 ? imported : certificate.ValidateCertificate();
}

TEST_F(SecurityTest, ControllerCertificateCheckSetting) {
  struct Case {
    const char *kind;
    bool installCa;
    bool require;
    int result;
    int warnings;
    int validation;       // the certificate check's own result
    const char *logLine;  // what the library's debug log says of it
  };
  const vantis::test::TempDir logDir;
  const vantis::test::ScopedEnv log("QORVADEBUGLOG", logDir.file("debug.log"));
  const vantis::test::ScopedEnv level("QORVADEBUGLEVEL", "4");
  // The file has to exist before the first pass, which measures its length to know where its own
  // log lines begin.
  vantis::test::writeFile(logDir.file("debug.log"), "");
  _DebugPrintInitialize(nullptr, nullptr, nullptr);
  const char *const kSelfSignedLine = "Certificate is self-signed and can't be validated";
  const char *const kDefaultLine = "Default Bxo certificate can't be validated";
  // Static, so that the handler below can count without a capture; a lambda with a capture would
  // not convert to a plain function pointer. It is set back to zero in each pass.
  static int warnings = 0;
  // Without the requirement, a certificate that can't be validated is accepted with one warning.
  // With it, the self-signed one is refused and no warning is given. A certificate whose CA is
  // installed passes silently either way.
  for (const Case &c :
       {Case{"self-signed", false, false, 0, 1, QORVASRV_E_SELF_SIGNED, kSelfSignedLine},
        Case{"default", false, false, 0, 1, QORVASRV_E_DEFAULT_CERTIFICATE, kDefaultLine},
        Case{"self-signed", false, true, EACCES, 0, QORVASRV_E_SELF_SIGNED, kSelfSignedLine},
        Case{"ca", true, true, 0, 0, 0, nullptr}, Case{"ca", true, false, 0, 0, 0, nullptr}}) {
    SCOPED_TRACE(std::string(c.kind) + (c.require ? " required" : " accepted"));
    const std::size_t logStart = vantis::test::readFile(logDir.file("debug.log")).size();
    startController({"--cert-kind", c.kind});
    // The CA file comes from the simulator's state directory, so this step follows
    // startController, and it precedes openChannel so that the host finds the file, or its
    // absence, when it checks the certificate.
    const std::string caFile = vantis::pathRoot() + "/etc/bxo-ca.pem";
    vantis::test::makeDirs(vantis::pathRoot() + "/etc");
    if (c.installCa) {
      vantis::test::writeFile(caFile, vantis::test::readFile(m_sim->stateDir() + "/ca.pem"));
    } else {
      std::remove(caFile.c_str());
    }
    warnings = 0;
    PaskSetSecurityWarningHandler([](const char *) { ++warnings; });
    PaskSetRequireValidatedCertificate(c.require);
    openChannel();
    EXPECT_EQ(exchangeCheck(), c.result);
    EXPECT_EQ(warnings, c.warnings);
    // A refused certificate stops the host before the agreement, so no 0x0141 line appears.
    EXPECT_EQ(journalOf(*m_sim, 0x0141).size(), c.result == 0 ? 1u : 0u);
    // This runs before the log is read, so the text examined below holds what the channel logged
    // and what this direct check logged.
    EXPECT_EQ(validationOf(m_sim->stateDir() + "/controller-cert.pem"), c.validation);
    const std::string logged = vantis::test::readFile(logDir.file("debug.log")).substr(logStart);
    // The comparison with c.logLine is between pointers, not texts. It works because the table
    // uses these same two constants; a null logLine equals neither, so both lines must then be
    // absent.
    for (const char *line : {kSelfSignedLine, kDefaultLine})
      EXPECT_EQ(logged.find(line) != std::string::npos, c.logLine == line) << line;
    TearDown();
    m_initialized = false;
  }
  _DebugPrintTerminate();
}

// A controller that denies plain commands once security is required still
// answers the commands that always travel plain.
TEST_F(SecurityTest, RequiredSecurityWithoutLoginDeniesCommandsButNotTheExemptOnes) {
  startController({"--security-state", "4"});
  // Without credentials there is no login, and the controller refuses the ordinary command with
  // EACCES while the ping still gets through.
  ASSERT_EQ(useNoCredentials(), 0);
  EXPECT_EQ(PaskIsSecurityRequired(), 1);
  EXPECT_EQ(PaskGetSecuritySupport(), 3);
  openChannel();
  EXPECT_EQ(exchangeCheck(), EACCES);
  EXPECT_EQ(PaskPing(m_channel), 0);
  EXPECT_EQ(PaskVerifyCredentials(), EACCES);
}

}  // namespace

namespace {

TEST_F(SecurityTest, ClosingAChannelThatNeedsAResetSkipsTheLogout) {
  startController({"--security-state", "4", "--users", writeUsers("admin s3cret\n")});
  ASSERT_EQ(usePassword("admin", "s3cret"), 0);
  openChannel();
  ASSERT_EQ(exchangeCheck(), 0);
  // Two failures are needed: the first exchange loses its connection, and the next write finds
  // that out and sets the reset mark. Closing still returns 0, but no logout is tried over the
  // dead connection, so the login stays the sole 0x0078 line.
  ASSERT_TRUE(m_sim->injectFault("close command=0x0124"));
  EXPECT_NE(exchangeCheck(), 0);  // the controller dropped the channel
  EXPECT_NE(exchangeCheck(), 0);  // and the write to it marks the channel for a reset
  EXPECT_EQ(PaskNeedsReset(m_channel), 1);
  EXPECT_EQ(PaskClose(m_channel), 0);
  // The channel was closed directly and not through closeChannel, so the fixture's pointer is
  // cleared to keep the handle from being used again.
  m_channel = nullptr;
  EXPECT_EQ(journalOf(*m_sim, 0x0078).size(), 1u) << "only the login";
}

// The BLOB store's full-size pieces are the largest packets both ways: the
// requests stay within the encrypted limit and the replies within the
// host's buffers once their tag is added.
TEST_F(SecurityTest, FullSizeBlobPiecesTravelEncrypted) {
  startController({"--security-state", "4", "--users", writeUsers("admin s3cret\n")});
  ASSERT_EQ(usePassword("admin", "s3cret"), 0);
  PASK::Channel channel(0);
  ASSERT_EQ(channel.lastResult, 0);
  std::string data(20000, '\0');
  // The bytes run 7, 138, 13 and so on; as 131 is odd, all 256 values occur before the pattern
  // repeats. Zeros and line ends are among them, so the store has to treat the data as binary.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  ASSERT_EQ(Bxo::BLOB::Create(&channel, "tmp", "BIG"), 0u);
  ASSERT_EQ(Bxo::BLOB::Write(&channel, "tmp", "BIG", data.data(), data.size()), 0u);
  ustl::vector<std::uint8_t> back;
  ASSERT_EQ(Bxo::BLOB::Read(&channel, "tmp", "BIG", back), 0u);
  EXPECT_EQ(std::string(back.begin(), back.end()), data);
  for (const std::string &line : journalOf(*m_sim, 0x011C)) {
    EXPECT_EQ(BxoSimHarness::jsonField(line, "encrypted"), "true") << line;
    EXPECT_LE(std::stoi(BxoSimHarness::jsonField(line, "replyBytes")), 4096) << line;
  }
  // Closed by hand, so that its result can be checked and the journal also covers the close when
  // the last check reads it.
  EXPECT_EQ(channel.Close(), 0);
  expectNoPlainPayloadAfterAgreement();
}

}  // namespace
