// The apply mode of CONFIGURE: the permission check, the walk over the
// tasks in `Order`, and per task the fetch of its chunks from the BLOB
// store, the join, the signature check in a keyring of its own, the run of
// the archive and the result written back to the controller.

#include "config/CConfigureCommandExecutor.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "CRedfishLib.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"

namespace {

const QString kTaskSettings = QStringLiteral("TaskSettings");
const QString kProperties = QStringLiteral("Properties");
const QString kBaselineSettings = QStringLiteral("BaselineSettings");
const QString kTaskResults = QStringLiteral("TaskResults");
const char kBiosArchive[] = "biosActuatorZIP";
const char kStorageArchive[] = "localStorageActuatorZIP";
// The chunks are always read from this namespace, whichever one was listed.
const char kChunkNameSpace[] = "tmp";
const char kSignatureFolder[] = "/opt/vantis/signature_files/";
const int kProgramLimitMs = 4500000;  // 75 minutes

// isBios and isStorage are the only places where a task's Type is recognised. A type that neither
// knows has no archive name and no chunk pattern, and runApply passes over it.
bool isBios(const QString &type) {
  return vantis::same(type, QLatin1String("BIOS"));
}
bool isStorage(const QString &type) {
  return vantis::same(type, QLatin1String("STORAGE"));
}

QString archiveNameOf(const QString &type) {
  if (isBios(type)) return QLatin1String(kBiosArchive);
  if (isStorage(type)) return QLatin1String(kStorageArchive);
  return QString();
}

// Whatever is neither ACTIVATED nor RUNNING becomes "Failed", so a new status value needs a line
// of its own here.
QString statusWord(int status) {
  if (status == CConfigureCommandExecutor::ACTIVATED) return QStringLiteral("Activated");
  if (status == CConfigureCommandExecutor::RUNNING) return QStringLiteral("Running");
  return QStringLiteral("Failed");
}

// The number after the archive name of a chunk file; -1 for none.
long long chunkNumber(const QString &path) {
  // Only digits at the very end of the file name count: "biosActuatorZIP12" gives 12,
  // "biosActuatorZIP" gives -1. A number too large for a long long also gives -1.
  static const QRegularExpression digits(QStringLiteral("([0-9]+)$"));
  const QRegularExpressionMatch match = digits.match(QFileInfo(path).fileName());
  if (!match.hasMatch()) return -1;
  bool ok = false;
  const long long number = match.captured(1).toLongLong(&ok);
  return ok ? number : -1;
}

// The staged public keys, by path.
QStringList stagedKeys() {
  // The suffix test respects case, so "KEY.PUB" is not picked up. A folder that is absent or has
  // no keys gives an empty list, which validateSignature treats as a failure.
  QStringList keys;
  const QDir folder(CConfigureCommandExecutor::getSignatureFolderPath());
  for (const QString &name : folder.entryList(QDir::Files, QDir::Name))
    if (name.endsWith(QLatin1String(".pub"))) keys.append(folder.filePath(name));
  return keys;
}

// The exit-code table: the BIOS and the storage key of each code, null
// where the column has none (that code then maps to the default key).
struct ExitCodeRow {
  int code;
  const char *bios;
  const char *storage;
};
const ExitCodeRow kExitCodes[] = {
    {1, "BiosSettingFailLoadSettingsBlob", "LssStorageSettingFailLoadSettingsBlob"},
    {2, "BiosSettingFailLoadCurrentSettings", "LssFailEstablishInitialState"},
    {3, "BiosSettingFailApplySettings", "LssFailEstablishReadControllerNode"},
    {4, "BiosSettingFailValidateSettings", "LssMismatchConfigurationsNotSupportedEncryption"},
    {5, nullptr, "LssReinitializeControllerFailed"},
    {6, nullptr, "LssInternalError"},
    {7, nullptr, "LssMultipleLogicalDrives"},
    {8, nullptr, "LssMismatchGuid"},
    {9, nullptr, "LssMismatchConfigurationsNotSupported"},
    {10, nullptr, "LssLogicalDriveAddFailed"},
    {11, nullptr, "LssSetPriorityNoneFailed"},
    {13, nullptr, "LssInternalErrorDuringExecution"},
    {14, nullptr, "LssWriteResultToBlobFailed"},
    {15, nullptr, "LssMismatchConfigurationsNotSupportedAcuDrivetype"},
    {101, "BiosSettingInternalError", nullptr},
    {111, nullptr, "LssSetPriorityPrimaryFailed"},
    {170, nullptr, "LssNoLogicalDriveResent"},
    {171, nullptr, "LssQ552RMismatchGuid"},
    {173, nullptr, "LssUnableDeleteLogicalDrive"},
    {201, "BiosWriteResultToBlobFailed", nullptr},
};

}  // namespace

