// The exported ODBC layer called directly: handle allocation and freeing of
// every kind, its errors, the repeat rules, and the answers of operations
// that are not available yet.
#include "base/api/BaseApi.h"
#include "base/api/BaseBulkApi.h"
#include "base/diag/BaseResource.h"
#include "tests/support/BaseFakeDriver.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A statement whose fetch answers from a script, to watch the repeat rules.
class ScriptedStatement : public BaseStatement {
public:
    using BaseStatement::BaseStatement;
    // Fetch and execute share one script and one call counter, so a test can drive either through
    // the exported function.
    SQLRETURN fetch() override { return scripted(SQL_API_SQLFETCH); }
    SQLRETURN executeStatement() override { return scripted(SQL_API_SQLEXECUTE); }
    SQLRETURN scripted(uint16_t)
    {
        // The first call takes script[0] and each later one script[1]. A wrapper that repeats too
        // often therefore shows up in calls and does not read past the array.
        SQLRETURN r = script[calls < 2 ? calls : 1];
        ++calls;
        // The notice goes out only together with SQL_ERROR, so a test can compare an error that
        // carries it with one that does not.
        if (r == SQL_ERROR && postNotice)
            errors.postError(BASE_ERR_FAILOVER_NOTICE);
        return r;
    }
    SQLRETURN script[2] = {SQL_SUCCESS, SQL_SUCCESS};
    bool postNotice = false;
    // Set back to 0 before a statement is used again, or script[0] would not be answered a second
    // time.
    int calls = 0;
};

class ScriptedConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    // Makes each statement allocated on this connection a scripted one, which the cast in
    // newStatement depends on.
    BaseStatement* allocStatement() override { return new ScriptedStatement(this); }
};

BaseConnection* scriptedFactory(BaseEnv* env)
{
    return new ScriptedConnection(env);
}

// Gives the SQLSTATE of one record, or "none" when it cannot be read, so a missing diagnostic
// fails the comparison in the test and not in here. A message longer than the 256 units still
// counts as success, since SQL_SUCCEEDED accepts SQL_SUCCESS_WITH_INFO.
std::u16string diagState(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record = 1)
{
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[256];
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, record, state, &native, text, 256, &len)))
        return u"none";
    return std::u16string(reinterpret_cast<char16_t*>(state));
}

class BaseApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        // Has to be in place before connect(), because the connection object is made at connect
        // time and not when the handle is allocated.
        baseSetConnectionFactory(scriptedFactory);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    // The connection handle goes first, because an environment that still has one refuses to be
    // freed. Tests may end while connected or with statements left, so freeing the handle must
    // succeed in that state too.
    void TearDown() override
    {
        if (dbc != nullptr) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        }
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
    }
    // A failed ASSERT leaves only this helper; the calling test goes on.
    void connect()
    {
        ASSERT_EQ(SQLConnectW(dbc, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"dsn")), SQL_NTS,
                              nullptr, 0, nullptr, 0),
                  SQL_SUCCESS);
    }
    // The cast takes the handle for the address of the object itself, which is also why tests can
    // pass the returned pointer straight to SQLFetch or SQLExecute. It is valid only while
    // scriptedFactory is the installed factory.
    ScriptedStatement* newStatement()
    {
        SQLHANDLE h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        return static_cast<ScriptedStatement*>(h);
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

TEST_F(BaseApi, EveryHandleKindIsAllocatedAndFreed)
{
    connect();
    SQLHANDLE stmt = nullptr;
    SQLHANDLE desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    ASSERT_NE(stmt, nullptr);
    ASSERT_NE(desc, nullptr);
    SQLHDESC implicitArd = nullptr;
    // This descriptor came with the statement and belongs to it, unlike the one allocated above.
    // Freeing it is refused with HY017, and the refusal must leave it usable, since the next call
    // reads the diagnostic from it.
    EXPECT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &implicitArd, 0, nullptr), SQL_SUCCESS);
    EXPECT_NE(implicitArd, nullptr);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, implicitArd), SQL_ERROR);
    EXPECT_EQ(diagState(SQL_HANDLE_DESC, implicitArd), u"HY017");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

TEST_F(BaseApi, ChildrenLeftAllocatedAreFreedWithTheConnection)
{
    connect();
    SQLHANDLE stmt = nullptr;
    SQLHANDLE desc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    // TearDown frees the connection handle; the sanitizer sees any leak.
}

