// The client-side cursor cache through the exported API with the recording
// fake driver: a static cursor reads the whole result once at execution and
// then scrolls, reports row statuses and answers SQLGetData from the cache
// without asking the driver again; long values are cut to the column
// buffer size with a warning; an empty result and a re-execution.
#include "tests/support/FakeStatementDriver.h"

#include "base/conn/BaseKeywords.h"
#include "base/baseconn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs the exported ODBC calls against five fake rows, 10/"name1" to 50/"name5", and compares both
// the values the application gets and the number of calls the fake driver saw. A static cursor
// reads the rows during execution, so a test changes rows, columns or options after SetUp() and
// before open(). rowset() then points the statement at arrays of the fixture, which later fetches
// fill; the SQLGetData tests leave it out and work on one row at a time.
class ClientCursor : public RecordingDriverTest {
protected:
    void SetUp() override
    {
        RecordingDriverTest::SetUp();
        fake->columns = {{u"id", SQL_INTEGER}, {u"name", SQL_VARCHAR, 20}};
        for (int i = 1; i <= 5; ++i)
            fake->rows.push_back({FakeValue::of(i * 10), FakeValue::of("name" + std::to_string(i))});
        // The forward-only test keeps this mask bit and changes just the cursor type, and its
        // execution then reads nothing: the bit alone does not start the reading.
        connection()->cursorMasks[SQL_CURSOR_STATIC] |= 1u << 23;
        fake->options.cursorType = SQL_CURSOR_STATIC;
    }
    void open(const char* sql = "select id, name from t")
    {
        ASSERT_EQ(exec(sql), SQL_SUCCESS) << states();
    }
    // n may be at most 4, the size of the arrays. They are members, so the addresses given to the
    // statement stay valid after this helper returns and while later fetches write to them.
    void rowset(SQLULEN n)
    {
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(h.stmt, 1, SQL_C_LONG, ids, 0, idLengths), SQL_SUCCESS);
    }
    SQLUSMALLINT status[4] = {};
    // No rowset here can have 99 rows, so a fetch that does not write the count shows up.
    SQLULEN fetched = 99;
    SQLINTEGER ids[4] = {};
    SQLLEN idLengths[4] = {};
};

TEST_F(ClientCursor, ExecutionReadsEveryRowOnceAndScrollingNeverAsksTheDriver)
{
    open();
    EXPECT_EQ(fake->fetchNextCalls, 6);   // five rows and the end
    int gets = fake->getDataCalls;
    // One driver read for each cell: five rows of two columns. No column is bound yet, so the
    // reads do not come from a binding.
    EXPECT_EQ(gets, 10);
    rowset(2);
    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        SQLRETURN result;
        SQLULEN fetched;
        SQLINTEGER first;
        SQLUSMALLINT secondStatus;
    };
    // The order matters, since PRIOR and RELATIVE count from the rowset the step before left. LAST
    // shows rows 4 and 5, so PRIOR starts at row 2 (id 20); from row 5, RELATIVE -3 is row 2
    // again. ABSOLUTE 6 leaves the cursor behind the last row, and PRIOR from there gives the last
    // full rowset, rows 4 and 5 (id 40).
    const Step steps[] = {
        {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 2, 10, SQL_ROW_SUCCESS},
        {SQL_FETCH_LAST, 0, SQL_SUCCESS, 2, 40, SQL_ROW_SUCCESS},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 2, 20, SQL_ROW_SUCCESS},
        {SQL_FETCH_ABSOLUTE, 5, SQL_SUCCESS, 1, 50, SQL_ROW_NOROW},
        {SQL_FETCH_RELATIVE, -3, SQL_SUCCESS, 2, 20, SQL_ROW_SUCCESS},
        {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 2, 10, SQL_ROW_SUCCESS},
        {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 1, 50, SQL_ROW_NOROW},
        {SQL_FETCH_ABSOLUTE, 6, SQL_NO_DATA, 0, 0, 0},
        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 2, 40, SQL_ROW_SUCCESS},
        {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, 1, 0, SQL_ROW_NOROW},   // rows 6.. are past the end
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.orientation) + "/" + std::to_string(s.offset));
        // Clears the ids of the step before, which could otherwise pass for freshly fetched ones.
        std::memset(ids, 0, sizeof ids);
        SQLRETURN r = SQLFetchScroll(h.stmt, s.orientation, s.offset);
        if (s.orientation == SQL_FETCH_RELATIVE && s.offset == 2) {
            // From rowset 4..5 two rows on starts at row 6: no data.
            EXPECT_EQ(r, SQL_NO_DATA) << states();
            continue;
        }
        ASSERT_EQ(r, s.result) << states();
        if (r != SQL_SUCCESS)
            continue;
        EXPECT_EQ(fetched, s.fetched);
        EXPECT_EQ(ids[0], s.first);
        EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
        EXPECT_EQ(status[1], s.secondStatus);
    }
    EXPECT_EQ(fake->fetchNextCalls, 6);
    EXPECT_EQ(fake->getDataCalls, gets);
    EXPECT_EQ(fake->rowStatusCalls, 0);
}

