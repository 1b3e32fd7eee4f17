// SQLGetData through the unixODBC Driver Manager against the project's test
// server, on the column read after another: whatever happened on the
// statement between the two calls (a column read, bound or read again, the
// next row, the next result, a closed cursor, a rowset of more rows, a
// scrollable cursor positioned by SQLSetPos), the next read answers by the
// statement's state as it is then: its value, SQL_NO_DATA, or the error with
// its SQLSTATE. And a long value read in pieces goes on where it stopped.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

TestServer& server()
{
    static TestServer* s = startSuiteServer({});
    return *s;
}

OdbcIniFixture& configuration()
{
    static OdbcIniFixture* ini = suiteConfiguration(server(), [](OdbcIniFixture* f, const std::string& address) {
        f->addDataSource("sybgetdata", {address, "DescribeUTF8AsUnicode = 0", "SelectMethod = 1"});
    });
    return *ini;
}

class SybGetData : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override
    {
        openSuite("sybgetdata");
        if (HasFatalFailure())
            return;
        ok("create table gd (k int not null, id int not null, name varchar(20) not null, amount numeric(18,2) not null,"
           " at datetime not null, note varchar(40) not null)");
        ok("insert into gd values (1, 7, 'first', 12345.67, '2026-12-19 18:30:00.500', 'a note of thirty characters!!')");
        ok("insert into gd values (2, 8, 'second', -0.5, '1999-01-02 03:04:05.000', 'short')");
    }

    // The value of a read as text ("NULL" for NULL), with its return code
    // and first SQLSTATE.
    struct Read {
        SQLRETURN rc = SQL_ERROR;
        std::string state;
        std::string value;
    };
    Read read(SQLHSTMT s, SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN size = 64)
    {
        Read r;
        char buffer[64] = {};
        SQLLEN length = 0;
        r.rc = SQLGetData(s, column, cType, buffer, size, &length);
        r.state = firstState(s);
        if (SQL_SUCCEEDED(r.rc)) {
            if (length == SQL_NULL_DATA)
                r.value = "NULL";
            else if (cType == SQL_C_CHAR)
                r.value = buffer;
            else if (cType == SQL_C_SLONG || cType == SQL_C_DEFAULT) {
                int32_t n = 0;
                std::memcpy(&n, buffer, sizeof n);
                r.value = std::to_string(n) + "/" + std::to_string(length);
            }
        }
        return r;
    }
    static std::string firstState(SQLHSTMT s)
    {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLCHAR message[512];
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, message, sizeof message, &length)))
            return "";
        return reinterpret_cast<char*>(state);
    }
};

