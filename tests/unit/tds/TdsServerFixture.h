// The TDS library's suites against the project's test server: one server
// for the suite, and for each test a session logged in to it as sa with one
// command attached, logged out after the test.
#pragma once

#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/TDSLogin.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tdstest {

// A session that logs in as sa (no password, UTF-8) under the host and
// application names a suite gives it.
class ServerSession : public TestSession {
public:
    ServerSession(const char* host, const char* application)
    {
        setText(&userName, "sa");
        setText(&password, "");
        setText(&hostName, host);
        setText(&applicationName, application);
        setText(&charset, "utf8");
    }
};

template <class Base = ::testing::Test>
class ServerSessionTest : public Base {
protected:
    ServerSessionTest(const char* host, const char* application) : s(host, application) {}

    static void SetUpTestSuite()
    {
        server = new TestServer();
        std::string why;
        ASSERT_TRUE(server->start({}, &why)) << why << " (" << TestServer::binaryPath() << ")";
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        connect(s, *server);
        if (!this->HasFatalFailure())
            openCommand();
    }
    void TearDown() override
    {
        delete c;
        tdsLogout(s);
    }

    // Logs the session in to the server, with packets of the size setting 4.
    static void connect(TDSClientAPI& session, const TestServer& at)
    {
        std::string address = "127.0.0.1," + std::to_string(at.port());
        ASSERT_EQ(session.addPrimaryAddress(address.c_str()), VO_OK);
        session.packetSizeSetting = 4;
        ASSERT_EQ(session.initialize(), 0);
        ASSERT_EQ(session.tdsConnect(1, 0), 0);
    }
    // The test's command (c), attached to the session.
    void openCommand()
    {
        ASSERT_EQ(s.createCommand(&c), 0);
        c->attach(&s);
    }

    // Runs a batch and reads every result, skipping the rows; answers the
    // last code.
    int run(const std::string& sql)
    {
        int rc = s.tdsExecute(c, sql.c_str());
        while (rc == TDS_MORE_RESULTS || rc == TDS_ROW) {
            if (rc == TDS_ROW)
                while (s.tdsFetch(c, 0, 0) == TDS_ROW)
                    s.tdsSkipColumns(c, 1, 1);
            rc = s.tdsResults(c, 0);
        }
        EXPECT_EQ(rc, TDS_END) << sql;
        return rc;
    }
    // Sends a language command without reading its reply.
    int send(const std::string& sql)
    {
        EXPECT_EQ(s.tdsCommand(c, sql.c_str(), TDS_TOKEN_LANGUAGE, 0, 0), 0);
        return s.sendCommand(c);
    }
    // An integer column of the current row (little-endian, up to 8 bytes).
    int32_t intColumn(uint32_t n)
    {
        uint8_t v[8] = {};
        uint32_t got = 0;
        EXPECT_GE(s.tdsGetData(c, n, v, sizeof v, &got), 0);
        int64_t x = 0;
        for (uint32_t i = 0; i < got && i < 8; ++i)
            x |= static_cast<int64_t>(v[i]) << (8 * i);
        return static_cast<int32_t>(x);
    }

    static inline TestServer* server = nullptr;
    VoErrorListScope errors;
    ServerSession s;
    TDSCMDStatement* c = nullptr;
};

} // namespace tdstest
