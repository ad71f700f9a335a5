/*
 * Registers the program's root data set and gives it its defaults. Most defaults are constants,
 * but the mode and the staging folder are worked out each time a record is built, from the
 * controller generation and the temporary folder.
 */
#include "CVANTISData.h"

#include <QDir>

#include "CGlobal.h"
#include "CRegisterHelper.h"
#include "Constants.h"

namespace {

CRegisterHelper<CVANTISData> _member_CVANTISData(QStringLiteral("CVANTISData"));

}  // namespace

QString CVANTISData::defaultMode() {
  return CGlobal::g_isSerak10orHigher ? QStringLiteral("autostage") : QStringLiteral("ondemand");
}

// getTempPath() fills its argument. With /tmp as the temporary folder, the first join gives
// /tmp/vantis and the second adds the staging folder's name. The text is only composed; no folder
// is created here.
QString CVANTISData::defaultStagingDirectory() {
  QString tempPath;
  CGlobal::getTempPath(tempPath);
  const QString vantisDir = QDir(tempPath).absoluteFilePath(QStringLiteral("vantis"));
  return QDir(vantisDir).absoluteFilePath(STAGING_DIRECTORY_NAME);
}

CVANTISData::CVANTISData() {
  setName(QStringLiteral("CVANTISData"));
  addModifyMember(QStringLiteral("ServiceState"), QStringLiteral("Disabled"));
  addModifyMember(QStringLiteral("ServiceVersion"), QStringLiteral("2.9.0.0"));
  // Read once, at construction: g_isSerak10orHigher must be set before then, and a later change of
  // it does not alter this record.
  addModifyMember(QStringLiteral("Mode"), defaultMode());
  addModifyMember(QStringLiteral("PollingIntervalInMinutes"), 5);
  addModifyMember(QStringLiteral("OperationRequestor"), QStringLiteral("OS Administrator"));
  addModifyMember(QStringLiteral("StagingDirectory"), defaultStagingDirectory());
  addModifyMember(QStringLiteral("IsSelfUpdate"), false);
  addModifyMember(QStringLiteral("QORVAOSKELPID"), 0);
  // "None" is a text like any other, so a test for an empty string does not detect the unset
  // value.
  addModifyMember(QStringLiteral("LastBootUptime"), QStringLiteral("None"));
  addModifyMember(QStringLiteral("LastOperationTime"), QStringLiteral("None"));
  addModifyMember(QStringLiteral("Verify"), QStringLiteral("autoVerify"));
  addModifyMember(QStringLiteral("SelfUpdateStatus"), QStringLiteral("None"));
  addModifyMember(QStringLiteral("VANTISCompName"), QStringLiteral(""));
  addModifyMember(QStringLiteral("ID"), QStringLiteral("QORVAVANTIS"));
  addModifyMember(QStringLiteral("etag"), QStringLiteral(""));
  addModifyMember(QStringLiteral("isWriteSynced"), true);
  enableActiveRecord();
}
