#include "ReadLimits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>

#include "BundleScope.h"
#include "ScopedFd.h"

namespace vantis {

namespace {

// At most kLargestFileReadWhole bytes of the file, read to its end; false
// when it holds more or a read failed.
bool readBounded(int fd, QByteArray &bytes) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (bytes.size() + n > kLargestFileReadWhole) return false;
    bytes.append(buffer, static_cast<int>(n));
  }
}

}  // namespace

WholeRead readWholeFile(const QString &path, QByteArray &bytes) {
  bytes.clear();
  struct stat st;
  ScopedFd file(-1);
  if (BundleScope *scope = BundleScope::covering(path)) {
    file = scope->openFile(path, st);
    if (file.get() < 0) return WholeRead::NotOpened;
  } else {
    // Non-blocking: a FIFO must not hold the open.
    file.reset(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0 || fstat(file.get(), &st) != 0) return WholeRead::NotOpened;
    if (!S_ISREG(st.st_mode)) return WholeRead::NotRegular;
  }
  if (st.st_size > kLargestFileReadWhole || !readBounded(file.get(), bytes)) {
    bytes.clear();
    return WholeRead::TooLarge;
  }
  return WholeRead::Read;
}

}  // namespace vantis
