#pragma once
// Shared by the tests of the controller-queue executor: the executor with
// its state within reach (the queue pass otherwise keeps it to itself) over
// the facade stack and bxo-sim after a first start, the controller's clock
// restored.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSharedPointer>
#include <algorithm>
#include <memory>
#include <string>

#include "CHIntent.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "service/CBXOQueuedUpdateExecutor.h"

namespace vantis::test {

inline const std::string kClockUri = "/redfish/v1/Managers/1/DateTime/";
inline const std::string kTaskQueueUri = "/redfish/v1/UpdateService/UpdateTaskQueue/";

class QueuedExecutor : public CBXOQueuedUpdateExecutor {
 public:
  QueuedExecutor(CVANTISMetadataInterface &facade, CRISAdapter &rest,
                 QSharedPointer<CCommandExecutor> reboot = nullptr, bool rebootAllowed = false)
      : CBXOQueuedUpdateExecutor(true, false, facade, rest, nullptr, std::move(reboot), nullptr,
                                 rebootAllowed, false, QString()) {}
  using CBXOQueuedUpdateExecutor::m_cumulativeFailure;
  using CBXOQueuedUpdateExecutor::m_cumulativeReboot;
  using CBXOQueuedUpdateExecutor::m_queueState;
};

inline HSharedPtr record(const std::string &json) {
  return CHIntent::toHIntentFromJson(QString::fromStdString(json));
}

class QueuedExecutorTest : public ExecutorStackTest {
 protected:
  void SetUp() override {
    // Each test reads its own log, also when one process runs them all.
    ::unlink(vantis::rootedPath(std::string("/var/tmp/vantis/test.log")).c_str());
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    // The first start cleared the controller's documents, its clock's too.
    put(kClockUri,
        "{\"@odata.id\":\"" + kClockUri + "\",\"DateTime\":\"\",\"DateTimeLocalOffset\":\"+00:00\"}");
    m_executor = std::make_unique<QueuedExecutor>(facade(), *m_rest);
  }
  void TearDown() override {
    m_executor.reset();
    ExecutorStackTest::TearDown();
  }
  // The log afresh, for the next case of a table.
  void restartLog() {
    m_log.stop();
    ::unlink((m_work + "/test.log").c_str());
    ASSERT_TRUE(m_log.start(m_work + "/test.log"));
  }
  // The log wraps long entries at a blank, which it drops: compares without blanks.
  bool logHasMessage(std::string text) const {
    std::string all = m_log.text();
    const auto noBlank = [](std::string &s) { s.erase(std::remove(s.begin(), s.end(), ' '), s.end()); };
    noBlank(all);
    noBlank(text);
    return all.find(text) != std::string::npos;
  }

  std::unique_ptr<QueuedExecutor> m_executor;
};

}  // namespace vantis::test
