// The audit log against the simulated controller: audit events on syslog
// (captured) and as event-log records, buffered log text handed over in
// pieces with their flags, the flush, a controller that goes away and comes
// back, and secrets kept out of both.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <QString>
#include <cstring>
#include <string>
#include <vector>

#include "../sim/BxoSimHarness.h"
#include "CAuditLog.h"
#include "CGlobal.h"
#include "CLogger.h"
#include "CLoggerPrivate.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::BxoSimHarness;
using vantis::test::readFile;

namespace {

const std::string kGuid = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

struct SyslogCapture {
  std::string ident;
  int option = -1;
  int facility = -1;
  int opens = 0;
  int closes = 0;
  std::vector<std::pair<int, std::string>> messages;
};
SyslogCapture g_syslog;

void captureOpen(const char *ident, int option, int facility) {
  g_syslog.ident = ident;
  g_syslog.option = option;
  g_syslog.facility = facility;
  ++g_syslog.opens;
}
void captureLog(int priority, const char *message) {
  g_syslog.messages.emplace_back(priority, message);
}
void captureClose() {
  ++g_syslog.closes;
}
const CAuditLog::SyslogSink kCapture = {captureOpen, captureLog, captureClose};

// One record of the simulator's event file.
struct Event {
  int code;
  std::string data;
};

std::vector<Event> eventsOf(const BxoSimHarness &sim) {
  std::vector<Event> events;
  for (const std::string &line : sim.events())
    events.push_back({std::stoi(BxoSimHarness::jsonField(line, "code")),
                      BxoSimHarness::unhex(BxoSimHarness::jsonField(line, "data"))});
  return events;
}

std::string eventRecord(const std::string &text) {
  return kGuid + std::string(1, '\0') + text + std::string(1, '\0');
}

std::string installationRecord(int flag, const std::string &text) {
  return std::string(1, '\0') + std::string(1, static_cast<char>(flag)) + eventRecord(text);
}

// The text of an installation record, after the flags, GUID and NUL.
std::string pieceOf(const Event &event) {
  const std::size_t head = 2 + kGuid.size() + 1;
  if (event.data.size() < head + 1) return std::string();
  return event.data.substr(head, event.data.size() - head - 1);
}

std::vector<std::string> linesOf(const std::string &path) {
  std::vector<std::string> lines;
  const std::string text = readFile(path);
  std::size_t start = 0, end = 0;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool isWholeUtf8(const std::string &bytes) {
  const QByteArray utf8(bytes.data(), static_cast<int>(bytes.size()));
  return QString::fromUtf8(utf8).toUtf8() == utf8 && !QString::fromUtf8(utf8).contains(QChar(0xFFFD));
}

}  // namespace

// Friend of CLogger: reaches the audit buffers of its private part.
class CAuditLogTest : public testing::Test {
 protected:
  void SetUp() override {
    g_syslog = SyslogCapture();
    CAuditLog::setSyslogSinkForTesting(&kCapture);
    m_folder = vantis::rootedPath(std::string("/var/tmp/vantis"));
    vantis::test::makeDirs(m_folder);
    chmod(m_folder.c_str(), 0700);
    m_path = QString::fromStdString(m_folder + "/vantis_1.log");
    m_logger = std::make_unique<CLogger>(QStringLiteral("Global"), 1, true, false, CLogger::SINGLE_LINE);
    ASSERT_TRUE(m_logger->initialize());
    ASSERT_TRUE(m_logger->registerLogFile(m_path, QStringLiteral("VANTIS Log")));
    CGlobal::gp_logger = m_logger.get();
    CGlobal::g_gLogFilepath = m_path;
    CGlobal::isAuto = false;
  }
  void TearDown() override {
    m_logger.reset();
    CGlobal::gp_logger = nullptr;
    CGlobal::isAuto = false;
    CAuditLog::setSyslogSinkForTesting(nullptr);
  }

