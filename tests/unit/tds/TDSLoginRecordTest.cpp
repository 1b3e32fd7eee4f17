// The login record and the capability request as built: field by field, the
// packet-size text, the HA bytes, the password rules, the TDS 4.x form, the
// host part of an address, and the golden bytes of the CAPABILITY token.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/TDSCapability.h"
#include "tds/TDSClientAPI.h"
#include "tds/token/TDSControlToken.h"
#include "tds/TDSLogin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using namespace tdstest;

// Reads a text whose length is stored in a separate byte. In most fields that byte follows a
// 30-byte area, as with text at 0 and length at 30, but it may also come first, as with 204 and
// 203. Padding is not checked.
std::string field(const uint8_t* r, std::size_t at, std::size_t lengthAt)
{
    return std::string(reinterpret_cast<const char*>(r + at), r[lengthAt]);
}

// The range excludes its end: 62 to 93 covers a 30-byte field and its length byte at 92. An empty
// range counts as zero.
bool allZero(const uint8_t* r, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (r[i] != 0)
            return false;
    return true;
}

// Gives each test a session with complete login settings, so a test changes only what it is about
// and then calls build(). The fixture owns the built token. A body pointer from build() is
// therefore good only until the next build().
class LoginRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s.setText(&s.userName, "appuser");
        s.setText(&s.password, "secret");
        s.setText(&s.hostName, "clienthost");
        s.setText(&s.applicationName, "recordtest");
        s.setText(&s.language, "us_english");
        s.setText(&s.charset, "iso_1");
        // The record must carry only the host part of this, without the comma, blank and port.
        ASSERT_EQ(s.addPrimaryAddress("dbhost.example, 5000"), VO_OK);
    }
    void TearDown() override
    {
        if (token != nullptr)
            token->release();
    }
    // Builds the record; answers its body (null on failure).
    const uint8_t* build(int32_t version = 5100, int useFailover = 0)
    {
        if (token != nullptr)
            token->release();
        // Cleared before the call so that a failed build yields null, and so that TearDown cannot
        // release the old token a second time.
        token = nullptr;
        rc = tdsBuildLoginRecord(s, version, &token, useFailover);
        return token != nullptr ? token->bodyStart() : nullptr;
    }

    VoErrorListScope errors;
    TestSession s;
    TDSToken* token = nullptr;
    int rc = 0;
};

TEST_F(LoginRecordTest, FiveZeroRecordCarriesEveryField)
{
    // Settings this small count units of 512 bytes, so 4 must appear as the text 2048 at offset
    // 557.
    s.packetSizeSetting = 4;
    const uint8_t* r = build();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(token->tokenByte(), 0);
    EXPECT_EQ(token->packetType(), TDS_PKT_LOGIN);
    EXPECT_EQ(token->wireLength(), TDS_LOGIN_RECORD_SIZE);
    EXPECT_EQ(field(r, 0, 30), "clienthost");
    EXPECT_EQ(field(r, 31, 61), "appuser");
    EXPECT_EQ(field(r, 62, 92), "secret");
    EXPECT_EQ(field(r, 93, 123), std::to_string(getpid()));
    const uint8_t representation[] = {3, 1, 6, 10, 9, 1};
    EXPECT_EQ(std::memcmp(r + 124, representation, 6), 0);
    EXPECT_TRUE(allZero(r, 130, 140));
    EXPECT_EQ(field(r, 140, 170), "recordtest");
    EXPECT_EQ(field(r, 171, 201), "dbhost.example");
    // Remote-password block: no server name, the password, block length.
    EXPECT_EQ(r[202], 0);
    EXPECT_EQ(field(r, 204, 203), "secret");
    // The block length counts the six password bytes and two length bytes, the empty server name's
    // at 202 and the password's at 203.
    EXPECT_EQ(r[457], 6 + 2);
    const uint8_t version[] = {5, 1, 0, 0};
    EXPECT_EQ(std::memcmp(r + 458, version, 4), 0);
    EXPECT_EQ(field(r, 462, 472), "HALVORNSEN");
    EXPECT_EQ(std::memcmp(r + 473, version, 4), 0);
    EXPECT_EQ(r[477], 0);
    EXPECT_EQ(r[478], 13);
    EXPECT_EQ(r[479], 17);
    EXPECT_EQ(field(r, 480, 510), "us_english");
    EXPECT_EQ(r[511], 0);
    EXPECT_EQ(r[514], 0);
    EXPECT_EQ(r[516], TDS_HA_NONE);
    EXPECT_TRUE(allZero(r, 517, 525));
    EXPECT_EQ(field(r, 525, 555), "iso_1");
    EXPECT_EQ(field(r, 557, 563), "2048");
    EXPECT_TRUE(allZero(r, 564, 568));
}

