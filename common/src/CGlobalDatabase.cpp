// The SQLite store of the program, attached at start-up.
#include <QFileInfo>

#include "CDBConnectionPool.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CHIntentStoreSupport.h"
#include "CLogger.h"

namespace {

const char kDatabaseLogName[] = "database.log";
const char kDatabaseLogTitle[] = "Database Log";

}  // namespace

int CGlobal::setDatabase() {
  const QString storeFile = vantis::store::storeFilePath();
  vantis::store::prepareOwnerOnlyFolder(QFileInfo(storeFile).absolutePath());
  CDBConnectionPool::getInstance().setFileName(storeFile);
  CHIntent::initializeDataBase();
  if (gp_logger != nullptr)
    gp_logger->registerLogFile(g_engineTmpDir.absoluteFilePath(QLatin1String(kDatabaseLogName)),
                               QLatin1String(kDatabaseLogTitle));
  return 0;
}
