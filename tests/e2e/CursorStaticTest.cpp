// Static cursors through the unixODBC Driver Manager against the project's
// test server: the driver reads the result into its client-side cache, so
// SQLFetchScroll moves in every direction, SQLSetPos positions on a row and
// adds rows through INSERTs of the bound columns.
#include "tests/support/OdbcHandles.h"
#include "tests/support/OdbcIniFixture.h"
#include "tests/support/ServerSuiteTest.h"
#include "tests/support/SuiteServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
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
        f->addDataSource("cursorstatic", {address, "SelectMethod = 1"});
        // Server cursors of seven rows a fetch over packets of 512 bytes.
        f->addDataSource("cursorstaticserver", {address, "SelectMethod = 0", "ArraySize = 7", "PacketSize = 512"});
    });
    return *ini;
}

class CursorStatic : public ServerSuiteTest<server, configuration> {
protected:
    void SetUp() override { openSuite("cursorstatic"); }

    // A static cursor over the table, two rows a rowset, id and name (or
    // the columns given) bound. Another scrollable cursor type asked for is
    // served as a static one.
    void openStatic(const std::string& table, const std::string& columns = "id, name",
                    SQLULEN asked = SQL_CURSOR_STATIC)
    {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(asked), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)))
            << diagnostics(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
        std::string sql = "select " + columns + " from " + table + " order by id";
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, sql))) << diagnostics(stmt);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_CURSOR_ROW_COUNT, &cursorRows, 0, nullptr)));
        SQLULEN type = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr)));
        ASSERT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, ids, 0, idLengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths), SQL_SUCCESS);
    }

    // The table's rows as "id=name;" in id order, read by a plain statement
    // (of this connection, or the one given).
    std::string tableRows(const std::string& table, OdbcHandles* on = nullptr)
    {
        OdbcHandles& reader = on != nullptr ? *on : h;
        SQLHSTMT check = reader.newStatement();
        std::string seen;
        EXPECT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(check, "select id, name from " + table + " order by id")));
        while (SQL_SUCCEEDED(SQLFetch(check))) {
            SQLINTEGER id = 0;
            char name[11] = {};
            SQLLEN length = 0;
            SQLGetData(check, 1, SQL_C_LONG, &id, 0, &length);
            SQLGetData(check, 2, SQL_C_CHAR, name, sizeof name, &length);
            seen += std::to_string(id) + "=" + (length == SQL_NULL_DATA ? std::string("NULL") : std::string(name)) + ";";
        }
        reader.freeStatement(check);
        return seen;
    }
    // A keyed table of rows 1..4 named n1..n4 (name of the type given)
    // under a static cursor with the first rowset fetched.
    void keyedRowsetOpen(const std::string& table, const std::string& nameType = "varchar(10) null",
                         SQLULEN asked = SQL_CURSOR_STATIC)
    {
        ok(stmt, "create table " + table + " (id int not null primary key, name " + nameType + ")");
        for (int i = 1; i <= 4; ++i)
            ok(stmt, "insert into " + table + " values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
        openStatic(table, "id, name", asked);
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    }
    void setName(int row, const char* name)
    {
        std::snprintf(names[row], sizeof names[row], "%s", name);
        nameLengths[row] = SQL_NTS;
        idLengths[row] = SQL_COLUMN_IGNORE;
    }

    SQLUSMALLINT status[2] = {};
    SQLULEN fetched = 0;
    SQLLEN cursorRows = -1;
    SQLINTEGER ids[2] = {};
    SQLLEN idLengths[2] = {};
    char names[2][11] = {};
    SQLLEN nameLengths[2] = {};
};

TEST_F(CursorStatic, ScrollsInEveryDirection)
{
    ok(stmt, "create table cscroll (id int not null, name varchar(10) null)");
    for (int i = 1; i <= 5; ++i)
        ok(stmt, "insert into cscroll values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    openStatic("cscroll");
    // The cache counted the rows: the execution's diagnostics header said
    // how many.
    EXPECT_EQ(cursorRows, 5);
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLULEN fetched;
        SQLINTEGER first;
    };
    const Step steps[] = {
        {SQL_FETCH_LAST, 0, 2, 4},  {SQL_FETCH_PRIOR, 0, 2, 2},   {SQL_FETCH_FIRST, 0, 2, 1},
        {SQL_FETCH_ABSOLUTE, 5, 1, 5}, {SQL_FETCH_RELATIVE, -2, 2, 3}, {SQL_FETCH_NEXT, 0, 1, 5},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.orientation) + "/" + std::to_string(s.offset));
        ASSERT_EQ(SQLFetchScroll(stmt, s.orientation, s.offset), SQL_SUCCESS) << diagnostics(stmt);
        EXPECT_EQ(fetched, s.fetched);
        EXPECT_EQ(ids[0], s.first);
        EXPECT_EQ(std::string(names[0]), "n" + std::to_string(s.first));
        EXPECT_EQ(status[1], s.fetched == 2 ? SQL_ROW_SUCCESS : SQL_ROW_NOROW);
    }
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
    char name[11] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_STREQ(name, "n3");
}

// A table without a primary key has no key columns, so an update or delete
// of a row cannot be keyed: it fails with a clear diagnostic and changes
// nothing. Adding needs no key: SQLBulkOperations inserts the rowset's rows
// and SQLSetPos SQL_ADD one row, through INSERTs of the bound columns.
TEST_F(CursorStatic, SetPosAddsRowsAndRefusesUnkeyedUpdates)
{
    ok(stmt, "create table cset (id int not null, name varchar(10) null)");
    for (int i = 1; i <= 4; ++i)
        ok(stmt, "insert into cset values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    openStatic("cset");
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    std::strcpy(names[1], "changed");
    nameLengths[1] = SQL_NTS;
    idLengths[1] = SQL_COLUMN_IGNORE;
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "34000") << diagnostics(stmt);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);

    for (int i = 0; i < 2; ++i) {
        ids[i] = 10 + i;
        idLengths[i] = 0;
        std::snprintf(names[i], sizeof names[i], "add%d", i);
        nameLengths[i] = SQL_NTS;
    }
    ASSERT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS) << diagnostics(stmt);
    ids[0] = 20;
    nameLengths[0] = SQL_NULL_DATA;
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

    // What the table holds now, read by a plain statement.
    EXPECT_EQ(tableRows("cset"), "1=n1;2=n2;3=n3;4=n4;10=add0;11=add1;20=NULL;");
}

