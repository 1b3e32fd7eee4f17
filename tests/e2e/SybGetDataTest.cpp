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

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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
        // Each test starts from the same two rows (the suite's tests share
        // one server).
        ok("if object_id('gd') is not null drop table gd");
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

// The raw bytes of a read: its return code, first SQLSTATE, length or
// indicator, and the bytes the length covers ("NULL" for NULL).
struct RawRead {
    SQLRETURN rc = SQL_ERROR;
    std::string state;
    SQLLEN length = 0;
    std::string bytes;
};

// UTF-16LE of ASCII text, as bytes.
std::string utf16(const std::string& ascii)
{
    std::string out;
    for (char ch : ascii) {
        out += ch;
        out += '\0';
    }
    return out;
}

// Private connection attribute 1061: 2 makes the wide code page UTF-8, 1
// UTF-16.
constexpr SQLINTEGER kAttrWideForm = 1061;

// A read of a column is answered by a routine the statement keeps for the
// column and its C type, chosen once under the result's columns and the
// conversion settings. After each event that changes what a choice reads
// (another C type, another result or execution with other columns, the
// wide form changed, a descriptor's type), and for values the routine
// cannot take (a NULL, a cut, a padded fixed-length value, text beyond
// ASCII), the next read answers as a read with nothing kept.
TEST_F(SybGetData, AKeptRoutineAnswersAsAFreshReadAfterEachEvent)
{
    ok("create table gdk (k int not null, v varchar(10) null, c char(6) not null, d numeric(12,4) not null)");
    ok("insert into gdk values (1, 'x', 'abcdef', 1.5)");
    ok("insert into gdk values (2, null, 'ab', -2.25)");
    ok("insert into gdk values (3, 'caf\xc3\xa9', 'abcdef', 0)");
    struct Case {
        const char* name;
        std::function<void(SQLHDBC)> before;              // before the execution
        const char* query;
        std::vector<std::pair<SQLUSMALLINT, SQLSMALLINT>> warm;   // read on the first row after column 1
        std::function<void(SQLHSTMT, SQLHDBC)> event;     // then this
        SQLUSMALLINT column;                              // then column 1 and this read
        SQLSMALLINT cType;
        SQLLEN size;
        SQLRETURN rc;
        const char* state;
        SQLLEN length;
        std::string bytes;
    };
    auto none = [](SQLHDBC) {};
    auto fetch = [](SQLHSTMT s, SQLHDBC) { ASSERT_EQ(SQLFetch(s), SQL_SUCCESS); };
    auto nextResult = [](SQLHSTMT s, SQLHDBC) {
        ASSERT_EQ(SQLMoreResults(s), SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    };
    auto setWideForm = [](SQLHDBC c, SQLINTEGER form) {
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetConnectAttr(c, kAttrWideForm, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(form)), 0)));
    };
    auto wideFormThenFetch = [setWideForm](SQLINTEGER form) {
        return [form, setWideForm](SQLHSTMT s, SQLHDBC c) {
            setWideForm(c, form);
            ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
        };
    };
    const Case cases[] = {
        {"another C type for the column on the next row", none, "select k, id, amount from gd order by k",
         {{3, SQL_C_CHAR}}, fetch, 3, SQL_C_WCHAR, 64, SQL_SUCCESS, "", 8, utf16("-.50")},
        {"a number as text, then as a number", none, "select k, id, amount from gd order by k", {{2, SQL_C_CHAR}},
         fetch, 2, SQL_C_SLONG, 4, SQL_SUCCESS, "", 4, std::string("\x08\0\0\0", 4)},
        {"a buffer too small for the next row's value", none, "select k, name from gd order by k",
         {{2, SQL_C_CHAR}}, fetch, 2, SQL_C_CHAR, 4, SQL_SUCCESS_WITH_INFO, "01004", 6, "sec"},
        {"a wide buffer too small for the next row's value", none, "select k, name from gd order by k",
         {{2, SQL_C_WCHAR}}, fetch, 2, SQL_C_WCHAR, 8, SQL_SUCCESS_WITH_INFO, "01004", 12, utf16("sec")},
        {"a NULL on the next row", none, "select k, v from gdk order by k", {{2, SQL_C_CHAR}}, fetch, 2, SQL_C_CHAR,
         64, SQL_SUCCESS, "", SQL_NULL_DATA, "NULL"},
        {"a wide NULL on the next row", none, "select k, v from gdk order by k", {{2, SQL_C_WCHAR}}, fetch, 2,
         SQL_C_WCHAR, 64, SQL_SUCCESS, "", SQL_NULL_DATA, "NULL"},
        {"text beyond ASCII on a later row", none, "select k, v from gdk where k <> 2 order by k",
         {{2, SQL_C_WCHAR}}, fetch, 2, SQL_C_WCHAR, 64, SQL_SUCCESS, "", 8, std::string("c\0a\0f\0\xe9\0", 8)},
        {"a fixed-length value shorter than its column after a whole one", none, "select k, c from gdk order by k",
         {{2, SQL_C_CHAR}}, fetch, 2, SQL_C_CHAR, 64, SQL_SUCCESS, "", 6, "ab    "},
        {"the next result with text where a number was", none,
         "select k, name from gd where k = 1\nselect k, amount from gd where k = 2", {{2, SQL_C_CHAR}}, nextResult,
         2, SQL_C_CHAR, 64, SQL_SUCCESS, "", 4, "-.50"},
        {"the next result with another scale in the column", none,
         "select k, amount from gd where k = 1\nselect k, d from gdk where k = 2", {{2, SQL_C_CHAR}}, nextResult, 2,
         SQL_C_CHAR, 64, SQL_SUCCESS, "", 7, "-2.2500"},
        {"the next result with a datetime where a number was", none,
         "select k, amount from gd where k = 1\nselect k, at from gd where k = 2", {{2, SQL_C_WCHAR}}, nextResult,
         2, SQL_C_WCHAR, 64, SQL_SUCCESS, "", 46, utf16("1999-01-02 03:04:05.000")},
        {"another statement executed on the handle", none, "select k, amount from gd where k = 1",
         {{2, SQL_C_WCHAR}},
         [](SQLHSTMT s, SQLHDBC) {
             ASSERT_EQ(SQLCloseCursor(s), SQL_SUCCESS);
             ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select k, name from gd where k = 2")));
             ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
         },
         2, SQL_C_WCHAR, 64, SQL_SUCCESS, "", 12, utf16("second")},
        {"the wide form made UTF-8 before the next row", none, "select k, name from gd order by k",
         {{2, SQL_C_WCHAR}}, wideFormThenFetch(2), 2, SQL_C_WCHAR, 64, SQL_SUCCESS, "", 6, "second"},
        {"the wide form made UTF-8 before the next row, a number", none, "select k, amount from gd order by k",
         {{2, SQL_C_WCHAR}}, wideFormThenFetch(2), 2, SQL_C_WCHAR, 64, SQL_SUCCESS, "", 4, "-.50"},
        {"the wide form made UTF-16 again before the next row", [setWideForm](SQLHDBC c) { setWideForm(c, 2); },
         "select k, name from gd order by k", {{2, SQL_C_WCHAR}}, wideFormThenFetch(1), 2, SQL_C_WCHAR, 64,
         SQL_SUCCESS, "", 12, utf16("second")},
        {"the record's type in the row descriptor changed", none, "select k, id, amount from gd order by k",
         {{3, SQL_C_CHAR}},
         [](SQLHSTMT s, SQLHDBC) {
             SQLHDESC ard = SQL_NULL_HDESC;
             ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
             ASSERT_EQ(SQLSetDescField(ard, 3, SQL_DESC_CONCISE_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_WCHAR), 0),
                       SQL_SUCCESS);
             ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
         },
         3, SQL_ARD_TYPE, 64, SQL_SUCCESS, "", 8, utf16("-.50")},
    };
    // Column 1 read first on a row that a fetch of its own positioned: the
    // read that takes the row's values from the wire, after which every
    // later column is one a kept routine may answer.
    auto readFirst = [this](SQLHSTMT s) {
        char buffer[64];
        SQLLEN length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, buffer, sizeof buffer, &length))) << diagnostics(s);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before(h.dbc);
        SQLHSTMT s = h.newStatement();
        ASSERT_TRUE(s != SQL_NULL_HSTMT);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(c.query, s))) << diagnostics(s);
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << diagnostics(s);
        readFirst(s);
        for (const auto& [column, cType] : c.warm) {
            char buffer[64];
            SQLLEN length = 0;
            ASSERT_EQ(SQLGetData(s, column, cType, buffer, sizeof buffer, &length), SQL_SUCCESS) << diagnostics(s);
        }
        c.event(s, h.dbc);
        if (HasFatalFailure())
            return;
        readFirst(s);
        RawRead r;
        char buffer[64];
        std::memset(buffer, 0x5A, sizeof buffer);
        r.rc = SQLGetData(s, c.column, c.cType, buffer, c.size, &r.length);
        r.state = firstState(s);
        if (r.length == SQL_NULL_DATA)
            r.bytes = "NULL";
        else if (SQL_SUCCEEDED(r.rc))
            r.bytes.assign(buffer, static_cast<std::size_t>(r.length < c.size ? r.length : c.size));
        EXPECT_EQ(r.rc, c.rc) << diagnostics(s);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.length, c.length);
        if (r.rc == SQL_SUCCESS_WITH_INFO) {
            // A cut: the piece with its terminator.
            const std::size_t unit = c.cType == SQL_C_WCHAR ? 2 : 1;
            r.bytes.resize(c.bytes.size());
            EXPECT_EQ(std::string(buffer + c.bytes.size(), unit), std::string(unit, '\0'));
        }
        EXPECT_EQ(r.bytes, c.bytes);
        setWideForm(h.dbc, 1);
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

