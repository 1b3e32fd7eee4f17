// The connection handle: attributes kept before connecting and applied at
// connect, the event log of its connections, and the failover reconnect
// that replays it onto a new connection when the server is lost.
#include "base/api/BaseApi.h"
#include "base/diag/BaseResource.h"
#include "tests/support/FakeFailoverDriver.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The ODBC entry points take text as a non-const SQLWCHAR pointer, so the const of the literal is
// cast away. This holds only while SQLWCHAR is 16 bits wide and the callee leaves the text
// unwritten.
SQLWCHAR* w(const char16_t* text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text));
}

struct Record {
    std::u16string state;
    SQLINTEGER native = 0;
    std::u16string text;
};

// Reads the diagnostics of a handle from record 1 upward until a read does not succeed, which is
// the normal end of the list. An empty result therefore means that the last call left no
// diagnostics. A text of more than 511 units comes back cut but still counts as a record.
std::vector<Record> records(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<Record> out;
    for (SQLSMALLINT r = 1;; ++r) {
        SQLWCHAR state[6] = {};
        SQLWCHAR text[512] = {};
        Record rec;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, r, state, &rec.native, text, 512, nullptr)))
            return out;
        rec.state = reinterpret_cast<char16_t*>(state);
        rec.text = reinterpret_cast<char16_t*>(text);
        out.push_back(rec);
    }
}

bool contains(const std::u16string& text, const char16_t* part)
{
    return text.find(part) != std::u16string::npos;
}

// Gives each test its own environment and connection handle over three fake servers, A, B and C,
// that are reset beforehand. The connection handle is also kept as a stub pointer, so a test can
// make an ODBC call and then look at the state behind it.
class Handle : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        // The factory is global and has to be in place before a test connects; TearDown takes it
        // out again so that later fixtures do not inherit it.
        baseSetConnectionFactory(fakeFailoverFactory);
        fakeServers().reset({"A", "B", "C"});
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        stub = baseStubOf(dbc);
    }
    void TearDown() override
    {
        // Most tests end while still connected, so freeing the handle must also succeed without an
        // SQLDisconnect before it. The connection handle goes before its environment, as ODBC
        // requires.
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
        // No call may leave its error list installed as the current one.
        EXPECT_EQ(VoErrorList::current(), nullptr);
    }
    // The default text carries FM=1, as does the text of each test here that loses a server. The
    // tests that connect with plain DSN=fake take no server down.
    SQLRETURN connect(const char16_t* text = u"DSN=fake;FM=1")
    {
        SQLWCHAR out[256];
        SQLSMALLINT length = 0;
        return SQLDriverConnectW(dbc, nullptr, w(text), SQL_NTS, out, 256, &length, SQL_DRIVER_NOPROMPT);
    }
    // A call that has to reach the server but needs no statement. Taking the current server down
    // makes the next one fail, which is how the tests trigger a reconnect.
    SQLRETURN roundTrip()
    {
        SQLWCHAR out[64];
        SQLINTEGER length = 0;
        return SQLNativeSqlW(dbc, w(u"select 1"), SQL_NTS, out, 64, &length);
    }
    // Looks the connection up afresh on each use, because a failover changes which one is current.
    // The cast is unchecked and relies on the factory set in SetUp.
    FakeFailoverConnection* current() { return static_cast<FakeFailoverConnection*>(stub->currentConnection); }
    // The statement handle is the address of the fake statement itself, so the tests can read its
    // counters directly. Tests that lose the connection keep using the same pointer afterwards.
    FakeFailoverStatement* newStatement()
    {
        SQLHANDLE h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        return static_cast<FakeFailoverStatement*>(h);
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    BaseStubConnection* stub = nullptr;
};

