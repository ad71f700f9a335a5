/*
 * Creates, writes, reads, lists and deletes named BLOBs on a controller, and passes Redfish
 * requests to it over the same channel. The TREM::CMD classes build one packet at a time: the
 * request is cleared, filled at fixed offsets and executed, and the reply is parsed only after its
 * length has been checked. The Bxo::BLOB functions put a command object on a channel, run it and
 * turn its transaction result and command status into one return code. Data longer than kMaxPiece
 * travels as several commands, so a failure can come after part of the work is done. Redfish
 * builds on the other functions, using temporary BLOBs for long requests and for replies that do
 * not come inline.
 */
#include "qorvasrv/TREM.Cmd.BLOB.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "qorvasrv/DebugPrintImpl.h"

namespace TREM {
namespace CMD {
namespace {

// Packet offsets of the BLOB command (payload offset + 12).
constexpr std::size_t kSubCommand = 8;
constexpr std::size_t kId = 12;
// The 48-byte ID at 12 ends at 60, and the 368-byte header placed there ends at 428, where the
// condition text starts.
constexpr std::size_t kCreateHeader = 60;
constexpr std::size_t kCreateIfNoneMatch = 428;
constexpr std::size_t kWriteIfMatch = 60;
constexpr std::size_t kWriteOffset = 124;
constexpr std::size_t kWriteLength = 128;
constexpr std::size_t kWriteNewETag = 132;
// Follows from the fields before it: 60 + 64 = 124 for the offset, 128 for the length, 132 for the
// new ETag, and 132 + 64 = 196.
constexpr std::size_t kWriteData = 196;
constexpr std::size_t kReadOffset = 60;
constexpr std::size_t kReadLength = 64;
constexpr std::size_t kReadIfMatch = 68;
constexpr std::size_t kConditionIfMatch = 60;  // delete, finalize
constexpr std::size_t kRestMode = 12;
constexpr std::size_t kRestReplyId = 16;
constexpr std::size_t kRestInlineLength = 64;
// Holds either the inline text or, when the request is in a BLOB, that BLOB's ID.
constexpr std::size_t kRestText = 68;
constexpr std::size_t kETagField = 64;
// Reply offsets.
constexpr std::size_t kReplyLength = 12;
constexpr std::size_t kReplyData = 16;
constexpr std::size_t kRestReplyInlineLength = 16;
constexpr std::size_t kRestReplyText = 20;
// Empty pieces in a row after which a read that should bring bytes gives up.
constexpr int kMaxEmptyPieces = 3;

bool isEmpty(const char *text) {
  return text == nullptr || *text == '\0';
}

// Zeroes the field first and copies at most size - 1 bytes, so the result is terminated and no old
// bytes remain behind a short text. Longer text is cut silently: 40 characters in a 32-byte field
// keep 31. A null text gives an empty field.
void copyText(char *field, std::size_t size, const char *text) {
  std::memset(field, 0, size);
  if (text != nullptr) std::memcpy(field, text, strnlen(text, size - 1));
}

}  // namespace

void BLOB::ID::Init(const char *nameSpace, const char *key) {
  copyText(Namespace, sizeof(Namespace), nameSpace);
  copyText(Key, sizeof(Key), key);
}

BLOB::HEADER BLOB::HEADER::Default() {
  // Value initialisation zeroes the fields that are not set below, so no stack bytes reach the
  // packet through them.
  HEADER h{};
  h.HeaderWord = 2;
  copyText(h.ContentType, sizeof(h.ContentType), "application/json");
  copyText(h.ContentEncoding, sizeof(h.ContentEncoding), "identity");
  copyText(h.ETag, sizeof(h.ETag), "00000000");
  copyText(h.CreatorName, sizeof(h.CreatorName), "libqorvasrv");
  copyText(h.ExtraAttributes, sizeof(h.ExtraAttributes), "none");
  return h;
}

// Both structures are copied byte for byte into and out of packets, and the offsets above are
// computed from these sizes, so padding or a resized field must stop the build.
static_assert(sizeof(BLOB::ID) == 48, "a BLOB ID is 48 bytes");
static_assert(sizeof(BLOB::HEADER) == 368, "a BLOB header is 368 bytes");

// Common start of the commands addressed by namespace and key. The names are checked before the
// request is touched; then the payload is cleared so that nothing from a previous command on this
// object is sent again. It sends nothing itself: callers add their own fields afterwards, and turn
// false into Refuse().
bool BLOB::Prepare(SubCommand sub, const char *nameSpace, const char *key) {
  if (isEmpty(nameSpace) || isEmpty(key)) return false;
  ClearRequestPayload();
  SetRequest8(kSubCommand, sub);
  ID id{};
  id.Init(nameSpace, key);
  SetRequestBytes(kId, &id, sizeof(id));
  return true;
}

bool BLOB::Create(const char *nameSpace, const char *key, const HEADER *header, const char *ifNoneMatch) {
  if (!Prepare(SubCreate, nameSpace, key)) return Refuse();
  // Works on a copy, so the caller's header is never changed; null selects the default header.
  const HEADER h = header != nullptr ? *header : HEADER::Default();
  SetRequestBytes(kCreateHeader, &h, sizeof(h));
  SetRequestText(kCreateIfNoneMatch, kETagField, ifNoneMatch);
  return ExecuteCommand(0);
}

// Sends a single piece of at most kMaxPiece bytes. The data and length tests come before Prepare,
// so a call they refuse leaves the request as it was.
bool BLOB::Write(const char *nameSpace, const char *key, std::uint32_t offset, const void *data,
                 std::uint32_t length, const char *ifMatch, const char *newETag) {
  if (data == nullptr || length > kMaxPiece || !Prepare(SubWrite, nameSpace, key)) return Refuse();
  SetRequestText(kWriteIfMatch, kETagField, ifMatch);
  SetRequest32(kWriteOffset, offset);
  SetRequest32(kWriteLength, length);
  if (isEmpty(newETag)) {
    // No new ETag: 63 bytes of 0xFF, so the controller picks one.
    std::memset(request + kWriteNewETag, 0xFF, kETagField - 1);
  } else {
    // A given ETag goes in as text in the same 64-byte field that the other branch fills with
    // 0xFF.
    SetRequestText(kWriteNewETag, kETagField, newETag);
  }
  SetRequestBytes(kWriteData, data, length);
  return ExecuteCommand(0);
}

// The names are checked here as well as in Prepare because a length of 0 sends no piece: without
// this test, empty names would then be reported as success.
bool BLOB::Write(const char *nameSpace, const char *key, const void *data, std::size_t length,
                 const char *ifMatch, const char *newETag) {
  if (data == nullptr || isEmpty(nameSpace) || isEmpty(key)) return Refuse();
  return RunPieces(nameSpace, key, static_cast<const std::uint8_t *>(data), length, ifMatch, newETag);
}

// Cuts the data into consecutive commands and stops at the first one that fails; pieces sent
// before that are not taken back. Each piece carries the same ifMatch and newETag.
bool BLOB::RunPieces(const char *nameSpace, const char *key, const std::uint8_t *data, std::size_t length,
                     const char *ifMatch, const char *newETag) {
  if (length > 0xFFFFFFFFu) return Refuse();  // offsets are 32-bit
  for (std::size_t offset = 0; offset < length; offset += kMaxPiece) {
    // For a length of 2 * kMaxPiece + 5 the pieces start at 0, kMaxPiece and 2 * kMaxPiece, and
    // the last one has 5 bytes.
    const std::size_t piece = length - offset < kMaxPiece ? length - offset : kMaxPiece;
    if (!Write(nameSpace, key, static_cast<std::uint32_t>(offset), data + offset,
               static_cast<std::uint32_t>(piece), ifMatch, newETag)) {
      return false;
    }
  }
  return true;
}

// Either output may be null, but not both. Neither is written until the reply has passed its
// length check, so on failure they keep their old values.
bool BLOB::GetInfo(const char *nameSpace, const char *key, HEADER *header, std::uint32_t *dataLength) {
  if ((header == nullptr && dataLength == nullptr) || !Prepare(SubGetInfo, nameSpace, key)) return Refuse();
  if (!ExecuteCommand(0)) return false;
  // With a header wanted the packet must reach 16 + 368 = 384 bytes; for the data length alone, 16
  // are enough.
  if (ReplyPacketLength() < kReplyData + (header != nullptr ? sizeof(HEADER) : 0)) {
    QDEBUG(DEBUG_LEVEL_ERROR, "TREM::CMD::BLOB::GetInfo: Reply too short (PktLen=%u)\n", ReplyPacketLength());
    return BrokenReply();
  }
  if (dataLength != nullptr) *dataLength = Reply32(kReplyLength);
  if (header != nullptr) {
    std::memcpy(header, reply + kReplyData, sizeof(HEADER));
    // The controller's texts are ended here, whatever it sent.
    header->ContentType[sizeof(header->ContentType) - 1] = '\0';
    header->ContentEncoding[sizeof(header->ContentEncoding) - 1] = '\0';
    header->ETag[sizeof(header->ETag) - 1] = '\0';
    header->CreatorName[sizeof(header->CreatorName) - 1] = '\0';
    header->ExtraAttributes[sizeof(header->ExtraAttributes) - 1] = '\0';
  }
  return true;
}

// Reads one piece. Fewer bytes than asked for still count as success, so callers must go by
// *count, which is zeroed first and stays 0 on every failure.
bool BLOB::Read(const char *nameSpace, const char *key, std::uint32_t offset, void *buffer,
                std::uint32_t length, std::uint32_t *count, const char *ifMatch) {
  if (count != nullptr) *count = 0;
  if (buffer == nullptr || length > kMaxPiece || !Prepare(SubRead, nameSpace, key)) return Refuse();
  SetRequest32(kReadOffset, offset);
  SetRequest32(kReadLength, length);
  SetRequestText(kReadIfMatch, kETagField, ifMatch);
  if (!ExecuteCommand(0)) return false;
  const std::uint32_t got = Reply32(kReplyLength);
  // More than was asked for, or more than the reply holds, is a broken reply.
  if (got > length || kReplyData + got > ReplyPacketLength()) {
    QDEBUG(DEBUG_LEVEL_ERROR, "TREM::CMD::BLOB::Read: Bad piece length %u (asked %u, PktLen=%u)\n", got,
           length, ReplyPacketLength());
    return BrokenReply();
  }
  std::memcpy(buffer, reply + kReplyData, got);
  if (count != nullptr) *count = got;
  return true;
}

// Asks for the size first, allocates once, then fills the buffer piece by piece. If the size query
// fails, data keeps its old content; any later failure leaves it empty, so a partial BLOB is never
// handed out.
bool BLOB::Read(const char *nameSpace, const char *key, ustl::vector<std::uint8_t> &data, HEADER *header,
                const char *ifMatch) {
  std::uint32_t total = 0;
  if (!GetInfo(nameSpace, key, header, &total)) return false;
  data.clear();
  if (total == 0) return true;
  // The size comes from the controller, so it is limited before it decides an allocation.
  if (total > kMaxBlobRead) {
    QDEBUG(DEBUG_LEVEL_ERROR, "TREM::CMD::BLOB::Read: BLOB too large (%u bytes)\n", total);
    return Refuse();
  }
  data.resize(total);
  std::uint32_t position = 0;
  int emptyPieces = 0;
  while (position < total) {
    // The last piece asks only for what remains. As the piece read refuses more than it asked for,
    // the write stays inside the resized buffer.
    const std::uint32_t want = total - position < kMaxPiece ? total - position : kMaxPiece;
    std::uint32_t got = 0;
    if (!Read(nameSpace, key, position, data.data() + position, want, &got, ifMatch)) {
      data.clear();
      return false;
    }
    // A BLOB that shrank under the read keeps answering 0 bytes.
    emptyPieces = got == 0 ? emptyPieces + 1 : 0;
    // One or two empty answers are retried at the same position, and a piece with data resets the
    // count; the third in a row ends the read.
    if (emptyPieces == kMaxEmptyPieces) {
      QDEBUG(DEBUG_LEVEL_ERROR, "TREM::CMD::BLOB::Read: No data at offset %u of %u\n", position, total);
      data.clear();
      return BrokenReply();
    }
    // Advances by what arrived, not by what was asked for, so a short piece is continued exactly
    // where it stopped.
    position += got;
  }
  return true;
}

// Delete and finalize share one packet layout and differ only in the sub-command.
bool BLOB::Conditional(SubCommand sub, const char *nameSpace, const char *key, const char *ifMatch) {
  if (!Prepare(sub, nameSpace, key)) return Refuse();
  SetRequestText(kConditionIfMatch, kETagField, ifMatch);
  return ExecuteCommand(0);
}

bool BLOB::Delete(const char *nameSpace, const char *key, const char *ifMatch) {
  return Conditional(SubDelete, nameSpace, key, ifMatch);
}

bool BLOB::Finalize(const char *nameSpace, const char *key, const char *ifMatch) {
  return Conditional(SubFinalize, nameSpace, key, ifMatch);
}

// A non-null requestBlob takes precedence and the inline arguments are then ignored; otherwise the
// text must be non-null and fit one piece. The ID for the reply BLOB is sent in both modes,
// because the controller's answer may come back either inline or in that BLOB.
bool BLOB::Redfish(const ID &replyBlob, const void *inlineText, std::uint32_t inlineLength,
                   const ID *requestBlob) {
  if (requestBlob == nullptr && (inlineText == nullptr || inlineLength > kMaxPiece)) return Refuse();
  ClearRequestPayload();
  SetRequest8(kSubCommand, SubRedfish);
  // Mode 1 means that kRestText holds a BLOB ID, mode 0 that it holds the text, whose length is
  // then set too.
  SetRequest32(kRestMode, requestBlob != nullptr ? 1 : 0);
  SetRequestBytes(kRestReplyId, &replyBlob, sizeof(replyBlob));
  if (requestBlob != nullptr) {
    SetRequestBytes(kRestText, requestBlob, sizeof(*requestBlob));
  } else {
    SetRequest32(kRestInlineLength, inlineLength);
    SetRequestBytes(kRestText, inlineText, inlineLength);
  }
  return ExecuteCommand(60000);
}

// Hands out a pointer into this command's reply buffer, not a copy, so the bytes must be taken
// before the command is reused or destroyed. On false the outputs are not written.
bool BLOB::InlineReply(const std::uint8_t **text, std::uint32_t *length) const {
  const std::uint32_t n = Reply32(kRestReplyInlineLength);
  // The fixed limit is tested before the sum, so a huge n cannot wrap it. An n of 100 needs a
  // packet of at least 120 bytes.
  if (n > kMaxInlineReply || kRestReplyText + n > ReplyPacketLength()) return false;
  *text = reply + kRestReplyText;
  *length = n;
  return true;
}

// Requests one page of names beginning at startIndex; the caller moves the index on and repeats.
// The namespace field is 12 bytes, from 16 to 27, directly before the "/" at 28.
bool LegacyBLOB::List(const char *nameSpace, std::uint32_t startIndex) {
  if (isEmpty(nameSpace)) return Refuse();
  ClearRequestPayload();
  SetRequest8(8, 7);
  SetRequest16(10, 25);
  SetRequestText(16, 12, nameSpace);
  SetRequestText(28, 4, "/");
  SetRequest32(32, startIndex);
  return ExecuteCommand(0);
}

ustl::string LegacyBLOB::NamesText() const {
  // The packet length comes from the reply itself, so it is capped by the buffer's capacity.
  const std::uint32_t end = ReplyPacketLength() < ReplyCapacity() ? ReplyPacketLength() : ReplyCapacity();
  if (end <= 44) return ustl::string();
  const char *text = reinterpret_cast<const char *>(reply + 44);
  // The text ends at the first zero byte or at the end of the packet, whichever comes first: a
  // 60-byte packet without a zero gives 16 characters.
  return ustl::string(text, strnlen(text, end - 44));
}

}  // namespace CMD
}  // namespace TREM

