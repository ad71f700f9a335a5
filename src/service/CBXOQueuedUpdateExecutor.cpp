/*
 * Decides what to do with items of the controller's update queue and follows those that another
 * updater carries out. The helpers tell from an item who may apply it, whether its state and
 * schedule let it run now, and what its result means. waitForTaskQueueCompletion() polls one item
 * until it ends or a time limit passes, and folds its result into the failure and reboot flags
 * that the object keeps across items. Schedules are judged by the controller's clock, time limits
 * by a local elapsed timer.
 */
#include "service/CBXOQueuedUpdateExecutor.h"

#include <QByteArray>
#include <QDateTime>

#include "CGlobal.h"
#include "CLogger.h"
#include "Clock.h"
#include "Constants.h"
#include "SameWord.h"
#include "service/CBXOUpdateTask.h"
#include "service/CInstall.h"
#include "service/CSecurityUtility.h"

namespace {

// How long another updater may take over an item, and how long to keep
// asking once the controller no longer has it.
constexpr std::int64_t kCompletionLimitMs = 3600000;
// Five minutes, or about ten polls at the interval below.
constexpr std::int64_t kVanishedLimitMs = 300000;
constexpr int kCompletionPollMs = 30000;
// Every 20 polls (ten minutes) the wait says it is still waiting.
constexpr int kPollsPerProgressMessage = 20;
constexpr int kResultLogBytes = 2048;

const QString kUpdatableBy = QStringLiteral("updatableby");

// Pairs a command with its text; one table serves both directions of conversion.
struct CommandWord {
  CBXOQueuedUpdateExecutor::command value;
  const char *text;
};
const CommandWord kCommandWords[] = {
    {CBXOQueuedUpdateExecutor::ApplyUpdate, "ApplyUpdate"},
    {CBXOQueuedUpdateExecutor::ResetServer, "ResetServer"},
    {CBXOQueuedUpdateExecutor::ResetBmc, "ResetBmc"},
    {CBXOQueuedUpdateExecutor::HardPowerCycle, "HardPowerCycle"},
    {CBXOQueuedUpdateExecutor::Wait, "Wait"},
    {CBXOQueuedUpdateExecutor::unknown, "unknown"},
};

// The item's state; a missing member reads as the integer sentinel, which
// is no known state.
int itemState(const HSharedPtr &item) {
  bool found = false;
  return item.isNull() ? CBXOUpdateTask::TaskUnknown : item->gi(QStringLiteral("state"), found);
}

// Dereferences the record unchecked, so callers test for null first.
QStringList updatableBy(const HSharedPtr &record) {
  bool found = false;
  return record->getStringListMember(kUpdatableBy, found);
}

// The list must hold this one name and no other: for "Bmc", a list of Bmc passes, while Bmc with
// Uefi, or an empty list, does not.
bool isOnlyUpdatableBy(const HSharedPtr &record, const char *who) {
  if (record.isNull()) return false;
  const QStringList names = updatableBy(record);
  return names.size() == 1 && vantis::same(names.front(), QLatin1String(who));
}

// The recorded result key of an item, logged with the whole item; false
// when the item carries no result.
bool resultMessageId(const HSharedPtr &item, QString &messageId) {
  // True means that a result record exists. Whether it held a MessageId is not reported to the
  // caller.
  if (item.isNull()) return false;
  VLOG_INFO(QStringLiteral("Task Queue Item Contents : [%1]").arg(item->toJsonFromHIntent()));
  bool found = false;
  const HSharedPtr result = item->gh(QStringLiteral("result"), found);
  if (!found || result.isNull()) return false;
  messageId = result->gs(QStringLiteral("MessageId"), found);
  return true;
}

}  // namespace

CBXOQueuedUpdateExecutor::CBXOQueuedUpdateExecutor(
    bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata, CRISAdapter &risAdapter,
    QSharedPointer<CCommandExecutor> clearStaging, QSharedPointer<CCommandExecutor> reboot,
    QSharedPointer<CSecurityUtility> security, bool rebootAllowed, bool variant,
    const QString &reinstallReturnCode)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_facade(metadata),
      m_risAdapter(risAdapter),
      m_clearStaging(std::move(clearStaging)),
      m_reboot(std::move(reboot)),
      m_taskItem(new CBXOUpdateTask(risAdapter)),
      m_rebootAllowed(rebootAllowed),
      m_variant(variant),
      m_reinstallReturnCode(reinstallReturnCode),
      m_installer(new CInstall()),
      m_itemPatch(new CHIntent()),
      m_security(std::move(security)) {}

// Frees the two objects the constructor made with new; the shared pointers release their own.
CBXOQueuedUpdateExecutor::~CBXOQueuedUpdateExecutor() {
  delete m_taskItem;
  delete m_installer;
}

// ---------------------------------------------------------------------------
// Who applies an item

