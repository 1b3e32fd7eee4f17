// A call-sequence fuzzer: random sequences of whole ODBC calls on one or more
// connections with several statements each, against the project's test
// server, through the driver's own exports (the driver is loaded with
// dlopen, not through the Driver Manager, whose handles misbehave under a
// concurrent SQLCancel). Each seed makes one sequence; the same seed makes
// the same sequence again.
//
// The oracle: every statement reads exactly what its text gives when it runs
// alone on a connection of its own (result by result, row by row, the
// values, the row counts, the answers of SQLMoreResults); the state rules
// (no fetch without a result: HY010 with no executed results, 24000 over a
// count; 24000 for an execution over an open cursor; an end of the
// transaction under manual commit closes the cursors where SQLGetInfo says
// SQL_CB_CLOSE, and leaves any other results closed or where they were);
// every SQL_ERROR carries a record; no record names a message of another
// statement or of an earlier execution, and an execution's server records
// are those of its text alone; a request is refused as busy only beside
// another statement's unread results (under autocommit only while such a
// text may hold a transaction open); SQLCancel with no call running changes
// nothing. A failing sequence is cut down to
// the fewest calls that still fail, and printed as a C program.
//
// Some executions run asynchronously (polled while SQL_STILL_EXECUTING), a
// few behind a wait that their query time-out of one second cuts (HYT00,
// nothing of the text run); some SQLFetchScroll calls fetch a rowset of 2 to
// 5 rows into bound columns, and some fetches read their values in pieces of
// SQL_C_WCHAR; some SQLGetInfo steps set the current catalog instead
// (refused with 24000 while a result is pending on the connection).
//
// The threaded mode runs each statement's sequence on its own thread (a
// quarter of the executions asynchronous, a third prepared and then
// executed) while another thread calls SQLCancel, SQLEndTran (commit and
// rollback), SQLGetInfo, SQLSetConnectAttr(CURRENT_CATALOG) and a few
// milliseconds of manual commit, and rounds in which the statements wait on
// the server while another thread calls SQLFreeHandle or SQLDisconnect, or
// forks from the main thread or one of its own (the child's use of a
// connection of its parent answers 08S01; a connection of its own works).
// The first fault of a statement in a threaded seed is followed by the calls
// every thread made on its connection since its text before began (with
// their threads, answers and times): which call went out over its reply.
//
//   callseq_fuzz [--seed N] [--seeds K | --seed-list A,B,...] [--seconds S] [--steps M]
//                [--threads] [--all-shapes] [--skip SHAPE,...] [--no-minimise]
//                [--print] [--trace] [--time-out S] [--dm] [--grammar 1|2|3|4|5] [--lock-wait MS]
//                [--ack-delay MS] [--thread-models] [--verbose] [--fork-storm S]
//
// --grammar 2 adds to the sequential mode's calls and texts
// calls of a procedure with a bound return status and output parameter
// (checked when their last result has been read), binary columns read in
// pieces of SQL_C_BINARY, and texts of the other column kinds, of text and
// image rows one at a time, of an unasked-for return status and of a
// conversion error; --grammar 1 plays the sequences every earlier seed
// played (the seeds CI replays from before then). --grammar 3 adds
// catalog functions (SQLTables, SQLColumns, SQLPrimaryKeys with the current
// catalog named, SQLProcedureColumns; some asynchronous), whose results are
// checked as a text's are; the second grammar's seeds play as they did with
// --grammar 2. --grammar 4 (the default) adds SQLGetInfo(SQL_USER_NAME)
// with SelectUserName on (a query the driver sends itself, checked against
// a fresh connection's answer), texts with a transaction of their own that
// commits, and the isolation levels READ UNCOMMITTED and REPEATABLE READ.
// --grammar 5 adds column bindings kept between steps (SQLBindCol as
// SQL_C_CHAR or SQL_C_WCHAR, rebound, unbound mid-result, rowsets of 1 to 3
// rows with row status and rows-fetched pointers, bind offsets; a fetch
// reads the bound buffers, a column bound past a result's last refuses it
// with 07009), SQLGetData on the current row in column order and out of
// it, on bound columns and unbound (refused with 07009 where SQLGetInfo's
// SQL_GETDATA_EXTENSIONS says so, SQL_NO_DATA for a column read whole,
// HY109 after a rowset of several rows without SQL_GD_BLOCK), descriptor
// calls (the ARD's and APD's counts, the ARD's array size and count set,
// an explicit ARD copied with SQLCopyDesc, set and freed, the IRD's count)
// and parameters given at execution in pieces (a cancel, the statement's
// own calls, an end of the transaction, another statement's execution
// between two pieces: HY010 but for the last, which may run).
//
// --dm calls through the Driver Manager (the sequential mode only): its
// state rules stand before the driver's, and a call it refuses (HY010)
// never reaches the driver.
// --trace prints every call of the sequence with its answer and first
// record as it plays (with --no-minimise: the minimiser plays it again and
// again). --time-out is the sequential mode's query time-out (1 s): a
// statement waiting for another connection's lock is cut then.
//
// --lock-wait is the server's wait for a lock (30 s by default): a
// statement whose text waits for another connection's lock holds its
// connection meanwhile, and a short wait makes those stalls, and the
// interleavings of the calls that queue behind them, frequent.
// --ack-delay has the server answer each attention that long after it
// stopped the request: a cut's acknowledgement then comes after the
// time-out's own cancel began to read, or long after a SQLCancel.
// --thread-models (the threaded mode) connects each of the two connections
// under a thread model drawn from the seed: the default one,
// THREADCAPABILITY=THREADSAFE or THREADPERDRIVER (whose lock the two then
// share), and every other SQLEndTran of the disturbing thread is the
// environment's; the sequences are those the seed plays without it.
//
// A forked child marks each call it makes in a page it shares with its
// parent, and when its alarm fires writes the stack of each of its threads
// there: a child that hung is printed with the seed, with where it stood.
// A child each of whose threads hung inside a lock of the address
// sanitizer's own, its allocator's or its stack depot's (locks that runtime
// does not take around a fork: a thread of the parent inside one at the
// fork leaves it held), is reported, not counted as a fault.
// --fork-storm S, in place of the seeds, forks child after child for S
// seconds while threads of the parent execute texts with messages and
// errors on four connections (every thread model), connect and disconnect,
// and call SQLGetInfo and SQLEndTran on the environment; each child is the
// threaded mode's (its alarm 10 s), and on a statement whose cursor may be
// open its execution may answer 24000 instead of 08S01.
//
// --print shows each sequence as a C program before it plays: a sanitizer's
// report ends the process before the minimiser can cut it down, and --steps
// N with the smallest N that still fails then shows the call that did it.
//
// Every shape runs by default; --skip leaves the named ones out (to tell a
// finding's shape apart): unread-error (a close, cancel or new execution
// while the unread rest of a result holds an error or a message),
// param-batch (parameter arrays over texts of several results),
// select-into-sm0 (SELECT INTO on SelectMethod 0), attr-pending (connection
// attributes, transactions and SQLGetInfo while a statement holds unread
// results), error-in-batch (an error among other statements of one text).
// --all-shapes clears a --skip given before it.
#include "tests/support/OdbcDiagRecords.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/TestServer.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <random>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The driver's exports, found in the loaded module.

struct Api {
    SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE);
    SQLRETURN (*SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*DriverConnectW)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                SQLUSMALLINT);
    SQLRETURN (*Disconnect)(SQLHDBC);
    SQLRETURN (*ExecDirectW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
    SQLRETURN (*PrepareW)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
    SQLRETURN (*Execute)(SQLHSTMT);
    SQLRETURN (*Fetch)(SQLHSTMT);
    SQLRETURN (*FetchScroll)(SQLHSTMT, SQLSMALLINT, SQLLEN);
    SQLRETURN (*GetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*MoreResults)(SQLHSTMT);
    SQLRETURN (*RowCount)(SQLHSTMT, SQLLEN*);
    SQLRETURN (*NumResultCols)(SQLHSTMT, SQLSMALLINT*);
    SQLRETURN (*FreeStmt)(SQLHSTMT, SQLUSMALLINT);
    SQLRETURN (*CloseCursor)(SQLHSTMT);
    SQLRETURN (*Cancel)(SQLHSTMT);
    SQLRETURN (*SetStmtAttrW)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*SetConnectAttrW)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*EndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
    SQLRETURN (*GetInfoW)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
    SQLRETURN (*GetDiagRecW)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                             SQLSMALLINT*);
    SQLRETURN (*BindParameter)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                               SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*ColAttributeW)(SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*);
    SQLRETURN (*BindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
    SQLRETURN (*TablesW)(SQLHSTMT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                         SQLSMALLINT);
    SQLRETURN (*ColumnsW)(SQLHSTMT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                          SQLSMALLINT);
    SQLRETURN (*PrimaryKeysW)(SQLHSTMT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT);
    SQLRETURN (*ProcedureColumnsW)(SQLHSTMT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                   SQLWCHAR*, SQLSMALLINT);
    SQLRETURN (*GetStmtAttrW)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*GetDescFieldW)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
    SQLRETURN (*SetDescFieldW)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER);
    SQLRETURN (*CopyDesc)(SQLHDESC, SQLHDESC);
    SQLRETURN (*ParamData)(SQLHSTMT, SQLPOINTER*);
    SQLRETURN (*PutData)(SQLHSTMT, SQLPOINTER, SQLLEN);
};
Api api;

template <typename F>
bool bind(void* module, F& slot, const char* name)
{
    slot = reinterpret_cast<F>(dlsym(module, name));
    if (slot == nullptr)
        std::fprintf(stderr, "callseq: the driver exports no %s\n", name);
    return slot != nullptr;
}

bool loadDriver(const std::string& path)
{
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m == nullptr) {
        std::fprintf(stderr, "callseq: %s\n", dlerror());
        return false;
    }
    return bind(m, api.AllocHandle, "SQLAllocHandle") && bind(m, api.FreeHandle, "SQLFreeHandle") &&
           bind(m, api.SetEnvAttr, "SQLSetEnvAttr") && bind(m, api.DriverConnectW, "SQLDriverConnectW") &&
           bind(m, api.Disconnect, "SQLDisconnect") && bind(m, api.ExecDirectW, "SQLExecDirectW") &&
           bind(m, api.PrepareW, "SQLPrepareW") && bind(m, api.Execute, "SQLExecute") &&
           bind(m, api.Fetch, "SQLFetch") && bind(m, api.FetchScroll, "SQLFetchScroll") &&
           bind(m, api.GetData, "SQLGetData") && bind(m, api.MoreResults, "SQLMoreResults") &&
           bind(m, api.RowCount, "SQLRowCount") && bind(m, api.NumResultCols, "SQLNumResultCols") &&
           bind(m, api.FreeStmt, "SQLFreeStmt") && bind(m, api.CloseCursor, "SQLCloseCursor") &&
           bind(m, api.Cancel, "SQLCancel") && bind(m, api.SetStmtAttrW, "SQLSetStmtAttrW") &&
           bind(m, api.SetConnectAttrW, "SQLSetConnectAttrW") && bind(m, api.EndTran, "SQLEndTran") &&
           bind(m, api.GetInfoW, "SQLGetInfoW") && bind(m, api.GetDiagRecW, "SQLGetDiagRecW") &&
           bind(m, api.BindParameter, "SQLBindParameter") && bind(m, api.ColAttributeW, "SQLColAttributeW") &&
           bind(m, api.BindCol, "SQLBindCol") && bind(m, api.TablesW, "SQLTablesW") &&
           bind(m, api.ColumnsW, "SQLColumnsW") && bind(m, api.PrimaryKeysW, "SQLPrimaryKeysW") &&
           bind(m, api.ProcedureColumnsW, "SQLProcedureColumnsW") && bind(m, api.GetStmtAttrW, "SQLGetStmtAttrW") &&
           bind(m, api.GetDescFieldW, "SQLGetDescFieldW") && bind(m, api.SetDescFieldW, "SQLSetDescFieldW") &&
           bind(m, api.CopyDesc, "SQLCopyDesc") && bind(m, api.ParamData, "SQLParamData") &&
           bind(m, api.PutData, "SQLPutData");
}

std::u16string wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

SQLWCHAR* arg(std::u16string& s)
{
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

using Diag = OdbcDiag;

std::vector<Diag> diagnostics(SQLSMALLINT type, SQLHANDLE h)
{
    return odbcDiagRecords(api.GetDiagRecW, type, h, 200);
}

std::string firstState(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<Diag> d = diagnostics(type, h);
    return d.empty() ? "none" : d[0].state + " (" + std::to_string(d[0].native) + " " + d[0].message.substr(0, 120) + ")";
}

// The records the server sent (a message number of its own): its messages
// and errors, each once, in order.
std::vector<std::string> serverRecords(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<std::string> out;
    for (const Diag& d : diagnostics(type, h))
        if (d.native != 0)
            out.push_back(d.state + " " + std::to_string(d.native) + " " + d.message.substr(0, 120));
    return out;
}

std::string joined(const std::vector<std::string>& records)
{
    std::string out;
    for (const std::string& r : records)
        out += (out.empty() ? "" : "; ") + r;
    return out.empty() ? "none" : out;
}

std::string stateOnly(SQLSMALLINT type, SQLHANDLE h)
{
    std::vector<Diag> d = diagnostics(type, h);
    return d.empty() ? "none" : d[0].state;
}

// --trace prints every call of the sequence (not those of the runs alone)
// with its answer and, unless it is SQL_SUCCESS, its first record.
Api g_real;
bool g_trace = false;
thread_local bool t_alone = false;   // inside a text's run alone

void traced(const char* call, SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc)
{
    if (t_alone)
        return;
    std::string diag;
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA && rc != SQL_STILL_EXECUTING) {
        const std::vector<Diag> d = odbcDiagRecords(g_real.GetDiagRecW, type, h, 2);
        if (!d.empty())
            diag = " " + d[0].state + " " + std::to_string(d[0].native) + " " + d[0].message.substr(0, 120);
    }
    std::printf("  trace: %s(%p) = %d%s\n", call, h, rc, diag.c_str());
}

// One export of a handle, called and traced.
template <auto Slot, SQLSMALLINT Type, const char* Name, typename... A>
SQLRETURN tracedCall(SQLHANDLE h, A... rest)
{
    const SQLRETURN rc = (g_real.*Slot)(h, rest...);
    traced(Name, Type, h, rc);
    return rc;
}

constexpr char kExecDirect[] = "SQLExecDirect", kPrepare[] = "SQLPrepare", kExecute[] = "SQLExecute",
               kFetch[] = "SQLFetch", kFetchScroll[] = "SQLFetchScroll", kMoreResults[] = "SQLMoreResults",
               kNumResultCols[] = "SQLNumResultCols", kCloseCursor[] = "SQLCloseCursor", kCancel[] = "SQLCancel",
               kGetInfo[] = "SQLGetInfo", kParamData[] = "SQLParamData", kPutData[] = "SQLPutData",
               kGetData[] = "SQLGetData", kBindCol[] = "SQLBindCol";

void traceCalls()
{
    g_real = api;
    g_trace = true;
    api.ExecDirectW = tracedCall<&Api::ExecDirectW, SQL_HANDLE_STMT, kExecDirect>;
    api.PrepareW = tracedCall<&Api::PrepareW, SQL_HANDLE_STMT, kPrepare>;
    api.Execute = tracedCall<&Api::Execute, SQL_HANDLE_STMT, kExecute>;
    api.Fetch = tracedCall<&Api::Fetch, SQL_HANDLE_STMT, kFetch>;
    api.FetchScroll = tracedCall<&Api::FetchScroll, SQL_HANDLE_STMT, kFetchScroll>;
    api.MoreResults = tracedCall<&Api::MoreResults, SQL_HANDLE_STMT, kMoreResults>;
    api.NumResultCols = tracedCall<&Api::NumResultCols, SQL_HANDLE_STMT, kNumResultCols>;
    api.CloseCursor = tracedCall<&Api::CloseCursor, SQL_HANDLE_STMT, kCloseCursor>;
    api.Cancel = tracedCall<&Api::Cancel, SQL_HANDLE_STMT, kCancel>;
    api.GetInfoW = tracedCall<&Api::GetInfoW, SQL_HANDLE_DBC, kGetInfo>;
    api.ParamData = tracedCall<&Api::ParamData, SQL_HANDLE_STMT, kParamData>;
    api.PutData = tracedCall<&Api::PutData, SQL_HANDLE_STMT, kPutData>;
    api.GetData = tracedCall<&Api::GetData, SQL_HANDLE_STMT, kGetData>;
    api.BindCol = tracedCall<&Api::BindCol, SQL_HANDLE_STMT, kBindCol>;
    // Named by their option or attribute.
    api.FreeStmt = [](SQLHSTMT h, SQLUSMALLINT o) {
        const SQLRETURN rc = g_real.FreeStmt(h, o);
        traced(o == SQL_CLOSE ? "SQLFreeStmt(CLOSE)" : o == SQL_UNBIND ? "SQLFreeStmt(UNBIND)" : "SQLFreeStmt(RESET)",
               SQL_HANDLE_STMT, h, rc);
        return rc;
    };
    api.SetConnectAttrW = [](SQLHDBC h, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n) {
        const SQLRETURN rc = g_real.SetConnectAttrW(h, a, v, n);
        traced(("SQLSetConnectAttr(" + std::to_string(a) + ")").c_str(), SQL_HANDLE_DBC, h, rc);
        return rc;
    };
    api.EndTran = [](SQLSMALLINT t, SQLHANDLE h, SQLSMALLINT o) {
        const SQLRETURN rc = g_real.EndTran(t, h, o);
        traced("SQLEndTran", t, h, rc);
        return rc;
    };
}

// The threaded mode's record of the calls every thread made (their handles,
// answers and times; not those of the runs alone), printed beside a
// statement's fault: the calls on its connection that ran between its
// execution and its failed call tell which request went out over its reply.
class CallRing {
public:
    using Clock = std::chrono::steady_clock;

    void name(SQLHANDLE h, const std::string& n)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_names[h] = n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_names.clear();
        m_next = 0;
    }
    void add(const char* call, long argument, SQLHANDLE h, SQLRETURN rc, Clock::time_point began)
    {
        if (t_alone || m_off)
            return;
        thread_local int thread = m_threads.fetch_add(1) + 1;
        const Clock::time_point ended = Clock::now();
        std::lock_guard<std::mutex> hold(m_lock);
        m_calls[m_next++ % kRoom] = Call{began, ended, h, call, argument, rc, thread};
    }
    // In a child after fork, where another thread of the parent may have
    // held the lock at the fork: nothing is recorded.
    void turnOff() { m_off = true; }
    // The calls on `handles` that ended after `since`, the last `most` of
    // them in the order they began, with their times from `since` in
    // milliseconds.
    void print(const std::string& tag, const std::set<SQLHANDLE>& handles, Clock::time_point since,
               std::size_t most) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<const Call*> shown;
        const std::size_t first = m_next > kRoom ? m_next - kRoom : 0;
        for (std::size_t i = first; i < m_next; ++i) {
            const Call& c = m_calls[i % kRoom];
            if (c.ended >= since && handles.count(c.handle) != 0)
                shown.push_back(&c);
        }
        if (shown.size() > most)
            shown.erase(shown.begin(), shown.end() - static_cast<std::ptrdiff_t>(most));
        // In the order they began (recorded as they ended).
        std::stable_sort(shown.begin(), shown.end(), [](const Call* x, const Call* y) { return x->began < y->began; });
        const auto ms = [&](Clock::time_point t) {
            return std::to_string(std::chrono::duration<double, std::milli>(t - since).count()).substr(0, 8);
        };
        for (const Call* c : shown) {
            const auto n = m_names.find(c->handle);
            std::printf("callseq: %s: thread %d %s %s(%ld) = %d, %s .. %s ms\n", tag.c_str(), c->thread,
                        n != m_names.end() ? n->second.c_str() : "?", c->call, c->argument, c->rc,
                        ms(c->began).c_str(), ms(c->ended).c_str());
        }
    }

private:
    struct Call {
        Clock::time_point began, ended;
        SQLHANDLE handle = nullptr;
        const char* call = "";
        long argument = 0;
        SQLRETURN rc = 0;
        int thread = 0;
    };
    static constexpr std::size_t kRoom = 8192;
    mutable std::mutex m_lock;
    std::vector<Call> m_calls = std::vector<Call>(kRoom);
    std::size_t m_next = 0;
    std::map<SQLHANDLE, std::string> m_names;
    std::atomic<int> m_threads{0};
    bool m_off = false;
};
CallRing g_ring;
Api g_unrecorded;

// One export of a handle, called and recorded (its first argument after the
// handle, when it is a number, recorded with it).
template <auto Slot, const char* Name, typename... A>
SQLRETURN recordedCall(SQLHANDLE h, A... rest)
{
    const auto began = CallRing::Clock::now();
    const SQLRETURN rc = (g_unrecorded.*Slot)(h, rest...);
    long argument = 0;
    if constexpr (sizeof...(A) > 0) {
        using First = std::tuple_element_t<0, std::tuple<A...>>;
        if constexpr (std::is_integral_v<First>)
            argument = static_cast<long>(std::get<0>(std::tie(rest...)));
    }
    g_ring.add(Name, argument, h, rc, began);
    return rc;
}

constexpr char kFreeStmt[] = "SQLFreeStmt", kSetStmtAttr[] = "SQLSetStmtAttr",
               kSetConnectAttr[] = "SQLSetConnectAttr", kFreeHandle[] = "SQLFreeHandle",
               kDisconnect[] = "SQLDisconnect", kRowCount[] = "SQLRowCount";

void recordCalls()
{
    pthread_atfork(nullptr, nullptr, [] { g_ring.turnOff(); });
    g_unrecorded = api;
    api.ExecDirectW = recordedCall<&Api::ExecDirectW, kExecDirect>;
    api.PrepareW = recordedCall<&Api::PrepareW, kPrepare>;
    api.Execute = recordedCall<&Api::Execute, kExecute>;
    api.Fetch = recordedCall<&Api::Fetch, kFetch>;
    api.FetchScroll = recordedCall<&Api::FetchScroll, kFetchScroll>;
    api.GetData = recordedCall<&Api::GetData, kGetData>;
    api.MoreResults = recordedCall<&Api::MoreResults, kMoreResults>;
    api.RowCount = recordedCall<&Api::RowCount, kRowCount>;
    api.NumResultCols = recordedCall<&Api::NumResultCols, kNumResultCols>;
    api.FreeStmt = recordedCall<&Api::FreeStmt, kFreeStmt>;
    api.CloseCursor = recordedCall<&Api::CloseCursor, kCloseCursor>;
    api.Cancel = recordedCall<&Api::Cancel, kCancel>;
    api.SetStmtAttrW = recordedCall<&Api::SetStmtAttrW, kSetStmtAttr>;
    api.SetConnectAttrW = recordedCall<&Api::SetConnectAttrW, kSetConnectAttr>;
    api.GetInfoW = recordedCall<&Api::GetInfoW, kGetInfo>;
    api.ParamData = recordedCall<&Api::ParamData, kParamData>;
    api.PutData = recordedCall<&Api::PutData, kPutData>;
    api.FreeHandle = [](SQLSMALLINT t, SQLHANDLE h) {
        const auto began = CallRing::Clock::now();
        const SQLRETURN rc = g_unrecorded.FreeHandle(t, h);
        g_ring.add(kFreeHandle, t, h, rc, began);
        return rc;
    };
    api.Disconnect = recordedCall<&Api::Disconnect, kDisconnect>;
    // Recorded under the handle it ends (the type its argument).
    api.EndTran = [](SQLSMALLINT t, SQLHANDLE h, SQLSMALLINT o) {
        const auto began = CallRing::Clock::now();
        const SQLRETURN rc = g_unrecorded.EndTran(t, h, o);
        g_ring.add("SQLEndTran", t * 10 + o, h, rc, began);
        return rc;
    };
}

// ---------------------------------------------------------------------------
// The texts: a grammar of pieces. A piece's marks are message texts unique
// to one execution ("fzm<number>"), so that a record is traced to the
// execution it belongs to.

struct Piece {
    const char* sql;    // {m}: a fresh mark, {n}: a small number, {v}: a fresh name's suffix
    bool error;         // it posts an error (or a message: print)
    bool intoTemp;      // SELECT INTO
    bool dml;           // INSERT, UPDATE or DELETE
};

const Piece kPieces[] = {
    {"select id, v, n, d, f, b from fzv order by id", false, false, false},
    {"select id, t, i from fzl order by id", false, false, false},
    {"select count(*) from fzv", false, false, false},
    {"select v from fzv where id = {n}", false, false, false},
    {"print 'fzm{m}'", true, false, false},
    {"raiserror 20001 'fzm{m}'", true, false, false},
    {"insert into fzk values (1)", true, false, true},
    {"insert into fzlog values ({n})", false, false, true},
    {"update fzv set v = v where id = 3", false, false, true},
    {"delete from fzlog where v < 0", false, false, true},
    // Its variables are named by its mark: a text may hold the piece twice,
    // and a batch declares a name once.
    {"declare @o{v} int, @r{v} int exec @r{v} = fzp {n}, @o{v} output select @o{v}, @r{v}", false, false, false},
    {"select id, v into #fzt{m} from fzv where id > 2 select count(*) from #fzt{m} drop table #fzt{m}", false, true, false},
    {"set nocount on insert into fzlog values ({n}) set nocount off", false, false, true},
    {"begin tran insert into fzlog values ({n}) rollback tran", false, false, true},
    // The wider grammar's (--grammar 2): the other column kinds, text and
    // image rows one at a time (or none), a procedure's return status
    // unasked for, a conversion error among a result's rows.
    {"select * from fzw order by id", false, false, false},
    {"select id, t, i from fzl where id = {n}", false, false, false},
    {"exec fzp {n}, 0", false, false, false},
    {"select id, convert(int, v) from fzv order by id", true, false, false},
    // The fourth grammar's (--grammar 4): a transaction of the text's own
    // that commits (under manual commit, inside the connection's own).
    {"begin tran insert into fzlog values ({n}) commit tran", false, false, true},
};
constexpr int kPieceCountFourth = sizeof kPieces / sizeof kPieces[0];
// The second and third grammars' pieces.
constexpr int kPieceCountWide = kPieceCountFourth - 1;
// The first grammar's pieces (and the threaded mode's).
constexpr int kPieceCount = kPieceCountWide - 4;
constexpr int kPrintPiece = 4;

std::atomic<unsigned> g_marks{1};
// Suffixes of variable names, apart from the marks so that the draws of a
// seed stay the same.
std::atomic<unsigned> g_names{1};

struct Text {
    std::string sql;
    std::vector<std::string> marks;
    bool error = false;
    bool intoTemp = false;
    int pieces = 0;
};

Text makeText(std::mt19937& r, const std::vector<int>& pieces)
{
    Text t;
    for (int p : pieces) {
        std::string s = kPieces[p].sql;
        std::string mark;
        for (std::size_t at; (at = s.find("{m}")) != std::string::npos;) {
            if (mark.empty()) {
                mark = std::to_string(g_marks.fetch_add(1)) + "x" + std::to_string(r() % 1000);
                t.marks.push_back("fzm" + mark);
            }
            s.replace(at, 3, mark);
        }
        std::string name;
        for (std::size_t at; (at = s.find("{v}")) != std::string::npos;) {
            if (name.empty())
                name = std::to_string(g_names.fetch_add(1));
            s.replace(at, 3, name);
        }
        for (std::size_t at; (at = s.find("{n}")) != std::string::npos;)
            s.replace(at, 3, std::to_string(1 + r() % 5));
        if (!t.sql.empty())
            t.sql += " ";
        t.sql += s;
        t.error |= kPieces[p].error;
        t.intoTemp |= kPieces[p].intoTemp;
        ++t.pieces;
    }
    return t;
}

// Texts of one parameter that a parameter array of the sets 7, 8 and 9
// runs: each set gives a result set of the one row of its value (rows), or
// none.
struct ArrayText {
    const char* sql;
    bool rows;
};

const ArrayText kArrayTexts[] = {
    {"insert into fzlog values (?)", false},
    {"select ?", true},
    {"declare @x int select @x = ? insert into fzlog values (@x) select @x", true},
    {"declare @x int select @x = ? select @x", true},
    {"insert into fzlog values (?) insert into fzlog values (1)", false},
    {"declare @x int select @x = ? update fzv set v = v where id = @x select @x", true},
};
constexpr int kArrayTextCount = sizeof kArrayTexts / sizeof kArrayTexts[0];

// ---------------------------------------------------------------------------
// What a text gives when it runs alone: its results in order.

struct Result {
    SQLSMALLINT columns = 0;
    std::vector<std::string> rows;   // every column of a row, joined
    SQLLEN rowCount = -1;
    SQLRETURN next = SQL_NO_DATA;    // what SQLMoreResults answers after it
    std::string nextDiag;            // its first record, for the report
    std::vector<std::string> nextRecords;   // its server's records
};

struct Walk {
    SQLRETURN first = SQL_ERROR;     // the execution's answer
    std::vector<Result> results;
    bool timedOut = false;           // it waited for another connection's lock
    std::string firstDiag;           // the execution's first record, for the report
    std::vector<std::string> firstRecords;  // the execution's server's records
    // A call's return status and output parameter, as they stood when its
    // last result was read.
    SQLINTEGER ret = 0, out = 0;
    SQLLEN retLength = 0, outLength = 0;
};

// A call of the procedure fzp (its @b is @a + 1, its return status @a + 2)
// with bound parameters: the return status bound too or not, @b sent as
// input/output or output only.
struct CallSpec {
    bool withReturn = false;
    bool inout = false;
    SQLINTEGER a = 1;
};

const char* callText(const CallSpec& c)
{
    return c.withReturn ? "{? = call fzp(?, ?)}" : "{call fzp(?, ?)}";
}

