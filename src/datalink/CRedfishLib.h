#pragma once
// CRedfishLib: the program's one REST session to the Bxo controller. It owns
// a channel, the channel library's REST client bound to it and the reply of
// the last transaction; it logs in with the credentials the controller's
// state calls for, runs one request per verb call, maps library codes and
// HTTP statuses to RetCode values and renews the session once when the
// controller no longer accepts it. Beside REST it carries BLOB-store
// commands and component downloads under the same verb interface.
//
// Used on the main thread only, always under the REST lock of CRISAdapter.
// Not copyable: it owns its channel and client.

#include <QByteArray>
#include <QString>

#include "RetCode.h"
#include "qorvasrv/HTTP.h"
#include "qorvasrv/PaskAPI.h"
#include "qorvasrv/redfish.h"

class CRedfishLib {
 public:
  // One command of the controller's BLOB store, its parts kept apart so that
  // no value (a path with blanks, say) can change what the command does.
  struct BlobCommand {
    enum Operation { List, Delete, Read, Write };
    Operation operation = List;
    QString nameSpace;
    QString key;        // Delete, Read, Write
    QString localPath;  // Read: file that receives the data; Write: file whose content is stored
  };

  CRedfishLib(const QString &userName, const QString &password, bool isSerak10, const QString &certificate,
              const QString &privateKey, const QString &keyPassword);
  ~CRedfishLib();
  CRedfishLib(const CRedfishLib &) = delete;
  CRedfishLib &operator=(const CRedfishLib &) = delete;

  // The library code of the login (0 success).
  int login(bool relogin);
  // A new login with the values held now; the session token of the earlier
  // login is dropped first, so a refused login leaves no session.
  int loginAfresh();
  // The last verb call as the controller answered it: the HTTP status of
  // its reply (0: no reply), and whether it refused the login (401 or 403,
  // or the channel's access denied), which only credentials can mend.
  int lastHttpStatus() const { return m_lastHttpStatus; }
  bool lastCallRefusedLogin() const { return m_lastCallRefusedLogin; }
  // Both replaced only when both are given; used at the next re-login.
  void setBxoCredentials(const QString &userName, const QString &password);
  // Paths always replaced, the key password only when given.
  void setBxoCertificate(const QString &certificate, const QString &privateKey, const QString &keyPassword);

  // One verb call ("rawget", "rawpost", "rawpatch", "rawput", "rawdelete",
  // "downloadcomp", "qorvagooey"); callers pass depth 0.
  RetCode executeRedfishCall(const QString &operation, const QString &uri, const QString &body, QByteArray &output,
                             QString &etag, int retryDepth = 0);
  // A BLOB command given as separate values (the program's own callers).
  RetCode executeBlobCommand(const BlobCommand &command, QByteArray &output);

  RetCode executeGet(const QString &uri);
  RetCode executeUpdate(const QString &method, const QString &uri, const QString &body);
  RetCode executeDelete(const QString &uri);
  // PUT of a gzip-compressed JSON document; no retry, no re-login.
  RetCode executeUpdateGZip(const QString &uri, const char *data, qint64 length, bool isSerak10);

  static RetCode validateOutput(const QString &operation, int httpStatus, const QByteArray &body);
  static RetCode convertLibqorvasrvRedfishCodeToRetCode(int libraryCode);

  int executeDownloadComp(const QString &fileName, const QString &localPath);
  // "qorvagooey": the BLOB command text in one of its four exact forms.
  int executeBlobOperation(const QString &commandText, QByteArray &output);
  // Parses a BLOB command text strictly: the four forms, each option once,
  // one token each. False for anything else.
  static bool getParameters(const QString &commandText, BlobCommand &command);

  int executeListingBlobNamespace(PASK::Channel *channel, const BlobCommand &command, QByteArray &output);
  int executeDeleteBlobNamespace(PASK::Channel *channel, const BlobCommand &command);
  int executeReadingFromBlob(PASK::Channel *channel, const BlobCommand &command);
  int executeWritingToBlob(PASK::Channel *channel, const BlobCommand &command);

  // 0 with the state word ("Production", "High Security", "FIPS", "CNSA"),
  // 1 when the text is empty afterwards.
  int getBxoSecurityState(QString &state);
  int getBxoFirmwareVersion(int &generation, float &version);
  static int getBxoFirmwareVersionStatic(int &generation, float &version);
  int getTPMState();

  bool isSerak10() const { return m_isSerak10; }

  // Reads the channel library's trust settings file once per process and
  // installs the warning handlers; done by the first session made.
  static void applyChannelTrustSettings();
  // Logs the library's queued warnings as WARN, each distinct text once.
  static void flushLibraryWarnings();
  // What to do about a channel that the latest certificate check refused
  // under the trust settings' RequireValidatedControllerCertificate; empty
  // when it refused none.
  static QString refusedCertificateMessage();

 private:
  int renewChannel();
  int closeChannel();
  RetCode dispatch(const QString &operation, const QString &uri, const QString &body, QByteArray &output);
  bool receivedReply() const;
  QString replyETag() const;
  RetCode transactionResult(int libraryCode, bool isWrite, const QByteArray &body);
  void reportRefusedChannel(RetCode result);
  bool channelRefusesEverything(RetCode result);

  redfish::Client m_client;
  redfish::Response m_response;
  qorvasrv::HttpHeaders m_headers;
  QString m_userName;
  QString m_password;
  QString m_certificate;
  QString m_privateKey;
  QString m_keyPassword;
  bool m_isSerak10;
  int m_lastHttpStatus = 0;
  bool m_lastCallRefusedLogin = false;
  int m_refusedInARow = 0;  // transactions the channel refused since one it carried
  PASK::Channel m_channel;
};
