// Descriptor records: fields, names and type information, display sizes,
// addressing of array elements through bind type and offset, and copying.
#include "base/stmt/BaseRecord.h"
#include "base/basedesc.h"
#include "base/baseconn.h"
#include "base/conn/BaseKeywords.h"
#include "base/basestmt.h"
#include "base/sql/BaseExecuteSupport.h"
#include "vo/stream/VoDataSink.h"

#include <cstring>

namespace {

// Fixed display sizes by concise type: unsigned form, signed form.
struct FixedDisplay {
    // Sizes are counted in characters. The signed form leaves room for a minus sign where one can
    // occur: an INTEGER has up to 10 digits, so 11 signed. BIGINT is 20 both ways, as 20 unsigned
    // digits or 19 digits and a sign.
    int16_t type;
    SQLLEN unsignedSize;
    SQLLEN signedSize;
};

const FixedDisplay kFixedDisplay[] = {
    {SQL_BIT, 1, 1},         {SQL_TINYINT, 3, 4},   {SQL_SMALLINT, 5, 6},
    {SQL_INTEGER, 10, 11},   {SQL_BIGINT, 20, 20},  {SQL_REAL, 14, 14},
    {SQL_FLOAT, 24, 24},     {SQL_DOUBLE, 24, 24},  {SQL_TYPE_DATE, 10, 10},
};

// Interval display sizes: the leading precision plus a fixed part, and with
// fractional seconds (scale s at least minScale) plus s + withFraction.
struct IntervalDisplay {
    // A minScale of 0 means the type has no fractional seconds, so baseDisplaySize ignores the
    // scale for that row and uses only fixed. The leading precision is added by the caller of the
    // table and is not part of either number.
    int16_t type;
    SQLLEN fixed;
    int16_t minScale;
    SQLLEN withFraction;
};

const IntervalDisplay kIntervalDisplay[] = {
    {SQL_INTERVAL_YEAR, 0, 0, 0},
    {SQL_INTERVAL_MONTH, 0, 0, 0},
    {SQL_INTERVAL_DAY, 0, 0, 0},
    {SQL_INTERVAL_HOUR, 0, 0, 0},
    {SQL_INTERVAL_MINUTE, 0, 0, 0},
    {SQL_INTERVAL_SECOND, 0, 1, 1},
    {SQL_INTERVAL_YEAR_TO_MONTH, 3, 0, 0},
    {SQL_INTERVAL_DAY_TO_HOUR, 3, 0, 0},
    {SQL_INTERVAL_DAY_TO_MINUTE, 6, 0, 0},
    {SQL_INTERVAL_DAY_TO_SECOND, 9, 1, 10},
    {SQL_INTERVAL_HOUR_TO_MINUTE, 3, 0, 0},
    {SQL_INTERVAL_HOUR_TO_SECOND, 6, 1, 7},
    {SQL_INTERVAL_MINUTE_TO_SECOND, 3, 1, 4},
};

// Default C types of the SQL types (signed forms for the integers).
struct DefaultCType {
    int16_t sqlType;
    int16_t cType;
};

// Interval types are left out because baseDefaultCType maps them to themselves after this table
// has been searched.
const DefaultCType kDefaultCTypes[] = {
    {SQL_CHAR, SQL_C_CHAR},           {SQL_VARCHAR, SQL_C_CHAR},
    {SQL_LONGVARCHAR, SQL_C_CHAR},    {SQL_DECIMAL, SQL_C_CHAR},
    {SQL_NUMERIC, SQL_C_CHAR},        {SQL_WCHAR, SQL_C_WCHAR},
    {SQL_WVARCHAR, SQL_C_WCHAR},      {SQL_WLONGVARCHAR, SQL_C_WCHAR},
    {SQL_BIT, SQL_C_BIT},             {SQL_TINYINT, SQL_C_STINYINT},
    {SQL_SMALLINT, SQL_C_SSHORT},     {SQL_INTEGER, SQL_C_SLONG},
    {SQL_BIGINT, SQL_C_SBIGINT},      {SQL_REAL, SQL_C_FLOAT},
    {SQL_FLOAT, SQL_C_DOUBLE},        {SQL_DOUBLE, SQL_C_DOUBLE},
    {SQL_BINARY, SQL_C_BINARY},       {SQL_VARBINARY, SQL_C_BINARY},
    {SQL_LONGVARBINARY, SQL_C_BINARY}, {SQL_TYPE_DATE, SQL_C_TYPE_DATE},
    {SQL_TYPE_TIME, SQL_C_TYPE_TIME}, {SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP},
    {SQL_GUID, SQL_C_GUID},
};

bool isCharacterType(int16_t t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR;
}

// The range covers the three codes -97, -96 and -95. Their display size can't be told from the
// code alone, so baseDisplaySize takes the characterLike switch for them.
bool isDriverType(int16_t t)
{
    return t >= -97 && t <= -95;
}

// A text duplicated into *target (the old one freed unless borrowed).
VoStatus replaceText(char16_t** target, const char16_t* text, bool borrowed)
{
    char16_t* copy = nullptr;
    // A null text is valid and sets *target to null. The copy is made before the old text is
    // freed, so a failed allocation leaves *target as it was, and text may even be the current
    // *target.
    if (text != nullptr) {
        copy = ramDupWcs(text);
        if (copy == nullptr)
            return VO_FAIL;
    }
    if (!borrowed)
        ramFree(*target);
    *target = copy;
    return VO_OK;
}

// The count is in bytes and may be negative, which undoRowOffset relies on. Going through char*
// keeps SQLLEN pointers from being moved by whole elements.
char* addBytes(void* p, SQLLEN bytes)
{
    return static_cast<char*>(p) + bytes;
}

} // namespace

