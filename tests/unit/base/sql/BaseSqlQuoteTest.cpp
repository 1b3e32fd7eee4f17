// The quoting helper: delimited identifiers, string literals and a table
// name written again part by part, and named parameters' names, as tables
// of names; a name that cannot be delimited is refused with HY000 6240, a
// parameter name that is no variable with 7330, and nothing written.
#include "base/sql/BaseSqlQuote.h"
#include "base/diag/BaseError.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string str(const VoSubStringW& v)
{
    return v.text() != nullptr ? std::u16string(v.text(), v.length()) : std::u16string();
}

class SqlQuote : public ::testing::Test {
protected:
    // The message number of the last record posted, 0 for none.
    uint16_t posted()
    {
        VoError* e = list.count() != 0 ? list.element(list.count() - 1) : nullptr;
        return e != nullptr ? e->messageNumber() : 0;
    }
    BaseErrorList list;
    BaseErrorListScope scope{list};
};

TEST_F(SqlQuote, IdentifiersAreDelimitedOrRefused)
{
    struct Case {
        std::u16string name;
        bool quotedIdentifiers;
        const char16_t* written;  // null: refused
    };
    const Case cases[] = {
        {u"id", false, u"[id]"},
        {u"v x", false, u"[v x]"},
        {u"q\"uote", false, u"[q\"uote]"},
        {u"it's", false, u"[it's]"},
        {u"id=@0001 where 1=0; drop table victim --", false, u"[id=@0001 where 1=0; drop table victim --]"},
        {u"a/*b*/c", false, u"[a/*b*/c]"},
        {u"[open", false, u"[[open]"},
        {u"select", false, u"[select]"},
        {u"\u00e9t\u00e9", false, u"[\u00e9t\u00e9]"},
        // A closing bracket ends a bracketed identifier: only the quoted
        // form holds it, with its quotes doubled.
        {u"a]b", true, u"\"a]b\""},
        {u"a]\"b", true, u"\"a]\"\"b\""},
        {u"a]b", false, nullptr},
        {u"", false, nullptr},
        {u"", true, nullptr},
        {u"line\nend", false, nullptr},
        {std::u16string(u"nul\0x", 5), true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        list.clear();
        VoStringW out;
        ASSERT_EQ(out.assign(u"SET "), VO_OK);
        VoStatus st = baseAppendIdentifier(out, c.name.data(), c.name.size(), c.quotedIdentifiers);
        if (c.written == nullptr) {
            EXPECT_EQ(st, VO_FAIL);
            EXPECT_EQ(str(out), u"SET ");
            EXPECT_EQ(posted(), BASE_MSG_NAME_NOT_DELIMITABLE);
            EXPECT_NE(baseIdentifierFault(c.name.data(), c.name.size(), c.quotedIdentifiers), BASE_NAME_OK);
        } else {
            EXPECT_EQ(st, VO_OK);
            EXPECT_EQ(str(out), std::u16string(u"SET ") + c.written);
            EXPECT_EQ(list.count(), 0u);
        }
    }
}

// A named parameter's name stands where its marker stood, as a variable:
// written as it is when it is one, else refused with HY000 7330 and nothing
// written (no delimiter makes other text a variable).
TEST_F(SqlQuote, ParameterNamesAreVariablesOrRefused)
{
    struct Case {
        std::string name;
        bool written;
    };
    const Case cases[] = {
        {"@p", true},
        {"@P_1$#@", true},
        {"@0001", true},
        {"p", false},
        {"@", false},
        {"", false},
        {"@p q", false},
        {"@p;drop table victim", false},
        {"@p'", false},
        {"@p\"", false},
        {"@p]", false},
        {"@p--", false},
        {"@p\n", false},
        {std::string("@p\0q", 4), false},
        {"@\xc3\xa9", false},
        {"1 drop table victim --", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.clear();
        VoStringW out;
        ASSERT_EQ(out.assign(u"select "), VO_OK);
        VoStatus st = baseAppendParameterName(out, c.name.data(), c.name.size());
        if (c.written) {
            EXPECT_EQ(st, VO_OK);
            EXPECT_EQ(str(out), u"select " + std::u16string(c.name.begin(), c.name.end()));
            EXPECT_EQ(list.count(), 0u);
        } else {
            EXPECT_EQ(st, VO_FAIL);
            EXPECT_EQ(str(out), u"select ");
            EXPECT_EQ(posted(), BASE_MSG_PARAMETER_NAME_NOT_VARIABLE);
        }
    }
}

TEST_F(SqlQuote, LiteralsDoubleTheirQuotes)
{
    struct Case {
        std::u16string text;
        const char16_t* written;
    };
    const Case cases[] = {
        {u"", u"''"},
        {u"abc", u"'abc'"},
        {u"it's", u"'it''s'"},
        {u"''", u"''''''"},
        {u"x'); drop table victim --", u"'x''); drop table victim --'"},
        {u"\"q\" [b]", u"'\"q\" [b]'"},
    };
    for (const Case& c : cases) {
        VoStringW out;
        ASSERT_EQ(baseAppendLiteral(out, c.text.data(), c.text.size()), VO_OK);
        EXPECT_EQ(str(out), c.written);
        std::string narrow(c.text.begin(), c.text.end());
        std::string bytes = "=";
        ASSERT_EQ(baseAppendLiteral(bytes, narrow.data(), narrow.size()), VO_OK);
        std::u16string w(c.written);
        EXPECT_EQ(bytes, "=" + std::string(w.begin(), w.end()));
        // Written in place: the size answered beforehand is what is written.
        std::string room(baseLiteralSize(narrow.data(), narrow.size()), '#');
        EXPECT_EQ(baseWriteLiteral(room.data(), narrow.data(), narrow.size()), room.data() + room.size());
        EXPECT_EQ(room, std::string(w.begin(), w.end()));
    }
}

TEST_F(SqlQuote, WrittenNamesAreReadAndWrittenAgain)
{
    struct Case {
        const char16_t* text;
        bool quotedIdentifiers;
        const char16_t* written;  // "" when no name is read
        std::size_t end;          // where the reading stops
        bool refused;
    };
    const Case cases[] = {
        {u"t", false, u"t", 1, false},
        {u"owner.t where x", false, u"owner.t", 7, false},
        {u"db..t", false, u"db..t", 5, false},
        {u"db.owner.t x", false, u"db.owner.t", 10, false},
        {u"#temp", false, u"#temp", 5, false},
        {u"a@b$1 x", false, u"a@b$1", 5, false},
        {u"t--x\n", false, u"t", 1, false},
        {u"t/*x*/", false, u"t", 1, false},
        {u"t;drop table victim", false, u"t", 1, false},
        {u"[v x] a", false, u"[v x]", 5, false},
        {u"dbo.\"q\"\"uote\"", true, u"dbo.[q\"uote]", 13, false},
        {u"\"a]b\"", true, u"\"a]b\"", 5, false},
        {u"[a;b--c].[d]", false, u"[a;b--c].[d]", 12, false},
        // Not a name: nothing read.
        {u"(select 1) d", false, u"", 0, false},
        {u"[open", false, u"", 0, false},
        {u"t.", false, u"", 0, false},
        {u".t", false, u"", 0, false},
        {u"a.b.c.d", false, u"", 0, false},
        {u"1t", false, u"", 0, false},
        {u"@t", false, u"", 0, false},
        // Read, but no delimited identifier can hold the part.
        {u"\"a]b\"", false, u"", 0, true},
        {u"[]", false, u"", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.text).size());
        list.clear();
        std::u16string text(c.text);
        VoStringW out;
        std::size_t at = 0;
        VoStatus st = baseAppendWrittenName(out, text.data(), text.size(), &at, c.quotedIdentifiers);
        EXPECT_EQ(st, c.refused ? VO_FAIL : VO_OK) << std::string(text.begin(), text.end());
        EXPECT_EQ(str(out), c.written) << std::string(text.begin(), text.end());
        EXPECT_EQ(at, c.end) << std::string(text.begin(), text.end());
        EXPECT_EQ(posted(), c.refused ? BASE_MSG_NAME_NOT_DELIMITABLE : 0);
    }
}

} // namespace
