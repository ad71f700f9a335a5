// The local data-set store: lazy creation of the files, member reads and
// writes with their bookkeeping, the guarded whole writes, the merges of the
// settings' nested records, the inventory, and two processes writing one
// data set (also one killed midway).

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "FailingWritesSupport.h"
#include "LocalStoreTestSupport.h"
#include "LocalWriteFailures.h"
#include "records/COperatingSystemSettingsNS.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"

// POSIX leaves this declaration to the program. startWriter copies the list to hand it on to the
// child process.
extern char **environ;

namespace {

using vantis::test::canonical;
using vantis::test::LocalStoreFixture;

// Each name serves both as the data set's key in the store and as the name of its file.
const QString kRoot = QStringLiteral("CVANTISData");
const QString kSettings = QStringLiteral("CVANTISSettingsData");
const QString kInventory = QStringLiteral("CSystemInventory");
const QString kManager = QStringLiteral("CTOLVData");

HSharedPtr json(const std::string &text) {
  return CHIntent::toHIntentFromJson(QString::fromStdString(text));
}

// Builds a typed record from JSON text by copying each member with the getter of its kind. Text
// that does not parse gives an empty record. Fractions and lists of texts have no branch of their
// own and would end in the string getter, so keep them out of the input.
template <typename Record>
Record recordFrom(const std::string &text) {
  Record record;
  const HSharedPtr parsed = json(text);
  if (!parsed.isNull())
    for (const QString &name : parsed->getMemberList()) {
      bool found = false;
      if (parsed->type(name) == CHIntent::m_hsharedptr_id)
        record.addModifyMember(name, parsed->gh(name, found), false);
      else if (parsed->type(name) == CHIntent::m_hintentlist_id)
        record.addModifyMember(name, parsed->ghl(name, found), false);
      else if (parsed->type(name) == QMetaType::Bool)
        record.addModifyMember(name, parsed->gb(name, found));
      else if (parsed->type(name) == QMetaType::LongLong)
        record.addModifyMember(name, parsed->gll(name, found));
      else
        record.addModifyMember(name, parsed->gs(name, found));
    }
  return record;
}

// A record that passes validation. Tests make an invalid one by changing a single member, such as
// the polling interval from 10 to 1441.
const char kValidRoot[] =
    R"({"ServiceState":"Enabled","Mode":"autodeploy","PollingIntervalInMinutes":10,)"
    R"("OperationRequestor":"OS Administrator","StagingDirectory":"/tmp/vantis/stagingdirectory",)"
    R"("IsSelfUpdate":true,"Verify":"noVerify"})";

// Also passes validation. Two tests edit this text by searching for "DelaySeconds":120 and for the
// "}," that ends Schedule, so spacing and the member that follows Schedule matter.
const char kValidSettings[] =
    R"({"UriBaseline":"None","AdditionalBaseline":"None","RequestStatus":"Pending","OperationMode":"Offline",)"
    R"("RebootOptions":{"Action":"Always","DelaySeconds":120,"RebootMessage":"bye"},"RebootAllowed":true,)"
    R"("InstallationOptions":{"Downgrade":true,"FirmwareOnly":true,"Rewrite":false,"SoftwareOnly":false},)"
    R"("OptionalComponents":{"ZARN":true,"SNMP":false,"WBEM":true},)"
    R"("Schedule":{"DateTime":"2027-01-01T00:00:00Z","ScheduleType":"Once","ScheduleStatus":"",)"
    R"("ScheduleOptions":"StageAlongWithDeploy"},)"
    R"("IgnoreWarnings":true,"AdditionalMessageIDs":[{"MessageID":"X"}],"StageRetryCount":4})";

// Runs the call with files limited to 64 bytes, as a full disk would cut
// their writes; its result (-1 when the limit cannot be set).
template <typename Call>
int asOnAFullDisk(Call call) {
  struct rlimit saved {};
  if (::getrlimit(RLIMIT_FSIZE, &saved) != 0) return -1;
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that the
  // store has to handle.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered. An ordinary process could not raise a lowered hard limit
  // again, and every later test would keep it.
  small.rlim_cur = 64;
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return -1;
  // The limit holds for every file the process writes during the call, which is why the callers
  // stop the log capture first.
  const int result = call();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  return result;
}

}  // namespace

// The tests prepare files with seed, act through m_store and then compare the stored text, so they
// check what is on disk and not only what the store answers.
class LocalStoreTest : public LocalStoreFixture {};

// Reads must leave a fresh root empty, and the first write to a data set makes its whole file from
// the defaults before it stores the member.
TEST_F(LocalStoreTest, LazyCreationOnAFreshRoot) {
  EXPECT_TRUE(m_store->getString(kSettings, "RequestStatus").isEmpty());
  EXPECT_FALSE(m_store->hasMember(kSettings, "RequestStatus"));
  EXPECT_FALSE(m_store->isNameSpaceExists(kSettings));
  EXPECT_FALSE(exists("CVANTISSettingsData")) << "a read creates nothing";

  ASSERT_EQ(m_store->setString(kSettings, "RequestStatus", "Pending", "", false), 0);
  EXPECT_EQ(member("CVANTISSettingsData", "RequestStatus"), "Pending");
  EXPECT_EQ(member("CVANTISSettingsData", "UriBaseline"), "None") << "made from the defaults first";
  EXPECT_TRUE(logHas("baseline URI: None"));
  // Creation goes by data set: the write to the settings has not made the root's file.
  EXPECT_FALSE(exists("CVANTISData"));
  ASSERT_EQ(m_store->setInteger(kRoot, "PollingIntervalInMinutes", 7, "", false), 0);
  EXPECT_EQ(m_store->getInteger(kRoot, "PollingIntervalInMinutes"), 7);
  EXPECT_EQ(member("CVANTISData", "ID"), "QORVAVANTIS");

  struct stat st {};
  ASSERT_EQ(::stat(path("CVANTISData").c_str(), &st), 0);
  // The mask leaves out the file type bits. Only the owner may read or write the file, and only
  // the owner may enter its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(m_folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A data set without a local record is never created.
  EXPECT_EQ(m_store->setString("CVANTISBxoDetails", "username", "u", "", true), 1);
  EXPECT_FALSE(exists("CVANTISBxoDetails"));
}

