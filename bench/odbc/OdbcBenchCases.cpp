// The cases of bench_odbc beside the main ones: a wide result's block fetch
// (its cost a column), a long value read in pieces by SQLGetData, the
// first connect of a process, the one-row query with distinct texts,
// prepared with a parameter, and on a new statement each time. Each runs in a child process of its own and
// prints one RESULT line, as the cases of OdbcBench.cpp do.
#include "OdbcBenchCases.h"

#include "OdbcBenchSupport.h"

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <cstring>
#include <string>
#include <vector>

namespace bench {

namespace {

uint64_t g_sum = 0;

// Column k (1-based) of a wide table: odd columns int, even varchar(12).
bool wideIsInt(int k) { return k % 2 == 1; }

// The rowset of the wide fetch: 100 rows, column-wise.
constexpr SQLULEN WIDE_ROWSET = 100;
constexpr SQLLEN WIDE_TEXT = 13;

void caseWide(const std::string& dsn, int columns, uint64_t expected)
{
    Connection c;
    open(c, dsn);
    SQLHSTMT s = statement(c);
    std::vector<int32_t> ints(static_cast<std::size_t>(columns) * WIDE_ROWSET);
    std::vector<char> texts(static_cast<std::size_t>(columns) * WIDE_ROWSET * WIDE_TEXT);
    std::vector<SQLLEN> ind(static_cast<std::size_t>(columns) * WIDE_ROWSET);
    SQLULEN fetched = 0;
    NEED(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(WIDE_ROWSET), 0), SQL_HANDLE_STMT,
         s, "rowset size");
    NEED(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, s, "rows fetched pointer");
    for (int k = 1; k <= columns; ++k) {
        const std::size_t at = static_cast<std::size_t>(k - 1) * WIDE_ROWSET;
        if (wideIsInt(k))
            NEED(SQLBindCol(s, static_cast<SQLUSMALLINT>(k), SQL_C_SLONG, &ints[at], 0, &ind[at]), SQL_HANDLE_STMT,
                 s, "bind");
        else
            NEED(SQLBindCol(s, static_cast<SQLUSMALLINT>(k), SQL_C_CHAR, &texts[at * WIDE_TEXT], WIDE_TEXT, &ind[at]),
                 SQL_HANDLE_STMT, s, "bind");
    }
    const std::string sql = "select * from " + wideTable(columns);
    uint64_t rows = 0;
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_HANDLE_STMT, s,
         "execute");
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(s))) {
        rows += fetched;
        g_sum += static_cast<uint64_t>(ints[0]) + static_cast<uint64_t>(ind[ind.size() - 1]);
    }
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    if (rc != SQL_NO_DATA)
        notRun("fetch: " + diagnostic(SQL_HANDLE_STMT, s));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    if (rows != expected)
        fail("wide fetch gave " + std::to_string(rows) + " rows of " + std::to_string(expected));
    report(rows, u);
}

// One long value read by SQLGetData in pieces of piece bytes of data, times
// over: the text as SQL_C_CHAR ("char") or SQL_C_WCHAR ("wchar", twice the
// bytes in UTF-16), the image as SQL_C_BINARY ("binary"), row 2's text of
// other characters as SQL_C_WCHAR ("wchar-utf8"); the units are the
// SQLGetData calls that gave a piece.
void casePieces(const std::string& dsn, uint64_t size, uint64_t piece, uint64_t times, const std::string& as)
{
    Connection c;
    open(c, dsn);
    SQLHSTMT s = statement(c);
    const bool utf8 = as == "wchar-utf8";
    const bool wide = as == "wchar" || utf8;
    const bool binary = as == "binary";
    const SQLSMALLINT cType = wide ? SQL_C_WCHAR : binary ? SQL_C_BINARY : SQL_C_CHAR;
    const uint64_t terminator = wide ? 2 : binary ? 0 : 1;
    const uint64_t total = utf8 ? utf16Bytes(longUtf8Text(size)) : wide ? 2 * size : size;
    std::vector<char> buffer(piece + terminator);
    const std::string sql = binary ? "select img from tlong where id = 1"
                            : utf8 ? "select body from tlong where id = 2"
                                   : "select body from tlong where id = 1";
    // One piece read before the measured passes, outside the counting: a
    // process's first truncation warning loads the message texts (and the
    // peer its own first-call work), a cost of the process, not of a piece.
    NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_HANDLE_STMT, s,
         "execute");
    NEED(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
    {
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLGetData(s, 1, cType, buffer.data(), static_cast<SQLLEN>(buffer.size()), &ind)))
            fail("first piece: " + diagnostic(SQL_HANDLE_STMT, s));
    }
    NEED(SQLCloseCursor(s), SQL_HANDLE_STMT, s, "close");
    uint64_t calls = 0;
    double cpu = 0, wall = 0;
    for (uint64_t t = 0; t < times; ++t) {
        NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_HANDLE_STMT,
             s, "execute");
        NEED(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
        uint64_t got = 0;
        CALLGRIND_TOGGLE_COLLECT;
        Span span;
        SQLRETURN rc;
        SQLLEN ind = 0;
        while ((rc = SQLGetData(s, 1, cType, buffer.data(), static_cast<SQLLEN>(buffer.size()), &ind)) ==
                   SQL_SUCCESS_WITH_INFO ||
               rc == SQL_SUCCESS) {
            ++calls;
            got += rc == SQL_SUCCESS ? static_cast<uint64_t>(ind) : piece;
            if (rc == SQL_SUCCESS)
                break;
        }
        const Usage u = span.stop();
        CALLGRIND_TOGGLE_COLLECT;
        cpu += u.cpuUs;
        wall += u.wallUs;
        if (got != total)
            fail("pieces gave " + std::to_string(got) + " bytes of " + std::to_string(total) + ": " +
                 diagnostic(SQL_HANDLE_STMT, s));
        NEED(SQLCloseCursor(s), SQL_HANDLE_STMT, s, "close");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    report(calls, {cpu, wall, maxRssKb()});
}

