// The stage executor's choice of the components that apply to this server:
// the self-discovery list of the bundle's database, the download of the
// chosen components before the update manager's staging run, and after it
// either the copy of just the applicable ones or the removal of the rest.
//
// Component names come from the bundle's database, the update manager's
// report and the InstallSet setting: a name that is not one plain file name
// is skipped with an error, so it is never copied, deleted or made into a
// pattern that reaches outside the folders.

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>

#include "BundleScope.h"
#include "CDBConnectionPool.h"
#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "FallbackComponents.h"
#include "SameWord.h"
#include "Waits.h"
#include "deploy/CStageCommandExecutor.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

// A component's path through the stage starts with its name. Before the update manager runs,
// getSelfDiscoveryComponentList matches names from the bundle's database with the files in the
// component folder; downloadFilters turns that list, the InstallSet setting or a fallback into
// name filters, and downloadComponents copies what they match. After the run, either
// copyApplicableComponents copies the listed components one by one with their side files, or
// removeInApplicableComponents deletes from the staging folder what the list does not cover. The
// component list is shared with the caller: downloadFilters fills it for an install set, and the
// later steps read it.
const int kWaitAfterApplicableCopyMs = 10000;
// A wildcard, not a file name: downloadComponents adds it to the copy filters, and
// copyApplicableComponents searches with it and fails when nothing matches.
const QString kBundleFilePattern = QStringLiteral("bp*.xml");
// Joined to a component's name without its ending, so the configuration folder of abc.rpm is
// abc_conf.
const QString kConfigurationSuffix = QStringLiteral("_conf");

// The bundle database's own pool, apart from the program's store, kept for
// the life of the process.
CDBConnectionPool &bundleDatabasePool() {
  // Built at the first call and shared by later ones, so the file name set on it stays until the
  // next setFileName.
  static CDBConnectionPool pool;
  return pool;
}

// Builds the query for components needed to discover hardware: an .rpm or .dcexe whose expected
// path holds ":sd:", or holds "firmware" together with one of the device words after a colon. For
// QLOGIC the device condition reads: path like "%:QLOGIC%". The multi-argument form of arg() fills
// the placeholders in one pass, so percent signs inside the inserted conditions are not taken for
// placeholders. SQLite reads the double-quoted patterns as strings because no column has such a
// name.
QString selfDiscoveryQuery() {
  const QString path = QStringLiteral("[CSWKey].sw_key_expected_path_h_STRING");
  QStringList devices;
  for (const char *device : {"QLOGIC", "EMULEX", "BROCADE", "NIC", "INTEL_NIC", "NETXEN_NIC", "TAPE", "SEP",
                             "BPM", "broadcom", "sashba", "lom", "legacy", "sactrl"})
    devices.append(QStringLiteral("%1 like \"%:%2%\"").arg(path, QLatin1String(device)));
  // The parentheses around the device words matter: AND binds tighter than OR, so without them a
  // path holding the second or a later device word would match even without "firmware".
  const QString firmware =
      QStringLiteral("(%1 like \"%firmware%\" AND (%2))").arg(path, devices.join(QStringLiteral(" OR\t")));
  return QStringLiteral("select %1 where %2 AND %3 AND (%4 OR %5)")
      .arg(QStringLiteral("DISTINCT [CComponent].component_file_name_h_STRING FROM CComponent,CSWKey"),
           QStringLiteral("[CComponent].h_id_h_LONGLONG=[CSWKey].attachable_id_h_LONGLONG"),
           QStringLiteral("([CComponent].component_file_name_h_STRING like \"%.rpm\" OR "
                          "[CComponent].component_file_name_h_STRING like \"%.dcexe\")"),
           QStringLiteral("%1 like \"%:sd:%\"").arg(path), firmware);
}

// Names the components the database describes, whether or not discovery needs them. Comparing the
// folder with this list shows which files the database does not know.
const QString kKnownComponentsQuery = QStringLiteral(
    "select DISTINCT component_file_name_h_STRING FROM CComponent where component_file_name_h_STRING like "
    "\"%.rpm\" OR component_file_name_h_STRING like \"%.dcexe\"");

