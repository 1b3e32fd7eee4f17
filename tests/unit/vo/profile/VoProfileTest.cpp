// Profile strings through the real installer library against temporary
// odbc.ini/odbcinst.ini files, profile files of our own, routing by name,
// buffer limits, listings, and the integer readers.
#include "vo/profile/VoProfile.h"
#include "vo/profile/VoProfileSnapshot.h"
#include "vo/text/VoChar.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <vector>

#include <thread>

#include <array>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// Reads go through readW and listW, which own the buffers, and are compared with entries that a
// global environment writes before the first test. The sections and keys given there, and their
// order, are therefore part of the expected listings. Tests that write to these shared files
// remove what they added, since another test expects exactly ds1, ds2 and ints. The ProfileFile
// tests work on a file of their own instead, and the routing tests check which names lead to the
// installer, to the registry or to a plain file.
OdbcIniFixture* g_ini = nullptr;

// The installer reads its files once per process: they are written before
// any test runs.
class IniEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Code page 65001 is UTF-8. The entries below hold UTF-8 bytes, and both the expected wide
        // text and the byte counts of the narrow readers depend on it.
        ASSERT_EQ(voSetAnsiCodePage(65001), VO_OK);
        g_ini = new OdbcIniFixture("/nonexistent/libdrv.so");
        // The literal of Pair is split before its last letter because a hex escape takes in every
        // hex digit that follows, and b is one.
        g_ini->addDataSource("ds1", {"Server = host1", "Empty =", "Desc = D\xC3\xA9\xE2\x82\xAC",
                                     "Pair = a\xF0\x9F\x98\x80" "b", "Long = abcdefghijklmnopqrstuvwxyz"});
        g_ini->addDataSource("ds2", {"; a comment", "  Spaced Key   =   value with  blanks  ", "Tabbed\t=\tt\t",
                                     "UPPER = Case", "eq = a = b", "quoted = \"q\"", "none ="});
        g_ini->addDataSource("ints", {"amp = &", "neg = -12x", "empty =", "max = 2147483647"});
        ASSERT_TRUE(g_ini->ready());
    }
    void TearDown() override
    {
        delete g_ini;
        g_ini = nullptr;
        voResetAnsiCodePage();
    }
};

// Registered while the program's globals are initialised, so before any test runs. GoogleTest owns
// the environment from then on and deletes it, so nothing here does.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new IniEnvironment);

// Returns the units the reader reported, so the zeros inside a list are kept. The default "dflt"
// marks an entry that was not found. units is the size the reader is told: at least 1, since the
// terminator is checked, and at most the 256 of the buffer.
std::u16string readW(const char16_t* section, const char16_t* key, const char16_t* file = u"ODBC.INI",
                     const char16_t* def = u"dflt", std::size_t units = 256)
{
    char16_t buf[256];
    std::size_t n = voGetPrivateProfileStringW(section, key, def, buf, units, file, 0);
    EXPECT_EQ(buf[n], 0);
    return std::u16string(buf, n);
}

// A list as read into the buffer, zero units kept.
std::u16string listW(const char16_t* section, const char16_t* file, std::size_t units, std::size_t* result)
{
    // The whole buffer is returned, not just the reported length, so units must not exceed 300.
    // The '#' filling shows which units the reader left alone.
    char16_t buf[300];
    for (char16_t& c : buf)
        c = u'#';
    *result = voGetPrivateProfileStringW(section, nullptr, u"dflt", buf, units, file, 0);
    return std::u16string(buf, units);
}

