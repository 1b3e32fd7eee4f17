// No password in what the driver writes or shows, through the unixODBC
// Driver Manager: with the transaction trace, the assertion log and a result
// persisted to a file, a run logs in with a known password (and once with a
// wrong one), runs statements and reads diagnostics and connection
// information; a bulk load writes its log and discard files, the XA switch
// opens with the password and its trace file, and the setup writes a data
// source holding the password to odbc.ini; then every file of the run's
// folder (the driver's working folder, so socket dumps land there too), the
// profile files, and every string the driver handed back is searched for
// either password, in UTF-8 and in UTF-16.
//
// The completed connection string SQLDriverConnect hands back keeps PWD: an
// application connects again with it, and it is never written to a file.
//
// After SQLDisconnect and SQLFreeHandle no copy of the login record's
// password is left in the process's memory, freed or not: the process's
// own memory is read and searched for the password as the login record
// lays it out (its field and the remote-password block), with a server
// that makes the packet size change at login and one that keeps it; nor,
// searched for as itself in UTF-8 and UTF-16, in any heap block the driver
// allocated (the connection strings, their parsed pairs, the output string
// and their narrow copies), by SQLDriverConnectW and SQLDriverConnect.
#include "tests/support/OdbcHandles.h"
#include "tests/support/MemorySearch.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/XaSwitch.h"

#include "base/api/BaseBulkApi.h"

#include <gtest/gtest.h>

#include <odbcinst.h>

#include <dlfcn.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    static std::string dir = testsupport::scratchDirectory("wdasepwleak_"); // no "-": the XA trace path ends at one
    return dir;
}

TestServer& server()
{
    static TestServer* s = startSuiteServer({"--user", "sa", "--password", kPassword, "--log", folder() + "/server.log"});
    return *s;
}

// A server that answers a smaller packet size than the one asked for.
TestServer& smallPacketServer()
{
    static TestServer* s = startSuiteServer({"--user", "sa", "--password", kPassword, "--max-packet-size", "1024"});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("pwleak", {address, "SelectMethod = 0"});
        f->addDataSource("pwleakpool", {address, "SelectMethod = 1", "Pooling = 1"});
        f->addDataSource("pwleaksmall",
                         {"NetworkAddress = 127.0.0.1," + std::to_string(smallPacketServer().port())});
        f->addDataSource("ODBC", {"Trace = 1", "TraceFile = " + folder() + "/trace.log",
                                  "TraceDll = " + OdbcIniFixture::buildDir() +
                                      "/tests/support/tracelib/libwdase_test_trace1000.so"});
    });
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

// Copies of the password in the process's readable memory laid out as the
// login record holds it: in its field (the rest of the field zero, then its
// length byte) or in the remote-password block (a zero server-name length,
// then its length byte). The memory is read through /proc/self/mem, so that
// freed blocks are read as they stand, past the allocator's checks.
struct LoginCopies {
    int field = 0;
    int remoteBlock = 0;
    std::size_t bytesRead = 0;
};

