/*
 * Takes one received packet through security, checks, command and reply, and can inject faults on
 * the way. handle calls answer, which opens and checks the packet and finds its command; decide
 * then picks a fault, asks the access policy and runs the handler. Back in handle the reply is
 * sealed, spoiled if a fault asks for it, and journaled. The Verdict travels along by reference
 * and collects what the reply does not show. Faults come in two sorts: refusals replace the
 * handler's work, the others let it run and change the delivery.
 */
#include "Controller.h"

#include <algorithm>
#include <exception>

#include "StatusCommands.h"

namespace bxosim {

namespace {

// Keeps the low 14 bits of the length word, so 0x8010 counts as 16 bytes; the upper two bits do
// not take part in the comparison.
constexpr std::uint16_t kLengthMask = 0x3FFF;
constexpr std::uint32_t kBusyStatus = 101;
constexpr std::uint64_t kDefaultDelayMs = 1000;
// Bounds the extra packets a Sequence fault can make, whatever number its rule gives.
constexpr std::uint64_t kMaxForeignReplies = 16;

// The header is read before the packet is moved away, since the move may leave the source empty.
Request makeRequest(Bytes packet) {
  Request request;
  request.header = readHeader(packet);
  request.packet = std::move(packet);
  return request;
}

}  // namespace

// What happened to one request beyond its reply, for the journal.
struct Controller::Verdict {
  // Set for both sorts of fault: decide acts on a refusal, handle on the others, and the journal
  // names either.
  std::optional<FaultRule> fault;
  bool close = false;
  std::string note;
};

// Members are built in the order of their declaration, so m_config must be declared before those
// that take paths and limits from it. The registrations fill the dispatcher that answer later
// searches.
Controller::Controller(SimConfig config)
    : m_config(std::move(config)),
      m_blobs(m_config.blobDir(), m_config.maxBlobSize, m_config.strictCreate),
      m_repository(m_config.repositoryDir()),
      m_eventLog(m_config.eventsPath()),
      m_blobCommands(m_blobs, m_config),
      m_journal(m_config.journalPath()) {
  registerStatusCommands(m_dispatcher, m_config);
  m_blobCommands.registerWith(m_dispatcher);
  m_repository.registerWith(m_dispatcher);
  m_eventLog.registerWith(m_dispatcher);
}

// The state folder comes first, and the first step that fails ends the opening with its message in
// `error`.
bool Controller::open(std::string &error) {
  if (!makeDirectories(m_config.stateDir)) {
    error = "cannot create the state folder " + m_config.stateDir;
    return false;
  }
  return m_blobs.open(error) && m_repository.open(error);
}

// A factory, when set, replaces the default ChannelSecurity; either way the caller owns the new
// object.
std::unique_ptr<ChannelSecurity> Controller::newChannelSecurity() const {
  if (m_securityFactory) return m_securityFactory();
  return std::make_unique<ChannelSecurity>();
}

// Builds the answer of a fault that keeps the handler from running. Close gives an empty Outcome,
// so handle sends no packet and passes the close on through the verdict.
Outcome Controller::refuse(const Request &request, const CommandEntry &entry, const ChannelContext &context,
                           const FaultRule &fault, Verdict &verdict) {
  switch (fault.kind) {
    case FaultKind::Close:
      verdict.close = true;
      return Outcome{};
    case FaultKind::Busy:
      return statusOutcome(request, context, entry.statusReplySize, kBusyStatus);
    case FaultKind::Denied:
      return Outcome::errorReply(request, kErrorAccessDenied);
    case FaultKind::Error:
      return Outcome::errorReply(request, static_cast<std::uint32_t>(fault.param.value_or(kErrorMalformed)));
    // The remaining refusal is a status reply; without a parameter it carries 100, the number of
    // blobstatus::kFailed.
    default:
      return statusOutcome(request, context, entry.statusReplySize,
                           static_cast<std::uint32_t>(fault.param.value_or(100)));
  }
}

// The order matters: a request that is too short does not reach the fault rules, and a refusing
// fault answers before the access policy is asked.
Outcome Controller::decide(const Request &request, const CommandEntry &entry, ChannelContext &context,
                           Verdict &verdict) {
  // Handlers run only with at least minRequestSize bytes, so they can count on that much of the
  // packet.
  if (request.packet.size() < entry.minRequestSize) {
    verdict.note = "request too short for its command";
    return Outcome::errorReply(request, kErrorMalformed);
  }
  FaultProbe probe;
  probe.service = request.header.service;
  probe.command = request.header.command;
  probe.subCommand = request.subCommand;
  probe.node = context.node;
  std::string ns, key;
  // Only BLOB subcommands 1 to 6 with a readable ID give a key; for other requests the probe's key
  // stays empty.
  if (probe.service == kServiceCommands && probe.command == kCommandBlob && probe.subCommand &&
      *probe.subCommand >= 1 && *probe.subCommand <= 6 && BlobCommands::readId(request, ns, key))
    probe.key = key;
  verdict.fault = m_faults.take(probe);
  // A fault of the other sort is kept in the verdict, and the command still runs with all its
  // effects before the reply is spoiled.
  if (verdict.fault && isRefusal(verdict.fault->kind))
    return refuse(request, entry, context, *verdict.fault, verdict);
  if (context.security && !context.security->mayRun(request)) {
    verdict.note = "access policy";
    return Outcome::errorReply(request, kErrorAccessDenied);
  }
  try {
    return entry.run(request, context);
  } catch (const std::exception &error) {
    // A handler failure is the controller's own: the channel keeps serving.
    verdict.note = std::string("handler failed: ") + error.what();
    return Outcome::errorReply(request, kErrorInternal);
  }
}

// Works on the sealed packet, so the damage is what the client receives. With no reply there is
// nothing to spoil.
void Controller::spoil(const FaultRule &fault, Delivery &delivery) {
  if (delivery.packets.empty()) return;
  Bytes &reply = delivery.packets.back();
  switch (fault.kind) {
    case FaultKind::Drop:
      delivery.packets.clear();
      break;
    case FaultKind::Delay:
      delivery.delayMs = static_cast<std::int64_t>(fault.param.value_or(kDefaultDelayMs));
      break;
    case FaultKind::Corrupt:
      // The header stays intact, so the client can still match the reply and meets the damage in
      // the body.
      for (std::size_t i = kHeaderSize; i < reply.size(); ++i)
        reply[i] = static_cast<std::uint8_t>(~reply[i]);
      break;
    case FaultKind::Tag:
      if (reply.size() > kHeaderSize) reply.back() = static_cast<std::uint8_t>(~reply.back());
      break;
    case FaultKind::Runt:
      // Capped one byte below the header size, so the result cannot hold a whole header even when
      // the rule asks for more.
      reply.resize(std::min<std::uint64_t>(fault.param.value_or(4), kHeaderSize - 1));
      break;
    case FaultKind::Truncate:
      // Half the reply, but not less than a header, so this differs from a runt.
      reply.resize(std::max(kHeaderSize, reply.size() / 2));
      break;
    case FaultKind::PktLen:
      // Changes the stated length only; the number of bytes sent stays the same.
      writeU16(reply, 0, static_cast<std::uint16_t>(fault.param.value_or(0xFFFF)));
      break;
    case FaultKind::Sequence: {
      // A copy is needed because clear destroys the packet that `reply` refers to.
      const Bytes right = reply;
      const std::uint64_t count = std::min(fault.param.value_or(1), kMaxForeignReplies);
      delivery.packets.clear();
      for (std::uint64_t i = 0; i < count; ++i) {
        Bytes foreign = right;
        // The XOR value is not zero and differs in each round, so no foreign packet has the right
        // sequence number and no two share one: 0x0001 gives 0x5A01, then 0x5A00.
        writeU16(foreign, 2, static_cast<std::uint16_t>(readU16(right, 2) ^ (0x5A00 + i)));
        delivery.packets.push_back(std::move(foreign));
      }
      // The right reply goes last, behind the foreign ones.
      delivery.packets.push_back(right);
      break;
    }
    default:
      break;
  }
}

// `request` is filled before any check can return, because error replies and the journal need its
// header even for a packet that is refused.
Outcome Controller::answer(Bytes wire, std::size_t arrivedSize, ChannelContext &context, Request &request,
                           Verdict &verdict) {
  std::uint32_t rejectCode = kErrorMalformed;
  const bool tooLong = arrivedSize > kMaxPacket;
  // A packet that is too long is not given to the channel security, and a channel without security
  // accepts what comes.
  const auto inbound = tooLong || !context.security ? ChannelSecurity::Inbound::Accept
                                                    : context.security->openRequest(wire, rejectCode);
  request = makeRequest(std::move(wire));
  const auto malformed = [&request, &verdict](const char *note, std::uint32_t code) {
    verdict.note = note;
    return Outcome::errorReply(request, code);
  };
  if (tooLong) return malformed("packet too long", kErrorMalformed);
  // A drop gives an empty Outcome: the client gets no reply, but the journal has the note.
  if (inbound == ChannelSecurity::Inbound::Drop) {
    verdict.note = "dropped by channel security";
    return Outcome{};
  }
  if (inbound == ChannelSecurity::Inbound::Reject)
    return malformed("refused by channel security", rejectCode);
  if (request.packet.size() < kHeaderSize) return malformed("runt packet", kErrorMalformed);
  // Compared after openRequest has run, so the length must fit the packet as it stands then.
  if ((request.header.pktLen & kLengthMask) != request.packet.size())
    return malformed("PktLen differs from the bytes received", kErrorMalformed);
  const CommandEntry *entry = m_dispatcher.find(request.header.service, request.header.command);
  if (entry == nullptr) return malformed("unknown command", kErrorUnknown);
  // Commands without subcommands leave the field empty, and the journal then has no "sub".
  if (entry->subCommandOf) request.subCommand = entry->subCommandOf(request.packet);
  return decide(request, *entry, context, verdict);
}

void Controller::journalLine(JsonLine &line, const Request &request, const Outcome &outcome,
                             const Verdict &verdict, std::optional<std::uint32_t> error,
                             std::size_t arrivedSize, bool encrypted, bool replyEncrypted,
                             const ChannelContext &context, std::size_t replyBytes) {
  // The buffer is used again for each request of the thread, so the former line has to go first.
  line.clear();
  line.addTimeNow("time")
      .add("conn", static_cast<std::int64_t>(context.connectionId))
      .add("node", static_cast<std::int64_t>(context.node))
      .add("bytes", static_cast<std::int64_t>(arrivedSize))
      .add("pktLen", static_cast<std::int64_t>(request.header.pktLen))
      .add("seq", static_cast<std::int64_t>(request.header.sequence))
      .add("command", static_cast<std::int64_t>(request.header.command))
      .add("service", static_cast<std::int64_t>(request.header.service))
      .add("flags", static_cast<std::int64_t>(request.header.flags))
      .add("encrypted", encrypted);
  // From here on a field appears only when it has a value; its absence in the journal means it did
  // not apply.
  if (request.subCommand) line.add("sub", static_cast<std::int64_t>(*request.subCommand));
  if (!outcome.detail.empty()) line.add("detail", outcome.detail);
  if (outcome.status) line.add("status", static_cast<std::int64_t>(*outcome.status));
  if (error) line.add("error", static_cast<std::int64_t>(*error));
  if (verdict.fault) line.add("fault", faultKindName(verdict.fault->kind));
  if (!verdict.note.empty()) line.add("note", verdict.note);
  line.add("replyBytes", static_cast<std::int64_t>(replyBytes)).add("replyEncrypted", replyEncrypted);
}

// Each request leaves one journal line, also when it was dropped or its channel is to be closed.
Delivery Controller::handle(Bytes wire, std::size_t arrivedSize, ChannelContext &context) {
  Verdict verdict;
  Request request;
  Outcome outcome = answer(std::move(wire), arrivedSize, context, request, verdict);
  // Asked after answer, since the request is opened there.
  const bool encrypted = context.security && context.security->requestWasEncrypted();
  // The error code of an error reply, read before the reply is sealed.
  std::optional<std::uint32_t> error;
  // The code is the 32-bit word at offset 8, so the reply must have 8+4=12 bytes.
  if (readU16(outcome.reply, 4) == kErrorCommand && outcome.reply.size() >= 12)
    error = readU32(outcome.reply, 8);

  Delivery delivery;
  delivery.closeChannel = verdict.close;
  if (!outcome.reply.empty()) {
    // Sealing comes before spoil; the other way round the damage would be sealed in as if it were
    // a proper reply.
    if (context.security) context.security->sealReply(request.header, outcome.reply);
    delivery.packets.push_back(std::move(outcome.reply));
  }
  // Refusals had their effect in decide and must not be applied a second time.
  if (verdict.fault && !isRefusal(verdict.fault->kind)) spoil(*verdict.fault, delivery);
  // Measured after spoil: a dropped reply counts 0 bytes, and a Sequence fault counts only the
  // last packet.
  const std::size_t replyBytes = delivery.packets.empty() ? 0 : delivery.packets.back().size();
  const bool replyEncrypted = !delivery.packets.empty() && (readU8(delivery.packets.back(), 7) & 1) != 0;
  // The journal line is written before the reply leaves, so a client that
  // has its reply always finds the request in the journal. Each channel
  // thread builds its lines in a buffer of its own.
  thread_local JsonLine line;
  journalLine(line, request, outcome, verdict, error, arrivedSize, encrypted, replyEncrypted, context,
              replyBytes);
  m_journal.append(line);
  return delivery;
}

}  // namespace bxosim
