// Provider registration and the data-set resources of the REST client
// against bxo-sim: the registration sequence with its recovery file, the
// gzip uploads, the provider links, the readers and writers, and the
// shipped files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>
#include <string>
#include <vector>

#include "DataSetTestSupport.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CRISAdapter.h"
#include "PathRoot.h"
#include "RetCode.h"
#include "TestSupport.h"
#include "records/CBXOTaskQueueNS.h"
#include "records/COperatingSystemSettingsNS.h"
#include "records/CQORVAToolsDeployResultNS.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "records/CTOLVTaskSettingsNS.h"
#include "records/CTaskSettingsNS.h"

using vantis::test::BxoSimHarness;

namespace {

using vantis::test::validRoot;
using vantis::test::validSettings;
// References, not copies: binding them does not read the strings, so it does not matter which
// source file has its globals set up first.
const std::string &kRoot = vantis::test::kRootUri;
const std::string &kSettings = vantis::test::kSettingsUri;
const std::string &kTaskSettings = vantis::test::kTaskSettingsUri;
const std::string &kInventory = vantis::test::kInventoryUri;
const std::string kProviders = "/redfish/v1/Providers/";

// The twelve gzip uploads of a registration on the Redfish set, in order,
// with the shipped source each carries.
const std::vector<std::pair<std::string, std::string>> kUploads = {
    {"/redfish/v1/registrystore/registries/en/vantisreg.v2_9_0.vantisreg/", "VANTISRegistryEN_Redfish.json"},
    {"/redfish/v1/registrystore/registries/jp/vantisreg.v2_9_0.vantisreg/", "VANTISRegistryJP_Redfish.json"},
    {"/redfish/v1/schemastore/jp/VANTIS.v2_9_0.json/", "VANTISSchema.json"},
    {"/redfish/v1/schemastore/en/VANTIS.v2_9_0.json/", "VANTISSchema.json"},
    {"/redfish/v1/schemastore/jp/VANTISSettings.v2_9_0.json/", "VANTISSettingsSchema.json"},
    {"/redfish/v1/schemastore/en/VANTISSettings.v2_9_0.json/", "VANTISSettingsSchema.json"},
    {"/redfish/v1/schemastore/jp/VANTISTaskSettings.v2_9_0.json/", "VANTISTaskSettingsSchema.json"},
    {"/redfish/v1/schemastore/en/VANTISTaskSettings.v2_9_0.json/", "VANTISTaskSettingsSchema.json"},
    {"/redfish/v1/schemastore/jp/VANTISSystemInventory.v2_9_0.json/", "VANTISSystemInventorySchema.json"},
    {"/redfish/v1/schemastore/en/VANTISSystemInventory.v2_9_0.json/", "VANTISSystemInventorySchema.json"},
};

// A record without content, which the registration accepts as the initial inventory.
CQORVAToolsSystemInventoryNS inventory() { return CQORVAToolsSystemInventoryNS(); }

// The JSON text in canonical form (members sorted, no blanks), so that two
// texts of one document compare equal.
std::string canonical(const std::string &json) {
  // One fixed file, overwritten by each call. The two sides of a comparison are computed one after
  // the other, so they do not disturb each other.
  const std::string path = vantis::rootedPath(std::string("/var/tmp/canonical.json"));
  vantis::test::writeFile(path, json);
  // Parsing and printing again removes differences of layout and member order: {"b":1,"a":2} and
  // {"a":2,"b":1} give the same line. The path travels as an argument of its own and needs no
  // quoting inside the script.
  const vantis::test::ChildResult result = vantis::test::runProgram(
      {"python3", "-c", "import json,sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))", path});
  return result.output;
}

// Adds to the data-set fixture a private copy of the shipped files and an adapter that works on
// it. The tests may therefore delete or rewrite those files.
class ProviderTest : public vantis::test::DataSetTest {
 protected:
  void SetUp() override {
    // The build's shipped files, copied so that each test has its own
    // recovery file beside them.
    m_appDir = vantis::rootedPath(std::string("/opt/vantis/bin"));
    // The schemas folder lies beside the program folder because the adapter looks for its files
    // under ../schemas, seen from the folder it is given.
    m_schemas = vantis::rootedPath(std::string("/opt/vantis/schemas"));
    vantis::test::makeDirs(m_appDir);
    vantis::test::makeDirs(m_schemas);
    // The copy returns a text on failure and an empty one on success, so a failure shows its
    // reason.
    ASSERT_EQ(vantis::test::copyShippedSchemas(m_schemas), "");
    // A recovery file left behind would change the course of the next registration.
    QFile::remove(QString::fromStdString(sequenceFile()));
    // An ASSERT inside the called function would just end that function; this wrapper ends the
    // set-up as well.
    ASSERT_NO_FATAL_FAILURE(startSimulator("100"));
  }
  void TearDown() override {
    // The adapter goes before the base class clears up the simulator that it talks to.
    m_adapter.reset();
    DataSetTest::TearDown();
  }
  // The reference is valid until the next call. Tests with several rows fetch a new adapter in
  // each row, which also starts them as not registered.
  CRISAdapter &adapter(bool serak10 = true) {
    m_adapter = std::make_unique<CRISAdapter>(QString::fromStdString(m_appDir), false, serak10);
    return *m_adapter;
  }
  std::string stored(const std::string &path) const { return storedText(path); }
  // "METHOD PATH" of every REST request in the order received.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    for (const std::string &line : m_sim->journal()) {
      const std::string detail = BxoSimHarness::jsonField(line, "detail");
      const auto http = detail.find(" HTTP/1.1");
      // Journal entries without " HTTP/1.1" are no REST requests and are left out. "PUT /x/
      // HTTP/1.1" becomes "PUT /x/", the form in which the expected lists are written.
      if (http != std::string::npos) lines.push_back(detail.substr(0, http));
    }
    return lines;
  }
  // A whole registration without force with valid initial content.
  static void registerFully(CRISAdapter &rest) {
    // The records are made anew for each registration, so nothing that an earlier call put into
    // them is carried over. The ASSERT below ends just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    CQORVAToolsNS root = validRoot();
    CQORVAToolsSettingsNS settings = validSettings();
    CQORVAToolsSystemInventoryNS inv = inventory();
    ASSERT_EQ(rest.initializeQORVAVANTISNS(root, settings, inv, false), 0);
  }
  // Written when a failed provider could not be removed; it holds the number from which a later
  // attempt recovers.
  std::string sequenceFile() const { return m_schemas + "/VANTISRegisterSequence.json"; }
  bool logHas(const std::string &text) const { return m_log.contains(text); }

  std::string m_appDir;
  std::string m_schemas;
  std::unique_ptr<CRISAdapter> m_adapter;
};

}  // namespace