TEST_F(BaseApi, AllocationErrors)
{
    // A non-null start value proves that a refused allocation sets the output to null and does not
    // merely leave it alone.
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1);
    EXPECT_EQ(SQLAllocHandle(0, env, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<SQLHANDLE>(0x1);
    EXPECT_EQ(SQLAllocHandle(5, env, &out), SQL_ERROR);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, nullptr), SQL_ERROR);
    // A null parent is an invalid handle, whereas a bad kind or a null output pointer on a good
    // parent is an ordinary error.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, nullptr, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeHandle(7, env), SQL_ERROR);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, nullptr), SQL_INVALID_HANDLE);
    SQLWCHAR state[6];
    // The handle kind is checked here as well: a live environment does not help when the kind is
    // unknown.
    EXPECT_EQ(SQLGetDiagRecW(9, env, 1, state, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagFieldW(0, env, 0, SQL_DIAG_NUMBER, nullptr, 0, nullptr), SQL_ERROR);

    // A statement or descriptor needs a connection object on the handle.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_ERROR);
    EXPECT_EQ(diagState(SQL_HANDLE_DBC, dbc), u"08003");
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &out), SQL_ERROR);

    // An environment that still has connection handles is not freed.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_ERROR);
    EXPECT_EQ(diagState(SQL_HANDLE_ENV, env), u"HY010");
}

TEST_F(BaseApi, NullHandlesAreInvalid)
{
    SQLLEN n = 0;
    SQLSMALLINT s = 0;
    // The handle is judged before the other arguments, so calls whose remaining pointers are null
    // as well still answer SQL_INVALID_HANDLE and not SQL_ERROR.
    EXPECT_EQ(SQLFetch(nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLRowCount(nullptr, &n), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLNumResultCols(nullptr, &s), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLExecDirectW(nullptr, nullptr, 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetInfoW(nullptr, SQL_DRIVER_NAME, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLDisconnect(nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLSetEnvAttr(nullptr, SQL_ATTR_ODBC_VERSION, nullptr, 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLCopyDesc(nullptr, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, nullptr, 1, nullptr, nullptr, nullptr, 0, nullptr),
              SQL_INVALID_HANDLE);
}

TEST_F(BaseApi, EnvironmentVersionAndUnknownAttribute)
{
    struct Case {
        // The attribute's value travels in the pointer argument itself, hence the pointer-sized
        // type.
        SQLLEN set;
        SQLINTEGER expected;
    } cases[] = {{SQL_OV_ODBC2, SQL_OV_ODBC2}, {SQL_OV_ODBC3, SQL_OV_ODBC3}, {SQL_OV_ODBC3_80, SQL_OV_ODBC3}};
    // Version 3.80 is accepted but reads back as SQL_OV_ODBC3, so the two differ only in what the
    // application passed.
    for (const Case& c : cases) {
        EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(c.set), 0), SQL_SUCCESS);
        SQLINTEGER v = 0;
        EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(v, c.expected) << c.set;
    }
    SQLINTEGER v = 0;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(diagState(SQL_HANDLE_ENV, env), u"HYC00");
    // Setting this attribute succeeds although reading it is refused.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
}

TEST_F(BaseApi, RuleRRepeatsARetryOnce)
{
    connect();
    ScriptedStatement* s = newStatement();
    // BASE_RETRY asks the exported function to run the operation again; the application sees only
    // the second answer.
    s->script[0] = BASE_RETRY;
    s->script[1] = SQL_SUCCESS;
    EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
    EXPECT_EQ(s->calls, 2);

    s->calls = 0;
    // A second BASE_RETRY is passed on as the result. The limit of two calls keeps an operation
    // that asks again each time from looping.
    s->script[1] = BASE_RETRY;
    EXPECT_EQ(SQLFetch(s), BASE_RETRY);
    EXPECT_EQ(s->calls, 2);
}

TEST_F(BaseApi, RuleFRepeatsAPooledConnectionsFailoverNoticeOnce)
{
    connect();
    ScriptedStatement* s = newStatement();
    BaseConnection* c = s->connection;
    s->script[0] = SQL_ERROR;
    s->script[1] = SQL_ERROR;
    s->postNotice = true;

    // Not taken from the pool: the error stands.
    EXPECT_EQ(SQLExecute(s), SQL_ERROR);
    EXPECT_EQ(s->calls, 1);

    struct Case {
        bool notice;
        SQLRETURN second;
        int calls;
        SQLRETURN result;
    } cases[] = {{true, SQL_SUCCESS, 2, SQL_SUCCESS}, {true, SQL_ERROR, 2, SQL_ERROR}, {false, SQL_SUCCESS, 1, SQL_ERROR}};
    for (const Case& k : cases) {
        // Set again for each case, because a repeat uses it up: poolReuseRetry drops to 0 and
        // failoverMode ends at 2, the configured value. The starting value 1 differs so that the
        // change can be seen.
        c->poolReuseRetry = 1;
        c->configuredFailoverMode = 2;
        c->failoverMode = 1;
        s->postNotice = k.notice;
        s->script[1] = k.second;
        s->calls = 0;
        SQLRETURN r = SQLExecute(s);
        EXPECT_EQ(r, k.result);
        EXPECT_EQ(s->calls, k.calls);
        // With the notice there is one repeat and its answer stands, even when it is a second
        // error. Without it the first error is returned after one call and the permission to
        // repeat stays at 1.
        if (k.notice) {
            EXPECT_EQ(c->poolReuseRetry, 0u);
            EXPECT_EQ(c->failoverMode, 2u);
        } else {
            EXPECT_EQ(c->poolReuseRetry, 1u);
        }
    }
}

TEST_F(BaseApi, OperationsNotYetAvailableSayHYC00WithThePrefixedText)
{
    connect();
    SQLHANDLE stmt = newStatement();
    // Bulk operations other than SQL_ADD are not offered.
    EXPECT_EQ(SQLBulkOperations(stmt, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
    SQLWCHAR state[6];
    // Starts at -1 so that the 0 checked below must have been written.
    SQLINTEGER native = -1;
    SQLWCHAR text[256];
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, 256, &len), SQL_SUCCESS);
    std::u16string expected = u"[Wendrel][ODBC Adaptive Server Enterprise driver]Optional feature not implemented";
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(state)), u"HYC00");
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), expected);
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(expected.size()));
    EXPECT_EQ(native, 0);
    // Records are numbered from 1, so record 0 is an error, while a number past the last record is
    // SQL_NO_DATA.
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 0, state, &native, text, 256, &len), SQL_ERROR);
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 2, state, &native, text, 256, &len), SQL_NO_DATA);

    // Exact fit holds the whole text; one unit less cuts it by one.
    SQLSMALLINT fit = static_cast<SQLSMALLINT>(expected.size() + 1);
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, fit, &len), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, fit - 1, &len),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), expected.substr(0, expected.size() - 1));
    // The length reports the whole text even after a cut, so an application can size a second
    // buffer from it.
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(expected.size()));

    SQLINTEGER count = 0;
    // Record 0 is the header for this function, in contrast to SQLGetDiagRecW. The count is still
    // 1, so the refused and truncated reads above added no record of their own.
    EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
}

