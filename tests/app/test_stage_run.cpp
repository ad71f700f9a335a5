// The stage command's run up to its component phase, against bxo-sim with
// builder bundles as real images inserted through the virtual DVD: the
// mount with its retries, the baseline URI, the queued mode and the
// refusals, the offline environment, the outcomes of the update manager's
// phase and the log gathering on request.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "CRISInterface.h"
#include "Clock.h"
#include "StageRunSupport.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::removeTree;
using vantis::test::writeFile;

namespace {

class StageRunFrameTest : public vantis::test::StageRunTest {};

// A host whose mount of a drive takes its time: a `mount` first on PATH
// that waits the seconds (real ones) before it hands over to the one found
// before; the listing without arguments answers at once.
class SlowMount {
 public:
  explicit SlowMount(int seconds) : m_path(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const std::string folder = vantis::rootedPath(std::string("/slow-mount"));
    makeDirs(folder);
    writeFile(folder + "/mount", "#!/bin/sh\nif [ $# -ge 2 ]; then sleep " + std::to_string(seconds) +
                                     "; fi\nPATH='" + m_path + "' exec mount \"$@\"\n");
    ::chmod((folder + "/mount").c_str(), 0755);
    ::setenv("PATH", (folder + ":" + m_path).c_str(), 1);
  }
  ~SlowMount() { ::setenv("PATH", m_path.c_str(), 1); }
  SlowMount(const SlowMount &) = delete;
  SlowMount &operator=(const SlowMount &) = delete;

 private:
  std::string m_path;
};

}  // namespace

TEST_F(StageRunFrameTest, MountWithRetries) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  struct Case {
    const char *name;
    int count, delay;
    const char *fault;  // "busy", "fail" (every insert), "fail-once" or ""
    const char *timeScale;
    int attempts;
    std::vector<int> progressHead;  // the progress codes up to the first 115
    const char *outcome;            // MessageID after the run; "" when the mount succeeded
  };
  const std::vector<Case> cases = {
      {"no retries", 0, 600, "busy", "100", 1, {115}, "VirtualMediaBusy"},
      {"two retries, all busy", 2, 600, "busy", "500", 3, {116, 116, 115}, "VirtualMediaBusy"},
      {"another failure", 0, 0, "fail", "100", 1, {115}, "VirtualMediaMountingFailed"},
      {"success at the second attempt", 1, 1, "fail-once", "100", 2, {116, 115}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("VANTIS_TIME_SCALE", c.timeScale, 1);
    setSettings("RequestStatus", QStringLiteral("Pending"));
    setInteger("StageRetryCount", c.count);
    setInteger("StageRetryDelay", c.delay);
    insertBundle();
    const std::string fault = c.fault;
    if (fault == "busy") {
      ASSERT_TRUE(m_sim->controlOk("vmedia-busy on"));
    }
    if (fault == "fail" || fault == "fail-once") {
      ASSERT_TRUE(m_sim->controlOk(std::string("rest-status 500 count=") + (fault == "fail" ? "20" : "3") +
                                   " method=PATCH path=" + vantis::test::kDvdUri));
    }
    const std::size_t attemptsBefore = logCount("mount attempt");
    vantis::ElapsedTimer clock;
    const int result = run();
    const long long elapsed = clock.elapsedMilliseconds();
    ASSERT_TRUE(m_sim->controlOk("vmedia-busy off"));
    ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));

    EXPECT_EQ(logCount("mount attempt") - attemptsBefore, static_cast<std::size_t>(c.attempts));
    EXPECT_GE(inserts(), c.attempts);
    std::vector<int> head = progress();
    const auto mounted = std::find(head.begin(), head.end(), 115);
    ASSERT_NE(mounted, head.end());
    head.erase(mounted + 1, head.end());
    EXPECT_EQ(head, c.progressHead);
    // The sleeps between the attempts, on the clock.
    EXPECT_GE(elapsed, static_cast<long long>(c.attempts - 1) * c.delay * 1000);
    if (c.attempts > 1) {
      EXPECT_TRUE(printed("Mount attempt failed sleeping for " + std::to_string(c.delay) +
                          " seconds before retry 1 out of total " + std::to_string(c.count) + " retries."));
    }
    if (std::string(c.outcome).empty()) {
      // The run went on into the update manager's phase and ejected at its end.
      EXPECT_EQ(progress().at(head.size()), 117);
      EXPECT_EQ(ejects(), 1);
      EXPECT_TRUE(logHas("Mounting ISO successful; mounted at " + rooted("/media/qorvavantisvmediaiso")));
      continue;
    }
    EXPECT_EQ(result, std::string(c.outcome) == "VirtualMediaBusy" ? 41 : 40);
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_EQ(messageId(), c.outcome);
    EXPECT_TRUE(printed("ISO Mounting failed; Staging Failed"));
    // Nothing is ejected after a failed mount.
    EXPECT_EQ(ejects(), 0);
    if (fault == "busy") {
      EXPECT_TRUE(printed("Bxo Virtual Media is busy"));
    }
  }
}

