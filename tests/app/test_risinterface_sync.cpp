// The exchange with the infrastructure manager against bxo-sim: the test
// plays the infrastructure manager (its provider on, its two data sets
// seeded) and reads what the program wrote.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DataSetTestSupport.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "Constants.h"
#include "TestSupport.h"

using vantis::test::BxoSimHarness;
using vantis::test::validRoot;
using vantis::test::validSettings;

namespace {

// Tests work on two sides of one exchange: kRoot, kSettings and kTaskSettings name the program's
// own data sets, kBaseline and kManagerTasks the infrastructure manager's. A typical test writes a
// manager data set straight to the simulator, lets the store load or synchronise it, then compares
// the stored data sets, the log and the number of requests with what it expects.
const std::string &kRoot = vantis::test::kRootUri;
const std::string &kSettings = vantis::test::kSettingsUri;
const std::string &kTaskSettings = vantis::test::kTaskSettingsUri;
const std::string &kBaseline = vantis::test::kBaselineUri;
const std::string &kManagerTasks = vantis::test::kManagerTasksUri;
// Ends with a slash because a test forms a queue entry's URI by appending the entry's number, as
// in kQueue + "1/".
const std::string kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";

// The manager's baseline settings with a request in `state`; `extra`
// members (",\"Name\":value") take the place of the defaults of that name.
std::string baseline(const std::string &state, const std::string &extra = std::string(),
                     const std::string &installStateExtra = std::string()) {
  // Both extra strings are pasted in after an existing member, so a non-empty one has to begin
  // with its own comma. InstallState is written unconditionally and has no default to replace;
  // naming it in `extra` would give the document two members of that name.
  std::string text = "{";
  // The second half of each pair is finished JSON text: strings carry their own escaped quotes,
  // while false stays bare and so arrives as a boolean.
  const std::pair<const char *, const char *> defaults[] = {{"BaselineUri", "\"http://depot/b.iso\""},
                                                            {"InstallType", "\"FirmwareOnly\""},
                                                            {"EnableBxoQueuedUpdates", "false"}};
  // A default is dropped when its quoted name occurs in `extra`, so that no member appears twice.
  // With `extra` set to ,"InstallType":"FirmwareOnlyOffline" the default FirmwareOnly is left out,
  // while BaselineUri and EnableBxoQueuedUpdates stay. The search is plain text, so a value
  // spelled exactly like a quoted default name would drop that default too.
  for (const auto &member : defaults)
    if (extra.find("\"" + std::string(member.first) + "\"") == std::string::npos)
      text += "\"" + std::string(member.first) + "\":" + member.second + ",";
  // Each default kept so far ended in a comma; InstallState follows them in any case, so the text
  // stays valid JSON even when `extra` replaces the three defaults.
  return text + "\"InstallState\":{\"State\":\"" + state + "\",\"MessageID\":\"VANTIS.2.9.0.Success\"" +
         installStateExtra + "}" + extra + "}";
}

// Holds one store and the adapter it works through, both rebuilt on demand by make(). Tests change
// data either through the store, which is the program's way, or with put() and putRecord(), which
// go past the store and leave its cached copy as it was.
class SyncTest : public vantis::test::DataSetTest {
 protected:
  void SetUp() override {
    // The waits for the simulator's replies (30 s on the scaled clock, 3 s
    // here) must outlast a loaded machine's delays: a write whose reply came
    // too late is sent again, and these tests count the requests.
    ASSERT_NO_FATAL_FAILURE(startSimulator("10"));
    // The program's provider serves its own areas only; the infrastructure
    // manager's areas come and go with its provider.
    put("/redfish/v1/Providers/VANTIS-PROVIDER/", "{\"Resources\":[{\"href\":\"" + kRoot + "\"}]}");
    // The manager's provider has to be on before a test writes kBaseline or kManagerTasks, since
    // those areas exist only while it runs.
    ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
    CQORVAToolsNS root = validRoot();
    // Makes the manager the current requestor. With another requestor syncQORVAToolstoOS returns 0
    // without reading or reporting anything, so the report tests would have nothing to look at.
    root.amm("OperationRequestor", QStringLiteral("QorvaTollis"));
    putRecord(kRoot, root);
    putRecord(kSettings, validSettings());
    make();
  }
  void TearDown() override {
    // The store was built on a reference to the adapter, so it goes first; both are gone before
    // the base class takes down its part of the fixture.
    m_store.reset();
    m_adapter.reset();
    DataSetTest::TearDown();
  }
  CRISInterface &make(bool special = false) {
    // The old store is destroyed before the assignment below replaces the adapter it refers to. A
    // reference returned by an earlier make() dangles from here on, which is why tests take a new
    // one after each call.
    m_store.reset();
    m_adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), special, true);
    m_store = std::make_unique<CRISInterface>(*m_adapter, special);
    return *m_store;
  }
  CRISInterface &store() { return *m_store; }
  // Seeds the manager's baseline settings and loads them into the store.
  void seedManager(const std::string &json) {
    // put() alone would leave the store with its old copy. Dropping the data set first makes
    // initialize() read the new document. The ASSERT leaves only this helper: after a failure the
    // calling test still runs on.
    put(kBaseline, json);
    store().unInitialize(OS_SETTINGS_NS);
    ASSERT_EQ(store().initialize(OS_SETTINGS_NS, m_etag, false), 0);
  }
  // Reads the stored data set and not the store's cache, so it shows what was really written. The
  // found flag is discarded; callers compare the value alone.
  QString settingsText(const char *member) {
    bool found = false;
    return stored(kSettings)->gs(member, found);
  }
  // The result is null when the data set has no InstallState, so a test whose document may lack
  // one has to check before using it.
  HSharedPtr managerInstallState() {
    bool found = false;
    return stored(kBaseline)->gh("InstallState", found);
  }
  // Goes through the store under test, so it causes requests of its own; tests that count requests
  // call clearCount() after it.
  void setSettings(const char *member, const QString &value) {
    ASSERT_EQ(store().setString(QORVATOOLS_SETTINGS_NS, member, value, m_etag), 0);
  }

  // Declared before m_store because members are destroyed in reverse order: the store goes before
  // the adapter it refers to even if TearDown() did not reset them.
  std::unique_ptr<CRISAdapter> m_adapter;
  std::unique_ptr<CRISInterface> m_store;
  QString m_etag;
};

}  // namespace

