#pragma once
// Shared by the tests of the deploy executor: the executor over the facade
// stack and bxo-sim, with the real reboot and register executors (the fake
// esxcli, the host service manager under the path root) and recording ones
// for stage, start and verify; a staging folder laid out by the test
// bundle builder with the stand-in update manager; the request as staging
// leaves it; and readers of what the run wrote.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "ServiceTestSupport.h"
#include "TestSupport.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/CRebootCommandExecutor.h"
#include "deploy/CRegisterCommandExecutor.h"
#include "oskel/CSecurityUtilityLinux.h"

namespace vantis::test {

// Stands in for the stage, start and verify executors: counts its runs,
// notes the request state it found and answers with its result.
class RecordingExecutor : public CCommandExecutor {
 public:
  RecordingExecutor(CVANTISMetadataInterface &metadata, int result)
      : CCommandExecutor(false, false, metadata), m_result(result) {}
  int execute() override {
    ++runs;
    stateSeen = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus")).toStdString();
    if (effect) effect();
    return m_result;
  }
  bool isCommandAllowed() override { return true; }
  int runs = 0;
  std::string stateSeen;
  std::function<void()> effect;

 private:
  int m_result;
};

class InstallExecutorTest : public ExecutorStackTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    if (HasFatalFailure()) return;
    prepare();
  }
  void TearDown() override {
    m_executor.reset();
    ExecutorStackTest::TearDown();
  }

  // The request as staging left it, on the controller of the fixture.
  void prepare(const std::vector<std::string> &bundleOptions = {}) {
    for (const char *folder : {"/fake/oskel", "/fake/ps", "/fake/esxcli", "/fake/rpm", "/fake/systemctl",
                               "/stage", "/var/qorva", "/var/log/oskel", "/etc/init.d", "/tmp/QORVAOSKEL"})
      removeTree(rooted(folder));
    removeTree(logsFolder());
    setOskelRunning(false);
    layOutStaging(bundleOptions);
    // Beside the builder's components: the two that staging found applicable.
    writeFile(rooted("/stage/a.rpm"), "package a");
    writeFile(rooted("/stage/b.rpm"), "package b");
    makeDirs(rooted("/fake/esxcli"));
    makeDirs(rooted("/etc/init.d"));
    writeFile(rooted("/opt/vantis/scripts/vantisd"), readFile(sourceDir() + "/scripts/vantisd"));
    writeFile(rooted("/opt/vantis/scripts/vantis.service"),
              readFile(sourceDir() + "/scripts/vantis.service"));

    setSettings("RequestStatus", QStringLiteral("Staged"));
    setSettings("UpdateSubOperationAllowed", QStringLiteral("Ignore"));
    setSettings("OperationMode", QStringLiteral("Online"));
    setSettings("UriBaselineVersion", QStringLiteral("2024.01.0"));
    setFlag("SaveLogs", false);
    setFlag("DirectDeploy", false);
    setRoot("Mode", QStringLiteral("OnDemand"));
    setRoot("Verify", QStringLiteral("noAutoVerify"));
    setRoot("StagingDirectory", QStringLiteral("/stage"));
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false), 0);
    ASSERT_EQ(facade().setHIntent(
                  QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"),
                  CHIntent::toHIntentFromJson(QStringLiteral(
                      "{\"Action\":\"Always\",\"DelaySeconds\":60,\"RebootMessage\":\"Updates\"}"))),
              0);
    seedInventory({"a.rpm", "b.rpm"});
  }
  // The staging folder anew, trusted whatever the umask.
  void layOutStaging(const std::vector<std::string> &options) {
    removeTree(rooted("/stage"));
    std::vector<std::string> argv{"sh", sourceDir() + "/sim/bundle/make-bundle.sh", rooted("/stage"),
                                  "--staged"};
    argv.insert(argv.end(), options.begin(), options.end());
    const ChildResult built = runProgram(argv);
    ASSERT_EQ(built.exitCode, 0) << built.output;
    ::chmod(rooted("/stage").c_str(), 0755);
    ::chmod(rooted("/stage/x64").c_str(), 0755);
  }
  // The inventory that staging wrote: the staged components, none deployed.
  void seedInventory(const std::vector<std::string> &files) {
    CQORVAToolsSystemInventoryNS inventory;
    HIntentList components;
    for (const std::string &file : files) {
      HSharedPtr record(new CHIntent(QStringLiteral("ComponentInventory")));
      record->amm(QStringLiteral("ComponentFileName"), QString::fromStdString(file));
      record->amm(QStringLiteral("ComponentType"), QStringLiteral("Software"));
      record->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Staged"));
      components.append(record);
    }
    inventory.amm(QStringLiteral("ComponentInventory"), components, false);
    ASSERT_EQ(facade().setQORVAToolsSystemInventoryNS(inventory), 0);
  }

  // ---- The graph ----
  CInstallCommandExecutor &executor(bool rebootAfterDeploy = false, bool specialEnvironment = false) {
    m_stage = QSharedPointer<RecordingExecutor>::create(facade(), m_stageResult);
    m_verify = QSharedPointer<RecordingExecutor>::create(facade(), m_verifyResult);
    m_start = QSharedPointer<RecordingExecutor>::create(facade(), 0);
    // The deploy chains install the service files and leave starting to the
    // reboot.
    const QSharedPointer<CCommandExecutor> registerStep(
        new CRegisterCommandExecutor(false, false, std::make_shared<InitScriptServiceManager>(), m_start,
                                     QStringLiteral("/opt/vantis/bin/vantis"), facade(), true, true));
    const QSharedPointer<CCommandExecutor> reboot(
        new CRebootCommandExecutor(false, false, facade(), false, false));
    const QSharedPointer<CCommandExecutor> stage = m_realStage ? m_realStage : m_stage;
    m_executor = std::make_unique<CInstallCommandExecutor>(
        false, false, facade(), *m_rest, *m_controller, stage, reboot, registerStep, m_verify,
        QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux()), rebootAfterDeploy, specialEnvironment);
    return *m_executor;
  }
  // Runs a new graph with stdout captured; its result.
  int run(bool rebootAfterDeploy = false, bool specialEnvironment = false) {
    CInstallCommandExecutor &deploy = executor(rebootAfterDeploy, specialEnvironment);
    m_logMark = m_log.text().size();
    StdoutCapture out;
    const int result = deploy.execute();
    m_output = out.text();
    return result;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }

  // ---- Fixtures of the stand-ins ----
  static std::string rooted(const std::string &path) { return vantis::rootedPath(path); }
  static std::string logsFolder() { return CGlobal::g_engineTmpDir.absolutePath().toStdString() + "/logs"; }
  static void setOskelRunning(bool running) {
    writeFile(rooted("/fake/ps/e_o_args_.out"),
              running ? "/sbin/init\n/stage/x64/qorvaoskel_service_x64 -d\n" : "/sbin/init\n");
  }
  static void scenario(const std::string &json) {
    makeDirs(rooted("/fake/oskel"));
    writeFile(rooted("/fake/oskel/scenario.json"), json);
  }
  // The stand-in's deploy step.
  static void deployStep(const std::string &json) { scenario("{\"deploy\":" + json + "}"); }
  // How often the update manager was started for a deploy.
  static int deployRuns() {
    const std::string log = rooted("/fake/oskel/calls.log");
    if (!fileExists(log)) return 0;
    const std::string calls = readFile(log);
    int n = 0;
    for (auto at = calls.find("deployinputfile.txt"); at != std::string::npos;
         at = calls.find("deployinputfile.txt", at + 1))
      ++n;
    return n;
  }
  static int reboots() {
    const std::string log = rooted("/fake/esxcli/calls.log");
    if (!fileExists(log)) return 0;
    const std::string calls = readFile(log);
    int n = 0;
    for (auto at = calls.find("system\tshutdown\treboot"); at != std::string::npos;
         at = calls.find("system\tshutdown\treboot", at + 1))
      ++n;
    return n;
  }
  static std::vector<std::string> gatheredArchives() {
    std::vector<std::string> names;
    for (const QString &name :
         QDir(QString::fromStdString(logsFolder())).entryList({QStringLiteral("Deploy_*")}, QDir::Files))
      names.push_back(name.toStdString());
    return names;
  }

  // ---- What the run wrote ----
  // The request states in the order the last run wrote them.
  std::vector<std::string> statesWritten() const {
    std::vector<std::string> states;
    const std::string text = m_log.text().substr(m_logMark);
    const std::string mark = "State successfully set to ";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      const auto begin = at + mark.size();
      states.push_back(text.substr(begin, text.find_first_of(" \r\n[", begin) - begin));
    }
    return states;
  }
  std::string requestStatus() const { return remoteText(kSettingsUri, "RequestStatus"); }
  std::string messageId() const { return remoteText(kSettingsUri, "MessageID"); }
  std::string rootText(const char *member) const { return remoteText(kRootUri, member); }
  HSharedPtr inventory() const { return stored(kInventoryUri); }
  void setFlag(const char *member, bool value) {
    ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QString::fromLatin1(member), value), 0) << member;
  }

  int m_stageResult = 34;
  int m_verifyResult = 34;
  QSharedPointer<RecordingExecutor> m_stage;
  // When set, the graph stages with it in place of the recording stage.
  QSharedPointer<CCommandExecutor> m_realStage;
  QSharedPointer<RecordingExecutor> m_verify;
  QSharedPointer<RecordingExecutor> m_start;
  std::unique_ptr<CInstallCommandExecutor> m_executor;
  std::string m_output;
  std::size_t m_logMark = 0;
};

}  // namespace vantis::test
