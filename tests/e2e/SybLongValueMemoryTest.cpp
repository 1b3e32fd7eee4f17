// A long value sent at execution (SQLPutData) through the unixODBC Driver
// Manager to the project's test server costs the driver about twice its
// size, whatever its size: the peak heap of an 8 MB and a 24 MB value are
// compared in one run, each in a child process of its own, so that the
// fixed costs cancel out. Under ASan the live heap is counted by the
// allocator's hooks (freed blocks kept in quarantine do not count);
// elsewhere the child's peak resident size is read. The stored value is
// checked on the server (its datalength) and read back whole.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer allocator's interface (its header is not installed with
// every compiler).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                              void (*onFree)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#define LONG_VALUE_HEAP_HOOKS 1
#endif

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        // Values of up to 256 MB collected at execution.
        f->addDataSource("longmemory", {address, "DefaultLongDataBuffLen = 262144"});
    });
    return *ini;
}

#ifdef LONG_VALUE_HEAP_HOOKS
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void onMalloc(const volatile void* p, std::size_t size)
{
    (void)p;
    const long long now = g_live.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

void onFree(const volatile void* p)
{
    g_live.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)));
}
#endif

// The value: letters with a quote every 1000 bytes (each one doubled in a
// literal).
std::string longValue(std::size_t size)
{
    std::string v(size, 'x');
    for (std::size_t i = 0; i < size; ++i)
        v[i] = i % 1000 == 999 ? '\'' : static_cast<char>('a' + i % 26);
    return v;
}

// The value as UTF-16 of size bytes: the same letters, half as many.
std::u16string wideValue(std::size_t size)
{
    const std::string narrow = longValue(size / 2);
    return std::u16string(narrow.begin(), narrow.end());
}

// In a child: connects, sends the value (size bytes, narrow or UTF-16) into
// the table in 1 MB pieces, its length given with SQL_LEN_DATA_AT_EXEC
// unless undeclared, and answers the peak growth in bytes (-1 on a
// failure).
long long sendAndMeasure(const std::string& table, std::size_t size, bool wide, bool undeclared)
{
    OdbcHandles h;
    if (!h.openEnvironment() || !h.connectDsn("longmemory", "sa", ""))
        return -1;
    SQLHSTMT s = h.newStatement();
    const std::string narrow = wide ? std::string() : longValue(size);
    const std::u16string utf16 = wide ? wideValue(size) : std::u16string();
    const char* value = wide ? reinterpret_cast<const char*>(utf16.data()) : narrow.data();
#ifdef LONG_VALUE_HEAP_HOOKS
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    g_peak = g_live.load();
    const long long before = g_live.load();
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const long long before = u.ru_maxrss * 1024LL;
#endif
    SQLLEN atExec = undeclared ? SQL_DATA_AT_EXEC : SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size));
    // Undeclared, no column size either: the limit is DefaultLongDataBuffLen.
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, wide ? SQL_C_WCHAR : SQL_C_CHAR, SQL_LONGVARCHAR, undeclared ? 0 : size, 0,
                     reinterpret_cast<SQLPOINTER>(1), 0, &atExec);
    SQLRETURN rc = OdbcHandles::execDirect(s, "insert into " + table + " values (?)");
    SQLPOINTER token = nullptr;
    if (rc != SQL_NEED_DATA || SQLParamData(s, &token) != SQL_NEED_DATA)
        return -1;
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < size; at += kPiece) {
        const std::size_t n = size - at < kPiece ? size - at : kPiece;
        if (!SQL_SUCCEEDED(SQLPutData(s, const_cast<char*>(value + at), static_cast<SQLLEN>(n)))) {
            std::fprintf(stderr, "SQLPutData: %s\n", OdbcHandles::states(SQL_HANDLE_STMT, s).c_str());
            return -1;
        }
    }
    if (!SQL_SUCCEEDED(SQLParamData(s, &token))) {
        std::fprintf(stderr, "SQLParamData: %s\n", OdbcHandles::states(SQL_HANDLE_STMT, s).c_str());
        return -1;
    }
#ifdef LONG_VALUE_HEAP_HOOKS
    const long long peak = g_peak.load();
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
#else
    getrusage(RUSAGE_SELF, &u);
    const long long peak = u.ru_maxrss * 1024LL;
