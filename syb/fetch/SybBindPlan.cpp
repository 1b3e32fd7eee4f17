// The fetch's bind plan on this server: for each bound column the routine
// for its server type and C type, chosen once a plan, and the move of a row
// that reads the row's values in one pass straight from the protocol
// library's bytes and writes each into its element.
//
// Each routine writes what the direct conversions (SybFetchDirect.cpp)
// write and handles only the values that need no diagnostic: a NULL, a
// value to cut, pad or convert any other way, and every column the plan
// does not specialise go through the general conversion
// (movePlanColumnGeneral), which gives the same values, SQLSTATEs and row
// statuses as the move without a plan.
#include "syb/fetch/SybDescriptor.h"
#include "syb/fetch/SybFetchDirect.h"
#include "syb/stmt/SybStatement.h"
#include "syb/conn/SybTDSClientAPI.h"
#include "tds/token/TDSDatatypes.h"

#include <cstring>

namespace {

// The routines.
enum : uint8_t {
    W_GENERAL = 0,
    W_INT_SBIGINT,   // a signed integer into SQL_C_SBIGINT
    W_INT_SLONG,     // a signed integer of up to 4 bytes into SQL_C_SLONG
    W_TEXT_CHAR,     // text in the application's code page into SQL_C_CHAR
    W_DEC_CHAR,      // a decimal into SQL_C_CHAR
    W_DATETIME_CHAR, // a datetime into SQL_C_CHAR
    W_DATETIME_TS,   // a datetime into SQL_TIMESTAMP_STRUCT
};

// The most leading columns read in one pass (as the per-row read's).
constexpr uint16_t PLAN_PEEK_MAX = SybStatement::kPeekColumnsMax;

bool isReadInPlace(const SybIRDRecord* r)
{
    return r != nullptr && !tdsIsTextPointerType(r->tdsType) && r->valueBuffer != nullptr;
}

uint8_t writerFor(const SybIRDRecord& r, int16_t cType, const BaseToCContext& cx)
{
    const bool asciiNarrow = sybAsciiNarrow(cx);
    switch (r.tdsType) {
    case TDS_INT2:
    case TDS_INT4:
    case TDS_INT8:
    case TDS_INTN:
        if ((r.flags & BaseRecord::FLAG_UNSIGNED) != 0 ||
            (r.conciseType != SQL_INTEGER && r.conciseType != SQL_SMALLINT && r.conciseType != SQL_BIGINT))
            return W_GENERAL;
        if (cType == SQL_C_SBIGINT)
            return W_INT_SBIGINT;
        return cType == SQL_C_SLONG || cType == SQL_C_LONG ? W_INT_SLONG : W_GENERAL;
    case TDS_DECN:
    case TDS_NUMN:
        if (cType != SQL_C_CHAR || !asciiNarrow || (cx.workarounds & BASE_WA_TRIM_ZEROS) != 0 ||
            (r.conciseType != SQL_NUMERIC && r.conciseType != SQL_DECIMAL) || r.scale < 0 || r.scale > 38)
            return W_GENERAL;
        return W_DEC_CHAR;
    case TDS_DATETIME:
    case TDS_DATETIME4:
    case TDS_DATETIMN:
        if (r.conciseType != SQL_TYPE_TIMESTAMP)
            return W_GENERAL;
        if (cType == SQL_C_TYPE_TIMESTAMP)
            return W_DATETIME_TS;
        return cType == SQL_C_CHAR && asciiNarrow && r.scale >= 0 ? W_DATETIME_CHAR : W_GENERAL;
    default: break;
    }
    if (cType == SQL_C_CHAR && sybIsCharacterSql(r.conciseType) && sybIsPassThroughText(r.tdsType)) {
        const int32_t codePage = r.codePage != 0 ? r.codePage : cx.appCodePage;
        if (sybAbsCodePage(codePage) == sybAbsCodePage(cx.appCodePage))
            return W_TEXT_CHAR;
    }
    return W_GENERAL;
}

// The terminated text of n bytes into a character element, when it fits
// whole; false leaves the value to the general conversion.
bool putWholeText(char* data, SQLLEN bufferLength, const char* text, std::size_t n)
{
    if (bufferLength <= 0 || static_cast<uint64_t>(n) + 1 > static_cast<uint64_t>(bufferLength))
        return false;
    std::memcpy(data, text, n);
    data[n] = 0;
    return true;
}

// One value by its routine into row i's element with its length and
// indicator cells; false when the general conversion is to write it.
bool writeValue(const BaseBindPlanColumn& k, const uint8_t* v, uint32_t n, SQLLEN i)
{
    char* const data = k.data + i * k.dataStep;
    SQLLEN written = 0;
    switch (k.writer) {
    case W_INT_SBIGINT:
    case W_INT_SLONG: {
        int64_t x = 0;
        if ((n == 8 && k.writer != W_INT_SBIGINT) || !sybSignedInteger(v, n, &x))
            return false;
        if (k.writer == W_INT_SBIGINT) {
            std::memcpy(data, &x, 8);
            written = 8;
        } else {
            const auto i = static_cast<int32_t>(x);
            std::memcpy(data, &i, 4);
            written = 4;
        }
        break;
    }
    case W_TEXT_CHAR:
        // A fixed-length value shorter than its column is padded by the
        // general conversion.
        if (n < k.padTo || !putWholeText(data, k.bufferLength, reinterpret_cast<const char*>(v), n))
            return false;
        written = static_cast<SQLLEN>(n);
        break;
    case W_DEC_CHAR: {
        char text[SYB_DECIMAL_TEXT_MAX];
        const std::size_t m = n >= 2 ? sybDecimalText(k.scale, v, n, text) : 0;
        if (m == 0 || !putWholeText(data, k.bufferLength, text, m))
            return false;
        written = static_cast<SQLLEN>(m);
        break;
    }
    case W_DATETIME_CHAR: {
        // The general conversion wants room for 20 characters.
        if (k.bufferLength < 20)
            return false;
        char text[32];
        const std::size_t m = sybDatetimeText(k.scale, v, n, text);
        if (m == 0 || !putWholeText(data, k.bufferLength, text, m))
            return false;
        written = static_cast<SQLLEN>(m);
        break;
    }
    case W_DATETIME_TS: {
        if (n != 4 && n != 8)
            return false;
        TDSTimestamp t{};
        if (tdsDateTimeToTimestamp(n, v, &t) != 0 || t.year > 9999)
            return false;
        const SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(t.year), t.month, t.day, t.hour, t.minute, t.second,
                                      t.fraction};
        std::memcpy(data, &ts, sizeof ts);
        written = static_cast<SQLLEN>(sizeof ts);
        break;
    }
    default: return false;
    }
    if (k.length != nullptr)
        *reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(k.length) + i * k.cellStep) = written;
    // A value clears an indicator kept apart from its length.
    if (k.indicator != nullptr)
        *reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(k.indicator) + i * k.cellStep) = 0;
    return true;
}

} // namespace

