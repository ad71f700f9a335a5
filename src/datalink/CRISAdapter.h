#pragma once
// CRISAdapter: the program's REST client of the Bxo controller, one per
// process, held by reference by everything that talks to the controller.
// This file declares its core: the resource paths of the two resource sets
// (the Redfish set of Serak10 and later controllers, the legacy set of
// earlier ones), the inter-process lock that serialises the controller calls
// of every process of the program, the call path with its attempts and the
// read-back after a write, the record calls, and the controller's last
// error message ID. Further operations (provider registration, stored
// credentials, controller checks, virtual media) live in
// CRISAdapter<Area>.cpp files beside CRISAdapter.cpp.
//
// It owns its lock descriptor and its session object, so it is never copied.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSharedPointer>
#include <QString>

#include <memory>

#include "CHIntent.h"
#include "CRedfishLib.h"
#include "RetCode.h"
#include "datalink/CCryptoInterfaceLinux.h"

class CQORVAToolsNS;
class CQORVAToolsSettingsNS;
class CQORVAToolsSystemInventoryNS;
class CQORVAToolsDeployResultNS;
class CTaskSettingsNS;
class COperatingSystemSettingsNS;
class CTOLVTaskSettingsNS;
class CBXOTaskQueueNS;

// Kind of one data-set member written alone; callers pass the numbers.
enum MemberType {
  MEMBER_BOOL = 0,
  MEMBER_INT = 1,
  MEMBER_DOUBLE = 2,
  MEMBER_STRING = 3,
  MEMBER_LONGLONG = 4,
  MEMBER_HINTENT = 5,
  MEMBER_HINTENT_LIST = 6,
};

class CRISAdapter {
 public:
  // `isMarrikEnvironment`: MARRIK holds 1; `isSerak10`: the Redfish set.
  CRISAdapter(const QString &appDirPath, bool isMarrikEnvironment, bool isSerak10);
  ~CRISAdapter();
  CRISAdapter(const CRISAdapter &) = delete;
  CRISAdapter &operator=(const CRISAdapter &) = delete;

  // The MessageId of the controller's last error reply seen by
  // performRIScalls; kept until the next such reply.
  static QString Bxomsgid;

  // One verb call of CRedfishLib under the lock, up to three attempts, and
  // the read-back GET after a successful write.
  RetCode runRedfishLib(const QString &operation, const QString &uri, QByteArray &output, const QString &body,
                        QString &etag);
  // The record, written as JSON, is the body; on failure the controller's
  // error MessageId is kept in Bxomsgid.
  RetCode performRIScalls(const QString &operation, const QString &uri, QByteArray &output, QString &etag,
                          const CHIntent &record);
  // One PUT of gzip-compressed JSON under the lock; no attempts, no read-back.
  RetCode performRIScallsForGZip(const QString &operation, const QString &uri, QByteArray &output, const char *data,
                                 qint64 length);
  // GET of the URI into a record. The mock source is not built: set, the
  // flag gives 1.
  RetCode funcRISGet(const QString &uri, QSharedPointer<CHIntent> &record, QString &etag, bool mock = false);
  // GET of one of the program's data sets (or the infrastructure manager's
  // server settings, or the update task queue) into the caller's record.
  RetCode get(const QString &dataSetName, CHIntent &record, QString &etag, const QString &subResource = QString());

  RetCode executeRawGetCommand(const QString &uri, QSharedPointer<CHIntent> &record, QString &etag);
  RetCode executeRawPatchCommand(const QSharedPointer<CHIntent> &record, const QString &uri, bool flag, QString &etag);
  RetCode executeRawPutCommand(const QSharedPointer<CHIntent> &record, const QString &uri, QString &etag, bool flag);

  // A BLOB-store command (its parts as separate values) under the lock.
  RetCode runBlobCommand(const CRedfishLib::BlobCommand &command, QByteArray &output);

