// The service: the daemon run in a child process (pid file, published
// state, stop signal), the polling step's interval and self-update watch,
// the automatic pass against the update modes that seeded controller data
// describe, the controller-queue automatic mode's choice of command, the
// recovery marker, and a pass that throws.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "ApplicationTestSupport.h"
#include "Clock.h"
#include "Constants.h"
#include "LockHolderSupport.h"
#include "ServiceTestSupport.h"

using namespace vantis::test;

namespace {

const std::string kQueueItem = "/redfish/v1/UpdateService/UpdateTaskQueue/1/";

std::string rooted(const std::string &path) {
  return vantis::rootedPath(path);
}

// The log wraps long entries at a blank, which it drops: texts are compared
// without blanks and line ends.
std::string squeezed(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n'; }),
             text.end());
  return text;
}

// ---------------------------------------------------------------------------
// The two tables of their own

TEST(ServiceTables, PollingIntervalFollowsTheMinutesAndAPendingSchedule) {
  struct Case {
    int minutes;
    bool schedule;
    int expected;
  };
  const Case cases[] = {
      {14, true, 840000},   {15, true, 600000},      {15, false, 900000}, {2, false, 120000},
      {1440, true, 600000}, {1440, false, 86400000}, {0, true, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CQORVATOOLSApplication::pollingInterval(c.minutes, c.schedule), c.expected)
        << c.minutes << " " << c.schedule;
}

TEST(ServiceTables, QueueAutoModeStartsDeployOrDeployRebootByModeRequestorAndState) {
  struct Case {
    const char *mode;
    const char *requestor;
    const char *state;
    int expected;
  };
  const Case cases[] = {
      // The administrator starts it in any state.
      {"AutoDeploy", "OS Administrator", "Idle", 4},
      {"autodeploy", "os administrator", "Idle", 4},
      {"AUTODEPLOYREBOOT", "OS ADMINISTRATOR", "Idle", 5},
      // Another requestor only in the states of a request under way.
      {"autodeploy", "Gandro", "Staged", 4},
      {"autodeploy", "Gandro", "installing", 4},
      {"autoDeploy", "Gandro", "SCHEDULED", 4},
      {"autodeploy", "Gandro", "Idle", 0},
      {"autodeploy", "Gandro", "InstalledPendingReboot", 0},
      {"autodeployreboot", "Gandro", "InstalledPendingReboot", 5},
      {"AutoDeployReboot", "Gandro", "staged", 5},
      {"autodeployreboot", "Gandro", "Activated", 0},
      // Other modes never deploy.
      {"autostage", "OS Administrator", "Staged", 0},
      {"ondemand", "OS Administrator", "Staged", 0},
      {"autodeployrebootnow", "OS Administrator", "Staged", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(
        CQORVATOOLSApplication::ostrelAutoModeCommand(
            QString::fromLatin1(c.mode), QString::fromLatin1(c.requestor), QString::fromLatin1(c.state)),
        c.expected)
        << c.mode << " / " << c.requestor << " / " << c.state;
}

TEST(ServiceTables, GenerationTextAboveNineOrUnreadableCountsAsCurrent) {
  const std::map<std::string, bool> cases = {{"Serak10", true}, {"Serak 11", true}, {"serak 9", false},
                                             {"Serak1", false}, {"", true},         {"Serak x", true}};
  for (const auto &c : cases)
    EXPECT_EQ(CQORVATOOLSApplication::isSerak10orHigher(QString::fromStdString(c.first)), c.second)
        << c.first;
}

TEST(ServiceStart, WithoutTheApplicationObjectTheServiceDoesNotStart) {
  MainLogCapture log;
  ASSERT_TRUE(log.start(rooted("/var/tmp/vantis/start.log")));
  startOnLinuxAsService();
  EXPECT_TRUE(log.contains("startOnLinuxAsService:pQORVAToolsApplication is NULL"));
  EXPECT_FALSE(log.contains("Service started"));
  EXPECT_FALSE(fileExists(servicePidFile()));
}

// ---------------------------------------------------------------------------
// Over the controller

class ServiceTest : public ApplicationTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApplicationTest::SetUp());
    // The pass restarts the process's logger: the service log is the
    // program's own, not the capture's.
    m_log.stop();
    // What an earlier test of this process left in the shared root.
    QFile::remove(CQORVATOOLSApplication::recoveryMarkerFile());
    removeTree(rooted("/var/run"));
    restartServiceLog();
    ASSERT_NE(CGlobal::gp_logger, nullptr);
  }
  void TearDown() override {
    CGlobal::unInitializeVANTISLogger();
    ApplicationTest::TearDown();
  }

  // ---- The service log ----
  std::string serviceLog() const {
    std::string all;
    const QDir folder(QString::fromStdString(m_work));
    for (const QString &name :
         folder.entryList({QStringLiteral("vantisservice_*.log")}, QDir::Files, QDir::Name))
      all += readFile(folder.filePath(name).toStdString());
    return squeezed(all);
  }
  std::size_t serviceCount(const std::string &text) const {
    const std::string all = serviceLog();
    const std::string what = squeezed(text);
    std::size_t n = 0;
    for (auto at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }
  bool serviceHas(const std::string &text) const { return serviceCount(text) > 0; }
  // Waits on the wall clock for the text; false after a minute.
  bool waitForLog(const std::string &text) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!serviceHas(text)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The log afresh, for the next case of a table.
  void restartServiceLog() {
    CGlobal::unInitializeVANTISLogger();
    const QDir folder(QString::fromStdString(m_work));
    for (const QString &name : folder.entryList({QStringLiteral("vantisservice_*.log")}, QDir::Files))
      QFile::remove(folder.filePath(name));
    CGlobal::initializeVANTISLogger(QStringLiteral("vantisservice"));
  }
  std::size_t passes() const { return serviceCount("Mode of update is detected as"); }

  // ---- Data sets ----
  void setRoot(const char *member, const char *value) {
    ASSERT_EQ(appFacade().setString(QORVATOOLS_NS, QString::fromLatin1(member), QString::fromLatin1(value)),
              0)
        << member;
  }
  void setSettings(const char *member, const char *value) {
    ASSERT_EQ(appFacade().setString(QORVATOOLS_SETTINGS_NS, QString::fromLatin1(member),
                                    QString::fromLatin1(value)),
              0)
        << member;
  }
  void setMinutes(int minutes) {
    ASSERT_EQ(appFacade().setInteger(QORVATOOLS_NS, QStringLiteral("PollingIntervalInMinutes"), minutes), 0);
  }
  void enableQueue(bool enabled) {
    ASSERT_EQ(appFacade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("EnableBxoQueuedUpdates"), enabled),
              0);
  }
  // One queue item in the state, or none.
  void queueItem(const char *state) {
    if (state == nullptr) {
      m_sim->control("rest-delete " + kQueueItem);
      return;
    }
    put(kQueueItem, std::string("{\"@odata.id\":\"") + kQueueItem + "\",\"Name\":\"one\",\"State\":\"" +
                        state + "\",\"Command\":\"Wait\",\"UpdatableBy\":[\"Bmc\"]}");
  }
  // The controller's document with one member changed (null: removed),
  // written behind the program's back.
  void changeRemote(const std::string &path, const char *member, const QJsonValue &value) {
    QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(storedText(path))).object();
    ASSERT_FALSE(document.isEmpty()) << path;
    if (value.isNull())
      document.remove(QLatin1String(member));
    else
      document.insert(QLatin1String(member), value);
    put(path, QJsonDocument(document).toJson(QJsonDocument::Compact).toStdString());
  }
  HSharedPtr remoteRebootOptions() const {
    const HSharedPtr settings = stored(kSettingsUri);
    bool found = false;
    return settings.isNull() ? HSharedPtr() : settings->gh(QStringLiteral("RebootOptions"), found);
  }

  // ---- The fake host tools' call records, as one text ----
  std::string toolCalls() const {
    std::string all;
    const QDir fakes(QString::fromStdString(rooted("/fake")));
    for (const QString &tool : fakes.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      const std::string calls = fakes.filePath(tool + QStringLiteral("/calls.log")).toStdString();
      if (fileExists(calls)) all += tool.toStdString() + ":" + readFile(calls);
    }
    return all;
  }
};

