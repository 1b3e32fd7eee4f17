// Statement attributes (SQLSetStmtAttr, SQLGetStmtAttr, SQLSetScrollOptions)
// over the statement's attribute block and its descriptors in force, and the
// statement's cursor name (SQLSetCursorName, SQLGetCursorName, generated
// names).
#include "base/basestmt.h"
#include "base/baseconn.h"
#include "base/conn/BaseInfoTable.h"
#include "base/conn/BaseBufferedEvent.h"
#include "base/conn/BaseStubConnection.h"
#include "vo/VoError.h"

#include <atomic>
#include <cstring>

namespace {

// The application sends this number to the set call, yet the call works as a query: setStmtAttr
// writes the row count through the value pointer.
constexpr SQLINTEGER kAttrRowCount = 1047;
constexpr SQLINTEGER kAttrPersist = 1053;
constexpr SQLINTEGER kAttrPersistOptions = 1054;
constexpr SQLINTEGER kAttrExport = 1055;
constexpr SQLINTEGER kAttrExportOptions = 1056;

constexpr uint16_t kWarnValueChanged = 9;     // 01S02
constexpr uint16_t kErrInvalidCursorState = 44; // 24000
constexpr uint16_t kErrCursorName = 47;       // 34000
constexpr uint16_t kErrWrongState = 68;       // HY011
constexpr uint16_t kErrNoCursorName = 72;     // HY015
constexpr uint16_t kErrBadValue = 80;         // HY024
constexpr uint32_t kMsgNotStatic = 6085;
// The ODBC macro encodes a binary length as a negative number, so 20 bytes become -120. Twenty
// bytes are the five 32-bit fields, block[0] to block[4], that the export branch of setStmtAttr
// reads.
constexpr SQLINTEGER kExportBlockLength = SQL_LEN_BINARY_ATTR(20);

// ODBC passes an integer attribute in the pointer argument itself, so the pointer's bits are the
// value and nothing is dereferenced here.
SQLULEN numberOf(SQLPOINTER value)
{
    return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
}

template <typename T>
T* pointerOf(SQLULEN value)
{
    // The reverse of valueOf: the bits become a pointer again with no check that they point at a
    // T. Callers that take a descriptor from the application have to check the handle themselves.
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

SQLULEN valueOf(const void* p)
{
    return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(p));
}

// Attribute numbers that ODBC defines for statements (whether or not this
// connection supports them) and the driver's private ones. Any other number
// is not a statement attribute at all.
bool isKnownStatementAttribute(SQLINTEGER a)
{
    // The answer does not decide whether a call succeeds. It picks the error once the connection
    // has refused the number: "not implemented" for a number in these ranges, "bad option" for
    // another.
    return (a >= SQL_ATTR_CURSOR_SENSITIVITY && a <= SQL_ATTR_ASYNC_STMT_EVENT) ||
           (a >= SQL_ATTR_APP_ROW_DESC && a <= SQL_ATTR_METADATA_ID) || a == kAttrRowCount ||
           (a >= kAttrPersist && a <= kAttrExportOptions);
}

// Attributes held in a pointer.
bool isPointerAttribute(SQLINTEGER a)
{
    // setStmtAttrCore exempts these from the upper limit. An address compared with a limit as if
    // it were a number could be replaced by that limit and stored as a wild pointer.
    switch (a) {
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
    case SQL_ATTR_PARAM_OPERATION_PTR:
    case SQL_ATTR_PARAM_STATUS_PTR:
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
    case SQL_ATTR_ROW_OPERATION_PTR:
    case SQL_ATTR_ROW_STATUS_PTR:
    case SQL_ATTR_ROWS_FETCHED_PTR:
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC:
    case SQL_ATTR_IMP_ROW_DESC:
    case SQL_ATTR_IMP_PARAM_DESC:
        return true;
    default:
        return false;
    }
}

// Attributes whose change a prepared cursor must notice.
bool marksChanged(SQLINTEGER a)
{
    // A new attribute that affects an already prepared cursor has to be listed here, because
    // setOption raises OPT_CHANGED from this answer. Code that bypasses setOption, such as
    // setScrollOptionsCore, raises the flag by hand.
    switch (a) {
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case SQL_ATTR_ROW_ARRAY_SIZE:
        return true;
    default:
        return false;
    }
}

// Kept per thread, so a narrow call on one thread does not change how a file name is read on
// another. setStmtAttr reads it to choose between narrow and UTF-16 file names.
thread_local bool tNarrowAttributeCall = false;

// A file name given as narrow text in the application's code page (its
// length in bytes or SQL_NTS) as UTF-16, with its length in bytes; an
// empty name stays empty.
VoStatus wideFromNarrowValue(const BaseStatement* s, const void* value, SQLINTEGER length, VoStringW& wide,
                             SQLINTEGER* bytes)
{
    const auto* narrow = static_cast<const char*>(value);
    std::size_t n = 0;
    // A negative length means text ended by a zero, so the units are counted here; otherwise the
    // length is taken as a byte count and no terminator is looked for.
    if (length < 0)
        while (narrow[n] != 0)
            ++n;
    else
        n = static_cast<std::size_t>(length);
    // An empty name skips the code page conversion. terminated() is asked for here so that its
    // failure is reported along with the others, and callers can then pass the terminated text on.
    // The error is posted here, so callers just return SQL_ERROR.
    if ((n == 0 ? wide.assign(u"", 0) : wide.assignNarrow(narrow, n, s->connection->applicationCodePage)) != VO_OK ||
        wide.terminated() == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    *bytes = static_cast<SQLINTEGER>(wide.length() * 2);
    return VO_OK;
}

std::size_t unitsOf(const char16_t* text)
{
    // Counts UTF-16 units up to the zero, so a surrogate pair counts as two. There is no bound and
    // no null test: the text must be terminated and callers test for null first.
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// A numeric SQLGetInfo answer of the connection; 0 when it has none.
SQLULEN infoNumber(BaseConnection* c, SQLUSMALLINT item)
{
    // A missing connection and a failed query both give 0. Callers test the result as a bit mask,
    // so failure reads as "nothing offered" and leads to a refusal or a warning.
    SQLUINTEGER v = 0;
    if (c == nullptr || c->attributeInfoNumber(item, &v) != VO_OK)
        return 0;
    return v;
}

void setFlag(uint32_t& flags, uint32_t bit, bool on)
{
    if (on)
        flags |= bit;
    else
        flags &= ~bit;
}

} // namespace

// The setting stays on the calling thread until the next call here, so a caller that turns it on
// for one attribute call must turn it off afterwards.
void baseSetNarrowAttributeCall(bool narrow)
{
    tNarrowAttributeCall = narrow;
}

// ---------------------------------------------------------------------------
// The attribute block

SQLULEN BaseStatementOptions::getOption(const BaseStatement* s, SQLINTEGER a) const
{
    // Two switches split the work: the first answers from the block alone and needs no statement,
    // the second reads the descriptors now in force. A missing descriptor gives the ODBC default:
    // binding by column, an array size of 1, or a null pointer.
    switch (a) {
    case SQL_ATTR_CURSOR_SENSITIVITY: return sensitivity;
    // Scrollability has no field of its own. It is derived from the cursor type, so the two
    // attributes cannot disagree.
    case SQL_ATTR_CURSOR_SCROLLABLE: return cursorType != SQL_CURSOR_FORWARD_ONLY ? SQL_SCROLLABLE : SQL_NONSCROLLABLE;
    case SQL_ATTR_QUERY_TIMEOUT: return queryTimeout;
    case SQL_ATTR_MAX_ROWS: return maxRows;
    case SQL_ATTR_NOSCAN: return noScan() ? SQL_NOSCAN_ON : SQL_NOSCAN_OFF;
    case SQL_ATTR_MAX_LENGTH: return maxLength;
    case SQL_ATTR_ASYNC_ENABLE: return asyncEnable;
    case SQL_ATTR_CURSOR_TYPE: return cursorType;
    case SQL_ATTR_CONCURRENCY: return concurrency;
    case SQL_ATTR_KEYSET_SIZE: return keysetSize;
    case SQL_ROWSET_SIZE: return rowsetSize;
    case SQL_ATTR_SIMULATE_CURSOR: return SQL_SC_NON_UNIQUE;
    case SQL_ATTR_RETRIEVE_DATA: return retrieveData() ? SQL_RD_ON : SQL_RD_OFF;
    case SQL_ATTR_USE_BOOKMARKS: return useBookmarks;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: return valueOf(fetchBookmarkPtr);
    case SQL_ATTR_METADATA_ID: return metadataId() ? SQL_TRUE : SQL_FALSE;
    default: break;
    }
    // A block may be read without a statement. Attributes that live in descriptors then read as 0.
    if (s == nullptr)
        return 0;
    const BaseDescriptor* d = nullptr;
    switch (a) {
    case SQL_ATTR_ROW_BIND_TYPE: return s->ard != nullptr ? s->ard->bindType : SQL_BIND_BY_COLUMN;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: return s->apd != nullptr ? valueOf(s->apd->bindOffsetPtr) : 0;
    case SQL_ATTR_PARAM_BIND_TYPE: return s->apd != nullptr ? s->apd->bindType : SQL_PARAM_BIND_BY_COLUMN;
    case SQL_ATTR_PARAM_OPERATION_PTR: return s->apd != nullptr ? valueOf(s->apd->arrayStatusPtr) : 0;
    case SQL_ATTR_PARAM_STATUS_PTR: return s->ipd != nullptr ? valueOf(s->ipd->arrayStatusPtr) : 0;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: return s->ipd != nullptr ? valueOf(s->ipd->rowsProcessedPtr) : 0;
    case SQL_ATTR_PARAMSET_SIZE: return s->apd != nullptr ? s->apd->arraySize : 1;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: return s->ard != nullptr ? valueOf(s->ard->bindOffsetPtr) : 0;
    case SQL_ATTR_ROW_OPERATION_PTR: return s->ard != nullptr ? valueOf(s->ard->arrayStatusPtr) : 0;
    case SQL_ATTR_ROW_STATUS_PTR: return s->ird != nullptr ? valueOf(s->ird->arrayStatusPtrFor(s)) : 0;
    case SQL_ATTR_ROWS_FETCHED_PTR: return s->ird != nullptr ? valueOf(s->ird->rowsProcessedPtr) : 0;
    case SQL_ATTR_ROW_ARRAY_SIZE: return s->ard != nullptr ? s->ard->arraySize : 1;
    case SQL_ATTR_APP_ROW_DESC: d = s->ard; break;
    case SQL_ATTR_APP_PARAM_DESC: d = s->apd; break;
    case SQL_ATTR_IMP_ROW_DESC: d = s->ird; break;
    case SQL_ATTR_IMP_PARAM_DESC: d = s->ipd; break;
    default: return 0;
    }
    return valueOf(d);
}

void BaseStatementOptions::setOption(SQLINTEGER a, SQLULEN v, SQLINTEGER, BaseStatement* s)
{
    // Raised before the value is stored and without comparing it to the old one, so setting the
    // same value again also counts as a change.
    if (marksChanged(a))
        optionFlags |= OPT_CHANGED;
    switch (a) {
    case SQL_ATTR_CURSOR_SENSITIVITY: sensitivity = static_cast<uint32_t>(v); return;
    case SQL_ATTR_QUERY_TIMEOUT: queryTimeout = v; return;
    case SQL_ATTR_MAX_ROWS: maxRows = v; return;
    case SQL_ATTR_NOSCAN: setFlag(optionFlags, OPT_NOSCAN, v == SQL_NOSCAN_ON); return;
    case SQL_ATTR_MAX_LENGTH: maxLength = v; return;
    case SQL_ATTR_ASYNC_ENABLE: asyncEnable = v == SQL_ASYNC_ENABLE_ON ? SQL_ASYNC_ENABLE_ON : SQL_ASYNC_ENABLE_OFF; return;
    case SQL_ATTR_CURSOR_TYPE: cursorType = static_cast<uint32_t>(v); return;
    case SQL_ATTR_CONCURRENCY:
        // Both concurrency fields are set together, as setScrollOptionsCore also does, so they
        // agree right after the application sets the attribute.
        concurrency = static_cast<uint32_t>(v);
        requestedConcurrency = concurrency;
        return;
    case SQL_ROWSET_SIZE: rowsetSize = v; return;
    case SQL_ATTR_RETRIEVE_DATA: setFlag(optionFlags, OPT_RETRIEVE_DATA, v == SQL_RD_ON); return;
    case SQL_ATTR_USE_BOOKMARKS: useBookmarks = static_cast<uint32_t>(v); return;
    case SQL_ATTR_FETCH_BOOKMARK_PTR: fetchBookmarkPtr = pointerOf<void>(v); return;
    case SQL_ATTR_METADATA_ID: setFlag(optionFlags, OPT_METADATA_ID, v == SQL_TRUE); return;
    default: break;
    }
    // Without a statement there are no descriptors to write to, so the descriptor attributes below
    // are silently ignored.
    if (s == nullptr)
        return;
    switch (a) {
    case SQL_ATTR_ROW_BIND_TYPE: if (s->ard) s->ard->bindType = v; return;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR: if (s->apd) s->apd->bindOffsetPtr = pointerOf<SQLLEN>(v); return;
    case SQL_ATTR_PARAM_BIND_TYPE: if (s->apd) s->apd->bindType = v; return;
    case SQL_ATTR_PARAM_OPERATION_PTR: if (s->apd) s->apd->arrayStatusPtr = pointerOf<SQLUSMALLINT>(v); return;
    case SQL_ATTR_PARAM_STATUS_PTR: if (s->ipd) s->ipd->arrayStatusPtr = pointerOf<SQLUSMALLINT>(v); return;
    case SQL_ATTR_PARAMS_PROCESSED_PTR: if (s->ipd) s->ipd->rowsProcessedPtr = pointerOf<SQLULEN>(v); return;
    case SQL_ATTR_PARAMSET_SIZE: if (s->apd) s->apd->arraySize = v; return;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR: if (s->ard) s->ard->bindOffsetPtr = pointerOf<SQLLEN>(v); return;
    case SQL_ATTR_ROW_OPERATION_PTR: if (s->ard) s->ard->arrayStatusPtr = pointerOf<SQLUSMALLINT>(v); return;
    case SQL_ATTR_ROW_STATUS_PTR: if (s->ird) s->ird->arrayStatusPtr = pointerOf<SQLUSMALLINT>(v); return;
    case SQL_ATTR_ROWS_FETCHED_PTR: if (s->ird) s->ird->rowsProcessedPtr = pointerOf<SQLULEN>(v); return;
    case SQL_ATTR_ROW_ARRAY_SIZE: if (s->ard) s->ard->arraySize = v; return;
    case SQL_ATTR_APP_ROW_DESC: {
        auto* d = pointerOf<BaseDescriptor>(v);
        // A null handle puts the statement's own implicit descriptor back in force, as ODBC
        // defines for SQL_NULL_HDESC. The flag records that the column bindings may now be
        // different ones.
        s->ard = d != nullptr ? d : s->implicitArd;
        s->flags |= BaseStatement::FLAG_BINDINGS_CHANGED;
        return;
    }
    case SQL_ATTR_APP_PARAM_DESC: {
        auto* d = pointerOf<BaseDescriptor>(v);
        s->apd = d != nullptr ? d : s->implicitApd;
        return;
    }
    default: return;
    }
}

// ---------------------------------------------------------------------------
// Set and get cores

SQLRETURN BaseStatement::setStmtAttrCore(SQLINTEGER a, SQLPOINTER value, SQLINTEGER length)
{
    SQLULEN limit = 0;
    // This lookup does two jobs: false means the connection does not take the attribute, and the
    // number it fills in serves below as the highest value allowed.
    if (!connection->getStmtAttrDefault(a, &limit)) {
        baseStmtPost(isKnownStatementAttribute(a) ? BASE_ERR_NOT_IMPLEMENTED : BASE_ERR_BAD_OPTION);
        return SQL_ERROR;
    }
    if (a == SQL_ATTR_IMP_ROW_DESC || a == SQL_ATTR_IMP_PARAM_DESC || a == SQL_ATTR_ROW_NUMBER ||
        a == SQL_GET_BOOKMARK) {
        // Read-only attributes.
        baseStmtPost(BASE_ERR_BAD_OPTION);
        return SQL_ERROR;
    }
    SQLULEN v = numberOf(value);
    // The application is told the timeout was set, without a warning, but the stored value stays
    // as it was.
    if (a == SQL_ATTR_QUERY_TIMEOUT && connection->keywords.queryTimeoutWasMinusOne())
        return SQL_SUCCESS;
    // A limit of 0 means there is none. With a limit of 1000, a value of 5000 is stored as 1000
    // and the call returns with warning 01S02 instead of failing.
    if (!isPointerAttribute(a) && limit != 0 && v > limit) {
        baseStmtWarn(kWarnValueChanged);
        v = limit;
    }
    switch (a) {
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_PARAMSET_SIZE:
        // An array of no rows or no parameter sets has no meaning, so zero is refused with HY024
        // and the old size stays.
        if (v == 0) {
            baseStmtPost(kErrBadValue);
            return SQL_ERROR;
        }
        break;
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY: {
        bool type = a == SQL_ATTR_CURSOR_TYPE;
        // Cursor types run from 0 (forward only) to 3 (static), and v is unsigned, so the upper
        // end is enough. Concurrency runs from 1 to 4, so 0 has to be caught as well.
        if (type ? v > SQL_CURSOR_STATIC : (v < SQL_CONCUR_READ_ONLY || v > SQL_CONCUR_VALUES)) {
            baseStmtPost(kErrBadValue);
            return SQL_ERROR;
        }
        bool lowered = false;
        // The helper may replace v by a value the connection can give. The lowered value is what
        // setOption stores below, and the application learns of it through 01S02.
        if (baseLowerScrollValue(connection, a, &v, &lowered) != VO_OK)
            return SQL_ERROR;
        if (lowered)
            baseStmtWarn(kWarnValueChanged);
        break;
    }
    // Scrollability is turned into a cursor type, and the call goes through this method again so
    // that the range check, the lowering and the change mark apply as for a direct setting of the
    // type.
    case SQL_ATTR_CURSOR_SCROLLABLE: {
        bool scrollable = options.cursorType != SQL_CURSOR_FORWARD_ONLY;
        if (v == SQL_NONSCROLLABLE) {
            // The null pointer is the number 0, SQL_CURSOR_FORWARD_ONLY. A cursor that is already
            // forward only needs no change.
            return scrollable ? setStmtAttrCore(SQL_ATTR_CURSOR_TYPE, nullptr, 0) : SQL_SUCCESS;
        }
        if (scrollable)
            return SQL_SUCCESS;
        SQLULEN offered = infoNumber(connection, SQL_SCROLL_OPTIONS);
        // Picks the most capable type on offer: dynamic, then keyset-driven, then static. A
        // connection offering keyset-driven and static cursors gets keyset-driven; a mixed offer
        // counts as dynamic.
        SQLULEN type = (offered & (SQL_SO_DYNAMIC | SQL_SO_MIXED)) != 0 ? SQL_CURSOR_DYNAMIC
                       : (offered & SQL_SO_KEYSET_DRIVEN) != 0         ? SQL_CURSOR_KEYSET_DRIVEN
                       : (offered & SQL_SO_STATIC) != 0                ? SQL_CURSOR_STATIC
                                                                       : SQL_CURSOR_FORWARD_ONLY;
        // With no scrollable type on offer the cursor stays forward only, and the application gets
        // a warning rather than an error.
        if (type == SQL_CURSOR_FORWARD_ONLY) {
            baseStmtWarn(kWarnValueChanged);
            return SQL_SUCCESS;
        }
        return setStmtAttrCore(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(type)),
                               0);
    }
    case SQL_ATTR_KEYSET_SIZE:
        // The size itself is not stored, and a nonzero one draws a warning. This branch returns
        // before setOption, so the change mark has to be raised here.
        options.optionFlags |= BaseStatementOptions::OPT_CHANGED;
        if (v != 0)
            baseStmtWarn(kWarnValueChanged);
        return SQL_SUCCESS;
    case SQL_ATTR_SIMULATE_CURSOR:
        // SQL_SC_NON_UNIQUE is 0 and is the one value getOption reports, so another value is
        // answered with a warning and dropped.
        if (v != 0)
            baseStmtWarn(kWarnValueChanged);
        return SQL_SUCCESS;
    case SQL_ATTR_USE_BOOKMARKS:
        // A value out of range leaves the earlier setting alone, unlike the case below, where
        // bookmarks are actively switched off.
        if (v > SQL_UB_VARIABLE) {
            baseStmtWarn(kWarnValueChanged);
            return SQL_SUCCESS;
        }
        // The test uses the cursor type in force now, so an application has to set the cursor type
        // before it asks for bookmarks. If neither bit is present, SQL_UB_OFF is stored with a
        // warning.
        if (v != SQL_UB_OFF && (connection->cursorAttributes(options.cursorType) & ((1u << 6) | (1u << 22))) == 0) {
            baseStmtWarn(kWarnValueChanged);
            v = SQL_UB_OFF;
        }
        break;
    case SQL_ATTR_APP_ROW_DESC:
    case SQL_ATTR_APP_PARAM_DESC: {
        auto* d = pointerOf<BaseDescriptor>(v);
        BaseDescriptor* own = a == SQL_ATTR_APP_ROW_DESC ? static_cast<BaseDescriptor*>(implicitArd)
                                                         : static_cast<BaseDescriptor*>(implicitApd);
        // Accepted are null (back to the implicit descriptor), the statement's own implicit
        // descriptor for this role, and one allocated explicitly on the same connection. An
        // implicit descriptor found elsewhere gets an error of its own below.
        if (d == nullptr || d == own || connection->ownsExplicitDescriptor(d))
            break;
        // Only compared, never read: the value may not be a descriptor.
        baseStmtPost(connection->implicitDescriptorOwner(d) != nullptr ? BASE_ERR_AUTO_DESCRIPTOR : kErrBadValue);
        return SQL_ERROR;
    }
    default:
        break;
    }
    // A refused value has returned before this point, so an error leaves the stored option
    // untouched.
    options.setOption(a, v, length, this);
    return SQL_SUCCESS;
}

SQLRETURN BaseStatement::getStmtAttrCore(SQLINTEGER a, SQLPOINTER value, SQLINTEGER, SQLINTEGER* stringLength)
{
    SQLULEN limit = 0;
    if (!connection->getStmtAttrDefault(a, &limit)) {
        baseStmtPost(isKnownStatementAttribute(a) ? BASE_ERR_NOT_IMPLEMENTED : BASE_ERR_BAD_OPTION);
        return SQL_ERROR;
    }
    // With no place for the value the call succeeds and writes nothing, the string length
    // included.
    if (value == nullptr)
        return SQL_SUCCESS;
    // The full SQLULEN is written even for options kept in 32 bits, so the caller's buffer must
    // have room for 8 bytes.
    SQLULEN v = options.getOption(this, a);
    // Integers are SQLULEN and pointers pointer-sized: both 8 bytes here.
    std::memcpy(value, &v, sizeof v);
    if (stringLength != nullptr)
        *stringLength = sizeof v;
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// SQLSetStmtAttr and SQLGetStmtAttr

SQLRETURN BaseStatement::setStmtAttr(SQLINTEGER a, SQLPOINTER value, SQLINTEGER length)
{
    // The order matters: outstanding parameter sets finish first, then the driver's own attributes
    // are handled here and others go to setStmtAttrCore, and last the change is recorded for
    // failover. Branches that return early skip the recording.
    SQLRETURN r = SQL_SUCCESS;
    // The parameter array of a walk that stopped at a result set runs its
    // other sets before its size, values or statuses change.
    if (a == SQL_ATTR_PARAMSET_SIZE || a == SQL_ATTR_PARAM_BIND_OFFSET_PTR || a == SQL_ATTR_PARAM_BIND_TYPE ||
        a == SQL_ATTR_PARAM_OPERATION_PTR || a == SQL_ATTR_PARAM_STATUS_PTR || a == SQL_ATTR_PARAMS_PROCESSED_PTR ||
        a == SQL_ATTR_APP_PARAM_DESC || a == SQL_ATTR_IMP_PARAM_DESC)
        finishParamSets();
    bool open = state == BASE_STMT_EXECUTED || state == BASE_STMT_CURSOR_OPEN;
    // A file name of the driver's attributes is narrow text when the
    // application is known to be ANSI, or when the call came through the
    // Driver Manager's narrow entry, which hands it on unchanged.
    const bool narrowValue = connection->ansiApplication != 0 || tNarrowAttributeCall;
    switch (a) {
    case kAttrRowCount: {
        if (value == nullptr) {
            baseStmtPost(BASE_ERR_NULL_POINTER);
            return SQL_ERROR;
        }
        SQLLEN rows = resultRowCount();
        // The application receives 32 bits, so a count of 3000000000 is reported as 2147483647. A
        // negative count passes through unchanged.
        int32_t n = rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows);
        std::memcpy(value, &n, sizeof n);
        return SQL_SUCCESS;
    }
    case kAttrPersist:
    case kAttrPersistOptions:
        // Persisting needs a result, so the state is checked first and then the cursor type. Both
        // the options and the file name are refused before execution, which means options cannot
        // be set in advance.
        if (!open) {
            baseStmtPost(kErrInvalidCursorState);
            return SQL_ERROR;
        }
        if (options.cursorType != SQL_CURSOR_STATIC) {
            baseStmtPost(BASE_ERR_GENERAL, kMsgNotStatic);
            return SQL_ERROR;
        }
        if (a == kAttrPersistOptions) {
            persistOptions = value;
            // The mode travels in the pointer, as integer attributes do.
            persistMode = static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
            break;
        }
        // Writing the file is an action, not a setting: it is not kept for
        // a replay after failover, which would write the file again.
        if (narrowValue && value != nullptr) {
            // The converted name lives in this local string, so persistResultSet has to run before
            // the block ends.
            VoStringW wide;
            SQLINTEGER bytes = 0;
            if (wideFromNarrowValue(this, value, length, wide, &bytes) != VO_OK)
                return SQL_ERROR;
            return persistResultSet(wide.terminated(), bytes) == VO_OK ? SQL_SUCCESS : SQL_ERROR;
        }
        return persistResultSet(static_cast<const char16_t*>(value), length) == VO_OK ? SQL_SUCCESS : SQL_ERROR;
    case kAttrExport: {
        const auto* name = static_cast<const char16_t*>(value);
        VoStringW narrowName;
        if (narrowValue && value != nullptr) {
            // The length is overwritten with the converted name's size in bytes, so the checks
            // below see one unit of measure for narrow and wide callers. narrowName is declared
            // outside the block because name points into it.
            if (wideFromNarrowValue(this, value, length, narrowName, &length) != VO_OK)
                return SQL_ERROR;
            name = narrowName.terminated();
        }
        // The options block has to be set through kAttrExportOptions before the export is started.
        // It is read now, so changes the application made to it since then take effect.
        const auto* block = static_cast<const int32_t*>(exportOptions);
        if (name == nullptr || block == nullptr) {
            baseStmtPost(BASE_ERR_NULL_POINTER);
            return SQL_ERROR;
        }
        // An empty name given by length, or a narrow one that converts to nothing, ends here.
        if (length < 1 && length != SQL_NTS) {
            baseStmtPost(BASE_ERR_BAD_LENGTH);
            return SQL_ERROR;
        }
        if (block[0] != 1) {
            baseStmtPost(BASE_ERR_BAD_OPTION);
            return SQL_ERROR;
        }
        // A statement that ran but has no result columns has nothing to export, so it gets the
        // same error as one that has not run.
        if (!open || resultColumnCount == 0) {
            baseStmtPost(kErrInvalidCursorState);
            return SQL_ERROR;
        }
        VoStringW file;
        // A given length is in bytes and a unit takes two, so 14 bytes make a name of 7 units.
        std::size_t n = length == SQL_NTS ? unitsOf(name) : static_cast<std::size_t>(length) / 2;
        if (file.assign(name, n) != VO_OK) {
            baseStmtNoMemory();
            return SQL_ERROR;
        }
        VoStringW log;
        // The log name replaces a ".csv" ending in either case: "orders.csv" logs to "orders.log",
        // while "orders.txt" logs to "orders.txt.log". A name that is just ".csv" has no stem,
        // fails the n > 4 test and becomes ".csv.log".
        if (block[2] != 0) {
            std::size_t stem = n;
            if (n > 4) {
                const char16_t* tail = name + n - 4;
                auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
                if (tail[0] == u'.' && lower(tail[1]) == u'c' && lower(tail[2]) == u's' && lower(tail[3]) == u'v')
                    stem = n - 4;
            }
            if (log.assign(name, stem) != VO_OK || log.append(u".log", 4) != VO_OK) {
                baseStmtNoMemory();
                return SQL_ERROR;
            }
        }
        VoStatus s = exportTableToFiles(nullptr, file.text(), block[1], block[3], block[4], nullptr,
                                        block[2] != 0 ? log.text() : nullptr);
        // Returning here keeps the export out of the failover record, so a replay does not write
        // the files again.
        return s == VO_OK ? SQL_SUCCESS : SQL_ERROR;
    }
    case kAttrExportOptions: {
        if (value == nullptr) {
            baseStmtPost(BASE_ERR_NULL_POINTER);
            return SQL_ERROR;
        }
        // The length must be the encoded form, -120; a plain 20 is refused.
        if (length != kExportBlockLength) {
            baseStmtPost(BASE_ERR_BAD_LENGTH);
            return SQL_ERROR;
        }
        if (static_cast<const int32_t*>(value)[0] != 1) {
            baseStmtPost(BASE_ERR_BAD_OPTION);
            return SQL_ERROR;
        }
        // The pointer is stored, not the fields, so the application must keep the block alive and
        // in place until the export has run.
        exportOptions = value;
        break;
    }
    default:
        r = setStmtAttrCore(a, value, length);
        break;
    }
    // Calls that ended with a warning are recorded too, with the value as the application gave it
    // rather than the adjusted one. Outside BASE_FO_NORMAL nothing is recorded. If recording fails
    // the call reports an error, although the attribute has already changed.
    if (r != SQL_ERROR && baseFailoverMode(connection) != 0 && failoverState == BASE_FO_NORMAL &&
        baseRecordEvent(connection, BaseBufferedEvent::KIND_STMT_ATTR, a, value, this, length) == nullptr) {
        baseStmtNoMemory();
        return SQL_ERROR;
    }
    return r;
}

SQLRETURN BaseStatement::getStmtAttr(SQLINTEGER a, SQLPOINTER value, SQLINTEGER bufferLength,
                                     SQLINTEGER* stringLength)
{
    if (a == SQL_ATTR_ROW_NUMBER || a == SQL_GET_BOOKMARK) {
        // Bookmarks being off is reported on its own only for an open cursor. In other states the
        // invalid cursor state error below takes precedence.
        if (a == SQL_GET_BOOKMARK && options.useBookmarks == SQL_UB_OFF && state == BASE_STMT_CURSOR_OPEN) {
            baseStmtPost(kErrWrongState);
            return SQL_ERROR;
        }
        // A current row exists only once the fetch core has positioned on
        // one; until then there is none to report.
        baseStmtPost(state == BASE_STMT_CURSOR_OPEN ? BASE_ERR_CURSOR_POSITION : kErrInvalidCursorState);
        return SQL_ERROR;
    }
    return getStmtAttrCore(a, value, bufferLength, stringLength);
}

// ---------------------------------------------------------------------------
// SQLSetScrollOptions

SQLRETURN BaseStatement::setScrollOptionsCore(SQLUSMALLINT c, SQLLEN k, SQLUSMALLINT r)
{
    // Both capability masks are fetched and the three arguments checked before a field changes, so
    // a refused call leaves the cursor settings as they were.
    SQLULEN concurrencyOffered = infoNumber(connection, SQL_SCROLL_CONCURRENCY);
    SQLULEN scrollOffered = infoNumber(connection, SQL_SCROLL_OPTIONS);
    // Concurrency values 1 to 4 map to bits 0 to 3 of the mask, so SQL_CONCUR_VALUES (4) tests the
    // bit of value 8. The range test comes first and keeps the shift valid.
    if (c < SQL_CONCUR_READ_ONLY || c > SQL_CONCUR_VALUES || (concurrencyOffered & (1u << (c - 1))) == 0) {
        baseStmtPost(BASE_ERR_NOT_IMPLEMENTED);
        return SQL_ERROR;
    }
    // Zero and the negative constants name a cursor type, while a count of 2 or more is a keyset
    // size and asks for a mixed cursor. A k of 1, or an unknown negative one, gives 0 and is
    // refused.
    SQLULEN need = k == SQL_SCROLL_FORWARD_ONLY    ? SQL_SO_FORWARD_ONLY
                   : k == SQL_SCROLL_KEYSET_DRIVEN ? SQL_SO_KEYSET_DRIVEN
                   : k == SQL_SCROLL_DYNAMIC       ? SQL_SO_DYNAMIC
                   : k == SQL_SCROLL_STATIC        ? SQL_SO_STATIC
                   : k >= 2                        ? SQL_SO_MIXED
                                                   : 0;
    if (need == 0 || (scrollOffered & need) == 0 || r == 0) {
        baseStmtPost(BASE_ERR_NOT_IMPLEMENTED);
        return SQL_ERROR;
    }
    options.concurrency = c;
    options.requestedConcurrency = c;
    // A mixed cursor is stored as keyset-driven with its size beside it: k = 100 gives
    // SQL_CURSOR_KEYSET_DRIVEN and a keyset size of 100. The named types leave the size at 0.
    options.cursorType = k == SQL_SCROLL_STATIC    ? SQL_CURSOR_STATIC
                         : k == SQL_SCROLL_DYNAMIC ? SQL_CURSOR_DYNAMIC
                         : k == SQL_SCROLL_FORWARD_ONLY ? SQL_CURSOR_FORWARD_ONLY
                                                        : SQL_CURSOR_KEYSET_DRIVEN;
    options.keysetSize = k > 0 ? static_cast<SQLULEN>(k) : 0;
    if (ard != nullptr)
        ard->arraySize = r;
    // The row count goes to both the row descriptor's array size and the rowset size, so the two
    // ways of fetching blocks agree.
    options.rowsetSize = r;
    options.optionFlags |= BaseStatementOptions::OPT_CHANGED;
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Cursor names

SQLRETURN BaseStatement::setCursorName(SQLWCHAR* name, SQLSMALLINT length)
{
    const auto* text = reinterpret_cast<const char16_t*>(name);
    if (text == nullptr) {
        baseStmtPost(BASE_ERR_NULL_POINTER);
        return SQL_ERROR;
    }
    // The length here counts characters, not bytes as for attribute values. An explicit length of
    // 0 is a length error, while an empty terminated name fails later as an invalid cursor name.
    std::size_t n;
    if (length == SQL_NTS) {
        n = unitsOf(text);
    } else if (length < 1) {
        baseStmtPost(BASE_ERR_BAD_LENGTH);
        return SQL_ERROR;
    } else {
        n = static_cast<std::size_t>(length);
    }
    SQLUSMALLINT maxLength = 0;
    if (baseAnswerInfo(connection, errors, SQL_MAX_CURSOR_NAME_LEN, &maxLength, sizeof maxLength, nullptr) ==
        SQL_ERROR)
        return SQL_ERROR;
    // The comparison is exact in case: "SQLCUR1" is refused and "sqlcur1" is not. ODBC reserves
    // these prefixes for driver names, and generateCursorName uses the second, so an application's
    // name cannot collide with a generated one.
    auto starts = [&](const char16_t* prefix) {
        std::size_t p = unitsOf(prefix);
        return n >= p && std::memcmp(text, prefix, p * sizeof(char16_t)) == 0;
    };
    if (n == 0 || (maxLength != 0 && n > maxLength) || starts(u"SQLCUR") || starts(u"SQL_CUR")) {
        baseStmtPost(kErrCursorName);
        return SQL_ERROR;
    }
    char16_t* copy = ramDupWcsN(text, n);
    if (copy == nullptr) {
        baseStmtNoMemory();
        return SQL_ERROR;
    }
    // The copy is not yet owned by the statement, so a refusal has to free it. The previous name
    // stays in force.
    if (connection->cursorNameInUse(copy, this)) {
        ramFree(copy);
        baseStmtPost(kErrCursorName);
        return SQL_ERROR;
    }
    {
        // Freeing the old name and storing the new one happen under one lock, so code holding
        // listLock does not see a pointer to freed text.
        VoLockGuard guard(connection->listLock);
        ramFree(cursorNameText);
        cursorNameText = copy;
    }
    cursorNameKnown = true;
    return SQL_SUCCESS;
}

SQLRETURN BaseStatement::getCursorName(SQLWCHAR* buffer, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength)
{
    const char16_t* name = cursorName();
    if (name == nullptr) {
        baseStmtPost(kErrNoCursorName);
        return SQL_ERROR;
    }
    if (bufferLength < 0) {
        baseStmtPost(BASE_ERR_BAD_LENGTH);
        return SQL_ERROR;
    }
    // Marks that the application has learned the name, just as setCursorName does when it supplies
    // one.
    cursorNameKnown = true;
    std::size_t n = unitsOf(name);
    // Reports the whole name's length in units without the terminator, even when the buffer is too
    // small, so the caller can size a second call.
    if (nameLength != nullptr)
        *nameLength = static_cast<SQLSMALLINT>(n);
    if (buffer != nullptr && bufferLength > 0) {
        // One unit is kept for the terminator. A 15-unit name in a buffer of 10 gives 9 units, the
        // zero and a truncation warning; a buffer of 16 holds it whole.
        std::size_t take = n < static_cast<std::size_t>(bufferLength) ? n : static_cast<std::size_t>(bufferLength) - 1;
        std::memcpy(buffer, name, take * sizeof(char16_t));
        buffer[take] = 0;
        if (take < n)
            baseStmtWarn(BASE_WARN_TRUNCATED);
    } else if (n > 0) {
        baseStmtWarn(BASE_WARN_TRUNCATED);
    }
    return SQL_SUCCESS;
}

// The generated name carries a process-wide serial number in place of the
// statement's address: a cursor name reaches the application and the
// server, and an address must not.
VoStatus BaseStatement::generateCursorName()
{
    // A name that exists, whether set by the application or generated earlier, is kept, so
    // repeated calls do not use up serial numbers.
    if (cursorNameText != nullptr)
        return VO_OK;
    static std::atomic<uint32_t> serial{0};
    // The first number is 1. The atomic addition alone gives concurrent callers different numbers,
    // and no other data depends on its order, so relaxed ordering is enough.
    uint32_t number = serial.fetch_add(1, std::memory_order_relaxed) + 1;
    char16_t name[16] = u"SQL_CUR";
    static const char16_t digits[] = u"0123456789ABCDEF";
    // Writes eight hexadecimal digits, highest first: number 26 gives "SQL_CUR0000001A". Seven
    // prefix units and eight digits fill 15 places, leaving the last of the 16 for the terminator.
    for (int i = 0; i < 8; ++i)
        name[7 + i] = digits[(number >> (28 - 4 * i)) & 0xF];
    name[15] = 0;
    char16_t* copy = ramDupWcsN(name, 15);
    if (copy == nullptr) {
        baseStmtNoMemory();
        return VO_FAIL;
    }
    // The name is published under the lock setCursorName uses for its swap. The allocation is done
    // beforehand, so the lock is held just for the assignment.
    VoLockGuard guard(connection->listLock);
    cursorNameText = copy;
    return VO_OK;
}
