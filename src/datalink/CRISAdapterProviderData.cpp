// CRISAdapter: the readers and writers of the program's data sets under its
// provider resource, of the infrastructure manager's two data sets and of the
// controller's update task queue.

#include <QDir>

#include "CRISAdapter.h"
#include "CGlobal.h"
#include "Constants.h"
#include "DataLinkLog.h"
#include "records/CBXOTaskQueueNS.h"
#include "records/COperatingSystemSettingsNS.h"
#include "records/CQORVAToolsDeployResultNS.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "records/CTOLVTaskSettingsNS.h"
#include "records/CTaskSettingsNS.h"

#define RISLOG(type, message) DATALINK_LOG("src/risadapter", CLogger::type, message)

namespace {

const QString kSettingsName = QStringLiteral("settings");
const QString kSystemInventoryName = QStringLiteral("systeminventory");
const QString kDeployResultsName = QStringLiteral("deployresults");
const QString kServiceVersion = QStringLiteral("2.9.0.0");

// Worked out at each call, so it does not rely on OS_SETTINGS_NS being constructed before this
// file's own constants at start-up.
QString serverSettingsName() { return OS_SETTINGS_NS.toLower(); }

}  // namespace

RetCode CRISAdapter::putPatch(const CHIntent &record, const QString &dataSetName, const QString &verb, QString &etag,
                              const QString &subResource) {
  // The writes of this file all end here. An empty dataSetName addresses the root data set. The
  // body of the answer is dropped; callers get the code and the etag.
  const QString uri = dataSetUri(dataSetName, subResource);
  QByteArray output;
  return performRIScalls(verb, uri, output, etag, record);
}

// ---------------------------------------------------------------------------
// Whole-set writes

RetCode CRISAdapter::putQORVAToolsNS(const CQORVAToolsNS &root, QString &etag) {
  // An invalid record is refused with 1 before any request is made. The settings and task settings
  // writes do the same.
  if (!root.isValid()) {
    RISLOG(INFO, QStringLiteral("Failed to put into qorvavantis name space"));
    return 1;
  }
  return putPatch(root, QString(), RESTPUT, etag);
}

RetCode CRISAdapter::initQORVAToolsNS(CQORVAToolsNS &root, QString &etag) {
  bool found = false;
  // Only found is used, not the value. When CVANTISData is present, root keeps whatever
  // StagingDirectory it already has.
  CHIntent::findJson(QStringLiteral("CVANTISData"), found);
  if (!found) {
    QString temp;
    CGlobal::getTempPath(temp);
    // With a temporary path of /tmp this gives /tmp/vantis/ followed by STAGING_DIRECTORY_NAME.
    // The path is only composed; no directory is created here.
    root.amm(QStringLiteral("StagingDirectory"),
             QDir(temp).filePath(QStringLiteral("vantis/") + STAGING_DIRECTORY_NAME));
  }
  // root is the caller's own record, so these values stay in it even when the PUT fails.
  root.amm(QStringLiteral("ServiceVersion"), kServiceVersion);
  return putQORVAToolsNS(root, etag);
}

RetCode CRISAdapter::putQORVAToolsSettingsNS(const CQORVAToolsSettingsNS &settings, QString &etag) {
  if (!settings.isValid()) {
    RISLOG(INFO, QStringLiteral("Failed to put into vantis settings name space"));
    return 1;
  }
  return putPatch(settings, kSettingsName, RESTPUT, etag);
}

RetCode CRISAdapter::initQORVAToolsSettingsNS(const CQORVAToolsSettingsNS &settings, QString &etag) {
  return putQORVAToolsSettingsNS(settings, etag);
}

RetCode CRISAdapter::putQORVAToolsTasksettingsNS(const CTaskSettingsNS &taskSettings, QString &etag) {
  if (!taskSettings.isValid()) {
    RISLOG(INFO, QStringLiteral("Failed to put into vantis tasksettings name space"));
    return 1;
  }
  return putPatch(taskSettings, QORVATOOLS_TASKSETTINGS_NS, RESTPUT, etag);
}

// The same write as putQORVAToolsTasksettingsNS under a second name, including its validity check.
RetCode CRISAdapter::putTaskSettingsNS(const CTaskSettingsNS &taskSettings, QString &etag) {
  return putQORVAToolsTasksettingsNS(taskSettings, etag);
}

