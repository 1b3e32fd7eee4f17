// Failover of an open statement through the unixODBC Driver Manager: the
// primary test server goes away while the application fetches, the driver
// reconnects to the alternate server, executes the SELECT again there, reads
// again the rows the application already had (their checksums must match)
// and the fetch goes on with the next row. A row that changed meanwhile
// ends the failover with the error the granularity asks for.
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// Rows enough that the cursor fetches them in several requests.
constexpr int kRows = 300;

std::string rowName(int i)
{
    std::string n = "row " + std::to_string(i) + " ";
    n.resize(90, 'x');
    return n;
}

// The table on a server; changedRow (when not 0) holds another value.
std::string writeInitScript(int changedRow)
{
    char name[] = "/tmp/failover-init-XXXXXX";
    int fd = mkstemp(name);
    std::string sql = "create table fo (id int not null primary key, name varchar(100) null)\n"
                      "create table fo2 (name varchar(10) not null, n int not null)\n";
    for (int i = 1; i <= kRows; ++i)
        sql += "insert into fo values (" + std::to_string(i) + ", '" + (i == changedRow ? "changed" : rowName(i)) +
               "')\n";
    if (fd >= 0) {
        (void)!write(fd, sql.data(), sql.size());
        close(fd);
    }
    return std::string(name);
}

struct FailoverCase {
    const char* name;
    const char* selectMethod;
    int changedRow;              // 0: the alternate holds the same rows
    const char* granularity;
    const char* failureState;    // null: the fetch goes on
    // Transactions: the application ends the lost transaction by turning
    // autocommit on (else by SQLEndTran), after running a statement on the
    // alternate server inside it (else straight after the loss).
    bool endByAutocommit = false;
    bool workSince = false;
    const char* failoverMode = "2";
    // Prepared statements: another statement meets the loss first.
    bool otherMeetsTheLoss = false;
    // The primary waits this long before each reply (or each row), and at
    // its stop lets the request it serves meet the stop before its
    // connections are cut: the stop lands in the fetch the cursor sent
    // ahead, before its rows (or, 0.3 s on, among them).
    int primaryDelayMs = 0;
    int primaryRowDelayMs = 0;
};

// The two servers of a case, their scripts, its data sources and handles,
// all gone with the case.
struct FailoverPair {
    ~FailoverPair()
    {
        h.close();
        delete ini;
        delete alternate;
        delete primary;
        std::remove(primaryScript.c_str());
        std::remove(alternateScript.c_str());
    }

    // Starts the primary (with primaryArgs) and the alternate, whose table
    // has changedRow changed (0: none), writes a data source of its own
    // (the Driver Manager keeps what it read) naming both, with settings,
    // and connects to it.
    void startAndConnect(const std::vector<std::string>& primaryArgs, int changedRow, const std::string& name,
                         std::vector<std::string> settings)
    {
        primaryScript = writeInitScript(0);
        alternateScript = writeInitScript(changedRow);
        std::vector<std::string> args = {"--init", primaryScript};
        args.insert(args.end(), primaryArgs.begin(), primaryArgs.end());
        primary = startSuiteServer(args);
        alternate = startSuiteServer({"--init", alternateScript});
        ASSERT_TRUE(primary->running() && alternate->running());
        ini = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        static int made = 0;
        dsn = name + std::to_string(++made);
        settings.insert(settings.begin(),
                        {"NetworkAddress = 127.0.0.1," + std::to_string(primary->port()),
                         "AlternateServers = (NetworkAddress=\"127.0.0.1," + std::to_string(alternate->port()) + "\")"});
        ini->addDataSource(dsn, settings);
        ASSERT_TRUE(ini->ready());
        ASSERT_TRUE(h.openEnvironment()) << h.error();
        ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
    }

    std::string primaryScript;
    std::string alternateScript;
    TestServer* primary = nullptr;
    TestServer* alternate = nullptr;
    OdbcIniFixture* ini = nullptr;
    std::string dsn;
    OdbcHandles h;
};

