// Choice of the package file to install in an unpacked component folder.
#include <QDir>
#include <algorithm>

#include "CGlobal.h"
#include "CLogger.h"

namespace {

bool endsWithIgnoringCase(const QString &name, const char *suffix) {
  return name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
}

// The first name that ends with the suffix (ignoring case), or empty text.
QString firstEndingWith(const QStringList &names, const char *suffix) {
  for (const QString &name : names)
    if (endsWithIgnoringCase(name, suffix)) return name;
  return QString();
}

}  // namespace

int CGlobal::getBundleZip(const QString &folder, QString &fileName, int level, const QString &hostVersion) {
  QStringList names = QDir(folder).entryList(
      {QStringLiteral("*.zip"), QStringLiteral("*.vmexe64"), QStringLiteral("*.vmexe")}, QDir::Files,
      QDir::Name | QDir::IgnoreCase);
  names.removeAll(QStringLiteral("metadata.zip"));
  const int zipCount = static_cast<int>(std::count_if(names.cbegin(), names.cend(), [](const QString &name) {
    return name.contains(QLatin1String(".zip"), Qt::CaseInsensitive);
  }));

  QString chosen;
  if (level == 1) {
    // A lone VMware bundle zip is preferred unless installing one has failed
    // before in this run; a refused zip must not come back as a plain zip.
    bool zipRefused = false;
    const QString vmwZip = zipCount == 1 ? firstEndingWith(names, "VMw.zip") : QString();
    if (!vmwZip.isEmpty()) {
      if (g_isVmwInstallAllowed)
        chosen = vmwZip;
      else
        zipRefused = true;
    }
    if (chosen.isEmpty())
      chosen = firstEndingWith(names, CGlobal::hostMajorVersion(hostVersion) <= 6 ? ".vmexe" : ".vmexe64");
    if (chosen.isEmpty() && !zipRefused && zipCount == 1) chosen = firstEndingWith(names, ".zip");
  } else if (zipCount == 1) {
    chosen = firstEndingWith(names, ".zip");
  }

  if (chosen.isEmpty()) {
    VLOG_ERROR(QStringLiteral("No Firmware or Software component found"));
    return 1;
  }
  fileName = chosen;
  return 0;
}

int CGlobal::getBundleZip(const QString &folder, QString &fileName, int level) {
  QString osName;
  QString osVersion;  // stays empty, and so counts as version 0, when unknown
  getOSDetails(osName, osVersion);
  return getBundleZip(folder, fileName, level, osVersion);
}
