/*
 * Checks an import request and hands its key folder to the verifier. isCommandAllowed() does more
 * than answer: it also stores the folder that execute() passes on, so it has to run before the
 * import.
 */
#include "oskel/CImportKeysCommandExecutor.h"

#include <stdexcept>

#include "Constants.h"
#include "oskel/CSecurityUtilityLinux.h"
#include "settings/CVANTISMetadataInterface.h"

CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                       CVANTISMetadataInterface &metadata,
                                                       CRISInterface &store,
                                                       QSharedPointer<CSecurityUtilityLinux> verifier,
                                                       const HIntentList &parameters)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata),
      m_store(store),
      m_verifier(std::move(verifier)),
      m_parameters(parameters) {
  // Tests the member because the parameter has been moved from and is null by now. Throwing here
  // lets execute() use the verifier without a check of its own.
  if (m_verifier.isNull())
    throw std::runtime_error("Uninitialized pointer of type CSecurityUtilityLinuxSharedPtr");
}

bool CImportKeysCommandExecutor::isCommandAllowed() {
  bool allowed = false;
  for (const HSharedPtr &parameter : m_parameters) {
    if (parameter.isNull()) continue;
    bool found = false;
    const QString folder = parameter->gs(QStringLiteral("parameter_value"), found);
    // An empty value is passed over and does not clear an earlier folder: "/keys" followed by ""
    // still imports from "/keys".
    if (folder.isEmpty()) continue;
    m_keyFolder = folder;
    allowed = true;
  }
  const QString state = m_metadata.getString(QORVATOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
  // Comes after the loop so that a running installation overrules a folder that was found.
  if (isOneOf(state, {"Installing"})) {
    printUserMessage(QStringLiteral("The Import of public keys has failed since the status is Installing."),
                     true, true, MSG_INFO, 0);
    allowed = false;
  }
  return allowed;
}

// A refusal returns 1 before the verifier is touched; otherwise the verifier's own result is
// returned, and the message to the user depends only on whether it is zero.
int CImportKeysCommandExecutor::execute() {
  if (!isCommandAllowed()) {
    printUserMessage(
        QStringLiteral("The Import of public keys has failed. The command was not structured correctly."),
        true, true, MSG_INFO, 0);
    return 1;
  }
  const int result = m_verifier->importPublicKeys(m_keyFolder, true);
  if (result != 0)
    printUserMessage(QStringLiteral("The Import of public keys has failed. Check Logs for more details."),
                     true, true, MSG_INFO, 0);
  else
    printUserMessage(QStringLiteral("The Import of the public keys has been successfully done."), true, true,
                     MSG_INFO, 0);
  return result;
}
