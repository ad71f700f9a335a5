/*
 * Reads and writes numbers, texts and headers in packet buffers, low byte first, and converts
 * bytes and numbers from and to text. Number reads past the end give zeros, and writes past the
 * end grow the buffer. Replies start zero-filled, take over fields of the request's header and get
 * their length from sealLength(), which must run again if a reply changes size later.
 */
#include "Packet.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace bxosim {

std::uint8_t readU8(const Bytes &data, std::size_t offset) {
  return offset < data.size() ? data[offset] : 0;
}

std::uint16_t readU16(const Bytes &data, std::size_t offset) {
  // The bytes 34 12 give 0x1234; if only the 34 is there, the result is 0x0034.
  return static_cast<std::uint16_t>(readU8(data, offset) | (readU8(data, offset + 1) << 8));
}

std::uint32_t readU32(const Bytes &data, std::size_t offset) {
  // The high half is widened before the shift, which would otherwise be done in a signed int.
  return static_cast<std::uint32_t>(readU16(data, offset)) |
         (static_cast<std::uint32_t>(readU16(data, offset + 2)) << 16);
}

void writeBytes(Bytes &data, std::size_t offset, const std::uint8_t *bytes, std::size_t count) {
  // Writing nothing must not grow the buffer, and bytes may then be null.
  if (count == 0) return;
  if (data.size() < offset + count) data.resize(offset + count, 0);
  std::memcpy(data.data() + offset, bytes, count);
}

void writeU16(Bytes &data, std::size_t offset, std::uint16_t value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  writeBytes(data, offset, bytes, sizeof bytes);
}

void writeU32(Bytes &data, std::size_t offset, std::uint32_t value) {
  writeU16(data, offset, static_cast<std::uint16_t>(value));
  writeU16(data, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

std::optional<std::string> readText(const Bytes &data, std::size_t offset, std::size_t size) {
  // A field that is not wholly inside the data gives no text rather than a shortened one.
  if (size == 0 || offset + size > data.size()) return std::nullopt;
  const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto end = begin + static_cast<std::ptrdiff_t>(size);
  const auto nul = std::find(begin, end, std::uint8_t{0});
  // A field without a zero byte is not a text; an empty text needs at least that byte.
  if (nul == end) return std::nullopt;
  return std::string(begin, nul);
}

void writeText(Bytes &data, std::size_t offset, std::size_t size, const std::string &text) {
  if (size == 0) return;
  if (data.size() < offset + size) data.resize(offset + size, 0);
  std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(offset), size, std::uint8_t{0});
  // One byte stays zero as the end: "abcdef" in a field of 4 is stored as "abc", which readText()
  // can read back.
  const std::size_t count = std::min(text.size(), size - 1);
  writeBytes(data, offset, reinterpret_cast<const std::uint8_t *>(text.data()), count);
}

Header readHeader(const Bytes &packet) {
  Header header;
  header.pktLen = readU16(packet, 0);
  header.sequence = readU16(packet, 2);
  header.command = readU16(packet, 4);
  header.service = readU8(packet, 6);
  header.flags = readU8(packet, 7);
  return header;
}

Bytes makeReply(const Header &request, std::size_t size, bool replyBit) {
  // The size is raised to a full header so that the header writes below fit. The flags stay 0.
  Bytes reply(std::max(size, kHeaderSize), 0);
  writeU16(reply, 2, request.sequence);
  writeU16(reply, 4, replyBit ? static_cast<std::uint16_t>(request.command | kReplyBit) : request.command);
  reply[6] = request.service;
  sealLength(reply);
  return reply;
}

Bytes makeErrorReply(const Header &request, std::uint32_t code) {
  // The error code takes the last four of the 12 bytes, right after the 8 header bytes.
  Bytes reply(12, 0);
  writeU16(reply, 2, request.sequence);
  writeU16(reply, 4, kErrorCommand);
  reply[6] = request.service;
  writeU32(reply, 8, code);
  sealLength(reply);
  return reply;
}

void sealLength(Bytes &reply) {
  // The length field has 16 bits, so a reply may have at most 65535 bytes.
  writeU16(reply, 0, static_cast<std::uint16_t>(reply.size()));
}

std::string toHex(const std::uint8_t *data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(digits[data[i] >> 4]);
    text.push_back(digits[data[i] & 0x0F]);
  }
  return text;
}

static int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Bytes> fromHex(const std::string &text) {
  // Each byte needs two digits. An empty text is valid and gives no bytes, which differs from a
  // failure.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hexDigit(text[2 * i]);
    const int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return bytes;
}

std::optional<std::uint64_t> parseNumber(const std::string &text) {
  int base = 10;
  std::size_t start = 0;
  // "0x" alone is too short for this branch and then fails as a decimal number at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  }
  std::uint64_t value = 0;
  const char *first = text.data() + start;
  const char *last = text.data() + text.size();
  if (first == last) return std::nullopt;
  const auto result = std::from_chars(first, last, value, base);
  // The whole text must be digits of the base and fit 64 bits, so "12k", "-1" and larger numbers
  // give nothing.
  if (result.ec != std::errc() || result.ptr != last) return std::nullopt;
  return value;
}

}  // namespace bxosim
