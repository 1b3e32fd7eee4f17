// Mutated requests: valid requests of every kind the server serves, with
// bytes flipped, cut, repeated and spliced, must each get an answer (or a
// closed connection) and never end or hang the server. CI runs a short
// round; TS_FUZZ_ITERATIONS sets a longer one, TS_FUZZ_SEED another seed.
#include "tests/support/TestServer.h"
#include "tests/testserver/ServerSuite.h"
#include "tests/testserver/TdsTestClient.h"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>

using namespace tt;

namespace {

// Glues token byte strings into one request payload in the order given, so a parameter block must
// come straight after the token it belongs to. No packet header is added here.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The seeds for mutate(). They use the table fz and procedure p_fz, which the test creates before
// the first request is sent. Since requests are picked by index, adding or reordering entries
// changes what a given seed produces.
std::vector<Bytes> corpus()
{
    std::vector<Bytes> c;
    c.push_back(languageToken("select 1, 'a', 2.5, convert(numeric(10,2), 3.14159)"));
    c.push_back(languageToken("insert fz values (1, 'x', 1.25) select * from fz where a = 1"));
    c.push_back(languageToken("declare @x int select @x = count(*) from fz select @x, @@rowcount"));
    c.push_back(languageToken("exec p_fz 1, @out = 0"));
    c.push_back(languageToken("select a, n from fz order by a compute sum(n), count(a) by a compute max(n)"));
    c.push_back(languageToken("if exists (select 1 from fz) begin select 1 end else if 1 = 0 select 2 else select 3"));
    c.push_back(join({languageToken("select @a + 1, @b where @a > 0", 1),
                      paramTokens({intParam("@a", 41), varcharParam("@b", "text")})}));
    c.push_back(join({rpcToken("sp_testoutput", true),
                      paramTokens({intParam("@i", 1, 1), varcharParam("@v", "abc", 1),
                                   numericParam("@n", "12345", true, 10, 2, 1)})}));
    c.push_back(join({rpcToken("p_fz", true), paramTokens({intParam("@a", 2), nullIntParam("@out", 1)}, true)}));
    c.push_back(curDeclareToken("fc", 0x02, 0, "select a, b from fz order by a"));
    c.push_back(join({curDeclareToken("fc2", 0x01, 0, "select a from fz", true), curInfoToken(0, 1, 0x20, 5)}));
    c.push_back(cursorToken(0x84, 1, {0}));
    c.push_back(curFetchToken(1, 5, 2));
    c.push_back(cursorToken(0x80, 1, {1}));
    // The three D1 requests prepare, run and drop one statement. They are drawn at random, so the
    // server also meets a run or a drop with nothing prepared.
    c.push_back(dynamicToken(1, 0, "D1", "select a from fz where a > ?", true));
    c.push_back(join({dynamicToken(2, 1, "D1", "", true), paramTokens({intParam("", 0)}, true)}));
    c.push_back(dynamicToken(4, 0, "D1", ""));
    c.push_back(optionToken(1, 2, {0, 16, 0, 0}));
    return c;
}

// Copies one seed and applies one to four random edits. Every choice comes from rng, so the same
// seed, corpus and iteration give the same bytes. The result may be empty.
Bytes mutate(const std::vector<Bytes>& c, std::mt19937& rng)
{
    // Yields 0 to n - 1. Zero is handled apart because n - 1 would wrap round to the largest
    // size_t.
    auto pick = [&rng](std::size_t n) { return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(rng) : 0; };
    Bytes b = c[pick(c.size())];
    int ops = 1 + static_cast<int>(pick(4));
    for (int k = 0; k < ops; k++) {
        switch (pick(7)) {
        case 0: if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8)); break;
        case 1: if (!b.empty()) b[pick(b.size())] = static_cast<uint8_t>(pick(256)); break;
        case 2: if (!b.empty()) b[pick(b.size())] = pick(2) ? 0xFF : 0x00; break;
        // The new size is always smaller than the old: 9 bytes become 0 to 8. That is why the
        // other edits check for an empty request.
        case 3: if (!b.empty()) b.resize(pick(b.size())); break;
        case 4: {
            if (b.empty()) break;
            // The slice never runs past the end: with 20 bytes and at = 18, min(16, 2) leaves n as
            // 1 or 2.
            std::size_t at = pick(b.size()), n = 1 + pick(std::min<std::size_t>(16, b.size() - at));
            // Copied out first, because a vector may not insert a range of its own elements.
            Bytes slice(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
            b.insert(b.begin() + static_cast<long>(pick(b.size())), slice.begin(), slice.end());
            break;
        }
        case 5: {
            const Bytes& other = c[pick(c.size())];
            b.insert(b.end(), other.begin(), other.end());
            break;
        }
        default: {
            Bytes noise(1 + pick(8));
            for (uint8_t& x : noise) x = static_cast<uint8_t>(pick(256));
            // The + 1 allows the noise to go at the very end, and makes this edit work on an empty
            // request too.
            b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)), noise.begin(), noise.end());
            break;
        }
        }
    }
    return b;
}

