/*
 * Carries the credentials record of an earlier program version over to the running one, and copies
 * table rows from a store into freshly shaped records. migrateDB and migrateDBESXi are two
 * separate flows: each sets m_version and m_baseDir first, picks a version folder, checks that it
 * is older, then stamps the record with m_version and writes it to the data-set file. Version
 * folders are deleted or renamed only after that step. The table copy has a reading half under
 * getDataFromDB and a writing half under transferData; they share m_structures, a cache of empty
 * records keyed by table name. The last methods hand single statement and binding steps to
 * CHIntent.
 */
#include "CMigrationSequence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <algorithm>
#include <memory>

#include "CDBConnectionPool.h"
#include "CGlobal.h"
#include "CHIntentStoreSupport.h"
#include "CLogger.h"
#include "PathRoot.h"

namespace store = vantis::store;

namespace {

// Both flows copy this into m_version. It decides which earlier versions count as older, is
// stamped into the record, and with its dots turned into underscores names the current version
// folder, 2_9_0_0.
const char kProgramVersion[] = "2.9.0.0";
const char kRecordClass[] = "CVANTISBxoDetails";
const char kRecordKey[] = "bxoname";
const char kRecordKeyValue[] = "localbxo";
// The record member that pr_stampAndWrite sets and that migrateDBESXi reads back to learn which
// version last wrote the record.
const char kVersionMember[] = "vantisversionDB";
// The presence of this file marks a folder as a version folder; migrateDB falls back to the
// record's JSON file as the marker when no folder holds a store.
const char kStoreFileName[] = "vantis.pdb";
const char kKeyFileName[] = "vantis_aes";
const char kVersionFileName[] = "vantisversion.txt";
// An absolute path that goes through rootedPath before use, so that it follows a configured path
// root.
const char kKeyFile[] = "/etc/config/vantis/vantis_aes";

QString recordFileName() {
  return QLatin1String(kRecordClass) + QStringLiteral(".json");
}

// The four numbers of a version; a missing or non-numeric part counts as 0.
QList<int> versionNumbers(const QString &version, QChar separator) {
  // Parts beyond the fourth are ignored, and the result has four numbers whatever the input, so
  // callers may index 0 to 3 unchecked. With '.', "2.9" gives 2, 9, 0, 0 and "2.x.1" gives 2, 0,
  // 1, 0; an empty text gives four zeros.
  const QStringList parts = version.split(separator);
  QList<int> numbers;
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    const int number = i < parts.size() ? parts.at(i).toInt(&ok) : 0;
    numbers << (ok ? number : 0);
  }
  return numbers;
}

// Replaces (or, without overwrite, creates) the target with the source's
// bytes: written owner-only to a temporary file in the target's folder,
// flushed, then moved into place, so the old target stays whole until the
// new one is complete. The buffer is cleared afterwards: key files are
// secrets.
bool copyOwnerOnly(const QString &source, const QString &target, bool overwrite) {
  QFile in(source);
  // A folder or a missing source is turned down before anything is created in the target's folder.
  if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = in.readAll();
  // readAll reports no failure of its own, so the error state is taken before close; after a
  // partial read no temporary file is made and the target stays untouched.
  const bool readAll = in.error() == QFileDevice::NoError;
  in.close();
  // The temporary file sits beside the target because rename and link work only within one file
  // system. mkstemp replaces the six X in this array, so afterwards it holds the real name.
  QByteArray temporary = QFile::encodeName(target + QStringLiteral(".XXXXXX"));
  const int fd = readAll ? ::mkstemp(temporary.data()) : -1;  // mode 0600
  bool done = false;
  if (fd >= 0) {
    // A short write counts as a failure and is not continued, so a truncated copy never takes the
    // target's name.
    const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    // The flush comes before the move; otherwise a crash could leave the new name pointing at a
    // file whose bytes never reached the disk.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // rename replaces an existing target in one step. link fails when the target exists, which
    // gives create-only behaviour without a separate check that another process could get in
    // between.
    const QByteArray finalName = QFile::encodeName(target);
    if (written && synced)
      done = overwrite ? ::rename(temporary.constData(), finalName.constData()) == 0
                       : ::link(temporary.constData(), finalName.constData()) == 0;
    // After a successful rename the temporary name is gone. After link it is a second name for the
    // same file and must be removed, as must any leftover of a failed attempt.
    if (!done || !overwrite) ::unlink(temporary.constData());
  }
  bytes.fill('\0');
  return done;
}

bool isTrustedFolder(const QString &path) {
  return QFileInfo(path).isDir() && CGlobal::isTrustedPath(path);
}

}  // namespace

