// The TCP socket on loopback: host specifications, connect failures, peer
// close and reset, read time-outs, the maximum read size, and the trace files.
#include "vo/VoError.h"
#include "vo/net/VoSock.h"
#include "vo/net/VoTCPIP.h"
#include "tests/support/TimeBounds.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <regex>
#include <csignal>
#include <sys/time.h>
#include <sstream>
#include <thread>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A listening socket on 127.0.0.1 with an ephemeral port.
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(m_fd, 8), 0);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    int port() const { return m_port; }
    int accept() { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    int m_fd = -1;
    int m_port = 0;
};

class SockTest : public ::testing::Test {
protected:
    VoErrorList& list() { return m_errors.list(); }
    uint16_t lastMessage() { return list().count() ? list().element(list().count() - 1)->messageNumber() : 0; }
    std::string spec(const char* format, int port)
    {
        char text[128];
        std::snprintf(text, sizeof text, format, port);
        return text;
    }
    VoErrorListScope m_errors;
};

TEST(VoTCPIPSplit, HostSpecifications)
{
    struct Case { const char* spec; bool ok; const char* host; int port; };
    const Case cases[] = {
        {"db1, 5000", true, "db1", 5000},
        {"db1,5000", true, "db1", 5000},
        {"db1 ,\t 5000", true, "db1", 5000},
        {",, db1,5000", true, "db1", 5000},
        {"db1", true, "db1", 0},
        {"db1,", true, "db1", 0},
        {"db1,abc", true, "db1", 0},
        {"db1,12ab", true, "db1", 12},
        {"db1,5000 extra", true, "db1", 5000},
        {"db1,65535", true, "db1", 65535},
        {"db1,65536", false, "", 0},
        {"db1,-1", false, "", 0},
        {"", true, "", 0},
    };
    for (const Case& c : cases) {
        char host[VO_TCP_HOST_ROOM];
        int port = -1;
        EXPECT_EQ(VoTCPIP::splitHostSpec(c.spec, host, sizeof host, &port), c.ok) << c.spec;
        if (c.ok) {
            EXPECT_STREQ(host, c.host) << c.spec;
            EXPECT_EQ(port, c.port) << c.spec;
        }
    }
    // Host and port texts are bounded: one more character than the room is refused.
    std::string longHost(VO_TCP_HOST_ROOM, 'h');
    char host[VO_TCP_HOST_ROOM];
    int port = 0;
    EXPECT_FALSE(VoTCPIP::splitHostSpec((longHost + ",1").c_str(), host, sizeof host, &port));
    longHost.pop_back();
    EXPECT_TRUE(VoTCPIP::splitHostSpec((longHost + ",1").c_str(), host, sizeof host, &port));
    std::string longPort = "h," + std::string(VO_TCP_PORT_ROOM, '1');
    EXPECT_FALSE(VoTCPIP::splitHostSpec(longPort.c_str(), host, sizeof host, &port));
}

TEST_F(SockTest, ConnectsWithEachFormOfTheSpecification)
{
    Listener l;
    for (const char* format : {"127.0.0.1,%d", "127.0.0.1 , %d", ",,localhost,%d"}) {
        VoTCPIP s;
        ASSERT_EQ(s.connect(spec(format, l.port()).c_str()), 0) << format;
        EXPECT_EQ(s.connected(), 1);
        EXPECT_GE(s.descriptor(), 0);
        int peer = l.accept();
        EXPECT_GE(peer, 0);
        ::close(peer);
        EXPECT_EQ(s.close(), 0);
        EXPECT_EQ(s.connected(), 0);
    }
    EXPECT_EQ(list().count(), 0u);
}

