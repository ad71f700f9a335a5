// The metadata facade over the real stack and bxo-sim: where reads go, the
// write rule for single members and whole data sets with the controller
// answering, missing the provider once or twice, or failing, and the local
// copies' etag and isWriteSynced that each outcome leaves.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "CGlobal.h"
#include "CHIntent.h"
#include "Constants.h"
#include "FacadeTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "records/CQORVAToolsSettingsNS.h"

namespace {

const std::string &kRoot = vantis::test::kRootUri;
const std::string &kSettings = vantis::test::kSettingsUri;
const std::string &kTaskSettings = vantis::test::kTaskSettingsUri;
using vantis::test::kLocalRoot;
using vantis::test::kLocalSettings;

class FacadeTest : public vantis::test::FacadeStackTest {
 protected:
  void markNotSynced(const char *name) { setSynced(name, false); }
};

// One outcome of the controller's side of a write.
struct Outcome {
  const char *what;
  std::string rule;  // rest-status rule, empty: served
  int registrations;
  bool reached;  // the controller holds the new value
  bool synced;   // the local copy ends write-synced
};

}  // namespace

TEST_F(FacadeTest, ReadsGoWhereTheirDataSetLives) {
  freshStart();
  // The controller holds a newer baseline than the local copy.
  const HSharedPtr newer = stored(kSettings);
  ASSERT_FALSE(newer.isNull());
  newer->amm("UriBaseline", QStringLiteral("http://host/newer.iso"));
  putRecord(kSettings, *newer);
  clearCount();
  EXPECT_EQ(facade().getString(QORVATOOLS_SETTINGS_NS, "UriBaseline").toStdString(), "None");
  EXPECT_TRUE(facade().hasMember(QORVATOOLS_SETTINGS_NS, "UriBaseline"));
  EXPECT_EQ(count(), 0);

  // The task settings come from the controller, never from a file.
  put(kTaskSettings, R"({"TaskSettings":[{"Name":"remote"}],"Marker":7})");
  vantis::test::writeFile(localPath("tasksettings"), R"({"TaskSettings":[],"Marker":1})");
  EXPECT_EQ(facade().getInteger(QORVATOOLS_TASKSETTINGS_NS, "Marker"), 7);
  EXPECT_EQ(facade().getHIntentList(QORVATOOLS_TASKSETTINGS_NS, "TaskSettings").size(), 1);
  EXPECT_GE(count("method=GET path=" + kTaskSettings), 1);
  EXPECT_THROW(facade().getInteger(QORVATOOLS_TASKSETTINGS_NS, "NoSuchMember"), std::runtime_error);

  // "settings" is no name of the facade's: the local store gets it as given.
  vantis::test::writeFile(localPath("settings"), R"({"UriBaseline":"lower"})");
  clearCount();
  EXPECT_EQ(facade().getString("settings", "UriBaseline").toStdString(), "lower");
  EXPECT_TRUE(facade().hasMember("settings", "UriBaseline"));
  EXPECT_FALSE(facade().hasMember(QORVATOOLS_SETTINGS_NS, "NoSuchMember"));
  EXPECT_EQ(count(), 0);
}

TEST_F(FacadeTest, SingleMemberWriteTable) {
  const Outcome outcomes[] = {
      {"accepted", "", 0, true, true},
      {"provider missing once", "404 count=3 method=PATCH path=" + kSettings, 1, true, true},
      {"provider missing twice", "404 count=6 method=PATCH path=" + kSettings, 1, false, false},
      {"other failure", "500 count=3 method=PATCH path=" + kSettings, 0, false, false},
  };
  for (const Outcome &o : outcomes) {
    SCOPED_TRACE(o.what);
    freshStart();
    const std::string etagBefore = localText(kLocalSettings, "etag");
    const std::size_t failuresBefore = logCount("Unable to perform set string in RIS for Settings");
    if (!o.rule.empty()) status(o.rule);
    EXPECT_EQ(facade().setString(QORVATOOLS_SETTINGS_NS, "UriBaseline", "http://host/new.iso"), 0);
    EXPECT_EQ(registrations(), o.registrations);
    EXPECT_EQ(remoteText(kSettings, "UriBaseline"), o.reached ? "http://host/new.iso" : "None");
    EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), "http://host/new.iso");
    EXPECT_EQ(localSynced(kLocalSettings), o.synced);
    EXPECT_EQ(localText(kLocalSettings, "etag"), o.reached ? remoteEtag(kSettings) : etagBefore);
    EXPECT_EQ(logCount("Unable to perform set string in RIS for Settings") - failuresBefore,
              o.reached ? 0u : 1u);
  }
}

