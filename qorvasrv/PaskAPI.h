#pragma once
// The Pask channel API: one request packet out, one reply packet back, over
// a device of the device layer (QorvaCi.Linux.h).
//
// Every operation returns 0 or a Linux errno value (ENOENT every node busy,
// EIO, ENOEXEC error reply, EAGAIN no reply in time, ENOMEM, EACCES access
// denied, EBUSY device busy, ENODEV no device, EINVAL bad handle or argument,
// EPIPE broken or needs reset, ERANGE reply too long, EPROTO runt, incomplete
// or no reply with the right sequence, EILSEQ module not initialised,
// EOPNOTSUPP, ETIMEDOUT reset-and-verify ran out of time).
//
// Users bracket their work with PaskInitialize and PaskTerminate (counted).
// A channel opens its device on first use and keeps it; once a failure has
// marked it as needing a reset, every exchange fails with EPIPE until
// PaskReset or PaskResetAndVerify re-creates the device.

#include <cstddef>
#include <cstdint>

// The 8-byte packet header; multi-byte fields are little-endian (the host's
// order here).
#pragma pack(push, 1)
struct PASKHDR {
  std::uint16_t PktLen;    // whole packet, header included; low 14 bits on send
  std::uint16_t Sequence;  // a reply carries its request's sequence
  std::uint16_t Command;   // bit 15 may be set in replies; 0xFFFF error reply
  std::uint8_t Service;    // PASK_SERVICE_*
  std::uint8_t Flags;      // bit 0: encrypted payload
};
#pragma pack(pop)
static_assert(sizeof(PASKHDR) == 8, "the channel header is 8 bytes");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "packet fields are laid out little-endian");

enum : std::uint32_t {
  PASK_MIN_PACKET_SIZE = 8,
  PASK_MAX_PACKET_SIZE = 4096,
  // Plain request limit on an encrypted channel (token and tag appended).
  PASK_MAX_SECURE_REQUEST_SIZE = 4048,
  PASK_ERROR_REPLY_COMMAND = 0xFFFF,
  PASK_ERROR_ACCESS_DENIED = 0xFFFF0004u,
  PASK_PING_COMMAND = 0x0FFF,
  PASK_PING_SEQUENCE = 0xFFEE,
  PASK_SERVICE_COMMANDS = 0x00,
  PASK_SERVICE_EVENT_LOG = 0x11,
  PASK_FLAG_ENCRYPTED = 0x01,
  PASK_DEFAULT_RECV_TIMEOUT_MS = 15000,
};

// What a channel is used for; it sets the queue sizes and whether the
// channel may be secured (0, 1, 4, 5). Every caller here uses 0.
using CHANNELPURPOSE = std::uint32_t;

struct CHANNEL;
using HCHANNEL = CHANNEL *;

// Called at the end of every preparation of a channel when set.
using PASK_INIT_CALLBACK = int (*)(HCHANNEL hChannel, std::uint64_t userData);

int PaskInitialize(void *context);
int PaskTerminate();

int PaskCreateSpecial(HCHANNEL *phChannel, CHANNELPURPOSE purpose);
int PaskCreate(HCHANNEL *phChannel);
int PaskClose(HCHANNEL hChannel);

// RecvTimeout in ms, 0 for the channel's own receive time-out.
int PaskPacketExchangeSpecifyTimeout(HCHANNEL hChannel, const void *pRequestPacket, void *pResponsePacket,
                                     std::uint32_t ResponseBufferLength, int RecvTimeout);
int PaskPacketExchange(HCHANNEL hChannel, const void *pRequestPacket, void *pResponsePacket,
                       std::uint32_t ResponseBufferLength);
int PaskPing(HCHANNEL hChannel);

// 1 when the channel has no open device or must be reset, else 0.
int PaskNeedsReset(HCHANNEL hChannel);
// 1 when a secured channel's keys fell out of step with the controller's
// (a reply lost or not opened) and it waits for a reset, else 0.
int PaskSecurityLost(HCHANNEL hChannel);
int PaskResetSpecial(HCHANNEL hChannel, int force);
int PaskReset(HCHANNEL hChannel);
// Resets with force and pings until both succeed, 13 or 19 comes, or the
// limit (seconds, 0 = 60) has passed (ETIMEDOUT).
int PaskResetAndVerify(HCHANNEL hChannel, int seconds);

int PaskGetSessionKey(HCHANNEL hChannel, void *pKeyBuffer, std::uint32_t *pKeyBufferLength);

