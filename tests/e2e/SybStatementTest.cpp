// The server driver's statements through the unixODBC Driver Manager against
// the project's test server: every datatype described and fetched into the
// main C types, block fetches with row statuses, several results, row
// counts, procedures with return status and output parameters, print and
// raiserror under the message settings, and asynchronous execution with
// cancel.
#include "tests/support/OdbcChecks.h"
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"
#include "tests/support/TimeBounds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer();
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("sybstmt", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 1"});
        f->addDataSource("sybstmtcursor", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 0"});
        // Held messages: raiserror demoted to a warning, both released at
        // the next SQLMoreResults.
        f->addDataSource("sybheld", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 1", "RaiserrorPositionBehavior = 1",
                                     "PrintPositionBehavior = 1"});
    });
    return *ini;
}

class SybStatement : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override { openSuite("sybstmt"); }

    // A table of the rows 1 to 60 whose reading on stmt is left open after
    // its first row, so that the connection is busy with it.
    void openSixtyRows(const std::string& table)
    {
        ok("create table " + table + " (n int not null)");
        std::string batch;
        for (int i = 1; i <= 60; ++i)
            batch += "insert into " + table + " values (" + std::to_string(i) + ")\n";
        ok(batch);
        ASSERT_TRUE(SQL_SUCCEEDED(exec("select n from " + table + " order by n"))) << diagnostics();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    }
    // The rows the open reading on stmt gives, with the one read first.
    int rowsOfTheOpenReading()
    {
        int seen = 1;
        while (SQLFetch(stmt) == SQL_SUCCESS)
            ++seen;
        return seen;
    }
};

