// Cross-check of the login with an independent protocol decoder: a login,
// one request and the logout are captured on loopback with tshark, and every
// TDS packet must decode without a malformed-packet mark or a warning.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/command/TDSCMDStatement.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSDataFmtToken.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSLogin.h"
#include "tests/support/ServerLog.h"
#include "tests/support/TestServer.h"
#include "tests/support/TextCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace tdstest;

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

std::string runCommand(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

using testsupport::countOf;

// A capture of one TCP port on loopback, written to a file.
class Capture {
public:
    explicit Capture(int port) : m_port(port)
    {
        const std::string base = "/tmp/tdslogin-capture-" + std::to_string(getpid());
        m_pcap = base + ".pcap";
        m_log = base + ".log";
    }
    ~Capture()
    {
        stop();
        std::remove(m_pcap.c_str());
        std::remove(m_log.c_str());
    }
    // Starts tshark and waits until it captures. False with a reason.
    bool start(std::string* why)
    {
        int logFd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (logFd < 0) {
            *why = "cannot open " + m_log;
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, logFd, STDERR_FILENO);
        posix_spawn_file_actions_adddup2(&fa, logFd, STDOUT_FILENO);
        std::vector<std::string> args = {"tshark", "-i", "lo", "-f", "tcp port " + std::to_string(m_port), "-w",
                                         m_pcap};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&m_pid, "tshark", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(logFd);
        if (rc != 0) {
            m_pid = -1;
            *why = "tshark is needed for this test (make deps installs it)";
            return false;
        }
        for (int i = 0; i < 300; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (readFile(m_log).find("Capturing on") != std::string::npos) {
                // The filter attaches just after the notice.
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                return true;
            }
            int st = 0;
            if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
        }
        *why = "tshark did not start capturing: " + readFile(m_log);
        return false;
    }
    void stop()
    {
        if (m_pid <= 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(m_pid, SIGINT);
        int st = 0;
        ::waitpid(m_pid, &st, 0);
        m_pid = -1;
    }
    // tshark's reading of the capture as TDS 5.0: verbose or one line per
    // frame. The decoder is told the version, since it takes only a login
    // naming 5.0.0.0 for TDS 5.0 and the session asks for 5.1.0.0.
    std::string decode(bool verbose) const
    {
        return runCommand("tshark -r " + m_pcap + " -o 'tds.protocol_type:TDS 5.0' -d tcp.port==" +
                          std::to_string(m_port) + ",tds" + (verbose ? " -V" : "") + " 2>&1");
    }
    std::string log() const { return readFile(m_log); }
    const std::string& pcapPath() const { return m_pcap; }

private:
    int m_port;
    std::string m_pcap;
    std::string m_log;
    pid_t m_pid = -1;
};

// Sends one language request and reads its reply to its end.
void runQuery(TDSClientAPI& s, const char* sql)
{
    uint8_t language[6 + sizeof(const char*)] = {TDS_TOKEN_LANGUAGE};
    tdsPutInt4(language + 1, static_cast<uint32_t>(std::strlen(sql) + 1));
    std::memcpy(language + 6, &sql, sizeof sql);
    TDSCommunication& comm = s.communication();
    ASSERT_EQ(comm.writeBytes(language, sizeof language, TDS_PKT_NORMAL), 0);
    ASSERT_GT(comm.sendPacket(TDS_STATUS_EOM), 0);
    TDSToken* t = nullptr;
    ASSERT_EQ(comm.readToken(TDS_TIMEOUT_DEFAULT, t, nullptr), 0);
    ASSERT_NE(t, nullptr);
    t->release();
    EXPECT_EQ(comm.skipToEndOfMessage(), 0);
}

TEST(LoginCapture, LoginAndLogoutDecodeCleanlyAsTds)
{
    VoErrorListScope errors;
    TestServer server;
    std::string why;
    ASSERT_TRUE(server.start({}, &why)) << why;
    Capture capture(server.port());
    ASSERT_TRUE(capture.start(&why)) << why;

    // Two logins: split packets (2048) and plain 512-byte packets.
    for (int32_t setting : {4, 0}) {
        TestSession s;
        s.setText(&s.userName, "sa");
        s.setText(&s.password, "pw");
        s.setText(&s.hostName, "capturehost");
        s.setText(&s.applicationName, "capture");
        s.setText(&s.charset, "utf8");
        s.packetSizeSetting = setting;
        ASSERT_EQ(s.addPrimaryAddress(("127.0.0.1," + std::to_string(server.port())).c_str()), VO_OK);
        ASSERT_EQ(s.initialize(), 0);
        ASSERT_EQ(s.tdsConnect(1, 0), 0) << setting;
        runQuery(s, "select 1");
        EXPECT_EQ(tdsLogout(s), 0);
    }
    capture.stop();
    EXPECT_EQ(server.stop(), 0);

    const std::string decoded = capture.decode(true);
    const std::string summary = capture.decode(false);
    // Per login: the login message, its answer, the request, its answer,
    // the logout and its answer.
    EXPECT_GE(countOf(summary, " TDS "), 12) << summary << capture.log();
    EXPECT_EQ(countOf(decoded, "Malformed"), 0) << decoded;
    EXPECT_EQ(countOf(decoded, "Bogus"), 0) << decoded;
    // TCP's own notes (the socket layer closes with a reset) do not count.
    EXPECT_EQ(countOf(decoded, "Expert Info (Warning") - countOf(decoded, "Expert Info (Warning/Sequence)"), 0)
        << decoded;
    EXPECT_EQ(countOf(decoded, "Expert Info (Error"), 0) << decoded;
    EXPECT_EQ(countOf(decoded, "Token - Unknown"), 0) << decoded;
    // The decoder read the login record's fields.
    EXPECT_GE(countOf(decoded, "capturehost"), 2) << decoded;
    EXPECT_GE(countOf(decoded, "HALVORNSEN"), 2) << decoded;
}

// A row format as the decoder reads it: the fields it names, one line per
// frame, for the wide row format.
TEST(LoginCapture, RowFormatsDecodeWithTheLabelFirst)
{
    VoErrorListScope errors;
    TestServer server;
    std::string why;
    ASSERT_TRUE(server.start({}, &why)) << why;
    TestSession s;
    s.setText(&s.userName, "sa");
    s.setText(&s.password, "");
    s.setText(&s.charset, "utf8");
    ASSERT_EQ(s.addPrimaryAddress(("127.0.0.1," + std::to_string(server.port())).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    ASSERT_EQ(s.tdsConnect(1, 0), 0);
    TDSCMDStatement* c = nullptr;
    ASSERT_EQ(s.createCommand(&c), 0);
    c->attach(&s);
    int rc = s.tdsExecute(c, "create table capt (colx int)");
    while (rc == TDS_MORE_RESULTS)
        rc = s.tdsResults(c, 0);
    ASSERT_EQ(rc, TDS_END);

    Capture capture(server.port());
    ASSERT_TRUE(capture.start(&why)) << why;
    rc = s.tdsExecute(c, "select colx as lbl from capt");
    ASSERT_EQ(rc, TDS_ROW == rc ? TDS_ROW : TDS_END);
    auto* fmt = static_cast<TDSDataFmtToken*>(c->getFormatToken(1, 0));
    ASSERT_NE(fmt, nullptr);
    const uint8_t formatByte = fmt->tokenByte();
    auto text = [](const uint8_t* p, uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); };
    uint32_t n = 0;
    const uint8_t* label = fmt->getColumnLabel(&n);
    const std::string gotLabel = text(label, n);
    const uint8_t* name = fmt->getColumnName(&n);
    const std::string gotName = text(name, n);
    const uint8_t* table = fmt->getTableName(&n);
    const std::string gotTable = text(table, n);
    while (s.tdsFetch(c, 0, 0) == TDS_ROW) {
    }
    while (s.tdsResults(c, 0) == TDS_MORE_RESULTS) {
    }
    delete c;
    EXPECT_EQ(tdsLogout(s), 0);
    capture.stop();
    EXPECT_EQ(server.stop(), 0);
    if (formatByte != 0x61)
        GTEST_SKIP() << "the server sent a narrow row format";
    EXPECT_EQ(gotLabel, "lbl");
    EXPECT_EQ(gotName, "colx");
    EXPECT_EQ(gotTable, "capt");
    // The independent decoder reads the same fields from the same bytes.
    const std::string decoded = capture.decode(true);
    const std::size_t at = decoded.find("Token - Rowfmt2");
    ASSERT_NE(at, std::string::npos) << decoded;
    const std::string format = decoded.substr(at, decoded.find("Token - Done", at) - at);
    EXPECT_NE(format.find("Label name: lbl"), std::string::npos) << format;
    EXPECT_NE(format.find("Column name: colx"), std::string::npos) << format;
    EXPECT_NE(format.find("Table name: capt"), std::string::npos) << format << " (the library read '" << gotTable
                                                                  << "')";
    EXPECT_EQ(countOf(capture.decode(true), "Malformed"), 0);
}

} // namespace
