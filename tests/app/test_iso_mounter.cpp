// The virtual-media mounter against bxo-sim, the fake mount and umount and
// a real bundle image made by the bundle builder: the host mounting the
// medium itself, the own mount of the virtual DVD, the failures of the
// insert and of the host side, and the search for the virtual floppy.
// Every mount of a test lies under its own path root, so tests running at
// once never see each other's mounts.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRISAdapter.h"
#include "DataLinkTestSupport.h"
#include "FuseTestSupport.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "deploy/CISOMounter.h"

using vantis::test::BxoSimHarness;
using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::writeFile;

namespace {

const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/1/";
const char kFloppy[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
const char kOwnMountPoint[] = "/media/qorvavantisvmediaiso";

std::string root() {
  return vantis::pathRoot();
}
std::string rooted(const std::string &path) {
  return root() + path;
}
QStringList qlist(const std::vector<std::string> &items) {
  QStringList list;
  for (const std::string &item : items) list.append(QString::fromStdString(item));
  return list;
}
std::string mountListing() {
  return runProgram({"mount"}).output;
}
int umountCalls() {
  const std::string log = rooted("/fake/umount/calls.log");
  if (!fileExists(log)) return 0;
  const std::string text = readFile(log);
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class ISOMounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VANTIS_TIME_SCALE", "50", 1);
    ASSERT_FALSE(vantis::test::prepareWorkFolder(m_log).empty());
    m_fuseReason = vantis::test::fuseUnusableReason();
  }
  void TearDown() override {
    m_guard.reset();
    m_adapter.reset();
    m_sim.reset();
    m_log.stop();
  }
  // A fresh host and controller: no drives, no mounts, no fixtures.
  void startHost() {
    m_guard.reset();
    m_adapter.reset();
    m_sim.reset();
    for (const char *folder : {"/fake", "/media", "/proc", "/sys"}) vantis::test::removeTree(rooted(folder));
    m_sim = std::make_unique<BxoSimHarness>(std::vector<std::string>{"--generation", "4"});
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
    m_adapter = std::make_unique<CRISAdapter>(QStringLiteral("/opt/vantis/bin"), false, true);
    m_guard =
        std::make_unique<vantis::test::UnmountGuard>(vantis::test::UnmountGuard{rooted(kOwnMountPoint)});
  }
  // The bundle image of the builder (made once per test); empty when FUSE
  // or the image tools are missing.
  const std::string &bundleImage() {
    if (!m_image.empty() || !m_fuseReason.empty()) return m_image;
    const std::string tree = rooted("/bundle-tree");
    const std::string iso = rooted("/bundle.iso");
    const auto built =
        runProgram({"sh", vantis::test::sourceDir() + "/sim/bundle/make-bundle.sh", tree, "--iso", iso});
    EXPECT_EQ(built.exitCode, 0) << built.output;
    if (built.exitCode == 0) m_image = iso;
    return m_image;
  }
  bool inserted(const char *member) const {
    const std::string reply = m_sim->control(std::string("rest-get ") + member);
    const auto blank = reply.rfind(' ');
    const std::string doc =
        blank == std::string::npos ? std::string() : BxoSimHarness::unhex(reply.substr(blank + 1));
    return doc.find("\"Inserted\":true") != std::string::npos;
  }
  // The log written since `from` (a length of the log text).
  std::string logSince(std::size_t from) const { return m_log.text().substr(from); }

  vantis::test::MainLogCapture m_log;
  std::unique_ptr<BxoSimHarness> m_sim;
  std::unique_ptr<CRISAdapter> m_adapter;
  std::unique_ptr<vantis::test::UnmountGuard> m_guard;
  std::string m_fuseReason;
  std::string m_image;
};

// One insert and its eject. `paths` names the expected mount paths: "auto"
// the host's own mount folder, "usb" the floppy's, "own" the mounter's.
struct MountCase {
  const char *name;
  const char *kind;
  const char *plan;         // vmedia-host options; "{iso}" is the bundle image
  const char *autoContent;  // a folder made in the host's mount folder, or ""
  const char *url;          // "{iso}" is file:// and the bundle image
  const char *prepare;      // "busy", "refuse", "mount-rc" or ""
  int result;
  std::vector<std::string> paths;
  bool insertedAfter;  // the controller's medium after mountISO
  const char *logged;
  const char *notLogged;
};

std::string substitute(std::string text, const std::string &image) {
  for (auto at = text.find("{iso}"); at != std::string::npos; at = text.find("{iso}"))
    text.replace(at, 5, image);
  return text;
}

}  // namespace

