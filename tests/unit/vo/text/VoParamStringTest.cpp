// Message templates: placeholder forms, parameter numbering, and inserted
// text that later parameters must leave alone.
#include "vo/VoError.h"
#include "vo/text/VoParamString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::u16string textOf(VoParamStringW& t)
{
    return std::u16string(t.terminated());
}

// A parameter to add: text (s), unsigned (u) or signed (i).
struct Param {
    char kind;
    const char16_t* text;
    int64_t number;
};

Param S(const char16_t* t) { return {'s', t, 0}; }
Param U(uint32_t v) { return {'u', nullptr, v}; }
Param I(int32_t v) { return {'i', nullptr, v}; }

struct Case {
    const char* name;
    const char16_t* pattern;
    std::vector<Param> params;
    const char16_t* expected;
};

class ParamStringCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParamStringCases, Renders)
{
    const Case& c = GetParam();
    VoErrorListScope scope;
    VoParamStringW t;
    ASSERT_EQ(t.setTemplate(c.pattern), VO_OK);
    // The order of the list is the numbering: the n-th add looks for the placeholders numbered n
    // and replaces them.
    for (const Param& p : c.params) {
        VoStatus st = VO_OK;
        if (p.kind == 's')
            st = t.addString(p.text);
        else if (p.kind == 'u')
            st = t.addNumber(static_cast<uint32_t>(p.number));
        else
            st = t.addSigned(static_cast<int32_t>(p.number));
        EXPECT_EQ(st, VO_OK);
    }
    EXPECT_EQ(textOf(t), std::u16string(c.expected)) << c.name;
    // Counts adds, not replacements: an add that finds no placeholder still uses up its number.
    EXPECT_EQ(t.paramCount(), c.params.size());
    EXPECT_FALSE(t.failed());
    EXPECT_EQ(scope.list().errorCount(), 0u);
}

// Placeholders match by plain text, so parameter 1 turns "<%s10>" into "<A0>" and the tenth finds
// nothing; numbers from 10 on need the x form. Inserted text is closed to later adds even where it
// joins template text: in "%s12" the first parameter "%s" gives "%s2", which the second must not
// fill. Null and empty text both delete the placeholder.
const Case kCases[] = {
    {"text text number", u"%s1 and %s2 = %d3", {S(u"A"), S(u"T"), U(5)}, u"A and T = 5"},
    {"same placeholder twice", u"[%s1|%s1]", {S(u"ab")}, u"[ab|ab]"},
    {"parameters 1 to 9",
     u"%s9%s8%s7%s6%s5%s4%s3%s2%s1",
     {S(u"1"), S(u"2"), S(u"3"), S(u"4"), S(u"5"), S(u"6"), S(u"7"), S(u"8"), S(u"9")},
     u"987654321"},
    {"tenth and eleventh use x",
     u"%s1 %sx10 %dx11",
     {S(u"a"), S(u"b"), S(u"c"), S(u"d"), S(u"e"), S(u"f"), S(u"g"), S(u"h"), S(u"i"),
      S(u"TEN"), U(11)},
     u"a TEN 11"},
    {"tenth without x is hit by the first",
     u"<%s10>",
     {S(u"A"), S(u"b"), S(u"c"), S(u"d"), S(u"e"), S(u"f"), S(u"g"), S(u"h"), S(u"i"),
      S(u"TEN")},
     u"<A0>"},
    {"text and number forms are distinct", u"%s1/%d1 %d2/%s2", {S(u"t"), U(7)}, u"t/%d1 7/%s2"},
    {"signed negative", u"(%d1)", {I(-42)}, u"(-42)"},
    {"signed extremes", u"%d1 %d2", {I(INT32_MIN), I(0)}, u"-2147483648 0"},
    {"largest unsigned", u"%d1", {U(UINT32_MAX)}, u"4294967295"},
    {"parameter holding the next placeholder", u"%s1 %s2", {S(u"%s2"), S(u"X")}, u"%s2 X"},
    {"parameter holding its own placeholder", u"%s1-%s1", {S(u"%s1")}, u"%s1-%s1"},
    {"earlier parameter holds a later number placeholder",
     u"%s1 %d2 %d2", {S(u"<%d2>"), U(9)}, u"<%d2> 9 9"},
    {"inserted text followed by template text", u"%s12", {S(u"%s"), S(u"X")}, u"%s2"},
    {"template text followed by inserted text", u"%s%s1", {S(u"2"), S(u"X")}, u"%s2"},
    {"null removes the placeholders", u"a%s1b%s1c", {S(nullptr)}, u"abc"},
    {"empty text removes them too", u"a%s1b", {S(u"")}, u"ab"},
    {"missing placeholder still counts", u"%s2!", {S(u"unused"), S(u"two")}, u"two!"},
    {"unfilled placeholders stay", u"%s1 %s3", {S(u"x")}, u"x %s3"},
    {"surrogate pairs around placeholders", u"\U0001F600%s1\U0001F600", {S(u"\U00010000")},
     u"\U0001F600\U00010000\U0001F600"},
    {"placeholder at the very end", u"end %s1", {S(u"here")}, u"end here"},
    {"growing and shrinking", u"%s1.%s2.%s1", {S(u"long text"), S(u"")}, u"long text..long text"},
};

INSTANTIATE_TEST_SUITE_P(Templates, ParamStringCases, ::testing::ValuesIn(kCases));