class FailoverReplay : public ::testing::TestWithParam<FailoverCase>, protected FailoverPair {
protected:

    void start()
    {
        const FailoverCase& c = GetParam();
        std::vector<std::string> primaryArgs;
        if (c.primaryDelayMs > 0)
            primaryArgs.insert(primaryArgs.end(), {"--delay-ms", std::to_string(c.primaryDelayMs)});
        if (c.primaryRowDelayMs > 0)
            primaryArgs.insert(primaryArgs.end(), {"--row-delay-ms", std::to_string(c.primaryRowDelayMs)});
        if (c.primaryDelayMs > 0 || c.primaryRowDelayMs > 0)
            primaryArgs.insert(primaryArgs.end(), {"--stop-grace-ms", "3000"});
        startAndConnect(primaryArgs, c.changedRow, "failover",
                        {std::string("FailoverMode = ") + c.failoverMode,
                         std::string("FailoverGranularity = ") + c.granularity, c.selectMethod});
    }

    // Under granularity 2 a cursor that could not be brought back loses the
    // connection as a whole: the next statement meets a link failure rather
    // than the alternate server.
    void expectConnectionLostUnderAtomicGranularity()
    {
        if (std::string(GetParam().granularity) != "2")
            return;
        SQLHSTMT next = h.newStatement();
        EXPECT_EQ(OdbcHandles::execDirect(next, "select count(*) from fo"), SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, next), "08S01") << diagnostics(next);
    }

    static std::string diagnostics(SQLHSTMT s)
    {
        std::string out;
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, s))
            out += d.state + ":" + d.message + "|";
        return out;
    }
};

TEST_P(FailoverReplay, ThePrimaryGoesAwayMidFetch)
{
    const FailoverCase& c = GetParam();
    start();
    SQLHSTMT s = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select id, name from fo order by id"))) << diagnostics(s);
    SQLINTEGER id = 0;
    char name[101] = {};
    SQLLEN idLength = 0;
    SQLLEN nameLength = 0;
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
    for (int expected = 1; expected <= kRows; ++expected) {
        SCOPED_TRACE(expected);
        if (expected == 11) {
            if (c.primaryRowDelayMs > 0)
                usleep(300000);
            primary->stop();
        }
        SQLRETURN rc = SQLFetch(s);
        if (c.failureState != nullptr && rc == SQL_ERROR) {
            // The row read again on the alternate differs from the one the
            // application had: the cursor is not brought back.
            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), c.failureState) << diagnostics(s);
            EXPECT_GT(expected, 10);
            expectConnectionLostUnderAtomicGranularity();
            return;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "answered " << rc << " " << diagnostics(s);
        ASSERT_EQ(id, expected);
        ASSERT_EQ(std::string(name), rowName(expected));
    }
    ASSERT_EQ(c.failureState, nullptr) << "the changed row went unnoticed";
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA) << diagnostics(s);
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    // The connection now works on the alternate server.
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select count(*) from fo"))) << diagnostics(s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
    SQLINTEGER count = 0;
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, kRows);
}

// Server cursors: every fetch past the rows already read is a request, so
// the loss is met at the same row each time. (A direct result meets it
// wherever the socket buffers happened to end: FailoverDirect below.)
const FailoverCase kCases[] = {
    {"ServerCursor", "SelectMethod = 0", 0, "0", nullptr},
    {"ChangedRowClosesTheCursor", "SelectMethod = 0", 5, "0", "40003"},
    {"ChangedRowAtomicWithRepositioning", "SelectMethod = 0", 5, "2", "08S01"},
    {"ChangedRowWithoutIntegrityCheck", "SelectMethod = 0", 5, "3", nullptr},
    // The stop meets the fetch sent ahead for rows 51 to 100 before any of
    // its rows went, or among them: the rows go on from the alternate all
    // the same (the cut answer does not end the cursor).
    {"StoppedInTheFetchSentAhead", "SelectMethod = 0", 0, "0", nullptr, false, false, "2", false, 300},
    {"StoppedInTheFetchSentAheadChangedRow", "SelectMethod = 0", 5, "0", "40003", false, false, "2", false, 300},
    {"StoppedAmongTheRowsSentAhead", "SelectMethod = 0", 0, "0", nullptr, false, false, "2", false, 0, 20},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailoverReplay, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailoverCase>& i) { return std::string(i.param.name); });

