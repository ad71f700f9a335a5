// The staging and verification dry runs and what their combined report
// says: the components to install, their types, the failed dependencies;
// the inventory records made from them, the check of the work folder
// against the inventory, and the error code of a failed run.
//
// Every report is read with the record reader's element form, so one
// element and several are made alike into lists before they are read.
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include "CGlobal.h"
#include "CQORVAOSKELAdapter.h"
#include "Constants.h"
#include "OskelAdapterLog.h"
#include "OskelBuildData.h"
#include "OskelReportReading.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "oskel/COskelGranularUpdate.h"
#include "oskel/OskelXmlFile.h"

using vantis::oskel::copies;
using vantis::oskel::firstText;
using vantis::oskel::flag;
using vantis::oskel::recordAt;
using vantis::oskel::recordsOf;
using vantis::oskel::text;

namespace {

// Runs the update manager's stage and verify operations and turns the combined report each leaves
// into state of the adapter. Both go through readComponentsfromXML, which fills the applicable
// components, the dependency flags and the failed dependencies. After a stage, getInventoryResults
// writes that state into the system inventory, and compareComponents can later hold the inventory
// against the work folder. After a verify, the names still needing installation stay in
// m_needsInstallNames for the activation results. The order therefore matters: an operation must
// have read its report before its results are asked for, on the same adapter object.
const int kVerifyLimitMs = 3600000;
const int kReportUnreadable = 5;
const int kActivationFailed = 74;
const int kSecurityVerificationFailed = 80;
const char *const kFallbackReportFolder = "/tmp/QORVAOSKEL/localhost/";
const char *const kDetailsFolder = "/var/log/oskel";
const QString kOwnComponentMark = QStringLiteral("Vantiss");

// Only these three results lead stage and verify to read the report. Any other value goes back to
// the caller unchanged, with no report opened.
bool isCompletedRun(int result) {
  return result == 2 || result == 3 || result == 4;
}

QString reportPattern(bool debranded) {
  return debranded ? QStringLiteral("OSKEL_Combined_Report*.xml")
                   : QStringLiteral("QORVAOSKEL_Combined_Report*.xml");
}

QFileInfoList reportsIn(const QString &folder, bool debranded) {
  return QDir(folder).entryInfoList({reportPattern(debranded)}, QDir::Files | QDir::Hidden, QDir::Name);
}

bool isRebootNeed(const QString &value) {
  return vantis::sameAny(value, {"Yes", "Required"});
}

// The components with each file name once, the first of its kind kept: a
// report that names a component twice still stages (and counts) it once.
HIntentList withoutRepeats(const HIntentList &components) {
  HIntentList result;
  QSet<QString> seen;
  for (const HSharedPtr &component : components) {
    const QString fileName = text(component, QStringLiteral("filename"));
    // Components without a file name are not taken for repeats of each other, so each stays in the
    // list; modifyListToInventoryRISFormat reports them later. The comparison minds case, so a.rpm
    // and A.rpm are two components.
    if (!fileName.isEmpty() && seen.contains(fileName)) {
      OSKEL_LOG(WARN, QStringLiteral("The component %1 is named more than once in the combined report; it is "
                                     "staged once")
                          .arg(fileName));
      continue;
    }
    seen.insert(fileName);
    result.append(component);
  }
  return result;
}

}  // namespace

// ---- The dry runs ----

int CQORVAOSKELAdapter::stage(HIntentList &applicable, bool &ownComponentPresent, QString &ownComponentFile,
                              int timeLimitMs) {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::stage():\n"));
  int result = runOperation(QStringLiteral("Stage"), inWorkFolder(QStringLiteral("stageinputfile.txt")), true,
                            timeLimitMs, m_sourcePath);
  // A finished run keeps its own result unless its report cannot be read: a 2 then becomes 5, so
  // that an empty list is not mistaken for a system with nothing to install. That nothing needs
  // installing shows to the caller only as an empty applicable list.
  if (isCompletedRun(result)) {
    bool nothingToInstall = false;
    if (readComponentsfromXML(applicable, ownComponentPresent, ownComponentFile, nothingToInstall, false))
      result = kReportUnreadable;
  }
  OSKEL_AUDIT(QStringLiteral("OSKEL return code while stage is : %1").arg(result));
  return result;
}

