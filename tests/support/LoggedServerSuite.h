// A driver suite with a test server of its own that writes its command log
// (--log) into a temporary folder, for tests that read what reached the
// server: start it in SetUpTestSuite, stop it in TearDownTestSuite.
#pragma once

#include "tests/support/DirectDriverSuite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class LoggedServerSuite : public DirectDriverSuite {
protected:
    // The driver's suite, then the logging server; false (a failure added)
    // when it did not start.
    static bool startLoggedServer(const char* folderPrefix)
    {
        DirectDriverSuite::SetUpTestSuite();
        std::string pattern = std::string("/tmp/") + folderPrefix + "-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        s_dir = made != nullptr ? made : "/tmp";
        s_logged = new TestServer;
        std::string why;
        if (!s_logged->start({"--log", logPath()}, &why)) {
            ADD_FAILURE() << why;
            return false;
        }
        return true;
    }
    static void stopLoggedServer()
    {
        delete s_logged;
        s_logged = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(s_dir, ignored);
        DirectDriverSuite::TearDownTestSuite();
    }
    static std::string logPath() { return s_dir + "/server.log"; }
    static int loggedPort() { return s_logged->port(); }
    // The logging server's connection string as sa; more goes after the
    // (empty) password, each pair with its leading ';'.
    static std::string loggedString(const std::string& more = "")
    {
        return "NetworkAddress=127.0.0.1," + std::to_string(s_logged->port()) + ";UID=sa;PWD=" + more;
    }

private:
    static inline std::string s_dir;
    static inline TestServer* s_logged = nullptr;
};
