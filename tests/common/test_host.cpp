// Versions and host identity, read from the fake host tools (sim/fakes)
// that the test main puts first on PATH.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "CGlobal.h"
#include "MainLogCapture.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::fileExists;
using vantis::test::MainLogCapture;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

// The fixture folder of one fake tool under this test's path root.
std::string fakeDir(const std::string &tool) {
  return vantis::pathRoot() + "/fake/" + tool;
}

void setAnswer(const std::string &tool, const std::string &key, const std::string &out, int rc = 0) {
  writeFile(fakeDir(tool) + "/" + key + ".out", out);
  writeFile(fakeDir(tool) + "/" + key + ".rc", std::to_string(rc));
}

std::string calls(const std::string &tool) {
  const std::string path = fakeDir(tool) + "/calls.log";
  return fileExists(path) ? readFile(path) : std::string();
}

int countCalls(const std::string &tool) {
  const std::string text = calls(tool);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

void installPackage(const std::string &name, const std::string &version, const std::string &release) {
  writeFile(fakeDir("rpm") + "/packages/" + name, "VERSION=" + version + "\nRELEASE=" + release + "\n");
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vantis::test::removeTree(vantis::pathRoot() + "/fake");
    CGlobal::resetVANTISRewriteFlag();
  }
};

}  // namespace

TEST(Versions, ComparedWithTheProgramsOwnVersion) {
  const struct {
    const char *version;
    bool higher;
    bool same;
  } cases[] = {
      {"2.9.0", false, true},     {"2.9.0-99", false, true}, {"2.9", false, true},
      {"2.9.0.7", false, true},   {"2.9.1", true, false},    {"2.10.0", true, false},
      {"3", true, false},         {"10.0.0", true, false},   {"2.8.9", false, false},
      {"1.99.99", false, false},  {"abc", false, false},     {"", false, false},
      {"2.x.1", false, false},    {"2.9.x", false, true},    {"2.9.1-5", true, false},
      {"3-beta.1", false, false}, {" 2.9.0", false, true},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CGlobal::isHigherVersion(c.version), c.higher) << c.version;
    EXPECT_EQ(CGlobal::isVANTISSameVersion(c.version), c.same) << c.version;
  }
}

TEST_F(HostTest, RewriteOnlyForTheSameVersionWithAHigherBuild) {
  const struct {
    const char *package;
    const char *installedRelease;
    bool rewrite;
  } cases[] = {
      {"/stage/x64/vantis-2.9.0-25.linux.x86_64.rpm", "23.x86_64", true},
      {"/stage/x64/vantis-2.9.0-25.linux.x86_64.rpm", "25.x86_64", false},
      {"/stage/x64/vantis-2.9.0-25.linux.x86_64.rpm", "26.x86_64", false},
      {"/stage/x64/vantis-2.9.1-30.linux.x86_64.rpm", "23.x86_64", false},
      {"vantis-2.9.0-24.linux.x86_64.rpm", "23", true},
  };
  for (const auto &c : cases) {
    installPackage("vantis", "2.9.0", c.installedRelease);
    CGlobal::resetVANTISRewriteFlag();
    EXPECT_EQ(CGlobal::isVANTISRewriteRequested(c.package), c.rewrite)
        << c.package << " " << c.installedRelease;
    EXPECT_TRUE(CGlobal::g_vantisRewriteCalculated);
  }
}

TEST_F(HostTest, RewriteDecisionIsTakenOncePerRun) {
  const QString package = "/stage/vantis-2.9.0-25.linux.x86_64.rpm";
  // Not installed: undecided, so the next call asks rpm again.
  EXPECT_FALSE(CGlobal::isVANTISRewriteRequested(package));
  EXPECT_FALSE(CGlobal::g_vantisRewriteCalculated);
  EXPECT_EQ(countCalls("rpm"), 1);
  EXPECT_EQ(calls("rpm"), "-q\t--qf\t%{VERSION}\\n%{RELEASE}\\n\tvantis\n");

  installPackage("vantis", "2.9.0", "23.x86_64");
  EXPECT_TRUE(CGlobal::isVANTISRewriteRequested(package));
  EXPECT_EQ(countCalls("rpm"), 2);
  // Decided: no further query, even for another package, until the reset.
  installPackage("vantis", "2.9.0", "99.x86_64");
  EXPECT_TRUE(CGlobal::isVANTISRewriteRequested("/stage/vantis-2.9.0-1.linux.x86_64.rpm"));
  EXPECT_EQ(countCalls("rpm"), 2);
  CGlobal::resetVANTISRewriteFlag();
  EXPECT_FALSE(CGlobal::isVANTISRewriteRequested(package));
  EXPECT_EQ(countCalls("rpm"), 3);
  // A name without a build number stays undecided.
  CGlobal::resetVANTISRewriteFlag();
  EXPECT_FALSE(CGlobal::isVANTISRewriteRequested("/stage/vantis-2.9.0.linux.x86_64.rpm"));
  EXPECT_FALSE(CGlobal::g_vantisRewriteCalculated);
}

