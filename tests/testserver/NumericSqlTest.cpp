// Exact numerics (numeric, decimal, money at their extremes, by literal and
// by parameter, in sums and comparisons) and the server's SQL forms:
// convert, isnull, '+' on texts, top, @@rowcount, @@error, set rowcount and
// select into.
#include "tests/testserver/ServerSuite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
    // Fewer digits than the scale, and zero.
    req = languageToken("insert ex values (5, @n, null, null, @d)", 1);
    p = paramTokens({numericParam("@n", "5", true, 20, 4), numericParam("@d", "0", false, 38, 0)});
    req.insert(req.end(), p.begin(), p.end());
    t = c.request(req);
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    t = ok("select n, m, sm, d from ex order by k");
    EXPECT_EQ(rowsText(t), "1234567890123456.7891|922337203685477.5807|214748.3647|"
                           "99999999999999999999999999999999999999\n"
                           "-1234567890123456.7891|-922337203685477.5808|-214748.3648|"
                           "-99999999999999999999999999999999999999\n"
                           "0.0001|0.0001|0.0001|0\n"
                           "1234567890123456.7891|NULL|NULL|-12345678901234567890123456789012345678\n"
                           "-0.0005|NULL|NULL|0\n");
    t = ok("select k from ex where n = 1234567890123456.7891 order by k");
    EXPECT_EQ(rowsText(t), "1\n4\n");
}

TEST_F(NumericSql, ParametersIntoAFloatColumnAreTheNearestDouble)
{
    // Each exact parameter read as a float is the double nearest its
    // decimal value (what reading its text gives), whatever its digits and
    // scale: short fractions, 15 and more significant digits, fractions of
    // many leading zeros, whole numbers beyond 2^53.
    struct Case {
        const char* digits;
        bool negative;
        int precision, scale;
        const char* text;
    };
    const Case cases[] = {
        {"1", false, 10, 1, "0.1"},
        {"3", true, 10, 1, "-0.3"},
        {"123456789012345", false, 18, 2, "1234567890123.45"},
        {"999999999999999", false, 15, 15, "0.999999999999999"},
        {"1234567890123456", false, 18, 3, "1234567890123.456"},
        {"12345678901234567891", false, 20, 4, "1234567890123456.7891"},
        {"1", false, 38, 21, "0.000000000000000000001"},
        {"17", false, 38, 24, "0.000000000000000000000017"},
        {"9007199254740993", false, 18, 0, "9007199254740993"},
        {"98765432100", true, 18, 6, "-98765.4321"},
        {"10", false, 10, 1, "1.0"},
    };
    ok("create table nf (k int, f float null)");
    std::string text;
    std::vector<ParamSpec> params;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const std::string n = std::to_string(i);
        text += "insert into nf values (" + n + ", @n" + n + ") ";
        params.push_back(numericParam("@n" + n, cases[i].digits, cases[i].negative, cases[i].precision, cases[i].scale));
    }
    Bytes req = languageToken(text, 1);
    Bytes p = paramTokens(params);
    req.insert(req.end(), p.begin(), p.end());
    std::vector<Token> t = c.request(req);
    ASSERT_EQ(findToken(t, 0xE5), nullptr) << findToken(t, 0xE5)->msgText;
    t = ok("select f from nf order by k");
    const Token* fmt = findToken(t, 0xEE);
    if (fmt == nullptr) fmt = findToken(t, 0x61);
    ASSERT_NE(fmt, nullptr);
    ASSERT_EQ(countTokens(t, 0xD1), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); i++) {
        Bytes v = valueData(fmt->columns[0], findToken(t, 0xD1, static_cast<int>(i))->values[0]);
        ASSERT_EQ(v.size(), 8u) << cases[i].text;
        double got = 0;
        std::memcpy(&got, v.data(), 8);
        EXPECT_EQ(got, std::strtod(cases[i].text, nullptr)) << cases[i].text;
    }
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

