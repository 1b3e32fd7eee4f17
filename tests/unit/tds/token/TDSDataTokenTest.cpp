// Rows and values against canned replies: get-data on streamed and buffered
// rows (NULLs, short reads, text and image in pieces, skipped and re-read
// columns), blocks of rows, rows split over packets, replies whose rows do
// not match their format, and bulk packets.
#include "tests/unit/tds/TDSCommandTestUtil.h"

#include "tds/token/TDSDataToken.h"
#include "vo/file/VoBlkTmpFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

namespace {

using namespace cmdtest;
using tdstest::cat;
using tdstest::countErrors;

// Streamed (0 rows per block) and buffered (the session default).
class DataTest : public CommandFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        CommandFixture::SetUp();
        session.rowsPerBlock = GetParam();
    }
    // Runs a one-command reply and fetches its first row.
    void firstRow(const Bytes& payload, std::size_t room = 4088)
    {
        serve(payload, room);
        ASSERT_EQ(execute("select"), TDS_ROW);
        ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    }
    bool streamed() const { return GetParam() == 0; }
};

TEST_P(DataTest, ANullTextHasLengthZeroAndIsThenFinished)
{
    firstRow(cat({rowFormat({{"t", TDS_TEXT, 0x7FFFFFFF}, {"i", TDS_INT4}}), row({Bytes{0}, int4(3)}), done(TDS_DONE_COUNT, 1)}));
    char b[8];
    uint32_t got = 99;
    EXPECT_EQ(session.tdsGetData(command, 1, b, 0, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(session.tdsGetData(command, 1, b, sizeof b, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(session.tdsGetData(command, 1, b, sizeof b, &got), TDS_MORE_COLUMNS);
    EXPECT_EQ(intColumn(2), 3);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_P(DataTest, AValueLongerThanTheBufferIsCutAndTheRestDropped)
{
    const std::string v300(300, 'v');
    Bytes longChar{0, 0, 0, 0};
    tdsPutInt4(longChar.data(), 300);
    longChar.insert(longChar.end(), v300.begin(), v300.end());
    firstRow(cat({rowFormat({{"c", TDS_LONGCHAR, 300}, {"i", TDS_INT4}}), row({longChar, int4(8)}),
                  done(TDS_DONE_COUNT, 1)}));
    std::string s;
    EXPECT_EQ(column(1, &s, 100), TDS_MORE_COLUMNS);
    EXPECT_EQ(s, std::string(100, 'v'));
    EXPECT_EQ(intColumn(2), 8);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_P(DataTest, AnImageIsReadInPiecesAndThenFinished)
{
    std::string image;
    for (int i = 0; i < 200; ++i)
        image.push_back(static_cast<char>(i));
    firstRow(cat({rowFormat({{"i", TDS_IMAGE, 0x7FFFFFFF}}), row({textValue(image)}), done(TDS_DONE_COUNT, 1)}));
    std::string all;
    std::string piece;
    EXPECT_EQ(column(1, &piece, 64), TDS_LAST_COLUMN);
    all += piece;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(column(1, &piece, 64), 0);
        EXPECT_EQ(piece.size(), k < 2 ? 64u : 8u);
        all += piece;
    }
    EXPECT_EQ(all, image);
    EXPECT_EQ(column(1, &piece, 64), TDS_MORE_COLUMNS);
    // The text pointer of the value is kept for the driver.
    const TDSTextPointer* tp = command->textPointer();
    ASSERT_NE(tp, nullptr);
    EXPECT_EQ(tp->column, 1u);
    EXPECT_EQ(tp->datatype, TDS_IMAGE);
    EXPECT_EQ(tp->pointerLength, 16);
    EXPECT_EQ(tp->storedLength, 25u);
    EXPECT_EQ(tp->pointer[0], 0xA0);
    EXPECT_EQ(tp->pointer[16], 0x50);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_P(DataTest, ColumnsMaybeSkippedAndAColumnBeyondTheCountAnswersLast)
{
    firstRow(cat({rowFormat({{"a", TDS_INT4}, {"b", TDS_VARCHAR, 10}, {"c", TDS_INT4}}),
                  row({int4(1), var1("two"), int4(3)}), row({int4(4), var1("five"), int4(6)}), done(TDS_DONE_COUNT, 2)}));
    EXPECT_EQ(intColumn(1), 1);
    int32_t v = 0;
    uint32_t got = 0;
    EXPECT_EQ(session.tdsGetData(command, 3, &v, 4, &got), TDS_LAST_COLUMN);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(session.tdsGetData(command, 4, &v, 4, &got), TDS_LAST_COLUMN);
    if (streamed()) {
        EXPECT_EQ(session.tdsGetData(command, 1, &v, 4, &got), TDS_MORE_COLUMNS); // consumed
    } else {
        v = 0;
        EXPECT_EQ(session.tdsGetData(command, 1, &v, 4, &got), TDS_MORE_COLUMNS); // read again
        EXPECT_EQ(v, 1);
    }
    // The next row comes whole, whatever was left unread of this one.
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    std::string s;
    EXPECT_EQ(column(2, &s), TDS_MORE_COLUMNS);
    EXPECT_EQ(s, "five");
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_P(DataTest, APartReadValueIsFinishedBeforeTheNextColumn)
{
    firstRow(cat({rowFormat({{"t", TDS_TEXT, 0x7FFFFFFF}, {"i", TDS_INT4}}), row({textValue(std::string(90, 'q')), int4(77)}),
                  done(TDS_DONE_COUNT, 1)}));
    std::string s;
    EXPECT_EQ(column(1, &s, 10), TDS_MORE_COLUMNS);
    EXPECT_EQ(s, std::string(10, 'q'));
    EXPECT_EQ(intColumn(2), 77);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_P(DataTest, UnreadColumnsDoNotLeakIntoTheNextRow)
{
    firstRow(cat({rowFormat({{"a", TDS_VARCHAR, 10}, {"b", TDS_INT4}}), row({var1("x"), int4(1)}),
                  row({var1("y"), int4(2)}), done(TDS_DONE_COUNT, 2)}));
    // Nothing of row 1 is read; row 2 is read whole.
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    std::string s;
    EXPECT_EQ(column(1, &s), TDS_MORE_COLUMNS);
    EXPECT_EQ(s, "y");
    EXPECT_EQ(intColumn(2), 2);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_P(DataTest, SkippingTheRestOfAResultLeadsToTheNext)
{
    firstRow(cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)}), row({int4(2)}), row({int4(3)}),
                  done(TDS_DONE_MORE | TDS_DONE_COUNT, 3), rowFormat({{"b", TDS_VARCHAR, 5}}), row({var1("z")}),
                  done(TDS_DONE_COUNT, 1)}));
    // The rest of the first result is skipped as a whole.
    EXPECT_EQ(session.tdsSkipRows(command, 0x7FFFFFFF), TDS_MORE_RESULTS);
    EXPECT_EQ(command->rowCount, 3);
    ASSERT_EQ(session.tdsResults(command, 0), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    std::string s;
    EXPECT_EQ(column(1, &s), TDS_LAST_COLUMN);
    EXPECT_EQ(s, "z");
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(session.tdsResults(command, 0), TDS_END);
}

TEST_P(DataTest, RowsSplitOverPacketsAreReadWhole)
{
    std::vector<Bytes> rows;
    Bytes payload = rowFormat({{"a", TDS_VARCHAR, 40}, {"b", TDS_INT4}});
    for (int i = 0; i < 30; ++i) {
        Bytes r = row({var1(std::string(static_cast<std::size_t>(10 + i), static_cast<char>('a' + i % 26))), int4(i)});
        payload.insert(payload.end(), r.begin(), r.end());
    }
    Bytes d = done(TDS_DONE_COUNT, 30);
    payload.insert(payload.end(), d.begin(), d.end());
    firstRow(payload, 37); // packets of 37 payload bytes cut through every row
    for (int i = 0; i < 30; ++i) {
        if (i > 0) {
            ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW) << i;
        }
        std::string s;
        EXPECT_EQ(column(1, &s), TDS_MORE_COLUMNS);
        EXPECT_EQ(s.size(), static_cast<std::size_t>(10 + i));
        EXPECT_EQ(intColumn(2), i);
    }
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(command->rowCount, 30);
}

// Rows that do not match their format: each is refused with a protocol
// error, never read past, the command stays failed, and the session ends.
// BIGDATETIMEN and BIGTIMEN values carry a length byte: 8, or 0 for NULL;
// the columns after them are read in their place.
TEST_P(DataTest, MicrosecondValuesAreReadByTheirLengthByte)
{
    const Bytes stamp{8, 0xff, 0x5f, 0x8a, 0x75, 0xce, 0x20, 0x61, 0x04};
    const Bytes time{8, 0xff, 0x5f, 0xd7, 0x1d, 0x14, 0x00, 0x00, 0x00};
    Bytes payload = cat({rowFormat({{"i", TDS_INT4}, {"a", TDS_BIGDATETIMEN, 8}, {"b", TDS_BIGTIMEN, 8}, {"j", TDS_INT4}}),
                         row({int4(1), stamp, time, int4(2)}), row({int4(3), null1(), null1(), int4(4)}),
                         done(TDS_DONE_COUNT, 2)});
    firstRow(payload);
    EXPECT_EQ(intColumn(1), 1);
    std::string s;
    EXPECT_EQ(column(2, &s), TDS_MORE_COLUMNS);
    EXPECT_EQ(Bytes(s.begin(), s.end()), Bytes(stamp.begin() + 1, stamp.end()));
    EXPECT_EQ(column(3, &s), TDS_MORE_COLUMNS);
    EXPECT_EQ(Bytes(s.begin(), s.end()), Bytes(time.begin() + 1, time.end()));
    EXPECT_EQ(intColumn(4), 2);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 3);
    EXPECT_EQ(column(2, &s), TDS_MORE_COLUMNS);
    EXPECT_EQ(s, "");
    EXPECT_EQ(column(3, &s), TDS_MORE_COLUMNS);
    EXPECT_EQ(s, "");
    EXPECT_EQ(intColumn(4), 4);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
}

TEST_P(DataTest, RowsThatDoNotMatchTheirFormatAreRefused)
{
    struct Case {
        const char* what;
        std::vector<Col> cols;
        Bytes rowBytes;
        // A value longer than its declared length is named: the column,
        // its datatype, the length and the most allowed.
        const char* named = nullptr;
    };
    std::vector<Case> cases = {
        {"value longer than declared", {{"a", TDS_VARCHAR, 5}}, row({var1("0123456789")}),
         "column a (datatype 39, length 10, at most 5)"},
        {"text pointer too long", {{"t", TDS_TEXT, 0x7FFFFFFF}}, row({textValue("abc", 20)})},
        {"reply cut inside the row", {{"a", TDS_INT4}, {"b", TDS_INT4}}, row({int4(1), Bytes{2, 0}})},
        {"length past the reply", {{"a", TDS_LONGBINARY, 100}}, row({Bytes{50, 0, 0, 0, 1, 2}})},
        {"bigdatetime longer than its 8 bytes", {{"a", TDS_BIGDATETIMEN, 8}}, row({Bytes(10, 9)}),
         "column a (datatype 187, length 9, at most 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes payload = cat({rowFormat(c.cols), c.rowBytes});
        if (std::string(c.what) != "reply cut inside the row" && std::string(c.what) != "length past the reply")
            payload = cat({payload, done(TDS_DONE_COUNT, 1)});
        serve(payload);
        ASSERT_EQ(execute("select"), TDS_ROW);
        int rc = session.tdsFetch(command, 0, 0);
        if (rc == TDS_ROW) {
            std::string s;
            rc = column(1, &s);
            if (rc >= 0)
                rc = column(2, &s);
        }
        EXPECT_EQ(rc, TDS_FAIL);
        if (c.named != nullptr) {
            TDSErrorRecord* e = findError(session, TDS_ERR_VALUE_TOO_LONG);
            ASSERT_NE(e, nullptr);
            ASSERT_NE(e->getNativeErrorText(), nullptr);
            EXPECT_STREQ(e->getNativeErrorText(), c.named);
        } else {
            EXPECT_GE(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 1);
        }
        EXPECT_EQ(command->state, TDS_CMD_FAILED);
        EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_FAIL);
        session.errors().clear();
        reviveAfterFault();
        command->state = TDS_CMD_READY;
    }
}

// The zero-copy read gives the bytes get-data would copy, in place.
TEST_P(DataTest, PeekGivesEachValueInPlaceAsGetDataWouldCopyIt)
{
    Bytes numeric{9, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x39};
    firstRow(cat({rowFormat({{"i", TDS_INT4},
                             {"v", TDS_VARCHAR, 20},
                             {"n", TDS_VARCHAR, 20},
                             {"a", TDS_NUMN, 9, 18, 2},
                             {"t", TDS_TEXT, 1000},
                             {"z", TDS_TEXT, 1000}}),
                  row({int4(77), var1("hello"), null1(), numeric, textValue("long text"), Bytes{0}}),
                  row({int4(78), var1("next"), var1("x"), numeric, textValue(""), Bytes{0}}),
                  done(TDS_DONE_COUNT, 2)}));
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    bool null = false;
    ASSERT_EQ(session.tdsPeekColumn(command, 1, &p, &n, &null), TDS_MORE_COLUMNS);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(tdsGetInt4(p), 77u);
    EXPECT_FALSE(null);
    ASSERT_EQ(session.tdsPeekColumn(command, 2, &p, &n, &null), TDS_MORE_COLUMNS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "hello");
    ASSERT_EQ(session.tdsPeekColumn(command, 3, &p, &n, &null), TDS_MORE_COLUMNS);
    EXPECT_TRUE(null);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(session.tdsPeekColumn(command, 4, &p, &n, &null), TDS_MORE_COLUMNS);
    EXPECT_EQ(Bytes(p, p + n), Bytes(numeric.begin() + 1, numeric.end()));
    ASSERT_EQ(session.tdsPeekColumn(command, 5, &p, &n, &null), TDS_MORE_COLUMNS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "long text");
    EXPECT_FALSE(null);
    EXPECT_EQ(command->textPointerRecord()->column, 5u);
    ASSERT_EQ(session.tdsPeekColumn(command, 6, &p, &n, &null), TDS_LAST_COLUMN);
    EXPECT_TRUE(null);
    // Beyond the row.
    EXPECT_EQ(session.tdsPeekColumn(command, 7, &p, &n, &null), TDS_LAST_COLUMN);
    EXPECT_EQ(p, nullptr);
    if (streamed()) {
        // Read once: get-data finds the value consumed.
        std::string s;
        EXPECT_EQ(column(2, &s), TDS_MORE_COLUMNS);
        EXPECT_EQ(s, "");
    } else {
        // A buffered short value may be read again, by either call.
        std::string s;
        EXPECT_EQ(column(2, &s), TDS_MORE_COLUMNS);
        EXPECT_EQ(s, "hello");
        ASSERT_EQ(session.tdsPeekColumn(command, 1, &p, &n, &null), TDS_MORE_COLUMNS);
        EXPECT_EQ(tdsGetInt4(p), 77u);
    }
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    // A later column first: the earlier ones are dropped in a streamed row.
    ASSERT_EQ(session.tdsPeekColumn(command, 3, &p, &n, &null), TDS_MORE_COLUMNS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), "x");
    if (!streamed()) {
        EXPECT_EQ(intColumn(1), 78);
    }
    ASSERT_EQ(session.tdsPeekColumn(command, 5, &p, &n, &null), TDS_MORE_COLUMNS);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(null); // an empty text with its pointer is not NULL
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(command->rowCount, 2);
    EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
}

// A streamed value that is not whole in the current packet is left to
// get-data with nothing consumed; a buffered one is always whole.
TEST_P(DataTest, PeekOfAValueAcrossPacketsLeavesItToGetData)
{
    const std::string v(40, 'q');
    // 12 payload bytes a packet: the row runs over several packets.
    firstRow(cat({rowFormat({{"i", TDS_INT4}, {"v", TDS_VARCHAR, 60}, {"j", TDS_INT4}}),
                  row({int4(5), var1(v), int4(6)}), done(TDS_DONE_COUNT, 1)}),
             12);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    bool null = false;
    int rc = session.tdsPeekColumn(command, 2, &p, &n, &null);
    if (streamed()) {
        EXPECT_EQ(rc, TDS_PEEK_USE_GETDATA);
        std::string s;
        EXPECT_EQ(column(2, &s), TDS_MORE_COLUMNS);
        EXPECT_EQ(s, v);
        EXPECT_EQ(intColumn(3), 6);
    } else {
        ASSERT_EQ(rc, TDS_MORE_COLUMNS);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), n), v);
        ASSERT_EQ(session.tdsPeekColumn(command, 3, &p, &n, &null), TDS_LAST_COLUMN);
        EXPECT_EQ(tdsGetInt4(p), 6u);
    }
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(command->rowCount, 1);
}

