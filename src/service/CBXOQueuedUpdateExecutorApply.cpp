// One queue item's work: download the component into the staging folder,
// install it through the direct component installer (the program's own
// package only when it is newer than the running program) and record the
// outcome in the item patch; beside it, closing items that an earlier run
// left in progress and the tests on an item's recorded result.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "service/CBXOQueuedUpdateExecutor.h"
#include "service/CBXOUpdateTask.h"
#include "service/CInstall.h"

namespace {

// The running program, against which its own package is compared.
const char *const kInstalledVersion = "2021.09.00";
// Counts only when the first three version fields are equal. It is then compared with the number
// after the first dash of the package's VIB version.
const int kInstalledBuild = 23;
// A component whose name holds this (any case) is the program's own package.
const char *const kSelfUpdateMarker = "Vantiss";
// The pass writes this as the result log of an item it starts.
const char *const kInProgressMarker = "!VANTIS!";
// The program's own VIB and the file that takes its version query's output.
const char *const kOwnVibName = "vantis";
const char *const kBuildVersionLog = "vantisbuildversion.log";
const int kVersionQueryTimeoutMs = 300000;
// The controller may not switch off esxcli's signature check.
const char *const kNoSigCheck = "--no-sig-check";
const char *const kTpmBypass = "/tpmbypass";
// Components that need the controller login, and those whose firmware
// update must bypass an enabled TPM (ids of the component repository).
const char *const kCredentialComponentIds[] = {"CP046412"};
const char *const kTpmBypassComponentIds[] = {"CP045966", "CP046278", "CP046830", "CP047156", "CP047470"};
const int kAuditApplicationLog = 101;

// Upper-cases the given id but not the table's, so the tables must hold upper-case ids: "cp046412"
// matches the entry "CP046412". The table's length is deduced from the array, so a new entry needs
// no count changed.
template <std::size_t N>
bool isListedId(const char *const (&ids)[N], const QString &componentId) {
  const QString id = componentId.toUpper();
  for (const char *listed : ids)
    if (id == QLatin1String(listed)) return true;
  return false;
}

// A null record gives an empty string, which lets callers chain lookups without a test of their
// own. The found flag is dropped, so a caller cannot learn from here whether the member existed.
QString textMember(const HSharedPtr &record, const QString &name) {
  bool found = false;
  return record.isNull() ? QString() : record->gs(name, found);
}

// A version field as a number: leading zeros do not count, anything that
// is not a number counts as 0.
int versionField(const QStringList &fields, int index) {
  // A field that is not there counts as 0, so "2021.09" compares equal to "2021.09.00".
  if (index >= fields.size()) return 0;
  bool ok = false;
  // The base is fixed at 10 so that "09" reads as 9 and is not tried as octal. A number too large
  // for an int also fails the conversion and counts as 0.
  const int value = fields.at(index).toInt(&ok, 10);
  return ok ? value : 0;
}

// Without a logger the event is dropped silently; the update itself does not depend on it.
void postAuditEvent(const QString &text, int kind, const QString &component, bool result) {
  if (CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postEventLog(text, kind, component, result, 3, 1);
}

}  // namespace

// m_stagingDirectory itself stays without the path root. Code that adds the root on its own, such
// as checkForESXiUpgrade, must be given the member and not this result, or the root would be
// applied twice.
QString CBXOQueuedUpdateExecutor::stagingFolderPath() const {
  return vantis::rootedPath(m_stagingDirectory);
}

void CBXOQueuedUpdateExecutor::setPatchResult(const QString &messageId) {
  const HSharedPtr result = HSharedPtr::create();
  result->amm(QStringLiteral("MessageId"), messageId);
  m_itemPatch->amm(QStringLiteral("Result"), result, false);
}

// Fills the patch and hands back the code to return, so that each early exit of
// applyUpdateQueueItem is one statement. No ResultLog is set, because no installer has run yet.
RetCode CBXOQueuedUpdateExecutor::failItemBeforeInstall(const QString &messageId) {
  m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("Exception"));
  m_cumulativeFailure = true;
  setPatchResult(messageId);
  return rc::kItemFailed;
}

