// The controller's virtual NIC found in the SMBIOS host-interface record,
// and its connectivity check against a real listening socket.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "VnicTestRecord.h"
#include "qorvasrv/RetCode.h"

namespace {

using vnictest::Protocol;

// A TCP listener on a free port of 127.0.0.1.
class Listener {
 public:
  // Nobody ever calls accept: the kernel completes connections to a listening socket by itself,
  // which is all a connectivity check needs. On failure the port stays 0, which the test using it
  // checks for.
  Listener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(m_fd, 4) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
      m_port = ntohs(address.sin_port);
  }
  ~Listener() { Close(); }
  // Resetting the descriptor to -1 makes a second call harmless, so the destructor does not close
  // a number that may meanwhile belong to another file.
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  std::uint16_t Port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

class VnicTest : public ::testing::Test {
 protected:
  // The loaded table outlasts a test, so an empty one replaces it.
  void TearDown() override { vnictest::loadTable({}); }
};

// Only the port is set here; the addresses and the name come from the defaults of the test record.
// The device ID and the subnet are expected to be empty even though the NIC exists.
TEST_F(VnicTest, RecordGivesAddressesPortAndName) {
  Protocol protocol;
  protocol.port = 8443;
  ASSERT_TRUE(vnictest::loadTable({vnictest::hostInterface({protocol})}));
  EXPECT_TRUE(Bxo::VNIC::Exists());
  EXPECT_EQ(Bxo::VNIC::GetIPAddress(), "127.0.0.1");
  EXPECT_EQ(Bxo::VNIC::GetHostAddress(), "169.254.95.120");
  EXPECT_EQ(Bxo::VNIC::GetServicePort(), 8443);
  EXPECT_EQ(Bxo::VNIC::GetFQDN(), "bxo.vnic.test");
  EXPECT_EQ(Bxo::VNIC::GetDeviceID(), "");
  EXPECT_EQ(Bxo::VNIC::GetSubnet(), "");
}

// Host format 2 selects the 16-byte IPv6 form, and the run of zero bytes is shortened to "::" in
// the text. The service address keeps its IPv4 default, since an IPv6 one would make the record
// unusable.
TEST_F(VnicTest, HostAddressInIPv6Form) {
  Protocol protocol;
  protocol.hostFormat = 2;
  protocol.hostAddress = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  ASSERT_TRUE(vnictest::loadTable({vnictest::hostInterface({protocol})}));
  EXPECT_EQ(Bxo::VNIC::GetHostAddress(), "fe80::2");
}

TEST_F(VnicTest, RecordsThatGiveNoNic) {
  Protocol v6;
  v6.serviceFormat = 2;
  v6.serviceAddress = std::vector<std::uint8_t>(16, 0);
  Protocol notRedfish;
  notRedfish.type = 2;
  Protocol tooShort;
  // One byte less than the 92 that FirstUsableProtocolRecordIsChosen uses for a record that is
  // accepted.
  tooShort.dataLength = 91;
  const std::vector<smbiosimage::Record> cases[] = {
      {vnictest::hostInterface({v6})},
      {vnictest::hostInterface({notRedfish})},
      {vnictest::hostInterface({tooShort})},
      {vnictest::hostInterface({Protocol()}, 3)},        // not a USB network interface
      {vnictest::hostInterface({Protocol()}, 2, 0x41)},  // not a network host interface
      {},
  };
  for (const auto &records : cases) {
    SCOPED_TRACE(records.size());
    vnictest::loadTable(records);
    EXPECT_FALSE(Bxo::VNIC::Exists());
    // Without a NIC the port falls back to 443, the HTTPS default, so a port alone does not show
    // that a NIC was found.
    EXPECT_EQ(Bxo::VNIC::GetServicePort(), 443);
    EXPECT_EQ(Bxo::VNIC::GetIPAddress(), "");
    EXPECT_EQ(Bxo::VNIC::GetFQDN(), "");
    EXPECT_FALSE(Bxo::VNIC::ReadyToUse(true));
    // "Not found" means there is no NIC at all; one that exists but does not answer gives "not
    // supported", as the last test shows.
    EXPECT_EQ(Bxo::VNIC::ConfigureOSNetworkStack(), QORVASRV_E_NOT_FOUND);
  }
}

TEST_F(VnicTest, FirstUsableProtocolRecordIsChosen) {
  // Two records must fit in the formatted area's 255 bytes.
  Protocol v6;
  v6.serviceFormat = 2;
  v6.hostName.clear();
  // Two such records hold 2 * 92 = 184 bytes of data, which leaves room for their headers within
  // the 255.
  v6.dataLength = 92;
  Protocol second;
  second.serviceAddress = {10, 1, 2, 3};
  second.hostName.clear();
  second.dataLength = 92;
  ASSERT_TRUE(vnictest::loadTable({vnictest::hostInterface({v6, second})}));
  // The first record has an IPv6 service address and is passed over, so the search must go on to
  // the second instead of giving up.
  EXPECT_EQ(Bxo::VNIC::GetIPAddress(), "10.1.2.3");
}

TEST_F(VnicTest, TruncatedRecordIsNotReadPastItsEnd) {
  smbiosimage::Record record = vnictest::hostInterface({Protocol()});
  // Cutting 20 bytes off the end leaves the lengths inside the record as they were, so a parser
  // has to compare them with the bytes really present.
  record.body.resize(record.body.size() - 20);  // the protocol record claims more than is there
  vnictest::loadTable({record});
  EXPECT_FALSE(Bxo::VNIC::Exists());
}

// The steps build on each other: the first call connects and stores its answer, which must then
// survive the closing of the listener until a call with true connects again.
TEST_F(VnicTest, ReadinessIsCheckedByConnectingAndCached) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  Protocol protocol;
  protocol.port = listener.Port();
  ASSERT_TRUE(vnictest::loadTable({vnictest::hostInterface({protocol})}));
  EXPECT_TRUE(Bxo::VNIC::ReadyToUse(false));
  EXPECT_EQ(Bxo::VNIC::ConfigureOSNetworkStack(), QORVASRV_OK);

  listener.Close();
  EXPECT_TRUE(Bxo::VNIC::ReadyToUse(false));  // the cached answer
  EXPECT_FALSE(Bxo::VNIC::ReadyToUse(true));  // a refused connection is no success
  // The forced check replaced the stored answer, so the NIC now counts as present but unreachable.
  EXPECT_EQ(Bxo::VNIC::ConfigureOSNetworkStack(), QORVASRV_E_NOT_SUPPORTED);
}

}  // namespace
