// Saves per second of a stored record against plain prepared inserts with
// the sqlite3 C interface, each in a transaction of its own (the unit of
// work of one save), on the same file system. The ratio says what the
// record layer (compliance check, statement text, binding by kind, row id
// read-back, pooled connection) costs on top of SQLite itself.
//
// Both run twice: in a folder on disk, where each commit's fsync sets the
// pace, and in a folder on tmpfs (/dev/shm), where the code's own cost shows.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CDBConnectionPool.h"
#include "CHIntent.h"
#include "CHIntentInheritor.h"
#include "CRegisterHelper.h"
#include "RateReporter.h"

namespace {

class CBenchComponent : public CHIntentInheritor {
 public:
  CBenchComponent() {
    setName(QStringLiteral("CBenchComponent"));
    addModifyMember(QStringLiteral("ComponentName"), QStringLiteral("network-driver"));
    addModifyMember(QStringLiteral("InstalledVersion"), QStringLiteral("1.2.3"));
    addModifyMember(QStringLiteral("RebootRequired"), false);
    addModifyMember(QStringLiteral("Size"), 123456);
    enableActiveRecord();
  }
  CBenchComponent(const CBenchComponent &other) = default;
  CHIntent *clone() const override { return new CBenchComponent(*this); }
  CHIntent *instance() const override { return new CBenchComponent(); }
};

CRegisterHelper<CBenchComponent> g_register(QStringLiteral("CBenchComponent"));

// The folder of the run under way: the store and the plain file lie there.
std::string g_folder;

// Points the record layer at a fresh store in `folder`.
void useStoreIn(const std::string &folder) {
  g_folder = folder;
  CDBConnectionPool::getInstance().reset();
  CDBConnectionPool::getInstance().setFileName(QString::fromStdString(folder + "/vantis.pdb"));
  CHIntent::getRegisteredClass(QStringLiteral("CBenchComponent"))->createTable();
}

void removeFiles(const std::string &folder) {
  for (const char *name : {"/vantis.pdb", "/vantis.pdb-journal", "/plain.pdb", "/plain.pdb-journal"})
    ::unlink((folder + name).c_str());
  ::rmdir(folder.c_str());
}

void BM_RecordSave(benchmark::State &state) {
  CBenchComponent record;
  for (auto _ : state) {
    record.amm("h_id", -1);  // a new record every time
    if (record.save(-1, QString()) <= 0) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainInsert(benchmark::State &state) {
  sqlite3 *db = nullptr;
  sqlite3_open((g_folder + "/plain.pdb").c_str(), &db);
  sqlite3_exec(
      db,
      "CREATE TABLE IF NOT EXISTS c (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, version TEXT, "
      "reboot VARCHAR(6), size INTEGER, parent INTEGER, parent_type TEXT, created TEXT, updated TEXT)",
      nullptr, nullptr, nullptr);
  sqlite3_stmt *insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO c (name, version, reboot, size, parent, parent_type, created, updated) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     -1, &insert, nullptr);
  for (auto _ : state) {
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert, 1, "network-driver", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "1.2.3", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, "FALSE", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, 123456);
    sqlite3_bind_int64(insert, 5, -1);
    sqlite3_bind_text(insert, 6, "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, "Dec-21-2026 07:49:03:123 pm", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 8, "Dec-21-2026 07:49:03:123 pm", -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
    benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  char diskPattern[] = "/tmp/vantis-bench-db-XXXXXX";
  char memoryPattern[] = "/dev/shm/vantis-bench-db-XXXXXX";
  if (::mkdtemp(diskPattern) == nullptr) return 1;
  const bool haveTmpfs = ::mkdtemp(memoryPattern) != nullptr;
  struct Place {
    const char *name;
    std::string folder;
  };
  std::vector<Place> places{{"disk", diskPattern}};
  if (haveTmpfs) places.push_back({"tmpfs", memoryPattern});
  RateReporter reporter;
  for (const Place &place : places) {
    useStoreIn(place.folder);
    const std::string suffix = std::string("/") + place.name;
    benchmark::ClearRegisteredBenchmarks();
    benchmark::RegisterBenchmark(("BM_RecordSave" + suffix).c_str(), BM_RecordSave)->UseRealTime();
    benchmark::RegisterBenchmark(("BM_PlainInsert" + suffix).c_str(), BM_PlainInsert)->UseRealTime();
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  for (const Place &place : places) {
    const std::string suffix = std::string("/") + place.name + "/real_time";
    const double saves = reporter.rate("BM_RecordSave" + suffix);
    const double plain = reporter.rate("BM_PlainInsert" + suffix);
    if (saves > 0 && plain > 0)
      std::printf("%s: record save %.0f/s, plain prepared insert %.0f/s, ratio save/plain %.3f\n", place.name,
                  saves, plain, saves / plain);
  }
  CDBConnectionPool::getInstance().reset();
  for (const Place &place : places) removeFiles(place.folder);
  benchmark::Shutdown();
  return 0;
}
