// Catalog result sets without a driver: the pattern match of the row
// filters, the code point order of text keys, the orderings of the
// functions (total and stable), duplicate removal, the SQLTables type
// filter and positioning.
#include "base/catalog/BaseCatalog.h"
#include "base/BaseWorkarounds.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

BaseCatalogRow* textRow(std::initializer_list<std::pair<uint16_t, const char16_t*>> texts)
{
    auto* r = new BaseCatalogRow;
    for (const auto& [c, t] : texts)
        r->setText(c, t);
    return r;
}

TEST(BaseCatalog, PatternMatch)
{
    struct Case {
        const char16_t* text;
        const char16_t* pattern;
        bool match;
    } cases[] = {
        {u"cat_a", u"cat%", true},      {u"cat_a", u"cat\\_a", true},  {u"catxa", u"cat\\_a", false},
        {u"catxa", u"cat_a", true},     {u"CAT_A", u"cat%", true},     {u"ab", u"%b%", true},
        {u"abc  ", u"abc", true},       {u"a%b", u"a\\%b", true},      {u"axb", u"a\\%b", false},
        {u"", u"%", true},              {u"abc", u"a%c%d", false},     {u"aXbXc", u"a%b%c", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(baseCatalogPatternMatch(c.text, c.pattern, u'\\', false), c.match)
            << std::u16string(c.text).size() << " " << std::u16string(c.pattern).size();
    EXPECT_FALSE(baseCatalogPatternMatch(u"CAT", u"cat", u'\\', true));
}

TEST(BaseCatalog, TextKeysInCodePointOrder)
{
    // An ASCII letter before a full-width one; a supplementary character
    // (surrogates) after U+FFxx, as code points order them.
    EXPECT_LT(baseCatalogCompareText(u"A", u"\uFF21"), 0);
    EXPECT_GT(baseCatalogCompareText(u"\U0001F600", u"\uFF21"), 0);
    EXPECT_EQ(baseCatalogCompareText(u"abc", u"abc"), 0);
    EXPECT_LT(baseCatalogCompareText(u"ab", u"abc"), 0);
}

TEST(BaseCatalog, TablesOrderIsTotalAndDuplicatesGo)
{
    BaseCatalogResult rs(nullptr, 10);
    rs.append(textRow({{4, u"VIEW"}, {3, u"v1"}}));
    rs.append(textRow({{4, u"TABLE"}, {2, u"dbo"}, {3, u"t2"}}));
    rs.append(textRow({{4, u"TABLE"}, {3, u"t1"}}));  // NULL schema: before "dbo"
    rs.append(textRow({{4, u"TABLE"}, {2, u"dbo"}, {3, u"t2"}}));
    rs.append(textRow({{4, u"SYSTEM TABLE"}, {3, u"s"}}));
    rs.sortRows();
    rs.removeDuplicates();
    ASSERT_EQ(rs.rows.size(), 4u);
    EXPECT_EQ(std::u16string(rs.rows[0]->at(4).text), u"SYSTEM TABLE");
    EXPECT_EQ(std::u16string(rs.rows[1]->at(3).text), u"t1");
    EXPECT_EQ(std::u16string(rs.rows[2]->at(3).text), u"t2");
    EXPECT_EQ(std::u16string(rs.rows[3]->at(4).text), u"VIEW");
}

TEST(BaseCatalog, EqualKeysKeepArrivalOrder)
{
    BaseCatalogResult rs(nullptr, 4);  // SQLPrimaryKeys: by KEY_SEQ only
    for (int i = 0; i < 40; ++i) {
        auto* r = new BaseCatalogRow;
        r->setNumber(5, i % 2);
        r->setNumber(1, i);
        rs.append(r);
    }
    rs.sortRows();
    int previous[2] = {-1, -1};
    for (std::size_t i = 0; i < rs.rows.size(); ++i) {
        int seq = rs.rows[i]->at(5).number;
        EXPECT_EQ(seq, i < 20 ? 0 : 1);
        EXPECT_GT(rs.rows[i]->at(1).number, previous[seq]);
        previous[seq] = rs.rows[i]->at(1).number;
    }
}

TEST(BaseCatalog, StatisticsAndProcedureColumnOrders)
{
    BaseCatalogResult st(nullptr, 8);
    auto* index = new BaseCatalogRow;
    index->setNumber(4, 0);
    index->setNumber(7, SQL_INDEX_OTHER);
    index->setNumber(8, 1);
    auto* stat = new BaseCatalogRow;
    stat->setNumber(7, SQL_TABLE_STAT);
    st.append(index);
    st.append(stat);
    // The table-statistic row sorts where the server's NULLs do: first
    // when they sort low or at the start, last when high or at the end.
    for (uint16_t nulls : {SQL_NC_LOW, SQL_NC_START, SQL_NC_HIGH, SQL_NC_END}) {
        st.nullCollation = nulls;
        st.sortRows();
        bool last = nulls == SQL_NC_HIGH || nulls == SQL_NC_END;
        EXPECT_EQ(st.rows[last ? 1 : 0]->at(7).number, SQL_TABLE_STAT) << nulls;
    }

    BaseCatalogResult pc(nullptr, 5);
    const int types[] = {SQL_RESULT_COL, SQL_PARAM_OUTPUT, SQL_RETURN_VALUE, SQL_PARAM_INPUT};
    const int ordinals[] = {3, 2, 0, 1};
    for (int i = 0; i < 4; ++i) {
        auto* r = textRow({{3, u"p"}});
        r->setNumber(5, types[i]);
        r->setNumber(18, ordinals[i]);
        pc.append(r);
    }
    pc.sortRows();
    const int expected[] = {SQL_RETURN_VALUE, SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_RESULT_COL};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pc.rows[static_cast<std::size_t>(i)]->at(5).number, expected[i]);
}

TEST(BaseCatalog, TableTypeFilterAndPositioning)
{
    BaseCatalogResult rs(nullptr, 10);
    rs.tableTypes = 1 | 2;  // TABLE, VIEW
    std::unique_ptr<BaseCatalogRow> system(textRow({{4, u"SYSTEM TABLE"}}));
    std::unique_ptr<BaseCatalogRow> view(textRow({{4, u"VIEW"}}));
    std::unique_ptr<BaseCatalogRow> other(textRow({{4, u"SOMETHING"}}));
    std::unique_ptr<BaseCatalogRow> lower(textRow({{4, u"view"}}));
    EXPECT_FALSE(rs.matchesArgs(*system));
    EXPECT_TRUE(rs.matchesArgs(*view));
    EXPECT_TRUE(rs.matchesArgs(*other));
    EXPECT_TRUE(rs.matchesArgs(*lower));  // not one of the seven names

    rs.append(textRow({{3, u"a"}}));
    rs.append(textRow({{3, u"b"}}));
    uint16_t status = 9;
    EXPECT_EQ(rs.setRow(3, &status), VO_OK);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(rs.setRow(static_cast<SQLULEN>(-1), &status), VO_OK);  // a negative row number
    EXPECT_EQ(status, 3);
    EXPECT_EQ(rs.currentRow, 0u);
    EXPECT_EQ(rs.setRow(2, &status), VO_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rs.nextRow(&status), VO_OK);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(rs.setRow(0, &status), VO_OK);
    EXPECT_EQ(rs.nextRow(&status), VO_OK);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rs.currentRow, 1u);
}

} // namespace

