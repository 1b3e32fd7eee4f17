// Connection attributes through SQLSetConnectAttrW and SQLGetConnectAttrW
// against the in-memory fake driver: buffered before connect, applied after,
// the autocommit and isolation rules, string values and the private ids.
#include "base/api/BaseApi.h"
#include "base/conn/BasePool.h"
#include "base/diag/BaseResource.h"
#include "base/basestmt.h"
#include "tests/support/BaseFakeDriver.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Relies on SQLWCHAR being a 16-bit unit like char16_t. The const is cast away because the ODBC
// prototypes take input strings through non-const pointers.
SQLWCHAR* w(const char16_t* text)
{
    return const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(text));
}

// Integer attributes travel in the pointer argument itself, so the pointer is turned back into its
// number and not followed. This undoes num.
SQLULEN numberOf(SQLPOINTER p)
{
    return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(p));
}

SQLPOINTER num(SQLULEN v)
{
    return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(v));
}

// The fake driver with the framework's attribute path and transaction
// answers a test can set.
class AttrConnection : public FakeConnection {
public:
    explicit AttrConnection(BaseEnv* env) : FakeConnection(env) {}
    // Names BaseConnection's version, going past FakeConnection in the class chain, so the tests
    // run the framework's own attribute rules.
    SQLRETURN setConnectAttr(SQLINTEGER a, SQLPOINTER v, SQLINTEGER l) override
    {
        return BaseConnection::setConnectAttr(a, v, l);
    }
    // Stands in for the server's answers. An information type other than the three named gets
    // isolationOptions, and infoAsks lets a test prove that nothing was asked.
    VoStatus attributeInfoNumber(SQLUSMALLINT infoType, SQLUINTEGER* value) override
    {
        ++infoAsks;
        *value = infoType == SQL_TXN_CAPABLE       ? txnCapable
                 : infoType == SQL_SCROLL_OPTIONS     ? scrollOptions
                 : infoType == SQL_SCROLL_CONCURRENCY ? scrollConcurrency
                                                      : isolationOptions;
        return VO_OK;
    }
    // Records the commit or rollback and reports success, so a test can see which one the
    // framework chose.
    VoStatus endTransaction(SQLSMALLINT completion) override
    {
        completions.push_back(completion);
        return VO_OK;
    }
    // Notes the attribute before passing it on, so driverSets holds the order of arrival,
    // including a set that then fails.
    VoStatus driverSetConnectAttr(SQLINTEGER a, SQLPOINTER v, SQLINTEGER l) override
    {
        driverSets.push_back(a);
        return BaseConnection::driverSetConnectAttr(a, v, l);
    }
    SQLUINTEGER txnCapable = SQL_TC_ALL;
    // Repeatable read is left out on purpose of the isolation test, which needs a level the server
    // does not offer.
    SQLUINTEGER isolationOptions = SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE;
    SQLUINTEGER scrollOptions = SQL_SO_FORWARD_ONLY | SQL_SO_STATIC;
    SQLUINTEGER scrollConcurrency = SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES;
    int infoAsks = 0;
    std::vector<SQLSMALLINT> completions;
    std::vector<SQLINTEGER> driverSets;
};

BaseConnection* attrFactory(BaseEnv* env)
{
    return new AttrConnection(env);
}

