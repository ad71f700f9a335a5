// The recovery step and ISSELFUPDATE over the facade stack and bxo-sim, with
// the fake ps for the update manager and a second process holding the
// lock of a live owner: the state table of an interrupted request (the
// virtual DVD left inserted ejected, the deploy finish run when the update
// manager's install details exist), and a STAGE killed while it copies the
// update manager, recovered by the application's recovery call with its
// ISO unmounted and the DVD ejected.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationTestSupport.h"
#include "CGlobal.h"
#include "FinishTestSupport.h"
#include "LockHolderSupport.h"
#include "ScheduleTestSupport.h"
#include "StageRunSupport.h"
#include "app/CQORVATOOLSApplication.h"
#include "deploy/CIsSelfUpdateCommandExecutor.h"
#include "deploy/CRecoverCommandExecutor.h"
#include "oskel/CQORVAOSKELAdapter.h"

namespace {

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::RecordingStep;
using vantis::test::removeTree;
using vantis::test::writeFile;

const std::string kDvd = "/redfish/v1/Managers/1/VirtualMedia/1/";
const std::string kInsertedDvd =
    "{\"MediaTypes\":[\"CD\",\"DVD\"],\"Image\":\"http://depot.example/b.iso\",\"Inserted\":true}";

std::string rooted(const std::string &path) {
  return vantis::rootedPath(path);
}

class RecoverTest : public vantis::test::ExecutorStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    if (HasFatalFailure()) return;
    for (const char *folder : {"/fake/ps", "/var/qorva", "/var/log/oskel"}) removeTree(rooted(folder));
    // The first start cleared the controller's virtual media.
    put("/redfish/v1/Managers/", "{\"Members\":[{\"@odata.id\":\"/redfish/v1/Managers/1/\"}]}");
    put("/redfish/v1/Managers/1/",
        "{\"VirtualMedia\":{\"@odata.id\":\"/redfish/v1/Managers/1/VirtualMedia/\"}}");
    put("/redfish/v1/Managers/1/VirtualMedia/",
        "{\"Members\":[{\"@odata.id\":\"" + kDvd +
            "\"},"
            "{\"@odata.id\":\"/redfish/v1/Managers/1/VirtualMedia/2/\"}]}");
    put(kDvd, kInsertedDvd);
    put("/redfish/v1/Managers/1/VirtualMedia/2/",
        "{\"MediaTypes\":[\"Floppy\",\"USBStick\"],\"Image\":null,\"Inserted\":false}");
    makeDirs(rooted("/var/tmp/vantis/stagingdirectory"));
    // The lock files of the other instances lie beside the program's folder.
    makeDirs(rooted("/opt/vantis/bin"));
    CGlobal::g_vantisBinDir.setPath(QString::fromStdString(rooted("/opt/vantis/bin")));
    setRoot("StagingDirectory", QStringLiteral("/var/tmp/vantis/stagingdirectory"));
    setRoot("Mode", QStringLiteral("OnDemand"));
  }

  // Which other programs the process list shows.
  static void processes(bool service, bool updateManager) {
    writeFile(rooted("/fake/ps/fC_vantis.out"),
              std::string("UID PID PPID C STIME TTY TIME CMD\n") +
                  (service ? "root 42 1 0 10:00 ? 00:00:00 /opt/vantis/bin/vantis /svc\n" : ""));
    writeFile(rooted("/fake/ps/e_o_args_.out"),
              std::string("/sbin/init\n") + (updateManager ? "/stage/x64/qorvaoskel_service_x64 -d\n" : ""));
  }
  // The schedule: none (state 1), or the state number with the option.
  void schedule(int state, const char *option) {
    ASSERT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("Schedule"),
                                  vantis::test::scheduleRecord(QStringLiteral("2026-12-31T10:00:00Z"),
                                                               QString::fromLatin1(option))),
              0);
    facade().setScheduleState(state);
  }
  int ejects() const {
    std::string reply = m_sim->control("rest-writes " + kDvd);
    reply = vantis::test::BxoSimHarness::unhex(reply.size() > 3 ? reply.substr(3) : std::string());
    reply.erase(std::remove(reply.begin(), reply.end(), '\\'), reply.end());
    int n = 0;
    for (auto at = reply.find("\"Image\":null"); at != std::string::npos;
         at = reply.find("\"Image\":null", at + 1))
      ++n;
    return n;
  }
  std::string requestStatus() const { return remoteText(vantis::test::kSettingsUri, "RequestStatus"); }
  std::string messageId() const { return remoteText(vantis::test::kSettingsUri, "MessageID"); }
};

