/*
 * Writes installation results and logger text to the system log and, as binary records, to Tessar.
 * Set-up goes in a fixed order: syslog, code records, library, class, feeder; m_ready is set only
 * when the last step succeeds. A text is redacted, cut into pieces and logged piece by piece, and
 * the code of a piece is registered just before it is logged. That registration may replace a lost
 * feeder, so m_handle, m_classNumber and m_ready can change in the middle of a write and must be
 * read again after it.
 */
#include "CAuditLog.h"

#include <syslog.h>

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cstring>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"

const char *const CAuditLog::TESSAR_CLASS_QORVAVANTIS = "VANTIS";
const char *const CAuditLog::LOG_NAME = "audit.log";
const char *const CAuditLog::INSTALLATION_GUID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";

namespace {

// Flags and record size of the program's feeder, and the descriptor flags,
// as the controller's event-log interface expects them.
constexpr std::uint32_t kFeederFlags = 0x2000000;
constexpr int kRecordSize = 976;
constexpr std::uint8_t kCodeDescriptorFlags = 0x84;
constexpr std::uint8_t kFieldDescriptorFlags = 0x84 | 0x0C;
// The one result that makes uploadSingleFieldDescriptor register the feeder again; other non-zero
// results are plain failures.
constexpr int kInvalidHandleResult = 5;
// A record holds the GUID, its NUL, the piece and its NUL (installation
// records two leading bytes more) within 976 bytes.
constexpr int kPieceBudget = 971;
constexpr int kMaxDescriptionLength = 87;

// A field's place in the array becomes its index, so the order has to follow the bytes that
// logToTessar lays out: GUID, then text.
const CAuditLog::QorvaoskelField kEventLogFields[] = {
    {1, 0, "Installation GUID"},
    {1, 0, "Event Data"},
};
// These records start with two more bytes, the flags, ahead of the GUID and the text.
const CAuditLog::QorvaoskelField kInstallationLogFields[] = {
    {2, 2, "Installation Flags"},
    {1, 0, "Installation GUID"},
    {1, 0, "Installation Data"},
};

// The order in which the code records are made.
const int kCodes[] = {1, 6, 7, 8, 4, 3, 2};

void realOpen(const char *ident, int option, int facility) {
  openlog(ident, option, facility);
}
void realLog(int priority, const char *message) {
  // The message goes in as an argument, not as the format, so a percent sign in it is printed as
  // it stands.
  syslog(priority, "%s", message);
}
void realClose() {
  closelog();
}
const CAuditLog::SyslogSink kRealSyslog = {realOpen, realLog, realClose};
// The current sink, never null: setSyslogSinkForTesting puts the real one back when it is given
// null.
std::atomic<const CAuditLog::SyslogSink *> g_syslogSink{&kRealSyslog};

const CAuditLog::SyslogSink &syslogSink() {
  return *g_syslogSink.load();
}

void setDescriptorText(TESSAR_CODE_DESCRIPTOR &descriptor, const QByteArray &text) {
  // registerCodeType uses one descriptor for the code and then for each field, so the old text is
  // wiped first; a shorter name would otherwise keep the tail of a longer one.
  std::memset(descriptor.text, 0, sizeof descriptor.text);
  std::memcpy(descriptor.text, text.constData(), std::min<std::size_t>(text.size(), kMaxDescriptionLength));
}

bool isEventLogCode(int code) {
  return code == CAuditLog::INFORMATION_EVENT || code == CAuditLog::WARNING_EVENT ||
         code == CAuditLog::CRITICAL_EVENT;
}

// Picks the message for a code that could not be registered. The branches follow eventCodeOf and
// installationCodeOf, so a new kind has to be added in both places.
QString registrationFailure(bool eventRecord, int kind) {
  if (eventRecord) {
    if (kind == 0) return QStringLiteral("Registering VANTIS Code Type for success, failed");
    if (kind < 0) return QStringLiteral("Registering VANTIS Code Type for failure, failed");
    if (kind == 1) return QStringLiteral("Registering VANTIS Code Type for non-critical, failed");
    return QStringLiteral("Registering VANTIS Code Type for information, failed");
  }
  switch (kind) {
    case 1:
      return QStringLiteral("Registering VANTIS Code Type for component configuration log, failed");
    case 7:
      return CGlobal::isAutoMode() ? QStringLiteral("Registering VANTIS Code Type for service log, failed")
                                   : QStringLiteral("Registering VANTIS Code Type for onDemand log, failed");
    case 8:
      return QStringLiteral("Registering VANTIS Code Type for Installer log, failed");
    default:
      return QStringLiteral("Registering VANTIS Code Type for Installation log, failed");
  }
}

}  // namespace

