#pragma once
// What the deploy executors need of the application, which composes the
// program above them: internal commands that only the executor factory can
// build (the settings import from a backup, the queued deploy finish, the
// mode reset that registers the service again, the restore of the
// installer's backup, the settings backup's executor). The application sets
// the hooks once at start-up; while one is unset a call logs that and fails
// as a command with no executor does.

#include <QSharedPointer>
#include <QString>

#include "RetCode.h"

class CCommandExecutor;
class CRISAdapter;
class CRISInterface;
class CVANTISMetadataInterface;

namespace vantis::deploy {

struct ApplicationHooks {
  RetCode (*importSettingsFromBackup)(bool quiet, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                      CRISInterface &risInterface, bool isMarrik, const QString &filePath,
                                      bool importEverything) = nullptr;
  RetCode (*deployFinishForOstrel)(bool queued, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                   CRISInterface &risInterface, bool isMarrik,
                                   const QString &returnCode) = nullptr;
  void (*registerService)(CVANTISMetadataInterface metadata, CRISAdapter &risAdapter, CRISInterface &risInterface,
                          bool isMarrik, bool queued) = nullptr;
  RetCode (*restoreProvider)(bool quiet, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                             CRISInterface &risInterface, bool isMarrik) = nullptr;
  QSharedPointer<CCommandExecutor> (*settingsBackupExecutor)(bool firstOutputFlag, bool suppressSelfUpdate,
                                                             const QString &fileName,
                                                             CVANTISMetadataInterface &metadata,
                                                             bool fullForm) = nullptr;
};

// Replaces the hooks; the application calls it once, before any command runs.
void setApplicationHooks(const ApplicationHooks &hooks);

// The hooks' calls. An unset hook is logged and gives 1 (a null executor for
// the backup, nothing for the registration).
RetCode importSettingsFromBackup(bool quiet, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                 CRISInterface &risInterface, bool isMarrik, const QString &filePath,
                                 bool importEverything);
RetCode deployFinishForOstrel(bool queued, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                              CRISInterface &risInterface, bool isMarrik, const QString &returnCode);
void registerService(CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter, CRISInterface &risInterface,
                     bool isMarrik, bool queued);
RetCode restoreProvider(bool quiet, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                        CRISInterface &risInterface, bool isMarrik);
QSharedPointer<CCommandExecutor> settingsBackupExecutor(bool firstOutputFlag, bool suppressSelfUpdate,
                                                        const QString &fileName,
                                                        CVANTISMetadataInterface &metadata, bool fullForm);

// The marker of an interrupted initialisation, under the path root; the
// deploy finish removes it once the initialisation is complete.
QString recoveryMarkerFile();

}  // namespace vantis::deploy
