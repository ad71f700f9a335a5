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
  // Which instance kind an instance or lock operation addresses.
  enum InstanceToCheck { SERVICE_INSTANCE = 0, ONDEMAND_INSTANCE = 1 };

  // Child programs run with an argument list, never through a shell. Every
  // form returns true only when the program started and ended within the
  // time-out (milliseconds, -1 for none); a program still running at the
  // time-out is killed together with the children it started.
  static bool runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         int timeoutMs);
  static bool runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         QByteArray &output, int timeoutMs);
  // Standard error is merged into the output; the error buffer is set empty.
  static bool runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         QByteArray &output, QByteArray &error, int timeoutMs);
  static bool runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         QByteArray &output, QByteArray &error, int &exitCode, int timeoutMs);
  // Writes the input data and one line feed to the child's standard input;
  // a non-empty root folder is handed over as QORVAOSKEL_ROOT (or OSKEL_ROOT).
  static bool runProcess(const QString &workingDir, const QString &program, const QStringList &arguments,
                         const QByteArray &inputData, QByteArray &output, QByteArray &error, int &exitCode,
                         int timeoutMs, const QString &rootFolder, bool debranded);
  static bool runProcessDetached(const QString &workingDir, const QString &program,
                                 const QStringList &arguments, long long &processId);
  // Runs a command line through the host shell without a time limit; the
  // exit status, the signal number that ended it, or 1.
  static int executeSystemCommand(const QString &commandLine, bool log);
  // The same for a program and its arguments, without a shell; 127 or 126
  // when the program cannot be found or executed.
  static int executeSystemCommand(const QString &program, const QStringList &arguments, bool log);
  static bool execCmdWithOutput(const QString &commandLine, QByteArray &output);
  static bool execute(const QString &commandLine, QByteArray &output, const QString &outputFilePath,
                      const QStringList &arguments, bool removeOutputFile);
  static bool isProcessRunning(long long processId);
  static bool checkInstanceisRunninginLinux(const QString &programName);
  static bool checkForRunningQORVAOSKELInstance();
  static bool checkQORVAVANTISInstanceisRunninginLinux(int &serviceCount, int &onDemandCount);
  static bool isQORVAVANTISServiceRunning();
  static bool isQORVAVANTISOnDemandRunning();
  static bool writeLinuxServicePidToFile();
  static bool readLinuxServicePidFile(int &processId);
  static void deleteLinuxServicePidFile();
  static bool lockRunningQORVAToolsInstance(InstanceToCheck instance);
  static int unlockFileForConcurrency(InstanceToCheck instance);
  static bool checkForRunningQORVAToolsInstance(InstanceToCheck instance);
  static bool checkForFileLock(InstanceToCheck instance);
  // True when another process holds the lock of this instance kind.
  static bool lockFileForConcurrency(InstanceToCheck instance);
  static int closeStandardFds();
  // 0, or -1 when a signal cut the sleep short.
  static int sleep(int milliseconds);
  static void initiateShutDown();
  // END process

  // ---- Files, folders and archives (CGlobalFiles.cpp) ----
  // BEGIN files
  // END files

  // ---- Console input and output (CGlobalConsole.cpp) ----
  // BEGIN console
  // Writes the text to standard output as UTF-8, with a line feed when asked.
  static void printOnConsole(const QString &text, bool newLine);
  static void printOnConsoleT(const QString &text);
  // One character from standard input, without waiting for a line or echo.
  static int getch();
  static QString getContentFromConsole(const QString &prompt, bool echo);
  static QString getPassword(const QString &prompt);
  static void hexDump(const unsigned char *bytes, qint32 length);
  // Replaces a web address carrying a user name and password by its masked
  // form; any other text is left as it is.
  static void maskUsernameAndPassword(QString &address);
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