CConfigureCommandExecutor::CConfigureCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                     const HIntentList &parameters,
                                                     CVANTISMetadataInterface &metadata, CRISInterface &store,
                                                     CRISAdapter &rest, bool specialEnvironment,
                                                     bool serverSettings)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_parameters(parameters),
      m_store(store),
      m_rest(rest),
      m_specialEnvironment(specialEnvironment),
      m_serverSettings(serverSettings) {}

// More than a check: it also turns the parameters into the three option flags that execute and
// runApply read, so it has to run before them. The flags are only set here, not reset.
bool CConfigureCommandExecutor::isCommandAllowed() {
  if (!m_specialEnvironment) {
    printUserMessage(QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"),
                     true, true, MSG_INFO, 0);
    return false;
  }
  for (const HSharedPtr &parameter : m_parameters) {
    if (parameter.isNull()) continue;
    bool found = false;
    const QString value = parameter->gs(QStringLiteral("parameter_value"), found);
    const QString name = parameter->gs(QStringLiteral("parameter_name"), found);
    // The device names are looked for in the values and the stage option in the names. Both
    // devices may stand in one value: "BIOS,LOCALSTORAGE" sets both flags.
    if (value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive)) m_localStorageOption = true;
    if (value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive)) m_biosOption = true;
    if (name.contains(QLatin1String("STAGE"), Qt::CaseInsensitive)) m_stageOption = true;
  }
  if (!m_biosOption && !m_localStorageOption && !m_stageOption) {
    VLOG_INFO(QStringLiteral("None of the flags are set. Configure operation will not do anything."));
    return false;
  }
  return true;
}

int CConfigureCommandExecutor::execute() {
  if (!isCommandAllowed()) return 1;
  // The stage option takes precedence: if it is given together with a device, only the staging
  // runs.
  return m_stageOption ? runStage() : runApply();
}

QString CConfigureCommandExecutor::taskDataSet() const {
  return m_serverSettings ? OS_TOLVTASKSETTINGS_NS : QORVATOOLS_TASKSETTINGS_NS;
}

// Works in two passes: the first collects the usable tasks under their Order, the second runs
// those whose type was asked for. The map iterates in ascending order, so a storage task with
// Order 1 runs before a BIOS task with Order 2 wherever they stand in the list. The first failure
// ends the walk, and later tasks keep the state they had.
int CConfigureCommandExecutor::runApply() {
  QString etag;
  m_tasks = m_store.getHIntentList(taskDataSet(), kTaskSettings, etag);

  // By `Order`; of several tasks with one `Order` the last in the list wins.
  QMap<int, QPair<QString, int>> tasksToProcess;
  // The map stores the position in m_tasks along with the type, because the later steps address a
  // task by its list position and not by its Order.
  for (int position = 0; position < m_tasks.size(); ++position) {
    const HSharedPtr &task = m_tasks.at(position);
    bool found = false;
    const HSharedPtr properties = task.isNull() ? HSharedPtr() : task->gh(kProperties, found);
    const HSharedPtr baseline = properties.isNull() ? HSharedPtr() : properties->gh(kBaselineSettings, found);
    if (baseline.isNull()) continue;
    bool typeFound = false;
    bool orderFound = false;
    const QString type = baseline->gs(QStringLiteral("Type"), typeFound);
    const int order = baseline->gi(QStringLiteral("Order"), orderFound);
    // An incomplete task is passed over and does not fail the run; only a list without a single
    // usable task returns 1.
    if (!typeFound || !orderFound) continue;
    tasksToProcess.insert(order, qMakePair(type, position));
    VLOG_INFO(QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(position));
  }
  if (tasksToProcess.isEmpty()) return 1;

  for (auto entry = tasksToProcess.cbegin(); entry != tasksToProcess.cend(); ++entry) {
    const QString &type = entry.value().first;
    int result = 0;
    // A type that was not asked for leaves result at 0 and the walk goes on, so a run in which no
    // task matches the options still returns 0.
    if ((isBios(type) && m_biosOption) || (isStorage(type) && m_localStorageOption))
      result = configureAndUpdateTask(entry.value().second);
    if (result != 0) return result;
  }
  return 0;
}

