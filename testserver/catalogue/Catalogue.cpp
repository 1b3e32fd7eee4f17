// Side catalogue and CREATE TABLE planning.
#include "testserver/catalogue/Catalogue.h"

#include <algorithm>

#include "testserver/sql/Commands.h"

#include <array>
#include <cctype>
#include <strings.h>
#include <map>
#include <mutex>
#include <unordered_map>

namespace ts {

namespace {

// Runs on each ensureSchema call, so its statements have to be harmless on a database that already
// holds these tables and rows. The text must end in a semicolon, because systemTablesSchema() is
// appended straight after it. With NOCASE on table_name, T and t count as one table in the key, so
// their column numbers collide.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS tds_columns ("
    " table_name TEXT NOT NULL COLLATE NOCASE, col_no INTEGER NOT NULL, col_name TEXT NOT NULL,"
    " type_name TEXT NOT NULL, length INTEGER, prec INTEGER, scale INTEGER,"
    " nullable INTEGER, is_identity INTEGER, is_key INTEGER,"
    " PRIMARY KEY (table_name, col_no));"
    "CREATE TABLE IF NOT EXISTS tds_databases (name TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS tds_default_texts (table_name TEXT NOT NULL COLLATE NOCASE, col_name TEXT NOT NULL,"
    " text TEXT NOT NULL, PRIMARY KEY (table_name, col_name));"
    "CREATE TABLE IF NOT EXISTS tds_procedures (name TEXT PRIMARY KEY, definition TEXT NOT NULL);"
    // User types (sp_addtype): the base type as written and whether NULL
    // is allowed by default; numbered from 100 as the server numbers them.
    // type and length: the base type's code and length, as systypes shows
    // them.
    "CREATE TABLE IF NOT EXISTS tds_usertypes (name TEXT PRIMARY KEY, usertype INTEGER NOT NULL UNIQUE,"
    " base TEXT NOT NULL, allownulls INTEGER NOT NULL, type INTEGER NOT NULL, length INTEGER NOT NULL);"
    // Defaults and rules (create default, create rule): their text as
    // written and the value or condition it holds; and the columns each is
    // bound to (kind 'D' or 'R').
    "CREATE TABLE IF NOT EXISTS tds_rules (name TEXT PRIMARY KEY, kind TEXT NOT NULL, id INTEGER NOT NULL UNIQUE,"
    " text TEXT NOT NULL, body TEXT NOT NULL, variable TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tds_bindings (table_name TEXT NOT NULL COLLATE NOCASE, col_name TEXT NOT NULL,"
    " kind TEXT NOT NULL, object TEXT NOT NULL, PRIMARY KEY (table_name, col_name, kind));"
    "CREATE TABLE IF NOT EXISTS tds_procedure_modes (name TEXT PRIMARY KEY, mode TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS tds_views (name TEXT PRIMARY KEY, definition TEXT NOT NULL);"
    "INSERT OR IGNORE INTO tds_databases VALUES ('master'), ('tempdb'), ('model'), ('sybsystemprocs');";

// Drops the parser's reason for refusing a name; lookupStored, which calls this, goes on with
// whatever was filled into t.
bool familyOf(const std::string& typeName, DeclaredType& t)
{
    std::string why;
    return parseDeclaredType(typeName, t, why);
}

// Guards g_userTypes, which threads share, unlike the column memo further down that each thread
// has for itself.
std::mutex g_userTypesLock;
std::map<std::string, UserTypeInfo> g_userTypes;

// Copies the entry out while the lock is held, so the caller keeps no reference into a map that
// noteUserType, forgetUserType or a reload may change. Names are compared exactly, letter case
// included. When the name is unknown, out is left untouched.
bool findUserType(const std::string& name, UserTypeInfo& out)
{
    std::lock_guard<std::mutex> hold(g_userTypesLock);
    auto it = g_userTypes.find(name);
    if (it == g_userTypes.end()) return false;
    out = it->second;
    return true;
}

void loadUserTypes(sqlite3* db)
{
    // The rows are read into a local map without the lock and moved in at the end, so another
    // thread sees either the old set or the new one, never half of it. If the query cannot be
    // prepared, the shared map becomes empty.
    std::map<std::string, UserTypeInfo> read;
    sqlite3_stmt* st = nullptr;
    // The columns after name are selected in the order in which UserTypeInfo is filled below:
    // base, NULL allowed, number. Changing one order means changing the other.
    if (sqlite3_prepare_v2(db, "SELECT name, base, allownulls, usertype FROM tds_usertypes", -1, &st, nullptr) ==
        SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            read[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] = {
                reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), sqlite3_column_int(st, 2) != 0,
                sqlite3_column_int(st, 3)};
    sqlite3_finalize(st);
    std::lock_guard<std::mutex> hold(g_userTypesLock);
    g_userTypes = std::move(read);
}

} // namespace

// Changes the map in memory and not tds_usertypes. The next ensureSchema replaces the map with the
// table's rows, so a type that has no row there is lost at that point.
void noteUserType(const std::string& name, const UserTypeInfo& info)
{
    std::lock_guard<std::mutex> hold(g_userTypesLock);
    g_userTypes[name] = info;
}

void forgetUserType(const std::string& name)
{
    std::lock_guard<std::mutex> hold(g_userTypesLock);
    g_userTypes.erase(name);
}

// Makes a quoted identifier for use inside SQL text, doubling quotes within the name: a"b becomes
// "a""b". Where a name is bound as a parameter or compared with table_name, the plain name is
// used, since the quotes would become part of the value.
std::string storageName(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// The order matters: the tables must exist before loadUserTypes reads tds_usertypes, and the types
// are in memory before the type parser is given findUserType to ask. On failure neither of those
// steps runs, and error holds the engine's message.
bool Catalogue::ensureSchema(sqlite3* db, std::string& error)
{
    char* msg = nullptr;
    std::string schema = std::string(kSchema) + systemTablesSchema();
    if (sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        error = msg ? msg : "catalogue set-up failed";
        sqlite3_free(msg);
        return false;
    }
    loadUserTypes(db);
    setUserTypeLookup(findUserType);
    return true;
}

// Gives each session its own copy of a temporary table: #t in session 12 is stored as #t@12. A
// name that already has an @ is returned as it is, so applying this twice adds no second suffix.
std::string storageTableName(const std::string& name, int spid)
{
    if (name.empty() || name[0] != '#' || name.find('@') != std::string::npos) return name;
    return name + "@" + std::to_string(spid);
}

// Undoes storageTableName: #t@12 becomes #t. A temporary name without @ comes back whole, because
// substr then runs to the end of the string.
std::string tableNameOf(const std::string& storage)
{
    if (storage.empty() || storage[0] != '#') return storage;
    return storage.substr(0, storage.find('@'));
}

std::vector<std::string> temporaryTablesOf(sqlite3* db, int spid)
{
    std::vector<std::string> names;
    sqlite3_stmt* q = nullptr;
    // Session 7 gives the pattern #%@7. A spid of 0 gives #%, which lists the temporary tables of
    // all sessions and skips the exact check of the id below.
    std::string pattern = spid ? "#%@" + std::to_string(spid) : "#%";
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE ?1", -1, &q,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(q) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    }
    sqlite3_finalize(q);
    // '#1@2' matched by '#%@2' may belong to session 12: the id is exact.
    if (spid)
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&](const std::string& n) { return n.substr(n.find('@') + 1) != std::to_string(spid); }),
                    names.end());
    return names;
}