TEST_F(FacadeTest, MemberWritesOfEveryKind) {
  freshStart();
  // A value the controller already holds sends nothing; a copy with unsent
  // changes stays marked so (only publishing the whole copy clears that).
  markNotSynced(kLocalRoot);
  const std::string etag = localText(kLocalRoot, "etag");
  clearCount();
  EXPECT_EQ(facade().setString(QORVATOOLS_NS, "Verify", "autoVerify"), 0);
  EXPECT_EQ(facade().setInteger(QORVATOOLS_NS, "PollingIntervalInMinutes", 5), 0);
  EXPECT_EQ(count("method=PATCH"), 0);
  EXPECT_FALSE(localSynced(kLocalRoot));
  EXPECT_EQ(localText(kLocalRoot, "etag"), etag);
  setSynced(kLocalRoot, true);

  // Each kind reaches both sides; a refusal logs the line of its kind.
  EXPECT_EQ(facade().setInteger(QORVATOOLS_NS, "PollingIntervalInMinutes", 30), 0);
  EXPECT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, "SaveLogs", false), 0);
  HSharedPtr schedule = facade().getHIntent(QORVATOOLS_SETTINGS_NS, "Schedule");
  ASSERT_FALSE(schedule.isNull());
  schedule->amm("ScheduleType", QStringLiteral("Once"));
  EXPECT_EQ(facade().setHIntent(QORVATOOLS_SETTINGS_NS, "Schedule", schedule), 0);
  bool found = false;
  EXPECT_EQ(stored(kRoot)->gi("PollingIntervalInMinutes", found), 30);
  EXPECT_EQ(facade().getInteger(QORVATOOLS_NS, "PollingIntervalInMinutes"), 30);
  EXPECT_FALSE(stored(kSettings)->gb("SaveLogs", found));
  EXPECT_FALSE(facade().getBool(QORVATOOLS_SETTINGS_NS, "SaveLogs"));
  EXPECT_EQ(stored(kSettings)->gh("Schedule", found)->gs("ScheduleType", found).toStdString(), "Once");
  EXPECT_EQ(facade().getHIntent(QORVATOOLS_SETTINGS_NS, "Schedule")->gs("ScheduleType", found).toStdString(),
            "Once");
  status("500 count=3 method=PATCH path=" + kRoot);
  EXPECT_EQ(facade().setInteger(QORVATOOLS_NS, "PollingIntervalInMinutes", 31), 0);
  EXPECT_TRUE(logHas("Unable to perform set integer in RIS for QORVAVANTIS"));
  EXPECT_EQ(stored(kRoot)->gi("PollingIntervalInMinutes", found), 30);
  EXPECT_EQ(facade().getInteger(QORVATOOLS_NS, "PollingIntervalInMinutes"), 31);
}

TEST_F(FacadeTest, WholeWriteTable) {
  const Outcome outcomes[] = {
      {"accepted", "", 0, true, true},
      {"provider missing once", "404 count=3 method=PUT path=" + kSettings, 1, true, true},
      // The re-registration's own settings PUT fails too, so the provider
      // is removed again and the repeated write finds it missing.
      {"provider missing twice", "404 count=9 method=PUT path=" + kSettings, 1, false, false},
      {"other failure", "500 count=3 method=PUT path=" + kSettings, 0, false, false},
  };
  for (const Outcome &o : outcomes) {
    SCOPED_TRACE(o.what);
    freshStart();
    CQORVAToolsSettingsNS record = facade().getQORVAToolsSettingsNS();
    ASSERT_TRUE(record.hasMember("etag"));
    record.amm("UriBaseline", QStringLiteral("http://host/whole.iso"));
    const std::string etagBefore = localText(kLocalSettings, "etag");
    if (!o.rule.empty()) status(o.rule);
    EXPECT_EQ(facade().setQORVAToolsSettingsNS(record), 0);
    EXPECT_EQ(registrations(), o.registrations);
    if (o.reached) {
      EXPECT_EQ(remoteText(kSettings, "UriBaseline"), "http://host/whole.iso");
      EXPECT_FALSE(stored(kSettings)->hasMember("etag"));
      EXPECT_FALSE(stored(kSettings)->hasMember("isWriteSynced"));
      EXPECT_EQ(localText(kLocalSettings, "etag"), remoteEtag(kSettings));
    } else {
      EXPECT_NE(remoteText(kSettings, "UriBaseline"), "http://host/whole.iso");
      EXPECT_EQ(localText(kLocalSettings, "etag"), etagBefore);
      EXPECT_TRUE(logHas("Unable to set QORVA Tools Settings in RIS"));
    }
    EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), "http://host/whole.iso");
    EXPECT_EQ(localSynced(kLocalSettings), o.synced);
  }

  // The root goes the same way, without its bookkeeping members.
  CQORVAToolsNS root = facade().getQORVAToolsNS();
  root.amm("VANTISCompName", QStringLiteral("whole-root"));
  EXPECT_EQ(facade().setQORVAToolsNS(root), 0);
  EXPECT_EQ(remoteText(kRoot, "VANTISCompName"), "whole-root");
  EXPECT_FALSE(stored(kRoot)->hasMember("etag"));
  EXPECT_FALSE(stored(kRoot)->hasMember("isWriteSynced"));
  EXPECT_EQ(localText(kLocalRoot, "etag"), remoteEtag(kRoot));
  EXPECT_TRUE(localSynced(kLocalRoot));
}