TEST_F(SyncTest, Validation) {
  struct Case {
    std::string document;
    RetCode result;
  };
  // The cache as it starts passes.
  EXPECT_EQ(store().validateTOLVNameSpace(), 0);
  // Result 0 means accepted, 1 refused. Member names and InstallType values match in any case, as
  // baselineuri and firmwareandosdrivers show, but types are strict: ForceInstall given as the
  // string "true" is refused. WaitTimeInSeconds is refused by this store, which is made with
  // special false. An unknown member inside InstallState fails the document just as one at the top
  // level does.
  std::vector<Case> cases = {
      {"{\"baselineuri\":\"x\",\"APPLIANCEURI\":\"y\",\"@odata.type\":\"#T\",\"Modified\":1,\"Name\":\"n\","
       "\"Type\":\"t\",\"BaselineUriTimestamp\":\"z\",\"InstallSchedule\":{},\"EnableBxoQueuedUpdates\":true}",
       0},
      {"{\"ForceInstall\":true,\"InstallType\":\"firmwareandosdrivers\"}", 0},
      {"{\"ForceInstall\":\"true\"}", 1},
      {"{\"InstallType\":\"Everything\"}", 1},
      {"{\"WaitTimeInSeconds\":30}", 1},
      {"{\"InstallState\":{\"State\":\"ActivateFailed\"}}", 1},
      {"{\"InstallState\":{\"State\":\"Pending\",\"Extra\":1}}", 1},
      {"{\"InstallState\":\"Pending\"}", 1},
      {"{\"InstallState\":{\"State\":\"Pending\",\"MessageID\":\"m\",\"AdditionalMessageIDs\":[],"
       "\"InstalledStateTimestamp\":\"t\",\"UpdateSubOperationAllowed\":\"u\","
       "\"InstallOrStageOccurredViaMode\":\"v\"}}",
       0},
  };
  // Each state is tried alone in InstallState. The lower-case "scheduled" shows that case is
  // ignored here too. Spelling does matter: ActivationFailed passes, while ActivateFailed in the
  // table above is refused.
  for (const char *state : {"Uninitialized", "NotFound", "Pending", "Staging", "Staged", "StageFailed", "Installing",
                            "InstalledPendingReboot", "InstallFailed", "Activating", "Activated", "ActivationFailed",
                            "ScheduleFailed", "scheduled"})
    cases.push_back({"{\"InstallState\":{\"State\":\"" + std::string(state) + "\"}}", 0});
  // One store serves all the cases; seedManager() reloads the data set each time, so no verdict
  // depends on the document before it.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    seedManager(c.document);
    EXPECT_EQ(store().validateTOLVNameSpace(), c.result);
  }
  // The message names the enclosing object for a nested member and leaves it out for a top-level
  // one.
  EXPECT_TRUE(m_log.contains("VANTIS cannot understand member Extra in InstallState on qorvaserversettings"));
  EXPECT_TRUE(m_log.contains("VANTIS cannot understand member WaitTimeInSeconds on qorvaserversettings"));
}

