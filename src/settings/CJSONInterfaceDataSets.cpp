// The local store's whole data sets: the guarded writes of the root, the
// settings and the infrastructure manager's request, the inventory write,
// and the whole reads.
//
// The guard keeps a local change that has not reached the controller: while
// the local copy is not write-synced, a copy mirrored from the controller
// (which comes with an etag, possibly empty) is refused with 127. The
// program's own writes come without an etag and always pass.

#include "CGlobal.h"
#include "CJSONInterface.h"
#include "CLogger.h"
#include "settings/LocalDataSets.h"
#include "records/COperatingSystemSettingsNS.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "settings/SettingsNestedRecords.h"

namespace {

using vantis::settings::kInventoryDataSet;
using vantis::settings::kManagerDataSet;
using vantis::settings::kRootDataSet;
using vantis::settings::kSettingsDataSet;

using vantis::settings::copyFields;
using vantis::settings::FieldKind;


const int kRefusedByGuard = 127;

using CopiedMember = vantis::settings::NestedField;

// The members that a whole write copies; the rest of the local copy stays.
const CopiedMember kRootMembers[] = {
    {"ServiceState", FieldKind::Text},   {"ServiceVersion", FieldKind::Text},
    {"Mode", FieldKind::Text},           {"PollingIntervalInMinutes", FieldKind::Integer},
    {"OperationRequestor", FieldKind::Text}, {"StagingDirectory", FieldKind::Text},
    {"IsSelfUpdate", FieldKind::Bool},   {"QORVAOSKELPID", FieldKind::Integer},
    {"LastBootUptime", FieldKind::Text}, {"LastOperationTime", FieldKind::Text},
    {"Verify", FieldKind::Text},         {"SelfUpdateStatus", FieldKind::Text},
    {"VANTISCompName", FieldKind::Text}, {"ID", FieldKind::Text},
};

// Besides these the settings write merges the four nested records and
// copies InstallSet; IgnoreWarnings and AdditionalMessageIDs stay local.
const CopiedMember kSettingsMembers[] = {
    {"AdditionalBaseline", FieldKind::Text},
    {"MessageID", FieldKind::Text},
    {"InstallOrStageOccurredViaMode", FieldKind::Text},
    {"RebootAllowed", FieldKind::Bool},
    {"RequestStatus", FieldKind::Text},
    {"SaveLogs", FieldKind::Bool},
    {"TpmByPassFlag", FieldKind::Bool},
    {"OperationMode", FieldKind::Text},
    {"UriBaseline", FieldKind::Text},
    {"StageRetryCount", FieldKind::Integer},
    {"StageRetryDelay", FieldKind::Integer},
    {"UriBaselineVersion", FieldKind::Text},
    {"DirectDeploy", FieldKind::Bool},
    {"EnableBxoQueuedUpdates", FieldKind::Bool},
    {"WaitTimeInSeconds", FieldKind::Integer},
    {"UpdateSubOperationAllowed", FieldKind::Text},
};

const CopiedMember kManagerMembers[] = {
    {"ApplianceUri", FieldKind::Text},
    {"BaselineUri", FieldKind::Text},
    {"EnableBxoQueuedUpdates", FieldKind::Bool},
    {"InstallType", FieldKind::Text},
};

}  // namespace

void CJSONInterface::copySettings(const CHIntent &from, CHIntent &to) {
  copyFields(kSettingsMembers, from, to);
  bool found = false;
  setListMember(to, QStringLiteral("InstallSet"), from.ghl(QStringLiteral("InstallSet"), found));
  for (const vantis::settings::NestedRecord &layout : vantis::settings::kSettingsNestedRecords) {
    const HSharedPtr given = from.gh(QLatin1String(layout.member), found);
    if (!given.isNull()) vantis::settings::mergeNestedRecord(to, layout, *given, layout.missingOnWholeWrite);
  }
}

namespace {

void copyManager(const CHIntent &from, CHIntent &to) {
  copyFields(kManagerMembers, from, to);
  bool found = false;
  for (const QString &name : {QStringLiteral("InstallState"), QStringLiteral("InstallSchedule")})
    to.addModifyMember(name, from.gh(name, found), false);
}

// `out` becomes the local record of the data set; unchanged when unreadable.
void readWhole(const HSharedPtr &record, CHIntent &out, const QString &failure) {
  if (record.isNull()) {
    VLOG_ERROR(failure);
    return;
  }
  out = *record;
}

}  // namespace

