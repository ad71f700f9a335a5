// CRISAdapter: registration as a provider of the controller's REST service,
// the uploads of the message registries and schemas, the recovery file of a
// registration that could not be undone, and the search for the provider's
// links.

#include <QDir>
#include <QFile>

#include <cstdlib>

#include "CRISAdapter.h"
#include "CGlobal.h"
#include "Constants.h"
#include "DataLinkLog.h"
#include "records/CQORVAToolsNS.h"
#include "records/CQORVAToolsSettingsNS.h"
#include "records/CQORVAToolsSystemInventoryNS.h"
#include "records/CTaskSettingsNS.h"

#define RISLOG(type, message) DATALINK_LOG("src/risadapter", CLogger::type, message)

namespace {

// Register-sequence values: which data set could not be created.
const int kSequenceRoot = 5;
// initMsgCtgAndSchema tells only the value 1 apart from the rest, so 5, 4 and 2 lead to the same
// recovery; they differ just in the data set they name.
const int kSequenceSettings = 4;
const int kSequenceTaskSettings = 2;
// A recovery file holding this value skips the registry upload.
const int kSequenceSchemasOnly = 1;

// A whole shipped file in a buffer that is freed on every path.
class FileBuffer {
 public:
  explicit FileBuffer(const QString &path) { m_result = CGlobal::readFromZipFile(path, &m_data, m_length); }
  // The buffer comes from readFromZipFile and is released with free, not delete. If the read
  // failed and left m_data null, freeing it does nothing.
  ~FileBuffer() { std::free(m_data); }
  // A copy would hold the same pointer, and the buffer would be freed twice.
  FileBuffer(const FileBuffer &) = delete;
  FileBuffer &operator=(const FileBuffer &) = delete;
  bool ok() const { return m_result == 0 && m_data != nullptr; }
  const char *data() const { return m_data; }
  qint64 length() const { return m_length; }

 private:
  char *m_data = nullptr;
  int m_length = 0;
  int m_result = 1;
};

}  // namespace

QString CRISAdapter::registerSequencePath() const {
  return CGlobal::writtenBesideProgram(REGISTRY_SEQUENCE, m_appDirPath);
}

bool CRISAdapter::writeRegisterSequence(int sequence) {
  CHIntent record;
  record.amm(REGSEQ_TAG, sequence);
  return CGlobal::writeToFile(record.toJsonFromHIntent(), registerSequencePath());
}