  QByteArray auditBuffer(int category) const { return m_logger->mp_private->auditBuffer(category); }
  qint64 droppedBytes(int category) const { return m_logger->mp_private->droppedAuditBytes(category); }
  std::string mainLog() const { return readFile(m_path.toStdString()); }
  void post(CLogger::LogType type, const QString &message, int category = 0) {
    m_logger->postLog(m_path, type, QByteArray("file.cpp"), 1, message, category, 3);
  }
  void startSimAndAuditLog() {
    ASSERT_TRUE(m_sim.start()) << m_sim.log();
    m_logger->postLogsToYARRO();  // nothing buffered: only sets up the audit log
  }

  vantis::test::ScopedEnv m_scale{"VANTIS_TIME_SCALE", "100"};
  BxoSimHarness m_sim;
  std::string m_folder;
  QString m_path;
  std::unique_ptr<CLogger> m_logger;
};

TEST_F(CAuditLogTest, ResultEventsGoToSyslogAndAsEventAndInstallationRecords) {
  startSimAndAuditLog();
  EXPECT_EQ(g_syslog.ident, "auditLog");
  EXPECT_EQ(g_syslog.option, LOG_PID | LOG_CONS | LOG_NDELAY);
  EXPECT_EQ(g_syslog.facility, LOG_LOCAL1);
  const struct Case {
    int kind;
    const char *summary;
    int eventCode;
  } cases[] = {
      {0, "Driver X Installation Success", 2},
      {-1, "Driver X Installation Failed", 4},
      {1, "Driver X Installation Success, Reboot Required", 3},
      {2, "Driver X Installation not needed, Upto Date", 2},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(m_sim.controlOk("events-clear"));
    g_syslog.messages.clear();
    m_logger->postEventLog(QStringLiteral("component log of Driver X"), c.kind, QStringLiteral("Driver X"),
                           true);
    ASSERT_EQ(g_syslog.messages.size(), 1u) << c.kind;
    EXPECT_EQ(g_syslog.messages[0].first, LOG_INFO);
    EXPECT_EQ(g_syslog.messages[0].second, c.summary);
    const std::vector<Event> events = eventsOf(m_sim);
    ASSERT_EQ(events.size(), 2u) << c.kind;
    EXPECT_EQ(events[0].code, c.eventCode);
    EXPECT_EQ(events[0].data, eventRecord(c.summary));
    EXPECT_EQ(events[1].code, 1);
    EXPECT_EQ(events[1].data, installationRecord(3, "component log of Driver X"));
  }

  // Without the result flag the data text is one event record.
  ASSERT_TRUE(m_sim.controlOk("events-clear"));
  m_logger->postEventLog(QStringLiteral("service registered"), 2, QString(), false);
  EXPECT_EQ(g_syslog.messages.back().second, "service registered");
  std::vector<Event> events = eventsOf(m_sim);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 2);
  EXPECT_EQ(events[0].data, eventRecord("service registered"));

  // A kind without an event code: syslog only, and the failure is logged.
  ASSERT_TRUE(m_sim.controlOk("events-clear"));
  m_logger->postEventLog(QStringLiteral("details"), 5, QStringLiteral("Driver Y"), true);
  EXPECT_EQ(g_syslog.messages.back().second, "Driver Y");
  EXPECT_TRUE(eventsOf(m_sim).empty());
  const std::string log = mainLog();
  EXPECT_NE(log.find("Failed to Logged the Message to Tessar with error code 1"), std::string::npos);
  EXPECT_NE(log.find("Log to Tessar failed"), std::string::npos);
}

