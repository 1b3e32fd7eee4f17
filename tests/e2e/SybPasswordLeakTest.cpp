// No password in what the driver writes or shows, through the unixODBC
// Driver Manager: with the transaction trace, the assertion log and a result
// persisted to a file, a run logs in with a known password (and once with a
// wrong one), runs statements and reads diagnostics and connection
// information; then every file of the run's folder (the driver's working
// folder, so socket dumps land there too) and every string the driver
// handed back is searched for either password, in UTF-8 and in UTF-16.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string kPassword = "Pw7-Kq9zSecretWord";
const std::string kWrongPassword = "Wr0ng-Zq8xGuessWord";

std::string& folder()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/wdase-pwleak-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir;
}

TestServer& server()
{
    static TestServer* s = startSuiteServer({"--user", "sa", "--password", kPassword, "--log", folder() + "/server.log"});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        const std::string address = "NetworkAddress = 127.0.0.1," + std::to_string(server().port());
        f->addDataSource("pwleak", {address, "SelectMethod = 0"});
        f->addDataSource("pwleakpool", {address, "SelectMethod = 1", "Pooling = 1"});
        f->addDataSource("ODBC", {"Trace = 1", "TraceFile = " + folder() + "/trace.log",
                                  "TraceDll = " + OdbcIniFixture::buildDir() +
                                      "/tests/support/tracelib/libwdase_test_trace1000.so"});
        return f;
    }();
    return *ini;
}

bool holdsPassword(const std::string& bytes, std::string* which)
{
    for (const std::string& p : {kPassword, kWrongPassword}) {
        std::string wide;
        for (char c : p) {
            wide.push_back(c);
            wide.push_back('\0');
        }
        if (bytes.find(p) != std::string::npos || bytes.find(wide) != std::string::npos) {
            *which = p;
            return true;
        }
    }
    return false;
}

std::string diagText(SQLSMALLINT type, SQLHANDLE handle)
{
    std::string all;
    for (const OdbcDiag& d : OdbcHandles::diagnostics(type, handle))
        all += d.state + " " + d.message + "\n";
    return all;
}

TEST(SybPasswordLeak, NoFileOrStringTheDriverWritesHoldsThePassword)
{
    ASSERT_EQ(::setenv("VO_ASSERTS_FILE", (folder() + "/asserts.log").c_str(), 1), 0);
    ASSERT_TRUE(configuration().ready());
    ASSERT_TRUE(server().running());
    const std::string before = std::filesystem::current_path();
    std::filesystem::current_path(folder());
    std::vector<std::string> shown;   // every string the driver handed back

    {
        // A refused login: its diagnostics.
        OdbcHandles bad;
        EXPECT_FALSE(bad.openEnvironment() && bad.driverConnect("DSN=pwleak;UID=sa;PWD=" + kWrongPassword));
        shown.push_back(diagText(SQL_HANDLE_DBC, bad.dbc));
        bad.close();
    }
    for (const char* dsn : {"pwleak", "pwleakpool", "pwleakpool"}) {
        OdbcHandles h;
        ASSERT_TRUE(h.openEnvironment());
        std::u16string in = odbcWide(std::string("DSN=") + dsn + ";UID=sa;PWD=" + kPassword);
        SQLWCHAR out[1024] = {};
        SQLSMALLINT outLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(h.dbc, nullptr, odbcWideArg(in), SQL_NTS, out, 1024, &outLength,
                                                    SQL_DRIVER_NOPROMPT)))
            << diagText(SQL_HANDLE_DBC, h.dbc);
        h.connected = true;
        shown.push_back(diagText(SQL_HANDLE_DBC, h.dbc));
        SQLWCHAR info[512];
        SQLSMALLINT length = 0;
        for (SQLUSMALLINT what : {SQL_USER_NAME, SQL_DATA_SOURCE_NAME, SQL_SERVER_NAME, SQL_DATABASE_NAME,
                                  SQL_DBMS_NAME, SQL_DRIVER_NAME}) {
            if (SQL_SUCCEEDED(SQLGetInfoW(h.dbc, what, info, sizeof info, &length)))
                shown.push_back(odbcNarrow(std::u16string(reinterpret_cast<char16_t*>(info), length / 2)));
        }
        h.stmt = h.newStatement();
        // A failing statement and one that succeeds, a result persisted.
        EXPECT_EQ(OdbcHandles::execDirect(h.stmt, "select * from no_such_table"), SQL_ERROR);
        shown.push_back(diagText(SQL_HANDLE_STMT, h.stmt));
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(h.stmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "select 1 as a, 'x' as b")))
            << diagText(SQL_HANDLE_STMT, h.stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(h.stmt)));
        SQLSetStmtAttrW(h.stmt, 1054, reinterpret_cast<SQLPOINTER>(1), 0);
        std::u16string file = odbcWide(folder() + "/result-" + dsn + ".xml");
        SQLSetStmtAttrW(h.stmt, 1053, const_cast<char16_t*>(file.c_str()), static_cast<SQLINTEGER>(file.size() * 2));
        shown.push_back(diagText(SQL_HANDLE_STMT, h.stmt));
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        h.close();
    }
    std::filesystem::current_path(before);

    std::string which;
    for (const std::string& s : shown)
        EXPECT_FALSE(holdsPassword(s, &which)) << "a string handed back holds " << which << ": " << s;
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder())) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++files;
        EXPECT_FALSE(holdsPassword(bytes, &which)) << e.path() << " holds " << which;
    }
    // The trace, the assertion log, the server's log and the results at least.
    EXPECT_GE(files, 4);
    std::filesystem::remove_all(folder());
}

} // namespace
