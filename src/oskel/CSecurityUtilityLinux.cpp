/*
 * Decides whether the update manager files in a staging folder may be used, answering 0 for
 * verified and 1 for any failure. Control enters at verifyQORVAOSKELFiles, which picks one of
 * three checks by which list files are present: an aggregate digest list, a signed digest of the
 * whole file set, or digest lists compiled in per version. The two signed routes pass through
 * verifySignedFile, which hands back list bytes only after their signature holds. The compiled-in
 * route needs m_stagingDirectory set first, because performSHA512SUMValidation takes the folder
 * from that member rather than as an argument. Reasons for a failed preparation collect in
 * m_preparationFailure, which is cleared at the start of each run.
 */
#include "CSecurityUtilityLinux.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"
#include "LocalWriteFailures.h"
#include "ReadLimits.h"

namespace {

const QString kAggregateList = QStringLiteral("oskel_aggr_linux64.hash");
const QString kAggregateSignature = QStringLiteral("oskel_aggr_linux64.compsig");
const QString kSignedDigest = QStringLiteral("oskel_linux64.hash");
const QString kSignedDigestSignature = QStringLiteral("oskel_linux64.compsig");
const QString kOwnDigest = QStringLiteral("vantis-oskel.hash");
// The key is passed on together with its encoding: this one as subject public key info,
// kBrandedKey not. Changing a key file means checking the flag given to verifySignedFile.
const QString kAggregateKey = QStringLiteral("NEWBXO5.pem");
const QString kBrandedKey = QStringLiteral("BXO5.rsa");
// Private copies of the trust anchors, in the engine work folder.
const QString kPrivateFolder = QStringLiteral("verify");
constexpr int kDebrandedEdition = 77;

// The seven update-manager files, relative to the staging folder.
const QStringList kDebrandedFiles{QStringLiteral("gatherlogs.sh"),
                                  QStringLiteral("x64/qorvaoncfg"),
                                  QStringLiteral("x64/oskel_bin_x64"),
                                  QStringLiteral("x64/oskel_service_x64"),
                                  QStringLiteral("x64/oskel_drop_table_x64"),
                                  QStringLiteral("x64/libqorvaoncfg64.so"),
                                  QStringLiteral("x64/oskel_migration_x64")};
// Order matters here and in kDebrandedFiles: verifyOSKELUsingHash hashes one text built from the
// names in sequence, so moving an entry changes the result. Both lists share three names and
// differ in the other four.
const QStringList kBrandedFiles{QStringLiteral("gatherlogs.sh"),
                                QStringLiteral("x64/qorvaoncfg"),
                                QStringLiteral("x64/qorvaoskel_bin_x64"),
                                QStringLiteral("x64/qorvaoskel_service_x64"),
                                QStringLiteral("x64/qorvaoskel_drop_table_x64"),
                                QStringLiteral("x64/libqorvaoncfg64.so"),
                                QStringLiteral("x64/qorvaoskel_migration_x64")};

// An entry of the sha512sum check-file form.
const QRegularExpression kListEntry(QStringLiteral("^([0-9A-Fa-f]{128}) [ *](.+)$"));

// Only the returned edition number counts; the version list that the call also fills is dropped.
bool isDebranded(const QString &stagingDirectory) {
  QStringList versions;
  return CGlobal::readOSKELVersion(stagingDirectory, versions) == kDebrandedEdition;
}

}  // namespace

// Joins with one slash and normalises nothing, so the name may itself hold a subfolder, as in
// "x64/qorvaoncfg".
QString CSecurityUtilityLinux::inFolder(const QString &folder, const QString &name) {
  return folder + QLatin1Char('/') + name;
}

bool CSecurityUtilityLinux::readBytes(const QString &path, QByteArray &bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  bytes = file.readAll();
  // readAll has no failure result of its own, so the file's error state tells a short read from a
  // complete one. On false, the bytes may be partial.
  return file.error() == QFileDevice::NoError;
}

bool CSecurityUtilityLinux::readResource(const QString &name, QByteArray &bytes) {
  // An empty resource counts as missing, so callers never go on with an empty key or list.
  return readBytes(QStringLiteral(":/") + name, bytes) && !bytes.isEmpty();
}

// The bytes pass through a QString, so only valid UTF-8 text arrives unchanged.
bool CSecurityUtilityLinux::placeInStaging(const QString &stagingDirectory, const QString &name,
                                           const QByteArray &bytes) {
  return CGlobal::writeToFile(QString::fromUtf8(bytes), inFolder(stagingDirectory, name));
}