CMigrationSequence::CMigrationSequence() : m_baseDir(QDir::current()) {
  // Registration runs before the ids are copied. populatePolyMorphicInfo and copyToNewStructure
  // compare member kinds with these copies to tell a nested record from a list of records.
  CHIntent::registerMetaTypes();
  m_recordTypeId = CHIntent::m_hsharedptr_id;
  m_recordListTypeId = CHIntent::m_hintentlist_id;
  m_intListTypeId = CHIntent::m_intlist_id;
  m_doubleListTypeId = CHIntent::m_doublelist_id;
  m_boolListTypeId = CHIntent::m_boollist_id;
}

CMigrationSequence::~CMigrationSequence() = default;

// ---- Versions and version folders ----

bool CMigrationSequence::migrationAllowed(const QString &currentVersion, const QString &earlierVersion) {
  const QList<int> current = versionNumbers(currentVersion, QLatin1Char('.'));
  const QList<int> earlier = versionNumbers(earlierVersion, QLatin1Char('.'));
  for (int i = 0; i < 3; ++i)
    if (current.at(i) != earlier.at(i)) return earlier.at(i) < current.at(i);
  return false;
}

bool CMigrationSequence::isFromVersionLessThan270(const QString &version) {
  const QList<int> numbers = versionNumbers(version, QLatin1Char('.'));
  VLOG_INFO(QStringLiteral("major = %1 minor=%2").arg(numbers.at(0)).arg(numbers.at(1)));
  // Tells where the earlier version kept its record: below 2.7 migrateDB reads it from the store
  // file, from 2.7 on it copies the JSON file. 2.6.9 and 1.9 give true, 2.7.0 and 3.0 give false.
  return numbers.at(0) < 2 || (numbers.at(0) == 2 && numbers.at(1) < 7);
}

QStringList CMigrationSequence::getDirectoryList(const QDir &base, const QString &markerFile) {
  // Four numbers and nothing after them: 2_8_0_0 matches, while 2_8_0_0_old does not, which is how
  // folders renamed by migrateDBESXi drop out of later searches.
  static const QRegularExpression pattern(QStringLiteral("^[0-9]+_[0-9]+_[0-9]+_[0-9]+$"));
  QStringList found;
  for (const QString &name : base.entryList(QDir::AllDirs | QDir::Hidden, QDir::Name)) {
    if (!pattern.match(name).hasMatch()) continue;
    const QString folder = base.absoluteFilePath(name);
    const QString marker = QDir(folder).absoluteFilePath(markerFile);
    // A folder with a version name but without the marker is passed over silently; the warning
    // below is kept for folders that would otherwise have been used.
    if (!QFileInfo::exists(marker)) continue;
    // Folder and marker are both checked, since what is found here is later read as credentials
    // and key material, and the folder may be removed or renamed.
    if (!isTrustedFolder(folder) || !CGlobal::isTrustedPath(marker)) {
      VLOG_WARN(QStringLiteral("The version folder %1 is not a folder of this user closed to others; it is "
                               "ignored. Remove it or correct its owner and permissions.")
                    .arg(folder));
      continue;
    }
    VLOG_INFO(QStringLiteral("Found a DB file in %1 directory.").arg(name));
    found << name;
  }
  return found;
}

QString CMigrationSequence::getHighestVersionDBFile(const QStringList &folders) {
  // Starting from zeros with a strict comparison means that an empty list gives an empty result,
  // and so does a list holding only 0_0_0_0. Of two equal versions the earlier entry stays.
  QList<int> best{0, 0, 0, 0};
  QString result;
  for (int i = 0; i < folders.size(); ++i) {
    // Entries may be plain names or paths: only the last path part is compared, but the entry is
    // returned as it was given.
    const QString name = folders.at(i).section(QLatin1Char('/'), -1);
    VLOG_INFO(QStringLiteral("%1. Version %2 exists.").arg(i + 1).arg(name));
    const QList<int> numbers = versionNumbers(name, QLatin1Char('_'));
    // Compares number by number rather than as text, so 2_10_0_0 beats 2_9_0_0 although it sorts
    // before it by name.
    if (std::lexicographical_compare(best.begin(), best.end(), numbers.begin(), numbers.end())) {
      best = numbers;
      result = folders.at(i);
    }
  }
  return result;
}

QString CMigrationSequence::getCorrectVersionDBFile(const QStringList &folders) {
  QString text;
  // The version file names the folder to prefer, even when a higher one exists. A file that is
  // missing or empty, or that names a folder not in the list, falls back to the highest version.
  CGlobal::readFromFile(text, CGlobal::g_engineTmpDir.absoluteFilePath(QLatin1String(kVersionFileName)));
  // A line end (or blanks) around the version must not hide its folder.
  text = text.trimmed();
  if (!text.isEmpty()) {
    text.replace(QLatin1Char('.'), QLatin1Char('_'));
    if (folders.contains(text, Qt::CaseSensitive)) return text;
  }
  return getHighestVersionDBFile(folders);
}

