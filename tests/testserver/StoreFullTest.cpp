// A store without room: a write that needs pages, and the commit of a
// batch's inserts, fail with the server's message for a full segment
// (1105: the table's default segment, or the log's), in a reply that ends
// as any reply does, and the session goes on.
#include "tests/testserver/ServerSuite.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

class StoreFull : public ServerSuite<StoreFull> {};

// The reply's message of that number ends in the reply's final DONE, with
// the error bit, and nothing after it.
void failedWith(const std::vector<Token>& t, int32_t number, const std::string& object, const std::string& segment)
{
    ASSERT_FALSE(t.empty());
    const Token* eed = findToken(t, 0xE5);
    ASSERT_NE(eed, nullptr) << doneTrail(t);
    EXPECT_EQ(eed->msgNumber, number) << eed->msgText;
    EXPECT_EQ(eed->msgSeverity, 17);
    EXPECT_NE(eed->msgText.find("object '" + object + "'"), std::string::npos) << eed->msgText;
    EXPECT_NE(eed->msgText.find("because '" + segment + "' segment is full"), std::string::npos) << eed->msgText;
    EXPECT_EQ(t.back().byte, 0xFD) << doneTrail(t);
    EXPECT_EQ(t.back().doneStatus & 0x03, 0x02) << doneTrail(t);
}

TEST_F(StoreFull, WriteAndBatchCommitReportAFullSegment)
{
    std::vector<Token> t = c.query("create table sf (k int not null, v varchar(2000) null) insert sf values (0, 'a')");
    ASSERT_EQ(countTokens(t, 0xE5), 0);
    t = c.query("exec sp_testserver 'fault', 'store_full'");
    ASSERT_EQ(countTokens(t, 0xE5), 0);
    // Rows that need pages the store cannot have.
    for (int k = 1; k <= 9 && findToken(t, 0xE5) == nullptr; k++)
        t = c.query("insert sf values (" + std::to_string(k) + ", replicate('x', 1900))");
    failedWith(t, 1105, "sf", "default");
    t = c.query("exec sp_testserver 'fault', 'store_full', 0");
    ASSERT_EQ(countTokens(t, 0xE5), 0);
    t = c.query("select count(*) from sf where k >= 1");
    ASSERT_EQ(countTokens(t, 0xE5), 0);
    const std::string kept = rowsText(t);
    // The commit of a batch's inserts finds the log without room.
    t = c.query("exec sp_testserver 'fault', 'commit_full'");
    ASSERT_EQ(countTokens(t, 0xE5), 0);
    t = c.query("insert sf values (10, 'b') insert sf values (11, 'c')");
    failedWith(t, 1105, "syslogs", "logsegment");
    // The session goes on, the store has room again.
    t = c.query("insert sf values (12, replicate('x', 1900)) select count(*) from sf where k >= 1 and k < 10");
    EXPECT_EQ(countTokens(t, 0xE5), 0);
    EXPECT_EQ(rowsText(t), kept);
    EXPECT_EQ(lastDone(t)->doneStatus, 0x10) << doneTrail(t);
}

} // namespace