// The root-only folder of private copies in the engine work folder; empty
// (with the reason logged) when it cannot be made trusted.
QString CSecurityUtilityLinux::privateFolder() {
  const QString engine = CGlobal::g_engineTmpDir.path();
  const QString folder = inFolder(engine, kPrivateFolder);
  if (QDir::isAbsolutePath(engine) && CGlobal::isTrustedPath(engine)) {
    // EEXIST is accepted because an earlier run may have left the folder. It says nothing about
    // owner, mode or even whether the entry is a folder, hence the trust check that follows for
    // new and existing ones alike.
    if (mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
      m_preparationFailure = vantis::cannotWriteText(folder, QString::fromLocal8Bit(std::strerror(errno)));
      VLOG_ERROR(m_preparationFailure);
      return QString();
    }
    if (CGlobal::isTrustedPath(folder)) return folder;
  }
  // Reached when the engine folder is relative or not trusted, or when the verification folder
  // itself fails the trust check.
  m_preparationFailure =
      QStringLiteral("The work folder %1 for the verification is not available or not trusted").arg(folder);
  VLOG_ERROR(m_preparationFailure);
  return QString();
}

bool CSecurityUtilityLinux::privateCopy(const QString &folder, const QString &name, const QByteArray &bytes,
                                        QString &path, QByteArray &landed) {
  // The path is set before the write, so it is filled in even when the copy fails.
  path = inFolder(folder, name);
  if (!CGlobal::writeToFile(QString::fromUtf8(bytes), path, true)) {
    m_preparationFailure = vantis::cannotWriteText(path, vantis::lastWriteError());
    VLOG_ERROR(m_preparationFailure);
    return false;
  }
  return readBytes(path, landed);
}

// For example, 128 hex digits, two blanks and "x64/a.sh" give the pair (digits, "x64/a.sh"). A
// blank or "*" may stand before the name. Order and duplicates are kept.
QList<QPair<QString, QString>> CSecurityUtilityLinux::digestEntries(const QByteArray &list) {
  QList<QPair<QString, QString>> entries;
  for (const QString &line : QString::fromUtf8(list).split(QLatin1Char('\n'))) {
    const QRegularExpressionMatch entry = kListEntry.match(line);
    if (entry.hasMatch()) entries.append({entry.captured(1), entry.captured(2)});
  }
  return entries;
}

// The second argument completes the logged sentence before "not verified", so it must bring its
// own verb, as in "the update manager's files are".
bool CSecurityUtilityLinux::isTrustedStagingDirectory(const QString &stagingDirectory, const QString &what) {
  if (CGlobal::isTrustedPath(stagingDirectory)) return true;
  VLOG_ERROR(
      QStringLiteral("The staging directory %1 is not trusted (it must be a folder owned by this user and "
                     "writable by no one else); %2 not verified")
          .arg(stagingDirectory, what));
  return false;
}

int CSecurityUtilityLinux::verifyQORVAOSKELFiles(const QString &stagingDirectory) {
  m_preparationFailure.clear();
  if (!isTrustedStagingDirectory(stagingDirectory, QStringLiteral("the update manager's files are")))
    return 1;
  // Presence alone chooses the method. If the aggregate check fails, its result is returned and
  // the signed digest is not tried, even when it is there too.
  if (QFileInfo::exists(inFolder(stagingDirectory, kAggregateList)))
    return verifyOSKELUsingAggrHash(stagingDirectory);
  if (QFileInfo::exists(inFolder(stagingDirectory, kSignedDigest)))
    return verifyOSKELUsingHash(stagingDirectory);

  m_stagingDirectory = stagingDirectory;
  // The name filter ignores case, and sorting by name gives the versions a fixed order in which
  // they are tried.
  const QStringList buildFiles =
      QDir(stagingDirectory)
          .entryList({QStringLiteral("*oskel*_b*.txt")}, QDir::Files | QDir::NoDotAndDotDot,
                     QDir::Name | QDir::IgnoreCase);
  const QStringList versions = determineQorvaoskelVersion(buildFiles);
  if (versions.isEmpty()) {
    VLOG_ERROR(QStringLiteral(
                   "The QORVAOSKEL version cannot be determined at stagingDirectory=[%1]. Staging will fail.")
                   .arg(stagingDirectory));
    return 1;
  }
  return checkQORVAOSKELSignature(versions);
}