TEST_F(ClientCursor, GetDataFromTheCacheInPiecesAndInOtherTypes)
{
    // Set before open(), because the cache takes its values at execution: row 2 gets a NULL name,
    // row 3 a NULL id.
    fake->rows[1][1] = FakeValue::null();
    fake->rows[2][0] = FakeValue::null();
    open();
    int gets = fake->getDataCalls;
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << states();
    char piece[4] = {};
    SQLLEN length = 0;
    // Four bytes hold three characters and the terminator. The length is what was left before the
    // call, 5 for "name1"; the second call returns the remaining "e1", and the third finds the
    // column used up.
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(piece, "nam");
    EXPECT_EQ(length, 5);
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS);
    EXPECT_STREQ(piece, "e1");
    EXPECT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
    char number[8] = {};
    ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_CHAR, number, sizeof number, &length), SQL_SUCCESS) << states();
    EXPECT_STREQ(number, "10");
    SQLWCHAR wide[8] = {};
    // Column 2 was read to its end above. After the read of column 1 it starts again from its
    // first character, here as UTF-16.
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS) << states();
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"name1");

    // A NULL text and a NULL integer: SQL_NULL_DATA, the buffer untouched.
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, piece, sizeof piece, &length), SQL_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    SQLINTEGER id = 77;
    ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_LONG, &id, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, SQL_NULL_DATA);
    EXPECT_EQ(id, 77);
    // Back to the last row and the first: the values come again.
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_LAST, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_LONG, &id, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(id, 50);
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_LONG, &id, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(id, 10);
    EXPECT_EQ(fake->getDataCalls, gets);
}

TEST_F(ClientCursor, LongValuesAreCutToTheColumnBufferWithAWarning)
{
    fake->columns = {{u"id", SQL_INTEGER}, {u"body", SQL_LONGVARCHAR, 100000}};
    fake->rows = {{FakeValue::of(1), FakeValue::of(std::string(10000, 'x'))},
                  {FakeValue::of(2), FakeValue::of(std::string(4096, 'y'))}};
    open();
    const auto size = static_cast<std::size_t>(connection()->keywords.number(BASE_KW_STATICCURSORLONGCOLBUFFLEN));
    ASSERT_EQ(size, 4096u);
    // Larger than both values, so a cut cannot come from the application's buffer: the 10000
    // characters of row 1 were cut in the cache.
    std::string body(12000, '\0');
    SQLLEN length = 0;
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, body.data(), static_cast<SQLLEN>(body.size()), &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 4096);
    EXPECT_EQ(std::strlen(body.c_str()), 4096u);
    // Read before the next ODBC call on the statement, which would clear these records.
    std::vector<OdbcDiag> d = diags();
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d.back().message.find("shortened"), std::string::npos) << d.back().message;
    // Exactly the buffer size is not cut.
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, body.data(), static_cast<SQLLEN>(body.size()), &length),
              SQL_SUCCESS) << states();
    EXPECT_EQ(length, 4096);
}

TEST_F(ClientCursor, EmptyResultReportsNoDataForEveryOrientation)
{
    fake->rows.clear();
    open();
    // The first request for a row already reports the end.
    EXPECT_EQ(fake->fetchNextCalls, 1);
    for (SQLSMALLINT o : {SQL_FETCH_NEXT, SQL_FETCH_FIRST, SQL_FETCH_LAST, SQL_FETCH_PRIOR})
        EXPECT_EQ(SQLFetchScroll(h.stmt, o, 0), SQL_NO_DATA) << o << states();
    EXPECT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_ABSOLUTE, 1), SQL_NO_DATA);
}

TEST_F(ClientCursor, ReExecutionReadsTheNewResult)
{
    open();
    // A statement with an open cursor cannot be executed again, so the cursor is closed before the
    // second open().
    ASSERT_EQ(SQLCloseCursor(h.stmt), SQL_SUCCESS);
    fake->rows.resize(2);
    open();
    // Four rows asked of a result of two: the last two statuses must say that there is no row, and
    // nothing of the earlier five rows may appear.
    rowset(4);
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states();
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
    EXPECT_EQ(status[2], SQL_ROW_NOROW);
    EXPECT_EQ(ids[1], 20);
}

TEST_F(ClientCursor, ForwardOnlyCursorsKeepReadingFromTheDriver)
{
    fake->options.cursorType = SQL_CURSOR_FORWARD_ONLY;
    open();
    // Execution reads no row ahead; the single SQLFetch below costs one driver call.
    EXPECT_EQ(fake->fetchNextCalls, 0);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    EXPECT_EQ(fake->fetchNextCalls, 1);
}

} // namespace
