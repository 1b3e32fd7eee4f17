// Whole statements through the connection's translation: clauses that
// reorder or check their arguments nested in one another, with quotes,
// comments and markers in their arguments, in the brace and the vendor
// form, calls of any name, and how the work grows with the depth of a nest
// of each kind.
#include "base/base.h"
#include "base/sql/BaseSqlText.h"
#include "syb/conn/SybConnection.h"
#include "tests/support/TimeBounds.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs whole SQL statements through a connection's escape translation and checks the resulting
// text, the number of markers or the number of the first error. The fixture holds one connection
// at server version 1570; the tests of the older outer join form lower that before their first
// translation. Most tests go through run(), which translates in place under an error list of its
// own and returns what came out, and the deep statements are mostly built by nest(). The growth
// tests compare the CPU time of two depths a factor of four apart, so they judge a ratio and not
// an absolute time.
struct Translated {
    VoStatus status;
    // Filled after a failure as well, so it has a meaning only together with status.
    std::u16string text;
    // Counts the markers of the translated text, not of the input: seconds_since_midnight writes
    // its argument three times, so one ? in it counts 3, while a ? dropped after the list of
    // left() counts nothing.
    uint16_t markers;
    uint32_t message;   // of the first error, 0 when none
    std::u16string parameter;
};

// GoogleTest builds a new fixture for each test, so a test may change serverVersion without
// affecting the others.
class SybEscapeNest : public ::testing::Test {
protected:
    SybEscapeNest() : env(17), connection(&env) { connection.serverVersion = 1570; }

    // Translates a copy of the statement and gathers the results before the error list goes out of
    // scope.
    Translated run(const std::u16string& in)
    {
        // Must be opened before the translation, so that element(0) below is the first error of
        // this statement and not one left from an earlier run.
        VoErrorListScope scope;
        BaseSqlStringW t(in.data(), static_cast<int32_t>(in.size()));
        // Value initialization gives message its 0 for "no error"; nothing else sets it on
        // success.
        Translated r{};
        uint32_t returnValue = 0, callFlag = 0;
        // The qualified name calls the base class's function directly, without virtual dispatch,
        // so an override in the derived connection would not be exercised here.
        r.status = connection.BaseConnection::translateEscapes(t, 0, &r.markers, &returnValue, &callFlag);
        // The empty literal stands in for a null text(), so that assign does not get a null
        // pointer.
        r.text.assign(t.text() != nullptr ? t.text() : u"", t.length());
        if (scope.list().count() != 0)
            r.message = scope.list().element(0)->messageNumber();
        return r;
    }

    // Cuts each UTF-16 unit to one char, for readable test output. That is exact for ASCII, which
    // is what the statements here consist of; other characters would be mangled, and two different
    // texts could then compare equal.
    static std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

    // Puts depth copies of open before inner and as many of close after it: "{fn month(", "d",
    // ")}" at depth 2 gives "select {fn month({fn month(d)})}". The length of the statement is
    // linear in depth, which the growth tests rely on.
    static std::u16string nest(const char16_t* open, const char16_t* inner, const char16_t* close, int depth)
    {
        std::u16string s = u"select ";
        for (int i = 0; i < depth; ++i)
            s += open;
        s += inner;
        for (int i = 0; i < depth; ++i)
            s += close;
        return s;
    }

    // Declared before connection because members are constructed in the order of declaration and
    // the connection is given this object's address; it is also destroyed after the connection.
    DummyEnv env;
    SybConnection connection;
};