// Over a table with a primary key the server marks the key column, so
// SQLSetPos SQL_UPDATE and SQL_DELETE locate their row by it and change
// exactly that row.
TEST_F(CursorStatic, SetPosUpdatesAndDeletesARowByItsKey)
{
    ok(stmt, "create table ckey (id int not null primary key, name varchar(10) null)");
    for (int i = 1; i <= 4; ++i)
        ok(stmt, "insert into ckey values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    openStatic("ckey");
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    std::strcpy(names[1], "changed");
    nameLengths[1] = SQL_NTS;
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

    EXPECT_EQ(tableRows("ckey"), "1=n1;2=changed;4=n4;");
}

} // namespace

// A row this cursor deleted stays deleted in the cursor: a refresh of it
// or a position on it keeps SQL_ROW_DELETED and is refused (HY109), a
// refresh of the rowset skips it, and fetching its rowset again shows it
// deleted without its old values; the other rows read as before.
TEST_F(CursorStatic, ARowThisCursorDeletedStaysDeleted)
{
    keyedRowsetOpen("cdelkept");
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[1], SQL_ROW_DELETED);
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HY109") << diagnostics(stmt);
    EXPECT_EQ(status[1], SQL_ROW_DELETED);
    EXPECT_EQ(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[1], SQL_ROW_DELETED);
    for (SQLSMALLINT orientation : {SQL_FETCH_NEXT, SQL_FETCH_FIRST}) {
        ids[0] = ids[1] = -1;
        std::strcpy(names[1], "untouched");
        ASSERT_EQ(SQLFetchScroll(stmt, orientation, 0), SQL_SUCCESS) << diagnostics(stmt);
        if (orientation == SQL_FETCH_NEXT) {
            EXPECT_EQ(ids[0], 3);
            continue;
        }
        EXPECT_EQ(fetched, 2u);
        EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
        EXPECT_EQ(ids[0], 1);
        EXPECT_EQ(status[1], SQL_ROW_DELETED);
        EXPECT_EQ(ids[1], -1);
        EXPECT_STREQ(names[1], "untouched");
    }
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HY109") << diagnostics(stmt);
    EXPECT_EQ(status[1], SQL_ROW_DELETED);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("cdelkept"), "1=n1;3=n3;4=n4;");
}

// A row that another statement deleted, or whose key an earlier SQLSetPos
// changed: an update or delete that touches no row says so (01001, status
// SQL_ROW_ERROR) instead of reporting a change that was lost, and after a
// key change the row is found by its new key.
TEST_F(CursorStatic, SetPosOnAVanishedRowSaysSoAndFollowsAChangedKey)
{
    keyedRowsetOpen("cvanish");
    ok(h.newStatement(), "delete from cvanish where id = 2");
    setName(1, "lost");
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "01001") << diagnostics(stmt);
    EXPECT_EQ(status[1], SQL_ROW_ERROR);
    SQLLEN count = -1;
    ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
    // A delete of that row finds none either, and says so the same way.
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "01001") << diagnostics(stmt);
    EXPECT_EQ(status[1], SQL_ROW_ERROR);

    // Row 1: its key becomes 11, then its name changes by the new key.
    ids[0] = 11;
    idLengths[0] = 0;
    std::snprintf(names[0], sizeof names[0], "moved");
    nameLengths[0] = SQL_NTS;
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[0], SQL_ROW_UPDATED);
    ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    setName(0, "again");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[0], SQL_ROW_UPDATED);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("cvanish"), "3=n3;4=n4;11=again;");
}

// A static cursor enforces optimistic concurrency by values: an update or
// delete compares every column of the row as it was fetched, so a row that
// another connection changed meanwhile (in any column, bound or not) is not
// overwritten or deleted; the call says so (01001, SQL_ROW_ERROR, no row
// counted) and the other connection's change stays. An unchanged row is
// updated, and again after that by the values it was given; an expression
// of the select list is not compared (the table has no such column). Lock and row
// version concurrency are answered with the values concurrency (01S02).
TEST_F(CursorStatic, SetPosComparesTheFetchedValuesAndKeepsAnotherConnectionsChange)
{
    ok(stmt, "create table cval (id int not null primary key, name varchar(10) null, n numeric(8,2) null, "
             "d datetime null, f float null, c char(4) null, r real null)");
    ok(stmt, "insert into cval values (1, 'n1', 12.25, '2024-02-29 13:14:15.123', 1.5, 'ab', 0.1)");
    ok(stmt, "insert into cval values (2, 'n2', 1.5, '2001-01-01 00:00:00', 2.25, 'cd', 0.2)");
    ok(stmt, "insert into cval values (3, 'n3', null, null, null, null, null)");
    ok(stmt, "insert into cval values (4, 'n4', 4.5, '2010-10-10 10:10:10.010', 4.25, 'ef', 4.5)");
    for (SQLULEN asked : {SQL_CONCUR_LOCK, SQL_CONCUR_ROWVER}) {
        SQLHSTMT s = h.newStatement();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(asked), 0),
                  SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, s), "01S02");
        SQLULEN effective = 0;
        ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &effective, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(effective, static_cast<SQLULEN>(SQL_CONCUR_VALUES)) << asked;
        h.freeStatement(s);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY,
                                             reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0)));
    SQLUSMALLINT statuses[4] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select id, name, n, d, f, c, r, upper(name) as u from cval order by id")))
        << diagnostics(stmt);
    SQLINTEGER id[4] = {};
    SQLLEN idLength[4] = {};
    char name[4][11] = {};
    SQLLEN nameLength[4] = {};
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, id, 0, idLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name[0], nameLength), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);

    OdbcHandles other;
    ASSERT_TRUE(other.openEnvironment()) << other.error();
    ASSERT_TRUE(other.connectDsn("cursorstatic", "sa", "")) << other.error();
    ok(other.newStatement(), "update cval set name = 'theirs' where id = 2");
    ok(other.newStatement(), "update cval set n = 9.75 where id = 3");
    ok(other.newStatement(), "update cval set d = '2010-10-10 10:10:10.013' where id = 4");

    struct Case {
        const char* what;
        SQLSETPOSIROW row;
        SQLUSMALLINT operation;
        bool conflict;
    };
    const Case cases[] = {
        {"update of a row changed in a bound column", 2, SQL_UPDATE, true},
        {"update of a row changed in an unbound column", 3, SQL_UPDATE, true},
        {"delete of a row changed in an unbound column", 4, SQL_DELETE, true},
        {"update of an unchanged row", 1, SQL_UPDATE, false},
        {"update of that row again", 1, SQL_UPDATE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 4; ++i) {
            idLength[i] = SQL_COLUMN_IGNORE;
            std::snprintf(name[i], sizeof name[i], "mine%d", static_cast<int>(c.row));
            nameLength[i] = SQL_NTS;
        }
        SQLRETURN rc = SQLSetPos(stmt, c.row, c.operation, SQL_LOCK_NO_CHANGE);
        const std::string state = OdbcHandles::state(SQL_HANDLE_STMT, stmt), said = diagnostics(stmt);
        SQLLEN count = -1;
        ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        if (c.conflict) {
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(state, "01001") << said;
            EXPECT_EQ(statuses[c.row - 1], SQL_ROW_ERROR);
            EXPECT_EQ(count, 0);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << said;
            EXPECT_EQ(statuses[c.row - 1], SQL_ROW_UPDATED);
            EXPECT_EQ(count, 1);
        }
    }
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("cval"), "1=mine1;2=theirs;3=n3;4=n4;");
    SQLHSTMT check = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(check, "select count(*) from cval where id = 3 and n = 9.75")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(check)));
    SQLINTEGER kept = 0;
    SQLGetData(check, 1, SQL_C_LONG, &kept, 0, nullptr);
    EXPECT_EQ(kept, 1);
    h.freeStatement(check);
    other.close();
}

