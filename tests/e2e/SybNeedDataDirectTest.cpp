// The calls ODBC refuses while a statement waits for data at execution,
// with the driver's exports called directly (no Driver Manager to refuse
// them first): each answers HY010 with its record, sends nothing, and
// leaves the statement waiting for its data; the exchange then completes
// and writes its row.
#include "tests/e2e/NeedDataSweep.h"
#include "tests/support/DirectDriverSuite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SybNeedDataDirect : public DirectDriverSuite, public ::testing::WithParamInterface<int> {};

TEST_P(SybNeedDataDirect, EveryCallODBCRefusesWhileAStatementWaitsForDataIsRefusedAndTheExchangeCompletes)
{
    const std::string more = ";SelectMethod=" + std::to_string(GetParam());
    needdata::sweep([&](OdbcHandles& h) { return h.driverConnect(connectString(more)); }, 0);
}

// A last SQLParamData that fails once the data is in (refused as busy beside
// another statement's unread reply, cut by its time-out, failed at the
// server; direct and prepared, and an array whose sets go as one batch)
// gives the execution up: SQLEndTran and the statement's next execution go
// through.
TEST_P(SybNeedDataDirect, AFailedLastParamDataLeavesTheEndOfTheTransactionAndTheNextExecutionFree)
{
    const std::string more = ";SelectMethod=" + std::to_string(GetParam());
    needdata::afterAFailedLastParamData([&](OdbcHandles& h) { return h.driverConnect(connectString(more)); });
    needdata::afterAFailedSetOfAnArray([&](OdbcHandles& h) { return h.driverConnect(connectString(more)); });
}

INSTANTIATE_TEST_SUITE_P(SelectMethods, SybNeedDataDirect, ::testing::Values(0, 1));

} // namespace