// The third grammar's catalog functions (Step::value % 4): the fuzzer's
// tables, the columns of fzv, the key of fzk in the current catalog named
// (the driver's switch of database), the parameters of fzp.
std::string g_database;  // the current catalog of a fresh connection
std::string g_userName;  // SQLGetInfo(SQL_USER_NAME) of a fresh connection

// A wide answer of `bytes` bytes as the ASCII it holds.
std::string narrowOf(const SQLWCHAR* text, SQLSMALLINT bytes)
{
    std::string s;
    for (SQLSMALLINT i = 0; i < bytes / static_cast<SQLSMALLINT>(sizeof(SQLWCHAR)) && text[i] != 0; ++i)
        s += static_cast<char>(text[i] < 128 ? text[i] : '?');
    return s;
}

const char* catalogName(int which)
{
    static const char* names[] = {"SQLTables(fz%)", "SQLColumns(fzv)", "SQLPrimaryKeys(<catalog>, fzk)",
                                  "SQLProcedureColumns(fzp)"};
    return names[which % 4];
}

SQLRETURN runCatalogCall(SQLHSTMT h, int which)
{
    std::u16string table = wide(which % 4 == 0 ? "fz%" : which % 4 == 1 ? "fzv" : which % 4 == 2 ? "fzk" : "fzp");
    std::u16string catalog = wide(g_database);
    switch (which % 4) {
    case 0: return api.TablesW(h, nullptr, 0, nullptr, 0, arg(table), SQL_NTS, nullptr, 0);
    case 1: return api.ColumnsW(h, nullptr, 0, nullptr, 0, arg(table), SQL_NTS, nullptr, 0);
    case 2: return api.PrimaryKeysW(h, arg(catalog), SQL_NTS, nullptr, 0, arg(table), SQL_NTS);
    default: return api.ProcedureColumnsW(h, nullptr, 0, nullptr, 0, arg(table), SQL_NTS, nullptr, 0);
    }
}

// Traced with --trace.
SQLRETURN runCatalog(SQLHSTMT h, int which)
{
    const SQLRETURN rc = runCatalogCall(h, which);
    if (g_trace)
        traced(catalogName(which), SQL_HANDLE_STMT, h, rc);
    return rc;
}

// The application's buffers of a call's parameters.
struct CallBuffers {
    SQLINTEGER ret = 0, a = 0, out = 0;
    SQLLEN retLength = 0, aLength = 0, outLength = 0;
};

// What a call's output buffers hold before the driver writes them, and
// after SQL_RESET_PARAMS released them (the driver must not write them then).
constexpr SQLINTEGER kUnwritten = -77;

// Binds a call's parameters on `h` (after unbinding any) with their values
// before the execution.
void bindCall(SQLHSTMT h, CallBuffers& b, const CallSpec& c)
{
    api.FreeStmt(h, SQL_RESET_PARAMS);
    b.ret = kUnwritten;
    b.retLength = kUnwritten;
    b.a = c.a;
    b.aLength = 0;
    b.out = c.inout ? 50 : kUnwritten;
    b.outLength = c.inout ? 0 : kUnwritten;
    SQLUSMALLINT n = 1;
    if (c.withReturn)
        api.BindParameter(h, n++, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b.ret, 0, &b.retLength);
    api.BindParameter(h, n++, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b.a, 0, &b.aLength);
    api.BindParameter(h, n, c.inout ? SQL_PARAM_INPUT_OUTPUT : SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b.out,
                      0, &b.outLength);
}

// Every column of the current row, read with SQLGetData in pieces of
// `piece` characters (as SQL_C_WCHAR when `wide`: the texts are ASCII, so
// they read the same; binary columns in pieces of `piece` bytes of
// SQL_C_BINARY when `binary`, written as the hex digits SQL_C_CHAR gives);
// "" with *failed set when a read fails.
std::string readRow(SQLHSTMT s, SQLSMALLINT columns, SQLLEN piece, std::string* failed, bool wide = false,
                    bool binary = false)
{
    std::string row;
    const SQLLEN unit = wide ? static_cast<SQLLEN>(sizeof(SQLWCHAR)) : 1;
    std::vector<char> buffer(static_cast<std::size_t>((piece + 1) * unit));
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        std::string value;
        bool null = false;
        // Only character and binary data come in pieces; a number or a date
        // that does not fit is an error (22003), not a piece.
        SQLLEN type = 0;
        api.ColAttributeW(s, c, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &type);
        const bool pieces = type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
                            type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_BINARY ||
                            type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
        if (binary && (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY)) {
            // A piece of bytes has no terminator: SQLGetData answers
            // SQL_SUCCESS_WITH_INFO with a full buffer until the last piece.
            std::vector<unsigned char> bytes(static_cast<std::size_t>(piece));
            for (int guard = 0; guard < 100000; ++guard) {
                SQLLEN length = 0;
                const SQLRETURN rc = api.GetData(s, c, SQL_C_BINARY, bytes.data(), piece, &length);
                if (rc == SQL_NO_DATA)
                    break;
                if (!SQL_SUCCEEDED(rc)) {
                    *failed = "SQLGetData column " + std::to_string(c) + " as SQL_C_BINARY: " + std::to_string(rc) +
                              " " + firstState(SQL_HANDLE_STMT, s);
                    return "";
                }
                if (length == SQL_NULL_DATA) {
                    null = true;
                    break;
                }
                const SQLLEN got = rc == SQL_SUCCESS ? length : piece;
                if (got < 0 || got > piece || (rc == SQL_SUCCESS_WITH_INFO && length != SQL_NO_TOTAL && length <= piece)) {
                    *failed = "SQLGetData column " + std::to_string(c) + " as SQL_C_BINARY answered " +
                              std::to_string(rc) + " with a length of " + std::to_string(length) + " for a piece of " +
                              std::to_string(piece);
                    return "";
                }
                for (SQLLEN i = 0; i < got; ++i) {
                    value += "0123456789ABCDEF"[bytes[static_cast<std::size_t>(i)] >> 4];
                    value += "0123456789ABCDEF"[bytes[static_cast<std::size_t>(i)] & 15];
                }
                if (rc == SQL_SUCCESS)
                    break;
            }
            row += (null ? std::string("<null>") : value) + "|";
            continue;
        }
        // A piece holds at least one whole character or byte (two hex digits)
        // and its terminator: a smaller buffer takes only the terminator, and
        // the value would never move on.
        const SQLLEN size = (pieces ? std::max<SQLLEN>(piece, 3) : 256) * unit;
        if (static_cast<SQLLEN>(buffer.size()) < size + unit)
            buffer.resize(static_cast<std::size_t>(size + unit));
        for (int guard = 0; guard < 100000; ++guard) {
            SQLLEN length = 0;
            const SQLRETURN rc = api.GetData(s, c, wide ? SQL_C_WCHAR : SQL_C_CHAR, buffer.data(), size, &length);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc)) {
                *failed = "SQLGetData column " + std::to_string(c) + ": " + std::to_string(rc) + " " +
                          firstState(SQL_HANDLE_STMT, s);
                return "";
            }
            if (length == SQL_NULL_DATA) {
                null = true;
                break;
            }
            if (wide) {
                SQLWCHAR unitOf = 0;
                for (std::size_t at = 0; at + sizeof unitOf <= buffer.size(); at += sizeof unitOf) {
                    std::memcpy(&unitOf, buffer.data() + at, sizeof unitOf);
                    if (unitOf == 0)
                        break;
                    value += static_cast<char>(unitOf < 128 ? unitOf : '?');
                }
            } else {
                value += buffer.data();
            }
            if (rc == SQL_SUCCESS)
                break;
        }
        row += (null ? std::string("<null>") : value) + "|";
    }
    return row;
}

// The query time-out of every statement of a sequence and of the runs
// alone, in seconds: a statement that waits for a lock another
// connection's open transaction holds (a real server waits too) is cut
// then, and its walk is not followed further. The sequential mode's waits
// are short (--time-out); the threaded mode keeps 3 s (its statements wait
// beside other threads' calls).
SQLULEN g_timeOut = 3;

// The statement's records say it waited too long: its query time-out
// (HYT00), or the server gave up waiting for a lock another connection
// holds (12205) or chose it as a deadlock's victim (1205). A real server
// does the same; what the text gives then depends on the other
// connections, not on the text.
bool blocked(SQLHSTMT s)
{
    for (const Diag& d : diagnostics(SQL_HANDLE_STMT, s))
        if (d.state == "HYT00" || d.native == 12205 || d.native == 1205)
            return true;
    return false;
}

// Runs the text on its own statement of a connection of its own and walks
// every result.
// `catalog` (0 and up): the catalog function of that number in place of the
// text.
// `values`: character parameters bound in order (as SQL_VARCHAR).
Walk reference(SQLHDBC dbc, const std::string& sql, bool prepared, const CallSpec* call = nullptr, int catalog = -1,
               const std::vector<std::string>* values = nullptr)
{
    Walk w;
    struct Alone {
        bool was = t_alone;
        Alone() { t_alone = true; }
        ~Alone() { t_alone = was; }
    } alone;
    SQLHSTMT s = SQL_NULL_HSTMT;
    api.AllocHandle(SQL_HANDLE_STMT, dbc, &s);
    api.SetStmtAttrW(s, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(g_timeOut), 0);
    CallBuffers buffers;
    if (call != nullptr)
        bindCall(s, buffers, *call);
    SQLLEN nts[2] = {SQL_NTS, SQL_NTS};
    for (std::size_t p = 0; values != nullptr && p < values->size() && p < 2; ++p)
        api.BindParameter(s, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                          const_cast<char*>((*values)[p].c_str()), 0, &nts[p]);
    std::u16string text = wide(sql);
    if (catalog >= 0) {
        w.first = runCatalog(s, catalog);
    } else if (prepared) {
        const SQLRETURN p = api.PrepareW(s, arg(text), SQL_NTS);
        w.first = SQL_SUCCEEDED(p) ? api.Execute(s) : p;
    } else {
        w.first = api.ExecDirectW(s, arg(text), SQL_NTS);
    }
    // Read before any later call clears the execution's records.
    w.firstDiag = firstState(SQL_HANDLE_STMT, s);
    w.firstRecords = serverRecords(SQL_HANDLE_STMT, s);
    w.timedOut = blocked(s);
    // An execution that answers SQL_NO_DATA (a first statement that touched
    // no rows) may still have results of later statements behind it.
    if (w.first != SQL_INVALID_HANDLE) {
        for (int i = 0; i < 64; ++i) {
            Result r;
            api.NumResultCols(s, &r.columns);
            api.RowCount(s, &r.rowCount);
            if (r.columns > 0) {
                std::string failed;
                SQLRETURN fetched;
                while (SQL_SUCCEEDED(fetched = api.Fetch(s))) {
                    r.rows.push_back(readRow(s, r.columns, 4096, &failed));
                    if (!failed.empty())
                        break;
                }
                w.timedOut |= fetched != SQL_NO_DATA && blocked(s);
            }
            r.next = api.MoreResults(s);
            w.timedOut |= r.next != SQL_NO_DATA && blocked(s);
            if (r.next != SQL_NO_DATA && r.next != SQL_SUCCESS)
                r.nextDiag = firstState(SQL_HANDLE_STMT, s);
            r.nextRecords = serverRecords(SQL_HANDLE_STMT, s);
            w.results.push_back(r);
            if (r.next == SQL_NO_DATA || r.next == SQL_INVALID_HANDLE)
                break;
        }
    }
    w.ret = buffers.ret;
    w.retLength = buffers.retLength;
    w.out = buffers.out;
    w.outLength = buffers.outLength;
    api.FreeHandle(SQL_HANDLE_STMT, s);
    return w;
}

SQLHDBC connect(SQLHENV env, int method, const char* keywords = "");

// ---------------------------------------------------------------------------
// The sequence: whole calls on numbered connections and statements.

enum class Op {
    ExecDirect, Prepare, Execute, Fetch, FetchScroll, MoreResults, RowCount, NumResultCols, Close, Unbind,
    ResetParams, CloseCursor, Cancel, ParamArray, Autocommit, Isolation, EndTran, GetInfo, Call, Catalog,
    // The fifth grammar's.
    Bind, GetData, Descriptor, DataAtExec
};

const char* opName(Op op)
{
    static const char* names[] = {"SQLExecDirect", "SQLPrepare", "SQLExecute", "SQLFetch", "SQLFetchScroll",
                                  "SQLMoreResults", "SQLRowCount", "SQLNumResultCols", "SQLFreeStmt(SQL_CLOSE)",
                                  "SQLFreeStmt(SQL_UNBIND)", "SQLFreeStmt(SQL_RESET_PARAMS)", "SQLCloseCursor",
                                  "SQLCancel", "parameter array", "SQLSetConnectAttr(AUTOCOMMIT)",
                                  "SQLSetConnectAttr(TXN_ISOLATION)", "SQLEndTran", "SQLGetInfo",
                                  "a call with bound output parameters", "a catalog function", "SQLBindCol",
                                  "SQLGetData", "a descriptor call", "data at execution"};
    return names[static_cast<int>(op)];
}

struct Step {
    Op op;
    int connection = 0;
    int statement = 0;     // within the connection
    std::string sql;       // ExecDirect, Prepare
    std::vector<std::string> marks;
    bool error = false;
    int value = 0;         // piece size, attribute value, commit or rollback, execution mode, call
    bool binary = false;   // a fetch reads binary columns in pieces of SQL_C_BINARY
};

// A call's step (Step::value): the return status bound (1), @b input/output
// (2), prepared and then executed (4), asynchronous (8); @a is 1 to 5.
CallSpec callSpecOf(const Step& st)
{
    CallSpec c;
    c.withReturn = (st.value & 1) != 0;
    c.inout = (st.value & 2) != 0;
    c.a = 1 + st.value / 16 % 5;
    return c;
}

// An execution's mode (Step::value): asynchronous (polled while it answers
// SQL_STILL_EXECUTING), or behind a wait longer than a query time-out of one
// second, which must end it with HYT00 before any of its text runs.
constexpr int kAsync = 1;
constexpr int kTimed = 2;
const char* const kTimedWait = "waitfor delay '00:00:02' ";

// SQLFetchScroll with a rowset of 2 to 5 rows into bound columns, or 0 (one
// row read with SQLGetData in pieces).
int rowsetOf(const Step& st)
{
    return st.op == Op::FetchScroll && st.value % 3 == 0 ? st.value % 4 + 2 : 0;
}

// A fetch's values come in pieces of SQL_C_WCHAR instead of SQL_C_CHAR.
bool readsWide(const Step& st)
{
    return (st.op == Op::Fetch || (st.op == Op::FetchScroll && rowsetOf(st) == 0)) && st.value % 4 == 0;
}

// A fetch's binary values come in pieces of SQL_C_BINARY.
bool readsBinary(const Step& st)
{
    return st.binary && (st.op == Op::Fetch || rowsetOf(st) == 0);
}

// SQLGetInfo's step sets the current catalog instead.
bool setsCatalog(const Step& st)
{
    return st.op == Op::GetInfo && st.value == 1;
}

// SQLGetInfo's step asks for SQL_USER_NAME (the fourth grammar's, with
// SelectUserName on: a query of the driver's own on the connection's
// session) in place of SQL_DATABASE_NAME.
bool asksUserName(const Step& st)
{
    return st.op == Op::GetInfo && st.value == 2;
}

struct Settings {
    uint64_t seed = 1;
    int seeds = 1;
    double seconds = 0;
    int steps = 60;
    int connections = 2;
    int statements = 3;
    bool threaded = false;
    bool verbose = false;
    bool minimise = true;
    bool print = false;   // prints each sequence before it plays
    bool trace = false;   // prints every call of a sequence as it plays
    bool dm = false;      // calls go through the Driver Manager
    // 1: the calls and texts every seed played before calls with bound
    // output parameters and binary pieces came (the seeds CI replays from
    // then); 2 adds those, 3 catalog functions, 4 SQLGetInfo's own query,
    // a committed transaction in a text and every isolation level.
    int grammar = 4;
    SQLULEN timeOut = 1;  // the sequential mode's query time-out (g_timeOut)
    long lockWaitMs = 0;  // the server's lock wait (0: its own)
    long ackDelayMs = 0;  // the server's delay of an attention's acknowledgement
    bool threadModels = false;   // the threaded mode's connections under drawn thread models
    double forkStorm = 0;        // seconds of the fork storm (forkStorm) in place of the seeds
    std::vector<uint64_t> seedList;   // in place of seed, seed + 1, ...
    std::set<std::string> skip;
};

std::string g_connect;   // the server's address and login
// How often the sequences played the rarer calls (shown by --verbose):
// asynchronous executions, executions cut by their time-out, rowset fetches,
// changes of the current catalog, rows read in pieces of SQL_C_WCHAR.
std::atomic<long> g_played[17];
// Connections of the sequences whose SQLDisconnect failed at their end: the
// session stays, with its transaction's locks, and later seeds of the
// process wait for them (shown by --verbose).
std::atomic<long> g_undisconnected{0};

// The fifth grammar's column bindings, kept between steps: the C type of
// each column bound (SQL_C_CHAR or SQL_C_WCHAR; 0: not bound), the rowset
// size, and which of the statement's two bind offsets the descriptor's
// offset pointer names (the implicit ARD's, an explicit one's), as the
// statement's current ARD holds them.
constexpr int kBoundColumns = 32;
constexpr SQLLEN kBoundWidth = 8192;        // bytes of one row's value
constexpr int kMaxRowset = 3;
constexpr SQLLEN kMaxOffset = 256;          // room for a bind offset
constexpr SQLLEN kBindOffsets[] = {0, 64, 200};

struct Binding {
    std::vector<SQLSMALLINT> types = std::vector<SQLSMALLINT>(kBoundColumns, 0);
    SQLULEN rowset = 1;
    int offsetSlot = 0;
    int highest() const
    {
        for (int c = kBoundColumns; c > 0; --c)
            if (types[c - 1] != 0)
                return c;
        return 0;
    }
};

// The buffers the bindings name, column-wise: each column's values and
// indicators with room for the largest offset before them.
struct BoundBuffers {
    static constexpr SQLLEN kColumnBytes = kMaxOffset + kMaxRowset * kBoundWidth;
    static constexpr SQLLEN kLengthBytes = kMaxOffset + kMaxRowset * static_cast<SQLLEN>(sizeof(SQLLEN));
    std::vector<char> data = std::vector<char>(kBoundColumns * kColumnBytes);
    std::vector<SQLLEN> lengths = std::vector<SQLLEN>(kBoundColumns * kLengthBytes / sizeof(SQLLEN));
    SQLUSMALLINT status[kMaxRowset] = {};
    SQLULEN fetched = 0;
    SQLLEN offsets[2] = {0, 0};   // the implicit ARD's, an explicit ARD's
    char* value(int column) { return data.data() + (column - 1) * kColumnBytes; }
    SQLLEN* length(int column) { return lengths.data() + (column - 1) * kLengthBytes / sizeof(SQLLEN); }
};

struct StmtModel {
    enum State { None, Open, Done, Unknown } state = None;
    Walk walk;
    std::size_t result = 0;
    std::size_t row = 0;
    std::vector<std::string> marks;   // of the current execution
    std::string sql;                  // the current execution's text
    bool error = false;               // the current text posts an error
    bool prepared = false;            // a text is prepared
    // A parameter array's text was prepared (its parameters are gone since,
    // and the model holds no text prepared).
    bool arrayPrepared = false;
    std::string preparedSql;
    std::vector<std::string> preparedMarks;
    bool preparedError = false;
    // The last SQLMoreResults answered SQL_ERROR (a failed statement after
    // the result it left): the statement stays in the state it was in, an
    // execution over it may answer 24000 until SQLMoreResults moves on.
    bool moveFailed = false;
    // SQLNumResultCols described the prepared text before its execution:
    // a query without parameters runs then, and its reply waits on the
    // session for the SQLExecute that takes it.
    bool describedAhead = false;
    // A call's parameters: bound on the handle (callBound); the text
    // prepared is a call (preparedCall); the current execution is a call
    // whose outputs are due when its last result is read (runningCall),
    // and its parameters were unbound since (callReset: the buffers hold
    // kUnwritten, which the driver must leave).
    std::unique_ptr<CallBuffers> buffers = std::make_unique<CallBuffers>();
    bool callBound = false;
    std::optional<CallSpec> preparedCall;
    std::optional<CallSpec> runningCall;
    bool callReset = false;
    // An end of the transaction came while the statement held results it
    // may have kept (a server cursor under SQL_CB_PRESERVE, or a count
    // with results after it): the next fetch or SQLMoreResults finds
    // them closed (as a close leaves them) or where they were.
    bool afterEnd = false;
    // The current results are a catalog function's.
    bool catalog = false;
    // The fifth grammar's: the bindings are kept between steps (a fetch
    // reads the bound buffers, not SQLGetData); those of the current ARD,
    // and of the implicit ARD while an explicit one is set.
    bool kept = false;
    Binding bind;
    Binding implicitBind;
    SQLHDESC explicitArd = SQL_NULL_HDESC;
    std::unique_ptr<BoundBuffers> bufs;
    // Where the cursor stands, for SQLGetData: on the row `rowAt` of the
    // current result, fetched in a rowset of `lastRowset`, its column
    // `lastRead` read last (whole), the highest column bound then; before
    // or past the rows; or not known.
    enum Position { NoRow, OnRow, Anywhere } position = NoRow;
    std::size_t rowAt = 0;
    SQLULEN lastRowset = 1;
    int lastRead = 0;
    int highestAtFetch = 0;
    // The parameters bound on the handle.
    int paramCount = 0;
    bool hasCursor() const
    {
        return state == Open && result < walk.results.size() && walk.results[result].columns > 0;
    }
    // Results still unread.
    bool pending() const { return state == Open || state == Unknown || describedAhead; }
};

struct Conn {
    SQLHDBC dbc = SQL_NULL_HDBC;
    int method = 1;
    std::vector<SQLHSTMT> statements;
    std::vector<StmtModel> models;
    // A text of the connection was cut by its time-out: the session may
    // have been left in a state of its own (set nocount on, a transaction
    // begun), and later texts no longer give what they give alone.
    bool cut = false;
    // The connection's autocommit mode, as its last switch left it (known:
    // no switch of it timed out).
    bool autocommit = true;
    bool autocommitKnown = true;
    // SQLGetInfo(SQL_GETDATA_EXTENSIONS): the rules of SQLGetData.
    SQLUINTEGER getDataExtensions = 0;
};

class Run {
public:
    Run(const Settings& settings, SQLHENV env, SQLHDBC referenceDbc[2])
        : m_s(settings), m_env(env), m_reference(referenceDbc)
    {
    }

    // Runs the steps on fresh connections; "" or the first fault.
    std::string play(const std::vector<Step>& steps, int methods)
    {
        std::string fault = open(methods);
        for (std::size_t i = 0; fault.empty() && i < steps.size(); ++i) {
            const auto began = std::chrono::steady_clock::now();
            if (g_trace)
                std::printf("step %zu: %s on %d.%d %s\n", i, opName(steps[i].op), steps[i].connection,
                            steps[i].statement, steps[i].sql.c_str());
            m_executionState.clear();
            fault = step(steps[i]);
            if (!fault.empty() && m_s.dm &&
                (refusedByDriverManager(steps[i]) || fault.find("[Driver Manager]") != std::string::npos)) {
                // The Driver Manager keeps a state of its own (after a
                // failed call it may count a statement's results as gone):
                // a call it refused never reached the driver, and the
                // statement's walk is not followed further.
                Conn& k = m_conns[steps[i].connection];
                for (StmtModel& o : k.models)
                    if (o.state == StmtModel::Open)
                        o.state = StmtModel::Unknown;
                fault.clear();
            }
            if (fault.empty() && m_s.dm &&
                (steps[i].op == Op::Prepare || steps[i].op == Op::ExecDirect || steps[i].op == Op::Execute ||
                 steps[i].op == Op::Call || steps[i].op == Op::Catalog)) {
                // An execution that answered SQL_ERROR (its results may
                // follow), or a new text the driver refused over open
                // results: the Driver Manager counts the statement as
                // without results from then on (it answers SQLMoreResults
                // itself, passes SQLRowCount on as for no execution).
                // (An execution's record is read before its statement's
                // settings come back, which clears it.)
                // (A call's step prepares first: a refused prepare ends it.)
                // (A catalog function refused over an open cursor too.)
                StmtModel& o = m_conns[steps[i].connection].models[steps[i].statement];
                const bool failed = (steps[i].op != Op::Prepare && o.walk.first == SQL_ERROR) ||
                                    m_executionState == "24000";
                if (failed && o.state == StmtModel::Open)
                    o.state = StmtModel::Unknown;
            }
            if (const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                m_s.verbose && took > 0.5)
                std::printf("  step %zu (%s on %d.%d) took %.1f s: %s\n", i, opName(steps[i].op), steps[i].connection,
                            steps[i].statement, took, steps[i].sql.substr(0, 100).c_str());
            if (!fault.empty())
                fault = "step " + std::to_string(i) + " (" + opName(steps[i].op) + " on " +
                        std::to_string(steps[i].connection) + "." + std::to_string(steps[i].statement) + "): " +
                        fault;
        }
        close();
        return fault;
    }

    // A random sequence (the models of a dry run decide what may follow).
    std::vector<Step> generate(std::mt19937& r, int methods)
    {
        std::vector<Step> out;
        std::vector<std::vector<GenState>> g(m_s.connections, std::vector<GenState>(m_s.statements));
        for (int i = 0; i < m_s.steps; ++i) {
            Step st;
            st.connection = static_cast<int>(r() % m_s.connections);
            st.statement = static_cast<int>(r() % m_s.statements);
            GenState& gs = g[st.connection][st.statement];
            const int method = (methods >> st.connection) & 1;
            const unsigned pick = r() % 100;
            // A draw of the wider grammar only: the sequences of the first
            // stay as they were.
            const bool call = m_s.grammar >= 2 && r() % 100 < 6;
            // The third grammar's: a catalog function.
            const bool catalog = m_s.grammar >= 3 && !call && r() % 100 < 6;
            // The fifth grammar's: bindings kept between steps, SQLGetData
            // on the current row, descriptor calls, data at execution.
            const bool fifth = m_s.grammar >= 5 && !call && !catalog && r() % 100 < 16;
            if (gs.holdsError && skipping("unread-error")) {
                // The walk of a text with an error is read to its end first.
                st.op = pick % 2 == 0 ? Op::Fetch : Op::MoreResults;
                st.value = 1 + static_cast<int>(r() % 40);
            } else if (call) {
                st.op = Op::Call;
                st.value = static_cast<int>(r() % 80);
            } else if (catalog) {
                // Which function (% 4), asynchronous (& 4).
                st.op = Op::Catalog;
                st.value = static_cast<int>(r() % 8);
            } else if (fifth) {
                const unsigned which = r() % 8;
                st.op = which < 2 ? Op::Bind : which < 5 ? Op::GetData : which < 6 ? Op::Descriptor : Op::DataAtExec;
                st.value = static_cast<int>(r() % 1536);
            } else if (pick < 22) {
                // Some run in asynchronous mode, a few behind a wait that
                // their query time-out cuts (from draws made already, so
                // that the sequences of the seeds stay as they were).
                st.op = Op::ExecDirect;
                st.value = (pick % 7 == 0 ? kAsync : 0) | (pick >= 20 && i % 10 == 0 ? kTimed : 0);
            } else if (pick < 27) {
                st.op = Op::Prepare;
            } else if (pick < 33) {
                st.op = Op::Execute;
                st.value = pick == 28 ? kAsync : 0;
            } else if (pick < 53) {
                st.op = Op::Fetch;
                st.value = 1 + static_cast<int>(r() % 40);
            } else if (pick < 57) {
                st.op = Op::FetchScroll;
                st.value = 1 + static_cast<int>(r() % 40);
            } else if (pick < 70) {
                st.op = Op::MoreResults;
            } else if (pick < 73) {
                st.op = Op::RowCount;
            } else if (pick < 76) {
                st.op = Op::NumResultCols;
            } else if (pick < 80) {
                st.op = Op::Close;
            } else if (pick < 81) {
                st.op = Op::Unbind;
            } else if (pick < 82) {
                st.op = Op::ResetParams;
            } else if (pick < 85) {
                st.op = Op::CloseCursor;
            } else if (pick < 88) {
                st.op = Op::Cancel;
            } else if (pick < 91) {
                st.op = Op::ParamArray;
                // Which text, prepared or not, read whole or closed after
                // its first result: from draws made already, so that the
                // sequences of the seeds stay as they were.
                st.value = skipping("param-batch") ? 0 : static_cast<int>(pick - 88) + 3 * (i / 2 % 2) + 8 * (i % 2) + 16 * (i / 4 % 2);
            } else if (pick < 93) {
                st.op = Op::Autocommit;
                st.value = static_cast<int>(r() % 2);
            } else if (pick < 95) {
                st.op = Op::Isolation;
                st.value = r() % 2 == 0 ? SQL_TXN_READ_COMMITTED : SQL_TXN_SERIALIZABLE;
                // The fourth grammar's: the other two levels too.
                if (m_s.grammar >= 4 && r() % 2 == 0)
                    st.value = st.value == SQL_TXN_READ_COMMITTED ? SQL_TXN_READ_UNCOMMITTED : SQL_TXN_REPEATABLE_READ;
            } else if (pick < 97) {
                st.op = Op::EndTran;
                st.value = r() % 2 == 0 ? SQL_COMMIT : SQL_ROLLBACK;
            } else {
                // A third set the current catalog (to the one it is) instead.
                st.op = Op::GetInfo;
                st.value = i % 3 == 0 ? 1 : 0;
                // The fourth grammar's: half the others ask for the user's
                // name, which the driver asks the server for.
                if (m_s.grammar >= 4 && st.value == 0 && r() % 2 == 0)
                    st.value = 2;
            }
            st.binary = m_s.grammar >= 2 && (st.op == Op::Fetch || st.op == Op::FetchScroll) && st.value % 4 == 1;
            if (st.op == Op::ExecDirect || st.op == Op::Prepare) {
                std::vector<int> pieces;
                const int n = 1 + static_cast<int>(r() % 3);
                bool errorBefore = false;
                for (int k = 0; k < n; ++k) {
                    int p = static_cast<int>(
                        r() % (m_s.grammar >= 4 ? kPieceCountFourth : m_s.grammar >= 2 ? kPieceCountWide : kPieceCount));
                    if (method == 0 && kPieces[p].intoTemp && skipping("select-into-sm0"))
                        p = 2;
                    const bool error = kPieces[p].error && p != kPrintPiece;
                    if ((errorBefore || (error && k > 0) || (error && k + 1 < n)) && skipping("error-in-batch"))
                        p = error ? kPrintPiece : 2;
                    errorBefore |= kPieces[p].error && p != kPrintPiece;
                    pieces.push_back(p);
                }
                Text t = makeText(r, pieces);
                st.sql = t.sql;
                st.marks = t.marks;
                st.error = t.error;
            }
            const bool connectionOp = st.op == Op::Autocommit || st.op == Op::Isolation || st.op == Op::EndTran ||
                                      st.op == Op::GetInfo;
            if (connectionOp && skipping("attr-pending")) {
                // Only while no statement of the connection holds unread
                // results: every statement's results are closed first (but
                // a close over an unread error is a shape of its own).
                bool errorOpen = false;
                for (int k = 0; k < m_s.statements; ++k)
                    errorOpen |= g[st.connection][k].open && g[st.connection][k].holdsError;
                if (errorOpen && skipping("unread-error"))
                    st.op = Op::NumResultCols;
                for (int k = 0; k < m_s.statements && st.op != Op::NumResultCols; ++k) {
                    if (!g[st.connection][k].open)
                        continue;
                    Step c;
                    c.op = Op::Close;
                    c.connection = st.connection;
                    c.statement = k;
                    out.push_back(c);
                    g[st.connection][k].open = false;
                    g[st.connection][k].holdsError = false;
                }
            }
            if (st.op == Op::ExecDirect || st.op == Op::Call || st.op == Op::Catalog || st.op == Op::DataAtExec) {
                gs.open = true;
                gs.holdsError = st.error;
                gs.moreLeft = 6;
            } else if (st.op == Op::Prepare) {
                gs.preparedError = st.error;
                gs.open = false;
                gs.holdsError = false;
            } else if (st.op == Op::Execute) {
                gs.open = true;
                gs.holdsError = gs.preparedError;
                gs.moreLeft = 6;
            } else if (st.op == Op::ParamArray) {
                gs.open = true;
                gs.holdsError = false;
            } else if (st.op == Op::Close || st.op == Op::CloseCursor) {
                gs.open = false;
                gs.holdsError = false;
            } else if (st.op == Op::MoreResults && gs.holdsError && --gs.moreLeft <= 0) {
                // Most texts have fewer results: the walk is over by now.
                gs.holdsError = false;
                gs.open = false;
            }
            out.push_back(st);
            // The fifth grammar's: a fetch is often followed by SQLGetData
            // on the row it fetched.
            if (m_s.grammar >= 5 && (st.op == Op::Fetch || st.op == Op::FetchScroll) && r() % 3 == 0) {
                Step g = st;
                g.op = Op::GetData;
                g.sql.clear();
                g.marks.clear();
                g.binary = false;
                g.value = static_cast<int>(r() % 1536);
                out.push_back(g);
            }
        }
        return out;
    }

