// The facade's provider registration and synchronisation over the real
// stack and bxo-sim: the first start from the initial-value files, a
// re-registration from the local copies, the recovery of local copies that
// hold unsent changes, the infrastructure manager's and the inventory's
// refresh, the provider type, and a controller that goes away in the middle
// of a run of writes.

#include <gtest/gtest.h>

#include <string>

#include "CGlobal.h"
#include "CHIntent.h"
#include "Constants.h"
#include "FacadeTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"

namespace {

const std::string &kRoot = vantis::test::kRootUri;
const std::string &kSettings = vantis::test::kSettingsUri;
const std::string &kInventory = vantis::test::kInventoryUri;
using vantis::test::kLocalInventory;
using vantis::test::kLocalManager;
using vantis::test::kLocalRoot;
using vantis::test::kLocalSettings;

class FacadeSyncTest : public vantis::test::FacadeStackTest {
 protected:
  std::string file(const char *name) const { return vantis::test::readFile(localPath(name)); }
};

}  // namespace

TEST_F(FacadeSyncTest, FirstStartThenReRegistrationFromTheLocalCopies) {
  // The shipped initial values pass the rules the controller's copies must.
  for (const char *name : {"VANTIS_Serak10.json", "VANTISSettings_Serak10.json", "VANTISSettings.json"}) {
    SCOPED_TRACE(name);
    const QString path = QString::fromStdString(m_schemas + "/") + name;
    if (std::string(name).rfind("VANTIS_", 0) == 0) {
      CQORVAToolsNS root;
      ASSERT_EQ(CVANTISMetadataInterface::getHIntentFromJSONFile(path, root), 0);
      EXPECT_TRUE(root.isValid());
      EXPECT_FALSE(root.hasMember("etag") || root.hasMember("isWriteSynced"));
    } else {
      CQORVAToolsSettingsNS settings;
      ASSERT_EQ(CVANTISMetadataInterface::getHIntentFromJSONFile(path, settings), 0);
      EXPECT_TRUE(settings.isValid());
      EXPECT_FALSE(settings.hasMember("etag") || settings.hasMember("isWriteSynced"));
    }
  }

  ASSERT_FALSE(vantis::test::fileExists(localPath(kLocalRoot)));
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  ASSERT_EQ(facade().initializeQORVAVANTISNS(true), 0) << m_log.text();
  EXPECT_TRUE(logHas("qorvavantisschemafile: " + m_appDir + "/../schemas/VANTIS_Serak10.json"));
  EXPECT_TRUE(
      logHas("qorvavantissettingsschemafiles: " + m_appDir + "/../schemas/VANTISSettings_Serak10.json"));
  EXPECT_EQ(registrations(), 1);
  bool found = false;
  EXPECT_EQ(remoteText(kRoot, "ServiceVersion"), "2.9.0.0");
  EXPECT_EQ(remoteText(kSettings, "RequestStatus"), "Idle");
  // An empty inventory: the new record's members only.
  EXPECT_FALSE(stored(kInventory)->hasMember("ComponentInventory"));
  EXPECT_EQ(remoteText(kInventory, "@odata.id"), "/redfish/v1/Systems/1/qorvavantis/systeminventory/");
  // The local copies are the controller's, with its etags.
  EXPECT_EQ(localText(kLocalRoot, "etag"), remoteEtag(kRoot));
  EXPECT_EQ(localText(kLocalSettings, "etag"), remoteEtag(kSettings));
  EXPECT_TRUE(localSynced(kLocalRoot));
  EXPECT_TRUE(localSynced(kLocalSettings));
  EXPECT_TRUE(vantis::test::fileExists(localPath(kLocalInventory)));
  EXPECT_EQ(local(kLocalRoot)->gs("Mode", found).toStdString(), "autostage");

  // A later registration sends the local copies as they are, less their
  // bookkeeping, and changes nothing locally.
  build();
  const std::size_t schemaLines = logCount("qorvavantisschemafile: ");
  ASSERT_EQ(m_local->setString(kLocalRoot, "VANTISCompName", "from-local", QString(), false), 0);
  setSynced(kLocalRoot, false);
  const std::string rootBefore = file(kLocalRoot);
  const std::string settingsBefore = file(kLocalSettings);
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  EXPECT_EQ(facade().initializeQORVAVANTISNS(true), 0);
  EXPECT_EQ(registrations(), 1);
  EXPECT_EQ(logCount("qorvavantisschemafile: "), schemaLines);  // the files are read on the first start only
  EXPECT_EQ(remoteText(kRoot, "VANTISCompName"), "from-local");
  EXPECT_FALSE(stored(kRoot)->hasMember("etag") || stored(kRoot)->hasMember("isWriteSynced"));
  EXPECT_FALSE(stored(kSettings)->hasMember("etag") || stored(kSettings)->hasMember("isWriteSynced"));
  EXPECT_EQ(file(kLocalRoot), rootBefore);
  EXPECT_EQ(file(kLocalSettings), settingsBefore);
}