// The whole row at once gives what a peek of each column gives; a row that
// is not whole in memory, has a text column or was partly read is left to
// the column reads with nothing consumed.
TEST_P(DataTest, ARowReadAtOnceGivesEachColumnAsItsPeek)
{
    Bytes numeric{9, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x39};
    Bytes payload = rowFormat({{"i", TDS_INT4}, {"v", TDS_VARCHAR, 40}, {"n", TDS_INTN, 4}, {"a", TDS_NUMN, 9, 18, 2}});
    const int rows = 12;
    for (int i = 0; i < rows; ++i)
        payload = cat({payload, row({int4(i), var1(std::string(static_cast<std::size_t>(i) * 3, 'r')),
                                     i % 4 == 0 ? null1() : cat({Bytes{4}, int4(-i)}), numeric})});
    // 41 payload bytes a packet: some rows are cut by a packet end.
    firstRow(cat({payload, done(TDS_DONE_COUNT, rows)}), 41);
    int whole = 0;
    for (int i = 0; i < rows; ++i) {
        SCOPED_TRACE(i);
        if (i != 0) {
            ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
        }
        TDSColumnView v[6] = {};
        const uint32_t count = i == 5 ? 2 : 6; // fewer views than columns
        const int rc = session.tdsPeekRow(command, v, count);
        if (rc == TDS_PEEK_USE_GETDATA) {
            // Only a streamed row runs past its packet; nothing was taken.
            EXPECT_TRUE(streamed());
            EXPECT_EQ(intColumn(1), i);
            std::string s;
            EXPECT_EQ(column(2, &s), TDS_MORE_COLUMNS);
            EXPECT_EQ(s, std::string(static_cast<std::size_t>(i) * 3, 'r'));
            continue;
        }
        ++whole;
        ASSERT_EQ(rc, count == 2 ? TDS_MORE_COLUMNS : TDS_LAST_COLUMN);
        ASSERT_EQ(v[0].length, 4u);
        EXPECT_EQ(static_cast<int32_t>(tdsGetInt4(v[0].data)), i);
        EXPECT_FALSE(v[0].isNull);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[1].data), v[1].length),
                  std::string(static_cast<std::size_t>(i) * 3, 'r'));
        EXPECT_EQ(v[1].isNull, i == 0); // an empty varchar is NULL on the wire
        EXPECT_EQ(v[1].data == nullptr, i == 0);
        if (count == 2) {
            // The rest of the row goes on by column.
            EXPECT_EQ(intColumn(3), -i);
            continue;
        }
        EXPECT_EQ(v[2].isNull, i % 4 == 0);
        if (!v[2].isNull) {
            EXPECT_EQ(static_cast<int32_t>(tdsGetInt4(v[2].data)), -i);
        }
        EXPECT_EQ(Bytes(v[3].data, v[3].data + v[3].length), Bytes(numeric.begin() + 1, numeric.end()));
        EXPECT_EQ(v[4].data, nullptr); // beyond the row: untouched
        if (streamed()) {
            // Read once: get-data finds the row consumed.
            std::string s;
            EXPECT_EQ(column(2, &s), TDS_MORE_COLUMNS);
            EXPECT_EQ(s, "");
        } else {
            // A buffered row may be read again, whole or by column.
            EXPECT_EQ(intColumn(1), i);
            TDSColumnView again[4] = {};
            EXPECT_EQ(session.tdsPeekRow(command, again, 4), TDS_PEEK_USE_GETDATA);
        }
    }
    // Streamed, both cases came up; buffered rows are always whole.
    if (streamed()) {
        EXPECT_GT(whole, 0);
        EXPECT_LT(whole, rows);
    } else {
        EXPECT_EQ(whole, rows);
    }
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(command->rowCount, rows);
    EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
}