class BaseConnAttr : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(attrFactory);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override
    {
        // Tests may end connected, disconnected or never connected. A live connection has to be
        // closed first, since ODBC refuses to free a connected handle, and the connection handle
        // has to go before its environment.
        if (conn() != nullptr && conn()->isConnected()) {
            EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
    }
    // The cast holds because SetUp installs attrFactory before the handles are made. The result
    // can be null before a connect, but the object is still there after a plain SQLDisconnect, and
    // some tests change it then.
    AttrConnection* conn() { return static_cast<AttrConnection*>(baseStubOf(dbc)->currentConnection); }
    SQLRETURN connect()
    {
        return SQLDriverConnectW(dbc, nullptr, w(u"DRIVER={fake};HOST=h"), SQL_NTS, nullptr, 0, nullptr,
                                 SQL_DRIVER_NOPROMPT);
    }
    // For integer attributes only: the number goes in the pointer and the length is 0.
    SQLRETURN set(SQLINTEGER attribute, SQLULEN value) { return SQLSetConnectAttrW(dbc, attribute, num(value), 0); }
    SQLUINTEGER get(SQLINTEGER attribute, SQLRETURN expected = SQL_SUCCESS)
    {
        // The marker shows whether the call wrote to the buffer. Tests of refused reads expect
        // 0xDEAD back.
        SQLUINTEGER v = 0xDEAD;
        SQLINTEGER len = -1;
        EXPECT_EQ(SQLGetConnectAttrW(dbc, attribute, &v, sizeof v, &len), expected) << attribute;
        return v;
    }
    // SQLSTATE of a diagnostic record, counted from 1, or "none" when there is no such record.
    // Reading does not remove records, so a test can ask for several in turn, up to the next call
    // on the handle that replaces them.
    std::u16string state(SQLSMALLINT record = 1, SQLINTEGER* native = nullptr)
    {
        SQLWCHAR s[6] = {};
        SQLWCHAR message[512] = {};
        SQLINTEGER n = 0;
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, record, s, &n, message, 512, &len)))
            return u"none";
        if (native != nullptr)
            *native = n;
        return std::u16string(reinterpret_cast<const char16_t*>(s));
    }
    // The return code is not looked at: without a record the zeroed buffer gives an empty string.
    std::u16string messageText(SQLSMALLINT record = 1)
    {
        SQLWCHAR s[6] = {};
        SQLWCHAR message[512] = {};
        SQLINTEGER n = 0;
        SQLSMALLINT len = 0;
        SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, record, s, &n, message, 512, &len);
        return std::u16string(reinterpret_cast<const char16_t*>(message));
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

TEST_F(BaseConnAttr, SettingsBeforeConnectAreBufferedOncePerAttributeAndAppliedAtConnect)
{
    // Nothing is set and nothing is connected, so there is no value to give, which is not an
    // error.
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, nullptr, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_SUCCESS);
    EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS);
    EXPECT_EQ(set(SQL_ATTR_PACKET_SIZE, 4096), SQL_SUCCESS);
    EXPECT_EQ(set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    BaseStubConnection* stub = baseStubOf(dbc);
    // Four calls but three entries: the second isolation level replaced the first in the buffer.
    EXPECT_EQ(stub->bufferedCount(), 3u);
    EXPECT_EQ(numberOf(stub->bufferedAttribute(SQL_ATTR_TXN_ISOLATION)->value), SQL_TXN_SERIALIZABLE);

    ASSERT_EQ(connect(), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
    EXPECT_EQ(get(SQL_ATTR_PACKET_SIZE), 4096u);
    EXPECT_EQ(get(SQL_ATTR_AUTOCOMMIT), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
    // Packet size belongs to the phase before the login: applied first.
    ASSERT_FALSE(conn()->driverSets.empty());
    // Packet size was set after the isolation level, so finding it in front shows that the order
    // follows the phase and not the calls.
    EXPECT_EQ(conn()->driverSets.front(), SQL_ATTR_PACKET_SIZE);
}

TEST_F(BaseConnAttr, BufferedAttributeThatFailsAtConnectLeavesIm006AndItsOwnWarning)
{
    // Without a connection the name is only stored, so even a library that does not exist is
    // accepted here. The failure shows at connect.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TRANSLATE_LIB, w(u"/no/such/translator.so"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(connect(), SQL_SUCCESS_WITH_INFO);
    // The general IM006 comes first and the attribute's own diagnostic second. The connection
    // still stands, and the failed entry is gone from the buffer.
    EXPECT_EQ(state(1), u"IM006");
    EXPECT_NE(state(2), u"none");
    EXPECT_TRUE(conn()->isConnected());
    EXPECT_EQ(baseStubOf(dbc)->bufferedAttribute(SQL_ATTR_TRANSLATE_LIB), nullptr);
}

TEST_F(BaseConnAttr, PhaseRulesRefuseAttributesInTheWrongStateWithHy011)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    // Packet size and login timeout matter only up to the login, so a live connection refuses
    // them.
    EXPECT_EQ(set(SQL_ATTR_PACKET_SIZE, 512), SQL_ERROR);
    EXPECT_EQ(state(), u"HY011");
    EXPECT_EQ(set(SQL_ATTR_LOGIN_TIMEOUT, 5), SQL_ERROR);
    EXPECT_EQ(state(), u"HY011");
    EXPECT_EQ(set(1070, 1), SQL_ERROR) << "pool statistics are read-only";
    EXPECT_EQ(state(), u"HY011");

    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // After the disconnect the autocommit value is no longer readable and the caller's buffer
    // stays untouched. The translate option, which needs a live connection, is refused next.
    EXPECT_EQ(get(SQL_ATTR_AUTOCOMMIT, SQL_NO_DATA), 0xDEADu);
    EXPECT_EQ(set(SQL_ATTR_TRANSLATE_OPTION, 3), SQL_ERROR);
    EXPECT_EQ(state(), u"HY011");
}

TEST_F(BaseConnAttr, SettingOnADisconnectedConnectionHoldsAtItsNextConnect)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // The connection object from the first connect still exists here, unlike in the buffering
    // test, and the setting must survive into the second login.
    EXPECT_EQ(set(SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY), SQL_SUCCESS);
    ASSERT_EQ(connect(), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_ACCESS_MODE), static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));
}