// Five successful calls set three different attributes, so three entries are kept: a later value
// replaces the earlier one for the same attribute, as 8 does 1 for the isolation level.
TEST_F(Handle, AttributesBeforeConnectingAreKeptOncePerAttribute)
{
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(8), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, w(u"pubs2"), SQL_NTS), SQL_SUCCESS);
    char16_t catalog[] = u"master";
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, 6), SQL_SUCCESS);   // bytes: "mas"
    // Changing the caller's array after the call shows that the kept text is a copy.
    catalog[0] = u'X';
    EXPECT_EQ(stub->bufferedCount(), 3u);
    ASSERT_NE(stub->bufferedAttribute(SQL_ATTR_TXN_ISOLATION), nullptr);
    // An integer attribute travels in the pointer itself, so the stored pointer is converted back
    // to a number and not followed.
    EXPECT_EQ(reinterpret_cast<SQLLEN>(stub->bufferedAttribute(SQL_ATTR_TXN_ISOLATION)->value), 8);
    EXPECT_EQ(std::u16string(static_cast<char16_t*>(stub->bufferedAttribute(SQL_ATTR_CURRENT_CATALOG)->value)),
              u"mas");

    // A negative byte count for a text, ANSI_APP, and the kept text 1069.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, w(u"x"), -8), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc).at(0).state, u"HY090");
    // The call reports an error and yet has an effect: the flag is stored on the handle, and the
    // connection made further down takes it over.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(SQL_AA_TRUE), 0), SQL_ERROR);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc).at(0).state, u"HYC00");
    EXPECT_EQ(stub->ansiApplication, 1);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, 1069, w(u"token"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(stub->attribute1069), u"token");
    // An empty text removes the kept one, leaving a null pointer and not an empty string.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, 1069, w(u""), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(stub->attribute1069, nullptr);
    // Neither the rejected catalog, the ANSI flag nor attribute 1069 takes a place among the
    // buffered attributes.
    EXPECT_EQ(stub->bufferedCount(), 3u);

    // Before a connection exists the attributes cannot be read back.
    SQLUINTEGER value = 0;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, &value, 0, nullptr), SQL_NO_DATA);

    // At connect each applies in its phase and reads back from the connection.
    ASSERT_EQ(connect(u"DSN=fake"), SQL_SUCCESS);
    EXPECT_EQ(current()->ansiApplication, 1);
    EXPECT_NE(current()->flags & BASE_CONN_ANSI_APP, 0u);
    for (auto [attribute, expected] : {std::pair{SQL_ATTR_TXN_ISOLATION, 8}, std::pair{SQL_ATTR_LOGIN_TIMEOUT, 30}}) {
        // Cleared on each pass so that the answer of the previous attribute cannot stand in for a
        // missing one.
        value = 0;
        EXPECT_EQ(SQLGetConnectAttrW(dbc, attribute, &value, 0, nullptr), SQL_SUCCESS) << attribute;
        EXPECT_EQ(value, static_cast<SQLUINTEGER>(expected)) << attribute;
    }
}

TEST_F(Handle, ABufferedAttributeThatFailsAtConnectIsAWarning)
{
    // The fake refuses this attribute at connect. Setting it beforehand still succeeds, because
    // nothing is tried until a connection exists.
    fakeServers().refused = {SQL_ATTR_PACKET_SIZE};
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_PACKET_SIZE, reinterpret_cast<SQLPOINTER>(4096), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(0), 0), SQL_SUCCESS);
    EXPECT_EQ(connect(u"DSN=fake"), SQL_SUCCESS_WITH_INFO);
    std::vector<Record> got = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].state, u"HYC00");   // the setting's own reason, now a warning
    EXPECT_EQ(got[1].state, u"IM006");
    // Two settings were buffered and one is left: the refused one does not stay to be tried again,
    // while autocommit reached the connection.
    EXPECT_EQ(stub->bufferedCount(), 1u);
    EXPECT_EQ(current()->attributes.count(SQL_ATTR_PACKET_SIZE), 0u);
    EXPECT_EQ(current()->attributes.at(SQL_ATTR_AUTOCOMMIT), 0);
}

