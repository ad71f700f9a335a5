// The settings-file reader with the real SET key tables and value rules: a
// table of file shapes (comments, line ends, name lines, faults), every
// form that the export writes read back entry for entry, and the faults of
// the file itself.

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <string>
#include <vector>

#include "PathRoot.h"
#include "TestSupport.h"
#include "config/CSettingsFileReader.h"
#include "config/SettingsFileText.h"

using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

// A record as "KEY(id)=value".
std::vector<std::string> described(const QList<vantis::settingsfile::Entry> &entries) {
  std::vector<std::string> out;
  for (const auto &entry : entries)
    out.push_back(
        QStringLiteral("%1(%2)=%3").arg(entry.name).arg(entry.keyId).arg(entry.value).toStdString());
  return out;
}

vantis::settingsfile::ReadResult readText(const std::string &text, bool quiet = true) {
  const CSettingsFileReader reader(quiet);
  return vantis::settingsfile::readSettingsText(
      QString::fromStdString(text),
      [&reader](const QString &word, int &id) { return reader.isConfigParameterNameValid(word, id); },
      [&reader](int id, const QString &value) { return reader.isConfigParameterValueValid(id, value); });
}

struct ReadCase {
  const char *name;
  const char *text;
  std::vector<std::string> records;  // when the read succeeds
  const char *error;                 // "" when it must succeed
};

}  // namespace

TEST(SettingsFileReader, Shapes) {
  const std::vector<ReadCase> cases = {
      {"comments, blank lines and CRLF",
       "# exported\r\n// by hand\r\n\r\n  [<MODE>]  \r\nautodeploy\r\n\r\n[<POLLINGINTERVALINMINUTES>]\r\n "
       "15 \r\n",
       {"MODE(2)=autodeploy", "POLLINGINTERVALINMINUTES(1)=15"},
       ""},
      {"mixed case with blanks inside the brackets",
       "[<  pollingIntervalInMinutes  >]\n30\n",
       {"POLLINGINTERVALINMINUTES(1)=30"},
       ""},
      {"empty key",
       "[<MODE>]\nautostage\n[<   >]\n5\n",
       {},
       "Parameter name is an empty string; config file incorrect"},
      {"bare brackets", "[<>]\n5\n", {}, "Parameter name is an empty string; config file incorrect"},
      {"unknown key at the end",
       "[<MODE>]\nautostage\n[<COLOUR>]\nblue\n",
       {},
       "Parameter name COLOUR is invalid"},
      {"a value first", "autostage\n[<MODE>]\nautostage\n", {}, "Parameter followed by multiple values"},
      {"two values after one name",
       "[<MODE>]\nautostage\nondemand\n",
       {},
       "Parameter followed by multiple values"},
      {"two names in a row, a name at the end",
       "[<MODE>]\n[<SAVELOGS>]\ntrue\n[<STAGERETRYCOUNT>]\n",
       {"SAVELOGS(11)=true"},
       ""},
      {"one key twice, in file order",
       "[<MODE>]\nautostage\n[<MODE>]\nondemand\n",
       {"MODE(2)=autostage", "MODE(2)=ondemand"},
       ""},
      {"internal keys take any value",
       "[<ISSELFUPDATE>]\nmaybe\n[<REQUESTSTATUS>]\nWhatever It Is\n",
       {"ISSELFUPDATE(15)=maybe", "REQUESTSTATUS(19)=Whatever It Is"},
       ""},
      {"a value as read, not normalised", "[<FORCE>]\nrewrite,firmware\n", {"FORCE(4)=rewrite,firmware"}, ""},
      {"out of range",
       "[<POLLINGINTERVALINMINUTES>]\n1\n",
       {},
       "Parameter value 1 for parameter POLLINGINTERVALINMINUTES is invalid"},
      {"a rejected web baseline is masked",
       "[<BASELINEURI>]\nhttps://admin:Se@kr1t@depot.example/base.img\n",
       {},
       "Parameter value https://<********>depot.example/base.img for parameter BASELINEURI is invalid"},
      {"a rejected baseline of another scheme is masked",
       "[<BASELINEURI>]\nftp://admin:Sekr1t@depot.example/base.iso\n",
       {},
       "Parameter value ftp://<********>depot.example/base.iso for parameter BASELINEURI is invalid"},
      {"a closing bracket alone is a value",
       "[<MODE>\nautostage\n",
       {},
       "Parameter followed by multiple values"},
      {"empty text", "", {}, ""},
      {"a lone carriage return ends a line", "[<MODE>]\rautostage\r", {"MODE(2)=autostage"}, ""},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = readText(c.text);
    EXPECT_EQ(result.error.toStdString(), c.error);
    EXPECT_EQ(described(result.entries), c.records);
    // A fault leaves no record behind.
    if (!result.ok()) {
      EXPECT_TRUE(result.entries.isEmpty());
    }
  }
}

