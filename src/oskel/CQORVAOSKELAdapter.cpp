/*
 * Carries one run of the update manager from its version check to a result code. For a deploy,
 * install picks the input file and time limit and calls runOperation, which gathers the TPM bypass
 * and the instruction lines, has them encrypted to disk and hands the key to runQORVAOSKEL. That
 * starts the child with a progress watcher beside it and maps the exit code.
 * checkQORVAOSKELVersion belongs before this on the same object: it fills m_oskelVersion, on which
 * both the form of the TPM bypass and the credential block depend.
 */
#include "CQORVAOSKELAdapter.h"

#include <QDir>
#include <QFileInfo>
#include <memory>
#include <new>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "DataLinkLog.h"
#include "OskelAdapterLog.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "datalink/CCryptoInterfaceLinux.h"
#include "oskel/COskelGranularUpdate.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

// All four are milliseconds: 5 minutes for the version query, 1 hour for a deploy in the special
// environment, 6 hours for other deploys, and 30 seconds between stopping the watcher and joining
// it.
const int kVersionQueryLimitMs = 300000;
const int kDeployLimitSpecialMs = 3600000;
const int kDeployLimitMs = 21600000;
const int kWatcherJoinPauseMs = 30000;

const int kQueryFailed = 46;
const int kQueryFailedDebranded = 101;
const int kVersionMismatch = 49;
const int kVersionMismatchHighSecurity = 108;
// The run result of the update manager's own bad-parameter exit.
const int kBadParameterResult = 6;

const QString kProductName = QStringLiteral("Oskel");
const QString kTollisRequestor = QStringLiteral("QorvaTollis");
const QString kDeployInputFile = QStringLiteral("deployinputfile.txt");

// The update manager's exit code in its 8-bit form.
int eightBit(int exitCode) {
  // Negative codes take the form a Linux exit status has: -1 becomes 255, -2 becomes 254 and -4
  // becomes 252, the values the two switches below test for.
  return exitCode & 0xff;
}

// A decimal number of the text; 0 when it is not one.
int decimalOrZero(const QString &text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok ? value : 0;
}

// "major.minor" read as a decimal number; 0 for an empty or unreadable text.
double versionNumber(const QString &version) {
  // The text may hold only one point: "8.5" gives 8.5, while "8.5.0" does not parse and gives 0.
  // Callers therefore pass just the first two parts, as m_oskelVersion holds them.
  bool ok = false;
  const double value = version.toDouble(&ok);
  return ok ? value : 0.0;
}

// An empty version reads as 0 and fails here. That is the state of the adapter until
// checkQORVAOSKELVersion has read a version with a minor part.
bool hasMinimumCredentialVersion(const QString &version) {
  return versionNumber(version) >= 8.1;
}

void wipe(QString &secret) {
  // Overwritten first, because clear alone would let go of the buffer with the characters still in
  // it.
  secret.fill(QChar(u'\0'));
  secret.clear();
}

}  // namespace

CQORVAOSKELAdapter::CQORVAOSKELAdapter(const QString &oskelDir, const QString &sourcePath,
                                       CVANTISMetadataInterface &metadata, bool specialEnvironment,
                                       bool debranded)
    : m_sourcePath(vantis::rootedPath(sourcePath)),
      m_oskelDir(vantis::rootedPath(oskelDir)),
      m_metadata(metadata),
      m_specialEnvironment(specialEnvironment),
      m_debranded(debranded) {
  // The two programs have other names in the debranded set, which also needs bxorest, its library
  // and redfish.conf. The "_bin_x64" name in each list must match what executableName returns for
  // the same flag.
  if (m_debranded)
    m_requiredFiles = QStringList{"qorvaoncfg",    "oskel_bin_x64", "libqorvaoncfg64.so", "oskel_service_x64",
                                  "gatherlogs.sh", "bxorest",       "bxorest_pask.so",    "redfish.conf"};
  else
    m_requiredFiles = QStringList{"qorvaoncfg", "qorvaoskel_bin_x64", "libqorvaoncfg64.so",
                                  "qorvaoskel_service_x64", "gatherlogs.sh"};
}

QString CQORVAOSKELAdapter::executableName() const {
  return m_debranded ? QStringLiteral("oskel_bin_x64") : QStringLiteral("qorvaoskel_bin_x64");
}

QString CQORVAOSKELAdapter::x64Folder() const {
  return QDir(m_oskelDir).absoluteFilePath(QStringLiteral("x64"));
}

