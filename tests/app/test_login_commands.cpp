// The commands that look after the program's standing with the controller:
// the provider registration step, CLEARBXOCREDS and CLEARCERTIFICATE over
// the facade stack, and ADDCERTIFICATE against bxo-sim with a client CA,
// its prompts answered on standard input.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../qorvasrv/TestPki.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "CaptureSupport.h"
#include "DataLinkTestSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "config/CAddCertificateCommandExecutor.h"
#include "config/CClearBXOCredsCommandExecutor.h"
#include "config/CDeleteCertificateCommandExecutor.h"
#include "config/CRegisterProviderCommandExecutor.h"
#include "settings/CJSONInterface.h"
#include "settings/CVANTISMetadataInterface.h"

using vantis::test::BxoSimHarness;

namespace {

// Runs the login commands in-process and judges them by return code, by log or console text, and
// by what is left in the stored record CVANTISBxoDetails and the key file vantis_aes. The first
// fixture takes its simulator and REST stack from a shared base; the second builds its own, since
// its tests start the simulator with different arguments. Certificate runs pass through run(),
// which feeds the prompts' answers and collects the console text, and member() then reads back
// what was stored. Calling build() between steps replaces the stack, so what follows depends on
// the stored login and not on objects in memory.
const char kPassword[] = "Sup3rSecret-pw";
const char kKeyPassword[] = "Key-Pa55word";

// The results tell three states apart: "<no record>" when nothing was stored, "<missing>" when the
// record lacks the member, and otherwise its value. A cleared member reads as "", which differs
// from both markers.
std::string member(const char *name) {
  bool found = false;
  const HSharedPtr record = CHIntent::findJson(QStringLiteral("CVANTISBxoDetails"), found);
  if (!found) return "<no record>";
  const QString value = record->gs(QLatin1String(name), found);
  return found ? value.toStdString() : "<missing>";
}

// The mask drops the file type bits, so a regular file's 0100600 becomes 0600. A file that cannot
// be examined gives 0, which fails a comparison with 0600.
unsigned mode(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Standard input reads the text for the object's life.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string &text) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The text is written before anything reads the pipe, so it has to fit the pipe's buffer or
    // this call would block. Closing the write end afterwards makes a reader see end of file after
    // the last answer instead of waiting for more.
    if (!text.empty() && ::write(fds[1], text.data(), text.size()) < 0) return;
    ::close(fds[1]);
    m_saved = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
    // The stdio stream keeps its end-of-file mark across a change of descriptor, so a mark left by
    // earlier reading is removed here.
    std::clearerr(stdin);
  }
  ~StdinFeed() {
    if (m_saved < 0) return;
    ::dup2(m_saved, STDIN_FILENO);
    ::close(m_saved);
    std::clearerr(stdin);
  }
  // Two copies would both restore and close the same saved descriptor.
  StdinFeed(const StdinFeed &) = delete;
  StdinFeed &operator=(const StdinFeed &) = delete;

 private:
  // Stays -1 until standard input has been replaced, which tells the destructor that there is
  // nothing to restore.
  int m_saved = -1;
};

class LoginCommandsTest : public vantis::test::ExecutorStackTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }
  std::string keyFile() const { return m_folder + "/vantis_aes"; }
  // A new executor for each call, so no state carries over from one clear to the next.
  int clearCreds() { return CClearBXOCredsCommandExecutor(false, false, facade()).execute(); }
  int clearCertificate() { return CDeleteCertificateCommandExecutor(false, false, facade(), *m_rest).execute(); }
};

}  // namespace

TEST_F(LoginCommandsTest, ProviderStepRegistersAgain) {
  // With the controller's REST data cleared first, the registration counted below must come from
  // the step itself.
  ASSERT_TRUE(m_sim->controlOk("rest-clear"));
  CRegisterProviderCommandExecutor step(true, true, facade());
  EXPECT_TRUE(step.isCommandAllowed());
  EXPECT_EQ(step.execute(), 0) << m_log.text();
  EXPECT_EQ(registrations(), 1);
  EXPECT_TRUE(logHas("Performing provider registration"));
  EXPECT_NE(remoteText(vantis::test::kSettingsUri, "RequestStatus"), "<none>");
}

