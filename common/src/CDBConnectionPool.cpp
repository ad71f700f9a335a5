#include "CDBConnectionPool.h"

#include <cstdio>

namespace {

// Runs one settings statement; a query's row is read (and not judged).
bool runPragma(CDBConnection &connection, const char *sql, bool readRow) {
  CDBScopedStatement statement(connection, QString::fromLatin1(sql));
  if (!statement || !statement->execute()) return false;
  if (readRow) {
    bool ok = false;
    statement->getText(0, ok);
  }
  return true;
}

}  // namespace

CDBConnectionPool::CDBConnectionPool() = default;

CDBConnectionPool::~CDBConnectionPool() = default;

CDBConnectionPool &CDBConnectionPool::getInstance() {
  static CDBConnectionPool pool;
  return pool;
}

void CDBConnectionPool::setFileName(const QString &fileName) {
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_fileName = fileName;
    // Idle connections to another file must never be handed out again.
    for (auto it = m_idle.begin(); it != m_idle.end();) {
      if ((*it)->getFileName() != fileName)
        it = m_idle.erase(it);
      else
        ++it;
    }
  }
  if (!init()) std::printf("Failed to enable WAL journal mode\n");
}

QString CDBConnectionPool::getFileName() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_fileName;
}

bool CDBConnectionPool::init() {
  // This connection is not given back: it closes when the function ends.
  const CDBConnectionPtr connection = popDBConnection();
  if (connection.isNull() || !connection->isIntialized()) return false;
  // The rollback journal, deleted after each transaction; this also turns a
  // file left in WAL mode back into rollback mode.
  return runPragma(*connection, "PRAGMA journal_mode = DELETE", false) &&
         runPragma(*connection, "PRAGMA journal_mode", true) &&
         runPragma(*connection, "PRAGMA cache_size = 10000", false) &&
         runPragma(*connection, "PRAGMA cache_size", true);
}

CDBConnectionPtr CDBConnectionPool::popDBConnection() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  while (!m_idle.isEmpty()) {
    CDBConnectionPtr connection = m_idle.takeFirst();
    if (connection->getFileName() == m_fileName) return connection;
  }
  CDBConnectionPtr connection(new CDBConnection(m_fileName));
  connection->initDB();
  return connection;
}

void CDBConnectionPool::pushDBConnection(CDBConnectionPtr connection, bool discard) {
  if (discard || connection.isNull()) return;
  connection->shrinkMemory();
  connection->cleanUpStatements();
  const std::lock_guard<std::mutex> lock(m_mutex);
  // A connection to a file that is no longer attached is not kept.
  if (connection->getFileName() == m_fileName) m_idle.append(connection);
}

void CDBConnectionPool::reset() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_fileName = QString(QLatin1String(""));
  m_idle.clear();
}

int CDBConnectionPool::idleCount() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_idle.size();
}