TEST_F(SyncTest, ForceTypes) {
  struct Case {
    const char *document;
    bool rewrite, downgrade, firmware, software;
  };
  // Rewrite and Downgrade need both ForceInstall true and a known InstallType. FirmwareOnly
  // follows from the two firmware types; the shown unforced case sets it as well.
  // FirmwareAndOSDrivers sets both the firmware and the software flag when forced, and neither
  // when not. An unknown type leaves the four flags false, even with ForceInstall, and is still no
  // error.
  const Case cases[] = {
      {"{\"ForceInstall\":true,\"InstallType\":\"FirmwareOnly\"}", true, true, true, false},
      {"{\"ForceInstall\":true,\"InstallType\":\"FirmwareOnlyOffline\"}", true, true, true, false},
      {"{\"ForceInstall\":true,\"InstallType\":\"FirmwareAndOSDrivers\"}", true, true, true, true},
      {"{\"InstallType\":\"FirmwareOnly\"}", false, false, true, false},
      {"{\"ForceInstall\":false,\"InstallType\":\"FirmwareAndOSDrivers\"}", false, false, false, false},
      {"{\"ForceInstall\":true,\"InstallType\":\"Other\"}", false, false, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.document);
    COperatingSystemSettingsNS os;
    // Assigns through the base class so that the parsed members replace those of `os` while the
    // object keeps the derived type that setInstallForceType takes.
    static_cast<CHIntent &>(os) = *CHIntent::toHIntentFromJson(c.document);
    HSharedPtr options = HSharedPtr::create();
    EXPECT_EQ(CRISInterface::setInstallForceType(os, options), 0);
    // The four members are present in this order even when their value is false; a reader of the
    // options need not handle a missing one.
    EXPECT_EQ(options->getMemberList(), QStringList({"Rewrite", "Downgrade", "FirmwareOnly", "SoftwareOnly"}));
    bool found = false;
    EXPECT_EQ(options->gb("Rewrite", found), c.rewrite);
    EXPECT_EQ(options->gb("Downgrade", found), c.downgrade);
    EXPECT_EQ(options->gb("FirmwareOnly", found), c.firmware);
    EXPECT_EQ(options->gb("SoftwareOnly", found), c.software);
  }
}

