// The stage executor's free-space rules and the copies of the update
// manager's files and of the components' signature side files.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>

#include "BundleScope.h"
#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "deploy/CStageCommandExecutor.h"

namespace {

// Decides whether files fit into the staging folder and copies the update manager's files and the
// signature files there. The space checks add up file sizes, multiply them by a copy factor and
// leave the comparison to hasRoomFor. The folder copies go through copyStagingFolder, which also
// turns a copy that ended too late into a failure. Names from reports and settings pass
// isUsableName before they become patterns, and inFolder builds the paths. Failures differ in
// weight: some return a code, some also publish a failed status, and some are only logged.
const QStringList kOskelSignatureFiles{
    QStringLiteral("oskel_linux64.hash"), QStringLiteral("oskel_linux64.compsig"),
    QStringLiteral("oskel_aggr_linux64.hash"), QStringLiteral("oskel_aggr_linux64.compsig")};

}  // namespace

// ---------------------------------------------------------------------------
// Free space

QString CStageCommandExecutor::inFolder(const QString &folder, const QString &name) {
  // Plain joining without any check or clean-up of the name, which may itself hold a subfolder, as
  // "x64/paskdriver" does below. Names from outside must be checked before they get here.
  return folder + QLatin1Char('/') + name;
}

// Tells whether a name may be used as a file name or pattern, and logs the ones it refuses, so
// callers can simply skip them.
bool CStageCommandExecutor::isUsableName(const QString &name) {
  // No file name is longer than NAME_MAX bytes; a longer one is logged cut.
  constexpr int kLongestName = NAME_MAX;
  // The length is measured in encoded bytes, not characters. With a limit of 255 and UTF-8 names,
  // 200 characters of two bytes each make 400 bytes and are refused.
  if (CGlobal::isPlainFileName(name) && QFile::encodeName(name).size() <= kLongestName) return true;
  // The cut counts characters, so those 200 characters would still be logged whole; only a name of
  // more than 255 characters is shortened.
  const QString shown = name.size() <= kLongestName ? name : name.left(kLongestName) + QStringLiteral("...");
  VLOG_ERROR(QStringLiteral("Component name %1 is not a plain file name; it is skipped").arg(shown));
  return false;
}

// Reads one text member and gives an empty string for a null component. Whether the member was
// found is not passed on, so callers treat absent and empty alike.
QString CStageCommandExecutor::memberOf(const HSharedPtr &component, const QString &member) {
  bool found = false;
  return component.isNull() ? QString() : component->gs(member, found);
}

// The common way to copy a folder into staging. True means the copy succeeded and, when a deadline
// was given, that it ended in time.
bool CStageCommandExecutor::copyStagingFolder(const QString &source, const QString &destination,
                                              const QStringList &nameFilters, bool recursive,
                                              bool ownerExecutable, int deadlineMs) {
  // The folder copy only stops early at the deadline; a copy that ends past
  // it has not staged in time.
  const bool copied = CGlobal::copyFolder(source, destination, nameFilters, recursive, ownerExecutable, false,
                                          {}, deadlineMs);
  // A deadline of 0 or less switches the time check off. Time is counted from the start of
  // staging, not of this copy, and ending exactly at the deadline still counts as in time.
  return copied && (deadlineMs <= 0 || CGlobal::stagingElapsedMilliseconds() <= deadlineMs);
}

// Adds up the sizes of the named files. A name that is not plain, has no regular file or is not
// admitted by the bundle's scope adds nothing and raises no error, so the sum covers just the
// files that can be copied.
unsigned long long CStageCommandExecutor::componentBytes(const QString &folder, const QStringList &names) {
  unsigned long long total = 0;
  for (const QString &name : names) {
    if (!CGlobal::isPlainFileName(name)) continue;
    const QFileInfo file(inFolder(folder, name));
    if (file.isFile() && vantis::BundleScope::admitsPath(file.filePath()))
      total += static_cast<unsigned long long>(file.size());
  }
  return total;
}

// If the free space cannot be read, the answer is yes: an unknown figure does not block the stage,
// and a real shortage would show when the copy fails. Exactly enough space is enough.
bool CStageCommandExecutor::hasRoomFor(unsigned long long requiredBytes, const QString &targetFolder) const {
  unsigned long long freeBytes = 0;
  if (!CGlobal::getFreeDiskSpace(targetFolder, freeBytes)) return true;
  return freeBytes >= requiredBytes;
}

