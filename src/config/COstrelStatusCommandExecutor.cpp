/*
 * Prints the status report, then an inventory that joins two controller collections by file name.
 * The task queue pass creates one summary per file name in m_taskMap and notes the queue order in
 * m_fileNames; the component repository pass adds to those same summaries through their shared
 * pointers, and the print pass reads them back. The queue has to be read first, since a component
 * that finds no summary is logged and skipped. The counters and the reboot mark are members too,
 * so execute() clears them before the passes run.
 */
#include "config/COstrelStatusCommandExecutor.h"

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "SameWord.h"
#include "commands/CQORVAToolsReport.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const QString kCount = QStringLiteral("Members@odata.count");
const QString kHeadingRule = QStringLiteral("--------------------");

// A null record gives an empty text, so the print pass can ask for members of a summary that was
// not found. The found flag is dropped: callers see only the text.
QString text(const HSharedPtr &record, const char *member) {
  bool found = false;
  return record.isNull() ? QString() : record->gs(QLatin1String(member), found);
}

}  // namespace

COstrelStatusCommandExecutor::COstrelStatusCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                           CVANTISMetadataInterface &metadata,
                                                           bool specialEnvironment, bool serverSettings)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_specialEnvironment(specialEnvironment),
      m_serverSettings(serverSettings) {}

int COstrelStatusCommandExecutor::execute() {
  // One run's figures: a second run starts from nothing again.
  m_queuedUpdateCount = m_agentCount = m_controllerCount = m_uefiCount = m_rebootRequired = 0;
  m_taskMap.clear();
  // Without this a second run would append its file names to the first run's and list those
  // components twice.
  m_fileNames.clear();
  {
    // The braces end this report object before printResultOnConsole() makes its own.
    CQORVAToolsReport report(m_metadata, QString(), false);
    report.printResults(m_specialEnvironment);
  }
  getExpandedUpdateTask();
  getExpandedComponentInfo();
  printResultOnConsole();
  return 0;
}

HSharedPtr COstrelStatusCommandExecutor::readCollection(const QString &uri, const char *what) {
  HSharedPtr collection;
  QString etag;
  // A failed read leaves the record empty, which counts as no entries.
  m_metadata.restClient().executeRawGetCommand(uri, collection, etag);
  bool found = false;
  const int count = collection.isNull() ? 0 : collection->gi(kCount, found);
  // The count member decides, not the member list: zero or less gives null, so callers need a
  // single null test for both a failed read and an empty collection.
  if (count <= 0) return {};
  VLOG_INFO(QStringLiteral("Number of entries in the %1 is %2").arg(QLatin1String(what)).arg(count));
  return collection;
}

void COstrelStatusCommandExecutor::getExpandedUpdateTask() {
  const HSharedPtr queue = readCollection(EXPANDED_BXO_TASK_QUEUE_QUERY, "task queue");
  if (queue.isNull()) return;
  bool found = false;
  for (const HSharedPtr &task : queue->ghl(MEMBERS_TAG, found)) {
    if (task.isNull() || !vantis::same(text(task, "Command"), QLatin1String("ApplyUpdate"))) continue;
    // Counts tasks, not distinct files: two tasks for one file name give 2 here and two entries in
    // m_fileNames, but one summary in the map.
    ++m_queuedUpdateCount;
    const HSharedPtr summary(new CHIntent());
    const QString fileName = text(task, "Filename");
    m_fileNames << fileName;
    summary->amm(QStringLiteral("State"), text(task, "State"));
    // The controller writes a single updater as a plain text.
    task->changeBasicToList(QStringLiteral("UpdatableBy"));
    const QStringList updaters = task->gsl(QStringLiteral("UpdatableBy"), found);
    summary->amm(QStringLiteral("UpdatableBy"), updaters.join(QLatin1Char(',')));
    // The three tests are independent, so a task with the updaters "Bmc" and "Uefi" raises both
    // counters, and the three together can exceed the queued count.
    if (updaters.contains(QLatin1String("RuntimeAgent"))) ++m_agentCount;
    if (updaters.contains(QLatin1String("Uefi"))) ++m_uefiCount;
    if (updaters.contains(QLatin1String("Bmc"))) ++m_controllerCount;
    summary->amm(QStringLiteral("Name"), text(task, "Name"));
    m_taskMap.insert(fileName, summary);
  }
}