TEST_F(FacadeTest, EtagBookkeepingAndSmallRules) {
  freshStart();
  const std::string etag = localText(kLocalRoot, "etag");
  ASSERT_FALSE(etag.empty());
  markNotSynced(kLocalRoot);
  facade().updateETAGonDB(kLocalRoot, QString::fromStdString(etag));
  EXPECT_FALSE(localSynced(kLocalRoot));
  EXPECT_EQ(logCount("The ETAG value has not changed, not updated on DB"), 1u);
  facade().updateETAGonDB(kLocalRoot, QString());
  EXPECT_EQ(logCount("The ETAG value is Empty, not updated on DB"), 1u);
  // A new etag is stored; it says nothing about the unsent changes.
  facade().updateETAGonDB(kLocalRoot, QStringLiteral("W/\"999\""));
  EXPECT_FALSE(localSynced(kLocalRoot));
  EXPECT_EQ(localText(kLocalRoot, "etag"), "W/\"999\"");
  setSynced(kLocalRoot, true);
  facade().updateETAGonDB(kLocalRoot, QStringLiteral("W/\"1000\""));
  EXPECT_TRUE(localSynced(kLocalRoot));

  EXPECT_EQ(CVANTISMetadataInterface::getScheduleStateString(0).toStdString(), "Idle");
  EXPECT_EQ(CVANTISMetadataInterface::getScheduleStateString(9).toStdString(), "Idle");
  EXPECT_EQ(CVANTISMetadataInterface::getScheduleStateString(7).toStdString(), "ScheduleDeployInProgress");
  EXPECT_EQ(CVANTISMetadataInterface::convertNStoDBname("settings").toStdString(), "settings");
  clearCount();
  EXPECT_EQ(facade().processBxoTaskQueue(), 0);
  EXPECT_EQ(count(), 0);

  // A copy works on the same two stores.
  CVANTISMetadataInterface copy(facade());
  EXPECT_EQ(copy.setString(QORVATOOLS_NS, "VANTISCompName", "by-copy"), 0);
  EXPECT_EQ(facade().getString(QORVATOOLS_NS, "VANTISCompName").toStdString(), "by-copy");
}

TEST_F(FacadeTest, SpecialWritesKeepBothSidesAndTheirBookkeeping) {
  freshStart();
  bool found = false;
  // Schedule state: local first, then the controller; the new etag marks the
  // copy synced unless it holds unsent changes.
  facade().setScheduleState(6);
  const std::string word = facade().getScheduleStatus().toStdString();
  EXPECT_EQ(stored(kSettings)->gh("Schedule", found)->gs("ScheduleStatus", found).toStdString(), word);
  EXPECT_EQ(
      facade().getHIntent(QORVATOOLS_SETTINGS_NS, "Schedule")->gs("ScheduleStatus", found).toStdString(),
      word);
  EXPECT_EQ(facade().getScheduleState(), 6);
  EXPECT_TRUE(localSynced(kLocalSettings));
  EXPECT_EQ(localText(kLocalSettings, "etag"), remoteEtag(kSettings));

  // The last operation time, after a missing provider: one re-registration.
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  status("404 count=3 method=PATCH path=" + kRoot);
  facade().setLastOperationTime();
  EXPECT_EQ(registrations(), 1);
  EXPECT_NE(remoteText(kRoot, "LastOperationTime"), "None");
  EXPECT_EQ(localText(kLocalRoot, "etag"), remoteEtag(kRoot));

  // A failed clear of the legacy request leaves the settings copy not synced.
  ASSERT_EQ(facade().setString(QORVATOOLS_SETTINGS_NS, "UriBaselineVersion", "1.0"), 0);
  status("500 count=9 method=PATCH path=" + kSettings);
  EXPECT_EQ(facade().clearNonOstrelMode(), 0);
  EXPECT_FALSE(localSynced(kLocalSettings));
  EXPECT_EQ(localText(kLocalSettings, "RequestStatus"), "Idle");
  ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));

  // A member of a data set kept only on the controller: its result, no file.
  put(kTaskSettings, R"({"TaskSettings":[],"Marker":1})");
  m_controller->unInitialize(QORVATOOLS_TASKSETTINGS_NS);
  EXPECT_EQ(facade().setInteger(QORVATOOLS_TASKSETTINGS_NS, "Marker", 8), 0);
  EXPECT_EQ(stored(kTaskSettings)->gi("Marker", found), 8);
  EXPECT_FALSE(vantis::test::fileExists(localPath("tasksettings")));

  // initialize: the controller's load and its etag into the local copy,
  // whose unsent mark stays.
  build();
  setSynced(kLocalRoot, false);
  ASSERT_EQ(m_local->setString(kLocalRoot, "etag", "stale", QString(), false), 0);
  EXPECT_EQ(facade().initialize(QORVATOOLS_NS), 0);
  EXPECT_EQ(localText(kLocalRoot, "etag"), remoteEtag(kRoot));
  EXPECT_FALSE(localSynced(kLocalRoot));

  // The queue alone: no local copy is touched.
  const std::string settingsBefore = vantis::test::readFile(localPath(kLocalSettings));
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  EXPECT_EQ(facade().syncFromRIS(false, false, true, false), 0);
  EXPECT_FALSE(logHas("Inside syncFromRISToDB"));
  EXPECT_EQ(vantis::test::readFile(localPath(kLocalSettings)), settingsBefore);
}