uint64_t SybStatement::driverBindPlanKey()
{
    const SybConnection* c = sybConnection();
    const uint64_t width = c->minCharSize != 0 ? c->minCharSize : 1;
    const uint64_t trim = (c->workarounds & BASE_WA_TRIM_ZEROS) != 0 ? 1 : 0;
    return static_cast<uint32_t>(c->applicationCodePage) | (width & 0xFF) << 32 | trim << 40;
}

void SybStatement::driverPlanColumn(BaseBindPlanColumn& k)
{
    // The first column of a plan: the leading columns the row read takes
    // in one pass, with their records, are found once.
    if (bindPlan.count == 1) {
        planPeekCount = 0;
        uint16_t most = resultColumnCount < PLAN_PEEK_MAX ? resultColumnCount : PLAN_PEEK_MAX;
        if (!reservePeekArrays(most))
            most = 0;
        planViewsFresh = false;
        while (planPeekCount < most) {
            auto* r = static_cast<SybIRDRecord*>(ird->record(planPeekCount + 1));
            if (!isReadInPlace(r))
                break;
            planRecords[planPeekCount++] = r;
        }
    }
    k.writer = W_GENERAL;
    if (k.column > planPeekCount)
        return;
    SybIRDRecord* r = planRecords[k.column - 1];
    loadConversionContext();
    k.writer = writerFor(*r, k.cType, toCContext);
    k.scale = r->scale;
    const bool padChar = (r->conciseType == SQL_CHAR || r->conciseType == SQL_WCHAR) && r->tdsType != TDS_TEXT;
    k.padTo = padChar ? r->wireLength : 0;
}

