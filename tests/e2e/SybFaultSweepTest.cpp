// The connection cut at every point of a conversation, through the unixODBC
// Driver Manager: a proxy between the driver and the test server passes the
// server's reply packets on and closes the connection after packet k, or
// after byte k of the packet that follows, for every k of a login, a query
// with rows, a procedure call, a server-cursor fetch and a bulk load, and
// of a query and a cursor fetch under failover to an alternate server.
// Every case ends with the whole answer or with a clean link-failure
// diagnostic (08S01, 08001 for a login; the failover notice 40001 where an
// alternate server takes over), within the time-outs, never with rows
// silently missing; the next connection works. WDASE_FULL_SWEEP=1 cuts
// after every byte of every packet; the suite samples the bytes around the
// header.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TdsProxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 300;
constexpr int kBulkRows = 200;

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

TdsProxy& proxy()
{
    static TdsProxy* p = startSuiteProxy(server().port());
    return *p;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        const std::string direct = "NetworkAddress = 127.0.0.1," + std::to_string(server().port());
        const std::string cut = "NetworkAddress = 127.0.0.1," + std::to_string(proxy().port());
        f->addDataSource("sweepdirect", {direct, "SelectMethod = 1"});
        f->addDataSource("sweep", {cut, "SelectMethod = 1", "LoginTimeout = 5", "QueryTimeout = 10"});
        f->addDataSource("sweepcursor", {cut, "SelectMethod = 0", "LoginTimeout = 5", "QueryTimeout = 10"});
        f->addDataSource("sweepbulk", {cut, "EnableBulkLoad = 1", "LoginTimeout = 5", "QueryTimeout = 10"});
        // The alternate server is the test server itself, reached directly:
        // the cut link fails over to it and the statement goes on there.
        const std::string alternate =
            "AlternateServers = (NetworkAddress=\"127.0.0.1," + std::to_string(server().port()) + "\")";
        for (const char* method : {"1", "0"})
            f->addDataSource(std::string("sweepfailover") + method,
                             {cut, alternate, "FailoverMode = 2", std::string("SelectMethod = ") + method,
                              "LoginTimeout = 5", "QueryTimeout = 10"});
        return f;
    }();
    return *ini;
}

// How one case ended.
struct Outcome {
    bool complete = false;       // every row and value came, the calls succeeded
    std::string state;           // the first failing call's SQLSTATE
    std::string where;           // and the call
    int rows = 0;                // rows read before the end
};

// The table and procedure the cases read, made once through a direct
// connection.
void makeData()
{
    static bool made = false;
    if (made)
        return;
    OdbcHandles h;
    ASSERT_TRUE(h.connectDsn("sweepdirect", "sa", "")) << h.error();
    h.stmt = h.newStatement();
    for (const std::string& sql :
         {std::string("create table sweep_rows (a int, b varchar(40))"),
          std::string("create table sweep_bulk (a int not null, b varchar(40) null)"),
          std::string("create procedure sweep_proc @n int as select a, b from sweep_rows where a < @n order by a "
                      "return 7")}) {
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) << sql << h.stmtState();
        SQLFreeStmt(h.stmt, SQL_CLOSE);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0)));
    for (int i = 0; i < kRows; ++i) {
        const std::string sql = "insert into sweep_rows values (" + std::to_string(i) + ", 'row " +
                                std::to_string(i) + " of the sweep table')";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(h.stmt, sql))) << h.stmtState();
        SQLFreeStmt(h.stmt, SQL_CLOSE);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT)));
    made = true;
}

std::string expectedB(int a)
{
    return "row " + std::to_string(a) + " of the sweep table";
}

// Reads the open result: rows a = 0, 1, ... with their b, until the end or
// a failure, which is recorded.
bool readRows(SQLHSTMT s, int want, Outcome& o)
{
    for (;;) {
        SQLRETURN rc = SQLFetch(s);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            o.state = OdbcHandles::state(SQL_HANDLE_STMT, s);
            o.where = "SQLFetch";
            return false;
        }
        SQLINTEGER a = -1;
        char b[64] = {};
        SQLLEN ai = 0, bi = 0;
        if (!SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &a, 0, &ai)) ||
            !SQL_SUCCEEDED(SQLGetData(s, 2, SQL_C_CHAR, b, sizeof b, &bi))) {
            o.state = OdbcHandles::state(SQL_HANDLE_STMT, s);
            o.where = "SQLGetData";
            return false;
        }
        EXPECT_EQ(a, o.rows) << "a row out of order or lost";
        EXPECT_EQ(std::string(b), expectedB(o.rows));
        ++o.rows;
    }
    // The end of the rows: they must all be there.
    EXPECT_EQ(o.rows, want) << "rows silently missing";
    return o.rows == want;
}