// The first connect and disconnect of a process: the environment, the
// driver's load and its first read of the profiles included.
void caseFirstConnect(const std::string& dsn)
{
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    {
        Connection c;
        open(c, dsn);
    }
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    report(1, u);
}

// The one-row query, each execute a text not sent before ("distinct") or
// one prepared statement with the key as a parameter ("prepared").
void caseOneRowBy(const std::string& dsn, const std::string& table, uint64_t times, bool prepared)
{
    Connection c;
    open(c, dsn);
    SQLHSTMT s = statement(c);
    int64_t id = 0;
    char name[21];
    char amount[24];
    char at[32];
    SQLLEN ind[4] = {};
    NEED(SQLBindCol(s, 1, SQL_C_SBIGINT, &id, 0, &ind[0]), SQL_HANDLE_STMT, s, "bind 1");
    NEED(SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &ind[1]), SQL_HANDLE_STMT, s, "bind 2");
    NEED(SQLBindCol(s, 3, SQL_C_CHAR, amount, sizeof amount, &ind[2]), SQL_HANDLE_STMT, s, "bind 3");
    NEED(SQLBindCol(s, 4, SQL_C_CHAR, at, sizeof at, &ind[3]), SQL_HANDLE_STMT, s, "bind 4");
    const std::string select = "select id, name, amount, at from " + table + " where id = ";
    std::vector<std::string> texts;
    SQLINTEGER key = 0;
    if (prepared) {
        const std::string sql = select + "?";
        NEED(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS), SQL_HANDLE_STMT, s,
             "prepare");
        NEED(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
             SQL_HANDLE_STMT, s, "bind parameter");
    } else {
        // The texts are made before the measured time.
        texts.reserve(times);
        for (uint64_t i = 0; i < times; ++i)
            texts.push_back(select + std::to_string(i + 1));
    }
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    for (uint64_t i = 0; i < times; ++i) {
        if (prepared) {
            key = static_cast<SQLINTEGER>(i % 1000 + 1);
            NEED(SQLExecute(s), SQL_HANDLE_STMT, s, "execute");
        } else {
            const std::string& sql = texts[i];
            NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
                 SQL_HANDLE_STMT, s, "execute");
        }
        NEED(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
        g_sum += static_cast<uint64_t>(id) + static_cast<uint64_t>(ind[1]);
        NEED(SQLCloseCursor(s), SQL_HANDLE_STMT, s, "close");
    }
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    report(times, u);
}

// The one-row query on a statement made for it and freed after it, as
// code that opens a cursor for each query does (pyodbc's usual way): the
// statement's allocation, the execute, the fetch, the four columns by
// SQLGetData and the free, each query; the same 64 texts as the one-row
// case in turn.
void caseOneRowFresh(const std::string& dsn, const std::string& table, uint64_t times)
{
    Connection c;
    open(c, dsn);
    std::vector<std::string> texts;
    texts.reserve(64);
    for (int k = 1; k <= 64; ++k)
        texts.push_back("select id, name, amount, at from " + table + " where id = " + std::to_string(k));
    int64_t id = 0;
    char name[21];
    char amount[24];
    char at[32];
    SQLLEN ind[4] = {};
    CALLGRIND_TOGGLE_COLLECT;
    Span span;
    for (uint64_t i = 0; i < times; ++i) {
        SQLHSTMT s = statement(c);
        const std::string& sql = texts[i % texts.size()];
        NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
             SQL_HANDLE_STMT, s, "execute");
        NEED(SQLFetch(s), SQL_HANDLE_STMT, s, "fetch");
        NEED(SQLGetData(s, 1, SQL_C_SBIGINT, &id, 0, &ind[0]), SQL_HANDLE_STMT, s, "column 1");
        NEED(SQLGetData(s, 2, SQL_C_CHAR, name, sizeof name, &ind[1]), SQL_HANDLE_STMT, s, "column 2");
        NEED(SQLGetData(s, 3, SQL_C_CHAR, amount, sizeof amount, &ind[2]), SQL_HANDLE_STMT, s, "column 3");
        NEED(SQLGetData(s, 4, SQL_C_CHAR, at, sizeof at, &ind[3]), SQL_HANDLE_STMT, s, "column 4");
        g_sum += static_cast<uint64_t>(id) + static_cast<uint64_t>(ind[1]);
        NEED(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_HANDLE_DBC, c.dbc, "free");
    }
    const Usage u = span.stop();
    CALLGRIND_TOGGLE_COLLECT;
    report(times, u);
}

} // namespace