TEST_F(CAuditLogTest, CodesAndFieldsAreDescribedWithTheirLayouts) {
  startSimAndAuditLog();
  m_logger->postEventLog(QStringLiteral("details"), 0, QStringLiteral("Driver X"), true);
  struct Described {
    int what;
    std::string bytes;
  };
  std::vector<Described> described;
  for (const std::string &line : linesOf(m_sim.stateDir() + "/descriptors.jsonl"))
    described.push_back({std::stoi(BxoSimHarness::jsonField(line, "what")),
                         BxoSimHarness::unhex(BxoSimHarness::jsonField(line, "data"))});
  // Information code 2 with two fields, then installation code 1 with three.
  ASSERT_EQ(described.size(), 3u + 4u);
  const std::string classByte = described[0].bytes.substr(1, 1);
  const struct Expected {
    int what;
    std::uint8_t flags, code, index, severityAndType, size;
    const char *text;
  } expected[] = {
      {2, 0x84, 2, 0, 0x03, 0, "VANTIS Information Logs"},
      {3, 0x8C, 2, 0, 0x13, 0, "Installation GUID"},
      {3, 0x8C, 2, 1, 0x13, 0, "Event Data"},
      {2, 0x84, 1, 0, 0x05, 0, "VANTIS Component Installation Logs"},
      {3, 0x8C, 1, 0, 0x25, 2, "Installation Flags"},
      {3, 0x8C, 1, 1, 0x15, 0, "Installation GUID"},
      {3, 0x8C, 1, 2, 0x15, 0, "Installation Data"},
  };
  for (std::size_t i = 0; i < described.size(); ++i) {
    const std::string &d = described[i].bytes;
    const Expected &e = expected[i];
    ASSERT_EQ(d.size(), 96u) << i;
    EXPECT_EQ(described[i].what, e.what) << i;
    EXPECT_EQ(static_cast<std::uint8_t>(d[0]), e.flags) << i;
    EXPECT_EQ(d.substr(1, 1), classByte) << i;
    EXPECT_EQ(static_cast<std::uint8_t>(d[2]), e.code) << i;
    EXPECT_EQ(static_cast<std::uint8_t>(d[3]), e.index) << i;
    EXPECT_EQ(static_cast<std::uint8_t>(d[4]), e.severityAndType) << i;
    EXPECT_EQ(static_cast<std::uint8_t>(d[5]), e.size) << i;
    EXPECT_EQ(d[6], 1) << i;
    EXPECT_EQ(d[7], 0) << i;
    EXPECT_EQ(d.substr(8, 87), std::string(e.text) + std::string(87 - std::strlen(e.text), '\0')) << i;
    EXPECT_EQ(d[95], 0) << i;
  }
}

TEST_F(CAuditLogTest, LongEntryIsHandedOverInPiecesCutOnCharacterBoundaries) {
  startSimAndAuditLog();
  CGlobal::isAuto = true;
  // Multi-byte characters make the byte count differ from the character
  // count, and some fall on a piece boundary.
  QString message;
  for (int i = 0; i < 60; ++i) message += QStringLiteral("Übergröße-€ %1 of the long warning text ").arg(i);
  post(CLogger::WARN, message);
  EXPECT_TRUE(auditBuffer(7).isEmpty());

  const std::vector<Event> events = eventsOf(m_sim);
  ASSERT_GE(events.size(), 3u);
  std::string joined;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event &e = events[i];
    EXPECT_EQ(e.code, 7) << i;
    ASSERT_LE(e.data.size(), 976u) << i;
    EXPECT_EQ(e.data[0], 0) << i;
    const int flag = i == 0 ? 1 : (i + 1 == events.size() ? 3 : 2);
    EXPECT_EQ(e.data[1], flag) << i;
    EXPECT_EQ(e.data.substr(2, kGuid.size() + 1), kGuid + std::string(1, '\0')) << i;
    EXPECT_EQ(e.data.back(), '\0') << i;
    const std::string piece = pieceOf(e);
    EXPECT_LE(piece.size(), 935u) << i;
    if (i + 1 < events.size()) {
      EXPECT_GT(piece.size(), 930u) << i;
    }
    EXPECT_TRUE(isWholeUtf8(piece)) << i;
    joined += piece;
  }
  // The pieces together are the buffered text: the version line and the
  // entry as it stands in the log file.
  const std::string versionLine = "VANTIS Version: 2.9.0.0.\"23\"..x64";
  ASSERT_EQ(joined.substr(0, versionLine.size()), versionLine);
  const std::size_t entryStart = joined.find("[WARN]");
  ASSERT_NE(entryStart, std::string::npos);
  EXPECT_NE(mainLog().find(joined.substr(entryStart)), std::string::npos);

  // The same in an on-demand run goes under code 6.
  CGlobal::isAuto = false;
  ASSERT_TRUE(m_sim.controlOk("events-clear"));
  post(CLogger::ERROR, message);
  const std::vector<Event> onDemand = eventsOf(m_sim);
  ASSERT_FALSE(onDemand.empty());
  for (const Event &e : onDemand) EXPECT_EQ(e.code, 6);
}

