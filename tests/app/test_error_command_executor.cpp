// The error executor over the facade stack and bxo-sim: the two conflicts
// of the update paths (90, 91) for each requestor and request state, against
// what the controller's settings and the local copy hold afterwards.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "commands/CErrorCommandExecutor.h"

using Strings = std::vector<std::string>;

namespace {

// Expected on stdout for code 90; the text after it belongs to 91.
const char kBothPaths[] = "Both legacy mode of update and Bxo task update are requested at the same time";
const char kQueueDisabled[] =
    "There are components in the Bxo task queue but enable Bxo queue update flag is disabled";

class ErrorExecutorTest : public vantis::test::ExecutorStackTest {};

}  // namespace

TEST_F(ErrorExecutorTest, ConflictsByRequestorAndState) {
  // The manager's request in a state that matches the tool's, so that the
  // push goes through.
  ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
  put(vantis::test::kBaselineUri,
      "{\"BaselineUri\":\"http://depot/"
      "b.iso\",\"InstallType\":\"FirmwareOnly\",\"EnableBxoQueuedUpdates\":false,"
      "\"InstallState\":{\"State\":\"Staging\",\"MessageID\":\"VANTIS.2.9.0.Success\","
      "\"AdditionalMessageIDs\":[]}}");
  QString etag;
  // The controller is initialized again after the request has been put, so that it starts from
  // that request. This happens once, ahead of the loops, and they rely on it.
  m_controller->unInitialize(OS_SETTINGS_NS);
  ASSERT_EQ(m_controller->initialize(OS_SETTINGS_NS, etag, false), 0);

  // Whose request it is, for 90 and for 91.
  const std::map<std::string, std::pair<bool, bool>> requestors = {{"OS Administrator", {true, false}},
                                                                   {"os administrator", {true, false}},
                                                                   {"qorvatollis", {true, true}},
                                                                   {"Gandro", {true, true}},
                                                                   {"Someone", {false, false}}};
  // Maps a request state to the failure state it must turn into; an empty value means that the
  // state stays. The lower-case keys show that matching ignores case while the written state has
  // its fixed spelling: "staging" becomes "StageFailed".
  const std::map<std::string, std::string> failedStates = {{"Pending", "StageFailed"},
                                                           {"staging", "StageFailed"},
                                                           {"Staged", "InstallFailed"},
                                                           {"installing", "InstallFailed"},
                                                           {"InstalledPendingReboot", "ActivateFailed"},
                                                           {"activating", "ActivateFailed"},
                                                           {"Idle", ""},
                                                           {"StageFailed", ""}};
  for (const RetCode code : {90, 91}) {
    // The expected key comes from the conversion function itself, so the test checks that it is
    // stored, not how it is spelled.
    const std::string key = convertRetCodeToMessageID(code).toStdString();
    for (const auto &[requestor, whose] : requestors) {
      const bool managers = code == 90 ? whose.first : whose.second;
      for (const auto &[state, failed] : failedStates) {
        SCOPED_TRACE(std::to_string(code) + " " + requestor + " " + state);
        setRoot("OperationRequestor", QString::fromStdString(requestor));
        setSettings("RequestStatus", QString::fromStdString(state));
        // A marker that no code converts to here, so a message that was left alone can be told
        // from one that was written.
        setSettings("MessageID", QStringLiteral("Before"));
        // Additional messages of the previous combination would otherwise remain, and "<absent>"
        // could not be expected where the state does not change.
        facade().clearAdditionalMessageIDNS(false);
        // The controller's last error stays for the process; it is not what this checks.
        CRISAdapter::Bxomsgid.clear();

        vantis::test::StdoutCapture out;
        CErrorCommandExecutor error(false, false, facade(), *m_rest, code);
        EXPECT_EQ(error.execute(), 0);
        const std::string printed = out.text();
        const bool stateChanged = managers && !failed.empty();
        // The controller's settings and the local copy must agree, so the same checks run on both.
        for (const bool remote : {true, false}) {
          auto text = [&](const char *member) {
            return remote ? remoteText(vantis::test::kSettingsUri, member)
                          : localText("CVANTISSettingsData", member);
          };
          // The message stays only for the manager's own request in a state that cannot fail. For
          // 90, "OS Administrator" in "Idle" keeps "Before", whereas "Someone" in "Idle" or
          // "Pending" gets the key while the state stays.
          EXPECT_EQ(text("MessageID"), managers && failed.empty() ? "Before" : key);
          EXPECT_EQ(text("RequestStatus"), stateChanged ? failed : state);
          if (stateChanged) {
            EXPECT_EQ(text("UpdateSubOperationAllowed"), "Ignore");
          }
        }
        EXPECT_EQ(remoteMessages(), (stateChanged ? Strings{published(code), "#10"} : Strings{"<absent>"}));
        // The text depends on whose request it is and not on the state, so it is printed even
        // where nothing is changed, as for "Idle".
        EXPECT_EQ(printed.find(code == 90 ? kBothPaths : kQueueDisabled) != std::string::npos, managers);
        // An empty string would be found in any output, so a character that is not expected there
        // takes its place and makes the search fail.
        EXPECT_EQ(printed.find(failed.empty() ? "\x01" : failed) != std::string::npos, stateChanged);
      }
    }
  }
}