// Follows one adapter through its whole life: registration, a second call that has nothing to do,
// and removal of the provider.
TEST_F(ProviderTest, FullRegistrationInOrderThenNothingWithoutForce) {
  CRISAdapter &rest = adapter();
  CQORVAToolsNS root = validRoot();
  CQORVAToolsSettingsNS settings = validSettings();
  CQORVAToolsSystemInventoryNS inv = inventory();
  // Removes the requests of the set-up, since the whole list is compared below and one extra entry
  // would fail it.
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  ASSERT_EQ(rest.initializeQORVAVANTISNS(root, settings, inv, false), 0) << m_log.text();
  EXPECT_TRUE(rest.isProviderInitialized());

  // The provider is posted first and the data sets follow, each write with its read-back. The GET
  // entries are therefore part of the order and not searches for the provider.
  std::vector<std::string> expected = {"POST " + kProviders, "GET " + kProviders,  "PUT " + kRoot,
                                       "GET " + kRoot,       "PUT " + kSettings,   "GET " + kSettings,
                                       "PUT " + kInventory,  "GET " + kInventory,  "PUT " + kTaskSettings,
                                       "GET " + kTaskSettings};
  // The gzip uploads are not read back, so each adds a single PUT.
  for (const auto &upload : kUploads) expected.push_back("PUT " + upload.first);
  EXPECT_EQ(requests(), expected);

  // Compares what the simulator holds with the plain source files, although the uploads were sent
  // zipped. This shows that each URI received the right file and not merely some file.
  for (const auto &upload : kUploads)
    EXPECT_EQ(canonical(stored(upload.first)), canonical(vantis::test::readFile(m_schemas + "/" + upload.second)))
        << upload.first;
  bool found = false;
  // The initial task settings are stored with an empty list of tasks.
  EXPECT_EQ(CHIntent::toHIntentFromJson(QString::fromStdString(stored(kTaskSettings)))->lcount("TaskSettings"), 0);
  EXPECT_EQ(CHIntent::toHIntentFromJson(QString::fromStdString(stored(kRoot)))->gs("ServiceVersion", found), "2.9.0.0");

  clearCount();
  // Without force a registered adapter returns 0 from its own flag; the count of 0 shows that it
  // does not ask the controller.
  EXPECT_EQ(rest.initializeQORVAVANTISNS(root, settings, inv, false), 0);
  EXPECT_EQ(count(), 0);
  QString etag;
  EXPECT_TRUE(rest.doesQORVAVANTISNameSpaceExists(etag));
  EXPECT_EQ(rest.deregisterQORVAToolsNS(etag), 0);
  EXPECT_EQ(count("method=DELETE"), 1);
  // An empty text stands for no stored document, so the provider is really gone and not just asked
  // to go.
  EXPECT_EQ(stored(kProviders + "VANTIS-PROVIDER/"), "");
}

