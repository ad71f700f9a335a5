// The simulated controller's manager resources seen from a client of its
// own: the managers tree, the clock, and virtual media with what an insert
// makes appear on the host (under the test's path root).
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "BxoSimHarness.h"
#include "SimClient.h"
#include "SimRestTest.h"
#include "TestSupport.h"

namespace {

using vantis::test::BxoSimHarness;
using vantis::test::fileExists;
using vantis::test::readFile;
using vantis::test::writeFile;
using namespace vantis::test::simclient;

// Both paths are spelled just as the collection's member links, trailing slash included, so the
// tests use them for requests and for the expected reply text.
constexpr const char *kDvd = "/redfish/v1/Managers/1/VirtualMedia/1/";
constexpr const char *kFloppy = "/redfish/v1/Managers/1/VirtualMedia/2/";

// Changes go in through REST and control commands, and the tests then read the files a host would
// see. The helpers below turn host paths into paths under the simulator's root.
class BxoSimManagersTest : public SimRestTest {
 protected:
  // Tests of one process share the path root: each starts with a host of its own.
  void SetUp() override {
    // This comes before the base set-up. The DVD test, for one, leaves a drive list naming sr0;
    // with that still there, the busy test's insert would show up as sr1 instead of the sr0 it
    // expects.
    for (const char *folder : {"/proc", "/sys", "/media", "/fake"}) vantis::test::removeTree(root(folder));
    // A fatal assertion in the base set-up returns only from that function; the macro makes this
    // one stop as well.
    ASSERT_NO_FATAL_FAILURE(SimRestTest::SetUp());
  }
  HttpReply patch(const std::string &path, const std::string &body) {
    return m_rest->send("PATCH", path, body);
  }
  // The path must begin with a slash, while fake() below takes one without.
  std::string root(const std::string &path) const { return m_sim.root() + path; }
  std::string fake(const std::string &path) const { return m_sim.root() + "/fake/mount/" + path; }
  // Gives the line from its label up to the newline, tabs included, or "?" when there is no such
  // label. On a last line without a newline the length wraps to a huge number, which substr cuts
  // to the rest of the text.
  std::string driveLine() const {
    const std::string info = readFile(root("/proc/sys/dev/cdrom/info"));
    const auto start = info.find("drive name:");
    return start == std::string::npos ? "?" : info.substr(start, info.find('\n', start) - start);
  }
};

// Nothing is seeded here, so these documents are the simulator's own. The comparisons are on raw
// text and so also fix the order of the fields.
TEST_F(BxoSimManagersTest, ManagerOneWithItsVirtualMediaAndSettingsIsThereFromTheStart) {
  HttpReply reply = m_rest->get("/redfish/v1/Managers/");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(
      reply.body.find("\"Members@odata.count\":1,\"Members\":[{\"@odata.id\":\"/redfish/v1/Managers/1/\"}]"),
      std::string::npos)
      << reply.body;
  reply = m_rest->get("/redfish/v1/managers/1");  // any case, slash optional
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"VirtualMedia\":{\"@odata.id\":\"/redfish/v1/Managers/1/VirtualMedia/\"}"),
            std::string::npos);
  reply = m_rest->get("/redfish/v1/Managers/1/VirtualMedia/");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"Members@odata.count\":2,\"Members\":[{\"@odata.id\":\"" + std::string(kDvd) +
                            "\"},{\"@odata.id\":\"" + kFloppy + "\"}]"),
            std::string::npos)
      << reply.body;
  reply = m_rest->get(kDvd);
  EXPECT_NE(reply.body.find("\"MediaTypes\":[\"CD\",\"DVD\"],\"Image\":null,\"Inserted\":false"),
            std::string::npos)
      << reply.body;
  reply = m_rest->get(kFloppy);
  EXPECT_NE(reply.body.find("\"MediaTypes\":[\"Floppy\",\"USBStick\"],\"Image\":null,\"Inserted\":false"),
            std::string::npos)
      << reply.body;
  reply = m_rest->get("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"CertificateLoginEnabled\":false,\"StrictCACModeEnabled\":false"),
            std::string::npos);
  // A test may change the settings like any document.
  ASSERT_EQ(patch("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
                  "{\"CertificateLoginEnabled\":true}")
                .status,
            200);
}