    bool skipping(const char* shape) const { return m_s.skip.count(shape) != 0; }

    // The step's first record is the Driver Manager's own.
    bool refusedByDriverManager(const Step& st) const
    {
        const Conn& k = m_conns[st.connection];
        const bool onConnection =
            st.op == Op::Autocommit || st.op == Op::Isolation || st.op == Op::EndTran || st.op == Op::GetInfo;
        const std::vector<Diag> d = onConnection ? diagnostics(SQL_HANDLE_DBC, k.dbc)
                                                 : diagnostics(SQL_HANDLE_STMT, k.statements[st.statement]);
        return !d.empty() && d[0].message.find("[Driver Manager]") != std::string::npos;
    }

    // A text cut by its time-out (it waited for a lock a connection of the
    // sequence holds) may leave the reference connection in a state of its
    // own (set nocount on, a transaction begun): the next texts run alone
    // on a fresh one.
    void renewReference(int method)
    {
        SQLHDBC fresh = connect(m_env, method);
        if (fresh == SQL_NULL_HDBC)
            return;
        api.Disconnect(m_reference[method]);
        api.FreeHandle(SQL_HANDLE_DBC, m_reference[method]);
        m_reference[method] = fresh;
    }

private:
    struct GenState {
        bool open = false;
        bool holdsError = false;
        bool preparedError = false;
        int moreLeft = 0;
    };

    std::string open(int methods)
    {
        m_conns.clear();
        for (int c = 0; c < m_s.connections; ++c) {
            Conn k;
            k.method = (methods >> c) & 1;
            if (!SQL_SUCCEEDED(api.AllocHandle(SQL_HANDLE_DBC, m_env, &k.dbc)))
                return "SQLAllocHandle(DBC)";
            std::u16string in = wide(g_connect + ";SM=" + std::to_string(k.method));
            SQLWCHAR out[512];
            SQLSMALLINT outLength = 0;
            if (!SQL_SUCCEEDED(api.DriverConnectW(k.dbc, nullptr, arg(in), SQL_NTS, out, 512, &outLength,
                                                  SQL_DRIVER_NOPROMPT)))
                return "connect: " + firstState(SQL_HANDLE_DBC, k.dbc);
            if (m_s.grammar >= 5)
                api.GetInfoW(k.dbc, SQL_GETDATA_EXTENSIONS, &k.getDataExtensions, sizeof k.getDataExtensions, nullptr);
            for (int s = 0; s < m_s.statements; ++s) {
                SQLHSTMT h = SQL_NULL_HSTMT;
                if (!SQL_SUCCEEDED(api.AllocHandle(SQL_HANDLE_STMT, k.dbc, &h)))
                    return "SQLAllocHandle(STMT)";
                bound(h);
                k.statements.push_back(h);
                k.models.emplace_back();
            }
            m_conns.push_back(std::move(k));
        }
        return "";
    }

    void close()
    {
        for (Conn& k : m_conns) {
            // A rollback refused beside a statement's unread results is
            // tried again once they are closed: a session left open keeps
            // its transaction's locks, and the later seeds of the process
            // would wait for them (a seed would not play alone as it did).
            if (!SQL_SUCCEEDED(api.EndTran(SQL_HANDLE_DBC, k.dbc, SQL_ROLLBACK))) {
                for (SQLHSTMT h : k.statements)
                    api.FreeStmt(h, SQL_CLOSE);
                api.EndTran(SQL_HANDLE_DBC, k.dbc, SQL_ROLLBACK);
            }
            for (SQLHSTMT h : k.statements)
                api.FreeHandle(SQL_HANDLE_STMT, h);
            for (StmtModel& m : k.models)
                if (m.explicitArd != SQL_NULL_HDESC)
                    api.FreeHandle(SQL_HANDLE_DESC, m.explicitArd);
            if (!SQL_SUCCEEDED(api.Disconnect(k.dbc)))
                ++g_undisconnected;
            api.FreeHandle(SQL_HANDLE_DBC, k.dbc);
        }
        m_conns.clear();
    }

    // Every record of a statement belongs to its current execution: a mark
    // in a message is one of that execution's marks.
    static std::string foreignRecord(SQLSMALLINT type, SQLHANDLE h, const std::vector<std::string>& own)
    {
        for (const Diag& d : diagnostics(type, h)) {
            const std::size_t at = d.message.find("fzm");
            if (at == std::string::npos)
                continue;
            std::size_t end = at + 3;
            while (end < d.message.size() && (std::isalnum(static_cast<unsigned char>(d.message[end])) != 0))
                ++end;
            const std::string mark = d.message.substr(at, end - at);
            if (std::find(own.begin(), own.end(), mark) == own.end())
                return "a record of another execution: " + d.state + " " + d.message;
        }
        return "";
    }

    static std::string checkRecords(SQLSMALLINT type, SQLHANDLE h, SQLRETURN rc, const std::vector<std::string>& own)
    {
        if (rc == SQL_ERROR && diagnostics(type, h).empty())
            return "SQL_ERROR without a diagnostic record";
        return foreignRecord(type, h, own);
    }

    static std::string rcText(SQLRETURN rc) { return std::to_string(rc); }

    // Another statement of the connection may hold unread results.
    static bool otherPending(const Conn& k, int si)
    {
        for (std::size_t o = 0; o < k.models.size(); ++o)
            if (static_cast<int>(o) != si && k.models[o].pending())
                return true;
        return false;
    }

    // Another statement's unread text may hold a transaction of its own open
    // on the connection's session (its begin read, its end not yet).
    static bool transactionTextPending(const Conn& k, int si)
    {
        for (std::size_t o = 0; o < k.models.size(); ++o) {
            const StmtModel& m = k.models[o];
            if (static_cast<int>(o) == si || !m.pending())
                continue;
            const std::string& sql = m.describedAhead && m.state == StmtModel::None ? m.preparedSql : m.sql;
            if (sql.find("begin tran") != std::string::npos)
                return true;
        }
        return false;
    }

    // A statement's request refused as busy (message 1220): only beside
    // another statement's unread results, and under autocommit only while
    // such a text may hold a transaction open on the connection's session
    // (else the request runs on a session of its own).
    static std::string busyRefusal(const Conn& k, int si, const std::string& what)
    {
        if (!otherPending(k, si))
            return what + " was refused as busy while no other statement holds results";
        if (k.autocommit && k.autocommitKnown && !k.cut && !transactionTextPending(k, si))
            return what + " was refused as busy under autocommit, where it runs on a session of its own beside " +
                   "the other statement's results";
        return "";
    }

    static bool hasState(SQLHSTMT h, const char* state)
    {
        for (const Diag& d : diagnostics(SQL_HANDLE_STMT, h))
            if (d.state == state)
                return true;
        return false;
    }

    static bool restCutByTimeOut(SQLHANDLE h, SQLSMALLINT type = SQL_HANDLE_STMT)
    {
        for (const Diag& d : diagnostics(type, h))
            if (d.state == "01000" && d.message.find("The query time-out ended") != std::string::npos)
                return true;
        return false;
    }

    static bool refusedAsBusy(SQLHANDLE h, SQLSMALLINT type = SQL_HANDLE_STMT)
    {
        for (const Diag& d : diagnostics(type, h))
            if (d.message.find("Another statement of the connection") != std::string::npos)
                return true;
        return false;
    }

    // The query time-out of every statement (g_timeOut).
    static void bound(SQLHSTMT h)
    {
        api.SetStmtAttrW(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(g_timeOut), 0);
    }
    static bool timedOut(SQLHSTMT h) { return blocked(h); }

    // The running call's parameters were unbound: the buffers are the
    // application's again, and the driver must not write its outputs there.
    static void unbindRunningCall(StmtModel& m)
    {
        if (!m.runningCall)
            return;
        m.buffers->ret = m.buffers->out = kUnwritten;
        m.buffers->retLength = m.buffers->outLength = kUnwritten;
        m.callReset = true;
    }

    // A call's outputs when its last result has been read: the procedure's
    // own values, as alone; after SQL_RESET_PARAMS, the buffers untouched.
    static std::string outputsAtEnd(StmtModel& m)
    {
        if (!m.runningCall)
            return "";
        const CallSpec c = *m.runningCall;
        m.runningCall.reset();
        ++g_played[7];
        const CallBuffers& b = *m.buffers;
        const std::string what = std::string(callText(c)) + " with @a " + std::to_string(c.a);
        const auto values = [&](SQLINTEGER ret, SQLLEN retLength, SQLINTEGER out, SQLLEN outLength) {
            return (c.withReturn ? "return status " + std::to_string(ret) + " (length " + std::to_string(retLength) + "), "
                                 : std::string()) +
                   "@b " + std::to_string(out) + " (length " + std::to_string(outLength) + ")";
        };
        if (m.callReset) {
            if (b.ret != kUnwritten || b.retLength != kUnwritten || b.out != kUnwritten || b.outLength != kUnwritten)
                return what + ": after SQL_RESET_PARAMS the driver wrote the buffers of its outputs: " +
                       values(b.ret, b.retLength, b.out, b.outLength);
            return "";
        }
        const Walk& w = m.walk;
        if ((c.withReturn && (w.ret != c.a + 2 || w.retLength == SQL_NULL_DATA)) || w.out != c.a + 1 ||
            w.outLength == SQL_NULL_DATA)
            return what + " alone gives " + values(w.ret, w.retLength, w.out, w.outLength) +
                   " where the procedure gives " + (c.withReturn ? std::to_string(c.a + 2) + " and " : "") +
                   std::to_string(c.a + 1);
        if ((c.withReturn && (b.ret != w.ret || b.retLength != w.retLength)) || b.out != w.out ||
            b.outLength != w.outLength)
            return what + ": after its last result, " + values(b.ret, b.retLength, b.out, b.outLength) +
                   " where alone " + values(w.ret, w.retLength, w.out, w.outLength);
        return "";
    }

    // `direct`: the text is a call with these parameters; `catalog` (0 and
    // up): the catalog function of that number in place of a text.
    std::string execute(Conn& k, int si, const Step& st, bool prepared, const CallSpec* direct = nullptr,
                        int catalog = -1)
    {
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        const bool overCursor = m.hasCursor();
        m.describedAhead = false;
        const std::optional<CallSpec> call = prepared ? m.preparedCall
                                             : direct != nullptr ? std::optional<CallSpec>(*direct)
                                                                 : std::nullopt;
        // A call's parameters are bound for it, and unbound for any other
        // text. Over an open cursor the execution is refused and the last
        // walk goes on: bound again, its outputs may land in the fresh
        // buffers (they are not checked); unbound, the driver must leave
        // the buffers alone.
        if (call) {
            bindCall(h, *m.buffers, *call);
            m.callBound = true;
            m.paramCount = call->withReturn ? 3 : 2;
            m.runningCall.reset();
        } else if (m.callBound) {
            api.FreeStmt(h, SQL_RESET_PARAMS);
            m.callBound = false;
            m.paramCount = 0;
            unbindRunningCall(m);
        }
        SQLRETURN rc;
        std::string sql = prepared ? m.preparedSql : catalog >= 0 ? std::string(catalogName(catalog)) : st.sql;
        std::vector<std::string> marks = prepared ? m.preparedMarks : st.marks;
        const bool async = (st.value & kAsync) != 0;
        const bool timed = !prepared && (st.value & kTimed) != 0;
        std::u16string text = wide(timed ? kTimedWait + st.sql : st.sql);
        if (timed)
            api.SetStmtAttrW(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0);
        if (async)
            api.SetStmtAttrW(h, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        const auto started = std::chrono::steady_clock::now();
        const auto run = [&] {
            return prepared ? api.Execute(h) : catalog >= 0 ? runCatalog(h, catalog) : api.ExecDirectW(h, arg(text), SQL_NTS);
        };
        rc = run();
        for (int polls = 0; rc == SQL_STILL_EXECUTING && polls < 20000; ++polls) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            rc = run();
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        m_executionState = stateOnly(SQL_HANDLE_STMT, h);
        // The statement's usual settings come back after the verdict: a
        // call on the handle clears its records.
        struct Restore {
            SQLHSTMT h;
            bool async, timed;
            ~Restore()
            {
                if (async)
                    api.SetStmtAttrW(h, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
                if (timed)
                    bound(h);
            }
        } restore{h, async, timed};
        if (rc == SQL_STILL_EXECUTING)
            return "an asynchronous execution still ran after 20 s";
        // Beside another statement that waits for data at execution, the
        // execution may be refused as out of sequence: nothing changes.
        if (m_waitingForData && rc == SQL_ERROR && m_executionState == "HY010")
            return "";
        if (prepared && !m.prepared) {
            if (rc != SQL_ERROR)
                return "SQLExecute without a prepared text answered " + rcText(rc);
            return checkRecords(SQL_HANDLE_STMT, h, rc, {});
        }
        if (overCursor) {
            // The cursor stays as it was.
            if (rc != SQL_ERROR)
                return "an execution over an open cursor answered " + rcText(rc);
            const std::string state = stateOnly(SQL_HANDLE_STMT, h);
            if (state != "24000")
                return "an execution over an open cursor answered " + state;
            return checkRecords(SQL_HANDLE_STMT, h, rc, m.marks);
        }
        if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, marks); !f.empty())
            return f;
        // A cursor a cancel left open, or a failed move to the next result,
        // refuses the execution: the statement stays, with the text
        // prepared before it.
        if (rc == SQL_ERROR && (m.state == StmtModel::Unknown || m.moveFailed) &&
            stateOnly(SQL_HANDLE_STMT, h) == "24000")
            return "";
        m.moveFailed = false;
        if (!prepared) {
            m.prepared = false;
            m.arrayPrepared = false;
            m.preparedCall.reset();
        }
        if (rc == SQL_ERROR && refusedAsBusy(h)) {
            // In manual-commit mode a statement's request waits for no other
            // statement's unread results: it is refused (message 1220).
            if (std::string f = busyRefusal(k, si, "an execution"); !f.empty())
                return f;
            m.state = StmtModel::None;
            m.marks = marks;
            return "";
        }
        if (timed) {
            // The wait comes first: the time-out ends the text before any
            // of the rest runs, and leaves the statement without results.
            m.state = StmtModel::None;
            m.marks = marks;
            if (rc != SQL_ERROR || !hasState(h, "HYT00"))
                return std::string(async ? "asynchronously, " : "") + "a text behind a wait of 2 s under a query " +
                       "time-out of 1 s answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h) + " after " +
                       std::to_string(took) + " s";
            return "";
        }
        m.marks = marks;
        if (!beginsWalk(k, m, h, sql, catalog >= 0))
            return "";
        m.walk = reference(m_reference[k.method], sql, prepared, call ? &*call : nullptr, catalog);
        if (m.walk.timedOut)
            renewReference(k.method);
        m.state = m.walk.timedOut ? StmtModel::Unknown : StmtModel::Open;
        if (m.walk.timedOut)
            return "";
        if (rc != m.walk.first) {
            m.state = StmtModel::Unknown;
            return "the execution answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h) + " where alone it answers " +
                   rcText(m.walk.first) + " " + m.walk.firstDiag;
        }
        // Every message and error of the execution's first statements, none
        // lost and none added.
        if (const std::vector<std::string> got = serverRecords(SQL_HANDLE_STMT, h); got != m.walk.firstRecords) {
            m.state = StmtModel::Unknown;
            return "the execution's records are " + joined(got) + " where alone they are " +
                   joined(m.walk.firstRecords);
        }
        m.runningCall = call;
        m.callReset = false;
        if (m.walk.results.empty()) {
            m.state = StmtModel::Done;
            return outputsAtEnd(m);
        }
        return "";
    }

    // A new execution's results begin with its text: false where a time-out
    // cut the statement's text, or the unread rest of its last text as the
    // new one read it away (a warning of its own), and the walk is not
    // followed.
    static bool beginsWalk(Conn& k, StmtModel& m, SQLHSTMT h, const std::string& sql, bool catalog)
    {
        m.sql = sql;
        m.catalog = catalog;
        m.result = 0;
        m.row = 0;
        if (timedOut(h) || restCutByTimeOut(h))
            k.cut = true;
        if (k.cut) {
            m.state = StmtModel::Unknown;
            return false;
        }
        return true;
    }

