// The update manager's progress watcher as a real thread over the real
// stack and bxo-sim: execution-details files written by the test with set
// modification times, and what reaches the controller's settings.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Clock.h"
#include "FacadeTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "oskel/COskelGranularUpdate.h"

namespace {

using vantis::test::kSettingsUri;

struct Published {
  std::string id;
  QStringList args;
};

class GranularUpdateTest : public vantis::test::FacadeStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FacadeStackTest::SetUp());
    if (HasFatalFailure()) return;
    freshStart();
    m_details = vantis::rootedPath(std::string("/var/log/oskel"));
    vantis::test::removeTree(m_details);
    vantis::test::makeDirs(m_details);
    m_base = QDateTime::currentDateTime();
  }
  void TearDown() override {
    m_watcher.reset();
    FacadeStackTest::TearDown();
  }

  void start(const QStringList &existing = {}) {
    m_watcher = std::make_unique<COskelGranularUpdate>(existing, facade());
    m_watcher->start();
  }
  // Stops and joins as the driver does; false when the thread did not end.
  bool stopAndJoin() {
    m_watcher->StopFileWatcher();
    return m_watcher->wait(60000);
  }

  std::string path(const std::string &name) const { return m_details + "/" + name; }
  // Puts the file in place whole, its modification time `seconds` after the
  // test began: made under a name the watcher does not match, then renamed,
  // so that the watcher never sees it half written or with another time.
  void write(const std::string &name, const std::string &content, int seconds) {
    const std::string temporary = path(name) + ".tmp";
    vantis::test::writeFile(temporary, content);
    QFile file(QString::fromStdString(temporary));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(m_base.addSecs(seconds), QFileDevice::FileModificationTime));
    file.close();
    ASSERT_EQ(std::rename(temporary.c_str(), path(name).c_str()), 0) << name;
  }
  static std::string details(const std::string &nodeCode, const char *nodeArgs, const char *baselineCode) {
    std::string xml =
        "<executiondetails>\n  <startuperror>false</startuperror>\n  <noderesults><node>\n"
        "    <name>localhost</name>\n    <status_code>" +
        nodeCode + "</status_code>\n";
    if (nodeArgs != nullptr) xml += "    <status_args>" + std::string(nodeArgs) + "</status_args>\n";
    xml += "  </node></noderesults>\n";
    if (baselineCode != nullptr)
      xml += "  <baselineresults><baseline><status_code>" + std::string(baselineCode) +
             "</status_code></baseline></baselineresults>\n";
    return xml + "</executiondetails>\n";
  }

  // The request's additional message on the controller: the first entry.
  Published published() const {
    Published result;
    const HSharedPtr settings = stored(kSettingsUri);
    if (settings.isNull()) return result;
    bool found = false;
    const HIntentList ids = settings->ghl(QStringLiteral("AdditionalMessageIDs"), found);
    if (ids.isEmpty()) return result;
    result.id = ids[0]->gs(QStringLiteral("MessageID"), found).toStdString();
    result.args = ids[0]->gsl(QStringLiteral("MessageArgs"), found);
    return result;
  }
  // Writes of the additional-message list the controller received.
  int publications() const { return journalCount("PATCH " + kSettingsUri); }

  // Waits (generously: the machine may be loaded) until the condition holds.
  static bool eventually(const std::function<bool()> &condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool publishedId(const std::string &id) const {
    return eventually([&] { return published().id == id; });
  }
  bool logReaches(const std::string &text, std::size_t times) const {
    return eventually([&] { return logCount(text) >= times; });
  }
  // The log line of a poll that found `name` the newest file.
  std::string seen(const std::string &name) const {
    return "OSKEL_Execution_Details xml " + path(name) + " exists.";
  }

  std::string m_details;
  QDateTime m_base;
  std::unique_ptr<COskelGranularUpdate> m_watcher;
};

}  // namespace

TEST_F(GranularUpdateTest, NoFileNothingPublishedAndTheThreadEndsOnStop) {
  vantis::test::removeTree(m_details);
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(vantis::realMilliseconds(50000)));
  EXPECT_TRUE(m_watcher->isRunning());
  ASSERT_TRUE(stopAndJoin());
  EXPECT_EQ(publications(), 0);
  EXPECT_EQ(published().id, "");
  EXPECT_TRUE(logHas("Stopped File Watcher"));
}

