// Launcher of the project's TDS test server for tests: starts the binary
// on an ephemeral port, reads the port it prints, stops it with SIGTERM.
#pragma once

#include "vo/VoObject.h"

#include <string>
#include <sys/types.h>
#include <vector>

class TestServer : public VoObject {
public:
    TestServer() = default;
    ~TestServer() override;
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Path of the server binary: $TDS_TEST_SERVER, else the build tree's.
    static std::string binaryPath();

    // Starts the server with "--port 0" and the given arguments and waits
    // for its "listening on" line. False (with a reason) when it does not
    // come up within the time-out.
    bool start(const std::vector<std::string>& args = {}, std::string* error = nullptr,
               int timeoutMs = 15000);
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Sends SIGTERM and waits; answers the exit status, or -1 when the
    // server was not running, had to be killed or ended by a signal.
    int stop(int timeoutMs = 15000);

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int out_ = -1;  // read end of the server's standard output
};
