// The undo log of a storage connection's open transaction: the rows its
// statements changed, noted by the pre-update hook, put back in reverse
// order on rollback with the store's triggers and foreign keys off (what
// they did in the transaction is in the log itself).
// The system's libsqlite3 is built with the pre-update hook; its header
// declares the hook's functions only when told so.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "testserver/storage/Undo.h"

#include "testserver/catalogue/Catalogue.h"
#include "testserver/sql/Commands.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ts {

namespace {

enum class Change : uint8_t { Inserted, Updated, Deleted, Created };

struct Entry {
    Change change;
    uint32_t table;      // index into UndoLog::tables
    int64_t oldRowid;    // updated, deleted
    int64_t newRowid;    // inserted, updated
    uint32_t firstValue; // the row's values before the change (updated, deleted)
    uint32_t valueCount;
};

struct Mark {
    std::string name;
    std::size_t entries;
    std::size_t values;
};

struct UndoLog {
    std::vector<std::string> tables;
    std::vector<Entry> entries;
    std::vector<sqlite3_value*> values;
    std::vector<Mark> marks;
    std::string name;  // the outermost transaction's
    // What the store has committed: a statement that fails is rolled back
    // in the store, and what it noted goes with it.
    std::size_t committedEntries = 0;
    std::size_t committedValues = 0;
    uint32_t lastTable = 0;
    // The row the last insert made: the store's own triggers set its
    // values right after the insert, and putting those back is no use,
    // since the rollback deletes the row.
    bool insertedKnown = false;
    uint32_t insertedTable = 0;
    int64_t insertedRowid = 0;

    ~UndoLog() { truncate(0, 0); }
    void truncate(std::size_t entryCount, std::size_t valueCount)
    {
        for (std::size_t i = valueCount; i < values.size(); i++) sqlite3_value_free(values[i]);
        values.resize(valueCount);
        entries.resize(entryCount);
        insertedKnown = false;
        committedEntries = entryCount;
        committedValues = valueCount;
    }
    uint32_t tableIndex(const char* name)
    {
        if (lastTable < tables.size() && tables[lastTable] == name) return lastTable;
        for (uint32_t i = 0; i < tables.size(); i++)
            if (tables[i] == name) return lastTable = i;
        tables.emplace_back(name);
        return lastTable = static_cast<uint32_t>(tables.size() - 1);
    }
};

std::mutex logsLock;
std::unordered_map<sqlite3*, UndoLog*>& logs()
{
    static auto* all = new std::unordered_map<sqlite3*, UndoLog*>;
    return *all;
}

UndoLog* logOf(sqlite3* db)
{
    std::lock_guard<std::mutex> g(logsLock);
    auto it = logs().find(db);
    return it == logs().end() ? nullptr : it->second;
}

// Tables whose rows a rollback puts back: not the storage engine's own or
// the side catalogue (a created table's catalogue rows go with its drop).
bool noted(const char* db, const char* table)
{
    return std::strcmp(db, "main") == 0 && std::strncmp(table, "sqlite_", 7) != 0 &&
           std::strncmp(table, "tds_", 4) != 0;
}

void preUpdate(void* p, sqlite3* db, int op, const char* zDb, const char* zName, sqlite3_int64 key1,
               sqlite3_int64 key2)
{
    if (p == nullptr || zDb == nullptr || zName == nullptr || !noted(zDb, zName)) return;
    UndoLog& log = *static_cast<UndoLog*>(p);
    const uint32_t table = log.tableIndex(zName);
    if (op == SQLITE_INSERT) {
        log.entries.push_back({Change::Inserted, table, 0, key2, 0, 0});
        log.insertedKnown = true;
        log.insertedTable = table;
        log.insertedRowid = key2;
        return;
    }
    const bool lastInserted = log.insertedKnown && log.insertedTable == table && log.insertedRowid == key1;
    if (op == SQLITE_UPDATE && lastInserted && key1 == key2) return;
    if (lastInserted) log.insertedKnown = false;
    const int n = sqlite3_preupdate_count(db);
    Entry e{op == SQLITE_DELETE ? Change::Deleted : Change::Updated, table, key1, key2,
            static_cast<uint32_t>(log.values.size()), static_cast<uint32_t>(n)};
    for (int i = 0; i < n; i++) {
        sqlite3_value* v = nullptr;
        sqlite3_value* copy = sqlite3_preupdate_old(db, i, &v) == SQLITE_OK && v ? sqlite3_value_dup(v) : nullptr;
        log.values.push_back(copy);  // a copy that failed puts NULL back
    }
    log.entries.push_back(e);
}

int committed(void* p)
{
    UndoLog& log = *static_cast<UndoLog*>(p);
    log.committedEntries = log.entries.size();
    log.committedValues = log.values.size();
    return 0;
}

void rolledBack(void* p)
{
    UndoLog& log = *static_cast<UndoLog*>(p);
    log.truncate(log.committedEntries, log.committedValues);
}

// The pre-update hook stays registered, idle (without a log) while no
// transaction is open: the storage engine plans a statement by whether a
// hook is registered when it prepares it, and a DELETE without WHERE
// planned without one empties the table at once, telling no hook. Such a
// statement, kept from outside a transaction (or a trigger's, prepared
// with the statement that fires it) and run inside one, would delete rows
// the log never hears of, and the rollback would leave them deleted.
void hook(sqlite3* db, UndoLog* log)
{
    sqlite3_preupdate_hook(db, preUpdate, log);
    sqlite3_commit_hook(db, log ? committed : nullptr, log);
    sqlite3_rollback_hook(db, log ? rolledBack : nullptr, log);
}

bool exec(sqlite3* db, const char* sql, std::string* error = nullptr)
{
    char* msg = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK && error && error->empty()) *error = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return rc == SQLITE_OK;
}

