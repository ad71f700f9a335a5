// After a deploy and after the activating reboot: the install-details report
// into the system inventory, the activation results, the removal of the
// execution details before a deploy, the gathering of the logs, and the
// deploy-results data set with its mapping file (no flow uses those two).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

#include "CGlobal.h"
#include "CQORVAOSKELAdapter.h"
#include "CRISInterface.h"
#include "Constants.h"
#include "OskelAdapterLog.h"
#include "OskelReportReading.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "oskel/OskelXmlFile.h"
#include "settings/CVANTISMetadataInterface.h"

using vantis::oskel::copies;
using vantis::oskel::flag;
using vantis::oskel::recordAt;
using vantis::oskel::recordsOf;
using vantis::oskel::text;

namespace {

// Carries what a deploy and the reboot after it achieved into the system inventory, and collects
// the logs. updateDeployResults reads the install-details report and either rebuilds the component
// list from it or merges it into the staged one. updateActivationResults later settles the
// components that were waiting for the reboot, using the names an earlier verify left in
// m_needsInstallNames. gatherLogs works apart from these: it picks a script, runs it and renames
// the archive the script announces. It is also registered as the gatherer of the controller
// interface when the program starts.
const int kGatherLimitMs = 300000;
const int kArchivesKept = 6;
const char *const kDetailsFolder = "/var/log/oskel";
const QString kDetailsPattern = QStringLiteral("OSKEL_Execution_Details*.xml");
const QString kGatherScript = QStringLiteral("gatherlogs.sh");
const QString kMappingFile = QStringLiteral("componentMapping.xml");
const QString kNotSelected = QStringLiteral("ComponentNotSelectedForDeploy");
const QString kInventoryMissing = QStringLiteral("Failed to read ComponentInventory from systeminventory");
// The outer brackets make captured(1) the archive name alone: "Created OSKEL_VANTIS_Logs_a.zip"
// gives OSKEL_VANTIS_Logs_a.zip. The dots do not match a line break, so a name cannot run over two
// lines of output, but within one line the match reaches to the last fitting ending.
const QRegularExpression kArchiveName(QStringLiteral(
    "(QORVAOSKEL_Logs_.+zip|QORVAOSKEL_Logs_.+tar.gz|OSKEL_VANTIS_Logs_.+zip|OSKEL_VANTIS_Logs_.+tar.gz)"));

QString orNotInstalled(const QString &version) {
  return version.isEmpty() ? QStringLiteral("NotInstalled") : version;
}

// Either text marks a component as installed but waiting for the reboot. updateActivationResults
// changes only records with one of these results, so failed and unselected components keep theirs.
bool isRebootRequiredResult(const QString &result) {
  return vantis::sameAny(result,
                         {"SuccessRebootRequired", "Success, reboot required to activate new version"});
}

HIntentList componentInventory(const CHIntent &inventory) {
  bool found = false;
  return inventory.ghl(QStringLiteral("ComponentInventory"), found);
}

// An absent member counts as 0, so the total in updateDeployResults still holds when the inventory
// has only one of the two counts.
int integerOrZero(const CHIntent &record, const QString &name) {
  bool found = false;
  const int value = record.gi(name, found);
  return found ? value : 0;
}

// The report's integer member into the record; nothing when the report
// lacks it, so that no lookup sentinel is ever published.
void copyInteger(const HSharedPtr &report, const QString &name, CHIntent &record) {
  bool found = false;
  const int value = report->gi(name, found);
  if (found) record.amm(name, value);
}

void logComponentSuccess(const QString &fileName, bool success) {
  OSKEL_LOG(INFO,
            QStringLiteral("Component %1 IsComponentSuccess flag is %2").arg(fileName).arg(success ? 1 : 0));
}

// The offline collection of the controller data-set store gathers with the
// program's own script and its own logs, leaving the archive in place.
bool gatherForController(const QString &prefix, const QString &workingDirectory, QString &archivePath) {
  // The debug log folder is asked for only when the working directory holds the debranded edition.
  // The directory is handed over as it came, because isOSKELDebranded and gatherLogs each apply
  // the path root themselves.
  return CQORVAOSKELAdapter::gatherLogs(prefix, false, false, workingDirectory, archivePath, true,
                                        CQORVAOSKELAdapter::isOSKELDebranded(workingDirectory));
}

// The initialiser exists for its side effect: it registers the gatherer while static objects are
// being set up. The order of that set-up between source files is not fixed, so setGatherer must
// not rely on static objects of other files.
const bool g_gathererInstalled = [] {
  CRISInterface::setGatherer(&gatherForController);
  return true;
}();

}  // namespace

