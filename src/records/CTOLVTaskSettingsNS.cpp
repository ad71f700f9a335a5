/*
 * Checks the task settings received from the infrastructure manager and logs what is wrong with
 * them. isValid() walks the TaskSettings list and hands each entry to checkEntry(), which goes
 * down through Properties and BaselineSettings to the task type. Bios and storage tasks must also
 * pass checkProgram(), and checkTaskResults() then looks at the reported state. The checks only
 * read the record, and one bad entry makes the whole list invalid.
 */
#include "CTOLVTaskSettingsNS.h"

#include <QStringList>

#include "CGlobal.h"
#include "CLogger.h"

namespace {

// The configuration programs are named and ordered only for these task types.
bool isProgramTask(const QString &type) {
  return type.compare(QLatin1String("bios"), Qt::CaseInsensitive) == 0 ||
         type.compare(QLatin1String("storage"), Qt::CaseInsensitive) == 0;
}

// ProgramName must be present and not empty, while Order need only be present: its value is not
// held to a range, so 0 passes.
bool checkProgram(const CHIntent &baselineSettings) {
  bool found = false;
  const QString programName = baselineSettings.gs(QStringLiteral("ProgramName"), found);
  bool valid = found && !programName.isEmpty();
  if (!valid) {
    VLOG_ERROR(
        QStringLiteral("Error in ProgramName value %1 read from qorvaserversettings/tasksettings namespace "
                       "is invalid")
            .arg(programName));
  }
  const int order = baselineSettings.gi(QStringLiteral("Order"), found);
  valid = valid && found;
  if (!valid) {
    VLOG_ERROR(QStringLiteral(
                   "Error in Order value %1 read from qorvaserversettings/tasksettings namespace is invalid")
                   .arg(order));
  }
  return valid;
}

// Takes the Properties record, not BaselineSettings, because TaskResults lies beside the baseline
// settings.
bool checkTaskResults(const CHIntent &properties) {
  bool found = false;
  const HSharedPtr results = properties.gh(QStringLiteral("TaskResults"), found);
  if (!found || results.isNull()) {
    VLOG_WARN(QStringLiteral("Unable to read TaskResults from qorvaserversettings/tasksettings namespace"));
    return false;
  }
  const QString state = results->gs(QStringLiteral("TaskState"), found);
  if (!found) {
    VLOG_WARN(QStringLiteral("Unable to read TaskSate from qorvaserversettings/tasksettings namespace"));
    return false;
  }
  // The manager writes these words exactly; unlike elsewhere, case counts.
  static const QStringList states = {QStringLiteral("Pending"), QStringLiteral("Running"),
                                     QStringLiteral("Failed"), QStringLiteral("Activated"),
                                     QStringLiteral("Idle")};
  // "Idle" passes, "idle" does not.
  if (states.contains(state, Qt::CaseSensitive)) return true;
  VLOG_ERROR(
      QStringLiteral("TaskSate value %1 read from qorvaserversettings/tasksettings namespace is invalid")
          .arg(state));
  return false;
}

// Works from the outside in and leaves at the first level that fails, since each level is read
// from the one before it. The null tests matter as much as found, because the pointers are
// dereferenced right after.
bool checkEntry(const CHIntent &entry) {
  bool found = false;
  const HSharedPtr properties = entry.gh(QStringLiteral("Properties"), found);
  if (!found || properties.isNull()) {
    VLOG_WARN(QStringLiteral("Unable to read Properties from qorvaserversettings/tasksettings namespace"));
    return false;
  }
  const HSharedPtr baselineSettings = properties->gh(QStringLiteral("BaselineSettings"), found);
  if (!found || baselineSettings.isNull()) {
    VLOG_WARN(
        QStringLiteral("Unable to read BaselineSettings from qorvaserversettings/tasksettings namespace"));
    return false;
  }
  const QString type = baselineSettings->gs(QStringLiteral("Type"), found);
  if (!found) return false;
  // A type such as "BIOS" needs a valid program; a type other than bios or storage goes straight
  // to its task results.
  if (isProgramTask(type) && !checkProgram(*baselineSettings)) return false;
  return checkTaskResults(*properties);
}

}  // namespace

CTOLVTaskSettingsNS::CTOLVTaskSettingsNS() {
  setName(QStringLiteral("CTOLVTaskSettingsNS"));
}

// Every entry is checked, so one call logs every problem of the list.
bool CTOLVTaskSettingsNS::isValid() const {
  bool found = false;
  const HIntentList entries = ghl(QStringLiteral("TaskSettings"), found);
  if (!found) {
    // The JSON reader makes an empty array a text list: that is an empty
    // task list too, not a missing one.
    const bool emptyList = gsl(QStringLiteral("TaskSettings"), found).isEmpty();
    // found now holds the answer of the gsl() call above, not that of ghl(), so a member that is
    // absent altogether still fails.
    if (found && emptyList) return true;
    VLOG_WARN(QStringLiteral("Unable to read TaskSettings from qorvaserversettings/tasksettings namespace"));
    return false;
  }
  bool valid = true;
  for (const HSharedPtr &entry : entries) {
    // The null test must come first, as checkEntry() takes a reference. valid is only ever
    // lowered, so a good entry after a bad one cannot restore it.
    if (entry.isNull() || !checkEntry(*entry)) valid = false;
  }
  return valid;
}
