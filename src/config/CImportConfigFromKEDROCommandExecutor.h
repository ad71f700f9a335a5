#pragma once
// CImportConfigFromKEDROCommandExecutor: IMPORTCONFIGFROMKEDRO, run while
// the program installs a new version of itself. It inserts the bundle named
// by the baseline setting as a virtual DVD, reads the settings file that
// the bundle carries for this program, hands the records to the set
// executor and ejects the DVD again on every path that inserted it.

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "CHIntent.h"
#include "config/CSettingsFileImporter.h"
#include "settings/CVANTISMetadataInterface.h"

class CRISAdapter;
class CRISInterface;

class CImportConfigFromKEDROCommandExecutor : public CSettingsFileImporter {
 public:
  CImportConfigFromKEDROCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                        CVANTISMetadataInterface &metadata, CRISAdapter &rest,
                                        CRISInterface &store, const HIntentList &parameters,
                                        QSharedPointer<CCommandExecutor> setExecutor);
  ~CImportConfigFromKEDROCommandExecutor() override = default;

  // 1 when refused; the mounter's code when the insert failed; 0 when the
  // bundle carries no usable settings file; otherwise the set executor's.
  int execute() override;
  // Only while the program updates itself and the request is "Installing".
  bool isCommandAllowed() override;

  // The settings file of the bundle under the mount folders, empty text
  // when no configuration folder is found.
  static QString findSettingsFile(const QStringList &mountFolders);

 private:
  // Steps 5 to 8 of the import: the result once the DVD is in.
  int importFromMountedBundle(const QStringList &mountFolders);

  CVANTISMetadataInterface m_metadataCopy;
  CRISAdapter &m_rest;
  CRISInterface &m_store;
  HIntentList m_parameters;
};