QString CQORVAOSKELAdapter::stagingDirectory() {
  return vantis::rootedPath(m_metadata.getString(QORVATOOLS_NS, QStringLiteral("StagingDirectory")));
}

// ---- Deploy results ----

int CQORVAOSKELAdapter::updateDeployResults(CQORVAToolsSystemInventoryNS &inventory) {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::updateDeployResults():\n"));
  const QString path = getPathToInstallDetailsXML(m_debranded);
  // A missing or unreadable report returns 1 before anything is written, so the inventory keeps
  // its staged state. After that point the members are written one by one, and the result comes
  // from the report's return code.
  if (!QFileInfo::exists(path)) {
    OSKEL_LOG(INFO, QStringLiteral("The %1 file does not exists.\n").arg(path));
    return 1;
  }
  OSKEL_LOG(INFO, QStringLiteral("Reading the report xml file %1\n").arg(path));
  const HSharedPtr report = vantis::oskel::readXmlFile(path);
  if (report.isNull()) {
    OSKEL_LOG(INFO, QStringLiteral("Error in reading the file %1\n").arg(path));
    return 1;
  }

  inventory.amm(QStringLiteral("IsInstallerSuccess"), flag(report, QStringLiteral("IsInstallerSuccess")));
  inventory.amm(QStringLiteral("HasOmittedComponents"), flag(report, QStringLiteral("HasOmittedComponents")));
  bool hasCode = false;
  const int code = report->gi(QStringLiteral("NodeReturnCode"), hasCode);
  // Without a return code the result is 1 and the status Unknown, and no reboot is announced; the
  // lookup's own value is not passed on as if it were a code. Only a validated result of 3 sets
  // RebootRequiredAfterDeploy.
  const int result = hasCode ? validateCommandResponse(code) : 1;
  inventory.amm(QStringLiteral("RebootRequiredAfterDeploy"), result == 3);
  inventory.amm(QStringLiteral("NodeStatus"),
                hasCode ? convertToRISNodeStatus(code) : QStringLiteral("Unknown"));
  // This count from the report stands only if the ComponentResults section is missing; both ways
  // further down write ComponentCount again.
  copyInteger(report, QStringLiteral("ComponentCount"), inventory);

  const HSharedPtr results = recordAt(report, {QStringLiteral("ComponentResults")});
  if (results.isNull()) {
    OSKEL_LOG(INFO, QStringLiteral("ComponentResults section is empty in file %1").arg(path));
    return result;
  }
  const HIntentList components = recordsOf(results, QStringLiteral("Component"));
  if (components.isEmpty()) {
    OSKEL_LOG(INFO, QStringLiteral("No components found in %1\n").arg(path));
  } else {
    const QString requestor = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("OperationRequestor"));
    // For a direct deploy, or one requested by Gandro, the component list is made anew from the
    // report. In the other case the staged records are kept and only completed, so what staging
    // found out, such as type and baseline version, is not lost.
    if (settingsFlag(QStringLiteral("DirectDeploy")) || vantis::same(requestor, QStringLiteral("Gandro"))) {
      updateComponentDetailsListFromInstallDetails(components, inventory);
      inventory.amm(QStringLiteral("HasFailedDependencies"),
                    flag(report, QStringLiteral("HasFailedDependencies")));
      // The rebuilt records have an empty ComponentType, so they cannot be split into firmware and
      // software; both counts are set to 0 and only the total is given.
      inventory.amm(QStringLiteral("FirmwareComponentCount"), 0);
      inventory.amm(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
      // The rebuilt list is what was deployed: its length is the count.
      inventory.amm(QStringLiteral("ComponentCount"), static_cast<int>(components.size()));
      return result;
    }
    updateExistingComponentDetailsList(components, inventory);
  }
  // The total is the sum of the two counts already in the inventory: 5 firmware and 7 software
  // components give 12. This is also reached when the report lists no components.
  inventory.amm(QStringLiteral("ComponentCount"),
                integerOrZero(inventory, QStringLiteral("FirmwareComponentCount")) +
                    integerOrZero(inventory, QStringLiteral("SoftwareAndDriverComponentCount")));
  return result;
}

