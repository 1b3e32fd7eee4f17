// Statements of the real driver through the Driver Manager against the test
// server, checked in the server's command log: parameters named @0001 in
// language commands, long values written into the text as literals,
// parameter arrays in batches, procedure calls as RPCs, BEGIN blocks as
// text, the optimize-prepare modes and the refusals that fall back to text,
// SQLDescribeParam, server cursors and their refusal, escape clauses, and a
// refused unpaired surrogate.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerLog.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TestServer.h"
#include "tests/support/TextCount.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string tempPath(const std::string& name)
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/wdase-exec-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made != nullptr ? made : "/tmp");
    }();
    return dir + "/" + name;
}

TestServer* startServer(const std::vector<std::string>& args)
{
    return startSuiteServerWithLogin("sa", "secret", args);
}

TestServer& server()
{
    static TestServer* s = startServer({"--log", tempPath("server.log")});
    return *s;
}

// A server below version 12.5: at most 255 parameters in one command.
TestServer& server125()
{
    static TestServer* s = startServer({"--version", "12.0", "--log", tempPath("server125.log")});
    return *s;
}

// A server before 12.0: outer joins in the older form.
TestServer& server119()
{
    static TestServer* s = startServer({"--version", "11.9", "--log", tempPath("server119.log")});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = [] {
        auto* f = new OdbcIniFixture(OdbcIniFixture::defaultDriverPath());
        f->addDataSource("sybexec", {"NetworkAddress = 127.0.0.1," + std::to_string(server().port())});
        f->addDataSource("sybexec125", {"NetworkAddress = 127.0.0.1," + std::to_string(server125().port())});
        f->addDataSource("sybexec119", {"NetworkAddress = 127.0.0.1," + std::to_string(server119().port())});
        return f;
    }();
    return *ini;
}

// The commands of the session that logged in with the application name.
std::vector<std::string> sessionLog(const std::string& app, const std::string& file = "server.log")
{
    return sessionCommandLines(tempPath(file), app);
}

bool logHas(const std::vector<std::string>& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

std::string joined(const std::vector<std::string>& log)
{
    std::string all;
    for (const std::string& l : log)
        all += l + "\n";
    return all;
}

using testsupport::countOf;

class SybExecute : public ServerSuiteTest<server, configuration> {
protected:
    static void TearDownTestSuite()
    {
        ServerSuiteTest::TearDownTestSuite();
        delete &server125();
        delete &server119();
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(tempPath("server.log")).parent_path(), ignored);
    }
    // Connects with the application name of the test (its log mark) and
    // further keywords.
    void connect(const std::string& app, const std::string& keywords = "SelectMethod=1;OptimizePrepare=2",
                 const std::string& dsn = "sybexec")
    {
        ASSERT_TRUE(h.driverConnect("DSN=" + dsn + ";UID=sa;PWD=secret;APP=" + app + ";" + keywords)) << h.error();
        stmt = h.stmt;
        if (stmt == SQL_NULL_HSTMT)
            stmt = h.newStatement();
        ASSERT_TRUE(stmt != SQL_NULL_HSTMT);
    }
    void run(const std::string& sql)
    {
        SQLRETURN rc = OdbcHandles::execDirect(stmt, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << ": " << OdbcHandles::states(SQL_HANDLE_STMT, stmt)
                                                            << " " << diagText();
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    std::string diagText()
    {
        std::string all;
        for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt))
            all += "[" + d.state + "] " + d.message + " ";
        return all;
    }
    // Runs an array of `sets` parameter sets of one or two integers (the
    // second, when given, with its indicators) with their statuses, the
    // text prepared and executed or executed directly.
    SQLRETURN executeSets(bool prepared, const char* sql, SQLULEN sets, SQLUSMALLINT* status, SQLINTEGER* first,
                          SQLINTEGER* second = nullptr, SQLLEN* secondInd = nullptr)
    {
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sets), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, first, 0, nullptr);
        if (second != nullptr)
            SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, second, 0, secondInd);
        if (!prepared)
            return OdbcHandles::execDirect(stmt, sql);
        return OdbcHandles::prepare(stmt, sql) == SQL_SUCCESS ? SQLExecute(stmt) : SQL_INVALID_HANDLE;
    }
    // Closes the statement and takes it back to one set without statuses.
    void endSets()
    {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    }
    // The first column of every row as text.
    std::vector<std::string> column1(const std::string& sql)
    {
        std::vector<std::string> out;
        SQLRETURN rc = OdbcHandles::execDirect(stmt, sql);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << diagText();
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            char buffer[256] = {};
            SQLLEN n = 0;
            SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &n);
            out.emplace_back(n == SQL_NULL_DATA ? "NULL" : buffer);
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }
};

TEST_F(SybExecute, ParametersAreNamedAndLongValuesAreLiterals)
{
    connect("params");
    run("create table lang_t (k int, t text null, b image null)");
    SQLINTEGER k = 1;
    char text[] = "O'Brien";
    unsigned char bytes[] = {0x01, 0xAB, 0x00};
    SQLLEN kInd = 0, tInd = SQL_NTS, bInd = 3;
    ASSERT_EQ(OdbcHandles::prepare(stmt, "insert into lang_t values (?, ?, ?)"), SQL_SUCCESS) << diagText();
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, &kInd);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, text, sizeof text, &tInd);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 100, 0, bytes, 3, &bInd);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagText();
    // A NULL long value is NULL in the text, an empty one the empty literal
    // (which stores what an INSERT of it stores).
    k = 2;
    tInd = SQL_NULL_DATA;
    bInd = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagText();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLFreeStmt(stmt, SQL_CLOSE);

    ASSERT_EQ(OdbcHandles::prepare(stmt, "select t from lang_t where k = ?"), SQL_SUCCESS);
    k = 1;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, &kInd);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagText();
    char got[64] = {};
    SQLLEN n = 0;
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagText();
    SQLGetData(stmt, 1, SQL_C_CHAR, got, sizeof got, &n);
    EXPECT_STREQ(got, "O'Brien");
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);

    std::vector<std::string> log = sessionLog("params");
    EXPECT_TRUE(logHas(log, "LANGUAGE insert into lang_t values (@0001, 'O''Brien', 0x01AB00) | @0001=1")) << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE insert into lang_t values (@0001, NULL, 0x) | @0001=2")) << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE select t from lang_t where k = @0001 | @0001=1")) << joined(log);
}

TEST_F(SybExecute, AnUnpairedSurrogateIsRefused)
{
    connect("surrogate");
    run("create table sur_t (u univarchar(10) null)");
    SQLWCHAR bad[] = {u'a', 0xD800, u'b', 0};
    SQLLEN ind = SQL_NTS;
    ASSERT_EQ(OdbcHandles::prepare(stmt, "insert into sur_t values (?)"), SQL_SUCCESS);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, bad, sizeof bad, &ind);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "22018") << diagText();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(column1("select count(*) from sur_t"), std::vector<std::string>{"0"});
}