  // ---- The controller's clock (CRISAdapterClock.cpp) ----
  // The controller's DateTime (ISO 8601 text) by one GET through the call
  // path; empty, after an INFO line, when it cannot be read.
  QString getBxoTime(QString &etag);

  bool isSerak10OrHigher() const { return m_isSerak10; }
  const QString &appDirPath() const { return m_appDirPath; }
  // The settings data set's initial-value file of the resource set in use.
  const QString &settingsInitFile() const { return m_settingsInitFile; }
  bool isMarrikEnvironment() const { return m_isMarrikEnvironment; }

  // The inter-process lock; 0 granted or released, 1 on failure.
  int lockQORVAREST();
  int unlockQORVAREST();

  // Resource paths of the set in use.
  const QString &providerUri() const { return m_providerUri; }
  const QString &serverSettingsUri() const { return m_serverSettingsUri; }
  const QString &sessionsUri() const { return m_sessionsUri; }
  const QString &providersUri() const { return m_providersUri; }
  const QString &managersUri() const { return m_managersUri; }
  const QString &manager1Uri() const { return m_manager1Uri; }
  const QString &system1Uri() const { return m_system1Uri; }
  const QString &dateTimeUri() const { return m_dateTimeUri; }
  QString lockFilePath() const { return m_lockFilePath; }

  // ---- Provider registration and the data-set resources (CRISAdapterProvider*.cpp) ----
  // BEGIN provider
  // Registers the provider and creates its data sets when this process has
  // not done so yet or `force` is set; always ends with the recovery attempt.
  // A data set that cannot be created removes the provider again and is
  // reported with its step's result.
  RetCode initializeQORVAVANTISNS(CQORVAToolsNS &root, CQORVAToolsSettingsNS &settings,
                                  CQORVAToolsSystemInventoryNS &inventory, bool force);
  RetCode registerQORVAToolsNS(QString &etag);
  // The gzip uploads, sent as stored; the text is not used.
  RetCode registerMessageCatalog(QString &unused);
  RetCode registerSchemas(QString &unused);
  // Works off a recovery file that an earlier failed registration left.
  void initMsgCtgAndSchema();
  bool isProviderInitialized() const { return m_providerInitialized; }

  // The provider member serving the program's resource, that resource's
  // link and Type, and the infrastructure manager's server-settings link.
  RetCode getRISLinksForQORVAToolsAndOSSettings(QString &providerUri, QString &resourceLink, QString &providerType,
                                                QString &serverSettingsLink);
  RetCode getRISLinksForQORVAToolsAndOSSettingsRedfish(QString &providerUri, QString &resourceLink,
                                                       QString &providerType, QString &serverSettingsLink,
                                                       QString &etag);
  RetCode getRISLinksForQORVAToolsAndOSSettingsLegacy(QString &providerUri, QString &resourceLink,
                                                      QString &providerType, QString &serverSettingsLink,
                                                      QString &etag);
  // 0 when the provider was deleted or none lists the program's resource;
  // a search that failed before finding it gives its code.
  RetCode deregisterQORVAToolsNS(QString &etag);
  bool doesQORVAVANTISNameSpaceExists(QString &etag);

  // Whole-set writes; the root and settings records must be valid.
  RetCode putQORVAToolsNS(const CQORVAToolsNS &root, QString &etag);
  RetCode initQORVAToolsNS(CQORVAToolsNS &root, QString &etag);
  RetCode putQORVAToolsSettingsNS(const CQORVAToolsSettingsNS &settings, QString &etag);
  RetCode initQORVAToolsSettingsNS(const CQORVAToolsSettingsNS &settings, QString &etag);
  RetCode putQORVAToolsTasksettingsNS(const CTaskSettingsNS &taskSettings, QString &etag);
  RetCode putTaskSettingsNS(const CTaskSettingsNS &taskSettings, QString &etag);
  // Fills the record from the shipped initial task settings, then puts it.
  RetCode initQORVAToolsTasksettingsNS(CTaskSettingsNS &taskSettings);
  RetCode putQORVAToolsSystemInventoryNS(const CQORVAToolsSystemInventoryNS &inventory, QString &etag);
  RetCode initQORVAToolsSystemInventoryNS(const CQORVAToolsSystemInventoryNS &inventory, QString &etag);
  RetCode putQORVAToolsDeployResultNS(const CQORVAToolsDeployResultNS &results, QString &etag);
  RetCode patchTOLVTaskSettingsNS(const CTOLVTaskSettingsNS &taskSettings, QString &etag);

