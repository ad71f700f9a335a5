// The controller-queue pass over the facade stack, bxo-sim (queue, component
// repository, clock) and the fake esxcli: seeded queues and the ordered
// writes each item receives, the published queue state and the data-set
// members the pass writes, admission, the component configuration file, and
// an install killed while esxcli holds it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "Clock.h"
#include "QueuedExecutorTestSupport.h"
#include "StagingFolderMark.h"
#include "StagingFolderOwners.h"
#include "commands/CClearStagingDirectoryCommandExecutor.h"
#include "deploy/CRebootCommandExecutor.h"

using vantis::test::BxoSimHarness;
using vantis::test::fileExists;
using vantis::test::kTaskQueueUri;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

// This is the path as the program's settings hold it. Wherever the tests touch the disk themselves
// they pass it through rooted(), while the StagingDirectory setting and findLiveInstaller get it
// as it stands.
const char *const kStaging = "/opt/vantis/tmp/staging";
// Fed to the fake esxcli as the output of an install; the pass has to turn this text into the
// item's UpdateInvalidFile and the result 96.
const char *const kSignerFailure =
    "[InstallationError]\n Could not find a trusted signer: self signed certificate\n";
// The install itself succeeds here, and the last line is what asks for a restart: the item must
// still end as Complete, but with SystemResetRequired in place of Success.
const char *const kRebootOutput =
    "Installation Result\n   Message: The update completed successfully, but the system needs to be rebooted "
    "for the changes to be effective.\n   Components Installed: X_1.0\n   Components Removed:\n   Components "
    "Skipped:\n   Reboot Required: true\n";

// Turns a path as the program knows it into the place where the test's files lie. Files that a
// test seeds or checks go through here, so that both sides look at the same file.
std::string rooted(const std::string &path) {
  return vantis::rootedPath(path);
}

// The closing slash belongs to the item's address: the deletes in SeededQueues spell out the same
// form, and a write is looked up later by this string.
std::string itemUri(int n) {
  return kTaskQueueUri + std::to_string(n) + "/";
}

// A zip of the files given, all at its top.
std::string zipOf(const std::vector<std::pair<std::string, std::string>> &entries) {
  // The sources lie under in/ so that they cannot collide with out.zip, and -j drops that folder
  // name from the archive. The archive is returned as bytes, so a caller holds no path into this
  // temporary folder.
  vantis::test::TempDir work("vantis-zip");
  std::vector<std::string> argv{"zip", "-qj", work.file("out.zip")};
  for (const auto &entry : entries) {
    writeFile(work.file("in/" + entry.first), entry.second);
    argv.push_back(work.file("in/" + entry.first));
  }
  const auto made = vantis::test::runProgram(argv);
  // This is an EXPECT because ASSERT needs a function that returns void; a failed zip is reported
  // with its output, and the function goes on to the read.
  EXPECT_EQ(made.exitCode, 0) << made.output;
  return readFile(work.file("out.zip"));
}

// A component as the repository holds it: a zip with a software bundle
// that the fake esxcli takes as an offline bundle.
std::string softwareComponent() {
  // Two archives are nested: index.xml and vib.vib are zipped first, and those bytes become the
  // single entry drv.zip of the outer file.
  return zipOf({{"drv.zip", zipOf({{"index.xml", "<vendor/>"}, {"vib.vib", "payload"}})}});
}

// Using-declarations under public make the base class's members reachable from a test and change
// no behaviour. SelfUpdateFinish reads m_rebootAllowed this way to see what the pass took over
// from the stored settings.
class PassExecutor : public CBXOQueuedUpdateExecutor {
 public:
  using CBXOQueuedUpdateExecutor::CBXOQueuedUpdateExecutor;
  using CBXOQueuedUpdateExecutor::m_cumulativeFailure;
  using CBXOQueuedUpdateExecutor::m_cumulativeReboot;
  using CBXOQueuedUpdateExecutor::m_queueState;
  using CBXOQueuedUpdateExecutor::m_rebootAllowed;
};

