// The trace settings of the "ODBC" section, and a trace library of the
// tests' own loaded into a context: version check, log, data lines and the
// transaction identifier with its lengths bounded.
#include "base/diag/BaseTrace.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Filled by the environment below before the first test runs, and owned by it.
OdbcIniFixture* g_ini = nullptr;

// The installer reads its files once per process: they are written first.
class IniEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_ini = new OdbcIniFixture("/nonexistent/libdrv.so");
        // "2x" checks that the trace level is taken from the first character. TraceOptions is left
        // out on purpose, so that its default applies.
        g_ini->addDataSource("ODBC", {"Trace = 2x", "TraceFile = /tmp/trace.log", "TraceDll = /opt/trace.so"});
        ASSERT_TRUE(g_ini->ready());
    }
    void TearDown() override
    {
        delete g_ini;
        g_ini = nullptr;
    }
};

// Registration happens during static initialization, ahead of the test run. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
const ::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new IniEnvironment);

std::string library(int version)
{
    return std::string(WDASE_BINARY_DIR) + "/tests/support/tracelib/libwdase_test_trace" + std::to_string(version) +
           ".so";
}

// A missing file gives an empty list, which fails the comparison instead of stopping the test.
std::vector<std::string> lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

class BaseTrace : public ::testing::Test {
protected:
    // The process number keeps test processes that run side by side from writing to one log.
    void SetUp() override { log = g_ini->directory() + "/trace-" + std::to_string(getpid()) + ".log"; }
    void TearDown() override
    {
        // Also runs after a test that has already unloaded the library or was refused it, so a
        // repeated unload must do no harm.
        baseUnloadTraceDll(&context);
        std::remove(log.c_str());
    }
    int enable(int version)
    {
        std::string lib = library(version);
        return baseEnableTrace(&context, 2, log.c_str(), static_cast<int32_t>(log.size()), lib.c_str(),
                               static_cast<int32_t>(lib.size()));
    }
    BaseTraceContext context;
    std::string log;
};

TEST_F(BaseTrace, SettingsReadTheFirstCharacterAndDefaultTheOptions)
{
    baseReadTraceSettings();
    BaseTraceSettings s = baseTraceSettings();
    EXPECT_EQ(s.trace, 2);
    EXPECT_EQ(s.options, 3);  // absent, with Trace 2
    EXPECT_STREQ(s.file, "/tmp/trace.log");
    EXPECT_STREQ(s.library, "/opt/trace.so");
}

TEST_F(BaseTrace, LibraryLoadsOnlyWithARecentVersion)
{
    // Refusing the old version is not reported as a failure: the result is 0, and tracingOn and
    // entries show that nothing was loaded. The same context can then take version 1000.
    ASSERT_EQ(enable(999), 0);
    EXPECT_EQ(context.tracingOn, 0);
    EXPECT_EQ(context.entries, nullptr);
    ASSERT_EQ(enable(1000), 0);
    EXPECT_EQ(context.tracingOn, 1);
    ASSERT_NE(context.entries, nullptr);
    EXPECT_NE(context.entries->traceData, nullptr);
    EXPECT_EQ(context.entries->traceInit, nullptr);  // not in this library
    // Names outside 1 to 260 bytes are refused.
    std::string tooLong(261, 'x');
    // One byte over the limit of 260 gives 1, as does the null context on the next line.
    EXPECT_EQ(baseSetTraceDll(&context, tooLong.c_str(), 261, "x", 1), 1);
    EXPECT_EQ(baseEnableTrace(nullptr, 2, "a", 1, "b", 1), 1);
}

TEST_F(BaseTrace, TransactionIdentifierLines)
{
    BaseXid none{};
    EXPECT_EQ(baseTraceXid(&context, "xa_start", &none), 1);  // tracing off
    ASSERT_EQ(enable(1000), 0);
    BaseXid xid{};
    xid.formatID = 7;
    xid.gtrid_length = 3;
    xid.bqual_length = 0;
    // Bytes with the high bit set check that they are printed as two digits, "80" and "ff", and
    // not sign-extended.
    const char bytes[] = {0x01, static_cast<char>(0x80), static_cast<char>(0xff)};
    std::memcpy(xid.data, bytes, 3);
    EXPECT_EQ(baseTraceXid(&context, "xa_start", &xid), 0);
    BaseXid hostile{};
    hostile.formatID = 1;
    hostile.gtrid_length = 100;  // more than the identifier can hold
    // The qualifier lies behind the first part in the data, so with that length out of bounds both
    // parts print as "invalid". The lengths themselves are still logged as given, 0x0064 and
    // 0x003c.
    hostile.bqual_length = 60;
    EXPECT_EQ(baseTraceXid(&context, "xa_end", &hostile), 0);
    EXPECT_EQ(baseTraceXid(&context, "xa_end", nullptr), 0);
    baseTraceEntry(&context, "xa_commit", "rmid %d", 3);
    baseTraceExit(&context, "xa_commit", "rc %d", 0);
    // The library is unloaded before its log is read, so the file is complete by then.
    baseUnloadTraceDll(&context);
    EXPECT_EQ(context.entries, nullptr);
    // The bytes are each followed by a space, hence the trailing one; a length of 0 leaves the
    // label alone. The call made while tracing was off has no line here.
    std::vector<std::string> expected = {
        "data xa_start: xid->formatID: 0x0007 (7)",
        "data xa_start: xid->gtrid_length: 0x0003 (3)",
        "data xa_start: xid->gtrid: 01 80 ff ",
        "data xa_start: xid->bqual_length: 0x0000 (0)",
        "data xa_start: xid->bqual: ",
        "data xa_end: xid->formatID: 0x0001 (1)",
        "data xa_end: xid->gtrid_length: 0x0064 (100)",
        "data xa_end: xid->gtrid: invalid",
        "data xa_end: xid->bqual_length: 0x003c (60)",
        "data xa_end: xid->bqual: invalid",
        "data xa_end: xid: NULL",
        "entry xa_commit: rmid 3",
        "exit xa_commit: rc 0",
    };
    EXPECT_EQ(lines(log), expected);
}

} // namespace
