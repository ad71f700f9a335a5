// The REST client core against bxo-sim: attempts, read-back, message IDs,
// data-set URIs and the inter-process lock.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "DataLinkTestSupport.h"
#include "LockHolderSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::BxoSimHarness;

namespace {

// Ends in a slash, as the Redfish set writes its URIs; the same text serves to store the document,
// to request it and to compare the request line.
const char kUri[] = "/redfish/v1/systems/1/qorvavantis/settings/";
// Used twice: the lock holder lets go when this text appears in the log, and a test then checks
// that it was logged. A changed wording in the program would leave the holder waiting for it.
const char kWaiting[] = "Another vantis process is using the controller";

// Gives each test its own simulator, log capture and work folder. The adapter is made by the test
// itself, since some tests must change settings before it exists or need the other URI set.
class RISAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "100", 1);
    // rootedPath moves the fixed path under the root of the test run.
    m_work = vantis::rootedPath(std::string("/var/tmp/vantis"));
    vantis::test::makeDirs(m_work);
    // The adapter's lock file depends on this process-wide folder. Setting it here also undoes the
    // change that the test without a lock file makes.
    CGlobal::g_engineTmpDir.setPath(QString::fromStdString(m_work));
    ASSERT_TRUE(m_log.start(m_work + "/test.log"));
    m_sim = std::make_unique<BxoSimHarness>(std::vector<std::string>{"--generation", "4"});
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    ASSERT_TRUE(vantis::test::listTestProvider(*m_sim));
  }
  // The adapter goes while the simulator still runs, and the log capture stops last so that
  // messages from both endings are still taken.
  void TearDown() override {
    m_adapter.reset();
    m_sim.reset();
    m_log.stop();
  }
  // Replaces the adapter of an earlier call, so a reference from that call is no longer valid. The
  // new adapter is built before the old one is destroyed. The flag selects the Redfish URIs (true)
  // or the legacy ones.
  CRISAdapter &adapter(bool serak10 = true) {
    m_adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), false, serak10);
    return *m_adapter;
  }
  std::string log() const { return m_log.text(); }
  // Another process that holds the controller lock until this one logs that
  // it waits for it.
  vantis::test::HeldUntilSeen heldUntilWaitedFor(const CRISAdapter &rest) const {
    // The condition searches the log from the start of the test. It would be true at once if the
    // waiting text had already been logged, so one test can use this helper for one wait.
    return vantis::test::HeldUntilSeen(rest.lockFilePath().toStdString(),
                                       vantis::test::LockHolder::Kind::Flock,
                                       [this]() { return log().find(kWaiting) != std::string::npos; });
  }
  std::size_t logCount(const std::string &what) const { return m_log.count(what); }
  // The options narrow the count, for example to "method=GET"; without them all counted REST
  // requests are meant.
  int count(const std::string &options = std::string()) const { return vantis::test::restCount(*m_sim, options); }
  // Without a line end, find returns npos and substr then gives the whole text.
  std::string lastRequestLine() const {
    const std::string text = vantis::test::lastRestRequest(*m_sim);
    return text.substr(0, text.find("\r\n"));
  }
  // ASSERT_TRUE leaves just this helper: a failed put marks the test as failed, but the test goes
  // on.
  void put(const std::string &path, const std::string &json) { ASSERT_TRUE(vantis::test::restPut(*m_sim, path, json)); }

  std::string m_work;
  vantis::test::MainLogCapture m_log;
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<CRISAdapter> m_adapter;
};

