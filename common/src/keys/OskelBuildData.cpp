// Development build data of the update-manager driver (see
// src/oskel/OskelBuildData.h); a release build compiles the file of the same
// name from VANTIS_SIGN_DATA_DIR in place of this one.
#include "oskel/OskelBuildData.h"

namespace vantis::oskel {

const QStringList &sataDriverNames() {
  static const QStringList names{
      QStringLiteral("sd240101.rpm"), QStringLiteral("sd240102.rpm"),   QStringLiteral("sd240103.rpm"),
      QStringLiteral("sd240104.rpm"), QStringLiteral("sd240105.rpm"),   QStringLiteral("sd240106.rpm"),
      QStringLiteral("sd240107.zip"), QStringLiteral("sd240108.zip"),   QStringLiteral("sd240109.zip"),
      QStringLiteral("sd240110.zip"), QStringLiteral("sd240111.dcexe"), QStringLiteral("sd240112.dcexe")};
  return names;
}

const QString &signatureValidationReason() {
  static const QString reason = QStringLiteral(
      "Signature validation failed on this component. Download the component again from the maker's support "
      "pages "
      "and run the update again.");
  return reason;
}

}  // namespace vantis::oskel