TEST_P(DataTest, ARowWithATextColumnOrAColumnReadIsLeftToTheColumnReads)
{
    firstRow(cat({rowFormat({{"i", TDS_INT4}, {"t", TDS_TEXT, 100}}), row({int4(3), textValue("abc")}),
                  rowFormat({{"i", TDS_INT4}, {"j", TDS_INT4}}), row({int4(4), int4(5)}),
                  done(TDS_DONE_COUNT, 2)}));
    TDSColumnView v[2] = {};
    EXPECT_EQ(session.tdsPeekRow(command, v, 2), TDS_PEEK_USE_GETDATA);
    EXPECT_EQ(intColumn(1), 3);
    std::string s;
    EXPECT_EQ(column(2, &s), TDS_LAST_COLUMN);
    EXPECT_EQ(s, "abc");
    // A new format: a row whose first column was read.
    int rc = session.tdsFetch(command, 0, 0);
    while (rc == TDS_MORE_RESULTS || rc == TDS_END)
        rc = rc == TDS_END ? rc : session.tdsResults(command, 0);
    ASSERT_EQ(rc, TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 4);
    EXPECT_EQ(session.tdsPeekRow(command, v, 2), TDS_PEEK_USE_GETDATA);
    EXPECT_EQ(intColumn(2), 5);
    // Arguments: none refused silently.
    EXPECT_EQ(session.tdsPeekRow(command, nullptr, 2), TDS_FAIL);
    EXPECT_EQ(session.tdsPeekRow(nullptr, v, 2), TDS_FAIL);
}