// Row numbers outside the rowset are refused whatever the operation, also
// for SQL_ADD (whose buffers have as many rows as the rowset) and for a
// number past 65535 that would otherwise act on another row.
TEST_F(CursorStatic, SetPosRefusesRowsOutsideTheRowset)
{
    keyedRowsetOpen("crange");
    struct Case {
        SQLSETPOSIROW row;
        SQLUSMALLINT operation;
    };
    const Case cases[] = {{3, SQL_ADD},    {65537, SQL_ADD},    {65537, SQL_POSITION},
                          {65538, SQL_UPDATE}, {65537, SQL_DELETE}, {3, SQL_REFRESH}};
    for (int i = 0; i < 2; ++i) {
        ids[i] = 30 + i;
        idLengths[i] = 0;
        setName(i, "added");
        idLengths[i] = 0;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "/" + std::to_string(c.operation));
        EXPECT_EQ(SQLSetPos(stmt, c.row, c.operation, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HY107") << diagnostics(stmt);
    }
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("crange"), "1=n1;2=n2;3=n3;4=n4;");
}

// The table of a SetPos statement is the one of the query's top-level
// FROM, not one named in a subquery of the select list.
TEST_F(CursorStatic, SetPosUpdatesTheTableOfTheTopLevelFrom)
{
    ok(stmt, "create table csubq (id int not null primary key, name varchar(10) null)");
    ok(stmt, "create table csubqother (id int not null primary key, name varchar(10) null)");
    for (int i = 1; i <= 2; ++i) {
        ok(stmt, "insert into csubq values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
        ok(stmt, "insert into csubqother values (" + std::to_string(i) + ", 'o" + std::to_string(i) + "')");
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY,
                                             reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
        stmt, "select id, name, (select count(*) from csubqother) from csubq order by id")))
        << diagnostics(stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, ids, 0, idLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    setName(0, "changed");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

    // Rows of two tables: which one to change is unsure, so nothing is.
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(
        stmt, "select a.id, a.name from csubq a, csubqother b where a.id = b.id order by a.id")))
        << diagnostics(stmt);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    setName(0, "joined");
    EXPECT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR) << diagnostics(stmt);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("csubq"), "1=changed;2=n2;");
    EXPECT_EQ(tableRows("csubqother"), "1=o1;2=o2;");
}

// A bulk add whose second or third row repeats a key: that row alone
// fails, the others are inserted and say so, and the call reports the
// failure as a warning; every diagnostic of the failure names that row by
// SQL_DIAG_ROW_NUMBER. Also without a fetch before it.
TEST_F(CursorStatic, BulkAddWithADuplicateKey)
{
    struct Case {
        bool fetchFirst;
        SQLLEN rows;
        SQLLEN duplicate;   // the row (from 1) that repeats key 1
    };
    const Case cases[] = {{true, 4, 2}, {false, 4, 2}, {false, 3, 2}, {false, 3, 3}};
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fetchFirst ? "after a fetch, " : "without a fetch, ") + std::to_string(c.rows) +
                     " rows, duplicate in row " + std::to_string(c.duplicate));
        const std::string table = "cbulk" + std::to_string(++made);
        ok(stmt, "create table " + table + " (id int not null primary key, name varchar(10) null)");
        ok(stmt, "insert into " + table + " values (1, 'n1')");
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY,
                                                 reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)));
        SQLUSMALLINT rowStatus[4] = {};
        SQLINTEGER id4[4] = {};
        SQLLEN idl4[4] = {};
        char name4[4][11] = {};
        SQLLEN namel4[4] = {};
        auto fill = [&] {
            for (SQLLEN r = 0; r < c.rows; ++r) {
                id4[r] = r + 1 == c.duplicate ? 1 : static_cast<SQLINTEGER>(5 + r);
                std::snprintf(name4[r], sizeof name4[r], "a%d", static_cast<int>(id4[r]));
                idl4[r] = 0;
                namel4[r] = SQL_NTS;
            }
        };
        fill();
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(c.rows), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, rowStatus, 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select id, name from " + table)))
            << diagnostics(stmt);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, id4, 0, idl4), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name4, sizeof name4[0], namel4), SQL_SUCCESS);
        if (c.fetchFirst) {
            ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
            fill();
        }
        EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS_WITH_INFO) << diagnostics(stmt);
        for (SQLLEN r = 1; r <= c.rows; ++r)
            EXPECT_EQ(rowStatus[r - 1], r == c.duplicate ? SQL_ROW_ERROR : SQL_ROW_ADDED) << "row " << r;
        SQLINTEGER records = 0;
        ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_NUMBER, &records, 0, nullptr), SQL_SUCCESS);
        bool sawDuplicate = false;
        for (SQLSMALLINT i = 1; i <= records; ++i) {
            SQLCHAR state[6] = {};
            SQLLEN row = -99;
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_SQLSTATE, state, sizeof state,
                                                      nullptr)));
            ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr)));
            SCOPED_TRACE(std::string("record ") + std::to_string(i) + " " + reinterpret_cast<char*>(state));
            EXPECT_EQ(row, c.duplicate) << diagnostics(stmt);
            sawDuplicate = sawDuplicate || std::string(reinterpret_cast<char*>(state)) == "23000";
        }
        EXPECT_TRUE(sawDuplicate) << diagnostics(stmt);
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
        SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
        SQLFreeStmt(stmt, SQL_UNBIND);
        std::string want = "1=n1;";
        for (SQLLEN r = 1; r <= c.rows; ++r)
            if (r != c.duplicate)
                want += std::to_string(5 + r - 1) + "=a" + std::to_string(5 + r - 1) + ";";
        EXPECT_EQ(tableRows(table), want);
    }
}

