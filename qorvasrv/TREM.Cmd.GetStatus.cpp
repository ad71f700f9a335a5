/*
 * Answers questions about the controller from its status reply. Each version, generation or
 * security query runs one status command through a shared helper, which reports a failure and
 * returns the caller's failure value. A successful version query also stores the generation in a
 * process-wide atomic, which later generation queries read instead of asking again. The pass
 * string comes from a legacy command of its own.
 */
#include "qorvasrv/TREM.Cmd.GetStatus.h"

#include <cstring>

#include "qorvasrv/DebugPrintImpl.h"

namespace TREM {
namespace CMD {

// Kind 5 gives 3 whatever byte 71 holds; kind 6 with byte 71 at 5 gives 5. The result is never 0,
// which lets the cache use 0 for "not known yet".
int GetStatus::GetGeneration() const {
  const int kind = Reply8(68);
  if (kind < 4) return 1;
  if (kind == 4) return 2;
  if (kind == 5) return 3;
  const int generation = Reply8(71);
  return generation == 0 ? 3 : generation;
}

// Generation 5, version 2.7 built on 9 March 2021 reads "Bxo 5 version 2.07 (03/09/2021)".
ustl::string GetStatus::GetFirmwareVersionString() const {
  ustl::string suffix;
  const DATE date = Date();
  if (date.IsSet()) suffix.Format(" (%02d/%02d/%04d)", date.Month(), date.Day(), date.Year());
  return ustl::WUFormatA("Bxo %d version %d.%02d%s", GetGeneration(), Major(), Minor(), suffix.c_str());
}

// The text need not end with a NUL, so the scan stops after 189 - 66 = 123 bytes.
ustl::string LegacyFlash::PassString() const {
  constexpr std::size_t kAt = 66;
  const char *text = reinterpret_cast<const char *>(reply + kAt);
  return ustl::string(text, strnlen(text, ReplyCapacity() - kAt));
}

}  // namespace CMD
}  // namespace TREM

namespace Bxo {

std::atomic<int> s_Generation{0};

namespace {

// Runs the status command and hands the reply to `use`; `failed` when it fails.
template <typename Result, typename Use>
Result withStatus(PASK::Channel *channel, Result failed, Use use) {
  return RunOnChannel(channel, [&](PASK::Channel *ch) {
    TREM::CMD::GetStatus command(ch);
    if (!command.ExecuteCommand(0)) {
      ReportFailure("Bxo::GetStatus", command);
      return failed;
    }
    // The cast gives both return statements the same type, which the lambda's deduced return type
    // requires.
    return static_cast<Result>(use(command));
  });
}

// Only a 0 is replaced, so the first stored generation stays even when several threads query at
// once.
void rememberGeneration(int generation) {
  int unknown = 0;
  s_Generation.compare_exchange_strong(unknown, generation);
}

}  // namespace

// Null outputs are skipped, and on failure none is written. All values come from the same reply.
bool GetFirmwareVersion(PASK::Channel *channel, int *major, int *minor, int *generation, TREM::DATE *date) {
  return withStatus(channel, false, [&](const TREM::CMD::GetStatus &status) {
    if (major != nullptr) *major = status.Major();
    if (minor != nullptr) *minor = status.Minor();
    if (generation != nullptr) *generation = status.GetGeneration();
    if (date != nullptr) *date = status.Date();
    rememberGeneration(status.GetGeneration());
    return true;
  });
}

bool GetFirmwareVersion(PASK::Channel *channel, qorvasrv::FwVersion &version) {
  int major = 0, minor = 0, generation = 0;
  TREM::DATE date;
  if (!GetFirmwareVersion(channel, &major, &minor, &generation, &date)) return false;
  version.generation = generation;
  version.major = major;
  version.minor = minor;
  // Without this test a missing date would show as year 1990, the base that Year() adds.
  version.year = date.IsSet() ? date.Year() : 0;
  version.month = date.IsSet() ? date.Month() : 0;
  version.day = date.IsSet() ? date.Day() : 0;
  return true;
}

std::uint32_t GetPackedFirmwareVersion(PASK::Channel *channel) {
  int major = 0, minor = 0, generation = 0;
  if (!GetFirmwareVersion(channel, &major, &minor, &generation, nullptr)) return 0;
  // Generation 5, version 2.70 packs to 0x05024600; the low byte stays 0.
  return (static_cast<std::uint32_t>(generation & 0xFF) << 24) |
         (static_cast<std::uint32_t>(major & 0xFF) << 16) | (static_cast<std::uint32_t>(minor & 0xFF) << 8);
}

int GetGeneration(PASK::Channel *channel) {
  if (const int known = s_Generation.load()) return known;
  // All outputs are null because the call is wanted only for the generation it stores.
  if (!GetFirmwareVersion(channel, nullptr, nullptr, nullptr, nullptr)) return 0;
  return s_Generation.load();
}

int GetSecurityState(PASK::Channel *channel) {
  return withStatus(channel, 0, [](const TREM::CMD::GetStatus &status) {
    // Byte 72 is used only from generation 5 on; older ones get the fixed value 3.
    return status.GetGeneration() < 5 ? 3 : status.SecurityState();
  });
}

ustl::string GetFirmwareVersionString(PASK::Channel *channel) {
  return withStatus(channel, ustl::string(),
                    [](const TREM::CMD::GetStatus &status) { return status.GetFirmwareVersionString(); });
}

ustl::string GetPassString(PASK::Channel *channel) {
  return RunOnChannel(channel, [](PASK::Channel *ch) {
    TREM::CMD::LegacyFlash command(ch);
    if (!command.ExecuteCommand(0)) {
      ReportFailure("Bxo::GetPassString", command);
      return ustl::string();
    }
    return command.PassString();
  });
}

}  // namespace Bxo
