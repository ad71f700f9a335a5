// The executor factory over the facade stack and bxo-sim: the graph of every
// command id with the queued mode set and clear (the executors' classes and
// the flags they were built with, read back from how they behave), the
// unsupported ids, fresh parts for every graph, ACTIVATE's confirmation, the
// `Verify` word, the return code of the deploy finish, the settings backup's
// path and the backup exporter.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "app/CCommandExecutorFactory.h"
#include "commands/CClearStagingDirectoryCommandExecutor.h"
#include "commands/CDeregisterCommandExecutor.h"
#include "commands/CHelpCommandExecutor.h"
#include "config/CAddCertificateCommandExecutor.h"
#include "config/CClearBXOCredsCommandExecutor.h"
#include "config/CConfigureCommandExecutor.h"
#include "config/CDeleteCertificateCommandExecutor.h"
#include "config/CExportConfigCommandExecutor.h"
#include "config/CHighSecurityOfflineDeployCommandExecutor.h"
#include "config/CImportConfigCommandExecutor.h"
#include "config/CImportConfigFromKEDROCommandExecutor.h"
#include "config/COstrelStatusCommandExecutor.h"
#include "config/CRegisterProviderCommandExecutor.h"
#include "config/CSetCommandExecutor.h"
#include "config/CStartCommandExecutor.h"
#include "config/CStatusCommandExecutor.h"
#include "config/CStopCommandExecutor.h"
#include "config/CVersionCommandExecutor.h"
#include "deploy/CInstallCommandExecutor.h"
#include "deploy/CInstallFinishCommandExecutor.h"
#include "deploy/CIsSelfUpdateCommandExecutor.h"
#include "deploy/CRebootCommandExecutor.h"
#include "deploy/CRecoverCommandExecutor.h"
#include "deploy/CRegisterCommandExecutor.h"
#include "deploy/CScheduleCommandExecutor.h"
#include "deploy/CStageCommandExecutor.h"
#include "deploy/CVerifyCommandExecutor.h"
#include "oskel/CImportKeysCommandExecutor.h"
#include "oskel/CSecurityUtilityLinux.h"
#include "service/CBXOQueuedUpdateExecutor.h"

using Executor = QSharedPointer<CCommandExecutor>;
using Parameters = std::vector<std::pair<std::string, std::string>>;

