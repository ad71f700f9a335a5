/*
 * Carries the program's REST and blob calls to the management controller, one process at a time.
 * The constructor opens the lock file and picks the URIs and schema files of the controller
 * generation; the session itself is made at the first call. Reads and writes of records pass
 * through performRIScalls to runRedfishLib, which locks, retries and reads a resource back after
 * writing it. Compressed uploads and blob commands take the lock themselves and are tried once.
 * Data-set names are turned into URIs before they join the same path.
 */
#include "CRISAdapter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>

#include <cerrno>

#include "CGlobal.h"
#include "Constants.h"
#include "DataLinkLog.h"
#include "PathRoot.h"

#define RISLOG(type, message) DATALINK_LOG("src/risadapter", CLogger::type, message)

// Shared by all adapters of the process: it keeps the message id of the latest failed call whose
// reply carried one.
QString CRISAdapter::Bxomsgid;

namespace {

const char kLockFileName[] = "bxorest.lock";
const int kAttempts = 3;
// The sleep follows each failed attempt that may be repeated, the third included, so a call that
// keeps failing waits 6 seconds in total.
const int kRetrySleepMs = 2000;

// Results that repeating cannot change.
bool endsAttempts(RetCode result) {
  // 0 and 20 are also the two results after which runRedfishLib reads a written resource back.
  return result == 0 || result == 20 || result == 22 || result == 124 || result == 125;
}

bool isWrite(const QString &operation) {
  return operation.compare(RESTPATCH, Qt::CaseInsensitive) == 0 ||
         operation.compare(RESTPUT, Qt::CaseInsensitive) == 0 ||
         operation.compare(RESTPOST, Qt::CaseInsensitive) == 0;
}

// `base` followed by the name: after a base ending in `/<tail>/` the name
// and "/" (the Redfish form), otherwise "/" and the name (the legacy form).
QString childUri(const QString &base, const QString &tail, const QString &name) {
  // With the name "abc", a base ending in "/qorvavantis/" gives "/qorvavantis/abc/", and a base
  // ending in "/qorvavantis" gives "/qorvavantis/abc". The trailing slash of the base therefore
  // decides the form of the child.
  if (base.endsWith(QLatin1Char('/') + tail + QLatin1Char('/'), Qt::CaseInsensitive))
    return base + name + QLatin1Char('/');
  return base + QLatin1Char('/') + name;
}

}  // namespace

CRISAdapter::CRISAdapter(const QString &appDirPath, bool isMarrikEnvironment, bool isSerak10)
    : m_appDirPath(appDirPath),
      m_restToolPath(vantis::rootedPath(REST_BINARY_LOCATION_LINUX)),
      m_restToolLogPath(vantis::rootedPath(QORVAREST_LOG_FILE_LOCATION_LINUX)),
      m_isSerak10(isSerak10),
      m_isMarrikEnvironment(isMarrikEnvironment),
      m_aesKeyFile(vantis::rootedPath(QStringLiteral("/etc/config/vantis/vantis_aes"))) {
  // Neither call contacts the controller. setResourcePaths reads m_isSerak10 and m_appDirPath,
  // which the initialiser list has set by now.
  initQORVARESTLock();
  setResourcePaths();
}

CRISAdapter::~CRISAdapter() {
  // The session is dropped while the lock file is still open, in reverse order of their making.
  m_redfishlib.reset();
  uninitQORVARESTLock();
}

