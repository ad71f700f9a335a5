#pragma once
// CImportKeysCommandExecutor: IMPORTKEYS. Takes the key folder of the
// command's dir= parameters (the last one wins), refuses while an update is
// being installed, and has the verifier unpack the folder's key archives and
// import the keys that are not yet installed and trusted. Writes no request
// state; the result (0 or 1) is the command's exit status.

#include <QSharedPointer>
#include <QString>

#include "CHIntent.h"
#include "commands/CCommandExecutor.h"

class CRISInterface;
class CSecurityUtilityLinux;

class CImportKeysCommandExecutor : public CCommandExecutor {
 public:
  // Throws std::runtime_error for a null verifier.
  CImportKeysCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                             CRISInterface &store, QSharedPointer<CSecurityUtilityLinux> verifier,
                             const HIntentList &parameters);
  ~CImportKeysCommandExecutor() override = default;

  // 0 when the import ran, 1 when refused or when the folder holds no keys.
  int execute() override;
  // Whether a parameter names a folder and no update is being installed.
  bool isCommandAllowed() override;

 private:
  // The command needs nothing of the controller's store; the graph hands it
  // over like every executor's.
  CRISInterface &m_store;
  QSharedPointer<CSecurityUtilityLinux> m_verifier;
  HIntentList m_parameters;
  QString m_keyFolder;
};