TEST_F(FacadeSyncTest, UnreadableInitialValuesRegisterNothing) {
  vantis::test::writeFile(m_schemas + "/VANTIS_Serak10.json", "{ not json");
  const std::size_t settingsLines = logCount("qorvavantissettingsschemafiles");
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  EXPECT_EQ(facade().initializeQORVAVANTISNS(true), 1);
  EXPECT_TRUE(logHas("Failed to read initial values from " + m_appDir + "/../schemas/VANTIS_Serak10.json"));
  EXPECT_EQ(logCount("qorvavantissettingsschemafiles"), settingsLines);
  EXPECT_EQ(registrations(), 0);
}

TEST_F(FacadeSyncTest, ToolSyncWithUnsentLocalSettingsPushesThemFirst) {
  freshStart();
  ASSERT_EQ(m_local->setString(kLocalSettings, "UriBaseline", "http://host/local.iso", QString(), false), 0);
  setSynced(kLocalSettings, false);
  m_local->initialize(kLocalManager);
  setSynced(kLocalManager, false);

  EXPECT_EQ(facade().syncFromRISToDB(true, false), 0);
  EXPECT_EQ(registrations(), 1);
  EXPECT_EQ(remoteText(kSettings, "UriBaseline"), "http://host/local.iso");
  EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), "http://host/local.iso");
  for (const char *name : {kLocalRoot, kLocalSettings, kLocalManager}) EXPECT_TRUE(localSynced(name)) << name;
  EXPECT_EQ(localText(kLocalSettings, "etag"), remoteEtag(kSettings));
  EXPECT_TRUE(logHas("In SyncFromRISToDB(): Sync of QORVATOOLS NS is successful"));
  EXPECT_TRUE(logHas("In SyncFromRISToDB(): Sync of QORVATOOLS SETTINGS NS is successful"));
  EXPECT_FALSE(logHas("DB operation failed"));

  // With nothing unsent, the controller's newer copy simply comes down.
  const HSharedPtr newer = stored(kSettings);
  newer->amm("UriBaseline", QStringLiteral("http://host/remote.iso"));
  putRecord(kSettings, *newer);
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  EXPECT_EQ(facade().syncFromRIS(true, false, false, false), 0);
  EXPECT_EQ(registrations(), 0);
  EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), "http://host/remote.iso");
  EXPECT_EQ(localText(kLocalSettings, "etag"), remoteEtag(kSettings));
}

TEST_F(FacadeSyncTest, UnsentLocalSettingsSurviveAFailedReRegistration) {
  freshStart();
  ASSERT_EQ(m_local->setString(kLocalSettings, "UriBaseline", "http://host/local.iso", QString(), false), 0);
  setSynced(kLocalSettings, false);
  // The controller keeps its copies but refuses to register the provider.
  status("500 count=9 method=POST path=/redfish/v1/Providers/");
  facade().syncFromRISToDB(true, false);
  EXPECT_TRUE(logHas("In SyncFromRISToDB(): Unable to write QORVATOOLS SETTINGS NS, DB operation failed"));
  EXPECT_EQ(remoteText(kSettings, "UriBaseline"), "None");
  // The change the controller never got stays, and stays marked unsent.
  EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), "http://host/local.iso");
  EXPECT_FALSE(localSynced(kLocalSettings));

  // Once the controller registers again, the next synchronisation pushes it.
  ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
  EXPECT_EQ(facade().syncFromRISToDB(true, false), 0);
  EXPECT_EQ(remoteText(kSettings, "UriBaseline"), "http://host/local.iso");
  EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), "http://host/local.iso");
  EXPECT_TRUE(localSynced(kLocalSettings));
}