enum class Kind { Login, Query, Procedure, Cursor, Bulk, FailoverQuery, FailoverCursor };

const char* markerOf(Kind k)
{
    switch (k) {
    case Kind::Login: return "";
    case Kind::Query: return "sweep-query";
    case Kind::Procedure: return "sweep_proc";
    case Kind::Cursor: return "sweep-cursor";
    case Kind::Bulk: return "sweep_bulk";
    case Kind::FailoverQuery: return "sweep-failover-query";
    case Kind::FailoverCursor: return "sweep-failover-cursor";
    }
    return "";
}

const char* dataSourceOf(Kind k)
{
    switch (k) {
    case Kind::Cursor: return "sweepcursor";
    case Kind::Bulk: return "sweepbulk";
    case Kind::FailoverQuery: return "sweepfailover1";
    case Kind::FailoverCursor: return "sweepfailover0";
    default: return "sweep";
    }
}

bool failsOver(Kind k)
{
    return k == Kind::FailoverQuery || k == Kind::FailoverCursor;
}

// A direct connection, kept for the program, that empties the bulk table
// before a load and reads it back after.
OdbcHandles& direct()
{
    static OdbcHandles* h = [] {
        auto* d = new OdbcHandles;
        EXPECT_TRUE(d->connectDsn("sweepdirect", "sa", "")) << d->error();
        d->stmt = d->newStatement();
        return d;
    }();
    return *h;
}

// "count|sum of a|sum of the lengths of b" of the bulk table.
std::string bulkSummary()
{
    OdbcHandles& d = direct();
    std::string out;
    if (SQL_SUCCEEDED(OdbcHandles::execDirect(d.stmt, "select count(*), sum(a), sum(char_length(b)) from sweep_bulk")) &&
        SQL_SUCCEEDED(SQLFetch(d.stmt))) {
        SQLINTEGER v[3] = {};
        for (SQLUSMALLINT c = 1; c <= 3; ++c)
            SQLGetData(d.stmt, c, SQL_C_SLONG, &v[c - 1], 0, nullptr);
        out = std::to_string(v[0]) + "|" + std::to_string(v[1]) + "|" + std::to_string(v[2]);
    }
    SQLFreeStmt(d.stmt, SQL_CLOSE);
    return out;
}

std::string expectedBulkSummary()
{
    long sum = 0, lengths = 0;
    for (int i = 0; i < kBulkRows; ++i) {
        sum += i;
        lengths += static_cast<long>(expectedB(i).size());
    }
    return std::to_string(kBulkRows) + "|" + std::to_string(sum) + "|" + std::to_string(lengths);
}

// A parameter array of kBulkRows rows into sweep_bulk, which the driver
// sends as a bulk load. Complete only when the call succeeded and the
// server holds every row.
bool loadBulk(SQLHSTMT s, Outcome& o)
{
    OdbcHandles::execDirect(direct().stmt, "delete from sweep_bulk");
    SQLFreeStmt(direct().stmt, SQL_CLOSE);
    static SQLINTEGER a[kBulkRows];
    static char b[kBulkRows][41];
    static SQLLEN al[kBulkRows], bl[kBulkRows];
    for (int i = 0; i < kBulkRows; ++i) {
        a[i] = i;
        const std::string text = expectedB(i);
        std::snprintf(b[i], sizeof b[i], "%s", text.c_str());
        al[i] = 0;
        bl[i] = SQL_NTS;
    }
    SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kBulkRows)), 0);
    SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, a, 0, al);
    SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, b, sizeof b[0], bl);
    if (!SQL_SUCCEEDED(OdbcHandles::execDirect(s, "insert into sweep_bulk values (?, ?)"))) {
        o.state = OdbcHandles::state(SQL_HANDLE_STMT, s);
        o.where = "SQLExecDirect";
        return false;
    }
    o.rows = kBulkRows;
    EXPECT_EQ(bulkSummary(), expectedBulkSummary()) << "a bulk load reported whole lost rows";
    return true;
}

