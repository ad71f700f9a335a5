#pragma once
// Channel packets as the controller sees them: an 8-byte little-endian header
// (length, sequence, command, service, flags) followed by the payload. Every
// read is bounds-checked so that a malformed request can never make the
// simulator read outside what it received.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bxosim {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kMaxPacket = 4096;

constexpr std::uint16_t kErrorCommand = 0xFFFF;
constexpr std::uint16_t kReplyBit = 0x8000;
constexpr std::uint8_t kServiceCommands = 0x00;
constexpr std::uint8_t kServiceEventLog = 0x11;

// Codes of the controller's error reply (command 0xFFFF, code at byte 8).
constexpr std::uint32_t kErrorMalformed = 0xFFFF0001;  // runt, too long, length mismatch
constexpr std::uint32_t kErrorUnknown = 0xFFFF0002;    // unknown service, command or sub-command
constexpr std::uint32_t kErrorInternal = 0xFFFF0003;   // the handler itself failed
constexpr std::uint32_t kErrorAccessDenied = 0xFFFF0004;

std::uint16_t readU16(const Bytes &data, std::size_t offset);         // 0 past the end
std::uint32_t readU32(const Bytes &data, std::size_t offset);         // 0 past the end
std::uint8_t readU8(const Bytes &data, std::size_t offset);           // 0 past the end
void writeU16(Bytes &data, std::size_t offset, std::uint16_t value);  // grows data as needed
void writeU32(Bytes &data, std::size_t offset, std::uint32_t value);
void writeBytes(Bytes &data, std::size_t offset, const std::uint8_t *bytes, std::size_t count);

// A NUL-terminated text in a fixed field of `size` bytes; empty optional when
// the field lies outside the data or holds no NUL (an unterminated name).
std::optional<std::string> readText(const Bytes &data, std::size_t offset, std::size_t size);
// Writes the text NUL-padded into a field of `size` bytes (cut to size - 1).
void writeText(Bytes &data, std::size_t offset, std::size_t size, const std::string &text);

struct Header {
  std::uint16_t pktLen = 0;
  std::uint16_t sequence = 0;
  std::uint16_t command = 0;
  std::uint8_t service = 0;
  std::uint8_t flags = 0;
};

// The header fields that are present; missing bytes read as 0 (runts).
Header readHeader(const Bytes &packet);

// A reply of `size` zero bytes whose header echoes the request's sequence and
// service; its command is the request's (with bit 15 when `replyBit`).
Bytes makeReply(const Header &request, std::size_t size, bool replyBit);
// The controller's error reply: 12 bytes, command 0xFFFF, the code at byte 8.
Bytes makeErrorReply(const Header &request, std::uint32_t code);
// Fixes PktLen to the reply's size (after a handler grew or shrank it).
void sealLength(Bytes &reply);

std::string toHex(const std::uint8_t *data, std::size_t size);
inline std::string toHex(const Bytes &data) {
  return toHex(data.data(), data.size());
}
// Empty optional for odd lengths or non-hex characters.
std::optional<Bytes> fromHex(const std::string &text);

// Numbers of the control protocol: decimal or 0x-prefixed hex, whole text.
std::optional<std::uint64_t> parseNumber(const std::string &text);

}  // namespace bxosim
