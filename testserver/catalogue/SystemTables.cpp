// The system tables tools read (sysobjects, syscolumns, systypes,
// sysusers, sysindexes, syscomments, sysprocesses) as views over the
// storage engine's schema and the side catalogue, and the functions that
// go with them: object_id(), object_name(), index_col(), user_id() and
// user_name(), each NULL for a name or number that names nothing.
#include "testserver/catalogue/Catalogue.h"
#include "testserver/sql/Commands.h"

#include <string>
#include <vector>

namespace ts {

namespace {

// Object ids: tables and views, procedures and the system tables each in a
// range of their own.
constexpr const char* kTableId = "(16000000 + m.rowid * 16)";
constexpr const char* kProcedureId = "(32000000 + rowid * 16)";

// The users of every database: the owner, the guest and the public group.
struct UserRow {
    int uid;
    const char* name;
};
const UserRow kUsers[] = {{1, "dbo"}, {2, "guest"}, {0, "public"}};

// System tables with their ids.
struct SystemTableRow {
    int id;
    const char* name;
};
const SystemTableRow kSystemTables[] = {{1, "sysobjects"}, {2, "sysindexes"}, {3, "syscolumns"}, {4, "systypes"},
                                        {6, "syscomments"}, {10, "sysusers"}, {12, "sysprocesses"}};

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

// object_id('name'), also 'dbo.name' and 'db..name'.
void fnObjectId(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string name(reinterpret_cast<const char*>(sqlite3_value_text(v[0])));
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(dot + 1);
    sqlite3_stmt* q = nullptr;
    sqlite3* db = sqlite3_context_db_handle(ctx);
    if (sqlite3_prepare_v2(db, "SELECT id FROM sysobjects WHERE name = ?1", -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return sqlite3_result_null(ctx);
    }
    sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(q) == SQLITE_ROW) sqlite3_result_int64(ctx, sqlite3_column_int64(q, 0));
    else sqlite3_result_null(ctx);
    sqlite3_finalize(q);
}

void fnObjectName(sqlite3_context* ctx, int, sqlite3_value** v)
{
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    queryOne(sqlite3_context_db_handle(ctx), "SELECT name FROM sysobjects WHERE id = ?1", v[0], ctx);
}

// index_col('table', indid, n): the n-th key column of the table's index
// indid (indexes numbered from 1 in the order they were made).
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
    const char* sql = "SELECT ii.name FROM (SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1"
                      " ORDER BY rowid LIMIT 1 OFFSET ?2) i, pragma_index_info(i.name) ii WHERE ii.seqno = ?3";
    if (indid < 1 || keyno < 1 || sqlite3_prepare_v2(db, sql, -1, &q, nullptr) != SQLITE_OK) {
        sqlite3_finalize(q);
        return sqlite3_result_null(ctx);
    }
    sqlite3_bind_text(q, 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(q, 2, indid - 1);
    sqlite3_bind_int64(q, 3, keyno - 1);
    if (sqlite3_step(q) == SQLITE_ROW) resultText(ctx, reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
    else sqlite3_result_null(ctx);
    sqlite3_finalize(q);
}

const SessionState* sessionOf(sqlite3_context* ctx) { return static_cast<const SessionState*>(sqlite3_user_data(ctx)); }

// user_id(['name']): the database user's id; the login "sa" is the owner.
void fnUserId(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    if (argc == 0) return sqlite3_result_int(ctx, 1);
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    std::string name(reinterpret_cast<const char*>(sqlite3_value_text(v[0])));
    for (const UserRow& u : kUsers)
        if (name == u.name) return sqlite3_result_int(ctx, u.uid);
    const SessionState* s = sessionOf(ctx);
    if (s && name == s->user) return sqlite3_result_int(ctx, 1);
    sqlite3_result_null(ctx);
}

// user_name([id]): the database user of the id; no argument or -1: the
// session's.
void fnUserName(sqlite3_context* ctx, int argc, sqlite3_value** v)
{
    const SessionState* s = sessionOf(ctx);
    if (argc == 1 && sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
    int64_t id = argc == 0 ? -1 : sqlite3_value_int64(v[0]);
    if (id == -1) return resultText(ctx, !s || s->user == "sa" ? "dbo" : s->user);
    for (const UserRow& u : kUsers)
        if (id == u.uid) return resultText(ctx, u.name);
    sqlite3_result_null(ctx);
}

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
    sqlite3_result_int64(ctx, what == 0 ? w.type : what == 1 ? w.userType : w.length);
}

} // namespace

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
        {"tds_coltype", 6, fnColType},
    };
    for (const Row& r : kRows) sqlite3_create_function(db, r.name, r.args, SQLITE_UTF8, s, r.fn, nullptr, nullptr);
}

