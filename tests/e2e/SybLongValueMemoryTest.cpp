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
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/allocator_interface.h>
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
        f->addDataSource("longmemory", {address});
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

// In a child: connects, sends the value into the table in 1 MB pieces and
// answers the peak growth in bytes (-1 on a failure).
long long sendAndMeasure(const std::string& table, std::size_t size)
{
    OdbcHandles h;
    if (!h.openEnvironment() || !h.connectDsn("longmemory", "sa", ""))
        return -1;
    SQLHSTMT s = h.newStatement();
    const std::string value = longValue(size);
#ifdef LONG_VALUE_HEAP_HOOKS
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    g_peak = g_live.load();
    const long long before = g_live.load();
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const long long before = u.ru_maxrss * 1024LL;
#endif
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size));
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, size, 0, reinterpret_cast<SQLPOINTER>(1), 0,
                     &atExec);
    SQLRETURN rc = OdbcHandles::execDirect(s, "insert into " + table + " values (?)");
    SQLPOINTER token = nullptr;
    if (rc != SQL_NEED_DATA || SQLParamData(s, &token) != SQL_NEED_DATA)
        return -1;
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < size; at += kPiece) {
        const std::size_t n = size - at < kPiece ? size - at : kPiece;
        if (!SQL_SUCCEEDED(SQLPutData(s, const_cast<char*>(value.data() + at), static_cast<SQLLEN>(n))))
            return -1;
    }
    if (!SQL_SUCCEEDED(SQLParamData(s, &token)))
        return -1;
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
long long measureInChild(const std::string& table, std::size_t size)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        const long long growth = sendAndMeasure(table, size);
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
    ok(stmt, "create table longsmall (v text null)");
    ok(stmt, "create table longlarge (v text null)");
    const long long small = measureInChild("longsmall", kSmall);
    const long long large = measureInChild("longlarge", kLarge);
    ASSERT_GT(small, 0);
    ASSERT_GT(large, 0);
    // What the larger value costs beyond the smaller, per byte of the
    // difference: the collected value and the request's text, not a copy
    // per layer (five before: the staged value, its UTF-16 form, the UTF-16
    // statement text and the request's own copy).
    const double perByte = static_cast<double>(large - small) / static_cast<double>(kLarge - kSmall);
#ifdef LONG_VALUE_HEAP_HOOKS
    EXPECT_LT(perByte, 3.0) << "peaks " << small << " and " << large << " bytes";
#else
    EXPECT_LT(perByte, 3.5) << "peaks " << small << " and " << large << " bytes";
#endif
    // The server holds what was sent.
    for (const auto& [table, size] : {std::pair<const char*, std::size_t>{"longsmall", kSmall}, {"longlarge", kLarge}}) {
        SCOPED_TRACE(table);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, std::string("select datalength(v), v from ") + table)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
        SQLINTEGER length = 0;
        SQLLEN indicator = 0;
        SQLGetData(stmt, 1, SQL_C_SLONG, &length, 0, &indicator);
        EXPECT_EQ(static_cast<std::size_t>(length), size);
        std::string back(size + 1, '\0');
        SQLRETURN rc = SQLGetData(stmt, 2, SQL_C_CHAR, back.data(), static_cast<SQLLEN>(back.size()), &indicator);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << OdbcHandles::states(SQL_HANDLE_STMT, stmt);
        back.resize(indicator >= 0 ? static_cast<std::size_t>(indicator) : 0);
        EXPECT_EQ(back.size(), size);
        EXPECT_EQ(std::hash<std::string>{}(back), std::hash<std::string>{}(longValue(size)));
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

} // namespace
