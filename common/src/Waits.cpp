#include "Waits.h"

#include <QCoreApplication>

#include "Clock.h"

void vantis::timeToWait(int milliseconds) {
  const vantis::ElapsedTimer stopwatch;
  do {
    if (QCoreApplication::instance() != nullptr)
      QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
    // What is left, so that a sleep cut short is made up and a whole one is
    // not repeated.
    vantis::sleepMilliseconds(stopwatch.remainingMilliseconds(milliseconds));
  } while (!stopwatch.hasExpired(milliseconds));
}
