// The resource library: texts and SQLSTATE strings by number, and the
// generator's refusal of malformed message files.
#include "res/wdaseR.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

// Loads the built resource library at run time and checks its lookups by number, then runs the
// message generator as a separate program on small input files. The fixture opens the library and
// resolves its entry points before each test, and closes it afterwards, so the function pointers
// and the texts they return are usable only within one test. The tests rest on one numbering rule:
// the default text of error index n is number n + 149. The generator test needs no library and
// judges by exit status alone.
class Resource : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW makes an unresolved symbol fail here rather than at a later call.
        lib = dlopen((OdbcIniFixture::buildDir() + "/libwdaseR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        text = reinterpret_cast<decltype(text)>(dlsym(lib, WDASE_RES_SYM_TEXT));
        load = reinterpret_cast<decltype(load)>(dlsym(lib, WDASE_RES_SYM_LOAD));
        state = reinterpret_cast<decltype(state)>(dlsym(lib, WDASE_RES_SYM_SQLSTATE));
        auto version = reinterpret_cast<int (*)()>(dlsym(lib, WDASE_RES_SYM_VERSION));
        // A fatal failure leaves SetUp, so a null version pointer is not called below.
        ASSERT_TRUE(text && load && state && version);
        EXPECT_EQ(version(), WDASE_RES_API_VERSION);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed, and lib is then still null.
        if (lib != nullptr)
            dlclose(lib);
    }
    std::u16string string(unsigned n)
    {
        size_t units = 0;
        const char16_t* t = text(n, &units);
        // The marker turns a missing number into an ordinary mismatch, as a std::u16string cannot
        // be built from null.
        return t != nullptr ? std::u16string(t, units) : u"<missing>";
    }
    void* lib = nullptr;
    const char16_t* (*text)(unsigned, size_t*) = nullptr;
    int (*load)(unsigned, char16_t*, int) = nullptr;
    const char16_t* (*state)(unsigned) = nullptr;
};

TEST_F(Resource, TextsAndStatesByNumber)
{
    EXPECT_EQ(string(20101), u"Adaptive Server Enterprise");
    struct Case {
        unsigned id;
        const char16_t* state;
    } cases[] = {{4, u"01004"}, {21, u"08001"}, {27, u"08S01"}, {60, u"HY000"}, {61, u"HY001"},
                 {102, u"HYC00"}, {103, u"HYT00"}, {112, u"IM009"}};
    for (const Case& c : cases) {
        ASSERT_NE(state(c.id), nullptr) << c.id;
        EXPECT_EQ(std::u16string(state(c.id)), c.state) << c.id;
        EXPECT_NE(string(c.id + 149), u"<missing>") << c.id;
    }
    // 102 + 149 = 251, the text of HYC00 in the table above.
    EXPECT_EQ(string(102 + 149), u"Optional feature not implemented");
    EXPECT_EQ(state(0), nullptr);
    // 20101 has a text but is no error index.
    EXPECT_EQ(state(20101), nullptr);
    EXPECT_EQ(string(4000000000u), u"<missing>");
}

// Each SQLSTATE has one error index, and an index's default text is the
// text of its SQLSTATE: division by zero is index 39 (where the server's
// message 3607 is mapped), numeric overflow index 34 (message 3606).
TEST_F(Resource, EachStateHasOneIndexWhoseTextNamesIt)
{
    std::map<std::u16string, unsigned> seen;
    for (unsigned id = 1; id < 149; ++id) {
        const char16_t* s = state(id);
        // Indexes may have gaps; only those with a state need a text.
        if (s == nullptr)
            continue;
        // On a duplicate, emplace keeps the first entry, so the failure names both ids.
        auto [at, added] = seen.emplace(s, id);
        EXPECT_TRUE(added) << "ids " << at->second << " and " << id << " share a SQLSTATE";
        EXPECT_NE(string(id + 149), u"<missing>") << id;
    }
    struct Case {
        unsigned id;
        const char16_t* state;
        const char16_t* text;
    } cases[] = {{34, u"22003", u"Numeric value out of range"}, {37, u"22008", u"Datetime field overflow"},
                 {39, u"22012", u"Division by zero"},           {40, u"22015", u"Interval field overflow"}};
    for (const Case& c : cases) {
        ASSERT_NE(state(c.id), nullptr) << c.id;
        EXPECT_EQ(std::u16string(state(c.id)), c.state) << c.id;
        EXPECT_EQ(string(c.id + 149), c.text) << c.id;
    }
}

TEST_F(Resource, LoadStringCutsToTheBuffer)
{
    char16_t buffer[9] = {u'x'};
    // Nine units hold eight characters and the terminator; the result leaves the terminator out.
    EXPECT_EQ(load(20101, buffer, 9), 8);
    EXPECT_EQ(std::u16string(buffer), u"Adaptive");
    EXPECT_EQ(load(3999999999u, buffer, 9), 0);
    // The buffer still held "Adaptive", so an unknown number must empty it.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(load(20101, buffer, 0), 0);
}

// Runs the generator over one message file; true when it succeeds.
bool generate(const std::string& messages)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char dir[] = "/tmp/wdase-resgen-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    std::string d = dir;
    FILE* f = std::fopen((d + "/m.txt").c_str(), "w");
    std::fputs(messages.c_str(), f);
    std::fclose(f);
    f = std::fopen((d + "/s.txt").c_str(), "w");
    // Index 60 is taken here, which the clash case below relies on.
    std::fputs("60\tHY000\n", f);
    std::fclose(f);
    std::string cmd = std::string(WDASE_RESGEN) + " " + d + "/out.cpp " + d + "/s.txt " + d + "/m.txt 2>/dev/null";
    bool ok = std::system(cmd.c_str()) == 0;
    std::remove((d + "/m.txt").c_str());
    std::remove((d + "/s.txt").c_str());
    std::remove((d + "/out.cpp").c_str());
    // rmdir removes only an empty directory, so the files go first.
    rmdir(dir);
    return ok;
}

TEST(ResourceGenerator, RefusesMalformedFiles)
{
    // A well-formed file must pass, or a generator that cannot run would satisfy every refusal
    // below.
    EXPECT_TRUE(generate("# comment\n\n150\tText with \\t tab and \xC3\xA9\n"));
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"150\tone\n150\ttwo\n", "number given twice"},
        {"60\tclashes with a SQLSTATE id\n", "below 149"},
        {"150 no tab\n", "no tab"},
        {"15x\ttext\n", "bad number"},
        {"150\tbad \xC3\n", "truncated UTF-8"},
        {"150\tsurrogate \xED\xA0\x80\n", "encoded surrogate"},
        {"150\tbad escape \\q\n", "bad escape"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(generate(c.text)) << c.why;
}

} // namespace