TEST_F(ISOMounterTest, InsertFindOrMountAndEject) {
  const std::vector<MountCase> cases = {
      {"host mounts a bundle with packages",
       "DVD",
       "automount=/media/auto",
       "packages",
       "http://depot/spp.iso",
       "",
       0,
       {"auto"},
       true,
       "Found a new path",
       "No new mount points found"},
      {"host mounts a bundle with qorva/swpackages",
       "DVD",
       "automount=/media/auto",
       "qorva/swpackages",
       "http://depot/spp.iso",
       "",
       0,
       {"auto"},
       true,
       "Found a new path",
       "No new mount points found"},
      {"host mount without a bundle folder, then the own mount",
       "DVD",
       "automount=/media/auto image={iso}",
       "docs",
       "http://depot/spp.iso",
       "",
       0,
       {"auto", "own"},
       true,
       "Mounted /dev/sr",
       "Error in getting drive letter"},
      {"a decoy drive, then the virtual DVD",
       "DVD",
       "decoy=Generic",
       "",
       "{iso}",
       "",
       0,
       {"own"},
       true,
       "is not an Bxo virtual device",
       "Found a new path"},
      {"virtual media busy",
       "DVD",
       "",
       "",
       "{iso}",
       "busy",
       29,
       {},
       false,
       "Bxo Virtual Media is busy",
       "Waiting 15s"},
      {"insert refused",
       "DVD",
       "",
       "",
       "{iso}",
       "refuse",
       1,
       {},
       false,
       "Failed to mount iso",
       "Waiting 15s"},
      {"no new drive",
       "Floppy",
       "",
       "",
       "http://depot/nothing-there",
       "",
       1,
       {},
       false,
       "No new Virtual DVD-ROM devices are created",
       "Found a new path"},
      {"the host's mount fails",
       "DVD",
       "",
       "",
       "{iso}",
       "mount-rc",
       1,
       {},
       false,
       "Mount command failed with status",
       "Mounted /dev/sr"},
      {"no drive of the controller",
       "DVD",
       "vendor=Other",
       "",
       "{iso}",
       "",
       1,
       {},
       true,
       "is not an Bxo virtual device",
       "Mounting virtual media"},
      {"floppy mounted by the host",
       "Floppy",
       "usbmount=/media/usb1",
       "",
       "http://depot/keys",
       "",
       0,
       {"usb"},
       true,
       "Found a new path",
       "No new mount points found"},
  };
  std::vector<std::string> skipped;
  for (const MountCase &c : cases) {
    SCOPED_TRACE(c.name);
    const bool needsImage =
        std::string(c.plan).find("{iso}") != std::string::npos || std::string(c.url) == "{iso}";
    if (needsImage && bundleImage().empty()) {
      skipped.push_back(c.name);
      continue;
    }
    startHost();
    const std::string image = needsImage ? bundleImage() : std::string();
    if (*c.plan != '\0') {
      ASSERT_TRUE(m_sim->controlOk(std::string("vmedia-host ") + c.kind + " " + substitute(c.plan, image)));
    }
    if (*c.autoContent != '\0') makeDirs(rooted(std::string("/media/auto/") + c.autoContent));
    ASSERT_TRUE(m_sim->controlOk("media-put keys/installset.json " + BxoSimHarness::hex("{}\n")));
    const std::string prepare = c.prepare;
    if (prepare == "busy") {
      ASSERT_TRUE(m_sim->controlOk("vmedia-busy on"));
    }
    if (prepare == "refuse") {
      ASSERT_TRUE(m_sim->controlOk(std::string("rest-status 500 count=10 method=PATCH path=") + kDvd));
    }
    if (prepare == "mount-rc") writeFile(rooted("/fake/mount/rc"), "32\n");

    const std::size_t from = m_log.text().size();
    CISOMounter mounter(*m_adapter);
    QStringList paths{QStringLiteral("stale")};
    const std::string url = std::string(c.url) == "{iso}" ? "file://" + image : c.url;
    EXPECT_EQ(mounter.mountISO(QString::fromStdString(url), paths, c.kind), c.result);

    std::vector<std::string> expected;
    for (const std::string &path : c.paths)
      expected.push_back(rooted(path == "auto"  ? "/media/auto"
                                : path == "usb" ? "/media/usb1"
                                                : kOwnMountPoint));
    EXPECT_EQ(paths, qlist(expected));
    const char *member = std::string(c.kind) == "DVD" ? kDvd : kFloppy;
    EXPECT_EQ(inserted(member), c.insertedAfter);
    const std::string log = logSince(from);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find(c.notLogged), std::string::npos) << log;
    const bool ownMount = std::find(c.paths.begin(), c.paths.end(), "own") != c.paths.end();
    const std::string listing = mountListing();
    EXPECT_EQ(listing.find(rooted(kOwnMountPoint)) != std::string::npos, ownMount) << listing;
    if (ownMount) {
      // The bundle's files, read through fuseiso.
      EXPECT_EQ(readFile(rooted(kOwnMountPoint) + "/packages/bp000.xml"),
                readFile(rooted("/bundle-tree/packages/bp000.xml")));
    }
    if (prepare == "mount-rc") {
      EXPECT_FALSE(fileExists(rooted(kOwnMountPoint)));
    }
    if (prepare == "busy") {
      ASSERT_TRUE(m_sim->controlOk("vmedia-busy off"));
    }
    if (prepare == "refuse") {
      ASSERT_TRUE(m_sim->controlOk("rest-faults-clear"));
    }

    // The eject: the own mount goes first, then the controller's medium and
    // whatever the host showed of it.
    const int umountsBefore = umountCalls();
    EXPECT_EQ(mounter.disMount(c.kind), 0);
    EXPECT_EQ(umountCalls() - umountsBefore, ownMount ? 1 : 0);
    EXPECT_FALSE(inserted(member));
    const std::string after = mountListing();
    EXPECT_EQ(after.find(rooted(kOwnMountPoint)), std::string::npos) << after;
    EXPECT_EQ(after.find(rooted("/media/auto")), std::string::npos) << after;
    EXPECT_EQ(after.find(rooted("/media/usb1")), std::string::npos) << after;
    EXPECT_FALSE(fileExists(rooted(kOwnMountPoint)));
  }
  // The other cases ran; say which could not.
  if (!skipped.empty())
    GTEST_SKIP() << "FUSE is not usable here (" << m_fuseReason << "); not run: " << skipped.size()
                 << " cases that mount the bundle image, the first \"" << skipped.front() << "\"";
}

