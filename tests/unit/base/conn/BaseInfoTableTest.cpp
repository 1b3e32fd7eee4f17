// SQLGetInfo through the connection and the handle: typed answers from the
// chained tables, computed items and fix-ups, truncation, unknown items,
// the cursor capability masks and SQLGetFunctions.
#include "base/api/BaseApi.h"
#include "base/conn/BaseInfoTable.h"
#include "base/diag/BaseResource.h"
#include "tests/support/BaseFakeDriver.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Returns the state of the first diagnostic record only, or "none" when the handle has no record.
// The state is five characters and a terminator.
std::u16string diagState(SQLHANDLE dbc)
{
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[256];
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, 1, state, &native, text, 256, &len)))
        return u"none";
    return std::u16string(reinterpret_cast<char16_t*>(state));
}

// A driver table as the server-specific driver would supply it.
const BaseInfoRow kDriverRows[] = {
    {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, BASE_INFO_U32, nullptr},
    {SQL_MAX_CATALOG_NAME_LEN, 30, BASE_INFO_U16, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_CA1_POS_UPDATE | SQL_CA1_BOOKMARK | SQL_CA1_LOCK_EXCLUSIVE,
     BASE_INFO_MASK, nullptr},
    {SQL_STATIC_CURSOR_ATTRIBUTES2, SQL_CA2_CRC_EXACT, BASE_INFO_MASK, nullptr},
    {1023, 0, BASE_INFO_TEXT, u"FOR UPDATE"},
    {1027, 0, BASE_INFO_TEXT, u"a\U0001F600"},
};
// The table names no parent, yet items it lacks are still found in the defaults, so a driver table
// need not link to them itself. Its rows stand in ascending item number, the order the first test
// below demands of the default table.
const BaseInfoTable kDriverTable = {sizeof kDriverRows / sizeof kDriverRows[0], nullptr, kDriverRows};

// Runs SQLGetInfo against a fake connection. Tests that need a driver table install it themselves,
// and several change fields of the connection directly to see the answers follow.
class BaseInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        baseSetConnectionFactory(fakeConnectionFactory);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    void TearDown() override
    {
        // The driver table is global: left in place, it would change the answers of the tests that
        // expect plain defaults.
        baseSetDriverInfoTable(nullptr);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        baseSetConnectionFactory(nullptr);
    }
    // Returns the connection behind the handle so that a test can alter its flags and masks
    // between calls. A failed connect is reported but does not stop the test.
    BaseConnection* connect()
    {
        EXPECT_EQ(SQLConnectW(dbc, const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(u"dsn")), SQL_NTS,
                              nullptr, 0, nullptr, 0),
                  SQL_SUCCESS);
        return baseStubOf(dbc)->currentConnection;
    }
    std::u16string text(SQLUSMALLINT type, SQLSMALLINT* len = nullptr)
    {
        SQLWCHAR buffer[128] = {};
        // Starts at -1, a length no answer has, so a call that leaves it unwritten is noticed.
        SQLSMALLINT n = -1;
        // SQLGetInfo takes the buffer size in bytes, so the size passed is 256 for 128 units.
        EXPECT_EQ(SQLGetInfoW(dbc, type, buffer, sizeof buffer, &n), SQL_SUCCESS) << type;
        if (len != nullptr)
            *len = n;
        return std::u16string(reinterpret_cast<char16_t*>(buffer));
    }
    // Checks the width of a numeric answer along with its value. The buffer is filled with 0xAA,
    // and the byte just after the expected width must still hold it: for a 2-byte item that is
    // buffer[2], which a 4-byte write would have changed.
    uint32_t number(SQLUSMALLINT type, SQLSMALLINT expectedBytes)
    {
        unsigned char buffer[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
        SQLSMALLINT n = -1;
        EXPECT_EQ(SQLGetInfoW(dbc, type, buffer, sizeof buffer, &n), SQL_SUCCESS) << type;
        EXPECT_EQ(n, expectedBytes) << type;
        EXPECT_EQ(buffer[expectedBytes], 0xAA) << "wrote past the value of " << type;
        // A 2-byte answer is read as two bytes; reading four would mix the filler into the number.
        if (expectedBytes == 2) {
            SQLUSMALLINT v;
            std::memcpy(&v, buffer, 2);
            return v;
        }
        SQLUINTEGER v;
        std::memcpy(&v, buffer, 4);
        return v;
    }
    SQLHANDLE env = nullptr;
    SQLHANDLE dbc = nullptr;
};

