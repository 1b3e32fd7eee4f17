// Connection attributes on a physical connection: SQLSetConnectAttr and
// SQLGetConnectAttr, the autocommit and isolation rules, and the
// framework's own attribute hooks that a driver falls back on.
#include "base/baseconn.h"
#include "base/conn/BasePool.h"
#include "base/conn/BaseInfoTable.h"
#include "base/basestmt.h"
#include "vo/VoError.h"

#include <cstring>

namespace {

// Sets and reads the attributes of a physical connection. A set starts in setConnectAttr, which
// checks the connect state and copies text values; on a live connection it passes through the
// autocommit and isolation rules of setConnectAttrInternal to driverSetConnectAttr, which stores
// the value, acts on it or hands a statement attribute to setStatementDefault. Before the connect
// the value is buffered on the handle instead, and in both cases a handle also gets an event for
// the failover log. Reads go from getConnectAttr to driverGetConnectAttr, and the put helpers
// write the result.
constexpr SQLINTEGER kAttrPrepareFlag = 1043;
constexpr SQLINTEGER kAttrWideForm = 1061;
constexpr SQLINTEGER kAttrConversion2 = 1062;
constexpr SQLINTEGER kAttrPoolControl = 1068;
constexpr SQLINTEGER kAttrHandleText = 1069;
constexpr SQLINTEGER kAttrPoolStats = 1070;

constexpr uint16_t kWarnGeneral = 2;          // 01000
constexpr uint16_t kWarnTruncated = 4;        // 01004
constexpr uint16_t kWarnValueChanged = 9;     // 01S02
constexpr uint16_t kErrWrongState = 68;       // HY011
constexpr uint16_t kErrBadValue = 80;         // HY024
constexpr uint16_t kMsgCommitted = 6048;
constexpr uint16_t kMsgLowered = 6067;

// ODBC passes integer attributes in the pointer argument itself, so the pointer is converted and
// must not be dereferenced.
SQLULEN numberOf(SQLPOINTER value)
{
    return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
}

// The copy by memcpy makes no demand on the alignment of the caller's buffer. The length is
// reported even when there is no buffer.
void putNumber(SQLPOINTER value, SQLINTEGER* stringLength, SQLUINTEGER n)
{
    if (value != nullptr)
        std::memcpy(value, &n, sizeof n);
    if (stringLength != nullptr)
        *stringLength = sizeof n;
}

// Writes the pointer itself, not what it points to, so the length is that of a pointer.
void putPointer(SQLPOINTER value, SQLINTEGER* stringLength, void* p)
{
    if (value != nullptr)
        std::memcpy(value, &p, sizeof p);
    if (stringLength != nullptr)
        *stringLength = sizeof p;
}

// The text must not be null; the callers put an empty string in its place.
std::size_t unitsOf(const char16_t* text)
{
    std::size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// UTF-16 text into a buffer of bufferLength bytes with a terminator, never
// splitting a surrogate pair; the full length in bytes goes back; a cut
// posts warning 01004.
void putText(const char16_t* text, std::size_t n, SQLPOINTER value, SQLINTEGER bufferLength,
             SQLINTEGER* stringLength)
{
    // Set before the early returns, so that a caller without a buffer, or with one too small,
    // learns the size it needs, terminator not counted.
    if (stringLength != nullptr)
        *stringLength = static_cast<SQLINTEGER>(n * sizeof(char16_t));
    if (value == nullptr)
        return;
    // Whole units only: 9 bytes give room for 4.
    std::size_t room = bufferLength > 0 ? static_cast<std::size_t>(bufferLength) / sizeof(char16_t) : 0;
    // Without room for a single unit nothing is written, not even a terminator.
    if (room == 0) {
        if (n > 0)
            baseConnPostWarning(kWarnTruncated);
        return;
    }
    // One unit is kept for the terminator. With room for 4, a text of 3 fits whole, while a text
    // of 4 is cut to 3.
    std::size_t take = n < room ? n : room - 1;
    // A high surrogate in the last place would lose its partner to the cut, so it is left out as
    // well.
    if (take < n && take > 0 && text[take - 1] >= 0xD800 && text[take - 1] <= 0xDBFF)
        --take;
    auto* out = static_cast<char16_t*>(value);
    std::memcpy(out, text, take * sizeof(char16_t));
    out[take] = 0;
    if (take < n)
        baseConnPostWarning(kWarnTruncated);
}

} // namespace

// Makes putText available outside, since the unnamed namespace keeps it local to this source.
void basePutAttributeText(const char16_t* text, std::size_t n, SQLPOINTER value, SQLINTEGER bufferLength,
                          SQLINTEGER* stringLength)
{
    putText(text, n, value, bufferLength, stringLength);
}

namespace {

// A private copy of a string attribute: SQL_NTS measures it, any other
// length counts bytes. Null with *bad set for a negative count.
char16_t* copyStringValue(SQLPOINTER value, SQLINTEGER length, bool* bad)
{
    *bad = false;
    const auto* text = static_cast<const char16_t*>(value);
    // Bytes become units, so 12 bytes are 6 units. A null text with SQL_NTS has 0 units and yields
    // an empty copy, while a null text with a positive unit count is refused.
    std::ptrdiff_t units = length == SQL_NTS ? (text != nullptr ? static_cast<std::ptrdiff_t>(unitsOf(text)) : 0)
                                             : length / 2;
    if (units < 0 || (text == nullptr && units > 0)) {
        *bad = true;
        return nullptr;
    }
    // A null result with *bad still false therefore means that the copy could not be allocated.
    // The caller frees the copy with ramFree.
    return ramDupWcsN(text != nullptr ? text : u"", static_cast<std::size_t>(units));
}

// Connection attribute numbers that ODBC or this driver defines, whether or
// not this connection supports them; any other number is HY092.
bool isKnownConnectionAttribute(SQLINTEGER a)
{
    return (a >= SQL_ATTR_ACCESS_MODE && a <= 117) || (a >= 1041 && a <= 1070) ||
           (a >= SQL_ATTR_ENLIST_IN_DTC && a <= SQL_ATTR_CONNECTION_DEAD) || a == SQL_ATTR_AUTO_IPD;
}

// The error for an attribute the framework does not take.
void postUnsupportedAttribute(SQLINTEGER a)
{
    baseConnPostError(isKnownConnectionAttribute(a) ? BASE_ERR_NOT_IMPLEMENTED : BASE_ERR_BAD_OPTION);
}

// ODBC numbers its statement attributes apart from the connection attributes, which begin at 101,
// so the ranges decide. The lower bound of -1 takes in SQL_ATTR_CURSOR_SCROLLABLE.
bool isStatementAttribute(SQLINTEGER attribute)
{
    return (attribute >= -1 && attribute < 100) ||
           (attribute >= SQL_ATTR_APP_ROW_DESC && attribute <= SQL_ATTR_METADATA_ID);
}

// Statement attributes a connection never takes as a default.
bool isRefusedStatementAttribute(SQLINTEGER attribute)
{
    return attribute == SQL_ATTR_APP_ROW_DESC || attribute == SQL_ATTR_APP_PARAM_DESC ||
           (attribute >= 17 && attribute <= 27) || attribute == SQL_BIND_TYPE;
}

// Keeps a setting made while the connection is not connected on the handle,
// so that the next connect applies it like one made before the first; the
// handle's earlier entry of the attribute goes. A string value is copied.
VoStatus bufferOnHandle(BaseStubConnection* handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length,
                        bool isString)
{
    // The entry needs a copy of its own: setConnectAttr keeps the one it passed in and gives it to
    // the event log, and two owners would free the same buffer twice.
    if (isString) {
        const auto* text = static_cast<const char16_t*>(value);
        value = ramDupWcsN(text, unitsOf(text));
        if (value == nullptr) {
            baseConnPostError(BASE_ERR_NO_MEMORY);
            return VO_FAIL;
        }
    }
    auto* entry = new BaseBufferedAttr(attribute, value, length, isString);
    if (entry == nullptr) {
        if (isString)
            ramFree(value);
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    // The new entry exists before the old one goes, so an allocation that fails above leaves the
    // earlier setting in force. Removing before appending keeps one entry per attribute.
    for (uint32_t i = 0; i < handle->bufferedAttributes.count(); ++i) {
        if (static_cast<BaseBufferedAttr*>(handle->bufferedAttributes.at(i))->attribute == attribute) {
            handle->bufferedAttributes.removeAndDeleteAt(i);
            break;
        }
    }
    if (handle->bufferedAttributes.append(static_cast<VoObject*>(entry)) != VO_OK) {
        delete entry;
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    return VO_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// SQLSetConnectAttr

SQLRETURN BaseConnection::setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    bool connected = isConnected();
    // Packet size and login timeout take part in making the connection and are refused once it
    // stands; the translation attributes are refused until it does.
    if (connected ? (attribute == SQL_ATTR_PACKET_SIZE || attribute == SQL_ATTR_LOGIN_TIMEOUT)
                  : (attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_TRANSLATE_OPTION)) {
        baseConnPostError(kErrWrongState);
        return SQL_ERROR;
    }
    // This attribute is settled here and reaches neither the buffer nor the event log. It is
    // refused on a connected pool member that holds a slot, and on an unconnected one unless the
    // reauthentication flag is set.
    if (attribute == kAttrHandleText) {
        bool reauth = (flags & BASE_CONN_REAUTHENTICATION) != 0;
        bool slotInUse = connected && pooledMark != 0 && slotIndex >= 0;
        if (slotInUse || (!connected && !reauth)) {
            baseConnPostError(BASE_ERR_GENERAL);
            return SQL_ERROR;
        }
        if (handle == nullptr)
            return SQL_SUCCESS;
        return handle->setAttribute1069(static_cast<const char16_t*>(value), length);
    }
    // The value is kept although the call answers with an error. The workaround bit holds back
    // just the flag; ansiApplication is set either way.
    if (attribute == SQL_ATTR_ANSI_APP) {
        ansiApplication = numberOf(value) == SQL_AA_TRUE ? 1 : 0;
        if ((workarounds & BASE_WA_ANSI_APP_UNFLAGGED) == 0) {
            if (ansiApplication != 0)
                flags |= BASE_CONN_ANSI_APP;
            else
                flags &= ~BASE_CONN_ANSI_APP;
        }
        baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
        return SQL_ERROR;
    }
    // These two carry text in the application's buffer, which need not outlive the call, so a
    // private copy takes its place from here on.
    bool owns = attribute == SQL_ATTR_TRANSLATE_LIB || attribute == SQL_ATTR_CURRENT_CATALOG;
    if (owns) {
        bool bad = false;
        value = copyStringValue(value, length, &bad);
        if (bad)
            baseConnPostError(BASE_ERR_BAD_LENGTH);
        if (value == nullptr)
            return SQL_ERROR;
    }
    // The condition is true on failure. A live connection applies the value at once, otherwise the
    // handle buffers it for the connect; a copy made above has no owner yet and is freed on this
    // path.
    if (connected ? setConnectAttrInternal(attribute, value, length) != VO_OK
                  : handle != nullptr && bufferOnHandle(handle, attribute, value, length, owns) != VO_OK) {
        if (owns)
            ramFree(value);
        return SQL_ERROR;
    }
    // After success the copy needs an owner. Without a handle nothing is recorded and it is freed
    // here; otherwise it goes to the event with the owns mark, and this method must not free it
    // any more.
    if (handle == nullptr) {
        if (owns)
            ramFree(value);
    } else if (baseRecordEvent(this, BaseBufferedEvent::KIND_CONNECT_ATTR, attribute, value, nullptr, length,
                               owns) == nullptr) {
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// Autocommit and isolation carry rules of their own; every attribute then
// goes to the driver's hook.
VoStatus BaseConnection::setConnectAttrInternal(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    SQLULEN v = numberOf(value);
    if (attribute == SQL_ATTR_AUTOCOMMIT) {
        if (v != SQL_AUTOCOMMIT_OFF && v != SQL_AUTOCOMMIT_ON) {
            baseConnPostError(kErrBadValue);
            return VO_FAIL;
        }
        // Setting the mode already in force ends here, so it neither commits an open transaction
        // nor reaches the driver's hook.
        if (v == autocommit)
            return VO_OK;
        SQLUINTEGER capable = 0;
        if (attributeInfoNumber(SQL_TXN_CAPABLE, &capable) != VO_OK)
            return VO_FAIL;
        // A source without transactions cannot change the mode, although asking for the current
        // one has succeeded above.
        if (capable == SQL_TC_NONE) {
            baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
            return VO_FAIL;
        }
        // Turning autocommit on ends a transaction a failover lost as a
        // commit would: the loss is reported (40001), whether or not
        // anything ran on the new server since. (Turning it off, as the
        // failover's replay of the attributes does, commits nothing.)
        const bool lost = v == SQL_AUTOCOMMIT_ON && (flags2 & BASE_CONN2_TRANSACTION_LOST) != 0;
        // The commit comes before the hook at the end stores the new mode, so a commit that fails
        // leaves autocommit as it was.
        if ((flags2 & BASE_CONN2_IN_TRANSACTION) != 0 || lost) {
            // The commit treats the open cursors as SQLEndTran does.
            if (endTransactionAndCursors(SQL_COMMIT) != VO_OK)
                return VO_FAIL;
            // Cleared only after the commit went through; the warning then tells the application
            // that its open work was committed by the change.
            flags2 &= ~BASE_CONN2_IN_TRANSACTION;
            baseConnPostWarning(kWarnGeneral, kMsgCommitted);
        }
    } else if (attribute == SQL_ATTR_TXN_ISOLATION) {
        SQLUINTEGER options = 0;
        if (attributeInfoNumber(SQL_TXN_ISOLATION_OPTION, &options) != VO_OK)
            return VO_FAIL;
        // Just one level may be given, and it must be among those offered. v & (v - 1) is 0 for a
        // single bit: 8 & 7 is 0, but 6 & 5 is 4, so two levels joined are refused.
        if (v == 0 || (v & (v - 1)) != 0 || (v & options) == 0) {
            baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
            return VO_FAIL;
        }
        // The level cannot change inside a transaction, whether the connection's own or an active
        // one it is enlisted in.
        if ((flags2 & BASE_CONN2_IN_TRANSACTION) != 0 || (dtcState == BASE_DTC_ENLISTED && dtcActive != 0)) {
            baseConnPostError(kErrWrongState);
            return VO_FAIL;
        }
    }
    return driverSetConnectAttr(attribute, value, length);
}

// Read through the information core at the item's own width; an item that
// no table holds reads as 0 and posts nothing, so that a rule checking it
// answers for itself (an isolation level not offered is HYC00, not HY096).
VoStatus BaseConnection::attributeInfoNumber(SQLUSMALLINT infoType, SQLUINTEGER* value)
{
    *value = 0;
    uint32_t n = 0;
    if (baseInfoNumber(this, infoType, &n) != VO_OK)
        return VO_FAIL;
    *value = n;
    return VO_OK;
}

// Tells whether a connection may hold the statement attribute as a default. *limit is the highest
// value allowed, and 0 means there is no cap, which holds for the attributes that have no case of
// their own.
bool BaseConnection::getStmtAttrDefault(SQLINTEGER attribute, SQLULEN* limit)
{
    *limit = 0;
    switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
        *limit = maxQueryTimeout;
        return (attrCapabilities & BASE_ATTRCAP_QUERY_TIMEOUT) != 0;
    case SQL_ATTR_MAX_ROWS:
        *limit = maxRowsLimit;
        return true;
    case SQL_ATTR_MAX_LENGTH:
        *limit = maxLengthLimit;
        return true;
    case SQL_ATTR_ASYNC_ENABLE:
        return (attrCapabilities & BASE_ATTRCAP_ASYNC) != 0;
    case SQL_ROWSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
        *limit = maxRowsetSize;
        return true;
    case SQL_ATTR_SIMULATE_CURSOR:
        return (attrCapabilities & BASE_ATTRCAP_NO_SIMULATE_CURSOR) == 0;
    case SQL_ATTR_CURSOR_SCROLLABLE:
    case SQL_ATTR_USE_BOOKMARKS:
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
    case 13:
        // Entry 0 does not count: a mask there alone leaves these attributes refused.
        return (cursorMasks[1] | cursorMasks[2] | cursorMasks[3]) != 0;
    case SQL_ATTR_PARAMSET_SIZE:
        // No cap: an array of any size runs whole (in several batches where
        // one cannot hold it), so no application loses sets by missing a
        // warning.
        return true;
    default:
        break;
    }
    return attribute == 2 || (attribute >= 5 && attribute <= 8) || attribute == 11 ||
           (attribute >= 17 && attribute <= 21) || (attribute >= 23 && attribute <= 26) ||
           (attribute >= 10010 && attribute <= 10014);
}

// Hands the settings kept by bufferOnHandle to this connection, and tells the handle whether it is
// connected yet. It differs from applyBufferedAttrsAndEvents just in the last argument.
void BaseConnection::applyBufferedAttrs()
{
    if (handle != nullptr)
        handle->applyBufferedAttributes(this, isConnected() ? 1 : 0, false);
}

void BaseConnection::applyBufferedAttrsAndEvents()
{
    if (handle != nullptr)
        handle->applyBufferedAttributes(this, isConnected() ? 1 : 0, true);
}

// ---------------------------------------------------------------------------
// The framework's attribute hooks

namespace {

} // namespace

// A scroll attribute the server lacks, lowered to the nearest it offers;
// *lowered tells whether the value changed.
VoStatus baseLowerScrollValue(BaseConnection* c, SQLINTEGER attribute, SQLULEN* value, bool* lowered)
{
    *lowered = false;
    SQLUINTEGER mask = 0;
    SQLULEN v = *value;
    if (attribute == SQL_ATTR_CONCURRENCY) {
        if (c->attributeInfoNumber(SQL_SCROLL_CONCURRENCY, &mask) != VO_OK)
            return VO_FAIL;
        bool rowver = (mask & SQL_SCCO_OPT_ROWVER) != 0;
        bool values = (mask & SQL_SCCO_OPT_VALUES) != 0;
        // One pass is enough, because a replacement is picked only if the mask offers it, with
        // read-only as the last resort that is not checked. A lock asked for where the mask has
        // just SQL_SCCO_OPT_VALUES becomes SQL_CONCUR_VALUES. The two optimistic forms stand in
        // for each other before read-only is taken.
        if (v == SQL_CONCUR_LOCK && (mask & SQL_SCCO_LOCK) == 0)
            v = rowver ? SQL_CONCUR_ROWVER : values ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
        else if (v == SQL_CONCUR_ROWVER && !rowver)
            v = values ? SQL_CONCUR_VALUES : SQL_CONCUR_READ_ONLY;
        else if (v == SQL_CONCUR_VALUES && !values)
            v = rowver ? SQL_CONCUR_ROWVER : SQL_CONCUR_READ_ONLY;
    } else {
        // Whatever is not concurrency is treated as a cursor type, so callers must pass one of
        // these two attributes.
        if (c->attributeInfoNumber(SQL_SCROLL_OPTIONS, &mask) != VO_OK)
            return VO_FAIL;
        bool keyset = (mask & SQL_SO_KEYSET_DRIVEN) != 0;
        bool isStatic = (mask & SQL_SO_STATIC) != 0;
        // Mixed cursors also satisfy a request for a dynamic one. Otherwise keyset comes first,
        // then static, then forward-only: with just SQL_SO_STATIC in the mask, dynamic becomes
        // static. A missing static cursor turns into keyset only if the driver's capability bit
        // allows it.
        if (v == SQL_CURSOR_DYNAMIC && (mask & (SQL_SO_DYNAMIC | SQL_SO_MIXED)) == 0)
            v = keyset ? SQL_CURSOR_KEYSET_DRIVEN : isStatic ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
        else if (v == SQL_CURSOR_KEYSET_DRIVEN && !keyset)
            v = isStatic ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
        else if (v == SQL_CURSOR_STATIC && !isStatic)
            v = keyset && (c->attrCapabilities & BASE_ATTRCAP_KEYSET_FOR_STATIC) != 0 ? SQL_CURSOR_KEYSET_DRIVEN
                                                                                       : SQL_CURSOR_FORWARD_ONLY;
    }
    *lowered = v != *value;
    *value = v;
    return VO_OK;
}

namespace {

// A statement attribute set on the connection: checked against what a
// connection may hold and its limit, kept as the statements' default, and
// passed on to every statement of the connection.
VoStatus setStatementDefault(BaseConnection* c, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    // This test has to come first, because getStmtAttrDefault would accept part of these numbers,
    // such as 17 to 21.
    if (isRefusedStatementAttribute(attribute)) {
        baseConnPostError(BASE_ERR_BAD_OPTION);
        return VO_FAIL;
    }
    // With this keyword setting the call succeeds, but neither the default nor a statement
    // changes.
    if (attribute == SQL_ATTR_QUERY_TIMEOUT && c->keywords.queryTimeoutWasMinusOne())
        return VO_OK;
    SQLULEN limit = 0;
    if (!c->getStmtAttrDefault(attribute, &limit)) {
        baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
        return VO_FAIL;
    }
    // The implementation descriptors lie in a range that getStmtAttrDefault accepts, so they are
    // turned away here.
    if (attribute == SQL_ATTR_IMP_ROW_DESC || attribute == SQL_ATTR_IMP_PARAM_DESC || attribute == SQL_ATTR_ROW_NUMBER ||
        attribute == SQL_GET_BOOKMARK) {
        baseConnPostError(BASE_ERR_BAD_OPTION);
        return VO_FAIL;
    }
    SQLULEN v = numberOf(value);
    // A value above the cap is lowered with warning 01S02 instead of being refused: with a limit
    // of 1000, 5000 is kept as 1000.
    if (limit != 0 && v > limit) {
        v = limit;
        baseConnPostWarning(kWarnValueChanged, kMsgLowered);
    }
    BaseStatementOptions* d = c->statementDefaults;
    if (d == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return VO_FAIL;
    }
    bool lowered = false;
    switch (attribute) {
    case SQL_ATTR_CURSOR_TYPE:
    case SQL_ATTR_CONCURRENCY:
        // The range is checked before the lowering, since baseLowerScrollValue passes an unknown
        // number through unchanged.
        if (attribute == SQL_ATTR_CURSOR_TYPE ? v > SQL_CURSOR_STATIC
                                              : (v < SQL_CONCUR_READ_ONLY || v > SQL_CONCUR_VALUES)) {
            baseConnPostError(kErrBadValue);
            return VO_FAIL;
        }
        if (baseLowerScrollValue(c, attribute, &v, &lowered) != VO_OK)
            return VO_FAIL;
        if (lowered)
            baseConnPostWarning(kWarnValueChanged);
        break;
    case SQL_ATTR_USE_BOOKMARKS:
        // An unknown bookmark value keeps the present default and warns. A known one is turned off
        // when the default cursor type has no cursor attributes, so the result depends on the
        // cursor type set before.
        if (v > SQL_UB_VARIABLE) {
            v = d->useBookmarks;
            baseConnPostWarning(kWarnValueChanged);
        } else if (v != SQL_UB_OFF && c->cursorAttributes(d->cursorType) == 0) {
            v = SQL_UB_OFF;
            baseConnPostWarning(kWarnValueChanged);
        }
        break;
    case SQL_ROWSET_SIZE:
        if (v == 0) {
            baseConnPostError(kErrBadValue);
            return VO_FAIL;
        }
        break;
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_SIMULATE_CURSOR:
        // Neither is kept: a value other than 0 is changed to 0.
        if (v != 0)
            baseConnPostWarning(kWarnValueChanged);
        return VO_OK;
    default:
        break;
    }
    d->setOption(attribute, v, length, nullptr);
    // Read back after storing, so that the statements get the value the defaults really hold; the
    // scrollable attribute is passed on as given.
    SQLULEN effective = d->getOption(nullptr, attribute);
    if (attribute == SQL_ATTR_CURSOR_SCROLLABLE)
        effective = v;
    // The walk holds the list lock so that no statement goes away under it.
    VoLockGuard guard(c->listLock);
    // The first statement that refuses ends the walk with a failure. The default and the
    // statements before it keep the new value; nothing is rolled back.
    for (BaseStatement* s = c->firstStatement; s != nullptr; s = s->nextStatement) {
        if (s->setStmtAttrCore(attribute, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(effective)), length) ==
            SQL_ERROR)
            return VO_FAIL;
    }
    return VO_OK;
}

} // namespace

// Stores or carries out a setting without the state, autocommit and isolation checks, which are
// made earlier on the way from setConnectAttr. A case that breaks out of the switch, usually for
// want of a capability bit, ends in the common refusal at the bottom.
VoStatus BaseConnection::driverSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length)
{
    if (isStatementAttribute(attribute))
        return setStatementDefault(this, attribute, value, length);
    SQLULEN v = numberOf(value);
    switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
        if (v != SQL_MODE_READ_WRITE && v != SQL_MODE_READ_ONLY) {
            baseConnPostError(kErrBadValue);
            return VO_FAIL;
        }
        accessMode = static_cast<uint32_t>(v);
        return VO_OK;
    case SQL_ATTR_AUTOCOMMIT:
        autocommit = v != 0 ? 1 : 0;
        return VO_OK;
    case SQL_ATTR_LOGIN_TIMEOUT:
        if ((attrCapabilities & BASE_ATTRCAP_LOGIN_TIMEOUT) == 0)
            break;
        // On a live connection the value is accepted without being kept, as it has no more connect
        // to act on; setConnectAttr refuses it earlier with HY011.
        if (!isConnected())
            loginTimeout = static_cast<int32_t>(v);
        return VO_OK;
    case SQL_ATTR_TRANSLATE_LIB: {
        const auto* name = static_cast<const char16_t*>(value);
        // The name is stored after the library has loaded, so a failed load leaves the name that
        // is read back as it was.
        if (translator.loadTranslationLibrary(name) != VO_OK)
            return VO_FAIL;
        return translateLibraryName.assign(name != nullptr ? name : u"");
    }
    case SQL_ATTR_TRANSLATE_OPTION:
        translator.setOption(static_cast<uint32_t>(v));
        return VO_OK;
    case SQL_ATTR_TXN_ISOLATION:
        txnIsolation = static_cast<uint32_t>(v);
        return VO_OK;
    case SQL_ATTR_CURRENT_CATALOG:
        return changeDatabase(static_cast<const char16_t*>(value));
    case SQL_ATTR_QUIET_MODE:
        quietWindow = static_cast<SQLHWND>(value);
        // Records a null window as a choice the application made, which quietWindow alone could
        // not tell from one that was never set.
        noQuietWindow = value == nullptr;
        return VO_OK;
    case SQL_ATTR_PACKET_SIZE:
        packetSize = static_cast<uint32_t>(v);
        return VO_OK;
    case SQL_ATTR_CONNECTION_TIMEOUT:
        if ((attrCapabilities & BASE_ATTRCAP_CONNECTION_TIMEOUT) == 0)
            break;
        connectionTimeout = static_cast<uint32_t>(v);
        return VO_OK;
    case kAttrPrepareFlag:
        prepareFlag1043 = v != 0 ? 1 : 0;
        return VO_OK;
    case kAttrWideForm:
        if ((attrCapabilities & BASE_ATTRCAP_WIDE_FORM) == 0)
            break;
        // The stored form is shifted by one: 1 becomes 2, 2 becomes 3, and any other value becomes
        // 1. driverGetConnectAttr reverses this, so a 7 set here reads back as 0. Both places must
        // change together.
        wideForm = v == 1 ? 2 : v == 2 ? 3 : 1;
        wideCodePage = v == 1 ? 1014 : v == 2 ? 106 : applicationCodePage;
        return VO_OK;
    case kAttrConversion2:
        if ((attrCapabilities & BASE_ATTRCAP_WIDE_FORM) == 0)
            break;
        // Only 1 to 4 are kept as given; a 0 or a 9 becomes 1 without a warning.
        conversionOption2 = v >= 1 && v <= 4 ? static_cast<uint32_t>(v) : 1;
        return VO_OK;
    case kAttrHandleText:
        return VO_OK;
    case kAttrPoolControl:
        // 0 retires this connection's pool, 1 every pool; other values and
        // a connection without pool do nothing.
        if (BaseConnPoolManager* pool = basePoolManager(false)) {
            if (v == 1)
                pool->retireAllPools();
            else if (v == 0 && pooledMark != 0)
                pool->retirePool(poolIndex);
        }
        return VO_OK;
    // The statistics can only be read; getConnectAttr answers them itself.
    case kAttrPoolStats:
        baseConnPostError(kErrWrongState);
        return VO_FAIL;
    case SQL_ATTR_ENLIST_IN_DTC:
        if ((attrCapabilities & BASE_ATTRCAP_DTC_OVER_XA) != 0) {
            // A connection enlisted already leaves its transaction first.
            if (value != nullptr && dtcState == BASE_DTC_ENLISTED && enlistInDtc(nullptr) != VO_OK)
                return VO_FAIL;
            if (enlistInDtc(value) != VO_OK)
                return VO_FAIL;
            // Remembered after the enlistment succeeded, so that a failed one does not replace the
            // transaction that is read back.
            dtcTransaction = value;
            return VO_OK;
        }
        if ((attrCapabilities & BASE_ATTRCAP_NATIVE_DTC) == 0)
            break;
        // Unlike the path over XA above, the state and the active mark are set here. A null value
        // goes to the same call and leaves the connection enlisted in nothing.
        if (nativeOleEnlist(value) != VO_OK)
            return VO_FAIL;
        dtcTransaction = value;
        dtcState = value != nullptr ? BASE_DTC_ENLISTED : BASE_DTC_NONE;
        dtcActive = value != nullptr ? 1 : 0;
        return VO_OK;
    case SQL_ATTR_ENLIST_IN_XA:
        if ((attrCapabilities & BASE_ATTRCAP_XA) == 0)
            break;
        // Any set first leaves the present XA enlistment. The state falls back to none before a
        // new one is tried, so a failed enlistment does not leave the connection marked as
        // enlisted; 0 stops after the leaving.
        if (dtcState == BASE_DTC_XA && unEnlistInXa() != VO_OK)
            return VO_FAIL;
        dtcState = BASE_DTC_NONE;
        if (v == 0)
            return VO_OK;
        if (enlistInXa() != VO_OK)
            return VO_FAIL;
        dtcState = BASE_DTC_XA;
        return VO_OK;
    default:
        break;
    }
    postUnsupportedAttribute(attribute);
    return VO_FAIL;
}

// The framework has no way of its own to switch databases, so a set of SQL_ATTR_CURRENT_CATALOG
// that lands here fails as not implemented.
VoStatus BaseConnection::changeDatabase(const char16_t*)
{
    baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

// Counterpart of driverSetConnectAttr: it reads the members stored there and turns down an
// attribute under the same capability bits, so the two switches have to be kept in step.
VoStatus BaseConnection::driverGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                              SQLINTEGER* stringLength)
{
    switch (attribute) {
    case SQL_ATTR_ACCESS_MODE:
        putNumber(value, stringLength, accessMode);
        return VO_OK;
    case SQL_ATTR_AUTOCOMMIT:
        putNumber(value, stringLength, autocommit);
        return VO_OK;
    case SQL_ATTR_TRANSLATE_OPTION:
        putNumber(value, stringLength, translator.option());
        return VO_OK;
    case SQL_ATTR_TXN_ISOLATION:
        putNumber(value, stringLength, txnIsolation);
        return VO_OK;
    case SQL_ATTR_QUIET_MODE:
        putPointer(value, stringLength, quietWindow);
        return VO_OK;
    case SQL_ATTR_PACKET_SIZE:
        putNumber(value, stringLength, packetSize);
        return VO_OK;
    case SQL_ATTR_LOGIN_TIMEOUT:
        if ((attrCapabilities & BASE_ATTRCAP_LOGIN_TIMEOUT) == 0)
            break;
        putNumber(value, stringLength, static_cast<SQLUINTEGER>(loginTimeout));
        return VO_OK;
    case SQL_ATTR_CONNECTION_TIMEOUT:
        if ((attrCapabilities & BASE_ATTRCAP_CONNECTION_TIMEOUT) == 0)
            break;
        putNumber(value, stringLength, connectionTimeout);
        return VO_OK;
    case SQL_ATTR_TRANSLATE_LIB:
        putText(translateLibraryName.text() != nullptr ? translateLibraryName.text() : u"",
                translateLibraryName.length(), value, bufferLength, stringLength);
        return VO_OK;
    case kAttrPrepareFlag:
        putNumber(value, stringLength, prepareFlag1043);
        return VO_OK;
    case kAttrWideForm:
        putNumber(value, stringLength, wideForm == 2 ? 1 : wideForm == 3 ? 2 : 0);
        return VO_OK;
    case kAttrConversion2:
        putNumber(value, stringLength, conversionOption2);
        return VO_OK;
    case SQL_ATTR_ENLIST_IN_DTC:
        if ((attrCapabilities & (BASE_ATTRCAP_NATIVE_DTC | BASE_ATTRCAP_DTC_OVER_XA)) == 0)
            break;
        // The transaction is shown only while the enlistment is active; after that the caller
        // reads null, even if the pointer is still held.
        putPointer(value, stringLength, dtcState == BASE_DTC_ENLISTED && dtcActive != 0 ? dtcTransaction : nullptr);
        return VO_OK;
    case SQL_ATTR_ENLIST_IN_XA:
        if ((attrCapabilities & BASE_ATTRCAP_XA) == 0)
            break;
        putNumber(value, stringLength, dtcState == BASE_DTC_XA ? 1 : 0);
        return VO_OK;
    case SQL_ATTR_CONNECTION_DEAD:
        // Dead once the session is gone: not connected, or a link failure
        // seen on it since the connect. A driver that can probe its socket
        // answers before this.
        putNumber(value, stringLength, !isConnected() || sessionLost != 0 ? SQL_CD_TRUE : SQL_CD_FALSE);
        return VO_OK;
    case SQL_ATTR_CURRENT_CATALOG: {
        BaseInfoValue info;
        uint32_t kind = 0;
        bool allocated = false;
        // The catalog is read through the information item for the database name, not from a
        // stored copy. An item that is not text, or has no pointer, reads as an empty string.
        if (baseGetInfoValue(this, SQL_DATABASE_NAME, &info, &kind, &allocated) != VO_OK)
            return VO_FAIL;
        const auto* name = kind == BASE_INFO_TEXT && info.pointer != nullptr ? static_cast<const char16_t*>(info.pointer)
                                                                              : u"";
        putText(name, unitsOf(name), value, bufferLength, stringLength);
        // Freed after putText has copied the name out, and only if the lookup allocated it.
        if (allocated)
            ramFree(const_cast<void*>(info.pointer));
        return VO_OK;
    }
    default:
        // The one statement attribute that can be read here. It is written at the width of
        // SQLULEN, which is 8 bytes on most 64-bit platforms, where putNumber would write 4.
        // Without defaults it reads as 0.
        if (attribute == SQL_ATTR_QUERY_TIMEOUT && (attrCapabilities & BASE_ATTRCAP_QUERY_TIMEOUT) != 0) {
            SQLULEN timeout = statementDefaults != nullptr ? statementDefaults->queryTimeout : 0;
            if (value != nullptr)
                std::memcpy(value, &timeout, sizeof timeout);
            if (stringLength != nullptr)
                *stringLength = sizeof timeout;
            return VO_OK;
        }
        break;
    }
    postUnsupportedAttribute(attribute);
    return VO_FAIL;
}

// ---------------------------------------------------------------------------
// SQLGetConnectAttr

SQLRETURN BaseConnection::getConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                         SQLINTEGER* stringLength)
{
    // Holds for every attribute, SQL_ATTR_CONNECTION_DEAD included, and posts no error.
    if (!isConnected())
        return SQL_NO_DATA;
    void* scratch = nullptr;
    // A caller without a buffer may just want the length, so the value is written to scratch
    // memory and thrown away. A bufferLength of 100 gets 1024 bytes and one of 600 gets 1200, so
    // the scratch holds at least what the hook is told it may fill.
    if (value == nullptr) {
        std::size_t size = bufferLength < 512 ? 1024 : static_cast<std::size_t>(bufferLength) * 2;
        scratch = ramAlloc(size);
        if (scratch == nullptr) {
            baseConnPostError(BASE_ERR_NO_MEMORY);
            return SQL_ERROR;
        }
        std::memset(scratch, 0, size);
        value = scratch;
        // Without a length of its own the hook is told the real size of the scratch, so that
        // putText has room to write.
        if (bufferLength < 1)
            bufferLength = 1024;
    }
    SQLRETURN r = SQL_SUCCESS;
    if (attribute == kAttrPoolStats) {
        // Six 32-bit values; a connection without pool gets 1 and zeros.
        SQLINTEGER numbers[6] = {1, 0, 0, 0, 0, 0};
        // Asking with false is followed by a null test: without a pool manager the preset numbers
        // stand as the answer.
        if (BaseConnPoolManager* pool = basePoolManager(false))
            pool->statistics(this, numbers);
        std::memcpy(value, numbers, sizeof numbers);
        if (stringLength != nullptr)
            *stringLength = static_cast<SQLINTEGER>(sizeof numbers);
    } else if (driverGetConnectAttr(attribute, value, bufferLength, stringLength) != VO_OK) {
        r = SQL_ERROR;
    }
    ramFree(scratch);
    return r;
}
