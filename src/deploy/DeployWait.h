#pragma once
// The deployment commands' pause: queued events run first, then the sleep on
// the scaled clock. The application object's own wait takes its place once
// the start-up owns one.
#include <QCoreApplication>
#include <cstdint>

#include "Clock.h"

namespace vantis::deploy {

inline void timeToWait(std::int64_t milliseconds) {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
  vantis::sleepMilliseconds(milliseconds);
}

}  // namespace vantis::deploy