  // One member (`kind`, a MemberType) as the whole PATCH body; 1 and nothing
  // sent when the record lacks it.
  RetCode patchQORVAToolsNS(const CQORVAToolsNS &root, const QString &member, int kind, QString &etag);
  RetCode patchQORVAToolsSettingsNS(const CQORVAToolsSettingsNS &settings, const QString &member, int kind,
                                    QString &etag);
  RetCode patchTaskSettingsNS(const CTaskSettingsNS &taskSettings, const QString &member, int kind, QString &etag);
  RetCode patchOperatingSystemSettingsNS(const COperatingSystemSettingsNS &osSettings, const QString &member,
                                         int kind, QString &etag);

  // Reads. The first three leave the caller's record unchanged on failure
  // (and on an invalid root or settings record); the rest read straight
  // into it.
  RetCode getQORVAToolsNS(CQORVAToolsNS &root, QString &etag);
  RetCode getQORVAToolsSettingsNS(CQORVAToolsSettingsNS &settings, QString &etag);
  RetCode getTaskSettingsNS(CTaskSettingsNS &taskSettings, QString &etag);
  RetCode getQORVAToolsSystemInventoryNS(CQORVAToolsSystemInventoryNS &inventory, QString &etag);
  RetCode getQORVAToolsDeployResultNS(CQORVAToolsDeployResultNS &results, QString &etag);
  RetCode getOperatingSystemSettingsNS(COperatingSystemSettingsNS &osSettings, QString &etag);
  RetCode getTOLVTaskSettingsNS(CTOLVTaskSettingsNS &taskSettings, QString &etag);
  // Serak10 and later only; earlier controllers: 0, nothing sent.
  RetCode getBXOTaskQueueNS(CBXOTaskQueueNS &queue, QString &etag);

  // The URI of the data set (and sub-resource) and one call with the record
  // as the body.
  RetCode putPatch(const CHIntent &record, const QString &dataSetName, const QString &verb, QString &etag,
                   const QString &subResource = QString());
  // True when the source holds the member; the destination receives it
  // (the getter's sentinel when missing). A kind outside 0 to 6 adds nothing.
  static bool copySingleMemberFromHIntent(const CHIntent &source, CHIntent &destination, const QString &member,
                                          int kind);
  // 0 when the file was read and parsed into the record (which keeps its
  // class), 1 otherwise.
  static int getHIntentFromJSONFile(const QString &path, CHIntent &record);
  // END provider

 private:
  // The recovery file: written when a data set could not be created and the
  // provider could not be removed again.
  QString registerSequencePath() const;
  bool writeRegisterSequence(int sequence);
  RetCode patchSingleMember(const CHIntent &record, const QString &member, int kind, const QString &dataSetName,
                            const QString &subResource, QString &etag);
  // The URI of a data set of the program's provider, or of the
  // infrastructure manager's server settings and their sub-resource.
  QString dataSetUri(const QString &dataSetName, const QString &subResource) const;
  void setResourcePaths();
  void initQORVARESTLock();
  void uninitQORVARESTLock();
  // The session object, made on first use (its construction logs in).
  CRedfishLib &ensureRedfishLib();
  void keepControllerMessageId(const QByteArray &output);

