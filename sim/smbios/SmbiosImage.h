#pragma once
// Builds synthetic SMBIOS images: records with a formatted area and strings,
// written as a structure table or as a device-node image (a 31-byte entry
// point followed by the table). Shared by the tests and make-smbios-image.

#include <cstdint>
#include <string>
#include <vector>

namespace smbiosimage {

struct Record {
  std::uint8_t type = 0;
  std::uint16_t handle = 0;
  // Formatted area after the 4-byte header; the header's length byte is
  // 4 + body.size() unless lengthOverride is set.
  std::vector<std::uint8_t> body;
  std::vector<std::string> strings;
  int lengthOverride = -1;
  bool closeStrings = true;  // false leaves the string area without its double NUL
};

inline std::vector<std::uint8_t> encode(const Record &record) {
  std::vector<std::uint8_t> out;
  out.push_back(record.type);
  out.push_back(static_cast<std::uint8_t>(record.lengthOverride >= 0 ? record.lengthOverride
                                                                     : 4 + record.body.size()));
  out.push_back(static_cast<std::uint8_t>(record.handle & 0xFF));
  out.push_back(static_cast<std::uint8_t>(record.handle >> 8));
  out.insert(out.end(), record.body.begin(), record.body.end());
  for (const auto &text : record.strings) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  if (record.closeStrings) {
    if (record.strings.empty()) out.push_back(0);
    out.push_back(0);
  }
  return out;
}

inline std::vector<std::uint8_t> table(const std::vector<Record> &records) {
  std::vector<std::uint8_t> out;
  for (const auto &record : records) {
    const auto bytes = encode(record);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// The device-node form: an entry point of 31 bytes (anchor "_SM_"), then the table.
inline std::vector<std::uint8_t> nodeImage(const std::vector<std::uint8_t> &structureTable) {
  std::vector<std::uint8_t> out(31, 0);
  out[0] = '_';
  out[1] = 'S';
  out[2] = 'M';
  out[3] = '_';
  out.insert(out.end(), structureTable.begin(), structureTable.end());
  return out;
}

// A formatted area of the given size, zero-filled, with bytes set at offsets
// counted from the record's start (so offset 4 is body[0]).
inline std::vector<std::uint8_t> body(std::size_t recordLength,
                                      const std::vector<std::pair<int, std::uint8_t>> &bytes) {
  std::vector<std::uint8_t> out(recordLength > 4 ? recordLength - 4 : 0, 0);
  for (const auto &entry : bytes)
    if (entry.first >= 4 && static_cast<std::size_t>(entry.first - 4) < out.size()) out[entry.first - 4] = entry.second;
  return out;
}

inline Record tpmStatus(std::uint8_t status, std::uint8_t type = 0, int length = 7) {
  Record record;
  record.type = 224;
  record.handle = 0xE000;
  record.body = body(static_cast<std::size_t>(length), {{4, status}, {6, type}});
  return record;
}

inline Record endOfTable() {
  Record record;
  record.type = 127;
  record.handle = 0xFFFF;
  return record;
}

}  // namespace smbiosimage
