// The on-demand dispatch over bxo-sim: which steps each command takes
// (recovery of an interrupted initialisation, the provider and update-mode
// steps), the results when the update mode refuses,
// the cleaning of the installer's arguments, the credentials taken off the
// command line, and a queued DEPLOY that applies the controller's queue.

#include <QDir>
#include <QFile>
#include <cctype>
#include <string>
#include <vector>

#include "ApplicationTestSupport.h"
#include "CaptureSupport.h"
#include "DataLinkTestSupport.h"
#include "commands/CCommandExecutor.h"

using namespace vantis::test;

namespace {

const std::string kItem = "/redfish/v1/UpdateService/UpdateTaskQueue/1/";

std::string rooted(const std::string &path) {
  return vantis::rootedPath(path);
}

class OnDemandTest : public ApplicationTest {
 protected:
  // Start-up loads it before any command: the stored credentials need it.
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ApplicationTest::SetUp());
    // The help text lies beside the program's folder.
    writeFile(rooted("/opt/vantis/doc/OnDemandHelp.txt"),
              readFile(std::string(VANTIS_SOURCE_DIR) + "/doc/OnDemandHelp.txt"));
    // The service probe answers from a fixture, never from the machine's
    // process list: no service runs unless a test says so.
    writeFile(rooted("/fake/ps/fC_vantis.out"), "UID PID PPID C STIME TTY TIME CMD\n");
    QFile::remove(CQORVATOOLSApplication::recoveryMarkerFile());
  }
  void TearDown() override {
    QFile::remove(CQORVATOOLSApplication::recoveryMarkerFile());
    ApplicationTest::TearDown();
  }

  // One dispatch as `vantis WORDS...` runs it, in a new application object;
  // its console output is in m_output and its log in logHas.
  int dispatch(const std::vector<std::string> &words) {
    m_app.reset();
    m_words = words;
    m_words.insert(m_words.begin(), "vantis");
    m_argv.clear();
    for (std::string &word : m_words) m_argv.push_back(word.data());
    m_argv.push_back(nullptr);
    m_argc = static_cast<int>(m_words.size());
    CQORVATOOLSApplication::killSignalReceived = false;
    m_app = std::make_unique<CQORVATOOLSApplication>(m_argc, m_argv.data(), false, true);
    CGlobal::g_vantisBinDir.setPath(QString::fromStdString(m_appDir));
    EXPECT_TRUE(m_sim->controlOk("rest-count-clear"));
    StdoutCapture out;
    const int result = m_app->executeOnDemandMode();
    m_output = out.text();
    return result;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }
  void markInterruptedInitialisation() {
    writeFile(CQORVATOOLSApplication::recoveryMarkerFile().toStdString(), "1\n");
  }

  std::vector<std::string> m_words;
  std::vector<char *> m_argv;
  int m_argc = 0;
  std::string m_output;
};

}  // namespace

