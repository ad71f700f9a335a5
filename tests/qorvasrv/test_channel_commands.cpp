// Controller commands and the BLOB store against the simulated controller
// (bxo-sim, run as a child process): BLOB sizes around the piece size and
// the whole-BLOB limit, list paging and retries, status mapping, the reset
// and one repeat, repository files, the status queries, and injected faults
// that must give their results within the time limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "../sim/BxoSimHarness.h"
#include "Clock.h"
#include "TestSupport.h"
#include "qorvasrv/TREM.Cmd.BLOB.h"
#include "qorvasrv/TREM.Cmd.GetOEM.h"
#include "qorvasrv/TREM.Cmd.GetStatus.h"

using vantis::test::BxoSimHarness;
using vantis::test::ScopedEnv;

namespace {

std::string pattern(std::size_t size, unsigned seed = 7) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return bytes;
}

std::string asString(const ustl::vector<std::uint8_t> &v) {
  return std::string(v.begin(), v.end());
}

int countJournal(const BxoSimHarness &sim, const std::string &command, const std::string &sub = "") {
  int n = 0;
  for (const std::string &line : sim.journal()) {
    if (BxoSimHarness::jsonField(line, "command") != command) continue;
    if (!sub.empty() && BxoSimHarness::jsonField(line, "sub") != sub) continue;
    ++n;
  }
  return n;
}

// One simulator and one open channel per test, on the scaled clock (the
// simulator inherits the scale). The controller is of generation 4 unless a
// test says otherwise, so that the packets these tests count and spoil are
// the plain ones of the command layer (from generation 5 on the channel is
// encrypted and every preparation adds the security requests).
class SimCommandTest : public ::testing::Test {
 protected:
  void startWith(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--generation", "4"});  // a later --generation wins
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    ASSERT_EQ(PaskInitialize(nullptr), 0);
    m_initialized = true;
    m_channel = std::make_unique<PASK::Channel>(0);
    ASSERT_EQ(m_channel->lastResult, 0);
  }
  void TearDown() override {
    m_channel.reset();
    if (m_initialized) PaskTerminate();
    if (m_sim) m_sim->stop();
  }
  PASK::Channel *channel() { return m_channel.get(); }
  BxoSimHarness &sim() { return *m_sim; }

  ScopedEnv m_scale{"VANTIS_TIME_SCALE", "50"};
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<PASK::Channel> m_channel;
  bool m_initialized = false;
};

TEST_F(SimCommandTest, BlobSizesAroundThePieceSizeRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  for (std::size_t size : {1u, 3819u, 3820u, 3821u, 7640u, 7641u, 100000u}) {
    const std::string key = "K" + std::to_string(size);
    const std::string data = pattern(size, static_cast<unsigned>(size));
    const int writesBefore = countJournal(sim(), "284", "2");
    ASSERT_EQ(Bxo::BLOB::Create(channel(), "tmp", key.c_str()), 0u) << size;
    ASSERT_EQ(Bxo::BLOB::Write(channel(), "tmp", key.c_str(), data.data(), data.size()), 0u) << size;
    EXPECT_EQ(countJournal(sim(), "284", "2") - writesBefore, static_cast<int>((size + 3819) / 3820)) << size;
    std::uint32_t length = 0;
    Bxo::BLOB::HEADER header{};
    ASSERT_EQ(Bxo::BLOB::GetInfo(channel(), "tmp", key.c_str(), &header, &length), 0u) << size;
    EXPECT_EQ(length, size);
    EXPECT_STREQ(header.ContentType, "application/json");
    ustl::vector<std::uint8_t> back;
    ASSERT_EQ(Bxo::BLOB::Read(channel(), "tmp", key.c_str(), back), 0u) << size;
    EXPECT_EQ(asString(back), data) << size;
  }
  // The 7641-byte BLOB went as 3820 + 3820 + 1 at offsets 0, 3820, 7640.
  const std::string reply = sim().control("blob-get tmp K7641");
  EXPECT_EQ(reply, "ok " + BxoSimHarness::hex(pattern(7641, 7641)));
}

