/*
 * Translates the controller's replies about update tasks and their components into the records the
 * queue pass works on, and sends patches and download requests to the controller. A task is read
 * in two steps: its own members are copied first, then the component it points to is fetched, with
 * retries, and stored inside the same record. Small typed readers stand between reply and record
 * and drop values of the wrong kind, so a member absent from the record was either missing or
 * unusable. Calls that reach the controller need a REST adapter and return 1 without one; 0 means
 * success.
 */
#include "CBXOUpdateTask.h"

#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <limits>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"

namespace {

// Five attempts have four pauses between them, so an unreachable component holds up the caller for
// 20 seconds plus the time of the requests.
const int kComponentAttempts = 5;
const int kComponentRetrySleepMs = 5000;

// The position in each of these tables is the numeric value of the matching enum, so texts and
// enumerators have to stay in the same order. Entry 0 is the fallback in both directions:
// "inprogress" gives 2, and a text not listed gives 0.
const char *const kTaskStateTexts[] = {"Unknown",  "Pending", "InProgress",
                                       "Complete", "Expired", "Exception"};
const char *const kActivatesTexts[] = {"unknown", "Immediately", "AfterReboot", "AfterDeviceReset",
                                       "AfterHardPowerCycle"};
const char *const kCriticalityTexts[] = {"unknown", "Optional", "Recommended", "Critical"};

// The value of the first text from index 1 on that equals the text (any
// case); 0 for every other text, the empty one included.
template <std::size_t N>
int valueOfText(const char *const (&texts)[N], const QString &text) {
  for (std::size_t i = 1; i < N; ++i)
    if (text.compare(QLatin1String(texts[i]), Qt::CaseInsensitive) == 0) return static_cast<int>(i);
  return 0;
}

// A value outside the table, negative ones included, gives the text of entry 0 and does not read
// past the end.
template <std::size_t N>
QString textOfValue(const char *const (&texts)[N], int value) {
  const bool known = value > 0 && static_cast<std::size_t>(value) < N;
  return QLatin1String(texts[known ? value : 0]);
}

// A member's value as text; false when it is missing or is no single value.
bool anyTextOf(const CHIntent &record, const QString &key, QString &text) {
  bool ok = false;
  const QString value = record.gs(key, ok);
  if (ok) text = value;
  return ok;
}

// Stricter than anyTextOf(): an empty text counts as missing. On false the caller's variable keeps
// its old value.
bool textOf(const CHIntent &record, const QString &key, QString &text) {
  QString value;
  if (!anyTextOf(record, key, value) || value.isEmpty()) return false;
  text = value;
  return true;
}

// Writes nothing for a missing or empty text, so the target gets no empty member.
void copyText(const CHIntent &from, const QString &key, CHIntent &to, const QString &member) {
  QString value;
  if (textOf(from, key, value)) to.amm(member, value);
}

// A whole number stored as a number, or as a text of one; false otherwise
// (a fraction, a text of something else, a record or a list).
bool wholeNumberOf(const CHIntent &record, const QString &key, long long &number) {
  bool ok = false;
  switch (record.type(key)) {
    case QMetaType::LongLong:
    case QMetaType::Int:
      number = record.gll(key, ok);
      return ok;
    // A number may be held as a double: 3.0 is taken as 3, while 3.5 is refused and not rounded.
    case QMetaType::Double: {
      const double value = record.gd(key, ok);
      // 2^63: the first double beyond what a long long holds.
      if (!ok || !std::isfinite(value) || value != std::floor(value) ||
          std::fabs(value) >= 9223372036854775808.0)
        return false;
      // The range test has to come first, because converting a double that a long long cannot hold
      // is undefined behaviour.
      number = static_cast<long long>(value);
      return true;
    }
    case QMetaType::QString:
      // Spaces around the digits are ignored: " 12 " gives 12, while "12.5" and an empty text
      // fail.
      number = record.gs(key, ok).trimmed().toLongLong(&ok);
      return ok;
    default:
      return false;
  }
}

// A list of texts; a single text counts as a list of one. False when the
// member is missing, holds something else or the list is empty.
bool textListOf(CHIntent &record, const QString &key, QStringList &list) {
  // Changes the record itself, turning a single value into a list, which is why the record is not
  // const here.
  record.changeBasicToList(key);
  bool ok = false;
  const QStringList value = record.gsl(key, ok);
  if (!ok || value.isEmpty()) return false;
  list = value;
  return true;
}

// Who may apply a component, in the program's own words for the two parties
// it knows.
QStringList renamedUpdaters(QStringList updaters) {
  // Works on its own copy of the list; names other than these two pass unchanged. Only a
  // component's list goes through here, so a task's own updatableby keeps the controller's words.
  for (QString &entry : updaters) {
    if (entry.compare(QLatin1String("Bmc"), Qt::CaseInsensitive) == 0)
      entry = QStringLiteral("BXO");
    else if (entry.compare(QLatin1String("RuntimeAgent"), Qt::CaseInsensitive) == 0)
      entry = QStringLiteral("OSKEL/VANTIS");
  }
  return updaters;
}

// Seconds a Wait item asks for: a number, or a text of digits, 0 or more.
bool waitSecondsOf(const CHIntent &record, QString &seconds) {
  long long value = 0;
  // Texts are tested apart from wholeNumberOf(), which would accept a sign; here "-5" fails the
  // pattern.
  if (record.type(QStringLiteral("WaitTimeSeconds")) == QMetaType::QString) {
    bool ok = false;
    const QString text = record.gs(QStringLiteral("WaitTimeSeconds"), ok).trimmed();
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!ok || !digits.match(text).hasMatch()) return false;
    value = text.toLongLong(&ok);
    // The pattern sets no limit on length, so a run of digits too long for a long long is caught
    // here.
    if (!ok) return false;
  } else if (!wholeNumberOf(record, QStringLiteral("WaitTimeSeconds"), value) || value < 0) {
    return false;
  }
  // Stored in plain form, so "007" becomes "7".
  seconds = QString::number(value);
  return true;
}