// A test seeds components and queue items in the simulator, runs pass(), and then reads back three
// kinds of traces: the writes an item received, the published settings, and the call log of the
// fake esxcli. The simulator and the rooted files live as long as the test, so a loop over cases
// has to reset what an earlier case left.
class QueuePassTest : public vantis::test::QueuedExecutorTest {
 protected:
  void SetUp() override {
    // A failed ASSERT in the base SetUp leaves just that function. The wrapper makes this one stop
    // too, before it uses a simulator that may not be there.
    ASSERT_NO_FATAL_FAILURE(QueuedExecutorTest::SetUp());
    // 30-second polls take 300 ms; the limits of child programs (30 s for
    // ps, 5 minutes for the version query) stay well above what a loaded
    // machine needs.
    ::setenv("VANTIS_TIME_SCALE", "100", 1);
    // Expire and StartAfter are computed from the machine's clock, so the simulator's clock starts
    // without an offset to it.
    ASSERT_TRUE(m_sim->controlOk("clock-set offset=0"));
    makeDirs(rooted(kStaging));
    // The folder as the program prepared it.
    ASSERT_TRUE(vantis::markStagingFolder(QString::fromLatin1(kStaging)));
    makeDirs(rooted("/fake/esxcli"));
    // The next settings let a plain pass be admitted. With the requestor "Gandro" the status
    // "Idle" would be refused, as Admission shows; with "OS Administrator" it is not.
    setRoot("StagingDirectory", QString::fromLatin1(kStaging));
    setRoot("OperationRequestor", QStringLiteral("OS Administrator"));
    setSettings("RequestStatus", QStringLiteral("Idle"));
    // "Before" is a value the pass does not publish. Finding it afterwards proves that the message
    // was left alone, which an empty value could not tell from one that was cleared.
    setSettings("MessageID", QStringLiteral("Before"));
    ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("EnableBxoQueuedUpdates"), true), 0);
    // Built once for each test and stored again for every component added, so the cases differ in
    // the component's JSON and not in its payload.
    m_bundle = softwareComponent();
  }
  // A repository component with the members given (Name, Version, ...): its URI.
  std::string addComponent(const std::string &file, const std::string &members, bool withFile = true) {
    // The members given come after the defaults, so a Name or Version among them stands second in
    // the JSON and has to win over the default one. The own-package cases depend on this:
    // "Component" and "1.0.0" come first, then "Vantiss Agent" and the version under test.
    const std::string json =
        "{\"Name\":\"Component\",\"Version\":\"1.0.0\",\"UpdatableBy\":[\"RuntimeAgent\"]," + members +
        (members.empty() ? "" : ",") + "\"Filename\":\"" + file + "\"}";
    // A component whose file is missing is named by a record of its own.
    const std::string name = withFile ? file : "placeholder" + std::to_string(++m_components) + ".zip";
    // The command is one line of words parted by spaces. The zip is binary and the JSON may hold
    // spaces, so both travel as hex.
    const std::string reply = m_sim->control("component-add " + name + " " + BxoSimHarness::hex(m_bundle) +
                                             " " + BxoSimHarness::hex(json));
    EXPECT_EQ(reply.rfind("ok path=", 0), 0u) << reply;
    // "ok path=" is eight characters long; what follows is the URI that an item names as its
    // Component.
    return reply.substr(8);
  }
  // Queue item n with the members given.
  void addItem(int n, const std::string &members) {
    // The members are pasted in after a comma, so at least one must be given and they must be
    // valid JSON without the outer braces.
    put(itemUri(n),
        "{\"@odata.id\":\"" + itemUri(n) + "\",\"Name\":\"Item " + std::to_string(n) + "\"," + members + "}");
  }
  void addApplyItem(int n, const std::string &componentUri, const std::string &state = "Pending",
                    const std::string &more = std::string()) {
    // The item's Filename is f1.zip for item 1, whatever file the component names. The difference
    // is deliberate in the checks: SelfUpdateFinish finds the component's log as f1.log, although
    // the component's own file is vantis.zip.
    addItem(n, "\"State\":\"" + state + "\",\"Command\":\"ApplyUpdate\",\"UpdatableBy\":[\"RuntimeAgent\"]," +
                   "\"ExecutionTimeoutMinutes\":5,\"Filename\":\"f" + std::to_string(n) + ".zip\"," +
                   "\"Component\":\"" + componentUri + "\"" + (more.empty() ? "" : "," + more));
  }
  void esxcli(const std::string &name, const std::string &content) {
    // The file name is the esxcli command with its words joined by underscores, and the ending
    // says what it controls: software_component_apply.out holds the output of that command,
    // software_component_apply.delay how long it takes.
    writeFile(rooted("/fake/esxcli/" + name), content);
  }
  std::unique_ptr<PassExecutor> executor(bool automatic = true, bool rebootAllowed = false,
                                         bool variant = false, const QString &reinstallCode = QString()) {
    auto clear = QSharedPointer<CCommandExecutor>(
        new CClearStagingDirectoryCommandExecutor(true, false, facade(), true, true));
    auto reboot =
        QSharedPointer<CCommandExecutor>(new CRebootCommandExecutor(true, false, facade(), false, true));
    return std::make_unique<PassExecutor>(automatic, false, facade(), *m_rest, clear, reboot, nullptr,
                                          rebootAllowed, variant, reinstallCode);
  }
  // One pass as the service runs it: the update mode first, then the pass.
  int pass(PassExecutor &pass) {
    // The mode is derived from the queue as it is now, and the pass then works with that mode, so
    // the items must be seeded before this call.
    facade().checkUpdateMode();
    // Seeding also writes to the items. Clearing the record here, after seeding and just before
    // the pass, leaves itemWrites() with the writes of this pass alone.
    EXPECT_TRUE(m_sim->controlOk("rest-writes-clear"));
    vantis::test::StdoutCapture out;
    const int result = pass.execute();
    m_output = out.text();
    return result;
  }
  int pass(bool rebootAllowed = false) {
    auto pass = executor(true, rebootAllowed);
    // The local variable hides the member function of the same name, hence the explicit this.
    return this->pass(*pass);
  }
  // The writes to one item: "State|ResultLog|MessageId", the result log
  // shortened to "log" unless it is the marker or empty.
  std::vector<std::string> itemWrites(int n) const {
    const std::string reply = m_sim->control("rest-writes " + itemUri(n));
    std::vector<std::string> out;
    // An error from the simulator becomes an entry of its own. An empty list would pass for "no
    // writes" in the cases that expect none.
    if (reply.rfind("ok", 0) != 0) return {"error: " + reply};
    // The reply is "ok " followed by hex, so the payload starts at the fourth character; a reply
    // with nothing after it gives an empty string and thus no writes.
    const std::string lines = BxoSimHarness::unhex(reply.size() > 3 ? reply.substr(3) : std::string());
    std::size_t start = 0;
    // One write stands on each line. A line counts once its newline is found, so the loop ends at
    // the last newline.
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
      const HSharedPtr write =
          CHIntent::toHIntentFromJson(QString::fromStdString(lines.substr(start, end - start)));
      bool found = false;
      const std::string method = write->gs(QStringLiteral("method"), found).toStdString();
      const HSharedPtr body = CHIntent::toHIntentFromJson(write->gs(QStringLiteral("body"), found));
      // A write by another method, or one with a body that does not parse, is kept as for example
      // "PUT ?". It matches no expected entry, so an unforeseen write makes the comparison fail
      // instead of vanishing.
      if (method != "PATCH" || body.isNull()) {
        out.push_back(method + " ?");
        continue;
      }
      std::string log = body->gs(QStringLiteral("ResultLog"), found).toStdString();
      // The text of a log varies from run to run, but whether there is one matters. A PATCH with
      // State Complete, a log of several lines and MessageId Success becomes
      // "Complete|log|Success"; the marker stays visible because it means that the log has not
      // been filled in.
      if (!log.empty() && log != "!VANTIS!") log = "log";
      const HSharedPtr result = body->gh(QStringLiteral("Result"), found);
      // A body without a Result ends in an empty field, so a write of the state alone reads
      // "Complete||". The found flag is ignored throughout: an absent member simply compares as
      // empty text.
      out.push_back(body->gs(QStringLiteral("State"), found).toStdString() + "|" + log + "|" +
                    (result.isNull() ? "" : result->gs(QStringLiteral("MessageId"), found).toStdString()));
    }
    return out;
  }
  std::string remoteSettings(const char *member) const {
    return remoteText(vantis::test::kSettingsUri, member);
  }
  std::string remoteRoot(const char *member) const { return remoteText(vantis::test::kRootUri, member); }
  std::string itemState(int n) const { return remoteText(itemUri(n), "State"); }
  int reboots() const {
    const std::string path = rooted("/fake/esxcli/calls.log");
    // The fake writes its log on the first call, so no file means that esxcli was not run and
    // nothing was restarted.
    if (!fileExists(path)) return 0;
    const std::string calls = readFile(path);
    int n = 0;
    // The words of a logged call are parted by tabs. The search resumes one character after a hit,
    // which is enough to leave that hit behind and find the next.
    for (auto at = calls.find("system\tshutdown\treboot"); at != std::string::npos;
         at = calls.find("system\tshutdown\treboot", at + 1))
      ++n;
    return n;
  }
  int downloads() const {
    int n = 0;
    for (const std::string &line : m_sim->journal())
      if (BxoSimHarness::jsonField(line, "command") == "297") ++n;
    return n;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }

  std::string m_bundle;
  std::string m_output;
  // Numbers the placeholder files: the first component without its file is stored as
  // placeholder1.zip while its record names, say, missing.zip, so the download has nothing to find
  // under that name.
  int m_components = 0;
};

}  // namespace