TEST_F(SybExecute, ParameterArraysTravelInBatchesBelow12_5)
{
    ASSERT_TRUE(server125().running());
    connect("batches", "SelectMethod=1;OptimizePrepare=2", "sybexec125");
    run("create table batch_t (a int, b int, c int)");
    constexpr SQLULEN kSets = 1000;
    std::vector<SQLINTEGER> a(kSets), b(kSets), c(kSets);
    for (SQLULEN i = 0; i < kSets; ++i) {
        a[i] = static_cast<SQLINTEGER>(i);
        b[i] = static_cast<SQLINTEGER>(2 * i);
        c[i] = static_cast<SQLINTEGER>(3 * i);
    }
    std::vector<SQLUSMALLINT> status(kSets, 99);
    SQLULEN processed = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a.data(), 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, b.data(), 0, nullptr);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, c.data(), 0, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "insert into batch_t values (?, ?, ?)"))) << diagText();
    SQLLEN rows = 0;
    SQLRowCount(stmt, &rows);
    EXPECT_EQ(rows, 1000);
    EXPECT_EQ(std::count(status.begin(), status.end(), SQL_PARAM_SUCCESS), 1000);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    EXPECT_EQ(column1("select sum(c) - 3 * sum(a) from batch_t"), std::vector<std::string>{"0"});
    EXPECT_EQ(column1("select count(*) from batch_t"), std::vector<std::string>{"1000"});

    // 255 parameters at most per command: 85 sets of 3, and 65 last.
    std::vector<std::size_t> copies;
    for (const std::string& l : sessionLog("batches", "server125.log")) {
        if (l.rfind("LANGUAGE insert into batch_t", 0) == 0)
            copies.push_back(countOf(l.substr(0, l.find(" | ")), "insert into batch_t"));
    }
    std::vector<std::size_t> want(11, 85);
    want.push_back(65);
    EXPECT_EQ(copies, want);
}

// Over a text of several statements, a set whose insert the server refuses
// before the rows of its select fails, though its rows come: its status says
// so, on both roads.
TEST_F(SybExecute, ASetWhoseFirstStatementFailsBeforeItsRowsFails)
{
    for (const char* keywords : {"SelectMethod=1", "SelectMethod=0"}) {
        OdbcHandles road;
        ASSERT_TRUE(road.driverConnect(std::string("DSN=sybexec;UID=sa;PWD=secret;") + keywords)) << road.error();
        stmt = road.stmt != SQL_NULL_HSTMT ? road.stmt : road.newStatement();
        ASSERT_TRUE(stmt != SQL_NULL_HSTMT);
        run("create table #sf (a int primary key)");
        std::vector<SQLINTEGER> a = {1, 2, 1, 3};
        std::vector<SQLUSMALLINT> status(a.size(), 99);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(a.size()), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a.data(), 0, nullptr);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a.data(), 0, nullptr);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "insert into #sf values (?) select a from #sf where a = ?")))
            << diagText();
        std::vector<SQLINTEGER> got;
        for (SQLRETURN rc = SQL_SUCCESS; SQL_SUCCEEDED(rc); rc = SQLMoreResults(stmt)) {
            SQLINTEGER v = 0;
            SQLLEN ind = 0;
            while (SQL_SUCCEEDED(SQLFetch(stmt)) && SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_LONG, &v, 0, &ind)))
                got.push_back(v);
        }
        EXPECT_EQ(got, (std::vector<SQLINTEGER>{1, 2, 1, 3})) << keywords;
        EXPECT_EQ(status, (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR,
                                                     SQL_PARAM_SUCCESS}))
            << keywords;
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        EXPECT_EQ(column1("select count(*) from #sf"), std::vector<std::string>{"3"}) << keywords;
        stmt = SQL_NULL_HSTMT;
    }
}

// A set the server refuses in the middle of a batch fails alone: the
// statements around it ran (each statement of a batch has its own
// completion), the later batches are sent as well, and the call succeeds
// with the refusal as its diagnostic on the row of its set.
TEST_F(SybExecute, ARefusedSetFailsAloneAndTheLaterBatchesRun)
{
    ASSERT_TRUE(server125().running());
    connect("batchfail", "SelectMethod=1;OptimizePrepare=2", "sybexec125");
    run("create table bfail_t (a int not null, b int, c int)");
    constexpr SQLULEN kSets = 200;
    std::vector<SQLINTEGER> a(kSets, 1);
    std::vector<SQLLEN> aInd(kSets, 0);
    aInd[100] = SQL_NULL_DATA;  // in the second batch of 85
    std::vector<SQLUSMALLINT> status(kSets, 99);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
    for (SQLUSMALLINT p = 1; p <= 3; ++p)
        SQLBindParameter(stmt, p, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a.data(), 0, aInd.data());
    EXPECT_EQ(OdbcHandles::execDirect(stmt, "insert into bfail_t values (?, ?, ?)"), SQL_SUCCESS_WITH_INFO);
    std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.front().state, "23000") << diagText();
    EXPECT_EQ(d.front().row, 101);
    EXPECT_EQ(status[100], SQL_PARAM_ERROR);
    EXPECT_EQ(std::count(status.begin(), status.end(), SQL_PARAM_SUCCESS), 199);
    SQLLEN rows = 0;
    SQLRowCount(stmt, &rows);
    EXPECT_EQ(rows, 199);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    EXPECT_EQ(column1("select count(*) from bfail_t"), std::vector<std::string>{"199"});
}

// The server runs a batch of INSERTs of parameter sets as one unit of
// storage work: what each statement does stays as it is statement by
// statement. A refused row fails alone, the rows around it are kept and
// committed (another connection sees them), and the statuses name exactly
// the refused set.
TEST_F(SybExecute, ARefusedRowInABatchFailsAloneOnTheServer)
{
    connect("batchrow");
    run("create table brow_t (a int not null, b int, c int)");
    constexpr SQLULEN kSets = 1000;
    std::vector<SQLINTEGER> a(kSets), b(kSets);
    std::vector<SQLLEN> aInd(kSets, 0);
    for (SQLULEN i = 0; i < kSets; ++i)
        a[i] = b[i] = static_cast<SQLINTEGER>(i);
    aInd[499] = SQL_NULL_DATA;  // row 500, in the first batch of 2048 / 3 = 682 sets
    std::vector<SQLUSMALLINT> status(kSets, 99);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a.data(), 0, aInd.data());
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, b.data(), 0, nullptr);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, b.data(), 0, nullptr);
    EXPECT_EQ(OdbcHandles::execDirect(stmt, "insert into brow_t values (?, ?, ?)"), SQL_SUCCESS_WITH_INFO);
    EXPECT_NE(diagText().find("brow_t"), std::string::npos) << diagText();
    EXPECT_EQ(status[499], SQL_PARAM_ERROR);
    EXPECT_EQ(std::count(status.begin(), status.end(), SQL_PARAM_SUCCESS), 999);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);

    OdbcHandles other;
    ASSERT_TRUE(other.driverConnect("DSN=sybexec;UID=sa;PWD=secret;APP=batchrow2")) << other.error();
    SQLHSTMT o = other.stmt != SQL_NULL_HSTMT ? other.stmt : other.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(o, "select count(*), min(b), max(b) from brow_t")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(o)));
    SQLINTEGER count = 0, low = -1, high = -1;
    SQLGetData(o, 1, SQL_C_LONG, &count, 0, nullptr);
    SQLGetData(o, 2, SQL_C_LONG, &low, 0, nullptr);
    SQLGetData(o, 3, SQL_C_LONG, &high, 0, nullptr);
    EXPECT_EQ(count, 999);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 999);
    SQLFreeStmt(o, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(o, "select count(*) from brow_t where b = 499")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(o)));
    SQLGetData(o, 1, SQL_C_LONG, &count, 0, nullptr);
    EXPECT_EQ(count, 0);
}