TEST_F(LoginRecordTest, TdsVersionBytesFollowTheRequestedVersion)
{
    struct Case {
        int32_t version;
        uint8_t bytes[4];
    };
    // Each decimal digit becomes one byte, so 4950 gives 4 9 5 0. The value 7000 is not passed
    // through but gets the bytes of 4600.
    const Case cases[] = {
        {5100, {5, 1, 0, 0}}, {5000, {5, 0, 0, 0}}, {4950, {4, 9, 5, 0}}, {4600, {4, 6, 0, 0}}, {7000, {4, 6, 0, 0}},
    };
    for (const Case& c : cases) {
        const uint8_t* r = build(c.version);
        ASSERT_NE(r, nullptr) << c.version;
        EXPECT_EQ(std::memcmp(r + 458, c.bytes, 4), 0) << c.version;
        // The version stands in the record twice, and both places must agree.
        EXPECT_EQ(std::memcmp(r + 473, c.bytes, 4), 0) << c.version;
    }
}

TEST_F(LoginRecordTest, TextsAreCutToTheirFieldWidth)
{
    const std::string forty(40, 'u');
    s.setText(&s.userName, forty.c_str());
    // One byte over the width is the smallest overrun: uncut, it would already reach the length
    // byte at offset 30.
    s.setText(&s.hostName, std::string(31, 'h').c_str());
    const uint8_t* r = build();
    ASSERT_NE(r, nullptr);
    // The length must be cut along with the text. A 40 here would make a reader run on into the
    // password field.
    EXPECT_EQ(r[61], 30);
    EXPECT_EQ(field(r, 31, 61), std::string(30, 'u'));
    EXPECT_EQ(r[30], 30);
    EXPECT_EQ(r[31], 'u'); // the host text did not run into the user field
}

TEST_F(LoginRecordTest, PasswordOfThirtyBytesFitsAndALongerOneIsRefused)
{
    const std::string thirty(30, 'p');
    s.setText(&s.password, thirty.c_str());
    const uint8_t* r = build();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(field(r, 62, 92), thirty);
    EXPECT_EQ(field(r, 204, 203), thirty);
    // 30 password bytes and the two length bytes.
    EXPECT_EQ(r[457], 32);

    // 31 is the first length refused. 253 would just fill the remote block (offsets 204 to 456,
    // block length 255) but not the 30-byte password field, and 300 does not even fit a one-byte
    // length.
    for (std::size_t n : {31u, 253u, 300u}) {
        // Without this, findError could find the record left by an earlier pass.
        s.errors().clear();
        const std::string longer(n, 'p');
        s.setText(&s.password, longer.c_str());
        EXPECT_EQ(build(), nullptr) << n;
        EXPECT_EQ(rc, -1);
        TDSErrorRecord* e = findError(s, TDS_ERR_PASSWORD_TOO_LONG);
        ASSERT_NE(e, nullptr) << n;
        ASSERT_NE(e->getNativeErrorText(), nullptr);
        // The native text names the limit, not the length that was given.
        EXPECT_STREQ(e->getNativeErrorText(), "30");
    }
    // The 4.x form carries the password in clear too: the same rule.
    EXPECT_EQ(build(4000), nullptr);
    // Sent encrypted, the password does not travel in the record.
    s.encryptPassword = 1;
    // The 300-byte password is still set here, so it is the encryption setting alone that lets the
    // build succeed.
    EXPECT_NE(build(), nullptr);
}

TEST_F(LoginRecordTest, EncryptedPasswordLeavesThePasswordFieldsEmpty)
{
    s.encryptPassword = 1;
    const uint8_t* r = build();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(allZero(r, 62, 93));
    // The whole remote block stays zero, including its length at 457, which would be 2 for an
    // empty password in clear.
    EXPECT_TRUE(allZero(r, 202, 458));
    EXPECT_EQ(r[514], TDS_SECURITY_ENCRYPTED_PASSWORD);
    EXPECT_EQ(field(r, 31, 61), "appuser");
}