TEST_F(BxoSimManagersTest, ClockFollowsTheHostWithAnOffsetOrAnswersAFixedTime) {
  // Any failure gives "?", which secondsOf turns into -1, far outside the tolerance of the checks
  // below.
  const auto dateTime = [this]() {
    const HttpReply reply = m_rest->get("/redfish/v1/Managers/1/DateTime/");
    const std::string tag = "\"DateTime\":\"";
    const auto start = reply.body.find(tag);
    if (reply.status != 200 || start == std::string::npos) return std::string("?");
    // The tag is 12 characters long, so the value begins at start + 12; for 2024-03-01T12:00:05Z
    // the closing quote is 20 further on, and 20 characters are taken.
    return reply.body.substr(start + tag.size(),
                             reply.body.find('"', start + tag.size()) - start - tag.size());
  };
  // timegm reads the fields as UTC, to match the Z in the format, so the time zone of the test
  // machine does not matter.
  const auto secondsOf = [](const std::string &text) {
    std::tm tm{};
    if (!strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm)) return -1LL;
    return static_cast<long long>(timegm(&tm));
  };
  // Taken once and used for both comparisons, so the 600 seconds must also cover the time the test
  // itself takes.
  const long long now = static_cast<long long>(std::time(nullptr));
  EXPECT_LE(std::llabs(secondsOf(dateTime()) - now), 600);
  ASSERT_TRUE(m_sim.controlOk("clock-set offset=-86400"));
  // An offset is counted from the host's time: -86400 seconds is one day back.
  EXPECT_LE(std::llabs(secondsOf(dateTime()) - (now - 86400)), 600);
  ASSERT_TRUE(m_sim.controlOk("clock-set 2024-03-01T12:00:05Z"));
  EXPECT_EQ(dateTime(), "2024-03-01T12:00:05Z");
  EXPECT_EQ(dateTime(), "2024-03-01T12:00:05Z");  // fixed: it does not run on
  ASSERT_TRUE(m_sim.controlOk("clock-set not%20a%20time"));
  EXPECT_EQ(dateTime(), "not a time");
  // After offset= a number is required, while text without that prefix, as above, is served just
  // as it was given.
  EXPECT_FALSE(m_sim.controlOk("clock-set offset=soon"));
  EXPECT_FALSE(m_sim.controlOk("clock-set"));
  // A clock that does not answer: the test deletes it.
  ASSERT_TRUE(m_sim.controlOk("rest-delete /redfish/v1/Managers/1/DateTime/"));
  EXPECT_EQ(m_rest->get("/redfish/v1/Managers/1/DateTime/").status, 404);
}

TEST_F(BxoSimManagersTest, DvdInsertMakesTheNextFreeDriveAppearAndEjectTakesItAway) {
  // The host has a drive of its own already.
  writeFile(root("/proc/sys/dev/cdrom/info"),
            "CD-ROM information\n\ndrive name:\t\tsr0\ndrive speed:\t\t24\n");
  ASSERT_TRUE(m_sim.controlOk("media-put bundle.iso " + BxoSimHarness::hex("ISO")));
  // Only the last part of the URL matches the name given to media-put; the images folder is not
  // part of the stored name.
  HttpReply reply = patch(kDvd,
                          "{\"Image\":\"http://10.0.0.1/images/bundle.iso\",\"Oem\":{\"Qorva\":"
                          "{\"BootOnNextServerReset\":false}}}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_NE(reply.body.find("\"Image\":\"http://10.0.0.1/images/bundle.iso\",\"Inserted\":true"),
            std::string::npos)
      << reply.body;
  // sr0 is taken, so the insert becomes sr1, and it is put in front of the host's own drive.
  EXPECT_EQ(driveLine(), "drive name:\tsr1\tsr0");
  EXPECT_NE(readFile(root("/proc/sys/dev/cdrom/info")).find("drive speed:\t\t24\n"), std::string::npos);
  EXPECT_EQ(readFile(root("/sys/block/sr1/device/vendor")), "Qorva\n");
  EXPECT_EQ(readFile(root("/sys/block/sr1/device/model")), "Virtual DVD-ROM\n");
  // This file stands for the medium in the drive: one line with the path of the image's file.
  EXPECT_EQ(readFile(fake("devices/sr1")), m_sim.stateDir() + "/media/bundle.iso\n");

  reply = patch(kDvd, "{\"Image\":null}");
  ASSERT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"Image\":null,\"Inserted\":false"), std::string::npos) << reply.body;
  // The name line was written anew, so one tab follows the label where the test had put two.
  EXPECT_EQ(driveLine(), "drive name:\tsr0");
  EXPECT_FALSE(fileExists(root("/sys/block/sr1")));
  EXPECT_FALSE(fileExists(fake("devices/sr1")));

  // An image by file path; then one the simulator cannot find: a drive without a medium.
  const std::string iso = m_sim.root() + "/made.iso";
  writeFile(iso, "ISO2");
  ASSERT_EQ(patch(kDvd, "{\"Image\":\"file://" + iso + "\"}").status, 200);
  // A file URL is used where it lies: the line names the test's own file, not a copy in the media
  // folder.
  EXPECT_EQ(readFile(fake("devices/sr1")), iso + "\n");
  // No eject comes between the two inserts. The new image takes the place of the old one, so the
  // list still shows a single added drive, sr1.
  ASSERT_EQ(patch(kDvd, "{\"Image\":\"http://10.0.0.1/missing.iso\"}").status, 200);
  EXPECT_EQ(driveLine(), "drive name:\tsr1\tsr0");
  EXPECT_TRUE(fileExists(root("/sys/block/sr1/device/model")));
  // The drive is there but its medium is not; the line of the image before must be gone too, or
  // the host would still find the old one.
  EXPECT_FALSE(fileExists(fake("devices/sr1")));
  EXPECT_NE(m_rest->get(kDvd).body.find("\"Inserted\":true"), std::string::npos);
  ASSERT_EQ(patch(kDvd, "{\"Image\":null}").status, 200);
  EXPECT_EQ(driveLine(), "drive name:\tsr0");

  // Image takes a string or null; a number is refused.
  EXPECT_EQ(patch(kDvd, "{\"Image\":5}").status, 400);
}