int CQORVAOSKELAdapter::verify(HIntentList &applicable) {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::verify():\n"));
  const QString inputFile = inWorkFolder(QStringLiteral("verifyinputfile.txt"));
  // A failed removal, here or in the loop below, is logged and the run goes ahead.
  if (!CGlobal::deleteFile(inputFile)) OSKEL_LOG(INFO, QStringLiteral(" Unable to remove inputfile "));

  // The reports of an earlier run would be read as this run's.
  const QDir work(m_oskelDir);
  // The leading star matches the names of both editions, OSKEL_ and QORVAOSKEL_. Leftovers matter
  // twice over: a single old report could be read as new, and an old one beside a new one makes
  // readComponentsfromXML refuse both.
  for (const QString &name :
       work.entryList({QStringLiteral("*OSKEL_Combined_Report*")},
                      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    OSKEL_LOG(INFO, QStringLiteral(" combined report files : %1 ").arg(name));
    const QString path = work.filePath(name);
    // The name alone decides how an entry is removed: with xml or csv in it, it is deleted as a
    // file, otherwise as a folder with its contents.
    if (!name.contains(QLatin1String("xml"), Qt::CaseInsensitive) &&
        !name.contains(QLatin1String("csv"), Qt::CaseInsensitive)) {
      OSKEL_LOG(INFO, CGlobal::removeFolder(path)
                          ? QStringLiteral("combinedreport folder is removed")
                          : QStringLiteral(" not able to remove combinedreport folder"));
    } else {
      OSKEL_LOG(INFO, CGlobal::deleteFile(path) ? QStringLiteral("combinedreport file is removed")
                                                : QStringLiteral(" not able to remove combinedreport"));
    }
  }

  int result = runOperation(QStringLiteral("Verify"), inputFile, true, kVerifyLimitMs, QString());
  HIntentList found;
  // A finished verify is judged by its report and not by its own code. Results 2, 3 and 4 are
  // replaced by 0 when nothing is left to install, by 74 when something still is, and by 5 when
  // the report cannot be read.
  if (isCompletedRun(result)) {
    bool ownComponentPresent = false;
    QString ownComponentFile;
    bool nothingToInstall = false;
    if (readComponentsfromXML(found, ownComponentPresent, ownComponentFile, nothingToInstall, true))
      result = kReportUnreadable;
    else
      result = nothingToInstall ? 0 : kActivationFailed;
  }
  OSKEL_AUDIT(QStringLiteral("OSKEL return code while verify is : %1").arg(result));
  // Replaced in every case, so after a run that did not finish the caller gets an empty list and
  // not the one it passed in.
  applicable = found;
  return result;
}

// ---- The combined report ----

bool CQORVAOSKELAdapter::readComponentsfromXML(HIntentList &applicable, bool &ownComponentPresent,
                                               QString &ownComponentFile, bool &nothingToInstall,
                                               bool verifyMode) {
  // The result is true when the report could not be read and false when it could, even if it names
  // nothing to install; that case is told apart by nothingToInstall. The list is cleared before
  // the first return, so a failed read leaves no earlier components in it.
  applicable.clear();
  QFileInfoList reports = reportsIn(m_oskelDir, m_debranded);
  // The special environment's update manager may leave its report in its
  // temporary folder instead.
  if (m_specialEnvironment && (reports.isEmpty() || !reports.first().exists())) {
    OSKEL_LOG(INFO, QStringLiteral("The combined report xml file was not found in default path checking in "
                                   "/tmp/QORVAOSKEL/localhost path as well"));
    reports = reportsIn(vantis::rootedPath(kFallbackReportFolder), m_debranded);
  }
  // Nothing here tells which of several reports belongs to this run, so the read fails instead of
  // picking one. The rule holds for the fallback folder as well, because reports was replaced
  // above.
  if (reports.size() > 1) {
    OSKEL_LOG(ERROR, QStringLiteral("There are multiple reports found, Staging will fail."));
    return true;
  }
  if (reports.isEmpty()) {
    OSKEL_LOG(INFO, QStringLiteral("The combined report xml file does not exists in %1\n").arg(m_oskelDir));
    return true;
  }
  if (!reports.first().exists()) {
    OSKEL_LOG(INFO, QStringLiteral("The combined report xml file does not exist"));
    return true;
  }
  const QString reportPath = reports.first().absoluteFilePath();
  OSKEL_LOG(INFO, QStringLiteral("Reading the report xml file %1").arg(reportPath));
  const HSharedPtr report = vantis::oskel::readXmlFile(reportPath);
  if (report.isNull()) {
    OSKEL_LOG(INFO, QStringLiteral("Error in reading the mapping file %1").arg(reportPath));
    return true;
  }

  const QStringList systemPath{QStringLiteral("updatetobeappliedreport"), QStringLiteral("system")};
  const HSharedPtr needsInstall = recordAt(report, systemPath + QStringList{QStringLiteral("needs_install")});
  // A report without needs_install is a valid answer and not a failed read, so nothingToInstall is
  // set and the result is false.
  if (needsInstall.isNull()) {
    nothingToInstall = true;
    OSKEL_LOG(INFO, QStringLiteral("needs to install components is empty in the combined report"));
    return false;
  }
  nothingToInstall = false;
  // Repeats have to go before the program's own component is looked at, because
  // removeVANTISComponents stops at the first one it finds. A second entry for the same file would
  // otherwise stay in the list after the first was dropped.
  m_applicableComponents = withoutRepeats(recordsOf(needsInstall, QStringLiteral("component")));
  removeVANTISComponents(m_applicableComponents);
  if (m_applicableComponents.isEmpty()) {
    // Only the program's own component was left, and it must not be
    // rewritten: nothing remains to install.
    nothingToInstall = true;
    OSKEL_LOG(INFO, QStringLiteral("There are no needs install components in the combined report"));
  } else {
    // Both lists point to the same records, so the component types added below through
    // m_applicableComponents show in the caller's list too.
    applicable = m_applicableComponents;
    if (verifyMode) {
      VerificationFailedCompCheck(nothingToInstall);
    } else {
      const HSharedPtr inventory = recordAt(report, {QStringLiteral("inventoryreport")});
      if (inventory.isNull()) OSKEL_LOG(INFO, QStringLiteral("There are no components in inventory report"));
      // The components to install and their types stand in different sections of the report, so
      // they are joined by file name, with case minded. The type is what
      // modifyListToInventoryRISFormat later counts by; a component with no match here keeps
      // whatever type it already carried.
      QHash<QString, QString> types;
      for (const HSharedPtr &component : recordsOf(inventory, QStringLiteral("component"))) {
        bool hasName = false;
        bool hasType = false;
        const QString name = component->gs(QStringLiteral("filename"), hasName);
        const QString type = component->gs(QStringLiteral("typeofcomponent"), hasType);
        // Both members must be present, so that a nameless or untyped entry cannot put an empty
        // key or an empty type into the table.
        if (hasName && hasType) types.insert(name, type);
      }
      for (const HSharedPtr &component : m_applicableComponents) {
        const QString fileName = text(component, QStringLiteral("filename"));
        const auto type = types.constFind(fileName);
        if (type != types.constEnd()) component->amm(QStringLiteral("typeofcomponent"), type.value());
        // Only the first own component is noted. The flag is not reset in this method, so it must
        // come in as false for ownComponentFile to be set.
        if (!ownComponentPresent &&
            text(component, QStringLiteral("name")).contains(kOwnComponentMark, Qt::CaseInsensitive)) {
          ownComponentPresent = true;
          ownComponentFile = fileName;
        }
      }
    }
  }

  // Control also gets here when the own component was the only one and was dropped, so failed
  // dependencies are recorded even if nothing remains to install.
  const HSharedPtr system = recordAt(report, systemPath);
  if (system.isNull()) {
    OSKEL_LOG(INFO, QStringLiteral("The content inside %1 tag is empty").arg(QStringLiteral("system")));
    return false;
  }
  m_hasFailedDependencies = flag(system, QStringLiteral("has_failed_dependencies"));
  m_hasOmittedComponents = flag(system, QStringLiteral("has_omitted_components"));
  // The second section is read only when the flag says it has something to tell; otherwise both
  // failed-dependency lists are left alone.
  if (m_hasFailedDependencies) readFailedDependencies(report, reportPath);
  return false;
}

// Turns the report's member names into those of the inventory. The reasons in the dependency list
// are reduced to one text, which readFailedDependencies then compares as a whole with the
// signature-validation reason.
HSharedPtr CQORVAOSKELAdapter::failedDependencyRecord(const HSharedPtr &component) {
  HSharedPtr record(new CHIntent(QStringLiteral("FailedDependencyComponents")));
  record->amm(QStringLiteral("ComponentFileName"), text(component, QStringLiteral("filename")));
  record->amm(QStringLiteral("ComponentName"), text(component, QStringLiteral("name")));
  record->amm(QStringLiteral("VersionInBaseline"), text(component, QStringLiteral("version")));
  record->amm(QStringLiteral("ReasonForFailedDependency"),
              firstText(recordAt(component, {QStringLiteral("failed_dependencies_list")}),
                        QStringLiteral("failed_dependency")));
  return record;
}

void CQORVAOSKELAdapter::readFailedDependencies(const HSharedPtr &report, const QString &reportPath) {
  const HSharedPtr system =
      recordAt(report, {QStringLiteral("faileddependencyreport"), QStringLiteral("system")});
  if (system.isNull()) {
    OSKEL_LOG(INFO, QStringLiteral("Failed to read failed dependency components from report xml file %1")
                        .arg(reportPath));
    return;
  }
  const HIntentList components = recordsOf(system, QStringLiteral("component"));
  OSKEL_LOG(INFO, QStringLiteral("Reading %1 number of failed dependency components").arg(components.size()));
  for (const HSharedPtr &component : components) {
    const HSharedPtr record = failedDependencyRecord(component);
    // The record goes into the general list in any case, and into the second list as well when its
    // reason is the signature one. Both lists then hold the same record. The second one decides
    // whether getInventoryResults returns 80.
    m_failedDependencyComponents.append(record);
    if (vantis::same(text(record, QStringLiteral("ReasonForFailedDependency")),
                     vantis::oskel::signatureValidationReason()))
      m_verificationFailedComponents.append(record);
  }
}

// Drops the program's own component from the list unless it may be installed over the running one.
// It deals with the first component whose name contains the mark and then returns, which is also
// why removing an element inside an index loop disturbs nothing: the index is not used again.
void CQORVAOSKELAdapter::removeVANTISComponents(HIntentList &components) {
  for (int index = 0; index < components.size(); ++index) {
    const HSharedPtr &component = components.at(index);
    if (!text(component, QStringLiteral("name")).contains(kOwnComponentMark, Qt::CaseInsensitive)) continue;
    const QString version = text(component, QStringLiteral("version"));
    const QString fileName = text(component, QStringLiteral("filename"));
    // The component stays when isHigherVersion accepts its version, or when the version is the
    // same and a rewrite is requested for its file in the source folder. The rewrite question is
    // asked only for the same version, so a request cannot bring in a lower one.
    const bool keep = CGlobal::isHigherVersion(version) ||
                      (CGlobal::isVANTISSameVersion(version) &&
                       CGlobal::isVANTISRewriteRequested(m_sourcePath + QLatin1Char('/') + fileName));
    if (!keep) {
      OSKEL_AUDIT(QStringLiteral("Skipping VANTIS component[%1] to block rewrite to lower build number")
                      .arg(fileName));
      components.removeAt(index);
    }
    return;
  }
}

int CQORVAOSKELAdapter::VerificationFailedCompCheck(bool &onlySataDrivers) {
  // The answers are onlySataDrivers and m_needsInstallNames; the return value is the same in every
  // case. One SATA driver as the only component sets the flag, and verify then returns 0 although
  // the report listed something. Of three components with one SATA driver among them, the two
  // other file names are collected, and updateActivationResults leaves their results as they are.
  const QStringList &sata = vantis::oskel::sataDriverNames();
  const bool single = m_applicableComponents.size() == 1;
  for (const HSharedPtr &component : m_applicableComponents) {
    const QString fileName = text(component, QStringLiteral("filename"));
    if (single && sata.contains(fileName)) {
      OSKEL_LOG(INFO, QStringLiteral("SATA drivers are present "));
      onlySataDrivers = true;
    } else if (!single && !sata.contains(fileName)) {
      m_needsInstallNames.append(fileName);
      OSKEL_LOG(INFO, QStringLiteral("names of needs_install field components %1").arg(fileName));
    }
  }
  return 1;
}

// ---- The inventory ----

bool CQORVAOSKELAdapter::modifyListToInventoryRISFormat(HIntentList components, HIntentList &inventory,
                                                        int &softwareCount, int &firmwareCount,
                                                        bool &rebootRequired) {
  // Both counts start again at zero, but rebootRequired is only ever raised, so the caller must
  // pass it as false, as getInventoryResults does. Records are appended to inventory, which is not
  // emptied here.
  softwareCount = 0;
  firmwareCount = 0;
  bool converted = true;
  for (const HSharedPtr &component : components) {
    bool hasFileName = false;
    const QString fileName = component->gs(QStringLiteral("filename"), hasFileName);
    // Only the file name is essential: every other member reads as empty.
    converted = converted && hasFileName;
    const QString type = text(component, QStringLiteral("typeofcomponent"));
    const QString installed = text(component, QStringLiteral("installedversion"));
    const QString reboot = text(component, QStringLiteral("reboot_required"));
    HSharedPtr record(new CHIntent(QStringLiteral("ComponentInventory")));
    record->amm(QStringLiteral("ComponentFileName"), fileName);
    record->amm(QStringLiteral("ComponentName"), text(component, QStringLiteral("name")));
    record->amm(QStringLiteral("ComponentType"), type);
    record->amm(QStringLiteral("VersionInBaseline"), text(component, QStringLiteral("version")));
    // An empty installed version is written out as NotInstalled, the same word the deploy results
    // use, so that readers of the inventory need not tell an empty member from a missing one.
    record->amm(QStringLiteral("InstalledVersion"),
                installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
    record->amm(QStringLiteral("RebootRequired"), reboot);
    inventory.append(record);
    // Software and Driver share one count and Firmware has the other; a type outside these adds to
    // neither. Three records of type Driver, Firmware and no type give 1 and 1, while
    // ComponentCount in getInventoryResults is 3.
    if (vantis::sameAny(type, {"Software", "Driver"}))
      ++softwareCount;
    else if (vantis::same(type, QStringLiteral("Firmware")))
      ++firmwareCount;
    if (!rebootRequired && isRebootNeed(reboot)) rebootRequired = true;
  }
  // One component without a file name makes the whole result false, even though a record was
  // appended for it and for the others. getInventoryResults then writes none of them.
  return converted;
}

int CQORVAOSKELAdapter::getInventoryResults(CQORVAToolsSystemInventoryNS &inventory) {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::getInventoryResults():\n"));
  // With nothing applicable, the zero count is the only member written; the dependency flags and
  // the node status are not touched.
  if (m_applicableComponents.isEmpty()) {
    inventory.amm(QStringLiteral("ComponentCount"), 0);
    return 0;
  }
  HIntentList records;
  int softwareCount = 0;
  int firmwareCount = 0;
  bool rebootRequired = false;
  // The records are built into a local list first, so a failed conversion leaves the inventory as
  // it was.
  if (!modifyListToInventoryRISFormat(m_applicableComponents, records, softwareCount, firmwareCount,
                                      rebootRequired)) {
    OSKEL_LOG(ERROR,
              QStringLiteral("A component of the combined report has no file name; the inventory is not "
                             "written"));
    return 0;
  }
  inventory.amm(QStringLiteral("HasFailedDependencies"), m_hasFailedDependencies);
  inventory.amm(QStringLiteral("HasOmittedComponents"), m_hasOmittedComponents);
  inventory.amm(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
  inventory.amm(QStringLiteral("RebootRequiredAfterDeploy"), rebootRequired);
  inventory.amm(QStringLiteral("ComponentCount"), static_cast<int>(records.size()));
  inventory.amm(QStringLiteral("SoftwareAndDriverComponentCount"), softwareCount);
  inventory.amm(QStringLiteral("FirmwareComponentCount"), firmwareCount);
  inventory.amm(QStringLiteral("ComponentInventory"), copies(records), false);
  if (m_hasFailedDependencies)
    inventory.amm(QStringLiteral("FailedDependencyComponents"), copies(m_failedDependencyComponents), false);
  // By this point the inventory has been filled, so 80 comes on top of complete data. It is
  // returned only when at least one dependency failed for the signature reason; other failed
  // dependencies still give 0.
  if (m_verificationFailedComponents.isEmpty()) return 0;
  inventory.amm(QStringLiteral("FailedDependencyVerificationFailedComponents"),
                copies(m_verificationFailedComponents), false);
  return kSecurityVerificationFailed;
}

bool CQORVAOSKELAdapter::compareComponents(const CQORVAToolsSystemInventoryNS &inventory,
                                           const QStringList &excluded) {
  OSKEL_LOG(INFO, QStringLiteral("In CQORVAOSKELAdapter::compareComponents():\n"));
  bool found = false;
  const HIntentList components = inventory.ghl(QStringLiteral("ComponentInventory"), found);
  // The result is true when something is amiss, and an inventory that lists no components counts
  // as that: without a list there is nothing to compare the folder with.
  if (components.isEmpty()) {
    OSKEL_LOG(INFO, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
    return true;
  }
  OSKEL_LOG(INFO, QStringLiteral("Getting component names from the system inventory"));
  // Listed once before the loop and only at the top level of the work folder; unlike in
  // compareQORVAOSKELFiles, its subfolders do not count.
  const QStringList present =
      QDir(m_oskelDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  for (const HSharedPtr &component : components) {
    const QString name = text(component, QStringLiteral("ComponentFileName"));
    OSKEL_LOG(INFO, QStringLiteral("component names :%1\n").arg(name));
    // Exclusion is tested before presence, so an excluded component may be missing from the folder
    // without changing the result. Both comparisons ignore case.
    if (excluded.contains(name, Qt::CaseInsensitive)) {
      OSKEL_LOG(INFO, QStringLiteral("Skipping component since it is present in exclusion list\n"));
      continue;
    }
    if (!present.contains(name, Qt::CaseInsensitive)) {
      OSKEL_LOG(INFO, QStringLiteral("one or more components are missing in staging directory\n"));
      return true;
    }
  }
  OSKEL_LOG(INFO, QStringLiteral("all the components are present in staging directory\n"));
  return false;
}

// ---- The execution details of a failed run ----

QString CQORVAOSKELAdapter::getMessageIDFromOSKELExecutionDetailsXML() {
  const QStringList names = COskelGranularUpdate::listExecutionDetailsFiles();
  // An empty string stands for every outcome without a code: no file, an unreadable one, or a
  // missing element. Only the first listed file is read, so the order of listExecutionDetailsFiles
  // decides which one that is.
  if (names.isEmpty()) return QString();
  const QString path = QDir(vantis::rootedPath(kDetailsFolder)).absoluteFilePath(names.first());
  if (!QFileInfo::exists(path)) {
    OSKEL_LOG(INFO, QStringLiteral("OSKEL_Execution_Details xml file does not exists.\n"));
    return QString();
  }
  OSKEL_LOG(INFO, QStringLiteral("OSKEL_Execution_Details xml %1 exists.\n").arg(path));
  const HSharedPtr details = vantis::oskel::readXmlFile(path);
  if (details.isNull()) {
    OSKEL_LOG(
        WARN,
        QStringLiteral("Error in reading the file or the file  %1 is not xml formatted file.\n").arg(path));
    return QString();
  }
  // On a startup error the code is taken from errorreport and the node results are not looked at,
  // even if errorreport is missing.
  if (flag(details, QStringLiteral("startuperror"))) {
    const HSharedPtr errorReport = recordAt(details, {QStringLiteral("errorreport")});
    if (errorReport.isNull()) {
      OSKEL_LOG(INFO, QStringLiteral("<errorreport> element does not exist in file %1").arg(path));
      return QString();
    }
    return text(errorReport, QStringLiteral("errorcode"));
  }
  const HSharedPtr nodeResults = recordAt(details, {QStringLiteral("noderesults")});
  if (nodeResults.isNull()) {
    OSKEL_LOG(INFO, QStringLiteral("<noderesults> element does not exist in file %1").arg(path));
    return QString();
  }
  QString code;
  // The loop does not stop at a match. If there are several localhost nodes, the last one with an
  // error element gives the code, and those without one leave it as it was.
  for (const HSharedPtr &node : recordsOf(nodeResults, QStringLiteral("node"))) {
    if (!vantis::same(text(node, QStringLiteral("name")), QStringLiteral("localhost"))) continue;
    const HSharedPtr error = recordAt(node, {QStringLiteral("error")});
    if (error.isNull()) {
      OSKEL_LOG(INFO,
                QStringLiteral("<error> element does not exist in file %1 for localhost node.").arg(path));
      continue;
    }
    code = text(error, QStringLiteral("code"));
  }
  return code;
}