TEST_F(SybStatement, ASelectIsDescribedFetchedAndReadWithGetData)
{
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select 1 as one, 'two' as two"))) << h.stmtState();
    SQLSMALLINT columns = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 2);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << h.stmtState();
    EXPECT_EQ(text(2), "two");
    EXPECT_EQ(text(1), "1");
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(SybStatement, EveryDatatypeIsDescribedAndFetchedIntoTheMainCTypes)
{
    ok("create table dmtypes (k int not null, ti tinyint null, si smallint null, bi bigint null,"
       " r real null, f float null, bt bit not null, c char(5) null, vc varchar(20) null,"
       " n10 numeric(10,0) null, n30 numeric(30,5) null, m money null, sm smallmoney null,"
       " dt datetime null, sdt smalldatetime null, d date null, t time null, uc unichar(5) null,"
       " uv univarchar(10) null, bn binary(4) null, vb varbinary(8) null, tx text null, im image null,"
       " ut unitext null, us unsigned smallint null, ub unsigned bigint null, de decimal(12,3) null)");
    ok("insert into dmtypes values (1, 200, -3, 9000000000, 1.5, 2.25, 1, 'ab', 'hello',"
       " 2147483647, 1234567890123456789012345.12345, 12345.6789, -5.5, '2001-02-03 04:05:06.500',"
       " '2001-02-03 04:05', '2001-02-03', '04:05:06', 'xy', 'wide', 0x01020304, 0xabcd, 'long text', 0x0a0b,"
       " 'uni text', 65535, 9223372036854775807, -123456789.125)");
    ok("insert into dmtypes (k, bt) values (2, 0)");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select * from dmtypes order by k"))) << diagnostics();

    struct Described {
        SQLUSMALLINT column;
        const char* name;
        const char* typeName;
        SQLSMALLINT sqlType;
        SQLULEN size;
        SQLSMALLINT digits;
        SQLSMALLINT nullable;
    };
    const Described described[] = {
        {1, "k", "int", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
        {2, "ti", "tinyint", SQL_TINYINT, 3, 0, SQL_NULLABLE},
        {3, "si", "smallint", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
        {4, "bi", "bigint", SQL_BIGINT, 19, 0, SQL_NULLABLE},
        {5, "r", "real", SQL_REAL, 24, 0, SQL_NULLABLE},
        {6, "f", "float", SQL_FLOAT, 53, 0, SQL_NULLABLE},
        {7, "bt", "bit", SQL_BIT, 1, 0, SQL_NO_NULLS},
        {8, "c", "char", SQL_CHAR, 5, 0, SQL_NULLABLE},
        {9, "vc", "varchar", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
        {10, "n10", "numeric", SQL_NUMERIC, 10, 0, SQL_NULLABLE},
        {11, "n30", "numeric", SQL_NUMERIC, 30, 5, SQL_NULLABLE},
        {12, "m", "money", SQL_DECIMAL, 19, 4, SQL_NULLABLE},
        {13, "sm", "smallmoney", SQL_DECIMAL, 10, 4, SQL_NULLABLE},
        {14, "dt", "datetime", SQL_TYPE_TIMESTAMP, 23, 3, SQL_NULLABLE},
        {15, "sdt", "smalldatetime", SQL_TYPE_TIMESTAMP, 16, 0, SQL_NULLABLE},
        {16, "d", "date", SQL_TYPE_DATE, 10, 0, SQL_NULLABLE},
        {17, "t", "time", SQL_TYPE_TIME, 8, 0, SQL_NULLABLE},
        // The wide types measured in characters.
        {18, "uc", "unichar", SQL_WCHAR, 5, 0, SQL_NULLABLE},
        {19, "uv", "univarchar", SQL_WVARCHAR, 10, 0, SQL_NULLABLE},
        {20, "bn", "binary", SQL_BINARY, 4, 0, SQL_NULLABLE},
        {21, "vb", "varbinary", SQL_VARBINARY, 8, 0, SQL_NULLABLE},
        {22, "tx", "text", SQL_LONGVARCHAR, 2147483647, 0, SQL_NULLABLE},
        {23, "im", "image", SQL_LONGVARBINARY, 2147483647, 0, SQL_NULLABLE},
        {24, "ut", "unitext", SQL_WLONGVARCHAR, 1073741823, 0, SQL_NULLABLE},
        {25, "us", "unsigned smallint", SQL_SMALLINT, 5, 0, SQL_NULLABLE},
        {26, "ub", "unsigned bigint", SQL_BIGINT, 20, 0, SQL_NULLABLE},
        {27, "de", "decimal", SQL_DECIMAL, 12, 3, SQL_NULLABLE},
    };
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
    ASSERT_EQ(count, 27);
    for (const Described& d : described) {
        SCOPED_TRACE(d.name);
        SQLWCHAR name[64] = {};
        SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeColW(stmt, d.column, name, 64, &nameLength, &sqlType, &size, &digits, &nullable),
                  SQL_SUCCESS)
            << diagnostics();
        EXPECT_EQ(odbcNarrow(std::u16string(reinterpret_cast<char16_t*>(name), nameLength)), d.name);
        EXPECT_EQ(sqlType, d.sqlType);
        EXPECT_EQ(size, d.size);
        EXPECT_EQ(digits, d.digits);
        EXPECT_EQ(nullable, d.nullable);
        SQLWCHAR typeName[64] = {};
        SQLSMALLINT typeLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttributeW(stmt, d.column, SQL_DESC_TYPE_NAME, typeName, sizeof typeName,
                                                   &typeLength, nullptr)));
        EXPECT_EQ(odbcNarrow(std::u16string(reinterpret_cast<char16_t*>(typeName), typeLength / 2)), d.typeName);
    }

    // Bound columns in the main C types.
    SQLINTEGER k = 0, n10 = 0;
    SQLLEN kInd = 0, n10Ind = 0, n30Ind = 0, mInd = 0, dtInd = 0, ucInd = 0, vcInd = 0;
    char n30[64] = {}, money[32] = {}, vc[32] = {};
    SQL_TIMESTAMP_STRUCT dt{};
    SQLWCHAR uc[16] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &k, 0, &kInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 9, SQL_C_CHAR, vc, sizeof vc, &vcInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 10, SQL_C_SLONG, &n10, 0, &n10Ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 11, SQL_C_CHAR, n30, sizeof n30, &n30Ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 12, SQL_C_CHAR, money, sizeof money, &mInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 14, SQL_C_TYPE_TIMESTAMP, &dt, sizeof dt, &dtInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 18, SQL_C_WCHAR, uc, sizeof uc, &ucInd), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(k, 1);
    EXPECT_EQ(std::string(vc), "hello");
    EXPECT_EQ(n10, 2147483647);
    EXPECT_EQ(std::string(n30), "1234567890123456789012345.12345");
    EXPECT_EQ(std::string(money), "12345.6789");
    EXPECT_EQ(dt.year, 2001);
    EXPECT_EQ(dt.month, 2);
    EXPECT_EQ(dt.day, 3);
    EXPECT_EQ(dt.hour, 4);
    EXPECT_EQ(dt.minute, 5);
    EXPECT_EQ(dt.second, 6);
    EXPECT_EQ(dt.fraction, 500000000u);
    EXPECT_EQ(ucInd, 10);
    EXPECT_EQ(odbcNarrow(std::u16string(reinterpret_cast<char16_t*>(uc), 5)), "xy   ");
    // Unbound columns with SQLGetData, in any order.
    EXPECT_EQ(text(22), "long text");
    EXPECT_EQ(text(20), "01020304");
    EXPECT_EQ(text(8), "ab   ");
    EXPECT_EQ(text(13), "-5.5000");
    EXPECT_EQ(text(2), "200");
    EXPECT_EQ(text(23), "0A0B");
    EXPECT_EQ(text(24), "uni text");
    EXPECT_EQ(text(25), "65535");
    EXPECT_EQ(text(26), "9223372036854775807");
    EXPECT_EQ(text(27), "-123456789.125");
    SQL_NUMERIC_STRUCT exact{};
    SQLLEN exactLength = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 10, SQL_C_NUMERIC, &exact, sizeof exact, &exactLength)))
        << diagnostics();
    EXPECT_EQ(exact.sign, 1);
    EXPECT_EQ(exact.val[0] | (exact.val[1] << 8) | (exact.val[2] << 16) | (static_cast<uint32_t>(exact.val[3]) << 24),
              2147483647u);

    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(k, 2);
    EXPECT_EQ(vcInd, SQL_NULL_DATA);
    EXPECT_EQ(n10Ind, SQL_NULL_DATA);
    EXPECT_EQ(n30Ind, SQL_NULL_DATA);
    EXPECT_EQ(mInd, SQL_NULL_DATA);
    EXPECT_EQ(dtInd, SQL_NULL_DATA);
    EXPECT_EQ(ucInd, SQL_NULL_DATA);
    for (SQLUSMALLINT c : {22, 23, 24, 25, 26, 27})
        EXPECT_EQ(text(c), "NULL") << "column " << c;
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(SybStatement, TwentyFiveRowsComeInRowsetsOfTenWithRowStatuses)
{
    ok("create table rows25 (n int not null, s varchar(10) null)");
    std::string batch;
    for (int i = 1; i <= 25; ++i)
        batch += "insert into rows25 values (" + std::to_string(i) + ", 'r" + std::to_string(i) + "')\n";
    ok(batch);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select n, s from rows25 order by n"))) << diagnostics();
    SQLINTEGER n[10] = {};
    SQLLEN nInd[10] = {};
    char s[10][12] = {};
    SQLLEN sInd[10] = {};
    SQLUSMALLINT status[10] = {};
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(10), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, n, 0, nInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, s, sizeof s[0], sInd), SQL_SUCCESS);
    int next = 1;
    for (SQLULEN expected : {10u, 10u, 5u}) {
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diagnostics();
        ASSERT_EQ(fetched, expected);
        for (SQLULEN i = 0; i < 10; ++i) {
            if (i < expected) {
                EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
                EXPECT_EQ(n[i], next);
                EXPECT_EQ(std::string(s[i]), "r" + std::to_string(next));
                ++next;
            } else {
                EXPECT_EQ(status[i], SQL_ROW_NOROW);
            }
        }
    }
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
}

