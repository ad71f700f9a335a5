#include "oskel/OskelXmlFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QXmlStreamReader>
#include <cerrno>

#include "BundleScope.h"
#include "CGlobal.h"
#include "OskelAdapterLog.h"
#include "ScopedFd.h"

namespace vantis::oskel {

namespace {

// The open regular file; -1 when it is missing or no regular file (a FIFO
// or a device would hold or feed the read without end).
ScopedFd openRegularFile(const QString &path, struct stat &st) {
  if (BundleScope *scope = BundleScope::covering(path)) return scope->openFile(path, st);
  ScopedFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0 || fstat(file.get(), &st) != 0) return ScopedFd(-1);
  if (!S_ISREG(st.st_mode)) {
    OSKEL_LOG(ERROR, QStringLiteral("%1 is not a regular file; it is not read").arg(path));
    return ScopedFd(-1);
  }
  return file;
}

// At most kLargestXmlFile bytes of the file, read to its end; false when it
// holds more (it may have grown since it was measured) or a read failed.
bool readBounded(int fd, QByteArray &bytes) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (bytes.size() + n > kLargestXmlFile) return false;
    bytes.append(buffer, static_cast<int>(n));
  }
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
  struct stat st;
  const ScopedFd file = openRegularFile(path, st);
  if (file.get() < 0) return HSharedPtr();
  QByteArray bytes;
  if (st.st_size > kLargestXmlFile || !readBounded(file.get(), bytes)) {
    OSKEL_LOG(ERROR, QStringLiteral("The file %1 is larger than %2 bytes or cannot be read; it is not read")
                         .arg(path)
                         .arg(kLargestXmlFile));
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