// Which steps run for which command, seen in the log: the recovery of an
// interrupted initialisation (which fails while a settings file left for it
// does not import), the update mode and the executor (built, or never asked
// for); and the result when nothing runs (-1: the command's own result, not
// looked at here).
TEST_F(OnDemandTest, StepsTakenByCommand) {
  enum Interrupted { No, Recoverable, Unrecoverable };
  struct Case {
    std::vector<std::string> words;
    Interrupted interrupted;
    int result;
    bool recovers;
    bool examinesUpdateMode;
    bool executes;
    const char *text;  // printed
  };
  const Case cases[] = {
      {{"/help"}, Recoverable, 0, false, false, true, "Usage: vantis /COMMAND"},
      // DEPLOYFINISH completes the initialisation itself.
      {{"/deployfinish"}, Recoverable, 0, false, false, true, ""},
      // Without the manager's install state in the local copy the display is empty.
      {{"/status", "serversettings"}, Unrecoverable, 0, false, false, true, ""},
      {{"/register"}, Unrecoverable, 1, true, false, false, ""},
      {{"/clearstaging"}, Unrecoverable, 1, true, false, false, ""},
      {{"/clearstaging"}, Recoverable, 0, true, true, true, "Staging directory"},
      {{"/register"}, No, -1, false, false, true, ""},
      {{"/status"}, No, 0, false, true, true, "System Update Manager"},
      {{"/stage"},
       No,
       28,
       false,
       true,
       false,
       "No action needed, firmware deployment request and Bxo task queue both are empty."},
      {{"/clearstaging"}, No, 0, false, true, true, "Staging directory"},
  };
  const std::string recovery = "In CQORVATOOLSApplication::recoverInitialisation()";
  const std::string mode = "Mode of update is detected as";
  const std::string built = "Object creation successfull";
  const std::string settings = rooted("/usr/local/vantis/vantis_cfg.dat");
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &word : c.words) line += word + " ";
    SCOPED_TRACE(line + (c.interrupted == No            ? ""
                         : c.interrupted == Recoverable ? "(interrupted initialisation)"
                                                        : "(interrupted initialisation, bad settings file)"));
    QFile::remove(QString::fromStdString(settings));
    if (c.interrupted != No) markInterruptedInitialisation();
    if (c.interrupted == Unrecoverable) writeFile(settings, "[<COLOUR>]\nblue\n");
    const std::size_t before[] = {logCount(recovery), logCount(mode), logCount(built)};
    const int result = dispatch(c.words);
    EXPECT_EQ(logCount(recovery) > before[0], c.recovers);
    EXPECT_EQ(logCount(mode) > before[1], c.examinesUpdateMode);
    EXPECT_EQ(logCount(built) > before[2], c.executes);
    if (c.result >= 0) {
      EXPECT_EQ(result, c.result) << m_output;
    }
    EXPECT_TRUE(printed(c.text)) << m_output;
    // Only a completed initialisation removes the marker.
    const bool completed = c.interrupted == Recoverable && (c.recovers || c.words.front() == "/deployfinish");
    EXPECT_EQ(QFile::exists(CQORVATOOLSApplication::recoveryMarkerFile()), c.interrupted != No && !completed);
    QFile::remove(CQORVATOOLSApplication::recoveryMarkerFile());
  }
  QFile::remove(QString::fromStdString(settings));
}

TEST_F(OnDemandTest, HelpMakesNoControllerRequest) {
  ASSERT_EQ(dispatch({"/help"}), 0);
  EXPECT_EQ(restCount(*m_sim), 0);
}

TEST_F(OnDemandTest, InterruptedInitialisationWhileTheServiceRunsIsRefused) {
  markInterruptedInitialisation();
  writeFile(rooted("/fake/ps/fC_vantis.out"),
            "UID PID PPID C STIME TTY TIME CMD\nroot 42 1 0 10:00 ? 00:00:00 /opt/vantis/bin/vantis /svc\n");
  // Counted: the log is shared by the tests that one process runs.
  const std::string recovery = "In CQORVATOOLSApplication::recoverInitialisation()";
  const std::size_t before = logCount(recovery);
  EXPECT_EQ(dispatch({"/clearstaging"}), 1);
  EXPECT_TRUE(printed("VANTIS initialization is in progress, please retry the command later.")) << m_output;
  EXPECT_EQ(logCount(recovery), before);
}

// The installer's word goes in its exact form only, wherever it stands; the
// logged remainder carries no password.
TEST_F(OnDemandTest, InstallerWordIsRemovedInItsExactFormAndTheRestLoggedMasked) {
  EXPECT_EQ(dispatch({"/help", "-installer"}), 0) << m_output;
  EXPECT_TRUE(logHas("Detected Installer parameter, truncating it to /help"));

  // Upper case sets the flag but stays, so the parser refuses the line.
  EXPECT_EQ(dispatch({"/help", "-INSTALLER"}), 1);
  EXPECT_TRUE(printed("Command or parameter(s) is invalid or out-of-range.")) << m_output;

  EXPECT_EQ(dispatch({"-installer", "/deploy", "bxousername=u", "bxopassword=Very-S3cret"}), 28) << m_output;
  EXPECT_TRUE(logHas("Detected Installer parameter, truncating it to /deploy bxousername=u"));
  EXPECT_FALSE(logHas("Very-S3cret"));
}