TEST_F(LoginCommandsTest, ClearingIsRefusedWhileADeployRuns) {
  // Both logins are stored first, so a clear that went ahead despite the deploy would show in the
  // member checks at the end.
  ASSERT_EQ(m_rest->saveBxoCredentials("admin", kPassword), 0);
  ASSERT_EQ(m_rest->saveBxoCertificate("/certs/c.pem", "/certs/c.key", kKeyPassword), 0);
  // The mixed spellings show that the state is compared without regard to case, while the log line
  // quotes it as it was stored.
  for (const char *state : {"Staging", "installing", "ACTIVATING"}) {
    SCOPED_TRACE(state);
    setSettings("RequestStatus", QString::fromLatin1(state));
    EXPECT_EQ(clearCreds(), 15);
    EXPECT_EQ(clearCertificate(), 15);
    EXPECT_TRUE(logHas(std::string("Current deploy status is ") + state +
                       ". Bxo credentials cannot be cleared in this state"));
    EXPECT_TRUE(logHas(std::string("Current deploy status is ") + state +
                       ". Bxo certificates cannot be cleared in this state"));
  }
  EXPECT_EQ(member("username"), "admin");
  EXPECT_EQ(member("certificatepath"), "/certs/c.pem");
}

TEST_F(LoginCommandsTest, KeyFileGoesWithTheLastStoredLogin) {
  EXPECT_EQ(clearCreds(), 1) << "no record";
  EXPECT_TRUE(logHas("Unable to remove Bxo credentials from database."));
  EXPECT_EQ(clearCertificate(), 1);
  EXPECT_TRUE(logHas("Unable to remove Bxo certificate details from database."));

  // A finished deploy does not block clearing: "Activated" passes where "ACTIVATING" is refused.
  setSettings("RequestStatus", QStringLiteral("Activated"));
  struct Case {
    bool credentialsFirst;
  };
  // Both orders are run because either login may be the last one left, and the key file must go
  // with whichever that is.
  for (const Case &c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.credentialsFirst ? "credentials first" : "certificate first");
    // The previous pass removed both logins and the key file, so each pass stores them afresh.
    ASSERT_EQ(m_rest->saveBxoCredentials("admin", kPassword), 0);
    ASSERT_EQ(m_rest->saveBxoCertificate("/certs/c.pem", "/certs/c.key", kKeyPassword), 0);
    ASSERT_TRUE(vantis::test::fileExists(keyFile()));
    EXPECT_EQ(c.credentialsFirst ? clearCreds() : clearCertificate(), 0);
    EXPECT_TRUE(vantis::test::fileExists(keyFile())) << "the other login remains";
    // Clearing blanks the members of one login and keeps the record, so they read "" and not
    // "<missing>", and the other login's members stay as they were.
    if (c.credentialsFirst) {
      EXPECT_EQ(member("username"), "");
      EXPECT_EQ(member("password"), "");
      EXPECT_EQ(member("certificatepath"), "/certs/c.pem");
    } else {
      EXPECT_EQ(member("certificatepath"), "");
      EXPECT_EQ(member("privatekeypassword"), "");
      EXPECT_EQ(member("username"), "admin");
    }
    EXPECT_EQ(c.credentialsFirst ? clearCertificate() : clearCreds(), 0);
    EXPECT_FALSE(vantis::test::fileExists(keyFile())) << "the last login went";
  }
  EXPECT_TRUE(logHas("Removed Bxo credentials from database."));
  EXPECT_TRUE(logHas("Removed Bxo certificate details from database."));
  EXPECT_FALSE(logHas(kPassword));
  EXPECT_FALSE(logHas(kKeyPassword));
}

