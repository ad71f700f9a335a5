// CONFIGURE over the facade stack and bxo-sim, with the real gpg, cat and
// python: archives made here (a zip whose __main__.py exits with a chosen
// code), signed with a test key made here, cut into chunks in the BLOB
// store; the task results on the controller; the names that are refused
// before any BLOB call; the signature check in a keyring of its own; the
// time limit of the program; and the stage mode over the virtual floppy.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "app/CCommandExecutorFactory.h"
#include "config/CConfigureCommandExecutor.h"

using vantis::test::BxoSimHarness;
using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::writeFile;

namespace {

const char kBios[] = "biosActuatorZIP";
const char kStorage[] = "localStorageActuatorZIP";
const char kFloppyMember[] = "/redfish/v1/Managers/1/VirtualMedia/2/";

std::string rooted(const std::string &path) {
  return vantis::rootedPath(path);
}
std::string signatureFolder() {
  return rooted("/opt/vantis/signature_files");
}

// `python` by name, as the program runs it: where only python3 exists, a
// link in a folder of the test's own goes first on PATH.
void providePython() {
  if (runProgram({"sh", "-c", "command -v python"}).exitCode == 0) return;
  const std::string python3 = runProgram({"sh", "-c", "command -v python3"}).output;
  const std::string folder = rooted("/fake/python-bin");
  makeDirs(folder);
  const std::string target = python3.substr(0, python3.find('\n'));
  ASSERT_EQ(::symlink(target.c_str(), (folder + "/python").c_str()), 0);
  ::setenv("PATH", (folder + ":" + std::getenv("PATH")).c_str(), 1);
}

struct Task {
  Task(std::string t, int o, std::string p, std::string s = "Pending", std::string uri = "")
      : type(std::move(t)), order(o), program(std::move(p)), state(std::move(s)), sourceUri(std::move(uri)) {}
  std::string type;
  int order;
  std::string program;
  std::string state;
  std::string sourceUri;
};

std::string taskJson(const Task &t) {
  std::string baseline = "\"Type\":\"" + t.type + "\",\"Order\":" + std::to_string(t.order) +
                         ",\"ProgramName\":\"" + t.program + "\"";
  if (!t.sourceUri.empty()) baseline += ",\"SourceUri\":\"" + t.sourceUri + "\"";
  return "{\"Properties\":{\"BaselineSettings\":{" + baseline + "},\"TaskResults\":{\"TaskState\":\"" +
         t.state + "\",\"MessageID\":\"\"}}}";
}

std::string tasksJson(const std::vector<Task> &tasks) {
  std::string list;
  for (const Task &t : tasks) list += (list.empty() ? "" : ",") + taskJson(t);
  return "{\"TaskSettings\":[" + list + "]}";
}

QStringList qlist(const std::vector<std::string> &items) {
  QStringList list;
  for (const std::string &item : items) list.append(QString::fromStdString(item));
  return list;
}

class ConfigureTest : public vantis::test::ExecutorStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    vantis::test::removeTree(signatureFolder());
    vantis::test::removeTree(rooted("/fake"));
    vantis::test::removeTree(rooted("/media"));
    providePython();
    m_signer = makeKey("signer");
    m_other = makeKey("other");
  }
  void TearDown() override {
    ::unsetenv("GNUPGHOME");
    // The agents that the key making and signing started.
    for (const std::string &home : {m_signer, m_other})
      if (!home.empty()) runProgram({"gpgconf", "--homedir", home, "--kill", "gpg-agent"});
    ExecutorStackTest::TearDown();
  }

  // A signing key in a keyring folder of its own; that folder.
  std::string makeKey(const std::string &name) {
    const std::string home = rooted("/gnupg-" + name);
    vantis::test::removeTree(home);
    makeDirs(home);
    ::chmod(home.c_str(), 0700);
    const auto made =
        runProgram({"gpg", "--homedir", home, "--batch", "--passphrase", "",
                    "--quick-gen-key", name + " <" + name + "@example.com>", "ed25519", "sign", "never"});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return home;
  }
  std::string exportKey(const std::string &home) {
    const auto exported =
        runProgram({"gpg", "--homedir", home, "--batch", "--no-autostart", "--armor", "--export"});
    EXPECT_EQ(exported.exitCode, 0);
    return exported.output.substr(exported.output.find("-----BEGIN"));
  }
  // The detached signature of the bytes by the key of the folder.
  std::string sign(const std::string &home, const std::string &bytes) {
    const std::string file = rooted("/to-sign");
    writeFile(file, bytes);
    ::unlink((file + ".sig").c_str());
    const auto signedIt = runProgram(
        {"gpg", "--homedir", home, "--batch", "--detach-sign", "-o", file + ".sig", file});
    EXPECT_EQ(signedIt.exitCode, 0) << signedIt.output;
    return readFile(file + ".sig");
  }
  // A zip whose __main__.py runs the code, with a stored filler so that
  // every chunk of it matters.
  std::string archive(const std::string &code) {
    const std::string file = rooted("/archive.zip");
    const std::string build =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('__main__.py', sys.argv[2])\n"
        "    z.writestr('filler.bin', bytes(range(256)) * 8)\n";
    const auto made = runProgram({"python3", "-c", build, file, code});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    return readFile(file);
  }
  std::string exiting(int code) { return archive("import sys\nsys.exit(" + std::to_string(code) + ")\n"); }
  // The signer's key and the archive's signature in the signature folder.
  void stage(const std::string &name, const std::string &bytes) {
    writeFile(signatureFolder() + "/signer.pub", exportKey(m_signer));
    writeFile(signatureFolder() + "/" + name + ".sig", sign(m_signer, bytes));
  }
  // The bytes cut into `count` chunks KEY1..KEYn of namespace "tmp" (one
  // chunk: the key alone), listed under the same keys in `listed`.
  void seedChunks(const std::string &key, const std::string &bytes, int count,
                  const std::string &listed = "tmp") {
    const std::size_t piece = bytes.size() / count + 1;
    for (int i = 0; i < count; ++i) {
      const std::string name = count == 1 ? key : key + std::to_string(i + 1);
      ASSERT_TRUE(m_sim->seedBlob("tmp", name, bytes.substr(std::min(bytes.size(), i * piece), piece)));
      if (listed != "tmp") {
        ASSERT_TRUE(m_sim->seedBlob(listed, name, "-"));
      }
    }
  }
  // The controller's managers and virtual media, which the fresh start's
  // clearing removed: a restart stores them again.
  void restoreVirtualMedia() {
    ASSERT_TRUE(m_sim->restart()) << m_sim->log();
    build();
  }
  void seedTasks(const std::vector<Task> &tasks) { put(vantis::test::kTaskSettingsUri, tasksJson(tasks)); }
  void seedManagerTasks(const std::vector<Task> &tasks) {
    ASSERT_TRUE(m_sim->controlOk("infra-manager on"));
    put(vantis::test::kManagerTasksUri, tasksJson(tasks));
  }

  HIntentList parameters(const std::vector<std::pair<std::string, std::string>> &list) {
    HIntentList out;
    for (const auto &[name, value] : list) {
      HSharedPtr record(new CHIntent());
      record->amm(QStringLiteral("parameter_name"), QString::fromStdString(name));
      record->amm(QStringLiteral("parameter_value"), QString::fromStdString(value));
      out << record;
    }
    return out;
  }
  // One command on a fresh stack (its task list read anew), as the factory
  // builds it; its result.
  int run(const std::vector<std::pair<std::string, std::string>> &list, bool marrik = true) {
    build();
    EXPECT_TRUE(m_sim->controlOk("journal-clear"));
    CCommandExecutorFactory factory(facade(), *m_rest, *m_controller, false, marrik, false, false);
    QSharedPointer<CCommandExecutor> executor;
    if (factory.create(20, parameters(list), executor, false) != 1) return -100;
    vantis::test::StdoutCapture out;
    const int result = executor->execute();
    m_console = out.text();
    return result;
  }
  // "TaskState/MessageID" of the stored task at the position.
  std::string result(const std::string &path, int position) const {
    const HSharedPtr document = stored(path);
    bool found = false;
    const HSharedPtr task =
        document.isNull() ? HSharedPtr() : document->ghlAt(QStringLiteral("TaskSettings"), position, found);
    const HSharedPtr results =
        task.isNull()
            ? HSharedPtr()
            : task->getTreePathHIntent({QStringLiteral("Properties"), QStringLiteral("TaskResults")});
    if (results.isNull()) return "<none>";
    return results->gs(QStringLiteral("TaskState"), found).toStdString() + "/" +
           results->gs(QStringLiteral("MessageID"), found).toStdString();
  }
  std::string own(int position) const { return result(vantis::test::kTaskSettingsUri, position); }
  std::string manager(int position) const { return result(vantis::test::kManagerTasksUri, position); }
  // BLOB-store requests since the run began (listing or BLOB commands other than REST).
  int blobCalls() const {
    int n = 0;
    for (const std::string &line : m_sim->journal()) {
      const std::string command = BxoSimHarness::jsonField(line, "command");
      if (command == "264" || (command == "284" && BxoSimHarness::jsonField(line, "sub") != "7")) ++n;
    }
    return n;
  }
  // The writes of the task settings the controller received since they were cleared.
  std::string writes() const {
    const std::string reply = m_sim->control("rest-writes " + vantis::test::kTaskSettingsUri);
    return reply.size() > 3 ? BxoSimHarness::unhex(reply.substr(3)) : std::string();
  }
  bool keyringLeft() const {
    return !QDir(QString::fromStdString(m_work))
                .entryList({"configure-keyring.*"}, QDir::AllEntries | QDir::Hidden)
                .isEmpty();
  }

  std::string m_signer;
  std::string m_other;
  std::string m_console;
};

}  // namespace