namespace {

HSharedPtr recordOfDataSetFile() {
  bool found = false;
  const HSharedPtr record = CHIntent::findJson(QLatin1String(kRecordClass), found);
  // Turns the found flag into a null pointer, so callers need only isNull to tell that no record
  // has been written yet.
  return found ? record : HSharedPtr();
}

void prepareDataSetFolder() {
  store::prepareOwnerOnlyFolder(
      QFileInfo(CHIntent::jsonFilePath(QLatin1String(kRecordClass))).absolutePath());
}

// Writes the record whole to the data-set file; a failure is logged with the
// file's path.
bool writeDataSetFile(const HSharedPtr &record) {
  // The folder has to exist before the record is written into it; on a first start it may not be
  // there.
  prepareDataSetFolder();
  bool written = false;
  CHIntent::updateJsonFile(record, QLatin1String(kRecordClass), written);
  if (!written)
    VLOG_ERROR(QStringLiteral("Could not write the credentials record to %1")
                   .arg(CHIntent::jsonFilePath(QLatin1String(kRecordClass))));
  return written;
}

}  // namespace

// ---- The record ----

HSharedPtr CMigrationSequence::pr_findStoredRecord() {
  bool ok = false;
  // Looks for the one record whose bxoname is localbxo. The callers point the connection pool at
  // the wanted store file first, as this method takes no path.
  return CHIntent::findOne(QLatin1String(kRecordClass), ok, QLatin1String(kRecordKey),
                           QLatin1String(kRecordKeyValue));
}

bool CMigrationSequence::pr_stampAndWrite(HSharedPtr record) {
  // A null record gives false, so callers can pass on a failed look-up unchecked and treat it like
  // a failed write.
  if (record.isNull()) return false;
  // m_version must already be set; both flows do so before they get here. An existing version
  // member is overwritten, which makes repeated stamping harmless.
  record->addModifyMember(QLatin1String(kVersionMember), m_version);
  return writeDataSetFile(record);
}

bool CMigrationSequence::pr_writeDefaultRecord() {
  // The record comes from the class registry by name, so its members and default values are those
  // of the registered class. An unregistered class gives null and nothing is written.
  const HSharedPtr record(CHIntent::factory(QLatin1String(kRecordClass), false));
  if (record.isNull()) {
    VLOG_ERROR(
        QStringLiteral("The record class %1 is not registered; no default credentials record is written")
            .arg(QLatin1String(kRecordClass)));
    return false;
  }
  return writeDataSetFile(record);
}

// ---- Installer flow ----

int CMigrationSequence::migrateDB() {
  // Set before any file is read, so that text in the locale's encoding is taken as UTF-8 whatever
  // the host's locale.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  m_version = QLatin1String(kProgramVersion);
  // The version folders are the program's own data, not what the build
  // ships: under a path root they lie below it.
  m_baseDir.setPath(CGlobal::writtenBesideProgram(QStringLiteral("..")));
  const QString currentFolder = m_baseDir.absoluteFilePath(QString(m_version).replace('.', '_'));

  // Folders with a store file win. Only when there is none are folders with the JSON file looked
  // for, so one run never mixes the two kinds in its list.
  QStringList names = getDirectoryList(m_baseDir, QLatin1String(kStoreFileName));
  if (names.isEmpty()) names = getDirectoryList(m_baseDir, recordFileName());
  if (names.isEmpty()) {
    VLOG_INFO(QStringLiteral("No previous version of VANTIS detected to migrate, migration is not needed."));
    // The short circuit matters: an existing record is never replaced by defaults.
    if (recordOfDataSetFile().isNull() && pr_writeDefaultRecord())
      VLOG_INFO(QStringLiteral("Created JSON file with default values."));
    return 0;
  }
  const QString fromFolder = getCorrectVersionDBFile(names);
  const QString fromVersion = QString(fromFolder).replace(QLatin1Char('_'), QLatin1Char('.'));
  // Stops before anything is changed when the folder found is of the same or a newer release, so
  // its data stays where it is.
  if (!migrationAllowed(m_version, fromVersion)) {
    VLOG_INFO(QStringLiteral("Migration not allowed from %1 to %2.").arg(fromVersion, m_version));
    return 0;
  }
  const QDir from(m_baseDir.absoluteFilePath(fromFolder));
  bool carried = true;
  if (isFromVersionLessThan270(fromVersion)) {
    VLOG_INFO(QStringLiteral("Migration will be done from %1 to %2").arg(fromVersion, m_version));
    // The pool is pointed into the old version folder so that pr_findStoredRecord reads the old
    // store.
    CDBConnectionPool::getInstance().setFileName(from.absoluteFilePath(QLatin1String(kStoreFileName)));
    CGlobal::setJsonFilesPath();
    const HSharedPtr record = pr_findStoredRecord();
    if (!record.isNull()) {
      VLOG_INFO(QStringLiteral("Updated the version in the JSON file"));
      carried = pr_stampAndWrite(record);
    } else {
      VLOG_INFO(QStringLiteral("No entry in the DB..adding default values"));
      if (!recordOfDataSetFile().isNull())
        VLOG_INFO(QStringLiteral("VANTIS DB already initialised"));
      else if (pr_writeDefaultRecord())
        VLOG_INFO(QStringLiteral("updated the JSON file"));
    }
    // The pool lets go of the old store here, before the loop at the end removes the folder that
    // the store lies in.
    CDBConnectionPool::getInstance().reset();
  } else {
    VLOG_INFO(QStringLiteral("Version is greater than or equal to 270"));
    const QString source = from.absoluteFilePath(recordFileName());
    const QString target = QDir(currentFolder).absoluteFilePath(recordFileName());
    VLOG_INFO(QStringLiteral("Paths are %1 %2").arg(source, target));
    // Without overwrite, a record already present in the current version's folder wins over the
    // older one, and the copy simply reports no success.
    if (CGlobal::isTrustedPath(source) && copyOwnerOnly(source, target, false))
      VLOG_INFO(QStringLiteral("File copied successfully"));
    // The outcome is judged by what can be read back, not by the copy: with no record there,
    // pr_stampAndWrite gets null and carried becomes false.
    const HSharedPtr record = recordOfDataSetFile();
    carried = pr_stampAndWrite(record);
  }
  // A record that could not be stamped and written leaves the version folders in place, so that a
  // later run still finds its source.
  if (!carried) return 0;
  for (const QString &name : names)
    if (QFileInfo::exists(m_baseDir.absoluteFilePath(name)))
      CGlobal::removeFolder(m_baseDir.absoluteFilePath(name));
  return 0;
}

