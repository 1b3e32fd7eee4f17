// A finder for positioned operations: seeded random sequences over a small
// keyed table through a scrollable cursor, against the project's test
// server. The steps: SQLFetchScroll (NEXT, PRIOR, FIRST, LAST, ABSOLUTE,
// RELATIVE, and BOOKMARK when the cursor offers bookmarks), SQLSetPos
// (POSITION, REFRESH, UPDATE, DELETE on row 0 or a row of the rowset, some
// with a row operation array), SQLBulkOperations(SQL_ADD), SQLGetData on the
// current row, changes of the rowset size, the cursor closed and opened
// again, and changes made meanwhile by a second connection. Some writes fail
// at the server (a duplicate key, a NULL into a NOT NULL column, a value too
// long under string_rtruncation) or in the driver (a bad length). Between
// those steps: positioned UPDATE and DELETE ... WHERE CURRENT OF the cursor's
// name (set, or the driver's own) from a second statement of the cursor's
// connection, one of them prepared once and executed on whatever row is
// current; reads of the bookmark and of a long column. The table's names
// may hold blanks, quotes and comment marks; it may have a text or image
// column in the rowset; the bookmark's bound buffer may be shorter or
// longer than the bookmark.
//
// The oracle is a model of the table and of the cursor:
// - after each step that may write, the table read by a plain
//   "select k, v, n from t order by k" on the second connection equals the
//   model's table;
// - every fetch places the rowset as ODBC's positioning rules say, with the
//   rows the cursor holds (its own updates visible, its own deletions holes
//   marked SQL_ROW_DELETED, its own additions and other connections'
//   changes not seen: what SQLGetInfo says of a static cursor); bookmarks
//   name the same row for as long as the cursor is open;
// - SQLSetPos and SQLBulkOperations answer what ODBC says (24000 with no
//   rowset, HY107 for a row outside it, HY109 for a deleted row, HY010 with
//   no cursor, HY092 under read-only concurrency, 01001 for a row that
//   another connection changed meanwhile, SQL_ERROR for a single row that
//   failed) and write the row status array as ODBC defines it
//   (SQL_ROW_UPDATED, SQL_ROW_DELETED, SQL_ROW_ERROR, SQL_ROW_ADDED; rows a
//   row operation array ignores keep theirs); a refresh fills the buffers
//   with the row; SQLRowCount counts the rows the call changed;
// - a positioned statement changes the row whose key the cursor's current
//   row holds (SQL_NO_DATA when no row has it), fails with no current row
//   or a cursor not FOR UPDATE, and leaves the cursor's rows as read;
// - the cursor types, concurrencies and SQL_ATTR_SIMULATE_CURSOR values
//   SQLGetInfo offers are taken as asked, others changed with 01S02; a
//   variable-length bookmark says its length and keeps to its buffer;
// - every SQL_ERROR and SQL_SUCCESS_WITH_INFO carries a record.
// A failure ends the sequence; it is cut down to the fewest steps that
// still fail and printed. Steps that ODBC leaves undefined (a position or a
// relative fetch after SQLBulkOperations, before an absolute fetch) are not
// played.
//
//   setpos_fuzz [--seed N] [--seeds K | --seed-list A,B,...] [--seconds S] [--steps M]
//               [--dm] [--print] [--trace] [--no-minimise] [--verbose]
//
// --dm calls through the Driver Manager instead of the driver's own exports.
// --print shows each sequence before it plays (a sanitizer's report ends the
// process before the minimiser can run); --trace prints every call.
#include "tests/callseq/SetPosCase.h"
#include "tests/support/OdbcDiagRecords.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/TestServer.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace setposfuzz;

// ---------------------------------------------------------------------------
// The calls, found in the driver (or the Driver Manager) by name.

#define SETPOS_CALLS(X)                                                                                              \
    X(SQLAllocHandle) X(SQLFreeHandle) X(SQLSetEnvAttr) X(SQLDriverConnectW) X(SQLDisconnect) X(SQLExecDirectW)       \
    X(SQLFetchScroll) X(SQLSetPos) X(SQLBulkOperations) X(SQLBindCol) X(SQLGetData) X(SQLRowCount)                   \
    X(SQLCloseCursor) X(SQLFreeStmt) X(SQLSetStmtAttrW) X(SQLGetStmtAttrW) X(SQLGetInfoW) X(SQLGetDiagRecW)         \
    X(SQLParamData) X(SQLPutData) X(SQLSetCursorNameW) X(SQLGetCursorNameW) X(SQLColAttributeW) X(SQLPrepareW)     \
    X(SQLExecute)

struct Calls {
#define SETPOS_SLOT(name) decltype(&::name) name = nullptr;
    SETPOS_CALLS(SETPOS_SLOT)
#undef SETPOS_SLOT
};
Calls api;

bool loadCalls(const std::string& path)
{
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) {
        std::fprintf(stderr, "setpos_fuzz: %s\n", dlerror());
        return false;
    }
    bool all = true;