INSTANTIATE_TEST_SUITE_P(StreamedAndBuffered, DataTest, ::testing::Values(0, 50),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 0 ? "Streamed" : "Buffered"; });

// ---------------------------------------------------------------------------

// Buffered rows are checked when the block is read (see the refused rows
// above); a streamed value that does not fit is left by the peek to the
// reader, which names it.
class StreamedPeekTest : public CommandFixture {};

TEST_F(StreamedPeekTest, AValueLongerThanItsFormatFailsTheCommand)
{
    session.rowsPerBlock = 0;
    serve(cat({rowFormat({{"v", TDS_VARCHAR, 4}}), row({var1("too long")}), done(TDS_DONE_COUNT, 1)}));
    ASSERT_EQ(execute("select"), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    const uint8_t* p = nullptr;
    uint32_t n = 0;
    bool null = false;
    EXPECT_EQ(session.tdsPeekColumn(command, 1, &p, &n, &null), TDS_PEEK_USE_GETDATA);
    char b[16] = {};
    uint32_t got = 0;
    EXPECT_EQ(session.tdsGetData(command, 1, b, sizeof b, &got), TDS_FAIL);
    EXPECT_EQ(command->state, TDS_CMD_FAILED);
    EXPECT_EQ(countErrors(session, TDS_ERR_VALUE_TOO_LONG), 1);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_FAIL);
    EXPECT_EQ(session.tdsPeekColumn(command, 0, &p, &n, &null), TDS_FAIL);
}

class BlockTest : public CommandFixture {};

TEST_F(BlockTest, BlocksOfTenRowsAreReadAtOnceAndServedFromTheBuffer)
{
    session.rowsPerBlock = 10;
    Bytes payload = rowFormat({{"n", TDS_INT4}});
    for (int i = 0; i < 25; ++i)
        payload = cat({payload, row({int4(i)})});
    serve(cat({payload, done(TDS_DONE_COUNT, 25)}));
    ASSERT_EQ(execute("select"), TDS_ROW);
    auto* data = static_cast<TDSDataToken*>(command->rowToken());
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW) << i;
        EXPECT_EQ(data->rowsInBlock(), i < 20 ? 10u : 5u);
        EXPECT_EQ(intColumn(1), i);
    }
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(command->rowCount, 25);
    EXPECT_EQ(session.state & TDS_STATE_RESULTS_PENDING, 0u);
}