// The quoted name goes into the DROP statement, the plain one into remove, whose tables are keyed
// by it. remove clears this thread's memo; the moved epoch makes the other threads discard theirs
// at their next find.
void dropTemporaryTable(sqlite3* db, const std::string& storage)
{
    sqlite3_exec(db, ("DROP TABLE " + storageName(storage)).c_str(), nullptr, nullptr, nullptr);
    Catalogue::remove(db, storage);
    schemaChanged();  // the columns other threads keep of it go
}

// The list is complete and its query finalized before the first drop, since SQLite refuses to drop
// a table while a query is still open on the connection. A spid of 0 drops the temporary tables of
// every session.
void dropTemporaryTables(sqlite3* db, int spid)
{
    for (const std::string& n : temporaryTablesOf(db, spid)) dropTemporaryTable(db, n);
}

// A body without any # cannot name a temporary table, so both listings are saved for it. A #
// inside a string or a comment counts too, which costs the listings and changes nothing else.
TemporaryTablesOfRun::TemporaryTablesOfRun(sqlite3* db, int spid, const std::string& body)
    : db_(db), spid_(spid), namesTemporary_(body.find('#') != std::string::npos)
{
    if (namesTemporary_) before_ = temporaryTablesOf(db_, spid_);
}

// Works by difference: what is listed now and was not listed at construction is dropped. Names are
// compared, so a table that the run dropped and created again under its old name counts as an
// earlier one and stays.
void TemporaryTablesOfRun::dropNew()
{
    if (!namesTemporary_) return;
    for (const std::string& t : temporaryTablesOf(db_, spid_))
        if (std::find(before_.begin(), before_.end(), t) == before_.end()) dropTemporaryTable(db_, t);
}

namespace {

// The columns of the tables looked up on this thread. An entry read while
// its connection had no transaction open came from a snapshot taken after
// the schema epoch was read, so it holds while the epoch stays (every
// statement that changes the catalogue moves the epoch once it committed):
// the same query's next run reads no catalogue. An entry read inside an
// open transaction (its snapshot may be older than the epoch) holds for
// that statement on that connection only.
struct LookupMemo {
    // The epoch at which the entries in tables were read; find empties both maps when the current
    // epoch differs.
    uint64_t schema = 0;
    // Keyed by the name exactly as asked for. An empty column list records that the table was not
    // found, so repeated questions about an unknown name also run no query.
    std::unordered_map<std::string, std::vector<CatalogColumn>> tables;
    // Entries for the statement running only.
    sqlite3* db = nullptr;
    // Starts at 0 while t_statement starts at 1, so the first find on a thread sets db and
    // statement before it uses statementTables.
    uint64_t statement = 0;
    std::unordered_map<std::string, std::vector<CatalogColumn>> statementTables;
};
thread_local LookupMemo t_memo;
thread_local uint64_t t_statement = 1;

// Pointers handed out earlier by find on this thread point into these maps and are invalid after
// this call. append and remove both call it, so a caller must not hold such a pointer across a
// change to the catalogue.
void forgetLookups()
{
    t_memo.tables.clear();
    t_memo.statementTables.clear();
}

} // namespace