// The ids come from the tables: check the ones the table above names.
TEST(SettingsFileReader, KeyTables) {
  const CSettingsFileReader reader(true);
  int id = -7;
  EXPECT_FALSE(
      reader.isConfigParameterNameValid(QStringLiteral("mode"), id));  // exact on the upper-cased word
  EXPECT_EQ(id, -7);
  for (const auto &[word, expected] :
       std::vector<std::pair<const char *, int>>{{"POLLINGINTERVALINMINUTES", 1},
                                                 {"MODE", 2},
                                                 {"FORCE", 4},
                                                 {"SAVELOGS", 11},
                                                 {"ISSELFUPDATE", 15},
                                                 {"REQUESTSTATUS", 19}}) {
    EXPECT_TRUE(reader.isConfigParameterNameValid(QString::fromLatin1(word), id)) << word;
    EXPECT_EQ(id, expected) << word;
  }
  EXPECT_FALSE(reader.isConfigParameterValueValid(-1, QStringLiteral("anything")));
}

// Every form that the export writes reads back as one record per entry.
TEST(SettingsFileReader, ExportedFormsReadBack) {
  static const QRegularExpression entry(QStringLiteral("^\\[<(.*)>\\]\\n(.*)$"),
                                        QRegularExpression::MultilineOption);
  for (const char *form : {"public.dat", "self_update.dat", "full_backup.dat"}) {
    SCOPED_TRACE(form);
    const std::string text = readFile(vantis::test::sourceDir() + "/tests/app/fixtures/settings/" + form);
    std::vector<std::string> expected;
    auto it = entry.globalMatch(QString::fromStdString(text));
    while (it.hasNext()) {
      const auto match = it.next();
      expected.push_back(match.captured(1).toStdString() + "=" + match.captured(2).trimmed().toStdString());
    }
    ASSERT_GT(expected.size(), 10u);
    const auto result = readText(text);
    ASSERT_TRUE(result.ok()) << result.error.toStdString();
    std::vector<std::string> read;
    for (const auto &record : result.entries)
      read.push_back((record.name + "=" + record.value).toStdString());
    EXPECT_EQ(read, expected);
  }
}

TEST(SettingsFileReader, Files) {
  const std::string folder = vantis::rootedPath(std::string("/srv/settings"));
  makeDirs(folder);
  const CSettingsFileReader reader(true);
  HIntentList records{HSharedPtr::create()};

  // The file's records carry the command line's member names.
  writeFile(folder + "/ok.dat", "[<MODE>]\r\nautostage\r\n[<ISSELFUPDATE>]\r\ntrue\r\n");
  ASSERT_TRUE(reader.readConfigFileContents(QString::fromStdString(folder + "/ok.dat"), records));
  ASSERT_EQ(records.size(), 2);
  bool found = false;
  EXPECT_EQ(records[1]->gs(QStringLiteral("parameter_name"), found), QStringLiteral("ISSELFUPDATE"));
  EXPECT_EQ(records[1]->gi(QStringLiteral("parameter_index"), found), 15);
  EXPECT_EQ(records[1]->gs(QStringLiteral("parameter_value"), found), QStringLiteral("true"));

  // A fault anywhere, a folder and a missing file: no records.
  writeFile(folder + "/bad.dat", "[<MODE>]\nautostage\n[<NOSUCHKEY>]\n1\n");
  for (const std::string &path : {folder + "/bad.dat", folder, folder + "/missing.dat"}) {
    records = {HSharedPtr::create()};
    EXPECT_FALSE(reader.readConfigFileContents(QString::fromStdString(path), records)) << path;
    EXPECT_TRUE(records.isEmpty()) << path;
  }
}
