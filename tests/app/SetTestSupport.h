#pragma once
// Shared by the tests of the set executor: the facade stack over bxo-sim,
// records made from the SET key tables, the service steps stood in by
// recording executors (the real ones are run by the factory's test), the
// real backup exporter, and the run with its console text captured.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSharedPointer>
#include <string>
#include <utility>
#include <vector>

#include "CGlobal.h"
#include "CaptureSupport.h"
#include "ExecutorTestSupport.h"
#include "PathRoot.h"
#include "app/CCommandExecutorFactory.h"
#include "commands/CCommand.h"
#include "config/CSetCommandExecutor.h"

namespace vantis::test {

using SetRecords = std::vector<std::pair<std::string, std::string>>;

// The backup step as the factory builds it for SET.
inline QSharedPointer<CCommandExecutor> backupExporter(CVANTISMetadataInterface &metadata) {
  return CCommandExecutorFactory::formExportConfigCommandExecutorObject(
      false, true, QStringLiteral("backup_cfg.dat"), metadata, false);
}

class SetExecutorTest : public ExecutorStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ExecutorStackTest::SetUp());
    m_savedAuto = CGlobal::isAuto;
    ::unlink(backupPath().c_str());
    ASSERT_TRUE(m_sim->controlOk("events-clear"));
  }
  void TearDown() override {
    CGlobal::isAuto = m_savedAuto;
    ExecutorStackTest::TearDown();
  }

  // Records as the command line or an import makes them: the upper-cased
  // word, the value and the key id from the two key tables (0 when the word
  // is in neither).
  static HIntentList records(const SetRecords &list) {
    CCommand::KeyTable publicKeys;
    CCommand::KeyTable internalKeys;
    CCommand::initSetCommandParamHash(publicKeys, internalKeys);
    HIntentList out;
    for (const auto &[word, value] : list) {
      const QString key = QString::fromStdString(word).toUpper();
      HSharedPtr record(new CHIntent());
      record->amm(QStringLiteral("parameter_name"), key);
      record->amm(QStringLiteral("parameter_value"), QString::fromStdString(value));
      record->amm(QStringLiteral("parameter_index"), publicKeys.value(key, internalKeys.value(key, 0)));
      out << record;
    }
    return out;
  }
  // An executor as the factory builds it, with recording service steps.
  QSharedPointer<CSetCommandExecutor> executor(const SetRecords &list, bool import) {
    m_register = QSharedPointer<RecordingStep>::create(facade(), m_registerResult);
    m_deregister = QSharedPointer<RecordingStep>::create(facade(), m_deregisterResult);
    return QSharedPointer<CSetCommandExecutor>::create(false, false, facade(), records(list), m_register,
                                                       m_deregister, backupExporter(facade()),
                                                       QStringLiteral("/opt/vantis/bin/vantis"), import);
  }
  // One run with the console captured; its result. `priorRefusal`: what the
  // dispatch hands over for refused credentials (0 for none).
  int run(const SetRecords &list, bool import = false, int priorRefusal = 0) {
    const QSharedPointer<CSetCommandExecutor> set = executor(list, import);
    if (priorRefusal != 0) set->setPriorRefusal(priorRefusal);
    StdoutCapture out;
    const int result = set->execute();
    m_output = out.text();
    return result;
  }
  bool printed(const std::string &text) const { return m_output.find(text) != std::string::npos; }

  std::string setting(const char *member) {
    return facade().getString(QORVATOOLS_SETTINGS_NS, member).toStdString();
  }
  std::string rootMember(const char *member) {
    return facade().getString(QORVATOOLS_NS, member).toStdString();
  }
  bool settingFlag(const char *member) { return facade().getBool(QORVATOOLS_SETTINGS_NS, member); }
  // A flag of a nested record of the local settings.
  bool nestedFlag(const char *record, const char *flag) {
    const HSharedPtr nested = facade().getHIntent(QORVATOOLS_SETTINGS_NS, QString::fromLatin1(record));
    bool found = false;
    return !nested.isNull() && nested->gb(QString::fromLatin1(flag), found);
  }
  void setSettingsFlag(const char *member, bool value) {
    ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QString::fromLatin1(member), value), 0) << member;
  }
  void setRootFlag(const char *member, bool value) {
    ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QString::fromLatin1(member), value), 0) << member;
  }

  static std::string backupPath() {
    return vantis::rootedPath(std::string("/etc/config/vantis/backup_cfg.dat"));
  }
  static bool backupWritten() { return fileExists(backupPath()); }

  int m_registerResult = 0;
  int m_deregisterResult = 0;
  QSharedPointer<RecordingStep> m_register;
  QSharedPointer<RecordingStep> m_deregister;
  std::string m_output;
  bool m_savedAuto = false;
};

}  // namespace vantis::test