// The store's write lock, for the rollback's changes. Others hold it for
// one statement (or one batch of inserts) at most, and never while they
// wait for a lock: the rollback waits for them, and for nothing else.
bool takeStore(sqlite3* db, std::string& error)
{
    sqlite3_busy_handler(db, nullptr, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int pause = 1;
    for (;;) {
        int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= until) {
            error = sqlite3_errmsg(db);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        pause = pause < 10 ? pause * 2 : 10;
    }
}

// The statements that put one table's rows back, prepared once a rollback.
struct TableStatements {
    bool known = false;
    bool exists = false;
    std::size_t columns = 0;
    sqlite3_stmt* remove = nullptr;
    sqlite3_stmt* restore = nullptr;
    sqlite3_stmt* update = nullptr;
    ~TableStatements()
    {
        sqlite3_finalize(remove);
        sqlite3_finalize(restore);
        sqlite3_finalize(update);
    }
};

bool prepareFor(sqlite3* db, const std::string& table, TableStatements& t)
{
    t.known = true;
    std::vector<std::string> names;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1, 'main') ORDER BY cid", -1, &q, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(q) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    }
    sqlite3_finalize(q);
    if (names.empty()) return false;  // dropped since (a temporary table)
    t.exists = true;
    t.columns = names.size();
    const std::string name = "main." + storageName(table);
    std::string cols = "rowid", marks = "?1", sets = "rowid = ?1";
    for (std::size_t i = 0; i < names.size(); i++) {
        std::string n = std::to_string(i + 2);
        cols += ", " + storageName(names[i]);
        marks += ", ?" + n;
        sets += ", " + storageName(names[i]) + " = ?" + n;
    }
    const std::string last = std::to_string(names.size() + 2);
    return sqlite3_prepare_v2(db, ("DELETE FROM " + name + " WHERE rowid = ?1").c_str(), -1, &t.remove, nullptr) ==
               SQLITE_OK &&
           sqlite3_prepare_v2(db, ("INSERT INTO " + name + " (" + cols + ") VALUES (" + marks + ")").c_str(), -1,
                              &t.restore, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db, ("UPDATE " + name + " SET " + sets + " WHERE rowid = ?" + last).c_str(), -1,
                              &t.update, nullptr) == SQLITE_OK;
}

bool run(sqlite3* db, sqlite3_stmt* st, std::string& error)
{
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc == SQLITE_DONE) return true;
    if (error.empty()) error = sqlite3_errmsg(db);
    return false;
}

