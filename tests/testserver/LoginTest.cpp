// Login to the test server: acceptance with its environment changes and
// capabilities, refusals, packet size negotiation and logout.
#include "tests/support/TestServer.h"
#include "tests/testserver/TdsTestClient.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

// Bit n of a capability bitmap is bit n % 8 of byte 10 - n / 8.
// Bit n of a bitmap is bit n % 8 of its byte size - 1 - n / 8.
bool capBit(const Bytes& map, int n)
{
    // The length test comes first because the index is unsigned and would wrap for a bit beyond
    // the map, so such a bit reads as not set. For n = 51 in a 12-byte map, 51 / 8 = 6 picks byte
    // 12 - 1 - 6 = 5, and 51 % 8 = 3 picks its bit 3.
    return static_cast<std::size_t>(n / 8) < map.size() && (map[map.size() - 1 - static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1;
}
// The request bitmap of the server's CAPABILITY token.
Bytes requestBitmap(const Token& cap)
{
    // The body opens with a type byte and a length byte, and the bitmap is the body[1] bytes after
    // them. Callers check that the token was found before they pass it.
    return Bytes(cap.body.begin() + 2, cap.body.begin() + 2 + cap.body[1]);
}

// Collects the type and new value of each change from all ENVCHANGE tokens, in the order sent, so
// it makes no difference whether the server packs several changes into one token or sends one
// each.
std::vector<std::pair<int, std::string>> envChanges(const std::vector<Token>& t)
{
    std::vector<std::pair<int, std::string>> out;
    for (const Token& k : t) {
        if (k.byte != 0xE3) continue;
        std::size_t p = 0;
        while (p + 2 < k.body.size()) {
            int type = k.body[p];
            std::size_t n = k.body[p + 1];
            out.emplace_back(type, std::string(k.body.begin() + static_cast<long>(p + 2),
                                               k.body.begin() + static_cast<long>(p + 2 + n)));
            // Two steps skip one change: first its type, length and new value, then the old value
            // with its own length byte. With type 4, "512" and an empty old value, p goes from 0
            // to 5, reads length 0 there and ends at 6.
            p += 2 + n;
            p += 1 + k.body[p];
        }
    }
    return out;
}

// The tests of this suite share one server process, while each opens its own Client, so a login or
// a closed connection in one leaves the others alone.
class Login : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new TestServer;
        std::string err;
        ASSERT_TRUE(server->start({"--user", "sa", "--password", "secret", "--version", "12.5"}, &err)) << err;
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server->stop(), 0);
        delete server;
    }
    static TestServer* server;
};
TestServer* Login::server = nullptr;

TEST_F(Login, AcceptedWithEnvironmentCapabilitiesAndDone)
{
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    LoginOptions o;
    o.password = "secret";
    std::vector<Token> t;
    ASSERT_TRUE(c.login(o, t));
    const Token* ack = findToken(t, 0xAD);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body[0], 5);  // accepted
    EXPECT_EQ(ack->body[1], 5);  // TDS 5.0
    // The server name has a variable length, so the version bytes after it are found from that
    // length: a 10-byte name puts them at 16 and 17. They must match the 12.5 given to --version.
    std::size_t nameLen = ack->body[5];
    EXPECT_EQ(ack->body[6 + nameLen], 12);
    EXPECT_EQ(ack->body[7 + nameLen], 5);
    auto env = envChanges(t);
    ASSERT_EQ(env.size(), 3u);
    EXPECT_EQ(env[0], std::make_pair(1, std::string("master")));
    EXPECT_EQ(env[1], std::make_pair(3, std::string("utf8")));
    EXPECT_EQ(env[2], std::make_pair(4, std::string("512")));
    const Token* cap = findToken(t, 0xE2);
    ASSERT_NE(cap, nullptr);
    // 28 bytes hold two blocks, each of a type byte, a length byte and 12 bitmap bytes. The
    // request block comes first.
    ASSERT_EQ(cap->body.size(), 28u);
    EXPECT_EQ(cap->body[0], 1);
    EXPECT_EQ(cap->body[1], 12);
    Bytes req = requestBitmap(*cap);
    for (int bit : {51, 59, 61, 62, 63, 66, 71, 72, 80, 83}) EXPECT_TRUE(capBit(req, bit)) << bit;
    const Token* done = lastDone(t);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->byte, 0xFD);
    EXPECT_EQ(done->doneStatus, 0);
}