TEST(ConfigureTable, ExitCodes) {
  struct Row {
    int code;
    const char *bios;
    const char *storage;
  };
  const Row rows[] = {
      {1, "BiosSettingFailLoadSettingsBlob", "LssStorageSettingFailLoadSettingsBlob"},
      {2, "BiosSettingFailLoadCurrentSettings", "LssFailEstablishInitialState"},
      {3, "BiosSettingFailApplySettings", "LssFailEstablishReadControllerNode"},
      {4, "BiosSettingFailValidateSettings", "LssMismatchConfigurationsNotSupportedEncryption"},
      {5, "IncorrectExitCodeForConfigure", "LssReinitializeControllerFailed"},
      {6, "IncorrectExitCodeForConfigure", "LssInternalError"},
      {7, "IncorrectExitCodeForConfigure", "LssMultipleLogicalDrives"},
      {8, "IncorrectExitCodeForConfigure", "LssMismatchGuid"},
      {9, "IncorrectExitCodeForConfigure", "LssMismatchConfigurationsNotSupported"},
      {10, "IncorrectExitCodeForConfigure", "LssLogicalDriveAddFailed"},
      {11, "IncorrectExitCodeForConfigure", "LssSetPriorityNoneFailed"},
      {12, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
      {13, "IncorrectExitCodeForConfigure", "LssInternalErrorDuringExecution"},
      {14, "IncorrectExitCodeForConfigure", "LssWriteResultToBlobFailed"},
      {15, "IncorrectExitCodeForConfigure", "LssMismatchConfigurationsNotSupportedAcuDrivetype"},
      {16, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
      {101, "BiosSettingInternalError", "IncorrectExitCodeForConfigure"},
      {111, "IncorrectExitCodeForConfigure", "LssSetPriorityPrimaryFailed"},
      {170, "IncorrectExitCodeForConfigure", "LssNoLogicalDriveResent"},
      {171, "IncorrectExitCodeForConfigure", "LssQ552RMismatchGuid"},
      {172, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
      {173, "IncorrectExitCodeForConfigure", "LssUnableDeleteLogicalDrive"},
      {201, "BiosWriteResultToBlobFailed", "IncorrectExitCodeForConfigure"},
      {202, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
      {-1, "IncorrectExitCodeForConfigure", "IncorrectExitCodeForConfigure"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(CConfigureCommandExecutor::mapExitCodeForConfigure(row.code, "Bios").toStdString(), row.bios);
    EXPECT_EQ(CConfigureCommandExecutor::mapExitCodeForConfigure(row.code, "STORAGE").toStdString(),
              row.storage);
    // Any type other than BIOS reads the storage column.
    EXPECT_EQ(CConfigureCommandExecutor::mapExitCodeForConfigure(row.code, "NIC").toStdString(), row.storage);
  }
}

TEST(ConfigureTable, ChunkOrderAndProgramNames) {
  EXPECT_EQ(CConfigureCommandExecutor::sortChunkPaths(qlist({"/c/biosActuatorZIP1", "/c/biosActuatorZIP10",
                                                             "/c/biosActuatorZIP2", "/c/biosActuatorZIP"}))
                .join(' ')
                .toStdString(),
            "/c/biosActuatorZIP /c/biosActuatorZIP1 /c/biosActuatorZIP2 /c/biosActuatorZIP10");
  for (const char *good : {"tmp", "cfg.1", "biosActuatorZIP", "a_b-c"})
    EXPECT_TRUE(CConfigureCommandExecutor::isSafeProgramPart(good)) << good;
  for (const char *bad : {"", "a b", "--delete", "-x", ".", "..", "a/b", "a;b", "tmp\n"})
    EXPECT_FALSE(CConfigureCommandExecutor::isSafeProgramPart(bad)) << bad;
}

// Ten chunks joined by their numbers, verified, run and recorded in both
// task data sets; with "serversettings" only in the manager's.
TEST_F(ConfigureTest, ChunkedArchiveRunsAndIsRecorded) {
  const std::string bytes = exiting(0);
  stage(kBios, bytes);
  seedChunks(kBios, bytes, 10);
  seedManagerTasks({{"BIOS", 1, "/tmp/biosActuatorZIP"}});
  put(vantis::test::kTaskSettingsUri, "{\"TaskSettings\":[]}");

  EXPECT_EQ(run({{"OPTIONS", "bios"}}), 0);
  EXPECT_EQ(own(0), "Activated/Success");
  EXPECT_EQ(manager(0), "Activated/Success");
  EXPECT_TRUE(logHas("Aggregation of files done. File created in staging directory"));
  EXPECT_TRUE(logHas("Verification of the file biosActuatorZIP completed successfully."));
  EXPECT_FALSE(keyringLeft());

  // The manager's own task settings: the program's copy is left alone.
  seedManagerTasks({{"storage", 1, "/tmp/localStorageActuatorZIP"}});
  put(vantis::test::kTaskSettingsUri, tasksJson({{"BIOS", 1, "/tmp/biosActuatorZIP", "Idle"}}));
  const std::string storage = exiting(0);
  stage(kStorage, storage);
  seedChunks(kStorage, storage, 3);
  EXPECT_EQ(run({{"OPTIONS", "LocalStorage"}, {"serversettings", ""}}), 0);
  EXPECT_EQ(manager(0), "Activated/Success");
  EXPECT_EQ(own(0), "Idle/");
}

// The exit code decides the outcome; storage's 16 is success, BIOS's not.
TEST_F(ConfigureTest, ExitCodesOfTheProgram) {
  struct Case {
    const char *type;
    int exitCode;
    int result;
    std::string recorded;
  };
  const Case cases[] = {
      {"STORAGE", 16, 0, "Activated/Success"},
      {"BIOS", 16, 1, "Failed/IncorrectExitCodeForConfigure"},
      {"Bios", 3, 1, "Failed/BiosSettingFailApplySettings"},
      {"storage", 170, 1, "Failed/LssNoLogicalDriveResent"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.exitCode));
    const bool storage = std::string(c.type) == "STORAGE" || std::string(c.type) == "storage";
    const char *name = storage ? kStorage : kBios;
    const std::string bytes = exiting(c.exitCode);
    stage(name, bytes);
    // A single chunk under the archive's own name needs no join.
    seedChunks(name, bytes, 1);
    seedTasks({{c.type, 1, std::string("/tmp/") + name}});
    EXPECT_EQ(run({{"OPTIONS", "bios,localstorage"}}), c.result);
    EXPECT_EQ(own(0), c.recorded);
  }
  EXPECT_TRUE(logHas("Aggregation of files not needed. Only a single file present"));
}

// Signatures that must not verify: of other bytes, by a key that is only in
// the default keyring, of an archive that was never joined.
TEST_F(ConfigureTest, SignatureFailures) {
  const std::string bytes = exiting(0);
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP"}});

  stage(kBios, exiting(1));
  seedChunks(kBios, bytes, 2);
  EXPECT_EQ(run({{"OPTIONS", "bios"}}), 1);
  EXPECT_EQ(own(0), "Failed/SignatureValidationFailed");
  EXPECT_NE(m_console.find("SignatureValidationFailed"), std::string::npos);
  EXPECT_TRUE(logHas("The GPG verification of the file biosActuatorZIP failed"));

  // The signer's key sits in the default keyring (GNUPGHOME); only another
  // key is staged.
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP"}});
  stage(kBios, bytes);
  writeFile(signatureFolder() + "/signer.pub", exportKey(m_other));
  ::setenv("GNUPGHOME", m_signer.c_str(), 1);
  EXPECT_EQ(run({{"OPTIONS", "bios"}}), 1);
  ::unsetenv("GNUPGHOME");
  EXPECT_EQ(own(0), "Failed/SignatureValidationFailed");
  EXPECT_FALSE(keyringLeft());

  // No key staged at all.
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP"}});
  ::unlink((signatureFolder() + "/signer.pub").c_str());
  EXPECT_EQ(run({{"OPTIONS", "bios"}}), 1);
  EXPECT_TRUE(logHas("Unable to import any public key files or unable to read the location"));

  // A single chunk ...ZIP0 keeps its name: there is no archive to check.
  ASSERT_TRUE(m_sim->controlOk("blob-delete tmp biosActuatorZIP1"));
  ASSERT_TRUE(m_sim->controlOk("blob-delete tmp biosActuatorZIP2"));
  ASSERT_TRUE(m_sim->seedBlob("tmp", "biosActuatorZIP0", bytes));
  stage(kBios, bytes);
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP"}});
  EXPECT_EQ(run({{"OPTIONS", "bios"}}), 1);
  EXPECT_EQ(own(0), "Failed/SignatureValidationFailed");
  EXPECT_TRUE(logHas("The location does not have any public key files or unable to read the location"));
}

// Program names: refused before any BLOB call, listed in one namespace and
// read from "tmp", or not listed at all.
TEST_F(ConfigureTest, ProgramNames) {
  const std::string bytes = exiting(0);
  stage(kBios, bytes);
  seedChunks(kBios, bytes, 2, "cfg");
  struct Case {
    const char *program;
    int result;
    std::string recorded;
    bool blobCalls;
  };
  const Case cases[] = {
      {"biosActuatorZIP", 1, "Failed/InvalidConfigureScript", false},
      {"/a b/biosActuatorZIP", 1, "Failed/InvalidConfigureScript", false},
      {"/--delete/biosActuatorZIP", 1, "Failed/InvalidConfigureScript", false},
      {"/tmp/..", 1, "Failed/InvalidConfigureScript", false},
      {"/tmp/", 1, "Failed/InvalidConfigureScript", false},
      {"x/biosActuatorZIP", 1, "Failed/ScriptReadFromBlobFailed", false},
      {"/cfg/biosActuatorZIP", 0, "Activated/Success", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.program);
    seedTasks({{"BIOS", 1, c.program}});
    ASSERT_TRUE(m_sim->controlOk("rest-writes-clear"));
    EXPECT_EQ(run({{"OPTIONS", "bios"}}), c.result);
    EXPECT_EQ(own(0), c.recorded);
    EXPECT_EQ(blobCalls() > 0, c.blobCalls);
    if (c.result != 0) {
      EXPECT_NE(m_console.find(c.recorded.substr(c.recorded.find('/') + 1)), std::string::npos);
    }
    // "Running" was written first.
    const std::string written = writes();
    EXPECT_LT(written.find("Running"), written.find(c.recorded.substr(0, c.recorded.find('/'))));
  }
}

// Order, duplicates, states and types; without MARRIK nothing runs.
TEST_F(ConfigureTest, WhichTasksRun) {
  const std::string bytes = exiting(0);
  stage(kBios, bytes);
  seedChunks(kBios, bytes, 2);
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP"},
             {"BIOS", 1, "/tmp/biosActuatorZIP"},
             {"BIOS", 2, "/tmp/biosActuatorZIP", "Failed"},
             {"NIC", 3, "/tmp/nic"},
             {"STORAGE", 4, "/tmp/localStorageActuatorZIP"}});
  EXPECT_EQ(run({{"OPTIONS", "bios"}}), 0);
  EXPECT_EQ(own(0), "Pending/");
  EXPECT_EQ(own(1), "Activated/Success");
  EXPECT_EQ(own(2), "Failed/");
  EXPECT_EQ(own(3), "Pending/");
  EXPECT_EQ(own(4), "Pending/");
  EXPECT_NE(m_console.find("No configuration requested for BIOS; skipping configuration for BIOS"),
            std::string::npos);

  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP"}});
  ASSERT_TRUE(m_sim->controlOk("rest-writes-clear"));
  EXPECT_EQ(run({{"OPTIONS", "bios"}}, false), 1);
  EXPECT_NE(m_console.find("Configure Command, Mode is recognised as Online. Will not continue"),
            std::string::npos);
  EXPECT_EQ(own(0), "Pending/");
  EXPECT_EQ(writes(), "");

  // No task with a readable Order and Type.
  put(vantis::test::kTaskSettingsUri, "{\"TaskSettings\":[{\"Properties\":{}}]}");
  EXPECT_EQ(run({{"OPTIONS", "bios"}}), 1);
}

// A program past its 75 minutes is killed; one that cannot be started
// fails the task the same way.
TEST_F(ConfigureTest, ProgramThatDoesNotEndOrStart) {
  const std::string bytes = archive("import time\ntime.sleep(120)\n");
  const std::string folder = rooted("/run-limit/");
  writeFile(folder + kBios, bytes);
  int exitCode = 0;
  {
    // Only the run itself: the controller's channel is not scaled this far.
    vantis::test::ScopedEnv scale("VANTIS_TIME_SCALE", "100000");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CConfigureCommandExecutor::runProgram(QString::fromStdString(folder), kBios, exitCode));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  }
  EXPECT_EQ(exitCode, -1);
  EXPECT_EQ(runProgram({"sh", "-c", "ps -eo args | grep -c '[r]un-limit/biosActuatorZIP'"}).output, "0\n");

  // A PATH with every program the command runs but python.
  const std::string bin = rooted("/no-python-bin");
  makeDirs(bin);
  for (const char *tool : {"cat", "gpg"}) {
    const std::string found = runProgram({"sh", "-c", std::string("command -v ") + tool}).output;
    ASSERT_EQ(::symlink(found.substr(0, found.find('\n')).c_str(), (bin + "/" + tool).c_str()), 0);
  }
  const std::string quick = exiting(0);
  stage(kBios, quick);
  seedChunks(kBios, quick, 2);
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP"}});
  int result = 0;
  {
    vantis::test::ScopedEnv path("PATH", bin);
    result = run({{"OPTIONS", "bios"}});
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(own(0), "Failed/UnableToRunScript");
  EXPECT_TRUE(logHas("Unable to run configure script"));
}

// ---- Stage mode ----

// A floppy that already shows the signature files is used as it is: only
// its top-level files are copied, nothing is inserted or ejected.
TEST_F(ConfigureTest, StageUsesTheMountedFloppy) {
  const std::string floppy = rooted("/media/f1");
  writeFile(floppy + "/biosActuatorZIP.sig", "sig");
  writeFile(floppy + "/keys.pub", "key");
  writeFile(floppy + "/sub/deep.pub", "deep");
  writeFile(rooted("/fake/mount/table"), "/dev/sdb on " + floppy + " type vfat (rw,usb)\n");
  writeFile(signatureFolder() + "/old.pub", "old");
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP", "Pending", "http://depot/keys.img"}});
  clearCount();
  EXPECT_EQ(run({{"STAGE", ""}}), 0);
  EXPECT_EQ(count("path=" + std::string(kFloppyMember)), 0);
  EXPECT_EQ(readFile(signatureFolder() + "/keys.pub"), "key");
  EXPECT_TRUE(fileExists(signatureFolder() + "/biosActuatorZIP.sig"));
  EXPECT_FALSE(fileExists(signatureFolder() + "/sub"));
  EXPECT_FALSE(fileExists(signatureFolder() + "/old.pub"));
  EXPECT_TRUE(logHas("Floppy location = " + floppy));
}

// Another floppy is ejected (15 s), the task's image inserted, copied and ejected.
TEST_F(ConfigureTest, StageReplacesAnotherFloppy) {
  ASSERT_TRUE(m_sim->controlOk("media-put other.img/readme.txt " + BxoSimHarness::hex("other\n")));
  ASSERT_TRUE(
      m_sim->controlOk("media-put keys.IMG/localStorageActuatorZIP.sig " + BxoSimHarness::hex("sig")));
  ASSERT_TRUE(m_sim->controlOk("media-put keys.IMG/signer.pub " + BxoSimHarness::hex("key")));
  restoreVirtualMedia();
  QString etag;
  ASSERT_EQ(m_rest->mountISOViaBXO("http://depot/other.img", "Floppy", etag), 0);
  // The first task's image counts even though that task is not pending.
  seedTasks({{"STORAGE", 1, "/tmp/localStorageActuatorZIP", "Activated", "HTTPS://depot/keys.IMG"},
             {"BIOS", 2, "/tmp/biosActuatorZIP", "Pending", "http://depot/other.img"}});
  const std::size_t ejectsBefore = logCount("Floppy dismounted successfully");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run({{"STAGE", ""}}), 0);
  const double logical =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() * 100;
  EXPECT_GE(logical, 15000 + 15000 - 1000);  // the settle time after the eject and the mounter's wait
  EXPECT_TRUE(logHas("VANTIS will dismount the existing image."));
  EXPECT_TRUE(logHas("Floppy URI found = [HTTPS://depot/keys.IMG]"));
  EXPECT_EQ(readFile(signatureFolder() + "/signer.pub"), "key");
  EXPECT_FALSE(fileExists(signatureFolder() + "/readme.txt"));
  EXPECT_EQ(logCount("Floppy dismounted successfully") - ejectsBefore, 2u);
  EXPECT_EQ(storedText(kFloppyMember).find("\"Inserted\":true"), std::string::npos);
}

// Refusals and failures of the insert, and a copy that fails.
TEST_F(ConfigureTest, StageFailures) {
  restoreVirtualMedia();
  // An image that is not an .img file is never inserted.
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP", "Pending", "http://depot/keys.iso"}});
  clearCount();
  EXPECT_EQ(run({{"STAGE", ""}}), 1);
  EXPECT_EQ(count("path=" + std::string(kFloppyMember)), 0);
  EXPECT_TRUE(logHas("Staging for configuration operation failed. The discovered floppy path is incorrect"));

  // Three busy inserts, 60 s apart.
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP", "Pending", "http://depot/keys.img"}});
  ASSERT_TRUE(m_sim->controlOk("vmedia-busy on"));
  const std::size_t attemptsBefore = logCount("retry count 3");
  const std::size_t busyBefore = logCount("Bxo Virtual Media is busy.");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run({{"STAGE", ""}}), 1);
  const double logical =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() * 100;
  EXPECT_GE(logical, 2 * 60000 - 1000);
  EXPECT_EQ(logCount("retry count 3") - attemptsBefore, 3u);
  EXPECT_EQ(logCount("Bxo Virtual Media is busy.") - busyBefore, 3u);
  EXPECT_TRUE(logHas("Mounting the floppy drive failed after 3 attempts."));
  ASSERT_TRUE(m_sim->controlOk("vmedia-busy off"));

  // A floppy file that cannot be read: the copy fails and the old keys are gone.
  const std::string floppy = rooted("/media/f2");
  writeFile(floppy + "/biosActuatorZIP.sig", "sig");
  ASSERT_EQ(::symlink("/proc/self/mem", (floppy + "/unreadable.pub").c_str()), 0);
  writeFile(rooted("/fake/mount/table"), "/dev/sdb on " + floppy + " type vfat (rw,usb)\n");
  writeFile(signatureFolder() + "/old.pub", "old");
  EXPECT_EQ(run({{"STAGE", ""}}), 1);
  EXPECT_FALSE(fileExists(signatureFolder() + "/old.pub"));
  EXPECT_TRUE(logHas("The copy of signature files from [" + floppy + "] failed."));
}

// The image address may carry a login: its password never reaches the log,
// neither where the address is found nor at each insert attempt or refusal.
TEST_F(ConfigureTest, StageKeepsTheImagePasswordOutOfTheLog) {
  restoreVirtualMedia();
  const char kSecret[] = "Fl0ppy-S3cret";
  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP", "Pending",
              std::string("http://admin:") + kSecret + "@depot/keys.iso"}});
  EXPECT_EQ(run({{"STAGE", ""}}), 1);
  EXPECT_TRUE(logHas("Floppy URI found = [http://<********>depot/keys.iso]"));

  seedTasks({{"BIOS", 1, "/tmp/biosActuatorZIP", "Pending",
              std::string("https://admin:") + kSecret + "@depot/keys.img"}});
  ASSERT_TRUE(m_sim->controlOk("vmedia-busy on"));
  EXPECT_EQ(run({{"STAGE", ""}}), 1);
  ASSERT_TRUE(m_sim->controlOk("vmedia-busy off"));
  EXPECT_TRUE(logHas("Floppy URI [https://<********>depot/keys.img] mount attempt 3 retry count 3"));
  EXPECT_FALSE(logHas(kSecret));
}
