// The driver's connection pool through the unixODBC Driver Manager against
// the project's test server: connect and disconnect twice with Pooling=1
// reuse one server session (one spid), a connection handed out again
// carries no manual-commit mode or open transaction of its last user, and
// an SQLConnect data source with Pooling=1 pools too. Also the current
// catalog set before connecting, which the Driver Manager hands to the
// driver at connect.
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <string>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer({"--user", "sa", "--password", "secret"});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("pooltest", {address});
        f->addDataSource("pooldsn", {address, "Pooling = 1"});
    });
    return *ini;
}

class PoolDriverManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configuration().ready());
        ASSERT_TRUE(server().running());
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
    }
    void TearDown() override { SQLFreeHandle(SQL_HANDLE_ENV, env); }

    SQLHDBC open(const std::string& text)
    {
        SQLHDBC dbc = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        if (!connect(dbc, text))
            return nullptr;
        return dbc;
    }
    static bool connect(SQLHDBC dbc, const std::string& text)
    {
        SQLRETURN r = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                       SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        EXPECT_TRUE(SQL_SUCCEEDED(r)) << diagnostic(dbc);
        return SQL_SUCCEEDED(r);
    }
    static std::string diagnostic(SQLHDBC dbc)
    {
        SQLCHAR state[6] = {};
        SQLCHAR text[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length)))
            return "none";
        return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
    }
    // The first column of a one-row query as a number.
    static long queryNumber(SQLHDBC dbc, const char* sql)
    {
        SQLHSTMT stmt = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        long value = -1;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS)));
        SQLINTEGER n = -1;
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(SQLFetch(stmt)) &&
            SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &n, sizeof n, &indicator)))
            value = n;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return value;
    }
    // A statement without a result that must succeed.
    static void execute(SQLHDBC dbc, const char* sql)
    {
        SQLHSTMT stmt = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
        EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    static void close(SQLHDBC dbc)
    {
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diagnostic(dbc);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }

    std::string pooled = "DSN=pooltest;UID=sa;PWD=secret;Pooling=1";
    SQLHENV env = nullptr;
};

TEST_F(PoolDriverManager, ConnectDisconnectTwiceReusesOneServerSession)
{
    SQLHDBC a = open(pooled);
    ASSERT_NE(a, nullptr);
    long spid = queryNumber(a, "select @@spid");
    ASSERT_GT(spid, 0);
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_TRUE(connect(a, pooled));
    EXPECT_EQ(queryNumber(a, "select @@spid"), spid);
    close(a);
    SQLHDBC b = open(pooled);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(queryNumber(b, "select @@spid"), spid);
    SQLINTEGER six[6] = {};
    ASSERT_EQ(SQLGetConnectAttr(b, 1070, six, sizeof six, nullptr), SQL_SUCCESS);
    EXPECT_EQ(six[1], 1);
    EXPECT_EQ(six[2], 1);
    close(b);

    // Without pooling every connect is a new session.
    SQLHDBC c = open("DSN=pooltest;UID=sa;PWD=secret");
    ASSERT_NE(c, nullptr);
    EXPECT_NE(queryNumber(c, "select @@spid"), spid);
    close(c);
}

TEST_F(PoolDriverManager, AConnectionHandedOutAgainIsClean)
{
    std::string text = "DSN=pooltest;UID=sa;PWD=secret;POOL=1;MaxPoolSize=1";
    SQLHDBC a = open(text);
    ASSERT_NE(a, nullptr);
    long spid = queryNumber(a, "select @@spid");
    // Under autocommit the level holds for the next statement.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(a, SQL_ATTR_TXN_ISOLATION,
                                                reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0)))
        << diagnostic(a);
    EXPECT_EQ(queryNumber(a, "select @@isolation"), 3);
    ASSERT_EQ(SQLSetConnectAttr(a, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    EXPECT_EQ(queryNumber(a, "select 1"), 1);
    // An open transaction keeps the connection from going back.
    EXPECT_EQ(SQLDisconnect(a), SQL_ERROR);
    EXPECT_EQ(diagnostic(a).substr(0, 5), "25000");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, a, SQL_ROLLBACK), SQL_SUCCESS);
    close(a);

    SQLHDBC b = open(text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(queryNumber(b, "select @@spid"), spid);
    SQLUINTEGER autocommit = 0;
    ASSERT_EQ(SQLGetConnectAttr(b, SQL_ATTR_AUTOCOMMIT, &autocommit, sizeof autocommit, nullptr), SQL_SUCCESS);
    EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
    EXPECT_EQ(queryNumber(b, "select @@tranchained"), 0);
    EXPECT_EQ(queryNumber(b, "select @@trancount"), 0);
    close(b);
}

