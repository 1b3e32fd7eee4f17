// Peak memory of one long value sent by SQLPutData (data at execution) and
// read back by SQLGetData in pieces, with the driver called directly
// against the project's test server. Each case runs in a child process of
// its own and prints the value's size, the process's peak resident size
// above what it held before the value, and that growth as a multiple of the
// value's size.
//
//   bench_LongValueMemoryBench [--build DIR] [--sizes MB[,MB...]]
//   bench_LongValueMemoryBench --port P --one MB
//
// Not a timed test: the figure to watch is the multiple (about 2 is the
// collected value and the packets being sent).
#include "base/base.h"
#include "base/diag/BaseResource.h"
#include "syb/conn/SybConnection.h"

#include <sql.h>
#include <sqlext.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long peakKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long currentKb()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Starts the test server on an ephemeral port; answers its port (0 when it
// did not come up) and its process id.
int startServer(const std::string& build, pid_t* pid)
{
    int out[2];
    if (pipe(out) != 0)
        return 0;
    *pid = fork();
    if (*pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        const std::string binary = build + "/testserver/tds-test-server";
        execl(binary.c_str(), binary.c_str(), "--port", "0", "--db", ":memory:", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        line += c;
    const std::size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

bool ok(SQLRETURN rc) { return SQL_SUCCEEDED(rc); }

// The first diagnostic of a handle, to standard error.
void report(SQLSMALLINT type, SQLHANDLE handle)
{
    SQLWCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, text, 512, &length))) {
        std::string narrow;
        for (int i = 0; i < length && text[i] != 0; ++i)
            narrow += static_cast<char>(text[i] < 0x80 ? text[i] : '?');
        std::fprintf(stderr, "%c%c%c%c%c %s\n", state[0], state[1], state[2], state[3], state[4], narrow.c_str());
    }
}

// One case in this (child) process; prints its line; 0 on success.
int runCase(const std::string& build, int port, std::size_t megabytes, bool wide, bool reading)
{
    baseSetConnectionFactory(sybCreateConnection);
    baseResourceSetModulePath((build + "/libwdase.so").c_str());
    if (baseResourceAcquire() != VO_OK)
        return 1;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const std::string text =
        "NetworkAddress=127.0.0.1," + std::to_string(port) + ";UID=sa;PWD=;DefaultLongDataBuffLen=262144";
    std::u16string wideText(text.begin(), text.end());
    if (!ok(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wideText.data()), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT)))
        return 2;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    auto exec = [&](const char* sql) {
        std::u16string w(sql, sql + std::strlen(sql));
        return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(w.data()), SQL_NTS);
    };
    const std::string table = std::string("big_") + (wide ? "w" : "n") + std::to_string(megabytes);
    if (!reading && !ok(exec(("create table " + table + " (v text null)").c_str()))) {
        report(SQL_HANDLE_STMT, stmt);
        return 3;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);

    const std::size_t size = megabytes << 20;
    constexpr std::size_t kPiece = 1 << 20;
    std::vector<char> piece(kPiece, 'x');
    for (std::size_t i = 0; i < kPiece; ++i)
        piece[i] = static_cast<char>('a' + i % 26);
    const long before = currentKb() > peakKb() ? currentKb() : peakKb();
    const double mb = static_cast<double>(size) / (1 << 20);
    if (reading) {
        // Read back in pieces, in a process of its own.
        if (!ok(exec(("select v from " + table).c_str())) || !ok(SQLFetch(stmt))) {
            report(SQL_HANDLE_STMT, stmt);
            return 7;
        }
        std::size_t got = 0;
        for (;;) {
            SQLLEN length = 0;
            SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_CHAR, piece.data(), static_cast<SQLLEN>(kPiece), &length);
            if (rc == SQL_NO_DATA || !ok(rc))
                break;
            got += length == SQL_NO_TOTAL || length > static_cast<SQLLEN>(kPiece) - 1
                       ? kPiece - 1
                       : static_cast<std::size_t>(length);
            if (rc == SQL_SUCCESS)
                break;
        }
        const double growth = (peakKb() - before) / 1024.0;
        std::printf("long value %s %4zu MB: SQLGetData in 1 MB pieces  peak +%7.1f MB (%.2fx), read %zu MB\n",
                    wide ? "SQL_C_WCHAR" : "SQL_C_CHAR ", megabytes, growth, growth / mb, got >> 20);
    } else {
    // Data at execution: the value goes in 1 MB pieces.
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(size));
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, wide ? SQL_C_WCHAR : SQL_C_CHAR, SQL_LONGVARCHAR,
                     static_cast<SQLULEN>(size), 0, reinterpret_cast<SQLPOINTER>(1), 0, &atExec);
    const std::string insertText = "insert into " + table + " values (?)";
    std::u16string insert(insertText.begin(), insertText.end());
    SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(insert.data()), SQL_NTS);
    SQLPOINTER token = nullptr;
    if (rc != SQL_NEED_DATA || SQLParamData(stmt, &token) != SQL_NEED_DATA)
        return 4;
    std::vector<char16_t> widePiece(wide ? kPiece / 2 : 0);
    for (std::size_t i = 0; i < widePiece.size(); ++i)
        widePiece[i] = static_cast<char16_t>(piece[i]);
    for (std::size_t sent = 0; sent < size; sent += kPiece) {
        rc = wide ? SQLPutData(stmt, widePiece.data(), static_cast<SQLLEN>(kPiece))
                  : SQLPutData(stmt, piece.data(), static_cast<SQLLEN>(kPiece));
        if (!ok(rc)) {
            report(SQL_HANDLE_STMT, stmt);
            return 5;
        }
    }
    if (!ok(SQLParamData(stmt, &token))) {
        report(SQL_HANDLE_STMT, stmt);
        return 6;
    }
    const double growth = (peakKb() - before) / 1024.0;
    std::printf("long value %s %4zu MB: SQLPutData in 1 MB pieces  peak +%7.1f MB (%.2fx)\n",
                wide ? "SQL_C_WCHAR" : "SQL_C_CHAR ", megabytes, growth, growth / mb);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string build;
    std::vector<std::size_t> sizes = {20, 60};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--build") == 0) {
            build = argv[i + 1];
        } else if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes.clear();
            for (const char* p = argv[i + 1]; *p != 0;) {
                sizes.push_back(std::strtoul(p, const_cast<char**>(&p), 10));
                if (*p == ',')
                    ++p;
            }
        }
    }
    if (build.empty()) {
        // The build folder above bench/.
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        build = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("bench/x");
        build = build.substr(0, build.rfind('/'));
        build = build.substr(0, build.rfind('/'));
    }
    // --port P --one MB runs one narrow case in this process against a
    // server already running (for a profiler or a debugger).
    for (int i = 1; i + 3 < argc; ++i)
        if (std::strcmp(argv[i], "--port") == 0 && std::strcmp(argv[i + 2], "--one") == 0)
            return runCase(build, std::atoi(argv[i + 1]), std::strtoul(argv[i + 3], nullptr, 10), false, false);
    pid_t server = 0;
    const int port = startServer(build, &server);
    if (port == 0) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    int failures = 0;
    for (bool wide : {false, true}) {
        for (std::size_t mb : sizes) for (bool reading : {false, true}) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                const int status = runCase(build, port, mb, wide, reading);
                std::fflush(stdout);
                _exit(status);
            }
            int status = 0;
            waitpid(child, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::printf("long value %zu MB: failed (%d)\n", mb, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                ++failures;
            }
        }
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return failures == 0 ? 0 : 1;
}
