// The driver's real work measured through the unixODBC Driver Manager
// against the project's TDS test server: block fetch, single-row fetch
// with SQLGetData, pyodbc fetchmany, a parameter-array INSERT, connect and
// disconnect plain and pooled, and the floor they are compared with: the
// same reply bytes, captured once from the server through a loopback
// proxy, walked token by token from memory.
//
// The program starts the server, registers the driver and data sources in
// temporary ini files, loads the table, and runs every case in a child
// process of its own, so that each case's client CPU (getrusage) and peak
// RSS are its own. Each case prints one line.
//
//   bench_odbc [--rows N] [--insert-rows N] [--connects N] [--queries N]
//              [--peer PORT] [--callgrind]
//              [--callgrind-rows N] [--keep DIR] [--perf FILE]
//              [--only CASE[,CASE]] [--smoke] [--build DIR]
//
// Cases: decoder (the bare decoder and the converting decoder, the two
// floors), empty (a SELECT of no rows executed --queries times), block,
// block-cursor (the default path: a server cursor, beside the direct path
// over the same rows), getdata, onerow (a one-row SELECT by an indexed key
// executed --queries times: repeated texts, distinct texts, prepared, and
// on a new statement each query), parallel (the one-row query over one
// connection and over 64 at once, its text given to SQLExecDirect and again
// to SQLExecDirectW), bracket (SQLRowCount calls: the entry and
// exit of a call), pyodbc, insert, bulk-insert, connect (and again with 60
// other data sources in odbc.ini), connect-pooled,
// connect-dm-pooled. --peer PORT runs the empty, block, block-cursor,
// getdata, onerow, pyodbc, insert and connect cases again against a
// PostgreSQL server on that loopback port through its own ODBC driver (user
// bench with a plain password login like the driver's, password in
// WDASE_BENCH_PEER_PWD, the cursor case through the peer's cursor fetches of
// 1,000 rows, as the driver's rowset,
// the parallel case, and the connect once more by SCRAM as user
// bench_scram; scripts/bench-peer.sh starts one) and prints the ratios,
// the driver's and the peer's runs in turn. --callgrind adds the instructions per row of the fetch cases
// (valgrind, on --callgrind-rows rows, 20000 by default) and per query of
// the one-row case, and --keep keeps their callgrind files; --perf
// records the block fetch once more under perf.
//
// --smoke runs every case once on a few rows without judging times: a case
// the driver cannot run yet prints "not run" with the driver's diagnostic
// and does not fail the run; a crash, a wrong row count or a failure of
// the set-up does.
#include <sql.h>
#include <sqlext.h>

// Callgrind's client requests mark the measured part; without valgrind's
// headers they are no-ops.
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <link.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OdbcBenchCases.h"
#include "OdbcBenchFetch.h"
#include "OdbcBenchProxy.h"
#include "OdbcBenchSupport.h"

extern char** environ;

namespace {

struct Options {
    uint64_t rows = 1000000;
    uint64_t insertRows = 100000;
    uint64_t connects = 300;
    uint64_t queries = 2000;
    uint64_t callgrindRows = 20000;
    bool callgrind = false;
    bool smoke = false;
    int peerPort = 0;
    std::string build;
    std::string keep;
    std::string only;
    std::string perf;
    std::string self;
};

using namespace bench;

// ---------------------------------------------------------------------------
// The parent: server, ini files, table, children, figures.

struct Child {
    int status = -1; // 0 ran, EXIT_NOT_RUN, else failed
    std::string why;
    uint64_t units = 0;
    Usage usage;
    // The test server's CPU over the child's run (microseconds), where it
    // was taken; -1 otherwise.
    double serverCpuUs = -1;
};

// The ASan runtime of this process, for a child interpreter that loads a
// sanitized driver.
std::string sanitizerRuntime()
{
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            if (info->dlpi_name && std::strstr(info->dlpi_name, "libasan.so"))
                *static_cast<std::string*>(data) = info->dlpi_name;
            return 0;
        },
        &found);
    return found;
}

Child spawn(const std::vector<std::string>& args, const std::string& outPath, bool python = false,
            const std::string& odbcinst = "odbcinst.ini", bool quiet = false, bool noLeakCheck = false)
{
    Child r;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if ((python || noLeakCheck) &&
            (std::strncmp(*e, "LD_PRELOAD=", 11) == 0 || std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0))
            continue;
        if (std::strncmp(*e, "ODBCINSTINI=", 12) == 0)
            continue;
        env.emplace_back(*e);
    }
    env.push_back("ODBCINSTINI=" + odbcinst);
    if (noLeakCheck && !python) {
        if (const char* v = std::getenv("LD_PRELOAD"))
            env.push_back(std::string("LD_PRELOAD=") + v);
        const char* opts = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (opts ? opts : "") + ":detect_leaks=0");
    }
    if (python) {
        const std::string runtime = sanitizerRuntime();
        if (!runtime.empty()) {
            env.push_back("LD_PRELOAD=" + runtime);
            const char* opts = std::getenv("ASAN_OPTIONS");
            // The interpreter's own allocations are not the driver's leaks.
            env.push_back(std::string("ASAN_OPTIONS=") + (opts ? opts : "") + ":detect_leaks=0");
        }
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    // fork, not posix_spawn: a vfork-style child would take over this
    // process's peak RSS as the start of its own.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0)
            ::dup2(fd, 1);
        if (quiet) {
            const int err = ::open((outPath + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0)
                ::dup2(err, 2);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        r.why = std::string("cannot start ") + args[0] + ": " + std::strerror(errno);
        return r;
    }
    int ws = 0;
    ::waitpid(pid, &ws, 0);
    std::ifstream in(outPath);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string word;
        ls >> word;
        if (word == "RESULT") {
            ls >> r.units >> r.usage.cpuUs >> r.usage.wallUs >> r.usage.maxRssKb;
        } else if (word == "NOTRUN" || word == "FAIL") {
            std::getline(ls >> std::ws, r.why);
        }
    }
    if (WIFSIGNALED(ws)) {
        r.status = 1;
        r.why = "ended by signal " + std::to_string(WTERMSIG(ws)) + (r.why.empty() ? "" : ": " + r.why);
    } else {
        r.status = WEXITSTATUS(ws);
        if (r.status == 0 && r.units == 0 && r.why.empty())
            r.why = "no figures";
        if (r.status != 0 && r.why.empty())
            r.why = "exit status " + std::to_string(r.status);
    }
    return r;
}

// The wide results' column counts (the server's most is 1,024) and the
// long value read in pieces.
constexpr int kWideColumns[] = {1, 4, 64, 65, 100, 130, 1024};
constexpr uint64_t kLongBytes = 1048576;
constexpr uint64_t kPieceSizes[] = {1024, 65536};

struct Bench {
    Options opt;
    uint64_t wideRows() const { return opt.smoke ? 16 : 2048; }
    std::string work;
    std::string password;
    int port = 0;
    pid_t server = -1;
    int failures = 0;
    double decoderUsPerRow = 0;
    double decoderIrPerRow = 0;
    double convertUsPerRow = 0;
    double convertIrPerRow = 0;
    long emptyRssKb = 0;
    // Why the last callgrind run gave no count, for the next line printed:
    // a case asked for under --callgrind never goes without its figure
    // silently.
    std::string noCountWhy;

    bool wanted(const char* name) const
    {
        if (opt.only.empty())
            return true;
        std::string list = "," + opt.only + ",";
        return list.find(std::string(",") + name + ",") != std::string::npos;
    }