namespace {

// Exact numbers are held to their declared precision and scale wherever a
// value lands in one. A value with more fraction digits than a column's
// scale is refused with the scale error (the server's default
// aborts on numeric truncation); a variable's or a parameter's value and
// an explicit conversion are rounded. More integer
// digits than the precision leaves are refused with the arithmetic overflow.
TEST_F(NumericSql, ValuesAreHeldToPrecisionAndScale)
{
    ok("create table fit (k int, n numeric(5,2) null, d decimal(4,0) null, m smallmoney null)");
    struct Case {
        const char* sql;
        const char* rows;  // after the statement, or nullptr when it fails
        int number;        // the failure's message
        const char* text;
    } cases[] = {
        {"insert fit values (1, 123.45, 12, 1.23456) select n, d, m from fit where k = 1", "123.45|12|1.2346\n", 0,
         nullptr},
        {"insert fit values (2, -0.01, -12.0, 0) select n, d from fit where k = 2", "-0.01|-12\n", 0, nullptr},
        {"insert fit values (3, 999.990, 9999, 214748.3647) select n, d, m from fit where k = 3",
         "999.99|9999|214748.3647\n", 0, nullptr},
        {"update fit set n = n / 7 where k = 1", nullptr, 241,
         "Scale error during implicit conversion of NUMERIC value '17.635714' to a NUMERIC field."},
        {"update fit set n = n / 5 where k = 1 select n from fit where k = 1", "24.69\n", 0, nullptr},
        {"insert fit values (4, 123.456, null, null)", nullptr, 241,
         "Scale error during implicit conversion of NUMERIC value '123.456' to a NUMERIC field."},
        {"insert fit values (4, null, 12.5, null)", nullptr, 241,
         "Scale error during implicit conversion of NUMERIC value '12.5' to a NUMERIC field."},
        {"update fit set n = 1.001 where k = 2", nullptr, 241,
         "Scale error during implicit conversion of NUMERIC value '1.001' to a NUMERIC field."},
        {"insert fit values (4, 1000, null, null)", nullptr, 247,
         "Arithmetic overflow during implicit conversion of INT value '1000' to a NUMERIC field ."},
        {"insert fit values (4, 1000.00, null, null)", nullptr, 247,
         "Arithmetic overflow during implicit conversion of NUMERIC value '1000' to a NUMERIC field ."},
        {"insert fit values (4, null, 10000, null)", nullptr, 247,
         "Arithmetic overflow during implicit conversion of INT value '10000' to a DECIMAL field ."},
        {"insert fit values (4, null, null, 214748.3648)", nullptr, 247,
         "Arithmetic overflow during implicit conversion of NUMERIC value '214748.3648' to a SMALLMONEY field ."},
        {"update fit set n = n * 10 where k = 3", nullptr, 247,
         "Arithmetic overflow during implicit conversion of NUMERIC value '9999.9' to a NUMERIC field ."},
        {"select convert(numeric(5,2), 123.456), convert(numeric(3,0), -1.5)", "123.46|-2\n", 0, nullptr},
        {"select convert(numeric(5,2), 12345)", nullptr, 247,
         "Arithmetic overflow during explicit conversion of INT value '12345' to a NUMERIC field ."},
        // A variable takes a value as a column does.
        {"declare @x numeric(5,2) select @x = 1.005", nullptr, 241,
         "Scale error during implicit conversion of NUMERIC value '1.005' to a NUMERIC field."},
        {"declare @x numeric(5,2) select @x = convert(numeric(5,2), 1.005) select @x", "1.01\n", 0, nullptr},
        {"declare @x numeric(5,2) select @x = 1234 select @x", nullptr, 247,
         "Arithmetic overflow during implicit conversion of INT value '1234' to a NUMERIC field ."},
    };
    for (const Case& k : cases) {
        std::vector<Token> t = c.query(k.sql);
        const Token* e = findToken(t, 0xE5);
        if (k.number) {
            ASSERT_NE(e, nullptr) << k.sql;
            EXPECT_EQ(e->msgNumber, k.number) << k.sql;
            EXPECT_EQ(e->msgText, k.text) << k.sql;
            EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02) << k.sql;
        } else {
            EXPECT_EQ(e, nullptr) << k.sql << ": " << e->msgText;
            EXPECT_EQ(rowsText(t), k.rows) << k.sql;
        }
    }
    // A scale error ends its statement only; the batch goes on.
    std::vector<Token> t = c.query("insert fit values (7, 1.234, null, null) select count(*) from fit where k = 7");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 241);
    EXPECT_EQ(rowsText(t), "0\n");
    // Nothing of a refused statement was kept, and the batch after the
    // overflow did not go on.
    t = c.query("insert fit values (5, 1000, null, null) insert fit values (6, 1, null, null)");
    t = ok("select count(*) from fit where k >= 4");
    EXPECT_EQ(rowsText(t), "0\n");
    // A procedure's numeric parameter is held to its type too.
    ok("create procedure fitp @p numeric(4,1) as select @p");
    t = c.query("exec fitp 12.34");
    EXPECT_EQ(rowsText(t), "12.3\n");
    t = c.query("exec fitp 12345");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 247);
}

} // namespace

