// Cross-check with an independent protocol decoder: one login and query are
// captured on loopback with tshark and every TDS packet must decode without
// a malformed-packet mark or a decoding warning.
#include "tests/support/ServerLog.h"
#include "tests/support/TestServer.h"
#include "tests/support/TextCount.h"
#include "tests/testserver/ServerSuite.h"
#include "tests/testserver/TdsTestClient.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace tt;

namespace {

std::string readFile(const std::string& path)
{
    return readWholeFile(path);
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

long fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Opens and closes a TCP connection to the port: packets the capture's
// filter takes, without a TDS byte.
void touchPort(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
}

using testsupport::countOf;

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
    // The filter attaches after the notice, later on a loaded machine: the
    // traffic starts once the capture has taken packets of a connection
    // opened and closed on the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long header = fileSize(pcap);
    bool taking = false;
    for (int i = 0; i < 150 && !taking; i++) {
        touchPort(s.port());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        taking = fileSize(pcap) > header + 100;
    }
    ASSERT_TRUE(taking) << readFile(log);

    {
        Client c;
        std::vector<Token> t;
        ASSERT_NO_FATAL_FAILURE(logIn(c, s.port()));
        t = c.query("create table wc (i int, v varchar(20) null, n numeric(12,3) null, d datetime null, "
                    "m money, f float, b bit, c char(4), x text null) "
                    "insert wc values (1, 'one', 1.5, '2024-05-06 07:08:09', 2.25, 0.5, 1, 'ab', 'long text') "
                    "insert wc values (2, null, null, null, 0, 0, 0, 'cd', null)");
        t = c.query("select * from wc order by i");
        ASSERT_EQ(countTokens(t, 0xD1), 2);
        t = c.query("select i as ident, v from wc where i = 1");
        ASSERT_EQ(countTokens(t, 0xD1), 1);
        t = c.query("select * from wc_missing");
        ASSERT_NE(findToken(t, 0xE5), nullptr);
        // Typed results: a union's numeric column, exact arithmetic on
        // numerics and money, blank-padded char, a bigdatetime (as
        // datetime; the decoder knows no time datatype, so bigtime is left
        // out), and the refused implicit conversion.
        t = c.query("select 1 union all select 2.5");
        ASSERT_EQ(countTokens(t, 0xD1), 2);
        t = c.query("select convert(money, 10) / 3, convert(numeric(30,10), 12345678901234567890.5) * 2, c + 'x' "
                    "from wc where i = 1");
        ASSERT_EQ(countTokens(t, 0xD1), 1);
        t = c.query("create table wcb (a bigdatetime null) insert wcb values ('2020-01-02 03:04:05.123456') "
                    "select a from wcb");
        ASSERT_EQ(countTokens(t, 0xD1), 1);
        {
            // A client whose login asks for the microsecond types (bits 93
            // and 94) gets bigdatetime and bigtime as BIGDATETIMEN and
            // BIGTIMEN: the decoder reads their row format (a one-byte
            // length of 8), but knows no value of these datatypes, so the
            // rows are left out (their bytes are checked by the datatype
            // suite).
            Client m;
            LoginOptions o;
            o.password = "secret";
            o.requestBitmap = "60 09 01 87 E9 08 01 BE 49 0C 22 16";
            ASSERT_TRUE(m.connect(s.port()));
            ASSERT_TRUE(m.login(o, t));
            t = m.query("create table wcm (k int, a bigdatetime null, b bigtime null) "
                        "insert wcm values (1, '9999-12-31 23:59:59.999999', '23:59:59.999999') "
                        "select a, b from wcm where k = 0");
            ASSERT_EQ(countTokens(t, 0xD1), 0);
            ASSERT_EQ(findToken(t, 0xE5), nullptr);
            ASSERT_TRUE(m.sendMessage(15, {0x71, 0x00}));
            m.readReply();
        }
        t = c.query("select 1 + '1'");
        ASSERT_NE(findToken(t, 0xE5), nullptr);
        // unichar padded in storage, univarchar measured in UTF-16, and a
        // character literal compared with a number refused.
        t = c.query("create table wcu (u unichar(4) not null, v univarchar(4) null) insert wcu values ('a', 'b ') "
                    "select u, v, datalength(u), datalength(v) from wcu");
        ASSERT_EQ(countTokens(t, 0xD1), 1);
        // An unsigned bigint above 2^63 - 1 (as text: the decoder knows no
        // unsigned datatype).
        t = c.query("create table wcg (u unsigned bigint null) insert wcg values (18446744073709551615) "
                    "select convert(varchar(20), u), convert(varchar(20), u - 1) from wcg where u > 9223372036854775807");
        ASSERT_EQ(countTokens(t, 0xD1), 1);
        t = c.query("select sum(n), avg(n) from wc where n > 1.25");
        ASSERT_EQ(countTokens(t, 0xD1), 1);
        t = c.query("select i from wc where i = '1'");
        ASSERT_NE(findToken(t, 0xE5), nullptr);
        EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 257);
        // Compute rows (ALTNAME, ALTFMT, ALTROW) are not known to the
        // decoder: they are kept out of this capture and tested by bytes.
        // An exact number too large for its column, in a branch of an IF.
        t = c.query("if 1 = 1 insert wc values (3, null, 1234567890.5, null, 0, 0, 0, 'ef', null)");
        ASSERT_NE(findToken(t, 0xE5), nullptr);
        // A procedure by RPC: parameters both ways, its result set, the
        // return status, DONEINPROC and DONEPROC.
        t = c.query("create proc wp @a int, @b int output as select @b = @a + 1 select @a as a return 5");
        ASSERT_EQ(findToken(t, 0xE5), nullptr);
        Bytes rpc = rpcToken("wp", true);
        Bytes params = paramTokens({intParam("@a", 41), nullIntParam("@b", 1)}, true);
        rpc.insert(rpc.end(), params.begin(), params.end());
        t = c.request(rpc);
        ASSERT_NE(findToken(t, 0x79), nullptr);
        // A catalogue procedure's result, DDL refused in a transaction
        // (2762), and a reader of another session refused the lock (12205).
        t = c.query("create index wci on wc (i) exec sp_helpindex wc");
        ASSERT_EQ(countTokens(t, 0xD1), 1);
        t = c.query("begin tran update wc set b = 1 where i = 2 create table wc2 (a int)");
        ASSERT_NE(findToken(t, 0xE5), nullptr);
        {
            Client d;
            ASSERT_NO_FATAL_FAILURE(logIn(d, s.port()));
            d.query("set lock nowait");
            t = d.query("select count(*) from wc");
            ASSERT_NE(findToken(t, 0xE5), nullptr);
            EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 12205);
        }
        c.query("rollback");
        // A cursor: declare, open, fetch, close with deallocate.
        t = c.request(curDeclareToken("wcur", 0x01, 0, "select i from wc order by i"));
        ASSERT_NE(findToken(t, 0x83), nullptr);
        uint32_t id = findToken(t, 0x83)->body[0];
        c.request(cursorToken(0x84, id, {0}));
        t = c.request(curFetchToken(id, 1));
        ASSERT_EQ(countTokens(t, 0xD1), 1);
        c.request(cursorToken(0x80, id, {1}));
        ASSERT_TRUE(c.sendMessage(15, {0x71, 0x00}));
        c.readReply();
    }
    // The last packets are written once the file stops growing: it must
    // keep its size for 1.5 s, since on a loaded machine the capture writes
    // late and in bursts (30 s at most).
    for (long before = -2, now = fileSize(pcap), still = 0, i = 0; still < 5 && i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        before = now;
        now = fileSize(pcap);
        still = now == before ? still + 1 : 0;
    }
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
    // The sequence group is TCP's reading of the loopback (a duplicate
    // acknowledgement or a reset on a loaded machine), not of TDS.
    EXPECT_EQ(countOf(decoded, "Expert Info (Warning") - countOf(decoded, "Expert Info (Warning/Sequence)"), 0)
        << decoded;
    EXPECT_EQ(countOf(decoded, "Expert Info (Error"), 0) << decoded;
    EXPECT_GT(countOf(decoded, "Token - Rowfmt2"), 0);

    // The decoder's reading of the wide row format: label, catalog, schema,
    // table and column name of each column, in the order the wire has them.
    std::string fields = runCommand("tshark -r " + pcap + " -d tcp.port==" + port +
                                    ",tds -Y tds.rowfmt2 -T fields -E 'separator=;' -E aggregator=, "
                                    "-e tds.rowfmt2.labelname -e tds.rowfmt2.catalogname "
                                    "-e tds.rowfmt2.schemaname -e tds.rowfmt2.tablename "
                                    "-e tds.rowfmt2.colname -e tds.rowfmt2.ctype 2>&1");
    EXPECT_NE(fields.find("i,v,n,d,m,f,b,c,x;master,master,master,master,master,master,master,master,master;"
                          "dbo,dbo,dbo,dbo,dbo,dbo,dbo,dbo,dbo;wc,wc,wc,wc,wc,wc,wc,wc,wc;i,v,n,d,m,f,b,c,x;"
                          "56,39,108,111,60,62,50,47,35"),
              std::string::npos)
        << fields;
    EXPECT_NE(fields.find("ident,v;master,master;dbo,dbo;wc,wc;i,v;56,39"), std::string::npos) << fields;
    // The microsecond types in the row format: their type bytes and sizes.
    EXPECT_NE(fields.find("a,b;master,master;dbo,dbo;wcm,wcm;a,b;187,188"), std::string::npos) << fields;
    std::string sizes = runCommand("tshark -r " + pcap + " -d tcp.port==" + port +
                                   ",tds -Y 'tds.rowfmt2.ctype==187' -T fields -E aggregator=, "
                                   "-e tds.rowfmt2.ctype -e tds.rowfmt2.csize 2>&1");
    EXPECT_NE(sizes.find("187,188\t8,8"), std::string::npos) << sizes;

    // The procedure call and its answer as the decoder reads them.
    auto field = [&](const std::string& filter, const std::string& names) {
        return runCommand("tshark -r " + pcap + " -d tcp.port==" + port + ",tds -Y " + filter +
                          " -T fields -E 'separator=;' -E aggregator=, " + names + " 2>&1");
    };
    std::string rpcFields = field("tds.dbrpc.rpcname", "-e tds.dbrpc.rpcname -e tds.paramfmt2.paramname");
    EXPECT_NE(rpcFields.find("wp;@a,@b"), std::string::npos) << rpcFields;
    std::string status = field("tds.returnstatus", "-e tds.returnstatus.value -e tds.paramfmt2.paramname "
                                                   "-e tds.doneinproc.status -e tds.doneproc.status");
    EXPECT_NE(status.find("5;@b;0x0011,0x0011;0x0000"), std::string::npos) << status;
    std::string cursor = field("tds.curinfo", "-e tds.curinfo.cursorid -e tds.curinfo.cursor.status");
    EXPECT_NE(cursor.find(";0x0009"), std::string::npos) << cursor;  // declared, read only
    EXPECT_NE(cursor.find(";0x0044"), std::string::npos) << cursor;  // closed and deallocated
    // The SQLSTATE "22003" is shown as its bytes.
    std::string overflow = field("tds.eed.number==247", "-e tds.eed.number -e tds.eed.class -e tds.eed.sql_state "
                                                        "-e tds.eed.msgtext");
    EXPECT_NE(overflow.find("247;16;3232303033;Arithmetic overflow during implicit conversion of NUMERIC value "
                            "'1234567890.5' to a NUMERIC field ."),
              std::string::npos)
        << overflow;
    std::string implicit = field("tds.eed.number==257", "-e tds.eed.number -e tds.eed.class");
    EXPECT_NE(implicit.find("257;16"), std::string::npos) << implicit;
    std::string declare = field("tds.curdeclare.statement", "-e tds.curdeclare.statement");
    EXPECT_NE(declare.find("select i from wc order by i"), std::string::npos) << declare;
    if (!::testing::Test::HasFailure()) std::remove(pcap.c_str());
    std::remove(log.c_str());
}

} // namespace
