// Token tables of the UTF-16 and narrow scanners: SQL text, comments,
// numbers, operators, quoted names and groups, modes, phrases, rewriting
// and surrogate handling.
#include "vo/text/VoScanner.h"
#include "vo/VoError.h"

#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Holds its own copy of a token's type and text, so results can be compared after the scanner and
// its token are gone.
struct Tok {
    uint32_t type;
    std::u16string text;
    bool operator==(const Tok& o) const { return type == o.type && text == o.text; }
};

// Google Test prints a Tok through this when a comparison fails. Units from 0x80 up show as '?',
// so different non-ASCII texts can look alike in the output.
std::ostream& operator<<(std::ostream& os, const Tok& t)
{
    os << "{" << t.type << ", \"";
    for (char16_t c : t.text)
        os << (c < 0x80 ? static_cast<char>(c) : '?');
    return os << "\"}";
}

// Every token up to and including the end token.
std::vector<Tok> scanAll(VoScannerW& s, int mode = 0)
{
    std::vector<Tok> out;
    VoTokenW t;
    // The limit stops a scanner that does not reach its end. The list then lacks the end token,
    // which makes the comparison fail; a text must therefore give no more than 100 tokens, the end
    // included.
    for (int guard = 0; guard < 100; ++guard) {
        s.nextToken(t, mode);
        out.push_back({t.type(), std::u16string(t.text(), t.length())});
        if (t.type() == VO_TOKEN_END)
            break;
    }
    return out;
}

std::vector<Tok> scanText(const std::u16string& text, uint32_t flags, int mode = 0)
{
    VoScannerW s(text.data(), text.size());
    s.setFlags(flags);
    return scanAll(s, mode);
}

constexpr uint32_t D = VO_SCAN_DOT_NUMBERS;
// Expected lists end with this, so a surplus token fails a case as surely as a missing one.
const Tok END{VO_TOKEN_END, u""};

struct Case {
    const char* name;
    std::u16string text;
    uint32_t flags;
    int mode;
    std::vector<Tok> want;
};

const std::u16string kSql = u"SELECT a FROM t WHERE x<>'it''s' -- note";
// The tokens before the comment, shared by the three rows that treat it differently. A pair of
// operator characters has the first one's code in the high byte: '<' 0x3C and '>' 0x3E give
// 0x3C3E.
const std::vector<Tok> kSqlHead = {{2, u"SELECT"}, {2, u"a"}, {2, u"FROM"}, {2, u"t"},
                                   {2, u"WHERE"}, {2, u"x"}, {0x3C3E, u"<>"}, {3, u"'it''s'"}};

