#pragma once
// Faults that tests inject on the next N matching requests.
//
// Refusals (close, busy, denied, error, status) answer instead of running the
// request, so nothing changes on the controller. The others run the request
// and then spoil its reply on the way out (drop: the reply is lost).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bxosim {

enum class FaultKind {
  Drop,      // no reply
  Delay,     // reply after param logical milliseconds
  Corrupt,   // every byte after the header inverted
  Tag,       // the last byte inverted (on an encrypted reply: its GCM tag)
  Runt,      // only param bytes (0 to 7, default 4) of the reply
  Truncate,  // the reply cut short while PktLen still claims all of it
  PktLen,    // PktLen set to param (default 0xFFFF)
  Sequence,  // param replies (default 1) with a foreign sequence before the right one
  Busy,      // the controller's busy status (101) without running the request
  Denied,    // error reply "access denied"
  Error,     // error reply with code param (default 0xFFFF0001)
  Status,    // status word param (default 100) without running the request
  Close,     // the channel is closed without a reply
};

std::optional<FaultKind> faultKindFromName(const std::string &name);
const char *faultKindName(FaultKind kind);
// True for the kinds that answer in place of running the request.
bool isRefusal(FaultKind kind);

struct FaultRule {
  FaultKind kind = FaultKind::Drop;
  int remaining = 1;
  int served = 0;  // matching requests still served before the fault starts
  std::optional<std::uint8_t> service;
  std::optional<std::uint16_t> command;
  std::optional<std::uint32_t> subCommand;
  std::optional<int> node;
  std::optional<std::uint64_t> param;
  std::optional<std::string> key;  // the BLOB key of a BLOB command (sub-commands 1 to 6)
};

// What a request offers for matching.
struct FaultProbe {
  std::uint8_t service = 0;
  std::uint16_t command = 0;
  std::optional<std::uint32_t> subCommand;
  int node = -1;
  std::optional<std::string> key;
};

class FaultTable {
 public:
  void add(const FaultRule &rule);
  void clear();
  std::size_t pending() const;
  // The first rule that matches and has no requests left to serve, with one
  // use counted off; rules whose uses are spent are removed. A matching rule
  // that still serves counts the request towards its start and leaves it to
  // the later rules.
  std::optional<FaultRule> take(const FaultProbe &probe);

 private:
  mutable std::mutex m_mutex;
  std::vector<FaultRule> m_rules;
};

// Parses "KIND [count=N] [after=K] [service=N] [command=N] [sub=N] [node=N] [param=N]
// [key=K]" words (the kind first; K percent-encoded); on failure the message
// says what was wrong.
std::optional<FaultRule> parseFaultRule(const std::vector<std::string> &words, std::string &error);

}  // namespace bxosim
