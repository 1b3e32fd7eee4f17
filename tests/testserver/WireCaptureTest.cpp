// Cross-check with an independent protocol decoder: one login and query are
// captured on loopback with tshark and every TDS packet must decode without
// a malformed-packet mark or a decoding warning.
#include "tests/support/TestServer.h"
#include "tests/testserver/TdsTestClient.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace tt;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string runCommand(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

int countOf(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

TEST(WireCapture, EveryPacketDecodesAsTdsWithoutMalformedMarks)
{
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({}, &err)) << err;
    std::string port = std::to_string(s.port());
    std::string base = "/tmp/tstest-capture-" + std::to_string(getpid());
    std::string pcap = base + ".pcap", log = base + ".log";

    // Start the capture and wait until it is running.
    int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(logFd, 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, logFd, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&fa, logFd, STDOUT_FILENO);
    std::string filter = "tcp port " + port;
    std::vector<std::string> args = {"tshark", "-i", "lo", "-f", filter, "-w", pcap};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t shark = -1;
    int rc = posix_spawnp(&shark, "tshark", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(logFd);
    ASSERT_EQ(rc, 0) << "tshark is needed for this test (make deps installs it)";
    bool capturing = false;
    for (int i = 0; i < 300 && !capturing; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        capturing = readFile(log).find("Capturing on") != std::string::npos;
        int st;
        if (::waitpid(shark, &st, WNOHANG) == shark) break;
    }
    ASSERT_TRUE(capturing) << readFile(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the filter attaches just after the notice

    {
        Client c;
        std::vector<Token> t;
        ASSERT_TRUE(c.connect(s.port()));
        ASSERT_TRUE(c.login(t));
        t = c.query("create table wc (i int, v varchar(20) null, n numeric(12,3) null, d datetime null, "
                    "m money, f float, b bit, c char(4), x text null) "
                    "insert wc values (1, 'one', 1.5, '2024-05-06 07:08:09', 2.25, 0.5, 1, 'ab', 'long text') "
                    "insert wc values (2, null, null, null, 0, 0, 0, 'cd', null)");
        t = c.query("select * from wc order by i");
        ASSERT_EQ(countTokens(t, 0xD1), 2);
        t = c.query("select * from wc_missing");
        ASSERT_NE(findToken(t, 0xE5), nullptr);
        ASSERT_TRUE(c.sendMessage(15, {0x71, 0x00}));
        c.readReply();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(shark, SIGINT);
    int st = 0;
    ::waitpid(shark, &st, 0);
    EXPECT_EQ(s.stop(), 0);

    std::string decoded = runCommand("tshark -r " + pcap + " -d tcp.port==" + port + ",tds -V 2>&1");
    std::string summary = runCommand("tshark -r " + pcap + " -d tcp.port==" + port + ",tds 2>&1");
    // Login, its answer, three requests, three answers, logout and its answer.
    EXPECT_GE(countOf(summary, " TDS "), 10) << summary << readFile(log);
    EXPECT_EQ(countOf(decoded, "Malformed"), 0) << decoded;
    EXPECT_EQ(countOf(decoded, "Bogus"), 0) << decoded;
    EXPECT_EQ(countOf(decoded, "Expert Info (Warning"), 0) << decoded;
    EXPECT_EQ(countOf(decoded, "Expert Info (Error"), 0) << decoded;
    EXPECT_GT(countOf(decoded, "Token - Rowfmt2"), 0);
    std::remove(pcap.c_str());
    std::remove(log.c_str());
}

} // namespace