namespace {

// SQLColumns' look through SQLTables: when it runs, which tables it adds
// and the query that describes each.
TEST(BaseCatalog, ColumnsFallbackDecisionTablesAndQuery)
{
    EXPECT_FALSE(baseColumnsNeedFallback(true, u"dbo", u"t", true));
    EXPECT_TRUE(baseColumnsNeedFallback(false, u"dbo", u"t", true));  // nothing found
    EXPECT_TRUE(baseColumnsNeedFallback(true, u"dbo", u"t%", true));  // a pattern
    EXPECT_TRUE(baseColumnsNeedFallback(true, u"dbo", u"t_1", true));
    EXPECT_TRUE(baseColumnsNeedFallback(true, nullptr, u"t", true));  // no schema
    EXPECT_FALSE(baseColumnsNeedFallback(true, nullptr, u"t", false));
    EXPECT_TRUE(baseColumnsNeedFallback(true, u"dbo", nullptr, true));

    // A table already listed, and one the nested list names twice, are
    // described once at most.
    std::vector<BaseCatalogRow*> listed = {textRow({{1, u"db"}, {2, u"dbo"}, {3, u"t1"}, {4, u"c"}})};
    std::vector<BaseCatalogRow*> found = {textRow({{1, u"db"}, {2, u"dbo"}, {3, u"t1"}}),
                                          textRow({{1, u"db"}, {2, u"dbo"}, {3, u"v"}}),
                                          textRow({{2, u"dbo"}, {3, u"v"}}),
                                          textRow({{1, u"db"}, {2, u"dbo"}, {3, u"v"}})};
    auto added = baseColumnsFallbackTables(listed, found);
    EXPECT_EQ(added.size(), 2u);
    for (BaseCatalogRow* r : listed)
        delete r;
    for (BaseCatalogRow* r : found)
        delete r;

    // Every name part a delimited identifier.
    auto query = [](const std::u16string& c, const std::u16string& s, const std::u16string& t) {
        VoStringW text;
        if (baseColumnsDescribeQuery(c, s, t, false, u'.', text) != VO_OK)
            return std::u16string(u"refused");
        return std::u16string(text.text(), text.length());
    };
    EXPECT_EQ(query(u"", u"dbo", u"a\"b"), u"SELECT * FROM [dbo].[a\"b]");
    EXPECT_EQ(query(u"db", u"", u"t"), u"SELECT * FROM [db]..[t]");
    EXPECT_EQ(query(u"", u"", u"t x; drop table victim --"), u"SELECT * FROM [t x; drop table victim --]");
}

} // namespace

