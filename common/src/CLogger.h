#pragma once
// CLogger: the process-wide file logger (CGlobal::gp_logger).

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
  CLogger(const CLogger &other);
  CLogger &operator=(const CLogger &other);
  ~CLogger();

  bool initialize();
  bool registerLogFile(const QString &path, const QString &title);
  void unregisterLogFile(const QString &path);
  void postLog(const QString &path, LogType type, const QByteArray &sourceFile, int line,
               const QString &message, int auditCategory = 0, int reserved = 3);

  void setDebugMode(bool on);
  bool getDebugMode() const;
  void setLogFormat(int format);
  int getLogFormat() const;
  void setColumnLength(int index, int width);
  int getColumnLength(int index) const;

  static QString typeToString(LogType type);

 private:
  friend class CLoggerPrivate;
  std::unique_ptr<CLoggerPrivate> mp_private;
  QString m_name;
  LogMode m_logMode = 0;
  int m_columnWidths[2] = {33, 90};
  bool m_debug = false;
  bool m_showSource = true;
  bool m_secondFlag = false;
  int m_logFormat = SINGLE_LINE;
  std::recursive_mutex m_lock;
};

// Posts an entry to the current main log when a logger exists; every
// component logs through these so that code running before the logger is set
// up (or after it is deleted) is safe.
#define VANTIS_LOG_CATEGORY(type, message, category)                                               \
  do {                                                                                             \
    if (CGlobal::gp_logger != nullptr)                                                             \
      CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, (type), QByteArray(__FILE__), __LINE__, \
                                  (message), (category), 3);                                       \
  } while (0)
#define VANTIS_LOG(type, message) VANTIS_LOG_CATEGORY(type, message, 0)
#define VLOG_INFO(message) VANTIS_LOG(CLogger::INFO, message)
#define VLOG_WARN(message) VANTIS_LOG(CLogger::WARN, message)
#define VLOG_ERROR(message) VANTIS_LOG(CLogger::ERROR, message)
#define VLOG_DEBUG(message) VANTIS_LOG(CLogger::DEBUG, message)