// Each text translates as the clause-by-clause form wrote it; a quote, a
// comment or a bracketed name in an argument holds its commas, quotes and
// parentheses, and a line comment that ends an argument keeps its line end.
TEST_F(SybEscapeNest, NestedClausesGiveTheServersText)
{
    struct Case {
        const char16_t* sql;
        const char16_t* want;   // null: fails with message
        // Compared only for rows that expect a text; failing rows carry 0 here without checking
        // it.
        uint16_t markers;
        uint32_t message;
    };
    // The blank before a clause stays and the translation writes one more, hence the two blanks
    // after "select" and the one before a nested result, as in "(( UPPER('a'))+('b'))". What
    // follows the argument list inside the braces depends on the function: concat and left drop
    // it, month keeps " + 1". The argument count is judged before the tokens:
    // timestampadd(SQL_TSI_CENTURY, 1) gives 6040 for the missing argument, and with a third
    // argument 6045 for the interval. For convert a missing type is itself 6045.
    const Case cases[] = {
        {u"select {fn concat({fn concat('a',{fn mod(7,{fn left('xyz',2)})})},'b')}",
         u"select  (( (('a')+( ((7)%( SUBSTRING('xyz',1,2))))))+('b'))", 0, 0},
        {u"select {fn concat( {fn ucase('a')} , 'b' )}",
         u"select  (( UPPER('a'))+('b'))", 0, 0},
        {u"select {fn mod(?, ?)} where x = ?",
         u"select  ((?)%(?)) where x = ?", 3, 0},
        {u"select {fn left({fn ucase(s)}, {fn abs(-3)})}",
         u"select  SUBSTRING( UPPER(s),1, ABS(-3))", 0, 0},
        {u"select {fn left(s, 3) ?} = ?",
         u"select  SUBSTRING(s,1,3) = ?", 1, 0},
        {u"select {fn timestampadd( sql_tsi_day , 2 , {fn now()} )}",
         u"select  DATEADD(dd,2, GETDATE())", 0, 0},
        {u"select {fn timestampdiff(SQL_TSI_DAY, {fn convert(x, SQL_TIMESTAMP)}, {fn convert('2024-01-01', SQL_TYPE_TIMESTAMP)})}",
         u"select  DATEDIFF(dd, CONVERT(datetime,x), CONVERT(datetime,'2024-01-01'))", 0, 0},
        {u"select {fn timestampdiff(SQL_TSI_DAY, {ts '2024-01-01 10:00:00'}, {d '2024-02-01'})}",
         u"select  DATEDIFF(dd, '20240101 10:00:00AM', '20240201')", 0, 0},
        {u"select {fn convert({fn convert({fn convert(x, SQL_CHAR)}, SQL_INTEGER)}, SQL_VARCHAR)}",
         u"select  CONVERT(varchar, CONVERT(int, CONVERT(char,x)))", 0, 0},
        {u"select {fn convert( v , sql_type_date )}",
         u"select  CONVERT(date,v)", 0, 0},
        {u"select {fn seconds_since_midnight({fn convert(?, SQL_TIMESTAMP)})}",
         u"select  ((DATEPART(HOUR, CONVERT(datetime,?))*60+DATEPART(MINUTE, CONVERT(datetime,?)))*60+DATEPART(SECOND, CONVERT(datetime,?)))", 3, 0},
        {u"select {fn julian_day({d '2024-01-01'})}",
         u"select  (DATEDIFF(DAY,'1753-1-1', '20240101')+2361331)", 0, 0},
        {u"select {fn julian_day(d) x}",
         u"select  (DATEDIFF(DAY,'1753-1-1',d)+2361331)", 0, 0},
        {u"select {fn dayofyear( d )}",
         u"select  DATEPART(dy, d )", 0, 0},
        {u"select {fn month({fn month(x)})}",
         u"select  DATEPART(month, DATEPART(month,x))", 0, 0},
        {u"select {fn month(x) + 1}",
         u"select  DATEPART(month,x) + 1", 0, 0},
        {u"select {fn week({fn concat(a, b)})}",
         u"select  DATEPART(week, ((a)+(b)))", 0, 0},
        {u"select {fn concat('x,y', \"a,b\")}",
         u"select  (('x,y')+(\"a,b\"))", 0, 0},
        {u"select {fn concat('it''s', 'b')}",
         u"select  (('it''s')+('b'))", 0, 0},
        {u"select {fn concat([a,b], 'c')}",
         u"select  (([a,b])+('c'))", 0, 0},
        {u"select {fn concat('a' /* , */, 'b')}",
         u"select  (('a' /* , */)+('b'))", 0, 0},
        {u"select {fn concat('a' /* it's */, 'b')}",
         u"select  (('a' /* it's */)+('b'))", 0, 0},
        {u"select {fn concat('a' -- note\n, 'b')}",
         u"select  (('a' -- note\n)+('b'))", 0, 0},
        {u"select {fn concat('a}', 'b{')}",
         u"select  (('a}')+('b{'))", 0, 0},
        {u"select {fn concat(/* ? */ a, b)}",
         u"select  ((/* ? */ a)+(b))", 0, 0},
        {u"select {fn concat(a, b /* x */ )}",
         u"select  ((a)+(b /* x */))", 0, 0},
        {u"select {fn concat((a, b), c)}",
         u"select  (((a, b))+(c))", 0, 0},
        {u"select {fn concat(a, b) (c)}",
         u"select  ((a)+(b))", 0, 0},
        {u"select {fn concat(a,\nb)}",
         u"select  ((a)+(b))", 0, 0},
        {u"select {fn concat({x abc {fn lcase(y)}}, 'b')}",
         u"select  (({x abc {fn lcase(y)}})+('b'))", 0, 0},
        {u"select {fn concat({call p( )}, 'x')}",
         u"select  (( EXEC p )+('x'))", 0, 0},
        {u"select {fn ifnull({fn concat(a, b)}, 'x')}",
         u"select  ISNULL( ((a)+(b)), 'x')", 0, 0},
        {u"select {fn concat(--(*vendor(Microsoft),product(ODBC) fn ucase('a')*)--, 'b')}",
         u"select  (( UPPER('a'))+('b'))", 0, 0},
        {u"select --(*vendor(Microsoft),product(ODBC) fn concat('a', --(*vendor(Microsoft),product(ODBC) fn mod(1,2)*)--)*)--",
         u"select  (('a')+( ((1)%(2))))", 0, 0},
        {u"select --(*vendor(Microsoft),product(ODBC) fn ucase({fn lcase(x)})*)-- from t",
         u"select  UPPER( LOWER(x)) from t", 0, 0},
        {u"select --(*vendor(Other),product(ODBC) fn ucase(--(*vendor(Microsoft),product(ODBC) fn lcase(x)*)--)*)--",
         u"select --(*vendor(Other),product(ODBC) fn ucase(--(*vendor(Microsoft),product(ODBC) fn lcase(x)*)--)*)--", 0, 0},
        {u"{call \"my proc\"(1, 2)}",
         u" EXEC \"my proc\" 1, 2", 0, 0},
        {u"{call [dbo].[p q](?, {fn concat(?, 'x')})}",
         u" EXEC [dbo].[p q] ?,  ((?)+('x'))", 2, 0},
        {u"{call \"p(x)\"(1)}",
         u" EXEC \"p(x)\" 1", 0, 0},
        {u"{call p -- c\n(1)}",
         u" EXEC p -- c\n 1", 0, 0},
        {u"{? = call \"q\"(?)}",
         u" EXEC ? = \"q\" ?", 2, 0},
        {u"{call \"q\"}",
         u" EXEC \"q\"", 0, 0},
        {u"{call p(1) x}",
         u" EXEC p 1) x", 0, 0},
        {u"select {fn concat({fn concat('a',{fn mod(7,{fn left('xyz',2)})})},'b')} where x = {fn timestampdiff(SQL_TSI_DAY, {fn convert('2024-01-01', SQL_TYPE_TIMESTAMP)}, {fn convert(?, SQL_TIMESTAMP)})}",
         u"select  (( (('a')+( ((7)%( SUBSTRING('xyz',1,2))))))+('b')) where x =  DATEDIFF(dd, CONVERT(datetime,'2024-01-01'), CONVERT(datetime,?))", 1, 0},
        {u"select {fn left(s)}", nullptr, 0, 6040},
        {u"select {fn left(s, 3, 4)}", nullptr, 0, 6041},
        {u"select {fn left(, 3)}", nullptr, 0, 6040},
        {u"select {fn left s, 3}", nullptr, 0, 6040},
        {u"select {fn left(s, 3}", nullptr, 0, 6040},
        {u"select {fn timestampadd(SQL_TSI_CENTURY, 1, d)}", nullptr, 0, 6045},
        {u"select {fn timestampadd(SQL_TSI_CENTURY, 1)}", nullptr, 0, 6040},
        {u"select {fn convert(x)}", nullptr, 0, 6045},
        {u"select {fn convert(x, )}", nullptr, 0, 6045},
        {u"select {fn convert(, SQL_CHAR)}", nullptr, 0, 6040},
        {u"select {fn convert(x, SQL_BAD, y)}", nullptr, 0, 6041},
        {u"select {fn month(x, y)}", nullptr, 0, 6041},
        {u"select {fn month}", nullptr, 0, 6040},
        {u"select {fn concat(a, {fn nosuch(b)})}", nullptr, 0, 6022},
        {u"select {fn concat(a, (b)}", nullptr, 0, 6040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.sql));
        Translated r = run(c.sql);
        // A refused statement has no defined text, so only the status and the first error are
        // compared.
        if (c.want == nullptr) {
            EXPECT_EQ(r.status, VO_FAIL);
            EXPECT_EQ(r.message, c.message);
            continue;
        }
        EXPECT_EQ(r.status, VO_OK) << r.message;
        // Skips the comparisons that would fail as a mere consequence, while the remaining rows
        // still run.
        if (r.status != VO_OK)
            continue;
        EXPECT_EQ(narrow(r.text), narrow(c.want));
        EXPECT_EQ(r.markers, c.markers);
    }
}