// A text value of 10,000 characters on the data source's defaults: the
// cache keeps its first 4096 characters (StaticCursorLongColBuffLen counts
// characters, whatever bytes they take in the form read), whole, and says
// that the value was shortened.
TEST_F(CursorStatic, ALongTextKeepsItsFirst4096Characters)
{
    SQLHSTMT s = stmt;
    std::string value;
    for (int i = 0; i < 5000; ++i)
        value += "a\xc3\xa9";  // "a" and "é": 10,000 characters
    ok(s, "create table clong (id int not null, t text null)");
    ok(s, "insert into clong values (1, '" + value + "')");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC),
                                             0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(s, "select t from clong")));
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
    std::vector<SQLWCHAR> wide(20000);
    SQLLEN length = 0;
    EXPECT_EQ(SQLGetData(s, 1, SQL_C_WCHAR, wide.data(), static_cast<SQLLEN>(wide.size() * sizeof(SQLWCHAR)), &length),
              SQL_SUCCESS_WITH_INFO);
    ASSERT_EQ(length, 4096 * 2);
    std::u16string expected;
    for (int i = 0; i < 2048; ++i)
        expected += u"a\u00e9";
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide.data()), 4096), expected);
    bool shortened = false;
    for (const OdbcDiag& d : OdbcHandles::diagnostics(SQL_HANDLE_STMT, s))
        shortened = shortened || d.message.find("shortened") != std::string::npos;
    EXPECT_TRUE(shortened) << diagnostics(s);
}

// Bound columns whose length is SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC:
// SQLSetPos(SQL_UPDATE) and SQLBulkOperations(SQL_ADD) answer SQL_NEED_DATA,
// SQLParamData hands out the column's bound address of the row, SQLPutData
// gives the value in pieces and the last SQLParamData writes the row.
TEST_F(CursorStatic, SetPosTakesColumnsAtExecution)
{
    keyedRowsetOpen("cdae");
    setName(1, "");
    nameLengths[1] = SQL_LEN_DATA_AT_EXEC(0);
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << diagnostics(stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diagnostics(stmt);
    EXPECT_EQ(token, static_cast<SQLPOINTER>(names[1]));
    // Another call than SQLPutData or SQLParamData is out of sequence.
    EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_ERROR);
    ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("pie"), 3), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("ces"), SQL_NTS), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    SQLLEN count = -1;
    ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    // The cursor cache holds the value given at execution.
    std::memset(names, 0, sizeof names);
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_STREQ(names[1], "pieces");
    // A cancel while the data is due leaves the row and the cursor as they were.
    setName(0, "");
    nameLengths[0] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << diagnostics(stmt);
    ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(ids[0], 3);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("cdae"), "1=n1;2=pieces;3=n3;4=n4;");

    // A bulk add of two rows, the name of each given at execution: one
    // exchange a row, the token each row's own buffer.
    ids[0] = 5;
    ids[1] = 6;
    idLengths[0] = idLengths[1] = 0;
    nameLengths[0] = SQL_DATA_AT_EXEC;
    nameLengths[1] = SQL_LEN_DATA_AT_EXEC(2);
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select id, name from cdae"))) << diagnostics(stmt);
    ASSERT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_NEED_DATA) << diagnostics(stmt);
    const char* given[2] = {"a5", "a6"};
    for (int row = 0; row < 2; ++row) {
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diagnostics(stmt);
        EXPECT_EQ(token, static_cast<SQLPOINTER>(names[row]));
        ASSERT_EQ(SQLPutData(stmt, const_cast<char*>(given[row]), 2), SQL_SUCCESS) << diagnostics(stmt);
    }
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("cdae"), "1=n1;2=pieces;3=n3;4=n4;5=a5;6=a6;");
}