LoginCopies loginCopiesInMemory(const std::string& password)
{
    LoginCopies found;
    const std::size_t n = password.size();
    found.bytesRead = readEveryMapping(64, [&](const unsigned char* b, std::size_t length, unsigned long long,
                                               std::size_t, const std::vector<unsigned char>&) {
        for (const unsigned char* p = b; p + n <= b + length;) {
            const void* hit = ::memmem(p, static_cast<std::size_t>(b + length - p), password.data(), n);
            if (hit == nullptr)
                break;
            const auto* h = static_cast<const unsigned char*>(hit);
            const std::size_t offset = static_cast<std::size_t>(h - b);
            if (offset + 31 <= length && h[30] == n &&
                std::all_of(h + n, h + 30, [](unsigned char c) { return c == 0; }))
                ++found.field;
            if (offset >= 2 && h[-1] == n && h[-2] == 0)
                ++found.remoteBlock;
            p = h + 1;
        }
    });
    return found;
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
    {
        // A bulk load with a refused row: its log and discard files.
        OdbcHandles h;
        ASSERT_TRUE(h.openEnvironment() && h.driverConnect("DSN=pwleak;UID=sa;PWD=" + kPassword)) << h.error();
        h.stmt = h.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, "create table pwbulk (id int not null, name varchar(20) null)")));
        SQLHDBC driver = nullptr;
        ASSERT_EQ(SQLGetInfo(h.dbc, SQL_DRIVER_HDBC, &driver, sizeof driver, nullptr), SQL_SUCCESS);
        void* module = dlopen(OdbcIniFixture::defaultDriverPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        auto load = reinterpret_cast<decltype(&LoadTableFromFileW)>(dlsym(module, "LoadTableFromFileW"));
        ASSERT_NE(load, nullptr);
        std::ofstream(folder() + "/bulk.csv", std::ios::binary) << "1,\"one\"\r\nbad,\"two\"\r\n3,\"three\"\r\n";
        std::ofstream(folder() + "/bulk.xml", std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table codepage=\"UTF-8\">\r\n  <row>\r\n"
               "    <column datatype=\"INTEGER\" nullable=\"false\">id</column>\r\n"
               "    <column datatype=\"VARCHAR\" length=\"20\" sourcecodepage=\"UTF-8\">name</column>\r\n"
               "  </row>\r\n</table>\r\n";
        std::u16string table = u"pwbulk", data = odbcWide(folder() + "/bulk.csv"),
                       log = odbcWide(folder() + "/bulk.log"), discard = odbcWide(folder() + "/bulk.bad");
        auto arg = [](std::u16string& t) { return reinterpret_cast<SQLWCHAR*>(t.data()); };
        EXPECT_EQ(load(driver, arg(table), arg(data), -1, -1, nullptr, arg(log), arg(discard), 0, -1, 1),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_TRUE(std::filesystem::exists(folder() + "/bulk.log"));
        EXPECT_TRUE(std::filesystem::exists(folder() + "/bulk.bad"));
        dlclose(module);
        h.close();
    }
    {
        // The XA switch opened with the password and a trace file.
        void* module = dlopen(OdbcIniFixture::defaultDriverPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(module, nullptr) << dlerror();
        auto get = reinterpret_cast<int (*)(unsigned long, xa_switch_t**)>(dlsym(module, "GetXaSwitch"));
        ASSERT_NE(get, nullptr);
        xa_switch_t* xa = nullptr;
        ASSERT_EQ(get(0, &xa), 0);
        std::string open = "-L" + folder() + "/xatrace -A127.0.0.1," + std::to_string(server().port()) +
                           " -Usa -P" + kPassword + " -Npwleak";
        EXPECT_EQ(xa->xa_open_entry(open.data(), 7, 0), 0);
        EXPECT_EQ(xa->xa_close_entry(open.data(), 7, 0), 0);
        EXPECT_TRUE(std::filesystem::exists(folder() + "/xatrace"));
        dlclose(module);
    }
    {
        // The setup writes a data source with the password to odbc.ini.
        std::string add = std::string("DSN=pwsaved") + '\0' + "NA=127.0.0.1," + std::to_string(server().port()) +
                          '\0' + "UID=sa" + '\0' + "PWD=" + kPassword + '\0' + '\0';
        EXPECT_TRUE(SQLConfigDataSource(nullptr, ODBC_ADD_DSN, OdbcIniFixture::kDriverName, add.c_str()));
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
    // The trace, the assertion log, the server's log, the results, the bulk
    // log and discard files and the XA trace at least.
    EXPECT_GE(files, 7);
    // The profiles the setup and the Driver Manager write.
    for (const char* profile : {"odbc.ini", "odbcinst.ini"}) {
        std::ifstream in(configuration().directory() + "/" + profile, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(bytes.empty()) << profile;
        EXPECT_FALSE(holdsPassword(bytes, &which)) << profile << " holds " << which;
    }
    std::filesystem::remove_all(folder());
}

TEST(SybPasswordLeak, NoLoginRecordPasswordIsLeftInMemoryAfterDisconnect)
{
    ASSERT_TRUE(configuration().ready());
    ASSERT_TRUE(server().running());
    ASSERT_TRUE(smallPacketServer().running());
    // The search itself finds the layout: a record laid out here, then
    // wiped, is found while it stands.
    {
        std::vector<unsigned char> record(64, 0);
        std::memcpy(record.data() + 2, kPassword.data(), kPassword.size());
        record[32] = static_cast<unsigned char>(kPassword.size());
        const LoginCopies here = loginCopiesInMemory(kPassword);
        EXPECT_GE(here.field, 1);
        EXPECT_GT(here.bytesRead, 1u << 20);
        explicit_bzero(record.data(), record.size());
    }
    // The packet size the server answers is smaller than the one asked
    // for (the buffers are made again at login), then the one asked for.
    for (const char* dsn : {"pwleaksmall", "pwleak"}) {
        SCOPED_TRACE(dsn);
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string in = std::string("DSN=") + dsn + ";UID=sa;PWD=" + kPassword;
        const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr,
                                              0, nullptr, SQL_DRIVER_NOPROMPT);
        explicit_bzero(in.data(), in.size());
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_DBC, dbc);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select 1")),
                                                SQL_NTS)));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        const LoginCopies left = loginCopiesInMemory(kPassword);
        EXPECT_EQ(left.field, 0) << "the password in its login-record field";
        EXPECT_EQ(left.remoteBlock, 0) << "the password in the remote-password block";
    }
}

TEST(SybPasswordLeak, NoHeapBlockOfTheDriverHoldsThePasswordAfterDisconnect)
{
    ASSERT_TRUE(configuration().ready());
    ASSERT_TRUE(server().running());
    ASSERT_TRUE(smallPacketServer().running());
    for (const char* dsn : {"pwleaksmall", "pwleak"}) {
        for (bool wide : {true, false}) {
            SCOPED_TRACE(std::string(dsn) + (wide ? " SQLDriverConnectW" : " SQLDriverConnect"));
            SQLHENV env = SQL_NULL_HENV;
            SQLHDBC dbc = SQL_NULL_HDBC;
            SQLHSTMT stmt = SQL_NULL_HSTMT;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
            std::string in = std::string("DSN=") + dsn + ";UID=sa;PWD=" + kPassword;
            std::u16string inWide = odbcWide(in);
            SQLWCHAR outWide[512] = {};
            SQLCHAR out[512] = {};
            SQLSMALLINT outLength = 0;
            const SQLRETURN rc =
                wide ? SQLDriverConnectW(dbc, nullptr, odbcWideArg(inWide), SQL_NTS, outWide, 512, &outLength,
                                         SQL_DRIVER_NOPROMPT)
                     : SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, 512,
                                        &outLength, SQL_DRIVER_NOPROMPT);
            explicit_bzero(in.data(), in.size());
            explicit_bzero(inWide.data(), inWide.size() * sizeof(char16_t));
            explicit_bzero(outWide, sizeof outWide);
            explicit_bzero(out, sizeof out);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagText(SQL_HANDLE_DBC, dbc);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
            EXPECT_TRUE(SQL_SUCCEEDED(
                SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select 1")), SQL_NTS)));
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_ENV, env);
            const MemorySearch left = searchMemory(kPassword);
            EXPECT_GT(left.bytesRead, 1u << 20);
            EXPECT_EQ(left.allocatedBy("libwdase.so"), 0u) << left.describe();
        }
    }
}

} // namespace