TEST(ProfileInstaller, ReadsDataSourceKeys)
{
    EXPECT_EQ(readW(u"ds1", u"Server"), u"host1");
    EXPECT_EQ(readW(u"DS1", u"server"), u"host1");   // names are case-blind
    EXPECT_EQ(readW(u"ds1", u"Missing"), u"dflt");
    EXPECT_EQ(readW(u"ds1", u"Missing", u"ODBC.INI", nullptr), u"");
    EXPECT_EQ(readW(u"ds1", u"Empty"), u"");          // present and empty: not the default
    EXPECT_EQ(readW(u"nosuch", u"Server"), u"dflt");
    EXPECT_EQ(readW(u"ds1", u"Desc"), u"D\u00E9\u20AC");   // text beyond ASCII survives
    EXPECT_EQ(readW(u"ds1", u"Pair"), u"a\U0001F600b");
    EXPECT_EQ(readW(u"Wendrel ASE", u"Driver", u"ODBCINST.INI"), u"/nonexistent/libdrv.so");

    char narrow[64];
    // One byte for D, two for the accented e and three for the euro sign make 6; the terminator is
    // not counted.
    EXPECT_EQ(voGetPrivateProfileStringA("ds1", "Desc", "", narrow, sizeof(narrow), "ODBC.INI", 0), 6u);
    EXPECT_STREQ(narrow, "D\xC3\xA9\xE2\x82\xAC");
}

// A connect's reads (inside a read scope, answered from the files as the
// snapshot reads them itself) answer what the installer answers: names
// whatever their case and blanks, values without their outer blanks, empty
// values, missing keys and sections, listings, and the integer readers.
TEST(ProfileInstaller, AConnectsReadScopeAnswersAsTheInstaller)
{
    // The list covers names in another case, a key with a blank inside, an empty value, a comment
    // line asked for as if it were a key, and a null key, which lists the section.
    const std::pair<const char16_t*, const char16_t*> reads[] = {
        {u"ds1", u"Server"},  {u"DS1", u"SERVER"},   {u"ds1", u"Empty"},      {u"ds1", u"Missing"},
        {u"ds1", u"Desc"},    {u"ds1", u"Pair"},     {u"ds2", u"Spaced Key"}, {u"ds2", u"spaced key"},
        {u"ds2", u"Tabbed"},  {u"ds2", u"upper"},    {u"ds2", u"eq"},         {u"ds2", u"quoted"},
        {u"ds2", u"none"},    {u"ds2", u"; a comment"}, {u"nosuch", u"Server"}, {u"ds2", nullptr},
        {u"ds1", nullptr},    {u"nosuch", nullptr},  {u"ints", u"neg"},
    };
    for (const auto& [section, key] : reads) {
        // Unit by unit conversion to char is enough for the trace text, as the names in the table
        // are ASCII.
        SCOPED_TRACE(std::string(section, section + std::char_traits<char16_t>::length(section)) + " " +
                     (key != nullptr ? std::string(key, key + std::char_traits<char16_t>::length(key)) : "(list)"));
        // For a single key both r and h stay 0, so the comparison of lengths says something only
        // for the listings.
        std::size_t r = 0;
        const std::u16string installer = key != nullptr ? readW(section, key) : listW(section, u"ODBC.INI", 200, &r);
        std::u16string held;
        {
            // The scope ends with this block, so the next round's first read goes to the installer
            // again and not to the held answers.
            VoProfileReadScope scope;
            std::size_t h = 0;
            held = key != nullptr ? readW(section, key) : listW(section, u"ODBC.INI", 200, &h);
            EXPECT_EQ(h, r);
        }
        EXPECT_EQ(held, installer);
    }
    const int outside = voGetOdbcIniInt("ints", "neg", 5);
    VoProfileReadScope scope;
    EXPECT_EQ(voGetOdbcIniInt("ints", "neg", 5), outside);
    EXPECT_EQ(voGetOdbcIniInt("ints", "amp", 5), 5);
    EXPECT_EQ(readW(u"ds2", u"Spaced Key"), u"value with  blanks");
}

