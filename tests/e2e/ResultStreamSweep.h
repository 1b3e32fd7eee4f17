// The sweep of batch results shared by the tests through the Driver Manager
// and with the driver called directly: batches made of pieces, what the
// pieces predict, and a trace of what the application sees. The ODBC calls
// bind to the entry points of the program that includes it.
#pragma once

#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcHandles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace resultsweep {

// The text of a diagnostic after the driver's and server's prefixes.
inline std::string bareMessage(const std::string& m)
{
    std::size_t at = m.rfind(']');
    return at == std::string::npos ? m : m.substr(at + 1);
}

inline std::string codeOf(SQLRETURN rc)
{
    switch (rc) {
    case SQL_SUCCESS:
        return "ok";
    case SQL_SUCCESS_WITH_INFO:
        return "info";
    case SQL_ERROR:
        return "error";
    case SQL_NO_DATA:
        return "end";
    default:
        return "rc" + std::to_string(rc);
    }
}

// A call's return code and its diagnostics, as "code{state native text;...}"
// (the text cut to 24 characters: index names carry object numbers).
inline std::string outcome(SQLHSTMT s, SQLRETURN rc)
{
    std::string out = codeOf(rc);
    std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
    if (!d.empty()) {
        out += "{";
        for (const OdbcDiag& e : d)
            out += e.state + " " + std::to_string(e.native) + " " + bareMessage(e.message).substr(0, 24) + ";";
        out += "}";
    }
    return out;
}

