#pragma once
// Shared by the tests of the report printer: the facade stack over bxo-sim
// with the program's registry beside a fixture program folder, local data
// sets written as files, the service probe answered by the fake ps, and the
// report captured from the console.

#include <QDir>

#include <string>

#include "CaptureSupport.h"
#include "FacadeTestSupport.h"
#include "commands/CQORVAToolsReport.h"

namespace vantis::test {

class ReportTest : public FacadeStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FacadeStackTest::SetUp());
    CGlobal::g_vantisBinDir = QDir(QString::fromStdString(m_appDir));
    m_staging = vantis::rootedPath(std::string("/var/tmp/vantis/stagingdirectory"));
    makeDirs(m_staging);
    serviceRunning(false);
    // The controller's clock stands still, so schedule texts are fixed.
    ASSERT_TRUE(m_sim->controlOk("clock-set 2026-03-01T10:00:00Z"));
  }
  void TearDown() override {
    CGlobal::g_vantisBinDir = QDir(QString());
    FacadeStackTest::TearDown();
  }
  void writeLocal(const std::string &name, const std::string &json) { writeFile(localPath(name), json); }
  // The root data set with the members every report reads.
  void writeRoot(const std::string &requestor, const std::string &mode, const std::string &more = std::string()) {
    writeLocal("CVANTISData", "{\"OperationRequestor\":\"" + requestor + "\",\"StagingDirectory\":\"" + m_staging +
                                  "\",\"Mode\":\"" + mode + "\",\"PollingIntervalInMinutes\":5" + more + "}");
  }
  // The answer of the fake ps to the service probe "ps -fC vantis".
  void serviceRunning(bool running) {
    const std::string folder = vantis::rootedPath(std::string("/fake/ps"));
    makeDirs(folder);
    writeFile(folder + "/fC_vantis.out",
              running ? "UID PID PPID C STIME TTY TIME CMD\nroot 4242 1 0 10:00 ? 00:00:01 /opt/vantis/bin/vantis /svc\n"
                      : "UID PID PPID C STIME TTY TIME CMD\n");
    writeFile(folder + "/fC_vantis.rc", running ? "0\n" : "1\n");
  }
  // The update manager's registry in the staging folder.
  void writeStagingRegistry(const std::string &messages) {
    writeFile(m_staging + "/OSKELRegistryEN.json", "{\"Messages\":{" + messages + "}}");
  }
  // The report on the console, with the test's root written "$ROOT" (the
  // rooted staging folder is longer than 40 characters, so the value has
  // no filling either way).
  std::string consoleReport(bool specialEnvironment = false) {
    StdoutCapture out;
    {
      CQORVAToolsReport report(facade(), QString(), false);
      report.printResults(specialEnvironment);
    }
    return withoutRoot(out.text());
  }
  static std::string withoutRoot(const std::string &text) { return vantis::test::withoutRoot(text); }
  static std::string golden(const std::string &name, const std::string &actual) {
    return goldenFile("tests/app/fixtures/report/" + name + ".txt", actual);
  }

  std::string m_staging;
};

}  // namespace vantis::test