TEST(BaseInfoTableData, DefaultTableIsSortedAndEndsTheChain)
{
    // The comparison is strict, so two rows for the same item fail as well as rows out of order.
    for (uint16_t i = 1; i < baseDefaultInfoTable.count; ++i)
        EXPECT_LT(baseDefaultInfoTable.rows[i - 1].type, baseDefaultInfoTable.rows[i].type) << i;
    EXPECT_EQ(baseDefaultInfoTable.parent, nullptr);
    BaseInfoValue v;
    uint32_t kind = 0;
    // The driver table has no row for this item; the answer comes from the defaults.
    baseLookupInfo(&kDriverTable, SQL_TXN_CAPABLE, &v, &kind);
    EXPECT_EQ(kind, BASE_INFO_U16);
    EXPECT_EQ(v.number, 1u);
    baseLookupInfo(&kDriverTable, 1023, &v, &kind);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(v.pointer)), u"FOR UPDATE");
    // A miss is told through the kind alone, so a caller has to look at the kind before it uses
    // the value.
    baseLookupInfo(&kDriverTable, 4242, &v, &kind);
    EXPECT_EQ(kind, BASE_INFO_ABSENT);
}

TEST_F(BaseInfo, NumbersComeBackWithTheirOdbcWidths)
{
    connect();
    struct Case {
        SQLUSMALLINT type;
        SQLSMALLINT bytes;
        uint32_t value;
    };
    // These are the answers with no driver table installed. The width belongs to the item and not
    // to the size of its value: a usage mask of 0 still takes four bytes, while a limit of 65535
    // takes two.
    const Case cases[] = {
        {SQL_TXN_CAPABLE, 2, 1},          {SQL_MAX_CURSOR_NAME_LEN, 2, 18},
        {SQL_CURSOR_COMMIT_BEHAVIOR, 2, 2}, {SQL_QUOTED_IDENTIFIER_CASE, 2, 0},   // the quote is a space
        {SQL_SCROLL_OPTIONS, 4, 1},       {SQL_GETDATA_EXTENSIONS, 4, 0xB},
        {SQL_SCROLL_CONCURRENCY, 4, 9},   {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 4, 0x880},
        {SQL_OJ_CAPABILITIES, 4, 0x29},   {SQL_CATALOG_LOCATION, 2, 0},           // no catalogs
        {SQL_CATALOG_USAGE, 4, 0},        {SQL_SCHEMA_USAGE, 4, 0},               // no schemas
        {1021, 2, 65535},                 {1028, 2, BASE_THREAD_PER_CONNECTION},
        {SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 4, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(number(c.type, c.bytes), c.value) << c.type;
}

TEST_F(BaseInfo, TextsComeBackAsUtf16WithByteLengths)
{
    connect();
    struct Case {
        SQLUSMALLINT type;
        const char16_t* value;
    };
    const Case cases[] = {
        {SQL_DRIVER_ODBC_VER, u"03.52"},      {SQL_SEARCH_PATTERN_ESCAPE, u"\\"},
        {SQL_DBMS_NAME, u"Adaptive Server Enterprise"}, {SQL_DATA_SOURCE_NAME, u"Default"},
        {SQL_CATALOG_NAME, u"N"},             {SQL_CATALOG_NAME_SEPARATOR, u""},
        {SQL_PROCEDURES, u"N"},               {SQL_PROCEDURE_TERM, u""},
        {1011, u""},                          {1023, u"FOR UPDATE OF"},
        {SQL_XOPEN_CLI_YEAR, u"1995"},
    };
    for (const Case& c : cases) {
        SQLSMALLINT len = 0;
        EXPECT_EQ(text(c.type, &len), c.value) << c.type;
        // The length is in bytes and leaves out the terminator: "1995" gives 8, "N" gives 2 and an
        // empty text 0.
        EXPECT_EQ(len, static_cast<SQLSMALLINT>(std::u16string(c.value).size() * 2)) << c.type;
    }
}

TEST_F(BaseInfo, DriverTableIsConsultedFirstAndFallsBackToTheDefaults)
{
    baseSetDriverInfoTable(&kDriverTable);
    BaseConnection* c = connect();
    // The defaults hold "FOR UPDATE OF" for this item, so the shorter text shows that the driver's
    // row wins.
    EXPECT_EQ(text(1023), u"FOR UPDATE");
    EXPECT_EQ(text(SQL_XOPEN_CLI_YEAR), u"1995");
    // The catalog answers are computed from the maximum catalog name length. The driver table
    // gives 30, so catalogs count as supported; when the length reads 0 further down, this answer
    // turns to "N".
    EXPECT_EQ(text(SQL_CATALOG_NAME), u"Y");
    EXPECT_EQ(text(SQL_CATALOG_NAME_SEPARATOR), u".");
    EXPECT_EQ(number(SQL_CATALOG_LOCATION, 2), 1u);
    // The bit is read at each question, so it takes effect without a new connect.
    c->workarounds |= 0x2;   // catalogs reported as absent
    EXPECT_EQ(number(SQL_MAX_CATALOG_NAME_LEN, 2), 0u);
    EXPECT_EQ(text(SQL_CATALOG_NAME), u"N");
    // Scroll concurrency is the driver table's own, else 9, whatever the chain holds.
    EXPECT_EQ(number(SQL_SCROLL_CONCURRENCY, 4), 9u);
}

TEST_F(BaseInfo, TextThatDoesNotFitIsCutWithWarning01004)
{
    baseSetDriverInfoTable(&kDriverTable);
    connect();
    // The size passed is 6 bytes, or three units: "19" and the terminator. The fourth unit keeps
    // its filler, which shows that nothing is written past the stated size, and the length still
    // reports the full 8 bytes.
    SQLWCHAR buffer[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_XOPEN_CLI_YEAR, buffer, 6, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"19");
    EXPECT_EQ(buffer[3], 0xBEEF);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(diagState(dbc), u"01004");
    // A surrogate pair is never split.
    EXPECT_EQ(SQLGetInfoW(dbc, 1027, buffer, 6, &len), SQL_SUCCESS_WITH_INFO);
    // The text is one letter and a surrogate pair, three units or 6 bytes. With room for two units
    // and the terminator, the second would be half of the pair, so the cut falls back to one unit.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), u"a");
    EXPECT_EQ(len, 6);
    // No buffer: only the length.
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_XOPEN_CLI_YEAR, nullptr, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(len, 8);
}

TEST_F(BaseInfo, AnsiApplicationGetsDriverItemsInItsCodePage)
{
    BaseConnection* c = connect();
    // Set after connecting, since the flag is looked at when an item is asked for.
    c->ansiApplication = 1;
    char narrow[8] = {};
    SQLSMALLINT len = 0;
    // Eight bytes hold seven characters and the terminator. The length is 13, the full text "FOR
    // UPDATE OF" counted in single bytes and not in UTF-16.
    EXPECT_EQ(SQLGetInfoW(dbc, 1023, narrow, sizeof narrow, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(narrow, "FOR UPD");
    EXPECT_EQ(len, 13);
    EXPECT_EQ(diagState(dbc), u"01004");
    char whole[32] = {};
    EXPECT_EQ(SQLGetInfoW(dbc, 1016, whole, sizeof whole, &len), SQL_SUCCESS);
    EXPECT_STREQ(whole, "_0123456789");
    EXPECT_EQ(len, 11);
    // The X/Open year stays UTF-16.
    EXPECT_EQ(text(SQL_XOPEN_CLI_YEAR, &len), u"1995");
    EXPECT_EQ(len, 8);
}

// An item no table holds is an optional feature the driver lacks.
TEST_F(BaseInfo, UnknownItemIsHYC00BeforeAndAfterConnecting)
{
    SQLWCHAR buffer[16];
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLGetInfoW(dbc, 4242, buffer, sizeof buffer, &len), SQL_ERROR);
    EXPECT_EQ(diagState(dbc), u"HYC00");
    // Unlike the unknown item, the server name is answered before a connection exists. It has 26
    // characters, so 52 bytes do not fit in the 32 of the buffer and the answer carries a warning.
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_DBMS_NAME, buffer, sizeof buffer, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, 52);
    connect();
    EXPECT_EQ(SQLGetInfoW(dbc, 4242, buffer, sizeof buffer, &len), SQL_ERROR);
    EXPECT_EQ(diagState(dbc), u"HYC00");
    // A known ODBC item can be missing as well: the defaults have no isolation level, and no
    // driver table is installed here.
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_DEFAULT_TXN_ISOLATION, buffer, sizeof buffer, &len), SQL_ERROR);
}

