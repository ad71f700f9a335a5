#pragma once
// CDBConnectionPool: the process-wide list of idle SQLite connections to one
// file (the store, or another database file that a caller attaches).
//
// Every active-record operation takes a connection (popDBConnection) and
// gives it back (pushDBConnection). A connection handed out always belongs
// to the file attached now: attaching another file drops idle connections
// to the previous one, so a query never reaches the wrong database.
//
// Diagnostics of the store layer go to standard output, never to the log.

#include <QList>
#include <QString>
#include <mutex>

#include "CDBConnection.h"

class CDBConnectionPool {
 public:
  CDBConnectionPool();
  virtual ~CDBConnectionPool();
  CDBConnectionPool(const CDBConnectionPool &) = delete;
  CDBConnectionPool &operator=(const CDBConnectionPool &) = delete;

  // The one pool of the process, created on first use.
  static CDBConnectionPool &getInstance();

  // Attaches a file and applies the store's connection settings.
  void setFileName(const QString &fileName);
  QString getFileName() const;
  bool init();
  // An idle connection to the attached file, or a new one opened on it (a
  // connection whose open failed is handed out all the same; its statements
  // fail).
  CDBConnectionPtr popDBConnection();
  // Gives a connection back; with discard it is not kept and closes when
  // the caller's last reference goes.
  void pushDBConnection(CDBConnectionPtr connection, bool discard);
  // Forgets the file and releases every idle connection.
  void reset();
  int idleCount() const;

 private:
  QList<CDBConnectionPtr> m_idle;
  QString m_fileName;
  mutable std::mutex m_mutex;
};
