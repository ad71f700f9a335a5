#pragma once
// CRebootCommandExecutor: ACTIVATE, and the reboot step behind the deploy,
// schedule, recovery and controller-queue chains. It decides whether a
// reboot is due and allowed in the present request state and update mode,
// asks the user unless it runs forced or quiet, records "Activating",
// announces the reboot and reboots the host through esxcli. A refused
// reboot records "ActivateFailed" and, on a host outside maintenance mode,
// passes that on to the infrastructure manager.

#include <QString>

#include "commands/CCommandExecutor.h"
#include "settings/CVANTISMetadataInterface.h"

class CRebootCommandExecutor : public CCommandExecutor {
 public:
  // `prompt`: ask before rebooting; `queueMode`: the executor works for the
  // controller's queue.
  CRebootCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                         bool prompt, bool queueMode);
  ~CRebootCommandExecutor() override = default;

  // 34 when the host accepted the reboot, 56 when it refused, 1 when not
  // done, or the outcome writer's error code.
  int execute() override;
  // Set for a reset-server task of the controller's queue.
  void setOverrideFlag(bool value) override;
  bool isCommandAllowed() override;
  // Whether an activation that checks the request state accepts this one.
  static bool activatesFrom(const QString &requestState) {
    return isOneOf(requestState, {"InstalledPendingReboot"});
  }

  // True when the host accepted the reboot. The host always reboots 10
  // seconds after the command; `delaySeconds` is not used.
  bool rebootServer(const QString &message, unsigned delaySeconds);
  bool rebootEsxiServer(const QString &message, unsigned delaySeconds);

 private:
  // Whether the host has booted since the recorded boot time; false when
  // either time cannot be read.
  bool rebootDetected(const QString &lastBootUptime);

  CVANTISMetadataInterface &m_facade;
  bool m_prompt;
  bool m_queueMode;
  bool m_override = false;
  bool m_trackRequestState = true;
};
