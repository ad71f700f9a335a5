#pragma once
// CLoggerPrivate: the working part of CLogger. It owns the open log files,
// formats entries and keeps the per-category text that the audit log takes
// over. Used only by CLogger, always under the logger's lock.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

#include "CAuditLog.h"

// The local time of an entry, broken down. Kept apart from QDateTime so that
// taking and printing the time of every entry costs no time-zone look-up.
struct CLogTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;  // 0 to 23
  int minute = 0;
  int second = 0;
  int msec = 0;

  static CLogTime fromDateTime(const QDateTime &time);
};

// One open log file: appended to, unbuffered, one write per entry.
class CLogFile {
 public:
  // Opens (or creates with mode 0600) a log file for appending. The file must
  // lie in a folder owned by this user and writable by nobody else; neither
  // the folder nor the file may be a symbolic link, and the file must be a
  // plain file. Null when any of that fails.
  static std::unique_ptr<CLogFile> open(const QString &path);

  ~CLogFile();
  CLogFile(const CLogFile &) = delete;
  CLogFile &operator=(const CLogFile &) = delete;

  // Writes all bytes (retrying short writes); false when the write failed.
  bool write(const QByteArray &bytes) { return write(bytes.constData(), bytes.size()); }
  bool write(const char *data, qint64 size);

 private:
  explicit CLogFile(int fd) : m_fd(fd) {}
  int m_fd;
};

class CLoggerPrivate {
 public:
  // Audit text is handed over once a category holds more than this.
  static constexpr int kAuditThreshold = 1024;
  // Upper bound of one category's buffer while nothing takes it over; the
  // oldest whole lines go first.
  static constexpr int kAuditBufferCap = 1024 * 1024;
  // Width of the message pieces of the single-line and block formats.
  static constexpr int kMessageWidth = 100;

  CLoggerPrivate(int width0, int width1, int logFormat);
  // Copies widths and format; files and buffers stay with the original.
  CLoggerPrivate(const CLoggerPrivate &other);
  CLoggerPrivate &operator=(const CLoggerPrivate &other);
  ~CLoggerPrivate();

  // The header box that opens a log file.
  QString headerBox(const QString &title, const CLogTime &time) const;

  // Writes the header box into an open file and enters it under its path;
  // false (and the file is closed, nothing written) when the path is already
  // there.
  bool slot_addFile(const QString &path, const QString &title, std::unique_ptr<CLogFile> file);
  void slot_removeFile(const QString &path);
  void slot_close();
  bool hasFile(const QString &path) const { return m_files.count(path) != 0; }

  // Writes one entry to the file registered under the path (dropped when
  // there is none) and, for a category above 0, buffers it for the audit log.
  void slot_logMessage(const QString &path, const QString &typeText, const CLogTime &time,
                       const QString &source, const QString &component, const QString &message, int category);

  // The road of CLogger::postLog: one entry of the current time, its source
  // given as the file's base name (UTF-8, null when sources are not shown)
  // and line. The single-line format is built straight as UTF-8 in a reused
  // buffer; the bytes are those the writers below give.
  void logEntry(const QString &path, const char *typeText, const QByteArray *baseName, int line,
                const QString &message, int category);

  void writeLogType1(CLogFile &file, const QString &typeText, const CLogTime &time, const QString &source,
                     const QString &component, const QString &message, int category);
  void writeLogType2(CLogFile &file, const QString &typeText, const CLogTime &time, const QString &source,
                     const QString &component, const QString &message, int category);
  void writeLogType3(CLogFile &file, const QString &typeText, const CLogTime &time, const QString &source,
                     const QString &component, const QString &message, int category);

  // Splits a text at its line breaks and cuts each line into pieces of at
  // most `width` characters (boxed: width - 4, framed as "| ... |").
  static QStringList columnize(const QString &text, int width, bool boxed);

  // Audit buffers: category 1, categories 6 and 7 together, category 8.
  void writetoBuffer(const QString &entryText, int category);
  void writetoBuffer(const char *entryUtf8, int size, int category);
  void checkWriteToTessar(int category);
  // Creates the audit log when there is none.
  void initializeAuditLogger();
  // One audit event through the audit log (created when needed).
  void postEventLog(const QString &data, int kind, const QString &component, bool result, int mode,
                    int target);
  // Flush: every non-empty buffer, in the order 1, 6-and-7, 8, goes to the
  // audit log; a buffer that was stored is emptied, the others stay.
  void logToTessar();
  // Bytes of the oldest audit text dropped from a category's buffer since it
  // was last handed over.
  qint64 droppedAuditBytes(int category) const;
  // Buffer of a category; an empty array for a category that is not kept.
  QByteArray auditBuffer(int category) const;

  // Time of an entry in its log text: "MMM-dd-yyyy hh:mm:ss:zzz ap" in
  // English, whatever the process locale says.
  static QString timeText(const CLogTime &time);
  // Current local time, from the test clock when one is set.
  static CLogTime now();
  // Test seam: a fixed clock for golden output; null restores the system
  // clock. Set it only while no other thread logs.
  static void setClockForTesting(QDateTime (*clock)());

 private:
  const QByteArray *bufferOf(int category) const;
  QByteArray *bufferOf(int category);
  void writeEntry(CLogFile &file, const QString &text, int category);
  // Appends the current time's text; the part down to the seconds and the
  // am/pm text are made once per second.
  void appendTimeNow(QByteArray &out);
  // The audit log takes a buffer over only when it exists, its feeder is
  // ready and no hand-over is under way (its own diagnostics re-enter here).
  bool isAuditLogReady() const { return mp_auditLog && mp_auditLog->isReady() && !m_handingOver; }
  bool handOverToAuditLog(const QString &text, int category);
  // Hands one buffer over; entries posted meanwhile stay buffered, and a
  // buffer that was not stored keeps its text in front of them.
  bool handOverBuffer(int category);
  qint64 *droppedCounterOf(int category);

  std::unique_ptr<CAuditLog> mp_auditLog;
  bool m_handingOver = false;
  std::map<QString, std::unique_ptr<CLogFile>> m_files;
  int m_columnWidths[2];
  int m_logFormat;
  QString m_versionLine;
  QByteArray m_versionBytes;  // the version line as UTF-8
  // The entry being built; its capacity is kept from entry to entry. An
  // entry posted while one is being built (the audit hand-over's own
  // diagnostics) builds in a buffer of its own.
  QByteArray m_entry;
  bool m_entryInUse = false;
  // The time text of the second last logged: "MMM-dd-yyyy hh:mm:ss:" and
  // " am" or " pm".
  qint64 m_timeSecond = -1;
  QByteArray m_timeHead;
  const char *m_timeTail = "";
  QByteArray m_auditBuffer1;
  QByteArray m_auditBuffer67;
  QByteArray m_auditBuffer8;
  qint64 m_dropped1 = 0;
  qint64 m_dropped67 = 0;
  qint64 m_dropped8 = 0;
};
