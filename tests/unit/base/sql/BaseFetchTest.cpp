// The fetch core through the exported API with the recording fake driver:
// forward and block fetches with row-wise and column-wise binding and bind
// offsets, scrolling with its rowset-start rules, row statuses and rows
// fetched, the maximum row count, and closing.
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs a select on a fake result of seven rows and checks which rows each fetch puts into the
// application's buffers, along with the row statuses and the count of rows fetched. The usual
// order is open, which sets the cursor type and executes, then rowset, which sets the block size
// and registers the status array and the count, then bindIds and the fetches. Those arrays are
// fixture members because the statement writes to them on later calls. Seven is no multiple of the
// usual block of three, so the last block is a partial one.
class Fetch : public RecordingDriverTest {
protected:
    void SetUp() override
    {
        RecordingDriverTest::SetUp();
        fake->columns = {{u"id", SQL_INTEGER}, {u"name", SQL_VARCHAR, 10}};
        // The id equals the row number, so the first id in a rowset tells where that rowset
        // starts. The names run from n1 to n7.
        for (int i = 1; i <= 7; ++i)
            fake->rows.push_back({FakeValue::of(i), FakeValue::of("n" + std::to_string(i))});
    }
    void open(SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY)
    {
        // The cursor type has to be in place before the statement executes, since the result is
        // opened with it. It is written straight into the statement's options, not through
        // SQLSetStmtAttrW.
        fake->options.cursorType = static_cast<uint32_t>(cursorType);
        ASSERT_EQ(exec("select id, name from t"), SQL_SUCCESS) << states();
    }
    void rowset(SQLULEN n)
    {
        // The count itself travels in the pointer argument. It must not exceed 10, the size of the
        // status, id and length arrays that a fetch fills.
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS)
            << states();
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    }
    // Binds the id column column-wise into ids.
    void bindIds() { ASSERT_EQ(SQLBindCol(h.stmt, 1, SQL_C_LONG, ids, 0, idLengths), SQL_SUCCESS) << states(); }

    SQLUSMALLINT status[10] = {};
    // 99 can never be a count from a seven-row result, so a fetch that did not write it is
    // noticed.
    SQLULEN fetched = 99;
    SQLINTEGER ids[10] = {};
    SQLLEN idLengths[10] = {};
};

TEST_F(Fetch, ForwardRowsThenNoDataWithoutAskingTheDriverAgain)
{
    open();
    SQLINTEGER id = 0;
    // Ten characters of column size and the terminator need 11 bytes. The length reported for a
    // name leaves the terminator out, so it is 2 for n1.
    char name[11] = {};
    SQLLEN idLength = 0, nameLength = 0;
    ASSERT_EQ(SQLBindCol(h.stmt, 1, SQL_C_LONG, &id, 0, &idLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(h.stmt, 2, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
    for (int i = 1; i <= 7; ++i) {
        ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << states();
        EXPECT_EQ(id, i);
        EXPECT_EQ(std::string(name), "n" + std::to_string(i));
        EXPECT_EQ(nameLength, 2);
    }
    EXPECT_EQ(SQLFetch(h.stmt), SQL_NO_DATA);
    // The count is taken after the first SQL_NO_DATA. The second fetch must then be answered from
    // the remembered end of the result, without another call into the driver.
    int calls = fake->fetchNextCalls;
    EXPECT_EQ(SQLFetch(h.stmt), SQL_NO_DATA);
    EXPECT_EQ(fake->fetchNextCalls, calls);
}

TEST_F(Fetch, ColumnWiseBlockFetchWithStatusesAndRowsFetched)
{
    open();
    rowset(3);
    bindIds();
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << states();
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 3);
    // For a fixed-size type the length entry receives the size of the value, four bytes.
    EXPECT_EQ(idLengths[2], 4);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    // The blocks are rows 1 to 3, 4 to 6 and 7 alone. The last is still a success, with one row
    // fetched and the two empty places marked as SQL_ROW_NOROW.
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[1], SQL_ROW_NOROW);
    EXPECT_EQ(status[2], SQL_ROW_NOROW);
    EXPECT_EQ(SQLFetch(h.stmt), SQL_NO_DATA);
}

TEST_F(Fetch, RowWiseBlockFetchWithABindOffset)
{
    // A column's value and length sit side by side in each row. The distance from one row to the
    // next is sizeof(Row), which includes any padding the compiler adds.
    struct Row {
        SQLINTEGER id;
        SQLLEN idLength;
        char name[11];
        SQLLEN nameLength;
    };
    // Five elements: the two that the offset skips and the three that the rowset fills.
    Row rows[2 + 3] = {};
    open();
    rowset(3);
    // A nonzero bind type switches to row-wise binding and gives the distance between rows in
    // bytes. Together with the offset, row i of the rowset lands in rows[2 + i].
    ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
              SQL_SUCCESS);
    // Bound at rows[0]; the offset moves every element two rows on.
    SQLLEN offset = 2 * static_cast<SQLLEN>(sizeof(Row));
    // The statement keeps the address, not the number, so the variable must stay alive for as long
    // as fetches use it.
    ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(h.stmt, 1, SQL_C_LONG, &rows[0].id, 0, &rows[0].idLength), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(h.stmt, 2, SQL_C_CHAR, rows[0].name, 11, &rows[0].nameLength), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << states();
    // The two skipped elements must still be zero, which shows that the offset was applied from
    // the first row on.
    EXPECT_EQ(rows[0].id, 0);
    EXPECT_EQ(rows[1].id, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[2 + i].id, i + 1);
        EXPECT_EQ(std::string(rows[2 + i].name), "n" + std::to_string(i + 1));
        EXPECT_EQ(rows[2 + i].nameLength, 2);
    }
    // The bound pointers are what the application bound.
    SQLPOINTER bound = nullptr;
    SQLHDESC ard = nullptr;
    SQLGetStmtAttrW(h.stmt, SQL_ATTR_APP_ROW_DESC, &ard, SQL_IS_POINTER, nullptr);
    SQLGetDescFieldW(ard, 1, SQL_DESC_DATA_PTR, &bound, SQL_IS_POINTER, nullptr);
    // The offset is added during the fetch and never stored: the descriptor still holds the
    // address of rows[0]. A stored sum would move further with each fetch.
    EXPECT_EQ(bound, static_cast<SQLPOINTER>(&rows[0].id));
}