Outcome runCase(Kind kind)
{
    Outcome o;
    OdbcHandles h;
    const std::string dsn = dataSourceOf(kind);
    if (!h.openEnvironment() || !h.driverConnect("DSN=" + dsn + ";UID=sa;PWD=")) {
        o.state = OdbcHandles::state(SQL_HANDLE_DBC, h.dbc);
        o.where = "SQLDriverConnect";
        return o;
    }
    SQLHSTMT s = h.newStatement();
    auto failed = [&](const char* where) {
        o.state = OdbcHandles::state(SQL_HANDLE_STMT, s);
        o.where = where;
        return o;
    };
    switch (kind) {
    case Kind::Login:
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select 1")))
            return failed("SQLExecDirect");
        {
            SQLINTEGER one = 0;
            if (!SQL_SUCCEEDED(SQLFetch(s)) || !SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &one, 0, nullptr)))
                return failed("SQLFetch");
            EXPECT_EQ(one, 1);
        }
        break;
    case Kind::Query:
    case Kind::Cursor:
    case Kind::FailoverQuery:
    case Kind::FailoverCursor: {
        const std::string sql = std::string("select a, b from sweep_rows order by a /* ") + markerOf(kind) + " */";
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(s, sql)))
            return failed("SQLExecDirect");
        if (!readRows(s, kRows, o))
            return o;
        break;
    }
    case Kind::Procedure: {
        SQLINTEGER status = -1, n = 40;
        SQLLEN si = 0, ni = 0;
        SQLBindParameter(s, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status, 0, &si);
        SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &ni);
        if (!SQL_SUCCEEDED(OdbcHandles::execDirect(s, "{? = call sweep_proc(?)}")))
            return failed("SQLExecDirect");
        if (!readRows(s, 40, o))
            return o;
        SQLRETURN rc = SQLMoreResults(s);
        while (SQL_SUCCEEDED(rc))
            rc = SQLMoreResults(s);
        if (rc != SQL_NO_DATA)
            return failed("SQLMoreResults");
        EXPECT_EQ(status, 7) << "the return status was lost";
        break;
    }
    case Kind::Bulk:
        if (!loadBulk(s, o))
            return o;
        break;
    }
    SQLFreeStmt(s, SQL_CLOSE);
    o.complete = true;
    return o;
}

class SybFaultSweep : public ServerSuiteTest<server, configuration, ::testing::TestWithParam<Kind>> {
protected:
    static void TearDownTestSuite()
    {
        delete &direct();
        delete &configuration();
        delete &proxy();
        delete &server();
    }
    void SetUp() override
    {
        checkSuite();
        if (!HasFatalFailure())
            makeData();
    }
};

TEST_P(SybFaultSweep, EveryCutEndsWithTheWholeAnswerOrALinkFailure)
{
    const Kind kind = GetParam();
    // The conversation uncut: how many server packets follow the arming.
    proxy().setCut(1L << 30, 0, markerOf(kind));
    Outcome whole = runCase(kind);
    ASSERT_TRUE(whole.complete) << whole.where << " " << whole.state;
    const long packets = proxy().packetsAfterArming();
    ASSERT_GT(packets, 0);

    const bool full = std::getenv("WDASE_FULL_SWEEP") != nullptr;
    std::vector<long> offsets = {0, 1, 2, 4, 7, 8, 9, 12, 100, 511};
    if (full)
        for (long b = 0; b < 4096; ++b)
            offsets.push_back(b);
    std::set<std::string> states;
    int cases = 0;
    for (long k = 0; k < packets; ++k) {
        for (long b : std::set<long>(offsets.begin(), offsets.end())) {
            proxy().setCut(k, b, markerOf(kind));
            auto started = std::chrono::steady_clock::now();
            Outcome o = runCase(kind);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const std::string what = "cut after packet " + std::to_string(k) + " byte " + std::to_string(b) +
                                     ": " + o.where + " " + o.state;
            ++cases;
            // A time-out means the driver waited on a dead link.
            EXPECT_LT(seconds, 4.0) << what;
            if (!proxy().cutHappened()) {
                // The cut fell past the end of the packet's reply: the answer is whole.
                EXPECT_TRUE(o.complete) << what;
                continue;
            }
            if (o.complete)
                continue;   // the cut fell after the last byte the driver needed
            states.insert(o.state);
            if (kind == Kind::Login && o.where == "SQLDriverConnect")
                EXPECT_TRUE(o.state == "08001" || o.state == "08S01") << what;
            else if (failsOver(kind))
                EXPECT_TRUE(o.state == "40001" || o.state == "08S01") << what;
            else
                EXPECT_EQ(o.state, "08S01") << what;
        }
    }
    // The link works again afterwards.
    proxy().setCut(-1, 0);
    EXPECT_TRUE(runCase(kind).complete);
    std::string seen;
    for (const std::string& s : states)
        seen += s + " ";
    std::printf("%d cuts over %ld packets; states: %s\n", cases, packets, seen.c_str());
}

std::string kindName(const ::testing::TestParamInfo<Kind>& info)
{
    static const char* const names[] = {"Login", "Query", "Procedure", "Cursor", "Bulk", "FailoverQuery",
                                        "FailoverCursor"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Conversations, SybFaultSweep,
                         ::testing::Values(Kind::Login, Kind::Query, Kind::Procedure, Kind::Cursor, Kind::Bulk,
                                           Kind::FailoverQuery, Kind::FailoverCursor),
                         kindName);

} // namespace
