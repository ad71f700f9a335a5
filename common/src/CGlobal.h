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
  static int m_fdServiceWorkLockFile;

  static bool isAutoMode() { return isAuto; }

  // ---- Result codes and message IDs (CGlobal.cpp) ----
  static int getRedfishMessageID(RetCode code, QString &messageId);
  // The same ID as a value, for callers that only publish it.
  static QString redfishMessageId(RetCode code);

  // ---- Logger start-up and offline logs (CGlobalLogging.cpp) ----
  // BEGIN logging
  // Prepares the engine work folder and, when that succeeds, starts the
  // global logger for the run mode's base name ("vantis" on demand,
  // "vantisservice" for the service).
  static void setAppSettings(const QString &baseName);
  // Creates the global logger on the rotated log file of the base name;
  // nothing when a logger exists.
  static void initializeVANTISLogger(const QString &baseName);
  // The absolute path of the log file to use in `folder`: the newest
  // "<base>_<n>.log" while it is below 10,000,000 bytes, else the next number
  // (older numbered files are then deleted, the full newest one stays).
  static QString getLogFileNameAndDoCleanup(const QString &folder, const QString &baseName);
  static void unInitializeVANTISLogger();
  static void cleanUp();
  // Hands the logs to the controller for offline collection when enabled.
  static void writeLogsToBlobForOffline(const QString &programFolder, bool enabled, bool isSerak10orHigher);
  // The controller data link, a layer above, does the hand-over: it installs
  // this hook once when it loads. Unset, the logs stay on the host.
  using OfflineLogsHandOver = void (*)(const QString &programFolder, bool isSerak10orHigher);
  static void setOfflineLogsHandOver(OfflineLogsHandOver handOver);
  // END logging

  // ---- Processes and shell commands (CGlobalProcess.cpp) ----
  // BEGIN process
  // Which instance kind an instance or lock operation addresses.
  // SERVICE_WORK_INSTANCE is the service while it stages, deploys or
  // recovers a request: an on-demand run leaves such a request alone.
  enum InstanceToCheck { SERVICE_INSTANCE = 0, ONDEMAND_INSTANCE = 1, SERVICE_WORK_INSTANCE = 2 };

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
  // How a child run ended, for callers that report a program that never
  // started apart from one that ran out of time.
  enum class ProcessOutcome { NotStarted, TimedOut, Finished };
  // Standard error merged into the output, which comes back untrimmed; the
  // output and exit code are set only when the child finished in time.
  static ProcessOutcome runProcessMerged(const QString &workingDir, const QString &program,
                                         const QStringList &arguments, QByteArray &output, int &exitCode,
                                         int timeoutMs);
  static bool runProcessDetached(const QString &workingDir, const QString &program,
                                 const QStringList &arguments, long long &processId);
  // Runs a command line through the host shell without a time limit; the
  // exit status, the signal number that ended it, or 1.
  static int executeSystemCommand(const QString &commandLine, bool log);
  // The same for a program and its arguments, without a shell; 127 or 126
  // when the program cannot be found or executed. With an output buffer,
  // standard output and standard error are collected there instead of
  // going to the program's own.
  static int executeSystemCommand(const QString &program, const QStringList &arguments, bool log,
                                  QByteArray *output = nullptr);
  // The same in a working folder (empty: the caller's), with standard output
  // and standard error read from the child's pipe into the file, which is
  // created or truncated, or appended to. A file that cannot be written is
  // logged; the result is still the program's.
  static int executeSystemCommand(const QString &program, const QStringList &arguments, bool log,
                                  const QString &workingDir, const QString &outputFile, bool append);
  // The same, also handing back the output read from the pipe and, when the
  // file could not be written, why (empty when it was).
  static int executeSystemCommand(const QString &program, const QStringList &arguments, bool log,
                                  const QString &workingDir, const QString &outputFile, bool append,
                                  QByteArray &output, QString &fileError);
  static bool execCmdWithOutput(const QString &commandLine, QByteArray &output);
  static bool execute(const QString &commandLine, QByteArray &output, const QString &outputFilePath,
                      const QStringList &arguments, bool removeOutputFile);
  static bool isProcessRunning(long long processId);
  static bool checkInstanceisRunninginLinux(const QString &programName);
  static bool checkForRunningQORVAOSKELInstance();
  // The program names of the update manager's services.
  static const QStringList &updateManagerServiceNames();
  static bool checkQORVAVANTISInstanceisRunninginLinux(int &serviceCount, int &onDemandCount);
  static bool isQORVAVANTISServiceRunning();
  // True when another process holds the on-demand lock.
  static bool isQORVAVANTISOnDemandRunning();
  static bool writeLinuxServicePidToFile();
  static bool readLinuxServicePidFile(int &processId);
  static void deleteLinuxServicePidFile();
  // Takes the lock of the kind for this process (see lockFileForConcurrency);
  // true when another process holds it.
  static bool lockRunningQORVAToolsInstance(InstanceToCheck instance);
  // Releases this process's lock of the kind; 0 when released or not held.
  static int unlockFileForConcurrency(InstanceToCheck instance);
  // True when another process holds the lock of the kind; takes nothing.
  static bool isInstanceLockHeldElsewhere(InstanceToCheck instance);
  // Why the last lockFileForConcurrency of the kind failed when that was not
  // another holder (the file cannot be opened or locked); empty otherwise.
  static QString instanceLockFailure(InstanceToCheck instance);
  // The lock file of the kind, in the parent of the program's folder under
  // the path root; empty when the program's folder is not known.
  static QString instanceLockPath(InstanceToCheck instance);
  static bool checkForRunningQORVAToolsInstance(InstanceToCheck instance);
  static bool checkForFileLock(InstanceToCheck instance);
  // Asks, without waiting, for the exclusive lock of this instance kind,
  // held by an open descriptor until released or until the process ends
  // (so it goes with a killed process); true when another process holds it
  // or the file cannot be opened.
  static bool lockFileForConcurrency(InstanceToCheck instance);
  static int closeStandardFds();
  // 0, or -1 when a signal cut the sleep short.
  static int sleep(int milliseconds);
  static void initiateShutDown();
  // END process

  // ---- Files, folders and archives (CGlobalFiles.cpp) ----
  // BEGIN files
  // Whole file as text (UTF-8); true when the file exists and opens.
  static bool readFromFile(QString &text, const QString &path);
  // Replaces the file's content with the text up to its first NUL, encoded as
  // UTF-8. The file is replaced atomically (a temporary file in the same
  // folder, flushed, renamed over the old one), so a failed write leaves the
  // old file whole; true only when the new content is on disk. A secret file
  // is readable by its owner only (0600) from the moment it is created.
  static bool writeToFile(const QString &text, const QString &path, bool isSecret = false);
  // Appends the file's non-empty lines, white space simplified; 0, or 1 when
  // the file cannot be opened or yields no line.
  static int readLinuxFile(const QString &path, QStringList &lines);
  // Whole file into a new buffer of its size plus one byte (released with
  // free()); 0, or 1 for an empty, unreadable or 2 GiB-or-larger file.
  static int readFromZipFile(const QString &path, char **buffer, int &length);
  // Never copies onto an existing file unless asked to overwrite, in which
  // case the target is replaced atomically. Three attempts 2 s apart.
  static bool copyFile(const QString &source, const QString &target, bool overwrite);
  // As copyFile, with the fixed modes of a staged file: 0644, 0755 when the
  // source is executable; never writable by others, never readable by more
  // users than the source.
  static bool copyStagedFile(const QString &source, const QString &target, bool overwrite);
  // Removes a file or a symbolic link (never its target); true when gone.
  static bool deleteFile(const QString &path);
  // Removes a folder tree (hidden entries stay, making the result false).
  // Symbolic links inside are removed, never followed; a symbolic link given
  // as the folder itself is refused.
  static bool removeFolder(const QString &path);
  // Removes everything in an existing folder, hidden entries included, and
  // creates the folder again; false when the folder did not exist or could
  // not be removed completely.
  static bool clearFolder(const QString &path);
  // Copies the files of a folder that match the name filters (and, when
  // recursive, every subfolder) without overwriting. A time-out above 0 is
  // compared against the staging stop-watch CGlobal::g_timer every tenth file
  // or subfolder; when exceeded the copy ends early and the caller, which
  // owns the stop-watch, detects it.
  static bool copyFolder(const QString &source, const QString &destination, const QStringList &nameFilters,
                         bool recursive, bool addOwnerExecute, bool removeSourceFiles,
                         const QStringList &exclusionList, int timeoutMs);
  // Adds the sizes of the matching entries of a folder and its subfolders.
  // Below the mount point of an open vantis::BundleScope, this, copyFolder
  // and copyStagedFile keep to the bundle and to the scope's limits.
  static void getQORVAOSKELFilesSize(const QString &folder, const QStringList &nameFilters,
                                     unsigned long long &total);
  // Logical milliseconds on the staging stop-watch g_timer since it was
  // last started (0 while it never was).
  static long long stagingElapsedMilliseconds();
  // Bytes available to an unprivileged user on the file system of the path.
  static bool getFreeDiskSpace(const QString &path, unsigned long long &freeBytes);
  // A line "[<key>]": whether a key stands between the delimiters, and the
  // key itself, white space trimmed.
  static bool checkStringWithinSubstrings(const QString &text, const QString &startDelimiter,
                                          const QString &endDelimiter);
  static QString extractStringWithinSubstrings(const QString &text, const QString &startDelimiter,
                                               const QString &endDelimiter);
  // Unpacks a zip archive into the destination folder; 0, or 1 at the first
  // bad entry (earlier entries stay). An entry whose name is absolute, climbs
  // out with "..", or would pass through a symbolic link is refused: nothing
  // is ever written outside the destination.
  static int unzipComponent(const QString &archivePath, const QString &destinationFolder);
  // True when the path is a real folder or file (not a symbolic link), owned
  // by the effective user and not writable by group or others: what a
  // privileged process may trust in a folder that others could reach.
  static bool isTrustedPath(const QString &path);
  // True for a name that is one plain path component: not empty, not "." or
  // "..", without "/", "\" or NUL. A name from outside (the controller, a
  // report, a setting) is checked with this before it is joined to a folder.
  static bool isPlainFileName(const QString &name);
  // Kept for the channel library's log hand-over, which needs no work here.
  static void registerNewLibqorvasrvLog() {}
  // END files

  // ---- Console input and output (CGlobalConsole.cpp) ----
  // BEGIN console
  // Writes the text to standard output as UTF-8, with a line feed when asked.
  // A text never runs on after one that ended without a line feed: a line
  // feed is put between them.
  static void printOnConsole(const QString &text, bool newLine);
  // A progress mark (a dot of a wait), which continues the current line.
  static void printProgressOnConsole(const QString &mark);
  // Ends the console's last line when a text left it open; a command's
  // output ends with it.
  static void endConsoleLine();
  // "\n" when a text that ended without a line feed (`lineOpen`) is followed
  // by `next`, which does not start with one; empty otherwise.
  static QString lineFeedBetween(bool lineOpen, const QString &next);
  static void printOnConsoleT(const QString &text);
  // One character from standard input, without waiting for a line or echo.
  static int getch();
  static QString getContentFromConsole(const QString &prompt, bool echo);
  // One line of standard input, the answer to a prompt printed before it;
  // false at the end of the input. Typed at the console's own terminal, its
  // echo has ended the console's line.
  static bool readAnswerFromConsole(QString &answer);
  static QString getPassword(const QString &prompt);
  // Logs the bytes as lower-case hexadecimal, one INFO entry.
  static void hexDump(const void *bytes, qint32 length);
  // Replaces a web address carrying a user name and password by its masked
  // form; any other text is left as it is.
  static void maskUsernameAndPassword(QString &address);
  // Masks every secret a command line or setting may carry before it is
  // logged: what follows "BXOPASSWORD=" (key in any case) up to the next
  // blank becomes "<********>", and in each piece between white space an
  // address of any scheme with a user name and password loses both. The
  // white space outside a password stays as it was.
  static void maskCredentials(QString &text);
  // END console

  // ---- Work folders and paths (CGlobalPaths.cpp) ----
  // BEGIN paths
  // Prepares the engine work folder "vantis" (in the base folder when one is
  // given, else in /var/tmp), created owner-only and used only when it is a
  // trusted folder (isTrustedPath); true when it is ready.
  static bool setTempDir(const QString &baseFolder);
  static bool getTempDir(QString &path);
  static bool getTempPath(QString &path);
  static bool getQORVAOSKELTempDir(QString &path);
  static bool getOldQORVAVANTISDir();
  // The folder of the running program: the one the application object
  // records, else the folder of this process's executable.
  static QString getProgramFolder();
  // Where a file that the program writes at a path relative to a folder of
  // its own (the program's folder by default) lies: there, or the same place
  // below the path root when one is set, so that runs of one build under
  // different roots never share it (its folder is made there when missing).
  // What the build ships is read from beside the executable itself.
  static QString writtenBesideProgram(const QString &relativePath, const QString &folder = QString());
  static bool getAppDataStagingDirPath(QString &path);
  // Creates the data folder of this version beside the program's folder; 0 or 1.
  static int setJsonFilesPath();
  // Attaches the SQLite store /etc/config/vantis/vantis.pdb (created
  // owner-only) to the process-wide pool, creates or updates the tables of
  // every registered active-record class and registers the database log;
  // 0, or 1 when no store could be made at all (a full disk: logged, the
  // pool detached and the empty file removed, so that no later run takes it
  // for a store); a table that an existing store refuses is printed by the
  // store and gives 0. CGlobalDatabase.cpp.
  static int setDatabase();
  // The last component of an address or path ("" when it ends in "/").
  static QString extractKEDROPathFromURI(const QString &uri);
  // The one "*.vmexe" file of a folder; 0, or 1 when there is not exactly one.
  static int getvmexeName(const QString &folder, QString &fileName);
  // Removes the update manager's work folder "QORVAOSKEL" in /tmp; true when
  // it is gone or was never there. A link or a folder owned by another user
  // in its place is refused.
  static bool removeQorvaoskelDir(bool useSystemTempPath);
  // END paths

  // ---- Versions and host identity (CGlobalHost.cpp) ----
  // BEGIN host
  // Versions are "major.minor.submajor[-build]"; a missing or non-numeric
  // piece counts as 0 and the build is ignored. Compared with 2.9.0.
  static bool isHigherVersion(const QString &version);
  static bool isVANTISSameVersion(const QString &version);
  // Whether the program's own package staged at the path is a newer build of
  // the installed 2.9.0; decided once per run unless reset.
  static bool isVANTISRewriteRequested(const QString &packagePath);
  static void resetVANTISRewriteFlag();
  static bool getVANTISVersionStr(const QString &text, QString &version);
  // Sets g_isSerak10orHigher when the controller is of a supported generation.
  static void isSerak10orHigher();
  // The controller's PCI identity as matched against a "lspci -p" line.
  static QString controllerPciPattern();
  static int getSystemGeneration(QString &generation);
  static bool isPASKDriverAvailable();
  // 77 when a staged update-manager build is 800 or later, else 78.
  static int readOSKELVersion(const QString &stagingFolder, QStringList &versions);
  static bool getLastBootTime(QDateTime &bootTime);
  static bool getOSDetails(QString &osName, QString &osVersion);
  // The host's major version: the first three characters of its version
  // text read as a number and truncated ("6.7.0" gives 6), 0 when they are
  // not one.
  static int hostMajorVersion(const QString &hostVersion);
  static bool isRPMLibVersionOnOrAboveFourOneTwo();
  // END host

  // ---- Devices and mounting (CGlobalDevices.cpp) ----
  // BEGIN devices
  // The host's CD-ROM drives by kernel name (sr0 ...); the list is replaced
  // only when the kernel's table names drives.
  static void getCDROMDevicesOnLinux(QStringList &drives);
  // 0 when the drive is the controller's virtual DVD (the name then becomes
  // its device path), 1 otherwise.
  static int isVMediaDevice(QString &drive);
  // Mounts the device on the virtual DVD's mount point; 0 or 1.
  static int mountNewDeviceOnLinux(const QString &devicePath);
  // Unmounts the virtual DVD's fixed mount point (the path is mapped under
  // the path root); true when unmounted and the folder removed.
  static bool unMountNewDeviceOnLinux(const QString &mountPoint);
  static int mountISOInLinux(const QString &isoFile, const QString &mountPoint);
  // END devices

  // ---- Crypto library and ciphers (CGlobalCrypto.cpp) ----
  // BEGIN crypto
  // The crypto library is loaded at run time, so its headers are not used:
  // these are its opaque types, only ever handled through pointers.
  struct AES_KEY;
  struct RSA;
  struct EVP_CIPHER;
  struct EVP_CIPHER_CTX;
  struct EVP_MD;
  struct EVP_MD_CTX;
  struct EVP_PKEY;
  struct EVP_PKEY_CTX;
  struct ENGINE;
  using PemPasswordCallback = int(char *buffer, int size, int rwflag, void *userData);

  // The loaded libcrypto; it stays open until the process ends.
  static void *g_openSSLHandle;
  // Folders searched for libcrypto, in this order; tests point it elsewhere.
  static QStringList g_openSSLLibraryFolders;

  // One static per resolved function; null when not resolved.
  static int (*g_OpenSSL_fptr_AES_set_decrypt_key)(const unsigned char *, int, AES_KEY *);
  static int (*g_OpenSSL_fptr_AES_set_encrypt_key)(const unsigned char *, int, AES_KEY *);
  static void (*g_OpenSSL_fptr_AES_cbc_encrypt)(const unsigned char *, unsigned char *, size_t,
                                                const AES_KEY *, unsigned char *, int);
  static RSA *(*g_OpenSSL_fptr_RSA_new)();
  static void (*g_OpenSSL_fptr_RSA_free)(RSA *);
  static RSA *(*g_OpenSSL_fptr_PEM_read_RSA_PUBKEY)(FILE *, RSA **, PemPasswordCallback *, void *);
  static RSA *(*g_OpenSSL_fptr_PEM_read_RSAPublicKey)(FILE *, RSA **, PemPasswordCallback *, void *);
  static EVP_PKEY *(*g_OpenSSL_fptr_EVP_PKEY_new)();
  static int (*g_OpenSSL_fptr_EVP_PKEY_assign)(EVP_PKEY *, int, void *);
  static void (*g_OpenSSL_fptr_EVP_PKEY_free)(EVP_PKEY *);
  // EVP_MD_CTX_create (1.0) or EVP_MD_CTX_new (1.1 and later), with the
  // matching EVP_MD_CTX_destroy or EVP_MD_CTX_free.
  static EVP_MD_CTX *(*g_OpenSSL_fptr_EVP_MD_CTX_create)();
  static void (*g_OpenSSL_fptr_EVP_MD_CTX_free)(EVP_MD_CTX *);
  static const EVP_MD *(*g_OpenSSL_fptr_EVP_sha512)();
  static int (*g_OpenSSL_fptr_EVP_DigestUpdate)(EVP_MD_CTX *, const void *, size_t);
  // Either the DigestVerify pair or the DigestInit_ex/VerifyFinal pair is set.
  static int (*g_OpenSSL_fptr_EVP_DigestVerifyInit)(EVP_MD_CTX *, EVP_PKEY_CTX **, const EVP_MD *, ENGINE *,
                                                    EVP_PKEY *);
  static int (*g_OpenSSL_fptr_EVP_DigestVerifyFinal)(EVP_MD_CTX *, const unsigned char *, size_t);
  static int (*g_OpenSSL_fptr_EVP_DigestInit)(EVP_MD_CTX *, const EVP_MD *, ENGINE *);
  static int (*g_OpenSSL_fptr_EVP_VerifyFinal)(EVP_MD_CTX *, const unsigned char *, unsigned int, EVP_PKEY *);
  // The plain digest pair of the file digests (sha512OfFile); null when the
  // library lacks it, which fails only the digests.
  static int (*g_OpenSSL_fptr_EVP_DigestInit_ex)(EVP_MD_CTX *, const EVP_MD *, ENGINE *);
  static int (*g_OpenSSL_fptr_EVP_DigestFinal_ex)(EVP_MD_CTX *, unsigned char *, unsigned int *);
  // EVP_CIPHER_CTX_init (1.0) or EVP_CIPHER_CTX_reset (1.1 and later); the
  // context comes from EVP_CIPHER_CTX_new when that is set (released with
  // EVP_CIPHER_CTX_free), otherwise the call owns it and releases it with
  // EVP_CIPHER_CTX_cleanup.
  static int (*g_OpenSSL_fptr_EVP_CIPHER_CTX_init)(EVP_CIPHER_CTX *);
  static EVP_CIPHER_CTX *(*g_OpenSSL_fptr_EVP_CIPHER_CTX_new)();
  static void (*g_OpenSSL_fptr_EVP_CIPHER_CTX_free)(EVP_CIPHER_CTX *);
  static int (*g_OpenSSL_fptr_EVP_CIPHER_CTX_cleanup)(EVP_CIPHER_CTX *);
  static int (*g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding)(EVP_CIPHER_CTX *, int);
  static int (*g_OpenSSL_fptr_EVP_EncryptInit_ex)(EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *,
                                                  const unsigned char *, const unsigned char *);
  static int (*g_OpenSSL_fptr_EVP_DecryptInit_ex)(EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *,
                                                  const unsigned char *, const unsigned char *);
  static const EVP_CIPHER *(*g_OpenSSL_fptr_EVP_aes_256_cbc)();
  static const EVP_CIPHER *(*g_OpenSSL_fptr_EVP_aes_128_cbc)();
  static int (*g_OpenSSL_fptr_EVP_EncryptUpdate)(EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *,
                                                 int);
  static int (*g_OpenSSL_fptr_EVP_DecryptUpdate)(EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *,
                                                 int);

  // Library search and loading: 0 success, 1 failure.
  static int getOpenSSLLibraries(QStringList &names);
  static int setupCryptoLibraryFunctions();

  // AES-CBC with a zero IV. Returned arrays are released with delete[].
  static bool evp_aes_encrypt128_init(unsigned char *key, EVP_CIPHER_CTX *ctx);
  static bool evp_aes_decrypt128_init(unsigned char *key, EVP_CIPHER_CTX *ctx);
  static bool evp_aes_encrypt256_init(unsigned char *key, EVP_CIPHER_CTX *ctx);
  static bool evp_aes_decrypt256_init(unsigned char *key, EVP_CIPHER_CTX *ctx);
  static char *evp_aes_encrypt_any_cbc(EVP_CIPHER_CTX *ctx, unsigned char *data, int *length);
  static char *evp_aes_decrypt_any_cbc(EVP_CIPHER_CTX *ctx, unsigned char *data, int *length);
  static bool cbcEncrypt(char *data, char *key, char *&out, long &length);
  static bool cbcEncrypt256(char *data, char *key, char *&out, long &length);
  // removePadding false keeps every decrypted byte: for callers that know the
  // plaintext is whole blocks (a 32-byte key), whose last byte may look like
  // padding.
  static bool cbcDecrypt256(char *data, char *key, char *&out, long &length, bool removePadding = true);
  static int encrypt(QString text, QString &out, QString key);
  static bool encryptAES256(QString data, QString key, QString &out, bool dataIsHex);
  static bool decryptAES256(QString data, QString key, QString &out, bool outputAsHex,
                            bool removePadding = true);

  // Hexadecimal (lower case); returned arrays are released with delete[].
  static char *hexEncode(char *data, long &length);
  static char *hexDecode(char *hex, long &length);
  static int charTohexLookup(char digit);
  static char hexToCharLookup(int value);
  static int randomByte();

  // Base64 and the credential scrambling; returned memory is released with free().
  static char *base64Encode(const unsigned char *data, unsigned long size, const char *prefix);
  static char *base64Decode(const char *text, unsigned long length, unsigned long *size);
  static char *encodeCredentialData(const char *text);
  static char *decodeCredentialData(const char *text);
  // END crypto

  // ---- Signature check of files (CGlobalSignature.cpp) ----
  // BEGIN signature
  // Checks a file against its detached signature file with an RSA public key
  // file (SubjectPublicKeyInfo form when keyIsSubjectPublicKeyInfo, else
  // PKCS#1). The built-in keys are the resources ":/BXO5.rsa" (PKCS#1) and
  // ":/NEWBXO5.pem" (SubjectPublicKeyInfo).
  static bool verifyHashSignature(QString fileToVerify, QString signaturePath, QString publicKeyPath,
                                  bool keyIsSubjectPublicKeyInfo);
  // SHA-512 of a file's content, or of bytes, as 128 lower-case hexadecimal
  // digits (the form of the standard sha512sum tool); empty when the file
  // cannot be read or the crypto library offers no digest.
  static QString sha512OfFile(const QString &path);
  static QString sha512OfData(const QByteArray &data);
  // END signature

  // ---- Component package choice (CGlobalPackages.cpp) ----
  // BEGIN packages
  // Chooses the package file to install in an unpacked component folder, by
  // the kinds of file present, the unpacking level (1 for the component's own
  // folder) and the host's version text; 0 with the file name, or 1.
  static int getBundleZip(const QString &folder, QString &fileName, int level, const QString &hostVersion);
  // The same on this host (its version from getOSDetails).
  static int getBundleZip(const QString &folder, QString &fileName, int level);
  // END packages
};
