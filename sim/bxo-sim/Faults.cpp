/*
 * Keeps an ordered list of fault rules and decides which one, if any, strikes a request.
 * parseFaultRule() turns words into a rule, add() appends it, and take() compares each request
 * with the rules in insertion order while counting down their uses. The table's methods share one
 * mutex, so rules can be changed while requests are being handled.
 */
#include "Faults.h"

#include <utility>

#include "Control.h"
#include "Packet.h"

namespace bxosim {

namespace {

// Serves both directions of the name lookup. A kind left out here could not be parsed and would
// print as "?".
const std::pair<FaultKind, const char *> kKindNames[] = {
    {FaultKind::Drop, "drop"},         {FaultKind::Delay, "delay"},       {FaultKind::Corrupt, "corrupt"},
    {FaultKind::Tag, "tag"},
    {FaultKind::Runt, "runt"},         {FaultKind::Truncate, "truncate"}, {FaultKind::PktLen, "pktlen"},
    {FaultKind::Sequence, "sequence"}, {FaultKind::Busy, "busy"},         {FaultKind::Denied, "denied"},
    {FaultKind::Error, "error"},       {FaultKind::Status, "status"},     {FaultKind::Close, "close"},
};

// An unset rule field matches anything. A rule that names a sub-command or key does not match a
// request that has none.
bool matches(const FaultRule &rule, const FaultProbe &probe) {
  if (rule.service && *rule.service != probe.service) return false;
  if (rule.command && *rule.command != probe.command) return false;
  if (rule.subCommand && (!probe.subCommand || *rule.subCommand != *probe.subCommand)) return false;
  if (rule.node && *rule.node != probe.node) return false;
  if (rule.key && (!probe.key || *rule.key != *probe.key)) return false;
  return true;
}

}  // namespace

std::optional<FaultKind> faultKindFromName(const std::string &name) {
  for (const auto &entry : kKindNames)
    if (name == entry.second) return entry.first;
  return std::nullopt;
}

const char *faultKindName(FaultKind kind) {
  for (const auto &entry : kKindNames)
    if (entry.first == kind) return entry.second;
  return "?";
}

bool isRefusal(FaultKind kind) {
  return kind == FaultKind::Close || kind == FaultKind::Busy || kind == FaultKind::Denied ||
         kind == FaultKind::Error || kind == FaultKind::Status;
}

void FaultTable::add(const FaultRule &rule) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rules.push_back(rule);
}

void FaultTable::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rules.clear();
}

std::size_t FaultTable::pending() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_rules.size();
}

// The countdown changes the stored rule, so calling this twice for one request would use up two
// turns. With after=2 and count=1, two matching requests pass, the third gets the fault and the
// rule is gone.
std::optional<FaultRule> FaultTable::take(const FaultProbe &probe) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_rules.begin(); it != m_rules.end(); ++it) {
    if (!matches(*it, probe)) continue;
    if (it->served > 0) {
      --it->served;
      continue;
    }
    // Copied before the erase, which would destroy the rule; the copy still shows the count from
    // before this use.
    FaultRule taken = *it;
    if (--it->remaining <= 0) m_rules.erase(it);
    return taken;
  }
  return std::nullopt;
}

std::optional<FaultRule> parseFaultRule(const std::vector<std::string> &words, std::string &error) {
  if (words.empty()) {
    error = "fault kind missing";
    return std::nullopt;
  }
  const auto kind = faultKindFromName(words[0]);
  if (!kind) {
    error = "unknown fault kind " + words[0];
    return std::nullopt;
  }
  FaultRule rule;
  rule.kind = *kind;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const auto equals = words[i].find('=');
    // Without an equals sign the whole word becomes the name, and the missing value is then
    // rejected below.
    const std::string name = words[i].substr(0, equals);
    // Handled ahead of the numeric settings because a key is text. One that fails to decode or
    // decodes to nothing is refused.
    if (name == "key" && equals != std::string::npos) {
      rule.key = percentDecode(words[i].substr(equals + 1));
      if (!rule.key || rule.key->empty()) {
        error = "invalid fault setting " + words[i];
        return std::nullopt;
      }
      continue;
    }
    const auto value = equals == std::string::npos ? std::nullopt : parseNumber(words[i].substr(equals + 1));
    if (!value) {
      error = "invalid fault setting " + words[i];
      return std::nullopt;
    }
    // Name and range are tested together, so a known name with a bad value, such as count=0 or
    // node=24, falls through to the final error. A repeated setting overwrites the earlier one.
    if (name == "count" && *value >= 1 && *value <= 1000000) {
      rule.remaining = static_cast<int>(*value);
    } else if (name == "after" && *value <= 1000000) {
      rule.served = static_cast<int>(*value);
    } else if (name == "service" && *value <= 0xFF) {
      rule.service = static_cast<std::uint8_t>(*value);
    } else if (name == "command" && *value <= 0xFFFF) {
      rule.command = static_cast<std::uint16_t>(*value);
    } else if (name == "sub" && *value <= 0xFFFFFFFFu) {
      rule.subCommand = static_cast<std::uint32_t>(*value);
    } else if (name == "node" && *value < 24) {
      rule.node = static_cast<int>(*value);
    } else if (name == "param") {
      rule.param = *value;
    } else {
      error = "invalid fault setting " + words[i];
      return std::nullopt;
    }
  }
  return rule;
}

}  // namespace bxosim