std::string wideTable(int columns)
{
    return "tw" + std::to_string(columns);
}

void loadWideTable(Connection& c, int columns, uint64_t rows)
{
    // rows is a power of two.
    std::string shape, values;
    for (int k = 1; k <= columns; ++k) {
        shape += (k > 1 ? ", c" : "c") + std::to_string(k) + (wideIsInt(k) ? " int" : " varchar(12)");
        values += (k > 1 ? ", " : "") + (wideIsInt(k) ? std::to_string(k) : "'v" + std::to_string(k) + "'");
    }
    const std::string table = wideTable(columns);
    run(c, "create table " + table + " (" + shape + ")");
    run(c, "insert into " + table + " values (" + values + ")");
    // Doubled until it holds rows rows (a power of two).
    for (uint64_t have = 1; have < rows; have *= 2)
        run(c, "insert into " + table + " select * from " + table);
}

std::string longUtf8Text(uint64_t size)
{
    // Thirteen characters in seventeen bytes: ASCII, two-byte letters and a
    // three-byte sign; ASCII after the last whole pattern.
    static const std::string pattern = "abc\xc3\xa9" "def\xc3\xb6gh\xe2\x82\xac" "ij";
    std::string text;
    text.reserve(size);
    while (text.size() + pattern.size() <= size)
        text += pattern;
    text.resize(size, 'z');
    return text;
}

uint64_t utf16Bytes(const std::string& utf8)
{
    uint64_t units = 0;
    for (unsigned char b : utf8)
        units += (b & 0xC0) != 0x80 ? (b >= 0xF0 ? 2 : 1) : 0;
    return 2 * units;
}

void loadLongTable(Connection& c, uint64_t size, bool peer)
{
    // The same bytes as text and as image (the peer's bytea).
    run(c, std::string("create table tlong (id int, body text null, img ") + (peer ? "bytea" : "image") + " null)");
    SQLHSTMT s = statement(c);
    std::string body(size, 'x');
    for (uint64_t i = 0; i < size; ++i)
        body[i] = static_cast<char>('a' + i % 26);
    SQLLEN n = static_cast<SQLLEN>(size);
    SQLLEN m = static_cast<SQLLEN>(size);
    NEED(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, size, 0, body.data(), n, &n),
         SQL_HANDLE_STMT, s, "bind the long value");
    NEED(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, size, 0, body.data(), m, &m),
         SQL_HANDLE_STMT, s, "bind the long bytes");
    const char* sql = "insert into tlong values (1, ?, ?)";
    NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS), SQL_HANDLE_STMT, s,
         "insert the long value");
    if (!peer) {
        // Row 2: text of other characters than ASCII, read as UTF-16.
        std::string other = longUtf8Text(size);
        SQLLEN k = static_cast<SQLLEN>(size);
        NEED(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, size, 0, other.data(), k, &k),
             SQL_HANDLE_STMT, s, "bind the long text");
        const char* second = "insert into tlong values (2, ?, null)";
        NEED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(second)), SQL_NTS), SQL_HANDLE_STMT, s,
             "insert the long text");
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

bool runMoreChild(const std::string& name, int argc, char** argv)
{
    auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
    auto number = [&](int i) { return std::strtoull(arg(i).c_str(), nullptr, 10); };
    if (name == "wide")
        caseWide(arg(3), static_cast<int>(number(4)), number(5));
    else if (name == "pieces")
        casePieces(arg(3), number(4), number(5), number(6), arg(7).empty() ? "char" : arg(7));
    else if (name == "connect-first")
        caseFirstConnect(arg(3));
    else if (name == "onerow-distinct")
        caseOneRowBy(arg(3), arg(4), number(5), false);
    else if (name == "onerow-prepared")
        caseOneRowBy(arg(3), arg(4), number(5), true);
    else if (name == "onerow-fresh")
        caseOneRowFresh(arg(3), arg(4), number(5));
    else
        return false;
    return true;
}

} // namespace bench