TEST(ProfileInstaller, SmallBuffersAreGuarded)
{
    char16_t buf[8];
    for (char16_t& c : buf)
        c = u'#';
    // With size 0 not even a terminator may be written; with size 1 the terminator is all that
    // fits.
    EXPECT_EQ(voGetPrivateProfileStringW(u"ds1", u"Server", u"d", buf, 0, u"ODBC.INI", 0), 0u);
    EXPECT_EQ(buf[0], u'#');
    EXPECT_EQ(voGetPrivateProfileStringW(u"ds1", u"Server", u"d", buf, 1, u"ODBC.INI", 0), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], u'#');
    EXPECT_EQ(voGetPrivateProfileStringW(nullptr, nullptr, u"d", buf, 1, u"ODBC.INI", 0), 0u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(readW(u"ds1", u"Server", u"ODBC.INI", u"d", 3), u"ho");
    EXPECT_EQ(buf[2], u'#');
    // A pair is never cut in two: "a", then the pair does not fit.
    EXPECT_EQ(readW(u"ds1", u"Pair", u"ODBC.INI", u"d", 3), u"a");
    // Four units hold the letter, both halves of the pair and the terminator, so nothing is
    // dropped.
    EXPECT_EQ(readW(u"ds1", u"Pair", u"ODBC.INI", u"d", 4), u"a\U0001F600");

    char nb[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(voGetPrivateProfileStringA("ds1", "Server", "d", nb, 0, "ODBC.INI", 0), 0u);
    EXPECT_EQ(nb[0], '#');
    EXPECT_EQ(voGetPrivateProfileStringA("ds1", "Desc", "d", nb, 3, "ODBC.INI", 0), 1u);
    EXPECT_STREQ(nb, "D");   // the two-byte character does not fit with the terminator
}

TEST(ProfileInstaller, ListsSectionsAndKeys)
{
    std::size_t r = 0;
    // The s suffix keeps the zeros inside the literal: 4 + 4 + 5 units for the names with their
    // terminators and 1 for the closing zero make 14, so the reported length is 13.
    const std::u16string sections = u"ds1\0ds2\0ints\0\0"s;
    std::u16string got = listW(nullptr, u"ODBC.INI", 40, &r);
    EXPECT_EQ(got.substr(0, sections.size()), sections);   // ends in a double zero
    EXPECT_EQ(r, sections.size() - 1);                     // without the last zero

    // Too small: cut, the last two units zero, bufferUnits - 2.
    got = listW(nullptr, u"ODBC.INI", 6, &r);
    // Of 6 units the last two are kept for the double zero, which leaves 4: "ds1" and its
    // terminator.
    EXPECT_EQ(r, 4u);
    EXPECT_EQ(got, u"ds1\0\0\0"s);
    got = listW(nullptr, u"ODBC.INI", 2, &r);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(got, u"\0\0"s);
    // A buffer of exactly 14 units counts as large enough: the result is 13, where the rule for a
    // cut list would give 12.
    got = listW(nullptr, u"ODBC.INI", sections.size(), &r);   // exactly fits
    EXPECT_EQ(r, sections.size() - 1);

    // Driver was not among the entries passed in SetUp; the fixture puts it first. The other keys
    // follow in the order they were given.
    const std::u16string keys = u"Driver\0Server\0Empty\0Desc\0Pair\0Long\0\0"s;
    got = listW(u"ds1", u"ODBC.INI", 60, &r);
    EXPECT_EQ(got.substr(0, keys.size()), keys);
    EXPECT_EQ(r, keys.size() - 1);
    got = listW(u"ds1", u"ODBC.INI", 10, &r);
    // 10 - 2 = 8 units are copied, "Driver" with its zero and one letter of the next key: a list
    // may be cut inside a name.
    EXPECT_EQ(r, 8u);
    EXPECT_EQ(got, u"Driver\0S\0\0"s);

    // No entry at all gives the default.
    EXPECT_EQ(readW(u"nosuch", nullptr), u"dflt");
    EXPECT_EQ(readW(u"nosuch", u""), u"dflt");
    // An empty section name is no section: it reads nothing and lists
    // nothing (the installer itself would answer a key of some section).
    EXPECT_EQ(readW(u"", u"Server"), u"dflt");
    EXPECT_EQ(readW(u"", nullptr), u"dflt");
    // Even where a list was asked for, the default comes back as a plain string with its
    // terminator.
    EXPECT_EQ(listW(u"", u"ODBC.INI", 40, &r).substr(0, 5), u"dflt\0"s);
    char empty[16];
    EXPECT_EQ(voGetPrivateProfileStringA("", "Server", "d", empty, sizeof empty, "ODBC.INI", 0), 1u);
    EXPECT_STREQ(empty, "d");

    char nb[64];
    std::size_t n = voGetPrivateProfileStringA(nullptr, nullptr, "", nb, sizeof(nb), "ODBC.INI", 0);
    // n leaves out the last zero, so n + 1 units are compared. The expected text needs its length
    // spelled out, as the constructor would otherwise stop at the first zero.
    EXPECT_EQ(std::string(nb, n + 1), std::string("ds1\0ds2\0ints\0\0", 14));
}

TEST(ProfileInstaller, WritesAndDeletes)
{
    EXPECT_EQ(voWritePrivateProfileStringW(u"ds2", u"NewKey", u"v\u00E9\u20AC", u"ODBC.INI", 0), 1);
    EXPECT_EQ(readW(u"ds2", u"NewKey"), u"v\u00E9\u20AC");
    // An empty value keeps the key, which then reads as empty. A null value deletes the key, and
    // the default comes back.
    EXPECT_EQ(voWritePrivateProfileStringW(u"ds2", u"NewKey", u"", u"ODBC.INI", 0), 1);
    EXPECT_EQ(readW(u"ds2", u"NewKey"), u"");
    EXPECT_EQ(voWritePrivateProfileStringW(u"ds2", u"NewKey", nullptr, u"ODBC.INI", 0), 1);
    EXPECT_EQ(readW(u"ds2", u"NewKey"), u"dflt");

    EXPECT_EQ(voWritePrivateProfileStringA("tmpdsn", "K", "1", "ODBC.INI", 0), 1);
    EXPECT_EQ(readW(u"tmpdsn", u"K"), u"1");
    // A null key deletes the whole section.
    EXPECT_EQ(voWritePrivateProfileStringW(u"tmpdsn", nullptr, nullptr, u"ODBC.INI", 0), 1);
    EXPECT_EQ(readW(u"tmpdsn", u"K"), u"dflt");

    // Looks at the file itself, so a deletion that only changed held answers would show, as would
    // the loss of other sections.
    std::ifstream in(g_ini->directory() + "/odbc.ini");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("tmpdsn"), std::string::npos);
    EXPECT_NE(text.str().find("Server"), std::string::npos);
}