TEST_F(RecoverTest, StateTable) {
  const std::string details = CQORVAOSKELAdapter::getPathToInstallDetailsXML(false).toStdString();
  struct Case {
    const char *name;
    const char *state;
    bool selfUpdate = false;
    int schedule = 1;
    const char *option = "StageImmediatelyAndRetryAtDeployTime";
    bool details = false, updateManager = false, service = false, inService = false;
    // After.
    const char *stateAfter;
    int result;
    std::vector<RetCode> additional;
    int ejects = 0;
    int finishRuns = 0;
    bool selfUpdateAfter = false;
    // Another process holds the owner's lock: the service's work lock for
    // an on-demand run, the on-demand lock for a run inside the service.
    bool ownerAlive = false;
  };
  // clang-format off
  const Case cases[] = {
      // name, state, self update, schedule state, option, install details, update manager, service,
      // in the service; state after, result, additional codes, ejects, finish runs, self update after
      {"staging, no schedule (upper case)", "STAGING", false, 1, "", false, false, false, false,
       "StageFailed", 57, {}, 1},
      {"staging, schedule in progress", "Staging", false, 7, "StageImmediatelyAndRetryAtDeployTime",
       false, false, false, false, "StageFailed", 57, {}, 1},
      {"staging, schedule missed (not pending)", "Staging", false, 3, "StageImmediatelyAndRetryAtDeployTime",
       false, false, false, false, "StageFailed", 57, {}, 1},
      {"staging, waiting to retry at deploy time", "Staging", false, 6, "StageImmediatelyAndRetryAtDeployTime",
       false, false, false, false, "Scheduled", 57, {71}, 1},
      {"staging, waiting to stage with the deploy", "Staging", false, 4, "StageAlongWithDeploy",
       false, false, false, false, "ScheduleFailed", 57, {64}, 1},
      {"installing, not a self update", "Installing", false, 1, "", false, false, false, false,
       "InstallFailed", 58, {}, 1},
      {"self update with install details", "installing", true, 1, "", true, false, false, false,
       "installing", 28, {}, 0, 1, true},
      {"self update, update manager running", "Installing", true, 1, "", false, true, false, false,
       "Installing", 28, {}, 0, 0, true},
      {"self update, neither", "Installing", true, 1, "", false, false, false, false,
       "InstallFailed", 58, {}, 1},
      {"staged", "Staged", false, 1, "", false, false, false, false,
       "Staged", 28, {}},
      {"installed pending reboot", "InstalledPendingReboot", true, 1, "", true, false, false, false,
       "InstalledPendingReboot", 28, {}, 0, 0, true},
      // Another instance of the program may own the request: the service
      // only while it works on it, an on-demand command for its life.
      {"on demand while the service runs", "Staging", false, 1, "", false, false, true, false,
       "StageFailed", 57, {}, 1},
      {"on demand while the service works on it", "Installing", false, 1, "", false, false, true, false,
       "Installing", 28, {}, 0, 0, false, true},
      {"in the service while it runs", "Staging", false, 1, "", false, false, true, true,
       "StageFailed", 57, {}, 1},
      {"in the service while an on-demand command runs", "Staging", false, 1, "", false, false, true, true,
       "Staging", 28, {}, 0, 0, false, true},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    processes(c.service, c.updateManager);
    ::unlink(details.c_str());
    if (c.details) writeFile(details, "<InstallDetails/>");
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    setSettings("MessageID", QStringLiteral("Before"));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), c.selfUpdate), 0);
    schedule(c.schedule, c.option);
    // Every row begins with the virtual DVD inserted.
    put(kDvd, kInsertedDvd);
    ASSERT_TRUE(m_sim->controlOk("rest-writes-clear"));
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));
    const CGlobal::InstanceToCheck owner =
        c.inService ? CGlobal::ONDEMAND_INSTANCE : CGlobal::SERVICE_WORK_INSTANCE;
    std::unique_ptr<vantis::test::LockHolder> ownerLock;
    if (c.ownerAlive) {
      ownerLock = std::make_unique<vantis::test::LockHolder>(CGlobal::instanceLockPath(owner).toStdString());
      ASSERT_TRUE(ownerLock->held());
    }
    // The finish's own result never matters.
    const auto finish = QSharedPointer<RecordingStep>::create(facade(), 5);
    CRecoverCommandExecutor recover(c.inService, false, facade(), *m_rest, finish);

    EXPECT_EQ(recover.execute(), c.result);
    EXPECT_EQ(requestStatus(), c.stateAfter);
    const bool written = c.result == 57 || c.result == 58;
    EXPECT_EQ(messageId(), !written         ? "Before"
                           : c.result == 57 ? "RecoveryStageFailed"
                                            : "RecoveryDeployFailed");
    if (written) {
      // Written without additional codes, the member is left out.
      std::vector<std::string> expected;
      for (const RetCode code : c.additional) expected.push_back(published(code));
      expected.push_back(c.additional.empty() ? "<absent>" : "#10");
      EXPECT_EQ(remoteMessages(), expected);
    }
    EXPECT_EQ(ejects(), c.ejects);
    EXPECT_EQ(journalCount("PATCH " + kDvd), c.ejects);
    EXPECT_EQ(finish->runs, c.finishRuns);
    EXPECT_EQ(remoteText(vantis::test::kRootUri, "IsSelfUpdate"), c.selfUpdateAfter ? "true" : "false");
  }
  ::unlink(details.c_str());
}

