// SQLGetDescFieldW, SQLSetDescFieldW, SQLGetDescRecW and SQLSetDescRec: the
// table of descriptor fields (where each may be read and set, and its
// width), the rules that keep the concise and verbose types consistent, and
// the derived values.
#include "base/basedesc.h"
#include "base/baseconn.h"
#include "base/basestmt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Descriptor kinds as bits, by BaseDescriptor::Kind.
enum : uint8_t {
    // One bit for each descriptor kind, so that a field's masks can be tested against kindBit()
    // with a single AND.
    W_NONE = 0,
    W_APP = 1,
    W_IRD = 2,
    W_IPD = 4,
    W_COFC = 8,
    W_IMPL = W_IRD | W_IPD | W_COFC,
    W_ALL = W_APP | W_IMPL,
};

// How a value is written to the application.
enum Width : uint8_t { V_SMALL, V_INTEGER, V_LEN, V_ULEN, V_POINTER, V_STRING };

// One row of the field table. A header field is valid only with record number 0; readable and
// settable are masks of the W_ bits; width tells putValue how many bytes to write, or sends the
// field to putString.
struct FieldInfo {
    SQLSMALLINT id;
    bool header;
    uint8_t readable;
    uint8_t settable;
    Width width;
};

// A field needs a row here and a case in the switches of getDescField and setDescField. The IRD
// bit in the settable mask has effect only for the array status and rows-processed pointers,
// because setDescField refuses the other fields of an IRD before it looks here.
const FieldInfo kFields[] = {
    {SQL_DESC_COUNT, true, W_ALL, W_ALL, V_SMALL},
    {SQL_DESC_ALLOC_TYPE, true, W_ALL, W_NONE, V_SMALL},
    {SQL_DESC_ARRAY_SIZE, true, W_APP, W_APP, V_ULEN},
    {SQL_DESC_ARRAY_STATUS_PTR, true, W_ALL, W_ALL, V_POINTER},
    {SQL_DESC_BIND_OFFSET_PTR, true, W_APP, W_APP, V_POINTER},
    {SQL_DESC_BIND_TYPE, true, W_APP, W_APP, V_INTEGER},
    {SQL_DESC_ROWS_PROCESSED_PTR, true, W_IMPL, W_IMPL, V_POINTER},
    {SQL_DESC_CONCISE_TYPE, false, W_ALL, W_ALL, V_SMALL},
    {SQL_DESC_TYPE, false, W_ALL, W_ALL, V_SMALL},
    {SQL_DESC_DISPLAY_SIZE, false, W_IRD, W_NONE, V_LEN},
    {SQL_DESC_UNSIGNED, false, W_IMPL, W_NONE, V_SMALL},
    {SQL_DESC_FIXED_PREC_SCALE, false, W_IMPL, W_NONE, V_SMALL},
    {SQL_DESC_UPDATABLE, false, W_IRD, W_NONE, V_SMALL},
    {SQL_DESC_AUTO_UNIQUE_VALUE, false, W_IRD, W_NONE, V_INTEGER},
    {SQL_DESC_CASE_SENSITIVE, false, W_IMPL, W_NONE, V_INTEGER},
    {SQL_DESC_SEARCHABLE, false, W_IRD, W_NONE, V_SMALL},
    {SQL_DESC_TYPE_NAME, false, W_IMPL, W_NONE, V_STRING},
    {SQL_DESC_TABLE_NAME, false, W_IRD, W_NONE, V_STRING},
    {SQL_DESC_BASE_TABLE_NAME, false, W_IRD, W_NONE, V_STRING},
    {SQL_DESC_SCHEMA_NAME, false, W_IRD, W_NONE, V_STRING},
    {SQL_DESC_CATALOG_NAME, false, W_IRD, W_NONE, V_STRING},
    {SQL_DESC_LABEL, false, W_IRD, W_NONE, V_STRING},
    {SQL_DESC_BASE_COLUMN_NAME, false, W_IRD, W_NONE, V_STRING},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, false, W_ALL, W_ALL, V_INTEGER},
    {SQL_DESC_LITERAL_PREFIX, false, W_IRD, W_NONE, V_STRING},
    {SQL_DESC_LITERAL_SUFFIX, false, W_IRD, W_NONE, V_STRING},
    {SQL_DESC_LOCAL_TYPE_NAME, false, W_IMPL, W_NONE, V_STRING},
    {SQL_DESC_MAXIMUM_SCALE, false, W_IRD, W_NONE, V_SMALL},
    {SQL_DESC_MINIMUM_SCALE, false, W_IRD, W_NONE, V_SMALL},
    {SQL_DESC_NUM_PREC_RADIX, false, W_ALL, W_NONE, V_INTEGER},
    {SQL_DESC_PARAMETER_TYPE, false, W_IPD, W_IMPL, V_SMALL},
    {SQL_DESC_ROWVER, false, W_IMPL, W_NONE, V_SMALL},
    {SQL_DESC_LENGTH, false, W_ALL, W_ALL, V_ULEN},
    {SQL_DESC_OCTET_LENGTH_PTR, false, W_APP, W_APP, V_POINTER},
    {SQL_DESC_PRECISION, false, W_ALL, W_ALL, V_SMALL},
    {SQL_DESC_SCALE, false, W_ALL, W_ALL, V_SMALL},
    {SQL_DESC_DATETIME_INTERVAL_CODE, false, W_ALL, W_ALL, V_SMALL},
    {SQL_DESC_NULLABLE, false, W_ALL, W_ALL, V_SMALL},
    {SQL_DESC_INDICATOR_PTR, false, W_APP, W_ALL, V_POINTER},
    {SQL_DESC_DATA_PTR, false, W_APP, W_ALL, V_POINTER},
    {SQL_DESC_NAME, false, W_ALL, W_IMPL, V_STRING},
    {SQL_DESC_UNNAMED, false, W_IMPL, W_IMPL, V_SMALL},
    {SQL_DESC_OCTET_LENGTH, false, W_ALL, W_ALL, V_LEN},
    {BaseDescriptor::FIELD_KEY_COLUMN, false, W_IRD, W_NONE, V_INTEGER},
};