// Checks the item, downloads the file, settles the self-update question, writes the component's
// configuration and then installs. The outcome goes into m_itemPatch, which is not cleared here,
// unlike in completeSelfUpdate and recoverComponentState. The result is 96 when a step before the
// install fails, 0 when the program's own package is not newer, and otherwise the installer's own
// code.
RetCode CBXOQueuedUpdateExecutor::applyUpdateQueueItem(const HSharedPtr &item, int timeLimitMs) {
  bool found = false;
  const HSharedPtr component = item.isNull() ? HSharedPtr() : item->gh(QStringLiteral("component"), found);
  // A null item and an item without a component both end here, so the code below may use component
  // without a further test.
  if (component.isNull()) {
    VLOG_ERROR(QStringLiteral("%1 entry is NULL").arg(QStringLiteral("component")));
    return failItemBeforeInstall(UpdateBadParameter);
  }
  VLOG_INFO(QStringLiteral("Component Content  : %1").arg(component->toJsonFromHIntent()));
  if (!updatableByAgent(component)) {
    VLOG_INFO(QStringLiteral("Component state is set to %1, Component not to be updated by Agent")
                  .arg(QStringLiteral("Exception")));
    return failItemBeforeInstall(UpdateBadParameter);
  }

  const QString fileName = textMember(component, QStringLiteral("filename"));
  // The name comes from the controller and becomes a path in the staging
  // folder: one plain name, or nothing is downloaded.
  if (!CGlobal::isPlainFileName(fileName)) {
    VLOG_ERROR(QStringLiteral("The component file name [%1] is not a plain file name, the component is not "
                              "downloaded")
                   .arg(fileName));
    printUserMessage(QStringLiteral("The component file name [%1] is not valid").arg(fileName), true, true,
                     MSG_ERROR, 0);
    return failItemBeforeInstall(UpdateBadParameter);
  }
  const QString staging = stagingFolderPath();
  if (!downloadComponentFile(fileName)) return failItemBeforeInstall(UpdateRepositoryUnavailable);

  // The test is case-sensitive and looks anywhere in the name: "a1.zip" passes, "a1.ZIP" is
  // refused.
  if (!fileName.contains(QLatin1String(".zip"))) {
    printUserMessage(QStringLiteral("The component is not a VMWARE component : %1").arg(fileName), true, true,
                     MSG_ERROR, 0);
    postAuditEvent(QStringLiteral("%1 does not apply to VMWARE").arg(fileName), 0, QString(), false);
    return failItemBeforeInstall(UpdateInvalidOS);
  }

  const QString name = textMember(component, QStringLiteral("name")).simplified();
  const bool selfUpdate = name.contains(QLatin1String(kSelfUpdateMarker), Qt::CaseInsensitive);
  if (selfUpdate) {
    // isOwnPackageNewer has already filled the patch as Complete, so the item ends as a success
    // without the installer being called. The file must be in the staging folder by now, since the
    // comparison may have to query the package.
    if (!isOwnPackageNewer(component, fileName)) return 0;
    // Set before the install starts. It is taken back below when the install fails with 96; after
    // another result it stays set, and completeSelfUpdate clears it.
    m_facade.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true);
  }

  const QStringList parameters =
      executionParameters(textMember(component, QStringLiteral("executionparameters")));
  // From here until the installer call, found tells whether the size was given; reusing the
  // variable in between would pass on a wrong size. A missing size is passed as 0.
  const long long size = component->gll(QStringLiteral("sizebytes"), found);
  VLOG_INFO(QStringLiteral("component size is [%1]").arg(found ? size : 0));
  // The configuration file is written before the installer runs. A configuration that cannot be
  // decoded or written is logged and does not stop the install.
  applyComponentConfiguration(textMember(component, QStringLiteral("configuration")));

  printUserMessage(QStringLiteral("Deploying component (%1) with parameters (%2)")
                       .arg(fileName, parameters.join(QLatin1Char(' '))),
                   true, true, MSG_INFO, 7);
  QString log;
  // An installer that finds nothing to install leaves the key as it is.
  QString messageKey = UpdateFailed;
  long long processId = 0;
  const RetCode result = m_installer->deployVMwareComponent(
      staging, fileName, parameters, false, log, messageKey, processId, timeLimitMs, found ? size : 0);
  QString state;
  convertRetCodeState(result, state);
  m_itemPatch->amm(QStringLiteral("State"), state);
  // The patch gets the log as getCompLogFor2048Bits returns it, while the component log file below
  // is given the text as the installer left it.
  m_itemPatch->amm(QStringLiteral("ResultLog"), getCompLogFor2048Bits(log));
  setPatchResult(messageKey);
  VLOG_INFO(QStringLiteral("Component state to be set to %1").arg(state));
  VLOG_INFO(QStringLiteral("Component results set to %1").arg(messageKey));
  // A result other than 0 means that the file was not written. That costs a warning and leaves the
  // item's state and result as they are.
  if (m_installer->generateComponentLogFile(fileName, log))
    VLOG_WARN(QStringLiteral("Writing component log failed for component %1").arg(fileName));
  // The flag is raised here and not lowered, so one item that needs a reboot is still remembered
  // after later items that do not. The key is searched, not compared, so text around the reboot
  // key does not matter.
  if (!m_cumulativeReboot && messageKey.contains(UpdateRebootRequired, Qt::CaseInsensitive))
    m_cumulativeReboot = true;
  printUserMessage(QStringLiteral("Component (%1) deployment completed with (%2)").arg(fileName, messageKey),
                   true, true, MSG_INFO, 7);
  if (result == rc::kItemFailed && selfUpdate) {
    VLOG_INFO(
        QStringLiteral("Setting isselfupdate flag to false as VANTIS component went into exception state"));
    m_facade.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
  }
  return result;
}

