// Descriptors through the exported functions: COUNT growth, refused writes
// that leave the descriptor as it was, the type-consistency rules, string
// fields, display sizes, row addressing of bound arrays, SQLCopyDesc and
// freeing.
#include "base/api/BaseApi.h"
#include "tests/support/FakeStatementDriver.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// SQLSetDescFieldW receives integer fields in its pointer argument: the value itself is cast, not
// the address of a variable. SQLLEN is signed, so refused values such as the count -2 can be
// passed too.
SQLPOINTER integer(SQLLEN v)
{
    return reinterpret_cast<SQLPOINTER>(v);
}

// Gives each test a fresh statement with the handles of its four own descriptors. The statement is
// allocated but not prepared, which matters for the IRD: until it is prepared, reading the IRD
// fails with HY007, so tests that need it first prepare the statement or set its state directly.
class Descriptors : public FakeStatementTest {
protected:
    void SetUp() override
    {
        FakeStatementTest::SetUp();
        stmt = newStatement();
        ASSERT_NE(stmt, nullptr);
        ASSERT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(SQLGetStmtAttrW(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
    }
    // Starts from -1, which is no valid count, so a failed read cannot pass for an empty
    // descriptor. For the IRD the statement has to be prepared first.
    SQLSMALLINT countOf(SQLHDESC d)
    {
        SQLSMALLINT n = -1;
        EXPECT_TRUE(SQL_SUCCEEDED(SQLGetDescFieldW(d, 0, SQL_DESC_COUNT, &n, 0, nullptr)));
        return n;
    }
    // For fields of SQLSMALLINT size only: the function writes through &v with the field's own
    // width, so a wider field such as SQL_DESC_LENGTH would overrun it. The start value -999 makes
    // a read that wrote nothing stand out.
    SQLSMALLINT smallField(SQLHDESC d, SQLSMALLINT r, SQLSMALLINT f)
    {
        SQLSMALLINT v = -999;
        EXPECT_EQ(SQLGetDescFieldW(d, r, f, &v, 0, nullptr), SQL_SUCCESS) << f;
        return v;
    }
    FakeStatement* stmt = nullptr;
    SQLHDESC ard = nullptr;
    SQLHDESC apd = nullptr;
    SQLHDESC ird = nullptr;
    SQLHDESC ipd = nullptr;
};

TEST_F(Descriptors, CountGrowsToTheRecordSetAndShrinksToTheCountSet)
{
    EXPECT_EQ(countOf(ard), 0);
    // A write to record 3 of an empty descriptor creates the records up to it and raises
    // SQL_DESC_COUNT from 0 to 3.
    EXPECT_EQ(SQLSetDescFieldW(ard, 3, SQL_DESC_CONCISE_TYPE, integer(SQL_C_SLONG), 0), SQL_SUCCESS);
    EXPECT_EQ(countOf(ard), 3);
    // Records 1 and 2 exist with the defaults of a new application record.
    EXPECT_EQ(smallField(ard, 2, SQL_DESC_CONCISE_TYPE), SQL_C_DEFAULT);
    SQLINTEGER precision = 0;
    EXPECT_EQ(SQLGetDescFieldW(ard, 1, SQL_DESC_DATETIME_INTERVAL_PRECISION, &precision, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(precision, 2);
    // Reading, unlike writing, does not extend the descriptor: record 4 is past the count of 3 and
    // gives SQL_NO_DATA.
    EXPECT_EQ(SQLGetDescFieldW(ard, 4, SQL_DESC_CONCISE_TYPE, &precision, 0, nullptr), SQL_NO_DATA);

    EXPECT_EQ(SQLSetDescFieldW(ard, 5, SQL_DESC_NULLABLE, integer(SQL_NULLABLE), 0), SQL_SUCCESS);
    // Lowering the count drops the records above it. The internal list is one longer than
    // SQL_DESC_COUNT because it includes record 0, so a count of 1 leaves two records.
    EXPECT_EQ(SQLSetDescFieldW(ard, 0, SQL_DESC_COUNT, integer(1), 0), SQL_SUCCESS);
    EXPECT_EQ(countOf(ard), 1);
    auto* d = baseDescriptorOf(ard);
    EXPECT_EQ(d->records.count(), 2u);   // the bookmark record stays
    EXPECT_NE(d->record(0), nullptr);
    EXPECT_EQ(SQLSetDescFieldW(ard, 0, SQL_DESC_COUNT, integer(0), 0), SQL_SUCCESS);
    EXPECT_EQ(countOf(ard), 0);
}

// Records set aside when a result goes come back in their order for a
// result of as many columns, and only then; the slots they leave are empty.
TEST_F(Descriptors, ParkedRecordsComeBackInTheirOrder)
{
    ASSERT_EQ(SQLSetDescFieldW(ard, 3, SQL_DESC_CONCISE_TYPE, integer(SQL_C_SLONG), 0), SQL_SUCCESS);
    auto* d = baseDescriptorOf(ard);
    // The pointers are kept to check identity: unparking has to bring back the same record
    // objects, not equal copies.
    BaseRecord* kept[] = {d->record(0), d->record(1), d->record(2), d->record(3)};
    // Takes records 1 to 3 out of the list and holds them aside; the bookmark record stays in
    // place, so the list count falls from 4 to 1.
    d->parkRecords();
    ASSERT_EQ(d->records.count(), 1u);
    EXPECT_EQ(d->record(0), kept[0]);
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_EQ(d->records.at(i), nullptr);
    // Three records are parked, so a request for two is refused. The refusal must not lose them:
    // the request for three that follows still succeeds.
    EXPECT_FALSE(d->unparkRecords(2));
    EXPECT_EQ(d->records.count(), 1u);
    ASSERT_TRUE(d->unparkRecords(3));
    ASSERT_EQ(d->records.count(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d->record(i), kept[i]) << i;
    EXPECT_FALSE(d->unparkRecords(3));   // nothing parked any more
    // Parked again and dropped by the next parking: one record stays.
    d->parkRecords();
    d->parkRecords();
    EXPECT_FALSE(d->unparkRecords(3));
    EXPECT_EQ(d->records.count(), 1u);
}

// Every refused write leaves SQL_DESC_COUNT where it was, so a later fetch
// sees no phantom columns.
TEST_F(Descriptors, RefusedWritesLeaveTheCountUnchanged)
{
    // Without this, countOf would fail on the IRD with HY007 before any write was tried. Setting
    // the state directly avoids a real prepare, which the refusals do not need.
    stmt->state = BASE_STMT_PREPARED;
    // One write to be refused. Most record numbers lie beyond the current count, so a write that
    // created its record before being checked would show up as a higher count. The descriptor is
    // held as a pointer to the fixture's handle, and state is the SQLSTATE expected first in its
    // diagnostics.
    struct Case {
        const char* what;
        SQLHDESC* desc;
        SQLSMALLINT record;
        SQLSMALLINT field;
        SQLLEN value;
        const char16_t* state;
    } cases[] = {
        {"IRD record field", &ird, 4, SQL_DESC_CONCISE_TYPE, SQL_INTEGER, u"HY016"},
        {"IRD name", &ird, 2, SQL_DESC_NAME, 0, u"HY016"},
        {"IRD count", &ird, 0, SQL_DESC_COUNT, 7, u"HY016"},
        {"header field on a record", &ard, 6, SQL_DESC_ARRAY_SIZE, 10, u"07009"},
        {"count field on a record", &ard, 6, SQL_DESC_COUNT, 6, u"07009"},
        {"unknown field", &ard, 6, 4242, 1, u"HY091"},
        {"implementation field on an ARD", &ard, 6, SQL_DESC_NAME, 0, u"HY091"},
        {"negative record", &ard, -1, SQL_DESC_NULLABLE, 1, u"07009"},
        {"negative count", &ard, 0, SQL_DESC_COUNT, -2, u"HY024"},
        {"data pointer on an untyped IPD record", &ipd, 3, SQL_DESC_DATA_PTR, 64, u"HY021"},
        {"null name", &ipd, 3, SQL_DESC_NAME, 0, u"07009"},
    };
    for (const Case& c : cases) {
        SQLSMALLINT before = countOf(*c.desc);
        EXPECT_EQ(SQLSetDescFieldW(*c.desc, c.record, c.field, integer(c.value), SQL_NTS), SQL_ERROR) << c.what;
        // Has to come before countOf, since the next ODBC call on the handle clears its
        // diagnostics.
        EXPECT_EQ(firstState(SQL_HANDLE_DESC, *c.desc), c.state) << c.what;
        EXPECT_EQ(countOf(*c.desc), before) << c.what;
    }
    // The two pointer fields of an IRD can be set.
    SQLUSMALLINT statuses[4];
    SQLULEN processed = 0;
    EXPECT_EQ(SQLSetDescFieldW(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescFieldW(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);

    SQLSMALLINT irdCount = countOf(ird);
    // The call that sets several fields at once follows the same rule for the IRD: HY016, and no
    // record 2 is left behind.
    EXPECT_EQ(SQLSetDescRec(ird, 2, SQL_INTEGER, 0, 4, 10, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DESC, ird), u"HY016");
    EXPECT_EQ(countOf(ird), irdCount);
    // Record 0 is the bookmark, which exists for rows and not for parameters, so the APD refuses
    // it with 07009.
    EXPECT_EQ(SQLSetDescRec(apd, 0, SQL_C_SLONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DESC, apd), u"07009");
}

TEST_F(Descriptors, ConciseAndVerboseTypesStayConsistent)
{
    // One field write. Field 0 marks an unused second step and is skipped by the loop below.
    struct Step {
        SQLSMALLINT field;
        SQLLEN value;
    };
    // Up to two writes and the three type fields expected afterwards. An interval's concise type
    // is 100 plus its code, so code 9 gives 109, whether the code or the type is written first. An
    // interval without a code becomes 101 with code 1. For date and time types the concise type is
    // 90 plus the code, and code 7, which is none of their codes, ends as timestamp with code 3.
    struct Case {
        const char* what;
        Step steps[2];
        SQLSMALLINT concise;
        SQLSMALLINT verbose;
        SQLSMALLINT code;
    } cases[] = {
        {"interval type with code 9", {{SQL_DESC_DATETIME_INTERVAL_CODE, 9}, {SQL_DESC_TYPE, SQL_INTERVAL}}, 109,
         SQL_INTERVAL, 9},
        {"code 9 after the interval type", {{SQL_DESC_TYPE, SQL_INTERVAL}, {SQL_DESC_DATETIME_INTERVAL_CODE, 9}},
         109, SQL_INTERVAL, 9},
        {"concise interval 110", {{SQL_DESC_CONCISE_TYPE, 110}, {0, 0}}, 110, SQL_INTERVAL, 10},
        {"interval type without a code", {{SQL_DESC_TYPE, SQL_INTERVAL}, {0, 0}}, 101, SQL_INTERVAL, 1},
        {"datetime with code 2", {{SQL_DESC_DATETIME_INTERVAL_CODE, 2}, {SQL_DESC_TYPE, SQL_DATETIME}},
         SQL_TYPE_TIME, SQL_DATETIME, 2},
        {"datetime with code 7", {{SQL_DESC_DATETIME_INTERVAL_CODE, 7}, {SQL_DESC_TYPE, SQL_DATETIME}},
         SQL_TYPE_TIMESTAMP, SQL_DATETIME, 3},
        {"concise timestamp", {{SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP}, {0, 0}}, SQL_TYPE_TIMESTAMP,
         SQL_DATETIME, 3},
        {"code 1 on a timestamp", {{SQL_DESC_CONCISE_TYPE, SQL_TYPE_TIMESTAMP}, {SQL_DESC_DATETIME_INTERVAL_CODE, 1}},
         SQL_TYPE_DATE, SQL_DATETIME, 1},
        {"plain type", {{SQL_DESC_TYPE, SQL_INTEGER}, {0, 0}}, SQL_INTEGER, SQL_INTEGER, 0},
    };
    // Raised before each case so that each one starts on a new record, where no type or code from
    // the case before can influence the result.
    SQLSMALLINT r = 0;
    for (const Case& c : cases) {
        ++r;
        for (const Step& s : c.steps) {
            if (s.field != 0) {
                EXPECT_EQ(SQLSetDescFieldW(ipd, r, s.field, integer(s.value), 0), SQL_SUCCESS) << c.what;
            }
        }
        EXPECT_EQ(smallField(ipd, r, SQL_DESC_CONCISE_TYPE), c.concise) << c.what;
        EXPECT_EQ(smallField(ipd, r, SQL_DESC_TYPE), c.verbose) << c.what;
        EXPECT_EQ(smallField(ipd, r, SQL_DESC_DATETIME_INTERVAL_CODE), c.code) << c.what;
    }

    // A character type resets length and precision.
    ++r;
    // Length 40 and precision 7 are set first so that the reset is visible: after the change to
    // SQL_VARCHAR they read 1 and 0.
    EXPECT_EQ(SQLSetDescFieldW(ipd, r, SQL_DESC_LENGTH, integer(40), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescFieldW(ipd, r, SQL_DESC_PRECISION, integer(7), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescFieldW(ipd, r, SQL_DESC_CONCISE_TYPE, integer(SQL_VARCHAR), 0), SQL_SUCCESS);
    SQLULEN length = 0;
    EXPECT_EQ(SQLGetDescFieldW(ipd, r, SQL_DESC_LENGTH, &length, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(smallField(ipd, r, SQL_DESC_PRECISION), 0);

    // SQLSetDescRec takes the concise type of a verbose type from the subtype.
    ++r;
    // Verbose type and subtype are passed together here. Subtype 9 leads to the same concise type,
    // 109, as the two single writes in the table above.
    EXPECT_EQ(SQLSetDescRec(ipd, r, SQL_INTERVAL, 9, 0, 2, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
    SQLSMALLINT type = 0;
    SQLSMALLINT subType = 0;
    EXPECT_EQ(SQLGetDescRecW(ipd, r, nullptr, 0, nullptr, &type, &subType, nullptr, nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(type, SQL_INTERVAL);
    EXPECT_EQ(subType, 9);
    EXPECT_EQ(smallField(ipd, r, SQL_DESC_CONCISE_TYPE), 109);
}

TEST_F(Descriptors, StringFieldsCutToFitWarn)
{
    const char16_t* name = u"CUSTOMER";   // 8 units
    ASSERT_EQ(SQLSetDescFieldW(ipd, 1, SQL_DESC_NAME, const_cast<char16_t*>(name), SQL_NTS), SQL_SUCCESS);
    // Buffer sizes are in bytes and include the two-byte terminator. The name needs 8 * 2 + 2 =
    // 18. With 17 the odd byte is of no use, so 17 and 16 both hold seven characters and the
    // terminator; 4 holds one character, and 2 the terminator alone.
    struct Case {
        SQLINTEGER buffer;
        SQLRETURN result;
        const char16_t* text;
    } cases[] = {{18, SQL_SUCCESS, u"CUSTOMER"}, {17, SQL_SUCCESS_WITH_INFO, u"CUSTOME"},
                 {16, SQL_SUCCESS_WITH_INFO, u"CUSTOME"}, {4, SQL_SUCCESS_WITH_INFO, u"C"},
                 {2, SQL_SUCCESS_WITH_INFO, u""}};
    for (const Case& c : cases) {
        char16_t out[16];
        SQLINTEGER length = 0;
        EXPECT_EQ(SQLGetDescFieldW(ipd, 1, SQL_DESC_NAME, out, c.buffer, &length), c.result) << c.buffer;
        EXPECT_EQ(std::u16string(out), c.text) << c.buffer;
        // The length reported is that of the whole name in bytes, without terminator, even when
        // the text was cut. An application can size its next buffer from it.
        EXPECT_EQ(length, 16) << c.buffer;
        if (c.result == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ(firstState(SQL_HANDLE_DESC, ipd), u"01004") << c.buffer;
        }
    }
    // SQLGetDescRecW counts its buffer in characters.
    char16_t out[16];
    SQLSMALLINT length = 0;
    // Nine characters are the eight of the name and the terminator, so it just fits; the length
    // comes back as 8 characters, not 16 bytes. With a buffer of 8 the last letter is lost.
    EXPECT_EQ(SQLGetDescRecW(ipd, 1, reinterpret_cast<SQLWCHAR*>(out), 9, &length, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(SQLGetDescRecW(ipd, 1, reinterpret_cast<SQLWCHAR*>(out), 8, &length, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(out), u"CUSTOME");
    EXPECT_EQ(firstState(SQL_HANDLE_DESC, ipd), u"01004");
}

TEST_F(Descriptors, ImplementationRowDescriptorNeedsAPreparedStatement)
{
    SQLSMALLINT n = 0;
    // The statement is only allocated at this point, so the IRD has no columns to describe yet.
    EXPECT_EQ(SQLGetDescFieldW(ird, 0, SQL_DESC_COUNT, &n, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DESC, ird), u"HY007");
    // The unprepared IRD is the source, but the error is posted on the target: SQLCopyDesc reports
    // on the handle that would be changed, and the next line reads the ARD.
    EXPECT_EQ(SQLCopyDesc(ird, ard), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DESC, ard), u"HY007");

    // Once prepared, the IRD is read: an unnamed column reports an empty name
    // and SQL_UNNAMED, and an unknown field goes to the driver.
    EXPECT_EQ(SQLPrepareW(stmt, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"select 1")), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(countOf(ird), 0);
    BaseDescriptor* d = baseDescriptorOf(ird);
    // IRD fields cannot be written through the ODBC functions, so the four columns are created on
    // the object itself.
    ASSERT_EQ(d->resizeToRecord(4), VO_OK);
    // Starts with an 'x' so that the empty name expected below proves that the call wrote a
    // terminator.
    char16_t name[8] = {u'x', 0};
    SQLINTEGER length = -1;
    EXPECT_EQ(SQLGetDescFieldW(ird, 4, SQL_DESC_NAME, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"");
    EXPECT_EQ(smallField(ird, 4, SQL_DESC_UNNAMED), SQL_UNNAMED);
    // With WORKAROUNDS bit 6 the column is called C and its number.
    stmt->connection->workarounds = 64;
    EXPECT_EQ(SQLGetDescFieldW(ird, 4, SQL_DESC_NAME, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"C4");
    // In bytes: the two characters of "C4" take four.
    EXPECT_EQ(length, 4);
    stmt->connection->workarounds = 0;
    // A label is enough for the column to count as named. The cast holds because the records of an
    // IRD are BaseIRDRecord objects.
    static_cast<BaseIRDRecord*>(d->record(4))->setLabel(u"total");
    EXPECT_EQ(smallField(ird, 4, SQL_DESC_UNNAMED), SQL_NAMED);
    SQLINTEGER v = 0;
    EXPECT_EQ(SQLGetDescFieldW(ird, 1, 4242, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DESC, ird), u"HY091");
}

TEST_F(Descriptors, DisplaySizesByType)
{
    // Column attributes and the display size expected for them. Integers count the digits plus a
    // sign when signed: SQL_TINYINT takes 3 characters unsigned and 4 signed. Binary data takes
    // two characters a byte, so 16 bytes give 32, and 0x40000000 bytes, whose double does not fit,
    // are held at 0x7FFFFFFF. SQL_NUMERIC of precision 10 and scale 2 adds a sign and a point: 12.
    struct Case {
        SQLSMALLINT type;
        SQLLEN length;
        SQLSMALLINT precision;
        SQLSMALLINT scale;
        bool isUnsigned;
        SQLLEN expected;
    } cases[] = {
        {SQL_VARCHAR, 30, 0, 0, false, 30},       {SQL_WCHAR, 12, 0, 0, false, 12},
        {SQL_GUID, 36, 0, 0, false, 36},          {SQL_BIT, 1, 0, 0, false, 1},
        {SQL_TINYINT, 0, 0, 0, true, 3},          {SQL_TINYINT, 0, 0, 0, false, 4},
        {SQL_SMALLINT, 0, 0, 0, false, 6},        {SQL_INTEGER, 0, 0, 0, true, 10},
        {SQL_INTEGER, 0, 0, 0, false, 11},        {SQL_BIGINT, 0, 0, 0, false, 20},
        {SQL_VARBINARY, 16, 0, 0, false, 32},     {SQL_LONGVARBINARY, 0x40000000, 0, 0, false, 0x7FFFFFFF},
        {SQL_NUMERIC, 0, 10, 2, false, 12},       {SQL_DECIMAL, 0, 10, 0, true, 12},
        {SQL_NUMERIC, 0, 38, 0, false, 40},       {SQL_FLOAT, 0, 0, 0, false, 24},
        {SQL_DECIMAL, 0, 10, -3, false, 14},      {SQL_REAL, 0, 0, 0, false, 14},
        {SQL_DOUBLE, 0, 0, 0, false, 24},         {SQL_TYPE_DATE, 0, 0, 0, false, 10},
        {SQL_TYPE_TIME, 0, 0, 0, false, 8},       {SQL_TYPE_TIME, 0, 0, 3, false, 12},
        {SQL_TYPE_TIMESTAMP, 0, 0, 0, false, 19}, {SQL_TYPE_TIMESTAMP, 0, 0, 6, false, 26},
        {SQL_INTERVAL_MONTH, 0, 0, 0, false, 4},  {SQL_INTERVAL_SECOND, 0, 0, 2, false, 7},
        {SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 0, false, 13},
        {SQL_INTERVAL_DAY_TO_SECOND, 0, 0, 3, false, 17},
        {SQL_INTERVAL_HOUR_TO_SECOND, 0, 0, 0, false, 10},
        {SQL_INTERVAL_MINUTE_TO_SECOND, 0, 0, 1, false, 9},
        {SQL_INTERVAL_DAY_TO_MINUTE, 0, 0, 0, false, 10},
        {-96, 20, 0, 0, false, 0},
    };
    stmt->state = BASE_STMT_PREPARED;
    BaseDescriptor* d = baseDescriptorOf(ird);
    ASSERT_EQ(d->resizeToRecord(1), VO_OK);
    BaseRecord* r = d->record(1);
    for (const Case& c : cases) {
        // Written straight into the record, because an IRD refuses these fields through
        // SQLSetDescFieldW. Every attribute is set anew for each case, since all cases share the
        // one record.
        r->conciseType = c.type;
        r->length = c.length;
        r->precision = c.precision;
        r->scale = c.scale;
        // The leading field of each interval is 4 digits wide. Day to second adds nine characters
        // for the space and hh:mm:ss, giving 13; a scale of 3 adds a point and three digits,
        // giving 17. Fractions of SQL_TYPE_TIME work the same way: 8 + 1 + 3 = 12.
        r->intervalPrecision = 4;
        // Replaces the flags as a whole, so an unsigned case leaves nothing behind for the next.
        r->flags = c.isUnsigned ? BaseRecord::FLAG_UNSIGNED : 0;
        SQLLEN size = -1;
        EXPECT_EQ(SQLGetDescFieldW(ird, 1, SQL_DESC_DISPLAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(size, c.expected) << c.type << " scale " << c.scale;
    }
}

// Element addresses of bound arrays: row-wise by the row size, column-wise
// by the octet length for data and by sizeof(SQLLEN) for the length and
// indicator cells; the bind offset is added to each; null stays null.
TEST_F(Descriptors, RowAddressingWithBindTypeAndOffset)
{
    alignas(8) static char data[4096];
    static SQLLEN cells[64];
    SQLLEN offset = 0;
    ASSERT_EQ(SQLSetDescFieldW(ard, 1, SQL_DESC_CONCISE_TYPE, integer(SQL_C_CHAR), 0), SQL_SUCCESS);
    // The descriptor stores the address of offset, not its value. The loop below can therefore
    // change the bind offset by assigning to the variable.
    ASSERT_EQ(SQLSetDescFieldW(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    BaseDescriptor* d = baseDescriptorOf(ard);
    BaseRecord* r = d->record(1);
    // A bind type of 0 means column-wise, any other value is the size of a row in bytes. Row-wise,
    // row 2 of 24-byte rows with offset 8 moves data and cells alike by 2 * 24 + 8 = 56.
    // Column-wise, row 3 with octet length 10 and offset 16 moves the data by 3 * 10 + 16 = 46,
    // but the cells by 3 * sizeof(SQLLEN) + 16.
    struct Case {
        SQLULEN bindType;
        SQLLEN octetLength;
        SQLLEN bindOffset;
        SQLULEN row;
        std::ptrdiff_t dataMove;
        std::ptrdiff_t cellMove;
    } cases[] = {
        {24, 10, 8, 2, 56, 56},
        {24, 10, 0, 0, 0, 0},
        {0, 10, 0, 3, 30, static_cast<std::ptrdiff_t>(3 * sizeof(SQLLEN))},
        {0, 10, 16, 3, 46, static_cast<std::ptrdiff_t>(3 * sizeof(SQLLEN) + 16)},
        {0, 7, 0, 5, 35, static_cast<std::ptrdiff_t>(5 * sizeof(SQLLEN))},
    };
    for (const Case& c : cases) {
        r->dataPtr = data;
        r->indicatorPtr = &cells[0];
        r->octetLengthPtr = &cells[1];
        r->octetLength = c.octetLength;
        offset = c.bindOffset;
        r->offsetToRow(c.row, c.bindType);
        EXPECT_EQ(static_cast<char*>(r->dataPtr) - data, c.dataMove) << c.bindType << "/" << c.row;
        EXPECT_EQ(reinterpret_cast<char*>(r->indicatorPtr) - reinterpret_cast<char*>(&cells[0]), c.cellMove);
        EXPECT_EQ(reinterpret_cast<char*>(r->octetLengthPtr) - reinterpret_cast<char*>(&cells[1]), c.cellMove);
        // Subtracts what offsetToRow added, so it needs the same row and bind type, with the bind
        // offset and octet length unchanged in between.
        r->undoRowOffset(c.row, c.bindType);
        EXPECT_EQ(r->dataPtr, data);
        EXPECT_EQ(r->indicatorPtr, &cells[0]);
    }

    // Stepping and the saved pointers.
    offset = 0;
    // A null pointer means that nothing is bound there. It has to survive the step to the next
    // row, or it would turn into a small invalid address.
    r->indicatorPtr = nullptr;
    // Saves the pointers and moves on by one element, column-wise. The octet length is still 7
    // from the last case, so the data moves by 7 bytes and the length pointer by one cell.
    r->pushNextRow(0);
    EXPECT_EQ(static_cast<char*>(r->dataPtr) - data, 7);
    EXPECT_EQ(r->indicatorPtr, nullptr);
    EXPECT_EQ(r->octetLengthPtr, &cells[2]);
    // Moves on from the current place by 40 bytes, 7 + 40 = 47, without saving again: the single
    // popOffset below goes back to the start, not to 7.
    r->stepRow(40);
    EXPECT_EQ(static_cast<char*>(r->dataPtr) - data, 47);
    r->popOffset();
    EXPECT_EQ(r->dataPtr, data);
    // Saves and moves by a given number of bytes; the popOffset after it restores the pointers
    // once more.
    r->pushOffset(12);
    EXPECT_EQ(static_cast<char*>(r->dataPtr) - data, 12);
    r->popOffset();
    EXPECT_EQ(r->octetLengthPtr, &cells[1]);
}

TEST_F(Descriptors, CopyBetweenTheArdAndAnAllocatedDescriptor)
{
    SQLHDESC explicitDesc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicitDesc), SQL_SUCCESS);
    // Only the addresses of these arrays matter: nothing is fetched, and the test checks that the
    // copy carries the pointers over.
    SQLINTEGER values[10];
    SQLLEN indicators[10];
    SQLLEN offset = 0;
    ASSERT_EQ(SQLSetDescRec(ard, 2, SQL_C_SLONG, 0, 4, 0, 0, values, indicators, indicators), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescFieldW(ard, 0, SQL_DESC_ARRAY_SIZE, integer(10), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescFieldW(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);

    // Copies the header fields as well as the records. The target starts without records and grows
    // to the count of 2.
    EXPECT_EQ(SQLCopyDesc(ard, explicitDesc), SQL_SUCCESS);
    EXPECT_EQ(countOf(explicitDesc), 2);
    EXPECT_EQ(smallField(explicitDesc, 2, SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
    SQLPOINTER p = nullptr;
    EXPECT_EQ(SQLGetDescFieldW(explicitDesc, 2, SQL_DESC_DATA_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, values);
    SQLULEN size = 0;
    EXPECT_EQ(SQLGetDescFieldW(explicitDesc, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(SQLGetDescFieldW(explicitDesc, 0, SQL_DESC_BIND_OFFSET_PTR, &p, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(p, &offset);
    SQLSMALLINT alloc = 0;
    EXPECT_EQ(SQLGetDescFieldW(explicitDesc, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr), SQL_SUCCESS);
    // The allocation type is not copied: the ARD was made by the statement, yet the target still
    // says that the application allocated it.
    EXPECT_EQ(alloc, SQL_DESC_ALLOC_USER);

    // And back: the ARD takes the allocated descriptor's shape.
    ASSERT_EQ(SQLSetDescFieldW(explicitDesc, 0, SQL_DESC_COUNT, integer(1), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLCopyDesc(explicitDesc, ard), SQL_SUCCESS);
    // The copy can shrink its target too: the ARD had two records and now has one, like the
    // source.
    EXPECT_EQ(countOf(ard), 1);
    // An IRD may be a source but not a target. The refusal is again posted on the target handle.
    EXPECT_EQ(SQLCopyDesc(ard, ird), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DESC, ird), u"HY016");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicitDesc), SQL_SUCCESS);
}

TEST_F(Descriptors, FreeingDescriptors)
{
    // A descriptor the statement made is refused and stays usable.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, ard), SQL_ERROR);
    EXPECT_EQ(SQLSetDescFieldW(ard, 1, SQL_DESC_CONCISE_TYPE, integer(SQL_C_CHAR), 0), SQL_SUCCESS);
    EXPECT_EQ(countOf(ard), 1);

    // A statement that uses an allocated descriptor goes back to its own when
    // that is freed.
    SQLHDESC explicitDesc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicitDesc), SQL_SUCCESS);
    // Assigned directly, which puts the statement in the position of one whose application chose
    // this descriptor as its ARD.
    stmt->ard = baseDescriptorOf(explicitDesc);
    // Cleared so that the flag checked at the end can only come from freeing the descriptor.
    stmt->flags = 0;
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicitDesc), SQL_SUCCESS);
    // Without the switch back, the statement would keep a pointer to the freed descriptor.
    EXPECT_EQ(stmt->ard, stmt->implicitArd);
    EXPECT_NE(stmt->flags & BaseStatement::FLAG_BINDINGS_CHANGED, 0u);
}

TEST_F(Descriptors, ImplementationParameterFields)
{
    // Creates record 1 with precision 12 and scale 3. The parameter type is not among the
    // arguments, so the SQL_PARAM_INPUT read below is the default of a new record.
    ASSERT_EQ(SQLSetDescRec(ipd, 1, SQL_DECIMAL, 0, 0, 12, 3, nullptr, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(smallField(ipd, 1, SQL_DESC_PRECISION), 12);
    EXPECT_EQ(smallField(ipd, 1, SQL_DESC_SCALE), 3);
    EXPECT_EQ(smallField(ipd, 1, SQL_DESC_PARAMETER_TYPE), SQL_PARAM_INPUT);
    EXPECT_EQ(SQLSetDescFieldW(ipd, 1, SQL_DESC_PARAMETER_TYPE, integer(SQL_PARAM_OUTPUT), 0), SQL_SUCCESS);
    EXPECT_EQ(smallField(ipd, 1, SQL_DESC_PARAMETER_TYPE), SQL_PARAM_OUTPUT);
    EXPECT_EQ(smallField(ipd, 1, SQL_DESC_UNSIGNED), SQL_FALSE);
    // The radix is an SQLINTEGER field, so smallField cannot read it.
    SQLINTEGER radix = 0;
    EXPECT_EQ(SQLGetDescFieldW(ipd, 1, SQL_DESC_NUM_PREC_RADIX, &radix, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(radix, 10);
    // The IPD has a type now, so its data pointer may be set (and is not kept).
    SQLINTEGER value = 0;
    // The same write to a record without a type is refused with HY021 in
    // RefusedWritesLeaveTheCountUnchanged.
    EXPECT_EQ(SQLSetDescFieldW(ipd, 1, SQL_DESC_DATA_PTR, &value, 0), SQL_SUCCESS);
    // Parameter fields are for the IPD; the ARD does not have them.
    SQLSMALLINT v = 0;
    EXPECT_EQ(SQLGetDescFieldW(ard, 0, SQL_DESC_PARAMETER_TYPE, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(firstState(SQL_HANDLE_DESC, ard), u"HY091");

    // An IPD record answers the application's side from the APD record of
    // its number.
    SQLINTEGER buffer = 0;
    SQLLEN indicator = 0;
    // Uses record 1 to match the IPD record set above, as the two sides of a parameter are paired
    // by number. The C type is left at SQL_C_DEFAULT on purpose, to be worked out from the SQL
    // type.
    ASSERT_EQ(SQLSetDescRec(apd, 1, SQL_C_DEFAULT, 0, 4, 0, 0, &buffer, &indicator, &indicator), SQL_SUCCESS);
    BaseRecord* r = baseDescriptorOf(ipd)->record(1);
    EXPECT_EQ(r->appDataPtr(), &buffer);
    EXPECT_EQ(r->appIndicatorPtr(), &indicator);
    EXPECT_EQ(r->appBufferLength(), 4);
    // SQL_C_DEFAULT is resolved through the IPD's own type: the parameter is SQL_DECIMAL, whose
    // default C type is SQL_C_CHAR.
    EXPECT_EQ(r->appCType(), SQL_C_CHAR);
}

} // namespace