    std::vector<std::string> childArgs(const std::string& name, const std::vector<std::string>& more) const
    {
        std::vector<std::string> a = {opt.self, "--child", name};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    bool startServer()
    {
        const std::string bin = opt.build + "/testserver/tds-test-server";
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        const std::string log = work + "/server.log";
        // The log holds the sessions (the connect cases count logins), not
        // a line per command: the peer logs no statements either, and the
        // one log file's writes would be part of every query's cost.
        std::vector<std::string> args = {bin, "--port", "0", "--db", ":memory:", "--user", "bench",
                                         "--password", password, "--log", log, "--log-sessions"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server is not instrumented: no sanitizer runtime preloaded.
        // Its database file goes to memory when it can (TMPDIR), so that
        // commits do not wait for the disk.
        const bool shm = ::access("/dev/shm", W_OK) == 0;
        std::vector<char*> envp;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "TDS_TEST_SERVER_PARENT=", 23) != 0 &&
                !(shm && std::strncmp(*e, "TMPDIR=", 7) == 0))
                envp.push_back(*e);
        static char tmpdir[] = "TMPDIR=/dev/shm";
        if (shm)
            envp.push_back(tmpdir);
        // The server runs in a session of its own, as a server started
        // apart from its clients does (each of the peer's server processes
        // is a session of its own too): the kernel shares the CPU out among
        // sessions first, and a loaded machine would otherwise give the
        // server and its 64 clients one session's share between them. It
        // still ends with this program.
        std::string parent = "TDS_TEST_SERVER_PARENT=" + std::to_string(::getpid());
        envp.push_back(parent.data());
        envp.push_back(nullptr);
        posix_spawnattr_t sa;
        posix_spawnattr_init(&sa);
        posix_spawnattr_setflags(&sa, POSIX_SPAWN_SETSID);
        const int e = posix_spawn(&server, bin.c_str(), &fa, &sa, argv.data(), envp.data());
        posix_spawnattr_destroy(&sa);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        if (e != 0) {
            std::fprintf(stderr, "bench: cannot start %s: %s\n", bin.c_str(), std::strerror(e));
            ::close(fds[0]);
            server = -1;
            return false;
        }
        std::string line;
        char ch;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &ch, 1) == 1) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            if (std::sscanf(line.c_str(), "listening on 127.0.0.1:%d", &port) == 1)
                break;
            line.clear();
        }
        ::close(fds[0]);
        if (port == 0)
            std::fprintf(stderr, "bench: the test server did not start\n");
        return port != 0;
    }

    void stopServer()
    {
        if (server > 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            server = -1;
        }
    }

    // The test server's CPU time so far (user and system, of its ended
    // threads too) in microseconds; -1 when it cannot be read.
    double serverCpuUs() const
    {
        std::ifstream in("/proc/" + std::to_string(server) + "/stat");
        std::string all;
        std::getline(in, all);
        const std::size_t name = all.rfind(')');
        if (server <= 0 || name == std::string::npos)
            return -1;
        // Fields 14 and 15 (utime, stime) in clock ticks; the third is the
        // first after the name.
        std::istringstream rest(all.substr(name + 1));
        std::string field;
        double ticks = 0;
        for (int k = 3; k <= 15 && rest >> field; ++k)
            if (k >= 14)
                ticks += std::strtod(field.c_str(), nullptr);
        return ticks * 1e6 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    int logins() const
    {
        std::ifstream in(work + "/server.log");
        std::string line;
        int n = 0;
        while (std::getline(in, line))
            if (line.find(" LOGIN user=") != std::string::npos || line.find("LOGIN user=") == 0)
                ++n;
        return n;
    }

    void writeIni(int proxyPort)
    {
        const std::string driver = opt.build + "/libwdase.so";
        // Two driver registrations: without and with the Driver Manager's
        // pool (unixODBC pools every connection when its [ODBC] section
        // says so).
        std::ofstream(work + "/odbcinst.ini") << "[Wendrel ASE]\nDriver = " << driver << "\n";
        std::ofstream(work + "/odbcinst-pool.ini")
            << "[ODBC]\nPooling = Yes\n\n[Wendrel ASE]\nDriver = " << driver << "\nCPTimeout = 120\n";
        std::ofstream ini(work + "/odbc.ini");
        const std::string addr = "NetworkAddress = 127.0.0.1,";
        // "bench": language commands, as a forward-only read usually goes;
        // "cursor": the data source's defaults (SELECTs through server
        // cursors); "pooled": the driver's own pool.
        ini << "[bench]\nDriver = Wendrel ASE\n" << addr << port << "\nSelectMethod = 1\n\n";
        ini << "[cursor]\nDriver = Wendrel ASE\n" << addr << port << "\n\n";
        ini << "[pooled]\nDriver = Wendrel ASE\n" << addr << port << "\nSelectMethod = 1\nPooling = 1\n\n";
        ini << "[capture]\nDriver = Wendrel ASE\n" << addr << proxyPort << "\nSelectMethod = 1\n";
        if (opt.peerPort != 0) {
            // "peer": rows read whole by the execute, as a language
            // command's; "peercursor": rows by cursor fetches (1,000 rows a
            // round trip, as the driver's rowset), the peer's
            // form of the default cursor path;
            // "peerscram": the user whose login is SCRAM.
            const char* d = std::getenv("WDASE_BENCH_PEER_DRIVER");
            const std::string peer = std::string("Driver = ") +
                                     (d ? d : "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so") +
                                     "\nServername = 127.0.0.1\nPort = " + std::to_string(opt.peerPort) +
                                     "\nDatabase = bench\n";
            ini << "\n[peer]\n" << peer << "\n[peercursor]\n" << peer
                << "UseDeclareFetch = 1\nFetch = 1000\n\n[peerscram]\n"
                << peer;
        }
        ini.close();
        // The same data sources among 60 unrelated ones: a connect that
        // lists its section through the installer pays for every section
        // of the file.
        {
            std::ifstream in(work + "/odbc.ini");
            std::ofstream many(work + "/odbc-many.ini");
            many << in.rdbuf();
            for (int k = 1; k <= 60; ++k)
                many << "\n[other" << k << "]\nDriver = Wendrel ASE\nNetworkAddress = host" << k
                     << ".example.com,5000\nDatabase = db" << k << "\nDescription = an unrelated data source\n";
        }
        ::setenv("ODBCSYSINI", work.c_str(), 1);
        ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
        ::setenv("ODBCINI", (work + "/odbc.ini").c_str(), 1);
        ::setenv("WDASE_BENCH_PWD", password.c_str(), 1);
    }

    // Table t of n rows: 1000 literal rows, then doubled by INSERT ... SELECT.
    // The peer names the datetime type "timestamp" and wants statements of a
    // batch separated by semicolons.
    bool loadTables(const std::string& dsn)
    {
        const bool peer = isPeer(dsn);
        Connection c;
        open(c, dsn);
        const std::string shape = std::string(" (id int, name varchar(20), amount numeric(18,2), at ") +
                                  (peer ? "timestamp)" : "datetime)");
        run(c, "create table t" + shape);
        run(c, "create table ti" + shape);
        if (!peer)
            run(c, "create table tib" + shape);
        const uint64_t seed = opt.rows < 1000 ? opt.rows : 1000;
        std::string batch;
        char row[160];
        for (uint64_t k = 1; k <= seed; ++k) {
            std::snprintf(row, sizeof row,
                          "insert into t values (%llu, 'customer %llu', %llu.%02u, '%04u-%02u-%02u %02u:%02u:%02u.%03u')%s\n",
                          static_cast<unsigned long long>(k), static_cast<unsigned long long>(k * 7919 % 100000),
                          static_cast<unsigned long long>(k * 7919 % 99999999), static_cast<unsigned>(k % 100),
                          static_cast<unsigned>(2000 + k % 25), static_cast<unsigned>(1 + k % 12),
                          static_cast<unsigned>(1 + k % 28), static_cast<unsigned>(k % 24),
                          static_cast<unsigned>(k % 60), static_cast<unsigned>(k * 7 % 60),
                          static_cast<unsigned>(k * 10 % 1000), peer ? ";" : "");
            batch += row;
            if (k % 250 == 0 || k == seed) {
                run(c, batch);
                batch.clear();
            }
        }
        uint64_t have = seed;
        while (have < opt.rows) {
            const std::string step = std::to_string(have);
            run(c, "insert into t select id + " + step + ", name, amount, at from t where id + " + step +
                       " <= " + std::to_string(opt.rows));
            have = have * 2 < opt.rows ? have * 2 : opt.rows;
        }
        // The one-row query looks its row up by this index.
        run(c, "create index t_id on t (id)");
        const int64_t n = count(c, "t");
        if (n != static_cast<int64_t>(opt.rows)) {
            std::fprintf(stderr, "bench: table t holds %lld rows, not %llu\n", static_cast<long long>(n),
                         static_cast<unsigned long long>(opt.rows));
            return false;
        }
        // The smaller table of the slow runs: callgrind and server cursors.
        run(c, "create table tc" + shape);
        run(c, "insert into tc select id, name, amount, at from t where id <= " + std::to_string(opt.callgrindRows));
        if (wanted("wide"))
            for (int columns : kWideColumns)
                loadWideTable(c, columns, wideRows());
        if (wanted("pieces"))
            loadLongTable(c, kLongBytes, peer);
        return true;
    }

    // Figures of the driver's cases by name, for the ratios to the peer.
    std::vector<std::pair<std::string, Child>> own;
    // Instructions per unit of the driver's cases by name (callgrind).
    std::vector<std::pair<std::string, double>> ownIr;
    // The pyodbc process's instructions per row (all of it, not the
    // driver's share), for the instruction ratio beside the peer's.
    std::map<std::string, double> processIr;
    // The peer's pyodbc process a row (0: not counted yet, -1: failed).
    double peerPyodbcIr = 0;

    void line(const char* name, const Child& r, const char* unit, const std::string& extra = "", double ir = -1,
              bool perUnitUs = false, bool floors = true)
    {
        own.emplace_back(name, r);
        if (ir >= 0)
            ownIr.emplace_back(name, ir);
        if (r.status == EXIT_NOT_RUN) {
            std::printf("%-18s NOT RUN: %s\n", name, r.why.c_str());
        } else if (r.status != 0) {
            std::printf("%-18s FAILED: %s\n", name, r.why.c_str());
            ++failures;
        } else {
            const double cpuPer = r.units ? r.usage.cpuUs / static_cast<double>(r.units) : 0;
            const double wallPer = r.units ? r.usage.wallUs / static_cast<double>(r.units) : 0;
            const double rate = r.usage.wallUs > 0 ? static_cast<double>(r.units) * 1e6 / r.usage.wallUs : 0;
            std::printf("%-18s %10.0f %s/s  cpu %8.3f us/%s", name, rate, unit, cpuPer, unit);
            if (perUnitUs)
                std::printf("  wall %8.2f us/%s", wallPer, unit);
            std::printf("  rss %6.1f MB", static_cast<double>(r.usage.maxRssKb) / 1024.0);
            // The decoders are the floors of the fetch cases only.
            const bool fetch = floors && std::strcmp(unit, "row") == 0 && std::strstr(name, "insert") == nullptr;
            if (fetch && decoderUsPerRow > 0)
                std::printf("  %6.2fx decoder", cpuPer / decoderUsPerRow);
            if (fetch && convertUsPerRow > 0)
                std::printf("  %5.2fx converting decoder", cpuPer / convertUsPerRow);
            if (ir >= 0)
                std::printf("  %8.0f Ir/%s", ir, unit);
            else if (!noCountWhy.empty())
                std::printf("  (no Ir/%s: %s)", unit, noCountWhy.c_str());
            if (fetch && ir >= 0 && decoderIrPerRow > 0)
                std::printf(" (%.2fx decoder", ir / decoderIrPerRow);
            if (fetch && ir >= 0 && convertIrPerRow > 0)
                std::printf(", %.2fx converting decoder", ir / convertIrPerRow);
            if (fetch && ir >= 0 && decoderIrPerRow > 0)
                std::printf(")");
            std::printf("%s\n", extra.c_str());
        }
        noCountWhy.clear();
        std::fflush(stdout);
    }

    // Instructions per row of a child case under callgrind; -1 when not
    // asked for, valgrind is missing or the run failed.
    double callgrind(const std::string& name, std::vector<std::string> args, uint64_t rows)
    {
        return callgrindRun(name, std::move(args), rows, false);
    }

    // Instructions per row of the driver module alone (its functions' own
    // cost, whoever called them) in a whole process run under callgrind:
    // the driver's share of a client that cannot mark its measured part,
    // such as the Python interpreter.
    double callgrindDriverShare(const std::string& name, std::vector<std::string> args, uint64_t rows)
    {
        return callgrindRun(name, std::move(args), rows, true);
    }

    // The driver's instructions per unit within the measured part of a
    // child case, with what it calls in the C library and the dynamic
    // linker (the Driver Manager's own and the case's left out).
    double callgrindDriverPart(const std::string& name, std::vector<std::string> args, uint64_t rows)
    {
        return callgrindRun(name, std::move(args), rows, true, false);
    }

    // The driver's own instructions per unit in a callgrind file of a
    // child case (its measured part): the inclusive cost of every call the
    // Driver Manager makes into the driver, so the driver's entry points with
    // all they call (the C library, the installer's profile reads) count and
    // the Driver Manager's own work (loading the driver, its checks) does
    // not. -1 when the file cannot be read.
    static double driverEntryCost(const std::string& file, uint64_t units)
    {
        std::ifstream in(file);
        if (!in)
            return -1;
        // Compressed names: "(id) name" the first time, "(id)" after.
        std::map<std::string, std::string> objects;
        auto objectOf = [&](const std::string& spec) -> std::string {
            if (spec.empty() || spec[0] != '(')
                return spec;
            const std::size_t close = spec.find(')');
            const std::string id = spec.substr(0, close + 1);
            if (close + 1 < spec.size())
                objects[id] = spec.substr(close + 2);
            return objects[id];
        };
        std::string object;        // of the function the lines belong to
        std::string calledObject;  // of the next call, when it names one
        bool callCost = false;
        double total = 0;
        std::string l;
        while (std::getline(in, l)) {
            if (callCost) {
                // The line after "calls=": position, then the call's
                // inclusive cost.
                callCost = false;
                const std::string callee = calledObject.empty() ? object : calledObject;
                calledObject.clear();
                if (object.find("/libodbc.so") == std::string::npos ||
                    callee.find("/libwdase.so") == std::string::npos)
                    continue;
                std::istringstream fields(l);
                std::string position;
                double cost = 0;
                if (fields >> position >> cost)
                    total += cost;
            } else if (l.rfind("ob=", 0) == 0) {
                object = objectOf(l.substr(3));
                calledObject.clear();
            } else if (l.rfind("cob=", 0) == 0) {
                calledObject = objectOf(l.substr(4));
            } else if (l.rfind("calls=", 0) == 0) {
                callCost = true;
            } else if (l.rfind("fn=", 0) == 0) {
                calledObject.clear();
            }
        }
        return total > 0 ? total / static_cast<double>(units ? units : 1) : -1;
    }

    std::string callgrindFile(const std::string& name) const
    {
        return (opt.keep.empty() ? work : opt.keep) + "/callgrind." + name + ".out";
    }

    // A callgrind file's total instructions; -1 when it cannot be read.
    static double callgrindTotal(const std::string& file)
    {
        std::ifstream in(file);
        std::string l;
        while (std::getline(in, l))
            if (l.rfind("totals:", 0) == 0 || l.rfind("summary:", 0) == 0)
                return std::strtod(l.c_str() + l.find(':') + 1, nullptr);
        return -1;
    }

    // The whole pyodbc process's instructions per row of one pass over the
    // table: a run of two passes less the run of one (onePassFile, already
    // made with collection from the start), so that the interpreter's start,
    // the imports and the connect fall out. -1 when a run fails.
    double pyodbcProcessPerRow(const std::string& name, const std::string& onePassFile,
                               std::vector<std::string> twoPassArgs, uint64_t rows)
    {
        if (!opt.callgrind || rows == 0)
            return -1;
        const double one = callgrindTotal(onePassFile);
        const std::string out = callgrindFile(name);
        std::vector<std::string> cmd = {"/usr/bin/valgrind", "--tool=callgrind", "--collect-atstart=yes",
                                        "--callgrind-out-file=" + out};
        for (std::string& a : twoPassArgs)
            cmd.push_back(a);
        const Child r = spawn(cmd, work + "/callgrind." + name + ".txt", false, "odbcinst.ini", true);
        const double two = r.status == 0 ? callgrindTotal(out) : -1;
        return one > 0 && two > one ? (two - one) / static_cast<double>(rows) : -1;
    }

    double callgrindRun(const std::string& name, std::vector<std::string> args, uint64_t rows, bool driverShare,
                        bool wholeRun = true)
    {
        noCountWhy.clear();
        if (!opt.callgrind)
            return -1;
        if (std::system("valgrind --version > /dev/null 2>&1") != 0) {
            noCountWhy = "valgrind not found";
            return -1;
        }
        const std::string out = callgrindFile(name);
        std::vector<std::string> cmd = {"/usr/bin/valgrind", "--tool=callgrind",
                                        driverShare && wholeRun ? "--collect-atstart=yes" : "--collect-atstart=no",
                                        "--callgrind-out-file=" + out};
        for (std::string& a : args)
            cmd.push_back(a);
        const Child r = spawn(cmd, work + "/callgrind." + name + ".txt", false, "odbcinst.ini", true);
        if (r.status != 0) {
            noCountWhy = "the run under callgrind failed (" +
                         (r.why.empty() ? "exit status " + std::to_string(r.status) : r.why) + ")";
            return -1;
        }
        const double per = static_cast<double>(rows ? rows : 1);
        if (driverShare) {
            // callgrind_annotate lists every function's own cost with its
            // object; the driver's lines are summed.
            const std::string listing = work + "/callgrind." + name + ".annotate";
            const std::string command =
                "callgrind_annotate --threshold=100 '" + out + "' > '" + listing + "' 2>/dev/null";
            if (std::system(command.c_str()) != 0) {
                noCountWhy = "callgrind_annotate failed on " + out;
                return -1;
            }
            std::ifstream in(listing);
            std::string l;
            double own = 0;
            while (std::getline(in, l)) {
                // The whole run: the driver module's lines. The measured
                // part: every line but the Driver Manager's and the case's
                // own, so that the C library's locks and the dynamic
                // linker's thread-local look-ups made for the driver count.
                // The exports' lines are left out in both: the listing
                // merges each with the Driver Manager's function of the same
                // name, under either object (the driver's own is a jump of a
                // dozen instructions).
                if (l.find("???:SQL") != std::string::npos ||
                    (wholeRun ? l.find("/libwdase.so]") == std::string::npos
                              : (l.find("/libodbc.so") != std::string::npos ||
                                 l.find("/bench_odbc]") != std::string::npos || l.find(" [") == std::string::npos)))
                    continue;
                std::string digits;
                for (char ch : l) {
                    if (ch >= '0' && ch <= '9')
                        digits += ch;
                    else if (ch == ',' || ch == ' ')
                        continue;
                    else
                        break;
                }
                own += std::strtod(digits.c_str(), nullptr);
            }
            if (own > 0)
                return own / per;
            noCountWhy = "no instructions of the driver in " + out;
            return -1;
        }
        std::ifstream in(out);
        std::string l;
        while (std::getline(in, l))
            if (l.rfind("totals:", 0) == 0 || l.rfind("summary:", 0) == 0)
                return std::strtod(l.c_str() + l.find(':') + 1, nullptr) / per;
        noCountWhy = "no totals in " + out;
        return -1;
    }

    int runAll()
    {
        char tmpl[] = "/tmp/wdase-bench-XXXXXX";
        if (!::mkdtemp(tmpl))
            return 2;
        work = tmpl;
        uint8_t raw[12];
        std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(raw), sizeof raw);
        static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (uint8_t b : raw)
            password += digits[b % 62];
        if (!startServer()) {
            cleanup();
            return 2;
        }
        Proxy proxy(port, work);
        writeIni(proxy.port());
        const Span loadSpan;
        if (!loadTables("bench")) {
            cleanup();
            return 2;
        }
        std::printf("bench_odbc: %llu rows of (int, varchar(20), numeric(18,2), datetime), loaded in %.1f s; "
                    "driver %s/libwdase.so through the Driver Manager%s\n",
                    static_cast<unsigned long long>(opt.rows), loadSpan.stop().wallUs / 1e6, opt.build.c_str(),
                    opt.smoke ? " (smoke run: times not judged)" : "");
        const std::string n = std::to_string(opt.rows);
        const std::string cgn = std::to_string(opt.callgrindRows);

        // The reply of the fetch query, captured once through the proxy.
        std::string reply;
        bool captured = false;
        {
            const Child r = spawn(childArgs("block", {"capture", "t", n}), work + "/capture.txt");
            captured = proxy.finish(&reply) > 0 && r.status == 0;
            if (!captured)
                line("decoder", r, "row");
        }
        if (captured && wanted("decoder")) {
            const Child r = spawn(childArgs("decoder", {reply, n}), work + "/decoder.txt");
            if (r.status == 0 && r.units)
                decoderUsPerRow = r.usage.cpuUs / static_cast<double>(r.units);
            decoderIrPerRow = callgrind("decoder", childArgs("decoder", {reply, n, "once"}), opt.rows);
            line("decoder", r, "row", "", decoderIrPerRow);
        }
        if (captured && wanted("decoder")) {
            // The second floor: the same walk converting each value to the
            // block fetch's C types with plain code.
            const Child r = spawn(childArgs("convert", {reply, n}), work + "/convert.txt");
            const double ir = callgrind("convert", childArgs("convert", {reply, n, "once"}), opt.rows);
            line("decoder-convert", r, "row", "  (second floor: values converted to the bound C types)", ir);
            if (r.status == 0 && r.units)
                convertUsPerRow = r.usage.cpuUs / static_cast<double>(r.units);
            convertIrPerRow = ir;
        }
        const std::string queries = std::to_string(opt.queries);
        const std::string profiledQueries = std::to_string(opt.queries / 10 + 1);
        if (wanted("empty")) {
            const Child r = spawn(childArgs("empty", {"bench", "t", queries}), work + "/empty.txt");
            emptyRssKb = r.status == 0 ? r.usage.maxRssKb : 0;
            const double ir = callgrind("empty", childArgs("empty", {"bench", "t", profiledQueries}),
                                        opt.queries / 10 + 1);
            line("empty-query", r, "query", "  (execute, fetch and close of a SELECT of no rows)", ir, true);
        }
        auto rssOver = [&](const Child& r) {
            if (emptyRssKb == 0 || r.status != 0)
                return std::string();
            char b[64];
            std::snprintf(b, sizeof b, "  (%+.1f MB over empty)",
                          static_cast<double>(r.usage.maxRssKb - emptyRssKb) / 1024.0);
            return std::string(b);
        };
        if (wanted("block")) {
            const Child r = spawn(childArgs("block", {"bench", "t", n}), work + "/block.txt");
            const double ir = callgrind("block", childArgs("block", {"bench", "tc", cgn}), opt.callgrindRows);
            line("block-fetch", r, "row",
                 rssOver(r) + "  (SelectMethod 1, not the default; the default path is block-fetch-cursor)", ir);
            if (!opt.perf.empty()) {
                const Child p = spawn({"/usr/bin/perf", "record", "-F", "2999", "-g", "-o", opt.perf, opt.self,
                                       "--child", "block", "bench", "t", n},
                                      work + "/perf.txt", false, "odbcinst.ini", true);
                std::printf("%-18s perf profile in %s (%s)\n", "block-fetch", opt.perf.c_str(),
                            p.status == 0 ? "recorded" : p.why.c_str());
            }
        }
        if (wanted("block-cursor")) {
            // The test server reads a cursor's rows whole when it opens it:
            // the smaller table, and the direct path over the same rows in
            // the same run for the wall-time ratio.
            // Each path three times, in turn, the quickest run of each
            // kept: a loaded machine stretches single runs of this size.
            std::vector<Child> directRuns, cursorRuns;
            for (int k = 0; k < 3; ++k) {
                directRuns.push_back(spawn(childArgs("block", {"bench", "tc", cgn}), work + "/blockd.txt"));
                cursorRuns.push_back(spawn(childArgs("block", {"cursor", "tc", cgn}), work + "/blockc.txt"));
            }
            auto quickest = [](const std::vector<Child>& runs) -> const Child& {
                std::size_t best = 0;
                for (std::size_t k = 1; k < runs.size(); ++k)
                    if (runs[k].status == 0 && (runs[best].status != 0 || runs[k].usage.wallUs < runs[best].usage.wallUs))
                        best = k;
                return runs[best];
            };
            const Child& d = quickest(directRuns);
            const Child& r = quickest(cursorRuns);
            const double ir = callgrind("blockc", childArgs("block", {"cursor", "tc", cgn}), opt.callgrindRows);
            char direct[96] = "";
            if (d.status == 0 && r.status == 0 && d.usage.wallUs > 0)
                std::snprintf(direct, sizeof direct, "  wall %.2fx the direct path's on the same rows",
                              r.usage.wallUs / d.usage.wallUs);
            line("block-fetch-cursor", r, "row",
                 rssOver(r) + "  (SelectMethod 0: server cursor, " + cgn + " rows)" + direct, ir, true);
        }
        if (wanted("getdata")) {
            const Child r = spawn(childArgs("getdata", {"bench", "t", n}), work + "/getdata.txt");
            const double ir = callgrind("getdata", childArgs("getdata", {"bench", "tc", cgn}), opt.callgrindRows);
            line("single-row-getdata", r, "row", rssOver(r), ir);
        }
        if (wanted("onerow")) {
            // The default path (SelectMethod 0: a server cursor) first, then
            // language text (SelectMethod 1) beside it.
            for (const char* dsn : {"cursor", "bench"}) {
                const bool cursor = std::strcmp(dsn, "cursor") == 0;
                const std::string tag = cursor ? "onerow" : "onerow-sm1";
                const Child r = spawn(childArgs("onerow", {dsn, "t", queries}), work + "/" + tag + ".txt");
                const double ir = callgrind(tag.c_str(), childArgs("onerow", {dsn, "t", profiledQueries}),
                                            opt.queries / 10 + 1);
                line(cursor ? "one-row-query" : "one-row-query-sm1", r, "query",
                     cursor ? "  (SelectMethod 0: execute, fetch and close of a one-row SELECT)"
                            : "  (SelectMethod 1: the same by language text)",
                     ir, true);
            }
        }
        if (wanted("onerow"))
            oneRowForms(profiledQueries);
        if (wanted("parallel")) {
            parallelPair("bench", "one-row-1-conn", "one-row-64-conn", false);
            parallelPair("bench", "one-row-1-conn-w", "one-row-64-conn-w", true);
        }
        if (wanted("wide"))
            wideLines();
        if (wanted("pieces"))
            pieceLines();
        if (wanted("bracket")) {
            const std::string calls = std::to_string(opt.callgrindRows * 5);
            const Child r = spawn(childArgs("bracket", {"bench", "t", std::to_string(opt.rows)}), work + "/bracket.txt");
            const double ir = callgrindDriverPart("bracket", childArgs("bracket", {"bench", "t", calls}),
                                                  opt.callgrindRows * 5);
            line("call-bracket", r, "call", "  (SQLRowCount; Ir/call: the driver's own, entry and exit of a call)", ir,
                 false, false);
        }
        if (wanted("pyodbc")) {
            const std::string script = std::string(WDASE_BENCH_SOURCE_DIR) + "/pyodbc_fetch.py";
            const Child r = spawn({"/usr/bin/python3", script, "bench", "t", n}, work + "/pyodbc.txt", true);
            // The driver's share of the Python process's instructions.
            const double ir = callgrindDriverShare("pyodbc", {"/usr/bin/python3", script, "bench", "tc", cgn},
                                                   opt.callgrindRows);
            // With the C library's functions the driver calls: the
            // inclusive cost of every call the Driver Manager makes into it.
            const double withCalls = ir >= 0 ? driverEntryCost(callgrindFile("pyodbc"), opt.callgrindRows) : -1;
            // The whole process a row, beside the peer's counted the same way.
            const double process =
                ir >= 0 ? pyodbcProcessPerRow("pyodbc-2-passes", callgrindFile("pyodbc"),
                                              {"/usr/bin/python3", script, "bench", "tc", cgn, "2"}, opt.callgrindRows)
                        : -1;
            if (process > 0)
                processIr["pyodbc-fetchmany"] = process;
            char calls[160] = "";
            if (withCalls >= 0)
                std::snprintf(calls, sizeof calls, "; with the C library calls it makes %.0f Ir/row", withCalls);
            if (process > 0)
                std::snprintf(calls + std::strlen(calls), sizeof calls - std::strlen(calls),
                              "; the whole process %.0f Ir/row", process);
            line("pyodbc-fetchmany", r, "row",
                 std::string("  (python3 process, interpreter included") +
                     (ir >= 0 ? "; Ir/row: the driver module's own" + std::string(calls) + ")" : ")"),
                 ir);
        }
        if (wanted("pyodbc")) {
            // The same on the data source's defaults (SelectMethod 0: server
            // cursors), over the smaller table the test server's cursors
            // read whole.
            const std::string script = std::string(WDASE_BENCH_SOURCE_DIR) + "/pyodbc_fetch.py";
            const Child r = spawn({"/usr/bin/python3", script, "cursor", "tc", cgn}, work + "/pyodbc-default.txt", true);
            const double ir = callgrindDriverShare("pyodbc-default", {"/usr/bin/python3", script, "cursor", "tc", cgn},
                                                   opt.callgrindRows);
            const double process =
                ir >= 0 ? pyodbcProcessPerRow("pyodbc-default-2-passes", callgrindFile("pyodbc-default"),
                                              {"/usr/bin/python3", script, "cursor", "tc", cgn, "2"}, opt.callgrindRows)
                        : -1;
            if (process > 0)
                processIr["pyodbc-default"] = process;
            char calls[96] = "";
            if (process > 0)
                std::snprintf(calls, sizeof calls, "; the whole process %.0f Ir/row", process);
            line("pyodbc-default", r, "row",
                 std::string("  (SelectMethod 0, the default path; python3 process") +
                     (ir >= 0 ? "; Ir/row: the driver module's own" + std::string(calls) + ")" : ")"),
                 ir);
        }
        if (wanted("insert")) {
            // The parameter-array insert and the same rows by native bulk
            // insert, at 1,000 and at 10,000 sets a call, in the same run;
            // and at 1,000 with the numerics and datetimes bound as text,
            // and again both bound as structures.
            const std::string cgInsert = std::to_string(opt.callgrindRows);
            struct InsertRun {
                const char* sets;
                const char* suffix;
                const char* plain;
                const char* bulk;
            };
            for (const InsertRun& pass : {InsertRun{"1000", "", "insert", "bulk-insert"},
                                         InsertRun{"10000", "-10k", "insert", "bulk-insert"},
                                         InsertRun{"1000", "-text", "insert-text", "bulk-insert-text"},
                                         InsertRun{"1000", "-struct", "insert-struct", "bulk-insert-struct"}}) {
                const char* sets = pass.sets;
                const std::string suffix = pass.suffix;
                const double ir =
                    callgrind("insert" + suffix, childArgs(pass.plain, {"bench", cgInsert, sets}), opt.callgrindRows);
                // The two inserts three times each, in turn, the run of
                // least CPU a row of each kept: the ratio is not one busy
                // moment's.
                auto quickestOf = [&](const char* which) {
                    Child best;
                    for (int k = 0; k < (opt.smoke ? 1 : 3); ++k) {
                        Child c = spawn(childArgs(which, {"bench", std::to_string(opt.insertRows), sets}),
                                        work + "/" + which + ".txt");
                        const auto per = [](const Child& x) { return x.units ? x.usage.cpuUs / x.units : 1e300; };
                        if (k == 0 || (c.status == 0 && (best.status != 0 || per(c) < per(best))))
                            best = c;
                    }
                    return best;
                };
                const Child r = quickestOf(pass.plain);
                // The wall time is mostly the test server's; the client's
                // own bound is its CPU per row.
                char bound[112] = "";
                if (r.status == 0 && r.usage.cpuUs > 0)
                    std::snprintf(bound, sizeof bound, "  (client CPU bound %.0f row/s; paramset %s)",
                                  static_cast<double>(r.units) * 1e6 / r.usage.cpuUs, sets);
                line(("param-array-insert" + suffix).c_str(), r, "row", bound, ir);
                if (!wanted("bulk-insert"))
                    continue;
                const double irBulk = callgrind("bulk-insert" + suffix,
                                                childArgs(pass.bulk, {"bench", cgInsert, sets}), opt.callgrindRows);
                const Child b = quickestOf(pass.bulk);
                char ratio[192] = "";
                if (b.status == 0 && r.status == 0 && b.units && r.units && r.usage.cpuUs > 0) {
                    const double cpu = (b.usage.cpuUs / static_cast<double>(b.units)) /
                                       (r.usage.cpuUs / static_cast<double>(r.units));
                    std::snprintf(ratio, sizeof ratio,
                                  "  (paramset %s; client CPU %.2fx the parameter-array insert's (quickest of 3)", sets,
                                  cpu);
                    if (ir > 0 && irBulk > 0)
                        std::snprintf(ratio + std::strlen(ratio), sizeof ratio - std::strlen(ratio), ", Ir %.2fx",
                                      irBulk / ir);
                    std::snprintf(ratio + std::strlen(ratio), sizeof ratio - std::strlen(ratio), ")");
                }
                line(("bulk-param-insert" + suffix).c_str(), b, "row", ratio, irBulk);
            }
        }
        const std::string times = std::to_string(opt.connects);
        if (wanted("connect")) {
            const int before = logins();
            const Child r = spawn(childArgs("connect", {"bench", times, "none"}), work + "/connect.txt");
            const int made = logins() - before;
            const uint64_t profiled = opt.connects / 10 + 1;
            const double ir = callgrind("connect", childArgs("connect", {"bench", std::to_string(profiled), "none"}),
                                        profiled);
            const double own = ir >= 0 ? driverEntryCost(callgrindFile("connect"), profiled) : -1;
            char ownText[64] = "";
            if (own >= 0)
                std::snprintf(ownText, sizeof ownText, "  driver's own %.0f Ir/connect", own);
            line("connect-plain", r, "connect",
                 std::string(ownText) + "  logins " + std::to_string(made) + " (plain password)", ir, true);
        }
        if (wanted("connect")) {
            firstConnectLine("bench", "connect-first", "  (the first of a process: the driver's load included)");
            ::setenv("ODBCINI", (work + "/odbc-many.ini").c_str(), 1);
            firstConnectLine("bench", "connect-first-60", "  (the first of a process, 60 other data sources)");
            ::setenv("ODBCINI", (work + "/odbc.ini").c_str(), 1);
        }
        if (wanted("connect")) {
            // The same connect with 60 other data sources in odbc.ini.
            ::setenv("ODBCINI", (work + "/odbc-many.ini").c_str(), 1);
            const Child r = spawn(childArgs("connect", {"bench", times, "none"}), work + "/connect-many.txt");
            const uint64_t profiled = opt.connects / 10 + 1;
            const double ir = callgrind("connect-many",
                                        childArgs("connect", {"bench", std::to_string(profiled), "none"}), profiled);
            const double own = ir >= 0 ? driverEntryCost(callgrindFile("connect-many"), profiled) : -1;
            ::setenv("ODBCINI", (work + "/odbc.ini").c_str(), 1);
            char ownText[64] = "";
            if (own >= 0)
                std::snprintf(ownText, sizeof ownText, "  driver's own %.0f Ir/connect", own);
            line("connect-60-dsn", r, "connect", std::string(ownText) + "  (60 other data sources in odbc.ini)", ir,
                 true);
        }
        if (wanted("connect-pooled")) {
            const int before = logins();
            const Child r = spawn(childArgs("connect", {"pooled", times, "driver"}), work + "/pooled.txt");
            const int made = logins() - before;
            line("connect-pooled", r, "connect",
                 "  logins " + std::to_string(made) + " (driver's Pooling=1" +
                     (r.status == 0 && made > 1 ? ": the driver did not reuse a connection)" : ")"),
                 -1, true);
        }
        if (wanted("connect-dm-pooled")) {
            // The Driver Manager keeps its pooled connections (and their
            // iconv handles) until the process ends: no leak check there.
            const int before = logins();
            const Child r = spawn(childArgs("connect", {"bench", times, "dm"}), work + "/dmpooled.txt", false,
                                  "odbcinst-pool.ini", false, true);
            line("connect-dm-pooled", r, "connect",
                 "  logins " + std::to_string(logins() - before) + " (Driver Manager pool)", -1, true);
        }
        if (opt.peerPort != 0)
            runPeer(n, times, queries);
        if (!opt.keep.empty())
            std::printf("callgrind files kept in %s\n", opt.keep.c_str());
        cleanup();
        return failures == 0 ? 0 : 1;
    }

    // The one-row query with a text not sent before at each execute, and
    // prepared once with the key as a parameter, beside the repeated texts.
    void oneRowForms(const std::string& profiledQueries)
    {
        const std::string queries = std::to_string(opt.queries);
        struct Form {
            const char* child;
            const char* name;
            const char* says;
        };
        const Form forms[] = {
            {"onerow-distinct", "one-row-distinct", ": each execute a text not sent before)"},
            {"onerow-prepared", "one-row-prepared", ": prepared once, the key a parameter)"},
            {"onerow-fresh", "one-row-new-stmt", ": a statement allocated, executed, read and freed each query)"},
        };
        for (const Form& form : forms)
            for (const char* dsn : {"cursor", "bench"}) {
                const bool cursor = std::strcmp(dsn, "cursor") == 0;
                const std::string tag = std::string(form.child) + (cursor ? "" : "-sm1");
                const Child r = spawn(childArgs(form.child, {dsn, "t", queries}), work + "/" + tag + ".txt");
                const double ir =
                    callgrind(tag.c_str(), childArgs(form.child, {dsn, "t", profiledQueries}), opt.queries / 10 + 1);
                const std::string name = std::string(form.name) + (cursor ? "" : "-sm1");
                line(name.c_str(), r, "query", std::string(cursor ? "  (SelectMethod 0" : "  (SelectMethod 1") + form.says,
                     ir, true);
            }
    }

    // The block fetch of wide results: instructions a row and a column a
    // row, for each column count.
    void wideLines()
    {
        const std::string rows = std::to_string(wideRows());
        for (int columns : kWideColumns) {
            const std::string name = "wide-" + std::to_string(columns) + "-fetch";
            const std::string count = std::to_string(columns);
            const Child r = spawn(childArgs("wide", {"bench", count, rows}), work + "/" + name + ".txt");
            const double ir = callgrind(name, childArgs("wide", {"bench", count, rows}), wideRows());
            char extra[96] = "";
            if (ir > 0)
                std::snprintf(extra, sizeof extra, "  (%d columns: %.0f Ir a column a row)", columns, ir / columns);
            else
                std::snprintf(extra, sizeof extra, "  (%d columns)", columns);
            line(name.c_str(), r, "row", extra, ir, false, false);
        }
    }

    // A long text read in pieces: instructions a SQLGetData call.
    void pieceLines()
    {
        const std::string size = std::to_string(kLongBytes);
        // The text as SQL_C_CHAR, as SQL_C_WCHAR (2 MB of UTF-16), and the
        // same bytes as an image into SQL_C_BINARY.
        for (const char* as : {"char", "wchar", "binary", "wchar-utf8"}) {
            const std::string kind = as;
            for (uint64_t piece : kPieceSizes) {
                const std::string name =
                    "pieces-" + (kind == "char" ? "" : kind + "-") + std::to_string(piece / 1024) + "k";
                const std::string times = opt.smoke ? "1" : "5";
                const Child r = spawn(childArgs("pieces", {"bench", size, std::to_string(piece), times, kind}),
                                      work + "/" + name + ".txt");
                const uint64_t total = kind == "wchar-utf8" ? utf16Bytes(longUtf8Text(kLongBytes))
                                       : kind == "wchar"      ? 2 * kLongBytes
                                                              : kLongBytes;
                const double ir = callgrind(name, childArgs("pieces", {"bench", size, std::to_string(piece), "1", kind}),
                                            total / piece);
                char extra[160];
                std::snprintf(extra, sizeof extra, "  (1 MB %s in %llu-byte pieces; Ir/piece with the copy)",
                              kind == "char"         ? "text"
                              : kind == "wchar"      ? "text as UTF-16"
                              : kind == "wchar-utf8" ? "UTF-8 text of 2- and 3-byte characters as UTF-16"
                                                     : "image",
                              static_cast<unsigned long long>(piece));
                line(name.c_str(), r, "piece", extra, ir, true, false);
            }
        }
    }

    // The first connect of a process (the driver's load and its first
    // profile reads), the quickest of five processes.
    void firstConnectLine(const std::string& dsn, const char* name, const std::string& extra)
    {
        std::vector<Child> runs;
        for (int k = 0; k < 5; ++k)
            runs.push_back(spawn(childArgs("connect-first", {dsn}), work + "/" + name + ".txt"));
        std::size_t best = 0;
        for (std::size_t k = 1; k < runs.size(); ++k)
            if (runs[k].status == 0 && (runs[best].status != 0 || runs[k].usage.cpuUs < runs[best].usage.cpuUs))
                best = k;
        const double ir = callgrind(name, childArgs("connect-first", {dsn}), 1);
        const double own = ir >= 0 ? driverEntryCost(callgrindFile(name), 1) : -1;
        char ownText[64] = "";
        if (own >= 0)
            std::snprintf(ownText, sizeof ownText, "  driver's own %.0f Ir/connect", own);
        line(name, runs[best], "connect", std::string(ownText) + extra, ir, true, false);
    }

    // The one-row query over one connection and over 64 at once (each its
    // own thread): queries a second, and what the 64 reach over the one.
    // Each runs three times, the one and the 64 in turn, and the quickest
    // run of each counts (a loaded machine slows runs unevenly). Each run
    // lasts a second, and its connections all stop at its end: the 64 run
    // as 64 to the end, and start and end are a small part of the time.
    // With wide the texts go to SQLExecDirectW (caseOneRowParallel).
    void parallelPair(const std::string& dsn, const char* oneName, const char* manyName, bool wide)
    {
        const std::string form = wide ? "wide" : "narrow";
        const std::string ms = opt.smoke ? "50" : "1000";
        auto quicker = [](const Child& a, const Child& b) {
            if (a.status != 0 || a.units == 0) return b;
            if (b.status != 0 || b.units == 0) return a;
            return static_cast<double>(b.usage.wallUs) / b.units < static_cast<double>(a.usage.wallUs) / a.units ? b : a;
        };
        // Against the test server, its own CPU over each run as well: how
        // its cost a query moves from one connection to 64.
        const bool ours = !isPeer(dsn);
        auto run = [&](const char* connections, const char* name) {
            const double before = ours ? serverCpuUs() : -1;
            Child c = spawn(childArgs("onerow-parallel", {dsn, "t", ms, connections, form}), work + "/" + name + ".txt");
            const double after = before >= 0 ? serverCpuUs() : -1;
            if (after >= 0)
                c.serverCpuUs = after - before;
            return c;
        };
        Child one, many;
        for (int k = 0; k < (opt.smoke ? 1 : 3); ++k) {
            const Child o = run("1", oneName);
            const Child m = run("64", manyName);
            one = k == 0 ? o : quicker(one, o);
            many = k == 0 ? m : quicker(many, m);
        }
        auto serverPerQuery = [](const Child& c) { return c.units && c.serverCpuUs >= 0 ? c.serverCpuUs / c.units : -1; };
        const char* runs = opt.smoke ? "" : ", quickest of 3";
        char server[64] = "";
        if (serverPerQuery(one) >= 0)
            std::snprintf(server, sizeof server, "; the test server's cpu %.2f us/query", serverPerQuery(one));
        line(oneName, one, "query", std::string("  (one connection") + runs + server + ")", -1, true, false);
        char scale[160] = "";
        if (one.status == 0 && many.status == 0 && one.usage.wallUs > 0 && many.usage.wallUs > 0)
            std::snprintf(scale, sizeof scale, "  (64 connections%s: %.1fx the queries a second of one", runs,
                          (static_cast<double>(many.units) / many.usage.wallUs) /
                              (static_cast<double>(one.units) / one.usage.wallUs));
        if (scale[0] != '\0' && serverPerQuery(many) >= 0 && serverPerQuery(one) > 0)
            std::snprintf(scale + std::strlen(scale), sizeof scale - std::strlen(scale),
                          "; the test server's cpu %.2f us/query, %.2fx one connection's", serverPerQuery(many),
                          serverPerQuery(many) / serverPerQuery(one));
        if (scale[0] != '\0')
            std::snprintf(scale + std::strlen(scale), sizeof scale - std::strlen(scale), ")");
        line(manyName, many, "query", scale, -1, true, false);
    }

    // The same client programs against the peer, each line followed by the
    // driver's figures over the peer's (client CPU per unit, wall time).
    void runPeer(const std::string& n, const std::string& times, const std::string& queries)
    {
        const Span loadSpan;
        if (!loadTables("peer")) {
            std::printf("peer: the tables could not be loaded\n");
            ++failures;
            return;
        }
        std::printf("peer: the same %s rows loaded in %.1f s into the database on 127.0.0.1:%d\n", n.c_str(),
                    loadSpan.stop().wallUs / 1e6, opt.peerPort);
        struct PeerCase {
            const char* only; // the case's name for --only
            const char* ownName;
            const char* name;
            const char* unit;
            std::vector<std::string> args;
            bool python;
            // The driver's same case: driver and peer run three times in
            // turn (the driver's first run is its own line's) and the
            // quickest run of each gives the ratio, so that a change of the
            // machine's load falls on both.
            std::vector<std::string> ownArgs = {};
            // Under --callgrind: the peer's run of the case whose
            // instructions per unit are counted as the driver's are, and
            // its number of units.
            std::vector<std::string> profiledArgs = {};
            uint64_t profiledUnits = 0;
        };
        const std::string profiledQueries = std::to_string(opt.queries / 10 + 1);
        const uint64_t profiledConnects = opt.connects / 10 + 1;
        const std::string cgn = std::to_string(opt.callgrindRows);
        const std::string wideRowsText = std::to_string(wideRows());
        const std::string longText = std::to_string(kLongBytes);
        const std::vector<PeerCase> cases = {
            {"empty", "empty-query", "peer-empty-query", "query", childArgs("empty", {"peer", "t", queries}), false,
             childArgs("empty", {"bench", "t", queries}), childArgs("empty", {"peer", "t", profiledQueries}),
             opt.queries / 10 + 1},
            {"block", "block-fetch", "peer-block-fetch", "row", childArgs("block", {"peer", "t", n}), false,
             childArgs("block", {"bench", "t", n}), childArgs("block", {"peer", "tc", cgn}), opt.callgrindRows},
            {"block-cursor", "block-fetch-cursor", "peer-block-cursor", "row",
             childArgs("block", {"peercursor", "tc", std::to_string(opt.callgrindRows)}), false,
             childArgs("block", {"cursor", "tc", std::to_string(opt.callgrindRows)}),
             childArgs("block", {"peercursor", "tc", cgn}), opt.callgrindRows},
            {"getdata", "single-row-getdata", "peer-getdata", "row", childArgs("getdata", {"peer", "t", n}), false,
             childArgs("getdata", {"bench", "t", n}), childArgs("getdata", {"peer", "tc", cgn}), opt.callgrindRows},
            {"onerow", "one-row-query", "peer-one-row-query", "query", childArgs("onerow", {"peer", "t", queries}),
             false, childArgs("onerow", {"cursor", "t", queries}), childArgs("onerow", {"peer", "t", profiledQueries}),
             opt.queries / 10 + 1},
            {"onerow", "one-row-query-sm1", "peer-one-row-query", "query", childArgs("onerow", {"peer", "t", queries}),
             false, childArgs("onerow", {"bench", "t", queries}), childArgs("onerow", {"peer", "t", profiledQueries}),
             opt.queries / 10 + 1},
            {"pyodbc", "pyodbc-fetchmany", "peer-pyodbc", "row",
             {"/usr/bin/python3", std::string(WDASE_BENCH_SOURCE_DIR) + "/pyodbc_fetch.py", "peer", "t", n}, true,
             {"/usr/bin/python3", std::string(WDASE_BENCH_SOURCE_DIR) + "/pyodbc_fetch.py", "bench", "t", n}},
            {"pyodbc", "pyodbc-default", "peer-pyodbc-default", "row",
             {"/usr/bin/python3", std::string(WDASE_BENCH_SOURCE_DIR) + "/pyodbc_fetch.py", "peer", "tc", cgn}, true,
             {"/usr/bin/python3", std::string(WDASE_BENCH_SOURCE_DIR) + "/pyodbc_fetch.py", "cursor", "tc", cgn}},
            {"onerow", "one-row-distinct", "peer-one-row-distinct", "query",
             childArgs("onerow-distinct", {"peer", "t", queries}), false,
             childArgs("onerow-distinct", {"cursor", "t", queries}),
             childArgs("onerow-distinct", {"peer", "t", profiledQueries}), opt.queries / 10 + 1},
            {"onerow", "one-row-distinct-sm1", "peer-one-row-distinct", "query",
             childArgs("onerow-distinct", {"peer", "t", queries}), false,
             childArgs("onerow-distinct", {"bench", "t", queries}),
             childArgs("onerow-distinct", {"peer", "t", profiledQueries}), opt.queries / 10 + 1},
            {"onerow", "one-row-prepared", "peer-one-row-prepared", "query",
             childArgs("onerow-prepared", {"peer", "t", queries}), false,
             childArgs("onerow-prepared", {"cursor", "t", queries}),
             childArgs("onerow-prepared", {"peer", "t", profiledQueries}), opt.queries / 10 + 1},
            {"onerow", "one-row-prepared-sm1", "peer-one-row-prepared", "query",
             childArgs("onerow-prepared", {"peer", "t", queries}), false,
             childArgs("onerow-prepared", {"bench", "t", queries}),
             childArgs("onerow-prepared", {"peer", "t", profiledQueries}), opt.queries / 10 + 1},
            {"onerow", "one-row-new-stmt", "peer-one-row-new-stmt", "query",
             childArgs("onerow-fresh", {"peer", "t", queries}), false,
             childArgs("onerow-fresh", {"cursor", "t", queries}),
             childArgs("onerow-fresh", {"peer", "t", profiledQueries}), opt.queries / 10 + 1},
            {"onerow", "one-row-new-stmt-sm1", "peer-one-row-new-stmt", "query",
             childArgs("onerow-fresh", {"peer", "t", queries}), false,
             childArgs("onerow-fresh", {"bench", "t", queries}),
             childArgs("onerow-fresh", {"peer", "t", profiledQueries}), opt.queries / 10 + 1},
            {"wide", "wide-100-fetch", "peer-wide-100", "row", childArgs("wide", {"peer", "100", wideRowsText}), false,
             childArgs("wide", {"bench", "100", wideRowsText}), childArgs("wide", {"peer", "100", wideRowsText}),
             wideRows()},
            {"wide", "wide-1024-fetch", "peer-wide-1024", "row", childArgs("wide", {"peer", "1024", wideRowsText}),
             false, childArgs("wide", {"bench", "1024", wideRowsText}),
             childArgs("wide", {"peer", "1024", wideRowsText}), wideRows()},
            {"pieces", "pieces-1k", "peer-pieces-1k", "piece", childArgs("pieces", {"peer", longText, "1024", "5"}),
             false, childArgs("pieces", {"bench", longText, "1024", "5"}),
             childArgs("pieces", {"peer", longText, "1024", "1"}), kLongBytes / 1024},
            {"connect", "connect-first", "peer-connect-first", "connect", childArgs("connect-first", {"peer"}), false,
             childArgs("connect-first", {"bench"}), childArgs("connect-first", {"peer"}), 1},
            {"insert", "param-array-insert", "peer-param-insert", "row",
             childArgs("insert", {"peer", std::to_string(opt.insertRows)}), false,
             childArgs("insert", {"bench", std::to_string(opt.insertRows)}), childArgs("insert", {"peer", cgn}),
             opt.callgrindRows},
            {"connect", "connect-plain", "peer-connect", "connect", childArgs("connect", {"peer", times, "none"}),
             false, childArgs("connect", {"bench", times, "none"}),
             childArgs("connect", {"peer", std::to_string(profiledConnects), "none"}), profiledConnects},
            {"connect", "connect-plain", "peer-connect-scram", "connect",
             childArgs("connect", {"peerscram", times, "none"}), false, {},
             childArgs("connect", {"peerscram", std::to_string(profiledConnects), "none"}), profiledConnects},
        };
        // CPU per unit of a run; a failed run counts as none.
        auto perUnit = [](const Child& c) {
            return c.status == 0 && c.units ? c.usage.cpuUs / static_cast<double>(c.units) : -1.0;
        };
        // The run of least CPU per unit (the first when none succeeded).
        auto quickest = [&](const std::vector<Child>& runs) -> const Child& {
            std::size_t best = 0;
            for (std::size_t k = 1; k < runs.size(); ++k)
                if (perUnit(runs[k]) >= 0 && (perUnit(runs[best]) < 0 || perUnit(runs[k]) < perUnit(runs[best])))
                    best = k;
            return runs[best];
        };
        if (wanted("parallel")) {
            parallelPair("peer", "peer-one-row-1-conn", "peer-one-row-64-conn", false);
            parallelPair("peer", "peer-one-row-1-conn-w", "peer-one-row-64-conn-w", true);
        }
        for (const PeerCase& pc : cases) {
            if (!wanted(pc.only))
                continue;
            std::vector<Child> peerRuns, ownRuns;
            peerRuns.push_back(spawn(pc.args, work + "/" + pc.name + ".txt", pc.python));
            for (const auto& [ownName, o] : own)
                if (ownName == pc.ownName)
                    ownRuns.push_back(o);
            const bool rounds = !pc.ownArgs.empty() && !ownRuns.empty();
            for (int k = 0; rounds && k < 2; ++k) {
                ownRuns.push_back(spawn(pc.ownArgs, work + "/" + pc.name + ".own.txt", pc.python));
                peerRuns.push_back(spawn(pc.args, work + "/" + pc.name + ".txt", pc.python));
            }
            const Child& r = quickest(peerRuns);
            std::string ratio;
            if (!ownRuns.empty()) {
                const Child& o = quickest(ownRuns);
                if (o.status == 0 && r.status == 0 && o.units && r.units) {
                    const double cpu = (o.usage.cpuUs / static_cast<double>(o.units)) /
                                       (r.usage.cpuUs / static_cast<double>(r.units));
                    const double wall = (o.usage.wallUs / static_cast<double>(o.units)) /
                                        (r.usage.wallUs / static_cast<double>(r.units));
                    char b[160];
                    std::snprintf(b, sizeof b, "  %s/peer: cpu %.2fx, wall %.2fx%s", pc.ownName, cpu, wall,
                                  rounds ? " (quickest of 3 runs each, in turn)" : "");
                    ratio = b;
                }
            }
            // The client's instructions beside the driver's: free of the
            // machine's load, unlike the CPU times.
            double ir = -1;
            if (!pc.profiledArgs.empty()) {
                ir = callgrind(pc.name, pc.profiledArgs, pc.profiledUnits);
                for (const auto& [ownName, ownIrPerUnit] : ownIr)
                    if (ir > 0 && ownName == pc.ownName) {
                        char b[64];
                        std::snprintf(b, sizeof b, ", Ir %.2fx", ownIrPerUnit / ir);
                        ratio += b;
                    }
            }
            const auto own = processIr.find(pc.ownName);
            if (pc.python && own != processIr.end()) {
                // The peer's whole process a row over the same smaller
                // table, counted once for both pyodbc cases.
                if (peerPyodbcIr == 0) {
                    const std::string script = std::string(WDASE_BENCH_SOURCE_DIR) + "/pyodbc_fetch.py";
                    const std::string rows = std::to_string(opt.callgrindRows);
                    const std::string onePass = callgrindFile("peer-pyodbc");
                    std::vector<std::string> cmd = {"/usr/bin/valgrind", "--tool=callgrind", "--collect-atstart=yes",
                                                    "--callgrind-out-file=" + onePass, "/usr/bin/python3", script,
                                                    "peer", "tc", rows};
                    const Child one = spawn(cmd, work + "/callgrind.peer-pyodbc.txt", false, "odbcinst.ini", true);
                    peerPyodbcIr = one.status == 0
                                       ? pyodbcProcessPerRow("peer-pyodbc-2-passes", onePass,
                                                             {"/usr/bin/python3", script, "peer", "tc", rows, "2"},
                                                             opt.callgrindRows)
                                       : -1;
                }
                if (peerPyodbcIr > 0) {
                    char b[96];
                    std::snprintf(b, sizeof b, ", Ir %.2fx (the whole process, %.0f Ir/row)",
                                  own->second / peerPyodbcIr, peerPyodbcIr);
                    ratio += b;
                }
            }
            line(pc.name, r, pc.unit, ratio, ir, std::strcmp(pc.unit, "row") != 0, false);
        }
    }

    void cleanup()
    {
        stopServer();
        if (!work.empty() && !std::getenv("WDASE_BENCH_KEEP_WORK"))
            std::system(("rm -rf '" + work + "'").c_str());
    }
};

