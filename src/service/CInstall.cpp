// The installer's entry, its three routes, the removal and the result maps.
#include "CInstall.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "CEsxcliOutputParser.h"
#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "LocalWriteFailures.h"
#include "PathRoot.h"

namespace {

// Returned when a route stops before its work is complete, as opposed to a code that esxcli or a
// component gave.
const int kResultNotCarriedOut = 96;
// The starting value of a status. The parser also gives 100 for a package without a trusted
// signer, so the routes that run esxcli report such a package as not carried out.
const int kStatusNotDetermined = 100;
// esxcli ended with a failure and said nothing: not one of the statuses
// that its output gives, so never a reason for a second attempt.
const int kStatusInstallerFailed = -1;
const long long kTmpFolderThresholdBytes = 104857600;  // 100 MiB
const char *const kNoSigCheck = "--no-sig-check";
const char *const kFirmwareSuffix = "_VMw.zip";
const char *const kComponentNamePrefix = "Drosk-Component-";

// The host's major version (0, so the VIB commands, when unknown).
int esxiMajorVersion() {
  QString name;
  QString version;
  if (!CGlobal::getOSDetails(name, version)) return 0;
  return CGlobal::hostMajorVersion(version);
}

// esxcli's install words: VIBs before ESXi 7, components from 7.
QStringList installWords(int esxiMajor) {
  return esxiMajor < 7
             ? QStringList{QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("install")}
             : QStringList{QStringLiteral("software"), QStringLiteral("component"), QStringLiteral("apply")};
}

// An empty word would otherwise reach the started program as an argument of its own.
QStringList withoutEmpty(const QStringList &words) {
  QStringList kept;
  for (const QString &word : words)
    if (!word.isEmpty()) kept.append(word);
  return kept;
}

// For log texts only. Programs are started with the argument list itself, so a path with spaces
// looks ambiguous in the log but is still passed as one argument.
QString commandLine(const QString &program, const QStringList &arguments) {
  return (QStringList{program} + arguments).join(QLatin1Char(' '));
}

QString workFolderFile(const QString &name) {
  return QDir(vantis::rootedPath(CGlobal::g_engineTmpDir.absolutePath())).absoluteFilePath(name);
}

// "X_VMw.zip" gives "X_VMw.log": every "zip" removed, then "log".
QString bundleConsoleLog(const QString &package) {
  return workFolderFile(QString(package).remove(QStringLiteral("zip")) + QStringLiteral("log"));
}

// "cp1.vmexe64" gives "cp1_vmexe64.log".
QString executableConsoleLog(const QString &package) {
  return workFolderFile(QString(package).replace(QLatin1Char('.'), QLatin1Char('_')) +
                        QStringLiteral(".log"));
}

QString firmwareRoot() {
  return vantis::rootedPath(FIRMWARE_COMP_DIR);
}

// Both folders hold what components brought along, hidden entries
// included, which removeFolder alone keeps: emptied first.
bool removeWholeFolder(const QString &path) {
  // If emptying fails, the removal is not tried and the result is false.
  return CGlobal::clearFolder(path) && CGlobal::removeFolder(path);
}

// Only logs; the caller decides where the parameter goes.
void warnIfSignatureCheckOff(const QStringList &parameters, const QString &package) {
  if (parameters.contains(QLatin1String(kNoSigCheck)))
    VLOG_WARN(QStringLiteral("esxcli does not check the signature of %1: the item's parameters hold %2")
                  .arg(package, QLatin1String(kNoSigCheck)));
}

void logDeploying(const QString &package, const QString &location, const QString &parametersText) {
  VLOG_INFO(
      QStringLiteral("Deploying component %1 at location %2 %3").arg(package, location, parametersText));
  VLOG_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(package, location));
}

}  // namespace

// All routes share this one parser. The retry decision after a route depends on what that route
// left in it, so whatever reads new output must clear it first.
CInstall::CInstall() : mp_parser(std::make_unique<CEsxcliOutputParser>()) {}

CInstall::~CInstall() = default;

// ---------------------------------------------------------------------------
// Entry

CInstall::Route CInstall::routeOf(const QString &package) {
  // "cp1_VMw.zip" is a firmware bundle, "cp1.vmexe" an executable, and everything else, such as
  // "cp1.zip", goes to esxcli as a software bundle.
  const QString name = package.trimmed();
  if (name.endsWith(QLatin1String(kFirmwareSuffix), Qt::CaseInsensitive)) return FirmwareBundle;
  if (name.endsWith(QLatin1String(".vmexe64"), Qt::CaseInsensitive) ||
      name.endsWith(QLatin1String(".vmexe"), Qt::CaseInsensitive))
    return ExecutableComponent;
  return SoftwareBundle;
}

