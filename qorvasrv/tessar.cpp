/*
 * Sends event log and file commands to the controller as fixed-layout packets over one channel
 * shared by the whole module. A call checks its arguments, fills a Request at set byte offsets,
 * and lets exchange carry it and fill a Reply, from which the result word or a field is returned.
 * InitializeTessarLibrary must come first, as without a channel each exchange fails with -1.
 * Initialize and Terminate calls are counted, and the last Terminate closes the channel.
 */
#include "qorvasrv/tessar.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "qorvasrv/DebugPrintImpl.h"
#include "qorvasrv/PaskAPI.h"

namespace {

// Returned for refused arguments and for a failed exchange alike, so a caller cannot tell the two
// apart by the code.
constexpr int kFailed = -1;
constexpr std::uint32_t kInterfaceFiles = 1;
constexpr std::uint32_t kInterfaceEventLog = 2;

// These values travel in the packet at offset 12, so they must not be renumbered; the gaps at 10
// and 12 have to stay.
enum EventSubCommand : std::uint32_t {
  kRegisterFeeder = 1,
  kUnregisterFeeder = 2,
  kSetFeederCode = 3,
  kDescribe = 4,
  kSetFilter = 5,
  kLogData = 6,
  kLogDataArray = 7,
  kLogDataField = 8,
  kLogDataInstance = 9,
  kLogDataStatic = 11,
  kAllocateClass = 13,
};

enum DescribeWhat : std::uint32_t { kDescribeClass = 1, kDescribeCode = 2, kDescribeField = 3 };

// A numbering of its own beside the event one: the interface word at offset 8 tells the controller
// which of the two applies.
enum FileSubCommand : std::uint32_t {
  kOpenFile = 1,
  kCloseFile = 2,
  kReadFile = 3,
  kWriteFile = 4,
  kSeekFile = 5,
  kDeleteFile = 6,
  kOpenDir = 7,
  kReadDir = 8,
  kCloseDir = 9,
  kChangeDir = 10,
  kFileSize = 11,
  kRewindDir = 12,
};

// Log data starts after the four words at 16, 20, 24 and 28.
constexpr std::size_t kDataOffset = 32;
// Descriptors start after only three words, at 16, 20 and 24, hence 28 and not 32.
constexpr std::size_t kDescriptorListOffset = 28;
// Holds for both directions: written data starts here in the request and read data starts here in
// the reply.
constexpr std::size_t kFileDataOffset = 80;
// Differs from -1 so that a caller looping over a folder can tell its end from a failure.
constexpr int kNoMoreEntries = -3;

// Module state. The count is changed atomically; opening and closing the
// channel happen under the lifecycle lock so that a second user never sees a
// half-made channel. Every exchange runs under the request lock.
std::atomic<int> g_referenceCount{0};
std::mutex g_lifecycleLock;
std::recursive_mutex g_requestLock;
HCHANNEL g_channel = nullptr;
// Kept apart from the channel pointer because PaskInitialize can succeed while PaskCreate fails;
// PaskTerminate is then still due.
bool g_paskInitialized = false;
std::atomic<std::uint16_t> g_sequence{0};

std::uint16_t nextSequence() {
  // fetch_add gives the old value, so the first number is 1. After 65535 the cast wraps the next
  // one to 0.
  return static_cast<std::uint16_t>(g_sequence.fetch_add(1) + 1);
}

// A request packet of constant size, zero-filled at first, so fields left unset go out as 0. The
// put methods do not check bounds; callers must keep offset and length inside TESSAR_REQUEST_SIZE.
class Request {
 public:
  // Fills the 16-byte header: size at 0, sequence number at 2, service at 6, interface at 8 and
  // subcommand at 12. Command fields start at 16.
  Request(std::uint32_t interface, std::uint32_t subCommand) {
    put16(0, TESSAR_REQUEST_SIZE);
    put16(2, nextSequence());
    put16(4, 0);
    m_bytes[6] = PASK_SERVICE_EVENT_LOG;
    m_bytes[7] = 0;
    put32(8, interface);
    put32(12, subCommand);
  }

  void put16(std::size_t at, std::uint32_t value) {
    m_bytes[at] = value & 0xFF;
    m_bytes[at + 1] = (value >> 8) & 0xFF;
  }
  void put32(std::size_t at, std::uint32_t value) {
    // Low byte first whatever the host's byte order: 0x0102 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = (value >> (8 * i)) & 0xFF;
  }
  // A NUL-terminated name in a field of `size` bytes: longer names are cut.
  void putText(std::size_t at, std::size_t size, const char *text) {
    // At most size - 1 bytes are copied, so a 32-byte field holds 31 characters and the
    // zero-filled last byte ends the text. The text must not be null.
    const std::size_t length = strnlen(text, size - 1);
    std::memcpy(m_bytes + at, text, length);
  }
  void putBytes(std::size_t at, const void *data, std::size_t length) {
    if (length > 0) std::memcpy(m_bytes + at, data, length);
  }
  const std::uint8_t *data() const { return m_bytes; }