// Rows of a block are walked once as they are copied when whole in a packet
// and laid out afterwards when not; either way every column reads the same,
// in any order and again, through get-data and the zero-copy read, with a
// receive buffer of several packets.
TEST_F(BlockTest, WalkedAndLaidOutRowsReadTheSameInAnyOrder)
{
    session.rowsPerBlock = 10;
    session.communication().setReceivePacketCount(4);
    ASSERT_EQ(session.communication().allocateBuffers(), 0);
    EXPECT_GE(session.communication().receiveCapacity(), 4u * session.communication().packetSize());
    Bytes payload = rowFormat({{"i", TDS_INT4}, {"v", TDS_VARCHAR, 30}, {"n", TDS_INTN, 4}});
    for (int i = 0; i < 25; ++i)
        payload = cat({payload, row({int4(i), var1(std::string(static_cast<std::size_t>(i), 'x')),
                                     i % 3 == 0 ? null1() : cat({Bytes{4}, int4(-i)})})});
    serve(cat({payload, done(TDS_DONE_COUNT, 25)}), 53); // some rows cut by a packet end
    ASSERT_EQ(execute("select"), TDS_ROW);
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW) << i;
        std::string s;
        EXPECT_EQ(column(2, &s), TDS_MORE_COLUMNS);
        EXPECT_EQ(s, std::string(static_cast<std::size_t>(i), 'x'));
        EXPECT_EQ(intColumn(1), i);
        const uint8_t* p = nullptr;
        uint32_t n = 0;
        bool null = false;
        ASSERT_EQ(session.tdsPeekColumn(command, 3, &p, &n, &null), TDS_LAST_COLUMN) << i;
        EXPECT_EQ(null, i % 3 == 0);
        if (!null) {
            EXPECT_EQ(static_cast<int32_t>(tdsGetInt4(p)), -i);
        }
        int32_t v = 7;
        uint32_t got = 9;
        EXPECT_EQ(session.tdsGetData(command, 3, &v, 4, &got), TDS_LAST_COLUMN);
        EXPECT_EQ(got, i % 3 == 0 ? 0u : 4u);
        EXPECT_EQ(intColumn(1), i); // read again
        if (i == 12)
            break;
    }
    // Rows left in the block are dropped by the next results call.
    EXPECT_EQ(session.tdsResults(command, 0), TDS_END);
    EXPECT_EQ(command->rowCount, 25);
    EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
}

// The next buffered row handed out with its columns in one call reads as
// fetch and peek read it, rows cut by a packet end included (their starts
// are recorded as they are read); only the first row of each block is left
// to the fetch, and the end of the rows too.
TEST_F(BlockTest, BufferedRowsHandedOutWithTheirColumnsReadAsFetchAndPeekRead)
{
    session.rowsPerBlock = 10;
    Bytes payload = rowFormat({{"i", TDS_INT4}, {"v", TDS_VARCHAR, 30}, {"n", TDS_INTN, 4}});
    for (int i = 0; i < 25; ++i)
        payload = cat({payload, row({int4(i), var1(std::string(static_cast<std::size_t>(i), 'x')),
                                     i % 3 == 0 ? null1() : cat({Bytes{4}, int4(-i)})})});
    serve(cat({payload, done(TDS_DONE_COUNT, 25)}), 53); // some rows cut by a packet end
    ASSERT_EQ(execute("select"), TDS_ROW);
    for (int i = 0; i < 25; ++i) {
        TDSColumnView v[3] = {};
        const int rc = session.tdsNextBufferedRow(command, v, 3);
        EXPECT_EQ(rc, i % 10 == 0 ? 0 : 1) << i;
        if (rc == 0) {
            ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW) << i;
            ASSERT_EQ(session.tdsPeekRow(command, v, 3), TDS_LAST_COLUMN) << i;
        }
        ASSERT_EQ(v[0].length, 4u) << i;
        EXPECT_EQ(static_cast<int32_t>(tdsGetInt4(v[0].data)), i);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[1].data), v[1].length),
                  std::string(static_cast<std::size_t>(i), 'x'));
        EXPECT_EQ(v[2].isNull, i % 3 == 0) << i;
        if (!v[2].isNull) {
            ASSERT_EQ(v[2].length, 4u) << i;
            EXPECT_EQ(static_cast<int32_t>(tdsGetInt4(v[2].data)), -i);
        }
        // The row is the current one: get-data reads its columns again.
        EXPECT_EQ(intColumn(1), i);
    }
    TDSColumnView v[3];
    EXPECT_EQ(session.tdsNextBufferedRow(command, v, 3), 0);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(command->rowCount, 25);
    EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
}

// Rows whole in a packet are read into the block in runs; a run stops at
// a value longer than its format, at a packet end and one row short of a
// full block, and what it read reads as row-by-row reading gives it: every
// row of the blocks before the bad row, the block holding it failed as
// malformed (the session ended), whether the rows share one packet or are
// cut by packet ends.
TEST_F(BlockTest, RowRunsStopWhereRowByRowReadingWould)
{
    struct Case {
        int bad;          // the row whose value is too long (-1: none)
        std::size_t room; // packet payload
    };
    const Case cases[] = {{-1, 4088}, {-1, 53}, {0, 4088}, {5, 4088}, {9, 4088}, {10, 4088}, {17, 4088}, {17, 53}};
    session.rowsPerBlock = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bad row " << c.bad << ", packets of " << c.room);
        Bytes payload = rowFormat({{"i", TDS_INT4}, {"v", TDS_VARCHAR, 30}, {"n", TDS_INTN, 4}});
        for (int i = 0; i < 25; ++i) {
            const std::size_t length = i == c.bad ? 31 : static_cast<std::size_t>(i);
            payload = cat({payload, row({int4(i), var1(std::string(length, 'x')),
                                         i % 3 == 0 ? null1() : cat({Bytes{4}, int4(-i)})})});
        }
        serve(cat({payload, done(TDS_DONE_COUNT, 25)}), c.room);
        ASSERT_EQ(execute("select"), TDS_ROW);
        const int readable = c.bad < 0 ? 25 : c.bad / 10 * 10;
        for (int i = 0; i < readable; ++i) {
            TDSColumnView v[3] = {};
            if (session.tdsNextBufferedRow(command, v, 3) != 1) {
                ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW) << i;
                ASSERT_EQ(session.tdsPeekRow(command, v, 3), TDS_LAST_COLUMN) << i;
            }
            ASSERT_EQ(v[0].length, 4u) << i;
            EXPECT_EQ(static_cast<int32_t>(tdsGetInt4(v[0].data)), i);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(v[1].data), v[1].length),
                      std::string(static_cast<std::size_t>(i), 'x'));
            EXPECT_EQ(v[2].isNull, i % 3 == 0) << i;
            EXPECT_EQ(intColumn(1), i);
        }
        if (c.bad < 0) {
            EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
            EXPECT_EQ(command->rowCount, 25);
            EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
            continue;
        }
        TDSColumnView v[3];
        EXPECT_EQ(session.tdsNextBufferedRow(command, v, 3), 0);
        EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_FAIL);
        EXPECT_EQ(countErrors(session, TDS_ERR_VALUE_TOO_LONG), 1);
        EXPECT_EQ(command->state, TDS_CMD_FAILED);
        session.errors().clear();
        reviveAfterFault();
        command->state = TDS_CMD_READY;
    }
}

