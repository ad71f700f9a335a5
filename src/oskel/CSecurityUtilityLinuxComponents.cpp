// The component checks of the verifier and the signing keys they rely on:
// the known keys in rpm's key ring and the record file of trusted key
// packages. rpm always runs as a child with an argument list; the texts of
// the queries in the messages are only for the reader.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "CGlobal.h"
#include "CLogger.h"
#include "CSecurityUtilityLinux.h"
#include "Constants.h"
#include "KnownKeys.h"
#include "PathRoot.h"

namespace {

const QString kUnsignedList = KEDRO + QStringLiteral("UnsignedComponents") + SHA_EXT;
const QString kKeysFolder = QStringLiteral("keys");
// The limits of the key queries and of the single-package checks.
constexpr int kRpmFinishTimeoutMs = 300000;

QString recordFilePath() {
  return vantis::rootedPath(VANTIS_INSTALL_PATH + GPG_KEY_FILE);
}

// A child's output as text, up to its first NUL byte.
QString textOf(const QByteArray &output) {
  const int nul = output.indexOf('\0');
  return QString::fromUtf8(nul < 0 ? output : output.left(nul));
}

QStringList filesMatching(const QString &folder, const QStringList &patterns) {
  return QDir(folder).entryList(patterns, QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

QString queryText(const QStringList &arguments) {
  return (QStringList{RPM_COMMAND} + arguments).join(QLatin1Char(' '));
}

// rpm under the limits of the key queries: standard error merged, 30 s to
// start (spawning reports at once) and 300 s to finish. False, with the
// reason logged, when it did not start or did not finish; the output comes
// back simplified, and as it was in `lines` when asked for.
bool runLimitedRpm(const QStringList &arguments, QString &output, int &exitCode, QString *lines = nullptr) {
  const QString command = queryText(arguments);
  VLOG_DEBUG(QStringLiteral("command : [%1]").arg(command));
  QByteArray raw;
  switch (CGlobal::runProcessMerged(QString(), RPM_COMMAND, arguments, raw, exitCode, kRpmFinishTimeoutMs)) {
    case CGlobal::ProcessOutcome::NotStarted:
      VLOG_ERROR(QStringLiteral("Process start failed with command : %1").arg(command));
      return false;
    case CGlobal::ProcessOutcome::TimedOut:
      VLOG_ERROR(QStringLiteral("RPM query [%1] timed out").arg(command));
      return false;
    case CGlobal::ProcessOutcome::Finished:
      break;
  }
  output = textOf(raw);
  if (lines != nullptr) *lines = output;
  output = output.simplified();
  return true;
}

// rpm without a time limit, its standard output only; false when it could
// not be run.
bool runRpm(const QStringList &arguments, QString &output) {
  QByteArray raw;
  if (!CGlobal::runProcess(QString(), RPM_COMMAND, arguments, raw, -1)) return false;
  output = textOf(raw);
  return true;
}

// An argument list run in the folder without a time limit; true when it ran
// and ended with status 0.
bool runSucceeds(const QString &folder, const QString &program, const QStringList &arguments) {
  QByteArray output, error;
  int exitCode = 1;
  return CGlobal::runProcess(folder, program, arguments, output, error, exitCode, -1) && exitCode == 0;
}

// The lines of the text that hold the needle, each with its line feed.
QString linesHolding(const QString &text, const QString &needle, Qt::CaseSensitivity sensitivity) {
  QString kept;
  for (const QString &line : text.split(QLatin1Char('\n')))
    if (line.contains(needle, sensitivity)) kept += line + QLatin1Char('\n');
  return kept;
}

// rpm's own "Signature" field of a package query, with its line feed. The
// package's texts (its summary, its description) may say anything, also
// "signature ... Key ID" of a trusted key, or a line shaped like the field
// itself; so only a line that begins as the field counts, and a second such
// line means a text of the package is posing as it: nothing is returned.
QString signatureField(const QString &queryOutput, bool &ambiguous) {
  static const QRegularExpression field(QStringLiteral("^Signature\\s*:"));
  QString kept;
  ambiguous = false;
  for (const QString &line : queryOutput.split(QLatin1Char('\n'))) {
    if (!field.match(line).hasMatch()) continue;
    if (!kept.isEmpty()) {
      ambiguous = true;
      return QString();
    }
    kept = line + QLatin1Char('\n');
  }
  return kept;
}

// The acceptance pattern of a package-signature line, searched from the
// start of the text.
bool passesChecksig(const QString &line, QString *path = nullptr) {
  static const QRegularExpression pattern(RPM_CHECKSIG_REGEX);
  const QRegularExpressionMatch match = pattern.match(line);
  if (!match.hasMatch()) return false;
  if (path != nullptr) *path = match.captured(1);
  return true;
}

// Whether the verdict of a good checksig line (what follows the path) says that a signature was checked:
// "signatures" from rpm 4.14 on, the signature kinds (lower case when good) before it.
bool namesASignature(const QString &line) {
  static const QRegularExpression signature(QStringLiteral("\\b(signatures|pgp|gpg|rsa|dsa)\\b"));
  return signature.match(line).hasMatch();
}

QString knownKeyResource(int index) {
  return QString::fromLatin1(vantis::kKnownKeyIds[index]) + QStringLiteral(".pub");
}

}  // namespace

CSecurityUtilityLinux::DigestTable CSecurityUtilityLinux::digestTable(const QByteArray &list) {
  DigestTable table;
  for (const auto &entry : digestEntries(list)) table[entry.second].append(entry.first);
  return table;
}

int CSecurityUtilityLinux::verifyComponents(const QString &stagingDirectory) {
  if (!isTrustedStagingDirectory(stagingDirectory, QStringLiteral("the components are"))) return 1;
  const QStringList selfExtracting =
      filesMatching(stagingDirectory, {QStringLiteral("*.DCEXE"), QStringLiteral("*.dcexe")});
  m_stagingDirectory = stagingDirectory;

  // The list is checked from memory; when its copy cannot be placed the
  // check goes on without one, so no digest test of this check passes.
  QByteArray list;
  m_unsignedComponents.clear();
  if (readResource(kUnsignedList, list) && placeInStaging(stagingDirectory, kUnsignedList, list)) {
    m_unsignedComponents = digestTable(list);
  } else {
    VLOG_ERROR(QStringLiteral("The SHA512 file=[%1] could not be copied to the stagingDirectory=[%2]. "
                              "Verification will fail.")
                   .arg(kUnsignedList, stagingDirectory));
  }

  if (!selfExtracting.isEmpty() && verifyUnsignedComponents(selfExtracting) == 1) {
    VLOG_ERROR(QStringLiteral("SHA512SUM verification of DCEXEs has failed."));
    return 1;
  }
  VLOG_INFO(
      QStringLiteral("SHA512SUM verification of DCEXEs has succeeded. Proceeding to RPM verification."));
  if (verifySignedRPMComponents() == 1) {
    VLOG_ERROR(QStringLiteral("Checksig verification of RPMs has failed."));
    return 1;
  }
  VLOG_INFO(QStringLiteral("Checksig verification of RPMs has succeeded."));
  return 0;
}

void CSecurityUtilityLinux::checkListedDigests(const QString &folder, const QStringList &names,
                                               const DigestTable &table, QStringList &unverified) {
  unverified = names;
  for (const QString &name : names) {
    const auto listed = table.constFind(name);
    if (listed == table.constEnd()) {
      VLOG_ERROR(
          QStringLiteral("The component [%1] was not found in the RPM checksig command output.").arg(name));
      continue;
    }
    const QString digest = CGlobal::sha512OfFile(inFolder(folder, name));
    if (digest.isEmpty()) continue;
    for (const QString &expected : *listed) {
      if (expected.compare(digest, Qt::CaseInsensitive) != 0) continue;
      VLOG_INFO(QStringLiteral("The verification of the component=[%1] succeeded. It has been removed from "
                               "componentList.")
                    .arg(name));
      unverified.removeAll(name);
      break;
    }
  }
}

int CSecurityUtilityLinux::verifyUnsignedComponents(const QStringList &componentNames) {
  QStringList unverified;
  checkListedDigests(m_stagingDirectory, componentNames, m_unsignedComponents, unverified);
  if (unverified.isEmpty()) {
    VLOG_INFO(QStringLiteral("The verification of the entire component list has succeeded."));
    return 0;
  }
  VLOG_ERROR(QStringLiteral("The verification failed. The components not verified are=[%1].")
                 .arg(unverified.join(QStringLiteral("##"))));
  return 1;
}

int CSecurityUtilityLinux::verifySignedRPMComponents() {
  QStringList unverified =
      filesMatching(m_stagingDirectory, {QStringLiteral("*.RPM"), QStringLiteral("*.rpm")});
  const QString keysPath = inFolder(m_stagingDirectory, kKeysFolder);
  if (QDir().mkpath(keysPath) && QFileInfo(keysPath).isDir())
    VLOG_INFO(QStringLiteral("The Keys path is created. Public Keys will be stored at [%1]").arg(keysPath));
  if (importKnownComponentKeys() == 1)
    VLOG_ERROR(QStringLiteral("The import of the public keys has failed."));
  else
    VLOG_INFO(QStringLiteral("The import of the public keys is successful."));
  if (unverified.isEmpty()) return 0;

  QStringList arguments{CHECKSIG};
  for (const QString &name : unverified) arguments.append(inFolder(m_stagingDirectory, name));
  QString checksig;
  if (!runRpm(arguments, checksig))
    VLOG_ERROR(QStringLiteral("RPM Checksig verification failed to run. Staging will not proceed."));

  // The key ring does not change during the package tests.
  m_reuseInstalledPackages = true;
  m_installedPackages.reset();
  for (const QString &line : checksig.split(QLatin1Char('\n'))) {
    QString path;
    if (!passesChecksig(line, &path)) continue;
    const QString name = path.split(QLatin1Char('/')).last();
    VLOG_INFO(
        QStringLiteral("Checksig verification of %1 has been completed successfully. Proceeding to Signer "
                       "verification.")
            .arg(name));
    if (checkSigner(name) != 0) {
      VLOG_WARN(QStringLiteral("Signer could not be verified for %1").arg(name));
      continue;
    }
    unverified.removeAll(name);
  }
  m_reuseInstalledPackages = false;
  m_installedPackages.reset();

  if (unverified.isEmpty()) return 0;
  VLOG_INFO(
      QStringLiteral("%1 components could not be verified through signature; verifying them using checksum")
          .arg(unverified.size()));
  return verifyUnsignedComponents(unverified);
}

int CSecurityUtilityLinux::checkSigner(const QString &packageName) {
  return checkSignerOf(inFolder(m_stagingDirectory, packageName), packageName);
}

int CSecurityUtilityLinux::checkSignerOf(const QString &packagePath, const QString &packageName) {
  const QString query = QStringList{RPM_COMMAND, QPI, packageName, GREP_SIGNATURE}.join(QLatin1Char(' '));
  QString info;
  bool ambiguous = false;
  const QString signature = runRpm({QPI, packagePath}, info) ? signatureField(info, ambiguous) : QString();
  if (ambiguous) {
    VLOG_ERROR(
        QStringLiteral("Unable to determine Signer Information for component [%1]. Could not parse KEY ID.")
            .arg(packageName));
    return 1;
  }
  if (signature.isEmpty()) {
    VLOG_ERROR(
        QStringLiteral("The command=[%1] did not run properly. The signer verification for component [%2] "
                       "might fail.")
            .arg(query, packageName));
    return 1;
  }
  if (!signature.contains(QStringLiteral("key ID"), Qt::CaseInsensitive)) return 1;
  const QString keyId = signature.split(QLatin1Char(' ')).last().trimmed().right(8);
  if (keyId.isEmpty()) {
    VLOG_ERROR(
        QStringLiteral("Unable to determine Signer Information for component [%1]. Could not parse KEY ID.")
            .arg(packageName));
    return 1;
  }
  QString installed;
  if (!installedKeyText(keyId, installed)) {
    VLOG_ERROR(
        QStringLiteral("The command [%1] did not run correctly. The signer verification for component [%2] "
                       "might fail.")
            .arg(queryText({QA_GREP, keyId}), packageName));
    return 1;
  }
  if (installed.isEmpty()) {
    VLOG_ERROR(QStringLiteral("Unable to determine Signer Information for component [%1].").arg(packageName));
    return 1;
  }
  const QStringList trusted = readGPGKeyFile();
  if (trusted.isEmpty()) {
    VLOG_ERROR(
        QStringLiteral("GPG key imported list was empty. Verification failed for [%1]").arg(packageName));
    return 1;
  }
  if (trusted.contains(installed)) {
    VLOG_INFO(QStringLiteral("Signer information for the component=[%1] verified.").arg(packageName));
    return 0;
  }
  VLOG_ERROR(QStringLiteral("Signer information for the component=[%1] not available in the list of verified "
                            "QORVA public keys. Verification failed.")
                 .arg(packageName));
  return 1;
}

bool CSecurityUtilityLinux::installedKeyText(const QString &keyId, QString &text, const QString &workingDir) {
  QString all;
  if (m_reuseInstalledPackages && m_installedPackages) {
    all = textOf(*m_installedPackages);
  } else {
    QByteArray raw;
    if (!CGlobal::runProcess(workingDir, RPM_COMMAND, {QStringLiteral("-qa")}, raw, -1)) return false;
    if (m_reuseInstalledPackages) m_installedPackages = raw;
    all = textOf(raw);
  }
  const QString lines = linesHolding(all, keyId, Qt::CaseSensitive);
  if (lines.isEmpty()) return false;
  text = QString(lines).replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
  return true;
}

QStringList CSecurityUtilityLinux::readGPGKeyFile() {
  QByteArray content;
  if (!readBytes(recordFilePath(), content)) {
    VLOG_INFO(QStringLiteral("Reading Contents from GPG file:%1 failed").arg(GPG_KEY_FILE));
    return QStringList();
  }
  QStringList entries = QString::fromLatin1(content).split(QLatin1Char(';'), Qt::KeepEmptyParts);
  for (const char *fixed : vantis::kKnownKeyPackages) {
    const QString entry = QString::fromLatin1(fixed);
    if (entries.contains(entry)) continue;
    entries.append(entry);
    if (!writeToGPGKeyFile(entry))
      VLOG_WARN(QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(entry));
  }
  return entries;
}

bool CSecurityUtilityLinux::writeToGPGKeyFile(const QString &entry) {
  // The entry is appended by replacing the file with its old content and the
  // entry, so that a failed write leaves the old record whole.
  const QString path = recordFilePath();
  QByteArray content;
  if (QFileInfo::exists(path) && !readBytes(path, content)) return false;
  content += entry.toLatin1() + ';';
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit();
}

int CSecurityUtilityLinux::importKnownComponentKeys() {
  VLOG_DEBUG(QStringLiteral("Import the known keys"));
  const QStringList query{Q, GPG_GPGKEY};
  QString installed;
  int exitCode = 0;
  if (!runLimitedRpm(query, installed, exitCode)) return 1;
  VLOG_DEBUG(QStringLiteral("command : [%1] output : [%2]").arg(queryText(query), installed));

  QStringList missing;
  for (int k = 0; k < vantis::kKnownKeyCount; ++k) {
    const QRegularExpression pattern(GPG_GPGKEY + QLatin1Char('-') +
                                     QString::fromLatin1(vantis::kKnownKeyIds[k]).toLower() +
                                     QStringLiteral("-[a-zA-Z0-9]{8}"));
    if (!pattern.match(installed).hasMatch()) missing.append(knownKeyResource(k));
  }
  if (missing.isEmpty()) {
    VLOG_INFO(QStringLiteral("All needed Keys are installed on the system, import not required."));
    return 0;
  }
  VLOG_INFO(QStringLiteral("Keys [%1] are not installed on the system, will be imported.")
                .arg(missing.join(QStringLiteral(", "))));

  // The copies never replace a file: one that is there already stops the
  // import, since what it holds is not known.
  const QString folder = CGlobal::g_tmpDir.absolutePath();
  QStringList copies;
  bool copied = true;
  for (const QString &name : missing) {
    const QString source = QStringLiteral(":/") + name;
    const QString target = inFolder(folder, name);
    QByteArray key;
    QFile file(target);
    if (!readResource(name, key) || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        file.write(key) != key.size() || !file.flush()) {
      if (file.isOpen()) {
        file.close();
        QFile::remove(target);
      }
      VLOG_ERROR(QStringLiteral("Unable to copy source file [%1] to destnation [%2]").arg(source, target));
      copied = false;
      break;
    }
    copies.append(target);
    VLOG_DEBUG(QStringLiteral("Copied source file [%1] to destnation [%2]").arg(source, target));
  }

  int result = 1;
  if (copied) {
    const QStringList arguments = QStringList{IMPORT_OPTION} + copies;
    QString output;
    if (runLimitedRpm(arguments, output, exitCode)) {
      if (exitCode == 0)
        result = 0;
      else
        VLOG_ERROR(
            QStringLiteral("command : [%1] failed with output : [%2]").arg(queryText(arguments), output));
    }
  }
  for (const QString &copy : copies) QFile::remove(copy);
  return result;
}

int CSecurityUtilityLinux::verifyComponent(const QString &packagePath) {
  const QStringList arguments{CHECKSIG, packagePath};
  QString output;
  int exitCode = 0;
  if (!runLimitedRpm(arguments, output, exitCode)) return 1;
  VLOG_DEBUG(QStringLiteral("rpm query output : [%1]").arg(output));

  // A good signature counts only when rpm checked one ("digests OK" alone is
  // an unsigned package) and its key is a trusted one; otherwise the package
  // must be in the list of unsigned components, as in the staging check.
  const QString packageName = QFileInfo(packagePath).fileName();
  QString checkedPath;
  if (!passesChecksig(output, &checkedPath)) {
    VLOG_ERROR(QStringLiteral("RPM Checksig verification failed for rpm : [%1] with output [%2]")
                   .arg(packagePath, output));
  } else if (!namesASignature(output.mid(checkedPath.size() + 1))) {
    VLOG_WARN(
        QStringLiteral("The package %1 carries no signature; it must be in the list of unsigned components")
            .arg(packagePath));
  } else if (checkSignerOf(packagePath, packageName) == 0) {
    return 0;
  } else {
    VLOG_WARN(QStringLiteral("Signer could not be verified for %1").arg(packageName));
  }

  QByteArray list;
  DigestTable table;
  if (readResource(kUnsignedList, list)) table = digestTable(list);
  QStringList unverified;
  checkListedDigests(QFileInfo(packagePath).absolutePath(), {packageName}, table, unverified);
  if (unverified.isEmpty()) return 0;
  VLOG_ERROR(QStringLiteral("The package %1 is neither signed with a trusted key nor in the list of unsigned "
                            "components; it is not verified")
                 .arg(packagePath));
  return 1;
}

int CSecurityUtilityLinux::checkComponentForKnownKey(const QString &packagePath) {
  VLOG_DEBUG(QStringLiteral("Checking the component for known key"));
  QString output, lines;
  int exitCode = 0;
  if (!runLimitedRpm({QPI, packagePath}, output, exitCode, &lines)) return 1;
  // Only rpm's signature field names the signing key.
  bool ambiguous = false;
  const QString signature = signatureField(lines, ambiguous);
  QStringList ids;
  for (const char *id : vantis::kKnownKeyIds) ids.append(QString::fromLatin1(id).toLower());
  const QRegularExpression pattern(QStringLiteral("Key ID [a-zA-Z0-9]{8}(") + ids.join(QLatin1Char('|')) +
                                   QLatin1Char(')'));
  if (pattern.match(signature).hasMatch()) return 0;
  VLOG_ERROR(QStringLiteral("RPM %1 key is unknown, rpm query output is [%2]").arg(packagePath, output));
  return 1;
}

QString CSecurityUtilityLinux::keyIdOfFile(const QString &fileName) {
  return QString(fileName).remove(QStringLiteral(".pub"), Qt::CaseSensitive).toLower();
}

int CSecurityUtilityLinux::importPublicKeys(const QString &folder, bool ownKeys) {
  if (ownKeys) return performImportKeysOperation(folder);
  const QString archive = QStringLiteral("QORVA-GPG-Public-Keys.tar.gz");
  const QString source = QStringLiteral(":/") + archive;
  if (!CGlobal::copyFile(source, inFolder(folder, archive), false)) {
    VLOG_ERROR(
        QStringLiteral("The TAR file=[%1] could not be copied to the stagingDirectory=[%2]. Verification "
                       "will fail.")
            .arg(source, folder));
    return 1;
  }
  return performImportKeysOperation(folder);
}

int CSecurityUtilityLinux::performImportKeysOperation(const QString &keyFolder) {
  // tar and rpm run in the folder and are given paths in it: a relative
  // folder would be looked for inside itself.
  const QString folder = QFileInfo(keyFolder).absoluteFilePath();
  const QStringList archives = filesMatching(folder, {QStringLiteral("*.gz"), QStringLiteral("*.GZ")});
  if (archives.isEmpty())
    VLOG_INFO(
        QStringLiteral("No collection of public keys found. Trying to update all individual keys available "
                       "in the location."));
  for (const QString &archive : archives) {
    if (runSucceeds(folder, TAR_COMMAND, {TAR_OPTIONS, inFolder(folder, archive), TOUCH_OPTIONS}))
      VLOG_INFO(QStringLiteral("Successfully unzipped the %1 file").arg(archive));
    else
      VLOG_ERROR(
          QStringLiteral("Failed to open the TAR file to access the public keys. Verification of components "
                         "might fail."));
  }

  QStringList keyFiles = filesMatching(folder, {QStringLiteral("*.pub"), QStringLiteral("*.PUB")});
  if (keyFiles.isEmpty()) {
    VLOG_WARN(QStringLiteral("No Keys to import. Verification of components might have a problem."));
    return 1;
  }
  const QStringList trusted = readGPGKeyFile();
  if (!trusted.isEmpty()) {
    // The key ring does not change while the list is filtered.
    m_reuseInstalledPackages = true;
    m_installedPackages.reset();
    for (const QString &keyFile : QStringList(keyFiles)) {
      const QString keyId = keyIdOfFile(keyFile);
      QString installed;
      if (!installedKeyText(keyId, installed, folder)) {
        VLOG_ERROR(
            QStringLiteral("The command [%1] did not run correctly.").arg(queryText({QA_GREP, keyId})));
        continue;
      }
      if (installed.isEmpty() || !trusted.contains(installed)) continue;
      keyFiles.removeAll(keyFile);
      VLOG_INFO(QStringLiteral("Removed the key=[%1] from the list").arg(keyFile));
    }
    m_reuseInstalledPackages = false;
    m_installedPackages.reset();
  }
  if (keyFiles.isEmpty()) {
    VLOG_WARN(QStringLiteral("Found no new keys to import from the input set of public keys"));
    return 0;
  }

  for (const QString &keyFile : keyFiles) {
    if (!runSucceeds(folder, RPM_COMMAND, {IMPORT_OPTION, inFolder(folder, keyFile)})) {
      VLOG_WARN(
          QStringLiteral("Failed to import the public key=[%1]. Verification of components might have a "
                         "problem.")
              .arg(keyFile));
      continue;
    }
    VLOG_INFO(
        QStringLiteral("Import of public key=[%1] has succeeded. Can proceed onto RPM verification using "
                       "updated public keys.")
            .arg(keyFile));
    const QString keyId = keyIdOfFile(keyFile);
    QString installed;
    if (!installedKeyText(keyId, installed, folder)) {
      VLOG_ERROR(QStringLiteral("The command [%1] did not run correctly.").arg(queryText({QA_GREP, keyId})));
      continue;
    }
    if (installed.isEmpty()) continue;
    if (writeToGPGKeyFile(installed))
      VLOG_INFO(QStringLiteral("Successfully written key=[%1] into GPG key file").arg(installed));
    else
      VLOG_WARN(QStringLiteral("Failed to write the key=[%1] into GPG key file").arg(installed));
  }
  return 0;
}
