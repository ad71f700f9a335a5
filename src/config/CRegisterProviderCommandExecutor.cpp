/*
 * Logs the step and hands the facade's registration result back unchanged.
 */
#include "config/CRegisterProviderCommandExecutor.h"

#include "CGlobal.h"
#include "CLogger.h"
#include "settings/CVANTISMetadataInterface.h"

CRegisterProviderCommandExecutor::CRegisterProviderCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                                   CVANTISMetadataInterface &metadata)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata) {}

int CRegisterProviderCommandExecutor::execute() {
  // This class's own override answers true, so 1 is returned only if a subclass overrides it to
  // refuse.
  if (!isCommandAllowed()) return 1;
  VLOG_INFO(QStringLiteral("Performing provider registration"));
  return m_metadata.initializeQORVAVANTISNS(true);
}
