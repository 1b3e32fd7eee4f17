// TLS on the test server: the handshake on accept with a throwaway
// certificate, a login and a query through the TLS socket, no plain-text
// fallback, and the start-up checks of the TLS flags.
#include "tests/support/TestServer.h"
#include "tests/support/TimeBounds.h"
#include "tests/support/TlsCerts.h"
#include "tests/testserver/TdsTestClient.h"
#include "vo/VoError.h"
#include "vo/net/VoSSLSock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace tt;

namespace {

// Sends one message cut into packets of 512 bytes.
bool sendMessage(VoSock& s, uint8_t type, const Bytes& payload)
{
    // The body runs before the test, so an empty payload still sends one packet: a bare 8-byte
    // header marked as last. The attention in AttentionStopsALongQuery depends on this.
    std::size_t at = 0;
    do {
        // 504 payload bytes plus the 8-byte header fill a 512-byte packet. A 600-byte payload goes
        // out as 504 and 96, in packets of 512 and 104 bytes.
        std::size_t n = payload.size() - at < 504 ? payload.size() - at : 504;
        bool last = at + n == payload.size();
        // Status bit 1 marks the message's last packet. The length is big-endian and counts the
        // header, so a full packet carries 02 00.
        Bytes packet = {type, static_cast<uint8_t>(last ? 1 : 0), static_cast<uint8_t>((n + 8) >> 8),
                        static_cast<uint8_t>(n + 8), 0, 0, 0, 0};
        packet.insert(packet.end(), payload.begin() + static_cast<long>(at),
                      payload.begin() + static_cast<long>(at + n));
        if (s.send(packet.data(), packet.size(), 0, 0) != VO_SOCK_OK)
            return false;
        at += n;
    } while (at < payload.size());
    return true;
}

bool readExact(VoSock& s, uint8_t* p, std::size_t n)
{
    // One receive may deliver fewer bytes than asked for, so the loop continues until n is used
    // up. With n at 0 it reads nothing and succeeds, which a packet without payload needs.
    while (n > 0) {
        std::size_t got = 0;
        if (s.receive(p, n, &got, 0) != VO_SOCK_OK)
            return false;
        p += got;
        n -= got;
    }
    return true;
}

// Reads one reply message and splits it into tokens.
bool readReply(VoSock& s, std::vector<Token>& tokens)
{
    Bytes payload;
    for (;;) {
        uint8_t header[8];
        if (!readExact(s, header, sizeof header))
            return false;
        std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
        // A length below 8 would wrap around in the unsigned subtraction below and ask for an
        // enormous buffer.
        if (length < 8)
            return false;
        std::size_t at = payload.size();
        payload.resize(at + length - 8);
        // The target address is taken after the resize, which may have moved the buffer.
        if (!readExact(s, payload.data() + at, length - 8))
            return false;
        if ((header[1] & 1) != 0)
            break;
    }
    // No earlier row format is passed in, so rows can only be read with a format sent in the same
    // reply.
    return parseTokens(payload, tokens);
}

// The tests of this suite share one server, started once with the certificate and key; each test
// opens its own connection.
class Tls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string err;
        certs = TlsCerts::get(&err);
        ASSERT_NE(certs, nullptr) << err;
        server = new TestServer;
        ASSERT_TRUE(server->start({"--tls-cert", certs->serverPem, "--tls-key", certs->serverKey}, &err)) << err;
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(server->stop(), 0);
        delete server;
    }
    static const TlsCerts* certs;
    static TestServer* server;
};
const TlsCerts* Tls::certs = nullptr;
TestServer* Tls::server = nullptr;

TEST_F(Tls, LoginAndQueryOverAVerifiedSession)
{
    VoErrorListScope scope;
    VoSSLSock s;
    // The trust store has to be in place before connect, where the handshake checks the server's
    // certificate against this CA.
    ASSERT_EQ(s.setTrustStore(certs->caPem.c_str(), nullptr), VO_OK);
    s.addTlsOptions(VO_TLS_OPTIONS_WORKAROUNDS);
    std::string spec = "localhost," + std::to_string(server->port());
    ASSERT_EQ(s.connect(spec.c_str()), VO_SOCK_OK) << (scope.list().count() ? scope.list().element(0)->messageNumber() : 0);
    ASSERT_TRUE(sendMessage(s, 2, loginMessage(LoginOptions())));
    std::vector<Token> tokens;
    ASSERT_TRUE(readReply(s, tokens));
    const Token* ack = findToken(tokens, 0xAD);
    ASSERT_NE(ack, nullptr);
    EXPECT_EQ(ack->body[0], 5); // accepted
    ASSERT_TRUE(sendMessage(s, 15, languageToken("select 41 + 1")));
    tokens.clear();
    ASSERT_TRUE(readReply(s, tokens));
    ASSERT_EQ(countTokens(tokens, 0xD1), 1); // one row
    // The row format may come in its wide (0xEE) or narrow (0x61) form; either one describes the
    // column.
    const Token* fmt = findToken(tokens, 0xEE) != nullptr ? findToken(tokens, 0xEE) : findToken(tokens, 0x61);
    ASSERT_NE(fmt, nullptr);
    Bytes value = valueData(fmt->columns.at(0), findToken(tokens, 0xD1)->values.at(0));
    ASSERT_EQ(value.size(), 4u);
    // The integer is little-endian, so 42 arrives as 2A 00 00 00 and the first byte holds it.
    EXPECT_EQ(value[0], 42);
    EXPECT_EQ(s.close(), VO_SOCK_OK);
    EXPECT_EQ(scope.list().count(), 0u);
}