namespace {

// Errors the server raises where the storage engine would answer NULL or
// zero: a division by zero ends the batch and rolls the transaction back;
// a text that is no number in an explicit conversion fails its statement.
TEST_F(NumericSql, DivisionByZeroAndBadConversionsFail)
{
    ok("create table dz (k int, n numeric(5,2) null)");
    ok("insert dz values (1, 0.00) insert dz values (2, 2.50)");
    struct Case {
        const char* sql;
        const char* rows;  // when it succeeds
        int number;
        const char* text;
    } cases[] = {
        {"select 10 / 4, 7 % 3, 5.0 / (3 - 1), -8 / -2", "2|1|2.500000000000|4\n", 0, nullptr},
        {"select k / n from dz where k = 2", "0.800000\n", 0, nullptr},
        {"select 1/0", nullptr, 3607, "Divide by zero occurred."},
        {"select 7 % 0", nullptr, 3607, "Divide by zero occurred."},
        {"select 1 / (2 - 2) + 1", nullptr, 3607, "Divide by zero occurred."},
        {"select k / n from dz order by k", nullptr, 3607, "Divide by zero occurred."},
        {"select convert(int, ' 42 ') + 1, convert(float, '1e3'), convert(numeric(5,2), '-1.5')", "43|1000|-1.50\n",
         0, nullptr},
        {"select convert(int, 'abc')", nullptr, 249,
         "Syntax error during explicit conversion of VARCHAR value 'abc' to a INT field."},
        {"select convert(int, '1.5')", nullptr, 249,
         "Syntax error during explicit conversion of VARCHAR value '1.5' to a INT field."},
        {"select convert(numeric(5,2), 'x1')", nullptr, 249,
         "Syntax error during explicit conversion of VARCHAR value 'x1' to a NUMERIC field."},
    };
    for (const Case& k : cases) {
        std::vector<Token> t = c.query(k.sql);
        const Token* e = findToken(t, 0xE5);
        if (k.number) {
            ASSERT_NE(e, nullptr) << k.sql;
            EXPECT_EQ(e->msgNumber, k.number) << k.sql;
            EXPECT_EQ(e->msgText, k.text) << k.sql;
            EXPECT_EQ(e->msgSeverity, 16) << k.sql;
            EXPECT_EQ(rowsText(t), "") << k.sql;
            EXPECT_EQ(lastDone(t)->doneStatus & 0x02, 0x02) << k.sql;
        } else {
            EXPECT_EQ(e, nullptr) << k.sql << ": " << e->msgText;
            EXPECT_EQ(rowsText(t), k.rows) << k.sql;
        }
    }
    // The division by zero ends the batch and rolls its transaction back;
    // the conversion error ends its statement only.
    std::vector<Token> t = c.query("begin tran insert dz values (3, 1) select 1/0 insert dz values (4, 1)");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    t = ok("select count(*), @@trancount from dz where k >= 3");
    EXPECT_EQ(rowsText(t), "0|0\n");
    t = c.query("select convert(int, 'abc') select 5");
    EXPECT_EQ(rowsText(t), "5\n");
}

} // namespace

