// Login against a scripted server on loopback: the bytes the client sends
// (login record packets, the capability request, the security exchange, the
// negotiation reply) and how each kind of login answer ends the attempt.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/TDSCapability.h"
#include "tds/TDSClientAPI.h"
#include "tds/TDSLogin.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace tdstest;

// ---------------------------------------------------------------------------
// Reply tokens.

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Low byte first, as every multi-byte token field here is written; bits above the sixteenth are
// dropped, so a larger value is cut without notice.
Bytes le16(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// A token with a 2-byte length.
Bytes token16(uint8_t b, const Bytes& body)
{
    // The length counts the body only, not the token byte or the two length bytes: an 11-byte body
    // gives 0B 00.
    return cat({{b}, le16(static_cast<uint32_t>(body.size())), body});
}

Bytes loginAck(uint8_t status)
{
    return token16(0xAD, cat({{status, 5, 0, 0, 0, 3}, text("srv"), {15, 7, 0, 0}}));
}

// DONE has no length field: it is always nine bytes, the token, a 2-byte status and six zero
// bytes. The tests use status 2 for an error and 0x10 for a DONE with a count.
Bytes done(uint16_t status)
{
    return cat({{0xFD}, le16(status), le16(0), le32(0)});
}

Bytes eed(int32_t number, uint8_t severity)
{
    const std::string message = "message " + std::to_string(number);
    // The text, server name and empty procedure name each carry their own length, and the outer
    // length must cover them all. For 4017 the text is "message 4017", 12 bytes, and the body
    // comes to 36.
    return token16(0xE5, cat({le32(static_cast<uint32_t>(number)), {1, severity, 5}, text("ZZZZZ"), {0, 0, 0},
                              le16(static_cast<uint32_t>(message.size())), text(message), {3}, text("srv"), {0},
                              le16(1)}));
}

// The closing 0 is the length of an empty old value. envChange(1, "pubs") gives E3 07 00 01 04
// "pubs" 00. The value length is one byte, so a value must stay below 256 bytes.
Bytes envChange(uint8_t type, const std::string& value)
{
    return token16(0xE3, cat({{type, static_cast<uint8_t>(value.size())}, text(value), {0}}));
}

// Unlike the token16 kinds, this token has a 1-byte length, and the 3 covers the status and the
// 2-byte id: msgToken(1, 5) gives 65 03 01 05 00.
Bytes msgToken(uint8_t status, uint16_t id)
{
    return cat({{0x65, 3, status}, le16(id)});
}

// A PARAMFMT of one VARBINARY(255) parameter.
Bytes varbinaryFormat()
{
    // In order: parameter count 1, no name, status 0, four bytes of user type, type 0x25, greatest
    // length 255, no locale.
    return token16(0xEC, {1, 0, 0, 0, 0, 0, 0, 0, 0x25, 0xFF, 0});
}

// PARAMS carries no total length; a reader finds its end from the value's own 1-byte length. That
// byte limits the value to 255 bytes.
Bytes varbinaryParams(const Bytes& value)
{
    return cat({{0xD7, static_cast<uint8_t>(value.size())}, value});
}

// Needed for AnswerCase, whose tokens sit in a vector: reply() takes an initializer_list, which
// cannot be made from one.
Bytes join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& b : parts)
        all.insert(all.end(), b.begin(), b.end());
    return all;
}

// A whole reply message in one packet.
Bytes reply(std::initializer_list<Bytes> tokens)
{
    return packet(TDS_PKT_REPLY, TDS_STATUS_EOM, cat(tokens));
}

// ---------------------------------------------------------------------------
// The scripted server: for each connection it accepts, it reads one client
// message per planned reply and answers it; then it closes the connection.

using Message = Bytes; // the packets of one client message, headers included