bool CBXOQueuedUpdateExecutor::downloadComponentFile(const QString &fileName) {
  // filePath returns an absolute name unchanged instead of joining it to the folder, so the caller
  // must have checked that the name is a plain one.
  const QString target = QDir(stagingFolderPath()).filePath(fileName);
  printUserMessage(QStringLiteral("Downloading component %1 to staging directory").arg(fileName), true, true,
                   MSG_INFO, 7);
  if (m_taskItem->downloadComponent(fileName, target) == 0) {
    printUserMessage(QStringLiteral("Downloading component %1 to staging directory successful").arg(fileName),
                     true, true, MSG_INFO, 0);
    return true;
  }
  printUserMessage(QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName), true,
                   true, MSG_ERROR, 0);
  VLOG_INFO(QStringLiteral("Component state is set to %1, Component download failed")
                .arg(QStringLiteral("Exception")));
  const QFileInfo partial(target);
  // exists follows links and reports false for a link whose target is gone, hence the separate
  // link test. remove deletes the link itself, not the file it points to.
  if ((partial.exists() || partial.isSymLink()) && !QFile::remove(target))
    VLOG_INFO(
        QStringLiteral("Failed to delete partially downloaded file %1").arg(partial.absoluteFilePath()));
  return false;
}

// On false the patch is complete: state, log text and the up-to-date key are set and the caller
// only has to return. On true the patch is untouched, because the install will fill it.
bool CBXOQueuedUpdateExecutor::isOwnPackageNewer(const HSharedPtr &component, const QString &fileName) {
  VLOG_INFO(QStringLiteral("Self Update is detected"));
  const QString available = textMember(component, QStringLiteral("version")).simplified();
  const QString installed = QLatin1String(kInstalledVersion);
  VLOG_INFO(QStringLiteral("Available version is %1 and Installed version is %2.").arg(available, installed));
  // Gets the staging directory without the path root, which checkForESXiUpgrade adds itself.
  if (checkForUpgrade(available, installed, m_stagingDirectory, fileName)) return true;
  const QString text =
      QStringLiteral("Component (%1) is already up to date. skipping the update").arg(fileName);
  m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("Complete"));
  m_itemPatch->amm(QStringLiteral("ResultLog"), text);
  setPatchResult(UpToDate);
  VLOG_INFO(QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Complete")));
  VLOG_INFO(QStringLiteral("Component results set to %1").arg(UpToDate));
  printUserMessage(text, true, true, MSG_INFO, 0);
  postAuditEvent(text, kAuditApplicationLog, QStringLiteral("Application Log"), true);
  return false;
}