#define SETPOS_BIND(name)                                                                                            \
    api.name = reinterpret_cast<decltype(&::name)>(dlsym(m, #name));                                                \
    if (api.name == nullptr) {                                                                                       \
        std::fprintf(stderr, "setpos_fuzz: %s exports no %s\n", path.c_str(), #name);                               \
        all = false;                                                                                                 \
    }
    SETPOS_CALLS(SETPOS_BIND)
#undef SETPOS_BIND
    return all;
}

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

using Record = OdbcDiag;

std::vector<Record> records(SQLSMALLINT type, SQLHANDLE h)
{
    return odbcDiagRecords(api.SQLGetDiagRecW, type, h, 50);
}

std::string said(const std::vector<Record>& d)
{
    std::string out;
    for (const Record& r : d)
        out += (out.empty() ? "" : "; ") + r.state + " " + std::to_string(r.native) + " " + r.message.substr(0, 100);
    return out.empty() ? "no record" : out;
}

std::string hex(unsigned long v)
{
    char t[32];
    std::snprintf(t, sizeof t, "0x%lx", v);
    return t;
}

bool hasState(const std::vector<Record>& d, const char* state)
{
    for (const Record& r : d)
        if (r.state == state)
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// The model.

struct TableRow {
    std::string v;
    std::optional<int> n;
    std::optional<std::string> l;
};

// The value the server keeps of text given for v: cut to the column's
// width (string_rtruncation off), trailing blanks dropped, '' kept as one
// blank.
std::string stored(std::string v)
{
    if (v.size() > static_cast<std::size_t>(kWidth))
        v.resize(kWidth);
    while (!v.empty() && v.back() == ' ')
        v.pop_back();
    return v.empty() ? " " : v;
}

// Text compared as the server compares it: trailing blanks do not count.
bool sameText(std::string a, std::string b)
{
    while (!a.empty() && a.back() == ' ')
        a.pop_back();
    while (!b.empty() && b.back() == ' ')
        b.pop_back();
    return a == b;
}

struct CursorRow {
    int k = 0;
    std::string v;
    std::optional<int> n;
    std::optional<std::string> l;
    bool deleted = false;
    bool changed = false;   // updated since it was last fetched
};

struct Claims {
    bool bookmarks = false;
    bool bulkAdd = false;
    bool updatesVisible = false;    // SQL_CA2_SENSITIVITY_UPDATES
    bool deletionsVanish = false;   // SQL_CA2_SENSITIVITY_DELETIONS
    bool additionsVisible = false;  // SQL_CA2_SENSITIVITY_ADDITIONS
    SQLUINTEGER scrollOptions = 0;  // SQL_SCROLL_OPTIONS
    SQLUINTEGER concurrencies = 0;  // SQL_SCROLL_CONCURRENCY
    SQLUINTEGER simulations = 0;    // the SQL_CA2_SIMULATE_* bits of the static cursor
};
Claims g_claims;

struct Settings {
    uint64_t seed = 1;
    int seeds = 20;
    std::vector<uint64_t> seedList;
    double seconds = 0;
    int steps = 40;
    bool dm = false;
    bool print = false;
    bool trace = false;
    bool minimise = true;
    bool verbose = false;
};

std::string g_connect;
unsigned g_tables = 0;
long g_played[10] = {};  // fetches, SetPos calls, bulk adds, failed writes, conflicts, bookmark fetches, skipped, checks,
                         // positioned statements, positioned statements that changed a row

// One play of a case on a fresh table and a fresh connection for the cursor.
class Player {
public:
    Player(SQLHENV env, SQLHDBC other, const Settings& s) : m_env(env), m_other(other), m_s(s) {}
    ~Player() { end(); }

    // The fault met, or "" when the whole case passed.
    std::string play(const Case& c)
    {
        m_case = &c;
        std::string fault = begin(c.options);
        for (std::size_t i = 0; fault.empty() && i < c.steps.size(); ++i) {
            m_step = static_cast<int>(i);
            if (m_s.trace)
                std::printf("  trace: %2zu. %s\n", i + 1, stepText(c.steps[i], m_size).c_str());
            fault = run(c.steps[i]);
            if (!fault.empty())
                fault = "step " + std::to_string(i + 1) + " (" + stepText(c.steps[i], m_size) + "): " + fault;
        }
        end();
        return fault;
    }

private:
    // -- set-up and tear-down
    std::string begin(const Options& o)
    {
        m_options = o;
        ++g_tables;
        // Names no regular identifier holds: each would end early, or turn
        // the rest of a statement into a comment, if written undelimited.
        m_table = o.quotedNames ? "[spf" + std::to_string(g_tables) + " 't' x--]" : "spf" + std::to_string(g_tables);
        m_colK = o.quotedNames ? "[k ey]" : "k";
        m_colV = o.quotedNames ? "[v'q\"]" : "v";
        m_colN = o.quotedNames ? "[n;--]" : "n";
        m_colL = o.quotedNames ? "[l -- x]" : "l";
        m_columns = m_colK + ", " + m_colV + ", " + m_colN + (o.longColumn ? ", " + m_colL : "");
        std::string sql = "create table " + m_table + " (" + m_colK + " int not null primary key, " + m_colV +
                          " varchar(" + std::to_string(kWidth) + ") not null, " + m_colN + " int null" +
                          (o.longColumn ? ", " + m_colL + (o.longImage ? " image null" : " text null") : "") + ")";
        if (!otherRuns(sql))
            return "the table could not be made";
        m_rows.clear();
        for (const auto& row : o.rows) {
            // The long column: NULL in every third row, else a text.
            std::optional<std::string> l;
            if (o.longColumn && row.first % 3 != 0)
                l = "long " + std::to_string(row.first);
            if (!otherRuns("insert into " + m_table + " (" + m_columns + ") values (" + std::to_string(row.first) +
                           ", '" + row.second + "', " + std::to_string(row.first * 10) +
                           (o.longColumn ? l ? ", " + longLiteral(*l) : std::string(", null") : std::string()) + ")"))
                return "the table could not be filled";
            m_rows[row.first] = {row.second, row.first * 10, l};
        }
        if (!SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc)))
            return "no connection handle";
        std::u16string in = wide(g_connect + ";SelectMethod=" + std::to_string(o.selectMethod));
        SQLWCHAR outText[1024];
        SQLSMALLINT outLength = 0;
        SQLRETURN rc = api.SQLDriverConnectW(m_dbc, nullptr, reinterpret_cast<SQLWCHAR*>(in.data()), SQL_NTS, outText,
                                             1024, &outLength, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc))
            return "the cursor's connection failed: " + said(records(SQL_HANDLE_DBC, m_dbc));
        m_connected = true;
        api.SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt);
        if (o.rtruncation && !runOn(m_stmt, "set string_rtruncation on"))
            return "set string_rtruncation on failed";
        // A cursor type or concurrency SQLGetInfo does not offer is changed
        // to one it does, with 01S02; one it offers is taken as asked.
        if (std::string f = lowered(SQL_ATTR_CURSOR_TYPE, o.cursorType); !f.empty())
            return f;
        if (std::string f = lowered(SQL_ATTR_CONCURRENCY, o.concurrency); !f.empty())
            return f;
        SQLULEN type = 0;
        api.SQLGetStmtAttrW(m_stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr);
        if (type != SQL_CURSOR_STATIC)
            return "the cursor type is " + std::to_string(type) + ", not the static cursor the driver offers";
        api.SQLGetStmtAttrW(m_stmt, SQL_ATTR_CONCURRENCY, &m_concurrency, 0, nullptr);
        if (o.concurrency != SQL_CONCUR_READ_ONLY && m_concurrency != SQL_CONCUR_VALUES)
            return "concurrency " + std::to_string(o.concurrency) + " became " + std::to_string(m_concurrency);
        if (o.simulate != 99)
            if (std::string f = simulation(o.simulate); !f.empty())
                return f;
        // A name set is set before the query; the driver makes one when the
        // query runs.
        if (std::string f = nameTheCursor(o.cursorName == 2 ? 2 : 0); !f.empty())
            return f;
        if (o.cursorName != 0 && (!SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_positioned)) ||
                                  !SQL_SUCCEEDED(api.SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_preparedUpdate))))
            return "no statement for the positioned statements";
        m_updatePrepared = false;
        if (o.bookmarks)
            attr(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
        if (o.asynchronous)
            attr(SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);
        m_size = o.rowsetSize;
        attr(SQL_ATTR_ROW_ARRAY_SIZE, static_cast<SQLULEN>(m_size));
        api.SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROW_STATUS_PTR, m_status, 0);
        api.SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROWS_FETCHED_PTR, &m_fetchedCount, 0);
        api.SQLSetStmtAttrW(m_stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &m_fetchBookmark, 0);
        if (o.binding != 0)
            attr(SQL_ATTR_ROW_BIND_TYPE, sizeof(RowBuffer));
        m_bindOffset = o.binding == 2 ? static_cast<SQLLEN>(sizeof(RowBuffer)) : 0;
        if (o.binding == 2)
            api.SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &m_bindOffset, 0);
        if (std::string f = open(); !f.empty())
            return f;
        return o.cursorName == 1 ? nameTheCursor(1) : "";
    }

    void end()
    {
        if (m_positioned != SQL_NULL_HSTMT)
            api.SQLFreeHandle(SQL_HANDLE_STMT, m_positioned);
        m_positioned = SQL_NULL_HSTMT;
        if (m_preparedUpdate != SQL_NULL_HSTMT)
            api.SQLFreeHandle(SQL_HANDLE_STMT, m_preparedUpdate);
        m_preparedUpdate = SQL_NULL_HSTMT;
        if (m_stmt != SQL_NULL_HSTMT)
            api.SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        m_stmt = SQL_NULL_HSTMT;
        if (m_connected)
            api.SQLDisconnect(m_dbc);
        m_connected = false;
        if (m_dbc != SQL_NULL_HDBC)
            api.SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
        m_dbc = SQL_NULL_HDBC;
        if (!m_table.empty())
            otherRuns("drop table " + m_table);
        m_table.clear();
    }

    void attr(SQLINTEGER a, SQLULEN v) { api.SQLSetStmtAttrW(m_stmt, a, reinterpret_cast<SQLPOINTER>(v), 0); }

    // A value of the long column as a literal: a quoted text, or the
    // bytes of the text in hexadecimal for an image column.
    std::string longLiteral(const std::string& text) const
    {
        if (!m_options.longImage) {
            std::string q = "'";
            for (char c : text)
                q += c == '\'' ? std::string("''") : std::string(1, c);
            return q + "'";
        }
        std::string h = "0x";
        for (unsigned char c : text) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", c);
            h += two;
        }
        return h;
    }
    SQLSMALLINT longCType() const { return m_options.longImage ? SQL_C_BINARY : SQL_C_CHAR; }

    // The cursor type or concurrency asked: taken when SQLGetInfo offers it
    // (SQL_SCROLL_OPTIONS, SQL_SCROLL_CONCURRENCY), else changed with 01S02.
    std::string lowered(SQLINTEGER a, SQLULEN v)
    {
        const SQLRETURN rc = api.SQLSetStmtAttrW(m_stmt, a, reinterpret_cast<SQLPOINTER>(v), 0);
        const std::vector<Record> d = records(SQL_HANDLE_STMT, m_stmt);
        if (std::string f = answered(rc, d); !f.empty())
            return std::string(a == SQL_ATTR_CURSOR_TYPE ? "SQL_ATTR_CURSOR_TYPE " : "SQL_ATTR_CONCURRENCY ") + f;
        SQLUINTEGER bit = 0;
        if (a == SQL_ATTR_CURSOR_TYPE)
            bit = v == SQL_CURSOR_STATIC ? SQL_SO_STATIC : v == SQL_CURSOR_KEYSET_DRIVEN ? SQL_SO_KEYSET_DRIVEN
                                                                                           : SQL_SO_DYNAMIC;
        else
            bit = v == SQL_CONCUR_READ_ONLY ? SQL_SCCO_READ_ONLY : v == SQL_CONCUR_LOCK ? SQL_SCCO_LOCK
                  : v == SQL_CONCUR_ROWVER  ? SQL_SCCO_OPT_ROWVER
                                            : SQL_SCCO_OPT_VALUES;
        const bool offered = ((a == SQL_ATTR_CURSOR_TYPE ? g_claims.scrollOptions : g_claims.concurrencies) & bit) != 0;
        SQLULEN now = 0;
        api.SQLGetStmtAttrW(m_stmt, a, &now, 0, nullptr);
        const std::string what = std::string(a == SQL_ATTR_CURSOR_TYPE ? "cursor type " : "concurrency ") +
                                 std::to_string(v) + (offered ? ", which SQLGetInfo offers," : ", which SQLGetInfo does not offer,");
        if (offered && (rc != SQL_SUCCESS || now != v))
            return what + " answered " + rcText(rc, d) + " and became " + std::to_string(now);
        if (!offered && (rc != SQL_SUCCESS_WITH_INFO || !hasState(d, "01S02") || now == v))
            return what + " answered " + rcText(rc, d) + " and became " + std::to_string(now);
        return "";
    }

    // SQL_ATTR_SIMULATE_CURSOR: a value the static cursor's
    // SQL_CA2_SIMULATE_* bits claim is taken as asked; another is changed
    // (01S02) to one they claim.
    std::string simulation(SQLULEN v)
    {
        auto claimed = [](SQLULEN x) {
            const SQLUINTEGER bit = x == SQL_SC_NON_UNIQUE ? SQL_CA2_SIMULATE_NON_UNIQUE
                                    : x == SQL_SC_TRY_UNIQUE ? SQL_CA2_SIMULATE_TRY_UNIQUE
                                                             : SQL_CA2_SIMULATE_UNIQUE;
            return (g_claims.simulations & bit) != 0;
        };
        const SQLRETURN rc = api.SQLSetStmtAttrW(m_stmt, SQL_ATTR_SIMULATE_CURSOR, reinterpret_cast<SQLPOINTER>(v), 0);
        const std::vector<Record> d = records(SQL_HANDLE_STMT, m_stmt);
        if (std::string f = answered(rc, d); !f.empty())
            return "SQL_ATTR_SIMULATE_CURSOR " + f;
        SQLULEN now = 99;
        api.SQLGetStmtAttrW(m_stmt, SQL_ATTR_SIMULATE_CURSOR, &now, 0, nullptr);
        const std::string what = "SQL_ATTR_SIMULATE_CURSOR " + std::to_string(v) + " answered " + rcText(rc, d) +
                                 " and reads " + std::to_string(now) + " where SQL_STATIC_CURSOR_ATTRIBUTES2 claims " +
                                 hex(g_claims.simulations);
        if (!claimed(now))
            return what;
        if (claimed(v) ? rc != SQL_SUCCESS || now != v : rc != SQL_SUCCESS_WITH_INFO || !hasState(d, "01S02"))
            return what;
        return "";
    }

    // The cursor's name for the positioned statements: the one the driver
    // gave the statement, or one set.
    std::string nameTheCursor(int how)
    {
        if (how == 0)
            return "";
        m_cursorName.clear();
        if (how == 2) {
            std::u16string name = u"spf_cursor";
            if (api.SQLSetCursorNameW(m_stmt, reinterpret_cast<SQLWCHAR*>(name.data()), SQL_NTS) != SQL_SUCCESS)
                return "SQLSetCursorName failed: " + said(records(SQL_HANDLE_STMT, m_stmt));
        }
        SQLWCHAR name[64] = {};
        SQLSMALLINT length = 0;
        if (api.SQLGetCursorNameW(m_stmt, name, 64, &length) != SQL_SUCCESS || length <= 0)
            return "SQLGetCursorName failed: " + said(records(SQL_HANDLE_STMT, m_stmt));
        for (SQLSMALLINT i = 0; i < length; ++i)
            m_cursorName += static_cast<char>(name[i]);
        if (how == 2 && m_cursorName != "spf_cursor")
            return "SQLGetCursorName gives " + m_cursorName + " for the name set, spf_cursor";
        return "";
    }

    // A call of the statement, called again while it is still executing.
    template <typename Call>
    static SQLRETURN whole(Call call)
    {
        SQLRETURN rc = SQL_STILL_EXECUTING;
        while ((rc = call()) == SQL_STILL_EXECUTING) {
        }
        return rc;
    }

    // A SQLSetPos or SQLBulkOperations call, with the step's row operation
    // array: called again while it is still executing, given the values the
    // rows of asked ask for at execution; its records read.
    template <typename Call>
    SQLRETURN rowCall(const Step& s, const std::vector<int>& asked, Call call, std::vector<Record>* d, std::string* fault)
    {
        api.SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROW_OPERATION_PTR, s.rowOperations ? m_rowOperations : nullptr, 0);
        const SQLRETURN rc = giveData(whole(call), s, asked, fault);
        // A refused call may or may not let the column read last be read
        // again (its checks of the bindings start a new read).
        m_readColumn = -1;
        *d = records(SQL_HANDLE_STMT, m_stmt);
        api.SQLSetStmtAttrW(m_stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);
        return rc;
    }

    // The values given at execution, for the rows of rows in order that
    // ask for them: each in two pieces (the first may be empty). The
    // call's answer after the last SQLParamData, or a fault.
    SQLRETURN giveData(SQLRETURN rc, const Step& s, const std::vector<int>& rows, std::string* fault)
    {
        std::size_t next = 0;
        while (rc == SQL_NEED_DATA) {
            SQLPOINTER token = nullptr;
            rc = whole([&] { return api.SQLParamData(m_stmt, &token); });
            if (rc != SQL_NEED_DATA)
                break;
            while (next < rows.size() && !s.values[rows[next]].atExecution)
                ++next;
            if (next == rows.size()) {
                *fault = "SQLParamData asks for more values than the rows give at execution";
                return SQL_ERROR;
            }
            const int i = rows[next++];
            // The token is the row's buffer, with or without the bind offset.
            char* unmoved = m_options.binding == 0 ? m_v[i] : m_rowBuffers[i].v;
            if (token != V(i) && token != unmoved) {
                *fault = "SQLParamData's token is not the buffer of row " + std::to_string(i + 1);
                return SQL_ERROR;
            }
            const std::string& v = s.values[i].v;
            const std::size_t half = v.size() / 2;
            std::string first = v.substr(0, half), second = v.substr(half);
            SQLRETURN put = api.SQLPutData(m_stmt, first.data(), static_cast<SQLLEN>(first.size()));
            if (put == SQL_SUCCESS)
                put = api.SQLPutData(m_stmt, second.data(), static_cast<SQLLEN>(second.size()));
            if (put != SQL_SUCCESS) {
                *fault = "SQLPutData answered " + std::to_string(put) + " (" + said(records(SQL_HANDLE_STMT, m_stmt)) + ")";
                return SQL_ERROR;
            }
        }
        return rc;
    }

    bool runOn(SQLHSTMT s, const std::string& sql)
    {
        std::u16string text = wide(sql);
        SQLRETURN rc = api.SQLExecDirectW(s, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
        api.SQLFreeStmt(s, SQL_CLOSE);
        return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    }

    bool otherRuns(const std::string& sql)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        api.SQLAllocHandle(SQL_HANDLE_STMT, m_other, &s);
        bool done = runOn(s, sql);
        api.SQLFreeHandle(SQL_HANDLE_STMT, s);
        return done;
    }

    // The query run again: the cursor's rows are the table's now.
    std::string open()
    {
        std::u16string text = wide("select " + m_columns + " from " + m_table + " order by " + m_colK +
                                   (m_options.forUpdate ? " for update" : ""));
        SQLRETURN rc = whole([&] { return api.SQLExecDirectW(m_stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS); });
        if (!SQL_SUCCEEDED(rc))
            return "the query failed: " + said(records(SQL_HANDLE_STMT, m_stmt));
        if (m_options.binding == 0) {
            if (m_options.bookmarks)
                api.SQLBindCol(m_stmt, 0, SQL_C_VARBOOKMARK, m_bookmark, m_options.bookmarkBuffer, m_bookmarkLength);
            api.SQLBindCol(m_stmt, 1, SQL_C_LONG, m_k, 0, m_kLength);
            api.SQLBindCol(m_stmt, 2, SQL_C_CHAR, m_v, kBuffer, m_vLength);
            api.SQLBindCol(m_stmt, 3, SQL_C_LONG, m_n, 0, m_nLength);
            if (m_options.longColumn)
                api.SQLBindCol(m_stmt, 4, longCType(), m_l, kLongBuffer, m_lLength);
        } else {
            RowBuffer& b = m_rowBuffers[0];
            if (m_options.bookmarks)
                api.SQLBindCol(m_stmt, 0, SQL_C_VARBOOKMARK, b.bookmark, m_options.bookmarkBuffer, &b.bookmarkLength);
            api.SQLBindCol(m_stmt, 1, SQL_C_LONG, &b.k, 0, &b.kLength);
            api.SQLBindCol(m_stmt, 2, SQL_C_CHAR, b.v, kBuffer, &b.vLength);
            api.SQLBindCol(m_stmt, 3, SQL_C_LONG, &b.n, 0, &b.nLength);
            if (m_options.longColumn)
                api.SQLBindCol(m_stmt, 4, longCType(), b.l, kLongBuffer, &b.lLength);
        }
        // A variable-length bookmark says its length.
        if (m_options.bookmarks) {
            SQLLEN octets = -1;
            api.SQLColAttributeW(m_stmt, 0, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets);
            if (octets != static_cast<SQLLEN>(sizeof(SQLLEN)))
                return "SQLColAttribute gives the bookmark column an octet length of " + std::to_string(octets);
        }
        m_cursor.clear();
        for (const auto& [k, row] : m_rows)
            m_cursor.push_back({k, row.v, row.n, row.l, false, false});
        m_bookmarks.assign(m_cursor.size() + 1, std::nullopt);
        m_open = true;
        m_start = 0;
        m_lastSize = m_size;
        m_fetched = 0;
        m_current = -1;
        m_undefined = false;
        return "";
    }

    // -- checks

    // A call's answer: an error or a warning carries a record.
    std::string answered(SQLRETURN rc, const std::vector<Record>& d)
    {
        if ((rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) && d.empty())
            return "answered " + std::to_string(rc) + " with no record";
        return "";
    }

    std::string rcText(SQLRETURN rc, const std::vector<Record>& d)
    {
        return std::to_string(rc) + " (" + said(d) + ")";
    }

    // The table on the second connection equals the model's.
    std::string checkTable()
    {
        ++g_played[7];
        SQLHSTMT s = SQL_NULL_HSTMT;
        api.SQLAllocHandle(SQL_HANDLE_STMT, m_other, &s);
        std::u16string text = wide("select " + m_columns + " from " + m_table + " order by " + m_colK);
        std::string seen;
        SQLRETURN rc = api.SQLExecDirectW(s, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            seen = "the check's query failed: " + said(records(SQL_HANDLE_STMT, s));
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = api.SQLFetchScroll(s, SQL_FETCH_NEXT, 0))) {
            SQLINTEGER k = 0, n = 0;
            char v[64] = {};
            SQLLEN kl = 0, vl = 0, nl = 0;
            api.SQLGetData(s, 1, SQL_C_LONG, &k, 0, &kl);
            api.SQLGetData(s, 2, SQL_C_CHAR, v, sizeof v, &vl);
            api.SQLGetData(s, 3, SQL_C_LONG, &n, 0, &nl);
            seen += rowText(k, v, nl == SQL_NULL_DATA ? std::nullopt : std::optional<int>(n));
            if (m_options.longColumn) {
                char l[256] = {};
                SQLLEN ll = 0;
                api.SQLGetData(s, 4, longCType(), l, sizeof l - 1, &ll);
                seen += longText(ll == SQL_NULL_DATA ? std::nullopt : std::optional<std::string>(l));
            }
        }
        api.SQLFreeHandle(SQL_HANDLE_STMT, s);
        std::string want;
        for (const auto& [k, row] : m_rows)
            want += rowText(k, row.v, row.n) + (m_options.longColumn ? longText(row.l) : "");
        if (seen != want)
            return "the table holds " + seen + " where the model holds " + want;
        return "";
    }

    static std::string longText(const std::optional<std::string>& l) { return l ? "[l '" + *l + "']" : "[l NULL]"; }

    static std::string rowText(int k, const std::string& v, std::optional<int> n)
    {
        return "(" + std::to_string(k) + ",'" + v + "'," + (n ? std::to_string(*n) : "NULL") + ")";
    }

    // Buffer row i holds cursor row r (1-based).
    std::string checkBuffers(int i, int r)
    {
        const CursorRow& c = m_cursor[static_cast<std::size_t>(r - 1)];
        std::string got = rowText(KL(i) == SQL_NULL_DATA ? -1 : K(i),
                                  VL(i) == SQL_NULL_DATA ? "NULL" : std::string(V(i)),
                                  NL(i) == SQL_NULL_DATA ? std::nullopt : std::optional<int>(N(i)));
        std::string want = rowText(c.k, c.v, c.n);
        // The cursor may keep the text of its own update as given: blanks
        // at its end do not count, as they do not for the server.
        const bool same = KL(i) != SQL_NULL_DATA && K(i) == c.k &&
                          (VL(i) == SQL_NULL_DATA ? false : sameText(V(i), c.v)) &&
                          (NL(i) == SQL_NULL_DATA ? !c.n : c.n && *c.n == N(i));
        if (!same)
            return "buffer row " + std::to_string(i + 1) + " holds " + got + " where row " + std::to_string(r) +
                   " of the cursor is " + want;
        if (m_options.longColumn) {
            // Binary comes without a terminator: its length says where it ends.
            const std::optional<std::string> l =
                LL(i) == SQL_NULL_DATA ? std::nullopt
                : m_options.longImage  ? std::optional<std::string>(std::string(L(i), static_cast<std::size_t>(std::clamp<SQLLEN>(LL(i), 0, kLongBuffer))))
                                       : std::optional<std::string>(std::string(L(i)));
            if (l != c.l || (l && LL(i) != static_cast<SQLLEN>(l->size())))
                return "buffer row " + std::to_string(i + 1) + " holds " + longText(l) + " (length " +
                       std::to_string(LL(i)) + ") where row " + std::to_string(r) + " of the cursor holds " +
                       longText(c.l);
        }
        if (m_options.bookmarks) {
            SQLLEN b = 0;
            std::memcpy(&b, BM(i), sizeof b);
            auto& known = m_bookmarks[static_cast<std::size_t>(r)];
            if (BML(i) != static_cast<SQLLEN>(sizeof b))
                return "the bookmark of row " + std::to_string(r) + " has length " + std::to_string(BML(i));
            // A buffer too short for the bookmark holds its first bytes: no
            // bookmark to fetch by.
            if (m_options.bookmarkBuffer < static_cast<int>(sizeof b))
                return "";
            if (known && *known != b)
                return "the bookmark of row " + std::to_string(r) + " was " + std::to_string(*known) + ", now " +
                       std::to_string(b);
            for (std::size_t other = 1; other < m_bookmarks.size(); ++other)
                if (other != static_cast<std::size_t>(r) && m_bookmarks[other] && *m_bookmarks[other] == b)
                    return "rows " + std::to_string(other) + " and " + std::to_string(r) + " have one bookmark";
            known = b;
        }
        return "";
    }

    // -- the steps

    std::string run(const Step& s)
    {
        switch (s.op) {
        case Op::Fetch: return fetch(s);
        case Op::SetPos: return setPos(s);
        case Op::BulkAdd: return bulkAdd(s);
        case Op::GetData: return getData(s.row);
        case Op::RowsetSize:
            m_size = s.size;
            attr(SQL_ATTR_ROW_ARRAY_SIZE, static_cast<SQLULEN>(m_size));
            return "";
        case Op::Close: {
            SQLRETURN rc = whole([&] { return api.SQLCloseCursor(m_stmt); });
            if (m_open && rc != SQL_SUCCESS)
                return "SQLCloseCursor answered " + rcText(rc, records(SQL_HANDLE_STMT, m_stmt));
            m_open = false;
            return "";
        }
        case Op::Reopen:
            whole([&] { return api.SQLCloseCursor(m_stmt); });
            return open();
        case Op::OtherUpdate:
        case Op::OtherDelete:
        case Op::OtherInsert: return other(s);
        case Op::PositionedUpdate:
        case Op::PositionedDelete: return positioned(s);
        }
        return "";
    }

    // A positioned UPDATE or DELETE by the cursor's name, from a second
    // statement of the cursor's connection. It acts on the cursor's current
    // row, found in the table by its key (the cursor's own, as it holds it);
    // the cursor keeps the values as it read them, and a row deleted shows
    // as deleted. With no current row, or a
    // cursor not FOR UPDATE, it fails and changes nothing.
    std::string positioned(const Step& s)
    {
        if (m_undefined || (m_open && m_start > 0 && m_current < 0)) {
            ++g_played[6];
            return "";
        }
        ++g_played[8];
        const std::string sql = s.op == Op::PositionedDelete
                                    ? "delete from " + m_table + " where current of " + m_cursorName
                                    : "update " + m_table + " set " +
                                          (s.longColumn ? m_colL + " = " + longLiteral(s.text)
                                                        : m_colV + " = '" + s.text + "'") +
                                          " where current of " + m_cursorName;
        std::u16string text = wide(sql);
        SQLHSTMT on = s.prepared ? m_preparedUpdate : m_positioned;
        SQLRETURN rc = SQL_SUCCESS;
        // The prepared update is prepared at its first step with a cursor
        // to name (a prepare without one fails, and is tried again later);
        // it is then executed on whatever row is current, across closes and
        // reopens of the cursor.
        if (s.prepared && !m_updatePrepared) {
            rc = api.SQLPrepareW(on, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
            m_updatePrepared = SQL_SUCCEEDED(rc);
        }
        if (SQL_SUCCEEDED(rc))
            rc = s.prepared ? api.SQLExecute(on)
                            : api.SQLExecDirectW(on, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
        const std::vector<Record> d = records(SQL_HANDLE_STMT, on);
        SQLLEN count = -1;
        if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA)
            api.SQLRowCount(on, &count);
        api.SQLFreeStmt(on, SQL_CLOSE);
        if (std::string f = answered(rc, d); !f.empty())
            return f;
        // The statement reading the cursor is not disturbed: a column read
        // whole stays read.
        if (!m_options.forUpdate) {
            if (rc != SQL_ERROR || !hasState(d, "34000"))
                return "answered " + rcText(rc, d) + " where the cursor is not FOR UPDATE (34000)";
            return checkTable();
        }
        if (!m_open || m_start <= 0) {
            if (rc != SQL_ERROR || !(hasState(d, "24000") || hasState(d, "34000")))
                return "answered " + rcText(rc, d) + " where the cursor has no current row (24000)";
            return checkTable();
        }
        CursorRow& c = m_cursor[static_cast<std::size_t>(m_start - 1 + m_current)];
        if (c.deleted) {
            if (rc != SQL_ERROR || !(hasState(d, "HY109") || hasState(d, "24000")))
                return "answered " + rcText(rc, d) + " where the current row is deleted";
            return checkTable();
        }
        auto at = m_rows.find(c.k);
        if (at == m_rows.end()) {
            if (rc != SQL_NO_DATA || count != 0)
                return "answered " + rcText(rc, d) + ", " + std::to_string(count) +
                       " rows, where the current row's key is in no row of the table (SQL_NO_DATA)";
            return checkTable();
        }
        if (rc != SQL_SUCCESS || count != 1)
            return "answered " + rcText(rc, d) + ", " + std::to_string(count) + " rows, where it changes one";
        ++g_played[9];
        // The cursor holds a row it deleted by name deleted, as SQLSetPos
        // leaves it; an update changes only the table.
        if (s.op == Op::PositionedDelete) {
            m_rows.erase(at);
            c.deleted = true;
        } else if (s.longColumn)
            at->second.l = s.text;
        else
            at->second.v = stored(s.text);
        return checkTable();
    }

    std::string other(const Step& s)
    {
        std::string sql;
        if (s.op == Op::OtherUpdate) {
            sql = "update " + m_table + " set " + m_colV + " = '" + s.text + "' where " + m_colK + " = " + std::to_string(s.key);
            if (auto at = m_rows.find(s.key); at != m_rows.end())
                at->second.v = s.text;
        } else if (s.op == Op::OtherDelete) {
            sql = "delete from " + m_table + " where " + m_colK + " = " + std::to_string(s.key);
            m_rows.erase(s.key);
        } else {
            if (m_rows.count(s.key) != 0)
                return "";
            sql = "insert into " + m_table + " (" + m_colK + ", " + m_colV + ", " + m_colN + ") values (" +
                  std::to_string(s.key) + ", '" + s.text + "', null)";
            m_rows[s.key] = {s.text, std::nullopt, std::nullopt};
        }
        if (!otherRuns(sql))
            return "the second connection's change failed";
        return checkTable();
    }

    // The rowset start ODBC's rules give (0 before the start, -1 after the
    // end, N+1 and beyond count as after the end).
    SQLLEN newStart(SQLSMALLINT o, SQLLEN f, SQLLEN bookmarkRow) const
    {
        const SQLLEN last = static_cast<SQLLEN>(m_cursor.size());
        const SQLLEN size = m_size;
        auto absolute = [&](SQLLEN a) -> SQLLEN {
            if (a < 0) {
                if (-a <= last)
                    return last + a + 1;
                return -a > size ? 0 : 1;
            }
            if (a == 0)
                return 0;
            return a <= last ? a : -1;
        };
        switch (o) {
        case SQL_FETCH_NEXT:
            if (m_start == 0)
                return 1;
            if (m_start == -1)
                return -1;
            return m_start + m_lastSize <= last ? m_start + m_lastSize : -1;
        case SQL_FETCH_PRIOR:
            if (m_start == 0 || m_start == 1)
                return 0;
            if (m_start == -1)
                return last < size ? 1 : last - size + 1;
            return m_start <= size ? 1 : m_start - size;
        case SQL_FETCH_FIRST: return 1;
        case SQL_FETCH_LAST: return size <= last ? last - size + 1 : 1;
        case SQL_FETCH_ABSOLUTE: return absolute(f);
        case SQL_FETCH_RELATIVE:
            if ((m_start == 0 && f > 0) || (m_start == -1 && f < 0))
                return absolute(f);
            if (m_start == 0)
                return 0;
            if (m_start == -1)
                return -1;
            if (m_start == 1 && f < 0)
                return 0;
            if (m_start + f < 1)
                return -f > size ? 0 : 1;
            return m_start + f <= last ? m_start + f : -1;
        case SQL_FETCH_BOOKMARK: {
            const SQLLEN at = bookmarkRow + f;
            return at < 1 ? 0 : at <= last ? at : -1;
        }
        default: return 0;
        }
    }

    std::string fetch(const Step& s)
    {
        ++g_played[0];
        SQLLEN bookmarkRow = 0;
        if (s.orientation == SQL_FETCH_BOOKMARK) {
            if (!m_open || static_cast<std::size_t>(s.row) >= m_bookmarks.size() || !m_bookmarks[static_cast<std::size_t>(s.row)]) {
                ++g_played[6];
                return "";   // no bookmark of that row is known
            }
            ++g_played[5];
            m_fetchBookmark = *m_bookmarks[static_cast<std::size_t>(s.row)];
            bookmarkRow = s.row;
        } else if (m_undefined && (s.orientation == SQL_FETCH_NEXT || s.orientation == SQL_FETCH_PRIOR ||
                                   s.orientation == SQL_FETCH_RELATIVE)) {
            ++g_played[6];
            return "";
        }
        for (int i = 0; i < kRows; ++i) {
            m_status[i] = 99;
            KL(i) = -99;
        }
        m_fetchedCount = 12345;
        SQLRETURN rc = whole([&] { return api.SQLFetchScroll(m_stmt, s.orientation, s.offset); });
        const std::vector<Record> d = records(SQL_HANDLE_STMT, m_stmt);
        if (std::string f = answered(rc, d); !f.empty())
            return f;
        if (!m_open) {
            if (rc != SQL_ERROR || !(hasState(d, "HY010") || hasState(d, "24000")))
                return "with no cursor open, answered " + rcText(rc, d);
            return "";
        }
        const SQLLEN last = static_cast<SQLLEN>(m_cursor.size());
        SQLLEN start = last == 0 ? -1 : newStart(s.orientation, s.offset, bookmarkRow);
        if (start > last)
            start = -1;
        m_undefined = false;
        m_current = -1;
        m_readColumn = 0;
        if (start <= 0) {
            if (rc != SQL_NO_DATA)
                return "answered " + rcText(rc, d) + " where the rowset lies " + (start == 0 ? "before the start" : "after the end");
            m_start = start;
            m_lastSize = m_size;
            m_fetched = 0;
            return "";
        }
        if (!SQL_SUCCEEDED(rc))
            return "answered " + rcText(rc, d) + " where the rowset starts at row " + std::to_string(start);
        m_start = start;
        m_lastSize = m_size;
        m_fetched = static_cast<int>(std::min<SQLLEN>(m_size, last - start + 1));
        m_current = 0;
        if (m_fetchedCount != static_cast<SQLULEN>(m_fetched))
            return "fetched " + std::to_string(m_fetchedCount) + " rows where the rowset at " + std::to_string(start) +
                   " holds " + std::to_string(m_fetched);
        for (int i = 0; i < m_size; ++i) {
            if (i >= m_fetched) {
                if (m_status[i] != SQL_ROW_NOROW)
                    return "row " + std::to_string(i + 1) + " past the rows fetched has status " + std::to_string(m_status[i]);
                continue;
            }
            CursorRow& c = m_cursor[static_cast<std::size_t>(start - 1 + i)];
            const bool updatedOk = c.changed && m_status[i] == SQL_ROW_UPDATED;
            const SQLUSMALLINT want = c.deleted ? SQL_ROW_DELETED : SQL_ROW_SUCCESS;
            if (m_status[i] != want && !updatedOk && !(want == SQL_ROW_SUCCESS && m_status[i] == SQL_ROW_SUCCESS_WITH_INFO))
                return "row " + std::to_string(i + 1) + " (cursor row " + std::to_string(start + i) + ") has status " +
                       std::to_string(m_status[i]) + ", not " + std::to_string(want);
            c.changed = false;
            if (!c.deleted)
                if (std::string f = checkBuffers(i, static_cast<int>(start + i)); !f.empty())
                    return f;
        }
        return "";
    }

    // Fills buffer row i with what a step gives.
    void fill(int i, const RowValues& r)
    {
        K(i) = r.k;
        KL(i) = r.kKind == RowValues::Ignore ? SQL_COLUMN_IGNORE : r.kKind == RowValues::Null ? SQL_NULL_DATA : 0;
        std::memset(V(i), 0, kBuffer);
        std::snprintf(V(i), kBuffer, "%s", r.v.c_str());
        VL(i) = r.vKind == RowValues::Ignore      ? SQL_COLUMN_IGNORE
                       : r.vKind == RowValues::Null      ? SQL_NULL_DATA
                       : r.vKind == RowValues::BadLength ? -7
                       : r.atExecution                   ? (r.vCounted ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(r.v.size()))
                                                                                 : SQL_DATA_AT_EXEC)
                       : r.vCounted                      ? static_cast<SQLLEN>(r.v.size())
                                                         : SQL_NTS;
        N(i) = r.n;
        NL(i) = r.nKind == RowValues::Ignore ? SQL_COLUMN_IGNORE : r.nKind == RowValues::Null ? SQL_NULL_DATA : 0;
        std::memset(L(i), 0, kLongBuffer);
        std::snprintf(L(i), kLongBuffer, "%s", r.l.c_str());
        LL(i) = r.lKind == RowValues::Ignore ? SQL_COLUMN_IGNORE
                : r.lKind == RowValues::Null ? SQL_NULL_DATA
                : m_options.longImage        ? static_cast<SQLLEN>(r.l.size())
                                             : SQL_NTS;
        m_rowOperations[i] = r.skip ? SQL_ROW_IGNORE : SQL_ROW_PROCEED;
    }

    // What a write of row values does to the table, as the server answers.
    enum class Outcome { Written, Conflict, Refused, BadLength, NoColumn };

    // The new values of an update of the table's row k (or of an insert
    // when insert), and whether the server takes them.
    Outcome written(const RowValues& r, bool insert, int k, int* newKey, TableRow* row) const
    {
        if (r.vKind == RowValues::BadLength)
            return Outcome::BadLength;
        if (!insert && r.kKind == RowValues::Ignore && r.vKind == RowValues::Ignore && r.nKind == RowValues::Ignore &&
            (!m_options.longColumn || r.lKind == RowValues::Ignore))
            return Outcome::NoColumn;
        TableRow old;
        if (auto at = m_rows.find(k); !insert && at != m_rows.end())
            old = at->second;
        *newKey = r.kKind == RowValues::Value ? r.k : k;
        if (r.kKind != RowValues::Value && insert)
            return Outcome::Refused;   // k is NOT NULL
        if (r.vKind == RowValues::Null || (insert && r.vKind == RowValues::Ignore))
            return Outcome::Refused;   // v is NOT NULL
        row->v = r.vKind == RowValues::Value ? r.v : old.v;
        if (r.vKind == RowValues::Value && m_options.rtruncation && r.v.size() > static_cast<std::size_t>(kWidth))
            return Outcome::Refused;
        if (r.vKind == RowValues::Value)
            row->v = stored(r.v);
        row->n = r.nKind == RowValues::Value ? std::optional<int>(r.n) : r.nKind == RowValues::Null ? std::nullopt : old.n;
        row->l = !m_options.longColumn       ? std::nullopt
                 : r.lKind == RowValues::Value ? std::optional<std::string>(r.l)
                 : r.lKind == RowValues::Null  ? std::nullopt
                                               : old.l;
        if ((insert || *newKey != k) && m_rows.count(*newKey) != 0)
            return Outcome::Refused;   // a duplicate key
        return Outcome::Written;
    }

    std::string setPos(const Step& s)
    {
        if (m_undefined) {
            ++g_played[6];
            return "";
        }
        ++g_played[1];
        const bool write = s.operation == SQL_UPDATE || s.operation == SQL_DELETE;
        for (int i = 0; i < kRows; ++i)
            fill(i, s.values[i]);
        // Buffers a refresh does not write keep what they held: the values
        // just filled in.
        if (s.operation != SQL_UPDATE)
            for (int i = 0; i < kRows; ++i)
                KL(i) = VL(i) = NL(i) = LL(i) = -99;
        SQLUSMALLINT before[kRows];
        std::memcpy(before, m_status, sizeof before);
        std::vector<int> asked;   // the rows whose values an update may ask for
        for (int i = 0; s.operation == SQL_UPDATE && i < m_lastSize; ++i)
            if (s.row == 0 || s.row == i + 1)
                asked.push_back(i);
        std::vector<Record> d;
        std::string dataFault;
        const SQLRETURN rc = rowCall(
            s, asked, [&] { return api.SQLSetPos(m_stmt, static_cast<SQLSETPOSIROW>(s.row), s.operation, s.lock); }, &d,
            &dataFault);
        if (!dataFault.empty())
            return dataFault;
        if (std::string f = answered(rc, d); !f.empty())
            return f;
        // An operation or lock ODBC does not define is refused before the
        // state is looked at, or after (the driver and the Driver Manager
        // look in different orders): either answer is right.
        const bool undefinedArgument = s.operation > SQL_DELETE || s.lock > SQL_LOCK_UNLOCK;
        auto refused = [&](const char* state, const char* why) -> std::string {
            if (rc != SQL_ERROR || !(hasState(d, state) || (undefinedArgument && hasState(d, "HY092"))))
                return std::string("answered ") + rcText(rc, d) + " where " + why + " is " + state;
            if (std::memcmp(before, m_status, sizeof before) != 0)
                return std::string("a refused call (") + state + ") changed the row status array";
            return "";
        };
        if (!m_open)
            return refused("HY010", "a SQLSetPos with no cursor open");
        if (m_start <= 0)
            return refused("24000", "a SQLSetPos with no rowset");
        if (s.operation > SQL_DELETE || s.lock > SQL_LOCK_UNLOCK)
            return refused("HY092", "an operation or lock ODBC does not define");
        if (s.lock != SQL_LOCK_NO_CHANGE)
            return refused("HYC00", "a lock the cursor does not offer");
        if (write && m_concurrency == SQL_CONCUR_READ_ONLY)
            return refused("HY092", "an update or delete under read-only concurrency");
        if (s.operation == SQL_POSITION && s.row == 0)
            return refused("HY109", "SQL_POSITION of row 0");
        if (s.row > m_lastSize)
            return refused("HY107", "a row past the rowset");
        if (write && s.row == 0 && m_lastSize > 1)
            return refused("HYC00", "an update or delete of every row of a rowset of several");
        // The rows the call works on.
        m_readColumn = 0;
        std::vector<int> rows;
        if (s.row > 0) {
            if (s.row > m_fetched)
                return refused("HY107", "a row past the rows fetched");
            if (m_cursor[static_cast<std::size_t>(m_start - 1 + s.row - 1)].deleted)
                return refused("HY109", "an operation on a deleted row");
            rows.push_back(s.row - 1);
        } else {
            for (int i = 0; i < m_fetched; ++i)
                if (!m_cursor[static_cast<std::size_t>(m_start - 1 + i)].deleted && !(s.rowOperations && s.values[i].skip))
                    rows.push_back(i);
        }
        SQLUSMALLINT want[kRows];
        std::memcpy(want, before, sizeof want);
        int failed = 0;
        int changed = 0;
        bool conflict = false;
        std::string state;   // the SQLSTATE the failure must carry, when known
        for (int i : rows) {
            CursorRow& c = m_cursor[static_cast<std::size_t>(m_start - 1 + i)];
            if (s.operation == SQL_POSITION) {
                m_current = i;
                continue;
            }
            if (s.operation == SQL_REFRESH) {
                want[i] = SQL_ROW_SUCCESS;
                c.changed = false;
                continue;
            }
            // The row is found by its key and, under value concurrency, by
            // the values the cursor holds.
            auto at = m_rows.find(c.k);
            const bool found = at != m_rows.end() && sameText(at->second.v, c.v) && at->second.n == c.n;
            int newKey = c.k;
            TableRow row;
            Outcome outcome = Outcome::Written;
            if (s.operation == SQL_UPDATE) {
                outcome = written(s.values[i], false, c.k, &newKey, &row);
                if (outcome == Outcome::Written && !found)
                    outcome = Outcome::Conflict;
                if (outcome == Outcome::Refused && !found)
                    outcome = Outcome::Conflict;
            } else if (!found) {
                outcome = Outcome::Conflict;
            }
            switch (outcome) {
            case Outcome::Written:
                ++changed;
                if (s.operation == SQL_DELETE) {
                    m_rows.erase(c.k);
                    c.deleted = true;
                    want[i] = SQL_ROW_DELETED;
                } else {
                    m_rows.erase(c.k);
                    m_rows[newKey] = row;
                    c.k = newKey;
                    c.v = row.v;
                    c.n = row.n;
                    // The long column is not compared when the row is
                    // found: the cursor keeps what it read of it unless the
                    // update wrote it.
                    if (s.values[i].lKind != RowValues::Ignore)
                        c.l = row.l;
                    c.changed = true;
                    want[i] = SQL_ROW_UPDATED;
                }
                break;
            case Outcome::Conflict:
                ++g_played[4];
                conflict = true;
                want[i] = SQL_ROW_ERROR;
                break;
            case Outcome::Refused:
            case Outcome::BadLength:
            case Outcome::NoColumn:
                ++g_played[3];
                ++failed;
                want[i] = SQL_ROW_ERROR;
                state = outcome == Outcome::BadLength ? "HY090" : outcome == Outcome::NoColumn ? "21S02" : "";
                break;
            }
        }
        // A single row that failed fails the call; over every row, only
        // when every row of the rowset failed (a row left out, deleted or
        // never fetched did not fail).
        const bool callFails = failed > 0 && (s.row > 0 || failed == m_lastSize);
        if (callFails) {
            if (rc != SQL_ERROR)
                return "answered " + rcText(rc, d) + " where the row's write fails";
            if (!state.empty() && !hasState(d, state.c_str()))
                return "answered " + rcText(rc, d) + " where the failure is " + state;
        } else if (failed > 0 || conflict) {
            if (rc != SQL_SUCCESS_WITH_INFO)
                return "answered " + rcText(rc, d) + " where a row " + (conflict ? "changed meanwhile (01001)" : "failed");
            if (conflict && failed == 0 && !hasState(d, "01001"))
                return "answered " + rcText(rc, d) + " where a row changed meanwhile (01001)";
        } else if (!SQL_SUCCEEDED(rc)) {
            return "answered " + rcText(rc, d);
        }
        for (int i = 0; i < m_lastSize && i < kRows; ++i)
            if (m_status[i] != want[i] &&
                !(want[i] == SQL_ROW_SUCCESS && m_status[i] == SQL_ROW_SUCCESS_WITH_INFO && m_options.bookmarkBuffer < 8))
                return "row " + std::to_string(i + 1) + " has status " + std::to_string(m_status[i]) + ", not " +
                       std::to_string(want[i]);
        if (s.operation == SQL_REFRESH)
            for (int i : rows)
                if (std::string f = checkBuffers(i, static_cast<int>(m_start + i)); !f.empty())
                    return f;
        if (write && !callFails) {
            SQLLEN count = -1;
            api.SQLRowCount(m_stmt, &count);
            if (count != changed)
                return "SQLRowCount answers " + std::to_string(count) + " where the call changed " + std::to_string(changed) +
                       " rows";
        }
        // ODBC: SQLSetPos on row n positions the cursor on row n, then
        // refreshes, updates or deletes it. Where a failed row, or an
        // operation on every row, leaves the cursor is not said.
        if (s.operation != SQL_POSITION)
            m_current = s.row > 0 && failed == 0 && !conflict ? s.row - 1 : -1;
        return write ? checkTable() : "";
    }

    std::string bulkAdd(const Step& s)
    {
        ++g_played[2];
        for (int i = 0; i < kRows; ++i)
            fill(i, s.values[i]);
        SQLUSMALLINT before[kRows];
        std::memcpy(before, m_status, sizeof before);
        std::vector<int> asked;
        for (int i = 0; i < m_size; ++i)
            if (!(s.rowOperations && s.values[i].skip))
                asked.push_back(i);
        std::vector<Record> d;
        std::string dataFault;
        const SQLRETURN rc = rowCall(
            s, asked, [&] { return api.SQLBulkOperations(m_stmt, static_cast<SQLSMALLINT>(s.operation)); }, &d,
            &dataFault);
        if (!dataFault.empty())
            return dataFault;
        if (std::string f = answered(rc, d); !f.empty())
            return f;
        if (s.operation != SQL_ADD) {
            // Refused for itself, or, with no rowset, for the cursor's state
            // (the Driver Manager looks at that first).
            const char* state = s.operation > SQL_FETCH_BY_BOOKMARK ? "HY092" : "HYC00";
            const bool noRowset = !m_open || m_start <= 0;
            if (rc != SQL_ERROR || !(hasState(d, state) || (noRowset && (hasState(d, "HY010") || hasState(d, "24000")))))
                return "answered " + rcText(rc, d) + " where the operation is " + state;
            if (std::memcmp(before, m_status, sizeof before) != 0)
                return "a refused SQLBulkOperations changed the row status array";
            return "";
        }
        if (!m_open) {
            if (rc != SQL_ERROR || !(hasState(d, "HY010") || hasState(d, "24000")))
                return "with no cursor open, answered " + rcText(rc, d);
            return "";
        }
        if (m_concurrency == SQL_CONCUR_READ_ONLY) {
            if (rc != SQL_ERROR || !hasState(d, "HY092"))
                return "answered " + rcText(rc, d) + " where an add under read-only concurrency is HY092";
            return "";
        }
        m_undefined = true;
        m_current = -1;
        m_readColumn = 0;
        SQLUSMALLINT want[kRows];
        std::memcpy(want, before, sizeof want);
        int added = 0;
        int failed = 0;
        for (int i = 0; i < m_size; ++i) {
            if (s.rowOperations && s.values[i].skip)
                continue;
            int key = 0;
            TableRow row;
            Outcome outcome = written(s.values[i], true, 0, &key, &row);
            if (outcome == Outcome::Written) {
                m_rows[key] = row;
                want[i] = SQL_ROW_ADDED;
                ++added;
            } else {
                ++g_played[3];
                want[i] = SQL_ROW_ERROR;
                ++failed;
            }
        }
        if (failed > 0 && failed == m_size) {
            if (rc != SQL_ERROR)
                return "answered " + rcText(rc, d) + " where every row's insert fails";
        } else if (failed > 0) {
            if (rc != SQL_SUCCESS_WITH_INFO)
                return "answered " + rcText(rc, d) + " where some rows' inserts fail";
        } else if (!SQL_SUCCEEDED(rc)) {
            return "answered " + rcText(rc, d);
        }
        for (int i = 0; i < m_size; ++i)
            if (m_status[i] != want[i])
                return "row " + std::to_string(i + 1) + " has status " + std::to_string(m_status[i]) + ", not " +
                       std::to_string(want[i]);
        if (rc != SQL_ERROR) {
            SQLLEN count = -1;
            api.SQLRowCount(m_stmt, &count);
            if (count != added)
                return "SQLRowCount answers " + std::to_string(count) + " where the call added " + std::to_string(added) +
                       " rows";
        }
        return checkTable();
    }

    std::string getData(int column)
    {
        char v[64] = {};
        SQLLEN length = 0;
        // The bookmark is read as a variable-length one, into a buffer wider
        // than it.
        const SQLSMALLINT cType = column == 0 ? SQL_C_VARBOOKMARK : column == 4 ? longCType() : SQL_C_CHAR;
        SQLRETURN rc = whole([&] {
            return api.SQLGetData(m_stmt, static_cast<SQLUSMALLINT>(column), cType, v, sizeof v, &length);
        });
        const std::vector<Record> d = records(SQL_HANDLE_STMT, m_stmt);
        if (std::string f = answered(rc, d); !f.empty())
            return f;
        if (!m_open || m_start <= 0 || m_current < 0 || m_undefined)
            return "";
        // A column read whole answers SQL_NO_DATA when read again.
        const bool again = m_readColumn == column;
        const bool either = m_readColumn == -1;
        m_readColumn = column;
        if (either && rc == SQL_NO_DATA)
            return "";
        const CursorRow& c = m_cursor[static_cast<std::size_t>(m_start - 1 + m_current)];
        if (c.deleted) {
            // A deleted row's bookmark still names it: given or refused.
            if (column == 0 && SQL_SUCCEEDED(rc)) {
                m_readColumn = -1;
                return "";
            }
            if (rc != SQL_ERROR || !hasState(d, "HY109"))
                return "SQLGetData on a deleted row answered " + rcText(rc, d);
            return "";
        }
        // The bookmark read again may be given again; whether another
        // column read before it may be read again is left open too.
        if (column == 0) {
            m_readColumn = -1;
            if (rc == SQL_NO_DATA)
                return "";
        }
        if (again && column != 0) {
            if (rc != SQL_NO_DATA)
                return "SQLGetData of a column read already answered " + rcText(rc, d);
            return "";
        }
        if (!SQL_SUCCEEDED(rc))
            return "SQLGetData answered " + rcText(rc, d);
        if (column == 0) {
            if (length != static_cast<SQLLEN>(sizeof(SQLLEN)))
                return "SQLGetData of the bookmark gives a length of " + std::to_string(length);
            SQLLEN b = 0;
            std::memcpy(&b, v, sizeof b);
            const auto& known = m_bookmarks[static_cast<std::size_t>(m_start + m_current)];
            if (known && *known != b)
                return "SQLGetData reads the bookmark " + std::to_string(b) + " of cursor row " +
                       std::to_string(m_start + m_current) + ", bound as " + std::to_string(*known);
            return "";
        }
        std::string got = length == SQL_NULL_DATA ? "NULL" : std::string(v);
        std::string want = column == 1   ? std::to_string(c.k)
                           : column == 2 ? c.v
                           : column == 3 ? (c.n ? std::to_string(*c.n) : "NULL")
                                         : (c.l ? *c.l : "NULL");
        if (column == 4 && length != (c.l ? static_cast<SQLLEN>(c.l->size()) : SQL_NULL_DATA))
            return "SQLGetData(4) of cursor row " + std::to_string(m_start + m_current) + " gives the length " +
                   std::to_string(length) + " of " + longText(c.l);
        if (!sameText(got, want))
            return "SQLGetData(" + std::to_string(column) + ") of cursor row " + std::to_string(m_start + m_current) +
                   " read '" + got + "', not '" + want + "'";
        return "";
    }

    SQLHENV m_env;
    SQLHDBC m_other;
    const Settings& m_s;
    const Case* m_case = nullptr;
    Options m_options;
    int m_step = 0;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
    bool m_connected = false;
    std::string m_table;   // as written in SQL text
    std::string m_colK, m_colV, m_colN, m_colL, m_columns;
    std::string m_cursorName;
    SQLHSTMT m_positioned = SQL_NULL_HSTMT;      // runs the positioned statements
    SQLHSTMT m_preparedUpdate = SQL_NULL_HSTMT;  // holds the positioned update prepared once
    bool m_updatePrepared = false;
    SQLULEN m_concurrency = 0;

    // The model.
    std::map<int, TableRow> m_rows;
    std::vector<CursorRow> m_cursor;
    std::vector<std::optional<SQLLEN>> m_bookmarks;   // by cursor row
    bool m_open = false;
    SQLLEN m_start = 0;        // the rowset's first row; 0 before the start, -1 after the end
    int m_size = 1;            // SQL_ATTR_ROW_ARRAY_SIZE now
    int m_lastSize = 1;        // the rowset size of the last fetch
    int m_fetched = 0;         // rows the last fetch read
    int m_current = -1;        // the current row's index in the rowset; -1 unknown
    int m_readColumn = 0;      // the column SQLGetData read last on the current row
    bool m_undefined = false;  // after a bulk add, before an absolute fetch

    // The bound buffers.
    // Column-wise, one array a column; or row-wise, one structure a row,
    // after a first one the bind offset passes over.
    SQLINTEGER m_k[kRows] = {};
    SQLLEN m_kLength[kRows] = {};
    char m_v[kRows][kBuffer] = {};
    SQLLEN m_vLength[kRows] = {};
    SQLINTEGER m_n[kRows] = {};
    SQLLEN m_nLength[kRows] = {};
    char m_l[kRows][kLongBuffer] = {};
    SQLLEN m_lLength[kRows] = {};
    unsigned char m_bookmark[kRows][16] = {};
    SQLLEN m_bookmarkLength[kRows] = {};
    struct RowBuffer {
        SQLLEN bookmarkLength;
        unsigned char bookmark[16];
        SQLINTEGER k;
        SQLLEN kLength;
        char v[kBuffer];
        SQLLEN vLength;
        SQLINTEGER n;
        SQLLEN nLength;
        char l[kLongBuffer];
        SQLLEN lLength;
    };
    RowBuffer m_rowBuffers[kRows + 1] = {};
    SQLLEN m_bindOffset = 0;
    RowBuffer& rowBuffer(int i) { return m_rowBuffers[i + (m_options.binding == 2 ? 1 : 0)]; }
    SQLINTEGER& K(int i) { return m_options.binding == 0 ? m_k[i] : rowBuffer(i).k; }
    SQLLEN& KL(int i) { return m_options.binding == 0 ? m_kLength[i] : rowBuffer(i).kLength; }
    char* V(int i) { return m_options.binding == 0 ? m_v[i] : rowBuffer(i).v; }
    SQLLEN& VL(int i) { return m_options.binding == 0 ? m_vLength[i] : rowBuffer(i).vLength; }
    SQLINTEGER& N(int i) { return m_options.binding == 0 ? m_n[i] : rowBuffer(i).n; }
    SQLLEN& NL(int i) { return m_options.binding == 0 ? m_nLength[i] : rowBuffer(i).nLength; }
    char* L(int i) { return m_options.binding == 0 ? m_l[i] : rowBuffer(i).l; }
    SQLLEN& LL(int i) { return m_options.binding == 0 ? m_lLength[i] : rowBuffer(i).lLength; }
    // Column-wise, the bookmarks' elements are as long as the buffer bound.
    unsigned char* BM(int i)
    {
        return m_options.binding == 0 ? &m_bookmark[0][0] + i * m_options.bookmarkBuffer : rowBuffer(i).bookmark;
    }
    SQLLEN& BML(int i) { return m_options.binding == 0 ? m_bookmarkLength[i] : rowBuffer(i).bookmarkLength; }
    SQLUSMALLINT m_status[kRows] = {};
    SQLUSMALLINT m_rowOperations[kRows] = {};
    SQLULEN m_fetchedCount = 0;
    SQLLEN m_fetchBookmark = 0;
};