// Three sets into a NOT NULL column, by every road a parameter array
// travels: a batch text (direct and prepared), one execution of the
// dynamic statement a set, and a procedure call a set. The middle set
// refused: its status alone is an error, its diagnostic carries its row,
// the call answers SQL_SUCCESS_WITH_INFO and the server holds the other two.
// Every set refused: SQL_ERROR and nothing stored.
TEST_F(SybExecute, TheStatusesOfAParameterArrayNameTheStoredSets)
{
    struct Road {
        const char* name;
        const char* keywords;
        bool prepared;
        const char* sql;
    } const roads[] = {
        {"batch text", "SelectMethod=1;OptimizePrepare=2", false, "insert into nn_t values (?, ?)"},
        {"prepared batch", "SelectMethod=1;OptimizePrepare=0", true, "insert into nn_t values (?, ?)"},
        {"dynamic a set", "SelectMethod=1;OptimizePrepare=0;MaximumParametersAllowedInBatches=-1", true,
         "insert into nn_t values (?, ?)"},
        {"procedure a set", "SelectMethod=1", true, "{call nn_p(?, ?)}"},
    };
    connect("nnsets");
    run("create table nn_t (id int not null, v int not null)");
    run("create procedure nn_p @id int, @v int as insert into nn_t values (@id, @v)");
    h.close();
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        connect(std::string("nnsets_") + (road.prepared ? "p" : "d"), road.keywords);
        run("delete nn_t");
        SQLINTEGER id[3] = {1, 2, 3};
        SQLINTEGER v[3] = {10, 20, 30};
        SQLUSMALLINT status[3] = {99, 99, 99};
        for (int allRefused = 0; allRefused < 2; ++allRefused) {
            SQLLEN vInd[3] = {0, SQL_NULL_DATA, 0};
            if (allRefused != 0)
                vInd[0] = vInd[2] = SQL_NULL_DATA;
            SQLRETURN rc = executeSets(road.prepared, road.sql, 3, status, id, v, vInd);
            std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
            std::vector<SQLLEN> rows;
            for (const OdbcDiag& e : d) {
                EXPECT_EQ(e.state, "23000") << e.message;
                rows.push_back(e.row);
            }
            endSets();
            if (allRefused == 0) {
                EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
                EXPECT_EQ(status[1], SQL_PARAM_ERROR);
                EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
                EXPECT_EQ(rows, std::vector<SQLLEN>{2});
                EXPECT_EQ(column1("select id from nn_t order by id"), (std::vector<std::string>{"1", "3"}));
                run("delete nn_t");
            } else {
                EXPECT_EQ(rc, SQL_ERROR);
                EXPECT_EQ(status[0], SQL_PARAM_ERROR);
                EXPECT_EQ(status[1], SQL_PARAM_ERROR);
                EXPECT_EQ(status[2], SQL_PARAM_ERROR);
                EXPECT_EQ(rows, (std::vector<SQLLEN>{1, 2, 3}));
                EXPECT_EQ(column1("select count(*) from nn_t"), std::vector<std::string>{"0"});
            }
        }
        h.close();
    }
}

// Three sets in manual-commit mode by every road a parameter array travels,
// the second one failing three ways. A deadlock's victim (1205) and a
// division by zero (the server rolls the transaction back at both) undo
// the first set with the transaction (begun by the driver, or by the
// server in chained mode): it is an error too, the third never
// ran, the call fails with 40001 and no rows are counted. A NULL
// into a NOT NULL column (the transaction goes on) fails alone. Either
// way the next statement is in a transaction of its own, which a rollback
// takes away.
TEST_F(SybExecute, ASetWhoseFailureRollsTheTransactionBackUndoesTheSetsBeforeIt)
{
    struct Road {
        const char* name;
        const char* keywords;
        bool prepared;
        const char* sql;
        SQLLEN storedRows;  // SQLRowCount when two sets stay (a procedure's count is unknown)
    } const roads[] = {
        {"batch text", "SelectMethod=1;OptimizePrepare=2", false, "insert into rb_t values (?, 100 / ?)", 2},
        {"prepared batch", "SelectMethod=1;OptimizePrepare=0", true, "insert into rb_t values (?, 100 / ?)", 2},
        {"dynamic a set", "SelectMethod=1;OptimizePrepare=0;MaximumParametersAllowedInBatches=-1", true,
         "insert into rb_t values (?, 100 / ?)", 2},
        {"procedure a set", "SelectMethod=1", true, "{call rb_p(?, ?)}", -1},
    };
    struct Failure {
        const char* name;
        bool deadlock;
        SQLLEN indicator;   // of the second set's divisor
        SQLINTEGER divisor; // of the second set
        bool rolledBack;
        const char* state;  // of the second set's own diagnostic
    } const failures[] = {
        {"deadlock victim", true, 0, 5, true, "40001"},
        {"division by zero", false, 0, 0, true, "22012"},
        {"NULL into NOT NULL", false, SQL_NULL_DATA, 0, false, "23000"},
    };
    connect("rbsets");
    run("create table rb_t (id int not null, v int not null)");
    run("create procedure rb_p @id int, @v int as insert into rb_t values (@id, 100 / @v)");
    // Made unchained, it runs in chained mode too only when its mode says so.
    run("exec sp_procxmode 'rb_p', 'anymode'");
    h.close();
    for (const Road& road : roads) {
        for (const Failure& failure : failures) {
            for (const bool chained : {false, true}) {
                SCOPED_TRACE(std::string(road.name) + ", " + failure.name + (chained ? ", chained mode" : ""));
                connect("rbsets", std::string(road.keywords) + (chained ? ";TransactionMode=1" : ""));
                run("delete rb_t");
                const auto off = reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF);
                ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, off, 0), SQL_SUCCESS);
                if (failure.deadlock)
                    run("exec sp_testserver 'fault', 'deadlock_victim', 1");
                SQLINTEGER id[3] = {1, 2, 3};
                SQLINTEGER v[3] = {1, failure.divisor, 4};
                SQLLEN vInd[3] = {0, failure.indicator, 0};
                SQLUSMALLINT status[3] = {99, 99, 99};
                SQLRETURN rc = executeSets(road.prepared, road.sql, 3, status, id, v, vInd);
                std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
                SQLLEN rows = -2;
                const SQLRETURN counted = SQLRowCount(stmt, &rows);
                bool own = false, rollback = false;
                std::string said;
                for (const OdbcDiag& e : d) {
                    own = own || (e.state == failure.state && e.row == 2);
                    rollback = rollback || e.state == "40001";
                    said += "[" + e.state + " " + std::to_string(e.native) + " row " + std::to_string(e.row) + "] " +
                            e.message + " ";
                }
                endSets();
                EXPECT_TRUE(own) << said;
                EXPECT_EQ(status[1], SQL_PARAM_ERROR);
                if (failure.rolledBack) {
                    EXPECT_EQ(rc, SQL_ERROR);
                    EXPECT_TRUE(rollback) << said;
                    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
                    EXPECT_EQ(status[2], SQL_PARAM_UNUSED);
                    // A failed call has no count for the Driver Manager to ask.
                    EXPECT_TRUE(!SQL_SUCCEEDED(counted) || rows == 0) << rows;
                } else {
                    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
                    EXPECT_FALSE(rollback) << said;
                    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
                    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
                    EXPECT_EQ(counted, SQL_SUCCESS);
                    EXPECT_EQ(rows, road.storedRows);
                }
                // What stays is what the next commit keeps; a statement after
                // the failure is in a transaction that a rollback undoes.
                EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS)
                    << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
                const std::vector<std::string> kept =
                    failure.rolledBack ? std::vector<std::string>{} : std::vector<std::string>{"1", "3"};
                EXPECT_EQ(column1("select id from rb_t order by id"), kept);
                run("insert into rb_t values (9, 9)");
                EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_ROLLBACK), SQL_SUCCESS)
                    << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
                EXPECT_EQ(column1("select id from rb_t order by id"), kept);
                SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT);
                h.close();
            }
        }
    }
}