TEST_F(LoginRecordTest, SecuritySessionSendsNeitherUserNorPassword)
{
    s.securitySession = 1;
    // With a security session a null user name is accepted; without one the same null makes the
    // build fail.
    s.setText(&s.userName, nullptr);
    const uint8_t* r = build();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(allZero(r, 31, 93));
    EXPECT_TRUE(allZero(r, 202, 458));
    EXPECT_EQ(r[514], TDS_SECURITY_SESSION);
}

TEST_F(LoginRecordTest, MissingArgumentsAreRefused)
{
    // With nowhere to put the token, the call answers the error code itself. The refusals below
    // answer -1.
    EXPECT_EQ(tdsBuildLoginRecord(s, 5100, nullptr, 0), TDS_ERR_INVALID);
    EXPECT_EQ(countErrors(s, TDS_ERR_INVALID), 1);
    s.setText(&s.userName, nullptr);
    EXPECT_EQ(build(), nullptr);
    EXPECT_EQ(rc, -1);
    s.setText(&s.userName, "");
    EXPECT_EQ(build(), nullptr);
    EXPECT_EQ(rc, -1);
    // The user name is restored so that the index alone can cause the next refusal.
    s.setText(&s.userName, "appuser");
    s.primaryIndex = 1; // past the only primary address
    EXPECT_EQ(build(), nullptr);
    EXPECT_EQ(rc, -1);
}

TEST_F(LoginRecordTest, PacketSizeTextIsWhatTheBuffersHold)
{
    struct Case {
        int32_t setting;
        const char* text;
    };
    // Settings from 1 to 511 count 512-byte units: 100 gives 51200. From 512 on they are bytes,
    // rounded down to a multiple of 512: 4000 gives 7 * 512 = 3584. Both are capped at 127 * 512 =
    // 65024. 0 gives 512 and -1 gives 5120.
    const Case cases[] = {
        {0, "512"},      {1, "512"},      {4, "2048"},     {10, "5120"},     {63, "32256"},
        {64, "32768"},   {100, "51200"},  {511, "65024"},  {512, "512"},     {1000, "512"},
        {2048, "2048"},  {4000, "3584"},  {32767, "32256"}, {40000, "39936"}, {65535, "65024"},
        {999999, "65024"}, {1000000, "65024"}, {INT32_MAX, "65024"}, {-1, "5120"},
    };
    for (const Case& c : cases) {
        // Room enough for the longest result, five digits and the terminator.
        char text[8];
        std::size_t n = tdsLoginPacketSizeText(c.setting, text);
        EXPECT_STREQ(text, c.text) << c.setting;
        EXPECT_EQ(n, std::strlen(c.text)) << c.setting;
        // Never more than the buffers of that setting hold.
        EXPECT_LE(static_cast<uint32_t>(std::atoi(text)), TDSCommunication::packetSizeOfSetting(c.setting));
    }
    s.packetSizeSetting = 1000000;
    const uint8_t* r = build();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(field(r, 557, 563), "65024");
    EXPECT_TRUE(allZero(r, 564, 568));
    EXPECT_EQ(s.packetSizeSetting, 1000000); // left for the server's answer
}

TEST_F(LoginRecordTest, NegativePacketSizeAsksFor5120AndMarksTheDefault)
{
    s.packetSizeSetting = -1;
    const uint8_t* r = build();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(field(r, 557, 563), "5120");
    // The negative setting is replaced in the session by 10, which is 10 * 512 = 5120, whereas an
    // oversized one is left as it was.
    EXPECT_EQ(s.packetSizeSetting, 10);
    EXPECT_NE(s.failoverState & TDS_FAILOVER_SIZE_BY_DEFAULT, 0u);
}