// ---------------------------------------------------------------------------
// Type helpers.

SQLLEN baseDisplaySize(int16_t type, SQLLEN length, int16_t precision, int16_t scale, int32_t lp,
                       bool isUnsigned, bool characterLike)
{
    if (isCharacterType(type) || type == SQL_GUID)
        return length;
    // Must be settled before the tables and the switch, which have no entry for these codes.
    if (isDriverType(type))
        return characterLike ? length : 0;
    for (const FixedDisplay& f : kFixedDisplay)
        if (f.type == type)
            return isUnsigned ? f.unsignedSize : f.signedSize;
    switch (type) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        // Each byte is shown as two hex digits. From 0x40000000 bytes on, the doubled value would
        // no longer fit a signed 32-bit number, so it is capped: 0x3FFFFFFF gives 0x7FFFFFFE, one
        // more gives 0x7FFFFFFF.
        return length >= 0x40000000 ? 0x7FFFFFFF : 2 * length;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        // A sign, the digits and a decimal point, whatever the scale; a
        // negative scale adds its zeros instead of the point.
        return scale < 0 ? precision + 1 - scale : precision + 2;
    // The base is hh:mm:ss, 8 characters; a positive scale adds the point and its digits, so scale
    // 3 gives 9 + 3 = 12. The timestamp below works alike from 19, so scale 6 gives 26.
    case SQL_TYPE_TIME: return scale > 0 ? 9 + scale : 8;
    case SQL_TYPE_TIMESTAMP: return scale > 0 ? 20 + scale : 19;
    default: break;
    }
    for (const IntervalDisplay& i : kIntervalDisplay) {
        if (i.type == type) {
            // For DAY TO SECOND with leading precision 2, scale 0 gives 2 + 9 = 11 and scale 6
            // gives 2 + 6 + 10 = 18, the extra 7 being the point and six digits.
            if (i.minScale > 0 && scale >= i.minScale)
                return lp + scale + i.withFraction;
            return lp + i.fixed;
        }
    }
    // Zero stands for a type with no known display size.
    return 0;
}

// Exact numbers count precision in decimal digits, approximate ones in bits. Zero marks types for
// which a radix has no meaning.
int32_t baseNumPrecRadix(int16_t t)
{
    switch (t) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT: return 10;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return 2;
    default: return 0;
    }
}

// Without a connection there is no keyword to consult, and binary precision is assumed.
bool baseReportsBinaryPrecision(const BaseConnection* connection)
{
    return connection == nullptr || connection->keywords.number(BASE_KW_REPORTBINARYPRECISION) > 0;
}

