/*
 * Exchanges request and reply packets with a controller over QorvaCi devices, optionally sealed
 * through the PaskSec hooks. Calls that use the device check the module count and the list of open
 * channels, then normally work under the channel's lock. Creating a channel merely builds its
 * record; first use or a reset opens the device, drains it, negotiates, authenticates and runs the
 * init callback. Device statuses and lost replies set flags that make the next call fail or
 * prepare the channel again. PaskInitialize comes first, and the last PaskTerminate closes what is
 * still open.
 */
#include "qorvasrv/PaskAPI.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "Clock.h"
#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/QorvaCi.Linux.h"

#if __has_include("qorvasrv/PaskSecurity.h")
#include "qorvasrv/PaskSecurity.h"
// Set when the security header is found, which drops the plain-text PaskSec stubs near the end so
// that the two sets of definitions do not clash.
#define QORVASRV_HAVE_PASK_SECURITY 1
#endif

// The record behind an HCHANNEL; the handle is this object's address. It lives from
// PaskCreateSpecial to PaskClose, while the device inside it may be closed and replaced many
// times.
struct CHANNEL {
  std::uint64_t signature = 0;
  CHANNELPURPOSE purpose = 0;
  std::uint64_t sendQueueCount = 0;
  std::uint64_t sendPacketSize = 0;
  std::uint64_t receiveQueueCount = 0;
  std::uint64_t receivePacketSize = 0;
  std::uint32_t priority = 0;
  // Milliseconds. PaskCreateSpecial copies the module default in here, so a later change of the
  // default reaches this channel only after its time-out has been set to 0.
  std::uint32_t recvTimeout = 0;
  // Read without the lock by PaskNeedsReset; changed only under it.
  std::atomic<QORVACI_HANDLE> device{nullptr};
  std::uint64_t abortEvent = 0;
  // Held for a whole public exchange, reset or session-key read.
  std::recursive_mutex lock;
  PASK_INIT_CALLBACK initCallback = nullptr;
  std::uint64_t callbackUserData = 0;
  std::atomic<bool> securityEnabled{false};
  // This pointer and the three buffer pointers below point into securityBlock and own nothing;
  // they stay null on a channel created without security.
  void *securityContext = nullptr;
  unsigned char *recvBuffer = nullptr;
  unsigned char *sendBuffer = nullptr;
  unsigned char *auxBuffer = nullptr;
  std::unique_ptr<unsigned char[]> securityBlock;  // the three buffers, then the context
  // While true, packets pass in the clear in both directions, because the key agreement has to
  // travel before there are keys.
  std::atomic<bool> negotiationPending{false};
  std::atomic<bool> needsReset{false};
  std::atomic<bool> securityLost{false};  // needsReset set because the keys are out of step
  // Lets an exchange or a session-key read prepare a flagged channel by itself instead of failing
  // with EPIPE. PaskSend and PaskRecv do not consult it.
  std::atomic<bool> autoReset{false};
  // The thread preparing the channel; its own exchanges bypass the lock and
  // the reset logic (security requests, the init callback).
  std::atomic<std::thread::id> preparingThread{};
  std::atomic<int> channelNumber{-1};
  // The list links belong to s_ChannelListCritSec, not to this channel's own lock.
  CHANNEL *newer = nullptr;
  CHANNEL *older = nullptr;
};

