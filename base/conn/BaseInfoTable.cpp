// SQLGetInfo from the chained information tables: the default table as
// data, the lookup, the computed items and fix-ups, the cursor capability
// masks read after login, and SQLGetFunctions.
#include "base/conn/BaseInfoTable.h"
#include "base/conn/BasePool.h"
#include "base/diag/BaseResource.h"
#include "base/conn/BaseStubConnection.h"
#include "base/baseconn.h"
#include "base/basestmt.h"

#include <cstring>

namespace {

// Shorthands for the rows below. The number rows carry a null pointer, TXT carries its literal
// with number 0, and MSG keeps a message number in the number field, which is turned into text
// when the item is asked. N32 and M32 differ in kind, yet both reach the application as 32-bit
// values.
#define N16(t, v) {t, v, BASE_INFO_U16, nullptr}
#define N32(t, v) {t, v, BASE_INFO_U32, nullptr}
#define M32(t, v) {t, v, BASE_INFO_MASK, nullptr}
#define TXT(t, s) {t, 0, BASE_INFO_TEXT, s}
#define MSG(t, m) {t, m, BASE_INFO_MESSAGE, nullptr}

// Sorted by information type.
const BaseInfoRow kDefaultRows[] = {
    N16(SQL_MAX_DRIVER_CONNECTIONS, 0), N16(SQL_MAX_CONCURRENT_ACTIVITIES, 0), TXT(SQL_DRIVER_VER, u"01.00.0000"),
    N32(SQL_FETCH_DIRECTION, 1), N16(SQL_ODBC_API_CONFORMANCE, 1), TXT(SQL_ROW_UPDATES, u"N"),
    N16(SQL_ODBC_SAG_CLI_CONFORMANCE, 1), TXT(SQL_SERVER_NAME, u""), TXT(SQL_SEARCH_PATTERN_ESCAPE, u"\\"),
    N16(SQL_ODBC_SQL_CONFORMANCE, 0), MSG(SQL_DBMS_NAME, 20101), TXT(SQL_ACCESSIBLE_TABLES, u"N"),
    TXT(SQL_ACCESSIBLE_PROCEDURES, u"N"), TXT(SQL_PROCEDURES, u"Y"), N16(SQL_CONCAT_NULL_BEHAVIOR, 1),
    N16(SQL_CURSOR_COMMIT_BEHAVIOR, 2), N16(SQL_CURSOR_ROLLBACK_BEHAVIOR, 2),
    TXT(SQL_DATA_SOURCE_READ_ONLY, u"N"), TXT(SQL_EXPRESSIONS_IN_ORDERBY, u"N"), N16(SQL_IDENTIFIER_CASE, 1),
    TXT(SQL_IDENTIFIER_QUOTE_CHAR, u" "), N16(SQL_MAX_CURSOR_NAME_LEN, 18), N16(SQL_MAX_SCHEMA_NAME_LEN, 0),
    N16(SQL_MAX_PROCEDURE_NAME_LEN, 0), N16(SQL_MAX_CATALOG_NAME_LEN, 0), TXT(SQL_MULT_RESULT_SETS, u"N"),
    TXT(SQL_MULTIPLE_ACTIVE_TXN, u"Y"), TXT(SQL_OUTER_JOINS, u"Y"), MSG(SQL_SCHEMA_TERM, 20102),
    MSG(SQL_PROCEDURE_TERM, 20105), TXT(SQL_CATALOG_NAME_SEPARATOR, u"."), MSG(SQL_CATALOG_TERM, 20104),
    N32(SQL_SCROLL_CONCURRENCY, 9), N32(SQL_SCROLL_OPTIONS, 1), MSG(SQL_TABLE_TERM, 20106),
    N16(SQL_TXN_CAPABLE, 1), M32(SQL_CONVERT_FUNCTIONS, 0), M32(SQL_CONVERT_BIGINT, 0),
    M32(SQL_CONVERT_BINARY, 0), M32(SQL_CONVERT_BIT, 0), M32(SQL_CONVERT_CHAR, 0), M32(SQL_CONVERT_DATE, 0),
    M32(SQL_CONVERT_DECIMAL, 0), M32(SQL_CONVERT_DOUBLE, 0), M32(SQL_CONVERT_FLOAT, 0),
    M32(SQL_CONVERT_INTEGER, 0), M32(SQL_CONVERT_LONGVARCHAR, 0), M32(SQL_CONVERT_NUMERIC, 0),
    M32(SQL_CONVERT_REAL, 0), M32(SQL_CONVERT_SMALLINT, 0), M32(SQL_CONVERT_TIME, 0),
    M32(SQL_CONVERT_TIMESTAMP, 0), M32(SQL_CONVERT_TINYINT, 0), M32(SQL_CONVERT_VARBINARY, 0),
    M32(SQL_CONVERT_VARCHAR, 0), M32(SQL_CONVERT_LONGVARBINARY, 0), TXT(SQL_INTEGRITY, u"N"),
    N16(SQL_CORRELATION_NAME, 2), N16(SQL_NON_NULLABLE_COLUMNS, 1), TXT(SQL_DRIVER_ODBC_VER, u"03.52"),
    M32(SQL_LOCK_TYPES, 0), N32(SQL_POSITIONED_STATEMENTS, 7), N32(SQL_GETDATA_EXTENSIONS, 0xB),
    M32(SQL_BOOKMARK_PERSISTENCE, 0), M32(SQL_STATIC_SENSITIVITY, 0), N16(SQL_FILE_USAGE, 0),
    N16(SQL_NULL_COLLATION, 1), N32(SQL_ALTER_TABLE, 1), TXT(SQL_COLUMN_ALIAS, u"N"), N16(SQL_GROUP_BY, 2),
    TXT(SQL_KEYWORDS, u""), TXT(SQL_ORDER_BY_COLUMNS_IN_SELECT, u"Y"), N32(SQL_SCHEMA_USAGE, 0x1F),
    N32(SQL_CATALOG_USAGE, 1), N16(SQL_QUOTED_IDENTIFIER_CASE, 3), TXT(SQL_SPECIAL_CHARACTERS, u""),
    N32(SQL_SUBQUERIES, 0x1F), N32(SQL_UNION, 3), N16(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
    N16(SQL_MAX_COLUMNS_IN_INDEX, 0), N16(SQL_MAX_COLUMNS_IN_ORDER_BY, 0), N16(SQL_MAX_COLUMNS_IN_SELECT, 0),
    N16(SQL_MAX_COLUMNS_IN_TABLE, 0), M32(SQL_MAX_INDEX_SIZE, 0), TXT(SQL_MAX_ROW_SIZE_INCLUDES_LONG, u"N"),
    M32(SQL_MAX_ROW_SIZE, 0), M32(SQL_MAX_STATEMENT_LEN, 0), N16(SQL_MAX_TABLES_IN_SELECT, 0),
    M32(SQL_MAX_CHAR_LITERAL_LEN, 0), M32(SQL_TIMEDATE_ADD_INTERVALS, 0), M32(SQL_TIMEDATE_DIFF_INTERVALS, 0),
    TXT(SQL_NEED_LONG_DATA_LEN, u"Y"), M32(SQL_MAX_BINARY_LITERAL_LEN, 0), TXT(SQL_LIKE_ESCAPE_CLAUSE, u"N"),
    N16(SQL_CATALOG_LOCATION, 1), N32(SQL_OJ_CAPABILITIES, 0x29), N16(SQL_ACTIVE_ENVIRONMENTS, 0),
    M32(SQL_ALTER_DOMAIN, 0), N32(SQL_SQL_CONFORMANCE, 1), M32(SQL_DATETIME_LITERALS, 0),
    M32(SQL_BATCH_ROW_COUNT, 0), M32(SQL_BATCH_SUPPORT, 0), M32(SQL_CONVERT_WCHAR, 0),
    M32(SQL_CONVERT_INTERVAL_DAY_TIME, 0), M32(SQL_CONVERT_INTERVAL_YEAR_MONTH, 0),
    M32(SQL_CONVERT_WLONGVARCHAR, 0), M32(SQL_CONVERT_WVARCHAR, 0), M32(SQL_CREATE_ASSERTION, 0),
    M32(SQL_CREATE_CHARACTER_SET, 0), M32(SQL_CREATE_COLLATION, 0), M32(SQL_CREATE_DOMAIN, 0),
    M32(SQL_CREATE_SCHEMA, 0), M32(SQL_CREATE_TABLE, 0), M32(SQL_CREATE_TRANSLATION, 0),
    N32(SQL_CREATE_VIEW, 1), M32(SQL_DROP_ASSERTION, 0), M32(SQL_DROP_CHARACTER_SET, 0),
    M32(SQL_DROP_COLLATION, 0), M32(SQL_DROP_DOMAIN, 0), M32(SQL_DROP_SCHEMA, 0), N32(SQL_DROP_TABLE, 1),
    M32(SQL_DROP_TRANSLATION, 0), N32(SQL_DROP_VIEW, 1), M32(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0),
    M32(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0), N32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 1),
    N32(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, 0x880), N32(SQL_INDEX_KEYWORDS, 3),
    M32(SQL_INFO_SCHEMA_VIEWS, 0), M32(SQL_KEYSET_CURSOR_ATTRIBUTES1, 0), M32(SQL_KEYSET_CURSOR_ATTRIBUTES2, 0),
    N32(SQL_ODBC_INTERFACE_CONFORMANCE, 1), N32(SQL_PARAM_ARRAY_ROW_COUNTS, 2),
    N32(SQL_PARAM_ARRAY_SELECTS, SQL_PAS_BATCH), M32(SQL_SQL92_DATETIME_FUNCTIONS, 0),
    M32(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0), M32(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0),
    M32(SQL_SQL92_GRANT, 0), M32(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0), M32(SQL_SQL92_PREDICATES, 0),
    M32(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 0), M32(SQL_SQL92_REVOKE, 0),
    M32(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 0), M32(SQL_SQL92_STRING_FUNCTIONS, 0),
    M32(SQL_SQL92_VALUE_EXPRESSIONS, 0), N32(SQL_STANDARD_CLI_CONFORMANCE, 3),
    M32(SQL_STATIC_CURSOR_ATTRIBUTES1, 0), M32(SQL_STATIC_CURSOR_ATTRIBUTES2, 0),
    N32(SQL_AGGREGATE_FUNCTIONS, 0x40), N32(SQL_DDL_INDEX, 3), N32(SQL_INSERT_STATEMENT, 7),
    TXT(1012, u""), TXT(1013, u""), TXT(1014, u""), TXT(1015, u""), TXT(1016, u"_0123456789"), TXT(1018, u""),
    TXT(1019, u"_0123456789"), N32(1020, 0), N16(1021, 65535), N32(1022, 0), TXT(1023, u"FOR UPDATE OF"),
    N32(1025, 0), N32(1026, 0), TXT(1027, u""), TXT(SQL_XOPEN_CLI_YEAR, u"1995"),
    N32(SQL_CURSOR_SENSITIVITY, 1), TXT(SQL_DESCRIBE_PARAMETER, u"N"), TXT(SQL_COLLATION_SEQ, u""),
    N16(SQL_MAX_IDENTIFIER_LEN, 0), N32(SQL_ASYNC_MODE, 0), M32(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0),
};

#undef N16
#undef N32
#undef M32
#undef TXT
#undef MSG

// Derived from the array, so a new row is counted by itself; it must still go in at its sorted
// place, or the binary search can miss it and its neighbours.
constexpr uint16_t kDefaultCount = sizeof kDefaultRows / sizeof kDefaultRows[0];

// Null until a driver registers its table; baseLookupInfo then starts at the default table.
const BaseInfoTable* g_driverTable = nullptr;

} // namespace

