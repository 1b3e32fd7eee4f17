// Triggers on the wire: a trigger's select is a result like any other
// (row format, rows, DONEINPROC with its count) before the firing
// statement's DONE; "rollback trigger" puts back the trigger's and the
// statement's work, raises its error, and leaves the transaction and the
// rest of the batch running.
#include "tests/testserver/ServerSuite.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

class Triggers : public ServerSuite<Triggers> {};

// Reads a whole reply token by token, as a client that trusts nothing.
void wellFormed(const std::vector<Token>& t, const std::string& what)
{
    ASSERT_FALSE(t.empty()) << what;
    const Token* end = lastDone(t);
    ASSERT_NE(end, nullptr) << what;
    EXPECT_EQ(end->byte, 0xFD) << what;
    EXPECT_EQ(end->doneStatus & 0x01, 0) << what << ": " << doneTrail(t);
    // Every result ends with a completion before the next one begins.
    bool open = false;
    for (const Token& k : t) {
        if (k.byte == 0xEE || k.byte == 0x61) {
            EXPECT_FALSE(open) << what << ": a row format before the last result ended: " << doneTrail(t);
            open = true;
        } else if (k.byte == 0xFD || k.byte == 0xFE || k.byte == 0xFF) {
            open = false;
        }
    }
    EXPECT_FALSE(open) << what;
}

TEST_F(Triggers, SelectInTriggerIsAResultWithItsCompletion)
{
    std::vector<Token> t = c.query("create table ts_t (k int not null)");
    ASSERT_EQ(countTokens(t, 0xE5), 0);
    t = c.query("create trigger ts_tr on ts_t for insert as select k * 10 from inserted select count(*) from ts_t");
    ASSERT_EQ(countTokens(t, 0xE5), 0) << (t.empty() ? "" : t[0].msgText);
    t = c.query("insert ts_t select 1 union all select 2 select 'after'");
    wellFormed(t, "insert firing a select");
    EXPECT_EQ(rowsText(t), "10\n20\n2\nafter\n");
    // The trigger's two results (2 rows, 1 row), the insert's count, the
    // batch's select.
    EXPECT_EQ(doneTrail(t), "FF:0011:2 FF:0011:1 FD:0011:2 FD:0010:1");
}

TEST_F(Triggers, RollbackTriggerPutsBackTheStatementAndGoesOn)
{
    std::vector<Token> t = c.query("create table rt_t (k int not null) create table rt_log (k int not null)");
    ASSERT_EQ(countTokens(t, 0xE5), 0);
    t = c.query("create trigger rt_tr on rt_t for insert as insert rt_log select k from inserted"
                " if exists (select 1 from inserted where k < 0)"
                " rollback trigger with raiserror 20001 'negative key %1!', 'k'"
                " insert rt_log values (99)");
    ASSERT_EQ(countTokens(t, 0xE5), 0) << (t.empty() ? "" : t[0].msgText);
    t = c.query("begin tran insert rt_t values (1) insert rt_t values (-1) select @@trancount, @@error");
    wellFormed(t, "rollback trigger in a transaction");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 20001);
    EXPECT_EQ(findToken(t, 0xE5)->msgText, "negative key k");
    EXPECT_EQ(findToken(t, 0xE5)->msgProcedure, "rt_tr");
    // The failed insert reports its error and no count; the transaction
    // stays open and the batch goes on.
    EXPECT_EQ(rowsText(t), "1|20001\n");
    EXPECT_EQ(doneTrail(t), "FD:0005:0 FD:0015:1 FD:0007:0 FD:0014:1");
    t = c.query("commit select k from rt_t select k from rt_log order by k");
    wellFormed(t, "after the commit");
    EXPECT_EQ(rowsText(t), "1\n1\n99\n");
}

} // namespace