// The child's exit status, 128 + the signal that ended it, or -2 when it
// did not end within a minute (it is then killed).
int waitForChild(pid_t child) {
  for (int i = 0; i < 600; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -2;
}

// ---------------------------------------------------------------------------
// The daemon in a child process

class ServiceRunTest : public ServiceTest {
 protected:
  // The service in a child of the test, with the clock at `scale`.
  pid_t startService(const char *scale) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("VANTIS_TIME_SCALE", scale, 1);
      startOnLinuxAsService();
      ::_exit(0);
    }
    return child;
  }
};

TEST_F(ServiceRunTest, RunsItsFirstPassAtStartAndStopsOnTheSignalDuringASleep) {
  makeDirs(rooted("/var/run"));
  storeCredentialsRecord(false);
  setMinutes(60);
  ASSERT_EQ(appFacade().setString(QORVATOOLS_NS, QStringLiteral("ServiceState"), QStringLiteral("Stopped")),
            0);

  // Each sleep takes 2.5 s, a step a few milliseconds.
  const pid_t child = startService("2");
  ASSERT_GT(child, 0);
  ASSERT_TRUE(waitForLog("PollingIntervalInMinutes=60 minutes")) << serviceLog();
  EXPECT_TRUE(serviceHas("Running automode on service start"));
  EXPECT_EQ(passes(), 1u);
  EXPECT_TRUE(serviceHas("Successfully set the isread flag to true"));
  EXPECT_EQ(storedIsRead(), 1);
  EXPECT_EQ(readFile(servicePidFile()), std::to_string(child));
  EXPECT_EQ(remoteText(kRootUri, "ServiceState"), "Running");
  EXPECT_EQ(localText(kLocalRoot, "ServiceState"), "Running");

  // The child sleeps now; a step after the signal would make the missing
  // inventory file again.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(QFile::remove(QString::fromStdString(localPath(kLocalInventory))));
  ASSERT_EQ(::kill(child, SIGUSR1), 0);
  EXPECT_EQ(waitForChild(child), 0);

  EXPECT_FALSE(fileExists(localPath(kLocalInventory)));
  EXPECT_FALSE(serviceHas("initializing System Inventory Db")) << serviceLog();
  EXPECT_TRUE(serviceHas("In killSignalHandler(); received kill signal"));
  EXPECT_TRUE(serviceHas("Service stopped"));
  EXPECT_FALSE(fileExists(servicePidFile()));
  EXPECT_EQ(remoteText(kRootUri, "ServiceState"), "Stopped");
  EXPECT_EQ(localText(kLocalRoot, "ServiceState"), "Stopped");
  EXPECT_EQ(storedIsRead(), 0);
  EXPECT_EQ(passes(), 1u);
}