// ---- Start-up flow ----

int CMigrationSequence::migrateDBESXi() {
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  m_version = QLatin1String(kProgramVersion);
  // canonicalFilePath resolves links and gives an empty text when the folder does not exist, which
  // the folder search below relies on.
  const QString engineFolder = QFileInfo(CGlobal::g_engineTmpDir.absolutePath()).canonicalFilePath();
  m_baseDir.setPath(engineFolder);
  // Without its work folder the program looks for no version folders (an
  // empty path would mean the current folder).
  const QStringList names =
      engineFolder.isEmpty() ? QStringList() : getDirectoryList(m_baseDir, QLatin1String(kStoreFileName));
  const HSharedPtr current = recordOfDataSetFile();
  // An existing data-set file ends the flow: it only gets the current version, and neither the
  // store nor the version folders are touched.
  if (!current.isNull()) {
    pr_stampAndWrite(current);
    return 0;
  }
  VLOG_INFO(QStringLiteral("The JSON file is empty"));
  CDBConnectionPool &pool = CDBConnectionPool::getInstance();

  // With no version folder, the record may still lie in the program's own store file. Results
  // here: 1 when the store cannot be set up or the default record cannot be written, otherwise 0.
  if (names.isEmpty()) {
    VLOG_INFO(QStringLiteral("No previous version of VANTIS DB detected to migrate"));
    // A store that could not be made is not read: reading would create its
    // file again.
    if (CGlobal::setDatabase() != 0) return 1;
    pool.setFileName(store::storeFilePath());
    const HSharedPtr record = pr_findStoredRecord();
    if (!record.isNull()) {
      bool ok = false;
      const QString stored = record->getStringMember(QLatin1String(kVersionMember), ok);
      // A record without a version cannot be compared, so it stays in the store and nothing is
      // written.
      if (stored.isEmpty()) {
        VLOG_INFO(QStringLiteral("l_vantisVersionFromDB is empty"));
        return 0;
      }
      VLOG_INFO(QStringLiteral("l_vantisVersionFromDB is %1").arg(stored));
      const QString fromVersion = QString(stored).replace(QLatin1Char('_'), QLatin1Char('.'));
      if (!migrationAllowed(m_version, fromVersion)) {
        VLOG_INFO(QStringLiteral("Migration not allowed from %1 to %2.").arg(fromVersion, m_version));
        return 0;
      }
      VLOG_INFO(QStringLiteral("DB Migration allowed"));
      // The order protects the only copy: the store file is deleted only after the record stands
      // in the data-set file.
      if (pr_stampAndWrite(record) && CGlobal::deleteFile(store::storeFilePath()))
        VLOG_INFO(QStringLiteral("Deleted DB file"));
      return 0;
    }
    VLOG_INFO(QStringLiteral("No entry in the DB..adding default values"));
    // Looked up a second time, so that a record which has appeared since the first look is stamped
    // rather than replaced by defaults.
    const HSharedPtr written = recordOfDataSetFile();
    if (!written.isNull()) {
      VLOG_INFO(QStringLiteral("JSON file is already present, updating the version"));
      pr_stampAndWrite(written);
    } else if (pr_writeDefaultRecord()) {
      VLOG_INFO(QStringLiteral("written to JSON file"));
    } else {
      return 1;
    }
    return 0;
  }

  const QString fromFolder = getCorrectVersionDBFile(names);
  const QString fromVersion = QString(fromFolder).replace(QLatin1Char('_'), QLatin1Char('.'));
  if (!migrationAllowed(m_version, fromVersion)) {
    VLOG_INFO(QStringLiteral("Migration not allowed from %1 to %2.").arg(fromVersion, m_version));
    return 0;
  }
  VLOG_INFO(QStringLiteral("Migration will be done from %1 to %2").arg(fromVersion, m_version));
  const QDir from(m_baseDir.absoluteFilePath(fromFolder));
  pool.setFileName(from.absoluteFilePath(QLatin1String(kStoreFileName)));
  const HSharedPtr record = pr_findStoredRecord();
  // Starts false and turns true only when a record was written or one is already in the data-set
  // file; everything after the check below depends on it.
  bool carried = false;
  if (!record.isNull()) {
    carried = pr_stampAndWrite(record);
  } else {
    VLOG_INFO(QStringLiteral("No entry in the DB..adding default values"));
    if (!recordOfDataSetFile().isNull()) {
      VLOG_INFO(QStringLiteral("VANTIS DB already initialised"));
      carried = true;
    } else if ((carried = pr_writeDefaultRecord())) {
      VLOG_INFO(QStringLiteral("updated the JSON file"));
    }
  }
  // Nothing was written: the key file and the version folders stay as they
  // are, so that the next start carries the record over.
  if (!carried) {
    VLOG_ERROR(QStringLiteral("The credentials were not carried over from %1; the key file and the version "
                              "folders are kept for the next start")
                   .arg(from.absolutePath()));
    pool.reset();
    return 0;
  }
  // The key file moves only together with a record read from the same folder. When the defaults or
  // an already present record are used, the current key file stays.
  if (!record.isNull()) {
    const QString keySource = from.absoluteFilePath(QLatin1String(kKeyFileName));
    if (!QFileInfo::exists(keySource) || !CGlobal::isTrustedPath(keySource))
      VLOG_WARN(QStringLiteral("No usable key file %1; the current key file is kept").arg(keySource));
    else if (copyOwnerOnly(keySource, vantis::rootedPath(kKeyFile), true))
      VLOG_INFO(QStringLiteral("AES file copied successfully"));
    else
      VLOG_ERROR(
          QStringLiteral("Could not copy the key file %1; the current key file is kept").arg(keySource));
  }
  // Renamed so that no later start takes them for version folders again.
  for (const QString &name : names)
    if (QFileInfo::exists(m_baseDir.absoluteFilePath(name)) &&
        !QFileInfo::exists(m_baseDir.absoluteFilePath(name + QStringLiteral("_old"))))
      m_baseDir.rename(name, name + QStringLiteral("_old"));
  pool.reset();
  return 0;
}