namespace {

// LITERAL_PREFIX and LITERAL_SUFFIX of SQLGetTypeInfo: the entry's own
// texts, or under the brace-literals workaround "{" and "}" in place of an
// escape clause's prefix and whatever suffix the entry gives.
TEST(BaseCatalog, LiteralAffixesUnderTheBraceWorkaround)
{
    const std::u16string none = u"(null)";
    struct Case {
        uint32_t workarounds2;
        const char16_t* prefix;
        const char16_t* suffix;
        std::u16string wantPrefix, wantSuffix;
    } cases[] = {
        {0, u"{ts '", u"'}", u"{ts '", u"'}"},
        {BASE_WA2_BRACE_LITERALS, u"{ts '", u"'}", u"{", u"}"},
        {BASE_WA2_BRACE_LITERALS, u"{t '", nullptr, u"{", u"}"},
        {BASE_WA2_BRACE_LITERALS, u"{d '", u"'}", u"{", u"}"},
        {BASE_WA2_BRACE_LITERALS, u"'", u"'", u"'", u"'"},
        {BASE_WA2_BRACE_LITERALS, u"0x", nullptr, u"0x", none},
        {BASE_WA2_BRACE_LITERALS, nullptr, nullptr, none, none},
        {BASE_WA2_BRACE_LITERALS, u"{ts", u"'}", u"{ts", u"'}"},     // not exactly the escape's prefix
        {BASE_WA2_BRACE_LITERALS, u"{ts ' ", u"'}", u"{ts ' ", u"'}"},
        {~BASE_WA2_BRACE_LITERALS, u"{d '", u"'}", u"{d '", u"'}"},  // the other bits change nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        const char16_t* prefix = c.prefix;
        const char16_t* suffix = c.suffix;
        baseCatalogLiteralAffixes(c.workarounds2, &prefix, &suffix);
        EXPECT_EQ(prefix != nullptr ? std::u16string(prefix) : none, c.wantPrefix);
        EXPECT_EQ(suffix != nullptr ? std::u16string(suffix) : none, c.wantSuffix);
    }
}

} // namespace
