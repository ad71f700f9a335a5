#pragma once
// CQORVAToolsServiceManager: what the commands need of the host's service
// manager, so that every executor of one graph shares one instance and a
// test can stand in for the host.

#include <QString>

class CQORVAToolsServiceManager {
 public:
  // The answers of getServiceStatus.
  enum Status { Running = 9, Stopped = 10, NotInstalled = 11, StartPending = 13, StopPending = 14 };

  virtual ~CQORVAToolsServiceManager() = default;

  // 9 running, 10 installed and stopped, 11 not installed, 13 a start this
  // instance asked for not yet visible, 14 a stop not yet visible.
  virtual int getServiceStatus() = 0;
  // 0 launched (or signalled, installed, removed), 1 failure. None of them
  // waits for the daemon: callers wait and ask for the status again.
  virtual int startService() = 0;
  virtual int stopService() = 0;
  virtual int installService(QString executablePath) = 0;
  virtual int unInstallService() = 0;
};
