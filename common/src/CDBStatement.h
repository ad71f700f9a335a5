#pragma once
// CDBStatement: one prepared SQLite statement of a CDBConnection.
//
// A statement is made and owned by its connection (CDBConnection::
// createStatement); callers hold a plain pointer and give it back with
// CDBConnection::deleteStatement (CDBScopedStatement does that for them).
// The status is the last SQLite result code of prepare, bind or step; a
// failed prepare or bind is recorded there and reported once, by execute.
// A statement is executed once: there is no reset.
//
// Diagnostics of the store layer go to standard output, never to the log.

#include <QByteArray>
#include <QString>

struct sqlite3_stmt;
class CDBConnection;

class CDBStatement {
 public:
  // Longest logical time (milliseconds) that execute keeps retrying a
  // statement that finds the store busy or locked by another connection or
  // process, sleeping a random 0 to 249 ms between attempts.
  static constexpr int kBusyRetryLimitMs = 30000;

  CDBStatement();
  CDBStatement(const QString &sql, CDBConnection *connection);
  ~CDBStatement();
  CDBStatement(const CDBStatement &) = delete;
  CDBStatement &operator=(const CDBStatement &) = delete;

  bool init();
  // First step, with the bounded busy retry; true for a row or done.
  bool execute();
  // Next step after a row; false at the end (silently) or on an error.
  bool nextRow();

  int numColumns() const { return m_columnCount; }
  QString columnName(int index) const;
  int columnType(int index) const;
  int getInt(int index, bool &ok) const;
  long long getInt64(int index, bool &ok) const;
  double getDouble(int index, bool &ok) const;
  QString getText(int index, bool &ok) const;
  QByteArray getBLOB(int index, bool &ok) const;

  // 1-based index of a named parameter (":name"), 0 when absent.
  int bindParameterIndex(const QString &name);
  bool bindInt(int index, int value);
  bool bindInt64(int index, long long value);
  bool bindDouble(int index, double value);
  // Text is UTF-8 bytes; SQLite copies text and blobs.
  bool bindText(int index, const char *utf8, int length);
  bool bindBLOB(int index, const void *bytes, int length);
  // Convenience: binds the text as UTF-8.
  bool bindString(int index, const QString &text);

  int getStatus() const { return m_status; }
  QString getStatusMsg() const;
  void printStatusMsg(const QString &prefix) const;

  int id() const { return m_id; }
  void setId(int id) { m_id = id; }

 private:
  bool pr_columnReadable(int index) const;
  bool pr_bindable() const;
  int pr_stepWithBusyRetry();

  QByteArray m_sql;
  sqlite3_stmt *mp_statement = nullptr;
  CDBConnection *mp_connection = nullptr;
  int m_id = 0;
  int m_status = 0;
  int m_columnCount = 0;
};
