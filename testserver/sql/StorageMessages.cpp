// The storage engine's failures that a statement can meet, in the server's
// own messages: the engine's text is never what a client sees.
#include "testserver/sql/Commands.h"
#include "testserver/sql/CommandFamilies.h"

#include "testserver/catalogue/Messages.h"

#include <cstdlib>
#include <strings.h>
#include <cstring>
#include <string>

namespace ts {

namespace {

bool startsWith(const std::string& msg, const char* prefix)
{
    return msg.rfind(prefix, 0) == 0;
}

// The numbers of arguments a function takes, fewest and most, as the
// storage has it registered (-1 when it takes any number); the server's
// own form where the storage engine's function of the name takes more
// forms (substring takes three arguments only).
void argumentCounts(sqlite3* db, const std::string& name, int& fewest, int& most)
{
    fewest = -1;
    most = -1;
    if (strcasecmp(name.c_str(), "substring") == 0) {
        fewest = most = 3;
        return;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT min(narg), max(narg) FROM pragma_function_list WHERE name = lower(?1) "
                               "AND narg >= 0", -1, &st, nullptr) != SQLITE_OK)
        return;
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
        fewest = sqlite3_column_int(st, 0);
        most = sqlite3_column_int(st, 1);
    }
    sqlite3_finalize(st);
}

} // namespace

bool storeFull(int rc, const std::string& msg)
{
    return (rc & 0xFF) == SQLITE_FULL || msg == "database or disk is full";
}

void commitFailure(ExecContext& cx, const std::string& error)
{
    if (storeFull(SQLITE_OK, error)) cx.message(MSG_NO_SPACE, {"syslogs", cx.s.database, "logsegment"});
    else cx.message(MSG_INTERNAL, {error});
}

bool translateStorageMessage(ExecContext& cx, const std::string& msg, StmtOutcome& o)
{
    if (startsWith(msg, kRuleErrorPrefix)) {
        // A rule bound to a column refused the value: its name, the
        // table's and the column's follow.
        std::vector<std::string> names;
        for (std::size_t at = std::string(kRuleErrorPrefix).size(); at <= msg.size();) {
            std::size_t bar = msg.find('|', at);
            if (bar == std::string::npos) bar = msg.size();
            names.push_back(msg.substr(at, bar - at));
            at = bar + 1;
        }
        names.resize(3);
        cx.message(MSG_RULE_CONFLICT, {cx.s.database, names[1], names[0], names[2]});
        return true;
    }
    static const char kWrongArgs[] = "wrong number of arguments to function ";
    if (startsWith(msg, kWrongArgs)) {
        std::string name = msg.substr(std::strlen(kWrongArgs));
        if (std::size_t paren = name.find('('); paren != std::string::npos) name.resize(paren);
        int fewest = 0, most = 0;
        argumentCounts(cx.s.db, name, fewest, most);
        if (fewest >= 0 && fewest != most)
            cx.message(MSG_FUNCTION_ARG_RANGE, {name, std::to_string(fewest), std::to_string(most)});
        else
            cx.message(MSG_FUNCTION_ARGS, {name, std::to_string(fewest < 0 ? 0 : fewest)});
        o.abortBatch = true;
        return true;
    }
    if (msg.find("do not have the same number of result columns") != std::string::npos) {
        cx.message(MSG_SET_COLUMNS, {});
        o.abortBatch = true;
        return true;
    }
    if (msg.find("ORDER BY term out of range") != std::string::npos ||
        msg.find("GROUP BY term out of range") != std::string::npos) {
        // "... - should be between 1 and N": the position past N is the
        // statement's first number after "by" beyond the list's length.
        const int items = std::atoi(msg.c_str() + msg.rfind(' ') + 1);
        std::string position;
        if (cx.statement != nullptr) {
            const std::vector<SqlToken>& tk = cx.statement->tokens;
            bool inList = false;
            for (std::size_t k = 0; k < tk.size() && position.empty(); k++) {
                if (tk[k].is("BY")) inList = true;
                else if (inList && tk[k].kind == SqlToken::Number && std::atoi(tk[k].text.c_str()) > items)
                    position = tk[k].text;
            }
        }
        cx.message(MSG_ORDER_POSITION, {position});
        o.abortBatch = true;
        return true;
    }
    if (msg.find("ORDER BY term does not match any column in the result set") != std::string::npos) {
        cx.message(MSG_SET_ORDER_BY, {});
        o.abortBatch = true;
        return true;
    }
    if (startsWith(msg, "misuse of aggregate") || msg.find("aggregate functions are not allowed") != std::string::npos) {
        cx.message(MSG_AGGREGATE_PLACE, {});
        o.abortBatch = true;
        return true;
    }
    if (startsWith(msg, "sub-select returns") || startsWith(msg, "row value misused")) {
        cx.message(MSG_SUBQUERY_COLUMNS, {});
        o.abortBatch = true;
        return true;
    }
    if (msg == "no tables specified") {
        cx.message(MSG_NO_TABLE_GIVEN, {});
        o.abortBatch = true;
        return true;
    }
    if (msg == "integer overflow") {
        // A sum of integers past 64 bits.
        cx.message(MSG_ARITH_OVERFLOW_OCCURRED, {});
        return true;
    }
    if (msg == "datatype mismatch") {
        cx.message(MSG_IMPLICIT_CONVERSION, {"VARCHAR", "INT"});
        return true;
    }
    if (startsWith(msg, "too many terms in compound SELECT") || startsWith(msg, "too many FROM clause terms") ||
        startsWith(msg, "too many columns in") || startsWith(msg, "too many arguments on function") ||
        startsWith(msg, "too many SQL variables") || startsWith(msg, "LIKE or GLOB pattern too complex") ||
        startsWith(msg, "too many levels of trigger recursion") || msg == "string or blob too big") {
        // The storage's bounds, met below the server's own: the statement
        // is too complex for it.
        cx.message(MSG_NESTED_TOO_DEEPLY, {});
        o.abortBatch = true;
        return true;
    }
    if (msg.find("constraint failed") != std::string::npos) {
        // A constraint of the storage's own (a primary key, a trigger's).
        cx.message(MSG_CHECK_CONSTRAINT, {cx.s.database, "", ""});
        return true;
    }
    return false;
}

} // namespace ts
