#pragma once
// The controller command interface: fixed-layout request packets over one
// Pask channel. A command object holds its request and reply inline (no
// allocation per exchange), gives each request a fresh sequence number, runs
// the exchange with at most one channel reset and one repeat, and takes the
// reply's status word (byte 8, 0 = success).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qorvasrv/PaskAPI.h"

namespace TREM {

class COMMAND {
 public:
  virtual ~COMMAND() = default;
  COMMAND(const COMMAND &) = delete;
  COMMAND &operator=(const COMMAND &) = delete;

  // Copies the reply's status word into commandStatus when checkStatus is set.
  virtual void CheckResponseForError();

  // True when the exchange succeeded and the status word is 0. Time-out in
  // ms; 0 means defaultTimeout; negative is invalid.
  bool ExecuteCommand(PASK::Channel *onChannel, int timeout);
  bool ExecuteCommand(int timeout = 0) { return ExecuteCommand(channel, timeout); }

  // Field access in the request and the reply (little-endian).
  void SetRequest8(std::size_t offset, std::uint8_t value);
  void SetRequest16(std::size_t offset, std::uint16_t value);
  void SetRequest32(std::size_t offset, std::uint32_t value);
  // Copies at most size - 1 characters and always ends the field with NUL.
  void SetRequestText(std::size_t offset, std::size_t size, const char *text);
  void SetRequestBytes(std::size_t offset, const void *data, std::size_t length);
  // Zeroes the request after its header.
  void ClearRequestPayload();
  std::uint8_t Reply8(std::size_t offset) const { return offset < ReplyCapacity() ? reply[offset] : 0; }
  std::uint16_t Reply16(std::size_t offset) const;
  std::uint32_t Reply32(std::size_t offset) const;
  // The reply's PktLen: the bytes of the reply that are valid.
  std::uint32_t ReplyPacketLength() const { return Reply16(0); }
  std::uint32_t ReplyCapacity() const { return static_cast<std::uint32_t>(replyLength); }
  std::uint32_t RequestSize() const { return m_requestSize; }

  PASK::Channel *channel;
  std::int32_t replyLength;
  std::uint8_t *request;
  std::uint8_t *reply;
  // 0, a channel error number, EINVAL for bad arguments, EILSEQ before any
  // exchange or when the channel has no handle.
  std::int32_t transactionResult = EILSEQ;
  std::uint32_t commandStatus = 0;
  std::uint32_t defaultTimeout;
  bool checkStatus = true;
  bool resetAndRetry;

 protected:
  COMMAND(PASK::Channel *onChannel, std::uint8_t *requestBytes, std::uint32_t requestSize,
          std::uint8_t *replyBytes, std::uint32_t replySize, std::uint32_t timeout, bool mayResetAndRetry);
  // Fills the request header (size, sequence 0, code, service 0, flags 0)
  // and zeroes the payload; the derived class calls it once its buffers exist.
  void InitRequest(std::uint16_t code);
  // Refuses an argument without reaching the channel.
  bool Refuse();

 public:
  // A reply that came back whole but holds nonsense (lengths beyond what was
  // asked or what it carries): EPROTO, also as the channel's last result so
  // that callers who look there do not see success.
  bool BrokenReply(PASK::Channel *onChannel = nullptr);

 protected:
 private:
  std::uint32_t m_requestSize;
};

// A command with its request and reply buffers inline.
template <std::uint16_t Code, std::uint32_t RequestBytes, std::uint32_t ReplyBytes,
          std::uint32_t DefaultTimeoutMs, bool ResetAndRetry>
class FixedCommand : public COMMAND {
 public:
  static constexpr std::uint16_t kCode = Code;
  static constexpr std::uint32_t kRequestSize = RequestBytes;
  static constexpr std::uint32_t kReplySize = ReplyBytes;

  explicit FixedCommand(PASK::Channel *onChannel)
      : COMMAND(onChannel, m_requestBuffer, RequestBytes, m_replyBuffer, ReplyBytes, DefaultTimeoutMs,
                ResetAndRetry) {
    InitRequest(Code);
  }

 private:
  alignas(8) std::uint8_t m_requestBuffer[RequestBytes] = {};
  alignas(8) std::uint8_t m_replyBuffer[ReplyBytes] = {};
};

}  // namespace TREM

namespace Bxo {

// Writes the failure line of a command: the transaction's result when the
// exchange failed, otherwise the command's status word.
void ReportFailure(const char *operation, const TREM::COMMAND &command);

// Runs the operation on the caller's channel, or, without one, on a channel
// of its own that is opened and closed around it.
template <typename Operation>
auto RunOnChannel(PASK::Channel *channel, Operation operation) -> decltype(operation(channel)) {
  if (channel != nullptr) return operation(channel);
  PaskInitialize(nullptr);
  PASK::Channel own(0);
  auto result = operation(&own);
  own.Close();
  PaskTerminate();
  return result;
}

}  // namespace Bxo
