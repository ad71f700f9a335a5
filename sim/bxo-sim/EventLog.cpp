/*
 * Answers the event-log command: a host allocates a class, registers a feeder under it, may set
 * the feeder's code or describe it, then logs records through the feeder's handle. run() picks the
 * interface and sub-command, and the chosen method reads its fields at fixed packet offsets,
 * checks them and returns a result word. Classes and feeders are shared state under one mutex,
 * while descriptors and records are appended to two separate line files. Order matters: a feeder
 * needs an existing class, and the later steps need a registered handle.
 */
#include "EventLog.h"

#include <algorithm>

namespace bxosim {

namespace {

constexpr std::size_t kEventRequestMin = 32;
constexpr std::size_t kEventReplySize = 16;
constexpr std::uint32_t kInterfaceFiles = 1;
constexpr std::uint32_t kInterfaceEventLog = 2;
constexpr std::uint32_t kArrayFeederFlag = 0x8000000;
constexpr std::size_t kDescriptorSize = 96;
constexpr std::size_t kDescriptorListOffset = 28;
constexpr std::size_t kFilterListOffset = 28;
constexpr std::uint32_t kMaxClasses = 255;

// Results of the service: 0 success, negative refusals.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kRefused = -1;        // invalid argument
constexpr std::int32_t kUnknownHandle = -2;  // no such class
constexpr std::int32_t kInvalidFeeder = 5;   // the feeder handle is not (or no longer) valid
constexpr std::int32_t kStoreFailed = -3;    // the record could not be kept

std::optional<std::uint32_t> eventSubCommand(const Bytes &packet) {
  return readU32(packet, 12);
}

// Sub-command 11 is the one that reaches the default here, because run() passes only 6 to 9 and 11
// to logRecord().
const char *recordKind(std::uint32_t sub) {
  switch (sub) {
    case 6:
      return "data";
    case 7:
      return "array";
    case 8:
      return "field";
    case 9:
      return "instance";
    default:
      return "static";
  }
}

// Swaps the file name and keeps the folder: "out/events.jsonl" with "descriptors.jsonl" gives
// "out/descriptors.jsonl". A path without a slash gives the bare name.
std::string besideFile(const std::string &path, const std::string &name) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

}  // namespace

EventLog::EventLog(const std::string &eventsPath)
    : m_events(eventsPath), m_descriptors(besideFile(eventsPath, "descriptors.jsonl")) {}

void EventLog::registerWith(Dispatcher &dispatcher) {
  CommandEntry entry;
  entry.minRequestSize = kEventRequestMin;
  entry.statusReplySize = kEventReplySize;
  entry.subCommandOf = eventSubCommand;
  // The handler captures this, so the EventLog must outlive every use of the dispatcher entry.
  entry.run = [this](const Request &request, ChannelContext &context) { return run(request, context); };
  dispatcher.add(kServiceEventLog, kCommandEventLog, std::move(entry));
}

Outcome EventLog::run(const Request &request, ChannelContext &context) {
  const std::uint32_t interface = readU32(request.packet, 8);
  // The controller's file interface is not offered here.
  if (interface == kInterfaceFiles)
    return statusOutcome(request, context, kEventReplySize, static_cast<std::uint32_t>(kRefused), "files");
  if (interface != kInterfaceEventLog)
    return Outcome::errorReply(request, kErrorUnknown, "unknown interface");
  // Held until the reply is built, so the feeder pointers the methods work with cannot be erased
  // by another connection, and records are appended in the order they were handled.
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string detail;
  std::uint32_t value = 0;
  std::int32_t result = kOk;
  // A request without a sub-command becomes 0, which no case takes, so it ends in the error reply.
  switch (request.subCommand.value_or(0)) {
    case 13:
      // The class number travels in the result word itself.
      result = allocateClass(request, detail);
      break;
    case 1:
      result = registerFeeder(request, value, detail);
      break;
    case 2:
      result = unregisterFeeder(request, detail);
      break;
    case 3:
      result = setCode(request, detail);
      break;
    case 4:
      result = describe(request, detail);
      break;
    case 5:
      result = setFilter(request, detail);
      break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
      result = logRecord(request, detail);
      break;
    default:
      return Outcome::errorReply(request, kErrorUnknown, "unknown event-log sub-command");
  }
  // Negative results travel as two's complement, so -1 is answered as 0xFFFFFFFF in the status
  // word at byte 8.
  Outcome outcome =
      statusOutcome(request, context, kEventReplySize, static_cast<std::uint32_t>(result), detail);
  // Bytes 12 to 15 hold the new handle after a successful registration and 0 otherwise; the
  // 16-byte reply size leaves just enough room for them.
  writeU32(outcome.reply, 12, value);
  return outcome;
}

// Allocation is idempotent: a known name gets its old number back, even when the table is full.
// New names are numbered from 1, so the third distinct name gets 3. Entries are never removed or
// reordered, which keeps numbers held by feeders valid.
std::int32_t EventLog::allocateClass(const Request &request, std::string &detail) {
  const auto name = readText(request.packet, 20, 32);
  if (!name || name->empty()) return kRefused;
  detail = "class " + *name;
  const auto found = std::find(m_classes.begin(), m_classes.end(), *name);
  if (found != m_classes.end()) return static_cast<std::int32_t>(found - m_classes.begin() + 1);
  if (m_classes.size() >= kMaxClasses) return kRefused;
  m_classes.push_back(*name);
  return static_cast<std::int32_t>(m_classes.size());
}

// Each success yields a fresh handle, even for a name already registered, so feeders are told
// apart by handle and not by name. On refusal the handle stays untouched and no number is used up.
std::int32_t EventLog::registerFeeder(const Request &request, std::uint32_t &handle, std::string &detail) {
  Feeder feeder;
  const auto name = readText(request.packet, 16, 32);
  feeder.classNumber = readU32(request.packet, 48);
  feeder.flags = readU32(request.packet, 52);
  feeder.recordSize = readU32(request.packet, 56);
  feeder.elements = readU32(request.packet, 60);
  if (!name || name->empty()) return kRefused;
  feeder.name = *name;
  detail = "feeder " + feeder.name;
  // logRecord() indexes m_classes with classNumber - 1 and does not check again, so 0 and numbers
  // beyond the table must be stopped here.
  if (feeder.classNumber == 0 || feeder.classNumber > m_classes.size()) return kUnknownHandle;
  if (feeder.recordSize == 0 || feeder.recordSize > kEventDataMax) return kRefused;
  if ((feeder.flags & kArrayFeederFlag) != 0 && feeder.elements == 0) return kRefused;
  handle = m_nextHandle++;
  m_feeders[handle] = feeder;
  return kOk;
}

// Looks up the handle at byte 16, where every sub-command that works on an existing feeder carries
// it. The caller must hold m_mutex, and the pointer is good only until that feeder is erased.
EventLog::Feeder *EventLog::findFeeder(const Request &request) {
  const auto found = m_feeders.find(readU32(request.packet, 16));
  return found == m_feeders.end() ? nullptr : &found->second;
}

std::int32_t EventLog::unregisterFeeder(const Request &request, std::string &detail) {
  const Feeder *feeder = findFeeder(request);
  if (feeder == nullptr) return kInvalidFeeder;
  // The name has to be copied before the erase, which destroys the feeder it belongs to.
  detail = "feeder " + feeder->name;
  m_feeders.erase(readU32(request.packet, 16));
  return kOk;
}

std::int32_t EventLog::setCode(const Request &request, std::string &detail) {
  Feeder *feeder = findFeeder(request);
  if (feeder == nullptr) return kInvalidFeeder;
  const std::uint32_t code = readU32(request.packet, 28);
  // Set before the range check so that the journal also names a refused code. Accepted codes are 0
  // to 255, which leaves -1 free to mean unset.
  detail = "feeder " + feeder->name + " code " + std::to_string(code);
  if (code >= 256) return kRefused;
  feeder->code = code;
  return kOk;
}

std::int32_t EventLog::describe(const Request &request, std::string &detail) {
  Feeder *feeder = findFeeder(request);
  if (feeder == nullptr) return kInvalidFeeder;
  const std::uint32_t what = readU32(request.packet, 20);
  const std::uint32_t size = readU32(request.packet, 24);
  detail = "feeder " + feeder->name + " describes " + std::to_string(what);
  // The list must be one or more whole descriptors that lie inside the packet. A size of 192 means
  // two descriptors and needs a packet of at least 28 + 192 = 220 bytes; 100 is refused because it
  // is no multiple of 96.
  if (what < 1 || what > 3 || size == 0 || size % kDescriptorSize != 0 ||
      kDescriptorListOffset + size > request.packet.size())
    return kRefused;
  feeder->descriptors += static_cast<int>(size / kDescriptorSize);
  JsonLine line;
  line.addTimeNow("time")
      .add("feeder", feeder->name)
      .add("handle", static_cast<std::int64_t>(readU32(request.packet, 16)))
      .add("what", static_cast<std::int64_t>(what))
      .add("size", static_cast<std::int64_t>(size))
      .add("data", toHex(request.packet.data() + kDescriptorListOffset, size));
  return m_descriptors.append(line) ? kOk : kStoreFailed;
}

std::int32_t EventLog::setFilter(const Request &request, std::string &detail) {
  const Feeder *feeder = findFeeder(request);
  if (feeder == nullptr) return kInvalidFeeder;
  const std::uint32_t count = readU32(request.packet, 24);
  detail = "feeder " + feeder->name + " filter";
  // The count is widened to 64 bits before multiplying. In 32 bits a count of 0x40000000 times 4
  // would wrap to 0 and pass the check.
  if (kFilterListOffset + std::uint64_t{count} * 4 > request.packet.size()) return kRefused;
  return kOk;
}

std::int32_t EventLog::logRecord(const Request &request, std::string &detail) {
  const Feeder *feeder = findFeeder(request);
  if (feeder == nullptr) return kInvalidFeeder;
  const std::uint32_t size = readU32(request.packet, 20);
  detail = "feeder " + feeder->name + " record";
  // Testing the upper limit first keeps 32 + size from wrapping. The largest record needs 32 + 976
  // = 1008 bytes; a size of 0 is accepted and logs empty data.
  if (size > kEventDataMax || 32u + size > request.packet.size()) return kRefused;
  const std::uint32_t sub = request.subCommand.value_or(0);
  JsonLine record;
  record.addTimeNow("time")
      .add("kind", recordKind(sub))
      .add("sub", static_cast<std::int64_t>(sub))
      .add("class", m_classes[feeder->classNumber - 1])
      .add("classNumber", static_cast<std::int64_t>(feeder->classNumber))
      .add("feeder", feeder->name)
      .add("handle", static_cast<std::int64_t>(readU32(request.packet, 16)))
      .add("code", feeder->code)
      .add("instance", static_cast<std::int64_t>(readU32(request.packet, 24)))
      .add("field", static_cast<std::int64_t>(readU32(request.packet, 28)))
      .add("size", static_cast<std::int64_t>(size))
      .add("data", toHex(request.packet.data() + 32, size));
  return m_events.append(record) ? kOk : kStoreFailed;
}

}  // namespace bxosim
