// A session against the project's test server over loopback: it connects
// through the socket holder, sends a login record and a language request in
// packets, and reads the replies token by token from the pools.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/TDSClientAPI.h"
#include "tds/token/TDSDatatypes.h"
#include "tds/TDSErrorHandler.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace tdstest;

// Puts a text and its length byte into a login record field.
void putField(uint8_t* record, std::size_t at, std::size_t width, std::size_t lengthAt, const char* text)
{
    std::size_t n = std::strlen(text);
    if (n > width)
        n = width;
    std::memcpy(record + at, text, n);
    record[lengthAt] = static_cast<uint8_t>(n);
}

// A TDS 5.0 login record for user "sa" with 512-byte packets.
TDSToken* loginRecord()
{
    auto* t = new TDSToken();
    t->setPacketType(TDS_PKT_LOGIN);
    EXPECT_EQ(t->setBodyLength(568), 0);
    uint8_t* r = t->bodyStart();
    std::memset(r, 0, 568);
    putField(r, 0, 30, 30, "spinehost");
    putField(r, 31, 30, 61, "sa");
    putField(r, 93, 30, 123, "4242");
    const uint8_t representation[] = {3, 1, 6, 10, 9, 1};
    std::memcpy(r + 124, representation, sizeof representation);
    putField(r, 140, 30, 170, "tdsspine");
    putField(r, 171, 30, 201, "127.0.0.1");
    const uint8_t version[] = {5, 0, 0, 0};
    std::memcpy(r + 458, version, 4);
    putField(r, 462, 10, 472, "HALVORNSEN");
    std::memcpy(r + 473, version, 4);
    r[478] = 13;
    r[479] = 17;
    putField(r, 525, 30, 555, "utf8");
    putField(r, 557, 6, 563, "512");
    return t;
}

TDSToken* capabilityRequest()
{
    auto* t = new TDSToken(TDS_TOKEN_CAPABILITY);
    EXPECT_EQ(t->setBodyLength(13), 0);
    const uint8_t body[13] = {1, 11, 0x09, 0x01, 0x87, 0xE9, 0x08, 0x01, 0xBE, 0x49, 0x0C, 0x22, 0x16};
    std::memcpy(t->bodyStart(), body, sizeof body);
    t->setSendFlags(TDS_STATUS_EOM);
    return t;
}

constexpr uint8_t kLoginAck = 0xAD;

// Reads tokens up to the final DONE of the reply, releasing each; answers
// the token bytes in the order read.
std::vector<uint8_t> readReply(TestSession& s)
{
    std::vector<uint8_t> bytes;
    for (int guard = 0; guard < 64; ++guard) {
        TDSToken* t = nullptr;
        int rc = s.communication().readToken(TDS_TIMEOUT_DEFAULT, t, nullptr);
        EXPECT_EQ(rc, 0);
        if (rc != 0 || t == nullptr)
            break;
        uint8_t b = t->tokenByte();
        bytes.push_back(b);
        if (b == TDS_TOKEN_ENVCHANGE) {
            EXPECT_EQ(s.handleEnvChange(t), 0);
        }
        if (b == kLoginAck && t->bodyLength() >= 5)
            std::memcpy(s.tdsVersion, t->bodyStart() + 1, 4);
        bool rowClass = b >= 0xC0 && b <= 0xDF;
        bool finalDone = b == TDS_TOKEN_DONE && (tdsGetInt2(t->bodyStart()) & TDS_DONE_MORE) == 0;
        t->release();
        if (rowClass) {
            // Rows are laid out by their format; the rest of the reply is dropped.
            EXPECT_EQ(s.communication().skipToEndOfMessage(), 0);
            break;
        }
        if (finalDone)
            break;
    }
    return bytes;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(server.start({}, &why)) << why << " (" << TestServer::binaryPath() << ")";
    }
    VoErrorListScope errors;
    TestServer server;
};

TEST_F(SessionTest, ConnectsSendsARequestAndReadsTheReplyTokens)
{
    TestSession s;
    ASSERT_EQ(s.addPrimaryAddress(("127.0.0.1, " + std::to_string(server.port())).c_str()), VO_OK);
    ASSERT_EQ(s.initialize(), 0);
    uint32_t start = 0;
    ASSERT_EQ(s.communication().openSocket(&start, 0), 0);
    ASSERT_NE(s.communication().socket(), nullptr);
    EXPECT_EQ(s.communication().socket()->connected(), 1);

    TDSToken* record = loginRecord();
    ASSERT_EQ(s.communication().writeToken(record), 0);
    TDSToken* cap = capabilityRequest();
    ASSERT_GT(s.communication().sendToken(cap), 0);

    std::vector<uint8_t> login = readReply(s);
    ASSERT_FALSE(login.empty());
    EXPECT_EQ(login.back(), TDS_TOKEN_DONE);
    bool ack = false;
    for (uint8_t b : login)
        ack = ack || b == 0xAD;
    EXPECT_TRUE(ack) << "no LOGINACK";
    EXPECT_NE(s.databaseName, nullptr);
    EXPECT_EQ(s.tdsMajorVersion(), 5);
    EXPECT_EQ(s.errors().count(0), 0u);

    // A language request; the reply starts with its row format.
    for (const char* sql : {"select 1", "select 2"}) {
        uint8_t language[6 + sizeof(const char*)] = {TDS_TOKEN_LANGUAGE};
        tdsPutInt4(language + 1, static_cast<uint32_t>(std::strlen(sql) + 1));
        std::memcpy(language + 6, &sql, sizeof sql);
        ASSERT_EQ(s.communication().writeBytes(language, sizeof language, TDS_PKT_NORMAL), 0);
        ASSERT_GT(s.communication().sendPacket(TDS_STATUS_EOM), 0);
        std::vector<uint8_t> reply = readReply(s);
        ASSERT_GE(reply.size(), 2u) << sql;
        EXPECT_TRUE(reply[0] == 0xEE || reply[0] == 0x61) << std::hex << int(reply[0]);
        EXPECT_EQ(reply.back(), TDS_TOKEN_ROW) << sql;
    }
    EXPECT_EQ(s.errors().count(0), 0u);
    EXPECT_EQ(s.state & TDS_STATE_DEAD, 0u);
    // Tokens went back to their pools and are served from there.
    EXPECT_GE(s.communication().poolCount(TDS_CLASS_DONE), 1u);
    EXPECT_EQ(s.communication().closeSocket(), 0);
}

} // namespace
