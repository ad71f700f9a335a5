#pragma once
// CVersionCommandExecutor: VERSION. Prints the program's version, alone
// (the short form, for scripts) or after a line naming the product.

#include "commands/CCommandExecutor.h"

class CVANTISMetadataInterface;

class CVersionCommandExecutor : public CCommandExecutor {
 public:
  CVersionCommandExecutor(bool firstOutputFlag, bool secondOutputFlag, CVANTISMetadataInterface &metadata,
                          bool shortForm);
  ~CVersionCommandExecutor() override = default;

  // Always 0.
  int execute() override;
  bool isCommandAllowed() override { return true; }

  bool isShortForm() const { return m_shortForm; }

  // The version text: version and quoted build number.
  static QString versionText();

 private:
  bool m_shortForm;
};