// The shortest part of the case that still fails: chunks of steps left out
// while the rest still fails, halving the chunk down to one step.
Case minimise(Player& player, const Case& failing, std::string* fault)
{
    Case best = failing;
    for (std::size_t chunk = best.steps.size() / 2; chunk >= 1; chunk /= 2) {
        for (std::size_t at = 0; at < best.steps.size();) {
            Case trial = best;
            trial.steps.erase(trial.steps.begin() + static_cast<std::ptrdiff_t>(at),
                              trial.steps.begin() + static_cast<std::ptrdiff_t>(std::min(at + chunk, trial.steps.size())));
            std::string f = player.play(trial);
            if (!f.empty()) {
                best = trial;
                *fault = f;
            } else {
                at += chunk;
            }
        }
    }
    return best;
}

// What SQLGetInfo says of the static cursor, which the finder relies on and
// checks: bookmarks and bulk adds used only when offered, and the cursor's
// sensitivity to its own changes as said.
bool readClaims(SQLHDBC dbc)
{
    SQLUINTEGER a1 = 0, a2 = 0, pos = 0, sensitivity = 0;
    api.SQLGetInfoW(dbc, SQL_STATIC_CURSOR_ATTRIBUTES1, &a1, sizeof a1, nullptr);
    api.SQLGetInfoW(dbc, SQL_STATIC_CURSOR_ATTRIBUTES2, &a2, sizeof a2, nullptr);
    api.SQLGetInfoW(dbc, SQL_POS_OPERATIONS, &pos, sizeof pos, nullptr);
    api.SQLGetInfoW(dbc, SQL_STATIC_SENSITIVITY, &sensitivity, sizeof sensitivity, nullptr);
    g_claims.bookmarks = (a1 & SQL_CA1_BOOKMARK) != 0;
    g_claims.bulkAdd = (a1 & SQL_CA1_BULK_ADD) != 0;
    g_claims.updatesVisible = (a2 & SQL_CA2_SENSITIVITY_UPDATES) != 0;
    g_claims.deletionsVanish = (a2 & SQL_CA2_SENSITIVITY_DELETIONS) != 0;
    g_claims.additionsVisible = (a2 & SQL_CA2_SENSITIVITY_ADDITIONS) != 0;
    const SQLUINTEGER needed = SQL_CA1_POS_POSITION | SQL_CA1_POS_REFRESH | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE;
    bool ok = true;
    auto claim = [&](bool holds, const char* what) {
        if (!holds) {
            std::printf("setpos_fuzz: SQLGetInfo is not true of the static cursor: %s\n", what);
            ok = false;
        }
    };
    claim((a1 & needed) == needed, "SQL_STATIC_CURSOR_ATTRIBUTES1 lacks a SQLSetPos operation the cursor does");
    claim(g_claims.bulkAdd, "SQL_STATIC_CURSOR_ATTRIBUTES1 lacks SQL_CA1_BULK_ADD");
    claim((pos & (SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD)) ==
              (SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD),
          "SQL_POS_OPERATIONS lacks an operation the cursor does");
    // The cursor does not show the positioned statements' updates (so claims
    // none), keeps its own deletions as holes and does not show its own
    // additions.
    claim(!g_claims.updatesVisible, "SQL_STATIC_CURSOR_ATTRIBUTES2 has SQL_CA2_SENSITIVITY_UPDATES");
    claim(!g_claims.deletionsVanish, "SQL_STATIC_CURSOR_ATTRIBUTES2 has SQL_CA2_SENSITIVITY_DELETIONS");
    claim(!g_claims.additionsVisible, "SQL_STATIC_CURSOR_ATTRIBUTES2 has SQL_CA2_SENSITIVITY_ADDITIONS");
    claim((sensitivity & (SQL_SS_ADDITIONS | SQL_SS_DELETIONS | SQL_SS_UPDATES)) == 0,
          "SQL_STATIC_SENSITIVITY claims a sensitivity");
    claim((a1 & (SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK | SQL_CA1_BULK_FETCH_BY_BOOKMARK)) == 0,
          "SQL_STATIC_CURSOR_ATTRIBUTES1 offers bulk operations by bookmark, which the driver refuses");
    // The cursor types and concurrencies offered, which the cursor's set-up
    // checks (one not offered is changed with 01S02): a type offered has
    // attributes, one not offered none; the static cursor's concurrency
    // bits are those SQL_SCROLL_CONCURRENCY offers.
    SQLUINTEGER k1 = 0, k2 = 0, d1 = 0, d2 = 0, positioned = 0;
    api.SQLGetInfoW(dbc, SQL_SCROLL_OPTIONS, &g_claims.scrollOptions, sizeof g_claims.scrollOptions, nullptr);
    api.SQLGetInfoW(dbc, SQL_SCROLL_CONCURRENCY, &g_claims.concurrencies, sizeof g_claims.concurrencies, nullptr);
    api.SQLGetInfoW(dbc, SQL_KEYSET_CURSOR_ATTRIBUTES1, &k1, sizeof k1, nullptr);
    api.SQLGetInfoW(dbc, SQL_KEYSET_CURSOR_ATTRIBUTES2, &k2, sizeof k2, nullptr);
    api.SQLGetInfoW(dbc, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, &d1, sizeof d1, nullptr);
    api.SQLGetInfoW(dbc, SQL_DYNAMIC_CURSOR_ATTRIBUTES2, &d2, sizeof d2, nullptr);
    api.SQLGetInfoW(dbc, SQL_POSITIONED_STATEMENTS, &positioned, sizeof positioned, nullptr);
    g_claims.simulations = a2 & (SQL_CA2_SIMULATE_NON_UNIQUE | SQL_CA2_SIMULATE_TRY_UNIQUE | SQL_CA2_SIMULATE_UNIQUE);
    const SQLUINTEGER so = g_claims.scrollOptions;
    claim((so & SQL_SO_STATIC) != 0, "SQL_SCROLL_OPTIONS lacks SQL_SO_STATIC");
    claim(((so & SQL_SO_KEYSET_DRIVEN) != 0) == (k1 != 0 || k2 != 0),
          "SQL_KEYSET_CURSOR_ATTRIBUTES1/2 disagree with SQL_SCROLL_OPTIONS on a keyset-driven cursor");
    claim(((so & SQL_SO_DYNAMIC) != 0) == (d1 != 0 || d2 != 0),
          "SQL_DYNAMIC_CURSOR_ATTRIBUTES1/2 disagree with SQL_SCROLL_OPTIONS on a dynamic cursor");
    const SQLUINTEGER concurrencyBits = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY |
                                        SQL_CA2_OPT_ROWVER_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY;
    claim((a2 & concurrencyBits) == (g_claims.concurrencies & (SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK | SQL_SCCO_OPT_ROWVER |
                                                               SQL_SCCO_OPT_VALUES)),
          "SQL_STATIC_CURSOR_ATTRIBUTES2's concurrencies are not those of SQL_SCROLL_CONCURRENCY");
    claim((g_claims.concurrencies & SQL_SCCO_OPT_VALUES) != 0, "SQL_SCROLL_CONCURRENCY lacks SQL_SCCO_OPT_VALUES");
    claim(g_claims.simulations != 0, "SQL_STATIC_CURSOR_ATTRIBUTES2 claims no SQL_CA2_SIMULATE_* value");
    claim((positioned & (SQL_PS_POSITIONED_UPDATE | SQL_PS_POSITIONED_DELETE)) ==
              (SQL_PS_POSITIONED_UPDATE | SQL_PS_POSITIONED_DELETE),
          "SQL_POSITIONED_STATEMENTS lacks the positioned update or delete the driver runs");
    claim(((a1 & SQL_CA1_POSITIONED_UPDATE) != 0) && ((a1 & SQL_CA1_POSITIONED_DELETE) != 0),
          "SQL_STATIC_CURSOR_ATTRIBUTES1 lacks the positioned update or delete the driver runs");
    return ok;
}

