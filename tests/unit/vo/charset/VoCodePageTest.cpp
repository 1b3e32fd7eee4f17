// Code-page tables and lookups, and the application code page from
// connection strings and profiles.
#include "vo/text/VoChar.h"
#include "vo/charset/VoCharConv.h"
#include "vo/charset/VoCodePage.h"
#include "vo/VoError.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <map>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Tables

template <typename Row, typename Key>
void expectSorted(VoCodePageTable<Row> table, Key key)
{
    // Starts at 1 because each row is compared with the one before it, so a table of zero or one
    // row passes. The comparison must be strictly negative, which makes a duplicate key fail as
    // well as a misplaced one.
    for (std::size_t i = 1; i < table.count; ++i)
        EXPECT_LT(key(table.rows[i - 1], table.rows[i]), 0) << "row " << i;
}

TEST(CodePageTables, RowCountsAndOrder)
{
    // The counts are exact, so a row added to or dropped from one of these tables has to be
    // matched here.
    EXPECT_EQ(voConverterNameTable().count, 341u);
    EXPECT_EQ(voPreferredNameTable().count, 78u);
    EXPECT_EQ(voPreferredNumberTable().count, 81u);
    EXPECT_EQ(voConverterNumberTable().count, 338u);
    EXPECT_EQ(voAppCodePageTable().count, 78u);
    EXPECT_EQ(voWindowsCodePageTable().count, 73u);

    // Equal numbers yield 1, not 0; expectSorted rejects both, so a repeated number is reported as
    // a break in order.
    auto byNumber = [](const VoCodePageNameRow& a, const VoCodePageNameRow& b) {
        return a.number < b.number ? -1 : 1;
    };
    // Uses the ASCII case-folding comparison, so two names that differ only in case compare as 0
    // and fail as duplicates.
    auto byName = [](const VoNameCodePageRow& a, const VoNameCodePageRow& b) {
        return strCompareAsciiNoCase(a.name, b.name);
    };
    auto byKey = [](const VoCodePageNumberRow& a, const VoCodePageNumberRow& b) {
        return a.key < b.key ? -1 : 1;
    };
    expectSorted(voConverterNameTable(), byNumber);
    expectSorted(voPreferredNameTable(), byNumber);
    expectSorted(voConverterAliasTable(), byNumber);
    expectSorted(voPreferredNumberTable(), byName);
    expectSorted(voConverterNumberTable(), byName);
    expectSorted(voAppCodePageTable(), byKey);
    expectSorted(voWindowsCodePageTable(), byKey);
}

// The name-to-number tables are the inverses of the number-to-name tables,
// with their few stated differences.
TEST(CodePageTables, NameTablesInvertNumberTables)
{
    auto t2 = voPreferredNameTable();
    // A name resolves to a single number, so two preferred rows sharing one name would fail here
    // for at least one of them.
    for (std::size_t i = 0; i < t2.count; ++i)
        EXPECT_EQ(voCodePageFromName(t2.rows[i].name), t2.rows[i].number) << t2.rows[i].name;

    auto t1 = voConverterNameTable();
    auto t4 = voConverterNumberTable();
    for (std::size_t i = 0; i < t1.count; ++i) {
        const VoCodePageNameRow& r = t1.rows[i];
        // Skipped rows cannot make the round trip. 1015 shares the name UTF-16LE with 1014, and a
        // name lookup can give back only one of them; the checks after the loop pin that 1014 wins
        // and that ibm-1388 stays unknown.
        if (r.name[0] == 0 || r.number == 1015 || std::strcmp(r.name, "ibm-1025") == 0 ||
            std::strcmp(r.name, "ibm-1388") == 0)
            continue;
        EXPECT_EQ(voLookupNameToNumber(t4.rows, t4.count, r.name), r.number) << r.name;
    }
    EXPECT_EQ(voLookupNameToNumber(t4.rows, t4.count, "UTF-16LE"), 1014);
    EXPECT_EQ(voLookupNameToNumber(t4.rows, t4.count, "ibm-1388"), VO_CP_UNKNOWN);
}