TEST_F(LocalStoreTest, LazyCreationKeepsAnExistingFileAndReplacesAnUnreadableOne) {
  // This file parses, so it is kept as it is: the missing defaults are not added and the unknown
  // member Custom survives.
  seed("CVANTISData", R"({"Mode":"ondemand","Custom":"kept"})");
  // This one does not parse, so the first write puts the defaults in its place and then stores its
  // own member, which is why RequestStatus reads Idle further down.
  seed("CVANTISSettingsData", "this is no JSON");
  ASSERT_EQ(m_store->setString(kRoot, "Mode", "autodeploy", "", false), 0);
  EXPECT_TRUE(logHas("VANTIS DB already initialised"));
  EXPECT_EQ(canonical(text("CVANTISData")), canonical(R"({"Mode":"autodeploy","Custom":"kept"})"));

  ASSERT_EQ(m_store->setBool(kSettings, "RebootAllowed", true, "", false), 0);
  EXPECT_EQ(member("CVANTISSettingsData", "RequestStatus"), "Idle");
  EXPECT_EQ(member("CVANTISSettingsData", "RebootAllowed"), "true");

  // Lazy creation runs once per process and name: a file deleted behind the
  // store's back is not made again until the store forgets it.
  ASSERT_TRUE(CHIntent::deleteJsonFile(kRoot));
  // The store still counts the data set as created, so the write finds no file and fails instead
  // of bringing it back with defaults.
  EXPECT_EQ(m_store->setString(kRoot, "Mode", "autostage", "", false), 1);
  EXPECT_FALSE(exists("CVANTISData"));
  // Clears that mark, so the next write creates the file from the defaults again.
  m_store->unInitialize(kRoot);
  EXPECT_EQ(m_store->setString(kRoot, "Mode", "autostage", "", false), 0);
  EXPECT_EQ(member("CVANTISData", "ServiceVersion"), "2.9.0.0");
}

// checkOSSettingsExists follows the manager data set: true after initialize, false after
// unInitialize, and true again after a second initialize, so the forgotten state does not stick.
TEST_F(LocalStoreTest, UnInitializeDeletesTheFileAndForgetsTheManagerSettings) {
  EXPECT_FALSE(m_store->checkOSSettingsExists());
  EXPECT_EQ(m_store->initialize(kManager), 0);
  EXPECT_TRUE(m_store->checkOSSettingsExists());
  EXPECT_EQ(member("CTOLVData", "InstallType"), "");
  EXPECT_TRUE(exists("CTOLVData"));
  m_store->unInitialize(kManager);
  EXPECT_FALSE(exists("CTOLVData"));
  EXPECT_FALSE(m_store->checkOSSettingsExists());
  m_store->initialize(kManager);
  EXPECT_TRUE(m_store->checkOSSettingsExists());

  // The inventory is cleared by replacing it whole with the defaults, never
  // by removing it first.
  seed("CSystemInventory", R"({"ComponentInventory":[],"NodeStatus":"Staged"})");
  m_store->initSystemInventoryDB();
  EXPECT_TRUE(m_store->clearQORVAToolsSystemInventoryNS());
  EXPECT_TRUE(exists("CSystemInventory"));
  EXPECT_EQ(member("CSystemInventory", "NodeStatus"), "");
  CQORVAToolsSystemInventoryNS out;
  // A cleared inventory still counts as readable, because the defaults bring the members the read
  // needs.
  EXPECT_EQ(m_store->getQORVAToolsSystemInventoryNS(out), 0) << "the defaults";
  EXPECT_FALSE(m_store->isBxoTaskQueueNonEmpty());
}

TEST_F(LocalStoreTest, MemberWriteBookkeeping) {
  // One case of a member write: the stored flag, the two arguments of the call, and what the file
  // must hold afterwards.
  struct Row {
    bool storedSynced;
    bool synced;
    const char *etag;
    bool expectSynced;
    const char *expectEtag;
  };
  // The flag can only be raised by such a write: the result is the stored flag or the given one,
  // so stored true with given false stays true. An empty etag keeps "old"; "E2" replaces it.
  const Row rows[] = {
      {true, false, "", true, "old"},  {false, false, "", false, "old"},  {false, true, "", true, "old"},
      {true, true, "", true, "old"},   {false, false, "E2", false, "E2"}, {false, true, "E2", true, "E2"},
      {true, false, "E2", true, "E2"}, {true, true, "E2", true, "E2"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string("stored ") + (row.storedSynced ? "synced" : "not synced") + ", synced " +
                 (row.synced ? "true" : "false") + ", etag '" + row.etag + "'");
    // Seeded afresh for each row, because the write of the row before has changed flag and etag.
    seed("CVANTISData", std::string(R"({"Mode":"ondemand","etag":"old","isWriteSynced":)") +
                            (row.storedSynced ? "true" : "false") + "}");
    ASSERT_EQ(m_store->setString(kRoot, "Mode", "autostage", row.etag, row.synced), 0);
    EXPECT_EQ(member("CVANTISData", "Mode"), "autostage");
    EXPECT_EQ(m_store->getBool(kRoot, "isWriteSynced"), row.expectSynced);
    EXPECT_EQ(member("CVANTISData", "etag"), row.expectEtag);
  }
}