namespace {

// What the queue executor was built with (its members are its own).
struct QueuedParts : CBXOQueuedUpdateExecutor {
  // The members are protected, so they can be named only through a derived class. The pointer to
  // member formed that way still has the base's type and applies to any queue executor, so no
  // object has to be cast to QueuedParts, which none of them is.
  static bool rebootAllowed(const CBXOQueuedUpdateExecutor &e) { return e.*(&QueuedParts::m_rebootAllowed); }
  static bool variant(const CBXOQueuedUpdateExecutor &e) { return e.*(&QueuedParts::m_variant); }
  static QString returnCode(const CBXOQueuedUpdateExecutor &e) {
    return e.*(&QueuedParts::m_reinstallReturnCode);
  }
  // Returns a shared pointer to the same step, so comparing the results for two executors compares
  // the identity of their parts.
  static Executor clear(const CBXOQueuedUpdateExecutor &e) { return e.*(&QueuedParts::m_clearStaging); }
  static Executor reboot(const CBXOQueuedUpdateExecutor &e) { return e.*(&QueuedParts::m_reboot); }
  static QSharedPointer<CSecurityUtility> security(const CBXOQueuedUpdateExecutor &e) {
    return e.*(&QueuedParts::m_security);
  }
};

// The output flags an executor was built with (the base's own).
struct ExportParts : CExportConfigCommandExecutor {
  // Gives two digits, the first flag before the second: "01" means the first is clear and the
  // second set. The expected graph texts show them as out= and setout=.
  static std::string outputFlags(const CCommandExecutor &e) {
    return std::to_string(e.*(&ExportParts::m_firstOutputFlag)) +
           std::to_string(e.*(&ExportParts::m_secondOutputFlag));
  }
};

// Builds the parameter list in the form the factory takes. Names keep their spelling, which the
// tests of upper and lower case rely on, and the index follows the order of the list, because for
// some commands the position of a word decides.
HIntentList parameters(const Parameters &list) {
  HIntentList out;
  int index = 0;
  for (const auto &[name, value] : list) {
    HSharedPtr record(new CHIntent());
    record->amm(QStringLiteral("parameter_name"), QString::fromStdString(name));
    record->amm(QStringLiteral("parameter_value"), QString::fromStdString(value));
    record->amm(QStringLiteral("parameter_index"), index++);
    out << record;
  }
  return out;
}

// Tests call build(), which makes a factory, runs create() and turns the resulting graph into one
// line of text through describe(). Flags without an accessor are found by putting the settings
// into a state and asking the step whether it is allowed, so describing a graph changes
// RequestStatus.
class FactoryTest : public vantis::test::ExecutorStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    // In the queued mode the reboot step lets the administrator's request through in any state.
    setRoot("OperationRequestor", QStringLiteral("OS Administrator"));
  }
  void TearDown() override {
    // The backup path test points this global at other folders, so it is set back to the work
    // folder for whatever runs next.
    CGlobal::g_engineTmpDir.setPath(QString::fromStdString(m_work));
    ExecutorStackTest::TearDown();
  }
  // The special-environment flag is set unless a test says otherwise. That is why the expected
  // texts contain special=1 for some commands, and special=0 only where the command itself does
  // not pass the flag on.
  CCommandExecutorFactory factory(bool queued, bool variant = true) {
    return CCommandExecutorFactory(facade(), *m_rest, *m_controller, false, variant, false, queued);
  }
  // Which request states the clear-staging step allows clearing in.
  std::string clearMode(CCommandExecutor &clear) {
    // "Installing" has to be tried first: a step that allows clearing there answers "always", and
    // asking about "Staged" first could not tell it from one limited to that state. An empty
    // answer means that neither state is accepted, as for the command of id 11.
    setSettings("RequestStatus", QStringLiteral("Installing"));
    if (quietlyAllowed(clear)) return "always";
    setSettings("RequestStatus", QStringLiteral("Staged"));
    return quietlyAllowed(clear) ? "staged" : "";
  }
  // The reboot step's queued mode: only it lets "OS Administrator" reboot outside "InstalledPendingReboot".
  bool rebootQueued(CCommandExecutor &reboot) {
    // The answer depends on the requestor put in place by SetUp. A test that changes
    // OperationRequestor cannot rely on this probe afterwards.
    setSettings("RequestStatus", QStringLiteral("Installing"));
    return quietlyAllowed(reboot);
  }
  // Asks for permission only and does not execute, so nothing is cleared or rebooted. The capture
  // keeps the messages of a refusal out of the test's own output.
  static bool quietlyAllowed(CCommandExecutor &executor) {
    vantis::test::StdoutCapture out;
    return executor.isCommandAllowed();
  }
  static std::string setFlags(const Executor &set) { return set ? ExportParts::outputFlags(*set) : "none"; }
  // The graph as text: the top executor and what it was built with.
  std::string describe(const Executor &executor) {
    // Works downwards: a step that holds other steps prints its own flags and then describes them
    // in a fixed order, so one string comparison covers the whole graph. A new executor class
    // needs a branch here, or its place in the text reads "unknown".
    CCommandExecutor *e = executor.data();
    // Steps may be unset, and the recursion passes them in as they are; the text then shows "none"
    // at that place.
    if (e == nullptr) return "none";
    if (dynamic_cast<CHelpCommandExecutor *>(e) != nullptr) return "help";
    if (dynamic_cast<CImportKeysCommandExecutor *>(e) != nullptr) return "importkeys";
    if (dynamic_cast<CClearStagingDirectoryCommandExecutor *>(e) != nullptr)
      return "clear(" + clearMode(*e) + ")";
    if (dynamic_cast<CRebootCommandExecutor *>(e) != nullptr)
      return std::string("reboot(") + (rebootQueued(*e) ? "queue" : "") + ")";
    if (auto *d = dynamic_cast<CDeregisterCommandExecutor *>(e)) {
      // The manager is reported as present or not, and the two flags appear only when set.
      // "deregister(svc)" is thus the plain step inside other graphs, without the provider and
      // installer parts.
      return std::string("deregister(") + (d->serviceManager() ? "svc" : "null") +
             (d->removesProvider() ? ",provider" : "") + (d->isInstallerRun() ? ",installer" : "") + ")";
    }
    if (auto *st = dynamic_cast<CStatusCommandExecutor *>(e))
      return "status(srv=" + std::to_string(st->hasServerSettings()) +
             ",special=" + std::to_string(st->isSpecialEnvironment()) + ")";
    if (auto *qs = dynamic_cast<COstrelStatusCommandExecutor *>(e))
      return "queuestatus(srv=" + std::to_string(qs->hasServerSettings()) +
             ",special=" + std::to_string(qs->isSpecialEnvironment()) + ")";
    // The first value comes from isSpecialEnvironment(), the same question that other branches
    // print as "special".
    if (auto *c = dynamic_cast<CConfigureCommandExecutor *>(e))
      return "configure(marrik=" + std::to_string(c->isSpecialEnvironment()) +
             ",srv=" + std::to_string(c->usesServerSettings()) + ")";
    if (auto *x = dynamic_cast<CExportConfigCommandExecutor *>(e)) {
      // A default file name is reduced to the word "default", so the remainder of the name is not
      // compared. Other paths are shown without the test's path root, which keeps the expected
      // texts the same wherever the root lies.
      const std::string file = x->fileName().toStdString();
      return "export(out=" + ExportParts::outputFlags(*x) +
             ",suppress=" + std::to_string(x->suppressesSelfUpdate()) +
             ",full=" + std::to_string(x->isFullForm()) + ",file=" +
             (file.find("/VantisConfiguration_") != std::string::npos ? "default"
                                                                      : vantis::test::withoutRoot(file)) +
             ")";
    }
    // The flags of the inner set executor are printed here as setout, because the set branch does
    // not print them itself.
    if (auto *x = dynamic_cast<CImportConfigCommandExecutor *>(e))
      return "importconfig(out=" + ExportParts::outputFlags(*x) +
             ",everything=" + std::to_string(x->importsEverything()) +
             ",special=" + std::to_string(x->isSpecialEnvironment()) +
             ",setout=" + setFlags(x->setExecutor()) + ") " + describe(x->setExecutor());
    if (auto *x = dynamic_cast<CImportConfigFromKEDROCommandExecutor *>(e))
      return "importkedro(out=" + ExportParts::outputFlags(*x) + ",setout=" + setFlags(x->setExecutor()) +
             ") " + describe(x->setExecutor());
    if (auto *x = dynamic_cast<CHighSecurityOfflineDeployCommandExecutor *>(e))
      return std::string("offline(") + (x->isSpecialEnvironment() ? "special" : "") + ")";
    if (auto *x = dynamic_cast<CStopCommandExecutor *>(e))
      return std::string("stop(") + (x->serviceManager() ? "svc" : "null") + ")";
    if (auto *x = dynamic_cast<CStartCommandExecutor *>(e))
      return std::string("start(") + (x->serviceManager() ? "svc" : "null") + (x->isQueued() ? ",queue" : "") +
             ")";
    if (dynamic_cast<CClearBXOCredsCommandExecutor *>(e) != nullptr) return "clearcreds";
    if (dynamic_cast<CIsSelfUpdateCommandExecutor *>(e) != nullptr) return "isselfupdate";
    if (dynamic_cast<CRegisterProviderCommandExecutor *>(e) != nullptr) return "provider";
    if (dynamic_cast<CAddCertificateCommandExecutor *>(e) != nullptr) return "addcertificate";
    if (dynamic_cast<CDeleteCertificateCommandExecutor *>(e) != nullptr) return "clearcertificate";
    if (auto *x = dynamic_cast<CVersionCommandExecutor *>(e))
      return std::string("version(") + (x->isShortForm() ? "short" : "") + ")";
    if (auto *x = dynamic_cast<CSetCommandExecutor *>(e)) {
      // Both service steps drive the graph's one service manager.
      const auto reg = x->registerExecutor().dynamicCast<CRegisterCommandExecutor>();
      const auto dereg = x->deregisterExecutor().dynamicCast<CDeregisterCommandExecutor>();
      // Compares the identity of the managers, not their kind. Two unset managers would count as
      // shared as well, but the text would then show "null" in both steps. Only a broken link adds
      // words, so the usual text stays short.
      const bool shared = reg && dereg && reg->serviceManager() == dereg->serviceManager();
      return "set(import=" + std::to_string(x->isImport()) + ") " + describe(x->registerExecutor()) + " " +
             describe(x->deregisterExecutor()) + " " + describe(x->backupExecutor()) +
             (shared ? "" : " own-managers");
    }
    if (auto *x = dynamic_cast<CRegisterCommandExecutor *>(e)) {
      // The start step drives the graph's one service manager.
      const auto start = x->startExecutor().dynamicCast<CStartCommandExecutor>();
      // A start step of another class, or none, also counts as not shared, since the cast then
      // gives a null pointer.
      const bool shared = start && start->serviceManager() == x->serviceManager();
      return "register(always=" + std::to_string(x->alwaysInstalls()) +
             ",installOnly=" + std::to_string(x->installsOnly()) + ") " + describe(x->startExecutor()) +
             (shared ? "" : " own-manager");
    }
    if (auto *st = dynamic_cast<CStageCommandExecutor *>(e)) {
      // The stage executor keeps ownership of its clearing step, while describe() takes a shared
      // pointer. The deleter that does nothing lets the pointer be passed on without the step
      // being destroyed when this temporary owner ends.
      const Executor clear(st->clearStagingExecutor().get(), [](CCommandExecutor *) {});
      // Checks the class of the security utility and not merely that there is one. As with the
      // managers, only a deviation is added to the text.
      const bool verifier = dynamic_cast<CSecurityUtilityLinux *>(st->securityUtility().get()) != nullptr;
      return "stage(special=" + std::to_string(st->isSpecialEnvironment()) +
             ",queued=" + std::to_string(st->isQueuedUpdatesMode()) + ") " + describe(clear) +
             (verifier ? "" : " no-verifier");
    }
    if (auto *v = dynamic_cast<CVerifyCommandExecutor *>(e)) {
      // The deregister step drives the verify step's service manager.
      const auto d = v->deregisterExecutor().dynamicCast<CDeregisterCommandExecutor>();
      const bool shared = d && d->serviceManager() == v->serviceManager();
      // "after" marks the verification that belongs to a deploy chain, "force" the one requested
      // by the parameter. The deregister step follows because verification has one of its own to
      // run.
      return "verify(after=" + std::to_string(v->isAfterDeploy()) +
             ",force=" + std::to_string(v->isForced()) + ") " + describe(v->deregisterExecutor()) +
             (shared ? "" : " own-manager");
    }
    if (auto *x = dynamic_cast<CInstallCommandExecutor *>(e)) {
      const auto reg = x->registerExecutor().dynamicCast<CRegisterCommandExecutor>();
      const auto verify = x->verifyExecutor().dynamicCast<CVerifyCommandExecutor>();
      // The deregister step is not held by the deploy itself but reached through its verify step.
      // Without that step there is nothing to ask, so an empty pointer takes its place and the
      // sharing check below fails.
      const auto dereg = verify ? verify->deregisterExecutor().dynamicCast<CDeregisterCommandExecutor>()
                                : QSharedPointer<CDeregisterCommandExecutor>();
      // One service manager for register, deregister and verify.
      const bool shared = reg && dereg && reg->serviceManager() == dereg->serviceManager();
      // The order is stage, reboot, register, verify. Texts that contain a deploy, such as those
      // for ids 16, 18 and 21, repeat this sequence inside their own.
      return "install(reboot=" + std::to_string(x->rebootsAfterDeploy()) +
             ",special=" + std::to_string(x->isSpecialEnvironment()) + ") " + describe(x->stageExecutor()) +
             " " + describe(x->rebootExecutor()) + " " + describe(x->registerExecutor()) + " " +
             describe(x->verifyExecutor()) + (shared ? "" : " own-managers");
    }
    if (auto *x = dynamic_cast<CScheduleCommandExecutor *>(e)) {
      // The deploy stages with the schedule's own stage executor.
      const auto deploy = x->deployExecutor().dynamicCast<CInstallCommandExecutor>();
      // The same stage object must serve both the schedule and its deploy. The text prints it
      // twice, once for each holder, so equal words alone would not prove that it is one object.
      const bool shared = deploy && deploy->stageExecutor() == x->stageExecutor();
      return "schedule(special=" + std::to_string(x->isSpecialEnvironment()) + ") " +
             describe(x->stageExecutor()) + " " + describe(x->deployExecutor()) +
             (shared ? "" : " own-stage");
    }
    // Recovery holds two graphs. The finish comes first with its own verification, after=0 in the
    // table below; the verification run again follows the word "again" and has after=1.
    if (auto *x = dynamic_cast<CRecoverCommandExecutor *>(e))
      return "recover " + describe(x->deployFinishExecutor()) + ", again " +
             describe(x->deployVerification());
    if (auto *x = dynamic_cast<CInstallFinishCommandExecutor *>(e)) {
      // The deploy shares the finish's reboot, register and verify steps.
      const auto deploy = x->installExecutor().dynamicCast<CInstallCommandExecutor>();
      // The reboot, register and verify steps are described once, as parts of the deploy. This
      // identity check is what shows that the finish holds the very same ones.
      const bool shared = deploy && deploy->rebootExecutor() == x->rebootExecutor() &&
                          deploy->registerExecutor() == x->registerExecutor() &&
                          deploy->verifyExecutor() == x->verifyExecutor();
      return "finish(rc='" + x->returnCode().toStdString() +
             "',init=" + std::to_string(x->runsInstallInitialization()) +
             ",now=" + std::to_string(x->rebootsNow()) +
             ",special=" + std::to_string(x->isSpecialEnvironment()) + ") " +
             describe(x->registerProviderExecutor()) + " " + describe(x->installExecutor()) +
             (shared ? "" : " own-steps");
    }
    if (auto *q = dynamic_cast<CBXOQueuedUpdateExecutor *>(e)) {
      // The queue executor offers no accessors for its parts, so they are read through
      // QueuedParts.
      const bool verifier =
          dynamic_cast<CSecurityUtilityLinux *>(QueuedParts::security(*q).data()) != nullptr;
      return "queued(reboot=" + std::to_string(QueuedParts::rebootAllowed(*q)) +
             ",variant=" + std::to_string(QueuedParts::variant(*q)) + ",rc='" +
             QueuedParts::returnCode(*q).toStdString() + "') " + describe(QueuedParts::clear(*q)) + " " +
             describe(QueuedParts::reboot(*q)) + (verifier ? "" : " no-verifier");
    }
    return "unknown";
  }
  // One create call: "nothing" for 0 (the pointer untouched), otherwise
  // the graph.
  std::string build(int id, bool queued, const Parameters &list = {}, bool installer = false) {
    // The sentinel is itself a help executor, which is also what id 1 creates. The checks below
    // therefore compare pointers and not classes, so a new help executor is not mistaken for an
    // untouched argument.
    const Executor sentinel(new CHelpCommandExecutor(false, false, facade()));
    Executor executor = sentinel;
    CCommandExecutorFactory f = factory(queued);
    const int result = f.create(id, parameters(list), executor, installer);
    // Result 0 promises an unchanged pointer and result 1 a new one. A breach of either is
    // returned as text, so it fails the caller's comparison with a readable message.
    if (result == 0) return executor != sentinel ? "result 0 but the pointer changed" : "nothing";
    if (result != 1) return "result " + std::to_string(result);
    if (executor == sentinel) return "result 1 but the pointer was kept";
    return describe(executor);
  }
  // The controller's copy of the word; the function after it reads the local one. The factory must
  // keep the two equal, so the tests look at both.
  std::string rootVerifyRemote() const { return remoteText(vantis::test::kRootUri, "Verify"); }
  std::string rootVerifyLocal() const { return localText(vantis::test::kLocalRoot, "Verify"); }
};

}  // namespace

