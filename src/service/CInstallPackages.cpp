// The installer's packages, logs and metadata: unpacking a component until
// its installable package is found, the component log that the component
// programs write, each component's own log file, and the metadata of
// installed packages on Linux hosts.
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QXmlStreamReader>
#include <algorithm>

#include "CGlobal.h"
#include "CInstall.h"
#include "CLogger.h"
#include "Clock.h"
#include "Constants.h"
#include "PathRoot.h"

namespace {

const int kMaxZipLevels = 3;
const int kEntryPointTimeoutMs = 30000;

QString componentLogPath() {
  return vantis::rootedPath(QORVA_LOG_FILE);
}

QString workFolder() {
  return vantis::rootedPath(CGlobal::g_engineTmpDir.absolutePath());
}

// Every file and folder below the folder becomes executable by its owner
// alone (0100), as a component's programs expect. Links are not followed.
void makeOwnerExecutableOnly(const QString &folder) {
  // The walk is finished before the first mode changes: a folder set to 0100 can be entered but no
  // longer listed by a caller bound by permission bits, so changing modes while iterating could
  // cut the walk short.
  QStringList paths;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) paths.append(it.next());
  // Deepest first, so that no folder is closed before its entries are done.
  std::reverse(paths.begin(), paths.end());
  for (const QString &path : paths) {
    // chmod follows links, so without this test the mode of a link's target would change, even
    // when that target lies outside the folder.
    if (QFileInfo(path).isSymLink()) continue;
    // The mode is replaced, not extended: read and write go as well. A failure is only logged and
    // the remaining paths are still handled. The top folder is not in the list and keeps its mode.
    if (::chmod(QFile::encodeName(path).constData(), S_IXUSR) != 0)
      VLOG_ERROR(QStringLiteral("Unable to set the permissions of %1").arg(path));
  }
}

// Removes the control characters that a log text may not carry; tab, line
// feed, vertical tab, carriage return and backspace stay.
QString withoutControlCharacters(const QString &text) {
  QString kept;
  kept.reserve(text.size());
  for (const QChar c : text) {
    const ushort u = c.unicode();
    // Spares 8 to 11 and 13, and drops form feed (12) and DEL (127). Escape is 27, so a colour
    // sequence loses that character but keeps its printable rest, such as "[0m".
    const bool removed = u <= 7 || u == 12 || (u >= 14 && u <= 31) || u == 127;
    if (!removed) kept.append(c);
  }
  return kept;
}

