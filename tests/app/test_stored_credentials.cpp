// The stored controller credentials of the REST client: save, load and
// removal cycles across fresh CRISAdapter objects (each stands for the next
// process), the modes of the files, and logins against bxo-sim with what
// an earlier client stored.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../qorvasrv/TestPki.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CRISAdapter.h"
#include "DataLinkTestSupport.h"
#include "LockHolderSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::BxoSimHarness;

namespace {

// The three secrets share no common text, so a hit in the log or a wrong held value shows which
// one was involved.
const char kPassword[] = "Sup3rSecret-pw";
const char kOtherPassword[] = "N3xt-Secret-pw";
const char kKeyPassword[] = "Key-Pa55word";

// Tests call client() anew for each simulated process, so what carries over between clients has to
// come from the key file and the record. The record is also read directly through CHIntent, to see
// what was stored and not only what a client makes of it.
class StoredCredentialsTest : public ::testing::Test {
 protected:
  // The crypto functions are set up once for the suite, before the first client encrypts or
  // decrypts anything.
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "100", 1);
    // The work folder is prepared before the rooted paths below are formed, since they are meant
    // to lie inside it.
    ASSERT_FALSE(vantis::test::prepareWorkFolder(m_log).empty());
    m_folder = vantis::rootedPath(std::string("/etc/config/vantis"));
    m_keyFile = m_folder + "/vantis_aes";
    m_recordFile = m_folder + "/CVANTISBxoDetails.json";
    m_users = vantis::rootedPath(std::string("/sim-users"));
    // One line holds the user name and password. It takes effect only in the tests that pass this
    // file to the simulator with --users.
    vantis::test::writeFile(m_users, std::string("admin ") + kPassword + "\n");
  }
  void TearDown() override {
    // The simulator goes before the log capture, so the log still records while it shuts down.
    m_sim.reset();
    m_log.stop();
  }
  void startSim(std::vector<std::string> args = {"--generation", "4"}) {
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
  }
  // A REST client as the next process makes it.
  static std::unique_ptr<CRISAdapter> client() {
    return std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), false, true);
  }
  // The two marker texts keep "no record" and "no such member" apart from a member that is present
  // but empty. A removal test that expects "" therefore proves the member was emptied and not
  // dropped.
  std::string member(const char *name) const {
    bool found = false;
    const HSharedPtr record = CHIntent::findJson(QStringLiteral("CVANTISBxoDetails"), found);
    if (!found) return "<no record>";
    const QString value = record->gs(QLatin1String(name), found);
    return found ? value.toStdString() : "<missing>";
  }
  // This is also false when there is no record, so it tells something only after a save.
  bool isRead() const {
    bool found = false;
    const HSharedPtr record = CHIntent::findJson(QStringLiteral("CVANTISBxoDetails"), found);
    return found && record->gb(QStringLiteral("isread"), found);
  }
  static unsigned mode(const std::string &path) {
    struct stat st {};
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A
    // missing file gives 0, which fails the comparisons with 0600 and 0700.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  void expectPrivateFiles() const {
    EXPECT_EQ(mode(m_keyFile), 0600u);
    EXPECT_EQ(mode(m_recordFile), 0600u);
    EXPECT_EQ(mode(m_folder), 0700u);
  }
  static std::pair<std::string, std::string> held(const CRISAdapter &rest) {
    QString user, password;
    rest.getBxoCredentials(user, password);
    return {user.toStdString(), password.toStdString()};
  }
  void expectNoSecretInLog() const {
    for (const char *secret : {kPassword, kOtherPassword, kKeyPassword}) EXPECT_FALSE(m_log.contains(secret)) << secret;
    const std::string passphrase = member("passphrase");
    // The passphrase is looked for only at its full length of 64. An empty one would be found in
    // any text, and a marker such as "<missing>" is no secret.
    if (passphrase.size() == 64) {
      EXPECT_FALSE(m_log.contains(passphrase));
    }
    if (vantis::test::fileExists(m_keyFile)) {
      EXPECT_FALSE(m_log.contains(vantis::test::readFile(m_keyFile)));
    }
  }

  vantis::test::MainLogCapture m_log;
  std::unique_ptr<BxoSimHarness> m_sim;
  std::string m_folder, m_keyFile, m_recordFile, m_users;
};

