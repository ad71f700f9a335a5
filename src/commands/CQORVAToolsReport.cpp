/*
 * Builds the status report in two passes and prints it. printResults first lets readStatusFields
 * fill a label-to-value record from the metadata and the controller, then displayStatusFields
 * prints that record in a fixed order, and last the request state picks an inventory view. The two
 * passes share only the labels, so a label must be spelled the same in both. The request status is
 * kept in a member that the task line, the operation line and the choice of view all use, so
 * reading must come first. Lines go straight to the console or collect in a buffer for the report
 * file.
 */
#include "commands/CQORVAToolsReport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "LocalWriteFailures.h"
#include "ReadLimits.h"
#include "RetCode.h"
#include "SameWord.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const int kColumnWidth = 40;
const QString kSeparatorLine = QStringLiteral("--------------------");
const QString kRoot = QStringLiteral("CVANTISData");
const QString kSettings = QStringLiteral("CVANTISSettingsData");
const QString kManagerSettings = QStringLiteral("QorvaServerSettings");
const QString kTaskSettings = QStringLiteral("tasksettings");

using vantis::same;

QString boolText(bool value, const char *onTrue, const char *onFalse) {
  return QString::fromLatin1(value ? onTrue : onFalse);
}

// An ISO 8601 date-time; one without a zone designator is UTC.
QDateTime parseUtc(const QString &text) {
  QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODate);
  // Relabels the clock reading as UTC without shifting it: "2024-05-01T10:00:00" stays 10:00.
  // Converting it instead would move the time by the host's own offset and spoil the minute count
  // in scheduleStatusText.
  if (time.isValid() && time.timeSpec() == Qt::LocalTime) time.setTimeSpec(Qt::UTC);
  return time;
}

}  // namespace

CQORVAToolsReport::CQORVAToolsReport(CVANTISMetadataInterface &metadataInterface, const QString &filePath,
                                     bool toFile)
    : m_metadataInterface(metadataInterface), m_reportFilePath(filePath), m_printToFile(toFile) {
  // The defaults must be in the record before any reading, because readStatusFields leaves a label
  // alone when its source has no value.
  initializeReportContent();
}

CQORVAToolsReport::~CQORVAToolsReport() {
  QString error;
  // Last chance for the collected lines when the caller did not save them. A failure here has
  // nobody to go to, so a caller that wants the reason must call saveReportFile itself.
  if (m_printToFile && !m_fileSaved) saveReportFile(error);
}

bool CQORVAToolsReport::saveReportFile(QString &error) {
  // Set before the write, so it means "save was attempted": after a failed save the destructor
  // does not try again behind the caller's back.
  m_fileSaved = true;
  if (CGlobal::writeToFile(QString::fromUtf8(m_fileText), m_reportFilePath, false)) return true;
  error = vantis::lastWriteError();
  return false;
}

// ---------------------------------------------------------------------------
// Report lines

QString CQORVAToolsReport::formatReportLine(const QString &label, const QString &value) {
  // Both values go into one arg() call, so a "%2" inside a label is not taken for a place marker.
  // "Task Status" has 11 characters and gets 29 dots; a value longer than 40 characters simply
  // makes the line longer.
  return QStringLiteral("%1: %2").arg(label.leftJustified(kColumnWidth, QLatin1Char('.')),
                                      value.leftJustified(kColumnWidth, QLatin1Char(' ')));
}

void CQORVAToolsReport::printReportMessage(const QString &text) {
  // In console mode each line is out at once and the buffer stays empty; in file mode nothing is
  // visible until the save.
  if (!m_printToFile) {
    CGlobal::printOnConsole(text, true);
    return;
  }
  m_fileText += text.toUtf8();
  m_fileText += '\n';
}

void CQORVAToolsReport::displayOneLine(const QString &label, const QString &value, bool separator) {
  if (separator) printReportMessage(kSeparatorLine);
  printReportMessage(formatReportLine(label, value));
}

void CQORVAToolsReport::displayOneLineComponentReport(const QString &label) {
  bool found = false;
  // The found flag is not looked at, so a line is printed whether or not the label was ever set.
  // Callers that want a line left out must test for it first, as displayStatusFields does for
  // some.
  displayOneLine(label, mp_reportContent->gs(label, found), false);
}