// One queue of one or two items each: the writes every item receives in
// order, the pass's result, the published queue state and the reboot.
TEST_F(QueuePassTest, SeededQueues) {
  struct Case {
    // The name does more than label a failure: the checks at the end of the loop pick cases by it.
    // Those starting with "wait" or "own package", and the one called "../x.zip", get extra
    // checks, so renaming one can silently drop them.
    const char *name;
    // A function and not ready data, because it has to run after the loop has emptied the queue
    // and the fake's folder.
    std::function<void()> seed;
    bool rebootAllowed;
    int result;
    std::vector<std::string> writes1;
    std::vector<std::string> writes2;
    const char *messageId;
    int reboots;
  };
  // A full day on either side of now keeps the expired and the not yet due item on their side
  // however long the table takes to run.
  const std::string past = QDateTime::currentDateTimeUtc().addDays(-1).toString(Qt::ISODate).toStdString();
  const std::string future = QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate).toStdString();
  const std::vector<std::string> none;
  const std::vector<std::string> started = {"InProgress|!VANTIS!|"};
  // The two writes of an item that the pass takes up: first InProgress with the marker, which a
  // later pass can recognise, then the outcome. applied("Complete", "log", "Success") gives
  // "InProgress|!VANTIS!|" and "Complete|log|Success".
  auto applied = [](const char *state, const char *log, const char *key) {
    return std::vector<std::string>{"InProgress|!VANTIS!|", std::string(state) + "|" + log + "|" + key};
  };
  // The strings are captured by value because the returned function runs long after the call that
  // made it.
  auto one = [this](const std::string &members, const std::string &file = "comp.zip") {
    return [this, members, file]() { this->addApplyItem(1, this->addComponent(file, members)); };
  };
  // The versions are compared with 2021.9.0, part by part as numbers. 2021.10.0 is newer although
  // it sorts lower as text, and 2020.12.99 is older although its later parts are larger. For
  // 2021.9.0 itself the build number of the installed package decides.
  auto selfUpdate = [this](const char *version) {
    return [this, version]() {
      this->addApplyItem(
          1, this->addComponent("vantis.zip",
                                std::string("\"Name\":\"Vantiss Agent\",\"Version\":\"") + version + "\""));
    };
  };
  const Case cases[] = {
      {"one install", one(""), false, 0, applied("Complete", "log", "Success"), none,
       "BxoQueuedUpdateCompleted", 0},
      {"reboot required, reboot allowed",
       [this]() {
         this->esxcli("software_component_apply.out", kRebootOutput);
         this->addApplyItem(1, this->addComponent("comp.zip", ""));
       },
       true, 0, applied("Complete", "log", "SystemResetRequired"), none, "BxoQueuedUpdateRebootRequired", 1},
      {"reboot required, reboot not allowed",
       [this]() {
         this->esxcli("software_component_apply.out", kRebootOutput);
         this->addApplyItem(1, this->addComponent("comp.zip", ""));
       },
       false, 0, applied("Complete", "log", "SystemResetRequired"), none, "BxoQueuedUpdateRebootRequired", 0},
      {"trusted signer failure",
       [this]() {
         this->esxcli("software_component_apply.out", kSignerFailure);
         this->addApplyItem(1, this->addComponent("comp.zip", ""));
       },
       false, 96, applied("Exception", "log", "UpdateInvalidFile"), none, "BxoQueuedUpdateCompleted", 0},
      {"failed download", [this]() { this->addApplyItem(1, this->addComponent("missing.zip", "", false)); },
       false, 96, applied("Exception", "!VANTIS!", "UpdateRepositoryUnavailable"), none,
       "BxoQueuedUpdateCompleted", 0},
      {"no .zip", one("", "comp.ZIP"), false, 96, applied("Exception", "!VANTIS!", "UpdateInvalidOS"), none,
       "BxoQueuedUpdateCompleted", 0},
      {"../x.zip", [this]() { this->addApplyItem(1, this->addComponent("../x.zip", "", false)); }, false, 96,
       applied("Exception", "!VANTIS!", "UpdateBadParameter"), none, "BxoQueuedUpdateCompleted", 0},
      {"own package newer", selfUpdate("2021.10.0"), false, 0, applied("Complete", "log", "Success"), none,
       "BxoQueuedUpdateCompleted", 0},
      {"own package older", selfUpdate("2020.12.99"), false, 0, applied("Complete", "log", "AlreadyUpToDate"),
       none, "BxoQueuedUpdateCompleted", 0},
      {"own package equal, later build",
       [this, selfUpdate]() {
         // The package version equals the program's, so the installed build is asked for: with 24
         // the pass installs, while 23 in the next case counts as up to date.
         this->esxcli("software_sources_vib_get.out", "vantis\n   Name: vantis\n   Version: 2.9.0-24\n");
         selfUpdate("2021.9.0")();
       },
       false, 0, applied("Complete", "log", "Success"), none, "BxoQueuedUpdateCompleted", 0},
      {"own package equal, same build",
       [this, selfUpdate]() {
         this->esxcli("software_sources_vib_get.out", "vantis\n   Name: vantis\n   Version: 2.9.0-23\n");
         selfUpdate("2021.9.0")();
       },
       false, 0, applied("Complete", "log", "AlreadyUpToDate"), none, "BxoQueuedUpdateCompleted", 0},
      {"own package equal, version query hangs",
       [this, selfUpdate]() {
         this->esxcli("software_sources_vib_get.out", "vantis\n   Name: vantis\n   Version: 2.9.0-24\n");
         // At a time scale of 100 the five-minute limit is 3 s, so a delay of 10 outlasts it. The
         // output above would lead to an install if it were read; the expected AlreadyUpToDate
         // shows that a query without an answer does not start one.
         this->esxcli("software_sources_vib_get.delay", "10");
         selfUpdate("2021.9.0")();
       },
       false, 0, applied("Complete", "log", "AlreadyUpToDate"), none, "BxoQueuedUpdateCompleted", 0},
      {"reset server: four writes, no later item",
       [this]() {
         // The reset is what the item asks for, so it happens although rebootAllowed is false. The
         // pass ends with it: item 2 is pending and ready, yet receives no write.
         this->addItem(1, R"("State":"Pending","Command":"ResetServer","UpdatableBy":["RuntimeAgent"])");
         this->addApplyItem(2, this->addComponent("comp.zip", ""));
       },
       false,
       34,
       {"InProgress|!VANTIS!|", "Complete|!VANTIS!|", "Complete|!VANTIS!|Success",
        "Complete|!VANTIS!|Success"},
       none,
       "BxoQueuedUpdateCompleted",
       1},
      {"wait of 3 s",
       [this]() {
         this->addItem(
             1, R"("State":"Pending","Command":"Wait","UpdatableBy":["RuntimeAgent"],"WaitTimeSeconds":3)");
       },
       false, 0, applied("Complete", "!VANTIS!", "Success"), none, "BxoQueuedUpdateCompleted", 0},
      {"wait longer than its time limit",
       [this]() {
         // The length is given as a string here and as a number in the case above; both forms must
         // be read. The limit of one minute cuts 7200 s to 60 s, about 0.6 s of real time at this
         // scale, and the item still counts as a success.
         this->addItem(
             1,
             R"("State":"Pending","Command":"Wait","UpdatableBy":["RuntimeAgent"],"WaitTimeSeconds":"7200","ExecutionTimeoutMinutes":1)");
       },
       false, 0, applied("Complete", "!VANTIS!", "Success"), none, "BxoQueuedUpdateCompleted", 0},
      {"reset of the controller",
       [this]() {
         this->addItem(1, R"("State":"Pending","Command":"ResetBmc","UpdatableBy":["RuntimeAgent"])");
         // Item 2 could be installed, but the failure of item 1 ends the pass before it, which is
         // why no write is expected for it.
         this->addApplyItem(2, this->addComponent("comp.zip", ""));
       },
       false, 96, applied("Exception", "!VANTIS!", "UpdateNotApplicable"), none, "BxoQueuedUpdateCompleted",
       0},
      {"expired item",
       [this, past]() {
         // An expired item goes straight to its final state: there is a single write and no
         // InProgress before it, so it also leaves the published install mode untouched.
         this->addApplyItem(1, this->addComponent("comp.zip", ""), "Pending", "\"Expire\":\"" + past + "\"");
       },
       false,
       0,
       {"Expired|!VANTIS!|"},
       none,
       "BxoQueuedUpdateCompleted",
       0},
      {"not yet due: no write",
       [this, future]() {
         this->addApplyItem(1, this->addComponent("comp.zip", ""), "Pending",
                            "\"StartAfter\":\"" + future + "\"");
       },
       false, 0, none, none, "BxoQueuedUpdateCompleted", 0},
      {"another updater's item, then ours",
       [this]() {
         this->addItem(
             1, R"("State":"Pending","Command":"ApplyUpdate","UpdatableBy":["Bmc"],"Filename":"bmc.bin")");
         // Plays the other updater: after the given number of reads, 1, the simulator turns item 1
         // to Complete. The pass does not write to an item of another updater, so without this the
         // item would stay Pending ahead of item 2.
         ASSERT_TRUE(this->m_sim->controlOk(
             "after-reads " + itemUri(1) + " 1 " +
             BxoSimHarness::hex(R"({"State":"Complete","Result":{"MessageId":"Success"}})")));
         this->addApplyItem(2, this->addComponent("comp.zip", ""));
       },
       false, 0, none, applied("Complete", "log", "Success"), "BxoQueuedUpdateCompleted", 0},
      {"UEFI-only item",
       [this]() {
         // The firmware applies such an item at the next start, so the pass leaves it unwritten
         // and asks for a reboot, which is carried out because this case allows it.
         this->addItem(
             1, R"("State":"Pending","Command":"ApplyUpdate","UpdatableBy":["Uefi"],"Filename":"bios.bin")");
       },
       true, 0, none, none, "BxoQueuedUpdateRebootRequired", 1},
      {"complete UpdateFailed: no reboot",
       [this]() {
         // Both items are already complete, so nothing is written. Item 2 alone would call for a
         // reboot; the failed update in item 1 holds it back even though reboots are allowed.
         this->addItem(
             1,
             R"("State":"Complete","Command":"ApplyUpdate","UpdatableBy":["Bmc"],"Result":{"MessageId":"UpdateFailed"})");
         this->addItem(
             2,
             R"("State":"Complete","Command":"ApplyUpdate","UpdatableBy":["RuntimeAgent"],"Result":{"MessageId":"SystemResetRequired"})");
       },
       true, 0, none, none, "BxoQueuedUpdateCompleted", 0},
      // The pass's start records no reset ("None"): not yet done, no Result.
      {"reset left in progress",
       [this]() {
         this->addItem(1, R"("State":"InProgress","Command":"ResetServer","UpdatableBy":["RuntimeAgent"])");
       },
       false,
       0,
       {"Complete||"},
       none,
       "BxoQueuedUpdateCompleted",
       0},
      {"left in progress by this program",
       [this]() {
         // The marker in ResultLog says that this program started the item, and no installer is
         // running any more. Its outcome cannot be known, so it is closed as failed.
         this->addApplyItem(1, this->addComponent("comp.zip", ""), "InProgress", R"("ResultLog":"!VANTIS!")");
       },
       false,
       96,
       {"Exception||UpdateFailed"},
       none,
       "BxoQueuedUpdateCompleted",
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The replies are ignored because an earlier case may not have made both items.
    m_sim->control("rest-delete " + kTaskQueueUri + "1/");
    m_sim->control("rest-delete " + kTaskQueueUri + "2/");
    // Takes away canned outputs, delays and the call log together, so that reboots() starts at 0
    // and no answer of an earlier case is given again.
    vantis::test::removeTree(rooted("/fake"));
    makeDirs(rooted("/fake/esxcli"));
    setSettings("MessageID", QStringLiteral("Before"));
    setSettings("InstallOrStageOccurredViaMode", QStringLiteral("Before"));
    // An own-package case that installs leaves this flag set, and the next pass would then try to
    // finish a reinstallation that is not its own.
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), false), 0);
    setRoot("LastBootUptime", QStringLiteral("None"));
    // Seeding comes after the resets, since it writes into the folder just emptied, and before the
    // journal is cleared, so that downloads() counts what the pass itself fetched.
    c.seed();
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));
    EXPECT_EQ(pass(c.rebootAllowed), c.result) << m_output;
    EXPECT_EQ(itemWrites(1), c.writes1);
    EXPECT_EQ(itemWrites(2), c.writes2);
    EXPECT_EQ(remoteSettings("MessageID"), c.messageId);
    EXPECT_EQ(reboots(), c.reboots);
    // The mode of the first item applied here; the boot time whenever a
    // reset was asked for, else the "None" of the pass's start.
    const bool applied = (!c.writes1.empty() && c.writes1.front() == "InProgress|!VANTIS!|") ||
                         (!c.writes2.empty() && c.writes2.front() == "InProgress|!VANTIS!|");
    EXPECT_EQ(remoteSettings("InstallOrStageOccurredViaMode"),
              applied ? "DeployedInAutoBxoQueuedMode" : "Before");
    // Two signs are needed. A reboot that is required but not allowed shows in the message alone,
    // with no reboot counted; the ResetServer case is the reverse, with one reboot and the message
    // BxoQueuedUpdateCompleted.
    const bool resetAsked = c.reboots > 0 || std::string(c.messageId) == "BxoQueuedUpdateRebootRequired";
    const std::string lastBoot = remoteRoot("LastBootUptime");
    if (resetAsked) {
      EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(lastBoot), "yyyyMMddhhmmss").isValid())
          << lastBoot;
    } else {
      EXPECT_EQ(lastBoot, "None");
    }
    // A name that is not one plain file name is not downloaded.
    const bool downloaded = c.writes1.size() == 2 &&
                            c.writes1.back().find("UpdateBadParameter") == std::string::npos &&
                            c.writes1.back().find("|log|") != std::string::npos;
    // Other cases without a filled log, such as the failed download, are left unchecked, because
    // an attempt may or may not show in the journal.
    if (downloaded || std::string(c.name) == "../x.zip") {
      EXPECT_EQ(downloads() > 0, downloaded);
    }
    if (std::string(c.name).rfind("wait", 0) == 0) {
      // This message gives the length the item asks for, 7200, even when the wait is then cut to
      // 60.
      EXPECT_TRUE(logHasMessage("Processing wait request, waiting for " +
                                std::string(c.name == std::string("wait of 3 s") ? "3" : "7200") +
                                " number of seconds"));
    }
    if (std::string(c.name).rfind("own package", 0) == 0) {
      // The flag tells the program's next start that it was reinstalled, so it must be set exactly
      // when the package was really installed and stay false for AlreadyUpToDate.
      EXPECT_EQ(facade().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")),
                c.writes1.back() == "Complete|log|Success");
    }
  }
  // The version query was given up after its (scaled) five minutes.
  EXPECT_EQ(m_log.count("Failed to execute the command is : [esxcli software sources vib get"), 1u);
  // The log runs on through all the cases, so this line is looked for once at the end. The 60
  // seconds are the item's ExecutionTimeoutMinutes of 1.
  EXPECT_TRUE(logHasMessage("The wait of 7200 seconds exceeds the item's time limit, waiting 60 seconds"));
}

