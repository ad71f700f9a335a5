// Controller checks and virtual media of the REST client against bxo-sim:
// the firmware level and its explanation, security state, reachability,
// certificate-login settings, component download, session deletion, the
// virtual-media members per media type, and the TPM state from SMBIOS.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CRISAdapter.h"
#include "DataLinkTestSupport.h"
#include "FuseTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::BxoSimHarness;
using vantis::test::fuseUnusableReason;
using vantis::test::UnmountGuard;

namespace {

// Each test starts a fresh simulator process, points a new REST adapter at it, and checks return
// codes, output arguments, console text and log lines against known controller states. The fixture
// owns the log capture, the simulator and the adapter, and its helpers change the simulator's
// stored documents or inject replies over a control channel. Tests start the simulator first, seed
// or break its documents next, and then make the adapter calls. Because the adapter keeps what it
// has looked up, a test's later steps often depend on its earlier ones. The TPM cases reuse the
// fixture with a parameter and need a process each.
const char kManager[] = "/redfish/v1/Managers/1/";
const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/1/";
const char kFloppy[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
// The insert tests expect code 29 when an error reply carries this text, whatever its letter case.
const char kBusy[] = "Maximum number of connections are already established";

// Holds at most one simulator and one adapter at a time. The assertions inside its void helpers
// return only from the helper: a failed put or startSim marks the test as failed, but the test
// body carries on.
class ControllerChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "100", 1);
    // A fatal failure here makes the framework skip the test body, so no test runs without a work
    // folder.
    ASSERT_FALSE(vantis::test::prepareWorkFolder(m_log).empty());
  }
  void TearDown() override {
    // The adapter goes first, while the simulator it talks to still exists, and the log capture
    // stops last so that it still covers both shutdowns.
    m_adapter.reset();
    m_sim.reset();
    m_log.stop();
  }
  // Drops the adapter before replacing the simulator, so a reference obtained earlier from
  // adapter() is dangling after this call. A test that restarts the simulator must call adapter()
  // again.
  void startSim(std::vector<std::string> args = {"--generation", "4"}) {
    m_adapter.reset();
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
  }
  // Builds a new adapter on every call and destroys the previous one, so nothing the old one kept
  // carries over and references to it become invalid. Tests that rely on kept state hold on to one
  // returned reference instead.
  CRISAdapter &adapter(bool serak10 = true) {
    m_adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), false, serak10);
    return *m_adapter;
  }
  void put(const std::string &path, const std::string &json) { ASSERT_TRUE(vantis::test::restPut(*m_sim, path, json)); }
  // The document is the hex text after the last blank of the control reply. A reply without a
  // blank gives an empty string, which fails the searches that expect a member but would satisfy
  // one that expects a member to be absent.
  std::string stored(const std::string &path) const {
    const std::string reply = m_sim->control("rest-get " + path);
    const auto blank = reply.rfind(' ');
    return blank == std::string::npos ? std::string() : BxoSimHarness::unhex(reply.substr(blank + 1));
  }
  // With no options every request counts; a filter such as "method=GET" narrows it. Calling
  // clearCount() first limits the result to the requests that follow.
  int count(const std::string &options = std::string()) const { return vantis::test::restCount(*m_sim, options); }
  bool clearCount() const { return m_sim->controlOk("rest-count-clear"); }
  // The virtual-media members without the DVD's boot member, so that the
  // stored document shows whether an insert sent one.
  void seedManagers() {
    put(kManager, std::string("{\"@odata.id\":\"") + kManager +
                      "\",\"VirtualMedia\":{\"@odata.id\":\"/redfish/v1/Managers/1/VirtualMedia/\"}}");
    put(kDvd, std::string("{\"@odata.id\":\"") + kDvd + "\",\"MediaTypes\":[\"CD\",\"DVD\"],\"Inserted\":false}");
    // This member has no Inserted value on purpose: it covers the mounted check on a document that
    // lacks it.
    put(kFloppy, std::string("{\"@odata.id\":\"") + kFloppy + "\",\"MediaTypes\":[\"Floppy\",\"USBStick\"]}");
  }
  // Queues a complete HTTP reply for a number of requests. The length header is computed from the
  // body so the two agree, and the text is sent as hex because its blanks and line ends would
  // otherwise break up the control command.
  bool rawReplies(const std::string &status, const std::string &body, int times) const {
    const std::string text =
        "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return m_sim->controlOk("rest-raw-reply " + BxoSimHarness::hex(text) + " count=" + std::to_string(times));
  }

  // Members are destroyed in reverse order, so the adapter still goes before the simulator and the
  // simulator before the log, the same order as in TearDown.
  vantis::test::MainLogCapture m_log;
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<CRISAdapter> m_adapter;
};

