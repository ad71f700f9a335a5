#pragma once
// CAuditLog: the program's audit events and buffered warnings, mirrored onto
// the host's syslog (ident "auditLog", facility LOG_LOCAL1) and into the
// controller's event log, where the program is the feeder "VANTIS".
//
// Owned by the logger's private part and used only under the logger's lock.
// Its own diagnostics go to the main log through the global logger. No
// failure of the event log reaches the caller beyond the result flag: a text
// that could not be stored stays with the caller for the next attempt.

#include <QByteArray>
#include <QList>
#include <QString>
#include <map>
#include <memory>

#include "qorvasrv/tessar.h"

class CAuditLog {
 public:
  // Targets of a write (bit mask); every caller passes both.
  enum LogMode { SYSLOG = 1, TESSAR = 2 };
  // Passed along by callers and not used.
  enum LogTo { LOG_TO_DEFAULT = 1 };
  enum CodeType {
    COMPONENT_INSTALLATION = 1,
    INFORMATION_EVENT = 2,
    WARNING_EVENT = 3,
    CRITICAL_EVENT = 4,
    ONDEMAND_LOG = 6,
    SERVICE_LOG = 7,
    INSTALLER_LOG = 8,
  };

  // One event code as it is described to the event log.
  struct TessarInitData {
    int severity;
    QString description;
    int code;
    bool registered;
  };

  // One field of a code's records.
  struct QorvaoskelField {
    int type;  // 1 NUL-ended text, 2 two-byte value
    int size;
    const char *name;
  };

  // The event-log class and feeder name.
  static const char *const TESSAR_CLASS_QORVAVANTIS;
  static const char *const LOG_NAME;
  // The installation GUID that every record carries.
  static const char *const INSTALLATION_GUID;

  // Syslog as a seam: tests capture what would go out (no syslog daemon runs
  // there). The default calls openlog/syslog/closelog.
  struct SyslogSink {
    void (*open)(const char *ident, int option, int facility);
    void (*log)(int priority, const char *message);
    void (*close)();
  };
  // Null restores the real syslog. Set it only while no audit log exists.
  static void setSyslogSinkForTesting(const SyslogSink *sink);

  CAuditLog();
  ~CAuditLog();
  CAuditLog(const CAuditLog &) = delete;
  CAuditLog &operator=(const CAuditLog &) = delete;

  // One audit event: to syslog and to the event log as the mode asks. True
  // when the event-log part succeeded.
  bool write(const QString &data, int kind, const QString &component, bool result, int mode, int target);
  // Buffered log text of a category (1, 7, 8) as installation records; true
  // only when every record was stored. When the feeder is not ready, the
  // set-up is run again first.
  bool writeLogger(const QString &text, int category);

  bool isReady() const { return m_ready; }
  // Runs the set-up again when the feeder is not ready; true when ready.
  bool ensureReady();

  // Passwords on command lines ("BXOPASSWORD=...", "--bmcpw ...") and the
  // user name and password of web addresses replaced by the mask.
  static QString redactSecrets(const QString &text);
  // A UTF-8 text cut into pieces of at most `maxBytes` bytes, never inside a
  // character; an empty text gives one empty piece.
  static QList<QByteArray> cutIntoPieces(const QByteArray &utf8, int maxBytes);
  // 1 first of several, 2 in between, 3 the only or the last one.
  static int getFlagValue(int pieceNumber, int pieceCount);
  // The result suffix of a kind (" Installation Success" ...).
  static QString resultSuffix(int kind);

 private:
  enum class FieldOutcome { STORED, FAILED, ABORTED };

  void checkPreReqs();
  void releaseTessar();
  void tessarInit();
  bool initializeTessarLib();
  int allocateClass();
  int registerWithFeeder();
  bool initFeeders();
  void registerCodeType(TessarInitData *initData);
  int describeCode(const TESSAR_CODE_DESCRIPTOR &descriptor);
  FieldOutcome describeFieldDescriptor(TESSAR_CODE_DESCRIPTOR &descriptor, const TessarInitData &initData);
  FieldOutcome uploadFieldDescriptors(TESSAR_CODE_DESCRIPTOR &descriptor, const QorvaoskelField *fields,
                                      int count);
  FieldOutcome uploadSingleFieldDescriptor(TESSAR_CODE_DESCRIPTOR &descriptor);
  int setQorvavantisCode(const TessarInitData &initData);
  int unregisterWithFeeder();
  void terminateTessarLib();
  void cleanup();
  static std::unique_ptr<TessarInitData> generateTessarInitData(int code);
  TessarInitData *codeRecord(int code);

  bool writeToSystemLog(const QString &data, int kind, int target, const QString &component, bool result);
  bool writeInstallLog(const QString &data, int kind, const QString &component, bool result);
  bool retryWriteToTessar(const QString &data, int kind, const QString &component, bool result);
  // A text as event records or as installation records (cut into pieces);
  // true only when every record was stored.
  bool writeToTessar(int kind, const QString &text, bool eventRecord);
  // One record: its code registered, then logged; the event-log result, 1
  // when the code could not be registered.
  int logToTessar(int kind, const QByteArray &piece, const QByteArray &guid, int pieceNumber, int pieceCount,
                  bool eventRecord);
  // The code of a record, 0 when the kind has none.
  int eventCodeOf(int kind) const;
  int installationCodeOf(int kind) const;

  int m_targets = SYSLOG | TESSAR;
  bool m_ready = false;
  bool m_libraryHeld = false;  // InitializeTessarLibrary was called and not yet balanced
  bool m_syslogOpen = false;
  std::map<int, std::unique_ptr<TessarInitData>> m_codes;
  QString m_guid;
  int m_classNumber = 0;
  int m_handle = 0;
};