TEST_F(BaseConnAttr, UnknownAttributesAndBadValuesAreRefused)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    struct Case {
        SQLINTEGER attribute;
        SQLULEN value;
        // HY092 is for an attribute id that is not valid here, HYC00 for a known one that is not
        // supported, and HY024 for a valid id with a value outside its range.
        const char16_t* state;
    } cases[] = {
        {9999, 1, u"HY092"},                              // nobody knows it
        {SQL_ATTR_ODBC_CURSORS, 1, u"HYC00"},             // an ODBC attribute this driver does not take
        {SQL_ATTR_APP_ROW_DESC, 0, u"HY092"},             // a statement attribute a connection cannot hold
        {SQL_ATTR_ROW_BIND_TYPE, 0, u"HY092"},
        {SQL_ATTR_AUTOCOMMIT, 5, u"HY024"},
        {SQL_ATTR_ACCESS_MODE, 7, u"HY024"},
        {SQL_ATTR_ENLIST_IN_XA, 1, u"HYC00"},             // no XA here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.attribute, c.value), SQL_ERROR) << c.attribute;
        EXPECT_EQ(state(), c.state) << c.attribute;
    }
    EXPECT_EQ(get(9999, SQL_ERROR), 0xDEADu);
    EXPECT_EQ(state(), u"HY092");
    // The refused values 5 and 7 must not have been stored: both attributes still read as their
    // defaults.
    EXPECT_EQ(get(SQL_ATTR_AUTOCOMMIT), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
    EXPECT_EQ(get(SQL_ATTR_ACCESS_MODE), static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
}

TEST_F(BaseConnAttr, AnsiAppIsRecordedAndAnsweredWithAnError)
{
    // The call answers with an error and yet keeps the value: on the handle before the connect,
    // and on the connection object, with its flag, after it. A caller cannot take the error as
    // "not stored".
    EXPECT_EQ(set(SQL_ATTR_ANSI_APP, SQL_AA_TRUE), SQL_ERROR);
    EXPECT_EQ(state(), u"HYC00");
    EXPECT_EQ(baseStubOf(dbc)->ansiApplication, 1);
    ASSERT_EQ(connect(), SQL_SUCCESS);
    EXPECT_EQ(set(SQL_ATTR_ANSI_APP, SQL_AA_FALSE), SQL_ERROR);
    EXPECT_EQ(conn()->ansiApplication, 0);
    EXPECT_EQ(conn()->flags & BASE_CONN_ANSI_APP, 0u);
}

TEST_F(BaseConnAttr, AutocommitOnInsideATransactionCommitsItWithA6048Warning)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    // Connecting may have asked the server already, so the count starts again here.
    conn()->infoAsks = 0;
    EXPECT_EQ(set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
    EXPECT_EQ(conn()->infoAsks, 0) << "the same value asks nothing";
    EXPECT_EQ(set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    EXPECT_TRUE(conn()->completions.empty());

    // Set by hand, since no statement runs in this test. Turning autocommit off above had no
    // transaction to end and so committed nothing.
    conn()->flags2 |= BASE_CONN2_IN_TRANSACTION;
    EXPECT_EQ(set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS_WITH_INFO);
    SQLINTEGER native = 0;
    EXPECT_EQ(state(1, &native), u"01000");
    EXPECT_NE(messageText().find(u"committed"), std::u16string::npos);
    ASSERT_EQ(conn()->completions.size(), 1u);
    EXPECT_EQ(conn()->completions[0], SQL_COMMIT);
    // The commit must also clear the mark, or the connection would still count as inside a
    // transaction.
    EXPECT_EQ(conn()->flags2 & BASE_CONN2_IN_TRANSACTION, 0u);
    EXPECT_EQ(get(SQL_ATTR_AUTOCOMMIT), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
}

TEST_F(BaseConnAttr, AutocommitChangeWithoutTransactionSupportIsRefused)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    // The refusal comes from the server's answer to SQL_TXN_CAPABLE, and the old value has to stay
    // in force.
    conn()->txnCapable = SQL_TC_NONE;
    EXPECT_EQ(set(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_ERROR);
    EXPECT_EQ(state(), u"HYC00");
    EXPECT_EQ(get(SQL_ATTR_AUTOCOMMIT), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
}

TEST_F(BaseConnAttr, IsolationMustBeOfferedAndOutsideATransaction)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ), SQL_ERROR);
    EXPECT_EQ(state(), u"HYC00");
    // Both levels are offered one by one, but an isolation level is a single bit and the pair is
    // no level.
    EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED | SQL_TXN_SERIALIZABLE), SQL_ERROR)
        << "one level at a time";
    conn()->flags2 |= BASE_CONN2_IN_TRANSACTION;
    EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_ERROR);
    EXPECT_EQ(state(), u"HY011");
    conn()->flags2 &= ~BASE_CONN2_IN_TRANSACTION;
    // Cleared so that the comparison below proves one single set reached the driver, with nothing
    // left from the connect.
    conn()->driverSets.clear();
    EXPECT_EQ(set(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_SUCCESS);
    EXPECT_EQ(conn()->driverSets, std::vector<SQLINTEGER>{SQL_ATTR_TXN_ISOLATION});
    EXPECT_EQ(get(SQL_ATTR_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
}

TEST_F(BaseConnAttr, TranslateLibraryNameIsReadBackWithTruncationAndLength)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    // The filler proves that an empty name still writes its terminator.
    SQLWCHAR buffer[16] = {0x7777};
    SQLINTEGER len = -1;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TRANSLATE_LIB, buffer, sizeof buffer, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buffer[0], 0);

    // Assigned straight to the member, because setting it through the API would have to load the
    // library.
    ASSERT_EQ(conn()->translateLibraryName.assign(u"/lib/translate.so"), VO_OK);   // 17 units
    // Sizes are in bytes: 10 bytes hold 5 units, which is "/lib" and the terminator. The length
    // reported is that of the whole name, 17 units or 34 bytes.
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TRANSLATE_LIB, buffer, 10, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(), u"01004");
    EXPECT_EQ(len, 34) << "the full length in bytes";
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), u"/lib");
    len = -1;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TRANSLATE_LIB, nullptr, 0, &len), SQL_SUCCESS)
        << "no buffer: only the length";
    EXPECT_EQ(len, 34);

    // A loadable name is kept only once the library loaded.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TRANSLATE_LIB, w(u"/no/such.so"), SQL_NTS), SQL_ERROR);
    // A negative length other than SQL_NTS, which is -3, is refused as a length, whatever the
    // string says.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TRANSLATE_LIB, w(u"x"), -4), SQL_ERROR);
    EXPECT_EQ(state(), u"HY090");
}

