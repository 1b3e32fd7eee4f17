// Comments inside parenthesised groups through the unixODBC Driver Manager,
// on a server that takes outer joins in the old "*=" form: a quote or a
// closing parenthesis in a comment inside a group neither ends the group
// nor opens a quoted run, so the outer-join escape finds its ON and puts
// its condition in the right place, and the query's rows come back.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer({"--version", "11.9"});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("groupcomments", {address, "SelectMethod = 1"});
    });
    return *ini;
}

class SybGroupComment : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override { openSuite("groupcomments"); }
    // SQLNativeSqlW of the text: the translation, or the states of its
    // failure after "failed: ".
    std::string native(const std::string& sql)
    {
        std::u16string in = odbcWide(sql);
        std::u16string out(in.size() * 2 + 64, u'\0');
        SQLINTEGER length = 0;
        SQLRETURN rc = SQLNativeSqlW(h.dbc, odbcWideArg(in), SQL_NTS, reinterpret_cast<SQLWCHAR*>(out.data()),
                                     static_cast<SQLINTEGER>(out.size()), &length);
        if (!SQL_SUCCEEDED(rc))
            return "failed: " + OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
        out.resize(static_cast<std::size_t>(length));
        return odbcNarrow(out);
    }
    // The rows of a query as "k:v;" (NULL as "-"), or its failure's states.
    std::string rows(const std::string& sql)
    {
        SQLRETURN rc = exec(sql);
        if (!SQL_SUCCEEDED(rc))
            return "failed: " + statementDiagnostics(stmt);
        std::string out;
        while (SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
            out += text(1) + ":";
            const std::string v = text(2);
            out += (v == "NULL" ? "-" : v) + ";";
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

TEST_F(SybGroupComment, CommentsInsideGroupsHoldNoQuoteAndNoParenthesis)
{
    ok("create table gc_a (k int not null)");
    ok("create table gc_b (k int not null, v int not null)");
    ok("insert into gc_a values (1) insert into gc_a values (2) insert into gc_a values (3)");
    ok("insert into gc_b values (2, 20)");
    // The condition goes after the WHERE, before ORDER BY, although a
    // group of the WHERE holds a comment with a quote.
    EXPECT_EQ(rows("select a.k, b.v from {oj gc_a a LEFT OUTER JOIN gc_b b ON a.k = b.k}\n"
                   "where a.k in (1, 2 -- the rows' keys\n) order by a.k"),
              "1:-;2:20;");
    EXPECT_EQ(rows("select a.k, b.v from {oj gc_a a LEFT OUTER JOIN gc_b b ON a.k = b.k}\n"
                   "where a.k in (2, 3 /* ( or ' */) order by a.k"),
              "2:20;3:-;");
    // The ON is found after a group whose comment holds a quote or a ")".
    EXPECT_EQ(native("select * from {oj gc_a a LEFT OUTER JOIN (gc_b -- b's rows\n) ON a.k = gc_b.k}"),
              "select * from  gc_a a , (gc_b -- b's rows\n)  WHERE a.k *= gc_b.k ");
    EXPECT_EQ(native("select * from {oj gc_a a LEFT OUTER JOIN (gc_b /* ) ON */) ON a.k = gc_b.k}"),
              "select * from  gc_a a , (gc_b /* ) ON */)  WHERE a.k *= gc_b.k ");
}

} // namespace