// The first column of every row; false when the statement was not made or
// did not run.
bool queryNames(CDBConnection &connection, const QString &sql, QStringList &names) {
  // On a false return, names may already hold the rows read before the failure, so a caller that
  // needs a complete list has to check the result.
  CDBScopedStatement statement(connection, sql);
  if (!statement || statement->getStatus() != 0) {
    VLOG_ERROR(QStringLiteral("Unable to create query statement."));
    return false;
  }
  if (!statement->execute()) {
    VLOG_ERROR(QStringLiteral("Unable to execute the statement: %1").arg(sql));
    return false;
  }
  // The first row is read before nextRow is called, so the loop relies on execute having stepped
  // to it. A column count of zero means there is no row to read.
  for (bool row = statement->numColumns() > 0; row; row = statement->nextRow()) {
    bool ok = false;
    // Null or empty names are dropped here, because an empty name would match no file later.
    const QString name = statement->getText(0, ok);
    if (ok && !name.isEmpty()) names.append(name);
  }
  // A row that fails part-way ends the steps as a failed statement.
  if (statement->getStatus() != SQLITE_DONE) {
    VLOG_ERROR(QStringLiteral("Unable to execute the statement: %1").arg(sql));
    return false;
  }
  return true;
}

}  // namespace

const QString CStageCommandExecutor::kFirmwareComponentSuffix = QStringLiteral(".dcexe");

// ---------------------------------------------------------------------------
// The self-discovery list

int CStageCommandExecutor::getSelfDiscoveryComponentList(QStringList &components, const QString &databaseFile,
                                                         const QString &componentFolder) {
  CDBConnectionPool &pool = bundleDatabasePool();
  // Opening a missing file would create an empty database beside the bundle's.
  CDBConnectionPtr connection;
  if (QFileInfo(databaseFile).isFile()) {
    // One pool serves whichever bundle is being staged, so the file name has to be set before a
    // connection is taken from it.
    pool.setFileName(databaseFile);
    connection = pool.popDBConnection();
  }
  if (connection.isNull() || connection->getDatabaseHandle() == nullptr) {
    VLOG_ERROR(QStringLiteral("Unable to connect to Database."));
    // A connection without a handle still came from the pool and is handed back before the early
    // return; components is left as the caller passed it.
    if (!connection.isNull()) pool.pushDBConnection(connection, true);
    return 1;
  }

  QStringList chosen;
  const int result = queryNames(*connection, selfDiscoveryQuery(), chosen) ? 0 : 1;
  QStringList known;
  // The result is not checked. If this list is empty or cut short, more files count as unknown to
  // the database and are added below, so a failure here widens the choice and does not end the
  // stage.
  queryNames(*connection, kKnownComponentsQuery, known);
  // Not kept idle: the next stage's database replaces this file under the
  // same name, and an open connection would still read the old one.
  pool.pushDBConnection(connection, true);
  // Tested only after the connection is handed back, so a failed query takes the same way through
  // the pool as a good one.
  if (result != 0) return result;
  for (const QString &name : chosen)
    if (isUsableName(name)) components.append(name);

  // What the bundle really carries of the chosen ones, and every component
  // file the database does not describe.
  const QStringList files = vantis::BundleScope::admittedNames(
      componentFolder, QDir(componentFolder)
                           .entryList({QStringLiteral("*.rpm"), QLatin1Char('*') + kFirmwareComponentSuffix},
                                      QDir::Files, QDir::Name | QDir::IgnoreCase));
  // Walks backwards because removeAt shifts the later entries down; going forwards would skip the
  // one after each removal. Names the caller had already put in the list are held to the same
  // test.
  for (int i = components.size() - 1; i >= 0; --i)
    if (!files.contains(components.at(i))) components.removeAt(i);
  // Example: with a and b chosen, a, b and c described, and a, c and d in the folder, the result
  // is a and d. b is dropped because the bundle does not carry it, c is described but not chosen,
  // and d is added because the database does not know it.
  for (const QString &file : files)
    if (!known.contains(file) && !components.contains(file)) components.append(file);
  return 0;
}

// ---------------------------------------------------------------------------
// The download before the staging run