void CQORVAOSKELAdapter::updateComponentDetailsListFromInstallDetails(
    const HIntentList &components, CQORVAToolsSystemInventoryNS &inventory) {
  HIntentList rebuilt;
  QStringList failed;
  for (const HSharedPtr &component : components) {
    // The names cross over here: the report's ComponentName is the file name, and its
    // ComponentDescription is what the inventory calls ComponentName.
    const QString fileName = text(component, QStringLiteral("ComponentName"));
    bool hasResultCode = false;
    const int resultCode = component->gi(QStringLiteral("ResultCode"), hasResultCode);
    HSharedPtr record(new CHIntent(QStringLiteral("ComponentInventory")));
    record->amm(QStringLiteral("ComponentFileName"), fileName);
    record->amm(QStringLiteral("ComponentName"), text(component, QStringLiteral("ComponentDescription")));
    record->amm(QStringLiteral("InstalledVersion"),
                orNotInstalled(text(component, QStringLiteral("InstalledVersion"))));
    record->amm(QStringLiteral("PreviousInstalledVersion"),
                orNotInstalled(text(component, QStringLiteral("PreviousVersion"))));
    // Only a code that is present and equal to 1 gives Yes. Testing presence first keeps the value
    // returned for a missing code from being taken as a real one.
    record->amm(QStringLiteral("RebootRequired"),
                hasResultCode && resultCode == 1 ? QStringLiteral("Yes") : QStringLiteral("No"));
    record->amm(QStringLiteral("DeploymentResult"), text(component, QStringLiteral("ComponentReturnCode")));
    record->amm(QStringLiteral("ComponentType"), QString());
    record->amm(QStringLiteral("VersionInBaseline"), QString());
    rebuilt.append(record);
    const bool success = flag(component, QStringLiteral("IsComponentSuccess"));
    if (!success) failed.append(fileName);
    logComponentSuccess(fileName, success);
  }
  inventory.amm(QStringLiteral("ComponentInventory"), copies(rebuilt), false);
  // Written only when at least one component failed, so this method never stores an empty
  // FailedComponents list.
  if (!failed.isEmpty()) inventory.amm(QStringLiteral("FailedComponents"), failed);
}

bool CQORVAOSKELAdapter::updateExistingComponentDetailsList(const HIntentList &components,
                                                            CQORVAToolsSystemInventoryNS &inventory) {
  // A later report component of the same name wins.
  QHash<QString, HSharedPtr> byName;
  // The key is the report's ComponentName, which holds the file name, so it is looked up below
  // with the staged record's ComponentFileName. Upper and lower case must agree for a match.
  for (const HSharedPtr &component : components)
    byName.insert(text(component, QStringLiteral("ComponentName")), component);

  const HIntentList staged = componentInventory(inventory);
  // True stands for a missing component list and false for an updated one. On true nothing has
  // been changed in the inventory.
  if (staged.isEmpty()) {
    OSKEL_LOG(ERROR, kInventoryMissing);
    return true;
  }
  QStringList failed;
  const QString ownComponent = m_metadata.getString(QORVATOOLS_NS, QStringLiteral("VANTISCompName"));
  // The staged records lead, not the report. A report component that was never staged is therefore
  // not added to the inventory, and a staged one absent from the report keeps its versions and is
  // marked as not selected.
  for (const HSharedPtr &record : staged) {
    const QString fileName = text(record, QStringLiteral("ComponentFileName"));
    const HSharedPtr component = byName.value(fileName);
    if (component.isNull()) {
      // The program's own component is deployed apart from the others.
      if (!vantis::same(fileName, ownComponent))
        record->amm(QStringLiteral("DeploymentResult"), kNotSelected);
      continue;
    }
    record->amm(QStringLiteral("PreviousInstalledVersion"),
                orNotInstalled(text(component, QStringLiteral("PreviousVersion"))));
    record->amm(QStringLiteral("InstalledVersion"),
                orNotInstalled(text(component, QStringLiteral("InstalledVersion"))));
    record->amm(QStringLiteral("DeploymentResult"), text(component, QStringLiteral("ComponentReturnCode")));
    // These members are copied as text and without a test for presence, unlike the integers that
    // go through copyInteger.
    for (const char *name :
         {"ComponentSize", "ComponentInstallTimeInSecs", "ComponentStartTime", "ComponentEndTime"})
      record->amm(QLatin1String(name), text(component, QLatin1String(name)));
    const bool success = flag(component, QStringLiteral("IsComponentSuccess"));
    if (!success) failed.append(fileName);
    logComponentSuccess(fileName, success);
  }
  inventory.amm(QStringLiteral("ComponentInventory"), staged, false);
  if (!failed.isEmpty()) inventory.amm(QStringLiteral("FailedComponents"), failed);
  return false;
}

