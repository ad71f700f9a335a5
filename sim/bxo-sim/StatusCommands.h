#pragma once
// Ping, status and the small commands: liveness (0x0124) and the legacy
// pass-string query (0x0050).

#include <cstdint>

#include "Dispatcher.h"
#include "SimConfig.h"

namespace bxosim {

constexpr std::uint16_t kCommandPing = 0x0FFF;
constexpr std::uint16_t kCommandStatus = 0x0002;
constexpr std::uint16_t kCommandPilboInfo = 0x0124;
constexpr std::uint16_t kCommandLegacyFlash = 0x0050;

// The firmware build date as the status reply's 16-bit date word.
std::uint16_t packDate(int year, int month, int day);

// The 100-byte status reply's fields for this configuration.
void fillStatusReply(const SimConfig &config, Bytes &reply);

void registerStatusCommands(Dispatcher &dispatcher, const SimConfig &config);

}  // namespace bxosim