QStringList CBXOQueuedUpdateExecutor::executionParameters(const QString &text) {
  if (text.isEmpty()) {
    VLOG_INFO(QStringLiteral("Execution Parameters is empty"));
    return QStringList();
  }
  VLOG_INFO(QStringLiteral("Execution Parameters is [%1]").arg(text));
  // Split at every single blank: two blanks in a row give an empty parameter.
  QStringList parameters = text.split(QLatin1Char(' '));
  const int before = parameters.size();
  // remove_if moves the kept parameters to the front in their order and erase cuts off the rest.
  // For example, "-a --no-sig-check -b" leaves "-a" and "-b", and the smaller size then triggers
  // the warning.
  parameters.erase(
      std::remove_if(parameters.begin(), parameters.end(),
                     [](const QString &p) { return vantis::same(p, QLatin1String(kNoSigCheck)); }),
      parameters.end());
  if (parameters.size() != before)
    VLOG_WARN(
        QStringLiteral("The execution parameter %1 is ignored: the signature check of components stays on")
            .arg(QLatin1String(kNoSigCheck)));
  return parameters;
}

// The text is Base64 around a JSON record whose Type must be File; generateComponentConfigFile
// then writes it. Nothing is returned, so each failure ends in a log entry and the caller goes on.
void CBXOQueuedUpdateExecutor::applyComponentConfiguration(const QString &encoded) {
  if (encoded.isEmpty()) {
    VLOG_INFO(QStringLiteral("Component configuration is empty"));
    return;
  }
  // Kept in a variable because the decoder reads through a pointer into it; the bytes must live
  // until the call returns.
  const QByteArray base64 = encoded.toLatin1();
  unsigned long size = 0;
  char *decoded = CGlobal::base64Decode(base64.constData(), static_cast<unsigned long>(base64.size()), &size);
  QByteArray bytes;
  // The QByteArray takes its own copy, so the decoder's buffer can be freed at once. A null result
  // leaves bytes empty and ends in the JSON error below.
  if (decoded != nullptr) {
    bytes = QByteArray(decoded, static_cast<int>(size));
    std::free(decoded);
  }
  // Data ends at the first zero byte, so padding after the JSON text does not reach the parser.
  const int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  const HSharedPtr configuration =
      bytes.isEmpty() ? HSharedPtr() : CHIntent::toHIntentFromJson(QString::fromLatin1(bytes));
  if (configuration.isNull()) {
    VLOG_ERROR(QStringLiteral("Component configuration data can not be converted to JSON data"));
    return;
  }
  if (!vantis::same(textMember(configuration, QStringLiteral("Type")), QStringLiteral("File"))) {
    VLOG_ERROR(QStringLiteral("Only file variable type is supported for component configuration"));
    return;
  }
  if (!generateComponentConfigFile(configuration))
    VLOG_ERROR(QStringLiteral("Component Configuration file generation failed."));
}

