// The connect loop over the primary and alternate servers with a fake
// driver whose one server keyword is HOST: the ALTERNATESERVERS syntax and
// its errors, passes with retries and delays ending in 08001, the notice of
// an alternate server reached, and load balancing over three servers.
#include "base/api/BaseApi.h"
#include "base/diag/BaseResource.h"
#include "tests/support/BaseFakeDriver.h"
#include "tests/support/OdbcDiagRecords.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace {

// Runs SQLDriverConnectW against pretend hosts and checks which ones were tried and what
// diagnostics came back. The fixture installs a factory that puts a LoopConnection behind dbc; its
// connectToServer notes the host and fails when downHosts names it. A test fills downHosts first,
// calls connect, then reads the tried list and the records on dbc. The set of hosts is static, so
// SetUp empties it to keep one test's dead servers out of the next.
SQLWCHAR* w(const char16_t* text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text));
}

// Servers that are down, shared by the connections of a test.
std::set<std::u16string>& downHosts()
{
    static std::set<std::u16string> hosts;
    return hosts;
}

class LoopConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    // Each name ends in a NUL, and the literal's own terminator supplies the empty name that ends
    // the list. The star marks an optional keyword: (HOST=b) is accepted below, while (PORT=7) is
    // refused for lacking HOST. The short names and the defaults follow the same order, so a
    // keyword added here needs an entry in all three lists.
    const char16_t* alternateServerKeys() override { return u"HOST\0*PORT\0"; }
    const char16_t* alternateServerShortKeys() override { return u"HST\0*PT\0"; }
    // HOST has an empty default and PORT has 5000. The literal is split because an octal escape
    // takes up to three digits: written as one piece, \05000 would become the character \050
    // followed by "00".
    const char16_t* alternateServerKeyDefaults() override { return u"\0" u"5000\0"; }
    VoStatus readDriverAttributesW(VoValueParserW* parsed) override
    {
        return FakeConnection::readDriverAttributesW(parsed);
    }
    VoStatus connectToServer() override
    {
        // A std::u16string must not be built from a null pointer, so a host without text is
        // replaced by an empty literal.
        std::u16string h(host.text() != nullptr ? host.text() : u"", host.length());
        // Noted before the down check, so failed attempts count as well as the one that succeeds.
        tried.push_back(h);
        if (downHosts().count(h) != 0) {
            baseConnPostError(21);
            return VO_FAIL;
        }
        return FakeConnection::connectToServer();
    }
    std::vector<std::u16string> tried;
};

BaseConnection* loopFactory(BaseEnv* env)
{
    return new LoopConnection(env);
}

class ConnectLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(loopFactory);
        downHosts().clear();
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override
    {
        // The result is ignored because several tests end without a connection, where a disconnect
        // has nothing to do.
        SQLDisconnect(dbc);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
    }
    SQLRETURN connect(const std::u16string& text)
    {
        out[0] = 0;
        return SQLDriverConnectW(dbc, nullptr, w(text.c_str()), SQL_NTS, out, 512, &outLength, SQL_DRIVER_NOPROMPT);
    }
    // The cast holds only while loopFactory is installed. The object outlives a failed connect,
    // which lets tests read tried after SQL_ERROR.
    LoopConnection* conn() { return static_cast<LoopConnection*>(baseStubOf(dbc)->currentConnection); }
    // Each record as "SQLSTATE|message".
    std::vector<std::string> records()
    {
        std::vector<std::string> r;
        for (const OdbcDiag& d : odbcDiagRecords(SQLGetDiagRecW, SQL_HANDLE_DBC, dbc))
            r.push_back(d.state + "|" + d.message);
        return r;
    }
    bool anyHas(const std::string& part)
    {
        for (const std::string& r : records())
            if (r.find(part) != std::string::npos)
                return true;
        return false;
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    SQLWCHAR out[512] = {};
    SQLSMALLINT outLength = 0;
};