TEST_F(SimCommandTest, EmptyWriteSendsNothingAndEmptyBlobReadsEmpty) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  ASSERT_EQ(Bxo::BLOB::Create(channel(), "tmp", "EMPTY"), 0u);
  const std::size_t before = sim().journal().size();
  const char nothing = 0;
  EXPECT_EQ(Bxo::BLOB::Write(channel(), "tmp", "EMPTY", &nothing, 0), 0u);
  EXPECT_EQ(sim().journal().size(), before);
  ustl::vector<std::uint8_t> back(5, 1);
  EXPECT_EQ(Bxo::BLOB::Read(channel(), "tmp", "EMPTY", back), 0u);
  EXPECT_TRUE(back.empty());
  EXPECT_EQ(Bxo::BLOB::Delete(channel(), "tmp", "EMPTY"), 0u);
  std::uint32_t length = 0;
  EXPECT_EQ(Bxo::BLOB::GetInfo(channel(), "tmp", "EMPTY", nullptr, &length), 4u);  // not found: 204 - 200
}

TEST_F(SimCommandTest, WholeBlobLimitIsThirtyTwoMebibytes) {
  ASSERT_NO_FATAL_FAILURE(startWith({"--max-blob-size", "33554433"}));
  const std::size_t limit = 32u * 1024u * 1024u;
  const std::string data = pattern(limit);
  // At the limit: written and read whole.
  ASSERT_EQ(Bxo::BLOB::Create(channel(), "tmp", "BIG"), 0u);
  ASSERT_EQ(Bxo::BLOB::Write(channel(), "tmp", "BIG", data.data(), data.size()), 0u);
  ustl::vector<std::uint8_t> back;
  ASSERT_EQ(Bxo::BLOB::Read(channel(), "tmp", "BIG", back), 0u);
  ASSERT_EQ(back.size(), limit);
  EXPECT_TRUE(asString(back) == data);
  // One byte over: refused before any piece is read.
  TREM::CMD::BLOB piece(channel());
  ASSERT_TRUE(piece.Write("tmp", "BIG", static_cast<std::uint32_t>(limit), "!", 1, nullptr, nullptr));
  const int readsBefore = countJournal(sim(), "284", "4");
  EXPECT_EQ(Bxo::BLOB::Read(channel(), "tmp", "BIG", back), Bxo::BLOB::kTransactionFailed);
  EXPECT_EQ(countJournal(sim(), "284", "4"), readsBefore);
  EXPECT_TRUE(back.empty());
  TREM::CMD::BLOB command(channel());
  EXPECT_FALSE(command.Read("tmp", "BIG", back, nullptr, nullptr));
  EXPECT_EQ(command.transactionResult, EINVAL);
}

TEST_F(SimCommandTest, ControllerStatusesMapToBlobCodes) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  struct Case {
    const char *param;
    std::uint32_t code;
  } cases[] = {{"205", 5}, {"100", 1}, {"7", 7}, {"101", 6}, {"204", 4}};
  for (const Case &c : cases) {
    ASSERT_TRUE(sim().injectFault(std::string("status count=1 command=0x011C param=") + c.param));
    EXPECT_EQ(Bxo::BLOB::Create(channel(), "tmp", "S"), c.code) << c.param;
    EXPECT_EQ(channel()->lastResult, 0) << c.param;  // the exchange itself went well
  }
  // The real store's answers.
  EXPECT_EQ(Bxo::BLOB::Delete(channel(), "tmp", "NOPE"), 4u);
  EXPECT_EQ(Bxo::BLOB::Create(channel(), nullptr, "K"), 2u);
  EXPECT_EQ(Bxo::BLOB::Create(channel(), "tmp", ""), 2u);
  EXPECT_EQ(Bxo::BLOB::Create(nullptr, "tmp", "K"), 2u);
}

TEST_F(SimCommandTest, ListPagesAndRetriesOnceWhenBusy) {
  ASSERT_NO_FATAL_FAILURE(startWith({"--list-page", "3"}));
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(sim().seedBlob("tmp", "KEY" + std::to_string(i), "x"));
  ustl::vector<ustl::string> names;
  ASSERT_EQ(Bxo::BLOB::List(channel(), "tmp", names), 0u);
  ASSERT_EQ(names.size(), 7u);
  for (int i = 0; i < 7; ++i)
    EXPECT_NE(std::find(names.begin(), names.end(), "KEY" + std::to_string(i)), names.end());
  EXPECT_EQ(countJournal(sim(), "264"), 3);  // pages of 3, 3 and 1

  // Busy once: one pause of 2.5 s, then the pass again.
  ASSERT_TRUE(sim().injectFault("busy count=1 command=0x0108"));
  const vantis::ElapsedTimer timer;
  ASSERT_EQ(Bxo::BLOB::List(channel(), "tmp", names), 0u);
  EXPECT_EQ(names.size(), 7u);
  EXPECT_GE(timer.elapsedMilliseconds(), 2500);
  // Busy twice: code 6.
  ASSERT_TRUE(sim().injectFault("busy count=2 command=0x0108"));
  EXPECT_EQ(Bxo::BLOB::List(channel(), "tmp", names), 6u);
  EXPECT_TRUE(names.empty());
  ASSERT_TRUE(sim().control("faults-clear").rfind("ok", 0) == 0);
  EXPECT_EQ(Bxo::BLOB::List(channel(), "nothing-here", names), 0u);
  EXPECT_TRUE(names.empty());
}