// A wait length that no clock holds in milliseconds is still cut to the
// item's time limit, not wrapped round to a short or no wait.
TEST_F(QueuePassTest, WaitBeyondAnyClockIsCutToItsTimeLimit) {
  // Both lengths go wrong if they are multiplied by 1000 in 64 bits before the limit is applied.
  // The first, 2^63 - 1, wraps to -1000 ms; the second gives 2^64 + 384 and wraps to a wait of 384
  // ms.
  for (const char *seconds : {"9223372036854775807", "18446744073709552"}) {
    SCOPED_TRACE(seconds);
    restartLog();
    addItem(1, std::string(R"("State":"Pending","Command":"Wait","UpdatableBy":["RuntimeAgent"],)") +
                   "\"ExecutionTimeoutMinutes\":1,\"WaitTimeSeconds\":\"" + seconds + "\"");
    const vantis::ElapsedTimer timer;
    EXPECT_EQ(pass(), 0) << m_output;
    // The timer counts in the program's scaled time, so the full minute is demanded although about
    // 600 ms really pass. A wrapped length would return far sooner and fail here.
    EXPECT_GE(timer.elapsedMilliseconds(), 60000);
    EXPECT_EQ(itemWrites(1), (std::vector<std::string>{"InProgress|!VANTIS!|", "Complete|!VANTIS!|Success"}));
    EXPECT_TRUE(logHasMessage(std::string("The wait of ") + seconds +
                              " seconds exceeds the item's time limit, waiting 60 seconds"));
  }
}