namespace {

constexpr std::uint64_t kChannelSignature = 0x6E616843;  // "Chan"
constexpr std::uint64_t kDeadSignature = 0xDEADBEEF;
// Counts all tries, with 2 s between them, so createDevice sleeps at most 4 * 2 = 8 s.
constexpr int kCreateTries = 5;
constexpr int kSendTries = 11;
// Total receives for one request, the first included.
constexpr int kSequenceTries = 3;
constexpr int kDrainReceives = 8;
constexpr std::uint32_t kPerReadTimeoutMs = 6000;
constexpr int kPingTimeoutMs = 10000;
constexpr int kDefaultVerifySeconds = 60;
constexpr std::uint32_t kBufferSize = PASK_MAX_PACKET_SIZE;

std::atomic<int> s_PaskInitCount{0};
std::recursive_mutex s_InitLock;  // first initialisation and last termination (security may re-enter)
// Head of the list and its newest channel; PaskTerminate relies on that to close in reverse order
// of creation.
CHANNEL *s_pFirstChannel = nullptr;
std::recursive_mutex s_ChannelListCritSec;
std::atomic<int> s_DefaultRecvTimeout{PASK_DEFAULT_RECV_TIMEOUT_MS};

// A channel time-out of 0 stands for the module default of the moment.
std::uint32_t channelTimeout(const CHANNEL *ch) {
  return ch->recvTimeout != 0 ? ch->recvTimeout : static_cast<std::uint32_t>(s_DefaultRecvTimeout.load());
}

// Reads byte by byte, so the packet needs no alignment and the result does not depend on the
// host's byte order. Bytes 10 00 give 16.
std::uint16_t readLe16(const void *p) {
  const auto *b = static_cast<const unsigned char *>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t readLe32(const void *p) {
  const auto *b = static_cast<const unsigned char *>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Bit 15 is masked off on both sides, so the error command is recognised whether or not that bit
// is set in the reply.
bool isErrorReplyCommand(std::uint16_t command) {
  return (command & 0x7FFF) == (PASK_ERROR_REPLY_COMMAND & 0x7FFF);
}

// True inside the security hooks and the init callback, whose calls come back in through the
// public functions on the same thread. Those calls must not start a second preparation.
bool isPreparedByThisThread(const CHANNEL *ch) {
  return ch->preparingThread.load() == std::this_thread::get_id();
}

// True for a preparation on whichever thread, unlike the check above; a default-constructed id
// means that nobody is preparing.
bool isPreparing(const CHANNEL *ch) {
  return ch->preparingThread.load() != std::thread::id();
}

// A handle is valid only while it is in the list of open channels, so a
// stale or foreign pointer is refused without being read.
bool isOpenChannel(HCHANNEL h) {
  std::lock_guard<std::recursive_mutex> guard(s_ChannelListCritSec);
  for (CHANNEL *ch = s_pFirstChannel; ch != nullptr; ch = ch->older) {
    // The address is compared before the signature is read, so the read happens only on a record
    // that is still linked.
    if (ch == h) return ch->signature == kChannelSignature;
  }
  return false;
}

bool isInitialized() {
  return s_PaskInitCount.load() > 0;
}

int checkModule(const char *operation) {
  if (isInitialized()) return 0;
  QDEBUG(DEBUG_LEVEL_ERROR, "%s: PASK module is not initialized\n", operation);
  return EILSEQ;
}

// Common gate of the public calls. A module that is not initialised gives EILSEQ, and a null or
// unlisted handle gives EINVAL; the module test comes first because the list means nothing before
// initialisation.
int checkChannel(HCHANNEL h, const char *operation) {
  if (const int r = checkModule(operation)) return r;
  if (h == nullptr) {
    QDEBUG(DEBUG_LEVEL_ERROR, "%s: Invalid parameter: hChannel == NULL\n", operation);
    return EINVAL;
  }
  if (!isOpenChannel(h)) {
    QDEBUG(DEBUG_LEVEL_ERROR, "%s: Invalid HCHANNEL: %p\n", operation, static_cast<void *>(h));
    return EINVAL;
  }
  return 0;
}

int invalidParameter(const char *operation, const char *what) {
  QDEBUG(DEBUG_LEVEL_ERROR, "%s: Invalid parameter: %s\n", operation, what);
  return EINVAL;
}

// Can be called again on a closed channel: the null handle skips QorvaCiClose and the fields are
// just rewritten.
void closeDevice(CHANNEL *ch) {
  if (ch->device != nullptr) QorvaCiClose(ch->device);
  ch->device = nullptr;
  ch->channelNumber = -1;
}

// Maps a device status and applies what it means for the channel.
int applyStatus(CHANNEL *ch, int status) {
  switch (status) {
    // These leave the device open but have it replaced before further use. A busy status from a
    // send gets here only once sendPacket has used up its retries.
    case CI_STATUS_DEVICE_BUSY:
    case 36:
    case CI_STATUS_IO_ERROR:
      ch->needsReset = true;
      break;
    // Here the device itself is given up at once, so loops that hold the channel must test it for
    // null again. Status 25 and status 36 above both map to EPIPE, yet only 25 closes the device.
    case 25:
    case CI_STATUS_NO_DEVICE:
      ch->needsReset = true;
      closeDevice(ch);
      break;
    default:
      break;
  }
  return CiStatusToSystemErrorCode(status);
}

// Purposes 2, 6 and 7 get 1024-byte packets and two receive slots, 3 gets 1024 and four, 5 gets
// 4096 and four, and the rest get 4096 and two. The values take effect when createDevice next
// opens a device.
void setQueues(CHANNEL *ch, CHANNELPURPOSE purpose) {
  std::uint64_t size = 4096, receiveCount = 2;
  switch (purpose) {
    case 2:
    case 6:
    case 7:
      size = 1024;
      break;
    case 3:
      size = 1024;
      receiveCount = 4;
      break;
    case 5:
      receiveCount = 4;
      break;
    default:
      break;
  }
  ch->sendQueueCount = 2;
  ch->sendPacketSize = size;
  ch->receiveQueueCount = receiveCount;
  ch->receivePacketSize = size;
}

// Among purposes 0 to 7 these are exactly the ones that setQueues gives 4096-byte packets.
bool mayBeSecured(CHANNELPURPOSE purpose) {
  return purpose == 0 || purpose == 1 || purpose == 4 || purpose == 5;
}

// Fills in device and channelNumber on success. On failure device is left as it was, which is why
// the caller clears it beforehand.
int createDevice(CHANNEL *ch) {
  for (int attempt = 1;; ++attempt) {
    QORVACI_HANDLE handle = nullptr;
    const int status = QorvaCiCreate(nullptr, &handle, ch->sendQueueCount, ch->sendPacketSize,
                                     ch->receiveQueueCount, ch->receivePacketSize, ch->priority);
    if (status == CI_STATUS_SUCCESS) {
      ch->device = handle;
      ch->channelNumber = QorvaCiGetChannelNumber(handle);
      QDEBUG(DEBUG_LEVEL_INFO, "CreateChannel: Created QorvaCi channel %p (%d)\n", static_cast<void *>(ch),
             ch->channelNumber.load());
      return 0;
    }
    // No device at all, or access refused: trying again cannot help.
    if (status == CI_STATUS_NO_DEVICE || status == CI_STATUS_ACCESS_DENIED || attempt == kCreateTries) {
      ch->channelNumber = -1;
      QDEBUG(DEBUG_LEVEL_ERROR, "CreateChannel: QorvaCiCreate failed (CiStatus=%d)\n", status);
      return CiStatusToSystemErrorCode(status);
    }
    QDEBUG(DEBUG_LEVEL_WARNING, "CreateChannel: Retrying QorvaCiCreate\n");
    vantis::sleepSeconds(2);
  }
}

// A reply left in the queue would be the first thing read after the next request, so the queue is
// emptied before the channel is prepared. Reads do not wait, and the limit of eight keeps a busy
// sender from holding the caller here.
void drainReceiveQueue(CHANNEL *ch) {
  unsigned char stale[8];
  int drained = 0;
  for (int i = 0; i < kDrainReceives; ++i) {
    int status = 0;
    const std::size_t n = QorvaCiRecv(ch->device, stale, sizeof(stale), &status, 0);
    // The status is not passed to applyStatus: an empty queue is the normal end of the drain and
    // must not flag the new device.
    if (status != CI_STATUS_SUCCESS || n == 0) break;
    ++drained;
  }
  if (drained > 0) QDEBUG(DEBUG_LEVEL_WARNING, "DrainRecvQueue: Drained %d packet(s)\n", drained);
}

// Security, authentication and the init callback; 0 or the failing step's result.
int prepareChannel(CHANNEL *ch) {
  void *const p = ch;
  // Support is asked for again at each preparation. An answer of 0 turns security off for the rest
  // of the channel's life, since only PaskCreateSpecial turns it on; a negative answer fails the
  // preparation rather than falling back to plain text.
  if (ch->securityEnabled) {
    const int supported = PaskIsSecuritySupported();
    if (supported == 0) {
      QDEBUG(DEBUG_LEVEL_INFO, "PrepareChannel: Encryption is not supported\n");
      ch->securityEnabled = false;
    } else if (supported < 0) {
      return EILSEQ;
    }
  }
  if (ch->securityEnabled) {
    // Must be set before the call, because the negotiation sends its own packets through
    // sendPacket and recvPacket and there are no agreed keys to seal them with yet.
    ch->negotiationPending = true;
    const int r = PaskSec_NegotiateEncryption(ch);
    if (r == 0) {
      QDEBUG(DEBUG_LEVEL_INFO, "PrepareChannel: Encryption enabled for CHANNEL %p (%d)\n", p,
             ch->channelNumber.load());
      ch->negotiationPending = false;
    } else if (r == EOPNOTSUPP) {
      QDEBUG(DEBUG_LEVEL_INFO, "PrepareChannel: Encryption not required for CHANNEL %p (%d)\n", p,
             ch->channelNumber.load());
      // The controller does without encryption, so the channel goes on in plain text and the
      // authentication step below is skipped as well.
      ch->securityEnabled = false;
      ch->negotiationPending = false;
    } else {
      QDEBUG(DEBUG_LEVEL_ERROR, "PrepareChannel: NegotiateEncryption failed for CHANNEL %p (%d)\n", p,
             ch->channelNumber.load());
      // negotiationPending stays set on this path; the caller closes the device, so the next use
      // starts a whole preparation anyway.
      return r;
    }
  }
  if (ch->securityEnabled) {
    // Runs with negotiationPending cleared, so its packets can already be sealed. EOPNOTSUPP here
    // skips authentication alone and leaves encryption on, unlike the same code from the
    // negotiation.
    const int r = PaskSec_Authenticate(ch);
    if (r == 0) {
      QDEBUG(DEBUG_LEVEL_INFO, "PrepareChannel: Authentication successful for CHANNEL %p (%d)\n", p,
             ch->channelNumber.load());
    } else if (r == EOPNOTSUPP) {
      QDEBUG(DEBUG_LEVEL_INFO, "PrepareChannel: Authentication not required for CHANNEL %p (%d)\n", p,
             ch->channelNumber.load());
    } else {
      QDEBUG(DEBUG_LEVEL_ERROR, "PrepareChannel: Authentication failed for CHANNEL %p (%d)\n", p,
             ch->channelNumber.load());
      return r;
    }
  }
  if (ch->initCallback != nullptr) {
    QDEBUG(DEBUG_LEVEL_INFO, "PrepareChannel: Invoking InitCallback for CHANNEL %p (%d)\n", p,
           ch->channelNumber.load());
    // The callback may exchange packets on this channel, since preparingThread names this thread.
    // A non-zero result fails the preparation, and the device is closed again.
    const int r = ch->initCallback(ch, ch->callbackUserData);
    if (r != 0) {
      QDEBUG(DEBUG_LEVEL_ERROR, "PrepareChannel: InitCallback failed for CHANNEL %p (%d)\n", p,
             ch->channelNumber.load());
      return r;
    }
  }
  return 0;
}

// Opens a fresh device (the old one, if any, is closed) and prepares the
// channel. Called with the channel lock held.
int createAndPrepareChannel(CHANNEL *ch) {
  QORVACI_HANDLE old = ch->device;
  if (old != nullptr) {
    QDEBUG(DEBUG_LEVEL_INFO, "CreateOrResetChannel: Will close QorvaCi channel %p\n",
           static_cast<void *>(ch));
    // Detaches the old device without closing it, so that the new one is opened first. Readers
    // without the lock, such as PaskNeedsReset, see a channel that is not ready meanwhile.
    ch->device = nullptr;
    ch->channelNumber = -1;
    vantis::sleepMilliseconds(100);
  }
  int r = createDevice(ch);
  if (old != nullptr) {
    QDEBUG(DEBUG_LEVEL_INFO, "CreateOrResetChannel: Closing QorvaCi channel %p\n", static_cast<void *>(ch));
    QorvaCiClose(old);
    // The first attempt may have failed because the old device still held its place, so a full
    // second set of tries follows its closing.
    if (r != 0) r = createDevice(ch);  // the old node is free now
  }
  if (r != 0) return r;
  vantis::sleepMilliseconds(100);
  // Has to come before prepareChannel, or a stale packet could be taken for the first answer of
  // the negotiation.
  drainReceiveQueue(ch);
  // From here to the reset of the id, this thread's own calls skip the lock and reset logic.
  // Without it a packet sent by the negotiation would see the flagged channel and start another
  // preparation inside this one.
  ch->preparingThread = std::this_thread::get_id();
  r = prepareChannel(ch);
  ch->preparingThread = std::thread::id();
  if (r != 0) {
    closeDevice(ch);
    // Preparation failures become EPIPE, except a refusal of access. PaskResetAndVerify gives up
    // on EACCES and tries again on EPIPE, while errors from createDevice are returned above
    // unchanged.
    return r == EACCES ? EACCES : EPIPE;
  }
  // The flags are cleared last, so a preparation that fails leaves an earlier demand for a reset
  // in force.
  ch->needsReset = false;
  ch->securityLost = false;
  return 0;
}

int sendPacket(CHANNEL *ch, const void *packet) {
  // The length sits in the low 14 bits of the first two bytes. A field of 0x4010 gives 0x0010, so
  // 16 bytes are sent.
  std::uint32_t length = readLe16(packet) & 0x3FFF;
  if (ch->device == nullptr) return EPIPE;
  if (length < PASK_MIN_PACKET_SIZE || length > PASK_MAX_PACKET_SIZE) {
    QDEBUG(DEBUG_LEVEL_ERROR, "SendPacket: Invalid packet size\n");
    return EINVAL;
  }
  const void *out = packet;
  // Three conditions must hold: the channel is secured, keys have been agreed, and the security
  // hook wants this packet sealed. Otherwise the caller's bytes go out as they are.
  if (ch->securityEnabled && !ch->negotiationPending &&
      PaskSec_ShouldEncryptPacket(static_cast<const PASKHDR *>(packet))) {
    // Goes in as the room in sendBuffer and comes back as the length of the sealed packet, which
    // replaces the plain length for the send.
    std::uint32_t sendLength = kBufferSize;
    const int r = PaskSec_PrepareSendPacket(ch, packet, length, ch->sendBuffer, &sendLength);
    if (r != 0) {
      QDEBUG(DEBUG_LEVEL_ERROR, "SendPacket: PrepareSendPacket failed\n");
      return r;
    }
    out = ch->sendBuffer;
    length = sendLength;
  }
  // Sealing was done before the loop, so a retry sends the same bytes and does not seal the
  // request a second time. Eleven tries with 50 ms between them sleep at most 500 ms.
  for (int attempt = 1;; ++attempt) {
    int status = 0;
    QorvaCiSend(ch->device, out, length, &status);
    if (status == CI_STATUS_DEVICE_BUSY && attempt < kSendTries) {
      vantis::sleepMilliseconds(50);
      continue;
    }
    return applyStatus(ch, status);
  }
}

// The keys and counters of a secured channel no longer match the
// controller's (a reply lost, spoilt or left unopened): every later reply
// would fail to open, so the channel is prepared afresh before its next use.
void distrustSecurity(CHANNEL *ch, const char *reason) {
  // Plain channels have no keys to lose. During a preparation the flags would serve nothing:
  // success clears them and failure closes the device.
  if (!ch->securityEnabled || ch->negotiationPending || isPreparing(ch)) return;
  QDEBUG(DEBUG_LEVEL_WARNING, "PaskPacketExchange: CHANNEL %p needs a reset: %s\n", static_cast<void *>(ch),
         reason);
  ch->needsReset = true;
  ch->securityLost = true;
}

// A reply with a sequence other than `expected` (-1: any) is handed back as
// its header alone, unopened: it answers another request, and opening it
// would move the receive counter past the reply still to come.
int recvPacket(CHANNEL *ch, void *buffer, std::uint32_t bufferLength, std::uint32_t timeoutMs,
               std::uint32_t *received, int expected = -1) {
  *received = 0;
  // On a secured channel the packet is received into recvBuffer and opened from there into the
  // caller's buffer, so the caller's buffer need not hold the sealed form.
  const bool decrypt = ch->securityEnabled && !ch->negotiationPending;
  void *target = decrypt ? ch->recvBuffer : buffer;
  const std::uint32_t capacity = decrypt ? kBufferSize : bufferLength;
  // Rounds up to whole seconds: 1500 ms becomes (1500 + 999) / 1000 = 2, so 2000 ms, and 0 stays
  // 0. The 64-bit constant keeps the sum from wrapping for very large time-outs.
  const std::int64_t limitMs = static_cast<std::int64_t>((timeoutMs + 999ull) / 1000) * 1000;
  const vantis::ElapsedTimer timer;
  std::size_t n = 0;
  int r = 0;
  for (;;) {
    if (ch->device == nullptr) return EPIPE;
    // Each read waits at most 6 s, and never past the caller's limit.
    std::uint32_t perRead = 0;
    // With a limit of 7000 ms the first read may wait 6000 ms and the next about 1000. A limit
    // that runs out just before the read still gives 1 ms, and a limit of 0 makes a single read
    // without waiting.
    if (limitMs > 0) {
      const std::int64_t left = timer.remainingMilliseconds(limitMs);
      perRead =
          static_cast<std::uint32_t>(left < kPerReadTimeoutMs ? (left > 0 ? left : 1) : kPerReadTimeoutMs);
    }
    int status = 0;
    n = QorvaCiRecv(ch->device, target, capacity, &status, perRead);
    r = applyStatus(ch, status);
    // Only time-outs are repeated, and only until the caller's limit; other failures end the
    // receive at once.
    if ((r == EAGAIN || r == ETIMEDOUT) && limitMs > 0 && !timer.hasExpired(limitMs)) {
      QDEBUG(DEBUG_LEVEL_DETAIL, "RecvPacket: Retry\n");
      continue;
    }
    break;
  }
  if (r != 0) return r;
  // Header fields are read from the packet next, so anything shorter than the minimum is refused
  // first.
  if (n < PASK_MIN_PACKET_SIZE) {
    QDEBUG(DEBUG_LEVEL_ERROR, "RecvPacket: Runt packet (Size=%d)\n", static_cast<int>(n));
    return EPROTO;
  }
  // The sequence is read from the packet before it is opened, so the header's sequence field has
  // to be legible in sealed packets too.
  if (decrypt && expected >= 0 && readLe16(ch->recvBuffer + 2) != expected) {
    std::memcpy(buffer, ch->recvBuffer, PASK_MIN_PACKET_SIZE);
    *received = PASK_MIN_PACKET_SIZE;
    return 0;
  }
  if (decrypt) {
    // The caller's room on the way in, the opened length on the way out.
    std::uint32_t plainLength = bufferLength;
    const int s =
        PaskSec_ProcessRecvPacket(ch, ch->recvBuffer, static_cast<std::uint32_t>(n), buffer, &plainLength);
    if (s != 0) {
      QDEBUG(DEBUG_LEVEL_ERROR, "RecvPacket: ProcessRecvPacket failed\n");
      distrustSecurity(ch, "a reply did not open");
      return s;
    }
    n = plainLength;
  }
  *received = static_cast<std::uint32_t>(n);
  return 0;
}

// Classifies a received reply to the request with the given sequence: 0,
// -1 for a foreign sequence (receive again), or the failure.
int classifyReply(const unsigned char *reply, std::uint32_t received, std::uint32_t bufferLength,
                  std::uint16_t sequence) {
  // The sequence is compared before anything else, so that an error reply meant for an earlier
  // request is not reported as the failure of this one.
  const std::uint16_t replySequence = readLe16(reply + 2);
  if (replySequence != sequence) {
    QDEBUG(DEBUG_LEVEL_WARNING, "PaskPacketExchange: Sequence number mismatch (Sent=%04X, Recv=%04X)\n",
           sequence, replySequence);
    return -1;
  }
  if (isErrorReplyCommand(readLe16(reply + 4))) {
    // The error code takes bytes 8 to 11, so a shorter error reply has none to read and is
    // reported as a plain command failure.
    if (received < 12) {
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: PASK error\n");
      return ENOEXEC;
    }
    const std::uint32_t code = readLe32(reply + 8);
    const bool denied = code == PASK_ERROR_ACCESS_DENIED;
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: PASK error (%08X) - %s\n", code,
           denied ? "Access Denied" : "Command Failed");
    return denied ? EACCES : ENOEXEC;
  }
  const std::uint16_t packetLength = readLe16(reply);
  // The length the reply claims is tested against the caller's room first, then against what
  // arrived. With a 16-byte buffer, a claim of 64 gives ERANGE; a claim of 16 with 12 bytes
  // received gives EPROTO.
  if (packetLength > bufferLength) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: Buffer overflow (PktLen=%04X, BuffLen=%04X)\n",
           packetLength, bufferLength);
    return ERANGE;
  }
  if (received < packetLength) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: Incomplete packet (Recv=%04X, PktLen=%04X)\n", received,
           packetLength);
    return EPROTO;
  }
  return 0;
}