  QString m_appDirPath;
  QString m_settingsInitFile;
  QString m_userName;  // encoded (CGlobal::encodeCredentialData)
  QString m_password;  // encoded likewise
  QString m_certificate;
  QString m_privateKey;
  QString m_keyPassword;
  QString m_restToolPath;
  QString m_restToolLogPath;
  QString m_providerUri;
  QString m_serverSettingsUri;
  bool m_isSerak10;
  QString m_sessionLocation;

  // Resource paths of the set (setResourcePaths).
  QString m_sessionsUri;
  QString m_providersUri;
  QString m_managersUri;
  QString m_manager1Uri;
  QString m_system1Uri;
  QString m_registryEnUri;
  QString m_registryJpUri;
  QString m_schemaRootEnUri;
  QString m_schemaSettingsEnUri;
  QString m_schemaTaskSettingsEnUri;
  QString m_schemaSystemInventoryEnUri;
  QString m_schemaRootJpUri;
  QString m_schemaSettingsJpUri;
  QString m_schemaTaskSettingsJpUri;
  QString m_schemaSystemInventoryJpUri;
  QString m_virtualMediaFloppyUri;
  QString m_virtualMediaCdUri;
  QString m_dateTimeUri;
  QString m_providerFile;
  QString m_registryEnFile;
  QString m_registryJpFile;
  QString m_schemaRootFile;
  QString m_schemaSettingsFile;
  QString m_schemaTaskSettingsFile;
  QString m_schemaSystemInventoryFile;
  QString m_oemWord;

  bool m_isMarrikEnvironment;
  std::unique_ptr<CRedfishLib> m_redfishlib;
  bool m_redfishlibCreated = false;
  QString m_aesKeyFile;
  QString m_lockFilePath;
  int m_lockFd = -1;
  bool m_providerInitialized = false;

  // ---- Stored controller credentials (CRISAdapterCredentials.cpp) ----
  // The login presented to the controller: held in memory (user name and
  // password only in encoded form) and kept across runs in the record
  // CVANTISBxoDetails, whose secrets are encrypted under a session key that
  // the key file holds wrapped under the record's passphrase.
 public:
  // Hold the values and hand them to the session; a session made here logs
  // in under the inter-process lock.
  void setBxoCredentials(const QString &user, const QString &password);
  void setBxoCertificate(const QString &certificatePath, const QString &privateKeyPath, const QString &keyPassword);
  // The held pair in plain; empty texts when none is held.
  void getBxoCredentials(QString &user, QString &password) const;
  // Store, then hold; 0 or the code of the failing step.
  int saveBxoCredentials(const QString &user, const QString &password);
  int saveBxoCertificate(const QString &certificatePath, const QString &privateKeyPath, const QString &keyPassword);
  // The read at start (and whenever the record's isread is false).
  int readBxoCredentials();
  // Blank the stored values; 0 when the record was written, else 1.
  int removeBxoCredentials();
  int removeBxoCertificate();
  // Imports the stored keys and, when asked, the stored values.
  int loadKeysAndCredentials(bool loadStoredValues);
  // Makes, stores and holds a new key pair.
  int initializeKeys();
  // Record writes: each non-empty text replaces its member; 0 or 1.
  int updateBxoCredentialsToDB(const QString &passphrase, const QString &user, const QString &encryptedPassword,
                               int providerType);
  int updateBxoCertificateInDB(const QString &passphrase, const QString &certificatePath,
                               const QString &privateKeyPath, const QString &encryptedKeyPassword, int providerType);

 private:
  // Drops the key object and the session; the next call makes a new one.
  void resetSession();
  // The keys a save encrypts with, settled by the key file.
  int settleKeysForSave();
  // The record's folder exists (made owner-only) and may be trusted.
  bool prepareCredentialFolder() const;
  // Makes the session under the inter-process lock when none exists.
  void makeSessionUnderLock();

  std::unique_ptr<CCryptoInterfaceLinux> m_crypto;
  // The stored login as last loaded or saved by this object.
  QString m_loadedLogin;

