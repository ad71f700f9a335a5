#pragma once
// CCommandExecutorFactory: turns a command id and its parameter records into
// the executor graph that carries the command out. Every call builds a new
// graph; the factory keeps nothing but the references and flags it was
// given.

#include <QSharedPointer>
#include <QString>

#include "CHIntent.h"

class CCommandExecutor;
class CRISAdapter;
class CRISInterface;
class CVANTISMetadataInterface;

namespace vantis::commands {

// Where the settings backup of this name goes: "backup_cfg.dat" and the
// deploy step's install-time name have fixed paths; any other name lies in
// the engine work folder ("/" and the name when that folder is missing).
QString settingsBackupPath(const QString &fileName);

}  // namespace vantis::commands

class CCommandExecutorFactory {
 public:
  CCommandExecutorFactory(CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter, CRISInterface &risInterface,
                          bool firstOutputFlag, bool variant, bool secondOutputFlag, bool queued);

  // 1 when an executor was assigned to `executor`, 0 when none was (the
  // pointer is then left as it was). Throws std::runtime_error for an id
  // that names no command.
  int create(int commandId, HIntentList parameters, QSharedPointer<CCommandExecutor> &executor, bool installer);

  // The settings backup that the set executor, the deploy step and the
  // provider migration save: the settings file of that name (see
  // settingsBackupPath), never printed. `suppressSelfUpdate` leaves the
  // self-update block out; `fullForm` always writes it.
  static QSharedPointer<CCommandExecutor> formExportConfigCommandExecutorObject(
      bool firstOutputFlag, bool suppressSelfUpdate, const QString &fileName,
      CVANTISMetadataInterface &metadata, bool fullForm);

 private:
  // The building blocks of one graph: the flags and references, the call's
  // parameters and the graph's one service manager and component verifier.
  struct Graph;

  // Sets the flags of the words it finds; never clears them.
  void getOptions(const HIntentList &parameters, bool &noAutoVerify, bool &offlineHighSecurity);
  QSharedPointer<CCommandExecutor> createDeploy(Graph &graph);
  QSharedPointer<CCommandExecutor> createDeployReboot(Graph &graph);
  QSharedPointer<CCommandExecutor> createDeployFinish(Graph &graph, const QString &defaultReturnCode);
  // The schedule step (id 21) over its stage and update-manager deploy.
  QSharedPointer<CCommandExecutor> createSchedule(Graph &graph);
  // The controller-queue DEPLOY graph and the update-manager one.
  QSharedPointer<CCommandExecutor> createDeployCommandExecutorOstrel(Graph &graph);
  QSharedPointer<CCommandExecutor> createDeployCommandExecutorLegacy(Graph &graph);

  CRISAdapter &m_risAdapter;
  CRISInterface &m_risInterface;
  CVANTISMetadataInterface &m_metadata;
  bool m_firstOutputFlag;
  bool m_variant;
  bool m_secondOutputFlag;
  bool m_queued;
};
