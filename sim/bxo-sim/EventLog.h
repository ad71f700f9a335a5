#pragma once
// The controller's event-log service (service 0x11): event classes, feeders
// with their codes and descriptors, and the records they log. Every record is
// appended to a JSON-lines file that tests read. Classes and feeders live in
// memory only: a restarted controller forgets them, as the host registers
// anew in each process.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Dispatcher.h"
#include "JsonLines.h"

namespace bxosim {

constexpr std::uint16_t kCommandEventLog = 0x0000;
constexpr std::size_t kEventDataMax = 976;

class EventLog {
 public:
  // Descriptions go to "descriptors.jsonl" beside the event file.
  explicit EventLog(const std::string &eventsPath);
  LineFile &events() { return m_events; }
  LineFile &descriptors() { return m_descriptors; }
  void registerWith(Dispatcher &dispatcher);

 private:
  struct Feeder {
    std::string name;
    std::uint32_t classNumber = 0;
    std::uint32_t flags = 0;
    std::uint32_t recordSize = 0;
    std::uint32_t elements = 0;
    std::int64_t code = -1;  // -1 until the feeder's code is set
    int descriptors = 0;
  };

  Outcome run(const Request &request, ChannelContext &context);
  std::int32_t allocateClass(const Request &request, std::string &detail);
  std::int32_t registerFeeder(const Request &request, std::uint32_t &handle, std::string &detail);
  std::int32_t unregisterFeeder(const Request &request, std::string &detail);
  std::int32_t setCode(const Request &request, std::string &detail);
  std::int32_t describe(const Request &request, std::string &detail);
  std::int32_t setFilter(const Request &request, std::string &detail);
  std::int32_t logRecord(const Request &request, std::string &detail);
  Feeder *findFeeder(const Request &request);

  LineFile m_events;
  LineFile m_descriptors;
  std::mutex m_mutex;
  std::vector<std::string> m_classes;  // class number = index + 1
  std::map<std::uint32_t, Feeder> m_feeders;
  std::uint32_t m_nextHandle = 1;
};

}  // namespace bxosim
