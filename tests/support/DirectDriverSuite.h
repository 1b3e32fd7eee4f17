// A suite that calls the driver's exports directly, without the Driver
// Manager, against a test server of its own: the server starts once for the
// suite, the driver's connection factory is set, and the resource library
// beside the driver gives the SQLSTATEs and message texts.
#pragma once

#include "syb/conn/SybConnection.h"
#include "base/base.h"
#include "base/diag/BaseResource.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <string>

class DirectDriverSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = startSuiteServer();
        baseSetConnectionFactory(sybCreateConnection);
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        ASSERT_EQ(baseResourceAcquire(), VO_OK);
    }
    static void TearDownTestSuite()
    {
        baseResourceRelease();
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_server, nullptr); }

    static TestServer& server() { return *s_server; }
    // The connection string of the suite's server as sa; more goes after the
    // (empty) password, each pair with its leading ';'.
    static std::string connectString(const std::string& more = "")
    {
        return "NetworkAddress=127.0.0.1," + std::to_string(s_server->port()) + ";UID=sa;PWD=" + more;
    }
    // Every diagnostic of a statement as "STATE text; ".
    static std::string messages(SQLHSTMT s)
    {
        std::string all;
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, s))
            all += d.state + " " + d.message + "; ";
        return all;
    }
    // The first column's integers a statement reads, "1,2,..." up to the
    // first failure, and how the reading ended: NO_DATA or the failing
    // call's SQLSTATE.
    static std::string readRows(SQLHSTMT s, std::string* seen)
    {
        SQLINTEGER v = -1;
        SQLLEN length = 0;
        SQLRETURN rc;
        while ((rc = SQLFetch(s)) == SQL_SUCCESS) {
            rc = SQLGetData(s, 1, SQL_C_SLONG, &v, 0, &length);
            if (rc != SQL_SUCCESS)
                break;
            *seen += std::to_string(v) + ",";
        }
        return rc == SQL_NO_DATA ? "NO_DATA" : OdbcHandles::state(SQL_HANDLE_STMT, s);
    }
    // The table of rows 1 to count (one int column n) on the suite's server.
    static void makeRows(const std::string& connect, const char* table, int count)
    {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connect)) << h.error();
        SQLHSTMT s = h.newStatement();
        std::string sql = std::string("create table ") + table + " (n int not null)\n";
        for (int i = 1; i <= count; ++i)
            sql += std::string("insert into ") + table + " values (" + std::to_string(i) + ")\n";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql))) << OdbcHandles::states(SQL_HANDLE_STMT, s);
        h.close();
    }
    // "from,...,to," as readRows writes a whole reading.
    static std::string numbers(int from, int to)
    {
        std::string out;
        for (int i = from; i <= to; ++i)
            out += std::to_string(i) + ",";
        return out;
    }

private:
    static inline TestServer* s_server = nullptr;
};