TEST_F(BaseConnAttr, PrivateAttributes)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    // 1061: the wide-character form and code page.
    EXPECT_EQ(set(1061, 2), SQL_SUCCESS);
    EXPECT_EQ(conn()->wideCodePage, 106);
    EXPECT_EQ(get(1061), 2u);
    EXPECT_EQ(set(1061, 1), SQL_SUCCESS);
    EXPECT_EQ(conn()->wideCodePage, 1014);
    EXPECT_EQ(get(1061), 1u);
    // A value other than 1 or 2 falls back to the application's code page and reads back as 0, not
    // as the 7 that was set.
    EXPECT_EQ(set(1061, 7), SQL_SUCCESS);
    EXPECT_EQ(conn()->wideCodePage, conn()->applicationCodePage);
    EXPECT_EQ(get(1061), 0u);
    // 1062: 1 to 4, anything above taken as 1.
    EXPECT_EQ(set(1062, 3), SQL_SUCCESS);
    EXPECT_EQ(get(1062), 3u);
    EXPECT_EQ(set(1062, 9), SQL_SUCCESS);
    EXPECT_EQ(get(1062), 1u);
    // A connection that does not pool: 1068 does nothing, the statistics
    // are 1 and five zeros.
    EXPECT_EQ(set(1068, 1), SQL_SUCCESS);
    // Filled with nines so that the five zeros are known to be written. The length is in bytes: 6
    // values of 4 bytes give 24.
    SQLUINTEGER stats[6] = {9, 9, 9, 9, 9, 9};
    SQLINTEGER len = 0;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, 1070, stats, sizeof stats, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 24);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(stats[i], i == 0 ? 1u : 0u) << i;
    // Without a driver grant, the wide attributes are not available.
    conn()->attrCapabilities &= ~BASE_ATTRCAP_WIDE_FORM;
    // With the capability bit gone, the same attribute that worked above is refused as not
    // supported.
    EXPECT_EQ(set(1062, 2), SQL_ERROR);
    EXPECT_EQ(state(), u"HYC00");
}