// The script runs on its own thread, which alone writes m_received while it lives. Tests read the
// messages through received(), which joins the thread first, so no lock is needed.
class ScriptServer {
public:
    // The outer vector has one entry for each expected connection, the inner one an answer for
    // each client message. An empty answer means that the message is read and nothing is sent.
    explicit ScriptServer(std::vector<std::vector<Bytes>> plan) : m_plan(std::move(plan)) {}
    ~ScriptServer()
    {
        // The join comes before the close, so that the thread never polls or accepts on a
        // descriptor already given back to the system.
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }

    // The port stays 0 in the bind, so the system picks a free one and getsockname reads it back.
    // Listening starts before the thread does, so a client may connect at once and wait in the
    // backlog.
    bool start()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        m_port = ntohs(a.sin_port);
        // Must happen before the thread starts: serve() indexes this vector without growing it. A
        // connection that never comes keeps an empty list.
        m_received.resize(m_plan.size());
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    std::string address() const { return "127.0.0.1," + std::to_string(m_port); }
    // Waits for the script to end; the messages each connection received.
    const std::vector<std::vector<Message>>& received()
    {
        // After the first call the thread is no longer joinable, so later calls return the same
        // messages at once. The client socket should be closed beforehand, or the thread may still
        // be waiting for another message.
        if (m_thread.joinable())
            m_thread.join();
        return m_received;
    }

private:
    // One client message: packets up to the one with the end-of-message bit.
    static bool readMessage(int fd, Message& out)
    {
        for (;;) {
            Bytes header = readExactly(fd, 8);
            if (header.size() != 8)
                return false;
            // The length is high byte first, unlike the token fields, and counts the header too:
            // 02 00 is 512, which leaves 504 bytes of payload.
            const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
            // A length under 8 would wrap round in the unsigned subtraction below and ask for a
            // huge payload. Turning it down here also lets payloadOf and headersOf rely on moving
            // forward with each packet.
            if (length < 8)
                return false;
            Bytes payload = readExactly(fd, length - 8);
            if (payload.size() != length - 8)
                return false;
            // Headers are kept in the message, so that tests can check packet types, lengths and
            // numbering as well as the payload.
            out.insert(out.end(), header.begin(), header.end());
            out.insert(out.end(), payload.begin(), payload.end());
            if ((header[1] & TDS_STATUS_EOM) != 0)
                return true;
        }
    }

    void serve()
    {
        for (std::size_t c = 0; c < m_plan.size(); ++c) {
            pollfd p{m_listen, POLLIN, 0};
            // Gives up after five seconds without a client, so a test whose login never connects
            // ends instead of hanging in the join. The remaining planned connections are dropped
            // as well.
            if (::poll(&p, 1, 5000) <= 0)
                return;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            for (const Bytes& answer : m_plan[c]) {
                Message m;
                // The client closed early or sent a broken packet. The partial message is not
                // recorded, and the script goes on to the next planned connection.
                if (!readMessage(fd, m))
                    break;
                m_received[c].push_back(m);
                if (!answer.empty())
                    writeAll(fd, answer);
            }
            ::close(fd);
        }
    }

    std::vector<std::vector<Bytes>> m_plan;
    std::vector<std::vector<Message>> m_received;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

// The payload bytes of a message, headers taken out.
Bytes payloadOf(const Message& m)
{
    Bytes out;
    std::size_t at = 0;
    // Steps from header to header by the packet length. For packets of 512 and 89 bytes, at goes
    // 0, 512, 601, and the payload is 504 + 81 = 585 bytes.
    while (at + 8 <= m.size()) {
        const std::size_t length = (static_cast<std::size_t>(m[at + 2]) << 8) | m[at + 3];
        out.insert(out.end(), m.begin() + static_cast<long>(at + 8), m.begin() + static_cast<long>(at + length));
        at += length;
    }
    return out;
}

// The packet headers of a message.
std::vector<Bytes> headersOf(const Message& m)
{
    std::vector<Bytes> out;
    std::size_t at = 0;
    while (at + 8 <= m.size()) {
        out.emplace_back(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + 8));
        at += (static_cast<std::size_t>(m[at + 2]) << 8) | m[at + 3];
    }
    return out;
}