    // A fetch where the statement has no result set to read: an error,
    // HY010 where it holds no executed results (none run, closed, read to
    // their end, or refused), 24000 where its current result is a count
    // (called directly: the Driver Manager answers some of these itself).
    std::string fetchWithoutResult(const StmtModel& m, SQLHSTMT h, SQLRETURN rc, const std::string& what) const
    {
        if (SQL_SUCCEEDED(rc))
            return what + " without a result answered " + rcText(rc);
        if (m_s.dm || m.moveFailed)
            return "";
        const char* want = m.state == StmtModel::Open ? "24000" : "HY010";
        // An execution that failed may have left the statement unexecuted
        // (HY010), or with results after its error (24000).
        if (m.state == StmtModel::Open && m.result == 0 && m.walk.first == SQL_ERROR && rc == SQL_ERROR &&
            stateOnly(SQL_HANDLE_STMT, h) == "HY010")
            return "";
        if (rc != SQL_ERROR || stateOnly(SQL_HANDLE_STMT, h) != want)
            return what + (m.state == StmtModel::Open ? " over a count" : " with no results") + " answered " +
                   rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h) + " where ODBC has " + want;
        return "";
    }

    // The first judgement of a fetch's answer, the same for every kind of
    // fetch: its records, results an end of the transaction closed, a
    // refusal as busy (a cursor's next rows need a request of their own,
    // which may not go while another statement's reply holds the wire: the
    // cursor stays where it was), a wait its time-out cut, a walk not
    // followed, no result set to fetch from. The verdict ("" or the fault)
    // where one of them decides; none where the rows are to be judged.
    std::optional<std::string> fetchVerdict(Conn& k, int si, SQLRETURN rc, const std::string& what)
    {
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, m.marks); !f.empty())
            return f;
        if (endClosed(m, rc == SQL_ERROR && stateOnly(SQL_HANDLE_STMT, h) == "HY010"))
            return "";
        if (rc == SQL_ERROR && refusedAsBusy(h))
            return otherPending(k, si) ? "" : what + " was refused as busy while no other statement holds results";
        if (rc == SQL_ERROR && timedOut(h)) {
            m.state = StmtModel::Unknown;
            k.cut = true;
        }
        if (m.state == StmtModel::Unknown)
            return "";
        if (!m.hasCursor())
            return fetchWithoutResult(m, h, rc, what);
        return std::nullopt;
    }

    // SQLFetchScroll(SQL_FETCH_NEXT) of a rowset of `size` rows into
    // columns bound as text: the rows that follow in the walk, as many as
    // are left, each whole; then the columns are unbound and the rowset is
    // one row again.
    std::string fetchRowset(Conn& k, int si, SQLULEN size)
    {
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        constexpr SQLLEN kWidth = 4096;
        SQLSMALLINT columns = 0;
        // A describe of a prepared text runs it: cut by its time-out (it
        // waited for a lock), it may leave the session in a state of its own.
        if (api.NumResultCols(h, &columns) == SQL_ERROR && timedOut(h))
            k.cut = true;
        m.describedAhead |= m.prepared && m.state == StmtModel::None;
        columns = std::clamp<SQLSMALLINT>(columns, 0, 32);
        std::vector<std::vector<char>> data(columns, std::vector<char>(size * kWidth));
        std::vector<std::vector<SQLLEN>> lengths(columns, std::vector<SQLLEN>(size));
        std::vector<SQLUSMALLINT> status(size, 0xffff);
        SQLULEN fetched = 0;
        api.SetStmtAttrW(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0);
        api.SetStmtAttrW(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        api.SetStmtAttrW(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
        for (SQLSMALLINT c = 0; c < columns; ++c)
            api.BindCol(h, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, data[c].data(), kWidth, lengths[c].data());
        const SQLRETURN rc = api.FetchScroll(h, SQL_FETCH_NEXT, 0);
        // Judged before the unbinding clears the records.
        const std::string fault = [&]() -> std::string {
            if (std::optional<std::string> verdict = fetchVerdict(k, si, rc, "a rowset fetch"))
                return *verdict;
            const Result& r = m.walk.results[m.result];
            const std::size_t left = r.rows.size() - std::min(m.row, r.rows.size());
            const std::string what = "a rowset fetch of " + std::to_string(size) + " at row " + std::to_string(m.row + 1) +
                                     " of " + std::to_string(r.rows.size());
            if (left == 0)
                return rc == SQL_NO_DATA ? "" : what + " answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            if (!SQL_SUCCEEDED(rc))
                return what + " answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            if (columns != r.columns)
                return what + " has " + std::to_string(columns) + " columns where alone it has " +
                       std::to_string(r.columns);
            if (fetched != std::min<SQLULEN>(size, left))
                return what + " fetched " + std::to_string(fetched) + " rows";
            for (SQLULEN i = 0; i < size; ++i) {
                if (i >= fetched) {
                    if (status[i] != SQL_ROW_NOROW)
                        return what + ": row " + std::to_string(i + 1) + " past the end has status " +
                               std::to_string(status[i]);
                    continue;
                }
                if (status[i] != SQL_ROW_SUCCESS)
                    return what + ": row " + std::to_string(i + 1) + " has status " + std::to_string(status[i]);
                std::string row;
                for (SQLSMALLINT c = 0; c < columns; ++c)
                    row += (lengths[c][i] == SQL_NULL_DATA ? std::string("<null>")
                                                           : std::string(data[c].data() + i * kWidth)) +
                           "|";
                if (row != r.rows[m.row + i])
                    return what + ": row " + std::to_string(m.row + i + 1) + " read '" + row.substr(0, 200) +
                           "' where alone it reads '" + r.rows[m.row + i].substr(0, 200) + "'";
            }
            // On the rowset's first row: SQLGetData reads a row of a rowset
            // of one only, unless SQLGetInfo gives SQL_GD_BLOCK.
            m.position = StmtModel::OnRow;
            m.rowAt = m.row;
            m.lastRowset = size;
            m.lastRead = 0;
            m.highestAtFetch = 0;
            m.row += fetched;
            return "";
        }();
        api.FreeStmt(h, SQL_UNBIND);
        api.SetStmtAttrW(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        api.SetStmtAttrW(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
        api.SetStmtAttrW(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        return fault;
    }

    std::string fetch(Conn& k, int si, const Step& st, bool scroll)
    {
        if (k.models[si].kept)
            return fetchBound(k, si, scroll);
        if (const int size = scroll ? rowsetOf(st) : 0; size > 0)
            return fetchRowset(k, si, static_cast<SQLULEN>(size));
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        const SQLRETURN rc = scroll ? api.FetchScroll(h, SQL_FETCH_NEXT, 0) : api.Fetch(h);
        if (std::optional<std::string> verdict = fetchVerdict(k, si, rc, "a fetch"))
            return *verdict;
        const Result& r = m.walk.results[m.result];
        if (m.row >= r.rows.size()) {
            if (rc != SQL_NO_DATA)
                return "a fetch past the last of " + std::to_string(r.rows.size()) + " rows answered " + rcText(rc) +
                       " " + firstState(SQL_HANDLE_STMT, h);
            m.position = StmtModel::NoRow;
            return "";
        }
        if (!SQL_SUCCEEDED(rc))
            return "fetch of row " + std::to_string(m.row + 1) + " of " + std::to_string(r.rows.size()) +
                   " answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
        std::string failed;
        const std::string row = readRow(h, r.columns, st.value + 1, &failed, readsWide(st), readsBinary(st));
        if (!failed.empty())
            return failed;
        if (row != r.rows[m.row])
            return "row " + std::to_string(m.row + 1) + " read '" + row.substr(0, 200) + "' where alone it reads '" +
                   r.rows[m.row].substr(0, 200) + "'";
        // On the row, every column read whole, the last last.
        m.position = StmtModel::OnRow;
        m.rowAt = m.row;
        m.lastRowset = 1;
        m.lastRead = r.columns;
        m.highestAtFetch = 0;
        ++m.row;
        return "";
    }

    std::string moreResults(Conn& k, int si)
    {
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        const SQLRETURN rc = api.MoreResults(h);
        if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, m.marks); !f.empty())
            return f;
        if (endClosed(m, rc == SQL_NO_DATA))
            return "";
        m.moveFailed = rc == SQL_ERROR;
        if (rc == SQL_ERROR && timedOut(h)) {
            m.state = StmtModel::Unknown;
            k.cut = true;
        }
        if (m.state != StmtModel::Open) {
            if (m.state == StmtModel::Done && rc != SQL_NO_DATA)
                return "SQLMoreResults after the last result answered " + rcText(rc);
            // No execution's results (closed, or a text prepared and not yet
            // executed, even one its describe ran): none to move to.
            if (m.state == StmtModel::None && !m_s.dm && rc != SQL_NO_DATA)
                return "SQLMoreResults without results answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            return "";
        }
        const SQLRETURN want = m.walk.results[m.result].next;
        if (rc != want)
            return "SQLMoreResults after result " + std::to_string(m.result + 1) + " answered " + rcText(rc) + " " +
                   firstState(SQL_HANDLE_STMT, h) + " where alone it answers " + rcText(want) + " " +
                   m.walk.results[m.result].nextDiag;
        // After a count (no rows to read, alone or here), the records of the
        // move are the same as alone.
        if (const Result& was = m.walk.results[m.result]; was.columns == 0) {
            if (const std::vector<std::string> got = serverRecords(SQL_HANDLE_STMT, h); got != was.nextRecords)
                return "SQLMoreResults after result " + std::to_string(m.result + 1) + " (a count) has the records " +
                       joined(got) + " where alone it has " + joined(was.nextRecords);
        }
        ++m.result;
        m.row = 0;
        if (rc == SQL_NO_DATA || m.result >= m.walk.results.size())
            m.state = StmtModel::Done;
        return rc == SQL_NO_DATA ? outputsAtEnd(m) : "";
    }

    // The end of a transaction closed the statement's results: as a close
    // leaves them, with a call's outputs not checked.
    static void closedByEnd(StmtModel& o)
    {
        o.state = StmtModel::None;
        o.afterEnd = false;
        o.moveFailed = false;
        o.runningCall.reset();
    }

    // The first fetch or SQLMoreResults after an end of the transaction
    // that may have kept the results finds them closed (`closed`: HY010 or
    // SQL_NO_DATA, as after a close) or where they were (judged as ever).
    static bool endClosed(StmtModel& m, bool closed)
    {
        if (!m.afterEnd)
            return false;
        m.afterEnd = false;
        ++g_played[closed ? 10 : 11];
        if (closed)
            closedByEnd(m);
        return closed;
    }

    // ---------------------------------------------------------------------
    // The fifth grammar: bindings kept between steps, SQLGetData by the
    // rules SQLGetInfo gives, descriptors, data at execution.

    // The statement's bindings are kept from now on: the row status and
    // rows-fetched pointers stay set, every fetch reads the bound buffers.
    static void keep(Conn& k, int si)
    {
        StmtModel& m = k.models[si];
        if (m.kept)
            return;
        m.kept = true;
        m.bufs = std::make_unique<BoundBuffers>();
        SQLHSTMT h = k.statements[si];
        api.SetStmtAttrW(h, SQL_ATTR_ROWS_FETCHED_PTR, &m.bufs->fetched, 0);
        api.SetStmtAttrW(h, SQL_ATTR_ROW_STATUS_PTR, m.bufs->status, 0);
    }

    // The columns of a row as the text alone read them.
    static std::vector<std::string> columnsOf(const std::string& row)
    {
        std::vector<std::string> out;
        std::size_t from = 0;
        for (std::size_t at; (at = row.find('|', from)) != std::string::npos; from = at + 1)
            out.push_back(row.substr(from, at - from));
        return out;
    }

    // A bound value of row `i` as the text it holds ("<null>" for NULL).
    static std::string boundValue(StmtModel& m, int c, SQLULEN i, std::string* fault)
    {
        BoundBuffers& b = *m.bufs;
        const SQLLEN offset = b.offsets[m.bind.offsetSlot];
        const SQLLEN length = *reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(b.length(c)) + offset +
                                                         static_cast<SQLLEN>(i * sizeof(SQLLEN)));
        const char* at = b.value(c) + offset + static_cast<SQLLEN>(i) * kBoundWidth;
        if (length == SQL_NULL_DATA)
            return "<null>";
        if (length < 0 || length >= kBoundWidth) {
            *fault = "column " + std::to_string(c) + " of row " + std::to_string(i + 1) + " has the length " +
                     std::to_string(length);
            return "";
        }
        std::string v;
        if (m.bind.types[c - 1] == SQL_C_WCHAR) {
            for (SQLLEN u = 0; u + 1 < length; u += 2) {
                SQLWCHAR w = 0;
                std::memcpy(&w, at + u, sizeof w);
                v += static_cast<char>(w < 128 ? w : '?');
            }
        } else {
            v.assign(at, static_cast<std::size_t>(length));
        }
        return v;
    }

    // SQLBindCol (Step::value): SQL_C_WCHAR or SQL_C_CHAR (& 1), a rowset of
    // 1 to 3 (/ 2 % 3), a bind offset (/ 6 % 3), and the columns: every
    // column of the current result (or the first two where none is known),
    // all but the first, the first only, or SQLFreeStmt(SQL_UNBIND) (/ 18 % 4).
    std::string bindColumns(Conn& k, int si, const Step& st)
    {
        keep(k, si);
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        const SQLSMALLINT type = (st.value & 1) != 0 ? SQL_C_WCHAR : SQL_C_CHAR;
        const SQLULEN rowset = 1 + static_cast<SQLULEN>(st.value / 2 % 3);
        const int which = st.value / 18 % 4;
        if (which == 3) {
            const SQLRETURN rc = api.FreeStmt(h, SQL_UNBIND);
            if (rc != SQL_SUCCESS)
                return "SQLFreeStmt(SQL_UNBIND) answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            m.bind.types.assign(kBoundColumns, 0);
            return "";
        }
        const int columns =
            std::clamp<int>(m.hasCursor() ? m.walk.results[m.result].columns : 2, 1, kBoundColumns);
        const int slot = m.explicitArd != SQL_NULL_HDESC ? 1 : 0;
        m.bufs->offsets[slot] = kBindOffsets[st.value / 6 % 3];
        api.SetStmtAttrW(h, SQL_ATTR_ROW_BIND_OFFSET_PTR, &m.bufs->offsets[slot], 0);
        m.bind.offsetSlot = slot;
        const SQLRETURN sized =
            api.SetStmtAttrW(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
        if (!SQL_SUCCEEDED(sized))
            return "SQLSetStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE, " + std::to_string(rowset) + ") answered " + rcText(sized) +
                   " " + firstState(SQL_HANDLE_STMT, h);
        m.bind.rowset = rowset;
        for (int c = which == 1 ? 2 : 1; c <= (which == 2 ? 1 : columns); ++c) {
            const SQLRETURN rc = api.BindCol(h, static_cast<SQLUSMALLINT>(c), type, m.bufs->value(c), kBoundWidth,
                                             m.bufs->length(c));
            if (rc != SQL_SUCCESS)
                return "SQLBindCol(" + std::to_string(c) + ") answered " + rcText(rc) + " " +
                       firstState(SQL_HANDLE_STMT, h);
            m.bind.types[c - 1] = type;
        }
        return "";
    }

    // A fetch into the kept bindings: the rows that follow in the walk, as
    // many as the rowset holds, each bound column's value as alone, the
    // row status and rows-fetched pointers; a column bound past the
    // result's last refuses the fetch (07009).
    std::string fetchBound(Conn& k, int si, bool scroll)
    {
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        BoundBuffers& b = *m.bufs;
        m.position = StmtModel::Anywhere;
        for (SQLUSMALLINT& s : b.status)
            s = 0xfffe;
        b.fetched = 999;
        for (int c = 1; c <= kBoundColumns; ++c)
            if (m.bind.types[c - 1] != 0)
                for (SQLULEN i = 0; i < m.bind.rowset; ++i)
                    *reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(b.length(c)) + b.offsets[m.bind.offsetSlot] +
                                               static_cast<SQLLEN>(i * sizeof(SQLLEN))) = -99;
        const SQLRETURN rc = scroll ? api.FetchScroll(h, SQL_FETCH_NEXT, 0) : api.Fetch(h);
        if (std::optional<std::string> verdict = fetchVerdict(k, si, rc, "a fetch into bound columns"))
            return *verdict;
        const Result& r = m.walk.results[m.result];
        const int highest = m.bind.highest();
        const std::string what = "a fetch of a rowset of " + std::to_string(m.bind.rowset) + " into " +
                                 std::to_string(highest) + " bound columns at row " + std::to_string(m.row + 1) +
                                 " of " + std::to_string(r.rows.size());
        if (highest > r.columns) {
            if (rc != SQL_ERROR || stateOnly(SQL_HANDLE_STMT, h) != "07009")
                return what + " (the result has " + std::to_string(r.columns) + ") answered " + rcText(rc) + " " +
                       firstState(SQL_HANDLE_STMT, h) + " where a column bound past the last is 07009";
            return "";
        }
        const std::size_t left = r.rows.size() - std::min(m.row, r.rows.size());
        if (left == 0) {
            if (rc != SQL_NO_DATA)
                return what + " answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            m.position = StmtModel::NoRow;
            return "";
        }
        if (rc != SQL_SUCCESS)
            return what + " answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
        if (b.fetched != std::min<SQLULEN>(m.bind.rowset, left))
            return what + " fetched " + std::to_string(b.fetched) + " rows";
        for (SQLULEN i = 0; i < m.bind.rowset; ++i) {
            const SQLUSMALLINT want = i < b.fetched ? SQL_ROW_SUCCESS : SQL_ROW_NOROW;
            if (b.status[i] != want)
                return what + ": row " + std::to_string(i + 1) + " has the status " + std::to_string(b.status[i]) +
                       " where " + std::to_string(want) + " is due";
            if (i >= b.fetched)
                continue;
            const std::vector<std::string> alone = columnsOf(r.rows[m.row + i]);
            for (int c = 1; c <= highest; ++c) {
                if (m.bind.types[c - 1] == 0)
                    continue;
                std::string f;
                const std::string v = boundValue(m, c, i, &f);
                if (!f.empty())
                    return what + ": " + f;
                if (static_cast<std::size_t>(c) > alone.size() || v != alone[c - 1])
                    return what + ": column " + std::to_string(c) + " of row " + std::to_string(m.row + i + 1) +
                           " holds '" + v.substr(0, 100) + "' where alone it reads '" +
                           (static_cast<std::size_t>(c) <= alone.size() ? alone[c - 1].substr(0, 100) : "") + "'";
            }
        }
        ++g_played[12];
        m.position = StmtModel::OnRow;
        m.rowAt = m.row;
        m.lastRowset = m.bind.rowset;
        m.lastRead = 0;
        m.highestAtFetch = highest;
        m.row += b.fetched;
        return "";
    }

    // One column read whole with SQLGetData as SQL_C_CHAR: the answer of the
    // first call (SQL_SUCCESS once every piece came).
    static SQLRETURN readColumn(SQLHSTMT h, int c, std::string* value)
    {
        std::vector<char> buffer(kBoundWidth);
        value->clear();
        for (int guard = 0; guard < 64; ++guard) {
            SQLLEN length = 0;
            const SQLRETURN rc = api.GetData(h, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer.data(), kBoundWidth,
                                             &length);
            if (!SQL_SUCCEEDED(rc))
                return guard == 0 ? rc : SQL_SUCCESS;
            if (length == SQL_NULL_DATA) {
                *value = "<null>";
                return rc;
            }
            *value += buffer.data();
            if (rc == SQL_SUCCESS)
                return rc;
        }
        return SQL_SUCCESS;
    }

    // SQLGetData on the current row (Step::value): columns in order, in
    // reverse, in a drawn order (a column twice, one past the last), or
    // one column twice; each answer by the rules SQLGetInfo's
    // SQL_GETDATA_EXTENSIONS gives (07009 where they refuse), a column
    // read whole answers SQL_NO_DATA when read again, a value as alone.
    std::string getData(Conn& k, int si, const Step& st)
    {
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        const SQLUINTEGER ext = k.getDataExtensions;
        std::string value;
        if (m.position != StmtModel::OnRow || !m.hasCursor() || m.rowAt >= m.walk.results[m.result].rows.size()) {
            const SQLRETURN rc = readColumn(h, 1, &value);
            if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, m.marks); !f.empty())
                return f;
            // No executed results, or past the last row: nothing to read.
            const bool none = m.state == StmtModel::None || m.state == StmtModel::Done ||
                              (m.hasCursor() && m.position == StmtModel::NoRow);
            if (none && !m_s.dm && rc != SQL_ERROR)
                return "SQLGetData off a row answered " + rcText(rc);
            return "";
        }
        const Result& r = m.walk.results[m.result];
        const std::vector<std::string> alone = columnsOf(r.rows[m.rowAt]);
        const int n = r.columns;
        ++g_played[13];
        std::vector<int> order;
        const unsigned v = static_cast<unsigned>(st.value);
        switch (v % 4) {
        case 0:
            for (int c = 1; c <= n; ++c)
                order.push_back(c);
            break;
        case 1:
            for (int c = n; c >= 1; --c)
                order.push_back(c);
            break;
        case 2:
            for (unsigned i = 0, x = v; i < 2 + v / 4 % 4; ++i, x = x * 1103515245u + 12345u)
                order.push_back(1 + static_cast<int>(x / 16 % static_cast<unsigned>(n + (i == 3 ? 1 : 0))));
            break;
        default: {
            const int c = 1 + static_cast<int>(v / 4 % static_cast<unsigned>(n));
            order = {c, c, 1};
        }
        }
        for (int c : order) {
            const SQLRETURN rc = readColumn(h, c, &value);
            if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, m.marks); !f.empty())
                return f;
            const std::string what = "SQLGetData(" + std::to_string(c) + ") on row " + std::to_string(m.rowAt + 1) +
                                     " of a result of " + std::to_string(n) + " columns";
            const bool bound = c <= kBoundColumns && m.kept && m.bind.types[c - 1] != 0;
            std::string refused;
            if (m.lastRowset > 1 && (ext & SQL_GD_BLOCK) == 0) {
                // A rowset of several rows and no SQL_GD_BLOCK: no row to read.
                if (rc != SQL_ERROR || (stateOnly(SQL_HANDLE_STMT, h) != "HY109" &&
                                        stateOnly(SQL_HANDLE_STMT, h) != "HYC00"))
                    return what + " after a rowset of " + std::to_string(m.lastRowset) + " answered " + rcText(rc) +
                           " " + firstState(SQL_HANDLE_STMT, h) + " where SQLGetInfo gives no SQL_GD_BLOCK";
                continue;
            }
            if (c > n)
                refused = "past the last column";
            else if (bound && (ext & SQL_GD_BOUND) == 0)
                refused = "on a bound column without SQL_GD_BOUND";
            else if (c <= m.highestAtFetch && (ext & SQL_GD_ANY_COLUMN) == 0)
                refused = "before the last bound column without SQL_GD_ANY_COLUMN";
            else if (c < m.lastRead && (ext & SQL_GD_ANY_ORDER) == 0)
                refused = "before the column read last without SQL_GD_ANY_ORDER";
            if (!refused.empty()) {
                if (rc != SQL_ERROR || stateOnly(SQL_HANDLE_STMT, h) != "07009")
                    return what + " (" + refused + ") answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h) +
                           " where it is 07009";
                continue;
            }
            if (c == m.lastRead) {
                if (rc != SQL_NO_DATA)
                    return what + ", read whole already, answered " + rcText(rc) + " '" + value.substr(0, 60) +
                           "' where it is SQL_NO_DATA";
                continue;
            }
            if (!SQL_SUCCEEDED(rc))
                return what + " answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            if (static_cast<std::size_t>(c) > alone.size() || value != alone[c - 1])
                return what + " read '" + value.substr(0, 100) + "' where alone it reads '" +
                       (static_cast<std::size_t>(c) <= alone.size() ? alone[c - 1].substr(0, 100) : "") + "'";
            m.lastRead = c;
        }
        return "";
    }

    // A descriptor call (Step::value % 5): the ARD's and APD's counts and
    // the ARD's array size as the bindings made them; the ARD's array size
    // set (the rowset); its count cut (the columns above unbound); an
    // explicit descriptor copied from the ARD and set in its place, or
    // freed (the implicit ARD, with its own bindings, comes back); the
    // IRD's count as the current result's columns.
    std::string descriptor(Conn& k, int si, const Step& st)
    {
        keep(k, si);
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        SQLHDESC ard = SQL_NULL_HDESC, apd = SQL_NULL_HDESC, ird = SQL_NULL_HDESC;
        api.GetStmtAttrW(h, SQL_ATTR_APP_ROW_DESC, &ard, SQL_IS_POINTER, nullptr);
        api.GetStmtAttrW(h, SQL_ATTR_APP_PARAM_DESC, &apd, SQL_IS_POINTER, nullptr);
        api.GetStmtAttrW(h, SQL_ATTR_IMP_ROW_DESC, &ird, SQL_IS_POINTER, nullptr);
        if (ard == SQL_NULL_HDESC || apd == SQL_NULL_HDESC || ird == SQL_NULL_HDESC)
            return "SQLGetStmtAttr gave no descriptor handle";
        if (m.explicitArd != SQL_NULL_HDESC && ard != m.explicitArd)
            return "SQLGetStmtAttr(SQL_ATTR_APP_ROW_DESC) is not the descriptor set";
        const auto number = [](SQLHDESC d, SQLSMALLINT field, SQLLEN* out) {
            SQLLEN wide = 0;
            SQLSMALLINT small = 0;
            const bool isSmall = field == SQL_DESC_COUNT;
            const SQLRETURN rc = api.GetDescFieldW(d, 0, field, isSmall ? static_cast<SQLPOINTER>(&small) : &wide,
                                                   isSmall ? SQL_IS_SMALLINT : SQL_IS_INTEGER, nullptr);
            *out = isSmall ? small : wide;
            return rc;
        };
        ++g_played[14];
        SQLLEN got = -1;
        switch (st.value % 5) {
        case 0: {
            if (SQLRETURN rc = number(ard, SQL_DESC_COUNT, &got); rc != SQL_SUCCESS)
                return "SQLGetDescField(ARD, SQL_DESC_COUNT) answered " + rcText(rc) + " " + firstState(SQL_HANDLE_DESC, ard);
            if (got != m.bind.highest())
                return "the ARD's count is " + std::to_string(got) + " where the highest column bound is " +
                       std::to_string(m.bind.highest());
            if (SQLRETURN rc = number(ard, SQL_DESC_ARRAY_SIZE, &got); rc != SQL_SUCCESS || got != static_cast<SQLLEN>(m.bind.rowset))
                return "the ARD's array size is " + std::to_string(got) + " (" + rcText(rc) + ") where the rowset is " +
                       std::to_string(m.bind.rowset);
            if (SQLRETURN rc = number(apd, SQL_DESC_COUNT, &got); rc != SQL_SUCCESS || got != m.paramCount)
                return "the APD's count is " + std::to_string(got) + " (" + rcText(rc) + ") where " +
                       std::to_string(m.paramCount) + " parameters are bound";
            return "";
        }
        case 1: {
            const SQLULEN size = 1 + static_cast<SQLULEN>(st.value / 5 % 3);
            const SQLRETURN rc =
                api.SetDescFieldW(ard, 0, SQL_DESC_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), SQL_IS_UINTEGER);
            if (rc != SQL_SUCCESS)
                return "SQLSetDescField(ARD, SQL_DESC_ARRAY_SIZE) answered " + rcText(rc) + " " + firstState(SQL_HANDLE_DESC, ard);
            m.bind.rowset = size;
            SQLULEN attr = 0;
            api.GetStmtAttrW(h, SQL_ATTR_ROW_ARRAY_SIZE, &attr, SQL_IS_UINTEGER, nullptr);
            if (attr != size)
                return "SQL_ATTR_ROW_ARRAY_SIZE is " + std::to_string(attr) + " after the ARD's array size was set to " +
                       std::to_string(size);
            return "";
        }
        case 2: {
            const int count = std::max(0, m.bind.highest() - 1 - st.value / 5 % 2);
            const SQLRETURN rc = api.SetDescFieldW(ard, 0, SQL_DESC_COUNT,
                                                   reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(count)), SQL_IS_SMALLINT);
            if (rc != SQL_SUCCESS)
                return "SQLSetDescField(ARD, SQL_DESC_COUNT, " + std::to_string(count) + ") answered " + rcText(rc) + " " +
                       firstState(SQL_HANDLE_DESC, ard);
            for (int c = count + 1; c <= kBoundColumns; ++c)
                m.bind.types[c - 1] = 0;
            return "";
        }
        case 3: {
            if (m.explicitArd != SQL_NULL_HDESC) {
                const SQLRETURN rc = api.FreeHandle(SQL_HANDLE_DESC, m.explicitArd);
                m.explicitArd = SQL_NULL_HDESC;
                if (rc != SQL_SUCCESS)
                    return "SQLFreeHandle of the explicit ARD answered " + rcText(rc);
                m.bind = m.implicitBind;
                SQLHDESC now = SQL_NULL_HDESC;
                api.GetStmtAttrW(h, SQL_ATTR_APP_ROW_DESC, &now, SQL_IS_POINTER, nullptr);
                if (now == SQL_NULL_HDESC)
                    return "no ARD after the explicit one was freed";
                return "";
            }
            SQLHDESC d = SQL_NULL_HDESC;
            if (SQLRETURN rc = api.AllocHandle(SQL_HANDLE_DESC, k.dbc, &d); rc != SQL_SUCCESS)
                return "SQLAllocHandle(SQL_HANDLE_DESC) answered " + rcText(rc) + " " + firstState(SQL_HANDLE_DBC, k.dbc);
            if (SQLRETURN rc = api.CopyDesc(ard, d); rc != SQL_SUCCESS) {
                const std::string f = "SQLCopyDesc(ARD, explicit) answered " + rcText(rc) + " " + firstState(SQL_HANDLE_DESC, d);
                api.FreeHandle(SQL_HANDLE_DESC, d);
                return f;
            }
            if (SQLRETURN rc = api.SetStmtAttrW(h, SQL_ATTR_APP_ROW_DESC, d, SQL_IS_POINTER); rc != SQL_SUCCESS) {
                const std::string f = "SQLSetStmtAttr(SQL_ATTR_APP_ROW_DESC) answered " + rcText(rc) + " " +
                                      firstState(SQL_HANDLE_STMT, h);
                api.FreeHandle(SQL_HANDLE_DESC, d);
                return f;
            }
            m.explicitArd = d;
            m.implicitBind = m.bind;
            return "";
        }
        default: {
            // Described only where the model knows the results: a prepared
            // text not yet run would run for it.
            if (m.state != StmtModel::Open)
                return "";
            const SQLRETURN rc = number(ird, SQL_DESC_COUNT, &got);
            // An execution that failed may have left the statement
            // unexecuted: its IRD describes nothing (HY007).
            if (rc == SQL_ERROR && m.result == 0 && m.walk.first == SQL_ERROR && stateOnly(SQL_HANDLE_DESC, ird) == "HY007")
                return "";
            if (rc != SQL_SUCCESS)
                return "SQLGetDescField(IRD, SQL_DESC_COUNT) answered " + rcText(rc) + " " + firstState(SQL_HANDLE_DESC, ird);
            if (got != m.walk.results[m.result].columns)
                return "the IRD's count is " + std::to_string(got) + " where result " + std::to_string(m.result + 1) +
                       " has " + std::to_string(m.walk.results[m.result].columns) + " columns";
            return "";
        }
        }
    }

    // Data at execution (Step::value): a text of one or two character
    // parameters, both given at execution (with their length declared or
    // not, / 3 % 2), prepared or not (/ 6 % 2), each value in 1 to 4 pieces
    // (/ 12 % 4); between two pieces (/ 48 % 8): nothing, a SQLCancel (the
    // statement gives up the execution: SQLParamData is then HY010), a call
    // of the statement's own (HY010, and the execution goes on), an end of
    // the connection's transaction (HY010), or another statement's
    // execution (its own results, or HY010). The results come as the text
    // with the values bound gives them alone.
    struct AtExecText {
        const char* sql;
        int parameters;
    };
    static constexpr AtExecText kAtExecTexts[] = {
        {"select ?", 1},
        {"select ?, ?", 2},
        {"select ?, count(*) from fzv", 1},
    };

    static std::string atExecValue(int i, int length)
    {
        std::string v = "fzd" + std::to_string(i);
        while (static_cast<int>(v.size()) < length)
            v += static_cast<char>('a' + v.size() % 26);
        return v.substr(0, static_cast<std::size_t>(length));
    }

    std::string dataAtExec(Conn& k, int si, const Step& st)
    {
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        if (m.hasCursor() || m.state == StmtModel::Unknown || m.moveFailed)
            return "";
        const AtExecText& text = kAtExecTexts[st.value % 3];
        const bool declared = st.value / 3 % 2 != 0;
        const bool prepared = st.value / 6 % 2 != 0;
        const int pieces = 1 + st.value / 12 % 4;
        const int interrupt = st.value / 48 % 8;   // 0-3: nothing
        // Where (/ 384 % 4): before the first SQLParamData, after it and
        // before its first piece, after the first or the second piece in all.
        const int interruptAt = st.value / 384 % 4;
        m.runningCall.reset();
        if (m.callBound) {
            api.FreeStmt(h, SQL_RESET_PARAMS);
            m.callBound = false;
        }
        std::vector<std::string> values;
        for (int p = 0; p < text.parameters; ++p)
            values.push_back(atExecValue(p, 1 + (st.value * (p + 7)) % 200));
        // The token SQLParamData gives back for each parameter is its
        // value pointer as bound.
        static char tokens[2];
        SQLLEN indicators[2];
        for (int p = 0; p < text.parameters; ++p) {
            indicators[p] = declared ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(values[p].size())) : SQL_DATA_AT_EXEC;
            api.BindParameter(h, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0,
                              &tokens[p], 0, &indicators[p]);
        }
        m.paramCount = text.parameters;
        const std::string what = std::string("'") + text.sql + "' with its values given at execution" +
                                 (prepared ? " (prepared)" : "");
        std::u16string sql = wide(text.sql);
        // Whatever happens, the parameters are unbound after the step.
        struct Unbind {
            SQLHSTMT h;
            StmtModel& m;
            ~Unbind()
            {
                api.FreeStmt(h, SQL_RESET_PARAMS);
                m.paramCount = 0;
            }
        } unbind{h, m};
        m.describedAhead = false;
        m.prepared = false;
        m.arrayPrepared = prepared;
        m.preparedCall.reset();
        m.state = StmtModel::None;
        m.marks.clear();
        SQLRETURN rc;
        if (prepared) {
            rc = api.PrepareW(h, arg(sql), SQL_NTS);
            if (rc == SQL_ERROR && (refusedAsBusy(h) || timedOut(h))) {
                if (timedOut(h))
                    k.cut = true;
                return busyRefusal(k, si, "a prepare");
            }
            if (!SQL_SUCCEEDED(rc))
                return what + ": the prepare answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
        }
        // The execution, its values given in pieces; given up by a cancel
        // (or a close) between two pieces, it runs once more from the start
        // with the same values: nothing of the pieces given before may stay.
        bool cancelled = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            rc = prepared ? api.Execute(h) : api.ExecDirectW(h, arg(sql), SQL_NTS);
            if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, {}); !f.empty())
                return f;
            if (rc == SQL_ERROR && refusedAsBusy(h))
                return busyRefusal(k, si, what);
            if (rc != SQL_NEED_DATA)
                return what + ": the execution answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h) +
                       " where it needs data";
            std::set<int> given;
            int piecesSent = 0;
            cancelled = false;
            // The call between two pieces at its point: false to go on; true
            // with the fault, or with the execution given up (`cancelled`).
            const auto between = [&](int point, std::string* fault) {
                if (attempt > 0 || point != interruptAt || interrupt < 4)
                    return false;
                ++g_played[16];
                *fault = whileNeedingData(k, si, interrupt, what, &cancelled);
                return !fault->empty() || cancelled;
            };
            std::string fault;
            bool stopped = between(0, &fault);
            for (int p = 0; !stopped && p < text.parameters; ++p) {
                SQLPOINTER token = nullptr;
                rc = api.ParamData(h, &token);
                if (rc != SQL_NEED_DATA)
                    return what + ": SQLParamData before parameter " + std::to_string(p + 1) + " answered " +
                           rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
                const int which = token == &tokens[0] ? 0 : token == &tokens[1] && text.parameters > 1 ? 1 : -1;
                if (which < 0 || !given.insert(which).second)
                    return what + ": SQLParamData gave a token that names no parameter still due";
                const std::string& v = values[which];
                stopped = p == 0 && between(1, &fault);
                for (int piece = 0; !stopped && piece < pieces; ++piece) {
                    const std::size_t from = v.size() * piece / pieces, to = v.size() * (piece + 1) / pieces;
                    rc = api.PutData(h, const_cast<char*>(v.data() + from), static_cast<SQLLEN>(to - from));
                    if (rc != SQL_SUCCESS)
                        return what + ": SQLPutData of piece " + std::to_string(piece + 1) + " answered " + rcText(rc) +
                               " " + firstState(SQL_HANDLE_STMT, h);
                    stopped = between(1 + ++piecesSent, &fault);
                }
            }
            if (!fault.empty())
                return fault;
            if (!cancelled)
                break;
        }
        rc = api.ParamData(h, nullptr);
        if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, {}); !f.empty())
            return f;
        // A last SQLParamData that fails gives the execution up: the
        // statement waits for no data after it (an end of the transaction
        // goes through).
        if (rc == SQL_ERROR && refusedAsBusy(h))
            return busyRefusal(k, si, "an execution with data at execution");
        if (!beginsWalk(k, m, h, text.sql, false))
            return "";
        m.walk = reference(m_reference[k.method], text.sql, prepared, nullptr, -1, &values);
        if (m.walk.timedOut) {
            renewReference(k.method);
            m.state = StmtModel::Unknown;
            return "";
        }
        m.state = StmtModel::Open;
        if (rc != m.walk.first) {
            m.state = StmtModel::Unknown;
            return what + ": the last SQLParamData answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h) +
                   " where alone the execution answers " + rcText(m.walk.first) + " " + m.walk.firstDiag;
        }
        if (const std::vector<std::string> got = serverRecords(SQL_HANDLE_STMT, h); got != m.walk.firstRecords) {
            m.state = StmtModel::Unknown;
            return what + ": the execution's records are " + joined(got) + " where alone they are " +
                   joined(m.walk.firstRecords);
        }
        ++g_played[15];
        if (m.walk.results.empty())
            m.state = StmtModel::Done;
        return "";
    }

    // A call between two pieces of data at execution (`interrupt` 4-7).
    std::string whileNeedingData(Conn& k, int si, int interrupt, const std::string& what, bool* cancelled)
    {
        SQLHSTMT h = k.statements[si];
        StmtModel& m = k.models[si];
        // Every call but the exchange's own and SQLCancel is refused while
        // the statement waits for data, by the driver called directly as by
        // the Driver Manager; the statement goes on waiting.
        const auto sequenceError = [&](SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, const char* call) {
            if (rc != SQL_ERROR || stateOnly(type, handle) != "HY010")
                return what + ": " + call + " while it waits for data answered " + rcText(rc) + " " +
                       firstState(type, handle) + " where it is HY010";
            return std::string();
        };
        switch (interrupt) {
        case 4: {
            // The cancel gives the execution up (and may say that it closed
            // the statement, 01S05).
            const SQLRETURN rc = api.Cancel(h);
            if (rc != SQL_SUCCESS && (rc != SQL_SUCCESS_WITH_INFO || stateOnly(SQL_HANDLE_STMT, h) != "01S05"))
                return what + ": SQLCancel while it waits for data answered " + rcText(rc) + " " +
                       firstState(SQL_HANDLE_STMT, h);
            *cancelled = true;
            SQLPOINTER token = nullptr;
            if (std::string f = sequenceError(SQL_HANDLE_STMT, h, api.ParamData(h, &token), "SQLParamData after SQLCancel");
                !f.empty())
                return f;
            // The statement holds no results; a prepared text stays
            // prepared, its parameters unbound by the step.
            m.state = StmtModel::None;
            return "";
        }
        case 5: {
            // The statement's own calls: a fetch, a describe, a close.
            SQLSMALLINT columns = 0;
            if (std::string f = sequenceError(SQL_HANDLE_STMT, h, api.Fetch(h), "SQLFetch"); !f.empty())
                return f;
            if (std::string f = sequenceError(SQL_HANDLE_STMT, h, api.NumResultCols(h, &columns), "SQLNumResultCols");
                !f.empty())
                return f;
            return sequenceError(SQL_HANDLE_STMT, h, api.FreeStmt(h, SQL_CLOSE), "SQLFreeStmt(SQL_CLOSE)");
        }
        case 6: {
            const SQLRETURN rc = api.EndTran(SQL_HANDLE_DBC, k.dbc, SQL_COMMIT);
            // Let run (a fault), the end may have closed the other statements' cursors.
            if (SQL_SUCCEEDED(rc))
                for (StmtModel& o : k.models) {
                    o.position = StmtModel::Anywhere;
                    if (o.state == StmtModel::Open)
                        o.state = StmtModel::Unknown;
                }
            return sequenceError(SQL_HANDLE_DBC, k.dbc, rc, "SQLEndTran on its connection");
        }
        default: {
            // Another statement of the connection runs a text: the waiting
            // statement sent nothing yet, so the text runs as alone, or is
            // refused as out of sequence.
            const int other = (si + 1) % static_cast<int>(k.statements.size());
            Step run;
            run.op = Op::ExecDirect;
            run.connection = static_cast<int>(&k - m_conns.data());
            run.statement = other;
            run.sql = "select count(*) from fzv";
            m_waitingForData = true;
            std::string f = execute(k, other, run, false);
            m_waitingForData = false;
            return f.empty() ? "" : what + ": another statement's execution while it waits for data: " + f;
        }
        }
    }

    std::string step(const Step& st)
    {
        // Any other call of the statement after an end that may have kept
        // its results: they are not followed further.
        if (StmtModel& m = m_conns[st.connection].models[st.statement];
            m.afterEnd && st.op != Op::Fetch && st.op != Op::FetchScroll && st.op != Op::MoreResults &&
            st.op != Op::Autocommit && st.op != Op::Isolation && st.op != Op::EndTran && st.op != Op::GetInfo) {
            m.afterEnd = false;
            if (m.state == StmtModel::Open)
                m.state = StmtModel::Unknown;
        }
        if ((st.op == Op::ExecDirect || st.op == Op::Execute) && (st.value & kAsync) != 0)
            ++g_played[0];
        if (st.op == Op::ExecDirect && (st.value & kTimed) != 0)
            ++g_played[1];
        if (rowsetOf(st) > 0)
            ++g_played[2];
        if (setsCatalog(st))
            ++g_played[3];
        if (readsWide(st))
            ++g_played[4];
        if (st.op == Op::Call)
            ++g_played[5];
        if (readsBinary(st))
            ++g_played[6];
        if (st.op == Op::Catalog)
            ++g_played[8];
        if (asksUserName(st))
            ++g_played[9];
        Conn& k = m_conns[st.connection];
        SQLHSTMT h = k.statements[st.statement];
        StmtModel& m = k.models[st.statement];
        // Where the cursor stands after the step: a call that moves it, or
        // may, leaves it not known unless the call says (a fetch); an end of
        // the transaction or a switch of autocommit may close any cursor of
        // the connection.
        if (st.op == Op::EndTran || st.op == Op::Autocommit) {
            for (StmtModel& o : k.models)
                o.position = StmtModel::Anywhere;
        } else if (st.op != Op::GetData && st.op != Op::Descriptor && st.op != Op::Bind && st.op != Op::RowCount &&
                   st.op != Op::NumResultCols && st.op != Op::Unbind && st.op != Op::ResetParams &&
                   st.op != Op::Isolation && st.op != Op::GetInfo && !(st.op == Op::Cancel && !m_s.dm)) {
            m.position = StmtModel::Anywhere;
        }
        switch (st.op) {
        case Op::ExecDirect: return execute(k, st.statement, st, false);
        case Op::Execute: return execute(k, st.statement, st, true);
        case Op::Prepare: {
            const bool overCursor = m.hasCursor();
            m.describedAhead = false;
            std::u16string text = wide(st.sql);
            const SQLRETURN rc = api.PrepareW(h, arg(text), SQL_NTS);
            m_executionState = stateOnly(SQL_HANDLE_STMT, h);
            m_lastPrepare = rc;
            if (overCursor) {
                if (rc != SQL_ERROR || stateOnly(SQL_HANDLE_STMT, h) != "24000")
                    return "a prepare over an open cursor answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
                return "";
            }
            if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, st.marks); !f.empty())
                return f;
            // A cursor a cancel left open, or a failed move to the next
            // result, refuses the prepare: the statement stays as it was.
            if (rc == SQL_ERROR && (m.state == StmtModel::Unknown || m.moveFailed) &&
                stateOnly(SQL_HANDLE_STMT, h) == "24000")
                return "";
            // The grammar's texts are sound: a prepare fails only when it
            // needs the session while another statement's reply holds it, or
            // waits past the time-out.
            if (rc == SQL_ERROR && refusedAsBusy(h)) {
                if (std::string f = busyRefusal(k, st.statement, "a prepare"); !f.empty())
                    return f;
            } else if (rc == SQL_ERROR && timedOut(h)) {
                k.cut = true;
            } else if (!SQL_SUCCEEDED(rc)) {
                return "a prepare answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            }
            m.moveFailed = false;
            m.prepared = SQL_SUCCEEDED(rc);
            m.arrayPrepared = false;
            m.preparedCall.reset();
            m.preparedSql = st.sql;
            m.preparedMarks = st.marks;
            m.preparedError = st.error;
            m.state = StmtModel::None;
            m.marks = st.marks;
            return "";
        }
        case Op::Fetch: return fetch(k, st.statement, st, false);
        case Op::FetchScroll: return fetch(k, st.statement, st, true);
        case Op::MoreResults: return moreResults(k, st.statement);
        case Op::RowCount: {
            SQLLEN n = -2;
            const SQLRETURN rc = api.RowCount(h, &n);
            if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, m.marks); !f.empty())
                return f;
            if (m.state == StmtModel::Open && SQL_SUCCEEDED(rc) && m.walk.results[m.result].columns == 0 &&
                n != m.walk.results[m.result].rowCount)
                return "SQLRowCount of result " + std::to_string(m.result + 1) + " is " + std::to_string(n) +
                       " where alone it is " + std::to_string(m.walk.results[m.result].rowCount);
            return "";
        }
        case Op::NumResultCols: {
            const bool beforeExecution = m.prepared && m.state == StmtModel::None;
            m.describedAhead |= beforeExecution;
            SQLSMALLINT n = -1;
            const SQLRETURN rc = api.NumResultCols(h, &n);
            if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, m.marks); !f.empty())
                return f;
            // The describe ran the text and its time-out cut it (it waited for
            // a lock): a set nocount on before the wait stays in force.
            if (rc == SQL_ERROR && timedOut(h))
                k.cut = true;
            // A prepared SELECT is described before it runs (the describe
            // runs it): its first result's columns, as alone.
            if (beforeExecution && SQL_SUCCEEDED(rc) && !k.cut && m.preparedSql.rfind("select ", 0) == 0) {
                const Walk w = reference(m_reference[k.method], m.preparedSql, true);
                if (w.timedOut)
                    renewReference(k.method);
                else if (SQL_SUCCEEDED(w.first) && !w.results.empty() && n != w.results[0].columns)
                    return "SQLNumResultCols of a prepared text before its execution is " + std::to_string(n) +
                           " where alone its first result has " + std::to_string(w.results[0].columns);
            }
            // No text and no results: nothing to describe.
            if (!m.prepared && !m.arrayPrepared && !m_s.dm &&
                (m.state == StmtModel::None || m.state == StmtModel::Done) &&
                SQL_SUCCEEDED(rc) && n != 0)
                return "SQLNumResultCols without a text or results is " + std::to_string(n);
            if (m.state == StmtModel::Open && SQL_SUCCEEDED(rc) && n != m.walk.results[m.result].columns)
                return "SQLNumResultCols of result " + std::to_string(m.result + 1) + " is " + std::to_string(n) +
                       " where alone it is " + std::to_string(m.walk.results[m.result].columns);
            return "";
        }
        case Op::Close:
        case Op::CloseCursor:
        case Op::Unbind:
        case Op::ResetParams: {
            SQLRETURN rc;
            if (st.op == Op::CloseCursor)
                rc = api.CloseCursor(h);
            else
                rc = api.FreeStmt(h, st.op == Op::Close ? SQL_CLOSE : st.op == Op::Unbind ? SQL_UNBIND : SQL_RESET_PARAMS);
            if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, m.marks); !f.empty())
                return f;
            if (st.op == Op::Close && rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO)
                return "SQLFreeStmt(SQL_CLOSE) answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            // The unread rest waited for a lock another connection holds
            // until the time-out cut it: the close closes, and says that the
            // rest of the text may not have run (a set nocount off, the end
            // of a transaction), so later texts no longer give what they
            // give alone.
            if (rc == SQL_SUCCESS_WITH_INFO && restCutByTimeOut(h))
                k.cut = true;
            if (st.op == Op::CloseCursor && m.hasCursor() && !SQL_SUCCEEDED(rc))
                return "SQLCloseCursor of open results answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            // SQLCloseCursor without a cursor (the current result a count,
            // or none) answers 24000 and leaves the results as they were.
            if (st.op == Op::CloseCursor && rc == SQL_ERROR && !m.hasCursor() &&
                stateOnly(SQL_HANDLE_STMT, h) == "24000")
                return "";
            if (st.op == Op::Close || st.op == Op::CloseCursor) {
                m.state = StmtModel::None;
                m.moveFailed = false;
                m.describedAhead = false;
            }
            if (st.op == Op::ResetParams && SQL_SUCCEEDED(rc)) {
                m.callBound = false;
                m.paramCount = 0;
                unbindRunningCall(m);
            }
            if (st.op == Op::Unbind && SQL_SUCCEEDED(rc))
                m.bind.types.assign(kBoundColumns, 0);
            return "";
        }
        case Op::Cancel: {
            const SQLRETURN rc = api.Cancel(h);
            if (std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, m.marks); !f.empty())
                return f;
            // With no call running, SQLCancel does nothing in an ODBC 3
            // application: the results stay where they were. The Driver
            // Manager closes the cursor then, as ODBC 2 did.
            if (!m_s.dm) {
                if (rc != SQL_SUCCESS)
                    return "SQLCancel with no call running answered " + rcText(rc) + " " +
                           firstState(SQL_HANDLE_STMT, h);
                return "";
            }
            if (m.state == StmtModel::Open)
                m.state = StmtModel::Unknown;
            return "";
        }
        case Op::ParamArray: {
            if (m.hasCursor() || m.state == StmtModel::Unknown || m.moveFailed)
                return "";
            m.runningCall.reset();
            if (m.callBound) {
                api.FreeStmt(h, SQL_RESET_PARAMS);
                m.callBound = false;
            }
            // Its sets' rows are read one at a time with SQLGetData: kept
            // bindings go first.
            if (m.kept) {
                api.FreeStmt(h, SQL_UNBIND);
                api.SetStmtAttrW(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
                m.bind.types.assign(kBoundColumns, 0);
                m.bind.rowset = 1;
            }
            static SQLINTEGER values[3] = {7, 8, 9};
            SQLUSMALLINT status[3] = {};
            SQLULEN processed = 0;
            const ArrayText& at = kArrayTexts[st.value % 8 % kArrayTextCount];
            const bool prepared = (st.value & 8) != 0;
            const bool readWhole = (st.value & 16) == 0;
            api.SetStmtAttrW(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
            api.SetStmtAttrW(h, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
            api.SetStmtAttrW(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
            api.BindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, values, 0, nullptr);
            std::u16string text = wide(at.sql);
            SQLRETURN rc;
            if (prepared) {
                rc = api.PrepareW(h, arg(text), SQL_NTS);
                if (SQL_SUCCEEDED(rc))
                    rc = api.Execute(h);
            } else {
                rc = api.ExecDirectW(h, arg(text), SQL_NTS);
            }
            std::string f = checkRecords(SQL_HANDLE_STMT, h, rc, {});
            const std::string what = std::string("a parameter array of three sets over '") + at.sql + "'";
            // Refused while another statement holds results, or timed out
            // waiting for a lock another connection's open transaction holds.
            bool refused = false;
            if (f.empty() && rc == SQL_ERROR && (refusedAsBusy(h) || timedOut(h))) {
                if (timedOut(h))
                    k.cut = true;
                else
                    f = busyRefusal(k, st.statement, what);
                refused = true;
            }
            if (f.empty() && !refused && !SQL_SUCCEEDED(rc))
                f = what + " answered " + rcText(rc) + " " + firstState(SQL_HANDLE_STMT, h);
            // Each set's result set in the order of the sets, SQLMoreResults
            // going from one to the next.
            for (int set = 0; f.empty() && !refused && at.rows && set < 3; ++set) {
                if (set > 0) {
                    rc = api.MoreResults(h);
                    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
                        f = what + ": SQLMoreResults before set " + std::to_string(set + 1) + " answered " + rcText(rc) +
                            " " + firstState(SQL_HANDLE_STMT, h);
                        break;
                    }
                }
                rc = api.Fetch(h);
                std::string failed;
                const std::string row = SQL_SUCCEEDED(rc) ? readRow(h, 1, 16, &failed) : "";
                if (row != std::to_string(values[set]) + "|")
                    f = what + ": set " + std::to_string(set + 1) + " read '" + row + "' (" + rcText(rc) + " " +
                        firstState(SQL_HANDLE_STMT, h) + ")";
                else if ((rc = api.Fetch(h)) != SQL_NO_DATA)
                    f = what + ": set " + std::to_string(set + 1) + " gave a second row (" + rcText(rc) + ")";
                if (!readWhole)
                    break;
                if (f.empty() && set == 2 && (rc = api.MoreResults(h)) != SQL_NO_DATA)
                    f = what + ": SQLMoreResults after the last set answered " + rcText(rc);
            }
            // A close runs every set not run yet; one whose request another
            // statement's reply refused closes all the same and says that
            // sets were left unrun.
            const SQLRETURN closed = api.FreeStmt(h, SQL_CLOSE);
            bool setsLeft = false;
            for (const Diag& d : diagnostics(SQL_HANDLE_STMT, h))
                setsLeft |= closed == SQL_SUCCESS_WITH_INFO && d.state == "01000" &&
                            d.message.find("could not run every parameter set") != std::string::npos;
            if (f.empty() && setsLeft && !otherPending(k, st.statement))
                f = what + ": its close left sets unrun while no other statement holds results";
            refused |= setsLeft;
            if (f.empty() && !refused && closed != SQL_SUCCESS)
                f = what + ": SQLFreeStmt(SQL_CLOSE) answered " + rcText(closed) + " " + firstState(SQL_HANDLE_STMT, h);
            if (f.empty() && !refused && processed != 3)
                f = what + " processed " + std::to_string(processed);
            for (int set = 0; f.empty() && !refused && set < 3; ++set)
                if (status[set] != SQL_PARAM_SUCCESS)
                    f = what + ": set " + std::to_string(set + 1) + " has status " + std::to_string(status[set]);
            api.SetStmtAttrW(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
            api.SetStmtAttrW(h, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
            api.SetStmtAttrW(h, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
            api.FreeStmt(h, SQL_RESET_PARAMS);
            m.paramCount = 0;
            m.state = StmtModel::None;
            m.prepared = false;
            m.arrayPrepared = prepared;
            m.preparedCall.reset();
            m.describedAhead = false;
            m.marks.clear();
            return f;
        }
        case Op::Bind: return bindColumns(k, st.statement, st);
        case Op::GetData: return getData(k, st.statement, st);
        case Op::Descriptor: return descriptor(k, st.statement, st);
        case Op::DataAtExec: return dataAtExec(k, st.statement, st);
        case Op::Catalog: {
            Step run = st;
            run.value = (st.value & 4) != 0 ? kAsync : 0;
            return execute(k, st.statement, run, false, nullptr, st.value % 4);
        }
        case Op::Call: {
            // Run directly, or prepared (as a prepare's step would) and then
            // executed; a later SQLExecute runs the prepared call again.
            const CallSpec c = callSpecOf(st);
            Step run = st;
            run.sql = callText(c);
            run.marks.clear();
            run.error = false;
            run.value = (st.value & 8) != 0 ? kAsync : 0;
            if ((st.value & 4) == 0)
                return execute(k, st.statement, run, false, &c);
            Step prepare = run;
            prepare.op = Op::Prepare;
            if (std::string f = step(prepare); !f.empty())
                return f;
            // A refused prepare ends the step (an earlier prepare of the
            // same call may stand).
            if (!SQL_SUCCEEDED(m_lastPrepare) || !m.prepared || m.preparedSql != run.sql)
                return "";
            m.preparedCall = c;
            return execute(k, st.statement, run, true);
        }
        case Op::Autocommit:
        case Op::Isolation:
        case Op::EndTran:
        case Op::GetInfo: {
            SQLRETURN rc;
            std::string answer;
            if (st.op == Op::Autocommit)
                rc = api.SetConnectAttrW(k.dbc, SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(st.value)), 0);
            else if (st.op == Op::Isolation)
                rc = api.SetConnectAttrW(k.dbc, SQL_ATTR_TXN_ISOLATION,
                                         reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(st.value)), 0);
            else if (st.op == Op::EndTran)
                rc = api.EndTran(SQL_HANDLE_DBC, k.dbc, static_cast<SQLSMALLINT>(st.value));
            else if (setsCatalog(st)) {
                std::u16string name = wide(g_database);
                rc = api.SetConnectAttrW(k.dbc, SQL_ATTR_CURRENT_CATALOG, arg(name), SQL_NTS);
            } else {
                SQLWCHAR name[128] = {};
                SQLSMALLINT length = 0;
                rc = api.GetInfoW(k.dbc, asksUserName(st) ? SQL_USER_NAME : SQL_DATABASE_NAME, name, sizeof name,
                                  &length);
                answer = narrowOf(name, length);
            }
            if (std::string f = checkRecords(SQL_HANDLE_DBC, k.dbc, rc, {}); !f.empty())
                return f;
            const std::string name = setsCatalog(st)    ? "SQLSetConnectAttr(CURRENT_CATALOG)"
                                     : asksUserName(st) ? "SQLGetInfo(SQL_USER_NAME)"
                                                        : opName(st.op);
            if (SQL_SUCCEEDED(rc) && st.op == Op::GetInfo && !setsCatalog(st) &&
                answer != (asksUserName(st) ? g_userName : g_database))
                return name + " answered '" + answer + "' where a fresh connection answers '" +
                       (asksUserName(st) ? g_userName : g_database) + "'";
            // The isolation of an open transaction cannot change (HY011).
            const std::string state = stateOnly(SQL_HANDLE_DBC, k.dbc);
            // A statement's unread rest the call read away may have been cut
            // by its time-out (a warning says so): a transaction its text
            // began may stay open on the session.
            k.cut = k.cut || (!SQL_SUCCEEDED(rc) && state == "HYT00") ||
                    (rc == SQL_SUCCESS_WITH_INFO && restCutByTimeOut(k.dbc, SQL_HANDLE_DBC));
            if (rc == SQL_ERROR && refusedAsBusy(k.dbc, SQL_HANDLE_DBC)) {
                // An end of the transaction reads the statements' unread
                // rests away first: it is never refused for them.
                if (st.op == Op::EndTran)
                    return name + " was refused as busy: it reads unread results away";
                // The connection's other queries wait for no statement's
                // unread results: refused, they change nothing.
                if (!otherPending(k, -1))
                    return name + " was refused as busy while no statement holds results";
                return "";
            }
            if (setsCatalog(st) && rc == SQL_ERROR && state == "24000") {
                // A change of the current catalog is refused while a result
                // is pending on the connection (24000, as ODBC has it).
                if (!otherPending(k, -1))
                    return name + " answered 24000 while no statement holds results";
                return "";
            }
            if (!SQL_SUCCEEDED(rc) && state != "HYT00" && !(st.op == Op::Isolation && state == "HY011"))
                return name + " answered " + rcText(rc) + " " + firstState(SQL_HANDLE_DBC, k.dbc);
            // Under autocommit no transaction stays open between calls.
            if (st.op == Op::Isolation && state == "HY011" && k.autocommit && k.autocommitKnown && !k.cut)
                return name + " answered HY011 under autocommit";
            if (st.op == Op::Autocommit) {
                if (SQL_SUCCEEDED(rc))
                    k.autocommit = st.value != 0;
                else
                    k.autocommitKnown = false;
            }
            if (st.op == Op::EndTran && SQL_SUCCEEDED(rc) && !m_s.dm && k.autocommitKnown && !k.cut) {
                // Under manual commit the end reads every unread rest away
                // as a close would, and closes the cursors unless SQLGetInfo
                // promises they are kept (SQL_CB_PRESERVE: a server cursor
                // keeps its rows). Under autocommit no transaction is open:
                // the results are closed or stay. A catalog function begins
                // no transaction: when no text began one since the last
                // end, there is none to end, and its results stay.
                SQLUSMALLINT behaviour = SQL_CB_PRESERVE;
                if (!k.autocommit)
                    api.GetInfoW(k.dbc, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr);
                for (StmtModel& o : k.models) {
                    if (o.state != StmtModel::Open)
                        continue;
                    if (o.hasCursor() && behaviour != SQL_CB_PRESERVE && !o.catalog) {
                        closedByEnd(o);
                        ++g_played[10];
                    } else {
                        o.afterEnd = true;
                    }
                }
            } else if (st.op == Op::EndTran || st.op == Op::Autocommit) {
                // What a switch of autocommit does to open cursors is the
                // server's (and an end's, through the Driver Manager or in a
                // mode not known): the walks are not followed further.
                for (StmtModel& o : k.models)
                    if (o.state == StmtModel::Open)
                        o.state = StmtModel::Unknown;
            }
            return "";
        }
        }
        return "";
    }

    Settings m_s;
    SQLHENV m_env;
    SQLHDBC* m_reference;
    std::vector<Conn> m_conns;
    // The first record's state of the step's last prepare or execution,
    // read at once; the last prepare's answer.
    std::string m_executionState;
    SQLRETURN m_lastPrepare = SQL_SUCCESS;
    // Another statement of the connection waits for data at execution: an
    // execution may be refused as out of sequence (HY010).
    bool m_waitingForData = false;
};

