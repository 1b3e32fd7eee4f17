// A test server shared by the tests of one suite, and a client connected and
// logged in afresh for each test. Suite is the deriving fixture, so that each
// suite has a server of its own. A suite that needs server arguments or a
// set-up of its own hides SetUpTestSuite and calls startServer.
#pragma once

#include "tests/support/TestServer.h"
#include "tests/testserver/TdsTestClient.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tt {

// A client connected to the server at the port and logged in.
inline void logIn(Client& c, int port)
{
    ASSERT_TRUE(c.connect(port));
    std::vector<Token> t;
    ASSERT_TRUE(c.login(t));
}

template <class Suite>
class ServerSuite : public ::testing::Test {
protected:
    static void startServer(const std::vector<std::string>& args = {})
    {
        server = new TestServer;
        std::string err;
        ASSERT_TRUE(server->start(args, &err)) << err;
    }
    static void SetUpTestSuite() { startServer(); }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server->stop(), 0);
        delete server;
        server = nullptr;
    }
    void SetUp() override { logIn(c, server->port()); }

    static inline TestServer* server = nullptr;
    Client c;
};

} // namespace tt