// ---------------------------------------------------------------------------
// The whole report

void CQORVAToolsReport::printResults(bool specialEnvironment) {
  // This sets m_requestStatus, which both the display and the view choice below rely on.
  readStatusFields(specialEnvironment);
  displayStatusFields();
  // In this mode the report ends with the status lines; no inventory view is chosen or read.
  if (m_metadataInterface.isOstrelMode()) {
    VLOG_INFO(QStringLiteral("Ostrel Mode : Fetch Bxo task queue directly"));
    return;
  }
  const QStringList messageIds = CVANTISMetadataInterface::getAddMsgIDStrList(
      m_metadataInterface.getHIntentList(kSettings, "AdditionalMessageIDs"));
  QString retryId;
  CGlobal::getRedfishMessageID(rc::kRetryStageAtScheduleTime, retryId);

  const QString &state = m_requestStatus;
  bool hasView = true;
  FormatType view = DeploymentView;
  if (same(state, "Staged") || same(state, "Installing")) {
    view = StagingView;
  } else if (same(state, "Scheduled")) {
    // A scheduled request has staging results to show, unless its messages hold the ID for a
    // staging retry at the scheduled time; then no inventory part follows.
    hasView = !messageIds.contains(retryId, Qt::CaseInsensitive);
    view = StagingView;
  } else {
    // These states get no inventory part. A state named nowhere here, "Activating" for example,
    // keeps the initial choice, the deployment view.
    for (const char *none : {"Idle", "Pending", "Staging", "StageFailed", "ScheduleFailed"})
      if (same(state, QLatin1String(none))) hasView = false;
  }
  if (hasView && readInventoryReport(view)) displayInventoryReport(view);
}

// ---------------------------------------------------------------------------
// Status fields

void CQORVAToolsReport::initializeReportContent() {
  mp_reportContent = QSharedPointer<CHIntent>(new CHIntent());
  // Reading only ever changes this to "Yes", so the "No" shown for an ordinary request comes from
  // here.
  mp_reportContent->amm("Force Deploy", "No");
  for (const char *label :
       {"System Update Manager", "Update Manager URL", "Task Status", "Baseline URI", "Baseline Version",
        "Mode of Operation", "Optional Components", "Scheduled Status", "Current Bxo Time in UTC"})
    mp_reportContent->amm(QLatin1String(label), QString());
}

void CQORVAToolsReport::readConfigureTaskStates(const HIntentList &tasks, QString &biosState,
                                                QString &storageState) {
  for (const HSharedPtr &task : tasks) {
    bool found = false;
    const HSharedPtr properties = task.isNull() ? HSharedPtr() : task->gh("Properties", found);
    const HSharedPtr baseline =
        properties.isNull() ? HSharedPtr() : properties->gh("BaselineSettings", found);
    // Also covers a null task and one without properties, since each lookup above passes its null
    // on. Past this line properties is known to be non-null, which the TaskResults lookup needs.
    if (baseline.isNull()) continue;
    const QString type = baseline->gs("Type", found);
    if (!found) continue;
    const HSharedPtr results = properties->gh("TaskResults", found);
    // A task without results yields an empty state, and it still replaces the state of an earlier
    // task of the same type; formatTaskStatus then shows it as "N/A".
    const QString taskState = results.isNull() ? QString() : results->gs("TaskState", found);
    if (same(type, "BIOS")) biosState = taskState;
    if (same(type, "STORAGE")) storageState = taskState;
  }
}

QString CQORVAToolsReport::formatTaskStatus(const QString &biosState, const QString &storageState,
                                            const QString &deployState) {
  const QString bios =
      biosState.isEmpty() ? QStringLiteral("Bios:N/A; ") : QStringLiteral("Bios:%1; ").arg(biosState);
  const QString storage = storageState.isEmpty() ? QStringLiteral("LocalStorage:N/A; ")
                                                 : QStringLiteral("LocalStorage:%1; ").arg(storageState);
  // The first two pieces are joined after they are filled in, so their text is never used as a
  // template. "Completed", an empty storage state and "Staged" give "Bios:Completed;
  // LocalStorage:N/A; Deploy:Staged".
  return bios + storage + QStringLiteral("Deploy:%1").arg(deployState);
}

