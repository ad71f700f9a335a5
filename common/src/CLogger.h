#pragma once
// CLogger: the process-wide file logger (CGlobal::gp_logger).
//
// Each entry is formatted in memory and written to its log file in one write,
// under one recursive lock: the main thread and the update manager's progress
// watcher log at the same time, and the audit hand-over that an entry can
// trigger logs through the same logger on the same thread. WARN and ERROR
// entries and entries with an audit category are also kept for the audit log.

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>

class CLoggerPrivate;

class CLogger {
 public:
  enum LogType { INFO = 0, WARN = 1, ERROR = 2, DEBUG = 3 };
  enum LogFormat { TABLE = 1, BLOCK = 2, SINGLE_LINE = 3 };
  using LogMode = int;

  CLogger();
  CLogger(const QString &name, LogMode mode, bool showSource, bool secondFlag, int format);
  // Copies the settings only; the copy has no files until it is initialised.
  CLogger(const CLogger &other);
  // Takes name, mode and debug flag; closes the files this logger had open.
  CLogger &operator=(const CLogger &other);
  ~CLogger();

  // Creates the working part; until then every entry is dropped.
  bool initialize();
  // Opens a log file for appending and writes its header box. False for an
  // empty path, a logger that is not initialised, a path already registered
  // or a file that cannot be opened safely.
  bool registerLogFile(const QString &path, const QString &title);
  void unregisterLogFile(const QString &path);
  // Writes one entry to the registered file `path`; never fails the caller.
  // WARN and ERROR entries without a category count as category 7. The last
  // argument is reserved and ignored.
  void postLog(const QString &path, LogType type, const QByteArray &sourceFile, int line,
               const QString &message, int auditCategory = 0, int reserved = 3);

  // One audit event to syslog and the controller's event log (CAuditLog
  // kinds, targets and modes); the audit log is created when needed and no
  // failure reaches the caller.
  void postEventLog(const QString &data, int kind, const QString &component, bool result, int mode = 3,
                    int target = 1);
  // Hands every buffered category over to the controller's event log; what
  // cannot be stored stays buffered.
  void postLogsToYARRO();

  void setDebugMode(bool on);
  bool getDebugMode() const;
  void setLogFormat(int format);
  int getLogFormat() const;
  // Column 0 and 1 only; other indices are ignored (get gives 0).
  void setColumnLength(int index, int width);
  int getColumnLength(int index) const;

  static QString typeToString(LogType type);

 private:
  friend class CLoggerTest;    // reads the audit buffers
  friend class CAuditLogTest;  // reads the audit buffers

  std::unique_ptr<CLoggerPrivate> mp_private;
  QString m_name;
  LogMode m_logMode = 0;
  int m_columnWidths[2] = {33, 90};
  bool m_debug = false;
  bool m_showSource = true;
  bool m_secondFlag = false;
  int m_logFormat = SINGLE_LINE;
  // The base name of the source file last posted from (as UTF-8), so that a
  // run of entries from one file works it out once.
  QByteArray m_lastSourceFile;
  QByteArray m_lastBaseName;
  mutable std::recursive_mutex m_lock;
};

// Posts an entry to the current main log when a logger exists; every
// component logs through these so that code running before the logger is set
// up (or after it is deleted) is safe.
#define VANTIS_LOG_CATEGORY(type, message, category)                                                      \
  do {                                                                                                    \
    if (CGlobal::gp_logger != nullptr)                                                                    \
      CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, (type), QByteArrayLiteral(__FILE__), __LINE__, \
                                  (message), (category), 3);                                              \
  } while (0)
#define VANTIS_LOG(type, message) VANTIS_LOG_CATEGORY(type, message, 0)
#define VLOG_INFO(message) VANTIS_LOG(CLogger::INFO, message)
#define VLOG_WARN(message) VANTIS_LOG(CLogger::WARN, message)
#define VLOG_ERROR(message) VANTIS_LOG(CLogger::ERROR, message)
#define VLOG_DEBUG(message) VANTIS_LOG(CLogger::DEBUG, message)
