// Positioned UPDATE and DELETE (WHERE CURRENT OF a named cursor) through
// the unixODBC Driver Manager against the project's test server: the driver
// rewrites them into statements keyed on the cursor's key columns and sends
// the current row's key values; the server's rows are read back afterwards.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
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
        // Static cursors keep 80 characters of a value in their cache.
        f->addDataSource("positioned", {address, "SelectMethod = 1", "StaticCursorLongColBuffLen = 80"});
        f->addDataSource("positionedcursors", {address, "StaticCursorLongColBuffLen = 80"});
        f->addDataSource("literalcheck", {address, "SelectMethod = 1", "TruncateOversizedColumnValues = 0"});
    });
    return *ini;
}

class Positioned : public ServerSuiteTest<server, configuration, ::testing::TestWithParam<const char*>> {
protected:
    void SetUp() override
    {
        checkSuite();
        if (!HasFatalFailure())
            connectSa(GetParam());
    }

    void ok(const std::string& sql)
    {
        SQLHSTMT s = h.newStatement();
        SQLRETURN rc = OdbcHandles::execDirect(s, sql);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql << ": " << diagnostics(s);
        h.freeStatement(s);
    }
    // The table's rows as "k=v;" in key order, NULL keys first, read on
    // the connection on (h by default).
    std::string rows(const std::string& table) { return rows(h, table); }
    std::string rows(OdbcHandles& on, const std::string& table)
    {
        SQLHSTMT s = on.newStatement();
        std::string seen;
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select k, v from " + table + " order by k")));
        while (SQL_SUCCEEDED(SQLFetch(s))) {
            char k[16] = {};
            char v[16] = {};
            SQLLEN kl = 0;
            SQLLEN vl = 0;
            SQLGetData(s, 1, SQL_C_CHAR, k, sizeof k, &kl);
            SQLGetData(s, 2, SQL_C_CHAR, v, sizeof v, &vl);
            seen += (kl == SQL_NULL_DATA ? std::string("NULL") : std::string(k)) + "=" +
                    (vl == SQL_NULL_DATA ? std::string("NULL") : std::string(v)) + ";";
        }
        on.freeStatement(s);
        return seen;
    }
};

// A cursor FOR UPDATE named "c" over a table keyed on k (a nullable unique
// column, so one row's key is NULL); each step fetches the next row and runs a
// positioned statement on it. The statement is prepared once and executed
// on every row, so the NULL key's IS NULL and the comparison that comes back
// on the next row are both proven.
TEST_P(Positioned, UpdateAndDeleteWhereCurrentOfTheCursorRow)
{
    const std::string table = std::string("pos_") + GetParam();
    ok("create table " + table + " (k varchar(8) null unique, v varchar(10) null)");
    ok("insert into " + table + " values (null, 'zero')");
    ok("insert into " + table + " values ('a', 'one')");
    ok("insert into " + table + " values ('b', 'two')");
    ok("insert into " + table + " values ('c', 'three')");

    SQLHSTMT cursor = h.newStatement();
    ASSERT_EQ(SQLSetCursorNameW(cursor, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"c")), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
        cursor, "select k, v from " + table + " order by k for update")))
        << diagnostics(cursor);

    SQLHSTMT update = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::prepare(update, "update " + table + " set v = ? where current of c")))
        << diagnostics(update);
    char value[11] = {};
    SQLLEN valueLength = SQL_NTS;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(update, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value,
                                               sizeof value, &valueLength)));
    SQLHSTMT remove = h.newStatement();

    struct Step {
        const char* newValue;  // null: delete the row
    };
    const Step steps[] = {{"null-key"}, {"first"}, {nullptr}, {"third"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.newValue != nullptr ? step.newValue : "delete");
        ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << diagnostics(cursor);
        if (step.newValue != nullptr) {
            std::snprintf(value, sizeof value, "%s", step.newValue);
            ASSERT_EQ(SQLExecute(update), SQL_SUCCESS) << diagnostics(update);
            SQLLEN count = -1;
            ASSERT_EQ(SQLRowCount(update, &count), SQL_SUCCESS);
            EXPECT_EQ(count, 1);
        } else {
            ASSERT_EQ(OdbcHandles::execDirect(remove, "delete from " + table + " where current of c"), SQL_SUCCESS)
                << diagnostics(remove);
            SQLFreeStmt(remove, SQL_CLOSE);
        }
    }
    ASSERT_EQ(SQLCloseCursor(cursor), SQL_SUCCESS);
    EXPECT_EQ(rows(table), "NULL=null-key;a=first;c=third;");
}

