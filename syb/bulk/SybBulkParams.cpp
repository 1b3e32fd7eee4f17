// The parameter-array source of native bulk insert: each staged parameter
// set is a row, its values handed over in typed form; and the execute
// hook's choice of the bulk road for an INSERT with a parameter array.
#include "syb/bulk/SybBulk.h"

#include "base/BaseTypes.h"
#include "base/basedesc.h"
#include "base/conn/BaseKeywords.h"
#include "base/conv/BaseNumeric.h"
#include "base/diag/BaseError.h"
#include "base/sql/BaseSqlQuote.h"
#include "base/sql/BaseSqlText.h"
#include "syb/conn/SybConnection.h"
#include "syb/stmt/SybStatement.h"
#include "tds/token/TDSDatatypes.h"
#include "vo/VoError.h"
#include "vo/charset/VoCodePage.h"
#include "vo/text/VoSqlComment.h"

#include <cstring>
#include <new>

namespace {

constexpr uint16_t MSG_BULK_IN_TRANSACTION = 6181;

int64_t signedLE(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    if (n > 0 && n < 8 && (p[n - 1] & 0x80) != 0)
        v |= ~uint64_t{0} << (8 * n);
    return static_cast<int64_t>(v);
}

// Whether a staged value's wire form is already its column's bulk row
// form: integers and floats of the column's size, a numeric of the
// column's precision and scale, an 8-byte datetime for a datetime column.
bool stagedInRowForm(const SybParamStage& stage, const uint8_t* p, uint32_t len, const SybBulkEncoder& encoder,
                     uint32_t column)
{
    const BulkKind kind = encoder.kind(column);
    const BulkLayoutColumn& layout = encoder.layout(column);
    switch (stage.datatype) {
    case TDS_INT1: return kind == BulkKind::UInt8 && len == 1;
    case TDS_INT2: return kind == BulkKind::Int16 && len == 2;
    case TDS_INT4: return kind == BulkKind::Int32 && len == 4;
    case TDS_INT8: return kind == BulkKind::Int64 && len == 8;
    case TDS_INTN:
        return (kind == BulkKind::UInt8 && len == 1) || (kind == BulkKind::Int16 && len == 2) ||
               (kind == BulkKind::Int32 && len == 4) || (kind == BulkKind::Int64 && len == 8);
    case TDS_FLT4: return kind == BulkKind::Real && len == 4;
    case TDS_FLT8: return kind == BulkKind::Double && len == 8;
    case TDS_FLTN: return (kind == BulkKind::Real && len == 4) || (kind == BulkKind::Double && len == 8);
    case TDS_DECN: case TDS_NUMN:
        return kind == BulkKind::Numeric && stage.precision == layout.precision && stage.scale == layout.scale &&
               static_cast<int>(len) == tdsNumericLength(layout.precision) && p[0] <= 1;
    case TDS_DATETIME: case TDS_DATETIMN:
        return kind == BulkKind::DateTime && len == 8 && layout.scale != 0 &&
               encoder.probe(column).sqlType != SQL_TYPE_TIME;
    // Text already in the column's code page, within its length and with
    // no trailing blank to trim: the encoder would keep it byte for byte.
    case TDS_VARCHAR: case TDS_CHAR:
        return kind == BulkKind::VarChar && layout.variable() && len <= layout.length && p[len - 1] != 0x20 &&
               (stage.codePage != 0 ? stage.codePage : VO_CP_UTF8) == encoder.textCodePage(column);
    // A microsecond count is the bulk row form of bigdatetime and bigtime.
    case TDS_BIGDATETIMEN: return kind == BulkKind::BigDateTime && len == 8;
    case TDS_BIGTIMEN: return kind == BulkKind::BigTime && len == 8;
    default: return false;
    }
}

// A civil date of a day count from 1900-01-01.
void civilDate(int32_t days, SQL_TIMESTAMP_STRUCT& ts)
{
    int64_t z = static_cast<int64_t>(days) - 25567 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<uint32_t>(z - era * 146097);
    uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = static_cast<int64_t>(yoe) + era * 400;
    uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    uint32_t mp = (5 * doy + 2) / 153;
    ts.day = static_cast<SQLUSMALLINT>(doy - (153 * mp + 2) / 5 + 1);
    ts.month = static_cast<SQLUSMALLINT>(mp < 10 ? mp + 3 : mp - 9);
    ts.year = static_cast<SQLSMALLINT>(y + (ts.month <= 2 ? 1 : 0));
}

// The time of day of 1/300-second ticks, its fraction in the whole
// milliseconds the server makes of a datetime value (a staged .123 is 37
// ticks, and the server stores .123, not .123333, from them into a column
// of finer time).
void timeOfTicks(uint32_t ticks, SQLUSMALLINT& hour, SQLUSMALLINT& minute, SQLUSMALLINT& second, SQLUINTEGER& ns)
{
    uint32_t seconds = ticks / 300;
    hour = static_cast<SQLUSMALLINT>(seconds / 3600);
    minute = static_cast<SQLUSMALLINT>(seconds / 60 % 60);
    second = static_cast<SQLUSMALLINT>(seconds % 60);
    ns = static_cast<SQLUINTEGER>(ticks % 300 * 10u / 3u * 1000000u);
}

// A digit record of a magnitude (big-endian) at a scale.
void digitsOf(const uint8_t* magnitude, uint32_t n, bool negative, int scale, BaseDigitRecord& out)
{
    uint8_t little[16] = {};
    for (uint32_t i = 0; i < n && i < 16; ++i)
        little[i] = magnitude[n - 1 - i];
    char text[BASE_DECIMAL128_TEXT];
    std::size_t count = formatDecimal128(little, text);
    std::memset(&out, 0, sizeof out);
    out.negative = negative ? 1 : 0;
    out.digitCount = static_cast<int16_t>(count);
    out.integerDigits = static_cast<int16_t>(static_cast<int>(count) - scale);
    std::memcpy(out.digits, text, count);
}

// Scans "INSERT [INTO] name VALUES (?, ...)": the table name and the number
// of entries, each of which must be a lone marker. A column list, or
// anything but markers, leaves the name empty.
void scanInsertTarget(const char16_t* t, uint32_t n, std::u16string& table, int32_t* valueCount)
{
    table.clear();
    *valueCount = -1;
    uint32_t i = 0;
    auto blanks = [&] {
        i = static_cast<uint32_t>(voSqlSkipFiller(
            t, i, n, [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }));
    };
    auto word = [&](const char16_t* w) {
        uint32_t k = 0;
        while (w[k] != 0 && i + k < n && (t[i + k] | 0x20) == w[k])
            ++k;
        if (w[k] != 0 || (i + k < n && ((t[i + k] | 0x20) >= u'a' && (t[i + k] | 0x20) <= u'z')))
            return false;
        i += k;
        return true;
    };
    blanks();
    if (!word(u"insert"))
        return;
    blanks();
    word(u"into");
    blanks();
    uint32_t start = i;
    while (i < n && t[i] != u' ' && t[i] != u'\t' && t[i] != u'\r' && t[i] != u'\n' && t[i] != u'(' &&
           !voSqlCommentStarts(t, i, n)) {
        // A delimited part runs to its closing delimiter, whatever it holds.
        if (t[i] == u'[' || t[i] == u'"') {
            const char16_t close = t[i] == u'[' ? u']' : u'"';
            for (++i; i < n && t[i] != close; ++i) {
            }
        }
        if (i < n)
            ++i;
    }
    std::u16string name(t + start, i - start);
    blanks();
    if (!word(u"values"))
        return;
    blanks();
    if (i >= n || t[i] != u'(')
        return;
    ++i;
    int32_t count = 0;
    for (;;) {
        blanks();
        if (i >= n || t[i] != u'?')
            return;
        ++i;
        ++count;
        blanks();
        if (i < n && t[i] == u',') {
            ++i;
            continue;
        }
        if (i < n && t[i] == u')')
            break;
        return;
    }
    ++i;
    blanks();
    if (i < n && t[i] == u';')
        ++i;
    blanks();
    if (i != n)
        return;
    table = name;
    *valueCount = count;
}

} // namespace

