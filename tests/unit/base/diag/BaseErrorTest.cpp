// Handle diagnostics: the prefixed message text with and without a server's
// native code, exact and short buffers, the out-of-memory record, header and
// record fields, ODBC 2 SQLSTATEs, the dynamic function, driver messages,
// deferred warnings and the call bracket.
#include "base/api/BaseApi.h"
#include "base/diag/BaseResource.h"
#include "tests/support/OdbcIniFixture.h"

#include <gtest/gtest.h>

#include <vector>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace {

// A connection whose driver texts come from a table.
class TextConnection : public BaseConnection {
public:
    // The flag is ORed in, so bits set by the base constructor stay. The driver text function
    // overridden below is the UTF-16 one, which matches it.
    explicit TextConnection(BaseEnv* env) : BaseConnection(env) { flags2 |= BASE_CONN2_WORKS_IN_UTF16; }
    VoStatus getDriverResourceStrW(uint32_t number, char16_t* buffer) override
    {
        // The count test comes first because operator[] would add an empty entry for an unknown
        // number. Such a number gives an empty text and still VO_OK, so callers see "no text" as a
        // zero length and not as a failure.
        std::u16string t = texts.count(number) != 0 ? texts[number] : u"";
        // No capacity is passed in, so the caller's buffer has to hold the text and its
        // terminator; the texts put in the table must stay short.
        std::copy(t.begin(), t.end(), buffer);
        buffer[t.size()] = 0;
        return VO_OK;
    }
    std::map<uint32_t, std::u16string> texts;
};