// The record layer refuses to change a member's kind; a write it refused
// stored nothing and must not answer as if it had.
TEST_F(LocalStoreTest, AMemberWriteOverAnotherKindIsRefused) {
  // Whole holds an integer and Mode a text. Every call below offers another kind, together with a
  // new etag and a true flag that would show if the bookkeeping were stored on its own.
  const std::string stored = R"({"Mode":"ondemand","Whole":3,"etag":"old","isWriteSynced":false})";
  seed("CVANTISData", stored);
  m_store->initialize(kRoot);
  EXPECT_EQ(m_store->setString(kRoot, "Whole", "four", "E1", true), 1);
  EXPECT_EQ(m_store->setInteger(kRoot, "Mode", 4, "E1", true), 1);
  EXPECT_EQ(m_store->setNumber(kRoot, "Mode", 0.5, "E1", true), 1);
  EXPECT_EQ(m_store->setBool(kRoot, "Mode", true, "E1", true), 1);
  EXPECT_EQ(m_store->setHIntentList(kRoot, "Mode", {json(R"({"k":1})")}, "E1", true), 1);
  EXPECT_EQ(text("CVANTISData"), stored) << "neither the member nor the bookkeeping changes";
  // Four of the five refused calls aim at Mode; the first one aims at Whole.
  EXPECT_EQ(logCount("Unable to store Mode in CVANTISData"), 4u);
}