// Rows of fixed, one-byte-length and four-byte-length columns, with NULLs,
// cut by a packet end at every byte: each row walked in place (in a run,
// alone, or read across the packets) hands out the values the server sent,
// straight into the caller's places, and get-data reads each of them again.
TEST_F(BlockTest, RowsCutAtEveryByteHandOutTheirValuesWhole)
{
    struct Value {
        Bytes wire;
        Bytes bytes; // as handed out: no length prefix; empty for NULL
    };
    auto fixed = [](const Bytes& b) { return Value{b, b}; };
    auto var = [](const std::string& text) {
        return text == "-" ? Value{null1(), {}} : Value{var1(text), Bytes(text.begin(), text.end())};
    };
    auto intn = [](int i, bool null) {
        return null ? Value{null1(), {}} : Value{cat({Bytes{4}, int4(i)}), int4(i)};
    };
    auto long4 = [](std::size_t n) {
        Bytes b;
        put32(b, static_cast<uint32_t>(n));
        const Bytes value(n, static_cast<uint8_t>(0xA0 + n % 16));
        return Value{cat({b, value}), value};
    };
    auto stamp = [](int i) {
        Bytes b = int4(i);
        b.insert(b.end(), {1, 2, 3, static_cast<uint8_t>(i)});
        return b;
    };
    struct Layout {
        const char* what;
        std::vector<Col> cols;
        std::function<std::vector<Value>(int)> row;
    };
    const Layout layouts[] = {
        {"fixed", {{"i", TDS_INT4}, {"d", TDS_DATETIME}, {"j", TDS_INT4}},
         [&](int i) { return std::vector<Value>{fixed(int4(i)), fixed(stamp(i)), fixed(int4(-i))}; }},
        {"one-byte lengths with NULLs", {{"v", TDS_VARCHAR, 30}, {"n", TDS_INTN, 4}, {"w", TDS_VARCHAR, 5}},
         [&](int i) {
             return std::vector<Value>{var(i % 4 == 0 ? "-" : std::string(static_cast<std::size_t>(i), 'v')),
                                       intn(i, i % 3 == 0), var(i % 5 == 1 ? "" : std::to_string(i))};
         }},
        {"fixed and one-byte lengths", {{"i", TDS_INT4}, {"v", TDS_VARCHAR, 30}, {"d", TDS_DATETIME}, {"n", TDS_INTN, 4}},
         [&](int i) {
             return std::vector<Value>{fixed(int4(i)), var(i % 4 == 2 ? "-" : std::string(static_cast<std::size_t>(30 - i), 'w')),
                                       fixed(stamp(i)), intn(-i, i % 2 == 0)};
         }},
        {"a four-byte length among them", {{"i", TDS_INT4}, {"b", TDS_LONGBINARY, 100}, {"v", TDS_VARCHAR, 30}},
         [&](int i) {
             return std::vector<Value>{fixed(int4(i)), long4(static_cast<std::size_t>(i * 2)),
                                       var(std::string(static_cast<std::size_t>(i % 7), 'z'))};
         }},
    };
    constexpr int kRows = 23;
    session.rowsPerBlock = 10;
    for (const Layout& layout : layouts) {
        const auto count = static_cast<uint32_t>(layout.cols.size());
        Bytes payload = rowFormat(layout.cols);
        std::size_t longest = 0;
        for (int i = 0; i < kRows; ++i) {
            Bytes r{TDS_TOKEN_ROW};
            for (const Value& v : layout.row(i))
                r = cat({r, v.wire});
            longest = std::max(longest, r.size());
            payload = cat({payload, r});
        }
        payload = cat({payload, done(TDS_DONE_COUNT, kRows)});
        // From packets shorter than a value to packets longer than a row.
        for (std::size_t room = 3; room <= longest + 2; ++room) {
            SCOPED_TRACE(testing::Message() << layout.what << ", packets of " << room);
            serve(payload, room);
            ASSERT_EQ(execute("select"), TDS_ROW);
            for (int i = 0; i < kRows; ++i) {
                const std::vector<Value> expected = layout.row(i);
                const uint8_t* data[4] = {};
                uint32_t length[4] = {9, 9, 9, 9};
                const TDSValueTarget targets[4] = {{&data[0], &length[0]}, {&data[1], &length[1]},
                                                   {&data[2], &length[2]}, {&data[3], &length[3]}};
                if (session.tdsNextBufferedRow(command, targets, count) != 1) {
                    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW) << i;
                    TDSColumnView v[4] = {};
                    ASSERT_EQ(session.tdsPeekRow(command, v, count), TDS_LAST_COLUMN) << i;
                    for (uint32_t k = 0; k < count; ++k) {
                        data[k] = v[k].isNull ? nullptr : v[k].data;
                        length[k] = v[k].isNull ? 0 : v[k].length;
                    }
                }
                for (uint32_t k = 0; k < count; ++k) {
                    ASSERT_EQ(length[k], expected[k].bytes.size()) << "row " << i << " column " << k + 1;
                    EXPECT_EQ(data[k] == nullptr, length[k] == 0) << "row " << i << " column " << k + 1;
                    if (length[k] != 0) {
                        EXPECT_EQ(Bytes(data[k], data[k] + length[k]), expected[k].bytes)
                            << "row " << i << " column " << k + 1;
                    }
                }
                // The columns count as read whole: get-data gives each again.
                for (uint32_t k = count; k >= 1; --k) {
                    std::string again;
                    EXPECT_EQ(column(k, &again), k == count ? TDS_LAST_COLUMN : TDS_MORE_COLUMNS) << i;
                    EXPECT_EQ(Bytes(again.begin(), again.end()), expected[k - 1].bytes) << "row " << i;
                }
            }
            ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
            EXPECT_EQ(command->rowCount, kRows);
            EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
        }
    }
}