// Over TLS the attention of a running query is read by the server's
// watcher from the TLS session: the query stops and the session goes on.
TEST_F(Tls, AttentionStopsALongQuery)
{
    VoErrorListScope scope;
    VoSSLSock s;
    ASSERT_EQ(s.setTrustStore(certs->caPem.c_str(), nullptr), VO_OK);
    s.addTlsOptions(VO_TLS_OPTIONS_WORKAROUNDS);
    // readReply has no time limit of its own; this one keeps the test from hanging if the
    // attention goes unanswered.
    s.setReadTimeout(10, 0);
    std::string spec = "localhost," + std::to_string(server->port());
    ASSERT_EQ(s.connect(spec.c_str()), VO_SOCK_OK);
    ASSERT_TRUE(sendMessage(s, 2, loginMessage(LoginOptions())));
    std::vector<Token> tokens;
    ASSERT_TRUE(readReply(s, tokens));
    // The loop never ends and its selects only assign, so the reply read below can only come from
    // the attention.
    ASSERT_TRUE(sendMessage(
        s, 15, languageToken("declare @i int select @i = 0 while 1 = 1 begin select @i = @i + 1 end")));
    // Gives the server time to be inside the loop before the attention arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sendMessage(s, 6, {}));
    tokens.clear();
    ASSERT_TRUE(readReply(s, tokens));
    const Token* done = lastDone(tokens);
    ASSERT_NE(done, nullptr);
    // Bit 0x20 in the final DONE acknowledges the attention.
    EXPECT_NE(done->doneStatus & 0x20, 0) << doneTrail(tokens);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::duration<double>(timebounds::kPromptSeconds));
    ASSERT_TRUE(sendMessage(s, 15, languageToken("select 42")));
    tokens.clear();
    ASSERT_TRUE(readReply(s, tokens));
    EXPECT_EQ(rowsText(tokens), "42\n");
    EXPECT_EQ(s.close(), VO_SOCK_OK);
}

TEST_F(Tls, WrongHostAndPlainTextAreRefused)
{
    {
        VoErrorListScope scope;
        VoSSLSock s;
        ASSERT_EQ(s.setTrustStore(certs->caPem.c_str(), nullptr), VO_OK);
        // The CA is still trusted here, so the expected name is the only thing that can make
        // connect fail.
        ASSERT_EQ(s.setHostNameInCertificate("db.example"), VO_OK);
        std::string spec = "localhost," + std::to_string(server->port());
        EXPECT_EQ(s.connect(spec.c_str()), VO_SOCK_FAIL);
        ASSERT_EQ(scope.list().count(), 1u);
        EXPECT_EQ(scope.list().element(0)->messageNumber(), VO_MSG_TLS_HOST_NAME_NAMED);
    }
    // A client that skips TLS gets no answer to its login.
    Client c;
    // The TCP connection itself succeeds; the refusal shows only once the plain login record is
    // sent.
    ASSERT_TRUE(c.connect(server->port()));
    std::vector<Token> tokens;
    EXPECT_FALSE(c.login(tokens));
}

// Outside the Tls fixture, because each case needs a server of its own whose start fails.
TEST(TlsFlags, CertificateAndKeyGoTogetherAndMustLoad)
{
    std::string err;
    const TlsCerts* certs = TlsCerts::get(&err);
    ASSERT_NE(certs, nullptr) << err;
    TestServer alone;
    EXPECT_FALSE(alone.start({"--tls-cert", certs->serverPem}, &err, 5000));
    TestServer mismatched;
    // Both flags are given here, but the key belongs to another certificate, so the pair must be
    // rejected.
    EXPECT_FALSE(mismatched.start({"--tls-cert", certs->serverPem, "--tls-key", certs->clientKey}, &err, 5000));
}

} // namespace
