// What each SET key stores in its record, and the text it reports.

#include <QDir>
#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "CRISAdapter.h"
#include "Constants.h"
#include "PathRoot.h"
#include "SameWord.h"
#include "StagingFolderMark.h"
#include "StagingFolderRule.h"
#include "commands/CCommand.h"
#include "config/CSetCommandExecutor.h"
#include "settings/CVANTISMetadataInterface.h"

namespace {

const QString kTrue = QStringLiteral("true");
const QString kFalse = QStringLiteral("false");

// One flag of a nested options record and the word that sets it.
struct OptionWord {
  const char *word;
  const char *flag;
};

// The texts of one option-words key: its failure, its stored text and the
// notes for a staged request and for any other state but "pending".
struct OptionTexts {
  const char *failure;
  const char *stored;
  const char *whenStaged;
  const char *otherwise;
};

const OptionTexts kForceTexts = {
    "Failed to set ForceOptions\n", "Set ForceOptions: %1\n",
    "Current deploy status is staged. For force options to take effect reissue the stage command\n",
    "Force options will take effect during next stage/deploy operation\n"};
const OptionTexts kOptionalTexts = {
    "Failed to set OptionalComponents\n", "Set OptionalComponents: %1\n",
    "Current deploy status is staged. For OptionalComponents to take effect reissue the stage command\n",
    "OptionalComponents settings will take effect during next stage/deploy operation\n"};

// A copy of a nested record of the settings, null when it is missing.
HSharedPtr nestedCopy(const CHIntent &settings, const char *member) {
  bool found = false;
  const HSharedPtr nested = settings.gh(QString::fromLatin1(member), found);
  return nested.isNull() ? HSharedPtr() : HSharedPtr(nested->clone());
}

// The words of the value set their flags in order, "ALL" all of them and
// "None" clears them all; flags of absent words keep their stored value.
bool setOptionFlags(CHIntent &options, const QString &value, std::initializer_list<OptionWord> words,
                    bool hasAll) {
  const auto setAll = [&options, &words](bool on) {
    for (const OptionWord &w : words)
      if (!options.amm(QString::fromLatin1(w.flag), on)) return false;
    return true;
  };
  for (const OptionWord &w : words)
    if (value.contains(QLatin1String(w.word), Qt::CaseInsensitive) &&
        !options.amm(QString::fromLatin1(w.flag), true))
      return false;
  if (hasAll && value.contains(QLatin1String("ALL"), Qt::CaseInsensitive) && !setAll(true)) return false;
  if (value.contains(QLatin1String("None"), Qt::CaseInsensitive) && !setAll(false)) return false;
  return true;
}

// The option-words rule of FORCE and OPTIONALCOMPONENTS.
bool setOptions(CHIntent &settings, QString &settingsText, const QString &value, const QString &state,
                const char *member, std::initializer_list<OptionWord> words, bool hasAll,
                const OptionTexts &texts) {
  const HSharedPtr options = value.isEmpty() ? HSharedPtr() : nestedCopy(settings, member);
  if (options.isNull() || !setOptionFlags(*options, value, words, hasAll) ||
      !settings.amm(QString::fromLatin1(member), options, false)) {
    settingsText += QString::fromLatin1(texts.failure);
    return false;
  }
  settingsText += QString::fromLatin1(texts.stored).arg(value);
  if (vantis::same(state, QStringLiteral("staged")))
    settingsText += QString::fromLatin1(texts.whenStaged);
  else if (!vantis::same(state, QStringLiteral("pending")))
    settingsText += QString::fromLatin1(texts.otherwise);
  return true;
}

// A true/false member: "true" or "false" stores, anything else fails.
bool setTrueFalse(CHIntent &settings, QString &settingsText, const QString &value, const char *member) {
  const QString name = QString::fromLatin1(member);
  const bool on = vantis::same(value, kTrue);
  if ((on || vantis::same(value, kFalse)) && settings.amm(name, on)) {
    settingsText +=
        QStringLiteral("Set %1: %2\n").arg(name, on ? QStringLiteral("True") : QStringLiteral("False"));
    return true;
  }
  settingsText += QStringLiteral("Failed to set %1\n").arg(name);
  return false;
}

// A flag that is true for "true" and false for anything else, reported as
// "Successfully set <what> to : true" (or "Failed to set ...").
bool setReportedFlag(CHIntent &settings, QString &settingsText, bool on, const char *member,
                     const char *what) {
  const bool stored = settings.amm(QString::fromLatin1(member), on);
  settingsText += QStringLiteral("%1 set %2 to : %3")
                      .arg(stored ? QStringLiteral("Successfully") : QStringLiteral("Failed to"),
                           QLatin1String(what), on ? kTrue : kFalse);
  return stored;
}

bool folderHasEntries(const QString &path) {
  // Hidden entries are not counted.
  return !QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).isEmpty();
}