// Reads the rows of the current result with the columns bound as text, a
// rowset of the given size a call: "rows(v,v;v,v)", and the fetch's end
// when it is not a plain SQL_NO_DATA.
inline std::string readRows(SQLHSTMT s, SQLSMALLINT columns, SQLULEN rowset)
{
    constexpr SQLLEN width = 64;
    std::vector<char> values(static_cast<std::size_t>(columns) * rowset * width);
    std::vector<SQLLEN> lengths(static_cast<std::size_t>(columns) * rowset);
    SQLULEN fetched = 0;
    SQLSetStmtAttrW(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
    SQLSetStmtAttrW(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    for (SQLSMALLINT c = 0; c < columns; ++c)
        SQLBindCol(s, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR,
                   &values[static_cast<std::size_t>(c) * rowset * width], width,
                   &lengths[static_cast<std::size_t>(c) * rowset]);
    std::string out = "rows(";
    bool first = true;
    for (int guard = 0; guard < 1000; ++guard) {
        SQLRETURN rc = rowset == 1 ? SQLFetch(s) : SQLFetchScroll(s, SQL_FETCH_NEXT, 0);
        if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
            for (SQLULEN r = 0; r < fetched; ++r) {
                out += first ? "" : ";";
                first = false;
                for (SQLSMALLINT c = 0; c < columns; ++c) {
                    SQLLEN l = lengths[static_cast<std::size_t>(c) * rowset + r];
                    const char* v = &values[(static_cast<std::size_t>(c) * rowset + r) * width];
                    out += (c == 0 ? "" : ",") + (l == SQL_NULL_DATA ? std::string("NULL") : std::string(v));
                }
            }
            if (rc == SQL_SUCCESS_WITH_INFO)
                out += "|" + outcome(s, rc);
            continue;
        }
        out += ")";
        if (rc != SQL_NO_DATA)
            out += "|fetch " + outcome(s, rc);
        break;
    }
    SQLFreeStmt(s, SQL_UNBIND);
    SQLSetStmtAttrW(s, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttrW(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    return out;
}

// Every outcome of a batch, from the execution to SQLMoreResults' end:
// each call's code and diagnostics, then the result it stands on (its rows,
// or its count), one line each. A rowset of 0 leaves every result's rows
// unread ("rows unread"), for SQLMoreResults to pass over.
// The outcomes from an execution that answered rc, as traceBatch writes
// them; the statement is closed at the end.
inline std::string traceFrom(SQLHSTMT s, SQLRETURN rc, SQLULEN rowset)
{
    std::string out;
    for (int guard = 0; guard < 64; ++guard) {
        out += outcome(s, rc);
        if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE)
            break;
        if (rc != SQL_ERROR) {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(s, &columns);
            if (columns > 0) {
                out += " " + (rowset == 0 ? std::string("rows unread") : readRows(s, columns, rowset));
            } else {
                SQLLEN count = -2;
                SQLRowCount(s, &count);
                out += " count " + std::to_string(count);
            }
        }
        out += "\n";
        rc = SQLMoreResults(s);
    }
    SQLFreeStmt(s, SQL_CLOSE);
    return out;
}

// Executes the text (prepared, or directly) and answers the call's code.
inline SQLRETURN runText(SQLHSTMT s, const std::string& sql, bool prepared)
{
    if (!prepared)
        return OdbcHandles::execDirect(s, sql);
    SQLRETURN rc = OdbcHandles::prepare(s, sql);
    return SQL_SUCCEEDED(rc) ? SQLExecute(s) : rc;
}

inline std::string traceBatch(SQLHSTMT s, const std::string& sql, bool prepared, SQLULEN rowset)
{
    if (prepared) {
        SQLRETURN rc = OdbcHandles::prepare(s, sql);
        if (!SQL_SUCCEEDED(rc))
            return "prepare " + outcome(s, rc);
        return traceFrom(s, SQLExecute(s), rowset);
    }
    return traceFrom(s, OdbcHandles::execDirect(s, sql), rowset);
}

// The pieces of the batches: the statement, and what it gives the
// application. A select gives a result set, a DML a count; a print gives a
// message and a failing statement an error, which come with the next result;
// a declaration and a wait give nothing.
struct Piece {
    char name;
    const char* sql;
    enum Kind { ROWS, COUNT, MESSAGE, FAILURE, NOTHING } kind;
    const char* gives; // the result ("rows(...)", "count n") or the record
};

inline const Piece kPieces[] = {
    {'S', "select id, v from t where id <= 2 order by id", Piece::ROWS, "rows(1,10;2,20)"},
    {'O', "select 11", Piece::ROWS, "rows(11)"},
    {'T', "select id, t from txt where id = 1", Piece::ROWS, "rows(1,long one)"},
    {'D', "update u set k = 1 where id = 1", Piece::COUNT, "count 1"},
    {'P', "print 'p'", Piece::MESSAGE, "01000 0 p"},
    {'R', "raiserror 20001 'r'", Piece::FAILURE, "HY000 20001 r"},
    {'K', "insert into uk values (1)", Piece::FAILURE, "23000 2601 Attempt to insert duplic"},
    {'V', "declare @d int", Piece::NOTHING, ""},
    {'W', "waitfor delay '00:00:00.01'", Piece::NOTHING, ""},
};

inline const Piece& piece(char name)
{
    for (const Piece& p : kPieces)
        if (p.name == name)
            return p;
    return kPieces[0];
}

inline std::string batchText(const std::string& order)
{
    // A variable is declared once in a batch (the server refuses a second
    // declaration of a name, 134): each declaration names its own.
    std::string sql;
    int declared = 0;
    for (char c : order) {
        std::string one = piece(c).sql;
        if (c == 'V' && declared++ > 0) one = "declare @d" + std::to_string(declared) + " int";
        sql += (sql.empty() ? "" : "\n") + one;
    }
    return sql;
}

// What the pieces predict, as traceBatch writes it. The records of one call
// come errors first, then warnings, each in the order of the batch. A call
// with failures before a result answers SQL_SUCCESS_WITH_INFO; failures that
// no result follows make it SQL_ERROR; messages alone after the last result
// make a call of SQL_SUCCESS_WITH_INFO without a result. A batch that gives
// nothing still gives its execution a success without a result.
inline std::string predict(const std::string& order, bool unread = false)
{
    std::string out;
    std::string errors;
    std::string warnings;
    bool results = false;
    auto records = [&]() { return "{" + errors + warnings + "}"; };
    for (char c : order) {
        const Piece& p = piece(c);
        switch (p.kind) {
        case Piece::MESSAGE:
            warnings += std::string(p.gives) + ";";
            break;
        case Piece::FAILURE:
            errors += std::string(p.gives) + ";";
            break;
        case Piece::NOTHING:
            break;
        default:
            out += (errors.empty() && warnings.empty() ? std::string("ok") : "info" + records()) + " " +
                   (unread && p.kind == Piece::ROWS ? "rows unread" : p.gives) + "\n";
            errors.clear();
            warnings.clear();
            results = true;
        }
    }
    if (!errors.empty())
        out += "error" + records() + "\n";
    else if (!warnings.empty())
        out += "info" + records() + " count -1\n";
    else if (!results)
        out += "ok count -1\n";
    return out + "end";
}

// The orders of the sweep: every pair of pieces, and longer orders (the
// shapes that were lost, and a fixed pseudo-random set of three to six
// pieces).
inline std::vector<std::string> sweepOrders()
{
    std::vector<std::string> orders;
    for (const Piece& a : kPieces)
        for (const Piece& b : kPieces)
            orders.push_back(std::string(1, a.name) + b.name);
    for (const char* o : {"DPO", "DPOD", "DRD", "ORDD", "SKO", "RRO", "KKS", "TDO", "TVO", "TPO", "TWO", "TRT",
                          "PDDD", "SPRPO", "VPVRVO", "TTT", "STOS", "DRRP"})
        orders.push_back(o);
    uint32_t seed = 71;
    const uint32_t n = sizeof kPieces / sizeof kPieces[0];
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int i = 0; i < 40; ++i) {
        std::string o;
        for (uint32_t k = 0, length = 3 + next() % 4; k < length; ++k)
            o += kPieces[next() % n].name;
        orders.push_back(o);
    }
    return orders;
}

// Whether the server already has the table (made by an earlier test of
// the same server).
inline bool tableExists(SQLHSTMT s, const std::string& table)
{
    const bool found = SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select 1 from " + table + " where 1 = 0"));
    SQLFreeStmt(s, SQL_CLOSE);
    return found;
}

// The tables the pieces read and write, made once a server.
inline void makeTables(SQLHSTMT s)
{
    if (tableExists(s, "uk"))
        return;
    for (const char* sql :
         {"create table t (id int primary key, v int)", "insert into t values (1, 10)", "insert into t values (2, 20)",
          "insert into t values (3, 30)", "create table uk (k int not null unique)", "insert into uk values (1)",
          "create table txt (id int primary key, t text null)", "insert into txt values (1, 'long one')",
          "create table u (id int primary key, k int)", "insert into u values (1, 0)",
          "create procedure rs_mixed as insert into t values (9, 9) print 'x' select 5 as five "
          "delete from t where id = 9 declare @v int select @v = 1 print 'y' select 2",
          "create procedure rs_loop as declare @id int declare @n int declare @sum int "
          "select @n = 0 select @sum = 0 declare lc cursor for select id from t order by id open lc "
          "fetch lc into @id while @@sqlstatus = 0 and @n < 100 "
          "begin select @n = @n + 1 select @sum = @sum + @id * 10 fetch lc into @id end "
          "select @n, @sum, @@sqlstatus close lc deallocate cursor lc"}) {
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << statementDiagnostics(s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
}

// Runs the sweep on a connected statement, each batch read on a rowset of
// one row, of a hundred, and with its rows left unread; a failure names the
// batch.
inline void runSweep(SQLHSTMT s, bool prepared)
{
    int failures = 0;
    for (const std::string& order : sweepOrders()) {
        for (SQLULEN rowset : {1, 100, 0}) {
            const std::string want = predict(order, rowset == 0);
            const std::string got = traceBatch(s, batchText(order), prepared, rowset);
            EXPECT_EQ(got, want) << order << " rowset " << rowset << ":\n" << batchText(order);
            if (got != want && ++failures > 10)
                return;
        }
    }
}

} // namespace resultsweep
