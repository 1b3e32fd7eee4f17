// The system tables tools read (sysobjects, syscolumns, systypes,
// sysusers, sysindexes, syscomments, sysprocesses) as views over the
// storage engine's schema and the side catalogue, and the functions that
// go with them: object_id(), object_name(), index_col(), user_id() and
// user_name(), each NULL for a name or number that names nothing.
#include "testserver/catalogue/Catalogue.h"
#include "testserver/sql/Commands.h"

#include <atomic>
#include <unordered_map>
#include <set>
#include <strings.h>
#include <string>
#include <vector>

namespace ts {

namespace {

// Object ids: tables and views, procedures and the system tables each in a
// range of their own.
constexpr const char* kTableId = "(16000000 + m.rowid * 16)";
constexpr const char* kProcedureId = "(32000000 + rowid * 16)";

// The users every database has: the owner, the guest and the public group.
// Each login other than "sa" is a user of its own (tds_users), numbered
// from 3 in the order the logins first came.
struct UserRow {
    int uid;
    const char* name;
};
const UserRow kUsers[] = {{1, "dbo"}, {2, "guest"}, {0, "public"}};

// System tables with their ids; all but sysconfigures (a storage table of
// its own) are views made here. sysdatabases is master's, read from every
// database as master..sysdatabases.
struct SystemTableRow {
    int id;
    const char* name;
    bool view;
};
const SystemTableRow kSystemTables[] = {{1, "sysobjects", true},  {2, "sysindexes", true},    {3, "syscolumns", true},
                                        {4, "systypes", true},    {6, "syscomments", true},   {10, "sysusers", true},
                                        {12, "sysprocesses", true}, {18, "sysreferences", true},
                                        {30, "sysdatabases", true}, {50, "sysconfigures", false}};

// The temporary tables a session sees in the system tables are its own
// (their storage names end in "@" and its spid); another session's are
// not there at all.
constexpr const char* kOwnTemporaryOnly = " AND (m.name NOT LIKE '#%' OR m.name LIKE '%@' || tds_spid())";

// A database's number: master 1, tempdb 2, model 3, sybsystemprocs 31514,
// the databases made with create database 4 and up in the order made.
const char* const kDatabaseIds =
    "SELECT d.name AS name, CASE d.name WHEN 'master' THEN 1 WHEN 'tempdb' THEN 2 WHEN 'model' THEN 3"
    " WHEN 'sybsystemprocs' THEN 31514 ELSE 3 + (SELECT count(*) FROM tds_databases o WHERE o.rowid <= d.rowid"
    " AND o.name NOT IN ('master', 'tempdb', 'model', 'sybsystemprocs')) END AS dbid FROM tds_databases d";

// A table's id as sysobjects gives it, from its name and its storage row
// number: a system table that is a storage table keeps its fixed id.
std::string tableIdOf(const std::string& name, const std::string& rowid)
{
    std::string id = "(CASE " + name;
    for (const SystemTableRow& t : kSystemTables)
        if (!t.view) id += std::string(" WHEN '") + t.name + "' THEN " + std::to_string(t.id);
    return id + " ELSE 16000000 + " + rowid + " * 16 END)";
}

std::string systemNameList()
{
    std::string list;
    for (const SystemTableRow& t : kSystemTables) list += std::string(list.empty() ? "" : ", ") + "'" + t.name + "'";
    return list;
}

void resultText(sqlite3_context* ctx, const std::string& s)
{
    sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Runs a one-value query with one text or integer argument.
bool queryOne(sqlite3* db, const char* sql, sqlite3_value* arg, sqlite3_context* ctx)
{
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return false;
    }
    sqlite3_bind_value(q, 1, arg);
    bool found = sqlite3_step(q) == SQLITE_ROW;
    if (found) sqlite3_result_value(ctx, sqlite3_column_value(q, 0));
    else sqlite3_result_null(ctx);
    sqlite3_finalize(q);
    return found;
}

const SessionState* sessionOf(sqlite3_context* ctx) { return static_cast<const SessionState*>(sqlite3_user_data(ctx)); }

bool lookupUser(sqlite3* db, const std::string* name, int64_t uid, int64_t& outUid, std::string& outName);

// object_id('name'), also 'owner.name', 'db.owner.name' and 'db..name': an
// object of that owner; without an owner, the user's own or the database
// owner's.
void fnObjectId(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string name(reinterpret_cast<const char*>(sqlite3_value_text(v[0])));
    std::string owner;
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        std::size_t before = name.rfind('.', dot == 0 ? 0 : dot - 1);
        if (dot > 0) owner = name.substr(before == std::string::npos ? 0 : before + 1,
                                         before == std::string::npos ? dot : dot - before - 1);
        if (before == dot) owner.clear();
        name = name.substr(dot + 1);
    }
    sqlite3_stmt* q = nullptr;
    sqlite3* db = sqlite3_context_db_handle(ctx);
    if (sqlite3_prepare_v2(db, "SELECT id, uid FROM sysobjects WHERE name = ?1", -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return sqlite3_result_null(ctx);
    }
    const SessionState* s = sessionOf(ctx);
    // A temporary table's name is the calling session's own table.
    if (s != nullptr && !name.empty() && name[0] == '#') name = storageTableName(name, s->spid);
    int64_t want = -1;
    if (!owner.empty()) {
        std::string found;
        if (!lookupUser(db, &owner, 0, want, found)) want = -2;
    }
    sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_result_null(ctx);
    while (sqlite3_step(q) == SQLITE_ROW) {
        int64_t uid = sqlite3_column_int64(q, 1);
        if (owner.empty() ? uid == 1 || uid == (s ? s->uid : 1) : uid == want) {
            sqlite3_result_int64(ctx, sqlite3_column_int64(q, 0));
            break;
        }
    }
    sqlite3_finalize(q);
}

void fnObjectName(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    queryOne(sqlite3_context_db_handle(ctx), "SELECT name FROM sysobjects WHERE id = ?1", v[0], ctx);
}

// index_col('table', indid, n): the n-th key column of the table's index
// indid (as sysindexes numbers them).
void fnIndexCol(sqlite3_context* ctx, int, sqlite3_value** v)
{
    for (int i = 0; i < 3; i++)
        if (sqlite3_value_type(v[i]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    sqlite3* db = sqlite3_context_db_handle(ctx);
    std::string table(reinterpret_cast<const char*>(sqlite3_value_text(v[0])));
    std::size_t dot = table.rfind('.');
    if (dot != std::string::npos) table = table.substr(dot + 1);
    int64_t indid = sqlite3_value_int64(v[1]), keyno = sqlite3_value_int64(v[2]);
    sqlite3_stmt* q = nullptr;
    const char* sql = "SELECT ii.name FROM tds_indexmap x, pragma_index_info(x.storage_name) ii"
                      " WHERE x.table_name = ?1 AND x.indid = ?2 AND ii.seqno = ?3";
    if (indid < 1 || keyno < 1 || sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return sqlite3_result_null(ctx);
    }
    sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(q, 2, indid);
    sqlite3_bind_int64(q, 3, keyno - 1);
    if (sqlite3_step(q) == SQLITE_ROW) resultText(ctx, reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    else sqlite3_result_null(ctx);
    sqlite3_finalize(q);
}

// The uid of a user name, or of a uid's name: the fixed users, then the
// logins' users.
bool lookupUser(sqlite3* db, const std::string* name, int64_t uid, int64_t& outUid, std::string& outName)
{
    for (const UserRow& u : kUsers)
        if (name ? *name == u.name : uid == u.uid) {
            outUid = u.uid;
            outName = u.name;
            return true;
        }
    sqlite3_stmt* q = nullptr;
    const char* sql = name ? "SELECT uid, name FROM tds_users WHERE name = ?1" : "SELECT uid, name FROM tds_users WHERE uid = ?1";
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return false;
    }
    if (name) sqlite3_bind_text(q, 1, name->data(), static_cast<int>(name->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_int64(q, 1, uid);
    bool found = sqlite3_step(q) == SQLITE_ROW;
    if (found) {
        outUid = sqlite3_column_int64(q, 0);
        outName = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
    }
    sqlite3_finalize(q);
    return found;
}

// user_id(['name']): the database user's id; no argument: the session's.
void fnUserId(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    const SessionState* s = sessionOf(ctx);
    if (argc == 0) return sqlite3_result_int(ctx, s ? s->uid : 1);
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string name(reinterpret_cast<const char*>(sqlite3_value_text(v[0])));
    int64_t uid = 0;
    std::string found;
    if (lookupUser(sqlite3_context_db_handle(ctx), &name, 0, uid, found)) return sqlite3_result_int64(ctx, uid);
    sqlite3_result_null(ctx);
}

// user_name([id]): the database user of the id; no argument or -1 (what
// the driver asks for SQL_USER_NAME): the session's.
void fnUserName(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    const SessionState* s = sessionOf(ctx);
    if (argc == 1 && sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    if (argc == 0 || sqlite3_value_int64(v[0]) == -1) return resultText(ctx, s ? s->dbUser : "dbo");
    int64_t uid = 0;
    std::string name;
    if (lookupUser(sqlite3_context_db_handle(ctx), nullptr, sqlite3_value_int64(v[0]), uid, name))
        return resultText(ctx, name);
    sqlite3_result_null(ctx);
}

// tds_identity_noted(value): an insert gave a row this identity value
// (@@identity); answers the value.
void fnIdentityNoted(sqlite3_context* ctx, int, sqlite3_value** v)
{
    SessionState* s = static_cast<SessionState*>(sqlite3_user_data(ctx));
    if (s != nullptr && sqlite3_value_type(v[0]) != SQLITE_NULL) {
        s->lastIdentity = sqlite3_value_int64(v[0]);
        s->identityNoted = true;
    }
    sqlite3_result_value(ctx, v[0]);
}

thread_local int t_ruleChecksSuspended = 0;

// tds_rules_apply(): whether the bound rules' checks run (not in a bulk
// copy).
void fnRulesApply(sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, t_ruleChecksSuspended == 0); }

void fnSpid(sqlite3_context* ctx, int, sqlite3_value**)
{
    const SessionState* s = sessionOf(ctx);
    sqlite3_result_int(ctx, s ? s->spid : 0);
}

// tds_coltype(type name, length, precision, scale, nullable, what): the
// server's type code (what 0), user type (1) or length (2) of a column.
void fnColType(sqlite3_context* ctx, int, sqlite3_value** v)
{
    const unsigned char* name = sqlite3_value_text(v[0]);
    if (!name) return sqlite3_result_null(ctx);
    DeclaredType t;
    std::string why;
    if (!parseDeclaredType(reinterpret_cast<const char*>(name), t, why)) return sqlite3_result_null(ctx);
    if (sqlite3_value_type(v[1]) != SQLITE_NULL && sqlite3_value_int(v[1]) > 0)
        t.length = static_cast<uint32_t>(sqlite3_value_int(v[1]));
    t.precision = sqlite3_value_int(v[2]);
    t.scale = sqlite3_value_int(v[3]);
    t.nullable = sqlite3_value_int(v[4]) != 0;
    WireColumn w = wireColumnFor(t, TypeCaps());
    int what = sqlite3_value_int(v[5]);
    const int64_t user = t.userTypeId != 0 ? t.userTypeId : w.userType;
    sqlite3_result_int64(ctx, what == 0 ? w.type : what == 1 ? user : w.length);
}

// db_id([name]): the database's number, as sysdatabases gives it; NULL for
// a name that is none.
void fnDbId(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    sqlite3* db = sqlite3_context_db_handle(ctx);
    if (argc == 0) {
        const std::string& name = sessionOf(ctx)->database;
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT dbid FROM sysdatabases WHERE name = ?1", -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(q) == SQLITE_ROW) sqlite3_result_int64(ctx, sqlite3_column_int64(q, 0));
            else sqlite3_result_int(ctx, 1);
        }
        sqlite3_finalize(q);
        return;
    }
    queryOne(db, "SELECT dbid FROM sysdatabases WHERE name = ?1", v[0], ctx);
}

// col_name(object id, column id) and col_length('table', 'column'), from
// the system tables.
void fnColName(sqlite3_context* ctx, int, sqlite3_value** v)
{
    sqlite3_stmt* q = nullptr;
    sqlite3* db = sqlite3_context_db_handle(ctx);
    if (sqlite3_prepare_v2(db, "SELECT name FROM syscolumns WHERE id = ?1 AND colid = ?2", -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_value(q, 1, v[0]);
        sqlite3_bind_value(q, 2, v[1]);
        if (sqlite3_step(q) == SQLITE_ROW) sqlite3_result_value(ctx, sqlite3_column_value(q, 0));
        else sqlite3_result_null(ctx);
    }
    sqlite3_finalize(q);
}

void fnColLength(sqlite3_context* ctx, int, sqlite3_value** v)
{
    sqlite3_stmt* q = nullptr;
    sqlite3* db = sqlite3_context_db_handle(ctx);
    if (sqlite3_prepare_v2(db, "SELECT c.length FROM syscolumns c WHERE c.id = object_id(?1) AND c.name = ?2", -1, &q,
                           nullptr) == SQLITE_OK) {
        sqlite3_bind_value(q, 1, v[0]);
        sqlite3_bind_value(q, 2, v[1]);
        if (sqlite3_step(q) == SQLITE_ROW) sqlite3_result_value(ctx, sqlite3_column_value(q, 0));
        else sqlite3_result_null(ctx);
    }
    sqlite3_finalize(q);
}

// newid([1]): a new random identifier, 32 hexadecimal digits, with the
// dashes of its groups when the argument is 1.
void fnNewId(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    unsigned char b[16];
    sqlite3_randomness(sizeof b, b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    const bool dashes = argc == 1 && sqlite3_value_int(v[0]) == 1;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 16; i++) {
        if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 0x0F];
    }
    resultText(ctx, out);
}

} // namespace

RuleChecksSuspended::RuleChecksSuspended() { ++t_ruleChecksSuspended; }
RuleChecksSuspended::~RuleChecksSuspended() { --t_ruleChecksSuspended; }

void registerSystemTableFunctions(sqlite3* db, SessionState* s)
{
    struct Row {
        const char* name;
        int args;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    };
    static const Row kRows[] = {
        {"object_id", 1, fnObjectId}, {"object_name", 1, fnObjectName}, {"object_name", 2, fnObjectName},
        {"index_col", 3, fnIndexCol}, {"user_id", 0, fnUserId},         {"user_id", 1, fnUserId},
        {"user_name", 0, fnUserName}, {"user_name", 1, fnUserName},     {"tds_spid", 0, fnSpid},
        {"tds_coltype", 6, fnColType}, {"tds_identity_noted", 1, fnIdentityNoted},
        {"db_id", 0, fnDbId},         {"db_id", 1, fnDbId},             {"col_name", 2, fnColName},
        {"col_length", 2, fnColLength}, {"newid", 0, fnNewId},          {"newid", 1, fnNewId},
        {"tds_rules_apply", 0, fnRulesApply},
    };
    for (const Row& r : kRows) sqlite3_create_function(db, r.name, r.args, SQLITE_UTF8, s, r.fn, nullptr, nullptr);
}

namespace {

// Owners kept on the thread while the schema epoch stays (owners change
// with the statements that make and drop tables, which move it once they
// committed), when read outside a transaction: from a snapshot taken after
// the epoch was read.
struct OwnerMemo {
    uint64_t epoch = 0;
    std::unordered_map<std::string, int> byTable;
    std::unordered_map<std::string, bool> userObjects;
    std::unordered_map<std::string, std::string> databases;
};
thread_local OwnerMemo t_owners;

// Whether any table was made outside master (-1: not asked yet).
std::atomic<int> gOtherDatabases{-1};

OwnerMemo& ownerMemo()
{
    OwnerMemo& memo = t_owners;
    const uint64_t epoch = schemaEpoch();
    if (memo.epoch != epoch) {
        memo.byTable.clear();
        memo.userObjects.clear();
        memo.databases.clear();
        memo.epoch = epoch;
    }
    return memo;
}

} // namespace

int tableOwner(sqlite3* db, const std::string& table)
{
    OwnerMemo& memo = ownerMemo();
    if (auto it = memo.byTable.find(table); it != memo.byTable.end()) return it->second;
    const bool fresh = sqlite3_txn_state(db, nullptr) == SQLITE_TXN_NONE;
    sqlite3_stmt* q = keptQuery(db, "SELECT uid FROM tds_owners WHERE table_name = ?1");
    if (q == nullptr) return 1;
    sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    int uid = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int(q, 0) : 1;
    finishQuery(db, q);
    if (fresh) memo.byTable.emplace(table, uid);
    return uid;
}

std::string tableDatabase(sqlite3* db, const std::string& table)
{
    if (gOtherDatabases.load() < 0) {
        sqlite3_stmt* q = nullptr;
        bool any = false;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM tds_table_dbs LIMIT 1", -1, &q, nullptr) == SQLITE_OK)
            any = sqlite3_step(q) == SQLITE_ROW;
        sqlite3_finalize(q);
        gOtherDatabases.store(any ? 1 : 0);
    }
    if (gOtherDatabases.load() == 0) return "master";
    OwnerMemo& memo = ownerMemo();
    if (auto it = memo.databases.find(table); it != memo.databases.end()) return it->second;
    const bool fresh = sqlite3_txn_state(db, nullptr) == SQLITE_TXN_NONE;
    sqlite3_stmt* q = keptQuery(db, "SELECT database FROM tds_table_dbs WHERE table_name = ?1");
    if (q == nullptr) return "master";
    sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    std::string found = sqlite3_step(q) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(q, 0)) : "master";
    finishQuery(db, q);
    if (fresh) memo.databases.emplace(table, found);
    return found;
}

void noteTableDatabase(sqlite3* db, const std::string& table, const std::string& database)
{
    sqlite3_stmt* q = nullptr;
    const char* sql = database == "master" ? "DELETE FROM tds_table_dbs WHERE table_name = ?1"
                                           : "INSERT OR REPLACE INTO tds_table_dbs VALUES (?1, ?2)";
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (database != "master") sqlite3_bind_text(q, 2, database.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(q);
    }
    sqlite3_finalize(q);
    if (database != "master") gOtherDatabases.store(1);
}

bool userObject(sqlite3* db, const std::string& name)
{
    if (publicCatalogObject(name)) return false;
    OwnerMemo& memo = ownerMemo();
    if (auto it = memo.userObjects.find(name); it != memo.userObjects.end()) return it->second;
    const bool fresh = sqlite3_txn_state(db, nullptr) == SQLITE_TXN_NONE;
    sqlite3_stmt* q = keptQuery(db, "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1"
                                    " COLLATE NOCASE");
    if (q == nullptr) return false;
    sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    const bool found = sqlite3_step(q) == SQLITE_ROW;
    finishQuery(db, q);
    if (fresh) memo.userObjects.emplace(name, found);
    return found;
}

namespace {

// Whether any table belongs to a user other than the database owner (-1:
// not asked yet): until one does, no statement needs its tables' owners.
std::atomic<int> gOwnedTables{-1};

} // namespace

bool ownedTablesExist(sqlite3* db)
{
    int known = gOwnedTables.load(std::memory_order_relaxed);
    if (known >= 0) return known != 0;
    sqlite3_stmt* q = nullptr;
    bool any = false, asked = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM tds_owners LIMIT 1", -1, &q, nullptr) == SQLITE_OK) {
        any = sqlite3_step(q) == SQLITE_ROW;
        asked = true;
    }
    sqlite3_finalize(q);
    // (Asked once: from then on noteTableOwner keeps the answer.)
    if (asked) {
        int unknown = -1;
        gOwnedTables.compare_exchange_strong(unknown, any ? 1 : 0);
    }
    return any || gOwnedTables.load() == 1;
}

void noteTableOwner(sqlite3* db, const std::string& table, int uid)
{
    t_owners.byTable.clear();
    if (uid != 1) gOwnedTables.store(1);
    sqlite3_stmt* q = nullptr;
    const char* sql = uid == 1 ? "DELETE FROM tds_owners WHERE table_name = ?1"
                               : "INSERT OR REPLACE INTO tds_owners VALUES (?1, ?2)";
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        if (uid != 1) sqlite3_bind_int(q, 2, uid);
        sqlite3_step(q);
    }
    sqlite3_finalize(q);
}

std::string userNameOf(sqlite3* db, int uid)
{
    int64_t found = 0;
    std::string name;
    return lookupUser(db, nullptr, uid, found, name) ? name : std::string();
}

bool userUid(sqlite3* db, const std::string& name, int& uid)
{
    for (const UserRow& u : kUsers)
        if (name == u.name) {
            uid = u.uid;
            return true;
        }
    // (Asked for each "word.word" of a statement: a kept query.)
    sqlite3_stmt* q = keptQuery(db, "SELECT uid FROM tds_users WHERE name = ?1");
    if (q == nullptr) return false;
    sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    bool found = sqlite3_step(q) == SQLITE_ROW;
    if (found) uid = sqlite3_column_int(q, 0);
    finishQuery(db, q);
    return found;
}

bool ownerNamesTable(sqlite3* db, const std::string& owner, const std::string& table, int sessionUid)
{
    int of = tableOwner(db, table);
    if (owner.empty()) return of == sessionUid || of == 1;
    int uid = 0;
    return userUid(db, owner, uid) && uid == of;
}

void mapLoginUser(sqlite3* db, const std::string& login, int& uid, std::string& user)
{
    uid = 1;
    user = "dbo";
    if (login.empty() || login == "sa") return;
    int64_t found = 0;
    std::string name;
    if (!lookupUser(db, &login, 0, found, name)) {
        sqlite3_stmt* q = nullptr;
        const char* add = "INSERT OR IGNORE INTO tds_users SELECT ?1, max(3, coalesce(max(uid), 0) + 1) FROM tds_users";
        if (sqlite3_prepare_v2(db, add, -1, &q, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(q, 1, login.data(), static_cast<int>(login.size()), SQLITE_TRANSIENT);
            sqlite3_step(q);
        }
        sqlite3_finalize(q);
        if (!lookupUser(db, &login, 0, found, name)) return;
    }
    uid = static_cast<int>(found);
    user = name;
}

std::string indexNameOf(sqlite3* db, const std::string& table, const std::vector<std::string>& columns)
{
    sqlite3_stmt* q = nullptr;
    const char* sql = "SELECT x.name, group_concat(ii.name, ',') FROM tds_indexmap x,"
                      " pragma_index_info(x.storage_name) ii"
                      " WHERE x.table_name = ?1 AND x.status & 2 GROUP BY x.storage_name";
    std::string want;
    for (const std::string& c : columns) want += (want.empty() ? "" : ",") + c;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
        while (out.empty() && sqlite3_step(q) == SQLITE_ROW) {
            const unsigned char* cols = sqlite3_column_text(q, 1);
            if (cols && strcasecmp(reinterpret_cast<const char*>(cols), want.c_str()) == 0)
                out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
        }
    }
    sqlite3_finalize(q);
    return out;
}

std::string systemTablesSchema()
{
    std::string sys = systemNameList();
    std::string systemRows;
    for (const SystemTableRow& t : kSystemTables)
        systemRows += " UNION ALL SELECT " + std::to_string(t.id) + ", '" + t.name + "', 1, 'S '";
    std::string users;
    for (const UserRow& u : kUsers)
        users += std::string(users.empty() ? "" : " UNION ALL ") + "SELECT " + std::to_string(u.uid) + " AS uid, " +
                 (u.uid == 1 ? "1" : "-1") + " AS suid, '" + u.name + "' AS name, 0 AS gid";
    // One row per user type: a type's other spellings (integer, dec,
    // double precision) are not types of their own, and the nullable forms
    // syscolumns names for nullable columns have rows of their own.
    std::string types;
    std::set<uint32_t> seen;
    auto addType = [&](const std::string& name, const WireColumn& w) {
        if (!seen.insert(w.userType).second) return;
        types += std::string(types.empty() ? "" : " UNION ALL ") + "SELECT '" + name + "' AS name, " +
                 std::to_string(w.type) + " AS type, " + std::to_string(w.userType) + " AS usertype, " +
                 std::to_string(w.length) + " AS length, " + (w.status & COL_NULLABLE ? "1" : "0") + " AS allownulls";
    };
    static const char* const kAliases[] = {"integer", "dec", "double precision", "unsigned integer"};
    std::vector<std::pair<std::string, DeclaredType>> nullables;
    for (const std::string& n : declaredTypeNames()) {
        bool alias = false;
        for (const char* a : kAliases) alias = alias || n == a;
        DeclaredType t;
        std::string why;
        if (alias || !parseDeclaredType(n, t, why)) continue;
        t.nullable = false;
        WireColumn w = wireColumnFor(t, TypeCaps());
        if (n == "longsysname") w.userType = 42;
        addType(n, w);
        t.nullable = true;
        nullables.emplace_back(n, t);
    }
    // The nullable forms by the names the server gives them.
    static const std::pair<uint32_t, const char*> kNullNames[] = {
        {13, "intn"}, {14, "floatn"}, {15, "datetimn"}, {17, "moneyn"}, {27, "decimaln"}, {28, "numericn"},
        {39, "daten"}, {40, "timen"}, {68, "uintn"}};
    TypeCaps all;
    all.bigint = all.uints = all.date = all.time = true;
    for (auto& [n, t] : nullables) {
        WireColumn w = wireColumnFor(t, all);
        for (const auto& [ut, name] : kNullNames)
            if (ut == w.userType) addType(name, w);
    }
    const std::string userTables = "FROM sqlite_master m WHERE m.type IN ('table', 'view') AND m.name NOT LIKE "
                                   "'sqlite%' AND m.name NOT LIKE 'tds\\_%' ESCAPE '\\' AND m.name NOT IN (" +
                                   sys + ")" + kOwnTemporaryOnly;
    std::string ddl;
    for (const SystemTableRow& t : kSystemTables)
        if (t.view) ddl += std::string("DROP VIEW IF EXISTS ") + t.name + ";";
    ddl += "DROP VIEW IF EXISTS tds_indexmap; DROP VIEW IF EXISTS tds_defaults; DROP VIEW IF EXISTS tds_fkeys;";
    // The logins' users, the indexes' names as declared and whether they
    // are clustered, and the type codes as the server's char(2) column.
    ddl += "CREATE TABLE IF NOT EXISTS tds_users (name TEXT PRIMARY KEY, uid INTEGER NOT NULL UNIQUE);"
           "CREATE TABLE IF NOT EXISTS tds_fknames (table_name TEXT NOT NULL COLLATE NOCASE, columns TEXT NOT NULL,"
           " name TEXT NOT NULL, PRIMARY KEY (table_name, columns));"
           "CREATE TABLE IF NOT EXISTS tds_identity (table_name TEXT PRIMARY KEY COLLATE NOCASE, last INTEGER NOT NULL);"
           "CREATE TABLE IF NOT EXISTS tds_owners (table_name TEXT PRIMARY KEY COLLATE NOCASE, uid INTEGER NOT NULL);"
           "CREATE TABLE IF NOT EXISTS tds_table_dbs (table_name TEXT PRIMARY KEY COLLATE NOCASE, database TEXT NOT NULL);"
           "CREATE TABLE IF NOT EXISTS tds_grants (object TEXT NOT NULL COLLATE NOCASE, uid INTEGER NOT NULL,"
           " action TEXT NOT NULL, grantor INTEGER NOT NULL, PRIMARY KEY (object, uid, action));"
           "CREATE TABLE IF NOT EXISTS tds_indexes (table_name TEXT NOT NULL COLLATE NOCASE, storage_name TEXT NOT"
           " NULL, name TEXT NOT NULL, clustered INTEGER NOT NULL, PRIMARY KEY (table_name, storage_name));"
           "CREATE TABLE IF NOT EXISTS tds_objtypes (code TEXT NOT NULL COLLATE RTRIM PRIMARY KEY);"
           "INSERT OR IGNORE INTO tds_objtypes VALUES ('U '), ('V '), ('P '), ('S '), ('D '), ('R ');"
           "INSERT OR IGNORE INTO tds_columns VALUES ('tds_objtypes', 1, 'code', 'char', 2, NULL, NULL, 0, 0, 0);";
    // Column defaults: each is an object of its own (type D) that
    // syscolumns.cdefault names.
    ddl += "CREATE VIEW tds_defaults AS SELECT 48000000 + m.rowid * 1024 + c.col_no AS id, c.table_name AS table_name,"
           " c.col_no AS col_no, c.col_name AS col_name FROM tds_columns c JOIN sqlite_master m ON m.name = c.table_name"
           " AND m.type = 'table' JOIN pragma_table_info(m.name) p ON p.name = c.col_name WHERE p.dflt_value IS NOT NULL"
           // (A default bound to the column is an object of its own.)
           " AND NOT EXISTS (SELECT 1 FROM tds_bindings b WHERE b.table_name = c.table_name AND b.col_name = c.col_name"
           " AND b.kind = 'D');";
    // Every row's type comes from tds_objtypes (a char(2) column to
    // describe) through one join outside the union: the storage engine
    // loses a comparison's collation when it pushes it into a union's
    // branches inside a join (o.type = 'U' in a join found nothing).
    ddl += "CREATE VIEW sysobjects AS SELECT u.id AS id, u.name AS name, u.uid AS uid, ty.code AS type FROM (SELECT " +
           std::string(kTableId) + " AS id, m.name AS name,"
           " coalesce((SELECT o.uid FROM tds_owners o WHERE o.table_name = m.name), 1) AS uid,"
           " CASE m.type WHEN 'view' THEN 'V ' ELSE 'U ' END AS kind " + userTables +
           " UNION ALL SELECT " + kProcedureId + ", name, coalesce((SELECT o.uid FROM tds_owners o WHERE o.table_name = name),"
           " 1), 'P ' FROM tds_procedures" + systemRows +
           " UNION ALL SELECT id, table_name || '_' || col_name || '_' || id, 1, 'D ' FROM tds_defaults"
           // Defaults and rules made with create default and create rule.
           " UNION ALL SELECT id, name, 1, kind || ' ' FROM tds_rules) u"
           " JOIN tds_objtypes ty ON ty.code = u.kind;";
    // A procedure's source text in pieces of 255 bytes, in colid order.
    ddl += "CREATE VIEW syscomments AS WITH RECURSIVE piece(id, colid, text, rest) AS ("
           " SELECT " + std::string(kProcedureId) + ", 1, substr(definition, 1, 255), substr(definition, 256)"
           " FROM tds_procedures UNION ALL SELECT id, colid + 1, substr(rest, 1, 255), substr(rest, 256) FROM piece"
           " WHERE rest <> '') SELECT id, colid, text FROM piece"
           // A column default's text, as the server keeps it.
           " UNION ALL SELECT d.id, 1, 'DEFAULT ' || t.text FROM tds_defaults d JOIN tds_default_texts t"
           " ON t.table_name = d.table_name AND t.col_name = d.col_name"
           " UNION ALL SELECT id, 1, text FROM tds_rules;";
    // The type code of a nullable column is its nullable form's (intn,
    // numericn, ...); its user type stays the declared one.
    ddl += "CREATE VIEW syscolumns AS SELECT " + tableIdOf("m.name", "m.rowid") +
           " AS id, c.col_no AS colid, c.col_name AS name,"
           " tds_coltype(c.type_name, c.length, c.prec, c.scale, c.nullable, 0) AS type,"
           " tds_coltype(c.type_name, c.length, c.prec, c.scale, 0, 1) AS usertype,"
           // A text, image or unitext column holds its text pointer (16 bytes).
           " CASE WHEN c.type_name IN ('text', 'image', 'unitext') THEN 16"
           " ELSE tds_coltype(c.type_name, c.length, c.prec, c.scale, c.nullable, 2) END AS length,"
           " c.prec AS prec, c.scale AS scale,"
           " (CASE WHEN c.nullable THEN 8 ELSE 0 END) | (CASE WHEN c.is_identity THEN 128 ELSE 0 END) AS status,"
           // The default and the rule bound to the column, by object id.
           " coalesce((SELECT r.id FROM tds_bindings b JOIN tds_rules r ON r.name = b.object WHERE"
           " b.table_name = c.table_name AND b.col_name = c.col_name AND b.kind = 'D'), d.id, 0) AS cdefault,"
           " coalesce((SELECT r.id FROM tds_bindings b JOIN tds_rules r ON r.name = b.object WHERE"
           " b.table_name = c.table_name AND b.col_name = c.col_name AND b.kind = 'R'), 0) AS domain"
           " FROM tds_columns c JOIN sqlite_master m ON m.name = c.table_name AND m.type = 'table'"
           " LEFT JOIN tds_defaults d ON d.table_name = c.table_name AND d.col_no = c.col_no"
           " WHERE m.name NOT LIKE 'tds\\_%' ESCAPE '\\'" + kOwnTemporaryOnly + ";";
    // The user types follow the server's own.
    ddl += "CREATE VIEW systypes AS " + types +
           " UNION ALL SELECT name, type, usertype, length, allownulls FROM tds_usertypes;";
    ddl += "CREATE VIEW sysusers AS " + users + " UNION ALL SELECT uid, uid, name, 0 FROM tds_users;";
    // Indexes: the clustered one has id 1, the others 2 and up in the order
    // they were made; unique (2), on the primary key (2048) and clustered
    // (16) in status, a declared key (2) in status2; the key count of a
    // nonclustered index counts the row id too. A table without a
    // clustered index has its row of id 0.
    ddl += std::string("CREATE VIEW tds_indexmap AS WITH ix AS (SELECT m.name AS tbl, m.rowid AS trow, i.name AS sname,"
           " i.rowid AS irow, l.\"unique\" AS uq, l.origin AS origin, x.name AS xname,"
           " coalesce(x.clustered, CASE WHEN l.origin = 'pk' THEN 1 ELSE 0 END) AS cl,"
           " (SELECT count(*) FROM pragma_index_info(i.name)) AS keys"
           " FROM sqlite_master m JOIN sqlite_master i ON i.tbl_name = m.name AND i.type = 'index'"
           " JOIN pragma_index_list(m.name) l ON l.name = i.name"
           " LEFT JOIN tds_indexes x ON x.table_name = m.name AND x.storage_name = i.name WHERE m.type = 'table'"
           // The server's objects only: no bookkeeping table of the storage.
           " AND m.name NOT LIKE 'sqlite%' AND m.name NOT LIKE 'tds\\_%' ESCAPE '\\'") + kOwnTemporaryOnly + ")"
           " SELECT tbl AS table_name, trow, sname AS storage_name,"
           " CASE WHEN cl THEN 1 ELSE 1 + row_number() OVER (PARTITION BY tbl, cl ORDER BY irow) END AS indid,"
           " coalesce(xname, CASE WHEN sname LIKE 'sqlite\\_autoindex%' ESCAPE '\\' THEN tbl || '_key' ELSE sname END)"
           " AS name, keys + CASE WHEN cl THEN 0 ELSE 1 END AS keycnt,"
           " (CASE WHEN uq THEN 2 ELSE 0 END) | (CASE WHEN origin = 'pk' THEN 2048 ELSE 0 END) |"
           " (CASE WHEN cl THEN 16 ELSE 0 END) AS status,"
           " CASE WHEN origin IN ('pk', 'u') THEN 2 ELSE 0 END AS status2 FROM ix;";
    ddl += "CREATE VIEW sysindexes AS SELECT " + tableIdOf("table_name", "trow") +
           " AS id, indid, name, keycnt, status, status2 FROM tds_indexmap UNION ALL SELECT " +
           tableIdOf("m.name", "m.rowid") +
           ", 0, m.name, 0, 0, 0 FROM sqlite_master m WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite%' AND"
           " m.name NOT LIKE 'tds\\_%' ESCAPE '\\'" + kOwnTemporaryOnly + " AND NOT EXISTS (SELECT 1 FROM"
           " tds_indexmap x WHERE x.table_name = m.name AND x.indid = 1);";
    // Foreign keys: one row per constraint, its id the highest free ones of
    // its table's (a table's id is followed by fifteen unused ones), its
    // name as declared or as the server makes one (table, first column,
    // id); the key columns by colid, 0 past the key's count. A reference
    // without a column list refers to the primary key.
    ddl += "CREATE VIEW tds_fkeys AS SELECT g.*, coalesce((SELECT n.name FROM tds_fknames n WHERE"
           " n.table_name = g.table_name AND n.columns = g.cols), g.table_name || '_' ||"
           " substr(g.cols, 1, instr(g.cols || ',', ',') - 1) || '_' || g.constrid) AS name FROM ("
           "SELECT m.name AS table_name, 16000000 + m.rowid * 16 AS tableid, f.id AS fid,"
           " 16000000 + m.rowid * 16 + 15 - f.id AS constrid, f.\"table\" AS ref_name,"
           " (SELECT 16000000 + r.rowid * 16 FROM sqlite_master r WHERE r.name = f.\"table\" AND r.type = 'table')"
           " AS reftabid, count(*) AS keycnt, group_concat(f.\"from\", ',') AS cols"
           " FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table'"
           " GROUP BY m.name, f.id) g;";
    std::string keys;
    for (int side = 0; side < 2; side++)
        for (int n = 1; n <= 16; n++) {
            std::string column = side == 0 ? "x.\"from\"" : "coalesce(x.\"to\", (SELECT p.name FROM pragma_table_info(k.ref_name) p"
                                                       " WHERE p.pk = x.seq + 1))";
            keys += ", coalesce((SELECT c.col_no FROM pragma_foreign_key_list(k.table_name) x JOIN tds_columns c ON"
                    " c.table_name = " + std::string(side == 0 ? "k.table_name" : "k.ref_name") + " AND c.col_name = " +
                    column + " WHERE x.id = k.fid AND x.seq = " + std::to_string(n - 1) + "), 0) AS " +
                    (side == 0 ? "fokey" : "refkey") + std::to_string(n);
        }
    ddl += "CREATE VIEW sysreferences AS SELECT coalesce((SELECT min(ix.indid) FROM tds_indexmap ix WHERE"
           " ix.table_name = k.ref_name AND ix.status & 2), 0) AS indexid, k.constrid AS constrid, k.tableid AS tableid,"
           " k.reftabid AS reftabid, k.keycnt AS keycnt, 0 AS status, 0 AS frgndbid, 0 AS pmrydbid, 0 AS spare2" +
           keys + ", NULL AS frgndbname, NULL AS pmrydbname FROM tds_fkeys k;";
    // The running session only: the storage engine holds no list of them.
    ddl += "CREATE VIEW sysprocesses AS SELECT tds_spid() AS spid, 'running' AS status, suser_name() AS loginame,"
           " db_name() AS dbname, 'SELECT' AS cmd, 0 AS blocked, host_name() AS hostname,"
           " tds_program_name() AS program_name;";
    // The databases: their numbers, owner (sa), status bits and creation
    // date; the log and dump columns as a server without dumps has them.
    ddl += std::string("CREATE VIEW sysdatabases AS SELECT i.name AS name, i.dbid AS dbid, 1 AS suid,"
           " CASE i.name WHEN 'tempdb' THEN 12 ELSE 0 END AS status, 1 AS version, 0 AS logptr,"
           " '2026-01-03 00:00:00.000' AS crdate, NULL AS dumptrdate, 0 AS status2, 0 AS audflags,"
           " 0 AS deftabaud, 0 AS defvwaud, 0 AS defpraud, 0 AS def_remote_type, NULL AS def_remote_loc,"
           " 0 AS status3, 0 AS status4 FROM (") + kDatabaseIds + ") i;";
    return ddl;
}

std::string systemTableNameList() { return systemNameList(); }

bool publicCatalogObject(const std::string& name)
{
    if (name.rfind("tds_", 0) == 0 || name.rfind("sqlite_", 0) == 0) return true;
    for (const SystemTableRow& t : kSystemTables)
        if (name == t.name) return true;
    return false;
}

} // namespace ts