std::string systemTablesSchema()
{
    std::string sys = systemNameList();
    std::string systemRows;
    for (const SystemTableRow& t : kSystemTables)
        systemRows += " UNION ALL SELECT " + std::to_string(t.id) + ", '" + t.name + "', 1, 'S'";
    std::string users;
    for (const UserRow& u : kUsers)
        users += std::string(users.empty() ? "" : " UNION ALL ") + "SELECT " + std::to_string(u.uid) + " AS uid, " +
                 (u.uid == 1 ? "1" : "-1") + " AS suid, '" + u.name + "' AS name, 0 AS gid";
    std::string types;
    for (const std::string& n : declaredTypeNames()) {
        DeclaredType t;
        std::string why;
        if (!parseDeclaredType(n, t, why)) continue;
        t.nullable = false;
        WireColumn w = wireColumnFor(t, TypeCaps());
        types += std::string(types.empty() ? "" : " UNION ALL ") + "SELECT '" + n + "' AS name, " +
                 std::to_string(w.type) + " AS type, " + std::to_string(w.userType) + " AS usertype, " +
                 std::to_string(w.length) + " AS length, 0 AS allownulls";
    }
    const std::string userTables = "FROM sqlite_master m WHERE m.type IN ('table', 'view') AND m.name NOT LIKE "
                                   "'sqlite%' AND m.name NOT LIKE 'tds\\_%' ESCAPE '\\' AND m.name NOT IN (" +
                                   sys + ")";
    std::string ddl;
    for (const SystemTableRow& t : kSystemTables) ddl += std::string("DROP VIEW IF EXISTS ") + t.name + ";";
    ddl += "CREATE VIEW sysobjects AS SELECT " + std::string(kTableId) +
           " AS id, m.name AS name, 1 AS uid, CASE m.type WHEN 'view' THEN 'V' ELSE 'U' END AS type " + userTables +
           " UNION ALL SELECT " + kProcedureId + ", name, 1, 'P' FROM tds_procedures" + systemRows + ";";
    // A procedure's source text in pieces of 255 bytes, in colid order.
    ddl += "CREATE VIEW syscomments AS WITH RECURSIVE piece(id, colid, text, rest) AS ("
           " SELECT " + std::string(kProcedureId) + ", 1, substr(definition, 1, 255), substr(definition, 256)"
           " FROM tds_procedures UNION ALL SELECT id, colid + 1, substr(rest, 1, 255), substr(rest, 256) FROM piece"
           " WHERE rest <> '') SELECT id, colid, text FROM piece;";
    ddl += "CREATE VIEW syscolumns AS SELECT " + std::string(kTableId) +
           " AS id, c.col_no AS colid, c.col_name AS name,"
           " tds_coltype(c.type_name, c.length, c.prec, c.scale, c.nullable, 0) AS type,"
           " tds_coltype(c.type_name, c.length, c.prec, c.scale, c.nullable, 1) AS usertype,"
           " tds_coltype(c.type_name, c.length, c.prec, c.scale, c.nullable, 2) AS length,"
           " c.prec AS prec, c.scale AS scale,"
           " (CASE WHEN c.nullable THEN 8 ELSE 0 END) | (CASE WHEN c.is_identity THEN 128 ELSE 0 END) AS status"
           " FROM tds_columns c JOIN sqlite_master m ON m.name = c.table_name AND m.type = 'table';";
    ddl += "CREATE VIEW systypes AS " + types + ";";
    ddl += "CREATE VIEW sysusers AS " + users + ";";
    // Index ids from 1 in the order the indexes were made.
    ddl += "CREATE VIEW sysindexes AS SELECT " + std::string(kTableId) +
           " AS id, (SELECT count(*) FROM sqlite_master j WHERE j.type = 'index' AND j.tbl_name = i.tbl_name"
           " AND j.rowid <= i.rowid) AS indid,"
           " CASE WHEN i.name LIKE 'sqlite\\_autoindex%' ESCAPE '\\' THEN m.name || '_key' ELSE i.name END AS name,"
           " (SELECT count(*) FROM pragma_index_info(i.name)) AS keycnt, 0 AS status"
           " FROM sqlite_master i JOIN sqlite_master m ON m.name = i.tbl_name AND m.type = 'table'"
           " WHERE i.type = 'index';";
    // The running session only: the storage engine holds no list of them.
    ddl += "CREATE VIEW sysprocesses AS SELECT tds_spid() AS spid, 'running' AS status, suser_name() AS loginame,"
           " db_name() AS dbname, 'SELECT' AS cmd, 0 AS blocked;";
    return ddl;
}

std::string systemTableNameList() { return systemNameList(); }

} // namespace ts
