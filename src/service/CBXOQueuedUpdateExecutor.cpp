#include "service/CBXOQueuedUpdateExecutor.h"

#include "oskel/CSecurityUtility.h"
#include "service/CBXOUpdateTask.h"
#include "service/CInstall.h"

CBXOQueuedUpdateExecutor::CBXOQueuedUpdateExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                   CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
                                                   QSharedPointer<CCommandExecutor> clearStaging,
                                                   QSharedPointer<CCommandExecutor> reboot,
                                                   QSharedPointer<CSecurityUtility> security, bool rebootAllowed,
                                                   bool variant, const QString &reinstallReturnCode)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_facade(metadata),
      m_risAdapter(risAdapter),
      m_clearStaging(std::move(clearStaging)),
      m_reboot(std::move(reboot)),
      m_taskItem(new CBXOUpdateTask(risAdapter)),
      m_rebootAllowed(rebootAllowed),
      m_variant(variant),
      m_reinstallReturnCode(reinstallReturnCode),
      m_installer(new CInstall()),
      m_itemPatch(new CHIntent()),
      m_security(std::move(security)) {}

CBXOQueuedUpdateExecutor::~CBXOQueuedUpdateExecutor() {
  delete m_taskItem;
  delete m_installer;
}
