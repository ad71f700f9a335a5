// Versions and host identity: the comparison with the program's own version,
// the self-rewrite decision, the controller and server generation probes,
// the staged update manager's version, the boot time and the host system.
//
// Host tools run as child programs with argument lists, and their output is
// read from the child's pipe; no value reaches a shell.
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <cmath>

#include "CGlobal.h"
#include "CLogger.h"
#include "Constants.h"

namespace {

// The program's own version, 2.9.0.
const int kOwnMajor = 2;
const int kOwnMinor = 9;
const int kOwnSubMajor = 0;

// The controller's PCI identity, matched against a line of "lspci -p"
// ("<address> <vendor>:<device> <subsystem vendor>:<subsystem> ..."): the
// maker's vendor id with one of the device ids of the supported controller
// generations, followed on the line by the maker's subsystem vendor id with
// one of the controller's subsystem ids. The ids are the product's build
// data; this is the one place that holds them.
const char kControllerPciPattern[] = "\\bf1e0:(0b10|0b11|0b12)\\b.*\\bf1e0:(00b5|00b6)\\b";

const int kDebrandedOskel = 77;  // "OSKELDebrandedVersion"
const int kPreviousOskel = 78;   // "OSKELPreviousVersion"
const int kFirstDebrandedBuild = 800;
const int kHostToolTimeoutMs = 30000;
const int kDmidecodeTimeoutMs = 300000;

struct Version {
  int major = 0;
  int minor = 0;
  int subMajor = 0;
};

int numberOrZero(const QString &text) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  return ok ? value : 0;
}

// "major.minor.submajor[-build]": later pieces and the build are ignored.
Version parseVersion(const QString &text) {
  const QStringList pieces = text.split(QLatin1Char('.'));
  Version v;
  v.major = numberOrZero(pieces.value(0));
  v.minor = numberOrZero(pieces.value(1));
  v.subMajor = numberOrZero(pieces.value(2).section(QLatin1Char('-'), 0, 0));
  return v;
}

// Runs a host tool and gives its trimmed standard output; true only when it
// ended in time with exit code 0 and said something.
bool runForOutput(const QString &program, const QStringList &arguments, QByteArray &output) {
  QByteArray error;
  int exitCode = -1;
  if (!CGlobal::runProcess(QString(), program, arguments, output, error, exitCode, kHostToolTimeoutMs))
    return false;
  if (exitCode != 0 || output.isEmpty()) {
    VLOG_ERROR(QStringLiteral("The command %1 failed with return code (%2)")
                   .arg((QStringList(program) + arguments).join(QLatin1Char(' ')))
                   .arg(exitCode));
    return false;
  }
  return true;
}

// The staged package's version and build from its file name
// (vantis-<version>-<build>.linux...).
void stagedVersionOf(const QString &packagePath, QString &version, int &build) {
  const QString fileName = packagePath.section(QLatin1Char('/'), -1);
  const QLatin1String marker("vantis-");
  const int at = fileName.indexOf(marker);
  version.clear();
  if (at >= 0) {
    version = fileName.mid(at + marker.size());
    const int second = version.indexOf(marker);
    if (second >= 0) version.truncate(second);
    const int linuxAt = version.indexOf(QLatin1String(".linux"));
    if (linuxAt >= 0) version.truncate(linuxAt);
  }
  build = numberOrZero(version.section(QLatin1Char('-'), 1, 1));
}

}  // namespace

bool CGlobal::isHigherVersion(const QString &version) {
  const Version v = parseVersion(version);
  VLOG_INFO(QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(v.major).arg(v.minor).arg(v.subMajor));
  if (v.major != kOwnMajor) return v.major > kOwnMajor;
  if (v.minor != kOwnMinor) return v.minor > kOwnMinor;
  return v.subMajor > kOwnSubMajor;
}

bool CGlobal::isVANTISSameVersion(const QString &version) {
  const Version v = parseVersion(version);
  return v.major == kOwnMajor && v.minor == kOwnMinor && v.subMajor == kOwnSubMajor;
}