// A rollback in a later batch of the same call undoes the sets of the
// earlier batches too (200 sets of three parameters go in batches of 85
// to a server below 12.5), and no batch after it is sent.
TEST_F(SybExecute, ARollbackInALaterBatchUndoesTheEarlierBatches)
{
    ASSERT_TRUE(server125().running());
    connect("rbbatches", "SelectMethod=1;OptimizePrepare=2", "sybexec125");
    run("create table rbb_t (a int not null, b int, c int)");
    ASSERT_EQ(SQLSetConnectAttr(h.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    run("exec sp_testserver 'fault', 'deadlock_victim', 99");  // row 100, in the second batch
    constexpr SQLULEN kSets = 200;
    std::vector<SQLINTEGER> a(kSets, 1);
    std::vector<SQLUSMALLINT> status(kSets, 99);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
    for (SQLUSMALLINT p = 1; p <= 3; ++p)
        SQLBindParameter(stmt, p, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a.data(), 0, nullptr);
    EXPECT_EQ(OdbcHandles::execDirect(stmt, "insert into rbb_t values (?, ?, ?)"), SQL_ERROR);
    bool victim = false;
    for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt))
        victim = victim || (d.state == "40001" && d.native == 1205 && d.row == 100);
    EXPECT_TRUE(victim) << diagText();
    EXPECT_EQ(std::count(status.begin(), status.begin() + 100, SQL_PARAM_ERROR), 100);
    EXPECT_EQ(std::count(status.begin() + 100, status.end(), SQL_PARAM_UNUSED), 100);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT), SQL_SUCCESS) << OdbcHandles::states(SQL_HANDLE_DBC, h.dbc);
    EXPECT_EQ(column1("select count(*) from rbb_t"), std::vector<std::string>{"0"});
    SQLEndTran(SQL_HANDLE_DBC, h.dbc, SQL_COMMIT);
}

// In autocommit mode each statement commits on its own: a deadlock's victim
// takes only itself. A batch text ends at the victim (the third set never
// ran); executed a set at a time the third set runs. What was stored stays
// and is counted. Inside a transaction the application began with its own
// text, the completions tell the driver that the first set was held there:
// the rollback undoes it, nothing stays and the call fails.
TEST_F(SybExecute, InAutocommitADeadlockVictimTakesOnlyItsOwnTransaction)
{
    struct Road {
        const char* name;
        const char* keywords;
        bool prepared;
        const char* sql;
        SQLUSMALLINT third;
        SQLLEN rows;
        std::vector<std::string> kept;
    } const roads[] = {
        {"batch text", "SelectMethod=1;OptimizePrepare=2", false, "insert into rba_t values (?)", SQL_PARAM_UNUSED, 1,
         {"1"}},
        {"dynamic a set", "SelectMethod=1;OptimizePrepare=0;MaximumParametersAllowedInBatches=-1", true,
         "insert into rba_t values (?)", SQL_PARAM_SUCCESS, 2, {"1", "3"}},
        {"procedure a set", "SelectMethod=1", true, "{call rba_p(?)}", SQL_PARAM_SUCCESS, -1, {"1", "3"}},
    };
    connect("rbauto");
    run("create table rba_t (id int not null)");
    run("create procedure rba_p @id int as insert into rba_t values (@id)");
    h.close();
    for (const Road& road : roads) {
        for (const bool ownTransaction : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (ownTransaction ? ", after begin tran" : ""));
            connect("rbauto", road.keywords);
            run("delete rba_t");
            run("exec sp_testserver 'fault', 'deadlock_victim', 1");
            if (ownTransaction)
                run("begin tran");
            SQLINTEGER id[3] = {1, 2, 3};
            SQLUSMALLINT status[3] = {99, 99, 99};
            SQLRETURN rc = executeSets(road.prepared, road.sql, 3, status, id);
            EXPECT_EQ(rc, ownTransaction ? SQL_ERROR : SQL_SUCCESS_WITH_INFO);
            bool victim = false;
            for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt))
                victim = victim || (d.state == "40001" && d.native == 1205 && d.row == 2);
            EXPECT_TRUE(victim);
            if (!ownTransaction) {
                SQLLEN rows = -2;
                EXPECT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
                EXPECT_EQ(rows, road.rows);
            }
            EXPECT_EQ(status[0], ownTransaction ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS);
            EXPECT_EQ(status[1], SQL_PARAM_ERROR);
            EXPECT_EQ(status[2], ownTransaction ? SQL_PARAM_UNUSED : road.third);
            endSets();
            EXPECT_EQ(column1("select id from rba_t order by id"),
                      ownTransaction ? std::vector<std::string>{} : road.kept);
            EXPECT_EQ(column1("select @@trancount"), std::vector<std::string>{"0"});
            h.close();
        }
    }
}

// A batch the server refuses before it runs a statement (a table it does
// not know ends the batch at its first statement): the first set has the
// error, the sets after it never ran, and the call fails.
TEST_F(SybExecute, ABatchTheServerEndsAtOnceLeavesTheLaterSetsUnused)
{
    connect("batchend");
    SQLINTEGER id[3] = {1, 2, 3};
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, id, 0, nullptr);
    EXPECT_EQ(OdbcHandles::execDirect(stmt, "insert into batchend_missing values (?)"), SQL_ERROR);
    std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.front().state, "42S02") << diagText();
    EXPECT_EQ(d.front().row, 1);
    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(status[2], SQL_PARAM_UNUSED);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    // The session goes on.
    EXPECT_EQ(column1("select 7"), std::vector<std::string>{"7"});
}

// A value the driver cannot convert refuses its set before anything is
// sent. Executed a set at a time or in one batch, the sets around it run
// and are stored (the batch goes without the refused set).
TEST_F(SybExecute, ARefusedValueFailsItsSet)
{
    struct Road {
        const char* name;
        const char* keywords;
        SQLRETURN rc;
        std::array<SQLUSMALLINT, 3> statuses;
        std::vector<std::string> stored;
    } const roads[] = {
        {"a set at a time", "SelectMethod=1;MaximumParametersAllowedInBatches=-1", SQL_SUCCESS_WITH_INFO,
         {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS}, {"1", "3"}},
        {"one batch", "SelectMethod=1", SQL_SUCCESS_WITH_INFO,
         {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS}, {"1", "3"}},
    };
    connect("badvalue");
    run("create table badv_t (id int not null)");
    h.close();
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        connect("badvalue", road.keywords);
        run("delete badv_t");
        char keys[3][8] = {"1", "x3", "3"};
        SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
        std::array<SQLUSMALLINT, 3> status = {99, 99, 99};
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 10, 0, keys, sizeof keys[0], lengths);
        ASSERT_EQ(OdbcHandles::prepare(stmt, "insert into badv_t values (?)"), SQL_SUCCESS) << diagText();
        EXPECT_EQ(SQLExecute(stmt), road.rc) << diagText();
        std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
        ASSERT_FALSE(d.empty());
        EXPECT_EQ(d.front().state, "22018") << diagText();
        EXPECT_EQ(d.front().row, 2);
        EXPECT_EQ(status, road.statuses);
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
        EXPECT_EQ(column1("select id from badv_t order by id"), road.stored);
        h.close();
    }
}