TEST_F(HostTest, RpmLevel) {
  EXPECT_TRUE(CGlobal::isRPMLibVersionOnOrAboveFourOneTwo());  // the fake's own 4.14.3
  const struct {
    const char *version;
    bool expected;
  } cases[] = {{"4.12.0", true}, {"4.11.3", false}, {"5.0", true}, {"3.99", false}, {"4", false}};
  for (const auto &c : cases) {
    installPackage("rpm", c.version, "1");
    EXPECT_EQ(CGlobal::isRPMLibVersionOnOrAboveFourOneTwo(), c.expected) << c.version;
  }
}

TEST_F(HostTest, ControllerGenerationFromThePciListing) {
  const std::string header = "Bus:Sl.Fn Vend:Dvid Subv:Subd ISA/irq/Vec P M Module       Name\n";
  const struct {
    const char *line;
    bool supported;
  } cases[] = {
      {"0000:01:00.0 f1e0:0b10 f1e0:00b5 255/   /     _ _ bxo\n", true},
      {"0000:01:00.0 f1e0:0b12 f1e0:00b6 255/   /     _ _ bxo\n", true},
      {"0000:01:00.0 f1e0:0b10 f1e0:22be 255/   /     _ _ bxo\n", false},  // another subsystem
      {"0000:01:00.0 f1e0:0a99 f1e0:00b5 255/   /     _ _ bxo\n", false},  // an older controller
      {"0000:02:00.0 14e4:1657 f1e0:00b5  11/ 11/0x5a A V ntg3 vmnic0\n", false},
      {"", false},
  };
  for (const auto &c : cases) {
    setAnswer("lspci", "p", header + c.line);
    CGlobal::g_isSerak10orHigher = !c.supported;
    CGlobal::isSerak10orHigher();
    EXPECT_EQ(CGlobal::g_isSerak10orHigher, c.supported) << c.line;
  }
  EXPECT_NE(calls("lspci").find("-p\n"), std::string::npos);
  CGlobal::g_isSerak10orHigher = true;
}

TEST_F(HostTest, ServerGenerationFromTheProductName) {
  QString generation;
  ASSERT_EQ(CGlobal::getSystemGeneration(generation), 0);  // the fake's own table
  EXPECT_EQ(generation, "Serak10");
  EXPECT_EQ(calls("dmidecode"), "-t\t1\n");

  setAnswer("dmidecode", "t_1", "System Information\n\tProduct Name: Rack Server Serak 11\n\tVersion: 1\n");
  ASSERT_EQ(CGlobal::getSystemGeneration(generation), 0);
  EXPECT_EQ(generation, "Serak 11");

  // The generation may follow on a later line: the name runs to the end.
  setAnswer("dmidecode", "t_1", "\tProduct Name: Rack Server\n\tFamily: Serak12\n");
  ASSERT_EQ(CGlobal::getSystemGeneration(generation), 0);
  EXPECT_EQ(generation, "Serak12");

  generation = "keep";
  setAnswer("dmidecode", "t_1", "\tProduct Name: Tower Server\n");
  EXPECT_EQ(CGlobal::getSystemGeneration(generation), 1);
  setAnswer("dmidecode", "t_1", "\tManufacturer: Qorva Serak10\n");
  EXPECT_EQ(CGlobal::getSystemGeneration(generation), 1);
  EXPECT_EQ(generation, "keep");
}

TEST_F(HostTest, ChannelDriverPackage) {
  EXPECT_TRUE(CGlobal::isPASKDriverAvailable());
  EXPECT_EQ(calls("esxcli"), "software\tvib\tget\t-n\tbxo\n");
  setAnswer("esxcli", "software_vib_get_n_bxo", "[NoMatchError]\n", 1);
  EXPECT_FALSE(CGlobal::isPASKDriverAvailable());
}