bool CGlobal::isVANTISRewriteRequested(const QString &packagePath) {
  if (g_vantisRewriteCalculated) return g_vantisRewriteFlag;
  QString stagedVersion;
  int stagedBuild = 0;
  stagedVersionOf(packagePath, stagedVersion, stagedBuild);
  VLOG_INFO(QStringLiteral("Component version is %1 and available Build is %2")
                .arg(stagedVersion)
                .arg(stagedBuild));

  // rpm expands the "\n" of its query format itself; the arguments carry
  // real line feeds, as the quoted shell form did.
  const QStringList query{QStringLiteral("-q"), QStringLiteral("--qf"),
                          QStringLiteral("%{VERSION}\n%{RELEASE}\n"), QStringLiteral("vantis")};
  QByteArray output;
  int installedBuild = 0;
  if (!runForOutput(QStringLiteral("rpm"), query, output)) {
    VLOG_ERROR(QStringLiteral("Failed to run the command %1")
                   .arg(QStringLiteral("rpm -q --qf '%{VERSION}\\n%{RELEASE}\\n' vantis")));
  } else {
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    if (lines.size() >= 2) {
      installedBuild = numberOrZero(lines[1].section(QLatin1Char('.'), 0, 0));
      VLOG_INFO(QStringLiteral("Current Component version is %1 and current Build is %2")
                    .arg(lines[0])
                    .arg(installedBuild));
    }
  }
  if (installedBuild <= 0 || stagedBuild <= 0 || stagedVersion.isEmpty()) {
    // Undecided: a later call asks again.
    VLOG_INFO(QStringLiteral("Could not detect the component build numbers"));
    return g_vantisRewriteFlag;
  }
  if (isVANTISSameVersion(stagedVersion) && installedBuild < stagedBuild) g_vantisRewriteFlag = true;
  g_vantisRewriteCalculated = true;
  return g_vantisRewriteFlag;
}

void CGlobal::resetVANTISRewriteFlag() {
  g_vantisRewriteFlag = false;
  g_vantisRewriteCalculated = false;
}

bool CGlobal::getVANTISVersionStr(const QString &, QString &) {
  return false;
}

QString CGlobal::controllerPciPattern() {
  return QString::fromLatin1(kControllerPciPattern);
}

void CGlobal::isSerak10orHigher() {
  g_isSerak10orHigher = false;
  // The listing is matched here rather than through a shell pipeline.
  QByteArray listing;
  if (!runProcess(QString(), QStringLiteral("lspci"), {QStringLiteral("-p")}, listing, -1)) return;
  const QRegularExpression pattern(controllerPciPattern());
  for (const QByteArray &line : listing.split('\n')) {
    if (pattern.match(QString::fromUtf8(line)).hasMatch()) {
      g_isSerak10orHigher = true;
      return;
    }
  }
}

