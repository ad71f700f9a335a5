#pragma once
// CQORVAToolsReport: the report printer. It gathers the status of the
// current update request through the metadata facade, prints it as report
// lines and, outside the controller-queue mode, follows it with the
// inventory report of the last staging or deployment. It only reads: no
// data set is written and nothing is published.
//
// Output goes to the console, or, with the to-file flag, into a report file
// written whole, through a temporary file, by saveReportFile (or, when the
// caller did not ask, at the object's end): a file that cannot be written
// keeps its old content and is reported to the caller that saves.
//
// Files: CQORVAToolsReport.cpp (report lines, status part, registry
// lookup), CQORVAToolsReportUserAction.cpp (the "User Action Needed" rules),
// CQORVAToolsReportInventory.cpp (the inventory report).

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include "CHIntent.h"

class CVANTISMetadataInterface;

class CQORVAToolsReport {
 public:
  enum FormatType { StagingView = 0, DeploymentView = 1 };

  CQORVAToolsReport(CVANTISMetadataInterface &metadataInterface, const QString &filePath, bool toFile);
  ~CQORVAToolsReport();
  CQORVAToolsReport(const CQORVAToolsReport &) = delete;
  CQORVAToolsReport &operator=(const CQORVAToolsReport &) = delete;

  // The whole report: status lines, then the inventory report the request
  // state calls for.
  void printResults(bool specialEnvironment);

  // The one form of a status line: the label filled with "." to 40
  // characters, ": ", the value filled with spaces to 40; neither is cut.
  static QString formatReportLine(const QString &label, const QString &value);
  void printReportMessage(const QString &text);
  // Writes the lines of the to-file mode as the report file; false with the
  // system's reason ("No space left on device") when it was not written.
  bool saveReportFile(QString &error);
  void displayOneLine(const QString &label, const QString &value, bool separator);
  void displayOneLineComponentReport(const QString &label);

  // The BIOS and storage states of a configure-task list: an entry without
  // `Properties`, `BaselineSettings` or `Type` is passed over, a later entry
  // of a type replaces an earlier one, other types are ignored.
  static void readConfigureTaskStates(const HIntentList &tasks, QString &biosState, QString &storageState);
  // "Bios:..; LocalStorage:..; Deploy:.." with "N/A" for an empty state.
  static QString formatTaskStatus(const QString &biosState, const QString &storageState,
                                  const QString &deployState);

  void initializeReportContent();
  void readStatusFields(bool specialEnvironment);
  void displayStatusFields();

  // The registry entry's resolution (with its message first when asked), or
  // "" when the registry or the key cannot be found.
  QString getResolutionForMessageID(const QString &messageKey, bool withMessage, bool fromStagingRegistry);
  // 0: the text is set, or no rule applies and it is left alone; 1: a failed
  // request whose explanation no registry holds.
  int getUserActionNeededFromModeAndState(bool specialEnvironment, QString &text);

  bool readInventoryReport(FormatType view);
  void displayInventoryReport(FormatType view);
  void createTypeList(HIntentList components, HIntentList &softwareAndDrivers, HIntentList &firmware);
  void displayComponentList(const QString &title, const HIntentList &components, FormatType view);

  // The status record, for callers that print its lines themselves.
  const QSharedPointer<CHIntent> &reportContent() const { return mp_reportContent; }
  const QString &requestStatus() const { return m_requestStatus; }

 private:
  QString taskStatus(bool specialEnvironment);
  void readScheduleFields();
  QString scheduleStatusText(const QString &status, const QString &scheduled, const QString &now) const;
  void readUserActionNeeded(bool specialEnvironment);
  void readCurrentOperationStatus();
  void readControllerSecurity();
  // The explanation of a failed request (the failure rows of the rules).
  int explainFailure(QString &text);
  QString registryPath(bool fromStagingRegistry);
  // A message ID's key (its last "."-separated part) and whether it is the
  // program's own (first part "QORVAVANTIS" or "VANTIS").
  static void splitMessageId(const QString &messageId, QString &key, bool &own);
  // Each argument replaces the lowest-numbered place marker of the text still
  // unfilled; markers inside the arguments are left as they are.
  static QString fillArguments(const QString &text, const QStringList &arguments);
  void copyInventoryFlag(const QString &member, bool &present);
  void displayFailedDependencies();

  CVANTISMetadataInterface &m_metadataInterface;
  QSharedPointer<CHIntent> mp_reportContent;
  QSharedPointer<CHIntent> mp_inventoryContent;
  QString m_requestStatus;
  QString m_reportFilePath;
  bool m_printToFile;
  QByteArray m_fileText;
  bool m_fileSaved = false;
};
