// The connect path against the in-memory fake driver: SQLConnectW,
// SQLDriverConnectW with its output string and SAVEFILE, SQLBrowseConnectW
// level by level, SQLDisconnect and SQLNativeSqlW.
#include "base/api/BaseApi.h"
#include "base/diag/BaseResource.h"
#include "base/conn/BaseSetup.h"
#include "tests/support/BaseFakeDriver.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives the connection entry points of the ODBC API through real environment and connection
// handles, while a connection factory supplies an in-memory object in place of a server link. The
// fixture installs that factory, allocates both handles for each test and takes them down again.
// Tests then act from two sides: they call the public functions and read return codes, output
// strings and diagnostics, and they reach into the fake object to set failures or check its
// counters and fields. The factory and the setup services are process-wide, so each test has to
// leave them reset.
SQLWCHAR* w(const char16_t* text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text));
}

std::u16string str(const SQLWCHAR* text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

class BaseConn : public ::testing::Test {
protected:
    // The factory is installed before either handle exists, so whichever later call creates the
    // connection object gets the fake one. The ASSERT macros stop here if an allocation fails.
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(fakeConnectionFactory);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    // The connection handle goes before the environment that owns it. Several tests end while
    // still connected, and the free must succeed then too. Clearing both global hooks keeps the
    // next test from reaching this test's factory or its local setup object.
    void TearDown() override
    {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
        baseSetSetupServices(nullptr);
    }
    // The unchecked cast holds only because SetUp registered the factory that makes this type. The
    // tests call it after a first connect or browse call on the handle.
    FakeConnection* fake() { return static_cast<FakeConnection*>(baseStubOf(dbc)->currentConnection); }
    // Runs one connect without prompting and keeps the reported length in outLength for the
    // caller. The buffer is fixed at 256 characters, so outMax must not exceed that; a smaller
    // value tests truncation. The length starts at -1 so that a call that never writes it can be
    // told from one that reports 0.
    SQLRETURN driverConnect(const char16_t* in, std::u16string* outText = nullptr, SQLSMALLINT outMax = 256)
    {
        SQLWCHAR out[256] = {};
        SQLSMALLINT len = -1;
        SQLRETURN r = SQLDriverConnectW(dbc, nullptr, w(in), SQL_NTS, out, outMax, &len, SQL_DRIVER_NOPROMPT);
        if (outText != nullptr)
            *outText = str(out);
        outLength = len;
        return r;
    }
    // Reads one diagnostic record of the connection handle, counted from 1, and gives "none" when
    // there is no such record. Call it right after the function under test, because the next ODBC
    // call on the handle replaces its diagnostics.
    std::u16string state(SQLSMALLINT record = 1, std::u16string* text = nullptr)
    {
        SQLWCHAR s[6] = {};
        SQLWCHAR message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, record, s, &native, message, 512, &len)))
            return u"none";
        if (text != nullptr)
            *text = str(message);
        return str(s);
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    SQLSMALLINT outLength = 0;
};