// The outcome of a SetPos call whose rows take data at execution is the
// whole call's, told by the last SQLParamData: a row that failed before the
// data was asked for, or the row whose data came, makes it
// SQL_SUCCESS_WITH_INFO with a record when another row was written; under
// SQL_ATTR_ASYNC_ENABLE the row's statement is run to its end, so the row
// reads as updated and counted; an empty value given by SQLPutData is kept
// empty, not NULL.
TEST_F(CursorStatic, DataAtExecutionLeavesTheCallItsOutcome)
{
    keyedRowsetOpen("cdaeout");
    ASSERT_FALSE(HasFatalFailure());
    // Answers SQL_NEED_DATA's exchange: each value asked for in turn.
    auto give = [&](SQLRETURN rc, std::vector<std::string> values) {
        while (rc == SQL_STILL_EXECUTING)
            rc = SQLParamData(stmt, nullptr);
        for (const std::string& v : values) {
            EXPECT_EQ(rc, SQL_NEED_DATA) << diagnostics(stmt);
            SQLPOINTER token = nullptr;
            EXPECT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diagnostics(stmt);
            EXPECT_EQ(SQLPutData(stmt, const_cast<char*>(v.data()), static_cast<SQLLEN>(v.size())), SQL_SUCCESS)
                << diagnostics(stmt);
            while ((rc = SQLParamData(stmt, &token)) == SQL_STILL_EXECUTING) {
            }
        }
        return rc;
    };
    SQLLEN count = -1;

    // Asynchronous: the update is done when the last SQLParamData answers.
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)));
    setName(1, "");
    nameLengths[1] = SQL_DATA_AT_EXEC;
    SQLRETURN rc = SQL_STILL_EXECUTING;
    while ((rc = SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) == SQL_STILL_EXECUTING) {
    }
    EXPECT_EQ(give(rc, {"async"}), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0)));

    // An empty value by SQLPutData.
    setName(0, "");
    nameLengths[0] = SQL_DATA_AT_EXEC;
    EXPECT_EQ(give(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), {""}), SQL_SUCCESS) << diagnostics(stmt);
    std::strcpy(names[0], "garbage");
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_NE(nameLengths[0], SQL_NULL_DATA);
    EXPECT_TRUE(std::string(names[0]) == "" || std::string(names[0]) == " ") << names[0];

    // Bulk adds of two rows, one repeating key 1: before the row whose data
    // comes at execution, and as that row.
    for (int duplicate = 0; duplicate < 2; ++duplicate) {
        SCOPED_TRACE(duplicate == 0 ? "the first row repeats a key" : "the row given at execution repeats a key");
        ids[0] = duplicate == 0 ? 1 : 10;
        ids[1] = duplicate == 1 ? 1 : 11;
        idLengths[0] = idLengths[1] = 0;
        setName(0, "bound");
        idLengths[0] = 0;
        nameLengths[1] = SQL_DATA_AT_EXEC;
        rc = give(SQLBulkOperations(stmt, SQL_ADD), {"given"});
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diagnostics(stmt);
        EXPECT_NE(diagnostics(stmt), "") << "no record";
        EXPECT_EQ(status[duplicate], SQL_ROW_ERROR);
        EXPECT_EQ(status[1 - duplicate], SQL_ROW_ADDED);
        ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 1);
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    }
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("cdaeout"), "1= ;2=async;3=n3;4=n4;10=bound;11=given;");
}

// With SQL_ATTR_ASYNC_ENABLE on, SetPos answers SQL_STILL_EXECUTING while
// the row's statement runs and is called again until it is done.
TEST_F(CursorStatic, AsynchronousSetPosIsCalledAgainUntilDone)
{
    keyedRowsetOpen("casync");
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0)))
        << diagnostics(stmt);
    SQLRETURN rc = SQL_STILL_EXECUTING;
    setName(1, "async");
    while ((rc = SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) == SQL_STILL_EXECUTING) {
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    ids[0] = 7;
    ids[1] = 8;
    idLengths[0] = idLengths[1] = 0;
    setName(0, "b7");
    setName(1, "b8");
    idLengths[0] = idLengths[1] = 0;
    while ((rc = SQLBulkOperations(stmt, SQL_ADD)) == SQL_STILL_EXECUTING) {
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[0], SQL_ROW_ADDED);
    EXPECT_EQ(status[1], SQL_ROW_ADDED);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    SQLSetStmtAttr(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0);
    EXPECT_EQ(tableRows("casync"), "1=n1;2=async;3=n3;4=n4;7=b7;8=b8;");
}

// A column the result cannot write (an expression, read-only in the IRD)
// is left out of SQLSetPos's UPDATE and SQLBulkOperations' ADD, and the
// call says so for that column: the other columns are written.
TEST_F(CursorStatic, SetPosAndBulkAddLeaveAReadOnlyColumnOutAndSaySo)
{
    ok(stmt, "create table cro (id int not null primary key, name varchar(10) null)");
    for (int i = 1; i <= 4; ++i)
        ok(stmt, "insert into cro values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    openStatic("cro", "id, upper(name)");
    SQLLEN updatable = -1;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLColAttribute(stmt, 2, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable)));
    ASSERT_EQ(updatable, SQL_ATTR_READONLY);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    // The key changes too, so that the row's statement has a column to set.
    ids[1] = 20;
    std::strcpy(names[1], "changed");
    nameLengths[1] = SQL_NTS;
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO) << diagnostics(stmt);
    std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].state, "01S01") << d[0].message;
    EXPECT_EQ(d[0].column, 2);
    EXPECT_NE(d[0].message.find("Column 2"), std::string::npos) << d[0].message;
    EXPECT_EQ(tableRows("cro"), "1=n1;3=n3;4=n4;20=n2;");

    ids[0] = 7;
    ids[1] = 8;
    idLengths[0] = idLengths[1] = 0;
    std::strcpy(names[0], "x");
    std::strcpy(names[1], "y");
    nameLengths[0] = nameLengths[1] = SQL_NTS;
    EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS_WITH_INFO) << diagnostics(stmt);
    d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].state, "01S01") << d[0].message;
    EXPECT_EQ(d[0].column, 2);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("cro"), "1=n1;3=n3;4=n4;7=NULL;8=NULL;20=n2;");
}

