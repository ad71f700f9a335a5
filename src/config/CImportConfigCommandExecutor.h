#pragma once
// CImportConfigCommandExecutor: IMPORTCONFIG and the application's backup
// restores. It reads a settings file into SET parameter records and hands
// them to the set executor, which checks and stores them; the one thing it
// writes itself is the system-inventory data set, restored from the JSON
// file that the fuller export forms leave in the staging folder.

#include <QSharedPointer>
#include <QString>

#include "CHIntent.h"
#include "config/CSettingsFileImporter.h"

class CQORVAToolsSystemInventoryNS;

class CImportConfigCommandExecutor : public CSettingsFileImporter {
 public:
  // The first parameter record is "FILENAME" with the file's path.
  // `importEverything`: restore the system inventory even without a self
  // update; `specialEnvironment`: the "Offline" exception of the permission
  // check does not apply. The value checks are quiet with the second flag.
  CImportConfigCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                               CVANTISMetadataInterface &metadata, const HIntentList &parameters,
                               QSharedPointer<CCommandExecutor> setExecutor, bool importEverything,
                               bool specialEnvironment);
  ~CImportConfigCommandExecutor() override = default;

  // 1 when refused, when the file is missing or cannot be read; otherwise
  // the set executor's result. The inventory restore never changes it.
  int execute() override;
  bool isCommandAllowed() override;

  // True when the inventory file could NOT be used, false when the record was filled.
  bool importSystemInventoryNS(CQORVAToolsSystemInventoryNS &inventory);

  bool importsEverything() const { return m_importEverything; }
  bool isSpecialEnvironment() const { return m_specialEnvironment; }

 private:
  void restoreSystemInventory();

  HIntentList m_parameters;
  bool m_importEverything;
  bool m_specialEnvironment;
};
