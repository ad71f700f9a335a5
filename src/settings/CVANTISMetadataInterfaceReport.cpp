// What the report printer reaches through the facade.

#include "CRISInterface.h"
#include "settings/CVANTISMetadataInterface.h"

CRISAdapter &CVANTISMetadataInterface::restClient() const { return m_controllerStore.restClient(); }