// The target keys are the ones the queue pass asks for, so renaming one here breaks its readers
// without a compile error. Members the reply lacks are left out, except for the timeout.
void writeItemMembers(CHIntent &reply, CHIntent &item) {
  QString uri;
  const bool hasUri = textOf(reply, ODATA_ID, uri);
  // The prefix T marks a task, as C marks a component in getComponentData(). The URI without a
  // prefix is kept under uri.
  if (hasUri) item.amm(QStringLiteral("id"), QStringLiteral("T") + uri);
  copyText(reply, QStringLiteral("Name"), item, QStringLiteral("name"));
  copyText(reply, QStringLiteral("Filename"), item, QStringLiteral("Filename"));
  long long timeout = 0;
  if (!wholeNumberOf(reply, QStringLiteral("ExecutionTimeoutMinutes"), timeout) || timeout <= 0 ||
      timeout > std::numeric_limits<int>::max())
    timeout = 0;
  // Written in every case. 0 stands for missing, negative or larger than an int, and the queue
  // pass turns it into its default limit.
  item.amm(QStringLiteral("executiontimeoutminutes"), static_cast<int>(timeout));
  QString state;
  // An empty state text is stored as value 0, while a missing one leaves the member out. The queue
  // pass treats both as unknown.
  if (anyTextOf(reply, QStringLiteral("State"), state))
    item.amm(QStringLiteral("state"), static_cast<int>(CBXOUpdateTask::getaTaskStateFromString(state)));
  QStringList updaters;
  if (textListOf(reply, QStringLiteral("UpdatableBy"), updaters))
    item.amm(QStringLiteral("updatableby"), updaters);
  copyText(reply, QStringLiteral("Command"), item, QStringLiteral("command"));
  if (hasUri) item.amm(QStringLiteral("uri"), uri);
  copyText(reply, QStringLiteral("Created"), item, QStringLiteral("date"));
  copyText(reply, QStringLiteral("Modified"), item, QStringLiteral("modified"));
  copyText(reply, QStringLiteral("StartAfter"), item, QStringLiteral("scheduledatetime"));
  copyText(reply, QStringLiteral("ResultLog"), item, QStringLiteral("resultlog"));
  bool found = false;
  const HSharedPtr result = reply.gh(QStringLiteral("Result"), found);
  if (found && !result.isNull()) item.amm(QStringLiteral("result"), result, false);
  copyText(reply, QStringLiteral("CurrentTime"), item, QStringLiteral("CurrentTime"));
  // The same start time is stored above as scheduledatetime; both keys have to be filled.
  copyText(reply, QStringLiteral("StartAfter"), item, QStringLiteral("StartAfter"));
  copyText(reply, QStringLiteral("Expire"), item, QStringLiteral("Expire"));
  QString waitSeconds;
  if (waitSecondsOf(reply, waitSeconds)) item.amm(QStringLiteral("waittimeseconds"), waitSeconds);
}

}  // namespace