// Decides whether the task still has to be done. The early returns of 1 write no state back, while
// failures after the change to Running are recorded by failTask.
int CConfigureCommandExecutor::configureAndUpdateTask(int position) {
  if (position < 0 || position >= m_tasks.size() || m_tasks.at(position).isNull()) return 1;
  bool found = false;
  const HSharedPtr properties = m_tasks.at(position)->gh(kProperties, found);
  if (properties.isNull()) {
    VLOG_INFO(QStringLiteral("Unable to read Properties from TaskSettings"));
    return 1;
  }
  const HSharedPtr results = properties->gh(kTaskResults, found);
  const HSharedPtr baseline = properties->gh(kBaselineSettings, found);
  if (results.isNull() || baseline.isNull()) {
    VLOG_INFO(QStringLiteral("Unable to read TaskResults and BaselineSettings from TaskSettings"));
    return 1;
  }
  const QString type = baseline->gs(QStringLiteral("Type"), found);
  // Only a "Pending" task is run, which keeps a repeated command from configuring a device twice.
  // Any other state counts as success, so the tasks after it still get their turn.
  if (!vantis::same(results->gs(QStringLiteral("TaskState"), found), QLatin1String("Pending"))) {
    printUserMessage(
        QStringLiteral("No configuration requested for %1; skipping configuration for %1").arg(type), true,
        true, MSG_INFO, 0);
    return 0;
  }
  // Written before anything is fetched: a run cut short leaves "Running".
  VLOG_INFO(QStringLiteral("Updating Task State to Running for %1").arg(type));
  updateQORVAToolsNSTaskResults(position, QString(), RUNNING);
  return configureAndUpdateResults(properties, position);
}

// The common end of a failed task: it records the key and returns 1 so that callers can return its
// result directly. print is false where the program could not be run or ended with an error code;
// then the key goes to the task results without a console message.
int CConfigureCommandExecutor::failTask(int position, const QString &messageKey, bool print) {
  if (print) printUserMessage(messageKey, true, true, MSG_INFO, 0);
  updateQORVAToolsNSTaskResults(position, messageKey, FAILED);
  return 1;
}

bool CConfigureCommandExecutor::isSafeProgramPart(const QString &part) {
  // \A and \z tie the match to the whole text; a $ would also accept a line break at the end. The
  // tests after it refuse a leading "-", which a program could read as an option, and the two
  // names that stand for folders.
  static const QRegularExpression allowed(QStringLiteral("\\A[A-Za-z0-9_.-]+\\z"));
  return allowed.match(part).hasMatch() && !part.startsWith(QLatin1Char('-')) && part != QLatin1String(".") &&
         part != QLatin1String("..");
}

