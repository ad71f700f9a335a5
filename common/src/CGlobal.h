#pragma once
// CGlobal: the process-wide utility class of the core services. It has static
// members only and cannot be instantiated.
//
// The operations are grouped by area; each group's definitions live in their
// own source file (CGlobal<Area>.cpp) so that the class stays readable.

#include <QDir>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QByteArray>

#include "RetCode.h"

class CLogger;

class CGlobal {
 public:
  CGlobal() = default;
  virtual ~CGlobal() = default;
  // Makes the class abstract: it is a namespace of statics.
  virtual void notInstantiable() = 0;

  // ---- Process-wide state (CGlobal.cpp) ----
  static CLogger *gp_logger;
  static QString g_gLogFilepath;
  static QDir g_engineTmpDir;
  static QDir g_oldQORVAVANTISDir;
  static QDir g_tmpDir;
  static QDir g_vantisBinDir;
  static QTime g_timer;
  static QString g_currentLibqorvasrvLogName;
  static bool g_isLibqorvasrvLogNameChanged;
  static bool isAuto;
  static bool g_isSerak10orHigher;
  static bool g_isVmwInstallAllowed;
  static bool g_isVmwareVersion700;
  static bool g_writeToBlob;
  static bool g_vantisRewriteCalculated;
  static bool g_vantisRewriteFlag;
  static int m_fdServiceLockFile;
  static int m_fdOnDemandLockFile;

  static bool isAutoMode() { return isAuto; }

  // ---- Result codes and message IDs (CGlobal.cpp) ----
  static int getRedfishMessageID(RetCode code, QString &messageId);

  // ---- Logger start-up and offline logs (CGlobalLogging.cpp) ----
  // BEGIN logging
  // END logging

  // ---- Processes and shell commands (CGlobalProcess.cpp) ----
  // BEGIN process
  // END process

  // ---- Files, folders and archives (CGlobalFiles.cpp) ----
  // BEGIN files
  // END files

  // ---- Console input and output (CGlobalConsole.cpp) ----
  // BEGIN console
  // END console

  // ---- Work folders and paths (CGlobalPaths.cpp) ----
  // BEGIN paths
  // END paths

  // ---- Versions and host identity (CGlobalHost.cpp) ----
  // BEGIN host
  // END host

  // ---- Devices and mounting (CGlobalDevices.cpp) ----
  // BEGIN devices
  // END devices

  // ---- Crypto library and ciphers (CGlobalCrypto.cpp) ----
  // BEGIN crypto
  // END crypto

  // ---- Signature check of files (CGlobalSignature.cpp) ----
  // BEGIN signature
  // END signature

  // ---- Component package choice (CGlobalPackages.cpp) ----
  // BEGIN packages
  // END packages
};