TEST_F(LocalStoreTest, TypedMembersReadAndWrite) {
  seed("CVANTISData", R"({"Whole":3,"Real":2.7,"Text":"t","Flag":true,"Names":["a","b"],"Items":[{"k":1},{"k":2}]})");
  EXPECT_EQ(m_store->getInteger(kRoot, "Whole"), 3);
  // 2.7 comes back as a whole number. The test checks only that the fraction is gone and leaves
  // the direction of rounding open.
  const double real = m_store->getNumber(kRoot, "Real");
  EXPECT_EQ(real, std::floor(real)) << "read through the integer getter";
  EXPECT_EQ(m_store->getNumber(kRoot, "Whole"), 3.0);
  // A missing integer is reported by this special value, so callers have to compare with it before
  // using the result.
  EXPECT_EQ(m_store->getInteger(kRoot, "Missing"), CHIntent::kIntFailure);
  EXPECT_EQ(m_store->getString(kRoot, "Text"), "t");
  EXPECT_TRUE(m_store->getBool(kRoot, "Flag"));
  EXPECT_EQ(m_store->getStringList(kRoot, "Names"), QStringList({"a", "b"}));
  EXPECT_EQ(m_store->getHIntentList(kRoot, "Items").size(), 2);
  // Items is a list of records, so asking for it as a single record gives null.
  EXPECT_TRUE(m_store->getHIntent(kRoot, "Items").isNull());

  // Ratio does not exist yet, so the write adds it. Its fraction is checked in the file's text,
  // since getNumber would lose it.
  EXPECT_EQ(m_store->setNumber(kRoot, "Ratio", 0.5, "", false), 0);
  EXPECT_EQ(m_store->setHIntentList(kRoot, "Items", {json(R"({"k":9})")}, "", false), 0);
  EXPECT_EQ(m_store->setInteger(kRoot, "Whole", 4, "", false), 0);
  EXPECT_EQ(canonical(text("CVANTISData")),
            canonical(R"({"Whole":4,"Real":2.7,"Text":"t","Flag":true,"Names":["a","b"],"Items":[{"k":9}],"Ratio":0.5})"));

  // The provider type comes from @odata.type when that is present and from Type otherwise.
  seed("CVANTISData", R"({"@odata.type":"#VANTIS.v2_9_0.VANTIS","Type":"VANTIS.2.9.0"})");
  EXPECT_EQ(m_store->getQORVAVANTISProviderType(), "#VANTIS.v2_9_0.VANTIS");
  seed("CVANTISData", R"({"Type":"VANTIS.2.9.0"})");
  EXPECT_EQ(m_store->getQORVAVANTISProviderType(), "VANTIS.2.9.0");
}

// An empty array of a file reads back as an empty text list; records
// written over it must still be stored.
TEST_F(LocalStoreTest, RecordListsOverEmptyArrays) {
  // The defaults hold InstallSet as an empty array, which is the case this test needs.
  m_store->initialize(kSettings);
  ASSERT_EQ(m_store->setHIntentList(kSettings, "InstallSet", {json(R"({"Name":"a"})"), json(R"({"Name":"b"})")}, "",
                                    false),
            0);
  EXPECT_EQ(m_store->getHIntentList(kSettings, "InstallSet").size(), 2);

  CQORVAToolsSettingsNS given = recordFrom<CQORVAToolsSettingsNS>(kValidSettings);
  given.addModifyMember(QStringLiteral("InstallSet"), HIntentList{json(R"({"Name":"c"})")}, false);
  // Makes the file from the defaults again. Otherwise InstallSet would still hold the records a
  // and b, and the whole write would not meet an empty array.
  m_store->unInitialize(kSettings);
  m_store->initialize(kSettings);
  ASSERT_EQ(m_store->setQORVAToolsSettingsNS(given, std::nullopt, false), 0);
  const HIntentList set = m_store->getHIntentList(kSettings, "InstallSet");
  ASSERT_EQ(set.size(), 1);
  bool found = false;
  EXPECT_EQ(set[0]->gs("Name", found), "c");

  // And the other way: the message ID text list over a list of records.
  seed("CVANTISSettingsData", R"({"AdditionalMessageIDs":[{"MessageID":"A"}]})");
  // The new ID takes the place of the whole list; the record with A is gone.
  ASSERT_EQ(m_store->SetAdditionalMessageID("VANTIS.2.9.0.Key", "", false), 0);
  EXPECT_EQ(m_store->getStringList(kSettings, "AdditionalMessageIDs"), QStringList{"VANTIS.2.9.0.Key"});
}

// Each known nested record is built anew from its fixed members, so what a caller gets can differ
// from what the file holds.
TEST_F(LocalStoreTest, NestedSettingsRecordsReadAsFreshRecords) {
  seed("CVANTISSettingsData",
       R"({"RebootOptions":{"DelaySeconds":90,"RebootMessage":"m"},)"
       R"("Schedule":{"DateTime":"D","Recurrence":2,"Extra":"x"},"OptionalComponents":{"ZARN":true}})");
  const HSharedPtr reboot = m_store->getHIntent(kSettings, "RebootOptions");
  ASSERT_FALSE(reboot.isNull()) << "no Action: an empty record, not null";
  EXPECT_EQ(reboot->getName(), "RebootOptions");
  EXPECT_TRUE(reboot->getMemberList().isEmpty());
  // The missing texts are filled in as empty and the unknown member Extra is dropped. Recurrence
  // keeps its 2.
  EXPECT_EQ(m_store->getHIntent(kSettings, "Schedule")->toJsonFromHIntent().toStdString(),
            R"({"DateTime":"D","Recurrence":2,"ScheduleType":"","ScheduleStatus":"","ScheduleOptions":""})");
  // Components that the file does not name read as false.
  EXPECT_EQ(m_store->getHIntent(kSettings, "OptionalComponents")->toJsonFromHIntent().toStdString(),
            R"({"ZARN":true,"SNMP":false,"WBEM":false})");
  // The file has neither of these members. In a settings file that exists they read as empty
  // records; null is left for a data set that is missing, as the last check shows.
  EXPECT_TRUE(m_store->getHIntent(kSettings, "InstallationOptions")->getMemberList().isEmpty());
  EXPECT_TRUE(m_store->getHIntent(kSettings, "Unknown")->getMemberList().isEmpty());
  EXPECT_TRUE(m_store->getHIntent("CMissing", "Schedule").isNull());
}

// A whole write with an etag is refused with 127 while the stored data is not marked as synced,
// because it would overwrite local changes. Without an etag the guard does not apply.
TEST_F(LocalStoreTest, GuardMatrixOfWholeWrites) {
  const CQORVAToolsNS given = recordFrom<CQORVAToolsNS>(kValidRoot);
  struct Row {
    bool storedSynced;
    // Absent and empty are different cases: an absent etag passes the guard, an empty one is
    // checked like any other.
    std::optional<QString> etag;
    int expected;
  };
  const Row rows[] = {
      {true, std::nullopt, 0},  {true, QString(""), 0},  {true, QString("E9"), 0},
      {false, std::nullopt, 0}, {false, QString(""), 127}, {false, QString("E9"), 127},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(std::string(row.storedSynced ? "synced" : "not synced") + ", etag " +
                 (row.etag ? "'" + row.etag->toStdString() + "'" : std::string("absent")));
    const std::string stored = std::string(R"({"Mode":"ondemand","Local":"mine","etag":"old","isWriteSynced":)") +
                               (row.storedSynced ? "true" : "false") + "}";
    // Local is not among the members the write copies, so it shows whether the file is merged into
    // or replaced.
    seed("CVANTISData", stored);
    EXPECT_EQ(m_store->setQORVAToolsNS(given, row.etag, true), row.expected);
    if (row.expected == 127) {
      // Compared as raw text, so a rewrite that changed only the layout would fail too.
      EXPECT_EQ(text("CVANTISData"), stored) << "nothing written";
      continue;
    }
    EXPECT_EQ(member("CVANTISData", "Mode"), "autodeploy");
    EXPECT_EQ(member("CVANTISData", "Local"), "mine") << "members not copied stay";
    EXPECT_EQ(member("CVANTISData", "ServiceVersion"), "") << "a missing text is the getter's failure value";
    // The given record has no such member, and the write stores the integer getter's failure value
    // for it.
    EXPECT_EQ(m_store->getInteger(kRoot, "QORVAOSKELPID"), CHIntent::kIntFailure);
    EXPECT_TRUE(m_store->getBool(kRoot, "isWriteSynced"));
    // Only an etag with text replaces the stored one; an absent or empty one leaves "old".
    EXPECT_EQ(member("CVANTISData", "etag"), row.etag && !row.etag->isEmpty() ? "E9" : "old");
  }
  // One message for each of the two rows that expect 127.
  EXPECT_EQ(logCount("The ETAG and isWriteSynced flags are not matching"), 2u);
}

TEST_F(LocalStoreTest, InvalidRecordsAreRefusedBeforeAnyWrite) {
  // Both files must exist before their text is noted, so that the comparisons below have something
  // to detect a change in.
  m_store->initialize(kSettings);
  m_store->initialize(kManager);
  const std::string settingsBefore = text("CVANTISSettingsData");
  const std::string managerBefore = text("CTOLVData");

  std::string shortDelay = kValidSettings;
  // 18 is the length of "DelaySeconds":120. The shorter delay of 30 is the only change, so it
  // alone causes the refusal.
  shortDelay.replace(shortDelay.find("\"DelaySeconds\":120"), 18, "\"DelaySeconds\":30");
  EXPECT_EQ(m_store->setQORVAToolsSettingsNS(recordFrom<CQORVAToolsSettingsNS>(shortDelay), std::nullopt, true), 1);
  EXPECT_TRUE(logHas("Setting data to VANTIS settings failed as data is not valid"));
  EXPECT_EQ(text("CVANTISSettingsData"), settingsBefore);

  // Complete except for BaselineUri, which is what makes it invalid. The end of the test adds that
  // member and the same record is accepted.
  COperatingSystemSettingsNS manager = recordFrom<COperatingSystemSettingsNS>(
      R"({"ApplianceUri":"/a","EnableBxoQueuedUpdates":true,"InstallType":"FirmwareOnly",)"
      R"("InstallState":{"State":"Pending"},"InstallSchedule":{"DateTime":"D"}})");
  EXPECT_EQ(m_store->setOperatingSystemSettingsNS(manager, std::nullopt, true), 1);
  EXPECT_TRUE(logHas("Setting data to TOLV failed as data is not valid"));
  EXPECT_EQ(text("CTOLVData"), managerBefore);

  CQORVAToolsNS root = recordFrom<CQORVAToolsNS>(kValidRoot);
  // 1441 minutes is one more than a day has; the rest of the record is valid.
  root.addModifyMember(QStringLiteral("PollingIntervalInMinutes"), 1441);
  EXPECT_EQ(m_store->setQORVAToolsNS(root, std::nullopt, true), 1);
  EXPECT_TRUE(logHas("Setting data to VANTIS failed as data is not valid"));
  // The root data set was not initialized here, so its file may be absent; the member is looked at
  // only if the file exists.
  EXPECT_FALSE(exists("CVANTISData") && member("CVANTISData", "PollingIntervalInMinutes") == "1441");

  manager.addModifyMember(QStringLiteral("BaselineUri"), QStringLiteral("https://h/b.iso"));
  EXPECT_EQ(m_store->setOperatingSystemSettingsNS(manager, QString("E1"), true), 0);
  // The whole file is compared, so a member stored by mistake or left out would show.
  EXPECT_EQ(canonical(text("CTOLVData")),
            canonical(R"({"BaselineUri":"https://h/b.iso","EnableBxoQueuedUpdates":true,"InstallState":{"State":"Pending"},)"
            R"("InstallSchedule":{"DateTime":"D"},"InstallType":"FirmwareOnly","etag":"E1","isWriteSynced":true,)"
            R"("ApplianceUri":"/a"})"));
}

TEST_F(LocalStoreTest, SettingsWholeWriteMergesTheNestedRecords) {
  // RebootOptions and Schedule are present, OptionalComponents and InstallationOptions are not, so
  // both ways of merging a nested record are taken. The stored flag is true so that the guard lets
  // the empty etag pass.
  seed("CVANTISSettingsData",
       R"({"IgnoreWarnings":false,"AdditionalMessageIDs":[],"RebootOptions":{"Action":"IfNeeded","Kept":1},)"
       R"("Schedule":{"DateTime":"","Recurrence":0},"etag":"old","isWriteSynced":true})");
  ASSERT_EQ(m_store->setQORVAToolsSettingsNS(recordFrom<CQORVAToolsSettingsNS>(kValidSettings), QString(""), false),
            0);
  const HSharedPtr stored = record("CVANTISSettingsData");
  ASSERT_FALSE(stored.isNull());
  bool found = false;
  // The merge writes member by member: Action is replaced, the delay and message are added, and
  // Kept, which the given record does not know, stays.
  EXPECT_EQ(canonical(stored->gh("RebootOptions", found)),
            canonical(R"({"Action":"Always","Kept":1,"DelaySeconds":120,"RebootMessage":"bye"})"));
  // The stored Recurrence of 0 does not survive, since the merge also writes members the given
  // record lacks.
  EXPECT_EQ(canonical(stored->gh("Schedule", found)),
            canonical(R"({"DateTime":"2027-01-01T00:00:00Z","Recurrence":-3276890,"ScheduleType":"Once",)"
                      R"("ScheduleStatus":"","ScheduleOptions":"StageAlongWithDeploy"})"))
      << "a missing Recurrence is the integer getter's failure value";
  // The file had no such record, so the write logs that and makes a new one from the given values.
  EXPECT_EQ(canonical(stored->gh("OptionalComponents", found)), canonical(R"({"ZARN":true,"SNMP":false,"WBEM":true})"));
  EXPECT_TRUE(logHas("optionalCompsPtr is null"));
  EXPECT_TRUE(logHas("installOpts is null"));
  EXPECT_FALSE(logHas("rebootPtr is null"));
  // The given record says true, so a false here proves that the member was not copied.
  EXPECT_FALSE(stored->gb("IgnoreWarnings", found)) << "IgnoreWarnings stays local";
  EXPECT_EQ(stored->lcount("AdditionalMessageIDs"), 0) << "AdditionalMessageIDs stay local";
  EXPECT_EQ(stored->gs("RequestStatus", found), "Pending");
  EXPECT_EQ(stored->gi("StageRetryCount", found), 4);
  EXPECT_EQ(stored->gs("etag", found), "old");

  // Without a nested Schedule the local one stays as it is.
  std::string noSchedule = kValidSettings;
  // The closing quote and colon in the search keep it from matching ScheduleType or
  // ScheduleOptions. The text is cut up to and including the first "}," after it, comma too, so
  // what remains is still valid JSON.
  const auto at = noSchedule.find(R"("Schedule":)");
  noSchedule.erase(at, noSchedule.find("},", at) + 2 - at);
  // Taken from the record read after the first write, so it is the Schedule that the second write
  // has to leave alone.
  const std::string before = canonical(stored->gh("Schedule", found));
  ASSERT_EQ(m_store->setQORVAToolsSettingsNS(recordFrom<CQORVAToolsSettingsNS>(noSchedule), std::nullopt, false), 0);
  EXPECT_EQ(canonical(record("CVANTISSettingsData")->gh("Schedule", found)), before);
}

TEST_F(LocalStoreTest, RecordMemberWrites) {
  seed("CVANTISSettingsData",
       R"({"RebootOptions":{"Action":"IfNeeded","DelaySeconds":60,"RebootMessage":"x"},)"
       R"("Schedule":{"DateTime":"D","Recurrence":1},"etag":"old","isWriteSynced":false})");
  // A nested record can also be written by itself. It follows the same bookkeeping as other
  // members: a false flag and an empty etag change nothing.
  ASSERT_EQ(m_store->setHIntent(kSettings, "RebootOptions",
                                json(R"({"Action":"Always","DelaySeconds":120,"RebootMessage":"bye"})"), "", false),
            0);
  EXPECT_EQ(m_store->getHIntent(kSettings, "RebootOptions")->toJsonFromHIntent().toStdString(),
            R"({"Action":"Always","DelaySeconds":120,"RebootMessage":"bye"})");
  EXPECT_FALSE(m_store->getBool(kSettings, "isWriteSynced"));
  EXPECT_EQ(member("CVANTISSettingsData", "etag"), "old");

  ASSERT_EQ(m_store->setHIntent(kSettings, "Schedule", json(R"({"DateTime":"E","ScheduleStatus":"Waiting"})"), "", false),
            0);
  bool found = false;
  // As with the whole write, a Schedule given without Recurrence replaces the stored 1 with the
  // failure value.
  EXPECT_EQ(record("CVANTISSettingsData")->gh("Schedule", found)->gll("Recurrence", found), CHIntent::kIntFailure);

  ASSERT_EQ(m_store->setHIntent(kSettings, "InstallationOptions", json(R"({"Downgrade":true})"), "", false), 0);
  // The file has no InstallationOptions yet; the write notes that in the log and still answers 0.
  EXPECT_TRUE(logHas("installOptionsPtr is null"));

  const std::string before = text("CVANTISSettingsData");
  // The settings know no nested record of this name, so the record is ignored. The call still
  // answers 0 and takes over the etag.
  ASSERT_EQ(m_store->setHIntent(kSettings, "AdditionalMessageIDs", json(R"({"MessageID":"M"})"), "E5", false), 0);
  std::string expected = before;
  // 12 is the length of "etag":"old" with its quotes and colon.
  expected.replace(expected.find(R"("etag":"old")"), 12, R"("etag":"E5")");
  EXPECT_EQ(canonical(text("CVANTISSettingsData")), canonical(expected)) << "nothing stored for the member but the etag";

  // Other data sets store a copy of the record.
  ASSERT_EQ(m_store->setHIntent(kManager, "InstallState", json(R"({"State":"Pending","Custom":1})"), "", true), 0);
  // Custom is kept here, whereas the nested records of the settings are limited to their known
  // members.
  EXPECT_EQ(canonical(m_store->getHIntent(kManager, "InstallState")), canonical(R"({"State":"Pending","Custom":1})"));
  EXPECT_TRUE(m_store->getBool(kManager, "isWriteSynced"));

  // A record over a member of another kind (a JSON null reads as a text)
  // stores nothing and says so.
  const std::string nulls = R"({"InstallState":null,"Schedule":null,"etag":"old","isWriteSynced":false})";
  seed("CTOLVData", nulls);
  EXPECT_EQ(m_store->setHIntent(kManager, "InstallState", json(R"({"State":"Pending"})"), "E6", true), 1);
  // Neither E6 nor the true flag got in: a refused record leaves the bookkeeping alone as well.
  EXPECT_EQ(text("CTOLVData"), nulls);
  seed("CVANTISSettingsData", nulls);
  EXPECT_EQ(m_store->setHIntent(kSettings, "Schedule", json(R"({"DateTime":"E"})"), "E6", true), 1);
  EXPECT_EQ(text("CVANTISSettingsData"), nulls);
}

TEST_F(LocalStoreTest, InventoryWriteAndRead) {
  // FirmwareComponentCount is left out on purpose, to see what a read makes of a missing number.
  CQORVAToolsSystemInventoryNS given;
  given.addModifyMember(QStringLiteral("ComponentInventory"),
                        HIntentList{json(R"({"ComponentName":"nic","RebootRequired":"Yes"})"),
                                    json(R"({"ComponentName":"bios"})")},
                        false);
  given.addModifyMember(QStringLiteral("FailedDependencyComponents"), HIntentList{}, false);
  given.addModifyMember(QStringLiteral("ComponentCount"), 2);
  given.addModifyMember(QStringLiteral("IsInstallerSuccess"), true);
  given.addModifyMember(QStringLiteral("NodeStatus"), QStringLiteral("Ok"));
  ASSERT_EQ(m_store->setQORVAToolsSystemInventoryNS(given), 0);
  // The file matches the given record exactly, so the inventory is written whole, with no defaults
  // mixed in.
  EXPECT_EQ(canonical(text("CSystemInventory")), canonical(given.toJsonFromHIntent()));

  CQORVAToolsSystemInventoryNS out;
  ASSERT_EQ(m_store->getQORVAToolsSystemInventoryNS(out), 0);
  bool found = false;
  const HIntentList components = out.ghl("ComponentInventory", found);
  ASSERT_EQ(components.size(), 2);
  EXPECT_EQ(components[0]->gs("ComponentName", found), "nic");
  EXPECT_EQ(out.gi("ComponentCount", found), 2);
  EXPECT_TRUE(out.gb("IsInstallerSuccess", found));
  EXPECT_EQ(out.gs("NodeStatus", found), "Ok");
  // A missing count arrives as the failure value and not as 0, so it can be told from a real count
  // of none.
  EXPECT_EQ(out.gi("FirmwareComponentCount", found), CHIntent::kIntFailure);

  // The lists replace what the caller's record held under those names, also
  // an empty array read back as a text list, or a single nested record.
  CQORVAToolsSystemInventoryNS reused;
  // Both members start with a kind that the record layer would not let a list of records replace
  // directly, so the read has to clear them first.
  reused.addModifyMember(QStringLiteral("ComponentInventory"), QStringList());
  reused.addModifyMember(QStringLiteral("FailedDependencyComponents"), json(R"({"ComponentName":"old"})"), false);
  ASSERT_EQ(m_store->getQORVAToolsSystemInventoryNS(reused), 0);
  EXPECT_EQ(reused.ghl("ComponentInventory", found).size(), 2);
  EXPECT_TRUE(found);
  EXPECT_TRUE(reused.ghl("FailedDependencyComponents", found).isEmpty());
  EXPECT_TRUE(found) << "an empty list of records in place of the nested record";

  // A file with nothing but a count is no usable inventory: the read answers 1 and leaves the
  // caller's record as it was.
  seed("CSystemInventory", R"({"ComponentCount":5})");
  CQORVAToolsSystemInventoryNS untouched;
  const QString before = untouched.toJsonFromHIntent();
  EXPECT_EQ(m_store->getQORVAToolsSystemInventoryNS(untouched), 1);
  EXPECT_EQ(untouched.toJsonFromHIntent(), before);
}

// A write that cannot replace the file says so and leaves the old file.
TEST_F(LocalStoreTest, AFailedWriteIsReportedAndKeepsTheOldFile) {
  seed("CVANTISData", R"({"Mode":"ondemand"})");
  m_store->initialize(kRoot);
  m_log.stop();
  // The value alone has 200 characters and the limit is 64 bytes, so the new content cannot be
  // written in full.
  const int result = asOnAFullDisk(
      [this] { return m_store->setString(kRoot, "Mode", QString(200, QLatin1Char('x')), "", false); });
  EXPECT_EQ(result, 1);
  // The old text is complete, so the failed attempt did not cut or half-fill the file.
  EXPECT_EQ(text("CVANTISData"), R"({"Mode":"ondemand"})");
}

// A data set whose file could not be made from the defaults (a full disk)
// is not taken as made: retryFailedCreations makes it once there is room.
TEST_F(LocalStoreTest, ACreationThatFailedIsMadeOnRetry) {
  m_log.stop();
  // The defaults do not fit into 64 bytes, so it is already the creation that fails, before the
  // member is stored.
  EXPECT_EQ(
      asOnAFullDisk([this] { return m_store->setString(kSettings, "RequestStatus", "Pending", "", false); }),
      1);
  EXPECT_FALSE(m_store->isNameSpaceExists(kSettings));
  // Lazy creation has run once in this process: only the retry makes it.
  EXPECT_EQ(m_store->setString(kSettings, "RequestStatus", "Pending", "", false), 1);
  // Makes the files whose creation had failed. The same write that was refused just before now
  // finds its file.
  m_store->retryFailedCreations();
  EXPECT_EQ(m_store->setString(kSettings, "RequestStatus", "Pending", "", false), 0);
  EXPECT_EQ(member("CVANTISSettingsData", "UriBaseline"), "None") << "made from the defaults";
  EXPECT_EQ(member("CVANTISSettingsData", "RequestStatus"), "Pending");
  // Made once: a later retry leaves the file alone.
  m_store->retryFailedCreations();
  // Had the file been made again, the status would be back at the default Idle.
  EXPECT_EQ(member("CVANTISSettingsData", "RequestStatus"), "Pending");
}

// A write that fails keeps the file as it was and is noted with its reason;
// the run goes on reading what it wrote until the file changes or a write
// succeeds. A failed clear of the inventory keeps the old inventory.
TEST_F(LocalStoreTest, AFailedWriteKeepsTheFileAndTheRunReadsWhatItWrote) {
  seed("CVANTISSettingsData", R"({"RequestStatus":"Installing","isWriteSynced":true})");
  seed("CSystemInventory", R"({"ComponentInventory":[],"NodeStatus":"Staged"})");
  m_store->initialize(kSettings);
  m_store->initSystemInventoryDB();
  // Empties the list of noted failures, so that the count of 2 below covers only this test's
  // writes.
  vantis::takeWriteFailures();
  const std::string settingsBefore = text("CVANTISSettingsData");
  const std::string inventoryBefore = text("CSystemInventory");
  m_log.stop();
  {
    // Writes fail until the end of this block, so the checks after it run under normal conditions
    // again.
    vantis::test::FailingWrites full;
    EXPECT_EQ(m_store->setString(kSettings, "RequestStatus", "Activated", "", true), 1);
    EXPECT_FALSE(m_store->clearQORVAToolsSystemInventoryNS());
  }
  EXPECT_EQ(text("CVANTISSettingsData"), settingsBefore);
  EXPECT_EQ(text("CSystemInventory"), inventoryBefore);
  // The file still says Installing. The store remembers the value it could not save, so the run
  // does not fall back to an outdated status.
  EXPECT_EQ(m_store->getString(kSettings, "RequestStatus").toStdString(), "Activated");

  const QList<vantis::WriteFailure> failures = vantis::takeWriteFailures();
  // One entry for the refused member write and one for the inventory clear, in the order they
  // happened.
  ASSERT_EQ(failures.size(), 2);
  EXPECT_EQ(failures.at(0).path.toStdString(), path("CVANTISSettingsData"));
  EXPECT_EQ(failures.at(0).reason.toStdString(), "File too large");
  EXPECT_EQ(vantis::cannotWriteText(failures.at(0).path, failures.at(0).reason).toStdString(),
            "Cannot write " + path("CVANTISSettingsData") + ": File too large");

  // Another writer's file is read as it is.
  seed("CVANTISSettingsData", R"({"RequestStatus":"Staged"})");
  // The changed file wins over the remembered value: the read gives Staged and not Activated.
  EXPECT_EQ(m_store->getString(kSettings, "RequestStatus").toStdString(), "Staged");
}

TEST_F(LocalStoreTest, WholeReads) {
  // The member x shows whether a read touched the record. With no files present, all three reads
  // must log a message and leave it in place.
  CHIntent out(QStringLiteral("keep"));
  out.addModifyMember(QStringLiteral("x"), 1);
  m_store->getQORVAToolsNS(out);
  m_store->getQORVAToolsSettingsNS(out);
  m_store->getOperatingSystemSettingsNS(out);
  EXPECT_EQ(out.toJsonFromHIntent().toStdString(), R"({"x":1})");
  EXPECT_TRUE(logHas("Could not get the QORVA Tools values from DB"));
  EXPECT_TRUE(logHas("Could not get the QORVA Tools Settings values from DB"));
  EXPECT_TRUE(logHas("Could not get the TOLV NS values from DB"));
  EXPECT_FALSE(exists("CVANTISData"));

  seed("CTOLVData", R"({"BaselineUri":"u"})");
  m_store->getOperatingSystemSettingsNS(out);
  // A read that succeeds replaces the content of the record, so x is gone and does not mix with
  // the stored members.
  EXPECT_EQ(out.toJsonFromHIntent().toStdString(), R"({"BaselineUri":"u"})");
  EXPECT_EQ(m_store->setTaskSettingsNS(out, ""), 1);
  EXPECT_EQ(m_store->setTOLVTaskSettingsNS(out, ""), 1);
  EXPECT_EQ(m_store->syncTaskSettingsFromTOLV(), 1);
  EXPECT_EQ(m_store->syncTaskSettingsToTOLV(0), 1);
  EXPECT_EQ(m_store->syncFromRIS(true, true, true, true), 0);
}

// ---------------------------------------------------------------------------
// Two processes on one data set. The writers are this test program run
// again with a filter that picks ChildProcessLocalStoreWriter.Writes and
// the parent's root in the environment (the build does not register that
// suite as a case of its own).

namespace {

// The agreement between startWriter and the writer test. The root also tells the child that it is
// one; without it the writer test skips itself.
const char kChildRoot[] = "VANTIS_STORE_WRITER_ROOT";
const char kChildMember[] = "VANTIS_STORE_WRITER_MEMBER";
const char kChildCount[] = "VANTIS_STORE_WRITER_COUNT";

// Starts this program again as a writer and returns its process id, or -1 if it could not be
// started. The caller has to wait for the process.
pid_t startWriter(const std::string &member, int count) {
  const std::string self = "/proc/self/exe";
  char resolved[4096] = {};
  const ssize_t length = ::readlink(self.c_str(), resolved, sizeof resolved - 1);
  // readlink adds no ending zero. The zeroed buffer and the one byte held back supply it.
  if (length <= 0) return -1;
  std::vector<std::string> args = {resolved, "--gtest_filter=ChildProcessLocalStoreWriter.Writes"};
  std::vector<std::string> env;
  for (char **entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  env.push_back(std::string(kChildRoot) + "=" + vantis::pathRoot());
  env.push_back(std::string(kChildMember) + "=" + member);
  env.push_back(std::string(kChildCount) + "=" + std::to_string(count));
  // The pointers refer to the strings in args and env, so they are taken only after both lists are
  // complete: a list that grows may move its strings. Both must live until posix_spawn returns.
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Keeps the child's own test report out of the parent's output. Its error output still comes
  // through.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number, and the process id counts only when that number is 0.
  return rc == 0 ? pid : -1;
}

// A process ended by a signal gives -1, so a result of 0 means that the writer finished and all
// its checks passed.
int waitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The writer: member writes of 1..count to its own member of the settings.
TEST(ChildProcessLocalStoreWriter, Writes) {
  const char *root = std::getenv(kChildRoot);
  if (root == nullptr) GTEST_SKIP() << "run by the two-process tests only";
  // The writer works in the parent's root; its own would outlive a kill.
  vantis::test::removeTree(vantis::pathRoot());
  ::setenv("VANTIS_ROOT", root, 1);
  // Set after VANTIS_ROOT, because rootedPath has to use the parent's root here.
  CGlobal::g_engineTmpDir.setPath(vantis::rootedPath(QStringLiteral("/var/tmp/vantis")));
  // Member and count are read without a check; startWriter sets them together with the root.
  const QString member = QString::fromLocal8Bit(std::getenv(kChildMember));
  const int count = std::atoi(std::getenv(kChildCount));
  CRISAdapter rest(QStringLiteral("/opt/vantis/bin"), false, true);
  CJSONInterface store(false, false, rest);
  // The first failed write ends the test, so the child exits with an error that waitExit reports
  // to the parent.
  for (int value = 1; value <= count; ++value)
    ASSERT_EQ(store.setInteger(kSettings, member, value, "", false), 0) << value;
}

// Each writer changes its own member but rewrites a file that holds both. If reading and writing
// back were not one locked step, one process could put back an older value of the other's member,
// and a final count would fall short of 500.
TEST_F(LocalStoreTest, TwoProcessesLoseNoWrite) {
  const pid_t a = startWriter("WriterA", 500);
  const pid_t b = startWriter("WriterB", 500);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(waitExit(a), 0);
  EXPECT_EQ(waitExit(b), 0);
  EXPECT_EQ(m_store->getInteger(kSettings, "WriterA"), 500);
  EXPECT_EQ(m_store->getInteger(kSettings, "WriterB"), 500);
  // Both writers start without a file and may try to create it at the same moment; the defaults
  // must be there in the end.
  EXPECT_EQ(member("CVANTISSettingsData", "UriBaseline"), "None");
}

TEST_F(LocalStoreTest, AWriterKilledMidwayLeavesAWholeFile) {
  // The count is far more than the writer should reach before it is killed.
  const pid_t writer = startWriter("Killed", 1000000);
  ASSERT_GT(writer, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Until the file and the member exist, the read gives the negative failure value, so the loop
  // keeps waiting. The deadline stops it if the writer makes no progress.
  while (m_store->getInteger(kSettings, "Killed") < 50 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
  // Makes sure the signal ended the writer. If it had finished or failed earlier, nothing would
  // have been interrupted.
  ASSERT_TRUE(WIFSIGNALED(status));

  // A parser that is not part of this program judges the file, and it fails on JSON that was cut
  // short.
  const vantis::test::ChildResult parsed = vantis::test::runProgram({"python3", "-m", "json.tool", path("CVANTISSettingsData")});
  EXPECT_EQ(parsed.exitCode, 0) << parsed.output;
  const int last = m_store->getInteger(kSettings, "Killed");
  // The writer counts upwards and the loop saw at least 50, so a smaller value would mean a write
  // that was already visible had been lost.
  EXPECT_GE(last, 50);
  // The default member is still there, so the interrupted writer left the rest of the record whole
  // as well.
  EXPECT_EQ(member("CVANTISSettingsData", "RequestStatus"), "Idle");
  // The killed process's lock went with it.
  EXPECT_EQ(m_store->setInteger(kSettings, "Killed", last + 1, "", false), 0);
  EXPECT_EQ(m_store->getInteger(kSettings, "Killed"), last + 1);
}
