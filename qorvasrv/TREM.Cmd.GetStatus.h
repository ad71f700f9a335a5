#pragma once
// The controller's status command (generation, firmware version and build
// date, security state), the liveness command and the legacy pass-string
// query, with the Bxo operations on top of them.

#include <atomic>
#include <cstdint>

#include "qorvasrv/TREM.Cmd.h"
#include "qorvasrv/uSTL.h"

namespace TREM {

// The firmware build date: bytes 20-21 of the status reply hold day (bits
// 1-5), month (bits 6-9) and year - 1990 (bits 10-15); 0 means none.
struct DATE {
  std::uint32_t Value = 0;
  bool IsSet() const { return Value != 0; }
  int Day() const { return static_cast<int>((Word() >> 1) & 0x1F); }
  int Month() const { return static_cast<int>((Word() >> 6) & 0x0F); }
  int Year() const { return static_cast<int>(Word() >> 10) + 1990; }

 private:
  std::uint32_t Word() const { return (Value >> 16) & 0xFFFF; }
};

namespace CMD {

class GetStatus : public FixedCommand<0x0002, 8, 100, 0, true> {
 public:
  explicit GetStatus(PASK::Channel *onChannel) : FixedCommand(onChannel) {}
  int Major() const { return Reply8(17); }
  int Minor() const { return Reply8(16); }
  DATE Date() const { return DATE{Reply32(18)}; }
  // Kind byte 68: below 4 is generation 1, 4 is 2, 5 is 3; any other value
  // defers to byte 71 (0 there meaning 3).
  int GetGeneration() const;
  int SecurityState() const { return Reply8(72); }
  // "Bxo <generation> version <major>.<minor, two digits>" and, with a
  // build date, " (MM/DD/YYYY)".
  ustl::string GetFirmwareVersionString() const;
};

class GetPilboInfo : public FixedCommand<0x0124, 8, 24, 0, true> {
 public:
  explicit GetPilboInfo(PASK::Channel *onChannel) : FixedCommand(onChannel) {}
};

class LegacyFlash : public FixedCommand<0x0050, 12, 189, 0, true> {
 public:
  explicit LegacyFlash(PASK::Channel *onChannel) : FixedCommand(onChannel) { SetRequest32(8, 4); }
  // The text at byte 66, ended by a NUL or the end of the reply.
  ustl::string PassString() const;
};

}  // namespace CMD
}  // namespace TREM

namespace qorvasrv {
struct FwVersion {
  std::int32_t generation = 0;
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
};
}  // namespace qorvasrv

namespace Bxo {

// The controller's generation once known (0 before); filled by the first
// successful version query and never cleared.
extern std::atomic<int> s_Generation;

// Every operation below runs on the given channel, or with a null channel on
// one of its own that it opens and closes.
bool GetFirmwareVersion(PASK::Channel *channel, int *major, int *minor, int *generation, TREM::DATE *date);
bool GetFirmwareVersion(PASK::Channel *channel, qorvasrv::FwVersion &version);
// Generation in bits 24-31, major 16-23, minor 8-15; 0 on failure.
std::uint32_t GetPackedFirmwareVersion(PASK::Channel *channel);
// 0 on failure.
int GetGeneration(PASK::Channel *channel);
// 0 on failure; 3 (production) below generation 5.
int GetSecurityState(PASK::Channel *channel);
// Empty on failure.
ustl::string GetFirmwareVersionString(PASK::Channel *channel);
ustl::string GetPassString(PASK::Channel *channel);

}  // namespace Bxo