std::vector<Tok> plus(std::vector<Tok> head, std::vector<Tok> tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

const Case kCases[] = {
    {"sql, comments skipped", kSql, D | VO_SCAN_SKIP_COMMENTS, 0, plus(kSqlHead, {END})},
    {"sql, comment tokens", kSql, D | VO_SCAN_COMMENT_TOKENS, 0,
     plus(kSqlHead, {{11, u"-- note"}, END})},
    {"sql, comments as text", kSql, D, 0, plus(kSqlHead, {{0x2D2D, u"--"}, {2, u"note"}, END})},
    {"line comment ends at LF, LF not in it", u"a --x\nb", D | VO_SCAN_COMMENT_TOKENS, 0,
     {{2, u"a"}, {11, u"--x"}, {2, u"b"}, END}},
    {"block comment", u"/*/ c */x", D | VO_SCAN_COMMENT_TOKENS, 0, {{11, u"/*/ c */"}, {2, u"x"}, END}},
    {"unclosed block comment", u"a/* c", D | VO_SCAN_SKIP_COMMENTS, 0, {{2, u"a"}, END}},
    // Block comments nest, as the server reads them: the first "*/" closes
    // the inner comment only.
    {"nested block comment", u"/* a /* b */ 'c */x", D | VO_SCAN_COMMENT_TOKENS, 0,
     {{11, u"/* a /* b */ 'c */"}, {2, u"x"}, END}},
    {"nested block comment left open", u"/* a /* b */ c", D | VO_SCAN_COMMENT_TOKENS, 0,
     {{11, u"/* a /* b */ c"}, END}},
    {"a line comment opens nothing in a block", u"/* -- */x", D | VO_SCAN_COMMENT_TOKENS, 0,
     {{11, u"/* -- */"}, {2, u"x"}, END}},
    {"numbers", u"12.5 .5 12.5.3 7", D, 0,
     {{5, u"12.5"}, {5, u".5"}, {5, u"12.5"}, {5, u".3"}, {5, u"7"}, END}},
    {"numbers without dot flag", u"12.5 .5", 0, 0,
     {{5, u"12"}, {'.', u"."}, {5, u"5"}, {'.', u"."}, {5, u"5"}, END}},
    {"dotted names", u"a.b", D, 0, {{2, u"a"}, {'.', u"."}, {2, u"b"}, END}},
    {"outer join mark", u"t.c(+)=x", D, 0,
     {{2, u"t"}, {'.', u"."}, {2, u"c"}, {12, u"(+)"}, {'=', u"="}, {2, u"x"}, END}},
    {"unclosed quote", u"x 'abc", D, 0, {{2, u"x"}, {4, u"'abc"}, END}},
    {"parenthesised group", u"f(a, (b)) z", D | VO_SCAN_PARENS, 0,
     {{2, u"f"}, {3, u"(a, (b))"}, {2, u"z"}, END}},
    {"unclosed group", u"(a, 'b)", D | VO_SCAN_PARENS, 0, {{4, u"(a, 'b)"}, END}},
    {"quote inside group", u"{x '}' y}", D | VO_SCAN_BRACES, 0, {{3, u"{x '}' y}"}, END}},
    // Comments in a group follow the one comment rule: what they hold
    // neither closes the group nor quotes; a vendor clause's dashes open none.
    {"comments inside group", u"(a /* ) */ , -- it's\n ?) z", D | VO_SCAN_PARENS, 0,
     {{3, u"(a /* ) */ , -- it's\n ?)"}, {2, u"z"}, END}},
    {"nested comment inside group", u"(a /* /* ) */ ' */ b) z", D | VO_SCAN_PARENS, 0,
     {{3, u"(a /* /* ) */ ' */ b)"}, {2, u"z"}, END}},
    {"comment left open inside group", u"(a -- )", D | VO_SCAN_PARENS, 0, {{4, u"(a -- )"}, END}},
    {"vendor clause inside group", u"(--(*vendor(x),product(y) f(a) *)--) z", D | VO_SCAN_PARENS, 0,
     {{3, u"(--(*vendor(x),product(y) f(a) *)--)"}, {2, u"z"}, END}},
    {"comment inside brace group", u"{x /* } */ y} z", D | VO_SCAN_BRACES, 0, {{3, u"{x /* } */ y}"}, {2, u"z"}, END}},
    {"quoted names", u"\"my col\" `t``x` \"a\"\"b\"", D, 0,
     {{3, u"\"my col\""}, {3, u"`t``x`"}, {3, u"\"a\"\"b\""}, END}},
    {"operators", u"== =* =< => ++ && || // ** *= >= <= != !< !>", D, 0,
     {{0x3D3D, u"=="}, {0x3D2A, u"=*"}, {0x3D3C, u"=<"}, {0x3D3E, u"=>"}, {0x2B2B, u"++"},
      {0x2626, u"&&"}, {0x7C7C, u"||"}, {0x2F2F, u"//"}, {0x2A2A, u"**"}, {0x2A3D, u"*="},
      {0x3E3D, u">="}, {0x3C3D, u"<="}, {0x213D, u"!="}, {0x213C, u"!<"}, {0x213E, u"!>"}, END}},
    {"single operators and others", u"?,();:{}$#%@~^", D, 0,
     {{'?', u"?"}, {',', u","}, {'(', u"("}, {')', u")"}, {';', u";"}, {':', u":"}, {'{', u"{"},
      {'}', u"}"}, {'$', u"$"}, {'#', u"#"}, {'%', u"%"}, {'@', u"@"}, {10, u"~"}, {10, u"^"}, END}},
    {"operator pair split by blank", u"< >", D, 0, {{'<', u"<"}, {'>', u">"}, END}},
    {"mode 1 runs", u"a.b/c,d|e", D, 1,
     {{6, u"a.b"}, {'/', u"/"}, {6, u"c"}, {',', u","}, {6, u"d"}, {'|', u"|"}, {6, u"e"}, END}},
    {"mode 2 hash words", u"#tmp$1 x#y", D, 2, {{7, u"#tmp$1"}, {7, u"x#y"}, END}},
    {"surrogate letter starts and continues a word", u"\U0001D400b\U0001D401 1", D, 0,
     {{2, u"\U0001D400b\U0001D401"}, {5, u"1"}, END}},
    {"lone high surrogate at the end", u"ab\xD800", D, 0, {{2, u"ab"}, {10, u"\xD800"}, END}},
    {"lone high surrogate before a letter", u"\xD800x", D, 0, {{10, u"\xD800"}, {2, u"x"}, END}},
    {"lone low surrogate inside a word", u"x\xDC00y", D, 0,
     {{2, u"x"}, {10, u"\xDC00"}, {2, u"y"}, END}},
    {"quote cut by a lone surrogate at the end", u"'a\xD800", D, 0, {{4, u"'a\xD800"}, END}},
    {"ASCII runs meet what continues them", u"ab\u00E9c 1\u0662 a1_b 1e5 x.5 (+ y", D, 0,
     {{2, u"ab\u00E9c"}, {5, u"1\u0662"}, {2, u"a1_b"}, {5, u"1"}, {2, u"e5"}, {2, u"x"}, {5, u".5"},
      {'(', u"("}, {'+', u"+"}, {2, u"y"}, END}},
    {"mode 2 word runs into # and $", u"ab#c d$ 7#", D, 2, {{7, u"ab#c"}, {7, u"d$"}, {5, u"7"}, {7, u"#"}, END}},
    {"empty text", u"", D, 0, {END}},
    {"only blanks", u" \t\n ", D, 0, {END}},
};

class ScannerTable : public ::testing::TestWithParam<Case> {};

TEST_P(ScannerTable, Tokens)
{
    const Case& c = GetParam();
    EXPECT_EQ(scanText(c.text, c.flags, c.mode), c.want) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScannerTable, ::testing::ValuesIn(kCases));

// The quick reader of ASCII runs and the general reader give the same
// tokens (type, text, start) and leave the same state (position, width of
// the last character, end flag) after each, over every text of the table
// and texts where a run meets what may continue or stop it.
TEST(Scanner, QuickAndGeneralReadersAgree)
{
    struct Text {
        std::u16string text;
        uint32_t flags;
        int mode;
    };
    std::vector<Text> texts;
    for (const Case& c : kCases)
        texts.push_back({c.text, c.flags, c.mode});
    const std::u16string more[] = {
        u"select id, name, amount, at from t where id < 0",
        u"SELECT a1,b_2 FROM t1 WHERE (x=1) AND y IN (1,2,3) ORDER BY 2",
        u"12.5, 7) (8 .5 9. a.b",
        u"x\u00e9 1\u00e9 _a9_ 9_a a#b $c @d",
        u"(+) (+ ( + ,,))((",
        u"a'b' c\"d\" [e] {f} g--h\n i/*j*/k",
        u"trailing   ",
        u"\U0001D400 a\U0001D401 7\U0001D7CE",
        u"#t1 t2# t3$ 4#",
    };
    // Nine texts with four flag sets and two modes add 72 runs to those taken from the table.
    for (const std::u16string& t : more)
        for (uint32_t flags : {0u, D, D | VO_SCAN_PARENS, D | VO_SCAN_SKIP_COMMENTS | VO_SCAN_BRACES})
            for (int mode : {0, 2})
                texts.push_back({t, flags, mode});
    for (const Text& x : texts) {
        // Two scanners over one text differ in VO_SCAN_GENERAL_PATH and nothing else; the bracket
        // pair must be set on both, or "[e]" could scan differently.
        VoScannerW quick(x.text.data(), x.text.size());
        VoScannerW general(x.text.data(), x.text.size());
        quick.setFlags(x.flags);
        general.setFlags(x.flags | VO_SCAN_GENERAL_PATH);
        quick.setBracketPair(u'[', u']');
        general.setBracketPair(u'[', u']');
        VoTokenW a;
        VoTokenW b;
        for (int guard = 0; guard < 200; ++guard) {
            quick.nextToken(a, x.mode);
            general.nextToken(b, x.mode);
            const std::string where = std::string(x.text.begin(), x.text.end()) + " flags " +
                                      std::to_string(x.flags) + " mode " + std::to_string(x.mode) + " token " +
                                      std::to_string(guard);
            ASSERT_EQ((Tok{a.type(), std::u16string(a.text(), a.length())}),
                      (Tok{b.type(), std::u16string(b.text(), b.length())}))
                << where;
            // State is compared as well as tokens, since a wrong position might not show until a
            // later token.
            ASSERT_EQ(a.start(), b.start()) << where;
            ASSERT_EQ(quick.position(), general.position()) << where;
            ASSERT_EQ(quick.lastWidth(), general.lastWidth()) << where;
            ASSERT_EQ(quick.atEnd(), general.atEnd()) << where;
            if (a.type() == VO_TOKEN_END)
                break;
        }
    }
}

TEST(Scanner, DefaultsAndEndFlagStays)
{
    VoScannerW s(u"x");
    EXPECT_EQ(s.flags(), VO_SCAN_DOT_NUMBERS);
    VoTokenW t;
    EXPECT_EQ(t.type(), 0u);
    EXPECT_EQ(t.length(), 0u);
    s.nextToken(t);
    EXPECT_EQ(t.type(), VO_TOKEN_WORD);
    EXPECT_TRUE(s.atEnd());   // the word ran into the end
    s.nextToken(t);
    EXPECT_EQ(t.type(), VO_TOKEN_END);
    // The end token starts at the text's length, here 1, and a further call returns it again.
    EXPECT_EQ(t.start(), 1u);
    s.nextToken(t);
    EXPECT_EQ(t.type(), VO_TOKEN_END);
}

TEST(Scanner, StartsAndPushBack)
{
    VoScannerW s(u"  ab = 12");
    VoTokenW t;
    s.nextToken(t);
    EXPECT_EQ(t.start(), 2u);
    s.nextToken(t);
    EXPECT_EQ(t.start(), 5u);
    // Pushing back moves the scanner to the token's start, so the next call reads "=" a second
    // time.
    s.pushBack(t);
    s.nextToken(t);
    EXPECT_EQ(t.type(), static_cast<uint32_t>('='));
    s.nextToken(t);
    // The number "12" had run into the end; pushing it back must also take back the end flag.
    s.pushBack(t);
    EXPECT_FALSE(s.atEnd());
    s.nextToken(t);
    EXPECT_EQ(std::u16string(t.text(), t.length()), u"12");
}

TEST(Scanner, QuoteCharsOffAndBracketPair)
{
    VoScannerW s(u"'a' [b c] x");
    // Zeros switch the quote characters off, so "'" becomes a single-character token and the text
    // between is an ordinary word. A bracket pair makes a group of type 3, blanks included.
    s.setQuoteChars(0, 0, 0);
    s.setBracketPair('[', ']');
    EXPECT_EQ(scanAll(s), (std::vector<Tok>{{'\'', u"'"}, {2, u"a"}, {'\'', u"'"}, {3, u"[b c]"},
                                            {2, u"x"}, END}));
}

// "[" as a quote character quotes a bracketed identifier: up to the first
// "]", whatever quote characters lie inside.
TEST(Scanner, BracketQuotesUpToItsClosingBracket)
{
    // In "[a]]b]" the first "]" closes the name; a doubled "]" is no escape, unlike a doubled
    // quote. What follows scans as a stray "]", the word b and another "]".
    VoScannerW s(u"[q\"uote]=? [it's] [a]]b]");
    s.setQuoteChars('\'', '"', '[');
    EXPECT_EQ(scanAll(s), (std::vector<Tok>{{3, u"[q\"uote]"}, {'=', u"="}, {'?', u"?"}, {3, u"[it's]"},
                                            {3, u"[a]"}, {VO_TOKEN_OTHER, u"]"}, {2, u"b"},
                                            {VO_TOKEN_OTHER, u"]"}, END}));
}

TEST(Scanner, WordCharsAndDelimiters)
{
    VoScannerW s(u"Data.Source(x)=1 _y");
    // The added characters join words, so "Data.Source(x)" is one token; "=" was not added and
    // still ends it.
    s.addWordChars(u"_.()");
    EXPECT_EQ(scanAll(s), (std::vector<Tok>{{2, u"Data.Source(x)"}, {'=', u"="}, {5, u"1"},
                                            {2, u"_y"}, END}));
    VoScannerW d(u" Data Source=x;y");
    // With delimiters set, the blank inside "Data Source" no longer splits the word, while the
    // blank before it is still skipped. The 2 is the number of delimiters.
    d.setDelimiters(u"=;", 2);
    EXPECT_EQ(scanAll(d), (std::vector<Tok>{{2, u"Data Source"}, {'=', u"="}, {2, u"x"},
                                            {';', u";"}, {2, u"y"}, END}));
}

struct UpToCase {
    std::u16string text;
    char16_t stop;
    uint32_t flags;
    uint32_t type;
    std::u16string want;
    // Index in units where the scanner rests: on the stop character if one ended the token, so
    // that the next call sees it, otherwise at the end of the text.
    uint32_t positionAfter;
};

TEST(Scanner, NextTokenUpTo)
{
    // In the first case the semicolon at index 6 is quoted, so the token runs to the one at index
    // 10, and the blank before that is trimmed. An empty value gives type 0 at the stop character
    // and type 1 at the end of the text. In "{a;b}}};c" the first two closing braces are a doubled
    // one and the third closes the value; the unclosed "{a;b" falls back to plain text and stops
    // at index 2.
    const UpToCase cases[] = {
        {u"a = 'x;y' ; b", ';', D, 8, u"a = 'x;y'", 10},
        {u"  ;x", ';', D, 0, u"", 2},
        {u"   ", ';', D, 1, u"", 3},
        {u"f(a;b);c", ';', D | VO_SCAN_PARENS, 8, u"f(a;b)", 6},
        {u"f(a;b);c", ';', D, 8, u"f(a", 3},
        {u"{a;b}}};c", ';', D | VO_SCAN_BRACE_VALUES, 8, u"{a;b}}}", 7},
        {u"{a}}b};c", ';', D | VO_SCAN_BRACE_VALUES, 8, u"{a}}b}", 6},
        {u"{a;b} x ;c", ';', D | VO_SCAN_BRACE_VALUES, 8, u"{a;b} x", 8},
        {u"{a;b", ';', D | VO_SCAN_BRACE_VALUES, 8, u"{a", 2},   // unclosed: plain text
        {u"x{a;b}", ';', D | VO_SCAN_BRACE_VALUES, 8, u"x{a", 3}, // brace not at the start
        {u"'unclosed;x", ';', D, 8, u"'unclosed;x", 11},
    };
    for (const UpToCase& c : cases) {
        VoScannerW s(c.text.data(), c.text.size());
        s.setFlags(c.flags);
        VoTokenW t;
        s.nextTokenUpTo(t, c.stop);
        EXPECT_EQ(t.type(), c.type) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(std::u16string(t.text(), t.length()), c.want);
        EXPECT_EQ(s.position(), c.positionAfter);
    }
}

TEST(Scanner, MatchPhrase)
{
    VoScannerW s(u"order   by x");
    VoTokenW t;
    s.nextToken(t);
    // Case and the number of blanks do not matter. On a match the token grows to cover the phrase
    // as written, blanks included, and the scanner moves past it.
    EXPECT_EQ(s.matchPhrase(t, u"ORDER BY"), 1);
    EXPECT_EQ(std::u16string(t.text(), t.length()), u"order   by");
    s.nextToken(t);
    EXPECT_EQ(std::u16string(t.text(), t.length()), u"x");

    VoScannerW m(u"order x");
    m.nextToken(t);
    // A failed match leaves token and scanner as they were: "x", the word after "order", still
    // comes from the next call.
    EXPECT_EQ(m.matchPhrase(t, u"ORDER BY"), 0);
    EXPECT_EQ(std::u16string(t.text(), t.length()), u"order");
    m.nextToken(t);
    EXPECT_EQ(std::u16string(t.text(), t.length()), u"x");

    VoScannerW a(u"group by");
    a.nextToken(t);
    // Phrases are separated by zeros and an empty one ends the list; the literal's own terminator
    // supplies that last zero.
    EXPECT_EQ(a.matchAnyPhrase(t, u"ORDER BY\0GROUP BY\0"), 1);
    EXPECT_EQ(t.length(), 8u);
    VoScannerW e(u"order");   // the phrase runs past the end of the text
    e.nextToken(t);
    EXPECT_EQ(e.matchPhrase(t, u"ORDER BY"), 0);
    e.nextToken(t);
    EXPECT_EQ(t.type(), VO_TOKEN_END);
}

TEST(Scanner, RewritesEditableSource)
{
    VoErrorListScope scope;
    VoStringW text;
    ASSERT_EQ(text.assign(u"select ? , ? from t"), VO_OK);
    // Built on the string object and not on its characters, which is what lets the scanner edit
    // it.
    VoScannerW s(&text);
    VoTokenW t;
    int markers = 0;
    for (s.nextToken(t); t.type() != VO_TOKEN_END; s.nextToken(t)) {
        if (t.type() != '?')
            continue;
        if (++markers == 1) {
            // After the edit the token covers the new text and scanning goes on behind it. "@p1"
            // is two units longer than "?", and the second "?" must still be found in its new
            // place.
            ASSERT_EQ(s.replaceToken(t, VoSubStringW(u"@p1")), VO_OK);
            EXPECT_EQ(std::u16string(t.text(), t.length()), u"@p1");
        } else {
            // Inserting leaves the token on the "?" itself. Were the scanner set before it again,
            // the marker would be counted twice and markers would not be 2.
            ASSERT_EQ(s.insertBeforeToken(t, VoSubStringW(u"/*2*/")), VO_OK);
            EXPECT_EQ(std::u16string(t.text(), t.length()), u"?");
        }
    }
    EXPECT_EQ(markers, 2);
    EXPECT_EQ(std::u16string(text.terminated()), u"select @p1 , /*2*/? from t");
    // Replacing by nothing removes the token.
    VoScannerW r(&text);
    r.nextToken(t);
    // With "select" gone, the next token is the "@" of "@p1", since "@" does not start a word in
    // this mode.
    ASSERT_EQ(r.replaceToken(t, VoSubStringW()), VO_OK);
    r.nextToken(t);
    EXPECT_EQ(std::u16string(t.text(), t.length()), u"@");
    // A scanner over text it may not change refuses.
    VoScannerW ro(u"x");
    ro.nextToken(t);
    EXPECT_EQ(ro.replaceToken(t, VoSubStringW(u"y")), VO_FAIL);
    EXPECT_EQ(voLastErrorNumber(), 2716);
}

TEST(ScannerNarrow, TokensAndPhrases)
{
    const char text[] = "SELECT x<>'a''b' -- c\n12.5 _w";
    VoScanner s;
    s.setText(text, sizeof(text) - 1, VO_ENC_UTF8);
    s.setFlags(VO_SCAN_DOT_NUMBERS | VO_SCAN_SKIP_COMMENTS);
    struct NTok {
        uint32_t type;
        std::string text;
    };
    const NTok want[] = {{2, "SELECT"}, {2, "x"}, {0x3C3E, "<>"}, {3, "'a''b'"}, {5, "12.5"},
                         {2, "_w"}, {1, ""}};
    VoToken t;
    for (const NTok& w : want) {
        s.nextToken(t);
        EXPECT_EQ(t.type(), w.type);
        EXPECT_EQ(std::string(t.text(), t.length()), w.text);
        EXPECT_EQ(t.codePage(), VO_ENC_UTF8);
    }
    const char order[] = "order  by 1";
    // A scanner can be given new text after reaching its end; it starts over from the beginning.
    s.setText(order, sizeof(order) - 1, VO_ENC_UTF8);
    s.nextToken(t);
    EXPECT_EQ(s.matchPhrase(t, "ORDER BY"), 1);
    EXPECT_EQ(std::string(t.text(), t.length()), "order  by");
}

TEST(ScannerNarrow, MultiByteCharactersStayWhole)
{
    // A two-byte UTF-8 letter inside a word, and a quote that holds one.
    const char text[] = "na\xC3\xAFve '\xC3\xA9' \xE2\x82\xAC";
    VoScanner s;
    s.setText(text, sizeof(text) - 1, VO_ENC_UTF8);
    VoToken t;
    s.nextToken(t);
    EXPECT_EQ(t.type(), VO_TOKEN_WORD);
    EXPECT_EQ(std::string(t.text(), t.length()), "na\xC3\xAFve");
    s.nextToken(t);
    EXPECT_EQ(t.type(), VO_TOKEN_QUOTED);
    // Narrow lengths count bytes: two quotes and a two-byte letter make 4.
    EXPECT_EQ(t.length(), 4u);
    s.nextToken(t);
    EXPECT_EQ(t.type(), VO_TOKEN_WORD);   // any multi-byte character counts as a letter
    EXPECT_EQ(t.length(), 3u);
    s.nextToken(t);
    EXPECT_EQ(t.type(), VO_TOKEN_END);
}

TEST(ScannerNarrow, UpToAndRewrite)
{
    VoErrorListScope scope;
    VoString src;
    ASSERT_EQ(src.assign("a='x;y' ;b", 10), VO_OK);
    VoScanner s;
    s.setSource(&src);
    VoToken t;
    s.nextTokenUpTo(t, ';');
    EXPECT_EQ(std::string(t.text(), t.length()), "a='x;y'");
    // Going back to the token's start lets nextToken read the "a" by itself, without the value
    // that nextTokenUpTo took with it.
    s.pushBack(t);
    s.nextToken(t);
    // The source grows by two bytes, and the scanner must follow the shift to find "=" next.
    ASSERT_EQ(s.replaceToken(t, VoSubString("key", 3)), VO_OK);
    EXPECT_EQ(std::string(src.terminated()), "key='x;y' ;b");
    s.nextToken(t);
    EXPECT_EQ(t.type(), static_cast<uint32_t>('='));
}

} // namespace