namespace {

// Compute clauses: the rows as usual, then per clause ALTNAME and ALTFMT
// after the row format and an ALTROW after each group (after all rows
// without a by-list), exact sums and averages in the declared scale.
TEST_F(NumericSql, ComputeRowsFollowTheirGroups)
{
    ok("create table cr (g varchar(5), k int, n numeric(8,2) null, m money null)");
    ok("insert cr values ('a', 1, 1.25, 10) insert cr values ('a', 2, 2.50, 20) "
       "insert cr values ('b', 3, null, 30.5) insert cr values ('b', 4, 4.10, 40)");
    std::vector<Token> t = ok("select g, k, n, m from cr order by g, k "
                              "compute sum(n), count(n), max(k) by g compute sum(m), avg(n)");
    EXPECT_EQ(rowsText(t), "a|1|1.25|10.0000\n"
                           "a|2|2.50|20.0000\n"
                           "compute 1:3.75|2|2\n"
                           "b|3|NULL|30.5000\n"
                           "b|4|4.10|40.0000\n"
                           "compute 1:4.10|1|4\n"
                           "compute 2:100.5000|2.62\n");
    ASSERT_EQ(countTokens(t, 0xA7), 2);
    ASSERT_EQ(countTokens(t, 0xA8), 2);
    const Token* names = findToken(t, 0xA7);
    EXPECT_EQ(names->computeId, 1);
    EXPECT_EQ(names->altNames, (std::vector<std::string>{"sum", "count", "max"}));
    const Token* f1 = findToken(t, 0xA8);
    EXPECT_EQ(f1->altOps, (std::vector<uint8_t>{0x4D, 0x4B, 0x52}));
    EXPECT_EQ(f1->altOperands, (std::vector<uint8_t>{3, 3, 2}));
    EXPECT_EQ(f1->altBy, (std::vector<uint8_t>{1}));
    ASSERT_EQ(f1->columns.size(), 3u);
    EXPECT_EQ(f1->columns[0].type, 0x6C);
    EXPECT_EQ(toHex(f1->columns[0].lengthInfo), "11 26 02");  // numeric(38,2)
    EXPECT_EQ(f1->columns[1].type, 0x26);
    const Token* f2 = findToken(t, 0xA8, 1);
    EXPECT_EQ(f2->computeId, 2);
    EXPECT_TRUE(f2->altBy.empty());
    EXPECT_EQ(f2->columns[0].type, 0x6E);  // money
    // The formats come before any row; the count is of the rows alone.
    EXPECT_LT(std::find_if(t.begin(), t.end(), [](const Token& k) { return k.byte == 0xA8; }) - t.begin(),
              std::find_if(t.begin(), t.end(), [](const Token& k) { return k.byte == 0xD1; }) - t.begin());
    EXPECT_EQ(lastDone(t)->doneCount, 4);
    // Errors: a column outside the select list, a sum of characters.
    t = c.query("select k from cr compute sum(n)");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 207);
    EXPECT_EQ(countTokens(t, 0x61), 0);
    t = c.query("select g from cr compute sum(g)");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 409);
    t = c.query("select g from cr compute sum(g) by");
    ASSERT_NE(findToken(t, 0xE5), nullptr);
    EXPECT_EQ(findToken(t, 0xE5)->msgNumber, 156);  // near the keyword "by"
}

} // namespace