TEST_F(BaseApi, Odbc2EnvironmentsReadOdbc2States)
{
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    SQLINTEGER v;
    EXPECT_EQ(SQLGetEnvAttr(env, 4711, &v, 0, nullptr), SQL_ERROR);
    // The same kind of refusal reads HYC00 in an ODBC 3 environment; the environment's version
    // decides how the state is reported.
    EXPECT_EQ(diagState(SQL_HANDLE_ENV, env), u"S1C00");

    struct Case {
        const char16_t* in;
        // Some states depend on the calling function: 07009 becomes S1002 for SQLBindCol and S1093
        // for SQLBindParameter, and stays as it is for SQLExecute.
        uint16_t function;
        const char16_t* out;
    } cases[] = {
        {u"42S02", 0, u"S0002"}, {u"HY000", 0, u"S1000"}, {u"42000", 0, u"37000"}, {u"07009", SQL_API_SQLBINDCOL, u"S1002"},
        {u"07009", SQL_API_SQLBINDPARAMETER, u"S1093"}, {u"07009", SQL_API_SQLEXECUTE, u"07009"},
        {u"HY024", 0, u"S1009"}, {u"08S01", 0, u"08S01"}, {u"01S07", 0, u"01004"},
    };
    for (const Case& c : cases) {
        // The state is rewritten in place, so each case needs a writable, terminated copy of its
        // literal.
        char16_t s[6];
        std::u16string in(c.in);
        std::copy(in.begin(), in.end(), s);
        s[5] = 0;
        baseOdbc2SqlStateW(s, c.function);
        EXPECT_EQ(std::u16string(s), std::u16string(c.out)) << std::string(in.begin(), in.end());
    }
}

