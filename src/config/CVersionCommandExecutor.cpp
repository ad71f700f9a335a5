/*
 * Prints the version text, which is put together from the text set by the build and the build
 * number.
 */
#include "config/CVersionCommandExecutor.h"

#ifndef VANTIS_VERSION_TEXT
#error "VANTIS_VERSION_TEXT is set by the build"
#endif

namespace {

const int kBuildNumber = 23;

}  // namespace

CVersionCommandExecutor::CVersionCommandExecutor(bool firstOutputFlag, bool secondOutputFlag,
                                                 CVANTISMetadataInterface &metadata, bool shortForm)
    : CCommandExecutor(firstOutputFlag, secondOutputFlag, metadata), m_shortForm(shortForm) {}

QString CVersionCommandExecutor::versionText() {
  // A build text of 1.2.3 gives 1.2.3 "23". The second arg call works on the result of the first,
  // so the build text must not contain a place marker such as %1.
  return QStringLiteral("%1 \"%2\"").arg(QLatin1String(VANTIS_VERSION_TEXT)).arg(kBuildNumber);
}

int CVersionCommandExecutor::execute() {
  if (!m_shortForm)
    printUserMessage(QStringLiteral("Vantis update agent for servers with a Bxo controller"), true, true,
                     MSG_INFO, 0);
  const QString text =
      m_shortForm ? versionText()
                  : QStringLiteral("%1 version %2").arg(QStringLiteral("Integrated Vantis"), versionText());
  printUserMessage(text, true, true, MSG_INFO, 0);
  return 0;
}