// The ending kinds of a firmware package's setup program, in the order of
// preference.
int setupKindOf(const QString &line) {
  // Tested from the longest ending to the shortest, because a path ending in ".qorvasetup" also
  // ends in "qorvasetup" and in "setup". The number is the index that getFWRPMEntryPoint uses for
  // its two tables, so both must change together.
  if (line.endsWith(QLatin1String(".qorvasetup"))) return 3;
  if (line.endsWith(QLatin1String("qorvasetup"))) return 2;
  if (line.endsWith(QLatin1String(".setup"))) return 1;
  if (line.endsWith(QLatin1String("setup"))) return 0;
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Finding the installable package

bool CInstall::checkOfflineBundle(const QString &bundlePath, const QString &package) {
  const QString validationLog =
      QDir(workFolder()).absoluteFilePath(QString(package).remove(QStringLiteral(".zip")) + "_validate.log");
  // The constant is a whole command line. Its first word is dropped because the program is passed
  // separately, and the bundle path is added after the split so that a path with spaces stays one
  // argument.
  const QStringList arguments = validateVIBCommand.split(QLatin1Char(' ')).mid(1) + QStringList{bundlePath};
  VLOG_INFO(QStringLiteral("Running command [%1] to validate the bundle file")
                .arg((QStringList{QStringLiteral("esxcli")} + arguments).join(QLatin1Char(' '))));
  // Exit status 0 alone marks an installable bundle. Any other result makes getOfflineBundleZip
  // treat the file as a wrapper and unpack it one level further.
  return CGlobal::executeSystemCommand(QStringLiteral("esxcli"), arguments, true, QString(), validationLog,
                                       false) == 0;
}

// Each pass unpacks `archive` into baseFolder/subFolder and looks at what was picked there. With
// "A.zip" in /d, the first pass fills /d/A. If that yields "B.zip" and esxcli refuses it, the
// second pass unpacks /d/A/B.zip into /d/A/B. The two reference arguments are written only just
// before a return of true, which keeps them unchanged on failure.
bool CInstall::getOfflineBundleZip(QString &file, QString &folder) {
  QString baseFolder = folder;
  QString subFolder = QString(file).remove(QStringLiteral(".zip"));
  QString archive = QDir(folder).absoluteFilePath(file);
  // Runs one pass more than the limit. Level 4 is reached only when the zip picked on level 3 was
  // refused as a bundle, and that pass does nothing but log and fail.
  for (int level = 1; level <= kMaxZipLevels + 1; ++level) {
    if (level > kMaxZipLevels) {
      VLOG_ERROR(QStringLiteral("Component %1 at location %2 has %3 number zip nesting levels, expected zip "
                                "nesting level is %4")
                     .arg(file, folder)
                     .arg(level)
                     .arg(kMaxZipLevels));
      return false;
    }
    // mkpath also succeeds for a folder that already exists, so one left from an earlier unpacking
    // is used again.
    const QDir base(baseFolder);
    // Names inside a component must not lead out of its extraction folder.
    if (!CGlobal::isPlainFileName(subFolder) || !base.mkpath(subFolder)) {
      VLOG_ERROR(QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2")
                     .arg(subFolder, base.absolutePath()));
      return false;
    }
    const QString extraction = base.absoluteFilePath(subFolder);
    if (CGlobal::unzipComponent(archive, extraction) != 0) {
      VLOG_ERROR(QStringLiteral("Failed to unzip the component %1 to directory %2").arg(archive, extraction));
      return false;
    }
    QString picked;
    if (CGlobal::getBundleZip(extraction, picked, level) != 0) {
      VLOG_ERROR(QStringLiteral("Unable find bundle zip file at location[%1]").arg(extraction));
      return false;
    }
    const QString pickedPath = QDir(extraction).absoluteFilePath(picked);
    // A name without this ending is accepted as it is, with no check by esxcli. Only this branch
    // changes file modes; a folder holding a bundle keeps those it was unpacked with.
    if (!picked.endsWith(QLatin1String("zip"))) {
      // An executable component.
      file = picked;
      folder = extraction;
      makeOwnerExecutableOnly(extraction);
      return true;
    }
    if (checkOfflineBundle(pickedPath, picked)) {
      file = picked;
      folder = extraction;
      return true;
    }
    VLOG_INFO(QStringLiteral("Zip file [%1] is not a bundle zip file").arg(pickedPath));
    // The next level is unpacked inside this one's folder, so everything taken from a component
    // lies below the first extraction folder.
    baseFolder = extraction;
    subFolder = QString(picked).remove(QStringLiteral(".zip"));
    archive = pickedPath;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Component log and the components' own logs

bool CInstall::configureComponentLog(const QString &package) {
  bool failed = false;
  const QString path = componentLogPath();
  const QString folder = QFileInfo(path).absolutePath();
  // A folder that cannot be created is remembered rather than returned at once: the open below is
  // still tried, but the method reports failure even if that succeeds.
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
    VLOG_ERROR(QStringLiteral("Unable to create directory path %1.").arg(folder));
    failed = true;
  }
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
    VLOG_ERROR(QStringLiteral("Unable to open/create file %1.").arg(path));
    return true;
  }
  // The tag starts a new section, and getCompUpdateLog returns what follows the last one. It must
  // therefore be written before the component program runs, or that output would count as part of
  // the previous section.
  QString entry = LOG_ENTRY_TAG;
  if (package.endsWith(QLatin1String(".rpm"), Qt::CaseInsensitive))
    entry +=
        QStringLiteral("\n\nSource:   %1\nLog Date: %2\n\n")
            .arg(package, QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
  const QByteArray bytes = entry.toUtf8();
  // write may only fill a buffer, so the flush is what brings an error such as a full disk to
  // light here.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    VLOG_ERROR(QStringLiteral("Unable to open/create file %1.").arg(path));
    return true;
  }
  return failed;
}

QString CInstall::getCompUpdateLog(int returnCode, bool withReturnCode) {
  // Stays the result when the log cannot be opened; the return code is then left out too.
  QString text = NO_LOG_TAG;
  QFile file(componentLogPath());
  if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    QString all = QString::fromUtf8(file.readAll());
    // Added before the section is cut out, so that it lands at the end of the last section.
    if (withReturnCode) all += QStringLiteral("Return Code:\t%1\n").arg(returnCode);
    // With "TAG a TAG b" the result is "TAG b". A log without a tag is returned whole, with the
    // tag put in front.
    const int tag = all.lastIndexOf(LOG_ENTRY_TAG);
    text = LOG_ENTRY_TAG + (tag < 0 ? all : all.mid(tag + LOG_ENTRY_TAG.size()));
  }
  return withoutControlCharacters(text);
}

