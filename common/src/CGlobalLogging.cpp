// Start-up and end of the global logger, the choice and rotation of its log
// file, and the hand-over of the logs for offline collection.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <iterator>
#include <map>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"

namespace {

// A newest log file of this size or more is not appended to any more.
constexpr qint64 kRotationSize = 10000000;

QString logFileName(const QString &baseName, quint64 number) {
  return QStringLiteral("%1_%2.log").arg(baseName).arg(number);
}

// The channel library's debug logs share the rotation but have their own
// pattern and rotate only in the service.
bool isChannelLibraryLog(const QString &baseName) {
  return baseName.contains(QLatin1String("libqorvasrv"));
}

// The numbered log files of a base in a folder, by number. Names that the
// base's wildcard lists but that carry no number are left out (and so are
// never deleted).
std::map<quint64, QString> numberedLogFiles(const QDir &folder, const QString &baseName) {
  static const QRegularExpression programLog(QStringLiteral("vantis[service]*_(\\d+).log"));
  static const QRegularExpression channelLog(QStringLiteral("libqorvasrv.debug*_(\\d+).log"));
  const QRegularExpression &pattern = isChannelLibraryLog(baseName) ? channelLog : programLog;

  std::map<quint64, QString> filed;
  const QStringList names =
      folder.entryList({baseName + QStringLiteral("_*.log")},
                       QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::CaseSensitive, QDir::Unsorted);
  for (const QString &name : names) {
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch()) continue;
    bool ok = false;
    const quint64 number = match.captured(1).toULongLong(&ok);
    if (ok) filed[number] = name;
  }
  return filed;
}

}  // namespace

void CGlobal::setAppSettings(const QString &baseName) {
  if (!setTempDir(QString())) return;
  initializeVANTISLogger(baseName);
}

void CGlobal::initializeVANTISLogger(const QString &baseName) {
  if (gp_logger != nullptr) return;
  // The global logger is owned by gp_logger until unInitializeVANTISLogger.
  gp_logger = new CLogger(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
  if (!gp_logger->initialize()) {
    printOnConsole(QStringLiteral("ERROR :: Failed to initialize the global logger"), true);
    return;
  }
  g_gLogFilepath = getLogFileNameAndDoCleanup(g_engineTmpDir.absolutePath(), baseName);
  // Without a usable file the logger drops every entry; start-up goes on.
  gp_logger->registerLogFile(g_gLogFilepath, QStringLiteral("VANTIS Log"));
}

QString CGlobal::getLogFileNameAndDoCleanup(const QString &folder, const QString &baseName) {
  const QDir dir(vantis::rootedPath(folder));
  const bool channelLog = isChannelLibraryLog(baseName);
  QString chosen = logFileName(baseName, 1);
  const std::map<quint64, QString> filed =
      dir.exists() ? numberedLogFiles(dir, baseName) : std::map<quint64, QString>();
  if (!filed.empty()) {
    const auto newest = std::prev(filed.end());
    const bool isFull = QFileInfo(dir.filePath(newest->second)).size() >= kRotationSize;
    if (!isFull || (channelLog && !isAuto)) {
      chosen = newest->second;
    } else {
      chosen = logFileName(baseName, newest->first + 1);
      // Everything but the full newest file goes; a file that cannot be
      // deleted is left and the rest still are.
      for (auto it = filed.begin(); it != newest; ++it) QFile::remove(dir.filePath(it->second));
      if (channelLog) g_isLibqorvasrvLogNameChanged = true;
    }
  }
  if (channelLog) g_currentLibqorvasrvLogName = chosen;
  return dir.absoluteFilePath(chosen);
}

void CGlobal::unInitializeVANTISLogger() {
  delete gp_logger;
  gp_logger = nullptr;
}

void CGlobal::cleanUp() {
  unInitializeVANTISLogger();
}

namespace {
CGlobal::OfflineLogsHandOver g_offlineLogsHandOver = nullptr;
}  // namespace

void CGlobal::setOfflineLogsHandOver(OfflineLogsHandOver handOver) { g_offlineLogsHandOver = handOver; }

void CGlobal::writeLogsToBlobForOffline(const QString &programFolder, bool enabled, bool isSerak10orHigher) {
  if (!enabled) return;
  if (g_offlineLogsHandOver != nullptr) {
    g_offlineLogsHandOver(programFolder, isSerak10orHigher);
    return;
  }
  // Without the controller data link the logs cannot reach the controller.
  VLOG_WARN(
      QStringLiteral("Offline log collection is not available; the logs were not sent to the controller "
                     "and stay in %1")
          .arg(g_engineTmpDir.absolutePath()));
}