QStringList CStageCommandExecutor::downloadFilters(HIntentList &components,
                                                   const QStringList &selfDiscoveryList, bool installSet,
                                                   bool debranded) {
  // The sources are tried in a fixed order: the InstallSet setting for an install set, else the
  // self-discovery list, else the general patterns. An install set never falls through to the
  // others, so an empty one gives no filters and downloadComponents ends with nothing to stage.
  QStringList filters;
  if (installSet) {
    for (const HSharedPtr &entry :
         m_metadata.getHIntentList(QORVATOOLS_SETTINGS_NS, QStringLiteral("InstallSet"))) {
      const QString name = memberOf(entry, QStringLiteral("InstallComponent"));
      // Duplicates are compared without regard to case, so after A.rpm a later a.rpm is skipped
      // and is not entered in components a second time.
      if (name.isEmpty() || filters.contains(name, Qt::CaseInsensitive) || !isUsableName(name)) continue;
      filters.append(name);
      // For an install set the update manager's staging run is not started, so the component
      // entries are made here. The empty "name" makes later messages show the file name alone.
      HSharedPtr component = HSharedPtr::create();
      component->amm(QStringLiteral("filename"), name);
      component->amm(QStringLiteral("name"), QString());
      components.append(component);
    }
    return filters;
  }
  if (!selfDiscoveryList.isEmpty()) return selfDiscoveryList;
  // Without a discovery list the download takes the packages in general; the fallback names are
  // added only for the branded edition.
  filters.append(QStringLiteral("*.rpm"));
  if (!debranded)
    for (const char *name : vantis::kFallbackComponents) filters.append(QLatin1String(name));
  return filters;
}

// Copies one configuration folder with its subfolders. A failure is only logged as a warning and
// not returned, so it does not fail the stage. lineBreak affects nothing but the log text.
void CStageCommandExecutor::copyConfigurationFolder(const QString &sourceFolder, const QString &targetFolder,
                                                    const QString &folderName, bool lineBreak) {
  const QString end = lineBreak ? QStringLiteral("\n") : QString();
  if (CGlobal::copyFolder(inFolder(sourceFolder, folderName), inFolder(targetFolder, folderName), {}, true,
                          false, false, {}, 0))
    VLOG_INFO(QStringLiteral("Copied config directory %1").arg(folderName) + end);
  else
    VLOG_WARN(QStringLiteral("Unable to copy config directory %1").arg(folderName) + end);
}

// Copies the filtered components, the bundle file and the configuration folders into the staging
// folder, or publishes why it could not. The return value is rc::kSuccess or what
// updateRequestStatus returned. nothingToStage is only ever set to true here, so the caller must
// pass it in as false. An empty filter list is caught before the folder is listed, because QDir
// takes an empty list as no filter and would return each file.
int CStageCommandExecutor::downloadComponents(const QString &sourceFolder, const QString &targetFolder,
                                              HIntentList &components, const QStringList &selfDiscoveryList,
                                              bool installSet, bool debranded, bool &nothingToStage) {
  QStringList filters = downloadFilters(components, selfDiscoveryList, installSet, debranded);
  VLOG_INFO(QStringLiteral("dir = :%1").arg(QFileInfo(sourceFolder).absoluteFilePath()));
  // A link out of the bundle is no component of it.
  const QStringList listed = filters.isEmpty()
                                 ? QStringList()
                                 : vantis::BundleScope::admittedNames(
                                       sourceFolder, QDir(sourceFolder).entryList(filters, QDir::Files));
  // Added only after the listing, so that a folder holding just the bundle file still counts as
  // having no components. The space check, which works from the listed names, does not count this
  // file either.
  filters.append(kBundleFilePattern);

  if (listed.isEmpty()) {
    VLOG_INFO(
        QStringLiteral("There are no components in the provided Kedro. Thus moving the state to activated"));
    // Finding no component is a success, so the result may well be zero; nothingToStage is what
    // tells the caller to end the stage here.
    const int result = updateRequestStatus(
        QStringLiteral("Activated"),
        QStringLiteral("Moving the firmware Install state to activated as the server is up-to-date"),
        rc::kSuccess, true, rc::kNoExtraMessage, {}, QString());
    nothingToStage = true;
    return result;
  }
  // Done before the space check, which asks for the free space at this path.
  if (!QDir(targetFolder).exists()) {
    VLOG_INFO(QStringLiteral("swpackages directory not present in staging directory...creating it"));
    if (QDir().mkpath(targetFolder)) VLOG_INFO(QStringLiteral("swpackages directory successfully created"));
  }

  int result = rc::kSuccess;
  unsigned long long required = 0;
  // The checks form one chain, so the copy starts only when there is room, and the side files and
  // configuration folders follow only a complete copy. required is filled in only when the check
  // fails, for use in the message.
  if (!checkFreeSpaceComp(sourceFolder, listed, targetFolder, required)) {
    result = updateRequestStatus(
        QStringLiteral("StageFailed"),
        QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"),
        rc::kInsufficientDiskSpace, false, rc::kInsufficientDiskSpaceDetail,
        {targetFolder, QString::number(required)}, QString());
  } else if (!copyStagingFolder(sourceFolder, targetFolder, filters, false, false, kStagingDeadlineMs)) {
    VLOG_ERROR(QStringLiteral("Copying failed"));
    // A failed copy looks the same whether a file could not be written or the time ran out, so the
    // clock decides which message and code are published.
    const bool inTime = CGlobal::stagingElapsedMilliseconds() <= kStagingDeadlineMs;
    result = updateRequestStatus(
        QStringLiteral("StageFailed"),
        inTime
            ? QStringLiteral("Components could not be copied to staging directory/swpackages; Staging Failed")
            : QStringLiteral("Components could not be copied in the alloted time for staging"),
        inTime ? rc::kFileCopyError : rc::kStagingTimeOutOccurred, false, rc::kNoExtraMessage, {}, QString());
  } else {
    // Signature files are fetched here only for a debranded install set, and a failure is logged
    // without changing the result.
    if (installSet && debranded) {
      if (copyCompsigFiles(sourceFolder, targetFolder, listed))
        VLOG_INFO(QStringLiteral("copied the compsig files"));
      else
        VLOG_ERROR(QStringLiteral("compsig files copying failed"));
    }
    // The component copy above does not go into subfolders, so the configuration folders are
    // copied separately. All folders with the suffix are taken, not just those of the chosen
    // components.
    for (const QString &folder :
         QDir(sourceFolder)
             .entryList({QLatin1Char('*') + kConfigurationSuffix}, QDir::Dirs | QDir::NoDotAndDotDot))
      copyConfigurationFolder(sourceFolder, targetFolder, folder, false);
  }
  VLOG_INFO(QStringLiteral("Elapsed time = %1").arg(CGlobal::stagingElapsedMilliseconds()));
  return result;
}

