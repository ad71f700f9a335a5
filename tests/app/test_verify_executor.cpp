// VERIFY and the deploy chains' verify step over the facade stack, bxo-sim,
// a staging folder with the stand-in update manager, the fake esxcli's
// uptime and the real deregister step on a scripted service manager: the
// reboot boundaries, the refusals, the forced path, missing files, a failed
// and a passed verification, an update manager that cannot verify, the
// after-deploy step and the deregistration of an activated request; and the
// recovery step that runs a deploy's verification again when the deploy was
// cut short in it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QThread>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "InstallTestSupport.h"
#include "LockHolderSupport.h"
#include "commands/CDeregisterCommandExecutor.h"
#include "deploy/CRecoverCommandExecutor.h"
#include "deploy/CVerifyCommandExecutor.h"

using vantis::test::fileExists;
using vantis::test::readFile;
using vantis::test::ScriptedServiceManager;
using vantis::test::writeFile;

namespace {

const char kTimeFormat[] = "yyyyMMddhhmmss";

class VerifyTest : public vantis::test::InstallExecutorTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(InstallExecutorTest::SetUp());
    if (HasFatalFailure()) return;
    pendingReboot();
  }
  // The request as a deploy that needs a reboot leaves it.
  void pendingReboot() {
    setSettings("RequestStatus", QStringLiteral("InstalledPendingReboot"));
    setSettings("MessageID", QStringLiteral("Success"));
    setRoot("Verify", QStringLiteral("autoVerify"));
    setRoot("Mode", QStringLiteral("AutoDeploy"));
    setRoot("LastBootUptime", recorded().toString(kTimeFormat));
    waitingInventory();
  }
  void waitingInventory() {
    CQORVAToolsSystemInventoryNS inventory;
    HIntentList components;
    for (const char *file : {"a.rpm", "b.rpm"}) {
      HSharedPtr record(new CHIntent(QStringLiteral("ComponentInventory")));
      record->amm(QStringLiteral("ComponentFileName"), QString::fromLatin1(file));
      record->amm(QStringLiteral("ComponentType"), QStringLiteral("Software"));
      record->amm(QStringLiteral("DeploymentResult"), QStringLiteral("SuccessRebootRequired"));
      components.append(record);
    }
    inventory.amm(QStringLiteral("ComponentInventory"), components, false);
    ASSERT_EQ(facade().setQORVAToolsSystemInventoryNS(inventory), 0);
  }
  // Yesterday 08:00:00: always in the past, so any boot offset is an uptime.
  static QDateTime recorded() { return QDateTime(QDate::currentDate().addDays(-1), QTime(8, 0, 0)); }
  // A staging folder whose update manager can verify (build 800) or not (799).
  void stagedBuild(int build) {
    if (build >= 800)
      layOutStaging({"--debranded", "--build-file", "oskel" + std::to_string(build) + "_b1.txt"});
    else
      layOutStaging({"--build-file", "qorvaoskel" + std::to_string(build) + "_b1.txt"});
    writeFile(rooted("/stage/a.rpm"), "package a");
    writeFile(rooted("/stage/b.rpm"), "package b");
  }

  int verify(bool afterDeploy, bool force, int serviceStatus = CQORVAToolsServiceManager::NotInstalled) {
    m_manager = std::make_shared<ScriptedServiceManager>(serviceStatus, 0, 0);
    const QSharedPointer<CCommandExecutor> deregister(
        new CDeregisterCommandExecutor(false, false, m_manager, *m_rest, facade(), false, false));
    CVerifyCommandExecutor executor(false, false, facade(), deregister, m_manager, afterDeploy, force);
    m_logMark = m_log.text().size();
    vantis::test::StdoutCapture out;
    const int result = executor.execute();
    m_output = out.text();
    return result;
  }
  // VERIFY with the host booted `offset` seconds after the recorded time:
  // the uptime is set just past a second so that the boot time the run
  // reads is the one meant; a run that crossed a second anyway is repeated.
  int verifyWithBoot(int offset) {
    const std::string expected = recorded().addSecs(offset).toString(kTimeFormat).toStdString();
    for (int attempt = 0; attempt < 5; ++attempt) {
      pendingReboot();
      while (QDateTime::currentDateTime().time().msec() > 200) QThread::msleep(5);
      const QDateTime now = QDateTime::currentDateTime();
      const qint64 seconds = recorded().addSecs(offset).secsTo(now.addMSecs(-now.time().msec()));
      writeFile(rooted("/fake/esxcli/system_stats_uptime_get.out"),
                std::to_string(seconds * 1000000 + 200000) + "\n");
      const int result = verify(false, false);
      if (logged("current boot uptime detected as " + expected)) return result;
    }
    ADD_FAILURE() << "the boot time never came out as " << expected;
    return -1;
  }
  bool logged(const std::string &text) const {
    return m_log.text().find(text, m_logMark) != std::string::npos;
  }
  std::string componentResult(const char *file) const {
    bool found = false;
    const HSharedPtr record = inventory();
    if (record.isNull()) return "<none>";
    for (const HSharedPtr &entry : record->ghl(QStringLiteral("ComponentInventory"), found))
      if (entry->gs(QStringLiteral("ComponentFileName"), found) == QLatin1String(file))
        return entry->gs(QStringLiteral("DeploymentResult"), found).toStdString();
    return "<absent>";
  }
  static bool verifyRan() {
    const std::string log = rooted("/fake/oskel/calls.log");
    return fileExists(log) && readFile(log).find("verifyinputfile.txt") != std::string::npos;
  }
  static std::string key(int code) { return convertRetCodeToMessageID(code).toStdString(); }

  std::shared_ptr<ScriptedServiceManager> m_manager;
};