int CInstall::deployVMwareComponent(const QString &location, const QString &file,
                                    const QStringList &parameters, bool, QString &log, QString &messageId,
                                    long long &, int, long long sizeInBytes) {
  // Two values run side by side: status is what esxcli or the component reported and drives the
  // retry and the common code, while result is what the caller gets back. A software bundle can
  // return 0 with status 7, so messageId has to be read as well.
  int status = kStatusNotDetermined;
  commonExitStatus common = COMMON_FAILED;
  QString routeMessageId = UpdateFailed;
  int result = kResultNotCarriedOut;
  VLOG_INFO(QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                .arg(file, location, parameters.join(QLatin1Char(' '))));
  // The name comes from the controller and is joined to folders that are
  // unpacked into and removed: so is its extraction folder ("...zip" would
  // make that the parent folder).
  if (!CGlobal::isPlainFileName(file) ||
      !CGlobal::isPlainFileName(QString(file).remove(QStringLiteral(".zip")))) {
    VLOG_ERROR(
        QStringLiteral("Refusing to install the component [%1]: its file name is not a plain file name")
            .arg(file));
    // Returns before removeDownload on purpose: with such a name the clean-up itself could delete
    // something outside the download folder. The log and message id of the caller stay as they
    // were.
    return kResultNotCarriedOut;
  }

  // Copies, because getOfflineBundleZip may replace both, while the clean-up at the end still
  // needs the downloaded file's own name and folder.
  QString package = file;
  QString packageFolder = location;
  if (!getOfflineBundleZip(package, packageFolder)) {
    VLOG_ERROR(QStringLiteral("Failed to get the bundle zip from the component %1 located at %2")
                   .arg(package, packageFolder));
    // No route has been chosen yet, so the firmware folders are left alone.
    removeDownload(location, file, false);
    return result;
  }
  VLOG_INFO(QStringLiteral("Component bundle identified is %1 at location %2").arg(package, packageFolder));
  const Route route = routeOf(package);

  QString consoleOutput;
  int attempts = 1;
  result =
      runRoute(route, packageFolder, package, parameters, status, routeMessageId, consoleOutput, sizeInBytes);
  // At most one second attempt, with the same package and parameters. It has to come before
  // removeDownload, which deletes the files that both attempts use.
  if (shouldRetry(status)) {
    VANTIS_LOG_CATEGORY(CLogger::INFO, QStringLiteral("Retrying the deployment of %1").arg(package), 7);
    attempts = 2;
    result = runRoute(route, packageFolder, package, parameters, status, routeMessageId, consoleOutput,
                      sizeInBytes);
  }
  VANTIS_LOG_CATEGORY(
      CLogger::INFO,
      QStringLiteral("Component %1 had been attempted to install %2 time(s)").arg(package).arg(attempts), 7);

  // Must precede installationLog, which writes the common code, not esxcli's own status, as the
  // return code.
  mapESXiReturnCode(status, common);
  log = installationLog(route, package, consoleOutput, common);
  messageId = routeMessageId;
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postEventLog(log, common, package, true, 3, 1);

  removeDownload(location, file, route == FirmwareBundle);
  return result;
}

int CInstall::runRoute(Route route, const QString &folder, const QString &package,
                       const QStringList &parameters, int &status, QString &messageId, QString &consoleOutput,
                       long long sizeInBytes) {
  switch (route) {
    case FirmwareBundle:
      return deployVmwComponent(folder, package, parameters, status, messageId);
    case ExecutableComponent:
      return deployVmexeComponent(folder, package, parameters, status, messageId, sizeInBytes);
    case SoftwareBundle:
      break;
  }
  // Only this route fills consoleOutput; the log of the other two comes from the component log
  // instead.
  return deploySoftwareComponent(folder, package, parameters, status, messageId, consoleOutput);
}

// A second attempt follows a dependency or unrecognised failure, or a
// downgrade that esxcli refused (the newer version was removed meanwhile).
bool CInstall::shouldRetry(int status) const {
  // A bundle that ends with 6 or 7 is tried again, while -1 (esxcli failed without output) and 100
  // are not, unless the parser still holds a refused downgrade.
  if (status == 6 || status == 7) return true;
  return isDowngradeRefused();
}