namespace {

// A controller of generation 5 that requires a login and trusts the client
// CA "ca"; the REST client and facade as the process makes them.
class AddCertificateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "100", 1);
    ASSERT_FALSE(vantis::test::prepareWorkFolder(m_log).empty());
    m_folder = vantis::rootedPath(std::string("/etc/config/vantis"));
    vantis::test::removeTree(m_folder);
    m_pki = std::make_unique<vantis::test::TestPki>(m_dir.path());
    ASSERT_EQ(m_pki->MakeCa("ca"), "");
    ASSERT_EQ(m_pki->MakeCa("other"), "");
    for (const char *name : {"good", "next"})
      ASSERT_EQ(m_pki->MakeCertificate(name, "ca", "/CN=vantis", "extendedKeyUsage=clientAuth\n"), "");
    // Same subject and key usage as the good certificates; the issuer differs, so a refusal points
    // to the CA.
    ASSERT_EQ(m_pki->MakeCertificate("foreign", "other", "/CN=vantis", "extendedKeyUsage=clientAuth\n"), "");
    // "next" with its key under a password.
    ASSERT_EQ(vantis::test::TestPki::Openssl({"openssl", "pkey", "-in", m_pki->file("next.key"), "-out",
                                              m_pki->file("next-enc.key"), "-aes256", "-passout",
                                              std::string("pass:") + kKeyPassword}),
              "");
    m_users = m_dir.file("users");
    vantis::test::writeFile(m_users, std::string("admin ") + kPassword + "\n");
  }
  // Taken down from the users to the used: the facade refers to the controller and local stores,
  // and both were made with the REST adapter.
  void TearDown() override {
    m_facade.reset();
    m_local.reset();
    m_controller.reset();
    m_rest.reset();
    m_sim.reset();
    m_log.stop();
  }
  void startSim(std::vector<std::string> args) {
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    build();
  }
  void startCertificateSim() {
    startSim({"--generation", "5", "--firmware", "2.10", "--security-state", "4", "--users", m_users,
              "--client-ca", m_pki->file("ca.pem")});
  }
  // Stands for a new process against the same simulator: what was stored on disk carries over,
  // what the old objects held does not. The dependants go first because assigning m_rest destroys
  // the adapter they were made with.
  void build() {
    m_facade.reset();
    m_local.reset();
    m_controller.reset();
    m_rest = std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), false, true);
    m_controller = std::make_unique<CRISInterface>(*m_rest, false);
    m_local = std::make_unique<CJSONInterface>(false, false, *m_rest);
    m_facade = std::make_unique<CVANTISMetadataInterface>(*m_controller, *m_local, false);
  }
  std::unique_ptr<CAddCertificateCommandExecutor> executor(const std::string &certificate) {
    const HSharedPtr file(new CHIntent());
    file->amm(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    file->amm(QStringLiteral("parameter_value"), QString::fromStdString(certificate));
    return std::make_unique<CAddCertificateCommandExecutor>(false, false, *m_facade, *m_rest, HIntentList{file});
  }
  // One ADDCERTIFICATE with these answers; the console output in `output`.
  int run(const std::string &certificate, const std::string &answers, std::string &output) {
    // The text is taken while the capture still exists. On return the locals unwind in reverse,
    // standard input first and then standard output, so the caller's checks run with both
    // restored.
    auto add = executor(certificate);
    vantis::test::StdoutCapture out;
    StdinFeed in(answers);
    const int result = add->execute();
    output = out.text();
    return result;
  }

  vantis::test::TempDir m_dir;
  vantis::test::MainLogCapture m_log;
  std::unique_ptr<vantis::test::TestPki> m_pki;
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<CRISAdapter> m_rest;
  std::unique_ptr<CRISInterface> m_controller;
  std::unique_ptr<CJSONInterface> m_local;
  std::unique_ptr<CVANTISMetadataInterface> m_facade;
  std::string m_folder, m_users;
};

}  // namespace

TEST_F(AddCertificateTest, GateOnGenerationAndFirmware) {
  struct Case {
    const char *generation;
    const char *firmware;
    bool allowed;
  };
  // 2.09 and 2.10 sit on either side of the limit. Generation 4 is refused even at 9.99, so a high
  // firmware number does not make up for the generation.
  for (const Case &c : {Case{"5", "2.09", false}, Case{"5", "2.10", true}, Case{"4", "2.30", false},
                        Case{"4", "9.99", false}}) {
    SCOPED_TRACE(std::string(c.generation) + " " + c.firmware);
    startSim({"--generation", c.generation, "--firmware", c.firmware});
    auto add = executor(m_pki->file("good.pem"));
    EXPECT_EQ(add->isCommandAllowed(), c.allowed);
    // Only refused cases are executed; an allowed one would go on to ask for the key path on
    // standard input.
    if (!c.allowed) {
      EXPECT_EQ(add->execute(), 15);
    }
    m_rest.reset();
    m_sim.reset();
  }
  EXPECT_TRUE(m_log.contains("Bxo version is 5, 2.1"));
  EXPECT_TRUE(m_log.contains(
      "Adding certificates is supported only for Bxo 5 with version greater than or equal to 2.10"));
}