// Shows how far a registration gets with each kind of failure. A failed data set removes the
// provider again, while a failed inventory write is merely logged and the registration still
// counts.
TEST_F(ProviderTest, RegistrationFailures) {
  struct Case {
    const char *what;
    // Failure rules for the simulator, set before the call. A count of 3 covers the three attempts
    // of one call.
    std::vector<std::string> rules;
    bool invalidSettings;
    RetCode result;
    bool initialized;
    // DELETE requests, not removed providers: a refused removal is tried three times and so counts
    // 3.
    int deletes;
    const char *logLine;
  };
  // The results separate the cases: 21 when no provider was made, 1 when the provider was removed
  // after a failure, 18 when the removal failed too, and 0 when the registration stands.
  const Case cases[] = {
      {"POST refused", {"400 count=3 method=POST path=" + kProviders}, false, 21, false, 0,
       "Failed to register VANTIS as external provider"},
      {"settings invalid, provider removed", {}, true, 1, false, 1, "VANTIS provider deregistered successfully"},
      {"settings invalid, removal refused", {"500 count=3 method=DELETE"}, true, 18, false, 3,
       "Recovery file " },
      {"inventory PUT fails", {"500 count=3 method=PUT path=" + kInventory}, false, 0, true, 0,
       "Unable to PUT default value in qorvavantis/systeminventory namespace"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the provider and the documents of the row before, which would otherwise be found by
    // this one.
    ASSERT_TRUE(m_sim->controlOk("rest-clear"));
    QFile::remove(QString::fromStdString(sequenceFile()));
    CRISAdapter &rest = adapter();
    CQORVAToolsNS root = validRoot();
    CQORVAToolsSettingsNS settings = validSettings();
    // "Done" is not an accepted request status, so the record fails its check while the settings
    // data set is being made.
    if (c.invalidSettings) settings.amm("RequestStatus", QStringLiteral("Done"));
    CQORVAToolsSystemInventoryNS inv = inventory();
    for (const std::string &rule : c.rules) status(rule);
    clearCount();
    EXPECT_EQ(rest.initializeQORVAVANTISNS(root, settings, inv, false), c.result);
    EXPECT_EQ(rest.isProviderInitialized(), c.initialized);
    EXPECT_EQ(count("method=DELETE"), c.deletes);
    EXPECT_TRUE(logHas(c.logLine));
    // A refused provider has to end the sequence before a data set is written.
    if (c.result == 21) {
      EXPECT_EQ(count("method=PUT"), 0);
    }
    // The recovery file of a removal that failed is worked off by the
    // sequence's own recovery attempt once the registry is uploaded.
    EXPECT_FALSE(vantis::test::fileExists(sequenceFile()));
    if (c.result == 18) {
      EXPECT_TRUE(logHas("Recovery file " + sequenceFile() + " is created"));
      EXPECT_TRUE(logHas("VANTIS Message Catalog or schema registration is success during recovery attempt"));
      // The upload belongs to the recovery attempt within the same call, and it is made once.
      EXPECT_EQ(count("method=PUT path=" + kUploads[0].first), 1);
    }
    // Rules that were not used up would hit the next row.
    ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
  }
}

// A forced registration whose data set cannot be created removes the
// provider that the earlier sequence of this process made: the process is
// no longer registered, and the next call without force registers again.
TEST_F(ProviderTest, FailedForcedRegistrationClearsTheInitialisedFlag) {
  // The same adapter is kept for the whole test, because its flag is what is being tested.
  CRISAdapter &rest = adapter();
  ASSERT_NO_FATAL_FAILURE(registerFully(rest));
  ASSERT_TRUE(rest.isProviderInitialized());

  CQORVAToolsNS root = validRoot();
  CQORVAToolsSettingsNS invalid = validSettings();
  invalid.amm("RequestStatus", QStringLiteral("Done"));
  CQORVAToolsSystemInventoryNS inv = inventory();
  // Force makes the adapter go through the sequence although it is registered. The invalid
  // settings then end it with 1, which means that the provider was removed.
  EXPECT_EQ(rest.initializeQORVAVANTISNS(root, invalid, inv, true), 1);
  // Had the flag stayed set, the next call without force would return 0 and leave the controller
  // without a provider.
  EXPECT_FALSE(rest.isProviderInitialized());
  QString etag;
  EXPECT_FALSE(rest.doesQORVAVANTISNameSpaceExists(etag));

  clearCount();
  ASSERT_NO_FATAL_FAILURE(registerFully(rest));
  // One POST shows that the sequence ran again instead of ending at the flag.
  EXPECT_EQ(count("method=POST path=" + kProviders), 1);
  EXPECT_TRUE(rest.isProviderInitialized());
  EXPECT_TRUE(rest.doesQORVAVANTISNameSpaceExists(etag));
}

// The recovery file names the data set that could not be created; with the
// registry upload refused as well, the sequence's own recovery attempt
// leaves it for the next one.
TEST_F(ProviderTest, RecoveryFileNamesTheFailedDataSet) {
  struct Case {
    const char *what;
    // The number expected in the recovery file: 5 for the root, 4 for the settings and 2 for the
    // task settings. The further the sequence got, the lower the number.
    int sequence;
  };
  for (const Case &c : {Case{"root", 5}, Case{"settings", 4}, Case{"task settings", 2}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(m_sim->controlOk("rest-clear"));
    QFile::remove(QString::fromStdString(sequenceFile()));
    const std::string initial = m_schemas + "/VANTISTasksettings.json";
    // Kept in memory because one row deletes the file and must put it back.
    const std::string initialText = vantis::test::readFile(initial);
    CQORVAToolsNS root = validRoot();
    CQORVAToolsSettingsNS settings = validSettings();
    // An interval of 1 is not accepted, so the root record fails its check.
    if (c.sequence == 5) root.amm("PollingIntervalInMinutes", 1);
    if (c.sequence == 4) settings.amm("RequestStatus", QStringLiteral("Done"));
    if (c.sequence == 2) {
      // The task settings have no record among the arguments; their first content comes from this
      // file, so a missing file is the way to make them fail.
      ASSERT_TRUE(QFile::remove(QString::fromStdString(initial)));
    }
    CQORVAToolsSystemInventoryNS inv = inventory();
    // The refused removal is what causes the recovery file to be written.
    status("500 count=3 method=DELETE");
    // One failure is enough, because an upload is not repeated. Without it the recovery attempt in
    // the same call would succeed and delete the file before it can be looked at.
    status("500 count=1 method=PUT path=" + kUploads[0].first);
    EXPECT_EQ(adapter().initializeQORVAVANTISNS(root, settings, inv, false), 18);
    const HSharedPtr left = CHIntent::toHIntentFromJson(QString::fromStdString(vantis::test::readFile(sequenceFile())));
    ASSERT_FALSE(left.isNull());
    bool found = false;
    EXPECT_EQ(left->gi("RegisterSequence", found), c.sequence);
    if (c.sequence == 2) vantis::test::writeFile(initial, initialText);
    ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
  }
}

// Calls the recovery step directly with three hand-written files: one that leads to the schemas
// alone, one that cannot be read, and one whose registry upload fails.
TEST_F(ProviderTest, RecoveryFiles) {
  CRISAdapter &rest = adapter();
  // Holding 1: the registry is skipped, the schemas go, the file goes.
  vantis::test::writeFile(sequenceFile(), "{\"RegisterSequence\":1}");
  rest.initMsgCtgAndSchema();
  EXPECT_EQ(count("method=PUT path=" + kUploads[0].first), 0);
  // Four schemas in two languages each.
  EXPECT_EQ(count("method=PUT"), 8);
  EXPECT_FALSE(vantis::test::fileExists(sequenceFile()));

  // Not JSON: stays for the next attempt, nothing sent.
  clearCount();
  // A file that cannot be read gives no starting number, so nothing may be sent, and deleting it
  // would lose the sign that a recovery is still due.
  vantis::test::writeFile(sequenceFile(), "not json");
  rest.initMsgCtgAndSchema();
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(logHas("Failed to read from file ../schemas/VANTISRegisterSequence.json"));
  EXPECT_TRUE(vantis::test::fileExists(sequenceFile()));

  // A failed registry upload keeps the file too.
  vantis::test::writeFile(sequenceFile(), "{\"RegisterSequence\":4}");
  // With the number 4 the registry is uploaded first, unlike with 1. Its failure must keep the
  // file so that the step can be made again.
  status("500 count=1 method=PUT path=" + kUploads[0].first);
  rest.initMsgCtgAndSchema();
  EXPECT_TRUE(logHas("VANTIS Message Catalog registration failed"));
  EXPECT_TRUE(vantis::test::fileExists(sequenceFile()));
}

// The schemas go up in a fixed order, two languages each. The root and the settings schema make
// four uploads, then the missing zipped file ends the sequence before the inventory schema.
TEST_F(ProviderTest, MissingTaskSettingsSchemaStopsTheUploadAfterFourPuts) {
  ASSERT_TRUE(QFile::remove(QString::fromStdString(m_schemas + "/VANTISTasksettings_Redfish_zipped.json.gz")));
  CRISAdapter &rest = adapter();
  QString unused;
  EXPECT_EQ(rest.registerSchemas(unused), 1);
  EXPECT_EQ(count("method=PUT"), 4);

  CQORVAToolsNS root = validRoot();
  CQORVAToolsSettingsNS settings = validSettings();
  CQORVAToolsSystemInventoryNS inv = inventory();
  // The same failure within a registration is logged but does not change the result: the provider
  // and the data sets stay.
  EXPECT_EQ(rest.initializeQORVAVANTISNS(root, settings, inv, true), 0);
  EXPECT_TRUE(logHas("Failed to PUT values to /redfish/v1/schemastore/en/VANTIS.v2_9_0.json/ schemas"));
}

// A reader checks what it received before it touches the caller's record, so a failed read leaves
// the old content whole. A good read replaces the record and does not merge into it.
TEST_F(ProviderTest, ReadersKeepTheRecordOnFailure) {
  CRISAdapter &rest = adapter();
  QString etag;
  CQORVAToolsNS root;
  // A member that the data sets do not have. Its presence later tells whether the record was left
  // alone or replaced.
  root.amm("Marker", 1);
  CQORVAToolsSettingsNS settings;
  CTaskSettingsNS tasks;
  // Nothing is stored yet. The root and settings readers pass on the 72 of the failed request,
  // while the task settings reader answers 1.
  EXPECT_EQ(rest.getQORVAToolsNS(root, etag), 72);
  EXPECT_EQ(rest.getQORVAToolsSettingsNS(settings, etag), 72);
  EXPECT_EQ(rest.getTaskSettingsNS(tasks, etag), 1);

  ASSERT_TRUE(vantis::test::listTestProvider(*m_sim));
  // The request succeeds here, but the interval of 1 fails the check of the record. The 1 thus
  // comes from the content and not from the transfer.
  put(kRoot, "{\"PollingIntervalInMinutes\":1}");
  EXPECT_EQ(rest.getQORVAToolsNS(root, etag), 1);
  bool found = false;
  EXPECT_EQ(root.gi("Marker", found), 1);
  EXPECT_FALSE(root.hasMember("PollingIntervalInMinutes"));

  CQORVAToolsNS valid = validRoot();
  EXPECT_EQ(rest.putQORVAToolsNS(valid, etag), 0);
  EXPECT_EQ(rest.getQORVAToolsNS(root, etag), 0);
  // The marker is gone because the valid document took the place of the whole record.
  EXPECT_FALSE(root.hasMember("Marker"));

  // Invalid records are never sent.
  clearCount();
  // An empty record lacks what the root check asks for, so it is stopped before a request is made.
  CQORVAToolsNS invalid;
  EXPECT_EQ(rest.putQORVAToolsNS(invalid, etag), 1);
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(logHas("Failed to put into qorvavantis name space"));
}

// A patch of one member takes that member out of a full record and sends it alone. The caller
// names the member and its kind, and a name or kind that does not fit ends the call with 1.
TEST_F(ProviderTest, SingleMemberPatchBodies) {
  CRISAdapter &rest = adapter();
  ASSERT_TRUE(vantis::test::listTestProvider(*m_sim));
  put(kSettings, "{\"RequestStatus\":\"Idle\"}");
  CQORVAToolsSettingsNS settings;
  auto schedule = HSharedPtr::create();
  schedule->amm("DateTime", QStringLiteral("2026-01-01T00:00:00Z"));
  settings.amm("Schedule", schedule, true);
  HIntentList ids;
  // Two entries, so that the list is seen to arrive as a list and not just with its first element.
  for (const char *id : {"A", "B"}) {
    auto entry = HSharedPtr::create();
    entry->amm("MessageID", QString::fromLatin1(id));
    ids.append(entry);
  }
  settings.amm("AdditionalMessageIDs", ids, true);
  settings.amm("WaitTimeInSeconds", 30);
  QString etag;

  struct Case {
    const char *member;
    int kind;
    RetCode result;
    // A null pointer marks the rows in which no request may be sent.
    const char *body;
  };
  // "Missing" is not in the record, and 7 is none of the member kinds used here. In both rows the
  // call must fail before it sends.
  const Case cases[] = {
      {"Schedule", MEMBER_HINTENT, 0, "{\"Schedule\":{\"DateTime\":\"2026-01-01T00:00:00Z\"}}"},
      {"AdditionalMessageIDs", MEMBER_HINTENT_LIST, 0, "{\"AdditionalMessageIDs\":[{\"MessageID\":\"A\"},{\"MessageID\":\"B\"}]}"},
      {"WaitTimeInSeconds", MEMBER_INT, 0, "{\"WaitTimeInSeconds\":30}"},
      {"Missing", MEMBER_STRING, 1, nullptr},
      {"WaitTimeInSeconds", 7, 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.member);
    clearCount();
    EXPECT_EQ(rest.patchQORVAToolsSettingsNS(settings, c.member, c.kind, etag), c.result);
    if (c.body == nullptr) {
      EXPECT_EQ(count(), 0);
      continue;
    }
    EXPECT_EQ(count("method=PATCH path=" + kSettings), 1);
    // The PATCH is the request before the read-back.
    const std::vector<std::string> order = requests();
    // Needed before the index below: with fewer than two requests the subtraction would wrap
    // around.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[order.size() - 2], "PATCH " + kSettings);
  }
  bool found = false;
  const HSharedPtr now = CHIntent::toHIntentFromJson(QString::fromStdString(stored(kSettings)));
  // The patches of the loop have added up in one stored document, and the status that was there
  // before is still in it. A write of the whole record would have removed it.
  EXPECT_EQ(now->ghl("AdditionalMessageIDs", found).size(), 2);
  EXPECT_EQ(now->gs("RequestStatus", found), "Idle");
}

// Goes through the writers with their own record types, where the URI is chosen by the method and
// not passed in by the test.
TEST_F(ProviderTest, UrisOfBothSets) {
  struct Case {
    bool serak10;
    const char *what;
    std::string uri;
  };
  const Case cases[] = {
      {true, "settings", kSettings},
      {false, "settings", "/rest/v1/systems/1/qorvavantis/settings"},
      {true, "tolv", "/redfish/v1/systems/1/qorvaserversettings/tasksettings/"},
      {false, "tolv", "/rest/v1/systems/1/qorvaserversettings/tasksettings"},
      {true, "baseline", "/redfish/v1/systems/1/qorvaserversettings/firmwaredriverbaselinesettings/"},
      {true, "deployresults", kRoot + "deployresults/"},
  };
  ASSERT_TRUE(vantis::test::listTestProvider(*m_sim));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.uri);
    CRISAdapter &rest = adapter(c.serak10);
    // The value starts as 1 and each writer sends 2, so the stored document shows that the write
    // went to this URI.
    put(c.uri, "{\"x\":1}");
    clearCount();
    QString etag;
    // Made a string so that == compares the text and not the addresses.
    const std::string what = c.what;
    // Starts as a failure, so a row that set no result could not pass.
    RetCode result = 1;
    if (what == "settings") {
      CQORVAToolsSettingsNS settings;
      settings.amm("x", 2);
      result = rest.patchQORVAToolsSettingsNS(settings, "x", MEMBER_INT, etag);
    } else if (what == "tolv") {
      CTOLVTaskSettingsNS tasks;
      tasks.amm("x", 2);
      result = rest.patchTOLVTaskSettingsNS(tasks, etag);
    } else if (what == "baseline") {
      COperatingSystemSettingsNS os;
      os.amm("x", 2);
      result = rest.patchOperatingSystemSettingsNS(os, "x", MEMBER_INT, etag);
    } else {
      CQORVAToolsDeployResultNS results;
      results.amm("x", 2);
      result = rest.putQORVAToolsDeployResultNS(results, etag);
    }
    EXPECT_EQ(result, 0);
    // The write and its read-back, both to the same URI. A request that went elsewhere would make
    // this 1 or 0.
    EXPECT_EQ(count("path=" + c.uri), 2);
    // The document has one member, so a patch that merges and a put that replaces leave the same
    // text behind.
    EXPECT_EQ(canonical(stored(c.uri)), canonical("{\"x\":2}"));
  }
}

