// Exact numerics (numeric, decimal, money at their extremes, by literal and
// by parameter, in sums and comparisons) and the server's SQL forms:
// convert, isnull, '+' on texts, top, @@rowcount, @@error, set rowcount and
// select into.
#include "tests/testserver/ServerSuite.h"

#include <gtest/gtest.h>

using namespace tt;

namespace {

class NumericSql : public ServerSuite<NumericSql> {
protected:
    std::vector<Token> ok(const std::string& sql)
    {
        std::vector<Token> t = c.query(sql);
        const Token* e = findToken(t, 0xE5);
        EXPECT_TRUE(e == nullptr || e->msgNumber == 0) << sql << ": " << (e ? e->msgText : "");
        return t;
    }
};

TEST_F(NumericSql, ExtremesRoundTripExactly)
{
    ok("create table ex (k int, n numeric(20,4) null, m money null, sm smallmoney null, d decimal(38,0) null)");
    ok("insert ex values (1, 1234567890123456.7891, 922337203685477.5807, 214748.3647, "
       "99999999999999999999999999999999999999)");
    ok("insert ex values (2, -1234567890123456.7891, -922337203685477.5808, -214748.3648, "
       "-99999999999999999999999999999999999999)");
    ok("insert ex values (3, 0.0001, 0.0001, 0.0001, 0)");
    // The same extremes as parameters.
    Bytes req = languageToken("insert ex values (4, @n, null, null, @d)", 1);
    Bytes p = paramTokens({numericParam("@n", "12345678901234567891", false, 20, 4),
                           numericParam("@d", "12345678901234567890123456789012345678", true, 38, 0)});
    req.insert(req.end(), p.begin(), p.end());
    std::vector<Token> t = c.request(req);
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    t = ok("select n, m, sm, d from ex order by k");
    EXPECT_EQ(rowsText(t), "1234567890123456.7891|922337203685477.5807|214748.3647|"
                           "99999999999999999999999999999999999999\n"
                           "-1234567890123456.7891|-922337203685477.5808|-214748.3648|"
                           "-99999999999999999999999999999999999999\n"
                           "0.0001|0.0001|0.0001|0\n"
                           "1234567890123456.7891|NULL|NULL|-12345678901234567890123456789012345678\n");
    t = ok("select k from ex where n = 1234567890123456.7891 order by k");
    EXPECT_EQ(rowsText(t), "1\n4\n");
}

TEST_F(NumericSql, SumsAndComparisonsKeepTheDeclaredType)
{
    ok("create table sx (n numeric(10,2), m money)");
    ok("insert sx values (0.10, 1.1) insert sx values (0.20, 2.2) insert sx values (0.30, 3.3)");
    std::vector<Token> t = ok("select sum(n), sum(m), max(n) from sx where n > 0.15");
    EXPECT_EQ(rowsText(t), "0.50|5.5000|0.30\n");
    const Token* fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(fmt->columns.size(), 3u);
    EXPECT_EQ(fmt->columns[0].type, 0x6C);
    EXPECT_EQ(toHex(fmt->columns[0].lengthInfo), "11 26 02");  // numeric(38,2)
    EXPECT_EQ(fmt->columns[1].type, 0x6E);                     // money
    EXPECT_EQ(toHex(fmt->columns[2].lengthInfo), "06 0a 02");  // numeric(10,2)
}

TEST_F(NumericSql, ServerSqlForms)
{
    ok("create table nn (a int)");
    ok("create table sf (id int identity, v varchar(10) null, n numeric(10,2) null)");
    ok("insert sf (v, n) values ('a', 1.5) insert sf (v, n) values (null, 2.5) insert sf (v, n) values ('c', 3.5)");
    struct Case {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"select convert(varchar(5), 12345678), convert(int, '42') + 1, convert(numeric(10,2), 3.14159)",
         "12345|43|3.14\n"},
        {"select isnull(v, 'none') from sf order by id", "a\nnone\nc\n"},
        {"select 'x' + v + '!' from sf where id = 1", "xa!\n"},
        {"select v + convert(varchar(10), id) from sf where id = 3", "c3\n"},
        {"select top 2 id from sf order by id desc", "3\n2\n"},
        {"update sf set n = n + 1 where id > 1 select @@rowcount", "2\n"},
        {"select @@identity", "3\n"},
        {"insert nn values (null) select @@error", "233\n"},
        {"set rowcount 2 select id from sf order by id set rowcount 0", "1\n2\n"},
        {"select id, n into sf2 from sf where id < 3 select * from sf2 order by id", "1|1.50\n2|3.50\n"},
    };
    for (const Case& k : cases) {
        std::vector<Token> t = c.query(k.sql);
        EXPECT_EQ(rowsText(t), k.rows) << k.sql << (findToken(t, 0xE5) ? " " + findToken(t, 0xE5)->msgText : "");
    }
    // The table made by select into keeps the declared types.
    std::vector<Token> t = ok("select n from sf2");
    const Token* fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr);
    EXPECT_EQ(fmt->columns[0].type, 0x6C);
    EXPECT_EQ(toHex(fmt->columns[0].lengthInfo), "06 0a 02");
}

} // namespace