// Takes one task from its program name to its recorded result. Each step relies on the one before:
// names are checked before they are used in paths, chunks are joined before the signature check,
// and the program runs only after that check has passed.
int CConfigureCommandExecutor::configureAndUpdateResults(const HSharedPtr &properties, int position) {
  bool found = false;
  const HSharedPtr baseline = properties.isNull() ? HSharedPtr() : properties->gh(kBaselineSettings, found);
  if (baseline.isNull()) return failTask(position, QStringLiteral("InvalidConfigureScript"), true);
  const QString programName = baseline->gs(QStringLiteral("ProgramName"), found);
  if (!programName.contains(QLatin1Char('/')))
    return failTask(position, QStringLiteral("InvalidConfigureScript"), true);

  // The last part is the archive and the one before it the namespace. Empty parts count, so
  // "/tmp/biosActuatorZIP" has three parts and gives "tmp" and "biosActuatorZIP". With only two
  // parts, as in "tmp/biosActuatorZIP", nothing is listed and the task fails at the join with
  // ScriptReadFromBlobFailed.
  const QStringList parts = programName.split(QLatin1Char('/'), Qt::KeepEmptyParts);
  const QString archiveName = parts.last();
  const bool listed = parts.size() > 2;
  const QString nameSpace = listed ? parts.at(parts.size() - 2) : QString();
  // Both come from the controller's task data and end up in BLOB requests,
  // file paths and program arguments: only plain names are taken.
  if (!isSafeProgramPart(archiveName) || (listed && !isSafeProgramPart(nameSpace))) {
    VLOG_ERROR(
        QStringLiteral("The program name %1 of the configure task is not a valid namespace and archive "
                       "name")
            .arg(programName));
    return failTask(position, QStringLiteral("InvalidConfigureScript"), true);
  }

  const QString type = baseline->gs(QStringLiteral("Type"), found);
  const QString folder = getStagingDirectoryPath() + QStringLiteral("/configure/");
  // What an earlier run fetched or joined must never stand in for this
  // task's program.
  if (QDir(folder).exists())
    CGlobal::clearFolder(folder);
  else if (!QDir().mkpath(folder))
    VLOG_ERROR(QStringLiteral("Unable to create the configure folder %1").arg(folder));

  // Stays empty when there is no namespace or the listing finds nothing; aggregateZipFiles turns
  // that into the failure.
  QStringList chunkPaths;
  if (listed)
    for (const QString &key : listChunkKeys(nameSpace, type))
      chunkPaths.append(copyBinFileFromBlobToPath(key, folder));
  if (aggregateZipFiles(type, folder, chunkPaths) != 0)
    return failTask(position, QStringLiteral("ScriptReadFromBlobFailed"), true);
  if (validateSignature(folder, archiveName) != 0)
    return failTask(position, QStringLiteral("SignatureValidationFailed"), true);

  // Not being able to run the program and the program reporting an error are kept apart: the first
  // gives UnableToRunScript, the second a key chosen by exit code.
  int exitCode = -1;
  if (!runProgram(folder, archiveName, exitCode)) {
    VLOG_INFO(QStringLiteral("Unable to run configure script"));
    return failTask(position, QStringLiteral("UnableToRunScript"), false);
  }
  VLOG_INFO(QStringLiteral("The exitCode for the configure process is %1").arg(exitCode));
  // For storage, 16 counts as success along with 0. For BIOS it goes on to
  // mapExitCodeForConfigure, where it has no row and gets the default key.
  if (exitCode == 0 || (exitCode == 16 && isStorage(type))) {
    updateQORVAToolsNSTaskResults(position, QStringLiteral("Success"), ACTIVATED);
    return 0;
  }
  return failTask(position, mapExitCodeForConfigure(exitCode, type), false);
}

// Gets the keys by searching the listing text for the archive name of the type followed by
// optional digits, so the layout of the listing does not matter. The keys keep the order of the
// listing; sorting is left to the join.
QStringList CConfigureCommandExecutor::listChunkKeys(const QString &nameSpace, const QString &type) {
  QByteArray output;
  const CRedfishLib::BlobCommand list{CRedfishLib::BlobCommand::List, nameSpace, QString(), QString()};
  // A failed listing yields no keys; the join then reports the failure.
  if (m_rest.runBlobCommand(list, output) != 0) return QStringList();
  const QString listing = QString::fromUtf8(output.constData());  // up to the first NUL byte
  static const QRegularExpression biosKeys(QStringLiteral("(biosActuatorZIP[0-9]*)"));
  static const QRegularExpression storageKeys(QStringLiteral("(localStorageActuatorZIP[0-9]*)"));
  const QRegularExpression *pattern = isStorage(type) ? &storageKeys : isBios(type) ? &biosKeys : nullptr;
  QStringList keys;
  if (pattern == nullptr) return keys;
  QRegularExpressionMatchIterator matches = pattern->globalMatch(listing);
  while (matches.hasNext()) keys.append(matches.next().captured(0));
  return keys;
}