// A prepared INSERT that meets a duplicate key once stays the server's
// dynamic statement: the executions after the refused one run it again
// (the server's log shows them), and are not sent as language texts.
TEST_F(SybExecute, APreparedStatementStaysPreparedAfterAFailedExecution)
{
    connect("dynfail", "SelectMethod=1;OptimizePrepare=0");
    run("create table dynfail_t (k int not null primary key)");
    SQLINTEGER k = 1;
    ASSERT_EQ(OdbcHandles::prepare(stmt, "insert into dynfail_t values (?)"), SQL_SUCCESS) << diagText();
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagText();
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "23000") << diagText();
    k = 2;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagText();
    k = 3;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagText();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    EXPECT_EQ(column1("select k from dynfail_t order by k"), (std::vector<std::string>{"1", "2", "3"}));
    std::vector<std::string> log = sessionLog("dynfail");
    std::size_t executes = 0, texts = 0;
    for (const std::string& l : log) {
        executes += l.rfind("DYNAMIC EXECUTE", 0) == 0 ? 1 : 0;
        texts += l.rfind("LANGUAGE insert into dynfail_t", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(executes, 4u) << joined(log);
    EXPECT_EQ(texts, 0u) << joined(log);
}

// The batch texts are kept between executions of the same statement text,
// and only of the same text: a statement that runs a parameter array,
// then another text with one, sends the new text.
TEST_F(SybExecute, BatchTextsFollowTheStatementsText)
{
    connect("batchtext");
    run("create table btext_1 (a int)");
    run("create table btext_2 (a int, b int)");
    constexpr SQLULEN kSets = 600;
    std::vector<SQLINTEGER> a(kSets), b(kSets);
    for (SQLULEN i = 0; i < kSets; ++i) {
        a[i] = static_cast<SQLINTEGER>(i);
        b[i] = static_cast<SQLINTEGER>(2 * i);
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a.data(), 0, nullptr);
    ASSERT_EQ(OdbcHandles::prepare(stmt, "insert into btext_1 values (?)"), SQL_SUCCESS) << diagText();
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagText();
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, b.data(), 0, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "insert into btext_2 values (?, ?)"))) << diagText();
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    EXPECT_EQ(column1("select count(*) from btext_1"), std::vector<std::string>{"1200"});
    EXPECT_EQ(column1("select count(*) from btext_2"), std::vector<std::string>{"600"});
    EXPECT_EQ(column1("select sum(b) - 2 * sum(a) from btext_2"), std::vector<std::string>{"0"});
}

// One statement's texts one after another, each shorter, longer or other
// than the one before (the statement writes a text over the last where it
// fits): each reaches the server whole and as written, as the same text
// does from a new statement (characters beyond ASCII among them).
TEST_F(SybExecute, EachTextOfAStatementGoesWholeAfterTheLast)
{
    connect("textreuse");
    auto outcome = [this](SQLHSTMT on, const std::string& sql) {
        std::string out;
        SQLRETURN rc = OdbcHandles::execDirect(on, sql);
        if (!SQL_SUCCEEDED(rc))
            out = "error " + OdbcHandles::states(SQL_HANDLE_STMT, on);
        while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(on))) {
            char buffer[256] = {};
            SQLLEN n = 0;
            SQLGetData(on, 1, SQL_C_CHAR, buffer, sizeof buffer, &n);
            out += std::string(buffer) + ";";
        }
        SQLFreeStmt(on, SQL_CLOSE);
        return out;
    };
    const std::string longText = "select '" + std::string(200, 'x') + "' as v";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {longText, std::string(200, 'x') + ";"},
        {"select 7 as v", "7;"},
        {"select 'caf\xc3\xa9' as v", ""},
        {"select 'a\xc5\x81" "b' as v", ""},
        {"select 'ab' as v", "ab;"},
        {longText + "  ", std::string(200, 'x') + ";"},
    };
    for (const auto& [sql, value] : cases) {
        const std::string got = outcome(stmt, sql);
        if (!value.empty()) {
            EXPECT_EQ(got, value) << sql;
        }
        SQLHSTMT fresh = h.newStatement();
        ASSERT_TRUE(fresh != SQL_NULL_HSTMT);
        EXPECT_EQ(got, outcome(fresh, sql)) << sql;
    }
    std::vector<std::string> sent;
    for (const std::string& line : sessionLog("textreuse"))
        if (line.rfind("LANGUAGE select 7 as v", 0) == 0 || line.rfind("LANGUAGE select 'ab' as v", 0) == 0)
            sent.push_back(line.substr(9));
    EXPECT_EQ(sent, (std::vector<std::string>{"select 7 as v", "select 7 as v", "select 'ab' as v", "select 'ab' as v"}));
}

// The server keeps the prepared form of the batch's INSERTs between
// requests; a table dropped and made again with other columns takes the
// same texts as new ones.
TEST_F(SybExecute, RepeatedBatchesFollowATableMadeAgain)
{
    connect("batchagain");
    constexpr SQLULEN kSets = 800;
    std::vector<SQLINTEGER> a(kSets), b(kSets);
    for (SQLULEN i = 0; i < kSets; ++i) {
        a[i] = static_cast<SQLINTEGER>(i);
        b[i] = 7;
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a.data(), 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, b.data(), 0, nullptr);
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, b.data(), 0, nullptr);
    const std::string insert = "insert into bagain_t values (?, ?, ?)";
    for (int round = 0; round < 2; ++round) {
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        // The first value goes to a, then to b.
        run(round == 0 ? "create table bagain_t (a int, b int, c int)"
                       : "create table bagain_t (b int not null, c int, a int)");
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, insert))) << round << ": " << diagText();
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, insert))) << round << ": " << diagText();
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
        EXPECT_EQ(column1(round == 0 ? "select count(*), max(a) from bagain_t where c = 7"
                                     : "select count(*), max(b) from bagain_t where a = 7"),
                  std::vector<std::string>{"1600"})
            << round;
        EXPECT_EQ(column1(round == 0 ? "select max(a) from bagain_t" : "select max(b) from bagain_t"),
                  std::vector<std::string>{"799"})
            << round;
        run("drop table bagain_t");
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
}