// The end of every lookup chain. Its parent is null, and baseLookupInfo recognises it by its
// address rather than by that null.
const BaseInfoTable baseDefaultInfoTable = {kDefaultCount, nullptr, kDefaultRows};

void baseSetDriverInfoTable(const BaseInfoTable* table)
{
    // The pointer is stored, not the rows, so the table and its parents must stay alive for as
    // long as items are looked up.
    g_driverTable = table;
}

const BaseInfoTable* baseDriverInfoTable()
{
    // May be null. baseLookupInfo takes that as the default table, while the
    // SQL_SCROLL_CONCURRENCY branch of baseGetInfoValue has to test it before searching.
    return g_driverTable;
}

namespace {

// Binary search of one table's rows; false when the type is not there.
bool searchRows(const BaseInfoTable* table, uint16_t type, BaseInfoValue* value, uint32_t* kind)
{
    // The bounds are signed because high can reach -1: with an empty table at the start, and with
    // a type below the first row after the last step. An unsigned high would wrap and read outside
    // the rows.
    int low = 0;
    int high = static_cast<int>(table->count) - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        const BaseInfoRow& row = table->rows[mid];
        if (row.type == type) {
            // The pointer is handed out as the table holds it, so a text found here belongs to the
            // table and must not be freed.
            value->number = row.number;
            value->pointer = row.pointer;
            *kind = row.kind;
            return true;
        }
        if (row.type < type)
            low = mid + 1;
        else
            high = mid - 1;
    }
    // A miss leaves value and kind as they were, so the caller has to set them itself.
    return false;
}

} // namespace

// Walks from the given table through its parents to the default table and stops at the first
// match, so a driver's row hides one of the same type further along. A table without a parent
// still falls back: for a type it lacks, hop 0 searches it, hop 1 searches the default table, and
// the walk ends.
void baseLookupInfo(const BaseInfoTable* table, uint16_t type, BaseInfoValue* value, uint32_t* kind)
{
    if (table == nullptr)
        table = &baseDefaultInfoTable;
    // The hop limit keeps a chain that loops back on itself from hanging.
    for (int hops = 0; table != nullptr && hops < 64; ++hops) {
        if (searchRows(table, type, value, kind))
            return;
        // The default table's null parent would otherwise be replaced by the default table again,
        // and a missing type would search it until the hop limit.
        if (table == &baseDefaultInfoTable)
            break;
        table = table->parent != nullptr ? table->parent : &baseDefaultInfoTable;
    }
    // A miss is reported through the kind alone; the number and pointer are cleared so that no
    // caller reads values left over from before.
    value->number = 0;
    value->pointer = nullptr;
    *kind = BASE_INFO_ABSENT;
}

// ---------------------------------------------------------------------------
// The core on a connection.