// An unanswered BLOB command waits its 30 s receive time-out, but never less
// than the channel's real floor: at this scale the two are the same.
constexpr const char *kFloorScale = "15";

TEST_F(SimCommandTest, LostReplyIsMendedByOneResetAndOneRepeat) {
  ScopedEnv scale("VANTIS_TIME_SCALE", kFloorScale);
  ASSERT_NO_FATAL_FAILURE(startWith());
  const std::string data = pattern(5000);
  ASSERT_EQ(Bxo::BLOB::Create(channel(), "tmp", "R"), 0u);
  ASSERT_TRUE(sim().injectFault("drop count=1 command=0x011C sub=2"));
  const vantis::ElapsedTimer timer;
  EXPECT_EQ(Bxo::BLOB::Write(channel(), "tmp", "R", data.data(), data.size()), 0u);
  EXPECT_GE(timer.elapsedMilliseconds(), 30000);  // the BLOB command's receive time-out
  EXPECT_LT(timer.elapsedMilliseconds(), 30000 + 20000);
  // The dropped piece went twice, with different sequence numbers, on two connections.
  std::vector<std::string> writes;
  for (const std::string &line : sim().journal())
    if (BxoSimHarness::jsonField(line, "sub") == "2") writes.push_back(line);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_NE(BxoSimHarness::jsonField(writes[0], "seq"), BxoSimHarness::jsonField(writes[1], "seq"));
  EXPECT_NE(BxoSimHarness::jsonField(writes[0], "conn"), BxoSimHarness::jsonField(writes[1], "conn"));
  ustl::vector<std::uint8_t> back;
  ASSERT_EQ(Bxo::BLOB::Read(channel(), "tmp", "R", back), 0u);
  EXPECT_EQ(asString(back), data);
}

TEST_F(SimCommandTest, InjectedFaultsGiveTheirResultsWithinTheLimits) {
  // The simulator's delays are scaled too: 40 s outlasts the real floor.
  ScopedEnv scale("VANTIS_TIME_SCALE", kFloorScale);
  ASSERT_NO_FATAL_FAILURE(startWith());
  ASSERT_TRUE(sim().seedBlob("tmp", "F", pattern(100)));
  ustl::vector<std::uint8_t> back;
  struct Case {
    const char *fault;
    std::uint32_t code;
    int lastResult;
    std::int64_t maxLogicalMs;
  } cases[] = {
      // Closed channel: reset, repeat on a new connection, success.
      {"close count=1 command=0x011C", 0, 0, 20000},
      // A reply spoiled once: reset and repeat mend it as well.
      {"runt count=1 command=0x011C", 0, 0, 20000},
      // Denied: no reset, the channel stays usable.
      {"denied count=1 command=0x011C", Bxo::BLOB::kTransactionFailed, EACCES, 5000},
      {"error count=1 command=0x011C", Bxo::BLOB::kTransactionFailed, ENOEXEC, 5000},
      // Corrupted: the status word comes back inverted, a command failure.
      {"corrupt count=1 command=0x011C sub=3", 0xFFFFFFFFu - 200, 0, 5000},
      // Foreign sequences before the right reply: skipped, no reset needed.
      {"sequence count=1 command=0x011C param=2", 0, 0, 5000},
      // Replies the exchange refuses; the reset and the repeat mend each.
      {"truncate count=1 command=0x011C", 0, 0, 20000},
      {"pktlen count=1 command=0x011C", 0, 0, 20000},
      {"sequence count=1 command=0x011C param=3", 0, 0, 20000},
      // A late reply within the time-out is simply waited for; one after
      // it lands on the old connection, which the reset has closed.
      {"delay count=1 command=0x011C param=10000", 0, 0, 15000},
      {"delay count=1 command=0x011C param=40000", 0, 0, 30000 + 20000},
      // No reply twice: the repeat fails too, after both time-outs.
      {"drop count=2 command=0x011C", Bxo::BLOB::kTransactionFailed, EAGAIN, 30000 * 2 + 20000},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(sim().injectFault(c.fault)) << c.fault;
    const vantis::ElapsedTimer timer;
    EXPECT_EQ(Bxo::BLOB::Read(channel(), "tmp", "F", back), c.code) << c.fault;
    EXPECT_EQ(channel()->lastResult, c.lastResult) << c.fault;
    EXPECT_LT(timer.elapsedMilliseconds(), c.maxLogicalMs) << c.fault;
    ASSERT_TRUE(sim().control("faults-clear").rfind("ok", 0) == 0);
    // Whatever happened, the next operation works.
    ASSERT_EQ(Bxo::BLOB::Read(channel(), "tmp", "F", back), 0u) << c.fault;
    EXPECT_EQ(asString(back), pattern(100)) << c.fault;
  }
}