// Holds one session with plain login fields and, after connect(), the messages of its single
// connection. Tests change the session's settings before calling connect(), which initializes it
// and logs in.
class LoginScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.setText(&s.userName, "sa");
        s.setText(&s.password, "pw");
        s.setText(&s.hostName, "scripthost");
        s.setText(&s.charset, "iso_1");
    }
    // Connects to a scripted server of one connection; answers tdsConnect's
    // result and keeps the messages the server received.
    int connect(std::vector<Bytes> replies)
    {
        ScriptServer server({std::move(replies)});
        EXPECT_TRUE(server.start());
        EXPECT_EQ(s.addPrimaryAddress(server.address().c_str()), VO_OK);
        EXPECT_EQ(s.initialize(), 0);
        int rc = s.tdsConnect(1, 0);
        // Closing the client end first lets a server thread that still waits for a message see the
        // end of the stream, so the join in received() can finish.
        s.communication().closeSocket();
        // Copied, because the server and its lists go away when this function returns.
        received = server.received()[0];
        return rc;
    }

    // Declared ahead of the session so that it is built first and destroyed last, and is there for
    // the session's whole life.
    VoErrorListScope errors;
    TestSession s;
    std::vector<Message> received;
};

// The length 0x000E is 14: bitmap type 1, its size 12 and twelve bitmap bytes. With the token byte
// and the length, the request is 17 bytes.
const Bytes kCapabilityRequest = {0xE2, 0x0E, 0x00, 0x01, 0x0C, 0x60, 0x09, 0x01, 0x87,
                                  0xE9, 0x08, 0x01, 0xBE, 0x49, 0x0C, 0x22, 0x16};