// Closing a result read not at all, or only in part, reads the rest away
// quietly and leaves the statement ready for the next one.
TEST_F(SybStatement, ClosingAnUnreadOrPartReadSelectIsQuiet)
{
    ok("create table unread (n int not null)");
    ok("insert into unread values (1)\ninsert into unread values (2)\ninsert into unread values (3)");
    for (int fetchFirst = 0; fetchFirst < 2; ++fetchFirst) {
        SCOPED_TRACE(fetchFirst);
        ASSERT_TRUE(SQL_SUCCEEDED(exec("select n from unread order by n"))) << diagnostics();
        if (fetchFirst != 0) {
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
        }
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(diagnostics(), "");
        ASSERT_TRUE(SQL_SUCCEEDED(exec("select 42"))) << diagnostics();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(text(1), "42");
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

// A statement that never sent its command (prepared only, or refused
// before it ran) has no reply: its close reads nothing, and it runs after.
TEST_F(SybStatement, ClosingAStatementThatNeverRanIsQuiet)
{
    for (const char* sql : {"select 5", "select ?"}) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(OdbcHandles::prepare(stmt, sql), SQL_SUCCESS) << diagnostics();
        if (std::string(sql).find('?') != std::string::npos) {
            EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
            EXPECT_EQ(diagnostics().substr(0, 6), "07002:");
        }
        EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(diagnostics(), "");
        ASSERT_TRUE(SQL_SUCCEEDED(exec("select 42"))) << diagnostics();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(text(1), "42");
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

TEST_F(SybStatement, SeveralResultsAndRowCountsComeWithMoreResults)
{
    ok("create table several (a int not null)");
    ok("insert into several values (1) insert into several values (2) insert into several values (3)");
    ASSERT_TRUE(SQL_SUCCEEDED(exec("update several set a = a + 10 where a > 1\nselect a from several order by a\n"
                                   "delete from several where a = 1\nselect count(*) from several")))
        << diagnostics();
    SQLLEN rows = 0;
    SQLSMALLINT columns = 9;
    ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 2);
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 0);
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diagnostics();
    ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
    EXPECT_EQ(columns, 1);
    std::string seen;
    while (SQLFetch(stmt) == SQL_SUCCESS)
        seen += text(1) + ",";
    EXPECT_EQ(seen, "1,12,13,");
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diagnostics();
    ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diagnostics();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(text(1), "2");
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
}

// sp_testoutput answers a row with its argument count, a return status of
// that count, and each output parameter one more than it came.
TEST_F(SybStatement, ProceduresGiveTheirReturnStatusAndOutputParameters)
{
    SQLINTEGER status = -1, in = 41, inOut = 99;
    SQLLEN statusInd = 0, inInd = 0, inOutInd = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status,
                                               0, &statusInd)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                               &inOut, 0, &inOutInd)));
    ASSERT_TRUE(SQL_SUCCEEDED(exec("{? = call sp_testoutput(?, ?)}"))) << diagnostics();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(text(1), "2");
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << diagnostics();
    EXPECT_EQ(status, 2);
    EXPECT_EQ(inOut, 100);
    EXPECT_EQ(in, 41);
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);

    // Without the return-value marker the output parameter is the second.
    inOut = 7;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                               &inOut, 0, &inOutInd)));
    ASSERT_TRUE(SQL_SUCCEEDED(exec("{call sp_testoutput(?, ?)}"))) << diagnostics();
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    }
    while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
    }
    EXPECT_EQ(inOut, 8);
}

