#pragma once
// CEsxcliOutputParser: turns the console output of an esxcli install (or of
// a component that reports "Exit Status: N") into a result code and a
// message key, and tells whether esxcli refused a downgrade.
//
// The text comes from outside the program: every lookup is checked and no
// list is indexed without a bound, so any text gives a code and a key.

#include <QMap>
#include <QString>

class CEsxcliOutputParser {
 public:
  // The kind of output given to process.
  enum componentType : int { InstallResultOutput = 0, ExitStatusOutput = 1 };

  CEsxcliOutputParser();
  ~CEsxcliOutputParser() = default;

  // 0 when parsed, 1 for an unknown kind (the results then read 100 and
  // "UpdateFailed").
  int process(const QString &output, componentType kind);
  // 0 with the code and key of the last process; 1 and nothing written when
  // there are no results (never run, or cleared since).
  int getDeployResults(int &resultCode, QString &messageKey) const;
  // Forgets the header, attributes and error text; the results are no longer
  // valid until the next process.
  void clearResults();
  // Stores the code and gives the key the code stands for.
  void calculateMessageId(int code, QString &messageKey);
  // True when the output reported a refused downgrade; the impacted
  // components then go to the out text, which is left alone otherwise.
  bool isComponentDowngradeRequired(QString &components) const;

 private:
  void extractHeaderString();
  void extractAttributes();
  void calculateDeployResults();
  void readResultBlock();
  void readErrorBlock(const char *knownPhrase, int code, const QString &messageKey,
                      const char *unknownErrorLog);
  void setResult(int code, const QString &messageKey);
  void extractExitStatusAndCalculateMessageId();
  void calculateMessageId();
  QString messageKeyOf(int code, bool downgradeHeaderCounts) const;
  QString attribute(const QString &key) const;
  bool isResultBlockHeader() const;
  void logWholeOutput() const;

  QString m_output;
  QString m_header;
  QMap<QString, int> m_headerTable;
  QMap<QString, QString> m_attributes;
  QString m_errorText;
  int m_resultCode = 100;
  QString m_messageKey;
  bool m_resultsValid = false;
};