// One request and its reply; the channel lock is held or the channel is
// being prepared by this thread.
int packetExchange(CHANNEL *ch, const void *request, void *reply, std::uint32_t replyLength,
                   std::uint32_t timeoutMs) {
  void *const p = ch;
  int r = sendPacket(ch, request);
  if (r != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: Error on CHANNEL %p (%d)\n", p, ch->channelNumber.load());
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: SendPacket failed (%d)\n", r);
    return r;
  }
  const std::uint16_t sequence = readLe16(static_cast<const unsigned char *>(request) + 2);
  // Foreign replies are skipped, up to three receives in all. Every receive starts its own timer,
  // so a 10000 ms time-out can add up to about 30 s when two foreign replies arrive late.
  for (int receives = 1;; ++receives) {
    if (ch->device == nullptr) {
      r = EPIPE;
      break;
    }
    std::uint32_t received = 0;
    r = recvPacket(ch, reply, replyLength, timeoutMs, &received, sequence);
    if (r != 0) break;
    r = classifyReply(static_cast<const unsigned char *>(reply), received, replyLength, sequence);
    if (r != -1) break;
    // Three receives without a match end the exchange. The skipped replies were never opened, so a
    // secured channel is also marked for a new preparation.
    if (receives == kSequenceTries) {
      r = EPROTO;
      distrustSecurity(ch, "no reply with the request's sequence");
      break;
    }
  }
  // The reply may still come, sealed under a counter this side has not used.
  if (r == EAGAIN || r == ETIMEDOUT) distrustSecurity(ch, "no reply within the time-out");
  if (r != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: Error on CHANNEL %p (%d)\n", p, ch->channelNumber.load());
    if (r == EAGAIN || r == ETIMEDOUT) {
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: Receive timeout\n");
    } else {
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: Exchange failed (%d)\n", r);
    }
  }
  return r;
}

