// SQLSetPos and SQLBulkOperations over a static cursor of the client-side
// cache with the recording fake driver: positioning and refreshing through
// the fetch core, updates and deletes emulated through a positioned
// statement keyed on the current row, adds through an INSERT of the bound
// columns, and the errors of the checks.
#include "tests/support/FakeStatementDriver.h"

#include "base/stmt/BaseRecord.h"
#include "base/baseconn.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class SetPos : public RecordingDriverTest {
protected:
    void SetUp() override
    {
        RecordingDriverTest::SetUp();
        fake->columns = {{u"id", SQL_INTEGER}, {u"name", SQL_VARCHAR, 20}};
        for (int i = 1; i <= 4; ++i)
            fake->rows.push_back({FakeValue::of(i), FakeValue::of("n" + std::to_string(i))});
        // Static cursors from the cache, every operation emulated.
        connection()->cursorMasks[SQL_CURSOR_STATIC] = 0xff0000u;
        fake->options.cursorType = SQL_CURSOR_STATIC;
        recordingLog() = RecordingLog{};
    }
    // Opens the cursor with id as its key, both columns updatable, and
    // binds them over a rowset of n rows.
    void open(SQLULEN n, const char* sql = "select id, name from owner.t where id > 0")
    {
        // The fake describes no updatable column, so the execution lowers
        // the concurrency (01S02); the test makes the columns updatable.
        ASSERT_TRUE(SQL_SUCCEEDED(exec(sql))) << states();
        fake->options.concurrency = SQL_CONCUR_LOCK;
        for (int c = 1; c <= 2; ++c) {
            auto* r = dynamic_cast<BaseIRDRecord*>(fake->ird->record(c));
            ASSERT_NE(r, nullptr);
            r->updatable = SQL_ATTR_WRITE;
            r->keyColumn = c == 1 ? 1 : 0;
        }
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(h.stmt, 1, SQL_C_LONG, ids, 0, idLengths), SQL_SUCCESS);
        ASSERT_EQ(SQLBindCol(h.stmt, 2, SQL_C_CHAR, names, sizeof names[0], nameLengths), SQL_SUCCESS);
        recordingLog() = RecordingLog{};
    }
    std::string last() const
    {
        const auto& p = recordingLog().prepared;
        return p.empty() ? std::string() : std::string(p.back().begin(), p.back().end());
    }
    SQLUSMALLINT status[4] = {};
    SQLINTEGER ids[4] = {};
    SQLLEN idLengths[4] = {};
    char names[4][21] = {};
    SQLLEN nameLengths[4] = {};
};