// ---- Table copy from an earlier store ----

namespace {

const char kTableMissing[] = "ERROR :: Table %1 does not exist.";

// Runs the statement on the connection and gives it to onRow for every row;
// false (and the missing-table line) when it cannot run.
template <typename OnRow>
bool forEachRow(CDBConnectionPtr &connection, const QString &sql, const QVariantList &values,
                const QString &table, OnRow onRow) {
  // A null connection gives false without a log line; the missing-table line is for statements
  // that could not be prepared or run.
  if (connection.isNull()) return false;
  CDBScopedStatement statement(*connection, sql);
  if (statement) store::bindAll(*statement.get(), values);
  if (!statement || !statement->execute()) {
    VLOG_ERROR(QString::fromLatin1(kTableMissing).arg(table));
    return false;
  }
  // execute already leaves the statement on its first row, so onRow runs before the first nextRow.
  // A column count of 0 means there is no row; the result is still true, so callers must tell an
  // empty result themselves.
  for (bool row = statement->numColumns() > 0; row; row = statement->nextRow()) onRow(*statement.get());
  return true;
}

// Adds a member holding the zero value of a kind; nothing for an unknown one.
void addZeroMember(CHIntent &record, const QString &member, int kind) {
  // The zero value matters less than the kind: later steps ask the structure with hasMember and
  // type which members exist and what they hold.
  if (kind == QMetaType::LongLong)
    record.addModifyMember(member, 0LL);
  else if (kind == QMetaType::Bool)
    record.addModifyMember(member, false);
  else if (kind == QMetaType::Double)
    record.addModifyMember(member, 0.0);
  else if (kind == QMetaType::QString)
    record.addModifyMember(member, QString(QLatin1String("")));
  else if (kind == QMetaType::QStringList)
    record.addModifyMember(member, QStringList());
  else if (kind == CHIntent::m_intlist_id)
    record.addModifyMember(member, IntList());
  else if (kind == CHIntent::m_doublelist_id)
    record.addModifyMember(member, DoubleList());
  else if (kind == CHIntent::m_boollist_id)
    record.addModifyMember(member, BoolList());
  else if (kind == CHIntent::m_hsharedptr_id)
    record.addModifyMember(member, HSharedPtr(new CHIntent()), true);
  else if (kind == CHIntent::m_hintentlist_id)
    record.addModifyMember(member, HIntentList(), true);
}

// Copies a scalar or scalar-list member of the same kind, long long
// members at their full width.
void copyScalar(const CHIntent &from, CHIntent &to, const QString &member, int kind) {
  // The ok flag is not looked at because copyToNewStructure has already checked that both sides
  // hold the same kind. Nested records and record lists match no branch and are handled there.
  bool ok = false;
  if (kind == QMetaType::LongLong)
    to.addModifyMember(member, from.getqlonglongMember(member, ok));
  else if (kind == QMetaType::Bool)
    to.addModifyMember(member, from.getboolMember(member, ok));
  else if (kind == QMetaType::Double)
    to.addModifyMember(member, from.getdoubleMember(member, ok));
  else if (kind == QMetaType::QString)
    to.addModifyMember(member, from.getStringMember(member, ok));
  else if (kind == QMetaType::QStringList)
    to.addModifyMember(member, from.getStringListMember(member, ok));
  else if (kind == CHIntent::m_intlist_id)
    to.addModifyMember(member, from.getIntListMember(member, ok));
  else if (kind == CHIntent::m_doublelist_id)
    to.addModifyMember(member, from.getDoubleListMember(member, ok));
  else if (kind == CHIntent::m_boollist_id)
    to.addModifyMember(member, from.getBoolListMember(member, ok));
}

// True when a nested record of the tree already has a row id.
bool holdsStoredNested(const CHIntent &record) {
  // An h_id of -1 marks a record not yet stored. The search goes down through single records and
  // lists at any depth; the h_id of the outermost record itself is not looked at.
  bool ok = false;
  for (const QString &member : record.getMemberList()) {
    HIntentList children;
    if (record.type(member) == CHIntent::m_hsharedptr_id)
      children << record.getHIntentMember(member, ok);
    else if (record.type(member) == CHIntent::m_hintentlist_id)
      children = record.getHIntentListMember(member, ok);
    for (const HSharedPtr &child : children) {
      if (child.isNull()) continue;
      if (child->getqlonglongMember(QStringLiteral("h_id"), ok) != -1 || holdsStoredNested(*child))
        return true;
    }
  }
  return false;
}

}  // namespace