void CAuditLog::setSyslogSinkForTesting(const SyslogSink *sink) {
  g_syslogSink.store(sink != nullptr ? sink : &kRealSyslog);
}

// A failed set-up does not fail the construction. It leaves m_ready clear, and write or
// writeLogger tries the set-up again.
CAuditLog::CAuditLog() {
  checkPreReqs();
}

CAuditLog::~CAuditLog() {
  cleanup();
}

// ---- set-up and clean-up ----

void CAuditLog::checkPreReqs() {
  // A set-up run again first gives back what the earlier one held, so the
  // library's use count stays balanced and a fresh channel is opened.
  releaseTessar();
  // openlog may keep the pointer to the name instead of copying it, so the name must outlive the
  // connection, as a literal does.
  syslogSink().open("auditLog", LOG_PID | LOG_CONS | LOG_NDELAY, LOG_LOCAL1);
  m_syslogOpen = true;
  m_codes.clear();
  // The new records start out unregistered. Pointers got from codeRecord before this point are
  // dead, so a set-up must not run while one is in use.
  for (const int code : kCodes) m_codes[code] = generateTessarInitData(code);
  tessarInit();
}

void CAuditLog::tessarInit() {
  if (!initializeTessarLib()) {
    VLOG_INFO(QStringLiteral("InitTessarLibrary failed"));
    VLOG_ERROR(QStringLiteral("Initialize tessar lib failed"));
    return;
  }
  initFeeders();
}

// Allocates the class and registers the feeder; false when the class could
// not be allocated (the feeder's failure leaves the ready flag clear).
bool CAuditLog::initFeeders() {
  // Without a class number there is nothing to register a feeder under, so m_ready is left as it
  // was and the caller learns of it by false.
  if (allocateClass() == -1) {
    VLOG_INFO(QStringLiteral("AllocateTessarClass failed"));
    VLOG_ERROR(QStringLiteral("QORVAVANTIS Allocation class Failed"));
    return false;
  }
  const int result = registerWithFeeder();
  // Cleared too when a lost feeder is being replaced, so that the code
  // registration under way stops at once instead of using the bad handle.
  m_ready = result == 0;
  if (result == 0) return true;
  VLOG_INFO(QStringLiteral("RegisterTessarFeeder failed %1").arg(result));
  VLOG_INFO(QStringLiteral("Feeder Registration failed %1").arg(m_handle));
  return true;
}

bool CAuditLog::initializeTessarLib() {
  // Every call raises the library's count, whatever it answers.
  m_libraryHeld = true;
  // This call answers non-zero for success, unlike the feeder and describe calls, where 0 is
  // success.
  return InitializeTessarLibrary() != 0;
}

int CAuditLog::allocateClass() {
  m_classNumber = AllocateTessarClass(TESSAR_CLASS_QORVAVANTIS);
  return m_classNumber == -1 ? -1 : 0;
}

int CAuditLog::registerWithFeeder() {
  return RegisterTessarFeeder(TESSAR_CLASS_QORVAVANTIS, m_classNumber, kFeederFlags, kRecordSize, &m_handle);
}

int CAuditLog::unregisterWithFeeder() {
  // Both values stand for no handle: 0 after a release, -1 while a forgotten feeder is being
  // replaced.
  if (m_handle == 0 || m_handle == -1) return 0;
  const int result = UnregisterTessarFeeder(m_handle);
  if (result != 0) VLOG_INFO(QStringLiteral("UnregisterTessarFeeder failed %1").arg(result));
  m_handle = 0;
  return result;
}

void CAuditLog::terminateTessarLib() {
  TerminateTessarLibrary();
  m_libraryHeld = false;
}

// Gives back what the set-up took, in reverse order: the feeder first, while the library is still
// held, then the library. It may be called repeatedly, because m_libraryHeld lets the termination
// run once for each hold.
void CAuditLog::releaseTessar() {
  if (m_libraryHeld) {
    unregisterWithFeeder();
    terminateTessarLib();
  }
  // Also reached when the library was not held, so no stale handle outlives this call.
  m_handle = 0;
  m_ready = false;
}