// A direct result (SelectMethod=1): the server sends the rows as the client
// reads them, so the loss is met wherever the socket buffers ran out. The
// result is the table joined with itself (90,000 rows, about 9 MB), more
// than loopback buffers hold, so the loss is met mid-result whatever the
// buffering; the rows read go on from the alternate server in order.
class FailoverDirect : public FailoverReplay {};

TEST_P(FailoverDirect, ThePrimaryGoesAwayMidResult)
{
    start();
    // The isolation level set under autocommit holds on the alternate too.
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
              SQL_SUCCESS);
    SQLHSTMT s = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(
        OdbcHandles::execDirect(s, "select a.id, b.id, b.name from fo a, fo b order by a.id, b.id")))
        << diagnostics(s);
    SQLINTEGER a = 0;
    SQLINTEGER b = 0;
    char name[101] = {};
    SQLLEN lengths[3] = {};
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &a, 0, &lengths[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_SLONG, &b, 0, &lengths[1]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(s, 3, SQL_C_CHAR, name, sizeof name, &lengths[2]), SQL_SUCCESS);
    const int total = kRows * kRows;
    for (int p = 0; p < total; ++p) {
        if (p == 10)
            primary->stop();
        SQLRETURN rc = SQLFetch(s);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "row " << p + 1 << ": " << diagnostics(s);
        ASSERT_EQ(a, p / kRows + 1) << "row " << p + 1;
        ASSERT_EQ(b, p % kRows + 1) << "row " << p + 1;
        ASSERT_EQ(std::string(name), rowName(p % kRows + 1)) << "row " << p + 1;
    }
    EXPECT_EQ(SQLFetch(s), SQL_NO_DATA) << diagnostics(s);
    SQLFreeStmt(s, SQL_CLOSE);
    SQLFreeStmt(s, SQL_UNBIND);
    // The session is the alternate's: the primary is gone.
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select count(*) from fo"))) << diagnostics(s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
    SQLFreeStmt(s, SQL_CLOSE);
    SQLINTEGER level = -1;
    SQLLEN length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select @@isolation"))) << diagnostics(s);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &level, 0, &length), SQL_SUCCESS) << diagnostics(s);
    EXPECT_EQ(level, 3);
}

const FailoverCase kDirectCases[] = {{"DirectResult", "SelectMethod = 1", 0, "0", nullptr}};

INSTANTIATE_TEST_SUITE_P(Cases, FailoverDirect, ::testing::ValuesIn(kDirectCases),
                         [](const ::testing::TestParamInfo<FailoverCase>& i) { return std::string(i.param.name); });

// A static cursor, served by the client-side cache, stands on rows 11-15
// when the primary goes away; another statement meets the loss. The replay
// executes the cursor's SELECT again on the alternate, reaches the rowset
// again row by row (their checksums must match) and the cursor goes on from
// there. A changed row in that rowset closes the cursor (40003 under
// granularity 0); a changed row elsewhere does not matter.
class FailoverScroll : public FailoverReplay {};

