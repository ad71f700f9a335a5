#pragma once
// The simulated controller: its state (BLOB store, repository, event log),
// its command table and the way one received packet becomes what goes back
// on the wire, with the journal line and any injected fault.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "BlobCommands.h"
#include "BlobStore.h"
#include "Dispatcher.h"
#include "EventLog.h"
#include "Faults.h"
#include "JsonLines.h"
#include "MappedLineFile.h"
#include "Repository.h"
#include "SimConfig.h"

namespace bxosim {

// What a channel sends back for one request.
struct Delivery {
  std::vector<Bytes> packets;  // wire packets, in order (none: no reply)
  std::int64_t delayMs = 0;    // logical milliseconds to wait before sending
  bool closeChannel = false;   // close the connection after sending
};

class Controller {
 public:
  explicit Controller(SimConfig config);
  Controller(const Controller &) = delete;
  Controller &operator=(const Controller &) = delete;

  // Creates the state folders; false with a message on failure.
  bool open(std::string &error);

  // Handles one packet as it arrived. `arrivedSize` is the size the peer
  // sent, which exceeds wire.size() when the packet was cut at the buffer.
  Delivery handle(Bytes wire, std::size_t arrivedSize, ChannelContext &context);

  // Channel security for a new connection (plain unless a factory is set).
  std::unique_ptr<ChannelSecurity> newChannelSecurity() const;
  void setSecurityFactory(SecurityFactory factory) { m_securityFactory = std::move(factory); }

  const SimConfig &config() const { return m_config; }
  Dispatcher &dispatcher() { return m_dispatcher; }
  BlobCommands &blobCommands() { return m_blobCommands; }
  BlobStore &blobs() { return m_blobs; }
  Repository &repository() { return m_repository; }
  EventLog &eventLog() { return m_eventLog; }
  FaultTable &faults() { return m_faults; }
  MappedLineFile &journal() { return m_journal; }

 private:
  struct Verdict;
  Outcome answer(Bytes wire, std::size_t arrivedSize, ChannelContext &context, Request &request,
                 Verdict &verdict);
  // The journal record of one request into `line`; `error` is the code of
  // an error reply.
  static void journalLine(JsonLine &line, const Request &request, const Outcome &outcome,
                          const Verdict &verdict, std::optional<std::uint32_t> error, std::size_t arrivedSize,
                          bool encrypted, bool replyEncrypted, const ChannelContext &context,
                          std::size_t replyBytes);
  Outcome decide(const Request &request, const CommandEntry &entry, ChannelContext &context,
                 Verdict &verdict);
  Outcome refuse(const Request &request, const CommandEntry &entry, const ChannelContext &context,
                 const FaultRule &fault, Verdict &verdict);
  static void spoil(const FaultRule &fault, Delivery &delivery);

  SimConfig m_config;
  BlobStore m_blobs;
  Repository m_repository;
  EventLog m_eventLog;
  BlobCommands m_blobCommands;
  Dispatcher m_dispatcher;
  FaultTable m_faults;
  MappedLineFile m_journal;
  SecurityFactory m_securityFactory;
};

}  // namespace bxosim
