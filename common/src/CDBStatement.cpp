/*
 * Takes one SQL statement from compilation to its last row, with m_status deciding at each stage
 * what may still happen. The order is init, binds, execute, then column reads and nextRow.
 * SQLITE_OK admits binds and the first step, SQLITE_ROW admits column reads and further steps, and
 * other codes stop both. A caller may thus skip the check after each bind, because execute refuses
 * to run and prints the failure.
 */
#include "CDBStatement.h"

#include <sqlite3.h>

#include <cstdio>
#include <random>

#include "CDBConnection.h"
#include "Clock.h"

namespace {

// Each wait between busy attempts is a random 0..249 ms, so that processes
// that collide do not retry in step.
constexpr int kBusyWaitSpreadMs = 250;

// The generator is seeded once per thread, so threads need no lock and follow their own sequences.
int randomBusyWaitMs() {
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<int>(generator() % kBusyWaitSpreadMs);
}

bool isBusy(int code) {
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

sqlite3 *handleOf(const CDBConnection *connection) {
  return connection == nullptr ? nullptr : connection->getDatabaseHandle();
}

const char *errorTextOf(const CDBConnection *connection) {
  sqlite3 *handle = handleOf(connection);
  // sqlite3_errmsg gives "out of memory" for a null handle; say what is true.
  return handle == nullptr ? "database not open" : sqlite3_errmsg(handle);
}

}  // namespace

CDBStatement::CDBStatement() = default;

CDBStatement::CDBStatement(const QString &sql, CDBConnection *connection)
    : m_sql(sql.toUtf8()), mp_connection(connection) {}

// Must run while the connection is still open, since finalizing uses the database handle.
CDBStatement::~CDBStatement() {
  if (mp_statement != nullptr) sqlite3_finalize(mp_statement);
}

bool CDBStatement::init() {
  sqlite3 *handle = handleOf(mp_connection);
  if (handle == nullptr) {
    m_status = SQLITE_MISUSE;
    return false;
  }
  // The length counts the terminating NUL, which spares SQLite a copy of the text. With no tail
  // pointer, only the first statement in the text is compiled. Empty SQL gives SQLITE_OK with a
  // null statement, so later checks must test the pointer too.
  m_status = sqlite3_prepare_v2(handle, m_sql.constData(), m_sql.size() + 1, &mp_statement, nullptr);
  return m_status == SQLITE_OK;
}

int CDBStatement::pr_stepWithBusyRetry() {
  const vantis::ElapsedTimer waited;
  int code = sqlite3_step(mp_statement);
  // The limit is tested before the sleep, so the total can pass it slightly: busy at 29,990 ms
  // with a 200 ms wait means one more step at about 30,190 ms, whose code is returned even if
  // still busy.
  while (isBusy(code) && !waited.hasExpired(kBusyRetryLimitMs)) {
    vantis::sleepMilliseconds(randomBusyWaitMs());
    code = sqlite3_step(mp_statement);
  }
  return code;
}

bool CDBStatement::execute() {
  // After a first step the status is no longer SQLITE_OK, so a second execute fails here instead
  // of running the SQL again.
  if (m_status == SQLITE_OK && mp_statement != nullptr) {
    m_status = pr_stepWithBusyRetry();
    if (m_status == SQLITE_OK || m_status == SQLITE_DONE) {
      m_columnCount = 0;
      return true;
    }
    if (m_status == SQLITE_ROW) {
      m_columnCount = sqlite3_data_count(mp_statement);
      return true;
    }
  }
  std::printf("Error while executing the statement  %d :: %s\n", m_status, errorTextOf(mp_connection));
  return false;
}

bool CDBStatement::nextRow() {
  // SQLITE_DONE must stop here: stepping a finished statement again can restart it from the
  // beginning. Unlike execute, this step does not retry when busy.
  if ((m_status != SQLITE_ROW && m_status != SQLITE_OK) || mp_statement == nullptr) return false;
  m_status = sqlite3_step(mp_statement);
  if (m_status == SQLITE_ROW) {
    m_columnCount = sqlite3_data_count(mp_statement);
    return true;
  }
  m_columnCount = 0;
  if (m_status == SQLITE_DONE) return false;
  std::printf("Failed getting the next row %d :: %s\n", m_status, errorTextOf(mp_connection));
  return false;
}

// ---- Columns of the current row ----

bool CDBStatement::pr_columnReadable(int index) const {
  // Columns count from 0, parameters from 1: a row of three columns accepts 0 to 2.
  return m_status == SQLITE_ROW && index >= 0 && index < m_columnCount && mp_statement != nullptr;
}

QString CDBStatement::columnName(int index) const {
  if (!pr_columnReadable(index)) return QString();
  return QString::fromLatin1(sqlite3_column_name(mp_statement, index));
}

int CDBStatement::columnType(int index) const {
  // 0 is none of SQLite's type codes, which run from 1 to 5, so it marks an unreadable column.
  return pr_columnReadable(index) ? sqlite3_column_type(mp_statement, index) : 0;
}

// ok tells that the column exists in a current row, not that it holds an integer: NULL gives 0
// with ok true. Larger values keep their low 32 bits, so 4294967297 reads as 1; use getInt64 for
// those.
int CDBStatement::getInt(int index, bool &ok) const {
  ok = pr_columnReadable(index);
  return ok ? sqlite3_column_int(mp_statement, index) : 0;
}

long long CDBStatement::getInt64(int index, bool &ok) const {
  ok = pr_columnReadable(index);
  return ok ? static_cast<long long>(sqlite3_column_int64(mp_statement, index)) : 0;
}

double CDBStatement::getDouble(int index, bool &ok) const {
  ok = pr_columnReadable(index);
  return ok ? sqlite3_column_double(mp_statement, index) : 0.0;
}

QString CDBStatement::getText(int index, bool &ok) const {
  ok = pr_columnReadable(index);
  if (!ok) return QString();
  // The text pointer comes first: the byte count is valid only after it.
  const unsigned char *text = sqlite3_column_text(mp_statement, index);
  // SQL NULL becomes an empty, non-null string with ok true; an unreadable column gives a null
  // string.
  if (text == nullptr) return QString(QLatin1String(""));
  const int length = sqlite3_column_bytes(mp_statement, index);
  return QString::fromUtf8(reinterpret_cast<const char *>(text), length);
}

QByteArray CDBStatement::getBLOB(int index, bool &ok) const {
  ok = pr_columnReadable(index);
  if (!ok) return QByteArray();
  const void *bytes = sqlite3_column_blob(mp_statement, index);
  const int length = sqlite3_column_bytes(mp_statement, index);
  if (bytes == nullptr || length <= 0) return QByteArray();
  // Copies the bytes, because SQLite's pointer lapses at the next step or finalize.
  return QByteArray(static_cast<const char *>(bytes), length);
}

// ---- Parameters ----

bool CDBStatement::pr_bindable() const {
  // A failed bind blocks the rest: an unknown name gives index 0, binding to it sets SQLITE_RANGE,
  // and later binds return false, keeping that first code for execute.
  return m_status == SQLITE_OK && mp_statement != nullptr;
}

int CDBStatement::bindParameterIndex(const QString &name) {
  if (!pr_bindable()) return 0;
  return sqlite3_bind_parameter_index(mp_statement, name.toUtf8().constData());
}

bool CDBStatement::bindInt(int index, int value) {
  if (!pr_bindable()) return false;
  m_status = sqlite3_bind_int(mp_statement, index, value);
  return m_status == SQLITE_OK;
}

bool CDBStatement::bindInt64(int index, long long value) {
  if (!pr_bindable()) return false;
  m_status = sqlite3_bind_int64(mp_statement, index, static_cast<sqlite3_int64>(value));
  return m_status == SQLITE_OK;
}

bool CDBStatement::bindDouble(int index, double value) {
  if (!pr_bindable()) return false;
  m_status = sqlite3_bind_double(mp_statement, index, value);
  return m_status == SQLITE_OK;
}

bool CDBStatement::bindText(int index, const char *utf8, int length) {
  if (!pr_bindable()) return false;
  // A null pointer would bind NULL; an empty text stays an empty text.
  m_status = sqlite3_bind_text(mp_statement, index, utf8 == nullptr ? "" : utf8, utf8 == nullptr ? 0 : length,
                               SQLITE_TRANSIENT);
  return m_status == SQLITE_OK;
}

bool CDBStatement::bindBLOB(int index, const void *bytes, int length) {
  if (!pr_bindable()) return false;
  m_status = sqlite3_bind_blob(mp_statement, index, bytes, length, SQLITE_TRANSIENT);
  return m_status == SQLITE_OK;
}

// The UTF-8 buffer dies on return, so this relies on bindText passing SQLITE_TRANSIENT.
bool CDBStatement::bindString(int index, const QString &text) {
  const QByteArray utf8 = text.toUtf8();
  return bindText(index, utf8.constData(), utf8.size());
}

// ---- Status ----

QString CDBStatement::getStatusMsg() const {
  // The text is the connection's latest error, which another statement on it may have replaced;
  // m_status stays this statement's own.
  return QString::fromUtf8(errorTextOf(mp_connection));
}

void CDBStatement::printStatusMsg(const QString &prefix) const {
  std::printf("%s Error %d :: %s\n", prefix.toLatin1().constData(), m_status, errorTextOf(mp_connection));
}
