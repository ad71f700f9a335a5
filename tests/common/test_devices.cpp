// The controller's virtual DVD among the host's drives (kernel files under
// the path root), and mounting through the fake mount and umount, which
// mount real ISO images made here with genisoimage through FUSE.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <string>

#include "CGlobal.h"
#include "FuseTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::fileExists;
using vantis::test::fuseUnusableReason;
using vantis::test::UnmountGuard;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

// Kept without the path root: unMountNewDeviceOnLinux takes it in this form, while checks on disk
// and in the call logs put root() in front.
const char kMountPoint[] = "/media/qorvavantisvmediaiso";

std::string root() {
  return vantis::pathRoot();
}
std::string fakeDir(const std::string &tool) {
  return root() + "/fake/" + tool;
}

// A log that does not exist gives empty text. Each call of the tool is one line in it, its
// arguments separated by tabs.
std::string calls(const std::string &tool) {
  const std::string path = fakeDir(tool) + "/calls.log";
  return fileExists(path) ? readFile(path) : std::string();
}

// A null vendor or model leaves its file out, while "" writes an empty one; the tests need both
// cases.
void addDrive(const std::string &name, const char *vendor, const char *model) {
  const std::string device = root() + "/sys/block/" + name + "/device/";
  vantis::test::makeDirs(device);
  if (vendor != nullptr) writeFile(device + "vendor", vendor);
  if (model != nullptr) writeFile(device + "model", model);
}

void writeCdromTable(const std::string &text) {
  writeFile(root() + "/proc/sys/dev/cdrom/info", text);
}

// An ISO 9660 image holding one file, made with genisoimage.
std::string makeImage(const vantis::test::TempDir &dir) {
  writeFile(dir.file("content/packages/readme.txt"), "bundle content\n");
  // The image goes beside the content folder, not into it, so genisoimage does not pack its own
  // output.
  const std::string image = dir.file("bundle.iso");
  // Rock Ridge (-R) and Joliet (-J) names keep the lower-case path packages/readme.txt, which the
  // tests read back after mounting.
  const auto result =
      vantis::test::runProgram({"genisoimage", "-quiet", "-R", "-J", "-o", image, dir.file("content")});
  // A throw rather than an ASSERT, which works only in functions that return void; gtest reports
  // the exception as a failure of the calling test.
  if (result.exitCode != 0) throw std::runtime_error("genisoimage failed: " + result.output);
  return image;
}

class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests share one root, so call logs, exit codes and drives of an earlier test would
    // otherwise show up in the next one's exact comparisons.
    for (const char *folder : {"/fake", "/sys", "/proc", "/media"}) vantis::test::removeTree(root() + folder);
  }
};

// Cases that mount a real image; skipped with the reason where FUSE is not
// usable.
class ImageMountTest : public DevicesTest {
 protected:
  void SetUp() override {
    // A fatal failure in the base SetUp returns only from that function; the wrapper ends this one
    // too.
    ASSERT_NO_FATAL_FAILURE(DevicesTest::SetUp());
    const std::string reason = fuseUnusableReason();
    if (!reason.empty())
      GTEST_SKIP() << "FUSE is not usable in this sandbox (" << reason
                   << "); mounting a real image is not tested";
  }
};

}  // namespace

TEST_F(DevicesTest, DrivesListedFromTheKernelTable) {
  // The entry already in the list shows whether a call leaves the list alone or replaces it.
  QStringList drives{"caller"};
  CGlobal::getCDROMDevicesOnLinux(drives);  // no table
  EXPECT_EQ(drives, QStringList{"caller"});

  writeCdromTable("CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\ndrive speed:\t\t0\t0\n");
  CGlobal::getCDROMDevicesOnLinux(drives);
  EXPECT_EQ(drives, QStringList{"caller"});

  // The label matches in any case and the first such line wins: sr1 and sr0 replace "caller" in
  // table order, and sr9 from the second line is ignored.
  writeCdromTable(
      "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\nDrive Name:\t\tsr1\tsr0\ndrive speed:\t\t0\t0\n"
      "drive name:\t\tsr9\n");
  CGlobal::getCDROMDevicesOnLinux(drives);
  EXPECT_EQ(drives, (QStringList{"sr1", "sr0"}));

  // A name line without names gives one empty entry, not an empty list.
  writeCdromTable("drive name:\n");
  CGlobal::getCDROMDevicesOnLinux(drives);
  EXPECT_EQ(drives, QStringList{""});
}