// Takes the first content from a JSON file found relative to the program's directory, not the
// working directory. A missing or malformed file gives 1 and nothing is sent; a file that parses
// must still pass isValid in the write.
RetCode CRISAdapter::initQORVAToolsTasksettingsNS(CTaskSettingsNS &taskSettings) {
  const QString path = QDir::cleanPath(QDir(m_appDirPath).absoluteFilePath(QORVAVANTIS_TASKSETTINGS_JSON));
  if (getHIntentFromJSONFile(path, taskSettings) != 0) {
    RISLOG(INFO, QStringLiteral("Failed to read initial values from %1").arg(path));
    return 1;
  }
  // The etag of this write is local and does not reach the caller, unlike those of the other
  // initial writes.
  QString etag;
  return putQORVAToolsTasksettingsNS(taskSettings, etag);
}

// There is no validity check here, so an empty record is sent too;
// CRISInterface::clearQORVAToolsSystemInventoryNS needs that to empty the data set.
RetCode CRISAdapter::putQORVAToolsSystemInventoryNS(const CQORVAToolsSystemInventoryNS &inventory, QString &etag) {
  return putPatch(inventory, kSystemInventoryName, RESTPUT, etag);
}

RetCode CRISAdapter::initQORVAToolsSystemInventoryNS(const CQORVAToolsSystemInventoryNS &inventory, QString &etag) {
  return putQORVAToolsSystemInventoryNS(inventory, etag);
}

RetCode CRISAdapter::putQORVAToolsDeployResultNS(const CQORVAToolsDeployResultNS &results, QString &etag) {
  return putPatch(results, kDeployResultsName, RESTPUT, etag);
}

// The whole record is sent, but with PATCH and to a sub-resource of the server settings, so
// members it does not name are not meant to be replaced as they would be by PUT.
RetCode CRISAdapter::patchTOLVTaskSettingsNS(const CTOLVTaskSettingsNS &taskSettings, QString &etag) {
  return putPatch(taskSettings, serverSettingsName(), RESTPATCH, etag, OS_TOLVTASKSETTINGS_NS);
}

// ---------------------------------------------------------------------------
// Single-member writes

RetCode CRISAdapter::patchSingleMember(const CHIntent &record, const QString &member, int kind,
                                       const QString &dataSetName, const QString &subResource, QString &etag) {
  // The body holds just the named member, so the other members of the cached record are not sent
  // along. A member that cannot be read as the given kind gives 1 without a request.
  CHIntent body;
  if (!copySingleMemberFromHIntent(record, body, member, kind)) return 1;
  return putPatch(body, dataSetName, RESTPATCH, etag, subResource);
}

RetCode CRISAdapter::patchQORVAToolsNS(const CQORVAToolsNS &root, const QString &member, int kind, QString &etag) {
  return patchSingleMember(root, member, kind, QString(), QString(), etag);
}

RetCode CRISAdapter::patchQORVAToolsSettingsNS(const CQORVAToolsSettingsNS &settings, const QString &member, int kind,
                                               QString &etag) {
  return patchSingleMember(settings, member, kind, kSettingsName, QString(), etag);
}

RetCode CRISAdapter::patchTaskSettingsNS(const CTaskSettingsNS &taskSettings, const QString &member, int kind,
                                         QString &etag) {
  return patchSingleMember(taskSettings, member, kind, QORVATOOLS_TASKSETTINGS_NS, QString(), etag);
}

RetCode CRISAdapter::patchOperatingSystemSettingsNS(const COperatingSystemSettingsNS &osSettings,
                                                    const QString &member, int kind, QString &etag) {
  // Writes to the same sub-resource that getOperatingSystemSettingsNS reads.
  return patchSingleMember(osSettings, member, kind, serverSettingsName(), OS_FWSETTINGS_NS, etag);
}

