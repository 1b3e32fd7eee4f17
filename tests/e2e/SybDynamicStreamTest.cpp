// Prepared batches through the unixODBC Driver Manager against the
// project's test server, every text prepared on the server (markers or
// not): what the prepare runs of the text, and what reaches the server.
#include "tests/e2e/ResultLifecycleSweep.h"
#include "tests/e2e/ResultStreamSweep.h"
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace resultsweep;

// The server's command log, in the run's scratch folder (removed at exit).
std::string logPath()
{
    static const std::string path = testsupport::scratchPath("wdase-stream", "server.log");
    return path;
}

// How many requests of the log begin with prefix (after the session id).
std::size_t requestsLogged(const std::string& prefix)
{
    return loggedCommands(logPath(), prefix).size();
}

TestServer& server()
{
    static TestServer* s = startSuiteServer({"--log", logPath()});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("streamcursorsdynamic", {address, "OptimizePrepare = 0"});
        f->addDataSource("streamdirectdynamic", {address, "SelectMethod = 1", "OptimizePrepare = 0"});
    });
    return *ini;
}

// Prepared batches on dynamic statements the server prepares: the prepare
// runs none of the text (no print, no error, no wait, no set option, no
// transaction), and each execution runs the statement the prepare made.
class DynamicStream : public ServerSuiteTest<server, configuration, ::testing::TestWithParam<const char*>> {
protected:
    void SetUp() override
    {
        openSuite(GetParam());
        if (!HasFatalFailure())
            resultlife::makeTables(stmt);
    }
};

// Every batch of the sweep gives what its pieces predict, each message and
// error once, on the result it comes before; one prepare each, and no text
// sent again as language.
TEST_P(DynamicStream, EveryBatchRunsOnTheStatementItsPrepareMade)
{
    const std::size_t prepares = requestsLogged("DYNAMIC PREPARE");
    const std::size_t executions = requestsLogged("DYNAMIC EXECUTE");
    const std::size_t deallocations = requestsLogged("DYNAMIC DEALLOCATE");
    const std::size_t texts = requestsLogged("LANGUAGE");
    runSweep(stmt, true);
    // (The same text prepared again on the same handle may keep its
    // dynamic statement.)
    const std::size_t batches = sweepOrders().size() * 3;
    const std::size_t prepared = requestsLogged("DYNAMIC PREPARE") - prepares;
    EXPECT_GE(prepared, sweepOrders().size());
    EXPECT_LE(prepared, batches);
    EXPECT_GE(requestsLogged("DYNAMIC EXECUTE") - executions, batches);
    EXPECT_GE(requestsLogged("DYNAMIC DEALLOCATE") - deallocations, prepared - 1);
    EXPECT_EQ(requestsLogged("LANGUAGE"), texts);
}

// A prepare leaves the session as it was: no option set, no transaction
// begun, no wait (a waitfor, another session's lock); the execution does
// it all.
TEST_P(DynamicStream, APrepareRunsNoneOfItsText)
{
    SQLHSTMT other = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0)));
    const std::string state = "select @@trancount select id from t where id <= 2 order by id";
    EXPECT_EQ(traceBatch(other, state, false, 1), "ok rows(0)\nok rows(1;2)\nend");
    for (const char* sql : {"select 1 set rowcount 1", "select 1 begin transaction", "select 1 set nocount on",
                            "select 1 waitfor delay '00:00:05' select 2"}) {
        EXPECT_EQ(outcome(stmt, OdbcHandles::prepare(stmt, sql)), "ok") << sql;
        EXPECT_EQ(traceBatch(other, state, false, 1), "ok rows(0)\nok rows(1;2)\nend") << sql;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // A row another session holds locked is not waited for at the prepare.
    OdbcHandles locker;
    ASSERT_TRUE(locker.openEnvironment() && locker.connectDsn(GetParam(), "sa", "")) << locker.error();
    SQLSetConnectAttr(locker.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLHSTMT l = locker.newStatement();
    EXPECT_EQ(traceBatch(l, "update t set v = v where id = 1", false, 1), "ok count 1\nend");
    EXPECT_EQ(outcome(stmt, OdbcHandles::prepare(stmt, "select v from t where id = 1")), "ok");
    SQLEndTran(SQL_HANDLE_DBC, locker.dbc, SQL_ROLLBACK);
    EXPECT_EQ(traceFrom(stmt, SQLExecute(stmt), 1), "ok rows(10)\nend");
}

// A notice the server sends with a prepare's acknowledgement (here one
// numbered 0, as a print is) is the prepare's own record: the statement is
// prepared, runs at each execution and is deallocated when the next text
// replaces it.
TEST_P(DynamicStream, ANoticeAtThePrepareLeavesTheStatementPrepared)
{
    SQLHSTMT control = h.newStatement();
    const std::size_t prepares = requestsLogged("DYNAMIC PREPARE");
    const std::size_t deallocations = requestsLogged("DYNAMIC DEALLOCATE");
    const std::size_t texts = requestsLogged("LANGUAGE");
    ok(control, "exec sp_testserver 'fault', 'warn_dynamic', 0");
    EXPECT_EQ(outcome(stmt, OdbcHandles::prepare(stmt, "select 1 print 'x'")),
              "info{01000 0 Prepared with a warning;}");
    ok(control, "exec sp_testserver 'fault', 'warn_dynamic', -1");
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(traceFrom(stmt, SQLExecute(stmt), 1), "ok rows(1)\ninfo{01000 0 x;} count -1\nend") << run;
    EXPECT_EQ(traceBatch(stmt, "select 2", true, 1), "ok rows(2)\nend");
    EXPECT_EQ(requestsLogged("DYNAMIC PREPARE") - prepares, 2u);
    EXPECT_EQ(requestsLogged("DYNAMIC DEALLOCATE") - deallocations, 1u);
    EXPECT_EQ(requestsLogged("LANGUAGE") - texts, 2u);  // the two calls of sp_testserver
}

INSTANTIATE_TEST_SUITE_P(Paths, DynamicStream, ::testing::Values("streamcursorsdynamic", "streamdirectdynamic"));


} // namespace
