#pragma once
// The fixed pause that the commands take between steps, on the scaled clock.
// It sits below every layer of the program so that any of them can wait
// without reaching up to the application object.

namespace vantis {

// A pause of `milliseconds` (logical, scaled by the clock) that lasts its
// full length even when a signal cuts a sleep short; Qt's pending events are
// let run first when an application object exists.
void timeToWait(int milliseconds);

}  // namespace vantis
