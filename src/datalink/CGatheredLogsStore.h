#pragma once
// CGatheredLogsStore: stores the archive of gathered logs in the controller's
// BLOB store, namespace "tmp", as numbered chunks of 15280 bytes with a
// separate chunk-count key, so that the logs can be collected through the
// controller when the host cannot be reached. The data-set store hands its
// gathered-logs operations to it.
//
// Invariant of the store on the controller: the count key is written before
// the chunks and set back to 0 after any failed write, so a reader never
// takes a count that claims chunks which were not written.
//
// The local count and chunk files are private temporary files in an
// owner-only folder of the engine work folder, removed on every path.

#include <QString>
#include <QStringList>

#include <functional>

#include "RetCode.h"

class CRISAdapter;

class CGatheredLogsStore {
 public:
  // Gathers the logs of the update manager found in the working folder into
  // one archive named with the prefix; true with its absolute path set.
  using Gatherer = std::function<bool(const QString &prefix, const QString &workingDirectory, QString &archivePath)>;

  explicit CGatheredLogsStore(CRISAdapter &adapter) : m_adapter(adapter) {}

  // The process's gatherer, installed once by the update-manager driver.
  static void setGatherer(Gatherer gatherer);

  // 0; 1 gathering or the count write failed; 61 empty archive; 62 the count
  // file could not be made; 63 a chunk write failed.
  RetCode gatherOfflineLogs(const QString &workingDirectory, const QString &prefix);
  // 0 when every chunk was written, 1 otherwise (the count then reads 0).
  int writeGatherlogsToBlob(long long count, const QString &workingDirectory, const QString &archivePath,
                            const QStringList &existingKeys);
  // Writes a count of 0.
  void revertBlobWrite();

  // The offline hand-over of the core services: a temporary REST client
  // gathers with the prefix "Error" into the engine work folder's staging
  // folder. Installed into CGlobal when the application library loads.
  static void handOverOfflineLogs(const QString &programFolder, bool isSerak10orHigher);

 private:
  int writeFile(const QString &key, const QString &path);
  int deleteKey(const QString &key);
  bool writeChunks(long long count, const QString &archivePath, const QStringList &existingKeys);

  CRISAdapter &m_adapter;
};