// Returns the path even if the read failed, so the length of the path list tells how many chunks
// were listed, not how many arrived.
QString CConfigureCommandExecutor::copyBinFileFromBlobToPath(const QString &key, const QString &folder) {
  if (key.isEmpty()) {
    VLOG_ERROR(QStringLiteral("Copying of file %1 from Blob failed").arg(key));
    return QString();
  }
  const QString path = folder + key;
  QByteArray output;
  const CRedfishLib::BlobCommand read{CRedfishLib::BlobCommand::Read, QLatin1String(kChunkNameSpace), key,
                                      path};
  // A missing or short file shows up in the join or the signature check.
  m_rest.runBlobCommand(read, output);
  return path;
}

QStringList CConfigureCommandExecutor::sortChunkPaths(const QStringList &chunkPaths) {
  QStringList sorted = chunkPaths;
  // Compares by number because text order would put "biosActuatorZIP10" before "biosActuatorZIP2"
  // and the joined archive would be damaged. A name without a number counts as -1 and comes first;
  // equal numbers fall back to comparing the paths.
  std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
    const long long na = chunkNumber(a);
    const long long nb = chunkNumber(b);
    return na != nb ? na < nb : a < b;
  });
  return sorted;
}

// Joins the chunks into one file in the configure folder. The file is named after the type, while
// validateSignature looks for the archive name taken from ProgramName, so with several chunks the
// two names must agree.
int CConfigureCommandExecutor::aggregateZipFiles(const QString &type, const QString &folder,
                                                 const QStringList &chunkPaths) {
  const QString archiveName = archiveNameOf(type);
  if (chunkPaths.isEmpty()) {
    VLOG_ERROR(QStringLiteral("Copy from Blob failed. No matching file found in staging path"));
    return 1;
  }
  // A single chunk is used where it lies. It is not renamed, so its key has to be the archive name
  // itself.
  if (chunkPaths.size() == 1) {
    VLOG_INFO(QStringLiteral("Aggregation of files not needed. Only a single file present"));
    return 0;
  }
  // cat writes its inputs in the order of its arguments, which makes this sort decide the content
  // of the archive.
  const QStringList sorted = sortChunkPaths(chunkPaths);
  const int status = CGlobal::executeSystemCommand(QStringLiteral("cat"), sorted, false, folder,
                                                   folder + archiveName, false);
  if (status != 0) {
    VLOG_ERROR(
        QStringLiteral("Aggregation of chunks failed for %1. Command used is %2. Configure operation will "
                       "fail")
            .arg(archiveName, QStringLiteral("cat ") + sorted.join(QLatin1Char(' '))));
    return 1;
  }
  VLOG_INFO(QStringLiteral("Aggregation of files done. File created in staging directory"));
  return 0;
}

// Gives 0 only if the archive exists, the staged keys could be imported and gpg accepts the
// detached signature. The caller must not run the archive after any other result.
int CConfigureCommandExecutor::validateSignature(const QString &folder, const QString &archiveName) {
  const QString archive = folder + archiveName;
  if (!QFileInfo(archive).isFile()) {
    VLOG_ERROR(
        QStringLiteral("The location does not have any public key files or unable to read the location"));
    return 1;
  }
  // Only the staged keys may vouch for the archive: they go into a keyring
  // of this run (owner-only, removed afterwards), never the host's own.
  QTemporaryDir keyring(CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("configure-keyring.XXXXXX")));
  const QStringList keys = stagedKeys();
  if (!keyring.isValid())
    VLOG_ERROR(QStringLiteral("Unable to create a keyring folder for the signature check"));
  // Both gpg calls share these options; without the same --homedir the verification would not find
  // the keys that were just imported. --batch keeps gpg from asking questions.
  const QStringList options = {QStringLiteral("--homedir"), keyring.path(), QStringLiteral("--no-autostart"),
                               QStringLiteral("--batch")};
  QByteArray output;
  // The tests run from left to right, so gpg is not started without a valid keyring folder or with
  // an empty key list.
  if (!keyring.isValid() || keys.isEmpty() ||
      CGlobal::executeSystemCommand(QStringLiteral("gpg"),
                                    options + QStringList{QStringLiteral("--import")} + keys, false,
                                    &output) != 0) {
    VLOG_ERROR(QStringLiteral("Unable to import any public key files or unable to read the location"));
    return 1;
  }
  // The signature is a separate file named after the archive, such as "biosActuatorZIP.sig", and
  // lies beside the staged keys, not in the configure folder. gpg expects it before the file it
  // covers.
  const QStringList verify = {
      QStringLiteral("--verify"), QStringLiteral("--ignore-time-conflict"),
      CConfigureCommandExecutor::getSignatureFolderPath() + archiveName + QStringLiteral(".sig"), archive};
  if (CGlobal::executeSystemCommand(QStringLiteral("gpg"), options + verify, false, &output) != 0) {
    VLOG_ERROR(QStringLiteral("The GPG verification of the file %1 failed").arg(archiveName));
    return 1;
  }
  VLOG_INFO(QStringLiteral("Verification of the file %1 completed successfully. Proceeding to configure the "
                           "device.")
                .arg(archiveName));
  return 0;
}