TEST_F(SimCommandTest, ControllerGoneForGoodEndsWithinTheVerifyLimit) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  ASSERT_EQ(Bxo::BLOB::Create(channel(), "tmp", "G"), 0u);
  sim().stop();
  const vantis::ElapsedTimer timer;
  // The nodes are gone: the repeat is never reached, reset-and-verify keeps
  // finding no free node until its limit.
  EXPECT_EQ(Bxo::BLOB::Create(channel(), "tmp", "G"), Bxo::BLOB::kTransactionFailed);
  EXPECT_LT(timer.elapsedMilliseconds(), 30000 + 60000 + 30000);
  EXPECT_NE(channel()->lastResult, 0);
}

TEST_F(SimCommandTest, RepositoryFilesOfSeveralPiecesAreWritten) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  const std::string folder = vantis::rootedPath("/var/tmp/vantis/stagingdirectory");
  vantis::test::makeDirs(folder);
  for (std::size_t size : {1u, 2047u, 2048u, 2049u, 3u * 2048u + 5u, 4u * 2048u}) {
    const std::string name = "comp" + std::to_string(size) + ".fwpkg";
    const std::string data = pattern(size, static_cast<unsigned>(size));
    ASSERT_TRUE(sim().seedRepositoryFile(name, data));
    const int before = countJournal(sim(), "297");
    const std::string local = folder + "/" + name;
    ASSERT_EQ(Bxo::GetFileFromRepo(channel(), ("/fwrepo/" + name).c_str(), local.c_str()), 0) << size;
    EXPECT_EQ(vantis::test::readFile(local), data) << size;
    // An exact multiple of 2048 needs one more request that brings 0 bytes.
    EXPECT_EQ(countJournal(sim(), "297") - before, static_cast<int>(size / 2048 + 1)) << size;
  }
  // A name the repository does not hold: 1, nothing written, the transfer reset.
  const std::string missing = folder + "/missing.bin";
  const int before = countJournal(sim(), "297");
  EXPECT_EQ(Bxo::GetFileFromRepo(channel(), "missing.bin", missing.c_str()), 1);
  EXPECT_FALSE(vantis::test::fileExists(missing));
  EXPECT_EQ(countJournal(sim(), "297") - before, 2);
  // Without a channel the download opens one of its own.
  ASSERT_TRUE(sim().seedRepositoryFile("own.bin", "abc"));
  EXPECT_EQ(Bxo::GetFileFromRepo(nullptr, "own.bin", (folder + "/own.bin").c_str()), 0);
  EXPECT_EQ(vantis::test::readFile(folder + "/own.bin"), "abc");
}

TEST_F(SimCommandTest, RepositoryDestinationIsNeverALinkOrAFolderName) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  ASSERT_TRUE(sim().seedRepositoryFile("c.bin", "payload"));
  vantis::test::TempDir dir;
  const std::string victim = dir.file("victim");
  vantis::test::writeFile(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), dir.file("c.bin").c_str()), 0);
  EXPECT_EQ(Bxo::GetFileFromRepo(channel(), "c.bin", dir.file("c.bin").c_str()), 1);
  EXPECT_EQ(vantis::test::readFile(victim), "keep");
  for (const std::string &bad : {dir.path() + "/", dir.path() + "/..", dir.path() + "/.", std::string()}) {
    EXPECT_EQ(Bxo::GetFileFromRepo(channel(), "c.bin", bad.c_str()), 1) << bad;
  }
  struct Case {
    const char *name;
    bool plain;
  } names[] = {{"c.bin", true}, {"a b.zip", true}, {"", false},    {".", false},
               {"..", false},   {"../x", false},   {"a/b", false}, {"/abs", false}};
  for (const Case &c : names) EXPECT_EQ(Bxo::IsPlainFileName(c.name), c.plain) << c.name;
  EXPECT_FALSE(Bxo::IsPlainFileName(nullptr));
}

