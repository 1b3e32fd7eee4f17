// Parameters: binding and its one-time validation, the parameter records the
// driver reaches, SQLNumParams, SQLDescribeParam, and the data-at-execution
// exchange of SQLParamData and SQLPutData.
#include "base/sql/BaseParam.h"
#include "base/sql/BaseExecuteSupport.h"
#include "base/sql/BaseSqlText.h"
#include "base/conv/BaseConvMatrix.h"
#include "base/conv/BaseConvToC.h"
#include "vo/VoError.h"
#include "vo/text/VoScanner.h"

#include <algorithm>
#include <cstring>

using namespace basesql;

// ---------------------------------------------------------------------------
// Parameter states.

VoStatus baseEnsureParamStates(BaseStatement* s, uint16_t n)
{
    if (s->paramStates != nullptr && s->paramStateCount > n)
        return VO_OK;
    uint32_t want = static_cast<uint32_t>(n) + 1;
    if (want < 8)
        want = 8;
    auto* grown = new (std::nothrow) BaseParamState[want];
    if (grown == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    for (uint16_t i = 0; i < s->paramStateCount; ++i)
        grown[i] = s->paramStates[i];
    delete[] s->paramStates;
    s->paramStates = grown;
    s->paramStateCount = static_cast<uint16_t>(want > 65535 ? 65535 : want);
    return VO_OK;
}

SQLLEN baseLongDataCap(const BaseConnection* c)
{
    // The keyword reader keeps DEFAULTLONGDATABUFFLEN in bytes.
    const auto cap = static_cast<SQLLEN>(c->keywords.number(BASE_KW_DEFAULTLONGDATABUFFLEN));
    return cap > 0 ? cap : 1024 * 1024;
}

BaseParamState* baseParamState(const BaseStatement* s, uint16_t n)
{
    return s->paramStates != nullptr && n < s->paramStateCount ? &s->paramStates[n] : nullptr;
}

void baseReleaseParamValues(BaseStatement* s)
{
    for (uint16_t i = 0; i < s->paramStateCount; ++i) {
        BaseParamState& p = s->paramStates[i];
        ramFree(p.valueBuffer);
        p.valueBuffer = nullptr;
        p.valueCapacity = 0;
        p.collected = 0;
        p.collectedChars = 0;
        p.pieces = 0;
    }
}

void baseFreeParamStates(BaseStatement* s)
{
    baseReleaseParamValues(s);
    delete[] s->paramStates;
    s->paramStates = nullptr;
    s->paramStateCount = 0;
}

VoStatus baseResetParams(BaseStatement* s)
{
    // WORKAROUNDS2 bit 4 keeps the parameters bound.
    if ((s->connection->workarounds2 & BASE_WA2_KEEP_PARAMS) != 0)
        return VO_OK;
    s->finishParamSets();
    if (s->resetParamData(1) != VO_OK)
        return VO_FAIL;
    for (int32_t i = 1; i <= s->apd->count(); ++i) {
        if (BaseRecord* a = s->apd->record(i)) {
            a->dataPtr = nullptr;
            a->indicatorPtr = nullptr;
            a->octetLengthPtr = nullptr;
        }
    }
    if (s->apd->resizeToRecord(0) != VO_OK)
        return VO_FAIL;
    // Bindings made after the reset are new ones: their first execution
    // records the description that later executions are compared with
    // (pyodbc resets and binds each value in its own type every time).
    for (uint16_t i = 0; i < s->paramStateCount; ++i) {
        s->paramStates[i].validated = 0;
        s->paramStates[i].recorded = 0;
    }
    baseReleaseParamValues(s);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// Parameter records.

BaseRecord* BaseStatement::paramImplRecord(uint16_t n) const
{
    uint32_t index = (flags & FLAG_RETURN_VALUE) != 0 ? static_cast<uint32_t>(n) + 1 : n;
    if (index <= parameterCount)
        return ipd != nullptr && static_cast<int32_t>(index) <= ipd->count() ? ipd->record(index) : nullptr;
    if (const BaseDescriptor* keys = (flags & FLAG_KEYED_REWRITE) != 0 ? keySource : nullptr) {
        uint32_t k = index - parameterCount;
        return k >= 1 && k <= keys->records.count() ? keys->record(static_cast<int32_t>(k) - 1) : nullptr;
    }
    return nullptr;
}

BaseRecord* BaseStatement::describedParamRecord(uint16_t n) const
{
    uint32_t index = (flags & FLAG_RETURN_VALUE) != 0 ? static_cast<uint32_t>(n) + 1 : n;
    if (describedIpd == nullptr || static_cast<int32_t>(index) > describedIpd->count())
        return nullptr;
    return describedIpd->record(index);
}

BaseRecord* BaseStatement::paramRecord(uint16_t n) const
{
    if (n <= parameterCount)
        return ipd != nullptr && n <= ipd->count() ? ipd->record(n) : nullptr;
    if (const BaseDescriptor* keys = (flags & FLAG_KEYED_REWRITE) != 0 ? keySource : nullptr) {
        int32_t k = n - 1 - parameterCount;
        return k >= 0 && static_cast<uint32_t>(k) < keys->records.count() ? keys->record(k) : nullptr;
    }
    return nullptr;
}

uint16_t BaseStatement::totalParamCount() const
{
    uint32_t n = parameterCount;
    if ((flags & FLAG_RETURN_VALUE) != 0 && n > 0)
        --n;
    if ((flags & FLAG_KEYED_REWRITE) != 0 && keySource != nullptr)
        n += keySource->records.count();
    return static_cast<uint16_t>(n);
}

// ---------------------------------------------------------------------------
// SQLNumParams.

SQLRETURN BaseStatement::numParams(SQLSMALLINT* count)
{
    if (count != nullptr)
        *count = static_cast<SQLSMALLINT>(parameterCount);
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// SQLBindParameter.

namespace {

// Parameter %d1: a value sent at execution outgrew DefaultLongDataBuffLen
// (%d2 bytes), its column size (%d2 characters or bytes), or the length the
// application gave with SQL_LEN_DATA_AT_EXEC (%d2 bytes).
constexpr uint32_t kMsgLongDataLimit = 6090;
constexpr uint32_t kMsgColumnSizeChars = 6091;
constexpr uint32_t kMsgColumnSizeBytes = 6092;
constexpr uint32_t kMsgDeclaredLength = 6093;

// Datetime interval code of a C type.
int16_t intervalCodeOfCType(int16_t c)
{
    switch (c) {
    case SQL_C_TYPE_DATE: return 1;
    case SQL_C_TYPE_TIME: return 2;
    case SQL_C_TYPE_TIMESTAMP: return 3;
    default: return c >= SQL_C_INTERVAL_YEAR && c <= SQL_C_INTERVAL_MINUTE_TO_SECOND ? c - 100 : 0;
    }
}

bool isAllBits(SQLULEN z)
{
    return z == static_cast<SQLULEN>(-1) || z == 0xFFFFFFFFu;
}

// The leading precision of an interval type from the column size and
// decimal digits.
int32_t leadingPrecision(int16_t s, SQLULEN zIn, int16_t d)
{
    auto z = static_cast<int64_t>(zIn);
    switch (s) {
    case SQL_INTERVAL_SECOND: return static_cast<int32_t>(d > 0 ? z - (d + 1) : z);
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE: return static_cast<int32_t>(z - 3);
    case SQL_INTERVAL_DAY_TO_MINUTE: return static_cast<int32_t>(z - 6);
    case SQL_INTERVAL_DAY_TO_SECOND: return static_cast<int32_t>(d > 0 ? z - (d + 10) : z - 9);
    case SQL_INTERVAL_HOUR_TO_SECOND: return static_cast<int32_t>(d > 0 ? z - (d + 7) : z - 6);
    case SQL_INTERVAL_MINUTE_TO_SECOND: return static_cast<int32_t>(d > 0 ? z - (d + 4) : z - 3);
    default: return static_cast<int32_t>(z);
    }
}

} // namespace

void baseBindParameterRecords(BaseStatement* st, int16_t io, int16_t c, int16_t s, SQLULEN z, int16_t d,
                              SQLPOINTER value, SQLLEN b, SQLLEN* lengthPtr, BaseRecord* a, BaseRecord* r,
                              BaseParamState* state)
{
    BaseConnection* conn = st->connection;
    // The unsigned mark belongs to the type the record had, whether a
    // description or an earlier staging gave it: a binding of another type
    // starts without it (the staging marks the types it sends unsigned).
    if (r->conciseType != s)
        r->flags &= static_cast<uint16_t>(~BaseRecord::FLAG_UNSIGNED);
    r->conciseType = s;
    r->intervalCode = 0;
    if (s == SQL_TYPE_DATE || s == SQL_TYPE_TIME || s == SQL_TYPE_TIMESTAMP) {
        r->intervalCode = static_cast<int16_t>(s - 90);
    } else if (s >= SQL_INTERVAL_YEAR && s <= SQL_INTERVAL_MINUTE_TO_SECOND) {
        r->intervalCode = static_cast<int16_t>(s - 100);
        r->intervalPrecision = leadingPrecision(s, z, d);
    }
    r->length = 0;
    r->precision = 0;
    r->scale = 0;
    auto* ipdRec = dynamic_cast<BaseIPDRecord*>(r);
    switch (s) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if ((conn->workarounds & BASE_WA_DECIMAL_40_20) != 0) {
            r->precision = 40;
            r->scale = 20;
        } else if (z == 0 && (conn->workarounds & BASE_WA_DEFAULT_SIZES) != 0) {
            r->precision = 15;
            r->scale = 0;
        } else {
            r->precision = static_cast<int16_t>(z);
            r->scale = d;
        }
        break;
    case SQL_TYPE_TIME:
        r->precision = static_cast<int16_t>(z);
        r->scale = d;
        break;
    case SQL_TYPE_TIMESTAMP:
        if ((conn->workarounds2 & BASE_WA2_TIMESTAMP_FROM_TYPES) != 0) {
            // The connection's type table is read by the driver's type
            // information; without an entry the server's default form.
            r->precision = 19;
            r->scale = 0;
        } else {
            r->precision = static_cast<int16_t>(z);
            r->scale = d;
        }
        break;
    default: {
        SQLULEN size = z;
        if (isCharType(s) || isBinaryType(s)) {
            if (size == 0 && (conn->workarounds & BASE_WA_DEFAULT_SIZES) != 0)
                size = 256;
            else if (isAllBits(size) && (conn->workarounds & BASE_WA_VARCHAR_2000) != 0)
                size = 2000;
        }
        r->length = isAllBits(size) ? -1 : static_cast<SQLLEN>(size);
        r->precision = static_cast<int16_t>(size);
        r->scale = d;
        break;
    }
    }
    if (ipdRec != nullptr) {
        ipdRec->ipdPrecision = r->precision;
        ipdRec->ipdScale = r->scale;
        ipdRec->parameterType = io;
    }
    state->effectiveIoType = io;
    state->validated = 0;

    a->conciseType = c;
    a->applicationType = c;
    a->intervalCode = intervalCodeOfCType(c);
    a->dataPtr = value;
    a->indicatorPtr = lengthPtr;
    a->octetLengthPtr = lengthPtr;
    a->octetLength = b;
    // A numeric structure's precision is a number of digits, not the
    // buffer's octets: ODBC's default until SQLSetDescField sets another.
    a->precision = c == SQL_C_NUMERIC ? BASE_NUMERIC_DEFAULT_PRECISION : static_cast<int16_t>(b);
    a->scale = d;
}

SQLRETURN BaseStatement::bindParameter(SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT c, SQLSMALLINT s,
                                       SQLULEN z, SQLSMALLINT d, SQLPOINTER value, SQLLEN b, SQLLEN* lengthPtr)
{
    finishParamSets();
    // A descriptor counts its records in a SQLSMALLINT.
    if (n == 0 || n > BASE_MAX_DESCRIPTOR_RECORD) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    if ((io == SQL_PARAM_OUTPUT || io == SQL_PARAM_INPUT_OUTPUT) && b >= 1 && value == nullptr) {
        int16_t effective = c == SQL_C_DEFAULT ? defaultCTypeForSqlType(s, false) : c;
        if (isPieceCType(effective)) {
            baseStmtPost(BASE_ERR_NULL_POINTER);
            return SQL_ERROR;
        }
    }
    if (b == -1)
        io = SQL_PARAM_INPUT;
    if (ensureDescriptorRecords(n, 4) != VO_OK || baseEnsureParamStates(this, n) != VO_OK)
        return SQL_ERROR;
    if (odbc2(connection)) {
        if (c >= SQL_DATE && c <= SQL_TIMESTAMP)
            c = static_cast<SQLSMALLINT>(c + 82);
        if (s >= SQL_DATE && s <= SQL_TIMESTAMP)
            s = static_cast<SQLSMALLINT>(s + 82);
    }
    if (bindParameterHook(n, io, c, s, z, d, value, b, lengthPtr) != VO_OK)
        return SQL_ERROR;
    BaseRecord* a = apd->record(n);
    BaseRecord* r = ipd->record(n);
    BaseParamState* state = baseParamState(this, n);
    if (a == nullptr || r == nullptr || state == nullptr) {
        baseStmtNoMemory();
        return SQL_ERROR;
    }
    baseBindParameterRecords(this, io, c, s, z, d, value, b, lengthPtr, a, r, state);
    if ((io == SQL_PARAM_OUTPUT || io == SQL_PARAM_INPUT_OUTPUT) && state->validated == 0 &&
        validateParamBinding(n, a, r, 0) != VO_OK)
        return SQL_ERROR;
    if ((flags & FLAG_PREPARED) == 0 && (connection->workarounds & BASE_WA_NO_PARAM_CHECK) != 0)
        resetParamData(0);
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Validation.

VoStatus BaseStatement::validateParamBinding(uint16_t n, BaseRecord* a, BaseRecord* r, int currentSet)
{
    if (baseEnsureParamStates(this, n) != VO_OK)
        return VO_FAIL;
    baseParamState(this, n)->validated = 1;
    int16_t s = r->conciseType;
    if (a->conciseType == SQL_C_DEFAULT) {
        a->conciseType = defaultCTypeForSqlType(s, ansiApp(connection));
        a->applicationType = a->conciseType;
    } else if (baseCheckCToSql(n, a->conciseType, s) != VO_OK) {
        return VO_FAIL;
    }
    // A NULL in the current set carries no length and no digits to check.
    // A value given at execution is not known yet: it may be a NULL, so
    // what a NULL skips is checked when its first piece comes. An
    // application's indicator need not be aligned.
    const SQLLEN length = a->octetLengthPtr != nullptr ? readAppLength(a->octetLengthPtr) : 0;
    const bool isNull = currentSet != 0 &&
                        ((a->octetLengthPtr != nullptr && (length == SQL_NULL_DATA || length == SQL_DATA_AT_EXEC ||
                                                           length <= SQL_LEN_DATA_AT_EXEC_OFFSET)) ||
                         (a->indicatorPtr != nullptr && readAppLength(a->indicatorPtr) == SQL_NULL_DATA));
    // What a NULL skips is checked again with the next value.
    auto skipped = [&] { baseParamState(this, n)->validated = 0; };
    switch (s) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
        if (r->length == 0) {
            if (!isNull) {
                postNumbered(BASE_ERR_PRECISION, BASE_MSG_PARAM_LENGTH_ZERO, n);
                return VO_FAIL;
            }
            skipped();
        }
        break;
    case SQL_GUID:
        if (r->precision != 16 && r->length != 16 && r->precision != 0) {
            baseStmtPost(BASE_ERR_INCONSISTENT);
            return VO_FAIL;
        }
        break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARBINARY: {
        uint32_t limit = infoNumber(connection, s == SQL_LONGVARBINARY ? SQL_MAX_BINARY_LITERAL_LEN
                                                                       : SQL_MAX_CHAR_LITERAL_LEN, 0);
        if (limit != 0 && r->length > static_cast<SQLLEN>(limit)) {
            r->length = limit;
            postNumbered(BASE_WARN_GENERAL, BASE_MSG_LONG_CUT, n, true);
        }
        break;
    }
    case SQL_BIT: r->precision = 1, r->length = 1, r->scale = 0; break;
    case SQL_TINYINT: r->precision = 3, r->length = 1, r->scale = 0; break;
    case SQL_BIGINT: r->precision = 20, r->length = 8, r->scale = 0; break;
    case SQL_INTEGER: r->precision = 10, r->length = 4, r->scale = 0; break;
    case SQL_SMALLINT: r->precision = 5, r->length = 2, r->scale = 0; break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL: {
        r->length = s == SQL_REAL ? 4 : 8;
        r->scale = 0;
        r->precision = baseFloatPrecision(s, baseReportsBinaryPrecision(connection));
        break;
    }
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        if (r->scale < 0) {
            postNumbered(BASE_ERR_INCONSISTENT, BASE_MSG_NEGATIVE_SCALE, n);
            return VO_FAIL;
        }
        if (r->precision == 0) {
            postNumbered(BASE_ERR_PRECISION, BASE_MSG_PARAM_LENGTH_ZERO, n);
            return VO_FAIL;
        }
        break;
    case SQL_TYPE_TIMESTAMP:
        if (isNull) {
            skipped();
            break;
        }
        if (r->scale < 0) {
            baseStmtPost(BASE_ERR_INCONSISTENT);
            return VO_FAIL;
        }
        if (r->scale == 0) {
            int16_t p = r->precision;
            if (p == 13)
                r->scale = -4;
            else if (p == 16)
                r->scale = -2;
            else if (p == 19)
                r->scale = 0;
            else if (p >= 21 && p <= 29)
                r->scale = static_cast<int16_t>(p - 20);
            else {
                VoError* e = postNumbered(BASE_ERR_PRECISION, BASE_MSG_TIMESTAMP_PRECISION, n);
                if (e != nullptr)
                    e->addParamSigned(p);
                return VO_FAIL;
            }
        } else if (r->scale > 9 || r->precision != r->scale + 20) {
            VoError* e = postNumbered(BASE_ERR_INCONSISTENT, BASE_MSG_TIMESTAMP_SCALE, n);
            if (e != nullptr)
                e->addParamSigned(r->precision)->addParamSigned(r->scale);
            return VO_FAIL;
        }
        break;
    default: break;
    }
    if (SQLLEN size = fixedCTypeSize(a->conciseType); size != 0 && a->conciseType != SQL_C_GUID &&
                                                      a->conciseType != SQL_C_DATE && a->conciseType != SQL_C_TIME &&
                                                      a->conciseType != SQL_C_TIMESTAMP)
        a->octetLength = size;
    if (auto* ipdRec = dynamic_cast<BaseIPDRecord*>(r)) {
        ipdRec->ipdPrecision = r->precision;
        ipdRec->ipdScale = r->scale;
    }
    return VO_OK;
}

// ---------------------------------------------------------------------------
// SQLParamData and SQLPutData.

namespace {

// The number sendParamData uses for parameter p.
uint16_t sendNumber(const BaseStatement* s, uint16_t p)
{
    return (s->flags & BaseStatement::FLAG_RETURN_VALUE) != 0 && p > 0 ? static_cast<uint16_t>(p - 1) : p;
}

// The limit on the collected bytes of a value, and the message that names
// what sets it (the limit shown in its own unit).
struct CollectLimit {
    SQLLEN bytes = 0;
    uint32_t message = 0;   // 0: the standard text
    SQLLEN shown = 0;
    SQLLEN chars = -1;      // at least 0: UTF-8 characters counted against it
};

// UTF-8 characters in n bytes (a character split between pieces counts in
// the piece that holds its first byte).
SQLLEN utf8Chars(const void* data, SQLLEN n)
{
    const auto* b = static_cast<const unsigned char*>(data);
    SQLLEN chars = 0;
    for (SQLLEN k = 0; k < n; ++k)
        chars += (b[k] & 0xC0) != 0x80 ? 1 : 0;
    return chars;
}

// The bytes of the first `chars` UTF-8 characters of n bytes.
SQLLEN utf8Prefix(const void* data, SQLLEN n, SQLLEN chars)
{
    const auto* b = static_cast<const unsigned char*>(data);
    SQLLEN k = 0;
    for (SQLLEN seen = 0; k < n; ++k) {
        if ((b[k] & 0xC0) != 0x80 && seen++ == chars)
            break;
    }
    return k;
}

// The limit from the SQL type. A column size counts characters for the
// character types: UTF-16 data takes two bytes a character. A long value is
// bound by the length given with SQL_LEN_DATA_AT_EXEC (bytes), else by its
// column size when one was given, and never beyond DefaultLongDataBuffLen.
CollectLimit collectLimit(const BaseStatement* t, int16_t s, int16_t c, const BaseRecord* r,
                          const BaseParamState* st)
{
    const bool hex = c == SQL_C_CHAR || c == SQL_C_WCHAR;
    const SQLLEN unit = c == SQL_C_WCHAR && t->connection->wideCodePage == 1014 ? 2 : 1;
    const SQLLEN size = r->length < 0 ? 0 : r->length;
    switch (s) {
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        // UTF-8 text takes up to four bytes a character.
        if (c == SQL_C_CHAR && t->connection->applicationCodePage == 106)
            return {size * 4, kMsgColumnSizeChars, size, size};
        return {size * unit, kMsgColumnSizeChars, size};
    case SQL_CHAR:
    case SQL_VARCHAR: return {size * unit, kMsgColumnSizeChars, size};
    case SQL_BINARY:
    case SQL_VARBINARY: return {hex ? 2 * size * unit : size, kMsgColumnSizeBytes, size};
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARBINARY: {
        const SQLLEN cap = baseLongDataCap(t->connection);
        CollectLimit own{0, kMsgLongDataLimit, cap};
        const SQLLEN perUnit = s == SQL_LONGVARBINARY ? (hex ? 2 * unit : 1) : unit;
        if (st->declaredLength)
            own = {size, kMsgDeclaredLength, size};
        else if (size > 0)
            own = {size * perUnit, s == SQL_LONGVARBINARY ? kMsgColumnSizeBytes : kMsgColumnSizeChars, size};
        if (own.message == kMsgLongDataLimit || own.bytes > cap)
            return {cap, kMsgLongDataLimit, cap};
        return own;
    }
    default: return {4096, 0, 0};
    }
}

// The records of the call's list.
uint32_t recordCount()
{
    const VoErrorList* list = VoErrorList::current();
    return list != nullptr ? list->count() : 0;
}

// Names the parameter in the warnings its value's sending posted (a
// replaced character), as the walk over bound parameters names them.
void tagWarnings(BaseStatement* t, uint32_t before, uint16_t p)
{
    VoErrorList* list = VoErrorList::current();
    if (list != nullptr && list->count() > before)
        t->tagParamErrors(before, list, p);
}

// Names the parameter in the driver's last error (message 6044).
void retextLastError(uint16_t p)
{
    VoError* e = voLastError();
    if (e == nullptr || e->isStatic())
        return;
    char16_t text[VO_MESSAGE_MAX + 1];
    messageWithNumber(BASE_MSG_PARAM_SENT, p, text);
    // A sentence of its own after the error's text.
    const char16_t* before = e->getTextW();
    std::size_t n = 0;
    while (before != nullptr && before[n] != 0)
        ++n;
    if (n > 0)
        e->appendTextW(before[n - 1] == u'.' ? u" " : u". ");
    e->appendTextW(text);
}

// A set whose value given at execution was refused (a piece or the binding
// refused, or the SQLParamData that sent the data failed: refused as busy,
// cut by its time-out, failed at the server) ends the execution, as ODBC
// has it and as the Driver Manager then holds it: a statement left waiting
// for data would refuse the end of the transaction and every call the
// application makes next. Its status says it failed (the sets before it
// ran, those after it stay unused).
void abandonWithFailedSet(BaseStatement* t)
{
    if (t->apd->arraySize > 1 && t->ipd->arrayStatusPtr != nullptr && t->currentParamSet < t->apd->arraySize)
        t->ipd->arrayStatusPtr[t->currentParamSet] = SQL_PARAM_ERROR;
    // The close is judged by what it posts itself: the records of the
    // failure are set aside meanwhile (a prepared statement's close that
    // found them would take them for its own failure and stop before it
    // ends the execution), then go back ahead of the close's own.
    VoErrorList* list = VoErrorList::current();
    BaseErrorList held(t->connection);
    if (list != nullptr)
        held.moveAllFrom(*list);
    t->cancelAsClose();
    if (list != nullptr) {
        BaseErrorList closing(t->connection);
        closing.moveAllFrom(*list);
        list->moveAllFrom(held);
        list->moveAllFrom(closing);
    }
    // A close that fails of its own (a positioned row it could not finish)
    // still ends the wait for data.
    if (t->waitsForData())
        t->setState(t->textOrigin == BASE_TEXT_PREPARE ? BASE_STMT_PREPARED : BASE_STMT_ALLOCATED);
}

// A SQLParamData that fails once the data is in gives the execution up
// (when its failure has not already done so).
void abandonIfStillWaiting(BaseStatement* t)
{
    if (t->waitsForData())
        abandonWithFailedSet(t);
}

} // namespace

// SQLParamData and SQLPutData work on the statement's own parameters, or,
// while a SetPos row waits for the data of a column given at execution, on
// the auxiliary statement that writes the row (t below).
SQLRETURN BaseStatement::paramData(SQLPOINTER* valuePtr)
{
    const bool setPosData = setPosWaitsForData();
    BaseStatement* t = setPosData ? auxiliaryStatement : this;
    bool resumed = !setPosData && (flags & FLAG_ASYNC) != 0;
    if (resumed)
        popAsyncArg();
    if (!resumed && t->state != BASE_STMT_NEED_DATA && t->state != BASE_STMT_CAN_PUT) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return SQL_ERROR;
    }
    uint32_t setIndex = static_cast<uint32_t>(setPosData ? setPosRun.row : currentParamSet);
    errors.rowSource = &setIndex;
    uint16_t p = t->needDataParameter;
    if (resumed || t->state == BASE_STMT_CAN_PUT) {
        VoStatus sent = VO_OK;
        if (!resumed) {
            BaseRecord* a = t->apd->record(p);
            BaseRecord* r = t->ipd->record(p);
            BaseParamState* st = baseParamState(t, p);
            if (a == nullptr || r == nullptr || st == nullptr) {
                errors.rowSource = nullptr;
                baseStmtPost(BASE_ERR_SEQUENCE);
                return SQL_ERROR;
            }
            const uint16_t oddColumn = setPosData && oddWideLength(connection, a->conciseType, st->collected)
                                           ? setPosParameterColumn(p)
                                           : 0;
            if (oddColumn != 0) {
                // A SetPos row's wide value of an odd byte count: refused
                // naming its column (the pieces may split characters; their
                // total may not).
                postOddWideColumn(oddColumn, st->collected);
                sent = VO_FAIL;
            } else if (isPieceCType(a->conciseType)) {
                if (setPosData)
                    keepSetPosValue(p, a->conciseType, st->valueBuffer, st->collected);
                const uint32_t before = recordCount();
                sent = t->sendParamData(sendNumber(t, p), st->valueBuffer, st->collected, 0);
                if (sent != VO_OK) {
                    retextLastError(p);
                } else if (tagWarnings(t, before, p); !setPosData) {
                    // The driver holds the value now: the collected copy
                    // goes before the statement runs, so a long value is
                    // not held once more while it is sent.
                    ramFree(st->valueBuffer);
                    st->valueBuffer = nullptr;
                    st->valueCapacity = 0;
                }
            }
            if (sent != VO_OK && !setPosData) {
                errors.rowSource = nullptr;
                abandonIfStillWaiting(t);
                return SQL_ERROR;
            }
        }
        uint16_t needData = 0;
        VoStatus ran = sent;
        if (setPosData) {
            // The row's statement runs with its own diagnostics, joined to
            // this statement's list with the row's number. It runs to its
            // end here: the SetPos call's outcome depends on it.
            VoErrorList* outer = VoErrorList::current();
            t->options.asyncEnable = SQL_ASYNC_ENABLE_OFF;
            if (ran == VO_OK) {
                BaseErrorListScope scope(t->errors);
                ran = t->executeParamSets(p, &needData, nullptr);
            }
            setPosRun.keptRecords = errors.count();
            for (uint32_t e = 0; e < t->errors.count(); ++e)
                if (VoError* err = t->errors.element(e); err != nullptr && !err->isStatic())
                    err->setRow(static_cast<int32_t>(setPosRun.row + 1));
            if (outer != nullptr)
                outer->moveAllFrom(t->errors);
        } else {
            ran = executeParamSets(p, &needData, nullptr);
        }
        if (setPosData && (ran != VO_OK || needData == 0)) {
            // The row is written (or failed): the SetPos call goes on with
            // its next rows, which may wait for data in their turn.
            errors.rowSource = nullptr;
            VoStatus went = continueSetPos(ran != VO_OK, &needData);
            if (needData == 0)
                return went == VO_OK ? SQL_SUCCESS : SQL_ERROR;
            t = auxiliaryStatement;
            setIndex = static_cast<uint32_t>(setPosRun.row);
            errors.rowSource = &setIndex;
        } else if (ran != VO_OK) {
            errors.rowSource = nullptr;
            abandonIfStillWaiting(t);
            return SQL_ERROR;
        } else if (!setPosData && (flags & FLAG_ASYNC) != 0) {
            errors.rowSource = nullptr;
            if (pushAsyncArg(0) != VO_OK)
                return SQL_ERROR;
            return SQL_STILL_EXECUTING;
        } else if (needData == 0) {
            errors.rowSource = nullptr;
            downgradeConcurrency();
            return SQL_SUCCESS;
        }
        p = t->needDataParameter;
    }
    BaseParamState* st = baseParamState(t, p);
    if (st != nullptr) {
        ramFree(st->valueBuffer);
        st->valueBuffer = nullptr;
        st->valueCapacity = 0;
        st->collected = 0;
        st->collectedChars = 0;
        st->pieces = 0;
    }
    BaseRecord* a = t->apd->record(p);
    if (valuePtr != nullptr)
        *valuePtr = a != nullptr ? a->dataPtr : nullptr;
    // The data pointer handed out is the current set's.
    if (valuePtr != nullptr && a != nullptr && a->dataPtr != nullptr && t->currentParamSet != 0) {
        SQLULEN bindType = t->apd->bindType;
        SQLLEN step = bindType != SQL_BIND_BY_COLUMN ? static_cast<SQLLEN>(bindType) : a->octetLength;
        *valuePtr = static_cast<char*>(a->dataPtr) + static_cast<SQLLEN>(t->currentParamSet) * step;
    }
    if (valuePtr != nullptr && a != nullptr && a->dataPtr != nullptr && t->apd->bindOffsetPtr != nullptr)
        *valuePtr = static_cast<char*>(*valuePtr) + *t->apd->bindOffsetPtr;
    errors.rowSource = nullptr;
    t->setState(BASE_STMT_MUST_PUT);
    if (setPosData)
        state = t->state.load();
    return SQL_NEED_DATA;
}

SQLRETURN BaseStatement::putData(SQLPOINTER data, SQLLEN length)
{
    const bool setPosData = setPosWaitsForData();
    BaseStatement* t = setPosData ? auxiliaryStatement : this;
    if (t->state != BASE_STMT_MUST_PUT && t->state != BASE_STMT_CAN_PUT) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return SQL_ERROR;
    }
    uint32_t setIndex = static_cast<uint32_t>(setPosData ? setPosRun.row : currentParamSet);
    errors.rowSource = &setIndex;
    auto done = [&](SQLRETURN r) {
        errors.rowSource = nullptr;
        if (setPosData)
            state = t->state.load();
        return r;
    };
    uint16_t p = t->needDataParameter;
    BaseRecord* a = t->apd->record(p);
    BaseRecord* r = t->ipd->record(p);
    BaseParamState* st = baseParamState(t, p);
    if (a == nullptr || r == nullptr || st == nullptr) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return done(SQL_ERROR);
    }
    int16_t c = a->conciseType;
    int16_t s = r->conciseType;
    SQLLEN L = length;
    if (t->state == BASE_STMT_CAN_PUT && (L == SQL_NULL_DATA || st->collected == -1)) {
        baseStmtPost(BASE_ERR_NULL_PIECE);
        return done(SQL_ERROR);
    }
    // The binding was checked as a NULL's would be (the value was not known
    // then); a value's first piece gets the whole check. A binding that
    // does not hold the value abandons the execution, as a refused piece
    // does.
    if (L != SQL_NULL_DATA && st->pieces == 0 && st->validated == 0 && t->validateParamBinding(p, a, r, 0) != VO_OK) {
        if (!setPosData)
            abandonWithFailedSet(t);
        return done(SQL_ERROR);
    }
    if (isPieceCType(c)) {
        if (L < 0 && L != SQL_NULL_DATA && L != SQL_NTS) {
            postNumbered(BASE_ERR_BAD_LENGTH, BASE_MSG_BAD_LENGTH, p);
            return done(SQL_ERROR);
        }
        if (L == SQL_NTS)
            L = data != nullptr ? terminatedLength(data, c, connection->wideCodePage) : 0;
        if (L > 0 && data == nullptr) {
            baseStmtPost(BASE_ERR_NULL_POINTER);
            return done(SQL_ERROR);
        }
    } else {
        if (t->state == BASE_STMT_CAN_PUT) {
            baseStmtPost(BASE_ERR_NON_CHAR_PIECES);
            return done(SQL_ERROR);
        }
        if (L != SQL_NULL_DATA && data == nullptr) {
            baseStmtPost(BASE_ERR_NULL_POINTER);
            return done(SQL_ERROR);
        }
        const uint32_t before = recordCount();
        if (t->sendParamData(sendNumber(t, p), data, L, 0) != VO_OK) {
            retextLastError(p);
            return done(SQL_ERROR);
        }
        tagWarnings(t, before, p);
        if (setPosData)
            keepSetPosValue(p, c, data, L == SQL_NULL_DATA ? L : fixedCTypeSize(c));
        st->collected = L;
        ++st->pieces;
        t->setState(BASE_STMT_CAN_PUT);
        return done(SQL_SUCCESS);
    }
    const CollectLimit bound = collectLimit(t, s, c, r, st);
    const SQLLEN limit = bound.bytes < 0 ? 0 : bound.bytes;
    const bool countsChars = bound.chars >= 0 && L != SQL_NULL_DATA;
    SQLLEN pieceChars = countsChars && L > 0 ? utf8Chars(data, L) : 0;
    if (L != SQL_NULL_DATA &&
        (st->collected + L > limit || (countsChars && st->collectedChars + pieceChars > bound.chars))) {
        if (!odbc2(connection) || (connection->flags2 & BASE_CONN2_LONG_DATA_LENGTH) != 0) {
            // The message names the limit that refused the piece. The value
            // has lost the piece, so the statement cannot run with it: the
            // execution is abandoned, as the Driver Manager takes it to be
            // after a failed SQLPutData.
            if (bound.message == 0) {
                baseStmtPost(BASE_ERR_STRING_TRUNCATED);
            } else if (VoError* e = postNumbered(BASE_ERR_STRING_TRUNCATED, bound.message, p)) {
                e->addParamSigned(static_cast<int32_t>(bound.shown > INT32_MAX ? INT32_MAX : bound.shown));
            }
            if (!setPosData)
                abandonWithFailedSet(t);
            return done(SQL_ERROR);
        }
        baseStmtWarn(BASE_WARN_TRUNCATED);
        // Stray continuation bytes count no character: the byte limit (the
        // room kept for the value) still bounds the prefix.
        const SQLLEN room = limit - st->collected;
        L = countsChars ? std::min(utf8Prefix(data, L, bound.chars - st->collectedChars), room) : room;
        pieceChars = countsChars ? utf8Chars(data, L) : 0;
    }
    if (L == SQL_NULL_DATA) {
        st->collected = -1;
    } else {
        // The buffer grows with the pieces, doubling up to the limit: a
        // small value does not take the memory its limit would allow
        // (DefaultLongDataBuffLen may allow gigabytes).
        if (st->valueBuffer == nullptr || st->collected + L > st->valueCapacity) {
            constexpr SQLLEN kFirstCapacity = 4096;
            SQLLEN capacity = std::max(st->valueCapacity * 2, kFirstCapacity);
            capacity = std::min(std::max(capacity, st->collected + L), limit);
            if (ramRealloc(&st->valueBuffer, static_cast<std::size_t>(capacity) + 1) != VO_OK) {
                baseStmtNoMemory();
                return done(SQL_ERROR);
            }
            st->valueCapacity = capacity;
        }
        if (L > 0)
            std::memcpy(st->valueBuffer + st->collected, data, static_cast<std::size_t>(L));
        st->collected += L;
        st->collectedChars += pieceChars;
    }
    ++st->pieces;
    t->setState(BASE_STMT_CAN_PUT);
    return done(SQL_SUCCESS);
}