// Tests from the outer folder inwards and stops at the first path that is refused. Both places
// that start the child call this just before doing so, and start nothing when it returns false.
bool CQORVAOSKELAdapter::isTrustedToRun() const {
  const QString folder = QDir(m_oskelDir).absolutePath();
  const QString x64 = x64Folder();
  for (const QString &path : {folder, x64, QDir(x64).absoluteFilePath(executableName())}) {
    if (CGlobal::isTrustedPath(path)) continue;
    OSKEL_LOG(ERROR,
              QStringLiteral("The update manager is not run from %1: it must be a folder or file of this "
                             "user that no one else can write to")
                  .arg(path));
    return false;
  }
  return true;
}

bool CQORVAOSKELAdapter::settingsFlag(const QString &member) {
  return m_metadata.getBool(QORVATOOLS_SETTINGS_NS, member);
}

// ---- Version and gates ----

int CQORVAOSKELAdapter::checkQORVAOSKELVersion() {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::checkQORVAOSKELVersion():\n"));
  const int queryFailed = m_debranded ? kQueryFailedDebranded : kQueryFailed;
  if (!isTrustedToRun()) return queryFailed;
  QByteArray output;
  const QString x64 = x64Folder();
  if (!CGlobal::runProcess(x64, QDir(x64).absoluteFilePath(executableName()), {QStringLiteral("-v")}, output,
                           kVersionQueryLimitMs))
    return queryFailed;

  QString version = QString::fromUtf8(output).trimmed();
  const int at = version.indexOf(kProductName, 0, Qt::CaseInsensitive);
  // Cuts everything up to and including the product name: "Qorva Oskel 8.5.0" becomes "Oskel
  // 8.5.0" and then "8.5.0". Output without the name is parsed as it stands.
  if (at >= 0) version = version.mid(at).trimmed().mid(kProductName.size()).trimmed();
  OSKEL_LOG(INFO, QStringLiteral("OSKEL version : %1").arg(version));

  const QStringList parts = version.split(QLatin1Char('.'));
  const int major = decimalOrZero(parts.value(0));
  const bool hasMinor = parts.size() >= 2;
  const int minor = hasMinor ? decimalOrZero(parts.at(1)) : 0;
  // Kept even when the version is refused below. "8.5.0" is stored as "8.5"; a version without a
  // minor part leaves the field as it was.
  if (hasMinor) m_oskelVersion = parts.at(0) + QLatin1Char('.') + parts.at(1);
  // 7.4 and 8.0 pass, 7.3 does not. A bare "8" passes on its major number, but a bare "7" fails
  // because its minor part is unknown.
  if (!(major > 7 || (major == 7 && hasMinor && minor >= 4))) return kVersionMismatch;
  if (!CGlobal::g_isSerak10orHigher) return 0;
  return checkQORVAOSKELVersionForHighSecurityMode() ? 0 : kVersionMismatchHighSecurity;
}

bool CQORVAOSKELAdapter::checkQORVAOSKELVersionForHighSecurityMode() {
  QString state;
  // A state that cannot be read does not block the run, and neither does "Production". In any
  // other state the version has to be at least 8.1.
  if (m_metadata.restClient().getSecurityStatus(state) != 0) return true;
  if (vantis::same(state, QStringLiteral("Production"))) return true;
  return hasMinimumCredentialVersion(m_oskelVersion);
}

void CQORVAOSKELAdapter::updateTPMFlag(QStringList &arguments, QString &input) {
  if (m_metadata.restClient().tpmCheck() != 0) return;
  OSKEL_LOG(INFO, QStringLiteral("TPMModule is Enabled and Present, hence passing tpmbypass flag"));
  OSKEL_AUDIT(QStringLiteral("OSKEL version %1 ").arg(m_oskelVersion));
  // Whole-text comparisons on the two-part version, so every other value, an empty one included,
  // takes the input-line form in the last branch.
  if (m_oskelVersion == QLatin1String("7.4")) {
    arguments.append(QStringLiteral("-tpmbypass"));
  } else if (m_oskelVersion == QLatin1String("7.5")) {
    arguments.append(QStringLiteral("-ignore_tpm"));
  } else {
    OSKEL_LOG(INFO, QStringLiteral("Added TPMBYPASS=YES in the inputfile"));
    // The line break is needed because runOperation appends the instruction lines directly after
    // this text.
    input.append(QStringLiteral("TPMBYPASS=YES\n"));
  }
}