TEST_F(StageRunFrameTest, BaselineUri) {
  struct Case {
    const char *uri;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"HTTPS://depot.example/kedro/BUNDLE.ISO", true},
      {"http://admin:Secret99@depot.example/kedro/bundle.iso", true},
      // The settings record holds no other invalid form than its default.
      {"None", false},
  };
  // A valid URI reaches the mount, which the busy media refuses at once.
  ASSERT_TRUE(m_sim->controlOk("vmedia-busy on"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.uri);
    setSettings("RequestStatus", QStringLiteral("Pending"));
    setSettings("UriBaseline", QString::fromLatin1(c.uri));
    const int result = run();
    EXPECT_EQ(result, c.valid ? 41 : 36);
    if (c.valid) continue;
    EXPECT_EQ(messageId(), "InvalidBaselineUri");
    EXPECT_TRUE(printed("Invalid baselineuri provided. Staging failed"));
    const std::string detail = additional(37);
    EXPECT_FALSE(detail.empty());
    EXPECT_EQ(detail, published(37) + "|" + c.uri);
    EXPECT_EQ(inserts(), 0);
  }
  EXPECT_FALSE(logHas("Secret99"));
  EXPECT_FALSE(printed("Secret99"));
}

TEST_F(StageRunFrameTest, QueuedModeAndRefusals) {
  // The queued mode empties the staging folder and writes nothing.
  writeFile(staging() + "/old.rpm", "old");
  EXPECT_EQ(run(stager(false, true)), 1);
  EXPECT_FALSE(fileExists(staging() + "/old.rpm"));
  EXPECT_TRUE(printed("Bxo queued updates mode is enabled, staging operation is not required"));
  EXPECT_EQ(requestStatus(), "Pending");
  EXPECT_EQ(writes(vantis::test::kSettingsUri).size(), 0u);

  // Refused: 15, and 50 with its message while an update manager runs.
  setSettings("RequestStatus", QStringLiteral("Installing"));
  EXPECT_EQ(run(), 15);
  EXPECT_EQ(requestStatus(), "Installing");
  EXPECT_TRUE(additional(50).empty());
  setOskelRunning(true);
  setSettings("RequestStatus", QStringLiteral("Pending"));
  EXPECT_EQ(run(), 50);
  EXPECT_EQ(requestStatus(), "Pending");
  EXPECT_EQ(additional(50), published(50));
  EXPECT_EQ(inserts(), 0);
}

// A staging folder that holds files the program did not stage fails the
// stage with the clear-staging result; nothing is staged beside them.
TEST_F(StageRunFrameTest, UnmarkedStagingFolderFailsTheStage) {
  const std::string foreign = rooted("/opt/other/staging");
  makeDirs(foreign);
  writeFile(foreign + "/own.txt", "someone's");
  setRoot("StagingDirectory", QStringLiteral("/opt/other/staging"));
  EXPECT_EQ(run(), 35);
  EXPECT_TRUE(printed("Staging directory /opt/other/staging was not prepared by VANTIS")) << m_printed;
  EXPECT_TRUE(printed("Could not clear the staging directory. Staging failed"));
  EXPECT_EQ(requestStatus(), "StageFailed");
  EXPECT_EQ(readFile(foreign + "/own.txt"), "someone's");
  EXPECT_EQ(inserts(), 0);
}