TEST_F(FactoryTest, GraphOfEveryCommandId) {
  // In the queued mode the queue executor holds just these two steps, whatever command led to it.
  const char *const queuedTop = "clear(always) reboot(queue)";
  // SET's backup: quiet, without the self-update block, at the fixed backup path.
  const char *const setBackup =
      "export(out=01,suppress=1,full=0,file=$ROOT/etc/config/vantis/backup_cfg.dat)";
  // The imports' set executor takes the internal keys; its start step follows.
  const char *const importSet = "set(import=1) register(always=0,installOnly=0) start";
  // Both modes are given in full for each id, even where they are equal, so a mode that starts to
  // leak into a command is noticed.
  struct Case {
    int id;
    std::string unqueued;
    std::string queued;
  };
  // Ids 0 and 24 are absent because the factory throws for them. Id 25 makes a graph only in the
  // queued mode and otherwise returns 0. Ids 4 and 5 differ in the reboot flag and in whether the
  // special environment is passed on. The schedule of id 21 keeps queued=0 in its stage step even
  // in the queued mode, unlike id 3, although its other steps follow the mode. Without a parameter
  // the finish of id 16 has the return code '1'.
  const std::vector<Case> cases = {
      {1, "help", "help"},
      {2, "status(srv=0,special=1)", "status(srv=0,special=1)"},
      {3, "stage(special=1,queued=0) clear(staged)", "stage(special=1,queued=1) clear(always)"},
      {4,
       "install(reboot=0,special=1) stage(special=1,queued=0) clear(staged) reboot() register(always=1,installOnly=1) start(svc) "
       "verify(after=1,force=0) deregister(svc)",
       std::string("queued(reboot=0,variant=1,rc='') ") + queuedTop},
      {5,
       "install(reboot=1,special=0) stage(special=0,queued=0) clear(staged) reboot() register(always=1,installOnly=1) start(svc) "
       "verify(after=1,force=0) deregister(svc)",
       std::string("queued(reboot=1,variant=0,rc='') ") + queuedTop},
      {6, std::string("set(import=0) register(always=0,installOnly=0) start(svc) deregister(svc) ") + setBackup,
       std::string("set(import=0) register(always=0,installOnly=0) start(svc,queue) deregister(svc) ") + setBackup},
      {7,
       std::string("importconfig(out=00,everything=0,special=1,setout=00) ") + importSet +
           "(svc) deregister(svc) " + setBackup,
       std::string("importconfig(out=00,everything=0,special=1,setout=00) ") + importSet +
           "(svc,queue) deregister(svc) " + setBackup},
      {8, "export(out=00,suppress=0,full=0,file=default)", "export(out=00,suppress=0,full=0,file=default)"},
      {9, "register(always=0,installOnly=0) start(svc)", "register(always=0,installOnly=0) start(svc,queue)"},
      {10, "deregister(svc,provider)", "deregister(svc,provider)"},
      {11, "clear()", "clear()"},
      {12, "reboot()", "reboot(queue)"},
      {13, "stop(svc)", "stop(svc)"},
      {14, "start(svc)", "start(svc,queue)"},
      {15, "version()", "version()"},
      {16,
       "finish(rc='1',init=1,now=0,special=0) provider install(reboot=1,special=0) stage(special=0,queued=0) "
       "clear(staged) reboot() register(always=1,installOnly=1) start(svc) verify(after=1,force=0) "
       "deregister(svc)",
       std::string("queued(reboot=0,variant=0,rc='1') ") + queuedTop},
      {17, "verify(after=0,force=0) deregister(svc)", "verify(after=0,force=0) deregister(svc)"},
      // Recovery in either mode, its finish with the empty return code, and
      // the deploy chains' verification that it runs again.
      {18,
       "recover finish(rc='',init=0,now=0,special=0) provider install(reboot=1,special=0) "
       "stage(special=0,queued=0) clear(staged) reboot() register(always=0,installOnly=0) start(svc) "
       "verify(after=0,force=0) deregister(svc), again verify(after=1,force=0) deregister(svc)",
       "recover finish(rc='',init=0,now=0,special=0) provider install(reboot=1,special=0) "
       "stage(special=0,queued=0) clear(always) reboot(queue) register(always=0,installOnly=0) "
       "start(svc,queue) verify(after=0,force=0) deregister(svc), again verify(after=1,force=0) "
       "deregister(svc)"},
      {19, "isselfupdate", "isselfupdate"},
      {20, "configure(marrik=1,srv=0)", "configure(marrik=1,srv=0)"},
      {21,
       "schedule(special=1) stage(special=1,queued=0) clear(staged) install(reboot=0,special=1) "
       "stage(special=1,queued=0) clear(staged) reboot() register(always=1,installOnly=1) start(svc) "
       "verify(after=1,force=0) deregister(svc)",
       "schedule(special=1) stage(special=1,queued=0) clear(always) install(reboot=0,special=1) "
       "stage(special=1,queued=0) clear(always) reboot(queue) register(always=1,installOnly=1) "
       "start(svc,queue) verify(after=1,force=0) deregister(svc)"},
      {22, "importkeys", "importkeys"},
      {23, std::string("importkedro(out=01,setout=01) ") + importSet + "(svc) deregister(svc) " + setBackup,
       std::string("importkedro(out=01,setout=01) ") + importSet + "(svc,queue) deregister(svc) " +
           setBackup},
      {25, "nothing", std::string("queued(reboot=0,variant=0,rc='') ") + queuedTop},
      {26, "clearcreds", "clearcreds"},
      {27, "addcertificate", "addcertificate"},
      {28, "clearcertificate", "clearcertificate"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id));
    // Each build uses a new factory, and the probes set the states they need, so neither mode
    // depends on what the other left in the settings.
    EXPECT_EQ(build(c.id, false), c.unqueued);
    EXPECT_EQ(build(c.id, true), c.queued);
  }
}