QString CQORVAToolsReport::taskStatus(bool specialEnvironment) {
  if (m_metadataInterface.isOstrelMode())
    return QStringLiteral("To get the Bxo Queued Update Deploy status, refer the Inventory Report");
  QString biosState;
  QString storageState;
  // Configure tasks are read only in the special environment; elsewhere both states stay empty and
  // show as "N/A".
  if (specialEnvironment)
    readConfigureTaskStates(m_metadataInterface.getHIntentList(kTaskSettings, "TaskSettings"), biosState,
                            storageState);
  return formatTaskStatus(biosState, storageState, m_requestStatus);
}

void CQORVAToolsReport::readStatusFields(bool specialEnvironment) {
  CHIntent &content = *mp_reportContent;
  // Must come before taskStatus, which puts this member into the "Deploy" part of the line.
  m_requestStatus = m_metadataInterface.getString(kSettings, "RequestStatus");
  content.amm("Task Status", taskStatus(specialEnvironment));

  const QString requestor = m_metadataInterface.getString(kRoot, "OperationRequestor");
  VLOG_INFO(QStringLiteral("State = %1 Update Manager = %2").arg(m_requestStatus, requestor));
  if (same(requestor, "QORVATollis")) {
    // displayStatusFields compares with this spaced form to decide whether the URL and deploy type
    // lines appear, so the two texts must change together.
    content.amm("System Update Manager", "QORVA Tollis");
    const QString applianceUri = m_metadataInterface.getString(kManagerSettings, "ApplianceUri");
    if (!applianceUri.isEmpty()) content.amm("Update Manager URL", applianceUri);
    content.amm("Deploy Type", m_metadataInterface.getString(kManagerSettings, "InstallType"));
  } else {
    content.amm("System Update Manager", requestor);
  }
  content.amm("Staging Directory", m_metadataInterface.getString(kRoot, "StagingDirectory"));

  // A copy for display: the stored address keeps its credentials.
  QString baselineUri = m_metadataInterface.getString(kSettings, "UriBaseline");
  CGlobal::maskUsernameAndPassword(baselineUri);
  content.amm("Baseline URI", baselineUri);
  const QString version = m_metadataInterface.getString(kSettings, "UriBaselineVersion");
  content.amm("Baseline Version", version.isEmpty() ? QStringLiteral("Waiting for staging") : version);
  content.amm("Mode of Operation", m_metadataInterface.getString(kRoot, "Mode"));
  content.amm("Polling Interval In Minutes",
              m_metadataInterface.getInteger(kRoot, "PollingIntervalInMinutes"));

  // The local store gives the settings' nested records as fresh records, so
  // whether one exists is asked of the copy itself.
  bool found = false;
  const HSharedPtr options = m_metadataInterface.hasMember(kSettings, "InstallationOptions")
                                 ? m_metadataInterface.getHIntent(kSettings, "InstallationOptions")
                                 : HSharedPtr();
  // Either flag alone is enough for "Yes".
  if (!options.isNull() && (options->gb("Rewrite", found) || options->gb("Downgrade", found)))
    content.amm("Force Deploy", "Yes");

  const HSharedPtr optional = m_metadataInterface.hasMember(kSettings, "OptionalComponents")
                                  ? m_metadataInterface.getHIntent(kSettings, "OptionalComponents")
                                  : HSharedPtr();
  if (!optional.isNull()) {
    QStringList names;
    for (const char *name : {"ZARN", "SNMP", "WBEM"})
      if (optional->gb(QLatin1String(name), found)) names << QLatin1String(name);
    // "None" means the record exists with no flag set; without a record the line keeps its empty
    // default. With ZARN and WBEM set the value is "ZARN,WBEM".
    content.amm("Optional Components",
                names.isEmpty() ? QStringLiteral("None") : names.join(QLatin1Char(',')));
  }

  readScheduleFields();
  const bool queuedUpdates = m_metadataInterface.getBool(kSettings, "EnableBxoQueuedUpdates");
  content.amm("EnableBxoQueuedUpdates", queuedUpdates);
  readUserActionNeeded(specialEnvironment);
  // The progress message is read only while a phase is running, with queued updates off and
  // outside the special environment. Otherwise the record gets no "Current Operation Status", and
  // the display leaves that line out.
  if (!queuedUpdates && !specialEnvironment &&
      (m_requestStatus == QLatin1String("Staging") || m_requestStatus == QLatin1String("Installing") ||
       m_requestStatus == QLatin1String("Activating")))
    readCurrentOperationStatus();
  readControllerSecurity();
}