namespace {

// Unterminated narrow text held in a buffer of exactly its size, whose last
// byte begins a character that would need more bytes: every token stays
// inside the buffer (AddressSanitizer watches the reads).
TEST(ScannerNarrow, LeadByteAtTheEndOfAnExactBuffer)
{
    for (const char* text : {"ab \xC3", "x\xE2\x82", "'q\xF0", "\xC3", "a.\xE4", "1\xC3"}) {
        std::size_t n = std::strlen(text);
        // There is no room for a terminator: a read at index n would leave the allocation.
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), text, n);
        // Which bytes begin a longer character depends on the code page, so the same bytes are
        // tried under two.
        for (int32_t codePage : {106, 932}) {
            VoScanner s(codePage);
            s.setText(exact.get(), n, codePage);
            VoToken t;
            int guard = 0;
            do {
                s.nextToken(t);
                // A cut-off character must be counted as no more bytes than are left.
                ASSERT_LE(t.text() + t.length(), exact.get() + n);
            } while (t.type() != VO_TOKEN_END && ++guard < 20);
            // Holds when the end token stopped the loop and not the guard.
            EXPECT_LT(guard, 20);
        }
    }
}

} // namespace

// The UTF-16 scanner's classes of ASCII characters agree with the Unicode
// character tests for every one of them: word start, word continuation,
// digit and blank.
TEST(ScannerAscii, ClassesAgreeWithTheUnicodeTests)
{
    for (char16_t c = 1; c < 0x80; ++c) {
        // The underscore counts as a letter for the scanner, though u_isalpha does not accept it.
        const bool letter = u_isalpha(c) != 0 || c == u'_';
        const bool digit = u_isdigit(c) != 0;
        const bool blank = u_isWhitespace(c) != 0;
        {
            const char16_t text[] = {c, 0};
            VoScannerW scanner(text, 1);
            VoTokenW t;
            scanner.nextToken(t, 0);
            // A blank is skipped, so a text of one blank gives just the end token. Characters in
            // none of the three classes are not checked here.
            if (blank) {
                EXPECT_EQ(t.type(), static_cast<uint32_t>(VO_TOKEN_END)) << int(c);
            } else if (letter) {
                EXPECT_EQ(t.type(), static_cast<uint32_t>(VO_TOKEN_WORD)) << int(c);
            } else if (digit) {
                EXPECT_EQ(t.type(), static_cast<uint32_t>(VO_TOKEN_NUMBER)) << int(c);
            }
        }
        if (!blank) {
            const char16_t text[] = {u'a', c, 0};
            VoScannerW scanner(text, 2);
            VoTokenW t;
            scanner.nextToken(t, 0);
            // After "a", a letter or digit joins the word and makes it two long; other characters
            // leave it at one, as in "a9" against "a#".
            EXPECT_EQ(t.length(), letter || digit ? 2u : 1u) << int(c);
        }
    }
}
