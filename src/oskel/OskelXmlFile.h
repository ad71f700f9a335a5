#pragma once
// The one reader of the XML files that come from outside the program: the
// update manager's reports and the bundle's XML file. Their texts end up in
// data sets, in the inventory and in log lines, so a file is read whole
// only when it is a regular file of a sane size whose texts are all of a
// sane length; anything else is refused with an ERROR that says why.

#include <QString>

#include "CHIntent.h"
#include "ReadLimits.h"

namespace vantis::oskel {

// Bytes of the largest file read whole.
constexpr qint64 kLargestXmlFile = kLargestFileReadWhole;
// Characters of the longest element text, attribute value or name.
constexpr int kLongestXmlText = 1024;

// The file as a record of the element dialect (CHIntent's reader); null for
// a missing, unreadable, malformed or refused file. A file below the mount
// point of an open bundle scope is opened inside the bundle only.
HSharedPtr readXmlFile(const QString &path);

}  // namespace vantis::oskel
