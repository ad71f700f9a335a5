#pragma once
// SMBIOS host-interface records (type 42) for the virtual-NIC tests: a USB
// network interface with Redfish-over-IP protocol records, loaded into the
// process-wide SMBIOS table.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../sim/smbios/SmbiosImage.h"
#include "qorvasrv/SMBIOS.h"
#include "qorvasrv/VNIC.h"

namespace vnictest {

struct Protocol {
  std::uint8_t type = 4;  // Redfish over IP
  std::uint8_t serviceFormat = 1;
  std::vector<std::uint8_t> serviceAddress = {127, 0, 0, 1};
  std::uint16_t port = 443;
  std::uint8_t hostFormat = 1;
  std::vector<std::uint8_t> hostAddress = {169, 254, 95, 120};
  std::string hostName = "bxo.vnic.test";
  std::size_t dataLength = 120;  // room for a host name of 29 characters
};

inline std::vector<std::uint8_t> protocolRecord(const Protocol &p) {
  std::vector<std::uint8_t> data(p.dataLength, 0);
  auto put = [&data](std::size_t at, const void *bytes, std::size_t count) {
    if (at + count <= data.size()) std::memcpy(&data[at], bytes, count);
  };
  put(17, &p.hostFormat, 1);
  put(18, p.hostAddress.data(), p.hostAddress.size());
  put(51, &p.serviceFormat, 1);
  put(52, p.serviceAddress.data(), p.serviceAddress.size());
  put(84, &p.port, 2);  // host byte order, as the record holds it
  const auto nameLength = static_cast<std::uint8_t>(p.hostName.size());
  put(90, &nameLength, 1);
  put(91, p.hostName.data(), p.hostName.size());
  data.insert(data.begin(), {p.type, static_cast<std::uint8_t>(p.dataLength)});
  return data;
}

// A type-42 record with the protocol records; `deviceType` 2 is USB.
inline smbiosimage::Record hostInterface(const std::vector<Protocol> &protocols, std::uint8_t deviceType = 2,
                                         std::uint8_t interfaceType = 0x40) {
  smbiosimage::Record record;
  record.type = 42;
  record.handle = 0x2A00;
  // Interface type, 9 bytes of interface data (device type first), then the protocol records.
  record.body = {interfaceType, 9, deviceType, 0, 0, 0, 0, 0, 0, 0, 0};
  record.body.push_back(static_cast<std::uint8_t>(protocols.size()));
  for (const Protocol &p : protocols) {
    const std::vector<std::uint8_t> bytes = protocolRecord(p);
    record.body.insert(record.body.end(), bytes.begin(), bytes.end());
  }
  return record;
}

// Loads a table of the records and makes the virtual NIC look again.
inline bool loadTable(const std::vector<smbiosimage::Record> &records) {
  std::vector<smbiosimage::Record> all = records;
  all.push_back(smbiosimage::endOfTable());
  const std::vector<std::uint8_t> table = smbiosimage::table(all);
  Bxo::VNIC::ForgetForTesting();
  return qorvasrv::SMBios.LoadFromImage(table.data(), table.size());
}

}  // namespace vnictest