// Three layouts of the provider list: a foreign provider with a similar link, the program's own
// provider with its link in other letters, and the legacy list.
TEST_F(ProviderTest, ProviderLinks) {
  // The infrastructure manager's provider lists its server settings before
  // a resource ending like the program's: not the program's provider.
  put(kProviders + "7/", "{\"Resources\":[{\"href\":\"/redfish/v1/systems/1/qorvaserversettings/\",\"Type\":\"T\"},"
                         "{\"href\":\"/redfish/v1/x/qorvavantis/\",\"Type\":\"X\"}]}");
  CRISAdapter &rest = adapter();
  QString providerUri, link, type, serverSettings, etag;
  // Finding no provider is not an error. The result is 0, the provider URI stays empty, and the
  // link of the server settings is still delivered.
  EXPECT_EQ(rest.getRISLinksForQORVAToolsAndOSSettings(providerUri, link, type, serverSettings), 0);
  EXPECT_TRUE(providerUri.isEmpty());
  EXPECT_EQ(serverSettings, "/redfish/v1/systems/1/qorvaserversettings/");
  clearCount();
  EXPECT_EQ(rest.deregisterQORVAToolsNS(etag), 0);
  // With no provider found there is nothing to delete, so the removal returns 0 without a DELETE.
  // Provider 7, which has a similar resource, must not be touched.
  EXPECT_EQ(count("method=DELETE"), 0);

  // The link is second in its list and written QorvaVantis, so the search has to look past the
  // first resource and ignore upper and lower case. Provider 7 is still listed and must not end
  // the search.
  put(kProviders + "8/", "{\"Resources\":[{\"href\":\"/redfish/v1/systems/1/other/\"},"
                         "{\"href\":\"/redfish/v1/systems/1/QorvaVantis/\",\"Type\":\"#VANTIS.v2_9_0.VANTIS\"}]}");
  EXPECT_EQ(rest.getRISLinksForQORVAToolsAndOSSettings(providerUri, link, type, serverSettings), 0);
  EXPECT_EQ(providerUri.toStdString(), kProviders + "8/");
  EXPECT_EQ(type, "#VANTIS.v2_9_0.VANTIS");

  // The legacy set lists its members under links/Member with href.
  CRISAdapter &legacy = adapter(false);
  // The adapter was replaced just above, so the reference named rest must not be used from here
  // on.
  put("/rest/v1/Providers", "{\"links\":{\"Member\":[{\"href\":\"/rest/v1/Providers/3\"}]}}");
  put("/rest/v1/Providers/3", "{\"Resources\":[{\"href\":\"/rest/v1/systems/1/qorvavantis\",\"Type\":\"VANTIS.2.9.0\"}]}");
  // Emptied because it still holds the URI found before, which could pass for an answer of this
  // call.
  providerUri.clear();
  EXPECT_EQ(legacy.getRISLinksForQORVAToolsAndOSSettings(providerUri, link, type, serverSettings), 0);
  EXPECT_EQ(providerUri, "/rest/v1/Providers/3");
}

