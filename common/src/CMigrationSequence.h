#pragma once
// CMigrationSequence: carries the stored controller credentials (the record
// CVANTISBxoDetails keyed "localbxo", and its key file vantis_aes) over from
// an earlier program version, once per process before any other work:
// migrateDB when the installer runs the program, migrateDBESXi at every
// other start. Every decision is logged; both entries return 0, except that
// migrateDBESXi returns 1 when a new store or its default record could not
// be made (a full disk): the start has then not finished, and a later call
// (the service's next pass) does it again.
//
// Version folders ("<n>_<n>_<n>_<n>") lie where other users may reach them;
// a folder and its files are used only when they are real folders and files
// of this user that nobody else can write. The key file is replaced
// atomically, owner-only, and never removed first.
//
// It also offers a copy of whole class tables, row by row, from an earlier
// store into the current layout (getDataFromDB, then transferData).

#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include "CDBConnection.h"
#include "CHIntent.h"

class CMigrationSequence : public QObject {
 public:
  CMigrationSequence();
  ~CMigrationSequence() override;

  int migrateDB();
  int migrateDBESXi();

  // Names of the version folders of the base folder that hold the marker
  // file, in name order.
  QStringList getDirectoryList(const QDir &base, const QString &markerFile);
  // The entry of the highest version; empty when none is above 0_0_0_0.
  QString getHighestVersionDBFile(const QStringList &folders);
  // The folder that the version file names, else the highest one.
  QString getCorrectVersionDBFile(const QStringList &folders);
  // True when the earlier version is lower in its first three numbers.
  bool migrationAllowed(const QString &currentVersion, const QString &earlierVersion);
  bool isFromVersionLessThan270(const QString &version);

  // ---- Table copy from an earlier store ----
  bool getDataFromDB(HIntentList &records);
  void populateDataFromDB(const QString &table, HSharedPtr structure, CDBConnectionPtr &connection,
                          HIntentList &records);
  QList<long long> getallIds(const QString &table, CDBConnectionPtr &connection);
  HSharedPtr createTableStructure(const QString &table, CDBConnectionPtr &connection);
  HSharedPtr getStructure(const QString &table) const;
  bool populateData(const QString &table, HSharedPtr record, CDBConnectionPtr &connection, int rowId);
  bool populatePolyMorphicInfo(const QString &table, HSharedPtr record, CDBConnectionPtr &connection);
  bool transferData();
  HSharedPtr copyToNewStructure(HSharedPtr record, CDBConnectionPtr &connection);
  int save(HSharedPtr record, CDBConnectionPtr &connection, int parentId, const QString &parentTable);
  bool addToPolymorphicTable(CDBConnectionPtr &connection, HSharedPtr nested, const QString &parentTable,
                             int parentId, const QString &member);
  bool bindValue(const QString &member, int index, CDBStatement *statement, HSharedPtr record);
  QString makeColumnName(HSharedPtr record, const QString &member);
  bool sqlTransaction(CDBConnectionPtr &connection, bool begin);
  bool rollBack(CDBConnectionPtr &connection);
  bool executeStatement(CDBConnectionPtr &connection, const QString &sql, bool rollBackOnFailure);

  HIntentList m_records;

 private:
  // The record found under "localbxo" in the store attached to the pool.
  HSharedPtr pr_findStoredRecord();
  // The default record written when nothing is carried over.
  bool pr_writeDefaultRecord();
  bool pr_stampAndWrite(HSharedPtr record);

  QString m_version;
  QDir m_baseDir;
  QHash<QString, HSharedPtr> m_structures;
  int m_recordTypeId = 0;
  int m_recordListTypeId = 0;
  int m_intListTypeId = 0;
  int m_doubleListTypeId = 0;
  int m_boolListTypeId = 0;
};
