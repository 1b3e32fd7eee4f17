// The driver under hostile results and threads, through the unixODBC Driver
// Manager against the project's test server: row formats wider than ODBC
// can count and sessions lost inside statement calls.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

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
        f->addDataSource("robust", {address, "SelectMethod = 1"});
        f->addDataSource("robustcursor", {address});
        f->addDataSource("robustpool", {address, "SelectMethod = 1", "Pooling = 1"});
    });
    return *ini;
}

class SybRobustness : public ServerSuiteTest<server, configuration> {
protected:
    // Environment, connection as sa and one statement.
    static bool open(OdbcHandles& h, const std::string& dsn) { return openAsSa(h, dsn); }
    static SQLRETURN run(SQLHSTMT s, const std::string& sql) { return OdbcHandles::execDirect(s, sql); }
};

// A row format with more columns than a SQLSMALLINT counts is refused with
// a diagnostic, not looped over for ever; the widest ODBC can count works,
// and the connection goes on serving.
TEST_F(SybRobustness, RowFormatsWiderThanOdbcCanCount)
{
    OdbcHandles h;
    ASSERT_TRUE(open(h, "robust")) << h.error();
    for (uint32_t columns : {40000u, 65535u}) {
        SCOPED_TRACE(columns);
        ok(h.stmt, "exec sp_testserver 'fault', 'wide_result', " + std::to_string(columns));
        EXPECT_EQ(run(h.stmt, "select 1"), SQL_ERROR);
        EXPECT_NE(h.stmtState(), "none");
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        ASSERT_EQ(run(h.stmt, "select 7"), SQL_SUCCESS) << h.stmtState();
        EXPECT_EQ(firstInteger(h.stmt), 7);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
    }
    ok(h.stmt, "exec sp_testserver 'fault', 'wide_result', 32767");
    ASSERT_EQ(run(h.stmt, "select 1"), SQL_SUCCESS) << h.stmtState();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumResultCols(h.stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 32767);
    SQLWCHAR name[16] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    for (SQLUSMALLINT c : {1, 32767}) {
        ASSERT_EQ(SQLDescribeColW(h.stmt, c, name, 16, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
        EXPECT_EQ(odbcNarrow(reinterpret_cast<const char16_t*>(name)), "c" + std::to_string(c));
    }
    EXPECT_EQ(firstInteger(h.stmt, 32767), 32767);
    SQLFreeStmt(h.stmt, SQL_CLOSE);
    h.close();
}

// The statement that meets the server's end of the session (5702) reports
// the link failure beside the server's message, and the connection reads
// as dead at once; a statement of the session with a server cursor open
// closes (a cursor read to its end sends its close with the next request,
// one whose close meets the end closes locally), and its next statement
// fails with 08S01, not 24000.
TEST_F(SybRobustness, AStatementThatMeetsTheLostSessionReportsIt)
{
    OdbcHandles h;
    ASSERT_TRUE(open(h, "robustcursor")) << h.error();
    SQLHSTMT other = h.newStatement();
    ok(other, "create table lostcursor (k int)");
    for (int i = 1; i <= 5; ++i)
        ok(other, "insert lostcursor values (" + std::to_string(i) + ")");
    ASSERT_EQ(run(h.stmt, "select k from lostcursor order by k"), SQL_SUCCESS) << h.stmtState();
    EXPECT_EQ(firstInteger(h.stmt), 1);
    ok(other, "exec sp_testserver 'fault', 'end_session'");
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFreeStmt(h.stmt, SQL_CLOSE))) << h.stmtState();
    EXPECT_EQ(run(h.stmt, "select 1"), SQL_ERROR);
    EXPECT_EQ(h.stmtState(), "08S01");
    SQLUINTEGER dead = 99;
    EXPECT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    h.freeStatements();
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(h.dbc))) << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    h.connected = false;
    h.close();
}

// A direct statement meets 5702: SQL_ERROR with 08S01 and the server's
// message, not the message alone.
TEST_F(SybRobustness, TheEndOfTheSessionIsALinkFailure)
{
    OdbcHandles h;
    ASSERT_TRUE(open(h, "robust")) << h.error();
    ok(h.stmt, "exec sp_testserver 'fault', 'end_session'");
    EXPECT_EQ(run(h.stmt, "select 1"), SQL_ERROR);
    std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, h.stmt);
    bool link = false, message = false;
    for (const OdbcDiag& r : d) {
        link = link || r.state == "08S01";
        message = message || r.native == 5702;
    }
    EXPECT_TRUE(link) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
    EXPECT_TRUE(message) << OdbcHandles::states(SQL_HANDLE_STMT, h.stmt);
    h.close();
}

// A pooled connection whose session was lost in a statement call is closed
// at the disconnect, never handed to the next connect.
TEST_F(SybRobustness, APooledConnectionLostInAStatementIsNotReused)
{
    {
        // The link drops after two rows: the fetch meets the loss.
        OdbcHandles h;
        ASSERT_TRUE(open(h, "robustpool")) << h.error();
        ok(h.stmt, "create table pooledrows (k int)");
        for (int i = 1; i <= 20; ++i)
            ok(h.stmt, "insert pooledrows values (" + std::to_string(i) + ")");
        ok(h.stmt, "exec sp_testserver 'fault', 'drop_after_rows', 2");
        SQLRETURN rc = run(h.stmt, "select k from pooledrows");
        while (rc == SQL_SUCCESS)
            rc = SQLFetch(h.stmt);
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(h.stmtState(), "08S01");
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        h.close();
    }
    for (int i = 0; i < 2; ++i) {
        OdbcHandles h;
        ASSERT_TRUE(open(h, "robustpool")) << h.error();
        ASSERT_EQ(run(h.stmt, "select 3"), SQL_SUCCESS) << h.stmtState();
        EXPECT_EQ(firstInteger(h.stmt), 3);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        h.close();
    }
}

// After fork() a child that exits does so at once and never touches the
// parent's pooled sessions; the parent's next pooled connect works.
TEST_F(SybRobustness, AForkedChildLeavesTheParentsPoolAlone)
{
    {
        OdbcHandles h;
        ASSERT_TRUE(open(h, "robustpool")) << h.error();
        ok(h.stmt, "select 1");
        h.close();   // the session waits in the pool
    }
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        std::exit(0);   // runs the driver's unload in the child
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A hang bound, not a speed goal: the child had waited 10 s before.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (int i = 0; i < 2; ++i) {
        OdbcHandles h;
        ASSERT_TRUE(open(h, "robustpool")) << h.error();
        ASSERT_EQ(run(h.stmt, "select 8"), SQL_SUCCESS) << h.stmtState();
        EXPECT_EQ(firstInteger(h.stmt), 8);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        h.close();
    }
}

} // namespace