bool CInstall::isDowngradeRefused() const {
  QString impacted;
  // Reads the attributes left by the last esxcli output; the impacted names are not needed here.
  return mp_parser->isComponentDowngradeRequired(impacted);
}

QString CInstall::installationLog(Route route, const QString &package, const QString &consoleOutput,
                                  int common) {
  // Firmware bundles and executables write to the component log, so their section of it is the
  // installation log.
  if (route != SoftwareBundle) return getCompUpdateLog(0, false);
  return LOG_ENTRY_TAG + QStringLiteral("\nComponent name : %1\n").arg(package) + consoleOutput +
         QStringLiteral("Return Code : %1").arg(common) + LOG_END_TAG;
}

// The downloaded file, what was unpacked from it and, after a firmware
// bundle, the firmware folders go whatever the outcome.
void CInstall::removeDownload(const QString &location, const QString &file, bool firmwareBundle) {
  const QDir folder(location);
  // A failure is only logged, so the remaining clean-up still runs and the result of the
  // installation stands.
  if (!CGlobal::deleteFile(folder.absoluteFilePath(file)))
    VLOG_ERROR(QStringLiteral("Failed to remove the file %1").arg(file));
  // "cp1.zip" gives the folder "cp1". A name without ".zip", such as "cp1.vmexe64", gives the
  // file's own path, which the isDir check below passes over.
  const QString unpacked = folder.absoluteFilePath(QString(file).remove(QStringLiteral(".zip")));
  if (QFileInfo(unpacked).isDir() && !removeWholeFolder(unpacked))
    VLOG_ERROR(QStringLiteral("Failed to remove the folder %1").arg(unpacked));
  if (!firmwareBundle) return;
  if (removeWholeFolder(firmwareRoot()))
    VLOG_INFO(QStringLiteral("%1 folder Successfully removed ").arg(QFileInfo(FIRMWARE_COMP_DIR).fileName()));
  else
    VLOG_ERROR(QStringLiteral("Failed to remove the folder %1").arg(firmwareRoot()));
}

// ---------------------------------------------------------------------------
// Routes

QString CInstall::runInstallCommand(const QStringList &arguments, const QString &consoleLog,
                                    int &exitStatus) {
  QByteArray output;
  QString fileError;
  // The console log is started anew here; later steps of the same installation append to it. The
  // output is also taken in memory, so the result does not depend on the log file being writable.
  exitStatus = CGlobal::executeSystemCommand(QStringLiteral("esxcli"), arguments, true, QString(), consoleLog,
                                             false, output, fileError);
  if (!fileError.isEmpty())
    VLOG_WARN(vantis::cannotWriteText(consoleLog, fileError) +
              QStringLiteral("; the result is read from the output that esxcli gave"));
  return QString::fromUtf8(output);
}

// A return of 0 only means that a status was obtained. Whether esxcli installed anything is in
// status, which callers have to look at separately.
int CInstall::readInstallOutput(const QString &text, int exitStatus, int &status, QString &messageId) {
  // Cleared first, so that no earlier output can speak for this one.
  mp_parser->clearResults();
  if (text.trimmed().isEmpty()) {
    // No output is no unrecognised failure (which would be tried again):
    // the exit status alone tells whether esxcli installed the package.
    status = exitStatus == 0 ? 0 : kStatusInstallerFailed;
    // Exit status 0 gives UpdateSuccessOnly; the -1 for a failure falls to the parser's default,
    // UpdateFailed, and shouldRetry does not repeat it.
    mp_parser->calculateMessageId(status, messageId);
    VLOG_WARN(QStringLiteral("esxcli gave no output; its exit status %1 gives the result %2")
                  .arg(exitStatus)
                  .arg(messageId));
    return 0;
  }
  // Parsed into locals, so status and messageId keep their earlier values when the reading fails.
  int parsedStatus = kStatusNotDetermined;
  QString parsedMessageId;
  if (mp_parser->process(text, CEsxcliOutputParser::InstallResultOutput) != 0 ||
      mp_parser->getDeployResults(parsedStatus, parsedMessageId) != 0) {
    VLOG_ERROR(QStringLiteral("Processing esxcli console output failed"));
    return kResultNotCarriedOut;
  }
  status = parsedStatus;
  messageId = parsedMessageId;
  return 0;
}