TEST_F(CAuditLogTest, ThresholdIsMoreThan1024BytesAndInfoIsNeverBuffered) {
  startSimAndAuditLog();
  post(CLogger::INFO, QString(3000, QLatin1Char('i')));
  EXPECT_TRUE(auditBuffer(7).isEmpty());
  EXPECT_TRUE(eventsOf(m_sim).empty());
  // Fill the category-8 buffer to exactly 1024 bytes: no hand-over yet.
  // Entries stay below the wrapping width, so their size is overhead + text.
  post(CLogger::INFO, QStringLiteral("first"), 8);
  int size = auditBuffer(8).size();
  post(CLogger::INFO, QString(50, QLatin1Char('y')), 8);
  const int overhead = auditBuffer(8).size() - size - 50;
  while (1024 - auditBuffer(8).size() > overhead + 100) post(CLogger::INFO, QString(50, QLatin1Char('y')), 8);
  size = auditBuffer(8).size();
  post(CLogger::INFO, QString(1024 - size - overhead, QLatin1Char('y')), 8);
  ASSERT_EQ(auditBuffer(8).size(), 1024);
  EXPECT_TRUE(eventsOf(m_sim).empty());
  post(CLogger::INFO, QStringLiteral("z"), 8);
  EXPECT_TRUE(auditBuffer(8).isEmpty());
  const std::vector<Event> events = eventsOf(m_sim);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, 8);
}

TEST_F(CAuditLogTest, FlushSendsEveryBufferInItsOrder) {
  ASSERT_TRUE(m_sim.start()) << m_sim.log();
  post(CLogger::INFO, QStringLiteral("installer step"), 8);
  post(CLogger::ERROR, QStringLiteral("staging failed"));
  post(CLogger::INFO, QStringLiteral("component configured"), 1);
  post(CLogger::INFO, QStringLiteral("on-demand note"), 6);
  // No audit log exists yet: nothing was handed over.
  EXPECT_TRUE(eventsOf(m_sim).empty());

  m_logger->postLogsToYARRO();
  const std::vector<Event> events = eventsOf(m_sim);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].code, 1);
  EXPECT_NE(pieceOf(events[0]).find("component configured"), std::string::npos);
  EXPECT_EQ(events[1].code, 6);
  EXPECT_NE(pieceOf(events[1]).find("staging failed"), std::string::npos);
  EXPECT_NE(pieceOf(events[1]).find("on-demand note"), std::string::npos);
  EXPECT_EQ(events[2].code, 8);
  EXPECT_NE(pieceOf(events[2]).find("installer step"), std::string::npos);
  for (const int category : {1, 7, 8}) EXPECT_TRUE(auditBuffer(category).isEmpty()) << category;
}

TEST_F(CAuditLogTest, WithTheControllerAwayWorkGoesOnBoundedAndNothingThatFitsIsLost) {
  startSimAndAuditLog();
  ASSERT_TRUE(m_sim.stop());

  // Events still reach syslog; the event-log part fails quietly.
  m_logger->postEventLog(QStringLiteral("service started"), 2, QString(), false);
  EXPECT_EQ(g_syslog.messages.back().second, "service started");
  for (int i = 0; i < 200; ++i) post(CLogger::WARN, QStringLiteral("kept warning %1").arg(i));
  m_logger->postLogsToYARRO();
  EXPECT_TRUE(auditBuffer(7).contains("kept warning 0\n"));
  EXPECT_TRUE(auditBuffer(7).contains("kept warning 199\n"));

  // The controller is back: the next flush delivers every kept entry once.
  ASSERT_TRUE(m_sim.start(false)) << m_sim.log();
  m_logger->postLogsToYARRO();
  EXPECT_TRUE(auditBuffer(7).isEmpty());
  std::string delivered;
  for (const Event &e : eventsOf(m_sim))
    if (e.code == 6) delivered += pieceOf(e);
  for (int i = 0; i < 200; ++i) {
    const std::string line = "kept warning " + std::to_string(i) + "\n";
    const std::size_t at = delivered.find(line);
    EXPECT_NE(at, std::string::npos) << i;
    EXPECT_EQ(delivered.find(line, at + 1), std::string::npos) << i;
  }
}