TEST_F(FactoryTest, ParametersThatShapeTheGraph) {
  const std::string queuedTop = "clear(always) reboot(queue)";
  // These rows run in the queued mode; the finish code outside it has a test of its own below.
  struct Case {
    const char *what;
    int id;
    Parameters list;
    bool installer;
    std::string expected;
  };
  // Words match in any case, but their place counts for some commands. OFFLINEHIGHSECURITY, FORCE
  // of VERIFY, ServerSettings and ImportEverything are found after another parameter, whereas
  // SHORT and the finish's return code work only in first place. The code is trimmed, so " 3 "
  // gives '3'. An empty value stays empty and does not fall back to '1', but a code in second
  // place is ignored and the '1' remains.
  const std::vector<Case> cases = {
      {"DEREGISTER by the installer", 10, {}, true, "deregister(svc,provider,installer)"},
      {"EXPORTCONFIG with a path",
       8,
       {{"FILENAME", "/srv/settings.dat"}},
       false,
       "export(out=00,suppress=0,full=0,file=/srv/settings.dat)"},
      {"STATUS serversettings",
       2,
       {{"BXOUSERNAME", "admin"}, {"ServerSettings", ""}},
       false,
       "status(srv=1,special=1)"},
      {"offline high-security deploy",
       4,
       {{"OFFLINEHIGHSECURITY", ""}, {"noautoverify", ""}},
       false,
       "offline(special)"},
      {"offline high-security deploy not first", 4, {{"BXOUSERNAME", "admin"}, {"offlineHighSecurity", ""}},
       false, "offline(special)"},
      {"VERIFY force", 17, {{"FORCE", ""}}, false, "verify(after=0,force=1) deregister(svc)"},
      {"VERIFY force after a credential",
       17,
       {{"BXOUSERNAME", "admin"}, {"force", ""}},
       false,
       "verify(after=0,force=1) deregister(svc)"},
      {"IMPORTCONFIG importeverything, any case",
       7,
       {{"FILENAME", "/srv/settings.dat"}, {"ImportEverything", ""}},
       false,
       "importconfig(out=00,everything=1,special=1,setout=00) set(import=1) register(always=0,installOnly=0) "
       "start(svc,queue) deregister(svc) "
       "export(out=01,suppress=1,full=0,file=$ROOT/etc/config/vantis/backup_cfg.dat)"},
      {"VERSION short", 15, {{"SHORT", ""}}, false, "version(short)"},
      {"VERSION short not first", 15, {{"BXOUSERNAME", "admin"}, {"short", ""}}, false, "version()"},
      {"finish code between blanks",
       16,
       {{"vantisreturncode", " 3 "}},
       false,
       "queued(reboot=0,variant=0,rc='3') " + queuedTop},
      {"finish code empty",
       16,
       {{"VantisReturnCode", ""}},
       false,
       "queued(reboot=0,variant=0,rc='') " + queuedTop},
      {"finish code not first",
       16,
       {{"BXOUSERNAME", "admin"}, {"vantisreturncode", "5"}},
       false,
       "queued(reboot=0,variant=0,rc='1') " + queuedTop},
      {"queued finish code",
       25,
       {{"VANTISRETURNCODE", "\t7 "}},
       false,
       "queued(reboot=0,variant=0,rc='7') " + queuedTop},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(build(c.id, true, c.list, c.installer), c.expected);
  }
}

