// The calls ODBC refuses while a statement waits for data at execution,
// with the driver's exports called directly (no Driver Manager to refuse
// them first): each answers HY010 with its record, sends nothing, and
// leaves the statement waiting for its data; the exchange then completes
// and writes its row.
#include "tests/e2e/NeedDataSweep.h"
#include "tests/support/DirectDriverSuite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

class SybNeedDataDirect : public DirectDriverSuite, public ::testing::WithParamInterface<int> {};

TEST_P(SybNeedDataDirect, EveryCallODBCRefusesWhileAStatementWaitsForDataIsRefusedAndTheExchangeCompletes)
{
    const std::string more = ";SelectMethod=" + std::to_string(GetParam());
    needdata::sweep([&](OdbcHandles& h) { return h.driverConnect(connectString(more)); }, 0);
}

// A last SQLParamData that fails once the data is in (refused as busy beside
// another statement's unread reply, cut by its time-out, failed at the
// server), or a piece refused for the parameter's size, gives the execution
// up (direct and prepared, and an array whose sets go as one batch):
// SQLEndTran and the statement's next execution go through.
TEST_P(SybNeedDataDirect, AFailedExchangeLeavesTheEndOfTheTransactionAndTheNextExecutionFree)
{
    const std::string more = ";SelectMethod=" + std::to_string(GetParam());
    needdata::afterAFailedExchange([&](OdbcHandles& h) { return h.driverConnect(connectString(more)); });
    needdata::afterAFailedSetOfAnArray([&](OdbcHandles& h) { return h.driverConnect(connectString(more)); });
}

// The connection's checks read the state of every statement of the
// connection while a statement's own calls move it under the statement's
// lock: another thread's data at execution, begun and finished in a loop,
// meets the end of the transaction only as HY010 with its record or as a
// completed end, and every exchange completes.
TEST_P(SybNeedDataDirect, TheEndOfTheTransactionOnAnotherThreadMeetsTheExchangeWhole)
{
    const std::string more = ";SelectMethod=" + std::to_string(GetParam()) + ";TCA=THREADSAFE";
    OdbcHandles h;
    ASSERT_TRUE(h.driverConnect(connectString(more))) << h.error();
    SQLHSTMT a = h.newStatement();
    OdbcHandles::execDirect(a, "drop table nd_threads");
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(a, "create table nd_threads (id int not null, v varchar(40) null)")));
    SQLHDESC apd = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, h.dbc, &apd), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(a, SQL_ATTR_APP_PARAM_DESC, apd, 0), SQL_SUCCESS);
    SQLINTEGER id = 0;
    char value[41] = {};
    SQLLEN length = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLBindParameter(a, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(a, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, value, 0, &length), SQL_SUCCESS);
    constexpr int rounds = 60;
    std::atomic<bool> done{false};
    std::string exchanges;
    std::thread writer([&] {
        for (int i = 1; i <= rounds; ++i) {
            id = i;
            length = SQL_DATA_AT_EXEC;
            SQLPOINTER token = nullptr;
            SQLRETURN rc = OdbcHandles::execDirect(a, "insert into nd_threads (id, v) values (?, ?)");
            if (rc == SQL_NEED_DATA)
                rc = SQLParamData(a, &token);
            if (rc == SQL_NEED_DATA)
                rc = SQLPutData(a, const_cast<char*>("v"), 1);
            if (rc == SQL_SUCCESS)
                rc = SQLParamData(a, &token);
            if (rc != SQL_SUCCESS)
                exchanges += "round " + std::to_string(i) + ": " + std::to_string(rc) + " " +
                             OdbcHandles::states(SQL_HANDLE_STMT, a) + "; ";
        }
        done = true;
    });
    std::string ends;
    while (!done) {
        SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT);
        if (rc == SQL_ERROR) {
            const std::string state = OdbcHandles::state(SQL_HANDLE_DBC, h.dbc);
            if (state != "HY010")
                ends += state + "; ";
        } else if (rc != SQL_SUCCESS) {
            ends += std::to_string(rc) + "; ";
        }
        SQLSMALLINT count = 0;
        rc = SQLGetDescFieldW(apd, 0, SQL_DESC_COUNT, &count, 0, nullptr);
        if (rc != SQL_SUCCESS && OdbcHandles::state(SQL_HANDLE_DESC, apd) != "HY010")
            ends += "descriptor " + OdbcHandles::state(SQL_HANDLE_DESC, apd) + "; ";
    }
    writer.join();
    EXPECT_EQ(exchanges, "");
    EXPECT_EQ(ends, "");
    SQLHSTMT check = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(check, "select count(*) from nd_threads")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(check)));
    SQLINTEGER rows = 0;
    SQLLEN rowsLength = 0;
    SQLGetData(check, 1, SQL_C_SLONG, &rows, 0, &rowsLength);
    EXPECT_EQ(rows, rounds);
    SQLFreeStmt(check, SQL_CLOSE);
    SQLFreeStmt(a, SQL_RESET_PARAMS);
    SQLSetStmtAttrW(a, SQL_ATTR_APP_PARAM_DESC, SQL_NULL_HDESC, 0);
    SQLFreeHandle(SQL_HANDLE_DESC, apd);
}

INSTANTIATE_TEST_SUITE_P(SelectMethods, SybNeedDataDirect, ::testing::Values(0, 1));

} // namespace