TEST_F(StageRunFrameTest, ManagerChangedItsRequestBeforeStaging) {
  // The infrastructure manager's request as the program read it; the
  // manager asks anew right after that read.
  ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
  put(vantis::test::kBaselineUri,
      "{\"BaselineUri\":\"http://depot.example/b.iso\",\"InstallType\":\"FirmwareOnly\","
      "\"EnableBxoQueuedUpdates\":false,\"InstallState\":{\"State\":\"Pending\","
      "\"MessageID\":\"VANTIS.2.9.0.Success\",\"AdditionalMessageIDs\":[]}}");
  setRoot("OperationRequestor", QStringLiteral("QorvaTollis"));
  ASSERT_TRUE(m_sim->controlOk(
      "after-reads " + vantis::test::BxoSimHarness::percentEncode(vantis::test::kBaselineUri) + " 1 " +
      vantis::test::BxoSimHarness::hex("{\"InstallState\":{\"State\":\"Uninitialized\"}}")));
  QString etag;
  m_controller->unInitialize(OS_SETTINGS_NS);
  ASSERT_EQ(m_controller->initialize(OS_SETTINGS_NS, etag, false), 0);

  EXPECT_EQ(run(), 17);
  EXPECT_TRUE(
      printed("Operation request was changed unexpectedly while processing previous request. stage failed"))
      << m_printed;
  // The run ends there: no URI check, no mount.
  EXPECT_FALSE(printed("Staging in progress..."));
  EXPECT_EQ(inserts(), 0);
  // The data link gives the request in progress up.
  EXPECT_EQ(requestStatus(), "StageFailed");
}

TEST_F(StageRunFrameTest, OfflineEnvironmentUsesTheBundleTree) {
  // The bundle already lies at /mnt/boot; a failure gathers the logs into
  // the controller's BLOB store.
  const std::string tree = rooted("/mnt/boot");
  ASSERT_EQ(vantis::test::runProgram({"sh", vantis::test::sourceDir() + "/sim/bundle/make-bundle.sh", tree})
                .exitCode,
            0);
  vantis::test::removeTree(tree + "/packages/x64/qorvaoskel_bin_x64");
  setSettings("OperationMode", QStringLiteral("Offline"));
  CRISInterface::setGatherer([](const QString &prefix, const QString &folder, QString &path) {
    path = QDir(folder).filePath(prefix + QStringLiteral("_gatherlogs.zip"));
    vantis::test::writeFile(path.toStdString(), "gathered");
    return true;
  });
  const int result = run(stager(true));
  CRISInterface::setGatherer(nullptr);
  EXPECT_EQ(result, 46);
  EXPECT_EQ(messageId(), "QORVAOSKELExecutionError");
  EXPECT_TRUE(logHas("Staging operation being performed in Offline Mode. Mounting of ISO will be skipped"));
  EXPECT_TRUE(logHas("ISO already mounted in Offline Mode."));
  EXPECT_EQ(writes(vantis::test::kDvdUri).size(), 0u);
  EXPECT_TRUE(printed("Successful collection of gatherlogs during offline mode"));
  const std::string count = m_sim->control("blob-get tmp FWU_TAVOSDETAILLOG_NCHUNKS");
  EXPECT_EQ(vantis::test::BxoSimHarness::unhex(count.size() > 3 ? count.substr(3) : ""), "1") << count;
}

