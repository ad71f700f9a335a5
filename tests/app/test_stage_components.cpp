// The stage executor's choice and staging of components over the facade
// stack and bxo-sim: the self-discovery list of bundle databases made with
// sqlite3, the download by install set, self-discovery list or fallback from
// builder bundles with its outcomes on the controller, the copy of the
// applicable components with the program's own package, and the removal of
// the inapplicable ones.

#include <gtest/gtest.h>

#include <QDir>
#include <algorithm>
#include <string>
#include <vector>

#include "StageTestSupport.h"

using Strings = std::vector<std::string>;
using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::writeFile;

namespace {

const char kSchema[] =
    "CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER PRIMARY KEY, component_file_name_h_STRING TEXT);"
    "CREATE TABLE CSWKey (h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER,"
    " sw_key_expected_path_h_STRING TEXT);";

Strings sorted(const QStringList &list) {
  Strings out;
  for (const QString &item : list) out.push_back(item.toStdString());
  std::sort(out.begin(), out.end());
  return out;
}

// The files and folders of a folder, sorted.
Strings entries(const std::string &folder) {
  return sorted(QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
}

HSharedPtr component(const QString &fileName, const QString &name = QString()) {
  HSharedPtr record = HSharedPtr::create();
  record->amm(QStringLiteral("filename"), fileName);
  record->amm(QStringLiteral("name"), name);
  return record;
}

class StageComponentsTest : public vantis::test::StageExecutorTest {
 protected:
  void makeDatabase(const std::string &path, const std::string &sql) {
    vantis::test::removeTree(path);
    const auto made = runProgram({"sqlite3", path, sql});
    ASSERT_EQ(made.exitCode, 0) << made.output;
  }
  void setInstallSet(const QStringList &names) {
    HIntentList set;
    for (const QString &name : names) {
      HSharedPtr entry = HSharedPtr::create();
      entry->amm(QStringLiteral("InstallComponent"), name);
      set.append(entry);
    }
    ASSERT_EQ(facade().setHIntentList(QORVATOOLS_SETTINGS_NS, QStringLiteral("InstallSet"), set), 0);
  }
  // A fresh staging folder, then downloadComponents; its result.
  int download(const std::string &source, HIntentList &components, const QStringList &selfDiscovery,
               bool installSet, bool debranded, bool &nothingToStage) {
    vantis::test::removeTree(stage());
    nothingToStage = false;
    return executor().downloadComponents(q(source), q(stage()), components, selfDiscovery, installSet,
                                         debranded, nothingToStage);
  }
  // A component folder of single files for the copies after the run.
  std::string smallSource() {
    const std::string source = rooted("/bundle/small");
    for (const char *name : {"a.rpm", "a.compsig", "a_conf/settings.xml", "b.dcexe", "c.rpm", "bp001.xml",
                             "vantis-2.10.0.linux.x86_64.rpm", "vantis-2.8.9.linux.x86_64.rpm"})
      writeFile(source + "/" + name, name);
    return source;
  }
};

}  // namespace

// ---- The self-discovery list ----

TEST_F(StageComponentsTest, SelfDiscoveryReconcilesTheDatabaseWithTheFolder) {
  const std::string folder = rooted("/bundle/sd");
  for (const char *name :
       {"sd.rpm", "ql.DCEXE", "fw.dcexe", "other.rpm", "lom.rpm", "unknown.rpm", "notes.txt"})
    writeFile(folder + "/" + name, name);
  makeDirs(folder + "/dir.rpm");
  const std::string db = rooted("/stage/db/BaselineDB.pdb");
  makeDirs(rooted("/stage/db"));
  makeDatabase(db,
               std::string(kSchema) +
                   "INSERT INTO CComponent VALUES (1, 'sd.rpm'), (2, 'ql.DCEXE'), (3, 'fw.dcexe'),"
                   " (4, 'other.rpm'), (5, 'gone.rpm'), (6, 'gone2.dcexe'), (7, 'lom.rpm'), (8, '../sd.rpm'),"
                   " (9, '" +
                   std::string(100000, 'L') +
                   ".rpm');"
                   "INSERT INTO CSWKey VALUES (1, 1, 'software:sd:x'), (2, 2, 'firmware:QLOGIC:y'),"
                   " (3, 3, 'firmware:other'), (4, 4, 'software:plain'), (5, 5, 'a:sd:'), (6, 6, 'b:SD:'),"
                   " (7, 7, 'firmware:lom:z'), (8, 8, 'c:sd:'), (9, 9, 'd:sd:');");
  QStringList list;
  EXPECT_EQ(executor().getSelfDiscoveryComponentList(list, q(db), q(folder)), 0);
  // The chosen ones the folder holds, and the file no key describes.
  EXPECT_EQ(sorted(list), (Strings{"lom.rpm", "ql.DCEXE", "sd.rpm", "unknown.rpm"}));
  EXPECT_TRUE(logHas("Component name ../sd.rpm is not a plain file name"));
  // A name longer than any file name is skipped, and logged cut.
  EXPECT_TRUE(logHas("Component name " + std::string(255, 'L') + "... is not a plain file name"));
  EXPECT_FALSE(logHas(std::string(256, 'L')));

  // Query 2 fails on its first row, which no key joins, while query 1 runs:
  // every folder file then counts as unknown and is kept.
  makeDatabase(db,
               "CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER PRIMARY KEY, file TEXT);"
               "CREATE TABLE CSWKey (h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER,"
               " sw_key_expected_path_h_STRING TEXT);"
               "INSERT INTO CComponent VALUES (1, 'overflow.rpm'), (2, 'sd.rpm');"
               "INSERT INTO CSWKey VALUES (1, 2, 'software:sd:x');"
               "ALTER TABLE CComponent ADD COLUMN component_file_name_h_STRING TEXT GENERATED ALWAYS AS"
               " (CASE WHEN h_id_h_LONGLONG = 1 THEN abs(-9223372036854775807 - 1) ELSE file END) VIRTUAL;");
  list.clear();
  EXPECT_EQ(executor().getSelfDiscoveryComponentList(list, q(db), q(folder)), 0);
  EXPECT_EQ(sorted(list), (Strings{"fw.dcexe", "lom.rpm", "other.rpm", "ql.DCEXE", "sd.rpm", "unknown.rpm"}));
  EXPECT_TRUE(logHas(
      "Unable to execute the statement: select DISTINCT component_file_name_h_STRING FROM CComponent"));

  // A database without the key table, and no database at all: unusable.
  makeDatabase(
      db, "CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER PRIMARY KEY, component_file_name_h_STRING);");
  list.clear();
  EXPECT_EQ(executor().getSelfDiscoveryComponentList(list, q(db), q(folder)), 1);
  EXPECT_TRUE(list.isEmpty());
  vantis::test::removeTree(db);
  EXPECT_EQ(executor().getSelfDiscoveryComponentList(list, q(db), q(folder)), 1);
  EXPECT_TRUE(logHas("Unable to connect to Database."));
  EXPECT_FALSE(fileExists(db));
  EXPECT_TRUE(list.isEmpty());
}

TEST_F(StageComponentsTest, SelfDiscoveryOfTheBuildersBundle) {
  const std::string source = bundle();
  QStringList list;
  EXPECT_EQ(executor().getSelfDiscoveryComponentList(list, q(source + "/db/BaselineDB.pdb"), q(source)), 0);
  EXPECT_EQ(sorted(list), (Strings{"bf100001.dcexe", "nf200001.dcexe", "nic_driver-1.2.0-1.x86_64.rpm",
                                   "raid_driver-3.1.0-2.x86_64.rpm", "vendor_tool-1.0.0-1.x86_64.rpm"}));
}

// ---- The download before the staging run ----

TEST_F(StageComponentsTest, DownloadChoosesByInstallSetListOrFallback) {
  const std::string branded = bundle();
  const std::string debranded = bundle({"--debranded"});
  const std::string nic = "nic_driver-1.2.0-1.x86_64.rpm";
  const Strings confs{"bf100001_conf", "nf200001_conf"};
  const auto with = [&confs](Strings names) {
    names.insert(names.end(), confs.begin(), confs.end());
    names.push_back("bp000.xml");
    std::sort(names.begin(), names.end());
    return names;
  };
  bool nothing = false;

  // An install set naming one component twice (in other case) and a name
  // that climbs out: one filter, one record.
  setInstallSet({QString::fromStdString(nic), QStringLiteral("NIC_DRIVER-1.2.0-1.X86_64.RPM"),
                 QStringLiteral("../raid_driver-3.1.0-2.x86_64.rpm")});
  HIntentList records{component("kept.rpm")};
  EXPECT_EQ(download(branded, records, {}, true, false, nothing), 34);
  ASSERT_EQ(records.size(), 2);
  EXPECT_EQ(records.at(1)->gs(QStringLiteral("filename"), nothing).toStdString(), nic);
  EXPECT_EQ(entries(stage()), with({nic}));  // no side file for a branded bundle
  EXPECT_TRUE(logHas("Component name ../raid_driver-3.1.0-2.x86_64.rpm is not a plain file name"));
  EXPECT_TRUE(logHas("swpackages directory successfully created"));
  EXPECT_TRUE(logHas("Copied config directory bf100001_conf"));
  EXPECT_EQ(readFile(stage() + "/bf100001_conf/settings.xml"),
            readFile(branded + "/bf100001_conf/settings.xml"));

  // Side files come only with an install set on a debranded bundle.
  records.clear();
  EXPECT_EQ(download(debranded, records, {}, true, true, nothing), 34);
  EXPECT_EQ(entries(stage()), with({nic, "nic_driver-1.2.0-1.x86_64.compsig"}));
  EXPECT_TRUE(logHas("copied the compsig files"));

  // The self-discovery list, else the packages and (branded) the fallback.
  records.clear();
  EXPECT_EQ(
      download(branded, records, {"nf200001.dcexe", "raid_driver-3.1.0-2.x86_64.rpm"}, false, false, nothing),
      34);
  EXPECT_EQ(entries(stage()), with({"nf200001.dcexe", "raid_driver-3.1.0-2.x86_64.rpm"}));
  EXPECT_TRUE(records.isEmpty());
  const Strings rpms{nic, "raid_driver-3.1.0-2.x86_64.rpm", "vendor_tool-1.0.0-1.x86_64.rpm"};
  EXPECT_EQ(download(branded, records, {}, false, false, nothing), 34);
  Strings all = rpms;
  all.insert(all.end(), {"bf100001.dcexe", "nf200001.dcexe"});
  EXPECT_EQ(entries(stage()), with(all));
  EXPECT_EQ(download(debranded, records, {}, false, true, nothing), 34);
  EXPECT_EQ(entries(stage()), with(rpms));
  EXPECT_FALSE(nothing);
  EXPECT_TRUE(records.isEmpty());
}

TEST_F(StageComponentsTest, DownloadOutcomes) {
  const std::string source = bundle();
  HIntentList records;
  bool nothing = false;
  setSettings("RequestStatus", QStringLiteral("Staging"));

  // Nothing in the bundle applies: the server is up to date.
  {
    vantis::test::StdoutCapture out;
    EXPECT_EQ(download(source, records, {"absent.rpm"}, false, false, nothing), 34);
    EXPECT_TRUE(nothing);
    EXPECT_EQ(requestStatus(), "Activated");
    EXPECT_EQ(messageId(), "Success");
    EXPECT_NE(out.text().find("Moving the firmware Install state to activated as the server is up-to-date"),
              std::string::npos);
    EXPECT_FALSE(fileExists(stage()));
  }
  // Too little room: 2 x (195 + 119) bytes of packages need 1 block.
  setSettings("RequestStatus", QStringLiteral("Staging"));
  setFreeBlocks(0);
  const QStringList two{"nic_driver-1.2.0-1.x86_64.rpm", "raid_driver-3.1.0-2.x86_64.rpm"};
  EXPECT_EQ(download(source, records, two, false, false, nothing), 38);
  EXPECT_FALSE(nothing);
  EXPECT_EQ(requestStatus(), "StageFailed");
  EXPECT_EQ(messageId(), "InsufficientDiskSpace");
  EXPECT_EQ(remoteMessages(), (Strings{published(39) + "|" + stage() + ",628", "#10"}));
  setFreeBlocks(1);
  EXPECT_EQ(download(source, records, two, false, false, nothing), 34);

  // A copy that fails, in time and after the staging deadline.
  vantis::test::removeTree(rooted("/fake/df"));
  setSettings("RequestStatus", QStringLiteral("Staging"));
  vantis::test::removeTree(stage());
  writeFile(stage() + "/raid_driver-3.1.0-2.x86_64.rpm", "in the way");
  records.clear();
  EXPECT_EQ(executor().downloadComponents(q(source), q(stage()), records, two, false, false, nothing), 45);
  EXPECT_EQ(requestStatus(), "StageFailed");
  EXPECT_EQ(messageId(), "FileCopyError");
  EXPECT_TRUE(logHas("Copying failed"));
  setSettings("RequestStatus", QStringLiteral("Staging"));
  passStagingDeadline();
  {
    vantis::test::StdoutCapture out;
    EXPECT_EQ(download(source, records, two, false, false, nothing), 55);
    EXPECT_NE(out.text().find("Components could not be copied in the alloted time for staging"),
              std::string::npos);
  }
  EXPECT_EQ(messageId(), "StagingTimeOutOccurred");
}

// ---- After the staging run ----

TEST_F(StageComponentsTest, CopyApplicableComponents) {
  const std::string source = smallSource();
  writeFile(stage() + "/bp001.xml", "older");
  HIntentList records{component("a.rpm", "A driver"), component("b.dcexe"), component("../c.rpm")};
  bool selfUpdate = false, ownPackage = false;
  {
    vantis::test::StdoutCapture out;
    EXPECT_EQ(executor().copyApplicableComponents(records, q(stage()), q(source), QString(), selfUpdate,
                                                  ownPackage),
              0);
    const std::string printed = out.text();
    EXPECT_NE(printed.find("Staging a.rpm : A driver"), std::string::npos);
    EXPECT_NE(printed.find("Staging b.dcexe"), std::string::npos);
  }
  EXPECT_EQ(entries(stage()), (Strings{"a.compsig", "a.rpm", "a_conf", "b.dcexe", "bp001.xml"}));
  EXPECT_EQ(readFile(stage() + "/bp001.xml"), "bp001.xml");
  EXPECT_EQ(readFile(stage() + "/a_conf/settings.xml"), "a_conf/settings.xml");
  EXPECT_EQ(remoteMessages(), (Strings{published(121) + "|a.rpm,b.dcexe", "#10"}));
  EXPECT_TRUE(logHas("Component name ../c.rpm is not a plain file name"));
  EXPECT_TRUE(logHas("Successfully copied bp001.xml file from swpackages to staging directory"));

  // A component that fails in the middle: the earlier one stays, no progress.
  vantis::test::removeTree(stage());
  makeDirs(stage());
  ASSERT_EQ(facade().clearAdditionalMessageIDNS(false), 0);
  records = {component("a.rpm"), component("missing.rpm", "Missing"), component("c.rpm")};
  {
    vantis::test::StdoutCapture out;
    EXPECT_EQ(executor().copyApplicableComponents(records, q(stage()), q(source), QString(), selfUpdate,
                                                  ownPackage),
              45);
    EXPECT_NE(out.text().find("Staging failed missing.rpm : Missing"), std::string::npos);
  }
  EXPECT_EQ(entries(stage()), (Strings{"a.compsig", "a.rpm", "a_conf"}));
  EXPECT_EQ(remoteMessages(), Strings{"<absent>"});

  // No room, and a bundle without its description file.
  vantis::test::removeTree(stage());
  makeDirs(stage());
  setFreeBlocks(0);
  records = {component("a.rpm")};
  EXPECT_EQ(
      executor().copyApplicableComponents(records, q(stage()), q(source), QString(), selfUpdate, ownPackage),
      1);
  EXPECT_TRUE(entries(stage()).empty());
  vantis::test::removeTree(rooted("/fake/df"));
  vantis::test::removeTree(source + "/bp001.xml");
  EXPECT_EQ(
      executor().copyApplicableComponents(records, q(stage()), q(source), QString(), selfUpdate, ownPackage),
      45);
  EXPECT_TRUE(logHas("Could not copy the bp*.xml file from swpackages to staging directory"));
}

TEST_F(StageComponentsTest, CopyApplicableSettlesTheOwnPackage) {
  const std::string source = smallSource();
  const QString newer = QStringLiteral("vantis-2.10.0.linux.x86_64.rpm");
  const QString older = QStringLiteral("vantis-2.8.9.linux.x86_64.rpm");
  ASSERT_EQ(facade().setBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"), true), 0);

  // A newer package stays and is announced.
  HIntentList records{component("a.rpm"), component(newer)};
  bool selfUpdate = true, ownPackage = false;
  EXPECT_EQ(
      executor().copyApplicableComponents(records, q(stage()), q(source), newer, selfUpdate, ownPackage), 0);
  EXPECT_TRUE(selfUpdate);
  EXPECT_TRUE(fileExists(stage() + "/" + newer.toStdString()));
  EXPECT_EQ(remoteMessages(), (Strings{published(121) + "|a.rpm," + newer.toStdString(), "#10"}));

  // An older one is refused: deleted, taken out, not announced.
  vantis::test::removeTree(stage());
  makeDirs(stage());
  records = {component("a.rpm"), component(older)};
  EXPECT_EQ(
      executor().copyApplicableComponents(records, q(stage()), q(source), older, selfUpdate, ownPackage), 0);
  EXPECT_FALSE(selfUpdate);
  EXPECT_FALSE(fileExists(stage() + "/" + older.toStdString()));
  ASSERT_EQ(records.size(), 1);
  EXPECT_FALSE(facade().getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate")));
  EXPECT_EQ(remoteMessages(), (Strings{published(121) + "|a.rpm", "#10"}));

  // Without the self-update flag the package is copied but not staged.
  vantis::test::removeTree(stage());
  makeDirs(stage());
  records = {component(older)};
  EXPECT_EQ(
      executor().copyApplicableComponents(records, q(stage()), q(source), older, selfUpdate, ownPackage), 0);
  EXPECT_TRUE(fileExists(stage() + "/" + older.toStdString()));
  EXPECT_EQ(records.size(), 1);
}

TEST_F(StageComponentsTest, RemoveInapplicableComponents) {
  const auto fill = [this] {
    vantis::test::removeTree(stage());
    for (const char *name : {"a.rpm", "a.dcexe", "a.compsig", "a_conf/x", "b.rpm", "b.compsig", "b_conf/x",
                             "c.dcexe", "x64/qorvaoskel_bin_x64", "bp000.xml", "OSKELRegistryEN.json"})
      writeFile(stage() + "/" + name, name);
  };
  const Strings kept{"OSKELRegistryEN.json", "a.compsig", "a.dcexe", "a.rpm", "a_conf", "bp000.xml", "x64"};
  for (const char *applicable : {"a.rpm", "a.dcexe"}) {
    SCOPED_TRACE(applicable);
    fill();
    EXPECT_EQ(
        executor().removeInApplicableComponents(q(stage()), {component(QString::fromLatin1(applicable))}), 0);
    EXPECT_EQ(entries(stage()), kept);
  }
  // A name that climbs out keeps nothing, and is named as refused (a keep
  // pattern holding "/" would match nothing either way).
  fill();
  EXPECT_EQ(executor().removeInApplicableComponents(q(stage()), {component("../a.rpm")}), 0);
  EXPECT_EQ(entries(stage()), (Strings{"OSKELRegistryEN.json", "bp000.xml", "x64"}));
  EXPECT_TRUE(logHas("Component name ../a.rpm is not a plain file name"));

  // An entry that cannot be removed as what its name says.
  fill();
  writeFile(stage() + "/d.rpm/inside", "a folder");
  EXPECT_EQ(executor().removeInApplicableComponents(q(stage()), {component("a.rpm")}), 1);
  EXPECT_TRUE(fileExists(stage() + "/d.rpm/inside"));
  EXPECT_FALSE(fileExists(stage() + "/b_conf"));
  EXPECT_TRUE(logHas("Unable to delete component " + stage() + "/d.rpm"));
}
