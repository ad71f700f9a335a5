// The controller's clock.

#include "CRISAdapter.h"

#include "DataLinkLog.h"

// Reads the time with one GET of m_dateTimeUri and returns the record's DateTime text unparsed; a
// failed GET, a null record or a missing member gives a null QString.
#define RISLOG(type, message) DATALINK_LOG("src/risadapter", CLogger::type, message)

QString CRISAdapter::getBxoTime(QString &etag) {
  HSharedPtr record;
  const RetCode result = funcRISGet(m_dateTimeUri, record, etag, false);
  if (result != 0 || record.isNull()) {
    RISLOG(INFO, QStringLiteral("Unable to get BXO Time at this moment."));
    return QString();
  }
  bool found = false;
  const QString time = record->gs(QStringLiteral("DateTime"), found);
  return found ? time : QString();
}