TEST_F(DevicesTest, VirtualDvdFoundAmongSeveralDrives) {
  writeCdromTable("CD-ROM information\n\ndrive name:\t\tsr4\tsr3\tsr2\tsr1\tsr0\n");
  addDrive("sr0", "HL-DT-ST", "DVDRAM GP57EB40");
  // The padding and newlines must be trimmed before the comparison, or this drive would not match.
  addDrive("sr1", "Bxo     \n", "Virtual DVD-ROM \n");
  addDrive("sr2", "bxo", "Virtual DVD-ROM");    // the vendor in another case
  addDrive("sr3", nullptr, "Virtual DVD-ROM");  // no vendor file
  // An accepted vendor with another model, so the vendor alone must not be enough.
  addDrive("sr4", "Qorva", "Virtual Floppy");
  QStringList drives;
  CGlobal::getCDROMDevicesOnLinux(drives);
  ASSERT_EQ(drives, (QStringList{"sr4", "sr3", "sr2", "sr1", "sr0"}));

  QStringList found;
  // A copy of each entry, because isVMediaDevice rewrites its argument on a match (0): "sr1"
  // becomes "/dev/sr1".
  for (QString drive : drives) {
    const QString name = drive;
    if (CGlobal::isVMediaDevice(drive) == 0) {
      found << drive;
    } else {
      EXPECT_EQ(drive, name) << "a name that does not match stays as it was";
    }
  }
  EXPECT_EQ(found, QStringList{"/dev/sr1"});

  for (const char *vendor : {"Qorva", "BMC"}) {
    // sr5 is not in the drive table; the check needs only the vendor and model files, rewritten
    // here for each vendor.
    addDrive("sr5", vendor, "Virtual DVD-ROM");
    QString drive = "sr5";
    EXPECT_EQ(CGlobal::isVMediaDevice(drive), 0) << vendor;
    EXPECT_EQ(drive, "/dev/sr5");
  }
  addDrive("sr6", "", "Virtual DVD-ROM");
  QString empty = "sr6";
  EXPECT_EQ(CGlobal::isVMediaDevice(empty), 1);
}

TEST_F(DevicesTest, MountListingShowsTheFixtureTableAndNothingOfTheHost) {
  const std::string floppy = "/dev/sdb on " + root() + "/media/bxo-floppy type vfat (rw,usb)\n";
  writeFile(fakeDir("mount") + "/table", floppy);
  const std::string table = vantis::test::runProgram({"mount"}).output;
  // Searching backwards from position 0 can match only there, so this asks whether the listing
  // starts with the floppy line.
  EXPECT_EQ(table.rfind(floppy, 0), 0u) << table;
  // The host's own file systems (its /proc, for one) stay out of the list.
  EXPECT_EQ(table.find(" on /proc "), std::string::npos) << table;
}

TEST_F(DevicesTest, FailedMountLeavesNoMountPoint) {
  // The fake mount exits with the number in rc, and the caller gets 1, not 32. The file stays, so
  // the second attempt below fails too.
  writeFile(fakeDir("mount") + "/rc", "32");
  EXPECT_EQ(CGlobal::mountNewDeviceOnLinux("/dev/sr1"), 1);
  EXPECT_EQ(calls("mount"), "/dev/sr1\t" + root() + kMountPoint + "\n");
  EXPECT_FALSE(fileExists(root() + kMountPoint));
  // SetUp removed /media, so the mount call had to make it; the cleanup takes this empty parent as
  // well but stops at the root.
  EXPECT_FALSE(fileExists(root() + "/media"));
  EXPECT_TRUE(fileExists(root()));

  // A /media that holds something else stays.
  vantis::test::makeDirs(root() + "/media/other");
  EXPECT_EQ(CGlobal::mountNewDeviceOnLinux("/dev/sr1"), 1);
  EXPECT_FALSE(fileExists(root() + kMountPoint));
  EXPECT_TRUE(fileExists(root() + "/media/other"));
}

