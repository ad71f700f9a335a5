#pragma once
// The command table of the simulated controller and the per-channel hook
// through which channel security wraps and unwraps packets.
//
// Every request packet is looked up by (service, command); a handler gets the
// plain request and returns the plain reply. Later layers plug in by adding
// entries (the security commands) or BLOB sub-commands (the REST transfer),
// and by giving each channel a ChannelSecurity of their own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Packet.h"

namespace bxosim {

struct Request {
  Bytes packet;  // the plain packet, header included
  Header header;
  std::optional<std::uint32_t> subCommand;
};

// Per-channel security. The default passes packets through unchanged: a
// channel that has not agreed on keys works in plain text.
class ChannelSecurity {
 public:
  enum class Inbound { Accept, Reject, Drop };
  virtual ~ChannelSecurity() = default;
  // Turns the packet as received into the plain request, in place. Reject
  // answers with the error reply `errorCode`; Drop sends nothing.
  virtual Inbound openRequest(Bytes & /*packet*/, std::uint32_t & /*errorCode*/) { return Inbound::Accept; }
  // The access policy: whether a plain request may run (else access denied).
  virtual bool mayRun(const Request & /*request*/) { return true; }
  // Turns the plain reply to the request with this header into its wire form.
  virtual void sealReply(const Header & /*request*/, Bytes & /*reply*/) {}
  // The largest plain reply whose wire form still fits in one packet.
  virtual std::size_t maxPlainReply() const { return kMaxPacket; }
  // Whether this channel's eligible packets travel encrypted now.
  virtual bool encrypted() const { return false; }
  // Whether the request just opened arrived as ciphertext (for the journal).
  virtual bool requestWasEncrypted() const { return false; }
};

using SecurityFactory = std::function<std::unique_ptr<ChannelSecurity>()>;

// What a handler sees of the channel it serves.
struct ChannelContext {
  int connectionId = 0;
  int node = -1;
  bool replyBit = true;
  ChannelSecurity *security = nullptr;

  // A zeroed reply of `size` bytes to the request.
  Bytes reply(const Request &request, std::size_t size) const {
    return makeReply(request.header, size, replyBit);
  }
  std::size_t maxPlainReply() const { return security ? security->maxPlainReply() : kMaxPacket; }
};

struct Outcome {
  Bytes reply;
  std::optional<std::uint32_t> status;  // the status word answered, for the journal
  std::string detail;                   // what the request named, for the journal

  static Outcome errorReply(const Request &request, std::uint32_t code, std::string detail = {});
};

// A reply of `size` bytes carrying only the status word at byte 8.
Outcome statusOutcome(const Request &request, const ChannelContext &context, std::size_t size,
                      std::uint32_t status, std::string detail = {});

using Handler = std::function<Outcome(const Request &, ChannelContext &)>;
using SubCommandReader = std::optional<std::uint32_t> (*)(const Bytes &packet);

struct CommandEntry {
  std::size_t minRequestSize = kHeaderSize;  // shorter requests get the malformed error reply
  std::size_t statusReplySize = 12;          // size of a reply that carries only a status word
  SubCommandReader subCommandOf = nullptr;   // where the sub-command sits, when there is one
  Handler run;
};

// A table entry; `statusReply` is the size of a reply that carries only a
// status word (what refusals answer).
inline CommandEntry makeEntry(std::size_t minRequest, std::size_t statusReply, Handler run,
                              SubCommandReader sub = nullptr) {
  CommandEntry result;
  result.minRequestSize = minRequest;
  result.statusReplySize = statusReply;
  result.subCommandOf = sub;
  result.run = std::move(run);
  return result;
}

class Dispatcher {
 public:
  void add(std::uint8_t service, std::uint16_t command, CommandEntry entry) {
    m_entries[{service, command}] = std::move(entry);
  }
  const CommandEntry *find(std::uint8_t service, std::uint16_t command) const {
    const auto found = m_entries.find({service, command});
    return found == m_entries.end() ? nullptr : &found->second;
  }

 private:
  std::map<std::pair<std::uint8_t, std::uint16_t>, CommandEntry> m_entries;
};

}  // namespace bxosim