// A search that could not ask the controller is no proof that there is no
// provider to remove; one that found the provider before failing still
// removes it.
TEST_F(ProviderTest, DeregistrationWhoseSearchFails) {
  CRISAdapter &rest = adapter();
  ASSERT_NO_FATAL_FAILURE(registerFully(rest));
  QString etag;

  clearCount();
  // Uses up the three attempts of the search. The rule is then spent, which is why the question
  // for the provider below gets a normal answer.
  status("500 count=3 method=GET path=" + kProviders);
  // 18 and not 0: the caller must not believe that the provider is gone when the list could not be
  // read.
  EXPECT_EQ(rest.deregisterQORVAToolsNS(etag), 18);
  EXPECT_EQ(count("method=DELETE"), 0);
  EXPECT_TRUE(rest.doesQORVAVANTISNameSpaceExists(etag));

  // Listed after the program's provider, a member that cannot be read ends
  // the search after the program's provider was found.
  put(kProviders + "zz/", "{\"Resources\":[{\"href\":\"/redfish/v1/systems/1/other/\"}]}");
  status("500 count=3 method=GET path=" + kProviders + "zz/");
  // The provider was already known when the search broke off, so the removal goes on and the
  // failed read does not show in the result.
  EXPECT_EQ(rest.deregisterQORVAToolsNS(etag), 0);
  EXPECT_EQ(count("method=DELETE"), 1);
  EXPECT_FALSE(rest.doesQORVAVANTISNameSpaceExists(etag));
}