// Scrolling: where each orientation puts the rowset of three rows on the
// seven-row result, from a given start.
TEST_F(Fetch, ScrollOrientations)
{
    // With a rowset of 3 on 7 rows, LAST starts at 7 - 3 + 1 = 5 and ABSOLUTE -2 at 7 - 2 + 1 = 6.
    // RELATIVE -3 from 2 points before row 1 but by no more than a rowset, so it starts at 1 with
    // 01S06; -7 exceeds a rowset and gives no data. From row 1 any move back gives no data.
    struct Case {
        const char* name;
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLLEN startAt;       // rowset start before the call (ABSOLUTE to it first); 0 none
        SQLRETURN result;
        SQLINTEGER firstId;   // 0 for no rows
        const char* state;
    } cases[] = {
        {"first", SQL_FETCH_FIRST, 0, 0, SQL_SUCCESS, 1, "none"},
        {"last", SQL_FETCH_LAST, 0, 0, SQL_SUCCESS, 5, "none"},
        {"absolute 0 is before the start", SQL_FETCH_ABSOLUTE, 0, 0, SQL_NO_DATA, 0, "none"},
        {"absolute -2", SQL_FETCH_ABSOLUTE, -2, 0, SQL_SUCCESS, 6, "none"},
        {"absolute -9 further back than a rowset", SQL_FETCH_ABSOLUTE, -9, 0, SQL_NO_DATA, 0, "none"},
        {"relative -1 from 2", SQL_FETCH_RELATIVE, -1, 2, SQL_SUCCESS, 1, "none"},
        {"relative -3 from 2", SQL_FETCH_RELATIVE, -3, 2, SQL_SUCCESS_WITH_INFO, 1, "01S06"},
        {"relative -7 from 2", SQL_FETCH_RELATIVE, -7, 2, SQL_NO_DATA, 0, "none"},
        {"prior from 1", SQL_FETCH_PRIOR, 0, 1, SQL_NO_DATA, 0, "none"},
        {"prior from before the start", SQL_FETCH_PRIOR, 0, 0, SQL_NO_DATA, 0, "none"},
        {"relative -1 from 1 is before the start", SQL_FETCH_RELATIVE, -1, 1, SQL_NO_DATA, 0, "none"},
        {"relative -3 from 1 is before the start", SQL_FETCH_RELATIVE, -3, 1, SQL_NO_DATA, 0, "none"},
        {"prior from 3", SQL_FETCH_PRIOR, 0, 3, SQL_SUCCESS_WITH_INFO, 1, "01S06"},
        {"next from 4", SQL_FETCH_NEXT, 0, 4, SQL_SUCCESS, 0, "none"},
        {"absolute past the end", SQL_FETCH_ABSOLUTE, 9, 0, SQL_NO_DATA, 0, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh cursor that stands before the first row. Closing has no effect
        // when nothing is open, as in the first round, so its result is not checked.
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        open(SQL_CURSOR_KEYSET_DRIVEN);
        rowset(3);
        bindIds();
        if (c.startAt != 0) {
            ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(h.stmt, SQL_FETCH_ABSOLUTE, c.startAt)));
        }
        // The positioning fetch has already filled the array. Clearing it ensures that the ids
        // checked below come from the fetch under test.
        std::memset(ids, 0, sizeof ids);
        EXPECT_EQ(SQLFetchScroll(h.stmt, c.orientation, c.offset), c.result);
        EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), c.state);
        // NEXT from 4 starts at 4 + 3 = 7 and finds a single row. This branch checks more than the
        // first id, which is why the table gives 0 for that case although rows are returned.
        if (c.orientation == SQL_FETCH_NEXT) {
            EXPECT_EQ(ids[0], 7);
            EXPECT_EQ(fetched, 1u);
            EXPECT_EQ(status[1], SQL_ROW_NOROW);
        } else if (c.firstId != 0) {
            EXPECT_EQ(ids[0], c.firstId);
        }
    }
}

