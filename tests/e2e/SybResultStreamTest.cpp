// The result stream of a batch through the unixODBC Driver Manager against
// the project's test server: every statement's outcome in order, whatever
// stands between them (a print, an error, a text column, a declaration).
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("streamcursors", {address});
        f->addDataSource("streamdirect", {address, "SelectMethod = 1"});
    });
    return *ini;
}

// The text of a diagnostic after the driver's and server's prefixes.
std::string bareMessage(const std::string& m)
{
    std::size_t at = m.rfind(']');
    return at == std::string::npos ? m : m.substr(at + 1);
}

std::string codeOf(SQLRETURN rc)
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

// A call's return code and its diagnostics, as "code{state native text;...}".
std::string outcome(SQLHSTMT s, SQLRETURN rc)
{
    std::string out = codeOf(rc);
    std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
    if (!d.empty()) {
        out += "{";
        for (const OdbcDiag& e : d)
            out += e.state + " " + std::to_string(e.native) + " " + bareMessage(e.message) + ";";
        out += "}";
    }
    return out;
}

// Reads the rows of the current result with the columns bound as text, a
// rowset of the given size a call: "rows(v,v;v,v)", and the fetch's end
// when it is not a plain SQL_NO_DATA.
std::string readRows(SQLHSTMT s, SQLSMALLINT columns, SQLULEN rowset)
{
    constexpr SQLLEN width = 64;
    std::vector<char> values(static_cast<std::size_t>(columns) * rowset * width);
    std::vector<SQLLEN> lengths(static_cast<std::size_t>(columns) * rowset);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    for (SQLSMALLINT c = 0; c < columns; ++c)
        SQLBindCol(s, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, &values[static_cast<std::size_t>(c) * rowset * width],
                   width, &lengths[static_cast<std::size_t>(c) * rowset]);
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
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    return out;
}

// Every outcome of a batch, from the execution to SQLMoreResults' end:
// each call's code and diagnostics, then the result it stands on (its rows,
// or its count), one line each.
std::string traceBatch(SQLHSTMT s, const std::string& sql, bool prepared, SQLULEN rowset)
{
    std::string out;
    SQLRETURN rc;
    if (prepared) {
        rc = OdbcHandles::prepare(s, sql);
        if (!SQL_SUCCEEDED(rc))
            return "prepare " + outcome(s, rc);
        rc = SQLExecute(s);
    } else {
        rc = OdbcHandles::execDirect(s, sql);
    }
    for (int guard = 0; guard < 64; ++guard) {
        out += outcome(s, rc);
        if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE)
            break;
        if (rc != SQL_ERROR) {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(s, &columns);
            if (columns > 0) {
                out += " " + readRows(s, columns, rowset);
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

class ResultStream : public ServerSuiteTest<server, configuration, ::testing::TestWithParam<const char*>> {
protected:
    void SetUp() override { openSuite(GetParam()); }
};

TEST_P(ResultStream, Explore)
{
    const char* batch = std::getenv("WDASE_TRACE_BATCH");
    if (batch == nullptr)
        GTEST_SKIP();
    if (const char* setup = std::getenv("WDASE_TRACE_SETUP"))
        ok(setup);
    for (int prepared = 0; prepared < 2; ++prepared)
        for (SQLULEN rowset : {1, 100})
            std::cout << "== " << GetParam() << (prepared ? " prepared" : " direct") << " rowset " << rowset << "\n"
                      << traceBatch(stmt, batch, prepared != 0, rowset);
}

INSTANTIATE_TEST_SUITE_P(SelectMethods, ResultStream, ::testing::Values("streamcursors", "streamdirect"));

} // namespace