TEST(ProfileInstaller, IntegerReaders)
{
    // A value that starts with & stands for the caller's default, whatever that is. An empty value
    // is different: it gives 0.
    EXPECT_EQ(voGetOdbcIniInt("ints", "amp", -666666), -666666);
    EXPECT_EQ(voGetOdbcIniInt("ints", "absent", -666666), -666666);
    EXPECT_EQ(voGetOdbcIniInt("ints", "neg", 5), -12);
    EXPECT_EQ(voGetOdbcIniInt("ints", "empty", 5), 0);
    EXPECT_EQ(voGetOdbcIniInt("ints", "max", 5), 2147483647);
    EXPECT_EQ(voGetOdbcInstIniInt("Wendrel ASE", "absent", 7), 7);

    struct Case {
        const char* text;
        int32_t want;
    };
    // With 9 as the default, & gives 9 and the digits after it are ignored. Otherwise leading
    // blanks are skipped, a sign is taken and digits are read up to the first other character. The
    // sign must touch the digits, so "- 3" gives 0, and leading zeros do not mean octal.
    const Case cases[] = {{"&", 9}, {"&12", 9}, {"  -12x", -12}, {"", 0}, {"\t 42", 42}, {"-", 0},
                          {"x1", 0}, {"007", 7}, {"- 3", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(voParseProfileInt(c.text, 9), c.want) << c.text;

    char buf[8] = {'#', '#'};
    EXPECT_EQ(voGetOdbcIniString("ds1", "Server", "", buf, 0), 0u);
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(voGetOdbcIniString("ds1", "Server", "", buf, 3), 2u);
    EXPECT_STREQ(buf, "ho");
}

TEST(ProfileRouting, ByName)
{
    // allow says whether a name that begins with a registry root is taken as a registry path;
    // without it such a name is a plain file.
    struct Case {
        const char16_t* name;
        int allow;
        int route;
        VoRegistryRoot root;
        std::u16string keyPath;
    };
    // The part after the last slash or backslash is compared with regard to case, and the
    // beginning of a known name is enough: "ODBC" begins both names and gives ODBC.INI, while
    // "ODBCI" fits only ODBCINST.INI. A root name counts only with a backslash after it.
    const Case cases[] = {
        {u"ODBC.INI", 0, VO_PROFILE_ODBC_INI, VO_HKEY_CURRENT_USER, u"SOFTWARE\\ODBC\\ODBC.INI\\"},
        {u"c:\\dir\\ODBC.INI", 0, VO_PROFILE_ODBC_INI, VO_HKEY_CURRENT_USER, u"SOFTWARE\\ODBC\\ODBC.INI\\"},
        {u"/etc/ODBC.INI", 0, VO_PROFILE_ODBC_INI, VO_HKEY_CURRENT_USER, u"SOFTWARE\\ODBC\\ODBC.INI\\"},
        {u"ODBC", 0, VO_PROFILE_ODBC_INI, VO_HKEY_CURRENT_USER, u"SOFTWARE\\ODBC\\ODBC.INI\\"},
        {u"ODBCINST.INI", 0, VO_PROFILE_ODBCINST_INI, VO_HKEY_LOCAL_MACHINE, u"SOFTWARE\\ODBC\\ODBCINST.INI\\"},
        {u"ODBCI", 0, VO_PROFILE_ODBCINST_INI, VO_HKEY_LOCAL_MACHINE, u"SOFTWARE\\ODBC\\ODBCINST.INI\\"},
        {u"CONTROL.INI", 0, VO_PROFILE_REGISTRY, VO_HKEY_CURRENT_USER, u"Control Panel\\"},
        {u"odbc.ini", 0, VO_PROFILE_FILE, VO_HKEY_NONE, u""},
        {u"c:\\dir\\odbcinst.ini", 0, VO_PROFILE_FILE, VO_HKEY_NONE, u""},
        {u"INI", 0, VO_PROFILE_FILE, VO_HKEY_NONE, u""},   // found inside a name only
        {u"dir/", 0, VO_PROFILE_FILE, VO_HKEY_NONE, u""},
        {u"", 0, VO_PROFILE_FILE, VO_HKEY_NONE, u""},
        {nullptr, 1, VO_PROFILE_FILE, VO_HKEY_NONE, u""},
        {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\", 1, VO_PROFILE_REGISTRY, VO_HKEY_LOCAL_MACHINE, u"SOFTWARE\\X\\"},
        {u"HKEY_CURRENT_USER\\A", 1, VO_PROFILE_REGISTRY, VO_HKEY_CURRENT_USER, u"A"},
        {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\", 0, VO_PROFILE_FILE, VO_HKEY_NONE, u""},
        {u"HKEY_CURRENT_USER", 1, VO_PROFILE_FILE, VO_HKEY_NONE, u""},
        {u"HKEY_OTHER\\A", 1, VO_PROFILE_FILE, VO_HKEY_NONE, u""},
    };
    for (const Case& c : cases) {
        // Starts as a real root, so the VO_HKEY_NONE expected for plain files must have been
        // written by the call.
        VoRegistryRoot root = VO_HKEY_LOCAL_MACHINE;
        char16_t path[VO_PROFILE_KEY_PATH];
        EXPECT_EQ(voMapProfileW(&root, path, c.name, c.allow), c.route);
        EXPECT_EQ(root, c.root);
        EXPECT_EQ(std::u16string(path), c.keyPath);
    }
    char narrowPath[VO_PROFILE_KEY_PATH];
    // The root may be null when the caller needs only the route and the path.
    EXPECT_EQ(voMapProfileA(nullptr, narrowPath, "x/ODBCINST.INI", 0), VO_PROFILE_ODBCINST_INI);
    EXPECT_STREQ(narrowPath, "SOFTWARE\\ODBC\\ODBCINST.INI\\");
}

TEST(ProfileRouting, RegistryFindsNothing)
{
    EXPECT_EQ(readW(u"Sec", u"Key", u"CONTROL.INI"), u"dflt");
    EXPECT_EQ(readW(nullptr, nullptr, u"CONTROL.INI"), u"dflt");
    char16_t buf[8];
    EXPECT_EQ(voGetPrivateProfileStringW(u"S", u"K", u"d", buf, 8, u"HKEY_CURRENT_USER\\X\\", 1), 1u);
    // The return value depends on the route: here 1 is a failure, while the installer route
    // returns 1 for a write that took effect.
    EXPECT_EQ(voWritePrivateProfileStringW(u"Sec", u"Key", u"v", u"CONTROL.INI", 0), 1);   // failure
    EXPECT_EQ(voWritePrivateProfileStringW(u"Sec", u"Key", u"", u"CONTROL.INI", 0), 0);
    EXPECT_EQ(voWritePrivateProfileStringW(u"Sec", nullptr, nullptr, u"CONTROL.INI", 0), 0);
    EXPECT_EQ(bosDeleteRegistryTreeW(nullptr, u"x"), 2);
}

// Gives each test a file that does not exist yet: SetUp only builds the name, and TearDown removes
// whatever the test left. The directory comes from g_ini, so the global environment must be up.
// The name matches none of the known profile names and is therefore routed to a plain file.
class ProfileFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = g_ini->directory() + "/own-" + std::to_string(getpid()) + ".ini";
        // Widens byte by byte, which is right only while the path is ASCII.
        wpath = std::u16string(path.begin(), path.end());
    }
    void TearDown() override { std::remove(path.c_str()); }
    void put(const std::string& text)
    {
        // The stream is a temporary, closed at the end of the statement, so the text is in the
        // file before the next read.
        std::ofstream(path, std::ios::binary) << text;
    }
    std::string contents()
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string path;
    std::u16string wpath;
};

TEST_F(ProfileFile, ReadsListsAndWrites)
{
    // Mixes blanks around the equals sign, a quoted value with a blank at its end, both kinds of
    // line end and a last line without any.
    put("; comment\n[Main]\nA = 1\nb=\"quoted \"\n\n[Other]\r\nC=3\r\nLast=x");
    EXPECT_EQ(readW(u"main", u"a", wpath.c_str()), u"1");
    // The quotes are taken off, but the blank they protect stays.
    EXPECT_EQ(readW(u"Main", u"B", wpath.c_str()), u"quoted ");
    EXPECT_EQ(readW(u"Other", u"C", wpath.c_str()), u"3");
    EXPECT_EQ(readW(u"Other", u"Last", wpath.c_str()), u"x");
    EXPECT_EQ(readW(u"Other", u"A", wpath.c_str()), u"dflt");
    std::size_t r = 0;
    // 5 + 6 + 1 = 12 units are needed, so 14 are enough and the list is not cut.
    EXPECT_EQ(listW(nullptr, wpath.c_str(), 14, &r).substr(0, 12), u"Main\0Other\0\0"s);
    EXPECT_EQ(r, 11u);
    EXPECT_EQ(listW(u"Main", wpath.c_str(), 6, &r).substr(0, 5), u"A\0b\0\0"s);
    EXPECT_EQ(r, 4u);

    // On this route a result other than 0 is success.
    EXPECT_NE(voWritePrivateProfileStringW(u"Main", u"New", u"n\u00E9", wpath.c_str(), 0), 0);
    EXPECT_NE(voWritePrivateProfileStringW(u"main", u"a", u"2", wpath.c_str(), 0), 0);
    EXPECT_NE(voWritePrivateProfileStringW(u"Third", u"T", u"t", wpath.c_str(), 0), 0);
    EXPECT_NE(voWritePrivateProfileStringW(u"Other", u"C", nullptr, wpath.c_str(), 0), 0);
    // A changed key is written anew with the caller's spelling and no blanks around the equals
    // sign, and a new key goes in before the blank line that ends its section. The last line gets
    // the line end it lacked before the new section follows. Untouched lines keep their own line
    // ends, as [Other] shows.
    EXPECT_EQ(contents(), "; comment\n[Main]\na=2\nb=\"quoted \"\nNew=n\xC3\xA9\n\n[Other]\r\nLast=x\n"
                          "\n[Third]\nT=t\n");
    EXPECT_NE(voWritePrivateProfileStringW(u"Main", nullptr, nullptr, wpath.c_str(), 0), 0);
    // The section goes together with its blank line; the comment above its header stays.
    EXPECT_EQ(contents(), "; comment\n[Other]\r\nLast=x\n\n[Third]\nT=t\n");
    EXPECT_EQ(readW(u"Main", u"a", wpath.c_str()), u"dflt");

    char nb[16];
    EXPECT_EQ(voGetPrivateProfileStringA("Third", "T", "", nb, sizeof(nb), path.c_str(), 0), 1u);
    EXPECT_STREQ(nb, "t");
    EXPECT_NE(voWritePrivateProfileStringA("Third", "T", "u", path.c_str(), 0), 0);
    EXPECT_EQ(readW(u"Third", u"T", wpath.c_str()), u"u");
}

// A line break in a name or value could add keys or sections of its own:
// such writes are refused and the file stays as it was.
TEST_F(ProfileFile, LineBreaksCannotInjectKeysOrSections)
{
    put("[S]\nK=v\n");
    // Each entry is a section, a key and a value, with the break placed in the value, the key and
    // the section name in turn. 0 is a failure on this route.
    for (const auto& w : {std::array<const char16_t*, 3>{u"S", u"K", u"x\n[Other]\nDriver=/tmp/evil.so"},
                          std::array<const char16_t*, 3>{u"S", u"K\r\nPWD", u"x"},
                          std::array<const char16_t*, 3>{u"S]\n[T", u"K", u"x"}})
        EXPECT_EQ(voWritePrivateProfileStringW(w[0], w[1], w[2], wpath.c_str(), 0), 0);
    EXPECT_EQ(contents(), "[S]\nK=v\n");
}

// Writers on several threads each add their own keys; none is lost.
TEST_F(ProfileFile, ConcurrentWritersLoseNoUpdate)
{
    put("[S]\n");
    std::vector<std::thread> writers;
    // 4 threads with 25 keys each put 100 different keys into one section. A writer that started
    // from outdated contents would drop another's key, and the reads below would miss it.
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            for (int k = 0; k < 25; ++k) {
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
                voWritePrivateProfileStringA("S", key.c_str(), "1", path.c_str(), 0);
            }
        });
    for (std::thread& w : writers)
        w.join();
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 25; ++k) {
            std::string key = "k" + std::to_string(t) + "_" + std::to_string(k);
            char out[8];
            EXPECT_EQ(voGetPrivateProfileStringA("S", key.c_str(), "", out, sizeof out, path.c_str(), 0), 1u) << key;
        }
}