// The settings are made on both sides of the login because they take different routes to the log:
// one is applied from the buffer, the other is set on the live connection. Both have to reach the
// replacement.
TEST_F(Handle, ALostConnectionIsReplacedAndItsEventsReplayed)
{
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(20), 0), SQL_SUCCESS);
    ASSERT_EQ(connect(), SQL_SUCCESS);
    FakeFailoverConnection* first = current();
    EXPECT_EQ(first->server, "A");
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(8), 0), SQL_SUCCESS);
    FakeFailoverStatement* kept = newStatement();
    // This statement has a setting of its own and is freed before the loss. Its events must leave
    // the log with it, or the replay would reach a statement that no longer exists.
    FakeFailoverStatement* freed = newStatement();
    EXPECT_EQ(SQLSetStmtAttrW(kept, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(freed, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(6), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, freed), SQL_SUCCESS);
    EXPECT_EQ(roundTrip(), SQL_SUCCESS);

    fakeServers().setUp("A", false);
    // The call fails although the reconnect succeeds. State 40001 tells the application that its
    // work was rolled back and can be tried again, and it stands alone, without the link failure
    // that led to it.
    EXPECT_EQ(roundTrip(), SQL_ERROR);
    std::vector<Record> got = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].state, u"40001");
    EXPECT_EQ(got[0].native, 0);
    EXPECT_TRUE(contains(got[0].text, u"re-established to Server=B")) << std::string(got[0].text.begin(), got[0].text.end());

    // The handle now works on a connection to B, with the attributes set
    // before and after connecting, and the statement that was kept.
    FakeFailoverConnection* second = current();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->server, "B");
    EXPECT_EQ(second->attributes.at(SQL_ATTR_LOGIN_TIMEOUT), 20);
    EXPECT_EQ(second->attributes.at(SQL_ATTR_TXN_ISOLATION), 8);
    EXPECT_EQ(kept->connection, second);
    EXPECT_EQ(kept->replayedStates, std::vector<uint32_t>{0});
    // One set by the application on A and one by the replay on B.
    EXPECT_EQ(kept->attributeSets, 2);
    // 4 is the state after a successful move; the test with every server down ends with 8.
    EXPECT_EQ(kept->failoverState, 4u);
    // The statement is the only one in the new connection's chain, so the freed one was not
    // carried over.
    EXPECT_EQ(second->firstStatement, kept);
    EXPECT_EQ(kept->nextStatement, nullptr);
    EXPECT_EQ(roundTrip(), SQL_SUCCESS);
    EXPECT_TRUE(records(SQL_HANDLE_DBC, dbc).empty());

    // The replacement keeps its own log: losing B moves on to C.
    fakeServers().setUp("B", false);
    EXPECT_EQ(roundTrip(), SQL_ERROR);
    EXPECT_EQ(current()->server, "C");
    // B received the isolation level by replay and not from the application, so the replay must
    // have been logged on B for C to receive it too.
    EXPECT_EQ(current()->attributes.at(SQL_ATTR_TXN_ISOLATION), 8);
    EXPECT_EQ(kept->connection, current());
    EXPECT_EQ(kept->attributeSets, 3);   // each setting once per connection
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, kept), SQL_SUCCESS);
}

TEST_F(Handle, WithEveryServerDownTheLinkFailureStands)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    FakeFailoverConnection* first = current();
    FakeFailoverStatement* s = newStatement();
    for (const char* name : {"A", "B", "C"})
        fakeServers().setUp(name, false);
    EXPECT_EQ(roundTrip(), SQL_ERROR);
    // The link failure comes first; why the new connect failed follows.
    std::vector<Record> got = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].state, u"08S01");
    EXPECT_TRUE(contains(got[0].text, u"no server could be reached (alternate servers: A,B,C)"))
        << std::string(got[0].text.begin(), got[0].text.end());
    EXPECT_EQ(got[1].state, u"08001");
    // With no replacement, the handle stays on the connection it had, so the application still has
    // an object to disconnect.
    EXPECT_EQ(current(), first);
    EXPECT_EQ(s->failoverState, 8u);
    // The mark set during a reconnect has to be taken back on the failing path as well.
    EXPECT_EQ(stub->reconnecting, 0);
    EXPECT_EQ(stub->firstConnection->nextInHandle, nullptr);   // the failed replacement is gone
}

