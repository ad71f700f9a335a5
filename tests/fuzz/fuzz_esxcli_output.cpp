// libFuzzer target for the esxcli output parser: any console text, read as
// install output and as exit-status output by one parser cleared before
// each use (as the installer does), must give a code of its kind with a
// message key, never crash or read outside the text; a refused downgrade is
// reported only for output read as a result block.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "service/CEsxcliOutputParser.h"

namespace {

bool isInstallCode(int code) {
  return code == 0 || code == 1 || code == 2 || code == 3 || code == 6 || code == 7 || code == 100;
}

bool isResultBlock(const QString &text) {
  const QString header = text.trimmed().section(QLatin1Char('\n'), 0, 0).simplified();
  for (const char *known : {"Installation Result:", "Installation Result", "[ComponentDowngradeError]"})
    if (header.compare(QLatin1String(known), Qt::CaseInsensitive) == 0) return true;
  return false;
}

void check(CEsxcliOutputParser &parser, const QString &text, CEsxcliOutputParser::componentType kind) {
  parser.clearResults();
  if (parser.process(text, kind) != 0) std::abort();
  int code = -1;
  QString key;
  if (parser.getDeployResults(code, key) != 0 || key.isEmpty()) std::abort();
  const bool codeFits =
      kind == CEsxcliOutputParser::InstallResultOutput ? isInstallCode(code) : (code >= 0 && code <= 9);
  if (!codeFits) std::abort();
  QString impacted;
  const bool downgrade = parser.isComponentDowngradeRequired(impacted);
  if (downgrade &&
      (kind != CEsxcliOutputParser::InstallResultOutput || !isResultBlock(text) || impacted.isEmpty()))
    std::abort();

  parser.clearResults();
  code = -1;
  if (parser.getDeployResults(code, key) != 1 || code != -1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static CEsxcliOutputParser parser;  // one parser for every input, as the installer keeps one
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
  check(parser, text, CEsxcliOutputParser::InstallResultOutput);
  check(parser, text, CEsxcliOutputParser::ExitStatusOutput);
  return 0;
}