// Negotiates when a key agreement is still due; the channel lock is held.
int negotiateIfPending(CHANNEL *ch) {
  if (!ch->securityEnabled || !ch->negotiationPending) return 0;
  // Marks this thread as the preparing one, as createAndPrepareChannel does, so that the
  // negotiation's own exchanges pass straight through. A failure leaves negotiationPending set.
  ch->preparingThread = std::this_thread::get_id();
  const int r = PaskSec_NegotiateEncryption(ch);
  ch->preparingThread = std::thread::id();
  if (r != 0) return r;
  ch->negotiationPending = false;
  return 0;
}

// Puts the channel at the head; from here on isOpenChannel accepts its handle.
void linkChannel(CHANNEL *ch) {
  std::lock_guard<std::recursive_mutex> guard(s_ChannelListCritSec);
  ch->older = s_pFirstChannel;
  ch->newer = nullptr;
  if (s_pFirstChannel != nullptr) s_pFirstChannel->newer = ch;
  s_pFirstChannel = ch;
}

// Handles a channel at the head, in the middle or at the end. After this, new calls with the
// handle are refused with EINVAL.
void unlinkChannel(CHANNEL *ch) {
  std::lock_guard<std::recursive_mutex> guard(s_ChannelListCritSec);
  if (ch->newer != nullptr) ch->newer->older = ch->older;
  if (ch->older != nullptr) ch->older->newer = ch->newer;
  if (s_pFirstChannel == ch) s_pFirstChannel = ch->older;
  ch->newer = ch->older = nullptr;
}

}  // namespace