bool CSecurityUtilityLinux::verifySignedFile(const QString &stagingDirectory, const QString &fileName,
                                             const QString &signatureName, const QString &keyName,
                                             bool subjectPublicKeyInfo, const QString &readError,
                                             QByteArray &content) {
  QByteArray key;
  if (!readResource(keyName, key)) {
    VLOG_ERROR(QStringLiteral("The built-in key %1 is missing from this build").arg(keyName));
    return false;
  }
  // A failed copy here is only a warning, since the check below works from the private copy of the
  // key.
  if (!placeInStaging(stagingDirectory, keyName, key))
    VLOG_WARN(QStringLiteral("Unable to place %1 in %2").arg(keyName, stagingDirectory));
  const QString folder = privateFolder();
  if (folder.isEmpty()) return false;
  QString keyPath, listPath;
  QByteArray landedKey, list;
  // The landed key is compared with the built-in one because the write goes through text
  // conversion, and a key changed on the way must not be used.
  if (!privateCopy(folder, keyName, key, keyPath, landedKey) || landedKey != key) {
    VLOG_ERROR(QStringLiteral("Unable to prepare the key %1 for the verification").arg(keyName));
    return false;
  }
  // The list is the bundle's: it is read whole only when of a sane size.
  QByteArray bundled;
  const vantis::WholeRead read = vantis::readWholeFile(inFolder(stagingDirectory, fileName), bundled);
  if (read == vantis::WholeRead::TooLarge)
    VLOG_ERROR(QStringLiteral("The file %1 is larger than %2 bytes; it is not read")
                   .arg(fileName)
                   .arg(vantis::kLargestFileReadWhole));
  // No comparison is needed for the list: the signature is checked over the landed file, and those
  // same landed bytes are what the caller receives.
  if (read != vantis::WholeRead::Read || !privateCopy(folder, fileName, bundled, listPath, list)) {
    VLOG_ERROR(readError.arg(fileName));
    return false;
  }
  if (!CGlobal::verifyHashSignature(listPath, inFolder(stagingDirectory, signatureName), keyPath,
                                    subjectPublicKeyInfo))
    return false;
  // Assigned last, so a caller's content stays untouched on every failure path.
  content = list;
  return true;
}

int CSecurityUtilityLinux::verifyOSKELUsingAggrHash(const QString &stagingDirectory) {
  QByteArray list;
  if (!verifySignedFile(stagingDirectory, kAggregateList, kAggregateSignature, kAggregateKey, true,
                        QStringLiteral("Unable to read the file %1"), list))
    return 1;
  const QString listText = QString::fromUtf8(list);
  // The aggregate list names the debranded files, whichever edition is staged.
  for (const QString &name : kDebrandedFiles) {
    const QString computed = CGlobal::sha512OfFile(inFolder(stagingDirectory, name));
    // An empty digest means the file could not be hashed. This is settled before the lookup, so
    // that two empty strings can never count as a match.
    if (computed.isEmpty()) {
      VLOG_ERROR(QStringLiteral("Unable to generate sha512sum hash for %1").arg(name));
      return 1;
    }
    // A name that the signed list does not hold yields an empty string, which fails like a wrong
    // digest. Hex case is ignored.
    const QString expected = getChecksum(listText, name);
    if (expected.isEmpty() || expected.compare(computed, Qt::CaseInsensitive) != 0) {
      VLOG_ERROR(QStringLiteral("Verification failed for %1").arg(name));
      VLOG_INFO(QStringLiteral("Command output=%1").arg(computed));
      VLOG_INFO(QStringLiteral("Checksum available in agg hash=%1").arg(expected));
      return 1;
    }
    VLOG_INFO(QStringLiteral("Verification of %1 has succeeded").arg(name));
  }
  return 0;
}

int CSecurityUtilityLinux::verifyOSKELUsingHash(const QString &stagingDirectory) {
  // The edition selects three things that must agree: the key, its encoding and the list of file
  // names.
  const bool debranded = isDebranded(stagingDirectory);
  QByteArray signedDigest;
  if (!verifySignedFile(stagingDirectory, kSignedDigest, kSignedDigestSignature,
                        debranded ? kAggregateKey : kBrandedKey, debranded,
                        QStringLiteral("Unable to read hash from %1"), signedDigest))
    return 1;
  QString digestText;
  for (const QString &name : debranded ? kDebrandedFiles : kBrandedFiles) {
    const QString digest = CGlobal::sha512OfFile(inFolder(stagingDirectory, name));
    // A file that cannot be hashed adds no line instead of ending the loop; its absence then
    // alters the digest taken over the whole text.
    if (!digest.isEmpty()) digestText += digest + QStringLiteral("  ") + name + QLatin1Char('\n');
  }
  // A digest of digests: the text has lines such as the digest, two blanks and "gatherlogs.sh",
  // and its own SHA-512 is written the way sha512sum reports standard input, with "-" as the name.
  const QString digestLine = CGlobal::sha512OfData(digestText.toUtf8()) + QStringLiteral("  -\n");
  if (!CGlobal::writeToFile(digestLine, inFolder(stagingDirectory, kOwnDigest))) {
    VLOG_ERROR(QStringLiteral("Unable to generate vantis-oskel.hash"));
    return 1;
  }
  // Trimming removes the difference a final newline would make. Otherwise the match is exact,
  // including hex case and the "  -" ending.
  if (digestLine.trimmed() != QString::fromUtf8(signedDigest).trimmed()) {
    VLOG_ERROR(QStringLiteral(
        "Hash strings of OSKEL files in KEDRO did not match with the hash strings carried by VANTIS"));
    return 1;
  }
  VLOG_INFO(QStringLiteral("Verification of oskel hash has succeeded"));
  return 0;
}