// UTF-16 data of an odd byte count in a bound column ends in half a
// character: SQLSetPos's UPDATE and SQLBulkOperations' ADD refuse the row
// with 22018 naming the column, and a value given at execution whose
// pieces total an odd count is refused when complete. No refused row
// reaches the table (read on a second connection).
TEST_F(CursorStatic, SetPosAndBulkAddRefuseWideDataOfAnOddByteCount)
{
    keyedRowsetOpen("cwideodd");
    ASSERT_FALSE(HasFatalFailure());
    char16_t wide[2][11] = {{u'a', u'b'}, {u'c', u'd'}};
    SQLLEN wideLengths[2] = {4, 3};
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_WCHAR, wide, sizeof wide[0], wideLengths), SQL_SUCCESS);
    idLengths[0] = idLengths[1] = SQL_COLUMN_IGNORE;
    auto refusal = [&](const char* what) {
        std::vector<OdbcDiag> d = OdbcHandles::diagnostics(SQL_HANDLE_STMT, stmt);
        ASSERT_FALSE(d.empty()) << what;
        EXPECT_EQ(d[0].state, "22018") << what << ": " << d[0].message;
        EXPECT_NE(d[0].message.find("Column 2 holds UTF-16 text of 3 bytes"), std::string::npos)
            << what << ": " << d[0].message;
        EXPECT_EQ(d[0].column, 2) << what;
    };
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    refusal("update");

    // Pieces of one byte each are legal; their total of three is not.
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    idLengths[0] = idLengths[1] = SQL_COLUMN_IGNORE;
    wideLengths[1] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << diagnostics(stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diagnostics(stmt);
    const unsigned char bytes[3] = {'x', 0, 'y'};
    for (const unsigned char& b : bytes)
        ASSERT_EQ(SQLPutData(stmt, const_cast<unsigned char*>(&b), 1), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
    refusal("update at execution");

    ids[0] = 7;
    ids[1] = 8;
    idLengths[0] = idLengths[1] = 0;
    wideLengths[1] = 3;
    // The fetch wrote "n1" and "n2" into the buffers: the first row is
    // added, the second refused on its own.
    EXPECT_EQ(SQLBulkOperations(stmt, SQL_ADD), SQL_SUCCESS_WITH_INFO);
    refusal("add");
    EXPECT_EQ(status[0], SQL_ROW_ADDED);
    EXPECT_EQ(status[1], SQL_ROW_ERROR);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);

    OdbcHandles other;
    ASSERT_TRUE(other.openEnvironment()) << other.error();
    ASSERT_TRUE(other.connectDsn("cursorstatic", "sa", "")) << other.error();
    EXPECT_EQ(tableRows("cwideodd", &other), "1=n1;2=n2;3=n3;4=n4;7=n1;");
    other.close();
}