TEST_F(BaseInfo, ConnectionStateFixesUpTheAnswers)
{
    BaseConnection* c = connect();
    // The default answer for this item is 2; the state of the connection overrides it with 0, the
    // value of SQL_CB_DELETE.
    c->dtcState = 1;
    EXPECT_EQ(number(SQL_CURSOR_COMMIT_BEHAVIOR, 2), static_cast<uint32_t>(SQL_CB_DELETE));
    // Added while dtcState is still 1, so the workaround bit takes precedence over it.
    c->workarounds |= 0x1;
    EXPECT_EQ(number(SQL_CURSOR_ROLLBACK_BEHAVIOR, 2), static_cast<uint32_t>(SQL_CB_CLOSE));
    c->dtcState = 0;
    // Assigned and not added, so the bit set above is gone and cannot affect the items that
    // follow.
    c->workarounds = 0x100;   // 0 connections reads 1 inside, 0 to the application
    EXPECT_EQ(number(SQL_MAX_DRIVER_CONNECTIONS, 2), 0u);
    c->flags2 |= 1u << 22;    // client-side scrollable cursor
    EXPECT_EQ(number(SQL_SCROLL_OPTIONS, 4), static_cast<uint32_t>(SQL_SO_FORWARD_ONLY | SQL_SO_STATIC));
    EXPECT_EQ(number(SQL_FETCH_DIRECTION, 4), 1u | 62u);
    c->workarounds2 = 0x1;
    // The second unit starts as a filler, so the test can tell a written terminator from an
    // untouched unit.
    SQLWCHAR quote[2] = {0, 0x7777};
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &len), SQL_SUCCESS);
    EXPECT_EQ(quote[0], u'`');
    EXPECT_EQ(quote[1], 0);   // the terminator, since it fits
    EXPECT_EQ(len, 2);
    quote[1] = 0x7777;
    // With room for the character alone, the call leaves out the terminator and still returns
    // plain success. That differs from the other texts, which give up a character for it and warn.
    EXPECT_EQ(SQLGetInfoW(dbc, SQL_IDENTIFIER_QUOTE_CHAR, quote, 2, &len), SQL_SUCCESS);
    EXPECT_EQ(quote[1], 0x7777);
}