// The parameter format of a batch goes again while its parameters keep
// their types, cut for a batch of fewer copies and extended for more; a
// parameter bound to another type builds it afresh.
TEST_F(SybExecute, BatchesOfEveryLengthSendTheFormatOfTheirValues)
{
    connect("batchformat");
    run("create table bfmt_t (a bigint, b varchar(12), r int)");
    constexpr SQLULEN kSets = 1500;  // 1024 sets a batch at most (2048 parameters)
    std::vector<SQLBIGINT> a(kSets);
    std::vector<SQLINTEGER> a32(kSets);
    std::vector<std::array<char, 12>> b(kSets);
    std::vector<SQLLEN> bInd(kSets, SQL_NTS);
    std::vector<SQLINTEGER> rounds(kSets);
    for (SQLULEN i = 0; i < kSets; ++i) {
        a[i] = static_cast<SQLBIGINT>(i) * 1000000007LL;
        a32[i] = static_cast<SQLINTEGER>(i);
        std::snprintf(b[i].data(), b[i].size(), "v%zu", static_cast<std::size_t>(i));
    }
    ASSERT_EQ(OdbcHandles::prepare(stmt, "insert into bfmt_t values (?, ?, ?)"), SQL_SUCCESS) << diagText();
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, a.data(), 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, b.data(), 12, bInd.data());
    SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, rounds.data(), 0, nullptr);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    // Rounds of 1500 (1024 + 476), 1100 (1024 + 76), 300, 1500 sets; then
    // prepared again with the first parameter an int, 1500 sets.
    const SQLULEN sizes[] = {1500, 1100, 300, 1500, 1500};
    for (SQLINTEGER round = 0; round < 5; ++round) {
        std::fill(rounds.begin(), rounds.end(), round);
        if (round == 4) {
            // A type of its own needs its bindings made again.
            SQLFreeStmt(stmt, SQL_RESET_PARAMS);
            ASSERT_EQ(OdbcHandles::prepare(stmt, "insert into bfmt_t values (?, ?, ?)"), SQL_SUCCESS) << diagText();
            SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, a32.data(), 0, nullptr);
            SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, b.data(), 12, bInd.data());
            SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, rounds.data(), 0, nullptr);
        }
        SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(sizes[round]), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << round << ": " << diagText();
        while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
        }
    }
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    for (SQLINTEGER r = 0; r < 5; ++r) {
        const std::string n = std::to_string(sizes[r]);
        const std::string where = " from bfmt_t where r = " + std::to_string(r);
        EXPECT_EQ(column1("select count(*)" + where), std::vector<std::string>{n}) << r;
        // Every row holds the values of its own set.
        const long long unit = r == 4 ? 1 : 1000000007LL;
        const std::string u = std::to_string(unit);
        EXPECT_EQ(column1("select count(*)" + where + " and b = 'v' + convert(varchar(12), a / " + u + ") and a % " +
                          u + " = 0"),
                  std::vector<std::string>{n})
            << r;
        const long long last = static_cast<long long>(sizes[r] - 1);
        EXPECT_EQ(column1("select max(b)" + where + " and a = " + std::to_string(last * unit)),
                  std::vector<std::string>{"v" + std::to_string(last)})
            << r;
    }
}

// Integers, timestamps and plain decimal texts are read straight from the
// application's buffers when they need nothing else; every other value,
// and every value out of range, takes the general conversion with its
// diagnostics. Both kinds of value are stored alike.
TEST_F(SybExecute, ParameterValuesKeepTheirMeaningOnEveryPath)
{
    connect("values");
    run("create table vals_t (k int, i int, n numeric(10,3), t datetime)");
    struct Row {
        SQLBIGINT i;
        const char* n;
        SQL_TIMESTAMP_STRUCT t;
        bool stored;
        double wantN;
    };
    const Row rows[] = {
        {2147483647, "007.250", {2024, 2, 29, 23, 59, 59, 0}, true, 7.25},
        {-2147483648LL, "-0", {1753, 1, 1, 0, 0, 0, 0}, true, 0},
        {0, "0.001", {9999, 12, 31, 12, 0, 0, 500000000}, true, 0.001},
        {5, "1234567.5", {2000, 1, 1, 0, 0, 0, 0}, true, 1234567.5},
        {6, "+1.5", {2000, 1, 1, 0, 0, 0, 0}, true, 1.5},  // the general path
        {7, "1.2345", {2000, 1, 1, 0, 0, 0, 0}, false, 0},  // a digit to cut: the general path refuses it
    };
    for (const Row& r : rows) {
        SQLINTEGER k = static_cast<SQLINTEGER>(&r - rows);
        SQLBIGINT i = r.i;
        SQL_TIMESTAMP_STRUCT t = r.t;
        SQLLEN nLength = static_cast<SQLLEN>(std::strlen(r.n));
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, nullptr);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, &i, 0, nullptr);
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 3, const_cast<char*>(r.n), 0,
                         &nLength);
        SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &t, 0, nullptr);
        SQLRETURN rc = OdbcHandles::execDirect(stmt, "insert into vals_t values (?, ?, ?, ?)");
        EXPECT_EQ(SQL_SUCCEEDED(rc), r.stored) << r.n << ": " << diagText();
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    for (const Row& r : rows) {
        auto k = static_cast<int>(&r - rows);
        ASSERT_TRUE(SQL_SUCCEEDED(
            OdbcHandles::execDirect(stmt, "select i, n, t from vals_t where k = " + std::to_string(k))));
        SQLRETURN rc = SQLFetch(stmt);
        if (!r.stored) {
            EXPECT_EQ(rc, SQL_NO_DATA) << r.n;
            SQLFreeStmt(stmt, SQL_CLOSE);
            continue;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << r.n;
        SQLBIGINT i = 0;
        double n = -1;
        SQL_TIMESTAMP_STRUCT t{};
        SQLGetData(stmt, 1, SQL_C_SBIGINT, &i, 0, nullptr);
        SQLGetData(stmt, 2, SQL_C_DOUBLE, &n, 0, nullptr);
        SQLGetData(stmt, 3, SQL_C_TYPE_TIMESTAMP, &t, 0, nullptr);
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(i, r.i) << k;
        EXPECT_DOUBLE_EQ(n, r.wantN) << k;
        EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}),
                  std::vector<int>({r.t.year, r.t.month, r.t.day, r.t.hour, r.t.minute, r.t.second}))
            << k;
        EXPECT_EQ(t.fraction / 1000000, r.t.fraction / 1000000) << k;
    }

    // Out of range or invalid: the diagnostic of the general conversion.
    struct Bad {
        SQLBIGINT i;
        SQL_TIMESTAMP_STRUCT t;
        const char* state;
    };
    const Bad bad[] = {
        {2147483648LL, {2000, 1, 1, 0, 0, 0, 0}, "22003"},
        {1, {2023, 2, 29, 0, 0, 0, 0}, "22007"},
        {1, {2000, 13, 1, 0, 0, 0, 0}, "22007"},
        {1, {1752, 12, 31, 0, 0, 0, 0}, "22008"},
    };
    for (const Bad& b : bad) {
        SQLINTEGER k = 99;
        SQLBIGINT i = b.i;
        SQL_TIMESTAMP_STRUCT t = b.t;
        char n[] = "1";
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &k, 0, nullptr);
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_INTEGER, 0, 0, &i, 0, nullptr);
        SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 3, n, 0, nullptr);
        SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, &t, 0, nullptr);
        EXPECT_EQ(OdbcHandles::execDirect(stmt, "insert into vals_t values (?, ?, ?, ?)"), SQL_ERROR);
        EXPECT_NE(OdbcHandles::states(SQL_HANDLE_STMT, stmt).find(b.state), std::string::npos)
            << b.state << " " << diagText();
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    EXPECT_EQ(column1("select count(*) from vals_t where k = 99"), std::vector<std::string>{"0"});
}

