#pragma once
// The BLOB-store commands: 0x011C with its sub-commands and the legacy list
// 0x0108. The sub-command table is open, so that the REST transfer
// (sub-command 7) can be added by the layer that serves REST.

#include <cstdint>
#include <map>

#include "BlobStore.h"
#include "Dispatcher.h"
#include "SimConfig.h"

namespace bxosim {

constexpr std::uint16_t kCommandBlob = 0x011C;
constexpr std::uint16_t kCommandLegacyList = 0x0108;

// Packet offsets shared by the BLOB sub-commands.
constexpr std::size_t kBlobSubOffset = 8;
constexpr std::size_t kBlobNamespaceOffset = 12;
constexpr std::size_t kBlobKeyOffset = 28;
constexpr std::size_t kBlobIdEnd = 60;

class BlobCommands {
 public:
  BlobCommands(BlobStore &store, const SimConfig &config);
  // Adds or replaces a sub-command; requests shorter than `minRequestSize`
  // get the malformed error reply without reaching the handler.
  void addSubcommand(std::uint32_t subCommand, std::size_t minRequestSize, Handler handler);
  void registerWith(Dispatcher &dispatcher);

  // The namespace and key of a request's BLOB ID; false when either is
  // empty or unterminated.
  static bool readId(const Request &request, std::string &ns, std::string &key);

 private:
  struct SubEntry {
    std::size_t minRequestSize;
    Handler run;
  };
  Outcome run(const Request &request, ChannelContext &context) const;
  Outcome create(const Request &request, ChannelContext &context);
  Outcome write(const Request &request, ChannelContext &context);
  Outcome getInfo(const Request &request, ChannelContext &context);
  Outcome read(const Request &request, ChannelContext &context);
  Outcome remove(const Request &request, ChannelContext &context);
  Outcome finalize(const Request &request, ChannelContext &context);
  Outcome list(const Request &request, ChannelContext &context);

  BlobStore &m_store;
  const SimConfig &m_config;
  std::map<std::uint32_t, SubEntry> m_subs;
};

}  // namespace bxosim