struct BootCase {
  int offset;
  int result;  // the run's result; the service status 11 when nothing is published
  const char *state;
  const char *messageId;
  const char *verifyAfter;
};

TEST_F(VerifyTest, RebootBoundariesInWholeSeconds) {
  const std::vector<BootCase> cases = {
      {5, 11, "InstalledPendingReboot", "Success", "autoVerify"},
      {6, 34, "Activated", "Success", "noVerify"},
      {-5, 11, "InstalledPendingReboot", "Success", "autoVerify"},
      {-6, 0, "InstalledPendingReboot", "RebootDetectionFailed", "autoVerify"},
  };
  for (const BootCase &c : cases) {
    SCOPED_TRACE("boot offset " + std::to_string(c.offset));
    const int result = verifyWithBoot(c.offset);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(requestStatus(), c.state);
    EXPECT_EQ(messageId(), c.messageId);
    EXPECT_EQ(rootText("Verify"), c.verifyAfter);
    const bool rebooted = c.offset == 6;
    EXPECT_EQ(printed("Requires reboot to activate some of the components"), !rebooted) << m_output;
    // A verified run records the boot time it found.
    if (rebooted) {
      EXPECT_EQ(rootText("LastBootUptime"), recorded().addSecs(6).toString(kTimeFormat).toStdString());
    }
  }
}

TEST_F(VerifyTest, UnreadableBootTimesAreNoReboot) {
  for (const char *recordedText : {"", "None", "2024-01-01 08:00:00"}) {
    SCOPED_TRACE(recordedText);
    setRoot("LastBootUptime", QString::fromLatin1(recordedText));
    EXPECT_EQ(verify(false, false), 11);
    EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
    EXPECT_EQ(rootText("Verify"), "autoVerify");
    EXPECT_TRUE(logged("Cannot tell whether the host rebooted since the deploy"));
  }
  // The host's uptime unreadable.
  setRoot("LastBootUptime", recorded().toString(kTimeFormat));
  writeFile(rooted("/fake/esxcli/system_stats_uptime_get.rc"), "1");
  EXPECT_EQ(verify(false, false), 11);
  EXPECT_EQ(requestStatus(), "InstalledPendingReboot");
  EXPECT_TRUE(logged("host boot time (unknown)"));
}