TEST_F(SybExecute, ProcedureCallsAndBeginBlocks)
{
    connect("procs");
    run("create procedure add_p @a int, @b int as select @a + @b");
    SQLINTEGER x = 2, y = 3;
    SQLLEN ind = 0;
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &x, 0, &ind);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &y, 0, &ind);
    EXPECT_EQ(column1("EXECUTE add_p ?, ?"), std::vector<std::string>{"5"});
    EXPECT_EQ(column1("{call add_p(?, ?)}"), std::vector<std::string>{"5"});
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    // Literal arguments keep the call as text.
    EXPECT_EQ(column1("exec add_p 4, 5"), std::vector<std::string>{"9"});
    run("BEGIN TRAN");
    run("COMMIT TRAN");
    // The test server does not run blocks; what matters is that the block
    // went as language text.
    OdbcHandles::execDirect(stmt, "begin declare @v int select @v = 1 end");
    SQLFreeStmt(stmt, SQL_CLOSE);

    std::vector<std::string> log = sessionLog("procs");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l == "RPC add_p 2 3"; }), 2)
        << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE exec add_p 4, 5")) << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE BEGIN TRAN")) << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE begin declare @v int select @v = 1 end")) << joined(log);
}

TEST_F(SybExecute, OutputParametersAndReturnValues)
{
    connect("outputs");
    run("create procedure out_p @a int, @b int output as select @b = @a * 2 return 7");
    SQLINTEGER ret = 0, in = 21, out = 0;
    SQLLEN retInd = 0, inInd = 0, outInd = 0;
    SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &ret, 0, &retInd);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &in, 0, &inInd);
    SQLBindParameter(stmt, 3, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &out, 0, &outInd);
    SQLRETURN rc = OdbcHandles::execDirect(stmt, "{? = call out_p(?, ?)}");
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagText();
    while (SQLMoreResults(stmt) == SQL_SUCCESS) {
    }
    EXPECT_EQ(out, 42);
    EXPECT_EQ(ret, 7);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    std::vector<std::string> log = sessionLog("outputs");
    auto rpc = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("RPC out_p", 0) == 0; });
    EXPECT_NE(rpc, log.end()) << joined(log);
}

TEST_F(SybExecute, OptimizePrepareChoosesWhatIsPreparedOnTheServer)
{
    struct Case {
        int mode;
        std::size_t prepares;   // of the two statements, one with a parameter
    } cases[] = {{0, 2}, {1, 1}, {2, 0}, {3, 0}};
    for (const Case& c : cases) {
        OdbcHandles other;
        std::string app = "prepare" + std::to_string(c.mode);
        ASSERT_TRUE(other.driverConnect("DSN=sybexec;UID=sa;PWD=secret;SelectMethod=1;APP=" + app +
                                        ";OptimizePrepare=" + std::to_string(c.mode)))
            << other.error();
        SQLHSTMT s = other.newStatement();
        SQLINTEGER v = 7;
        SQLLEN ind = 0;
        ASSERT_EQ(OdbcHandles::prepare(s, "select ? + 1"), SQL_SUCCESS) << c.mode;
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << c.mode << " " << OdbcHandles::states(SQL_HANDLE_STMT, s);
        SQLINTEGER got = 0;
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << c.mode;
        SQLGetData(s, 1, SQL_C_LONG, &got, 0, nullptr);
        EXPECT_EQ(got, 8) << c.mode;
        SQLFreeStmt(s, SQL_CLOSE);
        SQLFreeStmt(s, SQL_RESET_PARAMS);
        ASSERT_EQ(OdbcHandles::prepare(s, "select 41 + 1"), SQL_SUCCESS) << c.mode;
        if (c.mode == 3) {
            // Mode 3 describes a SELECT at prepare.
            SQLSMALLINT columns = 0;
            EXPECT_EQ(SQLNumResultCols(s, &columns), SQL_SUCCESS);
            EXPECT_EQ(columns, 1);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << c.mode << " " << OdbcHandles::states(SQL_HANDLE_STMT, s);
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << c.mode;
        SQLGetData(s, 1, SQL_C_LONG, &got, 0, nullptr);
        EXPECT_EQ(got, 42) << c.mode;
        SQLFreeStmt(s, SQL_CLOSE);
        other.close();
        std::vector<std::string> log = sessionLog(app);
        std::size_t prepares = std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return l.rfind("DYNAMIC PREPARE", 0) == 0;
        });
        EXPECT_EQ(prepares, c.prepares) << "mode " << c.mode << "\n" << joined(log);
    }
}

TEST_F(SybExecute, RefusedPreparesFallBackToText)
{
    for (int refusal : {2782, 192, 41}) {
        OdbcHandles other;
        std::string app = "refuse" + std::to_string(refusal);
        ASSERT_TRUE(other.driverConnect("DSN=sybexec;UID=sa;PWD=secret;SelectMethod=1;OptimizePrepare=1;APP=" + app))
            << other.error();
        SQLHSTMT s = other.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
            s, "exec sp_testserver 'fault', 'refuse_dynamic', " + std::to_string(refusal))))
            << OdbcHandles::states(SQL_HANDLE_STMT, s);
        SQLFreeStmt(s, SQL_CLOSE);
        SQLINTEGER v = 1;
        SQLLEN ind = 0;
        ASSERT_EQ(OdbcHandles::prepare(s, "select ? + 100"), SQL_SUCCESS)
            << refusal << " " << OdbcHandles::states(SQL_HANDLE_STMT, s);
        if (refusal == 2782) {
            SQLSMALLINT type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            EXPECT_EQ(SQLDescribeParam(s, 1, &type, &size, &digits, &nullable), SQL_ERROR);
        }
        SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &v, 0, &ind);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(s))) << refusal << " " << OdbcHandles::states(SQL_HANDLE_STMT, s);
        SQLINTEGER got = 0;
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS);
        SQLGetData(s, 1, SQL_C_LONG, &got, 0, nullptr);
        EXPECT_EQ(got, 101) << refusal;
        SQLFreeStmt(s, SQL_CLOSE);
        OdbcHandles::execDirect(s, "exec sp_testserver 'fault', 'clear'");
        other.close();
        std::vector<std::string> log = sessionLog(app);
        EXPECT_TRUE(logHas(log, "LANGUAGE select @0001 + 100 | @0001=1")) << refusal << "\n" << joined(log);
    }
}