// ODBC's rule for ABSOLUTE with a negative offset past the start: within
// one rowset of the start the rowset begins at row 1 with 01S06.
TEST_F(Fetch, AbsoluteNegativePastTheStartWithinARowset)
{
    open(SQL_CURSOR_KEYSET_DRIVEN);
    // A rowset of 10 is larger than the result. Offset -9 points before row 1 of the seven, but 9
    // is not more than 10, so the rowset starts at row 1 and holds all seven rows.
    rowset(10);
    bindIds();
    EXPECT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_ABSOLUTE, -9), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "01S06");
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[6], 7);
    EXPECT_EQ(fetched, 7u);
    EXPECT_EQ(status[7], SQL_ROW_NOROW);
    // 11 is more than the rowset size, so this offset is not moved up to row 1 and finds no data.
    EXPECT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_ABSOLUTE, -11), SQL_NO_DATA);
}

TEST_F(Fetch, AbsoluteZeroThenNextStartsAtRowOne)
{
    open(SQL_CURSOR_KEYSET_DRIVEN);
    bindIds();
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS);
    EXPECT_EQ(ids[0], 4);
    // ABSOLUTE 0 returns no row but still moves the cursor to before the start. The NEXT after it
    // therefore gives row 1, not row 5.
    EXPECT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_ABSOLUTE, 0), SQL_NO_DATA);
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(ids[0], 1);
}

TEST_F(Fetch, ForwardOnlyRefusesScrolling)
{
    open();
    // FIRST would reach the very row that a plain first fetch returns, yet a forward-only cursor
    // refuses the orientation itself with HY106.
    EXPECT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY106");
}

TEST_F(Fetch, MaxRowsCutsTheRowset)
{
    // The limit is set before the statement executes. It then cuts a rowset of 5 short after row
    // 3, although the fake holds seven rows.
    ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS)
        << states();
    open();
    rowset(5);
    bindIds();
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << states();
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[3], SQL_ROW_NOROW);
    EXPECT_EQ(status[4], SQL_ROW_NOROW);
}

TEST_F(Fetch, ExtendedFetchUsesItsOwnStatusArray)
{
    open();
    // SQLExtendedFetch takes its block size from this attribute and not from
    // SQL_ATTR_ROW_ARRAY_SIZE. The rowset helper is left out, so the count and the statuses can
    // come back only through the call's own arguments.
    ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS) << states();
    bindIds();
    // 9 is no row status, so both entries must have been written by the call.
    SQLUSMALLINT own[2] = {9, 9};
    SQLULEN rows = 0;
    ASSERT_EQ(SQLExtendedFetch(h.stmt, SQL_FETCH_NEXT, 0, &rows, own), SQL_SUCCESS) << states();
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(own[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(own[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
}

TEST_F(Fetch, BookmarkColumnIsAnEightByteRowNumber)
{
    fake->connection->cursorMasks[1] |= 1u << 22;
    fake->options.useBookmarks = SQL_UB_VARIABLE;
    open(SQL_CURSOR_KEYSET_DRIVEN);
    bindIds();
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_ABSOLUTE, 5), SQL_SUCCESS) << states();
    // The bookmark is read from column 0 as eight bytes, and its value is the row's number in the
    // result: 5 after ABSOLUTE 5.
    int64_t bookmark = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h.stmt, 0, SQL_C_VARBOOKMARK, &bookmark, sizeof bookmark, &length), SQL_SUCCESS)
        << states();
    EXPECT_EQ(bookmark, 5);
    EXPECT_EQ(length, 8);
    // SQL_FETCH_BOOKMARK reads the 8-byte bookmark the pointer names.
    int64_t target = 3;
    fake->options.fetchBookmarkPtr = &target;
    // The offset counts from the bookmarked row: 3 + 1 gives row 4.
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_BOOKMARK, 1), SQL_SUCCESS) << states();
    EXPECT_EQ(ids[0], 4);
}

TEST_F(Fetch, FetchWithoutResultAndCloseCursor)
{
    ASSERT_EQ(exec("delete from t"), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(h.stmt), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "24000");
    // Unlike SQLFreeStmt with SQL_CLOSE, SQLCloseCursor treats a missing cursor as an error.
    EXPECT_EQ(SQLCloseCursor(h.stmt), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "24000");
    // With rows still pending the cursor closes, and the statement runs again.
    open();
    bindIds();
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLCloseCursor(h.stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(h.stmt), SQL_ERROR);
    open();
    // The id column is not bound again: closing the cursor keeps the bindings. The new result
    // starts over at row 1.
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << states();
    EXPECT_EQ(ids[0], 1);
}

} // namespace