TEST_F(BaseInfo, PositionedOperationsAndLockTypesFollowTheMasks)
{
    BaseConnection* c = connect();
    c->cursorMasks[BASE_MASK_KEYSET] = 0x1 | 0x20000 | 0x80 | 0x400000;   // update, emulated delete, exclusive
    c->cursorMasks[BASE_MASK_FORWARD] = 0x100000;                          // emulated add
    // The answer gathers all cursor types and counts server and emulated operations alike: update
    // and delete come from the keyset mask, add from the forward-only one.
    EXPECT_EQ(number(SQL_POS_OPERATIONS, 4), static_cast<uint32_t>(SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD));
    EXPECT_EQ(number(SQL_LOCK_TYPES, 4), static_cast<uint32_t>(SQL_LCK_EXCLUSIVE));
    // Here only the emulated bits appear: 0x20000 gives the delete and 0x400000 the bookmark. The
    // update bit 0x1 and the lock bit 0x80 are set in the same mask but are not reported by this
    // item.
    EXPECT_EQ(number(SQL_KEYSET_CURSOR_ATTRIBUTES1, 4),
              static_cast<uint32_t>(SQL_CA1_POS_DELETE | SQL_CA1_BOOKMARK));
    EXPECT_EQ(number(SQL_BOOKMARK_PERSISTENCE, 4), 0x50u);
    // Fetching the next row is claimed without a bit for it in the mask.
    EXPECT_EQ(number(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 4), static_cast<uint32_t>(SQL_CA1_NEXT | SQL_CA1_BULK_ADD));
}

