// The calls ODBC refuses while a statement waits for data at execution,
// through the Driver Manager: its answers are the ones the driver called
// directly gives (SybNeedDataDirectTest), and the exchange completes after
// each of them.
#include "tests/e2e/NeedDataSweep.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("needdatacursors", {address});
        f->addDataSource("needdatadirect", {address, "SelectMethod = 1"});
    });
    return *ini;
}

class SybNeedData : public ServerSuiteTest<server, configuration, ::testing::TestWithParam<const char*>> {};

TEST_P(SybNeedData, EveryCallODBCRefusesWhileAStatementWaitsForDataIsRefusedAndTheExchangeCompletes)
{
    const std::string dsn = GetParam();
    needdata::sweep(
        [&](OdbcHandles& h) { return h.openEnvironment() && h.connectDsn(dsn, "sa", ""); }, 0);
}

// A last SQLParamData that fails once the data is in (refused as busy beside
// another statement's unread reply, cut by its time-out, failed at the
// server), or a piece refused for the parameter's size, gives the execution
// up (direct and prepared, and an array whose sets go as one batch):
// SQLEndTran and the statement's next execution go through.
TEST_P(SybNeedData, AFailedExchangeLeavesTheEndOfTheTransactionAndTheNextExecutionFree)
{
    const std::string dsn = GetParam();
    needdata::afterAFailedExchange([&](OdbcHandles& h) { return h.openEnvironment() && h.connectDsn(dsn, "sa", ""); });
    needdata::afterAFailedSetOfAnArray([&](OdbcHandles& h) { return h.openEnvironment() && h.connectDsn(dsn, "sa", ""); });
}

INSTANTIATE_TEST_SUITE_P(SelectMethods, SybNeedData, ::testing::Values("needdatacursors", "needdatadirect"));

} // namespace
