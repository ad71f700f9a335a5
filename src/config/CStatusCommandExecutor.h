#pragma once
// CStatusCommandExecutor: STATUS outside the controller-queue modes. It
// prints one of three displays: the status report (the ordinary answer),
// the server-settings display that tells an offline deploy whether the
// infrastructure manager's request can proceed, or, when the controller is
// in a higher security state, whether an install set waits on the virtual
// floppy. It only reads: no data set is written and nothing is published.

#include <QString>

#include "commands/CCommandExecutor.h"

class CVANTISMetadataInterface;

class CStatusCommandExecutor : public CCommandExecutor {
 public:
  // `specialEnvironment`: the offline environment (handed to the report);
  // `serverSettings`: "serversettings" was among the parameters.
  CStatusCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                         bool specialEnvironment, bool serverSettings);
  ~CStatusCommandExecutor() override = default;

  // 0, or with "serversettings" in the production state the display's result.
  int execute() override;
  // STATUS is answered in every request state.
  bool isCommandAllowed() override { return true; }

  // The six lines of the infrastructure manager's request; 1 when none of
  // its deploy, storage and BIOS parts is pending, else 0. Prints nothing
  // (result 0) when the local copy has no install state.
  int displayServerSettingsOnlyStatus();
  // The two lines of a controller in a higher security state.
  void displayHighSecurityOfflineStatus();

  bool isSpecialEnvironment() const { return m_specialEnvironment; }
  bool hasServerSettings() const { return m_serverSettings; }

 private:
  bool m_specialEnvironment;
  bool m_serverSettings;
};
