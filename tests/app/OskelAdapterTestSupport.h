#pragma once
// Shared by the tests of the update-manager driver: the facade stack over
// bxo-sim, the stand-in update manager laid out as the staged update
// manager (sim/oskel/lay-out.sh) with a bundle beside it, and readers of
// what the stand-in recorded of each run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Constants.h"
#include "FacadeTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "oskel/CQORVAOSKELAdapter.h"
#include "qorvasrv/SMBIOS.h"

namespace vantis::test {

class OskelAdapterTest : public FacadeStackTest {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FacadeStackTest::SetUp());
    if (HasFatalFailure()) return;
    freshStart();
    if (HasFatalFailure()) return;
    m_dir = rootedPath(std::string("/var/tmp/vantis/stagingdirectory"));
    m_source = rootedPath(std::string("/media/bundle"));
    for (const std::string &folder : {m_dir, m_source, rootedPath(std::string("/var/log/oskel")), fixtures(),
                                      rootedPath(std::string("/var/qorva"))})
      removeTree(folder);
    makeDirs(m_source);
    writeFile(m_source + "/a.dcexe", "firmware");
    writeFile(m_source + "/b.rpm", "package");
    layOut(m_dir, false);
    tpm(false);
  }

  // The server's TPM enabled or disabled, as a new process would read it:
  // the channel library reads the table once per process.
  static void tpm(bool enabled) {
    ASSERT_TRUE(makeSmbiosImage(enabled ? "1" : "2"));
    // An empty image forgets the table read before; Load reads the node again.
    qorvasrv::SMBios.LoadFromImage(nullptr, 0);
    ASSERT_TRUE(qorvasrv::SMBios.Load());
  }

  // The stand-in laid out in the folder, trusted whatever the umask.
  static void layOut(const std::string &dir, bool debranded) {
    std::vector<std::string> argv{"sh", binaryDir() + "/sim/oskel/lay-out.sh", dir};
    if (debranded) argv.push_back("--debranded");
    const auto result = runProgram(argv);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir + "/x64").c_str(), 0755);
  }

  std::unique_ptr<CQORVAOSKELAdapter> adapter(bool debranded = false, bool special = false,
                                              const std::string &dir = std::string()) {
    const QString folder = QString::fromStdString(dir.empty() ? m_dir : dir);
    return std::make_unique<CQORVAOSKELAdapter>(folder, QString::fromStdString(m_source), facade(), special,
                                                debranded);
  }

  std::string fixtures() const { return rootedPath(std::string("/fake/oskel")); }
  void scenario(const std::string &json) {
    makeDirs(fixtures());
    writeFile(fixtures() + "/scenario.json", json);
  }
  // The folder of the stand-in's newest run record; "" when none.
  std::string lastRun() const {
    int newest = 0;
    for (const QString &name :
         QDir(QString::fromStdString(fixtures() + "/runs")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
      newest = std::max(newest, name.toInt());
    return newest == 0 ? std::string() : fixtures() + "/runs/" + std::to_string(newest);
  }
  int runCount() const {
    return QDir(QString::fromStdString(fixtures() + "/runs"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
  }
  QJsonDocument lastJson(const char *name) const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(readFile(lastRun() + "/" + name)));
  }
  std::vector<std::string> lastArgv() const {
    std::vector<std::string> argv;
    for (const QJsonValue &value : lastJson("argv").array()) argv.push_back(value.toString().toStdString());
    return argv;
  }
  // The root variables as the stand-in saw them: "NAME=value" of each set one.
  std::string lastRootVariables() const {
    std::string text;
    const QJsonObject env = lastJson("env").object();
    for (const QString &name : env.keys())
      if (!env.value(name).isNull())
        text += name.toStdString() + "=" + env.value(name).toString().toStdString();
    return text;
  }
  std::string lastInput() const { return readFile(lastRun() + "/input"); }
  int lastExit() const { return lastJson("result").object().value("exit").toInt(-1); }

  // The log wraps long entries at a blank, which it drops: texts are
  // compared without blanks.
  static std::string compact(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
  }
  std::string logText() const { return compact(m_log.text()); }
  bool logged(const std::string &text) const { return logText().find(compact(text)) != std::string::npos; }
  std::size_t loggedCount(const std::string &text) const {
    std::size_t n = 0;
    const std::string all = logText(), needle = compact(text);
    for (auto at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

  void setSetting(const char *member, bool value) {
    ASSERT_EQ(facade().setBool(QORVATOOLS_SETTINGS_NS, QString::fromLatin1(member), value), 0) << member;
  }
  void setRootText(const char *member, const std::string &value) {
    ASSERT_EQ(facade().setString(QORVATOOLS_NS, QString::fromLatin1(member), QString::fromStdString(value)),
              0)
        << member;
  }

  std::string m_dir;
  std::string m_source;
};

}  // namespace vantis::test