// Both connects must use the same object, so its counters run on to 2 while the per-connection
// data, such as the user name, is emptied by the disconnect in between.
TEST_F(BaseConn, ConnectDisconnectAndConnectAgainOnOneObject)
{
    ASSERT_EQ(SQLConnectW(dbc, w(u"nosuchdsn"), SQL_NTS, w(u"me"), SQL_NTS, w(u"pw"), SQL_NTS), SQL_SUCCESS);
    FakeConnection* first = fake();
    EXPECT_TRUE(first->connected);
    EXPECT_TRUE(first->isConnected());
    EXPECT_EQ(std::u16string(first->userId.text(), first->userId.length()), u"me");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_FALSE(first->connected);
    EXPECT_TRUE(first->userId.isEmpty());
    EXPECT_NE(first->flags & BASE_CONN_NOT_CONNECTED, 0u);

    ASSERT_EQ(SQLConnectW(dbc, w(u"nosuchdsn"), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(fake(), first);
    EXPECT_EQ(first->connects, 2);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(first->disconnects, 2);
}

TEST_F(BaseConn, FailedConnectLeavesTheObjectReadyForAnotherAttempt)
{
    // This first round trip makes the fake object exist, so that failConnect can be set on it
    // before the attempt that has to fail.
    ASSERT_EQ(driverConnect(u"DRIVER={fake};HOST=h"), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    fake()->failConnect = true;
    EXPECT_EQ(driverConnect(u"DRIVER={fake};HOST=h"), SQL_ERROR);
    EXPECT_EQ(state(), u"08001");
    EXPECT_FALSE(fake()->isConnected());
    // The parsed string of the failed attempt must be gone, so the next connect starts from its
    // own input.
    EXPECT_EQ(fake()->parsedString, nullptr);
    fake()->failConnect = false;
    EXPECT_EQ(driverConnect(u"DRIVER={fake};HOST=h"), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(fake()->host.text(), fake()->host.length()), u"h");
}

TEST_F(BaseConn, OutputStringNamesUidAndPwdAndQuotesWhatNeedsIt)
{
    std::u16string out;
    ASSERT_EQ(driverConnect(u"DRIVER={fake};LOGONID=me;PASSWORD={se;c}}ret};HOST=h", &out), SQL_SUCCESS)
        << std::string(out.begin(), out.end());
    // The aliases LOGONID and PASSWORD come back as UID and PWD, after the other keywords. The
    // password se;c}ret needs braces for its semicolon, and its closing brace is doubled inside
    // them.
    EXPECT_EQ(out, u"DRIVER={fake};HOST=h;UID=me;PWD={se;c}}ret}");
    EXPECT_EQ(outLength, static_cast<SQLSMALLINT>(out.size()));
    EXPECT_EQ(std::u16string(fake()->password.text(), fake()->password.length()), u"se;c}ret");

    // The output reads back to the same password.
    VoValueParserW back(VoSubStringW(out.data(), out.size()), u';', nullptr, 0);
    ASSERT_EQ(back.addWordChars(u"_.()"), VO_OK);
    ASSERT_EQ(back.parse(), VO_OK);
    VoStringW pwd;
    ASSERT_EQ(VoValueParserW::unquoteValue(*back.getValue(u"PWD"), pwd), VO_OK);
    EXPECT_EQ(std::u16string(pwd.text(), pwd.length()), u"se;c}ret");
}

TEST_F(BaseConn, OutputStringIsCutWithAWarningAndItsFullLength)
{
    std::u16string out;
    // A buffer of 10 holds 9 characters and the terminator, which gives "DRIVER={f". The length
    // still counts the whole string: 13 for the driver pair, 1 for the semicolon and 11 for the
    // UID pair, 25 in all.
    EXPECT_EQ(driverConnect(u"DRIVER={fake};UID=someone", &out, 10), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(out, u"DRIVER={f");
    EXPECT_EQ(outLength, 25);
    EXPECT_EQ(state(), u"01004");
}

TEST_F(BaseConn, UnusedKeywordGivesWarning6015)
{
    std::u16string out, text;
    EXPECT_EQ(driverConnect(u"DRIVER={fake};HOST=h;NOSUCHKEY=1", &out), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(1, &text), u"01S00");
    EXPECT_NE(text.find(u"keyword NOSUCHKEY is not used by this driver"), std::u16string::npos)
        << std::string(text.begin(), text.end());
    EXPECT_EQ(text.rfind(u"[Wendrel][ODBC ", 0), 0u);
    // One unused keyword leaves exactly one record, and the connection is still made.
    EXPECT_EQ(state(2), u"none");
    EXPECT_TRUE(fake()->isConnected());
}

TEST_F(BaseConn, DisconnectInsideATransactionGivesIndex45UnlessTheLinkIsDead)
{
    ASSERT_EQ(driverConnect(u"DRIVER={fake}"), SQL_SUCCESS);
    // The flag is set by hand, as no statement runs here to open a transaction. The refused
    // disconnect must leave the link up; once the link is dead, the same call succeeds and clears
    // the flag.
    fake()->flags2 |= BASE_CONN2_IN_TRANSACTION;
    EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR);
    EXPECT_EQ(state(), u"25000");
    EXPECT_TRUE(fake()->connected);
    fake()->dead = true;
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_FALSE(fake()->connected);
    EXPECT_EQ(fake()->flags2 & BASE_CONN2_IN_TRANSACTION, 0u);
}

TEST_F(BaseConn, NativeSqlTranslatesAndReportsTheFullLength)
{
    ASSERT_EQ(driverConnect(u"DRIVER={fake}"), SQL_SUCCESS);
    SQLWCHAR out[64] = {};
    SQLINTEGER len = 0;
    EXPECT_EQ(SQLNativeSqlW(dbc, w(u"select {fn NOW()}"), SQL_NTS, out, 64, &len), SQL_SUCCESS);
    EXPECT_EQ(str(out), u"select getdate()");
    EXPECT_EQ(len, 16);
    // An explicit length of 6 ends the input after "select", so the escape behind it is never
    // seen.
    EXPECT_EQ(SQLNativeSqlW(dbc, w(u"select {fn NOW()}"), 6, out, 64, &len), SQL_SUCCESS);
    EXPECT_EQ(str(out), u"select");
    // Room for 5 leaves 4 characters and the terminator, while the length stays at the full 16 of
    // "select getdate()".
    EXPECT_EQ(SQLNativeSqlW(dbc, w(u"select {fn NOW()}"), SQL_NTS, out, 5, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(str(out), u"sele");
    EXPECT_EQ(len, 16);
    EXPECT_EQ(state(), u"01004");
    EXPECT_EQ(SQLNativeSqlW(dbc, nullptr, SQL_NTS, out, 64, &len), SQL_ERROR);
    EXPECT_EQ(state(), u"HY009");
}

// Answers add up over calls on one handle. HOST and UID are asked for first, and PWD only once
// they are given. DATABASE, marked with an asterisk, is optional: it is offered again while
// unanswered but does not hold up the connect.
TEST_F(BaseConn, BrowseConnectAsksForTheMissingKeywordsLevelByLevel)
{
    struct Level {
        const char16_t* in;
        SQLRETURN result;
        const char16_t* out;
    } const levels[] = {
        {u"DSN=nosuchdsn", SQL_NEED_DATA, u"HOST:Server=?;UID:Login ID=?;*DATABASE:Database={master,tempdb};"},
        {u"HOST=h;UID=me", SQL_NEED_DATA, u"*DATABASE:Database={master,tempdb};PWD:Password=?;"},
        {u"PWD={a;b}", SQL_SUCCESS, u"HOST=h;UID=me;PWD={a;b};DSN=Default;"},
    };
    for (const Level& level : levels) {
        SQLWCHAR out[256] = {};
        SQLSMALLINT len = 0;
        EXPECT_EQ(SQLBrowseConnectW(dbc, w(level.in), SQL_NTS, out, 256, &len), level.result);
        EXPECT_EQ(str(out), level.out);
        EXPECT_EQ(len, static_cast<SQLSMALLINT>(str(out).size()));
    }
    EXPECT_TRUE(fake()->connected);
    EXPECT_EQ(fake()->browseState, nullptr);
    // A connected handle cannot browse again.
    SQLWCHAR out[64];
    EXPECT_EQ(SQLBrowseConnectW(dbc, w(u"HOST=x"), SQL_NTS, out, 64, nullptr), SQL_ERROR);
    EXPECT_EQ(state(), u"08002");
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // After the disconnect a browse starts from the first level again.
    EXPECT_EQ(SQLBrowseConnectW(dbc, w(u"HOST=h;UID=me;PWD=p"), SQL_NTS, out, 64, nullptr), SQL_SUCCESS);
}

TEST_F(BaseConn, BrowseConnectThatCannotConnectFailsAndStartsOver)
{
    SQLWCHAR out[256];
    EXPECT_EQ(SQLBrowseConnectW(dbc, w(u"HOST=h;UID=me"), SQL_NTS, out, 256, nullptr), SQL_NEED_DATA);
    fake()->failConnect = true;
    EXPECT_EQ(SQLBrowseConnectW(dbc, w(u"PWD=p"), SQL_NTS, out, 256, nullptr), SQL_ERROR);
    EXPECT_EQ(state(), u"08001");
    // A failed final level drops the collected answers, so HOST and UID would have to be given
    // again.
    EXPECT_EQ(fake()->browseState, nullptr);
}

// With this workaround value the disconnect reports success but leaves the link up. The next
// connect then copies its input to the output without needing valid keyword pairs, and the connect
// counter stays at 1.
TEST_F(BaseConn, KeepConnectedWorkaroundSkipsDisconnectAndTheNextConnect)
{
    ASSERT_EQ(driverConnect(u"DRIVER={fake};WA=4096"), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_TRUE(fake()->connected);
    std::u16string out;
    EXPECT_EQ(driverConnect(u"anything at all", &out), SQL_SUCCESS);
    EXPECT_EQ(out, u"anything at all");
    EXPECT_EQ(fake()->connects, 1);
    // Turns the workaround off before TearDown frees the handle.
    fake()->workarounds = 0;
}

// Stands in for the setup library: it records what it is handed and returns a fixed connection
// string, so a test can see both directions of the call.
class SavingSetup : public BaseSetupServices {
public:
    VoStatus saveFileDataSource(SQLHWND, const char16_t* driverName, const char16_t* attrs,
                                VoStringW& outConnect) override
    {
        driver = driverName;
        // The whole list up to its second NUL.
        const char16_t* p = attrs;
        while (*p != 0)
            p += std::char_traits<char16_t>::length(p) + 1;
        // The list is a run of NUL-ended entries closed by one more NUL. For the single entry
        // SAVEFILE=/tmp/a.dsn of 19 characters, p stops at offset 20, and adding 1 stores 21
        // characters with both NULs.
        attributes.assign(attrs, static_cast<std::size_t>(p - attrs) + 1);
        return outConnect.assign(u"DRIVER={fake};HOST=saved");
    }
    int32_t messageBox(SQLHWND, const char16_t*, const char16_t*, uint32_t) override { return BASE_BOX_ID_OK; }
    std::u16string driver;
    std::u16string attributes;
};

TEST_F(BaseConn, SaveFileGoesToTheSetupCodeInsteadOfConnecting)
{
    std::u16string out;
    // With no setup services registered, SAVEFILE has nowhere to go and the call fails instead of
    // connecting.
    EXPECT_EQ(driverConnect(u"DRIVER={fake};SAVEFILE=/tmp/a.dsn;HOST=h", &out), SQL_ERROR);
    EXPECT_EQ(state(), u"HY000");

    SavingSetup setup;
    baseSetSetupServices(&setup);
    EXPECT_EQ(driverConnect(u"DRIVER={fake};SAVEFILE=/tmp/a.dsn;HOST=h", &out), SQL_SUCCESS);
    EXPECT_EQ(out, u"DRIVER={fake};HOST=saved");
    EXPECT_EQ(setup.driver, u"fake");
    // The explicit 21 is needed because the text contains NULs: 19 characters, the written NUL and
    // the literal's own. The driver name travels as a separate argument, and HOST is not in the
    // list.
    EXPECT_EQ(setup.attributes, std::u16string(u"SAVEFILE=/tmp/a.dsn\0", 21));
    EXPECT_EQ(fake()->connects, 0);
    EXPECT_FALSE(fake()->isConnected());
    EXPECT_EQ(baseMessageBox(nullptr, u"t", u"c", BASE_BOX_OK), BASE_BOX_ID_OK);
}

// Braces are needed for a semicolon, a closing brace, a leading opening brace or spaces at the
// edges. Only the closing brace is doubled, so x}y becomes {x}}y}. An empty value stays bare. Each
// result is parsed and unquoted again to prove that nothing is lost.
TEST_F(BaseConn, ConnectPairsAreBraceQuotedWhenTheyMustBe)
{
    struct Case {
        const char16_t* value;
        const char16_t* written;
    } const cases[] = {
        {u"plain", u"PWD=plain"},
        {u"a;b", u"PWD={a;b}"},
        {u"x}y", u"PWD={x}}y}"},
        {u"{z", u"PWD={{z}"},
        {u" edge ", u"PWD={ edge }"},
        {u"", u"PWD="},
    };
    for (const Case& c : cases) {
        VoStringW out;
        ASSERT_EQ(baseAppendConnectPair(out, u"PWD", c.value, std::char_traits<char16_t>::length(c.value)), VO_OK);
        EXPECT_EQ(std::u16string(out.text(), out.length()), c.written);
        VoValueParserW back(VoSubStringW(out.text(), out.length()), u';', nullptr, 0);
        ASSERT_EQ(back.parse(), VO_OK);
        VoStringW plain;
        ASSERT_EQ(VoValueParserW::unquoteValue(*back.getValue(u"PWD"), plain), VO_OK);
        EXPECT_EQ(std::u16string(plain.text(), plain.length()), c.value);
    }
    // The separator is written only between pairs, so the first append adds none and the last
    // leaves none behind.
    VoStringW joined;
    ASSERT_EQ(baseAppendConnectPair(joined, u"DSN", u"d", 1), VO_OK);
    ASSERT_EQ(baseAppendConnectPair(joined, u"UID", u"u", 1), VO_OK);
    EXPECT_EQ(std::u16string(joined.text(), joined.length()), u"DSN=d;UID=u");
}

} // namespace