// ---- One run ----

// The input file is key=value lines: a value with a line break of its own
// would add lines of its own. The value itself is not logged (it may be the
// password).
bool CQORVAOSKELAdapter::isSingleLineValue(const char *key, const QString &value) {
  if (!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r'))) return true;
  OSKEL_LOG(ERROR,
            QStringLiteral("The value of %1 for the OSKEL input file holds a line break; OSKEL is not run")
                .arg(QLatin1String(key)));
  return false;
}

// Returns an empty text only to refuse the run, since an accepted one holds at least the SILENT
// and SOURCEPATH lines. "Stage" has no flag of its own here: it is the case that is neither deploy
// nor verify, so it gets the dry-run lines as well as the rewrite and downgrade options.
QString CQORVAOSKELAdapter::prepareInputFileContents(const QString &operation) {
  const bool deploy = operation == QLatin1String("Deploy");
  const bool verify = operation == QLatin1String("Verify");
  QStringList lines;
  if (m_debranded) {
    const QString staging = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"));
    QString folder;
    if (staging.isEmpty()) {
      OSKEL_LOG(INFO, QStringLiteral("TEMP path is empty passing %1 as debuglogdir").arg(m_oskelDir));
      folder = m_oskelDir;
    } else {
      folder = vantis::rootedPath(staging) + QStringLiteral("/oskeldebuglogdir");
      OSKEL_LOG(INFO, QStringLiteral("Path for oskel debug log directory: %1").arg(folder));
    }
    if (!isSingleLineValue("DEBUGLOGDIR", folder)) return QString();
    lines << QStringLiteral("DEBUGLOGDIR=") + folder;
  }
  // REPORTDIR is tested only for the dry runs, because a deploy does not write that line.
  if (!isSingleLineValue("SOURCEPATH", m_sourcePath) ||
      (!deploy && !isSingleLineValue("REPORTDIR", m_oskelDir)))
    return QString();
  lines << QStringLiteral("SILENT=YES") << QStringLiteral("SOURCEPATH=") + m_sourcePath;
  if (!deploy)
    lines << QStringLiteral("DRYRUN=YES") << QStringLiteral("COMBINED_REPORT=YES")
          << QStringLiteral("ONFAILEDDEPENDENCY=OMITCOMPONENT") << QStringLiteral("REPORTDIR=") + m_oskelDir;
  if (deploy && settingsFlag(QStringLiteral("DirectDeploy")))
    lines << QStringLiteral("ONFAILEDDEPENDENCY=OMITCOMPONENT");

  const HSharedPtr options =
      m_metadata.getHIntent(QORVATOOLS_SETTINGS_NS, QStringLiteral("InstallationOptions"));
  // True only when the options record exists and the member is both present and set. The call has
  // to stand before the last operand, as it is what fills `found`.
  const auto option = [&options](const char *name) {
    bool found = false;
    return !options.isNull() && options->gb(QLatin1String(name), found) && found;
  };
  const bool softwareOnly = option("SoftwareOnly");
  const bool firmwareOnly = option("FirmwareOnly");
  if (verify) {
    // For a verification, both options together mean the same as neither: no filter line is
    // written. A single one limits the report to its kind.
    if (firmwareOnly != softwareOnly)
      lines << (firmwareOnly ? QStringLiteral("ROMONLY=YES") : QStringLiteral("SOFTWAREONLY=YES"));
  } else {
    // Outside verification, both options together ask for FORCEALL instead of cancelling out, so
    // this test must come before the two single ones.
    if (firmwareOnly && softwareOnly)
      lines << QStringLiteral("FORCEALL=YES");
    else if (firmwareOnly)
      lines << QStringLiteral("ROMONLY=YES");
    else if (softwareOnly)
      lines << QStringLiteral("SOFTWAREONLY=YES");
    if (option("Rewrite")) lines << QStringLiteral("REWRITE=YES");
    if (option("Downgrade")) lines << QStringLiteral("DOWNGRADE=YES");
  }
  QString text = lines.join(QLatin1Char('\n'));
  // The last log of the text: the credentials below never reach the log.
  OSKEL_LOG(INFO, QStringLiteral("OSKEL input file content is %1").arg(text));

  // Below 8.1, or with no version read yet, the text ends here and the credentials are not even
  // fetched.
  if (!hasMinimumCredentialVersion(m_oskelVersion)) return text;
  QString user;
  QString password;
  m_metadata.restClient().getBxoCredentials(user, password);
  if (!isSingleLineValue("BXO_USERNAME", user) || !isSingleLineValue("BXO_PASSWORD", password)) {
    // Clearing the text makes runOperation refuse the run, just as the early returns above do. It
    // does not return here, so that the two wipes below still happen.
    text.clear();
  } else if (!user.isEmpty() && !password.isEmpty()) {
    // The joined lines have no final line break, so the first of these two ends the last line and
    // the second makes the empty line before the block. If either credential is empty, the block
    // is left out and the run goes on without it.
    text += QStringLiteral("\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\nBXO_USERNAME=") + user +
            QStringLiteral("\nBXO_PASSWORD=") + password + QStringLiteral("\n[END]");
    OSKEL_LOG(
        INFO,
        QStringLiteral("Additional information required by OSKEL to run in Bxo High Security Mode is added"));
  }
  wipe(user);
  wipe(password);
  return text;
}

int CQORVAOSKELAdapter::createEncryptedInputFile(const QString &input, const QString &path, QString &key) {
  // The nothrow form returns null when memory runs out, which is what makes the test below
  // meaningful.
  const std::unique_ptr<CCryptoInterfaceLinux> crypto(new (std::nothrow) CCryptoInterfaceLinux(16));
  if (!crypto) {
    OSKEL_LOG(ERROR, QStringLiteral("Memory Allocation Failed"));
    return 1;
  }
  int result = crypto->generateKey(CCryptoInterface::SESSION_KEY);
  if (result != 0) return result;
  QString cipher;
  result = crypto->encrypt(input, cipher);
  if (result != 0) {
    OSKEL_LOG(ERROR, QStringLiteral("Failed to encrypt OSKEL input file"));
    return result;
  }
  if (!CGlobal::writeToFile(cipher, path, true)) {
    OSKEL_LOG(ERROR, QStringLiteral("Failed to create the encrypted OSKEL input file"));
    return 1;
  }
  // The key is exported last, so after a failure in an earlier step `key` still holds what the
  // caller passed in. It must also come before destroyKey, which ends the use of the key in this
  // object.
  result = crypto->exportKey(CCryptoInterface::SESSION_KEY, key, false);
  if (result != 0)
    OSKEL_LOG(ERROR, QStringLiteral("Failed to export the key used to encrypt OSKEL input file"));
  crypto->destroyKey();
  return result;
}

void CQORVAOSKELAdapter::getCommandArgList(QStringList &arguments, const QString &inputFile,
                                           const QString &operation) {
  if (operation == QLatin1String("Stage")) arguments.append(QStringLiteral("-overridedb"));
  if (operation == QLatin1String("Deploy") && settingsFlag(QStringLiteral("IgnoreWarnings")))
    arguments.append(QStringLiteral("-ignore_warnings"));
  arguments << QStringLiteral("-inputfileenc") << inputFile;
}

int CQORVAOSKELAdapter::runQORVAOSKEL(const QStringList &arguments, int timeLimitMs, const QString &key,
                                      const QString &rootValue) {
  int exitCode = -1;
  const QString x64 = x64Folder();
  const QString program = QDir(x64).absoluteFilePath(executableName());
  OSKEL_LOG(
      INFO,
      QStringLiteral("In runQORVAOSKEL(); programName=%1 argList=%2").arg(program, arguments.join(' ')));
  if (!isTrustedToRun()) return 1;

  // Has to be taken before the child starts: a details file that the child had already created
  // would otherwise count as an old one, and the watcher would never follow it.
  const QStringList existing = COskelGranularUpdate::listExecutionDetailsFiles();
  auto watcher = std::make_unique<COskelGranularUpdate>(existing, m_metadata);
  // Started ahead of the child, because the watcher counts only file changes later than its own
  // start.
  watcher->start(QThread::InheritPriority);

  QByteArray input = key.toUtf8();
  QByteArray output;
  QByteArray error;
  const bool ended = CGlobal::runProcess(x64, program, arguments, input, output, error, exitCode, timeLimitMs,
                                         rootValue, m_debranded);
  // The child has ended or overrun its limit by now, so the byte copy of the key has no further
  // use. The caller wipes its own string.
  input.fill('\0');
  // The exit code counts only when the child ended by itself. Otherwise it could still be the
  // initial -1, which the table would turn into 5 instead of 1.
  const int result = ended ? validateCommandResponse(exitCode) : 1;

  // The watcher publishes what the last poll period brought, then ends.
  watcher->StopFileWatcher();
  CGlobal::sleep(kWatcherJoinPauseMs);
  // The watcher's final read may still be publishing through the facade, so this join has to
  // finish before the method returns and its callers use the facade again.
  watcher->wait();
  watcher.reset();
  OSKEL_LOG(
      INFO,
      QStringLiteral("output = [%1] error = [%2]").arg(QString::fromUtf8(output), QString::fromUtf8(error)));
  return result;
}

int CQORVAOSKELAdapter::validateCommandResponse(int exitCode) {
  // The run result is not a zero-for-success code: exit code 0 gives 2, and 0 is never returned.
  // An exit code of -2 becomes 254 and gives 6, the value of kBadParameterResult. Code 252 shares
  // result 1 with unlisted codes and with a child that did not run to its end.
  switch (eightBit(exitCode)) {
    case 0:
      return 2;
    case 1:
      return 3;
    case 3:
      return 4;
    case 255:
      return 5;
    case 254:
      return 6;
    case 253:
      return 7;
    case 252:
      return 1;
    default:
      return 1;
  }
}

QString CQORVAOSKELAdapter::convertToRISNodeStatus(int exitCode) {
  switch (eightBit(exitCode)) {
    // Takes the raw exit code, not the run result: a run result of 2 passed in here would give
    // "Unknown". Unlike the table above, this one keeps 252 apart from the unlisted codes.
    case 0:
      return QStringLiteral("Success");
    case 1:
      return QStringLiteral("SuccessRebootRequired");
    case 3:
      return QStringLiteral("UptoDate");
    case 255:
      return QStringLiteral("GeneralFailure");
    case 254:
      return QStringLiteral("BadParameter");
    case 253:
      return QStringLiteral("FailedToRunComponent");
    case 252:
      return QStringLiteral("CommandFailed");
    default:
      return QStringLiteral("Unknown");
  }
}

QString CQORVAOSKELAdapter::inWorkFolder(const QString &name) const {
  return QDir(m_oskelDir).absoluteFilePath(name);
}

int CQORVAOSKELAdapter::runOperation(const QString &operation, const QString &inputFile, bool withTpm,
                                     int timeLimitMs, const QString &rootValue) {
  QStringList arguments;
  QString input;
  // Comes before the instruction lines so that a TPMBYPASS line stands at the start of the input.
  // An argument it adds likewise precedes those of getCommandArgList.
  if (withTpm) updateTPMFlag(arguments, input);
  const QString contents = prepareInputFileContents(operation);
  // A refused value is logged there; the update manager would have found
  // the parameter bad.
  if (contents.isEmpty()) return kBadParameterResult;
  input += contents;
  QString key;
  // A failure is logged there; the update manager then fails on its input
  // and its exit code says so.
  createEncryptedInputFile(input, inputFile, key);
  // Wiped before the child starts, since the run can take hours and the text may hold the
  // controller password.
  wipe(input);
  getCommandArgList(arguments, inputFile, operation);
  const int result = runQORVAOSKEL(arguments, timeLimitMs, key, rootValue);
  // The key is needed until the child has received it, so it can be wiped only after the run.
  wipe(key);
  return result;
}

int CQORVAOSKELAdapter::install() {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::install():\n"));
  const QString inputFile = inWorkFolder(kDeployInputFile);
  // Removes the input file of an earlier deploy first, because runOperation starts the child even
  // when the new file could not be written.
  CGlobal::deleteFile(inputFile);
  const QString requestor = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
  // Either the setting or the requestor is enough to ask for the bypass; updateTPMFlag still adds
  // nothing when its own TPM check returns nonzero.
  const bool withTpm =
      settingsFlag(QStringLiteral("TpmByPassFlag")) || vantis::same(requestor, kTollisRequestor);
  const int result = runOperation(QStringLiteral("Deploy"), inputFile, withTpm,
                                  m_specialEnvironment ? kDeployLimitSpecialMs : kDeployLimitMs, QString());
  // This is the mapped run result and not the exit code of the child: a deploy that exits with 1,
  // reboot required, is recorded as 3.
  OSKEL_AUDIT(QStringLiteral("OSKEL completed return code : %1").arg(result));
  return result;
}
