#include "oskel/OskelXmlFile.h"

#include <QXmlStreamReader>

#include "OskelAdapterLog.h"
#include "ReadLimits.h"

namespace vantis::oskel {

namespace {

// Whether the document declares entities of its own: the files read here
// need none, and each reference to one may expand a few bytes of the file
// into thousands of characters, past every bound on its size.
bool declaresEntities(const QByteArray &bytes) {
  QXmlStreamReader reader(bytes);
  while (!reader.atEnd()) {
    reader.readNext();
    if (reader.tokenType() == QXmlStreamReader::DTD) return !reader.entityDeclarations().isEmpty();
    if (reader.tokenType() == QXmlStreamReader::StartElement) return false;
  }
  return false;
}

// The length of the longest text, attribute value or name of the document;
// its end is not looked at once one passes the bound.
qint64 longestText(const QByteArray &bytes) {
  QXmlStreamReader reader(bytes);
  qint64 longest = 0;
  qint64 run = 0;  // a text may come in several pieces
  while (!reader.atEnd() && longest <= kLongestXmlText) {
    reader.readNext();
    if (reader.tokenType() == QXmlStreamReader::Characters) {
      if (!reader.isWhitespace()) run += reader.text().size();
      longest = qMax(longest, run);
      continue;
    }
    run = 0;
    if (reader.tokenType() != QXmlStreamReader::StartElement) continue;
    longest = qMax<qint64>(longest, reader.name().size());
    for (const QXmlStreamAttribute &attribute : reader.attributes())
      longest = qMax<qint64>(longest, qMax(attribute.name().size(), attribute.value().size()));
  }
  return longest;
}

}  // namespace

HSharedPtr readXmlFile(const QString &path) {
  if (path.isEmpty()) return HSharedPtr();
  QByteArray bytes;
  switch (readWholeFile(path, bytes)) {
    case WholeRead::Read:
      break;
    case WholeRead::NotOpened:
      return HSharedPtr();
    case WholeRead::NotRegular:
      OSKEL_LOG(ERROR, QStringLiteral("%1 is not a regular file; it is not read").arg(path));
      return HSharedPtr();
    case WholeRead::TooLarge:
      OSKEL_LOG(ERROR, QStringLiteral("The file %1 is larger than %2 bytes or cannot be read; it is not read")
                           .arg(path)
                           .arg(kLargestXmlFile));
      return HSharedPtr();
  }
  if (declaresEntities(bytes)) {
    OSKEL_LOG(ERROR, QStringLiteral("The file %1 declares entities of its own; it is not read").arg(path));
    return HSharedPtr();
  }
  if (longestText(bytes) > kLongestXmlText) {
    OSKEL_LOG(ERROR, QStringLiteral("The file %1 holds a text longer than %2 characters; it is not read")
                         .arg(path)
                         .arg(kLongestXmlText));
    return HSharedPtr();
  }
  QXmlStreamReader reader(bytes);
  return CHIntent::readXML(reader, true);
}

}  // namespace vantis::oskel