// The kind picks the getter, and found becomes the result. The destination is written before found
// is looked at, so after false it may hold a placeholder and must be dropped, as patchSingleMember
// does. An unknown kind writes nothing.
bool CRISAdapter::copySingleMemberFromHIntent(const CHIntent &source, CHIntent &destination, const QString &member,
                                              int kind) {
  bool found = false;
  switch (kind) {
    case MEMBER_BOOL:
      destination.amm(member, source.gb(member, found));
      return found;
    case MEMBER_INT:
      destination.amm(member, source.gi(member, found));
      return found;
    case MEMBER_DOUBLE:
      destination.amm(member, source.gd(member, found));
      return found;
    case MEMBER_STRING:
      destination.amm(member, source.gs(member, found));
      return found;
    case MEMBER_LONGLONG:
      destination.amm(member, source.gll(member, found));
      return found;
    case MEMBER_HINTENT:
      destination.amm(member, source.gh(member, found), true);
      return found;
    case MEMBER_HINTENT_LIST:
      destination.amm(member, source.ghl(member, found), true);
      return found;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Reads

namespace {

// A read into a fresh record of the data set's class, checked, then copied
// into the caller's; the caller's record stays as it was on any failure.
template <class Record>
RetCode readChecked(CRISAdapter &rest, const QString &name, Record &target, QString &etag, bool keep72,
                    const QString &failureText) {
  // Reading into a fresh record keeps a half-filled or invalid answer away from the caller.
  Record fresh;
  const RetCode result = rest.get(name, fresh, etag, QString());
  if (result == 0 && fresh.isValid()) {
    target = fresh;
    return 0;
  }
  RISLOG(INFO, failureText);
  // Callers act on 20 (no content), so it always passes; 72 passes only with keep72. Anything else
  // becomes 1: a 72 without keep72, and also a read that gave 0 but an invalid record.
  if (result == 20 || (keep72 && result == 72)) return result;
  return 1;
}

}  // namespace

RetCode CRISAdapter::getQORVAToolsNS(CQORVAToolsNS &root, QString &etag) {
  return readChecked(*this, QString(), root, etag, true, QStringLiteral("Failed to get data from vantis name space"));
}

RetCode CRISAdapter::getQORVAToolsSettingsNS(CQORVAToolsSettingsNS &settings, QString &etag) {
  return readChecked(*this, kSettingsName, settings, etag, true,
                     QStringLiteral("Failed to get data from vantis settings name space"));
}

// Unlike the root and settings reads, this one does not pass 72 on; callers see it as 1.
RetCode CRISAdapter::getTaskSettingsNS(CTaskSettingsNS &taskSettings, QString &etag) {
  return readChecked(*this, QORVATOOLS_TASKSETTINGS_NS, taskSettings, etag, false,
                     QStringLiteral("Failed to get data from vantis tasksettings name space"));
}

// Reads straight into the caller's record without a validity check, and the code of get goes back
// unchanged. The three reads that follow work the same way.
RetCode CRISAdapter::getQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS &inventory, QString &etag) {
  RISLOG(INFO, QStringLiteral("Reading from SystemInventory RIS"));
  return get(kSystemInventoryName, inventory, etag, QString());
}

RetCode CRISAdapter::getQORVAToolsDeployResultNS(CQORVAToolsDeployResultNS &results, QString &etag) {
  return get(kDeployResultsName, results, etag, QString());
}

RetCode CRISAdapter::getOperatingSystemSettingsNS(COperatingSystemSettingsNS &osSettings, QString &etag) {
  return get(serverSettingsName(), osSettings, etag, OS_FWSETTINGS_NS);
}

RetCode CRISAdapter::getTOLVTaskSettingsNS(CTOLVTaskSettingsNS &taskSettings, QString &etag) {
  return get(serverSettingsName(), taskSettings, etag, OS_TOLVTASKSETTINGS_NS);
}

// On a system that is not Serak10 the result is 0 and the queue stays as it was, so 0 alone does
// not tell that a queue was read. A failed read leaves it untouched too.
RetCode CRISAdapter::getBXOTaskQueueNS(CBXOTaskQueueNS &queue, QString &etag) {
  if (!m_isSerak10) {
    RISLOG(INFO, QStringLiteral("Skip reading Bxo Task Queue as system is not a Serak10 system"));
    return 0;
  }
  CBXOTaskQueueNS fresh;
  const RetCode result = get(BXO_TASK_QUEUE, fresh, etag, QString());
  if (result != 0) {
    RISLOG(INFO, QStringLiteral("Failed to get data from bxo task queue name space"));
    return result;
  }
  queue = fresh;
  return 0;
}

// Returns 0 for success, while readFromFile returns true for it. The record is assigned only after
// the text has been read and parsed, so on failure it keeps its content; registerQORVAToolsNS
// relies on that.
int CRISAdapter::getHIntentFromJSONFile(const QString &path, CHIntent &record) {
  RISLOG(INFO, QStringLiteral("inside getHIntentFromJSONFile"));
  QString text;
  if (!CGlobal::readFromFile(text, path)) return 1;
  const HSharedPtr parsed = CHIntent::toHIntentFromJson(text);
  if (parsed.isNull()) return 1;
  record = *parsed;
  return 0;
}