void CQORVAToolsReport::readScheduleFields() {
  const HSharedPtr schedule = m_metadataInterface.hasMember(kSettings, "Schedule")
                                  ? m_metadataInterface.getHIntent(kSettings, "Schedule")
                                  : HSharedPtr();
  if (schedule.isNull()) {
    VLOG_INFO(QStringLiteral("Schedule is null"));
    return;
  }
  bool found = false;
  const QString scheduled = schedule->gs("DateTime", found);
  // Without a date the record gets no scheduled time, and displayStatusFields skips the whole
  // schedule group on that sign.
  if (scheduled.isEmpty()) return;
  mp_reportContent->amm("Scheduled Time in UTC",
                        QStringLiteral("%1(+15 minutes window to execute the schedule)").arg(scheduled));
  const QString now = m_metadataInterface.getBxoCurrentTime();
  mp_reportContent->amm("Current Bxo Time in UTC", now);
  mp_reportContent->amm("Scheduled Status",
                        scheduleStatusText(schedule->gs("ScheduleStatus", found), scheduled, now));
}

QString CQORVAToolsReport::scheduleStatusText(const QString &status, const QString &scheduled,
                                              const QString &now) const {
  // Only a waiting schedule is measured against the clock; any other status is shown as stored.
  if (!same(status, "Waiting")) return status;
  const QDateTime due = parseUtc(scheduled);
  const QDateTime current = parseUtc(now);
  // A time that cannot be read counts as due now.
  const qint64 minutes = due.isValid() && current.isValid() ? current.secsTo(due) / 60 : 0;
  if (minutes >= 1)
    return QStringLiteral("%1 (%2 minutes remaining until deployment)").arg(status).arg(minutes);
  // Because of the rounding toward zero, 15 minutes 59 seconds late still gives -15 and counts as
  // inside the window; at 16 minutes the schedule is reported as missed.
  if (minutes >= -15)
    return QStringLiteral(
               "%1 (%2 minutes have passed since the scheduled time, schedule will be executed in next "
               "polling "
               "interval)")
        .arg(status)
        .arg(-minutes);
  return QStringLiteral(
      "Missed (More than 15 minutes have passed since the scheduled time, schedule could not be honored)");
}

void CQORVAToolsReport::readUserActionNeeded(bool specialEnvironment) {
  const int mode = m_metadataInterface.getUpdateMode();
  VLOG_INFO(QStringLiteral("Update mode = %1").arg(mode));
  // Update modes in this range double as return codes: each has a registry entry, and its
  // resolution from the program's own registry is the advice. The mode-and-state rules are then
  // not asked.
  if (mode >= 86 && mode <= 91) {
    const QString key = convertRetCodeToMessageID(mode);
    VLOG_INFO(QStringLiteral("Message code = %1").arg(key));
    mp_reportContent->amm("User Action Needed", getResolutionForMessageID(key, false, false));
    return;
  }
  QString text;
  // A 0 with the text untouched means that no rule applied, so an empty action is stored. On 1
  // nothing is stored at all.
  if (getUserActionNeededFromModeAndState(specialEnvironment, text) == 0)
    mp_reportContent->amm("User Action Needed", text);
}

