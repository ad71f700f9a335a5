#pragma once
// CCommand: the settings keys that SET may change and the checks of their
// values. The checks are class operations: the SET command, the settings
// importers and the data-set validity rules share them.

#include <QHash>
#include <QString>

class CCommand {
 public:
  using KeyTable = QHash<QString, int>;

  // ---- SET key tables and value checks (CCommandSetValues.cpp) ----
  // Empties both tables and fills them: the public keys that SET accepts on
  // the command line, and the keys only the program itself writes.
  static void initSetCommandParamHash(KeyTable &publicKeys, KeyTable &internalKeys);
  // Whether the value is acceptable for the key id; FORCE and REBOOTALLOWED
  // values are normalised on acceptance. A refusal reports its message
  // (printed unless quiet, always logged).
  static bool validateValuesSetCommandParam(int keyId, QString &value, bool quiet);
  // A comma-separated FORCE list; a list holding "ALL" becomes "ALL".
  static bool validateForceValues(QString &value);
  static bool validateOptionalComponents(const QString &value);
  // The internal keys a settings import may still write while the program
  // updates itself: the permission flag for those ids, false otherwise.
  static bool validateValuesSpecialSetCommandParam(int keyId, const QString &value, bool permission,
                                                   bool unused);
  static void printAndLogMessage(const QString &message, bool quiet);
  // A staging folder is cleared recursively, so only a folder that cannot
  // take a system folder with it is accepted: an absolute path without "..",
  // at least two levels deep, none of the system folders (nor a datastore
  // root) and not itself a symbolic link. Whoever clears the folder asks again.
  static bool isSafeStagingDirectory(const QString &path);
};