TEST_F(QueuePassTest, Admission) {
  struct Case {
    const char *name;
    const char *operationMode;
    bool variant;
    const char *requestor;
    const char *state;
    bool oskelRunning;
    int result;
    // Looked for in the log, despite its name. It is empty for the cases that are admitted.
    const char *printed;
  };
  const Case cases[] = {
      {"offline without the variant", "Offline", false, "OS Administrator", "Idle", false, 15,
       "Mode is recognised as Offline, but the Environment is Online"},
      {"online with the variant", "Online", true, "OS Administrator", "Idle", false, 15,
       "Mode is recognised as Online but Environment is Offline"},
      {"offline with the variant", "Offline", true, "OS Administrator", "Idle", false, 0, ""},
      {"update manager running", "Online", false, "OS Administrator", "Idle", true, 50,
       "An instance of OSKEL is already running. Deployment not allowed"},
      {"managed request not staged", "Online", false, "Gandro", "Idle", false, 15,
       "Operation Requestor is Gandro and Request state is Idle, not starting deployment"},
      {"managed request staged", "Online", false, "Gandro", "staged", false, 0, ""},
  };
  // The process list is asked with a 30 s limit: 3 s here.
  ::setenv("VANTIS_TIME_SCALE", "10", 1);
  addApplyItem(1, addComponent("comp.zip", ""));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Settings outlast a case, so every one that decides admission is set anew each time and no
    // case leans on the one before it.
    setSettings("OperationMode", QString::fromLatin1(c.operationMode));
    setRoot("OperationRequestor", QString::fromLatin1(c.requestor));
    setSettings("RequestStatus", QString::fromLatin1(c.state));
    // Drops the canned process list, so that the running update manager of one case is not seen by
    // the next.
    vantis::test::removeTree(rooted("/fake/ps"));
    if (c.oskelRunning)
      writeFile(rooted("/fake/ps/e_o_args_.out"), "/sbin/init\n./qorvaoskel_service_x64 -s\n");
    auto executor = this->executor(true, false, c.variant);
    // An allowed pass finds the item not yet due: it stops there.
    put(itemUri(1),
        "{\"@odata.id\":\"" + itemUri(1) +
            "\",\"State\":\"Pending\",\"Command\":\"ApplyUpdate\",\"UpdatableBy\":[\"RuntimeAgent\"],"
            "\"StartAfter\":\"2099-01-01T00:00:00Z\"}");
    EXPECT_EQ(pass(*executor), c.result) << m_output;
    if (*c.printed != '\0') {
      EXPECT_TRUE(logHasMessage(c.printed));
    }
    if (c.oskelRunning) {
      // The whole list is compared, so this refusal must publish exactly these two messages and
      // nothing more.
      EXPECT_EQ(remoteMessages(), (std::vector<std::string>{published(50), "#10"}));
    }
    // A refused pass stops before it publishes a queue state, so the old message must survive; an
    // admitted one reports completion even though its item was not yet due.
    EXPECT_EQ(remoteSettings("MessageID"), c.result == 0 ? "BxoQueuedUpdateCompleted" : "Before");
    setSettings("MessageID", QStringLiteral("Before"));
  }
}