// The mounter remembers its own mount: after a later insert that the host
// mounted itself, the next eject still unmounts the own mount point.
TEST_F(ISOMounterTest, OwnMountIsUnmountedAfterALaterInsert) {
  if (bundleImage().empty()) GTEST_SKIP() << m_fuseReason;
  startHost();
  CISOMounter mounter(*m_adapter);
  QStringList paths;
  ASSERT_EQ(mounter.mountISO(QString::fromStdString("file://" + bundleImage()), paths, "DVD"), 0);
  ASSERT_EQ(paths, qlist({rooted(kOwnMountPoint)}));

  makeDirs(rooted("/media/auto/packages"));
  ASSERT_TRUE(m_sim->controlOk("vmedia-host DVD automount=/media/auto"));
  ASSERT_EQ(mounter.mountISO("http://depot/spp.iso", paths, "DVD"), 0);
  EXPECT_EQ(paths, qlist({rooted("/media/auto")}));
  EXPECT_NE(mountListing().find(rooted(kOwnMountPoint)), std::string::npos);

  EXPECT_EQ(mounter.disMount("DVD"), 0);
  EXPECT_EQ(umountCalls(), 1);
  EXPECT_EQ(mountListing().find(rooted(kOwnMountPoint)), std::string::npos);
  EXPECT_FALSE(inserted(kDvd));
}