// An installer that a killed run started still runs from the staging
// folder: the request stays until it has ended, then is recovered.
TEST_F(RecoverTest, LiveInstallerInTheStagingFolderKeepsTheRequest) {
  processes(false, false);
  struct Case {
    const char *state;
    bool selfUpdate;
    int resultAfter;
  };
  for (const Case &c :
       {Case{"Installing", false, 58}, Case{"Staging", false, 57}, Case{"Installing", true, 58}}) {
    SCOPED_TRACE(std::string(c.state) + (c.selfUpdate ? ", self update" : ""));
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), c.selfUpdate), 0);
    put(kDvd, kInsertedDvd);
    ASSERT_TRUE(m_sim->controlOk("rest-writes-clear"));
    QProcess installer;
    installer.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("read line"), QStringLiteral("sh"),
                     QString::fromStdString(rooted("/var/tmp/vantis/stagingdirectory/x64/oskel_bin_x64"))});
    ASSERT_TRUE(installer.waitForStarted(30000));
    CRecoverCommandExecutor whileRunning(false, false, facade(), *m_rest, nullptr);
    EXPECT_EQ(whileRunning.execute(), 28);
    EXPECT_EQ(requestStatus(), c.state);
    EXPECT_EQ(ejects(), 0);

    installer.kill();
    ASSERT_TRUE(installer.waitForFinished(30000));
    CRecoverCommandExecutor afterwards(false, false, facade(), *m_rest, nullptr);
    EXPECT_EQ(afterwards.execute(), c.resultAfter);
    EXPECT_EQ(requestStatus(), c.resultAfter == 58 ? "InstallFailed" : "StageFailed");
  }
}

TEST_F(RecoverTest, FailedEjectIsOnlyLogged) {
  processes(false, false);
  setSettings("RequestStatus", QStringLiteral("Staging"));
  schedule(5, "StageImmediatelyAndRetryAtDeployTime");
  m_sim->control("rest-delete " + kDvd);
  CRecoverCommandExecutor recover(true, false, facade(), *m_rest, {});
  EXPECT_EQ(recover.execute(), 57);
  EXPECT_TRUE(logHas("Dismounting ISO failed"));
  EXPECT_EQ(requestStatus(), "Scheduled");
}

