/*
 * Registers the record during static initialization and builds it with six empty texts before
 * enabling it as an active record.
 */
#include "CFailedDependencyComponents.h"

#include "CRegisterHelper.h"

namespace {

CRegisterHelper<CFailedDependencyComponents> _member_CFailedDependencyComponents(
    QStringLiteral("CFailedDependencyComponents"));

}  // namespace

CFailedDependencyComponents::CFailedDependencyComponents() {
  setName(QStringLiteral("CFailedDependencyComponents"));
  addModifyMember(QStringLiteral("ComponentFile"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ComponentName"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ComponentType"), QStringLiteral(""));
  addModifyMember(QStringLiteral("VersionInBaseline"), QStringLiteral(""));
  addModifyMember(QStringLiteral("InstalledVersion"), QStringLiteral(""));
  // Takes the place of CComponentInventory's previous version, reboot and result members; the five
  // before it are the same.
  addModifyMember(QStringLiteral("ReasonForFailedDependency"), QStringLiteral(""));
  enableActiveRecord();
}
