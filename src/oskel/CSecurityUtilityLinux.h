#pragma once
// CSecurityUtilityLinux: the host verifier. verifyQORVAOSKELFiles checks the
// staged update manager's files with the first signed list the bundle
// brought (an aggregate digest list, else a signed digest of the seven
// files), or else with the digest lists compiled in for the versions it
// knows; the chosen method decides alone.
//
// Trust anchors never come from the staging folder: the folder must be
// trusted (root-owned, writable by nobody else), the keys and signed lists
// are checked from private copies in the engine work folder, and the
// compiled-in lists from memory. The copies the folder receives are
// informational.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "CSecurityUtility.h"

class CSecurityUtilityLinux : public CSecurityUtility {
 public:
  CSecurityUtilityLinux() = default;
  ~CSecurityUtilityLinux() override = default;
  CSecurityUtilityLinux(const CSecurityUtilityLinux &) = delete;
  CSecurityUtilityLinux &operator=(const CSecurityUtilityLinux &) = delete;

  // The component checks belong to the package verification, which this
  // build does not carry yet: they refuse (1), so nothing passes unchecked.
  int verifyComponents(const QString &stagingDirectory) override;
  int verifyComponent(const QString &packagePath) override;
  int verifyQORVAOSKELFiles(const QString &stagingDirectory) override;
  int importKnownComponentKeys() override;
  int checkComponentForKnownKey(const QString &packagePath) override;

  int verifyOSKELUsingAggrHash(const QString &stagingDirectory);
  int verifyOSKELUsingHash(const QString &stagingDirectory);
  QStringList determineQorvaoskelVersion(const QStringList &buildFileNames) const;
  int checkQORVAOSKELSignature(const QStringList &versions);
  int performSHA512SUMValidation(const QString &version);
  static QString getChecksum(const QString &digestList, const QString &fileName);

 private:
  // Verifies the signed file of the staging folder with a built-in key;
  // the file's bytes come back in `content` only when the signature holds.
  bool verifySignedFile(const QString &stagingDirectory, const QString &fileName,
                        const QString &signatureName, const QString &keyName, bool subjectPublicKeyInfo,
                        const QString &readError, QByteArray &content);

  QString m_stagingDirectory;
};