// The messages between two results: print and raiserror are held back and
// come with the SQLMoreResults call that reaches the next result; with
// RaiserrorPositionBehavior 1 the error is a warning, which reads the same.
TEST_F(SybStatement, PrintAndRaiserrorComeWithMoreResultsInTheirOrder)
{
    const std::string batch = "select 1 as a\nprint 'note one'\nraiserror 50001 'boom'\nselect 2 as b";
    auto trace = [&](SQLHSTMT s) {
        SQLRETURN rc = exec(batch, s);
        std::string out = "exec " + std::to_string(rc);
        for (int round = 0; round < 10; ++round) {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(s, &columns);
            out += " [" + std::to_string(columns);
            while (columns > 0 && (rc = SQLFetch(s)) == SQL_SUCCESS) {
                char value[16] = {};
                SQLLEN length = 0;
                SQLGetData(s, 1, SQL_C_CHAR, value, sizeof value, &length);
                out += std::string(" row ") + value;
            }
            rc = SQLMoreResults(s);
            out += "] more " + std::to_string(rc);
            for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, s))
                out += " " + d.state + (d.message.find("boom") != std::string::npos ? "/boom" : "") +
                       (d.message.find("note one") != std::string::npos ? "/note" : "");
            if (rc == SQL_NO_DATA)
                break;
        }
        return out;
    };
    // The print and the failed statement have no results of their own:
    // their records come with the next result (SQL_SUCCESS_WITH_INFO, as
    // ODBC has it for a statement of a batch that failed, errors first).
    EXPECT_EQ(trace(stmt), "exec 0 [1 row 1] more 1 HY000/boom 01000/note [1 row 2] more 100");
    OdbcHandles held;
    ASSERT_TRUE(held.openEnvironment()) << held.error();
    ASSERT_TRUE(held.connectDsn("sybheld", "sa", "")) << held.error();
    SQLHSTMT hs = held.newStatement();
    EXPECT_EQ(trace(hs), "exec 0 [1 row 1] more 1 HY000/boom 01000/note [1 row 2] more 100");
}

// The server waits before each row it sends while the fault is set (an
// attention ends the wait).
class SlowServer {
public:
    explicit SlowServer(SQLHSTMT s, int ms) : m_s(s) { set(ms); }
    ~SlowServer() { set(0); }

private:
    void set(int ms)
    {
        OdbcHandles::execDirect(m_s, "exec sp_testserver 'fault', 'row_delay_ms', " + std::to_string(ms));
        SQLFreeStmt(m_s, SQL_CLOSE);
    }
    SQLHSTMT m_s;
};

