#pragma once
// CQORVAToolsLinuxServiceManager: the program's service on a Linux or ESXi
// host, as an init script (older hosts and ESXi) or as a systemd unit with
// its script (newer Red Hat and SUSE hosts). It keeps nothing on disk: the
// state comes from the installed files, the daemon's pid file and two flags
// of this instance.

#include <QString>

#include "commands/CQORVAToolsServiceManager.h"

class CRISInterface;

class CQORVAToolsLinuxServiceManager : public CQORVAToolsServiceManager {
 public:
  // The controller data link is kept, not owned; no operation uses it.
  explicit CQORVAToolsLinuxServiceManager(CRISInterface *risInterface);

  int getServiceStatus() override;
  int startService() override;
  int stopService() override;
  int installService(QString executablePath) override;
  int unInstallService() override;
  ~CQORVAToolsLinuxServiceManager() override = default;

  // True for the systemd layout; asks the host each time.
  virtual bool checkLinuxOSVersion();
  // The layout rule: Red Hat Linux from 7 and SUSE Linux from 15 use systemd.
  static bool isSystemdLayout(const QString &osName, const QString &osVersion);

 private:
  int installInitScript();
  int installSystemdUnit();
  int unInstallInitScript();
  int unInstallSystemdUnit();
  // The pid named by the daemon's pid file; false (logged) when the file
  // cannot be read or holds no positive process id in range.
  bool readDaemonPid(long long &processId) const;
  // Sends SIGUSR1 only to the daemon started with "/svc" (the signal
  // kills any other process); false when refused or not sent.
  static bool signalDaemon(long long processId);

  CRISInterface *mp_risInterface;
  bool m_startRequested = false;
  bool m_stopRequested = false;
};
