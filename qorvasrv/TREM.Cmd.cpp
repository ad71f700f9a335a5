/*
 * Runs one request and reply exchange for a command object and reduces the outcome to two numbers:
 * the transaction result for the channel and the command status for the controller's answer. The
 * setters fill the request, ExecuteCommand stamps a sequence number, sends it and may reset the
 * channel and repeat once, and the getters then read the reply. The buffers belong to the derived
 * object, so the header can be filled only after they exist.
 */
#include "qorvasrv/TREM.Cmd.h"

#include <cerrno>

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/Util.h"

namespace TREM {
namespace {
constexpr int kVerifySeconds = 60;
// The status word occupies bytes 8 to 11, so a reply must be at least 12 bytes long to carry it.
constexpr std::uint32_t kStatusWordEnd = 12;
}  // namespace

// Only stores the buffer pointers. The arrays are members of the derived class and are zeroed
// after this constructor, which would wipe anything written here.
COMMAND::COMMAND(PASK::Channel *onChannel, std::uint8_t *requestBytes, std::uint32_t requestSize,
                 std::uint8_t *replyBytes, std::uint32_t replySize, std::uint32_t timeout,
                 bool mayResetAndRetry)
    : channel(onChannel),
      replyLength(static_cast<std::int32_t>(replySize)),
      request(requestBytes),
      reply(replyBytes),
      defaultTimeout(timeout),
      resetAndRetry(mayResetAndRetry),
      m_requestSize(requestSize) {}

// Fields are little-endian: a 152-byte request with code 0x0129 starts 98 00 and has 29 01 at
// bytes 4 and 5.
void COMMAND::InitRequest(std::uint16_t code) {
  std::memset(request, 0, m_requestSize);
  SetRequest16(0, static_cast<std::uint16_t>(m_requestSize));
  SetRequest16(4, code);
}

// With checkStatus off, commandStatus keeps the 0 set by ExecuteCommand, and the exchange alone
// decides success.
void COMMAND::CheckResponseForError() {
  if (checkStatus) commandStatus = Reply32(8);
}

bool COMMAND::Refuse() {
  transactionResult = EINVAL;
  return false;
}

bool COMMAND::BrokenReply(PASK::Channel *onChannel) {
  transactionResult = EPROTO;
  if (onChannel == nullptr) onChannel = channel;
  if (onChannel != nullptr) onChannel->lastResult = EPROTO;
  return false;
}

// When the exchange fails, commandStatus keeps the value of an earlier run, so transactionResult
// has to be looked at first.
bool COMMAND::ExecuteCommand(PASK::Channel *onChannel, int timeout) {
  if (onChannel == nullptr || request == nullptr || reply == nullptr || replyLength < 8 || timeout < 0) {
    return Refuse();
  }
  if (onChannel->handle == nullptr) {
    transactionResult = EILSEQ;
    return false;
  }
  const int effectiveTimeout = timeout == 0 ? static_cast<int>(defaultTimeout) : timeout;
  PASK::Channel::UpdateSequenceNumber(request, PASK::Channel::GetNextSequenceNumber());
  int r =
      PaskPacketExchangeSpecifyTimeout(onChannel->handle, request, reply, ReplyCapacity(), effectiveTimeout);
  onChannel->lastResult = r;
  // A refusal by the controller or a missing device is final; anything
  // else may be a broken channel that a reset mends. A reply that did not
  // open also reads "access denied", but it leaves the keys out of step,
  // which a refusal (of a command or of the login) never does.
  const bool refused =
      r == ENOEXEC || r == ENODEV || (r == EACCES && PaskSecurityLost(onChannel->handle) != 1);
  // The first attempt may have reached the controller even though its reply was lost, so a command
  // that sets resetAndRetry has to allow for running twice.
  if (r != 0 && !refused && resetAndRetry) {
    const int reset = PaskResetAndVerify(onChannel->handle, kVerifySeconds);
    // If the reset fails, lastResult holds the reset's error, while transactionResult still gets
    // the error of the first exchange.
    onChannel->lastResult = reset;
    if (reset == 0) {
      // The repeat is a new packet with its own sequence number.
      PASK::Channel::UpdateSequenceNumber(request, PASK::Channel::GetNextSequenceNumber());
      r = PaskPacketExchangeSpecifyTimeout(onChannel->handle, request, reply, ReplyCapacity(),
                                           static_cast<int>(defaultTimeout));
      onChannel->lastResult = r;
    }
  }
  transactionResult = r;
  if (r == 0) {
    commandStatus = 0;
    // A reply too short to hold its status word is not a success.
    if (checkStatus && ReplyPacketLength() < kStatusWordEnd) {
      QDEBUG(DEBUG_LEVEL_ERROR, "TREM::COMMAND: Reply without status word (PktLen=%u)\n",
             ReplyPacketLength());
      return BrokenReply(onChannel);
    }
    CheckResponseForError();
  }
  return transactionResult == 0 && commandStatus == 0;
}

void COMMAND::SetRequest8(std::size_t offset, std::uint8_t value) {
  if (offset < m_requestSize) request[offset] = value;
}

// Each byte is bounds-checked on its own and placed by value, so the layout does not depend on the
// host's byte order.
void COMMAND::SetRequest16(std::size_t offset, std::uint16_t value) {
  SetRequest8(offset, value & 0xFF);
  SetRequest8(offset + 1, value >> 8);
}

void COMMAND::SetRequest32(std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) SetRequest8(offset + i, (value >> (8 * i)) & 0xFF);
}

// A field that does not fit is left alone entirely. Otherwise the whole field is zeroed first, so
// a shorter name leaves no rest of a longer one.
void COMMAND::SetRequestText(std::size_t offset, std::size_t size, const char *text) {
  if (size == 0 || offset + size > m_requestSize) return;
  std::memset(request + offset, 0, size);
  if (text == nullptr) return;
  const std::size_t length = strnlen(text, size - 1);
  std::memcpy(request + offset, text, length);
}

void COMMAND::SetRequestBytes(std::size_t offset, const void *data, std::size_t length) {
  if (data == nullptr || offset + length > m_requestSize) return;
  std::memcpy(request + offset, data, length);
}

// Size and code in the header survive, so the same object can be filled and run again.
void COMMAND::ClearRequestPayload() {
  // Not a plain memset: the wipe after a request must not be optimised away.
  if (m_requestSize > sizeof(PASKHDR)) SecureZeroMemory(request + sizeof(PASKHDR), m_requestSize - sizeof(PASKHDR));
}

// Bytes beyond the buffer read as 0, but the packet length is not consulted; callers compare
// against it themselves.
std::uint16_t COMMAND::Reply16(std::size_t offset) const {
  return static_cast<std::uint16_t>(Reply8(offset) | (Reply8(offset + 1) << 8));
}

std::uint32_t COMMAND::Reply32(std::size_t offset) const {
  return static_cast<std::uint32_t>(Reply16(offset)) |
         (static_cast<std::uint32_t>(Reply16(offset + 2)) << 16);
}

}  // namespace TREM

namespace Bxo {

// The status word is printed only after a good exchange: status 101 gives "Command failed (101)".
void ReportFailure(const char *operation, const TREM::COMMAND &command) {
  const bool transactionFailed = command.transactionResult != 0 || command.commandStatus == 0;
  QDEBUG(DEBUG_LEVEL_ERROR, "%s: %s failed (%lu)\n", operation, transactionFailed ? "Transaction" : "Command",
         transactionFailed ? static_cast<unsigned long>(command.transactionResult)
                           : static_cast<unsigned long>(command.commandStatus));
}

}  // namespace Bxo
