#pragma once
// Layouts of the SMBIOS structures the library reads. Offsets are from the
// start of a record; every record begins with the standard header.

#include <cstdint>

namespace qorvasrv {

enum SMBIOS_RECTYPE : std::uint8_t {
  SMBIOS_RECTYPE_BIOS_INFO = 0,
  SMBIOS_RECTYPE_SYSTEM_INFO = 1,
  SMBIOS_RECTYPE_BASEBOARD = 2,
  SMBIOS_RECTYPE_CHASSIS = 3,
  SMBIOS_RECTYPE_END_OF_TABLE = 127,
  SMBIOS_RECTYPE_OEM_FIRMWARE = 193,
  SMBIOS_RECTYPE_OEM_SYSTEM_ID = 195,
  SMBIOS_RECTYPE_OEM_VERSION = 216,
  SMBIOS_RECTYPE_OEM_TPM_STATUS = 224,
  SMBIOS_RECTYPE_OEM_RESERVED_MEMORY = 229,
};

#pragma pack(push, 1)

struct SMBIOS_RECORD {
  std::uint8_t Type;
  std::uint8_t Length;  // formatted area, header included
  std::uint16_t Handle;
};

struct SMBIOS_BIOS_INFO {
  SMBIOS_RECORD Header;
  std::uint8_t Vendor;       // string number
  std::uint8_t Version;      // string number
  std::uint16_t StartingAddressSegment;
  std::uint8_t ReleaseDate;  // string number
  std::uint8_t RomSize;
  std::uint8_t Characteristics[8];
  std::uint8_t CharacteristicsExtension[2];
  std::uint8_t SystemBiosMajorRelease;  // offset 20
  std::uint8_t SystemBiosMinorRelease;
  std::uint8_t EcFirmwareMajorRelease;
  std::uint8_t EcFirmwareMinorRelease;
};

struct SMBIOS_SYSTEM_INFO {
  SMBIOS_RECORD Header;
  std::uint8_t Manufacturer;
  std::uint8_t ProductName;
  std::uint8_t Version;
  std::uint8_t SerialNumber;
  std::uint8_t UUID[16];  // offset 8
  std::uint8_t WakeUpType;
  std::uint8_t SKUNumber;  // offset 25
  std::uint8_t Family;
};

struct SMBIOS_OEM_TPM_STATUS {
  SMBIOS_RECORD Header;
  std::uint8_t Status;  // bit 0 enabled, 1 disabled, 2 measuring option ROMs, 3 hidden
  std::uint8_t Reserved;
  std::uint8_t Type;  // low 4 bits
};

// One entry of the reserved-memory record, 16 bytes from offset 4.
struct SMBIOS_RESERVED_MEMORY_AREA {
  std::uint32_t Signature;
  std::uint8_t Data[12];
};

#pragma pack(pop)

static_assert(sizeof(SMBIOS_RECORD) == 4, "SMBIOS header is 4 bytes");
static_assert(sizeof(SMBIOS_BIOS_INFO) == 24, "BIOS information layout");
static_assert(sizeof(SMBIOS_SYSTEM_INFO) == 27, "system information layout");
static_assert(sizeof(SMBIOS_RESERVED_MEMORY_AREA) == 16, "reserved memory entry is 16 bytes");

// Firmware types of the maker's version records (type 216).
enum SMBIOS_FIRMWARE_TYPE : std::uint16_t {
  SMBIOS_FW_SYSTEM_ROM = 1,
  SMBIOS_FW_BOOT_BLOCK = 3,
  SMBIOS_FW_POWER_PIC = 4,
  SMBIOS_FW_CPLD = 8,
  SMBIOS_FW_SPS = 9,
};

}  // namespace qorvasrv