TEST_F(SybStatement, AnAsynchronousExecuteReturnsStillExecutingThenCompletes)
{
    SQLHSTMT control = h.newStatement();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS)
        << diagnostics();
    SQLRETURN rc;
    int stillExecuting = 0;
    {
        SlowServer slow(control, 300);
        std::u16string sql = odbcWide("select 42 as answer");
        while ((rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS)) ==
               SQL_STILL_EXECUTING) {
            ++stillExecuting;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
    EXPECT_GT(stillExecuting, 0);
    while ((rc = SQLFetch(stmt)) == SQL_STILL_EXECUTING) {
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(text(1), "42");
}

TEST_F(SybStatement, ACancelledAsynchronousExecuteLeavesTheStatementUsable)
{
    SQLHSTMT control = h.newStatement();
    ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
              SQL_SUCCESS);
    std::u16string sql = odbcWide("select 1");
    {
        SlowServer slow(control, 30000);
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS), SQL_STILL_EXECUTING)
            << diagnostics();
        EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt))) << diagnostics();
        EXPECT_LT(timebounds::secondsSince(start), timebounds::kPromptSeconds);
    }
    // The cancelled call's next poll answers HY008, and the statement is
    // free again: the same call runs anew.
    SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS);
    ASSERT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HY008");
    while ((rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS)) == SQL_STILL_EXECUTING)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
    while ((rc = SQLFetch(stmt)) == SQL_STILL_EXECUTING) {
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(text(1), "1");
}

TEST_F(SybStatement, CancelFromAnotherThreadEndsAWaitingExecute)
{
    SQLHSTMT control = h.newStatement();
    SQLRETURN rc;
    std::atomic<bool> cancelled{false};
    {
        SlowServer slow(control, 30000);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            cancelled = SQL_SUCCEEDED(SQLCancel(stmt));
        });
        auto start = std::chrono::steady_clock::now();
        rc = exec("select 1");
        auto took = std::chrono::steady_clock::now() - start;
        canceller.join();
        EXPECT_LT(std::chrono::duration<double>(took).count(), 0.2 + timebounds::kPromptSeconds);
    }
    EXPECT_TRUE(cancelled.load());
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_NE(diagnostics().find("HY008"), std::string::npos) << diagnostics();
    // The statement runs again.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select 7"))) << diagnostics();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(text(1), "7");
}

// SQLCancel from another thread while this one reads a long value in
// pieces. The Driver Manager takes any cancel as a close, also while a call
// runs, so its state may say closed where the cursor stayed open: the next
// execution runs, a statement or a catalog function (before, it answered
// 24000 now and then, which the application had no way to clear). The reading itself gives the whole
// value, or ends with HY008 or HY010 (the Driver Manager's own, or the
// driver's for the cursor the cancel closed), on both SelectMethods.
TEST_F(SybStatement, ACancelWhileAValueIsReadInPiecesLeavesTheNextExecutionFree)
{
    // The TABLE_NAME of SQLTables' first row.
    auto tableName = [](SQLHSTMT s) {
        char name[64] = {};
        SQLLEN length = 0;
        if (SQLFetch(s) != SQL_SUCCESS || SQLGetData(s, 3, SQL_C_CHAR, name, sizeof name, &length) != SQL_SUCCESS)
            return std::string("no row");
        return std::string(name);
    };
    ok("create table cancelpieces (n int not null, t varchar(16000) not null)");
    ok("insert into cancelpieces select 1, replicate('a', 16000) union all select 2, 'b'");
    for (const char* dsn : {"sybstmt", "sybstmtcursor"}) {
        SCOPED_TRACE(dsn);
        int refused = 0;
        for (int round = 0; round < 60; ++round) {
            OdbcHandles c;
            ASSERT_TRUE(c.openEnvironment() && c.connectDsn(dsn, "sa", "")) << c.error();
            SQLHSTMT s = c.newStatement();
            ASSERT_EQ(exec("select n, t from cancelpieces order by n", s), SQL_SUCCESS) << diagnostics(s);
            ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
            std::thread canceller([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(2000 + 500 * (round % 30)));
                SQLCancel(s);
            });
            char piece[8];
            SQLLEN length = 0;
            std::size_t got = 0;
            SQLRETURN rc;
            while ((rc = SQLGetData(s, 2, SQL_C_CHAR, piece, 6, &length)) == SQL_SUCCESS_WITH_INFO)
                got += 5;
            canceller.join();
            if (rc == SQL_SUCCESS)
                EXPECT_EQ(got + static_cast<std::size_t>(length), 16000u);
            else
                EXPECT_TRUE(OdbcHandles::state(SQL_HANDLE_STMT, s) == "HY008" ||
                            OdbcHandles::state(SQL_HANDLE_STMT, s) == "HY010")
                    << diagnostics(s);
            // The next execution: a statement, or a catalog function.
            const bool catalog = round % 2 == 1;
            rc = catalog ? SQLTables(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"cancelpieces", SQL_NTS, nullptr, 0)
                         : exec("select 5", s);
            if (rc != SQL_SUCCESS && refused++ == 0) {
                ADD_FAILURE() << "round " << round << ": " << diagnostics(s);
            } else if (rc == SQL_SUCCESS && catalog) {
                EXPECT_EQ(tableName(s), "cancelpieces");
            } else if (rc == SQL_SUCCESS) {
                EXPECT_EQ(firstInteger(s), 5);
            }
            c.close();
        }
        EXPECT_EQ(refused, 0);
    }
}