// The message is inserted without JSON escaping, so it must not contain quotes or backslashes.
std::string errorBody(const std::string &message) {
  return "{\"error\":{\"code\":\"Base.1.0.GeneralError\",\"message\":\"" + message +
         "\",\"@Message.ExtendedInfo\":[{\"MessageId\":\"Base.1.0.GeneralError\"}]}}";
}

}  // namespace

// The 2.30 limit applies to generation 4: 2.29 gives 25 and 2.30 gives 0. Generation 5 passes with
// 1.10, so its version is not held to that limit.
TEST_F(ControllerChecksTest, FirmwareLevelBoundaries) {
  struct Case {
    const char *generation, *firmware;
    int expected;
  };
  // Generation 6 is not read (the version text names 4 or 5 only): a failed
  // reading keeps its own code.
  for (const Case &c : {Case{"4", "2.29", 25}, Case{"4", "2.30", 0}, Case{"5", "1.10", 0}, Case{"6", "2.30", 1}}) {
    SCOPED_TRACE(std::string(c.generation) + " " + c.firmware);
    startSim({"--generation", c.generation, "--firmware", c.firmware});
    // A marker value: finding it unchanged afterwards proves that the check leaves the caller's
    // message alone on success and on failure.
    QString message = QStringLiteral("untouched");
    EXPECT_EQ(adapter().BxoversionAndFNLcheck(message), c.expected);
    EXPECT_EQ(message.toStdString(), "untouched");
    int generation = 0;
    float version = 0;
    // Generation 6 is left out because its version cannot be read, which is what its expected code
    // 1 reports.
    if (c.expected != 1) {
      EXPECT_EQ(adapter().getBxoFirmwareVersion(generation, version, message, true), 0);
      EXPECT_EQ(generation, std::stoi(c.generation));
    }
    m_sim->stop();
  }
}

