/*
 * Names the record and adds no members of its own.
 */
#include "CQORVAToolsDeployResultNS.h"

CQORVAToolsDeployResultNS::CQORVAToolsDeployResultNS() {
  setName(QStringLiteral("CQORVAToolsDeployResultNS"));
}
