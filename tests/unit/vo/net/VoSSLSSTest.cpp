// The PRELOGIN-wrapping TLS socket: the packets its channel builds and
// strips, read from the other end of a socket pair, and a handshake inside
// PRELOGIN packets against the in-process echo server.
#include "tests/support/TlsCerts.h"
#include "vo/VoError.h"
#include "vo/net/VoSSLSS.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A wrapping socket on one end of a socket pair; the test holds the other.
struct Pair {
    // One descriptor goes to the socket under test, the other stays with the test as peer; the
    // destructor closes peer alone.
    Pair()
    {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        sock.attachDescriptor(fds[0]);
        peer = fds[1];
    }
    ~Pair() { ::close(peer); }

    // Takes what is already queued without waiting, in one call of up to 65536 bytes, and gives an
    // empty vector when nothing is there. The pair is a byte stream, so where a packet ends shows
    // only in its header.
    Bytes readAvailable()
    {
        Bytes out(65536);
        ssize_t n = ::recv(peer, out.data(), out.size(), MSG_DONTWAIT);
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return out;
    }
    void write(const Bytes& b) { ASSERT_EQ(::send(peer, b.data(), b.size(), 0), static_cast<ssize_t>(b.size())); }

    VoSSLSS sock;
    int peer = -1;
};

// A five-byte TLS record header followed by the bytes 0, 1, 2 and so on. The length is big-endian
// and leaves the header out: a body of 5000 gives 0x13 0x88 and a record of 5005 bytes.
Bytes record(uint8_t type, std::size_t bodyLength)
{
    Bytes r = {type, 0x03, 0x03, static_cast<uint8_t>(bodyLength >> 8), static_cast<uint8_t>(bodyLength)};
    for (std::size_t i = 0; i < bodyLength; ++i)
        r.push_back(static_cast<uint8_t>(i));
    return r;
}

