#pragma once
// CHighSecurityOfflineDeployCommandExecutor: DEPLOY "offlinehighsecurity",
// the deploy of the offline special environment. It reads the install set
// from the controller's virtual floppy, copies the components it names from
// the bundle on the offline boot medium into its own staging folder and
// hands each to the deploy step in install-set order, waiting after each as
// the install set says. The deploy step only records the request as an
// audit entry. No data set is written and no request state is published.

#include <QList>
#include <QString>
#include <QStringList>

#include "commands/CCommandExecutor.h"
#include "config/InstallSetEntry.h"

class CVANTISMetadataInterface;

class CHighSecurityOfflineDeployCommandExecutor : public CCommandExecutor {
 public:
  // `specialEnvironment`: the process runs in the offline special
  // environment; nothing else is allowed.
  CHighSecurityOfflineDeployCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                            CVANTISMetadataInterface &metadata, bool specialEnvironment);
  ~CHighSecurityOfflineDeployCommandExecutor() override = default;

  // Always 1, after a complete run as after a refusal or a failure.
  int execute() override;
  bool isCommandAllowed() override;

  // Appends the taken steps of the install set at the path; none when the
  // file cannot be read.
  static void getComponentListFromInstallSet(const QString &path, QList<InstallSetEntry> &entries);
  // The deploy step of one component: its audit entry.
  static void deployComponent(const QString &folder, const QString &fileName, const QStringList &arguments);

  bool isSpecialEnvironment() const { return m_specialEnvironment; }

 private:
  // The components named by the entries, copied into the staging folder;
  // false (logged) when the copy failed.
  static bool copyComponents(const QList<InstallSetEntry> &entries, const QString &stagingFolder);

  bool m_specialEnvironment;
};
