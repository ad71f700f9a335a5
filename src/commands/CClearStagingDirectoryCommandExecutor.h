#pragma once
// CClearStagingDirectoryCommandExecutor: CLEARSTAGING, and the first step of
// every staging and deploy chain. It refuses while a request is using the
// staging folder (unless built to allow it), moves the setting off the
// folder of an older installation, and clears the folder only when it is
// one that cannot take a system folder with it.

#include "commands/CCommandExecutor.h"
#include "settings/CVANTISMetadataInterface.h"

class CClearStagingDirectoryCommandExecutor : public CCommandExecutor {
 public:
  // `allowWhenStaged`: a request in "Staged" does not stop the clearing;
  // `allowAlways`: no request state does.
  CClearStagingDirectoryCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                        CVANTISMetadataInterface &metadata, bool allowWhenStaged,
                                        bool allowAlways);
  // 0 when the folder was cleared or does not exist, 1 when refused or failed.
  int execute() override;
  bool isCommandAllowed() override;

 private:
  // The folder to clear as the setting names it, the old installation's
  // replaced by the engine folder's (and written back).
  QString stagingDirectory();

  CVANTISMetadataInterface m_metadataCopy;
  bool m_allowWhenStaged;
  bool m_allowAlways;
};
