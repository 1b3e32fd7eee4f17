// The logon dialog of a prompted connect, run by the headless dialog host
// through the Driver Manager: a wrong password keeps it open with the
// diagnostics shown, the right one connects from inside it, the profile
// remembers user, address and database but never the password; Cancel
// answers SQL_NO_DATA; the data source's own rules on saving.
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

class Logon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = startSuiteServer({"--user", "sa", "--password", "secret"});
        dir = testsupport::scratchDirectory("wdase-logondlg");
        setenv("WDASE_DIALOG_SCRIPT", (dir + "/script").c_str(), 1);
        setenv("WDASE_DIALOG_LOG", (dir + "/log").c_str(), 1);
        fixture = new OdbcIniFixture;
        std::string address = "NetworkAddress = 127.0.0.1," + std::to_string(server->port());
        fixture->addDataSource("prompted", {address, "LogonID = sa", "Databases = master, tempdb,  , model"});
        fixture->addDataSource("nosave", {address, "DisableConnectionInfoSave = 1"});
        fixture->addDataSource("kerberos", {address, "AuthenticationMethod = 4"});
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete server;
        unsetenv("WDASE_DIALOG_SCRIPT");
        unsetenv("WDASE_DIALOG_LOG");
    }
    void SetUp() override
    {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override
    {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // Connects with a script for the dialog; the log it wrote.
    SQLRETURN connect(const std::string& dsn, const std::string& script, std::string& log)
    {
        std::ofstream(dir + "/script") << script;
        std::remove((dir + "/log").c_str());
        std::u16string in = wide("DSN=" + dsn + ";");
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        SQLRETURN rc = SQLDriverConnectW(dbc, reinterpret_cast<SQLHWND>(1),
                                         reinterpret_cast<SQLWCHAR*>(in.data()), SQL_NTS, out, 1024, &outLength,
                                         SQL_DRIVER_COMPLETE);
        log = readFile(dir + "/log");
        return rc;
    }
    std::string odbcIni() const { return readFile(fixture->directory() + "/odbc.ini"); }

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    static TestServer* server;
    static OdbcIniFixture* fixture;
    static std::string dir;
};

TestServer* Logon::server = nullptr;
OdbcIniFixture* Logon::fixture = nullptr;
std::string Logon::dir;

TEST_F(Logon, AWrongPasswordKeepsTheDialogOpenAndTheRightOneConnects)
{
    std::string log;
    SQLRETURN rc = connect("prompted",
                           "dump\nset 302 wrong\nset 304 tempdb\nok\ndump\nset 302 secret\nok\n", log);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << log;
    // The first attempt's diagnostics in one box, the buttons enabled again.
    std::size_t box = log.find("box Diagnostics: ");
    ASSERT_NE(box, std::string::npos) << log;
    EXPECT_LT(box, log.find("dialog 1 ended 1")) << log;
    EXPECT_NE(log.find("control 1 text=\"OK\" enabled", box), std::string::npos) << log;
    // The fields as the dialog filled them: the user from the profile, the
    // database list without blanks and cut at its empty piece.
    EXPECT_NE(log.find("control 301 text=\"sa\""), std::string::npos) << log;
    EXPECT_NE(log.find("control 304 text=\"\" enabled items=2"), std::string::npos) << log;
    EXPECT_NE(log.find("control 334 text=\"Winsock\" enabled items=2"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;

    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)"select db_name()", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    char name[64] = {0};
    SQLGetData(stmt, 1, SQL_C_CHAR, name, sizeof name, nullptr);
    EXPECT_STREQ(name, "tempdb");
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);

    std::string ini = odbcIni();
    EXPECT_NE(ini.find("LogonID"), std::string::npos) << ini;
    EXPECT_NE(ini.find("tempdb"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("secret"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("wrong"), std::string::npos) << ini;
}

TEST_F(Logon, CancelAnswersNoData)
{
    std::string log;
    EXPECT_EQ(connect("prompted", "cancel\n", log), SQL_NO_DATA) << log;
    EXPECT_NE(log.find("dialog 1 ended 1"), std::string::npos) << log;
}

TEST_F(Logon, TheDataSourceCanForbidSaving)
{
    auto section = [this] {
        std::string ini = odbcIni();
        std::size_t start = ini.find("[nosave]");
        std::size_t end = ini.find("\n[", start + 1);
        return start == std::string::npos ? std::string() : ini.substr(start, end - start);
    };
    std::string before = section();
    ASSERT_FALSE(before.empty());
    std::string log;
    ASSERT_TRUE(SQL_SUCCEEDED(connect("nosave", "set 301 sa\nset 302 secret\nset 304 tempdb\nok\n", log)))
        << log;
    EXPECT_EQ(section(), before);
}

TEST_F(Logon, KerberosDisablesUserAndPassword)
{
    std::string log;
    connect("kerberos", "dump\ncancel\n", log);
    EXPECT_NE(log.find("control 301 text=\"\" disabled"), std::string::npos) << log;
    EXPECT_NE(log.find("control 302 text=\"\" disabled"), std::string::npos) << log;
}

TEST_F(Logon, ANonAsciiAddressIsKeptWhole)
{
    // The address typed reaches the connection as UTF-8: the connect fails
    // for the name, not for a byte-cut one.
    std::string log;
    SQLRETURN rc = connect("prompted", "set 335 h\xC3\xB6st.invalid,5000\nset 302 secret\nok\ncancel\n", log);
    EXPECT_EQ(rc, SQL_NO_DATA) << log;
    EXPECT_NE(log.find("box Diagnostics: "), std::string::npos) << log;
    EXPECT_NE(odbcIni().find("h\xC3\xB6st.invalid"), std::string::npos) << odbcIni();
}

} // namespace
