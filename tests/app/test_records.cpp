// The local data-set record classes: their default tables, constructor
// order, copying and instancing, and their registration.

#include <gtest/gtest.h>

#include <QDir>
#include <functional>
#include <memory>

#include "CGlobal.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "records/CComponentInventory.h"
#include "records/CFailedDependencyComponents.h"
#include "records/CSystemInventory.h"
#include "records/CTOLVData.h"
#include "records/CTOLVInstallSchedule.h"
#include "records/CTOLVInstallState.h"
#include "records/CVANTISBxoDetails.h"
#include "records/CVANTISData.h"
#include "records/CVANTISInstallationOptions.h"
#include "records/CVANTISOptionalComponents.h"
#include "records/CVANTISRebootOptions.h"
#include "records/CVANTISSchedule.h"
#include "records/CVANTISSettingsData.h"

namespace {

// One default member: name, kind ("text", "bool", "int", "record <Class>",
// "records") and, for scalars, the value as text.
struct Default {
  const char *name;
  const char *kind;
  // Left empty for "record" and "records", where expectMember does not compare it. For "text" an
  // empty string is a real expectation: the member must hold an empty string that is not null.
  const char *value;
};

// One row of the table. The order of members matters, because it is compared with the record's own
// member list.
struct ClassDefaults {
  const char *className;
  std::function<CHIntent *()> make;
  std::vector<Default> members;
};

// Wraps a constructor call so that the record is built when the test calls it, not when the table
// is filled. Each call gives a new object that the caller must delete.
template <typename T>
std::function<CHIntent *()> maker() {
  return [] { return new T(); };
}

// A nested record is named by its class alone; its members are checked through that class's own
// row. CVANTISData has no row, as part of its state depends on globals and the environment;
// RootDataSetModeAndStagingFolderAreComputedAtConstruction covers it.
std::vector<ClassDefaults> defaultTables() {
  return {
      {"CVANTISBxoDetails",
       maker<CVANTISBxoDetails>(),
       {{"bxoname", "text", "localbxo"},
        {"passphrase", "text", ""},
        {"username", "text", ""},
        {"password", "text", ""},
        {"certificatepath", "text", ""},
        {"privatekeypath", "text", ""},
        {"privatekeypassword", "text", ""},
        {"providertype", "int", "0"},
        {"vantisversionDB", "text", "2.9.0.0"},
        {"isread", "bool", "false"}}},
      {"CComponentInventory",
       maker<CComponentInventory>(),
       {{"ComponentFile", "text", ""},
        {"ComponentName", "text", ""},
        {"ComponentType", "text", ""},
        {"VersionInBaseline", "text", ""},
        {"InstalledVersion", "text", ""},
        {"PreviousInstalledVersion", "text", ""},
        {"RebootRequired", "text", ""},
        {"DeploymentResult", "text", ""}}},
      {"CFailedDependencyComponents",
       maker<CFailedDependencyComponents>(),
       {{"ComponentFile", "text", ""},
        {"ComponentName", "text", ""},
        {"ComponentType", "text", ""},
        {"VersionInBaseline", "text", ""},
        {"InstalledVersion", "text", ""},
        {"ReasonForFailedDependency", "text", ""}}},
      {"CTOLVInstallState",
       maker<CTOLVInstallState>(),
       {{"AdditionalMessageIDs", "records", ""},
        {"InstallOrStageOccurredViaMode", "text", ""},
        {"InstalledStateTimestamp", "text", ""},
        {"MessageID", "text", ""},
        {"State", "text", "Uninitialized"}}},
      {"CTOLVInstallSchedule",
       maker<CTOLVInstallSchedule>(),
       {{"DateTime", "text", ""},
        {"ScheduleOptions", "text", ""},
        {"ScheduleType", "text", ""},
        {"ScheduledDelayedDateTime", "text", ""}}},
      {"CTOLVData",
       maker<CTOLVData>(),
       {{"BaselineUri", "text", ""},
        {"EnableBxoQueuedUpdates", "bool", "false"},
        {"InstallState", "record CTOLVInstallState", ""},
        {"InstallSchedule", "record CTOLVInstallSchedule", ""},
        {"InstallType", "text", ""},
        {"etag", "text", ""},
        {"isWriteSynced", "bool", "true"}}},
      {"CVANTISSchedule",
       maker<CVANTISSchedule>(),
       {{"DateTime", "text", ""},
        {"Recurrence", "int", "0"},
        {"ScheduleType", "text", ""},
        {"ScheduleStatus", "text", ""},
        {"ScheduleOptions", "text", ""}}},
      {"CVANTISInstallationOptions",
       maker<CVANTISInstallationOptions>(),
       {{"Downgrade", "bool", "false"},
        {"FirmwareOnly", "bool", "false"},
        {"Rewrite", "bool", "false"},
        {"SoftwareOnly", "bool", "false"}}},
      {"CVANTISOptionalComponents",
       maker<CVANTISOptionalComponents>(),
       {{"ZARN", "bool", "false"}, {"SNMP", "bool", "false"}, {"WBEM", "bool", "false"}}},
      {"CVANTISRebootOptions",
       maker<CVANTISRebootOptions>(),
       {{"Action", "text", "IfNeeded"},
        {"DelaySeconds", "int", "60"},
        {"RebootMessage", "text", "Rebooting this server"}}},
      {"CVANTISSettingsData",
       maker<CVANTISSettingsData>(),
       {{"AdditionalBaseline", "text", "None"},
        {"IgnoreWarnings", "bool", "false"},
        {"InstallationOptions", "record CVANTISInstallationOptions", ""},
        {"MessageID", "text", "None"},
        {"InstallOrStageOccurredViaMode", "text", "None"},
        {"OptionalComponents", "record CVANTISOptionalComponents", ""},
        {"RebootOptions", "record CVANTISRebootOptions", ""},
        {"RebootAllowed", "bool", "false"},
        {"RequestStatus", "text", "Idle"},
        {"SaveLogs", "bool", "true"},
        {"TpmByPassFlag", "bool", "true"},
        {"Schedule", "record CVANTISSchedule", ""},
        {"OperationMode", "text", "Online"},
        {"UriBaseline", "text", "None"},
        {"StageRetryCount", "int", "2"},
        {"StageRetryDelay", "int", "600"},
        {"UriBaselineVersion", "text", ""},
        {"InstallSet", "records", ""},
        {"AdditionalMessageIDs", "records", ""},
        {"DirectDeploy", "bool", "false"},
        {"EnableBxoQueuedUpdates", "bool", "true"},
        {"WaitTimeInSeconds", "int", "0"},
        {"UpdateSubOperationAllowed", "text", "Ignore"},
        {"etag", "text", ""},
        {"isWriteSynced", "bool", "true"}}},
      {"CSystemInventory",
       maker<CSystemInventory>(),
       {{"FailedDependencyComponents", "record CFailedDependencyComponents", ""},
        {"ComponentInventory", "record CComponentInventory", ""},
        {"IsInstallerSuccess", "bool", "false"},
        {"hasFailedDependency", "bool", "false"},
        {"HasOmittedComponents", "bool", "false"},
        {"NodeStatus", "text", ""},
        {"RebootRequiredAfterDeploy", "bool", "false"},
        {"ComponentCount", "int", "0"},
        {"SoftwareAndDriverComponentCount", "int", "0"},
        {"FirmwareComponentCount", "int", "0"}}},
  };
}

// These names close the member list of each class in the table, in this order, after the class's
// own members. The comparison is order-sensitive, so moving a name here breaks it.
const QStringList kBookkeeping{"h_id", "attachable_id", "attachable_type", "created_at", "update_at"};

// Used for the top record and for each nested one. A new record has -1 in both id members, not 0.
void expectBookkeeping(const CHIntent &record) {
  bool ok = false;
  EXPECT_TRUE(record.isActiveRecord());
  EXPECT_EQ(record.gll("h_id", ok), -1);
  EXPECT_EQ(record.gll("attachable_id", ok), -1);
  for (const char *text : {"attachable_type", "created_at", "update_at"}) {
    // The type is checked as well as the value, since an empty reading alone does not show that
    // the member holds text.
    EXPECT_EQ(record.type(text), QMetaType::QString) << text;
    EXPECT_TRUE(record.gs(text, ok).isEmpty()) << text;
  }
}

// A failed ASSERT returns from this function alone, so a member of the wrong kind ends its own
// check while the caller goes on to the next member.
void expectMember(const CHIntent &record, const Default &d) {
  SCOPED_TRACE(d.name);
  const QString kind = QString::fromLatin1(d.kind);
  const QString value = QString::fromLatin1(d.value);
  bool ok = false;
  if (kind == "text") {
    ASSERT_EQ(record.type(d.name), QMetaType::QString);
    const QString text = record.gs(d.name, ok);
    EXPECT_EQ(text, value);
    EXPECT_FALSE(text.isNull());  // an empty default is a value, not an absent one
  } else if (kind == "bool") {
    ASSERT_EQ(record.type(d.name), QMetaType::Bool);
    // Any table text other than "true" expects false.
    EXPECT_EQ(record.gb(d.name, ok), value == "true");
  } else if (kind == "int") {
    ASSERT_EQ(record.type(d.name), QMetaType::LongLong);
    // Integers are stored as 64-bit values, whatever their size. The table text is parsed, so
    // "600" is compared as 600.
    EXPECT_EQ(record.gll(d.name, ok), value.toLongLong());
  } else if (kind == "records") {
    ASSERT_EQ(record.type(d.name), CHIntent::m_hintentlist_id);
    EXPECT_EQ(record.lcount(d.name), 0);
  } else {
    // Every kind not matched above is taken as "record <Class>", so a misspelt kind in the table
    // ends up here and fails on the type.
    ASSERT_EQ(record.type(d.name), CHIntent::m_hsharedptr_id);
    const HSharedPtr nested = record.gh(d.name, ok);
    // This must stop the function, because the lines below dereference the pointer.
    ASSERT_FALSE(nested.isNull());
    // Skips the seven characters of "record ", so "record CTOLVInstallState" leaves
    // "CTOLVInstallState" to compare with the nested record's name.
    EXPECT_EQ(nested->getName(), kind.mid(7));
    // The parent is compared by address: the nested record must point back to this very object,
    // not to another of the same class.
    EXPECT_EQ(nested->getParent(), &record);
    expectBookkeeping(*nested);
  }
}

}  // namespace

