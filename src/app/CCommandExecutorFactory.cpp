#include "app/CCommandExecutorFactory.h"

#include <QDir>
#include <memory>
#include <stdexcept>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"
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
#include "service/CQORVAToolsLinuxServiceManager.h"
#include "settings/CVANTISMetadataInterface.h"

using Executor = QSharedPointer<CCommandExecutor>;

namespace {

const char kUnsupported[] = "Failed to initialize command execution object; unsupported command";
const QString kVerify = QStringLiteral("Verify");
const QString kAutoVerify = QStringLiteral("autoVerify");
const QString kNoAutoVerify = QStringLiteral("noAutoVerify");

QString nameOf(const HSharedPtr &parameter) {
  bool found = false;
  return parameter.isNull() ? QString() : parameter->gs(QStringLiteral("parameter_name"), found);
}

bool firstIs(const HIntentList &parameters, const char *word) {
  return !parameters.isEmpty() && vantis::same(nameOf(parameters.first()), QLatin1String(word));
}

bool anyIs(const HIntentList &parameters, const char *word) {
  for (const HSharedPtr &parameter : parameters)
    if (vantis::same(nameOf(parameter), QLatin1String(word))) return true;
  return false;
}

// The program as the host's service runs it.
QString executablePath() {
  const QDir &folder = CGlobal::g_vantisBinDir;
  return folder.isAbsolute() ? folder.filePath(QStringLiteral("vantis"))
                             : vantis::rootedPath(QStringLiteral("/opt/vantis/bin/vantis"));
}

// A second owner of what the graph's Qt pointer owns, for an executor that
// takes standard pointers; the Qt pointer still deletes it.
template <typename T>
std::shared_ptr<T> sharedWith(const QSharedPointer<T> &owner) {
  return std::shared_ptr<T>(owner.data(), [owner](T *) {});
}

}  // namespace

QString vantis::commands::settingsBackupPath(const QString &fileName) {
  if (fileName == SETTINGS_BACKUP_FILE_NAME) return vantis::rootedPath(SETTINGS_BACKUP_PATH);
  if (fileName == INSTALLING_BACKUP_NAME) return vantis::rootedPath(INSTALLING_BACKUP_PATH);
  // An unset folder reads as the working folder: it counts as missing.
  const QDir &engine = CGlobal::g_engineTmpDir;
  return (engine.isAbsolute() ? engine.canonicalPath() : QString()) + QLatin1Char('/') + fileName;
}

// One graph's names (o1, o2, V, Q, F, R, S, P) and its shared parts: the
// service manager and the component verifier are made on first use, so
// every executor of the graph gets the same instance and no two graphs share
// one.
struct CCommandExecutorFactory::Graph {
  Graph(CCommandExecutorFactory &factory, const HIntentList &parameters, bool installerRun)
      : o1(factory.m_firstOutputFlag),
        o2(factory.m_secondOutputFlag),
        V(factory.m_variant),
        Q(factory.m_queued),
        F(factory.m_metadata),
        R(factory.m_risAdapter),
        S(factory.m_risInterface),
        P(parameters),
        installer(installerRun),
        serverSettings(anyIs(parameters, "serversettings")) {}

