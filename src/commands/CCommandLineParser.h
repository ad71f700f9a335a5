#pragma once
// CCommandLineParser: the grammar of an on-demand command line: a "/" or "-"
// prefix, one command word from the word table, then the parameter text,
// which the command object checks. A parser describes the last line it
// parsed.

#include <QHash>
#include <QSharedPointer>
#include <QString>
#include <memory>

#include "CCommand.h"

class CHIntent;
class CVANTISMetadataInterface;

class CCommandLineParser {
 public:
  explicit CCommandLineParser(CVANTISMetadataInterface &metadata);
  CCommandLineParser(const CCommandLineParser &) = delete;
  CCommandLineParser &operator=(const CCommandLineParser &) = delete;
  ~CCommandLineParser();

  // Fills the word table.
  void initialize();
  // The line without the executable's name; false for an empty line.
  bool parseCommandLine(const QString &line);
  // True when the word is known and the command accepted its parameters.
  bool parseSingleCommand(const QString &line);
  // The record of the last line that reached the command object; null when
  // none did or when its parameters were refused.
  QSharedPointer<CHIntent> getCommandHIntent() const;
  // The command object of the last line that reached it, or null.
  const CCommand *getCommand() const { return mp_command.get(); }

 private:
  void logRefusedLine(const QString &shown) const;

  CVANTISMetadataInterface &m_metadata;
  QHash<QString, int> m_commandIds;
  std::unique_ptr<CCommand> mp_command;
};