TEST_F(LoginRecordTest, HaLoginByteFollowsTheListAndTheAttempt)
{
    const uint8_t* r = build();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[516], TDS_HA_NONE);

    // Having a failover address is enough to change the byte, even when the login goes to the
    // primary server.
    ASSERT_EQ(s.addFailoverAddress("\\\\pipehost\\pipe\\query"), VO_OK);
    r = build();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[516], TDS_HA_FAILOVER_LIST);

    const uint8_t id[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    std::memcpy(s.haSessionId, id, 6);
    // With no earlier login record, a failover attempt has no session to resume, so the id set
    // above must not be sent.
    s.loginRecordBuilt = 0;
    r = build(5100, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[516], TDS_HA_RESUME_FIRST);
    EXPECT_TRUE(allZero(r, 517, 523));
    // The failover attempt names the failover host, taken here from a pipe path.
    EXPECT_EQ(field(r, 171, 201), "pipehost");

    // Now a record counts as built before, so the same call asks to resume and sends the six id
    // bytes at 517 to 522.
    s.loginRecordBuilt = 1;
    r = build(5100, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r[516], TDS_HA_RESUME);
    EXPECT_EQ(std::memcmp(r + 517, id, 6), 0);
    EXPECT_EQ(r[523], 0);
}

TEST_F(LoginRecordTest, FourXFormDiffersWhereItShould)
{
    s.encryptPassword = 1; // ignored by the 4.x form
    s.securitySession = 1; // likewise
    const uint8_t* r = build(4200);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(token->wireLength(), TDS_LOGIN_RECORD_SIZE_4X);
    // The 4.x form writes the process id as eight hex digits, where the 5.x form uses decimal:
    // 4660 becomes 00001234.
    char process[16];
    std::snprintf(process, sizeof process, "%08x", static_cast<unsigned>(getpid()));
    EXPECT_EQ(field(r, 93, 123), process);
    EXPECT_EQ(field(r, 31, 61), "appuser");
    // The password goes in clear despite encryptPassword being set above.
    EXPECT_EQ(field(r, 62, 92), "secret");
    EXPECT_TRUE(allZero(r, 202, 458));
    EXPECT_TRUE(allZero(r, 458, 462));
    EXPECT_EQ(field(r, 462, 472), "OLEDB");
    EXPECT_TRUE(allZero(r, 473, 477));
    EXPECT_EQ(r[478], 13);
    EXPECT_EQ(field(r, 480, 510), "us_english");
    EXPECT_EQ(r[511], 1);
    EXPECT_TRUE(allZero(r, 512, 528));

    // securitySession is still 1, yet it does not excuse a missing user name as it does in the 5.x
    // form.
    s.setText(&s.userName, nullptr);
    EXPECT_EQ(build(4000), nullptr); // the user name is required
}

TEST(LoginAddressTest, HostPartOfAnAddress)
{
    struct Case {
        const char* address;
        const char* host;
    };
    // The host ends at the comma and loses the blanks around it. After two leading backslashes it
    // runs to the next backslash or to the end. An address with nothing before the comma gives an
    // empty host.
    const Case cases[] = {
        {"dbhost,5000", "dbhost"},   {" dbhost , 5000", "dbhost"}, {"10.0.0.7", "10.0.0.7"},
        {"\\\\pipehost\\pipe\\sql", "pipehost"}, {"\\\\lonely", "lonely"}, {"", ""}, {",5000", ""},
    };
    for (const Case& c : cases) {
        char host[64];
        EXPECT_EQ(tdsAddressHost(c.address, host, sizeof host), std::strlen(c.host)) << c.address;
        EXPECT_STREQ(host, c.host) << c.address;
    }
    char small[4];
    // The result is cut to leave room for the terminator, and the answer is the length written, 3,
    // not the 12 of the full name.
    EXPECT_EQ(tdsAddressHost("longhostname,1", small, sizeof small), 3u);
    EXPECT_STREQ(small, "lon");
    // Filled beforehand, so the check shows that a null address still writes an empty string.
    char none[8] = "x";
    EXPECT_EQ(tdsAddressHost(nullptr, none, sizeof none), 0u);
    EXPECT_STREQ(none, "");
}

class CapabilityRequestTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (token != nullptr)
            token->release();
    }
    VoErrorListScope errors;
    TestSession s;
    // Released by TearDown, unless a test hands it on and sets this to null.
    TDSToken* token = nullptr;
};

TEST_F(CapabilityRequestTest, RequestBitmapGoldenBytes)
{
    ASSERT_EQ(tdsBuildCapabilityToken(s, tdsLoginRequestBitmap, nullptr, &token), 0);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->refCount(), 1u);
    // Bits 93 and 94 (0x60 of the first byte): bigdatetime and bigtime.
    const uint8_t golden[] = {0xE2, 0x0E, 0x00, 0x01, 0x0C, 0x60, 0x09, 0x01, 0x87, 0xE9,
                              0x08, 0x01, 0xBE, 0x49, 0x0C, 0x22, 0x16};
    // 17 bytes: the token byte, a two-byte length stored low byte first, and a body of 14, which
    // is type 1, size 12 and the 12 bitmap bytes.
    ASSERT_EQ(token->wireLength(), sizeof golden);
    EXPECT_EQ(std::memcmp(token->buffer(), golden, sizeof golden), 0);
}