TEST_F(SyncTest, CopyingTheRequest) {
  struct Case {
    const char *what;
    std::string document;
    bool queued;
    bool special;
    const char *requestStatusBefore;
    const char *requestStatus;  // after
    const char *uriBaseline;
    const char *operationMode;
    RetCode result;
  };
  // Unqueued, a Pending request is taken and its URI copied, with "NULL" or an empty URI becoming
  // "None". A Staged request is taken only in queued mode, and the URI then stays "None". The
  // Offline install type needs a special store and switches OperationMode to Offline. "pending"
  // against "Pending" counts as the same state, so the lower-case text is left alone. A request
  // that is not taken still returns 0.
  const Case cases[] = {
      {"pending", baseline("Pending"), false, false, "Idle", "Pending", "http://depot/b.iso", "Online", 0},
      {"NULL baseline", baseline("Pending", ",\"BaselineUri\":\"NULL\""), false, false, "Idle", "Pending", "None",
       "Online", 0},
      {"empty baseline", baseline("Pending", ",\"BaselineUri\":\"\""), false, false, "Idle", "Pending", "None",
       "Online", 0},
      {"queued staged", baseline("Staged"), true, false, "Idle", "Staged", "None", "Online", 0},
      {"queued, same state", baseline("Pending"), true, false, "pending", "pending", "None", "Online", 0},
      {"not queued staged", baseline("Staged"), false, false, "Idle", "Idle", "None", "Online", 0},
      {"offline outside", baseline("Pending", ",\"InstallType\":\"FirmwareOnlyOffline\""), false, false, "Idle",
       "Idle", "None", "Online", 0},
      {"offline special", baseline("Pending", ",\"InstallType\":\"FirmwareOnlyOffline\",\"WaitTimeInSeconds\":45"),
       false, true, "Idle", "Pending", "http://depot/b.iso", "Offline", 0},
      {"uninitialized", baseline("Uninitialized", "", ",\"UpdateSubOperationAllowed\":\"Stage\""), false, false,
       "Idle", "Idle", "None", "Online", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each case, because `special` is fixed at construction and nothing cached may
    // carry over.
    CRISInterface &s = make(c.special);
    putRecord(kSettings, validSettings());
    // Set after putRecord(), which would otherwise overwrite it with the status from
    // validSettings().
    setSettings("RequestStatus", c.requestStatusBefore);
    seedManager(c.document);
    // Cleared last, so that the requests made while seeding are not counted against the
    // synchronisation.
    clearCount();
    EXPECT_EQ(s.syncOStoQORVATools(m_etag, c.queued), c.result);
    EXPECT_EQ(settingsText("RequestStatus"), c.requestStatus);
    EXPECT_EQ(settingsText("UriBaseline"), c.uriBaseline);
    EXPECT_EQ(settingsText("OperationMode"), c.operationMode);
    bool found = false;
    const HSharedPtr now = stored(kSettings);
    // The copy must leave members it has no value for in place; Schedule stands for these.
    EXPECT_FALSE(now->gh("Schedule", found).isNull());
    // Works out from the table whether the request was taken: Idle to Pending is a change, pending
    // to pending is not. The settings checked below are expected only after a change.
    const bool taken = std::string(c.requestStatus) != c.requestStatusBefore;
    if (taken) {
      EXPECT_TRUE(now->gb("IgnoreWarnings", found));
      EXPECT_TRUE(now->gh("InstallationOptions", found)->gb("FirmwareOnly", found));
      // Queued mode carries over the manager's message ID, here the one baseline() writes;
      // otherwise the program's own message ID ends up empty.
      EXPECT_EQ(now->gs("MessageID", found), c.queued ? "VANTIS.2.9.0.Success" : "");
    }
    if (c.special) {
      EXPECT_EQ(now->gi("WaitTimeInSeconds", found), 45);
    }
    // Although the request status stays Idle, an Uninitialized state still passes on the allowed
    // sub-operation, and two PATCH requests are expected for the pass.
    if (std::string(c.what) == "uninitialized") {
      EXPECT_EQ(now->gs("UpdateSubOperationAllowed", found), "Stage");
      EXPECT_EQ(count("method=PATCH"), 2);
    }
    if (std::string(c.what) == "not queued staged") {
      EXPECT_TRUE(m_log.contains("Could not sync the values as OS Settings State is: Staged"));
      EXPECT_FALSE(now->gb("EnableBxoQueuedUpdates", found));
    }
  }
  EXPECT_TRUE(m_log.contains("Not syncing the values from TOLV, as the State in VANTIS Settings and TOLV namespace are"));

  // No InstallState, or a data set never read: 1 and nothing written.
  CRISInterface &s = make();
  // The store is new and has loaded no data set, so the call has to fail before it sends anything,
  // not even a GET.
  clearCount();
  EXPECT_EQ(s.syncOStoQORVATools(m_etag, false), 1);
  EXPECT_EQ(count(), 0);
  seedManager("{\"BaselineUri\":\"x\"}");
  clearCount();
  EXPECT_EQ(s.syncOStoQORVATools(m_etag, false), 1);
  // Narrower than the check above: with a data set loaded but no InstallState, the test rules out
  // PATCH requests and says nothing about reads.
  EXPECT_EQ(count("method=PATCH"), 0);
  EXPECT_TRUE(m_log.contains("Could not get Install state from TOLV namespace"));
}

TEST_F(SyncTest, OperationRequestor) {
  struct Case {
    std::string document;
    const char *before;
    const char *after;
  };
  // A Pending request hands the operation to QorvaTollis, and Uninitialized gives it back to OS
  // Administrator. Staged takes it over only with EnableBxoQueuedUpdates true; with it false, a
  // requestor that is already QorvaTollis is kept.
  const Case cases[] = {
      {baseline("Pending"), "OS Administrator", "QorvaTollis"},
      {baseline("Uninitialized"), "QorvaTollis", "OS Administrator"},
      {baseline("Uninitialized"), "OS Administrator", "OS Administrator"},
      {baseline("Staged", ",\"EnableBxoQueuedUpdates\":true"), "OS Administrator", "QorvaTollis"},
      {baseline("Staged"), "QorvaTollis", "QorvaTollis"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.before) + " " + c.document);
    CRISInterface &s = make();
    // Starts from a status other than Idle, so that a reset to Idle can be told from no change.
    setSettings("RequestStatus", "Staged");
    ASSERT_EQ(s.setString(QORVATOOLS_NS, "OperationRequestor", c.before, m_etag), 0);
    seedManager(c.document);
    EXPECT_EQ(s.setOperationRequestor(m_etag), 0);
    bool found = false;
    EXPECT_EQ(stored(kRoot)->gs("OperationRequestor", found), c.after);
    // Falling back resets the program's request.
    const bool fellBack = std::string(c.before) == "QorvaTollis" && std::string(c.after) == "OS Administrator";
    EXPECT_EQ(settingsText("RequestStatus"), fellBack ? "Idle" : "Staged");
  }
}