// The status is the index into the table: 21 gives EAGAIN and 34 gives ETIMEDOUT, the two codes on
// which recvPacket waits again. A status outside 0 to 41 is treated as 41, which gives EIO.
int CiStatusToSystemErrorCode(int ciStatus) {
  static const unsigned char kSystemErrorList[42] = {
      0,      ENODEV,    ENODEV, ENOMEM, EIO,    EINVAL, EINVAL, ENOMEM, ENOMEM, ENOMEM,     ENOMEM,
      EINVAL, ENOENT,    ENOENT, ENOMEM, ENOMEM, ENOMEM, ENOMEM, ENOMEM, EIO,    EBUSY,      EAGAIN,
      EIO,    EIO,       EACCES, EPIPE,  EIO,    EIO,    EIO,    EIO,    EIO,    EOPNOTSUPP, EIO,
      EIO,    ETIMEDOUT, EIO,    EPIPE,  EIO,    EPIPE,  EINVAL, EIO,    EIO,
  };
  if (ciStatus < 0 || ciStatus > 41) ciStatus = 41;
  return kSystemErrorList[ciStatus];
}

// Counted: the first call sets up the device library, the list and the security module, and later
// calls add one to the count. Each call needs its own PaskTerminate.
int PaskInitialize(void *) {
  std::lock_guard<std::recursive_mutex> guard(s_InitLock);
  if (s_PaskInitCount.load() == 0) {
    QorvaCiInitialize(nullptr);  // no device is not an error until a channel is used
    {
      std::lock_guard<std::recursive_mutex> list(s_ChannelListCritSec);
      s_pFirstChannel = nullptr;
    }
    PaskSec_Initialize();
  }
  // Raised after the set-up, so another thread does not see the module as initialised while that
  // is still under way.
  s_PaskInitCount.fetch_add(1);
  return 0;
}

int PaskTerminate() {
  std::lock_guard<std::recursive_mutex> guard(s_InitLock);
  const int count = s_PaskInitCount.load();
  if (count <= 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskTerminate: Negative init count!\n");
    return 0;
  }
  if (count == 1) {
    // Close what callers left open, newest first, while the module still counts as initialised.
    for (;;) {
      CHANNEL *newest = nullptr;
      {
        // The list lock is released before PaskClose, which takes the channel's lock first and the
        // list lock second. Holding the list lock across the call would reverse that order and
        // could deadlock with another closing thread.
        std::lock_guard<std::recursive_mutex> list(s_ChannelListCritSec);
        newest = s_pFirstChannel;
      }
      if (newest == nullptr) break;
      PaskClose(newest);
    }
    PaskSec_Terminate();
    QorvaCiTerminate();
  }
  // Lowered last: with the count at 0, PaskClose would refuse with EILSEQ before unlinking
  // anything, and the loop above would never see the list empty.
  s_PaskInitCount.fetch_sub(1);
  return 0;
}

// Builds and lists the record without touching the device. A missing device therefore shows up at
// the first exchange or reset, not here.
int PaskCreateSpecial(HCHANNEL *phChannel, CHANNELPURPOSE purpose) {
  if (const int r = checkModule("PaskCreate")) return r;
  if (phChannel == nullptr) return invalidParameter("PaskCreate", "phChannel == NULL");
  *phChannel = nullptr;
  // A negative answer counts as secured too, so the channel is not quietly made plain;
  // prepareChannel asks again and fails with EILSEQ if the answer is still negative.
  const bool secured = mayBeSecured(purpose) && PaskIsSecuritySupported() != 0;
  auto *ch = new (std::nothrow) CHANNEL;
  if (ch != nullptr && secured) {
    // One zeroed allocation holds three full-size packet buffers followed by the context, and it
    // is freed together with the record.
    const std::size_t bytes = 3 * kBufferSize + PaskSec_GetContextSize();
    ch->securityBlock.reset(new (std::nothrow) unsigned char[bytes]());
    if (!ch->securityBlock) {
      delete ch;
      ch = nullptr;
    }
  }
  if (ch == nullptr) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskCreate: Can't allocate CHANNEL structure\n");
    return ENOMEM;
  }
  // Set before PaskSec_CreateChannel runs, because the accessors that the security module uses
  // check the signature and return null without it.
  ch->signature = kChannelSignature;
  ch->purpose = purpose;
  setQueues(ch, purpose);
  ch->recvTimeout = static_cast<std::uint32_t>(s_DefaultRecvTimeout.load());
  if (secured) {
    ch->recvBuffer = ch->securityBlock.get();
    ch->sendBuffer = ch->recvBuffer + kBufferSize;
    ch->auxBuffer = ch->sendBuffer + kBufferSize;
    ch->securityContext = ch->auxBuffer + kBufferSize;
    ch->securityEnabled = true;
    const int r = PaskSec_CreateChannel(ch);
    if (r != 0) {
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskCreate: Security initialization failed\n");
      ch->signature = kDeadSignature;
      delete ch;
      return r;
    }
  }
  // Linked only once the record is complete. The failure paths above delete it unlisted and leave
  // the caller's handle null.
  linkChannel(ch);
  *phChannel = ch;
  return 0;
}

