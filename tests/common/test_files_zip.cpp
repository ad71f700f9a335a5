// Unpacking real zip archives made in the test, by the zip tool and by
// python3's zipfile (which can write the hostile names a real archive may
// carry: "../" and absolute entries).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "CGlobal.h"
#include "TestSupport.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::TempDir;
using vantis::test::writeFile;

namespace {

QString q(const std::string &s) {
  return QString::fromStdString(s);
}

// An entry: a name ending in "/" is a folder, anything else a file.
using Entry = std::pair<std::string, std::string>;

// Writes a zip with python3's zipfile, entries in the order given, each
// compressed or stored. Names are written exactly as given.
void makeZip(const std::string &zipPath, const std::vector<Entry> &entries, bool stored = false) {
  TempDir work("vantis-zipmaker");
  std::string script =
      "import sys, zipfile\n"
      "method = zipfile.ZIP_STORED if sys.argv[2] == 'stored' else zipfile.ZIP_DEFLATED\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', method) as z:\n"
      "    args = sys.argv[3:]\n"
      "    for i in range(0, len(args), 2):\n"
      "        info = zipfile.ZipInfo(args[i])\n"
      "        info.compress_type = method\n"
      "        z.writestr(info, open(args[i + 1], 'rb').read())\n";
  writeFile(work.file("make.py"), script);
  std::vector<std::string> argv{"python3", work.file("make.py"), zipPath, stored ? "stored" : "deflated"};
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string content = work.file("c" + std::to_string(i));
    writeFile(content, entries[i].second);
    argv.push_back(entries[i].first);
    argv.push_back(content);
  }
  const auto result = runProgram(argv);
  ASSERT_EQ(result.exitCode, 0) << result.output;
}

class Unzip : public ::testing::Test {
 protected:
  std::string zip(const std::string &name = "c.zip") const { return m_dir.file(name); }
  std::string out(const std::string &rel = "") const { return m_dir.file("out/" + rel); }
  int unzip(const std::string &name = "c.zip") const {
    return CGlobal::unzipComponent(q(zip(name)), q(m_dir.file("out")));
  }
  TempDir m_dir;
};

TEST_F(Unzip, NestedFoldersAndFiles) {
  const std::string big(300000, 'z');
  makeZip(zip(), {{"top.txt", "top"},
                  {"a/b/", ""},
                  {"pkg/inner/deep.bin", big},
                  {"empty.txt", ""},
                  {std::string(200, 'n') + "/" + std::string(200, 'm'), "long name"}});
  ASSERT_EQ(unzip(), 0);
  EXPECT_EQ(readFile(out("top.txt")), "top");
  EXPECT_TRUE(QDir(q(out("a/b"))).exists());
  EXPECT_EQ(readFile(out("pkg/inner/deep.bin")), big);
  EXPECT_EQ(readFile(out("empty.txt")), "");
  EXPECT_EQ(readFile(out(std::string(200, 'n') + "/" + std::string(200, 'm'))), "long name");
}

TEST_F(Unzip, ArchiveMadeByTheZipToolUnpacksToTheSameTree) {
  writeFile(m_dir.file("tree/bundle/ESXi-VMw.zip"), std::string(5000, 'v'));
  writeFile(m_dir.file("tree/bundle/fw.vmexe64"), "fw");
  writeFile(m_dir.file("tree/readme.txt"), "read me");
  makeDirs(m_dir.file("tree/emptydir"));
  const auto made = runProgram({"sh", "-c", "cd '" + m_dir.file("tree") + "' && zip -qr '" + zip() + "' ."});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ASSERT_EQ(unzip(), 0);
  EXPECT_EQ(readFile(out("bundle/ESXi-VMw.zip")), std::string(5000, 'v'));
  EXPECT_EQ(readFile(out("bundle/fw.vmexe64")), "fw");
  EXPECT_EQ(readFile(out("readme.txt")), "read me");
  EXPECT_TRUE(QDir(q(out("emptydir"))).exists());
}

TEST_F(Unzip, ExistingFileIsReplaced) {
  writeFile(out("a.txt"), "old and longer");
  makeZip(zip(), {{"a.txt", "new"}});
  ASSERT_EQ(unzip(), 0);
  EXPECT_EQ(readFile(out("a.txt")), "new");
}

// Names that climb out of the destination or are absolute are refused;
// what came before stays, nothing is written outside.
TEST_F(Unzip, EntriesLeadingOutsideAreRefused) {
  const std::string abs = m_dir.file("abs-target/evil");
  const std::vector<std::string> hostile = {"../evil", abs, "ok/../../evil", "/" + std::string("evil-root")};
  for (const std::string &name : hostile) {
    TempDir box;
    const std::string zipPath = box.file("h.zip");
    makeZip(zipPath, {{"first.txt", "1"}, {name, "owned"}, {"after.txt", "2"}});
    const std::string dest = box.file("out");
    EXPECT_EQ(CGlobal::unzipComponent(q(zipPath), q(dest)), 1) << name;
    EXPECT_EQ(readFile(dest + "/first.txt"), "1") << name;
    EXPECT_FALSE(fileExists(dest + "/after.txt")) << name;
    EXPECT_FALSE(fileExists(box.file("evil"))) << name;
    EXPECT_FALSE(fileExists(abs)) << name;
    EXPECT_FALSE(fileExists(std::string(getenv("VANTIS_ROOT")) + "/evil-root")) << name;
  }
  EXPECT_FALSE(fileExists("/evil-root"));
}

TEST_F(Unzip, NeverWritesThroughALinkInTheDestination) {
  makeDirs(m_dir.file("elsewhere"));
  writeFile(m_dir.file("victim"), "precious");
  makeDirs(out());
  ASSERT_EQ(symlink(m_dir.file("elsewhere").c_str(), out("linkdir").c_str()), 0);
  ASSERT_EQ(symlink(m_dir.file("victim").c_str(), out("linkfile").c_str()), 0);

  makeZip(zip("d.zip"), {{"linkdir/planted", "x"}});
  EXPECT_EQ(unzip("d.zip"), 1);
  EXPECT_FALSE(fileExists(m_dir.file("elsewhere/planted")));

  makeZip(zip("f.zip"), {{"linkfile", "overwritten"}});
  EXPECT_EQ(unzip("f.zip"), 1);
  EXPECT_EQ(readFile(m_dir.file("victim")), "precious");
}

TEST_F(Unzip, DamagedEmptyAndNonArchivesFail) {
  // A stored entry with one byte changed: the checksum no longer matches.
  const std::string payload(4000, 'P');
  makeZip(zip(), {{"fw.bin", payload}}, true);
  std::string bytes = readFile(zip());
  const size_t at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 100] = 'Q';
  writeFile(zip("bad.zip"), bytes);
  EXPECT_EQ(unzip("bad.zip"), 1);

  makeZip(zip("empty.zip"), {});
  EXPECT_EQ(unzip("empty.zip"), 1);
  writeFile(zip("text.zip"), "not an archive");
  EXPECT_EQ(unzip("text.zip"), 1);
  EXPECT_EQ(unzip("missing.zip"), 1);
}

}  // namespace