TEST_F(FacadeTest, AMemberWriteTheControllerRefusedSurvivesTheNextSync) {
  freshStart();
  ASSERT_TRUE(localSynced(kLocalSettings));
  status("500 count=3 method=PATCH path=" + kSettings);
  EXPECT_EQ(facade().setString(QORVATOOLS_SETTINGS_NS, "UriBaseline", "http://host/refused.iso"), 0);
  EXPECT_EQ(remoteText(kSettings, "UriBaseline"), "None");
  // The copy now holds a change the controller has not got.
  EXPECT_FALSE(localSynced(kLocalSettings));

  ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
  EXPECT_EQ(facade().syncFromRISToDB(true, false), 0);
  EXPECT_EQ(localText(kLocalSettings, "UriBaseline"), "http://host/refused.iso");
  EXPECT_EQ(remoteText(kSettings, "UriBaseline"), "http://host/refused.iso");
  EXPECT_TRUE(localSynced(kLocalSettings));
}

// The newest outcome survives a run in which the controller failed one of
// its writes: later accepted writes of other members, a new etag and the
// refresh from the controller that follows an outcome all leave the copy
// marked unsent, and the next synchronisation publishes the whole copy.
TEST_F(FacadeTest, AnOutcomeTheControllerMissedIsKeptUntilPublished) {
  freshStart();
  status("500 count=3 method=PATCH path=" + kSettings);
  EXPECT_EQ(facade().setString(QORVATOOLS_SETTINGS_NS, "RequestStatus", "Activated"), 0);
  ASSERT_NE(remoteText(kSettings, "RequestStatus"), "Activated");
  ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));

  EXPECT_EQ(facade().setString(QORVATOOLS_SETTINGS_NS, "MessageID", "Success"), 0);
  EXPECT_EQ(remoteText(kSettings, "MessageID"), "Success");
  facade().setScheduleState(6);
  EXPECT_FALSE(localSynced(kLocalSettings));
  facade().syncQORVAToolstoOS(false, false);
  EXPECT_EQ(localText(kLocalSettings, "RequestStatus"), "Activated");
  EXPECT_FALSE(localSynced(kLocalSettings));

  EXPECT_EQ(facade().syncFromRISToDB(true, false), 0);
  EXPECT_EQ(remoteText(kSettings, "RequestStatus"), "Activated");
  EXPECT_EQ(remoteText(kSettings, "MessageID"), "Success");
  EXPECT_EQ(localText(kLocalSettings, "RequestStatus"), "Activated");
  EXPECT_TRUE(localSynced(kLocalSettings));
}

// A provider that lists its data sets but never got them (a registration
// cut short whose undo failed) counts as not registered: the next write
// registers again and the data sets come from the local copies.
TEST_F(FacadeTest, AProviderWithoutItsDataSetsIsRegisteredAgain) {
  freshStart();
  ASSERT_EQ(facade().setString(QORVATOOLS_NS, "VANTISCompName", "kept-locally"), 0);
  for (const std::string &path : {kSettings, kRoot})
    ASSERT_TRUE(m_sim->controlOk("rest-delete " + path));
  build();
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  EXPECT_EQ(facade().setString(QORVATOOLS_SETTINGS_NS, "UriBaseline", "http://host/after.iso"), 0);
  EXPECT_EQ(registrations(), 1);
  EXPECT_EQ(remoteText(kRoot, "VANTISCompName"), "kept-locally");
  EXPECT_EQ(remoteText(kSettings, "UriBaseline"), "http://host/after.iso");
  EXPECT_TRUE(localSynced(kLocalSettings));
}
