#pragma once
// Shared by the tests of the metadata facade and of what builds on it: the
// stack as the application object builds it (REST client, controller store,
// local store, facade) over a started bxo-sim, with the build's shipped
// files beside the program and an empty data-set folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <memory>
#include <string>

#include "CGlobal.h"
#include "CHIntent.h"
#include "CRISAdapter.h"
#include "CRISInterface.h"
#include "DataSetTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "settings/CJSONInterface.h"
#include "settings/CVANTISMetadataInterface.h"

namespace vantis::test {

// The local copies' names.
inline const char *const kLocalRoot = "CVANTISData";
inline const char *const kLocalSettings = "CVANTISSettingsData";
inline const char *const kLocalInventory = "CSystemInventory";
inline const char *const kLocalManager = "CTOLVData";

class FacadeStackTest : public DataSetTest {
 protected:
  void SetUp() override {
    CGlobal::g_isSerak10orHigher = true;
    m_appDir = vantis::rootedPath(std::string("/opt/vantis/bin"));
    m_schemas = vantis::rootedPath(std::string("/opt/vantis/schemas"));
    m_folder = vantis::rootedPath(std::string("/etc/config/vantis"));
    removeTree(m_folder);
    removeTree(m_schemas);
    makeDirs(m_appDir);
    makeDirs(m_schemas);
    ASSERT_EQ(copyShippedSchemas(m_schemas), "");
    ASSERT_NO_FATAL_FAILURE(startSimulator("100"));
    build();
  }
  void TearDown() override {
    teardownStack();
    DataSetTest::TearDown();
  }
  // The stack afresh, as a new process of the program would make it (for a
  // controller older than Serak10 when `serak10` is false).
  void build(bool serak10 = true) {
    teardownStack();
    m_rest = std::make_unique<CRISAdapter>(QString::fromStdString(m_appDir), false, serak10);
    m_controller = std::make_unique<CRISInterface>(*m_rest, false);
    m_local = std::make_unique<CJSONInterface>(false, false, *m_rest);
    m_facade = std::make_unique<CVANTISMetadataInterface>(*m_controller, *m_local, false);
  }
  void teardownStack() {
    m_facade.reset();
    m_local.reset();
    m_controller.reset();
    m_rest.reset();
  }
  CVANTISMetadataInterface &facade() { return *m_facade; }
  // An empty controller and data-set folder, a new stack and its first
  // start: the provider registered with the initial values, the local
  // copies mirrored from the controller.
  void freshStart() {
    ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
    ASSERT_TRUE(m_sim->controlOk("rest-clear"));
    teardownStack();
    removeTree(m_folder);
    build();
    ASSERT_EQ(facade().initializeQORVAVANTISNS(true), 0) << m_log.text();
    ASSERT_TRUE(m_sim->controlOk("journal-clear"));
  }
  // Provider registrations the controller received since the journal was cleared.
  int registrations() const { return journalCount("POST /redfish/v1/Providers/ "); }

  // ---- The local copies ----
  std::string localPath(const std::string &name) const { return m_folder + "/" + name + ".json"; }
  HSharedPtr local(const std::string &name) const {
    return CHIntent::toHIntentFromJson(QString::fromStdString(readFile(localPath(name))));
  }
  std::string localText(const std::string &name, const std::string &member) const {
    const HSharedPtr r = local(name);
    bool found = false;
    return r.isNull() ? std::string("<no file>") : r->gs(QString::fromStdString(member), found).toStdString();
  }
  // Sets the mark as the facade's bookkeeping writes do.
  void setSynced(const char *name, bool synced) {
    ASSERT_EQ(m_local->setBool(QString::fromLatin1(name), QStringLiteral("isWriteSynced"), synced, QString(),
                               false),
              0);
  }
  bool localSynced(const std::string &name) const {
    const HSharedPtr r = local(name);
    bool found = false;
    return !r.isNull() && r->gb(QStringLiteral("isWriteSynced"), found);
  }
  // ---- The controller's copies ----
  std::string remoteText(const std::string &path, const std::string &member) const {
    const HSharedPtr r = stored(path);
    bool found = false;
    return r.isNull() ? std::string("<none>") : r->gs(QString::fromStdString(member), found).toStdString();
  }
  // The etag of the stored document as the program keeps it ("" when none).
  std::string remoteEtag(const std::string &path) const {
    const std::string reply = m_sim->control("rest-get " + path);
    const auto at = reply.find("etag=");
    if (reply.rfind("ok ", 0) != 0 || at == std::string::npos) return std::string();
    std::string etag = reply.substr(at + 5, reply.find(' ', at) - at - 5);
    // The program keeps the tag's value without the weak mark and quotes.
    if (etag.rfind("W/", 0) == 0) etag.erase(0, 2);
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
    return etag;
  }
  // Requests of the journal whose request line starts with the text.
  int journalCount(const std::string &prefix) const {
    int n = 0;
    for (const std::string &line : m_sim->journal())
      if (BxoSimHarness::jsonField(line, "detail").rfind(prefix, 0) == 0) ++n;
    return n;
  }
  bool logHas(const std::string &text) const { return m_log.contains(text); }
  std::size_t logCount(const std::string &text) const { return m_log.count(text); }

  std::string m_appDir;
  std::string m_schemas;
  std::string m_folder;
  std::unique_ptr<CRISAdapter> m_rest;
  std::unique_ptr<CRISInterface> m_controller;
  std::unique_ptr<CJSONInterface> m_local;
  std::unique_ptr<CVANTISMetadataInterface> m_facade;
};

}  // namespace vantis::test