TEST_F(SetPos, PositionThenGetDataReadsThatRow)
{
    open(3);
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states();
    ASSERT_EQ(SQLSetPos(h.stmt, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << states();
    char name[8] = {};
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS) << states();
    EXPECT_STREQ(name, "n3");
}

TEST_F(SetPos, RefreshRewritesTheBoundBuffersOfTheRow)
{
    open(3);
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states();
    ids[1] = 0;
    std::strcpy(names[1], "changed");
    ids[2] = 0;
    ASSERT_EQ(SQLSetPos(h.stmt, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << states();
    EXPECT_EQ(ids[1], 2);
    EXPECT_STREQ(names[1], "n2");
    EXPECT_EQ(ids[2], 0);   // only row 2
    ASSERT_EQ(SQLSetPos(h.stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << states();
    EXPECT_EQ(ids[2], 3);
    EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
}

TEST_F(SetPos, UpdateAndDeleteRunAKeyedPositionedStatement)
{
    open(3);
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states();
    std::strcpy(names[1], "new");
    nameLengths[1] = SQL_NTS;
    idLengths[1] = SQL_COLUMN_IGNORE;
    ASSERT_EQ(SQLSetPos(h.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << states();
    EXPECT_EQ(last(), "UPDATE owner.t SET [name]=? WHERE ([id] = ?)") << last();

    EXPECT_EQ(status[1], SQL_ROW_UPDATED);
    const auto& sent = recordingLog().sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].second, "new");
    int32_t key = 0;
    ASSERT_EQ(sent[1].second.size(), sizeof key);
    std::memcpy(&key, sent[1].second.data(), sizeof key);
    EXPECT_EQ(key, 2);   // the key of row 2 from the cache

    recordingLog() = RecordingLog{};
    ASSERT_EQ(SQLSetPos(h.stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << states();
    EXPECT_EQ(last(), "DELETE FROM owner.t WHERE ([id] = ?)");
    EXPECT_EQ(status[2], SQL_ROW_DELETED);
    ASSERT_EQ(recordingLog().sent.size(), 1u);
    std::memcpy(&key, recordingLog().sent[0].second.data(), sizeof key);
    EXPECT_EQ(key, 3);
    // A deleted row can be neither updated nor deleted again.
    EXPECT_EQ(SQLSetPos(h.stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(states(), "HY109");
    EXPECT_EQ(SQLSetPos(h.stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
}

TEST_F(SetPos, BulkAddInsertsEveryRowWithoutIgnoredColumns)
{
    open(3);
    for (int i = 0; i < 3; ++i) {
        ids[i] = 100 + i;
        idLengths[i] = SQL_COLUMN_IGNORE;
        std::snprintf(names[i], sizeof names[i], "add%d", i);
        nameLengths[i] = SQL_NTS;
    }
    ASSERT_EQ(SQLBulkOperations(h.stmt, SQL_ADD), SQL_SUCCESS) << states();
    const auto& p = recordingLog().prepared;
    ASSERT_EQ(p.size(), 3u);
    for (const auto& t : p)
        EXPECT_EQ(std::string(t.begin(), t.end()), "INSERT INTO owner.t([name])values(?)");
    ASSERT_EQ(recordingLog().sent.size(), 3u);
    EXPECT_EQ(recordingLog().sent[2].second, "add2");
    // SQLSetPos SQL_ADD of one row names both columns.
    recordingLog() = RecordingLog{};
    idLengths[0] = 0;
    ASSERT_EQ(SQLSetPos(h.stmt, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << states();
    EXPECT_EQ(last(), "INSERT INTO owner.t([id],[name])values(?,?)");
}

TEST_F(SetPos, ChecksOfTheCall)
{
    open(2);
    // No rowset yet.
    EXPECT_EQ(SQLSetPos(h.stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(states(), "24000");
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states();
    struct Case {
        SQLSETPOSIROW row;
        SQLUSMALLINT operation;
        SQLUSMALLINT lock;
        const char* state;
    };
    const Case cases[] = {
        {1, 5, SQL_LOCK_NO_CHANGE, "HY092"},              // no such operation
        {1, SQL_POSITION, SQL_LOCK_EXCLUSIVE, "HYC00"},   // lock not offered
        {1, SQL_POSITION, 7, "HY092"},                    // no such lock
        {0, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY109"},
        {3, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY107"},   // above the rowset
        {0, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HYC00"},     // every row of two: not emulated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "/" + std::to_string(c.operation) + "/" + std::to_string(c.lock));
        EXPECT_EQ(SQLSetPos(h.stmt, c.row, c.operation, c.lock), SQL_ERROR);
        EXPECT_EQ(states(), c.state);
    }
    EXPECT_EQ(SQLBulkOperations(h.stmt, SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(states(), "HYC00");
    EXPECT_EQ(SQLBulkOperations(h.stmt, 99), SQL_ERROR);
    EXPECT_EQ(states(), "HY092");
    // Read-only concurrency refuses changes but positions.
    fake->options.concurrency = SQL_CONCUR_READ_ONLY;
    EXPECT_EQ(SQLSetPos(h.stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(states(), "HY092");
    EXPECT_EQ(SQLSetPos(h.stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << states();
    EXPECT_TRUE(recordingLog().prepared.empty() || last().rfind("select", 0) == 0);
}

TEST_F(SetPos, InvalidIndicatorAndNoUsableColumn)
{
    open(1);
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states();
    nameLengths[0] = -7;
    EXPECT_EQ(SQLSetPos(h.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(states(), "HY090");
    // The row whose update failed stays where it was: the same update
    // fails the same way again, not for the cursor's position.
    EXPECT_EQ(SQLSetPos(h.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(states(), "HY090");
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states();
    nameLengths[0] = SQL_COLUMN_IGNORE;
    idLengths[0] = SQL_COLUMN_IGNORE;
    EXPECT_EQ(SQLSetPos(h.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(states(), "21S02");
}

TEST_F(SetPos, ATableNameLongerThan256CannotBeEmulated)
{
    std::string sql = "select id, name from " + std::string(300, 't');
    open(1, sql.c_str());
    ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states();
    EXPECT_EQ(SQLSetPos(h.stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    std::vector<OdbcDiag> d = diags();
    ASSERT_FALSE(d.empty());
    EXPECT_NE(d[0].message.find("Table name too long for SqlOp emulation"), std::string::npos) << d[0].message;
}

// The table of the query is written again part by part: a comment or a
// statement separator after it cannot reach the emulation's statement (a
// DELETE FROM t--x WHERE ... would delete every row), and a delimited name
// stays one name.
TEST_F(SetPos, TheQuerysTableIsWrittenAgainAsOneName)
{
    struct Case {
        const char* sql;
        const char* deleted;  // null: refused
    };
    const Case cases[] = {
        {"select id, name from t--x\n where id > 0", "DELETE FROM t WHERE ([id] = ?)"},
        {"select id, name from t/*x*/ where id > 0", "DELETE FROM t WHERE ([id] = ?)"},
        {"select id, name /* from u */ from owner.t", "DELETE FROM owner.t WHERE ([id] = ?)"},
        {"select id, name from [v x; drop table victim --] a", "DELETE FROM [v x; drop table victim --] WHERE ([id] = ?)"},
        {"select id, name from \"q]x\"", nullptr},
        {"select id, name from t;drop table victim", "DELETE FROM t WHERE ([id] = ?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        SQLFreeStmt(h.stmt, SQL_CLOSE);
        open(1, c.sql);
        ASSERT_EQ(SQLFetchScroll(h.stmt, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << states();
        SQLRETURN rc = SQLSetPos(h.stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
        if (c.deleted == nullptr) {
            EXPECT_EQ(rc, SQL_ERROR);
            EXPECT_EQ(last(), "");
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS) << states();
            EXPECT_EQ(last(), c.deleted);
        }
    }
}

TEST_F(SetPos, ForwardOnlyCursorRefusesPositioning)
{
    fake->options.cursorType = SQL_CURSOR_FORWARD_ONLY;
    connection()->cursorMasks[SQL_CURSOR_FORWARD_ONLY] = 0xff0000u;
    ASSERT_TRUE(SQL_SUCCEEDED(exec("select id, name from t"))) << states();
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLSetPos(h.stmt, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(states(), "HY109");
}

} // namespace