TEST_P(FailoverScroll, AStaticCursorStandsWhereItStood)
{
    const FailoverCase& c = GetParam();
    start();
    SQLHSTMT s = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0)));
    SQLINTEGER ids[5] = {};
    SQLLEN idLengths[5] = {};
    SQLULEN fetched = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select id, name from fo order by id"))) << diagnostics(s);
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 11), SQL_SUCCESS) << diagnostics(s);
    ASSERT_EQ(ids[0], 11);
    primary->stop();
    // Another statement meets the loss; the connection fails over.
    SQLHSTMT other = h.newStatement();
    SQLRETURN rc = OdbcHandles::execDirect(other, "select count(*) from fo");
    if (!SQL_SUCCEEDED(rc))
        rc = OdbcHandles::execDirect(other, "select count(*) from fo");
    if (std::string(c.granularity) == "2" && c.failureState != nullptr) {
        // The cursor not brought back loses the connection as a whole, for
        // the call that met the loss too.
        ASSERT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, other), "08S01") << diagnostics(other);
    } else {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(other);
    }
    h.freeStatement(other);
    rc = SQLFetchScroll(s, SQL_FETCH_NEXT, 0);
    if (c.failureState != nullptr) {
        ASSERT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), c.failureState) << diagnostics(s);
        expectConnectionLostUnderAtomicGranularity();
        return;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(s);
    ASSERT_EQ(fetched, 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ids[i], 16 + i);
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_PRIOR, 0), SQL_SUCCESS) << diagnostics(s);
    EXPECT_EQ(ids[0], 11);
}

const FailoverCase kScrollCases[] = {
    {"SameRows", "SelectMethod = 1", 0, "0", nullptr},
    {"ARowOfTheRowsetChanged", "SelectMethod = 1", 13, "0", "40003"},
    {"ARowElsewhereChanged", "SelectMethod = 1", 100, "0", nullptr},
    {"ARowOfTheRowsetChangedAtomicWithRepositioning", "SelectMethod = 1", 13, "2", "08S01"},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailoverScroll, ::testing::ValuesIn(kScrollCases),
                         [](const ::testing::TestParamInfo<FailoverCase>& i) { return std::string(i.param.name); });

// A manual-commit transaction open when the primary goes away is lost with
// it. The statement that meets the loss reports it, naming the alternate
// server it reconnected to; the application's end of the transaction, a
// commit (SQLEndTran) or autocommit turned on, then fails with 40001 as a
// commit would: nothing of the transaction is on the alternate server, and
// what ran there inside it since is rolled back rather than committed as if
// it were the whole. The connection goes on with new transactions.
class FailoverTransaction : public FailoverReplay {
protected:
    SQLINTEGER countOf(SQLHSTMT s, const std::string& where)
    {
        SQLINTEGER n = -1;
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select count(*) from fo where " + where)))
            << diagnostics(s);
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
        EXPECT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &n, 0, nullptr), SQL_SUCCESS);
        SQLFreeStmt(s, SQL_CLOSE);
        return n;
    }
    SQLRETURN setAutocommit(SQLULEN on)
    {
        return SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(on), 0);
    }
};

TEST_P(FailoverTransaction, ACommitOfATransactionTheFailoverLostFails)
{
    const FailoverCase& c = GetParam();
    start();
    ASSERT_EQ(setAutocommit(SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    SQLHSTMT s = h.newStatement();
    ASSERT_EQ(OdbcHandles::execDirect(s, "insert into fo values (1001, 'before')"), SQL_SUCCESS) << diagnostics(s);
    SQLFreeStmt(s, SQL_CLOSE);
    primary->stop();
    SQLRETURN rc = OdbcHandles::execDirect(s, "insert into fo values (1002, 'after')");
    ASSERT_EQ(rc, SQL_ERROR) << "the statement that met the loss went on as if nothing happened";
    const std::string met = diagnostics(s);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "40001") << met;
    const std::string alternateAddress = "127.0.0.1," + std::to_string(alternate->port());
    std::string connectionMessages;
    for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_DBC, h.dbc))
        connectionMessages += d.message + "|";
    EXPECT_NE((met + connectionMessages).find("re-established to NETWORKADDRESS=" + alternateAddress), std::string::npos)
        << met << connectionMessages;
    SQLFreeStmt(s, SQL_CLOSE);
    if (c.workSince) {
        // Runs on the alternate, inside the transaction that lost its start.
        ASSERT_EQ(OdbcHandles::execDirect(s, "insert into fo values (1004, 'since')"), SQL_SUCCESS) << diagnostics(s);
        SQLFreeStmt(s, SQL_CLOSE);
    }
    if (c.endByAutocommit) {
        EXPECT_EQ(setAutocommit(SQL_AUTOCOMMIT_ON), SQL_ERROR) << "autocommit committed the lost transaction";
    } else {
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_ERROR)
            << "a commit of the lost transaction succeeded";
    }
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_DBC, h.dbc), "40001") << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    // Nothing of it is on the alternate server: what ran there since was
    // rolled back with it.
    EXPECT_EQ(countOf(s, "id >= 1001"), 0);
    SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK);
    // The connection goes on: a new transaction commits.
    ASSERT_EQ(OdbcHandles::execDirect(s, "insert into fo values (1003, 'new')"), SQL_SUCCESS) << diagnostics(s);
    SQLFreeStmt(s, SQL_CLOSE);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS)
        << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    EXPECT_EQ(countOf(s, "id >= 1001"), 1);
    SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT);
    EXPECT_EQ(setAutocommit(SQL_AUTOCOMMIT_ON), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
}