// The update-manager finish reads its return code as the queued one does.
TEST_F(FactoryTest, DeployFinishReturnCodeOutsideTheQueuedMode) {
  // An absent code and one given as empty are different inputs: the first leaves "1", the second
  // gives an empty code. As in the queued mode, blanks are cut off and a code behind another
  // parameter is not read.
  const std::vector<std::pair<Parameters, std::string>> cases = {
      {{}, "1"},
      {{{"vantisreturncode", " 3 "}}, "3"},
      {{{"VantisReturnCode", ""}}, ""},
      {{{"BXOUSERNAME", "admin"}, {"vantisreturncode", "5"}}, "1"},
  };
  for (const auto &[list, code] : cases) {
    SCOPED_TRACE(code);
    Executor executor;
    ASSERT_EQ(factory(false).create(16, parameters(list), executor, false), 1);
    // The cast gives a null pointer if the factory made another class, and the assertion then ends
    // the test before the pointer is used.
    const auto finish = executor.dynamicCast<CInstallFinishCommandExecutor>();
    ASSERT_FALSE(finish.isNull());
    EXPECT_EQ(finish->returnCode().toStdString(), code);
  }
}

// The offline word outranks the queued mode: id 4 would otherwise give the queue executor. Only
// the special-environment flag shapes the result, so the queued flag is varied to show that it has
// no effect.
TEST_F(FactoryTest, OfflineDeployInEveryModeWithTheSpecialEnvironmentFlag) {
  for (const bool variant : {false, true}) {
    for (const bool queued : {false, true}) {
      SCOPED_TRACE(std::string(variant ? "special" : "ordinary") + (queued ? " queued" : ""));
      Executor executor;
      ASSERT_EQ(
          factory(queued, variant).create(4, parameters({{"offlinehighsecurity", ""}}), executor, false), 1);
      EXPECT_EQ(describe(executor), variant ? "offline(special)" : "offline()");
    }
  }
}