// An error answer with or without extended information. An empty ID leaves out the whole
// ExtendedInfo list, which is the case of an error without details.
std::string errorBody(const std::string &messageId) {
  return "{\"error\":{\"code\":\"x\",\"message\":\"m\"" +
         (messageId.empty() ? std::string() : ",\"@Message.ExtendedInfo\":[{\"MessageId\":\"" + messageId + "\"}]") +
         "}}";
}
// A complete answer for the simulator to send as it stands. The length is taken from the body, so
// "[]" gives Content-Length: 2 and the client does not wait for more.
std::string raw(const std::string &status, const std::string &body) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// Three endings of a call: attempts used up, a refused session, and success after one failure. The
// return codes differ, so callers can tell the first two apart.
TEST_F(RISAdapterTest, AttemptsAndTheirEnds) {
  CRISAdapter &rest = adapter();
  QByteArray output;
  QString etag;
  // Exactly as many failures as there are attempts; a fourth request would be answered normally
  // and change the result.
  ASSERT_TRUE(m_sim->controlOk("rest-status 404 count=3"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rest.runRedfishLib("rawget", kUri, output, "", etag), 72);
  // Three sleeps of 2000 ms on the clock scaled by 100: at least 60 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(60));
  EXPECT_EQ(count(), 3);
  // Three lines for three attempts: the wait also follows the last attempt, which is what the
  // lower time limit above counts on.
  EXPECT_EQ(logCount("REST call failed, wait 2 seconds before retrying"), 3u);

  // The count runs on over calls, so it is cleared before the next case.
  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  ASSERT_TRUE(m_sim->controlOk("rest-status 401 count=2"));
  EXPECT_EQ(rest.runRedfishLib("rawget", kUri, output, "", etag), 22);
  EXPECT_EQ(count(), 2) << "one attempt: the request and its one repetition after renewal";

  put(kUri, "{\"a\":1}");
  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  // A single failure, so the second attempt meets the stored document and the call returns 0.
  ASSERT_TRUE(m_sim->controlOk("rest-status 500 count=1"));
  EXPECT_EQ(rest.runRedfishLib("rawget", kUri, output, "", etag), 0);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(output.toStdString(), "{\"a\":1}");
}

// A successful write is followed by a GET, and the caller receives the document as it is now
// stored. A refused write is not read back and leaves its message ID behind.
TEST_F(RISAdapterTest, WritesReadBackAndKeepMessageIds) {
  CRISAdapter &rest = adapter();
  put(kUri, "{\"a\":1}");
  QByteArray output;
  QString etag;
  EXPECT_EQ(rest.runRedfishLib("rawpatch", kUri, output, "{\"b\":2}", etag), 0);
  // The merged document, not the {"b":2} that was sent, which shows that the output comes from the
  // read-back.
  EXPECT_EQ(output.toStdString(), "{\"a\":1,\"b\":2}");
  const std::string stored = m_sim->control("rest-get " + std::string(kUri));
  ASSERT_FALSE(etag.isEmpty());
  // The etag is looked for in the part that ends at the first blank from position 3 on, so a match
  // inside the document itself does not count.
  EXPECT_NE(stored.substr(0, stored.find(' ', 3)).find(etag.toStdString()), std::string::npos) << stored;
  EXPECT_EQ(lastRequestLine(), "GET " + std::string(kUri) + " HTTP/1.1");

  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  // An answer without a body still has to lead to the read-back, as the GET count of 1 below
  // shows.
  ASSERT_TRUE(m_sim->controlOk("rest-raw-reply " + BxoSimHarness::hex("HTTP/1.1 204 No Content\r\n\r\n")));
  EXPECT_EQ(rest.runRedfishLib("rawpatch", kUri, output, "{\"c\":3}", etag), 0);
  EXPECT_EQ(count("method=GET"), 1);

  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  ASSERT_TRUE(m_sim->controlOk("rest-raw-reply " + BxoSimHarness::hex(raw("400 Bad Request", errorBody("Base.1.0.PropertyUnknown"))) + " count=3"));
  HSharedPtr record = CHIntent::toHIntentFromJson("{\"d\":4}");
  EXPECT_EQ(rest.executeRawPatchCommand(record, kUri, false, etag), 21);
  // No read-back after a refusal, although the three attempts were made.
  EXPECT_EQ(count("method=GET"), 0);
  EXPECT_EQ(count("method=PATCH"), 3);
  // A static member, so the ID outlasts the call and is shared by the adapters of this process.
  EXPECT_EQ(CRISAdapter::Bxomsgid.toStdString(), "Base.1.0.PropertyUnknown");

  ASSERT_TRUE(m_sim->controlOk("rest-raw-reply " + BxoSimHarness::hex(raw("400 Bad Request", errorBody(""))) + " count=3"));
  EXPECT_EQ(rest.executeRawPatchCommand(record, kUri, false, etag), 21);
  // An error without details leaves the earlier ID in place. A reader of this member cannot take
  // it as belonging to the latest error.
  EXPECT_EQ(CRISAdapter::Bxomsgid.toStdString(), "Base.1.0.PropertyUnknown");
  EXPECT_NE(log().find("No error details in response"), std::string::npos);
}

// The four ends of a read: text before the object is skipped, a 201 gives 1, a 200 without an
// object gives 23, and the last flag stops the call before it sends.
TEST_F(RISAdapterTest, FuncRISGetCases) {
  CRISAdapter &rest = adapter();
  HSharedPtr record;
  QString etag;
  ASSERT_TRUE(m_sim->controlOk("rest-raw-reply " + BxoSimHarness::hex(raw("200 OK", "xx{\"k\":\"v\"}"))));
  ASSERT_EQ(rest.funcRISGet(kUri, record, etag), 0);
  bool found = false;
  EXPECT_EQ(record->gs("k", found).toStdString(), "v");
  ASSERT_TRUE(m_sim->controlOk("rest-raw-reply " + BxoSimHarness::hex(raw("201 Created", "[]"))));
  EXPECT_EQ(rest.funcRISGet(kUri, record, etag), 1);
  // Three such answers, one for each attempt that the call may make.
  ASSERT_TRUE(m_sim->controlOk("rest-raw-reply " + BxoSimHarness::hex(raw("200 OK", "[]")) + " count=3"));
  EXPECT_EQ(rest.funcRISGet(kUri, record, etag), 23);
  ASSERT_TRUE(m_sim->controlOk("rest-count-clear"));
  EXPECT_EQ(rest.funcRISGet(kUri, record, etag, true), 1);
  EXPECT_EQ(count(), 0);
}

// A new adapter for each row, because the URI set is fixed when it is built. The document is
// stored first under the expected URI, so a wrong URI fails both the read and the request line.
TEST_F(RISAdapterTest, DataSetUrisOnBothSets) {
  struct Case {
    bool serak10;
    const char *name;
    const char *sub;
    const char *uri;
  };
  // Redfish URIs end in a slash and most legacy ones do not. The task queue keeps its Redfish
  // address on both sets, the sub name tolvtasksettings becomes tasksettings in the URI, and an
  // empty name gives the root data set.
  const Case cases[] = {
      {true, "tasksettings", "", "/redfish/v1/systems/1/qorvavantis/tasksettings/"},
      {false, "tasksettings", "", "/rest/v1/systems/1/qorvavantis/tasksettings"},
      {true, "qorvaserversettings", "tolvtasksettings", "/redfish/v1/systems/1/qorvaserversettings/tasksettings/"},
      {false, "qorvaserversettings", "firmwaredriverbaselinesettings",
       "/rest/v1/systems/1/qorvaserversettings/firmwaredriverbaselinesettings"},
      {true, "qorvaserversettings", "", "/redfish/v1/systems/1/qorvaserversettings/"},
      {false, "updatetaskqueue", "", "/redfish/v1/updateService/updatetaskqueue/"},
      {true, "", "", "/redfish/v1/systems/1/qorvavantis/"},
  };
  for (const Case &c : cases) {
    CRISAdapter &rest = adapter(c.serak10);
    put(c.uri, "{\"x\":1}");
    CHIntent record;
    QString etag;
    EXPECT_EQ(rest.get(c.name, record, etag, c.sub), 0) << c.uri;
    EXPECT_EQ(lastRequestLine(), "GET " + std::string(c.uri) + " HTTP/1.1");
  }
}

TEST_F(RISAdapterTest, NoLockFileSendsNothing) {
  // The folder does not exist, so the lock file cannot be created in it. It is set before the
  // adapter is made, whenever the adapter works out its lock path.
  CGlobal::g_engineTmpDir.setPath(QString::fromStdString(m_work + "/missing"));
  CRISAdapter &rest = adapter();
  QByteArray output;
  QString etag;
  EXPECT_EQ(rest.runRedfishLib("rawpost", kUri, output, "{}", etag), 1);
  // Without the lock a request could fall between the attempts of another process, so the call has
  // to end before it sends.
  EXPECT_EQ(count(), 0);
  EXPECT_NE(log().find("Unable to lock bxorest.lock"), std::string::npos);
}

TEST_F(RISAdapterTest, WaitsForAnotherProcessHoldingTheLock) {
  CRISAdapter &rest = adapter();
  put(kUri, "{}");
  const vantis::test::HeldUntilSeen other = heldUntilWaitedFor(rest);
  // Without this check the call could find the lock free and pass without having waited.
  ASSERT_TRUE(other.held());
  QByteArray output;
  QString etag;
  // Blocks until the holder sees the waiting text in the log and lets go.
  EXPECT_EQ(rest.runRedfishLib("rawget", kUri, output, "", etag), 0);
  EXPECT_TRUE(other.released()) << "the call ran only after the other process let go";
  EXPECT_NE(log().find(kWaiting), std::string::npos);
}

// A program started while the lock is held (the update manager runs for
// hours) must not keep it after this process has let it go.
TEST_F(RISAdapterTest, ProgramsStartedUnderTheLockDoNotInheritIt) {
  CRISAdapter &rest = adapter();
  // Taken now, because the adapter is destroyed before the path is used.
  const QString lockFile = rest.lockFilePath();
  ASSERT_EQ(rest.lockQORVAREST(), 0);
  int execed[2];
  // The close-on-exec pipe serves as a signal: the child's write end disappears when it starts the
  // program, and the parent's read then returns 0.
  ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
  // The child inherits the lock's descriptor. A flock lock belongs to the open file that both
  // processes now share, so it stays held until the last copy of the descriptor is closed.
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "5", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(execed[1]);
  char byte = 0;
  ASSERT_EQ(::read(execed[0], &byte, 1), 0);  // end of file: the child runs the program
  ::close(execed[0]);
  m_adapter.reset();  // lets the lock go
  // A new open makes an open file of its own, and its lock request conflicts with any other
  // holder, even one in this process. That is why the adapter had to go first.
  const int fd = ::open(lockFile.toUtf8().constData(), O_RDWR);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the started program holds the lock";
  ::close(fd);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Blob commands use the same lock as REST calls, so they wait in the same way.
TEST_F(RISAdapterTest, BlobCommandUnderTheLock) {
  CRISAdapter &rest = adapter();
  ASSERT_TRUE(m_sim->seedBlob("tmp", "A", "1"));
  const vantis::test::HeldUntilSeen other = heldUntilWaitedFor(rest);
  ASSERT_TRUE(other.held());
  QByteArray output;
  CRedfishLib::BlobCommand list{CRedfishLib::BlobCommand::List, "tmp", QString(), QString()};
  EXPECT_EQ(rest.runBlobCommand(list, output), 0);
  EXPECT_EQ(output.toStdString(), "A\n");
  EXPECT_TRUE(other.released()) << "the command ran while another process held the lock";
}

TEST_F(RISAdapterTest, TwoProcessesNeverInterleaveTheirAttempts) {
  // Every request fails with 404, so each process makes three attempts with
  // its sleeps while it holds the lock.
  ASSERT_TRUE(m_sim->controlOk("rest-status 404 count=6"));
  // Drops what the set-up sent, so that the journal holds just the transfers of the two children.
  ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  pid_t children[2];
  for (pid_t &child : children) {
    child = ::fork();
    if (child == 0) {
      CGlobal::gp_logger = nullptr;  // the parent's logger object is not this process's
      // Built after the fork, so each child opens its own lock and connection. With a shared lock
      // file description the two would not exclude each other. The child leaves through _exit,
      // which skips the clean-up of the fixture that belongs to the parent.
      CRISAdapter rest(QStringLiteral("/opt/vantis/bin"), false, true);
      QByteArray output;
      QString etag;
      ::_exit(rest.runRedfishLib("rawget", kUri, output, "", etag) == 72 ? 0 : 1);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    // Both children must have ended before the journal is read, or transfers could still be
    // missing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The REST transfers in the order the controller received them: all of
  // one connection's, then all of the other's.
  std::vector<std::string> connections;
  for (const std::string &line : m_sim->journal())
    if (BxoSimHarness::jsonField(line, "command") == "284" && BxoSimHarness::jsonField(line, "sub") == "7")
      connections.push_back(BxoSimHarness::jsonField(line, "conn"));
  // Two processes with three attempts each.
  ASSERT_EQ(connections.size(), 6u);
  // Counts where the connection differs from the one before. The order AAABBB has one change;
  // ABABAB would have five.
  int changes = 0;
  for (std::size_t i = 1; i < connections.size(); ++i)
    if (connections[i] != connections[i - 1]) ++changes;
  EXPECT_EQ(changes, 1);
}