// Gives the precision either in mantissa bits or in decimal digits. Pass the same binaryPrecision
// to baseReportedRadix, so that a DOUBLE is reported as 53 with radix 2 or as 15 with radix 10,
// not as a mixture.
int16_t baseFloatPrecision(int16_t t, bool binaryPrecision)
{
    switch (t) {
    case SQL_FLOAT:
    case SQL_DOUBLE: return binaryPrecision ? 53 : 15;
    case SQL_REAL: return binaryPrecision ? 24 : 7;
    default: return 0;
    }
}

int32_t baseReportedRadix(int16_t t, bool binaryPrecision)
{
    const int32_t radix = baseNumPrecRadix(t);
    // Only the radix 2 of the approximate types is switched to 10; a radix of 0 stays 0.
    return radix == 2 && !binaryPrecision ? 10 : radix;
}

// Folds the concise date, time and interval codes into their verbose type; other codes are their
// own verbose type. The range tests work because ODBC numbers each of these groups consecutively.
int16_t baseVerboseType(int16_t t)
{
    if (t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP)
        return SQL_DATETIME;
    if (t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return SQL_INTERVAL;
    return t;
}

int16_t baseDefaultCType(int16_t sqlType)
{
    for (const DefaultCType& d : kDefaultCTypes)
        if (d.sqlType == sqlType)
            return d.cType;
    // ODBC uses the same code for an interval's SQL type and its C type, so the code can be
    // returned as it is.
    if (sqlType >= SQL_INTERVAL_YEAR && sqlType <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return sqlType;
    // Types found nowhere above, the driver's own codes among them, are exchanged as character
    // data.
    return SQL_C_CHAR;
}

// ---------------------------------------------------------------------------
// Type information.

BaseTypeInfo::~BaseTypeInfo()
{
    ramFree(typeName);
    ramFree(literalPrefix);
    ramFree(literalSuffix);
}

// Makes a deep copy that the caller owns: the three texts are duplicated, since each object frees
// its own in the destructor. If one text can't be copied, the partial copy is deleted and null is
// returned.
BaseTypeInfo* BaseTypeInfo::duplicate() const
{
    auto* copy = new BaseTypeInfo();
    if (copy == nullptr)
        return nullptr;
    copy->minimumScale = minimumScale;
    copy->maximumScale = maximumScale;
    if (replaceText(&copy->typeName, typeName, false) != VO_OK ||
        replaceText(&copy->literalPrefix, literalPrefix, false) != VO_OK ||
        replaceText(&copy->literalSuffix, literalSuffix, false) != VO_OK) {
        delete copy;
        return nullptr;
    }
    return copy;
}

VoStatus BaseTypeInfo::setTypeName(const char16_t* text)
{
    return replaceText(&typeName, text, false);
}

// ---------------------------------------------------------------------------
// BaseRecord.

BaseRecord::BaseRecord(BaseDescriptor* owner) : descriptor(owner)
{
}

// clearName frees the name only if the record owns it, so a borrowed name survives the record.
BaseRecord::~BaseRecord()
{
    clearName();
}

// A record without a descriptor is neither an application nor an implementation record, so both
// tests answer false for it.
bool BaseRecord::isApplication() const
{
    return descriptor != nullptr && descriptor->isApplication();
}

bool BaseRecord::isImplementation() const
{
    return descriptor != nullptr && descriptor->implementation != 0;
}

// Stores an owned copy of the name. A negative n means the text ends at its terminator, and a null
// text then becomes an empty name rather than no name; otherwise n units are taken.
VoStatus BaseRecord::setName(const char16_t* text, std::ptrdiff_t n)
{
    char16_t* copy = n < 0 ? ramDupWcs(text != nullptr ? text : u"")
                           : ramDupWcsN(text, static_cast<std::size_t>(n));
    if (copy == nullptr)
        return VO_FAIL;
    // Only done once the copy exists: a failure keeps the old name, and text may point into the
    // name being replaced.
    clearName();
    name = copy;
    return VO_OK;
}

// Stores the pointer without copying. The text must stay valid until the name is replaced or
// cleared or the record is destroyed, and the record will not free it.
void BaseRecord::borrowName(char16_t* text)
{
    clearName();
    name = text;
    nameBorrowed = true;
}

void BaseRecord::clearName()
{
    if (!nameBorrowed)
        ramFree(name);
    name = nullptr;
    // Resetting the flag here lets setName store an owned copy next without touching it; left set,
    // that copy would never be freed.
    nameBorrowed = false;
}

SQLLEN BaseRecord::displaySize() const
{
    bool characterLike = descriptor != nullptr && baseDriverTypesCharacterLike(descriptor->connection);
    return baseDisplaySize(conciseType, length, precision, scale, intervalPrecision,
                           (flags & FLAG_UNSIGNED) != 0, characterLike);
}

// A positive precision is taken as the length itself; otherwise the length is computed from the
// type and scale by displaySize.
SQLLEN BaseRecord::datetimeLength() const
{
    return precision > 0 ? precision : displaySize();
}

// The app methods here read the record's own binding fields. BaseIPDRecord answers the same
// questions from the matching APD record, and BaseCofCRecord from the buffer it owns.
int16_t BaseRecord::appCType() const
{
    return conciseType;
}

SQLPOINTER BaseRecord::appDataPtr() const
{
    return dataPtr;
}

SQLLEN* BaseRecord::appIndicatorPtr() const
{
    return indicatorPtr;
}

SQLLEN* BaseRecord::appOctetLengthPtr() const
{
    return octetLengthPtr;
}

SQLLEN BaseRecord::appBufferLength() const
{
    return octetLength;
}

void* BaseRecord::driverData()
{
    return nullptr;
}

// Copies the fields shared by all record kinds; the derived versions call this first and then add
// or correct their own. Type, precision and scale come from different fields depending on the kind
// of source. On failure the fields copied so far stay changed, so the target is then a mixture of
// old and new values.
VoStatus BaseRecord::copyFrom(const BaseRecord* s)
{
    // Data and indicator addresses refer to application memory and are only carried over between
    // two application records.
    if (isApplication() && s->isApplication()) {
        dataPtr = s->dataPtr;
        indicatorPtr = s->indicatorPtr;
    }
    intervalCode = s->intervalCode;
    intervalPrecision = s->intervalPrecision;
    length = s->length;
    nullable = s->nullable;
    octetLength = s->octetLength;
    octetLengthPtr = s->octetLengthPtr;
    if (dynamic_cast<const BaseIRDRecord*>(s) != nullptr) {
        conciseType = s->conciseType;
        precision = s->precision;
        scale = s->scale;
        // A negative timestamp scale is not passed on; it becomes zero fractional digits.
        if (conciseType == SQL_TYPE_TIMESTAMP && scale < 0)
            scale = 0;
    } else if (const auto* ipd = dynamic_cast<const BaseIPDRecord*>(s)) {
        // An IPD record keeps its precision and scale in separate fields, and those are the values
        // that count here. BaseCofCRecord derives from it and takes this path too.
        conciseType = s->conciseType;
        precision = ipd->ipdPrecision;
        scale = ipd->ipdScale;
    } else {
        // The type is taken from applicationType, so a differing conciseType in the source is not
        // carried over.
        conciseType = s->applicationType;
        precision = s->precision;
        scale = s->scale;
    }
    if (s->name == nullptr) {
        clearName();
        return VO_OK;
    }
    // The target gets its own copy even when the source only borrows its name, so it does not
    // depend on the source's memory.
    return setName(s->name);
}

// The offset is read through the pointer at each call, so a value changed by the application takes
// effect at the next offsetToRow without a new binding.
SQLLEN BaseRecord::bindOffsetValue() const
{
    if (descriptor == nullptr || descriptor->bindOffsetPtr == nullptr)
        return 0;
    return *descriptor->bindOffsetPtr;
}

// Data and the two length cells move by separate amounts, because column-wise arrays have elements
// of different sizes. Null pointers stay null, so that an unbound pointer is not turned into an
// apparent address.
void BaseRecord::movePointers(SQLLEN dataBytes, SQLLEN cellBytes)
{
    if (dataPtr != nullptr)
        dataPtr = addBytes(dataPtr, dataBytes);
    if (indicatorPtr != nullptr)
        indicatorPtr = reinterpret_cast<SQLLEN*>(addBytes(indicatorPtr, cellBytes));
    if (octetLengthPtr != nullptr)
        octetLengthPtr = reinterpret_cast<SQLLEN*>(addBytes(octetLengthPtr, cellBytes));
}

// Bytes between two elements of a column-wise bound array: the size of a
// fixed-size C type (ODBC ignores the buffer length for those), else the
// buffer length.
SQLLEN BaseRecord::elementStep() const
{
    const SQLLEN fixed = basesql::fixedCTypeSize(conciseType);
    return fixed != 0 ? fixed : octetLength;
}

// Moves the pointers to the given zero-based row and records the move for undoRowOffset. Only the
// latest move is kept, so undo one before making the next, or the first can no longer be taken
// back.
void BaseRecord::offsetToRow(SQLULEN row, SQLULEN bindType)
{
    SQLLEN offset = bindOffsetValue();
    rowOffsetApplied = static_cast<SQLLEN>(row);
    bindOffsetUsed = offset;
    // Cleared before the early return, so that an undo after a move of nothing also moves nothing.
    dataMoveApplied = 0;
    cellMoveApplied = 0;
    if (row == 0 && offset == 0)
        return;
    SQLLEN i = static_cast<SQLLEN>(row);
    // A nonzero bindType is the size of a whole row structure, and data and cells then step by the
    // same amount. With zero, each array has its own step.
    SQLLEN dataStep = bindType != 0 ? static_cast<SQLLEN>(bindType) : elementStep();
    SQLLEN cellStep = bindType != 0 ? static_cast<SQLLEN>(bindType) : static_cast<SQLLEN>(sizeof(SQLLEN));
    // The bind offset is added once, not per row. Column-wise with an element step of 4, row 3 and
    // offset 16, data moves 3 * 4 + 16 = 28 bytes and 8-byte cells move 3 * 8 + 16 = 40. Row-wise
    // with bindType 40, both move 136.
    dataMoveApplied = i * dataStep + offset;
    cellMoveApplied = i * cellStep + offset;
    movePointers(dataMoveApplied, cellMoveApplied);
}

void BaseRecord::undoRowOffset(SQLULEN, SQLULEN)
{
    // Exactly the move offsetToRow made: the type and buffer length may have
    // changed since (a binding checked in between), the move may not.
    movePointers(-dataMoveApplied, -cellMoveApplied);
    dataMoveApplied = 0;
    cellMoveApplied = 0;
    rowOffsetApplied = 0;
    bindOffsetUsed = 0;
}

// Advances by one row from wherever the pointers stand, without adding the bind offset. The move
// is not recorded, so undoRowOffset does not take it back.
void BaseRecord::stepRow(SQLULEN bindType)
{
    if (bindType != 0)
        movePointers(static_cast<SQLLEN>(bindType), static_cast<SQLLEN>(bindType));
    else
        movePointers(elementStep(), static_cast<SQLLEN>(sizeof(SQLLEN)));
}

// Saves the pointers and then moves them by the same number of bytes. There is one set of saved
// pointers, shared with pushNextRow, so pushes can't be nested: each needs its popOffset before
// the next.
void BaseRecord::pushOffset(SQLLEN offset)
{
    savedDataPtr = dataPtr;
    savedIndicatorPtr = indicatorPtr;
    savedOctetLengthPtr = octetLengthPtr;
    movePointers(offset, offset);
}

void BaseRecord::pushNextRow(SQLULEN bindType)
{
    savedDataPtr = dataPtr;
    savedIndicatorPtr = indicatorPtr;
    savedOctetLengthPtr = octetLengthPtr;
    stepRow(bindType);
}

// Restores the saved addresses instead of subtracting a move, so any movement since the push is
// undone as well. It must follow a push, which is what fills the saved pointers.
void BaseRecord::popOffset()
{
    dataPtr = savedDataPtr;
    indicatorPtr = savedIndicatorPtr;
    octetLengthPtr = savedOctetLengthPtr;
}

// ---------------------------------------------------------------------------
// Application records.

BaseAXDRecord::BaseAXDRecord(BaseDescriptor* owner) : BaseRecord(owner)
{
    // Two digits is the ODBC default for the leading precision of an interval.
    intervalPrecision = 2;
    conciseType = SQL_C_DEFAULT;
    applicationType = SQL_C_DEFAULT;
}

BaseAXDRecord::~BaseAXDRecord() = default;

VoStatus BaseAXDRecord::copyFrom(const BaseRecord* s)
{
    if (BaseRecord::copyFrom(s) != VO_OK)
        return VO_FAIL;
    // The base copy has already resolved the type from the source's kind; repeating it here keeps
    // both type fields equal after a copy.
    applicationType = conciseType;
    // Only the bits in FLAG_APP_KEPT pass between application records. Flags of an implementation
    // record are dropped entirely.
    flags = s->isApplication() ? static_cast<uint16_t>(s->flags & FLAG_APP_KEPT) : 0;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Implementation records.

BaseIXDRecord::BaseIXDRecord(BaseDescriptor* owner) : BaseRecord(owner)
{
}

BaseIXDRecord::~BaseIXDRecord()
{
    dropTypeInfo();
    ramFree(localTypeName);
    ramFree(label);
}

// Deletes the type information only if this record owns it; a shared entry is merely forgotten.
// Clearing the flag keeps the next shared entry from being deleted.
void BaseIXDRecord::dropTypeInfo()
{
    if (ownsTypeInfo)
        delete const_cast<BaseTypeInfo*>(typeInfo);
    typeInfo = nullptr;
    ownsTypeInfo = false;
}

// The entry stays the property of its holder and must outlive its use here.
void BaseIXDRecord::shareTypeInfo(const BaseTypeInfo* entry)
{
    dropTypeInfo();
    typeInfo = entry;
}

// Takes over the entry, which this record will delete later; the caller must not delete it or hand
// it to another record.
void BaseIXDRecord::adoptTypeInfo(BaseTypeInfo* entry)
{
    dropTypeInfo();
    typeInfo = entry;
    ownsTypeInfo = entry != nullptr;
}

VoStatus BaseIXDRecord::setTypeName(const char16_t* text)
{
    // A shared entry may serve other records, so it is duplicated before the name is changed. With
    // no entry at all, an empty one is created. Once owned, the entry is changed in place, which
    // is why the const can be cast away below.
    if (typeInfo == nullptr || !ownsTypeInfo) {
        BaseTypeInfo* own = typeInfo != nullptr ? typeInfo->duplicate() : new BaseTypeInfo();
        if (own == nullptr)
            return VO_FAIL;
        adoptTypeInfo(own);
    }
    return const_cast<BaseTypeInfo*>(typeInfo)->setTypeName(text);
}

VoStatus BaseIXDRecord::setLocalTypeName(const char16_t* text)
{
    // An explicit text replaces the message number. With a null text both are then unset, and
    // getTypeName yields an empty string.
    localTypeMessage = 0;
    return replaceText(&localTypeName, text, false);
}

// Prefers the label to the name. Empty strings count as missing, so the result is either a
// non-empty text or null; it points into the record and is not to be freed.
const char16_t* BaseIXDRecord::displayName() const
{
    if (label != nullptr && label[0] != 0)
        return label;
    if (name != nullptr && name[0] != 0)
        return name;
    return nullptr;
}

void BaseIXDRecord::getTypeName(BaseConnection* connection, char16_t* buffer, std::size_t units) const
{
    // Without room for a terminator nothing can be written, not even the empty string set next.
    if (units == 0)
        return;
    buffer[0] = 0;
    if (localTypeName != nullptr) {
        std::size_t n = 0;
        // One unit is kept for the terminator, and longer names are cut: with 5 units, INTEGER
        // becomes INTE.
        while (localTypeName[n] != 0 && n + 1 < units) {
            buffer[n] = localTypeName[n];
            ++n;
        }
        buffer[n] = 0;
    } else if (localTypeMessage != 0) {
        baseDriverMessage(connection, localTypeMessage, buffer, units);
    }
}

VoStatus BaseIXDRecord::copyFrom(const BaseRecord* s)
{
    if (BaseRecord::copyFrom(s) != VO_OK)
        return VO_FAIL;
    flags = s->flags;
    const auto* ixd = dynamic_cast<const BaseIXDRecord*>(s);
    // Other sources carry no type information, so what this record already holds is kept.
    if (ixd == nullptr)
        return VO_OK;
    // Owned information is duplicated, since both records would otherwise delete the same object.
    // Shared information remains shared.
    if (ixd->ownsTypeInfo && ixd->typeInfo != nullptr) {
        BaseTypeInfo* own = ixd->typeInfo->duplicate();
        if (own == nullptr)
            return VO_FAIL;
        adoptTypeInfo(own);
    } else {
        shareTypeInfo(ixd->typeInfo);
    }
    localTypeMessage = ixd->localTypeMessage;
    return replaceText(&localTypeName, ixd->localTypeName, false);
}

// ---------------------------------------------------------------------------
// IRD records.

BaseIRDRecord::BaseIRDRecord(BaseDescriptor* owner) : BaseIXDRecord(owner)
{
}

BaseIRDRecord::~BaseIRDRecord()
{
    // One flag covers all four names, so they are either all borrowed or all owned. The label is
    // not among them; it is freed by BaseIXDRecord.
    if (!namesBorrowed) {
        ramFree(baseColumnName);
        ramFree(catalogName);
        ramFree(schemaName);
        ramFree(tableName);
    }
    if (dataSink != nullptr) {
        // A sink is handed back to the statement when there is one, and deleted directly only
        // without it. The descriptor, if set, must therefore still exist when the record is
        // destroyed.
        BaseStatement* owner = descriptor != nullptr ? descriptor->statement : nullptr;
        if (owner != nullptr)
            owner->releaseDataSink(dataSink);
        else
            delete dataSink;
    }
}

VoStatus BaseIRDRecord::setLabel(const char16_t* text)
{
    // The label is always an owned copy, whatever namesBorrowed says, hence the constant false.
    return replaceText(&label, text, false);
}

VoStatus BaseIRDRecord::setBaseColumnName(const char16_t* text)
{
    return replaceText(&baseColumnName, text, namesBorrowed);
}

VoStatus BaseIRDRecord::setCatalogName(const char16_t* text)
{
    return replaceText(&catalogName, text, namesBorrowed);
}

VoStatus BaseIRDRecord::setSchemaName(const char16_t* text)
{
    return replaceText(&schemaName, text, namesBorrowed);
}

VoStatus BaseIRDRecord::setTableName(const char16_t* text)
{
    return replaceText(&tableName, text, namesBorrowed);
}

// Adds the column attributes, label and names to the base copy when the source is an IRD record.
// The data sink is not copied and stays with the record that has it.
VoStatus BaseIRDRecord::copyFrom(const BaseRecord* s)
{
    if (BaseIXDRecord::copyFrom(s) != VO_OK)
        return VO_FAIL;
    const auto* ird = dynamic_cast<const BaseIRDRecord*>(s);
    if (ird == nullptr)
        return VO_OK;
    searchable = ird->searchable;
    updatable = ird->updatable;
    keyColumn = ird->keyColumn;
    if (namesBorrowed) {
        // The views are dropped, not freed: the copies below are owned.
        baseColumnName = catalogName = schemaName = tableName = nullptr;
        // Cleared before the setters run, because the destructor frees the copies they make only
        // when this flag is off.
        namesBorrowed = false;
    }
    if (setLabel(ird->label) != VO_OK || setBaseColumnName(ird->baseColumnName) != VO_OK ||
        setCatalogName(ird->catalogName) != VO_OK || setSchemaName(ird->schemaName) != VO_OK ||
        setTableName(ird->tableName) != VO_OK)
        return VO_FAIL;
    return VO_OK;
}

// ---------------------------------------------------------------------------
// IPD records.

BaseIPDRecord::BaseIPDRecord(BaseDescriptor* owner) : BaseIXDRecord(owner)
{
}

BaseIPDRecord::~BaseIPDRecord() = default;

// Finds the application record with the same number in the statement's APD. Null is returned
// without a statement or APD, for a negative number, and for one beyond the APD's count; the app
// methods below turn that into 0 or null.
BaseRecord* BaseIPDRecord::matchingApdRecord() const
{
    BaseStatement* owner = descriptor != nullptr ? descriptor->statement : nullptr;
    if (owner == nullptr || owner->apd == nullptr || parameterNumber < 0)
        return nullptr;
    if (parameterNumber > owner->apd->count())
        return nullptr;
    return owner->apd->record(parameterNumber);
}

int16_t BaseIPDRecord::appCType() const
{
    BaseRecord* apd = matchingApdRecord();
    if (apd == nullptr)
        return 0;
    int16_t c = apd->conciseType;
    // SQL_C_DEFAULT is resolved with this record's SQL type, not the APD's: for SQL_INTEGER the
    // result is SQL_C_SLONG.
    return c == SQL_C_DEFAULT ? baseDefaultCType(conciseType) : c;
}

SQLPOINTER BaseIPDRecord::appDataPtr() const
{
    BaseRecord* apd = matchingApdRecord();
    return apd != nullptr ? apd->dataPtr : nullptr;
}

SQLLEN* BaseIPDRecord::appIndicatorPtr() const
{
    BaseRecord* apd = matchingApdRecord();
    return apd != nullptr ? apd->indicatorPtr : nullptr;
}

SQLLEN* BaseIPDRecord::appOctetLengthPtr() const
{
    BaseRecord* apd = matchingApdRecord();
    return apd != nullptr ? apd->octetLengthPtr : nullptr;
}

SQLLEN BaseIPDRecord::appBufferLength() const
{
    BaseRecord* apd = matchingApdRecord();
    return apd != nullptr ? apd->octetLength : 0;
}

VoStatus BaseIPDRecord::copyFrom(const BaseRecord* s)
{
    if (BaseIXDRecord::copyFrom(s) != VO_OK)
        return VO_FAIL;
    if (const auto* ipd = dynamic_cast<const BaseIPDRecord*>(s)) {
        parameterNumber = ipd->parameterNumber;
        parameterType = ipd->parameterType;
        ipdPrecision = ipd->ipdPrecision;
        ipdScale = ipd->ipdScale;
    } else {
        parameterType = SQL_PARAM_INPUT;
        // A source of another kind has no separate IPD values, so they are taken from precision
        // and scale as the base copy has just set them.
        ipdPrecision = precision;
        ipdScale = scale;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// CofC records.

BaseCofCRecord::BaseCofCRecord(BaseDescriptor* owner) : BaseIPDRecord(owner)
{
    // The negative number makes matchingApdRecord return null, so a new record is tied to no APD
    // record.
    parameterNumber = -1;
}

BaseCofCRecord::~BaseCofCRecord()
{
    ramFree(buffer);
}

// Replaces the buffer without keeping its contents and resets the value length. The new block is
// obtained first, so a failure leaves the old buffer and its lengths intact.
VoStatus BaseCofCRecord::allocateBuffer(SQLLEN bytes)
{
    // At least one byte is requested, so that an empty buffer still has a non-null address, while
    // bufferLength records 0.
    void* block = ramAlloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1);
    if (block == nullptr)
        return VO_FAIL;
    ramFree(buffer);
    buffer = block;
    bufferLength = bytes > 0 ? bytes : 0;
    valueLength = 0;
    return VO_OK;
}

int16_t BaseCofCRecord::appCType() const
{
    return cType;
}

SQLPOINTER BaseCofCRecord::appDataPtr() const
{
    return buffer;
}

SQLLEN* BaseCofCRecord::appIndicatorPtr() const
{
    return nullptr;
}

SQLLEN* BaseCofCRecord::appOctetLengthPtr() const
{
    // The length cell is the record's own field, so a write through this pointer changes
    // valueLength; the cast is needed because the method is const.
    return const_cast<SQLLEN*>(&valueLength);
}

SQLLEN BaseCofCRecord::appBufferLength() const
{
    return bufferLength;
}

VoStatus BaseCofCRecord::copyFrom(const BaseRecord* s)
{
    if (BaseIPDRecord::copyFrom(s) != VO_OK)
        return VO_FAIL;
    const auto* cofc = dynamic_cast<const BaseCofCRecord*>(s);
    // From any other source, cType and the buffer stay as they were.
    if (cofc == nullptr)
        return VO_OK;
    parameterNumber = cofc->parameterNumber;
    cType = cofc->cType;
    // A source without a buffer is told apart from one with an empty buffer, which gets a one-byte
    // block through allocateBuffer.
    if (cofc->buffer == nullptr) {
        ramFree(buffer);
        buffer = nullptr;
        bufferLength = 0;
    } else {
        if (allocateBuffer(cofc->bufferLength) != VO_OK)
            return VO_FAIL;
        if (cofc->bufferLength > 0)
            std::memcpy(buffer, cofc->buffer, static_cast<std::size_t>(cofc->bufferLength));
    }
    // Must come after allocateBuffer, which sets the value length to zero.
    valueLength = cofc->valueLength;
    return VO_OK;
}