// A static cursor the client-side cache serves does not show every one of
// its own updates when a row is read again (a positioned UPDATE changes
// only the table), keeps its own deletions as holes and does not show its
// own additions: SQLGetInfo claims no sensitivity.
TEST_F(BaseInfo, AStaticCursorOfTheCacheClaimsNoSensitivity)
{
    BaseConnection* c = connect();
    c->cursorMasks[BASE_MASK_STATIC] = 0x800000u | 0x1f0000u;
    const uint32_t a2 = number(SQL_STATIC_CURSOR_ATTRIBUTES2, 4);
    EXPECT_EQ(a2 & (SQL_CA2_SENSITIVITY_UPDATES | SQL_CA2_SENSITIVITY_DELETIONS | SQL_CA2_SENSITIVITY_ADDITIONS), 0u)
        << std::hex << a2;
    // This older item makes the same claim as the three sensitivity bits above, so the two have to
    // agree.
    EXPECT_EQ(number(SQL_STATIC_SENSITIVITY, 4), 0u);
    // The simulation claimed is the one SQL_ATTR_SIMULATE_CURSOR reports.
    EXPECT_EQ(a2 & (SQL_CA2_SIMULATE_NON_UNIQUE | SQL_CA2_SIMULATE_TRY_UNIQUE | SQL_CA2_SIMULATE_UNIQUE),
              static_cast<uint32_t>(SQL_CA2_SIMULATE_NON_UNIQUE))
        << std::hex << a2;
    // Without the cache, nothing is claimed.
    c->cursorMasks[BASE_MASK_STATIC] = 0;
    EXPECT_EQ(number(SQL_STATIC_SENSITIVITY, 4), 0u);
}