TEST_F(FactoryTest, UnsupportedIdsThrowAndLeaveThePointer) {
  // 24 is the gap in the sequence of ids, and the others lie just outside its two ends. Id 25 does
  // not belong here, since outside the queued mode it returns 0 instead of throwing.
  for (const int id : {0, 24, 29, -1}) {
    SCOPED_TRACE(id);
    const Executor sentinel(new CHelpCommandExecutor(false, false, facade()));
    Executor executor = sentinel;
    CCommandExecutorFactory f = factory(true);
    try {
      f.create(id, {}, executor, false);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error &e) {
      EXPECT_STREQ(e.what(), "Failed to initialize command execution object; unsupported command");
    }
    // The caller's pointer must survive the exception, so an executor held before a failed call
    // can still be used.
    EXPECT_EQ(executor, sentinel);
  }
}

TEST_F(FactoryTest, EveryGraphGetsPartsOfItsOwn) {
  // One factory serves all four calls, so parts kept inside it between calls would appear in both
  // graphs and fail the comparisons.
  CCommandExecutorFactory f = factory(true);
  // Both graphs stay alive while they are compared. Otherwise a new part could be given the
  // address of a destroyed one, and two separate parts would look the same.
  Executor first, second;
  ASSERT_EQ(f.create(10, {}, first, false), 1);
  ASSERT_EQ(f.create(10, {}, second, false), 1);
  EXPECT_NE(first, second);
  EXPECT_NE(first.dynamicCast<CDeregisterCommandExecutor>()->serviceManager(),
            second.dynamicCast<CDeregisterCommandExecutor>()->serviceManager());

  // The pointers are used again, which drops the deregister graphs. The queue executor is checked
  // as well because it holds three parts that could be shared by mistake: the verifier, the
  // clearing step and the reboot step.
  ASSERT_EQ(f.create(4, {}, first, false), 1);
  ASSERT_EQ(f.create(4, {}, second, false), 1);
  const auto a = first.dynamicCast<CBXOQueuedUpdateExecutor>();
  const auto b = second.dynamicCast<CBXOQueuedUpdateExecutor>();
  ASSERT_TRUE(a && b);
  EXPECT_NE(QueuedParts::security(*a), QueuedParts::security(*b));
  EXPECT_NE(QueuedParts::clear(*a), QueuedParts::clear(*b));
  EXPECT_NE(QueuedParts::reboot(*a), QueuedParts::reboot(*b));
}