// Replaces the file instead of editing it: the name is checked, an existing regular file is
// removed, missing folders are made, and a new file is opened and checked again before the first
// byte is written. Empty content gives an empty file and counts as success.
bool CBXOQueuedUpdateExecutor::generateComponentConfigFile(const HSharedPtr &configuration) {
  if (configuration.isNull()) return false;
  const QString fileName = textMember(configuration, QStringLiteral("FileName"));
  const QString content = textMember(configuration, QStringLiteral("Content"));
  // The controller names the file that root writes: only an absolute,
  // normalised path, and never through a symbolic link or onto anything but
  // a regular file.
  if (!fileName.startsWith(QLatin1Char('/')) || fileName.contains(QChar(0)) ||
      QDir::cleanPath(fileName) != fileName || fileName == QLatin1String("/")) {
    // Comparing with cleanPath refuses a name that would change when normalised: "/a/../b" becomes
    // "/b", "/a//b" becomes "/a/b" and "/a/" becomes "/a".
    VLOG_ERROR(QStringLiteral("Component configuration file name %1 is not an absolute normalised path")
                   .arg(fileName));
    return false;
  }
  const QString path = vantis::rootedPath(fileName);
  const QByteArray nativePath = QFile::encodeName(path);
  struct stat status {};
  // lstat looks at the entry itself, where stat would follow a link and report its target. When
  // there is no entry yet, the block is skipped. Removing the old file, rather than writing into
  // it, leaves other hard links to it unchanged.
  if (::lstat(nativePath.constData(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      VLOG_ERROR(
          QStringLiteral("Component configuration file %1 is a link or not a regular file, not written")
              .arg(fileName));
      return false;
    }
    ::unlink(nativePath.constData());
  }
  const QString folder = QFileInfo(path).path();
  if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
    VLOG_ERROR(QStringLiteral("Unable to create directory for generating component configuration files %1")
                   .arg(fileName));
    return false;
  }
  // The path may have changed since lstat, so O_NOFOLLOW makes the open fail if its last part is
  // now a link. O_CLOEXEC keeps the descriptor out of programs this process starts.
  const int fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
  // The type is tested again on the open descriptor, which can no longer be swapped for another
  // file. fchmod is needed because the umask reduces the mode given to open: with umask 077 the
  // file would get 0600 instead of 0644.
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
      ::fchmod(fd, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) != 0) {
    // The condition above can fail with the file already open, so the descriptor is closed here to
    // avoid a leak.
    if (fd >= 0) ::close(fd);
    VLOG_ERROR(QStringLiteral("Unable to open component configuration file for edit %1.").arg(fileName));
    return false;
  }
  const QByteArray bytes = content.toUtf8();
  qint64 written = 0;
  // One write may take only part of the data. With 10 bytes and a first count of 6, the next call
  // starts at offset 6 with 4 bytes left. An interrupted call is repeated, while another error or
  // a count of 0 ends the loop, so it cannot spin.
  while (written < bytes.size()) {
    const ssize_t count =
        ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    written += count;
  }
  // Some file systems report a failed write only at close, so its result counts as much as the
  // number of bytes written.
  const bool closed = ::close(fd) == 0;
  if (written != bytes.size() || !closed) {
    VLOG_ERROR(QStringLiteral("Unable to write component configuration file %1.").arg(fileName));
    return false;
  }
  VLOG_INFO(QStringLiteral("Component configuration file %1 written").arg(fileName));
  return true;
}

// Compares year, month and patch-like fields from left to right, and the first difference decides.
// Against 2021.09.00, 2021.10.00 is newer at the second field and 2020.12.00 is older at the
// first. Only three fields are read; a tie, such as 2021.9.0, is settled by the build number
// inside the package.
bool CBXOQueuedUpdateExecutor::checkForUpgrade(const QString &availableVersion,
                                               const QString &installedVersion, const QString &stagingFolder,
                                               const QString &fileName) {
  const QStringList available = availableVersion.split(QLatin1Char('.'));
  const QStringList installed = installedVersion.split(QLatin1Char('.'));
  for (int i = 0; i < 3; ++i) {
    const int a = versionField(available, i);
    const int b = versionField(installed, i);
    if (a != b) return a > b;
  }
  // Reached only on a tie, so the slow package query is spared when the version fields already
  // differ.
  const bool newer = checkForESXiUpgrade(stagingFolder, fileName);
  CGlobal::resetVANTISRewriteFlag();
  return newer;
}

