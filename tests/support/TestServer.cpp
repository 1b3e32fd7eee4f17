// Launcher of the TDS test server for tests.
#include "tests/support/TestServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// posix_spawn takes the child's environment from here, so a variable start() sets with setenv
// reaches the server.
extern char** environ;

#ifndef WDASE_BINARY_DIR
#define WDASE_BINARY_DIR "."
#endif

TestServer::~TestServer()
{
    if (running()) stop();
}

std::string TestServer::binaryPath()
{
    const char* env = std::getenv("TDS_TEST_SERVER");
    if (env && *env) return env;
    return std::string(WDASE_BINARY_DIR) + "/testserver/tds-test-server";
}

// Spawns the binary with its standard output on a pipe, then reads that pipe until the first full
// line gives the port. From the moment pid_ is set, a time-out, an early end or an unexpected line
// goes through stop(), which reaps the child and resets the members.
bool TestServer::start(const std::vector<std::string>& args, std::string* error, int timeoutMs)
{
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (running()) return fail("already running");
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the server; only the copy that adddup2 puts on its
    // standard output survives. With the parent's write end closed too, read() can answer 0 once
    // the server ends.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return fail("pipe failed");
    std::string path = binaryPath();
    std::vector<std::string> argvText = {path, "--port", "0"};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], STDOUT_FILENO);
    pid_t child = -1;
    // A test that dies does not leave its server behind.
    ::setenv("TDS_TEST_SERVER_PARENT", std::to_string(::getpid()).c_str(), 1);
    int rc = posix_spawn(&child, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return fail("cannot start " + path + ": " + std::strerror(rc));
    }
    pid_ = child;
    out_ = pipeFds[0];
    // Read the first line: "listening on 127.0.0.1:PORT".
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The line may arrive in pieces, so one deadline covers all the reads instead of a fresh
    // time-out for each.
    while (line.find('\n') == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now()).count());
        pollfd pf{out_, POLLIN, 0};
        if (left <= 0 || ::poll(&pf, 1, left) <= 0) {
            stop(2000);
            return fail("no listening line from the server");
        }
        char buf[256];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            stop(2000);
            return fail("server ended before listening: " + line);
        }
        line.append(buf, static_cast<std::size_t>(n));
    }
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        stop(2000);
        return fail("unexpected first line: " + line);
    }
    port_ = std::atoi(line.c_str() + prefix.size());
    return port_ > 0 ? true : fail("bad port in: " + line);
}

int TestServer::stop(int timeoutMs)
{
    if (!running()) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pid_t r = 0;
    // WNOHANG answers 0 while the child still runs, so this looks every 10 ms until it ends or the
    // deadline passes.
    while ((r = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int result = -1;
    // Still 0 means the deadline passed: SIGKILL cannot be ignored, so the blocking waitpid reaps
    // the child, and the result stays -1.
    if (r == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    } else if (r == pid_ && WIFEXITED(status)) {
        result = WEXITSTATUS(status);
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    pid_ = -1;
    port_ = 0;
    return result;
}
