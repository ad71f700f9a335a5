// The data-set store's gathered-logs operations: one store of the chunks on
// the controller, shared with the offline hand-over at the end of a failed run.
#include "CRISInterface.h"

#include <utility>

void CRISInterface::setGatherer(CGatheredLogsStore::Gatherer gatherer) {
  CGatheredLogsStore::setGatherer(std::move(gatherer));
}

RetCode CRISInterface::gatherOfflineLogs(const QString &workingDirectory, const QString &prefix) {
  return CGatheredLogsStore(m_risAdapter).gatherOfflineLogs(workingDirectory, prefix);
}

int CRISInterface::writeGatherlogsToBlob(long long count, const QString &workingDirectory,
                                         const QString &archivePath, const QStringList &existingKeys) {
  return CGatheredLogsStore(m_risAdapter).writeGatherlogsToBlob(count, workingDirectory, archivePath, existingKeys);
}

void CRISInterface::revertBlobWrite() {
  CGatheredLogsStore(m_risAdapter).revertBlobWrite();
}
