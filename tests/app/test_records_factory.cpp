// Records made by class name in a program that never names a record class:
// the registrations must come from the library's own static objects.

#include <gtest/gtest.h>

#include <memory>

#include "CHIntent.h"

namespace {

// The root data set computes these when it is built: the prototype was built
// before main, under another path root and controller generation.
bool isComputedAtConstruction(const QString &name) {
  return name == QLatin1String("StagingDirectory") || name == QLatin1String("Mode");
}

// Same class, same members in the same order, same values and kinds, and
// the same for every nested record.
void expectSameRecord(const CHIntent &a, const CHIntent &b) {
  SCOPED_TRACE(a.getName().toStdString());
  EXPECT_EQ(typeid(a), typeid(b));
  EXPECT_EQ(a.getName(), b.getName());
  EXPECT_EQ(a.isActiveRecord(), b.isActiveRecord());
  ASSERT_EQ(a.getMemberList(), b.getMemberList());
  bool ok = false;
  for (const QString &name : a.getMemberList()) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_EQ(a.type(name), b.type(name));
    if (a.type(name) == CHIntent::m_hsharedptr_id) {
      expectSameRecord(*a.gh(name, ok), *b.gh(name, ok));
    } else if (a.type(name) == CHIntent::m_hintentlist_id) {
      EXPECT_EQ(a.lcount(name), b.lcount(name));
    } else if (!isComputedAtConstruction(name)) {
      EXPECT_EQ(a.gs(name, ok).toStdString(), b.gs(name, ok).toStdString());
    }
  }
}

}  // namespace

TEST(RecordFactory, ARecordMadeByClassNameEqualsItsPrototype) {
  for (const char *name : {"CVANTISBxoDetails", "CComponentInventory", "CTOLVData",
                           "CFailedDependencyComponents", "CTOLVInstallState", "CTOLVInstallSchedule",
                           "CVANTISSchedule", "CVANTISData", "CVANTISSettingsData", "CSystemInventory"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(CHIntent::isClassRegistered(name));
    std::unique_ptr<CHIntent> made(CHIntent::factory(name, false));
    ASSERT_NE(made, nullptr);
    expectSameRecord(*made, *CHIntent::getRegisteredClass(name));
    EXPECT_FALSE(made->getMemberList().isEmpty());
  }
}

TEST(RecordFactory, SettingsMadeByNameCarryTheirDefaults) {
  std::unique_ptr<CHIntent> settings(CHIntent::factory("CVANTISSettingsData", false));
  ASSERT_NE(settings, nullptr);
  bool ok = false;
  EXPECT_EQ(settings->getName(), QStringLiteral("CVANTISSettingsData"));
  EXPECT_EQ(settings->gs("RequestStatus", ok), QStringLiteral("Idle"));
  EXPECT_EQ(settings->gs("OperationMode", ok), QStringLiteral("Online"));
  EXPECT_EQ(settings->gll("StageRetryCount", ok), 2);
  EXPECT_EQ(settings->gll("StageRetryDelay", ok), 600);
  EXPECT_TRUE(settings->gb("isWriteSynced", ok));
  EXPECT_EQ(settings->gll("h_id", ok), -1);
  EXPECT_TRUE(settings->isActiveRecord());
  EXPECT_EQ(settings->gh("RebootOptions", ok)->gs("Action", ok), QStringLiteral("IfNeeded"));
}
