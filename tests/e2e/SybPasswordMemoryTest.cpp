// The password is not left in the process's memory, freed heap included,
// after SQLDisconnect and freeing every handle, with the driver called
// directly (no Driver Manager): the password is searched for as itself, in
// UTF-8 and in UTF-16, after connects by SQLDriverConnectW (with the
// completed string handed back) and SQLConnectW, with the
// packet size the server changes at login and with an encrypted password.
// The data-source file holds the password too (a data source's Password
// line): neither the heap nor the stack keeps a copy of the file's text
// after connects that name that data source and connects that name none.
#include "tests/support/DirectDriverSuite.h"
#include "tests/support/MemorySearch.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Held in static storage only: the test's own copies are on its stack and
// wiped, so that every heap copy found is the driver's.
constexpr char kPassword[] = "Qz4-Mv8wHiddenPhrase";

TestServer* g_server = nullptr;
TestServer* g_smallPackets = nullptr;
OdbcIniFixture* g_sources = nullptr;

class SybPasswordMemory : public DirectDriverSuite {
protected:
    static void SetUpTestSuite()
    {
        DirectDriverSuite::SetUpTestSuite();
        g_server = startSuiteServer({"--user", "sa", "--password", kPassword});
        g_smallPackets = startSuiteServer({"--user", "sa", "--password", kPassword, "--max-packet-size", "1024"});
        // SQLConnectW reads the address from a data source.
        g_sources = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        g_sources->addDataSource("pwmemory", {"NetworkAddress = 127.0.0.1," + std::to_string(g_server->port())});
        appendFileDataSource();
    }
    // A data source whose password is in the file, appended from a stack
    // buffer that is wiped, so that the test itself keeps no copy of it.
    static void appendFileDataSource()
    {
        char section[256];
        const int n = std::snprintf(section, sizeof section,
                                    "[pwfile]\nDriver = %s\nNetworkAddress = 127.0.0.1,%d\nLogonID = sa\nPassword = %s\n\n",
                                    OdbcIniFixture::kDriverName, g_server->port(), kPassword);
        const int fd = ::open((g_sources->directory() + "/odbc.ini").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, section, static_cast<std::size_t>(n)), n);
        ::close(fd);
        explicit_bzero(section, sizeof section);
    }
    static void TearDownTestSuite()
    {
        delete g_sources;
        delete g_server;
        delete g_smallPackets;
        DirectDriverSuite::TearDownTestSuite();
    }
};

enum class Connect { DriverConnectW, ConnectW, FileDsn };

// One connect, a statement, the disconnect and every handle freed.
void connectAndRelease(Connect how, int port, bool encrypted)
{
    char narrow[256];
    if (how == Connect::FileDsn)
        std::snprintf(narrow, sizeof narrow, "DSN=pwfile;EncryptPassword=%d", encrypted ? 1 : 0);
    else
        std::snprintf(narrow, sizeof narrow, "NetworkAddress=127.0.0.1,%d;UID=sa;PWD=%s;EncryptPassword=%d", port,
                      kPassword, encrypted ? 1 : 0);
    SQLWCHAR wide[256] = {};
    const std::size_t n = std::strlen(narrow);
    for (std::size_t i = 0; i <= n; ++i)
        wide[i] = static_cast<SQLWCHAR>(narrow[i]);
    SQLWCHAR out[512] = {};
    SQLSMALLINT outLength = 0;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
    SQLRETURN rc = SQL_ERROR;
    if (how != Connect::ConnectW) {
        rc = SQLDriverConnectW(dbc, nullptr, wide, SQL_NTS, out, 512, &outLength, SQL_DRIVER_NOPROMPT);
    } else {
        SQLWCHAR user[] = {'s', 'a', 0};
        SQLWCHAR password[64] = {};
        for (std::size_t i = 0; kPassword[i] != 0; ++i)
            password[i] = static_cast<SQLWCHAR>(kPassword[i]);
        SQLWCHAR dsn[] = {'p', 'w', 'm', 'e', 'm', 'o', 'r', 'y', 0};
        rc = SQLConnectW(dbc, dsn, SQL_NTS, user, SQL_NTS, password, SQL_NTS);
        explicit_bzero(password, sizeof password);
    }
    explicit_bzero(narrow, sizeof narrow);
    explicit_bzero(wide, sizeof wide);
    explicit_bzero(out, sizeof out);
    if (!SQL_SUCCEEDED(rc)) {
        {
            std::string all;
            for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_DBC, dbc))
                all += d.state + " " + d.message + "; ";
            ADD_FAILURE() << "connect: " << all;
        }
    } else {
        EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirectW(stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"select 1")),
                                                 SQL_NTS)));
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc)));
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}

TEST_F(SybPasswordMemory, NoCopyOfThePasswordIsLeftInTheHeap)
{
    ASSERT_NE(g_server, nullptr);
    ASSERT_NE(g_smallPackets, nullptr);
    // The search finds a copy in a freed block while it stands (of a text
    // of its own, so that the block is no copy of the password).
    {
        static constexpr char kMarker[] = "Xk3-SearchSelfCheck";
        // Past the block's first bytes, which the sanitizer's allocator
        // takes for its own records of a freed block.
        auto* block = static_cast<char*>(std::malloc(96));
        std::memcpy(block + 40, kMarker, sizeof kMarker);
        // The copy is made before the block goes.
        asm volatile("" : : "r"(block) : "memory");
        std::free(block);
        const MemorySearch here = searchMemory(kMarker);
        EXPECT_GE(here.inHeap(), 1u) << here.describe();
        EXPECT_GT(here.bytesRead, 1u << 20);
    }
    struct Case {
        const char* name;
        Connect how;
        bool smallPackets;
        bool encrypted;
    };
    const Case cases[] = {
        {"SQLDriverConnectW", Connect::DriverConnectW, false, false},
        {"SQLDriverConnectW, packet size changed", Connect::DriverConnectW, true, false},
        {"SQLDriverConnectW, encrypted password", Connect::DriverConnectW, false, true},
        {"SQLConnectW", Connect::ConnectW, false, false},
        {"SQLDriverConnectW, DSN= of a data source with its password", Connect::FileDsn, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connectAndRelease(c.how, c.smallPackets ? g_smallPackets->port() : g_server->port(), c.encrypted);
        const MemorySearch left = searchMemory(kPassword);
        EXPECT_EQ(left.inHeap(), 0u) << left.describe();
        EXPECT_EQ(left.inStack(), 0u) << left.describe();
    }
}

} // namespace