namespace Bxo {
namespace BLOB {
namespace {

using TREM::CMD::BLOB;

bool isEmpty(const char *text) {
  return text == nullptr || *text == '\0';
}
// The log lines run before the arguments are checked, and passing null for %s is undefined.
const char *orEmpty(const char *text) {
  return text == nullptr ? "" : text;
}

std::uint32_t fail(const char *operation, const TREM::COMMAND &command) {
  ReportFailure(operation, command);
  return GetRetCode(command);
}

// Request payloads can carry REST text with a login password: they are
// wiped when the command is done with, on every path.
struct PayloadWiper {
  // Held by reference, so the wiper must be declared after its command: locals are destroyed in
  // reverse order, and the wipe then runs while the command still exists.
  TREM::COMMAND &command;
  ~PayloadWiper() { command.ClearRequestPayload(); }
};

constexpr const char *kRestNamespace = "volatile";
constexpr long kListBusyPauseMs = 2500;
constexpr std::uint32_t kListBusyStatus = 101;
constexpr std::uint32_t kListMoreStatus = 1;
constexpr int kMaxEmptyPages = 3;

// Splits "a/b/" into its names; empty pieces between slashes count, a
// trailing slash adds none.
void appendNames(const ustl::string &text, ustl::vector<ustl::string> &names) {
  std::size_t start = 0;
  // For "a/b/" start moves from 0 to 2 to 4, which is the size, so the loop ends without an empty
  // last name. "a//b" gives "a", "" and "b".
  while (start < text.size()) {
    const std::size_t slash = text.std().find('/', start);
    if (slash == std::string::npos) {
      names.push_back(text.substr(start));
      return;
    }
    names.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

// Folds both failure levels into one code. A failed transaction outranks the command status; 100
// becomes 1, 101 becomes 6, values from 200 lose 200 (205 becomes 5), and the rest pass unchanged.
// Different statuses can therefore share a code, such as 101 and 206, and code that must tell them
// apart has to read commandStatus.
std::uint32_t GetRetCode(const TREM::COMMAND &command) {
  if (command.transactionResult != 0) return kTransactionFailed;
  const std::uint32_t s = command.commandStatus;
  if (s == 100) return 1;
  if (s == 101) return 6;
  if (s >= 200) return s - 200;
  return s;
}

// Writes 31 letters and a terminator, so the buffer must have room for 32 bytes.
void GetRandomName(char *buffer) {
  if (buffer == nullptr) return;
  for (int i = 0; i < 31; ++i) buffer[i] = static_cast<char>('A' + std::rand() % 26);
  buffer[31] = '\0';
}

std::uint32_t Create(PASK::Channel *channel, const char *nameSpace, const char *key, const HEADER *header,
                     const char *ifNoneMatch) {
  QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::Create: %s:%s (ifNoneMatch = \"%s\")\n", orEmpty(nameSpace),
         orEmpty(key), orEmpty(ifNoneMatch));
  if (channel == nullptr || isEmpty(nameSpace) || isEmpty(key)) return kInvalidArgument;
  // BLOB is the command class from the using declaration above, not the enclosing namespace of the
  // same name.
  BLOB command(channel);
  return command.Create(nameSpace, key, header, ifNoneMatch) ? kSuccess : fail("Bxo::BLOB::Create", command);
}

std::uint32_t Write(PASK::Channel *channel, const char *nameSpace, const char *key, const void *data,
                    std::size_t length, const char *ifMatch, const char *newETag) {
  QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::Write: %s:%s (ifMatch = \"%s\")\n", orEmpty(nameSpace), orEmpty(key),
         orEmpty(ifMatch));
  QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::Write: pData = %p, dataLength = %lu, newETag = \"%s\"\n", data,
         static_cast<unsigned long>(length), orEmpty(newETag));
  if (channel == nullptr || isEmpty(nameSpace) || isEmpty(key) || data == nullptr) return kInvalidArgument;
  BLOB command(channel);
  const PayloadWiper wiper{command};
  // The return value, including fail's report, is worked out before the wiper's destructor runs.
  return command.Write(nameSpace, key, data, length, ifMatch, newETag) ? kSuccess
                                                                       : fail("Bxo::BLOB::Write", command);
}

std::uint32_t GetInfo(PASK::Channel *channel, const char *nameSpace, const char *key, HEADER *header,
                      std::uint32_t *dataLength) {
  QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::GetInfo: %s:%s\n", orEmpty(nameSpace), orEmpty(key));
  if (channel == nullptr || isEmpty(nameSpace) || isEmpty(key) ||
      (header == nullptr && dataLength == nullptr))
    return kInvalidArgument;
  BLOB command(channel);
  if (!command.GetInfo(nameSpace, key, header, dataLength)) return fail("Bxo::BLOB::GetInfo", command);
  if (header != nullptr) QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::GetInfo: ETag = \"%s\"\n", header->ETag);
  if (dataLength != nullptr) QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::GetInfo: DataLength = %u\n", *dataLength);
  return kSuccess;
}

std::uint32_t Read(PASK::Channel *channel, const char *nameSpace, const char *key,
                   ustl::vector<std::uint8_t> &data, HEADER *header, const char *ifMatch) {
  QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::Read: %s:%s (ifMatch = \"%s\")\n", orEmpty(nameSpace), orEmpty(key),
         orEmpty(ifMatch));
  if (channel == nullptr || isEmpty(nameSpace) || isEmpty(key)) return kInvalidArgument;
  BLOB command(channel);
  if (!command.Read(nameSpace, key, data, header, ifMatch)) return fail("Bxo::BLOB::Read", command);
  QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::Read: Read %lu bytes\n", static_cast<unsigned long>(data.size()));
  if (header != nullptr) QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::Read: ETag = \"%s\"\n", header->ETag);
  return kSuccess;
}

namespace {

// Delete and Finalize: a BLOB and an optional condition, nothing else.
std::uint32_t runConditional(const char *operation,
                             bool (BLOB::*run)(const char *, const char *, const char *),
                             PASK::Channel *channel, const char *nameSpace, const char *key,
                             const char *ifMatch) {
  QDEBUG(DEBUG_LEVEL_DETAIL, "%s: %s:%s (ifMatch = \"%s\")\n", operation, orEmpty(nameSpace), orEmpty(key),
         orEmpty(ifMatch));
  if (channel == nullptr || isEmpty(nameSpace) || isEmpty(key)) return kInvalidArgument;
  BLOB command(channel);
  // The member pointer picks the command, while operation only names it in the log and the failure
  // report.
  return (command.*run)(nameSpace, key, ifMatch) ? kSuccess : fail(operation, command);
}

}  // namespace

std::uint32_t Delete(PASK::Channel *channel, const char *nameSpace, const char *key, const char *ifMatch) {
  return runConditional("Bxo::BLOB::Delete", &BLOB::Delete, channel, nameSpace, key, ifMatch);
}

std::uint32_t Finalize(PASK::Channel *channel, const char *nameSpace, const char *key, const char *ifMatch) {
  return runConditional("Bxo::BLOB::Finalize", &BLOB::Finalize, channel, nameSpace, key, ifMatch);
}

// Collects the names page by page. The list is emptied once the arguments are accepted and again
// on failure, so the caller gets either all pages or none.
std::uint32_t List(PASK::Channel *channel, const char *nameSpace, ustl::vector<ustl::string> &names) {
  QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::List: %s\n", orEmpty(nameSpace));
  if (channel == nullptr || isEmpty(nameSpace)) return kInvalidArgument;
  names.clear();
  TREM::CMD::LegacyBLOB command(channel);
  std::uint32_t start = 0;
  bool waitedOnBusy = false;
  int emptyPages = 0;
  for (;;) {
    const bool last = command.List(nameSpace, start);
    // A false return with status 1 is not an error: the page is good and more follow. Anything
    // else that returns false is a failure or the busy case below.
    const bool more = !last && command.transactionResult == 0 && command.commandStatus == kListMoreStatus;
    if (!last && !more) {
      if (command.transactionResult == 0 && command.commandStatus == kListBusyStatus && !waitedOnBusy) {
        // Never reset, so the whole listing waits once at most; a second busy status fails it. The
        // retry asks for the same page, since start has not moved.
        waitedOnBusy = true;
        vantis::sleepMilliseconds(kListBusyPauseMs);
        continue;
      }
      names.clear();
      return fail("Bxo::BLOB::List", command);
    }
    // Clears the "more" status, which would otherwise look like a failure code while this page is
    // handled.
    command.commandStatus = 0;
    appendNames(command.NamesText(), names);
    const std::uint32_t entries = command.EntryCount();
    // A controller that keeps saying "more" without giving any would page forever.
    emptyPages = entries == 0 ? emptyPages + 1 : 0;
    // Only pages that announce more are counted out; an empty last page is a normal end.
    if (more && emptyPages == kMaxEmptyPages) {
      names.clear();
      command.BrokenReply();
      return fail("Bxo::BLOB::List", command);
    }
    // The index moves by the controller's entry count, not by the number of names split from the
    // text. Pages of 20, 20 and 7 entries are requested at 0, 20 and 40.
    start += entries;
    if (last) return kSuccess;
  }
}

// Sends the request inline when it fits one piece, otherwise through a temporary BLOB, then takes
// the reply from the packet or from the reply BLOB. Steps after a failure are skipped through
// result instead of early returns, so that the clean-up at the end is always reached.
std::uint32_t Redfish(PASK::Channel *channel, const void *requestText, std::size_t length,
                      ustl::vector<std::uint8_t> &replyText) {
  if (channel == nullptr || requestText == nullptr || length == 0) return kInvalidArgument;
  replyText.clear();
  char replyKey[32];
  char requestKey[32] = {};
  // Stays true after a command the controller refused, so a reply BLOB that may exist is still
  // deleted; an inline reply or a failed transaction turns it off.
  bool haveReplyKey = true;
  bool haveRequestKey = false;
  GetRandomName(replyKey);
  BLOB::ID replyId{};
  replyId.Init(kRestNamespace, replyKey);
  BLOB::ID requestId{};
  std::uint32_t result = kSuccess;

  if (length > BLOB::kMaxPiece) {
    GetRandomName(requestKey);
    haveRequestKey = true;
    QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::Redfish: Creating request data BLOB: %s\n", requestKey);
    requestId.Init(kRestNamespace, requestKey);
    result = Create(channel, kRestNamespace, requestKey);
    if (result != kSuccess) {
      QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::BLOB::Redfish: Can't create request data BLOB\n");
      // Nothing was created, so nothing is to be deleted. After a failed write the flag stays set,
      // because the BLOB exists by then.
      haveRequestKey = false;
    } else {
      result = Write(channel, kRestNamespace, requestKey, requestText, length);
      if (result != kSuccess)
        QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::BLOB::Redfish: Can't write request data BLOB\n");
    }
  }

  if (result == kSuccess) {
    QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::Redfish: Sending request to Bxo\n");
    // This command is confined to the block, so its request text is wiped before the clean-up
    // commands run.
    BLOB command(channel);
    const PayloadWiper wiper{command};
    // In the inline case length is at most kMaxPiece, so the cast to 32 bits loses nothing.
    const bool ok = haveRequestKey
                        ? command.Redfish(replyId, nullptr, 0, &requestId)
                        : command.Redfish(replyId, requestText, static_cast<std::uint32_t>(length), nullptr);
    if (!ok) {
      result = fail("Bxo::BLOB::Redfish", command);
      if (result == kTransactionFailed) haveReplyKey = false;
    } else if (command.ReplyIsInBlob()) {
      result = Read(channel, kRestNamespace, replyKey, replyText);
      if (result != kSuccess) {
        QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::BLOB::Redfish: Can't read response data BLOB\n");
        replyText.clear();
      }
    } else {
      haveReplyKey = false;  // no reply BLOB exists
      const std::uint8_t *text = nullptr;
      std::uint32_t textLength = 0;
      if (command.InlineReply(&text, &textLength)) {
        // Copies the text while command, which owns the bytes, is still alive.
        replyText.assign(text, text + textLength);
      } else {
        QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::BLOB::Redfish: Inline reply longer than its packet\n");
        command.BrokenReply();
        result = kTransactionFailed;
      }
    }
    if (result == kSuccess) {
      QDEBUG(DEBUG_LEVEL_DETAIL, "Bxo::BLOB::Redfish: Received %lu byte response\n",
             static_cast<unsigned long>(replyText.size()));
    }
  }

  // The channel reports the transfer's result, not that of the clean-up.
  const int lastResult = channel->lastResult;
  // A failed delete is only logged: the caller already has its answer, and result must keep
  // describing the transfer.
  if (haveRequestKey && Delete(channel, kRestNamespace, requestKey) != kSuccess) {
    QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::BLOB::Redfish: Can't delete request data BLOB\n");
  }
  if (haveReplyKey && Delete(channel, kRestNamespace, replyKey) != kSuccess) {
    QDEBUG(DEBUG_LEVEL_ERROR, "Bxo::BLOB::Redfish: Can't delete response data BLOB\n");
  }
  channel->lastResult = lastResult;
  return result;
}

}  // namespace BLOB
}  // namespace Bxo