void CQORVAToolsReport::readCurrentOperationStatus() {
  const HIntentList messages =
      m_metadataInterface.getHIntentList(QStringLiteral("Settings"), "AdditionalMessageIDs");
  // Only the first message is used; any that follow do not affect this line.
  if (messages.isEmpty() || messages.first().isNull()) return;
  bool found = false;
  const QString messageId = messages.first()->gs("MessageID", found);
  if (messageId.isEmpty()) return;
  QString key;
  bool own = false;
  splitMessageId(messageId, key, own);
  // A success message describes no operation in progress, so the line is left out.
  if (key == convertRetCodeToMessageID(rc::kSuccess)) return;
  QStringList arguments = messages.first()->gsl("MessageArgs", found);
  // The progress message carries the whole progress record; its text takes
  // the last three values.
  if (key.contains(QLatin1String("ComponentDeploymentInProgress")) && arguments.size() > 3)
    arguments = arguments.mid(arguments.size() - 3);
  mp_reportContent->amm("Current Operation Status",
                        fillArguments(getResolutionForMessageID(key, true, !own), arguments));
}

void CQORVAToolsReport::readControllerSecurity() {
  CRISAdapter &rest = m_metadataInterface.restClient();
  QString security = QStringLiteral("None");
  if (rest.getSecurityStatus(security) == 0) mp_reportContent->amm("Bxo Security Mode", security);
  bool certificateLogin = false;
  bool strictMode = false;
  // Returning here keeps the two initial false values from being reported as "Off" when the
  // controller gave no answer.
  if (rest.getCACStatus(certificateLogin, strictMode) != 0) return;
  mp_reportContent->amm("Bxo CAC Smartcard Authentication", boolText(certificateLogin, "On", "Off"));
  mp_reportContent->amm("Bxo CAC Strict Mode", boolText(strictMode, "On", "Off"));
}

void CQORVAToolsReport::displayStatusFields() {
  const bool queueMode = m_metadataInterface.isOstrelMode();
  bool found = false;
  const auto text = [this, &found](const char *label) {
    return mp_reportContent->gs(QLatin1String(label), found);
  };

  displayOneLineComponentReport("System Update Manager");
  if (same(text("System Update Manager"), "QORVA Tollis")) {
    displayOneLineComponentReport("Update Manager URL");
    displayOneLineComponentReport("Deploy Type");
  }
  displayOneLineComponentReport("Task Status");
  displayOneLineComponentReport("Staging Directory");
  // In the controller-queue mode the two baseline lines are left out, though their values were
  // read.
  if (!queueMode) {
    displayOneLineComponentReport("Baseline URI");
    displayOneLineComponentReport("Baseline Version");
  }
  for (const char *label :
       {"Mode of Operation", "Polling Interval In Minutes", "Force Deploy", "Optional Components"})
    displayOneLineComponentReport(QLatin1String(label));
  // The scheduled time decides for the whole group, since readScheduleFields sets it before the
  // other two. The current time gets a line only when the controller supplied one.
  if (!text("Scheduled Time in UTC").isEmpty()) {
    displayOneLineComponentReport("Scheduled Status");
    displayOneLineComponentReport("Scheduled Time in UTC");
    if (!text("Current Bxo Time in UTC").isEmpty()) displayOneLineComponentReport("Current Bxo Time in UTC");
  }
  displayOneLineComponentReport("EnableBxoQueuedUpdates");
  displayOneLineComponentReport("User Action Needed");
  // Shown only when readCurrentOperationStatus stored a text, unlike the lines around it, which
  // appear even without a value.
  if (mp_reportContent->hasMember("Current Operation Status"))
    displayOneLineComponentReport("Current Operation Status");
  displayOneLineComponentReport("Bxo Security Mode");
  if (CGlobal::g_isSerak10orHigher) {
    displayOneLineComponentReport("Bxo CAC Smartcard Authentication");
    displayOneLineComponentReport("Bxo CAC Strict Mode");
  }
}

// ---------------------------------------------------------------------------
// Message registries

void CQORVAToolsReport::splitMessageId(const QString &messageId, QString &key, bool &own) {
  // With empty parts kept, the split gives at least one part even for an empty ID, so last() and
  // first() are valid. "VANTIS.1.0.Success" gives the key "Success" and counts as the program's
  // own; an ID without dots is its own key.
  const QStringList parts = messageId.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  key = parts.last();
  own = same(parts.first(), "QORVAVANTIS") || same(parts.first(), "VANTIS");
}