// The prompt, read from standard input at its end, refuses the reboot.
TEST_F(FactoryTest, ActivateAsksUnlessForceComesFirst) {
  // Together these settings describe an update that waits for a reboot and may have one, so the
  // question to the user is what remains to decide. The requestor replaces the administrator from
  // SetUp.
  setSettings("RequestStatus", QStringLiteral("InstalledPendingReboot"));
  setSettings("UpdateSubOperationAllowed", QStringLiteral("Ignore"));
  setRoot("Mode", QStringLiteral("OnDemand"));
  setRoot("OperationRequestor", QStringLiteral("Someone"));
  ASSERT_EQ(
      facade().setHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"),
                          CHIntent::toHIntentFromJson(QStringLiteral(
                              "{\"Action\":\"Always\",\"DelaySeconds\":60,\"RebootMessage\":\"Updates\"}"))),
      0);
  struct Case {
    Parameters list;
    bool asks;
  };
  // FORCE suppresses the question only as the first parameter. Behind a user name it is passed
  // over and the question comes, as it does without parameters.
  const Case cases[] = {
      {{}, true}, {{{"FORCE", ""}}, false}, {{{"BXOUSERNAME", "admin"}, {"force", ""}}, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list.empty() ? "no parameters" : c.list.front().first);
    // Written again for each row, so that a state left by the previous execute() cannot decide the
    // next one.
    setSettings("RequestStatus", QStringLiteral("InstalledPendingReboot"));
    Executor executor;
    ASSERT_EQ(factory(false).create(12, parameters(c.list), executor, false), 1);
    // Standard input is swapped at descriptor level, so the code under test reads an immediate end
    // of input and cannot wait for a terminal. The duplicate keeps the real input for restoring it
    // after the run.
    const int saved = ::dup(STDIN_FILENO);
    const int empty = ::open("/dev/null", O_RDONLY);
    ::dup2(empty, STDIN_FILENO);
    ::close(empty);
    // Reaching the end sets error flags on std::cin that outlast the swap of the descriptor. They
    // are cleared before the run, so that it meets the end by itself, and again after it, so that
    // later readers find a usable stream.
    std::cin.clear();
    vantis::test::StdoutCapture out;
    const int result = executor->execute();
    const std::string printed = out.text();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    std::cin.clear();
    EXPECT_EQ(printed.find("proceed with reboot?") != std::string::npos, c.asks) << printed;
    // The refused question gives 1. Without a question the run goes past that point and ends with
    // 34, so the two paths differ in their result as well as in what they print.
    EXPECT_EQ(result, c.asks ? 1 : 34) << printed;
  }
}

// The schedule's deploy reboots after deploying exactly in AutoDeployReboot.
TEST_F(FactoryTest, ScheduleDeployRebootsByMode) {
  // The second spelling shows that case does not count, and "AutoDeploy" that the beginning of the
  // word is not enough.
  for (const char *mode : {"AutoDeployReboot", "autodeployreboot", "AutoDeploy", "OnDemand"}) {
    SCOPED_TRACE(mode);
    // The mode is stored before create(), because the deploy inside the schedule is checked right
    // after it is built, without being executed.
    setRoot("Mode", QString::fromLatin1(mode));
    Executor executor;
    ASSERT_EQ(factory(false).create(21, {}, executor, false), 1);
    const auto schedule = executor.dynamicCast<CScheduleCommandExecutor>();
    ASSERT_TRUE(schedule);
    const auto deploy = schedule->deployExecutor().dynamicCast<CInstallCommandExecutor>();
    ASSERT_TRUE(deploy);
    EXPECT_EQ(deploy->rebootsAfterDeploy(),
              vantis::same(QString::fromLatin1(mode), QStringLiteral("autodeployreboot")));
  }
}