// An empty queue ends the pass at once: no item, no message; in the queued
// modes the staging folder was emptied (or made) and no reset is recorded.
TEST_F(QueuePassTest, EmptyQueue) {
  const std::string leftOver = rooted(std::string(kStaging) + "/old.zip");
  struct Case {
    const char *state;  // of the one item when the mode is read, "" for none
    bool cleared;
  };
  for (const Case &c : {Case{"Pending", true}, Case{"InProgress", true}, Case{"", false}}) {
    SCOPED_TRACE(c.state);
    writeFile(leftOver, "old");
    // A date unlike "None", so that a pass which records no reset can be told from one that does
    // not touch the value.
    setRoot("LastBootUptime", QStringLiteral("20260101000000"));
    if (*c.state != '\0') addItem(1, std::string("\"State\":\"") + c.state + "\",\"UpdatableBy\":[\"Bmc\"]");
    // The shared pass() is not used here: the item must exist while the mode is read and be gone
    // before the executor runs, and pass() leaves no gap between the two.
    auto executor = this->executor();
    facade().checkUpdateMode();
    m_sim->control("rest-delete " + itemUri(1));
    EXPECT_TRUE(m_sim->controlOk("rest-writes-clear"));
    EXPECT_EQ(executor->execute(), 0);
    // With no item at the time the mode is read, the pass is not in a queued mode. The clear step
    // is then not run, and the old file and the old boot time both stay.
    EXPECT_EQ(fileExists(leftOver), !c.cleared);
    EXPECT_TRUE(QDir(QString::fromStdString(rooted(kStaging))).exists());
    EXPECT_EQ(remoteRoot("LastBootUptime"), c.cleared ? "None" : "20260101000000");
    EXPECT_EQ(remoteSettings("MessageID"), "Before");
    EXPECT_EQ(m_sim->control("rest-writes " + kTaskQueueUri), "ok ");
  }
  // A staging folder that is missing is made.
  vantis::test::removeTree(rooted(kStaging));
  // The item puts the program into a queued mode, in which the clear step runs; that step has to
  // make the folder rather than fail because it is missing.
  addItem(1, "\"State\":\"Pending\",\"UpdatableBy\":[\"Bmc\"]");
  auto executor = this->executor();
  facade().checkUpdateMode();
  m_sim->control("rest-delete " + itemUri(1));
  EXPECT_EQ(executor->execute(), 0);
  EXPECT_TRUE(QDir(QString::fromStdString(rooted(kStaging))).exists());
}

// A staging folder that the program did not prepare keeps its files: the
// pass that would clear it stops instead.
TEST_F(QueuePassTest, UnmarkedStagingFolderIsNotCleared) {
  const std::string foreign = rooted("/opt/other/staging");
  // Made without markStagingFolder, which SetUp calls for the usual folder. That missing mark is
  // the sole reason for the refusal, since the folder exists and can be written to.
  makeDirs(foreign);
  writeFile(foreign + "/own.txt", "someone's");
  setRoot("StagingDirectory", QStringLiteral("/opt/other/staging"));
  addItem(1, "\"State\":\"Pending\",\"UpdatableBy\":[\"Bmc\"]");
  auto executor = this->executor();
  facade().checkUpdateMode();
  m_sim->control("rest-delete " + itemUri(1));
  EXPECT_NE(executor->execute(), 0);
  EXPECT_EQ(readFile(foreign + "/own.txt"), "someone's");
  EXPECT_TRUE(logHasMessage("Staging directory /opt/other/staging was not prepared by VANTIS"));
  EXPECT_TRUE(logHasMessage("Clearing Staging directory failed"));
}

