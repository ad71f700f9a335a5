#include "CGlobal.h"

CLogger *CGlobal::gp_logger = nullptr;
QString CGlobal::g_gLogFilepath;
QDir CGlobal::g_engineTmpDir{QString()};
QDir CGlobal::g_oldQORVAVANTISDir{QString()};
QDir CGlobal::g_tmpDir{QString()};
QDir CGlobal::g_vantisBinDir{QString()};
QTime CGlobal::g_timer;
QString CGlobal::g_currentLibqorvasrvLogName;
bool CGlobal::g_isLibqorvasrvLogNameChanged = false;
bool CGlobal::isAuto = false;
bool CGlobal::g_isSerak10orHigher = true;
bool CGlobal::g_isVmwInstallAllowed = true;
bool CGlobal::g_isVmwareVersion700 = false;
bool CGlobal::g_writeToBlob = false;
bool CGlobal::g_vantisRewriteCalculated = false;
bool CGlobal::g_vantisRewriteFlag = false;
// -1 while no lock file is open: 0 is a valid descriptor when the standard
// input was closed at start.
int CGlobal::m_fdServiceLockFile = -1;
int CGlobal::m_fdOnDemandLockFile = -1;
int CGlobal::m_fdServiceWorkLockFile = -1;

int CGlobal::getRedfishMessageID(RetCode code, QString &messageId) {
  // The registry name follows the controller generation, read on every call;
  // the registry version is fixed, not the program's own version.
  const QString registry = g_isSerak10orHigher ? QStringLiteral("VANTIS") : QStringLiteral("QORVAVANTIS");
  messageId = registry + QStringLiteral(".2.9.0.") + convertRetCodeToMessageID(code);
  return 0;
}

QString CGlobal::redfishMessageId(RetCode code) {
  QString id;
  getRedfishMessageID(code, id);
  return id;
}
