// The fixture shape of the end-to-end suites over their own test server,
// through the unixODBC Driver Manager. A suite keeps its server() and
// configuration() (started and written on first use, with the suite's
// arguments and data sources) and names them to the fixture, which checks
// them before each test, connects one handle set to a data source as sa
// with one statement when the suite asks, and closes it after each test.
// The data sources' files are removed and the server stopped after the
// program's last test: suites of one program may share them (a fixture and
// one derived from it, or fixtures with other bases over one server).
#pragma once

#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The servers and data sources the program's suites used, each deleted
// once after the last test (in the reverse of the order the suites ended).
class SuiteResources : public ::testing::Environment {
public:
    using ServerOf = TestServer& (*)();
    using ConfigurationOf = OdbcIniFixture& (*)();

    static void keep(ServerOf server, ConfigurationOf configuration)
    {
        std::vector<std::pair<ServerOf, ConfigurationOf>>& all = used();
        if (std::find(all.begin(), all.end(), std::make_pair(server, configuration)) == all.end())
            all.emplace_back(server, configuration);
    }
    void TearDown() override
    {
        std::vector<std::pair<ServerOf, ConfigurationOf>> all = std::move(used());
        used().clear();
        std::vector<ConfigurationOf> configurations;
        std::vector<ServerOf> servers;
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (std::find(configurations.begin(), configurations.end(), it->second) == configurations.end())
                configurations.push_back(it->second);
            if (std::find(servers.begin(), servers.end(), it->first) == servers.end())
                servers.push_back(it->first);
        }
        for (ConfigurationOf c : configurations)
            delete &c();
        for (ServerOf s : servers)
            delete &s();
    }

private:
    static std::vector<std::pair<ServerOf, ConfigurationOf>>& used()
    {
        static std::vector<std::pair<ServerOf, ConfigurationOf>> all;
        return all;
    }
};

inline ::testing::Environment* const suiteResources = ::testing::AddGlobalTestEnvironment(new SuiteResources);

} // namespace testsupport

template <TestServer& (*Server)(), OdbcIniFixture& (*Configuration)(), class Base = ::testing::Test>
class ServerSuiteTest : public Base {
protected:
    static void TearDownTestSuite() { testsupport::SuiteResources::keep(Server, Configuration); }
    void SetUp() override { checkSuite(); }
    void TearDown() override { h.close(); }

    // The suite's data sources are written and its server runs.
    static void checkSuite()
    {
        ASSERT_TRUE(Configuration().ready());
        ASSERT_TRUE(Server().running());
    }
    // Checks the suite, then connects h to the data source as sa with one
    // statement (stmt).
    void openSuite(const std::string& dsn)
    {
        checkSuite();
        if (!this->HasFatalFailure())
            connectStatement(dsn);
    }
    // Connects h to the data source as sa and makes one statement (stmt).
    void connectStatement(const std::string& dsn)
    {
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
        stmt = h.newStatement();
        ASSERT_TRUE(stmt != SQL_NULL_HSTMT);
    }
    // Connects h to the data source as sa, without a statement.
    void connectSa(const std::string& dsn)
    {
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
    }

    // A statement that must succeed, run on s (stmt by default) and closed.
    void ok(SQLHSTMT s, const std::string& sql)
    {
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << statementDiagnostics(s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
    void ok(const std::string& sql) { ok(stmt, sql); }
    SQLRETURN exec(const std::string& sql, SQLHSTMT s = SQL_NULL_HSTMT)
    {
        return OdbcHandles::execDirect(s != SQL_NULL_HSTMT ? s : stmt, sql);
    }
    // Column of stmt's current row as text, "NULL" for NULL.
    std::string text(SQLUSMALLINT column)
    {
        char buffer[256] = {};
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "column " << column << ": " << diagnostics();
        return length == SQL_NULL_DATA ? "NULL" : std::string(buffer, static_cast<std::size_t>(length));
    }
    // The diagnostics of s (stmt by default) as "SQLSTATE:message|" each.
    std::string diagnostics(SQLHSTMT s = SQL_NULL_HSTMT) const
    {
        return statementDiagnostics(s != SQL_NULL_HSTMT ? s : stmt);
    }

    OdbcHandles h;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
};