TEST_F(StageRunFrameTest, OutcomesOfTheUpdateManagerPhase) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  struct Case {
    const char *name;
    std::vector<std::string> options;
    // A path of the bundle tree removed before packing; "+path" changed,
    // "@path" made a link to a host file, "*" 100 empty folders added.
    std::string remove;
    std::string prepare;
    int result;
    const char *messageId;
    const char *console;
  };
  const std::vector<Case> cases = {
      {"no package folder",
       {},
       "/packages",
       "",
       43,
       "BaselineUriIsNotAnKEDRO",
       "Mounted ISO is not an KEDRO image"},
      {"no executable",
       {},
       "/packages/x64/qorvaoskel_bin_x64",
       "",
       46,
       "QORVAOSKELExecutionError",
       "Mounted KEDRO does not contain OSKEL; Staging Failed"},
      {"executable links out of the bundle",
       {},
       "@/packages/x64/qorvaoskel_bin_x64",
       "",
       46,
       "QORVAOSKELExecutionError",
       "Mounted KEDRO does not contain OSKEL; Staging Failed"},
      {"staging folder not creatable",
       {},
       "",
       "staging-under-file",
       53,
       "StagingDirectoryCreationFailed",
       "Staging directory creation failed; stage failed"},
      {"one block short",
       {},
       "",
       "df-short",
       38,
       "InsufficientDiskSpace",
       "Insufficient available disk space to copy OSKEL files; Staging Failed"},
      {"copy refused early",
       {},
       "",
       "long-staging",
       45,
       "FileCopyError",
       "OSKEL could not be copied to staging directory; Staging Failed"},
      {"copy stopped by the limit",
       {},
       "",
       "slow-mount",
       55,
       "StagingTimeOutOccurred",
       "OSKEL could not be copied to staging directory in the alloted time for Staging; Staging Failed"},
      {"changed update manager",
       {},
       "+/packages/x64/qorvaoskel_service_x64",
       "",
       73,
       "OSKELSecurityVerficationFailed",
       "Signature verification of OSKEL files failed; Staging Failed"},
      {"bundle walk past the deadline",
       {},
       "*",
       "slow-mount",
       55,
       "StagingTimeOutOccurred",
       "The bundle could not be read in the alloted time for staging; Staging Failed"},
      {"version 7.3",
       {},
       "",
       "version 7.3",
       49,
       "QORVAOSKELVersionMismatch",
       "Version of OSKEL in the baseline ISO is lower than 7.4; Staging Failed"},
      {"version that does not run",
       {},
       "",
       "version-hang",
       46,
       "QORVAOSKELExecutionError",
       "Unable to execute OSKEL to verify OSKEL version; Staging Failed"},
      {"debranded version that does not run",
       {"--debranded"},
       "",
       "version-hang",
       101,
       "OSKELExecutionError",
       "Unable to execute OSKEL to verify OSKEL version; Staging Failed"},
  };
  std::optional<SlowMount> slowMount;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("VANTIS_TIME_SCALE", "100", 1);
    setSettings("RequestStatus", QStringLiteral("Pending"));
    setRoot("StagingDirectory", QString::fromLatin1(vantis::test::kStagingSetting));
    removeTree(rooted("/fake/df"));
    removeTree(rooted("/fake/oskel"));
    unsigned long long size = 0, required = 0;
    const std::string tree = insertBundle(c.options, [&](const std::string &root) {
      // "+path": a file of the tree changed after it was signed.
      if (!c.remove.empty() && c.remove[0] == '+') {
        writeFile(root + c.remove.substr(1), "changed");
      } else if (c.remove == "*") {
        for (int i = 0; i < 100; ++i) makeDirs(root + "/packages/wide/f" + std::to_string(i));
      } else if (!c.remove.empty() && c.remove[0] == '@') {
        writeFile(rooted("/hostside/program"), "#!/bin/sh\n");
        removeTree(root + c.remove.substr(1));
        ASSERT_EQ(::symlink(rooted("/hostside/program").c_str(), (root + c.remove.substr(1)).c_str()), 0);
      } else if (!c.remove.empty()) {
        removeTree(root + c.remove);
      }
    });
    if (c.prepare == "staging-under-file") {
      writeFile(rooted("/var/tmp/vantis/plain"), "a file");
      setRoot("StagingDirectory", QStringLiteral("/var/tmp/vantis/plain/stagingdirectory"));
    } else if (c.prepare == "df-short") {
      // The sizing files of the bundle, twice, plus the reserve, one block short.
      size = 0;
      CGlobal::getQORVAOSKELFilesSize(
          q(tree + "/packages"),
          CStageCommandExecutor::oskelRequiredFiles(false) + CStageCommandExecutor::oskelRemainingFiles(),
          size);
      required = 2 * size + CStageCommandExecutor::kOskelReserveBytes;
      setFreeBlocks((required + 1023) / 1024 - 1);
    } else if (c.prepare == "long-staging") {
      // A staging folder that can be made, but whose files' paths are too
      // long for the system: the first copy fails at once.
      std::string folder = "/var/tmp/vantis";
      while (rooted(folder).size() + 200 < 4080) folder += "/" + std::string(199, 'd');
      folder += "/" + std::string(4086 - rooted(folder).size() - 1, 's');
      ASSERT_EQ(rooted(folder).size(), 4086u);
      setRoot("StagingDirectory", q(folder));
    } else if (c.prepare == "slow-mount") {
      // The host's mount of the new drive takes 8 s, past the two hours of
      // staging on a clock 1000 times as fast; the other waits stay short.
      ::setenv("VANTIS_TIME_SCALE", "1000", 1);
      slowMount.emplace(8);
    } else if (c.prepare == "version 7.3") {
      makeDirs(rooted("/fake/oskel"));
      writeFile(rooted("/fake/oskel/scenario.json"), "{\"version\":\"Oskel 7.3.0\"}");
    } else if (c.prepare == "version-hang") {
      ::setenv("VANTIS_TIME_SCALE", "1000", 1);
      makeDirs(rooted("/fake/oskel"));
      writeFile(rooted("/fake/oskel/scenario.json"), "{\"version_hang\":true}");
    }
    EXPECT_EQ(run(), c.result);
    slowMount.reset();
    EXPECT_EQ(requestStatus(), "StageFailed");
    EXPECT_EQ(messageId(), c.messageId);
    EXPECT_TRUE(printed(c.console)) << m_printed;
    // Every run that mounted ejects at its end.
    EXPECT_EQ(ejects(), 1);
    if (c.result == 38) {
      EXPECT_EQ(additional(39), published(39) + "|" + staging() + "," + std::to_string(required));
    }
    if (c.result == 53) {
      EXPECT_EQ(additional(54), published(54) + "|" + rooted("/var/tmp/vantis/plain/stagingdirectory"));
    }
    if (c.result == 73) {
      EXPECT_TRUE(QDir(q(staging())).isEmpty());
    }
    if (c.result == 55) {
      EXPECT_TRUE(logHas("TimeOut occured; total time elapsed = "));
      EXPECT_TRUE(logHas("minutes, staging allowed time = 120 minutes"));
    }
  }
}