// A buffered row handed out with its leading columns read whole reads on
// as the same row made current by a fetch: a column read again in pieces,
// again whole, a later column peeked and read, and the columns skipped. The
// two ways' answers are compared call by call.
TEST_F(BlockTest, ColumnsHandedOutWholeReadOnAsAFetchedRowsColumns)
{
    session.rowsPerBlock = 10;
    Bytes payload = rowFormat({{"i", TDS_INT4}, {"v", TDS_VARCHAR, 30}, {"n", TDS_INTN, 4}});
    constexpr int kRows = 14;
    for (int i = 0; i < kRows; ++i)
        payload = cat({payload, row({int4(i), i % 5 == 0 ? null1() : var1(std::string(static_cast<std::size_t>(i + 3), 'a' + i)),
                                     i % 3 == 0 ? null1() : cat({Bytes{4}, int4(-i)})})});
    payload = cat({payload, done(TDS_DONE_COUNT, kRows)});
    // handOut 0: every row by fetch; else the rows handed out with their
    // first handOut columns where the block allows.
    auto transcript = [&](uint32_t handOut) {
        std::ostringstream out;
        serve(payload);
        EXPECT_EQ(execute("select"), TDS_ROW);
        for (int i = 0; i < kRows; ++i) {
            TDSColumnView views[3] = {};
            if (handOut == 0 || session.tdsNextBufferedRow(command, views, handOut) != 1) {
                EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
            }
            out << "row " << i << ":";
            if (i % 4 == 3) {
                // The rest of the row skipped.
                out << " skip " << session.tdsSkipColumns(command, 1, 1);
                continue;
            }
            // Column 2 in pieces of 3 bytes, until the last piece.
            for (int piece = 0; piece < 20; ++piece) {
                std::string s;
                const int rc = column(2, &s, 3);
                out << " piece " << rc << " '" << s << "'";
                if (s.size() < 3)
                    break;
            }
            std::string s;
            out << " whole " << column(2, &s) << " '" << s << "'";
            const uint8_t* p = nullptr;
            uint32_t n = 0;
            bool null = false;
            out << " peek3 " << session.tdsPeekColumn(command, 3, &p, &n, &null) << " " << null << " " << n;
            out << " get3 " << column(3, &s) << " " << s.size();
            out << " get1 " << intColumn(1);
        }
        EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
        EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
        return out.str();
    };
    const std::string fetched = transcript(0);
    EXPECT_NE(fetched.find("piece"), std::string::npos);
    EXPECT_EQ(transcript(2), fetched);
    EXPECT_EQ(transcript(3), fetched);
}

// The rows of a result handed out with their columns read whole, then a
// result of the same shape whose rows stream (no block): each streamed row
// is read column by column from the wire, none of its columns taken for
// read by what the buffered rows left.
TEST_F(BlockTest, StreamedRowsAfterHandedOutRowsReadEveryColumnFromTheWire)
{
    session.rowsPerBlock = 10;
    const std::vector<Col> cols = {{"i", TDS_INT4}, {"v", TDS_VARCHAR, 30}};
    Bytes payload = rowFormat(cols);
    for (int i = 0; i < 4; ++i)
        payload = cat({payload, row({int4(i), var1(std::string(static_cast<std::size_t>(i + 1), 'b'))})});
    payload = cat({payload, done(TDS_DONE_MORE | TDS_DONE_COUNT, 4), rowFormat(cols)});
    for (int i = 0; i < 3; ++i)
        payload = cat({payload, row({int4(100 + i), var1(std::string(static_cast<std::size_t>(i + 2), 's'))})});
    serve(cat({payload, done(TDS_DONE_COUNT, 3)}));
    ASSERT_EQ(execute("select"), TDS_ROW);
    int handedOut = 0;
    for (int i = 0; i < 4; ++i) {
        TDSColumnView v[2] = {};
        if (session.tdsNextBufferedRow(command, v, 2) == 1) {
            ++handedOut;
        } else {
            ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW) << i;
        }
        EXPECT_EQ(intColumn(1), i);
    }
    EXPECT_GE(handedOut, 2);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_MORE_RESULTS);
    session.rowsPerBlock = 0; // the next result streams
    ASSERT_EQ(session.tdsResults(command, 0), TDS_ROW);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW) << i;
        EXPECT_FALSE(static_cast<TDSDataToken*>(command->rowToken())->isBlock());
        EXPECT_EQ(intColumn(1), 100 + i);
        std::string s;
        EXPECT_EQ(column(2, &s), TDS_LAST_COLUMN);
        EXPECT_EQ(s, std::string(static_cast<std::size_t>(i + 2), 's'));
    }
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
    EXPECT_EQ(command->rowCount, 3);
    EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
}

TEST_F(BlockTest, AResultsCallWithRowsLeftInTheBlockEndsWithoutWaiting)
{
    serve(cat({rowFormat({{"n", TDS_INT4}}), row({int4(1)}), row({int4(2)}), row({int4(3)}), done(TDS_DONE_COUNT, 3)}));
    ASSERT_EQ(execute("select"), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(session.tdsResults(command, 0), TDS_END);
    EXPECT_EQ(errors.list().count(), 0u);
    EXPECT_EQ(session.errors().count(0), 0u);
}

// Each query's row and format tokens are the session's pooled ones, whose
// arrays are kept between uses: results of other widths and lengths one
// after another (wider than any before, narrower, as wide again) each read
// every value of every row.
TEST_F(BlockTest, ResultsOfEveryWidthInTurnReadEachValue)
{
    session.rowsPerBlock = 10;
    const struct {
        uint32_t columns;
        int rows;
    } shapes[] = {{3, 25}, {1, 3}, {40, 30}, {2, 1}, {90, 12}, {3, 25}, {120, 2}, {1, 60}};
    for (const auto& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.columns) + " columns, " + std::to_string(shape.rows) + " rows");
        std::vector<Col> cols;
        for (uint32_t c = 0; c < shape.columns; ++c)
            cols.push_back({"c" + std::to_string(c), c % 2 == 0 ? TDS_INT4 : TDS_INTN, 4});
        Bytes payload = rowFormat(cols);
        for (int r = 0; r < shape.rows; ++r) {
            Bytes values{TDS_TOKEN_ROW};
            for (uint32_t c = 0; c < shape.columns; ++c) {
                if (c % 2 != 0)
                    values.push_back(4);
                const Bytes v = int4(r * 1000 + static_cast<int>(c));
                values.insert(values.end(), v.begin(), v.end());
            }
            payload = cat({payload, values});
        }
        serve(cat({payload, done(TDS_DONE_COUNT, shape.rows)}));
        ASSERT_EQ(execute("select"), TDS_ROW);
        for (int r = 0; r < shape.rows; ++r) {
            ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW) << r;
            // Last column first, then every other one back to the first.
            const int step = shape.columns > 2 ? 2 : 1;
            for (int c = static_cast<int>(shape.columns); c >= 1; c -= step)
                ASSERT_EQ(intColumn(static_cast<uint32_t>(c)), r * 1000 + c - 1) << "row " << r << " column " << c;
        }
        EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
        EXPECT_EQ(command->rowCount, shape.rows);
        EXPECT_EQ(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 0);
        delete command;
        command = nullptr;
        ASSERT_EQ(session.createCommand(&command), 0);
        command->attach(&session);
    }
}

