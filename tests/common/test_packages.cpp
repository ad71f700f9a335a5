// Which package file of an unpacked component gets installed, by the kinds
// of file present, the unpacking level, the host version and whether a
// VMware bundle zip may still be installed in this run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "CGlobal.h"
#include "TestSupport.h"

namespace {

// Level 1 weighs VMw zips, executables and plain zips; from level 2 on, only zips count and
// neither the host version nor the VMw permission matters.
struct Case {
  const char *what;
  std::vector<std::string> files;  // a name ending in "/" is a folder
  int level;
  const char *hostVersion;
  bool vmwAllowed;
  const char *chosen;  // nullptr: nothing is chosen (result 1)
};

// At level 1 an allowed VMw zip wins, then the executable for the host, then a single plain zip. A
// refused VMw zip does not come back as a plain one. Major versions from 7 take .vmexe64 and lower
// ones .vmexe; they are compared as numbers, since as text "10" would sort before "7". Two
// candidate zips give no choice, and "Metadata.zip" counts as one because only the lower-case name
// is skipped.
const Case kCases[] = {
    {"lone VMw zip first", {"ESXi-VMw.zip", "fw.vmexe"}, 1, "6.7.0", true, "ESXi-VMw.zip"},
    {"refused VMw zip gives the executable", {"ESXi-VMw.zip", "fw.vmexe"}, 1, "6.7.0", false, "fw.vmexe"},
    {"refused VMw zip alone", {"ESXi-VMw.zip"}, 1, "6.7.0", false, nullptr},
    {"VMw suffix ignores case", {"comp-vmw.ZIP"}, 1, "7.0.3", true, "comp-vmw.ZIP"},
    {"host 6 takes vmexe", {"fw.vmexe", "fw.vmexe64"}, 1, "6.5.0", true, "fw.vmexe"},
    {"host 7 takes vmexe64", {"fw.vmexe", "fw.vmexe64"}, 1, "7.0.3", true, "fw.vmexe64"},
    {"host 8 takes vmexe64", {"fw.VMEXE64"}, 1, "8.0", true, "fw.VMEXE64"},
    {"two-digit major", {"fw.vmexe", "fw.vmexe64"}, 1, "10.0.1", true, "fw.vmexe64"},
    {"unreadable version counts as 0", {"fw.vmexe", "fw.vmexe64"}, 1, "unknown", true, "fw.vmexe"},
    {"host 7 without vmexe64", {"fw.vmexe"}, 1, "7.0.3", true, nullptr},
    {"plain zip after no executable", {"metadata.zip", "comp.zip"}, 1, "7.0.3", true, "comp.zip"},
    {"executable before a plain zip", {"comp.zip", "fw.vmexe64"}, 1, "7.0.3", true, "fw.vmexe64"},
    {"two zips at level 1", {"a.zip", "b.zip"}, 1, "7.0.3", true, nullptr},
    {"two zips at level 2", {"a.zip", "b.zip"}, 2, "7.0.3", true, nullptr},
    {"metadata.zip is ignored", {"metadata.zip", "comp.zip"}, 2, "7.0.3", true, "comp.zip"},
    {"only exact metadata.zip is ignored", {"Metadata.zip", "comp.zip"}, 2, "7.0.3", true, nullptr},
    {"deeper level takes zips only", {"fw.vmexe", "inner.ZIP"}, 3, "6.7.0", true, "inner.ZIP"},
    {"deeper level ignores executables", {"fw.vmexe"}, 2, "6.7.0", true, nullptr},
    {"deeper level ignores the VMw flag", {"ESXi-VMw.zip"}, 2, "6.7.0", false, "ESXi-VMw.zip"},
    {"zip in the middle of a name counts", {"a.zip.vmexe"}, 2, "6.7.0", true, nullptr},
    {"...and may still be the executable", {"a.zip.vmexe"}, 1, "6.7.0", true, "a.zip.vmexe"},
    {"folders are not packages", {"x.zip/", "fw.vmexe"}, 1, "6.7.0", true, "fw.vmexe"},
    {"other files only", {"readme.txt", "sig.asc"}, 1, "7.0.3", true, nullptr},
    {"empty folder", {}, 1, "7.0.3", true, nullptr},
};

class PackageChoice : public ::testing::TestWithParam<Case> {
 protected:
  // Rows that refuse the VMw zip leave the static flag false, which would reach later tests, the
  // one on the host included.
  void TearDown() override { CGlobal::g_isVmwInstallAllowed = true; }
};

TEST_P(PackageChoice, ChoosesTheFileToInstall) {
  const Case &c = GetParam();
  vantis::test::TempDir dir;
  for (const std::string &f : c.files) {
    // A trailing slash makes a folder, so that "x.zip/" can show that a matching name is not
    // enough.
    if (f.back() == '/')
      vantis::test::makeDirs(dir.file(f));
    else
      vantis::test::writeFile(dir.file(f), "x");
  }
  CGlobal::g_isVmwInstallAllowed = c.vmwAllowed;
  // A marker value shows that the name is left untouched when nothing is chosen.
  QString name = QStringLiteral("unchanged");
  const int rc = CGlobal::getBundleZip(QString::fromStdString(dir.path()), name, c.level,
                                       QString::fromUtf8(c.hostVersion));
  if (c.chosen == nullptr) {
    EXPECT_EQ(rc, 1) << c.what;
    EXPECT_EQ(name, QStringLiteral("unchanged"));
  } else {
    EXPECT_EQ(rc, 0) << c.what;
    EXPECT_EQ(name, QString::fromUtf8(c.chosen)) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PackageChoice, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                           // Test names may not contain the spaces and punctuation of the
                           // descriptions, so the row index is used. A row added in the middle
                           // renumbers those after it; the description is printed on failure.
                           return "case" + std::to_string(info.index);
                         });

// On the host itself the version comes from "vmware -v" (a stand-in on PATH).
TEST(PackageChoiceOnHost, AsksTheHostForItsVersion) {
  vantis::test::TempDir bin;
  vantis::test::TempDir dir;
  vantis::test::writeFile(dir.file("fw.vmexe"), "x");
  vantis::test::writeFile(dir.file("fw.vmexe64"), "x");
  const std::string path = std::getenv("PATH");
  vantis::test::ScopedEnv onPath("PATH", bin.path() + ":" + path);
  // Each pair is a script body and the expected file. Major 7 gives .vmexe64 and 6 gives .vmexe; a
  // command that fails without output is treated like version 0 and gives .vmexe.
  const std::pair<const char *, const char *> cases[] = {
      {"echo 'VMware ESXi 7.0.3 build-20036589'", "fw.vmexe64"},
      {"echo 'VMware ESXi 6.7.0 build-17700523'", "fw.vmexe"},
      {"exit 1", "fw.vmexe"},
  };
  for (const auto &c : cases) {
    vantis::test::writeFile(bin.file("vmware"), std::string("#!/bin/sh\n") + c.first + "\n");
    // The shell script needs the execute bit to be run by name.
    chmod(bin.file("vmware").c_str(), 0755);
    QString name;
    // Leaving out the version argument is what makes getBundleZip ask the host.
    EXPECT_EQ(CGlobal::getBundleZip(QString::fromStdString(dir.path()), name, 1), 0) << c.first;
    EXPECT_EQ(name, QString::fromUtf8(c.second)) << c.first;
  }
}

}  // namespace