TEST_F(SyncTest, SyncFromRISTakesAndDropsTheRequestor) {
  CRISInterface &s = store();
  ASSERT_EQ(s.setString(QORVATOOLS_NS, "OperationRequestor", "OS Administrator", m_etag), 0);
  // Written without seedManager(), so syncFromRIS has to fetch the data set itself to find the
  // Pending request.
  put(kBaseline, baseline("Pending"));
  EXPECT_EQ(s.syncFromRIS(true, true, false, true, m_etag), 0);
  bool found = false;
  EXPECT_EQ(stored(kRoot)->gs("OperationRequestor", found), "QorvaTollis");
  EXPECT_TRUE(m_log.contains("Successfully set the Operation Requestor to QorvaTollis"));
  EXPECT_FALSE(stored(kRoot)->gs("LastOperationTime", found).isEmpty());

  // Once the manager's provider is gone, the next pass finds no data set.
  ASSERT_TRUE(m_sim->controlOk("infra-manager off"));
  // Without this the store could answer from its cached Pending request and never notice that the
  // data set is gone. The missing data set is not an error: the pass returns 0 and gives up the
  // requestor.
  s.unInitialize(OS_SETTINGS_NS);
  EXPECT_EQ(s.syncFromRIS(true, false, false, true, m_etag), 0);
  EXPECT_EQ(stored(kRoot)->gs("OperationRequestor", found), "OS Administrator");
  // The request the store last read is gone with the data set: later passes
  // do not take it up again.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(s.syncFromRIS(true, false, false, true, m_etag), 0);
    EXPECT_EQ(stored(kRoot)->gs("OperationRequestor", found), "OS Administrator") << pass;
  }
}

TEST_F(SyncTest, TaskSettingsBothWays) {
  const std::string tasks =
      "{\"TaskSettings\":[{\"Properties\":{\"BaselineSettings\":{\"Type\":\"bios\",\"ProgramName\":\"p\","
      "\"Order\":1},\"TaskResults\":{\"TaskState\":\"Pending\"}}}]}";
  put(kManagerTasks, tasks);
  put(kTaskSettings, "{\"TaskSettings\":[]}");
  // Empties the journal after seeding, so the order checked below holds only the requests that
  // initialize() caused.
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  EXPECT_EQ(store().initialize(QORVATOOLS_TASKSETTINGS_NS, m_etag, false), 0);
  // The copied tasks are PUT before the task settings are read.
  std::vector<std::string> order;
  for (const std::string &line : m_sim->journal()) {
    // The detail text starts with the method, so cutting at the first space turns "PUT
    // /redfish/..." into "PUT". Requests for other paths are skipped.
    const std::string detail = BxoSimHarness::jsonField(line, "detail");
    if (detail.find(kTaskSettings) != std::string::npos) order.push_back(detail.substr(0, detail.find(' ')));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"PUT", "GET", "GET"}));
  // The program's list was seeded empty, so its one entry can only have come from the manager's
  // list.
  EXPECT_EQ(stored(kTaskSettings)->lcount("TaskSettings"), 1);

  // The list has one task, so 0 is its only index; -1 and 1 lie just outside on either side. Both
  // count as nothing to do: result 0 and no PATCH.
  for (int index : {-1, 1}) {
    clearCount();
    EXPECT_EQ(store().syncTaskSettingsToTOLV(index), 0);
    EXPECT_EQ(count("method=PATCH"), 0);
  }
  EXPECT_TRUE(m_log.contains("Nothing to sync"));
  EXPECT_EQ(store().syncTaskSettingsToTOLV(0), 0);
  EXPECT_EQ(count("method=PATCH path=" + kManagerTasks), 1);

  // A task in a state the infrastructure manager does not use is not copied.
  CRISInterface &fresh = make();
  // Written after the new store is made, so the fetch has to deliver this document and not the
  // tasks loaded earlier in the test.
  put(kManagerTasks, "{\"TaskSettings\":[{\"Properties\":{\"BaselineSettings\":{\"Type\":\"bios\","
                     "\"ProgramName\":\"p\",\"Order\":1},\"TaskResults\":{\"TaskState\":\"Waiting\"}}}]}");
  clearCount();
  // Returns 0 although the task is turned down; the log line and the absence of a PUT are the
  // signs of it.
  EXPECT_EQ(fresh.syncTaskSettingsFromTOLV(), 0);
  EXPECT_EQ(count("method=PUT"), 0);
  EXPECT_TRUE(m_log.contains("Invalid data found in qorvaserversetting/tasksettings"));
}

