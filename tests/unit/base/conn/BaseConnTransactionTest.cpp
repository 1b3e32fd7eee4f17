// Local transactions on the fake statement driver: the implicit begin under
// manual commit, SQLEndTran on a connection and on an environment, the
// cursor behaviours applied to the statements, the completion type check,
// and the isolation attribute.
#include "base/api/BaseApi.h"
#include "base/conn/BaseInfoTable.h"
#include "base/conn/BaseStubConnection.h"
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

namespace {

// The driver's table of this program: the two cursor behaviours, changed
// by the tests between cases.
BaseInfoRow g_rows[] = {
    {SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_PRESERVE, BASE_INFO_U16, nullptr},
    {SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE, BASE_INFO_U16, nullptr},
};
const BaseInfoTable g_table = {2, nullptr, g_rows};

SQLPOINTER asPointer(uintptr_t v)
{
    return reinterpret_cast<SQLPOINTER>(v);
}

class Transactions : public FakeStatementTest {
protected:
    void SetUp() override
    {
        baseSetDriverInfoTable(&g_table);
        g_rows[0].number = SQL_CB_PRESERVE;
        g_rows[1].number = SQL_CB_PRESERVE;
        FakeStatementTest::SetUp();
        conn = fakeOf(dbc);
    }
    void TearDown() override
    {
        FakeStatementTest::TearDown();
        baseSetDriverInfoTable(nullptr);
    }
    static FakeConnection* fakeOf(SQLHANDLE h) { return static_cast<FakeConnection*>(baseStubOf(h)->currentConnection); }
    void manualCommit(SQLHANDLE h)
    {
        ASSERT_EQ(SQLSetConnectAttrW(h, SQL_ATTR_AUTOCOMMIT, asPointer(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    }
    FakeConnection* conn = nullptr;
};

TEST_F(Transactions, AutocommitOnEndsNothingAndSucceeds)
{
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_TRUE(conn->endedWith.empty());
    // Nothing is begun either.
    EXPECT_EQ(conn->beginImplicitTransaction(), VO_OK);
    EXPECT_EQ(conn->transactionsBegun, 0);
}

TEST_F(Transactions, ManualCommitBeginsOnceAndEndsOnEndTran)
{
    manualCommit(dbc);
    // No statement reached the server: nothing to end.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_TRUE(conn->endedWith.empty());

    EXPECT_EQ(conn->beginImplicitTransaction(), VO_OK);
    EXPECT_EQ(conn->beginImplicitTransaction(), VO_OK);
    EXPECT_EQ(conn->transactionsBegun, 1);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    ASSERT_EQ(conn->endedWith.size(), 1u);
    EXPECT_EQ(conn->endedWith[0], SQL_ROLLBACK);
    EXPECT_EQ(conn->flags2 & BASE_CONN2_IN_TRANSACTION, 0u);

    // A failing end keeps the transaction open and reports the error.
    EXPECT_EQ(conn->beginImplicitTransaction(), VO_OK);
    conn->failEndTransaction = true;
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"HY000");
    EXPECT_NE(conn->flags2 & BASE_CONN2_IN_TRANSACTION, 0u);
    conn->failEndTransaction = false;

    // Switching autocommit on commits the open transaction with 01000.
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, asPointer(SQL_AUTOCOMMIT_ON), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"01000");
    EXPECT_EQ(conn->endedWith.back(), SQL_COMMIT);
}

// A disconnect inside a transaction is refused (25000), unless the
// application's last word on it was a rollback that failed: the session
// ends then, which the server takes as the rollback. Work sent after the
// failed rollback, or a later failed commit, brings the refusal back.
TEST_F(Transactions, ADisconnectAfterAFailedRollbackEndsTheSession)
{
    struct Case {
        const char* what;
        bool workAfter, commitAfter;
        SQLRETURN disconnect;
    };
    const Case cases[] = {
        {"the failed rollback last", false, false, SQL_SUCCESS},
        {"a statement after it", true, false, SQL_ERROR},
        {"a failed commit after it", false, true, SQL_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        manualCommit(dbc);
        ASSERT_EQ(conn->beginImplicitTransaction(), VO_OK);
        conn->failEndTransaction = true;
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_ERROR);
        if (c.workAfter) {
            ASSERT_EQ(conn->beginImplicitTransaction(), VO_OK);
        }
        if (c.commitAfter) {
            EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
        }
        EXPECT_EQ(SQLDisconnect(dbc), c.disconnect);
        conn->failEndTransaction = false;
        if (c.disconnect == SQL_ERROR) {
            EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"25000");
            ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
            ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        }
        ASSERT_EQ(SQLConnectW(dbc, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"dsn")), SQL_NTS,
                              nullptr, 0, nullptr, 0),
                  SQL_SUCCESS);
        conn = fakeOf(dbc);
    }
}

TEST_F(Transactions, CompletionTypeIsChecked)
{
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, 7), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"HY012");
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, -1), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_ENV, env), u"HY012");
}