// ---------------------------------------------------------------------------
// After the staging run

int CStageCommandExecutor::copyApplicableComponents(HIntentList &components, const QString &targetFolder,
                                                    const QString &sourceFolder,
                                                    const QString &ownPackageName, bool &selfUpdate,
                                                    bool &ownPackage) {
  // Room is checked for the whole list before the first file is copied, so a shortage leaves the
  // staging folder unchanged.
  if (!checkFreeSpaceQorvaoskelComp(sourceFolder, components, targetFolder)) return 1;

  // A working copy to hand to selfUpgradeCalculate; the caller's name is const here.
  QString ownName = ownPackageName;
  QStringList staged;
  // The loop runs over a copy because components itself is passed to selfUpgradeCalculate inside
  // it, and a change to the list being walked could invalidate the iteration.
  const HIntentList applicable = components;
  for (const HSharedPtr &component : applicable) {
    const QString file = memberOf(component);
    const QString name = memberOf(component, QStringLiteral("name"));
    if (!isUsableName(file)) continue;
    VLOG_INFO(QStringLiteral("\tCopying %1 from %2 to %3 ").arg(file, sourceFolder, targetFolder));
    // The first failed copy ends the method. Components copied before it stay in the staging
    // folder, and the bundle file is not reached.
    if (!CGlobal::copyStagedFile(inFolder(sourceFolder, file), inFolder(targetFolder, file), false)) {
      printUserMessage(name.isEmpty() ? QStringLiteral("Staging failed %1\n").arg(file)
                                      : QStringLiteral("Staging failed %1 : %2").arg(file, name),
                       true, true, MSG_ERROR, 0);
      // A stage with components missing is a failed stage.
      return rc::kFileCopyError;
    }
    // Names are trimmed before comparing, so a stray space around the package name does not hide
    // the match.
    const bool isOwnPackage = vantis::same(file.trimmed(), ownName.trimmed());
    bool kept = false;
    if (selfUpdate && isOwnPackage)
      kept = selfUpgradeCalculate(selfUpdate, ownName, components, targetFolder, ownPackage);
    // The own package goes on to the messages and side files only when a self-update is wanted and
    // selfUpgradeCalculate returned true. With selfUpdate false, kept stays false and the loop
    // moves to the next component.
    if (isOwnPackage && !kept) continue;

    printUserMessage(name.isEmpty() ? QStringLiteral("Staging %1").arg(file)
                                    : QStringLiteral("Staging %1 : %2").arg(file, name),
                     true, true, MSG_INFO, 0);
    staged.append(file);
    if (copyCompsigFiles(sourceFolder, targetFolder, {file}))
      VLOG_INFO(QStringLiteral("Compsig file is copied successfully"));
    else
      VLOG_WARN(QStringLiteral("Copy of compsig file failed"));
    // A package's folder is named after it without ".rpm", a firmware
    // component's without its own ending.
    QString stem = file;
    // abc.rpm and abc.dcexe both give abc, hence the folder abc_conf. A name with neither ending
    // is used whole.
    for (const QString &ending : {QStringLiteral(".rpm"), kFirmwareComponentSuffix})
      if (stem.endsWith(ending, Qt::CaseInsensitive)) stem.chop(ending.size());
    const QString configuration = stem + kConfigurationSuffix;
    if (QDir(inFolder(sourceFolder, configuration)).exists())
      copyConfigurationFolder(sourceFolder, targetFolder, configuration, true);
  }
  // The names are collected so that one message carries the whole list, separated by commas; with
  // nothing staged no message is set.
  if (!staged.isEmpty()) setGranularMessage(rc::kStageComponent, staged.join(QLatin1Char(',')), false);
  vantis::timeToWait(kWaitAfterApplicableCopyMs);

  // Sorted by name so that the choice does not depend on directory order when several files match;
  // only the first is copied. Unlike signature files and configuration folders, a missing bundle
  // file fails the stage.
  const QStringList bundleFiles = QDir(sourceFolder).entryList({kBundleFilePattern}, QDir::Files, QDir::Name);
  if (bundleFiles.isEmpty()) {
    VLOG_ERROR(QStringLiteral("Could not copy the %1 file from swpackages to staging directory")
                   .arg(kBundleFilePattern));
    return rc::kFileCopyError;
  }
  const QString bundleFile = bundleFiles.first();
  if (!CGlobal::copyStagedFile(inFolder(sourceFolder, bundleFile), inFolder(targetFolder, bundleFile), true)) {
    VLOG_ERROR(
        QStringLiteral("Could not copy the %1 file from swpackages to staging directory").arg(bundleFile));
    return rc::kFileCopyError;
  }
  VLOG_INFO(
      QStringLiteral("Successfully copied %1 file from swpackages to staging directory").arg(bundleFile));
  return 0;
}