// A statement whose connection is busy with another's rows works on an
// extra session; closing it hands the session back for the next one.
TEST_F(SybStatement, AnExtraSessionIsReusedAfterItsStatementCloses)
{
    ASSERT_NO_FATAL_FAILURE(openSixtyRows("busy"));
    EXPECT_EQ(text(1), "1");
    SQLHSTMT other = h.newStatement();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(SQL_SUCCEEDED(exec("select " + std::to_string(round + 100), other))) << diagnostics(other);
        ASSERT_EQ(SQLFetch(other), SQL_SUCCESS) << diagnostics(other);
        char value[16] = {};
        SQLLEN length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(other, 1, SQL_C_CHAR, value, sizeof value, &length)));
        EXPECT_EQ(std::string(value), std::to_string(round + 100));
        EXPECT_EQ(SQLFetch(other), SQL_NO_DATA);
        ASSERT_EQ(SQLFreeStmt(other, SQL_CLOSE), SQL_SUCCESS);
    }
    // The extra session goes back to the connection's pool with its
    // statement and serves the next statement.
    h.freeStatement(other);
    SQLHSTMT third = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select 300", third))) << diagnostics(third);
    ASSERT_EQ(SQLFetch(third), SQL_SUCCESS) << diagnostics(third);
    EXPECT_EQ(SQLFetch(third), SQL_NO_DATA);
    h.freeStatement(third);
    EXPECT_EQ(rowsOfTheOpenReading(), 60);
}

// Results that end through SQLMoreResults hand the extra session back at
// once, with no SQLFreeStmt: the next statement that meets the busy
// connection works on the same session (the same server process).
TEST_F(SybStatement, AnExtraSessionGoesBackWhenMoreResultsEnds)
{
    ASSERT_NO_FATAL_FAILURE(openSixtyRows("held"));
    auto spidOf = [this](SQLHSTMT s, bool close) {
        EXPECT_TRUE(SQL_SUCCEEDED(exec("select @@spid", s))) << diagnostics(s);
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
        SQLINTEGER spid = -1;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &spid, 0, nullptr))) << diagnostics(s);
        EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
        if (close)
            EXPECT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
        else
            EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA) << diagnostics(s);
        return spid;
    };
    SQLHSTMT first = h.newStatement();
    SQLHSTMT second = h.newStatement();
    const SQLINTEGER a = spidOf(first, false);
    const SQLINTEGER b = spidOf(second, false);
    EXPECT_EQ(a, b) << "the first statement kept its session after SQL_NO_DATA";
    // A prepared statement's results end the same way.
    ASSERT_EQ(OdbcHandles::prepare(first, "select @@spid"), SQL_SUCCESS) << diagnostics(first);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(first))) << diagnostics(first);
    while (SQLFetch(first) == SQL_SUCCESS) {
    }
    EXPECT_EQ(SQLMoreResults(first), SQL_NO_DATA) << diagnostics(first);
    EXPECT_EQ(spidOf(second, true), b);
    h.freeStatement(first);
    h.freeStatement(second);
    EXPECT_EQ(rowsOfTheOpenReading(), 60);
}

// An asynchronous SQLStatistics that the application abandons by SQLCancel
// leaves no "set ANSINULL off" behind: "= null" matches no row afterwards,
// on other statements at once and on its own. (The Driver Manager refuses
// SQLFreeStmt while the call runs: SQLCancel is the way to abandon it.)
TEST_F(SybStatement, AnAbandonedAsynchronousCatalogCallRestoresAnsiNull)
{
    ok("create table nulls (v int null)");
    ok("insert into nulls values (1)\ninsert into nulls values (null)");
    auto matches = [this](SQLHSTMT s) {
        EXPECT_TRUE(SQL_SUCCEEDED(exec("select count(*) from nulls where v = null", s))) << diagnostics(s);
        EXPECT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
        SQLINTEGER n = -1;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &n, 0, nullptr))) << diagnostics(s);
        SQLFreeStmt(s, SQL_CLOSE);
        return n;
    };
    ASSERT_EQ(matches(stmt), 0);
    auto* table = reinterpret_cast<SQLCHAR*>(const_cast<char*>("nulls"));
    SQLHSTMT cat = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(cat, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
    ASSERT_EQ(SQLStatistics(cat, nullptr, 0, nullptr, 0, table, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
              SQL_STILL_EXECUTING)
        << diagnostics(cat);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(cat))) << diagnostics(cat);
    EXPECT_EQ(matches(stmt), 0);
    // Called again, the cancelled call reports its end.
    SQLRETURN rc;
    while ((rc = SQLStatistics(cat, nullptr, 0, nullptr, 0, table, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)) ==
           SQL_STILL_EXECUTING)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_NE(diagnostics(cat).find("HY008"), std::string::npos) << diagnostics(cat);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(cat, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0)))
        << diagnostics(cat);
    EXPECT_EQ(matches(cat), 0);
    EXPECT_EQ(matches(stmt), 0);
    h.freeStatement(cat);
}