void CAuditLog::cleanup() {
  VLOG_INFO(QStringLiteral("In cleanup of AuditLog"));
  if (m_syslogOpen) syslogSink().close();
  m_syslogOpen = false;
  releaseTessar();
}

bool CAuditLog::ensureReady() {
  // Tries one full set-up when the feeder is not ready, then reports the state that this left.
  if (!m_ready) checkPreReqs();
  return m_ready;
}

// Makes the unregistered record of a code, or null for an unknown code. The first number is the
// severity, which registerCodeType puts into the low four bits of the descriptor.
std::unique_ptr<CAuditLog::TessarInitData> CAuditLog::generateTessarInitData(int code) {
  auto make = [code](int severity, const char *description) {
    return std::make_unique<TessarInitData>(
        TessarInitData{severity, QString::fromLatin1(description), code, false});
  };
  switch (code) {
    case COMPONENT_INSTALLATION:
      return make(5, "VANTIS Component Installation Logs");
    case INFORMATION_EVENT:
      return make(3, "VANTIS Information Logs");
    case WARNING_EVENT:
      return make(2, "VANTIS Warning Event");
    case CRITICAL_EVENT:
      return make(1, "VANTIS Critical Event");
    case ONDEMAND_LOG:
      return make(5, "VANTIS OnDemand Logs");
    case SERVICE_LOG:
      return make(5, "VANTIS Service Logs");
    case INSTALLER_LOG:
      return make(5, "VANTIS Installer Logs");
    default:
      return nullptr;
  }
}

// Null for an unknown code; logToTessar relies on that to skip registration and logging. The
// record stays owned by m_codes.
CAuditLog::TessarInitData *CAuditLog::codeRecord(int code) {
  const auto found = m_codes.find(code);
  return found == m_codes.end() ? nullptr : found->second.get();
}

// ---- registering a code ----

void CAuditLog::registerCodeType(TessarInitData *initData) {
  // Registration describes the code, then its fields, then sets the code on the feeder. It counts
  // only when all three succeed.
  if (initData == nullptr) {
    VLOG_INFO(QStringLiteral("tessar init data object is NULL"));
    return;
  }
  TESSAR_CODE_DESCRIPTOR descriptor{};
  descriptor.flags = kCodeDescriptorFlags;
  descriptor.classNumber = static_cast<std::uint8_t>(m_classNumber & 0xFF);
  descriptor.code = static_cast<std::uint8_t>(initData->code);
  // The low four bits hold the severity; uploadFieldDescriptors later fills the high four with the
  // field's type.
  descriptor.severityAndType = static_cast<std::uint8_t>(initData->severity & 0x0F);
  descriptor.reserved6 = 1;
  setDescriptorText(descriptor, initData->description.toUtf8());

  bool described = true;
  const int codeResult = describeCode(descriptor);
  if (codeResult != 0) {
    VLOG_INFO(QStringLiteral("DescribeTessarCode failed %1").arg(codeResult));
    described = false;
  }
  // This overwrites the flags, type, size and text of the descriptor, so the code itself has to be
  // described before it.
  const FieldOutcome fields = describeFieldDescriptor(descriptor, *initData);
  if (fields != FieldOutcome::STORED) described = false;
  // ABORTED means that registering the feeder anew failed and the handle is unusable. After FAILED
  // the handle is still there, so the code is set all the same, though the registration as a whole
  // has failed.
  if (fields != FieldOutcome::ABORTED) {
    const int setResult = setQorvavantisCode(*initData);
    if (setResult != 0) {
      VLOG_INFO(QStringLiteral("SetTessarFeederCode failed %1").arg(setResult));
      described = false;
    }
  }
  if (described) {
    initData->registered = true;
    return;
  }
  // The ready flag goes first, so that this warning starts no hand-over.
  m_ready = false;
  // A code registered earlier keeps its flag through a later failure: it is not warned about
  // again, and logToTessar still tries to log its record.
  if (!initData->registered) VLOG_WARN(QStringLiteral("Describe code failed."));
}

int CAuditLog::describeCode(const TESSAR_CODE_DESCRIPTOR &descriptor) {
  return DescribeTessarCode(m_handle, TESSAR_DESCRIPTOR_SIZE, &descriptor);
}