// Returns null for an identifier that the table does not have. Callers treat that as a bad field,
// except that a read on an IRD is passed on to the statement.
const FieldInfo* findField(SQLSMALLINT id)
{
    for (const FieldInfo& f : kFields)
        if (f.id == id)
            return &f;
    return nullptr;
}

bool isCharacter(int16_t t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

bool isBinary(int16_t t)
{
    return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

// Types that count as character types only where baseDriverTypesCharacterLike says so for the
// connection; callers combine the two tests.
bool isDriverType(int16_t t)
{
    return t >= -97 && t <= -95;
}

// Relies on the ODBC values being consecutive: date 91, time 92, timestamp 93.
bool isDatetime(int16_t t)
{
    return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP;
}

// The concise interval types run without a gap from 101 to 113.
bool isInterval(int16_t t)
{
    return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND;
}

// Types whose SQL_DESC_UNSIGNED is the record's own flag; every other type
// is unsigned.
bool hasSignedness(int16_t t)
{
    switch (t) {
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return true;
    default: return false;
    }
}

// Concise types that a verbose type and an interval code stand for.
int16_t datetimeFor(int16_t code)
{
    // A code that is neither date nor time gives a timestamp, so SQL_DATETIME with a code of 0
    // still yields a valid concise type.
    return code == SQL_CODE_DATE ? SQL_TYPE_DATE : code == SQL_CODE_TIME ? SQL_TYPE_TIME : SQL_TYPE_TIMESTAMP;
}

int16_t intervalFor(int16_t code)
{
    // Codes 2 to 13 give types 102 to 113. Code 1 and codes out of range give SQL_INTERVAL_YEAR,
    // 101.
    return code >= 2 && code <= 13 ? static_cast<int16_t>(100 + code) : SQL_INTERVAL_YEAR;
}

// Sets the concise type and the fields that follow from it: a character type resets length and
// precision, a datetime or interval type sets the interval code. Other types leave those fields
// alone, so a caller that has its own precision must store it afterwards.
void applyConciseType(BaseRecord* r, int16_t t, bool driverTypesCharacter)
{
    // The unsigned mark was the former type's.
    if (r->conciseType != t)
        r->flags &= static_cast<uint16_t>(~BaseRecord::FLAG_UNSIGNED);
    r->conciseType = t;
    if (isCharacter(t) || (driverTypesCharacter && isDriverType(t))) {
        r->length = 1;
        r->precision = 0;
        // An IPD record has a second precision, the one its readers report, so it is reset along
        // with the first.
        if (auto* ipd = dynamic_cast<BaseIPDRecord*>(r))
            ipd->ipdPrecision = 0;
    } else if (isDatetime(t)) {
        // Type 93, the timestamp, gives code 3; type 91, the date, gives code 1.
        r->intervalCode = static_cast<int16_t>(t - 90);
    } else if (isInterval(t)) {
        // Type 110, day to second, gives code 10.
        r->intervalCode = static_cast<int16_t>(t - 100);
    }
}

// SQL_DATETIME and SQL_INTERVAL name only a family, so the record's present interval code picks
// the member and must be stored before this call. With code 2, SQL_DATETIME becomes SQL_TYPE_TIME.
// With code 0 it becomes a timestamp, and applyConciseType then writes code 3 back.
void applyVerboseType(BaseRecord* r, int16_t t, bool driverTypesCharacter)
{
    if (t == SQL_DATETIME)
        applyConciseType(r, datetimeFor(r->intervalCode), driverTypesCharacter);
    else if (t == SQL_INTERVAL)
        applyConciseType(r, intervalFor(r->intervalCode), driverTypesCharacter);
    else
        applyConciseType(r, t, driverTypesCharacter);
}

// Moves a datetime or interval type to the member that the new code names: on a SQL_TYPE_DATE
// record, code 2 makes the type SQL_TYPE_TIME. A record of another type stores the code and keeps
// its type.
void applyIntervalCode(BaseRecord* r, int16_t code)
{
    r->intervalCode = code;
    if (isDatetime(r->conciseType))
        r->conciseType = datetimeFor(code);
    else if (isInterval(r->conciseType))
        r->conciseType = intervalFor(code);
}

// Counts UTF-16 units without the terminator; a null text counts as empty.
std::size_t unitsOf(const char16_t* text)
{
    std::size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

// Copies whole UTF-16 units (never half a surrogate pair) and a terminator
// into room units; true when the text was cut.
bool copyUnits(const char16_t* text, std::size_t n, char16_t* out, std::size_t room)
{
    // Without room not even the terminator can be written, so the output is untouched and the text
    // counts as cut, even an empty one.
    if (room == 0)
        return true;
    std::size_t units = n;
    bool cut = false;
    // The terminator needs a unit too. Five units into room for four keep three, and only two if
    // the third is the first half of a surrogate pair.
    if (n + 1 > room) {
        cut = true;
        units = room - 1;
        if (units > 0 && text[units - 1] >= 0xD800 && text[units - 1] < 0xDC00)
            --units;
    }
    if (units > 0)
        std::memcpy(out, text, units * sizeof(char16_t));
    out[units] = 0;
    return cut;
}

// A string field: whole with its terminator when it fits in the buffer of
// bytes, else cut with warning 01004; the length target gets 2n.
SQLRETURN putString(const char16_t* text, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength)
{
    std::size_t n = unitsOf(text);
    // Reports the whole length in bytes before any cut, so the application can size a second call
    // from it.
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLINTEGER>(2 * n);
    // A null buffer only asks for the length: no warning, and the buffer length is not checked.
    if (value == nullptr)
        return SQL_SUCCESS;
    if (bufferLength < 0) {
        baseStmtPost(BASE_ERR_BAD_LENGTH);
        return SQL_ERROR;
    }
    // The buffer length is in bytes. An odd last byte is unused: 9 bytes make room for three units
    // and the terminator.
    if (copyUnits(text != nullptr ? text : u"", n, static_cast<char16_t*>(value),
                  static_cast<std::size_t>(bufferLength) / 2))
        baseStmtWarn(BASE_WARN_TRUNCATED);
    return SQL_SUCCESS;
}

// Either target may be null and is then skipped. The copy goes through memcpy, so the
// application's buffer need not be aligned for the type.
template <typename T>
void putNumber(T number, SQLPOINTER value, SQLINTEGER* stringLength)
{
    if (value != nullptr)
        std::memcpy(value, &number, sizeof number);
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLINTEGER>(sizeof number);
}

// The width decides both which of the two inputs is used and how many bytes reach the application,
// so the table and the application's variable have to agree. Strings write nothing here;
// getDescField sends them to putString.
SQLRETURN putValue(Width width, int64_t number, const void* pointer, SQLPOINTER value, SQLINTEGER* stringLength)
{
    switch (width) {
    case V_SMALL: putNumber<SQLSMALLINT>(static_cast<SQLSMALLINT>(number), value, stringLength); break;
    case V_INTEGER: putNumber<SQLINTEGER>(static_cast<SQLINTEGER>(number), value, stringLength); break;
    case V_LEN: putNumber<SQLLEN>(static_cast<SQLLEN>(number), value, stringLength); break;
    case V_ULEN: putNumber<SQLULEN>(static_cast<SQLULEN>(number), value, stringLength); break;
    case V_POINTER: putNumber<const void*>(pointer, value, stringLength); break;
    case V_STRING: break;
    }
    return SQL_SUCCESS;
}

// The integer a set call passes in its pointer argument.
int64_t integerOf(SQLPOINTER v)
{
    // Going through intptr_t keeps the sign, so a passed -1 stays -1. The callers then narrow the
    // result to the width of their field.
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(v));
}

} // namespace

// ---------------------------------------------------------------------------
// SQLGetDescFieldW.

// What both readers check first: an IRD must belong to a prepared or
// executed statement, the record number must not be negative, and a record
// past the count is no data.
SQLRETURN BaseDescriptor::checkRead(SQLSMALLINT r)
{
    // Has to come before the count is used: an IRD's number of records means something only once
    // its statement is described.
    if (isIrd() && !irdReadable())
        return SQL_ERROR;
    if (r < 0) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    // Record 0 passes even on an empty descriptor.
    return r > count() ? SQL_NO_DATA : SQL_SUCCESS;
}

SQLSMALLINT BaseDescriptor::readableCount() const
{
    const SQLSMALLINT n = count();
    if (!isIrd() || statement == nullptr)
        return n;
    // As SQLNumResultCols counts them.
    const int described = std::min<int>(statement->resultColumnCount, n);
    // With 5 result columns, 2 of them hidden, and at least 5 records, this gives 3. The lower
    // bound keeps the answer from going below 0.
    return static_cast<SQLSMALLINT>(std::max(described - statement->hiddenColumnCount, 0));
}

SQLRETURN BaseDescriptor::getDescField(SQLSMALLINT r, SQLSMALLINT f, SQLPOINTER value, SQLINTEGER bufferLength,
                                       SQLINTEGER* stringLength)
{
    // SQL_NO_DATA comes back here unchanged for a record past the count, before the field
    // identifier is looked at.
    SQLRETURN readable = checkRead(r);
    if (readable != SQL_SUCCESS)
        return readable;
    const FieldInfo* info = findField(f);
    if (info != nullptr && info->header && r != 0) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    // An IRD hands a field that the table lacks to the statement, since it may be an attribute of
    // the driver's own. The statement is not null here, because checkRead refuses an IRD without
    // one.
    if (info == nullptr && isIrd())
        return statement->driverColAttribute(r, f, value, bufferLength, stringLength);
    if (info == nullptr || (info->readable & kindBit()) == 0) {
        baseStmtPost(BASE_ERR_BAD_FIELD);
        return SQL_ERROR;
    }
    if (info->header) {
        int64_t number = 0;
        const void* pointer = nullptr;
        switch (f) {
        // An IRD reports its count without hidden columns, whereas checkRead admits record numbers
        // up to count().
        case SQL_DESC_COUNT: number = readableCount(); break;
        case SQL_DESC_ALLOC_TYPE: number = allocation == 1 ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER; break;
        case SQL_DESC_ARRAY_SIZE: number = static_cast<int64_t>(arraySize); break;
        case SQL_DESC_ARRAY_STATUS_PTR: pointer = arrayStatusPtr; break;
        case SQL_DESC_BIND_OFFSET_PTR: pointer = bindOffsetPtr; break;
        case SQL_DESC_BIND_TYPE: number = static_cast<int64_t>(bindType); break;
        case SQL_DESC_ROWS_PROCESSED_PTR: pointer = rowsProcessedPtr; break;
        default: break;
        }
        return putValue(info->width, number, pointer, value, stringLength);
    }
    // checkRead has limited r to the count, so the only record a read can create here is record 0
    // of an empty array.
    BaseRecord* rec = recordForCall(r);
    if (rec == nullptr)
        return SQL_ERROR;
    // Each cast is null when the record is of another class. The cases below then answer with a
    // default, such as 0, an empty string or SQL_PARAM_INPUT, instead of failing.
    const auto* ixd = dynamic_cast<const BaseIXDRecord*>(rec);
    const auto* ird = dynamic_cast<const BaseIRDRecord*>(rec);
    const auto* ipd = dynamic_cast<const BaseIPDRecord*>(rec);
    const BaseTypeInfo* typeInfo = ixd != nullptr ? ixd->typeInfo : nullptr;
    // An application descriptor reports its application type, which setDescField and setDescRec
    // keep equal to the concise type.
    int16_t concise = isApplication() ? rec->applicationType : rec->conciseType;
    bool characterLike = baseDriverTypesCharacterLike(connection);
    int64_t number = 0;
    const void* pointer = nullptr;
    const char16_t* text = nullptr;
    // Holds text that is built here rather than stored in the record. It has to outlive the
    // switch, because putString copies from it only at the end.
    char16_t scratch[256];
    switch (f) {
    case SQL_DESC_CONCISE_TYPE: number = concise; break;
    // The verbose type is not stored but worked out from the concise one, so the two cannot
    // disagree.
    case SQL_DESC_TYPE: number = baseVerboseType(concise); break;
    case SQL_DESC_DISPLAY_SIZE: number = rec->displaySize(); break;
    case SQL_DESC_UNSIGNED:
        number = hasSignedness(concise) ? ((rec->flags & BaseRecord::FLAG_UNSIGNED) != 0 ? SQL_TRUE : SQL_FALSE)
                                        : SQL_TRUE;
        break;
    case SQL_DESC_FIXED_PREC_SCALE: number = (rec->flags & BaseRecord::FLAG_FIXED_PREC_SCALE) != 0; break;
    case SQL_DESC_UPDATABLE: number = ird != nullptr ? ird->updatable : 0; break;
    case SQL_DESC_AUTO_UNIQUE_VALUE: number = (rec->flags & BaseRecord::FLAG_AUTO_UNIQUE) != 0; break;
    case SQL_DESC_CASE_SENSITIVE: number = (rec->flags & BaseRecord::FLAG_CASE_SENSITIVE) != 0; break;
    case SQL_DESC_SEARCHABLE: number = ird != nullptr ? ird->searchable : 0; break;
    case SQL_DESC_TYPE_NAME: text = typeInfo != nullptr ? typeInfo->typeName : nullptr; break;
    // Both fields answer with the one table name that the record keeps.
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME: text = ird != nullptr ? ird->tableName : nullptr; break;
    case SQL_DESC_SCHEMA_NAME: text = ird != nullptr ? ird->schemaName : nullptr; break;
    case SQL_DESC_CATALOG_NAME: text = ird != nullptr ? ird->catalogName : nullptr; break;
    case SQL_DESC_LABEL:
        // A missing or empty label falls back to the column's name.
        text = ixd != nullptr && ixd->label != nullptr && ixd->label[0] != 0 ? ixd->label : rec->name;
        break;
    case SQL_DESC_BASE_COLUMN_NAME: text = ird != nullptr ? ird->baseColumnName : nullptr; break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: number = rec->intervalPrecision; break;
    case SQL_DESC_LITERAL_PREFIX: text = typeInfo != nullptr ? typeInfo->literalPrefix : nullptr; break;
    case SQL_DESC_LITERAL_SUFFIX: text = typeInfo != nullptr ? typeInfo->literalSuffix : nullptr; break;
    case SQL_DESC_LOCAL_TYPE_NAME:
        // Terminated first, so that a record without type information gives an empty string and
        // not whatever the buffer held.
        scratch[0] = 0;
        if (ixd != nullptr)
            ixd->getTypeName(connection, scratch, sizeof scratch / sizeof scratch[0]);
        text = scratch;
        break;
    case SQL_DESC_MAXIMUM_SCALE: number = typeInfo != nullptr ? typeInfo->maximumScale : 0; break;
    case SQL_DESC_MINIMUM_SCALE: number = typeInfo != nullptr ? typeInfo->minimumScale : 0; break;
    case SQL_DESC_NUM_PREC_RADIX:
        number = baseReportedRadix(concise, baseReportsBinaryPrecision(connection));
        break;
    case SQL_DESC_PARAMETER_TYPE: number = ipd != nullptr ? ipd->parameterType : SQL_PARAM_INPUT; break;
    case SQL_DESC_ROWVER: number = (rec->flags & BaseRecord::FLAG_ROWVER) != 0; break;
    case SQL_DESC_LENGTH:
        // Which length is meant depends on the type: datetimes have their own, text-like types use
        // the display size, binary types the stored length. Types outside these branches, such as
        // SQL_INTEGER, read as 0, and so do the driver's types where they are not treated as
        // character types.
        if (isDatetime(concise))
            number = rec->datetimeLength();
        else if (isCharacter(concise) || concise == SQL_GUID || concise == SQL_BIT || isInterval(concise))
            number = rec->displaySize();
        else if (isBinary(concise))
            number = rec->length;
        else if (isDriverType(concise))
            number = characterLike ? rec->displaySize() : 0;
        break;
    case SQL_DESC_OCTET_LENGTH_PTR: pointer = rec->octetLengthPtr; break;
    // An IPD answers from its own precision, because the record's may hold a column size: a
    // timestamp parameter set to precision 3 keeps 23 in the record and 3 here.
    case SQL_DESC_PRECISION: number = isIpd() && ipd != nullptr ? ipd->ipdPrecision : rec->precision; break;
    case SQL_DESC_SCALE: number = isIpd() && ipd != nullptr ? ipd->ipdScale : rec->scale; break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: number = rec->intervalCode; break;
    case SQL_DESC_NULLABLE: number = rec->nullable; break;
    case SQL_DESC_INDICATOR_PTR: pointer = rec->indicatorPtr; break;
    case SQL_DESC_DATA_PTR: pointer = rec->dataPtr; break;
    case SQL_DESC_NAME:
        text = rec->name;
        // A nameless result column falls back to its base column name and then, only under the
        // BASE_WA_NAME_COLUMNS workaround, to a made-up one: column 3 becomes C3. Otherwise the
        // text stays null or empty.
        if (isIrd() && (text == nullptr || text[0] == 0)) {
            if (ird != nullptr && ird->baseColumnName != nullptr && ird->baseColumnName[0] != 0) {
                text = ird->baseColumnName;
            } else if ((baseWorkarounds(connection) & BASE_WA_NAME_COLUMNS) != 0) {
                char digits[8];
                int n = std::snprintf(digits, sizeof digits, "C%d", r);
                // The loop runs to n inclusive so that the terminator is copied too. The largest
                // record number, 32767, needs seven characters with it and fits in digits.
                // Widening each char is enough, since they are all ASCII.
                for (int i = 0; i <= n; ++i)
                    scratch[i] = static_cast<char16_t>(digits[i]);
                text = scratch;
            }
        }
        break;
    case SQL_DESC_UNNAMED:
        // An IRD column counts as named when a display name can be found for it; the other kinds
        // go by the flag that SQL_DESC_UNNAMED sets.
        if (isIrd())
            number = ixd != nullptr && ixd->displayName() != nullptr ? SQL_NAMED : SQL_UNNAMED;
        else
            number = (rec->flags & BaseRecord::FLAG_NAMED) != 0 ? SQL_NAMED : SQL_UNNAMED;
        break;
    case SQL_DESC_OCTET_LENGTH: number = rec->octetLength; break;
    case FIELD_KEY_COLUMN: number = ird != nullptr ? ird->keyColumn : 0; break;
    default: break;
    }
    // A null text is fine here: putString gives an empty string and length 0.
    if (info->width == V_STRING)
        return putString(text, value, bufferLength, stringLength);
    return putValue(info->width, number, pointer, value, stringLength);
}

// ---------------------------------------------------------------------------
// SQLSetDescFieldW. Every check runs before anything changes, so a refused
// write leaves the descriptor, and SQL_DESC_COUNT, as they were.

SQLRETURN BaseDescriptor::setDescField(SQLSMALLINT r, SQLSMALLINT f, SQLPOINTER v, SQLINTEGER bufferLength)
{
    if (r < 0) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    // ODBC lets an application set only these two header pointers on an IRD; the rest comes from
    // the statement's description. This test precedes the table lookup, so an unknown field on an
    // IRD also gets the read-only error.
    if (isIrd() && f != SQL_DESC_ARRAY_STATUS_PTR && f != SQL_DESC_ROWS_PROCESSED_PTR) {
        baseStmtPost(BASE_ERR_IRD_READ_ONLY);
        return SQL_ERROR;
    }
    const FieldInfo* info = findField(f);
    if (info != nullptr && info->header && r != 0) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    // One error serves both an unknown field and one that this kind of descriptor does not let the
    // application set.
    if (info == nullptr || (info->settable & kindBit()) == 0) {
        baseStmtPost(BASE_ERR_BAD_FIELD);
        return SQL_ERROR;
    }
    // Computed for every field, though the pointer fields and the name use v itself.
    int64_t number = integerOf(v);
    std::ptrdiff_t nameUnits = 0;
    switch (f) {
    case SQL_DESC_COUNT:
        // Tested after narrowing, because the resize below narrows in the same way: a passed 65535
        // becomes -1 and is refused.
        if (static_cast<SQLSMALLINT>(number) < 0) {
            baseStmtPost(BASE_ERR_BAD_COUNT);
            return SQL_ERROR;
        }
        break;
    case SQL_DESC_DATA_PTR:
        // For an implementation descriptor this field is only a consistency check: the record must
        // exist and have a type. It is looked up with record() and not recordForCall, so that a
        // refused call does not create it.
        if (implementation != 0) {
            BaseRecord* existing = record(r);
            if (existing == nullptr || !existing->hasType()) {
                baseStmtPost(BASE_ERR_INCONSISTENT);
                return SQL_ERROR;
            }
        }
        break;
    case SQL_DESC_NAME:
        if (v == nullptr) {
            baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
            return SQL_ERROR;
        }
        // SQL_NTS means that the name ends at its null; any other length is in bytes, so 10 gives
        // five units. The length is settled here, ahead of any growth, and used by setName below.
        if (bufferLength == SQL_NTS) {
            nameUnits = static_cast<std::ptrdiff_t>(unitsOf(static_cast<const char16_t*>(v)));
        } else if (bufferLength < 0) {
            baseStmtPost(BASE_ERR_BAD_LENGTH);
            return SQL_ERROR;
        } else {
            nameUnits = bufferLength / 2;
        }
        break;
    case SQL_DESC_UNNAMED:
        if (number != SQL_NAMED && number != SQL_UNNAMED) {
            baseStmtPost(BASE_ERR_BAD_COUNT);
            return SQL_ERROR;
        }
        break;
    default: break;
    }

    if (info->header) {
        switch (f) {
        case SQL_DESC_COUNT:
            // A count of 4 keeps or makes records 0 to 4. A lower count deletes the records above
            // it, and their bindings with them.
            if (resizeToRecord(static_cast<SQLSMALLINT>(number)) != VO_OK)
                return SQL_ERROR;
            // Bindings may have gone or been added, so statements must check them again.
            if (isApplication())
                dropChecked();
            break;
        case SQL_DESC_ARRAY_SIZE: arraySize = static_cast<SQLULEN>(number); break;
        case SQL_DESC_ARRAY_STATUS_PTR: arrayStatusPtr = static_cast<SQLUSMALLINT*>(v); break;
        case SQL_DESC_BIND_OFFSET_PTR: bindOffsetPtr = static_cast<SQLLEN*>(v); break;
        // The field is 32 bits wide: the cast drops the upper half of a 64-bit pointer argument,
        // so stray bits there do not reach bindType.
        case SQL_DESC_BIND_TYPE: bindType = static_cast<SQLULEN>(static_cast<SQLUINTEGER>(number)); break;
        case SQL_DESC_ROWS_PROCESSED_PTR: rowsProcessedPtr = static_cast<SQLULEN*>(v); break;
        default: break;
        }
        return SQL_SUCCESS;
    }

    // The first step that can change the descriptor, which is why all checks stand above it.
    // Setting a field of record 5 when the count is 2 makes records 3 to 5 and raises
    // SQL_DESC_COUNT to 5.
    BaseRecord* rec = recordForCall(r);
    if (rec == nullptr)
        return SQL_ERROR;
    auto* ipd = dynamic_cast<BaseIPDRecord*>(rec);
    bool characterLike = baseDriverTypesCharacterLike(connection);
    switch (f) {
    case SQL_DESC_CONCISE_TYPE: applyConciseType(rec, static_cast<int16_t>(number), characterLike); break;
    case SQL_DESC_TYPE: applyVerboseType(rec, static_cast<int16_t>(number), characterLike); break;
    case SQL_DESC_LENGTH: rec->length = static_cast<SQLLEN>(number); break;
    case SQL_DESC_OCTET_LENGTH_PTR: rec->octetLengthPtr = static_cast<SQLLEN*>(v); break;
    case SQL_DESC_PRECISION:
        rec->precision = static_cast<int16_t>(number);
        // Readers of an IPD take the IPD's own precision, so it has to follow the record's.
        if (ipd != nullptr)
            ipd->ipdPrecision = rec->precision;
        if (ipd != nullptr && isIpd() && rec->conciseType == SQL_TYPE_TIMESTAMP && number >= 0 && number <= 9) {
            // A timestamp parameter's precision is its fraction digits; the
            // record keeps the column size they make and the digits as its
            // scale, as SQLBindParameter leaves them.
            rec->scale = static_cast<int16_t>(number);
            // A timestamp without a fraction takes 19 characters; a fraction adds the point and
            // its digits, so 3 digits make 23. ipdPrecision keeps the 3 that was set above.
            rec->precision = static_cast<int16_t>(number == 0 ? 19 : 20 + number);
            ipd->ipdScale = rec->scale;
        }
        break;
    case SQL_DESC_SCALE:
        rec->scale = static_cast<int16_t>(number);
        // Kept in step for the same reason as the precision: getDescField and getDescRec report
        // this copy for an IPD.
        if (ipd != nullptr)
            ipd->ipdScale = rec->scale;
        break;
    case SQL_DESC_DATETIME_INTERVAL_CODE: applyIntervalCode(rec, static_cast<int16_t>(number)); break;
    case SQL_DESC_NULLABLE: rec->nullable = static_cast<int16_t>(number); break;
    case SQL_DESC_INDICATOR_PTR: rec->indicatorPtr = static_cast<SQLLEN*>(v); break;
    case SQL_DESC_DATA_PTR:
        // Only an application descriptor stores the pointer. For the others the check above was
        // the whole effect, and the call succeeds without a change.
        if (isApplication())
            rec->dataPtr = v;
        break;
    case SQL_DESC_NAME:
        // The name is measured in units, not bytes. If this fails for lack of memory, a record
        // that the call made before it remains.
        if (rec->setName(static_cast<const char16_t*>(v), nameUnits) != VO_OK) {
            baseStmtNoMemory();
            return SQL_ERROR;
        }
        break;
    case SQL_DESC_UNNAMED:
        if (number == SQL_UNNAMED)
            rec->flags &= static_cast<uint16_t>(~BaseRecord::FLAG_NAMED);
        else
            rec->flags |= BaseRecord::FLAG_NAMED;
        break;
    case SQL_DESC_OCTET_LENGTH: rec->octetLength = static_cast<SQLLEN>(number); break;
    case SQL_DESC_DATETIME_INTERVAL_PRECISION: rec->intervalPrecision = static_cast<int32_t>(number); break;
    case SQL_DESC_PARAMETER_TYPE:
        if (ipd != nullptr)
            ipd->parameterType = static_cast<int16_t>(number);
        break;
    default: break;
    }
    if (isApplication()) {
        // Copied after every record field, since the type and interval code cases may have changed
        // the concise type, and the readers report the application type.
        rec->applicationType = rec->conciseType;
        // A changed nullability leaves the checks that statements made in force; a change to
        // another record field makes them check the bindings again.
        if (f != SQL_DESC_NULLABLE)
            dropChecked();
    }
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// SQLGetDescRecW.

SQLRETURN BaseDescriptor::getDescRec(SQLSMALLINT r, SQLWCHAR* name, SQLSMALLINT nameMax, SQLSMALLINT* nameLength,
                                     SQLSMALLINT* type, SQLSMALLINT* subType, SQLLEN* length,
                                     SQLSMALLINT* precision, SQLSMALLINT* scale, SQLSMALLINT* nullable)
{
    // The same order as getDescField: an error or SQL_NO_DATA leaves every output argument
    // untouched.
    SQLRETURN readable = checkRead(r);
    if (readable != SQL_SUCCESS)
        return readable;
    BaseRecord* rec = recordForCall(r);
    if (rec == nullptr)
        return SQL_ERROR;
    const auto* ixd = dynamic_cast<const BaseIXDRecord*>(rec);
    const auto* ipd = dynamic_cast<const BaseIPDRecord*>(rec);
    // An IRD column shows its display name, as for SQL_DESC_UNNAMED; the other kinds show the name
    // stored in the record.
    const char16_t* text = isIrd() && ixd != nullptr ? ixd->displayName() : rec->name;
    std::size_t n = unitsOf(text);
    // Counted in UTF-16 units, unlike the byte length that getDescField reports, and always the
    // whole length, even when the copy is cut.
    if (nameLength != nullptr)
        *nameLength = static_cast<SQLSMALLINT>(n);
    if (name != nullptr && nameMax > 0) {
        if (copyUnits(text != nullptr ? text : u"", n, reinterpret_cast<char16_t*>(name),
                      static_cast<std::size_t>(nameMax)))
            baseStmtWarn(BASE_WARN_TRUNCATED);
    } else if (name != nullptr && n > 0) {
        // A buffer without room warns only if there is a name to lose. copyUnits is not called
        // here, as it would report even an empty name as cut.
        baseStmtWarn(BASE_WARN_TRUNCATED);
    }
    int16_t concise = isApplication() ? rec->applicationType : rec->conciseType;
    bool characterLike = baseDriverTypesCharacterLike(connection);
    if (type != nullptr)
        *type = baseVerboseType(concise);
    if (subType != nullptr)
        *subType = rec->intervalCode;
    if (length != nullptr) {
        // Only character and binary types report a length, plus the driver's own types where the
        // connection treats them as character types; every other type gives 0.
        bool sized = isCharacter(concise) || isBinary(concise) || (characterLike && isDriverType(concise));
        *length = sized ? rec->octetLength : 0;
    }
    // As in getDescField, an IPD answers from its own precision and scale, which can differ from
    // the record's for a timestamp.
    if (precision != nullptr)
        *precision = isIpd() && ipd != nullptr ? ipd->ipdPrecision : rec->precision;
    if (scale != nullptr)
        *scale = isIpd() && ipd != nullptr ? ipd->ipdScale : rec->scale;
    if (nullable != nullptr)
        *nullable = rec->nullable;
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// SQLSetDescRec. As with SQLSetDescField, the checks come before growth.

SQLRETURN BaseDescriptor::setDescRec(SQLSMALLINT r, SQLSMALLINT t, SQLSMALLINT s, SQLLEN l, SQLSMALLINT p,
                                     SQLSMALLINT c, SQLPOINTER data, SQLLEN* stringLength, SQLLEN* indicator)
{
    if (r < 0) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    if (isIrd()) {
        baseStmtPost(BASE_ERR_IRD_READ_ONLY);
        return SQL_ERROR;
    }
    // Record 0 is the bookmark column, which exists for rows but not for parameters.
    if (r == 0 && parameterDescriptor != 0) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    // Growth comes only after the refusals above, so a refused call does not raise the count.
    BaseRecord* rec = recordForCall(r);
    if (rec == nullptr)
        return SQL_ERROR;
    bool characterLike = baseDriverTypesCharacterLike(connection);
    // Stored before the type is applied, because applyVerboseType picks the concise type from it:
    // SQL_DATETIME with subtype 1 becomes SQL_TYPE_DATE. When t is itself a concise datetime or
    // interval type, applyConciseType replaces this code with the type's own.
    rec->intervalCode = s;
    if (t == SQL_DATETIME || t == SQL_INTERVAL)
        applyVerboseType(rec, t, characterLike);
    else
        applyConciseType(rec, t, characterLike);
    // These follow the type on purpose: applying a character type sets the precision to 0, which
    // would wipe out p if the order were reversed.
    rec->octetLength = l;
    rec->precision = p;
    rec->scale = c;
    // The IPD's own copies are set as well, since the readers report those for an IPD.
    if (auto* ipd = dynamic_cast<BaseIPDRecord*>(rec)) {
        ipd->ipdPrecision = p;
        ipd->ipdScale = c;
    }
    if (isApplication()) {
        // Without this the readers would go on reporting the former type of an application record.
        rec->applicationType = rec->conciseType;
        dropChecked();
    }
    rec->dataPtr = data;
    rec->octetLengthPtr = stringLength;
    rec->indicatorPtr = indicator;
    return SQL_SUCCESS;
}
