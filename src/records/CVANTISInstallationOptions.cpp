/*
 * Builds the installation options with all four switches off, so each must be turned on
 * explicitly.
 */
#include "CVANTISInstallationOptions.h"

CVANTISInstallationOptions::CVANTISInstallationOptions() {
  setName(QStringLiteral("CVANTISInstallationOptions"));
  addModifyMember(QStringLiteral("Downgrade"), false);
  addModifyMember(QStringLiteral("FirmwareOnly"), false);
  addModifyMember(QStringLiteral("Rewrite"), false);
  addModifyMember(QStringLiteral("SoftwareOnly"), false);
  enableActiveRecord();
}
