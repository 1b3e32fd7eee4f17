// Connecting the real driver module through the unixODBC Driver Manager to
// the project's test server: login with the network address and the user's
// credentials, a refused password, a missing address, and disconnect.
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

namespace {

TestServer& server()
{
    static TestServer* s = [] {
        auto* t = new TestServer;
        std::string why;
        if (!t->start({"--user", "sa", "--password", "secret"}, &why))
            ADD_FAILURE() << why << " (" << TestServer::binaryPath() << ")";
        return t;
    }();
    return *s;
}

// The server starts first: the data source names its port.
OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        f->addDataSource("sybtest", {"NetworkAddress = 127.0.0.1," + std::to_string(server().port())});
        return f;
    }();
    return *ini;
}

std::u16string wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

SQLWCHAR* sqlw(std::u16string& text)
{
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

// SQLSTATE and message of the first diagnostic of the connection, or "none".
std::string firstDiagnostic(SQLHANDLE dbc)
{
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length)))
        return "none";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

class SybConnect : public ::testing::Test {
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
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    // The connection string naming the test server, with extra pairs.
    static std::string connectString(const std::string& credentials)
    {
        return std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};NA=127.0.0.1," +
               std::to_string(server().port()) + ";" + credentials;
    }
    SQLRETURN driverConnect(const std::string& text)
    {
        std::u16string in = wide(text);
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        return SQLDriverConnectW(dbc, nullptr, sqlw(in), SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

TEST_F(SybConnect, DriverConnectLogsInAnswersTheDriverVersionAndDisconnects)
{
    SQLRETURN rc = driverConnect(connectString("UID=sa;PWD=secret"));
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);

    SQLWCHAR version[64] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_VER, version, sizeof version, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(version)), u"01.00.0000 (B0001, U0001)");
    SQLWCHAR dbms[64] = {};
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &length), SQL_SUCCESS);
    EXPECT_NE(std::u16string(reinterpret_cast<char16_t*>(dbms)), u"");
    SQLUINTEGER isolation = 0;
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DEFAULT_TXN_ISOLATION, &isolation, sizeof isolation, nullptr), SQL_SUCCESS);
    EXPECT_EQ(isolation, static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));

    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << firstDiagnostic(dbc);
    // The disconnected connection logs in again from scratch.
    rc = driverConnect(connectString("UID=sa;PWD=secret"));
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << firstDiagnostic(dbc);
}

TEST_F(SybConnect, WrongPasswordFailsWithTheServersRefusal)
{
    EXPECT_EQ(driverConnect(connectString("UID=sa;PWD=wrong")), SQL_ERROR);
    const std::string diagnostic = firstDiagnostic(dbc);
    EXPECT_NE(diagnostic, "none");
    EXPECT_NE(diagnostic.find("[Wendrel]"), std::string::npos) << diagnostic;
    // The server's own text comes through.
    EXPECT_NE(diagnostic.find("Login failed"), std::string::npos) << diagnostic;
    // Still not connected: disconnect is a sequence error.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
}

TEST_F(SybConnect, ConnectWithoutAnAddressFailsWithoutPrompting)
{
    std::u16string in = wide(std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};UID=sa;PWD=secret");
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, sqlw(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    const std::string diagnostic = firstDiagnostic(dbc);
    EXPECT_NE(diagnostic.find("server address"), std::string::npos) << diagnostic;
}

TEST_F(SybConnect, ConnectReadsTheAddressFromTheDataSource)
{
    std::u16string dsn = u"sybtest", user = u"sa", password = u"secret";
    SQLRETURN rc = SQLConnectW(dbc, sqlw(dsn), SQL_NTS, sqlw(user), SQL_NTS, sqlw(password), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << firstDiagnostic(dbc);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << firstDiagnostic(dbc);
}

} // namespace
