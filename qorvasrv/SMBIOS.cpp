/*
 * Keeps a private copy of the SMBIOS structure table and answers lookups from it. Load takes the
 * bytes from the device node or from physical memory and hands them to LoadFromImage, which copies
 * them and has BuildIndex note the first record of each type. Lookups by type and by handle go
 * through IsValid, which loads on demand, then step from record to record with _GetNextRecord; the
 * fixed getters build on them with a type and offsets. Returned records and strings other than
 * EmptyString point into the copy, so they last until the next Reset.
 */
#include "qorvasrv/SMBIOS.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "PathRoot.h"
#include "qorvasrv/HeapUtil.h"
#include "qorvasrv/PhysicalMemory.h"

namespace qorvasrv {

namespace {

constexpr const char *kSmbiosNode = "/vmfs/devices/char/mem/smbios";
constexpr long kEntryPointLength = 31;
constexpr long kMinNodeSize = 32;
constexpr long kMaxNodeSize = 65535;
constexpr std::uint64_t kBiosAreaAddress = 0xF0000;
constexpr std::size_t kBiosAreaLength = 0x10000;

// Reads the structure table behind the node: the bytes after the entry
// point, when the node's size is plausible. Closes the node in every case.
bool ReadNode(int fd, ustl::memblock &table) {
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < kMinNodeSize || size > kMaxNodeSize) return false;
  table.resize(static_cast<std::size_t>(size - kEntryPointLength));
  std::size_t done = 0;
  // pread may return fewer bytes than asked, so the loop goes on from done; an early end or an
  // error gives up the whole table, not a shortened one.
  while (done < table.size()) {
    const ssize_t got = pread(fd, table.data() + done, table.size() - done,
                              static_cast<off_t>(kEntryPointLength + done));
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The legacy route: find the entry point in the BIOS area of physical memory
// and read the table it names.
bool ReadFromPhysicalMemory(ustl::memblock &table) {
  ustl::memblock area(kBiosAreaLength);
  if (!System::ReadPhysicalMemory(kBiosAreaAddress, area.data(), area.size())) return false;
  // The anchor is looked for at every byte offset. The second bound is the tighter one here,
  // stopping at 65508 so that the 28 bytes read from a candidate stay inside the area.
  for (std::size_t at = 0; at <= 0xFFFB && at + 28 <= area.size(); ++at) {
    if (std::memcmp(&area[at], "_SM_", 4) != 0 || std::memcmp(&area[at + 16], "_DMI_", 5) != 0) continue;
    // Length and address are stored low byte first. For the address bytes 00 10 0E 00 the loop
    // starts at the last and builds 0x000E1000.
    const std::uint16_t length = static_cast<std::uint16_t>(area[at + 22] | (area[at + 23] << 8));
    std::uint32_t address = 0;
    for (int i = 3; i >= 0; --i) address = (address << 8) | area[at + 24 + i];
    table.resize(length);
    return System::ReadPhysicalMemory(address, table.data(), table.size());
  }
  return false;
}

}  // namespace

const char SMBIOS::EmptyString[1] = {'\0'};
const std::uint8_t SMBIOS::EmptyGUID[16] = {};

SMBIOS SMBios;

SMBIOS::SMBIOS(bool loadNow) {
  if (loadNow) Load();
}

SMBIOS::~SMBIOS() { Reset(); }

// Frees the copy and the index together, since the index points into the copy. Record, area and
// string pointers into the copy become invalid, and the zero record count makes IsValid load
// again.
void SMBIOS::Reset() {
  ufree(m_table);
  ufree(static_cast<void *>(m_typeIndex));
  m_table = nullptr;
  m_typeIndex = nullptr;
  m_tableLength = 0;
  m_recordCount = 0;
}

bool SMBIOS::Load() {
  if (m_recordCount != 0) return true;
  ustl::memblock table;
  bool haveTable = false;
  const std::string node = vantis::rootedPath(kSmbiosNode);
  const int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    haveTable = ReadNode(fd, table);
    // ReadNode leaves the descriptor open on success and on failure, so it has to be closed here.
    close(fd);
  } else {
    // Used only when the node can't be opened. A node that opens but has a bad size or a read
    // error makes Load fail without this route.
    haveTable = ReadFromPhysicalMemory(table);
  }
  if (!haveTable || table.empty()) return false;
  return LoadFromImage(table.data(), table.size());
}

bool SMBIOS::LoadFromImage(const std::uint8_t *table, std::size_t length) {
  // The old table goes before the new one is checked, so a rejected image leaves the object empty.
  // The next lookup through IsValid then tries the platform's table.
  Reset();
  if (table == nullptr || length == 0 || length > static_cast<std::size_t>(kMaxNodeSize)) return false;
  m_table = static_cast<std::uint8_t *>(umalloc(length));
  std::memcpy(m_table, table, length);
  m_tableLength = static_cast<std::int32_t>(length);
  if (BuildIndex()) return true;
  Reset();
  return false;
}

// Walks the table once, counts the records and stores the first of each type. It must run with
// m_typeIndex null, which the Reset in LoadFromImage ensures: with an old index the call below
// would look up type 0 instead of giving the first record.
bool SMBIOS::BuildIndex() {
  // Before the index exists, GetFirstRecordOfType gives the table's first record.
  const SMBIOS_RECORD *record = GetFirstRecordOfType(0);
  if (record == nullptr) return false;
  m_typeIndex = static_cast<const SMBIOS_RECORD **>(ucalloc(256, sizeof(const SMBIOS_RECORD *)));
  std::int32_t count = 0;
  for (; record != nullptr; record = _GetNextRecord(record)) {
    ++count;
    // A null slot means that no record of the type has been seen, so the entries must start null
    // and a later duplicate never replaces the first.
    if (m_typeIndex[record->Type] == nullptr) m_typeIndex[record->Type] = record;
  }
  m_recordCount = count;
  return count > 0;
}

bool SMBIOS::IsValid() { return m_recordCount != 0 || Load(); }

bool SMBIOS::FitsInTable(const SMBIOS_RECORD *record) const {
  if (record == nullptr || m_table == nullptr) return false;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(record);
  if (bytes < m_table) return false;
  const std::size_t offset = static_cast<std::size_t>(bytes - m_table);
  const std::size_t length = static_cast<std::size_t>(m_tableLength);
  // The header has to fit before its length byte is used. In a table of 10 bytes a record at
  // offset 8 fails here, since 8 + 4 is more than 10.
  if (offset + sizeof(SMBIOS_RECORD) > length) return false;
  const std::uint8_t recordLength = bytes[1];
  // A length below 4 is refused because the walk would otherwise take part of the record's own
  // header for string area.
  return recordLength >= sizeof(SMBIOS_RECORD) && offset + recordLength <= length;
}

const SMBIOS_RECORD *SMBIOS::GetFirstRecordOfType(int type) {
  if (type < 0 || type > 255) return nullptr;
  if (m_typeIndex != nullptr) return m_typeIndex[type];
  const auto *first = reinterpret_cast<const SMBIOS_RECORD *>(m_table);
  return FitsInTable(first) ? first : nullptr;
}

const SMBIOS_RECORD *SMBIOS::_GetNextRecord(const SMBIOS_RECORD *record) const {
  if (!FitsInTable(record)) return nullptr;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(record);
  std::size_t at = static_cast<std::size_t>(bytes - m_table) + record->Length;
  const std::size_t length = static_cast<std::size_t>(m_tableLength);
  // The string area ends with two NUL bytes in a row; an area that is not
  // closed before the table's end ends the walk.
  for (; at + 1 < length; ++at) {
    // A record without strings has both NULs straight after its formatted area. With a record at 0
    // of length 4 followed by "A", NUL, NUL, the pair is found at 5 and the next record starts at
    // 7.
    if (m_table[at] == 0 && m_table[at + 1] == 0) {
      const auto *next = reinterpret_cast<const SMBIOS_RECORD *>(m_table + at + 2);
      return FitsInTable(next) ? next : nullptr;
    }
  }
  return nullptr;
}

const SMBIOS_RECORD *SMBIOS::GetRecordByType(int type, int n) {
  if (n < 0 || !IsValid()) return nullptr;
  for (const SMBIOS_RECORD *record = GetFirstRecordOfType(type); record != nullptr;
       record = _GetNextRecord(record)) {
    // The walk passes through records of other types, and the type test comes first so that only a
    // match lowers n. For records of types 2, 4, 2 with type 2 and n 1, the first match brings n
    // to 0 and the third record is returned.
    if (record->Type == type && n-- == 0) return record;
  }
  return nullptr;
}

const SMBIOS_RECORD *SMBIOS::GetRecordByHandle(std::uint16_t handle) {
  if (!IsValid()) return nullptr;
  for (const auto *record = reinterpret_cast<const SMBIOS_RECORD *>(m_table); FitsInTable(record);
       record = _GetNextRecord(record)) {
    std::uint16_t recordHandle = 0;
    std::memcpy(&recordHandle, reinterpret_cast<const std::uint8_t *>(record) + 2, 2);
    if (recordHandle == handle) return record;
  }
  return nullptr;
}

ustl::vector<const SMBIOS_RECORD *> SMBIOS::GetRecordListByType(int type) {
  ustl::vector<const SMBIOS_RECORD *> list;
  if (!IsValid()) return list;
  for (const SMBIOS_RECORD *record = GetFirstRecordOfType(type); record != nullptr;
       record = _GetNextRecord(record)) {
    if (record->Type == type) list.push_back(record);
  }
  return list;
}

int SMBIOS::CountRecordsByType(int type) { return static_cast<int>(GetRecordListByType(type).size()); }

ustl::vector<const SMBIOS_RECORD *> SMBIOS::GetVersionRecordListByFirmwareType(int firmwareType) {
  ustl::vector<const SMBIOS_RECORD *> list;
  for (const SMBIOS_RECORD *record : GetRecordListByType(SMBIOS_RECTYPE_OEM_VERSION)) {
    if (record->Length > 5 && Word16At(record, 4) == firmwareType) list.push_back(record);
  }
  return list;
}

const SMBIOS_RECORD *SMBIOS::GetVersionRecordByFirmwareType(int firmwareType, int n) {
  if (n < 0) return nullptr;
  const auto list = GetVersionRecordListByFirmwareType(firmwareType);
  return static_cast<std::size_t>(n) < list.size() ? list[static_cast<std::size_t>(n)] : nullptr;
}

int SMBIOS::CountVersionRecordsByFirmwareType(int firmwareType) {
  return static_cast<int>(GetVersionRecordListByFirmwareType(firmwareType).size());
}

// Strings are numbered from 1 and follow the formatted area. For "AB", "CD" and number 2, the
// first pass moves from 0 to 3, counted from the area's start, and the second returns "CD"; number
// 3 meets the closing NUL and gives EmptyString.
const char *SMBIOS::GetString(const SMBIOS_RECORD *record, int number) const {
  if (number <= 0 || !FitsInTable(record)) return EmptyString;
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(record);
  const std::size_t length = static_cast<std::size_t>(m_tableLength);
  std::size_t at = static_cast<std::size_t>(bytes - m_table) + record->Length;
  for (int index = 1; at < length && m_table[at] != 0; ++index) {
    const void *end = std::memchr(m_table + at, 0, length - at);
    if (end == nullptr) return EmptyString;  // not terminated inside the table
    if (index == number) return reinterpret_cast<const char *>(m_table + at);
    at = static_cast<std::size_t>(static_cast<const std::uint8_t *>(end) - m_table) + 1;
  }
  return EmptyString;
}

std::uint8_t SMBIOS::ByteAt(const SMBIOS_RECORD *record, int offset) const {
  // The limit is the record's own length, not the table's, so the record must come from a lookup
  // that has checked it. Giving 0 for null lets getters such as GetRomMajorVersion pass on a
  // failed lookup untested.
  if (record == nullptr || offset < 0 || offset >= record->Length) return 0;
  return reinterpret_cast<const std::uint8_t *>(record)[offset];
}

std::uint16_t SMBIOS::Word16At(const SMBIOS_RECORD *record, int offset) const {
  return static_cast<std::uint16_t>(ByteAt(record, offset) | (ByteAt(record, offset + 1) << 8));
}

const char *SMBIOS::StringField(int type, int offset) {
  const SMBIOS_RECORD *record = GetRecordByType(type, 0);
  if (record == nullptr || record->Length <= offset) return EmptyString;
  return GetString(record, ByteAt(record, offset));
}

const SMBIOS_RESERVED_MEMORY_AREA *SMBIOS::GetReservedMemoryArea(std::uint32_t signature) {
  // Both byte orders match: 0x11223344 finds an entry whose value reads as 0x11223344 or
  // 0x44332211. The returned pointer outlives the list, as it points into the table.
  const std::uint32_t reversed = __builtin_bswap32(signature);
  for (const SMBIOS_RESERVED_MEMORY_AREA *area : GetReservedMemoryAreaList()) {
    std::uint32_t value = 0;
    std::memcpy(&value, area, sizeof value);
    if (value == signature || value == reversed) return area;
  }
  return nullptr;
}

ustl::vector<const SMBIOS_RESERVED_MEMORY_AREA *> SMBIOS::GetReservedMemoryAreaList() {
  ustl::vector<const SMBIOS_RESERVED_MEMORY_AREA *> list;
  for (const SMBIOS_RECORD *record : GetRecordListByType(SMBIOS_RECTYPE_OEM_RESERVED_MEMORY)) {
    // Listed records are at least 4 long, so this can't be negative. A length of 36 gives two
    // entries, at offsets 4 and 20; a rest under 16 bytes is dropped.
    const int entries = (record->Length - 4) / 16;
    const auto *first = reinterpret_cast<const std::uint8_t *>(record) + 4;
    for (int i = 0; i < entries; ++i)
      list.push_back(reinterpret_cast<const SMBIOS_RESERVED_MEMORY_AREA *>(first + 16 * i));
  }
  return list;
}

const char *SMBIOS::GetBaseBoardManufacturer() { return StringField(SMBIOS_RECTYPE_BASEBOARD, 4); }
const char *SMBIOS::GetBaseBoardProduct() { return StringField(SMBIOS_RECTYPE_BASEBOARD, 5); }
const char *SMBIOS::GetBaseBoardVersionString() { return StringField(SMBIOS_RECTYPE_BASEBOARD, 6); }
const char *SMBIOS::GetBaseBoardSerialNumber() { return StringField(SMBIOS_RECTYPE_BASEBOARD, 7); }
const char *SMBIOS::GetChassisManufacturer() { return StringField(SMBIOS_RECTYPE_CHASSIS, 4); }
const char *SMBIOS::GetChassisSerialNumber() { return StringField(SMBIOS_RECTYPE_CHASSIS, 7); }
const char *SMBIOS::GetChassisAssetTag() { return StringField(SMBIOS_RECTYPE_CHASSIS, 8); }
const char *SMBIOS::GetOemRomName() { return StringField(SMBIOS_RECTYPE_OEM_FIRMWARE, 7); }
const char *SMBIOS::GetOemRomDate() { return StringField(SMBIOS_RECTYPE_OEM_FIRMWARE, 8); }
const char *SMBIOS::GetSystemId() { return StringField(SMBIOS_RECTYPE_OEM_SYSTEM_ID, 4); }

std::uint16_t SMBIOS::GetPlatformId() {
  const SMBIOS_RECORD *record = GetRecordByType(SMBIOS_RECTYPE_OEM_SYSTEM_ID, 0);
  if (record == nullptr || record->Length <= 6) return 0;
  return Word16At(record, 5);
}

ustl::string SMBIOS::GetPlatformIdString() {
  const std::uint16_t id = GetPlatformId();
  if (id == 0) return ustl::string();
  char text[8];
  std::snprintf(text, sizeof text, "!%04X", id);
  return ustl::string(text);
}

const char *SMBIOS::GetCPLDName(int n) {
  if (n < 0) return EmptyString;
  // The version record comes first. The fallback takes n from 0 to 5, held in bytes 22 to 27,
  // which is why one length test above 27 serves all six.
  if (const SMBIOS_RECORD *record = GetVersionRecordByFirmwareType(SMBIOS_FW_CPLD, n))
    return GetString(record, ByteAt(record, 6));
  if (n > 5) return EmptyString;
  const SMBIOS_RECORD *firmware = GetRecordByType(SMBIOS_RECTYPE_OEM_FIRMWARE, 0);
  if (firmware == nullptr || firmware->Length <= 27) return EmptyString;
  return GetString(firmware, ByteAt(firmware, 22 + n));
}

std::uint16_t SMBIOS::GetCPLDVersion(int n) {
  if (n < 0) return 0;
  if (const SMBIOS_RECORD *record = GetVersionRecordByFirmwareType(SMBIOS_FW_CPLD, n))
    return static_cast<std::uint16_t>(ByteAt(record, 10) * 256 + ByteAt(record, 11));
  if (n > 5) return 0;
  const SMBIOS_RECORD *firmware = GetRecordByType(SMBIOS_RECTYPE_OEM_FIRMWARE, 0);
  if (firmware == nullptr || firmware->Length <= 27) return 0;
  // Low byte first here, at offsets 10 to 21, but high byte first in the version record above: the
  // bytes 01 02 mean 0x0201 here and 0x0102 there.
  return Word16At(firmware, 10 + 2 * n);
}

const char *SMBIOS::GetPowerPICVersionString() {
  // Once a version record is found its string is final; a record too short for byte 7 gives number
  // 0, hence EmptyString, and the other record isn't asked.
  if (const SMBIOS_RECORD *record = GetVersionRecordByFirmwareType(SMBIOS_FW_POWER_PIC, 0))
    return GetString(record, ByteAt(record, 7));
  const SMBIOS_RECORD *firmware = GetRecordByType(SMBIOS_RECTYPE_OEM_FIRMWARE, 0);
  if (firmware == nullptr || firmware->Length <= 9) return EmptyString;
  return GetString(firmware, ByteAt(firmware, 9));
}

ustl::string SMBIOS::GetBBDate() {
  if (const SMBIOS_RECORD *record = GetVersionRecordByFirmwareType(SMBIOS_FW_BOOT_BLOCK, 0))
    return ustl::string(GetString(record, ByteAt(record, 7)));
  return ustl::string(StringField(SMBIOS_RECTYPE_OEM_FIRMWARE, 6));
}

ustl::string SMBIOS::GetSPSVersionString() {
  const SMBIOS_RECORD *record = GetVersionRecordByFirmwareType(SMBIOS_FW_SPS, 0);
  if (record == nullptr || record->Length <= 16) return ustl::string();
  auto highFirst = [this, record](int offset) { return ByteAt(record, offset) * 256 + ByteAt(record, offset + 1); };
  char text[32];
  std::snprintf(text, sizeof text, "%04x.%04x.%04x.%04x", highFirst(9), highFirst(11), highFirst(13),
                highFirst(15));
  return ustl::string(text);
}

ustl::string SMBIOS::GetRomVersionString() {
  if (const SMBIOS_RECORD *record = GetVersionRecordByFirmwareType(SMBIOS_FW_SYSTEM_ROM, 0)) {
    // "v" + one character + "." + two characters + a blank: the four after "v".
    const char *text = GetString(record, ByteAt(record, 7));
    // "v2.10 (" gives "2.10". Any other shape falls through to the release bytes of the BIOS
    // record, where 2 and 5 give "2.05".
    if (std::strlen(text) >= 6 && text[0] == 'v' && text[2] == '.' && text[5] == ' ')
      return ustl::string(text + 1, 4);
  }
  const SMBIOS_RECORD *bios = GetRecordByType(SMBIOS_RECTYPE_BIOS_INFO, 0);
  if (bios == nullptr || bios->Length <= 21) return ustl::string();
  const int major = ByteAt(bios, 20);
  if (major < 1 || major > 254) return ustl::string();
  char text[16];
  std::snprintf(text, sizeof text, "%d.%02d", major, ByteAt(bios, 21));
  return ustl::string(text);
}

const char *SMBIOS::GetRomVendor() { return StringField(SMBIOS_RECTYPE_BIOS_INFO, 4); }
const char *SMBIOS::GetRomFamily() { return StringField(SMBIOS_RECTYPE_BIOS_INFO, 5); }
const char *SMBIOS::GetRomDate() { return StringField(SMBIOS_RECTYPE_BIOS_INFO, 8); }
int SMBIOS::GetRomMajorVersion() { return ByteAt(GetRecordByType(SMBIOS_RECTYPE_BIOS_INFO, 0), 20); }
int SMBIOS::GetRomMinorVersion() { return ByteAt(GetRecordByType(SMBIOS_RECTYPE_BIOS_INFO, 0), 21); }
int SMBIOS::GetEcMajorVersion() { return ByteAt(GetRecordByType(SMBIOS_RECTYPE_BIOS_INFO, 0), 22); }
int SMBIOS::GetEcMinorVersion() { return ByteAt(GetRecordByType(SMBIOS_RECTYPE_BIOS_INFO, 0), 23); }
const char *SMBIOS::GetSystemManufacturer() { return StringField(SMBIOS_RECTYPE_SYSTEM_INFO, 4); }
const char *SMBIOS::GetSystemProductName() { return StringField(SMBIOS_RECTYPE_SYSTEM_INFO, 5); }
const char *SMBIOS::GetSystemVersionString() { return StringField(SMBIOS_RECTYPE_SYSTEM_INFO, 6); }
const char *SMBIOS::GetSystemSerialNumber() { return StringField(SMBIOS_RECTYPE_SYSTEM_INFO, 7); }
const char *SMBIOS::GetSystemSKU() { return StringField(SMBIOS_RECTYPE_SYSTEM_INFO, 25); }
const char *SMBIOS::GetSystemFamily() { return StringField(SMBIOS_RECTYPE_SYSTEM_INFO, 26); }

const std::uint8_t *SMBIOS::GetSystemUUID() {
  const SMBIOS_RECORD *record = GetRecordByType(SMBIOS_RECTYPE_SYSTEM_INFO, 0);
  if (record == nullptr || record->Length < 24) return EmptyGUID;
  return reinterpret_cast<const std::uint8_t *>(record) + 8;
}

const SMBIOS_RECORD *SMBIOS::TpmRecord() { return GetRecordByType(SMBIOS_RECTYPE_OEM_TPM_STATUS, 0); }
// With no record, ByteAt gets null and the status is 0, so the five tests below are all false.
// Status 0x06 reads as installed, disabled and measuring, but neither enabled nor hidden.
int SMBIOS::GetTPMStatus() { return ByteAt(TpmRecord(), 4); }
bool SMBIOS::IsTPMInstalled() { return (GetTPMStatus() & 0x03) != 0; }
bool SMBIOS::IsTPMEnabled() { return (GetTPMStatus() & 0x01) != 0; }
bool SMBIOS::IsTPMDisabled() { return (GetTPMStatus() & 0x02) != 0; }
bool SMBIOS::IsTPMMeasuringOptionROMs() { return (GetTPMStatus() & 0x04) != 0; }
bool SMBIOS::IsTPMHidden() { return (GetTPMStatus() & 0x08) != 0; }

int SMBIOS::GetTPMType() {
  const SMBIOS_RECORD *record = TpmRecord();
  if (record == nullptr || record->Length <= 6) return 0;
  // Only the low four bits count, so a type byte of 0x23 also gives 3.
  return ByteAt(record, 6) & 0x0F;
}

bool SMBIOS::IsTCMInstalled() { return GetTPMType() == 3; }

}  // namespace qorvasrv