// A positioned statement the server refuses fails with the server's own
// message, the note that the positioned statement failed after it, and the
// row unchanged.
TEST_P(Positioned, AFailureKeepsTheServersCause)
{
    const std::string table = std::string("posfail_") + GetParam();
    ok("create table " + table + " (k varchar(8) not null primary key, v varchar(10) null)");
    ok("insert into " + table + " values ('a', 'one')");
    ok("insert into " + table + " values ('b', 'two')");
    SQLHSTMT cursor = h.newStatement();
    ASSERT_EQ(SQLSetCursorNameW(cursor, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"cf")), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(cursor, "select k, v from " + table + " order by k for update")))
        << diagnostics(cursor);
    ASSERT_EQ(SQLFetch(cursor), SQL_SUCCESS) << diagnostics(cursor);
    SQLHSTMT update = h.newStatement();
    ASSERT_EQ(OdbcHandles::execDirect(update, "update " + table + " set k = 'b' where current of cf"), SQL_ERROR);
    const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, update);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].state, "23000") << diagnostics(update);
    EXPECT_NE(d[0].message.find("duplicate"), std::string::npos) << d[0].message;
    EXPECT_NE(d[0].message.find(" (The positioned statement failed)"), std::string::npos) << d[0].message;
    ASSERT_EQ(SQLCloseCursor(cursor), SQL_SUCCESS);
    EXPECT_EQ(rows(table), "a=one;b=two;");
}

// A static cursor is served by the client-side cache, and the keys are
// read from it. The data sources keep 80 characters of a value: a key of
// 81 characters is cut in the cache, and sending its first 80 would change
// the row whose key they are. The key is refused instead (6035, with the
// key's column number) and no row changes.
TEST_P(Positioned, AKeyThatTheCacheCutIsRefused)
{
    const std::string table = std::string("poscache_") + GetParam();
    const std::string shortKey(80, 'a');
    ok("create table " + table + " (v varchar(10) null, k varchar(100) not null primary key)");
    ok("insert into " + table + " values ('one', '" + shortKey + "')");
    ok("insert into " + table + " values ('two', '" + shortKey + "b')");
    SQLHSTMT cursor = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)));
    ASSERT_EQ(SQLSetCursorNameW(cursor, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"cc")), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(cursor, "select v, k from " + table + " order by k for update")))
        << diagnostics(cursor);
    SQLULEN type = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr)));
    ASSERT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    SQLHSTMT update = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::prepare(update, "update " + table + " set v = 'new' where current of cc")))
        << diagnostics(update);
    ASSERT_EQ(SQLFetchScroll(cursor, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(cursor);
    ASSERT_EQ(SQLExecute(update), SQL_SUCCESS) << diagnostics(update);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(cursor, SQL_FETCH_NEXT, 0))) << diagnostics(cursor);
    ASSERT_EQ(SQLExecute(update), SQL_ERROR);
    const std::string said = diagnostics(update);
    EXPECT_NE(said.find("The key value in column 2 of the cursor's current row could not be read"), std::string::npos)
        << said;
    ASSERT_EQ(SQLCloseCursor(cursor), SQL_SUCCESS);
    // (rows() shows the first 15 characters of a key)
    EXPECT_EQ(rows(table), std::string(15, 'a') + "=new;" + std::string(15, 'a') + "=two;");
}