// Another system's default staging folder is replaced by the work folder
// for the pass; the install goes on there.
TEST_F(QueuePassTest, ForeignStagingFolderIsReplaced) {
  const QString foreign =
      QStringLiteral("C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local\\vantis\\staging");
  setRoot("StagingDirectory", foreign);
  // The work folder becomes the staging folder for this pass, but it holds other things too. This
  // file must outlive the install, which shows that the replacement is used without being emptied.
  const std::string kept = m_work + "/kept.txt";
  writeFile(kept, "kept");
  addApplyItem(1, addComponent("comp.zip", ""));
  EXPECT_EQ(pass(), 0) << m_output;
  EXPECT_EQ(itemWrites(1), (std::vector<std::string>{"InProgress|!VANTIS!|", "Complete|log|Success"}));
  EXPECT_TRUE(logHasMessage("Current Staging directory is " + foreign.toStdString() +
                            ", installation might fail for some components."));
  EXPECT_TRUE(logHasMessage("Changing the Staging directory to " + m_work + "."));
  EXPECT_TRUE(logHasMessage("Deploying component comp.zip at location " + m_work));
  EXPECT_TRUE(fileExists(kept));
}

// The configuration file the controller sends is written 0644 at its
// absolute path, never through a link; the install runs either way, and
// the controller cannot switch off the signature check.
TEST_F(QueuePassTest, ConfigurationFileAndParameters) {
  // The link points at this file. Its content is compared at the end, because writing through the
  // link would change it while the link itself looked untouched.
  const std::string target = rooted("/etc/comp/real.conf");
  writeFile(target, "kept\n");
  ASSERT_EQ(::symlink(target.c_str(), rooted("/etc/comp/link.conf").c_str()), 0);
  // The controller sends a JSON text in base64, which also lets it sit inside the component's own
  // JSON without escaping. The doubled backslash leaves \n for the JSON parser, so the file ends
  // in a real newline.
  const auto configuration = [](const std::string &fileName) {
    const std::string json = "{\"Type\":\"file\",\"FileName\":\"" + fileName + "\",\"Content\":\"k=v\\n\"}";
    return QByteArray::fromStdString(json).toBase64().toStdString();
  };
  struct Case {
    const char *fileName;
    bool written;
  };
  // The first path lies in a folder that does not exist yet, so the folder has to be made as well.
  // The others are refused for one reason each: a link at the end, a ".." on the way, and a path
  // that is not absolute.
  for (const Case &c : {Case{"/etc/comp/new/a.conf", true}, Case{"/etc/comp/link.conf", false},
                        Case{"/etc/comp/../comp/b.conf", false}, Case{"etc/c.conf", false}}) {
    SCOPED_TRACE(c.fileName);
    // Each case's refusal is its own, not an earlier case's.
    restartLog();
    ::umask(027);
    addApplyItem(
        1, addComponent("comp.zip", "\"ExecutionParameters\":\"--no-sig-check -a\",\"Configuration\":\"" +
                                        configuration(c.fileName) + "\""));
    ::unlink(rooted("/fake/esxcli/calls.log").c_str());
    // A refused configuration file does not count against the item: the install runs, and both the
    // result and the writes are the same in all four cases.
    EXPECT_EQ(pass(), 0) << m_output;
    ::umask(022);
    EXPECT_EQ(itemWrites(1), (std::vector<std::string>{"InProgress|!VANTIS!|", "Complete|log|Success"}));
    const std::string path = rooted(c.fileName);
    struct stat status {};
    if (c.written) {
      EXPECT_EQ(readFile(path), "k=v\n");
      // lstat looks at the entry itself, so a link would be judged by its own mode and not by that
      // of its target.
      ASSERT_EQ(::lstat(path.c_str(), &status), 0);
      // Under the umask of 027 set for the pass, a plain create with 0644 would give 0640. The
      // exact 0644 shows that the mode is set explicitly.
      EXPECT_EQ(status.st_mode & 07777, 0644u);
      EXPECT_TRUE(logHasMessage(std::string("Component configuration file ") + c.fileName + " written"));
    } else {
      EXPECT_TRUE(logHas("Component Configuration file generation failed."));
      EXPECT_FALSE(logHas("Component configuration file " + std::string(c.fileName) + " written"));
    }
    // The install's parameters lost the flag only.
    const std::string calls = readFile(rooted("/fake/esxcli/calls.log"));
    EXPECT_EQ(calls.find("no-sig-check"), std::string::npos) << calls;
    // The tab marks the start of an argument, so this finds -a as a parameter of its own and not
    // as part of another word.
    EXPECT_NE(calls.find("\t-a"), std::string::npos) << calls;
    EXPECT_TRUE(logHas("The execution parameter --no-sig-check is ignored"));
  }
  EXPECT_EQ(readFile(target), "kept\n");
  // This is where /etc/comp/../comp/b.conf leads once the ".." is resolved; the path must be
  // refused, not tidied up and used.
  EXPECT_FALSE(fileExists(rooted("/etc/comp/b.conf")));
}