// Each parameter's type, size, digits and whether it allows NULL as the
// server describes the column it stands for (a column is NOT NULL unless
// declared NULL); a marker that stands for no column allows NULL.
TEST_F(SybExecute, DescribeParamAsksTheServer)
{
    connect("describe", "SelectMethod=1;OptimizePrepare=1;EnableDescribeParam=1");
    run("create table desc_t (a int primary key, b varchar(12) null, c numeric(9,2) not null)");
    ASSERT_EQ(OdbcHandles::prepare(stmt, "insert into desc_t values (?, ?, ?)"), SQL_SUCCESS) << diagText();
    struct Want {
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLSMALLINT nullable;
    } want[] = {{SQL_INTEGER, 10, 0, SQL_NO_NULLS}, {SQL_VARCHAR, 12, 0, SQL_NULLABLE}, {SQL_NUMERIC, 9, 2, SQL_NO_NULLS}};
    for (SQLUSMALLINT i = 1; i <= 3; ++i) {
        SQLSMALLINT type = 0, digits = 0, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeParam(stmt, i, &type, &size, &digits, &nullable), SQL_SUCCESS) << i << " " << diagText();
        EXPECT_EQ(type, want[i - 1].type) << i;
        if (want[i - 1].type != SQL_INTEGER) {
            EXPECT_EQ(size, want[i - 1].size) << i;
        }
        EXPECT_EQ(digits, want[i - 1].digits) << i;
        EXPECT_EQ(nullable, want[i - 1].nullable) << i;
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    for (const char* text : {"select b from desc_t where a = ?", "select ? + 1"}) {
        ASSERT_EQ(OdbcHandles::prepare(stmt, text), SQL_SUCCESS) << diagText();
        SQLSMALLINT type = 0, digits = 0, nullable = -1;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << text << " " << diagText();
        EXPECT_EQ(nullable, text[7] == 'b' ? SQL_NO_NULLS : SQL_NULLABLE) << text;
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}


TEST_F(SybExecute, SelectsGoThroughServerCursorsUnlessRefused)
{
    connect("cursor", "SelectMethod=0;OptimizePrepare=2");
    run("create table cur_t (k int)");
    run("insert into cur_t values (1)");
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select k from cur_t"))) << diagText();
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::vector<std::string> log = sessionLog("cursor");
    auto at = [&](const std::string& prefix) {
        return std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    auto declare = at("CURDECLARE"), info = at("CURINFO"), open = at("CUROPEN");
    ASSERT_NE(declare, log.end()) << joined(log);
    ASSERT_NE(info, log.end()) << joined(log);
    ASSERT_NE(open, log.end()) << joined(log);
    EXPECT_LT(declare, info);
    EXPECT_LT(info, open);
    EXPECT_NE(declare->find("select k from cur_t"), std::string::npos) << *declare;
    EXPECT_NE(info->find("rows=50"), std::string::npos) << *info;

    // A server that refuses the cursor gets the SELECT as text.
    run("exec sp_testserver 'fault', 'refuse_cursor', 3803");
    EXPECT_EQ(column1("select k + 10 from cur_t"), std::vector<std::string>{"11"}) << joined(sessionLog("cursor"));
    run("exec sp_testserver 'fault', 'clear'");
    log = sessionLog("cursor");
    EXPECT_TRUE(logHas(log, "LANGUAGE select k + 10 from cur_t")) << joined(log);
}

// A cursor holds one SELECT: a batch of several goes as language text and
// answers each of its results.
TEST_F(SybExecute, SelectBatchesGoAsTextUnderServerCursors)
{
    connect("curbatch", "SelectMethod=0;OptimizePrepare=2");
    for (const char* text : {"select 1\nselect 2", "select 1; select 2"}) {
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, text))) << text << ": " << diagText();
        std::vector<long> got;
        do {
            while (SQL_SUCCEEDED(SQLFetch(stmt))) {
                SQLINTEGER v = 0;
                SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr);
                got.push_back(v);
            }
        } while (SQL_SUCCEEDED(SQLMoreResults(stmt)));
        SQLFreeStmt(stmt, SQL_CLOSE);
        EXPECT_EQ(got, (std::vector<long>{1, 2})) << text;
    }
    std::vector<std::string> log = sessionLog("curbatch");
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("CURDECLARE", 0) == 0; }))
        << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE select 1; select 2")) << joined(log);
}

TEST_F(SybExecute, EscapeClausesBecomeTheServersSql)
{
    connect("escapes");
    EXPECT_EQ(column1("select {fn UCASE('abc')}"), std::vector<std::string>{"ABC"});
    // The rest is checked in what the server received: the test server does
    // not run every function the translation writes.
    const char* const texts[] = {
        "select {fn CONCAT('a', 'b')}",
        "select {d '2024-01-15'}, {t '14:30:05'}, {ts '2024-01-15 14:30:05.1'}",
        "select {fn LEFT('abcdef', 2)}, {fn MOD(7, 3)}, {fn IFNULL(NULL, 1)}",
        "select {fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)}, {fn CONVERT(x, SQL_VARCHAR)} from t",
    };
    for (const char* text : texts) {
        if (SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, text))) {
            while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            }
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Blanks collapsed: the framework may keep one where a brace stood.
    std::vector<std::string> log;
    for (std::string l : sessionLog("escapes")) {
        std::string c;
        for (char ch : l)
            if (!(ch == ' ' && !c.empty() && c.back() == ' '))
                c += ch;
        log.push_back(c);
    }
    EXPECT_TRUE(logHas(log, "LANGUAGE select UPPER('abc')")) << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE select (('a')+('b'))")) << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE select '20240115', '02:30:05PM', '20240115 02:30:05:100PM'")) << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE select SUBSTRING('abcdef',1,2), ((7)%(3)), ISNULL(NULL, 1)")) << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE select DATEADD(dd,1,d), CONVERT(varchar,x) from t")) << joined(log);
}

TEST_F(SybExecute, TableDefinitionsGetTheirNullabilityWhenAsked)
{
    connect("ddl");
    // The private connection attribute 1043 turns the rewrite on.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(h.dbc, 1043, reinterpret_cast<SQLPOINTER>(1), SQL_IS_UINTEGER)));
    SQLRETURN rc = OdbcHandles::execDirect(
        stmt, "create table ddl_t (a int, b bit, c varchar(10) null, d numeric(5,2) not null, primary key (d))");
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diagText();
    std::vector<OdbcDiag> warnings = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(warnings.size(), 2u) << diagText();
    SQLFreeStmt(stmt, SQL_CLOSE);
    OdbcHandles::execDirect(stmt, "alter table ddl_t add (e int, f bit)");
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(h.dbc, 1043, reinterpret_cast<SQLPOINTER>(0), SQL_IS_UINTEGER)));
    run("create table ddl_u (a int)");
    std::vector<std::string> log = sessionLog("ddl");
    EXPECT_TRUE(logHas(log, "LANGUAGE create table ddl_t (a int NULL, b bit NOT NULL, c varchar(10) null, "
                            "d numeric(5,2) not null, primary key (d))"))
        << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE alter table ddl_t add  e int NULL, f bit NOT NULL ")) << joined(log);
    EXPECT_TRUE(logHas(log, "LANGUAGE create table ddl_u (a int)")) << joined(log);
}

TEST_F(SybExecute, OuterJoinsFollowTheServersVersion)
{
    const char* text = "select a.k from {oj oj_a a LEFT OUTER JOIN oj_b b ON a.k = b.k}";
    for (const char* dsn : {"sybexec125", "sybexec119"}) {
        OdbcHandles other;
        ASSERT_TRUE(other.driverConnect(std::string("DSN=") + dsn + ";UID=sa;PWD=secret;SelectMethod=1;APP=oj"))
            << other.error();
        SQLHSTMT s = other.newStatement();
        OdbcHandles::execDirect(s, text);
        SQLFreeStmt(s, SQL_CLOSE);
        other.close();
    }
    std::vector<std::string> newer = sessionLog("oj", "server125.log"), older = sessionLog("oj", "server119.log");
    auto sent = [](const std::vector<std::string>& log) {
        auto at = std::find_if(log.begin(), log.end(),
                               [](const std::string& l) { return l.find("select a.k from") != std::string::npos; });
        return at == log.end() ? std::string() : *at;
    };
    EXPECT_NE(sent(newer).find("LEFT OUTER JOIN oj_b b ON a.k = b.k"), std::string::npos) << joined(newer);
    EXPECT_NE(sent(older).find("*="), std::string::npos) << joined(older);
    EXPECT_EQ(sent(older).find("OUTER JOIN"), std::string::npos) << joined(older);
}

} // namespace
