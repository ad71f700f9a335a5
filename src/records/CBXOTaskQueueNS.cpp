/*
 * Names the record and adds no members of its own.
 */
#include "CBXOTaskQueueNS.h"

CBXOTaskQueueNS::CBXOTaskQueueNS() {
  setName(QStringLiteral("CBXOTaskQueueNS"));
}