void CRISAdapter::setResourcePaths() {
  const bool r = m_isSerak10;
  // Each pair lists the Redfish form first and the legacy form second; swapping them would send
  // calls to the other generation's paths.
  auto pick = [r](const char *redfish, const char *legacy) { return QString::fromLatin1(r ? redfish : legacy); };
  // The names are relative to the program folder and are not checked for existence here.
  auto file = [this, r](const char *redfish, const char *legacy) {
    return QDir(m_appDirPath).filePath(QString::fromLatin1(r ? redfish : legacy));
  };
  // The Redfish form must keep its final slash and the legacy form must stay without one, since
  // childUri tells them apart by it.
  m_providerUri = pick("/redfish/v1/systems/1/qorvavantis/", "/rest/v1/systems/1/qorvavantis");
  m_serverSettingsUri = pick("/redfish/v1/systems/1/qorvaserversettings/", "/rest/v1/systems/1/qorvaserversettings");
  m_sessionsUri = pick("/redfish/v1/Sessions/", "/rest/v1/Sessions");
  m_providersUri = pick("/redfish/v1/Providers/", "/rest/v1/Providers");
  m_managersUri = pick("/redfish/v1/Managers/", "/rest/v1/Managers");
  m_manager1Uri = pick("/redfish/v1/Managers/1/", "/rest/v1/Managers/1");
  m_system1Uri = pick("/redfish/v1/Systems/1/", "/rest/v1/Systems/1");
  m_registryEnUri = pick("/redfish/v1/registrystore/registries/en/vantisreg.v2_9_0.vantisreg/",
                         "/rest/v1/registrystore/registries/en/vantisreg.2.9.0");
  m_registryJpUri = pick("/redfish/v1/registrystore/registries/jp/vantisreg.v2_9_0.vantisreg/",
                         "/rest/v1/registrystore/registries/jp/vantisreg.2.9.0");
  m_schemaRootEnUri = pick("/redfish/v1/schemastore/en/VANTIS.v2_9_0.json/", "/rest/v1/schemastore/en/vantis.2.9.0");
  m_schemaSettingsEnUri = pick("/redfish/v1/schemastore/en/VANTISSettings.v2_9_0.json/",
                               "/rest/v1/schemastore/en/vantissettings.2.9.0");
  m_schemaTaskSettingsEnUri = pick("/redfish/v1/schemastore/en/VANTISTaskSettings.v2_9_0.json/",
                                   "/redfish/v1/schemastore/en/VANTISTaskSettings.2.9.0");
  m_schemaSystemInventoryEnUri = pick("/redfish/v1/schemastore/en/VANTISSystemInventory.v2_9_0.json/",
                                      "/rest/v1/schemastore/en/vantissysteminventory.2.9.0");
  m_schemaRootJpUri = pick("/redfish/v1/schemastore/jp/VANTIS.v2_9_0.json/", "/rest/v1/schemastore/jp/vantis.2.9.0");
  m_schemaSettingsJpUri = pick("/redfish/v1/schemastore/jp/VANTISSettings.v2_9_0.json/",
                               "/rest/v1/schemastore/jp/vantissettings.2.9.0");
  m_schemaTaskSettingsJpUri = pick("/redfish/v1/schemastore/jp/VANTISTaskSettings.v2_9_0.json/",
                                   "/redfish/v1/schemastore/jp/VANTISTaskSettings.2.9.0");
  m_schemaSystemInventoryJpUri = pick("/redfish/v1/schemastore/jp/VANTISSystemInventory.v2_9_0.json/",
                                      "/rest/v1/schemastore/jp/vantissysteminventory.2.9.0");
  m_virtualMediaFloppyUri = pick("/redfish/v1/Managers/1/VirtualMedia/2/", "/rest/v1/Managers/1/VirtualMedia/2");
  m_virtualMediaCdUri = pick("/redfish/v1/Managers/1/VirtualMedia/1/", "/rest/v1/Managers/1/VirtualMedia/1");
  m_dateTimeUri = pick("/redfish/v1/Managers/1/DateTime/", "/rest/v1/Managers/1/DateTime");
  m_providerFile = file("../schemas/VANTISProvider_Serak10.json", "../schemas/VANTISProvider.json");
  m_registryEnFile = file("../schemas/VANTISRegistryEN_Redfish_zipped.json.gz",
                          "../schemas/VANTISRegistryEN_Legacy_zipped.json.gz");
  m_registryJpFile = file("../schemas/VANTISRegistryJP_Redfish_zipped.json.gz",
                          "../schemas/VANTISRegistryJP_Legacy_zipped.json.gz");
  m_schemaRootFile =
      file("../schemas/VANTISSchema_Redfish_zipped.json.gz", "../schemas/VANTISSchema_Legacy_zipped.json.gz");
  m_schemaSettingsFile = file("../schemas/VANTISSettingsSchema_Redfish_zipped.json.gz",
                              "../schemas/VANTISSettingsSchema_Legacy_zipped.json.gz");
  m_schemaTaskSettingsFile = file("../schemas/VANTISTasksettings_Redfish_zipped.json.gz",
                                  "../schemas/VANTISTasksettings_Legacy_zipped.json.gz");
  m_schemaSystemInventoryFile = file("../schemas/VANTISSystemInventorySchema_Redfish_zipped.json.gz",
                                     "../schemas/VANTISSystemInventorySchema_Legacy_zipped.json.gz");
  m_settingsInitFile = file("../schemas/VANTISSettings_Serak10.json", "../schemas/VANTISSettings.json");
  m_oemWord = QStringLiteral("Qorva");
}