TEST_F(CapabilityRequestTest, ResponseBitmapMakesTheBody28Bytes)
{
    ASSERT_EQ(tdsBuildCapabilityToken(s, tdsLoginRequestBitmap, tdsLoginResponseBitmap, &token), 0);
    ASSERT_NE(token, nullptr);
    // Two groups of a type byte, a size byte and 12 bitmap bytes make 28, so the response group
    // starts at 14 and its bitmap at 16.
    EXPECT_EQ(token->bodyLength(), 28u);
    const uint8_t* b = token->bodyStart();
    EXPECT_EQ(b[14], TDS_CAP_RESPONSE);
    EXPECT_EQ(b[15], 12);
    EXPECT_TRUE(allZero(b, 16, 28));
}

TEST_F(CapabilityRequestTest, MissingArgumentsPost1321)
{
    EXPECT_EQ(tdsBuildCapabilityToken(s, tdsLoginRequestBitmap, nullptr, nullptr), TDS_ERR_INVALID);
    EXPECT_EQ(tdsBuildCapabilityToken(s, nullptr, nullptr, &token), TDS_ERR_INVALID);
    // A refused call leaves the output pointer alone.
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(countErrors(s, TDS_ERR_INVALID), 2);
}

TEST_F(CapabilityRequestTest, ServerCapabilityBitsAreReadFromTheRequestBitmap)
{
    EXPECT_EQ(tdsHasServerCapability(s, 59), 0u); // no server token yet
    uint8_t request[TDS_CAPABILITY_BITMAP_SIZE] = {};
    // The bitmap runs from the highest bits down, with bits 0 to 7 in the last byte. Bit 59 is
    // 0x08 in byte 11 - 7 = 4, and bit 83 is 0x08 in byte 11 - 10 = 1.
    request[11 - 59 / 8] |= 1u << (59 % 8);
    request[11 - 83 / 8] |= 1u << (83 % 8);
    uint8_t response[TDS_CAPABILITY_BITMAP_SIZE];
    std::memset(response, 0xFF, sizeof response); // response bits do not count
    ASSERT_EQ(tdsBuildCapabilityToken(s, request, response, &token), 0);
    s.setServerCapability(token);
    // The session now holds this reference, so the fixture must not release it as well.
    token = nullptr;
    EXPECT_NE(tdsHasServerCapability(s, 59), 0u);
    // Bit 51 has the same mask as 59 but lies in the next byte, so a byte index off by one would
    // show here.
    EXPECT_EQ(tdsHasServerCapability(s, 51), 0u);
    // Numbers outside the 96 bits of the bitmap answer 0, as does a negative one.
    EXPECT_EQ(tdsHasServerCapability(s, 200), 0u);
    EXPECT_EQ(tdsHasServerCapability(s, -1), 0u);
    tdsStoreServerCapabilityFlags(s);
    // The flag keeps the masked bit, 0x08 here, so test it for nonzero and not for 1.
    EXPECT_EQ(s.serverCapabilityFlags[TDS_SCAP_WIDE_TOKENS], 1u << (59 % 8));
    EXPECT_EQ(s.serverCapabilityFlags[TDS_SCAP_LONG_NAMES], 1u << (83 % 8));
    for (int i : {TDS_SCAP_BIT_65, TDS_SCAP_DATE, TDS_SCAP_TIME, TDS_SCAP_UNICHAR, TDS_SCAP_UNITEXT,
                  TDS_SCAP_UINT2, TDS_SCAP_UINT4, TDS_SCAP_UINT8, TDS_SCAP_BIGINT})
        EXPECT_EQ(s.serverCapabilityFlags[i], 0u) << i;
    s.setServerCapability(nullptr);
    // The flags are a stored copy, so they are stored again after the token is dropped; without a
    // token they become 0.
    tdsStoreServerCapabilityFlags(s);
    EXPECT_EQ(s.serverCapabilityFlags[TDS_SCAP_WIDE_TOKENS], 0u);
}

} // namespace