// Result columns asked for after SQLPrepare and before SQLExecute.
TEST_F(SybStatement, APreparedSelectIsDescribedBeforeItRuns)
{
    ok("create table prepared (k int not null, name varchar(12) null)");
    ok("insert into prepared values (1, 'one') insert into prepared values (2, 'two')");
    struct Case {
        const char* sql;
        bool parameter;
    };
    for (const Case& c : {Case{"select k, name from prepared order by k", false},
                          Case{"select k, name from prepared where k >= ? order by k", true}}) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(OdbcHandles::prepare(stmt, c.sql), SQL_SUCCESS) << diagnostics();
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(count, 2);
        SQLWCHAR name[32] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeColW(stmt, 2, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
        EXPECT_EQ(odbcNarrow(std::u16string(reinterpret_cast<char16_t*>(name), nameLength)), "name");
        EXPECT_EQ(type, SQL_VARCHAR);
        EXPECT_EQ(size, 12u);
        SQLINTEGER from = 1;
        SQLLEN fromInd = 0;
        if (c.parameter) {
            ASSERT_TRUE(SQL_SUCCEEDED(
                SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, &fromInd)));
        }
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagnostics();
        std::string seen;
        while (SQLFetch(stmt) == SQL_SUCCESS)
            seen += text(2) + ",";
        EXPECT_EQ(seen, "one,two,");
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
}

} // namespace

namespace {

// A column without a name or label has an empty name and label and reads
// as unnamed; an unsupported escape says what it may be.
TEST_F(SybStatement, UnnamedColumnsHaveEmptyNamesAndUnsupportedEscapesSaySo)
{
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select 1+1, 2 as two"))) << diagnostics();
    SQLCHAR name[32] = "x";
    SQLSMALLINT nameLength = -1, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 1, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(nameLength, 0);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "");
    for (SQLUSMALLINT column : {1, 2}) {
        SCOPED_TRACE(column);
        SQLLEN unnamed = -1;
        ASSERT_EQ(SQLColAttribute(stmt, column, SQL_DESC_UNNAMED, nullptr, 0, nullptr, &unnamed), SQL_SUCCESS);
        EXPECT_EQ(unnamed, column == 1 ? SQL_UNNAMED : SQL_NAMED);
        char label[32] = "x";
        SQLSMALLINT labelLength = -1;
        ASSERT_EQ(SQLColAttribute(stmt, column, SQL_DESC_LABEL, label, sizeof label, &labelLength, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(std::string(label), column == 1 ? "" : "two");
        char base[32] = "x";
        ASSERT_EQ(SQLColAttribute(stmt, column, SQL_DESC_BASE_COLUMN_NAME, base, sizeof base, nullptr, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(std::string(base), column == 1 ? "" : "two");
    }
    SQLFreeStmt(stmt, SQL_CLOSE);

    EXPECT_EQ(exec("select {fn LOCATE('a', 'abc')}"), SQL_ERROR);
    std::string said = diagnostics();
    EXPECT_NE(said.find("scalar function"), std::string::npos) << said;
}

// Column names and labels come whole whatever their length and characters
// (ASCII on both sides of the usual length the driver widens in place, and
// others converted), as the column's name, label and base column name.
TEST_F(SybStatement, ColumnNamesOfAnyLengthAndCharacterAreDescribedWhole)
{
    const std::string a127(127, 'a'), b128(128, 'b'), c200(200, 'c');
    ASSERT_TRUE(SQL_SUCCEEDED(exec("create table dname (k int, pr\xC3\xA9nom varchar(10))"))) << diagnostics();
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select k as " + a127 + ", k as " + b128 + ", k as " + c200 +
                                   ", pr\xC3\xA9nom from dname")))
        << diagnostics();
    const std::u16string expected[] = {std::u16string(127, u'a'), std::u16string(128, u'b'),
                                       std::u16string(200, u'c'), u"pr\u00e9nom"};
    for (SQLUSMALLINT column = 1; column <= 4; ++column) {
        SCOPED_TRACE(column);
        const std::u16string& want = expected[column - 1];
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = -1, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeColW(stmt, column, name, 256, &nameLength, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name), static_cast<std::size_t>(nameLength)), want);
        for (SQLUSMALLINT field : {SQL_DESC_LABEL, SQL_DESC_BASE_COLUMN_NAME}) {
            SQLWCHAR text[256] = {};
            SQLSMALLINT bytes = -1;
            ASSERT_EQ(SQLColAttributeW(stmt, column, field, text, sizeof text, &bytes, nullptr), SQL_SUCCESS);
            const std::u16string got(reinterpret_cast<char16_t*>(text), static_cast<std::size_t>(bytes) / 2);
            // The base column name of an alias is the column it names.
            EXPECT_EQ(got, field == SQL_DESC_BASE_COLUMN_NAME && column < 4 ? u"k" : want) << field;
        }
    }
}