TEST_F(ServiceRunTest, NoPidFileEndsTheServiceBeforeTheLoop) {
  // A file where the pid file's folder should be.
  writeFile(rooted("/var/run"), "not a folder\n");
  ASSERT_EQ(appFacade().setString(QORVATOOLS_NS, QStringLiteral("ServiceState"), QStringLiteral("Stopped")),
            0);
  const pid_t child = startService("100");
  ASSERT_GT(child, 0);
  EXPECT_EQ(waitForChild(child), 0);
  EXPECT_TRUE(serviceHas("writeLinuxServicePidToFile:not able to create a pid file")) << serviceLog();
  EXPECT_FALSE(serviceHas("Starting polling loop"));
  EXPECT_EQ(passes(), 0u);
  EXPECT_EQ(remoteText(kRootUri, "ServiceState"), "Running");
  EXPECT_EQ(localText(kLocalRoot, "ServiceState"), "Running");
}

// ---------------------------------------------------------------------------
// The polling step and the wait, in this process

TEST_F(ServiceTest, WaitBetweenStepsIsSixtyTimesTheMinutesInMilliseconds) {
  setMinutes(1440);
  const vantis::ElapsedTimer stopwatch;
  app().waitForPollingInterval();
  // 18 whole sleeps of 5 s; never the 24 hours of the setting.
  EXPECT_GE(stopwatch.elapsedMilliseconds(), 86400);
  EXPECT_LT(stopwatch.elapsedMilliseconds(), 1800000);
}