TEST_F(VerifyTest, NoAdviceToActivateWhereTheActivationRefuses) {
  setRoot("LastBootUptime", QStringLiteral("None"));
  for (const char *state : {"InstalledPendingReboot", "Activating"}) {
    SCOPED_TRACE(state);
    setSettings("RequestStatus", QString::fromLatin1(state));
    setRoot("Verify", QStringLiteral("autoVerify"));
    verify(false, false);
    EXPECT_TRUE(printed("Requires reboot to activate some of the components.")) << m_output;
    EXPECT_EQ(printed("Use -activate command to reboot"), std::string(state) == "InstalledPendingReboot")
        << m_output;
  }
}

TEST_F(VerifyTest, RefusedOnceVerifiedWhileVerifyingAndOutsideTheDeployStates) {
  struct Case {
    const char *verifyWord;
    const char *state;
    const char *message;
  };
  const std::vector<Case> cases = {
      {"noVerify", "InstalledPendingReboot",
       "Verify command is not allowed as verification is already performed"},
      {"NOVERIFY", "Activated", "Verify command is not allowed as verification is already performed"},
      {"verifying", "Activating", "Verify command is not allowed when verification is in progress"},
      {"autoVerify", "Staged", "Current deploy status is Staged. Verify command is not allowed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    setRoot("Verify", QString::fromLatin1(c.verifyWord));
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    EXPECT_EQ(verify(false, true), 15);
    EXPECT_TRUE(printed(c.message)) << m_output;
    EXPECT_EQ(requestStatus(), c.state);
    EXPECT_EQ(rootText("Verify"), c.verifyWord);
    EXPECT_TRUE(m_manager->calls.empty());
  }
}

TEST_F(VerifyTest, ForcedActivationEndsTheVerification) {
  setSettings("RequestStatus", QStringLiteral("Activating"));
  EXPECT_EQ(verify(false, true), 34);
  EXPECT_TRUE(printed("Force Verification successful")) << m_output;
  EXPECT_EQ(requestStatus(), "Activated");
  EXPECT_EQ(messageId(), "Success");
  EXPECT_FALSE(verifyRan());
  // Not left at "verifying": a later VERIFY says it is done, not running.
  EXPECT_EQ(rootText("Verify"), "noVerify");
  EXPECT_EQ(verify(false, true), 15);
  EXPECT_TRUE(printed("verification is already performed")) << m_output;
}

TEST_F(VerifyTest, MissingFilesFailTheActivation) {
  struct Case {
    const char *what;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"component", [] { ::unlink(rooted("/stage/b.rpm").c_str()); }},
      {"update-manager file", [] { ::unlink(rooted("/stage/gatherlogs.sh").c_str()); }},
      {"staging folder", [] { vantis::test::removeTree(rooted("/stage")); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    stagedBuild(753);
    pendingReboot();
    c.damage();
    EXPECT_EQ(verify(true, false), 76);
    EXPECT_EQ(requestStatus(), "ActivateFailed");
    EXPECT_EQ(messageId(), key(76));
    EXPECT_EQ(rootText("Verify"), "noVerify");
    EXPECT_TRUE(logged("Activation failed due to missing OSKEL files"));
  }
}

TEST_F(VerifyTest, TheOwnComponentMayBeAbsentAfterItsSelfUpdate) {
  ::unlink(rooted("/stage/b.rpm").c_str());
  setRoot("SelfUpdateStatus", QStringLiteral("Completed"));
  setRoot("VANTISCompName", QStringLiteral("b.rpm"));
  EXPECT_EQ(verify(true, false), 34);
  EXPECT_EQ(requestStatus(), "Activated");
  EXPECT_EQ(rootText("VANTISCompName"), "");
}

TEST_F(VerifyTest, FailedVerificationNamesTheComponents) {
  stagedBuild(800);
  scenario(R"({"verify":{"needs_install":["a.zip","b.zip","c.zip"]}})");
  EXPECT_EQ(verify(true, false), 74);
  EXPECT_TRUE(verifyRan());
  EXPECT_EQ(requestStatus(), "ActivateFailed");
  EXPECT_EQ(messageId(), key(74));
  const std::vector<std::string> records = remoteMessages();
  ASSERT_FALSE(records.empty());
  EXPECT_NE(std::find(records.begin(), records.end(), published(75) + "|a.zip,b.zip,c.zip"), records.end())
      << ::testing::PrintToString(records);
  EXPECT_EQ(rootText("Verify"), "noVerify");
  EXPECT_TRUE(printed("Verification failed")) << m_output;
}

TEST_F(VerifyTest, VerifiedOrNotVerifiableActivates) {
  for (const int build : {800, 799}) {
    SCOPED_TRACE("build " + std::to_string(build));
    stagedBuild(build);
    vantis::test::removeTree(rooted("/fake/oskel"));
    pendingReboot();
    EXPECT_EQ(verify(true, false), 34);
    EXPECT_EQ(verifyRan(), build == 800);
    EXPECT_EQ(requestStatus(), "Activated");
    EXPECT_EQ(messageId(), "Success");
    EXPECT_EQ(componentResult("a.rpm"), "Success");
    EXPECT_EQ(componentResult("b.rpm"), "Success");
    EXPECT_EQ(rootText("Verify"), "noVerify");
    EXPECT_TRUE(printed("Verification successful")) << m_output;
  }
}

TEST_F(VerifyTest, TheDeployStepMakesNoRebootCheck) {
  writeFile(rooted("/fake/esxcli/system_stats_uptime_get.rc"), "1");
  EXPECT_EQ(verify(true, false), 34);
  EXPECT_EQ(requestStatus(), "Activated");
  EXPECT_EQ(rootText("LastBootUptime"), "");
  const std::string calls = rooted("/fake/esxcli/calls.log");
  EXPECT_FALSE(fileExists(calls) && readFile(calls).find("uptime") != std::string::npos);
}

TEST_F(VerifyTest, AnActivatedOnDemandRequestTakesOffItsService) {
  setSettings("RequestStatus", QStringLiteral("Activated"));
  setRoot("Mode", QStringLiteral("OnDemand"));
  EXPECT_EQ(verify(false, false, CQORVAToolsServiceManager::Stopped), 0);
  EXPECT_TRUE(printed("Stopping and deregistering the service used for autoverification")) << m_output;
  EXPECT_EQ(m_manager->calls, (std::vector<std::string>{"status", "status", "uninstall"}));
  EXPECT_EQ(requestStatus(), "Activated");
  EXPECT_EQ(rootText("Verify"), "autoVerify");
  // Not installed: nothing to take off, and the status is the result.
  EXPECT_EQ(verify(false, false, CQORVAToolsServiceManager::NotInstalled), 11);
  EXPECT_EQ(m_manager->calls, (std::vector<std::string>{"status"}));
}

// ---------------------------------------------------------------------------
// A deploy cut short in its own verification, finished by the recovery step

class CutShortVerificationTest : public VerifyTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VerifyTest::SetUp());
    if (HasFatalFailure()) return;
    // The lock files of the other instances lie beside the program's folder.
    vantis::test::makeDirs(rooted("/opt/vantis/bin"));
    CGlobal::g_vantisBinDir.setPath(QString::fromStdString(rooted("/opt/vantis/bin")));
  }
  void TearDown() override {
    ::unlink(markPath().c_str());
    VerifyTest::TearDown();
  }
  static std::string markPath() { return rooted("/etc/config/vantis/deploy_verification"); }
  // The recovery step with the deploy chain's verification, as the factory
  // builds it.
  int recover(bool inService) {
    m_manager = std::make_shared<ScriptedServiceManager>(CQORVAToolsServiceManager::NotInstalled, 0, 0);
    const QSharedPointer<CCommandExecutor> deregister(
        new CDeregisterCommandExecutor(false, false, m_manager, *m_rest, facade(), false, false));
    CRecoverCommandExecutor recovery(inService, false, facade(), *m_rest, {});
    recovery.setDeployVerification(QSharedPointer<CCommandExecutor>(
        new CVerifyCommandExecutor(true, false, facade(), deregister, m_manager, true, false)));
    m_logMark = m_log.text().size();
    return recovery.execute();
  }
};