CBXOUpdateTask::CBXOUpdateTask() {
  initialize();
}

// The adapter is only borrowed: the destructor leaves it alone, so it must outlive this object.
CBXOUpdateTask::CBXOUpdateTask(CRISAdapter &risAdapter) : mp_risAdapter(&risAdapter), m_ownsAdapter(false) {
  initialize();
}

CBXOUpdateTask::~CBXOUpdateTask() {
  if (m_ownsAdapter && mp_risAdapter != nullptr) delete mp_risAdapter;
}

void CBXOUpdateTask::initialize() {}

// The URI serves only the log message; nothing is sent here.
bool CBXOUpdateTask::hasAdapter(const QString &uri) const {
  if (mp_risAdapter != nullptr) return true;
  VLOG_ERROR(QStringLiteral("No REST client to reach %1 on the controller").arg(uri));
  return false;
}

// The caller's pointer is replaced by a new record first, so it is not null even after a failure.
// A nonzero result may also come from the component alone, in which case the task's own members
// are already filled in.
RetCode CBXOUpdateTask::getUpdateTaskQueueItem(const QString &itemUri, QSharedPointer<CHIntent> &item) {
  item = HSharedPtr::create();
  if (!hasAdapter(itemUri)) return 1;
  HSharedPtr reply;
  QString etag;
  const RetCode result = mp_risAdapter->executeRawGetCommand(itemUri, reply, etag);
  if (result != 0) return result;
  if (reply.isNull()) return 1;
  VLOG_DEBUG(QStringLiteral("Content of : %1").arg(itemUri));
  VLOG_DEBUG(QStringLiteral("%1").arg(reply->toJsonFromHIntent()));
  writeItemMembers(*reply, *item);

  // A task without a component URI is complete as it is, as a wait or a reset may well be, so this
  // is no error.
  if (reply->type(QStringLiteral("Component")) != QMetaType::QString) return 0;
  QString componentUri;
  if (!textOf(*reply, QStringLiteral("Component"), componentUri)) return 0;
  RetCode componentResult = 0;
  readComponentWithRetries(componentUri, *item, componentResult);
  return componentResult;
}

void CBXOUpdateTask::readComponentWithRetries(const QString &componentUri, CHIntent &item, RetCode &result) {
  // One record serves all attempts. getComponentData() writes to it only after a good reply, so a
  // failed attempt leaves nothing behind.
  const HSharedPtr component = HSharedPtr::create();
  for (int attempt = 1; attempt <= kComponentAttempts; ++attempt) {
    result = getComponentData(componentUri, component);
    if (result == 0) {
      item.amm(QStringLiteral("component"), component, false);
      return;
    }
    // No pause after the last attempt; result keeps its error code and the item gets no component
    // member.
    if (attempt == kComponentAttempts) return;
    CGlobal::sleep(kComponentRetrySleepMs);
    VLOG_ERROR(QStringLiteral("Component URI [%1] is unavailable, retry count %2, total waited time=%3\n")
                   .arg(componentUri)
                   .arg(attempt)
                   .arg(attempt * kComponentRetrySleepMs / 1000));
  }
}

