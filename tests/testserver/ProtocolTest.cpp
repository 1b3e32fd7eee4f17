// The server is strict where a real server is: every parameter format and
// value length is validated and a bad one gets a protocol error without
// harm to the session or the process; an empty request is answered; an
// over-long request gets an error; a killed server's storage is swept.
#include "tests/support/TestServer.h"
#include "tests/testserver/ServerSuite.h"

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tt;

namespace {

// Each test sends hand-built or oversized requests and judges the server by the tokens it replies
// with. The fixture tests share one server and get a newly logged-in client c each, so they check
// both the refusal and that the same session still answers a plain select. The storage test stands
// outside the fixture, because it needs servers of its own, started under a private TMPDIR, one of
// which it kills.
class Protocol : public ServerSuite<Protocol> {};

// The value is given as wire bytes with its own length prefix, so a case can make the prefix
// disagree with the format's length. Status 1, the default, marks an output parameter.
ParamSpec spec(uint8_t type, uint32_t length, const std::string& valueHex, uint32_t status = 1, int precision = 0,
               int scale = 0, uint32_t userType = 0)
{
    ParamSpec p;
    p.name = "@p";
    p.status = status;
    p.type = type;
    p.length = length;
    p.precision = precision;
    p.scale = scale;
    p.userType = userType;
    p.value = hex(valueHex);
    return p;
}

TEST_F(Protocol, BadParameterFormatsAndValuesAreProtocolErrors)
{
    // In the INTN case the prefix 04 exceeds the format length 2; in the last case the prefix 1e
    // promises 30 bytes and only two follow. Type 0xE1 has a four-byte little-endian prefix.
    struct Case {
        const char* what;
        ParamSpec p;
    } cases[] = {
        {"output NUMERIC of format length 0", spec(0x6C, 0, "00", 1, 10, 2)},
        {"output INTN of length 16", spec(0x26, 16, "10 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
        {"FLTN of length 3", spec(0x6D, 3, "03 00 00 00")},
        {"DATETIMN of length 3", spec(0x6F, 3, "03 00 00 00")},
        {"MONEYN of length 5", spec(0x6E, 5, "05 00 00 00 00 00")},
        {"NUMN whose length does not match its precision", spec(0x6C, 6, "06 00 00 00 00 00 01", 1, 20, 2)},
        {"NUMN with scale above precision", spec(0x6C, 3, "03 00 00 01", 1, 4, 6)},
        {"NUMN with a bad sign byte", spec(0x6C, 3, "03 07 00 01", 0, 4, 0)},
        {"INTN value longer than its format", spec(0x26, 2, "04 01 00 00 00", 0)},
        {"odd-length UTF-16", spec(0xE1, 10, "03 00 00 00 41 00 42", 0, 0, 0, 35)},
        {"unpaired high surrogate", spec(0xE1, 10, "04 00 00 00 00 d8 41 00", 0, 0, 0, 35)},
        {"unpaired low surrogate", spec(0xE1, 10, "02 00 00 00 00 dc", 0, 0, 0, 35)},
        {"values past the request", spec(0x27, 30, "1e 41 42")},
    };
    // All cases run on one connection, so damage left by one would also show in the next.
    for (const Case& k : cases) {
        Bytes req = rpcToken("sp_testoutput", true);
        Bytes p = paramTokens({k.p});
        req.insert(req.end(), p.begin(), p.end());
        std::vector<Token> t = c.request(req);
        const Token* e = findToken(t, 0xE5);
        ASSERT_NE(e, nullptr) << k.what;
        EXPECT_EQ(e->msgNumber, 30002) << k.what;
        ASSERT_NE(lastDone(t), nullptr) << k.what;
        // The error bit 0x02 must be set and the more-results bit 0x01 clear: 0x03 would leave the
        // client waiting for another completion.
        EXPECT_EQ(lastDone(t)->doneStatus & 0x03, 0x02) << k.what;
        // The session and the server go on.
        t = c.query("select 1");
        EXPECT_EQ(rowsText(t), "1\n") << k.what;
    }
    // A good output parameter comes back in the format of its type.
    Bytes req = rpcToken("sp_testoutput", true);
    Bytes p = paramTokens({spec(0x26, 8, "08 05 00 00 00 00 00 00 00")});
    req.insert(req.end(), p.begin(), p.end());
    std::vector<Token> t = c.request(req);
    ASSERT_EQ(findToken(t, 0xE5), nullptr);
    // The reply may describe its parameters in either of two format tokens.
    const Token* pf = findToken(t, 0xEC) ? findToken(t, 0xEC) : findToken(t, 0x20);
    ASSERT_NE(pf, nullptr);
    EXPECT_EQ(pf->columns[0].type, 0x26);
    EXPECT_EQ(toHex(pf->columns[0].lengthInfo), "08");
    EXPECT_NE(rowsText(t).find("params:6"), std::string::npos) << rowsText(t);
}

TEST_F(Protocol, EmptyRequestIsAnsweredWithDone)
{
    ASSERT_TRUE(c.sendMessage(15, {}));
    Reply r = c.readReply(3000);
    ASSERT_FALSE(r.eof);
    std::vector<Token> t;
    ASSERT_TRUE(parseTokens(r.payload, t));
    ASSERT_NE(lastDone(t), nullptr);
    // With the more-results bit clear, the client knows that the reply has ended.
    EXPECT_EQ(lastDone(t)->doneStatus & 0x01, 0);
}

TEST_F(Protocol, RequestOverTheCapIsAnsweredWithAnError)
{
    // The packet size is settled at login, and c is already logged in, so a second client is
    // needed.
    Client big;
    ASSERT_TRUE(big.connect(server->port()));
    LoginOptions o;
    o.packetSize = 32768;
    std::vector<Token> t;
    ASSERT_TRUE(big.login(o, t));
    // The text is 8 + 67,108,864 + 16 + 1 = 67,108,889 bytes, just over 64 MiB.
    std::string text = "select '" + std::string((64u << 20) + 16, 'x') + "'";
    ASSERT_TRUE(big.sendMessage(15, languageToken(text), big.packetSize()));
    Reply r = big.readReply(30000);
    ASSERT_FALSE(r.eof);
    ASSERT_TRUE(parseTokens(r.payload, t));
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 30004);
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02);
    t = big.query("select 2");
    EXPECT_EQ(rowsText(t), "2\n");
}

// Returns -1 if the directory can't be opened, so a check for 0 can't pass by mistake.
int countEntries(const std::string& dir, const std::string& prefix)
{
    int n = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    while (dirent* e = readdir(d)) n += std::string(e->d_name).rfind(prefix, 0) == 0;
    closedir(d);
    return n;
}

TEST(ProtocolStorage, KilledServersMemoryDatabaseIsSweptByTheNext)
{
    char dirTemplate[] = "/tmp/tstest-tmpdir-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    std::string dir = dirTemplate;
    const char* old = std::getenv("TMPDIR");
    // Copied before setenv, which may invalidate the pointer; later old only tells an unset
    // variable from an empty one.
    std::string saved = old ? old : "";
    setenv("TMPDIR", dir.c_str(), 1);
    TestServer a;
    std::string err;
    ASSERT_TRUE(a.start({}, &err)) << err;
    {
        Client c;
        ASSERT_NO_FATAL_FAILURE(logIn(c, a.port()));
        c.query("create table k (i int) insert k values (1)");
    }
    // Without this check, finding no file after the sweep would prove nothing.
    EXPECT_GE(countEntries(dir, "tds-test-server-"), 1);
    pid_t killed = a.pid();
    ::kill(killed, SIGKILL);
    // SIGKILL can't be caught, so the server had no chance to remove its file; the result of this
    // stop is not checked.
    a.stop(2000);
    TestServer b;
    ASSERT_TRUE(b.start({}, &err)) << err;
    // Only the running server's own file is left.
    EXPECT_EQ(countEntries(dir, "tds-test-server-" + std::to_string(killed) + "-"), 0);
    EXPECT_EQ(b.stop(), 0);
    EXPECT_EQ(countEntries(dir, "tds-test-server-"), 0);
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
    rmdir(dir.c_str());
}

} // namespace