TEST_F(ServiceTest, IdleStepsReadOnlyLocalFiles) {
  setMinutes(60);
  app().doPolling();
  ASSERT_EQ(passes(), 1u) << serviceLog();
  clearCount();
  const std::string calls = toolCalls();
  for (int i = 0; i < 5; ++i) app().doPolling();
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(toolCalls(), calls);
  EXPECT_EQ(passes(), 1u);
  EXPECT_EQ(serviceCount("PollingIntervalInMinutes=60 minutes"), 1u);
}

TEST_F(ServiceTest, SecondPassRunsOnceTheIntervalHasPassedAndNotBefore) {
  // The clock reads the scale at every look: at 1 the two hours cannot pass
  // during idle steps however slow they are, and at 10000 they take 720 ms.
  ::setenv("VANTIS_TIME_SCALE", "10000", 1);
  setMinutes(120);
  app().doPolling();
  ASSERT_EQ(passes(), 1u) << serviceLog();
  ::setenv("VANTIS_TIME_SCALE", "1", 1);
  for (int i = 0; i < 3; ++i) app().doPolling();
  EXPECT_EQ(passes(), 1u);
  EXPECT_FALSE(serviceHas("Polling interval reached"));

  ::setenv("VANTIS_TIME_SCALE", "10000", 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (passes() < 2 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app().doPolling();
  }
  EXPECT_EQ(passes(), 2u);
  EXPECT_EQ(serviceCount("Polling interval reached"), 1u);
  EXPECT_EQ(serviceCount("Running automode"), 2u);  // with the one on service start

  // Counted again from the end of that pass.
  ::setenv("VANTIS_TIME_SCALE", "1", 1);
  for (int i = 0; i < 3; ++i) app().doPolling();
  EXPECT_EQ(passes(), 2u);
}

TEST_F(ServiceTest, SelfUpdateHoldsThePassBackUntilItEndsOrSixHoursHavePassed) {
  // A step's wait stands for 200 s: past the 30 s between refreshes and the
  // two minutes between passes. Six hours take 21.6 s, far more than the
  // steps of a held pass need on a loaded machine.
  ::setenv("VANTIS_TIME_SCALE", "1000", 1);
  setMinutes(2);
  setRoot("SelfUpdateStatus", "InProgress");
  const auto step = [this]() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    app().doPolling();
  };

  app().doPolling();
  EXPECT_TRUE(serviceHas("Self update is in progress; skipping automode execution")) << serviceLog();
  EXPECT_FALSE(serviceHas("Running automode on service start"));
  clearCount();
  for (int i = 0; i < 4; ++i) step();
  EXPECT_EQ(passes(), 0u);
  EXPECT_GE(serviceCount("Polling interval reached"), 1u);
  // The root and settings refreshed from the controller while it runs.
  EXPECT_GE(serviceCount("waiting for completion before resuming normal auto mode execution"), 1u);
  EXPECT_GT(count("method=GET path=" + kRootUri), 0);

  // The self-update ends on the controller: the pass runs in the step that sees it.
  changeRemote(kRootUri, "SelfUpdateStatus", QStringLiteral("Completed"));
  for (int i = 0; i < 4 && !serviceHas("VANTIS Service is going to resume"); ++i) {
    const std::size_t before = passes();
    step();
    EXPECT_EQ(passes(), before + (serviceHas("VANTIS Service is going to resume") ? 1u : 0u));
  }
  EXPECT_TRUE(
      serviceHas("Self update process is completed and VANTIS Service is going to resume the normal mode"));
  EXPECT_EQ(passes(), 1u);

  // A self-update that never reports its end holds the pass for six hours.
  restartServiceLog();
  setRoot("SelfUpdateStatus", "InProgress");
  step();
  step();
  const std::size_t held = serviceCount("Self update is in progress");
  EXPECT_GE(held, 1u);
  EXPECT_EQ(passes(), 0u);
  // The clock reads the scale at every look: at this one the 200 ms since
  // the hold began stand for more than six hours.
  ::setenv("VANTIS_TIME_SCALE", "1000000", 1);
  step();
  ::setenv("VANTIS_TIME_SCALE", "1000", 1);
  // The watch ends silently.
  EXPECT_EQ(serviceCount("Self update is in progress"), held);
  EXPECT_EQ(localText(kLocalRoot, "SelfUpdateStatus"), "InProgress");
  for (int i = 0; i < 20 && passes() == 0; ++i) step();
  EXPECT_EQ(passes(), 1u) << serviceLog();
  EXPECT_EQ(serviceCount("Self update is in progress"), held);
}

