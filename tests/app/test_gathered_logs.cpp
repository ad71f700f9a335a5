// Gathered logs in the controller's BLOB store against bxo-sim: archives cut
// into chunks and read back byte for byte, keys of an earlier store deleted
// first, a failed chunk setting the count back, the private local files,
// and the offline hand-over hook of the core services.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>

#include <memory>
#include <random>
#include <string>

#include "CGatheredLogsStore.h"
#include "CGlobal.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "DataLinkTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::BxoSimHarness;

namespace {

const char kCount[] = "FWU_TAVOSDETAILLOG_NCHUNKS";
const std::string kChunk = "FWU_TAVOSDETAILLOG_CHUNK";

std::string randomBytes(std::size_t size) {
  std::mt19937 random(static_cast<unsigned>(size));
  std::string bytes(size, '\0');
  for (char &c : bytes) c = static_cast<char>(random());
  return bytes;
}

class GatheredLogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "100", 1);
    m_work = vantis::test::prepareWorkFolder(m_log);
    ASSERT_FALSE(m_work.empty());
    m_staging = m_work + "/stagingdirectory";
    vantis::test::makeDirs(m_staging);
  }
  void TearDown() override {
    CGatheredLogsStore::setGatherer(nullptr);
    m_adapter.reset();
    m_sim.reset();
    m_log.stop();
  }
  void startSim(std::vector<std::string> args = {"--generation", "4", "--strict-create"}) {
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    m_adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), false, true);
  }
  // The gatherer writes an archive of these bytes into the working folder.
  void gatherArchiveOf(const std::string &bytes) {
    m_archive = bytes;
    CRISInterface::setGatherer([this](const QString &prefix, const QString &folder, QString &path) {
      m_gatheredIn = folder.toStdString();
      path = QDir(folder).filePath(prefix + QStringLiteral("_gatherlogs.zip"));
      vantis::test::writeFile(path.toStdString(), m_archive);
      return true;
    });
  }
  RetCode store(const std::string &folder) {
    // Through the data-set store, the way the stage command reaches it.
    CRISInterface store(*m_adapter, false);
    return store.gatherOfflineLogs(QString::fromStdString(folder), QStringLiteral("Error"));
  }
  std::string blob(const std::string &key) const {
    const std::string reply = m_sim->control("blob-get tmp " + key);
    EXPECT_EQ(reply.rfind("ok", 0), 0u) << key << ": " << reply;
    return reply.size() > 3 ? BxoSimHarness::unhex(reply.substr(3)) : std::string();
  }
  std::string chunks(long long count) const {
    std::string all;
    for (long long n = 0; n < count; ++n) all += blob(kChunk + std::to_string(n));
    return all;
  }
  // Nothing of the store's own stays in the engine work folder.
  void expectNoPrivateFilesLeft() const {
    EXPECT_TRUE(QDir(QString::fromStdString(m_work)).entryList({"blob.*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  }

  vantis::test::MainLogCapture m_log;
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<CRISAdapter> m_adapter;
  std::string m_work, m_staging, m_archive, m_gatheredIn;
};

}  // namespace

TEST_F(GatheredLogsTest, ArchivesReadBackByteForByte) {
  startSim();
  struct Case {
    std::size_t size;
    long long count;
  };
  for (const Case &c : {Case{100, 1}, Case{15280, 2}, Case{15281, 2}, Case{3 * 15280 + 7, 4}}) {
    SCOPED_TRACE(c.size);
    const std::string bytes = randomBytes(c.size);
    gatherArchiveOf(bytes);
    ASSERT_EQ(store(m_staging), 0);
    EXPECT_EQ(blob(kCount), std::to_string(c.count));
    EXPECT_EQ(chunks(c.count), bytes);
    if (c.size == 15280) {
      EXPECT_EQ(blob(kChunk + "1"), "");
    }
    EXPECT_FALSE(vantis::test::fileExists(m_staging + "/Error_gatherlogs.zip")) << "the archive is removed";
    expectNoPrivateFilesLeft();
  }
  EXPECT_TRUE(m_log.contains("The Logs have been correctly written onto the blob. Gatherlogs successful."));
}

TEST_F(GatheredLogsTest, KeysOfAnEarlierStoreAreDeletedFirst) {
  // Create of an existing key is refused: each key must go before its write.
  startSim();
  for (const std::string &key : {std::string(kCount), kChunk + "0", kChunk + "1"})
    ASSERT_TRUE(m_sim->seedBlob("tmp", key, "stale"));
  gatherArchiveOf(randomBytes(100));
  ASSERT_EQ(store(m_staging), 0);
  EXPECT_EQ(blob(kCount), "1");
  EXPECT_EQ(blob(kChunk + "0"), m_archive);
  EXPECT_TRUE(m_log.contains("Deleted FWU_TAVOSDETAILLOG_CHUNK0, return code=0"));

  gatherArchiveOf(randomBytes(2 * 15280 + 1));
  ASSERT_EQ(store(m_staging), 0);
  EXPECT_EQ(chunks(3), m_archive);
}

TEST_F(GatheredLogsTest, FailedChunkSetsTheCountBack) {
  startSim();
  gatherArchiveOf(randomBytes(5 * 15280));
  ASSERT_TRUE(m_sim->injectFault("error count=1 key=" + kChunk + "3"));
  EXPECT_EQ(store(m_staging), 63);
  EXPECT_EQ(blob(kCount), "0");
  EXPECT_EQ(chunks(3), m_archive.substr(0, 3 * 15280));
  EXPECT_TRUE(m_log.contains("The write operation numbered 3 has failed. Reverting changes, Gatherlogs operation failed"));
  EXPECT_TRUE(m_log.contains("Successfully reverted the content from Blob data."));
  expectNoPrivateFilesLeft();

  // A failed count write leaves the archive for a later attempt.
  ASSERT_TRUE(m_sim->injectFault(std::string("error count=1 key=") + kCount));
  gatherArchiveOf(randomBytes(10));
  EXPECT_EQ(store(m_staging), 1);
  EXPECT_TRUE(vantis::test::fileExists(m_staging + "/Error_gatherlogs.zip"));
}

TEST_F(GatheredLogsTest, NothingToStore) {
  startSim();
  EXPECT_EQ(store(m_staging), 1);
  EXPECT_TRUE(m_log.contains("Unable to gatherlogs"));
  gatherArchiveOf("");
  EXPECT_EQ(store(m_staging), 61);
  EXPECT_FALSE(vantis::test::fileExists(m_staging + "/Error_gatherlogs.zip"));
  EXPECT_EQ(m_sim->control("blob-list tmp"), "ok");
  CGatheredLogsStore logs(*m_adapter);
  EXPECT_EQ(logs.writeGatherlogsToBlob(0, QString::fromStdString(m_staging), "/nowhere", {}), 1);
}

TEST_F(GatheredLogsTest, OldFixedNamesAndOddStagingFolders) {
  startSim();
  // Links planted where the local files once had fixed names.
  const std::string target = m_work + "/precious";
  vantis::test::writeFile(target, "keep me");
  vantis::test::makeDirs(vantis::rootedPath(std::string("/tmp")));
  const std::string folder = vantis::pathRoot() + "/stag ing -f " + target;
  vantis::test::makeDirs(folder);
  ASSERT_EQ(::symlink(target.c_str(), vantis::rootedPath(std::string("/tmp/chunknumber")).c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), (folder + "/temp.txt").c_str()), 0);
  gatherArchiveOf(randomBytes(2 * 15280 + 3));
  ASSERT_EQ(store(folder), 0);
  EXPECT_EQ(m_gatheredIn, folder);
  EXPECT_EQ(chunks(3), m_archive);
  EXPECT_EQ(vantis::test::readFile(target), "keep me");
}

TEST_F(GatheredLogsTest, OfflineHandOverThroughTheCoreHook) {
  startSim();
  gatherArchiveOf(randomBytes(20000));
  CGlobal::writeLogsToBlobForOffline(QStringLiteral("/opt/vantis/bin"), true, true);
  EXPECT_EQ(m_gatheredIn, m_staging);
  EXPECT_EQ(blob(kCount), "2");
  EXPECT_EQ(chunks(2), m_archive);
  ASSERT_TRUE(m_sim->controlOk("blob-delete tmp " + std::string(kCount)));
  CGlobal::writeLogsToBlobForOffline(QStringLiteral("/opt/vantis/bin"), false, true);
  EXPECT_EQ(m_sim->control("blob-info tmp " + std::string(kCount)).rfind("ok", 0), std::string::npos)
      << "nothing when not asked";
}