 private:
  std::uint8_t m_bytes[TESSAR_REQUEST_SIZE] = {};
};

// A reply buffer that starts as zeros, so its length reads as 0 until an exchange fills it. The
// accessors trust the length in the packet only up to the buffer's size.
class Reply {
 public:
  std::uint8_t *data() { return m_bytes; }
  // Fields past what the controller sent read as 0.
  std::uint32_t u32(std::size_t at) const {
    // A word is read only if all four of its bytes arrived: the result at 8 needs a length of at
    // least 12.
    if (at + 4 > length()) return 0;
    return static_cast<std::uint32_t>(m_bytes[at]) | (static_cast<std::uint32_t>(m_bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(m_bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(m_bytes[at + 3]) << 24);
  }
  int result() const { return static_cast<int>(u32(8)); }
  std::size_t length() const {
    // Only the low 14 bits count as length, so a first word of 0x4010 means 16 bytes. The cap
    // below keeps a larger claim within the buffer.
    const std::size_t pktLen = static_cast<std::size_t>(m_bytes[0] | (m_bytes[1] << 8)) & 0x3FFF;
    return std::min<std::size_t>(pktLen, TESSAR_REPLY_SIZE);
  }
  const std::uint8_t *at(std::size_t offset) const { return m_bytes + offset; }

 private:
  std::uint8_t m_bytes[TESSAR_REPLY_SIZE] = {};
};

// One exchange on the module's channel, with one reset and one repeat when
// the channel asks for it. A reply too short to hold a result counts as a
// failed exchange.
bool exchange(const Request &request, Reply &reply) {
  // Held across the reset and the repeat, so no other request can slip in between on the shared
  // channel.
  std::lock_guard<std::recursive_mutex> guard(g_requestLock);
  if (g_channel == nullptr) return false;
  int r = PaskPacketExchange(g_channel, request.data(), reply.data(), TESSAR_REPLY_SIZE);
  // The repeat sends the same bytes, sequence number included. If no reset is needed or the reset
  // fails, the first error stands.
  if (r != 0 && PaskNeedsReset(g_channel) != 0 && PaskReset(g_channel) == 0)
    r = PaskPacketExchange(g_channel, request.data(), reply.data(), TESSAR_REPLY_SIZE);
  if (r != 0) {
    QDEBUG(DEBUG_LEVEL_ERROR, "Tessar: exchange failed (%d)\n", r);
    return false;
  }
  // Without this check a short reply would read as result 0, which callers take for success.
  if (reply.length() < 12) {
    QDEBUG(DEBUG_LEVEL_ERROR, "Tessar: reply of %u bytes holds no result\n",
           static_cast<unsigned>(reply.length()));
    return false;
  }
  return true;
}

// The result word of the reply, or -1 when the exchange failed.
int resultOf(const Request &request) {
  Reply reply;
  return exchange(request, reply) ? reply.result() : kFailed;
}

int describe(int handle, DescribeWhat what, int size, const void *descriptors) {
  // A list longer than the request can carry is refused too.
  const int maxList = static_cast<int>(TESSAR_REQUEST_SIZE - kDescriptorListOffset);
  // The size must be a whole number of descriptors, at least one. The lower bound is tested before
  // the remainder, so a negative size never gets that far.
  if (handle == 0 || size < static_cast<int>(TESSAR_DESCRIPTOR_SIZE) || size % TESSAR_DESCRIPTOR_SIZE != 0 ||
      size > maxList || descriptors == nullptr)
    return kFailed;
  Request request(kInterfaceEventLog, kDescribe);
  request.put32(16, static_cast<std::uint32_t>(handle));
  request.put32(20, what);
  request.put32(24, static_cast<std::uint32_t>(size));
  request.putBytes(kDescriptorListOffset, descriptors, static_cast<std::size_t>(size));
  return resultOf(request);
}

// Shared by plain and array feeders; plain ones pass an element count of 0. Arguments are expected
// to have been checked by isFeederRegistrable.
int registerFeeder(const char *name, int classNumber, std::uint32_t flags, int recordSize, int elementCount,
                   int *pHandle) {
  Request request(kInterfaceEventLog, kRegisterFeeder);
  request.putText(16, 32, name);
  request.put32(48, static_cast<std::uint32_t>(classNumber));
  request.put32(52, flags);
  request.put32(56, static_cast<std::uint32_t>(recordSize));
  request.put32(60, static_cast<std::uint32_t>(elementCount));
  Reply reply;
  // A failed exchange leaves the caller's handle untouched. Once a reply is in, the handle is
  // stored even if the result returned reports an error.
  if (!exchange(request, reply)) return kFailed;
  *pHandle = static_cast<int>(reply.u32(12));
  return reply.result();
}

bool isFeederRegistrable(const char *name, int classNumber, int recordSize, const int *pHandle) {
  return name != nullptr && classNumber >= 1 && classNumber <= 255 && recordSize > 0 && pHandle != nullptr;
}

// Common path of the logging calls, which differ in subcommand and in whether instance and field
// are used; unused ones are sent as 0. Null data is accepted only with size 0, which sends a
// record without data.
int logData(EventSubCommand sub, int handle, int instance, int field, const void *data, int size) {
  if (handle == 0 || instance < 0 || field < 0 || size < 0 || size > static_cast<int>(TESSAR_MAX_DATA_SIZE) ||
      (data == nullptr && size > 0))
    return kFailed;
  Request request(kInterfaceEventLog, sub);
  request.put32(16, static_cast<std::uint32_t>(handle));
  request.put32(20, static_cast<std::uint32_t>(size));
  request.put32(24, static_cast<std::uint32_t>(instance));
  request.put32(28, static_cast<std::uint32_t>(field));
  request.putBytes(kDataOffset, data, static_cast<std::size_t>(size));
  return resultOf(request);
}

// A file request that names a file (32 bytes at 24).
Request fileNameRequest(FileSubCommand sub, const char *name) {
  Request request(kInterfaceFiles, sub);
  request.putText(24, 32, name);
  return request;
}

// A directory request that names a folder (64 bytes at 16).
Request dirNameRequest(FileSubCommand sub, const char *name) {
  Request request(kInterfaceFiles, sub);
  request.putText(16, 64, name);
  return request;
}

// The offset is a parameter because file commands carry their handle at 20 and directory commands
// at 80.
Request handleRequest(FileSubCommand sub, std::size_t at, int handle) {
  Request request(kInterfaceFiles, sub);
  request.put32(at, static_cast<std::uint32_t>(handle));
  return request;
}

// 0 when the request was exchanged at all, whatever the controller said.
int exchangedOnly(const Request &request) {
  Reply reply;
  return exchange(request, reply) ? 0 : kFailed;
}

}  // namespace

int InitializeTessarLibrary() {
  std::lock_guard<std::mutex> guard(g_lifecycleLock);
  // The count rises even when the setup fails, so each call needs its own TerminateTessarLibrary,
  // whatever it returned. Later callers find the count above 0 and just report whether a channel
  // exists.
  if (g_referenceCount.fetch_add(1) == 0) {
    // A failed first creation is not retried until the count is back at 0.
    g_paskInitialized = PaskInitialize(nullptr) == 0;
    if (g_paskInitialized && PaskCreate(&g_channel) != 0) g_channel = nullptr;
  }
  return g_channel != nullptr ? 1 : 0;
}

void TerminateTessarLibrary() {
  std::lock_guard<std::mutex> guard(g_lifecycleLock);
  // With two users the first call takes the count from 2 to 1 and leaves the channel open.
  if (g_referenceCount.fetch_sub(1) - 1 > 0) return;
  // A call without a matching initialize takes the count from 0 to -1. It is set back to 0 so that
  // the next initialize still sees a first user.
  if (g_referenceCount.load() < 0) {
    g_referenceCount.store(0);
    return;
  }
  // Waits for a running exchange to finish before the channel goes away; a later one finds null
  // and fails. The lifecycle lock is taken first, and exchange never takes it, so the two cannot
  // deadlock.
  std::lock_guard<std::recursive_mutex> requests(g_requestLock);
  if (g_channel != nullptr) PaskClose(g_channel);
  g_channel = nullptr;
  if (g_paskInitialized) PaskTerminate();
  g_paskInitialized = false;
}

int AllocateTessarClass(const char *className) {
  if (className == nullptr) return kFailed;
  Request request(kInterfaceEventLog, kAllocateClass);
  request.put32(16, 0);
  request.putText(20, 32, className);
  // The controller's result word is passed on unchanged.
  return resultOf(request);
}

int RegisterTessarFeeder(const char *name, int classNumber, std::uint32_t flags, int recordSize,
                         int *pHandle) {
  // The array flag is refused here because this path sends an element count of 0; array feeders
  // have their own call.
  if (!isFeederRegistrable(name, classNumber, recordSize, pHandle) || (flags & TESSAR_ARRAY_FEEDER_FLAG) != 0)
    return kFailed;
  return registerFeeder(name, classNumber, flags, recordSize, 0, pHandle);
}

int RegisterTessarArrayFeeder(const char *name, int classNumber, std::uint32_t flags, int recordSize,
                              int elementCount, int *pHandle) {
  // The flag is added below, so the caller need not set it, but at least one element is required.
  if (!isFeederRegistrable(name, classNumber, recordSize, pHandle) || elementCount <= 0) return kFailed;
  return registerFeeder(name, classNumber, flags | TESSAR_ARRAY_FEEDER_FLAG, recordSize, elementCount,
                        pHandle);
}

int UnregisterTessarFeeder(int handle) {
  if (handle == 0) return kFailed;
  Request request(kInterfaceEventLog, kUnregisterFeeder);
  request.put32(16, static_cast<std::uint32_t>(handle));
  return resultOf(request);
}

int SetTessarFeederCode(int handle, int code) {
  // Codes run from 0 to 255.
  if (handle == 0 || code < 0 || code >= 256) return kFailed;
  Request request(kInterfaceEventLog, kSetFeederCode);
  request.put32(16, static_cast<std::uint32_t>(handle));
  request.put32(20, 2);
  request.put32(24, 0);
  request.put32(28, static_cast<std::uint32_t>(code));
  return resultOf(request);
}

int DescribeTessarClass(int handle, int size, const void *pDescriptors) {
  return describe(handle, kDescribeClass, size, pDescriptors);
}

int DescribeTessarCode(int handle, int size, const void *pDescriptors) {
  return describe(handle, kDescribeCode, size, pDescriptors);
}

int DescribeTessarField(int handle, int size, const void *pDescriptors) {
  return describe(handle, kDescribeField, size, pDescriptors);
}

int SetTessarFilter(int handle, int filterType, int count, const std::uint32_t *pValues) {
  // The values must fit in the one request.
  const int maxCount = static_cast<int>((TESSAR_REQUEST_SIZE - 28) / 4);
  if (handle == 0 || count < 0 || count > maxCount || (count > 0 && pValues == nullptr)) return kFailed;
  Request request(kInterfaceEventLog, kSetFilter);
  request.put32(16, static_cast<std::uint32_t>(handle));
  request.put32(20, static_cast<std::uint32_t>(filterType));
  request.put32(24, static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) request.put32(28 + 4 * static_cast<std::size_t>(i), pValues[i]);
  return resultOf(request);
}

int LogTessarText(int handle, const char *text) {
  if (text == nullptr) return kFailed;
  // The NUL goes with the text; a length beyond the limit is refused below.
  const std::size_t length = strnlen(text, TESSAR_MAX_DATA_SIZE + 1);
  return logData(kLogData, handle, 0, 0, text, static_cast<int>(length + 1));
}

int LogTessarData(int handle, const void *pData, int size) {
  return logData(kLogData, handle, 0, 0, pData, size);
}

int LogTessarDataArray(int handle, const void *pData, int size) {
  return logData(kLogDataArray, handle, 0, 0, pData, size);
}

int LogTessarDataInstance(int handle, int instance, const void *pData, int size) {
  return logData(kLogDataInstance, handle, instance, 0, pData, size);
}

int LogTessarDataField(int handle, int instance, int field, const void *pData, int size) {
  return logData(kLogDataField, handle, instance, field, pData, size);
}

int LogTessarDataStatic(int handle, const void *pData, int size) {
  return logData(kLogDataStatic, handle, 0, 0, pData, size);
}

// ---- files and directories ----

int OpenTessarFile(const char *name, const char *mode) {
  if (name == nullptr || mode == nullptr) return kFailed;
  Request request = fileNameRequest(kOpenFile, name);
  // The mode field at 60 holds up to seven characters; the name has 24 to 55.
  request.putText(60, 8, mode);
  Reply reply;
  // A refusal by the controller also becomes -1, so its own result code is not passed on. The
  // handle is taken from the reply only on result 0.
  if (!exchange(request, reply) || reply.result() != 0) return kFailed;
  return static_cast<int>(reply.u32(20));
}

int CloseTessarFile(int handle) {
  if (handle == 0) return kFailed;
  return resultOf(handleRequest(kCloseFile, 20, handle));
}

int ReadTessarFile(int handle, void *pBuffer, int length) {
  if (handle == 0 || pBuffer == nullptr || length <= 0) return kFailed;
  // A longer request is shortened, not refused, so callers wanting more must call again until they
  // have it all.
  const int asked = std::min(length, static_cast<int>(TESSAR_MAX_FILE_COUNT));
  Request request = handleRequest(kReadFile, 20, handle);
  request.put32(68, static_cast<std::uint32_t>(asked));
  Reply reply;
  if (!exchange(request, reply)) return kFailed;
  // Never more than was asked for, nor more than the reply carries.
  const std::size_t carried = reply.length() > kFileDataOffset ? reply.length() - kFileDataOffset : 0;
  // The smallest of three counts wins: if 200 bytes were asked for, the controller reports 150 and
  // the reply is 180 bytes long, 100 are copied. As the reported count is unsigned, a negative one
  // would look huge and be capped too.
  const std::size_t count =
      std::min({static_cast<std::size_t>(reply.u32(16)), static_cast<std::size_t>(asked), carried});
  std::memcpy(pBuffer, reply.at(kFileDataOffset), count);
  return static_cast<int>(count);
}

int WriteTessarFile(int handle, const void *pData, int length) {
  // Unlike a read, a length above the limit is refused and nothing is written, so callers must
  // split larger data themselves.
  if (handle == 0 || pData == nullptr || length <= 0 || length > static_cast<int>(TESSAR_MAX_FILE_COUNT))
    return kFailed;
  Request request = handleRequest(kWriteFile, 20, handle);
  request.put32(68, static_cast<std::uint32_t>(length));
  request.putBytes(kFileDataOffset, pData, static_cast<std::size_t>(length));
  Reply reply;
  // Returns the count the controller reports at 16, which callers should compare with the length
  // they passed.
  return exchange(request, reply) ? static_cast<int>(reply.u32(16)) : kFailed;
}

int SeekTessarFile(int handle, int offset, int origin) {
  if (handle == 0 || origin < 0 || origin > 2) return kFailed;
  Request request = handleRequest(kSeekFile, 20, handle);
  // A negative offset keeps its bit pattern through the cast: -1 is sent as 0xFFFFFFFF.
  request.put32(72, static_cast<std::uint32_t>(offset));
  request.put32(76, static_cast<std::uint32_t>(origin));
  return resultOf(request);
}

int DeleteTessarFile(const char *name) {
  if (name == nullptr) return kFailed;
  return resultOf(fileNameRequest(kDeleteFile, name));
}

int OpenTessarDir(const char *name) {
  if (name == nullptr) return kFailed;
  Reply reply;
  // The handle is read from 80 without looking at the result word. A reply too short to hold it
  // gives 0, which the other directory calls refuse.
  return exchange(dirNameRequest(kOpenDir, name), reply) ? static_cast<int>(reply.u32(80)) : kFailed;
}

int ReadTessarDir(int handle, TESSAR_DIR_ENTRY *pEntry) {
  if (handle == 0 || pEntry == nullptr) return kFailed;
  Reply reply;
  if (!exchange(handleRequest(kReadDir, 80, handle), reply)) return kFailed;
  // The entry is copied before the end is tested, so the caller's buffer is overwritten even when
  // -3 is returned.
  std::memcpy(pEntry->bytes, reply.at(88), sizeof pEntry->bytes);
  // A zero word at 84 marks the end of the folder and takes precedence over the result word.
  return reply.u32(84) == 0 ? kNoMoreEntries : reply.result();
}

int CloseTessarDir(int handle) {
  if (handle == 0) return kFailed;
  return exchangedOnly(handleRequest(kCloseDir, 80, handle));
}

int ChangeTessarDir(const char *name) {
  if (name == nullptr) return kFailed;
  return exchangedOnly(dirNameRequest(kChangeDir, name));
}

int GetTessarFileSize(const char *name) {
  if (name == nullptr) return kFailed;
  Reply reply;
  // The result is tested first so that a refused request gives -1 and not a size.
  if (!exchange(fileNameRequest(kFileSize, name), reply) || reply.result() != 0) return kFailed;
  return static_cast<int>(reply.u32(68));
}

int RewindTessarDir(int handle) {
  if (handle == 0) return kFailed;
  return exchangedOnly(handleRequest(kRewindDir, 80, handle));
}

void TessarSetSequenceForTesting(std::uint16_t value) {
  // The next request uses the value after this one: storing 65535 makes it 0, which lets a test
  // reach the wrap at once.
  g_sequence.store(value);
}