TEST(BaseCursorMask, AttributesMapToServerAndEmulatedBits)
{
    struct Case {
        uint32_t a1;
        uint32_t a2;
        uint32_t mask;
    };
    // With no first attribute word the mask stays 0, whatever the second says. Otherwise the
    // emulated bits start as 0x7f0000, and operations the server offers take theirs out while
    // setting a low bit. In the third case update and position set 0x1 and 0x8 and clear 0x010000
    // and 0x080000, which leaves 0x760000; the row count comparison adds 0x200.
    const Case cases[] = {
        {0, SQL_CA2_CRC_EXACT, 0},
        {SQL_CA1_NEXT, 0, 0x7f0000},
        {SQL_CA1_POS_UPDATE | SQL_CA1_POS_POSITION, SQL_CA2_CRC_APPROXIMATE, 0x1 | 0x8 | 0x760000 | 0x200},
        {SQL_CA1_BULK_ADD | SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_BOOKMARK | 0x180, 0, 0x70 | 0x180 | 0xf0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(baseCursorMaskFromAttributes(c.a1, c.a2), c.mask) << std::hex << c.a1;
}

TEST_F(BaseInfo, CachedFactsAfterLoginBuildTheMasks)
{
    baseSetDriverInfoTable(&kDriverTable);
    BaseConnection* c = connect();
    // The caching function is called directly and not through an ODBC entry point, so the test
    // supplies the error list that the last check reads.
    VoErrorListScope scope;
    ASSERT_EQ(baseCacheConnectionInfo(c), VO_OK);
    EXPECT_EQ(c->txnIsolation, static_cast<uint32_t>(SQL_TXN_READ_COMMITTED));
    EXPECT_EQ(c->dbmsName.length(), 26u);
    // The flag follows the item on long data lengths, whose default sets it; the table further
    // down answers "N" and clears it.
    EXPECT_NE(c->flags2 & BASE_CONN2_LONG_DATA_LENGTH, 0u);
    // The three attributes give 0x1, 0x40 and 0x80, and the exact row count comparison 0x200.
    // Update and bookmark also take 0x010000 and 0x400000 out of 0x7f0000, leaving 0x3e0000.
    EXPECT_EQ(c->cursorMasks[BASE_MASK_STATIC], 0x1 | 0x40 | 0x80 | 0x200 | 0x3e0000u);
    // No table has attributes for a dynamic cursor, so nothing is emulated for it either.
    EXPECT_EQ(c->cursorMasks[BASE_MASK_DYNAMIC], 0u);
    // Forward-only: the bookmark bit is decided because another mask is set.
    EXPECT_EQ(c->cursorMasks[BASE_MASK_FORWARD], 0x700000u);

    // No static attributes and the static default capability: 0xff0000.
    baseSetDriverInfoTable(nullptr);
    static const BaseInfoRow rows[] = {
        {SQL_DATA_SOURCE_READ_ONLY, 0, BASE_INFO_TEXT, u"Y"},
        {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, BASE_INFO_U32, nullptr},
        {SQL_NEED_LONG_DATA_LEN, 0, BASE_INFO_TEXT, u"N"},
        {SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_CA1_POS_UPDATE, BASE_INFO_MASK, nullptr},
    };
    static const BaseInfoTable table = {4, nullptr, rows};
    baseSetDriverInfoTable(&table);
    // Facts can be cached again on the same connection. This run works from the new table and has
    // to replace the masks and flags of the first.
    c->flags2 |= BASE_CONN2_STATIC_MASK_DEFAULT;
    ASSERT_EQ(baseCacheConnectionInfo(c), VO_OK);
    // 0xff0000 & 0x40ffff is 0x400000.
    EXPECT_EQ(c->cursorMasks[BASE_MASK_STATIC], 0x400000u);        // read-only keeps 0x40ffff
    // Update alone gives 0x1 and 0x7e0000; the read-only limit takes away the emulated changes but
    // leaves the server's own bit and 0x400000.
    EXPECT_EQ(c->cursorMasks[BASE_MASK_KEYSET], 0x1u | 0x400000u);
    EXPECT_EQ(c->flags2 & BASE_CONN2_LONG_DATA_LENGTH, 0u);

    // The isolation level is valid, so the failure comes from the yes-or-no item, whose text is
    // neither "Y" nor "N".
    static const BaseInfoRow bad[] = {
        {SQL_DEFAULT_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, BASE_INFO_U32, nullptr},
        {SQL_NEED_LONG_DATA_LEN, 0, BASE_INFO_TEXT, u"maybe"},
    };
    static const BaseInfoTable badTable = {2, nullptr, bad};
    baseSetDriverInfoTable(&badTable);
    EXPECT_EQ(baseCacheConnectionInfo(c), VO_FAIL);
    // The failure has to leave its reason in the list as well as return VO_FAIL.
    EXPECT_TRUE(scope.list().hasErrors());
}

TEST_F(BaseInfo, GetFunctionsAnswersBitmapListAndSingleIds)
{
    BaseConnection* c = connect();
    // One bit for each function number, 250 words of 16 bits in all, so 3999 below is the last bit
    // of the last word.
    SQLUSMALLINT bits[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
    EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLFETCHSCROLL));
    EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLEXTENDEDFETCH));
    EXPECT_FALSE(SQL_FUNC_EXISTS(bits, SQL_API_SQLALLOCENV));
    EXPECT_FALSE(SQL_FUNC_EXISTS(bits, 3999));
    // The older form has one whole element per function and 100 of them, so it can only tell of
    // numbers below 100.
    SQLUSMALLINT list[100];
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ALL_FUNCTIONS, list), SQL_SUCCESS);
    EXPECT_EQ(list[SQL_API_SQLPREPARE], SQL_TRUE);
    EXPECT_EQ(list[SQL_API_SQLALLOCENV], SQL_FALSE);
    // Functions that answer HYC00 in this build are not claimed, nor is
    // SQLDescribeParam unless the driver offers it.
    EXPECT_EQ(list[SQL_API_SQLTABLES], SQL_FALSE);
    EXPECT_EQ(list[SQL_API_SQLGETTYPEINFO], SQL_FALSE);
    EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLBULKOPERATIONS));   // built now, with SQLSetPos
    EXPECT_FALSE(SQL_FUNC_EXISTS(bits, SQL_API_SQLDESCRIBEPARAM));

    // The workaround bits withdraw two functions at the next question, while SQLFetch stays. The
    // single-function form below has to give the same answer as the bitmap.
    c->workarounds = 0x400 | 0x4000000;
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_ODBC3_ALL_FUNCTIONS, bits), SQL_SUCCESS);
    EXPECT_FALSE(SQL_FUNC_EXISTS(bits, SQL_API_SQLEXTENDEDFETCH));
    EXPECT_FALSE(SQL_FUNC_EXISTS(bits, SQL_API_SQLSETDESCFIELD));
    EXPECT_TRUE(SQL_FUNC_EXISTS(bits, SQL_API_SQLFETCH));
    // Starts as neither SQL_TRUE nor SQL_FALSE, so an output that is not written fails the check.
    SQLUSMALLINT one = 7;
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_SQLEXTENDEDFETCH, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_FALSE);
    ASSERT_EQ(SQLGetFunctions(dbc, SQL_API_SQLGETINFO, &one), SQL_SUCCESS);
    EXPECT_EQ(one, SQL_TRUE);
}

} // namespace