SQLULEN SybStatement::driverFetchPlannedRun(SQLULEN from, SQLULEN to, bool* taken)
{
    *taken = false;
    // Only after a row read whole (no column left on the wire to skip) of a
    // result whose every column the one-pass read covers.
    if (planPeekCount == 0 || planPeekCount != resultColumnCount || wireColumn < resultColumnCount ||
        rowsExhausted != 0 || (sessionFlags & SS_NO_ROW_YET) != 0 || command == nullptr)
        return 0;
    SybTDSClientAPI* s = session();
    if (s == nullptr)
        return 0;
    planViewsFresh = false;
    const BaseBindPlanColumn* const first = bindPlan.columns;
    const BaseBindPlanColumn* const end = first + bindPlan.count;
    const TDSColumnView* const views = planViews;
    SQLULEN row = from;
    for (; row < to; ++row) {
        if (s->tdsNextBufferedRow(command, planViews, planPeekCount) != 1)
            break;
        const auto i = static_cast<SQLLEN>(row);
        const BaseBindPlanColumn* k = first;
        for (; k != end; ++k) {
            const TDSColumnView& v = views[k->column - 1];
            if (k->writer == W_GENERAL || v.length == 0 || !writeValue(*k, v.data, v.length, i))
                break;
        }
        if (k != end) {
            // A value the routines cannot write: the row is current, as the
            // fetch of a row leaves it, and its move is the planned move's.
            keepPlanViews(planRecords, planPeekCount);
            wireColumn = planPeekCount;
            loadConversionContext();
            toCContext.resetCache();
            planViewsFresh = true;
            *taken = true;
            return row - from;
        }
    }
    if (row != from)
        keepPlanViews(planRecords, planPeekCount);
    return row - from;
}

VoStatus SybStatement::driverMovePlannedRow(SQLULEN row)
{
    const BaseBindPlan& plan = bindPlan;
    SybTDSClientAPI* s = session();
    uint16_t peeked = 0;
    TDSColumnView* const views = planViews;
    bool firstFailed = false;
    if (planViewsFresh) {
        // A run fetched the row and read its columns.
        planViewsFresh = false;
        peeked = planPeekCount;
    } else if (wireColumn == 0 && planPeekCount != 0 && command != nullptr && s != nullptr) {
        const int rc = s->tdsPeekRow(command, views, planPeekCount);
        if (rc < 0) {
            // As a failed read of the first column: the rest reads on by
            // column.
            planRecords[0]->peekedValue = nullptr;
            planRecords[0]->valueLength = 0;
            wireColumn = 1;
            firstFailed = hasErrors() != 0;
        } else if (rc != TDS_PEEK_USE_GETDATA) {
            keepPlanViews(planRecords, planPeekCount);
            wireColumn = planPeekCount;
            peeked = planPeekCount;
        }
    }
    bool failed = false;
    const auto i = static_cast<SQLLEN>(row);
    const BaseBindPlanColumn* const end = plan.columns + plan.count;
    for (const BaseBindPlanColumn* k = plan.columns; k != end; ++k) {
        // A routine is chosen only for a column the one-pass read covers.
        if (peeked != 0 && k->writer != W_GENERAL) {
            const TDSColumnView& v = views[k->column - 1];
            if (v.length != 0 && writeValue(*k, v.data, v.length, i))
                continue;
        }
        if (firstFailed && k->column == 1) {
            failed = true;
            continue;
        }
        if (movePlanColumnGeneral(*k, row) != VO_OK)
            failed = true;
    }
    return failed ? VO_FAIL : VO_OK;
}