// Adds to the record it is given and does not clear it first, so the caller should pass a new one.
// Nothing is written unless the request succeeded.
RetCode CBXOUpdateTask::getComponentData(const QString &componentUri,
                                         const QSharedPointer<CHIntent> &component) {
  if (component.isNull()) {
    VLOG_ERROR(QStringLiteral("No record to read the component %1 into").arg(componentUri));
    return 1;
  }
  if (!hasAdapter(componentUri)) return 1;
  HSharedPtr reply;
  QString etag;
  const RetCode result = mp_risAdapter->executeRawGetCommand(componentUri, reply, etag);
  if (result != 0) return result;
  if (reply.isNull()) return 1;

  CHIntent &to = *component;
  QString uri;
  if (textOf(*reply, ODATA_ID, uri)) to.amm(QStringLiteral("id"), QStringLiteral("C") + uri);
  copyText(*reply, QStringLiteral("Name"), to, QStringLiteral("name"));
  copyText(*reply, QStringLiteral("Filename"), to, QStringLiteral("filename"));
  copyText(*reply, QStringLiteral("Version"), to, QStringLiteral("version"));
  bool ok = false;
  const bool locked = reply->gb(QStringLiteral("Locked"), ok);
  if (ok) to.amm(QStringLiteral("locked"), locked);
  copyText(*reply, QStringLiteral("ComponentType"), to, QStringLiteral("componenttype"));
  copyText(*reply, QStringLiteral("ComponentUri"), to, QStringLiteral("componenturi"));
  QString text;
  if (anyTextOf(*reply, QStringLiteral("Activates"), text))
    to.amm(QStringLiteral("activates"), static_cast<int>(geteActivateFromString(text)));
  QStringList list;
  if (textListOf(*reply, QStringLiteral("UpdatableBy"), list))
    to.amm(QStringLiteral("updatableby"), renamedUpdaters(list));
  if (anyTextOf(*reply, QStringLiteral("Criticality"), text))
    to.amm(QStringLiteral("citicality"), static_cast<int>(getCriticalityFromString(text)));
  long long size = 0;
  if (wholeNumberOf(*reply, QStringLiteral("SizeBytes"), size)) to.amm(QStringLiteral("sizebytes"), size);
  copyText(*reply, QStringLiteral("DeviceClass"), to, QStringLiteral("deviceguid"));
  if (textListOf(*reply, QStringLiteral("Targets"), list)) to.amm(QStringLiteral("targetguids"), list);
  QString parameters;
  textOf(*reply, QStringLiteral("ExecutionParameters"), parameters);
  // Written even when empty, unlike the other texts, so a reader finds the member after every
  // successful read.
  to.amm(QStringLiteral("executionparameters"), parameters);
  copyText(*reply, QStringLiteral("Configuration"), to, QStringLiteral("configuration"));
  return 0;
}

RetCode CBXOUpdateTask::updateUpdateTaskQUeueItem(const QString &itemUri,
                                                  const QSharedPointer<CHIntent> &changes) {
  if (!hasAdapter(itemUri)) return 1;
  QString etag;
  return mp_risAdapter->executeRawPatchCommand(changes, itemUri, false, etag);
}

// Returns 1 before any request for an empty name or target, or for a name that is not a plain file
// name, such as one with a path in it.
RetCode CBXOUpdateTask::downloadComponent(const QString &fileName, const QString &targetPath) {
  if (fileName.isEmpty() || targetPath.isEmpty()) return 1;
  // The name comes from the controller and ends up in a local path.
  if (!CGlobal::isPlainFileName(fileName)) {
    VLOG_ERROR(
        QStringLiteral("Refusing to download the component [%1]: its file name is not a plain file name")
            .arg(fileName));
    return 1;
  }
  if (!hasAdapter(fileName)) return 1;
  return mp_risAdapter->executeDownloadCommand(fileName, targetPath, false);
}

// Never fails: case is ignored, and an empty or unlisted text gives value 0.
CBXOUpdateTask::eTaskState CBXOUpdateTask::getaTaskStateFromString(const QString &text) {
  return static_cast<eTaskState>(valueOfText(kTaskStateTexts, text));
}

QString CBXOUpdateTask::getStringFromTaskState(eTaskState state) {
  return textOfValue(kTaskStateTexts, state);
}

CBXOUpdateTask::eActivates CBXOUpdateTask::geteActivateFromString(const QString &text) const {
  return static_cast<eActivates>(valueOfText(kActivatesTexts, text));
}

QString CBXOUpdateTask::getStringFromeActivates(eActivates activates) const {
  return textOfValue(kActivatesTexts, activates);
}

CBXOUpdateTask::eCriticality CBXOUpdateTask::getCriticalityFromString(const QString &text) const {
  return static_cast<eCriticality>(valueOfText(kCriticalityTexts, text));
}

QString CBXOUpdateTask::getStringFromeCriticality(eCriticality criticality) const {
  return textOfValue(kCriticalityTexts, criticality);
}

RetCode CBXOUpdateTask::deleteUpdateTaskQueue() {
  return 1;
}

RetCode CBXOUpdateTask::deleteUpdateTaskQueueItem() {
  return 1;
}