// Each case calls the messaging twice on one adapter and expects a single explanation. The next
// case expects its text again in the same process, so the once-only state must not outlive the
// adapter.
TEST_F(ControllerChecksTest, ExplanationOncePerRun) {
  struct Case {
    std::vector<std::string> sim;
    bool serak10, driverMissing;
    const char *text;
  };
  const std::string fixture = vantis::rootedPath(std::string("/fake/esxcli"));
  const Case cases[] = {
      {{"--generation", "4", "--firmware", "2.29"}, true, false,
       "Current Bxo version is less than v2.30. Upgrade Bxo firmware to v2.30 or higher"},
      {{"--generation", "6"}, true, true, "Bxo Channel Interface Driver is not installed"},
      {{"--generation", "6"}, false, false, "Unable to read Bxo version details. Ensure that Bxo version is v2.30 or higher"},
      {{"--generation", "6"}, true, false, "Communication to Bxo failed. If Bxo is configured"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared for every case, because the second one creates this folder and the two after it must
    // not find it. The second and fourth cases are otherwise identical, so this fixture alone
    // decides between their texts.
    vantis::test::removeTree(fixture);
    if (c.driverMissing) {
      vantis::test::makeDirs(fixture);
      vantis::test::writeFile(fixture + "/software_vib_get.rc", "1\n");
    }
    startSim(c.sim);
    // The third and fourth cases run the same simulator and differ only in this flag, which
    // selects between the "Unable to read" and the "Communication" text.
    CRISAdapter &rest = adapter(c.serak10);
    testing::internal::CaptureStdout();
    rest.BxoversionAndFNLcheckMessaging();
    rest.BxoversionAndFNLcheckMessaging();
    const std::string console = testing::internal::GetCapturedStdout();
    // Position 0 means the console output starts with the expected text, not merely that it
    // contains it.
    EXPECT_EQ(console.find(c.text), 0u) << console;
    const std::string saved = "The configuration changes for the command will be saved once the details are provided";
    EXPECT_NE(console.find(saved), std::string::npos);
    // Equal first and last positions mean a single occurrence, although the method ran twice.
    EXPECT_EQ(console.find(saved), console.rfind(saved)) << "printed once";
    m_sim->stop();
  }
}

// The credentials text only when the controller refused the login; an error
// answer with valid credentials stored is a communication failure, its
// status in the log.
TEST_F(ControllerChecksTest, CredentialsAskedForOnlyWhenTheLoginIsRefused) {
  const std::string users = vantis::rootedPath(std::string("/sim-users"));
  vantis::test::writeFile(users, "admin Checks-pw-1\n");
  struct Case {
    const char *name;
    bool credentials;
    const char *fault;  // a rest-status rule, or empty
    const char *text, *logged;
  };
  const Case cases[] = {
      {"no credentials: 401", false, "", "Bxo is in a higher security mode. Vantis needs credentials", nullptr},
      {"refused login: 401 from the service", true, "rest-status 401 count=100",
       "Bxo is in a higher security mode. Vantis needs credentials", nullptr},
      {"refused login: 403 from the service", true, "rest-status 403 count=100",
       "Bxo is in a higher security mode. Vantis needs credentials", nullptr},
      {"valid credentials, 500", true, "rest-status 500 count=100", "Communication to Bxo failed. If Bxo is",
       "Communication to Bxo failed: the last call was answered with HTTP status 500"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    startSim({"--generation", "6", "--security-state", "4", "--users", users});
    seedManagers();
    CRISAdapter &rest = adapter();
    // The account matches the users file, so in the 401 and 403 cases only the injected status
    // refuses the login. That shows the text follows the controller's answer and not whether
    // credentials were set.
    if (c.credentials) rest.setBxoCredentials(QStringLiteral("admin"), QStringLiteral("Checks-pw-1"));
    if (*c.fault != '\0') {
      ASSERT_TRUE(m_sim->controlOk(c.fault));
    }
    QString etag;
    // Runs before the messaging, so a failed call has already been made when the explanation is
    // chosen.
    EXPECT_FALSE(rest.isBXOAccessible(etag));
    testing::internal::CaptureStdout();
    rest.BxoversionAndFNLcheckMessaging();
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find(c.text), 0u) << console;
    if (c.logged != nullptr) {
      EXPECT_TRUE(m_log.contains(c.logged));
    }
    m_sim->stop();
  }
  // Checked after all cases, so the password must not have reached the log on any of the paths,
  // including the refused logins.
  EXPECT_FALSE(m_log.contains("Checks-pw-1"));
}

TEST_F(ControllerChecksTest, SecurityStateAndReachability) {
  startSim({"--generation", "5", "--security-state", "5"});
  CRISAdapter &rest = adapter();
  QString state;
  EXPECT_EQ(rest.getSecurityStatus(state), 0);
  EXPECT_EQ(state.toStdString(), "FIPS");
  QString etag;
  seedManagers();
  EXPECT_FALSE(rest.isBXOAccessible(etag)) << "no credentials for a controller in a high security state";
  // Restarting destroys the adapter behind rest, so the last check asks adapter() for a new one.
  // The default generation 4 simulator is reachable without credentials.
  startSim();
  seedManagers();
  EXPECT_TRUE(adapter().isBXOAccessible(etag));
}

TEST_F(ControllerChecksTest, QueriesWithoutTheLockFail) {
  // The lock file is to be created in this folder, which does not exist, so taking the lock fails
  // before any query can be answered.
  CGlobal::g_engineTmpDir.setPath(QString::fromStdString(vantis::rootedPath(std::string("/missing"))));
  startSim();
  CRISAdapter &rest = adapter();
  int generation = 0;
  float version = 0;
  QString message, state;
  EXPECT_EQ(rest.tpmCheck(), 1);
  EXPECT_EQ(rest.getBxoFirmwareVersion(generation, version, message, false), 1);
  EXPECT_EQ(rest.getSecurityStatus(state), 1);
  // Three queries give three lines: each one fails at the lock and logs it once.
  EXPECT_EQ(m_log.count("Unable to lock bxorest.lock"), 3u);
}

TEST_F(ControllerChecksTest, CertificateLoginSettings) {
  startSim();
  CRISAdapter &rest = adapter();
  put("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
      "{\"CertificateLoginEnabled\":true,\"StrictCACModeEnabled\":false}");
  // Both start as the opposite of the stored values, so the expectations hold only if the call
  // really writes each of them.
  bool login = false, strict = true;
  EXPECT_EQ(rest.getCACStatus(login, strict), 0);
  EXPECT_TRUE(login);
  EXPECT_FALSE(strict);
  EXPECT_TRUE(m_log.contains("isCertificateLoginEnabled is - 1 and isStrictCACModeEnabled is - 0"));

  // A reply without a JSON object leaves both as they were.
  ASSERT_TRUE(rawReplies("201 Created", "no object here", 1));
  EXPECT_EQ(rest.getCACStatus(login, strict), 1);
  EXPECT_TRUE(login);
  EXPECT_FALSE(strict);
  // A missing member reads as false.
  put("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/", "{\"StrictCACModeEnabled\":true}");
  EXPECT_EQ(rest.getCACStatus(login, strict), 0);
  // login was true after the first read, so false here shows that a missing member is actively
  // written as false and not skipped, unlike in the failed read above.
  EXPECT_FALSE(login);
  EXPECT_TRUE(strict);
}

TEST_F(ControllerChecksTest, DownloadAndSessionDeletion) {
  startSim();
  CRISAdapter &rest = adapter();
  std::string content(5000, '\0');
  // Multiples of 7 taken modulo 256 run through all byte values. At i = 38 the product 266 wraps
  // to 10, a line feed, and i = 0 gives a zero byte, so a download that treats the content as text
  // would show up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(m_sim->seedRepositoryFile("fw-1.2.bin", content));
  const std::string target = vantis::rootedPath(std::string("/var/tmp/vantis/fw-1.2.bin"));
  EXPECT_EQ(rest.executeDownloadCommand("/redfish/v1/UpdateService/ComponentRepository/fw-1.2.bin",
                                        QString::fromStdString(target), false),
            0);
  EXPECT_EQ(vantis::test::readFile(target), content);
  EXPECT_TRUE(m_log.contains("Performing component download from"));

  // Discards the download's requests, so the zero below means that deleting without a session
  // returns 1 without contacting the controller.
  ASSERT_TRUE(clearCount());
  QString etag;
  EXPECT_EQ(rest.deleteSession(etag), 1);
  EXPECT_EQ(count(), 0);
}

TEST_F(ControllerChecksTest, VirtualMediaMembersPerMediaType) {
  startSim();
  seedManagers();
  CRISAdapter &rest = adapter();
  QString path;
  ASSERT_TRUE(clearCount());
  // The lower-case name matches the "DVD" entry of MediaTypes, so the comparison ignores case.
  EXPECT_EQ(rest.getVirtualMediaPath(path, "dvd"), 0);
  EXPECT_EQ(path.toStdString(), kDvd);
  EXPECT_EQ(count("method=GET"), 4);
  EXPECT_EQ(rest.getVirtualMediaPath(path, "Floppy"), 0);
  EXPECT_EQ(path.toStdString(), kFloppy);
  ASSERT_TRUE(clearCount());
  // The Floppy search in between did not displace the DVD path, so paths are kept per media type
  // and not just for the last lookup.
  EXPECT_EQ(rest.getVirtualMediaPath(path, "DVD"), 0);
  EXPECT_EQ(path.toStdString(), kDvd);
  EXPECT_EQ(count(), 0) << "a repeated lookup is answered from the kept path";
  // No member lists this type. Every GET succeeded, so the result is the plain 1 and not a code
  // taken from an HTTP status.
  EXPECT_EQ(rest.getVirtualMediaPath(path, "BluRay"), 1);

  QString etag;
  EXPECT_FALSE(rest.isMediaMounted("DVD", etag));
  EXPECT_FALSE(rest.isMediaMounted("Floppy", etag)) << "no Inserted member";
  EXPECT_TRUE(m_log.contains("Bxo Virtual media is mounted :NO"));

  // DVD then Floppy in one run patch their own members; only the DVD gets
  // the boot member.
  EXPECT_EQ(rest.mountISOViaBXO("http://depot/images/spp.iso", "dVd", etag), 0);
  EXPECT_EQ(rest.mountISOViaBXO("http://depot/images/keys.img", "Floppy", etag), 0);
  EXPECT_NE(stored(kDvd).find("\"Image\":\"http://depot/images/spp.iso\""), std::string::npos) << stored(kDvd);
  // The seeded DVD document had no Oem part, so this one can only have come from the insert.
  EXPECT_NE(stored(kDvd).find("\"Oem\":{\"Qorva\":{\"BootOnNextServerReset\":false}}"), std::string::npos);
  EXPECT_NE(stored(kFloppy).find("\"Image\":\"http://depot/images/keys.img\""), std::string::npos);
  EXPECT_EQ(stored(kFloppy).find("Oem"), std::string::npos);

  EXPECT_EQ(rest.disMountISO("DVD"), 0);
  // Ejecting sets Image to null and leaves the member in the document.
  EXPECT_NE(stored(kDvd).find("\"Image\":null"), std::string::npos) << stored(kDvd);
}

TEST_F(ControllerChecksTest, InsertRefusedForWantOfAConnection) {
  startSim();
  seedManagers();
  CRISAdapter &rest = adapter();
  QString path, etag;
  // Looks the path up beforehand, so the canned replies below are spent on the insert and not on
  // the search for the member.
  ASSERT_EQ(rest.getVirtualMediaPath(path, "DVD"), 0);
  std::string shouted = kBusy;
  // Upper case shows that the busy text is recognised without regard to case. The cast to unsigned
  // char is needed because toupper is undefined for negative char values.
  for (char &c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(rawReplies("400 Bad Request", errorBody(shouted), 3));
  EXPECT_EQ(rest.mountISOViaBXO("http://depot/spp.iso", "DVD", etag), 29);
  // Same status 400 as before but another message: the result changes from 29 to 21, so the text
  // of the error selects the code, not the status.
  ASSERT_TRUE(rawReplies("400 Bad Request", errorBody("Image is not a valid URL"), 3));
  EXPECT_EQ(rest.mountISOViaBXO("http://depot/spp.iso", "DVD", etag), 21);

  // The controller's own answer when its connections are taken.
  ASSERT_TRUE(m_sim->controlOk("vmedia-busy on"));
  EXPECT_EQ(rest.mountISOViaBXO("http://depot/spp.iso", "DVD", etag), 29);
  // The refused insert must leave the drive empty; the same check turns true once the insert
  // succeeds below.
  EXPECT_FALSE(rest.isMediaMounted("DVD", etag));
  ASSERT_TRUE(m_sim->controlOk("vmedia-busy off"));
  EXPECT_EQ(rest.mountISOViaBXO("http://depot/spp.iso", "DVD", etag), 0);
  EXPECT_TRUE(rest.isMediaMounted("DVD", etag));
  EXPECT_TRUE(m_log.contains("Bxo Virtual media is mounted :YES"));
}

namespace {

// Runs the program anew on each call, so listings taken before and after an eject can differ.
std::string mountListing() { return vantis::test::runProgram({"mount"}).output; }

}  // namespace

TEST_F(ControllerChecksTest, InsertedMediaSeenFromTheHost) {
  const std::string reason = fuseUnusableReason();
  if (!reason.empty()) GTEST_SKIP() << reason;
  startSim();
  CRISAdapter &rest = adapter();
  const std::string root = vantis::pathRoot();
  vantis::test::TempDir dir;
  vantis::test::writeFile(dir.file("content/packages/readme.txt"), "bundle content\n");
  const std::string image = dir.file("spp.iso");
  // The Rock Ridge and Joliet options keep the names as written. Plain ISO 9660 names would be
  // upper case and readme.txt would not be found under that name.
  ASSERT_EQ(vantis::test::runProgram({"genisoimage", "-quiet", "-R", "-J", "-o", image, dir.file("content")}).exitCode, 0);
  ASSERT_TRUE(m_sim->controlOk("media-put keys/a.txt " + BxoSimHarness::hex("floppy file\n")));

  QString etag;
  ASSERT_EQ(rest.mountISOViaBXO(QString::fromStdString("file://" + image), "DVD", etag), 0);
  ASSERT_EQ(rest.mountISOViaBXO("http://depot/media/keys", "Floppy", etag), 0);

  // The virtual DVD: found among the drives, told apart and mounted.
  QStringList drives;
  CGlobal::getCDROMDevicesOnLinux(drives);
  ASSERT_FALSE(drives.isEmpty());
  // A copy, because isVMediaDevice rewrites its argument: an entry such as "sr0" becomes
  // "/dev/sr0". The list keeps the bare name, which the /sys/block check at the end needs.
  QString drive = drives.first();
  EXPECT_EQ(CGlobal::isVMediaDevice(drive), 0);
  EXPECT_EQ(drive.toStdString(), "/dev/" + drives.first().toStdString());
  const std::string mountPoint = root + "/media/qorvavantisvmediaiso";
  {
    // Set up before the mount, so a failed assertion still unmounts on the way out. The block ends
    // its scope before the DVD is ejected.
    UnmountGuard guard{mountPoint};
    ASSERT_EQ(CGlobal::mountNewDeviceOnLinux(drive), 0);
    EXPECT_EQ(vantis::test::readFile(mountPoint + "/packages/readme.txt"), "bundle content\n");
    // Takes the path without the test root, while the file above is read with the root in front.
    EXPECT_TRUE(CGlobal::unMountNewDeviceOnLinux("/media/qorvavantisvmediaiso"));
  }

  // The floppy: its files at the folder of the listing's usb line.
  const std::string usbLine = "/dev/sdb on " + root + "/media/bxo-floppy type vfat (rw,usb)";
  EXPECT_NE(mountListing().find(usbLine), std::string::npos) << mountListing();
  EXPECT_EQ(vantis::test::readFile(root + "/media/bxo-floppy/a.txt"), "floppy file\n");

  // A mount of another test (outside this root) is not this host's.
  vantis::test::TempDir other;
  vantis::test::makeDirs(other.file("mnt"));
  // Declared after the temporary folder and so destroyed before it: the image is unmounted before
  // its mount point is removed.
  UnmountGuard otherGuard{other.file("mnt")};
  ASSERT_EQ(vantis::test::runProgram({"fuseiso", image, other.file("mnt")}).exitCode, 0);
  EXPECT_EQ(mountListing().find(other.file("mnt")), std::string::npos);

  EXPECT_EQ(rest.disMountISO("DVD"), 0);
  EXPECT_EQ(rest.disMountISO("Floppy"), 0);
  QStringList after;
  CGlobal::getCDROMDevicesOnLinux(after);
  // Ejecting must undo everything the insert made visible: the drive in the list, its /sys/block
  // entry, the floppy folder and the line in the mount listing.
  EXPECT_FALSE(after.contains(drives.first()));
  EXPECT_FALSE(vantis::test::fileExists(root + "/sys/block/" + drives.first().toStdString()));
  EXPECT_FALSE(vantis::test::fileExists(root + "/media/bxo-floppy"));
  EXPECT_EQ(mountListing().find(usbLine), std::string::npos);
}

TEST_F(ControllerChecksTest, SearchFailuresGiveTheLastCode) {
  startSim();
  CRISAdapter &rest = adapter();
  QString path, etag;
  ASSERT_TRUE(m_sim->controlOk("rest-status 404 count=3 path=/redfish/v1/Managers/"));
  // A search that fails on a GET returns a code that depends on the HTTP status: 404 gives 72
  // here, and 500 gives 18 further down.
  EXPECT_EQ(rest.getVirtualMediaPath(path, "DVD"), 72) << "no managers collection";
  ASSERT_TRUE(m_sim->controlOk("rest-status 404 count=3 path=/redfish/v1/Managers/1/VirtualMedia/"));
  EXPECT_EQ(rest.getVirtualMediaPath(path, "DVD"), 72) << "the last GET failed";
  ASSERT_TRUE(m_sim->controlOk("rest-delete /redfish/v1/Managers/"));
  EXPECT_EQ(rest.getVirtualMediaPath(path, "DVD"), 1) << "no manager: nothing matched, no GET failed";
  // Puts back the manager deleted just above; without it the search would end before reaching the
  // floppy member.
  seedManagers();
  // The rule has to last for three separate searches, by the lookup, the mounted check and the
  // insert, since a failed search leaves no path to reuse.
  ASSERT_TRUE(m_sim->controlOk(std::string("rest-status 500 count=9 path=") + kFloppy));
  EXPECT_EQ(rest.getVirtualMediaPath(path, "Floppy"), 18);
  EXPECT_FALSE(rest.isMediaMounted("Floppy", etag));
  EXPECT_TRUE(m_log.contains("Unable to get Virtual Media path"));
  // The insert reports 1 when it has no path, not the 18 that the lookup itself returned.
  EXPECT_EQ(rest.mountISOViaBXO("http://depot/spp.iso", "Floppy", etag), 1);
  EXPECT_TRUE(m_log.contains("Not able to retreive the virtual media path"));
}

// The SMBIOS table is read once per process: one test process per case.
class ControllerTpmTest : public ControllerChecksTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(ControllerTpmTest, TpmStateFromTheTable) {
  const std::string status = GetParam();
  // The table must be in place before the first TPM query, because later changes to it would not
  // be seen by this process.
  ASSERT_TRUE(vantis::test::makeSmbiosImage(status));
  startSim();
  // Status "1" is the one value that gives 0; "2", for example, gives 1, the same code as a query
  // that could not take the lock.
  EXPECT_EQ(adapter().tpmCheck(), status == "1" ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(EnabledDisabledNoRecord, ControllerTpmTest, ::testing::Values("1", "2", ""));