TEST_F(BaseApi, ConnectionCallsBeforeAndAfterConnecting)
{
    SQLINTEGER v = 0;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr), SQL_NO_DATA);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_STMT, dbc, SQL_COMMIT), SQL_SUCCESS);
    SQLWCHAR version[16];
    SQLSMALLINT len = 0;
    // The size and the reported length are in bytes: "03.52" has five units, so len is 10. The
    // driver's ODBC version can be read before connecting.
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, version, sizeof version, &len), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(version)), u"03.52");
    EXPECT_EQ(len, 10);
    // Four bytes hold one character and the terminator.
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, version, 4, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(diagState(SQL_HANDLE_DBC, dbc), u"01004");

    connect();
    // Kept to compare after the reconnect: an equal pointer and a connect count of 2 show one
    // object used twice, not a replacement.
    BaseConnection* first = baseStubOf(dbc)->currentConnection;
    SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    EXPECT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
    // The array is a bitmap with one bit for each function number. SQLAllocEnv, an ODBC 2 call, is
    // not reported as supported.
    EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLFETCHSCROLL));
    EXPECT_FALSE(SQL_FUNC_EXISTS(bits, SQL_API_SQLALLOCENV));
    SQLWCHAR name[64];
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_DBMS_NAME, name, sizeof name, &len), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"Adaptive Server Enterprise");

    // Disconnect keeps the connection object for the next connect.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    connect();
    EXPECT_EQ(baseStubOf(dbc)->currentConnection, first);
    EXPECT_EQ(static_cast<FakeConnection*>(first)->connects, 2);
}

TEST_F(BaseApi, WithoutADriverConnectingIsNotAvailable)
{
    // Takes back what SetUp installed, so no connection object can be made.
    baseSetConnectionFactory(nullptr);
    EXPECT_EQ(SQLConnectW(dbc, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(diagState(SQL_HANDLE_DBC, dbc), u"HYC00");
}

TEST_F(BaseApi, BulkExportsCheckTheHandleTag)
{
    connect();
    SQLHANDLE stmt = newStatement();
    char zeros[256] = {};
    SQLINTEGER count = 0;
    SQLCHAR msg[64];
    // Covers memory without a tag, live handles of two other kinds, and null. Each must be refused
    // before the operation looks at its remaining arguments, most of which are null here.
    for (SQLHANDLE bad : {static_cast<SQLHANDLE>(zeros), stmt, env, static_cast<SQLHANDLE>(nullptr)}) {
        EXPECT_EQ(LoadTableFromFile(bad, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0),
                  SQL_INVALID_HANDLE);
        EXPECT_EQ(LoadTableFromFileW(bad, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0),
                  SQL_INVALID_HANDLE);
        EXPECT_EQ(ExportTableToFile(bad, nullptr, nullptr, 0, 0, 0, nullptr), SQL_INVALID_HANDLE);
        EXPECT_EQ(ExportTableToFileW(bad, nullptr, nullptr, 0, 0, 0, nullptr), SQL_INVALID_HANDLE);
        EXPECT_EQ(ValidateTableFromFile(bad, nullptr, nullptr, msg, 64, &count), SQL_INVALID_HANDLE);
        EXPECT_EQ(ValidateTableFromFileW(bad, nullptr, nullptr, nullptr, 64, &count), SQL_INVALID_HANDLE);
    }
    // Unlike SQLGetDiagRecW, the bulk forms refuse live statement and environment handles.
    EXPECT_EQ(GetBulkDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);
    EXPECT_EQ(GetBulkDiagRecW(SQL_HANDLE_ENV, env, 1, nullptr, nullptr, nullptr, 0, nullptr), SQL_INVALID_HANDLE);

    // An overwritten tag on a real handle is refused too.
    BaseStubConnection* stub = baseStubOf(dbc);
    uint32_t saved = stub->handleTag[1];
    // One flipped bit in this element is enough for a refusal. The value is put back because the
    // rest of the test and TearDown still use the handle.
    stub->handleTag[1] ^= 1;
    EXPECT_EQ(LoadTableFromFile(dbc, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0), SQL_INVALID_HANDLE);
    stub->handleTag[1] = saved;

    // A good handle reaches the operation; its diagnostic is read back narrow.
    SQLCHAR table[] = "t\xC3\xA9";
    EXPECT_EQ(LoadTableFromFile(dbc, table, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0), SQL_ERROR);
    SQLCHAR state[6];
    SQLCHAR text[16];
    SQLSMALLINT len = 0;
    // Sixteen bytes hold 15 characters and the terminator, so the text is cut after "[ODBC " while
    // len gives the full length.
    EXPECT_EQ(GetBulkDiagRec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, sizeof text, &len),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HYC00");
    EXPECT_STREQ(reinterpret_cast<char*>(text), "[Wendrel][ODBC ");
    EXPECT_GT(len, 16);
    // Text that is not valid in the application code page is refused.
    SQLCHAR broken[] = "\xC3";
    EXPECT_EQ(LoadTableFromFile(dbc, broken, nullptr, 0, 0, nullptr, nullptr, nullptr, 0, 0, 0), SQL_ERROR);
    EXPECT_EQ(diagState(SQL_HANDLE_DBC, dbc), u"HY000");
}

} // namespace
