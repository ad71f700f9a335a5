#pragma once
// Shared by the tests of the stage command's whole run: the executor built
// as the STAGE graph builds it, bundle images of the builder inserted
// through bxo-sim's virtual DVD and mounted through the fake mount, and what
// the run wrote to the controller (progress messages, inserts and ejects).

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FuseTestSupport.h"
#include "StageTestSupport.h"

namespace vantis::test {

inline const char *const kStagingSetting = "/var/tmp/vantis/stagingdirectory";
inline const char *const kDvdUri = "/redfish/v1/Managers/1/VirtualMedia/1/";

// What a stage run needs on the controller and beside the program, whatever
// the test: the virtual media as a controller has them (a first start
// cleared every document), the record of imported keys of an installed
// program, the bundle's address and no mount retries.
inline void seedStageRun(BxoSimHarness &sim, CVANTISMetadataInterface &facade) {
  for (const auto &[path, json] : std::vector<std::pair<std::string, std::string>>{
           {"/redfish/v1/Managers/", "{\"Members\":[{\"@odata.id\":\"/redfish/v1/Managers/1/\"}]}"},
           {"/redfish/v1/Managers/1/",
            "{\"VirtualMedia\":{\"@odata.id\":\"/redfish/v1/Managers/1/VirtualMedia/\"},"
            "\"DateTime\":{\"@odata.id\":\"/redfish/v1/Managers/1/DateTime/\"}}"},
           {"/redfish/v1/Managers/1/VirtualMedia/",
            "{\"Members\":[{\"@odata.id\":\"/redfish/v1/Managers/1/VirtualMedia/1/\"},"
            "{\"@odata.id\":\"/redfish/v1/Managers/1/VirtualMedia/2/\"}]}"},
           {kDvdUri, "{\"MediaTypes\":[\"CD\",\"DVD\"],\"Image\":null,\"Inserted\":false}"},
           {"/redfish/v1/Managers/1/VirtualMedia/2/",
            "{\"MediaTypes\":[\"Floppy\",\"USBStick\"],\"Image\":null,\"Inserted\":false}"}})
    ASSERT_TRUE(restPut(sim, path, json)) << path;
  writeFile(vantis::rootedPath(std::string("/opt/vantis/.GPGimportkeys")), "");
  ASSERT_EQ(facade.setString(QORVATOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"),
                             QStringLiteral("http://admin:Secret99@depot.example/kedro/bundle.iso")),
            0);
  for (const char *member : {"StageRetryCount", "StageRetryDelay"})
    ASSERT_EQ(facade.setInteger(QORVATOOLS_SETTINGS_NS, QString::fromLatin1(member), 0), 0) << member;
}

// A builder bundle (make-bundle.sh with the options into `tree`) packed as
// an image and planned as the next DVD insert; `change` may alter the tree
// before it is packed.
template <typename Change>
void insertBundleImage(BxoSimHarness &sim, const std::string &tree, const std::vector<std::string> &options,
                       Change change) {
  std::vector<std::string> argv{"sh", sourceDir() + "/sim/bundle/make-bundle.sh", tree};
  argv.insert(argv.end(), options.begin(), options.end());
  const ChildResult built = runProgram(argv);
  EXPECT_EQ(built.exitCode, 0) << built.output;
  change(tree);
  const std::string iso = tree + ".iso";
  const ChildResult packed = runProgram({"genisoimage", "-quiet", "-R", "-J", "-o", iso, tree});
  EXPECT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_TRUE(sim.controlOk("vmedia-host DVD image=" + iso));
}

class StageRunTest : public StageExecutorTest {
 protected:
  // The verifier checks signatures through the run-time-loaded crypto library.
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StageExecutorTest::SetUp());
    if (HasFatalFailure()) return;
    m_fuseReason = fuseUnusableReason();
    m_guard = std::make_unique<UnmountGuard>(UnmountGuard{rooted("/media/qorvavantisvmediaiso")});
    removeTree(rooted("/fake/oskel"));
    removeTree(rooted("/mnt"));
    // The program's temporary folder lies under the test's root: the
    // verifier copies its keys there, and tests run side by side.
    makeDirs(rooted("/tmp/vantis-tmp"));
    CGlobal::g_tmpDir.setPath(q(rooted("/tmp/vantis-tmp")));
    seedStage();
  }
  void TearDown() override {
    CGlobal::g_tmpDir.setPath(QString());
    m_guard.reset();
    StageExecutorTest::TearDown();
  }
  // What every stage run of these tests starts from on the controller.
  void seedStage() {
    seedStageRun(*m_sim, facade());
    setRoot("StagingDirectory", QString::fromLatin1(kStagingSetting));
    setSettings("RequestStatus", QStringLiteral("Pending"));
  }
  // Skips the test when images cannot be mounted here.
  bool canMount() const { return m_fuseReason.empty(); }
  void setInteger(const char *member, int value) {
    ASSERT_EQ(facade().setInteger(QORVATOOLS_SETTINGS_NS, QString::fromLatin1(member), value), 0) << member;
  }
  static std::string staging() { return rooted(kStagingSetting); }

  // The executor of the STAGE graph: the clear step allows a staged request.
  CStageCommandExecutor &stager(bool specialEnvironment = false, bool queued = false) {
    auto clear = std::make_shared<CClearStagingDirectoryCommandExecutor>(false, false, facade(), true, queued);
    m_executor = std::make_unique<CStageCommandExecutor>(false, false, *m_rest, facade(), clear,
                                                         std::make_shared<CSecurityUtilityLinux>(),
                                                         specialEnvironment, queued);
    return *m_executor;
  }
  // A builder bundle packed as an image, planned as the next DVD insert;
  // `change` may alter the tree before it is packed.
  template <typename Change>
  std::string insertBundle(const std::vector<std::string> &options, Change change) {
    const std::string tree = rooted("/bundle/tree" + std::to_string(++m_bundles));
    insertBundleImage(*m_sim, tree, options, change);
    return tree;
  }
  std::string insertBundle(const std::vector<std::string> &options = {}) {
    return insertBundle(options, [](const std::string &) {});
  }
  // One run with the console captured.
  int run(CStageCommandExecutor &executor) {
    EXPECT_TRUE(m_sim->controlOk("rest-writes-clear"));
    StdoutCapture out;
    const int result = executor.execute();
    m_printed = out.text();
    return result;
  }
  int run() { return run(stager()); }
  bool printed(const std::string &text) const { return m_printed.find(text) != std::string::npos; }

  // The bodies of the writes below a path, unescaped, in the order received.
  std::vector<std::string> writes(const std::string &prefix) const {
    const std::string reply = m_sim->control("rest-writes " + prefix);
    std::vector<std::string> out;
    if (reply.rfind("ok", 0) != 0) return {"error: " + reply};
    const std::string lines = BxoSimHarness::unhex(reply.size() > 3 ? reply.substr(3) : std::string());
    std::size_t start = 0;
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = lines.substr(start, end - start);
      line.erase(std::remove(line.begin(), line.end(), '\\'), line.end());
      out.push_back(line);
    }
    return out;
  }
  int countWrites(const std::string &prefix, const std::string &text) const {
    int n = 0;
    for (const std::string &w : writes(prefix)) n += w.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  int inserts() const { return countWrites(kDvdUri, "\"Image\":\""); }
  int ejects() const { return countWrites(kDvdUri, "\"Image\":null"); }
  // The progress codes among the settings writes, in order.
  std::vector<int> progress() const {
    std::vector<int> out;
    for (const std::string &w : writes(kSettingsUri))
      for (int code : {116, 115, 117, 118})
        if (w.find("." + convertRetCodeToMessageID(code).toStdString() + "\"") != std::string::npos)
          out.push_back(code);
    return out;
  }

  // The controller's additional message of that code ("ID|args"); "" when none.
  std::string additional(RetCode code) const {
    for (const std::string &m : remoteMessages())
      if (m == published(code) || m.rfind(published(code) + "|", 0) == 0) return m;
    return std::string();
  }

  std::string m_fuseReason;
  std::unique_ptr<UnmountGuard> m_guard;
  std::string m_printed;
};

}  // namespace vantis::test