TEST_F(GranularUpdateTest, FilePresentBeforeTheStartIsNeverRead) {
  const std::string old = "OSKEL_Execution_Details_1.xml";
  write(old, details("A.B.Old", nullptr, "A.B.OldBaseline"), 60);
  const QStringList existing = COskelGranularUpdate::listExecutionDetailsFiles();
  ASSERT_EQ(existing, QStringList{QString::fromStdString(old)});
  start(existing);
  // Newest and changing, it is looked at by every poll and never read.
  ASSERT_TRUE(logReaches(seen(old), 1));
  write(old, details("A.B.Changed", "x", "A.B.ChangedBaseline"), 120);
  const std::size_t polls = logCount(seen(old));
  ASSERT_TRUE(logReaches(seen(old), polls + 2));
  EXPECT_EQ(publications(), 0);

  // The run's own file, newer still, is followed.
  write("OSKEL_Execution_Details_2.xml", details("A.B.New", nullptr, nullptr), 180);
  EXPECT_TRUE(publishedId("A.B.New"));
  ASSERT_TRUE(stopAndJoin());
  EXPECT_EQ(publications(), 1);
}

TEST_F(GranularUpdateTest, CompletedComponentsArePublishedOncePerList) {
  const std::string name = "OSKEL_Execution_Details_7.xml";
  const std::string completed = "A.B.DeploymentCompleted";
  const std::string codeLog = "Node Status Code is  " + completed;
  start();
  write(name, details(completed, "c1,c2", "A.B.BaselineInProgress"), 10);
  ASSERT_TRUE(publishedId("A.B.ComponentDeploymentInProgress"));
  EXPECT_EQ(published().args, (QStringList{"c1", "c2"}));
  EXPECT_EQ(publications(), 1);

  // The same list again: the node is recorded, nothing is published.
  write(name, details(completed, "c1,c2", "A.B.BaselineInProgress"), 20);
  ASSERT_TRUE(logReaches(codeLog, 2));
  EXPECT_EQ(publications(), 1);

  write(name, details(completed, "c3", "A.B.BaselineInProgress"), 30);
  ASSERT_TRUE(eventually([&] { return published().args == QStringList{"c3"}; }));
  EXPECT_EQ(published().id, "A.B.ComponentDeploymentInProgress");
  ASSERT_TRUE(stopAndJoin());
  EXPECT_EQ(publications(), 2);
  EXPECT_TRUE(logHas("OSKEL Granular status update Node Args are is  c3"));
}

TEST_F(GranularUpdateTest, UnchangedNodeLetsTheBaselineThroughAndUnreadableFileKeepsTheCodes) {
  const std::string name = "OSKEL_Execution_Details_8.xml";
  start();
  write(name, details("A.B.DeploymentInProgress", nullptr, "A.B.BaselineStarted"), 10);
  ASSERT_TRUE(publishedId("A.B.DeploymentInProgress"));

  write(name, details("A.B.DeploymentInProgress", nullptr, "A.B.BaselineHalfway"), 20);
  ASSERT_TRUE(publishedId("A.B.BaselineHalfway"));
  // Logged once the publication returned.
  EXPECT_TRUE(logReaches("OSKEL Granular status update Baseline Status Code is  A.B.BaselineHalfway", 1));

  // Half written by the manager: logged, and the codes stay as they were,
  // so the unchanged node still leaves the way to the next baseline code.
  write(name, "<executiondetails><noderesults><node><status_code>A.B.Other", 30);
  ASSERT_TRUE(logReaches("Error in reading the file " + path(name), 1));
  write(name, details("A.B.DeploymentInProgress", nullptr, "A.B.BaselineDone"), 40);
  ASSERT_TRUE(publishedId("A.B.BaselineDone"));
  ASSERT_TRUE(stopAndJoin());
  EXPECT_EQ(publications(), 3);
}

TEST_F(GranularUpdateTest, ChangeJustBeforeTheStopIsRead) {
  const std::string name = "OSKEL_Execution_Details_9.xml";
  // Older than the start: chosen, but not read until it changes.
  write(name, details("A.B.Early", nullptr, nullptr), -60);
  start();
  ASSERT_TRUE(logReaches(seen(name), 1));
  write(name, details("A.B.Late", "a,b", nullptr), 60);
  ASSERT_TRUE(stopAndJoin());
  EXPECT_EQ(published().id, "A.B.Late");
  EXPECT_EQ(published().args, (QStringList{"a", "b"}));
  EXPECT_EQ(publications(), 1);
}

TEST_F(GranularUpdateTest, DestroyedWhileRunningItStopsAndJoinsFirst) {
  write("OSKEL_Execution_Details_3.xml", details("A.B.Running", nullptr, nullptr), 10);
  start();
  ASSERT_TRUE(publishedId("A.B.Running"));
  EXPECT_TRUE(m_watcher->isRunning());
  m_watcher.reset();
  EXPECT_EQ(publications(), 1);
}