bool CBXOQueuedUpdateExecutor::updatableByAgent(const HSharedPtr &record) {
  // One matching name is enough here, whatever other updaters are listed, unlike the two "only"
  // tests below.
  if (record.isNull()) return false;
  for (const QString &name : updatableBy(record))
    if (vantis::sameAny(name, {"RuntimeAgent", "OSKEL/VANTIS"})) return true;
  return false;
}

bool CBXOQueuedUpdateExecutor::updatableByUefiOnly(const HSharedPtr &record) {
  return isOnlyUpdatableBy(record, "Uefi");
}

bool CBXOQueuedUpdateExecutor::updatableByBXOOnly(const HSharedPtr &record) {
  return isOnlyUpdatableBy(record, "Bmc");
}

// The item is ignored: the answer comes from the program's own data set and is the same for every
// item.
bool CBXOQueuedUpdateExecutor::isSelfUpdateSet(const HSharedPtr &) {
  return m_facade.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
}

// ---------------------------------------------------------------------------
// Small conversions

void CBXOQueuedUpdateExecutor::convertRetCodeState(RetCode code, QString &state) {
  // Only kItemFailed becomes "Exception"; any other code, not just 0, becomes "Complete".
  state = code == rc::kItemFailed ? QStringLiteral("Exception") : QStringLiteral("Complete");
}

QString CBXOQueuedUpdateExecutor::getCompLogFor2048Bits(const QString &text) {
  // Keeps the end of the log. Latin-1 uses one byte per character, so a text of 5000 characters
  // keeps its last 2048, and the result is then cut at the first zero byte within that tail.
  QByteArray tail = text.toLatin1().right(kResultLogBytes);
  const int zero = tail.indexOf('\0');
  if (zero >= 0) tail.truncate(zero);
  return QString::fromLatin1(tail);
}

CBXOQueuedUpdateExecutor::command CBXOQueuedUpdateExecutor::getCommandEnumFromString(const QString &text) {
  for (const CommandWord &word : kCommandWords)
    if (word.value != unknown && vantis::same(text, QLatin1String(word.text))) return word.value;
  return unknown;
}

// A value that is not in the table gives an empty string, whereas unknown has a text of its own.
QString CBXOQueuedUpdateExecutor::getCommandStringFromEnum(command value) {
  for (const CommandWord &word : kCommandWords)
    if (word.value == value) return QLatin1String(word.text);
  return QString();
}

RetCode CBXOQueuedUpdateExecutor::skipThisEntry(const HSharedPtr &item, bool flag) {
  // 0 means the item is finished, kItemNotYet that it must be left for now, and 1 is the answer
  // for everything else, including an item with an exception. The flag matters only for a pending
  // item.
  switch (itemState(item)) {
    case CBXOUpdateTask::TaskComplete:
    case CBXOUpdateTask::TaskExpired:
      return 0;
    case CBXOUpdateTask::TaskInProgress:
      return rc::kItemNotYet;
    case CBXOUpdateTask::TaskPending:
      return flag ? 1 : rc::kItemNotYet;
    default:
      return 1;
  }
}

// ---------------------------------------------------------------------------
// The item's schedule against the controller's clock

RetCode CBXOQueuedUpdateExecutor::withinSchedule(const HSharedPtr &item) {
  bool found = false;
  const QString startText = item.isNull() ? QString() : item->gs(QStringLiteral("StartAfter"), found);
  const QString expireText = item.isNull() ? QString() : item->gs(QStringLiteral("Expire"), found);
  const QString nowText = m_facade.getBxoCurrentTime();
  // An item without a schedule is due even when the controller's time cannot be read, so this test
  // stands before the clock is parsed.
  if (startText.isEmpty() && expireText.isEmpty()) return rc::kItemDue;

  // Deciding on a time that is not known would run or expire the item on a
  // guess; it waits for a pass that can read the times instead.
  const QDateTime now = QDateTime::fromString(nowText, Qt::ISODate);
  if (!now.isValid()) {
    VLOG_ERROR(
        QStringLiteral("The controller's current time (%1) cannot be read; the item scheduled from (%2) "
                       "until (%3) waits for the next pass")
            .arg(nowText, startText, expireText));
    return rc::kItemNotYet;
  }
  const QDateTime start = QDateTime::fromString(startText, Qt::ISODate);
  const QDateTime expire = QDateTime::fromString(expireText, Qt::ISODate);
  // An empty text also parses as invalid, but it only means no limit on that side; just a text
  // that is present and unreadable holds the item back.
  if ((!startText.isEmpty() && !start.isValid()) || (!expireText.isEmpty() && !expire.isValid())) {
    VLOG_ERROR(
        QStringLiteral("The item's schedule from (%1) until (%2) is not an ISO 8601 date and time; the "
                       "item waits until the controller corrects it")
            .arg(startText, expireText));
    return rc::kItemNotYet;
  }
  // Expiry is tested before the start, so an expired item is never reported as merely early. Both
  // limits are inclusive: from 10:00 until 12:00, the item is not yet due at 09:59, due at 10:00
  // and at 12:00 exactly, and expired one second later.
  const bool expired = !expireText.isEmpty() && expire < now;
  if (expired) return rc::kItemExpired;
  if (!startText.isEmpty() && now < start) return rc::kItemNotYet;
  return rc::kItemDue;
}