int PaskCreate(HCHANNEL *phChannel) {
  return PaskCreateSpecial(phChannel, 0);
}

int PaskClose(HCHANNEL hChannel) {
  if (const int r = checkChannel(hChannel, "PaskClose")) return r;
  {
    // The lock is recursive, so the logout below can exchange packets through the public functions
    // on this thread while the lock is held.
    std::lock_guard<std::recursive_mutex> guard(hChannel->lock);
    if (hChannel->securityEnabled) PaskSec_CloseChannel(hChannel);  // logs out while still listed
    // Comes after the logout, whose calls must still find the handle in the list, and before the
    // signature and the memory go.
    unlinkChannel(hChannel);
    closeDevice(hChannel);
    hChannel->signature = kDeadSignature;
  }
  // Outside the block above, because the guard has to release the mutex before the record that
  // contains it is destroyed.
  delete hChannel;
  return 0;
}

// Sends one request and waits for its reply, opening or resetting the channel first where that is
// due. RecvTimeout is in milliseconds, and 0 takes the channel's own time-out.
int PaskPacketExchangeSpecifyTimeout(HCHANNEL hChannel, const void *pRequestPacket, void *pResponsePacket,
                                     std::uint32_t ResponseBufferLength, int RecvTimeout) {
  static const char *const kOp = "PaskPacketExchange";
  if (const int r = checkChannel(hChannel, kOp)) return r;
  if (pRequestPacket == nullptr) return invalidParameter(kOp, "pRequestPacket == NULL");
  if (pResponsePacket == nullptr) return invalidParameter(kOp, "pResponsePacket == NULL");
  if (ResponseBufferLength < sizeof(PASKHDR))
    return invalidParameter(kOp, "ResponseBufferLength < sizeof(PASKHDR)");
  if (RecvTimeout < 0) return invalidParameter(kOp, "RecvTimeout < 0");
  CHANNEL *ch = hChannel;
  const std::uint32_t timeoutMs =
      RecvTimeout == 0 ? channelTimeout(ch) : static_cast<std::uint32_t>(RecvTimeout);
  // The preparation further up this thread's stack already holds the lock, and a reset started
  // here would recurse into it.
  if (isPreparedByThisThread(ch))
    return packetExchange(ch, pRequestPacket, pResponsePacket, ResponseBufferLength, timeoutMs);
  // Without autoReset a flagged channel is refused until the caller resets it. A channel that
  // merely has no device is not refused; it is opened below.
  if (ch->needsReset && !ch->autoReset) {
    QDEBUG(DEBUG_LEVEL_WARNING, "PaskPacketExchange: Channel needs to be reset\n");
    return EPIPE;
  }
  std::lock_guard<std::recursive_mutex> guard(ch->lock);
  int r = 0;
  // The second round is for autoReset: if the first exchange fails and flags the channel, the
  // channel is prepared again and the request is sent once more. The controller may thus receive
  // the same request twice, for instance when the reply of a secured channel timed out.
  for (int round = 0; round < 2; ++round) {
    if (ch->device == nullptr || ch->needsReset) {
      r = createAndPrepareChannel(ch);
      if (r != 0) {
        QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: CreateAndPrepareChannel failed (%d)\n", r);
        break;
      }
    }
    r = negotiateIfPending(ch);
    if (r != 0) {
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskPacketExchange: NegotiateEncryption failed (%d)\n", r);
      break;
    }
    r = packetExchange(ch, pRequestPacket, pResponsePacket, ResponseBufferLength, timeoutMs);
    if (r == 0 || !ch->needsReset || !ch->autoReset) break;
  }
  return r;
}

int PaskPacketExchange(HCHANNEL hChannel, const void *pRequestPacket, void *pResponsePacket,
                       std::uint32_t ResponseBufferLength) {
  return PaskPacketExchangeSpecifyTimeout(hChannel, pRequestPacket, pResponsePacket, ResponseBufferLength, 0);
}

// Sends a 16-byte packet with fixed sequence and command and zeroes elsewhere. The reply has to
// fit in 16 bytes; one that claims more fails with ERANGE.
int PaskPing(HCHANNEL hChannel) {
  unsigned char request[16] = {};
  unsigned char reply[16] = {};
  // Only the low length byte is set; the high byte is already zero, so the field reads 16.
  request[0] = sizeof(request);
  request[2] = PASK_PING_SEQUENCE & 0xFF;
  request[3] = PASK_PING_SEQUENCE >> 8;
  request[4] = PASK_PING_COMMAND & 0xFF;
  request[5] = PASK_PING_COMMAND >> 8;
  return PaskPacketExchangeSpecifyTimeout(hChannel, request, reply, sizeof(reply), kPingTimeoutMs);
}

// Returns 1 as well for a channel whose device has never been opened. A bad handle gives an error
// code instead, so callers should compare with 1 rather than test for non-zero.
int PaskNeedsReset(HCHANNEL hChannel) {
  if (const int r = checkChannel(hChannel, "PaskNeedsReset")) return r;
  return (hChannel->device == nullptr || hChannel->needsReset) ? 1 : 0;
}

int PaskSecurityLost(HCHANNEL hChannel) {
  if (const int r = checkChannel(hChannel, "PaskSecurityLost")) return r;
  return hChannel->securityLost && hChannel->needsReset ? 1 : 0;
}

// With force 0 a channel that is open and not flagged is left alone and 0 is returned; otherwise
// the device is replaced and prepared.
int PaskResetSpecial(HCHANNEL hChannel, int force) {
  if (const int r = checkChannel(hChannel, "PaskReset")) return r;
  // The running preparation would be torn down from inside itself, so a reset is refused on that
  // thread.
  if (isPreparedByThisThread(hChannel)) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskReset: Reset invalid during init callback\n");
    return EINVAL;
  }
  std::lock_guard<std::recursive_mutex> guard(hChannel->lock);
  if (hChannel->device != nullptr && force == 0 && !hChannel->needsReset) return 0;
  const int r = createAndPrepareChannel(hChannel);
  if (r == 0) {
    QDEBUG(DEBUG_LEVEL_INFO, "PaskReset: CHANNEL %p is ready\n", static_cast<void *>(hChannel));
  } else {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskReset: CHANNEL %p is NOT ready\n", static_cast<void *>(hChannel));
  }
  return r;
}

int PaskReset(HCHANNEL hChannel) {
  return PaskResetSpecial(hChannel, 0);
}

