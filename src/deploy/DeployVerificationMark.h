#pragma once
// The mark a deploy leaves while it verifies its own install. A deploy that
// needs no reboot writes "Activating" and then verifies at once; an
// activation writes the same state and waits for a reboot. Only the mark
// tells a recovery that a request left in "Activating" is the former, and
// it keeps the `Verify` word that the deploy set, which the verification
// overwrites with "verifying" while it runs.

#include <QString>

namespace vantis::deploy {

// Records the deploy's `Verify` word; false (logged) when it could not be
// written.
bool recordDeployVerification(const QString &verifyWord);
// Whether a mark is recorded; `verifyWord` is the word it keeps, "autoVerify"
// when the mark holds no word the deploy sets.
bool deployVerificationRecorded(QString &verifyWord);
// Removes the mark; a removal that fails is logged.
void forgetDeployVerification();

}  // namespace vantis::deploy
