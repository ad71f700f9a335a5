/*
 * Clears the stored certificate login and turns the outcome into an exit code. execute() asks
 * isCommandAllowed() first, so a refusal ends with 15 before the adapter removes anything; the
 * refusal rule and the reporting come from vantis::config helpers that receive this executor.
 */
#include "config/CDeleteCertificateCommandExecutor.h"

#include "CRISAdapter.h"
#include "config/StoredLoginRule.h"

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool firstOutputFlag,
                                                                     bool secondOutputFlag,
                                                                     CVANTISMetadataInterface &metadata,
                                                                     CRISAdapter &risAdapter)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata), m_risAdapter(risAdapter) {}

bool CDeleteCertificateCommandExecutor::isCommandAllowed() {
  return vantis::config::storedLoginMayBeCleared(*this, QStringLiteral("certificates"));
}

int CDeleteCertificateCommandExecutor::execute() {
  if (!isCommandAllowed()) return 15;
  // The removal runs while the arguments are evaluated, so the helper receives a finished result.
  return vantis::config::reportLoginRemoval(*this, m_risAdapter.removeBxoCertificate(),
                                            "Removed Bxo certificate details from database.",
                                            "Unable to remove Bxo certificate details from database.");
}