  std::shared_ptr<CQORVAToolsServiceManager> svc() {
    if (!m_svc) m_svc = std::make_shared<CQORVAToolsLinuxServiceManager>(&S);
    return m_svc;
  }
  QSharedPointer<CSecurityUtility> sec() {
    if (m_sec.isNull()) m_sec = QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux());
    return m_sec;
  }
  Executor clear(bool allowWhenStaged, bool allowAlways) {
    return Executor(new CClearStagingDirectoryCommandExecutor(o1, o2, F, allowWhenStaged, allowAlways));
  }
  Executor reboot(bool confirm, bool queueMode) {
    return Executor(new CRebootCommandExecutor(o1, o2, F, confirm, queueMode));
  }
  Executor queued(bool rebootAllowed, bool variant, const QString &returnCode, const Executor &rebootStep) {
    return Executor(new CBXOQueuedUpdateExecutor(o1, o2, F, R, clear(true, Q), rebootStep, sec(),
                                                 rebootAllowed, variant, returnCode));
  }
  Executor start() { return Executor(new CStartCommandExecutor(o1, o2, svc(), F, R, Q)); }
  Executor stop() { return Executor(new CStopCommandExecutor(o1, o2, svc(), R, F)); }
  // The service registration on this graph's start executor. `deployChain`:
  // the deploy chains' step, which installs in any mode and starts nothing.
  Executor registration(bool deployChain) {
    return Executor(
        new CRegisterCommandExecutor(o1, o2, svc(), start(), executablePath(), F, deployChain, deployChain));
  }
  // The service step of the deploy chains and VERIFY: it stops and removes
  // the service only, leaving the provider and the lock files.
  Executor deregister() {
    return Executor(new CDeregisterCommandExecutor(o1, o2, svc(), R, F, false, false));
  }
  Executor verify(bool afterDeploy, bool force) {
    return Executor(new CVerifyCommandExecutor(o1, o2, F, deregister(), svc(), afterDeploy, force));
  }
  // A deploy chain's verification run again by the recovery, which reports
  // its outcome in one line of its own: the second flag keeps the console
  // quiet. The first also records in which mode the install was made: that
  // of the deploy it finishes, whichever run finishes it.
  Executor rerunVerification() {
    return Executor(
        new CVerifyCommandExecutor(deployedInAutoMode(), true, F, deregister(), svc(), true, false));
  }
  // The mode that the request's deploy recorded; this graph's own when it
  // recorded none.
  bool deployedInAutoMode() {
    const QString mode = F.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"));
    if (vantis::same(mode, convertRetCodeToMessageID(rc::kDeployedInAutoMode))) return true;
    if (vantis::same(mode, convertRetCodeToMessageID(rc::kDeployedInOnDemandMode))) return false;
    return o1;
  }
  // stage(v, q): the stage step of the update-manager chains, on the
  // graph's verifier.
  Executor stageStep(bool specialEnvironment, bool queueMode) {
    return Executor(new CStageCommandExecutor(o1, o2, R, F, sharedWith(clear(true, Q)), sharedWith(sec()),
                                              specialEnvironment, queueMode));
  }
  // install(x, y): the update-manager deploy on the chain's stage and
  // reboot steps, with the chain's register and verify steps after them.
  Executor install(bool rebootAfterDeploy, bool specialEnvironment, const Executor &stage,
                   const Executor &rebootStep) {
    return install(rebootAfterDeploy, specialEnvironment, stage, rebootStep, registration(true),
                   verify(true, false));
  }
  Executor install(bool rebootAfterDeploy, bool specialEnvironment, const Executor &stage,
                   const Executor &rebootStep, const Executor &registerStep, const Executor &verifyStep) {
    return Executor(new CInstallCommandExecutor(o1, o2, F, R, S, stage, rebootStep, registerStep, verifyStep,
                                                sec(), rebootAfterDeploy, specialEnvironment));
  }
  // finish(rc, init): the update-manager deploy finish over its own chain,
  // whose register and verify steps the deploy shares. `chainSteps`: the
  // deploy chain's register and verify steps (DEPLOYFINISH), else the plain
  // ones (recovery). Neither form runs in the special environment, and
  // neither reboots at once.
  Executor finish(const QString &returnCode, bool installInitialization, bool chainSteps) {
    const Executor rebootStep = reboot(false, Q);
    const Executor registerStep = registration(chainSteps);
    const Executor verifyStep = verify(chainSteps, false);
    const Executor provider(new CRegisterProviderCommandExecutor(o1, o2, F));
    const Executor deploy =
        install(true, false, stageStep(false, false), rebootStep, registerStep, verifyStep);
    return Executor(new CInstallFinishCommandExecutor(o1, o2, F, R, S, rebootStep, registerStep, verifyStep,
                                                      provider, deploy, returnCode, installInitialization,
                                                      false, false));
  }
  // The set executor of a settings import, with its own service steps and backup.
  Executor importSet(bool quiet) {
    return Executor(new CSetCommandExecutor(
        o1, quiet, F, HIntentList(), registration(false),
        Executor(new CDeregisterCommandExecutor(o1, quiet, svc(), R, F, false, false)),
        formExportConfigCommandExecutorObject(o1, true, SETTINGS_BACKUP_FILE_NAME, F, false),
        executablePath(), true));
  }

  const bool o1;
  const bool o2;
  const bool V;
  const bool Q;
  CVANTISMetadataInterface &F;
  CRISAdapter &R;
  CRISInterface &S;
  const HIntentList &P;
  const bool installer;
  // "serversettings" among the parameters: STATUS and CONFIGURE take it.
  const bool serverSettings;

 private:
  std::shared_ptr<CQORVAToolsServiceManager> m_svc;
  QSharedPointer<CSecurityUtility> m_sec;
};