// ---------------------------------------------------------------------------
// The minimiser and the reproduction.

// A fault without its step number: what failed and the first words of how.
std::string faultKind(const std::string& fault)
{
    const std::size_t open = fault.find('(');
    const std::size_t colon = fault.find("): ");
    if (open == std::string::npos || colon == std::string::npos)
        return fault;
    std::string op = fault.substr(open, fault.find(" on ", open) - open);
    return op + fault.substr(colon, 32);
}

bool sameFault(const std::string& a, const std::string& b)
{
    return faultKind(a) == faultKind(b);
}

std::vector<Step> minimise(Run& run, std::vector<Step> steps, int methods, std::string* fault)
{
    // Cut chunks of halving size while the sequence still fails.
    for (std::size_t chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
        bool cut = true;
        while (cut) {
            cut = false;
            for (std::size_t at = 0; at + chunk <= steps.size();) {
                std::vector<Step> shorter(steps.begin(), steps.begin() + static_cast<long>(at));
                shorter.insert(shorter.end(), steps.begin() + static_cast<long>(at + chunk), steps.end());
                std::string f = run.play(shorter, methods);
                if (!f.empty() && sameFault(f, *fault)) {
                    steps = std::move(shorter);
                    *fault = f;
                    cut = true;
                } else {
                    at += chunk;
                }
            }
        }
        if (chunk == 1)
            break;
    }
    return steps;
}

