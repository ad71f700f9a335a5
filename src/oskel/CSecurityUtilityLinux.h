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
//
// verifyComponents checks the components directly in the staging folder:
// self-extracting ones (".dcexe") by their digest in the compiled-in list of
// unsigned components; packages (".rpm") by a good signature made with a key
// that rpm's key ring holds and the record file of trusted key packages
// names, else by that same list. verifyComponent holds one package to the
// same rule: an unsigned package passes only when the list holds it.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "service/CSecurityUtility.h"

class CSecurityUtilityLinux : public CSecurityUtility {
 public:
  CSecurityUtilityLinux() = default;
  ~CSecurityUtilityLinux() override = default;
  CSecurityUtilityLinux(const CSecurityUtilityLinux &) = delete;
  CSecurityUtilityLinux &operator=(const CSecurityUtilityLinux &) = delete;

  int verifyComponents(const QString &stagingDirectory) override;
  int verifyComponent(const QString &packagePath) override;
  int verifyQORVAOSKELFiles(const QString &stagingDirectory) override;
  // Imports into rpm's key ring the known keys that it lacks.
  int importKnownComponentKeys() override;
  // Whether the package is signed with one of the known keys.
  int checkComponentForKnownKey(const QString &packagePath) override;
  QString lastPreparationFailure() const override { return m_preparationFailure; }

  int verifyOSKELUsingAggrHash(const QString &stagingDirectory);
  int verifyOSKELUsingHash(const QString &stagingDirectory);
  QStringList determineQorvaoskelVersion(const QStringList &buildFileNames) const;
  int checkQORVAOSKELSignature(const QStringList &versions);
  int performSHA512SUMValidation(const QString &version);
  static QString getChecksum(const QString &digestList, const QString &fileName);

  // The component checks, in the staging folder of verifyComponents.
  int verifyUnsignedComponents(const QStringList &componentNames);
  int verifySignedRPMComponents();
  int checkSigner(const QString &packageName);
  // The record file of trusted key packages: its entries, the fixed entries
  // of the known keys added when it lacks them; and one entry appended.
  QStringList readGPGKeyFile();
  bool writeToGPGKeyFile(const QString &entry);
  // The key import of the IMPORTKEYS command: unpacks the folder's ".gz"
  // archives, imports its ".pub" key files that are not yet installed and
  // recorded, and records each imported key's installed-key package. With
  // ownKeys false the keys would come from a built-in archive, which this
  // build does not carry.
  int importPublicKeys(const QString &folder, bool ownKeys);
  int performImportKeysOperation(const QString &folder);

 private:
  // Name to digests, from a list in the check-file form of sha512sum.
  using DigestTable = QHash<QString, QStringList>;

  static QString inFolder(const QString &folder, const QString &name);
  static bool readBytes(const QString &path, QByteArray &bytes);
  // A built-in resource; false when the build carries none.
  static bool readResource(const QString &name, QByteArray &bytes);
  // The Part's copy into the staging folder: kept for what reads it there,
  // never read back by the checks.
  static bool placeInStaging(const QString &stagingDirectory, const QString &name, const QByteArray &bytes);
  // The root-only folder of private copies in the engine work folder; empty
  // (with the reason logged and kept as the preparation failure) when it
  // cannot be made trusted.
  QString privateFolder();
  // Writes the bytes as a private (0600) file and reads back what landed, so
  // that what is checked and what is used are the same bytes; a copy that
  // cannot be written is kept as the preparation failure.
  bool privateCopy(const QString &folder, const QString &name, const QByteArray &bytes, QString &path,
                   QByteArray &landed);
  // The entries (digest, name) of a digest list; other lines are skipped.
  static QList<QPair<QString, QString>> digestEntries(const QByteArray &list);
  static DigestTable digestTable(const QByteArray &list);
  // Whoever can write into the folder could swap files between the check
  // and their use; false, with the reason logged, for such a folder.
  static bool isTrustedStagingDirectory(const QString &stagingDirectory, const QString &what);

  // Verifies the signed file of the staging folder with a built-in key;
  // the file's bytes come back in `content` only when the signature holds.
  bool verifySignedFile(const QString &stagingDirectory, const QString &fileName,
                        const QString &signatureName, const QString &keyName, bool subjectPublicKeyInfo,
                        const QString &readError, QByteArray &content);
  // The names of the folder that the table lists with the digest of the
  // file of that name; the others come back in `unverified`.
  static void checkListedDigests(const QString &folder, const QStringList &names, const DigestTable &table,
                                 QStringList &unverified);
  int checkSignerOf(const QString &packagePath, const QString &packageName);
  // The installed-key packages (rpm -qa lines) that hold the key id, each
  // line feed a blank, trimmed; false when the query fails or finds none.
  bool installedKeyText(const QString &keyId, QString &text, const QString &workingDir = QString());
  // The key id of an import's key file: its name without ".pub" (that case
  // only), in lower case.
  static QString keyIdOfFile(const QString &fileName);

  QString m_stagingDirectory;
  // Why the current update-manager check could not be carried out.
  QString m_preparationFailure;
  // The unsigned-component list of the current verifyComponents.
  DigestTable m_unsignedComponents;
  // While a package check runs, one "rpm -qa" answers all of its queries.
  bool m_reuseInstalledPackages = false;
  std::optional<QByteArray> m_installedPackages;
};