TEST(Records, EveryClassHasItsDefaultTableInConstructorOrder) {
  for (const ClassDefaults &c : defaultTables()) {
    SCOPED_TRACE(c.className);
    std::unique_ptr<CHIntent> record(c.make());
    EXPECT_EQ(record->getName(), QString::fromLatin1(c.className));
    QStringList expectedOrder;
    for (const Default &d : c.members) {
      expectedOrder.append(QString::fromLatin1(d.name));
      expectMember(*record, d);
    }
    // Comparing the whole list catches what the member checks above miss: an extra member or a
    // changed order. For CVANTISRebootOptions it expects Action, DelaySeconds and RebootMessage,
    // then the five bookkeeping names, eight in all.
    EXPECT_EQ(record->getMemberList(), expectedOrder + kBookkeeping);
    expectBookkeeping(*record);
  }
}

TEST(Records, RootDataSetModeAndStagingFolderAreComputedAtConstruction) {
  bool ok = false;
  // The flag is global to the process, so its value is put back before the rest of the test. The
  // checks in between are EXPECTs, which do not return early and skip that.
  const bool saved = CGlobal::g_isSerak10orHigher;
  CGlobal::g_isSerak10orHigher = true;
  // A new object is built after each change of the flag, because the mode is chosen in the
  // constructor.
  EXPECT_EQ(CVANTISData().gs("Mode", ok), QStringLiteral("autostage"));
  CGlobal::g_isSerak10orHigher = false;
  EXPECT_EQ(CVANTISData().gs("Mode", ok), QStringLiteral("ondemand"));
  CGlobal::g_isSerak10orHigher = saved;

  const CVANTISData data;
  EXPECT_EQ(data.gs("ID", ok), QStringLiteral("QORVAVANTIS"));
  EXPECT_EQ(data.gll("PollingIntervalInMinutes", ok), 5);
  EXPECT_EQ(data.gs("StagingDirectory", ok),
            vantis::rootedPath(QStringLiteral("/tmp/vantis/stagingdirectory")));
  {
    // Without a path root the folder is the system's own.
    vantis::test::ScopedEnv noRoot("VANTIS_ROOT", "/");
    // Needs a new object too: data was built under the earlier root and already holds its folder.
    EXPECT_EQ(CVANTISData().gs("StagingDirectory", ok), QStringLiteral("/tmp/vantis/stagingdirectory"));
  }
  for (const char *name :
       {"ServiceState", "ServiceVersion", "OperationRequestor", "LastBootUptime", "Verify"})
    EXPECT_FALSE(data.gs(name, ok).isEmpty()) << name;
}

