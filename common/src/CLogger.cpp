/*
 * Puts one lock around the use of the logger's working part, which does the formatting and holds
 * the log files. initialize creates that part and has to come before registerLogFile, which
 * otherwise returns false. postLog filters debug entries, settles the audit category and the short
 * source name, and passes the entry on.
 */
#include "CLogger.h"

#include "CLoggerPrivate.h"

namespace {

// The file-name part of the compiler's file text (up to its first NUL byte,
// folders removed) as UTF-8, the bytes a QString of it would give.
QByteArray baseNameOf(const QByteArray &sourceFile) {
  const int nul = sourceFile.indexOf('\0');
  const QString file = QString::fromUtf8(nul < 0 ? sourceFile : sourceFile.left(nul));
  // Without a slash lastIndexOf gives -1, so the cut starts at 0 and keeps the whole name.
  return file.mid(file.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
}

const char *typeText(CLogger::LogType type) {
  switch (type) {
    case CLogger::INFO:
      return "[INFO]";
    case CLogger::WARN:
      return "[WARN]";
    case CLogger::ERROR:
      return "[ERROR]";
    case CLogger::DEBUG:
      return "[DEBUG]";
  }
  // Reached only by a number outside the enum that was cast to it.
  return "UNKNOWN";
}

}  // namespace

CLogger::CLogger() : CLogger(QStringLiteral("General"), 0, true, false, SINGLE_LINE) {}

CLogger::CLogger(const QString &name, LogMode mode, bool showSource, bool secondFlag, int format)
    : m_name(name),
      m_logMode(mode),
      m_showSource(showSource),
      m_secondFlag(secondFlag),
      m_logFormat(format) {}

// A mutex cannot be copied, so the members are listed by hand and the copy gets a lock of its own.
CLogger::CLogger(const CLogger &other)
    : m_name(other.m_name),
      m_logMode(other.m_logMode),
      m_columnWidths{other.m_columnWidths[0], other.m_columnWidths[1]},
      m_debug(other.m_debug),
      m_logFormat(other.m_logFormat) {}

CLogger &CLogger::operator=(const CLogger &other) {
  // Without this test, assigning a logger to itself would go on to close its own files.
  if (this == &other) return *this;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_name = other.m_name;
  m_logMode = other.m_logMode;
  m_debug = other.m_debug;
  if (mp_private) mp_private->slot_close();
  return *this;
}

CLogger::~CLogger() {
  // Waits for a post still under way on another thread. The guard lets go at the end of this body,
  // before m_lock itself is destroyed.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Buffered audit text that was not handed over goes with the private part.
  mp_private.reset();
}

bool CLogger::initialize() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A second call destroys the old working part and starts with a new one. Widths and format are
  // handed over here; setColumnLength and setLogFormat change only this class's fields and do not
  // pass them on.
  mp_private = std::make_unique<CLoggerPrivate>(m_columnWidths[0], m_columnWidths[1], m_logFormat);
  return true;
}

bool CLogger::registerLogFile(const QString &path, const QString &title) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // The order matters: hasFile needs the working part, and a path already registered is turned
  // away before the file is opened again.
  if (path.isEmpty() || !mp_private || mp_private->hasFile(path)) return false;
  std::unique_ptr<CLogFile> file = CLogFile::open(path);
  if (!file) return false;
  return mp_private->slot_addFile(path, title, std::move(file));
}

void CLogger::unregisterLogFile(const QString &path) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (mp_private) mp_private->slot_removeFile(path);
}

void CLogger::postLog(const QString &path, LogType type, const QByteArray &sourceFile, int line,
                      const QString &message, int auditCategory, int reserved) {
  Q_UNUSED(reserved);
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (type == DEBUG && !m_debug) return;
  // Category 0 means that none was given: a WARN with 0 becomes 7, a WARN with 3 keeps 3, and an
  // INFO with 0 stays 0.
  if (auditCategory == 0 && (type == WARN || type == ERROR)) auditCategory = 7;
  if (!mp_private) return;
  // The isNull test forces the first name to be worked out; for an empty sourceFile the comparison
  // with the still empty m_lastSourceFile would find no change.
  if (m_showSource && (m_lastBaseName.isNull() || sourceFile != m_lastSourceFile)) {
    m_lastSourceFile = sourceFile;
    m_lastBaseName = baseNameOf(sourceFile);
  }
  // The time is taken under the lock so that entries stand in time order.
  mp_private->logEntry(path, typeText(type), m_showSource ? &m_lastBaseName : nullptr, line, message,
                       auditCategory);
}

void CLogger::postEventLog(const QString &data, int kind, const QString &component, bool result, int mode,
                           int target) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (mp_private) mp_private->postEventLog(data, kind, component, result, mode, target);
}

void CLogger::postLogsToYARRO() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (mp_private) mp_private->logToTessar();
}

void CLogger::setDebugMode(bool on) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_debug = on;
}

bool CLogger::getDebugMode() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_debug;
}

void CLogger::setLogFormat(int format) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_logFormat = format;
}

int CLogger::getLogFormat() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_logFormat;
}

void CLogger::setColumnLength(int index, int width) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (index == 0 || index == 1) m_columnWidths[index] = width;
}

int CLogger::getColumnLength(int index) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return index == 0 || index == 1 ? m_columnWidths[index] : 0;
}

QString CLogger::typeToString(LogType type) {
  return QString::fromLatin1(typeText(type));
}
