// The session object: the call bracket, environment changes, the version
// text, generated names, address lists and reset.
#include "tests/unit/tds/TdsTestUtil.h"

#include "tds/TDSClientAPI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace tdstest;

// Nothing is connected here: the dead bit is set by hand. checkAlive reads it, refuses the
// operation with -1 and posts the error, and finishCall then closes the bracket with one report.
TEST(TDSClientAPITest, ADeadSessionPostsOne1302PerOperation)
{
    VoErrorListScope scope;
    TestSession s;
    EXPECT_EQ(s.checkAlive(), 0);
    s.state |= TDS_STATE_DEAD;
    EXPECT_EQ(s.checkAlive(), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_DEAD_SESSION), 1);
    EXPECT_EQ(s.finishCall(), 0);
    EXPECT_EQ(s.reports, 1);
}

// These values feed other paths: a name counter of 1 makes the first generated name S01000000, and
// a packet size setting of 1 means 512-byte packets.
TEST(TDSClientAPITest, Defaults)
{
    TestSession s;
    EXPECT_EQ(s.rowsPerBlock, 50);
    EXPECT_EQ(s.fetchModeDefault, 1);
    EXPECT_EQ(s.prepareOption, 1);
    EXPECT_EQ(s.packetSizeSetting, 1);
    EXPECT_EQ(s.requestedTdsVersion, 5100);
    EXPECT_EQ(s.nameCounter, 1u);
    EXPECT_EQ(s.communication().reconnectAllowed(), 1);
    EXPECT_EQ(s.communication().receivePacketCount(), 1);
    EXPECT_EQ(s.communication().session(), &s);
}

// A name is S and the counter in eight hex digits, lowest byte first, so 256 (0x00000100) gives 00
// 01 00 00. The counter is used first and stepped afterwards. The buffer needs 10 bytes: the
// letter, eight digits and the terminator.
TEST(TDSClientAPITest, GeneratedNames)
{
    TestSession s;
    char name[10];
    s.makeName(name);
    EXPECT_STREQ(name, "S01000000");
    s.makeName(name);
    EXPECT_STREQ(name, "S02000000");
    s.nameCounter = 256;
    s.makeName(name);
    EXPECT_STREQ(name, "S00010000");
    s.nameCounter = 0xFFFFFFFFu;
    s.makeName(name);
    EXPECT_STREQ(name, "SFFFFFFFF");
    EXPECT_EQ(s.nameCounter, 0u); // wraps without error
}

// In these cases a second byte below 10 gets a trailing zero (5 becomes 50), while 12 stays as it
// is. The last two bytes print plainly, except that 0 prints as 00: 1, 0 gives 100 and 0, 100
// gives 00100. The number takes the first two parts, so 16, 12 is 16.12.
TEST(TDSClientAPITest, ServerVersionText)
{
    struct Case { uint8_t v[4]; const char* text; double number; };
    const Case cases[] = {
        {{12, 5, 1, 0}, "12.50.100", 12.5},
        {{15, 0, 0, 0}, "15.00.0000", 15.0},
        {{15, 7, 0, 100}, "15.70.00100", 15.7},
        {{16, 12, 3, 4}, "16.12.34", 16.12},
    };
    for (const Case& c : cases) {
        TestSession s;
        std::memcpy(s.serverProgramVersion, c.v, 4);
        char text[32];
        double number = 0;
        EXPECT_EQ(s.getServerVersion(text, sizeof text, &number), 0);
        EXPECT_STREQ(text, c.text);
        EXPECT_DOUBLE_EQ(number, c.number);
        // The number alone, without a text buffer.
        number = 0;
        // The number was set back to 0 before this call, so a value left by the call above cannot
        // pass for a result.
        EXPECT_EQ(s.getServerVersion(nullptr, 0, &number), 0);
        EXPECT_DOUBLE_EQ(number, c.number);
    }
}

// An ENVCHANGE token with the given entries (type, new value).
TDSToken* envChange(const Bytes& body)
{
    // The caller owns the token and deletes it once handleEnvChange has returned.
    auto* t = new TDSToken(TDS_TOKEN_ENVCHANGE);
    EXPECT_EQ(t->setBodyLength(static_cast<uint32_t>(body.size())), 0);
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!body.empty())
        std::memcpy(t->bodyStart(), body.data(), body.size());
    return t;
}