TEST(Records, CloneKeepsChangesAndNestedClassesInstanceGivesDefaults) {
  CVANTISSettingsData settings;
  bool ok = false;
  settings.amm("RequestStatus", "Staged");
  // gh hands out the nested record itself, so this change is made inside settings and the clone
  // has to carry it.
  settings.gh("RebootOptions", ok)->amm("DelaySeconds", 300);

  std::unique_ptr<CHIntent> copy(settings.clone());
  // The cast checks the real C++ type, which a matching class name would not prove. It is an
  // ASSERT because the lines below use the copy.
  ASSERT_NE(dynamic_cast<CVANTISSettingsData *>(copy.get()), nullptr);
  EXPECT_EQ(copy->gs("RequestStatus", ok), QStringLiteral("Staged"));
  const HSharedPtr copiedReboot = copy->gh("RebootOptions", ok);
  EXPECT_EQ(copiedReboot->gll("DelaySeconds", ok), 300);
  EXPECT_NE(dynamic_cast<CVANTISRebootOptions *>(copiedReboot.data()), nullptr);
  // Cloning the nested copy once more shows that it still copies itself as its own class and has
  // not become a plain CHIntent.
  std::unique_ptr<CHIntent> copiedRebootClone(copiedReboot->clone());
  EXPECT_NE(dynamic_cast<CVANTISRebootOptions *>(copiedRebootClone.get()), nullptr);
  // The shared pointers are compared by address, so a clone that merely shared a nested record
  // with its source would fail here.
  for (const char *nested : {"InstallationOptions", "OptionalComponents", "RebootOptions", "Schedule"})
    EXPECT_NE(copy->gh(nested, ok), settings.gh(nested, ok)) << nested;

  copiedReboot->amm("DelaySeconds", 900);  // the source keeps its own copy
  EXPECT_EQ(settings.gh("RebootOptions", ok)->gll("DelaySeconds", ok), 300);

  // Called on the changed object on purpose: the new record must show Idle and 60, not the Staged
  // and 300 that settings holds by now.
  std::unique_ptr<CHIntent> fresh(settings.instance());
  ASSERT_NE(dynamic_cast<CVANTISSettingsData *>(fresh.get()), nullptr);
  EXPECT_EQ(fresh->gs("RequestStatus", ok), QStringLiteral("Idle"));
  EXPECT_EQ(fresh->gh("RebootOptions", ok)->gll("DelaySeconds", ok), 60);
}