TEST_F(FacadeSyncTest, ManagerAndInventoryRefresh) {
  freshStart();
  m_local->initialize(kLocalManager);
  setSynced(kLocalManager, true);
  const std::string rootBefore = file(kLocalRoot);
  const std::string settingsBefore = file(kLocalSettings);
  const std::string managerBefore = file(kLocalManager);
  // No infrastructure manager: its read brings no etag, and the local copy
  // stays as it is, not marked as holding a change of its own.
  EXPECT_EQ(facade().syncFromRISToDB(false, true), 0);
  EXPECT_TRUE(localSynced(kLocalManager));
  EXPECT_EQ(file(kLocalManager), managerBefore);
  EXPECT_TRUE(logHas("In SyncFromRISToDB(): Unable to read TOLV NS, sync operation failed"));
  EXPECT_FALSE(logHas("Sync of TOLV NS is successful"));
  EXPECT_EQ(file(kLocalRoot), rootBefore);
  EXPECT_EQ(file(kLocalSettings), settingsBefore);

  // Neither part still refreshes the inventory.
  CQORVAToolsSystemInventoryNS inventory;
  inventory.amm("NodeStatus", QStringLiteral("Refreshed"));
  putRecord(kInventory, inventory);
  EXPECT_EQ(facade().syncFromRISToDB(false, false), 0);
  EXPECT_EQ(localText(kLocalInventory, "NodeStatus"), "Refreshed");
  EXPECT_EQ(file(kLocalRoot), rootBefore);

  // A new process that cannot read the controller's inventory keeps the
  // local one rather than an empty record.
  build();
  status("500 count=9 method=GET path=" + kInventory);
  EXPECT_EQ(facade().syncFromRISToDB(false, false), 1);
  EXPECT_EQ(localText(kLocalInventory, "NodeStatus"), "Refreshed");
}

// The manager's data set, created after a synchronisation that found none
// (at the start, or once it vanished, which leaves the copy as it was),
// reaches the local copy with the next one; a copy that an earlier version
// left marked as holding a change is replaced too (the program keeps no
// change of its own there), and a copy the local store cannot take is
// logged as such, never as a success.
TEST_F(FacadeSyncTest, TheManagersLocalCopyFollowsTheController) {
  const std::string kSuccess = "In SyncFromRISToDB(): Sync of TOLV NS is successful";
  const std::string kNoCopy = "In SyncFromRISToDB(): Unable to read TOLV NS, sync operation failed";
  freshStart();
  ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
  m_local->initialize(kLocalManager);
  EXPECT_EQ(facade().syncFromRISToDB(false, true), 0);
  EXPECT_TRUE(logHas(kNoCopy));

  const auto request = [](const char *state, const char *baseline) {
    return std::string("{\"InstallState\":{\"State\":\"") + state +
           "\",\"MessageID\":\"\"},\"BaselineUri\":\"" + baseline +
           "\",\"ApplianceUri\":\"https://appliance.example/\",\"InstallType\":\"FirmwareOnly\"}";
  };
  struct Case {
    const char *name;
    bool markedUnsent;
    bool vanishedBefore;  // a sync while the data set is gone comes first
    const char *state;
    const char *baseline;
  };
  const Case cases[] = {
      {"created after a sync without it", false, false, "Staged", "https://repo.example/b1.iso"},
      {"over a copy marked as holding a change", true, false, "Pending", "https://repo.example/b2.iso"},
      {"created again after it vanished", false, true, "Scheduled", "https://repo.example/b3.iso"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.markedUnsent) setSynced(kLocalManager, false);
    if (c.vanishedBefore) {
      ASSERT_TRUE(m_sim->controlOk("rest-delete " + vantis::test::kBaselineUri));
      const std::string copyBefore = file(kLocalManager);
      const std::size_t failures = m_log.count(kNoCopy);
      EXPECT_EQ(facade().syncFromRISToDB(false, true), 0);
      EXPECT_EQ(m_log.count(kNoCopy), failures + 1);
      EXPECT_EQ(file(kLocalManager), copyBefore);
      EXPECT_TRUE(localSynced(kLocalManager));
    }
    put(vantis::test::kBaselineUri, request(c.state, c.baseline));
    const std::size_t successes = m_log.count(kSuccess);
    EXPECT_EQ(facade().syncFromRISToDB(false, true), 0);
    EXPECT_EQ(m_log.count(kSuccess), successes + 1);
    EXPECT_EQ(localText(kLocalManager, "BaselineUri"), c.baseline);
    bool found = false;
    const HSharedPtr copy = local(kLocalManager);
    ASSERT_FALSE(copy.isNull());
    const HSharedPtr state = copy->gh(QStringLiteral("InstallState"), found);
    ASSERT_FALSE(state.isNull());
    EXPECT_EQ(state->gs(QStringLiteral("State"), found).toStdString(), c.state);
    EXPECT_TRUE(localSynced(kLocalManager));
  }

  // A copy without a baseline the local store refuses as not valid.
  const std::string managerBefore = file(kLocalManager);
  put(vantis::test::kBaselineUri, "{\"InstallState\":{\"State\":\"Idle\"}}");
  const std::size_t successes = m_log.count(kSuccess);
  facade().syncFromRISToDB(false, true);
  EXPECT_EQ(m_log.count(kSuccess), successes);
  EXPECT_TRUE(logHas("In SyncFromRISToDB(): Unable to write TOLV NS, DB operation failed (result 1)"));
  EXPECT_EQ(file(kLocalManager), managerBefore);
}

