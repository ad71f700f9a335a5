#pragma once
// Shared by the tests of the stage executor: the executor over the facade
// stack and bxo-sim with its clear-staging step and verifier, builder
// bundles under the path root, the fixtures of the fake df and ps, and
// what the executor printed.

#include <gtest/gtest.h>

#include <QTime>
#include <memory>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "commands/CClearStagingDirectoryCommandExecutor.h"
#include "deploy/CStageCommandExecutor.h"
#include "oskel/CSecurityUtilityLinux.h"

namespace vantis::test {

class StageExecutorTest : public ExecutorStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    for (const char *folder : {"/fake/df", "/fake/ps", "/fake/rpm", "/bundle", "/stage"})
      removeTree(rooted(folder));
    // No update manager runs unless a test says so; the machine's own
    // process list is never asked.
    setOskelRunning(false);
    CGlobal::g_timer = QTime::currentTime();
    CGlobal::resetVANTISRewriteFlag();
    makeDirs(stage());
  }
  void TearDown() override {
    m_executor.reset();
    CGlobal::g_timer = QTime();
    CGlobal::resetVANTISRewriteFlag();
    ExecutorStackTest::TearDown();
  }

  static std::string rooted(const std::string &path) { return vantis::rootedPath(path); }
  static QString q(const std::string &text) { return QString::fromStdString(text); }
  // The staging folder of the tests.
  static std::string stage() { return rooted("/stage"); }

  CStageCommandExecutor &executor(bool specialEnvironment = false) {
    auto clear =
        std::make_shared<CClearStagingDirectoryCommandExecutor>(false, false, facade(), false, false);
    m_executor = std::make_unique<CStageCommandExecutor>(false, false, *m_rest, facade(), clear,
                                                         std::make_shared<CSecurityUtilityLinux>(),
                                                         specialEnvironment, false);
    return *m_executor;
  }

  // A builder bundle in a new folder under the path root; its component
  // folder ("packages").
  std::string bundle(const std::vector<std::string> &options = {}) {
    const std::string out = rooted("/bundle/" + std::to_string(++m_bundles));
    std::vector<std::string> argv{"sh", sourceDir() + "/sim/bundle/make-bundle.sh", out};
    argv.insert(argv.end(), options.begin(), options.end());
    const ChildResult built = runProgram(argv);
    EXPECT_EQ(built.exitCode, 0) << built.output;
    return out + "/packages";
  }

  // ---- Fixtures of the fakes ----
  // The free space that df reports, in 1024-byte blocks.
  static void setFreeBlocks(unsigned long long blocks) {
    writeFile(rooted("/fake/df/avail"), std::to_string(blocks) + "\n");
  }
  static void setDfFails() { writeFile(rooted("/fake/df/rc"), "1\n"); }
  static void setOskelRunning(bool running) {
    writeFile(rooted("/fake/ps/e_o_args_.out"),
              running ? "/sbin/init\n/opt/x64/qorvaoskel_service_x64 -d\n" : "/sbin/init\n");
  }
  // The program's own package as rpm holds it installed.
  static void setInstalledOwnPackage(const std::string &version, const std::string &release) {
    writeFile(rooted("/fake/rpm/packages/vantis"), "VERSION=" + version + "\nRELEASE=" + release + "\n");
  }
  // Puts the staging stop-watch so far back that, under the fixture's time
  // scale of 100, more than the staging deadline has passed.
  static void passStagingDeadline() { CGlobal::g_timer = QTime::currentTime().addSecs(-80); }

  // ---- What the controller holds ----
  std::string requestStatus() const { return remoteText(kSettingsUri, "RequestStatus"); }
  std::string messageId() const { return remoteText(kSettingsUri, "MessageID"); }

  std::unique_ptr<CStageCommandExecutor> m_executor;
  int m_bundles = 0;
};

}  // namespace vantis::test