// Signal 0 only tests that the process exists, which an exited child not yet reaped still passes.
// The new login and query show that the server still accepts and answers.
bool healthy(TestServer& s)
{
    if (::kill(s.pid(), 0) != 0) return false;
    Client c;
    std::vector<Token> t;
    if (!c.connect(s.port()) || !c.login(t)) return false;
    return rowsText(c.query("select 7")) == "7\n";
}

TEST(Fuzz, MutatedRequestsNeverEndOrHangTheServer)
{
    const char* iterText = std::getenv("TS_FUZZ_ITERATIONS");
    const char* seedText = std::getenv("TS_FUZZ_SEED");
    // Text that is not a number gives 0, so the loop is skipped and only the last health check
    // runs.
    long iterations = iterText ? std::strtol(iterText, nullptr, 10) : 400;
    unsigned seed = seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10)) : 20261218u;
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--lock-wait-ms", "200"}, &err)) << err;
    {
        Client c;
        std::vector<Token> t;
        ASSERT_NO_FATAL_FAILURE(logIn(c, s.port()));
        c.query("create table fz (a int, b varchar(10) null, n numeric(10,2) null)");
        c.query("create proc p_fz @a int, @out int = null output as select @out = @a * 2 select a from fz return @a");
    }
    std::vector<Bytes> c = corpus();
    std::mt19937 rng(seed);
    // One session is kept across iterations, so whatever a mutated request leaves behind meets the
    // later ones. It is replaced only after its link has closed.
    Client conn;
    bool connected = false;
    for (long i = 0; i < iterations; i++) {
        if (!connected) {
            std::vector<Token> t;
            ASSERT_TRUE(conn.connect(s.port()) && conn.login(t)) << "iteration " << i << " seed " << seed;
            connected = true;
        }
        Bytes req = mutate(c, rng);
        // The result is not checked, since the server may close the link during the send; the read
        // below decides.
        conn.sendMessage(15, req, conn.packetSize());
        Reply r = conn.readReply(10000);
        if (r.eof) {
            // A closed connection is an answer; a silent one is a hang.
            ASSERT_TRUE(conn.closedByPeer(100))
                << "no answer at iteration " << i << " seed " << seed << ": " << toHex(req);
            conn.close();
            connected = false;
        }
        // True at i = 99, 199 and so on, which narrows a failure to the last hundred requests.
        if (i % 100 == 99) {
            ASSERT_TRUE(healthy(s)) << "iteration " << i << " seed " << seed;
        }
    }
    conn.close();
    // Covers the requests sent since the last periodic check.
    ASSERT_TRUE(healthy(s)) << "seed " << seed;
    EXPECT_EQ(s.stop(), 0);
}

} // namespace