int child(int argc, char** argv)
{
    const std::string name = argv[2];
    auto arg = [&](int i) { return i < argc ? std::string(argv[i]) : std::string(); };
    const uint64_t n = std::strtoull(arg(5).c_str(), nullptr, 10);
    if (name == "block")
        caseBlockFetch(arg(3), arg(4), false, n);
    else if (name == "empty")
        caseEmptyQuery(arg(3), arg(4), n);
    else if (name == "getdata")
        caseGetData(arg(3), arg(4), n);
    else if (name == "insert")
        caseInsert(arg(3), std::strtoull(arg(4).c_str(), nullptr, 10), false, n);
    else if (name == "bulk-insert")
        caseInsert(arg(3), std::strtoull(arg(4).c_str(), nullptr, 10), true, n);
    else if (name == "insert-text")
        caseInsert(arg(3), std::strtoull(arg(4).c_str(), nullptr, 10), false, n, InsertBinding::AllAsText);
    else if (name == "bulk-insert-text")
        caseInsert(arg(3), std::strtoull(arg(4).c_str(), nullptr, 10), true, n, InsertBinding::AllAsText);
    else if (name == "insert-struct")
        caseInsert(arg(3), std::strtoull(arg(4).c_str(), nullptr, 10), false, n, InsertBinding::AllAsStructures);
    else if (name == "bulk-insert-struct")
        caseInsert(arg(3), std::strtoull(arg(4).c_str(), nullptr, 10), true, n, InsertBinding::AllAsStructures);
    else if (name == "connect")
        caseConnect(arg(3), std::strtoull(arg(4).c_str(), nullptr, 10), arg(5));
    else if (name == "decoder")
        caseDecoder(arg(3), std::strtoull(arg(4).c_str(), nullptr, 10), arg(5) == "once", false);
    else if (name == "convert")
        caseDecoder(arg(3), std::strtoull(arg(4).c_str(), nullptr, 10), arg(5) == "once", true);
    else if (name == "onerow")
        caseOneRow(arg(3), arg(4), n);
    else if (name == "onerow-parallel")
        caseOneRowParallel(arg(3), arg(4), std::strtoull(arg(6).c_str(), nullptr, 10), n, arg(7) == "wide");
    else if (name == "bracket")
        caseBracket(arg(3), arg(4), n);
    else if (!runMoreChild(name, argc, argv))
        fail("unknown case " + name);
    return 0;
}

