/*
 * Registers four service commands with the dispatcher: a ping, a status reply, a fixed-size info
 * reply and a flash query that returns the configured pass string. The status and flash handlers
 * read the SimConfig when a request arrives, not at registration. They hold it by reference, so it
 * must outlive the dispatcher's entries.
 */
#include "StatusCommands.h"

namespace bxosim {

namespace {

constexpr std::size_t kStatusReplySize = 100;
constexpr std::size_t kPingReplySize = 16;
constexpr std::size_t kPilboReplySize = 24;
constexpr std::size_t kFlashReplySize = 189;
constexpr std::size_t kPassStringOffset = 66;
constexpr std::uint32_t kPassStringSubCommand = 4;

std::optional<std::uint32_t> flashSubCommand(const Bytes &packet) {
  return readU32(packet, 8);
}

// The kind byte that stands for a generation; from generation 4 on the
// kind defers to the generation byte.
std::uint8_t controllerKind(int generation) {
  switch (generation) {
    case 1:
      return 3;
    case 2:
      return 4;
    case 3:
      return 5;
    default:
      return 6;
  }
}

}  // namespace

// Day goes into bits 1 to 5, month into bits 6 to 9 and years since 1990 into bits 10 to 15.
// 2024-03-15 gives 30 | 192 | 34816 = 0x88DE. The six year bits reach 2053; years before 1990 give
// 0.
std::uint16_t packDate(int year, int month, int day) {
  if (year < 1990) return 0;
  return static_cast<std::uint16_t>(((day & 0x1F) << 1) | ((month & 0x0F) << 6) |
                                    (((year - 1990) & 0x3F) << 10));
}

void fillStatusReply(const SimConfig &config, Bytes &reply) {
  // Resizing keeps the bytes that statusOutcome has already put in the reply; only the fields
  // below are overwritten.
  reply.resize(kStatusReplySize, 0);
  reply[16] = static_cast<std::uint8_t>(config.firmwareMinor);
  reply[17] = static_cast<std::uint8_t>(config.firmwareMajor);
  writeU16(reply, 18, 0);
  writeU16(reply, 20, packDate(config.buildYear, config.buildMonth, config.buildDay));
  reply[68] = controllerKind(config.generation);
  // Generation 2 gives kind 4 and 0 here; generation 5 gives kind 6 and 5 here.
  reply[71] = static_cast<std::uint8_t>(config.generation >= 4 ? config.generation : 0);
  reply[72] = static_cast<std::uint8_t>(config.securityState);
}

void registerStatusCommands(Dispatcher &dispatcher, const SimConfig &config) {
  dispatcher.add(kServiceCommands, kCommandPing,
                 makeEntry(kHeaderSize, kPingReplySize, [](const Request &request, ChannelContext &context) {
                   return Outcome{context.reply(request, kPingReplySize), std::nullopt, {}};
                 }));
  dispatcher.add(
      kServiceCommands, kCommandStatus,
      makeEntry(kHeaderSize, kStatusReplySize, [&config](const Request &request, ChannelContext &context) {
        Outcome outcome = statusOutcome(request, context, kStatusReplySize, 0);
        fillStatusReply(config, outcome.reply);
        return outcome;
      }));
  dispatcher.add(kServiceCommands, kCommandPilboInfo,
                 makeEntry(kHeaderSize, kPilboReplySize, [](const Request &request, ChannelContext &context) {
                   return statusOutcome(request, context, kPilboReplySize, 0);
                 }));
  // The 12 bytes take in the four-byte sub-command that flashSubCommand reads at offset 8.
  dispatcher.add(kServiceCommands, kCommandLegacyFlash,
                 makeEntry(
                     12, kFlashReplySize,
                     [&config](const Request &request, ChannelContext &context) {
                       // A missing sub-command counts as 0, which is not 4, so it gets the error
                       // reply too.
                       if (request.subCommand.value_or(0) != kPassStringSubCommand)
                         return Outcome::errorReply(request, kErrorUnknown, "unknown flash sub-command");
                       Outcome outcome = statusOutcome(request, context, kFlashReplySize, 0);
                       // The text has 189 - 66 = 123 bytes of room.
                       writeText(outcome.reply, kPassStringOffset, kFlashReplySize - kPassStringOffset,
                                 config.passString);
                       return outcome;
                     },
                     flashSubCommand));
}

}  // namespace bxosim