const FailoverCase kTransactionCases[] = {
    {"CommitAfterWorkSince", "SelectMethod = 1", 0, "0", nullptr, false, true},
    {"CommitStraightAfter", "SelectMethod = 1", 0, "0", nullptr, false, false},
    {"AutocommitOnAfterWorkSince", "SelectMethod = 1", 0, "0", nullptr, true, true},
    {"AutocommitOnStraightAfter", "SelectMethod = 1", 0, "0", nullptr, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailoverTransaction, ::testing::ValuesIn(kTransactionCases),
                         [](const ::testing::TestParamInfo<FailoverCase>& i) { return std::string(i.param.name); });

// A prepared INSERT whose connection fails over: its next call after the
// loss (its own execution, or the first call after another statement met
// the loss) reports the re-established connection (40001) without running,
// and from then on it runs on the alternate server, prepared again there.
// No execution ever runs twice: the alternate holds the executions after
// the notice, the primary had the one before the loss.
class FailoverPrepared : public FailoverReplay {};

TEST_P(FailoverPrepared, APreparedInsertIsPreparedAgainAndRunsOnce)
{
    const FailoverCase& c = GetParam();
    start();
    SQLHSTMT s = h.newStatement();
    ASSERT_EQ(SQLPrepare(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("insert into fo2 values ('p', ?)")), SQL_NTS),
              SQL_SUCCESS)
        << diagnostics(s);
    SQLINTEGER n = 1;
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << diagnostics(s);
    primary->stop();
    SQLHSTMT other = h.newStatement();
    if (c.otherMeetsTheLoss) {
        SQLRETURN rc = OdbcHandles::execDirect(other, "select count(*) from fo");
        if (!SQL_SUCCEEDED(rc)) {
            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, other), "40001") << diagnostics(other);
            SQLFreeStmt(other, SQL_CLOSE);
        }
    }
    n = 2;
    SQLRETURN rc = SQLExecute(s);
    ASSERT_EQ(rc, SQL_ERROR) << "an execution after the loss went on without a word";
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "40001") << diagnostics(s);
    EXPECT_NE(diagnostics(s).find("re-established"), std::string::npos) << diagnostics(s);
    SQLUINTEGER dead = SQL_CD_TRUE;
    ASSERT_EQ(SQLGetConnectAttr(h.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
    for (n = 3; n <= 4; ++n)
        ASSERT_EQ(SQLExecute(s), SQL_SUCCESS) << n << ": " << diagnostics(s);
    // The alternate server has the executions after the notice, once each.
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(other, "select n from fo2 order by n"))) << diagnostics(other);
    std::string seen;
    SQLINTEGER value = 0;
    while (SQLFetch(other) == SQL_SUCCESS) {
        ASSERT_EQ(SQLGetData(other, 1, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
        seen += std::to_string(value) + ";";
    }
    EXPECT_EQ(seen, "3;4;");
}

const FailoverCase kPreparedCases[] = {
    {"ExtendedConnection", "SelectMethod = 1", 0, "0", nullptr, false, false, "1", false},
    {"Select", "SelectMethod = 1", 0, "0", nullptr, false, false, "2", false},
    {"SelectServerCursors", "SelectMethod = 0", 0, "0", nullptr, false, false, "2", false},
    {"ExtendedConnectionOtherStatementFirst", "SelectMethod = 1", 0, "0", nullptr, false, false, "1", true},
    {"SelectOtherStatementFirst", "SelectMethod = 1", 0, "0", nullptr, false, false, "2", true},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailoverPrepared, ::testing::ValuesIn(kPreparedCases),
                         [](const ::testing::TestParamInfo<FailoverCase>& i) { return std::string(i.param.name); });


// A connection the pool gives again whose session died while it was idle
// (its server went away): the first call that meets the dead session
// reconnects to the alternate server and runs once there, answering what
// the call answers (never the driver's own retry code); the same for a
// text prepared first on the reused connection.
struct PooledCase {
    const char* name;
    const char* selectMethod;
    bool prepared;
    // The first call writes (an insert) rather than reads.
    bool writes;
};

class FailoverPooled : public ::testing::TestWithParam<PooledCase>, protected FailoverPair {};

TEST_P(FailoverPooled, TheFirstCallOfAReusedConnectionWhoseServerWentAwayRunsOnTheAlternate)
{
    const PooledCase& c = GetParam();
    // Row 5 of the alternate's table tells the two servers apart.
    startAndConnect({}, 5, "pooledfailover", {"Pooling = 1", c.selectMethod});
    if (HasFatalFailure())
        return;
    SQLHSTMT s = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select count(*) from fo"))) << statementDiagnostics(s);
    h.freeStatement(s);
    // The connection goes back to the pool; its server goes away while it
    // is idle there; the pool gives it again.
    ASSERT_EQ(SQLDisconnect(h.dbc), SQL_SUCCESS);
    primary->stop();
    ASSERT_TRUE(h.connectDsn(dsn, "sa", "")) << h.error();
    SQLINTEGER pool[6] = {};
    ASSERT_EQ(SQLGetConnectAttr(h.dbc, 1070, pool, sizeof pool, nullptr), SQL_SUCCESS);
    ASSERT_EQ(pool[1], 1) << "the pool made a connection of its own";
    s = h.newStatement();
    const std::string sql = c.writes ? "insert into fo2 values ('w', 1)" : "select name from fo where id = 5";
    SQLRETURN rc = SQL_SUCCESS;
    if (c.prepared) {
        rc = OdbcHandles::prepare(s, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << statementDiagnostics(s);
        rc = SQLExecute(s);
    } else {
        rc = OdbcHandles::execDirect(s, sql);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << statementDiagnostics(s);
    if (!c.writes) {
        char name[101] = {};
        SQLLEN length = 0;
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << statementDiagnostics(s);
        ASSERT_EQ(SQLGetData(s, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
        EXPECT_EQ(std::string(name), "changed");
    }
    SQLFreeStmt(s, SQL_CLOSE);
    // The connection works on the alternate server, which ran the write once.
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select count(*) from fo2"))) << statementDiagnostics(s);
    SQLINTEGER count = -1;
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << statementDiagnostics(s);
    ASSERT_EQ(SQLGetData(s, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(count, c.writes ? 1 : 0);
}

const PooledCase kPooledCases[] = {
    {"DirectSelect", "SelectMethod = 1", false, false},
    {"DirectInsert", "SelectMethod = 1", false, true},
    {"PreparedSelect", "SelectMethod = 1", true, false},
    {"PreparedInsert", "SelectMethod = 1", true, true},
    {"CursorSelect", "SelectMethod = 0", false, false},
    {"CursorInsert", "SelectMethod = 0", false, true},
    {"CursorPreparedSelect", "SelectMethod = 0", true, false},
    {"CursorPreparedInsert", "SelectMethod = 0", true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, FailoverPooled, ::testing::ValuesIn(kPooledCases),
                         [](const ::testing::TestParamInfo<PooledCase>& i) { return std::string(i.param.name); });

} // namespace