TEST_F(RecoverTest, SelfUpdateQueryPrintsTheAnswerAndAlwaysGivesOne) {
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending);
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), pending), 0);
    CIsSelfUpdateCommandExecutor query(false, false, facade());
    vantis::test::StdoutCapture out;
    EXPECT_EQ(query.execute(), 1);
    EXPECT_EQ(out.text(), pending ? "yes\n" : "no\n");
  }
  CIsSelfUpdateCommandExecutor quiet(false, true, facade());
  vantis::test::StdoutCapture out;
  EXPECT_EQ(quiet.execute(), 1);
  EXPECT_EQ(out.text(), "");
}

// ---------------------------------------------------------------------------
// A stage killed while it copies the update manager

class KilledStageTest : public vantis::test::StageRunTest {
 protected:
  void TearDown() override {
    m_app.reset();
    endUpdateManagerQueries();
    StageRunTest::TearDown();
  }
  // The killed stage's version query runs in a process group of its own
  // and never answers: it is ended here, found by the staging folder of
  // this test's root in its command line.
  // True when one was still running.
  bool endUpdateManagerQueries() {
    const std::string folder = staging();
    std::error_code error;
    bool found = false;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      pid_t pid = 0;
      const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size()) continue;
      const std::string command = vantis::test::processCommandLine(pid);
      if (command.find(folder + "/") == std::string::npos) continue;
      ::kill(pid, SIGKILL);
      found = true;
    }
    return found;
  }
  vantis::test::ProcessArguments m_arguments;
  std::unique_ptr<CQORVATOOLSApplication> m_app;
};

TEST_F(KilledStageTest, RecoveredAsStageFailed) {
  if (!canMount()) GTEST_SKIP() << m_fuseReason;
  insertBundle();
  // The version query, between the update manager's required files and the
  // rest, never answers.
  writeFile(rooted("/fake/oskel/scenario.json"), "{\"version_hang\":true}");
  writeFile(rooted("/fake/ps/fC_vantis.out"), "UID PID PPID C STIME TTY TIME CMD\n");
  CStageCommandExecutor &stage = stager();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    // The mount's waits pass quickly; the query's limit is 15 s.
    ::setenv("VANTIS_TIME_SCALE", "20", 1);
    ::_exit(stage.execute());
  }
  ASSERT_GT(child, 0);
  const std::string calls = rooted("/fake/oskel/calls.log");
  const int status = vantis::test::killChildWhen(
      child, [&calls] { return fileExists(calls) && readFile(calls).find("\t-v") != std::string::npos; });
  ASSERT_TRUE(WIFSIGNALED(status)) << "the stage ended before it was killed";
  EXPECT_EQ(requestStatus(), "Staging");
  EXPECT_TRUE(fileExists(staging() + "/x64/qorvaoskel_bin_x64")) << "the copy had begun";

  // The next process's recovery: no other instance runs.
  build();
  m_app = std::make_unique<CQORVATOOLSApplication>(m_arguments.argc, m_arguments.argv, false, true);
  CGlobal::g_vantisBinDir.setPath(QString::fromStdString(m_appDir));
  const std::string ownMount = rooted("/media/qorvavantisvmediaiso");
  ASSERT_NE(readFile("/proc/mounts").find(ownMount), std::string::npos) << "the ISO was mounted";
  // The killed stage's version query still runs from the staging folder:
  // the request is left to it until it has ended.
  EXPECT_EQ(m_app->recover(false), 28);
  EXPECT_EQ(requestStatus(), "Staging");
  ASSERT_TRUE(endUpdateManagerQueries()) << "the version query ended with the stage";
  // A killed process keeps its command line until the kernel has taken it.
  for (int tries = 0; endUpdateManagerQueries() && tries < 600; ++tries) ::usleep(50000);
  EXPECT_EQ(m_app->recover(false), 57);
  EXPECT_EQ(requestStatus(), "StageFailed");
  EXPECT_EQ(messageId(), "RecoveryStageFailed");
  // What the killed stage left of the virtual DVD is released.
  EXPECT_EQ(readFile("/proc/mounts").find(ownMount), std::string::npos) << "the ISO is still mounted";
  const HSharedPtr dvd = stored(kDvd);
  bool found = false;
  ASSERT_FALSE(dvd.isNull());
  EXPECT_FALSE(dvd->gb(QStringLiteral("Inserted"), found)) << "the virtual DVD is still inserted";
}

}  // namespace