// ---------------------------------------------------------------------------
// The inter-process lock

void CRISAdapter::initQORVARESTLock() {
  // An unset work folder reads as ".": the lock never lands in the current
  // directory.
  if (CGlobal::g_engineTmpDir.isAbsolute() && CGlobal::g_engineTmpDir.exists()) {
    // Processes exclude each other only if they use the same work folder, because the lock belongs
    // to this one file.
    m_lockFilePath = CGlobal::g_engineTmpDir.absoluteFilePath(QLatin1String(kLockFileName));
  } else {
    RISLOG(ERROR, QStringLiteral("Unable to get temp path"));
    return;
  }
  // Close-on-exec: a child such as the update manager, which may run for
  // hours, must not keep the lock after this process has ended.
  const QByteArray path = QFile::encodeName(m_lockFilePath);
  // An existing file is opened as it is. Its content plays no part; the flock on the descriptor is
  // what counts. O_NOFOLLOW refuses a symbolic link in its place.
  m_lockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0700);
  // With the descriptor at -1 lockQORVAREST fails, so calls return 1 and do not go ahead without
  // the lock.
  if (m_lockFd == -1) RISLOG(ERROR, QStringLiteral("Unable to create %1 file").arg(m_lockFilePath));
}

void CRISAdapter::uninitQORVARESTLock() {
  // Closing the descriptor also gives up a lock still held through it. The file stays on disk: if
  // it were removed, one process could lock the old file and another a new one of the same name.
  if (m_lockFd != -1) ::close(m_lockFd);
  m_lockFd = -1;
}