// Needs room for the matching files times the copy factor, plus a fixed reserve on top.
// requiredBytes is written only when the answer is false, so it holds no useful figure after a
// true.
bool CStageCommandExecutor::checkFreeSpaceQorvaoskel(const QString &sourceFolder,
                                                     const QStringList &nameFilters,
                                                     const QString &targetFolder,
                                                     unsigned long long &requiredBytes) {
  unsigned long long size = 0;
  CGlobal::getQORVAOSKELFilesSize(sourceFolder, nameFilters, size);
  const unsigned long long required = kCopyFactor * size + kOskelReserveBytes;
  if (hasRoomFor(required, targetFolder)) return true;
  requiredBytes = required;
  VLOG_INFO(QStringLiteral("Available disk space is less than required space to copy Oskel\n"));
  return false;
}

// Like the check above but for named components and without the reserve. Files of 100 and 50 bytes
// need kCopyFactor times 150. requiredBytes is again set only on failure.
bool CStageCommandExecutor::checkFreeSpaceComp(const QString &sourceFolder, const QStringList &componentNames,
                                               const QString &targetFolder,
                                               unsigned long long &requiredBytes) {
  const unsigned long long required = kCopyFactor * componentBytes(sourceFolder, componentNames);
  if (hasRoomFor(required, targetFolder)) return true;
  requiredBytes = required;
  VLOG_INFO(QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
  return false;
}

// The same check for component entries, reduced to their file names. The required size is dropped
// because the caller learns only yes or no. An empty list needs 0 bytes and passes.
bool CStageCommandExecutor::checkFreeSpaceQorvaoskelComp(const QString &sourceFolder,
                                                         const HIntentList &components,
                                                         const QString &targetFolder) {
  QStringList names;
  for (const HSharedPtr &component : components) names.append(memberOf(component));
  unsigned long long required = 0;
  return checkFreeSpaceComp(sourceFolder, names, targetFolder, required);
}

// ---------------------------------------------------------------------------
// The update manager's files

QStringList CStageCommandExecutor::oskelRequiredFiles(bool debranded) {
  // Only the names that differ between the editions depend on debranded; the service file becomes
  // oskel_service_x64 or qorvaoskel_service_x64. The scripts and configuration names are common to
  // both.
  const QString edition = debranded ? QStringLiteral("oskel") : QStringLiteral("qorvaoskel");
  return {GATHERLOGS_SCRIPT,
          QORVAONCFGNAME,
          debranded ? QORVAOSKELBINARY_DEBRANDED : QORVAOSKELBINARY,
          QORVAONCFGDLLNAME,
          debranded ? QORVAOSKELDROPTABLE_DEBRANDED : QORVAOSKELDROPTABLE,
          debranded ? QORVAOSKELMIGRATION_DEBRANDED : QORVAOSKELMIGRATION,
          edition + QStringLiteral("_service_x64"),
          QORVAOSKELBUILDFILENAME};
}

QStringList CStageCommandExecutor::restToolFiles() {
  return {QStringLiteral("bxorest_pask.so"), QStringLiteral("bxorest"), QStringLiteral("bxorest.conf"),
          QStringLiteral("redfish.conf")};
}

QStringList CStageCommandExecutor::oskelRemainingFiles() {
  return {QStringLiteral("zapi_cn.qm"), QStringLiteral("zapi_en.qm"), QStringLiteral("zapi_ja.qm"),
          QStringLiteral("masterdependency.xml"), QStringLiteral("platformdependency.xml")};
}

// Copies the files the update manager needs to run. If its own files cannot be copied, the method
// returns 1 and publishes no status; if the REST tool files fail, it publishes StageFailed and
// returns what that call gave. Missing signature lists or a missing message catalogue do not
// change the result.
int CStageCommandExecutor::copyRequiredFiles(const QString &sourceFolder, const QString &targetFolder,
                                             bool copyRestTool, const QStringList &oskelFilters,
                                             const QStringList &restToolFilters) {
  printUserMessage(QStringLiteral("Copying Oskel files to %1...").arg(targetFolder), true, true, MSG_INFO, 0);
  setGranularMessage(rc::kCopyingRequiredFiles, QString(), true);

  const QString sourceX64 = inFolder(sourceFolder, QStringLiteral("x64"));
  const QString targetX64 = inFolder(targetFolder, QStringLiteral("x64"));
  // The same filters are applied to the folder and to its x64 subfolder, since the copy does not
  // descend by itself. If the first copy fails, the second is not tried.
  if (!copyStagingFolder(sourceFolder, targetFolder, oskelFilters, false, true, kStagingDeadlineMs) ||
      !copyStagingFolder(sourceX64, targetX64, oskelFilters, false, true, kStagingDeadlineMs))
    return 1;
  VLOG_INFO(QStringLiteral("Elapsed time = %1").arg(CGlobal::stagingElapsedMilliseconds()));

  // The verification uses the signed lists when they are there; a bundle
  // without them is judged by it, not here.
  const QString signatures =
      inFolder(inFolder(sourceFolder, QStringLiteral("assets")), QStringLiteral("signature"));
  // The result is dropped on purpose of the rule above, and 0 keeps the deadline from being
  // applied.
  copyStagingFolder(signatures, targetFolder, kOskelSignatureFiles, false, false, 0);

  int result = 0;
  // A failure here does not return at once: the catalogue below is still copied, and result
  // carries the failure to the end.
  if (copyRestTool && !copyStagingFolder(inFolder(sourceX64, QStringLiteral("rest")),
                                         inFolder(targetX64, QStringLiteral("rest")), restToolFilters, true,
                                         true, kStagingDeadlineMs)) {
    VLOG_ERROR(QStringLiteral("Copying bxorest files to staging directory failed"));
    result = updateRequestStatus(QStringLiteral("StageFailed"),
                                 QStringLiteral("bxorest files could not be copied to staging directory; "
                                                "Staging Failed"),
                                 rc::kFileCopyError, false, rc::kNoExtraMessage, {}, QString());
  }

  // The run may have placed the catalogue already; only a missing one is
  // copied, so that a present one is no failure.
  const QString catalogue = inFolder(targetFolder, OSKEL_REGISTRY_EN);
  if (!QFileInfo::exists(catalogue) &&
      !CGlobal::copyStagedFile(inFolder(inFolder(sourceFolder, QStringLiteral("assets")), OSKEL_REGISTRY_EN),
                         catalogue, false))
    VLOG_ERROR(QStringLiteral("Copying Oskel message catalogue to staging directory failed"));
  return result;
}

// Copies the remaining files and, if asked, the channel driver folder. A failure of the first copy
// returns 1 with no status published; a failure of the driver copy publishes StageFailed itself.
int CStageCommandExecutor::copyRemainingFiles(const QString &sourceFolder, const QString &targetFolder,
                                              bool copyChannelDriver, const QStringList &nameFilters) {
  VLOG_INFO(QStringLiteral("Copying remaining Oskel files to %1\n").arg(targetFolder));
  if (!copyStagingFolder(sourceFolder, targetFolder, nameFilters, false, true, kStagingDeadlineMs)) return 1;
  if (!copyChannelDriver) return 0;
  const QString driver = QStringLiteral("x64/paskdriver");
  // The driver folder is taken with its subfolders and without name filters, unlike the flat,
  // filtered copy before it.
  if (copyStagingFolder(inFolder(sourceFolder, driver), inFolder(targetFolder, driver), {}, true, true,
                        kStagingDeadlineMs))
    return 0;
  VLOG_ERROR(QStringLiteral("Copying pask driver files to staging directory failed"));
  return updateRequestStatus(
      QStringLiteral("StageFailed"),
      QStringLiteral("pask drivers could not be copied to staging directory; Staging Failed"),
      rc::kFileCopyError, false, rc::kNoExtraMessage, {}, QString());
}

// ---------------------------------------------------------------------------
// Signature side files

bool CStageCommandExecutor::copyCompsigFiles(const QString &sourceFolder, const QString &targetFolder,
                                             const QStringList &componentNames) {
  // Each package name becomes a pattern for its signature files: abc.rpm gives abc*.compsig, which
  // matches abc.compsig and abc-1.compsig. Names without ".rpm", such as firmware components, are
  // passed over.
  QStringList patterns;
  for (const QString &name : componentNames) {
    if (!name.contains(QLatin1String(".rpm"))) continue;
    // A name from a report or a setting becomes a pattern only as one plain
    // file name, so that it cannot reach outside the folder.
    if (!isUsableName(name)) continue;
    patterns.append(QString(name).replace(QLatin1String(".rpm"), QLatin1String("*.compsig")));
  }
  // Having no signature files is a success, so callers see false only when files were there and
  // could not be copied. Testing for empty patterns first also keeps an empty list from reaching
  // entryList, where it would match all files.
  if (patterns.isEmpty() || QDir(sourceFolder).entryList(patterns, QDir::Files).isEmpty()) {
    VLOG_INFO(QStringLiteral("No components have compsig files"));
    return true;
  }
  return copyStagingFolder(sourceFolder, targetFolder, patterns, false, false, 0);
}
