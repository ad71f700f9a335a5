#include "app/StartupRetry.h"

#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "CMigrationSequence.h"
#include "settings/CJSONInterface.h"

namespace {

const char kCredentialsRecord[] = "CVANTISBxoDetails";

// The start-up's migration ends by writing this record; until it is there,
// the start has not finished.
bool credentialsRecordPresent() {
  bool found = false;
  const HSharedPtr record = CHIntent::findJson(QLatin1String(kCredentialsRecord), found);
  return found && !record.isNull();
}

}  // namespace

void vantis::app::retryUnfinishedStartup(CJSONInterface &localStore) {
  if (!credentialsRecordPresent()) {
    VLOG_INFO(QStringLiteral("The start-up did not finish making the store; it is tried again"));
    CMigrationSequence migration;
    if (migration.migrateDBESXi() == 0) VLOG_INFO(QStringLiteral("The store is ready"));
  }
  localStore.retryFailedCreations();
}
