// Run-time bound libraries: binding a library to an entry table once per
// process, the failures naming library and entry, module file names and
// paths, and environment variables.
#include "vo/os/VoEnvVar.h"
#include "vo/VoError.h"
#include "vo/os/VoLibrary.h"
#include "vo/VoResourceModule.h"
#include "vo/os/VoWinString.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Exercises the run-time library layer from the shared binding down to paths and environment
// variables. A binding takes a library name and an entry table, bindShared() finds or creates the
// mapper for that pair in a process-wide registry, and entry() then gives the address by slot. The
// Library tests share one task, acquired for the whole suite, and check failures through the error
// list of their scope. The last two tests need neither and call the helper functions directly.
const VoEntryName kMath[] = {{"cos", 0}, {"sin", 1}};
// The count must match the array, and the number beside each name is the slot that entry() is
// asked for.
const VoEntryTable kMathTable = {kMath, 2};
const VoEntryName kMathAgain[] = {{"cos", 0}};
const VoEntryTable kMathOtherTable = {kMathAgain, 1};
// The first name exists in the maths library, so the binding fails only at its second entry.
const VoEntryName kMissing[] = {{"cos", 0}, {"no_such_entry_here", 1}};
const VoEntryTable kMissingTable = {kMissing, 2};

using MathFn = double (*)(double);

// Message texts come from the build's resource library.
class Library : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The driver path is set before the task is acquired, and the single acquisition is given
        // back once in TearDownTestSuite().
        voSetResourceDriverPath(OdbcIniFixture::defaultDriverPath().c_str());
        ASSERT_EQ(voTaskAcquire(), VO_OK);
    }
    static void TearDownTestSuite() { voTaskTerm(); }
    VoErrorListScope scope;
    VoErrorList& list() { return scope.list(); }
    // An empty list gives an empty text, so a search in it fails the test and no null pointer is
    // followed.
    std::u16string lastText() { return list().peekLast() != nullptr ? list().peekLast()->getTextW() : u""; }
};

TEST_F(Library, BindingResolvesEveryEntryAndIsSharedByNameAndTable)
{
    // The registry outlives a single test, so the counts are compared with the value at the start
    // and not with zero.
    uint32_t before = voLibraryRegistryCount();
    UtlLibCallMapper first;
    UtlLibCallMapper second;
    UtlLibCallMapper other;
    for (UtlLibCallMapper* b : {&first, &second})
        ASSERT_EQ(b->setLibraryName("libm.so.6"), 0);
    first.setTable(&kMathTable);
    second.setTable(&kMathTable);
    ASSERT_EQ(first.bindShared(), 0);
    ASSERT_EQ(second.bindShared(), 0);
    // Same name and same table: both bindings share one mapper, and the registry grows by one, not
    // two.
    EXPECT_EQ(first.mapper(), second.mapper());
    EXPECT_EQ(voLibraryRegistryCount(), before + 1);
    auto cosine = reinterpret_cast<MathFn>(first.entry(0));
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_NE(first.entry(1), nullptr);
    // The table has slots 0 and 1, so slot 2 answers null.
    EXPECT_EQ(first.entry(2), nullptr);

    // Another table of the same library gets a mapper of its own.
    other.setLibraryName("libm.so.6");
    other.setTable(&kMathOtherTable);
    ASSERT_EQ(other.bindShared(), 0);
    // Both tables hold "cos", yet the table itself is part of the key, so a second mapper is
    // registered.
    EXPECT_NE(other.mapper(), first.mapper());
    EXPECT_EQ(voLibraryRegistryCount(), before + 2);
    EXPECT_TRUE(list().count() == 0 && !list().outOfMemoryPending());
}

TEST_F(Library, AMissingEntryNamesEntryAndLibraryAndFailsTheBinding)
{
    uint32_t before = voLibraryRegistryCount();
    UtlLibCallMapper b;
    b.setLibraryName("libm.so.6");
    b.setTable(&kMissingTable);
    EXPECT_EQ(b.bindShared(), 1);
    EXPECT_FALSE(b.bound());
    // A failed binding leaves no mapper in the registry, although "cos" could be found.
    EXPECT_EQ(voLibraryRegistryCount(), before);
    ASSERT_EQ(list().count(), 1u);
    EXPECT_EQ(list().peekLast()->messageNumber(), VO_MSG_ENTRY_NOT_FOUND);
    std::u16string text = lastText();
    EXPECT_NE(text.find(u"no_such_entry_here"), std::u16string::npos) << std::string(text.begin(), text.end());
    EXPECT_NE(text.find(u"libm.so.6"), std::u16string::npos);
}

TEST_F(Library, ALibraryThatCannotBeLoadedIsNamed)
{
    UtlLibCallMapper b;
    b.setLibraryName("libwdase-no-such-library.so");
    b.setTable(&kMathTable);
    EXPECT_EQ(b.bindShared(), 1);
    ASSERT_EQ(list().count(), 1u);
    EXPECT_EQ(list().peekLast()->messageNumber(), VO_MSG_LIBRARY_NOT_LOADED);
    EXPECT_NE(lastText().find(u"libwdase-no-such-library.so"), std::u16string::npos);

    // Without a name or a table nothing is tried.
    UtlLibCallMapper empty;
    EXPECT_EQ(empty.bindShared(), 1);
    // The count is still the 1 from the failed load above: a binding without name and table fails
    // without posting.
    EXPECT_EQ(list().count(), 1u);
}