TEST_F(Login, GrantsOnlyTheCapabilitiesItServes)
{
    // A client asking for everything is granted what the server serves and
    // nothing else: no events, bulk copy, text protocol, DESCIN/DESCOUT,
    // implicit cursors, CURINFO3 or DBRPC2.
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    LoginOptions o;
    o.password = "secret";
    // Eleven bytes reach up to bit 87. The last byte, FE, leaves only bit 0 clear.
    o.requestBitmap = "FF FF FF FF FF FF FF FF FF FF FE";
    std::vector<Token> t;
    ASSERT_TRUE(c.login(o, t));
    const Token* cap = findToken(t, 0xE2);
    ASSERT_NE(cap, nullptr);
    Bytes req = requestBitmap(*cap);
    for (int bit : {1, 2, 6, 7, 9, 33, 36, 37, 51, 59, 61, 66, 71, 80, 83}) EXPECT_TRUE(capBit(req, bit)) << bit;
    for (int bit : {3, 5, 42, 43, 47, 53, 54, 65, 73, 86, 87}) EXPECT_FALSE(capBit(req, bit)) << bit;
    // An 11-byte bitmap cannot ask for the microsecond types; a 12-byte one
    // is granted them and nothing of the bits around them.
    for (int bit : {93, 94}) EXPECT_FALSE(capBit(req, bit)) << bit;
    Client d;
    ASSERT_TRUE(d.connect(server->port()));
    o.requestBitmap = "FF FF FF FF FF FF FF FF FF FF FF FE";
    ASSERT_TRUE(d.login(o, t));
    // The second login fills t again, so the token must be looked up anew and its bitmap copied
    // again.
    cap = findToken(t, 0xE2);
    ASSERT_NE(cap, nullptr);
    req = requestBitmap(*cap);
    // The size must be settled first: capBit answers false for bits beyond a shorter map, and the
    // refusals below would then pass without testing anything.
    ASSERT_EQ(req.size(), 12u);
    for (int bit : {83, 93, 94}) EXPECT_TRUE(capBit(req, bit)) << bit;
    for (int bit : {88, 89, 90, 91, 92, 95}) EXPECT_FALSE(capBit(req, bit)) << bit;
}

TEST_F(Login, WrongPasswordIsRefusedWithTheServerMessage)
{
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    LoginOptions o;
    o.password = "wrong";
    std::vector<Token> t;
    // A true result means that a reply was read, not that the login was accepted; the
    // acknowledgement's status tells that.
    ASSERT_TRUE(c.login(o, t));
    const Token* eed = findToken(t, 0xE5);
    ASSERT_NE(eed, nullptr);
    EXPECT_EQ(eed->msgNumber, 4002);
    EXPECT_EQ(eed->msgSeverity, 14);
    const Token* ack = findToken(t, 0xAD);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body[0], 6);
    ASSERT_NE(lastDone(t), nullptr);
    // Only the error bit is tested, so other status bits may be set.
    EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02);
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(Login, PacketSizeIsNegotiatedAndRepliesAreSplit)
{
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    LoginOptions o;
    o.password = "secret";
    o.packetSize = 2048;
    std::vector<Token> t;
    ASSERT_TRUE(c.login(o, t));
    EXPECT_EQ(c.packetSize(), 2048);
    // A reply longer than one packet comes in packets of at most 2048 bytes.
    ASSERT_TRUE(c.sendMessage(15, languageToken("select i, 'padding text' from "
                                                "(with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000) select i from n)"),
                              2048));
    Reply r = c.readReply();
    ASSERT_FALSE(r.eof);
    EXPECT_GT(r.packets, 2);
    EXPECT_LE(r.maxPacketLength, 2048);
    std::vector<Token> rows;
    ASSERT_TRUE(parseTokens(r.payload, rows));
    // The full count shows that no row was lost or damaged where a packet boundary cut through it.
    EXPECT_EQ(countTokens(rows, 0xD1), 2000);
}

TEST_F(Login, LogoutIsAnsweredAndTheConnectionCloses)
{
    Client c;
    ASSERT_TRUE(c.connect(server->port()));
    LoginOptions o;
    o.password = "secret";
    std::vector<Token> t;
    ASSERT_TRUE(c.login(o, t));
    // A logout token, 0x71, with a zero option byte.
    ASSERT_TRUE(c.sendMessage(15, {0x71, 0x00}));
    Reply r = c.readReply();
    ASSERT_FALSE(r.eof);
    std::vector<Token> done;
    ASSERT_TRUE(parseTokens(r.payload, done));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].byte, 0xFD);
    EXPECT_TRUE(c.closedByPeer());
}

TEST(LoginFaults, RefusedByFlagAndCapabilitiesWithheld)
{
    // These options are given at startup, so the test runs its own server instead of the suite's,
    // and stops it before starting it again with others.
    TestServer s;
    std::string err;
    ASSERT_TRUE(s.start({"--refuse-login"}, &err)) << err;
    Client c;
    ASSERT_TRUE(c.connect(s.port()));
    std::vector<Token> t;
    ASSERT_TRUE(c.login(t));
    ASSERT_NE(findToken(t, 0xAD), nullptr);
    EXPECT_EQ(findToken(t, 0xAD)->body[0], 6);
    EXPECT_EQ(s.stop(), 0);

    ASSERT_TRUE(s.start({"--refuse-cap", "wide,date"}, &err)) << err;
    Client d;
    ASSERT_TRUE(d.connect(s.port()));
    ASSERT_TRUE(d.login(t));
    const Token* cap = findToken(t, 0xE2);
    ASSERT_NE(cap, nullptr);
    Bytes req = requestBitmap(*cap);
    EXPECT_FALSE(capBit(req, 59));
    EXPECT_FALSE(capBit(req, 71));
    // Bit 72 is the control: withholding the named capabilities must leave the others granted.
    EXPECT_TRUE(capBit(req, 72));
    // Without the wide forms rows are described by ROWFMT, not ROWFMT2.
    std::vector<Token> q = d.query("select 1");
    // 0xEE is ROWFMT and 0x61 is ROWFMT2.
    EXPECT_NE(findToken(q, 0xEE), nullptr);
    EXPECT_EQ(findToken(q, 0x61), nullptr);
    EXPECT_EQ(s.stop(), 0);
}

} // namespace
