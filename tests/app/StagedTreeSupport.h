#pragma once
// A fixture for the verifier's tests: the crypto library loaded, the main
// log captured, the work folder ready, and staging folders as staging
// leaves them, made by the test bundle builder under the path root.

#include <gtest/gtest.h>

#include <QString>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "MainLogCapture.h"
#include "PathRoot.h"
#include "TestSupport.h"

namespace vantis::test {

class StagedTreeTest : public ::testing::Test {
 protected:
  explicit StagedTreeTest(const char *logName) : m_log(logName) {}

  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }

  void SetUp() override {
    ASSERT_TRUE(m_log.ready());
    ASSERT_TRUE(CGlobal::setTempDir(QString()));
  }

  // A new staging folder made by the builder with the options.
  std::string staged(const std::vector<std::string> &options) {
    const std::string dir = vantis::rootedPath(std::string("/staging/") + std::to_string(++m_trees));
    removeTree(dir);
    std::vector<std::string> argv{"sh", sourceDir() + "/sim/bundle/make-bundle.sh", dir, "--staged"};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto result = runProgram(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return dir;
  }

  MainLogCapture m_log;
  int m_trees = 0;
};

}  // namespace vantis::test
