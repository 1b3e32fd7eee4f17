// What every case of bench_odbc shares: the measures of a child case and
// the line it prints for its parent, and the ODBC helpers (connect to a
// data source of the benchmark's odbc.ini, run a statement, count rows).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

// Exit status of a child whose case the driver cannot run yet.
constexpr int EXIT_NOT_RUN = 3;

// ---------------------------------------------------------------------------
// Measuring.

struct Usage {
    double cpuUs = 0;
    double wallUs = 0;
    long maxRssKb = 0;
};

inline double cpuNowUs()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

inline double wallNowUs()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline long maxRssKb()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

class Span {
public:
    Span() : m_cpu(cpuNowUs()), m_wall(wallNowUs()) {}
    Usage stop() const { return {cpuNowUs() - m_cpu, wallNowUs() - m_wall, maxRssKb()}; }

private:
    double m_cpu;
    double m_wall;
};

// What a child case prints for its parent: one line.
inline void report(uint64_t units, const Usage& u)
{
    std::printf("RESULT %llu %.0f %.0f %ld\n", static_cast<unsigned long long>(units), u.cpuUs, u.wallUs,
                u.maxRssKb);
    std::fflush(stdout);
}

[[noreturn]] inline void notRun(const std::string& why)
{
    std::printf("NOTRUN %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(EXIT_NOT_RUN);
}

[[noreturn]] inline void fail(const std::string& why)
{
    std::printf("FAIL %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

// ---------------------------------------------------------------------------
// ODBC helpers.

inline std::string diagnostic(SQLSMALLINT type, SQLHANDLE h)
{
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (h == SQL_NULL_HANDLE || !SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len)))
        return "no diagnostic";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// A failed call on the driver's side: the case cannot run yet.
#define NEED(call, type, handle, what)                                                     \
    do {                                                                                   \
        if (!SQL_SUCCEEDED(call))                                                          \
            notRun(std::string(what) + ": " + diagnostic(type, handle));                   \
    } while (0)

struct Connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    ~Connection() { close(); }
    void close()
    {
        if (dbc != SQL_NULL_HDBC) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            dbc = SQL_NULL_HDBC;
        }
        if (env != SQL_NULL_HENV) {
            SQLFreeHandle(SQL_HANDLE_ENV, env);
            env = SQL_NULL_HENV;
        }
    }
};

// The measured peer (another database through its own ODBC driver) has a
// password of its own; its data sources are named peer... ("peerscram"
// logs in as the user whose login is SCRAM).
inline bool isPeer(const std::string& dsn) { return dsn.rfind("peer", 0) == 0; }

inline std::string connectionString(const std::string& dsn)
{
    const char* pwd = std::getenv(isPeer(dsn) ? "WDASE_BENCH_PEER_PWD" : "WDASE_BENCH_PWD");
    return "DSN=" + dsn + ";UID=" + (dsn == "peerscram" ? "bench_scram" : "bench") + ";PWD=" + (pwd ? pwd : "");
}

inline SQLRETURN driverConnect(SQLHDBC dbc, const std::string& text)
{
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    return SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS, out,
                            sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
}

inline void open(Connection& c, const std::string& dsn, const std::string& keywords = "")
{
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env)))
        fail("no environment handle");
    SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc)))
        fail("no connection handle");
    if (!SQL_SUCCEEDED(driverConnect(c.dbc, connectionString(dsn) + keywords)))
        fail("connect to " + dsn + ": " + diagnostic(SQL_HANDLE_DBC, c.dbc));
}

inline SQLHSTMT statement(Connection& c)
{
    SQLHSTMT s = SQL_NULL_HSTMT;
    NEED(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &s), SQL_HANDLE_DBC, c.dbc, "statement handle");
    return s;
}

inline void run(Connection& c, const std::string& sql)
{
    SQLHSTMT s = statement(c);
    SQLRETURN rc = SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        fail("\"" + sql.substr(0, 80) + "\": " + diagnostic(SQL_HANDLE_STMT, s));
    while (SQL_SUCCEEDED(SQLMoreResults(s))) {
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
}

inline int64_t count(Connection& c, const std::string& table)
{
    SQLHSTMT s = statement(c);
    const std::string sql = "select count(*) from " + table;
    int64_t n = -1;
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(s)) || !SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SBIGINT, &n, 0, &ind)))
        fail("count of " + table + ": " + diagnostic(SQL_HANDLE_STMT, s));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return n;
}

} // namespace bench