bool CMigrationSequence::getDataFromDB(HIntentList &records) {
  const QString table = QLatin1String(kRecordClass);
  CDBConnectionPtr connection = CDBConnectionPool::getInstance().popDBConnection();
  // A null structure means that the table is missing or unreadable. Nothing is then added to
  // records, yet the result is true, so callers have to look at the list.
  const HSharedPtr structure = createTableStructure(table, connection);
  if (!structure.isNull()) {
    // Named before the rows are read, so that the clones can carry the table name;
    // copyToNewStructure later finds a record's structure by getName.
    structure->setName(table);
    populateDataFromDB(table, structure, connection, records);
    // The first structure cached for a table stays.
    if (!m_structures.contains(table)) m_structures.insert(table, structure);
  }
  CDBConnectionPool::getInstance().pushDBConnection(connection, true);
  return true;
}

HSharedPtr CMigrationSequence::createTableStructure(const QString &table, CDBConnectionPtr &connection) {
  // A table name cannot be bound as a parameter and ends up in the statement text, so it is
  // checked before any statement is built.
  if (!store::isStoreName(table)) {
    store::refuseName(QStringLiteral("table name"), table);
    return HSharedPtr();
  }
  HSharedPtr structure(new CHIntent());
  // SQLite answers table_info for an unknown table with no rows instead of an error, so a missing
  // table shows only by this flag staying false.
  bool anyRow = false;
  const bool ran = forEachRow(connection, QStringLiteral("pragma table_info( %1 )").arg(store::quoted(table)),
                              {}, table, [&](const CDBStatement &row) {
                                anyRow = true;
                                bool ok = false;
                                QString member;
                                QString kind;
                                const QString column =
                                    row.getText(store::columnIndex(row, QStringLiteral("name")), ok);
                                // Column names carry both member and kind: h_id_h_LONGLONG holds
                                // the member h_id. A column whose name does not split that way
                                // gets no member.
                                if (store::splitColumnName(column, member, kind))
                                  addZeroMember(*structure, member, CHIntent::stringToType(kind));
                              });
  if (!ran) return HSharedPtr();
  if (!anyRow) {
    VLOG_ERROR(QString::fromLatin1(kTableMissing).arg(table));
    return HSharedPtr();
  }
  return structure;
}