TEST_F(CAuditLogTest, BufferStaysCappedWhileTheControllerIsAwayAndTheDropIsCounted) {
  startSimAndAuditLog();
  ASSERT_TRUE(m_sim.stop());
  const QString filler(900, QLatin1Char('w'));
  // About 3 MiB of warnings: three times the cap.
  for (int i = 0; i < 3300; ++i) post(CLogger::WARN, QStringLiteral("%1 %2").arg(i).arg(filler));
  m_logger->postLogsToYARRO();
  EXPECT_LE(auditBuffer(7).size(), CLoggerPrivate::kAuditBufferCap);
  EXPECT_GT(droppedBytes(7), 2 * 1024 * 1024);
  EXPECT_TRUE(auditBuffer(7).contains("3299 www"));
  EXPECT_FALSE(auditBuffer(7).contains("\n0 www"));
  EXPECT_NE(mainLog().find("Audit buffer of category 7 is full; dropping its oldest entries"),
            std::string::npos);

  ASSERT_TRUE(m_sim.start(false)) << m_sim.log();
  m_logger->postLogsToYARRO();
  EXPECT_TRUE(auditBuffer(7).isEmpty());
  EXPECT_EQ(droppedBytes(7), 0);
  EXPECT_NE(mainLog().find("bytes of the oldest audit text of category 7 while the event log was away"),
            std::string::npos);
}

TEST_F(CAuditLogTest, ARestartedControllerGetsTheFeederRegisteredAgain) {
  startSimAndAuditLog();
  m_logger->postEventLog(QStringLiteral("before"), 2, QString(), false);
  // The restarted controller has forgotten the class and the feeder.
  ASSERT_TRUE(m_sim.restart()) << m_sim.log();
  m_logger->postEventLog(QStringLiteral("after"), 2, QString(), false);
  const std::vector<Event> events = eventsOf(m_sim);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].data, eventRecord("before"));
  EXPECT_EQ(events[1].data, eventRecord("after"));
}

TEST_F(CAuditLogTest, AFeederThatCannotBeRegisteredAgainEndsTheCodeRegistrationAtOnce) {
  startSimAndAuditLog();
  // The code description passes, its first field finds the feeder gone, and
  // the new registration is refused.
  ASSERT_TRUE(m_sim.injectFault("status service=17 sub=4 param=0 count=1"));
  ASSERT_TRUE(m_sim.injectFault("status service=17 sub=4 param=5 count=1"));
  ASSERT_TRUE(m_sim.injectFault("status service=17 sub=1 param=9 count=1"));
  m_logger->postEventLog(QStringLiteral("after"), 2, QString(), false);

  // Nothing more is tried on the lost feeder: the registration fails there
  // and then, and the fresh set-up stores the event.
  const std::string log = mainLog();
  const std::size_t refused = log.find("Feeder Registration failed");
  const std::size_t failed = log.find("Describe code failed.");
  ASSERT_NE(refused, std::string::npos);
  ASSERT_NE(failed, std::string::npos);
  const std::string between = log.substr(refused, failed - refused);
  EXPECT_EQ(between.find("DescribeTessarField failed"), std::string::npos) << between;
  EXPECT_EQ(between.find("SetTessarFeederCode failed"), std::string::npos) << between;
  const std::vector<Event> events = eventsOf(m_sim);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, eventRecord("after"));
}