TEST_F(Transactions, CursorBehavioursApplyToTheStatements)
{
    struct Case {
        const char* what;
        uint32_t behaviour;
        uint32_t workarounds;
        uint32_t stateBefore;
        uint32_t stateAfter;
        bool reprepare;
        bool direct = false;  // the cursor is a text's executed directly
    } cases[] = {
        {"close", SQL_CB_CLOSE, 0, BASE_STMT_CURSOR_OPEN, BASE_STMT_PREPARED, false},
        // A closed direct text leaves no statement behind.
        {"close of a direct text", SQL_CB_CLOSE, 0, BASE_STMT_CURSOR_OPEN, BASE_STMT_ALLOCATED, false, true},
        {"delete", SQL_CB_DELETE, 0, BASE_STMT_PREPARED, BASE_STMT_ALLOCATED, false},
        {"delete kept prepared", SQL_CB_DELETE, 1, BASE_STMT_CURSOR_OPEN, BASE_STMT_PREPARED, true},
        {"preserve", SQL_CB_PRESERVE, 0, BASE_STMT_CURSOR_OPEN, BASE_STMT_CURSOR_OPEN, false},
    };
    manualCommit(dbc);
    FakeStatement* s = newStatement();
    FakeStatement* idle = newStatement();
    for (const Case& c : cases) {
        g_rows[0].number = c.behaviour;
        conn->workarounds = c.workarounds;
        s->state = c.stateBefore;
        s->textOrigin = c.direct ? BASE_TEXT_EXEC_DIRECT : BASE_TEXT_PREPARE;
        s->flags &= ~0x8u;
        ASSERT_EQ(conn->beginImplicitTransaction(), VO_OK);
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << c.what;
        EXPECT_EQ(s->state, c.stateAfter) << c.what;
        EXPECT_EQ((s->flags & 0x8u) != 0, c.reprepare) << c.what;
        EXPECT_EQ(idle->state, static_cast<uint32_t>(BASE_STMT_ALLOCATED)) << c.what;
    }
    // The rollback reads its own behaviour.
    g_rows[0].number = SQL_CB_PRESERVE;
    g_rows[1].number = SQL_CB_CLOSE;
    conn->workarounds = 0;
    s->state = BASE_STMT_CURSOR_OPEN;
    s->textOrigin = BASE_TEXT_PREPARE;
    ASSERT_EQ(conn->beginImplicitTransaction(), VO_OK);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(s->state, static_cast<uint32_t>(BASE_STMT_PREPARED));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, idle), SQL_SUCCESS);
}

// A statement waiting for data at execution (before its first SQLParamData,
// before a piece, between pieces) keeps its execution: no end of the
// transaction runs beside it, on the connection, on the environment, or by
// turning autocommit on (HY010), and its state stays.
TEST_F(Transactions, NothingEndsWhileAStatementWaitsForData)
{
    g_rows[0].number = SQL_CB_CLOSE;
    g_rows[1].number = SQL_CB_CLOSE;
    manualCommit(dbc);
    FakeStatement* s = newStatement();
    s->textOrigin = BASE_TEXT_PREPARE;
    for (uint32_t waiting : {BASE_STMT_NEED_DATA, BASE_STMT_MUST_PUT, BASE_STMT_CAN_PUT}) {
        ASSERT_EQ(conn->beginImplicitTransaction(), VO_OK);
        s->state = waiting;
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR) << waiting;
        EXPECT_EQ(states(SQL_HANDLE_DBC, dbc), std::vector<std::u16string>{u"HY010"}) << waiting;
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK), SQL_ERROR) << waiting;
        EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, asPointer(SQL_AUTOCOMMIT_ON), 0), SQL_ERROR) << waiting;
        EXPECT_TRUE(conn->endedWith.empty()) << waiting;
        EXPECT_EQ(s->state, waiting);
        EXPECT_NE(conn->flags2 & BASE_CONN2_IN_TRANSACTION, 0u) << waiting;
    }
    // Once it has run, the transaction ends and closes it.
    s->state = BASE_STMT_CURSOR_OPEN;
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(conn->endedWith.size(), 1u);
    EXPECT_EQ(s->state, static_cast<uint32_t>(BASE_STMT_PREPARED));
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Transactions, EnvironmentEndsEveryConnectionEvenAfterAFailure)
{
    SQLHANDLE second = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &second), SQL_SUCCESS);
    ASSERT_EQ(SQLConnectW(second, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"dsn")), SQL_NTS,
                          nullptr, 0, nullptr, 0),
              SQL_SUCCESS);
    FakeConnection* other = fakeOf(second);
    manualCommit(dbc);
    manualCommit(second);
    ASSERT_EQ(conn->beginImplicitTransaction(), VO_OK);
    ASSERT_EQ(other->beginImplicitTransaction(), VO_OK);
    conn->failEndTransaction = true;
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(conn->endedWith.size(), 1u);
    ASSERT_EQ(other->endedWith.size(), 1u);
    EXPECT_EQ(other->flags2 & BASE_CONN2_IN_TRANSACTION, 0u);
    conn->failEndTransaction = false;
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(conn->endedWith.size(), 2u);
    EXPECT_EQ(SQLDisconnect(second), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, second), SQL_SUCCESS);
}

TEST_F(Transactions, IsolationIsCheckedAgainstTheOfferedLevels)
{
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, asPointer(SQL_TXN_SERIALIZABLE), 0), SQL_SUCCESS);
    SQLULEN v = 0;
    EXPECT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, static_cast<SQLULEN>(SQL_TXN_SERIALIZABLE));
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, asPointer(SQL_TXN_REPEATABLE_READ), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"HYC00");
    // Inside a transaction the level cannot change.
    manualCommit(dbc);
    ASSERT_EQ(conn->beginImplicitTransaction(), VO_OK);
    EXPECT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TXN_ISOLATION, asPointer(SQL_TXN_READ_COMMITTED), 0), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DBC, dbc), u"HY011");
}

} // namespace
