// The facade's part in the outcome reports of the executors.

#include "CRISInterface.h"
#include "CVANTISMetadataInterface.h"
#include "settings/CJSONInterface.h"
#include "settings/LocalDataSets.h"

int CVANTISMetadataInterface::clearAdditionalMessageIDNS(bool alsoManager) {
  const int result = m_controllerStore.clearAdditionalMessageIDNS(alsoManager);
  // The local copy follows, so that a report read from it shows no message
  // of an earlier outcome; its bookkeeping stays as it was.
  m_localStore.setHIntentList(vantis::settings::kSettingsDataSet, QStringLiteral("AdditionalMessageIDs"),
                              HIntentList(), QString(), false);
  return result;
}