CAuditLog::FieldOutcome CAuditLog::describeFieldDescriptor(TESSAR_CODE_DESCRIPTOR &descriptor,
                                                           const TessarInitData &initData) {
  // Event codes have two fields and the others three; the choice must agree with the record layout
  // in logToTessar.
  if (isEventLogCode(initData.code))
    return uploadFieldDescriptors(descriptor, kEventLogFields, static_cast<int>(std::size(kEventLogFields)));
  return uploadFieldDescriptors(descriptor, kInstallationLogFields,
                                static_cast<int>(std::size(kInstallationLogFields)));
}

CAuditLog::FieldOutcome CAuditLog::uploadFieldDescriptors(TESSAR_CODE_DESCRIPTOR &descriptor,
                                                          const QorvaoskelField *fields, int count) {
  for (int i = 0; i < count; ++i) {
    descriptor.flags = kFieldDescriptorFlags;
    descriptor.fieldIndex = static_cast<std::uint8_t>(i);
    // The severity is kept and the type goes above it: severity 5 with type 2 gives 0x25.
    descriptor.severityAndType =
        static_cast<std::uint8_t>((descriptor.severityAndType & 0x0F) | ((fields[i].type & 0x0F) << 4));
    descriptor.fieldSize = static_cast<std::uint8_t>(fields[i].size);
    setDescriptorText(descriptor, QByteArray(fields[i].name));
    const FieldOutcome outcome = uploadSingleFieldDescriptor(descriptor);
    // Stops at the first field that is not stored and passes the outcome up, so that
    // registerCodeType can tell ABORTED from FAILED.
    if (outcome != FieldOutcome::STORED) return outcome;
  }
  return FieldOutcome::STORED;
}

CAuditLog::FieldOutcome CAuditLog::uploadSingleFieldDescriptor(TESSAR_CODE_DESCRIPTOR &descriptor) {
  int result = DescribeTessarField(m_handle, TESSAR_DESCRIPTOR_SIZE, &descriptor);
  if (result == kInvalidHandleResult) {
    // The controller forgot the feeder (it restarted): register anew.
    VLOG_INFO(QStringLiteral("UploadFieldDescriptor: Invalid handle; calling InitFeeders"));
    // Marks the handle as gone, so that unregisterWithFeeder would not try to give it back.
    m_handle = -1;
    // Only the class and the feeder are renewed here. A full checkPreReqs would clear m_codes
    // while registerCodeType still holds one of its records.
    if (initFeeders()) {
      if (!m_ready) return FieldOutcome::ABORTED;
      // The new class number may differ from the one already in the descriptor.
      descriptor.classNumber = static_cast<std::uint8_t>(m_classNumber & 0xFF);
      // Tried once more only; a second invalid handle ends as FAILED instead of looping.
      result = DescribeTessarField(m_handle, TESSAR_DESCRIPTOR_SIZE, &descriptor);
    }
  }
  if (result != 0) {
    VLOG_INFO(QStringLiteral("UploadFieldDescriptor: DescribeTessarField failed %1").arg(result));
    return FieldOutcome::FAILED;
  }
  return FieldOutcome::STORED;
}

int CAuditLog::setQorvavantisCode(const TessarInitData &initData) {
  return SetTessarFeederCode(m_handle, initData.code);
}

// ---- writing ----

bool CAuditLog::write(const QString &data, int kind, const QString &component, bool result, int mode,
                      int target) {
  // A target is used only when the caller asks for it and m_targets allows it.
  mode &= m_targets;
  // Redacted before either target sees the text, so the retry below works on the redacted copies
  // too.
  const QString safeData = redactSecrets(data);
  const QString safeComponent = redactSecrets(component);
  // The outcome of the system log does not enter the result, which is true only when Tessar took
  // the text.
  if ((mode & SYSLOG) != 0) writeToSystemLog(safeData, kind, target, safeComponent, result);
  if ((mode & TESSAR) != 0) {
    bool retry = !m_ready;
    if (m_ready) {
      if (writeInstallLog(safeData, kind, safeComponent, result)) return true;
      // A failure that left the feeder ready will not be mended by a new set-up.
      retry = !m_ready;
    }
    // At most one new set-up per write: either the feeder was not ready at the start, or the first
    // attempt lost it.
    if (retry && retryWriteToTessar(safeData, kind, safeComponent, result)) return true;
  }
  VLOG_WARN(QStringLiteral("Log to Tessar failed"));
  return false;
}