TEST_F(BlockTest, ATextColumnForcesOneRowPerBlock)
{
    session.rowsPerBlock = 10;
    serve(cat({rowFormat({{"t", TDS_TEXT, 1000}}), row({textValue("one")}), row({textValue("two")}),
               done(TDS_DONE_COUNT, 2)}));
    ASSERT_EQ(execute("select"), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    auto* data = static_cast<TDSDataToken*>(command->rowToken());
    EXPECT_TRUE(data->isBlock());
    EXPECT_EQ(data->rowsInBlock(), 1u);
    EXPECT_EQ(command->rowsPerBlock, 1);
    std::string s;
    EXPECT_EQ(column(1, &s), TDS_LAST_COLUMN);
    EXPECT_EQ(s, "one");
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(column(1, &s), TDS_LAST_COLUMN);
    EXPECT_EQ(s, "two");
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_F(BlockTest, MessagesBetweenRowsEndTheBlockAndArePosted)
{
    session.rowsPerBlock = 10;
    serve(cat({rowFormat({{"n", TDS_INT4}}), row({int4(1)}), eed(9501, 10, "dropped"), row({int4(2)}),
               eed(3606, 10, "arithmetic"), row({int4(3)}), done(TDS_DONE_COUNT, 3)}));
    ASSERT_EQ(execute("select"), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 1);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 2);
    // The message ends the block: the next result is read by the loop.
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_MORE_RESULTS);
    EXPECT_EQ(session.tdsResults(command, 0), TDS_ROW);
    EXPECT_EQ(countErrors(session, TDS_ERR_SERVER_MESSAGE), 1);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    EXPECT_EQ(intColumn(1), 3);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_END);
}

TEST_F(BlockTest, AFailedGetDataFailsEveryLaterCallUntilTheNextSend)
{
    serve(cat({rowFormat({{"a", TDS_VARCHAR, 5}}), row({var1("toolongvalue")}), done(TDS_DONE_COUNT, 1)}));
    session.rowsPerBlock = 0;
    ASSERT_EQ(execute("select"), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    std::string s;
    EXPECT_EQ(column(1, &s), TDS_FAIL);
    EXPECT_EQ(command->state, TDS_CMD_FAILED);
    EXPECT_EQ(session.tdsResults(command, 0), TDS_FAIL);
    EXPECT_EQ(session.tdsFetch(command, 0, 0), TDS_FAIL);
    EXPECT_EQ(column(1, &s), TDS_FAIL);
    // The malformed value ended the session.
    EXPECT_NE(session.state & TDS_STATE_DEAD, 0u);
}

TEST_F(BlockTest, ARowFormatWithARefusedDatatypeFailsTheResults)
{
    Bytes fmt = rowFormat({{"a", TDS_INT4}});
    fmt[fmt.size() - 2] = TDS_VOID; // the column's datatype byte
    serve(cat({fmt, row({int4(1)}), done(0)}));
    EXPECT_EQ(execute("select"), TDS_FAIL);
    EXPECT_GE(countErrors(session, TDS_ERR_MALFORMED_TOKEN), 1);
}

TEST_F(BlockTest, GetDataArgumentsAreChecked)
{
    serve(cat({rowFormat({{"a", TDS_INT4}}), row({int4(1)}), done(TDS_DONE_COUNT, 1)}));
    ASSERT_EQ(execute("select"), TDS_ROW);
    ASSERT_EQ(session.tdsFetch(command, 0, 0), TDS_ROW);
    uint32_t got = 0;
    EXPECT_EQ(session.tdsGetData(command, 1, nullptr, 0, &got), TDS_FAIL);  // no buffer, no length
    char b[4];
    EXPECT_EQ(session.tdsGetData(command, 1, b, 0, nullptr), TDS_FAIL);     // length asked, nowhere to put it
    EXPECT_GE(countErrors(session, TDS_ERR_INVALID), 2);
}

// ---------------------------------------------------------------------------

TEST_F(BlockTest, ABulkBufferGoesOutInPacketsOfThePacketSize)
{
    struct Case {
        int last;
        uint8_t lastStatus;
    };
    for (Case c : {Case{1, 1}, Case{0, 0}}) {
        session.packetSizeSetting = 1; // 512-byte packets
        BlkTmpFile bulk(4096);
        ASSERT_EQ(bulk.allocate(0), VO_OK);
        Bytes content(8 + 1000);
        for (std::size_t i = 8; i < content.size(); ++i)
            content[i] = static_cast<uint8_t>(i);
        ASSERT_EQ(bulk.append(content.data(), content.size()), VO_OK);
        ASSERT_EQ(session.tdsSendBulk(command, &bulk, c.last), 0);
        Bytes p1 = tdstest::readExactly(peer, 512);
        Bytes p2 = tdstest::readExactly(peer, 504);
        ASSERT_EQ(p1.size(), 512u);
        ASSERT_EQ(p2.size(), 504u);
        EXPECT_EQ(p1[0], TDS_PKT_BULK);
        EXPECT_EQ(p1[1], 0);
        EXPECT_EQ((p1[2] << 8) | p1[3], 512);
        EXPECT_EQ(p2[0], TDS_PKT_BULK);
        EXPECT_EQ(p2[1], c.lastStatus);
        EXPECT_EQ((p2[2] << 8) | p2[3], 504);
        EXPECT_EQ(p1[6], 0);
        EXPECT_TRUE(std::equal(p1.begin() + 8, p1.end(), content.begin() + 8));
        EXPECT_TRUE(std::equal(p2.begin() + 8, p2.end(), content.begin() + 8 + 504));
    }
}

} // namespace
