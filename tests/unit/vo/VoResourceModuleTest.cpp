// The companion resource library: its name beside a driver file, the
// reference count, texts read from a module and from the process-wide
// library, and the message texts of posted errors coming from it.
#include "vo/VoError.h"
#include "vo/VoResourceModule.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string builtResourceLibrary()
{
    return OdbcIniFixture::buildDir() + "/libwdaseR.so";
}

// A folder holding a copy of the resource library under the name a driver
// file "libx.so" (or another stem) would look for.
class ResourceFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/vo-resource-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    void place(const std::string& name) { fs::copy_file(builtResourceLibrary(), dir + "/" + name); }
    std::string dir;
};

std::u16string textOf(VoModule module, uint32_t id)
{
    char16_t buffer[VO_RESOURCE_STRING_UNITS];
    std::size_t n = winLoadStringW(module, id, buffer, VO_RESOURCE_STRING_UNITS);
    EXPECT_EQ(std::u16string(buffer).size(), n);
    return buffer;
}

TEST_F(ResourceFolder, CompanionBesideTheDriverIsCountedAndFreedAtZero)
{
    place("libxR.so");
    VoModule handle = nullptr;
    int32_t count = 0;
    std::string driver = dir + "/libx.so";
    ASSERT_EQ(voLoadResourceModuleFromPath(driver.c_str(), 0, &handle, &count), 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(textOf(handle, 20101), u"Adaptive Server Enterprise");
    EXPECT_EQ(textOf(handle, 5), u"01006");
    EXPECT_EQ(textOf(handle, 4711), u"");

    // Twice loaded and freed once: still there.
    VoModule same = handle;
    ASSERT_EQ(voLoadResourceModuleFromPath(driver.c_str(), 0, &handle, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(handle, same);
    EXPECT_EQ(voFreeResourceModule(&handle, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(textOf(handle, 20101), u"Adaptive Server Enterprise");
    EXPECT_EQ(voFreeResourceModule(&handle, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(voFreeResourceModule(&handle, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(ResourceFolder, NamesThatFindNothing)
{
    place("libxR.so");
    place("libR.so");
    VoModule handle = nullptr;
    int32_t count = 0;
    struct Case {
        std::string driver;
        int drop;
        int result;
    } cases[] = {
        {dir + "/libx", 0, 1},            // no extension
        {dir + "/liby.so", 0, 1},         // no companion of that name anywhere
        {dir + "/libx.so", 1, 0},         // the character before the dot goes too: libR.so
        {"", 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voLoadResourceModuleFromPath(c.driver.c_str(), c.drop, &handle, &count), c.result) << c.driver;
        EXPECT_EQ(count, c.result == 0 ? 1 : 0) << c.driver;
        voFreeResourceModule(&handle, &count);
    }

    // A file of that name that is not a resource library is not taken.
    fs::copy_file("/bin/true", dir + "/libzR.so");
    std::string notOurs = dir + "/libz.so";
    EXPECT_EQ(voLoadResourceModuleFromPath(notOurs.c_str(), 0, &handle, &count), 1);
}

TEST(ProcessResource, TextsAndPostedMessagesComeFromTheLoadedLibrary)
{
    char narrow[VO_RESOURCE_STRING_UNITS] = "x";
    char16_t wide[VO_RESOURCE_STRING_UNITS] = u"x";
    voSetResourceDriverPath(OdbcIniFixture::defaultDriverPath().c_str());
    int32_t before = voResourceReferences();
    ASSERT_EQ(voTaskAcquire(), VO_OK);
    EXPECT_EQ(voResourceReferences(), before + 1);
    EXPECT_TRUE(voResourceLoaded());
    EXPECT_NE(voResourceModule(), voOwnModule());

    EXPECT_EQ(winLoadResourceStringW(wide, 20101), 26u);
    EXPECT_EQ(std::u16string(wide), u"Adaptive Server Enterprise");
    EXPECT_EQ(winLoadResourceStringA(narrow, 20101), 26u);
    EXPECT_STREQ(narrow, "Adaptive Server Enterprise");
    EXPECT_EQ(winLoadResourceStringA(narrow, 4711), 0u);
    EXPECT_STREQ(narrow, "");

    {
        VoErrorListScope scope;
        voPostError(2733)->addParam("libq.so");
        EXPECT_EQ(std::u16string(voLastError()->getTextW()), u"The library libq.so could not be loaded");
    }
    voTaskTerm();
    EXPECT_EQ(voResourceReferences(), before);
    if (before == 0) {
        EXPECT_FALSE(voResourceLoaded());
        EXPECT_EQ(voResourceModule(), voOwnModule());
        EXPECT_EQ(winLoadResourceStringW(wide, 20101), 0u);
    }
}

} // namespace