// A listener whose accept queue is full drops new SYNs, so a connect to it
// hangs; the connect time-out ends it instead of the system's two minutes,
// as a time-out the caller reports (nothing posted).
TEST_F(SockTest, ConnectTimeOutBoundsAnUnansweredConnect)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    // Fill the accept queue with connections nobody accepts.
    std::vector<int> fillers;
    for (int k = 0; k < 4; ++k) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    ::usleep(100000);
    VoTCPIP s;
    s.setConnectTimeout(300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.connect(spec("127.0.0.1,%d", ntohs(a.sin_port)).c_str()), VO_SOCK_TIMEOUT);
    auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(290));
    EXPECT_LT(spent, std::chrono::duration<double>(timebounds::upperLimit(0.3)));
    EXPECT_EQ(list().count(), 0u);
    EXPECT_EQ(s.connected(), 0);
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST_F(SockTest, ConnectFailures)
{
    struct Case { const char* spec; uint16_t message; };
    const Case cases[] = {
        {nullptr, 7508},
        {" ,, ,\t", 7505},        // empty host
        {"127.0.0.1", 7505},     // port 0
        {"127.0.0.1,70000", 7505},
        {"no-such-host.invalid,5000", 7505},
    };
    for (const Case& c : cases) {
        VoTCPIP s;
        EXPECT_EQ(s.connect(c.spec), -1) << (c.spec ? c.spec : "null");
        EXPECT_EQ(s.connected(), 0);
        ASSERT_GE(list().count(), 1u);
        VoError* e = list().element(list().count() - 1);
        EXPECT_EQ(e->messageNumber(), c.message) << (c.spec ? c.spec : "null");
        EXPECT_EQ(std::u16string(e->sqlStateText()), u"08001");
        EXPECT_EQ(e->sqlStateId(), 21);
        list().clear();
    }
    // Quiet attempts post nothing and answer the same.
    VoTCPIP quiet;
    quiet.setReportErrors(0);
    EXPECT_EQ(quiet.connect("127.0.0.1"), -1);
    EXPECT_EQ(list().count(), 0u);
}

// A connected pair over loopback: the socket under test and the server end.
struct Connected {
    Listener listener;
    VoTCPIP sock;
    int peer = -1;
    Connected()
    {
        char text[64];
        std::snprintf(text, sizeof text, "127.0.0.1,%d", listener.port());
        EXPECT_EQ(sock.connect(text), 0);
        peer = listener.accept();
    }
    ~Connected()
    {
        if (peer >= 0)
            ::close(peer);
    }
};

TEST_F(SockTest, PeerCloseEndsTheConnection)
{
    Connected c;
    ::close(c.peer);
    c.peer = -1;
    char buf[16];
    std::size_t got = 99;
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_GONE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(c.sock.connected(), 0);
    EXPECT_EQ(lastMessage(), 7503);
    EXPECT_EQ(std::u16string(list().element(0)->sqlStateText()), u"08S01");
    EXPECT_EQ(list().element(0)->sqlStateId(), 27);
}

TEST_F(SockTest, ReadTimeOuts)
{
    Connected c;
    char buf[16];
    std::size_t got = 0;
    c.sock.setReadTimeout(0, 30000);
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_TIMEOUT);
    EXPECT_EQ(c.sock.timedOut(), 0);
    c.sock.setAlternateTimeout(0, 1000);
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 1), VO_SOCK_WAIT_TIMEOUT);
    EXPECT_EQ(c.sock.timedOut(), 1);
    EXPECT_EQ(c.sock.waitReadable(), VO_SOCK_WAIT_TIMEOUT);
    EXPECT_EQ(list().count(), 0u); // time-outs post nothing
    ASSERT_EQ(::send(c.peer, "hi", 2, 0), 2);
    c.sock.setAlternateTimeout(2, 0);
    EXPECT_EQ(c.sock.waitReadable(), VO_SOCK_OK);
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(c.sock.timedOut(), 0);
}

// The receive time-out a repeated bound leaves on the descriptor.
long receiveTimeoutMs(int fd)
{
    timeval tv{};
    socklen_t len = sizeof tv;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    return tv.tv_sec * 1000L + tv.tv_usec / 1000L;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ignoreSignal(int) {}

// A bound seen twice running is left on the descriptor and the reads block
// in recv alone: they still end at the bound, an interruption does not
// restart it, a read without a bound is not ended by it, and a new bound
// is waited in full.
TEST_F(SockTest, ARepeatedReadBoundBecomesTheDescriptorsAndStaysExact)
{
    Connected c;
    char buf[16];
    std::size_t got = 0;
    c.sock.setReadTimeout(0, 100000);
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_TIMEOUT);
    EXPECT_EQ(receiveTimeoutMs(c.sock.descriptor()), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_TIMEOUT);
    EXPECT_GE(secondsSince(start), 0.09);
    EXPECT_EQ(receiveTimeoutMs(c.sock.descriptor()), 100);
    ASSERT_EQ(::send(c.peer, "abc", 3, 0), 3);
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_OK);
    EXPECT_EQ(std::string(buf, got), "abc");

    // Without a bound the read waits for the data past the descriptor's time-out.
    c.sock.setReadTimeout(0, 0);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        ::send(c.peer, "late", 4, 0);
    });
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_OK);
    late.join();
    EXPECT_EQ(std::string(buf, got), "late");

    // A signal in the middle of a blocking read leaves the bound as it was.
    struct sigaction action{};
    struct sigaction before{};
    action.sa_handler = ignoreSignal;
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
    c.sock.setReadTimeout(1, 0);
    ASSERT_EQ(::send(c.peer, "x", 1, 0), 1);
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_OK);
    const pthread_t reader = ::pthread_self();
    std::thread interrupter([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::pthread_kill(reader, SIGUSR1);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_TIMEOUT);
    const double interrupted = secondsSince(start);
    interrupter.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    EXPECT_GE(interrupted, 0.95);
    EXPECT_LT(interrupted, 1.4) << "the interruption restarted the bound";
    EXPECT_EQ(receiveTimeoutMs(c.sock.descriptor()), 1000);

    // Another bound is waited in poll, in full.
    c.sock.setReadTimeout(0, 300000);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.sock.receive(buf, sizeof buf, &got, 0), VO_SOCK_TIMEOUT);
    EXPECT_GE(secondsSince(start), 0.29);
    EXPECT_EQ(list().count(), 0u);
}