TEST_F(Handle, AnAttributeThatDoesNotHoldAgainIsWarnedOfAtTheNextCall)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(8), 0), SQL_SUCCESS);
    FakeFailoverStatement* s = newStatement();
    // The refusal is set up only after A has accepted the value; the setting is thus in the log,
    // and it is the replay on B that fails.
    fakeServers().refused = {SQL_ATTR_TXN_ISOLATION};
    fakeServers().setUp("A", false);
    EXPECT_EQ(roundTrip(), SQL_ERROR);
    std::vector<Record> got = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].state, u"40001");
    EXPECT_EQ(current()->server, "B");

    // The reconnect holds; the next call says the setting was lost, once.
    EXPECT_EQ(roundTrip(), SQL_SUCCESS_WITH_INFO);
    got = records(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].state, u"01000");
    // 108 is the number of SQL_ATTR_TXN_ISOLATION.
    EXPECT_TRUE(contains(got[0].text, u"attribute 108 set earlier could not be set again"));
    EXPECT_EQ(roundTrip(), SQL_SUCCESS);
    // The statement moved onto the new connection reports it at its own next call.
    EXPECT_EQ(s->errors.deferredCount(), 1u);
    // Clearing the list brings the deferred warning forward as a record, so the list holds one
    // entry afterwards, not none.
    s->errors.clear();
    EXPECT_EQ(s->errors.recordCount(), 1u);
}

TEST_F(Handle, AStandbyConnectionIsTakenWithoutANewLogin)
{
    ASSERT_EQ(connect(u"DSN=fake;FM=1;FP=1"), SQL_SUCCESS);
    FakeFailoverConnection* first = current();
    // The standby is built by hand and never logged in, so its login count shows whether the
    // failover logged in again. Once attached it is left to the handle; the test does not delete
    // it.
    auto* standby = new FakeFailoverConnection(baseEnvOf(env));
    stub->attach(standby);
    // Set explicitly after the attach so that the loss is met on A, whichever connection attaching
    // leaves as current.
    stub->currentConnection = first;
    standby->server = "B";
    standby->flags |= BASE_CONN_CONNECTED;
    stub->standbyReady = 1;
    fakeServers().setUp("A", false);
    EXPECT_EQ(roundTrip(), SQL_ERROR);
    EXPECT_EQ(current(), standby);
    EXPECT_EQ(standby->logins, 0);
    // The standby is used up by the switch.
    EXPECT_EQ(stub->standbyReady, 0);
    EXPECT_EQ(records(SQL_HANDLE_DBC, dbc).at(0).state, u"40001");
}

TEST_F(Handle, EventsLiveWithTheirConnectionOnTheHandle)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    BaseConnection* c = current();
    BaseEventList* log = baseEventListOf(c);
    ASSERT_NE(log, nullptr);
    // Connecting has already logged one event, the connected mark, at index 0.
    EXPECT_EQ(log->firstConnectedIndex(), 0);
    // Only the address of this variable matters: it serves as the target by which events are found
    // and dropped.
    int target = 0;
    baseRecordEvent(c, BaseBufferedEvent::KIND_STMT_ATTR, 1, nullptr, &target);
    baseRecordEvent(c, BaseBufferedEvent::KIND_STMT_STATE, 1, nullptr, &target);
    baseRecordEvent(c, BaseBufferedEvent::KIND_CONNECT_ATTR, SQL_ATTR_TRANSLATE_LIB, ramDupWcs(u"lib"), c, SQL_NTS,
                    true);
    EXPECT_EQ(log->count(), 4u);
    log->first();
    log->next();   // the cursor stands on an event that goes
    // Two of the four events belong to the target. The cursor stands on index 1, the first of
    // them, and has to end on a surviving event.
    baseDropEventsFor(c, &target);
    EXPECT_EQ(log->count(), 2u);
    EXPECT_NE(log->cursor(), nullptr);
    EXPECT_EQ(log->eventAt(1)->attributeOrLevel, SQL_ATTR_TRANSLATE_LIB);
    EXPECT_EQ(log->eventAt(2), nullptr);
    // The connected mark moves from index 0 to 1 and the translation library moves up to 0; the
    // drop below then removes the library and leaves the mark.
    log->moveToEnd(log->eventAt(0));
    EXPECT_EQ(log->eventAt(1)->kind, BaseBufferedEvent::KIND_CONNECTED);
    EXPECT_EQ(log->firstConnectedIndex(), 1);
    log->drop(log->eventAt(0));
    EXPECT_EQ(log->count(), 1u);

    // A connection that is not the handle's has no log there.
    FakeFailoverConnection outside(baseEnvOf(env));
    EXPECT_EQ(baseRecordEvent(&outside, 1, 0, nullptr, &outside), nullptr);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // The list is read after the disconnect, so it has to outlive the events it held.
    EXPECT_EQ(log->count(), 0u);
}

} // namespace