// ---- Activation results ----

int CQORVAOSKELAdapter::updateActivationResults(CQORVAToolsSystemInventoryNS &inventory, bool allActivated) {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::updateActivationResults():\n"));
  // Set ahead of the component check, so the status is written also when the list turns out empty
  // and the result is 1.
  inventory.amm(QStringLiteral("NodeStatus"), QStringLiteral("Success"));
  const HIntentList components = componentInventory(inventory);
  if (components.isEmpty()) {
    OSKEL_LOG(INFO, kInventoryMissing);
    return 1;
  }
  OSKEL_LOG(INFO, QStringLiteral("Component Inventory is getting updated after activation\n"));
  // When this is true, each component waiting for the reboot is taken as activated; in the special
  // environment that holds whatever allActivated says. When it is false, m_needsInstallNames
  // decides, so verify must have run before on this object. With a.rpm and b.rpm waiting and b.rpm
  // among those names, a.rpm becomes Success and b.rpm keeps its result.
  const bool every = m_specialEnvironment || allActivated;
  bool changed = false;
  for (const HSharedPtr &record : components) {
    if (!isRebootRequiredResult(text(record, QStringLiteral("DeploymentResult")))) continue;
    // Still applicable after the reboot: not activated.
    if (!every && m_needsInstallNames.contains(text(record, QStringLiteral("ComponentFileName")))) continue;
    record->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
    changed = true;
  }
  const bool stored = inventory.amm(QStringLiteral("ComponentInventory"), components, false);
  // With every set, 0 means that at least one record was changed, so a call that finds nothing
  // waiting returns 1. Otherwise the result only tells whether the list was stored.
  if (every) return changed ? 0 : 1;
  return stored ? 0 : 1;
}

// ---- Execution details ----

