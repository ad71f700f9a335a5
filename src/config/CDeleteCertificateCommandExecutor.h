#pragma once
// CDeleteCertificateCommandExecutor: CLEARCERTIFICATE. Removes the stored
// client certificate login; a stored user login stays.

#include "commands/CCommandExecutor.h"

class CRISAdapter;

class CDeleteCertificateCommandExecutor : public CCommandExecutor {
 public:
  CDeleteCertificateCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                                    CRISAdapter &risAdapter);
  ~CDeleteCertificateCommandExecutor() override = default;

  // 0 removed, 1 nothing stored or not written, 15 refused.
  int execute() override;
  bool isCommandAllowed() override;

 private:
  CRISAdapter &m_risAdapter;
};
