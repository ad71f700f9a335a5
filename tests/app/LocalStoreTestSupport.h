#pragma once
// Shared by the tests of the local data-set store: a fresh data-set folder
// under the test's root, the main log captured, and the store over a REST
// client (which only the schedule decision uses).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CRISAdapter.h"
#include "DataLinkTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "settings/CJSONInterface.h"

namespace vantis::test {

// The JSON text as the record layer reads and writes it back (members in
// the reader's order), so that texts compare by content.
inline std::string canonical(const QString &text) {
  const HSharedPtr parsed = CHIntent::toHIntentFromJson(text);
  return parsed.isNull() ? "<unparsable: " + text.toStdString() + ">" : parsed->toJsonFromHIntent().toStdString();
}
inline std::string canonical(const std::string &text) {
  return canonical(QString::fromStdString(text));
}
inline std::string canonical(const char *text) {
  return canonical(QString::fromUtf8(text));
}
inline std::string canonical(const HSharedPtr &record) {
  return record.isNull() ? std::string("<null>") : canonical(record->toJsonFromHIntent());
}


class LocalStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "100", 1);
    m_folder = vantis::rootedPath(std::string("/etc/config/vantis"));
    removeTree(m_folder);
    m_work = vantis::rootedPath(std::string("/var/tmp/vantis"));
    makeDirs(m_work);
    CGlobal::g_engineTmpDir.setPath(QString::fromStdString(m_work));
    ASSERT_TRUE(m_log.start(m_work + "/test-" + std::to_string(++m_logNumber) + ".log"));
    m_rest = std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), false, true);
    m_store = std::make_unique<CJSONInterface>(false, false, *m_rest);
  }
  void TearDown() override {
    m_store.reset();
    m_rest.reset();
    m_log.stop();
  }

  std::string path(const std::string &name) const { return m_folder + "/" + name + ".json"; }
  bool exists(const std::string &name) const { return fileExists(path(name)); }
  std::string text(const std::string &name) const { return readFile(path(name)); }
  void seed(const std::string &name, const std::string &json) { writeFile(path(name), json); }
  // The file's record, or null.
  HSharedPtr record(const std::string &name) const {
    bool found = false;
    const HSharedPtr r = CHIntent::findJson(QString::fromStdString(name), found);
    return found ? r : HSharedPtr();
  }
  std::string member(const std::string &name, const std::string &key) const {
    const HSharedPtr r = record(name);
    bool found = false;
    return r.isNull() ? std::string("<no file>") : r->gs(QString::fromStdString(key), found).toStdString();
  }
  bool logHas(const std::string &what) const { return m_log.contains(what); }
  std::size_t logCount(const std::string &what) const { return m_log.count(what); }

  std::string m_folder;
  std::string m_work;
  MainLogCapture m_log;
  std::unique_ptr<CRISAdapter> m_rest;
  std::unique_ptr<CJSONInterface> m_store;
  static inline int m_logNumber = 0;
};

}  // namespace vantis::test