QStringList CSecurityUtilityLinux::determineQorvaoskelVersion(const QStringList &buildFileNames) const {
  QStringList versions;
  for (const QString &name : buildFileNames) {
    // Takes the part before the first underscore and splits it at OSKEL: with that word between
    // "a" and "12", followed by "_b3.txt", the version is "12". The split respects case, so a name
    // with other capitals gives one piece and is skipped.
    const QStringList pieces =
        name.section(QLatin1Char('_'), 0, 0).split(OSKEL, Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (pieces.size() >= 2) versions.append(pieces.at(1));
  }
  return versions;
}

int CSecurityUtilityLinux::checkQORVAOSKELSignature(const QStringList &versions) {
  // One passing version is enough. Failed ones log their errors and the next is tried; an empty
  // list of versions ends in failure.
  for (const QString &version : versions) {
    if (performSHA512SUMValidation(version) != 0) continue;
    VLOG_INFO(QStringLiteral("The verification of OSKEL Files for version=[%1] has succeeded.").arg(version));
    return 0;
  }
  return 1;
}

int CSecurityUtilityLinux::performSHA512SUMValidation(const QString &version) {
  if (version.isEmpty()) {
    VLOG_ERROR(QStringLiteral("The version string is empty. verification will fail."));
    return 1;
  }
  const QString listName = OSKEL + version + SHA_EXT;
  QByteArray list;
  // A version without a built-in list stops here. Unlike the key copy in verifySignedFile, a list
  // that cannot be placed in the staging folder also fails the check.
  if (!readResource(listName, list) || !placeInStaging(m_stagingDirectory, listName, list)) {
    VLOG_ERROR(QStringLiteral("The SHA512 file=[%1] could not be copied").arg(listName));
    VLOG_ERROR(
        QStringLiteral(
            "The SHA512 file=[%1] could not be located in stagingDirectory=[%2]. verification will fail.")
            .arg(listName, m_stagingDirectory));
    return 1;
  }
  // The compiled-in list is checked from memory, never from the copy.
  QStringList output;
  bool allGood = true;
  // The loop runs on after a failure so that the log shows a verdict for each listed file.
  for (const auto &entry : digestEntries(list)) {
    const QString &name = entry.second;
    const QString digest = CGlobal::sha512OfFile(inFolder(m_stagingDirectory, name));
    QString verdict = QStringLiteral("OK");
    if (digest.isEmpty())
      verdict = QStringLiteral("FAILED open or read");
    else if (digest.compare(entry.first, Qt::CaseInsensitive) != 0)
      verdict = QStringLiteral("FAILED");
    allGood = allGood && verdict == QLatin1String("OK");
    output.append(name + QStringLiteral(": ") + verdict);
  }
  // A list without a single valid entry leaves allGood true, so the output must also be non-empty
  // for the check to pass.
  if (allGood && !output.isEmpty()) {
    VLOG_INFO(QStringLiteral("The SHA512 verification of version=[%1] has succeeded. Running verified OSKEL.")
                  .arg(version));
    return 0;
  }
  VLOG_ERROR(
      QStringLiteral("The SHA512 verification of version=[%1] has failed. OSKEL not verified.").arg(version));
  VLOG_ERROR(QStringLiteral("The Output of the OSKEL verification command is [%1].")
                 .arg(output.join(QLatin1Char('\n'))));
  return 1;
}

QString CSecurityUtilityLinux::getChecksum(const QString &digestList, const QString &fileName) {
  // The first line containing the name anywhere, in any case, wins, and the text before its first
  // blank is returned: "ab12  x64/qorvaoncfg" gives "ab12".
  for (const QString &line : digestList.split(QLatin1Char('\n'))) {
    if (line.contains(fileName, Qt::CaseInsensitive)) return line.section(QLatin1Char(' '), 0, 0);
  }
  return QString();
}
