#include "CDBConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>

namespace {

// Read-write, created when missing, serialized threading mode (0x10006).
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
constexpr mode_t kStoreFileMode = 0600;

const char kNotInitialized[] = "ERROR :: Database not yet initialized";

// The store holds secrets: a missing file is created owner-only before
// SQLite opens it, so it is never readable by others, not even for a moment.
// SQLite gives its journal the mode of the database file. An existing entry
// (file, link or anything else) is left to SQLite.
void createOwnerOnlyFile(const QByteArray &path) {
  const int fd =
      ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kStoreFileMode);
  if (fd >= 0) ::close(fd);
}

const char *const kMemoryCounterLabels[] = {
    "Memory used", "Pagecache used", "Pagecache overflow", "Scratch used", "Scratch overflow",
    "Malloc size", "Parser stack",   "Pagecache size",     "Scratch size", "Malloc count"};
const char *const kConnectionCounterLabels[] = {
    "Lookaside used",      "Cache used",          "Schema overflow", "Statements used", "Lookaside hit",
    "Lookaside miss size", "Lookaside miss full", "Cache hit",       "Cache miss",      "Cache write"};

}  // namespace

CDBConnection::CDBConnection() = default;

CDBConnection::CDBConnection(const QString &fileName) : m_fileName(fileName) {}

CDBConnection::~CDBConnection() {
  // Only an open connection has memory to give back; asking a connection
  // that never opened would print a misleading error.
  if (m_status == SQLITE_OK) shrinkMemory();
  if (!cleanUpDB() && mp_handle != nullptr) {
    // The handle must not outlive its owner: let SQLite close it as soon as
    // whatever keeps it busy is finished.
    m_statements.clear();
    sqlite3_close_v2(mp_handle);
    mp_handle = nullptr;
  }
}

bool CDBConnection::initDB() {
  if (m_fileName.isEmpty() || m_status != -1) return false;
  const QByteArray path = m_fileName.toUtf8();
  createOwnerOnlyFile(path);
  m_status = sqlite3_open_v2(path.constData(), &mp_handle, kOpenFlags, nullptr);
  if (m_status != SQLITE_OK) {
    std::printf("ERROR %d :: %s\n", m_status,
                mp_handle != nullptr ? sqlite3_errmsg(mp_handle) : sqlite3_errstr(m_status));
    return false;
  }
  if (::chmod(path.constData(), kStoreFileMode) != 0)
    std::printf("Failed to change permissions on qorvaoskel.pdb to read-only. error: %d", errno);
  return true;
}

CDBStatement *CDBConnection::createStatement(const QString &sql) {
  if (m_status == -1) {
    std::printf("%s", kNotInitialized);
    return nullptr;
  }
  const std::lock_guard<std::mutex> lock(m_mutex);
  auto statement = std::make_unique<CDBStatement>(sql, this);
  CDBStatement *const result = statement.get();
  ++m_statementCounter;
  statement->setId(m_statementCounter);
  m_statements[m_statementCounter] = std::move(statement);
  // A failed prepare stays in the statement's status; execute reports it.
  result->init();
  return result;
}

bool CDBConnection::deleteStatement(CDBStatement **statement) {
  const std::lock_guard<std::mutex> lock(m_mutex);
  if (statement == nullptr || *statement == nullptr || m_status == -1) {
    std::printf("%s", kNotInitialized);
    return false;
  }
  const auto it = m_statements.find((*statement)->id());
  if (it == m_statements.end() || it->second.get() != *statement) return false;
  m_statements.erase(it);
  *statement = nullptr;
  return true;
}

void CDBConnection::cleanUpStatements() {
  if (m_status == -1) return;
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_statements.clear();
}

void CDBConnection::shrinkMemory() {
  CDBScopedStatement statement(*this, QStringLiteral("PRAGMA shrink_memory"));
  if (statement && !statement->execute()) std::printf("Warning :: Failed to shrink memory");
}

bool CDBConnection::cleanUpDB() {
  if (m_status == -1) return true;
  {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_statements.clear();
  }
  const int result = sqlite3_close(mp_handle);
  if (result == SQLITE_OK) {
    mp_handle = nullptr;
    m_status = -1;
    return true;
  }
  if (result == SQLITE_BUSY) {
    std::printf("Warning :: Sqlite database at %s is busy. Please try again.\n",
                m_fileName.toUtf8().constData());
    return false;
  }
  std::printf("ERROR %d :: %s\n", result, sqlite3_errmsg(mp_handle));
  return false;
}

int CDBConnection::backupDB(const QString &targetPath) {
  if (targetPath.isEmpty()) return 1;
  const QByteArray path = targetPath.toUtf8();
  // The copy holds the same secrets as the store.
  createOwnerOnlyFile(path);
  sqlite3 *target = nullptr;
  int result = sqlite3_open(path.constData(), &target);
  if (result == SQLITE_OK) {
    sqlite3_backup *backup = sqlite3_backup_init(target, "main", mp_handle, "main");
    if (backup != nullptr) {
      sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
    }
    result = sqlite3_errcode(target);
  }
  sqlite3_close(target);
  return result;
}

void CDBConnection::printSQLliteStatus() {
  std::printf("SQLlite usage statistics\n");
  std::printf("%s\n", QByteArray(27, '-').constData());
  for (int counter = 0; counter < 10; ++counter) {
    int current = 0;
    int highest = 0;
    sqlite3_status(counter, &current, &highest, 0);
    std::printf("%s :: pCurrent=%d , Max reached = %d\n", kMemoryCounterLabels[counter], current, highest);
  }
}

void CDBConnection::printDBStatus() {
  if (m_status == -1) {
    std::printf("Database not yet initialized");
    return;
  }
  std::printf("Database usage statistics for file %s\n", m_fileName.toUtf8().constData());
  std::printf("%s\n", QByteArray(41, '-').constData());
  for (int counter = 0; counter < 10; ++counter) {
    int current = 0;
    int highest = 0;
    sqlite3_db_status(mp_handle, counter, &current, &highest, 0);
    std::printf("%s :: pCurrent=%d , Max reached = %d\n", kConnectionCounterLabels[counter], current,
                highest);
  }
}
