/*
 * Forwards calls from the deploy code to function pointers held in one global struct, so that the
 * deploy layer can start work that is composed above it without depending on that layer.
 * setApplicationHooks fills the struct; each wrapper then tests its own pointer through isSet and
 * passes its arguments on to the hook. The hooks must therefore be set before the first command
 * runs, or a wrapper logs an error and gives its failure value. No lock guards the struct, so it
 * has to be filled before other threads call in.
 */
#include "deploy/ApplicationHooks.h"

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "commands/CCommandExecutor.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const char kRecoveryMarker[] = "/usr/local/vantis/vantis_recovery.dat";

// Constant-initialised, so that a hook set while the program starts is never
// cleared again by this object's own initialisation.
vantis::deploy::ApplicationHooks g_hooks;

// True when the hook is set; otherwise logs which one is missing.
template <typename Hook>
bool isSet(Hook hook, const char *name) {
  if (hook != nullptr) return true;
  VLOG_ERROR(QStringLiteral("The application has not set the %1 hook; the step is not carried out")
                 .arg(QLatin1String(name)));
  return false;
}

}  // namespace

// Copies the whole struct, so a member left null in the argument unsets a hook that was set
// before.
void vantis::deploy::setApplicationHooks(const ApplicationHooks &hooks) { g_hooks = hooks; }

RetCode vantis::deploy::importSettingsFromBackup(bool quiet, CVANTISMetadataInterface &metadata,
                                                 CRISAdapter &risAdapter, CRISInterface &risInterface,
                                                 bool isMarrik, const QString &filePath, bool importEverything) {
  // This 1 means that no hook was there to call; whatever the hook itself returns is handed back
  // as it is.
  if (!isSet(g_hooks.importSettingsFromBackup, "settings import")) return 1;
  return g_hooks.importSettingsFromBackup(quiet, metadata, risAdapter, risInterface, isMarrik, filePath,
                                          importEverything);
}

RetCode vantis::deploy::deployFinishForOstrel(bool queued, CVANTISMetadataInterface &metadata,
                                              CRISAdapter &risAdapter, CRISInterface &risInterface, bool isMarrik,
                                              const QString &returnCode) {
  if (!isSet(g_hooks.deployFinishForOstrel, "queued deploy finish")) return 1;
  return g_hooks.deployFinishForOstrel(queued, metadata, risAdapter, risInterface, isMarrik, returnCode);
}

void vantis::deploy::registerService(CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                     CRISInterface &risInterface, bool isMarrik, bool queued) {
  if (!isSet(g_hooks.registerService, "service registration")) return;
  g_hooks.registerService(metadata, risAdapter, risInterface, isMarrik, queued);
}

RetCode vantis::deploy::restoreProvider(bool quiet, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                        CRISInterface &risInterface, bool isMarrik) {
  if (!isSet(g_hooks.restoreProvider, "provider restore")) return 1;
  return g_hooks.restoreProvider(quiet, metadata, risAdapter, risInterface, isMarrik);
}

QSharedPointer<CCommandExecutor> vantis::deploy::settingsBackupExecutor(bool firstOutputFlag,
                                                                         bool suppressSelfUpdate,
                                                                         const QString &fileName,
                                                                         CVANTISMetadataInterface &metadata,
                                                                         bool fullForm) {
  // The empty pointer must be tested before use, as deploy() does before it runs the backup.
  if (!isSet(g_hooks.settingsBackupExecutor, "settings backup")) return {};
  return g_hooks.settingsBackupExecutor(firstOutputFlag, suppressSelfUpdate, fileName, metadata, fullForm);
}

// Goes through rootedPath at each call, so callers get a path that is ready to use and must not
// root it again.
QString vantis::deploy::recoveryMarkerFile() { return vantis::rootedPath(kRecoveryMarker); }