// ---------------------------------------------------------------------------
// Waiting for an item that another updater carries out

RetCode CBXOQueuedUpdateExecutor::waitForTaskQueueCompletion(const QString &itemUri) {
  // Blocks the caller until the item ends or the limit passes. The limits use elapsed time, so
  // slow reads count towards them as well as the sleeps.
  const vantis::ElapsedTimer elapsed;
  std::int64_t deadlineMs = kCompletionLimitMs;
  bool vanished = false;
  for (int polls = 1;;) {
    HSharedPtr item;
    const RetCode read = m_taskItem->getUpdateTaskQueueItem(itemUri, item);
    // Once the controller has lost the item, it is given a little longer to
    // come back, not the rest of the hour.
    if (read == rc::kItemNotFound && !vanished) {
      // Set once, so later failed reads cannot keep moving the deadline. The new limit counts from
      // this moment: an item lost after 10 minutes ends the wait at about 15, one lost after 58 at
      // about 63.
      vanished = true;
      deadlineMs = elapsed.elapsedMilliseconds() + kVanishedLimitMs;
    }
    bool found = false;
    const QString fileName = item.isNull() ? QString() : item->gs(QStringLiteral("Filename"), found);
    const int state = itemState(item);
    // The state counts only after a successful read. Exception and expiry end the wait just as
    // completion does.
    if (read == 0 && (state == CBXOUpdateTask::TaskComplete || state == CBXOUpdateTask::TaskExpired ||
                      state == CBXOUpdateTask::TaskException)) {
      printUserMessage(QStringLiteral("Component [%1] deployment completed").arg(fileName), true, true,
                       MSG_ERROR, 0);
      // A failure outweighs a reboot: the failed queue is not rebooted for.
      if (!m_cumulativeFailure) {
        // Once one item has failed, this block is skipped for later items, so none of them can ask
        // for a reboot again. Without a failure, a single item that needs a reboot is enough to
        // keep the reboot flag set.
        m_cumulativeFailure = isComponentUpdateFailed(item);
        if (m_cumulativeFailure)
          m_cumulativeReboot = false;
        else if (!m_cumulativeReboot)
          m_cumulativeReboot = isComponentUpdateRequiresReboot(item);
      }
      // 0 says that the item has ended, not that it succeeded; the outcome is in
      // m_cumulativeFailure.
      return 0;
    }

    CGlobal::sleep(kCompletionPollMs);
    ++polls;
    // polls starts at 1 and grows by one per 30-second sleep, so half of it is roughly the minutes
    // waited: the message at 40 polls says 20.
    if (polls % kPollsPerProgressMessage == 0)
      printUserMessage(QStringLiteral("Waited for the Bxo task queue for %1 minutes").arg(polls / 2), true,
                       true, MSG_INFO, 0);
    // Tested after the sleep, so the item is read at least once and the wait can run past its
    // limit by about one poll.
    if (elapsed.elapsedMilliseconds() <= deadlineMs) continue;
    if (read == rc::kItemNotFound)
      printUserMessage(
          QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might have "
                         "deleted. Please retry the operation to update other pending task queue "
                         "items.")
              .arg(itemUri),
          true, true, MSG_ERROR, 0);
    else
      printUserMessage(
          QStringLiteral("Component %1 not completed within one hour timeout period").arg(fileName), true,
          true, MSG_ERROR, 0);
    // Leaves the cumulative flags as they were; the caller learns of the timeout only from this
    // code.
    return 1;
  }
}

// ---------------------------------------------------------------------------
// The result an item carries

bool CBXOQueuedUpdateExecutor::isComponentUpdateFailed(const HSharedPtr &item) {
  QString messageId;
  // An item that is null or has no result does not count as failed.
  if (!resultMessageId(item, messageId)) return false;
  // Substring tests: every key holding "Success" or "ResetRequired" is a success.
  for (const char *success : {"Success", "SuccessFeedback", "SystemResetRequired", "DeviceResetRequired",
                              "AlreadyUpToDate", "ResetRequired", "FWFlashTPMOverrideEnabled"})
    if (messageId.contains(QLatin1String(success), Qt::CaseInsensitive)) return false;
  // Failure is the fallback: a key with none of the words above, an empty one included, ends here.
  return true;
}

// Narrower than the success test: a key with "DeviceResetRequired" is a success but asks for no
// system reboot.
bool CBXOQueuedUpdateExecutor::isComponentUpdateRequiresReboot(const HSharedPtr &item) {
  QString messageId;
  return resultMessageId(item, messageId) &&
         messageId.contains(QLatin1String("SystemResetRequired"), Qt::CaseInsensitive);
}