// Asks esxcli for the version of the program's VIB in the downloaded bundle and compares its build
// number with the running one. A query that fails, or output that cannot be read, counts as not
// newer.
bool CBXOQueuedUpdateExecutor::checkForESXiUpgrade(const QString &stagingFolder, const QString &fileName) {
  QString file = fileName;
  QString folder = vantis::rootedPath(stagingFolder);
  // Both are local copies that the call receives, and the path for the query is built from what
  // they hold afterwards.
  m_installer->getOfflineBundleZip(file, folder);
  VLOG_INFO(QStringLiteral("component name and component path are %1, %2").arg(file, folder));

  const QString program = QStringLiteral("esxcli");
  const QStringList arguments = {QStringLiteral("software"), QStringLiteral("sources"),
                                 QStringLiteral("vib"),      QStringLiteral("get"),
                                 QStringLiteral("-d"),       folder + QLatin1Char('/') + file,
                                 QStringLiteral("-n"),       QLatin1String(kOwnVibName)};
  // The joined line serves the log messages; the process call gets the program and its arguments
  // separately.
  const QString commandLine = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
  VLOG_INFO(QStringLiteral("Executing the command (%1)").arg(commandLine));
  QByteArray output;
  // Starts as a failure, so an exit code that was not filled in cannot pass for success.
  int exitCode = -1;
  const CGlobal::ProcessOutcome outcome =
      CGlobal::runProcessMerged(QString(), program, arguments, output, exitCode, kVersionQueryTimeoutMs);
  // The output goes to the folder named by the StagingDirectory setting, not to the folder
  // argument of this method.
  const QString outputFile =
      QDir(vantis::rootedPath(m_facade.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory"))))
          .filePath(QLatin1String(kBuildVersionLog));
  // Written before the exit code is tested, so the output of a query that finished with an error
  // is also kept in the file. A query that did not finish writes nothing.
  if (outcome == CGlobal::ProcessOutcome::Finished)
    CGlobal::writeToFile(QString::fromUtf8(output), outputFile);
  if (outcome != CGlobal::ProcessOutcome::Finished || exitCode != 0) {
    VLOG_ERROR(QStringLiteral("Failed to execute the command is : [%1]").arg(commandLine));
    return false;
  }
  QString text;
  if (!CGlobal::readFromFile(text, outputFile)) return false;
  static const QRegularExpression versionLine(QStringLiteral("Version: *(.+)"));
  const QRegularExpressionMatch match = versionLine.match(text);
  if (!match.hasMatch()) {
    VLOG_ERROR(QStringLiteral("Could not find version field in the command output"));
    return false;
  }
  const QString firstLine = match.captured(1).split(QLatin1Char('\n')).first().trimmed();
  // With "2021.09.00-24" the part after the first dash is 24, which is above 23, so the package is
  // newer. Without a dash, or with a part that is not a plain number, such as "24.1", the build is
  // 0 and the package is not newer.
  const int availableBuild = versionField(firstLine.split(QLatin1Char('-')), 1);
  VLOG_INFO(QStringLiteral("Available build number is %1 and current build number is %2")
                .arg(availableBuild)
                .arg(kInstalledBuild));
  return availableBuild > kInstalledBuild;
}

// Closes the item of a self-update from the reinstallation's return code, given as text. It fills
// the patch but does not send it, and returns 0 even when the recorded state is Exception, so the
// outcome must be read from the patch.
RetCode CBXOQueuedUpdateExecutor::completeSelfUpdate(const HSharedPtr &item) {
  m_itemPatch->clearHIntent();
  bool ok = false;
  int reinstallCode = m_reinstallReturnCode.trimmed().toInt(&ok, 10);
  // Text that is empty or not a number is taken as code 0.
  if (!ok) reinstallCode = 0;
  QString state;
  convertRetCodeState(reinstallCode, state);
  const QString log = m_installer->getCompUpdateLog(0, false);
  m_itemPatch->amm(QStringLiteral("State"), state);
  m_itemPatch->amm(QStringLiteral("ResultLog"), getCompLogFor2048Bits(log));
  // A reinstallation that failed is not reported as a success.
  setPatchResult(state == QLatin1String("Exception") ? UpdateFailed : UpdateSuccessOnly);
  m_facade.setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
  m_facade.setInteger(QORVATOOLS_NS, QStringLiteral("QORVAOSKELPID"), 0);
  const QString fileName = textMember(item, QStringLiteral("Filename"));
  if (m_installer->generateComponentLogFile(fileName, log))
    VLOG_WARN(QStringLiteral("Writing compont log failed for component %1").arg(fileName));
  // Reads the stored setting again, so the value the member held until now no longer counts for
  // the reboot decision.
  m_rebootAllowed = m_facade.getBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootAllowed"));
  return 0;
}

// Returns 1 with an empty patch when the item does not carry the in-progress marker, and 96 with a
// filled patch when it does. The caller has to tell the two apart before sending the patch.
RetCode CBXOQueuedUpdateExecutor::recoverComponentState(const HSharedPtr &item) {
  // Cleared before the marker test, so that members left from an earlier item cannot end up in
  // this one's patch.
  m_itemPatch->clearHIntent();
  const QString resultLog = textMember(item, QStringLiteral("resultlog")).trimmed();
  if (!resultLog.startsWith(QLatin1String(kInProgressMarker), Qt::CaseInsensitive)) return 1;
  m_itemPatch->amm(QStringLiteral("State"), QStringLiteral("Exception"));
  setPatchResult(UpdateFailed);
  return rc::kItemFailed;
}

// Extends two lists in step: parameters gets the real login and loggedParameters the same options
// with the values masked. Log messages must be built from the second list. Nothing is added when
// the user or the password is empty or the component is not in the table.
void CBXOQueuedUpdateExecutor::addCredentialsIfNeeded(const QString &componentId, QStringList &parameters,
                                                      QStringList &loggedParameters) {
  QString user;
  QString password;
  m_risAdapter.getBxoCredentials(user, password);
  if (user.isEmpty() || password.isEmpty() || !isListedId(kCredentialComponentIds, componentId)) return;
  VLOG_INFO(QStringLiteral("Component needs credentials, adding in execution paramters"));
  parameters << QStringLiteral("--bmcuser") << user << QStringLiteral("--bmcpw") << password;
  loggedParameters << QStringLiteral("--bmcuser") << QStringLiteral("****") << QStringLiteral("--bmcpw")
                   << QStringLiteral("****");
}

// The TPM state 1 means disabled and 0 means enabled. The flag is removed for every component when
// the TPM is disabled, but added only for the listed ones when it is enabled.
void CBXOQueuedUpdateExecutor::addRemoveTpmBypassFlagIfNeeded(const QString &componentId,
                                                              QStringList &parameters) {
  const int tpm = m_risAdapter.tpmCheck();
  const QString bypass = QLatin1String(kTpmBypass);
  if (tpm == 1) {
    if (parameters.contains(bypass)) {
      VLOG_INFO(
          QStringLiteral("TPM is disabled but Execution parameter list contains /tpmbypass, remove "
                         "tpmbypass from the list."));
      parameters.removeAll(bypass);
    }
  } else if (tpm == 0) {
    // The first test keeps the flag from being added twice when the controller already sent it.
    if (!parameters.contains(bypass) && isListedId(kTpmBypassComponentIds, componentId)) {
      VLOG_INFO(
          QStringLiteral("TPM is enabled but Execution parameter list does not contain /tpmbypass, add "
                         "/tpmbypass in the list."));
      parameters << bypass;
    }
  } else {
    // With any other state the list stays exactly as the controller gave it.
    VLOG_INFO(
        QStringLiteral("Unable to retrieve tpm state, allow component installation with execution "
                       "parameter list."));
  }
}
