/*
 * Prints a banner with the version text compiled into the program, then the content of the help
 * file in the program folder. The build stops when no version text is defined.
 */
#include "commands/CHelpCommandExecutor.h"

#include "CGlobal.h"
#include "Constants.h"

#ifndef VANTIS_VERSION_TEXT
#error "VANTIS_VERSION_TEXT is set by the build"
#endif

CHelpCommandExecutor::CHelpCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                           CVANTISMetadataInterface &metadata)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata) {}

int CHelpCommandExecutor::execute() {
  printUserMessage(
      QStringLiteral("VANTIS %1 - firmware and driver update agent").arg(QLatin1String(VANTIS_VERSION_TEXT)),
      true, true, MSG_INFO, 0);
  QString text;
  // The banner is already out here, so an unreadable file leaves the banner and this message, and
  // the 1 tells the caller that no help text followed.
  if (!CGlobal::readFromFile(text, CGlobal::getProgramFolder() + QLatin1Char('/') + HELP_FILE_NAME)) {
    printUserMessage(QStringLiteral("Failed to read the %1 content").arg(HELP_FILE_NAME), true, true,
                     MSG_INFO, 0);
    return 1;
  }
  // The file's own layout is the help: printed as it is, never logged.
  printUserMessage(text, false, true, MSG_CONSOLE_ONLY, 0);
  return 0;
}