TEST_F(CAuditLogTest, NoSecretReachesSyslogOrTheEventLog) {
  startSimAndAuditLog();
  const QString commandLine = QStringLiteral(
      "vantis /set BXOUSERNAME=admin BXOPASSWORD=Secr3t! "
      "baselineuri=https://repouser:P@ss:w0rd@repo.example/b.iso "
      "HTTP://other:Hunter2@host/x.iso");
  const QString component = QStringLiteral("installer --bmcuser admin --bmcpw Tr0ub4dor");
  m_logger->postEventLog(commandLine, 0, component, true);
  m_logger->postEventLog(commandLine, 2, QString(), false);
  post(CLogger::WARN,
       QStringLiteral("rejected: ") + commandLine + QStringLiteral(" {\"password\":\"J5on!\"}"));
  m_logger->postLogsToYARRO();

  std::string seen;
  for (const auto &message : g_syslog.messages) seen += message.second + "\n";
  const std::vector<Event> events = eventsOf(m_sim);
  ASSERT_GE(events.size(), 4u);
  for (const Event &e : events) seen += e.data + "\n";
  for (const char *secret : {"Secr3t!", "P@ss", "w0rd", "repouser", "Hunter2", "Tr0ub4dor", "J5on!"})
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret;
  EXPECT_NE(seen.find("BXOPASSWORD=<********>"), std::string::npos);
  EXPECT_NE(seen.find("https://<********>repo.example/b.iso"), std::string::npos);
  EXPECT_NE(seen.find("--bmcpw <********>"), std::string::npos);
  EXPECT_NE(seen.find("BXOUSERNAME=admin"), std::string::npos);
}

TEST(CAuditLogPieces, CutByBytesOnCharacterBoundaries) {
  const struct Case {
    const char *what;
    QByteArray text;
    int maxBytes;
    std::vector<int> sizes;
  } cases[] = {
      {"empty", QByteArray(), 935, {0}},
      {"exactly one piece", QByteArray(935, 'a'), 935, {935}},
      {"one byte more", QByteArray(936, 'a'), 935, {935, 1}},
      {"two-byte character across the cut", QByteArray(934, 'a') + "\xC3\xA9" + "b", 935, {934, 3}},
      {"three-byte character across the cut", QByteArray(933, 'a') + "\xE2\x82\xAC" + "b", 935, {933, 4}},
  };
  for (const Case &c : cases) {
    const QList<QByteArray> pieces = CAuditLog::cutIntoPieces(c.text, c.maxBytes);
    ASSERT_EQ(pieces.size(), static_cast<int>(c.sizes.size())) << c.what;
    QByteArray joined;
    for (int i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].size(), c.sizes[static_cast<std::size_t>(i)]) << c.what << " " << i;
      joined += pieces[i];
    }
    EXPECT_EQ(joined, c.text) << c.what;
  }
  EXPECT_EQ(CAuditLog::getFlagValue(1, 1), 3);
  EXPECT_EQ(CAuditLog::getFlagValue(1, 3), 1);
  EXPECT_EQ(CAuditLog::getFlagValue(2, 3), 2);
  EXPECT_EQ(CAuditLog::getFlagValue(3, 3), 3);
}

TEST(CAuditLogSecrets, OnlyPasswordsAndAddressCredentialsAreMasked) {
  const struct Case {
    const char *text;
    const char *masked;
  } cases[] = {
      {"https://repo.example/b.iso", "https://repo.example/b.iso"},
      {"https://host/path@tag", "https://host/path@tag"},
      {"mail user@example.com", "mail user@example.com"},
      {"BXOUSERNAME=admin mode=AutoStage", "BXOUSERNAME=admin mode=AutoStage"},
      {"ftp://u:p@h/x", "ftp://<********>h/x"},
      {"password = 'a b' rest", "password = <********> rest"},
      {"?user=a&pwd=x&next=1", "?user=a&pwd=<********>&next=1"},
      {"privatekeypassword: \"k\"", "privatekeypassword: <********>"},
      {"-password abc def", "-password <********> def"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CAuditLog::redactSecrets(QString::fromUtf8(c.text)).toStdString(), c.masked) << c.text;
}