// An entry is a type byte, the new value behind its length byte, and the old value behind its own.
// In the first token, 5 introduces pubs2 and 6 introduces master, and it is the new value that the
// session keeps.
TEST(TDSClientAPITest, EnvironmentChanges)
{
    VoErrorListScope scope;
    TestSession s;
    ASSERT_EQ(s.initialize(), 0);
    TDSToken* t = envChange({1, 5, 'p', 'u', 'b', 's', '2', 6, 'm', 'a', 's', 't', 'e', 'r',
                             2, 7, 'f', 'r', 'a', 'n', 'c', 'a', 'i', 0,
                             3, 4, 'u', 't', 'f', '8', 0});
    EXPECT_EQ(s.handleEnvChange(t), 0);
    EXPECT_STREQ(s.databaseName, "pubs2");
    EXPECT_STREQ(s.language, "francai");
    EXPECT_STREQ(s.charset, "utf8");
    delete t;

    // An unlisted type laid out as every change is passed over; the
    // entries around it apply.
    t = envChange({1, 2, 'd', 'b', 0, 9, 1, 'x', 0, 2, 2, 'f', 'r', 0});
    // The unlisted entry is 9, 1, x, 0. Its two length bytes are enough to step over it and land
    // on the language entry behind it.
    EXPECT_EQ(s.handleEnvChange(t), 0);
    EXPECT_STREQ(s.databaseName, "db");
    EXPECT_STREQ(s.language, "fr");
    delete t;
    // An entry that claims more than the body holds.
    t = envChange({1, 40, 'd'});
    // The entry claims 40 bytes where one is left. It fails before the name is touched, so db from
    // the previous token stays.
    EXPECT_EQ(s.handleEnvChange(t), -1);
    EXPECT_STREQ(s.databaseName, "db");
    EXPECT_EQ(countErrors(s, TDS_ERR_MALFORMED_TOKEN), 1);
    delete t;
}

// reset clears what belongs to one login, the user, the password and the state bits. The name
// counter runs on, so the next generated name would be S09000000 and not a repeat of an earlier
// one.
TEST(TDSClientAPITest, ResetKeepsAddressesAndSettings)
{
    VoErrorListScope scope;
    TestSession s;
    ASSERT_EQ(s.addPrimaryAddress("db1,5000"), VO_OK);
    ASSERT_EQ(s.addFailoverAddress("db2,5000"), VO_OK);
    ASSERT_EQ(s.setText(&s.userName, "sa"), VO_OK);
    ASSERT_EQ(s.setText(&s.password, "secret"), VO_OK);
    s.packetSizeSetting = 4;
    s.state = TDS_STATE_LOGGED_IN;
    s.nameCounter = 9;
    s.reset();
    EXPECT_EQ(s.userName, nullptr);
    EXPECT_EQ(s.password, nullptr);
    EXPECT_EQ(s.state, 0u);
    EXPECT_EQ(s.packetSizeSetting, 4);
    EXPECT_EQ(s.nameCounter, 9u);
    ASSERT_EQ(s.primaryAddresses().count(), 1u);
    EXPECT_STREQ(static_cast<const char*>(s.primaryAddresses().at(0)), "db1,5000");
    EXPECT_EQ(s.failoverAddresses().count(), 1u);
}

// Both values of the second argument fail alike, and each call posts its own error, so the count
// rises to 2.
TEST(TDSClientAPITest, OpenSocketWithoutAnAddressPosts1333)
{
    VoErrorListScope scope;
    TestSession s;
    ASSERT_EQ(s.initialize(), 0);
    uint32_t start = 0;
    EXPECT_EQ(s.communication().openSocket(&start, 0), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_NO_ADDRESS), 1);
    EXPECT_EQ(s.communication().openSocket(&start, 1), -1);
    EXPECT_EQ(countErrors(s, TDS_ERR_NO_ADDRESS), 2);
}

// Small settings count units of 512 bytes: 4 gives 2048. From 128 units on, the size stays at 127
// * 512 = 65024. At 512 and above the setting is taken as bytes and rounded down to a multiple of
// 512, so 4000 gives 3584. The value -1 gives 5120.
TEST(TDSClientAPITest, PacketSizeSettings)
{
    struct Case { int32_t setting; uint32_t size; };
    const Case cases[] = {{0, 512},      {1, 512},     {4, 2048},     {63, 32256},     {64, 32768},
                           {127, 65024},  {200, 65024}, {511, 65024},  {512, 512},      {4000, 3584},
                           {65535, 65024}, {-1, 5120}};
    for (const Case& c : cases)
        EXPECT_EQ(TDSCommunication::packetSizeOfSetting(c.setting), c.size) << c.setting;
    VoErrorListScope scope;
    TestSession s;
    s.packetSizeSetting = -1;
    // The setting has to be in place before initialize, which sizes the buffers from it.
    ASSERT_EQ(s.initialize(), 0);
    // Sending holds one packet of 5120 bytes. Receiving rounds up: 32768 / 5120 is 6.4, so 7
    // packets, or 35840 bytes.
    EXPECT_EQ(s.communication().sendCapacity(), 5120u);
    // Room for every packet waiting, up to 32 KB of whole packets.
    EXPECT_EQ(s.communication().receiveCapacity(), 7u * 5120u);
}

} // namespace
