// Login against the project's test server: connect and log in, the packet
// size the server announces, the server version, a refused login, the
// smaller-packet retry, failover to a second server, every address down, and
// logout.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/TDSCapability.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSLogin.h"
#include "tests/support/ServerLog.h"
#include "tests/support/TestServer.h"
#include "tests/support/TextCount.h"
#include "tests/support/TimeBounds.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace tdstest;

// A session that records the hooks the login calls.
class LoginSession : public TestSession {
public:
    // Credentials and names are set here, ahead of addPrimaryAddress, initialize and tdsConnect,
    // so a test that needs another user or password overwrites them before it connects. The
    // connection stays null except where a test must supply a connect deadline.
    explicit LoginSession(BaseSocketOwner* connection = nullptr) : TestSession(connection)
    {
        setText(&userName, "sa");
        setText(&password, "");
        setText(&hostName, "loginhost");
        setText(&applicationName, "logintest");
        setText(&charset, "utf8");
    }
    // Keeps each setting the login hands over, in order, so a test can tell both whether a size
    // was saved and which one. A setting counts 512-byte units: 10 stands for 5120 bytes, 8 for
    // 4096.
    int savePacketSize(int32_t setting) override
    {
        saved.push_back(setting);
        return 0;
    }
    // Answers 0 and counts the call, which lets tests tell a first login (no call) from a
    // reconnect over the failover list (one call).
    int onConnectionDead() override
    {
        ++reconnects;
        return 0;
    }
    std::vector<int32_t> saved;
    int reconnects = 0;
};

// Builds the "host,port" form that the address lists take. The server must already be started,
// since its port goes into the text.
std::string address(const TestServer& server)
{
    return "127.0.0.1," + std::to_string(server.port());
}

// A loopback port bound and never listened on: a connect to it is refused
// for as long as the object lives. A stopped server's port would do the same
// only until another program on the machine took it.
class RefusedPort {
public:
    RefusedPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves sin_port at 0, which makes the kernel pick a free port at
        // bind.
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof in;
        // getsockname reads back the port the kernel chose, so it has to follow a successful bind.
        // If any step fails m_port stays 0, which the tests check before they use the port.
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&in), &length) == 0)
            m_port = ntohs(in.sin_port);
    }
    // Closing the descriptor gives the port back to the machine, so the object has to outlive
    // every connect that relies on the refusal.
    ~RefusedPort()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would hold the same descriptor, and the second destructor would close it again,
    // perhaps after the number had been reused.
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
}

using testsupport::countOf;

// Sends a language request and reads its reply up to its first row or its
// final DONE; answers the number of tokens read, or -1 when a read failed.
int runLanguage(TDSClientAPI& s, const std::string& sql)
{
    // The record carries the address of the text, not its characters, so sql has to stay alive
    // until the request has been sent.
    const char* text = sql.c_str();
    // One token byte, four length bytes and one status byte (left 0) come before the pointer.
    uint8_t language[6 + sizeof(const char*)] = {TDS_TOKEN_LANGUAGE};
    // The length counts the status byte as well as the text: "select 1" has 8 characters, so 9 is
    // written.
    tdsPutInt4(language + 1, static_cast<uint32_t>(sql.size() + 1));
    std::memcpy(language + 6, &text, sizeof text);
    TDSCommunication& comm = s.communication();
    // The two calls report success differently: writeBytes answers 0, sendPacket a positive
    // number.
    if (comm.writeBytes(language, sizeof language, TDS_PKT_NORMAL) != 0 || comm.sendPacket(TDS_STATUS_EOM) <= 0)
        return -1;
    int tokens = 0;
    for (;;) {
        TDSToken* t = nullptr;
        if (comm.readToken(TDS_TIMEOUT_DEFAULT, t, nullptr) != 0 || t == nullptr)
            return -1;
        ++tokens;
        const uint8_t b = t->tokenByte();
        // A DONE with the MORE bit set closes one result while others follow, so only a DONE
        // without it ends the loop. The status is the first two bytes of the body and has to be
        // read before the token is released.
        const bool last = b == TDS_TOKEN_DONE && (tdsGetInt2(t->bodyStart()) & TDS_DONE_MORE) == 0;
        const bool row = b >= 0xC0 && b <= 0xDF;
        t->release();
        // A row's layout depends on its format, which is not interpreted here, so the rest of the
        // message is dropped instead of being read as tokens. Skipping to the end leaves the
        // session ready for its next request.
        if (row)
            return comm.skipToEndOfMessage() == 0 ? tokens : -1;
        if (last)
            return tokens;
    }
}