// Reads up to the first zero unit, so the text must be terminated. The cast relies on SQLWCHAR
// being 16 bits wide.
std::u16string s16(const SQLWCHAR* text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

class Diagnostics : public ::testing::Test {
protected:
    // The module path is set before the library is acquired, and the acquire is balanced by the
    // release in TearDownTestSuite. The standard message texts expected below come from this
    // library.
    static void SetUpTestSuite()
    {
        baseResourceSetModulePath(OdbcIniFixture::defaultDriverPath().c_str());
        ASSERT_EQ(baseResourceAcquire(), VO_OK);
    }
    static void TearDownTestSuite() { baseResourceRelease(); }
    void SetUp() override
    {
        // Text 20112 is the driver's own name and shows up in the prefix as "[ODBC Own driver]".
        // Text 1302 has a placeholder, %s1, which the first addParam fills.
        connection.texts[20112] = u"Own";
        connection.texts[1302] = u"Driver text %s1";
        connection.dbmsName.assign(u"TestDBMS");
    }

    // Message text of record r, its reported length and result.
    std::u16string message(BaseErrorList& list, SQLSMALLINT r, SQLSMALLINT units, SQLRETURN* rc = nullptr,
                           SQLSMALLINT* length = nullptr)
    {
        // Callers may pass up to 1024 as units. The length starts at -1, so a call that does not
        // write it can be told from one that reports 0.
        SQLWCHAR buffer[1024];
        SQLSMALLINT n = -1;
        SQLRETURN result = list.getDiagRec(r, nullptr, nullptr, buffer, units, &n);
        if (rc != nullptr)
            *rc = result;
        if (length != nullptr)
            *length = n;
        // With units 0 the buffer may never have been written, so it is not read.
        return units > 0 ? s16(buffer) : u"";
    }
    std::u16string state(BaseErrorList& list, SQLSMALLINT r)
    {
        // Zeroed, so a call that finds no record gives an empty string instead of stack contents.
        SQLWCHAR s[6] = {};
        list.getDiagRec(r, s, nullptr, nullptr, 0, nullptr);
        return s16(s);
    }

    // The order of these members matters: the connection takes the address of env and the list
    // that of the connection, and destruction runs the other way round. The list named alone has
    // no connection and shows the fallback names.
    DummyEnv env{BASE_ENV_LOCK_SLOT};
    TextConnection connection{&env};
    BaseErrorList withConnection{&connection};
    BaseErrorList alone;
};

TEST_F(Diagnostics, PrefixWithAndWithoutAServerNativeCode)
{
    for (BaseErrorList* list : {&withConnection, &alone}) {
        // The post functions without a list argument write to the current list; the scope makes
        // this one current until the end of the turn.
        BaseErrorListScope scope(*list);
        basePostError(BASE_ERR_NOT_IMPLEMENTED, 0);
        // The native code 1234 marks the text as the server's, which adds the "[TestDBMS]" part
        // when a connection can supply the name. The list without a connection leaves that part
        // out.
        basePostServerError(60, 1234, "server said so", 3);
    }
    struct Case {
        BaseErrorList* list;
        SQLSMALLINT record;
        const char16_t* text;
    } cases[] = {
        {&withConnection, 1, u"[Wendrel][ODBC Own driver]Optional feature not implemented"},
        {&withConnection, 2, u"[Wendrel][ODBC Own driver][TestDBMS]server said so"},
        {&alone, 1, u"[Wendrel][ODBC Adaptive Server Enterprise driver]Optional feature not implemented"},
        {&alone, 2, u"[Wendrel][ODBC Adaptive Server Enterprise driver]server said so"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message(*c.list, c.record, 512), c.text);

    // Without its own name the driver's framework name stands; before the
    // DBMS name is known, that name stands for it too.
    connection.texts.erase(20112);
    // The records were posted before these changes, yet their text shows the new names: the prefix
    // is put together when a record is read, not when it is posted.
    connection.texts[20101] = u"Framework";
    connection.dbmsName.freeBuffer();
    EXPECT_EQ(message(withConnection, 2, 512), u"[Wendrel][ODBC Framework driver][Framework]server said so");

    // A record without text gives no prefix either.
    BaseErrorListScope scope(alone);
    // Goes to the list made current by the scope above and becomes record 3, after the two posted
    // in the loop.
    voAddError(alone.newErrorW(0, u"", 0, 2, 0));
    SQLRETURN rc;
    SQLSMALLINT length = -1;
    EXPECT_EQ(message(alone, 3, 512, &rc, &length), u"");
    // An empty record still exists, so the answer is SQL_SUCCESS with length 0 and not
    // SQL_NO_DATA.
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(length, 0);

    // The common start is 15 characters, 16 units with the terminator. It ends inside the second
    // bracket, where the driver's name follows.
    char16_t prefix[32];
    baseMessagePrefix(prefix);
    EXPECT_EQ(std::u16string(prefix), u"[Wendrel][ODBC ");
}

TEST_F(Diagnostics, ExactFitAndOneShortBuffers)
{
    // This variant names its list, so no scope is needed.
    basePostErrorOn(&alone, BASE_ERR_NOT_IMPLEMENTED, 0);
    const std::u16string full = u"[Wendrel][ODBC Adaptive Server Enterprise driver]Optional feature not implemented";
    // The text has 81 characters: 9 for "[Wendrel]", 40 for the driver part and 32 for the
    // message. A buffer of 82 units holds it with the terminator.
    const auto n = static_cast<SQLSMALLINT>(full.size());
    SQLRETURN rc;
    SQLSMALLINT length = 0;
    EXPECT_EQ(message(alone, 1, n + 1, &rc, &length), full);
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(length, n);
    // With 81 units one place goes to the terminator, so 80 characters arrive. The length still
    // reports 81, the size of the whole text, which lets a caller size a second buffer.
    EXPECT_EQ(message(alone, 1, n, &rc, &length), full.substr(0, full.size() - 1));
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, n);
    // Ten units leave nine characters, exactly "[Wendrel]".
    EXPECT_EQ(message(alone, 1, 10, &rc, &length), full.substr(0, 9));
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    // No buffer: only the length, and no warning.
    EXPECT_EQ(alone.getDiagRec(1, nullptr, nullptr, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, n);

    // The same through SQLGetDiagField, in bytes, and for short string fields.
    SQLWCHAR buffer[256];
    SQLSMALLINT bytes = 0;
    // Lengths are bytes here: 164 are offered for 82 units, and 162 are reported because the
    // terminator is not counted.
    EXPECT_EQ(alone.getDiagField(1, SQL_DIAG_MESSAGE_TEXT, buffer, 2 * (n + 1), &bytes), SQL_SUCCESS);
    EXPECT_EQ(s16(buffer), full);
    EXPECT_EQ(bytes, 2 * n);
    EXPECT_EQ(alone.getDiagField(1, SQL_DIAG_MESSAGE_TEXT, buffer, 2 * n, &bytes), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(s16(buffer), full.substr(0, full.size() - 1));
    EXPECT_EQ(bytes, 2 * n);
    struct Field {
        SQLSMALLINT field;
        const char16_t* value;
    } fields[] = {{SQL_DIAG_SQLSTATE, u"HYC00"}, {SQL_DIAG_CLASS_ORIGIN, u"ISO 9075"},
                  {SQL_DIAG_SUBCLASS_ORIGIN, u"ISO 9075"}};
    for (const Field& f : fields) {
        std::u16string v = f.value;
        // Room for the value and its terminator in bytes: "HYC00" needs 2 * (5 + 1) = 12, "ISO
        // 9075" needs 18.
        auto fit = static_cast<SQLSMALLINT>(2 * (v.size() + 1));
        EXPECT_EQ(alone.getDiagField(1, f.field, buffer, fit, &bytes), SQL_SUCCESS) << f.field;
        EXPECT_EQ(s16(buffer), v);
        // Two bytes fewer cost one character: "HYC00" in 10 bytes becomes "HYC0", while the
        // reported length remains 10.
        EXPECT_EQ(alone.getDiagField(1, f.field, buffer, fit - 2, &bytes), SQL_SUCCESS_WITH_INFO) << f.field;
        EXPECT_EQ(s16(buffer), v.substr(0, v.size() - 1));
        EXPECT_EQ(bytes, 2 * static_cast<SQLSMALLINT>(v.size()));
        // One byte cannot hold even a terminator, which counts as truncation. A null buffer of
        // size 0, on the next line, is a plain question for the length and gives no warning.
        EXPECT_EQ(alone.getDiagField(1, f.field, buffer, 1, &bytes), SQL_SUCCESS_WITH_INFO) << f.field;
        EXPECT_EQ(alone.getDiagField(1, f.field, nullptr, 0, &bytes), SQL_SUCCESS) << f.field;
    }

    // WORKAROUNDS bit 25 cuts the text without the warning.
    basePostErrorOn(&withConnection, BASE_ERR_NOT_IMPLEMENTED, 0);
    // Set after the record was posted, so the setting is looked up through the connection at
    // reading time. That is why this part uses the list with a connection.
    connection.workarounds = BASE_WA_NO_TRUNCATION_WARNING;
    EXPECT_EQ(message(withConnection, 1, 10, &rc), u"[Wendrel]");
    EXPECT_EQ(rc, SQL_SUCCESS);
}

// A server message longer than a SQLSMALLINT counts: the lengths stay
// positive and capped, so that an application that sizes its buffer from
// the first answer gets the text with a second call.
TEST_F(Diagnostics, MessagesLongerThanASmallIntHavePositiveLengths)
{
    // The sizes lie around the 16-bit limits. 32700 plus the 49-character prefix is 32749 and
    // still fits; 40000 narrowed to 16 bits would turn into -25536, and 70000 would wrap to the
    // small positive value 4464.
    for (std::size_t size : {32700u, 32767u, 40000u, 65535u, 70000u}) {
        SCOPED_TRACE(size);
        // A fresh list for each size, so the message is record 1 every time.
        BaseErrorList list;
        {
            BaseErrorListScope scope(list);
            basePostServerError(60, 1234, std::string(size, 'm').c_str(), 3);
        }
        SQLSMALLINT length = -1;
        ASSERT_EQ(list.getDiagRec(1, nullptr, nullptr, nullptr, 0, &length), SQL_SUCCESS);
        EXPECT_GT(length, 0);
        // The cap is one below the SQLSMALLINT maximum, so that length + 1, the buffer size for
        // the second call, is at most 32767 and does not overflow.
        EXPECT_LE(length, 32766);
        std::vector<SQLWCHAR> buffer(static_cast<std::size_t>(length) + 1);
        SQLSMALLINT again = -1;
        // Either success code will do, since a capped text may be reported as cut. What counts is
        // that the second call repeats the length and fills the buffer to it.
        EXPECT_TRUE(SQL_SUCCEEDED(list.getDiagRec(1, nullptr, nullptr, buffer.data(),
                                                  static_cast<SQLSMALLINT>(length + 1), &again)));
        EXPECT_EQ(again, length);
        EXPECT_EQ(s16(buffer.data()).size(), static_cast<std::size_t>(length));
        SQLSMALLINT bytes = -1;
        ASSERT_EQ(list.getDiagField(1, SQL_DIAG_MESSAGE_TEXT, nullptr, 0, &bytes), SQL_SUCCESS);
        EXPECT_GT(bytes, 0);
        // An odd byte count would split a UTF-16 unit, so the cap has to act on whole units here
        // too.
        EXPECT_EQ(bytes % 2, 0);
    }
}

TEST_F(Diagnostics, TheOutOfMemoryRecordComesFirst)
{
    BaseErrorListScope scope(alone);
    basePostError(BASE_ERR_NOT_IMPLEMENTED, 0);
    voPostOutOfMemory();
    // Posting it again adds nothing: together with the earlier error the count is 2, not 3.
    // Although posted later, the out-of-memory record is read as record 1 and moves the other to
    // 2.
    voPostOutOfMemory();
    SQLINTEGER number = 0;
    EXPECT_EQ(alone.getDiagField(0, SQL_DIAG_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(number, 2);
    EXPECT_EQ(state(alone, 1), u"HY001");
    EXPECT_EQ(state(alone, 2), u"HYC00");
    SQLINTEGER native = 0;
    EXPECT_EQ(alone.getDiagRec(1, nullptr, &native, nullptr, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(native, VO_MSG_OUT_OF_MEMORY);
    EXPECT_EQ(message(alone, 1, 512), u"[Wendrel][ODBC Adaptive Server Enterprise driver]Out Of Memory");
    EXPECT_EQ(alone.getDiagRec(3, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);

    // A record that cannot be made leaves the mark on a fresh list.
    BaseErrorList fresh;
    BaseErrorListScope inner(fresh);
    // The hook makes the allocations fail while the error is posted. It is removed before the
    // checks, which may need memory themselves.
    ramSetFailHook([](std::size_t) { return true; });
    VoError* e = basePostError(BASE_ERR_NOT_IMPLEMENTED, 0);
    ramSetFailHook(nullptr);
    // The caller gets the shared fallback record, not a null pointer, so code that chains calls on
    // the result still has an object to work on. The list shows the failure as one out-of-memory
    // record.
    EXPECT_EQ(e, baseFallbackError());
    EXPECT_EQ(fresh.recordCount(), 1u);
    EXPECT_EQ(state(fresh, 1), u"HY001");
}

TEST_F(Diagnostics, RecordsAndTheirNumbers)
{
    // Records are numbered from 1. Asking for record 0 is an error of the caller, while a number
    // past the end just means no more data.
    EXPECT_EQ(alone.getDiagRec(0, nullptr, nullptr, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(alone.getDiagRec(1, nullptr, nullptr, nullptr, 0, nullptr), SQL_NO_DATA);
    BaseErrorListScope scope(alone);
    // By error index alone: native 0. By message number without an index:
    // the message number stands as native code, the state is the general one.
    basePostError(BASE_ERR_NOT_IMPLEMENTED, 0);
    // The post function returns the record, so parameters can be chained; they fill the
    // placeholders in the order they are added, first the entry point and then the library.
    voPostError(2734)->addParam("f")->addParam("libz.so");
    basePostServerWarning(2, 5701, "changed database", 3);
    // The two ways of asking can differ: getDiagRec replaces a stored native code of 0 by the
    // message number, as for record 2 with 2734, while SQL_DIAG_NATIVE returns the stored 0.
    struct Case {
        SQLSMALLINT record;
        const char16_t* state;
        SQLINTEGER reported;
        SQLINTEGER stored;
    } cases[] = {{1, u"HYC00", 0, 0}, {2, u"HY000", 2734, 0}, {3, u"01000", 5701, 5701}};
    for (const Case& c : cases) {
        SQLWCHAR s[6];
        SQLINTEGER native = -1;
        ASSERT_EQ(alone.getDiagRec(c.record, s, &native, nullptr, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(s16(s), c.state) << c.record;
        EXPECT_EQ(native, c.reported) << c.record;
        EXPECT_EQ(alone.getDiagField(c.record, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(native, c.stored) << c.record;
    }
    EXPECT_EQ(message(alone, 2, 512),
              u"[Wendrel][ODBC Adaptive Server Enterprise driver]The entry point f was not found in the library libz.so");
}

TEST_F(Diagnostics, HeaderAndRecordFields)
{
    withConnection.rowCount = 7;
    withConnection.cursorRowCount = -1;
    withConnection.setDynamicFunction(6, 0, 0, 0);
    // The row source counts from 0 and the column source does not: row 4 is reported as 5 below,
    // column 3 as 3.
    uint32_t row = 4;
    int16_t column = 3;
    withConnection.rowSource = &row;
    withConnection.columnSource = &column;
    basePostErrorOn(&withConnection, 106, 0);   // IM003
    // The first record keeps its position after the sources are gone, so it is copied when the
    // error is posted. The second, posted without sources, reports -1 for the row. Clearing them
    // also keeps the list from holding addresses of locals past this test.
    withConnection.rowSource = nullptr;
    withConnection.columnSource = nullptr;
    basePostErrorOn(&withConnection, BASE_ERR_NOT_IMPLEMENTED, 0);
    // Set after both errors were posted; the server name field still finds it, because it is read
    // from the connection on request.
    connection.dataSourceName.assign(u"mydsn");

    SQLLEN big = 0;
    SQLINTEGER small = 0;
    SQLSMALLINT bytes = 0;
    SQLWCHAR text[128];
    EXPECT_EQ(withConnection.getDiagField(0, SQL_DIAG_NUMBER, &small, 0, &bytes), SQL_SUCCESS);
    EXPECT_EQ(small, 2);
    // Integer fields ignore the buffer length of 0 and report their own size, 4 bytes here and
    // that of SQLLEN for the row counts.
    EXPECT_EQ(bytes, 4);
    EXPECT_EQ(withConnection.getDiagField(0, SQL_DIAG_ROW_COUNT, &big, 0, &bytes), SQL_SUCCESS);
    EXPECT_EQ(big, 7);
    EXPECT_EQ(bytes, static_cast<SQLSMALLINT>(sizeof(SQLLEN)));
    EXPECT_EQ(withConnection.getDiagField(0, SQL_DIAG_CURSOR_ROW_COUNT, &big, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(big, -1);
    EXPECT_EQ(withConnection.getDiagField(0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text, &bytes), SQL_SUCCESS);
    EXPECT_EQ(s16(text), u"INSERT");
    // Six characters of "INSERT" at two bytes each, without the terminator.
    EXPECT_EQ(bytes, 12);
    EXPECT_EQ(withConnection.getDiagField(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &small, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(small, 50);
    // The SQLSTATE belongs to a record, so asking for it in the header, record 0, is an error.
    EXPECT_EQ(withConnection.getDiagField(0, SQL_DIAG_SQLSTATE, text, sizeof text, nullptr), SQL_ERROR);

    EXPECT_EQ(withConnection.getDiagField(1, SQL_DIAG_ROW_NUMBER, &big, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(big, 5);
    EXPECT_EQ(withConnection.getDiagField(1, SQL_DIAG_COLUMN_NUMBER, &small, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(small, 3);
    EXPECT_EQ(withConnection.getDiagField(2, SQL_DIAG_ROW_NUMBER, &big, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(big, -1);
    // The class origin depends on the state: the ODBC-defined IM003 of record 1 gives "ODBC 3.0",
    // the HYC00 of record 2 gives "ISO 9075".
    struct Case {
        SQLSMALLINT record;
        SQLSMALLINT field;
        const char16_t* value;
    } cases[] = {
        {1, SQL_DIAG_CLASS_ORIGIN, u"ODBC 3.0"},
        {2, SQL_DIAG_CLASS_ORIGIN, u"ISO 9075"},
        {1, SQL_DIAG_SUBCLASS_ORIGIN, u"ISO 9075"},
        {1, SQL_DIAG_CONNECTION_NAME, u"Halvornsen ODBC Own driver"},
        {1, SQL_DIAG_SERVER_NAME, u"mydsn"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(withConnection.getDiagField(c.record, c.field, text, sizeof text, nullptr), SQL_SUCCESS);
        EXPECT_EQ(s16(text), c.value) << c.field;
    }
    // The environment is reached through the connection at reading time, so a record already
    // posted changes its class origin.
    env.odbc2Behaviour = 1;
    withConnection.getDiagField(1, SQL_DIAG_CLASS_ORIGIN, text, sizeof text, nullptr);
    EXPECT_EQ(s16(text), u"ODBC 2.0");

    // Without a connection the names are empty.
    basePostErrorOn(&alone, BASE_ERR_NOT_IMPLEMENTED, 0);
    alone.getDiagField(1, SQL_DIAG_CONNECTION_NAME, text, sizeof text, &bytes);
    EXPECT_EQ(bytes, 0);
    alone.getDiagField(1, SQL_DIAG_SERVER_NAME, text, sizeof text, &bytes);
    EXPECT_EQ(bytes, 0);

    // Header fields asked of a record, and an unknown field number, are errors although record 1
    // exists. The braces give the three values one type for the initializer list.
    for (SQLSMALLINT field : {SQLSMALLINT{SQL_DIAG_RETURNCODE}, SQLSMALLINT{SQL_DIAG_NUMBER}, SQLSMALLINT{4711}})
        EXPECT_EQ(withConnection.getDiagField(1, field, text, sizeof text, nullptr), SQL_ERROR) << field;
    EXPECT_EQ(withConnection.getDiagField(3, SQL_DIAG_SQLSTATE, text, sizeof text, nullptr), SQL_NO_DATA);
    // A negative record number gives no data, like one past the end.
    EXPECT_EQ(withConnection.getDiagField(-1, SQL_DIAG_SQLSTATE, text, sizeof text, nullptr), SQL_NO_DATA);
}

TEST_F(Diagnostics, DynamicFunctionByClassification)
{
    // The call flag outranks the type: type 8 is SELECT CURSOR, but CALL when the flag is set. For
    // types 3 and 9 the positioned flag picks the cursor form. Combinations without an entry, such
    // as 1/2 or type 10, give an empty text and code 0.
    struct Case {
        uint32_t type, subtype, positioned, call;
        const char16_t* text;
        int32_t code;
    } cases[] = {
        {0, 0, 0, 1, u"CALL", 7},
        {8, 0, 0, 1, u"CALL", 7},
        {1, 1, 0, 0, u"ALTER TABLE", 4},
        {1, 2, 0, 0, u"", 0},
        {2, 1, 0, 0, u"CREATE TABLE", 77},
        {2, 2, 0, 0, u"CREATE INDEX", -1},
        {2, 3, 0, 0, u"CREATE VIEW", 84},
        {3, 0, 0, 0, u"DELETE WHERE", 19},
        {3, 0, 1, 0, u"DYNAMIC DELETE CURSOR", 38},
        {4, 1, 0, 0, u"DROP TABLE", 32},
        {4, 2, 0, 0, u"DROP INDEX", -2},
        {4, 3, 0, 0, u"DROP VIEW", 36},
        {5, 0, 0, 0, u"GRANT", 48},
        {6, 0, 0, 0, u"INSERT", 50},
        {7, 0, 0, 0, u"REVOKE", 59},
        {8, 0, 0, 0, u"SELECT CURSOR", 85},
        {9, 0, 0, 0, u"UPDATE WHERE", 82},
        {9, 0, 1, 0, u"DYNAMIC UPDATE CURSOR", 81},
        {10, 0, 0, 0, u"", 0},
    };
    for (const Case& c : cases) {
        // The same list takes all cases in turn, so 1/2 also shows that the ALTER TABLE left by
        // the case before it is replaced.
        alone.setDynamicFunction(c.type, c.subtype, c.positioned, c.call);
        EXPECT_EQ(std::u16string(alone.dynamicFunction), c.text) << c.type << "/" << c.subtype;
        EXPECT_EQ(alone.dynamicFunctionCode, c.code) << c.type << "/" << c.subtype;
    }
    alone.clearDynamicFunction();
    EXPECT_EQ(std::u16string(alone.dynamicFunction), u"");
    EXPECT_EQ(alone.dynamicFunctionCode, 0);
}

TEST_F(Diagnostics, Odbc2States)
{
    // The state 07009 is the one whose result depends on the calling function: S1093 for the
    // parameter functions, S1002 for the column functions, unchanged for SQLExecute. States
    // without an ODBC 2 counterpart in the mapping, such as 08S01, pass through as they are.
    struct Case {
        const char* in;
        uint16_t function;
        const char* out;
    } cases[] = {
        {"01S07", 0, "01004"}, {"42000", 0, "37000"}, {"07002", 0, "S1002"}, {"07005", 0, "24000"},
        {"07008", 0, "S1000"}, {"22007", 0, "22008"}, {"22018", 0, "22005"}, {"HY007", 0, "S1010"},
        {"HY020", 0, "S1011"}, {"HY018", 0, "70100"}, {"HY024", 0, "S1009"}, {"HY000", 0, "S1000"},
        {"HYC00", 0, "S1C00"}, {"42S02", 0, "S0002"}, {"42S22", 0, "S0022"}, {"08S01", 0, "08S01"},
        {"01000", 0, "01000"},
        {"07009", SQL_API_SQLBINDPARAMETER, "S1093"}, {"07009", SQL_API_SQLDESCRIBEPARAM, "S1093"},
        {"07009", SQL_API_SQLBINDCOL, "S1002"}, {"07009", SQL_API_SQLCOLATTRIBUTE, "S1002"},
        {"07009", SQL_API_SQLFETCH, "S1002"}, {"07009", SQL_API_SQLGETDATA, "S1002"},
        {"07009", SQL_API_SQLFETCHSCROLL, "S1002"}, {"07009", SQL_API_SQLEXECUTE, "07009"},
    };
    for (const Case& c : cases) {
        // The mapping takes the function from the list, so it has to be set before the conversion.
        alone.functionNumber = c.function;
        char narrow[6];
        // Six bytes include the terminator. The conversion rewrites the state in place, so each
        // case works on a copy.
        std::memcpy(narrow, c.in, 6);
        baseOdbc2SqlState(&alone, narrow);
        EXPECT_STREQ(narrow, c.out) << c.in << " " << c.function;
        char16_t wide[6];
        for (int i = 0; i < 6; ++i)
            wide[i] = static_cast<unsigned char>(c.in[i]);
        baseOdbc2SqlStateW(&alone, wide);
        // Five units are compared, without the terminator. Narrowing them to char loses nothing
        // because states are plain ASCII.
        EXPECT_EQ(std::string(wide, wide + 5), std::string(c.out)) << c.in;
    }
}

TEST_F(Diagnostics, DriverMessagesComeThroughTheConnection)
{
    // The connection is asked for text 1302 first, so the fixture's table supplies it and "x"
    // replaces %s1.
    basePostErrorOn(&withConnection, BASE_ERR_GENERAL, 1302)->addParam("x");
    basePostErrorOn(&alone, BASE_ERR_GENERAL, 1302);
    EXPECT_EQ(message(withConnection, 1, 512), u"[Wendrel][ODBC Own driver]Driver text x");
    // Without a connection the resource library's text of the number.
    char16_t expected[512];
    // Requires a text in the library; with an empty one the comparison below would prove little.
    ASSERT_GT(baseResourceString(1302, expected, 512), 0);
    EXPECT_EQ(message(alone, 1, 512), u"[Wendrel][ODBC Adaptive Server Enterprise driver]" + std::u16string(expected));
}

TEST_F(Diagnostics, DeferredWarningsArriveAtTheNextCall)
{
    alone.deferWarning(2, 0);
    EXPECT_EQ(alone.deferredCount(), 1u);
    // Clears the records through the base class and leaves the deferred warning waiting, as the
    // next beginCall shows.
    alone.VoErrorList::clear();
    EXPECT_EQ(alone.recordCount(), 0u);
    // Makes the list current and moves the waiting warning into the records, which is why the
    // deferred count falls to 0 as the record count rises to 1.
    alone.beginCall(SQL_API_SQLEXECUTE);
    EXPECT_EQ(VoErrorList::current(), &alone);
    EXPECT_EQ(alone.deferredCount(), 0u);
    EXPECT_EQ(alone.recordCount(), 1u);
    // A record in the list turns SQL_SUCCESS into SQL_SUCCESS_WITH_INFO. The call also takes the
    // list off again, so each beginCall needs its endCall.
    EXPECT_EQ(alone.endCall(SQL_SUCCESS), SQL_SUCCESS_WITH_INFO);
    EXPECT_NE(VoErrorList::current(), &alone);
    alone.beginCall(SQL_API_SQLEXECUTE);
    // beginCall drops the records of the previous call, and the deferred warning does not come a
    // second time.
    EXPECT_EQ(alone.recordCount(), 0u);
    EXPECT_EQ(alone.endCall(SQL_SUCCESS), SQL_SUCCESS);
}

TEST_F(Diagnostics, TheExitSortsAndTheScopeNeverPushesTwice)
{
    alone.beginCall(SQL_API_SQLEXECUTE);
    {
        // The list is already current through beginCall. The scope must notice this and leave it
        // current at its end, or later posts in the same call would miss the list.
        BaseErrorListScope again(alone);
        basePostWarning(2, 0);                    // 01000
        basePostError(BASE_ERR_NOT_IMPLEMENTED, 0);
        basePostError(27, 0);                     // 08S01
    }
    EXPECT_EQ(VoErrorList::current(), &alone);
    // Sorting happens here: the records were posted as 01000, HYC00, 08S01 and are read below in
    // the reverse order, the most serious first. SQL_ERROR itself is passed through.
    EXPECT_EQ(alone.endCall(SQL_ERROR), SQL_ERROR);
    EXPECT_EQ(VoErrorList::current(), nullptr);
    EXPECT_EQ(state(alone, 1), u"08S01");
    EXPECT_EQ(state(alone, 2), u"HYC00");
    EXPECT_EQ(state(alone, 3), u"01000");
    EXPECT_TRUE(alone.hasErrorIndex(27));
    // Index 2 was posted as a warning, and the search does not count it.
    EXPECT_FALSE(alone.hasErrorIndex(2));

    // The caller owns the returned buffer and frees it with ramFree, so the text is copied first.
    // Three messages give two line breaks, as breaks stand between messages and not after the
    // last. The call also empties the list.
    char16_t* all = alone.allMessagesText();
    ASSERT_NE(all, nullptr);
    std::u16string text(all);
    ramFree(all);
    EXPECT_EQ(text.find(u"[Wendrel][ODBC Adaptive Server Enterprise driver]Communication link failure\n"), 0u);
    EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 2);
    EXPECT_EQ(alone.recordCount(), 0u);
}

// Stands in for the screen and copies what it is given, so the test can look at it after the call
// has returned.
class CapturingHost : public VoDialogHost {
public:
    intptr_t dialogBox(VoWindow, uint32_t, VoDialogProc, intptr_t) override { return -1; }
    int messageBox(VoWindow owner, const char16_t* t, const char16_t* title, uint32_t f) override
    {
        shownOwner = owner;
        text = t;
        caption = title;
        flags = f;
        return 1;
    }
    VoWindow shownOwner = nullptr;
    std::u16string text;
    std::u16string caption;
    uint32_t flags = 0;
};

TEST_F(Diagnostics, TheMessageBoxShowsEveryRecordAndEmptiesTheList)
{
    CapturingHost host;
    // The host is a local object registered globally, so it has to be taken out again before the
    // test ends.
    voSetDialogHost(&host);
    basePostErrorOn(&alone, BASE_ERR_NOT_IMPLEMENTED, 0);
    basePostErrorOn(&alone, BASE_ERR_GENERAL, 0);
    // Just an address to serve as the window handle; the test checks that it arrives unchanged.
    int owner = 0;
    alone.showMessageBox(&owner);
    voSetDialogHost(nullptr);
    EXPECT_EQ(host.shownOwner, &owner);
    EXPECT_EQ(host.caption, u"Diagnostics");
    EXPECT_EQ(host.flags, 0x2030u);
    EXPECT_EQ(host.text, u"[Wendrel][ODBC Adaptive Server Enterprise driver]Optional feature not implemented\n"
                         u"[Wendrel][ODBC Adaptive Server Enterprise driver]General error");
    EXPECT_EQ(alone.recordCount(), 0u);
}

} // namespace