// Repeats a forced reset and a ping until both succeed or the time is up. A value of 0 or less
// stands for 60 seconds.
int PaskResetAndVerify(HCHANNEL hChannel, int seconds) {
  if (const int r = checkChannel(hChannel, "PaskResetAndVerify")) return r;
  void *const p = hChannel;
  const std::int64_t limitMs =
      static_cast<std::int64_t>(seconds > 0 ? seconds : kDefaultVerifySeconds) * 1000;
  const vantis::ElapsedTimer timer;
  QDEBUG(DEBUG_LEVEL_INFO, "PaskResetAndVerify: Begin CHANNEL %p\n", p);
  int r = 0;
  for (;;) {
    QDEBUG(DEBUG_LEVEL_INFO, "PaskResetAndVerify: Checking CHANNEL %p\n", p);
    r = PaskResetSpecial(hChannel, 1);
    // These two results of the reset end the loop, as waiting is not expected to change them. The
    // same code from the ping is retried like other failures.
    if (r == EACCES || r == ENODEV) {
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskResetAndVerify: Fatal error on CHANNEL %p\n", p);
      break;
    }
    if (r == 0) {
      r = PaskPing(hChannel);
      if (r == 0) break;
    }
    // Tested after a whole attempt, so at least one is made and the call can outlast the limit by
    // the length of an attempt. The last error is then replaced by ETIMEDOUT.
    if (timer.elapsedMilliseconds() > limitMs) {
      r = ETIMEDOUT;
      break;
    }
    vantis::sleepSeconds(1);
  }
  QDEBUG(DEBUG_LEVEL_INFO, "PaskResetAndVerify: End CHANNEL %p, Status %d\n", p, r);
  return r;
}

int PaskGetSessionKey(HCHANNEL hChannel, void *pKeyBuffer, std::uint32_t *pKeyBufferLength) {
  static const char *const kOp = "PaskGetSessionKey";
  if (const int r = checkChannel(hChannel, kOp)) return r;
  if (pKeyBuffer == nullptr) return invalidParameter(kOp, "pKeyBuffer == NULL");
  if (pKeyBufferLength == nullptr) return invalidParameter(kOp, "pKeyBufferLength == NULL");
  CHANNEL *ch = hChannel;
  // Refused on every thread while a preparation runs, the init callback included, since the keys
  // may still be changing.
  if (isPreparing(ch)) return EILSEQ;
  if (ch->needsReset && !ch->autoReset) {
    QDEBUG(DEBUG_LEVEL_WARNING, "PaskGetSessionKey: Channel needs to be reset\n");
    return EPIPE;
  }
  if (!ch->securityEnabled) {
    QDEBUG(DEBUG_LEVEL_WARNING, "PaskGetSessionKey: Not using session keys\n");
    return EOPNOTSUPP;
  }
  std::lock_guard<std::recursive_mutex> guard(ch->lock);
  if (ch->device == nullptr || ch->needsReset) {
    const int r = createAndPrepareChannel(ch);
    if (r != 0) {
      QDEBUG(DEBUG_LEVEL_ERROR, "PaskGetSessionKey: CreateAndPrepareChannel failed (%d)\n", r);
      return r;
    }
  }
  // Asked a second time because the preparation just above may have found that encryption is
  // unsupported or not required and turned it off.
  const int r = ch->securityEnabled ? PaskSec_GetSessionKey(ch, pKeyBuffer, pKeyBufferLength) : EOPNOTSUPP;
  if (r == EOPNOTSUPP) {
    QDEBUG(DEBUG_LEVEL_WARNING, "PaskGetSessionKey: Not using session keys\n");
  } else if (r != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "PaskGetSessionKey: GetSessionKey failed (%d)\n", r);
  }
  return r;
}

// Sends without waiting for a reply. A flagged channel is refused even with autoReset on, whereas
// one without a device is opened first.
int PaskSend(HCHANNEL hChannel, const void *pPacket) {
  static const char *const kOp = "PaskSend";
  if (const int r = checkChannel(hChannel, kOp)) return r;
  if (pPacket == nullptr) return invalidParameter(kOp, "pPacket == NULL");
  CHANNEL *ch = hChannel;
  if (isPreparedByThisThread(ch)) return sendPacket(ch, pPacket);
  if (ch->needsReset) {
    QDEBUG(DEBUG_LEVEL_WARNING, "PaskSend: Channel needs to be reset\n");
    return EPIPE;
  }
  std::lock_guard<std::recursive_mutex> guard(ch->lock);
  if (ch->device == nullptr) {
    const int r = createAndPrepareChannel(ch);
    if (r != 0) return r;
  }
  return sendPacket(ch, pPacket);
}

int PaskRecvSpecifyTimeout(HCHANNEL hChannel, void *pPacket, std::uint32_t PacketBufferLength,
                           int RecvTimeout) {
  static const char *const kOp = "PaskRecv";
  if (const int r = checkChannel(hChannel, kOp)) return r;
  if (pPacket == nullptr) return invalidParameter(kOp, "pPacket == NULL");
  if (PacketBufferLength < sizeof(PASKHDR))
    return invalidParameter(kOp, "PacketBufferLength < sizeof(PASKHDR)");
  if (RecvTimeout < 0) return invalidParameter(kOp, "RecvTimeout < 0");
  CHANNEL *ch = hChannel;
  const std::uint32_t timeoutMs =
      RecvTimeout == 0 ? channelTimeout(ch) : static_cast<std::uint32_t>(RecvTimeout);
  // Locked later and only for ordinary callers; on the preparing thread the lock is already held
  // further up the stack.
  std::unique_lock<std::recursive_mutex> guard(ch->lock, std::defer_lock);
  if (isPreparedByThisThread(ch)) {
    if (ch->device == nullptr) return EPIPE;
  } else {
    if (ch->needsReset) return EPIPE;
    guard.lock();
    if (ch->device == nullptr) {
      const int r = createAndPrepareChannel(ch);
      if (r != 0) return r;
    }
  }
  std::uint32_t received = 0;
  // No sequence is passed, so whichever packet comes next is opened and handed over; matching it
  // to a request is up to the caller.
  const int r = recvPacket(ch, pPacket, PacketBufferLength, timeoutMs, &received);
  if (r != 0) return r;
  const auto *packet = static_cast<const unsigned char *>(pPacket);
  // An error reply counts as a successful receive here, unlike in an exchange, so the caller has
  // to look at the command field itself.
  if (isErrorReplyCommand(readLe16(packet + 4))) return 0;
  const std::uint16_t packetLength = readLe16(packet);
  if (packetLength > PacketBufferLength) return ERANGE;
  if (received < packetLength) return EPROTO;
  return 0;
}

int PaskRecv(HCHANNEL hChannel, void *pPacket, std::uint32_t PacketBufferLength) {
  return PaskRecvSpecifyTimeout(hChannel, pPacket, PacketBufferLength, 0);
}

int PaskGetDefaultRecvTimeout(int *pValue) {
  if (pValue == nullptr) return EINVAL;
  *pValue = s_DefaultRecvTimeout.load();
  return 0;
}

// Zero is refused because channels whose own time-out is 0 fall back on this value.
int PaskSetDefaultRecvTimeout(int value) {
  if (value <= 0) return EINVAL;
  s_DefaultRecvTimeout = value;
  return 0;
}

