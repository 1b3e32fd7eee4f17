// Every SQLGetInfoW item of the fake connection written at its ODBC width:
// 16-bit items as SQLUSMALLINT, numbers and masks as SQLUINTEGER, texts with
// their terminator; and the items that answer fixed values.
#include "base/api/BaseApi.h"
#include "base/conn/BaseStubConnection.h"
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// Items ODBC defines as SQLUSMALLINT.
const std::set<SQLUSMALLINT> kSixteenBit = {
    SQL_MAX_DRIVER_CONNECTIONS, SQL_MAX_CONCURRENT_ACTIVITIES, SQL_ODBC_API_CONFORMANCE,
    SQL_ODBC_SAG_CLI_CONFORMANCE, SQL_ODBC_SQL_CONFORMANCE, SQL_CONCAT_NULL_BEHAVIOR,
    SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_IDENTIFIER_CASE, SQL_MAX_COLUMN_NAME_LEN,
    SQL_MAX_CURSOR_NAME_LEN, SQL_MAX_SCHEMA_NAME_LEN, SQL_MAX_PROCEDURE_NAME_LEN, SQL_MAX_CATALOG_NAME_LEN,
    SQL_MAX_TABLE_NAME_LEN, SQL_TXN_CAPABLE, SQL_CORRELATION_NAME, SQL_NON_NULLABLE_COLUMNS, SQL_FILE_USAGE,
    SQL_NULL_COLLATION, SQL_GROUP_BY, SQL_QUOTED_IDENTIFIER_CASE, SQL_MAX_COLUMNS_IN_GROUP_BY,
    SQL_MAX_COLUMNS_IN_INDEX, SQL_MAX_COLUMNS_IN_ORDER_BY, SQL_MAX_COLUMNS_IN_SELECT, SQL_MAX_COLUMNS_IN_TABLE,
    SQL_MAX_TABLES_IN_SELECT, SQL_MAX_USER_NAME_LEN, SQL_CATALOG_LOCATION, SQL_ACTIVE_ENVIRONMENTS,
    SQL_MAX_IDENTIFIER_LEN,
};

// Items answered as text.
const std::set<SQLUSMALLINT> kText = {
    SQL_DATA_SOURCE_NAME, SQL_DRIVER_NAME, SQL_DRIVER_VER, SQL_ROW_UPDATES, SQL_ODBC_VER, SQL_SERVER_NAME,
    SQL_SEARCH_PATTERN_ESCAPE, SQL_DATABASE_NAME, SQL_DBMS_NAME, SQL_DBMS_VER, SQL_ACCESSIBLE_TABLES,
    SQL_ACCESSIBLE_PROCEDURES, SQL_PROCEDURES, SQL_DATA_SOURCE_READ_ONLY, SQL_EXPRESSIONS_IN_ORDERBY,
    SQL_IDENTIFIER_QUOTE_CHAR, SQL_MULT_RESULT_SETS, SQL_MULTIPLE_ACTIVE_TXN, SQL_OUTER_JOINS, SQL_SCHEMA_TERM,
    SQL_PROCEDURE_TERM, SQL_CATALOG_NAME_SEPARATOR, SQL_CATALOG_TERM, SQL_TABLE_TERM, SQL_USER_NAME,
    SQL_DRIVER_ODBC_VER, SQL_COLUMN_ALIAS, SQL_KEYWORDS, SQL_ORDER_BY_COLUMNS_IN_SELECT, SQL_SPECIAL_CHARACTERS,
    SQL_MAX_ROW_SIZE_INCLUDES_LONG, SQL_NEED_LONG_DATA_LEN, SQL_LIKE_ESCAPE_CLAUSE, SQL_CATALOG_NAME,
    SQL_COLLATION_SEQ, SQL_XOPEN_CLI_YEAR, SQL_DESCRIBE_PARAMETER, SQL_INTEGRITY,
};

// Adds nothing to its base; it only gives these tests their own suite name. The tests use dbc
// without connecting it themselves.
class InfoWidths : public FakeStatementTest {};

// Probes items by number instead of from a list. An item in neither set is checked as a 4-byte
// value, so a new text or 16-bit item has to be entered in its set as well.
TEST_F(InfoWidths, EveryItemAtItsOdbcWidth)
{
    int answered = 0;
    // Covers 0 to 200 and 10000 to 10999; the numbers between are skipped.
    for (unsigned item = 0; item < 11000; ++item) {
        if (item > 200 && item < 10000)
            continue;
        unsigned char buffer[512];
        // The fill byte shows afterwards how far the call wrote: a byte that still holds 0xEE was
        // left alone.
        std::memset(buffer, 0xEE, sizeof buffer);
        // No branch below accepts -7, so an answered item that leaves the length unset fails.
        SQLSMALLINT length = -7;
        SQLRETURN r = SQLGetInfoW(dbc, static_cast<SQLUSMALLINT>(item), buffer, sizeof buffer - 8, &length);
        // A refused item is passed over, not failed; the count after the loop keeps this from
        // hiding a general failure.
        if (r == SQL_ERROR)
            continue;
        ++answered;
        auto type = static_cast<SQLUSMALLINT>(item);
        if (kText.count(type) != 0) {
            // Asserted, not just expected, because the length becomes an offset into the buffer
            // below.
            ASSERT_GE(length, 0) << item;
            ASSERT_EQ(length % 2, 0) << item;
            char16_t terminator;
            // The length is in bytes and leaves out the terminator, so the terminator starts at
            // that offset. If none was written, the fill reads back as 0xEEEE.
            std::memcpy(&terminator, buffer + length, 2);
            EXPECT_EQ(terminator, 0) << item;
        } else if (kSixteenBit.count(type) != 0) {
            EXPECT_EQ(length, 2) << item;
            // Catches a 32-bit write reported as 2 bytes: a small value such as 5 would put a zero
            // here.
            EXPECT_EQ(buffer[2], 0xEE) << item;
        } else {
            EXPECT_EQ(length, 4) << item;
            EXPECT_EQ(buffer[4], 0xEE) << item;
        }
    }
    // Without this the test would pass even if every call returned SQL_ERROR.
    EXPECT_GT(answered, 150);
}

TEST_F(InfoWidths, FixedAnswers)
{
    SQLWCHAR text[16] = {};
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_DRIVER_ODBC_VER, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(text)), u"03.52");

    // The backquote answer carries its terminator when it fits.
    baseStubOf(dbc)->currentConnection->workarounds2 |= 0x1u;
    // Replaces the earlier answer, so the zero expected in text[1] must come from this call.
    std::memset(text, 0xEE, sizeof text);
    ASSERT_EQ(SQLGetInfoW(dbc, SQL_IDENTIFIER_QUOTE_CHAR, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(text[0], u'`');
    EXPECT_EQ(text[1], 0);
    // One UTF-16 unit is 2 bytes; the terminator is not counted.
    EXPECT_EQ(length, 2);
    baseStubOf(dbc)->currentConnection->workarounds2 &= ~0x1u;
}

} // namespace
