// The application object's on-demand dispatch: one command from the
// process's arguments to the result that the entry point turns into the
// exit status, with the controller credentials of the command line, the
// recovery of an interrupted initialisation, the provider and data-set
// refresh and the update mode's say on which commands may run.

#include <QFileInfo>
#include <algorithm>
#include <initializer_list>

#include "CGlobal.h"
#include "CLogger.h"
#include "CQORVATOOLSApplication.h"
#include "Constants.h"
#include "LocalWriteFailures.h"
#include "SameWord.h"
#include "UpdateMode.h"
#include "app/CCommandExecutorFactory.h"
#include "commands/CCommandExecutor.h"
#include "commands/CCommandLineParser.h"
#include "commands/CommandIds.h"

namespace {

namespace updatemode = vantis::updatemode;

// Command ids.
using vantis::commandid::kAddCertificate;
using vantis::commandid::kClearBxoCreds;
using vantis::commandid::kClearCertificate;
using vantis::commandid::kConfigure;
using vantis::commandid::kDeploy;
using vantis::commandid::kDeployFinish;
using vantis::commandid::kDeployReboot;
using vantis::commandid::kDeregister;
using vantis::commandid::kHelp;
using vantis::commandid::kRegister;
using vantis::commandid::kSet;
using vantis::commandid::kStage;
using vantis::commandid::kStart;
using vantis::commandid::kStop;
using vantis::commandid::kVersion;

const char kInvalidLine[] =
    "Command or parameter(s) is invalid or out-of-range. Use vantis /help to get available commands and "
    "syntax.";
const char kNotSupported[] = "Command not supported";

bool isAnyOf(int id, std::initializer_list<int> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void printAndLog(const QString &text) {
  CGlobal::printOnConsole(text, true);
  VLOG_INFO(text);
}

// The text as it may be logged: no password, no credential of an address.
QString masked(QString text) {
  CGlobal::maskCredentials(text);
  return text;
}

// Words that name a command which must run without touching the controller
// or the update state (as DEPLOY, STATUS and CONFIGURE write them).
bool hasGuardToken(const QStringList &arguments) {
  for (const QString &argument : arguments)
    if (vantis::sameAny(argument, {"offlinehighsecurity", "serversettings"})) return true;
  return false;
}

bool skipsRecovery(int id, bool guarded) {
  return guarded ||
         isAnyOf(id, {kHelp, kVersion, kDeployFinish, kClearBxoCreds, kAddCertificate, kClearCertificate});
}

bool skipsProviderSteps(int id, bool guarded) {
  return guarded || isAnyOf(id, {kHelp, kRegister, kDeregister, kVersion, kDeployFinish, kClearBxoCreds,
                                 kAddCertificate, kClearCertificate});
}

bool keepsSession(int id) {
  return isAnyOf(id, {kHelp, kVersion, kClearBxoCreds});
}

QString textOf(const HSharedPtr &record, const char *member, bool &found) {
  found = false;
  return record.isNull() ? QString() : record->gs(QLatin1String(member), found);
}

// Removes what the installer and the silent switch add to the line; true
// when the installer called.
bool cleanArguments(QStringList &arguments) {
  if (arguments.contains(QStringLiteral("--silent"), Qt::CaseInsensitive))
    arguments.removeOne(QStringLiteral("--silent"));
  if (!arguments.contains(QStringLiteral("-installer"), Qt::CaseInsensitive)) return false;
  // Only the exact form goes; "-INSTALLER" stays for the parser to see.
  arguments.removeAll(QStringLiteral("-installer"));
  VLOG_INFO(QStringLiteral("Detected Installer parameter, truncating it to %1")
                .arg(masked(arguments.join(QLatin1Char(' ')))));
  return true;
}

// The command's parameter records; empty when it has none.
HIntentList parametersOf(const HSharedPtr &command) {
  bool found = false;
  const HSharedPtr parameters = command->gh(QStringLiteral("parameters"), found);
  if (!found || parameters.isNull()) return {};
  const HIntentList list = parameters->ghl(QStringLiteral("parameter"), found);
  return found ? list : HIntentList();
}

// The trimmed answer to a question asked with echo.
QString ask(const char *prompt) {
  return CGlobal::getContentFromConsole(QLatin1String(prompt), true).trimmed();
}

// The update mode's say: false when it refuses the command; `queued` tells
// whether the controller's task queue drives the update.
bool applyUpdateMode(CVANTISMetadataInterface &facade, int commandId, int mode, bool &queued) {
  const bool requestsUpdate = isAnyOf(commandId, {kStage, kDeploy, kDeployReboot});
  queued = false;
  switch (mode) {
    case updatemode::kPending:
    case updatemode::kRebootRequired:
    case updatemode::kInProgress:
      CQORVATOOLSApplication::takeOverQueuedUpdate(facade, mode);
      queued = true;
      return true;
    case updatemode::kCompleted:
      facade.syncOStoQORVATools(true);
      queued = true;
      return true;
    case updatemode::kNotQueued:
      if (requestsUpdate) {
        VLOG_INFO(QStringLiteral("A legacy update is initiated on a VMWare system. Skipping the request"));
        CGlobal::printOnConsole(QStringLiteral("Firmware update request is not supported"), true);
        return false;
      }
      facade.syncOStoQORVATools(false);
      return true;
    case updatemode::kQueueEmpty:
      if (requestsUpdate) {
        printAndLog(QStringLiteral(
            "No action needed, firmware deployment request and Bxo task queue both are empty."));
        return false;
      }
      facade.syncOStoQORVATools(true);
      queued = true;
      return true;
    default:
      return true;
  }
}

// The provider restore and migration, the full refresh, the service
// registration check, the summary and the update mode; false when the
// update mode refuses the command.
bool prepareControllerData(CQORVATOOLSApplication &app, int commandId, bool &queued) {
  CVANTISMetadataInterface &facade = app.metadataInterface();
  CQORVATOOLSApplication::restoreProvider(false, facade, app.risAdapter(), app.risInterface(),
                                          app.isMarrik());
  app.migrateProvider(false);
  facade.syncFromRIS(true, true, true, true);

  if (app.isSerak10orHigher() && !app.isMarrik()) {
    const QString mode = facade.getString(QORVATOOLS_NS, QStringLiteral("Mode"));
    const QString state = facade.getString(QORVATOOLS_NS, QStringLiteral("ServiceState"));
    VLOG_INFO(QStringLiteral("current Mode is %1 current ServiceState  is %2 \n").arg(mode, state));
    if (mode.contains(QLatin1String("auto"), Qt::CaseInsensitive) &&
        vantis::same(state, QStringLiteral("Disabled")) && !isAnyOf(commandId, {kSet, kStop, kStart}))
      CQORVATOOLSApplication::registerService(facade, app.risAdapter(), app.risInterface(), app.isMarrik(),
                                              false);
  }

  app.logOSDetailsAndBxoDetails();
  const int mode = facade.checkUpdateMode();
  VLOG_INFO(QStringLiteral("Mode of update is detected as %1.").arg(mode));
  const bool allowed = applyUpdateMode(facade, commandId, mode, queued);
  if (app.isMarrik()) facade.syncTaskSettingsFromTOLV();
  return allowed;
}

// Steps from the parse to the executor's result; `commandId` is 0 until the
// command's id is known.
RetCode dispatchCommand(CQORVATOOLSApplication &app, CCommandLineParser &parser, const QStringList &arguments,
                        bool installer, int &commandId) {
  if (!parser.parseCommandLine(arguments.join(QLatin1Char(' ')))) {
    printAndLog(QLatin1String(kInvalidLine));
    return 1;
  }
  const HSharedPtr command = parser.getCommandHIntent();
  if (command.isNull()) {
    printAndLog(QLatin1String(kNotSupported));
    return 1;
  }
  bool found = false;
  const int id = command->gi(QStringLiteral("command_index"), found);
  if (!found) {
    CGlobal::printOnConsole(QLatin1String(kNotSupported), true);
    VLOG_INFO(QStringLiteral("Failed to retrieve command index"));
    return 1;
  }
  VLOG_INFO(QStringLiteral("Executing command %1").arg(id));
  commandId = id;
  HIntentList parameters = parametersOf(command);
  // Before credentials are stored, the queue is taken over or anything of
  // the staging folder changes.
  if (CQORVATOOLSApplication::refusedForLiveOwner(app.metadataInterface(), id, parameters)) return 1;

  // The logs of these runs go to the controller at exit (in the variant
  // that stores them there).
  if (id == kDeploy || id == kConfigure) CGlobal::g_writeToBlob = true;
  // Refused credentials are the SET's refusal: its result unless another
  // key of the command is stored.
  const bool credentialsKept = app.handleBXOCredentials(id, command, parameters);

  const bool guarded = hasGuardToken(arguments);
  if (!skipsRecovery(id, guarded) && QFileInfo::exists(CQORVATOOLSApplication::recoveryMarkerFile())) {
    if (CGlobal::isQORVAVANTISServiceRunning()) {
      CGlobal::printOnConsole(
          QStringLiteral("VANTIS initialization is in progress, please retry the command later."), true);
      return 1;
    }
    if (app.recoverInitialisation() != 0) return 1;
  }

  bool queued = false;
  RetCode defaultResult = 1;
  if (!skipsProviderSteps(id, guarded)) {
    defaultResult = rc::kNotCarriedOut;
    if (!prepareControllerData(app, id, queued)) return rc::kNotCarriedOut;
  }

  // This process holds the on-demand lock: a request left in "Staging" or
  // "Installing" has no live on-demand owner.
  if (!guarded && app.recoversBefore(id)) app.recoverCutOffRequest(false);

  CCommandExecutorFactory factory(app.metadataInterface(), app.risAdapter(), app.risInterface(), false,
                                  app.isMarrik(), false, queued);
  QSharedPointer<CCommandExecutor> executor;
  if (factory.create(id, parameters, executor, installer) == 0 || executor.isNull()) {
    VLOG_INFO(QStringLiteral("Object creation failed for command command %1").arg(id));
    return defaultResult;
  }
  VLOG_INFO(QStringLiteral("Object creation successfull, executing the command %1").arg(id));
  if (!credentialsKept) executor->setPriorRefusal(1);
  const RetCode result = executor->execute();
  if (id == kConfigure && result == 0) CGlobal::g_writeToBlob = false;
  return result;
}

}  // namespace

void CQORVATOOLSApplication::getArgumentsOnLinux(QStringList &arguments) {
  arguments.clear();
  for (int i = 0; i < m_argc && m_argv[i] != nullptr; ++i)
    arguments.append(QString::fromLocal8Bit(m_argv[i]));
}

RetCode CQORVATOOLSApplication::executeLegacyOnDemandMode() {
  return 1;
}

RetCode CQORVATOOLSApplication::executeOstrelOnDemandMode() {
  VLOG_INFO(QStringLiteral("On Demand command for Ostrel has not been implemented"));
  return 1;
}

void CQORVATOOLSApplication::callDeleteSession() {
  QString etag;
  m_risAdapter.deleteSession(etag);
}

// ---------------------------------------------------------------------------
// Credentials of the command line

bool CQORVATOOLSApplication::handleBXOCredentials(int commandId, const HSharedPtr &command,
                                                  HIntentList &parameters) {
  Q_UNUSED(command);
  VLOG_INFO(QStringLiteral("In handleBXOCredentials()"));
  QString user;
  QString password;
  bool haveUser = false;
  bool havePassword = false;
  for (int i = 0; i < parameters.size();) {
    const HSharedPtr &parameter = parameters.at(i);
    bool named = false;
    const QString name = textOf(parameter, "parameter_name", named);
    bool valued = false;
    const QString value = textOf(parameter, "parameter_value", valued);
    if (vantis::same(name, QStringLiteral("BXOUSERNAME"))) {
      if (valued) {
        user = value;
        haveUser = true;
      }
    } else if (vantis::same(name, QStringLiteral("BXOPASSWORD"))) {
      if (valued) {
        password = value;
        havePassword = true;
      }
    } else if (vantis::same(name, QStringLiteral("BXOCERTIFICATE")) && valued) {
      QString keyPath;
      QString keyPassword;
      if (QFileInfo::exists(value)) {
        keyPath = ask("Enter private key path :");
        if (QFileInfo::exists(keyPath) && ask("Does private key has an associated password(yes/no) :")
                                              .contains(QLatin1String("yes"), Qt::CaseInsensitive))
          keyPassword =
              CGlobal::getContentFromConsole(QStringLiteral("Enter private key password :"), false).trimmed();
      }
      m_risAdapter.setBxoCertificate(value, keyPath, keyPassword);
      keyPassword.fill(QChar(0));
    } else {
      ++i;
      continue;
    }
    parameters.removeAt(i);
  }

  if (!haveUser) {
    m_metadataInterface.readBxoCredentials();
    return true;
  }
  if (!havePassword)
    password = CGlobal::getPassword(QStringLiteral("Provide Bxo password for Bxo username: ")).trimmed();
  m_metadataInterface.setBxoCredentials(user, password);
  bool kept = true;
  if (commandId == kSet) {
    QString message;
    QString etag;
    if (!m_isSerak10orHigher)
      message = QStringLiteral("Credentials not required on this system.");
    else if (!m_risAdapter.isBXOAccessible(etag)) {
      kept = false;
      // A controller that answers with an error, or not at all, says
      // nothing of the credentials: it is reported as such, once.
      if (m_risAdapter.lastCallRefusedLogin())
        message = QStringLiteral("Bxo cannot be accessed with the username and password supplied.");
      else
        m_risAdapter.BxoversionAndFNLcheckMessaging();
    } else if (m_metadataInterface.saveBxoCredentials(user, password) == 0) {
      message = QStringLiteral(
          "Successfully saved Bxo credentials. Use the command vantis -clearbxocreds to clear stored Bxo "
          "credentials.");
    } else {
      message = QStringLiteral("Error while saving credentials to database.");
      kept = false;
    }
    if (!message.isEmpty()) printAndLog(message);
  }
  password.fill(QChar(0));
  return kept;
}

// ---------------------------------------------------------------------------
// The dispatch

RetCode CQORVATOOLSApplication::executeOnDemandMode() {
  VLOG_INFO(QStringLiteral("Executing OnDemand mode command"));
  CCommandLineParser parser(m_metadataInterface);

  QStringList arguments;
  getArgumentsOnLinux(arguments);
  if (!arguments.isEmpty()) arguments.removeFirst();
  const bool installer = cleanArguments(arguments);

  int commandId = 0;
  RetCode result = dispatchCommand(*this, parser, arguments, installer, commandId);
  // A local file that could not be written is never a success.
  if (vantis::printWriteFailures() && isSuccessCode(result)) result = rc::kFailure;

  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postLogsToYARRO();
  if (!keepsSession(commandId)) callDeleteSession();
  return result;
}