std::string cString(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A call of a reproduction: polled while it answers SQL_STILL_EXECUTING
// with asynchronous execution on, or called once.
void printRun(const char* indent, const std::string& h, const std::string& call, bool async)
{
    if (async)
        std::printf("%sSQLSetStmtAttr(%s, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0);\n"
                    "%swhile ((rc = %s) == SQL_STILL_EXECUTING) ;\n"
                    "%sSQLSetStmtAttr(%s, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_OFF, 0);\n",
                    indent, h.c_str(), indent, call.c_str(), indent, h.c_str());
    else
        std::printf("%src = %s;\n", indent, call.c_str());
}

void printReproduction(const std::vector<Step>& steps, int methods, const Settings& s, const std::string& fault)
{
    std::printf("/* callseq reproduction: %s */\n", fault.c_str());
    std::printf("/* Link with the Driver Manager or the driver; every text is sent as it stands. */\n");
    std::printf("#include <sql.h>\n#include <sqlext.h>\n#include <stdio.h>\n\n");
    std::printf("static SQLWCHAR* W(const char* s) { static SQLWCHAR b[8][4096]; static int n; SQLWCHAR* w = b[n++ %% 8];"
                " int i = 0; for (; s[i] && i < 4095; ++i) w[i] = (unsigned char)s[i]; w[i] = 0; return w; }\n\n");
    std::printf("int main(void)\n{\n    SQLHENV env; SQLHDBC dbc[%d]; SQLHSTMT st[%d][%d]; char buf[4096]; SQLLEN n;"
                " SQLSMALLINT cols; SQLRETURN rc;\n",
                s.connections, s.connections, s.statements);
    std::printf("    SQLAllocHandle(SQL_HANDLE_ENV, NULL, &env);\n");
    std::printf("    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);\n");
    for (int c = 0; c < s.connections; ++c) {
        std::printf("    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc[%d]);\n", c);
        std::printf("    SQLDriverConnectW(dbc[%d], NULL, W(%s), SQL_NTS, NULL, 0, NULL, SQL_DRIVER_NOPROMPT);\n", c,
                    cString((s.dm ? "" : "DRIVER=...;") + g_connect + ";SM=" + std::to_string((methods >> c) & 1)).c_str());
        for (int k = 0; k < s.statements; ++k)
            std::printf("    SQLAllocHandle(SQL_HANDLE_STMT, dbc[%d], &st[%d][%d]);\n", c, c, k);
    }
    // Statements with a call's parameters bound, and those whose prepared
    // text is a call: any other text runs with none bound.
    std::set<std::pair<int, int>> bound, preparedCall;
    for (const Step& st : steps) {
        const std::string h = "st[" + std::to_string(st.connection) + "][" + std::to_string(st.statement) + "]";
        const std::string d = "dbc[" + std::to_string(st.connection) + "]";
        const std::pair<int, int> which{st.connection, st.statement};
        const bool unbinds = st.op == Op::ExecDirect || st.op == Op::ParamArray || st.op == Op::Catalog ||
                             st.op == Op::DataAtExec ||
                             (st.op == Op::Execute && preparedCall.count(which) == 0);
        if (unbinds && bound.erase(which) != 0)
            std::printf("    SQLFreeStmt(%s, SQL_RESET_PARAMS);\n", h.c_str());
        if (st.op == Op::Prepare || st.op == Op::ParamArray || st.op == Op::ExecDirect || st.op == Op::Catalog)
            preparedCall.erase(which);
        if (st.op == Op::ResetParams)
            bound.erase(which);
        switch (st.op) {
        case Op::Call: {
            const CallSpec c = callSpecOf(st);
            const bool prepared = (st.value & 4) != 0;
            const std::string text = cString(callText(c));
            std::printf("    { static SQLINTEGER ret, a, out; static SQLLEN rl, al, ol; SQLFreeStmt(%s, SQL_RESET_PARAMS);"
                        " a = %d; out = %d; ol = %d;\n",
                        h.c_str(), static_cast<int>(c.a), c.inout ? 50 : static_cast<int>(kUnwritten), c.inout ? 0 : -77);
            if (c.withReturn)
                std::printf("      SQLBindParameter(%s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &ret, 0, &rl);\n",
                            h.c_str());
            std::printf("      SQLBindParameter(%s, %d, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &al);\n"
                        "      SQLBindParameter(%s, %d, %s, SQL_C_SLONG, SQL_INTEGER, 0, 0, &out, 0, &ol);\n",
                        h.c_str(), c.withReturn ? 2 : 1, h.c_str(), c.withReturn ? 3 : 2,
                        c.inout ? "SQL_PARAM_INPUT_OUTPUT" : "SQL_PARAM_OUTPUT");
            const std::string call = prepared ? "SQLExecute(" + h + ")" : "SQLExecDirectW(" + h + ", W(" + text + "), SQL_NTS)";
            // A refused prepare ends the step.
            if (prepared)
                std::printf("      rc = SQLPrepareW(%s, W(%s), SQL_NTS);\n      if (SQL_SUCCEEDED(rc)) {\n", h.c_str(),
                            text.c_str());
            printRun("      ", h, call, (st.value & 8) != 0);
            std::printf("    %s}\n", prepared ? "} " : "");
            bound.insert(which);
            if (prepared)
                preparedCall.insert(which);
            else
                preparedCall.erase(which);
            break;
        }
        case Op::ExecDirect:
        case Op::Execute: {
            const bool timed = st.op == Op::ExecDirect && (st.value & kTimed) != 0;
            const std::string call = st.op == Op::Execute ? "SQLExecute(" + h + ")"
                                                          : "SQLExecDirectW(" + h + ", W(" +
                                                                cString((timed ? kTimedWait : "") + st.sql) + "), SQL_NTS)";
            if (timed)
                std::printf("    SQLSetStmtAttr(%s, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0);\n", h.c_str());
            printRun("    ", h, call, (st.value & kAsync) != 0);
            if (timed)
                std::printf("    SQLSetStmtAttr(%s, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)%lu, 0);\n", h.c_str(),
                            static_cast<unsigned long>(g_timeOut));
            break;
        }
        case Op::Prepare: std::printf("    rc = SQLPrepareW(%s, W(%s), SQL_NTS);\n", h.c_str(), cString(st.sql).c_str()); break;
        case Op::FetchScroll:
            if (const int size = rowsetOf(st); size > 0) {
                std::printf("    { static char rb[32][5][4096]; static SQLLEN rl[32][5]; SQLNumResultCols(%s, &cols);"
                            " SQLSetStmtAttr(%s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)%d, 0);"
                            " for (int c = 1; c <= cols && c <= 32; ++c) SQLBindCol(%s, c, SQL_C_CHAR, rb[c - 1], 4096, rl[c - 1]);"
                            " rc = SQLFetchScroll(%s, SQL_FETCH_NEXT, 0); SQLFreeStmt(%s, SQL_UNBIND);"
                            " SQLSetStmtAttr(%s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0); }\n",
                            h.c_str(), h.c_str(), size, h.c_str(), h.c_str(), h.c_str(), h.c_str());
                break;
            }
            [[fallthrough]];
        case Op::Fetch:
            if (readsBinary(st)) {
                std::printf("    rc = %s;\n    if (SQL_SUCCEEDED(rc)) { SQLNumResultCols(%s, &cols); for (int c = 1; c <= cols; ++c)"
                            " while ((rc = SQLGetData(%s, c, SQL_C_BINARY, buf, %d, &n)) == SQL_SUCCESS_WITH_INFO) ;"
                            " /* binary columns; the others as SQL_C_CHAR */ }\n",
                            st.op == Op::Fetch ? ("SQLFetch(" + h + ")").c_str() : ("SQLFetchScroll(" + h + ", SQL_FETCH_NEXT, 0)").c_str(),
                            h.c_str(), h.c_str(), st.value + 1);
                break;
            }
            if (readsWide(st)) {
                std::printf("    rc = %s;\n    if (SQL_SUCCEEDED(rc)) { SQLWCHAR wbuf[64]; SQLNumResultCols(%s, &cols); for (int c = 1; c <= cols; ++c)"
                            " while (SQL_SUCCEEDED(SQLGetData(%s, c, SQL_C_WCHAR, wbuf, %d, &n)) && n != SQL_NULL_DATA &&"
                            " n > %d) ; }\n",
                            st.op == Op::Fetch ? ("SQLFetch(" + h + ")").c_str() : ("SQLFetchScroll(" + h + ", SQL_FETCH_NEXT, 0)").c_str(),
                            h.c_str(), h.c_str(), 2 * (st.value + 1), 2 * st.value);
                break;
            }
            std::printf("    rc = %s;\n    if (SQL_SUCCEEDED(rc)) { SQLNumResultCols(%s, &cols); for (int c = 1; c <= cols; ++c)"
                        " while (SQL_SUCCEEDED(SQLGetData(%s, c, SQL_C_CHAR, buf, %d, &n)) && n != SQL_NULL_DATA &&"
                        " n > %d) ; }\n",
                        st.op == Op::Fetch ? ("SQLFetch(" + h + ")").c_str() : ("SQLFetchScroll(" + h + ", SQL_FETCH_NEXT, 0)").c_str(),
                        h.c_str(), h.c_str(), st.value + 1, st.value);
            break;
        case Op::Catalog: {
            const int which = st.value % 4;
            const std::string name = cString(which == 0 ? "fz%" : which == 1 ? "fzv" : which == 2 ? "fzk" : "fzp");
            const std::string call =
                which == 0   ? "SQLTablesW(" + h + ", NULL, 0, NULL, 0, W(" + name + "), SQL_NTS, NULL, 0)"
                : which == 1 ? "SQLColumnsW(" + h + ", NULL, 0, NULL, 0, W(" + name + "), SQL_NTS, NULL, 0)"
                : which == 2 ? "SQLPrimaryKeysW(" + h + ", W(" + cString(g_database) + "), SQL_NTS, NULL, 0, W(" + name +
                                   "), SQL_NTS)"
                             : "SQLProcedureColumnsW(" + h + ", NULL, 0, NULL, 0, W(" + name + "), SQL_NTS, NULL, 0)";
            printRun("    ", h, call, (st.value & 4) != 0);
            break;
        }
        case Op::Bind:
            if (st.value / 18 % 4 == 3) {
                std::printf("    rc = SQLFreeStmt(%s, SQL_UNBIND);\n", h.c_str());
                break;
            }
            std::printf("    /* kept bindings (SQLFetch reads them; static char bb[32][3 * 8192 + 256]; static SQLLEN bl[32][3 + 32],"
                        " off): ROW_ARRAY_SIZE %d, ROW_BIND_OFFSET_PTR &off with off = %ld, ROWS_FETCHED_PTR and ROW_STATUS_PTR"
                        " set; SQLBindCol of %s of the current result (2 where none) as %s into bb[c - 1], 8192, bl[c - 1] */\n",
                        1 + st.value / 2 % 3, static_cast<long>(kBindOffsets[st.value / 6 % 3]),
                        st.value / 18 % 4 == 0 ? "every column" : st.value / 18 % 4 == 1 ? "columns 2 and up" : "column 1",
                        (st.value & 1) != 0 ? "SQL_C_WCHAR" : "SQL_C_CHAR");
            break;
        case Op::GetData:
            std::printf("    /* SQLGetData(SQL_C_CHAR) on the current row, order %d of value %d: %s */\n", st.value % 4, st.value,
                        st.value % 4 == 0 ? "every column in order" : st.value % 4 == 1 ? "every column in reverse"
                        : st.value % 4 == 2 ? "a drawn order" : "one column twice, then column 1");
            break;
        case Op::Descriptor: {
            static const char* kinds[] = {"SQLGetDescField of the ARD's and APD's SQL_DESC_COUNT, the ARD's SQL_DESC_ARRAY_SIZE",
                                          "SQLSetDescField(ARD, 0, SQL_DESC_ARRAY_SIZE)", "SQLSetDescField(ARD, 0, SQL_DESC_COUNT) below the highest bound",
                                          "an explicit descriptor: SQLAllocHandle(SQL_HANDLE_DESC), SQLCopyDesc(ARD, it), SQLSetStmtAttr(SQL_ATTR_APP_ROW_DESC); or, set, SQLFreeHandle(SQL_HANDLE_DESC)",
                                          "SQLGetDescField(IRD, 0, SQL_DESC_COUNT)"};
            std::printf("    /* %s (value %d) */\n", kinds[st.value % 5], st.value);
            break;
        }
        case Op::DataAtExec: {
            static const char* texts[] = {"select ?", "select ?, ?", "select ?, count(*) from fzv"};
            static const char* between[] = {"SQLCancel", "SQLFetch, SQLNumResultCols, SQLFreeStmt(SQL_CLOSE) on it",
                                            "SQLEndTran on its connection", "SQLExecDirect(select count(*) from fzv) on the next statement"};
            const int interrupt = st.value / 48 % 8;
            std::printf("    /* %s '%s', its values bound SQL_C_CHAR/SQL_VARCHAR with %s, SQLParamData/SQLPutData in %d pieces each"
                        "%s%s%s (value %d) */\n",
                        st.value / 6 % 2 != 0 ? "SQLPrepare and SQLExecute of" : "SQLExecDirect of", texts[st.value % 3],
                        st.value / 3 % 2 != 0 ? "SQL_LEN_DATA_AT_EXEC(length)" : "SQL_DATA_AT_EXEC", 1 + st.value / 12 % 4,
                        interrupt >= 4 ? "; after piece " : "", interrupt >= 4 ? std::to_string(st.value / 384 % 4 + 1).c_str() : "",
                        interrupt >= 4 ? (std::string(": ") + between[interrupt - 4]).c_str() : "", st.value);
            break;
        }
        case Op::MoreResults: std::printf("    rc = SQLMoreResults(%s);\n", h.c_str()); break;
        case Op::RowCount: std::printf("    rc = SQLRowCount(%s, &n);\n", h.c_str()); break;
        case Op::NumResultCols: std::printf("    rc = SQLNumResultCols(%s, &cols);\n", h.c_str()); break;
        case Op::Close: std::printf("    rc = SQLFreeStmt(%s, SQL_CLOSE);\n", h.c_str()); break;
        case Op::Unbind: std::printf("    rc = SQLFreeStmt(%s, SQL_UNBIND);\n", h.c_str()); break;
        case Op::ResetParams: std::printf("    rc = SQLFreeStmt(%s, SQL_RESET_PARAMS);\n", h.c_str()); break;
        case Op::CloseCursor: std::printf("    rc = SQLCloseCursor(%s);\n", h.c_str()); break;
        case Op::Cancel: std::printf("    rc = SQLCancel(%s);\n", h.c_str()); break;
        case Op::ParamArray: {
            const std::string text = cString(kArrayTexts[st.value % 8 % kArrayTextCount].sql);
            const std::string run = (st.value & 8) != 0
                                        ? "rc = SQLPrepareW(" + h + ", W(" + text + "), SQL_NTS); rc = SQLExecute(" + h + ");"
                                        : "rc = SQLExecDirectW(" + h + ", W(" + text + "), SQL_NTS);";
            std::printf("    { static SQLINTEGER v[3] = {7, 8, 9}; SQLSetStmtAttr(%s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);"
                        " SQLBindParameter(%s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, v, 0, NULL);"
                        " %s /* each set's row, SQLMoreResults between (%s) */ SQLFreeStmt(%s, SQL_CLOSE);"
                        " SQLSetStmtAttr(%s, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0); SQLFreeStmt(%s, SQL_RESET_PARAMS); }\n",
                        h.c_str(), h.c_str(), run.c_str(), (st.value & 16) == 0 ? "every set" : "the first set only",
                        h.c_str(), h.c_str(), h.c_str());
            break;
        }
        case Op::Autocommit: std::printf("    rc = SQLSetConnectAttr(%s, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)%d, 0);\n", d.c_str(), st.value); break;
        case Op::Isolation: std::printf("    rc = SQLSetConnectAttr(%s, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)%d, 0);\n", d.c_str(), st.value); break;
        case Op::EndTran: std::printf("    rc = SQLEndTran(SQL_HANDLE_DBC, %s, %d);\n", d.c_str(), st.value); break;
        case Op::GetInfo:
            if (setsCatalog(st))
                std::printf("    rc = SQLSetConnectAttrW(%s, SQL_ATTR_CURRENT_CATALOG, W(%s), SQL_NTS);\n", d.c_str(),
                            cString(g_database).c_str());
            else
                std::printf("    rc = SQLGetInfoW(%s, %s, buf, sizeof buf, &cols);\n", d.c_str(),
                            asksUserName(st) ? "SQL_USER_NAME" : "SQL_DATABASE_NAME");
            break;
        }
    }
    std::printf("    printf(\"last call: %%d\\n\", rc);\n    return 0;\n}\n");
}

// ---------------------------------------------------------------------------
// Set-up of the server's objects the texts use.

bool setUp(SQLHDBC dbc)
{
    const char* sql[] = {
        "create table fzv (id int primary key, v varchar(20) null, n numeric(10,2) null, d datetime null, f float null,"
        " b varbinary(8) null)",
        "insert into fzv values (1, 'one', 1.25, '2024-01-02 03:04:05', 0.5, 0x0102)",
        "insert into fzv values (2, 'two', -2.50, '1999-12-31 23:59:59', 2.25, 0xff)",
        "insert into fzv values (3, null, null, null, null, null)",
        "insert into fzv values (4, 'four', 400.00, '2000-02-29 00:00:00', -1.5, 0x00)",
        "insert into fzv values (5, 'five five', 5.05, '2010-10-10 10:10:10', 1e10, 0xabcdef)",
        "create table fzl (id int, t text null, i image null)",
        "create table fzk (k int primary key)",
        "insert into fzk values (1)",
        "create table fzlog (v int)",
        "create procedure fzp @a int, @b int output as begin select @b = @a + 1 select @a as a return @a + 2 end",
        "create table fzw (id int, c char(6) null, bt bit, m money null, sm smallmoney null, si smallint null,"
        " ti tinyint null, r real null, sd smalldatetime null, dt date null, tm time null, bi bigint null,"
        " u univarchar(10) null, ut unitext null, bn binary(4) null, dc decimal(12,4) null)",
        "insert into fzw values (1, 'ab', 1, 12.3456, -5.5, -32768, 255, 1.5, '2024-05-06 07:08', '1999-01-31',"
        " '23:59:58', 9223372036854775807, 'uni', 'long unicode text', 0x01020304, -12345678.9012)",
        "insert into fzw values (2, null, 0, null, null, null, null, null, null, null, null, null, null, null, null, null)",
        "insert into fzw values (3, 'abcdef', 1, -922337203685477.5808, 214748.3647, 7, 0, -0.25, '1900-01-01 00:00',"
        " '9999-12-31', '00:00:00', -1, '', '', 0x00, 0)",
    };
    SQLHSTMT s = SQL_NULL_HSTMT;
    api.AllocHandle(SQL_HANDLE_STMT, dbc, &s);
    bool ok = true;
    for (const char* q : sql) {
        std::u16string t = wide(q);
        if (!SQL_SUCCEEDED(api.ExecDirectW(s, arg(t), SQL_NTS))) {
            std::fprintf(stderr, "callseq: set-up '%s': %s\n", q, firstState(SQL_HANDLE_STMT, s).c_str());
            ok = false;
        }
        api.FreeStmt(s, SQL_CLOSE);
    }
    for (int row = 1; row <= 3; ++row) {
        std::string text(700 * row, static_cast<char>('a' + row));
        std::string image;
        for (int i = 0; i < 300 * row; ++i)
            image += "0123456789abcdef"[(i * 7 + row) % 16];
        if (image.size() % 2 != 0)
            image += '0';
        std::u16string t = wide("insert into fzl values (" + std::to_string(row) + ", '" + text + "', 0x" + image + ")");
        if (!SQL_SUCCEEDED(api.ExecDirectW(s, arg(t), SQL_NTS))) {
            std::fprintf(stderr, "callseq: set-up of fzl: %s\n", firstState(SQL_HANDLE_STMT, s).c_str());
            ok = false;
        }
        api.FreeStmt(s, SQL_CLOSE);
    }
    api.FreeHandle(SQL_HANDLE_STMT, s);
    return ok;
}

// ---------------------------------------------------------------------------
// What a forked child was doing, in a page it shares with its parent. The
// child marks each call before it makes it; when its alarm fires it writes
// the stack of each of its threads there too, and the parent prints both
// with the seed once the child is gone.

enum ChildStage {
    CHILD_IN_FORK,   // fork() not yet returned in the child: the atfork handlers
    CHILD_PARENTS_EXECUTE,
    CHILD_PARENTS_RECORD,
    CHILD_OWN_ALLOC_DBC,
    CHILD_OWN_CONNECT,
    CHILD_OWN_ALLOC_STMT,
    CHILD_OWN_EXECUTE,
    CHILD_OWN_FETCH,
    CHILD_LEAVING,
};

const char* const kChildStages[] = {
    "inside fork() (the handlers run in the child)",
    "SQLExecDirectW on the parent's statement",
    "SQLGetDiagRecW on the parent's statement",
    "SQLAllocHandle(SQL_HANDLE_DBC) for a connection of its own",
    "SQLDriverConnectW of its own connection",
    "SQLAllocHandle(SQL_HANDLE_STMT) on its own connection",
    "SQLExecDirectW on its own connection",
    "SQLFetch on its own connection",
    "writing its verdict and leaving",
};

struct ChildReport {
    static constexpr int kThreads = 8;
    static constexpr int kFrames = 48;
    std::atomic<int> stage;
    std::atomic<int> alarmed;   // the alarm fired
    std::atomic<int> threads;   // slots taken by threads writing their stack
    std::atomic<int> expected;  // threads asked to
    pid_t thread[kThreads];
    std::atomic<int> frames[kThreads];   // set once the slot's stack is written
    void* stack[kThreads][kFrames];
};
static_assert(std::atomic<int>::is_always_lock_free);

// Set in the child only (the parent's calls report nothing).
ChildReport* g_childReport = nullptr;
// The forked child's alarm.
unsigned g_childAlarmSeconds = 30;
// The parent's statement that the child executes on may hold an open cursor.
bool g_childParentsCursorMayBeOpen = false;

void childAt(ChildStage stage)
{
    if (g_childReport != nullptr)
        g_childReport->stage.store(stage);
}

// The calling thread's stack into the report (from a signal handler: only
// calls safe there; backtrace was called once before the fork, so that it
// loads nothing now).
void childWriteStack()
{
    ChildReport* r = g_childReport;
    const int slot = r->threads.fetch_add(1);
    if (slot >= ChildReport::kThreads)
        return;
    r->thread[slot] = static_cast<pid_t>(syscall(SYS_gettid));
    r->frames[slot].store(backtrace(r->stack[slot], ChildReport::kFrames));
}

// Slots whose stack is written.
int childStacksWritten(const ChildReport& r)
{
    int written = 0;
    for (const std::atomic<int>& frames : r.frames)
        written += frames.load() != 0 ? 1 : 0;
    return written;
}

void onChildStackRequest(int)
{
    childWriteStack();
}

// The child's alarm: the stack of this thread and of every other thread of
// the child (each asked by a signal of its own, a second at most), then
// the end of the child.
void onChildAlarm(int)
{
    ChildReport* r = g_childReport;
    r->alarmed.store(1);
    childWriteStack();
    const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
    const pid_t process = getpid();
    int asked = 0;
    if (const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY); dir >= 0) {
        char buffer[4096];
        for (long n; (n = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                pid_t tid = 0;
                for (const char* c = entry->d_name; *c >= '0' && *c <= '9'; ++c)
                    tid = tid * 10 + (*c - '0');
                if (tid != 0 && tid != me && asked + 1 < ChildReport::kThreads &&
                    syscall(SYS_tgkill, process, tid, SIGUSR2) == 0)
                    ++asked;
            }
        }
        close(dir);
    }
    r->expected.store(asked + 1);
    for (int i = 0; i < 100 && childStacksWritten(*r) < asked + 1; ++i) {
        const struct timespec tick = {0, 10'000'000};
        nanosleep(&tick, nullptr);
    }
    _exit(128 + SIGALRM);
}

// A frame of a child's stack: its function and place, as the parent's own
// modules say (the child's are the same where it loaded nothing after the
// fork), and whether it lies in a sanitizer's runtime library.
struct ChildFrame {
    std::string place;
    bool inRuntime = false;
};

ChildFrame frameOf(void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return {"?", false};
    ChildFrame frame;
    const std::string module = info.dli_fname;
    const std::size_t slash = module.rfind('/');
    const std::string file = module.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const char* runtime : {"libasan.so", "libtsan.so", "liblsan.so", "libubsan.so"})
        frame.inRuntime |= file.rfind(runtime, 0) == 0;
    // A return address: the call is the byte before it.
    const uintptr_t offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase) - 1;
    char command[1200];
    std::snprintf(command, sizeof command, "addr2line -f -C -i -e '%s' 0x%lx 2>/dev/null", info.dli_fname,
                  static_cast<unsigned long>(offset));
    if (FILE* pipe = popen(command, "r"); pipe != nullptr) {
        char line[600];
        for (int i = 0; std::fgets(line, sizeof line, pipe) != nullptr; ++i) {
            std::string l(line);
            while (!l.empty() && l.back() == '\n')
                l.pop_back();
            // The function, then its file and line; inlined frames follow.
            if (const std::size_t at = l.rfind('/'); i % 2 == 1 && at != std::string::npos)
                l = l.substr(at + 1);
            frame.place += (i == 0 ? "" : i % 2 == 1 ? " at " : " <- ") + l;
        }
        pclose(pipe);
    }
    if (frame.place.empty() || frame.place.rfind("??", 0) == 0)
        frame.place = std::string(info.dli_sname != nullptr ? info.dli_sname : "?") + " in " + info.dli_fname;
    return frame;
}

// Which of the sanitizer's own locks a thread of the child waits in, from
// its stack as its signal handler wrote it: "" unless the frame the signal
// interrupted and each of its callers up to a lock of the runtime's own lie
// in the runtime itself (a thread in the driver, or waiting for one of the
// driver's or the C library's locks, is never so). GCC 12's address
// sanitizer takes neither its allocator's locks nor its stack depot's
// around a fork: a thread of the parent inside either at the fork leaves
// that lock held in the child for ever (the allocator's for the next
// allocation of that size class; the stack depot's spin lock of a bucket
// for the next allocation whose stack hashes there).
std::string sanitizerLockOf(const std::vector<ChildFrame>& frames)
{
    std::size_t at = 0;
    while (at < frames.size() && frames[at].place.find("onChildAlarm") == std::string::npos &&
           frames[at].place.find("onChildStackRequest") == std::string::npos)
        ++at;
    // The handler's frame, then the signal's return, then the frame the
    // signal interrupted.
    at += 2;
    for (std::size_t f = at; f < frames.size() && f < at + 12 && frames[f].inRuntime; ++f) {
        const std::string& place = frames[f].place;
        const bool depot = place.find("__sanitizer::StackDepotBase<") != std::string::npos &&
                           place.find(">::lock(") != std::string::npos;
        const bool mutex = place.find("__sanitizer::Mutex::Lock") != std::string::npos ||
                           place.find("__sanitizer::StaticSpinMutex::Lock") != std::string::npos ||
                           place.find("__sanitizer::StaticSpinMutex::LockSlow") != std::string::npos;
        if (depot)
            return "the sanitizer's stack depot";
        if (mutex) {
            // Whose mutex: the callers tell.
            for (std::size_t up = f + 1; up < frames.size() && up < f + 8 && frames[up].inRuntime; ++up) {
                if (frames[up].place.find("StackDepot") != std::string::npos)
                    return "the sanitizer's stack depot";
                if (frames[up].place.find("Allocat") != std::string::npos)
                    return "the sanitizer's allocator";
            }
            return "the sanitizer's runtime";
        }
    }
    return "";
}

// What the report says: the child's stage, and its threads' stacks when
// its alarm fired. `sanitizers` names the sanitizer's own lock the child
// hung in (sanitizerLockOf) when every one of its threads wrote its stack
// and each waits in such a lock: then none waits for the driver, and the
// hang is the runtime's. Empty otherwise.
std::string describeChild(const ChildReport& r, std::string* sanitizers)
{
    sanitizers->clear();
    const int stage = r.stage.load();
    std::string text = "the child stood at: " +
                       std::string(stage >= 0 && stage <= CHILD_LEAVING ? kChildStages[stage] : "?");
    if (r.alarmed.load() == 0)
        return text + " (no stack: its alarm did not fire)";
    const int written = childStacksWritten(r);
    text += "; " + std::to_string(written) + " of its " + std::to_string(r.expected.load()) +
            " threads wrote their stack:";
    std::set<std::string> locks;
    bool everyThread = written > 0 && written == r.expected.load();
    for (int t = 0; t < ChildReport::kThreads; ++t) {
        const int frames = std::min(r.frames[t].load(), ChildReport::kFrames);
        if (frames == 0)
            continue;
        text += "\n  thread " + std::to_string(r.thread[t]) + (t == 0 ? " (the alarm's)" : "") + ":";
        std::vector<ChildFrame> stack;
        for (int f = 0; f < frames; ++f) {
            stack.push_back(frameOf(r.stack[t][f]));
            text += "\n    #" + std::to_string(f) + " " + stack.back().place;
        }
        const std::string lock = sanitizerLockOf(stack);
        everyThread &= !lock.empty();
        locks.insert(lock);
    }
    if (everyThread) {
        for (const std::string& lock : locks)
            *sanitizers += (sanitizers->empty() ? "" : " and ") + lock;
        text += "\n  (every thread waits in a lock of " + *sanitizers +
                ", held by a thread of the parent at the fork)";
    }
    return text;
}

SQLHDBC connect(SQLHENV env, int method, const char* keywords)
{
    SQLHDBC dbc = SQL_NULL_HDBC;
    childAt(CHILD_OWN_ALLOC_DBC);
    api.AllocHandle(SQL_HANDLE_DBC, env, &dbc);
    childAt(CHILD_OWN_CONNECT);
    std::u16string in = wide(g_connect + ";SM=" + std::to_string(method) + keywords);
    SQLWCHAR out[512];
    SQLSMALLINT outLength = 0;
    if (!SQL_SUCCEEDED(api.DriverConnectW(dbc, nullptr, arg(in), SQL_NTS, out, 512, &outLength, SQL_DRIVER_NOPROMPT))) {
        std::fprintf(stderr, "callseq: connect: %s\n", firstState(SQL_HANDLE_DBC, dbc).c_str());
        api.FreeHandle(SQL_HANDLE_DBC, dbc);
        return SQL_NULL_HDBC;
    }
    return dbc;
}

// ---------------------------------------------------------------------------
// The threaded mode.

// The child of a fork: its parent's connection answers 08S01 and sends
// nothing; a connection of its own works. It writes which failed to `verdict`
// before it exits: a thread sanitizer's exit in the child reports the
// parent's threads that ended unjoined before the fork as leaked and changes
// the exit status, which is the parent's business, not the child's. Each
// call is marked in `report` first; at its alarm it writes its stacks there.
[[noreturn]] void forkedChild(SQLHENV env, SQLHSTMT parents, int verdict, ChildReport* report)
{
    g_childReport = report;
    struct sigaction handler {};
    sigemptyset(&handler.sa_mask);
    handler.sa_handler = onChildStackRequest;
    sigaction(SIGUSR2, &handler, nullptr);
    handler.sa_handler = onChildAlarm;
    sigaction(SIGALRM, &handler, nullptr);
    alarm(g_childAlarmSeconds);
    int code = 0;
    std::u16string text = wide("select 1");
    childAt(CHILD_PARENTS_EXECUTE);
    const SQLRETURN rc = api.ExecDirectW(parents, arg(text), SQL_NTS);
    childAt(CHILD_PARENTS_RECORD);
    const std::string state = rc == SQL_ERROR ? stateOnly(SQL_HANDLE_STMT, parents) : "";
    if (state != "08S01" && (state != "24000" || !g_childParentsCursorMayBeOpen)) {
        std::fprintf(stderr, "callseq: in a forked child, the parent's statement answered %d %s\n", rc,
                     firstState(SQL_HANDLE_STMT, parents).c_str());
        code |= 1;
    }
    SQLHDBC own = connect(env, 1);
    SQLHSTMT s = SQL_NULL_HSTMT;
    if (own == SQL_NULL_HDBC)
        code |= 2;
    else if (childAt(CHILD_OWN_ALLOC_STMT); !SQL_SUCCEEDED(api.AllocHandle(SQL_HANDLE_STMT, own, &s)))
        code |= 2;
    else if (childAt(CHILD_OWN_EXECUTE); !SQL_SUCCEEDED(api.ExecDirectW(s, arg(text), SQL_NTS)))
        code |= 2;
    else if (childAt(CHILD_OWN_FETCH); !SQL_SUCCEEDED(api.Fetch(s)))
        code |= 2;
    childAt(CHILD_LEAVING);
    const char byte = static_cast<char>(code);
    const bool written = write(verdict, &byte, 1) == 1;
    _exit(written ? code : 4);
}

