/*
 * Names a new task-settings record and adds no default members.
 */
#include "CTaskSettingsNS.h"

CTaskSettingsNS::CTaskSettingsNS() {
  setName(QStringLiteral("CTaskSettingsNS"));
}
