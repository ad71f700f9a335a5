#pragma once
// COskelGranularUpdate: the progress watcher of one update-manager run. While
// the manager runs, its thread looks every 10 seconds (on the scaled clock)
// at the newest execution-details file in "/var/log/oskel"; the first such
// file that the run created is followed to the end, and each change of it
// publishes the node's or else the baseline's new status as the request's
// additional message through the facade.
//
// Threads: the owner sets the stop flag (StopFileWatcher) and joins the
// thread before destroying the object; every other field is the thread's
// own. The owner makes no facade call while the thread lives, so the facade
// is used by one thread at a time.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

#include "CHIntent.h"

class CVANTISMetadataInterface;

class COskelGranularUpdate : public QThread {
 public:
  // `existingFiles`: names (without folder) of the execution-details files
  // present before the run; none of them is ever read.
  COskelGranularUpdate(const QStringList &existingFiles, CVANTISMetadataInterface &metadata);
  // Stops and joins a thread that is still running: a thread object must
  // never go while its thread runs.
  ~COskelGranularUpdate() override;
  COskelGranularUpdate(const COskelGranularUpdate &) = delete;
  COskelGranularUpdate &operator=(const COskelGranularUpdate &) = delete;

  // Asks the thread to end after its current poll; does not wait.
  void StopFileWatcher();

  // Path of the newest execution-details file, or empty.
  QString getOSKELExecutionDetailsPath() const;
  // Names of the execution-details files present now, newest first: the
  // list a run takes before it starts the watcher.
  static QStringList listExecutionDetailsFiles();

  // Reads the watched file and publishes what is new in it.
  void StatusUpdate();
  // True when a new node status was recorded (published or not).
  bool setNodeStatus(const HSharedPtr &details);
  // True when a new baseline status was published.
  bool setBaselineStatus(const HSharedPtr &details);

 protected:
  void run() override;

 private:
  // Runs the status update when the watched file exists and changed after
  // `lastSeen`, which then becomes its modification time.
  void updateIfChanged(QDateTime &lastSeen);

  QString m_currentFile;
  std::atomic<bool> m_stopRequested{false};
  QString m_lastBaselineCode;
  QString m_lastNodeCode;
  QString m_lastNodeArgs;
  const QStringList m_existingFiles;
  CVANTISMetadataInterface &m_metadata;
};
