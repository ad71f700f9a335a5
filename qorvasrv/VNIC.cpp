/*
 * Finds the controller's network interface in the SMBIOS table and tests whether its service
 * accepts a connection. The public methods share one process-wide state, which Exists fills on
 * first success. They call Exists before reading an address, port or name, so callers need no
 * set-up call. ReadyToUse adds a connection test and keeps its result beside the record data.
 */
#include "qorvasrv/VNIC.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/NetSocket.h"
#include "qorvasrv/RetCode.h"
#include "qorvasrv/SMBIOS.h"

namespace Bxo {
namespace {

// The management-controller host-interface record (SMBIOS type 42), in the
// layout the firmware gives it for a REST host interface.
constexpr int kHostInterfaceType = 42;
constexpr std::uint8_t kNetworkHostInterface = 0x40;
constexpr std::uint8_t kUsbNetworkInterface = 2;
constexpr std::uint8_t kRedfishOverIp = 4;
constexpr std::uint8_t kAddressIPv4 = 1;
constexpr int kConnectLimitMs = 10000;

// Offsets in the Redfish-over-IP protocol data.
constexpr std::size_t kHostAddressFormat = 17;
// Both address fields are 16 bytes wide whatever the format; an IPv4 address uses the first four.
constexpr std::size_t kHostAddress = 18;
constexpr std::size_t kServiceAddressFormat = 51;
constexpr std::size_t kServiceAddress = 52;
constexpr std::size_t kServicePort = 84;
constexpr std::size_t kHostNameLength = 90;
constexpr std::size_t kHostName = 91;

// The fields from hostFormat to hostName mean something only once found is true, and ready only
// once checked is true.
struct NicState {
  bool found = false;
  std::uint8_t hostFormat = 0;
  std::uint8_t hostAddress[16] = {};
  std::uint8_t serviceFormat = 0;
  std::uint8_t serviceAddress[16] = {};
  std::uint16_t servicePort = 0;
  ustl::string hostName;
  bool checked = false;
  bool ready = false;
};

NicState &state() {
  static NicState nic;
  return nic;
}

// Reads the chosen protocol record (its data and length) into the state.
void takeProtocolData(const std::uint8_t *data, std::size_t length, NicState &nic) {
  // findNic must have checked that length is above 91, so that the fixed offsets up to kHostName
  // lie inside the data.
  nic.hostFormat = data[kHostAddressFormat];
  std::memcpy(nic.hostAddress, data + kHostAddress, sizeof nic.hostAddress);
  nic.serviceFormat = data[kServiceAddressFormat];
  std::memcpy(nic.serviceAddress, data + kServiceAddress, sizeof nic.serviceAddress);
  // Copied bytewise because the field may be unaligned in the record. The value is taken in the
  // host's byte order.
  std::memcpy(&nic.servicePort, data + kServicePort, sizeof nic.servicePort);
  const std::size_t nameLength = data[kHostNameLength];
  // The stated name length is capped by what the record really holds: with 100 data bytes, 9
  // remain after offset 91, so a stated length of 20 copies 9.
  const std::size_t available = length - kHostName;
  nic.hostName.assign(reinterpret_cast<const char *>(data + kHostName),
                      nameLength < available ? nameLength : available);
  const std::size_t nul = nic.hostName.find('\0');
  if (nul != ustl::npos) nic.hostName.erase(nul);
  nic.found = true;
}

// Every read stays inside the record's formatted area.
bool findNic(NicState &nic) {
  // Only the record at index 0 is examined.
  const qorvasrv::SMBIOS_RECORD *record = qorvasrv::SMBios.GetRecordByType(kHostInterfaceType, 0);
  if (record == nullptr) return false;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(record);
  const std::size_t length = record->Length;
  // The length test comes first because bytes 4 to 6 are read right after it. They follow the
  // four-byte SMBIOS header.
  if (length < 7 || bytes[4] != kNetworkHostInterface || bytes[5] <= 7 || bytes[6] != kUsbNetworkInterface)
    return false;
  // Byte 5 gives the size of the device data that starts at byte 6; the protocol count follows
  // that data. With a size of 9, the count is at byte 15 and the first protocol record at byte 16.
  std::size_t position = 6 + static_cast<std::size_t>(bytes[5]);
  if (position >= length) return false;
  std::size_t count = bytes[position++];
  // Each protocol record starts with a type byte and a length byte, and both must fit before they
  // are read. The loop ends at the stated count or the end of the record, whichever comes first.
  for (; count > 0 && position + 2 <= length; --count) {
    const std::uint8_t type = bytes[position];
    const std::size_t dataLength = bytes[position + 1];
    const std::uint8_t *data = bytes + position + 2;
    if (position + 2 + dataLength > length) return false;
    // The size test must stay ahead of the read at offset 51. A record of another type, size or
    // address format is stepped over.
    if (type == kRedfishOverIp && dataLength > 91 && data[kServiceAddressFormat] == kAddressIPv4) {
      takeProtocolData(data, dataLength, nic);
      return true;
    }
    position += 2 + dataLength;
  }
  return false;
}

ustl::string addressText(std::uint8_t format, const std::uint8_t *address) {
  // Any format other than IPv4 is printed as an IPv6 address from all 16 bytes.
  if (format == kAddressIPv4)
    return ustl::WUFormatA("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, address, text, sizeof text) == nullptr) return "[0::0]";
  return text;
}

bool verifyConnectivity(const NicState &nic) {
  // A record that gives port 0 is tested on 443.
  const int port = nic.servicePort != 0 ? nic.servicePort : 443;
  const ustl::string address = addressText(nic.serviceFormat, nic.serviceAddress);
  const int fd = qorvasrv::ConnectTcp(address.c_str(), port, kConnectLimitMs, nullptr);
  // Only the success of the connection matters, so the socket is closed at once.
  if (fd >= 0) close(fd);
  QDEBUG(DEBUG_LEVEL_INFO, "Bxo::VNIC::VerifyConnectivity: %s\n", fd >= 0 ? "connected" : "no connection");
  return fd >= 0;
}

}  // namespace

bool VNIC::Exists() {
  NicState &nic = state();
  // A failed search is not remembered: the next call reads the table again, while a success is
  // kept.
  return nic.found || findNic(nic);
}

bool VNIC::ReadyToUse(bool checkAgain) {
  NicState &nic = state();
  // This must precede the connection test, since it fills in the address and port that the test
  // uses.
  if (!Exists()) return false;
  if (nic.checked && !checkAgain) return nic.ready;
  nic.ready = verifyConnectivity(nic);
  nic.checked = true;
  return nic.ready;
}

int VNIC::ConfigureOSNetworkStack() {
  if (!Exists()) return QORVASRV_E_NOT_FOUND;
  return ReadyToUse(false) ? QORVASRV_OK : QORVASRV_E_NOT_SUPPORTED;
}

int VNIC::GetServicePort() {
  return Exists() ? state().servicePort : 443;
}

ustl::string VNIC::GetIPAddress() {
  return Exists() ? addressText(state().serviceFormat, state().serviceAddress) : ustl::string();
}

ustl::string VNIC::GetHostAddress() {
  return Exists() ? addressText(state().hostFormat, state().hostAddress) : ustl::string();
}

ustl::string VNIC::GetFQDN() {
  return Exists() ? state().hostName : ustl::string();
}

ustl::string VNIC::GetDeviceID() {
  return ustl::string();
}

ustl::string VNIC::GetSubnet() {
  return ustl::string();
}

void VNIC::ForgetForTesting() {
  // Replacing the whole state also drops the cached connection result, which belonged to the old
  // record.
  state() = NicState();
}

}  // namespace Bxo