bool CInstall::generateComponentLogFile(const QString &component, const QString &text) {
  // Cuts at the first ".zip": "A.zip" gives "A.log", while "B.vmexe" keeps its ending and gives
  // "B.vmexe.log".
  const int zip = component.indexOf(QLatin1String(".zip"));
  const QString name = (zip < 0 ? component : component.left(zip)) + QStringLiteral(".log");
  const QDir work(workFolder());
  QString folder = work.absoluteFilePath(QStringLiteral("localhost"));
  // When "localhost" cannot be created, the log goes into the work folder itself instead of being
  // lost.
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) folder = work.absolutePath();
  const QString path = QDir(folder).absoluteFilePath(name);
  // The name comes from the controller; it must stay inside the folder.
  if (!CGlobal::isPlainFileName(name) || !CGlobal::writeToFile(text, path)) {
    VLOG_WARN(QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Metadata of installed packages (Linux hosts)

bool CInstall::readRebootValFromXml(const QString &packagePath) {
  // The query's output goes to a file beside the package, "x.rpm" giving "x.log". Each failure
  // from here on returns false, which the caller cannot tell from a package that needs no reboot.
  const QString queryFile = QString(packagePath).remove(QStringLiteral(".rpm")) + QStringLiteral(".log");
  if (CGlobal::executeSystemCommand(QStringLiteral("rpm"), {QStringLiteral("-qpi"), packagePath}, true,
                                    QString(), queryFile, false) != 0) {
    VLOG_INFO(QStringLiteral("rpm -qpi command execution failed"));
    return false;
  }
  QString text;
  if (!CGlobal::readFromFile(text, queryFile)) {
    VLOG_INFO(QStringLiteral("read from file [%1] failed").arg(queryFile));
    return false;
  }
  CGlobal::deleteFile(queryFile);
  const QStringList lines = text.split(QLatin1Char('\n'));
  const auto nameLine = std::find_if(
      lines.cbegin(), lines.cend(), [](const QString &line) { return line.contains(QLatin1String("Name")); });
  if (nameLine == lines.cend()) return false;
  // A line such as "Name        : abc" splits into two fields, and trimming the second gives
  // "abc".
  const QStringList fields = nameLine->split(QLatin1Char(':'));
  if (fields.size() < 2) return false;
  const QString packageName = fields.at(1).trimmed();
  // The name comes from the package and names a folder of the host.
  if (!CGlobal::isPlainFileName(packageName)) return false;
  QString rebootValue;
  parseComponentXml(QDir(vantis::rootedPath(COMPONENT_XML_DIR_PATH)).absoluteFilePath(packageName),
                    rebootValue);
  // The value is still empty when component.xml is absent or has no reboot entry, and that
  // compares as no reboot.
  return rebootValue.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

void CInstall::parseComponentXml(const QString &folder, QString &rebootValue) {
  QFile file(QDir(folder).absoluteFilePath(QStringLiteral("component.xml")));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    VLOG_ERROR(QStringLiteral("Failed to open component.xml file"));
    return;
  }
  QXmlStreamReader xml(&file);
  // Down through the first elements to "product_version".
  bool found = false;
  // An end tag stops the search, so only the chain of first children is followed:
  // <a><b><product_version> is found, but in <a><b/><product_version> the end of b comes first.
  // The later stages continue from the reader's position here.
  while (!found && !xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::EndElement || token == QXmlStreamReader::Invalid) return;
    found = token == QXmlStreamReader::StartElement && xml.name() == QLatin1String("product_version");
  }
  if (!found) return;
  // Its child "installation".
  found = false;
  while (!found && xml.readNextStartElement()) {
    found = xml.name() == QLatin1String("installation");
    // Steps over the whole sibling; otherwise the next call would descend into its children
    // instead of moving on.
    if (!found) xml.skipCurrentElement();
  }
  if (!found) return;
  // The first "reboot_required" anywhere inside it.
  for (int depth = 0; !xml.atEnd();) {
    // `depth` counts the elements open below "installation". In
    // <installation><a><b/></a></installation> it goes 1, 2, 1, 0, and the end tag met at 0 is
    // that of "installation" itself, which ends the search.
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::Invalid) return;
    if (token == QXmlStreamReader::EndElement && depth-- == 0) return;
    if (token != QXmlStreamReader::StartElement) continue;
    ++depth;
    if (xml.name() != QLatin1String("reboot_required")) continue;
    const QString value = xml.attributes().value(QLatin1String("value")).toString();
    // A missing attribute reads as empty too; in both cases the caller's value is left alone.
    if (value.isEmpty())
      VLOG_ERROR(QStringLiteral("reboot value is empty in component.xml"));
    else
      rebootValue = value;
    return;
  }
}