HSharedPtr CMigrationSequence::getStructure(const QString &table) const {
  // Null for a table whose structure has not been cached yet; nothing is read from the store here.
  return m_structures.value(table);
}

QList<long long> CMigrationSequence::getallIds(const QString &table, CDBConnectionPtr &connection) {
  // All ids are gathered before any row is loaded, so the id statement is finished when
  // populateData runs its own on the same connection. A failed query gives the same empty list as
  // an empty table.
  QList<long long> ids;
  if (!store::isStoreName(table)) return ids;
  forEachRow(connection, QStringLiteral("select \"h_id_h_LONGLONG\" from %1").arg(store::quoted(table)), {},
             table, [&ids](const CDBStatement &row) {
               bool ok = false;
               const long long id = row.getInt64(0, ok);
               if (ok) ids << id;
             });
  return ids;
}

void CMigrationSequence::populateDataFromDB(const QString &table, HSharedPtr structure,
                                            CDBConnectionPtr &connection, HIntentList &records) {
  for (const long long id : getallIds(table, connection)) {
    // Each row fills its own clone, which leaves the shared structure with its zero values for the
    // next row.
    const HSharedPtr record(structure->clone());
    if (!populateData(table, record, connection, static_cast<int>(id))) continue;
    populatePolyMorphicInfo(table, record, connection);
    records << record;
  }
}

bool CMigrationSequence::populateData(const QString &table, HSharedPtr record, CDBConnectionPtr &connection,
                                      int rowId) {
  if (record.isNull() || !store::isStoreName(table)) return false;
  const QString all = QStringLiteral("select * from %1").arg(store::quoted(table));
  // A rowId of -1 selects the whole table; every row then writes into the same record, so the last
  // row's values remain. Any other id is bound as ?1. The result is true even when no row matched.
  const QString sql = rowId == -1 ? all : all + QStringLiteral(" where \"h_id_h_LONGLONG\"=?1");
  const QVariantList values = rowId == -1 ? QVariantList() : QVariantList{rowId};
  return forEachRow(connection, sql, values, table, [&record](const CDBStatement &row) {
    for (int column = 0; column < row.numColumns(); ++column) {
      QString member;
      QString kind;
      // Columns unknown to the record are skipped, so a table may hold more columns than the
      // structure has members.
      if (!store::splitColumnName(row.columnName(column), member, kind) || !record->hasMember(member))
        continue;
      // Nested records come from the link table, never from the class name.
      if (CHIntent::stringToType(kind) != CHIntent::m_hsharedptr_id)
        store::setFromColumn(*record, member, kind, row, column);
    }
  });
}

bool CMigrationSequence::populatePolyMorphicInfo(const QString &table, HSharedPtr record,
                                                 CDBConnectionPtr &connection) {
  if (record.isNull() || !store::isStoreName(table)) return false;
  bool ok = false;
  const long long rowId = record->getqlonglongMember(QStringLiteral("h_id"), ok);
  struct Link {
    int childId;
    QString childType;
    QString childName;
  };
  // The link rows are collected first and the children loaded afterwards, so no second query runs
  // while the link statement is still open.
  QList<Link> links;
  const bool ran = forEachRow(
      connection,
      QStringLiteral("select * from %1 where parent_id = ?1").arg(store::quoted(table + "_polymorphic")),
      {rowId}, table, [&links](const CDBStatement &row) {
        bool read = false;
        links << Link{row.getInt(store::columnIndex(row, QStringLiteral("child_id")), read),
                      row.getText(store::columnIndex(row, QStringLiteral("child_type")), read),
                      row.getText(store::columnIndex(row, QStringLiteral("child_name")), read)};
      });
  if (!ran) return false;
  for (const Link &link : links) {
    const HSharedPtr structure = m_structures.value(link.childType);
    if (structure.isNull()) continue;
    const HSharedPtr child(structure->clone());
    populateData(link.childType, child, connection, link.childId);
    // The parent's own member decides how the child is attached: a single record is set, a record
    // list is appended to in the order of the link rows. A member of another kind takes no child.
    const int kind = record->type(link.childName);
    if (kind == m_recordTypeId)
      record->addModifyMember(link.childName, child, true);
    else if (kind == m_recordListTypeId)
      record->append(link.childName, child, true);
  }
  return true;
}

