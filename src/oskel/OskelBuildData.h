#pragma once
// Build data of the update-manager driver: values of the maker's packages
// and of the update manager's texts that a release supplies. The
// development set lies in common/src/keys/OskelBuildData.cpp; a release
// build takes OskelBuildData.cpp from VANTIS_SIGN_DATA_DIR instead, together
// with the rest of the sign data.

#include <QString>
#include <QStringList>

namespace vantis::oskel {

// File names of the maker's SATA driver packages: a verification whose only
// applicable component is one of them counts as clean.
const QStringList &sataDriverNames();
// The update manager's reason text for a component whose signature did not
// validate.
const QString &signatureValidationReason();

}  // namespace vantis::oskel
