// A query run again with the same text is answered from the translation the
// server kept of its first run. Each change that alters what the text means
// or answers must be seen at the next run: the reply then equals the reply
// to the same query in a text of its own (one space more), which the server
// translates afresh, and differs from the reply before the change.
#include "tests/testserver/ServerSuite.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tt;

namespace {

class QueryPlans : public ServerSuite<QueryPlans> {};

// What a client sees of a reply: each column's names, catalog, table,
// type and status, each row's values, each message's number and each
// completion's status and count.
std::string seen(const std::vector<Token>& reply)
{
    std::string s;
    for (const Token& t : reply) {
        if (t.byte == 0x61 || t.byte == 0xEE) {
            s += "format";
            for (const Column& c : t.columns)
                s += " [" + c.name + "/" + c.label + "/" + c.catalog + "/" + c.table + " type " +
                     std::to_string(c.type) + " status " + std::to_string(c.status) + "]";
            s += "\n";
        } else if (t.byte == 0xD1) {
            s += "row";
            for (const Bytes& v : t.values) s += " {" + toHex(v) + "}";
            s += "\n";
        } else if (t.byte == 0xE5) {
            s += "message " + std::to_string(t.msgNumber) + "\n";
        } else if (t.byte == 0xFD) {
            s += "done " + std::to_string(t.doneStatus) + " " + std::to_string(t.doneCount) + "\n";
        }
    }
    return s;
}

struct PlanCase {
    const char* what;
    const char* setUp;    // run by the session first
    const char* query;    // the repeated text
    const char* change;   // run between the runs
    bool byOther;         // the change is another session's
    const char* cleanUp;  // run by the session at the end
};

const PlanCase kCases[] = {
    {"another session made the table anew with other columns",
     "create table qp_remade (a int) insert qp_remade values (1)", "select * from qp_remade",
     "drop table qp_remade create table qp_remade (b varchar(5), c int) insert qp_remade values ('x', 2)", true,
     "drop table qp_remade"},
    {"another session made the table anew with another type",
     "create table qp_retyped (v int) insert qp_retyped values (5)", "select v from qp_retyped where v = 5",
     "drop table qp_retyped create table qp_retyped (v numeric(10,2)) insert qp_retyped values (5)", true,
     "drop table qp_retyped"},
    {"the session added a column", "create table qp_grown (a int) insert qp_grown values (1)",
     "select * from qp_grown", "alter table qp_grown add b int null", false, "drop table qp_grown"},
    {"another session dropped the table", "create table qp_gone (a int) insert qp_gone values (1)",
     "select a from qp_gone", "drop table qp_gone", true, ""},
    {"the session's temporary table made anew", "create table #qp_temp (a int) insert #qp_temp values (1)",
     "select * from #qp_temp", "drop table #qp_temp create table #qp_temp (z varchar(3)) insert #qp_temp values ('q')",
     false, "drop table #qp_temp"},
    {"quoted_identifier on makes \"a\" a column", "create table qp_quoted (a int) insert qp_quoted values (7)",
     "select \"a\" from qp_quoted", "set quoted_identifier on", false, "set quoted_identifier off drop table qp_quoted"},
    {"ansinull on makes = null match nothing", "create table qp_nulls (n int null) insert qp_nulls values (null)",
     "select count(*) from qp_nulls where n = null", "set ansinull on", false, "set ansinull off drop table qp_nulls"},
    {"rowcount limits the rows", "create table qp_limited (a int) insert qp_limited values (1) insert qp_limited values (2)",
     "select a from qp_limited order by a", "set rowcount 1", false, "set rowcount 0 drop table qp_limited"},
    {"nocount drops the count", "create table qp_counted (a int) insert qp_counted values (1)",
     "select a from qp_counted", "set nocount on", false, "set nocount off drop table qp_counted"},
    {"arithignore makes an overflow NULL", "create table qp_over (a int) insert qp_over values (2147483647)",
     "select a + 1 from qp_over", "set arithabort arith_overflow off set arithignore arith_overflow on", false,
     "set arithignore arith_overflow off set arithabort arith_overflow on drop table qp_over"},
    {"another database names the columns' catalog", "create database qp_other create table qp_where (a int)"
     " insert qp_where values (3)", "select a from qp_where", "use qp_other", false, "use master drop table qp_where"},
};

TEST_F(QueryPlans, ARepeatedTextFollowsEachChangeThatAltersItsAnswer)
{
    for (const PlanCase& k : kCases) {
        SCOPED_TRACE(k.what);
        Client self, other;
        ASSERT_NO_FATAL_FAILURE(logIn(self, server->port()));
        ASSERT_NO_FATAL_FAILURE(logIn(other, server->port()));
        self.query(k.setUp);
        const std::string first = seen(self.query(k.query));
        EXPECT_EQ(seen(self.query(k.query)), first) << "the kept translation answers as the first run";
        const std::vector<Token> changed = (k.byOther ? other : self).query(k.change);
        for (const Token& t : changed) EXPECT_FALSE(t.byte == 0xE5 && t.msgSeverity > 10) << seen(changed);
        const std::string after = seen(self.query(k.query));
        EXPECT_EQ(after, seen(self.query(std::string(k.query) + " "))) << "as a fresh translation answers";
        EXPECT_NE(after, first) << "the change is seen";
        EXPECT_EQ(seen(self.query(k.query)), after);
        if (*k.cleanUp) self.query(k.cleanUp);
    }
}

// Texts that differ only in the integer literals they compare share one
// translation with the literals bound: each text answers as its own fresh
// translation does (one space more makes another shape), however the
// literals' values, ranges, places and repeats vary, and where a literal is
// no compared value (an ordinal, a length) each text is its own.
struct ShapeCase {
    const char* what;
    std::vector<const char*> texts;  // run in turn, each twice
};

TEST_F(QueryPlans, TextsOfOneShapeAnswerEachForItsOwnLiterals)
{
    ASSERT_EQ(findToken(c.query("create table qp_keys (a int, b varchar(10), n numeric(10,2), f bit, t tinyint)"
                                " insert qp_keys values (1, 'one', 1.5, 0, 1)"
                                " insert qp_keys values (2, 'two', 2.5, 1, 200)"
                                " insert qp_keys values (3, 'three', 300.25, 1, 255)"
                                " insert qp_keys values (4, 'four', 4.75, 0, 0)"
                                " insert qp_keys values (300, 'many', 40000, 1, 3)"),
                        0xE5),
              nullptr);
    const ShapeCase cases[] = {
        {"one key", {"select a, b from qp_keys where a = 1", "select a, b from qp_keys where a = 2",
                     "select a, b from qp_keys where a = 3", "select a, b from qp_keys where a = 4",
                     "select a, b from qp_keys where a = 5"}},
        {"keys of other ranges", {"select b from qp_keys where a = 0", "select b from qp_keys where a = 300",
                                  "select b from qp_keys where a = 301", "select b from qp_keys where a = 40000",
                                  "select b from qp_keys where a = 300"}},
        {"two literals and a repeat", {"select a from qp_keys where a > 1 and a < 4 order by a",
                                       "select a from qp_keys where a > 2 and a < 5 order by a",
                                       "select a from qp_keys where a > 3 and a < 3 order by a",
                                       "select a from qp_keys where a > 0 and a < 9 order by a"}},
        {"a bit and a tinyint", {"select a from qp_keys where f = 1 and t > 2 order by a",
                                 "select a from qp_keys where f = 0 and t > 1 order by a",
                                 "select a from qp_keys where f = 2 and t > 3 order by a",
                                 "select a from qp_keys where f = 3 and t > 0 order by a"}},
        {"an exact numeric column", {"select n, n * 2 from qp_keys where n > 2", "select n, n * 2 from qp_keys where n > 3",
                                     "select n, n * 2 from qp_keys where n > 4", "select n, n * 2 from qp_keys where n < 5"}},
        {"character data beside a number", {"select a from qp_keys where b = 1", "select a from qp_keys where b = 2",
                                            "select a from qp_keys where b = 3"}},
        {"in a subquery", {"select b from qp_keys where a in (select a from qp_keys where t = 1)",
                           "select b from qp_keys where a in (select a from qp_keys where t = 3)",
                           "select b from qp_keys where a in (select a from qp_keys where t = 0)"}},
        {"a value named in the select list", {"select v = 1", "select v = 2", "select v = 3", "select v = 4"}},
        {"ordinals and lengths", {"select a, b from qp_keys order by 1", "select a, b from qp_keys order by 2",
                                  "select convert(varchar(2), b) from qp_keys where a = 1",
                                  "select convert(varchar(3), b) from qp_keys where a = 1",
                                  "select substring(b, 1, 2) from qp_keys where a = 2",
                                  "select substring(b, 2, 2) from qp_keys where a = 2"}},
    };
    std::size_t spaces = 0;
    for (const ShapeCase& k : cases) {
        SCOPED_TRACE(k.what);
        for (const char* text : k.texts) {
            SCOPED_TRACE(text);
            // (Each fresh text a shape of its own.)
            const std::string fresh = seen(c.query(std::string(text) + std::string(++spaces, ' ')));
            EXPECT_EQ(seen(c.query(text)), fresh);
            EXPECT_EQ(seen(c.query(text)), fresh);
        }
    }
    c.query("drop table qp_keys");
}

// Sessions of two users: the same text names each user's own table, or
// no table the other may see; one session's runs never answer for the other.
TEST_F(QueryPlans, TheSameTextOfTwoUsersNamesEachOnesTable)
{
    Client owner, dbo;
    std::vector<Token> t;
    LoginOptions o;
    o.user = "qp_owner";
    ASSERT_TRUE(owner.connect(server->port()));
    ASSERT_TRUE(owner.login(o, t));
    ASSERT_NO_FATAL_FAILURE(logIn(dbo, server->port()));
    t = owner.query("create table qp_mine (a int) insert qp_mine values (4)");
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << seen(t);
    const std::string mine = seen(owner.query("select a from qp_mine"));
    ASSERT_NE(mine.find("row {04 00 00 00}"), std::string::npos) << mine;
    EXPECT_EQ(seen(owner.query("select a from qp_mine")), mine);
    for (int run = 0; run < 2; run++) {
        t = dbo.query("select a from qp_mine");
        const Token* m = findToken(t, 0xE5);
        ASSERT_NE(m, nullptr) << run << " " << seen(t);
        EXPECT_EQ(m->msgNumber, 208) << run;
        EXPECT_EQ(countTokens(t, 0xD1), 0) << run;
    }
    EXPECT_EQ(seen(owner.query("select a from qp_mine")), mine);
    owner.query("drop table qp_mine");
}

// A privilege revoked after a user's query ran is refused at the query's
// next run of the same text; granted again, the rows come back.
TEST_F(QueryPlans, ARevokedPrivilegeRefusesTheRepeatedText)
{
    Client reader;
    std::vector<Token> t;
    LoginOptions o;
    o.user = "qp_reader";
    ASSERT_TRUE(reader.connect(server->port()));
    ASSERT_TRUE(reader.login(o, t));
    t = c.query("create table qp_granted (a int) insert qp_granted values (6) grant select on qp_granted to public");
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << seen(t);
    auto refusal = [&reader]() {
        std::vector<Token> r = reader.query("select a from qp_granted");
        const Token* m = findToken(r, 0xE5);
        return m == nullptr ? std::to_string(countTokens(r, 0xD1)) + " rows" : "message " + std::to_string(m->msgNumber);
    };
    EXPECT_EQ(refusal(), "1 rows");
    EXPECT_EQ(refusal(), "1 rows");
    t = c.query("revoke select on qp_granted from public");
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << seen(t);
    EXPECT_EQ(refusal(), "message 229");
    EXPECT_EQ(refusal(), "message 229");
    c.query("grant select on qp_granted to public");
    EXPECT_EQ(refusal(), "1 rows");
    c.query("drop table qp_granted");
}

// A text that failed is translated again at its next run: once the table
// it names is made, it answers rows.
TEST_F(QueryPlans, AFailedTextAnswersOnceItsTableIsMade)
{
    for (int run = 0; run < 2; run++) {
        std::vector<Token> t = c.query("select a from qp_later");
        const Token* m = findToken(t, 0xE5);
        ASSERT_NE(m, nullptr) << run;
        EXPECT_EQ(m->msgNumber, 208) << run;
    }
    c.query("create table qp_later (a int) insert qp_later values (9)");
    std::vector<Token> t = c.query("select a from qp_later");
    EXPECT_EQ(findToken(t, 0xE5), nullptr) << seen(t);
    EXPECT_EQ(countTokens(t, 0xD1), 1) << seen(t);
    c.query("drop table qp_later");
}

} // namespace
