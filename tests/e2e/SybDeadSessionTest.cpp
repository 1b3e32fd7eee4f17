// The server ending a session, through the unixODBC Driver Manager against
// the project's test server: the server answers the next request with its
// message 5702, an error completion and a closed link. That statement fails
// with the message, the connection reads as dead, the statements after it
// fail with 08S01, SQLDisconnect succeeds, and the work of the open
// transaction is gone while other sessions go on.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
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
        f->addDataSource("sybdead", {address});
    });
    return *ini;
}

class SybDeadSession : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override { openSuite("sybdead"); }

    SQLUINTEGER connectionDead()
    {
        SQLUINTEGER dead = 99;
        EXPECT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
        return dead;
    }
    // Ends the session on the server's side and checks what the driver
    // makes of it: 08S01 for the statement, a dead connection, a clean
    // disconnect.
    void endSessionAndCheck()
    {
        ok(stmt, "exec sp_testserver 'fault', 'end_session'");
        EXPECT_EQ(connectionDead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
        EXPECT_EQ(OdbcHandles::execDirect(stmt, "select 1"), SQL_ERROR);
        std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
        ASSERT_FALSE(d.empty());
        // The statement that met the end carries the server's message.
        bool ended = false;
        for (const OdbcDiag& r : d)
            ended = ended || r.native == 5702;
        EXPECT_TRUE(ended) << OdbcHandles::states(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(connectionDead(), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
        // The next statement fails at once with the link failure.
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(OdbcHandles::execDirect(stmt, "select 2"), SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "08S01");
        SQLFreeStmt(stmt, SQL_CLOSE);
        h.freeStatements();
        stmt = SQL_NULL_HSTMT;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(h.dbc))) << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        h.connected = false;
    }

};

TEST_F(SybDeadSession, StatementGetsLinkFailureAndDisconnectSucceeds)
{
    endSessionAndCheck();
    // The server goes on serving: a new connection works.
    OdbcHandles again;
    ASSERT_TRUE(again.openEnvironment()) << again.error();
    ASSERT_TRUE(again.connectDsn("sybdead", "sa", "")) << again.error();
    SQLHSTMT s = again.newStatement();
    EXPECT_EQ(OdbcHandles::execDirect(s, "select 1"), SQL_SUCCESS);
    again.close();
}

TEST_F(SybDeadSession, OpenTransactionIsRolledBack)
{
    ok(stmt, "create table deadtx (k int)");
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ok(stmt, "insert deadtx values (1)");
    endSessionAndCheck();

    OdbcHandles again;
    ASSERT_TRUE(again.openEnvironment()) << again.error();
    ASSERT_TRUE(again.connectDsn("sybdead", "sa", "")) << again.error();
    SQLHSTMT s = again.newStatement();
    ASSERT_EQ(OdbcHandles::execDirect(s, "select count(*) from deadtx"), SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_STMT, s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    SQLINTEGER n = -1;
    SQLLEN len = 0;
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &n, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(n, 0);
    SQLFreeStmt(s, SQL_CLOSE);
    OdbcHandles::execDirect(s, "drop table deadtx");
    again.close();
}

// A connection used by a child process after fork() (an application's
// mistake): the child's calls answer 08S01 with a message saying the
// connection belongs to another process, and nothing the child does (its
// statement, its close, its disconnect) reaches the link: the parent's next
// statements read their own rows.
TEST_F(SybDeadSession, AChildAfterForkCannotUseItsParentsConnection)
{
    ok(stmt, "select 1");
    const pid_t child = fork();
    if (child == 0) {
        int code = 0;
        const SQLRETURN rc = OdbcHandles::execDirect(stmt, "select 2");
        const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
        if (rc != SQL_ERROR)
            code |= 1;
        if (d.empty() || d[0].state != "08S01")
            code |= 2;
        if (d.empty() || d[0].message.find("another process") == std::string::npos)
            code |= 4;
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLDisconnect(h.dbc);
        _exit(code);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the child's statement ran, 2: not 08S01, 4: no message of it";
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(OdbcHandles::execDirect(stmt, "select " + std::to_string(10 + i)), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_STMT, stmt);
        SQLINTEGER v = -1;
        SQLLEN length = 0;
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS);
        EXPECT_EQ(v, 10 + i);
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    EXPECT_EQ(connectionDead(), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
}

} // namespace
