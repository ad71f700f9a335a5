// Placeholder implementation; the logger proper replaces this file.
#include "CLogger.h"

class CLoggerPrivate {};

CLogger::CLogger() : m_name(QStringLiteral("General")) {}
CLogger::CLogger(const QString &name, LogMode mode, bool showSource, bool secondFlag, int format)
    : m_name(name), m_logMode(mode), m_showSource(showSource), m_secondFlag(secondFlag), m_logFormat(format) {}
CLogger::CLogger(const CLogger &other) : m_name(other.m_name), m_logMode(other.m_logMode) {}
CLogger &CLogger::operator=(const CLogger &other) {
  m_name = other.m_name;
  return *this;
}
CLogger::~CLogger() = default;
bool CLogger::initialize() { return true; }
bool CLogger::registerLogFile(const QString &, const QString &) { return false; }
void CLogger::unregisterLogFile(const QString &) {}
void CLogger::postLog(const QString &, LogType, const QByteArray &, int, const QString &, int, int) {}
void CLogger::setDebugMode(bool on) { m_debug = on; }
bool CLogger::getDebugMode() const { return m_debug; }
void CLogger::setLogFormat(int format) { m_logFormat = format; }
int CLogger::getLogFormat() const { return m_logFormat; }
void CLogger::setColumnLength(int, int) {}
int CLogger::getColumnLength(int) const { return 0; }
QString CLogger::typeToString(LogType) { return QString(); }