template <typename Valid, typename Copy>
int CJSONInterface::guardedWrite(const QString &name, const std::optional<QString> &etag, Valid isValid,
                                 const QString &invalidMessage, Copy copy) {
  WriteLock lock(*this);
  if (!lock.held()) return 1;
  initialize(name);
  // The stored etag does not change the outcome: any given etag is a copy
  // mirrored from the controller.
  if (!getBool(name, QStringLiteral("isWriteSynced")) && etag.has_value()) {
    VLOG_ERROR(QStringLiteral("The ETAG and isWriteSynced flags are not matching, invalidate the current write "
                              "operation and wait for sync"));
    return kRefusedByGuard;
  }
  if (!isValid()) {
    VLOG_ERROR(invalidMessage);
    return 1;
  }
  const HSharedPtr local = readRecord(name);
  if (local.isNull()) return 1;
  copy(*local);
  if (etag.has_value() && !etag->isEmpty()) local->addModifyMember(QStringLiteral("etag"), *etag);
  local->addModifyMember(QStringLiteral("isWriteSynced"), true);
  return writeRecord(local, name) ? 0 : 1;
}

int CJSONInterface::setQORVAToolsNS(const CQORVAToolsNS &record, const std::optional<QString> &etag, bool) {
  return guardedWrite(kRootDataSet, etag, [&record]() { return record.isValid(); }, QStringLiteral("Setting data to VANTIS failed as data is not valid"),
                      [&record](CHIntent &local) { copyFields(kRootMembers, record, local); });
}

int CJSONInterface::setQORVAToolsSettingsNS(const CQORVAToolsSettingsNS &record,
                                            const std::optional<QString> &etag, bool) {
  return guardedWrite(kSettingsDataSet, etag, [&record]() { return record.isValid(); },
                      QStringLiteral("Setting data to VANTIS settings failed as data is not valid"),
                      [&record](CHIntent &local) { copySettings(record, local); });
}

int CJSONInterface::setOperatingSystemSettingsNS(const COperatingSystemSettingsNS &record,
                                                 const std::optional<QString> &etag, bool) {
  return guardedWrite(kManagerDataSet, etag, [&record]() { return record.hasMember(QStringLiteral("BaselineUri")); },
                      QStringLiteral("Setting data to TOLV failed as data is not valid"),
                      [&record](CHIntent &local) { copyManager(record, local); });
}

int CJSONInterface::setQORVAToolsSystemInventoryNS(const CQORVAToolsSystemInventoryNS &record) {
  WriteLock lock(*this);
  if (!lock.held()) return 1;
  // Through the JSON text, so that the file holds exactly the record's
  // JSON form (no class, no bookkeeping members).
  const QString text = record.toJsonFromHIntent();
  initialize(kInventoryDataSet);
  HSharedPtr copy = CHIntent::toHIntentFromJson(text);
  if (copy.isNull()) copy.reset(new CHIntent(QStringLiteral("anonymous")));
  return writeRecord(copy, kInventoryDataSet) ? 0 : 1;
}

void CJSONInterface::getQORVAToolsNS(CHIntent &out) const {
  readWhole(readRecord(kRootDataSet), out, QStringLiteral("Could not get the QORVA Tools values from DB"));
}

void CJSONInterface::getQORVAToolsSettingsNS(CHIntent &out) const {
  readWhole(readRecord(kSettingsDataSet), out, QStringLiteral("Could not get the QORVA Tools Settings values from DB"));
}

void CJSONInterface::getOperatingSystemSettingsNS(CHIntent &out) const {
  readWhole(readRecord(kManagerDataSet), out, QStringLiteral("Could not get the TOLV NS values from DB"));
}

int CJSONInterface::getQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS &out) {
  initialize(kInventoryDataSet);
  const HSharedPtr inventory = readRecord(kInventoryDataSet);
  if (inventory.isNull() || !inventory->hasMember(QStringLiteral("ComponentInventory"))) return 1;
  bool found = false;
  // The lists replace whatever the caller's record holds under those names
  // (an empty array read back as a text list, a single nested record).
  for (const QString &name : {QStringLiteral("FailedDependencyComponents"), QStringLiteral("ComponentInventory")}) {
    const HIntentList list = inventory->ghl(name, found);
    if (out.addModifyMember(name, list, true)) continue;
    out.removeMember(name);
    out.addModifyMember(name, list, true);
  }
  const CopiedMember members[] = {
      {"IsInstallerSuccess", FieldKind::Bool},
      {"hasFailedDependency", FieldKind::Bool},
      {"HasOmittedComponents", FieldKind::Bool},
      {"NodeStatus", FieldKind::Text},
      {"RebootRequiredAfterDeploy", FieldKind::Bool},
      {"ComponentCount", FieldKind::Integer},
      {"SoftwareAndDriverComponentCount", FieldKind::Integer},
      {"FirmwareComponentCount", FieldKind::Integer},
  };
  copyFields(members, *inventory, out);
  return 0;
}