TEST(ParamString, ManyParametersAbove99)
{
    VoErrorListScope scope;
    VoParamStringW t;
    ASSERT_EQ(t.setTemplate(u"%sx100|%sx10|%dx101"), VO_OK);
    // Of these adds the tenth alone has a placeholder; the others move the count on, so that the
    // next two adds are numbers 100 and 101.
    for (int i = 1; i <= 99; ++i)
        t.addString(i == 10 ? u"ten" : u"-");
    t.addString(u"hundred");
    t.addNumber(101);
    // %sx10 is a prefix of %sx100: the tenth parameter came first and took it.
    EXPECT_EQ(textOf(t), u"ten0|ten|101");
}

TEST(ParamString, SettingTheTemplateRestartsNumbering)
{
    VoErrorListScope scope;
    VoParamStringW t;
    ASSERT_EQ(t.setTemplate(u"%s1"), VO_OK);
    t.addString(u"a");
    t.addString(u"b");
    EXPECT_EQ(t.paramCount(), 2);
    // A new template drops the old text and sets the count to 0, so "c" becomes parameter 1 and
    // not 3.
    ASSERT_EQ(t.setTemplate(u"%s1 %s2"), VO_OK);
    EXPECT_EQ(t.paramCount(), 0);
    t.addString(u"c");
    EXPECT_EQ(textOf(t), u"c %s2");
}

TEST(ParamString, AppendedTemplateCountsFromOneAgain)
{
    VoErrorListScope scope;
    VoParamStringW t;
    ASSERT_EQ(t.setTemplate(u"first %s1;"), VO_OK);
    t.addString(u"%s1");
    const char16_t more[] = u" second %s1 %d2";
    ASSERT_EQ(t.appendTemplate(more, 15), VO_OK);
    // Numbering restarts so that "B" fills %s1 and 2 fills %d2 in the appended part; the %s1
    // inserted earlier is passed over.
    t.resetParamCount();
    t.addString(u"B");
    t.addNumber(2);
    // The first parameter's text is kept as inserted.
    EXPECT_EQ(textOf(t), u"first %s1; second B 2");
}

TEST(ParamString, EmptyTemplateTakesParameters)
{
    VoErrorListScope scope;
    VoParamStringW t;
    // No template was set: the adds succeed and count although there is nothing to replace.
    EXPECT_EQ(t.addString(u"x"), VO_OK);
    EXPECT_EQ(t.addNumber(1), VO_OK);
    EXPECT_EQ(t.paramCount(), 2);
    EXPECT_EQ(textOf(t), u"");
}

TEST(ParamString, NarrowTemplateInUtf8)
{
    VoErrorListScope scope;
    VoParamStringW t;
    // The bytes C3 A9 become the one unit U+00E9, and the placeholder behind them is still found
    // in the converted text.
    ASSERT_EQ(t.setTemplateNarrow("caf\xC3\xA9 %s1", 3), VO_OK);
    t.addString(u"ok");
    EXPECT_EQ(textOf(t), u"caf\u00E9 ok");
}

TEST(ParamString, InvalidUtf8TemplateFailsAndMarks)
{
    VoErrorListScope scope;
    VoParamStringW t;
    // 0xFF cannot occur in UTF-8. The failure shows in three places: the status, the mark on the
    // template and error 2737 in the list.
    EXPECT_EQ(t.setTemplateNarrow("bad \xFF", 3), VO_FAIL);
    EXPECT_TRUE(t.failed());
    ASSERT_EQ(scope.list().count(), 1u);
    EXPECT_EQ(scope.list().element(0)->messageNumber(), 2737);
    // A later good template clears the mark.
    EXPECT_EQ(t.setTemplate(u"ok"), VO_OK);
    EXPECT_FALSE(t.failed());
}

// Allocation failures: the add fails, uses up its number, marks the template
// and keeps what was replaced before.
int g_failAfter = -1;
// Below zero it lets allocations pass. At zero it fails them, and a positive count first runs
// down: 2 lets two pass and fails from the third on, as the count then stays at 0.
bool failCounted(std::size_t)
{
    if (g_failAfter < 0)
        return false;
    if (g_failAfter == 0)
        return true;
    --g_failAfter;
    return false;
}

TEST(ParamString, FailedAddKeepsEarlierWorkAndNumber)
{
    VoErrorListScope scope;
    VoParamStringW t;
    ASSERT_EQ(t.setTemplate(u"%s1 %s2"), VO_OK);
    ASSERT_EQ(t.addString(u"a"), VO_OK);
    // Armed after the first add, so that "a" is already in place when the failure strikes; the 64
    // units make the second add ask for memory.
    g_failAfter = 0;
    ramSetFailHook(failCounted);
    std::u16string big(64, u'z');
    VoStatus st = t.addString(big.c_str());
    // The hook comes off before the checks so that the later add can succeed, and the global
    // counter returns to its idle value for tests that follow.
    ramSetFailHook(nullptr);
    g_failAfter = -1;
    EXPECT_EQ(st, VO_FAIL);
    EXPECT_TRUE(t.failed());
    // The failed add used number 2, so "c" below is parameter 3 and %s2 stays unfilled.
    EXPECT_EQ(t.paramCount(), 2);
    EXPECT_TRUE(scope.list().outOfMemoryPending());
    EXPECT_EQ(textOf(t), u"a %s2");
    // A later successful add does not clear the failure mark.
    EXPECT_EQ(t.addString(u"c"), VO_OK);
    EXPECT_TRUE(t.failed());
}

TEST(ParamString, NarrowTwinHoldsItsCodePage)
{
    VoParamString t(3);
    EXPECT_EQ(t.codePage(), 3);
    EXPECT_EQ(t.paramCount(), 0);
    EXPECT_FALSE(t.failed());
}

} // namespace