TEST_F(ServiceTest, APassThatThrowsIsLoggedAndPollingGoesOn) {
  ::setenv("VANTIS_TIME_SCALE", "10000", 1);
  setMinutes(2);
  // The controller's settings lack a member that the update-mode test reads.
  changeRemote(kSettingsUri, "EnableBxoQueuedUpdates", QJsonValue());
  app().doPolling();
  EXPECT_TRUE(serviceHas("Application error: ")) << serviceLog();
  EXPECT_TRUE(serviceHas("EnableBxoQueuedUpdates"));
  EXPECT_EQ(passes(), 0u);

  changeRemote(kSettingsUri, "EnableBxoQueuedUpdates", false);
  for (int i = 0; i < 10 && passes() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app().doPolling();
  }
  EXPECT_EQ(passes(), 1u) << serviceLog();
  EXPECT_EQ(serviceCount("Application error: "), 1u);
}

// ---------------------------------------------------------------------------
// The automatic pass

TEST_F(ServiceTest, PassActsOnTheUpdateModeOfTheSeededQueueAndRequest) {
  setRoot("Mode", "ondemand");
  struct Case {
    const char *name;
    bool enabled;
    const char *itemState;
    const char *requestor;
    const char *expected;
  };
  const Case cases[] = {
      {"84", true, nullptr, "OS Administrator",
       "No action needed, firmware deployment request is empty and Bxo queue is empty."},
      {"85", false, "Pending", "OS Administrator",
       "A legacy update is initiated on a VMWare system. Skipping the request"},
      {"86", true, "Pending", "os administrator", "Mode is not auto mode, exiting"},
      {"88", true, "InProgress", "os administrator", "Mode is not auto mode, exiting"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    restartServiceLog();
    enableQueue(c.enabled);
    queueItem(c.itemState);
    setRoot("OperationRequestor", c.requestor);
    setSettings("RequestStatus", "Staged");
    setSettings("UriBaseline", "https://repository.example/baseline.iso");
    app().executeAutoMode();
    EXPECT_TRUE(serviceHas(std::string("Mode of update is detected as ") + c.name + ".")) << serviceLog();
    EXPECT_TRUE(serviceHas(c.expected));
    // Only mode 86 for the administrator clears the legacy request first.
    const bool cleared = std::string(c.name) == "86";
    EXPECT_EQ(remoteText(kSettingsUri, "UriBaseline"),
              cleared ? "None" : "https://repository.example/baseline.iso");
    EXPECT_EQ(remoteText(kSettingsUri, "RequestStatus"), cleared ? "Idle" : "Staged");
    EXPECT_EQ(localText(kLocalSettings, "RequestStatus"), cleared ? "Idle" : "Staged");
  }

  // Another requestor in mode 86 keeps the request.
  restartServiceLog();
  enableQueue(true);
  queueItem("Pending");
  setRoot("OperationRequestor", "Gandro");
  setSettings("RequestStatus", "Staged");
  app().executeAutoMode();
  EXPECT_TRUE(serviceHas("Mode of update is detected as 86.")) << serviceLog();
  EXPECT_EQ(remoteText(kSettingsUri, "RequestStatus"), "Staged");

  // A queue that cannot be read.
  restartServiceLog();
  status("500 count=3 path=/redfish/v1/UpdateService/UpdateTaskQueue/ query=$expand=.");
  app().executeAutoMode();
  ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
  EXPECT_TRUE(serviceHas("Mode of update is detected as 1.")) << serviceLog();
  EXPECT_TRUE(serviceHas("Not able to determine the update mode"));
}

TEST_F(ServiceTest, CompletedQueueResetsTheRebootBookkeepingUnlessTheActionIsIfNeededOrNo) {
  struct Case {
    const char *action;
    bool rewritten;
  };
  for (const Case &c : {Case{"Always", true}, Case{"ifneeded", true}, Case{"Yes", true},
                        Case{"IfNeeded", false}, Case{"No", false}}) {
    SCOPED_TRACE(c.action);
    restartServiceLog();
    enableQueue(true);
    queueItem("Complete");
    setSettings("MessageID", convertRetCodeToMessageID(89).toLatin1().constData());
    setRoot("LastBootUptime", "20260101120000");
    HSharedPtr options(new CHIntent());
    options->amm(QStringLiteral("Action"), QString::fromLatin1(c.action));
    options->amm(QStringLiteral("DelaySeconds"), 300);
    options->amm(QStringLiteral("RebootMessage"), QStringLiteral("Planned"));
    ASSERT_EQ(appFacade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"), options), 0);

    app().executeAutoMode();
    EXPECT_TRUE(serviceHas("Mode of update is detected as 89.")) << serviceLog();
    EXPECT_TRUE(serviceHas("No action needed, Bxo queued firmware/software update is completed."));
    EXPECT_EQ(remoteText(kRootUri, "LastBootUptime"), "None");
    const HSharedPtr stored = remoteRebootOptions();
    ASSERT_FALSE(stored.isNull());
    bool found = false;
    EXPECT_EQ(stored->gs(QStringLiteral("Action"), found).toStdString(), c.rewritten ? "IfNeeded" : c.action);
    EXPECT_EQ(stored->gi(QStringLiteral("DelaySeconds"), found), c.rewritten ? 60 : 300);
    EXPECT_EQ(stored->gs(QStringLiteral("RebootMessage"), found).toStdString(),
              c.rewritten ? "Rebooting this server" : "Planned");
    const HSharedPtr local = appFacade().getHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
    ASSERT_FALSE(local.isNull());
    EXPECT_EQ(local->gs(QStringLiteral("Action"), found).toStdString(), c.rewritten ? "IfNeeded" : c.action);
  }
}

TEST_F(ServiceTest, QueueAutoModeResultsByMode) {
  struct Case {
    const char *mode;
    int expected;
    const char *logged;
  };
  const Case cases[] = {
      {"ondemand", 1, "Mode is not auto mode, exiting"},
      {"AutoStage", 0, "auto mode is AutoStage : nothing to be done"},
      {"autoupdate", 1, "Unknown Auto mode : autoupdate"},
      {"autodeploy", 1, "Operation Requestor is Gandro and Request state is Idle, not starting deployment"},
  };
  setRoot("OperationRequestor", "Gandro");
  setSettings("RequestStatus", "Idle");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    restartServiceLog();
    setRoot("Mode", c.mode);
    EXPECT_EQ(app().executeOstrelAutoMode(), c.expected);
    EXPECT_TRUE(serviceHas(c.logged)) << serviceLog();
    EXPECT_FALSE(serviceHas("Performing deployment"));
    if (c.expected == 0) {
      EXPECT_TRUE(serviceHas("change the auto mode to autodeploy or autodeployreboot."));
    }
  }

  // The states that start a deployment build the queued graph, which asks
  // for the automatic verification.
  for (const char *mode : {"AutoDeploy", "autodeployreboot"}) {
    SCOPED_TRACE(mode);
    restartServiceLog();
    setRoot("Mode", mode);
    setRoot("Verify", "noAutoVerify");
    setSettings("RequestStatus", std::string(mode) == "AutoDeploy" ? "Staged" : "InstalledPendingReboot");
    app().executeOstrelAutoMode();
    EXPECT_TRUE(serviceHas("Performing deployment")) << serviceLog();
    EXPECT_EQ(remoteText(kRootUri, "Verify"), "autoVerify");
  }

  // A live on-demand command (its lock held by another process) keeps the
  // pass from deploying beside it.
  const std::string onDemandLock = CGlobal::instanceLockPath(CGlobal::ONDEMAND_INSTANCE).toStdString();
  makeDirs(QFileInfo(QString::fromStdString(onDemandLock)).path().toStdString());
  const LockHolder onDemand(onDemandLock);
  ASSERT_TRUE(onDemand.held());
  restartServiceLog();
  setRoot("Mode", "AutoDeploy");
  setSettings("RequestStatus", "Staged");
  EXPECT_EQ(app().executeOstrelAutoMode(), 0);
  EXPECT_FALSE(serviceHas("Performing deployment")) << serviceLog();
  EXPECT_EQ(remoteText(kSettingsUri, "RequestStatus"), "Staged");
}

// The recovery marker: the deploy finish completes the initialisation
// first. While a settings file does not import the marker stays and the
// pass ends there, its error sent to the controller's event log; once the
// file imports the initialisation completes and the pass goes on.
TEST_F(ServiceTest, RecoveryMarkerRunsTheDeployFinishBeforeThePass) {
  const std::string marker = CQORVATOOLSApplication::recoveryMarkerFile().toStdString();
  const std::string settings = rooted("/usr/local/vantis/vantis_cfg.dat");
  writeFile(marker, "");
  writeFile(settings, "[<COLOUR>]\nblue\n");
  ASSERT_TRUE(m_sim->controlOk("events-clear"));
  app().executeAutoMode();
  EXPECT_TRUE(serviceHas("In CQORVATOOLSApplication::recoverInitialisation()")) << serviceLog();
  EXPECT_TRUE(serviceHas("Performing recovery of initialisation"));
  EXPECT_EQ(passes(), 0u);
  EXPECT_TRUE(fileExists(marker));
  EXPECT_TRUE(fileExists(settings));
  bool flushed = false;
  for (const std::string &line : m_sim->events())
    flushed |= BxoSimHarness::unhex(BxoSimHarness::jsonField(line, "data")).find("vantis_cfg.dat") !=
               std::string::npos;
  EXPECT_TRUE(flushed);

  writeFile(settings, "[<POLLINGINTERVALINMINUTES>]\n45\n");
  restartServiceLog();
  app().executeAutoMode();
  EXPECT_FALSE(fileExists(marker)) << serviceLog();
  EXPECT_FALSE(fileExists(settings));
  EXPECT_EQ(remoteText(kRootUri, "PollingIntervalInMinutes"), "45");
  EXPECT_EQ(passes(), 1u);
  QFile::remove(QString::fromStdString(settings));
}

// The legacy pass recovers an interrupted stage and goes on.
TEST_F(ServiceTest, LegacyAutoModeGoesOnAfterItsRecovery) {
  setRoot("Mode", "ondemand");
  setSettings("RequestStatus", "Staging");
  EXPECT_EQ(app().executeLegacyAutoMode(), 0);
  EXPECT_EQ(remoteText(kSettingsUri, "RequestStatus"), "StageFailed");
  EXPECT_FALSE(serviceHas("VANTIS Recovery failed")) << serviceLog();
  EXPECT_TRUE(serviceHas("Mode is set to ondemand; nothing to do"));
}

// Each automatic pass recovers a request that a cut-off run left in
// "Staging" or "Installing", unless a live on-demand command owns it; the
// service's work lock is held for that work only.
TEST_F(ServiceTest, PassRecoversACutOffRequestWhoseOwnerIsGone) {
  setRoot("Mode", "ondemand");
  setSettings("RequestStatus", "Installing");
  const std::string onDemandLock = CGlobal::instanceLockPath(CGlobal::ONDEMAND_INSTANCE).toStdString();
  const std::string workLock = CGlobal::instanceLockPath(CGlobal::SERVICE_WORK_INSTANCE).toStdString();
  ASSERT_FALSE(onDemandLock.empty());
  makeDirs(QFileInfo(QString::fromStdString(onDemandLock)).path().toStdString());
  {
    const LockHolder onDemand(onDemandLock);
    ASSERT_TRUE(onDemand.held());
    app().executeAutoMode();
    EXPECT_TRUE(serviceHas("Another instance of VANTIS is running; request state Installing left to it"))
        << serviceLog();
    EXPECT_EQ(remoteText(kSettingsUri, "RequestStatus"), "Installing");
  }
  restartServiceLog();
  app().executeAutoMode();
  EXPECT_EQ(remoteText(kSettingsUri, "RequestStatus"), "InstallFailed") << serviceLog();
  EXPECT_EQ(remoteText(kSettingsUri, "MessageID"), "RecoveryDeployFailed");
  EXPECT_EQ(localText(kLocalSettings, "RequestStatus"), "InstallFailed");
  const LockHolder afterThePass(workLock);
  EXPECT_TRUE(afterThePass.held()) << "the pass kept the service's work lock";
}

TEST_F(ServiceTest, SystemGenerationComesFromTheProductName) {
  const std::string fixture = rooted("/fake/dmidecode/t_1");
  writeFile(fixture + ".out",
            "System Information\n\tManufacturer: Qorva\n\tProduct Name: Qorva DL380 Serak10\n");
  QString generation;
  EXPECT_EQ(CQORVATOOLSApplication::getSystemGeneration(generation), 0);
  EXPECT_EQ(generation.toStdString(), "Serak10");
  EXPECT_TRUE(CQORVATOOLSApplication::isSerak10orHigher(generation));

  writeFile(fixture + ".out", "System Information\n\tProduct Name: Qorva DL380\n");
  EXPECT_EQ(CQORVATOOLSApplication::getSystemGeneration(generation), 1);
  writeFile(fixture + ".out", "");
  writeFile(fixture + ".rc", "1\n");
  EXPECT_EQ(CQORVATOOLSApplication::getSystemGeneration(generation), 1);
}

// ---------------------------------------------------------------------------
// One automatic pass that deploys the queue

class AutoDeployPassTest : public ServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServiceTest::SetUp());
    // The first start cleared the controller's documents, its clock's too.
    const std::string clock = "/redfish/v1/Managers/1/DateTime/";
    put(clock, "{\"@odata.id\":\"" + clock + "\",\"DateTime\":\"\",\"DateTimeLocalOffset\":\"+00:00\"}");
    ASSERT_TRUE(m_sim->controlOk("clock-set offset=0"));
    makeDirs(rooted("/opt/vantis/tmp/staging"));
    makeDirs(rooted("/fake/esxcli"));
    setRoot("StagingDirectory", "/opt/vantis/tmp/staging");
  }
  // A repository component holding a software bundle that the fake esxcli
  // takes as an offline bundle: its URI.
  std::string addComponent(const std::string &file) {
    const TempDir work("vantis-zip");
    writeFile(work.file("index.xml"), "<vendor/>");
    writeFile(work.file("vib.vib"), "payload");
    for (const auto &argv :
         {std::vector<std::string>{"zip", "-qj", work.file("drv.zip"), work.file("index.xml"),
                                   work.file("vib.vib")},
          std::vector<std::string>{"zip", "-qj", work.file("out.zip"), work.file("drv.zip")}}) {
      const ChildResult made = runProgram(argv);
      EXPECT_EQ(made.exitCode, 0) << made.output;
    }
    const std::string record =
        "{\"Name\":\"Component\",\"Version\":\"1.0.0\",\"UpdatableBy\":[\"RuntimeAgent\"]}";
    const std::string reply =
        m_sim->control("component-add " + file + " " + BxoSimHarness::hex(readFile(work.file("out.zip"))) +
                       " " + BxoSimHarness::hex(record));
    EXPECT_EQ(reply.rfind("ok path=", 0), 0u) << reply;
    return reply.substr(8);
  }
};