int CInstall::runComponentProgram(const QString &folder, const QString &program, const QStringList &arguments,
                                  const QString &consoleLog, bool append, int &status, QString &messageId) {
  const int exitStatus = CGlobal::executeSystemCommand(program, arguments, true, folder, consoleLog, append);
  // Drops the attributes and header of the esxcli run before. Otherwise an old refused downgrade
  // could cause a retry, and exit code 3 could be read as a failure instead of as up to date.
  mp_parser->clearResults();
  QString exitMessageId;
  mp_parser->calculateMessageId(exitStatus, exitMessageId);
  messageId = exitMessageId;
  status = exitStatus;
  // The exit code serves both as status and as the route's result.
  return exitStatus;
}

int CInstall::deployVmwComponent(const QString &location, const QString &package, QStringList parameters,
                                 int &status, QString &messageId) {
  logDeploying(package, location, QStringLiteral("with parameters ") + parameters.join(QLatin1Char(' ')));
  // Non-zero means failure. Nothing has been installed at this point, so returning without
  // uninstallComponent leaves nothing behind.
  if (configureComponentLog(package)) {
    VLOG_ERROR(QStringLiteral("Unable to configure component log"));
    return kResultNotCarriedOut;
  }
  const int esxiMajor = esxiMajorVersion();
  QStringList words = installWords(esxiMajor);
  // The option is meant for esxcli, so it moves to the install words; what remains goes to the
  // component's own program. The list is a copy, so a second attempt gets the option again.
  if (parameters.contains(QLatin1String(kNoSigCheck))) {
    warnIfSignatureCheckOff(parameters, package);
    words.append(QLatin1String(kNoSigCheck));
    parameters.removeAll(QLatin1String(kNoSigCheck));
    VLOG_INFO(QStringLiteral("Setting the passed parameters --no-sig-check"));
  }
  const QString consoleLog = bundleConsoleLog(package);
  const QStringList arguments =
      words + QStringList{QStringLiteral("-d"), QDir(location).absoluteFilePath(package)};
  VLOG_INFO(
      QStringLiteral("Deploying component (%1) using command (%2)")
          .arg(QDir(location).absoluteFilePath(package), commandLine(QStringLiteral("esxcli"), arguments)));
  int exitStatus = 0;
  const QString output = runInstallCommand(arguments, consoleLog, exitStatus);
  int result = readInstallOutput(output, exitStatus, status, messageId);
  // The program below runs from what the bundle has put on the host. With an undetermined status
  // or a refused downgrade that content cannot be counted on, so the program is skipped.
  if (result == 0 && (status == kStatusNotDetermined || isDowngradeRefused())) result = kResultNotCarriedOut;
  if (result == 0) {
    // "cp1_VMw.zip" gives "cp1", the folder under the firmware root in which the program is
    // started.
    const QString folderName = QString(package).remove(QLatin1String(kFirmwareSuffix));
    const QString firmwareFolder = QDir(firmwareRoot()).absoluteFilePath(folderName);
    QStringList arguments = withoutEmpty(parameters);
    if (arguments.isEmpty()) {
      // The defaults apply only when nothing is left after --no-sig-check and empty words are
      // gone.
      arguments = gFwZIPExecParams.split(QLatin1Char(' '));
      VLOG_INFO(QStringLiteral("Setting the default fw component parameters -s -f "));
    } else {
      VLOG_INFO(
          QStringLiteral("Setting the fw component parameters %1 ").arg(arguments.join(QLatin1Char(' '))));
    }
    if (!CGlobal::isPlainFileName(folderName)) {
      // A name such as ".._VMw.zip" would run a program outside the firmware folders.
      VLOG_ERROR(QStringLiteral("The firmware folder of %1 is not a plain folder name").arg(package));
      result = kResultNotCarriedOut;
    } else {
      VLOG_INFO(QStringLiteral("Execute_Component file path %1 and l_command %2 ")
                    .arg(firmwareFolder, commandLine(installFwCompCommand, arguments)));
      // Appends to the console log, which already holds the esxcli output. From here on status and
      // message id are those of the component's program, replacing the ones from esxcli.
      result = runComponentProgram(firmwareFolder, installFwCompCommand, arguments, consoleLog, true, status,
                                   messageId);
      VLOG_INFO(QStringLiteral("Execute_Component executed with return code %1").arg(result));
    }
  }
  // Done whatever the result: the bundle only carries the firmware program to the host and is not
  // meant to stay installed. A failed removal does not change the result.
  uninstallComponent(package, consoleLog, esxiMajor);
  return result;
}