TEST_F(AddCertificateTest, StoresAWorkingLoginAndKeepsItAgainstAForeignOne) {
  startCertificateSim();
  std::string output;
  // Missing certificate, then missing key.
  EXPECT_EQ(run(m_dir.file("absent.pem"), "", output), 1);
  // The certificate is checked before the first prompt, so this run needs no answers.
  EXPECT_NE(output.find("The file " + m_dir.file("absent.pem") + " is not present in the provided location"),
            std::string::npos);
  EXPECT_EQ(run(m_pki->file("good.pem"), m_dir.file("absent.key") + "\n", output), 1);
  EXPECT_NE(output.find("Enter private key path :"), std::string::npos);
  EXPECT_NE(output.find("The file " + m_dir.file("absent.key") + " is not present"), std::string::npos);
  // Neither failed run may leave a record behind.
  EXPECT_EQ(member("certificatepath"), "<no record>");

  // "no": no password question.
  EXPECT_EQ(run(m_pki->file("good.pem"), " " + m_pki->file("good.key") + " \nno\n", output), 0) << output;
  EXPECT_NE(output.find("Does private key has an associated password(yes/no) :"), std::string::npos);
  EXPECT_EQ(output.find("Enter private key password :"), std::string::npos);
  EXPECT_NE(output.find("Successfully connected to Bxo. Use the command vantis -clearcertificate to clear stored "
                        "Bxo certificate."),
            std::string::npos);
  EXPECT_EQ(member("certificatepath"), m_pki->file("good.pem"));
  // The answer had a blank on either side of the path; the stored path has none.
  EXPECT_EQ(member("privatekeypath"), m_pki->file("good.key"));
  EXPECT_EQ(mode(m_folder + "/vantis_aes"), 0600u);

  // "YES please": the password asked, stored encrypted.
  build();
  // Three answers in prompt order: key path, yes or no, password. "YES please" counts as yes, so
  // neither case nor trailing words matter here.
  EXPECT_EQ(run(m_pki->file("next.pem"), m_pki->file("next-enc.key") + "\nYES please\n" + kKeyPassword + "\n",
                output),
            0)
      << output;
  EXPECT_NE(output.find("Enter private key password :"), std::string::npos);
  EXPECT_EQ(output.find(kKeyPassword), std::string::npos) << "the password is not echoed";
  EXPECT_EQ(member("privatekeypath"), m_pki->file("next-enc.key"));
  const std::string cipher = member("privatekeypassword");
  EXPECT_FALSE(cipher.empty());
  EXPECT_EQ(cipher.find(kKeyPassword), std::string::npos);
  EXPECT_EQ(mode(m_folder + "/vantis_aes"), 0600u);
  // The next process logs in with what was stored.
  build();
  // The new adapter has been given no login, so it must load the certificate, key path and
  // encrypted password from the record before it can connect.
  EXPECT_EQ(m_rest->readBxoCredentials(), 0);
  QString etag;
  EXPECT_TRUE(m_rest->isBXOAccessible(etag));

  // A certificate of another CA, in a process already logged in with the
  // stored one: refused, 1, the stored login unchanged.
  EXPECT_EQ(run(m_pki->file("foreign.pem"), m_pki->file("foreign.key") + "\nno\n", output), 1);
  EXPECT_NE(output.find("Bxo connection was unsuccessful. Try again or verify Bxo is in CAC mode and that this "
                        "certificate has been imported"),
            std::string::npos);
  EXPECT_EQ(member("certificatepath"), m_pki->file("next.pem"));
  // The stored cipher text is compared as a whole, so even encrypting the same password again to a
  // different text would show.
  EXPECT_EQ(member("privatekeypassword"), cipher);
  EXPECT_FALSE(m_log.contains(kKeyPassword));
  EXPECT_FALSE(m_log.contains(kPassword));
}

// Paths given relative to the folder the command runs in are stored whole:
// the service and later commands run elsewhere and must find the files.
TEST_F(AddCertificateTest, RelativePathsAreStoredAsAbsolutePaths) {
  startCertificateSim();
  // With a null buffer getcwd allocates the result, which is freed below once the folder has been
  // restored.
  char *const before = ::getcwd(nullptr, 0);
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(::chdir(m_dir.path().c_str()), 0);
  const std::string pki = m_pki->file("");
  // Cuts the folder and its slash off the front: with a folder "/tmp/x" and "/tmp/x/pki/",
  // position 7 leaves "pki/".
  const std::string relative = pki.substr(m_dir.path().size() + 1);
  std::string output;
  const int result = run(relative + "good.pem", relative + "good.key\nno\n", output);
  // The folder is restored before the result is judged, and no fatal check stands between the two
  // folder changes, so a failing command cannot leave later tests in the wrong folder.
  EXPECT_EQ(::chdir(before), 0);
  std::free(before);
  EXPECT_EQ(result, 0) << output;
  EXPECT_EQ(member("certificatepath"), m_pki->file("good.pem"));
  EXPECT_EQ(member("privatekeypath"), m_pki->file("good.key"));
  // A process in another folder logs in with what was stored.
  build();
  // The working folder is no longer the one the paths were relative to, so relative paths in the
  // record would not lead to the files.
  EXPECT_EQ(m_rest->readBxoCredentials(), 0);
  QString etag;
  EXPECT_TRUE(m_rest->isBXOAccessible(etag));
}
