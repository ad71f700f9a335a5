#pragma once
// The working values of one stage run, shared by the steps of
// CStageCommandExecutorRun.cpp and CStageCommandExecutorOutcome.cpp.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>

#include "BundleScope.h"
#include "CGlobal.h"
#include "CHIntent.h"
#include "CLogger.h"
#include "deploy/CISOMounter.h"
#include "deploy/CStageCommandExecutor.h"
#include "oskel/CQORVAOSKELAdapter.h"

struct CStageCommandExecutor::StageRun {
  // The staging folder on this host (the setting under the path root).
  QString stagingDirectory;
  QString uri;
  // The only form of the URI that is printed, logged or written.
  QString maskedUri;
  QStringList mountPaths;
  // Set while the bundle is inserted through the controller.
  std::unique_ptr<CISOMounter> mounter;
  // The bundle's package folder; empty when the mount has none.
  QString bundlePath;
  // What every walk and copy of the mounted bundle keeps to, until the eject.
  std::unique_ptr<vantis::BundleScope> bundleScope;
  bool debranded = false;
  QStringList selfDiscoveryList;
  bool listRead = false;
  // Where the update manager reads the components from.
  QString sourcePath;
  std::unique_ptr<CQORVAOSKELAdapter> oskel;
  // What the update manager's staging run found applicable.
  HIntentList components;
  bool selfUpdate = false;
  QString ownPackageName;
  bool ownPackage = true;
  // The run got as far as the update manager's staging step.
  bool oskelReached = false;
  // When "Staging" was published.
  QDateTime startTime;
  // Read from the bundle's XML file; empty when it could not be.
  QString bundleVersion;
};

namespace vantis::stage {

// A log entry of the run that also goes to the audit log (staging category).
inline void logStaging(const QString &text) {
  VANTIS_LOG_CATEGORY(CLogger::INFO, text, 7);
}

}  // namespace vantis::stage
