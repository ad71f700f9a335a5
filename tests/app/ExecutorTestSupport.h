#pragma once
// Shared by the tests of the executors: the facade stack over bxo-sim after
// a first start, the settings and root members seeded through the facade,
// and the message records read back from the controller and the local copy.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CRISAdapter.h"
#include "Constants.h"
#include "FacadeTestSupport.h"
#include "RetCode.h"
#include "commands/CCommandExecutor.h"

namespace vantis::test {

// Stands in for a sub-executor (a start or service step): counts its runs
// and gives its result.
class RecordingStep : public CCommandExecutor {
 public:
  RecordingStep(CVANTISMetadataInterface &metadata, int result)
      : CCommandExecutor(false, false, metadata), m_result(result) {}
  int execute() override {
    ++runs;
    return m_result;
  }
  bool isCommandAllowed() override { return true; }
  int runs = 0;

 private:
  int m_result;
};

class ExecutorStackTest : public FacadeStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FacadeStackTest::SetUp());
    freshStart();
    CRISAdapter::Bxomsgid.clear();
  }
  void TearDown() override {
    CRISAdapter::Bxomsgid.clear();
    FacadeStackTest::TearDown();
  }
  // A controller of these arguments in place of the fixture's, a first
  // start on it and an empty event log.
  void restartController(std::vector<std::string> args) {
    teardownStack();
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    freshStart();
    ASSERT_TRUE(m_sim->controlOk("events-clear"));
  }
  void setSettings(const char *member, const QString &value) {
    ASSERT_EQ(facade().setString(QORVATOOLS_SETTINGS_NS, QString::fromLatin1(member), value), 0) << member;
  }
  void setRoot(const char *member, const QString &value) {
    ASSERT_EQ(facade().setString(QORVATOOLS_NS, QString::fromLatin1(member), value), 0) << member;
  }
  // The additional message records as "ID" or "ID|arg,arg" for those with
  // an ID; {"<absent>"} when the member is missing, and a trailing "#n" with
  // the number of records.
  static std::vector<std::string> messages(const HSharedPtr &record) {
    bool found = false;
    if (record.isNull() || !record->hasMember(QStringLiteral("AdditionalMessageIDs"))) return {"<absent>"};
    const HIntentList list = record->ghl(QStringLiteral("AdditionalMessageIDs"), found);
    std::vector<std::string> out;
    for (const HSharedPtr &entry : list) {
      const QString id = entry->gs(QStringLiteral("MessageID"), found);
      if (id.isEmpty()) continue;
      std::string text = id.toStdString();
      if (entry->hasMember(QStringLiteral("MessageArgs")))
        text +=
            "|" + entry->getStringListMember(QStringLiteral("MessageArgs"), found).join(',').toStdString();
      out.push_back(text);
    }
    if (!list.isEmpty()) out.push_back("#" + std::to_string(list.size()));
    return out;
  }
  std::vector<std::string> remoteMessages() const { return messages(stored(kSettingsUri)); }
  std::vector<std::string> localMessages() const { return messages(local("CVANTISSettingsData")); }
  // The texts of the controller's event log.
  std::vector<std::string> events() const {
    std::vector<std::string> texts;
    for (const std::string &line : m_sim->events())
      texts.push_back(BxoSimHarness::unhex(BxoSimHarness::jsonField(line, "data")));
    return texts;
  }
  bool eventHas(const std::string &text) const {
    for (const std::string &e : events())
      if (e.find(text) != std::string::npos) return true;
    return false;
  }
  static std::string published(RetCode code) {
    return "VANTIS.2.9.0." + convertRetCodeToMessageID(code).toStdString();
  }
};

}  // namespace vantis::test