bool CAuditLog::writeLogger(const QString &text, int category) {
  // Unlike write, this has no system log to turn to and gives up when one set-up does not help.
  if (!ensureReady()) return false;
  // writeToTessar reads the GUID from the member, so it has to be set before the call.
  m_guid = QString::fromLatin1(INSTALLATION_GUID);
  // Stored as an installation record, not an event, so the category picks its code through
  // installationCodeOf.
  return writeToTessar(category, redactSecrets(text), false);
}

bool CAuditLog::writeToSystemLog(const QString &data, int kind, int target, const QString &component,
                                 bool result) {
  Q_UNUSED(target);
  // For a result only the component and its outcome are logged, such as "nic Installation Success,
  // Reboot Required" for component nic and kind 1; data is left out.
  const QString message = result ? component + resultSuffix(kind) : data;
  syslogSink().log(LOG_INFO, message.toUtf8().constData());
  return true;
}

bool CAuditLog::writeInstallLog(const QString &data, int kind, const QString &component, bool result) {
  m_guid = QString::fromLatin1(INSTALLATION_GUID);
  if (!result) return writeToTessar(kind, data, true);
  // A result makes two records: the outcome as an event, then the details as an installation
  // record. When the event is not stored, the details are not tried.
  if (!writeToTessar(kind, component + resultSuffix(kind), true)) return false;
  return writeToTessar(kind, data, false);
}

bool CAuditLog::retryWriteToTessar(const QString &data, int kind, const QString &component, bool result) {
  // Runs the full set-up whatever m_ready says, which releases the old feeder and library first.
  checkPreReqs();
  return m_ready && writeInstallLog(data, kind, component, result);
}

bool CAuditLog::writeToTessar(int kind, const QString &text, bool eventRecord) {
  const QByteArray guid = m_guid.toUtf8();
  // The GUID has 36 characters, which leaves 971 - 36 = 935 bytes for each piece. The longest
  // record is then 2 + 36 + 1 + 935 + 1 = 975 bytes, within the 976 allowed.
  const QList<QByteArray> pieces = cutIntoPieces(text.toUtf8(), kPieceBudget - guid.size());
  // Every piece is tried; the text counts as stored only when all of them
  // were, so that a caller keeping the text loses nothing.
  bool allStored = true;
  for (int i = 0; i < pieces.size(); ++i) {
    const int result = logToTessar(kind, pieces.at(i), guid, i + 1, pieces.size(), eventRecord);
    VLOG_INFO(QStringLiteral("The return code from Tessar is: %1").arg(result));
    if (result != 0) allStored = false;
  }
  return allStored;
}

int CAuditLog::logToTessar(int kind, const QByteArray &piece, const QByteArray &guid, int pieceNumber,
                           int pieceCount, bool eventRecord) {
  QByteArray record;
  // Only installation records carry the two leading bytes, a zero and the piece's flag; event
  // records start with the GUID.
  if (!eventRecord) {
    record.append('\0');
    record.append(static_cast<char>(getFlagValue(pieceNumber, pieceCount)));
  }
  record += guid;
  record.append('\0');
  record += piece;
  record.append('\0');

  const int code = eventRecord ? eventCodeOf(kind) : installationCodeOf(kind);
  TessarInitData *initData = code != 0 ? codeRecord(code) : nullptr;
  if (initData != nullptr) {
    // Repeated for each piece on purpose of order: a feeder that the controller has forgotten
    // shows up here and is replaced before LogTessarData uses m_handle.
    registerCodeType(initData);
  } else if (eventRecord && kind == 0) {
    VLOG_INFO(QStringLiteral("m_pInfoTessarInitData is NULL"));
  }
  // Starts as a failure, so a missing record or a code that did not register is reported as not
  // stored.
  int result = 1;
  if (initData != nullptr && initData->registered) {
    result = LogTessarData(m_handle, record.constData(), record.size());
  } else if (initData != nullptr) {
    VLOG_INFO(registrationFailure(eventRecord, kind));
  }
  if (result != 0)
    VLOG_INFO(QStringLiteral("Failed to Logged the Message to Tessar with error code %1").arg(result));
  return result;
}