TEST_F(OnDemandTest, SilentWordIsRemovedOnce) {
  EXPECT_EQ(dispatch({"--silent", "/help"}), 0) << m_output;
  EXPECT_EQ(dispatch({"--silent", "/help", "--silent"}), 1) << m_output;
}

// SET stores the credentials of its line on a reachable controller and says
// how to clear them; its executor sees no credential records, so it has
// nothing else to do.
TEST_F(OnDemandTest, SetWithCredentialsStoresThemAndNamesTheClearCommand) {
  EXPECT_EQ(dispatch({"/set", "bxousername=admin", "bxopassword=Pw-0f-test"}), 0) << m_output;
  EXPECT_TRUE(
      printed("Successfully saved Bxo credentials. Use the command vantis -clearbxocreds to clear stored "
              "Bxo credentials."))
      << m_output;
  const std::string stored = readFile(rooted("/etc/config/vantis/CVANTISBxoDetails.json"));
  EXPECT_EQ(stored.find("Pw-0f-test"), std::string::npos);
  EXPECT_FALSE(logHas("Pw-0f-test"));

  // The next run takes them from the record.
  QString user;
  QString password;
  ASSERT_EQ(dispatch({"/clearstaging"}), 0) << m_output;
  m_app->risAdapter().getBxoCredentials(user, password);
  EXPECT_EQ(user.toStdString(), "admin");
  EXPECT_EQ(password.toStdString(), "Pw-0f-test");
}

// With a Pending item for this program the update mode is a queued one:
// DEPLOY runs the controller-queue graph, which applies the item.
TEST_F(OnDemandTest, DeployInAQueuedModeAppliesTheQueue) {
  ASSERT_TRUE(m_sim->controlOk("clock-set offset=0"));
  makeDirs(rooted("/fake/esxcli"));
  const std::string zip = rooted("/work/comp.zip");
  makeDirs(rooted("/work/in"));
  writeFile(rooted("/work/in/index.xml"), "<vendor/>");
  ASSERT_EQ(runProgram({"zip", "-qj", rooted("/work/drv.zip"), rooted("/work/in/index.xml")}).exitCode, 0);
  ASSERT_EQ(runProgram({"zip", "-qj", zip, rooted("/work/drv.zip")}).exitCode, 0);
  const std::string reply = m_sim->control(
      "component-add comp.zip " + BxoSimHarness::hex(readFile(zip)) + " " +
      BxoSimHarness::hex(R"({"Name":"Component","Version":"1.0.0","UpdatableBy":["RuntimeAgent"]})"));
  ASSERT_EQ(reply.rfind("ok path=", 0), 0u) << reply;
  put(kItem, "{\"@odata.id\":\"" + kItem +
                 "\",\"Name\":\"Item\",\"State\":\"Pending\",\"Command\":\"ApplyUpdate\","
                 "\"UpdatableBy\":[\"RuntimeAgent\"],\"ExecutionTimeoutMinutes\":5,\"Filename\":\"comp.zip\","
                 "\"Component\":\"" +
                 reply.substr(8) + "\"}");

  const int result = dispatch({"/deploy"});
  EXPECT_TRUE(result == 0 || result == 34) << result << " " << m_output;
  EXPECT_TRUE(logHas("Mode of update is detected as 86."));
  EXPECT_EQ(remoteText(kItem, "State"), "Complete");
  EXPECT_NE(readFile(rooted("/fake/esxcli/calls.log")).find("software\tcomponent\tapply"), std::string::npos);
}