bool isLowerHex(const std::string &text) {
  // Empty text is rejected first, because find_first_not_of() on it returns npos and it would
  // otherwise count as hex.
  return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST_F(StoredCredentialsTest, FirstSaveMakesTheKeysAndLaterRunsKeepThem) {
  startSim();
  // A new client holds no login, even before anything is stored.
  EXPECT_EQ(held(*client()), std::make_pair(std::string(), std::string()));

  ASSERT_EQ(client()->saveBxoCredentials("admin", kPassword), 0) << m_log.text();
  expectPrivateFiles();
  const std::string keyFile = vantis::test::readFile(m_keyFile);
  // 64 hex digits stand for 32 bytes. The key file and the passphrase in the record have the same
  // form but are kept apart, one in each file.
  EXPECT_EQ(keyFile.size(), 64u);
  EXPECT_TRUE(isLowerHex(keyFile));
  EXPECT_EQ(member("passphrase").size(), 64u);
  EXPECT_TRUE(isLowerHex(member("passphrase")));
  EXPECT_EQ(member("username"), "admin");
  const std::string firstCipher = member("password");
  EXPECT_TRUE(isLowerHex(firstCipher));
  EXPECT_FALSE(isRead());
  EXPECT_TRUE(m_log.contains("DB does not contain Bxo credentials, creating a new entry"));

  // The next run loads the keys, stores the new password under the same
  // session key and leaves the key file as it was.
  const std::string passphrase = member("passphrase");
  // This client is new, so it can only know the keys from the files. Were it to make new ones, the
  // key file and passphrase comparisons below would fail.
  ASSERT_EQ(client()->saveBxoCredentials("", kOtherPassword), 0);
  expectPrivateFiles();
  EXPECT_EQ(vantis::test::readFile(m_keyFile), keyFile);
  EXPECT_EQ(member("passphrase"), passphrase);
  EXPECT_EQ(member("username"), "admin") << "an empty user name leaves the stored one";
  // The cipher text must differ, since the unchanged user name and keys alone would not show that
  // the new password was stored.
  EXPECT_NE(member("password"), firstCipher);

  auto next = client();
  EXPECT_EQ(next->readBxoCredentials(), 0);
  EXPECT_EQ(held(*next), std::make_pair(std::string("admin"), std::string(kOtherPassword)));
  // The first read loads the login and returns 0. The second finds that same login already held
  // and returns 1, so here 1 means nothing new and not an error.
  EXPECT_EQ(next->readBxoCredentials(), 1) << "the login loaded from the store is kept";
  expectNoSecretInLog();
}

// Three clients overlap here, so the danger is a secret encrypted under keys that are no longer in
// the files. The next process could then not decrypt it.
TEST_F(StoredCredentialsTest, EverySecretStaysReadableWhateverKeysAClientHeld) {
  startSim();
  ASSERT_EQ(client()->saveBxoCertificate("/certs/client.pem", "/certs/client.key", kKeyPassword), 0);
  auto service = client();
  ASSERT_EQ(service->readBxoCredentials(), 0);  // holds the keys from now on

  // Another process clears the store and makes new keys meanwhile.
  auto other = client();
  // The certificate is the only thing stored, so its removal deletes the key file too, and the
  // save that follows has to create new keys while "service" still holds the old ones.
  ASSERT_EQ(other->removeBxoCertificate(), 0);
  EXPECT_FALSE(vantis::test::fileExists(m_keyFile));
  ASSERT_EQ(other->saveBxoCertificate("/certs/client.pem", "/certs/client.key", kKeyPassword), 0);

  // The service's save must use the keys of the files, not the ones it held.
  ASSERT_EQ(service->saveBxoCredentials("admin", kPassword), 0);
  // A certificate saved without a key password keeps the stored one.
  ASSERT_EQ(client()->saveBxoCertificate("/certs/new.pem", "/certs/new.key", ""), 0);
  expectPrivateFiles();

  auto next = client();
  // Both kinds of secret are loaded by a new client. The login is compared directly; for the key
  // password the absence of "Unable to decrypt" in the log is the evidence.
  ASSERT_EQ(next->loadKeysAndCredentials(true), 0);
  EXPECT_EQ(held(*next), std::make_pair(std::string("admin"), std::string(kPassword)));
  EXPECT_FALSE(m_log.contains("Unable to decrypt"));
  EXPECT_EQ(member("certificatepath"), "/certs/new.pem");
  EXPECT_FALSE(member("privatekeypassword").empty());
  expectNoSecretInLog();
}

TEST_F(StoredCredentialsTest, ReadAtStartFollowsTheStore) {
  startSim();
  auto service = client();
  // This login is held in memory only and nothing is saved. The read that follows finds no key
  // file, returns 0 and clears it.
  service->setBxoCredentials("cli-user", kOtherPassword);
  EXPECT_EQ(held(*service), std::make_pair(std::string("cli-user"), std::string(kOtherPassword)));
  EXPECT_EQ(service->readBxoCredentials(), 0) << "no key file";
  EXPECT_EQ(held(*service), std::make_pair(std::string(), std::string()));

  ASSERT_EQ(client()->saveBxoCredentials("admin", kPassword), 0);
  // The same object is used throughout, so each read has to go back to the files and replace the
  // login it held before.
  ASSERT_EQ(service->readBxoCredentials(), 0);
  EXPECT_EQ(held(*service), std::make_pair(std::string("admin"), std::string(kPassword)));
  // A password stored by another process since is taken at the next read.
  ASSERT_EQ(client()->saveBxoCredentials("admin", kOtherPassword), 0);
  EXPECT_EQ(service->readBxoCredentials(), 0);
  EXPECT_EQ(held(*service), std::make_pair(std::string("admin"), std::string(kOtherPassword)));

  // A stored password that does not decrypt still hands on the user name.
  bool found = false;
  HSharedPtr record = CHIntent::findJson(QStringLiteral("CVANTISBxoDetails"), found);
  ASSERT_TRUE(found);
  // The text is not hex, so it fails as cipher text whatever the keys are. The user name is stored
  // in the clear and can still be handed on.
  record->amm(QStringLiteral("password"), QStringLiteral("not-hex-cipher-text"));
  bool written = false;
  // The flag reports whether the file was really written; without that check the test could go on
  // with the good password still in place.
  CHIntent::updateJsonFile(record, QStringLiteral("CVANTISBxoDetails"), written);
  ASSERT_TRUE(written);
  auto next = client();
  EXPECT_EQ(next->readBxoCredentials(), 0);
  EXPECT_EQ(held(*next), std::make_pair(std::string("admin"), std::string()));
  EXPECT_TRUE(m_log.contains("Unable to decrypt bxo credentials"));
}

TEST_F(StoredCredentialsTest, RemovalKeepsTheKeyFileWhileTheOtherKindIsStored) {
  startSim();
  // With nothing stored the removal returns 1, and it must not leave an empty record file behind.
  EXPECT_EQ(client()->removeBxoCredentials(), 1);
  EXPECT_TRUE(m_log.contains("DB does not contain Bxo credentials, doing nothing"));
  EXPECT_FALSE(vantis::test::fileExists(m_recordFile));

  ASSERT_EQ(client()->saveBxoCredentials("admin", kPassword), 0);
  ASSERT_EQ(client()->saveBxoCertificate("/certs/client.pem", "/certs/client.key", kKeyPassword), 0);
  // The passphrase is noted because the certificate's key password still needs it. Removing the
  // login may empty only the login's own members.
  const std::string passphrase = member("passphrase");
  EXPECT_EQ(client()->removeBxoCredentials(), 0);
  EXPECT_EQ(member("username"), "");
  EXPECT_EQ(member("password"), "");
  EXPECT_EQ(member("passphrase"), passphrase);
  EXPECT_TRUE(vantis::test::fileExists(m_keyFile));
  // The removal rewrote the record, and the rewritten file must be as private as the first one.
  EXPECT_EQ(mode(m_recordFile), 0600u);

  // The certificate alone is taken at the read at start.
  auto next = client();
  EXPECT_EQ(next->readBxoCredentials(), 0);
  EXPECT_TRUE(m_log.contains("Loading bxo certificate"));

  // Now the last stored kind goes, so nothing needs the keys any longer and the key file goes with
  // it. A read afterwards still returns 0.
  EXPECT_EQ(client()->removeBxoCertificate(), 0);
  EXPECT_EQ(member("certificatepath"), "");
  EXPECT_EQ(member("privatekeypassword"), "");
  EXPECT_FALSE(vantis::test::fileExists(m_keyFile));
  EXPECT_EQ(client()->readBxoCredentials(), 0);
}

TEST_F(StoredCredentialsTest, UntrustedFolderIsRefused) {
  startSim();
  vantis::test::makeDirs(m_folder);
  // The mode is set with chmod because the mode given to mkdir is reduced by the umask. 0777 lets
  // group and others write, which the save refuses with 1 before it creates either file.
  ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
  EXPECT_EQ(client()->saveBxoCredentials("admin", kPassword), 1);
  EXPECT_FALSE(vantis::test::fileExists(m_keyFile));
  EXPECT_FALSE(vantis::test::fileExists(m_recordFile));
  EXPECT_TRUE(m_log.contains("is not owned by this user or is writable by others"));
}

TEST_F(StoredCredentialsTest, CredentialsSavedByOneClientLogInForTheNext) {
  startSim({"--generation", "5", "--security-state", "4", "--users", m_users});
  ASSERT_EQ(client()->saveBxoCredentials("admin", kPassword), 0);
  // The journal is cleared after the save, so any login found below was made by the next client.
  // No other request is sent in between: the read alone has to lead to the login.
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  auto next = client();
  ASSERT_EQ(next->readBxoCredentials(), 0);
  bool loggedIn = false;
  for (const std::string &line : m_sim->journal())
    if (BxoSimHarness::jsonField(line, "detail") == "login: admin" && BxoSimHarness::jsonField(line, "status") == "0")
      loggedIn = true;
  EXPECT_TRUE(loggedIn);
  expectNoSecretInLog();
}

TEST_F(StoredCredentialsTest, StoredCertificateLogsInAfterTheReadAtStart) {
  vantis::test::TempDir dir;
  vantis::test::TestPki pki(dir.path());
  // The authority comes first since it signs the client certificate, and both must exist before
  // the simulator starts with ca.pem as the authority it accepts.
  ASSERT_EQ(pki.MakeCa("ca"), "");
  ASSERT_EQ(pki.MakeCertificate("client", "ca", "/CN=vantis", "extendedKeyUsage=clientAuth\n"), "");
  startSim({"--generation", "5", "--security-state", "4", "--users", m_users, "--client-ca", pki.file("ca.pem")});
  // No key password is given, so only the two paths are needed for the login, and the files must
  // stay in the temporary folder until the test ends.
  ASSERT_EQ(client()->saveBxoCertificate(QString::fromStdString(pki.file("client.pem")),
                                         QString::fromStdString(pki.file("client.key")), ""),
            0);
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  auto next = client();
  ASSERT_EQ(next->readBxoCredentials(), 0);
  bool certificateLogin = false;
  for (const std::string &line : m_sim->journal())
    if (BxoSimHarness::jsonField(line, "command") == "330" && BxoSimHarness::jsonField(line, "status") == "0")
      certificateLogin = true;
  EXPECT_TRUE(certificateLogin);
}

TEST_F(StoredCredentialsTest, SessionMadeForHeldCredentialsWaitsForTheLock) {
  startSim();
  auto rest = client();
  const std::string waiting = "Another vantis process is using the controller";
  // The other process holds the lock until the waiting message appears in the log, and only then
  // lets go. The client must therefore report that it waits, or the lock is not released on its
  // account.
  const vantis::test::HeldUntilSeen other(rest->lockFilePath().toStdString(),
                                          vantis::test::LockHolder::Kind::Flock,
                                          [this, &waiting]() { return m_log.contains(waiting); });
  // If the lock was never taken, the client would have nothing to wait for and the checks below
  // would mean nothing.
  ASSERT_TRUE(other.held());
  // The call blocks in this thread until the lock is free, so released() can be checked directly
  // after it returns.
  rest->setBxoCredentials("admin", kPassword);
  EXPECT_TRUE(other.released()) << "the login ran only after the other process let go";
  EXPECT_TRUE(m_log.contains(waiting));
}