// A fresh connection reads committed rows: SQLGetInfo's default isolation,
// the connection attribute and the server's @@isolation agree. A pooled
// connection whose last user lowered the isolation is handed out with
// ConnectionReset=1 at the isolation a fresh connection has.
TEST_F(PoolDriverManager, APooledConnectionIsHandedOutAtAFreshConnectionsIsolation)
{
    const std::string text = "DSN=pooltest;UID=sa;PWD=secret;POOL=1;MaxPoolSize=1;ConnectionReset=1";
    auto fresh = [&](SQLHDBC dbc) {
        SQLUINTEGER info = 0;
        ASSERT_EQ(SQLGetInfo(dbc, SQL_DEFAULT_TXN_ISOLATION, &info, sizeof info, nullptr), SQL_SUCCESS);
        EXPECT_EQ(info, static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
        SQLUINTEGER attribute = 0;
        ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, &attribute, sizeof attribute, nullptr), SQL_SUCCESS);
        EXPECT_EQ(attribute, static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
        EXPECT_EQ(queryNumber(dbc, "select @@isolation"), 1);
    };
    SQLHDBC a = open(text);
    ASSERT_NE(a, nullptr);
    fresh(a);
    long spid = queryNumber(a, "select @@spid");
    // Under autocommit the level holds for the next statement.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(a, SQL_ATTR_TXN_ISOLATION,
                                                reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0)))
        << diagnostic(a);
    EXPECT_EQ(queryNumber(a, "select @@isolation"), 3);
    ASSERT_EQ(SQLSetConnectAttr(a, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(a, SQL_ATTR_TXN_ISOLATION,
                                                reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_UNCOMMITTED), 0)))
        << diagnostic(a);
    EXPECT_EQ(queryNumber(a, "select @@isolation"), 0);
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, a, SQL_COMMIT), SQL_SUCCESS);
    close(a);

    // Whatever ConnectionReset says, the next user's attribute is a fresh
    // connection's, and so is the level its transactions run at.
    for (const std::string& next : {text, text.substr(0, text.find(";ConnectionReset"))}) {
        SCOPED_TRACE(next);
        SQLHDBC b = open(next);
        ASSERT_NE(b, nullptr);
        if (next == text) {
            EXPECT_EQ(queryNumber(b, "select @@spid"), spid);
        }
        fresh(b);
        ASSERT_EQ(SQLSetConnectAttr(b, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(queryNumber(b, "select @@isolation"), 1);
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, b, SQL_COMMIT), SQL_SUCCESS);
        // The next round takes this connection from the other pool after
        // lowering the isolation there too.
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(b, SQL_ATTR_TXN_ISOLATION,
                                                    reinterpret_cast<SQLPOINTER>(SQL_TXN_READ_UNCOMMITTED), 0)));
        ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, b, SQL_COMMIT), SQL_SUCCESS);
        // The level stays when autocommit goes on again.
        ASSERT_EQ(SQLSetConnectAttr(b, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
                  SQL_SUCCESS);
        EXPECT_EQ(queryNumber(b, "select @@isolation"), 0);
        close(b);
        if (next != text) {
            SQLHDBC again = open(next);
            ASSERT_NE(again, nullptr);
            fresh(again);
            close(again);
        }
    }
}

// A transaction begun in SQL text is the server's, not the driver's: when
// its connection goes back to the pool it is rolled back, so the next user
// finds no open transaction, and its own work under autocommit is
// committed without the last user's insert. When that rollback fails (the
// session is gone) the disconnect says why (08S01, as a warning) and the
// connection is closed rather than pooled: the next user gets a new
// session with nothing of the last one.
TEST_F(PoolDriverManager, ATransactionBegunInSqlTextEndsWithItsUse)
{
    for (bool sessionEnds : {false, true}) {
        SCOPED_TRACE(sessionEnds ? "the rollback fails" : "the rollback runs");
        const std::string table = sessionEnds ? "poollost" : "pooltran";
        const std::string text =
            std::string("DSN=pooltest;UID=sa;PWD=secret;POOL=1;MaxPoolSize=1;APP=") + table;
        SQLHDBC a = open(text);
        ASSERT_NE(a, nullptr);
        long spid = queryNumber(a, "select @@spid");
        execute(a, ("create table " + table + " (id int not null)").c_str());
        execute(a, ("begin tran insert into " + table + " values (1)").c_str());
        EXPECT_EQ(queryNumber(a, "select @@trancount"), 1);
        if (sessionEnds) {
            execute(a, "exec sp_testserver 'fault', 'end_session'");
            EXPECT_EQ(SQLDisconnect(a), SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(diagnostic(a).substr(0, 5), "08S01") << diagnostic(a);
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, a), SQL_SUCCESS);
        } else {
            close(a);
        }

        SQLHDBC b = open(text);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(queryNumber(b, "select @@spid") == spid, !sessionEnds);
        EXPECT_EQ(queryNumber(b, "select @@trancount"), 0);
        const std::string count = "select count(*) from " + table;
        EXPECT_EQ(queryNumber(b, count.c_str()), 0);
        execute(b, ("insert into " + table + " values (2)").c_str());
        EXPECT_EQ(queryNumber(b, count.c_str()), 1);
        close(b);
    }
}

