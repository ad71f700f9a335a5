// The JSON text of the real data-set records from their defaults: the
// local data-set files and the controller's copies are compared as this
// text, so it is fixed here to the byte.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CGlobal.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "records/CSystemInventory.h"
#include "records/CTOLVData.h"
#include "records/CVANTISBxoDetails.h"
#include "records/CVANTISData.h"
#include "records/CVANTISSettingsData.h"

namespace {

// Pins the JSON text that default records generate and the way such text becomes records again.
// The first test compares fresh records with these constants and has an independent parser read
// them, the second sends the settings through their file and compares member by member, the third
// reads a partial nested object. Member order, spacing and value kinds are part of the text, so
// adding, moving or retyping a default breaks a comparison.
const char *const kSettings =
    R"({"AdditionalBaseline":"None","IgnoreWarnings":false,)"
    R"("InstallationOptions":{"Downgrade":false,"FirmwareOnly":false,"Rewrite":false,"SoftwareOnly":false},)"
    R"("MessageID":"None","InstallOrStageOccurredViaMode":"None",)"
    R"("OptionalComponents":{"ZARN":false,"SNMP":false,"WBEM":false},)"
    R"("RebootOptions":{"Action":"IfNeeded","DelaySeconds":60,"RebootMessage":"Rebooting this server"},)"
    R"("RebootAllowed":false,"RequestStatus":"Idle","SaveLogs":true,"TpmByPassFlag":true,)"
    R"("Schedule":{"DateTime":"","Recurrence":0,"ScheduleType":"","ScheduleStatus":"","ScheduleOptions":""},)"
    R"("OperationMode":"Online","UriBaseline":"None","StageRetryCount":2,"StageRetryDelay":600,)"
    R"("UriBaselineVersion":"","InstallSet":[],"AdditionalMessageIDs":[],"DirectDeploy":false,)"
    R"("EnableBxoQueuedUpdates":true,"WaitTimeInSeconds":0,"UpdateSubOperationAllowed":"Ignore",)"
    R"("etag":"","isWriteSynced":true})";

const char *const kRoot =
    R"({"ServiceState":"Disabled","ServiceVersion":"2.9.0.0","Mode":"autostage","PollingIntervalInMinutes":5,)"
    R"("OperationRequestor":"OS Administrator","StagingDirectory":"/tmp/vantis/stagingdirectory",)"
    R"("IsSelfUpdate":false,"QORVAOSKELPID":0,"LastBootUptime":"None","LastOperationTime":"None",)"
    R"("Verify":"autoVerify","SelfUpdateStatus":"None","VANTISCompName":"","ID":"QORVAVANTIS","etag":"",)"
    R"("isWriteSynced":true})";

// Has no etag or isWriteSynced, unlike the settings, root and infrastructure manager records.
const char *const kInventory =
    R"({"FailedDependencyComponents":{"ComponentFile":"","ComponentName":"","ComponentType":"",)"
    R"("VersionInBaseline":"","InstalledVersion":"","ReasonForFailedDependency":""},)"
    R"("ComponentInventory":{"ComponentFile":"","ComponentName":"","ComponentType":"","VersionInBaseline":"",)"
    R"("InstalledVersion":"","PreviousInstalledVersion":"","RebootRequired":"","DeploymentResult":""},)"
    R"("IsInstallerSuccess":false,"hasFailedDependency":false,"HasOmittedComponents":false,"NodeStatus":"",)"
    R"("RebootRequiredAfterDeploy":false,"ComponentCount":0,"SoftwareAndDriverComponentCount":0,)"
    R"("FirmwareComponentCount":0})";

const char *const kTolv =
    R"({"BaselineUri":"","EnableBxoQueuedUpdates":false,)"
    R"("InstallState":{"AdditionalMessageIDs":[],"InstallOrStageOccurredViaMode":"","InstalledStateTimestamp":"",)"
    R"("MessageID":"","State":"Uninitialized"},)"
    R"("InstallSchedule":{"DateTime":"","ScheduleOptions":"","ScheduleType":"","ScheduledDelayedDateTime":""},)"
    R"("InstallType":"","etag":"","isWriteSynced":true})";

const char *const kBxoDetails =
    R"({"bxoname":"localbxo","passphrase":"","username":"","password":"","certificatepath":"",)"
    R"("privatekeypath":"","privatekeypassword":"","providertype":0,"vantisversionDB":"2.9.0.0","isread":false})";

// Checks a text with an independent parser.
void expectParses(const std::string &text) {
  // The byte comparison alone would pass if constant and generator shared a syntax error;
  // json.tool exits with an error on malformed text. This needs python3 on the machine.
  vantis::test::TempDir dir;
  vantis::test::writeFile(dir.file("text.json"), text);
  const vantis::test::ChildResult result =
      vantis::test::runProgram({"python3", "-m", "json.tool", dir.file("text.json")});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace

TEST(RecordJson, DefaultDataSetsHaveTheirExactText) {
  // The flag is global to the process, so it is put back for other tests as soon as the root
  // record exists.
  const bool saved = CGlobal::g_isSerak10orHigher;
  CGlobal::g_isSerak10orHigher = true;
  // Declared outside the block because the record must outlive the changed VANTIS_ROOT. Its
  // defaults are fixed at construction, so the text can be generated later.
  std::unique_ptr<CHIntent> root;
  {
    // The staging folder default is the system's own without a path root.
    vantis::test::ScopedEnv noRoot("VANTIS_ROOT", "/");
    root.reset(new CVANTISData);
  }
  CGlobal::g_isSerak10orHigher = saved;

  const struct {
    const char *name;
    std::unique_ptr<CHIntent> record;
    const char *text;
  } cases[] = {
      {"settings", std::make_unique<CVANTISSettingsData>(), kSettings},
      {"root", std::move(root), kRoot},
      {"inventory", std::make_unique<CSystemInventory>(), kInventory},
      {"infrastructure manager", std::make_unique<CTOLVData>(), kTolv},
      {"controller login", std::make_unique<CVANTISBxoDetails>(), kBxoDetails},
  };
  // By reference, since the rows own their records through unique_ptr and cannot be copied.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.record->generateJson().toStdString();
    EXPECT_EQ(text, c.text);
    expectParses(text);
  }
}

TEST(RecordJson, ADefaultDataSetFileReadsBackWithEveryMember) {
  vantis::test::makeDirs(vantis::rootedPath(std::string("/etc/config/vantis")));
  const HSharedPtr settings(new CVANTISSettingsData);
  bool written = false;
  CHIntent::updateJsonFile(settings, "CVANTISSettingsData", written);
  // Fatal, because the checks below would otherwise read a file that was not written.
  ASSERT_TRUE(written);
  EXPECT_EQ(vantis::test::readFile(CHIntent::jsonFilePath("CVANTISSettingsData").toStdString()), kSettings);

  bool found = false;
  const HSharedPtr back = CHIntent::findJson("CVANTISSettingsData", found);
  ASSERT_TRUE(found);
  // The file holds no bookkeeping members; everything else comes back with
  // the same kinds (the empty record lists as empty text lists).
  bool ok = false;
  for (const QString &name : settings->getMemberList()) {
    SCOPED_TRACE(name.toStdString());
    if (CHIntent::isDefaultMember(name)) {
      EXPECT_FALSE(back->hasMember(name));
      continue;
    }
    const int kind = settings->type(name);
    // An empty list is written as [] whatever its elements, so the reader cannot know it held
    // records. Other kinds must match exactly: StageRetryCount, written as 2 without quotes, has
    // to return as a number.
    EXPECT_EQ(back->type(name), kind == CHIntent::m_hintentlist_id ? int(QMetaType::QStringList) : kind);
    // Nested objects and record lists are left out of the text comparison; two of the objects are
    // checked after the loop.
    if (kind != CHIntent::m_hsharedptr_id && kind != CHIntent::m_hintentlist_id) {
      EXPECT_EQ(back->gs(name, ok), settings->gs(name, ok));
    }
  }
  EXPECT_EQ(back->gh("RebootOptions", ok)->gll("DelaySeconds", ok), 60);
  // The nested object is named after its key in the text.
  EXPECT_EQ(back->gh("Schedule", ok)->getName(), QStringLiteral("Schedule"));
}

// The reader starts from the registered class and lays the given members over it: Recurrence
// becomes 3, and the four members missing from the input appear as empty texts.
TEST(RecordJson, ANestedObjectNamedAfterARegisteredClassTakesItsDefaults) {
  const HSharedPtr r = CHIntent::toHIntentFromJson(R"({"CVANTISSchedule":{"Recurrence":3}})");
  ASSERT_FALSE(r.isNull());
  bool ok = false;
  const HSharedPtr schedule = r->gh("CVANTISSchedule", ok);
  ASSERT_FALSE(schedule.isNull());
  EXPECT_EQ(schedule->gll("Recurrence", ok), 3);
  EXPECT_EQ(schedule->gs("ScheduleType", ok), QStringLiteral(""));
  // Present in the record but absent from the text below, as generateJson() leaves it out.
  EXPECT_TRUE(schedule->hasMember("h_id"));
  // Recurrence comes second although it was the only member given: the order is the class's, the
  // same as for Schedule in kSettings.
  EXPECT_EQ(schedule->generateJson().toStdString(),
            R"({"DateTime":"","Recurrence":3,"ScheduleType":"","ScheduleStatus":"","ScheduleOptions":""})");
}
