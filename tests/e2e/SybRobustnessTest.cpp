// The driver under hostile results and threads, through the unixODBC Driver
// Manager against the project's test server: row formats wider than ODBC
// can count and sessions lost inside statement calls.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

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
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        std::string address = "NetworkAddress = 127.0.0.1," + std::to_string(server().port());
        f->addDataSource("robust", {address, "SelectMethod = 1"});
        f->addDataSource("robustcursor", {address});
        f->addDataSource("robustpool", {address, "SelectMethod = 1", "Pooling = 1"});
        return f;
    }();
    return *ini;
}

class SybRobustness : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        delete &configuration();
        delete &server();
    }
    void SetUp() override
    {
        ASSERT_TRUE(configuration().ready());
        ASSERT_TRUE(server().running());
    }
    // Environment, connection as sa and one statement.
    static bool open(OdbcHandles& h, const std::string& dsn)
    {
        if (!h.openEnvironment() || !h.connectDsn(dsn, "sa", ""))
            return false;
        h.stmt = h.newStatement();
        return h.stmt != SQL_NULL_HSTMT;
    }
    static SQLRETURN run(SQLHSTMT s, const std::string& sql) { return OdbcHandles::execDirect(s, sql); }
    static void ok(SQLHSTMT s, const std::string& sql)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(run(s, sql))) << sql << ": " << OdbcHandles::states(SQL_HANDLE_STMT, s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
    static SQLLEN firstInteger(SQLHSTMT s, SQLUSMALLINT column = 1)
    {
        SQLINTEGER v = -1;
        SQLLEN length = 0;
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_STMT, s);
        EXPECT_EQ(SQLGetData(s, column, SQL_C_SLONG, &v, 0, &length), SQL_SUCCESS)
            << OdbcHandles::states(SQL_HANDLE_STMT, s);
        return v;
    }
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

} // namespace