TEST_F(CutShortVerificationTest, StateTable) {
  struct Case {
    const char *name;
    const char *mark;  // the deploy's mark ("" none)
    const char *state;
    const char *verifyWord;
    bool ownerAlive = false;  // the service's work lock held elsewhere
    bool inService = false;
    bool missingComponent = false;
    // After.
    bool verified;
    const char *stateAfter;
    const char *verifyAfter;
    bool markAfter;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // name, mark, state, Verify, owner alive, in the service, component missing;
      // verified, state after, Verify after, mark after
      {"cut at Activating", "noAutoVerify", "Activating", "noAutoVerify", false, false, false,
       true, "Activated", "noVerify", false},
      {"cut while verifying", "autoVerify", "ACTIVATING", "verifying", false, false, false,
       true, "Activated", "noVerify", false},
      {"cut while verifying, in the service", "autoVerify", "Activating", "verifying", false, true, false,
       true, "Activated", "noVerify", false},
      {"cut while verifying, a component gone", "autoVerify", "Activating", "verifying", false, false, true,
       true, "ActivateFailed", "noVerify", false},
      {"a mark that holds no verify word", "junk", "Activating", "verifying", false, false, false,
       true, "Activated", "noVerify", false},
      {"the activation's Activating (no mark)", "", "Activating", "autoVerify", false, false, false,
       false, "Activating", "autoVerify", false},
      {"the deploy's owner still works on it", "autoVerify", "Activating", "verifying", true, false, false,
       false, "Activating", "verifying", true},
      {"outcome published, close missing", "autoVerify", "Activated", "verifying", false, false, false,
       false, "Activated", "noVerify", false},
      {"a mark left beside a later state", "autoVerify", "Staged", "autoVerify", false, false, false,
       false, "Staged", "autoVerify", false},
  };
  // clang-format on
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    stagedBuild(753);
    waitingInventory();
    if (c.missingComponent) ::unlink(rooted("/stage/b.rpm").c_str());
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    setSettings("MessageID", QStringLiteral("Success"));
    setRoot("Verify", QString::fromLatin1(c.verifyWord));
    setRoot("LastBootUptime", QStringLiteral("None"));
    ::unlink(markPath().c_str());
    if (*c.mark != '\0') writeFile(markPath(), std::string(c.mark) + "\n");
    std::unique_ptr<vantis::test::LockHolder> owner;
    if (c.ownerAlive) {
      owner = std::make_unique<vantis::test::LockHolder>(
          CGlobal::instanceLockPath(CGlobal::SERVICE_WORK_INSTANCE).toStdString());
      ASSERT_TRUE(owner->held());
    }

    EXPECT_EQ(recover(c.inService), 28);
    EXPECT_EQ(logged("Verifying before moving the state to activated"), c.verified);
    EXPECT_EQ(requestStatus(), c.stateAfter);
    EXPECT_EQ(rootText("Verify"), c.verifyAfter);
    EXPECT_EQ(fileExists(markPath()), c.markAfter);
    if (c.verified) {
      EXPECT_EQ(messageId(), key(c.missingComponent ? 76 : 34));
    }
  }
}

}  // namespace