// Builds a keep list from the applicable components and deletes the other component files and
// folders. Only entries matching the four patterns below are considered, so other files in the
// staging folder are left alone. A failed deletion does not stop the loop; it makes the result 1
// once the rest have been tried.
int CStageCommandExecutor::removeInApplicableComponents(const QString &targetFolder,
                                                        const HIntentList &components) {
  QStringList keepPatterns;
  for (const HSharedPtr &component : components) {
    const QString file = memberOf(component);
    if (!isUsableName(file)) continue;
    // The part before the ending is what a component shares with its side files: abc.rpm gives the
    // pattern abc*, which keeps abc.rpm, abc.compsig and abc_conf. A name that does not end in
    // .dcexe loses its last four characters, the length of ".rpm".
    const QString stem = file.endsWith(kFirmwareComponentSuffix, Qt::CaseInsensitive)
                             ? file.chopped(kFirmwareComponentSuffix.size())
                             : file.left(qMax(0, file.size() - 4));
    keepPatterns.append(stem + QLatin1Char('*'));
  }
  const QDir folder(targetFolder);
  const QDir::Filters entries = QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot;
  // An empty pattern list must not reach entryList, where it means no filter: each entry would
  // then be kept and nothing removed.
  const QStringList kept = keepPatterns.isEmpty() ? QStringList() : folder.entryList(keepPatterns, entries);
  const QStringList all =
      folder.entryList({QStringLiteral("*.rpm"), QLatin1Char('*') + kFirmwareComponentSuffix,
                        QStringLiteral("*.compsig"), QLatin1Char('*') + kConfigurationSuffix},
                       entries);
  int result = 0;
  for (const QString &entry : all) {
    if (kept.contains(entry, Qt::CaseInsensitive)) continue;
    const QString path = inFolder(targetFolder, entry);
    // Judged by the entry's own name: the staging folder's path may hold
    // "_conf" itself.
    if (entry.contains(kConfigurationSuffix, Qt::CaseInsensitive)) {
      // Configuration entries are folders and need the recursive removal; the other patterns stand
      // for single files.
      if (CGlobal::removeFolder(path)) continue;
      VLOG_ERROR(QStringLiteral("Unable to delete folder %1").arg(path));
    } else {
      if (CGlobal::deleteFile(path)) continue;
      VLOG_ERROR(QStringLiteral("Unable to delete component %1").arg(path));
    }
    result = 1;
  }
  return result;
}