TEST_F(ConnectLoop, AlternateServerTextErrors)
{
    // In order: no parentheses, a quote left open, no equals sign, a keyword outside the list,
    // HOST given again under its short name HST, and an optional keyword alone.
    struct Case {
        const char16_t* alternates;
        const char* expected;   // a part of the message text
    } cases[] = {
        {u"HOST=b", "Syntax error in the alternate servers near: HOST=b"},
        {u"(HOST=\"b)", "Syntax error"},
        {u"(HOST b)", "Syntax error"},
        {u"(COLOUR=red)", "unknown keyword: COLOUR"},
        {u"(HOST=b:HST=c)", "the keyword HOST twice"},
        {u"(PORT=7)", "leaves out the required keyword HOST"},
    };
    for (const Case& c : cases) {
        std::u16string text = u"DRIVER={fake};HOST=a;ALTERNATESERVERS={" + std::u16string(c.alternates) + u"}";
        EXPECT_EQ(connect(text), SQL_ERROR) << c.expected;
        EXPECT_TRUE(anyHas(c.expected)) << c.expected << " / " << (records().empty() ? "" : records()[0]);
    }
}

TEST_F(ConnectLoop, ReachesAnAlternateAndNamesIt)
{
    downHosts().insert(u"a");
    // Colons join the keywords of one server and commas separate servers, so this offers b with
    // port 6000, then c. With a down, b answers and c is not tried.
    ASSERT_EQ(connect(u"DRIVER={fake};HOST=a;ASRV={(HOST=b:PORT=6000,HOST=c)}"), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(conn()->tried, (std::vector<std::u16string>{u"a", u"b"}));
    std::vector<std::string> r = records();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], "01000|[Wendrel][ODBC Adaptive Server Enterprise driver]Connected to the alternate server "
                    "HOST=b:PORT=6000");
    // The output string still names the primary.
    std::u16string output(reinterpret_cast<char16_t*>(out));
    EXPECT_NE(output.find(u"HST=a"), std::u16string::npos);
}

TEST_F(ConnectLoop, PassesWithDelaysEndIn08001)
{
    downHosts() = {u"a", u"b"};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connect(u"DRIVER={fake};HOST=a;ASRV={(HOST=b)};CRC=2;CRD=1"), SQL_ERROR);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Three passes over two servers; two delays of one second.
    EXPECT_EQ(conn()->tried.size(), 6u);
    // The lower bound leaves a little room for timer rounding. The upper one catches a delay
    // placed after each server instead of between passes, which would take about five seconds.
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 3.5);
    std::vector<std::string> r = records();
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r.back().substr(0, 6), "08001|");
    EXPECT_NE(r.back().find("No server could be reached (alternate servers: (HOST=b))"), std::string::npos);
    // The last record is error index 21 with message 6173.
    BaseErrorList& list = baseStubOf(dbc)->diagnostics;
    bool found = false;
    // A later match overwrites found, so the last record with this message number decides.
    for (uint32_t i = 0; i < list.count(); ++i)
        if (const VoError* e = list.element(i); e->messageNumber() == 6173)
            found = e->sqlStateId() == 21 && !e->isWarning();
    EXPECT_TRUE(found);
}

TEST_F(ConnectLoop, PromptingWithAlternateServersIsRefused)
{
    // No host is down here, so the refusal comes from the prompting mode and not from an
    // unreachable server.
    EXPECT_EQ(SQLDriverConnectW(dbc, nullptr, w(u"DRIVER={fake};HOST=a;ASRV={(HOST=b)}"), SQL_NTS, out, 512,
                                &outLength, SQL_DRIVER_COMPLETE),
              SQL_ERROR);
    EXPECT_TRUE(anyHas("Prompting cannot be combined"));
}

TEST_F(ConnectLoop, LoadBalancingTriesEachServerOncePerPass)
{
    downHosts() = {u"a", u"b", u"c"};
    EXPECT_EQ(connect(u"DRIVER={fake};HOST=a;ASRV={(HOST=b,HOST=c)};LB=1"), SQL_ERROR);
    std::vector<std::u16string> tried = conn()->tried;
    // The order may differ from run to run, so only the set is compared. Three attempts that form
    // a set of three also prove that no server was tried twice.
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(std::set<std::u16string>(tried.begin(), tried.end()), (std::set<std::u16string>{u"a", u"b", u"c"}));
}

} // namespace