// Marks the end of a statement for the calling thread. The raised count would be enough for find
// to discard the old entries; clearing them here frees their memory at once.
void catalogueStatementBoundary()
{
    ++t_statement;
    if (!t_memo.statementTables.empty()) t_memo.statementTables.clear();
}

// The pointer returned leads into this thread's memo. It survives later finds of other tables,
// since an unordered_map keeps its elements in place when it grows, but not a moved epoch, a
// change of connection, a statement boundary or a change to the catalogue. Use lookup for a copy
// that outlasts these.
const std::vector<CatalogColumn>* Catalogue::find(sqlite3* db, const std::string& table)
{
    // The epoch is read before the rows. If another thread changes the catalogue in between, the
    // entry carries the older number and the next find discards it; read the other way round, old
    // columns could be kept under the new epoch.
    const uint64_t schema = schemaEpoch();
    if (t_memo.schema != schema) {
        forgetLookups();
        t_memo.schema = schema;
    }
    if (t_memo.db != db || t_memo.statement != t_statement) {
        t_memo.statementTables.clear();
        t_memo.db = db;
        t_memo.statement = t_statement;
    }
    if (auto it = t_memo.tables.find(table); it != t_memo.tables.end())
        return it->second.empty() ? nullptr : &it->second;
    if (auto it = t_memo.statementTables.find(table); it != t_memo.statementTables.end())
        return it->second.empty() ? nullptr : &it->second;
    // Asked before lookupStored runs, because the query itself opens a read transaction and the
    // answer would then no longer tell whether the caller had one open.
    const bool fresh = sqlite3_txn_state(db, nullptr) == SQLITE_TXN_NONE;
    std::vector<CatalogColumn> read;
    const bool found = lookupStored(db, table, read);
    // (A lookup that stored or removed a table's columns meanwhile forgot
    // the memo; the epoch moves once that statement ends.)
    auto& memo = fresh ? t_memo.tables : t_memo.statementTables;
    // The entry is made even when nothing was found, and left empty, which is how the two checks
    // above recognise an unknown table.
    std::vector<CatalogColumn>& kept = memo[table];
    if (found) kept = std::move(read);
    else kept.clear();
    return found ? &kept : nullptr;
}

bool Catalogue::lookup(sqlite3* db, const std::string& table, std::vector<CatalogColumn>& out)
{
    const std::vector<CatalogColumn>* cols = find(db, table);
    if (cols == nullptr) {
        out.clear();
        return false;
    }
    out = *cols;
    return true;
}

// A table counts as known when it has at least one row in tds_columns. A query that cannot be
// prepared gives false as well, so the caller cannot tell the two apart.
bool Catalogue::lookupStored(sqlite3* db, const std::string& table, std::vector<CatalogColumn>& out)
{
    out.clear();
    // Every statement that names a table asks this: prepared once, and the
    // names compared case-blind first, as the key orders them, to find the
    // table's rows without reading the others.
    const char* q = "SELECT col_name, type_name, length, prec, scale, nullable, is_identity, is_key"
                    " FROM tds_columns WHERE table_name = ?1 AND table_name = ?1 COLLATE BINARY ORDER BY col_no";
    // The statement is kept for the next call, so it is handed back through finishQuery and must
    // not be finalized here.
    sqlite3_stmt* st = keptQuery(db, q);
    if (st == nullptr) return false;
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        CatalogColumn c;
        c.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        std::string typeName = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        // Parsing the name supplies the type family and, for a user type, its base. Length,
        // precision, scale and nullability are then overwritten from the row, because a column may
        // differ from what its type name alone says: a user type that allows NULL can be declared
        // NOT NULL on the column.
        familyOf(typeName, c.type);
        if (c.type.userType.empty()) c.type.name = typeName;
        c.type.length = static_cast<uint32_t>(sqlite3_column_int(st, 2));
        c.type.precision = sqlite3_column_int(st, 3);
        c.type.scale = sqlite3_column_int(st, 4);
        c.type.nullable = sqlite3_column_int(st, 5) != 0;
        c.type.identity = sqlite3_column_int(st, 6) != 0;
        // is_key: 1 primary key, 2 a unique constraint's column (key bit only).
        c.type.key = sqlite3_column_int(st, 7) != 0;
        c.type.primaryKey = sqlite3_column_int(st, 7) == 1;
        out.push_back(std::move(c));
    }
    finishQuery(db, st);
    return !out.empty();
}

// remove also deletes the table's indexes, default texts, identity count and bindings, so
// storeDefaults, noteIndex and noteKeyIndexes have to come after this call. The deletes and
// inserts are separate statements, and no transaction is opened here to join them.
bool Catalogue::store(sqlite3* db, const std::string& table, const std::vector<CatalogColumn>& cols)
{
    remove(db, table);
    return append(db, table, cols, 1);
}