// An update that fails (at the server: a duplicate key, a NULL into a NOT
// NULL column, a value too long under string_rtruncation; or in the driver:
// a bad length) leaves the cursor where it was: the row says SQL_ROW_ERROR,
// and the next SQLSetPos on the rowset works without a fetch between: a
// position and SQLGetData, a refresh (which reads the row's old values
// back), a corrected update, a delete, a refresh of the whole rowset. On
// both SelectMethods, and under a keyset-driven cursor asked for (served
// as a static one).
TEST_F(CursorStatic, AFailedUpdateLeavesTheRowsetWorking)
{
    struct Failure {
        const char* what;
        const char* state;   // null: the server's record, whatever SQLSTATE it maps to
        std::function<void(int)> set;
    };
    const Failure failures[] = {
        {"a duplicate key", "23000",
         [this](int row) {
             ids[row] = row == 0 ? 3 : 1;
             idLengths[row] = 0;
             nameLengths[row] = SQL_COLUMN_IGNORE;
         }},
        {"a NULL into a NOT NULL column", "23000",
         [this](int row) {
             idLengths[row] = SQL_COLUMN_IGNORE;
             nameLengths[row] = SQL_NULL_DATA;
         }},
        {"a value too long", nullptr, [this](int row) { setName(row, "ninechars"); }},
        {"a bad length", "HY090",
         [this](int row) {
             setName(row, "bad");
             nameLengths[row] = -7;
         }},
    };
    int made = 0;
    for (const char* dsn : {"cursorstatic", "cursorstaticserver"}) {
        for (SQLULEN asked : {SQL_CURSOR_STATIC, SQL_CURSOR_KEYSET_DRIVEN}) {
            SCOPED_TRACE(std::string(dsn) + (asked == SQL_CURSOR_STATIC ? ", static" : ", keyset-driven asked for"));
            h.close();
            connectStatement(dsn);
            const std::string table = "cfailed" + std::to_string(++made);
            ok(stmt, "set string_rtruncation on");
            keyedRowsetOpen(table, "varchar(8) not null", asked);
            ASSERT_FALSE(HasFatalFailure());
            auto fail = [&](const Failure& f, int row) {
                SCOPED_TRACE(f.what);
                f.set(row);
                EXPECT_EQ(SQLSetPos(stmt, row + 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
                if (f.state != nullptr)
                    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), f.state) << diagnostics(stmt);
                else
                    EXPECT_NE(diagnostics(stmt).find("truncated"), std::string::npos) << diagnostics(stmt);
                EXPECT_EQ(status[row], SQL_ROW_ERROR);
            };
            std::string name2 = "n2";
            int fixes = 0;
            for (const Failure& f : failures) {
                SCOPED_TRACE(f.what);
                fail(f, 1);
                ASSERT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
                char name[11] = {};
                SQLLEN length = 0;
                ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS)
                    << diagnostics(stmt);
                EXPECT_EQ(std::string(name), name2);
                std::strcpy(names[1], "garbage");
                ASSERT_EQ(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
                EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
                EXPECT_EQ(std::string(names[1]), name2);
                EXPECT_EQ(ids[1], 2);
                name2 = "f" + std::to_string(++fixes);
                setName(1, name2.c_str());
                ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
                EXPECT_EQ(status[1], SQL_ROW_UPDATED);
                SQLLEN count = -1;
                ASSERT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
                EXPECT_EQ(count, 1);
            }
            fail(failures[0], 1);
            ASSERT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
            EXPECT_EQ(status[1], SQL_ROW_DELETED);
            fail(failures[0], 0);
            ASSERT_EQ(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
            EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
            EXPECT_EQ(status[1], SQL_ROW_DELETED);
            EXPECT_EQ(ids[0], 1);
            setName(0, "last");
            ASSERT_EQ(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
            ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
            EXPECT_EQ(tableRows(table), "1=last;3=n3;4=n4;");
        }
    }
}

// A value longer than its column, which the server cuts (string_rtruncation
// off, its default): the cursor reads the row as the server keeps it, and a
// later update of the row finds it (before, the cursor kept the whole value,
// and the next update's comparison of the values found no row: 01001).
TEST_F(CursorStatic, AValueTheServerCutsIsReadCutAndTheRowStaysUpdatable)
{
    keyedRowsetOpen("ccut", "varchar(8) null");
    ASSERT_FALSE(HasFatalFailure());
    setName(1, "ninechars");
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    std::strcpy(names[1], "garbage");
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_STREQ(names[1], "ninechar");
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_STREQ(names[1], "ninechar");
    setName(1, "again");
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("ccut"), "1=n1;2=again;3=n3;4=n4;");
}

// SQLSetPos on row 0 works on the rowset the last fetch read, also after a
// change of the rowset size (which the next fetch takes), and leaves a row
// the row operation array marks SQL_ROW_IGNORE as it is: its buffers, its
// status and the table's row. A positioning that fails leaves the cursor on
// the row it was on.
TEST_F(CursorStatic, SetPosOfEveryRowAndAFailedPositionKeepToTheirRows)
{
    keyedRowsetOpen("cevery");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0)));
    std::strcpy(names[0], "garbage");
    std::strcpy(names[1], "garbage");
    ASSERT_EQ(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_STREQ(names[0], "n1");
    EXPECT_STREQ(names[1], "n2");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));

    SQLUSMALLINT operations[2] = {SQL_ROW_IGNORE, SQL_ROW_PROCEED};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0)));
    std::strcpy(names[0], "garbage");
    std::strcpy(names[1], "garbage");
    status[0] = 77;
    ASSERT_EQ(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_STREQ(names[0], "garbage");
    EXPECT_EQ(status[0], 77);
    EXPECT_STREQ(names[1], "n2");
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);

    // An update or delete of every row needs a rowset of one row.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0)));
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    setName(0, "ignored");
    ASSERT_EQ(SQLSetPos(stmt, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLSetPos(stmt, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0)));

    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
    ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
    ASSERT_EQ(SQLSetPos(stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    // The delete left the cursor on row 2; back on row 1, a refused
    // positioning on the deleted row keeps it there.
    ASSERT_EQ(SQLSetPos(stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HY109") << diagnostics(stmt);
    char name[11] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS) << diagnostics(stmt);
    EXPECT_STREQ(name, "n1");
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    EXPECT_EQ(tableRows("cevery"), "1=n1;3=n3;4=n4;");
}

// Under server cursors, the static cursor's rows come in fetch answers of
// seven rows that span packets. Another statement of the connection
// queries after every rowset, and a third leaves its own cursor's fetch
// answer open on the wire: each rowset of the walk in every direction is
// still right (rows, row statuses, rows fetched), and so are the others'.
TEST_F(CursorStatic, RowsetsUnderServerCursorsStayRightWhileOtherStatementsUseTheWire)
{
    ok(stmt, "create table cserver (id int not null, name varchar(250) not null)");
    std::string fill;
    for (int i = 1; i <= 30; ++i)
        fill += "insert into cserver values (" + std::to_string(i) + ", '" + std::string(200 + i, 'a' + i % 26) +
                "')\n";
    ok(stmt, fill);
    h.close();
    connectStatement("cursorstaticserver");
    SQLHSTMT query = h.newStatement();
    SQLHSTMT open = h.newStatement();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(open, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(100), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(open, "select id from cserver order by id")))
        << diagnostics(open);
    SQLINTEGER openId = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLFetch(open), SQL_SUCCESS) << diagnostics(open);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(open, 1, SQL_C_LONG, &openId, 0, &length)));
    EXPECT_EQ(openId, 1);

    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE,
                                             reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0)));
    SQLUSMALLINT rowStatus[4] = {};
    SQLULEN rows = 0;
    SQLINTEGER id[4] = {};
    SQLLEN idLength[4] = {};
    char name[4][251] = {};
    SQLLEN nameLength[4] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, rowStatus, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &rows, 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, "select id, name from cserver order by id")))
        << diagnostics(stmt);
    ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, id, 0, idLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name[0], nameLength), SQL_SUCCESS);
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        int first;
        int count;
    };
    const Step steps[] = {
        {SQL_FETCH_NEXT, 0, 1, 4},      {SQL_FETCH_NEXT, 0, 5, 4},      {SQL_FETCH_PRIOR, 0, 1, 4},
        {SQL_FETCH_ABSOLUTE, 13, 13, 4}, {SQL_FETCH_RELATIVE, -5, 8, 4}, {SQL_FETCH_LAST, 0, 27, 4},
        {SQL_FETCH_ABSOLUTE, 29, 29, 2},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.orientation) + "/" + std::to_string(step.offset));
        ASSERT_EQ(SQLFetchScroll(stmt, step.orientation, step.offset), SQL_SUCCESS) << diagnostics(stmt);
        EXPECT_EQ(rows, static_cast<SQLULEN>(step.count));
        for (int r = 0; r < 4; ++r) {
            if (r >= step.count) {
                EXPECT_EQ(rowStatus[r], SQL_ROW_NOROW) << r;
                continue;
            }
            const int expected = step.first + r;
            EXPECT_EQ(rowStatus[r], SQL_ROW_SUCCESS) << r;
            EXPECT_EQ(id[r], expected) << r;
            EXPECT_EQ(std::string(name[r]), std::string(200 + expected, 'a' + expected % 26)) << r;
        }
        ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(query, "select 42"))) << diagnostics(query);
        SQLINTEGER v = 0;
        ASSERT_EQ(SQLFetch(query), SQL_SUCCESS) << diagnostics(query);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(query, 1, SQL_C_LONG, &v, 0, &length)));
        EXPECT_EQ(v, 42);
        SQLFreeStmt(query, SQL_CLOSE);
    }
    ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
    // The cursor left open gives the rest of its rows in order.
    int expected = 2;
    while (SQLFetch(open) == SQL_SUCCESS) {
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(open, 1, SQL_C_LONG, &openId, 0, &length)));
        EXPECT_EQ(openId, expected++);
    }
    EXPECT_EQ(expected, 31) << diagnostics(open);
}