TEST_F(Library, LoadingFromTheDriversFolder)
{
    // The folder is the resource library's once it is loaded.
    VoModule m = bosLoadLibraryA("libwdaseR.so", 1);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(bosGetProcAddress(m, "wdaseResLoadString"), nullptr);
    // Each successful load is paired with a free, so the wide form below loads by itself.
    bosFreeLibrary(m);
    m = bosLoadLibraryW(u"libwdaseR.so", 1);
    EXPECT_NE(m, nullptr);
    bosFreeLibrary(m);
    EXPECT_EQ(bosLoadLibraryA("libwdase-no-such-library.so", 1), nullptr);
    EXPECT_EQ(bosLoadLibraryA("", 0), nullptr);
    EXPECT_EQ(winPlatformFlag(), VO_PLATFORM_UTF16);
}

TEST_F(Library, MapperRulesOnNamesAndLoading)
{
    // Used directly, a mapper is driven in order: name, table, load, resolve. The calls below go
    // wrong at each stage in turn.
    CallMapper m;
    // The longest name allowed has exactly VO_LIBRARY_NAME_MAX characters; one more is refused.
    std::string longName(VO_LIBRARY_NAME_MAX + 1, 'x');
    EXPECT_EQ(m.setLibraryName(longName.c_str()), 1);
    EXPECT_EQ(m.setLibraryName(std::string(VO_LIBRARY_NAME_MAX, 'x').c_str()), 0);
    EXPECT_EQ(m.load(), 1);   // no table
    EXPECT_EQ(m.resolve("cos", 0), 1);   // no library
    ASSERT_EQ(m.setLibraryName("libm.so.6"), 0);
    m.setTable(&kMathTable);
    ASSERT_EQ(m.load(), 0);
    // Once loaded, a mapper refuses a second load and, on the next line, a change of name.
    EXPECT_EQ(m.load(), 1);
    EXPECT_EQ(m.setLibraryName("libc.so.6"), 1);
    // "cos" exists, but the table has only slots 0 and 1, so there is no place to store it.
    EXPECT_EQ(m.resolve("cos", 2), 1);   // slot beyond the table
}

TEST(ModulePath, SplitsAtTheLastSlash)
{
    // A file directly under the root keeps "/" as its folder, which tells it apart from a bare
    // name, whose folder is empty. Only the empty path is an error.
    struct Case {
        const char* path;
        int result;
        const char* folder;
        const char* file;
    } cases[] = {
        {"/usr/lib/libx.so", 0, "/usr/lib", "libx.so"},
        {"/libx.so", 0, "/", "libx.so"},
        {"libx.so", 0, "", "libx.so"},
        {"", 1, "", ""},
    };
    for (const Case& c : cases) {
        // The "?" shows whether an output was written: a bare name must turn the folder into an
        // empty string, not leave it alone.
        char folder[64] = "?";
        char file[64] = "?";
        EXPECT_EQ(voSplitPath(c.path, folder, file, sizeof folder), c.result) << c.path;
        if (c.result == 0) {
            EXPECT_STREQ(folder, c.folder) << c.path;
            EXPECT_STREQ(file, c.file) << c.path;
        }
    }
    char small[4];
    // "/usr/lib" needs nine characters with its terminator and the buffer has four, so the split
    // fails and does not cut the folder short.
    EXPECT_EQ(voSplitPath("/usr/lib/libx.so", small, nullptr, sizeof small), 1);

    char16_t wide[4096];
    std::size_t n = winGetModuleFileNameW(voOwnModule(), wide, 4096);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(wide[0], u'/');
    // A path that does not fit gives length 0 and an emptied buffer, never a shortened path.
    EXPECT_EQ(winGetModuleFileNameW(voOwnModule(), wide, 2), 0u);
    EXPECT_EQ(wide[0], 0);
    // "cos" belongs to the maths library, so a lookup in the module's own entries must not find
    // it.
    EXPECT_EQ(bosGetProcAddress(voOwnModule(), "cos"), nullptr);
}

TEST(EnvironmentVariable, SetNonEmptyAndFittingValuesOnly)
{
    setenv("VO_LIBRARY_TEST_VAR", "value", 1);
    setenv("VO_LIBRARY_TEST_EMPTY", "", 1);
    unsetenv("VO_LIBRARY_TEST_UNSET");
    // The buffer starts non-empty so that the check after the empty variable proves it was
    // cleared.
    char buffer[16] = "x";
    EXPECT_EQ(bosGetEnvA("VO_LIBRARY_TEST_VAR", buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "value");
    // A variable set to nothing gets the same null answer as one that is not set.
    EXPECT_EQ(bosGetEnvA("VO_LIBRARY_TEST_EMPTY", buffer, sizeof buffer), nullptr);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(bosGetEnvA("VO_LIBRARY_TEST_UNSET", buffer, sizeof buffer), nullptr);
    EXPECT_EQ(bosGetEnvA("VO_LIBRARY_TEST_VAR", buffer, 5), nullptr);   // no room for the terminator

    char16_t wide[16] = u"x";
    EXPECT_EQ(bosGetEnvW(u"VO_LIBRARY_TEST_VAR", wide, 16), wide);
    EXPECT_EQ(std::u16string(wide), u"value");
    EXPECT_EQ(bosGetEnvW(u"VO_LIBRARY_TEST_UNSET", wide, 16), nullptr);
    // The wide size counts characters: "value" needs six with its terminator, and three are
    // offered.
    EXPECT_EQ(bosGetEnvW(u"VO_LIBRARY_TEST_VAR", wide, 3), nullptr);
    // The environment belongs to the whole process, so the variables are removed for the tests
    // that follow.
    unsetenv("VO_LIBRARY_TEST_VAR");
    unsetenv("VO_LIBRARY_TEST_EMPTY");
}

} // namespace
