// The translation library: loading by path, in-place translation both
// ways, and the failures a library reports (6024, also for a bare FALSE),
// a changed length (6025) and a library that cannot be used (112).
#include "base/conn/BaseTranslator.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>
#include <sql.h>

#include <cstring>
#include <string>

namespace {

// Widens the path byte by byte, which is right only while the build directory's path is ASCII.
const std::u16string kFixture = [] {
    std::string path = std::string(WDASE_BINARY_DIR) + "/tests/support/translator/libwdase_test_translator.so";
    return std::u16string(path.begin(), path.end());
}();

// Stands in for the message catalogue: only 6024 has a template, any other number gets an empty
// text. Returns the units copied without the terminator, and needs a capacity of at least 1
// because the terminator is written in every case.
std::size_t messages(uint32_t id, char16_t* buffer, std::size_t capacity)
{
    const char16_t* text = id == 6024 ? u"Translator: %s1" : u"";
    std::size_t n = 0;
    // Keeps one unit back for the terminator: with capacity 5, "Tran" is copied and the zero lands
    // at index 4.
    while (text[n] != 0 && n + 1 < capacity) {
        buffer[n] = text[n];
        ++n;
    }
    buffer[n] = 0;
    return n;
}

class BaseTranslatorTest : public ::testing::Test {
protected:
    void SetUp() override { voSetMessageSource(messages); }
    // The source is set outside the fixture object, so it is taken back here or it would stay in
    // force for later tests.
    void TearDown() override { voSetMessageSource(nullptr); }

    // Expects exactly one posted error and returns it. With an empty list it records the failure
    // and hands out the fallback error, so callers can dereference the result without a null
    // check.
    VoError* only()
    {
        EXPECT_EQ(scope.list().count(), 1u);
        return scope.list().count() != 0 ? scope.list().element(0) : voFallbackError();
    }

    // Collects what the calls under test post. Each test gets a new fixture object, so no errors
    // carry over from one test to the next.
    VoErrorListScope scope;
};

TEST_F(BaseTranslatorTest, TranslatesInPlaceBothWays)
{
    BaseTranslator translator;
    char value[] = "Mixed Case";
    EXPECT_EQ(translator.dataSourceToDriver(SQL_CHAR, value, 10), VO_OK) << "no library: nothing";
    EXPECT_STREQ(value, "Mixed Case");

    ASSERT_EQ(translator.loadTranslationLibrary(kFixture.c_str()), VO_OK);
    EXPECT_TRUE(translator.loaded());
    // The length 10 counts the characters without the terminator, and the string comparison below
    // also shows that the terminator survived the translation.
    ASSERT_EQ(translator.dataSourceToDriver(SQL_CHAR, value, 10), VO_OK);
    EXPECT_STREQ(value, "MIXED CASE");
    ASSERT_EQ(translator.driverToDataSource(SQL_CHAR, value, 10), VO_OK);
    EXPECT_STREQ(value, "mixed case");
    EXPECT_EQ(scope.list().count(), 0u);

    // An empty name unloads.
    EXPECT_EQ(translator.loadTranslationLibrary(u""), VO_OK);
    EXPECT_FALSE(translator.loaded());
}

TEST_F(BaseTranslatorTest, ReportedFailuresAndChangedLengths)
{
    // The option selects how the fixture library misbehaves. A null text skips the text check,
    // since the message source above has no template for 6025.
    struct Case {
        uint32_t option;
        uint16_t message;
        const char16_t* text;
    } cases[] = {
        {1, 6024, u"Translator: cannot translate 5 bytes"},
        {2, 6024, u"Translator: "},   // FALSE without a message
        {3, 6025, nullptr},
    };
    BaseTranslator translator;
    ASSERT_EQ(translator.loadTranslationLibrary(kFixture.c_str()), VO_OK);
    for (const Case& c : cases) {
        scope.list().clear();
        translator.setOption(c.option);
        // Declared inside the loop so that every case starts from the same 5 bytes, the count that
        // the first expected text reports.
        char value[] = "abcde";
        EXPECT_EQ(translator.dataSourceToDriver(SQL_CHAR, value, 5), VO_FAIL) << c.option;
        VoError* e = only();
        EXPECT_EQ(e->messageNumber(), c.message);
        EXPECT_EQ(e->sqlStateId(), 60);
        if (c.text != nullptr) {
            // The library's own message replaces %s1 in the template; when it gives none,
            // "Translator: " with nothing after it remains.
            EXPECT_EQ(std::u16string(e->getTextW()), std::u16string(c.text));
        }
        // Clears the first direction's error, as only() accepts a single entry. The pointer e must
        // not be used from here on.
        scope.list().clear();
        EXPECT_EQ(translator.driverToDataSource(SQL_CHAR, value, 5), VO_FAIL);
        EXPECT_EQ(only()->messageNumber(), c.message);
    }
}

TEST_F(BaseTranslatorTest, UnusableLibrariesPost112)
{
    const char16_t* names[] = {
        u"/nonexistent/libno-such-translator.so",
        u"libm.so.6",   // loads, but has neither entry point
    };
    for (const char16_t* name : names) {
        scope.list().clear();
        BaseTranslator translator;
        EXPECT_EQ(translator.loadTranslationLibrary(name), VO_FAIL);
        EXPECT_FALSE(translator.loaded());
        EXPECT_EQ(only()->sqlStateId(), 112);
        char value[] = "x";
        // After a failed load the translator acts as if no library had been asked for: the call
        // succeeds and does nothing.
        EXPECT_EQ(translator.dataSourceToDriver(SQL_CHAR, value, 1), VO_OK);
    }
}

} // namespace