TEST_F(BaseConnAttr, HandleTextNeedsReauthenticationOnAConnectionObject)
{
    // No connection object exists yet, so the text simply goes to the handle.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, 1069, w(u"token"), SQL_NTS), SQL_SUCCESS) << "kept on the handle";
    EXPECT_EQ(std::u16string(baseStubOf(dbc)->attribute1069), u"token");
    ASSERT_EQ(connect(), SQL_SUCCESS);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // Even a disconnected connection object brings in the rule: without the reauthentication flag
    // the text is refused with HY000. With the flag set below, the handle takes the new text.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, 1069, w(u"other"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(), u"HY000");
    conn()->flags |= BASE_CONN_REAUTHENTICATION;
    EXPECT_EQ(SQLSetConnectAttrW(dbc, 1069, w(u"other"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(baseStubOf(dbc)->attribute1069), u"other");
}

TEST_F(BaseConnAttr, StatementAttributeOnTheConnectionIsLoweredToItsLimit)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    // A limit on the connection caps the default its statements start from: 500 is lowered to 100
    // and the caller is told by 01S02.
    conn()->maxLengthLimit = 100;
    EXPECT_EQ(set(SQL_ATTR_MAX_LENGTH, 500), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(), u"01S02");
    ASSERT_NE(conn()->statementDefaults, nullptr);
    EXPECT_EQ(conn()->statementDefaults->maxLength, 100u);
    EXPECT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
    EXPECT_EQ(conn()->statementDefaults->cursorType, static_cast<uint32_t>(SQL_CURSOR_STATIC));
    conn()->statementDefaults->cursorType = SQL_CURSOR_FORWARD_ONLY;
}

TEST_F(BaseConnAttr, ScrollAttributesTheServerLacksAreLoweredWithOneWarning)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    struct Case {
        SQLINTEGER attribute;
        SQLULEN value;
        // Cursor types only go down: dynamic becomes keyset if offered, else static, while static
        // with only keyset offered becomes forward-only. Concurrency can go sideways: row values
        // become row version when that is all there is.
        SQLUINTEGER scroll;   // the server's mask for the attribute
        uint32_t expected;
    } cases[] = {
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, SQL_CURSOR_STATIC},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC, SQL_SO_KEYSET_DRIVEN | SQL_SO_STATIC, SQL_CURSOR_KEYSET_DRIVEN},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN, SQL_SO_FORWARD_ONLY, SQL_CURSOR_FORWARD_ONLY},
        {SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SO_KEYSET_DRIVEN, SQL_CURSOR_FORWARD_ONLY},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SCCO_OPT_VALUES, SQL_CONCUR_VALUES},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SCCO_OPT_ROWVER | SQL_SCCO_OPT_VALUES, SQL_CONCUR_ROWVER},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_ROWVER, SQL_SCCO_READ_ONLY, SQL_CONCUR_READ_ONLY},
        {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES, SQL_SCCO_OPT_ROWVER, SQL_CONCUR_ROWVER},
    };
    for (const Case& c : cases) {
        // Both masks get the case's value, since only the one belonging to the attribute is asked
        // for.
        conn()->scrollOptions = c.scroll;
        conn()->scrollConcurrency = c.scroll;
        EXPECT_EQ(set(c.attribute, c.value), SQL_SUCCESS_WITH_INFO) << c.attribute << " " << c.value;
        EXPECT_EQ(state(1), u"01S02");
        // A second record would mean that the lowering was reported twice.
        EXPECT_EQ(state(2), u"none");
        BaseStatementOptions* d = conn()->statementDefaults;
        EXPECT_EQ(c.attribute == SQL_ATTR_CURSOR_TYPE ? d->cursorType : d->concurrency, c.expected) << c.value;
    }
    conn()->scrollOptions = SQL_SO_STATIC;
    EXPECT_EQ(set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS) << "offered: kept as it is";
    EXPECT_EQ(set(SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON), SQL_ERROR) << "the driver offers no async";
    EXPECT_EQ(state(), u"HYC00");
}

