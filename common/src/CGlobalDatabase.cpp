// The SQLite store of the program, attached at start-up.
#include <QFile>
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
  CDBConnectionPool &pool = CDBConnectionPool::getInstance();
  pool.setFileName(storeFile);
  const bool created = CHIntent::initializeDataBase();
  if (gp_logger != nullptr)
    gp_logger->registerLogFile(g_engineTmpDir.absoluteFilePath(QLatin1String(kDatabaseLogName)),
                               QLatin1String(kDatabaseLogTitle));
  // A table that an existing store refuses (a kind changed, say) is the
  // store's own report; only a store of which nothing could be made fails.
  const QFileInfo file(storeFile);
  if (created || file.size() > 0) return 0;
  // Opening the store creates its file first: an empty one holds no tables
  // and no data, and must not pass for a store that was made.
  pool.reset();
  if (file.exists() && !QFile::remove(storeFile))
    VLOG_ERROR(QStringLiteral("Unable to remove the empty store file %1").arg(storeFile));
  VLOG_ERROR(QStringLiteral("Unable to initialise the store %1 (check the free space of its folder); it is "
                            "tried again on the next start or service pass")
                 .arg(storeFile));
  return 1;
}
