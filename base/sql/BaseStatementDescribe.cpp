// Describing and binding result columns: the visible column count with
// describe on demand, SQLNumResultCols, SQLDescribeColW, SQLColAttributeW,
// SQLBindCol and unbinding, and the size normalization of described
// columns.
#include "base/sql/BaseDescribe.h"
#include "base/sql/BaseSqlText.h"
#include "base/basedesc.h"
#include "base/baseconn.h"
#include "base/basestmt.h"
#include "vo/text/VoChar.h"

#include <cstring>

namespace {

constexpr uint16_t kErrNoResult = 16;                 // 07005
constexpr uint16_t kErrCapabilityNotSupported = 102;  // HYC00
// Private field: the column is part of a key; and one never answered.
constexpr SQLUSMALLINT kFieldKeyColumn = 1902;
// Needs its own case in colAttribute: without one the number would fall to the default branch
// there and be handed to driverColAttribute.
constexpr SQLUSMALLINT kFieldRefused = 1903;

bool isCharacterType(int16_t t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

bool isBinaryType(int16_t t)
{
    return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

// Relies on the ODBC interval codes being consecutive, 101 for YEAR up to 113 for
// MINUTE_TO_SECOND.
bool isIntervalType(int16_t t)
{
    return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

bool isDateTimeType(int16_t t)
{
    return t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP;
}

// Maps the ODBC 3 date and time codes 91, 92 and 93 back to the ODBC 2 codes 9, 10 and 11; other
// types pass through unchanged.
int16_t odbc2Type(int16_t t)
{
    switch (t) {
    case SQL_TYPE_DATE: return SQL_DATE;
    case SQL_TYPE_TIME: return SQL_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_TIMESTAMP;
    default: return t;
    }
}

// The base column name when not empty, else the name when not empty.
const char16_t* displayNameOf(const BaseRecord* r)
{
    // The cast yields null for a record that is not an IRD record, and then r->name alone decides.
    const auto* ird = dynamic_cast<const BaseIRDRecord*>(r);
    if (ird != nullptr && ird->baseColumnName != nullptr && ird->baseColumnName[0] != 0)
        return ird->baseColumnName;
    if (r->name != nullptr && r->name[0] != 0)
        return r->name;
    // Null means the column has no name at all. describeCol may then generate one, and
    // colAttribute reports SQL_UNNAMED and a read-only column.
    return nullptr;
}

// Counts UTF-16 units, so a surrogate pair counts as two. A null pointer counts as an empty
// string.
std::size_t unitsOf(const char16_t* s)
{
    std::size_t n = 0;
    while (s != nullptr && s[n] != 0)
        ++n;
    return n;
}

// "C" and the column number.
void columnNumberName(char16_t* out, uint16_t column)
{
    // A uint16_t has at most five digits, so out needs up to seven units: the letter, the digits
    // and the terminator. Column 12 gives "C12". The callers pass arrays of eight.
    char digits[8];
    std::size_t n = baseFormatUShort(digits, column);
    out[0] = u'C';
    for (std::size_t i = 0; i < n; ++i)
        out[1 + i] = static_cast<char16_t>(digits[i]);
    out[1 + n] = 0;
}

// Units of text that fit before a terminator in room units, never cutting
// a surrogate pair.
std::size_t fittingUnits(const char16_t* text, std::size_t n, std::size_t room)
{
    // With five units of text, a room of 6 takes them all and a room of 5 takes four, the last
    // unit being kept for the terminator.
    if (n + 1 <= room)
        return n;
    std::size_t units = room > 0 ? room - 1 : 0;
    // A high surrogate as the last unit kept would lose its low half, so it is dropped too. For
    // the units 0041 D83D DE00 and a room of 3, two units would fit, the second is a high
    // surrogate, and the result is 1.
    if (units > 0 && units < n && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF)
        --units;
    return units;
}

// SQLDescribeColW's name: the buffer length and the length are characters.
void putNameChars(const char16_t* text, SQLWCHAR* out, SQLSMALLINT max, SQLSMALLINT* length)
{
    std::size_t n = unitsOf(text);
    // Reports the full length even when the copy below is cut, so the application can size a
    // second buffer. It is capped at the largest SQLSMALLINT.
    if (length != nullptr)
        *length = static_cast<SQLSMALLINT>(n > 32767 ? 32767 : n);
    if (out == nullptr)
        return;
    std::size_t room = max > 0 ? static_cast<std::size_t>(max) : 0;
    std::size_t units = fittingUnits(text, n, room);
    // Warns before the test for a room of 0: a non-empty name with a buffer of no length is
    // truncated too, though nothing, not even a terminator, may be written.
    if (units < n)
        baseStmtWarn(BASE_WARN_TRUNCATED);
    if (room == 0)
        return;
    if (units != 0)
        std::memcpy(out, text, units * sizeof(char16_t));
    out[units] = 0;
}

// SQLColAttributeW's text: the buffer length and the length are bytes.
void putAttributeText(const char16_t* text, SQLPOINTER out, SQLSMALLINT bytes, SQLSMALLINT* length)
{
    std::size_t n = unitsOf(text);
    // The cap matters from 16384 units on, which are 32768 bytes and would not fit in a
    // SQLSMALLINT.
    if (length != nullptr)
        *length = static_cast<SQLSMALLINT>(2 * n > 32767 ? 32767 : 2 * n);
    if (out == nullptr)
        return;
    // An odd byte count is rounded down to whole units: 7 bytes give a room of 3, two units of
    // text and the terminator.
    std::size_t room = bytes > 0 ? static_cast<std::size_t>(bytes) / 2 : 0;
    std::size_t units = fittingUnits(text, n, room);
    if (units < n)
        baseStmtWarn(BASE_WARN_TRUNCATED);
    if (room == 0)
        return;
    auto* w = static_cast<char16_t*>(out);
    if (units != 0)
        std::memcpy(w, text, units * sizeof(char16_t));
    w[units] = 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Column count and sizes.

VoStatus BaseStatement::visibleResultColumns(uint16_t* count)
{
    *count = 0;
    // The describe runs at most once per result as long as FLAG_DESCRIBED stays set; later calls
    // go straight to the count.
    if ((flags & FLAG_DESCRIBED) == 0) {
        markRunningRequest();
        if (describeResult() != VO_OK)
            return VO_FAIL;
        // The describe is still running, so this returns VO_OK with a count of 0 that means
        // nothing yet. Callers must test FLAG_ASYNC before they use the count, or they would take
        // the result for one without columns.
        if ((flags & FLAG_ASYNC) != 0)
            return VO_OK;
    }
    if (!sizesNormalized)
        normalizeColumnSizes();
    // Takes the smaller of the announced count and the records present, then subtracts the hidden
    // columns: 7 described with 2 hidden gives 5, and more hidden than described gives 0. Callers
    // use visible column numbers directly as record numbers, so the hidden columns have to come
    // last.
    uint16_t described = resultColumnCount;
    if (ird != nullptr && ird->count() < described)
        described = static_cast<uint16_t>(ird->count());
    *count = described > hiddenColumnCount ? static_cast<uint16_t>(described - hiddenColumnCount) : 0;
    return VO_OK;
}

// Overwrites precision and scale in the IRD records themselves, so describeCol and colAttribute
// both read the normalized values without converting again.
void BaseStatement::normalizeColumnSizes()
{
    // Returns before sizesNormalized is set, so a later call tries again once there is an IRD.
    if (ird == nullptr)
        return;
    sizesNormalized = true;
    const bool binary = baseReportsBinaryPrecision(connection);
    const uint32_t count = ird->count();
    // Starts at 1, which leaves the bookmark record 0 as it was described.
    for (uint32_t i = 1; i <= count; ++i) {
        BaseRecord* r = ird->record(i);
        if (r == nullptr)
            continue;
        // Types without a case of their own keep the precision they were described with.
        int16_t size = r->precision;
        bool scaleZero = true;
        switch (r->conciseType) {
        case SQL_GUID: size = 16; break;
        case SQL_BIT: size = 1; break;
        case SQL_TINYINT: size = 3; break;
        // The sizes are decimal digits: the largest unsigned value, 18446744073709551615, has 20,
        // and the largest signed one, 9223372036854775807, has 19.
        case SQL_BIGINT: size = (r->flags & BaseRecord::FLAG_UNSIGNED) != 0 ? 20 : 19; break;
        case SQL_INTEGER:
        // Ten fits both: the digits of 2147483647 and the characters of yyyy-mm-dd.
        case SQL_TYPE_DATE: size = 10; break;
        case SQL_SMALLINT: size = 5; break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_REAL: size = baseFloatPrecision(r->conciseType, binary); break;
        default:
            // Here the scale is cleared just for character and binary types. For the rest, such as
            // DECIMAL or a timestamp, it carries meaning and stays.
            scaleZero = baseIsCharacterOrBinaryType(r->conciseType);
            break;
        }
        r->precision = size;
        if (scaleZero)
            r->scale = 0;
    }
}

// ---------------------------------------------------------------------------
// SQLNumResultCols.

// A statement whose results the end of a transaction closed has no text:
// under the Driver Manager its describe calls are refused (HY010), as the
// Driver Manager refuses them itself once it has seen the end (SQLEndTran);
// it did not see an end by the switch of autocommit, nor one another
// thread made between the execution and its describe, and would take
// "no columns" for a SELECT's answer. Called directly, the statement is
// described as a close leaves it, with no columns.
bool BaseStatement::refusedAfterEndedResults()
{
    // Posts the error itself, so callers just return SQL_ERROR. They ask before
    // visibleResultColumns, which would otherwise start a describe for a statement that has
    // nothing to describe.
    if ((flags & FLAG_ENDED_BY_TRANSACTION) == 0 || state != BASE_STMT_ALLOCATED || !baseDriverManagerLoaded())
        return false;
    baseStmtPost(BASE_ERR_SEQUENCE);
    return true;
}

SQLRETURN BaseStatement::numResultCols(SQLSMALLINT* count)
{
    if (refusedAfterEndedResults())
        return SQL_ERROR;
    // Without a place for the count no describe is started, and the call succeeds.
    if (count == nullptr)
        return SQL_SUCCESS;
    uint16_t visible = 0;
    if (visibleResultColumns(&visible) != VO_OK)
        return SQL_ERROR;
    // The count is left unwritten; the application repeats the call until the describe has
    // finished.
    if ((flags & FLAG_ASYNC) != 0)
        return SQL_STILL_EXECUTING;
    *count = static_cast<SQLSMALLINT>(visible);
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// SQLDescribeColW.

SQLRETURN BaseStatement::describeCol(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT nameMax,
                                     SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                     SQLSMALLINT* digits, SQLSMALLINT* nullable)
{
    // Checked before anything else, so a negative length is refused even when name is null and no
    // describe is started for it.
    if (nameMax < 0) {
        baseStmtPost(BASE_ERR_BAD_LENGTH);
        return SQL_ERROR;
    }
    if (refusedAfterEndedResults())
        return SQL_ERROR;
    uint16_t visible = 0;
    if (visibleResultColumns(&visible) != VO_OK)
        return SQL_ERROR;
    if ((flags & FLAG_ASYNC) != 0)
        return SQL_STILL_EXECUTING;
    if (visible == 0) {
        baseStmtPost(kErrNoResult);
        return SQL_ERROR;
    }
    // The test against visible keeps hidden columns out of reach: with 7 records and 2 hidden,
    // column 6 has a record but is refused.
    BaseRecord* r = column <= visible && ird != nullptr ? ird->record(column) : nullptr;
    if (r == nullptr || (column == 0 && options.useBookmarks == SQL_UB_OFF)) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    // Declared outside the if because text may point into it until putNameChars has copied the
    // name.
    char16_t generated[8];
    const char16_t* text = r->name != nullptr ? r->name : u"";
    if ((baseWorkarounds(connection) & BASE_WA_NAME_COLUMNS) != 0 && displayNameOf(r) == nullptr) {
        columnNumberName(generated, column);
        text = generated;
    }
    putNameChars(text, name, nameMax, nameLength);
    int16_t type = r->conciseType;
    if (baseOdbc2Behaviour(connection))
        type = odbc2Type(type);
    if (sqlType != nullptr)
        *sqlType = type;
    if (columnSize != nullptr) {
        SQLLEN size = r->precision;
        // Character and binary columns give their length, or the precision when the length is 0. A
        // negative size ends as 0, since SQLULEN would turn it into a huge number.
        if (baseIsCharacterOrBinaryType(type))
            size = r->length != 0 ? r->length : r->precision;
        *columnSize = static_cast<SQLULEN>(size > 0 ? size : 0);
    }
    // A negative scale becomes 0 for a decimal column and is passed on for other types. The test
    // uses the record's own type, not the one converted for ODBC 2.
    if (digits != nullptr)
        *digits = baseVerboseType(r->conciseType) == SQL_DECIMAL && r->scale < 0 ? 0 : r->scale;
    if (nullable != nullptr)
        *nullable = r->nullable;
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// SQLColAttributeW.

SQLRETURN BaseStatement::colAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charValue,
                                      SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numValue)
{
    if (refusedAfterEndedResults())
        return SQL_ERROR;
    uint16_t visible = 0;
    if (visibleResultColumns(&visible) != VO_OK)
        return SQL_ERROR;
    if ((flags & FLAG_ASYNC) != 0)
        return SQL_STILL_EXECUTING;
    if (visible == 0) {
        baseStmtPost(kErrNoResult);
        return SQL_ERROR;
    }
    // Numeric answers are SQLLEN wide, as the ODBC 3.8 headers of a 64-bit
    // build declare NumericAttributePtr.
    auto number = [&](SQLLEN v) {
        if (numValue != nullptr)
            *numValue = v;
        return SQL_SUCCESS;
    };
    // Null text is answered as an empty string of length 0, so the cases below can pass missing
    // names straight through.
    auto textAnswer = [&](const char16_t* t) {
        putAttributeText(t != nullptr ? t : u"", charValue, bufferLength, stringLength);
        return SQL_SUCCESS;
    };
    bool odbc2 = baseOdbc2Behaviour(connection);
    // Answered before the record lookup, so the column number does not matter for this field.
    if (field == SQL_DESC_COUNT)
        return number(visible);
    // Under ODBC 2 behaviour this field number asks for the key flag, so the SQL_DESC_TYPE case
    // below is reached only without it. The type itself is still available through
    // SQL_COLUMN_TYPE.
    if (odbc2 && field == SQL_DESC_TYPE)
        field = kFieldKeyColumn;
    BaseRecord* r = column <= visible && ird != nullptr ? ird->record(column) : nullptr;
    if (r == nullptr) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    // Either cast may yield null, so the cases that use rec or ixd fall back to an empty text or a
    // neutral value.
    auto* rec = dynamic_cast<BaseIRDRecord*>(r);
    auto* ixd = dynamic_cast<BaseIXDRecord*>(r);
    int16_t type = r->conciseType;
    bool charOrBinary = baseIsCharacterOrBinaryType(type);
    switch (field) {
    // The same number as SQL_DESC_CONCISE_TYPE, so this case answers both.
    case SQL_COLUMN_TYPE: return number(odbc2 ? odbc2Type(type) : type);
    case SQL_COLUMN_LENGTH: {
        if (charOrBinary)
            return number(r->length);
        SQLLEN n = octetLengthForSqlType(type, r->precision, r->scale, 0);
        // With either of the two low flag bits set, the answer is one less than
        // octetLengthForSqlType gives: 12 becomes 11.
        if ((type == SQL_NUMERIC || type == SQL_DECIMAL) && (r->flags & 0x3) != 0)
            --n;
        return number(n);
    }
    case SQL_COLUMN_PRECISION: return number(charOrBinary ? r->length : r->precision);
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE: return number(type == SQL_TYPE_TIMESTAMP && r->scale < 0 ? 0 : r->scale);
    case SQL_DESC_DISPLAY_SIZE: return number(r->displaySize());
    case SQL_DESC_UNSIGNED:
        switch (type) {
        case SQL_TINYINT:
        case SQL_BIGINT:
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE: return number((r->flags & BaseRecord::FLAG_UNSIGNED) != 0 ? SQL_TRUE : SQL_FALSE);
        // ODBC wants SQL_TRUE for columns that are not numeric, so a VARCHAR counts as unsigned.
        default: return number(SQL_TRUE);
        }
    case SQL_DESC_FIXED_PREC_SCALE:
        return number((r->flags & BaseRecord::FLAG_FIXED_PREC_SCALE) != 0 ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_UPDATABLE:
        if (rec == nullptr)
            return number(SQL_ATTR_READONLY);
        // Stored in the record, not just answered: a column without any name stays read-only for
        // later readers of the descriptor.
        if (displayNameOf(r) == nullptr)
            rec->updatable = SQL_ATTR_READONLY;
        return number(rec->updatable);
    case SQL_DESC_AUTO_UNIQUE_VALUE:
        return number((r->flags & BaseRecord::FLAG_AUTO_UNIQUE) != 0 ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_CASE_SENSITIVE:
        return number((r->flags & BaseRecord::FLAG_CASE_SENSITIVE) != 0 ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_SEARCHABLE: return number(rec != nullptr ? rec->searchable : SQL_PRED_NONE);
    case SQL_DESC_TYPE_NAME:
        return textAnswer(ixd != nullptr && ixd->typeInfo != nullptr ? ixd->typeInfo->typeName : nullptr);
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME: return textAnswer(rec != nullptr ? rec->tableName : nullptr);
    case SQL_DESC_SCHEMA_NAME: return textAnswer(rec != nullptr ? rec->schemaName : nullptr);
    case SQL_DESC_CATALOG_NAME: return textAnswer(rec != nullptr ? rec->catalogName : nullptr);
    case SQL_DESC_LABEL:
        return textAnswer(ixd != nullptr && ixd->label != nullptr && ixd->label[0] != 0 ? ixd->label : r->name);
    case SQL_DESC_BASE_COLUMN_NAME: return textAnswer(rec != nullptr ? rec->baseColumnName : nullptr);
    case SQL_DESC_LITERAL_PREFIX:
        return textAnswer(ixd != nullptr && ixd->typeInfo != nullptr ? ixd->typeInfo->literalPrefix : nullptr);
    case SQL_DESC_LITERAL_SUFFIX:
        return textAnswer(ixd != nullptr && ixd->typeInfo != nullptr ? ixd->typeInfo->literalSuffix : nullptr);
    case SQL_DESC_LOCAL_TYPE_NAME: {
        // Zeroed so that the answer is an empty string when there is no ixd to fill it.
        char16_t local[256] = {};
        if (ixd != nullptr)
            ixd->getTypeName(connection, local, 256);
        return textAnswer(local);
    }
    case SQL_DESC_NUM_PREC_RADIX: {
        return number(baseReportedRadix(r->conciseType, baseReportsBinaryPrecision(connection)));
    }
    case SQL_DESC_TYPE:
        // Gives the verbose type: SQL_TYPE_DATE, 91, is answered as SQL_DATETIME, 9, and every
        // interval type as SQL_INTERVAL.
        if (isDateTimeType(type))
            return number(SQL_DATETIME);
        if (isIntervalType(type))
            return number(SQL_INTERVAL);
        return number(type);
    case SQL_DESC_LENGTH:
        if (isDateTimeType(type))
            return number(r->datetimeLength());
        if (isCharacterType(type) || type == SQL_GUID || type == SQL_BIT || isIntervalType(type))
            return number(r->displaySize());
        if (isBinaryType(type))
            return number(r->length);
        // Numeric types end here, so an INTEGER column reports a length of 0.
        return number(0);
    case SQL_DESC_PRECISION: return number(r->precision);
    case SQL_DESC_NULLABLE: return number(r->nullable);
    case SQL_DESC_NAME: {
        // The column's own name goes first and the base column name second, the reverse of
        // displayNameOf. The generated name, "C3" for column 3, comes last and needs the
        // workaround.
        const char16_t* n = r->name != nullptr && r->name[0] != 0 ? r->name : nullptr;
        if (n == nullptr && rec != nullptr && rec->baseColumnName != nullptr && rec->baseColumnName[0] != 0)
            n = rec->baseColumnName;
        char16_t generated[8];
        if (n == nullptr && (baseWorkarounds(connection) & BASE_WA_NAME_COLUMNS) != 0) {
            columnNumberName(generated, column);
            n = generated;
        }
        return textAnswer(n);
    }
    // Ignores the generated name: a column that SQL_DESC_NAME answers as "C3" is still reported as
    // unnamed.
    case SQL_DESC_UNNAMED: return number(displayNameOf(r) == nullptr ? SQL_UNNAMED : SQL_NAMED);
    case SQL_DESC_OCTET_LENGTH: return number(r->octetLength);
    case kFieldKeyColumn: return number(rec != nullptr && rec->keyColumn != 0 ? 1 : 0);
    case kFieldRefused:
        baseStmtPost(BASE_ERR_BAD_FIELD);
        return SQL_ERROR;
    default: {
        SQLINTEGER length = 0;
        // The driver call has a single output pointer, so numValue takes the place of charValue
        // when the latter is null. The length comes back as a SQLINTEGER and is passed on only
        // when the call succeeded.
        SQLRETURN rc = driverColAttribute(static_cast<SQLSMALLINT>(column), static_cast<SQLSMALLINT>(field),
                                          charValue != nullptr ? charValue : static_cast<SQLPOINTER>(numValue),
                                          bufferLength, &length);
        if (stringLength != nullptr && SQL_SUCCEEDED(rc))
            *stringLength = static_cast<SQLSMALLINT>(length);
        return rc;
    }
    }
}

// ---------------------------------------------------------------------------
// SQLBindCol and unbinding.

SQLRETURN BaseStatement::bindCol(SQLUSMALLINT column, SQLSMALLINT targetType, SQLPOINTER target,
                                 SQLLEN bufferLength, SQLLEN* indicator)
{
    // Column 0 is the bookmark column. It is refused when the connection reports no capabilities
    // for keyset, dynamic and static cursors alike.
    if (column == 0 && baseCursorCapabilities(connection, SQL_CURSOR_KEYSET_DRIVEN) == 0 &&
        baseCursorCapabilities(connection, SQL_CURSOR_DYNAMIC) == 0 &&
        baseCursorCapabilities(connection, SQL_CURSOR_STATIC) == 0) {
        baseStmtPost(kErrCapabilityNotSupported);
        return SQL_ERROR;
    }
    // The bookmark column needs bookmarks; a descriptor counts its records
    // in a SQLSMALLINT.
    if ((column == 0 && options.useBookmarks == SQL_UB_OFF) || column > BASE_MAX_DESCRIPTOR_RECORD) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    // The bookmark record exists once any record does.
    if ((ard->count() < column || ard->record(column) == nullptr) &&
        ard->resizeToRecord(column > ard->count() ? column : ard->count()) != VO_OK)
        return SQL_ERROR;
    // Set for unbinding as well as binding; unbindColumns clears it.
    flags |= FLAG_BINDINGS_CHANGED;
    BaseRecord* r = ard->record(column);
    if (r == nullptr) {
        baseStmtNoMemory();
        return SQL_ERROR;
    }
    ard->dropChecked();
    if (target == nullptr) {
        // The hook runs before the record changes, so a failure leaves the column bound.
        if (unbindHook() != VO_OK)
            return SQL_ERROR;
        r->dataPtr = nullptr;
        uint16_t last = 0;
        // Searches downwards for the highest column still bound. With 1, 3 and 5 bound, unbinding
        // 5 gives 3 and unbinding 1 leaves 5. Column 0 is not counted, and 0 means none is left.
        for (SQLSMALLINT i = ard->count(); i >= 1; --i) {
            BaseRecord* b = ard->record(i);
            if (b != nullptr && b->dataPtr != nullptr) {
                last = static_cast<uint16_t>(i);
                break;
            }
        }
        lastBoundColumn = last;
        return SQL_SUCCESS;
    }
    int16_t t = targetType;
    // The switch below knows only the ODBC 3 codes. An old SQL_C_DATE left as 9 would reach its
    // default branch and get bufferLength for a size.
    if (baseOdbc2Behaviour(connection) || (connection->workarounds2 & BASE_WA2_OLD_DATE_TYPES) != 0) {
        if (t == SQL_C_DATE)
            t = SQL_C_TYPE_DATE;
        else if (t == SQL_C_TIME)
            t = SQL_C_TYPE_TIME;
        else if (t == SQL_C_TIMESTAMP)
            t = SQL_C_TYPE_TIMESTAMP;
    }
    // The application's length counts only for types without a fixed size, such as character and
    // binary data. Binding SQL_C_LONG with a length of 0 still gives 4.
    SQLLEN octets = bufferLength;
    int16_t subcode = 0;
    switch (t) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT: octets = 1; break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: octets = 2; break;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT: octets = 4; break;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: octets = 8; break;
    case SQL_C_GUID: octets = 16; break;
    case SQL_C_TYPE_DATE: octets = 6; subcode = SQL_CODE_DATE; break;
    case SQL_C_TYPE_TIME: octets = 6; subcode = SQL_CODE_TIME; break;
    case SQL_C_TYPE_TIMESTAMP: octets = 16; subcode = SQL_CODE_TIMESTAMP; break;
    default:
        if (t >= SQL_C_INTERVAL_YEAR && t <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
            octets = 28;
            // Interval codes are consecutive, so the subcode is the distance from YEAR plus one:
            // YEAR gives 1 and DAY, code 103, gives 3.
            subcode = static_cast<int16_t>(t - SQL_C_INTERVAL_YEAR + 1);
        }
        break;
    }
    r->conciseType = t;
    r->applicationType = t;
    r->intervalCode = subcode;
    // Only the addresses are kept, so the application's buffers must stay valid until the column
    // is bound again or unbound.
    r->dataPtr = target;
    r->octetLengthPtr = indicator;
    r->indicatorPtr = indicator;
    r->octetLength = octets;
    r->length = octets;
    if (t == SQL_C_NUMERIC) {
        // ODBC's defaults for a bound numeric structure: SQLSetDescField
        // may change them after the bind.
        r->precision = BASE_NUMERIC_DEFAULT_PRECISION;
        r->scale = 0;
    }
    // Binding can only raise the mark; lowering it takes the search in the unbind branch above.
    if (column > lastBoundColumn)
        lastBoundColumn = column;
    return SQL_SUCCESS;
}

VoStatus BaseStatement::unbindColumns()
{
    // Done before the hook, so the described parameters are gone even when the hook fails and the
    // columns stay bound.
    freeDescribedParams();
    if (unbindHook() != VO_OK)
        return VO_FAIL;
    if (ard != nullptr) {
        // Wider than SQLSMALLINT because the loop includes count itself: with 32767 records a
        // 16-bit index could never pass the end. It starts at 0 to unbind the bookmark record too.
        for (int32_t i = 0; i <= ard->count(); ++i) {
            BaseRecord* r = ard->record(i);
            if (r != nullptr)
                r->dataPtr = nullptr;
        }
        // The ARD's count goes to 0 with its column records (the bookmark
        // record stays, unbound): SQLGetDescField(SQL_DESC_COUNT) then
        // says no column is bound, as SQLBindCol's records made it count.
        if (ard->count() > 0 && ard->resizeToRecord(0) != VO_OK)
            return VO_FAIL;
        ard->dropChecked();
    }
    // Reached only when everything above succeeded; after a failure the flag and lastBoundColumn
    // keep their old values.
    flags &= ~FLAG_BINDINGS_CHANGED;
    lastBoundColumn = 0;
    return VO_OK;
}