// Gives the stored value, so 0 means that the channel follows the module default, not that it does
// not wait.
int PaskGetRecvTimeout(HCHANNEL hChannel, int *pValue) {
  if (const int r = checkChannel(hChannel, "PaskGetRecvTimeout")) return r;
  if (pValue == nullptr) return EINVAL;
  *pValue = static_cast<int>(hChannel->recvTimeout);
  return 0;
}

int PaskSetRecvTimeout(HCHANNEL hChannel, int value) {
  if (const int r = checkChannel(hChannel, "PaskSetRecvTimeout")) return r;
  if (value < 0) return EINVAL;
  // 0 follows the module default, whatever it is when the channel waits.
  hChannel->recvTimeout = static_cast<std::uint32_t>(value);
  return 0;
}

int PaskGetAutoReset(HCHANNEL hChannel, int *pValue) {
  if (const int r = checkChannel(hChannel, "PaskGetAutoReset")) return r;
  if (pValue == nullptr) return EINVAL;
  *pValue = hChannel->autoReset ? 1 : 0;
  return 0;
}

int PaskSetAutoReset(HCHANNEL hChannel, int value) {
  if (const int r = checkChannel(hChannel, "PaskSetAutoReset")) return r;
  hChannel->autoReset = value != 0;
  return 0;
}

void PaskSetAbortEvent(HCHANNEL hChannel, std::uint64_t event) {
  if (checkChannel(hChannel, "PaskSetAbortEvent") == 0) hChannel->abortEvent = event;
}

// Takes the lock so that a preparation sees the callback and its user data as a pair. It runs at
// the next preparation, so a channel that is already open needs a reset before it takes effect;
// null removes it.
int PaskSetInitCallback(HCHANNEL hChannel, PASK_INIT_CALLBACK callback, std::uint64_t userData) {
  if (const int r = checkChannel(hChannel, "PaskSetInitCallback")) return r;
  std::lock_guard<std::recursive_mutex> guard(hChannel->lock);
  hChannel->initCallback = callback;
  hChannel->callbackUserData = userData;
  return 0;
}

// The security module calls these on channels it is handed, also while the
// channel is being created (before it is listed), so only the record's
// signature is checked.
namespace {
bool isLiveRecord(HCHANNEL h) {
  return h != nullptr && h->signature == kChannelSignature;
}
}  // namespace

void *PaskGetSecurityContext(HCHANNEL hChannel) {
  return isLiveRecord(hChannel) ? hChannel->securityContext : nullptr;
}

// Gives -1 both for a record that is not live and for a channel without an open device.
int PaskGetChannelNumber(HCHANNEL hChannel) {
  return isLiveRecord(hChannel) ? hChannel->channelNumber.load() : -1;
}

void *PaskGetAuxBuffer(HCHANNEL hChannel) {
  return isLiveRecord(hChannel) ? hChannel->auxBuffer : nullptr;
}

#ifndef QORVASRV_HAVE_PASK_SECURITY
// Plain-text channel: security is not supported, so channels are never
// secured and no other hook is reached on an exchange.
int PaskSec_Initialize() {
  return 0;
}
void PaskSec_Terminate() {}
// This 0 keeps PaskCreateSpecial from allocating the security block and setting securityEnabled,
// so the sealing branches are not entered.
int PaskIsSecuritySupported() {
  return 0;
}
std::size_t PaskSec_GetContextSize() {
  return 0;
}
int PaskSec_CreateChannel(HCHANNEL) {
  return EOPNOTSUPP;
}
void PaskSec_CloseChannel(HCHANNEL) {}
int PaskSec_NegotiateEncryption(HCHANNEL) {
  return EOPNOTSUPP;
}
int PaskSec_Authenticate(HCHANNEL) {
  return EOPNOTSUPP;
}
bool PaskSec_ShouldEncryptPacket(const PASKHDR *) {
  return false;
}
int PaskSec_PrepareSendPacket(HCHANNEL, const void *, std::uint32_t, void *, std::uint32_t *pSendLength) {
  if (pSendLength != nullptr) *pSendLength = 0;
  return EOPNOTSUPP;
}
int PaskSec_ProcessRecvPacket(HCHANNEL, const void *, std::uint32_t, void *, std::uint32_t *pPlainLength) {
  if (pPlainLength != nullptr) *pPlainLength = 0;
  return EOPNOTSUPP;
}
int PaskSec_GetSessionKey(HCHANNEL, void *, std::uint32_t *) {
  return EOPNOTSUPP;
}
#endif

namespace PASK {
namespace {
// Shared by all Channel objects in the process, so numbers keep advancing across channels until
// the 16-bit wrap.
std::atomic<std::uint32_t> s_sequenceCounter{0};
}

// A constructor has no result to return, so a failure is left in lastResult for the caller to
// check.
Channel::Channel(CHANNELPURPOSE purpose) {
  lastResult = PaskCreateSpecial(&handle, purpose);
  ownsHandle = true;
}

Channel::~Channel() {
  if (ownsHandle && handle != nullptr) Close();
}

int Channel::Create(CHANNELPURPOSE purpose) {
  // Refuses to overwrite an open handle, which would otherwise be lost without being closed.
  if (handle != nullptr) return lastResult = EEXIST;
  lastResult = PaskCreateSpecial(&handle, purpose);
  ownsHandle = true;
  return lastResult;
}

int Channel::Close() {
  if (handle == nullptr) return lastResult = 0;
  // A handle that this object does not own is left open and stays in place.
  if (!ownsHandle) return lastResult = EOPNOTSUPP;
  lastResult = PaskClose(handle);
  // Dropped whatever PaskClose returned, so a second Close finds null and returns 0.
  handle = nullptr;
  ownsHandle = false;
  return lastResult;
}

std::uint16_t Channel::GetNextSequenceNumber() {
  std::uint32_t old = s_sequenceCounter.fetch_add(1);
  // 0 and 0xFFFF are never handed out; two more steps skip them at the wrap.
  for (int i = 0; i < 2 && ((old & 0xFFFF) == 0xFFFE || (old & 0xFFFF) == 0xFFFF); ++i) {
    old = s_sequenceCounter.fetch_add(1);
  }
  // A count of 0 gives 1. At the wrap, 0xFFFE would give 0xFFFF and 0xFFFF would give 0, so both
  // are stepped over and 0x10000 gives 1 again.
  return static_cast<std::uint16_t>((old + 1) & 0xFFFF);
}

// Writes bytes 2 and 3, low byte first, where packetExchange reads the number it expects in the
// reply. It must therefore be done before the packet is sent.
void Channel::UpdateSequenceNumber(void *packet, std::uint16_t sequence) {
  auto *bytes = static_cast<unsigned char *>(packet);
  bytes[2] = sequence & 0xFF;
  bytes[3] = sequence >> 8;
}

}  // namespace PASK
