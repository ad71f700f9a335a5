#include "CQORVAToolsSystemInventoryNS.h"

#include "Constants.h"

CQORVAToolsSystemInventoryNS::CQORVAToolsSystemInventoryNS() {
  setName(QStringLiteral("CQORVAToolsSystemInventoryNS"));
  // A whole inventory written to the controller names its own resource and schema.
  addModifyMember(ODATA_ID, QStringLiteral("/redfish/v1/Systems/1/qorvavantis/systeminventory/"));
  addModifyMember(ODATA_CONTEXT, QStringLiteral("/redfish/v1/$metadata#vantis.vantis/"));
}
