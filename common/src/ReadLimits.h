#pragma once
// How much of a file from outside the program (a bundle's file, a copy of
// one, an update manager's report) is read into memory at once: a larger
// file is refused with a message, never read whole.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace vantis {

constexpr qint64 kLargestFileReadWhole = 16 * 1024 * 1024;

enum class WholeRead {
  Read,
  // Missing, or refused by the open bundle scope (which logged why).
  NotOpened,
  // A FIFO, a device or a folder: it would hold or feed the read without end.
  NotRegular,
  // Larger than kLargestFileReadWhole (it may have grown since it was
  // measured), or a read failed.
  TooLarge,
};

// The whole of a regular file of at most kLargestFileReadWhole bytes. A
// file below the mount point of an open BundleScope is opened inside the
// bundle only. The caller logs what a refusal means to it.
WholeRead readWholeFile(const QString &path, QByteArray &bytes);

}  // namespace vantis
