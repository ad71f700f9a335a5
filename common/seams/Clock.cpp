/*
 * Converts between logical time, which the program's limits are written in, and real time, which
 * the machine spends. Sleeps divide by timeScale, measured times multiply by it, and waits for
 * outside events add a floor. The scale is read from the environment at each conversion, but an
 * EventDeadline fixes its end when it is made.
 */
#include "Clock.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace vantis {

double timeScale() {
  const char *text = std::getenv("VANTIS_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char *end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  // The whole text must be a number: "10x" gives 1, not 10.
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) return 1.0;
  return value;
}

std::int64_t realMilliseconds(std::int64_t logicalMs) {
  if (logicalMs <= 0) return 0;
  const double real = static_cast<double>(logicalMs) / timeScale();
  if (real < 1.0) return 1;
  // Capped before the cast, since converting a double beyond the integer's range is undefined.
  if (real > 9.0e15) return static_cast<std::int64_t>(9.0e15);
  return static_cast<std::int64_t>(real);
}

std::int64_t eventWaitMilliseconds(std::int64_t logicalMs) {
  // At scale 100, 30000 ms scales to 300 but waits 2000; 500 ms scales to 5 but waits 500.
  const std::int64_t floor = logicalMs < kEventWaitFloorMs ? logicalMs : kEventWaitFloorMs;
  const std::int64_t scaled = realMilliseconds(logicalMs);
  return scaled > floor ? scaled : floor;
}

std::int64_t logicalMilliseconds(std::int64_t realMs) {
  const double logical = static_cast<double>(realMs) * timeScale();
  if (logical > 9.0e15) return static_cast<std::int64_t>(9.0e15);
  return static_cast<std::int64_t>(logical);
}

void sleepMilliseconds(std::int64_t logicalMs) {
  const std::int64_t real = realMilliseconds(logicalMs);
  if (real > 0) std::this_thread::sleep_for(std::chrono::milliseconds(real));
}

void sleepSeconds(std::int64_t logicalSeconds) { sleepMilliseconds(logicalSeconds * 1000); }

std::int64_t ElapsedTimer::elapsedMilliseconds() const {
  const auto real = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - m_start);
  // Whole real milliseconds are scaled, so at scale 100 the result moves in steps of 100.
  return logicalMilliseconds(real.count());
}

std::int64_t ElapsedTimer::remainingMilliseconds(std::int64_t logicalMs) const {
  const std::int64_t left = logicalMs - elapsedMilliseconds();
  return left > 0 ? left : 0;
}

EventDeadline::EventDeadline(std::int64_t logicalMs)
    : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(eventWaitMilliseconds(logicalMs))) {}

std::int64_t EventDeadline::remainingMilliseconds() const {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(m_end - std::chrono::steady_clock::now()).count();
  return left > 0 ? left : 0;
}

}  // namespace vantis