TEST_F(BaseConnAttr, EverySettingOnAConnectionIsRecordedForReplay)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    BaseEventList* log = baseEventListOf(conn());
    // There may be no list yet, which counts as zero events. That is also why the list is fetched
    // again after the sets.
    uint32_t before = log != nullptr ? log->count() : 0;
    EXPECT_EQ(set(SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, w(u"db"), SQL_NTS), SQL_ERROR)
        << "the framework has no catalog of its own";
    log = baseEventListOf(conn());
    ASSERT_NE(log, nullptr);
    // Of the two calls only the successful one is recorded. Replaying the refused catalog would
    // fail again on the next connection.
    ASSERT_EQ(log->count(), before + 1);
    // Events are indexed from 0, so the old count is the index of the new event.
    BaseBufferedEvent* e = log->eventAt(before);
    EXPECT_EQ(e->kind, static_cast<uint32_t>(BaseBufferedEvent::KIND_CONNECT_ATTR));
    EXPECT_EQ(e->attributeOrLevel, SQL_ATTR_ACCESS_MODE);
}

TEST_F(BaseConnAttr, PacketSizeReachesTheLoginAndIsRefusedAfterIt)
{
    EXPECT_EQ(set(SQL_ATTR_PACKET_SIZE, 4096), SQL_SUCCESS);
    ASSERT_EQ(connect(), SQL_SUCCESS);
    // Proves that the buffered value was in place when the login ran and was not just stored
    // afterwards.
    EXPECT_EQ(conn()->packetSizeAtLogin, 4096u);
    EXPECT_EQ(get(SQL_ATTR_PACKET_SIZE), 4096u);
    EXPECT_EQ(set(SQL_ATTR_PACKET_SIZE, 2048), SQL_ERROR);
    EXPECT_EQ(state(), u"HY011");
}

TEST_F(BaseConnAttr, ConnectionDeadAfterALinkFailureAndCatalogFromTheDatabaseName)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    EXPECT_EQ(get(SQL_ATTR_CONNECTION_DEAD), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
    conn()->sessionLost = 1;
    EXPECT_EQ(get(SQL_ATTR_CONNECTION_DEAD), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    // Put back because TearDown disconnects and expects that to succeed.
    conn()->sessionLost = 0;

    // The framework reads the catalog from SQL_DATABASE_NAME; changing it
    // is the driver's (changeDatabase), HYC00 without one.
    SQLWCHAR name[64] = {};
    SQLINTEGER len = -1;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, name, sizeof name, &len), SQL_SUCCESS);
    // The length is in bytes of two-byte characters, so an odd number would be wrong for any
    // catalog name.
    EXPECT_EQ(len % 2, 0);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_CURRENT_CATALOG, w(u"tempdb"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(), u"HYC00");
}

TEST_F(BaseConnAttr, HandleTextOnAPooledSlotPostsOneDiagnostic)
{
    ASSERT_EQ(connect(), SQL_SUCCESS);
    // Makes the connection look like a pool's slot, though the plain connect took none. Both marks
    // are undone below, before TearDown disconnects it.
    conn()->pooledMark = 1;
    conn()->slotIndex = 0;
    EXPECT_EQ(SQLSetConnectAttrW(dbc, 1069, w(u"x"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state(1), u"HY000");
    EXPECT_EQ(state(2), u"none");
    conn()->pooledMark = 0;
    conn()->slotIndex = -1;
}

TEST_F(BaseConnAttr, PoolingAskedPoolsAndAnswersStatistics)
{
    ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, w(u"DRIVER={fake};HOST=h;Pooling=1"), SQL_NTS, nullptr, 0, nullptr,
                                SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    SQLINTEGER six[6] = {};
    // The caller may leave out the length pointer.
    EXPECT_EQ(SQLGetConnectAttrW(dbc, 1070, six, sizeof six, nullptr), SQL_SUCCESS);
    // A connection that does not pool answers 1 and five zeros, so the second and third values are
    // what tells the two apart here.
    EXPECT_EQ(six[0], 1);
    EXPECT_EQ(six[1], 1);
    EXPECT_EQ(six[2], 1);
    // The statistics stay read-only for a pooled connection too.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, 1070, num(1), 0), SQL_ERROR);
    EXPECT_EQ(state(), u"HY011");
    EXPECT_EQ(SQLSetConnectAttrW(nullptr, 1068, num(1), 0), SQL_INVALID_HANDLE);
    // The connection is given up before the pool is shut down, so the pool does not end with one
    // still in use.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    basePoolShutdown();
}

} // namespace
