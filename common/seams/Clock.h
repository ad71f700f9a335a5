#pragma once
// The one clock through which every sleep and every elapsed-time limit goes.
//
// VANTIS_TIME_SCALE (a positive number, default 1) divides every sleep and
// multiplies every measured elapsed time, so that a 30-second pause or a
// two-hour limit takes milliseconds in a test while the logic is unchanged.

#include <chrono>
#include <cstdint>

namespace vantis {

// The scale factor; 1 when unset or not a positive finite number.
double timeScale();

// Real milliseconds that a logical duration takes under the scale. A positive
// duration never becomes 0, so a wait for "a little" still yields.
std::int64_t realMilliseconds(std::int64_t logicalMs);

// Real milliseconds to wait for an outside event (a peer's reply, a socket
// read, a child's output) whose logical limit is `logicalMs`: the scaled
// wait, but never less than the logical wait itself up to
// kEventWaitFloorMs. A peer answers in real time whatever the scale, and on
// a loaded machine its answer may take far longer than a scaled wait of a
// few milliseconds. With the scale at 1 or below this is realMilliseconds.
constexpr std::int64_t kEventWaitFloorMs = 2000;
std::int64_t eventWaitMilliseconds(std::int64_t logicalMs);

// Logical milliseconds that a measured real duration stands for.
std::int64_t logicalMilliseconds(std::int64_t realMs);

// Sleeps for a logical duration (scaled).
void sleepMilliseconds(std::int64_t logicalMs);
void sleepSeconds(std::int64_t logicalSeconds);

// A monotonic stop-watch that reports logical (scaled) elapsed time.
class ElapsedTimer {
 public:
  ElapsedTimer() { start(); }
  void start() { m_start = std::chrono::steady_clock::now(); }
  std::int64_t elapsedMilliseconds() const;
  bool hasExpired(std::int64_t logicalMs) const { return elapsedMilliseconds() >= logicalMs; }
  // Logical milliseconds left until the limit; never negative.
  std::int64_t remainingMilliseconds(std::int64_t logicalMs) const;

 private:
  std::chrono::steady_clock::time_point m_start;
};

// The limit of one wait for an outside event, in real time as
// eventWaitMilliseconds gives it, for a wait that may wake up early (a
// child's output) and must go on waiting for the rest.
class EventDeadline {
 public:
  explicit EventDeadline(std::int64_t logicalMs);
  // Real milliseconds left; 0 once the limit has passed.
  std::int64_t remainingMilliseconds() const;

 private:
  std::chrono::steady_clock::time_point m_end;
};

}  // namespace vantis
