// The file logger: header box and entry lines (golden, with a fixed clock),
// wrapping, the DEBUG and category rules, the audit buffers, safe opening of
// log files, and two threads logging at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QLocale>
#include <string>
#include <thread>
#include <vector>

#include "CGlobal.h"
#include "CLogger.h"
#include "CLoggerPrivate.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::fileExists;
using vantis::test::readFile;
using vantis::test::writeFile;

namespace {

// An hour after noon, so that the 12-hour form shows: 13 becomes 01 with pm. A plain function,
// because the clock setter takes a function pointer.
QDateTime fixedTime() {
  return QDateTime(QDate(2023, 12, 15), QTime(13, 2, 3, 456));
}
// The opposite edge: hour 0 must print as 12 with am, and the single-digit day, minute, second and
// millisecond need their leading zeros, giving 009 for 9.
QDateTime morningTime() {
  return QDateTime(QDate(2024, 1, 5), QTime(0, 7, 8, 9));
}

// The written form of fixedTime(); the two must change together. Its length also serves as the
// width of a time stamp in the system clock test.
const std::string kTime = "Dec-15-2023 01:02:03:456 pm";

// Carries the fixed time, so it matches just while fixedTime() is the clock. It ends with a line
// feed, which lets entries() cut it off and leave the first entry at position 0.
const std::string kHeader =
    R"golden(***************************************************************************************************************************
*          VANTIS Log                                                                                                     *
*          Dec-15-2023 01:02:03:456 pm                                                                                    *
*          VANTIS Version: 2.9.0.0."23"..x64                                                                              *
***************************************************************************************************************************
)golden";

}  // namespace

// Friend of CLogger: reaches the audit buffers of its private part.
class CLoggerTest : public testing::Test {
 protected:
  // The clock is set before a logger exists, because registering a log file already writes the
  // time into the header. Removing the folder first keeps files and permissions of an earlier test
  // from changing the result.
  void SetUp() override {
    CLoggerPrivate::setClockForTesting(&fixedTime);
    m_folder = vantis::rootedPath(std::string("/var/tmp/vantis"));
    vantis::test::removeTree(m_folder);
    vantis::test::makeDirs(m_folder);
    // Set explicitly, since the mode of a new folder depends on the umask and the logger refuses a
    // folder that the group or others may write to.
    chmod(m_folder.c_str(), 0700);
    m_path = QString::fromStdString(m_folder + "/vantis_1.log");
  }
  // The clock is shared by all loggers of the process, so it goes back to the system clock for
  // whatever runs next.
  void TearDown() override { CLoggerPrivate::setClockForTesting(nullptr); }

  // The friendship belongs to this class alone. Each TEST_F is a derived class and does not
  // inherit it, so the tests have to reach the buffers through this function.
  static QByteArray auditBuffer(const CLogger &logger, int category) {
    return logger.mp_private->auditBuffer(category);
  }

  // A logger as the program starts it (or with another format), with its
  // main log registered.
  std::unique_ptr<CLogger> globalLogger(int format = CLogger::SINGLE_LINE, bool showSource = true) {
    // The order matters: a logger that was not initialised refuses to register a file. Registering
    // opens the file and writes the header, so the returned logger is ready for postLog().
    auto logger = std::make_unique<CLogger>(QStringLiteral("Global"), 1, showSource, false, format);
    EXPECT_TRUE(logger->initialize());
    EXPECT_TRUE(logger->registerLogFile(m_path, QStringLiteral("VANTIS Log")));
    return logger;
  }

  void post(CLogger &logger, CLogger::LogType type, const QString &message, int category = 0) {
    // The source path has folders on purpose, as the entries are expected to show file.cpp alone.
    // The line number 123 appears in the expected texts too.
    logger.postLog(m_path, type, QByteArray("/build/src/dir/file.cpp"), 123, message, category, 3);
  }