// A nest four times as deep takes about four times the work, for every
// kind of clause: each level costs its own length, never a pass over the
// levels inside it.
TEST_F(SybEscapeNest, EveryKindOfClauseGrowsWithTheDepthNotItsSquare)
{
    struct Family {
        const char16_t* open;
        const char16_t* inner;
        const char16_t* close;
    };
    // The nest sits in the first, a middle or the last argument, since text that follows the
    // nested clause has to be placed differently from text before it. seconds_since_midnight
    // cannot join this list: it repeats its argument, so its output alone grows as a power of the
    // depth.
    const Family families[] = {
        {u"{fn concat('x', ", u"'a'", u")}"},
        {u"{fn concat(", u"'a'", u", 'x')}"},
        {u"{fn mod(", u"1", u", 7)}"},
        {u"{fn left(", u"'abc'", u", 2)}"},
        {u"{fn convert(", u"x", u", SQL_CHAR)}"},
        {u"{fn timestampadd(SQL_TSI_DAY, 1, ", u"d", u")}"},
        {u"{fn timestampdiff(SQL_TSI_DAY, ", u"d", u", e)}"},
        {u"{fn month(", u"d", u")}"},
        {u"{fn dayname(", u"d", u")}"},
        {u"{fn julian_day(", u"d", u")}"},
        {u"--(*vendor(Microsoft),product(ODBC) fn ucase(", u"'a'", u")*)--"},
        {u"--(*vendor(Microsoft),product(ODBC) fn concat('x', ", u"'a'", u")*)--"},
        {u"{call \"p\"(", u"1", u")}"},
        {u"{call p /* c */ (", u"1", u")}"},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(narrow(f.open));
        auto cost = [&](int depth) {
            const std::u16string sql = nest(f.open, f.inner, f.close, depth);
            // Checked outside the timing: a statement refused early would be cheap at both depths
            // and the ratio would pass without having measured a translation.
            EXPECT_EQ(run(sql).status, VO_OK);
            return timebounds::bestCpuSeconds([&] {
                // Five runs lengthen the measured stretch equally at both depths, so they cancel
                // out in the ratio. The statement is built beforehand and does not count.
                for (int i = 0; i < 5; ++i)
                    run(sql);
            });
        };
        // The bound of 9 holds for depths a factor of four apart; changing one depth means
        // changing the other or the bound.
        const double small = cost(256);
        const double large = cost(1024);
        // Linear work gives a ratio of about 4 and the square 16; the wide
        // margin is for fixed costs and a busy machine.
        EXPECT_LT(large, 9 * small) << "256 deep: " << small << " s, 1024 deep: " << large << " s";
    }
}