TEST_F(FacadeSyncTest, ProviderTypeOfAMissingProviderRegistersIt) {
  freshStart();
  ASSERT_TRUE(m_sim->controlOk("rest-delete /redfish/v1/Providers/VANTIS-PROVIDER/"));
  build();  // a new process: nothing cached
  QString etag;
  const QString type = facade().getQORVAVANTISProviderType(etag);
  EXPECT_EQ(registrations(), 1);
  EXPECT_TRUE(logHas("RetCode: 72"));
  EXPECT_NE(type.indexOf(QStringLiteral("2_9_0")), -1) << type.toStdString();
  EXPECT_EQ(etag.toStdString(), remoteEtag(kRoot));
}

TEST_F(FacadeSyncTest, ControllerStoppedInARunOfWholeWrites) {
  freshStart();
  std::string lastName;
  std::string lastBaseline;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    if (i == 2) {
      ASSERT_TRUE(m_sim->stop());
    }
    lastName = "run-" + std::to_string(i);
    lastBaseline = "http://host/run-" + std::to_string(i) + ".iso";
    CQORVAToolsNS root = facade().getQORVAToolsNS();
    root.amm("VANTISCompName", QString::fromStdString(lastName));
    EXPECT_EQ(facade().setQORVAToolsNS(root), 0);
    CQORVAToolsSettingsNS settings = facade().getQORVAToolsSettingsNS();
    settings.amm("UriBaseline", QString::fromStdString(lastBaseline));
    EXPECT_EQ(facade().setQORVAToolsSettingsNS(settings), 0);
    EXPECT_EQ(localText(kLocalRoot, "VANTISCompName"), lastName);
    EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), lastBaseline);
    EXPECT_EQ(localSynced(kLocalRoot), i < 2);
    EXPECT_EQ(localSynced(kLocalSettings), i < 2);
  }
  // A synchronisation while the controller is away keeps the unsent values.
  facade().syncFromRIS(true, true, false, false);
  EXPECT_EQ(localText(kLocalRoot, "VANTISCompName"), lastName);
  EXPECT_FALSE(localSynced(kLocalRoot));
  EXPECT_FALSE(localSynced(kLocalSettings));

  ASSERT_TRUE(m_sim->start(false)) << m_sim->log();
  EXPECT_EQ(remoteText(kRoot, "VANTISCompName"), "run-1");
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  EXPECT_EQ(facade().syncFromRIS(true, true, false, false), 0) << m_log.text();
  EXPECT_EQ(registrations(), 1);
  EXPECT_EQ(remoteText(kRoot, "VANTISCompName"), lastName);
  EXPECT_EQ(remoteText(kSettings, "UriBaseline"), lastBaseline);
  EXPECT_EQ(localText(kLocalRoot, "VANTISCompName"), lastName);
  EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), lastBaseline);
  EXPECT_TRUE(localSynced(kLocalRoot));
  EXPECT_TRUE(localSynced(kLocalSettings));
  EXPECT_EQ(localText(kLocalRoot, "etag"), remoteEtag(kRoot));
  EXPECT_EQ(localText(kLocalSettings, "etag"), remoteEtag(kSettings));
}

TEST_F(FacadeSyncTest, ExchangesWithTheInfrastructureManager) {
  freshStart();
  const std::string rootBefore = file(kLocalRoot);
  const std::string settingsBefore = file(kLocalSettings);
  // No manager request to take: nothing local is touched.
  EXPECT_NE(facade().syncOStoQORVATools(false), 0);
  EXPECT_TRUE(logHas("Unable to sync TOLV to QORVA Tools in RIS"));
  EXPECT_EQ(file(kLocalRoot), rootBefore);
  EXPECT_EQ(file(kLocalSettings), settingsBefore);

  // The tool's state report (the requestor is not the manager, so nothing
  // goes to it) still refreshes the local settings from the controller.
  const HSharedPtr newer = stored(kSettings);
  newer->amm("UriBaseline", QStringLiteral("http://host/remote.iso"));
  putRecord(kSettings, *newer);
  EXPECT_EQ(facade().syncQORVAToolstoOS(false, false), 0);
  EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), "http://host/remote.iso");
  EXPECT_EQ(localText(kLocalSettings, "etag"), remoteEtag(kSettings));
}
