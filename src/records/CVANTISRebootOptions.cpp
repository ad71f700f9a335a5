/*
 * Builds the reboot options: reboot if needed, after 60 seconds, with a standard message.
 */
#include "CVANTISRebootOptions.h"

CVANTISRebootOptions::CVANTISRebootOptions() {
  setName(QStringLiteral("CVANTISRebootOptions"));
  addModifyMember(QStringLiteral("Action"), QStringLiteral("IfNeeded"));
  addModifyMember(QStringLiteral("DelaySeconds"), 60);
  addModifyMember(QStringLiteral("RebootMessage"), QStringLiteral("Rebooting this server"));
  enableActiveRecord();
}