int CRISAdapter::lockQORVAREST() {
  if (m_lockFd == -1) return 1;
  // The first try does not block, so that the wait can be logged before it begins. A flock belongs
  // to the opened file, so a second adapter in the same process waits like another process would,
  // and must not make calls while the first one holds the lock.
  if (::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return 1;
  RISLOG(INFO, QStringLiteral("Another vantis process is using the controller; waiting for %1").arg(m_lockFilePath));
  int result = 0;
  // A signal ends the blocking wait early with EINTR, so it is started again; other errors are
  // reported as 1.
  while ((result = ::flock(m_lockFd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return result == 0 ? 0 : 1;
}

int CRISAdapter::unlockQORVAREST() {
  if (m_lockFd == -1) return 1;
  // The lock does not count its holders: one unlock releases it however often this descriptor
  // locked it.
  return ::flock(m_lockFd, LOCK_UN) == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Calls

CRedfishLib &CRISAdapter::ensureRedfishLib() {
  // The credentials are fetched when a session is built and then stay with it; later calls reuse
  // the same session.
  if (!m_redfishlibCreated || !m_redfishlib) {
    QString user;
    QString password;
    getBxoCredentials(user, password);
    m_redfishlib =
        std::make_unique<CRedfishLib>(user, password, m_isSerak10, m_certificate, m_privateKey, m_keyPassword);
    password.fill(QChar(u'\0'));
    m_redfishlibCreated = true;
  }
  return *m_redfishlib;
}

RetCode CRISAdapter::runRedfishLib(const QString &operation, const QString &uri, QByteArray &output,
                                   const QString &body, QString &etag) {
  // The lock covers all attempts and the sleeps between them, so other processes wait until the
  // retries are over.
  if (lockQORVAREST() != 0) {
    RISLOG(ERROR, QStringLiteral("Unable to lock bxorest.lock"));
    return 1;
  }
  CRedfishLib &session = ensureRedfishLib();
  // The result starts as a failure and is overwritten by each attempt; the last one counts.
  RetCode result = 1;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    result = session.executeRedfishCall(operation, uri, body, output, etag, 0);
    if (endsAttempts(result)) break;
    RISLOG(ERROR, QStringLiteral("REST call failed, wait 2 seconds before retrying %1 time\n").arg(attempt));
    CGlobal::sleep(kRetrySleepMs);
  }
  // Released before the read-back, which takes the lock again for itself. That nested call is a
  // GET, so it goes one level deep. Its code, output and ETag replace those of the write: a write
  // that worked followed by a read that failed is reported as a failure.
  unlockQORVAREST();
  // The caller gets the resource as it now stands, with its new ETag.
  if (isWrite(operation) && (result == 0 || result == 20)) return runRedfishLib(RESTGET, uri, output, body, etag);
  return result;
}

void CRISAdapter::keepControllerMessageId(const QByteArray &output) {
  // Text may stand before the JSON body, so parsing starts at the first brace. A reply without one
  // leaves the stored id unchanged.
  const int open = output.indexOf('{');
  if (open < 0) return;
  const HSharedPtr reply = CHIntent::toHIntentFromJson(QString::fromUtf8(output.mid(open)));
  if (reply.isNull()) return;
  bool found = false;
  const HSharedPtr error = reply->gh(QStringLiteral("error"), found);
  if (!found || error.isNull()) return;
  // The path is "error", then the extended-information list, then the message id of its first
  // entry; further entries are ignored.
  const HIntentList details = error->ghl(MSG_EXTENSION_INFO, found);
  if (!found || details.isEmpty() || details.first().isNull()) {
    RISLOG(INFO, QStringLiteral("No error details in response"));
    return;
  }
  const QString messageId = details.first()->gs(MSGID, found);
  // An entry without an id leaves the earlier value in place, so a reader may see the id of an
  // older failure.
  if (found) Bxomsgid = messageId;
  RISLOG(INFO, QStringLiteral("Bxo Error Msg ID is %1").arg(messageId));
}

RetCode CRISAdapter::performRIScalls(const QString &operation, const QString &uri, QByteArray &output,
                                     QString &etag, const CHIntent &record) {
  RISLOG(INFO, QStringLiteral("Performing %1 onto %2").arg(operation, uri));
  // The record is turned into a JSON body for reads too; funcRISGet passes an empty one.
  const RetCode result = runRedfishLib(operation, uri, output, record.toJsonFromHIntent(), etag);
  // Reads of the infrastructure manager's settings fail routinely while it
  // has not written them; their replies are not the program's errors.
  const bool managerRead = operation == RESTGET && uri.contains(OS_SETTINGS_NS, Qt::CaseInsensitive);
  if (result != 0 && !managerRead) keepControllerMessageId(output);
  return result;
}

RetCode CRISAdapter::performRIScallsForGZip(const QString &operation, const QString &uri, QByteArray & /*output*/,
                                            const char *data, qint64 length) {
  RISLOG(INFO, QStringLiteral("Performing %1 onto %2").arg(operation, uri));
  if (lockQORVAREST() != 0) {
    RISLOG(ERROR, QStringLiteral("Unable to lock bxorest.lock"));
    return 1;
  }
  // Tried once, without the retries and message id of performRIScalls. The bytes are passed by
  // pointer, so the caller must keep them until this returns.
  const RetCode result = ensureRedfishLib().executeUpdateGZip(uri, data, length, m_isSerak10);
  unlockQORVAREST();
  return result;
}

RetCode CRISAdapter::runBlobCommand(const CRedfishLib::BlobCommand &command, QByteArray &output) {
  if (lockQORVAREST() != 0) {
    RISLOG(ERROR, QStringLiteral("Unable to lock bxorest.lock"));
    return 1;
  }
  // The lock covers this one command. In a sequence such as delete and then write, another process
  // may use the controller in between.
  const RetCode result = ensureRedfishLib().executeBlobCommand(command, output);
  unlockQORVAREST();
  return result;
}

RetCode CRISAdapter::funcRISGet(const QString &uri, QSharedPointer<CHIntent> &record, QString &etag, bool mock) {
  // A mock request fails before any call and leaves the record and the ETag as they were.
  if (mock) {
    RISLOG(ERROR, QStringLiteral("The mock data source is not available in this build; nothing was read from %1").arg(uri));
    return 1;
  }
  QByteArray output;
  const CHIntent empty;
  const RetCode result = performRIScalls(RESTGET, uri, output, etag, empty);
  if (result != 0) return result;
  // A call that returned 0 still fails here with 1 when its reply has no JSON object. The caller's
  // record is replaced after a good parse and not before.
  const int open = output.indexOf('{');
  if (open < 0) return 1;
  const QString text = QString::fromUtf8(output.constData() + open);  // up to the first NUL byte
  if (text.isEmpty()) return 1;
  const HSharedPtr parsed = CHIntent::toHIntentFromJson(text);
  if (parsed.isNull()) return 1;
  record = parsed;
  return 0;
}

QString CRISAdapter::dataSetUri(const QString &dataSetName, const QString &subResource) const {
  // Names are compared in lower case, so the caller must pass them that way; a mixed-case settings
  // name would fall through to the provider's branch.
  if (dataSetName == OS_SETTINGS_NS.toLower()) {
    if (subResource.isEmpty()) return m_serverSettingsUri;
    // One sub-resource goes under a different name on the controller; the others are appended
    // unchanged.
    const QString name = subResource.compare(OS_TOLVTASKSETTINGS_NS, Qt::CaseInsensitive) == 0
                             ? QORVATOOLS_TASKSETTINGS_NS
                             : subResource;
    return childUri(m_serverSettingsUri, QStringLiteral("qorvaserversettings"), name);
  }
  if (dataSetName.isEmpty()) return m_providerUri;
  // The sub-resource has no effect for data sets of the provider. An empty data-set name means the
  // provider itself.
  return childUri(m_providerUri, QStringLiteral("qorvavantis"), dataSetName);
}

RetCode CRISAdapter::get(const QString &dataSetName, CHIntent &record, QString &etag, const QString &subResource) {
  // The task queue has one fixed URI for both controller generations and bypasses dataSetUri.
  const QString uri =
      dataSetName == BXO_TASK_QUEUE.toLower() ? UPDATETASKQUEUE_URI : dataSetUri(dataSetName, subResource);
  if (uri.isEmpty()) return 1;
  HSharedPtr parsed;
  const RetCode result = funcRISGet(uri, parsed, etag, false);
  // The pointer can be followed without a test because funcRISGet sets it before it returns 0. On
  // failure the caller's record stays untouched.
  if (result == 0) record = *parsed;
  return result;
}

RetCode CRISAdapter::executeRawGetCommand(const QString &uri, QSharedPointer<CHIntent> &record, QString &etag) {
  // The URI is used as given, with no data-set name or generation applied.
  return funcRISGet(uri, record, etag, false);
}

RetCode CRISAdapter::executeRawPatchCommand(const QSharedPointer<CHIntent> &record, const QString &uri, bool /*flag*/,
                                            QString &etag) {
  QByteArray output;
  // A null record is sent as an empty one. The reply body is dropped here, while the ETag of the
  // read-back after the write reaches the caller.
  const CHIntent copy = record.isNull() ? CHIntent() : CHIntent(*record);
  return performRIScalls(RESTPATCH, uri, output, etag, copy);
}

RetCode CRISAdapter::executeRawPutCommand(const QSharedPointer<CHIntent> &record, const QString &uri, QString &etag,
                                          bool /*flag*/) {
  QByteArray output;
  // Null is handled as in the patch call. The two differ in the operation sent: PUT replaces a
  // resource, while PATCH changes parts of it.
  const CHIntent copy = record.isNull() ? CHIntent() : CHIntent(*record);
  return performRIScalls(RESTPUT, uri, output, etag, copy);
}