// The length here is big-endian too but counts these eight bytes as well, so callers pass 8 plus
// the payload: for a 45-byte record, 53 or 0x00 0x35.
Bytes header(std::size_t packetLength)
{
    return {0x12, 0x01, static_cast<uint8_t>(packetLength >> 8), static_cast<uint8_t>(packetLength), 0, 0, 0, 0};
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(VoSSLSSTest, HandshakeRecordIsOnePacket)
{
    Pair p;
    p.sock.setMode(VO_SSLSS_MODE_WRAPPED);
    Bytes hello = record(0x16, 40);
    // The result counts the caller's 45 bytes, not the 53 that go out with the header.
    EXPECT_EQ(p.sock.wrapWrite(hello.data(), hello.size()), static_cast<int>(hello.size()));
    EXPECT_EQ(p.readAvailable(), join({header(8 + hello.size()), hello}));
    EXPECT_EQ(p.sock.outgoingLength(), 0u);
}

TEST(VoSSLSSTest, ChangeCipherSpecIsGatheredWithTheNextHandshakeRecord)
{
    Pair p;
    p.sock.setMode(VO_SSLSS_MODE_WRAPPED);
    Bytes ccs = record(0x14, 1);
    Bytes finished = record(0x16, 32);
    // The full 6 bytes are reported as taken although they are only held back; the 37-byte record
    // that follows releases both in one packet of 8 + 6 + 37 = 51 bytes.
    EXPECT_EQ(p.sock.wrapWrite(ccs.data(), ccs.size()), static_cast<int>(ccs.size()));
    EXPECT_EQ(p.sock.changeCipherSpecSeen(), 1);
    EXPECT_TRUE(p.readAvailable().empty()); // gathered, not sent
    EXPECT_EQ(p.sock.wrapWrite(finished.data(), finished.size()), static_cast<int>(finished.size()));
    EXPECT_EQ(p.readAvailable(), join({header(8 + ccs.size() + finished.size()), ccs, finished}));
    // The same two records handed over in one write make the same packet.
    Bytes both = join({ccs, record(0x17, 20)});
    EXPECT_EQ(p.sock.wrapWrite(both.data(), both.size()), static_cast<int>(both.size()));
    EXPECT_EQ(p.readAvailable(), join({header(8 + both.size()), both}));
}

TEST(VoSSLSSTest, GatheredRecordsBeyondThePacketStartANewOne)
{
    Pair p;
    p.sock.setMode(VO_SSLSS_MODE_WRAPPED);
    // Each record is 5005 bytes, so two of them and a header would need 10018, more than one
    // packet holds.
    Bytes a = record(0x14, 5000);
    Bytes b = record(0x14, 5000);
    ASSERT_EQ(p.sock.wrapWrite(a.data(), a.size()), static_cast<int>(a.size()));
    ASSERT_EQ(p.sock.wrapWrite(b.data(), b.size()), static_cast<int>(b.size()));
    // The first packet went out on its own when the second did not fit.
    EXPECT_EQ(p.readAvailable(), join({header(8 + a.size()), a}));
    // The second record is still held at this point; the 7-byte alert record closes the packet at
    // 8 + 5005 + 7 = 5020 bytes.
    Bytes end = record(0x15, 2);
    ASSERT_EQ(p.sock.wrapWrite(end.data(), end.size()), static_cast<int>(end.size()));
    EXPECT_EQ(p.readAvailable(), join({header(8 + b.size() + end.size()), b, end}));
}

TEST(VoSSLSSTest, UnwrappedModesSendRecordsAsTheyAre)
{
    Pair p;
    p.sock.setMode(VO_SSLSS_MODE_TLS);
    Bytes data = record(0x17, 10);
    EXPECT_EQ(p.sock.wrapWrite(data.data(), data.size()), static_cast<int>(data.size()));
    EXPECT_EQ(p.readAvailable(), data);
}

TEST(VoSSLSSTest, ReadingStripsHeadersAndStaysInsideThePacket)
{
    Pair p;
    p.sock.setMode(VO_SSLSS_MODE_WRAPPED);
    Bytes rec = record(0x16, 20);
    Bytes second = record(0x16, 3);
    // Both packets are queued before the first read, so a read that stops at 20 bytes stops
    // because of the packet boundary and not for want of data.
    p.write(join({header(8 + rec.size()), rec, header(8 + second.size()), second}));
    uint8_t buffer[64];
    // Five bytes, then the rest of the record: one header only.
    ASSERT_EQ(p.sock.wrapRead(buffer, 5, true), 5);
    EXPECT_EQ(Bytes(buffer, buffer + 5), Bytes(rec.begin(), rec.begin() + 5));
    EXPECT_EQ(p.sock.incomingPayloadLeft(), 20u);
    // A larger request ends at the packet's end.
    ASSERT_EQ(p.sock.wrapRead(buffer, sizeof buffer, true), 20);
    EXPECT_EQ(Bytes(buffer, buffer + 20), Bytes(rec.begin() + 5, rec.end()));
    ASSERT_EQ(p.sock.wrapRead(buffer, sizeof buffer, true), static_cast<int>(second.size()));
    EXPECT_EQ(Bytes(buffer, buffer + second.size()), second);
    // Nothing more: a read that may not wait says so.
    EXPECT_EQ(p.sock.wrapRead(buffer, sizeof buffer, false), VoSSLSS::VO_SSLSS_WOULD_BLOCK);
}

TEST(VoSSLSSTest, HeaderArrivingInPiecesAndBadLengths)
{
    VoErrorListScope scope;
    Pair p;
    p.sock.setMode(VO_SSLSS_MODE_WRAPPED);
    uint8_t buffer[16];
    Bytes h = header(8 + 2);
    p.write(Bytes(h.begin(), h.begin() + 3));
    // Three of the eight header bytes are here. They must be kept across the would-block result,
    // since the next call gets just the other five and the payload.
    EXPECT_EQ(p.sock.wrapRead(buffer, sizeof buffer, false), VoSSLSS::VO_SSLSS_WOULD_BLOCK);
    p.write(join({Bytes(h.begin() + 3, h.end()), Bytes{0xAA, 0xBB}}));
    ASSERT_EQ(p.sock.wrapRead(buffer, sizeof buffer, false), 2);
    EXPECT_EQ(buffer[0], 0xAA);
    // A length shorter than the header itself is refused.
    p.write(header(4));
    EXPECT_EQ(p.sock.wrapRead(buffer, sizeof buffer, true), -1);
}

TEST(VoSSLSSTest, PlainModeIsTcp)
{
    Pair p;
    // A socket starts in plain mode: without setMode, send and receive pass the bytes through
    // untouched.
    ASSERT_EQ(p.sock.mode(), VO_SSLSS_MODE_PLAIN);
    EXPECT_EQ(p.sock.send("abc", 3, 0, 0), VO_SOCK_OK);
    EXPECT_EQ(p.readAvailable(), (Bytes{'a', 'b', 'c'}));
    p.write(Bytes{'x', 'y'});
    char buffer[8];
    std::size_t got = 0;
    EXPECT_EQ(p.sock.receive(buffer, sizeof buffer, &got, 0), VO_SOCK_OK);
    EXPECT_EQ(std::string(buffer, got), "xy");
}

TEST(VoSSLSSTest, HandshakeInsidePreloginPacketsThenPlainRecords)
{
    std::string error;
    const TlsCerts* certs = TlsCerts::get(&error);
    ASSERT_NE(certs, nullptr) << error;
    TlsEchoServer server;
    TlsEchoOptions o;
    o.cert = certs->serverPem;
    o.key = certs->serverKey;
    o.wrapped = true;
    ASSERT_TRUE(server.start(o, &error)) << error;

    VoErrorListScope scope;
    VoSSLSS s;
    ASSERT_EQ(s.setTrustStore(certs->caPem.c_str(), nullptr), VO_OK);
    ASSERT_EQ(s.connect(server.hostSpec().c_str()), VO_SOCK_OK);
    EXPECT_FALSE(s.sessionActive()); // connect does no handshake
    // The mode must be set before startHandshake, so that the server, also started as wrapped,
    // gets the handshake records inside packets.
    s.setMode(VO_SSLSS_MODE_WRAPPED);
    ASSERT_EQ(s.startHandshake(), VO_SOCK_OK);
    // Nothing may be left gathered when the mode changes, since the records that follow go out
    // without a header.
    EXPECT_EQ(s.outgoingLength(), 0u);
    s.setMode(VO_SSLSS_MODE_TLS);
    const std::string data = "wrapped handshake, plain records";
    ASSERT_EQ(s.send(data.data(), data.size(), 0, 0), VO_SOCK_OK);
    std::string back;
    char buffer[256];
    while (back.size() < data.size()) {
        std::size_t got = 0;
        ASSERT_EQ(s.receive(buffer, sizeof buffer, &got, 0), VO_SOCK_OK);
        back.append(buffer, got);
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(server.handshakes(), 1);
    EXPECT_EQ(s.close(), VO_SOCK_OK);
    EXPECT_EQ(scope.list().count(), 0u);
}

} // namespace