TEST_F(AutoDeployPassTest, AutoDeployInstallsTheQueuedComponentThroughEsxcli) {
  enableQueue(true);
  setRoot("Mode", "autodeploy");
  setRoot("OperationRequestor", "OS Administrator");
  setSettings("RequestStatus", "Idle");
  put(kQueueItem,
      "{\"@odata.id\":\"" + kQueueItem +
          "\",\"Name\":\"one\",\"State\":\"Pending\",\"Command\":\"ApplyUpdate\","
          "\"UpdatableBy\":[\"RuntimeAgent\"],\"ExecutionTimeoutMinutes\":5,\"Filename\":\"comp.zip\","
          "\"Component\":\"" +
          addComponent("comp.zip") + "\"}");

  app().executeAutoMode();
  EXPECT_TRUE(serviceHas("Mode of update is detected as 86.")) << serviceLog();
  EXPECT_TRUE(serviceHas("Performing deployment"));
  EXPECT_EQ(remoteText(kQueueItem, "State"), "Complete");
  const HSharedPtr item = stored(kQueueItem);
  ASSERT_FALSE(item.isNull());
  bool found = false;
  const HSharedPtr result = item->gh(QStringLiteral("Result"), found);
  ASSERT_FALSE(result.isNull());
  EXPECT_EQ(result->gs(QStringLiteral("MessageId"), found).toStdString(), "Success");
  const std::string calls = readFile(rooted("/fake/esxcli/calls.log"));
  EXPECT_NE(calls.find("software\tcomponent\tapply"), std::string::npos) << calls;
  EXPECT_EQ(remoteText(kSettingsUri, "MessageID"), convertRetCodeToMessageID(89).toStdString());
}

}  // namespace
