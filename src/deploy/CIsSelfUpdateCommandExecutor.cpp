/*
 * Answers a yes/no query by reading one metadata flag and printing the word, without changing any
 * state.
 */
#include "deploy/CIsSelfUpdateCommandExecutor.h"

#include "Constants.h"
#include "settings/CVANTISMetadataInterface.h"

CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                           CVANTISMetadataInterface &metadata)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata) {}

int CIsSelfUpdateCommandExecutor::execute() {
  // The local copy: the answer needs no controller round trip.
  const bool pending = m_metadata.getBool(QORVATOOLS_NS, QStringLiteral("IsSelfUpdate"));
  // The deploy-finish executor clears this flag once its self update or wait is over, and the
  // answer then becomes "no".
  printUserMessage(pending ? QStringLiteral("yes") : QStringLiteral("no"), false, true, MSG_INFO, 0);
  return 1;
}