// UTF-16LE of ASCII text.
std::string widened(const std::string& text);

// A long value (many packets) read in pieces as text, as UTF-16 and as
// bytes goes on where it stopped whatever comes between two pieces: another
// statement's query on the connection (which takes in the rest of the first
// one's reply), a call of another kind on the statement, several pieces in
// a row. The UTF-16 pieces come from the value converted once, ASCII and
// other characters (a surrogate pair cut between pieces among them; text
// of two- and three-byte characters alone, which the driver decodes a
// block at a time).
TEST_F(SybGetData, PiecesGoOnAcrossOtherCallsAndAnotherStatementsQuery)
{
    std::string value;
    std::string utf8;
    std::string utf16;
    std::string utf8Blocks;
    std::string utf16Blocks;
    for (int i = 0; value.size() < 6000; ++i) {
        const std::string part = "piece" + std::to_string(i) + ";";
        value += part;
        // The same with an accented letter and, now and then, a character
        // beyond the basic plane.
        utf8 += part + "\xC3\xA9";
        for (char ch : part)
            utf16 += std::string{ch, '\0'};
        utf16 += std::string("\xE9\x00", 2);
        if (i % 7 == 3) {
            utf8 += "\xF0\x9F\x98\x80";
            utf16 += std::string("\x3D\xD8\x00\xDE", 4);
        }
        // U+0436 and U+4E2D after each part, U+20AC after every fifth.
        utf8Blocks += part + "\xD0\xB6\xE4\xB8\xAD";
        for (char ch : part)
            utf16Blocks += std::string{ch, '\0'};
        utf16Blocks += std::string("\x36\x04\x2D\x4E", 4);
        if (i % 5 == 0) {
            utf8Blocks += "\xE2\x82\xAC";
            utf16Blocks += std::string("\xAC\x20", 2);
        }
    }
    ok("create table gdlong (k int not null, t text null)");
    ok("insert into gdlong values (1, '" + value + "')");
    ok("insert into gdlong values (2, '" + utf8 + "')");
    ok("insert into gdlong values (3, '" + utf8Blocks + "')");
    SQLHSTMT other = h.newStatement();
    ASSERT_TRUE(other != SQL_NULL_HSTMT);
    struct Case {
        const char* name;
        SQLSMALLINT cType;
        int k;
        const std::string& expected;
        std::size_t room;   // data bytes a piece in a buffer of 300
    };
    const Case cases[] = {
        {"char", SQL_C_CHAR, 1, value, 299},
        {"binary", SQL_C_BINARY, 1, value, 300},
        {"wchar", SQL_C_WCHAR, 1, widened(value), 298},
        {"wchar of other characters", SQL_C_WCHAR, 2, utf16, 298},
        {"wchar of two- and three-byte characters", SQL_C_WCHAR, 3, utf16Blocks, 298},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SQL_SUCCEEDED(exec("select t, k from gdlong where k = " + std::to_string(c.k)))) << diagnostics();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        std::string whole;
        for (int piece = 0;; ++piece) {
            char buffer[300];
            SQLLEN length = 0;
            const SQLRETURN rc = SQLGetData(stmt, 1, c.cType, buffer, sizeof buffer, &length);
            ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics();
            ASSERT_EQ(length, static_cast<SQLLEN>(c.expected.size() - whole.size())) << "piece " << piece;
            if (rc == SQL_SUCCESS) {
                whole.append(buffer, static_cast<std::size_t>(length));
                break;
            }
            EXPECT_EQ(firstState(stmt), "01004");
            whole.append(buffer, c.room);
            if (piece == 3) {
                SQLSMALLINT columns = 0;
                ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
                EXPECT_EQ(columns, 2);
            }
            if (piece == 6 || piece == 12) {
                ASSERT_TRUE(SQL_SUCCEEDED(exec("select name from gd where k = 2", other))) << diagnostics(other);
                ASSERT_EQ(SQLFetch(other), SQL_SUCCESS);
                EXPECT_EQ(read(other, 1, SQL_C_CHAR).value, "second");
                ASSERT_TRUE(SQL_SUCCEEDED(SQLCloseCursor(other)));
            }
        }
        EXPECT_TRUE(whole == c.expected) << "the value differs from byte "
                                         << std::mismatch(whole.begin(), whole.end(), c.expected.begin(),
                                                          c.expected.end()).first - whole.begin();
        EXPECT_EQ(read(stmt, 2, SQL_C_SLONG).value, std::to_string(c.k) + "/4");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLCloseCursor(stmt)));
    }
}

