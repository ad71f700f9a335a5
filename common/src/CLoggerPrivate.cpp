#include "CLoggerPrivate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "ScopedFd.h"

namespace {

// The program's version as it stands in every header box and audit buffer.
const QString kVersionText = QStringLiteral("2.9.0.0.\"23\"..x64");

std::atomic<QDateTime (*)()> g_testClock{nullptr};

QString versionText() {
  return QStringLiteral("%1: %2").arg(QStringLiteral("VANTIS Version"), kVersionText);
}

// A folder that only this user can change: a real folder (not a link),
// owned by us, not writable by group or others.
bool isPrivateFolder(int dirFd) {
  struct stat st;
  if (fstat(dirFd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Drops the oldest whole lines after the head (the version line) until the
// buffer fits the cap again; the number of bytes dropped.
int trimOldest(QByteArray &buffer, int headLength, int cap) {
  if (buffer.size() <= cap) return 0;
  const int excessEnd = headLength + (buffer.size() - cap);
  const int lineEnd = buffer.indexOf('\n', excessEnd - 1);
  const int cut = lineEnd < 0 ? buffer.size() : lineEnd + 1;
  buffer.remove(headLength, cut - headLength);
  return cut - headLength;
}

QString emptyCell(int width) {
  return QStringLiteral("| ") + QString(std::max(width - 4, 0), QLatin1Char(' ')) + QStringLiteral(" |");
}

}  // namespace

// ---- CLogFile ----

std::unique_ptr<CLogFile> CLogFile::open(const QString &path) {
  const QFileInfo info(vantis::rootedPath(path));
  const QByteArray folder = QFile::encodeName(info.absolutePath());
  const QByteArray name = QFile::encodeName(info.fileName());
  if (name.isEmpty()) return nullptr;

  // The folder is opened once and the file is opened relative to it, so the
  // checked folder is the one the file lands in.
  ScopedFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0 || !isPrivateFolder(dir.get())) return nullptr;

  // O_NONBLOCK keeps a planted FIFO from blocking the open; it is refused below.
  ScopedFd file(::openat(dir.get(), name.constData(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
  if (file.get() < 0) return nullptr;
  struct stat st;
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const int flags = fcntl(file.get(), F_GETFL);
  if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
  return std::unique_ptr<CLogFile>(new CLogFile(file.release()));
}

CLogFile::~CLogFile() {
  ::close(m_fd);
}

bool CLogFile::write(const char *data, qint64 size) {
  qint64 left = size;
  while (left > 0) {
    const ssize_t written = ::write(m_fd, data, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= written;
  }
  return true;
}

// ---- CLoggerPrivate ----

CLoggerPrivate::CLoggerPrivate(int width0, int width1, int logFormat)
    : m_columnWidths{width0, width1},
      m_logFormat(logFormat),
      m_versionLine(versionText().leftJustified(width0 + width1 - 1) + QStringLiteral("\n\n")),
      m_versionBytes(m_versionLine.toUtf8()) {
  // Reserved capacity survives resize(0), so entries reuse the buffer.
  m_entry.reserve(1024);
  // Entry times come from localtime_r, which reads the time zone only once;
  // re-read it here so that a logger started anew (each service pass) follows
  // a changed host time zone.
  tzset();
}

CLoggerPrivate::CLoggerPrivate(const CLoggerPrivate &other)
    : CLoggerPrivate(other.m_columnWidths[0], other.m_columnWidths[1], other.m_logFormat) {}

CLoggerPrivate &CLoggerPrivate::operator=(const CLoggerPrivate &other) {
  m_columnWidths[0] = other.m_columnWidths[0];
  m_columnWidths[1] = other.m_columnWidths[1];
  m_logFormat = other.m_logFormat;
  return *this;
}

CLoggerPrivate::~CLoggerPrivate() {
  // The audit log goes first (its clean-up unregisters the feeder); buffered
  // text that was not handed over is dropped with the buffers.
  mp_auditLog.reset();
  slot_close();
}

QString CLoggerPrivate::headerBox(const QString &title, const CLogTime &time) const {
  const int width = m_columnWidths[0] + m_columnWidths[1];
  const QString rule = QString(width, QLatin1Char('*')) + QLatin1Char('\n');
  QString box = rule;
  for (const QString &text : {title, timeText(time), versionText()}) {
    box += (QStringLiteral("*          ") + text).leftJustified(width - 1) + QStringLiteral("*\n");
  }
  return box + rule;
}

bool CLoggerPrivate::slot_addFile(const QString &path, const QString &title, std::unique_ptr<CLogFile> file) {
  if (!file || hasFile(path)) return false;
  // The box goes out in one write so that it never mixes with another
  // process's entries in a shared file.
  file->write(headerBox(title, now()).toUtf8());
  m_files.emplace(path, std::move(file));
  return true;
}

void CLoggerPrivate::slot_removeFile(const QString &path) {
  m_files.erase(path);
}

void CLoggerPrivate::slot_close() {
  m_files.clear();
}

void CLoggerPrivate::slot_logMessage(const QString &path, const QString &typeText, const CLogTime &time,
                                     const QString &source, const QString &component, const QString &message,
                                     int category) {
  const auto found = m_files.find(path);
  if (found == m_files.end()) return;
  CLogFile &file = *found->second;
  switch (m_logFormat) {
    case 1:
      writeLogType1(file, typeText, time, source, component, message, category);
      break;
    case 2:
      writeLogType2(file, typeText, time, source, component, message, category);
      break;
    default:
      writeLogType3(file, typeText, time, source, component, message, category);
      break;
  }
  if (category > 0) checkWriteToTessar(category);
}

void CLoggerPrivate::writeLogType1(CLogFile &file, const QString &typeText, const CLogTime &time,
                                   const QString &source, const QString &component, const QString &message,
                                   int category) {
  const int leftWidth = m_columnWidths[0];
  const int rightWidth = m_columnWidths[1];
  QStringList left;
  for (const QString &cell : {typeText, timeText(time), source, component}) {
    left += columnize(cell, leftWidth, true);
  }
  const QStringList right = columnize(message, rightWidth, true);
  QString text;
  const int rows = std::max(left.size(), right.size());
  for (int row = 0; row < rows; ++row) {
    text += row < left.size() ? left.at(row) : emptyCell(leftWidth);
    text += row < right.size() ? right.at(row) : emptyCell(rightWidth);
    text += QLatin1Char('\n');
  }
  text += QString(leftWidth + rightWidth, QLatin1Char('=')) + QLatin1Char('\n');
  writeEntry(file, text, category);
}

void CLoggerPrivate::writeLogType2(CLogFile &file, const QString &typeText, const CLogTime &time,
                                   const QString &source, const QString &component, const QString &message,
                                   int category) {
  QString text = typeText + QLatin1Char(' ') + timeText(time) + QLatin1Char(' ') + source +
                 QStringLiteral("  ") + component + QStringLiteral("\n-- Message --\n");
  for (const QString &piece : columnize(message, kMessageWidth, false)) text += piece + QLatin1Char('\n');
  text += QLatin1Char('\n');
  writeEntry(file, text, category);
}

void CLoggerPrivate::writeLogType3(CLogFile &file, const QString &typeText, const CLogTime &time,
                                   const QString &source, const QString &component, const QString &message,
                                   int category) {
  QString text = typeText + QStringLiteral(" :: ") + timeText(time);
  if (!source.isEmpty()) text += QStringLiteral(" :: [") + source + QLatin1Char(']');
  if (!component.isEmpty()) text += QStringLiteral(" :: ") + component;
  text += QStringLiteral(" :: ");
  for (const QString &piece : columnize(message, kMessageWidth, false)) text += piece + QLatin1Char('\n');
  text += QLatin1Char('\n');
  writeEntry(file, text, category);
}

void CLoggerPrivate::writeEntry(CLogFile &file, const QString &text, int category) {
  // A failed write is not reported: logging must never fail the caller.
  file.write(text.toUtf8());
  if (category > 0) writetoBuffer(text, category);
}

QStringList CLoggerPrivate::columnize(const QString &text, int width, bool boxed) {
  const int cut = std::max(boxed ? width - 4 : width, 1);
  QStringList pieces;
  for (const QString &line : text.split(QLatin1Char('\n'))) {
    int pos = 0;
    do {
      int length = std::min(cut, line.size() - pos);
      // Never part a surrogate pair: the halves would each become U+FFFD.
      if (length > 1 && pos + length < line.size() && line.at(pos + length - 1).isHighSurrogate()) --length;
      const QString piece = line.mid(pos, length).trimmed();
      pieces += boxed ? QStringLiteral("| ") + piece.leftJustified(cut) + QStringLiteral(" |") : piece;
      pos += length;
    } while (pos < line.size());
  }
  return pieces;
}

const QByteArray *CLoggerPrivate::bufferOf(int category) const {
  switch (category) {
    case 1:
      return &m_auditBuffer1;
    case 6:
    case 7:
      return &m_auditBuffer67;
    case 8:
      return &m_auditBuffer8;
    default:
      return nullptr;
  }
}

QByteArray *CLoggerPrivate::bufferOf(int category) {
  return const_cast<QByteArray *>(std::as_const(*this).bufferOf(category));
}

QByteArray CLoggerPrivate::auditBuffer(int category) const {
  const QByteArray *buffer = bufferOf(category);
  return buffer != nullptr ? *buffer : QByteArray();
}

qint64 *CLoggerPrivate::droppedCounterOf(int category) {
  switch (category) {
    case 1:
      return &m_dropped1;
    case 6:
    case 7:
      return &m_dropped67;
    case 8:
      return &m_dropped8;
    default:
      return nullptr;
  }
}

qint64 CLoggerPrivate::droppedAuditBytes(int category) const {
  const qint64 *counter = const_cast<CLoggerPrivate *>(this)->droppedCounterOf(category);
  return counter != nullptr ? *counter : 0;
}

void CLoggerPrivate::writetoBuffer(const QString &entryText, int category) {
  const QByteArray bytes = entryText.toUtf8();
  writetoBuffer(bytes.constData(), bytes.size(), category);
}

void CLoggerPrivate::writetoBuffer(const char *entryUtf8, int size, int category) {
  QByteArray *buffer = bufferOf(category);
  if (buffer == nullptr) return;
  const QByteArray &head = m_versionBytes;
  if (buffer->isEmpty()) *buffer = head;
  buffer->append(entryUtf8, size);
  const int dropped = trimOldest(*buffer, head.size(), kAuditBufferCap);
  if (dropped == 0) return;
  qint64 &counter = *droppedCounterOf(category);
  const bool firstDrop = counter == 0;
  counter += dropped;
  // Once per stretch of dropping, not per entry; the total is logged when
  // the buffer is next handed over.
  if (firstDrop)
    VLOG_INFO(QStringLiteral("Audit buffer of category %1 is full; dropping its oldest entries until the "
                             "event log takes it")
                  .arg(category));
}

void CLoggerPrivate::checkWriteToTessar(int category) {
  if (!isAuditLogReady()) return;
  if (category != 1 && category != 7 && category != 8) return;
  if (bufferOf(category)->size() <= kAuditThreshold) return;
  handOverBuffer(category);
}

bool CLoggerPrivate::handOverToAuditLog(const QString &text, int category) {
  return mp_auditLog && mp_auditLog->writeLogger(text, category);
}

bool CLoggerPrivate::handOverBuffer(int category) {
  QByteArray *buffer = bufferOf(category);
  if (buffer == nullptr || buffer->isEmpty()) return true;
  // The text is taken out first: entries that the hand-over's own
  // diagnostics post meanwhile start a fresh buffer.
  QByteArray taken;
  taken.swap(*buffer);
  m_handingOver = true;
  const bool stored = handOverToAuditLog(QString::fromUtf8(taken), category);
  m_handingOver = false;
  qint64 &dropped = *droppedCounterOf(category);
  if (!stored) {
    const int headLength = m_versionBytes.size();
    const QByteArray later = buffer->isEmpty() ? QByteArray() : buffer->mid(headLength);
    *buffer = taken + later;
    dropped += trimOldest(*buffer, headLength, kAuditBufferCap);
    return false;
  }
  if (dropped > 0) {
    const qint64 total = std::exchange(dropped, 0);
    VLOG_INFO(QStringLiteral("Dropped %1 bytes of the oldest audit text of category %2 while the event log "
                             "was away")
                  .arg(total)
                  .arg(category));
  }
  return true;
}

void CLoggerPrivate::initializeAuditLogger() {
  if (mp_auditLog) return;
  // Assigned only once built: the set-up's diagnostics must not find a
  // half-made audit log.
  auto auditLog = std::make_unique<CAuditLog>();
  mp_auditLog = std::move(auditLog);
}

void CLoggerPrivate::postEventLog(const QString &data, int kind, const QString &component, bool result,
                                  int mode, int target) {
  initializeAuditLogger();
  const bool nested = std::exchange(m_handingOver, true);
  mp_auditLog->write(data, kind, component, result, mode, target);
  m_handingOver = nested;
}

void CLoggerPrivate::logToTessar() {
  initializeAuditLogger();
  if (m_handingOver) return;
  if (m_auditBuffer1.isEmpty() && m_auditBuffer67.isEmpty() && m_auditBuffer8.isEmpty()) return;
  // A feeder lost earlier (controller away) is set up again once here, so
  // that a flush delivers what waited for it.
  if (!mp_auditLog->ensureReady()) return;
  for (const int category : {1, 7, 8}) {
    // A failure that cost the feeder ends the flush; the rest waits.
    if (!mp_auditLog->isReady()) break;
    handOverBuffer(category);
  }
}

CLogTime CLogTime::fromDateTime(const QDateTime &time) {
  const QDate date = time.date();
  const QTime clock = time.time();
  return {date.year(), date.month(), date.day(), clock.hour(), clock.minute(), clock.second(), clock.msec()};
}

namespace {

// "MMM-dd-yyyy hh:mm:ss:" (English month, twelve-hour clock) into `out`;
// its length.
int timeHead(const CLogTime &time, char *out, size_t room) {
  // Formatted by hand: the locale's own formatter parses the pattern and
  // converts the time zone again for every entry.
  struct EnglishMonths {
    QByteArray names[12];
    EnglishMonths() {
      const QLocale english(QLocale::English);
      for (int month = 1; month <= 12; ++month)
        names[month - 1] = english.monthName(month, QLocale::ShortFormat).toUtf8();
    }
  };
  static const EnglishMonths months;
  const int month = std::clamp(time.month, 1, 12);
  const int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
  const int length =
      std::snprintf(out, room, "%s-%02d-%04d %02d:%02d:%02d:", months.names[month - 1].constData(), time.day,
                    time.year, hour12, time.minute, time.second);
  return std::clamp(length, 0, static_cast<int>(room) - 1);
}

// " am" or " pm", the English texts in lower case.
const char *timeTail(int hour) {
  struct EnglishDayHalves {
    QByteArray am;
    QByteArray pm;
    EnglishDayHalves() {
      const QLocale english(QLocale::English);
      am = " " + english.amText().toLower().toUtf8();
      pm = " " + english.pmText().toLower().toUtf8();
    }
  };
  static const EnglishDayHalves halves;
  return (hour < 12 ? halves.am : halves.pm).constData();
}

void appendMilliseconds(QByteArray &out, int msec) {
  const int value = std::clamp(msec, 0, 999);
  const char digits[3] = {static_cast<char>('0' + value / 100), static_cast<char>('0' + value / 10 % 10),
                          static_cast<char>('0' + value % 10)};
  out.append(digits, 3);
}

void appendNumber(QByteArray &out, int value) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%d", value);
  out.append(digits, length);
}

// UTF-8 of a run of UTF-16 text, as QString::toUtf8 gives it; plain ASCII,
// the common case, is copied without a temporary.
void appendUtf8(QByteArray &out, const QChar *text, int size) {
  int ascii = 0;
  while (ascii < size && text[ascii].unicode() < 0x80) ++ascii;
  const int at = out.size();
  out.resize(at + ascii);
  char *cursor = out.data() + at;
  for (int i = 0; i < ascii; ++i) cursor[i] = static_cast<char>(text[i].unicode());
  if (ascii < size) out += QString::fromRawData(text + ascii, size - ascii).toUtf8();
}

// A message that is its own single piece: one line that fits the width and
// that trimming leaves alone.
bool isOnePiece(const QString &message, int width) {
  if (message.isEmpty()) return true;
  if (message.size() > width || message.at(0).isSpace() || message.at(message.size() - 1).isSpace())
    return false;
  return !message.contains(QLatin1Char('\n'));
}

}  // namespace

QString CLoggerPrivate::timeText(const CLogTime &time) {
  // "MMM-dd-yyyy hh:mm:ss:zzz ap" with the English month and am/pm texts.
  char head[64];
  QByteArray text(head, timeHead(time, head, sizeof head));
  appendMilliseconds(text, time.msec);
  text += timeTail(time.hour);
  return QString::fromUtf8(text);
}

void CLoggerPrivate::appendTimeNow(QByteArray &out) {
  if (g_testClock.load() != nullptr) {
    out += timeText(now()).toUtf8();
    return;
  }
  struct timespec stamp {};
  clock_gettime(CLOCK_REALTIME, &stamp);
  if (stamp.tv_sec != m_timeSecond) {
    // localtime_r and the text down to the seconds, once per second.
    struct tm local {};
    localtime_r(&stamp.tv_sec, &local);
    const CLogTime time{
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0};
    char head[64];
    m_timeHead = QByteArray(head, timeHead(time, head, sizeof head));
    m_timeTail = timeTail(time.hour);
    m_timeSecond = stamp.tv_sec;
  }
  out += m_timeHead;
  appendMilliseconds(out, static_cast<int>(stamp.tv_nsec / 1000000));
  out += m_timeTail;
}

void CLoggerPrivate::logEntry(const QString &path, const char *typeText, const QByteArray *baseName, int line,
                              const QString &message, int category) {
  const auto found = m_files.find(path);
  if (found == m_files.end()) return;
  if (m_logFormat == 1 || m_logFormat == 2) {
    const QString source = baseName == nullptr
                               ? QString()
                               : QString::fromUtf8(*baseName) + QLatin1Char(':') + QString::number(line);
    slot_logMessage(path, QString::fromLatin1(typeText), now(), source, QString(), message, category);
    return;
  }
  QByteArray local;
  QByteArray &entry = m_entryInUse ? local : m_entry;
  const bool outer = !std::exchange(m_entryInUse, true);
  entry.resize(0);
  entry += typeText;
  entry += " :: ";
  appendTimeNow(entry);
  if (baseName != nullptr) {
    entry += " :: [";
    entry += *baseName;
    entry += ':';
    appendNumber(entry, line);
    entry += ']';
  }
  entry += " :: ";
  if (isOnePiece(message, kMessageWidth)) {
    appendUtf8(entry, message.constData(), message.size());
    entry += '\n';
  } else {
    for (const QString &piece : columnize(message, kMessageWidth, false)) {
      appendUtf8(entry, piece.constData(), piece.size());
      entry += '\n';
    }
  }
  entry += '\n';
  // A failed write is not reported: logging must never fail the caller.
  found->second->write(entry);
  if (category > 0) writetoBuffer(entry.constData(), entry.size(), category);
  if (outer) m_entryInUse = false;
  if (category > 0) checkWriteToTessar(category);
}

CLogTime CLoggerPrivate::now() {
  if (QDateTime(*clock)() = g_testClock.load()) return CLogTime::fromDateTime(clock());
  // localtime_r reads the time-zone data once, not for every entry.
  struct timespec stamp {};
  clock_gettime(CLOCK_REALTIME, &stamp);
  struct tm local {};
  localtime_r(&stamp.tv_sec, &local);
  return {local.tm_year + 1900,
          local.tm_mon + 1,
          local.tm_mday,
          local.tm_hour,
          local.tm_min,
          local.tm_sec,
          static_cast<int>(stamp.tv_nsec / 1000000)};
}

void CLoggerPrivate::setClockForTesting(QDateTime (*clock)()) {
  g_testClock.store(clock);
}
