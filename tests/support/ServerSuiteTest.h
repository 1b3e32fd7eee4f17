// The fixture shape of the end-to-end suites over their own test server,
// through the unixODBC Driver Manager. A suite keeps its server() and
// configuration() (started and written on first use, with the suite's
// arguments and data sources) and names them to the fixture, which checks
// them before each test, connects one handle set to a data source as sa
// with one statement when the suite asks, closes it after each test, and at
// the suite's end removes the data sources' files and stops the server.
#pragma once

#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <string>

template <TestServer& (*Server)(), OdbcIniFixture& (*Configuration)(), class Base = ::testing::Test>
class ServerSuiteTest : public Base {
protected:
    static void TearDownTestSuite()
    {
        delete &Configuration();
        delete &Server();
    }
    void SetUp() override { checkSuite(); }
    void TearDown() override { h.close(); }

    // The suite's data sources are written and its server runs.
    static void checkSuite()
    {
        ASSERT_TRUE(Configuration().ready());
        ASSERT_TRUE(Server().running());
    }
    // Checks the suite, then connects h to the data source as sa with one
    // statement (stmt).
    void openSuite(const std::string& dsn)
    {
        checkSuite();
        if (!this->HasFatalFailure())
            connectStatement(dsn);
    }
    // Connects h to the data source as sa and makes one statement (stmt).
    void connectStatement(const std::string& dsn)
    {
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
        stmt = h.newStatement();
        ASSERT_TRUE(stmt != SQL_NULL_HSTMT);
    }
    // Connects h to the data source as sa, without a statement.
    void connectSa(const std::string& dsn)
    {
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
    }

    // A statement that must succeed, run on s (stmt by default) and closed.
    void ok(SQLHSTMT s, const std::string& sql)
    {
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << statementDiagnostics(s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
    void ok(const std::string& sql) { ok(stmt, sql); }
    SQLRETURN exec(const std::string& sql, SQLHSTMT s = SQL_NULL_HSTMT)
    {
        return OdbcHandles::execDirect(s != SQL_NULL_HSTMT ? s : stmt, sql);
    }
    // Column of stmt's current row as text, "NULL" for NULL.
    std::string text(SQLUSMALLINT column)
    {
        char buffer[256] = {};
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "column " << column << ": " << diagnostics();
        return length == SQL_NULL_DATA ? "NULL" : std::string(buffer, static_cast<std::size_t>(length));
    }
    // The diagnostics of s (stmt by default) as "SQLSTATE:message|" each.
    std::string diagnostics(SQLHSTMT s = SQL_NULL_HSTMT) const
    {
        return statementDiagnostics(s != SQL_NULL_HSTMT ? s : stmt);
    }

    OdbcHandles h;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
};