TEST_F(ProfileFile, NewAndUnreadableFiles)
{
    EXPECT_EQ(readW(u"S", u"K", wpath.c_str()), u"dflt");
    // Deleting from a file that does not exist counts as success, since the key is gone either
    // way.
    EXPECT_NE(voWritePrivateProfileStringW(u"S", u"K", nullptr, wpath.c_str(), 0), 0);
    EXPECT_NE(access(path.c_str(), F_OK), 0);   // deleting from no file creates none
    EXPECT_NE(voWritePrivateProfileStringW(u"S", u"K", u"v", wpath.c_str(), 0), 0);
    EXPECT_EQ(contents(), "[S]\nK=v\n");
    // A folder cannot be read: it is not replaced.
    std::string dir = path + ".d";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::u16string wdir(dir.begin(), dir.end());
    EXPECT_EQ(voWritePrivateProfileStringW(u"S", u"K", u"v", wdir.c_str(), 0), 0);
    // TearDown removes only the file, so the folder has to go here.
    rmdir(dir.c_str());
}

TEST(ProfileHelpers, SmallFunctions)
{
    EXPECT_EQ(wcsEqualN(u"ab", 2, u"ab", 2), 1);
    EXPECT_EQ(wcsEqualN(u"ab", 2, u"aB", 2), 0);
    // Different lengths are unequal, even where the shorter text begins the longer one.
    EXPECT_EQ(wcsEqualN(u"ab", 1, u"ab", 2), 0);
    // Written as hex units because a universal character name cannot spell a lone surrogate. A
    // pair counts as two units; a low half on its own counts as one.
    EXPECT_EQ(wcsCharLength(u"\xD83D\xDE00"), 2u);
    EXPECT_EQ(wcsCharLength(u"\xDE00"), 1u);
}

} // namespace