CCommandExecutorFactory::CCommandExecutorFactory(CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                                 CRISInterface &risInterface, bool firstOutputFlag,
                                                 bool variant, bool secondOutputFlag, bool queued)
    : m_risAdapter(risAdapter),
      m_risInterface(risInterface),
      m_metadata(metadata),
      m_firstOutputFlag(firstOutputFlag),
      m_variant(variant),
      m_secondOutputFlag(secondOutputFlag),
      m_queued(queued) {}

int CCommandExecutorFactory::create(int commandId, HIntentList parameters,
                                    QSharedPointer<CCommandExecutor> &executor, bool installer) {
  using Build = Executor (*)(CCommandExecutorFactory &, Graph &);
  struct Row {
    int id;
    const char *word;  // for the reader; null for the internal ids
    Build build;
  };
  // In the order in which the ids are tested.
  static const Row rows[] = {
      {9, "REGISTER", [](CCommandExecutorFactory &, Graph &g) { return g.registration(false); }},
      {10, "DEREGISTER",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CDeregisterCommandExecutor(g.o1, g.o2, g.svc(), g.R, g.F, true, g.installer));
       }},
      // In the controller-queue modes the status comes from the controller's queue.
      {2, "STATUS",
       [](CCommandExecutorFactory &, Graph &g) {
         if (g.S.isOstrelMode())
           return Executor(new COstrelStatusCommandExecutor(g.o1, g.o2, g.F, g.V, g.serverSettings));
         return Executor(new CStatusCommandExecutor(g.o1, g.o2, g.F, g.V, g.serverSettings));
       }},
      // The stage holds the graph's clear-staging step and verifier.
      {3, "STAGE",
       [](CCommandExecutorFactory &, Graph &g) {
         return g.stageStep(g.V, g.Q);
       }},
      {4, "DEPLOY", [](CCommandExecutorFactory &f, Graph &g) { return f.createDeploy(g); }},
      {5, "DEPLOYREBOOT", [](CCommandExecutorFactory &f, Graph &g) { return f.createDeployReboot(g); }},
      // ACTIVATE asks the user unless "force" comes first.
      {12, "ACTIVATE",
       [](CCommandExecutorFactory &, Graph &g) { return g.reboot(!firstIs(g.P, "force"), g.Q); }},
      {1, "HELP",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CHelpCommandExecutor(g.o1, g.o2, g.F));
       }},
      {20, "CONFIGURE",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(
             new CConfigureCommandExecutor(g.o1, g.o2, g.P, g.F, g.S, g.R, g.V, g.serverSettings));
       }},
      // The graph's verifier is always the host's, which does the key import.
      {22, "IMPORTKEYS",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CImportKeysCommandExecutor(g.o1, g.o2, g.F, g.S,
                                                        g.sec().staticCast<CSecurityUtilityLinux>(), g.P));
       }},
      {8, "EXPORTCONFIG",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CExportConfigCommandExecutor(g.o1, g.o2, false, g.F, g.P, false));
       }},
      // SET: the service steps (the deregistration keeps the provider and the
      // lock files) and the backup of what it stored.
      {6, "SET",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CSetCommandExecutor(
             g.o1, g.o2, g.F, g.P, g.registration(false),
             Executor(new CDeregisterCommandExecutor(g.o1, g.o2, g.svc(), g.R, g.F, false, false)),
             formExportConfigCommandExecutorObject(g.o1, true, SETTINGS_BACKUP_FILE_NAME, g.F, false),
             executablePath(), false));
       }},
      {11, "CLEARSTAGING", [](CCommandExecutorFactory &, Graph &g) { return g.clear(false, false); }},
      // The imports hand what they read to a set executor of their own,
      // which may take the internal keys; the bundle import never prints.
      {7, "IMPORTCONFIG",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CImportConfigCommandExecutor(g.o1, g.o2, g.F, g.P, g.importSet(g.o2),
                                                          anyIs(g.P, "importeverything"), g.V));
       }},
      {23, "IMPORTCONFIGFROMKEDRO",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(
             new CImportConfigFromKEDROCommandExecutor(g.o1, true, g.F, g.R, g.S, g.P, g.importSet(true)));
       }},
      {13, "STOP", [](CCommandExecutorFactory &, Graph &g) { return g.stop(); }},
      {14, "START", [](CCommandExecutorFactory &, Graph &g) { return g.start(); }},
      {15, "VERSION",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CVersionCommandExecutor(g.o1, g.o2, g.F, firstIs(g.P, "short")));
       }},
      {16, "DEPLOYFINISH",
       [](CCommandExecutorFactory &f, Graph &g) { return f.createDeployFinish(g, QStringLiteral("1")); }},
      // The queued deploy finish: outside the queued mode there is nothing to finish.
      {25, nullptr,
       [](CCommandExecutorFactory &f, Graph &g) {
         return g.Q ? f.createDeployFinish(g, QString()) : Executor();
       }},
      // "force" anywhere in the list marks the request activated unchecked.
      {17, "VERIFY",
       [](CCommandExecutorFactory &, Graph &g) { return g.verify(false, anyIs(g.P, "force")); }},
      // Recovery: its deploy-finish step holds the update-manager deploy
      // executor. The finish gets an empty return code: whether the
      // program's own package installed is not known here.
      {18, nullptr,
       [](CCommandExecutorFactory &, Graph &g) {
         QSharedPointer<CRecoverCommandExecutor> recover(
             new CRecoverCommandExecutor(g.o1, g.o2, g.F, g.R, g.finish(QString(), false, false)));
         recover->setDeployVerification(g.rerunVerification());
         return Executor(recover);
       }},
      {19, "ISSELFUPDATE",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CIsSelfUpdateCommandExecutor(g.o1, g.o2, g.F));
       }},
      {21, nullptr, [](CCommandExecutorFactory &f, Graph &g) { return f.createSchedule(g); }},
      {26, "CLEARBXOCREDS",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CClearBXOCredsCommandExecutor(g.o1, g.o2, g.F));
       }},
      {27, "ADDCERTIFICATE",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CAddCertificateCommandExecutor(g.o1, g.o2, g.F, g.R, g.P));
       }},
      {28, "CLEARCERTIFICATE",
       [](CCommandExecutorFactory &, Graph &g) {
         return Executor(new CDeleteCertificateCommandExecutor(g.o1, g.o2, g.F, g.R));
       }},
  };

  for (const Row &row : rows) {
    if (row.id != commandId) continue;
    Graph graph(*this, parameters, installer);
    const Executor top = row.build(*this, graph);
    if (top.isNull()) return 0;
    executor = top;
    return 1;
  }
  throw std::runtime_error(kUnsupported);
}