  // ---- Controller checks and virtual media (CRISAdapterChecks.cpp,
  // CRISAdapterMedia.cpp) ----
 public:
  // Results: 25 firmware older than required, 29 no free virtual-media
  // connection, else the REST link's codes. An ETag text receives the
  // reply's ETag; these operations do not read it.
  // 0 when the server's TPM is enabled; 1 when not or without the lock.
  int tpmCheck();
  // `withoutSession`: read over a channel of its own; `message` untouched.
  int getBxoFirmwareVersion(int &generation, float &version, QString &message, bool withoutSession);
  // 0, 25, or the failure code of the reading.
  int BxoversionAndFNLcheck(QString &message);
  // Prints why the controller cannot be used, once per run.
  void BxoversionAndFNLcheckMessaging();
  // The explanation for a current controller that failed a call: the
  // credentials text only when it refused the login and is not in the
  // production state; otherwise the communication failure, with the
  // controller's answer in the log.
  QString controllerFailureMessage();
  // Whether the controller refused the login of the last call (401, 403, or
  // the channel's access denied), as opposed to an error answer or none.
  bool lastCallRefusedLogin() const;
  // "Production", "High Security", "FIPS" or "CNSA"; 0 when a word was given.
  int getSecurityStatus(QString &state);
  bool isBXOAccessible(QString &etag);
  int getCACStatus(bool &certificateLoginEnabled, bool &strictCACModeEnabled);
  // A repository file to a local path; every caller passes false.
  int executeDownloadCommand(const QString &componentUri, const QString &destinationPath, bool unused);
  // Deletes the REST session the legacy tool made; 1 when there is none.
  int deleteSession(QString &etag);
  // The virtual-media member serving a media type (any case), kept per type.
  int getVirtualMediaPath(QString &path, const QString &mediaType);
  int getVirtualMediaPathRedfish(QString &path, const QString &mediaType, QString &etag);
  bool isMediaMounted(const QString &mediaType, QString &etag);
  int mountISOViaBXO(const QString &imageUrl, const QString &mediaType, QString &etag);
  int disMountISO(const QString &mediaType);

 private:
  // Runs one controller query under the lock; 1 without the lock.
  template <typename Query>
  int underLock(Query query);
  // The virtual-media member of one manager that serves the media type.
  bool findMediaMember(const QString &managerUri, const QString &mediaType, int &lastResult, QString &path);
  // The member for the media type, with the log lines of the media calls.
  bool findLoggedMediaPath(QString &path, const QString &mediaType, const char *notFound);
  // Prints, once per run, that the trust settings refused the channel for
  // its certificate; false (nothing printed) when they refused none.
  bool printRefusedCertificateMessage();

  QHash<QString, QString> m_virtualMediaPaths;  // by media type in lower case
  bool m_checkMessagePrinted = false;

  // ---- Legacy REST tool path (CRISAdapterLegacyTool.cpp) ----
  // Each request runs the REST command-line tool as a child. The user name,
  // password and session token reach it on standard input, never on its
  // command line, where every local user could read them.
 public:
  // One request through the tool under the lock: up to two runs.
  RetCode runQORVAREST(const QString &operation, const QString &uriOrArguments, QByteArray &output, bool binaryFile);
  // Creates the session the tool reuses; 0 when its location was kept.
  int qorvarestPostSessions();
  static RetCode validateQORVARESTReturnCode(const QString &operation, const QByteArray &output);
  // The absolute path of a new payload file name, for now or a given time.
  QString formPayloadFileName() const;
  QString formPayloadFileName(const QDateTime &at) const;

 private:
  // What the tool reads on standard input: the login and, when asked, the
  // session token, as "name=value" lines ended by an empty line.
  QByteArray toolSecrets(bool withSessionToken) const;
  // Runs the tool; false when it is missing or did not finish in time.
  bool runTool(const QStringList &arguments, const QByteArray &secrets, QByteArray &output, QByteArray &error) const;

  QString m_bxosessionid;
};
