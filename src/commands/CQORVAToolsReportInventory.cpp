// The inventory report: the components of the last staging or deployment
// below the status lines, read from the system-inventory data set.

#include "CGlobal.h"
#include "CLogger.h"
#include "commands/CQORVAToolsReport.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

// The inventory members are read from this data set, while the DirectDeploy choice comes from the
// settings data set below.
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kSettings = QStringLiteral("CVANTISSettingsData");
// createTypeList copies exactly these seven fields into its new records. A field that
// displayComponentList should print must stand here too, or it disappears from the software and
// firmware lists while the direct-deploy list, which gets the original records, still shows it.
const char *const kComponentFields[] = {"ComponentFileName", "ComponentName",   "DeploymentResult",
                                        "InstalledVersion",  "PreviousInstalledVersion", "RebootRequired",
                                        "VersionInBaseline"};
// Thirty blanks: the label of each line that names a missing dependency.
const QString kReasonPartLabel = QString(30, QLatin1Char(' '));

// An absent member is no error here: the report leaves its line out and the log tells which one it
// was.
void logMissing(const QString &member) {
  VLOG_INFO(QStringLiteral("Field %1 does not exist in %2 namespace").arg(member, kInventory));
}

}  // namespace

// Copies one flag as the text "Yes" or "No". present is only ever raised to true; a missing member
// leaves it as it was, so one variable passed to several calls ends up true when at least one of
// them found its member.
void CQORVAToolsReport::copyInventoryFlag(const QString &member, bool &present) {
  if (!m_metadataInterface.hasMember(kInventory, member)) {
    logMissing(member);
    return;
  }
  mp_inventoryContent->amm(member, m_metadataInterface.getBool(kInventory, member) ? "Yes" : "No");
  present = true;
}

// Fills the content that displayInventoryReport prints, so it has to run first. The result is true
// as soon as one status member or ComponentCount was found; missing sub-counts or component lists
// do not turn it back to false.
bool CQORVAToolsReport::readInventoryReport(FormatType view) {
  // A new object per call keeps the members of an earlier report out of this one.
  mp_inventoryContent = QSharedPointer<CHIntent>(new CHIntent());
  bool result = false;
  if (view == DeploymentView) {
    copyInventoryFlag(QStringLiteral("IsInstallerSuccess"), result);
    if (m_metadataInterface.hasMember(kInventory, "NodeStatus")) {
      mp_inventoryContent->amm("NodeStatus", m_metadataInterface.getString(kInventory, "NodeStatus"));
      result = true;
    } else {
      logMissing(QStringLiteral("NodeStatus"));
    }
  }
  // This flag needs a variable of its own: result may already be true from IsInstallerSuccess or
  // NodeStatus and then could not tell whether HasFailedDependencies itself exists.
  bool failedFlagPresent = false;
  copyInventoryFlag(QStringLiteral("HasFailedDependencies"), failedFlagPresent);
  result = result || failedFlagPresent;
  const bool failedDependencies = failedFlagPresent && m_metadataInterface.getBool(kInventory, "HasFailedDependencies");
  copyInventoryFlag(QStringLiteral("HasOmittedComponents"), result);
  copyInventoryFlag(QStringLiteral("RebootRequiredAfterDeploy"), result);

  if (m_metadataInterface.hasMember(kInventory, "ComponentCount")) {
    const int count = m_metadataInterface.getInteger(kInventory, "ComponentCount");
    mp_inventoryContent->amm("ComponentCount", count);
    result = true;
    // With a count of 0 the sub-counts and the component list are not looked up;
    // displayInventoryReport stops at the same border.
    if (count >= 1) {
      for (const char *member : {"SoftwareAndDriverComponentCount", "FirmwareComponentCount"}) {
        if (m_metadataInterface.hasMember(kInventory, member))
          mp_inventoryContent->amm(QLatin1String(member), m_metadataInterface.getInteger(kInventory, member));
        else
          logMissing(QLatin1String(member));
      }
      if (m_metadataInterface.hasMember(kInventory, "ComponentInventory"))
        mp_inventoryContent->amm("ComponentInventory", m_metadataInterface.getHIntentList(kInventory, "ComponentInventory"),
                                 false);
      else
        logMissing(QStringLiteral("ComponentInventory"));
    }
  } else {
    logMissing(QStringLiteral("ComponentCount"));
  }
  // Depends on the value of the flag, not on its presence: a flag stored as false is reported as
  // "No" and the list is not read.
  if (failedDependencies) {
    if (m_metadataInterface.hasMember(kInventory, "FailedDependencyComponents"))
      mp_inventoryContent->amm("FailedDependencyComponents",
                               m_metadataInterface.getHIntentList(kInventory, "FailedDependencyComponents"), false);
    else
      logMissing(QStringLiteral("FailedDependencyComponents"));
  }
  return result;
}

