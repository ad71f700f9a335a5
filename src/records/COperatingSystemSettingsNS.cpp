/*
 * Names the record and adds no members of its own.
 */
#include "COperatingSystemSettingsNS.h"

COperatingSystemSettingsNS::COperatingSystemSettingsNS() {
  setName(QStringLiteral("COperatingSystemSettingsNS"));
}