// Two separate matters: reading the task queue on both sets, and where the root record gets its
// staging folder from.
TEST_F(ProviderTest, TaskQueueAndInitialContent) {
  QString etag;
  CBXOTaskQueueNS queue;
  queue.amm("Marker", 1);
  CRISAdapter &old = adapter(false);
  // On the legacy set the call returns 0 without a request and leaves the record as it was. A
  // caller cannot take the 0 as a sign of fresh content.
  EXPECT_EQ(old.getBXOTaskQueueNS(queue, etag), 0);
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(queue.hasMember("Marker"));

  CRISAdapter &rest = adapter();
  put("/redfish/v1/updateService/updatetaskqueue/", "{\"Members@odata.count\":0,\"Members\":[]}");
  EXPECT_EQ(rest.getBXOTaskQueueNS(queue, etag), 0);
  EXPECT_FALSE(queue.hasMember("Marker"));
  bool found = false;
  EXPECT_EQ(queue.gll("Members@odata.count", found), 0);
  // A missing member could also give 0, so the flag is what proves that the count was read.
  EXPECT_TRUE(found);

  // A local root copy keeps the caller's staging folder.
  ASSERT_TRUE(vantis::test::listTestProvider(*m_sim));
  CQORVAToolsNS root = validRoot();
  // A value that differs from the default, so that keeping it and replacing it can be told apart.
  root.amm("StagingDirectory", QStringLiteral("/var/tmp/mine/staging"));
  CHIntent local;
  local.amm("x", 1);
  bool written = false;
  // The folder must exist before the local copy can be written into it.
  vantis::test::makeDirs(vantis::rootedPath(std::string("/etc/config/vantis")));
  // The content of the copy does not matter here; that the file exists is what makes the
  // difference to the call below.
  CHIntent::updateJsonFile(HSharedPtr::create(local), "CVANTISData", written);
  ASSERT_TRUE(written);
  EXPECT_EQ(rest.initQORVAToolsNS(root, etag), 0);
  EXPECT_EQ(root.gs("StagingDirectory", found), "/var/tmp/mine/staging");
  // Without the local copy the same call sets the default folder, although the record still holds
  // the caller's one.
  ASSERT_TRUE(CHIntent::deleteJsonFile("CVANTISData"));
  EXPECT_EQ(rest.initQORVAToolsNS(root, etag), 0);
  QString temp;
  CGlobal::getTempPath(temp);
  // The expected path is built from the program's own temporary folder, so the test does not
  // depend on where that lies.
  EXPECT_EQ(root.gs("StagingDirectory", found), QDir(temp).filePath("vantis/stagingdirectory"));
}