void CQORVAToolsReport::displayInventoryReport(FormatType view) {
  const CHIntent &inventory = *mp_inventoryContent;
  bool found = false;
  // Prints a member only if it was copied into the content. hasMember decides that; found merely
  // receives the out-parameter of gs.
  const auto lineOf = [this, &inventory, &found](const char *member) {
    if (inventory.hasMember(QLatin1String(member)))
      displayOneLine(QLatin1String(member), inventory.gs(QLatin1String(member), found), false);
  };

  // Asked of the data set itself, because the copied content holds IsInstallerSuccess in the
  // deployment view only.
  const bool installerKnown = m_metadataInterface.hasMember(kInventory, "IsInstallerSuccess");
  // The dashes are as wide as the headline: "[ INVENTORY REPORT ]" has 20 characters, and one
  // blank plus the 50 characters of the note in angle brackets make 71. A reworded headline needs
  // a new number.
  const QString rule = installerKnown ? QString(20, QLatin1Char('-')) : QString(71, QLatin1Char('-'));
  printReportMessage(QStringLiteral("\n%1").arg(rule));
  printReportMessage(installerKnown
                         ? QStringLiteral("[ INVENTORY REPORT ]")
                         : QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>"));
  printReportMessage(QStringLiteral("%1\n").arg(rule));

  int count = 0;
  if (inventory.hasMember("ComponentCount")) {
    count = inventory.gi("ComponentCount", found);
    lineOf("ComponentCount");
  }
  lineOf("HasFailedDependencies");
  lineOf("HasOmittedComponents");
  if (view == DeploymentView) {
    lineOf("IsInstallerSuccess");
    lineOf("NodeStatus");
  }
  lineOf("RebootRequiredAfterDeploy");
  // A missing ComponentCount leaves count at 0, so the report then ends after the status lines
  // just as it does for a count of 0.
  if (count <= 0) return;

  int softwareCount = 0;
  int firmwareCount = 0;
  // Under DirectDeploy both type counts stay 0 and unprinted, and the components appear further
  // down as one list without the split by type.
  if (!m_metadataInterface.getBool(kSettings, "DirectDeploy")) {
    lineOf("SoftwareAndDriverComponentCount");
    lineOf("FirmwareComponentCount");
    if (inventory.hasMember("SoftwareAndDriverComponentCount"))
      softwareCount = inventory.gi("SoftwareAndDriverComponentCount", found);
    if (inventory.hasMember("FirmwareComponentCount")) firmwareCount = inventory.gi("FirmwareComponentCount", found);
  }
  if (inventory.hasMember("ComponentInventory")) {
    const HIntentList components = inventory.ghl("ComponentInventory", found);
    if (m_metadataInterface.getBool(kSettings, "DirectDeploy")) {
      displayComponentList(QStringLiteral("Components"), components, view);
    } else {
      HIntentList softwareAndDrivers;
      HIntentList firmware;
      createTypeList(components, softwareAndDrivers, firmware);
      // The count members decide, not the lengths of the lists.
      if (softwareCount > 0)
        displayComponentList(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"), softwareAndDrivers, view);
      if (firmwareCount > 0) displayComponentList(QStringLiteral("FIRMWARE COMPONENTS"), firmware, view);
    }
  }
  displayFailedDependencies();
}

void CQORVAToolsReport::displayFailedDependencies() {
  bool found = false;
  const HIntentList failed = mp_inventoryContent->ghl("FailedDependencyComponents", found);
  if (failed.isEmpty()) return;
  printReportMessage(QStringLiteral("\n%1\n").arg(QStringLiteral("FAILED DEPENDENCY COMPONENTS")));
  int number = 0;
  for (const HSharedPtr &record : failed) {
    // The number is printed before the null check, so a null record leaves a bare heading and the
    // records after it keep the number of their list position.
    printReportMessage(QStringLiteral("Component %1)\n").arg(++number));
    if (record.isNull()) continue;
    for (const char *member : {"ComponentFileName", "ComponentName", "VersionInBaseline"})
      if (record->hasMember(QLatin1String(member)))
        displayOneLine(QLatin1String(member), record->gs(QLatin1String(member), found), false);
    if (!record->hasMember("ReasonForFailedDependency")) continue;
    // Each part becomes a line of its own: "libA,libB" gives two lines, "libA,,libB" three with an
    // empty one in the middle. Blanks around the commas are kept.
    const QStringList parts = record->gs("ReasonForFailedDependency", found).split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.isEmpty()) continue;
    displayOneLine(QStringLiteral("ReasonForFailedDependency"),
                   QStringLiteral("Following components or libraries are not installed on the system"), false);
    for (const QString &part : parts) displayOneLine(kReasonPartLabel, part, false);
  }
}

// Splits the components by ComponentType, ignoring case; software and drivers share one list. Both
// lists are appended to and not cleared, so the caller passes empty ones. Null records and other
// types are left out, which makes the later numbering count only what was kept.
void CQORVAToolsReport::createTypeList(HIntentList components, HIntentList &softwareAndDrivers,
                                       HIntentList &firmware) {
  for (const HSharedPtr &component : components) {
    if (component.isNull()) continue;
    bool found = false;
    const QString type = component->gs("ComponentType", found);
    const bool isSoftware = type.compare(QLatin1String("software"), Qt::CaseInsensitive) == 0 ||
                            type.compare(QLatin1String("driver"), Qt::CaseInsensitive) == 0;
    const bool isFirmware = type.compare(QLatin1String("firmware"), Qt::CaseInsensitive) == 0;
    if (!isSoftware && !isFirmware) {
      VLOG_INFO(QStringLiteral("Component %1 is not Software or Driver or Firmware")
                    .arg(component->gs("ComponentFileName", found)));
      continue;
    }
    // A new record leaves the source record unchanged. ComponentType is not carried over, since
    // the list a copy lands in already tells it.
    HSharedPtr copy(new CHIntent());
    for (const char *field : kComponentFields) copy->amm(QLatin1String(field), component->gs(QLatin1String(field), found));
    (isSoftware ? softwareAndDrivers : firmware).append(copy);
  }
}

void CQORVAToolsReport::displayComponentList(const QString &title, const HIntentList &components, FormatType view) {
  printReportMessage(QStringLiteral("\n%1").arg(title));
  int number = 0;
  bool found = false;
  for (const HSharedPtr &component : components) {
    printReportMessage(QStringLiteral("\nComponent %1)\n").arg(++number));
    if (component.isNull()) continue;
    // The order of this array is the order of the printed lines.
    for (const char *member : {"ComponentFileName", "ComponentName", "DeploymentResult", "InstalledVersion",
                               "PreviousInstalledVersion", "VersionInBaseline", "RebootRequired"}) {
      const QString name = QLatin1String(member);
      if (!component->hasMember(name)) continue;
      // A staging has not installed anything yet, so the outcome and the replaced version are held
      // back even if the record has them.
      if (view == StagingView && (name == QLatin1String("DeploymentResult") ||
                                  name == QLatin1String("PreviousInstalledVersion")))
        continue;
      const QString value = component->gs(name, found);
      // Only the baseline version is dropped when empty; the other members go to displayOneLine
      // even with an empty value.
      if (name == QLatin1String("VersionInBaseline") && value.isEmpty()) continue;
      displayOneLine(name, value, false);
    }
  }
}