void COstrelStatusCommandExecutor::getExpandedComponentInfo() {
  const HSharedPtr repository = readCollection(EXPANDED_BXO_COMPONENT_QUEUE_QUERY, "component repository");
  if (repository.isNull()) return;
  bool found = false;
  for (const HSharedPtr &component : repository->ghl(MEMBERS_TAG, found)) {
    if (component.isNull()) continue;
    const QString fileName = text(component, "Filename");
    // value() gives a null pointer for an unknown name and adds no entry to the map.
    const HSharedPtr summary = m_taskMap.value(fileName);
    if (summary.isNull()) {
      VLOG_ERROR(
          QStringLiteral("Component %1 of the component repository is not in the task queue").arg(fileName));
      continue;
    }
    summary->amm(QStringLiteral("Version"), text(component, "Version"));
    summary->amm(QStringLiteral("Criticality"), text(component, "Criticality"));
    // Anything but an immediate activation (a missing one too) waits for a reboot.
    const bool immediate = vantis::same(text(component, "Activates"), QLatin1String("Immediately"));
    // From here "Activates" in the summary holds the answer to "is a reboot needed", not the
    // controller's word: "Immediately" becomes "no".
    summary->amm(QStringLiteral("Activates"), QLatin1String(immediate ? "no" : "yes"));
    // One such component is enough, and a later immediate one does not take the mark back.
    if (!immediate) m_rebootRequired = 1;
  }
}

void COstrelStatusCommandExecutor::printResultOnConsole() {
  CQORVAToolsReport report(m_metadata, QString(), false);
  report.printReportMessage(QStringLiteral("\n%1").arg(kHeadingRule));
  report.printReportMessage(QStringLiteral("[ INVENTORY REPORT ]"));
  report.printReportMessage(QStringLiteral("%1\n").arg(kHeadingRule));
  report.displayOneLine(QStringLiteral("ComponentCountInBxoTaskQueue"), QString::number(m_queuedUpdateCount),
                        false);
  report.displayOneLine(QStringLiteral("VANTISUpdateableComponents"), QString::number(m_agentCount), false);
  report.displayOneLine(QStringLiteral("UEFIUpdateableComponents"), QString::number(m_uefiCount), false);
  report.displayOneLine(QStringLiteral("BxoUpdateableComponents"), QString::number(m_controllerCount), false);
  report.displayOneLine(QStringLiteral("RebootRequiredAfterDeploy"),
                        QLatin1String(m_rebootRequired == 1 ? "yes" : "no"), false);
  int position = 0;
  for (const QString &fileName : m_fileNames) {
    // A queued file that the repository does not list has a summary without version, criticality
    // and activation, and it had no part in the reboot line above.
    const HSharedPtr summary = m_taskMap.value(fileName);
    report.printReportMessage(QStringLiteral("\nComponent %1)\n").arg(++position));
    report.displayOneLine(QStringLiteral("ComponentFileName"), fileName, false);
    report.displayOneLine(QStringLiteral("ComponentName"), text(summary, "Name"), false);
    report.displayOneLine(QStringLiteral("RebootRequired"), text(summary, "Activates"), false);
    report.displayOneLine(QStringLiteral("VersionInBxoTaskQueue"), text(summary, "Version"), false);
    report.displayOneLine(QStringLiteral("State"), text(summary, "State"), false);
    report.displayOneLine(QStringLiteral("Criticality"), text(summary, "Criticality"), false);
    report.displayOneLine(QStringLiteral("UpdatableBy"), text(summary, "UpdatableBy"), false);
  }
}