// firstNo is the number of the first column added: for a table that has three columns, pass 4. A
// number already in use breaks the primary key and makes the result false, but the loop goes on
// and the other columns are still written.
bool Catalogue::append(sqlite3* db, const std::string& table, const std::vector<CatalogColumn>& cols, int firstNo)
{
    forgetLookups();
    sqlite3_stmt* st = nullptr;
    const char* q = "INSERT INTO tds_columns VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
    if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) != SQLITE_OK) return false;
    bool ok = true;
    int no = firstNo;
    for (const CatalogColumn& c : cols) {
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 2, no++);
        sqlite3_bind_text(st, 3, c.name.c_str(), -1, SQLITE_TRANSIENT);
        // A user type is stored under its own name and not its base type's, so that lookupStored
        // can recognise it again by parsing.
        const std::string& typeName = c.type.userType.empty() ? c.type.name : c.type.userType;
        sqlite3_bind_text(st, 4, typeName.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, static_cast<int>(c.type.length));
        sqlite3_bind_int(st, 6, c.type.precision);
        sqlite3_bind_int(st, 7, c.type.scale);
        sqlite3_bind_int(st, 8, c.type.nullable);
        sqlite3_bind_int(st, 9, c.type.identity);
        // The reverse of the reading in lookupStored: a primary key column gives 1, a unique
        // constraint's key column 2, any other 0.
        sqlite3_bind_int(st, 10, c.type.primaryKey ? 1 : (c.type.key ? 2 : 0));
        if (sqlite3_step(st) != SQLITE_DONE) ok = false;
        // A statement that has been stepped takes no new bindings until it is reset, so without
        // this the next column could not be bound.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return ok;
}

// texts runs parallel to cols, and the shorter of the two ends the loop. An empty text means no
// default: it writes no row, and a row stored earlier for that column is left as it is.
bool Catalogue::storeDefaults(sqlite3* db, const std::string& table, const std::vector<CatalogColumn>& cols,
                              const std::vector<std::string>& texts)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO tds_default_texts VALUES (?1, ?2, ?3)", -1, &st, nullptr) !=
        SQLITE_OK)
        return false;
    bool ok = true;
    for (std::size_t i = 0; i < cols.size() && i < texts.size(); i++) {
        if (texts[i].empty()) continue;
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, cols[i].name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, texts[i].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) ok = false;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return ok;
}

// The names in tds_columns, tds_default_texts and tds_bindings compare case-blind, so a name in
// any letter case clears those rows, just as the storage engine holds one table for all its
// spellings. A delete that cannot be prepared is passed over and the others still run.
void Catalogue::remove(sqlite3* db, const std::string& table)
{
    forgetLookups();
    for (const char* q : {"DELETE FROM tds_columns WHERE table_name = ?1", "DELETE FROM tds_indexes WHERE table_name = ?1",
                          "DELETE FROM tds_default_texts WHERE table_name = ?1",
                          "DELETE FROM tds_table_dbs WHERE table_name = ?1",
                          "DELETE FROM tds_fknames WHERE table_name = ?1",
                          "DELETE FROM tds_identity WHERE table_name = ?1",
                          "DELETE FROM tds_bindings WHERE table_name = ?1"}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) != SQLITE_OK) continue;
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
}

// storageIndex is the engine's own name for the index, name the one to be shown. Nothing is
// reported when the row cannot be written.
void noteIndex(sqlite3* db, const std::string& table, const std::string& storageIndex, const std::string& name,
               bool clustered)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO tds_indexes VALUES (?1, ?2, ?3, ?4)", -1, &st, nullptr) !=
        SQLITE_OK)
        return;
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, storageIndex.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, clustered ? 1 : 0);
    sqlite3_step(st);
    sqlite3_finalize(st);
}

