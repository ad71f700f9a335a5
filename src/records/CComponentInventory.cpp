/*
 * Registers the record while static objects are built, and gives a new record eight members with
 * empty texts before enabling it as an active record.
 */
#include "CComponentInventory.h"

#include "CRegisterHelper.h"

namespace {

// The same text as the name set in the constructor, so a rename has to touch both.
CRegisterHelper<CComponentInventory> _member_CComponentInventory(QStringLiteral("CComponentInventory"));

}  // namespace

CComponentInventory::CComponentInventory() {
  setName(QStringLiteral("CComponentInventory"));
  addModifyMember(QStringLiteral("ComponentFile"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ComponentName"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ComponentType"), QStringLiteral(""));
  addModifyMember(QStringLiteral("VersionInBaseline"), QStringLiteral(""));
  addModifyMember(QStringLiteral("InstalledVersion"), QStringLiteral(""));
  addModifyMember(QStringLiteral("PreviousInstalledVersion"), QStringLiteral(""));
  addModifyMember(QStringLiteral("RebootRequired"), QStringLiteral(""));
  addModifyMember(QStringLiteral("DeploymentResult"), QStringLiteral(""));
  enableActiveRecord();
}
