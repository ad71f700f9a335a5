// Virtual media of CRISAdapter: the controller's virtual-media member that
// serves a media type, whether an image is inserted, inserting an image by
// URL and ejecting it.
//
// The member found is kept per media type for the life of the client: the
// DVD and the floppy are different members, and a lookup for one must never
// answer with the other's.

#include "CRISAdapter.h"
#include "Constants.h"
#include "DataLinkLog.h"

#define RISLOG(type, message) DATALINK_LOG("src/risadapter", CLogger::type, message)

namespace {

const char kBusyText[] = "Maximum number of connections are already established";
const int kNoFreeConnection = 29;

// The members of a collection record, a single member taken as a list.
HIntentList membersOf(const HSharedPtr &collection) {
  bool found = false;
  collection->changeBasicToList(MEMBERS_TAG);
  const HIntentList members = collection->ghl(MEMBERS_TAG, found);
  return found ? members : HIntentList();
}

QString idOf(const HSharedPtr &record) {
  bool found = false;
  const QString id = record.isNull() ? QString() : record->gs(ODATA_ID, found);
  return found ? id : QString();
}

bool servesMediaType(const HSharedPtr &member, const QString &mediaType) {
  bool found = false;
  const QStringList types = member->getStringListMember(MEDIA_TYPES, found);
  return found && types.contains(mediaType, Qt::CaseInsensitive);
}

}  // namespace

int CRISAdapter::getVirtualMediaPath(QString &path, const QString &mediaType) {
  QString etag;
  return getVirtualMediaPathRedfish(path, mediaType, etag);
}

// A manager's virtual-media collection, searched member by member; a failed
// GET skips what it would have read and leaves its code in `lastResult`.
bool CRISAdapter::findMediaMember(const QString &managerUri, const QString &mediaType, int &lastResult,
                                  QString &path) {
  QString etag;
  HSharedPtr manager;
  if ((lastResult = funcRISGet(managerUri, manager, etag, false)) != 0) return false;
  bool found = false;
  const QString collectionUri = idOf(manager->gh(VIRTUAL_MEDIA, found));
  if (collectionUri.isEmpty()) return false;
  HSharedPtr collection;
  if ((lastResult = funcRISGet(collectionUri, collection, etag, false)) != 0) return false;
  for (const HSharedPtr &entry : membersOf(collection)) {
    const QString memberUri = idOf(entry);
    if (memberUri.isEmpty()) continue;
    HSharedPtr member;
    if ((lastResult = funcRISGet(memberUri, member, etag, false)) != 0) continue;
    if (!servesMediaType(member, mediaType)) continue;
    path = memberUri;
    return true;
  }
  return false;
}

int CRISAdapter::getVirtualMediaPathRedfish(QString &path, const QString &mediaType, QString &etag) {
  const QString key = mediaType.toLower();
  const auto kept = m_virtualMediaPaths.constFind(key);
  if (kept != m_virtualMediaPaths.constEnd()) {
    path = kept.value();
    return 0;
  }
  HSharedPtr managers;
  int lastResult = funcRISGet(m_managersUri, managers, etag, false);
  if (lastResult != 0) return lastResult;
  for (const HSharedPtr &entry : membersOf(managers)) {
    const QString managerUri = idOf(entry);
    if (managerUri.isEmpty()) continue;
    QString found;
    if (!findMediaMember(managerUri, mediaType, lastResult, found)) continue;
    m_virtualMediaPaths.insert(key, found);
    path = found;
    return 0;
  }
  return lastResult != 0 ? lastResult : 1;
}

bool CRISAdapter::findLoggedMediaPath(QString &path, const QString &mediaType, const char *notFound) {
  const int found = getVirtualMediaPath(path, mediaType);
  RISLOG(INFO, QStringLiteral("Virtual Media path:%1").arg(path));
  if (found == 0) return true;
  RISLOG(INFO, QLatin1String(notFound));
  return false;
}

bool CRISAdapter::isMediaMounted(const QString &mediaType, QString &etag) {
  QString path;
  if (!findLoggedMediaPath(path, mediaType, "Unable to get Virtual Media path")) return false;
  HSharedPtr member;
  const RetCode result = funcRISGet(path, member, etag, false);
  if (result != 0) {
    RISLOG(INFO, QStringLiteral("GET REST call error code = %1 for %2").arg(result).arg(path));
    return false;
  }
  bool present = false;
  const bool inserted = member->gb(MEDIA_INSERTED, present) && present;
  RISLOG(INFO, QStringLiteral("Bxo Virtual media is mounted :%1").arg(inserted ? "YES" : "NO"));
  return inserted;
}

int CRISAdapter::mountISOViaBXO(const QString &imageUrl, const QString &mediaType, QString &etag) {
  QString path;
  if (!findLoggedMediaPath(path, mediaType, "Not able to retreive the virtual media path")) return 1;
  CHIntent body;
  body.amm(QStringLiteral("Image"), imageUrl);
  if (mediaType.compare(QLatin1String("DVD"), Qt::CaseInsensitive) == 0) {
    // A virtual DVD inserted by the program never becomes the next boot device.
    HSharedPtr boot(new CHIntent());
    boot->amm(QStringLiteral("BootOnNextServerReset"), false);
    HSharedPtr oem(new CHIntent());
    oem->amm(m_oemWord, boot, false);
    body.amm(QStringLiteral("Oem"), oem, false);
  }
  QByteArray output;
  const RetCode result = performRIScalls(RESTPATCH, path, output, etag, body);
  if (result == 21 && QString::fromUtf8(output).contains(QLatin1String(kBusyText), Qt::CaseInsensitive))
    return kNoFreeConnection;
  return result;
}

int CRISAdapter::disMountISO(const QString &mediaType) {
  QString path;
  if (!findLoggedMediaPath(path, mediaType, "Not able to retreive the virtual media path")) return 1;
  const HSharedPtr body = CHIntent::toHIntentFromJson(QStringLiteral("{\"Image\": null}"));
  if (body.isNull()) {
    RISLOG(INFO, QStringLiteral("json hintent is null"));
    return 1;
  }
  QByteArray output;
  QString etag;
  const RetCode result = performRIScalls(RESTPATCH, path, output, etag, *body);
  RISLOG(INFO, QStringLiteral("ret:%1").arg(result));
  return result;
}
