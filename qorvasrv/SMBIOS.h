#pragma once
// Reader of the server's SMBIOS structure table: lookups by record type,
// handle and the maker's firmware-version records, string access, and fixed
// getters for board, chassis, system, firmware and TPM facts.
//
// The parser works on a byte image of the structure table (without its entry
// point); only Load touches the platform. Every read is bounded by the table:
// a record whose formatted area or string area runs past the end is never
// read beyond it.

#include <cstdint>

#include "qorvasrv/SMBIOS.Records.h"
#include "qorvasrv/uSTL.h"

namespace qorvasrv {

class SMBIOS {
 public:
  static const char EmptyString[1];
  static const std::uint8_t EmptyGUID[16];

  explicit SMBIOS(bool loadNow = false);
  ~SMBIOS();
  SMBIOS(const SMBIOS &) = delete;
  SMBIOS &operator=(const SMBIOS &) = delete;

  bool Load();
  // Parses a structure-table image in place of the platform's table (the
  // loader's own route ends here too); false when no record is found.
  bool LoadFromImage(const std::uint8_t *table, std::size_t length);
  bool IsValid();

  const SMBIOS_RECORD *GetFirstRecordOfType(int type);
  const SMBIOS_RECORD *_GetNextRecord(const SMBIOS_RECORD *record) const;
  const SMBIOS_RECORD *GetRecordByType(int type, int n);
  const SMBIOS_RECORD *GetRecordByHandle(std::uint16_t handle);
  int CountRecordsByType(int type);
  ustl::vector<const SMBIOS_RECORD *> GetRecordListByType(int type);

  const SMBIOS_RECORD *GetVersionRecordByFirmwareType(int firmwareType, int n);
  int CountVersionRecordsByFirmwareType(int firmwareType);
  ustl::vector<const SMBIOS_RECORD *> GetVersionRecordListByFirmwareType(int firmwareType);

  const char *GetString(const SMBIOS_RECORD *record, int number) const;

  const SMBIOS_RESERVED_MEMORY_AREA *GetReservedMemoryArea(std::uint32_t signature);
  ustl::vector<const SMBIOS_RESERVED_MEMORY_AREA *> GetReservedMemoryAreaList();

  const char *GetBaseBoardManufacturer();
  const char *GetBaseBoardProduct();
  const char *GetBaseBoardVersionString();
  const char *GetBaseBoardSerialNumber();
  const char *GetChassisManufacturer();
  const char *GetChassisSerialNumber();
  const char *GetChassisAssetTag();
  const char *GetOemRomName();
  const char *GetOemRomDate();
  const char *GetSystemId();
  std::uint16_t GetPlatformId();
  ustl::string GetPlatformIdString();
  const char *GetCPLDName(int n);
  std::uint16_t GetCPLDVersion(int n);
  const char *GetPowerPICVersionString();
  ustl::string GetBBDate();
  ustl::string GetSPSVersionString();
  ustl::string GetRomVersionString();
  const char *GetRomVendor();
  const char *GetRomFamily();
  const char *GetRomDate();
  int GetRomMajorVersion();
  int GetRomMinorVersion();
  int GetEcMajorVersion();
  int GetEcMinorVersion();
  const char *GetSystemManufacturer();
  const char *GetSystemProductName();
  const char *GetSystemVersionString();
  const char *GetSystemSerialNumber();
  const char *GetSystemSKU();
  const char *GetSystemFamily();
  const std::uint8_t *GetSystemUUID();
  int GetTPMStatus();
  bool IsTPMInstalled();
  bool IsTPMEnabled();
  bool IsTPMDisabled();
  bool IsTPMMeasuringOptionROMs();
  bool IsTPMHidden();
  int GetTPMType();
  bool IsTCMInstalled();

 private:
  void Reset();
  bool BuildIndex();
  // True when the record's formatted area lies inside the table.
  bool FitsInTable(const SMBIOS_RECORD *record) const;
  // A byte of the formatted area; 0 when the record is too short for it.
  std::uint8_t ByteAt(const SMBIOS_RECORD *record, int offset) const;
  std::uint16_t Word16At(const SMBIOS_RECORD *record, int offset) const;
  // The string whose number stands at the offset of the first record of the type.
  const char *StringField(int type, int offset);
  const SMBIOS_RECORD *TpmRecord();

  std::uint8_t *m_table = nullptr;
  std::int32_t m_tableLength = 0;
  std::int32_t m_recordCount = 0;
  const SMBIOS_RECORD **m_typeIndex = nullptr;
};

// The process-wide table, loaded on first use.
extern SMBIOS SMBios;

}  // namespace qorvasrv
