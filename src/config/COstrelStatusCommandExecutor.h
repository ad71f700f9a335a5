#pragma once
// COstrelStatusCommandExecutor: STATUS in the controller-queue modes. After
// the status report it prints an inventory of its own, from the
// controller's update task queue and component repository: how many queued
// components there are, who may apply them, whether a reboot will follow,
// and each one's name, version, state and criticality. It only reads: no
// data set is written and nothing is published.

#include <QMap>
#include <QString>
#include <QStringList>

#include "CHIntent.h"
#include "commands/CCommandExecutor.h"

class CVANTISMetadataInterface;

class COstrelStatusCommandExecutor : public CCommandExecutor {
 public:
  // The arguments of the status executor; `serverSettings` is kept and has
  // no meaning in this mode.
  COstrelStatusCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                               CVANTISMetadataInterface &metadata, bool specialEnvironment,
                               bool serverSettings);
  ~COstrelStatusCommandExecutor() override = default;

  // Always 0: a queue or repository that cannot be read shows as empty.
  int execute() override;
  bool isCommandAllowed() override { return true; }

  // The queue's "ApplyUpdate" tasks: the counts, the file names in queue
  // order and one summary per file name (a later task replaces an earlier).
  void getExpandedUpdateTask();
  // The repository's version, criticality and activation of the queued
  // components, and whether any of them needs a reboot.
  void getExpandedComponentInfo();
  void printResultOnConsole();

  bool isSpecialEnvironment() const { return m_specialEnvironment; }
  bool hasServerSettings() const { return m_serverSettings; }

 private:
  // The collection at the URI, or null when it cannot be read; logs the
  // count under `what` when it is positive.
  HSharedPtr readCollection(const QString &uri, const char *what);

  bool m_specialEnvironment;
  bool m_serverSettings;
  int m_queuedUpdateCount = 0;
  int m_agentCount = 0;
  int m_controllerCount = 0;
  int m_uefiCount = 0;
  int m_rebootRequired = 0;
  QMap<QString, HSharedPtr> m_taskMap;
  QStringList m_fileNames;
};
