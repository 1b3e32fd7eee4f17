// The native bulk suites' fixture: one test server for the suite, a data
// source for it, and a connection whose driver handle reaches the bulk
// entry points (load, export, the bulk diagnostics), with helpers that read
// the server's rows, files and the server's log of one session.
#pragma once

#include "base/api/BaseBulkApi.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ServerLog.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TextCount.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Included once by each bulk suite: its names are the suite's own.
namespace {

std::string tempPath(const std::string& name)
{
    // The directory name is the same for each call, so server() and sessionLog() reach one log
    // file by both asking for "server.log".
    return testsupport::scratchPath("wdase-bulk", name);
}

TestServer& server()
{
    // Started on the first call and kept in a static pointer that is not deleted here. The pointer
    // is set even when the start failed, so the dereference below holds and the failure shows up
    // as a recorded test failure.
    static TestServer* s = startSuiteServer({"--log", tempPath("server.log")});
    return *s;
}

OdbcIniFixture& configuration()
{
    // The lambda runs once, and its call of server() starts the server first, because the data
    // source needs the port it listens on.
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        f->addDataSource("sybbulk", {"NetworkAddress = 127.0.0.1," + std::to_string(server().port())});
        return f;
    }();
    return *ini;
}

[[maybe_unused]] std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

std::string sessionLog(const std::string& app)
{
    return sessionCommands(tempPath("server.log"), app);
}

using testsupport::countOf;

[[maybe_unused]] std::string configWith(const std::string& columns)
{
    // The columns go in as they are, so the caller brings complete XML elements with their own
    // line ends.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<table codepage=\"UTF-8\">\r\n  <row>\r\n" + columns +
           "  </row>\r\n</table>\r\n";
}

class SybBulk : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(configuration().ready()); }

    // A failed ASSERT leaves this method but not the test that called it, so a test that must not
    // go on checks HasFatalFailure() afterwards.
    void connect(const std::string& app, const std::string& keywords = "")
    {
        ASSERT_TRUE(h.driverConnect("DSN=sybbulk;UID=sa;PWD=x;APP=" + app + ";" + keywords)) << h.error();
        h.stmt = h.newStatement();
        // h.dbc belongs to the driver manager. The bulk functions are called past the manager,
        // straight in the driver, so they need the driver's own connection handle.
        SQLHDBC driver = nullptr;
        ASSERT_EQ(SQLGetInfo(h.dbc, SQL_DRIVER_HDBC, &driver, sizeof driver, nullptr), SQL_SUCCESS);
        driverDbc = driver;
        // RTLD_NOLOAD succeeds just for a library that is already loaded, so this has to follow
        // the connect. It yields the very instance that owns driverDbc, and takes a reference that
        // TearDown gives back.
        module = dlopen(OdbcIniFixture::defaultDriverPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr);
        load = reinterpret_cast<decltype(&LoadTableFromFileW)>(dlsym(module, "LoadTableFromFileW"));
        ASSERT_NE(load, nullptr);
    }
    void TearDown() override
    {
        // The connection is closed while the reference from connect() is still held. In a test
        // that never connected, module is still null.
        h.close();
        if (module != nullptr)
            dlclose(module);
    }
    void exec(const std::string& sql)
    {
        // Closes a cursor left open by an earlier query, since the one statement serves all
        // helpers.
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        SQLRETURN r = OdbcHandles::execDirect(h.stmt, sql);
        // SQL_NO_DATA passes too: ODBC 3 returns it for an update or delete that touched no row.
        ASSERT_TRUE(SQL_SUCCEEDED(r) || r == SQL_NO_DATA) << sql << ": " << h.stmtState();
    }
    // Every row of a query, columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql)
    {
        std::vector<std::string> out;
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        // A failed query returns an empty list just as a query without rows does; the recorded
        // failure tells them apart.
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) {
            ADD_FAILURE() << sql << ": " << h.stmtState();
            return out;
        }
        SQLSMALLINT columns = 0;
        SQLNumResultCols(h.stmt, &columns);
        while (SQL_SUCCEEDED(SQLFetch(h.stmt))) {
            std::string row;
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                // One read per column, so a value is cut at 511 characters plus the terminator. A
                // row of 1, null and ab becomes "1|NULL|ab", where a null looks the same as the
                // text NULL.
                char buffer[512];
                SQLLEN n = 0;
                SQLGetData(h.stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof buffer, &n);
                row += (c > 1 ? "|" : "") + (n == SQL_NULL_DATA ? std::string("NULL") : std::string(buffer));
            }
            out.push_back(row);
        }
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        return out;
    }
    SQLRETURN loadFile(const std::string& table, const std::string& data, int32_t errors, const std::string& config,
                       const std::string& log, const std::string& discard, int32_t start = 0, int32_t count = -1,
                       int32_t warnings = -1)
    {
        // These locals own the wide text that the pointers below refer to, so they must live until
        // the load returns.
        std::u16string t = odbcWide(table), d = odbcWide(data), c = odbcWide(config), l = odbcWide(log),
                       x = odbcWide(discard);
        // An empty string is passed as a null pointer, which is how a test leaves an argument out.
        auto arg = [](std::u16string& s) { return s.empty() ? nullptr : reinterpret_cast<SQLWCHAR*>(s.data()); };
        return load(driverDbc, arg(t), arg(d), errors, warnings, arg(c), arg(l), arg(x), start, count, 1);
    }
    // The load's diagnostics, read on the driver's handle.
    std::vector<OdbcDiag> loadDiagnostics()
    {
        // Looked up by name in the driver like the load itself; without the symbol the list is
        // empty.
        auto read = reinterpret_cast<decltype(&GetBulkDiagRecW)>(dlsym(module, "GetBulkDiagRecW"));
        return read != nullptr ? odbcDiagRecords(read, SQL_HANDLE_DBC, driverDbc) : std::vector<OdbcDiag>{};
    }
    std::string loadStates()
    {
        std::string all;
        for (const OdbcDiag& d : loadDiagnostics())
            all += d.state + " " + d.message + "\n";
        return all;
    }
    // The number a bulk log gives after "Number of rows <what>:", -1 when
    // it has none.
    static long long logCount(const std::string& log, const std::string& what)
    {
        std::string key = "Number of rows " + what + ":";
        // Searching from the end takes the last count when the log holds several. With what =
        // "read", a last line "Number of rows read:", two tabs and 12 gives 12.
        std::size_t at = log.rfind(key);
        if (at == std::string::npos)
            return -1;
        at += key.size();
        while (at < log.size() && log[at] == '\t')
            ++at;
        return std::atoll(log.c_str() + at);
    }
    long long storedRows(const std::string& table)
    {
        // Runs on the shared statement, so a cursor the test has open is closed. An empty table
        // gives 0, a failed query -1.
        std::vector<std::string> r = rows("select count(*) from " + table);
        return r.empty() ? -1 : std::atoll(r[0].c_str());
    }

    OdbcHandles h;
    SQLHDBC driverDbc = nullptr;
    void* module = nullptr;
    decltype(&LoadTableFromFileW) load = nullptr;
};

} // namespace