  // What the log holds after its header box.
  std::string entries() const {
    // Just the first header is removed, so a second one remains visible as text. If the header is
    // missing or differs, the marker in front makes the comparison fail and shows the file's
    // content.
    const std::string text = readFile(m_path.toStdString());
    return text.substr(0, kHeader.size()) == kHeader ? text.substr(kHeader.size()) : "no header: " + text;
  }

  std::string m_folder;
  QString m_path;
};

TEST_F(CLoggerTest, HeaderBoxIsGolden) {
  auto logger = globalLogger();
  // The header must be on disk before the first entry, and nothing may follow it yet.
  EXPECT_EQ(readFile(m_path.toStdString()), kHeader);
}

TEST_F(CLoggerTest, EntryLinesAreGolden) {
  struct Case {
    const char *name;
    CLogger::LogType type;
    QString message;
    std::string expected;
  };
  const std::string a100(100, 'a');
  const std::string lead = "[INFO] :: " + kTime + " :: [file.cpp:123] :: ";
  // Lines are cut after 100 UTF-16 units, so 250 characters give 100, 100 and 50, while exactly
  // 100 give no empty second line. Spaces around the cut and at the ends go, empty lines inside a
  // message stay, and each entry ends with a blank line. With 99 letters before the emoji, a cut
  // at 100 would split its two units, so it moves to 99. That literal is in two pieces because a b
  // right after \x80 would be read as a hex digit.
  const std::vector<Case> cases = {
      {"plain", CLogger::INFO, "text of the message", lead + "text of the message\n\n"},
      {"types", CLogger::WARN, "w", "[WARN] :: " + kTime + " :: [file.cpp:123] :: w\n\n"},
      {"error", CLogger::ERROR, "e", "[ERROR] :: " + kTime + " :: [file.cpp:123] :: e\n\n"},
      {"multi-line", CLogger::INFO, "a\n\nb", lead + "a\n\nb\n\n"},
      {"wrapped 250", CLogger::INFO, QString(250, 'x'),
       lead + std::string(100, 'x') + "\n" + std::string(100, 'x') + "\n" + std::string(50, 'x') + "\n\n"},
      {"cut spaces trimmed", CLogger::INFO, QString::fromStdString(a100 + "   b  "), lead + a100 + "\nb\n\n"},
      {"wrapped line in a multi-line message", CLogger::INFO, QString::fromStdString("top\n" + a100 + "zz"),
       lead + "top\n" + a100 + "\nzz\n\n"},
      {"empty", CLogger::INFO, "", lead + "\n\n"},
      {"one short line trimmed", CLogger::INFO, "\t padded  ", lead + "padded\n\n"},
      {"exactly the width", CLogger::INFO, QString::fromStdString(a100), lead + a100 + "\n\n"},
      {"utf-8", CLogger::INFO, QString::fromUtf8("Größe überschritten"), lead + "Größe überschritten\n\n"},
      // A cut never falls between the two halves of a surrogate pair.
      {"surrogate pair at the cut", CLogger::INFO,
       QString(99, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80"
                                            "b"),
       lead + std::string(99, 'a') +
           "\n\xF0\x9F\x98\x80"
           "b\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new file. Reopening an existing one appends a second header, which
    // entries() would return as part of the text.
    vantis::test::removeTree(m_path.toStdString());
    auto logger = globalLogger();
    post(*logger, c.type, c.message);
    // Read while the logger is still alive, so an entry has to reach the file before postLog()
    // returns and may not wait in a buffer.
    EXPECT_EQ(entries(), c.expected);
  }
}

TEST_F(CLoggerTest, MorningTimeAndSourceWithoutFolderOrNul) {
  // Replaces the clock from SetUp() before the logger is made, so that the header gets the morning
  // time as well. For the same reason the test searches the raw file: entries() expects the header
  // with the afternoon time.
  CLoggerPrivate::setClockForTesting(&morningTime);
  auto logger = globalLogger();
  // The explicit length of 13 keeps the zero byte and the seven characters after it in the array.
  // The name must end at the zero byte, so the entry shows x.cpp.
  logger->postLog(m_path, CLogger::INFO, QByteArray("x.cpp\0garbage", 13), 7, QStringLiteral("m"));
  const std::string text = readFile(m_path.toStdString());
  EXPECT_NE(text.find("*          Jan-05-2024 12:07:08:009 am"), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] :: Jan-05-2024 12:07:08:009 am :: [x.cpp:7] :: m\n\n"), std::string::npos)
      << text;
}

// The base name is worked out once per run of entries from one file; a
// change of file (or of text behind the same file) is seen at once.
TEST_F(CLoggerTest, EachEntryNamesItsOwnSourceFile) {
  auto logger = globalLogger();
  // The sequence has a repeat, a return to an earlier file and a name without a folder. Each
  // QByteArray is a temporary whose memory may be used again for the next one, so a name
  // remembered by address alone could be stale.
  for (const char *file : {"/a/one.cpp", "/b/two.cpp", "/b/two.cpp", "/a/one.cpp", "three.cpp"})
    logger->postLog(m_path, CLogger::INFO, QByteArray(file), 1, QStringLiteral("m"));
  const std::string lead = "[INFO] :: " + kTime + " :: [";
  EXPECT_EQ(entries(), lead + "one.cpp:1] :: m\n\n" + lead + "two.cpp:1] :: m\n\n" + lead +
                           "two.cpp:1] :: m\n\n" + lead + "one.cpp:1] :: m\n\n" + lead +
                           "three.cpp:1] :: m\n\n");
}

TEST_F(CLoggerTest, TimeTextIsEnglishWhateverTheLocale) {
  // In German the month would read Dez instead of Dec. Both the Qt default and the environment
  // variable are set, as either could steer a formatting function.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  vantis::test::ScopedEnv lang("LANG", "de_DE.UTF-8");
  auto logger = globalLogger();
  post(*logger, CLogger::INFO, QStringLiteral("m"));
  // The default locale belongs to the whole process, so it is put back before the check and a
  // failure can't leave it behind.
  QLocale::setDefault(QLocale::c());
  EXPECT_NE(entries().find(kTime), std::string::npos) << entries();
}

TEST_F(CLoggerTest, TimeTextMatchesTheEnglishLocaleFormat) {
  const QLocale english(QLocale::English);
  for (int month = 1; month <= 12; ++month) {
    // The hours are those where the 12-hour form changes: 0 and 12 both print as 12, with am and
    // pm, and 13 goes back to 01. The milliseconds run from 7 to 84, so they need one or two
    // leading zeros.
    for (const int hour : {0, 1, 11, 12, 13, 23}) {
      const QDateTime time(QDate(2024, month, month + 9), QTime(hour, 5, 59, month * 7));
      EXPECT_EQ(CLoggerPrivate::timeText(CLogTime::fromDateTime(time)),
                english.toString(time, QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap")));
    }
  }
}

TEST_F(CLoggerTest, SystemClockGivesTheLocalTime) {
  CLoggerPrivate::setClockForTesting(nullptr);
  // The logged time has whole milliseconds, so a margin of one is left on each side to keep
  // rounding from failing the test.
  const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
  auto logger = globalLogger();
  post(*logger, CLogger::INFO, QStringLiteral("now"));
  const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
  const std::string text = readFile(m_path.toStdString());
  const size_t at = text.find("[INFO] :: ");
  ASSERT_NE(at, std::string::npos) << text;
  // 10 is the length of the searched text, and the stamp has the same width for any time because
  // each of its parts is padded. Searching for the type first skips the time in the header.
  const QString stamp = QString::fromStdString(text.substr(at + 10, kTime.size()));
  const QDateTime logged =
      QLocale(QLocale::English).toDateTime(stamp, QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
  ASSERT_TRUE(logged.isValid()) << stamp.toStdString();
  EXPECT_LE(before, logged);
  EXPECT_LE(logged, after);
}

TEST_F(CLoggerTest, MacroNamesThisFileAndLine) {
  auto logger = globalLogger();
  CGlobal::gp_logger = logger.get();
  CGlobal::g_gLogFilepath = m_path;
  // The macro must stay on the line directly below this one. Even a comment between them would
  // shift it and make the expected line number wrong.
  const int line = __LINE__ + 1;
  VLOG_INFO(QStringLiteral("from the macro"));
  // The global is a bare pointer and the logger is destroyed at the end of this test, so it is
  // cleared before anything else could log through it.
  CGlobal::gp_logger = nullptr;
  EXPECT_EQ(entries(), "[INFO] :: " + kTime + " :: [test_logger.cpp:" + std::to_string(line) +
                           "] :: from the macro\n\n");
}

TEST_F(CLoggerTest, WithoutSourceTheBracketedPartIsLeftOut) {
  auto logger = globalLogger(CLogger::SINGLE_LINE, false);
  post(*logger, CLogger::INFO, QStringLiteral("no source"));
  // The separator that follows the source goes as well, so there is one pair of colons between the
  // time and the message.
  EXPECT_EQ(entries(), "[INFO] :: " + kTime + " :: no source\n\n");
}

TEST_F(CLoggerTest, DebugEntriesOnlyInDebugMode) {
  auto logger = globalLogger();
  post(*logger, CLogger::DEBUG, QStringLiteral("hidden"));
  EXPECT_EQ(entries(), "");
  logger->setDebugMode(true);
  post(*logger, CLogger::DEBUG, QStringLiteral("shown"));
  // The first message does not turn up later: an entry refused while the mode is off is dropped,
  // not kept back.
  EXPECT_EQ(entries(), "[DEBUG] :: " + kTime + " :: [file.cpp:123] :: shown\n\n");
}

TEST_F(CLoggerTest, TypeTexts) {
  EXPECT_EQ(CLogger::typeToString(CLogger::INFO), "[INFO]");
  EXPECT_EQ(CLogger::typeToString(CLogger::DEBUG), "[DEBUG]");
  // A value outside the enumeration gives a text without brackets instead of reading past a table.
  EXPECT_EQ(CLogger::typeToString(static_cast<CLogger::LogType>(9)), "UNKNOWN");
}

TEST_F(CLoggerTest, EntriesForUnknownPathsOrWithoutSetUpAreDropped) {
  // Without initialize() registering fails and an entry is ignored without creating a file.
  CLogger uninitialised;
  EXPECT_FALSE(uninitialised.registerLogFile(m_path, QStringLiteral("VANTIS Log")));
  uninitialised.postLog(m_path, CLogger::ERROR, QByteArray("f.cpp"), 1, QStringLiteral("dropped"));
  EXPECT_FALSE(fileExists(m_path.toStdString()));

  auto logger = globalLogger();
  EXPECT_FALSE(logger->registerLogFile(QString(), QStringLiteral("t")));
  // A path must be registered before it takes entries. One character more makes it another path,
  // and no file is created for it.
  logger->postLog(m_path + "x", CLogger::INFO, QByteArray("f.cpp"), 1, QStringLiteral("elsewhere"));
  logger->unregisterLogFile(m_path);
  post(*logger, CLogger::INFO, QStringLiteral("after unregister"));
  // After unregistering, the file stays with its header, but later entries for that path are
  // dropped.
  EXPECT_EQ(entries(), "");
  EXPECT_FALSE(fileExists(m_path.toStdString() + "x"));
}

TEST_F(CLoggerTest, RegisteringTwiceWritesOneHeader) {
  auto logger = globalLogger();
  // The second call reports false and its title is not written. The first registration stays in
  // force.
  EXPECT_FALSE(logger->registerLogFile(m_path, QStringLiteral("Other")));
  EXPECT_EQ(readFile(m_path.toStdString()), kHeader);
}

TEST_F(CLoggerTest, ReopeningAppendsANewHeaderToTheFileInUse) {
  // The temporary logger is destroyed in this statement and so gives up the file before the next
  // one opens it. The file is then continued, not emptied.
  globalLogger().reset();
  auto logger = globalLogger();
  post(*logger, CLogger::INFO, QStringLiteral("second run"));
  EXPECT_EQ(readFile(m_path.toStdString()),
            kHeader + kHeader + "[INFO] :: " + kTime + " :: [file.cpp:123] :: second run\n\n");
}

TEST_F(CLoggerTest, AuditBuffersByCategory) {
  auto logger = globalLogger();
  // Starts each audit buffer: the version text padded to 122 characters plus two line feeds, 124
  // bytes in all. The cap test counts on the same length.
  const QByteArray versionLine =
      QStringLiteral("VANTIS Version: 2.9.0.0.\"23\"..x64").leftJustified(122).toUtf8() + "\n\n";
  post(*logger, CLogger::INFO, QStringLiteral("info only"));
  // An entry that isn't kept leaves the buffer wholly empty; the version line comes with the first
  // entry that is.
  EXPECT_TRUE(auditBuffer(*logger, 7).isEmpty());

  post(*logger, CLogger::WARN, QStringLiteral("warned"));
  post(*logger, CLogger::INFO, QStringLiteral("service run"), 6);
  post(*logger, CLogger::ERROR, QStringLiteral("component"), 1);
  post(*logger, CLogger::INFO, QStringLiteral("installer"), 8);
  post(*logger, CLogger::INFO, QStringLiteral("not kept"), 5);

  const std::string text = entries();
  const auto entry = [](const char *type, const char *message) {
    return QByteArray::fromStdString(std::string(type) + " :: " + kTime + " :: [file.cpp:123] :: " + message +
                                     "\n\n");
  };
  const QByteArray warned = entry("[WARN]", "warned");
  const QByteArray service = entry("[INFO]", "service run");
  // Buffer 7 takes the warning posted without a category and the entry of category 6, in the order
  // of posting. The error of category 1 goes to a buffer of its own and does not appear here.
  EXPECT_EQ(auditBuffer(*logger, 7), versionLine + warned + service);
  // Asking for 6 or 7 gives the same text, so the two categories share their content.
  EXPECT_EQ(auditBuffer(*logger, 6), auditBuffer(*logger, 7));
  EXPECT_EQ(auditBuffer(*logger, 1), versionLine + entry("[ERROR]", "component"));
  EXPECT_TRUE(auditBuffer(*logger, 8).endsWith("installer\n\n"));
  // Category 5 has no buffer, though its entry is still written to the file, as the loop below
  // checks.
  EXPECT_TRUE(auditBuffer(*logger, 5).isEmpty());
  // Every entry, buffered or not, is in the file.
  for (const char *message : {"info only", "warned", "service run", "component", "installer", "not kept"})
    EXPECT_NE(text.find(message), std::string::npos) << message;
}

TEST_F(CLoggerTest, AuditBufferIsCappedKeepingTheNewestWholeLines) {
  auto logger = globalLogger();
  const QString block = QString(90, 'w') + QLatin1Char('\n');
  // The lines have 90 characters and stay below the wrapping width of 100, so they reach the
  // buffer unchanged and can be recognised after the cut.
  const QString message = block.repeated(100);  // about 9 KB per entry
  // 200 entries of a little over 9100 bytes make about 1.8 MB, which has to be well above the cap
  // for the checks below to mean anything.
  for (int i = 0; i < 200; ++i) post(*logger, CLogger::WARN, QStringLiteral("entry %1\n").arg(i) + message);
  post(*logger, CLogger::WARN, QStringLiteral("last entry"));

  const QByteArray buffer = auditBuffer(*logger, 7);
  EXPECT_LE(buffer.size(), CLoggerPrivate::kAuditBufferCap);
  // The lower limit is about one entry, so trimming may not throw away much more than it has to.
  EXPECT_GT(buffer.size(), CLoggerPrivate::kAuditBufferCap - 10000);
  EXPECT_TRUE(buffer.startsWith("VANTIS Version: "));
  EXPECT_TRUE(buffer.endsWith("last entry\n\n"));
  // The oldest text went by whole lines: what follows the version line is
  // one of the lines that were written.
  const int head = 124;
  // The version line survives the trimming: its 122 characters are followed by the two line feeds
  // at positions 122 and 123, and the kept text starts at 124.
  EXPECT_EQ(buffer.mid(head - 2, 2), "\n\n");
  const QByteArray firstLine = buffer.mid(head, buffer.indexOf('\n', head) - head);
  // The cut may fall in front of a message line, an entry's first line or a blank line. A line
  // that began in the middle would match none of the three.
  EXPECT_TRUE(firstLine == QByteArray(90, 'w') || firstLine.startsWith("[WARN] :: ") || firstLine.isEmpty())
      << firstLine.toStdString();
}

TEST_F(CLoggerTest, BlockFormat) {
  auto logger = globalLogger(CLogger::BLOCK);
  post(*logger, CLogger::INFO, QStringLiteral("one\ntwo"));
  // The first line has neither colons nor brackets around the source and ends with two spaces
  // before its line feed. The message follows under its own title, with its line breaks kept.
  EXPECT_EQ(entries(), "[INFO] " + kTime + " file.cpp:123  \n-- Message --\none\ntwo\n\n");
}

TEST_F(CLoggerTest, TableFormatRunsToTheLongerColumn) {
  auto logger = globalLogger(CLogger::TABLE);
  // The right column is 86 characters wide, so 200 characters fill rows of 86, 86 and 28. With the
  // empty line and the last word that makes five rows, more than the left column needs.
  post(*logger, CLogger::INFO, QString(200, 'm') + QStringLiteral("\n\nend"));
  const std::string text = entries();
  std::vector<std::string> rows;
  // Splits at each line feed without keeping it. A blank line after the entry would count as
  // another row, so the expected six also show that the closing rule ends it.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    rows.push_back(text.substr(start, end - start));
  // Left: type, time, source, component; right: 86 + 86 + 28 characters, an empty line, "end".
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], "| [INFO]                        || " + std::string(86, 'm') + " |");
  EXPECT_EQ(rows[1], "| " + kTime + "   || " + std::string(86, 'm') + " |");
  EXPECT_EQ(rows[2],
            "| file.cpp:123                  || " + std::string(28, 'm') + std::string(58, ' ') + " |");
  // The left cells run out before the right ones and are filled with spaces, which keeps the
  // borders in line.
  EXPECT_EQ(rows[3], "|                               || " + std::string(86, ' ') + " |");
  EXPECT_EQ(rows[4], "|                               || end" + std::string(83, ' ') + " |");
  EXPECT_EQ(rows[5], std::string(123, '='));
}

TEST_F(CLoggerTest, ColumnAccessors) {
  CLogger logger;
  logger.setColumnLength(1, 50);
  logger.setColumnLength(2, 70);
  // Column 0 has its length of 33 without being set. Index 2 reads as 0 even after a length was
  // set for it, so 0 and 1 are the columns that exist.
  EXPECT_EQ(logger.getColumnLength(0), 33);
  EXPECT_EQ(logger.getColumnLength(1), 50);
  EXPECT_EQ(logger.getColumnLength(2), 0);
}

// ---- Opening log files safely ----

TEST_F(CLoggerTest, NewLogFileIsPrivate) {
  auto logger = globalLogger();
  struct stat st;
  // lstat() looks at the path itself, so a link in its place would not pass with the mode of its
  // target.
  ASSERT_EQ(lstat(m_path.toStdString().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CLoggerTest, LinksAndForeignFilesAreNotOpened) {
  const std::string target = m_folder + "/victim";
  // The content shows whether the file was touched: opening it as a log would add a header to it.
  writeFile(target, "precious");
  CLogger logger(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
  logger.initialize();

  ASSERT_EQ(symlink(target.c_str(), m_path.toStdString().c_str()), 0);
  EXPECT_FALSE(logger.registerLogFile(m_path, QStringLiteral("VANTIS Log")));
  EXPECT_EQ(readFile(target), "precious");

  const std::string fifo = m_folder + "/fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing normally waits until a reader appears. There is none here, so the
  // logger has to refuse it without blocking, or the test would hang.
  EXPECT_FALSE(logger.registerLogFile(QString::fromStdString(fifo), QStringLiteral("VANTIS Log")));

  // Here the link is in the folder part of the path and the file itself does not exist. The folder
  // behind it would be accepted under its real name, so the link alone is the reason for the
  // refusal.
  const std::string linkedFolder = vantis::rootedPath(std::string("/var/tmp/linked"));
  ASSERT_EQ(symlink(m_folder.c_str(), linkedFolder.c_str()), 0);
  EXPECT_FALSE(
      logger.registerLogFile(QString::fromStdString(linkedFolder + "/other.log"), QStringLiteral("t")));
  EXPECT_FALSE(fileExists(m_folder + "/other.log"));
  // The link lies outside m_folder, so the clean-up in SetUp() does not reach it, and a leftover
  // would make symlink() fail in a later run under the same root.
  unlink(linkedFolder.c_str());
}

TEST_F(CLoggerTest, FolderWritableByOthersIsRefused) {
  // 0770 lets the group write and 0703 lets others write, so each of the two bits is tested
  // without the other.
  for (const mode_t mode : {0770, 0703}) {
    chmod(m_folder.c_str(), mode);
    CLogger logger(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
    logger.initialize();
    EXPECT_FALSE(logger.registerLogFile(m_path, QStringLiteral("VANTIS Log"))) << std::oct << mode;
    // The folder is judged before the file is created, so a refusal leaves nothing behind.
    EXPECT_FALSE(fileExists(m_path.toStdString()));
  }
}

// ---- Two threads ----

TEST_F(CLoggerTest, TwoThreadsNeverInterleaveWithinAnEntry) {
  auto logger = globalLogger();
  constexpr int kEntries = 400;
  auto writer = [&logger, this](char letter) {
    // Several wrapped lines per entry, all of one letter.
    const QString message =
        QString(250, QLatin1Char(letter)) + QLatin1Char('\n') + QString(120, QLatin1Char(letter));
    // Warnings also go to the audit buffer, so the threads compete for that as well as for the
    // file.
    for (int i = 0; i < kEntries; ++i) post(*logger, CLogger::WARN, message);
  };
  std::thread first(writer, 'a');
  std::thread second(writer, 'b');
  // Both threads use the logger by reference, so they must end before it is destroyed and before
  // the file is read.
  first.join();
  second.join();

  const std::string text = entries();
  const std::string lead = "[WARN] :: " + kTime + " :: [file.cpp:123] :: ";
  int counts[2] = {0, 0};
  size_t start = 0;
  while (start < text.size()) {
    // The messages contain no empty line, so the first blank line is the end of an entry.
    const size_t end = text.find("\n\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated entry at " << start;
    const std::string entry = text.substr(start, end + 2 - start);
    ASSERT_EQ(entry.compare(0, lead.size(), lead), 0) << entry;
    const char letter = entry[lead.size()];
    ASSERT_TRUE(letter == 'a' || letter == 'b') << entry;
    std::string expected = lead;
    // The 250 letters wrap to 100, 100 and 50, and the 120 after the line break to 100 and 20. A
    // single letter of the other thread in between makes the comparison fail.
    for (const int length : {100, 100, 50, 100, 20})
      expected += std::string(static_cast<size_t>(length), letter) + "\n";
    ASSERT_EQ(entry, expected + "\n");
    ++counts[letter - 'a'];
    start = end + 2;
  }
  // Whole entries are not enough: the counts show that none was lost or written twice.
  EXPECT_EQ(counts[0], kEntries);
  EXPECT_EQ(counts[1], kEntries);
}
