#pragma once
// CSecurityUtility: the verifier of what a bundle brings. Every check
// returns 0 (verified, or done) or 1 (not verified, or failed).

#include <QString>

class CSecurityUtility {
 public:
  virtual ~CSecurityUtility() = default;
  virtual int verifyComponents(const QString &stagingDirectory) = 0;
  virtual int verifyComponent(const QString &packagePath) = 0;
  virtual int verifyQORVAOSKELFiles(const QString &stagingDirectory) = 0;
  virtual int importKnownComponentKeys() = 0;
  virtual int checkComponentForKnownKey(const QString &packagePath) = 0;
  // Why the last verifyQORVAOSKELFiles could not be carried out (its private
  // copies could not be written, say); empty when it was, whatever it found.
  virtual QString lastPreparationFailure() const { return QString(); }
};