int PaskSend(HCHANNEL hChannel, const void *pPacket);
int PaskRecvSpecifyTimeout(HCHANNEL hChannel, void *pPacket, std::uint32_t PacketBufferLength,
                           int RecvTimeout);
int PaskRecv(HCHANNEL hChannel, void *pPacket, std::uint32_t PacketBufferLength);

int PaskGetDefaultRecvTimeout(int *pValue);
int PaskSetDefaultRecvTimeout(int value);
int PaskGetRecvTimeout(HCHANNEL hChannel, int *pValue);
int PaskSetRecvTimeout(HCHANNEL hChannel, int value);
int PaskGetAutoReset(HCHANNEL hChannel, int *pValue);
int PaskSetAutoReset(HCHANNEL hChannel, int value);
void PaskSetAbortEvent(HCHANNEL hChannel, std::uint64_t event);
int PaskSetInitCallback(HCHANNEL hChannel, PASK_INIT_CALLBACK callback, std::uint64_t userData);

// The errno value of a device-layer status (a status above 41 counts as 41).
int CiStatusToSystemErrorCode(int ciStatus);

// ---------------------------------------------------------------------------
// Channel security hooks. The security module (PaskSecurity.h/.cpp) defines
// them; until it exists, PaskAPI.cpp supplies plain-text versions in which
// security is "not supported", so no other hook is reached on an exchange.
int PaskSec_Initialize();
void PaskSec_Terminate();
// 1 supported, 0 not supported (or disabled), -1 unknown (status unreadable).
int PaskIsSecuritySupported();
std::size_t PaskSec_GetContextSize();
int PaskSec_CreateChannel(HCHANNEL hChannel);
void PaskSec_CloseChannel(HCHANNEL hChannel);
// 0 keys agreed, 95 not needed, other: failure.
int PaskSec_NegotiateEncryption(HCHANNEL hChannel);
// 0 logged in, 95 no login needed, other: failure.
int PaskSec_Authenticate(HCHANNEL hChannel);
bool PaskSec_ShouldEncryptPacket(const PASKHDR *pHeader);
int PaskSec_PrepareSendPacket(HCHANNEL hChannel, const void *pPlainPacket, std::uint32_t plainLength,
                              void *pSendBuffer, std::uint32_t *pSendLength);
int PaskSec_ProcessRecvPacket(HCHANNEL hChannel, const void *pReceived, std::uint32_t receivedLength,
                              void *pPlainBuffer, std::uint32_t *pPlainLength);
int PaskSec_GetSessionKey(HCHANNEL hChannel, void *pKeyBuffer, std::uint32_t *pKeyBufferLength);

// For the security module, on the channel it is handed (also inside
// PaskSec_CreateChannel, before the channel is listed): the channel's
// context (PaskSec_GetContextSize bytes, zeroed at creation; null on an
// unsecured channel), its device channel number (-1 without a device), and
// its auxiliary 4096-byte buffer.
void *PaskGetSecurityContext(HCHANNEL hChannel);
int PaskGetChannelNumber(HCHANNEL hChannel);
void *PaskGetAuxBuffer(HCHANNEL hChannel);

// ---------------------------------------------------------------------------
namespace PASK {

// Owner of one channel handle. A channel this object created is closed by
// Close (and by the destructor); one it was handed is never closed by it.
class Channel {
 public:
  struct Borrowed {};

  // No handle yet; Create makes one.
  Channel() = default;
  // Creates a handle of the purpose; lastResult holds the creation's result.
  explicit Channel(CHANNELPURPOSE purpose);
  // Uses a handle that the caller keeps owning.
  Channel(HCHANNEL existing, Borrowed) : handle(existing) {}
  ~Channel();
  Channel(const Channel &) = delete;
  Channel &operator=(const Channel &) = delete;

  // Creates a handle of the purpose when the object holds none (owned from
  // then on); the result, also stored in lastResult. EEXIST when it holds one.
  int Create(CHANNELPURPOSE purpose = 0);
  // No handle: 0. An owned handle is closed (PaskClose's result). A
  // borrowed handle is left alone: EOPNOTSUPP.
  int Close();

  // The next command sequence number: 1 .. 0xFFFE, then 1 again (never 0
  // or 0xFFFF); one process-wide counter, safe from several threads.
  static std::uint16_t GetNextSequenceNumber();
  // Stores the sequence number into bytes 2-3 of a request packet.
  static void UpdateSequenceNumber(void *packet, std::uint16_t sequence);

  HCHANNEL handle = nullptr;
  int lastResult = 0;  // result of the channel's last operation
  bool ownsHandle = false;
};

}  // namespace PASK