void CCommandExecutorFactory::getOptions(const HIntentList &parameters, bool &noAutoVerify,
                                         bool &offlineHighSecurity) {
  for (const HSharedPtr &parameter : parameters) {
    const QString name = nameOf(parameter);
    if (vantis::same(name, QLatin1String("noautoverify")))
      noAutoVerify = true;
    else if (vantis::same(name, QLatin1String("offlinehighsecurity")))
      offlineHighSecurity = true;
  }
}

Executor CCommandExecutorFactory::createDeploy(Graph &graph) {
  bool noAutoVerify = false;
  bool offlineHighSecurity = false;
  getOptions(graph.P, noAutoVerify, offlineHighSecurity);
  // In place of the deploy graph, and without the Verify word.
  if (offlineHighSecurity)
    return Executor(new CHighSecurityOfflineDeployCommandExecutor(graph.o1, graph.o2, graph.F, graph.V));
  // Both copies: the verify step reads the local one, which still says
  // "noVerify" after an earlier deploy verified.
  const QString word = noAutoVerify ? kNoAutoVerify : kAutoVerify;
  if (m_metadata.setString(QORVATOOLS_NS, kVerify, word) == 0)
    VLOG_INFO(QStringLiteral("successfully set verify field to %1\n").arg(word));
  return graph.Q ? createDeployCommandExecutorOstrel(graph) : createDeployCommandExecutorLegacy(graph);
}