// The child's verdict (what it wrote, else its exit status), or -1 when it
// hung past its alarm.
int waitChild(pid_t child, int verdict, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(child, &status, WNOHANG) == child) {
            char byte = 0;
            if (read(verdict, &byte, 1) == 1)
                return byte;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Its alarm did not end it (a hang before the alarm was set, or a
    // handler that never ran): its threads' stacks as a debugger sees them.
    if (access("/usr/bin/gdb", X_OK) == 0) {
        const std::string command = "gdb -p " + std::to_string(child) +
                                    " -batch -nx -ex 'thread apply all bt 40' 2>&1 | grep -E '^(Thread|#)' >&2";
        std::fprintf(stderr, "callseq: the forked child %d hung; its stacks:\n", static_cast<int>(child));
        [[maybe_unused]] const int ran = std::system(command.c_str());
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
}

// Forks a child that checks a statement of its parent and a connection of
// its own (forkedChild); its verdict, -1 when it hung. Where it hung, or
// failed, `where` says what it was doing; `sanitizers` which of the
// sanitizer's own locks it hung in, if that is all it waited for
// (describeChild).
int forkChild(SQLHENV env, SQLHSTMT parents, std::string* where, std::string* sanitizers)
{
    static ChildReport* const report = [] {
        // Loads the unwinder now: the child's alarm handler must not.
        void* frame[1];
        backtrace(frame, 1);
        void* page = mmap(nullptr, sizeof(ChildReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return page == MAP_FAILED ? nullptr : new (page) ChildReport{};
    }();
    if (report == nullptr)
        return 8;
    report->stage.store(CHILD_IN_FORK);
    report->alarmed.store(0);
    report->threads.store(0);
    report->expected.store(0);
    for (std::atomic<int>& frames : report->frames)
        frames.store(0);
    int verdict[2] = {-1, -1};
    if (pipe(verdict) != 0)
        return 8;
    const pid_t pid = fork();
    if (pid == 0) {
        close(verdict[0]);
        forkedChild(env, parents, verdict[1], report);
    }
    close(verdict[1]);
    const int child = pid > 0 ? waitChild(pid, verdict[0], g_childAlarmSeconds + 10) : 8;
    close(verdict[0]);
    if (child != 0)
        *where = describeChild(*report, sanitizers);
    return child;
}

// The fork storm: children forked one after another while threads of the
// parent run calls on every path that takes a process-wide or a session's
// lock (executions with messages and errors, connects and disconnects,
// SQLGetInfo, ends of transactions on the environment); each child is the
// threaded mode's (forkedChild), its alarm shorter. Answers the children
// that hung or failed.
int forkStorm(SQLHENV env, double seconds, bool verbose)
{
    g_childAlarmSeconds = 10;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    std::vector<SQLHDBC> dbcs;
    std::vector<SQLHSTMT> stmts;
    const char* const kTexts[] = {"select 1", "print 'p' select 2", "raiserror 20001 'e'",
                                  "select 1 print 'q' select 'abc', 2.5", "select convert(int, 'x')"};
    const char* const kModelsOf[] = {"", ";TCA=THREADSAFE", "", ";TCA=THREADPERDRIVER"};
    for (int c = 0; c < 4; ++c) {
        SQLHDBC dbc = connect(env, c & 1, kModelsOf[c]);
        if (dbc == SQL_NULL_HDBC)
            return 1;
        dbcs.push_back(dbc);
        for (int k = 0; k < 2; ++k) {
            SQLHSTMT h = SQL_NULL_HSTMT;
            api.AllocHandle(SQL_HANDLE_STMT, dbc, &h);
            stmts.push_back(h);
        }
    }
    // The call each busy statement's thread is in (for the report of a
    // child that failed): 1 SQLExecDirectW, 2 SQLFetch, 3 SQLMoreResults,
    // 4 SQLGetDiagRecW, 5 SQLFreeStmt(SQL_CLOSE), 0 between calls.
    std::vector<std::atomic<int>> inCall(stmts.size());
    for (std::size_t i = 0; i < stmts.size(); ++i) {
        busy.emplace_back([&, i] {
            std::mt19937 pick(static_cast<uint32_t>(i + 1));
            const auto in = [&](int call) { inCall[i].store(call); };
            while (!stop.load()) {
                std::u16string text = wide(kTexts[pick() % std::size(kTexts)]);
                in(1);
                api.ExecDirectW(stmts[i], arg(text), SQL_NTS);
                do {
                    while (in(2), SQL_SUCCEEDED(api.Fetch(stmts[i]))) {
                    }
                } while (in(3), SQL_SUCCEEDED(api.MoreResults(stmts[i])));
                in(4);
                firstState(SQL_HANDLE_STMT, stmts[i]);
                in(5);
                api.FreeStmt(stmts[i], SQL_CLOSE);
                in(0);
            }
        });
    }
    busy.emplace_back([&] {
        for (int n = 0; !stop.load(); ++n) {
            SQLHDBC dbc = connect(env, n & 1, kModelsOf[n % 4]);
            if (dbc != SQL_NULL_HDBC) {
                SQLHSTMT h = SQL_NULL_HSTMT;
                api.AllocHandle(SQL_HANDLE_STMT, dbc, &h);
                std::u16string text = wide("select 1");
                api.ExecDirectW(h, arg(text), SQL_NTS);
                api.FreeHandle(SQL_HANDLE_STMT, h);
                api.Disconnect(dbc);
                api.FreeHandle(SQL_HANDLE_DBC, dbc);
            }
        }
    });
    busy.emplace_back([&] {
        while (!stop.load()) {
            for (SQLHDBC dbc : dbcs) {
                SQLWCHAR name[64];
                SQLSMALLINT length = 0;
                api.GetInfoW(dbc, SQL_DBMS_VER, name, sizeof name, &length);
                api.GetInfoW(dbc, SQL_USER_NAME, name, sizeof name, &length);
            }
            api.EndTran(SQL_HANDLE_ENV, env, SQL_COMMIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int children = 0;
    int failed = 0;
    int sanitizers = 0;
    // The busy threads' statements may hold an open cursor at the fork: the
    // child's execution on one is refused for it (24000) before the link.
    g_childParentsCursorMayBeOpen = true;
    const auto start = std::chrono::steady_clock::now();
    for (std::mt19937 pick(7); std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds;) {
        std::this_thread::sleep_for(std::chrono::microseconds(pick() % 20000));
        std::string where;
        std::string inSanitizer;
        const std::size_t used = children % stmts.size();
        const int before = inCall[used].load();
        const int child = forkChild(env, stmts[used], &where, &inSanitizer);
        where += " (the parent's thread on that statement was in call " + std::to_string(before) + ")";
        ++children;
        if (child != 0 && !inSanitizer.empty()) {
            ++sanitizers;
            if (verbose)
                std::printf("callseq: fork storm: child %d hung in a lock of %s\n", children, inSanitizer.c_str());
        } else if (child != 0) {
            ++failed;
            std::printf("callseq: fork storm: child %d %s (%d); %s\n", children,
                        child == -1 || child == 128 + SIGALRM ? "hung" : "failed", child, where.c_str());
        }
        if (verbose && children % 100 == 0)
            std::printf("callseq: fork storm: %d children, %d hung or failed, %d hung in the sanitizer's own locks\n",
                        children, failed, sanitizers);
    }
    stop.store(true);
    for (std::thread& t : busy)
        t.join();
    for (SQLHSTMT h : stmts)
        api.FreeHandle(SQL_HANDLE_STMT, h);
    for (SQLHDBC dbc : dbcs) {
        api.Disconnect(dbc);
        api.FreeHandle(SQL_HANDLE_DBC, dbc);
    }
    std::printf("callseq: fork storm: %d children in %.0f s, %d hung or failed, %d hung in the sanitizer's own locks\n",
                children, seconds, failed, sanitizers);
    return failed;
}

// Each statement of two connections runs its own sequence (executions of
// texts without errors, fetches of whole rows in pieces, SQLMoreResults,
// closes) on a thread of its own, checked row by row against the text run
// alone; beside them threads call SQLCancel on any statement, SQLEndTran
// and SQLGetInfo on the connections. A cancel may end a call (HY008) and
// leaves the walk unknown; nothing else may fail. Then a round in which
// every statement waits on the server while another thread frees one of
// them, disconnects a connection and forks: a free or a disconnect is
// refused (HY010) while those calls are in flight, or comes after them.
int callseqThreaded(SQLHENV env, uint64_t seed, double seconds, bool verbose, bool threadModels, SQLHDBC alone[2])
{
    constexpr int kConnections = 2;
    constexpr int kStatements = 3;
    std::mt19937 pick(static_cast<uint32_t>(seed * 40503u + 7));
    SQLHDBC dbc[kConnections];
    SQLHSTMT stmt[kConnections][kStatements];
    const int methods = static_cast<int>(pick() % 4);
    // (Drawn apart from the sequences, which stay those of the seed.)
    std::mt19937 modelPick(static_cast<uint32_t>(seed * 2246822519u + 11));
    static const char* const kModels[] = {"", ";TCA=THREADSAFE", ";TCA=THREADPERDRIVER"};
    std::string models;
    for (int c = 0; c < kConnections; ++c) {
        const char* model = threadModels ? kModels[modelPick() % 3] : "";
        models += std::string(c == 0 ? "" : ",") + (*model != 0 ? model + 5 : "default");
        dbc[c] = connect(env, (methods >> c) & 1, model);
        if (dbc[c] == SQL_NULL_HDBC)
            return 1;
        for (int k = 0; k < kStatements; ++k)
            api.AllocHandle(SQL_HANDLE_STMT, dbc[c], &stmt[c][k]);
    }
    std::mutex faultLock;
    std::vector<std::string> faults;
    // Printed at once: a sanitizer's report that ends the process later
    // would take the seed's faults with it.
    auto fault = [&](const std::string& f) {
        std::lock_guard<std::mutex> hold(faultLock);
        faults.push_back(f);
        std::printf("callseq: threaded seed %llu: %s\n", static_cast<unsigned long long>(seed), f.c_str());
    };
    if (verbose && threadModels)
        std::printf("callseq: threaded seed %llu: thread models %s\n", static_cast<unsigned long long>(seed),
                    models.c_str());
    g_ring.clear();
    g_ring.name(env, "env");
    for (int c = 0; c < kConnections; ++c) {
        g_ring.name(dbc[c], "connection " + std::to_string(c));
        for (int k = 0; k < kStatements; ++k)
            g_ring.name(stmt[c][k], "statement " + std::to_string(c) + "." + std::to_string(k));
    }
    // The calls beside a statement's fault are shown once a seed (the first
    // fault's tell the most).
    std::atomic<bool> callsShown{false};
    std::atomic<bool> stop{false};
    // Raised before and after each cancel or end of a transaction of the
    // other thread: odd while one is under way. A call is judged only when
    // none came while it ran (a cancel counted before a call but made
    // during it clears its records, or ends it).
    std::atomic<long> cancels{0};
    // The cancels of each statement, for the fault lines: whether a cancel
    // came while a text ran tells whose it was.
    std::atomic<long> cancelsOf[kConnections][kStatements] = {};
    // SQLGetInfo and SQLSetConnectAttr(CURRENT_CATALOG) of the other thread,
    // by connection (they end no call, and no cancel count covers them).
    std::atomic<long> connectionCalls[kConnections] = {0, 0};
    // Executions with data at execution, and those whose results were read.
    std::atomic<long> atExecs{0};
    std::atomic<long> atExecsRead{0};
    // How the others left the path (under faultLock): the call, its answer
    // and its state.
    std::map<std::string, long> atExecsLeft;
    // A manual-commit window whose switch back was refused throughout.
    std::atomic<bool> leftManual[kConnections] = {false, false};
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
        for (int k = 0; k < kStatements; ++k) {
            const uint32_t mine = static_cast<uint32_t>(pick());
            threads.emplace_back([&, c, k, mine] {
                std::mt19937 r(mine);
                SQLHSTMT h = stmt[c][k];
                const int method = (methods >> c) & 1;
                // Each thread's texts run alone on a reference connection of
                // its own: one cut by its time-out (it waited for a lock a
                // sequence connection holds) may leave a transaction open or
                // nocount on there, and is replaced before the next text.
                SQLHDBC own = connect(env, method);
                auto alone1 = [&] { return own != SQL_NULL_HDBC ? own : alone[method]; };
                // A cancel that cuts a text between its begin tran and its
                // rollback leaves that transaction open on the session, the
                // application's own as the server sees it: its locks would
                // hold the other connection's texts (lock waits of 30 s),
                // and what the connection runs meanwhile is never
                // committed. As an application would, the thread ends it
                // before its next text (again, until a rollback gets
                // through).
                bool mayHoldTransaction = false;
                bool wedged = false;
                std::u16string endIt = wide("if @@trancount > 0 rollback transaction");
                // A fault names the statement, the text it ran before (how
                // that ended, and how long it took) and the connection's
                // calls of the other thread that no cancel count covers.
                std::string previous = "none";
                long connectionCallsBefore = 0;
                // When the text before this one began, and this one.
                CallRing::Clock::time_point previousBegan = CallRing::Clock::now();
                CallRing::Clock::time_point textBegan = previousBegan;
                const auto faultHere = [&](const std::string& f) {
                    const std::string who = "statement " + std::to_string(c) + "." + std::to_string(k);
                    fault(who + ": " + f + " [" + std::to_string(connectionCalls[c].load() - connectionCallsBefore) +
                          " SQLGetInfo or catalog calls on the connection meanwhile; the text before: " + previous +
                          "]");
                    if (callsShown.exchange(true))
                        return;
                    // The connection's calls since the text before began,
                    // the environment's too, each with its thread.
                    std::set<SQLHANDLE> handles = {env, dbc[c]};
                    for (int j = 0; j < kStatements; ++j)
                        handles.insert(stmt[c][j]);
                    std::printf("callseq: threaded seed %llu: the calls on connection %d from the text before "
                                "of %s (this text began at %.3f ms):\n",
                                static_cast<unsigned long long>(seed), c, who.c_str(),
                                std::chrono::duration<double, std::milli>(textBegan - previousBegan).count());
                    g_ring.print("  call", handles, previousBegan, 400);
                };
                const auto endCutTransaction = [&] {
                    const SQLRETURN ended = api.ExecDirectW(h, arg(endIt), SQL_NTS);
                    mayHoldTransaction = !SQL_SUCCEEDED(ended) && ended != SQL_NO_DATA;
                    api.FreeStmt(h, SQL_CLOSE);
                };
                // Reads the statement's first results as the walk of its text
                // alone says they are (rows, values, SQLMoreResults), each
                // difference a fault unless `quiet` says a cancel or an end of
                // the transaction came meanwhile; the pieces' sizes are drawn
                // from `pick`.
                const auto readAsAlone = [&](const Walk& w, const std::string& shown,
                                             const std::function<bool()>& quiet, std::mt19937& pick) {
                    for (std::size_t ri = 0; !w.timedOut && ri < w.results.size() && ri < 3; ++ri) {
                        const Result& res = w.results[ri];
                        std::size_t row = 0;
                        for (; res.columns > 0 && row < res.rows.size(); ++row) {
                            const SQLRETURN fetched = api.Fetch(h);
                            if (!SQL_SUCCEEDED(fetched)) {
                                // Rows that end early, or a failed fetch,
                                // lose rows the text alone gives: a fault
                                // unless a cancel came, the server's locks
                                // ended the text, or the fetch needed a
                                // request while another statement's reply
                                // held the session (refused with a record,
                                // its rows kept).
                                const std::string why = firstState(SQL_HANDLE_STMT, h);
                                const bool busy = why.find("Another statement") != std::string::npos;
                                if (quiet() && !busy && !blocked(h))
                                    faultHere("fetch of row " + std::to_string(row + 1) + " of result " +
                                          std::to_string(ri + 1) + " of " + shown + " answered " +
                                          std::to_string(fetched) + ": " + why);
                                break;
                            }
                            std::string failed;
                            const std::string got = readRow(h, res.columns, 1 + pick() % 30, &failed);
                            if (quiet() && (got != res.rows[row] || !failed.empty()))
                                faultHere("row " + std::to_string(row + 1) + " of result " + std::to_string(ri + 1) + " of " +
                                      shown + ": " + got.substr(0, 80) + " where alone it reads " +
                                      res.rows[row].substr(0, 80) + " " + failed);
                        }
                        if (row < res.rows.size())
                            break;
                        // The next result is there as alone, unless a cancel
                        // came or another statement's reply held the session.
                        const SQLRETURN next = api.MoreResults(h);
                        if (next != res.next) {
                            const std::string why = firstState(SQL_HANDLE_STMT, h);
                            if (quiet() && why.find("Another statement") == std::string::npos && !blocked(h))
                                faultHere("SQLMoreResults after result " + std::to_string(ri + 1) + " of " + shown +
                                      " answered " + std::to_string(next) + " where alone " +
                                      std::to_string(res.next) + ": " + why);
                            break;
                        }
                    }
                };
                // Data at execution (a fifth of the steps, drawn apart from
                // the texts, which stay the seed's): a text of one or two
                // character parameters, each given at execution in 1 to 4
                // pieces, prepared or not, its length declared or not. The
                // other thread's cancels, ends of the transaction and
                // connection calls meet it while it waits for data, between
                // two pieces, or during its last SQLParamData (one text waits
                // on the server first). Quiet, each call answers as ODBC says
                // (SQL_NEED_DATA with a token of a parameter still due,
                // SQL_SUCCESS for a piece) and the results are those of the
                // text with its values bound, alone; beside a cancel a call
                // may answer HY008 (it cut the call) or HY010 (it gave the
                // execution up); any other failure is a fault.
                std::mt19937 atExecPick(mine * 2246822519u + 5);
                const auto atExecution = [&] {
                    static constexpr struct {
                        const char* sql;
                        int parameters;
                    } kAtExecTexts[] = {{"select ?", 1},
                                        {"select ?, ?", 2},
                                        {"select ?, count(*) from fzv", 1},
                                        {"waitfor delay '00:00:00.200' select ?", 1}};
                    const auto& text = kAtExecTexts[atExecPick() % std::size(kAtExecTexts)];
                    const bool declared = atExecPick() % 2 == 0;
                    const bool prepared = atExecPick() % 2 == 0;
                    const int pieces = 1 + static_cast<int>(atExecPick() % 4);
                    std::vector<std::string> values;
                    for (int p = 0; p < text.parameters; ++p) {
                        std::string v = "fzd" + std::to_string(p);
                        const std::size_t length = 1 + atExecPick() % 200;
                        while (v.size() < length)
                            v += static_cast<char>('a' + v.size() % 26);
                        values.push_back(v.substr(0, length));
                    }
                    // The token SQLParamData gives back for each parameter is
                    // its value pointer as bound.
                    char tokens[2];
                    SQLLEN indicators[2];
                    const long before = cancels.load();
                    const long mineBefore = cancelsOf[c][k].load();
                    connectionCallsBefore = connectionCalls[c].load();
                    const auto quiet = [&] { return before % 2 == 0 && cancels.load() == before; };
                    previousBegan = textBegan;
                    textBegan = CallRing::Clock::now();
                    const std::string shown = std::string(prepared ? "prepared " : "") + "'" + text.sql +
                                              "' with its values given at execution in " + std::to_string(pieces) +
                                              " pieces";
                    // A short pause between two calls: the other thread's
                    // calls meet the statement waiting for data.
                    const auto pause = [&] {
                        if (const unsigned us = atExecPick() % 3000; us > 1000)
                            std::this_thread::sleep_for(std::chrono::microseconds(us));
                    };
                    // Whatever happens, the statement leaves the step with no
                    // execution waiting for data (a cancel of its own gives it
                    // up) and its parameters unbound.
                    const auto leave = [&](const std::string& how) {
                        api.Cancel(h);
                        api.FreeStmt(h, SQL_CLOSE);
                        api.FreeStmt(h, SQL_RESET_PARAMS);
                        previous = shown + " " + how +
                                   (quiet() ? ""
                                            : cancelsOf[c][k].load() != mineBefore ? " beside a cancel of it"
                                                                                   : " beside a cancel");
                    };
                    // A call that left the path: a fault when quiet (unless
                    // another statement's reply held the session or the
                    // server's locks ended it), and beside a cancel unless it
                    // cut the call or gave the execution up (a cancel that
                    // came after the call also clears its records).
                    const auto leftPath = [&](const std::string& call, SQLRETURN rc) {
                        const std::string state = rc == SQL_ERROR ? stateOnly(SQL_HANDLE_STMT, h) : "";
                        const std::string first = firstState(SQL_HANDLE_STMT, h);
                        const bool busy = first.find("Another statement") != std::string::npos;
                        {
                            std::lock_guard<std::mutex> hold(faultLock);
                            ++atExecsLeft[call.substr(0, call.find(" of piece")) + " " + std::to_string(rc) + " " +
                                          (busy ? "busy" : state)];
                        }
                        if (busy || blocked(h))
                            return;
                        if (quiet() || (state != "HY008" && state != "HY010" && state != "none")) {
                            std::string states;
                            for (const Diag& d : diagnostics(SQL_HANDLE_STMT, h))
                                states += (states.empty() ? "" : ", ") + d.state;
                            faultHere(shown + ": " + call + " answered " + std::to_string(rc) + " " + first +
                                      (quiet() ? "" : " beside a cancel") + " (its records: " + states + ")");
                        }
                    };
                    ++atExecs;
                    for (int p = 0; p < text.parameters; ++p) {
                        indicators[p] = declared ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(values[p].size()))
                                                 : SQL_DATA_AT_EXEC;
                        const SQLRETURN bound = api.BindParameter(h, static_cast<SQLUSMALLINT>(p + 1), SQL_PARAM_INPUT,
                                                                  SQL_C_CHAR, SQL_VARCHAR, 255, 0, &tokens[p], 0,
                                                                  &indicators[p]);
                        if (!SQL_SUCCEEDED(bound)) {
                            leftPath("SQLBindParameter", bound);
                            return leave("was not bound");
                        }
                    }
                    std::u16string sql = wide(text.sql);
                    if (prepared) {
                        if (const SQLRETURN rc = api.PrepareW(h, arg(sql), SQL_NTS); !SQL_SUCCEEDED(rc)) {
                            leftPath("SQLPrepare", rc);
                            return leave("was not prepared");
                        }
                    }
                    SQLRETURN rc = prepared ? api.Execute(h) : api.ExecDirectW(h, arg(sql), SQL_NTS);
                    if (rc != SQL_NEED_DATA) {
                        leftPath(prepared ? "SQLExecute" : "SQLExecDirect", rc);
                        return leave("did not ask for its data");
                    }
                    std::set<int> given;
                    for (int p = 0; p < text.parameters; ++p) {
                        pause();
                        SQLPOINTER token = nullptr;
                        rc = api.ParamData(h, &token);
                        if (rc != SQL_NEED_DATA) {
                            leftPath("SQLParamData before parameter " + std::to_string(p + 1), rc);
                            return leave("was given up before parameter " + std::to_string(p + 1));
                        }
                        const int which = token == &tokens[0] ? 0 : token == &tokens[1] && text.parameters > 1 ? 1 : -1;
                        if (which < 0 || !given.insert(which).second) {
                            faultHere(shown + ": SQLParamData gave a token that names no parameter still due");
                            return leave("was given a wrong token");
                        }
                        const std::string& v = values[static_cast<std::size_t>(which)];
                        for (int piece = 0; piece < pieces; ++piece) {
                            pause();
                            const std::size_t from = v.size() * piece / pieces, to = v.size() * (piece + 1) / pieces;
                            rc = api.PutData(h, const_cast<char*>(v.data() + from), static_cast<SQLLEN>(to - from));
                            if (rc != SQL_SUCCESS) {
                                leftPath("SQLPutData of piece " + std::to_string(piece + 1), rc);
                                return leave("was given up at a piece");
                            }
                        }
                    }
                    pause();
                    rc = api.ParamData(h, nullptr);
                    const std::string answered = std::to_string(rc) + " " + firstState(SQL_HANDLE_STMT, h);
                    const Walk w = reference(alone1(), text.sql, prepared, nullptr, -1, &values);
                    if (w.timedOut && own != SQL_NULL_HDBC) {
                        api.Disconnect(own);
                        api.FreeHandle(SQL_HANDLE_DBC, own);
                        own = connect(env, method);
                    }
                    if (rc == SQL_ERROR && diagnostics(SQL_HANDLE_STMT, h).empty() && quiet())
                        faultHere(shown + ": the last SQLParamData answered SQL_ERROR without a record");
                    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
                        // (A text that fails alone fails so here too.)
                        if (rc != w.first || w.timedOut)
                            leftPath("the last SQLParamData", rc);
                        return leave("answered " + answered);
                    }
                    if (quiet() && !w.timedOut && rc != w.first)
                        faultHere(shown + ": the last SQLParamData answered " + answered + " where alone the text answers " +
                                  std::to_string(w.first) + " " + w.firstDiag);
                    readAsAlone(w, shown, quiet, atExecPick);
                    if (api.FreeStmt(h, SQL_CLOSE) == SQL_ERROR && quiet())
                        faultHere(shown + ": close: " + firstState(SQL_HANDLE_STMT, h));
                    ++atExecsRead;
                    leave("answered " + answered + ", its results read");
                };
                while (std::chrono::steady_clock::now() < until && !wedged) {
                    if (mayHoldTransaction)
                        endCutTransaction();
                    if (atExecPick() % 5 == 0) {
                        atExecution();
                        continue;
                    }
                    std::vector<int> pieces;
                    const int n = 1 + static_cast<int>(r() % 2);
                    for (int i = 0; i < n; ++i) {
                        const int p = static_cast<int>(r() % kPieceCount);
                        // No set nocount: a cancel that cuts it (here, or a
                        // time-out on the shared reference connection)
                        // leaves nocount on for every later text of that
                        // session, whose counts then no longer match.
                        // Prints stay: their marks tell a record of
                        // another statement's execution.
                        const bool nocount = std::strncmp(kPieces[p].sql, "set nocount", 11) == 0;
                        const bool error = kPieces[p].error && p != kPrintPiece;
                        pieces.push_back(error || kPieces[p].intoTemp || nocount ? 0 : p);
                    }
                    const Text t = makeText(r, pieces);
                    const long before = cancels.load();
                    const long mineBefore = cancelsOf[c][k].load();
                    connectionCallsBefore = connectionCalls[c].load();
                    const auto quiet = [&] { return before % 2 == 0 && cancels.load() == before; };
                    const auto besideCancel = [&] {
                        if (quiet())
                            return std::string();
                        return std::string(cancelsOf[c][k].load() != mineBefore ? " beside a cancel of it"
                                                                                : " beside a cancel");
                    };
                    const bool beginsTransaction = t.sql.find("begin tran") != std::string::npos;
                    // (Noted again at each way out of the text below.)
                    const auto noteCut = [&] { mayHoldTransaction |= beginsTransaction && !quiet(); };
                    std::u16string text = wide(t.sql);
                    // A quarter run asynchronously, polled to their end (a
                    // cancel from the other thread may end the poll); the
                    // rows are read synchronously.
                    const bool async = r() % 4 == 0;
                    // A third are prepared and then executed (on
                    // SelectMethod 0 a prepared SELECT is a cursor of a
                    // dynamic statement, which a cancel may cut in its
                    // prepare, its declaration or its fetches).
                    const bool prepared = r() % 3 == 0;
                    // How the text ran, for the fault lines: prepared or
                    // executed directly, polled or not.
                    const std::string how = std::string(prepared ? "prepared " : "") + (async ? "polled " : "");
                    // Set back, again while a cancel of the other thread
                    // meets the call as it begins (HY008: the cancel is
                    // for the call under way, whichever it is); a
                    // statement left asynchronous would run the next texts
                    // and the round of frees' waits asynchronously.
                    const auto synchronous = [&] {
                        for (int tries = 0; async && tries < 100; ++tries) {
                            const SQLRETURN off = api.SetStmtAttrW(
                                h, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
                            if (SQL_SUCCEEDED(off))
                                return;
                            if (stateOnly(SQL_HANDLE_STMT, h) != "HY008") {
                                faultHere("asynchronous execution switched off after '" + t.sql +
                                          "': " + std::to_string(off) + " " + firstState(SQL_HANDLE_STMT, h));
                                return;
                            }
                        }
                        if (async)
                            faultHere("asynchronous execution switched off after '" + t.sql +
                                      "': cancelled 100 times");
                    };
                    previousBegan = textBegan;
                    textBegan = CallRing::Clock::now();
                    if (async)
                        api.SetStmtAttrW(h, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
                    const auto sent = std::chrono::steady_clock::now();
                    // Polled for 60 s at most; a call still under way then is
                    // a fault, cancelled and polled to its end (10 s more),
                    // and a statement whose call runs on even so is left
                    // alone: any other call on it would meet that call's
                    // state.
                    const auto pollFor = [](const std::function<SQLRETURN()>& call, SQLRETURN rc, double seconds) {
                        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                        while (rc == SQL_STILL_EXECUTING && std::chrono::steady_clock::now() < end) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            rc = call();
                        }
                        return rc;
                    };
                    const auto polled = [&](const std::function<SQLRETURN()>& call) {
                        SQLRETURN rc = pollFor(call, call(), 60);
                        if (rc == SQL_STILL_EXECUTING) {
                            faultHere("an asynchronous call still ran after 60 s: " + t.sql);
                            api.Cancel(h);
                            rc = pollFor(call, call(), 10);
                            wedged = rc == SQL_STILL_EXECUTING;
                        }
                        return rc;
                    };
                    SQLRETURN rc = SQL_SUCCESS;
                    if (prepared) {
                        rc = polled([&] { return api.PrepareW(h, arg(text), SQL_NTS); });
                        if (SQL_SUCCEEDED(rc))
                            rc = polled([&] { return api.Execute(h); });
                    } else {
                        rc = polled([&] { return api.ExecDirectW(h, arg(text), SQL_NTS); });
                    }
                    // The records as the call left them (a cancel from the
                    // other thread clears them when it comes).
                    const std::string state = stateOnly(SQL_HANDLE_STMT, h);
                    const std::string first = firstState(SQL_HANDLE_STMT, h);
                    // A record that names a mark of another text (a print
                    // of another statement or execution) is a fault.
                    const auto foreignRecords = [&](const char* after) {
                        for (const Diag& d : diagnostics(SQL_HANDLE_STMT, h))
                            if (d.message.find("fzm") != std::string::npos &&
                                std::none_of(t.marks.begin(), t.marks.end(),
                                             [&](const std::string& m) { return d.message.find(m) != std::string::npos; }))
                                faultHere(std::string("a record of another execution after ") + after + " of '" + t.sql +
                                      "': " + d.message);
                    };
                    foreignRecords("the execution");
                    // A long wait is the server's (a lock held elsewhere):
                    // shown, to tell whose lock it waited for.
                    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
                    if (verbose && took > 5)
                        std::printf("callseq: threaded seed %llu: statement %d.%d waited %.1f s (%d %s) on '%s'\n",
                                    static_cast<unsigned long long>(seed), c, k, took, rc,
                                    firstState(SQL_HANDLE_STMT, h).c_str(), t.sql.c_str());
                    if (rc == SQL_ERROR && diagnostics(SQL_HANDLE_STMT, h).empty() && quiet())
                        faultHere("SQL_ERROR without a record: " + t.sql);
                    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
                        // Six threads on two connections contend for the same
                        // tables: a lock wait that ran out (12205) or a
                        // deadlock's victim (1205) is the server's answer, as
                        // a time-out is.
                        // Beside another statement's reply read as far as
                        // a transaction its text began (or one a cancel cut
                        // left open), a statement is refused rather than wait
                        // for that transaction's locks on a session of its
                        // own.
                        const bool busy = state == "HY000" &&
                                          first.find("Another statement") != std::string::npos;
                        if (state != "HY008" && state != "none" && !busy && !blocked(h) && quiet())
                            faultHere(how + "execution of '" + t.sql +
                                  "': " + std::to_string(rc) + " " + first);
                        api.FreeStmt(h, SQL_CLOSE);
                        synchronous();
                        noteCut();
                        previous = how + "'" + t.sql + "' answered " +
                                   std::to_string(rc) + " " + first + besideCancel() + " in " +
                                   std::to_string(took).substr(0, 5) + " s";
                        continue;
                    }
                    synchronous();
                    const std::string shown = how + "'" + t.sql + "'";
                    const Walk w = reference(alone1(), t.sql, prepared);
                    if (w.timedOut && own != SQL_NULL_HDBC) {
                        api.Disconnect(own);
                        api.FreeHandle(SQL_HANDLE_DBC, own);
                        own = connect(env, method);
                    }
                    // Rows of the first results, in order, unless a cancel
                    // came meanwhile (or the text alone waited too long).
                    readAsAlone(w, shown, quiet, r);
                    foreignRecords("the last fetch");
                    if (api.FreeStmt(h, SQL_CLOSE) == SQL_ERROR && quiet())
                        faultHere("close: " + firstState(SQL_HANDLE_STMT, h));
                    noteCut();
                    previous = shown + " answered " + std::to_string(rc) + (w.timedOut ? ", alone cut by its time-out" : "") +
                               "," + besideCancel() + ", closed; its execution took " +
                               std::to_string(took).substr(0, 5) + " s";
                }
                // The round of frees is the thread's next text: the
                // transaction a cut left open ends before it too (kept, it
                // would refuse the round's calls beside an asynchronous
                // execution a session of their own, 1220).
                for (int tries = 0; mayHoldTransaction && !wedged && tries < 100; ++tries)
                    endCutTransaction();
                if (own != SQL_NULL_HDBC) {
                    api.Disconnect(own);
                    api.FreeHandle(SQL_HANDLE_DBC, own);
                }
            });
        }
    }
    std::thread disturber([&] {
        std::mt19937 r(static_cast<uint32_t>(seed));
        unsigned ends = 0;
        while (!stop.load()) {
            const int c = static_cast<int>(r() % kConnections);
            const unsigned what = r() % 20;
            if (what < 14) {
                cancels.fetch_add(1);
                const int k = static_cast<int>(r() % kStatements);
                cancelsOf[c][k].fetch_add(1);
                api.Cancel(stmt[c][k]);
                cancels.fetch_add(1);
            } else if (what < 16) {
                connectionCalls[c].fetch_add(1);
                SQLWCHAR name[64];
                SQLSMALLINT length = 0;
                api.GetInfoW(dbc[c], what == 14 ? SQL_DBMS_NAME : SQL_DATABASE_NAME, name, sizeof name, &length);
            } else if (what == 16) {
                connectionCalls[c].fetch_add(1);
                // The current catalog set to the one in use: a "use" on the
                // session, or refused (24000) while a result is pending on
                // the connection, or (HY010) while a statement's asynchronous
                // execution still executes; either way no statement's
                // results change.
                std::u16string name = wide(g_database);
                const SQLRETURN set = api.SetConnectAttrW(dbc[c], SQL_ATTR_CURRENT_CATALOG, arg(name), SQL_NTS);
                const std::string refusal = set == SQL_ERROR ? stateOnly(SQL_HANDLE_DBC, dbc[c]) : "";
                if (set == SQL_ERROR && refusal != "24000" && refusal != "HY010" &&
                    firstState(SQL_HANDLE_DBC, dbc[c]).find("Another statement") == std::string::npos)
                    fault("SQLSetConnectAttr(CURRENT_CATALOG) beside the statements' calls: " +
                          firstState(SQL_HANDLE_DBC, dbc[c]));
            } else if (what < 19) {
                // Under --thread-models every other end is the
                // environment's, of both connections at once.
                cancels.fetch_add(1);   // an end of a transaction closes cursors
                if (threadModels && (++ends & 1) == 0)
                    api.EndTran(SQL_HANDLE_ENV, env, what == 17 ? SQL_COMMIT : SQL_ROLLBACK);
                else
                    api.EndTran(SQL_HANDLE_DBC, dbc[c], what == 17 ? SQL_COMMIT : SQL_ROLLBACK);
                cancels.fetch_add(1);
            } else {
                // Manual commit for a few milliseconds: the texts that run
                // meanwhile run inside a transaction, and its end (autocommit
                // back on commits) closes cursors as SQLEndTran does. A
                // switch refused beside another statement's unread reply is
                // left as it is.
                cancels.fetch_add(1);
                const SQLRETURN off = api.SetConnectAttrW(dbc[c], SQL_ATTR_AUTOCOMMIT,
                                                          reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
                if (SQL_SUCCEEDED(off)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(500 + r() % 20000));
                    // Back on, whatever it takes: the other connection's
                    // texts would wait for this one's locks. (Refused while
                    // a statement of the connection executes asynchronously
                    // or holds unread results; under load those can follow
                    // each other for seconds.)
                    bool on = false;
                    for (int tries = 0; tries < 6000 && !on; ++tries) {
                        on = SQL_SUCCEEDED(api.SetConnectAttrW(dbc[c], SQL_ATTR_AUTOCOMMIT,
                                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
                        if (!on)
                            std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                    // Refused throughout (another statement's reply held
                    // the session all along, its rest waiting for a lock):
                    // switched back once the statements' threads are done.
                    if (!on) {
                        leftManual[c].store(true);
                        if (verbose)
                            std::printf("callseq: threaded seed %llu: autocommit of connection %d stays off: %s\n",
                                        static_cast<unsigned long long>(seed), c,
                                        firstState(SQL_HANDLE_DBC, dbc[c]).c_str());
                    }
                }
                cancels.fetch_add(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500 + r() % 5000));
        }
    });
    for (std::thread& t : threads)
        t.join();
    stop.store(true);
    disturber.join();
    for (int c = 0; c < kConnections; ++c)
        if (leftManual[c].load() &&
            !SQL_SUCCEEDED(api.SetConnectAttrW(dbc[c], SQL_ATTR_AUTOCOMMIT,
                                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
            fault("autocommit back on after the statements' calls: " + firstState(SQL_HANDLE_DBC, dbc[c]));

    // The round of frees: every statement waits on the server. The calls
    // take the connection's lock in turn: a statement's call that queues up
    // after the free (statement 0.0) or the disconnect (connection 1) is in
    // flight when the free gets the lock, and the free is refused (HY010).
    std::vector<std::thread> waiting;
    std::vector<SQLRETURN> outcome(kConnections * kStatements, SQL_ERROR);
    std::vector<std::string> outcomeState(kConnections * kStatements);
    // The first call of each connection holds the lock while the free waits
    // for it. Its text writes a mark before it waits, which the main thread
    // reads on a connection of its own: only then is the call surely inside
    // the driver, holding the lock (its request is on the server), and the
    // free or the disconnect goes. (A thread may stall for long between
    // marking its start and its call: a free or disconnect that went before
    // the call took the lock would go through at once, and a call after it
    // would be a call on a freed handle, the harness's fault, not the
    // driver's.) A later call is made only once its connection's mark is in,
    // early in the first call's wait, and while the free or the disconnect
    // it races has not come back. The margins are wide for a loaded machine,
    // where a thread may stall for a second between its check and its call.
    using Clock = std::chrono::steady_clock;
    constexpr auto kHold = std::chrono::milliseconds(2500);
    constexpr auto kLateCallBound = std::chrono::milliseconds(700);
    constexpr int kMark = 1000000000;   // fzlog's values of the marks: kMark + connection
    std::atomic<bool> holding[kConnections] = {false, false};
    std::atomic<Clock::rep> began[kConnections] = {0, 0};
    std::atomic<bool> marked[kConnections] = {false, false};   // the first call's mark was read
    std::atomic<bool> raceBack[kConnections] = {false, false};  // the free, the disconnect came back
    // A call that answered SQL_ERROR has its records read after it came
    // back, when the free or the disconnect it raced may already have freed
    // its handle: the records are read, and the handle freed, each under its
    // connection's lock of the harness, and not at all once the handle is
    // gone (reading them then would be the harness's use of a freed handle).
    std::mutex freeLock[kConnections];
    bool handleGone[kConnections] = {false, false};  // statement 0.0 freed; connection 1 disconnected
    const std::string kFreedAfterTheCall = "(no records read: the handle was freed after the call)";
    // On some seeds a connection's first call runs asynchronously, polled
    // to its end by its thread: the disconnect (refused, HY010, while it
    // executes) and the fork (whose child polls it: 08S01) meet an
    // asynchronous execution instead of a call holding the lock. Nothing
    // then holds connection 0's lock, so that its free goes at once, and
    // statement 0.0 makes no call after it.
    const bool asyncFirst[kConnections] = {((seed >> 1) & 1) != 0, ((seed >> 2) & 1) != 0};
    const auto runWait = [&](SQLHSTMT h, std::u16string& text, bool async) {
        if (!async)
            return api.ExecDirectW(h, arg(text), SQL_NTS);
        api.SetStmtAttrW(h, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
        SQLRETURN rc = api.ExecDirectW(h, arg(text), SQL_NTS);
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (rc == SQL_STILL_EXECUTING && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            rc = api.ExecDirectW(h, arg(text), SQL_NTS);
        }
        if (rc == SQL_STILL_EXECUTING) {
            fault("an asynchronous wait beside the frees still ran after 60 s");
        } else if (!SQL_SUCCEEDED(api.SetStmtAttrW(h, SQL_ATTR_ASYNC_ENABLE,
                                                   reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0))) {
            fault("asynchronous execution switched off after a wait beside the frees: " +
                  firstState(SQL_HANDLE_STMT, h));
        }
        return rc;
    };
    // (Without a count of its own, the mark's insert is no result: the call
    // reads on to the end of the wait.)
    const std::string hold = "set nocount on insert into fzlog values ({mark}) set nocount off waitfor delay '00:00:0" +
                             std::to_string(kHold.count() / 1000) + "." + std::to_string(kHold.count() % 1000 + 1000).substr(1) + "'";
    auto wait = [&](int c, int k) {
        waiting.emplace_back([&, c, k] {
            const bool first = k == (c == 0 ? 1 : 0);
            std::string sql = "waitfor delay '00:00:00.400'";
            if (first)
                sql = hold.substr(0, hold.find("{mark}")) + std::to_string(kMark + c) + hold.substr(hold.find("{mark}") + 6);
            std::u16string text = wide(sql);
            if (first) {
                began[c].store(Clock::now().time_since_epoch().count());
                holding[c].store(true);
            } else if (!marked[c].load() || !holding[c].load() || raceBack[c].load() ||
                       (c == 0 && k == 0 && asyncFirst[0]) ||
                       Clock::now() - Clock::time_point(Clock::duration(began[c].load())) > kLateCallBound) {
                outcome[c * kStatements + k] = SQL_SUCCESS;
                return;
            }
            outcome[c * kStatements + k] = runWait(stmt[c][k], text, first && asyncFirst[c]);
            if (outcome[c * kStatements + k] == SQL_ERROR) {
                std::lock_guard<std::mutex> guard(freeLock[c]);
                const bool gone = handleGone[c] && (c == 1 || k == 0);
                outcomeState[c * kStatements + k] = gone ? kFreedAfterTheCall : firstState(SQL_HANDLE_STMT, stmt[c][k]);
            }
            if (first)
                holding[c].store(false);
        });
    };
    static_assert(kLateCallBound < kHold / 2);
    // The marks are read on the reference connection (a session of its own).
    SQLHSTMT look = SQL_NULL_HSTMT;
    api.AllocHandle(SQL_HANDLE_STMT, alone[1], &look);
    const auto runLook = [&](const std::string& sql, SQLINTEGER* count) {
        std::u16string q = wide(sql);
        SQLLEN indicator = 0;
        const bool ran = SQL_SUCCEEDED(api.ExecDirectW(look, arg(q), SQL_NTS)) &&
                         (count == nullptr || (SQL_SUCCEEDED(api.Fetch(look)) &&
                                               SQL_SUCCEEDED(api.GetData(look, 1, SQL_C_SLONG, count, 0, &indicator))));
        api.FreeStmt(look, SQL_CLOSE);
        return ran;
    };
    runLook("delete from fzlog where v >= " + std::to_string(kMark), nullptr);
    wait(0, 1);
    wait(1, 0);
    SQLRETURN freed = SQL_ERROR;
    SQLRETURN disconnected = SQL_ERROR;
    std::string disconnectState;
    // Each goes once its connection's first call is in (under a thread
    // model whose lock the connections share, connection 1's first call
    // waits for connection 0's).
    const auto awaitMark = [&](int c) {
        while (!marked[c].load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::thread freeing([&] {
        awaitMark(0);
        {
            std::lock_guard<std::mutex> guard(freeLock[0]);
            freed = api.FreeHandle(SQL_HANDLE_STMT, stmt[0][0]);
            handleGone[0] = freed == SQL_SUCCESS;
        }
        raceBack[0].store(true);
    });
    std::thread disconnecting([&] {
        awaitMark(1);
        {
            std::lock_guard<std::mutex> guard(freeLock[1]);
            disconnected = api.Disconnect(dbc[1]);
            if (disconnected == SQL_ERROR)
                disconnectState = stateOnly(SQL_HANDLE_DBC, dbc[1]);
            handleGone[1] = SQL_SUCCEEDED(disconnected);
        }
        raceBack[1].store(true);
    });
    // A connection's later calls come a little after its free or disconnect
    // went, so that they queue behind it.
    const auto lookUntil = Clock::now() + std::chrono::seconds(60);
    Clock::time_point laterAt[kConnections] = {};
    for (int left = kConnections; left > 0;) {
        for (int c = 0; c < kConnections; ++c) {
            if (!marked[c].load()) {
                // (A look that failed is tried again.)
                SQLINTEGER count = 0;
                const bool in =
                    runLook("select count(*) from fzlog where v = " + std::to_string(kMark + c), &count) && count > 0;
                if (!in && Clock::now() < lookUntil)
                    continue;
                if (!in)
                    fault("the first wait beside the frees on connection " + std::to_string(c) +
                          " did not reach the server in 60 s");
                marked[c].store(true);
                laterAt[c] = Clock::now() + std::chrono::milliseconds(100);
            }
            if (laterAt[c] != Clock::time_point() && Clock::now() >= laterAt[c]) {
                laterAt[c] = Clock::time_point();
                --left;
                wait(c, c == 0 ? 0 : 1);
                wait(c, 2);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    freeing.join();
    disconnecting.join();
    // The fork comes while the other calls wait on the server (a child forked
    // while another thread is inside malloc may hang in the address
    // sanitizer's allocator or stack depot itself): from the main thread, or (odd seeds)
    // from a thread of its own.
    int child = 0;
    std::string childWhere;
    std::string childInSanitizer;
    if (seed % 2 == 0) {
        child = forkChild(env, stmt[0][1], &childWhere, &childInSanitizer);
    } else {
        std::thread forking([&] { child = forkChild(env, stmt[0][1], &childWhere, &childInSanitizer); });
        forking.join();
    }
    for (std::thread& t : waiting)
        t.join();
    runLook("delete from fzlog where v >= " + std::to_string(kMark), nullptr);
    api.FreeHandle(SQL_HANDLE_STMT, look);
    // Beside another statement's asynchronous execution a statement's
    // request is refused (its reply holds the session until the polls
    // have read it).
    // (A refused call whose handle was freed before its records could be
    // read is taken as that refusal when its connection's first call ran
    // asynchronously: the free or the disconnect went once the execution
    // ended.)
    const auto besideAsync = [&](int i) {
        return asyncFirst[i / kStatements] && outcome[i] == SQL_ERROR &&
               (outcomeState[i].find("asynchronous call under way") != std::string::npos ||
                outcomeState[i] == kFreedAfterTheCall);
    };
    for (int i = 0; i < kConnections * kStatements; ++i)
        if (outcome[i] != SQL_SUCCESS && outcome[i] != SQL_NO_DATA && !besideAsync(i))
            fault("a wait beside the frees (statement " + std::to_string(i / kStatements) + "." +
                  std::to_string(i % kStatements) + ") answered " + std::to_string(outcome[i]) + " " +
                  outcomeState[i]);
    // (The refused free's record is cleared by the waiting call's entry.)
    if (freed == SQL_ERROR && !SQL_SUCCEEDED(outcome[0]))
        fault("SQLFreeHandle was refused, and the waiting call failed too");
    if (disconnected == SQL_ERROR && disconnectState != "HY010")
        fault("SQLDisconnect beside waiting calls answered " + disconnectState);
    if (child != 0 && !childInSanitizer.empty())
        std::printf("callseq: threaded seed %llu: the forked child hung in a lock of %s, not in the driver; %s\n",
                    static_cast<unsigned long long>(seed), childInSanitizer.c_str(), childWhere.c_str());
    else if (child != 0)
        fault((child == -1 || child == 128 + SIGALRM ? "the forked child hung" : "the forked child failed: " +
                                                                                   std::to_string(child)) +
              "; " + childWhere);
    if (freed == SQL_ERROR)
        api.FreeHandle(SQL_HANDLE_STMT, stmt[0][0]);
    // Data at execution beside a free and a disconnect from another thread:
    // statement 0.2 waits for data (a piece given) when another thread frees
    // it, then 0.1 when another thread disconnects connection 0. Each is
    // refused (HY010, with its record: the execution waits for data) or goes
    // (the statement, or the connection's statements, freed); a statement
    // left waits for data still and, its data given, reads as its text with
    // its value bound alone. (Each call of the other thread is over before
    // the waiting statement's next: no call meets a freed handle.)
    bool lastDisconnected = false;
    const auto beside = [&](SQLHSTMT h, const char* what, const std::function<SQLRETURN()>& call) {
        char token = 0;
        SQLLEN atExec = SQL_DATA_AT_EXEC;
        std::u16string text = wide("select ?");
        const std::string value = "fzd" + std::to_string(seed % 1000);
        api.BindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 255, 0, &token, 0, &atExec);
        SQLPOINTER asked = nullptr;
        SQLRETURN rc = api.ExecDirectW(h, arg(text), SQL_NTS);
        if (rc == SQL_NEED_DATA)
            rc = api.ParamData(h, &asked);
        if (rc == SQL_NEED_DATA)
            rc = api.PutData(h, const_cast<char*>(value.data()), 2);
        if (rc != SQL_SUCCESS) {
            fault(std::string("data at execution before ") + what + ": " + std::to_string(rc) + " " +
                  firstState(SQL_HANDLE_STMT, h));
            api.Cancel(h);
            api.FreeStmt(h, SQL_RESET_PARAMS);
            return false;
        }
        SQLRETURN refused = SQL_SUCCESS;
        SQLSMALLINT type = SQL_HANDLE_STMT;
        SQLHANDLE handle = h;
        std::thread other([&] {
            refused = call();
            if (std::strcmp(what, "SQLDisconnect") == 0) {
                type = SQL_HANDLE_DBC;
                handle = dbc[0];
            }
        });
        other.join();
        if (verbose)
            std::printf("callseq: threaded seed %llu: %s beside a statement waiting for data answered %d %s\n",
                        static_cast<unsigned long long>(seed), what, refused,
                        refused == SQL_ERROR ? firstState(type, handle).c_str() : "");
        if (refused == SQL_SUCCESS)
            return true;
        const std::string state = refused == SQL_ERROR ? stateOnly(type, handle) : "";
        if (refused != SQL_ERROR || state != "HY010")
            fault(std::string(what) + " of a statement waiting for data answered " + std::to_string(refused) + " " +
                  firstState(type, handle) + " where it is HY010 or goes");
        rc = api.PutData(h, const_cast<char*>(value.data() + 2), static_cast<SQLLEN>(value.size() - 2));
        if (rc == SQL_SUCCESS)
            rc = api.ParamData(h, nullptr);
        const std::vector<std::string> values = {value};
        const Walk w = reference(alone[0], "select ?", false, nullptr, -1, &values);
        std::string failed;
        const std::string got = SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(api.Fetch(h)) ? readRow(h, 1, 7, &failed) : "";
        if (rc != w.first || w.results.empty() || w.results[0].rows.empty() || got != w.results[0].rows[0])
            fault(std::string("data at execution after a refused ") + what + ": " + std::to_string(rc) + " " +
                  firstState(SQL_HANDLE_STMT, h) + ", row " + got + " where alone " +
                  (w.results.empty() || w.results[0].rows.empty() ? std::string("none") : w.results[0].rows[0]));
        api.FreeStmt(h, SQL_CLOSE);
        api.FreeStmt(h, SQL_RESET_PARAMS);
        return false;
    };
    const bool freedWaiting =
        beside(stmt[0][2], "SQLFreeHandle", [&] { return api.FreeHandle(SQL_HANDLE_STMT, stmt[0][2]); });
    lastDisconnected = beside(stmt[0][1], "SQLDisconnect", [&] { return api.Disconnect(dbc[0]); });
    if (!lastDisconnected) {
        for (int k = 1; k < kStatements; ++k)
            if (k != 2 || !freedWaiting)
                api.FreeHandle(SQL_HANDLE_STMT, stmt[0][k]);
    }
    if (disconnected == SQL_ERROR) {
        if (api.Disconnect(dbc[1]) != SQL_SUCCESS)
            fault("the second SQLDisconnect failed: " + firstState(SQL_HANDLE_DBC, dbc[1]));
    }
    // (Autocommit is on again: no transaction of the driver's is open.)
    if (!lastDisconnected && api.Disconnect(dbc[0]) != SQL_SUCCESS)
        fault("the last SQLDisconnect failed: " + firstState(SQL_HANDLE_DBC, dbc[0]));
    for (int c = 0; c < kConnections; ++c)
        api.FreeHandle(SQL_HANDLE_DBC, dbc[c]);
    if (verbose)
        std::printf("callseq: threaded seed %llu: %ld cancels, free %d, disconnect %d, %ld executions with data "
                    "at execution (%ld read to their results)\n",
                    static_cast<unsigned long long>(seed), cancels.load() / 2, freed, disconnected, atExecs.load(),
                    atExecsRead.load());
    if (verbose)
        for (const auto& [how, times] : atExecsLeft)
            std::printf("callseq: threaded seed %llu: data at execution left at %s: %ld\n",
                        static_cast<unsigned long long>(seed), how.c_str(), times);
    return faults.empty() ? 0 : 1;
}

// The items of a comma-separated list, empty ones left out.
std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> items;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at)
            items.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

} // namespace

int main(int argc, char** argv)
{
    Settings s;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--seed")
            s.seed = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--seeds")
            s.seeds = std::atoi(next().c_str());
        else if (a == "--seconds")
            s.seconds = std::atof(next().c_str());
        else if (a == "--steps")
            s.steps = std::atoi(next().c_str());
        else if (a == "--threads")
            s.threaded = true;
        else if (a == "--verbose")
            s.verbose = true;
        else if (a == "--seed-list") {
            for (const std::string& item : splitList(next()))
                s.seedList.push_back(std::strtoull(item.c_str(), nullptr, 10));
        } else if (a == "--no-minimise")
            s.minimise = false;
        else if (a == "--print")
            s.print = true;
        else if (a == "--dm")
            s.dm = true;
        else if (a == "--trace")
            s.trace = true;
        else if (a == "--grammar")
            s.grammar = std::atoi(next().c_str());
        else if (a == "--time-out")
            s.timeOut = std::strtoul(next().c_str(), nullptr, 10);
        else if (a == "--lock-wait")
            s.lockWaitMs = std::strtol(next().c_str(), nullptr, 10);
        else if (a == "--ack-delay")
            s.ackDelayMs = std::strtol(next().c_str(), nullptr, 10);
        else if (a == "--thread-models")
            s.threadModels = true;
        else if (a == "--fork-storm")
            s.forkStorm = std::atof(next().c_str());
        else if (a == "--all-shapes")
            s.skip.clear();
        else if (a == "--skip") {
            s.skip.clear();
            for (const std::string& item : splitList(next()))
                s.skip.insert(item);
        } else {
            std::fprintf(stderr, "callseq: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (s.dm && s.threaded) {
        std::fprintf(stderr, "callseq: the threaded mode calls the driver itself, not through the Driver Manager\n");
        return 2;
    }
    // Through the Driver Manager: its library, the driver registered by name
    // in an odbcinst.ini of the run's own.
    std::unique_ptr<OdbcIniFixture> ini;
    if (s.dm)
        ini = std::make_unique<OdbcIniFixture>();
    if (!loadDriver(s.dm ? std::string("libodbc.so.2") : OdbcIniFixture::defaultDriverPath()))
        return 2;
    if (s.trace)
        traceCalls();
    if (s.threaded)
        recordCalls();
    if (!s.threaded && s.timeOut > 0)
        g_timeOut = s.timeOut;
    TestServer server;
    std::string why;
    // WDASE_CALLSEQ_SERVER_LOG names a file for the server's log of requests.
    std::vector<std::string> serverArgs;
    if (const char* log = std::getenv("WDASE_CALLSEQ_SERVER_LOG"); log != nullptr && *log != 0)
        serverArgs = {"--log", log};
    if (s.lockWaitMs > 0) {
        serverArgs.push_back("--lock-wait-ms");
        serverArgs.push_back(std::to_string(s.lockWaitMs));
    }
    if (s.ackDelayMs > 0) {
        serverArgs.push_back("--ack-delay-ms");
        serverArgs.push_back(std::to_string(s.ackDelayMs));
    }
    if (!server.start(serverArgs, &why)) {
        std::fprintf(stderr, "callseq: the test server did not start: %s\n", why.c_str());
        return 2;
    }
    g_connect = "NetworkAddress=127.0.0.1," + std::to_string(server.port()) + ";UID=sa;PWD=";
    // The fourth grammar's SQLGetInfo(SQL_USER_NAME) asks the server.
    if (!s.threaded && s.grammar >= 4)
        g_connect += ";SelectUserName=1";
    if (s.dm)
        g_connect = std::string("DRIVER={") + OdbcIniFixture::kDriverName + "};" + g_connect;
    SQLHENV env = SQL_NULL_HENV;
    api.AllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC reference[2] = {connect(env, 0), connect(env, 1)};
    if (reference[0] == SQL_NULL_HDBC || reference[1] == SQL_NULL_HDBC || !setUp(reference[1]))
        return 2;
    {
        SQLWCHAR name[128] = {};
        SQLSMALLINT length = 0;
        api.GetInfoW(reference[1], SQL_DATABASE_NAME, name, sizeof name, &length);
        g_database = narrowOf(name, length);
        std::memset(name, 0, sizeof name);
        api.GetInfoW(reference[1], SQL_USER_NAME, name, sizeof name, &length);
        g_userName = narrowOf(name, length);
    }

    if (s.forkStorm > 0) {
        const int storm = forkStorm(env, s.forkStorm, s.verbose);
        api.Disconnect(reference[0]);
        api.Disconnect(reference[1]);
        server.stop();
        return storm == 0 ? 0 : 1;
    }
    int passed = 0;
    int failed = 0;
    const auto start = std::chrono::steady_clock::now();
    auto more = [&](int done) {
        if (s.seconds > 0)
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < s.seconds;
        return done < (s.seedList.empty() ? s.seeds : static_cast<int>(s.seedList.size()));
    };
    for (int n = 0; more(n); ++n) {
        const auto began = std::chrono::steady_clock::now();
        const uint64_t seed = s.seedList.empty() ? s.seed + static_cast<uint64_t>(n) : s.seedList[n];
        std::string fault;
        if (s.threaded) {
            if (callseqThreaded(env, seed, 6, s.verbose, s.threadModels, reference) != 0)
                fault = "threaded seed " + std::to_string(seed);
        } else {
            std::mt19937 r(static_cast<uint32_t>(seed * 2654435761u + 17));
            const int methods = static_cast<int>(r() % 4);
            Run run(s, env, reference);
            std::vector<Step> steps = run.generate(r, methods);
            if (s.print)
                printReproduction(steps, methods, s, "seed " + std::to_string(seed) + ", as generated");
            fault = run.play(steps, methods);
            if (!fault.empty()) {
                std::printf("callseq: seed %llu fails: %s\n", static_cast<unsigned long long>(seed), fault.c_str());
                std::vector<Step> shortest = s.minimise ? minimise(run, steps, methods, &fault) : steps;
                std::printf("callseq: seed %llu, %zu of %zu calls still fail: %s\n",
                            static_cast<unsigned long long>(seed), shortest.size(), steps.size(), fault.c_str());
                printReproduction(shortest, methods, s, fault);
            }
        }
        if (fault.empty())
            ++passed;
        else
            ++failed;
        if (s.verbose)
            std::printf("seed %llu: %s (%.1f s)\n", static_cast<unsigned long long>(seed), fault.empty() ? "ok" : fault.c_str(),
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    api.Disconnect(reference[0]);
    api.Disconnect(reference[1]);
    api.FreeHandle(SQL_HANDLE_DBC, reference[0]);
    api.FreeHandle(SQL_HANDLE_DBC, reference[1]);
    api.FreeHandle(SQL_HANDLE_ENV, env);
    server.stop();
    if (s.verbose)
        std::printf("callseq: played %ld asynchronous executions, %ld cut by their time-out, %ld rowset fetches, "
                    "%ld changes of the current catalog, %ld fetches read as SQL_C_WCHAR\n",
                    g_played[0].load(), g_played[1].load(), g_played[2].load(), g_played[3].load(),
                    g_played[4].load());
    if (s.verbose)
        std::printf("callseq: played %ld calls with bound output parameters (%ld read to their end), %ld fetches "
                    "read as SQL_C_BINARY, %ld catalog functions\n",
                    g_played[5].load(), g_played[7].load(), g_played[6].load(), g_played[8].load());
    if (s.verbose)
        std::printf("callseq: played %ld SQLGetInfo(SQL_USER_NAME); %ld results closed by an end of the transaction, "
                    "%ld kept across one\n",
                    g_played[9].load(), g_played[10].load(), g_played[11].load());
    if (s.verbose && s.grammar >= 5)
        std::printf("callseq: played %ld fetches into kept bindings, %ld SQLGetData steps on a row, %ld descriptor "
                    "calls, %ld executions with data at execution (%ld calls between two pieces)\n",
                    g_played[12].load(), g_played[13].load(), g_played[14].load(), g_played[15].load(),
                    g_played[16].load());
    if (s.verbose)
        std::printf("callseq: %ld connections of the sequences could not be disconnected at their end\n",
                    g_undisconnected.load());
    std::printf("callseq: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