// Registers the provider and fills it in a fixed order: provider, root, settings, system
// inventory, task settings, then registries and schemas. Without force, a process that has already
// registered skips all this and gets 0. The recovery check at the end runs on every path.
RetCode CRISAdapter::initializeQORVAVANTISNS(CQORVAToolsNS &root, CQORVAToolsSettingsNS &settings,
                                             CQORVAToolsSystemInventoryNS &inventory, bool force) {
  RetCode result = 0;
  if (force || !m_providerInitialized) {
    // The lambda gives each failure its own early return, while the recovery check below still
    // runs after it.
    result = [&]() -> RetCode {
      RISLOG(INFO, QStringLiteral("VANTIS is not registered in BXO. Registering as a provider"));
      QString etag;
      // The data sets live under the provider resource, so none is written until the registration
      // has succeeded.
      RetCode step = registerQORVAToolsNS(etag);
      if (step != 0) {
        BxoversionAndFNLcheckMessaging();
        RISLOG(INFO, QStringLiteral("Failed to register VANTIS as external provider"));
        return step;
      }
      RISLOG(INFO, QStringLiteral("BXO registration successful"));

      int sequence = 0;
      // The chain stops at the first failure: step keeps the code and sequence names the data set.
      // A failed settings write, for example, sets sequence to 4, and the inventory and task
      // settings are not tried.
      if ((step = initQORVAToolsNS(root, etag)) != 0) {
        RISLOG(ERROR, QStringLiteral("Failed to PUT values to VANTIS.json page"));
        sequence = kSequenceRoot;
      } else if ((step = initQORVAToolsSettingsNS(settings, etag)) != 0) {
        RISLOG(ERROR, QStringLiteral("Failed to PUT values to Vantis Settings page"));
        sequence = kSequenceSettings;
      } else {
        // The inventory is optional here: its code is not put in step, so a failure leaves
        // sequence at 0 and the registration goes on.
        if (initQORVAToolsSystemInventoryNS(inventory, etag) != 0)
          RISLOG(INFO, QStringLiteral("Unable to PUT default value in qorvavantis/systeminventory namespace"));
        CTaskSettingsNS taskSettings;
        if ((step = initQORVAToolsTasksettingsNS(taskSettings)) != 0) {
          RISLOG(ERROR, QStringLiteral("Failed to PUT values to VANTIS tasksettings page"));
          sequence = kSequenceTaskSettings;
        }
      }

      if (sequence != 0) {
        // The provider must not stay half made: remove it, and when that is
        // impossible leave a note for the next registration sequence. Either
        // way this process is not registered, whatever an earlier sequence
        // did, so the next call registers again.
        m_providerInitialized = false;
        RISLOG(INFO, QStringLiteral("Failed to create one of the VANTIS pages, trying to deregister VANTIS provider"));
        // Which code goes back depends on the removal. If the settings write gave 1 and the
        // removal gives 0, the caller sees 1. If the removal gives 72, a file with sequence 4 is
        // written and the caller sees 72.
        const RetCode removed = deregisterQORVAToolsNS(etag);
        if (removed == 0) {
          RISLOG(INFO, QStringLiteral("VANTIS provider deregistered successfully"));
          return step;
        }
        RISLOG(ERROR, QStringLiteral("Failed to deregister the external provider VANTIS"));
        if (writeRegisterSequence(sequence))
          RISLOG(ERROR, QStringLiteral("Recovery file %1 is created").arg(registerSequencePath()));
        else
          RISLOG(ERROR, QStringLiteral("Recovery file %1 creation failed").arg(registerSequencePath()));
        RISLOG(INFO, QStringLiteral("Internal error occurred while VANTIS provider registration, but not able to "
                                    "deregister VANTIS provider"));
        return removed;
      }

      QString unused;
      if (registerMessageCatalog(unused) != 0)
        RISLOG(WARN, QStringLiteral("Failed to PUT values to %1 registries").arg(m_registryEnUri));
      if (registerSchemas(unused) != 0)
        RISLOG(WARN, QStringLiteral("Failed to PUT values to %1 schemas").arg(m_schemaRootEnUri));
      RISLOG(INFO, QStringLiteral("Namespace path=%1\n").arg(m_providerUri));
      m_providerInitialized = true;
      return 0;
    }();
  }
  // This runs after a skipped, failed or finished registration alike, so it also finds a recovery
  // file written a moment ago in the same call. Its outcome does not change the result.
  initMsgCtgAndSchema();
  return result;
}

// The existence of the file is the trigger. A file that cannot be read or parsed, or a failed
// catalogue upload, returns before the deletion, so the next call tries again.
void CRISAdapter::initMsgCtgAndSchema() {
  const QString path = registerSequencePath();
  if (!QFile::exists(path)) return;
  RISLOG(INFO, QStringLiteral("VANTIS recovery file %1 exists attempting to recover message catalogue and schema files")
                   .arg(path));
  CHIntent record;
  if (getHIntentFromJSONFile(path, record) != 0) {
    RISLOG(INFO, QStringLiteral("Failed to read from file %1").arg(REGISTRY_SEQUENCE));
    return;
  }
  bool found = false;
  const int sequence = record.gi(REGSEQ_TAG, found);
  QString unused;
  // The order of the two tests matters: with the value 1 the catalogue upload is not even called,
  // while 5, 4 or 2 run it before the schemas.
  if (sequence != kSequenceSchemasOnly && registerMessageCatalog(unused) != 0) {
    RISLOG(ERROR, QStringLiteral("VANTIS Message Catalog registration failed"));
    return;
  }
  if (registerSchemas(unused) != 0)
    RISLOG(WARN, QStringLiteral("Failed to PUT values to %1 schemas").arg(m_schemaRootEnUri));
  RISLOG(INFO, QStringLiteral("VANTIS Message Catalog or schema registration is success during recovery attempt"));
  if (!CGlobal::deleteFile(path)) RISLOG(ERROR, QStringLiteral("Failed to delete file %1").arg(path));
}

RetCode CRISAdapter::registerQORVAToolsNS(QString &etag) {
  // An unreadable description leaves the record empty; the controller's
  // answer to the empty body then decides.
  CHIntent description;
  getHIntentFromJSONFile(m_providerFile, description);
  QByteArray output;
  return performRIScalls(RESTPOST, m_providersUri, output, etag, description);
}