TEST_F(StageRunFrameTest, HigherSecurityNeedsANewerUpdateManager) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  // A controller in the high security state, reached with the program's
  // stored login.
  teardownStack();
  const std::string users = rooted("/sim-users");
  writeFile(users, "admin Sup3rSecret-pw\n");
  m_sim = std::make_unique<vantis::test::BxoSimHarness>(
      std::vector<std::string>{"--generation", "5", "--security-state", "4", "--users", users});
  ASSERT_TRUE(m_sim->start()) << m_sim->log();
  ASSERT_TRUE(m_sim->controlOk("rest-account admin Sup3rSecret-pw"));
  removeTree(m_folder);
  ASSERT_EQ(CRISAdapter(q(m_appDir), false, true).saveBxoCredentials("admin", "Sup3rSecret-pw"), 0);
  build();
  ASSERT_EQ(m_rest->readBxoCredentials(), 0);
  ASSERT_EQ(facade().initializeQORVAVANTISNS(true), 0) << m_log.text();
  seedStage();

  makeDirs(rooted("/fake/oskel"));
  writeFile(rooted("/fake/oskel/scenario.json"), "{\"version\":\"Oskel 8.0.0\"}");
  insertBundle();
  EXPECT_EQ(run(), 108);
  EXPECT_EQ(requestStatus(), "StageFailed");
  EXPECT_EQ(messageId(), "OSKELVersionMismatchInHighSecurityMode");
  EXPECT_TRUE(
      printed("Version of OSKEL in the baseline ISO is lower than 8.1.0; in higher security modes, the "
              "minimum required version of OSKEL is 8.1.0; Staging Failed"))
      << m_printed;
  EXPECT_EQ(ejects(), 1);
  EXPECT_FALSE(logHas("Sup3rSecret-pw"));
}

TEST(StageDeadline, CopyFailureJudgedByTheStopWatch) {
  EXPECT_FALSE(CStageCommandExecutor::isPastStagingDeadline(0));
  EXPECT_FALSE(CStageCommandExecutor::isPastStagingDeadline(7200000));
  EXPECT_TRUE(CStageCommandExecutor::isPastStagingDeadline(7200001));
}