int CGlobal::getSystemGeneration(QString &generation) {
  QByteArray output;
  if (!runProcess(QString(), QStringLiteral("dmidecode"), {QStringLiteral("-t"), QStringLiteral("1")}, output,
                  kDmidecodeTimeoutMs))
    return 1;
  // The product name runs to the end of the output, line ends included.
  static const QRegularExpression productName(REGEX_PRODUCT_NAME,
                                              QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression systemGeneration(REGEX_SYSTEM_GENERATION);
  const QRegularExpressionMatch product = productName.match(QString::fromUtf8(output.constData()));
  if (!product.hasMatch()) return 1;
  const QRegularExpressionMatch found = systemGeneration.match(product.captured(1));
  if (!found.hasMatch()) return 1;
  generation = found.captured(1);
  return 0;
}

bool CGlobal::isPASKDriverAvailable() {
  QByteArray discarded;
  return executeSystemCommand(QStringLiteral("esxcli"),
                              {QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("get"),
                               QStringLiteral("-n"), QStringLiteral("bxo")},
                              true, &discarded) == 0;
}

int CGlobal::readOSKELVersion(const QString &stagingFolder, QStringList &versions) {
  const QStringList names = QDir(stagingFolder)
                                .entryList({QStringLiteral("*oskel???_b*.txt")},
                                           QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  // The names may be a bundle's, as many as it holds: a few are logged.
  constexpr int kLoggedNames = 16;
  const QString shown = names.mid(0, kLoggedNames).join(QStringLiteral("||")) +
                        (names.size() > kLoggedNames ? QStringLiteral("||...") : QString());
  VLOG_INFO(QStringLiteral("Staging directory: %1 and fileList is [%2]").arg(stagingFolder, shown));
  VLOG_INFO(QStringLiteral("Number of build files available are: %1 ").arg(names.size()));
  QStringList collected;
  for (const QString &name : names) {
    if (!name.contains(QLatin1Char('_'))) {
      VLOG_ERROR(
          QStringLiteral("The OSKEL build filename is not correctly formatted at stagingDirectory=[%1].")
              .arg(stagingFolder));
      continue;
    }
    const QStringList pieces = name.section(QLatin1Char('_'), 0, 0).split(QStringLiteral("oskel"));
    if (pieces.size() >= 2) collected.append(pieces[1]);
  }
  versions = collected;
  int result = kPreviousOskel;
  for (int i = 0; i < collected.size(); ++i) {
    const QString &text = collected.at(i);
    if (i < kLoggedNames) VLOG_INFO(QStringLiteral("Version value is: %1 ").arg(text));
    if (numberOrZero(text) >= kFirstDebrandedBuild) {
      result = kDebrandedOskel;
      break;
    }
  }
  VLOG_INFO(QStringLiteral("RetCode from readOSKELVersion is: %1 ").arg(result));
  return result;
}

bool CGlobal::getLastBootTime(QDateTime &bootTime) {
  // The uptime is read from the tool's pipe: no work file, no shell.
  const QStringList arguments{QStringLiteral("system"), QStringLiteral("stats"), QStringLiteral("uptime"),
                              QStringLiteral("get")};
  const QString commandLine = QStringLiteral("esxcli ") + arguments.join(QLatin1Char(' '));
  VLOG_INFO(QStringLiteral("Executing the command %1").arg(commandLine));
  QByteArray output;
  QByteArray error;
  int exitCode = -1;
  if (!runProcess(QString(), QStringLiteral("esxcli"), arguments, output, error, exitCode, -1) ||
      exitCode != 0) {
    VLOG_ERROR(QStringLiteral("system call failed to execute %1 command").arg(commandLine));
    return false;
  }
  bool ok = false;
  const qint64 microseconds = QString::fromUtf8(output).simplified().toLongLong(&ok, 10);
  const qint64 seconds = ok ? microseconds / 1000000 : 0;
  bootTime = QDateTime::currentDateTime().addSecs(-seconds);
  return seconds > 0;
}

bool CGlobal::getOSDetails(QString &osName, QString &osVersion) {
  osName = QStringLiteral("VMware ESXi");
  QByteArray output;
  if (!runProcess(QString(), QStringLiteral("vmware"), {QStringLiteral("-v")}, output, -1)) return false;
  const QStringList pieces = QString::fromUtf8(output).split(QLatin1Char(' '));
  if (output.isEmpty() || pieces.size() < 3) return false;
  osVersion = pieces[2];
  return true;
}

int CGlobal::hostMajorVersion(const QString &hostVersion) {
  bool ok = false;
  const double value = hostVersion.left(3).toDouble(&ok);
  return ok && std::isfinite(value) ? static_cast<int>(std::floor(value)) : 0;
}

bool CGlobal::isRPMLibVersionOnOrAboveFourOneTwo() {
  QByteArray output;
  if (!runForOutput(
          QStringLiteral("rpm"),
          {QStringLiteral("-q"), QStringLiteral("--qf"), QStringLiteral("%{VERSION}"), QStringLiteral("rpm")},
          output))
    return false;
  const QStringList pieces = QString::fromUtf8(output).split(QLatin1Char('.'));
  if (pieces.size() < 2) return false;
  const int major = numberOrZero(pieces[0]);
  const int minor = numberOrZero(pieces[1]);
  VLOG_INFO(QStringLiteral("rpm major version: %1.").arg(major));
  VLOG_INFO(QStringLiteral("rpm minor version: %1.").arg(minor));
  return major > 4 || (major == 4 && minor > 11);
}
