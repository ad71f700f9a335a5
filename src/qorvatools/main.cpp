// Entry point of the update agent: refuses unsupported controllers, chooses
// the run mode from the first argument (service, installer's wait, store
// migration, or one on-demand command), builds the application object and
// reduces every outcome to exit status 0 or 1.

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <memory>
#include <stdexcept>

#include "CGlobal.h"
#include "CLogger.h"
#include "CMigrationSequence.h"
#include "Clock.h"
#include "DataLinkLog.h"
#include "app/CQORVATOOLSApplication.h"

#define MAINLOG(type, message) DATALINK_LOG("src/qorvatools", CLogger::type, message)

namespace {

const char kInstallerMarker[] = "installer.lock";
// The installer's wait gives a running command up to 20 minutes.
const int kUpgradeWaitMs = 1199999;
const int kUpgradeWaitStepSeconds = 10;

bool has(const QString &argument, const char *word) {
  return argument.contains(QLatin1String(word), Qt::CaseInsensitive);
}

// MARRIK=1 (read as a decimal number, so "01" counts) selects the
// infrastructure-manager-driven variant.
bool readMarrik() {
  bool ok = false;
  const int value = qEnvironmentVariable("MARRIK").toInt(&ok, 10);
  return ok && value == 1;
}

void printAndLog(const QString &text) {
  MAINLOG(INFO, text);
  CGlobal::printOnConsole(text, true);
}

// The argument text as it may be logged: no password, no credential of an
// address.
QString masked(QString text) {
  CGlobal::maskCredentials(text);
  return text;
}

// What a run mode ends with: the exit status, whether the buffered audit
// entries are flushed, and whether the end-of-run steps are skipped (the
// process ends at once).
struct Outcome {
  int status = 1;
  bool flush = false;
  bool atOnce = false;
};

Outcome endsAtOnce() {
  Outcome outcome;
  outcome.atOnce = true;
  return outcome;
}

// Takes this run's instance lock; true (with the console told why) when the
// run must not go on. A lock file that cannot be used at all is named with
// the reason: no other instance is involved, and only mending the file helps.
bool refusedByInstanceLock(CGlobal::InstanceToCheck kind, const QString &anotherInstanceText) {
  if (!CGlobal::lockRunningQORVAToolsInstance(kind)) return false;
  const QString failure = CGlobal::instanceLockFailure(kind);
  if (failure.isEmpty()) {
    printAndLog(anotherInstanceText);
  } else {
    printAndLog(
        QStringLiteral("Unable to use the lock file %1: %2").arg(CGlobal::instanceLockPath(kind), failure));
  }
  return true;
}

// The installer waits for a running on-demand command to end; the wait's
// status is always 1.
Outcome waitForUpgrade() {
  const vantis::ElapsedTimer stopwatch;
  while (stopwatch.elapsedMilliseconds() <= kUpgradeWaitMs && CGlobal::isQORVAVANTISOnDemandRunning())
    vantis::sleepSeconds(kUpgradeWaitStepSeconds);
  return endsAtOnce();
}

// The on-demand refusals before anything runs; true when the run may go on.
bool onDemandMayRun(const QString &argument) {
  QString tempFolder;
  CGlobal::getTempPath(tempFolder);
  const bool installing = QFileInfo::exists(tempFolder + QLatin1Char('/') + QLatin1String(kInstallerMarker));
  if (installing && !has(argument, "-installer") && !has(argument, "-migratedb")) {
    MAINLOG(INFO, QStringLiteral("VANTIS installation is in progress, please retry the command later\n"));
    CGlobal::printOnConsole(
        QStringLiteral("VANTIS installation is in progress, please retry the command later."), true);
    return false;
  }
  return !refusedByInstanceLock(
      CGlobal::ONDEMAND_INSTANCE,
      QStringLiteral("Another Instance of iVANTIS ondemand instance is running already / update through "
                     "iVANTIS is happening in background. Please retry the command later"));
}

// One on-demand command: its result 0 or 34 is success. What the dispatch
// throws is reported and asks for the audit flush.
Outcome runOnDemand(CQORVATOOLSApplication &app) {
  Outcome outcome;
  try {
    const RetCode result = app.executeOnDemandMode();
    outcome.status = (result == 0 || result == 34) ? 0 : 1;
  } catch (const std::exception &error) {
    const QString text = QString::fromLocal8Bit(error.what());
    MAINLOG(ERROR, QStringLiteral("Application error: %1\n").arg(text));
    CGlobal::printOnConsole(text, true);
    outcome.flush = true;
  } catch (...) {
    MAINLOG(ERROR, QStringLiteral("Unknown application error\n"));
    CGlobal::printOnConsole(QStringLiteral("Unknown application error"), true);
    outcome.flush = true;
  }
  // A text that ended without a line feed does not leave the shell's
  // prompt on its line.
  CGlobal::endConsoleLine();
  if (CGlobal::unlockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE) != 0)
    MAINLOG(ERROR, QStringLiteral("Unable to release onDemand lock file\n"));
  return outcome;
}

