// The SQLite store of the program, attached at start-up.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CDBConnectionPool.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "PathRoot.h"

namespace {

const char kStoreFile[] = "/etc/config/vantis/vantis.pdb";
const char kDatabaseLogName[] = "database.log";
const char kDatabaseLogTitle[] = "Database Log";

// The store's folder holds secrets as well: a missing one is created
// owner-only (its parents with the usual modes).
void prepareStoreFolder(const QString &storeFile) {
  const QString folder = QFileInfo(storeFile).absolutePath();
  if (QFileInfo::exists(folder)) return;
  QDir().mkpath(QFileInfo(folder).absolutePath());
  ::mkdir(QFile::encodeName(folder).constData(), 0700);
}

}  // namespace

int CGlobal::setDatabase() {
  const QString storeFile = vantis::rootedPath(kStoreFile);
  prepareStoreFolder(storeFile);
  CDBConnectionPool::getInstance().setFileName(storeFile);
  CHIntent::initializeDataBase();
  if (gp_logger != nullptr)
    gp_logger->registerLogFile(g_engineTmpDir.absoluteFilePath(QLatin1String(kDatabaseLogName)),
                               QLatin1String(kDatabaseLogTitle));
  return 0;
}
