/*
 * Polls for the execution-details XML of one update-manager run and turns its changes into status
 * messages. The loop in run picks the newest file whose name is not in the list taken beforehand;
 * from then on updateIfChanged compares modification times and calls StatusUpdate. That tries the
 * node status first and the baseline status only when the node brought nothing new. The last code
 * and arguments are remembered, so a rewrite of the file with an unchanged status is not published
 * again. The list of existing names has to be taken before the child starts, because it alone
 * tells old files from new ones.
 */
#include "COskelGranularUpdate.h"

#include <QDir>
#include <QFileInfo>
#include <cstdint>
#include <initializer_list>

#include "Clock.h"
#include "DataLinkLog.h"
#include "PathRoot.h"
#include "oskel/OskelXmlFile.h"
#include "settings/CVANTISMetadataInterface.h"

#define WATCHER_LOG(message) DATALINK_LOG("src/oskelgranularupdate", CLogger::INFO, message)
#define WATCHER_AUDIT(message) DATALINK_AUDIT("src/oskelgranularupdate", message)

namespace {

const char *const kDetailsFolder = "/var/log/oskel";
const QString kDetailsPattern = QStringLiteral("OSKEL_Execution_Details*.xml");
const std::int64_t kPollSeconds = 10;
const QString kCompletedEvent = QStringLiteral("DeploymentCompleted");
const QString kInProgressEvent = QStringLiteral("ComponentDeploymentInProgress");

// QDir::Time sorts the latest modification first, which getOSKELExecutionDetailsPath relies on
// when it takes the first entry.
QFileInfoList detailsFilesNewestFirst() {
  const QDir folder(vantis::rootedPath(kDetailsFolder));
  return folder.entryInfoList({kDetailsPattern}, QDir::Files | QDir::CaseSensitive, QDir::Time);
}

// The record at the end of the path of record members, or null.
HSharedPtr member(HSharedPtr record, std::initializer_list<const char *> path) {
  for (const char *name : path) {
    // Tested before each step, so a null start is allowed and a null inner record ends the walk
    // early. The result of the last step is left for the caller to test.
    if (record.isNull()) return record;
    bool found = false;
    record = record->gh(QLatin1String(name), found);
  }
  return record;
}

}  // namespace

COskelGranularUpdate::COskelGranularUpdate(const QStringList &existingFiles,
                                           CVANTISMetadataInterface &metadata)
    : m_existingFiles(existingFiles), m_metadata(metadata) {}

COskelGranularUpdate::~COskelGranularUpdate() {
  // The flag is read only at the top of the loop in run, so this join can last for the rest of a
  // poll sleep and one more read.
  m_stopRequested.store(true);
  wait();
}

void COskelGranularUpdate::StopFileWatcher() {
  m_stopRequested.store(true);
  WATCHER_LOG(QStringLiteral("Stopped File Watcher"));
}

void COskelGranularUpdate::run() {
  // Only changes made after the start count: a chosen file is read once it
  // changed since then.
  QDateTime lastSeen = QDateTime::currentDateTime();
  for (;;) {
    if (m_stopRequested.load()) {
      // A change made during the last poll period is still published.
      updateIfChanged(lastSeen);
      return;
    }
    vantis::sleepSeconds(kPollSeconds);
    if (!m_currentFile.isEmpty()) {
      updateIfChanged(lastSeen);
      continue;
    }
    const QString newest = getOSKELExecutionDetailsPath();
    // The file is only chosen here. It is read on the next turn, or by the stop branch when the
    // stop came during this sleep, and the choice is kept even if a newer file appears.
    if (!newest.isEmpty() && !m_existingFiles.contains(QFileInfo(newest).fileName())) m_currentFile = newest;
  }
}

void COskelGranularUpdate::updateIfChanged(QDateTime &lastSeen) {
  if (m_currentFile.isEmpty()) return;
  const QFileInfo file(m_currentFile);
  if (!file.exists()) return;
  const QDateTime modified = file.lastModified();
  if (modified <= lastSeen) return;
  // Moved forward before the read, so one modification time leads to at most one StatusUpdate
  // call.
  lastSeen = modified;
  StatusUpdate();
}

QString COskelGranularUpdate::getOSKELExecutionDetailsPath() const {
  const QFileInfoList found = detailsFilesNewestFirst();
  if (found.isEmpty()) return QString();
  const QString path = found.first().absoluteFilePath();
  if (QFileInfo::exists(path))
    WATCHER_LOG(QStringLiteral("OSKEL_Execution_Details xml %1 exists.\n").arg(path));
  return path;
}

QStringList COskelGranularUpdate::listExecutionDetailsFiles() {
  QStringList names;
  for (const QFileInfo &file : detailsFilesNewestFirst()) names.append(file.fileName());
  return names;
}

void COskelGranularUpdate::StatusUpdate() {
  const HSharedPtr details = vantis::oskel::readXmlFile(m_currentFile);
  if (details.isNull()) {
    // Often the manager rewriting it; its next change is read again.
    WATCHER_LOG(QStringLiteral("Error in reading the file %1\n").arg(m_currentFile));
    return;
  }
  if (!setNodeStatus(details)) setBaselineStatus(details);
}

bool COskelGranularUpdate::setNodeStatus(const HSharedPtr &details) {
  const HSharedPtr node = member(details, {"noderesults", "node"});
  if (node.isNull()) return false;
  bool hasCode = false;
  const QString code = node->gs(QStringLiteral("status_code"), hasCode);
  if (!hasCode) return false;
  bool hasArgs = false;
  const QString args = node->gs(QStringLiteral("status_args"), hasArgs);
  // Without arguments the code alone decides; with them, a new list under the same code counts as
  // news too.
  if (code == m_lastNodeCode && (!hasArgs || args == m_lastNodeArgs)) return false;

  m_lastNodeCode = code;
  WATCHER_AUDIT(QStringLiteral("OSKEL Granular status update Node Status Code is  %1\n").arg(code));
  if (!hasArgs) {
    m_metadata.SetAdditionalMessageID(m_lastNodeCode, QString(), false);
    return true;
  }
  // A completed component with the others still running is progress of the
  // deploy, told once per list of components.
  if (code.contains(kCompletedEvent)) {
    if (args == m_lastNodeArgs) return true;
    // Only the part after the last dot is replaced: "A.1.DeploymentCompleted" becomes
    // "A.1.ComponentDeploymentInProgress". The rewritten code is what m_lastNodeCode keeps, so the
    // same completed code passes the first comparison on the next read, and it is the arguments
    // test above that stops a second message.
    QStringList parts = code.split(QLatin1Char('.'));
    parts.last() = kInProgressEvent;
    m_lastNodeCode = parts.join(QLatin1Char('.'));
  }
  m_lastNodeArgs = args;
  m_metadata.SetAdditionalMessageID(m_lastNodeCode, args, true);
  WATCHER_AUDIT(QStringLiteral("OSKEL Granular status update Node Args are is  %1\n").arg(args));
  return true;
}

bool COskelGranularUpdate::setBaselineStatus(const HSharedPtr &details) {
  const HSharedPtr baseline = member(details, {"baselineresults", "baseline"});
  if (baseline.isNull()) return false;
  bool hasCode = false;
  const QString code = baseline->gs(QStringLiteral("status_code"), hasCode);
  if (!hasCode || code == m_lastBaselineCode) return false;
  m_lastBaselineCode = code;
  m_metadata.SetAdditionalMessageID(m_lastBaselineCode, QString(), false);
  WATCHER_AUDIT(QStringLiteral("OSKEL Granular status update Baseline Status Code is  %1\n").arg(code));
  return true;
}