// The bytes of a value read into a C type in pieces, and how a buffer of
// some length lays a piece out: text with a terminator (UTF-16 in whole
// units, so that an odd length loses its last byte, and two zero bytes),
// bytes alone.
struct PieceKind {
    const char* name;
    SQLSMALLINT cType;
    std::string whole;
    // Bytes of data a cut piece holds in a buffer of size bytes, and the
    // terminator's width after them.
    std::size_t room(SQLLEN size) const
    {
        if (cType == SQL_C_CHAR)
            return static_cast<std::size_t>(size) - 1;
        if (cType == SQL_C_WCHAR) {
            const auto even = static_cast<std::size_t>(size) & ~std::size_t{1};
            return even <= 2 ? 0 : even - 2;
        }
        return static_cast<std::size_t>(size);
    }
    std::size_t terminator() const { return cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? 2 : 0; }
};

// UTF-16LE of ASCII text.
std::string widened(const std::string& text)
{
    std::string w;
    for (char c : text) {
        w += c;
        w += '\0';
    }
    return w;
}

const std::string kNote = "a note of thirty characters!!";

// A value read in pieces into a buffer of another size at each call (one
// with room for no byte, one call without a length target, odd lengths for
// UTF-16, a surrogate pair cut between two pieces) goes on from where the
// last piece ended: each call's length is what is left, each cut is 01004
// naming the column, the last piece fits whole, then SQL_NO_DATA.
TEST_F(SybGetData, PiecesOfChangingSizesGoOnWhereTheyStopped)
{
    // U+1F600 between "ab" and the rest: in UTF-16 its two units stand at
    // bytes 4 to 7, so that a first piece of 6 bytes ends with the high one.
    const std::string emoji = "ab\xF0\x9F\x98\x80" "cd and more text";
    const std::string emojiWide = widened("ab") + std::string("\x3D\xD8\x00\xDE", 4) + widened("cd and more text");
    ok("create table gdp (k int not null, t varchar(60) not null, b varbinary(40) not null)");
    ok("insert into gdp values (1, '" + kNote + "', 0x00010203fffe7f80404142434445464748494a4b4c4d)");
    ok("insert into gdp values (2, '" + emoji + "', 0x00)");
    const std::string bytes("\x00\x01\x02\x03\xff\xfe\x7f\x80\x40\x41\x42\x43\x44\x45\x46\x47\x48\x49\x4a\x4b\x4c\x4d",
                            22);
    struct Call {
        SQLLEN size;
        bool lengthTarget;
    };
    struct Case {
        PieceKind kind;
        const char* query;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {{"char", SQL_C_CHAR, kNote}, "select t from gdp where k = 1",
         {{4, true}, {1, true}, {6, false}, {2, true}, {11, true}, {64, true}}},
        {{"wchar", SQL_C_WCHAR, widened(kNote)}, "select t from gdp where k = 1",
         {{9, true}, {1, true}, {3, true}, {7, false}, {2, true}, {23, true}, {16, true}, {128, true}}},
        {{"wchar, a pair cut", SQL_C_WCHAR, emojiWide}, "select t from gdp where k = 2",
         {{8, true}, {5, true}, {11, true}, {128, true}}},
        {{"text as binary", SQL_C_BINARY, kNote}, "select t from gdp where k = 1",
         {{4, true}, {1, true}, {6, false}, {11, true}, {64, true}}},
        {{"binary", SQL_C_BINARY, bytes}, "select b from gdp where k = 1",
         {{5, true}, {1, false}, {7, true}, {64, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.name);
        const std::string& whole = c.kind.whole;
        ASSERT_TRUE(SQL_SUCCEEDED(exec(c.query))) << diagnostics();
        ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
        std::size_t offset = 0;
        for (const Call& call : c.calls) {
            SCOPED_TRACE("size " + std::to_string(call.size) + " at " + std::to_string(offset));
            char buffer[128];
            std::memset(buffer, '#', sizeof buffer);
            SQLLEN length = -7;
            const SQLRETURN rc =
                SQLGetData(stmt, 1, c.kind.cType, buffer, call.size, call.lengthTarget ? &length : nullptr);
            const std::size_t left = whole.size() - offset;
            EXPECT_EQ(length, call.lengthTarget ? static_cast<SQLLEN>(left) : -7);
            const std::size_t room = c.kind.room(call.size);
            const std::size_t end = c.kind.terminator();
            if (left > room) {
                ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(firstState(stmt), "01004");
                SQLINTEGER column = 0;
                SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
                EXPECT_EQ(column, 1);
                const std::size_t written = room + end <= static_cast<std::size_t>(call.size) ? room + end : 0;
                EXPECT_EQ(std::string(buffer, written), (whole.substr(offset, room) + std::string(end, '\0')).substr(0, written));
                EXPECT_EQ(buffer[written], '#') << "nothing written past the piece";
                offset += room;
            } else {
                ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics();
                EXPECT_EQ(std::string(buffer, left + end), whole.substr(offset) + std::string(end, '\0'));
                offset = whole.size();
            }
        }
        EXPECT_EQ(offset, whole.size());
        char rest[8];
        SQLLEN length = 99;
        EXPECT_EQ(SQLGetData(stmt, 1, c.kind.cType, rest, sizeof rest, &length), SQL_NO_DATA);
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    }
}

// Each piece of a value cut again says what the first piece said: the same
// SQLSTATE, native code, text (naming the column once) and row and column
// fields, for the pieces of two columns of two rows in turn, with an error
// of another read between two pieces.
TEST_F(SybGetData, EachCutPieceSaysWhatTheFirstSaid)
{
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select k, note, name from gd order by k"))) << diagnostics();
    auto record = [&] {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLCHAR message[512] = {};
        if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length)))
            return std::string("none");
        SQLLEN row = 0;
        SQLINTEGER column = 0;
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
        SQLSMALLINT count = 0;
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
        return std::string(reinterpret_cast<char*>(state)) + " " + std::to_string(native) + " " +
               reinterpret_cast<char*>(message) + " row " + std::to_string(row) + " col " + std::to_string(column) +
               " of " + std::to_string(count);
    };
    // Text, UTF-16 in pieces of an odd length, bytes.
    const PieceKind kinds[] = {{"char", SQL_C_CHAR, ""}, {"wchar", SQL_C_WCHAR, ""}, {"binary", SQL_C_BINARY, ""}};
    const SQLLEN sizes[] = {4, 7, 3};
    for (std::size_t kind = 0; kind < 3; ++kind) {
        const PieceKind& as = kinds[kind];
        SCOPED_TRACE(as.name);
        if (kind != 0) {
            ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
            ASSERT_TRUE(SQL_SUCCEEDED(exec("select k, note, name from gd order by k"))) << diagnostics();
        }
        for (int row = 1; row <= 2; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
            for (SQLUSMALLINT column : {2, 3}) {
                SCOPED_TRACE("column " + std::to_string(column));
                std::string first;
                std::string whole;
                char piece[8];
                SQLLEN length = 0;
                for (int k = 0;; ++k) {
                    const SQLRETURN rc = SQLGetData(stmt, column, as.cType, piece, sizes[kind], &length);
                    if (rc == SQL_NO_DATA)
                        break;
                    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics();
                    whole.append(piece, rc == SQL_SUCCESS ? static_cast<std::size_t>(length) : as.room(sizes[kind]));
                    if (rc == SQL_SUCCESS)
                        continue;
                    const std::string now = record();
                    EXPECT_EQ(now, record()) << "reading the record again";
                    if (k == 0) {
                        first = now;
                        EXPECT_EQ(first.rfind("01004 ", 0), 0u) << first;
                        EXPECT_NE(first.find(std::to_string(column)), std::string::npos) << first;
                    } else {
                        EXPECT_EQ(now, first) << "piece " << k;
                    }
                    if (k == 1) {
                        // Another C type in the middle of the value: an error
                        // of its own, then the pieces go on as before.
                        EXPECT_EQ(read(stmt, column, as.cType == SQL_C_BINARY ? SQL_C_CHAR : SQL_C_BINARY).state,
                                  "HY003");
                    }
                }
                EXPECT_FALSE(first.empty());
                const std::string text = row == 1 ? (column == 2 ? kNote : "first") : (column == 2 ? "short" : "second");
                EXPECT_EQ(whole, as.cType == SQL_C_WCHAR ? widened(text) : text);
            }
        }
    }
}
// Bound columns cut in a rowset of two rows, fetched twice: each cut's
// truncation record names its own row and column, whatever the C type
// (text as it stands, text converted to UTF-16, bytes).
TEST_F(SybGetData, CutsOfBoundColumnsNameTheirRowsAtEachFetch)
{
    ok("create table gdr (k int not null, t varchar(20) not null, b varbinary(20) not null)");
    for (int k = 1; k <= 4; ++k)
        ok("insert into gdr values (" + std::to_string(k) + ", 'text of row " + std::to_string(k) +
           "', 0x0102030405060708)");
    for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY}) {
        SCOPED_TRACE("C type " + std::to_string(cType));
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(exec(cType == SQL_C_BINARY ? "select b from gdr order by k"
                                                             : "select t from gdr order by k")))
            << diagnostics();
        char cells[2][6];
        SQLLEN lengths[2] = {};
        ASSERT_EQ(SQLBindCol(stmt, 1, cType, cells, sizeof cells[0], lengths), SQL_SUCCESS);
        for (int fetch = 0; fetch < 2; ++fetch) {
            SCOPED_TRACE("fetch " + std::to_string(fetch));
            ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS_WITH_INFO);
            SQLSMALLINT count = 0;
            SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
            ASSERT_EQ(count, 2);
            for (SQLSMALLINT r = 1; r <= 2; ++r) {
                SQLCHAR state[6] = {};
                SQLINTEGER native = 0;
                SQLSMALLINT length = 0;
                SQLCHAR message[512] = {};
                ASSERT_TRUE(SQL_SUCCEEDED(
                    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, r, state, &native, message, sizeof message, &length)));
                EXPECT_STREQ(reinterpret_cast<char*>(state), "01004");
                SQLLEN row = 0;
                SQLINTEGER column = 0;
                SQLGetDiagField(SQL_HANDLE_STMT, stmt, r, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
                SQLGetDiagField(SQL_HANDLE_STMT, stmt, r, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
                EXPECT_EQ(row, r);
                EXPECT_EQ(column, 1);
            }
        }
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    }
}

} // namespace
