// What the system procedures share: their arguments (by name or position),
// the columns and cells of their result sets, and the messages they print.
#pragma once

#include "testserver/catalogue/Messages.h"
#include "testserver/sql/CommandFamilies.h"
#include "testserver/sql/Commands.h"

#include <cctype>
#include <string>
#include <vector>

namespace ts::procrows {

inline WireColumn typedColumn(const std::string& name, const char* typeText)
{
    DeclaredType t;
    std::string why;
    parseDeclaredType(typeText, t, why);
    t.nullable = true;
    WireColumn c = wireColumnFor(t, TypeCaps());
    c.name = c.label = name;
    return c;
}

inline WireColumn textColumn(const std::string& name) { return typedColumn(name, "varchar(255)"); }
inline WireColumn smallColumn(const std::string& name) { return typedColumn(name, "smallint"); }
inline WireColumn intColumnOf(const std::string& name) { return typedColumn(name, "int"); }

inline Cell text(const std::string& s)
{
    Cell c;
    c.kind = Cell::Text;
    c.s = s;
    return c;
}

inline Cell number(int64_t v)
{
    Cell c;
    c.kind = Cell::Int;
    c.i = v;
    return c;
}

inline Cell null() { return Cell(); }

inline std::string lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An argument by name, else by position; absent or NULL gives the empty
// text with present false.
struct Arg {
    bool present = false;
    std::string value;
};

inline Arg argument(const std::vector<Param>& args, const char* name, std::size_t position)
{
    Arg a;
    const Param* p = nullptr;
    for (const Param& q : args)
        if (!q.name.empty() && lower(q.name) == name) p = &q;
    if (p == nullptr && position < args.size() && args[position].name.empty()) p = &args[position];
    if (p == nullptr || p->value.kind == Cell::Null) return a;
    a.present = true;
    a.value = p->value.kind == Cell::Int ? std::to_string(p->value.i) : p->value.s;
    return a;
}

// A result set of the procedure, with its DONEINPROC.
inline void result(ExecContext& cx, const std::vector<WireColumn>& cols, const std::vector<std::vector<Cell>>& rows)
{
    int32_t n = cx.resultSet(cols, rows);
    cx.done(TOK_DONEINPROC, DONE_MORE | DONE_COUNT, n);
}

// A text the procedure prints (message 0, severity 10).
inline void printText(ExecContext& cx, const std::string& what)
{
    ServerMessage m;
    m.number = MSG_PRINT;
    m.severity = 10;
    m.state = 1;
    m.text = what;
    m.server = cx.s.server.config.serverName;
    cx.message(m);
}

// A message of the procedure with its arguments; its status is then 1.
inline bool refuse(ExecContext& cx, int number, std::initializer_list<std::string> args, int& status)
{
    cx.message(serverMessage(number, args, cx.s.server.config.serverName));
    status = 1;
    return true;
}

// The one number a storage query gives (0 when none).
inline int64_t countOf(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* st = nullptr;
    int64_t n = 0;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
}

// The text of a stored schema object (its CREATE statement); empty when
// there is none.
inline std::string schemaText(ExecContext& cx, const std::string& name)
{
    std::string out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(cx.s.db, "SELECT sql FROM sqlite_master WHERE name = ?1", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
}

// Runs the storage statements of a change in one savepoint: all or none.
inline bool runAll(ExecContext& cx, const std::vector<std::string>& sqls, std::string& error)
{
    int rc = 0;
    if (!execStorage(cx.s, "SAVEPOINT tds_system_procedure", error, rc)) return false;
    for (const std::string& q : sqls)
        if (!execStorage(cx.s, q, error, rc)) {
            std::string ignored;
            execStorage(cx.s, "ROLLBACK TO tds_system_procedure", ignored, rc);
            execStorage(cx.s, "RELEASE tds_system_procedure", ignored, rc);
            return false;
        }
    execStorage(cx.s, "RELEASE tds_system_procedure", error, rc);
    schemaChanged();
    return true;
}

} // namespace ts::procrows