// A generation-4 controller: its channel stays plain and its state byte is
// not read.
TEST_F(SimCommandTest, FirmwareVersionTextAndItsParts) {
  ASSERT_NO_FATAL_FAILURE(startWith(
      {"--generation", "4", "--firmware", "2.30", "--firmware-date", "2019-03-07", "--security-state", "6"}));
  EXPECT_EQ(Bxo::GetFirmwareVersionString(channel()), "Bxo 4 version 2.30 (03/07/2019)");
  qorvasrv::FwVersion version;
  ASSERT_TRUE(Bxo::GetFirmwareVersion(channel(), version));
  EXPECT_EQ(version.generation, 4);
  EXPECT_EQ(version.major, 2);
  EXPECT_EQ(version.minor, 30);
  EXPECT_EQ(version.year, 2019);
  EXPECT_EQ(version.month, 3);
  EXPECT_EQ(version.day, 7);
  EXPECT_EQ(Bxo::GetPackedFirmwareVersion(channel()), 0x04021E00u);
  EXPECT_EQ(Bxo::GetGeneration(channel()), 4);
  // Below generation 5 the state byte is not read: production.
  EXPECT_EQ(Bxo::GetSecurityState(channel()), 3);
  EXPECT_EQ(Bxo::GetPassString(channel()), "SIMPASS");
  // Without a channel each query opens one of its own.
  EXPECT_EQ(Bxo::GetFirmwareVersionString(nullptr), "Bxo 4 version 2.30 (03/07/2019)");
}

TEST_F(SimCommandTest, StatusOfOtherControllers) {
  struct Case {
    std::vector<std::string> args;
    const char *text;
    int securityState = 3;
  } cases[] = {
      {{"--generation", "4", "--firmware", "2.05", "--firmware-date", "0"}, "Bxo 4 version 2.05"},
      {{"--generation", "3", "--firmware", "1.07", "--firmware-date", "2023-12-31"},
       "Bxo 3 version 1.07 (12/31/2023)"},
      {{"--generation", "1", "--firmware", "0.99", "--firmware-date", "1990-01-01"},
       "Bxo 1 version 0.99 (01/01/1990)"},
  };
  for (const Case &c : cases) {
    m_channel.reset();
    if (m_initialized) PaskTerminate();
    m_initialized = false;
    if (m_sim) m_sim->stop();
    ASSERT_NO_FATAL_FAILURE(startWith(c.args));
    EXPECT_EQ(Bxo::GetFirmwareVersionString(channel()), c.text);
    EXPECT_EQ(Bxo::GetSecurityState(channel()), c.securityState) << c.text;
  }
}

TEST_F(SimCommandTest, StatusQueryFailuresGiveEmptyResults) {
  ASSERT_NO_FATAL_FAILURE(startWith());
  ASSERT_TRUE(sim().injectFault("denied count=10 command=0x0002"));
  EXPECT_EQ(Bxo::GetFirmwareVersionString(channel()), "");
  EXPECT_EQ(Bxo::GetSecurityState(channel()), 0);
  EXPECT_EQ(Bxo::GetPackedFirmwareVersion(channel()), 0u);
  EXPECT_EQ(channel()->lastResult, EACCES);
}

}  // namespace

namespace {

TEST_F(SimCommandTest, ExclusiveNodesAllHeldGiveEnoentUntilOneIsFree) {
  // A coarser scale: the simulator frees a node in real time, and the open
  // tries (five, 2 s apart) must span that on a loaded machine.
  ScopedEnv scale("VANTIS_TIME_SCALE", "10");
  ASSERT_NO_FATAL_FAILURE(startWith({"--nodes", "2", "--exclusive"}));
  PASK::Channel second(0);
  PASK::Channel third(0);
  ASSERT_EQ(PaskPing(channel()->handle), 0);
  ASSERT_EQ(PaskPing(second.handle), 0);
  const vantis::ElapsedTimer timer;
  EXPECT_EQ(PaskPing(third.handle), ENOENT);
  EXPECT_GE(timer.elapsedMilliseconds(), 4 * 2000);  // five tries, 2 s apart
  EXPECT_EQ(second.Close(), 0);
  // The freed node is taken on the next use.
  for (int i = 0; i < 100 && PaskPing(third.handle) != 0; ++i) vantis::sleepMilliseconds(100);
  EXPECT_EQ(PaskPing(third.handle), 0);
  EXPECT_EQ(Bxo::GetFirmwareVersionString(&third).substr(0, 14), "Bxo 4 version ");
}

}  // namespace