int CQORVAOSKELAdapter::removeExecutionDetailsXMLs() {
  const QDir folder(vantis::rootedPath(kDetailsFolder));
  int result = 0;
  // A failed deletion does not stop the loop, so the other files still go, and one failure is
  // enough for a result of 1. The details files are what getMessageIDFromOSKELExecutionDetailsXML
  // reads its error code from, so one left behind could lend its code to a later run.
  for (const QString &name : folder.entryList(
           {kDetailsPattern}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    if (!CGlobal::deleteFile(folder.filePath(name))) result = 1;
  }
  return result;
}

// ---- Log gathering ----

QString CQORVAOSKELAdapter::logsFolder() {
  return vantis::rootedPath(QDir(CGlobal::g_engineTmpDir.absolutePath()).filePath(QStringLiteral("logs")));
}

bool CQORVAOSKELAdapter::gatherLogs(const QString &prefix, bool preferOskelScript, bool move,
                                    const QString &oskelDir, QString &archivePath, bool withVantisLogs,
                                    bool withDebugLogDir) {
  // Goes through three steps: choose the script, run it, then find and rename its archive. Each
  // failure up to the rename returns false, and archivePath is set only after the rename has
  // worked.
  const QString directory = vantis::rootedPath(oskelDir);
  const QString oskelScript = QDir(directory).filePath(kGatherScript);
  const QString programFolder = CGlobal::getProgramFolder();
  const QString ownScript = QDir(programFolder).filePath(kGatherScript);
  const bool oskelScriptExists = QFileInfo(oskelScript).isFile();
  const bool ownScriptExists = QFileInfo(ownScript).isFile();
  OSKEL_LOG(INFO, QStringLiteral("file exists %1\n").arg(oskelScriptExists ? 1 : 0));
  OSKEL_LOG(INFO, QStringLiteral("app file exists %1").arg(ownScriptExists ? 1 : 0));

  // The staged script runs with the program's rights: only from a folder and
  // file that no one else can change.
  const bool oskelScriptUsable = oskelScriptExists && preferOskelScript;
  const bool oskelScriptTrusted =
      oskelScriptUsable && CGlobal::isTrustedPath(directory) && CGlobal::isTrustedPath(oskelScript);
  if (oskelScriptUsable && !oskelScriptTrusted)
    OSKEL_LOG(ERROR,
              QStringLiteral("The update manager's script %1 is not run: its folder and file must be of this "
                             "user and no one else can write to them")
                  .arg(oskelScript));

  QString script;
  QString folder;
  // Refusing the staged script does not end the gathering; the program's own script takes its
  // place. The result is false only if that one is missing too. The folder goes with the choice,
  // because the archive is later looked for there.
  if (oskelScriptTrusted) {
    script = oskelScript;
    folder = directory;
  } else if (!ownScriptExists) {
    OSKEL_LOG(WARN, QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
    return false;
  } else {
    script = ownScript;
    // Where the script leaves its archive: beside itself, below the path
    // root when one is set.
    folder = CGlobal::writtenBesideProgram(QStringLiteral("."), programFolder);
    // Below a path root this folder need not exist yet, and it is both handed to runProcess and
    // searched for the archive.
    QDir().mkpath(folder);
  }

  QStringList arguments;
  if (withDebugLogDir) {
    // canonicalPath() gives an empty string for a folder that does not exist, so a missing
    // temporary folder falls back to the update manager's folder just as an unset one does. With
    // /var/tmp as base the argument becomes /var/tmp/oskel.
    QString base = CGlobal::g_tmpDir.path().isEmpty() ? QString() : CGlobal::g_tmpDir.canonicalPath();
    if (base.isEmpty()) {
      OSKEL_LOG(INFO,
                QStringLiteral("TEMP path is empty passing %1 as debuglogdir to gatherlog").arg(directory));
      base = directory;
    }
    const QString debugLogDir = base + QStringLiteral("/oskel");
    OSKEL_LOG(INFO, QStringLiteral("Path for oskel debug log directory: %1").arg(debugLogDir));
    arguments << QStringLiteral("--debuglogdir") << debugLogDir;
  }
  if (withVantisLogs) arguments << QStringLiteral("-vantislogs");
  OSKEL_LOG(INFO,
            QStringLiteral("In gatherlogs(); programName=%1 argList=%2").arg(script, arguments.join(' ')));

  QByteArray output;
  if (!CGlobal::runProcess(folder, script, arguments, output, kGatherLimitMs)) {
    OSKEL_LOG(WARN, QStringLiteral("Error while running gatherlogs process"));
    return false;
  }
  // The name comes from the script's output: only a plain file name of its
  // own folder is renamed.
  const QString name = kArchiveName.match(QString::fromUtf8(output)).captured(1);
  if (!CGlobal::isPlainFileName(name)) {
    OSKEL_LOG(WARN, QStringLiteral("Error while locating logs file \n"));
    return false;
  }
  const QDir outputFolder(folder);
  // The copy and the clean-up below find archives by the underscore put in here: prefix n1 turns
  // OSKEL_VANTIS_Logs_a.tar.gz into n1_OSKEL_VANTIS_Logs_a.tar.gz. QFile::rename does not replace
  // an existing file, so a name already taken ends in false.
  const QString renamed = prefix + QLatin1Char('_') + name;
  if (!QFile::rename(outputFolder.filePath(name), outputFolder.filePath(renamed))) {
    OSKEL_LOG(WARN, QStringLiteral("Unable to rename the logs file %1 to %2").arg(name, renamed));
    return false;
  }
  archivePath = outputFolder.absoluteFilePath(renamed);
  OSKEL_LOG(INFO, QStringLiteral("Logs file name: %1").arg(archivePath));
  if (!move) return true;

  const QString logs = logsFolder();
  // Only archives with this call's prefix are picked. A failed copy is logged and the result stays
  // true, since the archive was made and archivePath is already set.
  if (CGlobal::copyFolder(folder, logs, {prefix + QStringLiteral("_*OSKEL_VANTIS_Logs_*.tar.gz")}, false,
                          false, true, QStringList(), 0))
    OSKEL_LOG(INFO, QStringLiteral("Gatherlogs copied to %1 directory successfully\n").arg(logs));
  else
    OSKEL_LOG(ERROR, QStringLiteral("Gatherlogs copy failed\n"));
  const QDir kept(logs);
  // QDir::Time puts the newest first, so the loop below deletes from the old end: of eight
  // archives, indexes 0 to 5 stay and the two oldest go. The pattern takes any prefix, so all
  // callers share the limit of six.
  const QFileInfoList archives = kept.entryInfoList(
      {QStringLiteral("*_*OSKEL_VANTIS_Logs_*.zip"), QStringLiteral("*_*OSKEL_VANTIS_Logs_*.tar.gz")},
      QDir::Files, QDir::Time);
  for (int index = kArchivesKept; index < archives.size(); ++index)
    CGlobal::deleteFile(archives.at(index).absoluteFilePath());
  return true;
}

// ---- The deploy-results data set and the mapping file (no flow uses them) ----

int CQORVAOSKELAdapter::getDeploymentResults(CQORVAToolsDeployResultNS &results) {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::getDeploymentResults():\n"));
  const QString staging = stagingDirectory();
  const QString mappingPath = QDir(staging).filePath(kMappingFile);
  const QString path = getPathToInstallDetailsXML(m_debranded);
  if (!QFileInfo::exists(path)) {
    OSKEL_LOG(INFO, QStringLiteral("The report xml file does not exists.\n"));
    return 1;
  }
  QHash<QString, QString> displayNames;
  // The mapping file supplies only display names. Without it the results are still built, and each
  // ComponentName becomes empty.
  if (QFileInfo::exists(mappingPath)) {
    const HSharedPtr mapping = vantis::oskel::readXmlFile(mappingPath);
    const HIntentList entries = recordsOf(mapping, QStringLiteral("Component"));
    if (entries.isEmpty()) OSKEL_LOG(INFO, QStringLiteral("Component map file content is empty"));
    for (const HSharedPtr &entry : entries)
      displayNames.insert(text(entry, QStringLiteral("ComponentFile")),
                          text(entry, QStringLiteral("ComponentName")));
  } else {
    OSKEL_LOG(INFO, QStringLiteral("Mapping file %1 does not exist").arg(staging));
  }

  OSKEL_LOG(INFO, QStringLiteral("Reading the report xml file %1\n").arg(path));
  const HSharedPtr report = vantis::oskel::readXmlFile(path);
  if (report.isNull()) {
    OSKEL_LOG(INFO, QStringLiteral("Error in reading the file %1\n").arg(path));
    return 1;
  }
  bool hasCode = false;
  const int code = report->gi(QStringLiteral("NodeReturnCode"), hasCode);
  const int result = hasCode ? validateCommandResponse(code) : 0;
  for (const char *name : {"IsInstallerSuccess", "HasFailedDependencies", "HasOmittedComponents"})
    results.amm(QLatin1String(name), flag(report, QLatin1String(name)));
  results.amm(QStringLiteral("NodeStatus"), text(report, QStringLiteral("NodeStatus")));
  results.amm(QStringLiteral("DryRun"), flag(report, QStringLiteral("DryRun")));
  copyInteger(report, QStringLiteral("ComponentCount"), results);

  const HSharedPtr componentResults = recordAt(report, {QStringLiteral("ComponentResults")});
  if (componentResults.isNull()) {
    OSKEL_LOG(INFO, QStringLiteral("ComponentResults is empty in file %1").arg(path));
    return result;
  }
  const HIntentList components = recordsOf(componentResults, QStringLiteral("Component"));
  if (components.isEmpty()) {
    OSKEL_LOG(INFO, QStringLiteral("No components found in %1\n").arg(path));
    return result;
  }
  for (const HSharedPtr &component : components) {
    bool hasName = false;
    const QString fileName = component->gs(QStringLiteral("ComponentName"), hasName);
    // A component without a name skips the renaming but stays in the list that is stored.
    if (!hasName) continue;
    // The report keeps the file name in ComponentName. It is moved to ComponentFile, and the
    // display name from the mapping then takes its place, or an empty text when the mapping does
    // not know the file.
    component->amm(QStringLiteral("ComponentFile"), fileName);
    component->amm(QStringLiteral("ComponentName"), displayNames.value(fileName));
  }
  results.amm(QStringLiteral("ComponentResults"), copies(components), false);
  return result;
}

bool CQORVAOSKELAdapter::writeComponentMappingToXML(HIntentList components) {
  const QString path = QDir(stagingDirectory()).filePath(kMappingFile);
  CHIntent map(QStringLiteral("ComponentMap"));
  HIntentList entries;
  for (const HSharedPtr &component : components) {
    HSharedPtr entry(new CHIntent(QStringLiteral("Component")));
    // The member names here and the file name kMappingFile are what getDeploymentResults looks for
    // when it reads the mapping back, so the two methods have to change together.
    entry->amm(QStringLiteral("ComponentFile"), text(component, QStringLiteral("filename")));
    entry->amm(QStringLiteral("ComponentName"), text(component, QStringLiteral("name")));
    entries.append(entry);
  }
  if (!entries.isEmpty()) map.amm(QStringLiteral("Component"), entries, false);
  // The old content is replaced in every case; without components the file
  // stays empty and the result is false.
  const QString content = entries.isEmpty() ? QString() : map.toXml(true);
  // False covers both a failed write and a list without components, so the caller cannot tell from
  // the result whether the old content was replaced.
  if (!CGlobal::writeToFile(content, path)) return false;
  return !entries.isEmpty();
}