Executor CCommandExecutorFactory::createDeployReboot(Graph &graph) {
  // Only a parameterless line or "noautoverify" first sets the word; the
  // update-manager chain logs it without the line feed.
  const QString lineEnd = graph.Q ? QStringLiteral("\n") : QString();
  if (graph.P.isEmpty()) {
    if (m_metadata.setString(QORVATOOLS_NS, kVerify, kAutoVerify) == 0)
      VLOG_INFO(QStringLiteral("successfully set verify field to autoverify") + lineEnd);
  } else if (firstIs(graph.P, "noautoverify")) {
    if (m_metadata.setString(QORVATOOLS_NS, kVerify, kNoAutoVerify) == 0)
      VLOG_INFO(QStringLiteral("successfully set verify field to noautoverify") + lineEnd);
  }
  if (!graph.Q) return graph.install(true, false, graph.stageStep(false, false), graph.reboot(false, false));
  return graph.queued(true, false, QString(), graph.reboot(false, graph.Q));
}

Executor CCommandExecutorFactory::createSchedule(Graph &graph) {
  if (graph.P.isEmpty() && m_metadata.setString(QORVATOOLS_NS, kVerify, kAutoVerify) == 0)
    VLOG_INFO(QStringLiteral("successfully set verify field to autoverify\n"));
  // One stage executor for the early stage and the deploy's own stage.
  const Executor stage = graph.stageStep(graph.V, false);
  const Executor rebootStep = graph.reboot(true, graph.Q);
  const bool rebootAfterDeploy = vantis::same(m_metadata.getString(QORVATOOLS_NS, QStringLiteral("Mode")),
                                              QStringLiteral("autodeployreboot"));
  const Executor deploy = graph.install(rebootAfterDeploy, graph.V, stage, rebootStep);
  return Executor(new CScheduleCommandExecutor(graph.o1, graph.o2, graph.F, stage, deploy, graph.V));
}

Executor CCommandExecutorFactory::createDeployFinish(Graph &graph, const QString &defaultReturnCode) {
  QString returnCode = defaultReturnCode;
  if (firstIs(graph.P, "vantisreturncode")) {
    bool found = false;
    returnCode = graph.P.first()->gs(QStringLiteral("parameter_value"), found).trimmed();
  }
  if (graph.Q) return graph.queued(false, false, returnCode, graph.reboot(false, graph.Q));
  // The update-manager finish, with the install initialisation first.
  return graph.finish(returnCode, true, true);
}

Executor CCommandExecutorFactory::createDeployCommandExecutorOstrel(Graph &graph) {
  // The queue's own reboot step always runs in the queued mode.
  return graph.queued(false, graph.V, QString(), graph.reboot(false, true));
}

Executor CCommandExecutorFactory::createDeployCommandExecutorLegacy(Graph &graph) {
  // The reboot step confirms with the user; the deploy itself does not
  // reboot.
  return graph.install(false, graph.V, graph.stageStep(graph.V, false), graph.reboot(true, graph.Q));
}

Executor CCommandExecutorFactory::formExportConfigCommandExecutorObject(bool firstOutputFlag,
                                                                        bool suppressSelfUpdate,
                                                                        const QString &fileName,
                                                                        CVANTISMetadataInterface &metadata,
                                                                        bool fullForm) {
  // The export executor's one parameter: the file to write.
  const HSharedPtr file(new CHIntent());
  file->amm(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
  file->amm(QStringLiteral("parameter_value"), vantis::commands::settingsBackupPath(fileName));
  // The second output flag set: a backup never prints.
  return Executor(new CExportConfigCommandExecutor(firstOutputFlag, true, suppressSelfUpdate, metadata,
                                                   {file}, fullForm));
}
