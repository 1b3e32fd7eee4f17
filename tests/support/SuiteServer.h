// The test server of one end-to-end test program: started on first use and
// kept for the program's suites; a server that does not come up is reported
// as a test failure, with the reason and the binary tried.
#pragma once

#include "tests/support/OdbcIniFixture.h"
#include "tests/support/TdsProxy.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline TestServer* startSuiteServer(const std::vector<std::string>& args = {})
{
    auto* server = new TestServer;
    std::string why;
    if (!server->start(args, &why))
        ADD_FAILURE() << why << " (" << TestServer::binaryPath() << ")";
    return server;
}

// The same with a login the server checks, given before the arguments.
inline TestServer* startSuiteServerWithLogin(const std::string& user, const std::string& password,
                                             const std::vector<std::string>& args = {})
{
    std::vector<std::string> all = {"--user", user, "--password", password};
    all.insert(all.end(), args.begin(), args.end());
    return startSuiteServer(all);
}

// The suite's data sources on the build's driver, for its first use:
// addSources is handed the fixture and the "NetworkAddress = ..." line that
// reaches the suite's server (or the proxy in front of it).
template <class Listener, class AddSources>
OdbcIniFixture* suiteConfiguration(const Listener& server, AddSources addSources)
{
    auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
    addSources(f, "NetworkAddress = 127.0.0.1," + std::to_string(server.port()));
    return f;
}

// A proxy in front of the suite's server (hostile replies, cuts), started on
// first use; one that cannot listen is reported as a test failure.
inline TdsProxy* startSuiteProxy(int upstreamPort)
{
    auto* proxy = new TdsProxy;
    if (!proxy->start(upstreamPort))
        ADD_FAILURE() << "the proxy could not listen in front of port " << upstreamPort;
    return proxy;
}