// Before 12.0 an outer join is rewritten into the older form: a nest in its
// condition, a nest around it, or joins nested in the clause, cost their
// depth too.
TEST_F(SybEscapeNest, OuterJoinRewritesGrowWithTheDepthOfTheNestsAroundThem)
{
    // Selects the rewrite into the older form; at the fixture's 1570 the join would stay as
    // written and there would be no *= to find.
    connection.serverVersion = 1100;
    // Depth 1 gives "{oj a LEFT OUTER JOIN b ON a.x = {fn concat('x', b.y)}} where z = 1" after
    // "select * from ". The condition after the clause has to be merged with the one taken out of
    // the join.
    auto inside = [](int depth) {
        std::u16string s = u"select * from {oj a LEFT OUTER JOIN b ON a.x = ";
        for (int i = 0; i < depth; ++i)
            s += u"{fn concat('x', ";
        s += u"b.y";
        for (int i = 0; i < depth; ++i)
            s += u")}";
        return s + u"} where z = 1";
    };
    // The join stands in a subquery as the innermost argument, so its rewrite happens below all
    // the concat levels. nest() is static, so the lambda needs no capture.
    auto around = [](int depth) {
        return nest(u"{fn concat('x', ", u"(select 1 from {oj a LEFT OUTER JOIN b ON a.x = b.y})", u")}", depth);
    };
    // Joins nested in one clause, each round of the rewrite taking one.
    auto joins = [](int depth) {
        // All joins come before all conditions, so they pair from the inside out: the first ON
        // belongs to the last table. The table names repeat after 26 joins, which does not matter
        // to a translation that works on text.
        std::u16string s = u"select * from {oj a";
        for (int i = 0; i < depth; ++i)
            s += u" LEFT OUTER JOIN t" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
        for (int i = 0; i < depth; ++i)
            s += u" ON a.x = t.x";
        return s + u"} where z = 1";
    };
    // The unary plus turns each lambda without captures into a plain function pointer. Without it
    // the three would have different types and the list could not be deduced.
    for (auto* make : {+inside, +around, +joins}) {
        auto cost = [&](int depth) {
            const std::u16string sql = make(depth);
            Translated r = run(sql);
            EXPECT_EQ(r.status, VO_OK);
            // Shows that the rewrite took place; a join passed through unchanged would make the
            // timing meaningless.
            EXPECT_NE(r.text.find(u"*="), std::u16string::npos);
            return timebounds::bestCpuSeconds([&] {
                for (int i = 0; i < 5; ++i)
                    run(sql);
            });
        };
        const double small = cost(250);
        const double large = cost(1000);
        EXPECT_LT(large, 9 * small) << "250 deep: " << small << " s, 1000 deep: " << large << " s";
    }
}