// Has to run after the table was created, since it reads the engine's index list and the table's
// row in sqlite_master. Each index is paired with a constraint of the plan by its kind and its
// columns, then recorded under the constraint's name.
void noteKeyIndexes(sqlite3* db, const CreateTablePlan& plan)
{
    // The storage engine names a key's index itself: found by its columns.
    sqlite3_stmt* st = nullptr;
    // Gives one row per index with its columns joined as a,b. The origins pk and u stand for
    // indexes made by a constraint; those made by CREATE INDEX have another origin and are left
    // out.
    const char* q = "SELECT l.name, l.origin, group_concat(ii.name, ',') FROM pragma_index_list(?1) l,"
                    " pragma_index_info(l.name) ii WHERE l.origin IN ('pk', 'u') GROUP BY l.name";
    if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) != SQLITE_OK) return;
    sqlite3_bind_text(st, 1, plan.table.c_str(), -1, SQLITE_TRANSIENT);
    // Unnamed constraints are named after their table and a number, as the
    // server names them after their table and their object id.
    int64_t tableId = 0;
    sqlite3_stmt* idq = nullptr;
    // A table at rowid 5 gets 16000080 and the next one 16000096. The steps of 16 leave room for
    // the constraint numbers counted up from the table's own.
    if (sqlite3_prepare_v2(db, "SELECT 16000000 + rowid * 16 FROM sqlite_master WHERE name = ?1", -1, &idq, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(idq, 1, plan.table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(idq) == SQLITE_ROW) tableId = sqlite3_column_int64(idq, 0);
    }
    sqlite3_finalize(idq);
    // Marks the constraints already paired, so that no two indexes take the same one.
    std::vector<bool> used(plan.keys.size(), false);
    // The rows are copied out first, so the query is finished before noteIndex writes on the same
    // connection.
    std::vector<std::array<std::string, 3>> found;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto col = [&](int i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        found.push_back({col(0), col(1), col(2)});
    }
    sqlite3_finalize(st);
    std::string shown = tableNameOf(plan.table);
    for (const auto& [index, origin, columns] : found) {
        for (std::size_t k = 0; k < plan.keys.size(); k++) {
            const CreateTablePlan::KeyConstraint& c = plan.keys[k];
            std::string list;
            for (const std::string& n : c.columns) list += (list.empty() ? "" : ",") + n;
            // The columns must agree in order as well as in name, letter case aside: an index on
            // a,b does not match a constraint on b,a.
            if (used[k] || c.primary != (origin == "pk") || strcasecmp(list.c_str(), columns.c_str()) != 0) continue;
            used[k] = true;
            // k is the constraint's place in the plan, so the number does not depend on the order
            // in which the engine lists its indexes. With the table number 16000080, the first
            // constraint of t is named t_16000081 if it has no name of its own.
            std::string name = c.name.empty() ? shown + "_" + std::to_string(tableId + 1 + static_cast<int64_t>(k)) : c.name;
            noteIndex(db, plan.table, index, name, c.clustered);
            break;
        }
    }
    // Stays null when the plan has no named foreign keys, and finalizing null does nothing. The
    // columns are joined as a,b, the same form as above.
    sqlite3_stmt* fk = nullptr;
    if (!plan.foreignKeys.empty() &&
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO tds_fknames VALUES (?1, ?2, ?3)", -1, &fk, nullptr) == SQLITE_OK) {
        for (const CreateTablePlan::ForeignKey& f : plan.foreignKeys) {
            std::string list;
            for (const std::string& c : f.columns) list += (list.empty() ? "" : ",") + c;
            sqlite3_bind_text(fk, 1, plan.table.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(fk, 2, list.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(fk, 3, f.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(fk);
            sqlite3_reset(fk);
        }
    }
    sqlite3_finalize(fk);
}

// tds_databases has no case-blind collation, so the name must match in letter case too. A failed
// query answers false, like a missing database.
bool Catalogue::databaseExists(sqlite3* db, const std::string& name)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM tds_databases WHERE name = ?1", -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

// A plain INSERT, so adding a name that is already there breaks the primary key and gives false.
bool Catalogue::addDatabase(sqlite3* db, const std::string& name)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO tds_databases VALUES (?1)", -1, &st, nullptr) != SQLITE_OK)
        return false;
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

// ---------------------------------------------------------------------------
// CREATE TABLE

namespace {

using Toks = std::vector<SqlToken>;

// These words end the type in a column definition: planColumn takes the tokens after the column
// name as the type until it meets one of them.
bool isColumnKeyword(const SqlToken& t)
{
    static const char* const kw[] = {"NULL", "NOT", "IDENTITY", "PRIMARY", "UNIQUE", "DEFAULT",
                                     "CONSTRAINT", "REFERENCES", "CHECK", "COLLATE"};
    for (const char* k : kw)
        if (t.is(k)) return true;
    return false;
}

// Index of the token that closes the parenthesis opened at i.
std::size_t matching(const Toks& tk, std::size_t i, std::size_t end)
{
    // For ( 10 , ( 2 ) ) the depth goes 1, 2, 1, 0 and the last token is the answer. Quoted text
    // that happens to be a parenthesis has another token kind and is not counted. When nothing
    // closes it, the result is end, which callers compare against.
    int depth = 0;
    for (std::size_t k = i; k < end; k++) {
        if (tk[k].text == "(" && tk[k].kind == SqlToken::Op) depth++;
        if (tk[k].text == ")" && tk[k].kind == SqlToken::Op && --depth == 0) return k;
    }
    return end;
}

std::string sliceText(const SqlStatement& st, std::size_t from, std::size_t to, const RewriteOptions& opt)
{
    std::string out, bad;
    rewriteForStorage(st, from, to, opt, out, bad);
    return out;
}

// Column names of a "(a, b)" list starting at the open parenthesis.
bool nameList(const Toks& tk, std::size_t open, std::size_t close, std::vector<std::string>& names)
{
    // From (a desc, b) come a and b; the direction is not kept. An operator inside the list or an
    // empty list gives false, and names may by then hold the ones read before it.
    for (std::size_t k = open + 1; k < close; k++) {
        if (tk[k].text == ",") continue;
        if (tk[k].is("ASC") || tk[k].is("DESC")) continue;
        if (tk[k].kind == SqlToken::Op) return false;
        names.push_back(identifierText(tk[k]));
    }
    return !names.empty();
}

// What planCreateTable needs to write the DDL once all items are read. columnDdl, columnDefaults
// and the plan's columns and defaultTexts share one index: planColumn adds to each of them once,
// at its end, and a new early exit between those additions would shift them.
struct Pieces {
    std::vector<std::string> columnDdl;
    // Per column its DEFAULT's storage text (empty: none), held as the
    // column stores values once the column's type is complete.
    std::vector<std::string> columnDefaults;
    std::vector<std::string> tableDdl;
    // Filled by a PRIMARY KEY on a column as well as by one in a table constraint.
    std::vector<std::string> keyColumns;
    // Columns of the first unique constraint: the row key of a table
    // without a primary key, NULL allowed as the server allows it.
    std::vector<std::string> uniqueColumns;
};

// Plans one item of the list, the tokens from b up to but not including e: the name, then the
// type, then the clauses in whatever order they come. A token that starts no known clause is a
// syntax error naming that token.
bool planColumn(const SqlStatement& st, std::size_t b, std::size_t e, const RewriteOptions& opt,
                CreateTablePlan& plan, Pieces& p, PlanError& err)
{
    const Toks& tk = st.tokens;
    CatalogColumn col;
    col.name = identifierText(tk[b]);
    std::size_t k = b + 1;
    std::size_t typeBegin = k;
    while (k < e && !isColumnKeyword(tk[k])) {
        // Steps over the parenthesis as a whole, so that numeric(10, 2) stays one type.
        if (tk[k].text == "(") k = matching(tk, k, e);
        k++;
    }
    if (k == typeBegin) {
        err = {PlanError::Syntax, k < e ? tk[k].text : tk[b].text};
        return false;
    }
    // Token offsets count from where the tokens were read, while st.text begins at the statement's
    // first token, so that token's offset is subtracted. With the statement at 100 and the type at
    // 115, the type starts at 15 in st.text.
    std::string typeText = st.text.substr(tk[typeBegin].begin - tk[0].begin,
                                          tk[k - 1].end - tk[typeBegin].begin);
    std::string why;
    if (!parseDeclaredType(typeText, col.type, why)) {
        err = {why == "unknown type" ? PlanError::UnknownType : PlanError::Syntax, typeText};
        return false;
    }
    // Columns are NOT NULL unless declared NULL, or of a user type that
    // allows NULL.
    if (col.type.userType.empty()) col.type.nullable = false;
    std::string extra, constraintName, defaultValue, defaultWritten;
    // clustered and nonclustered are kept apart because the default differs by kind of key: a
    // primary key looks at whether NONCLUSTERED was written, a unique constraint at whether
    // CLUSTERED was.
    bool primary = false, unique = false, clustered = false, nonclustered = false;
    while (k < e) {
        if (tk[k].is("NULL")) { col.type.nullable = true; k++; }
        else if (tk[k].is("NOT") && k + 1 < e && tk[k + 1].is("NULL")) { col.type.nullable = false; k += 2; }
        else if (tk[k].is("IDENTITY")) { col.type.identity = true; k++; }
        else if (tk[k].is("PRIMARY") && k + 1 < e && tk[k + 1].is("KEY")) {
            primary = true;
            k += 2;
            if (k < e && (tk[k].is("CLUSTERED") || tk[k].is("NONCLUSTERED"))) (tk[k++].is("CLUSTERED") ? clustered : nonclustered) = true;
        } else if (tk[k].is("UNIQUE")) {
            unique = true;
            k++;
            if (k < e && (tk[k].is("CLUSTERED") || tk[k].is("NONCLUSTERED"))) (tk[k++].is("CLUSTERED") ? clustered : nonclustered) = true;
        } else if (tk[k].is("CONSTRAINT") && k + 1 < e) {
            constraintName = identifierText(tk[k + 1]);
            k += 2;
        }
        else if (tk[k].is("DEFAULT") && k + 1 < e) {
            // v is the value's first token and ve one past its last. A plain literal is one token,
            // -1 is two, a parenthesised value runs to its closing parenthesis, and getdate()
            // takes in the parentheses after the name.
            std::size_t v = k + 1;
            std::size_t ve = v + 1;
            if (tk[v].text == "(") ve = matching(tk, v, e) + 1;
            else if ((tk[v].text == "-" || tk[v].text == "+") && ve < e) ve++;
            if (ve < e && tk[ve].text == "(") ve = matching(tk, ve, e) + 1;  // a function call
            defaultValue = sliceText(st, v, ve, opt);
            // Two forms are kept: the rewritten one goes into the storage DDL, the text as written
            // into the plan's defaultTexts.
            defaultWritten = st.text.substr(tk[v].begin - tk[0].begin, tk[ve - 1].end - tk[v].begin);
            k = ve;
        } else if (tk[k].is("CHECK") && k + 1 < e && tk[k + 1].text == "(") {
            std::size_t ce = matching(tk, k + 1, e) + 1;
            extra += " " + sliceText(st, k, ce, opt);
            k = ce;
        } else if (tk[k].is("REFERENCES")) {
            // Foreign keys are enforced, as the server enforces them.
            if (!constraintName.empty()) plan.foreignKeys.push_back({constraintName, {col.name}});
            // REFERENCES takes the rest of the item, so the loop ends here.
            extra += " " + sliceText(st, k, e, opt);
            k = e;
        } else {
            err = {PlanError::Syntax, tk[k].text};
            return false;
        }
    }
    // Comes after the clauses, so that a NULL written on an identity or bit column does not count.
    if (col.type.identity || col.type.family == Family::Bit) col.type.nullable = false;
    if (primary) {
        col.type.key = col.type.primaryKey = true;
        // The column's own DDL does not say PRIMARY KEY; planCreateTable writes it as a clause of
        // the table from keyColumns. UNIQUE, by contrast, is written on the column below.
        p.keyColumns.push_back(col.name);
    } else if (unique && p.uniqueColumns.empty()) {
        p.uniqueColumns.push_back(col.name);
    }
    // A primary key is clustered unless declared otherwise, a unique
    // constraint nonclustered unless declared clustered.
    if (primary || unique)
        plan.keys.push_back({primary, constraintName, {col.name}, primary ? !nonclustered : clustered});
    std::string ddl = storageName(col.name) + " " + storageTypeOf(col.type);
    // An identity column goes without NOT NULL although the catalogue calls it not nullable: a row
    // is inserted with NULL there, and the trigger made in planCreateTable then fills in the
    // value.
    if (!col.type.nullable && !col.type.identity) ddl += " NOT NULL";
    if (unique) ddl += " UNIQUE";
    ddl += extra;
    p.columnDdl.push_back(ddl);
    p.columnDefaults.push_back(defaultValue);
    plan.defaultTexts.push_back(defaultWritten);
    plan.columns.push_back(std::move(col));
    return true;
}

// Plans one item that begins with a constraint word. Columns named here may be defined further on
// in the list, so their names are not checked against the plan.
bool planTableConstraint(const SqlStatement& st, std::size_t b, std::size_t e, CreateTablePlan& plan,
                         Pieces& p, PlanError& err, const RewriteOptions& opt)
{
    const Toks& tk = st.tokens;
    std::size_t k = b;
    std::string constraintName;
    if (tk[k].is("CONSTRAINT") && k + 1 < e) constraintName = identifierText(tk[k + 1]);
    if (tk[k].is("CONSTRAINT")) k += 2;
    if (k >= e) { err = {PlanError::Syntax, tk[b].text}; return false; }
    bool primary = tk[k].is("PRIMARY");
    bool unique = tk[k].is("UNIQUE");
    if (primary || unique) {
        // PRIMARY KEY is two words, UNIQUE one.
        k += primary ? 2 : 1;
        bool clustered = primary, declared = false;
        for (std::size_t j = k; j < e && tk[j].text != "("; j++) {
            if (tk[j].is("CLUSTERED")) clustered = declared = true;
            if (tk[j].is("NONCLUSTERED") && !declared) clustered = false;
        }
        while (k < e && tk[k].text != "(") k++;
        std::size_t close = matching(tk, k, e);
        std::vector<std::string> names;
        if (k >= e || close >= e || !nameList(tk, k, close, names)) {
            err = {PlanError::Syntax, k < e ? tk[k].text : tk[b].text};
            return false;
        }
        std::string list;
        for (const std::string& n : names) {
            list += (list.empty() ? "" : ", ") + storageName(n);
            if (primary) {
                p.keyColumns.push_back(n);
                // Reaches the columns planned so far; those defined after the constraint are
                // marked by planCreateTable at the end.
                for (CatalogColumn& c : plan.columns)
                    if (c.name == n) c.type.key = c.type.primaryKey = true;
            }
        }
        if (unique && p.uniqueColumns.empty()) p.uniqueColumns = names;
        plan.keys.push_back({primary, constraintName, names, clustered});
        // planCreateTable looks for the opening words PRIMARY KEY in these clauses to know that
        // the key is already written, so the two texts must stay alike.
        p.tableDdl.push_back((primary ? "PRIMARY KEY (" : "UNIQUE (") + list + ")");
        return true;
    }
    if (tk[k].is("CHECK")) {
        p.tableDdl.push_back(sliceText(st, k, e, opt));
        return true;
    }
    if (tk[k].is("FOREIGN")) {
        // The name is recorded when there is one and the column list can be read; the clause
        // itself goes to the storage engine either way.
        std::size_t open = k;
        while (open < e && tk[open].text != "(") open++;
        std::vector<std::string> names;
        if (!constraintName.empty() && open < e && nameList(tk, open, matching(tk, open, e), names))
            plan.foreignKeys.push_back({constraintName, names});
        p.tableDdl.push_back(sliceText(st, k, e, opt));
        return true;
    }
    err = {PlanError::Syntax, tk[k].text};
    return false;
}

} // namespace

// Builds the statements without running them. storageDdl must run before the triggers, which name
// the table, and noteKeyIndexes needs the table to exist. The plan is added to and not cleared, so
// it should come in empty; after a false result it may be partly filled.
bool planCreateTable(const SqlStatement& st, const RewriteOptions& opt, CreateTablePlan& plan,
                     PlanError& err)
{
    const Toks& tk = st.tokens;
    std::size_t n = tk.size();
    // CREATE TABLE [db.[owner].]name ( ... ) [options]
    std::size_t k = 2;
    if (n < 4) { err = {PlanError::Syntax, tk.back().text}; return false; }
    while (k + 1 < n && tk[k + 1].text == ".") k += 2;
    // Handles an omitted owner. In create table db..t the loop moves from token 2 to token 4, the
    // second dot, and this step reaches t at 5. For db.owner.t the loop arrives at t by itself, at
    // 6.
    if (k < n && tk[k].text == ".") k++;
    if (k >= n || tk[k].kind == SqlToken::Op) { err = {PlanError::Syntax, k < n ? tk[k].text : tk.back().text}; return false; }
    plan.table = storageTableName(identifierText(tk[k]), opt.tempSession);
    k++;
    if (k >= n || tk[k].text != "(") { err = {PlanError::Syntax, k < n ? tk[k].text : tk.back().text}; return false; }
    std::size_t close = matching(tk, k, n);
    if (close >= n) { err = {PlanError::Syntax, tk.back().text}; return false; }
    Pieces p;
    std::size_t b = k + 1;
    // The closing parenthesis is included, because it ends the last item as a comma ends the
    // others. Nested parentheses are jumped over, so the comma in numeric(10, 2) splits nothing.
    for (std::size_t i = k + 1; i <= close; i++) {
        bool atEnd = i == close;
        if (!atEnd && tk[i].text == "(") { i = matching(tk, i, close); continue; }
        if (!atEnd && tk[i].text != ",") continue;
        // Nothing stands between two separators: an empty list, a doubled comma or a comma before
        // the closing parenthesis.
        if (i == b) { err = {PlanError::Syntax, tk[i].text}; return false; }
        const SqlToken& first = tk[b];
        bool constraint = first.is("CONSTRAINT") || first.is("PRIMARY") || first.is("UNIQUE") ||
                          first.is("CHECK") || first.is("FOREIGN");
        bool ok = constraint ? planTableConstraint(st, b, i, plan, p, err, opt)
                             : planColumn(st, b, i, opt, plan, p, err);
        if (!ok) return false;
        b = i + 1;
    }
    if (plan.columns.empty()) { err = {PlanError::Syntax, tk[close].text}; return false; }
    // Key columns named before their definition in a table constraint.
    for (const std::string& key : p.keyColumns)
        for (CatalogColumn& c : plan.columns)
            if (c.name == key) { c.type.key = c.type.primaryKey = true; c.type.nullable = false; }
    // Without a primary key, the first unique constraint's columns become the key. primaryKey
    // stays false, so append stores them as 2, and their nullability is not changed.
    if (p.keyColumns.empty())
        for (const std::string& key : p.uniqueColumns)
            for (CatalogColumn& c : plan.columns)
                if (c.name == key) c.type.key = true;
    std::string ddl = "CREATE TABLE " + storageName(plan.table) + " (";
    for (std::size_t i = 0; i < p.columnDdl.size(); i++) {
        ddl += (i ? ", " : "") + p.columnDdl[i];
        // A default is stored as the column stores any value written to it.
        const std::string& value = p.columnDefaults[i];
        if (value.empty()) continue;
        // An empty answer means that the value goes in as it is. SQLite requires the parentheses
        // around a default that is an expression.
        std::string held = storedValueCall(value, plan.columns[i].type);
        ddl += " DEFAULT (" + (held.empty() ? value : held) + ")";
    }
    bool hasPk = false;
    for (const std::string& s : p.tableDdl) {
        if (s.rfind("PRIMARY KEY", 0) == 0) hasPk = true;
        ddl += ", " + s;
    }
    // Writes the key that was declared on a column. When a table constraint already wrote one,
    // this is skipped, since SQLite accepts a single PRIMARY KEY per table.
    if (!hasPk && !p.keyColumns.empty()) {
        std::string list;
        for (const std::string& kname : p.keyColumns) list += (list.empty() ? "" : ", ") + storageName(kname);
        ddl += ", PRIMARY KEY (" + list + ")";
    }
    ddl += ")";
    plan.storageDdl = ddl;
    // Identity values: each table counts its own (tds_identity), a value
    // once given never again, whatever rolls back or is deleted; an explicit
    // value above the count moves the count up. Each row's value is the
    // session's @@identity.
    for (const CatalogColumn& c : plan.columns) {
        if (!c.type.identity) continue;
        std::string t = storageName(plan.table), col = storageName(c.name), key = storageLiteral(plan.table);
        std::string count = "(SELECT last FROM tds_identity WHERE table_name = " + key + ")";
        // The larger of the count and the highest value in the other rows, plus one: a count of 5
        // and a highest value of 7 give 8. An empty table without a count gives 1, as both parts
        // fall back to 0.
        std::string next = "max(coalesce(" + count + ", 0), (SELECT coalesce(max(" + col + "), 0) FROM " + t +
                           " WHERE rowid <> NEW.rowid)) + 1";
        std::string held = storedValueCall(count, c.type);
        // The order inside the trigger matters: the count is moved up first, so the subquery used
        // by the UPDATE and by tds_identity_noted already reads the new value. The conditions on
        // NULL make exactly one of the two triggers act on an inserted row.
        plan.triggers.push_back("CREATE TRIGGER " + storageName("tds_identity_" + plan.table) +
                                " AFTER INSERT ON " + t + " FOR EACH ROW WHEN NEW." + col +
                                " IS NULL BEGIN INSERT OR REPLACE INTO tds_identity VALUES (" + key + ", " + next +
                                "); UPDATE " + t + " SET " + col + " = " + (held.empty() ? count : held) +
                                " WHERE rowid = NEW.rowid; SELECT tds_identity_noted(" + count + "); END");
        // With a count of 8, an explicit 20 raises it to 20, while an explicit 3 leaves it at 8.
        // In both cases the value given is the one passed to tds_identity_noted.
        plan.triggers.push_back("CREATE TRIGGER " + storageName("tds_identity_given_" + plan.table) +
                                " AFTER INSERT ON " + t + " FOR EACH ROW WHEN NEW." + col +
                                " IS NOT NULL BEGIN INSERT OR REPLACE INTO tds_identity VALUES (" + key + ", max(coalesce(" +
                                count + ", 0), NEW." + col + ")); SELECT tds_identity_noted(NEW." + col + "); END");
    }
    return true;
}

} // namespace ts