TEST_F(SyncTest, StateReports) {
  struct Case {
    const char *what;
    const char *cachedState;
    const char *freshState;  // "" : no InstallState
    const char *requestStatus;
    RetCode result;
    const char *requestStatusAfter;
    const char *managerStateAfter;
  };
  // The store compares the manager state it cached with the one it reads now. If they agree, the
  // program's status is reported: Staging and Staging with Staged sends Staged. If they differ,
  // the result is 17 and work in progress becomes its failed form, as Installing to InstallFailed,
  // while Idle stays Idle. A newly Pending state is not overwritten, nor is Uninitialized. A
  // vanished InstallState counts as a change and is not created again.
  const Case cases[] = {
      {"no change", "Staging", "Staging", "Staged", 0, "Staged", "Staged"},
      {"new pending request", "Installing", "Pending", "Installing", 17, "InstallFailed", "Pending"},
      {"changed while idle", "Staging", "Staged", "Idle", 17, "Idle", "Idle"},
      {"activated", "Activating", "Staging", "Activated", 17, "ActivateFailed", "ActivateFailed"},
      {"no install state", "Staging", "", "Staging", 17, "StageFailed", ""},
      {"uninitialized", "Uninitialized", "Uninitialized", "Staged", 0, "Staged", "Uninitialized"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CRISInterface &s = make();
    setSettings("RequestStatus", c.requestStatus);
    setSettings("MessageID", "VANTIS.2.9.0.Success");
    // Loads the first document into the store's cache; the put() that follows replaces it behind
    // the store's back, which is how a change by the manager looks to the program.
    seedManager(baseline(c.cachedState, "", ",\"AdditionalMessageIDs\":[]"));
    put(kBaseline, *c.freshState ? baseline(c.freshState) : "{\"BaselineUri\":\"x\"}");
    EXPECT_EQ(s.syncQORVAToolstoOS(m_etag, false, false), c.result);
    EXPECT_EQ(settingsText("RequestStatus"), c.requestStatusAfter);
    // When the running request is marked failed, the sub-operation it allowed is withdrawn as
    // well.
    if (std::string(c.requestStatusAfter) != c.requestStatus) {
      EXPECT_EQ(settingsText("UpdateSubOperationAllowed"), "Ignore");
    }
    const HSharedPtr state = managerInstallState();
    bool found = false;
    // A null QString compares equal to "", which lets the table write a missing InstallState as an
    // empty state.
    EXPECT_EQ(state.isNull() ? QString() : state->gs("State", found), c.managerStateAfter);
  }

  // Not the infrastructure manager's request: nothing read or written.
  CRISInterface &s = make();
  ASSERT_EQ(s.setString(QORVATOOLS_NS, "OperationRequestor", "OS Administrator", m_etag), 0);
  // Cleared after setString(), whose own requests would otherwise be counted.
  clearCount();
  EXPECT_EQ(s.syncQORVAToolstoOS(m_etag, false, false), 0);
  EXPECT_EQ(count("path=" + kBaseline), 0);
  EXPECT_TRUE(m_log.contains("Operation requestor is not TOLV; skipping update to TOLV namespace"));
}

TEST_F(SyncTest, ShortReportInQueuedModes) {
  CRISInterface &s = store();
  setSettings("MessageID", "VANTIS.2.9.0.BxoQueuedUpdatePending");
  seedManager(baseline("Staging", ",\"EnableBxoQueuedUpdates\":true"));
  put(kQueue + "1/", "{\"@odata.id\":\"" + kQueue + "1/\",\"State\":\"Pending\"}");
  // Makes sure that the flag and the queued task have put the store in the mode this test is about
  // before the report is made.
  ASSERT_EQ(s.checkUpdateMode(), 86);
  // The state now differs from the cached Staging. In the full report such a difference gives 17
  // and fails the request; here the result must be 0.
  put(kBaseline, baseline("Installing", ",\"EnableBxoQueuedUpdates\":true"));
  clearCount();
  EXPECT_EQ(s.syncQORVAToolstoOS(m_etag, false, false), 0);
  // Only the message ID and the time stamp are sent; the state stays the
  // manager's.
  const HSharedPtr state = managerInstallState();
  bool found = false;
  EXPECT_EQ(state->gs("MessageID", found), "VANTIS.2.9.0.BxoQueuedUpdatePending");
  EXPECT_EQ(state->gs("State", found), "Installing");
  EXPECT_TRUE(state->hasMember("InstalledStateTimestamp"));
  // A short report is one PATCH of a few members, where the full one replaces the whole data set
  // with a PUT.
  EXPECT_EQ(count("method=PATCH path=" + kBaseline), 1);
  EXPECT_EQ(count("method=PUT"), 0);
}

TEST_F(SyncTest, AdditionalMessageIds) {
  CRISInterface &s = store();
  setSettings("RequestStatus", "Installing");
  setSettings("MessageID", "VANTIS.2.9.0.Success");
  // Loads the requestor ahead of the loop, so that its read does not add to the first case's count
  // of requests.
  s.getString(QORVATOOLS_NS, "OperationRequestor", m_etag);
  seedManager(baseline("Installing", "", ",\"AdditionalMessageIDs\":[]"));
  // Fixes the simulator's clock so that the time stamp can be compared exactly.
  ASSERT_TRUE(m_sim->controlOk("clock-set 2026-05-01T10:00:00Z"));
  struct Case {
    const char *arguments;
    bool split;
    QStringList args;
  };
  // Splitting keeps empty parts, so "a,,b" gives three arguments with an empty one in the middle;
  // without it the text stays one argument. An empty text gives no arguments even when splitting,
  // not one empty argument.
  const Case cases[] = {
      {"a,,b", true, {"a", "", "b"}},
      {"a,,b", false, {"a,,b"}},
      {"", true, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.arguments);
    clearCount();
    EXPECT_EQ(s.SetAdditionalMessageID("VANTIS.2.9.0.StageComponent", c.arguments, c.split), 0);
    // Clearing (GET, PUT, read-back), the list (PATCH, read-back), the
    // manager's data set read afresh, the clock, and the whole data set
    // (GET, PUT, read-back).
    EXPECT_EQ(count(), 10);
    // The ten requests are 3 + 2 + 1 + 1 + 3. Two of them are PUTs, one for the program's settings
    // and one for the manager's data set, hence the path in this filter.
    EXPECT_EQ(count("method=PUT path=" + kBaseline), 1);
    bool found = false;
    const HIntentList ids = stored(kSettings)->ghl("AdditionalMessageIDs", found);
    // The list has ten entries whatever was added: the new message comes first and the other nine
    // have an empty message ID.
    ASSERT_EQ(ids.size(), 10);
    EXPECT_EQ(ids[0]->gs("MessageID", found), "VANTIS.2.9.0.StageComponent");
    EXPECT_EQ(ids[0]->gsl("MessageArgs", found), c.args);
    // Without arguments the member is left out altogether, not written as an empty list.
    EXPECT_EQ(ids[0]->hasMember("MessageArgs"), !c.args.isEmpty());
    for (int i = 1; i < 10; ++i) EXPECT_EQ(ids[i]->gs("MessageID", found), "");
    // The manager receives the same ten entries together with the program's current status and the
    // simulator's time.
    const HSharedPtr state = managerInstallState();
    EXPECT_EQ(state->gs("State", found), "Installing");
    EXPECT_EQ(state->lcount("AdditionalMessageIDs"), 10);
    EXPECT_EQ(state->gs("InstalledStateTimestamp", found), "2026-05-01T10:00:00Z");
  }
  // The other members of the manager's data set stay as it wrote them.
  bool found = false;
  EXPECT_EQ(stored(kBaseline)->gs("BaselineUri", found), "http://depot/b.iso");

  // clearAdditionalMessageIDNS with the manager too.
  EXPECT_EQ(s.clearAdditionalMessageIDNS(true), 0);
  EXPECT_FALSE(stored(kSettings)->hasMember("AdditionalMessageIDs"));
  EXPECT_FALSE(managerInstallState()->hasMember("AdditionalMessageIDs"));
  // Clearing removes the one list from InstallState; the rest of the object has to survive the
  // rewrite.
  EXPECT_TRUE(managerInstallState()->hasMember("State"));

  // The settings unreadable: the cached copy is not written over what another
  // writer has put there since.
  bool changed = false;
  // Plays the other writer: the changed record goes straight to the simulator, while the store
  // still holds Installing. If the store wrote its cached copy back, Staged would be lost.
  HSharedPtr other = stored(kSettings);
  other->amm("RequestStatus", QStringLiteral("Staged"));
  putRecord(kSettings, *other);
  status("500 count=3 method=GET path=" + kSettings);
  clearCount();
  EXPECT_NE(s.clearAdditionalMessageIDNS(false), 0);
  EXPECT_EQ(count("method=PUT"), 0);
  EXPECT_EQ(stored(kSettings)->gs("RequestStatus", changed), "Staged");

  // The manager's data set unreadable, or without InstallState: nothing is
  // written and the read's result (1 for a missing InstallState) comes back.
  status("500 count=3 method=GET path=" + kBaseline);
  clearCount();
  EXPECT_EQ(s.clearAdditionalMessageIDNS(true), 18);
  // Filtered by path because the same call also clears the program's own settings, which may be
  // written.
  EXPECT_EQ(count("method=PUT path=" + kBaseline), 0);
  put(kBaseline, "{\"BaselineUri\":\"x\"}");
  clearCount();
  EXPECT_EQ(s.clearAdditionalMessageIDNS(true), 1);
  EXPECT_EQ(count("method=PUT path=" + kBaseline), 0);
  // Even when the caller supplies a complete data set, setTOLVState has to read the stored one
  // first; if that fails it returns 18 and writes nothing.
  COperatingSystemSettingsNS fresh;
  static_cast<CHIntent &>(fresh) = *CHIntent::toHIntentFromJson(QString::fromStdString(baseline("Installing")));
  status("500 count=3 method=GET path=" + kBaseline);
  clearCount();
  EXPECT_EQ(s.setTOLVState(fresh, true, true), 18);
  EXPECT_EQ(count("method=PUT path=" + kBaseline), 0);
}

// The short report sends the message ID alone; the manager's state stays on
// the controller and so must stay in the cached copy, or the next report
// takes the store's own write for a changed request.
TEST_F(SyncTest, ShortReportKeepsTheManagersStateInTheCache) {
  CRISInterface &s = store();
  setSettings("RequestStatus", "Installing");
  setSettings("MessageID", "VANTIS.2.9.0.StageComponent");
  seedManager(baseline("Installing", "", ",\"UpdateSubOperationAllowed\":\"Deploy\""));
  // The second argument asks for the short report here; the other calls pass false and get it only
  // through the queued mode.
  EXPECT_EQ(s.syncQORVAToolstoOS(m_etag, true, false), 0);
  bool found = false;
  EXPECT_EQ(managerInstallState()->gs("MessageID", found), "VANTIS.2.9.0.StageComponent");
  EXPECT_EQ(managerInstallState()->gs("State", found), "Installing");
  // Looks at the store's own copy, unlike managerInstallState(), because the two could differ
  // after a partial write.
  const HSharedPtr cached = s.selectNSObject(OS_SETTINGS_NS).gh("InstallState", found);
  ASSERT_FALSE(cached.isNull());
  EXPECT_EQ(cached->gs("State", found), "Installing");
  EXPECT_EQ(cached->gs("UpdateSubOperationAllowed", found), "Deploy");
  // The message ID just sent is merged into the cached object beside the state and the
  // sub-operation, which were not sent.
  EXPECT_EQ(cached->gs("MessageID", found), "VANTIS.2.9.0.StageComponent");

  // The full report now compares the cached state with the stored one. Had the short report
  // dropped the state from the cache, Installing would look like a change, giving 17 and turning
  // the request into InstallFailed.
  EXPECT_EQ(s.syncQORVAToolstoOS(m_etag, false, false), 0);
  EXPECT_EQ(settingsText("RequestStatus"), "Installing");
  EXPECT_EQ(managerInstallState()->gs("State", found), "Installing");
}