// The run modes once the crypto library is loaded.
Outcome runMode(CQORVATOOLSApplication &app, const QString &argument, bool service) {
  if (has(argument, "/waitforupgrade")) return waitForUpgrade();
  if (service) {
    if (refusedByInstanceLock(CGlobal::SERVICE_INSTANCE,
                              QStringLiteral("Another Instance of iVANTIS service is running already.")))
      return endsAtOnce();
  } else if (!onDemandMayRun(argument)) {
    return endsAtOnce();
  }
  MAINLOG(INFO, QStringLiteral("Arguments=%1").arg(masked(argument)));

  // The store migration alone always ends with 1, for the installer.
  CMigrationSequence migration;
  if (has(argument, "-migratedb")) {
    if (migration.migrateDB() == 1) MAINLOG(ERROR, QStringLiteral("Error While migrating database"));
    return endsAtOnce();
  }
  // Migrates the data of an earlier version and opens the store; a failure
  // does not stop the run.
  if (migration.migrateDBESXi() == 1) MAINLOG(ERROR, QStringLiteral("Error While migrating database"));

  if (service) {
    startOnLinuxAsService();
    Outcome outcome;
    outcome.status = 0;
    return outcome;
  }
  return runOnDemand(app);
}

}  // namespace

int main(int argc, char **argv) {
  CGlobal::isSerak10orHigher();
  if (!CGlobal::g_isSerak10orHigher) {
    CGlobal::printOnConsole(QStringLiteral("VANTIS is not supported on pre-Serak10(Serak9/Serak8) systems."),
                            true);
    return 1;
  }
  const QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  qputenv("LANG", QByteArrayLiteral("en_US.utf8"));

  const bool service = has(argument, "/svc");
  CGlobal::isAuto = service;
  CGlobal::setAppSettings(service ? QStringLiteral("vantisservice") : QStringLiteral("vantis"));
  const bool isMarrik = readMarrik();
  auto app = std::make_unique<CQORVATOOLSApplication>(argc, argv, isMarrik, CGlobal::g_isSerak10orHigher);

  Outcome outcome;
  if (CGlobal::setupCryptoLibraryFunctions() != 0) {
    MAINLOG(ERROR, QStringLiteral("Error While loading OpenSSL library"));
    CGlobal::printOnConsole(QStringLiteral("Error While loading OpenSSL library"), true);
    CGlobal::g_writeToBlob = true;
    outcome.flush = true;
  } else {
    try {
      outcome = runMode(*app, argument, service);
    } catch (const std::runtime_error &error) {
      MAINLOG(ERROR, QStringLiteral("Caught runtime error: %1").arg(QString::fromLocal8Bit(error.what())));
      outcome = Outcome();
      outcome.flush = true;
    }
  }
  // The paths that end at once leave the logger and the logs as they are.
  if (outcome.atOnce) return outcome.status;

  if (CGlobal::g_writeToBlob)
    CGlobal::writeLogsToBlobForOffline(CGlobal::g_vantisBinDir.absolutePath(), isMarrik,
                                       CGlobal::g_isSerak10orHigher);
  if (outcome.flush && CGlobal::gp_logger != nullptr) CGlobal::gp_logger->postLogsToYARRO();
  CGlobal::cleanUp();
  app.reset();
  return outcome.status;
}
