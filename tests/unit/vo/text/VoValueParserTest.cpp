// The key=value parser: ODBC rules for DSN, DRIVER and ODBC, repeated keys
// and long/short names (2704-2707), read marks, brace-quoted values written
// by setValue and read back, and the narrow parser.
#include "vo/text/VoValueParser.h"
#include "vo/VoError.h"
#include "tests/support/TimeBounds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Message templates "<N>" followed by the first two text placeholders, so a
// test can see which messages an error text is made of and its parameters.
std::size_t numberedSource(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    std::string t = "<" + std::to_string(id) + "> %s1 %s2";
    std::size_t n = std::min(t.size(), capacity - 1);
    for (std::size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<char16_t>(t[i]);
    buffer[n] = 0;
    return n;
}

std::u16string str(const VoSubStringW* v)
{
    return v != nullptr ? std::u16string(v->text(), v->length()) : u"<null>";
}

class Parser : public ::testing::Test {
protected:
    void SetUp() override { voSetMessageSource(numberedSource); }
    void TearDown() override { voSetMessageSource(nullptr); }

    // The pairs of a text parsed as a connection string.
    std::vector<std::pair<std::u16string, std::u16string>> pairsOf(const std::u16string& text)
    {
        VoValueParserW p(VoSubStringW(text.data(), text.size()), u';', nullptr, 0);
        p.setQuoteChars(0, 0, 0);
        p.addWordChars(u"_.()");
        std::vector<std::pair<std::u16string, std::u16string>> out;
        EXPECT_EQ(p.parse(), VO_OK) << std::string(text.begin(), text.end());
        for (uint32_t i = 0; i < p.pairCount(); ++i)
            out.emplace_back(str(p.keyAt(i)), str(p.valueAt(i)));
        return out;
    }
    // The single error posted: its number and text; the list is cleared.
    std::pair<uint16_t, std::u16string> oneError()
    {
        EXPECT_EQ(scope.list().count(), 1u);
        VoError* e = scope.list().element(0);
        std::pair<uint16_t, std::u16string> r{e != nullptr ? e->messageNumber() : 0,
                                              e != nullptr ? e->getTextW() : u""};
        scope.list().clear();
        return r;
    }
    // A connection string of count pairs "KeyN=N;", after the given head.
    static std::u16string manyPairs(int count, const std::u16string& head = u"")
    {
        std::u16string text = head;
        for (int i = 0; i < count; ++i) {
            std::string pair = "Key" + std::to_string(i) + "=" + std::to_string(i) + ";";
            text.append(pair.begin(), pair.end());
        }
        return text;
    }
    // Whether parsing grows linearly from an eighth of count pairs to count:
    // linear parsing takes about eight times the processor time for eight
    // times the pairs (eleven here), walking the pairs for each key sixty-four
    // times. Both sizes are timed in the same run, best of five each, on the
    // thread's processor time, which a busy machine leaves nearly as it is.
    void expectLinearGrowth(int count, const std::u16string& head, const char* what)
    {
        const std::u16string eighth = manyPairs(count / 8, head);
        const std::u16string whole = manyPairs(count, head);
        const double small = timebounds::bestCpuSeconds([&] { pairsOf(eighth); }, 5);
        const double large = timebounds::bestCpuSeconds([&] { pairsOf(whole); }, 5);
        EXPECT_LT(large, 24 * small + 0.01) << what << ": " << small << " s for " << count / 8 << " pairs, " << large
                                            << " s for " << count;
    }
    VoErrorListScope scope;
};

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

TEST_F(Parser, OdbcRulesForDsnDriverAndOdbc)
{
    struct Case {
        std::u16string text;
        Pairs want;
    };
    const Case cases[] = {
        {u"DSN=a;UID=u;PWD=p", {{u"DSN", u"a"}, {u"UID", u"u"}, {u"PWD", u"p"}}},
        {u"DRIVER={X};DSN=y", {{u"DRIVER", u"{X}"}}},
        {u"DSN=y;DRIVER={X}", {{u"DSN", u"y"}}},
        {u"driver=a;DRIVER=b", {{u"driver", u"a"}}},
        {u"ODBC;DSN=x", {{u"DSN", u"x"}}},
        {u";DSN=x;;", {{u"DSN", u"x"}}},
        {u"", {}},
        {u" ; ;", {}},
        {u"Data Source=x;DRIVER=d", {{u"Data Source", u"x"}, {u"DRIVER", u"d"}}},
        {u"DSN = x y ;UID=", {{u"DSN", u"x y"}, {u"UID", u""}}},
        {u"PWD==x;A=*b;B=<c>", {{u"PWD", u"=x"}, {u"A", u"*b"}, {u"B", u"<c>"}}},
        {u"PWD={a;b}}c};UID=u", {{u"PWD", u"{a;b}}c}"}, {u"UID", u"u"}}},
        {u"PWD={a;DSN=x", {{u"PWD", u"{a"}, {u"DSN", u"x"}}},   // unclosed: plain text
        {u"X.Y(1)=v", {{u"X.Y(1)", u"v"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pairsOf(c.text), c.want) << std::string(c.text.begin(), c.text.end());
}

TEST_F(Parser, SyntaxErrors)
{
    struct Case {
        std::u16string text;
        const char16_t* source;
        uint16_t number;
        std::u16string textPart;
    };
    const Case cases[] = {
        {u"=x", nullptr, 2704, u"<2704>"},
        {u"DSN=x;1a=b", nullptr, 2704, u"<2704>"},
        {u"DSN x=1;y", nullptr, 2704, u"<2704>"},
        {u"DSN=x;PWD", nullptr, 2704, u"<2704>"},
        {u"A=1;B", u"odbc.ini", 2705, u"<2705> %s1 odbc.ini"},   // source name is parameter 2
        {u"uid=a;UID=b", nullptr, 2704, u"<2706> ="},
    };
    for (const Case& c : cases) {
        VoValueParserW p(VoSubStringW(c.text.data(), c.text.size()), u';', c.source, 0);
        EXPECT_EQ(p.parse(), VO_FAIL);
        auto e = oneError();
        EXPECT_EQ(e.first, c.number) << std::string(c.text.begin(), c.text.end());
        EXPECT_NE(e.second.find(c.textPart), std::u16string::npos);
    }
    // Repeats allowed: the first value counts.
    const std::u16string text = u"uid=a;UID=b";
    VoValueParserW p(VoSubStringW(text.data(), text.size()), u';', nullptr, 1);
    ASSERT_EQ(p.parse(), VO_OK);
    EXPECT_EQ(str(p.getValue(u"UID")), u"a");
    EXPECT_EQ(p.pairCount(), 1u);
}

TEST_F(Parser, LongAndShortNames)
{
    const std::u16string both = u"UID=a;LOGONID=b;PWD=p";
    VoValueParserW p(VoSubStringW(both.data(), both.size()), u';', nullptr, 0);
    ASSERT_EQ(p.parse(), VO_OK);
    const VoSubStringW* v = nullptr;
    EXPECT_EQ(p.getValue(u"LOGONID", u"UID", &v), VO_FAIL);
    EXPECT_EQ(v, nullptr);
    auto e = oneError();
    EXPECT_EQ(e.first, VO_MSG_SYNTAX_ERROR);
    EXPECT_NE(e.second.find(u"<2707> LOGONID UID"), std::u16string::npos);
    EXPECT_EQ(p.getValue(u"PASSWORD", u"PWD", &v), VO_OK);
    EXPECT_EQ(str(v), u"p");
    EXPECT_EQ(p.getValue(u"SERVER", u"SRV", &v), VO_OK);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(p.countUnused(), 0u);   // names found are marked read, also on the conflict
}

TEST_F(Parser, ReadMarks)
{
    const std::u16string text = u"DSN=a;UID=u;PWD=p";
    VoValueParserW p(VoSubStringW(text.data(), text.size()), u';', nullptr, 0);
    ASSERT_EQ(p.parse(), VO_OK);
    EXPECT_EQ(p.countUnused(), 3u);
    EXPECT_TRUE(p.hasKey(u"uid"));
    EXPECT_EQ(p.countUnused(), 3u);   // hasKey does not mark
    EXPECT_EQ(str(p.getValue(u"uid")), u"u");
    EXPECT_EQ(str(p.getValue(VoSubStringW(u"PWD"))), u"p");
    EXPECT_EQ(p.getValue(u"SERVER"), nullptr);
    EXPECT_EQ(p.countUnused(), 1u);
    EXPECT_EQ(str(p.nextUnusedKey()), u"DSN");
    EXPECT_EQ(p.nextUnusedKey(), nullptr);
    ASSERT_EQ(p.resetUsed(), VO_OK);
    EXPECT_EQ(p.countUnused(), 3u);
    EXPECT_EQ(str(p.nextUnusedKey()), u"DSN");
    EXPECT_EQ(str(p.nextUnusedKey()), u"UID");

    // Pairs added after parsing can be read and marked without overrun, and
    // the marks of the parsed pairs stay.
    ASSERT_EQ(p.resetUsed(), VO_OK);
    EXPECT_NE(p.getValue(u"DSN"), nullptr);
    for (int i = 0; i < 40; ++i) {
        std::u16string key = u"K" + std::u16string(1, static_cast<char16_t>(u'A' + i));
        ASSERT_EQ(p.setValue(key.c_str(), u"v", nullptr), VO_OK);
        EXPECT_NE(p.getValue(key.c_str()), nullptr);
    }
    EXPECT_EQ(p.countUnused(), 2u);   // UID and PWD
    p.removeKey(u"DSN");
    EXPECT_EQ(p.countUnused(), 2u);
    EXPECT_FALSE(p.isRead(0));        // UID moved to the front, still unread
    EXPECT_TRUE(p.isRead(2));         // KA
    EXPECT_EQ(str(p.keyAt(0)), u"UID");
}

TEST_F(Parser, SetValueQuotesAndBuildStringRoundTrips)
{
    struct Case {
        std::u16string value;
        std::u16string stored;
    };
    const Case cases[] = {
        {u"plain", u"plain"},
        {u"a;b", u"{a;b}"},
        {u"it's", u"{it's}"},
        {u"x}y", u"{x}}y}"},
        {u"{br}", u"{{br}}}"},
        {u"\"q\"", u"{\"q\"}"},
        {u" pad ", u"{ pad }"},
        {u"", u""},
        {u"}};{", u"{}}}};{}"},
    };
    const std::u16string text = u"DSN=x;PWD=old";
    VoValueParserW p(VoSubStringW(text.data(), text.size()), u';', nullptr, 0);
    p.setQuoteChars(0, 0, 0);
    ASSERT_EQ(p.parse(), VO_OK);
    for (const Case& c : cases) {
        ASSERT_EQ(p.setValue(u"PASSWORD", 8, c.value.data(), c.value.size(), u"PWD", 3), VO_OK);
        ASSERT_EQ(p.pairCount(), 2u);   // set under the name found
        EXPECT_EQ(str(p.getValue(u"PWD")), c.stored);

        VoStringW built;
        ASSERT_EQ(p.buildString(built), VO_OK);
        EXPECT_EQ(std::u16string(built.terminated()), u"DSN=x;PWD=" + c.stored);
        VoValueParserW back(built, u';', nullptr, 0);
        back.setQuoteChars(0, 0, 0);
        ASSERT_EQ(back.parse(), VO_OK) << std::string(c.stored.begin(), c.stored.end());
        ASSERT_EQ(back.pairCount(), 2u);
        VoStringW plain;
        ASSERT_EQ(VoValueParserW::unquoteValue(*back.getValue(u"PWD"), plain), VO_OK);
        EXPECT_EQ(std::u16string(plain.terminated()), c.value);
    }
    ASSERT_EQ(p.setValue(u"UID", u"u", u"LOGONID"), VO_OK);
    VoStringW built;
    ASSERT_EQ(p.buildString(built), VO_OK);
    EXPECT_EQ(std::u16string(built.terminated()), u"DSN=x;PWD={}}}};{};UID=u");
    // A driver name is written in braces whatever it holds.
    ASSERT_EQ(p.setValue(u"Driver", u"Wendrel ASE", nullptr), VO_OK);
    ASSERT_EQ(p.buildString(built), VO_OK);
    EXPECT_EQ(std::u16string(built.terminated()), u"DSN=x;PWD={}}}};{};UID=u;Driver={Wendrel ASE}");
}

// Setting a pair to the value it holds keeps what was written (no copy);
// any other value, one that differs only in case, or one the text holds
// quoted, is written anew, quoted where it needs it.
TEST_F(Parser, SettingTheHeldValueKeepsItAnyOtherIsWritten)
{
    struct Case {
        const char16_t* key;
        std::u16string value;
        std::u16string built;
        bool kept;   // the value still a view of the parsed text
    } const cases[] = {
        {u"DSN", u"bench", u"DSN=bench;UID={u v};PWD=;DB=x", true},
        {u"dsn", u"bench", u"DSN=bench;UID={u v};PWD=;DB=x", true},
        {u"DSN", u"Bench", u"DSN=Bench;UID={u v};PWD=;DB=x", false},
        {u"DSN", u"benc", u"DSN=benc;UID={u v};PWD=;DB=x", false},
        {u"UID", u"u v", u"DSN=bench;UID=u v;PWD=;DB=x", false},
        {u"UID", u"{u v}", u"DSN=bench;UID={{u v}}};PWD=;DB=x", false},
        {u"PWD", u"", u"DSN=bench;UID={u v};PWD=;DB=x", true},
        {u"DB", u"x;y", u"DSN=bench;UID={u v};PWD=;DB={x;y}", false},
    };
    const std::u16string text = u"DSN=bench;UID={u v};PWD=;DB=x";
    for (const Case& c : cases) {
        VoValueParserW p(VoSubStringW(text.data(), text.size()), u';', nullptr, 0);
        ASSERT_EQ(p.parse(), VO_OK);
        ASSERT_EQ(p.setValue(c.key, c.value.c_str(), nullptr), VO_OK);
        VoStringW built;
        ASSERT_EQ(p.buildString(built), VO_OK);
        EXPECT_EQ(std::u16string(built.terminated()), c.built) << std::string(c.value.begin(), c.value.end());
        const VoSubStringW* held = p.getValue(c.key);
        ASSERT_NE(held, nullptr);
        const bool inText = held->length() == 0 ||
                            (held->text() >= text.data() && held->text() < text.data() + text.size());
        EXPECT_EQ(inText, c.kept) << std::string(c.value.begin(), c.value.end());
    }
}

// A value that opens a brace or a quote it never closes reads as plain
// text to the end of its pair (a quote: of the string); written back before
// a value set after it, it must not run on and swallow the pairs after it
// (the output connection string lost its UID and PWD).
TEST_F(Parser, AnOpenBraceOrQuoteWrittenBackKeepsThePairsAfterIt)
{
    struct Case {
        std::u16string text;
        Pairs want;
    } const cases[] = {
        {u"Database={abc;UID=sa", {{u"Database", u"{abc"}, {u"UID", u"sa"}, {u"PWD", u"p}w;x"}}},
        {u"Database={a}}b;UID=sa", {{u"Database", u"{a}}b"}, {u"UID", u"sa"}, {u"PWD", u"p}w;x"}}},
        {u"UID=sa;Database={abc", {{u"UID", u"sa"}, {u"Database", u"{abc"}, {u"PWD", u"p}w;x"}}},
        {u"DSN=d;UID=s`a}", {{u"DSN", u"d"}, {u"UID", u"s`a}"}, {u"PWD", u"p}w;x"}}},
        {u"UID=s'a;DSN=d", {{u"UID", u"s'a;DSN=d"}, {u"PWD", u"p}w;x"}}},
        // Closed runs stay as written.
        {u"UID={s;a}x;DSN='d;e'", {{u"UID", u"{s;a}x"}, {u"DSN", u"d;e"}, {u"PWD", u"p}w;x"}}},
    };
    for (const Case& c : cases) {
        VoValueParserW p(VoSubStringW(c.text.data(), c.text.size()), u';', nullptr, 0);
        ASSERT_EQ(p.parse(), VO_OK);
        ASSERT_EQ(p.setValue(u"PWD", u"p}w;x", nullptr), VO_OK);
        VoStringW built;
        ASSERT_EQ(p.buildString(built), VO_OK);
        VoValueParserW back(built, u';', nullptr, 0);
        ASSERT_EQ(back.parse(), VO_OK);
        Pairs got;
        for (uint32_t i = 0; i < back.pairCount(); ++i) {
            VoStringW plain;
            ASSERT_EQ(VoValueParserW::unquoteValue(*back.valueAt(i), plain), VO_OK);
            got.emplace_back(str(back.keyAt(i)), std::u16string(plain.terminated()));
        }
        EXPECT_EQ(got, c.want) << std::string(c.text.begin(), c.text.end());
    }
}

// Each key is checked against those before it through an index, so a string
// of many pairs parses in time linear in its length (walking the pairs for
// each key took minutes here): repeats are still found case-blind, the first
// of a repeated key is kept when repeats are allowed, and a key beyond ASCII
// still matches by walking the pairs.
TEST_F(Parser, ManyPairsParseInLinearTimeAndRepeatsAreStillFound)
{
    constexpr int kPairs = 20000;
    const std::u16string text = manyPairs(kPairs);
    auto pairs = pairsOf(text);
    ASSERT_EQ(pairs.size(), static_cast<std::size_t>(kPairs));
    EXPECT_EQ(pairs[12345].first, u"Key12345");
    expectLinearGrowth(kPairs, u"", "parsing is not linear in the number of pairs");

    const std::u16string repeated = text + u"KEY777=again";
    VoValueParserW strict(VoSubStringW(repeated.data(), repeated.size()), u';', nullptr, 0);
    strict.setQuoteChars(0, 0, 0);
    strict.addWordChars(u"_.()");
    EXPECT_EQ(strict.parse(), VO_FAIL);
    EXPECT_EQ(oneError().first, VO_MSG_SYNTAX_ERROR);

    const std::u16string repeats = u"a=1;B=2;A=3;b=4;\u00e9=5;\u00c9=6";
    VoValueParserW allowing(VoSubStringW(repeats.data(), repeats.size()), u';', nullptr, 1);
    allowing.setQuoteChars(0, 0, 0);
    allowing.addWordChars(u"_.()");
    ASSERT_EQ(allowing.parse(), VO_OK);
    ASSERT_EQ(allowing.pairCount(), 3u);
    EXPECT_EQ(str(allowing.valueAt(0)), u"1");
    EXPECT_EQ(str(allowing.valueAt(1)), u"2");
    EXPECT_EQ(str(allowing.valueAt(2)), u"5");
}

// The key index serves every key: a key beyond ASCII first no longer makes
// later look-ups walk the pairs, a key beyond ASCII that matches an ASCII one
// case-blind (dotless i upper-cases to I) is a repeat of it, and removing or
// adding pairs keeps every key found at its place.
TEST_F(Parser, KeysBeyondAsciiAndChangedPairsGoThroughTheIndex)
{
    constexpr int kPairs = 20000;
    const std::u16string text = manyPairs(kPairs, u"\u00e9t\u00e9=0;");
    auto pairs = pairsOf(text);
    ASSERT_EQ(pairs.size(), static_cast<std::size_t>(kPairs + 1));
    expectLinearGrowth(kPairs, u"\u00e9t\u00e9=0;", "a key beyond ASCII made parsing quadratic");

    const std::u16string twin = u"u\u0131d=a;UID=b";
    VoValueParserW strict(VoSubStringW(twin.data(), twin.size()), u';', nullptr, 0);
    strict.setQuoteChars(0, 0, 0);
    EXPECT_EQ(strict.parse(), VO_FAIL);
    EXPECT_EQ(oneError().first, VO_MSG_SYNTAX_ERROR);
    VoValueParserW allowing(VoSubStringW(twin.data(), twin.size()), u';', nullptr, 1);
    allowing.setQuoteChars(0, 0, 0);
    ASSERT_EQ(allowing.parse(), VO_OK);
    EXPECT_EQ(allowing.pairCount(), 1u);
    EXPECT_EQ(str(allowing.getValue(u"uid")), u"a");
    EXPECT_EQ(str(allowing.getValue(u"U\u0130D")), u"<null>");   // dotted capital I is another letter

    const std::u16string abc = u"a=1;b=2;\u00e9=3;c=4";
    VoValueParserW p(VoSubStringW(abc.data(), abc.size()), u';', nullptr, 0);
    p.setQuoteChars(0, 0, 0);
    ASSERT_EQ(p.parse(), VO_OK);
    p.removeKey(u"B");
    EXPECT_FALSE(p.hasKey(u"b"));
    EXPECT_EQ(str(p.getValue(u"\u00c9")), u"3");
    EXPECT_EQ(str(p.getValue(u"C")), u"4");
    ASSERT_EQ(p.setValue(u"d", u"5", nullptr), VO_OK);
    ASSERT_EQ(p.setValue(u"A", u"6", nullptr), VO_OK);
    EXPECT_EQ(p.pairCount(), 4u);
    EXPECT_EQ(str(p.getValue(u"D")), u"5");
    EXPECT_EQ(str(p.getValue(u"a")), u"6");
}

// A look-up first asks the parser's filter of the keys held (length, first
// and last character folded): keys equal case-blind only beyond ASCII at
// either end (dotless i and long s upper-case to ASCII letters, accented
// letters and letters beyond the BMP fold alike) are still found, in
// every form and after pairs are set and removed, and keys that differ are
// not.
TEST_F(Parser, KeysEqualCaseBlindAtTheirEndsPassTheFilter)
{
    const std::u16string text = u"\u0131d=1;\u017fm=2;caf\u00e9=3;k\U00010428=4;\u0410\u0411=5;x=6";
    VoValueParserW p(VoSubStringW(text.data(), text.size()), u';', nullptr, 0);
    p.setQuoteChars(0, 0, 0);
    ASSERT_EQ(p.parse(), VO_OK);
    ASSERT_EQ(p.setValue(u"Late\u0131", u"7", nullptr), VO_OK);
    p.removeKey(u"X");
    const struct {
        const char16_t* asked;
        const char16_t* value;
    } cases[] = {
        {u"ID", u"1"},           {u"iD", u"1"},      {u"\u0130D", u"<null>"},   // dotted capital I is another letter
        {u"SM", u"2"},           {u"sM", u"2"},      {u"CAF\u00c9", u"3"},      {u"Caf\u00e9", u"3"},
        {u"K\U00010400", u"4"}, {u"K\U00010401", u"<null>"},                  {u"\u0430\u0431", u"5"},
        {u"LATEI", u"7"},        {u"x", u"<null>"},  {u"CAFE", u"<null>"},      {u"IDX", u"<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.asked, c.asked + std::char_traits<char16_t>::length(c.asked)));
        EXPECT_EQ(str(p.getValue(c.asked)), c.value);
        EXPECT_EQ(p.hasKey(c.asked), std::u16string(c.value) != u"<null>");
    }
}

TEST(ParserUnquote, Values)
{
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"{a;b}", u"a;b"}, {u"{a}}b}", u"a}b"}, {u"{a}x}", u"{a}x}"}, {u"{}", u""},
        {u"{", u"{"},       {u"'it''s'", u"it's"}, {u"\"q\"", u"q"},   {u"'", u"'"},
        {u"'a\"", u"'a\""}, {u"abc", u"abc"},     {u"", u""},
    };
    for (const auto& c : cases) {
        VoStringW out;
        ASSERT_EQ(VoValueParserW::unquoteValue(VoSubStringW(c.first.data(), c.first.size()), out), VO_OK);
        EXPECT_EQ(std::u16string(out.terminated()), c.second) << std::string(c.first.begin(), c.first.end());
    }
}

TEST_F(Parser, QuotesOnByDefault)
{
    const std::u16string text = u"PWD='a;b';X=1";
    VoValueParserW p(VoSubStringW(text.data(), text.size()), u';', nullptr, 0);
    ASSERT_EQ(p.parse(), VO_OK);
    EXPECT_EQ(str(p.getValue(u"PWD")), u"'a;b'");
    EXPECT_EQ(str(p.getValue(u"X")), u"1");
}

TEST_F(Parser, OtherSeparator)
{
    const std::u16string text = u"a=1, b={x,y}";
    VoValueParserW p(VoSubStringW(text.data(), text.size()), u',', nullptr, 0);
    ASSERT_EQ(p.parse(), VO_OK);
    EXPECT_EQ(str(p.getValue(u"b")), u"{x,y}");
    ASSERT_EQ(p.setValue(u"c", u"p,q", nullptr), VO_OK);
    VoStringW built;
    ASSERT_EQ(p.buildString(built), VO_OK);
    EXPECT_EQ(std::u16string(built.terminated()), u"a=1,b={x,y},c={p,q}");
}

TEST_F(Parser, Narrow)
{
    const char text[] = "DSN=a;2nd=v;Data Source={x;y};DRIVER=d;UID=u;LOGONID=l";
    VoValueParser p(VoSubString(text, sizeof(text) - 1, VO_ENC_UTF8), ';', "file.ini", 0);
    ASSERT_EQ(p.parse(), VO_OK);
    EXPECT_EQ(p.pairCount(), 5u);   // DRIVER ignored after DSN
    const VoSubString* v = p.getValue("2ND");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->text(), v->length()), "v");
    v = p.getValue("data source");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->text(), v->length()), "{x;y}");
    EXPECT_EQ(p.getValue("LOGONID", "UID", &v), VO_FAIL);
    auto e = oneError();
    EXPECT_EQ(e.first, VO_MSG_SYNTAX_ERROR_IN);
    EXPECT_NE(e.second.find(u"file.ini"), std::u16string::npos);
    EXPECT_EQ(p.countUnused(), 1u);
    ASSERT_EQ(p.resetUsed(), VO_OK);
    EXPECT_EQ(p.countUnused(), 5u);

    const char dup[] = "a=1;A=2";
    VoValueParser d(VoSubString(dup, sizeof(dup) - 1, VO_ENC_UTF8), ';', nullptr, 0);
    EXPECT_EQ(d.parse(), VO_FAIL);
    EXPECT_NE(oneError().second.find(u"<2706>"), std::u16string::npos);
}

} // namespace