// ---------------------------------------------------------------------------
// SQLDescribeParam.

namespace {

// Whether the parsed text begins with EXEC in any case.
bool beginsWithExec(const BaseStatement* s)
{
    const BaseSqlStringW* t = s->parsedText;
    if (t == nullptr || t->text() == nullptr)
        return false;
    const char16_t* p = t->text();
    uint32_t n = t->length();
    uint32_t i = 0;
    while (i < n && (p[i] == u' ' || p[i] == u'\t' || p[i] == u'\r' || p[i] == u'\n'))
        ++i;
    static const char16_t kExec[] = u"EXEC";
    for (uint32_t k = 0; k < 4; ++k, ++i) {
        if (i >= n)
            return false;
        char16_t ch = p[i];
        if (ch >= u'a' && ch <= u'z')
            ch = static_cast<char16_t>(ch - 32);
        if (ch != kExec[k])
            return false;
    }
    return true;
}

// Answers from a described record.
SQLRETURN answerDescribed(BaseStatement* st, uint16_t n, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                          SQLSMALLINT* nullable)
{
    BaseRecord* r = st->describedIpd != nullptr && n <= st->describedIpd->count() ? st->describedIpd->record(n)
                                                                                   : nullptr;
    if (r == nullptr) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    if (type != nullptr)
        *type = r->conciseType;
    if (size != nullptr) {
        const BaseParamState* ps = baseParamState(st, n);
        SQLLEN wide = ps != nullptr ? ps->describedSize : -1;
        *size = wide >= 0 ? static_cast<SQLULEN>(wide) : static_cast<SQLULEN>(static_cast<SQLLEN>(r->precision));
    }
    if (digits != nullptr)
        *digits = r->scale;
    if (nullable != nullptr)
        *nullable = r->nullable;
    return SQL_SUCCESS;
}

// Reads one column of the procedure-columns row into a number; NULL gives
// the fallback.
VoStatus readNumber(BaseStatement* st, uint16_t column, int16_t cType, int64_t fallback, int64_t* out)
{
    SQLLEN indicator = 0;
    int32_t v32 = 0;
    int16_t v16 = 0;
    void* target = cType == SQL_C_LONG ? static_cast<void*>(&v32) : static_cast<void*>(&v16);
    BaseOutString o(target, static_cast<SQLLEN>(cType == SQL_C_LONG ? 4 : 2), &indicator, nullptr);
    if (st->getCatalogColumn(column, cType, o) != VO_OK)
        return VO_FAIL;
    if (indicator == SQL_NULL_DATA)
        *out = fallback;
    else
        *out = cType == SQL_C_LONG ? v32 : v16;
    return VO_OK;
}

// Fills the described records of st from the server's procedure columns of
// (qualifier, owner, procedure). The catalog query runs on a statement of
// its own on the same connection, so that st keeps its prepared command,
// its descriptors and any open cursor; what that statement posts joins the
// current list. *rows counts the rows the server answered.
VoStatus describeFromProcedureColumns(BaseStatement* st, VoStringW& qualifier, VoStringW& owner,
                                      VoStringW& procedure, uint32_t* rows)
{
    *rows = 0;
    BaseStatement* aux = baseNewAuxiliaryStatement(st->connection, st);
    if (aux == nullptr)
        return VO_FAIL;
    VoErrorList* outer = VoErrorList::current();
    VoStatus result = VO_FAIL;
    {
        BaseErrorListScope scope(aux->errors);
        result = [&]() -> VoStatus {
            constexpr uint32_t kMetadataId = BaseStatementOptions::OPT_METADATA_ID;
            aux->options.optionFlags = (aux->options.optionFlags & ~kMetadataId) |
                                       (st->options.optionFlags & kMetadataId);
            aux->apiFunction = SQL_API_SQLPROCEDURECOLUMNS;
            BaseInStringW qa(qualifier.text(), static_cast<int32_t>(qualifier.length()));
            BaseInStringW oa(owner.text(), static_cast<int32_t>(owner.length()));
            BaseInStringW pa(procedure.text(), static_cast<int32_t>(procedure.length()));
            BaseInStringW ca(static_cast<const char16_t*>(nullptr), 0);
            if (aux->fillProcedureColumns(qa, oa, pa, ca) != VO_OK)
                return VO_FAIL;
            for (;;) {
                uint16_t noMore = 1;
                if (aux->catalogInfo == nullptr || aux->catalogInfo->nextRow(&noMore) != VO_OK)
                    return VO_FAIL;
                if (noMore != 0)
                    return VO_OK;
                ++*rows;
                int64_t dataType = 0, columnSize = 0, bufferLength = 0, decimalDigits = 0, nullableValue = 0,
                        ordinal = 0;
                // COLUMN_SIZE is read at full width: sizes above 32767 are
                // common for long character types.
                if (readNumber(aux, 6, SQL_C_SHORT, 0, &dataType) != VO_OK ||
                    readNumber(aux, 8, SQL_C_LONG, -1, &columnSize) != VO_OK ||
                    readNumber(aux, 9, SQL_C_LONG, INT32_MIN, &bufferLength) != VO_OK ||
                    readNumber(aux, 10, SQL_C_SHORT, 0, &decimalDigits) != VO_OK ||
                    readNumber(aux, 12, SQL_C_SHORT, 0, &nullableValue) != VO_OK ||
                    readNumber(aux, 18, SQL_C_LONG, 0, &ordinal) != VO_OK)
                    return VO_FAIL;
                if (ordinal < 0 || ordinal > st->parameterCount)
                    continue;
                BaseRecord* r = st->describedIpd->record(static_cast<int32_t>(ordinal));
                BaseParamState* ps = baseParamState(st, static_cast<uint16_t>(ordinal));
                if (r == nullptr || ps == nullptr) {
                    baseStmtNoMemory();
                    return VO_FAIL;
                }
                r->length = bufferLength;
                r->precision = static_cast<int16_t>(columnSize > 32767 ? 32767 : columnSize);
                ps->describedSize = columnSize;
                r->scale = static_cast<int16_t>(decimalDigits);
                r->conciseType = static_cast<int16_t>(dataType);
                r->nullable = static_cast<int16_t>(nullableValue);
            }
        }();
        aux->resetStatement(1, 0);
    }
    if (outer != nullptr)
        outer->moveAllFrom(aux->errors);
    delete aux;
    return result;
}

} // namespace