// What the last user of a pooled connection set by statements: with
// ConnectionReset=1 the next user finds a fresh connection's row limit,
// counts, text size and isolation and none of its temporary tables; with
// ConnectionReset=0 the session keeps them all.
TEST_F(PoolDriverManager, SessionSettingsOfTheLastUserWithAndWithoutConnectionReset)
{
    for (int reset : {1, 0}) {
        SCOPED_TRACE("ConnectionReset=" + std::to_string(reset));
        const std::string text =
            "DSN=pooltest;UID=sa;PWD=secret;POOL=1;MaxPoolSize=1;APP=options;ConnectionReset=" + std::to_string(reset);
        const std::string table = "poolopts" + std::to_string(reset);
        SQLHDBC a = open(text);
        ASSERT_NE(a, nullptr);
        long spid = queryNumber(a, "select @@spid");
        execute(a, ("create table " + table + " (id int not null, t text null)").c_str());
        for (int i = 1; i <= 9; ++i)
            execute(a, ("insert into " + table + " values (" + std::to_string(i) + ", 'abcdefghij')").c_str());
        for (const char* sql : {"set rowcount 5", "set nocount on", "set textsize 5",
                                "create table #poolmine (id int not null)", "set transaction isolation level 0"})
            execute(a, sql);
        EXPECT_EQ(queryNumber(a, "select count(*) from #poolmine"), 0);
        close(a);

        SQLHDBC b = open(text);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(queryNumber(b, "select @@spid"), spid);
        SQLHSTMT stmt = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, b, &stmt), SQL_SUCCESS);
        const std::string rows = "select id, t from " + table + " order by id";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(rows.c_str())),
                                                SQL_NTS)));
        int read = 0;
        SQLLEN length = 0;
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            char value[32] = {};
            if (++read == 1) {
                ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 2, SQL_C_CHAR, value, sizeof value, &length)));
            }
        }
        EXPECT_EQ(read, reset != 0 ? 9 : 5);
        EXPECT_EQ(length, reset != 0 ? 10 : 5);
        SQLFreeStmt(stmt, SQL_CLOSE);
        const std::string update = "update " + table + " set id = id where id = 1";
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(update.c_str())), SQL_NTS)));
        SQLLEN count = -2;
        ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, reset != 0 ? 1 : -1);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        EXPECT_EQ(queryNumber(b, "select @@isolation"), reset != 0 ? 1 : 0);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, b, &stmt), SQL_SUCCESS);
        const SQLRETURN mine =
            SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select id from #poolmine")), SQL_NTS);
        EXPECT_EQ(mine, reset != 0 ? SQL_ERROR : SQL_SUCCESS);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        close(b);
    }
}

TEST_F(PoolDriverManager, ADataSourceWithPoolingPoolsSqlConnect)
{
    auto connect = [&](SQLHDBC dbc) {
        return SQLConnect(dbc, reinterpret_cast<SQLCHAR*>(const_cast<char*>("pooldsn")), SQL_NTS,
                          reinterpret_cast<SQLCHAR*>(const_cast<char*>("sa")), SQL_NTS,
                          reinterpret_cast<SQLCHAR*>(const_cast<char*>("secret")), SQL_NTS);
    };
    SQLHDBC a = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &a), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(connect(a))) << diagnostic(a);
    long spid = queryNumber(a, "select @@spid");
    ASSERT_EQ(SQLDisconnect(a), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(connect(a))) << diagnostic(a);
    EXPECT_EQ(queryNumber(a, "select @@spid"), spid);
    close(a);
}

TEST_F(PoolDriverManager, DriverOdbcVersionThroughTheDriverManager)
{
    SQLHDBC dbc = open(pooled);
    ASSERT_NE(dbc, nullptr);
    SQLCHAR version[16] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetInfo(dbc, SQL_DRIVER_ODBC_VER, version, sizeof version, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(version)), "03.52");
    SQLUSMALLINT maximum = 0;
    ASSERT_EQ(SQLGetInfo(dbc, SQL_MAX_DRIVER_CONNECTIONS, &maximum, sizeof maximum, nullptr), SQL_SUCCESS);
    EXPECT_EQ(maximum, 100) << "a pooled connection answers its pool's MaxPoolSize";
    close(dbc);
}

TEST_F(PoolDriverManager, CurrentCatalogSetBeforeConnecting)
{
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // Narrow and wide forms, each with SQL_NTS and with a counted length.
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, const_cast<char*>("master"), SQL_NTS), SQL_SUCCESS);
    ASSERT_TRUE(connect(dbc, "DSN=pooltest;UID=sa;PWD=secret"));
    SQLCHAR name[64] = {};
    ASSERT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)), "master");
    close(dbc);

    SQLWCHAR wide[] = {'m', 'a', 's', 't', 'e', 'r', 0};
    for (SQLINTEGER given : {static_cast<SQLINTEGER>(SQL_NTS), static_cast<SQLINTEGER>(6 * sizeof(SQLWCHAR))}) {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, wide, given), SQL_SUCCESS);
        ASSERT_TRUE(connect(dbc, "DSN=pooltest;UID=sa;PWD=secret"));
        SQLWCHAR back[64] = {};
        ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, back, sizeof back, &length), SQL_SUCCESS);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(back)), u"master") << given;
        close(dbc);
    }
}

} // namespace
