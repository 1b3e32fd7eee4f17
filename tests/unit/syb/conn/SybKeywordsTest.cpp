// The server-specific connection keywords: defaults, long and short forms,
// the cut-at-non-digit numbers, flags, the work station fall-backs, the
// fixed narrow fields and the errors (values not taken, 1244, 1245, 1246, 1249).
#include "base/api/BaseApi.h"
#include "base/baseconn.h"
#include "base/conn/BaseKeywords.h"
#include "base/diag/BaseResource.h"
#include "tests/support/OdbcIniFixture.h"
#include "syb/conn/SybConnection.h"
#include "tests/support/SybConnectionFixture.h"
#include "vo/VoError.h"
#include "vo/text/VoValueParser.h"

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

namespace {

// Runs connection strings through the value parser and the connection's keyword reader, then looks
// at the settings, addresses and flags left on the connection. The tests go through read() for the
// message number, or readText() when the wording itself matters. Both work on the fixture's one
// connection, so a test that reads several strings also checks that a later read replaces what an
// earlier one left. The resource library is held for the whole suite because the message texts
// come from it.
class SybKeywords : public SybConnectionTest {
protected:
    // The texts come from the resource library beside the driver.
    static void SetUpTestSuite()
    {
        // The path is given before the library is acquired, so that it is known by the time the
        // texts are loaded.
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseResourceAcquire();
    }
    static void TearDownTestSuite() { baseResourceRelease(); }
    // Reads the driver's keywords from a connection string; the message
    // number of the last error (0 none).
    uint16_t read(const char16_t* text)
    {
        VoErrorListScope scope;
        VoValueParserW parser(VoSubStringW(text), u';', nullptr, 0);
        parser.addWordChars(u"_.()");
        EXPECT_EQ(parser.parse(), VO_OK);
        VoStatus st = conn->readDriverAttributesW(&parser);
        VoError* e = scope.list().peekLast();
        uint16_t number = e != nullptr ? e->messageNumber() : 0;
        // Ties the status to the error list: success must come with no message and failure with
        // one. Callers can therefore check the number alone.
        EXPECT_EQ(st == VO_OK, number == 0) << std::string(text, text + std::char_traits<char16_t>::length(text));
        return number;
    }
    // The text of the last error a read posts ("" when it posts none).
    std::u16string readText(const char16_t* text)
    {
        VoErrorListScope scope;
        VoValueParserW parser(VoSubStringW(text), u';', nullptr, 0);
        parser.addWordChars(u"_.()");
        EXPECT_EQ(parser.parse(), VO_OK);
        // The status is left unchecked because only the text is wanted here; read() is where
        // status and message are compared.
        conn->readDriverAttributesW(&parser);
        VoError* e = scope.list().peekLast();
        return e != nullptr ? std::u16string(e->getTextW()) : u"";
    }
    // A null pointer gets a text of its own, so a missing value is not mistaken for an empty one.
    static std::u16string str(const char16_t* t) { return t != nullptr ? std::u16string(t) : u"<null>"; }
};

TEST_F(SybKeywords, DefaultsOfAnEmptyString)
{
    ASSERT_EQ(read(u""), 0);
    const SybConnSettings& s = conn->settings;
    EXPECT_EQ(s.arraySize, 50);
    EXPECT_EQ(s.optimizePrepare, 1);
    EXPECT_EQ(s.cursorCacheSize, 1);
    EXPECT_EQ(s.selectMethod, 0);
    EXPECT_EQ(s.packetSize, 0);
    EXPECT_EQ(s.enableSpColumnTypes, 1);
    EXPECT_EQ(s.describeOutputParamsAsInOut, 1);
    EXPECT_EQ(s.clientTdsVersion, 5100);
    EXPECT_EQ(s.tightlyCoupledTransactions, 1);
    EXPECT_EQ(s.truncateTimeTypeFractions, 1);
    EXPECT_EQ(s.truncateOversizedColumnValues, 1);
    EXPECT_EQ(s.describeUtf8AsUnicode, 1);
    EXPECT_EQ(s.useAlternateMetadata, 1u);
    // The connection keeps its own active copy of this setting, and reading the keywords must fill
    // both.
    EXPECT_EQ(conn->useAlternateMetadataActive, 1u);
    EXPECT_EQ(s.bulkLoadBufferSize, 32768u);
    EXPECT_EQ(s.numReceivePackets, 4);
    EXPECT_EQ(s.numSendPackets, 2);
    EXPECT_EQ(s.encryptPassword, 0);
    EXPECT_EQ(str(s.networkLibraryName), u"Winsock");
    EXPECT_EQ(conn->addresses.count(), 0u);
    EXPECT_EQ(s.gssClient[0], 0);
}

TEST_F(SybKeywords, ValuesByLongAndShortFormAndTheirRules)
{
    // AuthenticationMethod and SM are cut at the first character that is not a digit, so "1 -
    // Encrypt Password" and "1x" both give 1. A word such as yes counts as 1 for a flag.
    ASSERT_EQ(read(u"NA=db.example,5000;DB=sales;AS=10;AuthenticationMethod=1 - Encrypt Password;PE=0;"
                   u"REPB=1;TTTF=yes;TOCV=0;SM=1x;WKID=station;GSSClient=native;CS=utf8;LANG=us_english"),
              0);
    const SybConnSettings& s = conn->settings;
    ASSERT_EQ(conn->addresses.count(), 1u);
    EXPECT_STREQ(static_cast<SybServerAddress*>(conn->addresses.at(0))->address, "db.example,5000");
    EXPECT_EQ(str(conn->currentDatabase.terminated()), u"sales");
    EXPECT_EQ(s.arraySize, 10);
    EXPECT_EQ(s.authenticationMethod, 1);
    EXPECT_EQ(s.encryptPassword, 1);       // PasswordEncryption=0 does not clear it
    // The one keyword REPB fills both of these fields.
    EXPECT_EQ(s.raiserrorBehavior, 1);
    EXPECT_EQ(s.raiserrorPositionBehavior, 1);
    EXPECT_EQ(s.truncateTimeTypeFractions, 1);
    EXPECT_EQ(s.truncateOversizedColumnValues, 0);
    // TOCV is kept twice, in the settings and as a bit in the framework's flags, and the two must
    // agree.
    EXPECT_EQ(conn->flags2 & BASE_CONN2_TRUNCATE_OVERSIZED, 0u);
    EXPECT_EQ(s.selectMethod, 1);
    EXPECT_EQ(str(s.workStationId), u"station");
    // The value native is stored as an empty name, the same state as the default.
    EXPECT_EQ(s.gssClient[0], 0);
    EXPECT_EQ(str(s.charset), u"utf8");

    // WKID is absent this time, so HostName supplies the work station, and "station" from the read
    // before must not survive. With no AuthenticationMethod given, PasswordEncryption=1 is enough
    // to turn encryption on.
    ASSERT_EQ(read(u"HostName=fromhost;PasswordEncryption=1;TTTF=0"), 0);
    EXPECT_EQ(str(conn->settings.workStationId), u"fromhost");
    EXPECT_EQ(conn->settings.encryptPassword, 1);
    EXPECT_EQ(conn->settings.truncateTimeTypeFractions, 0);

    // A name too long for its narrow field is cut without an error: 300 characters become 255,
    // which leaves a byte for the terminator of a 256-byte field.
    std::u16string longName = u"SPN=" + std::u16string(300, u'k') + u";GSSC=libgssapi.so";
    ASSERT_EQ(read(longName.c_str()), 0);
    EXPECT_EQ(std::string(conn->settings.servicePrincipalName).size(), 255u);
    EXPECT_STREQ(conn->settings.gssClient, "libgssapi.so");
}

// Addresses from the connection string or profile reach the connection as
// UTF-8 (a unit was once cut to its low byte: "h\u00F6st" became "h\xF6st",
// "\u0445" became "E"); the room is counted in bytes.
TEST_F(SybKeywords, AddressesAreKeptAsUtf8)
{
    // The third case holds half of a surrogate pair, which has no UTF-8 form and becomes U+FFFD,
    // the bytes EF BF BD. Its literals are split before the b because b is a hex digit and would
    // otherwise be read as part of the escape.
    struct Case {
        const char16_t* text;
        const char* address;
        const char* failover;
    } const cases[] = {
        {u"NA=h\u00F6st.example,5000", "h\xC3\xB6st.example,5000", nullptr},
        {u"NA=\u0445\u043E\u0441\u0442,4100;FNA=\u00E9,1", "\xD1\x85\xD0\xBE\xD1\x81\xD1\x82,4100", "\xC3\xA9,1"},
        {u"NA=a\xD800" u"b,1", "a\xEF\xBF\xBD" "b,1", nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(read(c.text), 0);
        // The count stays 1 on every turn of the loop, so each read must empty the list before it
        // adds its own address.
        ASSERT_EQ(conn->addresses.count(), 1u);
        EXPECT_STREQ(static_cast<SybServerAddress*>(conn->addresses.at(0))->address, c.address);
        ASSERT_EQ(conn->failoverAddresses.count(), c.failover != nullptr ? 1u : 0u);
        if (c.failover != nullptr) {
            EXPECT_STREQ(static_cast<SybServerAddress*>(conn->failoverAddresses.at(0))->address, c.failover);
        }
    }
    // 600 units that need 1200 bytes do not fit the 1024-byte room.
    std::u16string wide = u"NA=" + std::u16string(600, u'\u00E9') + u",5000";
    EXPECT_EQ(read(wide.c_str()), SYB_MSG_ADDRESS_TOO_LONG);
    // The longest address that fits: 509 letters of two bytes are 1018, and ",5000" adds 5, which
    // gives 1023 and leaves the last of the 1024 bytes for the terminator.
    std::u16string fits = u"NA=" + std::u16string(509, u'\u00E9') + u",5000";
    ASSERT_EQ(read(fits.c_str()), 0);
    EXPECT_EQ(std::strlen(static_cast<SybServerAddress*>(conn->addresses.at(0))->address), 1023u);
}

// What the connection sets in the framework's words at construction, and
// what DistributedTransactionModel chooses.
TEST_F(SybKeywords, ConstructionFlagsQuotesAndTheTransactionModel)
{
    // Checked before any read, so these bits can only come from the construction of the
    // connection. The top two bits must still be clear, because the transaction model is chosen
    // when the keywords are read.
    EXPECT_EQ(conn->flags & 0x3810400u, 0x3810400u);
    EXPECT_EQ(conn->flags2 & 0x1041B400u, 0x1041B400u);
    EXPECT_EQ(conn->flags & 0xC0000000u, 0u);
    EXPECT_EQ(str(conn->outerJoinStopKeyword.terminated()), u"COMPUTE");
    EXPECT_EQ(conn->escapeQuoteChars[0], u'\'');
    EXPECT_EQ(conn->escapeQuoteChars[1], u'"');
    EXPECT_EQ(conn->escapeQuoteChars[2], u'[');

    ASSERT_EQ(read(u""), 0);
    // Exactly one of the top two bits is set after a read: the high one by default, the other with
    // DTM=1. Changing the model must clear the old bit, and the lock flag goes with it.
    EXPECT_EQ(conn->flags & 0xC0000000u, 0x80000000u);
    EXPECT_EQ(conn->flags2 & BASE_CONN2_LOCK_WHILE_ENLISTED, BASE_CONN2_LOCK_WHILE_ENLISTED);
    ASSERT_EQ(read(u"DTM=1"), 0);
    EXPECT_EQ(conn->flags & 0xC0000000u, 0x40000000u);
    EXPECT_EQ(conn->flags2 & BASE_CONN2_LOCK_WHILE_ENLISTED, 0u);
    // Reading keywords twice must leave the bits set at construction as they were.
    EXPECT_EQ(conn->flags & 0x3810400u, 0x3810400u);
}

// Every number keyword is checked against its own field's range.
TEST_F(SybKeywords, NumbersKeepToTheirFieldsRanges)
{
    // The cases sit on the edges of each field: 65535 for ArraySize, -2147483648 for the signed
    // MPAIB and 4294967295 for the unsigned UAM, with the next value refused for the last two. A
    // plain number may have blanks and a plus sign, as in " +2 ", but a choice such as SM must
    // start with its digit, so +1 is refused there while "1 - Direct" is taken.
    struct Case {
        const char16_t* text;
        uint16_t message;
    } const cases[] = {
        {u"ArraySize=65535", 0},
        {u"MPAIB=-5", 0},
        {u"MPAIB=-2147483648", 0},
        {u"MPAIB=-2147483649", BASE_MSG_KEYWORD_VALUE},
        {u"PS=2147483648", BASE_MSG_KEYWORD_VALUE},
        {u"UAM=4294967295", 0},
        {u"UAM=4294967296", BASE_MSG_KEYWORD_VALUE},
        {u"BLBUFS=-1", BASE_MSG_KEYWORD_VALUE},
        {u"CCS=-1", BASE_MSG_KEYWORD_VALUE},
        {u"CCS= +2 ", 0},
        {u"SM=+1", BASE_MSG_KEYWORD_VALUE},
        {u"SM=7", BASE_MSG_KEYWORD_VALUE},
        {u"SM=1 - Direct", 0},
        {u"OP=3", 0},
        {u"OP=4", BASE_MSG_KEYWORD_VALUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.text), c.message) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // What a user reads names the keyword, the value and what it takes.
    EXPECT_EQ(readText(u"ArraySize=-5"),
              u"The value \"-5\" of the keyword ArraySize is not valid: it takes a whole number from 0 to 65535");
    EXPECT_EQ(readText(u"PacketSize=abc"), u"The value \"abc\" of the keyword PacketSize is not valid: it takes a "
                                           u"whole number from -2147483648 to 2147483647");
    EXPECT_EQ(readText(u"SelectMethod=7"),
              u"The value \"7\" of the keyword SelectMethod is not valid: it takes 0 (server cursors) or 1 (direct)");
    // Being accepted is not enough: the sign and the full 32 bits must also arrive in the
    // settings.
    ASSERT_EQ(read(u"MPAIB=-5;UAM=4294967295;SM=1"), 0);
    EXPECT_EQ(conn->settings.maximumParametersAllowedInBatches, -5);
    EXPECT_EQ(conn->settings.useAlternateMetadata, 4294967295u);
    EXPECT_EQ(conn->settings.selectMethod, 1);
}

TEST_F(SybKeywords, Errors)
{
    // An empty number and one with text behind it are errors for ArraySize, unlike the choice
    // keywords, which are cut at the first non-digit. An address needs a host, a comma and a port
    // from 1 to 65535, with blanks allowed around either part. AuthenticationMethod=2 reads well
    // as a number but names no accepted method, so it gets a message of its own. Giving both an
    // address and a server name is refused as a conflict.
    struct Case {
        const char16_t* text;
        uint16_t message;
    } const cases[] = {
        {u"PS=99999999999", BASE_MSG_KEYWORD_VALUE},
        {u"ArraySize=70000", BASE_MSG_KEYWORD_VALUE},
        {u"ArraySize=", BASE_MSG_KEYWORD_VALUE},
        {u"AS=12 rows", BASE_MSG_KEYWORD_VALUE},
        {u"AuthenticationMethod=x", BASE_MSG_KEYWORD_VALUE},
        {u"AuthenticationMethod=2", SYB_MSG_AUTHENTICATION_METHOD},
        {u"NA=h,1;NLN=NamedPipes", SYB_MSG_NAMED_PIPES},
        {u"NA=127.0.0.1", BASE_MSG_KEYWORD_VALUE},
        {u"NA=dbhost:5000", BASE_MSG_KEYWORD_VALUE},
        {u"NA=dbhost,", BASE_MSG_KEYWORD_VALUE},
        {u"NA=dbhost,0", BASE_MSG_KEYWORD_VALUE},
        {u"NA=dbhost,65536", BASE_MSG_KEYWORD_VALUE},
        {u"NA=,5000", BASE_MSG_KEYWORD_VALUE},
        {u"NA= dbhost , 5000 ", 0},
        {u"NA=h,1;FNA=k", BASE_MSG_KEYWORD_VALUE},
        {u"NA=h,1;SRVR=myserver", SYB_MSG_INTERFACES_WITH_ADDRESS},
        {u"SRVR=myserver;IF=/nonexistent/sql.ini", SYB_MSG_INTERFACES_FILE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.text), c.message) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // The string used the short form NA, but the message names the keyword by its long form.
    EXPECT_EQ(readText(u"NA=dbhost:5000"), u"The value \"dbhost:5000\" of the keyword NetworkAddress is not valid: "
                                           u"it takes host,port: the port after a comma, as in dbhost,5000");
    // Here 1100 one-byte letters pass the 1024-byte room, so the address is reported as too long
    // and not as malformed.
    std::u16string longAddress = u"NA=" + std::u16string(1100, u'h') + u",5000";
    EXPECT_EQ(read(longAddress.c_str()), SYB_MSG_ADDRESS_TOO_LONG);
    // The mode is set on the connection itself, not through a keyword. The same string is refused
    // while the mode is 1 and accepted once it is back to 0, so the refusal comes from the
    // combination and not from the failover address.
    conn->failoverMode = 1;
    EXPECT_EQ(read(u"NA=h,1;FNA=k,2"), SYB_MSG_FAILOVER_ADDRESS_WITH_MODE);
    conn->failoverMode = 0;
    EXPECT_EQ(read(u"NA=h,1;FNA=k,2"), 0);
    EXPECT_EQ(conn->failoverAddresses.count(), 1u);
}

} // namespace