SQLRETURN BaseStatement::describeParameter(SQLUSMALLINT n, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                           SQLSMALLINT* nullable)
{
    if (state == BASE_STMT_ALLOCATED) {
        baseStmtPost(BASE_ERR_SEQUENCE);
        return SQL_ERROR;
    }
    bool returnValue = (flags & FLAG_RETURN_VALUE) != 0;
    if (n == 0 || n > totalParamCount() + (returnValue ? 1 : 0)) {
        baseStmtPost(BASE_ERR_BAD_DESCRIPTOR_INDEX);
        return SQL_ERROR;
    }
    bool call = isCall != 0 || (statementType == BASE_SQL_OTHER && beginsWithExec(this));
    uint16_t e = parameterCount;
    uint16_t target = n;
    if (call) {
        if (isCall == 3)
            target = static_cast<uint16_t>(n - 1);
        else
            e = static_cast<uint16_t>(e + 1);
    }
    if ((flags & FLAG_DESCRIBED_PARAMS) != 0)
        return answerDescribed(this, target, type, size, digits, nullable);
    if (!call) {
        int16_t t = 0, dg = 0, nl = 0;
        SQLULEN sz = 0;
        markRunningRequest();
        if (driverDescribeParams(n, &t, &sz, &dg, &nl) != VO_OK)
            return SQL_ERROR;
        if (type != nullptr)
            *type = t;
        if (size != nullptr)
            *size = sz;
        if (digits != nullptr)
            *digits = dg;
        if (nullable != nullptr)
            *nullable = nl;
        return SQL_SUCCESS;
    }
    // A procedure call is described from the server's catalog of procedure
    // columns.
    if (ensureDescriptorRecords(e, 4) != VO_OK || ensureCofCRecords(e) != VO_OK ||
        describedIpd->resizeToRecord(e) != VO_OK || baseEnsureParamStates(this, e) != VO_OK)
        return SQL_ERROR;
    const BaseSqlStringW* t = parsedText;
    if (t == nullptr || t->text() == nullptr)
        return SQL_SUCCESS;
    VoScannerW scanner(t->text(), t->length());
    scanner.addWordContinueChars(u"$#_0123456789", 13);
    scanner.addWordChars(u"#_");
    scanner.addFlags(VO_SCAN_SKIP_COMMENTS);
    VoTokenW token;
    scanner.nextToken(token);
    scanner.nextToken(token);
    if (token.type() != VO_TOKEN_WORD)
        return SQL_SUCCESS;
    VoStringW name;
    if (name.append(token.text(), token.length()) != VO_OK)
        return SQL_ERROR;
    uint32_t dots = 0;
    uint32_t dotAt[2] = {0, 0};
    for (;;) {
        VoTokenW peek;
        scanner.nextToken(peek);
        if (peek.isChar(u'.')) {
            VoTokenW word;
            scanner.nextToken(word);
            if (word.type() != VO_TOKEN_WORD)
                return SQL_SUCCESS;
            if (dots < 2)
                dotAt[dots] = name.length();
            ++dots;
            if (name.append(u'.') != VO_OK || name.append(word.text(), word.length()) != VO_OK)
                return SQL_ERROR;
            continue;
        }
        if (peek.isChar(u';')) {
            VoTokenW number;
            scanner.nextToken(number);
            if (number.type() != VO_TOKEN_NUMBER)
                return SQL_SUCCESS;
            if (name.append(u';') != VO_OK || name.append(number.text(), number.length()) != VO_OK)
                return SQL_ERROR;
        }
        break;
    }
    VoStringW qualifier, owner, procedure;
    const char16_t* full = name.text();
    uint32_t len = name.length();
    if (dots >= 2) {
        qualifier.append(full, dotAt[0]);
        owner.append(full + dotAt[0] + 1, dotAt[1] - dotAt[0] - 1);
        procedure.append(full + dotAt[1] + 1, len - dotAt[1] - 1);
    } else if (dots == 1) {
        owner.append(full, dotAt[0]);
        procedure.append(full + dotAt[0] + 1, len - dotAt[0] - 1);
    } else {
        procedure.append(full, len);
    }
    if (qualifier.length() == 0) {
        // Room for the longest database name the server allows.
        char16_t catalog[260] = {};
        SQLINTEGER got = 0;
        if (connection->driverGetConnectAttr(SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog - 2, &got) == VO_OK)
            qualifier.assign(catalog);
    }
    const bool ownerNamed = owner.length() != 0;
    if (!ownerNamed && getUserName(owner) != VO_OK)
        return SQL_ERROR;
    uint32_t rows = 0;
    if (describeFromProcedureColumns(this, qualifier, owner, procedure, &rows) != VO_OK)
        return SQL_ERROR;
    // The server resolves a procedure named without its owner to the
    // user's own, else to the database owner's: so does the description.
    if (rows == 0 && !ownerNamed && !(owner.length() == 3 && std::memcmp(owner.text(), u"dbo", 6) == 0)) {
        owner.assign(u"dbo");
        if (describeFromProcedureColumns(this, qualifier, owner, procedure, &rows) != VO_OK)
            return SQL_ERROR;
    }
    if (rows == 0) {
        basePostError(BASE_ERR_GENERAL, BASE_MSG_NO_PROCEDURE);
        flags &= ~FLAG_DESCRIBED_PARAMS;
        return SQL_ERROR;
    }
    if (e > rows) {
        VoError* err = basePostError(BASE_ERR_GENERAL, BASE_MSG_FEW_PROC_PARAMS);
        if (err != nullptr)
            err->addParamUnsigned(e)->addParamUnsigned(rows);
        flags &= ~FLAG_DESCRIBED_PARAMS;
        return SQL_ERROR;
    }
    flags |= FLAG_DESCRIBED_PARAMS;
    return answerDescribed(this, target, type, size, digits, nullable);
}