// Puts back the log's entries from `from` on, last first, and drops them.
bool putBack(SessionState& s, sqlite3* db, UndoLog& log, std::size_t from, std::size_t valuesFrom,
             std::string& error)
{
    if (log.entries.size() <= from) {
        log.truncate(from, valuesFrom);
        return true;
    }
    hook(db, nullptr);
    int triggers = 1;
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &triggers);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    // Inside a storage transaction already (a statement of the session's
    // own is open): the rollback nests in it.
    const bool outer = sqlite3_get_autocommit(db) != 0;
    if (outer) exec(db, "PRAGMA foreign_keys=OFF");
    bool ok = outer ? takeStore(db, error) : exec(db, "SAVEPOINT tds_undo", &error);
    bool dropped = false;
    if (ok) {
        std::map<uint32_t, TableStatements> tables;
        for (std::size_t i = log.entries.size(); i-- > from;) {
            const Entry& e = log.entries[i];
            const std::string& name = log.tables[e.table];
            if (e.change == Change::Created) {
                std::string why;
                if (!exec(db, ("DROP TABLE IF EXISTS main." + storageName(name)).c_str(), &why)) {
                    if (error.empty()) error = why;
                    ok = false;
                }
                Catalogue::remove(db, name);
                tables.erase(e.table);
                dropped = true;
                continue;
            }
            TableStatements& t = tables[e.table];
            if (!t.known && !prepareFor(db, name, t) && t.exists) {
                if (error.empty()) error = sqlite3_errmsg(db);
                ok = false;
            }
            if (!t.exists || t.remove == nullptr || t.restore == nullptr || t.update == nullptr) continue;
            if (e.change == Change::Inserted) {
                sqlite3_bind_int64(t.remove, 1, e.newRowid);
                ok = run(db, t.remove, error) && ok;
                continue;
            }
            if (e.valueCount != t.columns) {
                if (error.empty()) error = "the columns of " + name + " changed";
                ok = false;
                continue;
            }
            sqlite3_stmt* st = e.change == Change::Deleted ? t.restore : t.update;
            sqlite3_bind_int64(st, 1, e.oldRowid);
            for (uint32_t k = 0; k < e.valueCount; k++) {
                sqlite3_value* v = log.values[e.firstValue + k];
                if (v) sqlite3_bind_value(st, static_cast<int>(k + 2), v);
                else sqlite3_bind_null(st, static_cast<int>(k + 2));
            }
            if (e.change == Change::Updated) sqlite3_bind_int64(st, static_cast<int>(e.valueCount + 2), e.newRowid);
            ok = run(db, st, error) && ok;
        }
        tables.clear();
        // What could be put back is kept even when a change could not be.
        if (outer) {
            if (!exec(db, "COMMIT", &error)) {
                exec(db, "ROLLBACK");
                ok = false;
            }
        } else {
            exec(db, "RELEASE tds_undo", &error);
        }
    }
    if (outer) exec(db, "PRAGMA foreign_keys=ON");
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, triggers, nullptr);
    bindBusyWait(db, s);
    log.truncate(from, valuesFrom);
    if (dropped) schemaChanged();
    return ok;
}

} // namespace

void beginUndo(sqlite3* db)
{
    std::lock_guard<std::mutex> g(logsLock);
    UndoLog*& log = logs()[db];
    if (log != nullptr) return;
    log = new UndoLog;
    hook(db, log);
}

void markUndo(sqlite3* db, const std::string& name)
{
    UndoLog* log = logOf(db);
    if (log == nullptr) return;
    log->marks.push_back({name, log->entries.size(), log->values.size()});
    log->insertedKnown = false;
}

bool undoActive(sqlite3* db) { return logOf(db) != nullptr; }

void dropUndoMark(sqlite3* db, const std::string& name)
{
    UndoLog* log = logOf(db);
    if (log == nullptr) return;
    for (std::size_t at = log->marks.size(); at-- > 0;)
        if (log->marks[at].name == name) {
            log->marks.erase(log->marks.begin() + static_cast<std::ptrdiff_t>(at));
            return;
        }
}

void nameUndo(sqlite3* db, const std::string& name)
{
    if (UndoLog* log = logOf(db)) log->name = name;
}

bool undoNamed(sqlite3* db, const std::string& name)
{
    UndoLog* log = logOf(db);
    return log != nullptr && !log->name.empty() && log->name == name;
}

void noteCreatedTable(sqlite3* db, const std::string& table)
{
    UndoLog* log = logOf(db);
    if (log == nullptr) return;
    log->entries.push_back({Change::Created, log->tableIndex(table.c_str()), 0, 0, 0, 0});
    log->insertedKnown = false;
    log->committedEntries = log->entries.size();
    log->committedValues = log->values.size();
}

bool rollbackUndoTo(SessionState& s, sqlite3* db, const std::string& name, std::string& error)
{
    UndoLog* log = logOf(db);
    std::size_t at = log ? log->marks.size() : 0;
    while (at > 0 && log->marks[at - 1].name != name) at--;
    if (at == 0) {
        error = "no such savepoint: " + name;
        return false;
    }
    const Mark mark = log->marks[at - 1];
    log->marks.resize(at);
    bool ok = putBack(s, db, *log, mark.entries, mark.values, error);
    hook(db, log);
    return ok;
}

namespace {
std::atomic<UndoRollbackObserver> g_rollbackObserver{nullptr};
} // namespace

void setUndoRollbackObserver(UndoRollbackObserver observer)
{
    g_rollbackObserver.store(observer);
}

bool rollbackUndo(SessionState& s, sqlite3* db, std::string& error)
{
    UndoLog* log = nullptr;
    {
        std::lock_guard<std::mutex> g(logsLock);
        auto it = logs().find(db);
        if (it == logs().end()) return true;
        log = it->second;
        logs().erase(it);
    }
    bool ok = putBack(s, db, *log, 0, 0, error);
    hook(db, nullptr);
    delete log;
    if (UndoRollbackObserver observer = g_rollbackObserver.load()) observer(s, db);
    return ok;
}

void forgetUndo(sqlite3* db)
{
    UndoLog* log = nullptr;
    {
        std::lock_guard<std::mutex> g(logsLock);
        auto it = logs().find(db);
        if (it != logs().end()) {
            log = it->second;
            logs().erase(it);
        }
    }
    // Without a log too: a new connection gets its idle hook here.
    hook(db, nullptr);
    delete log;
}

} // namespace ts