// Whether the folder lies inside the other (or is it): moving the staging
// folder there would copy the tree into itself and remove the new folder
// with the old one.
bool liesWithin(const QString &folder, const QString &other) {
  const QString inner = QDir::cleanPath(vantis::rootedPath(folder));
  const QString outer = QDir::cleanPath(vantis::rootedPath(other));
  return inner.compare(outer, Qt::CaseInsensitive) == 0 ||
         inner.startsWith(outer + QLatin1Char('/'), Qt::CaseInsensitive);
}

}  // namespace

bool CSetCommandExecutor::setPollingInterval(int minutes, CHIntent &root, QString &rootText) {
  if (minutes < 2 || minutes > 1440 || !root.amm(QStringLiteral("PollingIntervalInMinutes"), minutes)) {
    rootText +=
        QStringLiteral("Failed to set PollingIntervalInMinutes: Value given is out of range (%1-%2)\n")
            .arg(2)
            .arg(1440);
    return false;
  }
  rootText += QStringLiteral("Set PollingIntervalInMinutes : %1\n").arg(minutes);
  return true;
}

bool CSetCommandExecutor::setStagingDirectory(const QString &previousFolder, const QString &newFolder,
                                              CHIntent &root, QString &rootText, bool &stagingMoved) {
  if (vantis::same(newFolder, previousFolder)) {
    printUserMessage(QStringLiteral("Set StagingDirectory: %1\n").arg(newFolder), true, true, MSG_INFO, 0);
    return true;
  }
  const QString state = storedSetting("RequestStatus");
  const auto fail = [&rootText](const char *reason) {
    rootText += QStringLiteral("Failed to set StagingDirectory: %1\n").arg(QLatin1String(reason));
    return false;
  };
  if (newFolder.startsWith(QLatin1Char('\\'))) return fail("Target directory cannot be a UNC path");
  // A settings file skips the command line's check, and the folder is cleared by every stage.
  if (!vantis::isSafeStagingFolder(newFolder))
    return fail("Target directory is not a safe staging folder");
  if (!previousFolder.isEmpty() && liesWithin(newFolder, previousFolder))
    return fail("Target directory cannot be inside the current staging directory");

  const QString target = vantis::rootedPath(newFolder);
  if (!QFileInfo(target).isDir()) {
    // Its last level only: the folder above must be there.
    if (!QDir().mkdir(target)) return fail("Target directory could not be created");
  }
  if (!m_importFlag && !m_selfUpdateFlag && folderHasEntries(target))
    return fail("Target directory is not empty");
  // Made or found empty here: the program's to clear from now on. A folder
  // that already held entries, hidden ones too (the clearing would take
  // them), stays someone else's, and is never cleared.
  if (QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
    vantis::markStagingFolder(target);

  if (vantis::sameAny(state, {"Staged", "Scheduled", "InstalledPendingReboot"})) {
    if (!CGlobal::copyFolder(vantis::rootedPath(previousFolder), target, QStringList(), true, false, false,
                             QStringList(), 0))
      return fail("Copy operation Failed");
    rootText += QStringLiteral("Staged components moved to %1\n").arg(newFolder);
  }
  if (!root.amm(QStringLiteral("StagingDirectory"), newFolder)) {
    rootText += QStringLiteral("Failed to set StagingDirectory\n");
    return false;
  }
  rootText += QStringLiteral("Set StagingDirectory: %1\n").arg(newFolder);
  stagingMoved = true;
  return true;
}

bool CSetCommandExecutor::setInstallationOptions(const QString &value, CHIntent &settings,
                                                 QString &settingsText) {
  return setOptions(settings, settingsText, value,
                    value.isEmpty() ? QString() : storedSetting("RequestStatus"), "InstallationOptions",
                    {{"DOWNGRADE", "Downgrade"},
                     {"REWRITE", "Rewrite"},
                     {"FIRMWARE", "FirmwareOnly"},
                     {"SOFTWARE", "SoftwareOnly"}},
                    true, kForceTexts);
}

bool CSetCommandExecutor::setOptionalComponents(const QString &value, CHIntent &settings,
                                                QString &settingsText) {
  return setOptions(settings, settingsText, value,
                    value.isEmpty() ? QString() : storedSetting("RequestStatus"), "OptionalComponents",
                    {{"ZARN", "ZARN"}, {"SNMP", "SNMP"}, {"WBEM", "WBEM"}}, false, kOptionalTexts);
}

bool CSetCommandExecutor::setIgnoreWarnings(const QString &value, CHIntent &settings, QString &settingsText) {
  return setTrueFalse(settings, settingsText, value, "IgnoreWarnings");
}

bool CSetCommandExecutor::setSaveLogs(const QString &value, CHIntent &settings, QString &settingsText) {
  return setTrueFalse(settings, settingsText, value, "SaveLogs");
}

bool CSetCommandExecutor::setTpmByPassFlag(const QString &value, CHIntent &settings, QString &settingsText) {
  return setTrueFalse(settings, settingsText, value, "TpmByPassFlag");
}

bool CSetCommandExecutor::setRebootOptions(const QString &action, const QString &message, int delaySeconds,
                                           CHIntent &settings, QString &settingsText) {
  const HSharedPtr options = nestedCopy(settings, "RebootOptions");
  QString text;
  bool stored = !options.isNull();
  if (stored && !action.isEmpty()) {
    stored = options->amm(QStringLiteral("Action"), action);
    text += QStringLiteral("Set RebootAction: %1\n").arg(action);
  }
  if (stored && !message.isEmpty()) {
    stored = options->amm(QStringLiteral("RebootMessage"), message);
    text += QStringLiteral("Set RebootMessage: %1\n").arg(message);
  }
  if (stored && delaySeconds >= 0) {
    stored = options->amm(QStringLiteral("DelaySeconds"), delaySeconds);
    text += QStringLiteral("Set RebootDelay: %1\n").arg(delaySeconds);
  }
  if (!stored || !settings.amm(QStringLiteral("RebootOptions"), options, false)) {
    settingsText += QStringLiteral("Failed to set RebootOptions\n");
    return false;
  }
  settingsText +=
      text + QStringLiteral("RebootOptions settings will take effect during the next activation operation\n");
  return true;
}

bool CSetCommandExecutor::setUriBaseline(const QString &value, CHIntent &settings, QString &settingsText,
                                         bool &pending, bool reset) {
  if (!settings.amm(QStringLiteral("UriBaseline"), value)) {
    settingsText += QStringLiteral("Failed to set Baseline URI\n");
    return false;
  }
  QString shown = value;
  CGlobal::maskUsernameAndPassword(shown);
  settingsText += QStringLiteral("Set Baseline URI: %1\n").arg(shown);
  const QString state = storedSetting("RequestStatus");
  const QString mode = storedRoot("Mode");

  bool stored = true;
  // A new baseline turns an idle or finished request into a pending one; an
  // import only restores what was.
  if (!reset && !vantis::same(state, QStringLiteral("Pending")) && !m_importFlag) {
    pending = true;
    stored = settings.amm(QStringLiteral("UriBaselineVersion"), QString());
    if (stored)
      VLOG_INFO(QStringLiteral("Cleared Baseline version"));
    else
      VLOG_ERROR(QStringLiteral("Failed to clear Baseline version"));
    settingsText += mode.startsWith(QLatin1String("Auto"), Qt::CaseInsensitive)
                        ? QStringLiteral(
                              "The Mode is already set to Auto. Service will pick up the new baseline "
                              "setting automatically\n")
                        : QStringLiteral(
                              "Issue stage/deploy/deployreboot command for the new baseline setting to "
                              "take effect\n");
  }
  // A baseline of this program and the controller's queue exclude each other.
  if (!vantis::same(value, QStringLiteral("None")) &&
      m_facade.getBool(QORVATOOLS_SETTINGS_NS, QStringLiteral("EnableBxoQueuedUpdates"))) {
    stored = settings.amm(QStringLiteral("EnableBxoQueuedUpdates"), false);
    if (stored)
      VLOG_INFO(QStringLiteral("Succesfully disabled enablebxoqueuedupdates flag"));
    else
      VLOG_ERROR(QStringLiteral("Failed to disable enablebxoqueuedupdates flag"));
  }
  return stored;
}

bool CSetCommandExecutor::setStageRetryCount(int count, CHIntent &settings, QString &rootText) {
  if (count < 0 || count > 10 || !settings.amm(QStringLiteral("StageRetryCount"), count)) {
    rootText +=
        QStringLiteral("Failed to set StageRetryCount: Value given is out of range (%1-%2)\n").arg(0).arg(10);
    return false;
  }
  rootText += QStringLiteral("Set StageRetryCount: %1\n").arg(count);
  return true;
}

bool CSetCommandExecutor::setRebootAllowed(const QString &value, CHIntent &settings, QString &settingsText) {
  // The command line turns YES into "True"; a settings file hands the word
  // over as written, and the value check takes "yes" there too.
  const bool on = vantis::sameAny(value, {"true", "yes"});
  return setReportedFlag(settings, settingsText, on, "RebootAllowed", "reboot allowed flag");
}

bool CSetCommandExecutor::setEnableBxoQueuedUpdates(const QString &value, CHIntent &settings,
                                                    QString &settingsText) {
  if (!m_facade.restClient().isSerak10OrHigher()) {
    settingsText += QStringLiteral("Set enable Bxo queued flag is valid only on systems Serak10 and above");
    return false;
  }
  return setReportedFlag(settings, settingsText, vantis::same(value, kTrue), "EnableBxoQueuedUpdates",
                         "Enable Bxo queued update");
}
