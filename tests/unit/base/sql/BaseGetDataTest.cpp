// SQLGetData through the exported API with the recording fake driver:
// character and binary values in pieces continuing at the right offset,
// NULL and its indicator, the column and cursor rules, SQL_ATTR_MAX_LENGTH
// and the empty-value workaround.
#include "base/sql/BaseExecuteSupport.h"
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Scripts one result of four columns and two rows before a test executes anything. The first row
// holds values long enough to be read in pieces; the second holds three NULLs and an empty long
// value, so that NULL and empty can be told apart.
class GetData : public RecordingDriverTest {
protected:
    void SetUp() override
    {
        RecordingDriverTest::SetUp();
        fake->columns = {{u"text", SQL_VARCHAR, 20},
                         {u"bytes", SQL_VARBINARY, 20},
                         {u"n", SQL_INTEGER},
                         {u"long", SQL_LONGVARCHAR, 1000}};
        fake->rows = {{FakeValue::of("0123456789"), FakeValue::of(std::string("\x01\x02\xAB\xCD\xEF", 5)),
                       FakeValue::of(42), FakeValue::of(std::string(1000, 'x'))},
                      {FakeValue::null(), FakeValue::null(), FakeValue::null(), FakeValue::of("")}};
    }
    // Executes and fetches row times, so 2 leaves the cursor on the row of NULLs. A failed ASSERT
    // here returns only from this helper, and the calling test goes on.
    void openOnRow(int row = 1)
    {
        ASSERT_EQ(exec("select text, bytes, n, long from t"), SQL_SUCCESS) << states();
        for (int i = 0; i < row; ++i)
            ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << states();
    }
};

TEST_F(GetData, CharacterValueInPieces)
{
    openOnRow();
    char piece[4] = {};
    SQLLEN length = 0;
    // Four bytes hold three characters and the terminator. The reported length is what was left
    // before the call, not what was delivered: 10, then 7, 4 and 1. Only the call that delivers
    // the end returns SQL_SUCCESS.
    struct Step {
        SQLRETURN result;
        SQLLEN length;
        const char* text;
    } steps[] = {{SQL_SUCCESS_WITH_INFO, 10, "012"},
                 {SQL_SUCCESS_WITH_INFO, 7, "345"},
                 {SQL_SUCCESS_WITH_INFO, 4, "678"},
                 {SQL_SUCCESS, 1, "9"}};
    for (const Step& s : steps) {
        ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), s.result) << states();
        EXPECT_EQ(length, s.length);
        EXPECT_STREQ(piece, s.text);
    }
    // The value was used up by the piece "9", so a further call on the same column has nothing to
    // return.
    EXPECT_EQ(SQLGetData(h.stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
}

TEST_F(GetData, WideCharacterValueInPieces)
{
    openOnRow();
    char16_t piece[4] = {};
    SQLLEN length = 0;
    const char16_t* texts[] = {u"012", u"345", u"678", u"9"};
    for (int i = 0; i < 4; ++i) {
        // The buffer length is given in bytes: 8 bytes are four UTF-16 units, three of them text.
        SQLRETURN r = SQLGetData(h.stmt, 1, SQL_C_WCHAR, piece, sizeof piece, &length);
        EXPECT_EQ(r, i < 3 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << i << " " << states();
        EXPECT_EQ(std::u16string(piece), texts[i]) << i;
        // The remaining length is in bytes as well: 20, 14, 8 and 2 for i from 0 to 3.
        EXPECT_EQ(length, 2 * (10 - 3 * i)) << i;
    }
    EXPECT_EQ(SQLGetData(h.stmt, 1, SQL_C_WCHAR, piece, sizeof piece, &length), SQL_NO_DATA);
}

TEST_F(GetData, BinaryValueInPiecesAsBinaryAndAsHexText)
{
    openOnRow();
    unsigned char bytes[2] = {};
    SQLLEN length = 0;
    // Binary data has no terminator, so both bytes of the buffer carry data and five bytes take
    // three calls, with 5, 3 and 1 left before each.
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_BINARY, bytes, 2, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0x02);
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_BINARY, bytes, 2, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(bytes[0], 0xAB);
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_BINARY, bytes, 2, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(bytes[0], 0xEF);
    // The same column as hex text on the next row read: two characters per
    // byte, the source moving by half the characters delivered.
    ASSERT_EQ(SQLCloseCursor(h.stmt), SQL_SUCCESS);
    // The new execution makes the first row current again with the column unread; without it the
    // hex reads would find the value already used up.
    ASSERT_EQ(exec("select text, bytes, n, long from t"), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    // Room for five characters and the terminator, but only whole bytes are written out, so each
    // full piece has four characters. The lengths count hex characters left: 10, then 6.
    char hex[6] = {};
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, hex, sizeof hex, &length), SQL_SUCCESS_WITH_INFO) << states();
    EXPECT_EQ(length, 10);
    EXPECT_STREQ(hex, "0102");
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, hex, sizeof hex, &length), SQL_SUCCESS_WITH_INFO) << states();
    EXPECT_EQ(length, 6);
    EXPECT_STREQ(hex, "ABCD");
    ASSERT_EQ(SQLGetData(h.stmt, 2, SQL_C_CHAR, hex, sizeof hex, &length), SQL_SUCCESS) << states();
    EXPECT_STREQ(hex, "EF");
}