int CAuditLog::eventCodeOf(int kind) const {
  if (kind == 0 || kind == 2) return INFORMATION_EVENT;
  if (kind < 0) return CRITICAL_EVENT;
  if (kind == 1) return WARNING_EVENT;
  // Event kinds above 2 have no code; logToTessar then logs nothing and returns its failure value.
  return 0;
}

int CAuditLog::installationCodeOf(int kind) const {
  switch (kind) {
    case 7:
      // The same kind gets a different code by mode, asked anew for each piece.
      return CGlobal::isAutoMode() ? SERVICE_LOG : ONDEMAND_LOG;
    case 8:
      return INSTALLER_LOG;
    // All remaining kinds, negative ones included, share this code, so details of a failed
    // installation are stored too.
    default:
      return COMPONENT_INSTALLATION;
  }
}

// ---- helpers ----

int CAuditLog::getFlagValue(int pieceNumber, int pieceCount) {
  // A single piece and the last of several both get 3. Three pieces are flagged 1, 2 and 3.
  if (pieceCount <= 1 || pieceNumber >= pieceCount) return 3;
  return pieceNumber == 1 ? 1 : 2;
}

QString CAuditLog::resultSuffix(int kind) {
  if (kind < 0) return QStringLiteral(" Installation Failed");
  switch (kind) {
    case 0:
      return QStringLiteral(" Installation Success");
    case 1:
      return QStringLiteral(" Installation Success, Reboot Required");
    case 2:
      return QStringLiteral(" Installation not needed, Upto Date");
    default:
      // Other kinds add nothing, so the message is the component's name alone.
      return QString();
  }
}

QList<QByteArray> CAuditLog::cutIntoPieces(const QByteArray &utf8, int maxBytes) {
  QList<QByteArray> pieces;
  // A UTF-8 character takes up to four bytes; a smaller budget could not hold one whole.
  const int budget = std::max(maxBytes, 4);
  int pos = 0;
  // The body runs at least once, so an empty text still gives one empty piece and therefore one
  // record.
  do {
    int length = std::min(budget, utf8.size() - pos);
    // With a budget of 4, "abcé" is 5 bytes and the cut would fall inside the é. Backing up by one
    // gives the pieces "abc" and "é".
    if (pos + length < utf8.size()) {
      // Back up to the start of a character: continuation bytes are 10xxxxxx.
      int cut = length;
      while (cut > 0 && (static_cast<unsigned char>(utf8.at(pos + cut)) & 0xC0) == 0x80) --cut;
      // The cut reaches 0 only in malformed text with no character start in reach. The full length
      // is then kept, because a piece of length 0 would never move pos forward.
      if (cut > 0) length = cut;
    }
    pieces += utf8.mid(pos, length);
    pos += length;
  } while (pos < utf8.size());
  return pieces;
}

QString CAuditLog::redactSecrets(const QString &text) {
  // The user name and password of a web address, up to the last "@" of the
  // word (a password may hold "@" itself).
  static const QRegularExpression addressCredentials(
      QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.\\-]*://)[^\\s/@:]*:\\S*@"));
  // key=value and "key": "value" forms of a password-like key.
  static const QRegularExpression passwordValue(
      QStringLiteral("(\\b[A-Za-z_]*(?:password|passwd|passphrase|pwd)[A-Za-z_]*\"?\\s*[=:]\\s*)"
                     "(\"[^\"]*\"|'[^']*'|[^\\s,;&\"']+)"),
      QRegularExpression::CaseInsensitiveOption);
  // Command-line options followed by the password as the next word.
  static const QRegularExpression passwordOption(
      QStringLiteral("((?:^|\\s)--?(?:bmcpw|password|passwd|pw)\\s+)(\\S+)"),
      QRegularExpression::CaseInsensitiveOption);
  QString safe = text;
  safe.replace(addressCredentials, QStringLiteral("\\1") + REPLACINGSTRING);
  // A quoted value is replaced whole, quotes and inner spaces included; an unquoted one ends at a
  // space, comma, semicolon, ampersand or quote.
  safe.replace(passwordValue, QStringLiteral("\\1") + REPLACINGSTRING);
  // Here the secret is the word after the option, as in "--pw abc"; the option and the space
  // before the word are kept.
  safe.replace(passwordOption, QStringLiteral("\\1") + REPLACINGSTRING);
  return safe;
}