// Nested joins are rewritten as a round per join rewrites them: each
// round's condition before those of the rounds before it.
TEST_F(SybEscapeNest, NestedJoinsBefore12GiveTheOlderForm)
{
    connection.serverVersion = 1100;
    struct Case {
        const char16_t* sql;
        const char16_t* want;
    };
    // In the first row ON b.z = c.z closes the inner join and is written first, then the outer
    // condition follows as "AND ( a.x *= b.y )". A where of the statement ends up in the innermost
    // parentheses, and a group by or order by stays behind the whole condition. LEFT gives *= and
    // RIGHT gives =*.
    const Case cases[] = {
        {u"select * from {oj a LEFT OUTER JOIN b LEFT OUTER JOIN c ON b.z = c.z ON a.x = b.y}",
         u"select * from  a , b , c  WHERE b.z *= c.z  AND ( a.x *= b.y )"},
        {u"select * from {oj a LEFT OUTER JOIN b RIGHT OUTER JOIN c ON b.z = ? ON a.x = b.y} where d = 1 order by d",
         u"select * from  a , b , c  where b.z =* ?  AND ( a.x *= b.y AND ( d = 1 ))order by d"},
        {u"select * from {oj a LEFT OUTER JOIN b LEFT OUTER JOIN c LEFT OUTER JOIN d ON c.w = d.w ON b.z = c.z "
         u"ON a.x = b.y} group by k",
         u"select * from  a , b , c , d   WHERE c.w *= d.w  AND ( b.z *= c.z  AND ( a.x *= b.y ))group by k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.sql));
        Translated r = run(c.sql);
        ASSERT_EQ(r.status, VO_OK);
        EXPECT_EQ(narrow(r.text), narrow(c.want));
    }
}

// An argument written three times inside another grows the text by a power
// of the depth: a short statement must not make a text of gigabytes.
TEST_F(SybEscapeNest, ATextThatWouldGrowWithoutBoundIsRefused)
{
    const char16_t* open = u"{fn seconds_since_midnight(";
    Translated shallow = run(nest(open, u"t", u")}", 5));
    ASSERT_EQ(shallow.status, VO_OK);
    // One level turns a text of n characters into 3n + 62, its leading blank included. From the
    // single "t" that gives 65, 257, 833, 2561 and 7745, and "select " adds 7.
    EXPECT_EQ(shallow.text.size(), 7752u);
    // By the same rule depth 30 would need about 6.6 x 10^15 characters, from a statement of fewer
    // than 900, so the refusal has to come before the text is built.
    Translated deep = run(nest(open, u"t", u")}", 30));
    EXPECT_EQ(deep.status, VO_FAIL);
    EXPECT_EQ(deep.message, 6058u);
}

// An unknown interval names itself, once the list has shown its three
// arguments.
TEST_F(SybEscapeNest, AnUnknownTokenIsNamed)
{
    // Held by the test itself, because run() returns only the first error and this test also needs
    // the count.
    VoErrorListScope scope;
    // All three arguments are present and the nested convert is valid, so the interval is the one
    // thing left to report; with an argument missing the error would be 6040.
    std::u16string in = u"select {fn timestampadd(SQL_TSI_CENTURY, 1, {fn convert(x, SQL_CHAR)})}";
    BaseSqlStringW t(in.data(), static_cast<int32_t>(in.size()));
    uint16_t markers = 0;
    uint32_t returnValue = 0, callFlag = 0;
    EXPECT_EQ(connection.BaseConnection::translateEscapes(t, 0, &markers, &returnValue, &callFlag), VO_FAIL);
    // Fatal, because element(0) below needs an entry. The count also shows that the error is not
    // reported a second time on the way out.
    ASSERT_EQ(scope.list().count(), 1u);
    EXPECT_EQ(scope.list().element(0)->messageNumber(), 6045u);
}

} // namespace