bool CInstall::getFWRPMEntryPoint(const QString &packagePath, QString &entryName, QString &entryPath) {
  QProcess rpm;
  rpm.start(QStringLiteral("rpm"), {QStringLiteral("-qlp"), packagePath});
  // The limit applies to starting and to finishing separately, so the two waits together can take
  // twice as long.
  const int waitMs = static_cast<int>(vantis::eventWaitMilliseconds(kEntryPointTimeoutMs));
  if (!rpm.waitForStarted(waitMs) || !rpm.waitForFinished(waitMs)) {
    rpm.kill();
    // Collects the killed child before the QProcess object goes out of scope.
    rpm.waitForFinished(waitMs);
    VLOG_ERROR(QStringLiteral("Firmware RPM's qorvasetup determination has failed for the package %1")
                   .arg(packagePath));
    return true;
  }
  if (rpm.exitStatus() == QProcess::CrashExit) {
    VLOG_ERROR(QStringLiteral("%1 failed ").arg(QStringLiteral("rpm -qlp ") + packagePath));
    return true;
  }
  static const char *const kWords[] = {"setup", ".setup", "qorvasetup", ".qorvasetup"};
  QString lastOfKind[4];
  const QStringList lines = QString::fromUtf8(rpm.readAllStandardOutput()).split(QLatin1Char('\n'));
  for (const QString &raw : lines) {
    const QString line = raw.trimmed();
    const int kind = setupKindOf(line);
    // A later line of the same kind replaces an earlier one, so the last listed path counts.
    if (kind >= 0) lastOfKind[kind] = line;
  }
  // Kind 0 is tried first, so a plain "setup" wins over ".qorvasetup" when both are listed. The
  // name returned is the matched word, not the file's own name: "/x/mysetup" gives "setup" with
  // the path "/x/mysetup".
  for (int kind = 0; kind < 4; ++kind) {
    if (lastOfKind[kind].isEmpty()) continue;
    entryName = QLatin1String(kWords[kind]);
    entryPath = lastOfKind[kind];
    return false;
  }
  VLOG_ERROR(QStringLiteral("Firmware RPM's entry point is missing in the package %1.").arg(packagePath));
  return true;
}