// The floppy search over the host's listing: the "usb" lines give the
// candidates, the first one holding a matching file is the answer.
TEST_F(ISOMounterTest, FloppySearch) {
  struct FloppyCase {
    const char *name;
    std::vector<std::string> lines;  // "{root}" is the path root
    std::vector<std::string> files;  // under the root
    int result;
    std::string path;  // under the root, or ""
    std::string devicePaths;
  };
  const std::vector<FloppyCase> cases = {
      {"one usb line",
       {"/dev/sdb on {root}/media/f1 type vfat (rw,usb)"},
       {"/media/f1/InstallSet.json"},
       1,
       "/media/f1",
       "{root}/media/f1 "},
      {"the second of two holds the file",
       {"/dev/sda1 on {root}/boot type ext4 (rw)", "/dev/sdb on {root}/media/f1 type vfat (rw,usb)",
        "/dev/sdc on {root}/media/f2 type vfat (rw,usb)"},
       {"/media/f1/other.txt", "/media/f2/installset.json", "/boot/installset.json"},
       1,
       "/media/f2",
       "{root}/media/f1 {root}/media/f2 "},
      {"none holds a match",
       {"/dev/sdb on {root}/media/f1 type vfat (rw,usb)"},
       {"/media/f1/other.txt"},
       1,
       "",
       "{root}/media/f1 "},
      {"no usb line", {"/dev/sda1 on {root}/boot type ext4 (rw)"}, {"/boot/installset.json"}, 0, "", ""},
  };
  auto withRoot = [](std::string text) {
    for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}"))
      text.replace(at, 6, root());
    return text;
  };
  for (const FloppyCase &c : cases) {
    SCOPED_TRACE(c.name);
    vantis::test::removeTree(rooted("/media"));
    vantis::test::removeTree(rooted("/boot"));
    std::string table;
    for (const std::string &line : c.lines) table += withRoot(line) + "\n";
    writeFile(rooted("/fake/mount/table"), table);
    for (const std::string &file : c.files) writeFile(rooted(file), "{}\n");
    EXPECT_EQ(CISOMounter::getFloppyDevicePath().toStdString(), withRoot(c.devicePaths));
    QString path = QStringLiteral("stale");
    EXPECT_EQ(CISOMounter::findFloppyMountedPath(path, {QStringLiteral("installset.json")}), c.result);
    EXPECT_EQ(path.toStdString(), c.path.empty() ? std::string() : rooted(c.path));
  }
  EXPECT_TRUE(m_log.contains("No mount points available for usb"));
  EXPECT_TRUE(m_log.contains("Available mount points for usb are"));
}

// The floppy inserted through the controller is found where the host shows it.
TEST_F(ISOMounterTest, InsertedFloppyIsFound) {
  startHost();
  // Plans the simulator refuses: an unknown kind, an option of the other
  // kind, a folder that is relative or leaves the root.
  for (const char *plan :
       {"vmedia-host BluRay", "vmedia-host Floppy decoy=x", "vmedia-host DVD usbmount=/media/x",
        "vmedia-host DVD automount=media/x", "vmedia-host Floppy usbmount=/media/../x"})
    EXPECT_FALSE(m_sim->controlOk(plan)) << plan;
  ASSERT_TRUE(m_sim->controlOk("media-put keys/installset.json " + BxoSimHarness::hex("{}\n")));
  ASSERT_TRUE(m_sim->controlOk("vmedia-host Floppy usbmount=/media/usb1"));
  CISOMounter mounter(*m_adapter);
  QStringList paths;
  ASSERT_EQ(mounter.mountISO("http://depot/keys", paths, "Floppy"), 0);
  QString path;
  EXPECT_EQ(CISOMounter::findFloppyMountedPath(path, {QStringLiteral("installset.json")}), 1);
  EXPECT_EQ(path.toStdString(), rooted("/media/usb1"));
  EXPECT_EQ(mounter.disMount("Floppy"), 0);
  EXPECT_EQ(CISOMounter::findFloppyMountedPath(path, {QStringLiteral("installset.json")}), 0);
  EXPECT_FALSE(fileExists(rooted("/media/usb1")));
}
