// The result stream of a batch with the driver's exports called directly,
// without the Driver Manager: the same sweep of batches as through it, on
// both SelectMethods, executed directly and prepared.
#include "tests/e2e/ResultStreamSweep.h"
#include "tests/support/DirectDriverSuite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ResultStreamDirect : public DirectDriverSuite {
protected:
    void sweep(const char* selectMethod, bool prepared)
    {
        OdbcHandles h;
        ASSERT_TRUE(h.driverConnect(connectString(std::string(";SelectMethod=") + selectMethod))) << h.error();
        SQLHSTMT s = h.newStatement();
        ASSERT_TRUE(s != SQL_NULL_HSTMT);
        resultsweep::makeTables(s);
        resultsweep::runSweep(s, prepared);
    }
};

TEST_F(ResultStreamDirect, CursorsDirect) { sweep("0", false); }
TEST_F(ResultStreamDirect, CursorsPrepared) { sweep("0", true); }
TEST_F(ResultStreamDirect, SentDirectly) { sweep("1", false); }
TEST_F(ResultStreamDirect, SentDirectlyPrepared) { sweep("1", true); }

} // namespace