// A static cursor (the client-side cache) and positioned statements by its
// name from other statements of its connection: a DELETE prepared once and
// executed on two rows, one run directly, an UPDATE prepared and one run
// directly. A row deleted so is the cursor's own deletion, as one through
// SQLSetPos: at once SQLGetData and another positioned statement on it are
// refused (HY109), and a refetch shows it SQL_ROW_DELETED. The updates
// change the table only, and the cache shows each row as the query read it,
// which is why SQLGetInfo claims no sensitivity to the cursor's own updates.
// A second connection reads what the statements left.
TEST_P(Positioned, AStaticCursorHoldsTheRowsItsPositionedStatementsDeleted)
{
    SQLUINTEGER sensitivity = 1;
    SQLUINTEGER attributes2 = 0;
    ASSERT_EQ(SQLGetInfo(h.dbc, SQL_STATIC_SENSITIVITY, &sensitivity, sizeof sensitivity, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetInfo(h.dbc, SQL_STATIC_CURSOR_ATTRIBUTES2, &attributes2, sizeof attributes2, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(sensitivity & (SQL_SS_UPDATES | SQL_SS_DELETIONS | SQL_SS_ADDITIONS), 0u);
    EXPECT_EQ(attributes2 & (SQL_CA2_SENSITIVITY_UPDATES | SQL_CA2_SENSITIVITY_DELETIONS), 0u);

    const std::string table = std::string("posstatic_") + GetParam();
    ok("create table " + table + " (k int not null primary key, v varchar(10) null)");
    const char* const values[] = {"one", "two", "three", "four", "five"};
    for (int k = 1; k <= 5; ++k)
        ok("insert into " + table + " values (" + std::to_string(k) + ", '" + values[k - 1] + "')");

    SQLHSTMT cursor = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(cursor, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)));
    SQLUSMALLINT status = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(cursor, SQL_ATTR_ROW_STATUS_PTR, &status, 0)));
    ASSERT_EQ(SQLSetCursorNameW(cursor, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"cs")), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(cursor, "select k, v from " + table + " order by k for update")))
        << diagnostics(cursor);
    SQLULEN type = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(cursor, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr)));
    ASSERT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));

    SQLHSTMT remove = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::prepare(remove, "delete from " + table + " where current of cs")))
        << diagnostics(remove);
    SQLHSTMT update = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::prepare(update, "update " + table + " set v = 'prepared' where current of cs")))
        << diagnostics(update);
    SQLHSTMT direct = h.newStatement();
    auto firstState = [](SQLHSTMT s) {
        const std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, s);
        return d.empty() ? std::string("(none)") : d[0].state;
    };
    auto value = [&](std::string* v) {
        char text[16] = {};
        SQLLEN length = 0;
        SQLRETURN rc = SQLGetData(cursor, 2, SQL_C_CHAR, text, sizeof text, &length);
        *v = text;
        return rc;
    };

    struct Step {
        int row;
        SQLHSTMT on;          // the prepared statement, or direct for text
        const char* text;     // run directly on direct
        bool deletes;
    };
    const Step steps[] = {
        {1, remove, nullptr, true},
        {2, update, nullptr, false},
        {3, remove, nullptr, true},
        {4, direct, "update %s set v = 'direct' where current of cs", false},
        {5, direct, "delete from %s where current of cs", true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("row " + std::to_string(step.row));
        ASSERT_EQ(SQLFetchScroll(cursor, SQL_FETCH_ABSOLUTE, step.row), SQL_SUCCESS) << diagnostics(cursor);
        SQLRETURN rc = SQL_SUCCESS;
        if (step.text != nullptr) {
            char sql[160];
            std::snprintf(sql, sizeof sql, step.text, table.c_str());
            rc = OdbcHandles::execDirect(direct, sql);
        } else {
            rc = SQLExecute(step.on);
        }
        ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(step.on);
        SQLLEN count = -1;
        ASSERT_EQ(SQLRowCount(step.on, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 1);
        SQLFreeStmt(step.on, SQL_CLOSE);
        std::string v;
        if (!step.deletes) {
            // The row as the query read it.
            EXPECT_EQ(value(&v), SQL_SUCCESS) << diagnostics(cursor);
            EXPECT_EQ(v, values[step.row - 1]);
            continue;
        }
        EXPECT_EQ(value(&v), SQL_ERROR);
        EXPECT_EQ(firstState(cursor), "HY109");
        // The deleted row is the cursor's current row no longer.
        EXPECT_EQ(SQLExecute(update), SQL_ERROR);
        const std::string refused = firstState(update);
        EXPECT_TRUE(refused == "HY109" || refused == "24000") << diagnostics(update);
        SQLFreeStmt(update, SQL_CLOSE);
    }

    // Refetched, the deleted rows are holes; the others as read.
    for (int row = 1; row <= 5; ++row) {
        SCOPED_TRACE("refetch of row " + std::to_string(row));
        status = 0xffff;
        ASSERT_EQ(SQLFetchScroll(cursor, SQL_FETCH_ABSOLUTE, row), SQL_SUCCESS) << diagnostics(cursor);
        const bool deleted = row % 2 == 1;
        EXPECT_EQ(status, deleted ? SQL_ROW_DELETED : SQL_ROW_SUCCESS);
        std::string v;
        EXPECT_EQ(value(&v), deleted ? SQL_ERROR : SQL_SUCCESS);
        if (!deleted) {
            EXPECT_EQ(v, values[row - 1]);
        }
    }
    // SQLSetPos refuses the rows as it refuses one it deleted itself.
    ASSERT_EQ(SQLFetchScroll(cursor, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
    EXPECT_EQ(SQLSetPos(cursor, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(firstState(cursor), "HY109");

    OdbcHandles other;
    ASSERT_TRUE(other.openEnvironment()) << other.error();
    ASSERT_TRUE(other.connectDsn(GetParam(), "sa", "")) << other.error();
    EXPECT_EQ(rows(other, table), "2=prepared;4=direct;");
    ASSERT_EQ(SQLCloseCursor(cursor), SQL_SUCCESS);
    EXPECT_EQ(rows(table), "2=prepared;4=direct;");
}

INSTANTIATE_TEST_SUITE_P(SelectMethods, Positioned, ::testing::Values("positioned", "positionedcursors"));

} // namespace

namespace {

// The literal length check of TruncateOversizedColumnValues=0: a quoted
// literal longer than its column fails with 22001 and changes nothing; one
// that fits runs. A doubled quote counts as the one character it stands for,
// and values are split at the commas of the value list only. Without the
// setting the server stores the value cut short, as it does.
TEST(LiteralLengths, AnOverlongLiteralIsRefusedWith22001)
{
    ASSERT_TRUE(configuration().ready());
    ASSERT_TRUE(server().running());
    struct Case {
        const char* dataSource;
        const char* sql;
        const char* state;  // null: the statement runs
    };
    const Case cases[] = {
        {"literalcheck", "insert into lit (id, c) values (2, 'abcdef')", "22001"},
        {"literalcheck", "insert into lit values (3, 'abcdef')", "22001"},
        {"literalcheck", "insert into lit (id, c) values (4, 'abcde')", nullptr},
        {"literalcheck", "insert into lit (id, c) values (5, 'ab''de')", nullptr},
        {"literalcheck", "insert into lit (c, id) values (convert(varchar(5), 'x'), 6)", nullptr},
        {"literalcheck", "insert into lit (id, c) values (convert(int, '7'), 'abcdefg')", "22001"},
        {"literalcheck", "update lit set c = 'abcdefg' where id = 1", "22001"},
        {"literalcheck", "update lit set id = 1, c = 'xyz' where id = 1", nullptr},
        {"positioned", "insert into lit (id, c) values (8, 'abcdefgh')", nullptr},
    };
    OdbcHandles setup;
    ASSERT_TRUE(openAsSa(setup, "literalcheck")) << setup.error();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(setup.stmt, "create table lit (id int not null, c varchar(5) null)")));
    SQLFreeStmt(setup.stmt, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(setup.stmt, "insert into lit values (1, 'one')")));
    SQLFreeStmt(setup.stmt, SQL_CLOSE);
    OdbcHandles plain;
    ASSERT_TRUE(openAsSa(plain, "positioned")) << plain.error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        OdbcHandles& h = std::string(c.dataSource) == "positioned" ? plain : setup;
        SQLRETURN rc = OdbcHandles::execDirect(h.stmt, c.sql);
        if (c.state == nullptr)
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << statementDiagnostics(h.stmt);
        else {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), c.state) << statementDiagnostics(h.stmt);
        }
        SQLFreeStmt(h.stmt, SQL_CLOSE);
    }
    plain.close();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(setup.stmt, "select id, c from lit order by id")));
    std::string seen;
    while (SQL_SUCCEEDED(SQLFetch(setup.stmt))) {
        SQLINTEGER id = 0;
        char v[16] = {};
        SQLLEN vl = 0;
        SQLGetData(setup.stmt, 1, SQL_C_SLONG, &id, 0, nullptr);
        SQLGetData(setup.stmt, 2, SQL_C_CHAR, v, sizeof v, &vl);
        seen += std::to_string(id) + "=" + (vl == SQL_NULL_DATA ? std::string("NULL") : std::string(v)) + ";";
    }
    EXPECT_EQ(seen, "1=xyz;4=abcde;5=ab'de;6=x;8=abcde;");
    setup.close();
}

} // namespace