TEST_F(DevicesTest, UnknownDeviceIsNotMounted) {
  EXPECT_EQ(CGlobal::mountNewDeviceOnLinux("/dev/sr7"), 1);
  EXPECT_FALSE(fileExists(root() + kMountPoint));
}

TEST_F(DevicesTest, FailedUnmountKeepsTheMountPoint) {
  // Made by hand, since nothing is mounted here and the test needs a folder that could wrongly be
  // removed.
  vantis::test::makeDirs(root() + kMountPoint);
  writeFile(fakeDir("umount") + "/rc", "32");
  EXPECT_FALSE(CGlobal::unMountNewDeviceOnLinux(kMountPoint));
  EXPECT_EQ(calls("umount"), root() + kMountPoint + "\n");
  EXPECT_TRUE(fileExists(root() + kMountPoint));
}

TEST_F(ImageMountTest, VirtualDvdMountedReadAndUnmounted) {
  vantis::test::TempDir dir;
  // The fake mount finds the image for /dev/sr1 through the file of that name under devices, which
  // holds the image's path.
  writeFile(fakeDir("mount") + "/devices/sr1", makeImage(dir) + "\n");
  const std::string mountPoint = root() + kMountPoint;
  // Declared after dir and so destroyed before it, while the image file still exists.
  UnmountGuard guard{mountPoint};

  ASSERT_EQ(CGlobal::mountNewDeviceOnLinux("/dev/sr1"), 0);
  EXPECT_EQ(calls("mount"), "/dev/sr1\t" + mountPoint + "\n");
  EXPECT_EQ(readFile(mountPoint + "/packages/readme.txt"), "bundle content\n");
  const std::string table = vantis::test::runProgram({"mount"}).output;
  // The spaces around the path keep a longer path with the same beginning from matching.
  EXPECT_NE(table.find(" on " + mountPoint + " "), std::string::npos) << table;

  // Success is true here, but 0 for the mount functions.
  ASSERT_TRUE(CGlobal::unMountNewDeviceOnLinux(kMountPoint));
  EXPECT_EQ(calls("umount"), mountPoint + "\n");
  EXPECT_FALSE(fileExists(mountPoint));
  EXPECT_FALSE(fileExists(root() + "/media"));
}

TEST_F(ImageMountTest, IsoFileMountedOnAGivenFolder) {
  vantis::test::TempDir dir;
  const std::string image = makeImage(dir);
  // Neither mnt nor iso exists yet; mountISOInLinux has to make both. The log below shows that it
  // passes this path on without the root in front.
  const std::string mountPoint = dir.file("mnt/iso");
  UnmountGuard guard{mountPoint};

  ASSERT_EQ(CGlobal::mountISOInLinux(QString::fromStdString(image), QString::fromStdString(mountPoint)), 0);
  EXPECT_EQ(calls("mount"), "-o\tloop\t" + image + "\t" + mountPoint + "\n");
  EXPECT_EQ(readFile(mountPoint + "/packages/readme.txt"), "bundle content\n");
  EXPECT_EQ(vantis::test::runProgram({"umount", mountPoint}).exitCode, 0);

  // A file that is no image: the mount fails and its folder goes again,
  // with the parent it made, but not the folder that holds other files.
  writeFile(dir.file("not.iso"), "plain text");
  EXPECT_EQ(CGlobal::mountISOInLinux(QString::fromStdString(dir.file("not.iso")),
                                     QString::fromStdString(dir.file("new/iso"))),
            1);
  EXPECT_FALSE(fileExists(dir.file("new")));
  EXPECT_TRUE(fileExists(dir.file("not.iso")));
}