TEST_F(GetData, NullValuesAndTheirIndicator)
{
    // On the second row, where columns 1 to 3 are NULL.
    openOnRow(2);
    char text[8] = "zzz";
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator), SQL_SUCCESS) << states();
    EXPECT_EQ(indicator, SQL_NULL_DATA);
    SQLINTEGER n = 7;
    // A buffer length of 0 is accepted because SQL_C_LONG has a fixed size.
    ASSERT_EQ(SQLGetData(h.stmt, 3, SQL_C_LONG, &n, 0, &indicator), SQL_SUCCESS);
    EXPECT_EQ(indicator, SQL_NULL_DATA);
    // NULL with nowhere to say so.
    EXPECT_EQ(SQLGetData(h.stmt, 2, SQL_C_BINARY, text, sizeof text, nullptr), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "22002");
}

TEST_F(GetData, ColumnAndCursorRules)
{
    ASSERT_EQ(exec("select text, bytes, n, long from t"), SQL_SUCCESS);
    char text[8] = {};
    SQLLEN length = 0;
    // No current row yet.
    EXPECT_EQ(SQLGetData(h.stmt, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "24000");
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS);
    // The result has four columns, so 5 is the first number past the end.
    EXPECT_EQ(SQLGetData(h.stmt, 5, SQL_C_CHAR, text, sizeof text, &length), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "07009");
    // The C type changes after part of the value was returned.
    ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_CHAR, text, 4, &length), SQL_SUCCESS_WITH_INFO);
    // The read before delivered "012" and left the offset inside the character value. Going on
    // from there as binary is refused with HY003.
    EXPECT_EQ(SQLGetData(h.stmt, 1, SQL_C_BINARY, text, 4, &length), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY003");
    // A forward-only cursor after a rowset of two rows.
    ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    // A new execution while the cursor is open is refused until it is closed.
    EXPECT_EQ(exec("select text, bytes, n, long from t"), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "24000");
    ASSERT_EQ(SQLFreeStmt(h.stmt, SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(exec("select text, bytes, n, long from t"), SQL_SUCCESS);
    SQLINTEGER ns[2] = {};
    // Two elements, one for each row of the rowset set above; a smaller array would be overrun by
    // the fetch.
    ASSERT_EQ(SQLBindCol(h.stmt, 3, SQL_C_LONG, ns, 0, nullptr), SQL_SUCCESS);
    // The second row's n is NULL and the binding has no indicator, so SQL_SUCCESS_WITH_INFO is
    // accepted as well as SQL_SUCCESS.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(h.stmt))) << states();
    EXPECT_EQ(SQLGetData(h.stmt, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_ERROR);
    EXPECT_EQ(OdbcHandles::state(SQL_HANDLE_STMT, h.stmt), "HY109");
}

TEST_F(GetData, MaxLengthCutsALongValueWithoutATruncationWarning)
{
    // The limit is set before the statement is executed, so it is in force for the row read below.
    ASSERT_EQ(SQLSetStmtAttrW(h.stmt, SQL_ATTR_MAX_LENGTH, reinterpret_cast<SQLPOINTER>(100), 0), SQL_SUCCESS)
        << states();
    openOnRow();
    std::vector<char> buffer(500);
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h.stmt, 4, SQL_C_CHAR, buffer.data(), 500, &length), SQL_SUCCESS) << states();
    // The limit also replaces the reported total: 100, not the 1000 characters the row holds. The
    // 500-byte buffer is larger than that, so nothing counts as truncated and the next call finds
    // no data.
    EXPECT_EQ(length, 100);
    EXPECT_EQ(std::strlen(buffer.data()), 100u);
    EXPECT_EQ(SQLGetData(h.stmt, 4, SQL_C_CHAR, buffer.data(), 500, &length), SQL_NO_DATA);
}

TEST_F(GetData, EmptyValueAsNullUnderWorkaroundBit7)
{
    // The assignment replaces the whole word, so no other workaround bit is set during this test.
    connection()->workarounds = BASE_WA_EMPTY_AS_NULL;
    openOnRow(2);
    char text[8] = "zzz";
    SQLLEN length = 0;
    // Column 4 of the second row is an empty string, not NULL; with the bit set it is reported as
    // SQL_NULL_DATA.
    ASSERT_EQ(SQLGetData(h.stmt, 4, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS) << states();
    EXPECT_EQ(length, SQL_NULL_DATA);
}

TEST_F(GetData, BoundColumnsAndGetDataOnTheSameRow)
{
    ASSERT_EQ(exec("select text, bytes, n, long from t"), SQL_SUCCESS);
    // Ten characters and the terminator fit exactly, so the fetch returns SQL_SUCCESS without a
    // truncation warning.
    char text[11] = {};
    SQLLEN textLength = 0;
    ASSERT_EQ(SQLBindCol(h.stmt, 1, SQL_C_CHAR, text, sizeof text, &textLength), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(h.stmt), SQL_SUCCESS) << states();
    EXPECT_STREQ(text, "0123456789");
    SQLINTEGER n = 0;
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(h.stmt, 3, SQL_C_LONG, &n, 0, &length), SQL_SUCCESS) << states();
    EXPECT_EQ(n, 42);
    // A bound column may be read again (SQL_GD_BOUND).
    char again[11] = {};
    // Column 1 is read after column 3, so this also needs columns to be readable out of order, and
    // the value to start from its beginning although the fetch has already delivered it.
    ASSERT_EQ(SQLGetData(h.stmt, 1, SQL_C_CHAR, again, sizeof again, &length), SQL_SUCCESS) << states();
    EXPECT_STREQ(again, "0123456789");
}

} // namespace
