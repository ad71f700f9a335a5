// The program's console: messages to standard output, answers and passwords
// from standard input, and the masking of credentials in web addresses
// before they are logged or shown.
#include <termios.h>
#include <unistd.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QTextCodec>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"

namespace {

const int kBackspace = 127;

// Whether the last text on standard output ended without a line feed: the
// next text then starts on a line of its own.
bool g_lineOpen = false;

void writeBytes(const char *bytes) {
  std::fputs(bytes, stdout);
  const std::size_t length = std::strlen(bytes);
  if (length > 0) g_lineOpen = bytes[length - 1] != '\n';
}

void writeLineFeed() {
  std::fputc('\n', stdout);
  g_lineOpen = false;
}

// Written as a C string: the text ends at its first NUL character.
// `continueLine`: a prompt or a progress mark, which belongs on the line of
// the text before it.
void writeText(const QString &text, bool newLine, bool continueLine) {
  const QByteArray bytes = text.toUtf8();
  if (!continueLine) writeBytes(CGlobal::lineFeedBetween(g_lineOpen, text).toUtf8().constData());
  writeBytes(bytes.constData());
  if (newLine) writeLineFeed();
}

}  // namespace

QString CGlobal::lineFeedBetween(bool lineOpen, const QString &next) {
  const bool startsLine = next.isEmpty() || next.at(0) == QLatin1Char('\n') || next.at(0) == QChar(0);
  return lineOpen && !startsLine ? QStringLiteral("\n") : QString();
}

void CGlobal::printOnConsole(const QString &text, bool newLine) {
  writeText(text, newLine, false);
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
}

void CGlobal::printProgressOnConsole(const QString &mark) {
  writeText(mark, false, true);
  std::fflush(stdout);
}

void CGlobal::endConsoleLine() {
  if (g_lineOpen) writeLineFeed();
  std::fflush(stdout);
}

void CGlobal::printOnConsoleT(const QString &text) {
  printOnConsole(QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz::")) + text, true);
}

int CGlobal::getch() {
  termios saved;
  const bool isTerminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (isTerminal) {
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  const int character = std::getchar();
  if (isTerminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return character;
}

QString CGlobal::getContentFromConsole(const QString &prompt, bool echo) {
  // The prompt may finish the text before it ("Note: " and its question).
  writeText(prompt, true, true);
  std::fflush(stdout);
  QByteArray line;
  for (;;) {
    const int character = getch();
    if (character == EOF || character == '\n') break;
    if (character == kBackspace) {
      if (line.isEmpty()) continue;
      line.chop(1);
      if (echo) writeBytes("\b \b");
    } else {
      line.append(static_cast<char>(character));
      if (echo) std::fputc(character, stdout);
    }
    if (echo) std::fflush(stdout);
  }
  writeLineFeed();
  std::fflush(stdout);
  const QString answer = QString::fromUtf8(line);
  // The line may be a password: its bytes do not stay behind in memory.
  line.fill('\0');
  return answer;
}

bool CGlobal::readAnswerFromConsole(QString &answer) {
  std::fflush(stdout);
  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  // The terminal's echo of the typed line feed ended the line there.
  if (read && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) g_lineOpen = false;
  answer = QString::fromStdString(line);
  return read;
}

QString CGlobal::getPassword(const QString &prompt) {
  return getContentFromConsole(prompt.isEmpty() ? QStringLiteral("Password: ") : prompt, false).trimmed();
}

void CGlobal::hexDump(const void *data, qint32 length) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  QString text;
  for (qint32 i = 0; bytes != nullptr && i < length; ++i) {
    text += QString::number(bytes[i], 16);
    text += QLatin1Char(' ');
  }
  VLOG_INFO(text);
}

void CGlobal::maskUsernameAndPassword(QString &address) {
  // The scheme is matched in any case: "HTTPS://user:pw@host" must not reach
  // the log as it is.
  static const QRegularExpression uriWithCredentials(
      REGEX_URI_CHECK,
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  if (!uriWithCredentials.match(address).hasMatch()) return;
  QString prefix = QStringLiteral("https://");
  if (!address.contains(QLatin1String("https"), Qt::CaseInsensitive) &&
      address.contains(QLatin1String("http"), Qt::CaseInsensitive))
    prefix = QStringLiteral("http://");
  // The host follows the last "@": a password may itself hold "@".
  const QString hostAndPath = address.mid(address.lastIndexOf(QLatin1Char('@')) + 1);
  address = prefix + REPLACINGSTRING + hostAndPath;
  VLOG_INFO(QStringLiteral("the masked uri is : %1").arg(address));
}

namespace {

// "scheme://user:password@host..." of a scheme other than the web's, which
// maskUsernameAndPassword leaves alone; false when there is nothing to mask.
bool maskOtherAddress(QString &piece) {
  const int schemeEnd = piece.indexOf(QLatin1String("://"));
  if (schemeEnd <= 0) return false;
  const QString rest = piece.mid(schemeEnd + 3);
  const int at = rest.lastIndexOf(QLatin1Char('@'));
  if (at <= 0 || !rest.left(at).contains(QLatin1Char(':'))) return false;
  piece = piece.left(schemeEnd + 3) + REPLACINGSTRING + rest.mid(at + 1);
  return true;
}

// The command line is cut at blanks only, so everything after
// "BXOPASSWORD=" up to the next blank is the password, a tab or line break
// included.
void maskPasswords(QString &text) {
  static const QString passwordKey = QStringLiteral("BXOPASSWORD=");
  int key = text.indexOf(passwordKey, 0, Qt::CaseInsensitive);
  while (key >= 0) {
    const int start = key + passwordKey.size();
    const int blank = text.indexOf(QLatin1Char(' '), start);
    text.replace(start, (blank < 0 ? text.size() : blank) - start, REPLACINGSTRING);
    key = text.indexOf(passwordKey, start + REPLACINGSTRING.size(), Qt::CaseInsensitive);
  }
}

}  // namespace

void CGlobal::maskCredentials(QString &text) {
  maskPasswords(text);
  static const QRegularExpression token(QStringLiteral("\\S+"));
  QString masked;
  int copied = 0;
  for (auto it = token.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    QString piece = match.captured();
    // An address given as a "KEY=" value keeps its key.
    const int equals = piece.indexOf(QLatin1Char('='));
    const bool keyed = equals > 0 && !piece.left(equals).contains(QLatin1String("://"));
    QString address = keyed ? piece.mid(equals + 1) : piece;
    const QString before = address;
    maskUsernameAndPassword(address);
    if (address == before) maskOtherAddress(address);
    if (address != before) piece = keyed ? piece.left(equals + 1) + address : address;
    masked += text.mid(copied, match.capturedStart() - copied) + piece;
    copied = match.capturedEnd();
  }
  text = masked + text.mid(copied);
}