HSharedPtr CMigrationSequence::copyToNewStructure(HSharedPtr record, CDBConnectionPtr &connection) {
  if (record.isNull()) return HSharedPtr();
  const QString table = record->getName();
  // A cached structure is used when there is one; otherwise it is read from the table named like
  // the record and cached, so each table is read at most once for a run of records.
  HSharedPtr structure = m_structures.value(table);
  if (structure.isNull()) {
    structure = createTableStructure(table, connection);
    if (structure.isNull()) return HSharedPtr();
    structure->setName(table);
    m_structures.insert(table, structure);
  }
  const HSharedPtr copy(structure->clone());
  copy->enableActiveRecord();
  bool ok = false;
  for (const QString &member : copy->getMemberList()) {
    const int kind = copy->type(member);
    // A member that the source lacks or holds as another kind keeps the structure's zero value: a
    // number member whose source is text stays 0.
    if (record->type(member) != kind) continue;
    if (kind == m_recordTypeId) {
      const HSharedPtr nested = copyToNewStructure(record->getHIntentMember(member, ok), connection);
      // One nested record that cannot be shaped, a null one included, makes the whole result null,
      // so that no partly filled copy reaches save. The list branch follows the same rule.
      if (nested.isNull()) return HSharedPtr();
      copy->addModifyMember(member, nested, true);
    } else if (kind == m_recordListTypeId) {
      HIntentList elements;
      for (const HSharedPtr &element : record->getHIntentListMember(member, ok)) {
        const HSharedPtr shaped = copyToNewStructure(element, connection);
        if (shaped.isNull()) return HSharedPtr();
        elements << shaped;
      }
      copy->addModifyMember(member, elements, true);
    } else {
      copyScalar(*record, *copy, member, kind);
    }
  }
  return copy;
}

bool CMigrationSequence::transferData() {
  // This connection is not given back to the pool.
  CDBConnectionPtr connection = CDBConnectionPool::getInstance().popDBConnection();
  for (const HSharedPtr &record : m_records) {
    const HSharedPtr copy = copyToNewStructure(record, connection);
    // copyScalar has also copied h_id from the source, so the copy is reset before save, which
    // refuses nested records whose h_id is not -1.
    if (!copy.isNull()) copy->resetActiveRecord();
    const QString name = record.isNull() ? QString() : record->getName();
    // The -1 and the empty table name mark a top-level record without a parent. The first failure
    // ends the transfer; records saved before it are not undone here.
    if (copy.isNull() || save(copy, connection, -1, QString()) == 0) {
      VLOG_ERROR(QStringLiteral("ERROR :: to save data for %1").arg(name));
      return false;
    }
    VLOG_INFO(QStringLiteral("Successfully transfered and saved data for %1").arg(name));
  }
  return true;
}

int CMigrationSequence::save(HSharedPtr record, CDBConnectionPtr &connection, int parentId,
                             const QString &parentTable) {
  // A nested record that already has a row id belongs to another store.
  if (record.isNull() || holdsStoredNested(*record)) return 0;
  // The result is that of save_internal; 0 is also what a refused record gives, and transferData
  // reads it as failure.
  return record->save_internal(connection, parentId, parentTable);
}

bool CMigrationSequence::addToPolymorphicTable(CDBConnectionPtr &connection, HSharedPtr nested,
                                               const QString &parentTable, int parentId,
                                               const QString &member) {
  bool ok = false;
  // Only a nested record that is not stored yet, with h_id -1, may be entered under a parent.
  if (nested.isNull() || nested->getqlonglongMember(QStringLiteral("h_id"), ok) != -1) return false;
  return nested->addToPolymorphicTable(connection, nested, parentTable, parentId, member);
}

bool CMigrationSequence::bindValue(const QString &member, int index, CDBStatement *statement,
                                   HSharedPtr record) {
  // The null check comes first, so a missing record gives false instead of being dereferenced.
  return !record.isNull() && record->bindValue(member, index, statement, nullptr);
}

QString CMigrationSequence::makeColumnName(HSharedPtr record, const QString &member) {
  return record.isNull() ? QString() : record->makeColumnName(member, nullptr);
}

namespace {

// The record-type statement operations, with this class's name as prefix.
CHIntent &statementRunner() {
  // Built on the first call and shared by all objects of this class; the three methods below pass
  // in the connection, so it is the caller's connection they act on.
  static CHIntent runner(QStringLiteral("CMigrationSequence"));
  return runner;
}

}  // namespace

bool CMigrationSequence::sqlTransaction(CDBConnectionPtr &connection, bool begin) {
  return statementRunner().sqlTransaction(connection, begin);
}

bool CMigrationSequence::rollBack(CDBConnectionPtr &connection) {
  return statementRunner().rollBack(connection);
}

bool CMigrationSequence::executeStatement(CDBConnectionPtr &connection, const QString &sql,
                                          bool rollBackOnFailure) {
  return statementRunner().executeStatement(connection, sql, rollBackOnFailure);
}