TEST(Records, FreshInventoryHoldsSingleRecordsNotLists) {
  const CSystemInventory inventory;
  // Starts as true so that the false expected below must have been set by the list getter.
  bool ok = true;
  inventory.ghl("ComponentInventory", ok);
  EXPECT_FALSE(ok);
  inventory.ghl("FailedDependencyComponents", ok);
  EXPECT_FALSE(ok);
  // After two failed reads ok is false, so this successful read has to set it back to true.
  EXPECT_FALSE(inventory.gh("ComponentInventory", ok).isNull());
  EXPECT_TRUE(ok);
}

TEST(Records, TenClassesAreRegisteredTheOptionRecordsAreNot) {
  for (const char *name : {"CVANTISBxoDetails", "CComponentInventory", "CTOLVData",
                           "CFailedDependencyComponents", "CTOLVInstallState", "CTOLVInstallSchedule",
                           "CVANTISSchedule", "CVANTISData", "CVANTISSettingsData", "CSystemInventory"}) {
    SCOPED_TRACE(name);
    // The ASSERT on this pointer comes before its use, as a name without a registration would
    // leave nothing to ask for its name.
    const QSharedPointer<CHIntent> prototype = CHIntent::getRegisteredClass(name);
    ASSERT_FALSE(prototype.isNull());
    EXPECT_EQ(prototype->getName(), QString::fromLatin1(name));
  }
  for (const char *name :
       {"CVANTISInstallationOptions", "CVANTISOptionalComponents", "CVANTISRebootOptions"}) {
    EXPECT_FALSE(CHIntent::isClassRegistered(name)) << name;
    // With true as second argument the factory still returns an object for an unregistered name,
    // but one without members: even the bookkeeping names are missing. The real option records
    // come from their constructors, as in CVANTISSettingsData.
    std::unique_ptr<CHIntent> plain(CHIntent::factory(name, true));
    EXPECT_TRUE(plain->getMemberList().isEmpty()) << name;
  }
}

// The registry is shared by the whole process, so the prototype found here is also the one that
// other tests get.
TEST(Records, ASecondRegistrationKeepsTheFirstPrototype) {
  const QSharedPointer<CHIntent> first = CHIntent::getRegisteredClass("CComponentInventory");
  // Registers a different object under a taken name. The next line compares addresses, so
  // replacing the prototype with an equal one would be noticed.
  CHIntent::registerClass("CComponentInventory", QSharedPointer<CHIntent>(new CComponentInventory));
  EXPECT_EQ(CHIntent::getRegisteredClass("CComponentInventory"), first);
  EXPECT_NE(dynamic_cast<CComponentInventory *>(first.data()), nullptr);
}