TEST_F(BxoSimManagersTest, FloppyInsertShowsItsFilesAndItsMountLine) {
  // A mount the host already has, which must outlast both the insert and the eject.
  writeFile(fake("table"), "/dev/sda1 on /boot type ext4 (rw)\n");
  ASSERT_TRUE(m_sim.controlOk("media-put cfg/settings.xml " + BxoSimHarness::hex("<a/>")));
  ASSERT_TRUE(m_sim.controlOk("media-put cfg/notes%20one.txt " + BxoSimHarness::hex("n")));
  // The URL names a folder, so every file put under cfg/ appears, with the encoded space in its
  // name decoded.
  ASSERT_EQ(patch(kFloppy, "{\"Image\":\"http://10.0.0.1/cfg/\"}").status, 200);
  const std::string folder = root("/media/bxo-floppy");
  EXPECT_EQ(readFile(folder + "/settings.xml"), "<a/>");
  EXPECT_EQ(readFile(folder + "/notes one.txt"), "n");
  EXPECT_EQ(readFile(fake("table")),
            "/dev/sda1 on /boot type ext4 (rw)\n/dev/sdb on " + folder + " type vfat (rw,usb)\n");
  ASSERT_EQ(patch(kFloppy, "{\"Image\":null}").status, 200);
  EXPECT_FALSE(fileExists(folder));
  // Eject takes out only the line that the insert added.
  EXPECT_EQ(readFile(fake("table")), "/dev/sda1 on /boot type ext4 (rw)\n");

  // One folder level is accepted, as cfg/settings.xml shows; a step upwards or a second level is
  // not. The content 00 is valid, so it is the name that is refused.
  EXPECT_FALSE(m_sim.controlOk("media-put ../x 00"));
  EXPECT_FALSE(m_sim.controlOk("media-put a/b/c 00"));
}

TEST_F(BxoSimManagersTest, BusyVirtualMediaRefusesInsertsButStillEjects) {
  ASSERT_TRUE(m_sim.controlOk("media-put bundle.iso 00"));
  ASSERT_TRUE(m_sim.controlOk("vmedia-busy on"));
  HttpReply reply = patch(kDvd, "{\"Image\":\"http://10.0.0.1/bundle.iso\"}");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("Maximum number of connections are already established"), std::string::npos);
  // A refused insert changes neither the document nor, as the next line checks, the host's drives.
  EXPECT_NE(m_rest->get(kDvd).body.find("\"Image\":null,\"Inserted\":false"), std::string::npos);
  EXPECT_FALSE(fileExists(root("/sys/block/sr0")));
  // The drive is empty at this point, so ejecting nothing also succeeds.
  EXPECT_EQ(patch(kDvd, "{\"Image\":null}").status, 200);
  ASSERT_TRUE(m_sim.controlOk("vmedia-busy off"));
  EXPECT_EQ(patch(kDvd, "{\"Image\":\"http://10.0.0.1/bundle.iso\"}").status, 200);
  // This host has no drive of its own, so the first free name is sr0, not sr1 as in the DVD test.
  EXPECT_TRUE(fileExists(root("/sys/block/sr0/device/vendor")));
  EXPECT_FALSE(m_sim.controlOk("vmedia-busy maybe"));
}

}  // namespace
