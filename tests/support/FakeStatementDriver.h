// A fake driver statement for framework tests: its execution answers from a
// script (classification, affected rows, result columns, diagnostics), it
// can fail to make its descriptors, and its failover check can be told to
// ask for a repeat. Installed through the connection factory like the fake
// connection it derives from.
#pragma once

#include "base/basestmt.h"
#include "tests/support/BaseFakeDriver.h"

#include <functional>

class FakeStatement : public BaseStatement {
public:
    using BaseStatement::BaseStatement;

    // What one scripted execution leaves behind.
    struct Script {
        uint32_t statementType = BASE_SQL_SELECT;
        int32_t rowsAffected = 0;
        uint16_t resultColumns = 0;
        int warnings = 0;
        int errors = 0;
        SQLRETURN result = SQL_SUCCESS;
    };

    SQLRETURN executeStatement() override { return scripted(SQL_API_SQLEXECUTE); }
    SQLRETURN execDirect(SQLWCHAR*, SQLINTEGER) override { return scripted(SQL_API_SQLEXECDIRECT); }
    SQLRETURN paramData(SQLPOINTER*) override { return scripted(SQL_API_SQLPARAMDATA); }
    SQLRETURN fetch() override { return scripted(SQL_API_SQLFETCH); }
    SQLRETURN prepare(SQLWCHAR*, SQLINTEGER) override
    {
        if (enterStatementCall(SQL_API_SQLPREPARE) != VO_OK)
            return leaveStatementCall(SQL_ERROR);
        textOrigin = BASE_TEXT_PREPARE;
        setState(BASE_STMT_PREPARED);
        return leaveStatementCall(SQL_SUCCESS);
    }

    SQLRETURN scripted(uint16_t function)
    {
        ++calls;
        if (enterStatementCall(function) != VO_OK)
            return leaveStatementCall(SQL_ERROR);
        if (duringCall)
            duringCall();
        statementType = script.statementType;
        rowsAffected = script.rowsAffected;
        resultColumnCount = script.resultColumns;
        for (int i = 0; i < script.warnings; ++i)
            baseStmtWarn(BASE_WARN_GENERAL);
        for (int i = 0; i < script.errors; ++i)
            baseStmtPost(failureIndex);
        return leaveStatementCall(script.result);
    }

    VoStatus createIRD(BaseDescriptor** descriptor) override
    {
        if (failDescriptors) {
            *descriptor = nullptr;
            baseStmtNoMemory();
            return VO_FAIL;
        }
        return BaseStatement::createIRD(descriptor);
    }

    int failoverAfterCall(SQLRETURN* result) override
    {
        if (askRepeat)
            return 1;
        return BaseStatement::failoverAfterCall(result);
    }

    int32_t enterHook2() override { return enterHookResult; }
    int32_t leaveHook2() override { return leaveHookResult; }

    Script script;
    uint16_t failureIndex = BASE_ERR_GENERAL;
    bool failDescriptors = false;
    bool askRepeat = false;
    int32_t enterHookResult = 0;
    int32_t leaveHookResult = 0;
    int calls = 0;
    // Runs inside the scripted call, after the entry.
    std::function<void()> duringCall;
};

// Settings the next statements of a FakeStatementConnection start with.
struct FakeStatementSettings {
    bool failDescriptors = false;
};

inline FakeStatementSettings& fakeStatementSettings()
{
    static FakeStatementSettings settings;
    return settings;
}

class FakeStatementConnection : public FakeConnection {
public:
    using FakeConnection::FakeConnection;
    BaseStatement* allocStatement() override
    {
        auto* s = new FakeStatement(this);
        if (s != nullptr)
            s->failDescriptors = fakeStatementSettings().failDescriptors;
        return s;
    }
};

inline BaseConnection* fakeStatementConnectionFactory(BaseEnv* env)
{
    return new FakeStatementConnection(env);
}

// ---------------------------------------------------------------------------
// A test fixture over the exported layer: an environment and a connected
// connection handle of the fake statement driver, and the diagnostics of a
// handle as SQLSTATEs.
#include "base/BaseResource.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class FakeStatementTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(fakeStatementConnectionFactory);
        fakeStatementSettings() = FakeStatementSettings{};
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLConnectW(dbc, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"dsn")), SQL_NTS,
                              nullptr, 0, nullptr, 0),
                  SQL_SUCCESS);
    }
    void TearDown() override
    {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
    }
    FakeStatement* newStatement()
    {
        SQLHANDLE h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        return static_cast<FakeStatement*>(h);
    }
    // The SQLSTATEs of a handle's records, in order.
    static std::vector<std::u16string> states(SQLSMALLINT type, SQLHANDLE h)
    {
        std::vector<std::u16string> out;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLWCHAR state[6] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT len = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, i, state, &native, nullptr, 0, &len)))
                break;
            out.emplace_back(reinterpret_cast<char16_t*>(state));
        }
        return out;
    }
    static std::u16string firstState(SQLSMALLINT type, SQLHANDLE h)
    {
        std::vector<std::u16string> s = states(type, h);
        return s.empty() ? u"none" : s.front();
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};
