// The environment and connection handles through the unixODBC Driver
// Manager, on the test module whose fake servers can go down: environment
// attributes, connection attributes set before connecting, and a failover
// reconnect seen by the application.
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

namespace {

// A private connection attribute of the test module: 1 takes the server of
// the connection down, 2 brings every server up again.
constexpr SQLINTEGER kServerControl = 0x4F00;

std::string failoverDriverPath()
{
    return OdbcIniFixture::buildDir() + "/failoverdrv/libwdase.so";
}

// Built on the first call and shared by the tests of the suite; the function-local pointer keeps
// one instance. TearDownTestSuite deletes that instance without resetting the pointer, so nothing
// may call this afterwards.
OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        f->addDriver("Wendrel ASE failover", failoverDriverPath());
        // The last argument must match the name registered by addDriver just above, since that
        // name ties the data source to the failover module.
        f->addDataSource("failover", {}, "Wendrel ASE failover");
        return f;
    }();
    return *ini;
}

std::string firstRecord(SQLSMALLINT type, SQLHANDLE h, std::string* text = nullptr)
{
    return firstNarrowDiagnostic(type, h, text);
}

// Gives each test its own environment, but no connection yet: a test first calls version(), which
// allocates dbc, and then connect(). The environment's ODBC version has to be set before a
// connection handle can be allocated on it.
class Handles : public ::testing::Test {
protected:
    static void TearDownTestSuite() { delete &configuration(); }
    void SetUp() override
    {
        ASSERT_TRUE(configuration().ready());
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    }
    void TearDown() override
    {
        // A test that never reached version() leaves dbc null. The disconnect result is ignored
        // because the test may have stopped before connecting; a connected handle could not be
        // freed, and the environment can go only after its connection.
        if (dbc != nullptr) {
            SQLDisconnect(dbc);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
    // Call once per test: a second call would overwrite dbc and lose the first handle.
    void version(SQLLEN v)
    {
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(v), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    SQLRETURN connect(const char* text = "DSN=failover;FM=1")
    {
        SQLCHAR out[256];
        SQLSMALLINT length = 0;
        return SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS, out,
                                sizeof out, &length, SQL_DRIVER_NOPROMPT);
    }
    // Needs no statement handle, so its errors are read from the connection. The failover test
    // relies on this call noticing a lost server.
    SQLRETURN roundTrip()
    {
        SQLCHAR out[64];
        SQLINTEGER length = 0;
        return SQLNativeSql(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select 1")), SQL_NTS, out,
                            sizeof out, &length);
    }
    // Only for integer attributes that fit 32 bits. A failed read returns 0, which equals
    // SQL_AUTOCOMMIT_OFF, so the check on the return code is what exposes it.
    SQLUINTEGER attribute(SQLINTEGER a)
    {
        SQLUINTEGER v = 0;
        EXPECT_EQ(SQLGetConnectAttr(dbc, a, &v, 0, nullptr), SQL_SUCCESS) << firstRecord(SQL_HANDLE_DBC, dbc);
        return v;
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

TEST_F(Handles, EnvironmentAttributesSetAndReadBack)
{
    struct Case {
        SQLINTEGER attribute;
        SQLLEN set;
        SQLINTEGER read;
    } cases[] = {
        {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2, SQL_OV_ODBC2},
        {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3, SQL_OV_ODBC3},
        {SQL_ATTR_CP_MATCH, SQL_CP_RELAXED_MATCH, SQL_CP_RELAXED_MATCH},
        {SQL_ATTR_OUTPUT_NTS, SQL_TRUE, SQL_TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQLSetEnvAttr(env, c.attribute, reinterpret_cast<SQLPOINTER>(c.set), 0), SQL_SUCCESS);
        // None of the expected values is -1, so a call that reports success without writing the
        // value still fails the comparison.
        SQLINTEGER got = -1;
        EXPECT_EQ(SQLGetEnvAttr(env, c.attribute, &got, 0, nullptr), SQL_SUCCESS) << c.attribute;
        EXPECT_EQ(got, c.read) << c.attribute;
    }
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0),
              SQL_SUCCESS);
    SQLINTEGER pooling = -1;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &pooling, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(pooling, SQL_CP_OFF);

    // The driver's environment follows the version: an ODBC 2 application
    // reads ODBC 2 SQLSTATEs of the driver's errors.
    version(SQL_OV_ODBC2);
    ASSERT_TRUE(SQL_SUCCEEDED(connect())) << firstRecord(SQL_HANDLE_DBC, dbc);
    SQLUINTEGER v = 0;
    // 4711 stands for an attribute the driver does not support. The same refusal would read HYC00
    // under ODBC 3; S1C00 shows that the version chosen above reached the driver.
    EXPECT_EQ(SQLGetConnectAttr(dbc, 4711, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstRecord(SQL_HANDLE_DBC, dbc), "S1C00");
}

TEST_F(Handles, ConnectionAttributesSetBeforeConnectingHold)
{
    version(SQL_OV_ODBC3);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(connect())) << firstRecord(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(attribute(SQL_ATTR_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
    // Autocommit is on by default in ODBC, so reading off here proves that the value set before
    // the connect was carried over.
    EXPECT_EQ(attribute(SQL_ATTR_AUTOCOMMIT), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
}

TEST_F(Handles, ALostServerIsReplacedAndTheApplicationIsTold)
{
    version(SQL_OV_ODBC3);
    // Isolation is set before the connect and autocommit after it, so the checks at the end cover
    // both kinds of setting across the reconnect.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_COMMITTED), 0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(connect())) << firstRecord(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    EXPECT_EQ(roundTrip(), SQL_SUCCESS);
    // Fatal on failure, because the steps below mean nothing while the server is still up.
    ASSERT_EQ(SQLSetConnectAttr(dbc, kServerControl, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    // The call that meets the lost server fails even though the reconnect succeeds: 40001 tells
    // the application that its transaction is gone and must be repeated. The following call then
    // works on the new connection.
    EXPECT_EQ(roundTrip(), SQL_ERROR);
    std::string text;
    EXPECT_EQ(firstRecord(SQL_HANDLE_DBC, dbc, &text), "40001");
    EXPECT_NE(text.find("re-established to Server="), std::string::npos) << text;
    EXPECT_EQ(roundTrip(), SQL_SUCCESS);
    EXPECT_EQ(attribute(SQL_ATTR_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
    EXPECT_EQ(attribute(SQL_ATTR_AUTOCOMMIT), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
    // Leaves no fake server down for whatever connects next.
    EXPECT_EQ(SQLSetConnectAttr(dbc, kServerControl, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
}

} // namespace
