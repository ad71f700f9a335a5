#pragma once
// CAddCertificateCommandExecutor: ADDCERTIFICATE. Takes a client
// certificate file, asks for its private key and the key's password, tests a
// certificate login to the controller and stores the login when it works.
// The key password lives only in memory and is wiped after use.

#include <QString>

#include "CHIntent.h"
#include "commands/CCommandExecutor.h"

class CRISAdapter;

class CAddCertificateCommandExecutor : public CCommandExecutor {
 public:
  CAddCertificateCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                                 CRISAdapter &risAdapter, const HIntentList &parameters);
  ~CAddCertificateCommandExecutor() override;

  // 0 stored; 1 a file missing, the login refused or not stored; 15 refused.
  int execute() override;
  // Controller generation above 4 with firmware 2.10 or later.
  bool isCommandAllowed() override;
  // Hands the login to the REST session, tests it and stores it when it
  // works; the outcome goes to the console and to addedCertificate().
  void addCertificateToDB();
  bool addedCertificate() const { return m_stored; }

 private:
  // The key path and password from the console; false when the key file is missing.
  bool askForPrivateKey();
  void wipeKeyPassword();

  CRISAdapter &m_risAdapter;
  HIntentList m_parameters;
  QString m_certificatePath;
  QString m_privateKeyPath;
  QString m_privateKeyPassword;
  bool m_stored = false;
};