// The return value tells whether the process could be run; how the program itself ended is in
// exitCode. The configure folder is passed along with the command, and the archive path is
// absolute as well.
bool CConfigureCommandExecutor::runProgram(const QString &folder, const QString &archiveName, int &exitCode) {
  // The archive is handed over as the script itself: Python can execute a zip archive that has a
  // __main__.py at its top level, so nothing is unpacked here.
  const QStringList arguments = {folder + archiveName};
  VLOG_INFO(QStringLiteral("Running command %1 %2")
                .arg(QStringLiteral("python"), arguments.join(QLatin1Char(' '))));
  QByteArray output;
  QByteArray error;
  exitCode = -1;
  return CGlobal::runProcess(folder, QStringLiteral("python"), arguments, output, error, exitCode,
                             kProgramLimitMs);
}

// Picks the column by type, and a type other than BIOS reads the storage column. Code 5 gives
// "LssReinitializeControllerFailed" for storage but the default key for BIOS, whose entry is null;
// code 12 has no row and gives the default for both.
QString CConfigureCommandExecutor::mapExitCodeForConfigure(int exitCode, const QString &type) {
  for (const ExitCodeRow &row : kExitCodes) {
    if (row.code != exitCode) continue;
    const char *key = isBios(type) ? row.bios : row.storage;
    if (key != nullptr) return QLatin1String(key);
    break;
  }
  return QStringLiteral("IncorrectExitCodeForConfigure");
}

// Changes the task in m_tasks and then pushes the entire list, so the stored data set follows each
// change of state. The push also happens when the task has no results to change.
void CConfigureCommandExecutor::updateQORVAToolsNSTaskResults(int position, const QString &messageKey,
                                                              int status) {
  if (position >= 0 && position < m_tasks.size() && !m_tasks.at(position).isNull()) {
    const HSharedPtr &task = m_tasks.at(position);
    bool found = false;
    const HSharedPtr properties = task->gh(kProperties, found);
    const HSharedPtr results = properties.isNull() ? HSharedPtr() : properties->gh(kTaskResults, found);
    if (!results.isNull()) {
      // The key is replaced on each call, so the change to Running, which passes an empty one,
      // removes the message of an earlier attempt.
      results->amm(QStringLiteral("MessageID"), messageKey);
      results->amm(QStringLiteral("TaskState"), statusWord(status));
      // The changed parts are put back from the inside out, results into properties and properties
      // into the task, so that m_tasks holds the new state before it is pushed.
      properties->amm(kTaskResults, results, false);
      task->amm(kProperties, properties, false);
    }
  }
  // The results of the pushes do not change the command's outcome.
  QString etag;
  // Server settings live in one data set and need one push. The other data set is pushed first and
  // the task at this position is synchronised afterwards, so the sync follows the new state.
  if (m_serverSettings) {
    m_store.setHIntentList(OS_TOLVTASKSETTINGS_NS, kTaskSettings, m_tasks, etag);
    return;
  }
  m_store.setHIntentList(QORVATOOLS_TASKSETTINGS_NS, kTaskSettings, m_tasks, etag);
  m_store.syncTaskSettingsToTOLV(position);
}

QString CConfigureCommandExecutor::getStagingDirectoryPath() {
  return CGlobal::g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME);
}

QString CConfigureCommandExecutor::getSignatureFolderPath() {
  return vantis::rootedPath(kSignatureFolder);
}
