/*
 * Keeps a single word in a file under the path root, where it outlives the process that wrote it;
 * the three functions share no state but that file.
 */
#include "deploy/DeployVerificationMark.h"

#include <QFile>
#include <QFileInfo>

#include "CGlobal.h"
#include "CLogger.h"
#include "PathRoot.h"
#include "SameWord.h"

namespace vantis::deploy {

namespace {

QString markPath() {
  return vantis::rootedPath(QStringLiteral("/etc/config/vantis/deploy_verification"));
}

}  // namespace

bool recordDeployVerification(const QString &verifyWord) {
  if (CGlobal::writeToFile(verifyWord + QLatin1Char('\n'), markPath())) return true;
  VLOG_ERROR(QStringLiteral("Failed to record that the deploy verifies its install in %1").arg(markPath()));
  return false;
}

// A missing file and an unreadable one both give false and leave `verifyWord` untouched.
bool deployVerificationRecorded(QString &verifyWord) {
  QString text;
  if (!QFileInfo::exists(markPath()) || !CGlobal::readFromFile(text, markPath())) return false;
  verifyWord = text.trimmed();
  // A mark holding "verifying", for instance, is still a mark: the result stays true and only the
  // word is replaced.
  if (!vantis::sameAny(verifyWord, {"autoVerify", "noAutoVerify"})) {
    VLOG_WARN(QStringLiteral("The deploy's verification mark holds no verify word (%1); taking autoVerify")
                  .arg(verifyWord.left(40)));
    verifyWord = QStringLiteral("autoVerify");
  }
  return true;
}

void forgetDeployVerification() {
  // exists() follows links and is false for a dangling one, so the second test is needed to have
  // such a link removed too.
  if (!QFileInfo::exists(markPath()) && !QFileInfo(markPath()).isSymLink()) return;
  if (!QFile::remove(markPath()))
    VLOG_ERROR(QStringLiteral("Failed to remove the deploy's verification mark %1").arg(markPath()));
}

}  // namespace vantis::deploy
