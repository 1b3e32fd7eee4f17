// The environment object: its attributes, the count of live environments
// with the resource library they hold, the lock-table entry an environment
// needs, and connection objects it cannot make.
#include "base/api/BaseApi.h"
#include "base/stmt/BaseCallEntry.h"
#include "base/diag/BaseResource.h"
#include "tests/support/BaseFakeDriver.h"
#include "tests/support/OdbcIniFixture.h"
#include "vo/VoResourceModule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Exercises environment handles through the ODBC calls and checks that each test returns what it
// took. The fixture notes the resource library references and the environment count in SetUp and
// compares them in TearDown, so a test must free its handles before it ends. Some tests inject
// failures, through an allocation hook or a connection factory, and then look for the reason on
// the environment. This helper returns the SQLSTATE of the first record there, or "none" when no
// record can be read.
std::u16string envState(SQLHANDLE env)
{
    SQLWCHAR state[6] = {};
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_ENV, env, 1, state, nullptr, nullptr, 0, nullptr)))
        return u"none";
    return std::u16string(reinterpret_cast<char16_t*>(state));
}

class Environment : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        // Taken as baselines rather than assumed to be zero, since something else in the process
        // may already hold the library or an environment.
        references = voResourceReferences();
        environments = baseEnvironmentCount();
    }
    void TearDown() override
    {
        baseSetConnectionFactory(nullptr);
        EXPECT_EQ(voResourceReferences(), references);
        EXPECT_EQ(baseEnvironmentCount(), environments);
    }
    int32_t references = 0;
    uint32_t environments = 0;
};

TEST_F(Environment, AttributesSetAndReadBack)
{
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    struct Version {
        SQLLEN set;
        // Version 3.80 and the unknown 7 are both accepted and read back as 3. The closing ODBC 2
        // row shows that the version can be lowered again, and it decides the SQLSTATE form
        // expected at the end of this test.
        SQLINTEGER read;
    } versions[] = {{SQL_OV_ODBC2, SQL_OV_ODBC2}, {SQL_OV_ODBC3, SQL_OV_ODBC3}, {SQL_OV_ODBC3_80, SQL_OV_ODBC3},
                    {7, SQL_OV_ODBC3}, {SQL_OV_ODBC2, SQL_OV_ODBC2}};
    for (const Version& v : versions) {
        // The attribute is an integer carried in the pointer argument itself, not an address to
        // read from.
        EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(v.set), 0), SQL_SUCCESS);
        SQLINTEGER got = 0;
        EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &got, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(got, v.read) << v.set;
    }
    for (SQLINTEGER attribute : {SQLINTEGER{SQL_ATTR_OUTPUT_NTS}, SQLINTEGER{1065}}) {
        SQLINTEGER got = 0;
        EXPECT_EQ(SQLGetEnvAttr(env, attribute, &got, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(got, 1) << attribute;
    }
    // Pooling and any other attribute are taken and change nothing; reading
    // them is not supported.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0),
              SQL_SUCCESS);
    // Setting false succeeds, yet the value read back below is still 1.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0), SQL_SUCCESS);
    SQLINTEGER got = 0;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &got, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(envState(env), u"S1C00");   // ODBC 2 behaviour is set
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_F(Environment, EnvironmentsAreCountedAndHoldTheResourceLibrary)
{
    SQLHANDLE first = nullptr;
    SQLHANDLE second = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &first), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &second), SQL_SUCCESS);
    EXPECT_EQ(baseEnvironmentCount(), environments + 2);
    EXPECT_TRUE(voResourceLoaded());
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, first), SQL_SUCCESS);
    EXPECT_TRUE(voResourceLoaded());
    char16_t text[64];
    // A string can still be loaded after the first environment is gone, because the second one
    // holds the library.
    EXPECT_GT(baseResourceString(20101, text, 64), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, second), SQL_SUCCESS);
    // The unloading can be checked only if nobody held the library before the test; otherwise it
    // rightly stays loaded.
    if (references == 0) {
        EXPECT_FALSE(voResourceLoaded());
    }
}

TEST_F(Environment, AnEnvironmentWithoutItsLockTableEntryIsRefused)
{
    SQLHANDLE env = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    EXPECT_TRUE(baseEnvOf(env)->hasLockTable());
    EXPECT_NE(baseLockTableEntry(baseEnvOf(env)->lockTableSlot), nullptr);
    // Valid slots run from 0 to the table size less one, so this number is the first one outside.
    DummyEnv outside(BASE_LOCK_TABLE_ENTRIES);
    EXPECT_FALSE(outside.hasLockTable());
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);

    // Out of memory for the environment itself: no handle, nothing held.
    SQLHANDLE none = reinterpret_cast<SQLHANDLE>(1);
    // Fails only requests of exactly this size, leaving other allocations alone. The hook is
    // global and is removed straight after the call, before it can disturb later ones.
    ramSetFailHook([](std::size_t bytes) { return bytes == sizeof(DummyEnv); });
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &none), SQL_ERROR);
    ramSetFailHook(nullptr);
    // The handle started as a non-null value, so null here shows that the failed call wrote it.
    EXPECT_EQ(none, nullptr);
}

BaseConnection* failingFactory(BaseEnv*)
{
    basePostError(BASE_ERR_GENERAL, 0);
    return nullptr;
}

// Covers the later of two failures: the object is constructed, then refuses in initialize, whereas
// failingFactory yields no object at all. The different error codes show which path was taken.
class RefusingConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    VoStatus initialize() override
    {
        basePostError(BASE_ERR_NOT_IMPLEMENTED, 0);
        return VO_FAIL;
    }
};

BaseConnection* refusingFactory(BaseEnv* env)
{
    return new RefusingConnection(env);
}

TEST_F(Environment, AConnectionThatCannotBeMadeLeavesItsReasonOnTheEnvironment)
{
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // Allocated before a failing factory is installed, so that the failure falls on SQLConnectW.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    struct Case {
        BaseConnectionFactory factory;
        const char16_t* state;
    } cases[] = {{failingFactory, u"HY000"}, {refusingFactory, u"HYC00"}};
    for (const Case& c : cases) {
        baseSetConnectionFactory(c.factory);
        // Stands for an error list the caller already had in place. The connect must leave it
        // current and empty, with the reason moved to the environment. It is popped before it goes
        // out of scope, since the current list would otherwise point at a dead object.
        BaseErrorList outer;
        ASSERT_EQ(outer.pushCurrent(), VO_OK);
        EXPECT_EQ(SQLConnectW(dbc, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"x")), SQL_NTS, nullptr,
                              0, nullptr, 0),
                  SQL_ERROR);
        EXPECT_EQ(VoErrorList::current(), &outer);
        EXPECT_EQ(VoErrorList::popCurrent(), &outer);
        EXPECT_EQ(outer.recordCount(), 0u);
        EXPECT_EQ(envState(env), c.state);
        // No half-made connection stays behind, so the same handle can serve the next case and be
        // freed without a disconnect.
        EXPECT_EQ(baseStubOf(dbc)->currentConnection, nullptr);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

} // namespace