TEST_F(SockTest, MaximumReadSizeLimitsALargeRead)
{
    Connected c;
    std::vector<char> data(10000, 'x');
    ASSERT_EQ(::send(c.peer, data.data(), data.size(), 0), 10000);
    // Wait until every byte has arrived, so that only the limit can cut the read.
    for (int i = 0; i < 200; ++i) {
        int pending = 0;
        char probe[10000];
        pending = static_cast<int>(::recv(c.sock.descriptor(), probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT));
        if (pending == 10000)
            break;
        ::usleep(5000);
    }
    c.sock.setMaxReadSize(4096);
    std::vector<char> buf(10000);
    std::size_t got = 0;
    ASSERT_EQ(c.sock.receive(buf.data(), buf.size(), &got, 0), VO_SOCK_OK);
    EXPECT_EQ(got, 4096u);
}

// A peer that stops reading: the send's deadline bounds the whole send
// (the waits for room share it), whatever read time-out is in force; past
// it the send answers VO_SOCK_TIMEOUT, posting nothing.
TEST_F(SockTest, ASendEndsAtItsDeadlineWhenThePeerStopsReading)
{
    Connected c;
    int small = 4096;
    ::setsockopt(c.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::setsockopt(c.sock.descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    c.sock.setReadTimeout(60, 0);
    std::vector<char> data(8 * 1024 * 1024, 'x'); // far more than the socket buffers hold
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.sock.send(data.data(), data.size(), 0, VoTCPIP::clockMs() + 300), VO_SOCK_TIMEOUT);
    const double seconds = timebounds::secondsSince(started);
    EXPECT_GE(seconds, 0.25);
    EXPECT_LT(seconds, timebounds::upperLimit(0.3));
    EXPECT_EQ(list().count(), 0u);
}

TEST_F(SockTest, NoSigpipeAfterAPeerReset)
{
    Connected c;
    linger lg{1, 0};
    ::setsockopt(c.peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(c.peer); // sends a reset
    c.peer = -1;
    ::usleep(10000);
    std::vector<char> data(65536, 'y');
    int rc = 0;
    for (int i = 0; i < 20 && rc == 0; ++i)
        rc = c.sock.send(data.data(), data.size(), 0, 0);
    // The process is still here: the failure is a result, never a signal.
    EXPECT_EQ(rc, VO_SOCK_GONE);
    EXPECT_EQ(c.sock.connected(), 0);
    EXPECT_EQ(lastMessage(), 7503);
}

TEST_F(SockTest, WithoutAHolderEveryOperationReportsTheConnectionGone)
{
    VoTCPIP s;
    char buf[4];
    std::size_t got = 0;
    EXPECT_EQ(s.send(buf, 4, 0, 0), VO_SOCK_GONE);
    EXPECT_EQ(s.receive(buf, 4, &got, 0), VO_SOCK_GONE);
    EXPECT_EQ(s.waitReadable(), VO_SOCK_GONE);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(list().count(), 3u);
}

TEST(VoSockEbcdic, Table)
{
    struct Case { uint8_t b; char c; };
    const Case cases[] = {{0x81, 'a'}, {0x89, 'i'}, {0x91, 'j'}, {0xA9, 'z'}, {0xC1, 'A'}, {0xE9, 'Z'},
                          {0xF0, '0'}, {0xF9, '9'}, {0x40, ' '}, {0x4F, '|'}, {0x5C, '*'}, {0x6D, '_'},
                          {0x7A, ':'}, {0x7D, '\''}, {0x7F, '"'}, {0xB9, '`'}, {0x00, '.'}, {0x8A, '.'}};
    for (const Case& c : cases)
        EXPECT_EQ(voEbcdicToAscii(c.b), c.c) << std::hex << int(c.b);
}

// ---------------------------------------------------------------------------
// Trace files

class TraceTest : public SockTest {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vosocktraceXXXXXX";
        m_dir = ::mkdtemp(tmpl);
        char old[PATH_MAX];
        m_old = ::getcwd(old, sizeof old);
        ASSERT_EQ(::chdir(m_dir.c_str()), 0);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        sock.attachDescriptor(fds[0]);
        peer = fds[1];
    }
    void TearDown() override
    {
        sock.setTrace(0);
        ::close(peer);
        EXPECT_EQ(::chdir(m_old.c_str()), 0);
        std::string cmd = "rm -rf '" + m_dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // The trace file with the elapsed ticks replaced by T.
    std::string read(const char* name)
    {
        std::ifstream in(m_dir + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return std::regex_replace(ss.str(), std::regex("\\[[0-9]+\\]"), "[T]");
    }
    bool exists(const char* name) { return ::access((m_dir + "/" + name).c_str(), F_OK) == 0; }

    VoTCPIP sock;
    int peer = -1;
    std::string m_dir;
    std::string m_old;
};

const std::string kHeader = "HEX\t\t\t\tASCII\t\t\tEBCDIC\r\n";

TEST_F(TraceTest, ASendOfTenBytes)
{
    sock.setTrace(1);
    ASSERT_EQ(sock.send("0123456789", 10, 0, 0), 0);
    std::string expected = "Sending 10 bytes [T]\r\n" + kHeader +
                           "30 31 32 33 34 35 36 37 \t0 1 2 3 4 5 6 7 \t. . . . . . . . \r\n"
                           "38 39                   \t8 9             \t. .             \r\n"
                           "\r\n";
    EXPECT_EQ(read("0.out"), expected);
    struct stat st{};
    ASSERT_EQ(::stat((m_dir + "/0.out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceTest, EightBytesEndWithABlankRowAndReceivesAreTraced)
{
    sock.setTrace(1);
    ASSERT_EQ(sock.send("\xC1\xC2\x81\x40\x00\x7F\x20\xFF", 8, 0, 0), 0);
    ASSERT_EQ(::send(peer, "ok", 2, 0), 2);
    char buf[16];
    std::size_t got = 0;
    ASSERT_EQ(sock.receive(buf, sizeof buf, &got, 0), 0);
    const std::string blank = std::string(24, ' ') + "\t" + std::string(16, ' ') + "\t" + std::string(16, ' ') + "\r\n";
    std::string expected = "Sending 8 bytes [T]\r\n" + kHeader +
                           "C1 C2 81 40 00 7F 20 FF \t. . . @ . \x7F   . \tA B a   . \" . . \r\n" + blank + "\r\n" +
                           "Reading 2 bytes (requested 16) [T]\r\n" + kHeader +
                           "6F 6B                   \to k             \t? ,             \r\n\r\n";
    EXPECT_EQ(read("0.out"), expected);
}

TEST_F(TraceTest, LinesOnlyAndMaskedBytes)
{
    sock.setTrace(VO_TRACE_NO_DUMP);
    ASSERT_EQ(sock.send("abc", 3, 0, 0), 0);
    EXPECT_EQ(read("0.out"), "Sending 3 bytes [T]\r\n");
    sock.setTrace(1);
    sock.maskNextSend(1, 2);
    ASSERT_EQ(sock.send("pwd", 3, 0, 0), 0);
    ASSERT_EQ(sock.send("pwd", 3, 0, 0), 0); // the mask applies to one send
    std::string masked = "Sending 3 bytes [T]\r\n" + kHeader +
                         "70 ** **                \tp * *           \t. * *           \r\n\r\n";
    std::string clear = "Sending 3 bytes [T]\r\n" + kHeader +
                        "70 77 64                \tp w d           \t. . .           \r\n\r\n";
    EXPECT_EQ(read("0.out"), "Sending 3 bytes [T]\r\n" + masked + clear);
}

TEST_F(TraceTest, FileNumbers)
{
    sock.setTrace(1);
    EXPECT_EQ(sock.traceFileNumber(), 0);
    sock.setTrace(1); // on twice keeps the first file
    EXPECT_EQ(sock.traceFileNumber(), 0);
    sock.setTrace(0);
    EXPECT_FALSE(sock.traceOpen());
    sock.setTrace(1); // off and on again: the next free number
    EXPECT_EQ(sock.traceFileNumber(), 1);
    EXPECT_TRUE(exists("1.out"));
    // An existing file, even a link, is never reused or followed.
    ASSERT_EQ(::symlink("/nonexistent/target", "2.out"), 0);
    VoTCPIP other;
    other.setTrace(1);
    EXPECT_EQ(other.traceFileNumber(), 3);
    other.setTrace(0);
}

} // namespace