// Uploads the En registry, then the Jp one, and stops at the first failure. An unreadable file
// gives 1, a failed upload its own code; an En registry already sent is not taken back.
RetCode CRISAdapter::registerMessageCatalog(QString & /*unused*/) {
  const struct {
    const QString &file;
    const QString &uri;
  } registries[] = {{m_registryEnFile, m_registryEnUri}, {m_registryJpFile, m_registryJpUri}};
  RetCode result = 0;
  for (const auto &registry : registries) {
    const FileBuffer buffer(registry.file);
    if (!buffer.ok()) return 1;
    QByteArray output;
    result = performRIScallsForGZip(RESTPUT, registry.uri, output, buffer.data(), buffer.length());
    if (result != 0) {
      RISLOG(INFO, QStringLiteral("Failed to register schema for %1").arg(registry.uri));
      return result;
    }
  }
  return result;
}

RetCode CRISAdapter::registerSchemas(QString & /*unused*/) {
  const struct {
    const QString &file;
    const QString &jpUri;
    const QString &enUri;
  } schemas[] = {
      {m_schemaRootFile, m_schemaRootJpUri, m_schemaRootEnUri},
      {m_schemaSettingsFile, m_schemaSettingsJpUri, m_schemaSettingsEnUri},
      {m_schemaTaskSettingsFile, m_schemaTaskSettingsJpUri, m_schemaTaskSettingsEnUri},
      {m_schemaSystemInventoryFile, m_schemaSystemInventoryJpUri, m_schemaSystemInventoryEnUri},
  };
  // Four files go to two URIs each, eight uploads in all, Jp before En. If the fourth fails
  // (settings, En), the three before it stay uploaded and the last four are not tried.
  for (const auto &schema : schemas) {
    const FileBuffer buffer(schema.file);
    if (!buffer.ok()) return 1;
    // A braced list cannot hold references; pointers avoid copying the two strings.
    for (const QString *uri : {&schema.jpUri, &schema.enUri}) {
      QByteArray output;
      const RetCode result = performRIScallsForGZip(RESTPUT, *uri, output, buffer.data(), buffer.length());
      if (result != 0) {
        RISLOG(INFO, QStringLiteral("Failed to register schema for %1").arg(*uri));
        return result;
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Provider links

RetCode CRISAdapter::getRISLinksForQORVAToolsAndOSSettings(QString &providerUri, QString &resourceLink,
                                                           QString &providerType, QString &serverSettingsLink) {
  // The requests of the search get an etag of their own, so the one that deregisterQORVAToolsNS
  // holds for its DELETE is left alone.
  QString etag;
  if (m_isSerak10)
    return getRISLinksForQORVAToolsAndOSSettingsRedfish(providerUri, resourceLink, providerType, serverSettingsLink,
                                                        etag);
  return getRISLinksForQORVAToolsAndOSSettingsLegacy(providerUri, resourceLink, providerType, serverSettingsLink,
                                                     etag);
}

namespace {

struct ProviderLinks {
  QString providerUri;
  QString resourceLink;
  QString providerType;
  QString serverSettingsLink;
};

// Walks one provider's Resources in order; the first resource that names the
// program's or the server-settings resource ends the walk.
void walkProviderResources(const CHIntent &provider, const QString &memberLink, const QString &programEnd,
                           const QString &settingsEnd, ProviderLinks &links) {
  bool found = false;
  const HIntentList resources = provider.ghl(RESOURCES_TAG, found);
  for (const HSharedPtr &resource : resources) {
    if (resource.isNull()) continue;
    const QString href = resource->gs(HREF_TAG, found);
    if (!found) continue;
    if (href.endsWith(programEnd, Qt::CaseInsensitive)) {
      const QString type = resource->gs(TYPE_TAG, found);
      // A match without a type still ends the walk but records nothing. The three fields are thus
      // set together or not at all, which copyLinks relies on.
      if (found) {
        links.providerType = type;
        links.resourceLink = href;
        links.providerUri = memberLink;
      }
      return;
    }
    if (href.endsWith(settingsEnd, Qt::CaseInsensitive)) {
      links.serverSettingsLink = href;
      return;
    }
  }
}

}  // namespace

// The two resource sets differ only in where the members are listed and how
// a member names its link.
static RetCode searchProviderLinks(CRISAdapter &rest, bool redfish, ProviderLinks &links, QString &etag) {
  HSharedPtr collection;
  RetCode result = rest.funcRISGet(rest.providersUri(), collection, etag);
  if (result != 0) return result;
  bool found = false;
  HIntentList members;
  if (redfish) {
    members = collection->ghl(MEMBERS_TAG, found);
  } else {
    // The legacy list sits one level deeper. A null links record leaves found true and members
    // empty, so the loop below simply does not run.
    const HSharedPtr linkRecord = collection->gh(LINKS_TAG, found);
    if (found && !linkRecord.isNull()) members = linkRecord->ghl(MEMBER_TAG, found);
  }
  // A collection without a member list is an answer, not an error: the result is 0 and the links
  // stay empty.
  if (!found) return 0;
  const QString &programEnd = redfish ? QORVATOOLS_URI_END_REDFISH : QORVATOOLS_URI_END_LEGACY;
  const QString &settingsEnd = redfish ? OS_SETTINGS_URI_END_REDFISH : OS_SETTINGS_URI_END_LEGACY;
  for (const HSharedPtr &member : members) {
    if (member.isNull()) continue;
    const QString link = member->gs(redfish ? ODATA_ID : HREF_TAG, found);
    if (!found) continue;
    HSharedPtr provider;
    // Each member with a link costs one request. A failure ends the search at once, but what
    // earlier members put in links is kept.
    result = rest.funcRISGet(link, provider, etag);
    if (result != 0) return result;
    walkProviderResources(*provider, link, programEnd, settingsEnd, links);
    // With both links known, the remaining providers are not fetched. Until then a later match
    // overwrites an earlier one.
    if (!links.serverSettingsLink.isEmpty() && !links.resourceLink.isEmpty()) return 0;
  }
  return 0;
}

// Links that were not found leave the caller's strings as they were.
static void copyLinks(const ProviderLinks &links, QString &providerUri, QString &resourceLink, QString &providerType,
                      QString &serverSettingsLink) {
  if (!links.providerUri.isEmpty()) {
    providerUri = links.providerUri;
    resourceLink = links.resourceLink;
    providerType = links.providerType;
  }
  if (!links.serverSettingsLink.isEmpty()) serverSettingsLink = links.serverSettingsLink;
}

RetCode CRISAdapter::getRISLinksForQORVAToolsAndOSSettingsRedfish(QString &providerUri, QString &resourceLink,
                                                                  QString &providerType, QString &serverSettingsLink,
                                                                  QString &etag) {
  ProviderLinks links;
  const RetCode result = searchProviderLinks(*this, true, links, etag);
  // Copied whatever the result is, so a link found before a failed request still reaches the
  // caller; deregisterQORVAToolsNS depends on this.
  copyLinks(links, providerUri, resourceLink, providerType, serverSettingsLink);
  return result;
}

RetCode CRISAdapter::getRISLinksForQORVAToolsAndOSSettingsLegacy(QString &providerUri, QString &resourceLink,
                                                                 QString &providerType, QString &serverSettingsLink,
                                                                 QString &etag) {
  ProviderLinks links;
  const RetCode result = searchProviderLinks(*this, false, links, etag);
  copyLinks(links, providerUri, resourceLink, providerType, serverSettingsLink);
  return result;
}

RetCode CRISAdapter::deregisterQORVAToolsNS(QString &etag) {
  QString providerUri, resourceLink, providerType, serverSettingsLink;
  // The code of the search matters only when no provider turned up. If the provider was found and
  // a later request failed, the deletion goes ahead all the same.
  const RetCode searched =
      getRISLinksForQORVAToolsAndOSSettings(providerUri, resourceLink, providerType, serverSettingsLink);
  // "No provider to remove" only when the search could look at every
  // provider; a search that failed before finding it leaves it in place.
  if (providerUri.isEmpty()) return searched;
  QByteArray output;
  const CHIntent empty;
  const RetCode result = performRIScalls(RESTDELETE, providerUri, output, etag, empty);
  // A controller answers a deletion with 204 No Content: the provider is gone.
  return result == 20 ? 0 : result;
}

// The fetched record is thrown away and only the code counts. Any failure gives false, so false
// does not prove that the name space is absent.
bool CRISAdapter::doesQORVAVANTISNameSpaceExists(QString &etag) {
  CQORVAToolsNS root;
  return get(QString(), root, etag, QString()) == 0;
}