BulkLoadParams::BulkLoadParams(SybStatement* insertStatement, uint32_t sets)
    : statement(insertStatement), rowCount(sets)
{
    codePage = 0;
    columnCount = insertStatement->parameterCount;
}

BulkLoadParams::~BulkLoadParams() = default;

VoStatus BulkLoadParams::readField(const uint8_t** value, uint32_t* length, int* more, int* isNull,
                                   int32_t* valueCodePage)
{
    *value = nullptr;
    *length = 0;
    *more = 0;
    *isNull = 0;
    *valueCodePage = 0;
    quoted = 0;
    if (rowEnded || fieldIndex == 0) {
        // A set the application marked ignored is no row: it is neither
        // loaded nor reported, and its status stays SQL_PARAM_UNUSED.
        const SQLUSMALLINT* operations = statement->apd != nullptr ? statement->apd->arrayStatusPtr : nullptr;
        for (; operations != nullptr && rowIndex < rowCount && operations[rowIndex] == SQL_PARAM_IGNORE; ++rowIndex)
            if (rowIndex < setState.size())
                setState[rowIndex] = BULK_SET_IGNORED;
        if (rowIndex >= rowCount) {
            atEnd = true;
            return VO_OK;
        }
        fieldIndex = 1;
        // The set's own number names the row in diagnostics.
        rowsCounted = rowIndex + 1;
        rowEnded = false;
        rowStart = rowIndex;
    } else {
        ++fieldIndex;
    }
    const SybParamStage* stage = statement->paramStaging.at(static_cast<uint16_t>(fieldIndex));
    if (fieldIndex >= columnCount || fieldIndex >= statement->paramStaging.count() - 1u) {
        rowEnded = true;
        nextRowStart = rowIndex + 1;
    }
    const uint32_t set = rowIndex;
    if (rowEnded)
        ++rowIndex;
    // A staged length of 0 is NULL, as on the wire: an empty binary value
    // is stored as NULL, as a plain INSERT of it stores it (an empty
    // string was staged as one blank).
    int32_t n = stage != nullptr ? stage->lengthAt(set) : -1;
    if (stage == nullptr || n <= 0 || (stage->nulls != nullptr && stage->nulls[set] != 0)) {
        *isNull = 1;
        return VO_OK;
    }
    const uint8_t* p = stage->element(set);
    const uint32_t len = static_cast<uint32_t>(n);
    *value = p;
    *length = len;
    if (encoder != nullptr && set < rowCount && static_cast<uint32_t>(fieldIndex) <= encoder->columnCount() &&
        stagedInRowForm(*stage, p, len, *encoder, static_cast<uint32_t>(fieldIndex) - 1)) {
        valueClass = BULK_VC_ROW_FORM;
        return VO_OK;
    }
    valueClass = BASE_VC_BINARY;
    switch (stage->datatype) {
    case TDS_INT1: valueClass = BASE_VC_UINT8; break;
    case TDS_INT2: valueClass = BASE_VC_INT16; break;
    case TDS_INT4: valueClass = BASE_VC_INT32; break;
    case TDS_INT8: valueClass = BASE_VC_INT64; break;
    case TDS_UINT2: valueClass = BASE_VC_UINT16; break;
    case TDS_UINT4: valueClass = BASE_VC_UINT32; break;
    case TDS_UINT8: valueClass = BASE_VC_UINT64; break;
    case TDS_INTN:
        valueClass = len == 1 ? BASE_VC_UINT8 : len == 2 ? BASE_VC_INT16 : len == 4 ? BASE_VC_INT32 : BASE_VC_INT64;
        break;
    case TDS_UINTN:
        valueClass = len == 1 ? BASE_VC_UINT8 : len == 2 ? BASE_VC_UINT16 : len == 4 ? BASE_VC_UINT32 : BASE_VC_UINT64;
        break;
    case TDS_BIT: valueClass = BASE_VC_BIT; break;
    case TDS_FLT4: valueClass = BASE_VC_FLOAT; break;
    case TDS_FLT8: valueClass = BASE_VC_DOUBLE; break;
    case TDS_FLTN: valueClass = len == 4 ? BASE_VC_FLOAT : BASE_VC_DOUBLE; break;
    case TDS_DECN: case TDS_NUMN: {
        auto* record = reinterpret_cast<BaseDigitRecord*>(m_scratch);
        digitsOf(p + 1, len > 0 ? len - 1 : 0, len > 0 && p[0] != 0, stage->scale, *record);
        *value = m_scratch;
        *length = sizeof(BaseDigitRecord);
        valueClass = BASE_VC_DIGITS;
        break;
    }
    case TDS_MONEY: case TDS_MONEY4: case TDS_MONEYN: {
        int64_t units = len == 8 ? static_cast<int64_t>((static_cast<uint64_t>(signedLE(p, 4)) << 32) |
                                                        static_cast<uint32_t>(signedLE(p + 4, 4)))
                                 : signedLE(p, 4);
        uint64_t mag = units < 0 ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
        uint8_t be[8];
        for (int i = 0; i < 8; ++i)
            be[i] = static_cast<uint8_t>(mag >> (8 * (7 - i)));
        auto* record = reinterpret_cast<BaseDigitRecord*>(m_scratch);
        digitsOf(be, 8, units < 0, 4, *record);
        *value = m_scratch;
        *length = sizeof(BaseDigitRecord);
        valueClass = BASE_VC_DIGITS;
        break;
    }
    case TDS_DATETIME: case TDS_DATETIME4: case TDS_DATETIMN: case TDS_DATE: case TDS_DATEN: {
        SQL_TIMESTAMP_STRUCT ts{};
        int32_t days = 0;
        uint32_t ticks = 0;
        if (len == 8) {
            days = static_cast<int32_t>(signedLE(p, 4));
            ticks = static_cast<uint32_t>(signedLE(p + 4, 4));
        } else if (stage->datatype == 0x31 || stage->datatype == 0x7B) {
            days = static_cast<int32_t>(signedLE(p, 4));
        } else if (len == 4) {
            days = static_cast<int32_t>(p[0] | (p[1] << 8));
            ticks = static_cast<uint32_t>((p[2] | (p[3] << 8)) * 60u * 300u);
        }
        civilDate(days, ts);
        timeOfTicks(ticks, ts.hour, ts.minute, ts.second, ts.fraction);
        std::memcpy(m_scratch, &ts, sizeof ts);
        *value = m_scratch;
        *length = sizeof ts;
        valueClass = BASE_VC_TIMESTAMP;
        break;
    }
    case TDS_TIME: case TDS_TIMEN: {
        BaseTimeFraction time{};
        SQLUSMALLINT h, m, s;
        SQLUINTEGER ns;
        timeOfTicks(static_cast<uint32_t>(signedLE(p, len < 4 ? len : 4)), h, m, s, ns);
        time.hour = h;
        time.minute = m;
        time.second = s;
        time.fraction = ns;
        std::memcpy(m_scratch, &time, sizeof time);
        *value = m_scratch;
        *length = sizeof time;
        valueClass = BASE_VC_TIME_FRACTION;
        break;
    }
    case TDS_BIGDATETIMEN: {
        static_assert(sizeof(TDSTimestamp) == sizeof(SQL_TIMESTAMP_STRUCT), "timestamp layout");
        TDSTimestamp ts{};
        if (len != 8 || tdsBigDateTimeToTimestamp(p, &ts) != 0) {
            baseStmtPost(BASE_ERR_GENERAL);
            return VO_FAIL;
        }
        std::memcpy(m_scratch, &ts, sizeof ts);
        *value = m_scratch;
        *length = sizeof ts;
        valueClass = BASE_VC_TIMESTAMP;
        break;
    }
    case TDS_BIGTIMEN: {
        static_assert(sizeof(TDSTimeWithFraction) == sizeof(BaseTimeFraction), "time layout");
        TDSTimeWithFraction time{};
        if (len != 8 || tdsBigTimeToTime(p, &time) != 0) {
            baseStmtPost(BASE_ERR_GENERAL);
            return VO_FAIL;
        }
        std::memcpy(m_scratch, &time, sizeof time);
        *value = m_scratch;
        *length = sizeof time;
        valueClass = BASE_VC_TIME_FRACTION;
        break;
    }
    case TDS_CHAR: case TDS_VARCHAR: case TDS_LONGCHAR: case TDS_TEXT:
        valueClass = BASE_VC_CHAR;
        *valueCodePage = stage->codePage != 0 ? stage->codePage : VO_CP_UTF8;
        break;
    default:
        if (stage->userType == 34 || stage->userType == 35 || stage->codePage == VO_CP_UTF16LE) {
            valueClass = BASE_VC_CHAR;
            *valueCodePage = VO_CP_UTF16LE;
        }
        break;
    }
    return VO_OK;
}