// Column 2 read as text first; then the event; then the read that is
// checked.
TEST_F(SybGetData, TheNextReadAnswersByTheStateAfterEachEvent)
{
    const std::string query = "select id, name, amount, at, note from gd order by k";
    struct Case {
        const char* name;
        std::function<void(SQLHSTMT)> before;   // statement attributes, before the execution
        std::function<void(SQLHSTMT)> event;    // after the fetch and the read of column 2
        SQLUSMALLINT column;
        SQLSMALLINT cType;
        SQLRETURN rc;
        const char* state;
        const char* value;
    };
    auto none = [](SQLHSTMT) {};
    auto column = [](SQLUSMALLINT c) {
        return [c](SQLHSTMT s) {
            char buffer[64];
            SQLLEN length = 0;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, c, SQL_C_CHAR, buffer, sizeof buffer, &length)));
        };
    };
    static char boundText[64];
    static SQLLEN boundLength;
    const Case cases[] = {
        {"the next column", none, none, 3, SQL_C_CHAR, SQL_SUCCESS, "", "12345.67"},
        {"a later column", none, none, 5, SQL_C_CHAR, SQL_SUCCESS, "", "a note of thirty characters!!"},
        {"the same column after its whole value", none, none, 2, SQL_C_CHAR, SQL_NO_DATA, "", ""},
        {"an earlier column", none, none, 1, SQL_C_SLONG, SQL_SUCCESS, "", "7/4"},
        {"the next column after an earlier one", none, column(1), 3, SQL_C_CHAR, SQL_SUCCESS, "", "12345.67"},
        {"the column again after an earlier one", none, column(1), 2, SQL_C_CHAR, SQL_SUCCESS, "", "first"},
        {"the next column after a later one", none, column(4), 3, SQL_C_CHAR, SQL_SUCCESS, "", "12345.67"},
        {"an unbound column before one bound since", none,
         [](SQLHSTMT s) { ASSERT_EQ(SQLBindCol(s, 4, SQL_C_CHAR, boundText, sizeof boundText, &boundLength), 0); },
         3, SQL_C_CHAR, SQL_SUCCESS, "", "12345.67"},
        {"the next row", none, [](SQLHSTMT s) { ASSERT_EQ(SQLFetch(s), SQL_SUCCESS); }, 2, SQL_C_CHAR, SQL_SUCCESS,
         "", "second"},
        {"the next row's earlier column", none, [](SQLHSTMT s) { ASSERT_EQ(SQLFetch(s), SQL_SUCCESS); }, 1,
         SQL_C_SLONG, SQL_SUCCESS, "", "8/4"},
        {"past the last row", none,
         [](SQLHSTMT s) {
             ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
             ASSERT_EQ(SQLFetch(s), SQL_NO_DATA);
         },
         3, SQL_C_CHAR, SQL_ERROR, "24000", ""},
        {"a closed cursor", none, [](SQLHSTMT s) { ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS); }, 3, SQL_C_CHAR,
         SQL_ERROR, "HY010", ""},
        {"the default C type", none, none, 1, SQL_C_DEFAULT, SQL_SUCCESS, "", "7/4"},
        {"a C type the SQL type refuses", none, none, 1, SQL_C_TYPE_DATE, SQL_ERROR, "07006", ""},
        {"a number out of the C type's range", none, none, 3, SQL_C_STINYINT, SQL_ERROR, "22003", ""},
        {"text that is no number", none, none, 5, SQL_C_SLONG, SQL_ERROR, "22018", ""},
        {"a column past the last", none, none, 6, SQL_C_CHAR, SQL_ERROR, "07009", ""},
        {"the bookmark column without bookmarks", none, none, 0, SQL_C_CHAR, SQL_ERROR, "07009", ""},
        {"a forward-only rowset of two rows", [](SQLHSTMT s) {
             ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
         },
         none, 3, SQL_C_CHAR, SQL_ERROR, "HY109", ""},
        {"a static cursor's row chosen by SQLSetPos",
         [](SQLHSTMT s) {
             ASSERT_TRUE(SQL_SUCCEEDED(
                 SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
             ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
         },
         [](SQLHSTMT s) { ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE))); }, 2,
         SQL_C_CHAR, SQL_SUCCESS, "", "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SQLHSTMT s = h.newStatement();
        ASSERT_TRUE(s != SQL_NULL_HSTMT);
        c.before(s);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(query, s))) << diagnostics(s);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diagnostics(s);
        // Column 2 first, but on the rowset of two forward-only rows,
        // which refuses every read.
        if (c.state != std::string("HY109")) {
            Read first = read(s, 2, SQL_C_CHAR);
            ASSERT_EQ(first.rc, SQL_SUCCESS) << diagnostics(s);
            ASSERT_EQ(first.value, "first");
        }
        c.event(s);
        Read r = read(s, c.column, c.cType);
        EXPECT_EQ(r.rc, c.rc) << diagnostics(s);
        EXPECT_EQ(r.state, c.state) << diagnostics(s);
        if (SQL_SUCCEEDED(c.rc)) {
            EXPECT_EQ(r.value, c.value);
        }
        SQLFreeStmt(s, SQL_UNBIND);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
}

// The next result: the columns of its row are read afresh, the column last
// read in the result before included.
TEST_F(SybGetData, TheNextResultsColumnsReadAfresh)
{
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select id, name from gd where k = 1\nselect 'x', 'y', 'z'"))) << diagnostics();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(read(stmt, 2, SQL_C_CHAR).value, "first");
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diagnostics();
    Read before = read(stmt, 2, SQL_C_CHAR);
    EXPECT_EQ(before.rc, SQL_ERROR);
    EXPECT_EQ(before.state, "24000");
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_EQ(read(stmt, 2, SQL_C_CHAR).value, "y");
    EXPECT_EQ(read(stmt, 3, SQL_C_CHAR).value, "z");
    EXPECT_EQ(read(stmt, 1, SQL_C_CHAR).value, "x");
}

// A value cut by the buffer: 01004 with the whole length, then the rest
// from where the piece ended, then SQL_NO_DATA; another C type in the
// middle of the value is HY003; the next column reads whole after it.
TEST_F(SybGetData, PiecesGoOnWhereTheyStopped)
{
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select id, note, name from gd where k = 1"))) << diagnostics();
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    char piece[11];
    SQLLEN length = 0;
    std::string whole;
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(firstState(stmt), "01004");
    EXPECT_EQ(length, 29);
    whole += piece;
    Read other = read(stmt, 2, SQL_C_BINARY);
    EXPECT_EQ(other.rc, SQL_ERROR);
    EXPECT_EQ(other.state, "HY003");
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 19);
    whole += piece;
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS) << diagnostics();
    EXPECT_EQ(length, 9);
    whole += piece;
    EXPECT_EQ(whole, "a note of thirty characters!!");
    length = 99;
    EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
    EXPECT_EQ(read(stmt, 3, SQL_C_CHAR).value, "first");
}

} // namespace