TEST_F(HostTest, UpdateManagerVersionInAStagingFolder) {
  vantis::test::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  QStringList versions{"stale"};
  EXPECT_EQ(CGlobal::readOSKELVersion(folder, versions), 78);  // empty folder
  EXPECT_TRUE(versions.isEmpty());

  writeFile(dir.file("oskel740_b5.txt"), "");
  EXPECT_EQ(CGlobal::readOSKELVersion(folder, versions), 78);
  EXPECT_EQ(versions, QStringList{"740"});

  writeFile(dir.file("QORVAoskel810_b12.TXT"), "");
  writeFile(dir.file("oskel810.txt"), "");              // not a build file
  vantis::test::makeDirs(dir.file("oskel900_b1.txt"));  // a folder, not a file
  EXPECT_EQ(CGlobal::readOSKELVersion(folder, versions), 77);
  EXPECT_EQ(versions, (QStringList{"740", "810"}));

  vantis::test::TempDir other;
  writeFile(other.file("oskel799_b1.txt"), "");
  writeFile(other.file("oskelabc_b1.txt"), "");
  EXPECT_EQ(CGlobal::readOSKELVersion(QString::fromStdString(other.path()), versions), 78);
  EXPECT_EQ(versions, (QStringList{"799", "abc"}));
  // 800 is the first build of the debranded update manager.
  writeFile(other.file("oskel800_b1.txt"), "");
  EXPECT_EQ(CGlobal::readOSKELVersion(QString::fromStdString(other.path()), versions), 77);
  EXPECT_EQ(versions, (QStringList{"799", "800", "abc"}));
}

// A bundle may hold any number of build files: the log names a few.
TEST_F(HostTest, UpdateManagerVersionLogsAFewOfManyBuildFiles) {
  vantis::test::TempDir dir;
  const std::string padding(200, 'p');
  for (int i = 0; i < 500; ++i) writeFile(dir.file("oskel700_b" + std::to_string(i) + padding + ".txt"), "");
  MainLogCapture log;
  QStringList versions;
  EXPECT_EQ(CGlobal::readOSKELVersion(QString::fromStdString(dir.path()), versions), 78);
  EXPECT_EQ(versions.size(), 500);
  EXPECT_TRUE(log.has("Number of build files available are: 500"));
  EXPECT_LT(log.text().size(), 16u * 1024);
}

TEST_F(HostTest, BootTimeFromTheHostsUptime) {
  QDateTime boot;
  const QDateTime before = QDateTime::currentDateTime();
  ASSERT_TRUE(CGlobal::getLastBootTime(boot));  // the fake's own hour of uptime
  const QDateTime after = QDateTime::currentDateTime();
  EXPECT_GE(boot, before.addSecs(-3601));
  EXPECT_LE(boot, after.addSecs(-3599));
  EXPECT_EQ(calls("esxcli"), "system\tstats\tuptime\tget\n");

  setAnswer("esxcli", "system_stats_uptime_get", "  86400999999 \n");
  ASSERT_TRUE(CGlobal::getLastBootTime(boot));
  EXPECT_LE(std::abs(boot.secsTo(QDateTime::currentDateTime()) - 86400), 2);

  for (const char *text : {"0\n", "999999\n", "not a number\n"}) {
    boot = QDateTime();
    setAnswer("esxcli", "system_stats_uptime_get", text);
    EXPECT_FALSE(CGlobal::getLastBootTime(boot)) << text;
    EXPECT_LE(std::abs(boot.secsTo(QDateTime::currentDateTime())), 2) << text;
  }

  const QDateTime kept = QDateTime::fromSecsSinceEpoch(1000);
  boot = kept;
  setAnswer("esxcli", "system_stats_uptime_get", "", 1);
  EXPECT_FALSE(CGlobal::getLastBootTime(boot));
  EXPECT_EQ(boot, kept);
}

TEST_F(HostTest, OperatingSystemAndVersion) {
  QString name, version;
  ASSERT_TRUE(CGlobal::getOSDetails(name, version));
  EXPECT_EQ(name, "VMware ESXi");
  EXPECT_EQ(version, "7.0.3");
  EXPECT_EQ(calls("vmware"), "-v\n");
  EXPECT_FALSE(QFile::exists(vantis::rootedPath("/tmp/output.txt")));

  setAnswer("vmware", "v", "VMware ESXi 8.0.2 build-22380479\n");
  ASSERT_TRUE(CGlobal::getOSDetails(name, version));
  EXPECT_EQ(version, "8.0.2");

  name.clear();
  version = "keep";
  setAnswer("vmware", "v", "VMware ESXi\n");
  EXPECT_FALSE(CGlobal::getOSDetails(name, version));
  EXPECT_EQ(name, "VMware ESXi");
  EXPECT_EQ(version, "keep");
}