int SybStatement::tryBulkParamArray(BaseSqlStringW& text, VoStatus* result)
{
    SybConnection* c = sybConnection();
    const SQLULEN sets = apd != nullptr ? apd->arraySize : 1;
    if (c->keywords.number(BASE_KW_ENABLEBULKLOAD) == 0 || sets < 2 || parameterCount == 0 ||
        (flags2 & SYB_F2_PARAMS_STAGED) == 0 || text.classifyStatement() != BASE_SQL_INSERT)
        return 0;
    // Sets whose values the walk refused go by the batch, which leaves them out.
    for (uint8_t refused : refusedParamSets)
        if (refused != 0)
            return 0;
    for (uint16_t i = 1; i <= parameterCount; ++i) {
        const SybParamStage* stage = paramStaging.at(i);
        if (stage == nullptr || stage->sqlType == SQL_LONGVARCHAR || stage->sqlType == SQL_WLONGVARCHAR ||
            stage->sqlType == SQL_LONGVARBINARY || stage->setCount < sets)
            return 0;
    }
    // Parameters map to the table's columns by position: a column list, a
    // value other than a marker, or another count takes the usual road.
    std::u16string table;
    int32_t values = -1;
    scanInsertTarget(text.text(), text.length(), table, &values);
    if (table.empty() || values != parameterCount ||
        !bulkIsValidTableName(table.c_str(), static_cast<uint32_t>(table.size())))
        return 0;
    if (c->autocommit == 0 || (c->flags2 & BASE_CONN2_IN_TRANSACTION) != 0) {
        if (c->keywords.number(BASE_KW_BULKLOADPROTOCOL) != 1)
            return 0;
        basePostError(60, MSG_BULK_IN_TRANSACTION);
        *result = VO_FAIL;
        return 1;
    }
    // The name as the statements write it: its delimited parts delimited
    // again by the quoting helper. A name it cannot write leaves the
    // statement to the usual road, as the application wrote it.
    VoStringW written;
    std::size_t writtenEnd = 0;
    VoErrorList* list = VoErrorList::current();
    const uint32_t before = list != nullptr ? list->count() : 0;
    if (baseAppendWrittenName(written, table.data(), table.size(), &writtenEnd, baseSessionQuotesIdentifiers(c)) !=
            VO_OK ||
        writtenEnd != table.size()) {
        while (list != nullptr && list->count() > before)
            voDropLastError();
        return 0;
    }
    std::size_t bytes = 0;
    char* narrow = c->toServerText(written.text(), written.length(), &bytes);
    if (narrow == nullptr) {
        *result = VO_FAIL;
        return 1;
    }
    std::string name(narrow, bytes);
    ramFree(narrow);
    BulkLoadParams source(this, static_cast<uint32_t>(sets));
    try {
        source.setState.assign(sets, 0);
    } catch (const std::bad_alloc&) {
        voPostOutOfMemory();
        *result = VO_FAIL;
        return 1;
    }
    // A set whose value is refused fails alone, as it does when the sets
    // go one at a time: the others are loaded.
    VoErrorList* messages = VoErrorList::current();
    const uint32_t firstMessage = messages != nullptr ? messages->count() : 0;
    uint64_t loaded = 0;
    *result = bulkInsertRows(name, &source, this, &loaded, -1, -1, static_cast<int32_t>(sets),
                             c->sybSettings().bulkLoadBufferSize, 1);
    std::size_t refused = 0;
    for (uint8_t state : source.setState)
        refused += state == 2 ? 1 : 0;
    if (*result == VO_OK && refused != 0) {
        if (refused == sets)
            *result = VO_FAIL;
        else
            for (uint32_t i = firstMessage; messages != nullptr && i < messages->count(); ++i)
                messages->element(i)->demoteToWarning();
    }
    markNoColumns();
    affectedRows = static_cast<int32_t>(loaded);
    // Each set's status says what became of it.
    if (ipd != nullptr) {
        if (SQLUSMALLINT* statuses = ipd->arrayStatusPtrFor(this))
            for (SQLULEN i = 0; i < sets; ++i)
                statuses[i] = source.setState[i] == 1 ? SQL_PARAM_SUCCESS
                            : source.setState[i] == 2 ? SQL_PARAM_ERROR
                            : source.setState[i] == 3 ? SQL_PARAM_DIAG_UNAVAILABLE : SQL_PARAM_UNUSED;
        if (ipd->rowsProcessedPtr != nullptr)
            *ipd->rowsProcessedPtr = source.rowIndex;
    }
    return 1;
}