#endif
    h.freeStatement(s);
    h.close();
    return peak - before;
}

// Runs sendAndMeasure in a child process; its answer.
long long measureInChild(const std::string& table, std::size_t size, bool wide, bool undeclared = false)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        const long long growth = sendAndMeasure(table, size, wide, undeclared);
        if (write(out[1], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth))
            _exit(2);
        _exit(0);
    }
    close(out[1]);
    long long growth = -1;
    if (read(out[0], &growth, sizeof growth) != static_cast<ssize_t>(sizeof growth))
        growth = -1;
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return growth;
}

class LongValueMemory : public ServerSuiteTest<server, configuration> {};

TEST_F(LongValueMemory, AValueSentAtExecutionCostsAboutTwiceItsSize)
{
    openSuite("longmemory");
    ASSERT_FALSE(HasFatalFailure());
    constexpr std::size_t kSmall = 8u << 20, kLarge = 24u << 20;
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "SQL_C_WCHAR" : "SQL_C_CHAR");
        const std::string small = std::string(wide ? "w" : "n") + "small", large = std::string(wide ? "w" : "n") + "large";
        ok(stmt, "create table " + small + " (v text null)");
        ok(stmt, "create table " + large + " (v text null)");
        const long long smallPeak = measureInChild(small, kSmall, wide);
        const long long largePeak = measureInChild(large, kLarge, wide);
        ASSERT_GT(smallPeak, 0);
        ASSERT_GT(largePeak, 0);
        // What the larger value costs beyond the smaller, per byte of the
        // difference: the collected value and the request's text, not a
        // copy per layer (five before: the staged value, its UTF-16 form,
        // the UTF-16 statement text and the request's own copy; four for
        // UTF-16, whose staged element was written over at three times the
        // value's characters).
        const double perByte =
            static_cast<double>(largePeak - smallPeak) / static_cast<double>(kLarge - kSmall);
#ifdef LONG_VALUE_HEAP_HOOKS
        EXPECT_LT(perByte, 3.0) << "peaks " << smallPeak << " and " << largePeak << " bytes";
#else
        EXPECT_LT(perByte, 3.5) << "peaks " << smallPeak << " and " << largePeak << " bytes";
#endif
        // The server holds what was sent (UTF-16 stored as its characters).
        for (const auto& [table, size] : {std::pair<std::string, std::size_t>{small, kSmall}, {large, kLarge}}) {
            SCOPED_TRACE(table);
            const std::size_t characters = wide ? size / 2 : size;
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select datalength(v), v from " + table)));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
            SQLINTEGER length = 0;
            SQLLEN indicator = 0;
            SQLGetData(stmt, 1, SQL_C_SLONG, &length, 0, &indicator);
            EXPECT_EQ(static_cast<std::size_t>(length), characters);
            std::string back(characters + 1, '\0');
            SQLRETURN rc = SQLGetData(stmt, 2, SQL_C_CHAR, back.data(), static_cast<SQLLEN>(back.size()), &indicator);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << OdbcHandles::states(SQL_HANDLE_STMT, stmt);
            back.resize(indicator >= 0 ? static_cast<std::size_t>(indicator) : 0);
            EXPECT_EQ(back.size(), characters);
            EXPECT_EQ(std::hash<std::string>{}(back), std::hash<std::string>{}(longValue(characters)));
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
    }
}

// A value given at execution without its length is bounded by
// DefaultLongDataBuffLen (256 MB here), and costs what it holds, not what
// the limit would allow: a kilobyte's peak stays far below the limit.
TEST_F(LongValueMemory, AValueOfUndeclaredLengthCostsItsSizeNotItsLimit)
{
    openSuite("longmemory");
    ASSERT_FALSE(HasFatalFailure());
    ok(stmt, "create table undeclared (v text null)");
    const long long peak = measureInChild("undeclared", 1024, false, true);
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 32LL << 20) << "peak " << peak << " bytes";
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select datalength(v) from undeclared")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    SQLINTEGER length = 0;
    SQLGetData(stmt, 1, SQL_C_SLONG, &length, 0, nullptr);
    EXPECT_EQ(length, 1024);
    SQLFreeStmt(stmt, SQL_CLOSE);
}

} // namespace