namespace {

// The controller process dies for good while the host waits for a reply and
// while the host's next request goes out: the host gets results, not a
// SIGPIPE (left at its default action here, which would end the test).
TEST_F(SimCommandTest, ControllerKilledMidExchangeLeavesTheHostRunning) {
  std::signal(SIGPIPE, SIG_DFL);
  ASSERT_NO_FATAL_FAILURE(startWith());
  ASSERT_EQ(Bxo::BLOB::Create(channel(), "tmp", "K"), 0u);
  ASSERT_TRUE(sim().injectFault("delay count=1 command=0x011C param=20000"));
  std::thread killer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(sim().pid(), SIGKILL);
  });
  const vantis::ElapsedTimer timer;
  EXPECT_EQ(Bxo::BLOB::Create(channel(), "tmp", "K"), Bxo::BLOB::kTransactionFailed);
  killer.join();
  EXPECT_NE(channel()->lastResult, 0);
  // The next request meets the dead connection or no listener at all.
  EXPECT_EQ(Bxo::BLOB::Delete(channel(), "tmp", "K"), Bxo::BLOB::kTransactionFailed);
  EXPECT_LT(timer.elapsedMilliseconds(), 2 * (30000 + 60000 + 30000));
}

}  // namespace

namespace {

std::string httpRequest(const std::string &method, const std::string &path, const std::string &body = "") {
  std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n";
  if (!body.empty()) {
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

std::string jsonDocument(std::size_t size) {
  const std::string head = "{\"Name\":\"";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// The REST transfer through the BLOB store on a plain channel (generation 4)
// and on an encrypted one (generation 5, production state): requests inline
// and in a request BLOB, replies inline and in the reply BLOB, and no BLOB
// left behind.
TEST_F(SimCommandTest, RestTransferThroughTheBlobStore) {
  for (const char *generation : {"4", "5"}) {
    m_channel.reset();
    if (m_initialized) PaskTerminate();
    m_initialized = false;
    if (m_sim) m_sim->stop();
    ASSERT_NO_FATAL_FAILURE(startWith({"--generation", generation}));
    struct Case {
      std::size_t requestBody;
      std::size_t document;  // the reply's body
    } cases[] = {{0, 100}, {0, 20000}, {3600, 100}, {9000, 9000}};
    for (const Case &c : cases) {
      const std::string path =
          "/redfish/v1/Test/doc" + std::to_string(c.requestBody) + "_" + std::to_string(c.document);
      if (c.requestBody == 0) {
        ASSERT_TRUE(sim().controlOk("rest-put " + path + " " + BxoSimHarness::hex(jsonDocument(c.document))));
      }
      const std::string request = c.requestBody == 0 ? httpRequest("GET", path)
                                                     : httpRequest("PUT", path, jsonDocument(c.requestBody));
      ustl::vector<std::uint8_t> reply;
      ASSERT_EQ(Bxo::BLOB::Redfish(channel(), request.data(), request.size(), reply), 0u)
          << generation << " " << path << " " << channel()->lastResult;
      const std::string text(reply.begin(), reply.end());
      EXPECT_EQ(sim().control("rest-last-request"), "ok " + BxoSimHarness::hex(request)) << path;
      if (c.requestBody == 0) {
        EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << path;
        EXPECT_NE(text.find(jsonDocument(c.document)), std::string::npos) << path;
      } else {
        EXPECT_EQ(text.rfind("HTTP/1.1 201", 0), 0u) << path;
        EXPECT_EQ(sim().control("rest-get " + path).find(BxoSimHarness::hex(jsonDocument(c.requestBody))) !=
                      std::string::npos,
                  true)
            << path;
      }
    }
    // Request and reply BLOBs are all gone.
    ustl::vector<ustl::string> names;
    EXPECT_EQ(Bxo::BLOB::List(channel(), "volatile", names), 0u);
    EXPECT_TRUE(names.empty()) << generation;
    EXPECT_GE(countJournal(sim(), "284", "7"), 4) << generation;
  }
}

}  // namespace