int CInstall::deploySoftwareComponent(const QString &location, const QString &package,
                                      const QStringList &parameters, int &status, QString &messageId,
                                      QString &consoleOutput) {
  logDeploying(package, location, QStringLiteral("with parameters ") + parameters.join(QLatin1Char(' ')));
  const int esxiMajor = esxiMajorVersion();
  QStringList words = installWords(esxiMajor);
  const QStringList passed = withoutEmpty(parameters);
  if (!passed.isEmpty()) {
    warnIfSignatureCheckOff(passed, package);
    // Unlike the firmware route, all parameters go to esxcli, as no program of the component is
    // started here.
    words += passed;
    VLOG_INFO(QStringLiteral("Setting the passed parameters %1").arg(words.join(QLatin1Char(' '))));
  }
  const QString consoleLog = bundleConsoleLog(package);
  const QStringList arguments =
      words + QStringList{QStringLiteral("-d"), QDir(location).absoluteFilePath(package)};
  VLOG_INFO(
      QStringLiteral("Deploying software component (%1) using command (%2)")
          .arg(QDir(location).absoluteFilePath(package), commandLine(QStringLiteral("esxcli"), arguments)));
  int exitStatus = 0;
  consoleOutput = runInstallCommand(arguments, consoleLog, exitStatus);
  if (readInstallOutput(consoleOutput, exitStatus, status, messageId) != 0) return kResultNotCarriedOut;
  // An example is a package without a trusted signer: the parser gives 100, and the caller gets
  // 96.
  if (status == kStatusNotDetermined) return kResultNotCarriedOut;
  // After a reboot-pending install, no firmware bundle is taken for the rest of the run.
  if (status == 1) CGlobal::g_isVmwInstallAllowed = false;
  QString impacted;
  // On a refused downgrade the parser holds the impacted components. They are removed and 96 is
  // returned; the attribute is still stored, so shouldRetry starts a second attempt, which no
  // longer meets the newer version if the removal worked.
  if (!mp_parser->isComponentDowngradeRequired(impacted)) return 0;
  uninstallComponent(impacted, consoleLog, esxiMajor);
  return kResultNotCarriedOut;
}

int CInstall::deployVmexeComponent(const QString &location, const QString &package, QStringList parameters,
                                   int &status, QString &messageId, long long sizeInBytes) {
  logDeploying(package, location, QString());
  QStringList arguments;
  if (parameters.isEmpty()) {
    arguments = gFwZIPExecParams.split(QLatin1Char(' '));
    VLOG_INFO(QStringLiteral("Setting the default fw component parameters -s -f"));
  } else {
    // This program is started directly and not through esxcli, so esxcli's option has no place
    // among its arguments.
    parameters.removeAll(QLatin1String(kNoSigCheck));
    arguments = withoutEmpty(parameters);
    VLOG_INFO(QStringLiteral("Setting the fw component parameters %1").arg(arguments.join(QLatin1Char(' '))));
  }
  // Exactly 104857600 bytes is still below the limit; only a larger component unpacks into its own
  // folder instead of the default temporary one.
  if (sizeInBytes > kTmpFolderThresholdBytes) {
    arguments.prepend(QStringLiteral("--tmp=") + location);
    VLOG_INFO(QStringLiteral("Setting additional fw component parameters %1")
                  .arg(arguments.join(QLatin1Char(' '))));
  }
  if (configureComponentLog(package)) {
    VLOG_ERROR(QStringLiteral("Unable to configure component log"));
    return kResultNotCarriedOut;
  }
  const QString program = QDir(location).absoluteFilePath(package);
  const QString consoleLog = executableConsoleLog(package);
  VLOG_INFO(QStringLiteral("Deploying component (%1) using command (%2)")
                .arg(package, commandLine(program, arguments)));
  // Starts a new console log. The exit code becomes the route's result as well as its status.
  const int exitStatus =
      runComponentProgram(location, program, arguments, consoleLog, false, status, messageId);
  // The console log keeps the component's own section of the component log.
  if (!CGlobal::writeToFile(getCompUpdateLog(0, false), consoleLog))
    VLOG_ERROR(QStringLiteral("Unable to write the component log section to %1").arg(consoleLog));
  return exitStatus;
}

// ---------------------------------------------------------------------------
// Removal and result maps