// The shipped files parse, the registries carry every message key in both
// languages, and what the tests above wrote validates against the schemas.
TEST_F(ProviderTest, ShippedFiles) {
  for (const char *set : {"Redfish", "Legacy"}) {
    for (const char *language : {"EN", "JP"}) {
      // Both sets and both languages give four registry files, for example
      // VANTISRegistryEN_Redfish.json.
      const std::string name = std::string("VANTISRegistry") + language + "_" + set + ".json";
      const HSharedPtr registry = CHIntent::toHIntentFromJson(QString::fromStdString(vantis::test::readFile(m_schemas + "/" + name)));
      ASSERT_FALSE(registry.isNull()) << name;
      bool found = false;
      const HSharedPtr messages = registry->gh("Messages", found);
      ASSERT_TRUE(found) << name;
      // Goes through the codes 0 to 299. A new code in this range that has a message ID must
      // therefore get its text in the four registries, or this test fails. A higher code would
      // need a higher limit here.
      for (RetCode code = 0; code < 300; ++code) {
        const QString key = convertRetCodeToMessageID(code);
        // Codes without a message ID give an empty key and need no registry entry.
        if (!key.isEmpty()) {
          EXPECT_TRUE(messages->hasMember(key)) << name << " lacks " << key.toStdString();
        }
      }
    }
  }
  const QDir shipped(QString::fromStdString(m_schemas));
  // Takes the files from the folder and not from a list, so a newly shipped JSON file is checked
  // as well.
  for (const QString &name : shipped.entryList({"*.json"}, QDir::Files)) {
    QString text;
    ASSERT_TRUE(CGlobal::readFromFile(text, shipped.filePath(name)));
    EXPECT_FALSE(CHIntent::toHIntentFromJson(text).isNull()) << name.toStdString();
  }

  // Registers with the valid records so that the documents checked below are those that the
  // program itself sent and the simulator stored.
  CRISAdapter &rest = adapter();
  CQORVAToolsNS root = validRoot();
  CQORVAToolsSettingsNS settings = validSettings();
  CQORVAToolsSystemInventoryNS inv = inventory();
  ASSERT_EQ(rest.initializeQORVAVANTISNS(root, settings, inv, false), 0);
  // Pairs each data set with the plain schema file that describes it; the pairs must fit together,
  // or a valid document would be reported as wrong.
  const std::pair<std::string, std::string> sets[] = {{kRoot, "VANTISSchema.json"},
                                                      {kSettings, "VANTISSettingsSchema.json"},
                                                      {kTaskSettings, "VANTISTaskSettingsSchema.json"},
                                                      {kInventory, "VANTISSystemInventorySchema.json"}};
  for (const auto &set : sets) {
    const std::string document = m_work + "/document.json";
    vantis::test::writeFile(document, stored(set.first));
    // The validator raises an exception for a document that breaks its schema, and python then
    // ends with a code other than 0. The test needs python3 with the jsonschema module; without it
    // the import fails and the output says so.
    const vantis::test::ChildResult check = vantis::test::runProgram(
        {"python3", "-c",
         "import json,sys,jsonschema; jsonschema.validate(json.load(open(sys.argv[1])), json.load(open(sys.argv[2])))",
         document, m_schemas + "/" + set.second});
    EXPECT_EQ(check.exitCode, 0) << set.first << ": " << check.output;
  }
}