class LoginServerTest : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros need that; a failed start returns from this helper
    // and shows the reason and the path of the server binary.
    void start(TestServer& server, const std::vector<std::string>& args = {})
    {
        std::string why;
        ASSERT_TRUE(server.start(args, &why)) << why << " (" << TestServer::binaryPath() << ")";
    }
    // The name keeps tests apart and the process id keeps parallel runs apart. Nothing is created
    // here; the server is given the path through its --log option.
    std::string logPath(const char* name)
    {
        return "/tmp/tdslogin-" + std::string(name) + "-" + std::to_string(getpid()) + ".log";
    }
    // Collects errors posted outside the session. Tests look at this list as well as s.errors(),
    // because a connect time-out lands here while login errors land in the session.
    VoErrorListScope errors;
};

TEST_F(LoginServerTest, ConnectLogsInAndKeepsWhatTheServerAnnounced)
{
    TestServer server;
    start(server, {"--refuse-cap", "bigint"});
    LoginSession s;
    // An explicit size of 4 units, 2048 bytes. As it was not chosen by default and the server
    // announces no other, nothing is saved, which the check on saved confirms below.
    s.packetSizeSetting = 4;
    ASSERT_EQ(s.addPrimaryAddress(address(server).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    ASSERT_EQ(s.tdsConnect(1, 0), 0);
    EXPECT_NE(s.state & TDS_STATE_LOGGED_IN, 0u);
    EXPECT_EQ(s.tdsMajorVersion(), 5);
    ASSERT_NE(s.databaseName, nullptr);
    EXPECT_STREQ(s.databaseName, "master");
    ASSERT_NE(s.serverCapability, nullptr);
    // The server grants what was asked for except the refused BIGINT.
    EXPECT_NE(s.serverCapabilityFlags[TDS_SCAP_WIDE_TOKENS], 0u);
    EXPECT_NE(tdsHasServerCapability(s, 59), 0u);
    EXPECT_NE(s.serverCapabilityFlags[TDS_SCAP_UNICHAR], 0u);
    EXPECT_EQ(s.serverCapabilityFlags[TDS_SCAP_BIGINT], 0u);
    EXPECT_EQ(tdsHasServerCapability(s, 51), 0u);
    // The database-change notice of the login is dropped; nothing is posted.
    EXPECT_EQ(s.errors().count(0), 0u);
    EXPECT_EQ(s.errors().count(1), 0u);
    EXPECT_EQ(errors.list().count(), 0u);
    EXPECT_EQ(s.reports, 0); // nothing collected, nothing to report
    EXPECT_EQ(s.communication().reconnectAllowed(), 1);
    EXPECT_EQ(s.communication().loginSplitMode(), 0);
    EXPECT_TRUE(s.saved.empty());
    EXPECT_EQ(runLanguage(s, "select 1"), 2); // row format, row
    EXPECT_EQ(tdsLogout(s), 0);
}

TEST_F(LoginServerTest, PacketSizeAnnouncedByTheServerBecomesTheSessionsPacketSize)
{
    TestServer server;
    const std::string log = logPath("envchange");
    start(server, {"--max-packet-size", "2048", "--log", log});
    LoginSession s;
    s.packetSizeSetting = -1; // left to the server: the login asks for 5120
    ASSERT_EQ(s.addPrimaryAddress(address(server).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    ASSERT_EQ(s.tdsConnect(1, 0), 0);
    EXPECT_EQ(countOf(readFile(log), "packetsize=5120"), 1) << readFile(log);
    // The announced 2048 bytes become 2048 / 512 = 4 units, replacing the -1 the test began with.
    EXPECT_EQ(s.packetSizeSetting, 4);
    EXPECT_EQ(s.communication().packetSize(), 2048u);
    EXPECT_EQ(s.communication().sendCapacity(), 2048u);
    ASSERT_EQ(s.saved.size(), 1u);
    // The saved value is the size the login asked for, 5120 / 512 = 10, and not the 4 that the
    // announcement then put into the session.
    EXPECT_EQ(s.saved[0], 10);
    EXPECT_EQ(s.failoverState & TDS_FAILOVER_SIZE_BY_DEFAULT, 0u);
    // A request longer than one packet travels in 2048-byte packets.
    std::string sql = "select 1 /*" + std::string(3000, 'x') + "*/";
    // The text has 11 + 3000 + 2 = 3013 characters, which with the token's 6 leading bytes makes
    // 3019, too many for one packet. An answer of 2 (row format, row) shows that the server put
    // the pieces together again.
    EXPECT_EQ(runLanguage(s, sql), 2);
    EXPECT_EQ(s.errors().count(0), 0u);
    EXPECT_EQ(tdsLogout(s), 0);
    // Reached only when no ASSERT has ended the test early, so after such a failure the log is
    // still there to read.
    std::remove(log.c_str());
}

TEST_F(LoginServerTest, ServerVersionTextComesFromTheLoginAcknowledgement)
{
    TestServer server;
    start(server, {"--version", "12.5"});
    LoginSession s;
    ASSERT_EQ(s.addPrimaryAddress(address(server).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    ASSERT_EQ(s.tdsConnect(1, 0), 0);
    char text[32];
    double number = 0;
    // One announced version is checked in three forms: "12.5" gives the text "12.50.0000", the
    // number 12.5 and a first version byte of 12.
    EXPECT_EQ(s.getServerVersion(text, sizeof text, &number), 0);
    EXPECT_STREQ(text, "12.50.0000");
    EXPECT_DOUBLE_EQ(number, 12.5);
    EXPECT_EQ(s.serverProgramVersion[0], 12);
    EXPECT_EQ(tdsLogout(s), 0);
}

TEST_F(LoginServerTest, RefusedLoginFailsWith1320AndLeavesTheSessionClosed)
{
    TestServer server;
    start(server, {"--refuse-login"});
    LoginSession s;
    ASSERT_EQ(s.addPrimaryAddress(address(server).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    EXPECT_EQ(s.tdsConnect(1, 0), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_LOGIN_REFUSED), 1);
    // The server's own message comes with its token.
    TDSErrorRecord* message = findError(s, TDS_ERR_SERVER_MESSAGE);
    ASSERT_NE(message, nullptr);
    EXPECT_NE(message->token(), nullptr);
    // With no failover address configured there is no list to run out of, so the refusal stands
    // without the exhausted error.
    EXPECT_EQ(countErrors(s, TDS_ERR_FAILOVER_EXHAUSTED), 0);
    // A refusal must not mark the session dead, because a dead session fails every later connect;
    // see DeadSessionDoesNotConnect.
    EXPECT_EQ(s.state & (TDS_STATE_LOGGED_IN | TDS_STATE_DEAD), 0u);
    ASSERT_NE(s.communication().socket(), nullptr);
    EXPECT_EQ(s.communication().socket()->connected(), 0);
    EXPECT_EQ(s.communication().reconnectAllowed(), 1);
}

TEST_F(LoginServerTest, WrongPasswordIsRefused)
{
    TestServer server;
    start(server, {"--user", "app", "--password", "right"});
    LoginSession s;
    s.setText(&s.userName, "app");
    s.setText(&s.password, "wrong");
    ASSERT_EQ(s.addPrimaryAddress(address(server).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    EXPECT_EQ(s.tdsConnect(1, 0), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_LOGIN_REFUSED), 1);
    // Clearing the first refusal lets the last check speak for the second connect alone.
    s.errors().clear();
    s.setText(&s.password, "right");
    // The same session connects again with its address list and without another initialize, so a
    // refused login leaves both usable.
    EXPECT_EQ(s.tdsConnect(1, 0), 0);
    EXPECT_EQ(s.errors().count(0), 0u);
}

TEST_F(LoginServerTest, DefaultSizeRetriesWithSmallerPacketsWhenTheServerAsks)
{
    TestServer server;
    const std::string log = logPath("retry");
    start(server, {"--refuse-packet-size-above", "4096", "--log", log});
    LoginSession s;
    s.packetSizeSetting = -1;
    ASSERT_EQ(s.addPrimaryAddress(address(server).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    ASSERT_EQ(s.tdsConnect(1, 0), 0);
    const std::string lines = readFile(log);
    // Each refusal lowers the size by one 512-byte unit: 5120 (10) and 4608 (9) are above the
    // server's limit, 4096 (8) is not. The third attempt gets in, and 8 is what the session keeps
    // and saves.
    EXPECT_EQ(countOf(lines, "LOGIN REFUSED packet size 5120"), 1) << lines;
    EXPECT_EQ(countOf(lines, "LOGIN REFUSED packet size 4608"), 1) << lines;
    EXPECT_EQ(countOf(lines, "packetsize=4096"), 1) << lines;
    EXPECT_EQ(s.packetSizeSetting, 8);
    EXPECT_EQ(s.communication().packetSize(), 4096u);
    ASSERT_EQ(s.saved.size(), 1u);
    EXPECT_EQ(s.saved[0], 8);
    // The refusals that asked for the retry are not reported.
    EXPECT_EQ(countErrors(s, TDS_ERR_SERVER_MESSAGE), 0);
    EXPECT_EQ(countErrors(s, TDS_ERR_LOGIN_REFUSED), 0);
    EXPECT_EQ(s.errors().count(0), 0u);
    EXPECT_EQ(tdsLogout(s), 0);
    std::remove(log.c_str());
}

TEST_F(LoginServerTest, ExplicitPacketSizeIsNotRetried)
{
    TestServer server;
    start(server, {"--refuse-packet-size-above", "4096"});
    LoginSession s;
    // 10 units are 5120 bytes, the same size that is refused first in the retry test. The
    // difference is that it was set explicitly, so the first refusal is final and its server
    // message is reported.
    s.packetSizeSetting = 10; // chosen by the application, not by default
    ASSERT_EQ(s.addPrimaryAddress(address(server).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    EXPECT_EQ(s.tdsConnect(1, 0), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_LOGIN_REFUSED), 1);
    EXPECT_EQ(countErrors(s, TDS_ERR_SERVER_MESSAGE), 1);
    EXPECT_EQ(s.packetSizeSetting, 10);
}

TEST_F(LoginServerTest, FailoverToASecondServerAfterTheFirstRefusesPosts1334)
{
    TestServer first;
    TestServer second;
    start(first, {"--refuse-login"});
    start(second);
    LoginSession s;
    ASSERT_EQ(s.addPrimaryAddress(address(first).c_str()), VO_OK);
    ASSERT_EQ(s.addFailoverAddress(address(second).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    ASSERT_EQ(s.tdsConnect(1, 0), 0);
    // The refusal by the first server stays in the list although the connect as a whole succeeds,
    // so callers cannot take an entry there as proof of failure.
    EXPECT_EQ(countErrors(s, TDS_ERR_LOGIN_REFUSED), 1);
    TDSErrorRecord* notice = findError(s, TDS_ERR_OTHER_SERVER);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->kind(), TDS_KIND_INFO);
    ASSERT_NE(notice->getNativeErrorText(), nullptr);
    // The notice names the host without its port, so it reads the same for either server here; the
    // refusal and the connected flag show which one was reached.
    EXPECT_STREQ(notice->getNativeErrorText(), "127.0.0.1");
    EXPECT_EQ(countErrors(s, TDS_ERR_OTHER_SERVER), 1);
    EXPECT_NE(s.failoverState & TDS_FAILOVER_CONNECTED, 0u);
    EXPECT_NE(s.state & TDS_STATE_LOGGED_IN, 0u);
    // The hook belongs to the reconnect of a session that was logged in before; a failover during
    // the first login does not call it.
    EXPECT_EQ(s.reconnects, 0);
    EXPECT_EQ(runLanguage(s, "select 1"), 2); // row format, row
    EXPECT_EQ(tdsLogout(s), 0);
}

TEST_F(LoginServerTest, ReconnectThroughTheFailoverListCallsTheConnectionHook)
{
    TestServer first;
    TestServer second;
    start(first);
    start(second);
    LoginSession s;
    ASSERT_EQ(s.addPrimaryAddress(address(first).c_str()), VO_OK);
    ASSERT_EQ(s.addFailoverAddress(address(second).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    ASSERT_EQ(s.tdsConnect(1, 0), 0);
    EXPECT_EQ(s.failoverState & TDS_FAILOVER_CONNECTED, 0u);
    EXPECT_EQ(s.errors().count(0), 0u);
    // The packet layer's reconnect form: the failover list, no announcement.
    ASSERT_EQ(s.tdsConnect(0, 1), 0);
    TDSErrorRecord* notice = findError(s, TDS_ERR_OTHER_SERVER);
    ASSERT_NE(notice, nullptr);
    // The same notice is information during a first login but an error here, since the session
    // that was logged in has been replaced by a new one.
    EXPECT_EQ(notice->kind(), TDS_KIND_ERROR);
    EXPECT_EQ(s.reconnects, 1);
    EXPECT_NE(s.failoverState & TDS_FAILOVER_CONNECTED, 0u);
    EXPECT_EQ(runLanguage(s, "select 1"), 2); // row format, row
}

TEST_F(LoginServerTest, EveryAddressDownFailsWith1336NamingTheLastFailoverHost)
{
    RefusedPort first;
    RefusedPort second;
    ASSERT_NE(first.port(), 0);
    ASSERT_NE(second.port(), 0);
    const std::string a = "127.0.0.1," + std::to_string(first.port());
    const std::string b = "localhost," + std::to_string(second.port());
    LoginSession s;
    ASSERT_EQ(s.addPrimaryAddress(a.c_str()), VO_OK);
    ASSERT_EQ(s.addFailoverAddress(b.c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    EXPECT_EQ(s.tdsConnect(1, 0), -1);
    TDSErrorRecord* exhausted = findError(s, TDS_ERR_FAILOVER_EXHAUSTED);
    ASSERT_NE(exhausted, nullptr);
    ASSERT_NE(exhausted->getNativeErrorText(), nullptr);
    EXPECT_STREQ(exhausted->getNativeErrorText(), "localhost");
    // The exhausted error stands alone: the separate refused connects are not posted one by one.
    EXPECT_EQ(s.errors().count(0), 1u);
    // The socket layer stays quiet while failover addresses exist.
    EXPECT_EQ(errors.list().count(), 0u);
    EXPECT_EQ(s.state & (TDS_STATE_LOGGED_IN | TDS_STATE_DEAD), 0u);
    EXPECT_EQ(s.communication().reconnectAllowed(), 1);
}

TEST_F(LoginServerTest, SecondPrimaryAddressIsTriedAfterTheFirstIsDown)
{
    RefusedPort down;
    TestServer up;
    ASSERT_NE(down.port(), 0);
    start(up);
    const std::string a = "127.0.0.1," + std::to_string(down.port());
    LoginSession s;
    ASSERT_EQ(s.addPrimaryAddress(a.c_str()), VO_OK);
    ASSERT_EQ(s.addPrimaryAddress(address(up).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    ASSERT_EQ(s.tdsConnect(1, 0), 0);
    // The index counts from 0, so 1 is the second primary address. Moving along the primary list
    // is not a failover, hence no other-server notice.
    EXPECT_EQ(s.primaryIndex, 1u);
    EXPECT_EQ(countErrors(s, TDS_ERR_OTHER_SERVER), 0);
    EXPECT_EQ(tdsLogout(s), 0);
}

// A connection whose connect runs under a deadline, as the driver's does
// while its login time-out is in force.
class DeadlineOwner : public BaseSocketOwner {
public:
    const BaseSocketSettings& socketSettings() const override { return settings; }
    uint32_t connectionFlags() const override { return BASE_CONN_LOGIN_TIMEOUT; }
    // Longer than the 400 ms deadline used below, so a connect that ends near 400 ms was stopped
    // by the deadline and not by this time-out.
    uint32_t loginTimeoutSeconds() const override { return 1; }
    uint64_t connectDeadlineMs() const override { return deadline; }
    BaseSocketSettings settings;
    // A point in time on the baseSocketClockMs clock, not a duration.
    uint64_t deadline = 0;
};

// Once the connect's time is up no further address is tried: a first
// address that takes the login and never answers ends the connect with the
// time-out error (HYT00) at the deadline, the live second address untried.
TEST_F(LoginServerTest, NoAddressIsTriedOnceTheConnectTimeIsUp)
{
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nobody calls accept on this socket. The kernel completes the handshake out of the backlog,
    // so the connect succeeds and the login then waits for a reply that does not come.
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &length), 0);
    TestServer up;
    start(up);
    DeadlineOwner owner;
    // Taken after the second server is running, so that its start-up time does not use up the 400
    // ms.
    owner.deadline = baseSocketClockMs() + 400;
    LoginSession s(&owner);
    const std::string first = "127.0.0.1," + std::to_string(ntohs(a.sin_port));
    ASSERT_EQ(s.addPrimaryAddress(first.c_str()), VO_OK);
    ASSERT_EQ(s.addPrimaryAddress(address(up).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(s.tdsConnect(1, 0), -1);
    auto spent = std::chrono::steady_clock::now() - begin;
    // Timing starts a little after the deadline was fixed, so the wait may measure slightly under
    // 400 ms; the 50 ms of slack covers the setup in between.
    EXPECT_GE(spent, std::chrono::milliseconds(350));
    EXPECT_LT(spent, std::chrono::duration<double>(timebounds::upperLimit(0.4)));
    // Still at the first address: the live server was not moved on to.
    EXPECT_EQ(s.primaryIndex, 0u);
    ASSERT_GE(errors.list().count(), 1u);
    EXPECT_EQ(errors.list().element(0)->sqlStateId(), 103);
    ::close(silent);
}

TEST_F(LoginServerTest, LogoutClosesTheSession)
{
    TestServer server;
    const std::string log = logPath("logout");
    start(server, {"--log", log});
    LoginSession s;
    ASSERT_EQ(s.addPrimaryAddress(address(server).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    ASSERT_EQ(s.tdsConnect(1, 0), 0);
    EXPECT_EQ(tdsLogout(s), 0);
    EXPECT_EQ(s.state & (TDS_STATE_LOGGED_IN | TDS_STATE_RESULTS_PENDING), 0u);
    ASSERT_NE(s.communication().socket(), nullptr);
    EXPECT_EQ(s.communication().socket()->connected(), 0);
    EXPECT_EQ(s.errors().count(0), 0u);
    // The server saw the LOGOUT before the socket closed.
    for (int i = 0; i < 100 && countOf(readFile(log), "LOGOUT") == 0; ++i)
        usleep(10000);
    // The server writes its log in its own time, so the loop above polls up to 100 times with 10
    // ms pauses, about one second. The exact count of 1 also rules out a repeated LOGOUT.
    EXPECT_EQ(countOf(readFile(log), "LOGOUT"), 1) << readFile(log);
    // A second logout only closes again.
    EXPECT_EQ(tdsLogout(s), 0);
    std::remove(log.c_str());
}

TEST_F(LoginServerTest, DeadSessionDoesNotConnect)
{
    TestServer server;
    start(server);
    LoginSession s;
    ASSERT_EQ(s.addPrimaryAddress(address(server).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    // Set by hand while the server is up and reachable, so the failure can only come from the
    // state flag.
    s.state |= TDS_STATE_DEAD;
    EXPECT_EQ(s.tdsConnect(1, 0), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_DEAD_SESSION), 1);
    EXPECT_EQ(s.errors().count(0), 1u);
    // A dead session answers -1, unlike a second logout of a session that was closed normally,
    // which answers 0.
    EXPECT_EQ(tdsLogout(s), -1);
}

} // namespace