std::vector<uint64_t> splitList(const std::string& s)
{
    std::vector<uint64_t> out;
    std::size_t at = 0;
    while (at < s.size()) {
        std::size_t comma = s.find(',', at);
        out.push_back(std::strtoull(s.substr(at, comma - at).c_str(), nullptr, 10));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--seed")
            s.seed = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--seeds")
            s.seeds = std::atoi(next().c_str());
        else if (a == "--seed-list")
            s.seedList = splitList(next());
        else if (a == "--seconds")
            s.seconds = std::atof(next().c_str());
        else if (a == "--steps")
            s.steps = std::atoi(next().c_str());
        else if (a == "--dm")
            s.dm = true;
        else if (a == "--print")
            s.print = true;
        else if (a == "--trace")
            s.trace = true;
        else if (a == "--no-minimise")
            s.minimise = false;
        else if (a == "--verbose")
            s.verbose = true;
        else {
            std::fprintf(stderr, "setpos_fuzz: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    std::optional<OdbcIniFixture> ini;
    if (s.dm)
        ini.emplace();
    if (!loadCalls(s.dm ? std::string("libodbc.so.2") : OdbcIniFixture::defaultDriverPath()))
        return 2;
    TestServer server;
    std::string why;
    if (!server.start({}, &why)) {
        std::fprintf(stderr, "setpos_fuzz: the test server did not start: %s\n", why.c_str());
        return 2;
    }
    g_connect = "NetworkAddress=127.0.0.1," + std::to_string(server.port()) + ";UID=sa;PWD=";
    if (s.dm)
        g_connect = std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};" + g_connect;
    SQLHENV env = SQL_NULL_HENV;
    api.SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    api.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC other = SQL_NULL_HDBC;
    api.SQLAllocHandle(SQL_HANDLE_DBC, env, &other);
    std::u16string in = wide(g_connect);
    if (!SQL_SUCCEEDED(api.SQLDriverConnectW(other, nullptr, reinterpret_cast<SQLWCHAR*>(in.data()), SQL_NTS, nullptr, 0,
                                             nullptr, SQL_DRIVER_NOPROMPT))) {
        std::fprintf(stderr, "setpos_fuzz: no connection: %s\n", said(records(SQL_HANDLE_DBC, other)).c_str());
        return 2;
    }
    const bool claimsHold = readClaims(other);
    int failed = 0;
    Player player(env, other, s);
    int passed = 0;
    const auto began = std::chrono::steady_clock::now();
    auto more = [&](int done) {
        if (s.seconds > 0)
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() < s.seconds;
        return done < (s.seedList.empty() ? s.seeds : static_cast<int>(s.seedList.size()));
    };
    int n = 0;
    for (; more(n); ++n) {
        const uint64_t seed = s.seedList.empty() ? s.seed + static_cast<uint64_t>(n) : s.seedList[static_cast<std::size_t>(n)];
        Case c = generate(seed, s.steps, g_claims.bookmarks);
        if (s.print)
            printCase(c, "as generated");
        std::string fault = player.play(c);
        if (fault.empty()) {
            ++passed;
            if (s.verbose)
                std::printf("seed %llu: ok\n", static_cast<unsigned long long>(seed));
            continue;
        }
        ++failed;
        std::printf("setpos_fuzz: seed %llu fails at %s\n", static_cast<unsigned long long>(seed), fault.c_str());
        Case shortest = s.minimise ? minimise(player, c, &fault) : c;
        std::printf("setpos_fuzz: seed %llu, %zu of %zu steps still fail at %s\n", static_cast<unsigned long long>(seed),
                    shortest.steps.size(), c.steps.size(), fault.c_str());
        printCase(shortest, "the shortest failing sequence");
    }
    api.SQLDisconnect(other);
    api.SQLFreeHandle(SQL_HANDLE_DBC, other);
    api.SQLFreeHandle(SQL_HANDLE_ENV, env);
    server.stop();
    std::printf("setpos_fuzz: %d seeds from %llu: %d passed, %d failed; %ld fetches (%ld by bookmark), %ld SQLSetPos, "
                "%ld bulk adds, %ld writes refused, %ld conflicts, %ld positioned statements (%ld changed a row), "
                "%ld steps not played, %ld table checks\n",
                n, static_cast<unsigned long long>(s.seedList.empty() ? s.seed : s.seedList.front()), passed,
                failed, g_played[0], g_played[5], g_played[1], g_played[2], g_played[3],
                g_played[4], g_played[8], g_played[9], g_played[6], g_played[7]);
    return failed == 0 && claimsHold ? 0 : 1;
}