// A variable-length bookmark: SQLColAttribute gives the length a fetch
// delivers, after SQLExecDirect as after SQLPrepare; a bound buffer shorter
// than it gets the first bytes, the whole length and 01004, and nothing
// past its own bytes is written (the next row's element, the memory after
// the array); SQLGetData keeps to its buffer the same way. The whole
// bookmark read into a wide buffer fetches its row again.
TEST_F(CursorStatic, AVariableBookmarkSaysItsLengthAndKeepsToItsBuffer)
{
    ok(stmt, "create table cbookmark (id int not null primary key, name varchar(10) null)");
    for (int i = 1; i <= 4; ++i)
        ok(stmt, "insert into cbookmark values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "prepared" : "executed directly");
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
        const std::string sql = "select id, name from cbookmark order by id";
        if (prepared) {
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::prepare(stmt, sql))) << diagnostics(stmt);
            ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt))) << diagnostics(stmt);
        } else {
            ASSERT_TRUE(SQL_SUCCEEDED(OdbcHandles::execDirect(stmt, sql))) << diagnostics(stmt);
        }
        SQLLEN octets = -1;
        ASSERT_EQ(SQLColAttribute(stmt, 0, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
        EXPECT_EQ(octets, 8);
        SQLLEN type = 0;
        ASSERT_EQ(SQLColAttribute(stmt, 0, SQL_DESC_TYPE, nullptr, 0, nullptr, &type), SQL_SUCCESS);
        EXPECT_EQ(type, SQL_BINARY);

        // Two elements of 4 bytes, column-wise, and the guard after them.
        unsigned char area[32];
        std::memset(area, 0xEE, sizeof area);
        SQLLEN lengths[2] = {};
        ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, area, 4, lengths), SQL_SUCCESS);
        EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS_WITH_INFO) << diagnostics(stmt);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "01004");
        EXPECT_EQ(lengths[0], 8);
        EXPECT_EQ(lengths[1], 8);
        for (std::size_t i = 8; i < sizeof area; ++i)
            ASSERT_EQ(area[i], 0xEE) << "byte " << i << " past the bound array was written";
        EXPECT_NE(std::memcmp(area, area + 4, 4), 0) << "the two rows' bookmarks begin alike";

        unsigned char shortRead[8];
        std::memset(shortRead, 0xEE, sizeof shortRead);
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetData(stmt, 0, SQL_C_VARBOOKMARK, shortRead, 4, &length), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(length, 8);
        EXPECT_EQ(std::memcmp(shortRead, area, 4), 0);
        for (std::size_t i = 4; i < sizeof shortRead; ++i)
            ASSERT_EQ(shortRead[i], 0xEE) << "byte " << i << " past the buffer was written";

        // The whole bookmark of row 2 fetches the rowset from row 2.
        ASSERT_EQ(SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, nullptr, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLSetPos(stmt, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);
        unsigned char whole[16] = {};
        ASSERT_EQ(SQLGetData(stmt, 0, SQL_C_VARBOOKMARK, whole, sizeof whole, &length), SQL_SUCCESS)
            << diagnostics(stmt);
        ASSERT_EQ(length, 8);
        SQLLEN bookmark = 0;
        std::memcpy(&bookmark, whole, sizeof bookmark);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << diagnostics(stmt);
        SQLINTEGER id = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_LONG, &id, 0, &length)));
        EXPECT_EQ(id, 2);
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    }
}

// SQLSetPos on one row positions the cursor on that row before it
// refreshes, updates or deletes it, and the cursor stays there: with row 1
// current after the fetch, an operation on row 2 leaves SQLGetData reading
// row 2 and a positioned UPDATE (WHERE CURRENT OF, on another statement)
// changing row 2, never row 1. On a row it deleted, both are refused and no
// row changes.
TEST_F(CursorStatic, SetPosOnOneRowLeavesTheCursorOnIt)
{
    struct Case {
        SQLUSMALLINT operation;
        const char* table;
        const char* rowsAfter;
    };
    const Case cases[] = {
        {SQL_REFRESH, "cstay_refresh", "1=n1;2=pos;3=n3;"},
        {SQL_UPDATE, "cstay_update", "1=n1;2=pos;3=n3;"},
        {SQL_DELETE, "cstay_delete", "1=n1;3=n3;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const std::string table = c.table;
        ok(stmt, "create table " + table + " (id int not null primary key, name varchar(10) null)");
        for (int i = 1; i <= 3; ++i)
            ok(stmt, "insert into " + table + " values (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
        ASSERT_EQ(SQLSetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(u"cstay")), SQL_NTS),
                  SQL_SUCCESS);
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
        ASSERT_TRUE(SQL_SUCCEEDED(
            OdbcHandles::execDirect(stmt, "select id, name from " + table + " order by id for update")))
            << diagnostics(stmt);
        ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, ids, 0, idLengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths), SQL_SUCCESS);
        ASSERT_EQ(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diagnostics(stmt);
        if (c.operation == SQL_UPDATE)
            setName(1, "u2");
        ASSERT_EQ(SQLSetPos(stmt, 2, c.operation, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diagnostics(stmt);

        SQLINTEGER id = 0;
        SQLLEN length = 0;
        SQLHSTMT positioned = h.newStatement();
        const SQLRETURN update =
            OdbcHandles::execDirect(positioned, "update " + table + " set name = 'pos' where current of cstay");
        if (c.operation == SQL_DELETE) {
            EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_LONG, &id, 0, &length), SQL_ERROR);
            EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, stmt), "HY109");
            EXPECT_EQ(update, SQL_ERROR) << diagnostics(positioned);
        } else {
            EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_LONG, &id, 0, &length), SQL_SUCCESS) << diagnostics(stmt);
            EXPECT_EQ(id, 2);
            EXPECT_EQ(update, SQL_SUCCESS) << diagnostics(positioned);
            SQLLEN count = -1;
            EXPECT_EQ(SQLRowCount(positioned, &count), SQL_SUCCESS);
            EXPECT_EQ(count, 1);
        }
        h.freeStatement(positioned);
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
        ASSERT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
        EXPECT_EQ(tableRows(table), c.rowsAfter);
    }
}
