#pragma once
// CDBConnection: one SQLite database handle on one file, with the prepared
// statements made on it.
//
// The connection owns its statements: createStatement hands out a plain
// pointer that stays valid until deleteStatement, cleanUpStatements or
// cleanUpDB. Connections are shared through QSharedPointer and pooled by
// CDBConnectionPool; the handle closes when the last holder lets go.
//
// Diagnostics of the store layer go to standard output, never to the log.

#include <QSharedPointer>
#include <QString>
#include <map>
#include <memory>
#include <mutex>

#include "CDBStatement.h"

struct sqlite3;

class CDBConnection {
 public:
  CDBConnection();
  explicit CDBConnection(const QString &fileName);
  virtual ~CDBConnection();
  CDBConnection(const CDBConnection &) = delete;
  CDBConnection &operator=(const CDBConnection &) = delete;

  // Opens the file read-write, created when missing (owner read and write
  // only from the moment it exists), in SQLite's serialized mode. False for
  // an empty name, a connection already opened (or whose open failed), or a
  // failed open.
  bool initDB();
  // True once an open was attempted (also after a failed open).
  bool isIntialized() const { return m_status != -1; }
  sqlite3 *getDatabaseHandle() const { return mp_handle; }
  void setFileName(const QString &fileName) { m_fileName = fileName; }
  QString getFileName() const { return m_fileName; }

  // A statement prepared on this connection (check its status), or null
  // when the connection is not open.
  CDBStatement *createStatement(const QString &sql);
  // Destroys a statement made here and sets the caller's pointer to null.
  bool deleteStatement(CDBStatement **statement);
  void cleanUpStatements();
  void shrinkMemory();
  // Destroys every statement and closes the handle; false (and still open)
  // when SQLite refuses the close.
  bool cleanUpDB();
  // Copies the whole database into another file; a SQLite result code.
  int backupDB(const QString &targetPath);
  static void printSQLliteStatus();
  void printDBStatus();

 private:
  QString m_fileName;
  sqlite3 *mp_handle = nullptr;
  std::map<int, std::unique_ptr<CDBStatement>> m_statements;
  int m_statementCounter = 0;
  int m_status = -1;
  std::mutex m_mutex;
};

typedef QSharedPointer<CDBConnection> CDBConnectionPtr;

// Gives a statement back to its connection when the scope ends, on every
// path. The statement may be null (a connection that is not open).
class CDBScopedStatement {
 public:
  CDBScopedStatement(CDBConnection &connection, const QString &sql)
      : m_connection(connection), mp_statement(connection.createStatement(sql)) {}
  ~CDBScopedStatement() {
    if (mp_statement != nullptr) m_connection.deleteStatement(&mp_statement);
  }
  CDBScopedStatement(const CDBScopedStatement &) = delete;
  CDBScopedStatement &operator=(const CDBScopedStatement &) = delete;
  CDBStatement *get() const { return mp_statement; }
  CDBStatement *operator->() const { return mp_statement; }
  explicit operator bool() const { return mp_statement != nullptr; }

 private:
  CDBConnection &m_connection;
  CDBStatement *mp_statement;
};
