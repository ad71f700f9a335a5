// The SQLite layer: connections, statements, the pool, and the busy retry
// against another process that holds the store locked. Everything runs on
// real database files in a temporary folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "CDBConnection.h"
#include "CDBConnectionPool.h"
#include "Clock.h"
#include "DbTestSupport.h"
#include "LockHolderSupport.h"
#include "TestSupport.h"

using vantis::test::printedBy;
using vantis::test::ScopedEnv;
using vantis::test::TempDir;

namespace {

QString qs(const std::string &text) {
  return QString::fromStdString(text);
}

// A failed stat gives 0, so a missing file fails every comparison with 0600 instead of slipping
// through. The mask drops the file-type bits and keeps the permission bits: a regular file's
// 0100600 becomes 0600.
mode_t modeOf(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One statement that must succeed on the connection.
void run(CDBConnection &connection, const char *sql) {
  CDBScopedStatement statement(connection, QString::fromLatin1(sql));
  // A failed ASSERT returns from run() alone; the calling test is marked failed but carries on
  // with its next line.
  ASSERT_TRUE(statement);
  ASSERT_TRUE(statement->execute()) << sql;
}

// The pool is a single instance shared by the tests of this process, so whatever a test attached
// or left idle has to be reset before the next one. TearDown() runs before the fixture's members
// are destroyed, so the pool is reset while m_dir still exists.
class DBTest : public ::testing::Test {
 protected:
  void TearDown() override { CDBConnectionPool::getInstance().reset(); }
  TempDir m_dir{"vantis-db"};
  // Must stay declared after m_dir: members are initialized in declaration order and this one
  // calls m_dir.file().
  std::string m_file = m_dir.file("store.pdb");
};

}  // namespace

// ---- Connections ----

TEST_F(DBTest, EmptyNameNeverOpensAndStatementsAreRefused) {
  CDBConnection connection;
  // The empty capture is part of the check: a connection without a file name fails to open
  // silently, unlike a failed open of a named file, which prints an error.
  EXPECT_EQ(printedBy([&] { EXPECT_FALSE(connection.initDB()); }), "");
  EXPECT_FALSE(connection.isIntialized());
  CDBStatement *statement = nullptr;
  EXPECT_EQ(printedBy([&] { statement = connection.createStatement(QStringLiteral("SELECT 1")); }),
            "ERROR :: Database not yet initialized");
  EXPECT_EQ(statement, nullptr);
}

TEST_F(DBTest, StoreFileIsOwnerOnlyFromTheStartAndOnEveryOpen) {
  const mode_t oldMask = ::umask(0);  // what the process's mask would let through
  {
    CDBConnection connection(qs(m_file));
    ASSERT_TRUE(connection.initDB());
    run(connection, "CREATE TABLE t (a INTEGER)");
    // The explicit transaction keeps the rollback journal on disk between the INSERT and the
    // COMMIT. Under autocommit it would be gone before its mode could be read.
    run(connection, "BEGIN");
    run(connection, "INSERT INTO t VALUES (1)");
    // The journal of an open transaction carries the store's content too.
    EXPECT_EQ(modeOf(m_file + "-journal"), 0600u);
    run(connection, "COMMIT");
  }
  ::umask(oldMask);
  EXPECT_EQ(modeOf(m_file), 0600u);
  // Widens the mode by hand, so that the 0600 found below can only come from opening a file that
  // already exists, not from creating it.
  ASSERT_EQ(::chmod(m_file.c_str(), 0644), 0);
  CDBConnection again(qs(m_file));
  ASSERT_TRUE(again.initDB());
  EXPECT_EQ(modeOf(m_file), 0600u);
}

TEST_F(DBTest, SecondOpenIsRefusedAndLeavesTheConnectionOpen) {
  CDBConnection connection(qs(m_file));
  ASSERT_TRUE(connection.initDB());
  EXPECT_FALSE(connection.initDB());
  // Shows that the refused second open did not close or replace the working handle.
  run(connection, "CREATE TABLE t (a)");
}

TEST_F(DBTest, FailedOpenIsReportedAndItsStatementsFail) {
  CDBConnection connection(qs(m_dir.file("missing/folder/store.pdb")));
  const std::string opened = printedBy([&] { EXPECT_FALSE(connection.initDB()); });
  EXPECT_EQ(opened, "ERROR 14 :: unable to open database file\n");
  // isIntialized() is true even though initDB() failed, so it does not tell a caller that the file
  // was opened. Statements can still be created on such a connection; the failure shows again when
  // one is executed.
  EXPECT_TRUE(connection.isIntialized());
  CDBScopedStatement statement(connection, QStringLiteral("SELECT 1"));
  ASSERT_TRUE(statement);
  EXPECT_NE(
      printedBy([&] { EXPECT_FALSE(statement->execute()); }).find("Error while executing the statement  "),
      std::string::npos);
}

// ---- Statements ----

TEST_F(DBTest, StatementRunsOnceAndReportsEveryFailure) {
  CDBConnection connection(qs(m_file));
  ASSERT_TRUE(connection.initDB());
  CDBScopedStatement once(connection, QStringLiteral("SELECT 1"));
  ASSERT_TRUE(once->execute());
  EXPECT_EQ(once->getStatus(), SQLITE_ROW);
  // The refused second execute() leaves the status of the first in place, which is why the message
  // carries 100, the value of SQLITE_ROW, and its text rather than an error code.
  EXPECT_EQ(printedBy([&] { EXPECT_FALSE(once->execute()); }),
            "Error while executing the statement  100 :: another row available\n");

  CDBScopedStatement broken(connection, QStringLiteral("SELEC nonsense"));
  // The syntax error is already in the status before execute() is called, so a caller can detect a
  // bad statement early.
  EXPECT_EQ(broken->getStatus(), SQLITE_ERROR);
  EXPECT_FALSE(broken->bindInt(1, 5));  // a broken statement binds nothing
  EXPECT_EQ(printedBy([&] { EXPECT_FALSE(broken->execute()); }),
            "Error while executing the statement  1 :: near \"SELEC\": syntax error\n");
  EXPECT_EQ(printedBy([&] { broken->printStatusMsg(QStringLiteral("CThing")); }),
            "CThing Error 1 :: near \"SELEC\": syntax error\n");
}

TEST_F(DBTest, ColumnsOfRowsNullsAndEmptyResults) {
  CDBConnection connection(qs(m_file));
  ASSERT_TRUE(connection.initDB());
  run(connection, "CREATE TABLE t (i INTEGER, d DOUBLE, s TEXT, b BLOB)");
  {
    CDBScopedStatement insert(connection, QStringLiteral("INSERT INTO t VALUES (:i, :d, :s, :b)"));
    // SQLite numbers parameters from 1, so 0 can mean "no such name" without clashing with a real
    // index.
    EXPECT_EQ(insert->bindParameterIndex(QStringLiteral(":absent")), 0);
    // The value does not fit 32 bits: cut down to an int it would come back as 705032704, so the
    // comparison below catches any narrowing on the way in or out.
    ASSERT_TRUE(insert->bindInt64(insert->bindParameterIndex(QStringLiteral(":i")), 5000000000LL));
    ASSERT_TRUE(insert->bindDouble(insert->bindParameterIndex(QStringLiteral(":d")), 2.5));
    ASSERT_TRUE(insert->bindString(insert->bindParameterIndex(QStringLiteral(":s")), QStringLiteral("grün")));
    // The blob starts with a NUL byte and its length is passed explicitly. Code that treated it as
    // a C string would store nothing, while the expected result is both bytes.
    ASSERT_TRUE(insert->bindBLOB(insert->bindParameterIndex(QStringLiteral(":b")), "\0x", 2));
    ASSERT_TRUE(insert->execute());
  }
  run(connection, "INSERT INTO t VALUES (NULL, NULL, NULL, NULL)");
  // Without the ORDER BY, SQL promises no row order, and the checks need the filled row first and
  // the NULL row second.
  CDBScopedStatement select(connection, QStringLiteral("SELECT i, d, s, b FROM t ORDER BY rowid"));
  ASSERT_TRUE(select->execute());
  ASSERT_EQ(select->numColumns(), 4);
  bool ok = false;
  EXPECT_EQ(select->columnName(2), QStringLiteral("s"));
  EXPECT_EQ(select->columnType(0), SQLITE_INTEGER);
  EXPECT_EQ(select->getInt64(0, ok), 5000000000LL);
  EXPECT_DOUBLE_EQ(select->getDouble(1, ok), 2.5);
  EXPECT_EQ(select->getText(2, ok), QStringLiteral("grün"));
  EXPECT_EQ(select->getBLOB(3, ok), QByteArray("\0x", 2));
  // Column indexes start at 0, so with four columns 4 is the first invalid one. QString() compares
  // equal to an empty string, so only the ok flag tells this case from the NULL column read below,
  // where ok is true.
  EXPECT_EQ(select->getText(4, ok), QString());  // past the last column
  EXPECT_FALSE(ok);
  ASSERT_TRUE(select->nextRow());
  EXPECT_EQ(select->getText(2, ok), QStringLiteral(""));  // NULL reads as empty text
  EXPECT_TRUE(ok);
  EXPECT_FALSE(select->nextRow());
  EXPECT_EQ(select->getStatus(), SQLITE_DONE);

  CDBScopedStatement none(connection, QStringLiteral("SELECT s FROM t WHERE 0"));
  ASSERT_TRUE(none->execute());
  // Finding no row is not a failure: execute() succeeds, but numColumns() is 0 even though the
  // query names a column, and reading column 0 clears ok.
  EXPECT_EQ(none->numColumns(), 0);
  EXPECT_EQ(none->getText(0, ok), QString());
  EXPECT_FALSE(ok);
}

TEST_F(DBTest, DeletingStatements) {
  CDBConnection connection(qs(m_file));
  ASSERT_TRUE(connection.initDB());
  CDBStatement *statement = connection.createStatement(QStringLiteral("SELECT 1"));
  CDBStatement *other = connection.createStatement(QStringLiteral("SELECT 2"));
  EXPECT_EQ(other->id(), statement->id() + 1);
  ASSERT_TRUE(connection.deleteStatement(&statement));
  EXPECT_EQ(statement, nullptr);
  EXPECT_EQ(printedBy([&] { EXPECT_FALSE(connection.deleteStatement(&statement)); }),
            "ERROR :: Database not yet initialized");
  // Built directly instead of through createStatement(), so the connection does not count it as
  // its own. deleteStatement() has to refuse it and leave the pointer alone; deleting it would
  // free an object that lives on the stack.
  CDBStatement stranger(QStringLiteral("SELECT 3"), &connection);
  CDBStatement *strangerPointer = &stranger;
  EXPECT_FALSE(connection.deleteStatement(&strangerPointer));  // not one of this connection's
  EXPECT_EQ(strangerPointer, &stranger);
  // The statement in other is still undeleted at this point, and cleanUpDB() succeeds all the
  // same.
  EXPECT_TRUE(connection.cleanUpDB());
  EXPECT_FALSE(connection.isIntialized());
}

TEST_F(DBTest, BackupCopiesTheWholeStoreOwnerOnly) {
  CDBConnection connection(qs(m_file));
  ASSERT_TRUE(connection.initDB());
  run(connection, "CREATE TABLE t (a TEXT)");
  run(connection, "INSERT INTO t VALUES ('kept')");
  EXPECT_EQ(connection.backupDB(QString()), 1);
  const std::string copy = m_dir.file("copy.pdb");
  ASSERT_EQ(connection.backupDB(qs(copy)), SQLITE_OK);
  // Checked before the copy is opened, because initDB() itself narrows a file to 0600 and would
  // hide a backup created with wider permissions.
  EXPECT_EQ(modeOf(copy), 0600u);
  CDBConnection reader(qs(copy));
  ASSERT_TRUE(reader.initDB());
  CDBScopedStatement select(reader, QStringLiteral("SELECT a FROM t"));
  ASSERT_TRUE(select->execute());
  bool ok = false;
  EXPECT_EQ(select->getText(0, ok), QStringLiteral("kept"));
}

TEST_F(DBTest, CountersArePrinted) {
  CDBConnection connection(qs(m_file));
  EXPECT_EQ(printedBy([&] { connection.printDBStatus(); }), "Database not yet initialized");
  ASSERT_TRUE(connection.initDB());
  const std::string perConnection = printedBy([&] { connection.printDBStatus(); });
  // rfind() with position 0 only tests the prefix. The counters that follow vary from run to run,
  // so just the heading is compared.
  EXPECT_EQ(
      perConnection.rfind("Database usage statistics for file " + m_file + "\n" + std::string(41, '-'), 0),
      0u);
  EXPECT_NE(perConnection.find("Cache write :: pCurrent="), std::string::npos);
  const std::string process = printedBy([] { CDBConnection::printSQLliteStatus(); });
  EXPECT_EQ(
      process.rfind("SQLlite usage statistics\n" + std::string(27, '-') + "\nMemory used :: pCurrent=", 0),
      0u);
}

// ---- The pool ----

TEST_F(DBTest, PoolReusesIdleConnectionsFirstInFirstOut) {
  CDBConnectionPool &pool = CDBConnectionPool::getInstance();
  pool.setFileName(qs(m_file));
  const CDBConnectionPtr first = pool.popDBConnection();
  const CDBConnectionPtr second = pool.popDBConnection();
  ASSERT_NE(first, second);
  EXPECT_TRUE(first->isIntialized());
  // The second argument decides what happens to the connection: false keeps it for reuse, true
  // drops it, as the idle count of 0 at the end shows.
  pool.pushDBConnection(first, false);
  pool.pushDBConnection(second, false);
  // Pushed as first, second and popped in the same order; a stack would hand out second here.
  EXPECT_EQ(pool.popDBConnection(), first);
  EXPECT_EQ(pool.popDBConnection(), second);
  pool.pushDBConnection(second, true);
  EXPECT_EQ(pool.idleCount(), 0);
}

TEST_F(DBTest, PoolNeverHandsOutAConnectionToAPreviousFile) {
  CDBConnectionPool &pool = CDBConnectionPool::getInstance();
  pool.setFileName(qs(m_file));
  // Two connections are taken to cover both moments: old lies idle in the pool when the file
  // changes, while alsoOld is still in use and comes back afterwards.
  const CDBConnectionPtr old = pool.popDBConnection();
  const CDBConnectionPtr alsoOld = pool.popDBConnection();
  pool.pushDBConnection(old, false);
  const std::string other = m_dir.file("bundle.pdb");
  pool.setFileName(qs(other));
  EXPECT_EQ(pool.popDBConnection()->getFileName(), qs(other));
  // A connection to the old file given back later is not kept either.
  pool.pushDBConnection(alsoOld, false);
  // The connection popped for the new file was never given back, so the count would be 1 if
  // alsoOld had been kept.
  EXPECT_EQ(pool.idleCount(), 0);
  // Attaching nothing gives connections that do not open.
  EXPECT_EQ(printedBy([&] { pool.setFileName(QString()); }), "Failed to enable WAL journal mode\n");
  EXPECT_FALSE(pool.popDBConnection()->isIntialized());
}

TEST_F(DBTest, AttachingAFileInAMissingFolderIsReported) {
  const std::string printed =
      printedBy([&] { CDBConnectionPool::getInstance().setFileName(qs(m_dir.file("no/such/store.pdb"))); });
  // One failure, reported at three levels: the open (14, SQLITE_CANTOPEN), the statement run on
  // that connection (21, SQLITE_MISUSE, beside the text of the failed open), and the attaching
  // itself.
  EXPECT_EQ(printed,
            "ERROR 14 :: unable to open database file\n"
            "Error while executing the statement  21 :: unable to open database file\n"
            "Failed to enable WAL journal mode\n");
}

TEST_F(DBTest, AttachingTurnsAWalStoreBackToARollbackJournal) {
  {
    // WAL mode is recorded in the database file and outlives the connection that set it. The inner
    // scope closes this connection first, since SQLite can leave WAL only when no other connection
    // has the store open.
    CDBConnection connection(qs(m_file));
    ASSERT_TRUE(connection.initDB());
    run(connection, "PRAGMA journal_mode = WAL");
    run(connection, "CREATE TABLE t (a)");
  }
  CDBConnectionPool &pool = CDBConnectionPool::getInstance();
  EXPECT_EQ(printedBy([&] { pool.setFileName(qs(m_file)); }), "");
  const CDBConnectionPtr connection = pool.popDBConnection();
  CDBScopedStatement mode(*connection, QStringLiteral("PRAGMA journal_mode"));
  ASSERT_TRUE(mode->execute());
  bool ok = false;
  EXPECT_EQ(mode->getText(0, ok), QStringLiteral("delete"));
}

// ---- Busy store ----

namespace {

// Another process that holds an exclusive lock on the store: it locks,
// says so through a pipe, and keeps the lock until the parent closes the
// other pipe.
class LockingProcess {
 public:
  explicit LockingProcess(const std::string &file) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    m_pid = ::fork();
    // The child leaves through _exit() on every path, so it never returns into the test or runs
    // the parent's destructors and exit handlers.
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // The database is opened after the fork because a SQLite connection must not be carried
      // across one, and because file locks belong to the process that takes them.
      sqlite3 *db = nullptr;
      // EXCLUSIVE takes the lock at once; a plain BEGIN would hold none until the first read or
      // write.
      if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        ::_exit(2);
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
      char ignored = 0;
      // Nothing is ever written to this pipe. The read blocks until the last write end closes and
      // then returns 0, which is why the child first closes its own copy of release[1]; otherwise
      // it would wait forever.
      while (::read(release[0], &ignored, 1) > 0) {
      }
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    m_release = release[1];
    char byte = 0;
    // Blocks until the child reports. If the child exits early, its end of the pipe closes, read()
    // returns 0 and locked() stays false, so the test fails its assertion instead of hanging.
    m_locked = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockingProcess() { release(); }
  bool locked() const { return m_locked; }
  // Lets the lock go: returns once the child has ended.
  void release() {
    // The order matters: closing the pipe is what lets the child finish, so waiting for it first
    // would never return. Both members are then set to -1, which makes a second call, such as the
    // destructor's after an explicit release(), do nothing.
    if (m_release >= 0) ::close(m_release);
    m_release = -1;
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_release = -1;
  bool m_locked = false;
};

long long realMsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

TEST_F(DBTest, BusyStoreIsWaitedForUntilTheLockGoes) {
  // The 30 s of retries in real time: the lock goes long before.
  const ScopedEnv scale("VANTIS_TIME_SCALE", "1");
  CDBConnection connection(qs(m_file));
  ASSERT_TRUE(connection.initDB());
  run(connection, "CREATE TABLE t (a)");
  LockingProcess other(m_file);
  ASSERT_TRUE(other.locked());
  // Declines every wait, as no handler does, and tells that an attempt met
  // the lock.
  std::atomic<bool> metTheLock{false};
  sqlite3_busy_handler(
      connection.getDatabaseHandle(),
      [](void *met, int) {
        // SQLite takes a plain function pointer, so the lambda cannot capture and receives the
        // flag through the void pointer instead. Returning 0 makes SQLite give up at once with
        // SQLITE_BUSY, leaving the retrying to execute().
        static_cast<std::atomic<bool> *>(met)->store(true);
        return 0;
      },
      &metTheLock);
  // Declared after metTheLock and other, and so destroyed before them, because its two lambdas
  // hold references to both.
  const vantis::test::ReleaseOnceSeen release([&metTheLock]() { return metTheLock.load(); },
                                              [&other]() { other.release(); });
  CDBScopedStatement insert(connection, QStringLiteral("INSERT INTO t VALUES (1)"));
  // The lock is released only after an attempt has run into it, so success here means that
  // execute() tried again after a busy result.
  EXPECT_TRUE(insert->execute());
  EXPECT_TRUE(release.done()) << "the insert went through only after the other process let go";
  EXPECT_TRUE(metTheLock.load());
}

TEST_F(DBTest, BusyStoreIsReportedOnceTheRetryBoundIsReached) {
  // 30 s of logical waiting take 300 ms at this scale.
  const ScopedEnv scale("VANTIS_TIME_SCALE", "100");
  CDBConnection connection(qs(m_file));
  ASSERT_TRUE(connection.initDB());
  run(connection, "CREATE TABLE t (a)");
  // Held to the end of the test, so no retry can succeed and execute() has to run into its limit.
  const LockingProcess other(m_file);
  ASSERT_TRUE(other.locked());
  const auto start = std::chrono::steady_clock::now();
  CDBScopedStatement insert(connection, QStringLiteral("INSERT INTO t VALUES (1)"));
  const std::string printed = printedBy([&] { EXPECT_FALSE(insert->execute()); });
  const long long waited = realMsSince(start);
  EXPECT_EQ(insert->getStatus(), SQLITE_BUSY);
  EXPECT_EQ(printed, "Error while executing the statement  5 :: database is locked\n");
  // The limit of 30000 ms divided by the scale of 100 is 300 ms: finishing sooner would mean
  // giving up early. The upper bound of 5 s leaves room for a slow machine yet still fails if the
  // wait ignores the scale and takes the full 30 s.
  EXPECT_GE(waited, CDBStatement::kBusyRetryLimitMs / 100);
  EXPECT_LT(waited, 5000);
}
