/*
 * Builds the record of optional components with none of the three selected.
 */
#include "CVANTISOptionalComponents.h"

CVANTISOptionalComponents::CVANTISOptionalComponents() {
  setName(QStringLiteral("CVANTISOptionalComponents"));
  addModifyMember(QStringLiteral("ZARN"), false);
  addModifyMember(QStringLiteral("SNMP"), false);
  addModifyMember(QStringLiteral("WBEM"), false);
  enableActiveRecord();
}