QString CQORVAToolsReport::fillArguments(const QString &text, const QStringList &arguments) {
  // Matches %1 to %99; "%0" and a lone "%" are plain text.
  static const QRegularExpression marker(QStringLiteral("%([1-9][0-9]?)"));
  // The markers are those of the registry text alone, filled in one pass: an
  // argument is data from the update manager or the controller, and a "%2"
  // inside it (a file name with "%20", say) must not be filled in turn.
  // Arguments beyond the text's markers are dropped.
  QList<int> numbers;
  for (auto it = marker.globalMatch(text); it.hasNext();) {
    const int number = it.next().captured(1).toInt();
    if (!numbers.contains(number)) numbers.append(number);
  }
  // Arguments go to markers by rank, not by number: in "%5 after %2" the first argument fills %2
  // and the second fills %5. A marker that occurs twice gets the same value both times.
  std::sort(numbers.begin(), numbers.end());
  QHash<int, QString> values;
  for (int i = 0; i < numbers.size() && i < arguments.size(); ++i) values.insert(numbers[i], arguments[i]);
  QString filled;
  int copied = 0;
  for (auto it = marker.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    const auto value = values.constFind(match.captured(1).toInt());
    // No argument is left for this marker. As copied does not move, the marker itself goes out
    // unchanged with the next stretch of text.
    if (value == values.constEnd()) continue;
    filled += text.mid(copied, match.capturedStart() - copied) + *value;
    copied = match.capturedEnd();
  }
  return filled + text.mid(copied);
}

QString CQORVAToolsReport::registryPath(bool fromStagingRegistry) {
  if (fromStagingRegistry)
    return QDir(m_metadataInterface.getString(kRoot, "StagingDirectory")).filePath(OSKEL_REGISTRY_EN);
  QDir programFolder = CGlobal::g_vantisBinDir;
  // A relative folder would be resolved against the current working directory, so the folder of
  // the running executable, with links resolved, takes its place.
  if (!programFolder.isAbsolute())
    programFolder.setPath(QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).path());
  return QDir::cleanPath(programFolder.filePath(REGISTRY_EN));
}

QString CQORVAToolsReport::getResolutionForMessageID(const QString &messageKey, bool withMessage,
                                                     bool fromStagingRegistry) {
  // The registry is read and parsed anew on each call. Every failure below logs its own reason and
  // returns an empty text, so callers see no difference between a missing file, a broken one and
  // an unknown key.
  const QString path = registryPath(fromStagingRegistry);
  // The staged catalogue is the bundle's: it is read whole only when of a sane size.
  QByteArray content;
  const vantis::WholeRead read = vantis::readWholeFile(path, content);
  if (read == vantis::WholeRead::TooLarge) {
    VLOG_ERROR(QStringLiteral("The file %1 is larger than %2 bytes; it is not read")
                   .arg(path)
                   .arg(vantis::kLargestFileReadWhole));
    return QString();
  }
  if (read != vantis::WholeRead::Read) {
    VLOG_ERROR(QStringLiteral("Reading Contents from file %1 failed").arg(path));
    return QString();
  }
  const HSharedPtr registry = CHIntent::toHIntentFromJson(QString::fromUtf8(content));
  if (registry.isNull()) {
    VLOG_ERROR(QStringLiteral("Could not convert JSON content from %1 to HIntent").arg(path));
    return QString();
  }
  bool found = false;
  const HSharedPtr messages = registry->gh("Messages", found);
  if (messages.isNull()) {
    VLOG_ERROR(QStringLiteral("File %1 does not contain 'Messages' section").arg(path));
    return QString();
  }
  // An empty key is not looked up but handled as an unknown one.
  const HSharedPtr entry = messageKey.isEmpty() ? HSharedPtr() : messages->gh(messageKey, found);
  if (entry.isNull()) {
    VLOG_ERROR(QStringLiteral("File %1 does not contain %2 code").arg(path, messageKey));
    return QString();
  }
  QString result = entry->gs("Resolution", found);
  if (withMessage) {
    const QString message = entry->gs("Message", found);
    // A resolution of "None" is dropped only when the message is there to stand alone; without the
    // message, "None" itself is returned. The two texts are joined with nothing between them, so
    // any space must come from the registry.
    result = same(result, "None") ? message : message + result;
  }
  VLOG_INFO(QStringLiteral("Resolution message is%1").arg(result));
  return result;
}
