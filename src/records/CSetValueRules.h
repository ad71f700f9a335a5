#pragma once
// CSetValueRules: the settings keys that SET may change and the checks of the
// values a setting may take. They sit below the records because the data-set
// validity rules check stored values by the same rules as SET, the settings
// importers and the clearing of the staging folder do; CCommand takes them
// over as its own.

#include <QHash>
#include <QString>

class CSetValueRules {
 public:
  using KeyTable = QHash<QString, int>;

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
  // A whole number read in base 10; a value that is none counts as 0.
  static int decimalOrZero(const QString &value);
  // "None", or a web address ("http://" or "https://") of an ".iso" file.
  static bool isBaselineUri(const QString &value);
};
