#pragma once
// How much of a file from outside the program (a bundle's file, a copy of
// one, an update manager's report) is read into memory at once: a larger
// file is refused with a message, never read whole.

#include <QtGlobal>

namespace vantis {

constexpr qint64 kLargestFileReadWhole = 16 * 1024 * 1024;

}  // namespace vantis
