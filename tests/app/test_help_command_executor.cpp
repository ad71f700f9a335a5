// HELP: the banner, the shipped help text as the build places it beside the
// program (unchanged on the console, absent from the log), and a missing
// help file.

#include <gtest/gtest.h>

#include <QDir>
#include <memory>
#include <string>

#include "CGlobal.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "CaptureSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "commands/CHelpCommandExecutor.h"
#include "settings/CJSONInterface.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const char kBanner[] = "VANTIS 2.9.0.0 - firmware and driver update agent";

class HelpTest : public ::testing::Test {
 protected:
  // The REST client keeps its lock in the engine folder: the test's own.
  static bool engineFolderReady() {
    const std::string work = vantis::rootedPath(std::string("/var/tmp/vantis"));
    vantis::test::makeDirs(work);
    CGlobal::g_engineTmpDir.setPath(QString::fromStdString(work));
    return true;
  }
  void TearDown() override { CGlobal::g_vantisBinDir.setPath(QString()); }
  // Runs HELP with stdout captured; the result, the output and the log.
  int run(std::string &output, std::string &log) {
    vantis::test::LogCapture capture("help");
    vantis::test::StdoutCapture out;
    CHelpCommandExecutor help(false, false, m_facade);
    const int result = help.execute();
    output = out.text();
    log = capture.text();
    return result;
  }
  bool m_engineFolderReady = engineFolderReady();
  CRISAdapter m_rest{vantis::rootedPath("/opt/vantis/bin"), false, true};
  CRISInterface m_controller{m_rest, false};
  CJSONInterface m_local{false, false, m_rest};
  CVANTISMetadataInterface m_facade{m_controller, m_local, false};
};

}  // namespace

TEST_F(HelpTest, PrintsTheShippedTextUnchanged) {
  const std::string shipped =
      vantis::test::readFile(std::string(VANTIS_SOURCE_DIR) + "/doc/OnDemandHelp.txt");
  ASSERT_FALSE(shipped.empty());
  std::string output, log;
  EXPECT_EQ(run(output, log), 0);
  EXPECT_EQ(output, std::string(kBanner) + "\n" + shipped + "\n");
  EXPECT_NE(log.find(kBanner), std::string::npos);
  EXPECT_EQ(log.find("Show this help."), std::string::npos);

  // Every command word that a line can reach is explained.
  for (const char *word : {"HELP",
                           "?",
                           "STATUS",
                           "STAGE",
                           "DEPLOY",
                           "DEPLOYREBOOT",
                           "SET",
                           "IMPORTCONFIG",
                           "EXPORTCONFIG",
                           "REGISTER",
                           "DEREGISTER",
                           "CLEARSTAGING",
                           "ACTIVATE",
                           "STOP",
                           "START",
                           "VERSION",
                           "DEPLOYFINISH",
                           "VERIFY",
                           "ISSELFUPDATE",
                           "CONFIGURE",
                           "IMPORTKEYS",
                           "IMPORTCONFIGFROMKEDRO",
                           "CLEARBXOCREDS",
                           "ADDCERTIFICATE",
                           "CLEARCERTIFICATE"}) {
    const std::string entry = "/" + std::string(word);
    bool listed = false;
    for (const char *after : {" ", ",", "\n"})
      listed = listed || shipped.find(" " + entry + after) != std::string::npos;
    EXPECT_TRUE(listed) << word;
  }
}

TEST_F(HelpTest, MissingHelpFile) {
  const std::string folder = vantis::rootedPath(std::string("/opt/vantis/bin"));
  vantis::test::makeDirs(folder);
  CGlobal::g_vantisBinDir.setPath(QString::fromStdString(folder));
  std::string output, log;
  EXPECT_EQ(run(output, log), 1);
  EXPECT_EQ(output, std::string(kBanner) + "\nFailed to read the ../doc/OnDemandHelp.txt content\n");
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos);
}