// The finish of the program's own reinstallation: the reinstall code
// decides the state, and a failure is reported as one.
TEST_F(QueuePassTest, SelfUpdateFinish) {
  struct Case {
    const char *code;
    std::vector<std::string> writes;
  };
  for (const Case &c : {Case{"", {"Complete|log|Success"}}, Case{"96", {"Exception|log|UpdateFailed"}}}) {
    SCOPED_TRACE(c.code);
    // The next three settings are the state that a pass leaves when it hands over to its own
    // reinstallation. With the flag set, an item in progress with the marker is finished by the
    // reinstall code; without it, the same item is closed as failed.
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);
    ASSERT_EQ(facade().setInteger(QORVATOOLS_NS, QStringLiteral("QORVAOSKELPID"), 4242), 0);
    ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("RebootAllowed"), true), 0);
    // The component's log file comes from this case's finish, not the last one's.
    ::unlink(rooted("/var/tmp/vantis/localhost/f1.log").c_str());
    // The text contains the case's code, so the check at the end cannot be met by the log of the
    // other case.
    writeFile(rooted("/var/qorva/Component.log"), std::string("vantis reinstalled ") + c.code + "\n");
    addApplyItem(1, addComponent("vantis.zip", "\"Name\":\"Vantiss\""), "InProgress",
                 R"("ResultLog":"!VANTIS!")");
    auto executor = this->executor(true, false, false, QString::fromLatin1(c.code));
    // The code 96 ends up in the item as Exception, yet the pass itself returns 0.
    EXPECT_EQ(pass(*executor), 0) << m_output;
    EXPECT_EQ(itemWrites(1), c.writes);
    // The flag and the process number are cleared once the finish is done; left in place, they
    // would make a later pass finish the same reinstallation again.
    EXPECT_FALSE(facade().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")));
    EXPECT_EQ(facade().getInteger(QORVATOOLS_NS, QStringLiteral("QORVAOSKELPID")), 0);
    // The executor was made with rebootAllowed false. The true value comes from the stored
    // RebootAllowed, that is, from the pass that began the update.
    EXPECT_TRUE(executor->m_rebootAllowed);
    EXPECT_NE(readFile(rooted("/var/tmp/vantis/localhost/f1.log"))
                  .find(std::string("vantis reinstalled ") + c.code + "\n"),
              std::string::npos);
  }
}

// An item an earlier pass started is left as it is while its installer
// still runs from the staging folder (here the work folder that replaces a
// foreign one, which no clear step guards), and closed once it has ended.
TEST_F(QueuePassTest, ItemOfALiveInstallerIsLeftUntilItEnds) {
  setRoot("StagingDirectory",
          QStringLiteral("C:\\Windows\\System32\\config\\systemprofile\\AppData\\Local\\vantis\\staging"));
  addApplyItem(1, addComponent("comp.zip", ""), "InProgress", R"("ResultLog":"!VANTIS!")");
  QProcess installer;
  // The arguments after the command text become the shell's $0, $1 and $2, so the process list
  // shows esxcli with a file in the staging folder. "read line" waits on the input pipe that
  // QProcess holds open, so the process stays until it is killed.
  installer.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("read line"), QStringLiteral("esxcli"),
                   QStringLiteral("-d"), QString::fromStdString(m_work + "/f1.zip")});
  ASSERT_TRUE(installer.waitForStarted(30000));
  EXPECT_EQ(pass(), 0) << m_output;
  EXPECT_TRUE(itemWrites(1).empty());
  EXPECT_EQ(itemState(1), "InProgress");

  installer.kill();
  // Waiting also collects the ended process, so the next pass finds no trace of it in the process
  // list.
  ASSERT_TRUE(installer.waitForFinished(30000));
  EXPECT_EQ(pass(), 96) << m_output;
  EXPECT_EQ(itemWrites(1), (std::vector<std::string>{"Exception||UpdateFailed"}));
}

// A pass killed while esxcli installs leaves the item in progress with the
// marker and every data-set file whole; the next pass closes the item as
// failed.
TEST_F(QueuePassTest, KilledDuringTheInstall) {
  // Keeps the install busy long enough for the kill to land in the middle of it.
  esxcli("software_component_apply.delay", "30");
  addApplyItem(1, addComponent("comp.zip", ""));
  facade().checkUpdateMode();
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // Its own group, so that the kill below takes the pass and nothing of
    // the test.
    ::setpgid(0, 0);
    // The executor is made in the child, and the child leaves through _exit, so that neither the
    // fixture's teardown nor the test runner goes on in a second process.
    auto executor = this->executor();
    ::_exit(executor->execute());
  }
  ASSERT_GT(child, 0);
  const std::string calls = rooted("/fake/esxcli/calls.log");
  const vantis::ElapsedTimer timer;
  // The kill must wait until esxcli has been called for the install; by then the child has also
  // formed its own group. The timer counts scaled time, so 60000 * 100 at a scale of 100 is one
  // real minute.
  while ((!fileExists(calls) || readFile(calls).find("component\tapply") == std::string::npos) &&
         timer.elapsedMilliseconds() < 60000 * 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(readFile(calls).find("component\tapply"), std::string::npos);
  ::kill(-child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves that the pass died from the signal and had not already ended by itself, in which case
  // the checks below would say nothing about an interruption.
  EXPECT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(itemState(1), "InProgress");
  EXPECT_EQ(remoteText(itemUri(1), "ResultLog"), "!VANTIS!");
  for (const QString &name : QDir(QString::fromStdString(m_folder)).entryList({"*.json"}, QDir::Files)) {
    SCOPED_TRACE(name.toStdString());
    // A file cut off in the middle of a write would not parse and would come back null. The kill
    // can fall between any two writes, so the data set must be replaced whole.
    EXPECT_FALSE(
        CHIntent::toHIntentFromJson(QString::fromStdString(readFile(m_folder + "/" + name.toStdString())))
            .isNull());
  }
  // esxcli runs in a process group of its own and outlives the pass; while
  // it runs the item is left to it. Here it ends too, and only once it is
  // gone is the item closed.
  ::unlink(rooted("/fake/esxcli/software_component_apply.delay").c_str());
  const vantis::ElapsedTimer ending;
  // The search gives a process number, or 0 when no installer is left. It is repeated after each
  // kill because a process takes a moment to disappear and another of the same install may still
  // be found.
  for (long long installer; (installer = vantis::findLiveInstaller(QString::fromLatin1(kStaging))) != 0 &&
                            ending.elapsedMilliseconds() < 60000 * 100;) {
    ::kill(-static_cast<pid_t>(installer), SIGKILL);
    ::kill(static_cast<pid_t>(installer), SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(vantis::findLiveInstaller(QString::fromLatin1(kStaging)), 0);
  // With the installer gone, the marker alone decides: the pass does not try the install again but
  // closes the item as failed.
  EXPECT_EQ(pass(), 96) << m_output;
  EXPECT_EQ(itemWrites(1), (std::vector<std::string>{"Exception||UpdateFailed"}));
  EXPECT_EQ(itemState(1), "Exception");
}