std::string selfPath()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv);
    Bench b;
    b.opt.self = selfPath();
    // The build folder: the one above this program's bench/ folder.
    const std::string dir = b.opt.self.substr(0, b.opt.self.rfind('/'));
    b.opt.build = dir.substr(0, dir.rfind('/'));
    bool rowsSet = false, insertSet = false, connectsSet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        auto number = [&]() { return std::strtoull(next().c_str(), nullptr, 10); };
        if (a == "--rows")
            b.opt.rows = number(), rowsSet = true;
        else if (a == "--insert-rows")
            b.opt.insertRows = number(), insertSet = true;
        else if (a == "--connects")
            b.opt.connects = number(), connectsSet = true;
        else if (a == "--queries")
            b.opt.queries = number();
        else if (a == "--peer")
            b.opt.peerPort = static_cast<int>(number());
        else if (a == "--callgrind")
            b.opt.callgrind = true;
        else if (a == "--callgrind-rows")
            b.opt.callgrindRows = number();
        else if (a == "--keep")
            b.opt.keep = next();
        else if (a == "--only")
            b.opt.only = next();
        else if (a == "--perf")
            b.opt.perf = next();
        else if (a == "--build")
            b.opt.build = next();
        else if (a == "--smoke")
            b.opt.smoke = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_odbc [--rows N] [--insert-rows N] [--connects N] [--queries N] [--peer PORT] [--callgrind] "
                         "[--callgrind-rows N] [--keep DIR] [--perf FILE] [--only CASE,...] [--smoke] [--build DIR]\n");
            return 2;
        }
    }
    if (b.opt.smoke) {
        if (!rowsSet)
            b.opt.rows = 2500;
        if (!insertSet)
            b.opt.insertRows = 2500;
        if (!connectsSet)
            b.opt.connects = 3;
        b.opt.queries = 20;
    }
    if (b.opt.rows == 0)
        b.opt.rows = 1;
    if (b.opt.callgrindRows > b.opt.rows)
        b.opt.callgrindRows = b.opt.rows;
    // Callgrind writes its files into the kept folder: made when missing,
    // so that a run is not counted without them.
    if (!b.opt.keep.empty()) {
        std::error_code made;
        std::filesystem::create_directories(b.opt.keep, made);
        if (made) {
            std::fprintf(stderr, "bench_odbc: cannot make %s: %s\n", b.opt.keep.c_str(), made.message().c_str());
            return 2;
        }
    }
    return b.runAll();
}
