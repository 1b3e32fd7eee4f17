// Statement text: classification, the clause and marker scan, the ORDER BY
// rewrite, the query without rows, range replacement, copies and the
// narrow twin, as a table of texts.
#include "base/sql/BaseSqlText.h"
#include "base/basestmt.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::u16string str(const VoSubStringW& v)
{
    return v.text() != nullptr ? std::u16string(v.text(), v.length()) : std::u16string();
}

std::vector<uint32_t> markers(const BaseSqlStringW& t)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < t.markerCount(); ++i)
        out.push_back(t.markerOffset(i));
    return out;
}

struct Case {
    const char16_t* text;
    uint32_t flags;
    uint32_t type;
    uint32_t kind;
    std::vector<uint32_t> markers;
    uint32_t forUpdate;
    uint32_t whereCurrentOf;
    const char16_t* cursor;
    const char16_t* rewritten;   // null: unchanged
    uint16_t hidden;
};

constexpr uint32_t M = BASE_SCAN_MARKERS;
constexpr uint32_t W = BASE_SCAN_EVERY_WORD;
constexpr uint32_t O = BASE_SCAN_ORDER_BY;

TEST(BaseSqlText, TableOfStatementTexts)
{
    const Case cases[] = {
        {u"", M | W, BASE_SQL_EMPTY, BASE_SQL_OBJ_NONE, {}, 0, 0, nullptr, nullptr, 0},
        {u"((SELECT 1))", M, BASE_SQL_SELECT, BASE_SQL_OBJ_NONE, {}, 0, 0, nullptr, nullptr, 0},
        {u"  42", M, BASE_SQL_EMPTY, BASE_SQL_OBJ_NONE, {}, 0, 0, nullptr, nullptr, 0},
        {u"CREATE TABLE x (a int)", M, BASE_SQL_CREATE, BASE_SQL_OBJ_TABLE, {}, 0, 0, nullptr, nullptr, 0},
        {u"create index i on t(a)", M, BASE_SQL_CREATE, BASE_SQL_OBJ_INDEX, {}, 0, 0, nullptr, nullptr, 0},
        {u"CREATE VIEW v AS SELECT 1", M, BASE_SQL_CREATE, BASE_SQL_OBJ_VIEW, {}, 0, 0, nullptr, nullptr, 0},
        {u"drop synonym s", M, BASE_SQL_DROP, BASE_SQL_OBJ_SYNONYM, {}, 0, 0, nullptr, nullptr, 0},
        {u"DROP PROCEDURE p", M, BASE_SQL_DROP, BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr, nullptr, 0},
        {u"ALTER TABLE t ADD c int", M, BASE_SQL_ALTER, BASE_SQL_OBJ_TABLE, {}, 0, 0, nullptr, nullptr, 0},
        {u"GRANT ALL ON t TO u", M, BASE_SQL_GRANT, BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr, nullptr, 0},
        {u"revoke all on t from u", M, BASE_SQL_REVOKE, BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr, nullptr, 0},
        {u"XQUERY x", M, BASE_SQL_XQUERY, BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr, nullptr, 0},
        {u"exec #p", M, BASE_SQL_OTHER, BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr, nullptr, 0},
        {u"INSERT INTO t VALUES (?, ?)", M, BASE_SQL_INSERT, BASE_SQL_OBJ_OTHER, {22, 25}, 0, 0, nullptr, nullptr,
         0},
        // Quoted markers are text.
        {u"SELECT '?', \"?\", `?`, ? FROM t", M, BASE_SQL_SELECT, BASE_SQL_OBJ_NONE, {22}, 0, 0, nullptr,
         nullptr, 0},
        // A marker in a common table expression's body counts.
        {u"WITH c (a) AS (SELECT ? FROM t) SELECT a FROM c WHERE a = ?", M, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER,
         {22, 58}, 0, 0, nullptr, nullptr, 0},
        {u"SELECT a FROM t FOR UPDATE OF a", M | W, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER, {}, 16, 0, nullptr,
         nullptr, 0},
        {u"SELECT a FROM t WHERE b = ? FOR UPDATE", M | W, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER, {26}, 28, 0,
         nullptr, nullptr, 0},
        {u"UPDATE t SET x=? WHERE CURRENT OF c1", M | W, BASE_SQL_UPDATE, BASE_SQL_OBJ_OTHER, {15}, 0, 23,
         u"c1", nullptr, 0},
        {u"delete from t where current of cur_2", M | W, BASE_SQL_DELETE, BASE_SQL_OBJ_OTHER, {}, 0, 20,
         u"cur_2", nullptr, 0},
        // Without bit 1 the WHERE CURRENT OF is not looked for.
        {u"DELETE t WHERE CURRENT OF c1", M, BASE_SQL_DELETE, BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr, nullptr, 0},
        {u"UPDATE t SET x = 1 WHERE y = ?", M | W, BASE_SQL_UPDATE, BASE_SQL_OBJ_OTHER, {29}, 0, 0, nullptr,
         nullptr, 0},
        // The ORDER BY rewrite: the Part's example.
        {u"SELECT a, b FROM t ORDER BY c DESC, d", W | O, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER, {}, 0, 0,
         nullptr, u"SELECT a, b ,c,d FROM t ORDER BY 3 DESC,4 ", 2},
        // Items keep their source spans: blanks inside an expression stay.
        {u"SELECT a FROM t ORDER BY CAST(x AS int) DESC", W | O, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER, {}, 0, 0,
         nullptr, u"SELECT a ,CAST(x AS int) FROM t ORDER BY 2 DESC ", 1},
        // Commas inside the select list's parentheses are not columns, nor
        // those inside an ORDER BY item.
        {u"SELECT substring(a, 1, 2), b FROM t ORDER BY coalesce(c, 0), d ASC", W | O, BASE_SQL_SELECT,
         BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr,
         u"SELECT substring(a, 1, 2), b ,coalesce(c, 0),d FROM t ORDER BY 3,4 ", 2},
        // The rewrite stops at FOR UPDATE, whose offset moves with it.
        {u"SELECT a FROM t ORDER BY b FOR UPDATE", W | O, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER, {}, 30, 0,
         nullptr, u"SELECT a ,b FROM t ORDER BY 2 FOR UPDATE", 1},
        // An ordinal already names a column: no rewrite.
        {u"SELECT a, b FROM t ORDER BY 2", W | O, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr, nullptr,
         0},
        // A subquery's FROM is not the statement's.
        {u"SELECT (SELECT max(x) FROM u), b FROM t ORDER BY c", W | O, BASE_SQL_SELECT, BASE_SQL_OBJ_NONE, {}, 0,
         0, nullptr, u"SELECT (SELECT max(x) FROM u), b ,c FROM t ORDER BY 3 ", 1},
        // Set operations and DISTINCT take no hidden columns.
        {u"SELECT a FROM t UNION SELECT b FROM u ORDER BY a", W | O, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER, {}, 0,
         0, nullptr, nullptr, 0},
        {u"SELECT DISTINCT a FROM t ORDER BY b", W | O, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr,
         nullptr, 0},
        // Without the rewrite flag ORDER BY stays.
        {u"SELECT a FROM t ORDER BY b", W, BASE_SQL_SELECT, BASE_SQL_OBJ_OTHER, {}, 0, 0, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        VoErrorListScope scope;
        BaseSqlStringW t(c.text, SQL_NTS);
        uint16_t hidden = 99;
        ASSERT_EQ(t.scanClauses(c.flags, &hidden), VO_OK);
        EXPECT_EQ(t.statementType, c.type);
        EXPECT_EQ(t.objectKind, c.kind);
        EXPECT_EQ(markers(t), c.markers);
        EXPECT_EQ(t.forUpdateOffset, c.forUpdate);
        EXPECT_EQ(t.whereCurrentOfOffset, c.whereCurrentOf);
        EXPECT_EQ(str(t.cursorName), std::u16string(c.cursor != nullptr ? c.cursor : u""));
        EXPECT_EQ(str(t), std::u16string(c.rewritten != nullptr ? c.rewritten : c.text));
        EXPECT_EQ(hidden, c.hidden);
    }
}

// More than 256 ORDER BY items: every DESC is kept.
TEST(BaseSqlText, OrderByRewriteHasNoItemCap)
{
    std::u16string text = u"SELECT a FROM t ORDER BY ";
    std::u16string items;
    std::u16string ordinals = u" ";
    for (int i = 0; i < 300; ++i) {
        std::string n = std::to_string(i);
        std::u16string name = u"c" + std::u16string(n.begin(), n.end());
        text += (i > 0 ? u", " : u"") + name + u" DESC";
        items += u"," + name;
        std::string o = std::to_string(i + 2);
        ordinals += (i > 0 ? u"," : u"") + std::u16string(o.begin(), o.end()) + u" DESC";
    }
    VoErrorListScope scope;
    BaseSqlStringW t(text.c_str(), static_cast<int32_t>(text.size()));
    uint16_t hidden = 0;
    ASSERT_EQ(t.scanClauses(O, &hidden), VO_OK);
    EXPECT_EQ(hidden, 300);
    EXPECT_EQ(str(t), u"SELECT a " + items + u" FROM t ORDER BY" + ordinals + u" ");
}

TEST(BaseSqlText, WhereCurrentOfWithoutNameFails)
{
    VoErrorListScope scope;
    BaseSqlStringW t(u"DELETE t WHERE CURRENT OF   ", SQL_NTS);
    EXPECT_EQ(t.scanClauses(W, nullptr), VO_FAIL);
    ASSERT_EQ(scope.list().count(), 1u);
    EXPECT_EQ(scope.list().element(0)->sqlStateId(), BASE_ERR_SYNTAX);
    EXPECT_EQ(scope.list().element(0)->messageNumber(), BASE_MSG_NO_CURSOR_NAME);
}

TEST(BaseSqlText, ClauseFlags)
{
    VoErrorListScope scope;
    BaseSqlStringW t(u"SELECT a, count(*) FROM t, u WHERE x = 1 GROUP BY a HAVING count(*) > 1 UNION "
                     u"SELECT b, 1 FROM v INTERSECT SELECT 1 EXCEPT SELECT 2 COMPUTE sum(a)",
                     SQL_NTS);
    ASSERT_EQ(t.scanClauses(W, nullptr), VO_OK);
    EXPECT_EQ(t.hasCommaAfterFrom, 1u);
    EXPECT_EQ(t.hasGroupBy, 1u);
    EXPECT_EQ(t.hasHaving, 1u);
    EXPECT_EQ(t.hasUnion, 1u);
    EXPECT_EQ(t.hasIntersect, 1u);
    EXPECT_EQ(t.hasExcept, 1u);
    EXPECT_EQ(t.hasCompute, 1u);
    BaseSqlStringW one(u"SELECT a FROM t WHERE b IN (1, 2) START WITH x", SQL_NTS);
    ASSERT_EQ(one.scanClauses(W, nullptr), VO_OK);
    EXPECT_EQ(one.hasCommaAfterFrom, 0u);
    EXPECT_EQ(one.hasWith, 0u);
    BaseSqlStringW into(u"SELECT a INTO #t FROM u", SQL_NTS);
    ASSERT_EQ(into.scanClauses(W, nullptr), VO_OK);
    EXPECT_EQ(into.hasInto, 1u);
}

TEST(BaseSqlText, QueryWithoutRows)
{
    struct {
        const char16_t* text;
        const char16_t* expected;
    } cases[] = {
        {u"SELECT a FROM t", u"SELECT a FROM t WHERE 0=1"},
        // The existing condition goes: the result has no rows anyway.
        {u"SELECT a FROM t WHERE b = ? ORDER BY a", u"SELECT a FROM t  WHERE 0=1"},
        {u"SELECT x FROM t GROUP BY x", u"SELECT x FROM t  WHERE 0=1 GROUP BY x"},
        {u"SELECT x FROM t WHERE y > 1 GROUP BY x HAVING count(*) > 1",
         u"SELECT x FROM t  WHERE 0=1 GROUP BY x "},
        // A subquery's clauses do not count.
        {u"SELECT (SELECT max(v) FROM u WHERE u.k = t.k) FROM t", u"SELECT (SELECT max(v) FROM u WHERE u.k = t.k) "
                                                                  u"FROM t WHERE 0=1"},
    };
    for (const auto& c : cases) {
        VoErrorListScope scope;
        BaseSqlStringW t(c.text, SQL_NTS);
        VoStringW out;
        ASSERT_EQ(t.makeNoRowsQuery(out), VO_OK);
        EXPECT_EQ(str(out), std::u16string(c.expected));
    }
}

TEST(BaseSqlText, CutReplaceCopyAndOwnCopy)
{
    VoErrorListScope scope;
    std::u16string app = u"SELECT a FROM t WHERE b = ? FOR UPDATE OF a";
    BaseSqlStringW t(app.data(), static_cast<int32_t>(app.size()));
    ASSERT_EQ(t.scanClauses(M | W, nullptr), VO_OK);
    EXPECT_TRUE(t.viewsAppText());
    t.cutAtForUpdate();
    EXPECT_EQ(str(t), u"SELECT a FROM t WHERE b = ? ");
    EXPECT_EQ(app, u"SELECT a FROM t WHERE b = ? FOR UPDATE OF a");   // never written

    ASSERT_EQ(t.ensureOwnCopy(), VO_OK);
    EXPECT_FALSE(t.viewsAppText());
    EXPECT_EQ(str(t.firstKeyword), u"SELECT");
    EXPECT_EQ(t.firstKeyword.text(), t.text());

    // Replacing "a" by "aa, bb" moves the marker and the views along.
    VoSubStringW range(t.text() + 7, 1);
    ASSERT_EQ(t.replaceRange(range, u"aa, bb"), VO_OK);
    EXPECT_EQ(str(t), u"SELECT aa, bb FROM t WHERE b = ? ");
    EXPECT_EQ(markers(t), std::vector<uint32_t>{31});
    EXPECT_EQ(str(t.secondKeyword), u"aa, bb");

    BaseSqlStringW copy;
    ASSERT_EQ(copy.copyFrom(t), VO_OK);
    EXPECT_EQ(str(copy), str(t));
    EXPECT_EQ(copy.statementType, BASE_SQL_SELECT);
    EXPECT_EQ(markers(copy), markers(t));
    EXPECT_EQ(copy.forUpdateOffset, t.forUpdateOffset);
    EXPECT_TRUE(copy.secondKeyword.isEmpty());
}

// The narrow twin keeps every position, also where characters take more
// bytes than units.
TEST(BaseSqlText, NarrowTwinTranslatesPositions)
{
    VoErrorListScope scope;
    BaseSqlStringW t(u"UPDATE t SET \u00e9=?, \U0001F600=? WHERE CURRENT OF c\u00e9", SQL_NTS);
    ASSERT_EQ(t.scanClauses(M | W, nullptr), VO_OK);
    ASSERT_EQ(t.markerCount(), 2u);
    BaseSqlString narrow;
    ASSERT_EQ(narrow.fromWide(t, nullptr), VO_OK);   // UTF-8
    std::string n(narrow.text(), narrow.length());
    EXPECT_EQ(narrow.markers.sizeAt(0), n.find('?'));
    EXPECT_EQ(narrow.markers.sizeAt(1), n.rfind('?'));
    EXPECT_EQ(std::string(narrow.cursorName.text(), narrow.cursorName.length()), "c\xc3\xa9");
    BaseSqlStringW back;
    ASSERT_EQ(back.fromNarrow(narrow, nullptr), VO_OK);
    EXPECT_EQ(str(back), str(t));
    EXPECT_EQ(markers(back), markers(t));
    EXPECT_EQ(back.whereCurrentOfOffset, t.whereCurrentOfOffset);
    EXPECT_EQ(back.whereCurrentOfLength, t.whereCurrentOfLength);
    EXPECT_EQ(str(back.cursorName), u"c\u00e9");
}

TEST(BaseSqlText, SeveralStatements)
{
    struct {
        const char16_t* text;
        bool several;
    } cases[] = {
        {u"select 1\nselect 2", true},
        {u"select 1; select 2", true},
        {u"select a from t select b from u", true},
        {u"select 1;", false},
        {u"select a from t union all select b from u", false},
        {u"select a from t except select b from u", false},
        {u"(select 1) union (select 2)", false},
        {u"select a from t where a in (select b from u)", false},
        {u"with x as (select 1 a) select a from x", false},
        {u"select 'select 2' from t", false},
        {u"select a from t for update", false},
        {u"select a from t for update of a", false},
        {u"select 42 print 'END'", true},
        {u"select a from t\nupdate t set a = 1", true},
        {u"select a from t if @@rowcount = 0 print 'none'", true},
        {u"select a from t exec p", true},
        {u"select 'print' from t where a = 'update'", false},
        // Words of every case and length; a letter beyond ASCII that folds
        // to an ASCII one (long s upper-cases to S).
        {u"SELECT a FROM t DeAllocate c", true},
        {u"select a from t WaitFor delay '0:0:1'", true},
        {u"select checkpointed, exec_time from t", false},
        {u"select a from t \u017Felect b from u", true},
        {u"select a from t \u017Fet x = 1", true},
        // Words the clause scan reads ahead of and again (GROUP BY, FOR, a
        // WITH list it passes over, ORDER BY's items) and what follows them.
        {u"select a from t group by a select b", true},
        {u"select a from t group by a having count(*) > 1", false},
        {u"select a from t for browse select b", true},
        {u"with x as (select 1 a), y as (select 2 b) select a from x select 3", true},
        {u"with x (a) as (select 1) select a from x", false},
        {u"select a from t order by a desc select b", true},
        {u"select a from t order by a, b", false},
        {u"select a from t where a = ? and b = ?; update t set a = 1", true},
        {u"select a from t for update select b", true},
    };
    // Asked alone, and after each clause scan of a SELECT that keeps its
    // answer (the tokens read on the scan's own pass).
    const uint32_t scans[] = {0, BASE_SCAN_EVERY_WORD | BASE_SCAN_SEVERAL,
                              BASE_SCAN_MARKERS | BASE_SCAN_EVERY_WORD | BASE_SCAN_SEVERAL,
                              BASE_SCAN_EVERY_WORD | BASE_SCAN_SEVERAL | BASE_SCAN_ORDER_BY};
    int i = 0;
    for (const auto& c : cases) {
        for (uint32_t scan : scans) {
            BaseSqlStringW t(c.text, SQL_NTS);
            uint16_t hidden = 0;
            if (scan != 0) {
                ASSERT_EQ(t.scanClauses(scan, &hidden), VO_OK) << "case " << i;
            }
            EXPECT_EQ(t.holdsSeveralStatements(), c.several) << "case " << i << " scan " << scan;
        }
        ++i;
    }
}

// The answer a clause scan kept belongs to the text it read: a text written
// over it in the same buffer, even of the same length, or edited, is asked
// anew.
TEST(BaseSqlText, SeveralStatementsKeptOnlyForTheTextScanned)
{
    const char16_t* one = u"select a from t union select b";
    const char16_t* two = u"select a from t  ;    select b";
    ASSERT_EQ(std::u16string(one).size(), std::u16string(two).size());
    const uint32_t scan = BASE_SCAN_EVERY_WORD | BASE_SCAN_SEVERAL;

    BaseSqlStringW t;
    BaseSqlStringW first(one, SQL_NTS);
    ASSERT_EQ(t.copyFrom(first), VO_OK);
    ASSERT_EQ(t.scanClauses(scan, nullptr), VO_OK);
    ASSERT_FALSE(t.holdsSeveralStatements());
    const char16_t* place = t.text();
    BaseSqlStringW second(two, SQL_NTS);
    ASSERT_EQ(t.renewFrom(second), VO_OK);
    ASSERT_EQ(t.text(), place);   // written over where the first one was
    EXPECT_TRUE(t.holdsSeveralStatements());

    ASSERT_EQ(t.scanClauses(scan, nullptr), VO_OK);
    ASSERT_TRUE(t.holdsSeveralStatements());
    VoSubStringW semicolon(t.text() + 17, 1);
    ASSERT_EQ(t.replaceRange(semicolon, u" ", 1), VO_OK);
    EXPECT_TRUE(t.holdsSeveralStatements());   // "select b" still starts one
    VoSubStringW second2(t.text() + 22, 6);
    ASSERT_EQ(t.replaceRange(second2, u"union ", 6), VO_OK);
    EXPECT_FALSE(t.holdsSeveralStatements());
}

// An INSERT, UPDATE or DELETE text followed by another statement (which a
// batch of copies of the text would mix), told from the clauses of its own.
TEST(BaseSqlText, ChangesFollowedByAnotherStatement)
{
    struct Case {
        const char16_t* text;
        bool several;
    } cases[] = {
        {u"insert into t values (?)", false},
        {u"insert into t (a, b) select a, b from u where a = ?", false},
        {u"insert into t select a from u union all select b from v", false},
        {u"update t set a = ? where b in (select b from u)", false},
        {u"delete from t where a = (select max(a) from u)", false},
        {u"update t set a = 'insert' where b = 'print'", false},
        {u"insert into t values (?) select count(*) from t", true},
        {u"insert into t select a from u select 1", true},
        {u"insert into t values (?) insert into t values (1)", true},
        {u"update t set a = ? select 1", true},
        {u"delete from t where a = ? print 'x'", true},
        {u"delete from t where a = ?; ", false},
        {u"delete from t where a = ?; select 1", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseSqlStringW(c.text, SQL_NTS).changeHoldsSeveralStatements(), c.several)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

// A SELECT that gives the client no rows: INTO a table, or a variable
// assigned by its first item.
TEST(BaseSqlText, SelectsThatGiveNoRows)
{
    struct Case {
        const char16_t* text;
        bool none;
    } cases[] = {
        {u"select id, v into #tt from t where id > 2", true},
        {u"SELECT DISTINCT a INTO t2 FROM t", true},
        {u"select @x = max(a) from t", true},
        {u"select @x", false},
        {u"select @@version", false},
        {u"select a from t where b in (select c into x from u)", false},
        {u"select 'into' from t", false},
        {u"select a, b from t", false},
        {u"select a from t into", false},
        // What a first look at the units must not pass over: INTO in any
        // case, a letter past ASCII that upper-cases to I, an '@' against
        // the SELECT.
        {u"SeLeCt a InTo t2 FrOm t", true},
        {u"select a \u0131nto t2 from t", true},
        {u"select@x=1", true},
        {u"select intox from t", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BaseSqlStringW(c.text, SQL_NTS).selectGivesNoRows(), c.none)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

// Texts where the one-pass readings of a statement text meet what makes
// them hand over to the scanner: units past ASCII, quotes, '#' and '$' on
// words, dots on numbers, the outer join, NULs, comments and operators.
std::vector<std::u16string> readerTexts()
{
    std::vector<std::u16string> texts = {
        u"",
        u"   ",
        u"select id, name, amount, at from t where id < 0",
        u"SELECT a1,b_2 FROM t1 WHERE (x=1) AND y IN (1,2,3) ORDER BY 2 DESC, c ASC",
        u"((select 1))",
        u"( (+) select",
        u"(+)",
        u"insert into #t values (?, ?); select @@identity",
        u"exec #p @a = 1, @b = 'x'",
        u"exec sp$x 1.5, .5, 5., 1e5",
        u"select a#b, c$d, e# f$ from t",
        u"select 'it''s', \"q\"\"q\", `b`, 'open",
        u"update t set a = a + 1 where current of c1",
        u"select a from t -- comment ?\n where b = ? /* c */ and c <> 1 and d >= 2 and e <= 3",
        u"select a==b, a=*b, a*=b, a=<b, a=>b, a!=b, a!<b, a!>b, a||b, a&&b, a++, a--, a//b, a**b",
        u"select ~a ^ b % c & d | e : f ; g { h } i [j] k \\ l",
        u"SELECT \u00e9t\u00e9 FROM t\u00e9 WHERE x = '\u00e9'",
        u"select \u017Felect from \u212Aey",
        u"\u3000select\u00a0a",
        u"select 1\u0662, x\u0301 from \U0001D400",
        u"select a\xD800" u"b, \xDC00",
        std::u16string(u"select a\0b from t", 17),
        u"create table x (a int) create index i on t(a)",
        u"with c (a) as (select ? from t) select a from c where a = ? for update of a",
        u"delete from t where current of",
        u"select a from t group by a having count(*) > 1 union select b from u intersect select 1 except select 2",
        u"_x __ 9_a a9_ 12.34.56 ..5 .a",
        u"\t\r\n\v\f\x1c\x1d\x1e\x1fselect\x1f" u"1",
    };
    // Random texts over an alphabet of those units.
    const char16_t alphabet[] = u"aZ_09 .,()+-*/=<>!?;'\"`#$@{}\t\n\u00e9\u017F\u3000\u0662\xD800\xDC00";
    std::mt19937 random(20251219);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 2);
    std::uniform_int_distribution<int> length(0, 24);
    for (int k = 0; k < 3000; ++k) {
        std::u16string t;
        for (int i = length(random); i > 0; --i)
            t += alphabet[pick(random)];
        texts.push_back(t);
    }
    return texts;
}

std::string narrow(const std::u16string& t)
{
    std::string out;
    for (char16_t c : t)
        out += c < 0x80 ? static_cast<char>(c) : '~';
    return out;
}

// The one-pass token reader gives the scanner's tokens (type, start, view)
// in statement-text mode, the text's quotes and its pushBack included:
// every clause scan built on it reads the text as the scanner would.
TEST(BaseSqlText, OnePassTokensAgreeWithTheScanner)
{
    const char16_t quoteSets[][3] = {{u'\'', u'"', u'`'}, {u'\'', 0, 0}, {u'[', u'a', u'('}};
    std::mt19937 random(7);
    for (const std::u16string& text : readerTexts()) {
        for (const auto& quotes : quoteSets) {
            const auto n = static_cast<uint32_t>(text.size());
            BaseSqlTokens quick(text.data(), n, quotes);
            BaseSqlTokens general(text.data(), n, quotes, true);
            VoTokenW a;
            VoTokenW b;
            bool reachedEnd = false;
            for (int guard = 0; guard < 400 && !reachedEnd; ++guard) {
                quick.next(a);
                general.next(b);
                SCOPED_TRACE(narrow(text) + " token " + std::to_string(guard));
                ASSERT_EQ(a.type(), b.type());
                ASSERT_EQ(a.start(), b.start());
                ASSERT_EQ(a.text(), b.text());
                ASSERT_EQ(a.length(), b.length());
                reachedEnd = a.type() == VO_TOKEN_END;
                if (!reachedEnd && random() % 5 == 0) {
                    quick.pushBack(a);
                    general.pushBack(b);
                }
            }
            ASSERT_TRUE(reachedEnd) << narrow(text);
        }
    }
}

// The one-pass classification gives the scanner's: type, object kind and the
// two leading words' views; the type of a bare text is the same.
TEST(BaseSqlText, OnePassClassificationAgreesWithTheScanner)
{
    std::vector<std::u16string> texts = readerTexts();
    for (const char16_t* t : {u"SELECT 1", u"select * from t", u"  (( insert into t values (1)",
                              u"Create Table x (a int)", u"drop synonym s", u"alter view v", u"grant all",
                              u"revoke x", u"xquery 1", u"with x as (select 1) select * from x", u"delete t",
                              u"create index#i", u"create index$ i", u"update\u00e9 t", u"'select' 1",
                              u"\"select\" 1", u"42 select", u"exec p", u"create synonymous x",
                              u"create tables", u"dump tran"})
        texts.emplace_back(t);
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(narrow(text));
        const auto n = static_cast<int32_t>(text.size());
        BaseSqlStringW quick(text.data(), n);
        BaseSqlStringW scanned(text.data(), n);
        EXPECT_EQ(quick.classifyStatement(), scanned.classifyByScanner());
        EXPECT_EQ(quick.objectKind, scanned.objectKind);
        EXPECT_EQ(quick.firstKeyword.text(), scanned.firstKeyword.text());
        EXPECT_EQ(quick.firstKeyword.length(), scanned.firstKeyword.length());
        EXPECT_EQ(quick.secondKeyword.text(), scanned.secondKeyword.text());
        EXPECT_EQ(quick.secondKeyword.length(), scanned.secondKeyword.length());
        EXPECT_EQ(BaseSqlStringW::statementTypeOf(text.data(), static_cast<uint32_t>(n)), quick.statementType);
    }
}

// A parsed copy renewed from another text is what a new copy of it is: the
// facts copyFrom leaves alone start over too.
TEST(BaseSqlText, RenewedCopyIsAFreshCopy)
{
    VoErrorListScope scope;
    BaseSqlStringW first(u"CREATE TABLE t (a int) SELECT a INTO #x FROM t EXCEPT SELECT 1", SQL_NTS);
    ASSERT_EQ(first.scanClauses(W, nullptr), VO_OK);
    first.setSeveralStatements(1);
    BaseSqlStringW copy;
    ASSERT_EQ(copy.copyFrom(first), VO_OK);
    copy.objectKind = first.objectKind;
    copy.hasInto = 1;
    copy.hasExcept = 1;
    copy.setSeveralStatements(1);

    BaseSqlStringW second(u"select ? from u where v = ?", SQL_NTS);
    ASSERT_EQ(second.scanClauses(M | W, nullptr), VO_OK);
    ASSERT_EQ(copy.renewFrom(second), VO_OK);
    BaseSqlStringW fresh;
    ASSERT_EQ(fresh.copyFrom(second), VO_OK);
    EXPECT_EQ(str(copy), str(fresh));
    EXPECT_FALSE(copy.viewsAppText());
    EXPECT_EQ(copy.statementType, fresh.statementType);
    EXPECT_EQ(copy.objectKind, fresh.objectKind);
    EXPECT_EQ(copy.hasInto, fresh.hasInto);
    EXPECT_EQ(copy.hasExcept, fresh.hasExcept);
    EXPECT_EQ(copy.severalStatements(), fresh.severalStatements());
    EXPECT_EQ(markers(copy), markers(fresh));
    EXPECT_TRUE(copy.firstKeyword.isEmpty());

    // A shorter text goes into the buffer the copy has, a longer one into a
    // larger buffer; each reads as the text it copies.
    for (const char16_t* text : {u"select 1", u"", u"select a, b, c, d, e from a_table_with_a_long_name where x = ?"}) {
        BaseSqlStringW next(text, SQL_NTS);
        ASSERT_EQ(copy.renewFrom(next), VO_OK);
        EXPECT_EQ(str(copy), std::u16string(text));
        EXPECT_EQ(copy.terminated()[copy.length()], 0);
        EXPECT_FALSE(copy.viewsAppText());
    }
}

} // namespace
