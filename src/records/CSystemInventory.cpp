/*
 * Gives a new system inventory its defaults and makes the class known by name. The registration
 * objects do their work during static initialisation, so no code here has to call them. The
 * constructor sets the name, nests one default record for each kind of component, adds flags that
 * are false and counts that are 0, and turns on the active record once all members exist.
 */
#include "CSystemInventory.h"

#include "CComponentInventory.h"
#include "CFailedDependencyComponents.h"
#include "CRegisterHelper.h"

namespace {

// The inventory's unit registers its nested classes as well; the first
// registration of a name wins, so the repeats change nothing.
CRegisterHelper<CFailedDependencyComponents> _member_CFailedDependencyComponents(
    QStringLiteral("CFailedDependencyComponents"));
CRegisterHelper<CComponentInventory> _member_CComponentInventory(QStringLiteral("CComponentInventory"));
CRegisterHelper<CSystemInventory> _member_CSystemInventory(QStringLiteral("CSystemInventory"));

}  // namespace

// No constructor arguments or outside state enter here, so instance() yields the same defaults
// each time.
CSystemInventory::CSystemInventory() {
  setName(QStringLiteral("CSystemInventory"));
  addDefaultRecord<CFailedDependencyComponents>(QStringLiteral("FailedDependencyComponents"));
  addDefaultRecord<CComponentInventory>(QStringLiteral("ComponentInventory"));
  addModifyMember(QStringLiteral("IsInstallerSuccess"), false);
  addModifyMember(QStringLiteral("hasFailedDependency"), false);
  addModifyMember(QStringLiteral("HasOmittedComponents"), false);
  addModifyMember(QStringLiteral("NodeStatus"), QStringLiteral(""));
  addModifyMember(QStringLiteral("RebootRequiredAfterDeploy"), false);
  addModifyMember(QStringLiteral("ComponentCount"), 0);
  addModifyMember(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
  addModifyMember(QStringLiteral("FirmwareComponentCount"), 0);
  enableActiveRecord();
}
