// The isolation level an application sets, through the driver's own
// exports against the project's test server: every later statement runs at
// it under autocommit and under manual commit, on both SelectMethods (also
// after the application's own text moved the session's level), and a
// reader at read uncommitted reads another connection's uncommitted update
// at once where a reader at read committed waits for it.
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SybIsolation : public DirectDriverSuite {
protected:
    static void SetUpTestSuite()
    {
        DirectDriverSuite::SetUpTestSuite();
        makeRows(connectString(), "isorows", 3);
    }

    static SQLRETURN setAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLULEN value)
    {
        return SQLSetConnectAttrW(dbc, attribute, reinterpret_cast<SQLPOINTER>(value), 0);
    }
    // The first column of the statement's first row; -1 when none comes.
    static int number(SQLHSTMT s, const std::string& sql, std::string* state = nullptr)
    {
        SQLINTEGER v = -1;
        SQLLEN length = 0;
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        if (SQL_SUCCEEDED(rc))
            rc = SQLFetch(s);
        if (SQL_SUCCEEDED(rc))
            rc = SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &length);
        if (state != nullptr)
            *state = SQL_SUCCEEDED(rc) ? "" : OdbcHandles::state(SQL_HANDLE_STMT, s);
        SQLFreeStmt(s, SQL_CLOSE);
        return v;
    }

    Watchdog watchdog_{"an isolation test", 120};
};

TEST_F(SybIsolation, EveryLaterStatementRunsAtTheLevelSet)
{
    const struct {
        SQLULEN odbc;
        int server;
    } levels[] = {{SQL_TXN_SERIALIZABLE, 3}, {SQL_TXN_READ_UNCOMMITTED, 0}, {SQL_TXN_REPEATABLE_READ, 2},
                  {SQL_TXN_READ_COMMITTED, 1}};
    for (const char* method : {"0", "1"}) {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(std::string(";SelectMethod=") + method))) << h.error();
        SQLHSTMT s = h.newStatement();
        for (SQLULEN mode : {SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_OFF}) {
            ASSERT_EQ(setAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, mode), SQL_SUCCESS);
            for (const auto& level : levels) {
                SCOPED_TRACE(std::string("SelectMethod ") + method + ", autocommit " + std::to_string(mode) +
                             ", level " + std::to_string(level.odbc));
                ASSERT_EQ(setAttr(h.dbc, SQL_ATTR_TXN_ISOLATION, level.odbc), SQL_SUCCESS)
                    << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
                EXPECT_EQ(number(s, "select @@isolation"), level.server) << messages(s);
                if (mode == SQL_AUTOCOMMIT_OFF) {
                    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS);
                }
            }
        }
        // The application's own text moved the session; the attribute set
        // again (to the value it holds) brings the session back to it.
        ASSERT_EQ(setAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "set transaction isolation level 0"))) << messages(s);
        SQLFreeStmt(s, SQL_CLOSE);
        EXPECT_EQ(number(s, "select @@isolation"), 0);
        ASSERT_EQ(setAttr(h.dbc, SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_SUCCESS);
        EXPECT_EQ(number(s, "select @@isolation"), 1) << method;
        h.close();
    }
}

// The writer's update holds its row uncommitted; the reader runs under
// autocommit with a query time-out of 1 s.
TEST_F(SybIsolation, AReadUncommittedReaderDoesNotWaitForAnotherConnectionsUpdate)
{
    OdbcHandles writer;
    ASSERT_TRUE(writer.driverConnect(connectString())) << writer.error();
    ASSERT_EQ(setAttr(writer.dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    SQLHSTMT w = writer.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(w, "update isorows set n = 20 where n = 2"))) << messages(w);
    for (const char* method : {"0", "1"}) {
        SCOPED_TRACE(std::string("SelectMethod ") + method);
        OdbcHandles reader;
        ASSERT_TRUE(reader.driverConnect(connectString(std::string(";SelectMethod=") + method))) << reader.error();
        SQLHSTMT r = reader.newStatement();
        ASSERT_EQ(SQLSetStmtAttrW(r, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        std::string state;
        EXPECT_EQ(number(r, "select max(n) from isorows", &state), -1);
        EXPECT_EQ(state, "HYT00");
        ASSERT_EQ(setAttr(reader.dbc, SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED), SQL_SUCCESS);
        EXPECT_EQ(number(r, "select max(n) from isorows", &state), 20) << state << " " << messages(r);
        reader.close();
    }
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, writer.dbc, SQL_ROLLBACK), SQL_SUCCESS);
    writer.close();
}

} // namespace
