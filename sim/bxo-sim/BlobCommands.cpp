/*
 * Answers the BLOB and legacy list commands by turning packets into BlobStore calls and store
 * results into replies. registerWith hands the dispatcher two entries: one leads to run, which
 * picks a handler from the sub-command table and checks the minimum size, the other straight to
 * list. The handlers read fields at fixed offsets, refuse a bad ID or an unterminated ETag with
 * kInvalid before the store is called, and pass the store's status on. The dispatcher entries and
 * the table's own handlers hold this object's address, so it must outlive them and stay in place.
 */
#include "BlobCommands.h"

#include <algorithm>

namespace bxosim {

namespace {

constexpr std::size_t kEtagSize = 64;
constexpr std::size_t kListNamespaceOffset = 16;
constexpr std::size_t kListNamespaceSize = 12;
constexpr std::size_t kListIndexOffset = 32;
// Unlike the offsets above, this one belongs to the reply: the names start here, behind the entry
// count at 40.
constexpr std::size_t kListTextOffset = 44;
constexpr std::uint32_t kListMoreFollow = 1;
constexpr std::uint32_t kListSubCommand = 7;

std::optional<std::uint32_t> blobSubCommand(const Bytes &packet) {
  return readU8(packet, kBlobSubOffset);
}

// An ETag condition field: empty text when none; no value when unterminated.
std::optional<std::string> readEtag(const Request &request, std::size_t offset) {
  return readText(request.packet, offset, kEtagSize);
}

// The newETag field: 0xFF bytes (or an empty text) mean "the store picks one".
std::optional<std::string> readNewEtag(const Request &request, std::size_t offset) {
  // Tested before readText because a field filled with 0xFF has no NUL and would be refused as
  // unterminated; only the first byte is looked at.
  if (readU8(request.packet, offset) == 0xFF) return std::string();
  return readEtag(request, offset);
}

std::string idText(const std::string &ns, const std::string &key) {
  return ns + ":" + key;
}

}  // namespace

BlobCommands::BlobCommands(BlobStore &store, const SimConfig &config) : m_store(store), m_config(config) {
  const auto bind = [this](Outcome (BlobCommands::*method)(const Request &, ChannelContext &)) {
    return [this, method](const Request &request, ChannelContext &context) {
      return (this->*method)(request, context);
    };
  };
  // Each minimum is the end of the last fixed field, so the handlers need not check again:
  // create's ETag at 428 plus 64 bytes gives 492, write's data starts at 132 + 64 = 196, read
  // needs 68 + 64 = 132, remove and finalize 60 + 64 = 124.
  addSubcommand(1, 492, bind(&BlobCommands::create));
  addSubcommand(2, 196, bind(&BlobCommands::write));
  addSubcommand(3, kBlobIdEnd, bind(&BlobCommands::getInfo));
  addSubcommand(4, 132, bind(&BlobCommands::read));
  addSubcommand(5, 124, bind(&BlobCommands::remove));
  addSubcommand(6, 124, bind(&BlobCommands::finalize));
}

void BlobCommands::addSubcommand(std::uint32_t subCommand, std::size_t minRequestSize, Handler handler) {
  m_subs[subCommand] = SubEntry{minRequestSize, std::move(handler)};
}

void BlobCommands::registerWith(Dispatcher &dispatcher) {
  CommandEntry blob;
  blob.minRequestSize = kBlobNamespaceOffset;
  blob.statusReplySize = 16;
  blob.subCommandOf = blobSubCommand;
  blob.run = [this](const Request &request, ChannelContext &context) { return run(request, context); };
  dispatcher.add(kServiceCommands, kCommandBlob, std::move(blob));

  CommandEntry legacyList;
  legacyList.minRequestSize = kListIndexOffset + 4;
  legacyList.statusReplySize = kListTextOffset + 1;
  legacyList.subCommandOf = blobSubCommand;
  legacyList.run = [this](const Request &request, ChannelContext &context) { return list(request, context); };
  dispatcher.add(kServiceCommands, kCommandLegacyList, std::move(legacyList));
}

bool BlobCommands::readId(const Request &request, std::string &ns, std::string &key) {
  const auto nsText = readText(request.packet, kBlobNamespaceOffset, kNamespaceMax + 1);
  const auto keyText = readText(request.packet, kBlobKeyOffset, kKeyMax + 1);
  // ns and key are assigned only when both are good, so the caller's strings stay as they were on
  // failure.
  if (!nsText || !keyText || nsText->empty() || keyText->empty()) return false;
  ns = *nsText;
  key = *keyText;
  return true;
}

Outcome BlobCommands::run(const Request &request, ChannelContext &context) const {
  const auto found = m_subs.find(request.subCommand.value_or(0));
  if (found == m_subs.end()) return Outcome::errorReply(request, kErrorUnknown, "unknown BLOB sub-command");
  if (request.packet.size() < found->second.minRequestSize)
    return Outcome::errorReply(request, kErrorMalformed, "BLOB request too short");
  return found->second.run(request, context);
}

Outcome BlobCommands::create(const Request &request, ChannelContext &context) {
  std::string ns, key;
  const auto ifNoneMatch = readEtag(request, 428);
  if (!readId(request, ns, key) || !ifNoneMatch)
    return statusOutcome(request, context, 12, blobstatus::kInvalid);
  const Bytes header(request.packet.begin() + 60, request.packet.begin() + 60 + kHeaderRecordSize);
  return statusOutcome(request, context, 12, m_store.create(ns, key, header, *ifNoneMatch), idText(ns, key));
}

Outcome BlobCommands::write(const Request &request, ChannelContext &context) {
  std::string ns, key;
  const auto ifMatch = readEtag(request, 60);
  const auto newEtag = readNewEtag(request, 132);
  const std::uint32_t offset = readU32(request.packet, 124);
  // The length limit must be tested before the sum: 196u + length is 32-bit, and a length of
  // 0xFFFFFFFF would wrap to 195 and seem to fit. A 300-byte packet can carry at most 104 bytes of
  // data.
  const std::uint32_t length = readU32(request.packet, 128);
  // The data must lie inside the packet that arrived.
  const bool fits = length <= kPieceMax && 196u + length <= request.packet.size();
  // Kept apart from the other checks so that a refused write still names its BLOB when the ID was
  // readable.
  const bool haveId = readId(request, ns, key);
  if (!haveId || !ifMatch || !newEtag || !fits)
    return statusOutcome(request, context, 12, blobstatus::kInvalid, haveId ? idText(ns, key) : "");
  const std::uint32_t status =
      m_store.write(ns, key, offset, request.packet.data() + 196, length, *ifMatch, *newEtag);
  return statusOutcome(request, context, 12, status, idText(ns, key));
}

Outcome BlobCommands::getInfo(const Request &request, ChannelContext &context) {
  std::string ns, key;
  if (!readId(request, ns, key)) return statusOutcome(request, context, 16, blobstatus::kInvalid);
  BlobInfo info;
  const std::uint32_t status = m_store.info(ns, key, info);
  if (status != blobstatus::kOk) return statusOutcome(request, context, 16, status, idText(ns, key));
  Outcome outcome = statusOutcome(request, context, 16 + kHeaderRecordSize, status, idText(ns, key));
  writeU32(outcome.reply, 12, static_cast<std::uint32_t>(info.size));
  writeBytes(outcome.reply, 16, info.header.data(), kHeaderRecordSize);
  // Must follow the header copy, because it overwrites the ETag field inside that record with the
  // store's current value.
  writeText(outcome.reply, 16 + kHeaderEtagOffset, kEtagFieldSize, info.etag);
  return outcome;
}

Outcome BlobCommands::read(const Request &request, ChannelContext &context) {
  std::string ns, key;
  const auto ifMatch = readEtag(request, 68);
  if (!readId(request, ns, key) || !ifMatch) return statusOutcome(request, context, 16, blobstatus::kInvalid);
  // A piece never exceeds what one reply can carry on this channel.
  const std::size_t room = context.maxPlainReply() - 16;
  // The smallest of the requested length, kPieceMax and the room behind the 16-byte reply head
  // wins. A reply limit of 1000 leaves 984, so a request for 4000 gets no more than 984 bytes.
  const std::size_t wanted = std::min<std::size_t>(readU32(request.packet, 64), std::min(kPieceMax, room));
  // The piece goes straight behind the reply's count field.
  Outcome outcome = statusOutcome(request, context, 16, blobstatus::kOk, idText(ns, key));
  outcome.reply.reserve(16 + wanted);
  const std::uint32_t status =
      m_store.read(ns, key, readU32(request.packet, 60), wanted, *ifMatch, outcome.reply);
  // The outcome was built as kOk before the store was asked, so the real status replaces it both
  // in the outcome and at offset 8. The count is what the store appended: a reply of 116 bytes
  // means 100. sealLength comes last, once the size is final.
  outcome.status = status;
  writeU32(outcome.reply, 8, status);
  writeU32(outcome.reply, 12, static_cast<std::uint32_t>(outcome.reply.size() - 16));
  sealLength(outcome.reply);
  return outcome;
}

Outcome BlobCommands::remove(const Request &request, ChannelContext &context) {
  std::string ns, key;
  const auto ifMatch = readEtag(request, 60);
  if (!readId(request, ns, key) || !ifMatch) return statusOutcome(request, context, 12, blobstatus::kInvalid);
  // The handler does not compare ETags itself; ifMatch goes to the store, whose status becomes the
  // answer.
  return statusOutcome(request, context, 12, m_store.remove(ns, key, *ifMatch), idText(ns, key));
}

Outcome BlobCommands::finalize(const Request &request, ChannelContext &context) {
  std::string ns, key;
  const auto ifMatch = readEtag(request, 60);
  if (!readId(request, ns, key) || !ifMatch) return statusOutcome(request, context, 12, blobstatus::kInvalid);
  return statusOutcome(request, context, 12, m_store.finalize(ns, key, *ifMatch), idText(ns, key));
}

Outcome BlobCommands::list(const Request &request, ChannelContext &context) {
  if (request.subCommand.value_or(0) != kListSubCommand)
    return Outcome::errorReply(request, kErrorUnknown, "unknown list sub-command");
  const auto ns = readText(request.packet, kListNamespaceOffset, kListNamespaceSize);
  if (!ns || ns->empty()) return statusOutcome(request, context, kListTextOffset + 1, blobstatus::kInvalid);
  const std::vector<std::string> keys = m_store.list(*ns);
  // A position in a list fetched afresh for each request, so names added or removed between two
  // pages can shift what the next page shows.
  const std::size_t start = readU32(request.packet, kListIndexOffset);
  // Names go out as "name/" while they fit, leaving room for the final NUL.
  const std::size_t room = context.maxPlainReply() - kListTextOffset - 1;
  std::string text;
  std::size_t index = start;
  while (
      index < keys.size() && text.size() + keys[index].size() + 1 <= room &&
      (m_config.listPageEntries == 0 || index - start < static_cast<std::size_t>(m_config.listPageEntries))) {
    text += keys[index] + "/";
    ++index;
  }
  const std::size_t entries = index > start ? index - start : 0;
  // With start 0 and room for 10 characters, the keys "abc", "defg" and "h" give "abc/defg/" (9);
  // "h/" would make 11, so two entries go out with kListMoreFollow and the next page begins at
  // index 2. A start at or past the end gives no entries and kOk.
  const std::uint32_t status = index < keys.size() ? kListMoreFollow : blobstatus::kOk;
  Outcome outcome = statusOutcome(request, context, kListTextOffset + text.size() + 1, status,
                                  *ns + " from " + std::to_string(start));
  writeU32(outcome.reply, 40, static_cast<std::uint32_t>(entries));
  writeBytes(outcome.reply, kListTextOffset, reinterpret_cast<const std::uint8_t *>(text.data()),
             text.size());
  return outcome;
}

}  // namespace bxosim
