// The connect path of the test module (framework and fake driver) through
// the unixODBC Driver Manager: the output connection string, the
// browse-connect levels, SQLNativeSql and connecting again after a
// disconnect.
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

namespace {

// The first call builds the fixture and later calls return the same object. It lives on the heap
// so that TearDownTestSuite can delete it once the suite's last test has run.
OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        f->addDriver("Wendrel ASE fake", OdbcIniFixture::fakeDriverPath());
        // HOST comes from this entry, which is why the browse test is not asked for it.
        f->addDataSource("fake", {"HOST = fromprofile"}, "Wendrel ASE fake");
        return f;
    }();
    return *ini;
}

// Call this right after the call being checked: the next ODBC call on the handle replaces its
// diagnostics.
std::string state(SQLHANDLE dbc)
{
    return firstNarrowDiagnostic(SQL_HANDLE_DBC, dbc);
}

class ConnectPath : public ::testing::Test {
protected:
    static void TearDownTestSuite() { delete &configuration(); }
    void SetUp() override
    {
        ASSERT_TRUE(configuration().ready());
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        // The version must be set before a connection handle can be allocated from the
        // environment.
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    // The connection is freed before its environment, and a handle that is still connected cannot
    // be freed, so each test has to disconnect first.
    void TearDown() override
    {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

TEST_F(ConnectPath, DriverConnectAnswersTheOutputString)
{
    SQLCHAR in[] = "DSN=fake;LOGONID=me;PASSWORD={p;w}";
    SQLCHAR out[256] = {};
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLDriverConnect(dbc, nullptr, in, SQL_NTS, out, sizeof out, &len, SQL_DRIVER_NOPROMPT), SQL_SUCCESS)
        << state(dbc);
    // LOGONID and PASSWORD come back as UID and PWD, and the braces stay because the password
    // contains a semicolon.
    EXPECT_STREQ(reinterpret_cast<char*>(out), "DSN=fake;UID=me;PWD={p;w}");
    // 9 for "DSN=fake;", 7 for "UID=me;" and 9 for "PWD={p;w}" make 25, without the terminating
    // null.
    EXPECT_EQ(len, 25);

    SQLCHAR sql[] = "select {fn NOW()}";
    SQLCHAR native[64] = {};
    SQLINTEGER nativeLength = 0;
    EXPECT_EQ(SQLNativeSql(dbc, sql, SQL_NTS, native, sizeof native, &nativeLength), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(native), "select getdate()");

    // The same handle is then connected again, this time by SQLConnect with no user or password.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    SQLCHAR dsn[] = "fake";
    EXPECT_EQ(SQLConnect(dbc, dsn, SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS) << state(dbc);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(ConnectPath, UnusedKeywordIsReportedWithSuccessWithInfo)
{
    SQLCHAR in[] = "DSN=fake;NOSUCHKEY=1";
    SQLCHAR out[256] = {};
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, in, SQL_NTS, out, sizeof out, &len, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS_WITH_INFO);
    // Read before the disconnect. The warning still leaves a connection open, so the disconnect
    // must succeed.
    EXPECT_EQ(state(dbc), "01S00");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(ConnectPath, BrowseConnectNeedsDataUntilEveryKeywordIsKnown)
{
    SQLCHAR out[256] = {};
    SQLSMALLINT len = 0;
    SQLCHAR first[] = "DSN=fake";
    // The data source gives HOST; the user and password are still asked for.
    ASSERT_EQ(SQLBrowseConnect(dbc, first, SQL_NTS, out, sizeof out, &len), SQL_NEED_DATA) << state(dbc);
    // The asterisk marks DATABASE as optional, so the second level can leave it out and still
    // connect.
    EXPECT_STREQ(reinterpret_cast<char*>(out), "UID:Login ID=?;*DATABASE:Database={master,tempdb};");
    SQLCHAR second[] = "UID=me;PWD=pw";
    ASSERT_EQ(SQLBrowseConnect(dbc, second, SQL_NTS, out, sizeof out, &len), SQL_SUCCESS) << state(dbc);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "UID=me;PWD=pw;DSN=fake;");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

} // namespace
