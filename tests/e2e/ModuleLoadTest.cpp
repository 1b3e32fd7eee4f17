// Loading and unloading the driver module with dlopen: each load appends
// one "--- " line with the time to the file VO_ASSERTS_FILE names, and a
// reloaded module starts afresh.
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <sql.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

using AllocFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
using FreeFn = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);

std::string tempFile()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/wdase-asserts-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0)
        close(fd);
    return path;
}

std::vector<std::string> lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Loads the module, allocates and frees an environment and a connection
// through its own exports, and unloads it again.
void loadUseUnload(const std::string& driver)
{
    void* h = dlopen(driver.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto alloc = reinterpret_cast<AllocFn>(dlsym(h, "SQLAllocHandle"));
    auto release = reinterpret_cast<FreeFn>(dlsym(h, "SQLFreeHandle"));
    ASSERT_NE(alloc, nullptr);
    ASSERT_NE(release, nullptr);
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
    EXPECT_EQ(alloc(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    EXPECT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(release(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(release(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(dlclose(h), 0);
    // Nothing pins the module: after the last close it is gone.
    void* again = dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(again, nullptr) << "the module stayed loaded after dlclose";
    if (again != nullptr)
        dlclose(again);
}

TEST(ModuleLoad, EachLoadAppendsOneTimeLine)
{
    std::string file = tempFile();
    setenv("VO_ASSERTS_FILE", file.c_str(), 1);
    loadUseUnload(OdbcIniFixture::defaultDriverPath());
    loadUseUnload(OdbcIniFixture::defaultDriverPath());
    unsetenv("VO_ASSERTS_FILE");

    std::vector<std::string> got = lines(file);
    std::remove(file.c_str());
    ASSERT_EQ(got.size(), 2u);
    std::regex line(R"(--- (Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})");
    for (const std::string& l : got)
        EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST(ModuleLoad, UnusableFileNameIsIgnored)
{
    for (const char* name : {"", "/nonexistent-dir/asserts.txt"}) {
        setenv("VO_ASSERTS_FILE", name, 1);
        loadUseUnload(OdbcIniFixture::defaultDriverPath());
    }
    unsetenv("VO_ASSERTS_FILE");
}

} // namespace