TEST(CodePageLookups, NamesToNumbers)
{
    // Several names may lead to one number: SHIFT_JIS and ibm-942_P120-2000 both give 17. The
    // match is on the whole name, so ibm-1025_P100-1995 is found while the shorter ibm-1025 is
    // not.
    const struct {
        const char* name;
        int32_t number;
    } cases[] = {
        {"UTF-8", 106},
        {"utf-8", 106},
        {"Utf-8", 106},
        {"ibm-1025_P100-1995", 2000001025},
        {"ibm-1025", VO_CP_UNKNOWN},
        {"IBM-939", 2000000939},
        {"ibm-5035", 2000000939},
        {"SHIFT_JIS", 17},
        {"ibm-942_P120-2000", 17},
        {"windows-1252", 2252},
        {"iso_8859-1:1987", 4},
        {"UTF-16", VO_CP_UNKNOWN},
        {"", VO_CP_UNKNOWN},
        {nullptr, VO_CP_UNKNOWN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(voCodePageFromName(c.name), c.number) << (c.name ? c.name : "(null)");
}

TEST(CodePageLookups, NumbersToNames)
{
    EXPECT_STREQ(voCodePageIcuName(1015), "UTF-16LE");   // no preferred name: the converter name
    EXPECT_STREQ(voCodePageIcuName(5), "iso-8859-2");
    EXPECT_STREQ(voCodePageIcuName(106), "UTF-8");
    EXPECT_STREQ(voCodePageIcuName(2252), "windows-1252");
    EXPECT_STREQ(voCodePageIcuName(17), "Shift_JIS");
    EXPECT_STREQ(voCodePageIcuName(2000005039), "td_ebcdic");
    EXPECT_STREQ(voCodePageIcuName(2000000000), "");
    // A number that is not found gives a null pointer, so callers have to test the result before
    // using it as a string.
    EXPECT_EQ(voCodePageIcuName(107), nullptr);
    // The two lookups can differ for one number: 17 is Shift_JIS by its preferred name above, but
    // ibm-942_P120-2000 by its converter name.
    EXPECT_STREQ(voCodePageConverterName(17), "ibm-942_P120-2000");
    EXPECT_STREQ(voCodePageConverterName(12), "ISO_8859-9");
    EXPECT_STREQ(voCodePageConverterName(2095), "cpibm1144");
    EXPECT_STREQ(voCodePageConverterName(2000010032), "mysql_ujis");
    EXPECT_EQ(voCodePageConverterName(0), nullptr);
}

TEST(CodePageLookups, WindowsAndAppCodePages)
{
    // The same input goes through two separate tables that need not agree: 932 gives 2024 as a
    // Windows code page but 17 as an application code page. -1 and 0 have a meaning only in the
    // second, and VO_CP_NONE maps to itself in both.
    const struct {
        int32_t value;
        int32_t windows;
        int32_t app;
    } cases[] = {
        {1252, 2252, 2252},
        {874, 2000000038, 111},   // the AppCodePage row is kept as stored data sources know it
        {65001, 106, VO_CP_NONE},
        {932, 2024, 17},
        {949, 2000000036, 36},
        {862, 2000000862, VO_CP_NONE},
        {1149, 2100, 2100},
        {-1, VO_CP_NONE, 1015},
        {0, VO_CP_NONE, 3},
        {8, VO_CP_NONE, VO_CP_NONE},
        {VO_CP_NONE, VO_CP_NONE, VO_CP_NONE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(voCodePageFromWindows(c.value), c.windows) << c.value;
        EXPECT_EQ(voCodePageFromAppCodePage(c.value), c.app) << c.value;
    }
    // The machine's code page is one the driver can name in a bulk
    // configuration (and the export dialog lists) and can open.
    auto preferred = voPreferredNameTable();
    // Follows the whole chain for each page: 862 becomes 2000000862, whose preferred name must be
    // IBM862 and whose converter must open; 949 goes through 2000000036 to KS_C_5601.
    for (auto [windows, name] : {std::pair{862, "IBM862"}, std::pair{949, "KS_C_5601"}}) {
        int32_t number = voCodePageFromWindows(windows);
        const char* written = voLookupNumberToName(preferred.rows, preferred.count, number);
        EXPECT_STREQ(written != nullptr ? written : "", name) << windows;
        UConverter* converter = voOpenCodePageConverterPosted(number);
        EXPECT_NE(converter, nullptr) << windows;
        // The opened converter belongs to the caller. EXPECT_NE lets the test run on after a
        // failure, hence the second null check.
        if (converter != nullptr)
            ucnv_close(converter);
    }
}

TEST(CodePageLookups, AsciiNoCaseFoldsOnlyAsciiLetters)
{
    EXPECT_EQ(strCompareAsciiNoCase("ABC-z", "abc-Z"), 0);
    // In Latin-1 these bytes are the upper and lower case of one accented letter. They must stay
    // different, so that the result does not depend on a locale.
    EXPECT_NE(strCompareAsciiNoCase("\xC4", "\xE4"), 0);
    EXPECT_LT(strCompareAsciiNoCase("ab", "abc"), 0);
    // Shows that folding goes to lower case: '_' is 0x5F, below 'a' at 0x61 but above 'A' at 0x41.
    // Folding to upper case would reverse this result and with it the order the name tables are
    // checked against.
    EXPECT_LT(strCompareAsciiNoCase("A_", "aa"), 0);   // '_' sorts below letters
}

// ---------------------------------------------------------------------------
// Application code page

// Fake profiles: "section/key" -> value, one map per profile file.
std::map<std::string, int32_t> g_odbcIni;
std::map<std::string, int32_t> g_odbcInstIni;
// Holds the last section other than ODBC that was asked of fakeOdbcIni, which lets a test see
// which data source name was used.
std::string g_lastSection;

// Joins section and key with a slash, as in "ds/AppCodePage", and hands back the caller's default
// when the entry is absent, so the code under test chooses what "not found" looks like.
int32_t readFrom(const std::map<std::string, int32_t>& profile, const char* section,
                 const char* key, int32_t defaultValue)
{
    auto it = profile.find(std::string(section) + "/" + key);
    return it == profile.end() ? defaultValue : it->second;
}
int32_t fakeOdbcIni(const char* section, const char* key, int32_t defaultValue)
{
    // The ODBC section is left out because it is read as a fallback and would overwrite the data
    // source name recorded before it.
    if (std::strcmp(section, "ODBC") != 0)
        g_lastSection = section;
    return readFrom(g_odbcIni, section, key, defaultValue);
}
int32_t fakeOdbcInstIni(const char* section, const char* key, int32_t defaultValue)
{
    return readFrom(g_odbcInstIni, section, key, defaultValue);
}

class AppCodePageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_odbcIni.clear();
        g_odbcInstIni.clear();
        g_lastSection.clear();
        voSetProfileIntReaders(fakeOdbcIni, fakeOdbcInstIni);
        // The list is made current before the code page is set, so that errors posted from here on
        // land in it and a test can check its count.
        ASSERT_EQ(list.pushCurrent(), VO_OK);
        // With empty profiles the result falls back to this page, so 2252 is the answer when
        // nothing else decides.
        ASSERT_EQ(voSetAnsiCodePage(1252), VO_OK);
    }
    void TearDown() override
    {
        voSetProfileIntReaders(nullptr, nullptr);
        voResetAnsiCodePage();
        // The list has to come off before the fixture is destroyed. Getting this same pointer back
        // also proves that the test left no other list on top of it.
        EXPECT_EQ(VoErrorList::popCurrent(), &list);
    }
    static int32_t fromString(const char16_t* text, std::u16string* dsn = nullptr)
    {
        char16_t* name = nullptr;
        // Passing -3 in place of a length has the text read up to its terminator.
        int32_t cp = voAppCodePageFromConnectString(text, -3, &name);
        // The name is copied before it is freed below, and "(none)" keeps a name that was never
        // returned apart from an empty one.
        if (dsn != nullptr)
            *dsn = name != nullptr ? std::u16string(name) : u"(none)";
        voFreeDsnName(name);
        return cp;
    }

    VoErrorList list;
};

TEST_F(AppCodePageTest, ConnectionStringKeys)
{
    // No case below contains 4, so that result shows that the string decided nothing and the
    // profiles were asked.
    g_odbcIni["ODBC/IANAAppCodePage"] = 4;   // what the profiles answer
    // An IACP value is used as it stands, while an ACP value is mapped, 1252 becoming 2252; IACP
    // wins in either order. Digits are read up to the first other character, so 12x gives 12 and
    // x12 gives 0, and that 0 counts as a decision. A number too large for 32 bits decides nothing
    // and also drops the ACP found earlier. A semicolon inside braces does not end a value.
    const struct {
        const char16_t* text;
        int32_t codePage;
    } cases[] = {
        {u"ACP=1252;IACP=106", 106},
        {u"IACP=106;ACP=1252", 106},
        {u"IACP=;", 0},
        {u"IACP=", 0},
        {u"IACP=x12", 0},
        {u"IACP=12x;ACP=1252", 12},
        {u"IANAAppCodePage = -2252 ;", -2252},
        {u"iAcP=106", 106},
        {u"ACP=1252", 2252},
        {u"  appcodepage =1252 ; UID=me", 2252},
        {u"ACP=1252;ACP=8", 4},            // unmapped: the profiles decide
        {u"ACP=1252;IACP;", 4},           // an IANA key without value clears the kept one
        {u"ACP=1252;IACP=99999999999", 4},
        {u"IACPX=5;ACPTEST=1", 4},        // other keys that share a prefix
        {u"PWD={a;IACP=5};ACP=1252", 2252},
        {u"DRIVER=x;UID=u", 4},
        {u"", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fromString(c.text), c.codePage)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // Malformed and out-of-range values are passed over silently: none of the cases may post an
    // error.
    EXPECT_EQ(list.count(), 0u);
}

TEST_F(AppCodePageTest, CountedStringStopsAtLength)
{
    const char16_t text[] = u"IACP=106;ACP=1252";
    // Seven characters cover "IACP=10", so the value is 10 and not 106; the ACP key lies beyond
    // the end as well.
    EXPECT_EQ(voAppCodePageFromConnectString(text, 7, nullptr), 10);
    // A null text is accepted and leads to the profiles, which are empty here, and then to the
    // process code page.
    EXPECT_EQ(voAppCodePageFromConnectString(nullptr, 0, nullptr), 2252);
}

TEST_F(AppCodePageTest, DataSourceFromTheFirstDsnKey)
{
    // The two sections give different results, 2252 and 106, so the code page alone tells which
    // DSN key was followed.
    g_odbcIni["first/AppCodePage"] = 1252;
    g_odbcIni["second/IANAAppCodePage"] = 106;
    std::u16string dsn;
    EXPECT_EQ(fromString(u"DSN=first;DSN=second", &dsn), 2252);
    EXPECT_EQ(dsn, u"first");
    EXPECT_EQ(g_lastSection, "first");

    // A decided code page still hands back the name taken before it.
    EXPECT_EQ(fromString(u"DSN = second ;IACP=4", &dsn), 4);
    EXPECT_EQ(dsn, u"second");
    // With the keys the other way round, IACP has decided before DSN is reached, and no name is
    // handed back.
    EXPECT_EQ(fromString(u"IACP=4;DSN=second", &dsn), 4);
    EXPECT_EQ(dsn, u"(none)");
}

TEST_F(AppCodePageTest, ProfileOrder)
{
    // Each step: what the profiles hold, and what comes out.
    const struct {
        std::map<std::string, int32_t> odbcIni;
        std::map<std::string, int32_t> odbcInstIni;
        int32_t codePage;
    } cases[] = {
        {{{"ds/IANAAppCodePage", 1252}}, {}, 1252},
        {{{"ds/AppCodePage", 1252}}, {}, 2252},
        {{{"ds/IANAAppCodePage", 106}, {"ds/AppCodePage", 1252}}, {}, 106},
        {{{"ds/IANAAppCodePage", -1}, {"ODBC/IANAAppCodePage", 17}}, {}, 17},
        {{{"ds/AppCodePage", 8}, {"ODBC/AppCodePage", 932}}, {}, 17},
        {{{"ODBC/IANAAppCodePage", 38}}, {{"ODBC/IANAAppCodePage", 39}}, 38},
        {{}, {{"ODBC/AppCodePage", 6}}, 17},
        {{}, {{"ODBC/IANAAppCodePage", -666666}}, 2252},
        {{}, {}, 2252},
    };
    for (const auto& c : cases) {
        // Both maps are replaced whole, so no entry carries over from the case before.
        g_odbcIni = c.odbcIni;
        g_odbcInstIni = c.odbcInstIni;
        EXPECT_EQ(voAppCodePageFromProfiles("ds"), c.codePage);
    }
    // If this entry were read, the result would be 1252 unmapped; 2252 can come only from the
    // process code page.
    g_odbcIni = {{"ds/IANAAppCodePage", 1252}};
    EXPECT_EQ(voAppCodePageFromProfiles(nullptr), 2252);   // no section read without a name
}

TEST_F(AppCodePageTest, ProcessCodePageLast)
{
    // The process page is mapped by the Windows table, not the application one: 932 gives 2024
    // here, where an AppCodePage of 932 gives 17.
    const struct {
        uint32_t windows;
        int32_t codePage;
    } cases[] = {
        {65001, 106},
        {932, 2024},
        {1251, 2251},
        {20866, 2252},   // a code page the Windows table lacks
    };
    for (const auto& c : cases) {
        // Stops at a failed change, since the next check would otherwise measure the page set
        // before.
        ASSERT_EQ(voSetAnsiCodePage(c.windows), VO_OK) << c.windows;
        EXPECT_EQ(voAppCodePageFromProfiles(nullptr), c.codePage) << c.windows;
    }
    voSetProfileIntReaders(nullptr, nullptr);   // the default readers find nothing
    ASSERT_EQ(voSetAnsiCodePage(1252), VO_OK);
    EXPECT_EQ(voAppCodePageFromConnectString(u"DSN=x", -3, nullptr), 2252);
}

} // namespace
