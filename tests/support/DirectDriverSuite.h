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
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <string>

class DirectDriverSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_server = new TestServer();
        std::string why;
        ASSERT_TRUE(s_server->start({}, &why)) << why;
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

private:
    static inline TestServer* s_server = nullptr;
};