void CInstall::uninstallComponent(const QString &name, const QString &logFile, int esxiMajor) {
  const QStringList arguments = esxiMajor > 6
                                    ? QStringList{QStringLiteral("software"), QStringLiteral("component"),
                                                  QStringLiteral("remove"), QStringLiteral("-n")}
                                    : QStringList{QStringLiteral("software"), QStringLiteral("vib"),
                                                  QStringLiteral("remove"), QStringLiteral("-n")};
  // The impacted components of a refused downgrade come without the bundle suffix and are passed
  // on unchanged.
  QString target = name;
  if (name.endsWith(QLatin1String(kFirmwareSuffix), Qt::CaseInsensitive)) {
    target.remove(QLatin1String(kFirmwareSuffix));
    // "cp1_VMw.zip" becomes "cp1" for the VIB command; from major version 7 the component prefix
    // is put before it, since the component is registered under that longer name.
    if (esxiMajor > 6) target.prepend(QLatin1String(kComponentNamePrefix));
  }
  const QStringList command = arguments + QStringList{target};
  VLOG_INFO(QStringLiteral("Uninstalling component (%1) using command (%2)")
                .arg(target, commandLine(QStringLiteral("esxcli"), command)));
  // Appends, so the output of the installation stays in the same log.
  const int exitStatus =
      CGlobal::executeSystemCommand(QStringLiteral("esxcli"), command, true, QString(), logFile, true);
  if (exitStatus != 0)
    VLOG_ERROR(QStringLiteral("Uninstalling component (%1) failed with return code %2 ")
                   .arg(target)
                   .arg(exitStatus));
}

// Used for all three routes. Everything but 0, 1 and 2 counts as failed, such as 3 for a refused
// downgrade, 100 and -1.
void CInstall::mapESXiReturnCode(int status, commonExitStatus &out) {
  switch (status) {
    case 0:
      out = COMMON_SUCCESS;
      break;
    case 1:
      out = COMMON_REBOOT;
      break;
    case 2:
      out = COMMON_UP_TO_DATE;
      break;
    default:
      out = COMMON_FAILED;
      break;
  }
}

QString CInstall::mapReturnCode(eCompExitStatus status, commonExitStatus &out) {
  switch (status) {
    case COMP_SUCCESS:
      out = COMMON_SUCCESS;
      return UpdateSuccessOnly;
    case COMP_REBOOT:
      out = COMMON_REBOOT;
      return UpdateRebootRequired;
    case COMP_UP_TO_DATE:
      out = COMMON_UP_TO_DATE;
      return UpToDate;
  }
  // Reached by any exit code outside the listed ones, since the caller casts the raw number to the
  // enum.
  out = COMMON_FAILED;
  return UpdateFailed;
}

QString CInstall::mapReturnCodeSWRPM(eCompExitStatusSwRpm status, commonExitStatus &out) {
  switch (status) {
    case SWRPM_SUCCESS:
      out = COMMON_SUCCESS;
      return UpdateSuccessOnly;
    case SWRPM_REBOOT:
      out = COMMON_REBOOT;
      return UpdateRebootRequired;
  }
  out = COMMON_FAILED;
  return UpdateFailed;
}

QString CInstall::getReturnCode(const QSharedPointer<QProcess> &process, commonExitStatus &out,
                                bool &rebootRequired, bool softwareRpm, const QFileInfo &package) {
  // Without a usable exit code, out and rebootRequired keep the values the caller gave them.
  if (process.isNull() || process->exitStatus() == QProcess::CrashExit || process->exitCode() == -1)
    return UpdateFailed;
  int exitCode = process->exitCode();
  if (!softwareRpm) {
    // rebootRequired is only ever set to true here, so the caller has to initialise it.
    if (exitCode == 3 || exitCode == 7) rebootRequired = true;
    return mapReturnCode(static_cast<eCompExitStatus>(exitCode), out);
  }
  if (exitCode == 1) rebootRequired = true;
  const QString flagFile = vantis::rootedPath(RPM_REBOOT_REQUIRED_FLAG);
  if (QFileInfo::exists(flagFile)) {
    // Removed whatever the exit code, so that the flag of this package cannot speak for the next
    // one. Only a 0 turns into 2; a failure code is kept.
    CGlobal::deleteFile(flagFile);
    if (exitCode == 0) exitCode = 2;
  } else if (exitCode == 0 && readRebootValFromXml(package.absoluteFilePath())) {
    // The package's XML is asked only when the flag file is absent and the exit code is 0.
    exitCode = 2;
  }
  return mapReturnCodeSWRPM(static_cast<eCompExitStatusSwRpm>(exitCode), out);
}