namespace {

constexpr uint16_t kInfoThreadModel = 1028;
constexpr uint16_t kWarnTruncated = 4;
// With this connection flag the driver answers every item that computedBefore did not, and neither
// the tables nor fixUpValue are used.
constexpr uint32_t kFlagDriverAnswersAll = 1u << 26;
// With this flag the maximum catalog name length is 254 whatever the tables hold, unless
// BASE_WA_NO_CATALOGS turns it to 0 afterwards.
constexpr uint32_t kFlagCatalog254 = 1u << 8;
constexpr uint32_t kFlag2ClientCursor = 1u << 22;
// Tested in the static mask. baseCursorMaskFromAttributes does not produce this bit; it comes in
// with the 0xff0000 that baseBuildCursorMasks stores for a connection without static cursors of
// its own.
constexpr uint32_t kMaskClientCursor = 0x800000u;
// The same bit as the last column of the SQL_CA1_BOOKMARK row in kMaskBits; the two must change
// together.
constexpr uint32_t kEmulatedBookmark = 0x400000u;

void setNumber(BaseInfoValue* value, uint32_t* kind, uint32_t k, uint32_t n)
{
    // Both setters write all three outputs, so a number answer has no stale pointer and a text
    // answer no stale number.
    value->number = n;
    value->pointer = nullptr;
    *kind = k;
}

void setText(BaseInfoValue* value, uint32_t* kind, const char16_t* text)
{
    // The text is not copied. A caller that passes allocated memory must also set its allocated
    // flag, or nobody frees it.
    value->number = 0;
    value->pointer = text;
    *kind = BASE_INFO_TEXT;
}

// A number item answered by the core; 0 when it cannot be read.
uint32_t numberItem(BaseConnection* c, uint16_t type)
{
    // Goes through baseGetInfoValue again, so driver tables, flags and workarounds count here too.
    // The items computedBefore asks for this way are not cases of computedBefore themselves, which
    // ends the recursion after one step; a new case must keep to that.
    BaseInfoValue v;
    uint32_t kind = 0;
    bool allocated = false;
    if (baseGetInfoValue(c, type, &v, &kind, &allocated) != VO_OK)
        return 0;
    // The answer may be a text although a number was wanted, and its memory still has to go back.
    if (allocated)
        ramFree(const_cast<void*>(v.pointer));
    // Relies on the three number kinds having the lowest values. Any other kind reads as 0, which
    // computedBefore takes as a missing feature.
    return kind <= BASE_INFO_MASK ? v.number : 0;
}

// The first unit of a text item (0 for empty), and whether it is exactly
// one unit long.
char16_t firstUnitOfItem(BaseConnection* c, uint16_t type, bool* single)
{
    BaseInfoValue v;
    uint32_t kind = 0;
    bool allocated = false;
    *single = false;
    if (baseGetInfoValue(c, type, &v, &kind, &allocated) != VO_OK)
        return 0;
    char16_t first = 0;
    if (kind == BASE_INFO_TEXT && v.pointer != nullptr) {
        // Both units are read before the text is freed, and the second only when the first is not
        // the terminator, so an empty text is not read past its end.
        auto* t = static_cast<const char16_t*>(v.pointer);
        first = t[0];
        *single = first != 0 && t[1] == 0;
    }
    if (allocated)
        ramFree(const_cast<void*>(v.pointer));
    return first;
}

// Turns the cursor masks into SQL_POS_OPERATIONS. Each pair holds the bit for an operation the
// driver has and, 16 places higher, the bit for one that is emulated, so either makes the
// operation available. A mask of 0x770008 claims all five operations; after the read-only filter
// it is 0x400008, and SQL_POS_POSITION alone remains.
uint32_t posOperations(const uint32_t* masks)
{
    static const uint32_t kBits[][2] = {{0x10001, SQL_POS_UPDATE}, {0x20002, SQL_POS_DELETE},
                                        {0x40004, SQL_POS_REFRESH}, {0x80008, SQL_POS_POSITION},
                                        {0x100010, SQL_POS_ADD}};
    uint32_t out = 0;
    for (int m : {BASE_MASK_DYNAMIC, BASE_MASK_KEYSET, BASE_MASK_STATIC})
        if (masks[m] != 0)
            for (const auto& b : kBits)
                if ((masks[m] & b[0]) != 0)
                    out |= b[1];
    // The forward-only mask counts for additions alone, since baseBuildCursorMasks gives it no
    // update, delete, refresh or position bits.
    if ((masks[BASE_MASK_FORWARD] & 0x100010u) != 0)
        out |= SQL_POS_ADD;
    return out;
}

// Turns the scrollable masks into SQL_LOCK_TYPES. "No change" has a driver bit and an emulated
// one, 0x20 and 0x200000. The exclusive and unlock bits are copied unchanged from the driver's
// attributes, so they have no emulated partner.
uint32_t lockTypes(const uint32_t* masks)
{
    uint32_t out = 0;
    for (int m : {BASE_MASK_DYNAMIC, BASE_MASK_KEYSET, BASE_MASK_STATIC}) {
        if ((masks[m] & 0x200020u) != 0)
            out |= SQL_LCK_NO_CHANGE;
        if ((masks[m] & 0x80u) != 0)
            out |= SQL_LCK_EXCLUSIVE;
        if ((masks[m] & 0x100u) != 0)
            out |= SQL_LCK_UNLOCK;
    }
    return out;
}

// Items answered before any table; true when answered.
bool computedBefore(BaseConnection* c, uint16_t type, BaseInfoValue* value, uint32_t* kind)
{
    // These cases run before the test of kFlagDriverAnswersAll, so they override even a driver
    // that answers everything. Returning false hands the item on to the driver or the tables.
    switch (type) {
    case kInfoThreadModel:
        setNumber(value, kind, BASE_INFO_U16, c->threadModel);
        return true;
    case SQL_CATALOG_NAME:
        // Derived from the length so the two answers agree: a driver without catalogs, or one
        // under BASE_WA_NO_CATALOGS, reports length 0 and therefore "N".
        setText(value, kind, numberItem(c, SQL_MAX_CATALOG_NAME_LEN) != 0 ? u"Y" : u"N");
        return true;
    case SQL_DATA_SOURCE_NAME:
        // The text is the connection's own string, so allocated stays false and the pointer is
        // good only while that string is unchanged.
        setText(value, kind, c->dataSourceName.length() != 0 ? c->dataSourceName.terminated() : u"");
        return true;
    case SQL_DATABASE_NAME:
        // The empty name is given when the workaround is set and the connection has no catalogs.
        // In every other case the item goes on, and if no table holds it resolveKind answers with
        // the connection's database name.
        if ((c->workarounds & BASE_WA_NO_DATABASE_NAME) == 0 || numberItem(c, SQL_MAX_CATALOG_NAME_LEN) != 0)
            return false;
        setText(value, kind, u"");
        return true;
    case SQL_ACCESSIBLE_PROCEDURES:
    case SQL_PROCEDURES:
    case SQL_PROCEDURE_TERM:
        // A procedure name length of 0 is read as "no procedures". The "Y" for SQL_PROCEDURES in
        // the default table therefore shows up only when the length is not 0, which the default
        // row does not provide.
        if (numberItem(c, SQL_MAX_PROCEDURE_NAME_LEN) != 0)
            return false;
        setText(value, kind, type == SQL_PROCEDURE_TERM ? u"" : u"N");
        return true;
    case SQL_SCHEMA_TERM:
    case SQL_SCHEMA_USAGE:
        if (numberItem(c, SQL_MAX_SCHEMA_NAME_LEN) != 0)
            return false;
        // The term is a text and the usage a 32-bit mask; the kind set here decides how many bytes
        // the application's buffer receives.
        if (type == SQL_SCHEMA_TERM)
            setText(value, kind, u"");
        else
            setNumber(value, kind, BASE_INFO_U32, 0);
        return true;
    case SQL_CATALOG_NAME_SEPARATOR:
    case SQL_CATALOG_TERM:
    case SQL_CATALOG_USAGE:
    case SQL_CATALOG_LOCATION:
        if (numberItem(c, SQL_MAX_CATALOG_NAME_LEN) != 0)
            return false;
        // Without catalogs the four items are all empty, but in three shapes: a 32-bit zero, a
        // 16-bit zero and an empty text. Giving the location the wrong width would write two bytes
        // too many.
        if (type == SQL_CATALOG_USAGE)
            setNumber(value, kind, BASE_INFO_U32, 0);
        else if (type == SQL_CATALOG_LOCATION)
            setNumber(value, kind, BASE_INFO_U16, 0);
        else
            setText(value, kind, u"");
        return true;
    case SQL_QUOTED_IDENTIFIER_CASE: {
        bool single = false;
        // In ODBC a quote character of one blank means that quoted identifiers are not supported,
        // so their case has no meaning and 0 is answered. An empty text or a longer one is not
        // taken as that sign and goes on to the tables.
        if (firstUnitOfItem(c, SQL_IDENTIFIER_QUOTE_CHAR, &single) != u' ' || !single)
            return false;
        setNumber(value, kind, BASE_INFO_U16, 0);
        return true;
    }
    case SQL_OJ_CAPABILITIES: {
        bool single = false;
        // Exactly "N" rules out every outer join capability. Any other text lets the table's mask
        // stand, 0x29 by default.
        if (firstUnitOfItem(c, SQL_OUTER_JOINS, &single) != u'N' || !single)
            return false;
        setNumber(value, kind, BASE_INFO_U32, 0);
        return true;
    }
    case SQL_LOCK_TYPES:
        // Comes from the masks that baseBuildCursorMasks stores, so it follows the read-only
        // filter; the zero row in the default table is not reached on a connection.
        setNumber(value, kind, BASE_INFO_U32, lockTypes(c->cursorMasks));
        return true;
    case SQL_POS_OPERATIONS:
        setNumber(value, kind, BASE_INFO_U32, posOperations(c->cursorMasks));
        return true;
    default:
        return false;
    }
}

// A new UTF-16 copy of n units (ramFree); null after posting.
char16_t* copyText(const char16_t* text, std::size_t n)
{
    // One unit more than the text for the terminator, so n = 0 still gives a valid empty string.
    auto* out = static_cast<char16_t*>(ramAlloc((n + 1) * sizeof(char16_t)));
    if (out == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    if (n != 0)
        std::memcpy(out, text, n * sizeof(char16_t));
    out[n] = 0;
    return out;
}

// Kind 7: the narrow texts of the list joined into one UTF-16 text.
char16_t* joinList(const char* const* list)
{
    // The first pass adds up the bytes and the second widens them one byte to one unit, so the
    // count fits exactly. A null list gives an empty text, and nothing is put between the parts.
    std::size_t n = 0;
    for (const char* const* p = list; p != nullptr && *p != nullptr; ++p)
        n += std::strlen(*p);
    auto* out = static_cast<char16_t*>(ramAlloc((n + 1) * sizeof(char16_t)));
    if (out == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    std::size_t at = 0;
    // The cast to unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would be
    // extended to 0xFFE9.
    for (const char* const* p = list; p != nullptr && *p != nullptr; ++p)
        for (const char* s = *p; *s != 0; ++s)
            out[at++] = static_cast<unsigned char>(*s);
    out[at] = 0;
    return out;
}

// Lets the driver fill in value and kind. A text it returns is marked as allocated, so callers
// release it with ramFree, and the driver's hook must return memory that fits that.
VoStatus askDriver(BaseConnection* c, uint16_t type, BaseInfoValue* value, uint32_t* kind, bool* allocated)
{
    if (c->driverGetInfo(type, value, kind) != VO_OK)
        return VO_FAIL;
    if (*kind == BASE_INFO_TEXT && allocated != nullptr)
        *allocated = true;
    return VO_OK;
}

// Turns the looked-up kinds 4, 5, 6 and 7 into an answer.
VoStatus resolveKind(BaseConnection* c, uint16_t type, BaseInfoValue* value, uint32_t* kind, bool* allocated)
{
    // Number and text kinds pass through the default case untouched, and a table's text keeps
    // belonging to the table. The other kinds are replaced by an answer, with allocated set where
    // the text is new memory.
    switch (*kind) {
    case BASE_INFO_LIST: {
        char16_t* text = joinList(static_cast<const char* const*>(value->pointer));
        if (text == nullptr)
            return VO_FAIL;
        setText(value, kind, text);
        *allocated = true;
        return VO_OK;
    }
    case BASE_INFO_DRIVER:
        // The kind the driver puts in place is final; it is not resolved a second time.
        return askDriver(c, type, value, kind, allocated);
    case BASE_INFO_MESSAGE: {
        char16_t buffer[256] = {};
        if (c->driverMessageW(value->number, buffer) != VO_OK)
            return VO_FAIL;
        std::size_t n = 0;
        // At most 255 units are taken, so the scan ends inside the buffer even if the driver
        // filled it without a terminator.
        while (n < 255 && buffer[n] != 0)
            ++n;
        // The buffer lives on the stack, so the answer has to be a copy that the caller frees.
        char16_t* text = copyText(buffer, n);
        if (text == nullptr)
            return VO_FAIL;
        setText(value, kind, text);
        *allocated = true;
        return VO_OK;
    }
    case BASE_INFO_ABSENT:
        if (type == SQL_DATABASE_NAME) {
            // Reached when no table holds the item, so a driver's own row takes precedence over
            // the name the connection stores.
            setText(value, kind, c->databaseName.length() != 0 ? c->databaseName.terminated() : u"");
            return VO_OK;
        }
        if (type == SQL_USER_NAME) {
            setText(value, kind, c->userId.length() != 0 ? c->userId.terminated() : u"");
            return VO_OK;
        }
        // Item 107 is SQL_MAX_USER_NAME_LEN, a 16-bit number (the cursor
        // masks answer SQL_POS_OPERATIONS, item 79): no limit known unless
        // the driver's table gives one.
        if (type == SQL_MAX_USER_NAME_LEN) {
            setNumber(value, kind, BASE_INFO_U16, 0);
            return VO_OK;
        }
        // An item no table holds is a feature the driver does not offer
        // (HYC00), whatever its number: the Driver Manager hands every
        // number on.
        baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
        return VO_FAIL;
    default:
        return VO_OK;
    }
}

// Corrections that code inside the driver sees as well, because they are part of baseGetInfoValue.
// Answers from computedBefore, and those of a driver that answers everything, do not pass through
// here.
void fixUpValue(BaseConnection* c, uint16_t type, BaseInfoValue* value)
{
    // Runs after the 254 of kFlagCatalog254 was set, so with both settings the length ends as 0
    // and the catalog items are answered as absent.
    if (type == SQL_MAX_CATALOG_NAME_LEN && (c->workarounds & BASE_WA_NO_CATALOGS) != 0)
        value->number = 0;
    // A limit of 0 means "no limit" and becomes 1 for callers inside the driver.
    // fixUpForApplication turns that 1 back into 0 under the same workaround, so the application
    // still reads "no limit".
    if (type == SQL_MAX_DRIVER_CONNECTIONS && (c->workarounds & BASE_WA_CONNECTION_LIMIT_ONE) != 0 && value->number == 0)
        value->number = 1;
    if (type == SQL_SCROLL_OPTIONS && (c->flags2 & kFlag2ClientCursor) != 0)
        value->number |= SQL_SO_STATIC;
    // While the connection has a distributed transaction state, both behaviours are answered as
    // deleting, whatever the driver's table says.
    if ((type == SQL_CURSOR_COMMIT_BEHAVIOR || type == SQL_CURSOR_ROLLBACK_BEHAVIOR) && c->dtcState != BASE_DTC_NONE)
        value->number = SQL_CB_DELETE;
}

} // namespace

// Finds one item for code inside the driver and for SQLGetInfo. The sources are tried in order:
// the computed items, a driver that answers everything, then flags and tables, followed by
// resolveKind and fixUpValue. When allocated comes back true, the caller frees value->pointer with
// ramFree. A failure leaves allocated false, so callers return at once without freeing.
VoStatus baseGetInfoValue(BaseConnection* c, uint16_t type, BaseInfoValue* value, uint32_t* kind,
                          bool* allocated)
{
    bool ignored = false;
    if (allocated == nullptr)
        allocated = &ignored;
    *allocated = false;
    if (computedBefore(c, type, value, kind))
        return VO_OK;
    // Has to stand after computedBefore and before the table lookup; it skips the corrections of
    // fixUpValue too.
    if ((c->flags & kFlagDriverAnswersAll) != 0)
        return askDriver(c, type, value, kind, allocated);
    if (type == SQL_MAX_CATALOG_NAME_LEN && (c->flags & kFlagCatalog254) != 0) {
        setNumber(value, kind, BASE_INFO_U16, 254);
    } else if (type == SQL_SCROLL_CONCURRENCY) {
        // This item is looked up in the driver's own rows alone, not in parents or the default
        // table. Without a row there, read-only and optimistic value concurrency are answered.
        const BaseInfoTable* own = baseDriverInfoTable();
        // searchRows does not touch kind on a miss, so it is set here; a row that itself says
        // absent leads to the same default.
        if (own == nullptr || !searchRows(own, type, value, kind))
            *kind = BASE_INFO_ABSENT;
        if (*kind == BASE_INFO_ABSENT)
            setNumber(value, kind, BASE_INFO_U32, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES);
    } else {
        baseLookupInfo(baseDriverInfoTable(), type, value, kind);
    }
    // The correction below works on numbers, so the kind has to be resolved before it runs.
    if (resolveKind(c, type, value, kind, allocated) != VO_OK)
        return VO_FAIL;
    fixUpValue(c, type, value);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// SQLGetInfo's answer to the application.

namespace {

// A string answer: UTF-16 with a two-byte terminator, lengths in bytes; a
// cut keeps whole units, never splits a surrogate pair, and warns.
SQLRETURN putText(BaseErrorList& list, const char16_t* text, SQLPOINTER value, SQLSMALLINT bufferLength,
                  SQLSMALLINT* stringLength)
{
    std::size_t units = 0;
    while (text != nullptr && text[units] != 0)
        ++units;
    // The length is that of the whole text even when the copy is cut or there is no buffer, so the
    // application can size its next call. It is held at 32767 because SQLSMALLINT cannot carry
    // more: 20000 units are 40000 bytes and would turn negative.
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLSMALLINT>(units * 2 > 32767 ? 32767 : units * 2);
    // Without a buffer this is a question about the length, which is answered without a warning.
    if (value == nullptr)
        return SQL_SUCCESS;
    // Whole units that fit: 7 bytes give 3 units, and 0, 1 or a negative length gives none.
    std::size_t room = bufferLength >= 2 ? static_cast<std::size_t>(bufferLength) / 2 : 0;
    if (room == 0) {
        // One byte cannot hold the two-byte terminator, so a single zero byte is all that is
        // written. The warning is posted even for an empty text, as its terminator did not fit.
        if (bufferLength == 1)
            *static_cast<char*>(value) = 0;
        list.postWarning(kWarnTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    // One unit is kept for the terminator. "ABCD" with 8 bytes has room for 4 units, so "ABC" and
    // the terminator are written; 10 bytes take all four letters.
    std::size_t copy = units < room ? units : room - 1;
    // A last unit between 0xD800 and 0xDBFF is the first half of a pair whose second half was cut,
    // so it is dropped as well.
    if (copy < units && copy > 0 && text[copy - 1] >= 0xD800 && text[copy - 1] <= 0xDBFF)
        --copy;
    auto* out = static_cast<char16_t*>(value);
    if (copy != 0)
        std::memcpy(out, text, copy * sizeof(char16_t));
    out[copy] = 0;
    if (copy < units) {
        list.postWarning(kWarnTruncated);
        return SQL_SUCCESS_WITH_INFO;
    }
    return SQL_SUCCESS;
}

// Writes a number in the width of its kind: 2 bytes for BASE_INFO_U16, 4 for the other kinds. The
// buffer length is not passed in, because SQLGetInfo ignores it for numbers. The copy goes through
// memcpy, so the target need not be aligned.
SQLRETURN putNumber(uint32_t kind, uint32_t number, SQLPOINTER value, SQLSMALLINT* stringLength)
{
    if (kind == BASE_INFO_U16) {
        auto n = static_cast<SQLUSMALLINT>(number);
        if (value != nullptr)
            std::memcpy(value, &n, sizeof n);
        if (stringLength != nullptr)
            *stringLength = sizeof n;
        return SQL_SUCCESS;
    }
    SQLUINTEGER n = number;
    if (value != nullptr)
        std::memcpy(value, &n, sizeof n);
    if (stringLength != nullptr)
        *stringLength = sizeof n;
    return SQL_SUCCESS;
}

// The driver file name without its folder, as UTF-16.
std::size_t fileNameToUtf16(const char* path, char16_t* out, std::size_t units)
{
    if (path == nullptr)
        path = "";
    // "/opt/lib/x.so" gives "x.so", a path without a slash is taken whole, and one that ends in a
    // slash gives an empty name.
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    std::size_t n = 0;
    // units must be at least 1; the last one is kept for the terminator, so 256 units hold a name
    // of up to 255.
    while (name[n] != 0 && n < units - 1) {
        out[n] = static_cast<unsigned char>(name[n]);
        ++n;
    }
    out[n] = 0;
    return n;
}

// The emulated bits of a scrollable mask as attributes-1 bits.
uint32_t emulatedAttributes1(uint32_t mask)
{
    // The same pairs as the first and last columns of kMaskBits, read the other way round; a
    // change in one table has to be made in the other. The driver's own bits need no entry, since
    // the number being corrected already has them.
    static const uint32_t kBits[][2] = {{0x10000, SQL_CA1_POS_UPDATE}, {0x20000, SQL_CA1_POS_DELETE},
                                        {0x40000, SQL_CA1_POS_REFRESH}, {0x80000, SQL_CA1_POS_POSITION},
                                        {0x100000, SQL_CA1_BULK_ADD}, {0x200000, SQL_CA1_LOCK_NO_CHANGE},
                                        {0x400000, SQL_CA1_BOOKMARK}};
    uint32_t out = 0;
    for (const auto& b : kBits)
        if ((mask & b[0]) != 0)
            out |= b[1];
    return out;
}

// The application-side fix-ups of a number answer.
uint32_t fixUpForApplication(BaseConnection* c, uint16_t type, uint32_t n)
{
    // Used by baseAnswerInfo alone, not by baseGetInfoValue. baseBuildCursorMasks reads the same
    // attributes to build the masks, and emulated bits added there would come back looking like
    // features of the driver.
    const uint32_t* masks = c->cursorMasks;
    const int scrollable[] = {BASE_MASK_DYNAMIC, BASE_MASK_KEYSET, BASE_MASK_STATIC};
    switch (type) {
    case SQL_MAX_DRIVER_CONNECTIONS:
        // A pooled connection answers its pool's maximum.
        if (c->pooledMark != 0)
            if (BaseConnPoolManager* pool = basePoolManager(false))
                if (int32_t maximum = pool->maximumOf(c); maximum > 0)
                    n = static_cast<uint32_t>(maximum);
        // Under either workaround a limit of 1 is shown as 0. The test comes after the pool's
        // maximum was put in, so a pool maximum of 1 is shown as 0 too.
        return (c->workarounds & (BASE_WA_ONE_CONNECTION_UNLIMITED | BASE_WA_CONNECTION_LIMIT_ONE)) != 0 && n == 1 ? 0 : n;
    case SQL_MAX_CONCURRENT_ACTIVITIES:
        return (c->workarounds2 & BASE_WA2_NO_ACTIVITY_LIMIT) != 0 ? 0 : n;
    case SQL_FETCH_DIRECTION:
        // One scrollable cursor type with emulated bookmarks is enough to claim fetching by
        // bookmark.
        for (int m : scrollable)
            if ((masks[m] & kEmulatedBookmark) != 0)
                n |= SQL_FD_FETCH_BOOKMARK;
        // With the default row's 1 the client cursor gives 1 | 62 = 63.
        return (c->flags2 & kFlag2ClientCursor) != 0 ? n | 62u : n;
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR:
        // Softens "delete" to "close", including the "delete" that fixUpValue sets during a
        // distributed transaction, because prepared statements survive under this workaround.
        return n == SQL_CB_DELETE && (c->workarounds & BASE_WA_KEEP_PREPARED) != 0 ? SQL_CB_CLOSE : n;
    case SQL_SCROLL_OPTIONS:
        return (c->flags2 & kFlag2ClientCursor) != 0 ? n | SQL_SO_STATIC : n;
    case SQL_BOOKMARK_PERSISTENCE:
        for (int m : scrollable)
            if ((masks[m] & kEmulatedBookmark) != 0)
                n |= 0x50u;
        return n;
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1:
        return n | emulatedAttributes1(masks[BASE_MASK_DYNAMIC]);
    case SQL_KEYSET_CURSOR_ATTRIBUTES1:
        return n | emulatedAttributes1(masks[BASE_MASK_KEYSET]);
    case SQL_STATIC_CURSOR_ATTRIBUTES1:
        // The emulated bits come first, and the client cursor then adds its own; a static mask
        // without kMaskClientCursor gets just the former.
        n |= emulatedAttributes1(masks[BASE_MASK_STATIC]);
        return (masks[BASE_MASK_STATIC] & kMaskClientCursor) != 0 ? n | 0xE007u : n;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1:
        return (masks[BASE_MASK_FORWARD] & 0x100000u) != 0 ? n | SQL_CA1_BULK_ADD : n;
    // The client-side cursor cache offers read-only and value concurrency
    // and an exact row count. Of the simulations it claims the one
    // SQL_ATTR_SIMULATE_CURSOR reports and takes, SQL_SC_NON_UNIQUE. It
    // claims no sensitivity to the cursor's own updates: it keeps the values
    // SQLSetPos wrote, but a positioned UPDATE ... WHERE CURRENT OF changes
    // the table by SQL the cache cannot follow, and a row read again shows
    // the values the query read. Its own deletions, by SQLSetPos or a
    // positioned DELETE, stay holes; its own additions are not in it.
    case SQL_STATIC_CURSOR_ATTRIBUTES2:
        return (masks[BASE_MASK_STATIC] & kMaskClientCursor) != 0
                   ? n | SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_OPT_VALUES_CONCURRENCY | SQL_CA2_CRC_EXACT |
                         SQL_CA2_SIMULATE_NON_UNIQUE
                   : n;
    case SQL_STATIC_SENSITIVITY:
        return n;
    default:
        return n;
    }
}

// Before a connection exists: the default table alone.
SQLRETURN answerWithoutConnection(BaseErrorList& list, SQLUSMALLINT type, SQLPOINTER value,
                                  SQLSMALLINT bufferLength, SQLSMALLINT* stringLength)
{
    char16_t text[256];
    // There is no connection to name the driver file, so the path of the loaded module is used.
    if (type == SQL_DRIVER_NAME) {
        fileNameToUtf16(baseModulePath(), text, 256);
        return putText(list, text, value, bufferLength, stringLength);
    }
    BaseInfoValue v;
    uint32_t kind = 0;
    // Two item numbers are answered as other items; baseAnswerInfo has the same mapping, and both
    // must agree so that an item means the same before and after the connect.
    baseLookupInfo(&baseDefaultInfoTable, type == 1011 ? 89 : type == 65002 ? 84 : type, &v, &kind);
    switch (kind) {
    case BASE_INFO_U16:
    case BASE_INFO_U32:
    case BASE_INFO_MASK:
        return putNumber(kind, v.number, value, stringLength);
    case BASE_INFO_TEXT:
        return putText(list, static_cast<const char16_t*>(v.pointer), value, bufferLength, stringLength);
    case BASE_INFO_MESSAGE:
        // The resource library supplies the message here, while resolveKind asks the connection's
        // driver for it.
        baseResourceString(v.number, text, 256);
        return putText(list, text, value, bufferLength, stringLength);
    default:
        // A list, an item for the driver to answer and an item the table lacks all end here.
        // SQL_DATA_SOURCE_NAME is one: it is computed from a connection and has no default row.
        list.postError(BASE_ERR_NOT_IMPLEMENTED);
        return SQL_ERROR;
    }
}

// Bytes of the first units of text in the converter's code page; -1 when
// the conversion fails.
int32_t convertedBytes(UConverter* converter, const char16_t* text, int32_t units, char* out, int32_t room)
{
    UErrorCode err = U_ZERO_ERROR;
    // The converter is shared through a cache and used several times in a row, so state from an
    // earlier text must not leak into this one.
    ucnv_reset(converter);
    int32_t n = ucnv_fromUChars(converter, out, room, reinterpret_cast<const UChar*>(text), units, &err);
    // An overflow is not a failure: ICU then returns the full length needed, which putConverted
    // compares with its buffer to notice a text that is too long.
    if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR)
        return -1;
    return n;
}

// An ANSI application's driver item: the text in the application code page
// with a NUL; a cut keeps whole characters and warns. The length target
// receives the converted length.
SQLRETURN putConverted(BaseConnection* c, BaseErrorList& list, const char16_t* text, SQLPOINTER value,
                       SQLSMALLINT bufferLength, SQLSMALLINT* stringLength)
{
    // From here on there is a single exit, so the converter is given back after errors too.
    UConverter* converter = c->converterCache.acquire(c->applicationCodePage, nullptr);
    if (converter == nullptr)
        return SQL_ERROR;
    int32_t units = 0;
    while (text != nullptr && text[units] != 0)
        ++units;
    char scratch[1024];
    SQLRETURN r = SQL_SUCCESS;
    int32_t full = convertedBytes(converter, text, units, scratch, sizeof scratch);
    // The scratch buffer must hold the complete text with a byte to spare. A conversion of 1024
    // bytes or more is answered as an error, not as a cut.
    if (full < 0 || full >= static_cast<int32_t>(sizeof scratch)) {
        list.postError(BASE_ERR_GENERAL);
        r = SQL_ERROR;
    } else {
        if (stringLength != nullptr)
            *stringLength = static_cast<SQLSMALLINT>(full);
        if (value != nullptr && bufferLength > 0) {
            int32_t keep = units;
            int32_t bytes = full;
            // Characters differ in length in a multi-byte code page, so units are dropped from the
            // end one at a time and the rest is converted anew. In UTF-8 "aé" takes 3 bytes; a
            // 3-byte buffer has no room for the NUL as well, so "a" and the NUL are written with a
            // warning.
            while (bytes + 1 > bufferLength && keep > 0) {
                --keep;
                // When the unit just dropped was the second half of a surrogate pair, the first
                // half goes with it.
                if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
                    --keep;
                bytes = convertedBytes(converter, text, keep, scratch, sizeof scratch);
            }
            std::memcpy(value, scratch, static_cast<std::size_t>(bytes));
            static_cast<char*>(value)[bytes] = 0;
            if (keep < units) {
                list.postWarning(kWarnTruncated);
                r = SQL_SUCCESS_WITH_INFO;
            }
        } else if (value != nullptr && full > 0) {
            // There is a buffer but no room in it: nothing is written, the length was still
            // reported, and the warning says that text is missing.
            list.postWarning(kWarnTruncated);
            r = SQL_SUCCESS_WITH_INFO;
        }
    }
    // Given back under the same code page it was acquired with.
    c->converterCache.release(c->applicationCodePage, converter, nullptr);
    return r;
}

// Decides which texts putConverted sends to an ANSI application. Items below 1011 and the four
// named here go out as UTF-16. The caller passes the number after mapping, so a request for 1011
// arrives as 89 and is not converted.
bool convertsForAnsiApplication(BaseConnection* c, uint16_t type)
{
    return c->ansiApplication != 0 && type >= 1011 && type != SQL_XOPEN_CLI_YEAR &&
           type != SQL_DESCRIBE_PARAMETER && type != SQL_CATALOG_NAME && type != SQL_COLLATION_SEQ;
}

} // namespace

// SQLGetInfo's answer: settles the special items, gets the value from baseGetInfoValue, applies
// the corrections meant for the application and writes it by kind. Errors and warnings about the
// copy go to list, and a text allocated on the way is freed after it was written.
SQLRETURN baseAnswerInfo(BaseConnection* c, BaseErrorList& list, SQLUSMALLINT type, SQLPOINTER value,
                         SQLSMALLINT bufferLength, SQLSMALLINT* stringLength)
{
    if (c == nullptr)
        return answerWithoutConnection(list, type, value, bufferLength, stringLength);
    if (type == SQL_DRIVER_NAME) {
        char16_t text[256];
        fileNameToUtf16(c->getDriverFileName(), text, 256);
        return putText(list, text, value, bufferLength, stringLength);
    }
    // baseIdentifierQuote tests the same workaround, so the quote told to the application is the
    // one the driver itself uses.
    if (type == SQL_IDENTIFIER_QUOTE_CHAR && (c->workarounds2 & BASE_WA2_BACKQUOTES) != 0) {
        if (value != nullptr && bufferLength >= 2)
            *static_cast<char16_t*>(value) = u'`';
        if (value != nullptr && bufferLength >= 4)
            static_cast<char16_t*>(value)[1] = 0;
        if (stringLength != nullptr)
            *stringLength = 2;
        return SQL_SUCCESS;
    }
    uint16_t asked = type == 1011 ? 89 : type == 65002 ? 84 : type;
    BaseInfoValue v;
    uint32_t kind = 0;
    bool allocated = false;
    if (baseGetInfoValue(c, asked, &v, &kind, &allocated) != VO_OK)
        return SQL_ERROR;
    SQLRETURN r;
    if (kind == BASE_INFO_TEXT) {
        auto* text = static_cast<const char16_t*>(v.pointer);
        // Replaces the local pointer and not v.pointer, so the free at the end still gets the
        // original text and not this literal.
        if (asked == SQL_MULT_RESULT_SETS && (c->workarounds2 & BASE_WA2_NO_MULTIPLE_RESULTS) != 0 && text != nullptr &&
            text[0] == u'Y' && text[1] == 0)
            text = u"N";
        r = convertsForAnsiApplication(c, asked) ? putConverted(c, list, text, value, bufferLength, stringLength)
                                                  : putText(list, text, value, bufferLength, stringLength);
    } else if (kind <= BASE_INFO_MASK) {
        r = putNumber(kind, fixUpForApplication(c, asked, v.number), value, stringLength);
    } else {
        list.postError(BASE_ERR_GENERAL);
        r = SQL_ERROR;
    }
    // Must come after the writing above, which copies from this memory.
    if (allocated)
        ramFree(const_cast<void*>(v.pointer));
    return r;
}

// ---------------------------------------------------------------------------
// Cursor capability masks and the facts cached after login.

namespace {

// attributes-1 bit, mask bit when set, mask bit when clear.
const uint32_t kMaskBits[][3] = {
    {SQL_CA1_POS_UPDATE, 0x1, 0x10000},      {SQL_CA1_POS_DELETE, 0x2, 0x20000},
    {SQL_CA1_POS_REFRESH, 0x4, 0x40000},     {SQL_CA1_POS_POSITION, 0x8, 0x80000},
    {SQL_CA1_BULK_ADD, 0x10, 0x100000},      {SQL_CA1_LOCK_NO_CHANGE, 0x20, 0x200000},
    {SQL_CA1_BOOKMARK, 0x40, 0x400000},
};
// These bits go into a mask unchanged, and lockTypes looks for them there as 0x80 and 0x100.
constexpr uint32_t kLockBits = SQL_CA1_LOCK_EXCLUSIVE | SQL_CA1_LOCK_UNLOCK;
// What a read-only data source keeps: the lower 16 bits, which are the driver's own features, and
// the emulated bookmark 0x400000. Emulated updates, deletes, additions and locks fall away, and so
// does the client cursor bit.
constexpr uint32_t kReadOnlyKeep = 0x40ffffu;

// Exactly one of the two bits results: the driver's own if it has the feature, the emulated one if
// not.
uint32_t maskBit(uint32_t attributes1, const uint32_t* row)
{
    return (attributes1 & row[0]) != 0 ? row[1] : row[2];
}

// Reads a number item of the connection; VO_FAIL after posting.
VoStatus readNumber(BaseConnection* c, uint16_t type, uint32_t* out)
{
    // Unlike numberItem this passes a failure on, so that a login step stops instead of working
    // with 0.
    BaseInfoValue v;
    uint32_t kind = 0;
    bool allocated = false;
    if (baseGetInfoValue(c, type, &v, &kind, &allocated) != VO_OK)
        return VO_FAIL;
    if (allocated)
        ramFree(const_cast<void*>(v.pointer));
    *out = kind <= BASE_INFO_MASK ? v.number : 0;
    return VO_OK;
}

// Reads a text item into text; VO_FAIL after posting.
VoStatus readText(BaseConnection* c, uint16_t type, VoStringW& text)
{
    BaseInfoValue v;
    uint32_t kind = 0;
    bool allocated = false;
    if (baseGetInfoValue(c, type, &v, &kind, &allocated) != VO_OK)
        return VO_FAIL;
    auto* t = kind == BASE_INFO_TEXT ? static_cast<const char16_t*>(v.pointer) : nullptr;
    // Copied before the item's memory is freed; an item that is not a text gives an empty string.
    VoStatus st = text.assign(t != nullptr ? t : u"");
    if (allocated)
        ramFree(const_cast<void*>(v.pointer));
    if (st != VO_OK)
        baseConnPostError(BASE_ERR_NO_MEMORY);
    return st;
}

} // namespace

// Reads a number that may be unknown. An item that no table holds and no computation answers gives
// 0 and VO_OK with no error posted, where readNumber would post "not implemented" and fail.
VoStatus baseInfoNumber(BaseConnection* c, uint16_t type, uint32_t* out)
{
    *out = 0;
    BaseInfoValue v;
    uint32_t kind = BASE_INFO_ABSENT;
    // The check ahead covers the table route alone. A driver that answers everything and
    // SQL_SCROLL_CONCURRENCY take other routes in baseGetInfoValue, so they are read directly.
    if ((c->flags & kFlagDriverAnswersAll) == 0 && type != SQL_SCROLL_CONCURRENCY) {
        baseLookupInfo(baseDriverInfoTable(), type, &v, &kind);
        // The three types named here can be missing from the tables and still be answered later,
        // by resolveKind or by kFlagCatalog254, so their absence does not end the search.
        if (kind == BASE_INFO_ABSENT && type != SQL_USER_NAME && type != SQL_MAX_USER_NAME_LEN &&
            type != SQL_MAX_CATALOG_NAME_LEN) {
            BaseInfoValue probe;
            // A dry run whose value is thrown away; it just shows whether the item is computed,
            // and readNumber then fetches it by the normal route.
            if (!computedBefore(c, type, &probe, &kind))
                return VO_OK;
        }
    }
    return readNumber(c, type, out);
}

// Packs one cursor type's two attribute words into a mask. Attributes of 0 mean the driver lacks
// this cursor type, and the mask stays 0 with nothing emulated. Any other value gives each feature
// its own or its emulated bit: SQL_CA1_NEXT alone has none of the seven, so all are emulated and
// the mask is 0x7f0000.
uint32_t baseCursorMaskFromAttributes(uint32_t attributes1, uint32_t attributes2)
{
    if (attributes1 == 0)
        return 0;
    uint32_t mask = attributes1 & kLockBits;
    for (const auto& row : kMaskBits)
        mask |= maskBit(attributes1, row);
    // An exact and an approximate row count set the same bit, so a reader of the mask cannot tell
    // them apart.
    if ((attributes2 & (SQL_CA2_CRC_EXACT | SQL_CA2_CRC_APPROXIMATE)) != 0)
        mask |= 0x200u;
    return mask;
}

// Builds the four masks from the connection's attributes. They are collected locally and stored at
// the end, so a failed read leaves the connection's masks as they were.
VoStatus baseBuildCursorMasks(BaseConnection* c)
{
    static const uint16_t kItems[][3] = {
        {BASE_MASK_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2},
        {BASE_MASK_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
        {BASE_MASK_KEYSET, SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2},
    };
    uint32_t masks[4] = {};
    for (const auto& item : kItems) {
        uint32_t a1 = 0;
        uint32_t a2 = 0;
        if (readNumber(c, item[1], &a1) != VO_OK || readNumber(c, item[2], &a2) != VO_OK)
            return VO_FAIL;
        masks[item[0]] = baseCursorMaskFromAttributes(a1, a2);
        // The driver has no static cursor and the connection asks for a default: every emulated
        // bit is set, together with the client cursor bit 0x800000.
        if (item[0] == BASE_MASK_STATIC && a1 == 0 && (c->flags2 & BASE_CONN2_STATIC_MASK_DEFAULT) != 0)
            masks[item[0]] = 0xff0000u;
    }
    uint32_t forward = 0;
    if (readNumber(c, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &forward) != VO_OK)
        return VO_FAIL;
    // There is no early exit for 0 as for the scrollable types. The default attribute 1 has
    // neither lock bits nor the two features added next, so the mask becomes 0x100000 | 0x200000 =
    // 0x300000.
    uint32_t fm = forward & kLockBits;
    fm |= maskBit(forward, kMaskBits[4]) | maskBit(forward, kMaskBits[5]);
    bool othersSet = masks[BASE_MASK_STATIC] != 0 || masks[BASE_MASK_DYNAMIC] != 0 || masks[BASE_MASK_KEYSET] != 0;
    // The bookmark bit is added if the driver has bookmarks here or if another cursor type exists;
    // a connection with forward-only cursors and no bookmarks gets neither bookmark bit.
    if ((forward & SQL_CA1_BOOKMARK) != 0 || othersSet)
        fm |= maskBit(forward, kMaskBits[6]);
    masks[BASE_MASK_FORWARD] = fm;
    VoStringW readOnly;
    if (readText(c, SQL_DATA_SOURCE_READ_ONLY, readOnly) != VO_OK)
        return VO_FAIL;
    bool isReadOnly = readOnly.length() == 1 && readOnly.terminated()[0] == u'Y';
    // On a read-only source a forward mask of 0x300000 becomes 0, and a static default of 0xff0000
    // becomes 0x400000.
    for (int i = 0; i < 4; ++i)
        c->cursorMasks[i] = isReadOnly ? masks[i] & kReadOnlyKeep : masks[i];
    return VO_OK;
}

// Reads the facts that later calls use without asking again. Any item that cannot be read fails
// the whole step.
VoStatus baseCacheConnectionInfo(BaseConnection* c)
{
    SQLUINTEGER isolation = 0;
    if (c->attributeInfoNumber(SQL_DEFAULT_TXN_ISOLATION, &isolation) != VO_OK)
        return VO_FAIL;
    c->txnIsolation = isolation;
    c->flags |= BASE_CONN_CONNECTED;
    c->flags &= ~BASE_CONN_NOT_CONNECTED;
    // An ODBC 3 application starts read-only. An ODBC 2 application starts with locking if one of
    // the flag bits in 0x180000 is set, and with value comparison otherwise.
    if (c->statementDefaults != nullptr)
        c->statementDefaults->concurrency = c->env != nullptr && c->env->odbc2Behaviour != 0
                                                ? ((c->flags & 0x180000u) != 0 ? SQL_CONCUR_LOCK : SQL_CONCUR_VALUES)
                                                : SQL_CONCUR_READ_ONLY;
    if (readText(c, SQL_DBMS_NAME, c->dbmsName) != VO_OK)
        return VO_FAIL;
    // openReplacement applies buffered attributes with 0 before it connects; the 1 here is the
    // round after the login. It comes before the masks are built, so those reads see the
    // connection as the attributes left it.
    if (c->handle != nullptr)
        c->handle->applyBufferedAttributes(c, 1, false);
    if (baseBuildCursorMasks(c) != VO_OK)
        return VO_FAIL;
    VoStringW longData;
    if (readText(c, SQL_NEED_LONG_DATA_LEN, longData) != VO_OK)
        return VO_FAIL;
    const char16_t* t = longData.terminated();
    // "Y" and "y" set the flag and "N" clears it. Any other answer, an empty one included, fails
    // with a message that quotes it.
    if (longData.length() == 1 && (t[0] == u'Y' || t[0] == u'y')) {
        c->flags2 |= BASE_CONN2_LONG_DATA_LENGTH;
    } else if (longData.length() == 1 && t[0] == u'N') {
        c->flags2 &= ~BASE_CONN2_LONG_DATA_LENGTH;
    } else {
        VoStringW message;
        if (message.assign(u" SQL_NEED_LONG_DATA_LEN returned ") != VO_OK || message.append(t, longData.length()) != VO_OK) {
            baseConnPostError(BASE_ERR_NO_MEMORY);
            return VO_FAIL;
        }
        baseConnPostError(BASE_ERR_GENERAL, 0, message.terminated());
        return VO_FAIL;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// SQLGetFunctions.

namespace {

// The source of both the bitmap and the loop over all functions, so a new export is claimed only
// once it is listed here. The order does not matter.
constexpr SQLUSMALLINT kExportedFunctions[] = {
    SQL_API_SQLALLOCHANDLE, SQL_API_SQLBINDCOL, SQL_API_SQLBINDPARAMETER, SQL_API_SQLBROWSECONNECT,
    SQL_API_SQLBULKOPERATIONS, SQL_API_SQLCANCEL, SQL_API_SQLCLOSECURSOR, SQL_API_SQLCOLATTRIBUTE,
    SQL_API_SQLCOLUMNPRIVILEGES, SQL_API_SQLCOLUMNS, SQL_API_SQLCONNECT, SQL_API_SQLCOPYDESC,
    SQL_API_SQLDESCRIBECOL, SQL_API_SQLDESCRIBEPARAM, SQL_API_SQLDISCONNECT, SQL_API_SQLDRIVERCONNECT,
    SQL_API_SQLENDTRAN, SQL_API_SQLEXECDIRECT, SQL_API_SQLEXECUTE, SQL_API_SQLEXTENDEDFETCH,
    SQL_API_SQLFETCH, SQL_API_SQLFETCHSCROLL, SQL_API_SQLFOREIGNKEYS, SQL_API_SQLFREEHANDLE,
    SQL_API_SQLFREESTMT, SQL_API_SQLGETCONNECTATTR, SQL_API_SQLGETCURSORNAME, SQL_API_SQLGETDATA,
    SQL_API_SQLGETDESCFIELD, SQL_API_SQLGETDESCREC, SQL_API_SQLGETDIAGFIELD, SQL_API_SQLGETDIAGREC,
    SQL_API_SQLGETENVATTR, SQL_API_SQLGETFUNCTIONS, SQL_API_SQLGETINFO, SQL_API_SQLGETSTMTATTR,
    SQL_API_SQLGETTYPEINFO, SQL_API_SQLMORERESULTS, SQL_API_SQLNATIVESQL, SQL_API_SQLNUMPARAMS,
    SQL_API_SQLNUMRESULTCOLS, SQL_API_SQLPARAMDATA, SQL_API_SQLPREPARE, SQL_API_SQLPRIMARYKEYS,
    SQL_API_SQLPROCEDURECOLUMNS, SQL_API_SQLPROCEDURES, SQL_API_SQLPUTDATA, SQL_API_SQLROWCOUNT,
    SQL_API_SQLSETCONNECTATTR, SQL_API_SQLSETCURSORNAME, SQL_API_SQLSETDESCFIELD, SQL_API_SQLSETDESCREC,
    SQL_API_SQLSETENVATTR, SQL_API_SQLSETPOS, SQL_API_SQLSETSCROLLOPTIONS, SQL_API_SQLSETSTMTATTR,
    SQL_API_SQLSPECIALCOLUMNS, SQL_API_SQLSTATISTICS, SQL_API_SQLTABLEPRIVILEGES, SQL_API_SQLTABLES,
};


// The exported functions as one bit per function number, built at compile
// time: SQLGetFunctions asks about thousands of numbers per connect.
constexpr uint32_t kFunctionBits = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16;
// Uses the layout SQLGetFunctions gives its ODBC 3 answer: the number divided by 16 picks the
// word, the remainder the bit. Function 1012 is bit 4 of word 63, as 63 * 16 + 4 = 1012.
struct ExportedBitmap {
    uint16_t words[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE] = {};
    constexpr ExportedBitmap()
    {
        // Numbers beyond the bitmap are left out here, and baseIsExportedFunction finds them by
        // searching the list.
        for (SQLUSMALLINT f : kExportedFunctions)
            if (f < kFunctionBits)
                words[f >> 4] = static_cast<uint16_t>(words[f >> 4] | (1u << (f & 0xF)));
    }
};
constexpr ExportedBitmap kExportedBits;

// One function number: 1 or 0 in *supported; VO_FAIL after posting. A
// function is claimed when the module exports it and the connection's
// driver says yes.
VoStatus isSupported(BaseConnection* c, uint16_t n, uint16_t* supported, bool exported = false)
{
    *supported = 0;
    // A caller that takes its numbers from the export list passes exported as true and saves this
    // test.
    if (!exported && !baseIsExportedFunction(n))
        return VO_OK;
    // Without a connection there is no driver to ask, and being exported is enough.
    if (c != nullptr) {
        // Both workarounds hide the function before the driver is asked, so its own answer cannot
        // bring it back.
        if ((n == SQL_API_SQLEXTENDEDFETCH && (c->workarounds & BASE_WA_NO_EXTENDED_FETCH) != 0) ||
            (n == SQL_API_SQLSETDESCFIELD && (c->workarounds & BASE_WA_NO_SET_DESC_FIELD) != 0))
            return VO_OK;
        return c->isFunctionSupported(n, supported);
    }
    *supported = 1;
    return VO_OK;
}

} // namespace

bool baseIsExportedFunction(uint16_t functionNumber)
{
    if (functionNumber < kFunctionBits)
        return (kExportedBits.words[functionNumber >> 4] >> (functionNumber & 0xF) & 1u) != 0;
    // Reached only by numbers the bitmap has no room for.
    for (SQLUSMALLINT f : kExportedFunctions)
        if (f == functionNumber)
            return true;
    return false;
}

SQLRETURN baseAnswerFunctions(BaseConnection* c, SQLUSMALLINT functionId, SQLUSMALLINT* supported)
{
    if (supported == nullptr)
        return SQL_SUCCESS;
    uint16_t one = 0;
    if (functionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
        // The loop below only adds bits, so the words must start at zero. The caller's array must
        // have SQL_API_ODBC3_ALL_FUNCTIONS_SIZE elements.
        std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
        // Only the exported numbers are asked about: the Driver Manager asks
        // at every connect.
        for (const SQLUSMALLINT n : kExportedFunctions) {
            if (n >= kFunctionBits)
                continue;
            // An error ends the call with part of the array filled in; the return code tells the
            // application not to use it.
            if (isSupported(c, n, &one, true) != VO_OK)
                return SQL_ERROR;
            if (one != 0)
                supported[n >> 4] |= static_cast<SQLUSMALLINT>(1u << (n & 0xF));
        }
        return SQL_SUCCESS;
    }
    if (functionId == SQL_API_ALL_FUNCTIONS) {
        // The older form of the question fills an array of 100 elements, one per function number,
        // so functions from 100 up cannot show in it.
        for (uint16_t n = 0; n < 100; ++n) {
            if (isSupported(c, n, &one) != VO_OK)
                return SQL_ERROR;
            supported[n] = one != 0 ? SQL_TRUE : SQL_FALSE;
        }
        return SQL_SUCCESS;
    }
    if (isSupported(c, functionId, &one) != VO_OK)
        return SQL_ERROR;
    *supported = one != 0 ? SQL_TRUE : SQL_FALSE;
    return SQL_SUCCESS;
}

SQLRETURN baseAnswerFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported)
{
    return baseAnswerFunctions(nullptr, functionId, supported);
}

// The character the driver puts around identifiers. A blank means no quoting, and it is also the
// answer when the item cannot be read, is not a text or is empty.
char16_t baseIdentifierQuote(BaseConnection* connection)
{
    if ((connection->workarounds2 & BASE_WA2_BACKQUOTES) != 0)
        return u'`';
    BaseInfoValue value;
    uint32_t kind = 0;
    bool allocated = false;
    if (baseGetInfoValue(connection, SQL_IDENTIFIER_QUOTE_CHAR, &value, &kind, &allocated) != VO_OK)
        return u' ';
    char16_t q = u' ';
    // Takes the first unit before the text is freed; a longer quote text is reduced to that unit.
    if (kind == BASE_INFO_TEXT && value.pointer != nullptr)
        q = *static_cast<const char16_t*>(value.pointer);
    if (allocated)
        ramFree(const_cast<void*>(value.pointer));
    return q == 0 ? u' ' : q;
}