TEST_F(FactoryTest, VerifyWord) {
  // The row gives the word before the call and what both copies must hold after it. Wherever a
  // write is expected the word before differs from the one after, so a missing write cannot go
  // unnoticed.
  struct Case {
    const char *what;
    int id;
    bool queued;
    Parameters list;
    const char *before;
    const char *remote;  // the controller's copy afterwards
    const char *local;   // the local copy afterwards
    const char *logged;  // nullptr: no write logged
  };
  // DEPLOY finds NOAUTOVERIFY behind a credential, but DEPLOYREBOOT only in first place; after a
  // credential it leaves the word as it was. The offline deploy writes nothing either, and the
  // schedule writes only when it has no parameters. The stored word has the same spelling for all
  // of them, while the log shows it in lower case for DEPLOYREBOOT and the schedule.
  const Case cases[] = {
      {"DEPLOY with credentials only",
       4,
       true,
       {{"BXOUSERNAME", "admin"}, {"BXOPASSWORD", "pw"}},
       "noAutoVerify",
       "autoVerify",
       "autoVerify",
       "successfully set verify field to autoVerify"},
      {"DEPLOY with NOAUTOVERIFY last",
       4,
       true,
       {{"BXOUSERNAME", "admin"}, {"NOAUTOVERIFY", ""}},
       "autoVerify",
       "noAutoVerify",
       "noAutoVerify",
       "successfully set verify field to noAutoVerify"},
      {"DEPLOY after a deploy that verified",
       4,
       false,
       {},
       "noVerify",
       "autoVerify",
       "autoVerify",
       "successfully set verify field to autoVerify"},
      {"DEPLOY offline high-security",
       4,
       true,
       {{"offlinehighsecurity", ""}, {"noautoverify", ""}},
       "autoVerify",
       "autoVerify",
       "autoVerify",
       nullptr},
      {"DEPLOY outside the queue",
       4,
       false,
       {},
       "noAutoVerify",
       "autoVerify",
       "autoVerify",
       "successfully set verify field to autoVerify"},
      {"DEPLOYREBOOT without parameters",
       5,
       true,
       {},
       "noAutoVerify",
       "autoVerify",
       "autoVerify",
       "successfully set verify field to autoverify"},
      {"DEPLOYREBOOT noautoverify first",
       5,
       true,
       {{"NoAutoVerify", ""}},
       "autoVerify",
       "noAutoVerify",
       "noAutoVerify",
       "successfully set verify field to noautoverify"},
      {"DEPLOYREBOOT noautoverify after a credential",
       5,
       true,
       {{"BXOUSERNAME", "admin"}, {"noautoverify", ""}},
       "autoVerify",
       "autoVerify",
       "autoVerify",
       nullptr},
      {"DEPLOYREBOOT outside the queue",
       5,
       false,
       {},
       "noAutoVerify",
       "autoVerify",
       "autoVerify",
       "successfully set verify field to autoverify"},
      {"DEPLOYREBOOT noautoverify outside the queue",
       5,
       false,
       {{"noautoverify", ""}},
       "autoVerify",
       "noAutoVerify",
       "noAutoVerify",
       "successfully set verify field to noautoverify"},
      {"schedule without parameters", 21, false, {}, "noAutoVerify", "autoVerify", "autoVerify",
       "successfully set verify field to autoverify"},
      {"schedule with parameters", 21, true, {{"BXOUSERNAME", "admin"}}, "noAutoVerify", "noAutoVerify",
       "noAutoVerify", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    setRoot("Verify", QString::fromLatin1(c.before));
    const std::size_t before = logCount("successfully set verify field to");
    Executor executor;
    // Creating the graph is what writes the word; the executor is not run. Building a graph of
    // these commands therefore has a lasting effect on the settings, with or without a later
    // execute().
    factory(c.queued).create(c.id, parameters(c.list), executor, false);
    EXPECT_EQ(rootVerifyRemote(), c.remote);
    EXPECT_EQ(rootVerifyLocal(), c.local);
    if (c.logged != nullptr) {
      EXPECT_TRUE(logHas(c.logged));
      EXPECT_EQ(logCount("successfully set verify field to"), before + 1);
    } else {
      // A write of the value already there would leave both copies looking right, so the unchanged
      // count is what shows that nothing was written.
      EXPECT_EQ(logCount("successfully set verify field to"), before);
    }
  }
}

TEST_F(FactoryTest, SettingsBackupPath) {
  const std::string engine = vantis::rootedPath(std::string("/var/tmp/vantis"));
  const QString link = QString::fromStdString(vantis::rootedPath(std::string("/var/tmp/engine-link")));
  // QFile::link fails if the name is taken, so a link left by an earlier run has to go first.
  QFile::remove(link);
  ASSERT_TRUE(QFile::link(QString::fromStdString(engine), link));
  // The engine folder's canonical path: the link resolved.
  CGlobal::g_engineTmpDir.setPath(link);
  // The expectation is made canonical too, since the path root may itself lie behind a link, and
  // the plain path would then differ from the result.
  const std::string canonical = QDir(QString::fromStdString(engine)).canonicalPath().toStdString();
  struct Case {
    const char *name;
    std::string path;
  };
  // Two names, matched exactly, belong in the configuration folder; the rest are appended to the
  // engine folder. A capital letter is enough to miss: "Backup_cfg.dat" ends up in the engine
  // folder, and "../CONFIG/" is joined to it without being resolved.
  const Case cases[] = {
      {"backup_cfg.dat", vantis::rootedPath(std::string("/etc/config/vantis/backup_cfg.dat"))},
      {"../config/backup_cfg_installing.dat",
       vantis::rootedPath(std::string("/etc/config/vantis/backup_cfg_installing.dat"))},
      {"backup_cfg_selfupdate.dat", canonical + "/backup_cfg_selfupdate.dat"},
      {"Backup_cfg.dat", canonical + "/Backup_cfg.dat"},
      {"../CONFIG/backup_cfg_installing.dat", canonical + "/../CONFIG/backup_cfg_installing.dat"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(vantis::commands::settingsBackupPath(QString::fromLatin1(c.name)).toStdString(), c.path)
        << c.name;

  // A folder that does not exist has an empty canonical path, so only "/" and the name remain. The
  // unset folder must give the same and must not be taken for the working folder.
  for (const std::string &missing : {vantis::rootedPath(std::string("/var/tmp/missing")), std::string()}) {
    CGlobal::g_engineTmpDir.setPath(QString::fromStdString(missing));
    EXPECT_EQ(vantis::commands::settingsBackupPath(QStringLiteral("backup_cfg_selfupdate.dat")),
              QStringLiteral("/backup_cfg_selfupdate.dat"))
        << "engine folder '" << missing << "'";
  }
}

TEST_F(FactoryTest, BackupExporter) {
  // The exporter's path contains the canonical engine folder, so the expected text has to start
  // from that form as well.
  const std::string engine = QDir(QString::fromStdString(m_work)).canonicalPath().toStdString();
  // The first output flag is the caller's and gives the first digit of out=; the second digit is 1
  // in every row, so it does not follow from the arguments. "full" and "suppress" reach the
  // executor unchanged.
  struct Case {
    bool firstOutputFlag;
    bool suppress;
    const char *name;
    bool full;
    std::string expected;
  };
  const Case cases[] = {
      // The SET backup and the deploy step's install-time backup.
      {false, true, "backup_cfg.dat", false,
       "export(out=01,suppress=1,full=0,file=$ROOT/etc/config/vantis/backup_cfg.dat)"},
      {true, true, "../config/backup_cfg_installing.dat", true,
       "export(out=11,suppress=1,full=1,file=$ROOT/etc/config/vantis/backup_cfg_installing.dat)"},
      {false, false, "backup_cfg_selfupdate.dat", true,
       "export(out=01,suppress=0,full=1,file=" + vantis::test::withoutRoot(engine) +
           "/backup_cfg_selfupdate.dat)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The function is static and takes the facade as an argument, so no factory is needed.
    EXPECT_EQ(describe(CCommandExecutorFactory::formExportConfigCommandExecutorObject(
                  c.firstOutputFlag, c.suppress, QString::fromLatin1(c.name), facade(), c.full)),
              c.expected);
  }
}

// STATUS follows the update mode detected for the run, not the factory's flag.
TEST_F(FactoryTest, StatusInTheControllerQueueMode) {
  // The setting and the waiting task have to be in place before checkUpdateMode() looks at them.
  // Its result stays with the facade, and that is what the factories below are given.
  ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("EnableBxoQueuedUpdates"), true), 0);
  put("/redfish/v1/UpdateService/UpdateTaskQueue/1/",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1/","State":"Pending"})");
  ASSERT_EQ(facade().checkUpdateMode(), 86) << m_log.text();
  // Both values of the factory's flag must lead to the same class. In the table above, where no
  // such mode was detected, id 2 gives the ordinary status executor for both.
  for (const bool queued : {false, true}) {
    SCOPED_TRACE(queued);
    EXPECT_EQ(build(2, queued), "queuestatus(srv=0,special=1)");
    EXPECT_EQ(build(2, queued, {{"serversettings", ""}}), "queuestatus(srv=1,special=1)");
  }
}