TEST_F(LoginScriptTest, LoginMessageIsARecordPacketAndASecondPacketWithTheCapabilities)
{
    s.packetSizeSetting = 4;
    ASSERT_EQ(connect({reply({loginAck(5), done(0)})}), 0);
    ASSERT_EQ(received.size(), 1u);
    const Message& m = received[0];
    // The login record is 568 bytes. The first packet is full at 512 and carries 504 of them; the
    // second has an 8-byte header, the other 64 and the 17 capability bytes, 89 in all. The
    // message is 601 bytes.
    ASSERT_EQ(m.size(), 512u + 8 + 64 + kCapabilityRequest.size());
    std::vector<Bytes> headers = headersOf(m);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0], (Bytes{2, 0, 0x02, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(headers[1], (Bytes{2, 1, 0x00, 89, 0, 0, 0, 0}));
    Bytes payload = payloadOf(m);
    ASSERT_EQ(payload.size(), TDS_LOGIN_RECORD_SIZE + kCapabilityRequest.size());
    // The record names the wanted packet size as decimal text: setting 4 gives "2048", though the
    // login itself still travels in 512-byte packets.
    EXPECT_EQ(std::string(payload.begin() + 557, payload.begin() + 561), "2048");
    EXPECT_EQ(Bytes(payload.begin() + TDS_LOGIN_RECORD_SIZE, payload.end()), kCapabilityRequest);
    EXPECT_NE(s.state & TDS_STATE_LOGGED_IN, 0u);
}

TEST_F(LoginScriptTest, SmallPacketsCarryTheLoginAndAskForThemInTheCapabilities)
{
    s.packetSizeSetting = 0;
    ASSERT_EQ(connect({reply({loginAck(5), done(0)})}), 0);
    ASSERT_EQ(received.size(), 1u);
    std::vector<Bytes> headers = headersOf(received[0]);
    ASSERT_EQ(headers.size(), 2u);
    // Byte 6 of the header numbers the packets 1 and 2 here, while the login with setting 4 leaves
    // it 0 in both.
    EXPECT_EQ(headers[0], (Bytes{2, 0, 0x02, 0x00, 0, 0, 1, 0}));
    EXPECT_EQ(headers[1], (Bytes{2, 1, 0x00, 8 + 64 + 17, 0, 0, 2, 0}));
    Bytes payload = payloadOf(received[0]);
    EXPECT_EQ(std::string(payload.begin() + 557, payload.begin() + 560), "512");
    Bytes capability = kCapabilityRequest;
    // With 512-byte packets the request differs from the usual one in a single bit, 0x80 of the
    // third bitmap byte (0x01 becomes 0x81).
    capability[7] = 0x81;
    EXPECT_EQ(Bytes(payload.begin() + TDS_LOGIN_RECORD_SIZE, payload.end()), capability);
}

TEST_F(LoginScriptTest, Utf8SessionSendsTheResponseBitmapToo)
{
    s.setText(&s.charset, "Utf8");
    ASSERT_EQ(connect({reply({loginAck(5), done(0)})}), 0);
    Bytes payload = payloadOf(received.at(0));
    // Two bitmaps of 2 + 12 bytes each make 28, after the token byte and the 2-byte length.
    ASSERT_EQ(payload.size(), TDS_LOGIN_RECORD_SIZE + 3 + 28);
    Bytes capability(payload.begin() + TDS_LOGIN_RECORD_SIZE, payload.end());
    EXPECT_EQ(Bytes(capability.begin(), capability.begin() + 3), (Bytes{0xE2, 28, 0}));
    // Compared from byte 3 on, since the length in front has changed from 14 to 28 while the first
    // bitmap must stay the same.
    EXPECT_EQ(Bytes(capability.begin() + 3, capability.begin() + 17),
              Bytes(kCapabilityRequest.begin() + 3, kCapabilityRequest.end()));
    EXPECT_EQ(Bytes(capability.begin() + 17, capability.end()), (Bytes{2, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// How each login answer ends the attempt.
struct AnswerCase {
    const char* name;
    std::vector<Bytes> tokens;
    // What tdsConnect must return: 0 when logged in, -1 when the attempt failed.
    int result;
    std::vector<int32_t> codes; // error codes posted, in any order
};

TEST_F(LoginScriptTest, OnlyAnAcceptedLoginAckLogsIn)
{
    // Statuses 0, 1 and 5 accept; 2 and 9 fail without an error record, and 6 posts a refusal. An
    // error DONE undoes an accepted LOGINACK unless message 4017 came too, and 4017 alone does not
    // log in. Messages 5701 and 5703 leave no record, whereas 2401 is posted and the login still
    // succeeds.
    const AnswerCase cases[] = {
        {"DONE alone", {done(0)}, -1, {}},
        {"LOGINACK 2 is no acceptance", {loginAck(2), done(0)}, -1, {}},
        {"LOGINACK above 7", {loginAck(9), done(0)}, -1, {}},
        {"refused, then a clean DONE", {loginAck(6), done(0)}, -1, {TDS_ERR_LOGIN_REFUSED}},
        {"status 0", {loginAck(0), done(0)}, 0, {}},
        {"status 1 and a counted DONE", {loginAck(1), done(0x10)}, 0, {}},
        {"security status without a security session", {loginAck(0x85), done(0)}, -1, {}},
        {"4017 rescues an error DONE", {eed(4017, 10), loginAck(5), done(2)}, 0, {TDS_ERR_SERVER_MESSAGE}},
        {"4017 without LOGINACK", {eed(4017, 10), done(2)}, -1, {TDS_ERR_SERVER_MESSAGE}},
        {"error DONE", {loginAck(5), done(2)}, -1, {}},
        {"notices dropped", {eed(5701, 10), eed(5703, 10), loginAck(5), done(0)}, 0, {}},
        {"other messages posted", {eed(2401, 10), loginAck(5), done(0)}, 0, {TDS_ERR_SERVER_MESSAGE}},
        {"4024 on an explicit size", {eed(4024, 16), loginAck(6), done(2)}, -1,
         {TDS_ERR_SERVER_MESSAGE, TDS_ERR_LOGIN_REFUSED}},
        {"unexpected token", {loginAck(5), {0x79, 0, 0, 0, 0}, done(0)}, -1, {}},
        {"ENVCHANGE of an unknown kind passed over", {envChange(9, "x"), loginAck(5), done(0)}, 0, {}},
        {"malformed ENVCHANGE", {token16(0xE3, {9, 5, 'x'}), loginAck(5), done(0)}, -1, {TDS_ERR_MALFORMED_TOKEN}},
        {"event notice ignored", {loginAck(5), token16(0xA2, {1, 2, 3}), done(0)}, 0, {}},
        {"environment applied", {envChange(1, "pubs"), loginAck(5), done(0)}, 0, {}},
        {"answer ends without DONE", {loginAck(5)}, -1, {TDS_ERR_MALFORMED_TOKEN}},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each row, so that errors and state bits of one answer cannot count in
        // the next.
        TestSession session;
        session.setText(&session.userName, "sa");
        // This is the explicit size that the 4024 row speaks of; it applies to every row.
        session.packetSizeSetting = 2;
        ScriptServer server({{packet(TDS_PKT_REPLY, TDS_STATUS_EOM, join(c.tokens))}});
        ASSERT_TRUE(server.start());
        ASSERT_EQ(session.addPrimaryAddress(server.address().c_str()), VO_OK);
        ASSERT_EQ(session.initialize(), 0);
        EXPECT_EQ(session.tdsConnect(1, 0), c.result);
        // The total must match as well as each code, so an extra error fails the row even when all
        // the listed ones are found.
        EXPECT_EQ(session.errors().count(0), c.codes.size());
        for (int32_t code : c.codes)
            EXPECT_EQ(countErrors(session, code), 1) << code;
        // A failed login must not mark the session dead; only the socket is dropped, as checked
        // below.
        EXPECT_EQ(session.state & TDS_STATE_DEAD, 0u);
        if (c.result == 0) {
            EXPECT_NE(session.state & TDS_STATE_LOGGED_IN, 0u);
        } else {
            EXPECT_EQ(session.state & TDS_STATE_LOGGED_IN, 0u);
            EXPECT_EQ(session.communication().socket()->connected(), 0);
        }
        session.communication().closeSocket();
        server.received();
    }
}

TEST_F(LoginScriptTest, EnvironmentChangesOfTheLoginAreKept)
{
    // One change comes before the LOGINACK and one after it; both must take effect. Type 1 sets
    // the database and type 4 the packet size.
    ASSERT_EQ(connect({reply({envChange(1, "pubs"), loginAck(5), envChange(4, "1024"), done(0)})}), 0);
    ASSERT_NE(s.databaseName, nullptr);
    EXPECT_STREQ(s.databaseName, "pubs");
    // The text "1024" ends up in two places: as setting 2 in the session and as a byte count in
    // the communication object.
    EXPECT_EQ(s.packetSizeSetting, 2);
    EXPECT_EQ(s.communication().packetSize(), 1024u);
    EXPECT_EQ(s.serverProgramVersion[0], 15);
    EXPECT_EQ(s.tdsMajorVersion(), 5);
}

TEST_F(LoginScriptTest, HaSessionIdKeepsAtMostItsSixBytes)
{
    // Parameters without a message or format token before them are taken as the HA session id.
    // Here twelve bytes arrive and the last six must be dropped, not written past the field.
    const Bytes longId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(connect({reply({varbinaryParams(longId), loginAck(5), done(0)})}), 0);
    EXPECT_EQ(Bytes(s.haSessionId, s.haSessionId + 6), Bytes(longId.begin(), longId.begin() + 6));
    EXPECT_EQ(s.negotiationMessage, nullptr);
}

TEST_F(LoginScriptTest, ShortHaSessionIdIsPaddedWithZeros)
{
    // Filled with a nonzero pattern first, so that the zeros expected after 7, 8, 9 can only come
    // from the login itself.
    std::memset(s.haSessionId, 0xEE, sizeof s.haSessionId);
    ASSERT_EQ(connect({reply({varbinaryParams({7, 8, 9}), loginAck(5), done(0)})}), 0);
    EXPECT_EQ(Bytes(s.haSessionId, s.haSessionId + 6), (Bytes{7, 8, 9, 0, 0, 0}));
}

TEST_F(LoginScriptTest, NegotiationTokensAreSentBackAsReceived)
{
    const Bytes msg = msgToken(1, 5);
    const Bytes format = varbinaryFormat();
    const Bytes params = varbinaryParams({0xCA, 0xFE, 0xBA, 0xBE});
    // Status 7 asks for another round: the client answers the first reply with a second message,
    // and only the 5 in the second reply logs in.
    ASSERT_EQ(connect({reply({loginAck(7), msg, format, params, done(0)}), reply({loginAck(5), done(0)})}), 0);
    ASSERT_EQ(received.size(), 2u);
    std::vector<Bytes> headers = headersOf(received[1]);
    ASSERT_EQ(headers.size(), 1u);
    // The answer goes out as a normal packet, not as a second login packet.
    EXPECT_EQ(headers[0][0], TDS_PKT_NORMAL);
    EXPECT_EQ(headers[0][1], TDS_STATUS_EOM);
    // The three tokens return byte for byte, but the LOGINACK does not; a DONE of nine bytes with
    // all fields zero closes the message.
    EXPECT_EQ(payloadOf(received[1]), cat({msg, format, params, {0xFD, 0, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(s.negotiationMessage, nullptr);
    EXPECT_NE(s.state & TDS_STATE_LOGGED_IN, 0u);
    EXPECT_EQ(s.errors().count(0), 0u);
}

TEST_F(LoginScriptTest, BrokenFirstAddressDoesNotStopTheSecond)
{
    ScriptServer broken({{Bytes{}}});   // reads the login, then closes
    ScriptServer good({{reply({loginAck(5), done(0)})}});
    ASSERT_TRUE(broken.start());
    ASSERT_TRUE(good.start());
    ASSERT_EQ(s.addPrimaryAddress(broken.address().c_str()), VO_OK);
    ASSERT_EQ(s.addPrimaryAddress(good.address().c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    EXPECT_EQ(s.tdsConnect(1, 0), 0);
    // The index counts from 0, so 1 is the second address, the one that answered.
    EXPECT_EQ(s.primaryIndex, 1u);
    EXPECT_EQ(s.state & TDS_STATE_DEAD, 0u);
    EXPECT_NE(s.state & TDS_STATE_LOGGED_IN, 0u);
    s.communication().closeSocket();
    // One message on each server shows that the login was sent once to each address, with no retry
    // on the broken one.
    EXPECT_EQ(broken.received()[0].size(), 1u);
    EXPECT_EQ(good.received()[0].size(), 1u);
}

TEST_F(LoginScriptTest, FailoverListsRefusingToo)
{
    // The primary and both failover addresses refuse: 1320 three times and
    // 1336 naming the second failover host.
    ScriptServer a({{reply({loginAck(6), done(2)})}});
    ScriptServer b({{reply({loginAck(6), done(2)})}});
    ScriptServer c({{reply({loginAck(6), done(2)})}});
    ASSERT_TRUE(a.start() && b.start() && c.start());
    ASSERT_EQ(s.addPrimaryAddress(a.address().c_str()), VO_OK);
    ASSERT_EQ(s.addFailoverAddress(b.address().c_str()), VO_OK);
    std::string third = "localhost," + c.address().substr(c.address().find(',') + 1);
    ASSERT_EQ(s.addFailoverAddress(third.c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    EXPECT_EQ(s.tdsConnect(1, 0), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_LOGIN_REFUSED), 3);
    TDSErrorRecord* e = findError(s, TDS_ERR_FAILOVER_EXHAUSTED);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->getNativeErrorText(), "localhost");
    // HA bytes: 1 on the primary, 7 on the later attempts of the connect.
    EXPECT_EQ(payloadOf(a.received()[0].at(0))[516], TDS_HA_FAILOVER_LIST);
    EXPECT_EQ(payloadOf(b.received()[0].at(0))[516], TDS_HA_RESUME);
    EXPECT_EQ(payloadOf(c.received()[0].at(0))[516], TDS_HA_RESUME);
}

// A security provider that hands out a fixed first token.
class FakeSecurity : public TDSSecurityServices {
public:
    int setTarget(const char* principal) override
    {
        // Kept in the static string, because the login gets its provider from the factory and the
        // test never holds that object.
        target() = principal;
        return 0;
    }
    int nextToken(const uint8_t*, uint32_t, uint8_t* output, uint32_t room, uint32_t* outputLength,
                  int* continueNeeded) override
    {
        static const char token[] = "TOKEN-1234";
        // sizeof counts the closing zero byte, so the token is 11 - 1 = 10 bytes long. Too little
        // room answers nonzero with nothing written.
        if (room < sizeof token - 1)
            return 1;
        std::memcpy(output, token, sizeof token - 1);
        *outputLength = sizeof token - 1;
        *continueNeeded = 0;
        return 0;
    }
    // One string shared by all instances; it keeps its value from test to test until setTarget
    // runs again.
    static std::string& target()
    {
        static std::string t;
        return t;
    }
};

TDSSecurityServices* makeFakeSecurity(const char*)
{
    return new FakeSecurity();
}

class SecurityLoginTest : public LoginScriptTest {
protected:
    void SetUp() override
    {
        LoginScriptTest::SetUp();
        // The factory is a global setting, and the setter returns the one it replaces. TearDown
        // puts that back, so later tests do not get the fake, even when a test stops early or sets
        // another factory itself.
        previous = tdsSetSecurityFactory(makeFakeSecurity);
        s.securitySession = 1;
        s.servicePrincipalName = "svc/dbhost";
        s.packetSizeSetting = 4;
    }
    void TearDown() override { tdsSetSecurityFactory(previous); }
    TDSSecurityFactory previous = nullptr;
};

TEST_F(SecurityLoginTest, SecurityExchangeFollowsTheCapabilitiesInSmallPackets)
{
    // Status 0x85 is accepted here because the session asked for security; the same status in
    // OnlyAnAcceptedLoginAckLogsIn fails.
    ASSERT_EQ(connect({reply({loginAck(0x85), done(0)})}), 0);
    EXPECT_EQ(FakeSecurity::target(), "svc/dbhost");
    EXPECT_EQ(s.packetSizeSetting, 4);
    const Message& m = received.at(0);
    // The setting stays 4, yet no packet of the login may pass 512 bytes, including those that
    // carry the security tokens.
    for (const Bytes& h : headersOf(m)) {
        EXPECT_EQ(h[0], TDS_PKT_LOGIN);
        EXPECT_LE((static_cast<std::size_t>(h[2]) << 8) | h[3], 512u);
    }
    Bytes payload = payloadOf(m);
    // SetUp did give "sa" and "pw", so zeros here mean that a security session leaves both out of
    // the record.
    EXPECT_EQ(payload[61], 0);  // no user name
    EXPECT_EQ(payload[92], 0);  // no password
    EXPECT_EQ(payload[514], TDS_SECURITY_SESSION);
    // Five parameters. Four entries take 9 bytes, and the 0xE1 one takes 12 because its greatest
    // length has four bytes: 2 + 4 * 9 + 12 = 50, the length at the front.
    const Bytes format = {0xEC, 50, 0, 5, 0,
                          0, 0, 0, 0, 0, 0, 0x26, 4, 0,
                          0, 0, 0, 0, 0, 0, 0x26, 4, 0,
                          0, 0, 0, 0, 0, 0, 0x25, 0xFF, 0,
                          0, 0, 0, 0, 0, 0, 0xE1, 0xFF, 0xFF, 0xFF, 0x7F, 0,
                          0, 0, 0, 0, 0, 0, 0x26, 4, 0};
    // Values follow the order of the format. INTN and VARBINARY values have a 1-byte length, the
    // LONGBINARY token a 4-byte one, here 10 for "TOKEN-1234".
    const Bytes params = cat({{0xD7, 4}, le32(50), {4}, le32(1),
                              {12, 0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x87, 0x01, 0x04, 0x06, 0x06},
                              le32(10), text("TOKEN-1234"), {4}, le32(1)});
    EXPECT_EQ(Bytes(payload.begin() + TDS_LOGIN_RECORD_SIZE, payload.end()),
              cat({kCapabilityRequest, {0x65, 3, 1, 11, 0}, format, params}));
}

TEST_F(SecurityLoginTest, ServersSecurityTokensAreReadByTheirFormatAndSentBack)
{
    const Bytes msg = msgToken(1, 11);
    // INTN(4) and LONGBINARY parameters.
    const Bytes format = token16(0xEC, {2, 0, 0, 0, 0, 0, 0, 0, 0x26, 4, 0, 0, 0, 0, 0, 0, 0, 0xE1,
                                        0xFF, 0xFF, 0, 0, 0});
    // The two lengths have different widths, 1 byte for the integer and 4 for "REPLY", so only the
    // format tells where the 15 bytes end. Reading it wrongly would lose the DONE that follows.
    const Bytes params = cat({{0xD7, 4}, le32(7), le32(5), text("REPLY")});
    // 0x87 and 0x85 play the part that 7 and 5 play in a plain login: one more round, then
    // acceptance.
    ASSERT_EQ(connect({reply({loginAck(0x87), msg, format, params, done(0)}), reply({loginAck(0x85), done(0)})}),
              0);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(payloadOf(received[1]), cat({msg, format, params, {0xFD, 0, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_EQ(s.errors().count(0), 0u);
}

TEST_F(SecurityLoginTest, MissingPrincipalOrProviderFailsWithADiagnostic)
{
    s.servicePrincipalName = "";
    EXPECT_EQ(connect({reply({loginAck(0x85), done(0)})}), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_NO_PRINCIPAL), 1);

    // The second half needs its own session, as s has already been through a failed login; the
    // fixture's security fields must be set again by hand.
    TestSession other;
    other.securitySession = 1;
    other.servicePrincipalName = "svc/dbhost";
    // With no factory there is no provider to make, which posts a different error from the missing
    // principal. TearDown restores the earlier factory.
    tdsSetSecurityFactory(nullptr);
    ScriptServer server({{reply({loginAck(0x85), done(0)})}});
    ASSERT_TRUE(server.start());
    ASSERT_EQ(other.addPrimaryAddress(server.address().c_str()), VO_OK);
    ASSERT_EQ(other.initialize(), 0);
    EXPECT_EQ(other.tdsConnect(1, 0), -1);
    EXPECT_EQ(countErrors(other, TDS_ERR_INVALID), 1);
    other.communication().closeSocket();
}

TEST(SecurityExchangeTest, NoProviderAnswersMinusOne)
{
    TestSession s;
    const uint8_t token[1] = {1};
    // Calls the exchange directly, without a connection or a login: a null provider must give -1
    // before anything needs the socket.
    EXPECT_EQ(tdsExchangeSecuritySession(s, nullptr, token, 1, TDS_PKT_LOGIN), -1);
}

} // namespace