// {?= call} reaches the driver with its return value: prepared once and
// executed twice, the marker counts as the first parameter each time.
TEST_F(SybStatement, AProcedureCallWithAReturnValueRunsPreparedTwice)
{
    ASSERT_EQ(OdbcHandles::prepare(stmt, "{? = call sp_testoutput(?, ?)}"), SQL_SUCCESS) << diagnostics();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumParams(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
    SQLINTEGER status = -1, in = 41, inOut = 99;
    SQLLEN statusInd = 0, inInd = 0, inOutInd = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &status,
                                               0, &statusInd)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &in, 0, &inInd)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                                               &inOut, 0, &inOutInd)));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        status = -1;
        inOut = 99 + round;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagnostics();
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
        }
        while (SQL_SUCCEEDED(SQLMoreResults(stmt))) {
        }
        EXPECT_EQ(status, 2);
        EXPECT_EQ(inOut, 100 + round);
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
}

} // namespace

namespace {

// A statement run again describes each result by its own row format: the
// same form again reads its rows as before, and a form that differs only in
// a name, a length or a type, or one that follows a catalog result on the
// same statement, is described anew.
TEST_F(SybStatement, RepeatedResultsAreDescribedByTheirOwnRowFormat)
{
    ok("create table redescribed (k int not null, name varchar(12) null, wide varchar(30) null)");
    ok("insert into redescribed values (1, 'one', 'first')");
    ok("insert into redescribed values (2, 'two', 'second')");
    struct Case {
        const char* sql;
        const char* name;     // column 2
        const char* baseName; // column 2; null: not checked (the server's choice)
        SQLSMALLINT type;
        SQLULEN size;
        const char* value;
        bool catalogFirst;
    };
    const Case cases[] = {
        {"select k, name from redescribed where k = 1", "name", "name", SQL_VARCHAR, 12, "one", false},
        {"select k, name from redescribed where k = 2", "name", "name", SQL_VARCHAR, 12, "two", false},
        {"select k, name as label from redescribed where k = 2", "label", "name", SQL_VARCHAR, 12, "two", false},
        {"select k, wide as name from redescribed where k = 1", "name", "wide", SQL_VARCHAR, 30, "first", false},
        {"select k, k + 10 as name from redescribed where k = 1", "name", nullptr, SQL_INTEGER, 10, "11", false},
        {"select k, name from redescribed where k = 1", "name", "name", SQL_VARCHAR, 12, "one", false},
        {"select k, name from redescribed where k = 2", "name", "name", SQL_VARCHAR, 12, "two", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        if (c.catalogFirst) {
            // A catalog result of two columns' worth of records in between.
            ASSERT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0,
                                                reinterpret_cast<SQLCHAR*>(const_cast<char*>("redescribed")),
                                                SQL_NTS, nullptr, 0)))
                << diagnostics();
            SQLFreeStmt(stmt, SQL_CLOSE);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(exec(c.sql))) << diagnostics();
        SQLSMALLINT count = 0;
        ASSERT_EQ(SQLNumResultCols(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 2);
        SQLCHAR name[32] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(stmt, 2, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(name), c.name);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        char base[32] = "x";
        SQLSMALLINT baseLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLColAttribute(stmt, 2, SQL_DESC_BASE_COLUMN_NAME, base, sizeof base, &baseLength, nullptr)));
        if (c.baseName != nullptr) {
            EXPECT_STREQ(base, c.baseName);
        }
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics();
        EXPECT_EQ(text(2), c.value);
        EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    }
}

} // namespace
