// The physical connection object: construction and destruction, the base
// bodies of the driver's hooks, the connection functions the framework
// answers outside the connect path, and small shared helpers.
#include "base/baseconn.h"
#include "base/conn/BaseDtc.h"
#include "base/diag/BaseTrace.h"
#include "base/diag/BaseError.h"
#include "base/conn/BaseInfoTable.h"
#include "base/diag/BaseResource.h"
#include "base/basedesc.h"
#include "base/basestmt.h"
#include "base/sql/BaseSqlText.h"
#include "vo/charset/VoCharConv.h"
#include "vo/VoError.h"
#include "vo/profile/VoProfile.h"
#include "vo/text/VoStr.h"
#include "vo/text/VoValueParser.h"

#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>
#include <typeinfo>

namespace {

constexpr char16_t kDefaultDsn[] = u"Default";
constexpr char16_t kOdbcIni[] = u"ODBC.INI";
// Two NULs form a list whose first text is already empty; splitList reads no items from it.
const char16_t kEmptyList[] = {0, 0};

// Narrow copy of UTF-16 text in UTF-8 (the application code page here);
// units that do not convert keep their low byte. ramFree.
char* narrowCopy(const VoStringW& text)
{
    // Runs the conversion twice, first without a buffer to learn the size. The caller owns the
    // result, which is null only when memory ran out.
    int32_t bytes = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &bytes, reinterpret_cast<const UChar*>(text.text()),
                static_cast<int32_t>(text.length()), &status);
    // Measuring without a buffer ends in U_BUFFER_OVERFLOW_ERROR whenever there is text, so that
    // status is the normal one here. Another failure, such as an unpaired surrogate, selects the
    // low-byte copy.
    bool lowBytes = status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status);
    std::size_t size = lowBytes ? text.length() + 1 : static_cast<std::size_t>(bytes) + 1;
    auto* out = static_cast<char*>(ramAlloc(size));
    if (out == nullptr)
        return nullptr;
    // ICU functions return at once when the status passed in is already a failure, so the overflow
    // from measuring has to be cleared.
    status = U_ZERO_ERROR;
    if (!lowBytes)
        u_strToUTF8(out, bytes + 1, nullptr, reinterpret_cast<const UChar*>(text.text()),
                    static_cast<int32_t>(text.length()), &status);
    // The fallback also fits a buffer sized for UTF-8: UTF-8 takes at least one byte for each
    // UTF-16 unit, so length + 1 is at most bytes + 1.
    if (lowBytes || U_FAILURE(status)) {
        for (uint32_t i = 0; i < text.length(); ++i)
            out[i] = static_cast<char>(text.text()[i] & 0xFF);
        out[text.length()] = 0;
    }
    return out;
}

// A ';' would end the value early, a brace would be taken for quoting, and spaces at either end
// could be lost. An empty value needs no braces.
bool needsBraces(const char16_t* value, std::size_t length)
{
    if (length == 0)
        return false;
    if (value[0] == u' ' || value[length - 1] == u' ')
        return true;
    for (std::size_t i = 0; i < length; ++i)
        if (value[i] == u';' || value[i] == u'{' || value[i] == u'}')
            return true;
    return false;
}

} // namespace

void baseConnPostError(uint16_t errorIndex, uint16_t messageNumber, const char16_t* param)
{
    // The message goes out without a parameter when param is null.
    VoError* e = basePostError(errorIndex, messageNumber);
    if (param != nullptr)
        e->addParamW(param);
}

void baseConnPostWarning(uint16_t errorIndex, uint16_t messageNumber, const char16_t* param)
{
    VoError* e = basePostWarning(errorIndex, messageNumber);
    if (param != nullptr)
        e->addParamW(param);
}

// The key is NUL-terminated while the value is given by length. The pair is appended piece by
// piece, so a failure can leave part of it in out.
VoStatus baseAppendConnectPair(VoStringW& out, const char16_t* key, const char16_t* value, std::size_t length)
{
    std::size_t keyLength = 0;
    while (key[keyLength] != 0)
        ++keyLength;
    // The separator goes in front of a pair, so the first pair has none and the finished string
    // does not end in ';'.
    if (!out.isEmpty() && out.append(u';') != VO_OK)
        return VO_FAIL;
    if (out.append(key, keyLength) != VO_OK || out.append(u'=') != VO_OK)
        return VO_FAIL;
    if (!needsBraces(value, length))
        return out.append(value, length);
    if (out.append(u'{') != VO_OK)
        return VO_FAIL;
    // A closing brace inside braces is doubled so that it does not end the value; an opening one
    // is copied once. The key K with the value a;b} gives K={a;b}}}.
    for (std::size_t i = 0; i < length; ++i) {
        if (out.append(value[i]) != VO_OK)
            return VO_FAIL;
        if (value[i] == u'}' && out.append(u'}') != VO_OK)
            return VO_FAIL;
    }
    return out.append(u'}');
}

BaseBrowseState::BaseBrowseState() = default;

BaseBrowseState::~BaseBrowseState()
{
    delete accumulated;
}

namespace {

// This and the next two are plain functions that the data pool can hold as pointers. owner is the
// connection passed to setDriverMakers, and the call goes on to the driver's override of the hook,
// if it has one.
VoDataSink* driverSink(void* owner, uint32_t kind)
{
    return static_cast<BaseConnection*>(owner)->createDriverDataSink(kind);
}

VoDataSource* driverSource(void* owner, uint32_t kind)
{
    return static_cast<BaseConnection*>(owner)->createDriverDataSource(kind);
}

BaseDataStream* driverStream(void* owner, uint32_t kind)
{
    return static_cast<BaseConnection*>(owner)->createDriverDataStream(kind);
}

} // namespace

BaseConnection::BaseConnection(BaseEnv* environment) : env(environment)
{
    // The connection string and the password are wiped as they are let go.
    parsedText.wipeWhenFreed();
    password.wipeWhenFreed();
    // Owned by the connection and deleted in its destructor. readGenericKeywords writes the
    // default query time-out into it.
    statementDefaults = new BaseStatementOptions;
    // Passing this here only registers it. During construction the object is not yet the derived
    // driver, so its overrides could not be reached from this point.
    dataPool.setDriverMakers(this, driverSink, driverSource, driverStream);
    dataPool.setTmpFileBufferSize(tempFileBufferSize);
    // The trace settings are read afresh for every connection, so a change of
    // the profile reaches the next connection made.
    baseReadTraceSettings();
}

BaseConnection::~BaseConnection()
{
    // The coordinator may still hold the resource object: it stays, and
    // answers late requests without this connection.
    if (transactionResource != nullptr) {
        // Detaching comes before Release, because the object may outlive this reference and must
        // no longer point to the connection.
        transactionResource->detach();
        transactionResource->Release();
        transactionResource = nullptr;
    }
    // The handle's list names the connection its driver texts come from; a
    // connection that goes away (a failed failover replacement) must not stay
    // named there.
    // An idle pooled connection has neither (its environment may be gone).
    if (handle != nullptr || env != nullptr) {
        auto& list = diagnostics();
        // The name goes back to the handle's current connection if that is another one. If this
        // connection is itself the current one, or there is no handle, the list names none.
        if (list.connection() == this)
            list.setConnection(handle != nullptr && handle->currentConnection != this ? handle->currentConnection
                                                                                      : nullptr);
    }
    // Relies on a statement's destructor taking it off the list through unlinkStatement, which
    // moves firstStatement on; otherwise the loop would not end. The descriptors below work the
    // same way.
    while (firstStatement != nullptr)
        delete firstStatement;
    while (firstDescriptor != nullptr)
        delete firstDescriptor;
    freeConnectStrings();
    delete statementDefaults;
    delete converterContext;
}

// Drops all that was read or derived for one connect. Freed pointers are set to null, so the
// function can run again, as it does in the destructor, and the narrow copies are made anew when
// next asked for.
void BaseConnection::freeConnectStrings()
{
    dataSourceName.freeBuffer();
    userId.freeBuffer();
    // The password does not linger in freed memory.
    if (password.buffer() != nullptr && password.capacity() != 0)
        memWipe(password.buffer(), password.capacity() * sizeof(char16_t));
    // Comes after the wipe, which covers the whole capacity and not just the current length, since
    // a longer password may have been in the buffer before.
    password.freeBuffer();
    alternateServerText.freeBuffer();
    dbmsName.freeBuffer();
    initializationString.freeBuffer();
    ramFree(m_dataSourceNameA);
    m_dataSourceNameA = nullptr;
    ramFree(m_userIdA);
    m_userIdA = nullptr;
    ramFree(serverDescription);
    serverDescription = nullptr;
    serverAddressText.freeBuffer();
    delete parsedString;
    parsedString = nullptr;
    parsedText.freeBuffer();
    delete browseState;
    browseState = nullptr;
}

// Compares the dynamic type, so it is true for an object that is exactly a BaseConnection and
// false for one of a driver's derived class. Called from this class's constructor or destructor it
// would be true for those as well.
bool BaseConnection::withoutDriver() const
{
    return typeid(*this) == typeid(BaseConnection);
}

// Before a handle is attached the environment's list takes the messages. One of the two must
// exist; the destructor therefore checks both before it calls this.
decltype(BaseStubConnection::diagnostics)& BaseConnection::diagnostics()
{
    return handle != nullptr ? handle->diagnostics : env->diagnostics;
}

// ---------------------------------------------------------------------------
// Connection functions outside the connect path.

SQLRETURN BaseConnection::getFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported)
{
    return baseAnswerFunctions(this, functionId, supported);
}

SQLRETURN BaseConnection::getInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* stringLength)
{
    // The list is looked up before the call, so the connection needs a handle or an environment
    // here.
    return baseAnswerInfo(this, diagnostics(), infoType, value, bufferLength, stringLength);
}



// ---------------------------------------------------------------------------
// Base bodies of the driver's hooks.

BaseStatement* BaseConnection::allocStatement()
{
    return new BaseStatement(this);
}

// The result points into the module path and is not a copy: for /opt/lib/x.so it is the x.so at
// the end. A path without a slash is returned whole.
const char* BaseConnection::getDriverFileName()
{
    const char* path = baseModulePath();
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// A driver has to override this or the UTF-16 variant below. connectWithFailover picks by
// worksInUtf16, and the unsuitable one ends in this error.
VoStatus BaseConnection::readDriverAttributes(VoValueParser*)
{
    baseConnPostError(BASE_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus BaseConnection::readDriverAttributesW(VoValueParserW*)
{
    baseConnPostError(BASE_ERR_GENERAL);
    return VO_FAIL;
}

// The framework alone has no server to reach.
VoStatus BaseConnection::connectToServer()
{
    baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

VoStatus BaseConnection::disconnectFromServer()
{
    // There is no session to close, so a disconnect without a driver succeeds although a connect
    // does not.
    return VO_OK;
}

// connectWithFailover comes here for each attempt when it was given a narrow parser, otherwise to
// promptConnectW. A failure posted with a general error is not one of the retryable ones, so it
// also ends the passes.
VoStatus BaseConnection::promptConnect(SQLHWND, SQLUSMALLINT, VoValueParser*)
{
    baseConnPostError(BASE_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus BaseConnection::promptConnectW(SQLHWND, SQLUSMALLINT, VoValueParserW*)
{
    baseConnPostError(BASE_ERR_GENERAL);
    return VO_FAIL;
}

// A message of the driver's own ranges can only come from the driver: the
// base text names the missing override. Any other number is the resource
// library's text, empty when it has none.
VoStatus BaseConnection::getDriverResourceStr(uint32_t messageNumber, char* buffer)
{
    // The buffer must hold 512 bytes. It is emptied first, so a text that cannot be had leaves an
    // empty string behind together with VO_OK.
    buffer[0] = 0;
    if (baseIsDriverMessage(messageNumber)) {
        std::snprintf(buffer, 512, "%u Driver failed to override getDriverResourceStr", messageNumber);
        return VO_OK;
    }
    char16_t wide[256];
    baseResourceString(messageNumber, wide, 256);
    VoStringW text;
    if (text.assign(wide) != VO_OK)
        return VO_FAIL;
    const char* narrow = text.toNarrow(3);
    // A failed conversion to narrow text is not reported; the buffer then keeps the empty string
    // set at the start.
    if (narrow != nullptr)
        std::snprintf(buffer, 512, "%s", narrow);
    return VO_OK;
}

// The buffer must hold 256 units. Library texts are read directly as UTF-16; a driver's own
// message goes through getDriverResourceStr, so a driver that overrides just the narrow hook is
// heard here too.
VoStatus BaseConnection::getDriverResourceStrW(uint32_t messageNumber, char16_t* buffer)
{
    buffer[0] = 0;
    if (!baseIsDriverMessage(messageNumber)) {
        baseResourceString(messageNumber, buffer, 256);
        return VO_OK;
    }
    char narrow[512];
    getDriverResourceStr(messageNumber, narrow);
    std::size_t i = 0;
    // Widens byte by byte and stops at 255 units to leave room for the NUL. The cast to unsigned
    // char prevents sign extension: byte 0xE9 becomes 0x00E9 and not 0xFFE9.
    for (; narrow[i] != 0 && i < 255; ++i)
        buffer[i] = static_cast<unsigned char>(narrow[i]);
    buffer[i] = 0;
    return VO_OK;
}

// SQLNativeSql's translation: the escape translator in display mode
// (base/sql/BaseEscape.cpp).
VoStatus BaseConnection::translateEscapes(VoStringW& text)
{
    BaseSqlStringW sql(text.text(), static_cast<int32_t>(text.length()));
    uint32_t callFlag = 0;
    if (translateEscapes(sql, 1, nullptr, nullptr, &callFlag) != VO_OK)
        return VO_FAIL;
    // While sql still refers to the caller's text nothing was replaced, and the text can stay as
    // it is. Otherwise the translated text is copied back.
    if (sql.viewsAppText())
        return VO_OK;
    return text.assign(sql.text(), sql.length());
}

VoStatus BaseConnection::convertEscapeW(VoReplaceStringW*, uint32_t, uint16_t, uint16_t)
{
    // Both convertEscape hooks fail here, so escapes that need the driver's own SQL require an
    // override.
    baseConnPostError(BASE_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus BaseConnection::convertEscape(VoReplaceString*, uint32_t, uint16_t, uint16_t)
{
    baseConnPostError(BASE_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus BaseConnection::beginTransaction()
{
    // Beginning succeeds without doing anything, whereas endTransaction below fails: a driver has
    // to supply the commit and rollback itself.
    return VO_OK;
}

VoStatus BaseConnection::endTransaction(SQLSMALLINT)
{
    baseConnPostError(BASE_ERR_GENERAL);
    return VO_FAIL;
}

VoStatus BaseConnection::driverGetInfo(SQLUSMALLINT, void*, uint32_t*)
{
    baseConnPostError(BASE_ERR_GENERAL);
    return VO_FAIL;
}

// Buffered attributes are applied in two rounds, and this tells which round an attribute belongs
// to: connected is 0 before the server is reached and nonzero afterwards.
bool BaseConnection::shouldApplyBufferedAttr(int connected, SQLINTEGER attribute)
{
    // These two shape the connect itself, so setting them afterwards would come too late.
    if (attribute == SQL_ATTR_LOGIN_TIMEOUT || attribute == SQL_ATTR_PACKET_SIZE)
        return connected == 0;
    // Applied in both rounds.
    if (attribute == 1061 || attribute == 1062)
        return true;
    // All other attributes wait until there is a connection to apply them to.
    return connected != 0;
}

int BaseConnection::handlesSqlType(SQLSMALLINT)
{
    return 0;
}

// Without a driver's answer: SQLDescribeParam is the driver's to offer (its
// EnableDescribeParam setting), and the catalog functions run the driver's
// catalog queries, which the framework alone answers with HYC00.
VoStatus BaseConnection::isFunctionSupported(uint16_t functionNumber, uint16_t* supported)
{
    // A driver that offers one of the listed functions must override this method, or
    // SQLGetFunctions-style queries that reach it are told the function is absent. Other functions
    // count as supported if they are exported.
    switch (functionNumber) {
    case SQL_API_SQLDESCRIBEPARAM:
    case SQL_API_SQLGETTYPEINFO:
    case SQL_API_SQLCOLUMNPRIVILEGES:
    case SQL_API_SQLCOLUMNS:
    case SQL_API_SQLFOREIGNKEYS:
    case SQL_API_SQLPRIMARYKEYS:
    case SQL_API_SQLPROCEDURECOLUMNS:
    case SQL_API_SQLPROCEDURES:
    case SQL_API_SQLSPECIALCOLUMNS:
    case SQL_API_SQLSTATISTICS:
    case SQL_API_SQLTABLEPRIVILEGES:
    case SQL_API_SQLTABLES:
        *supported = 0;
        return VO_OK;
    default:
        *supported = baseIsExportedFunction(functionNumber) ? 1 : 0;
        return VO_OK;
    }
}

VoStatus BaseConnection::initialize()
{
    return VO_OK;
}

const BaseBrowseKeyword* BaseConnection::browseKeywords(uint32_t* count)
{
    *count = 0;
    // With a count of 0 and no array, a browse connect has no driver keywords to ask for.
    return nullptr;
}

VoStatus BaseConnection::browseValueList(const BaseBrowseKeyword&, VoStringW&)
{
    // The list is left as the caller passed it, and the success status lets browsing go on without
    // proposed values.
    return VO_OK;
}

// The result of the connect itself decides: a browse connect that reached no
// server must not report success.
VoStatus BaseConnection::connectWithAttributesW(VoValueParserW* parsed)
{
    // The attributes come first because connectToServer works from what they set; if they cannot
    // be read, no connect is attempted.
    if (readDriverAttributesW(parsed) != VO_OK)
        return VO_FAIL;
    return connectToServer();
}

VoStatus BaseConnection::connectWithAttributes(VoValueParser* parsed)
{
    // The narrow counterpart, with the same order and the same early end.
    if (readDriverAttributes(parsed) != VO_OK)
        return VO_FAIL;
    return connectToServer();
}

// Without a dialog the user cannot cancel: cancelled is set to 0 and the parser stays unchanged,
// so the caller goes on with the values it already has. The narrow variant below does the same.
VoStatus BaseConnection::promptDialogW(SQLHWND, SQLUSMALLINT, uint16_t* cancelled, VoValueParserW*)
{
    if (cancelled != nullptr)
        *cancelled = 0;
    return VO_OK;
}

VoStatus BaseConnection::promptDialog(SQLHWND, SQLUSMALLINT, uint16_t* cancelled, VoValueParser*)
{
    if (cancelled != nullptr)
        *cancelled = 0;
    return VO_OK;
}

VoValueParserW* BaseConnection::driverAttributeSetW()
{
    // Null means the driver has no keyword set of its own; prepareKeywords passes this on as it
    // is.
    return nullptr;
}

VoValueParser* BaseConnection::driverAttributeSet()
{
    return nullptr;
}

VoStatus BaseConnection::GetXAStr(char** xaInfo, char** xaLibrary, std::size_t* xaInfoSize)
{
    // The outputs are cleared before the error is returned, so a caller that looks at them or
    // frees them after the failure finds no stray pointers. Each of the three may be null if it is
    // not wanted.
    if (xaInfoSize != nullptr)
        *xaInfoSize = 0;
    if (xaInfo != nullptr)
        *xaInfo = nullptr;
    if (xaLibrary != nullptr)
        *xaLibrary = nullptr;
    baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

VoStatus BaseConnection::nativeOleEnlist(void*)
{
    baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

// This and the hooks up to dtcWorker are notifications a driver may ignore: they succeed without
// doing anything, so the surrounding transaction steps go on. enlistInXa and unEnlistInXa below
// stand for real work and therefore fail unless overridden.
VoStatus BaseConnection::xaEnlist() { return VO_OK; }
VoStatus BaseConnection::onDtcTransactionEnd(int32_t) { return VO_OK; }
VoStatus BaseConnection::passXaInfoToDtc(char*, std::size_t) { return VO_OK; }
VoStatus BaseConnection::closeXaAfterEnlist() { return VO_OK; }
VoStatus BaseConnection::xaUnEnlist() { return VO_OK; }
VoStatus BaseConnection::onEnterCall() { return VO_OK; }
VoStatus BaseConnection::onLeaveCall() { return VO_OK; }
VoStatus BaseConnection::beforeDtcWorkerStart() { return VO_OK; }
VoStatus BaseConnection::afterDtcWorkerEnlist() { return VO_OK; }
VoStatus BaseConnection::beforeDtcAbort() { return VO_OK; }
VoStatus BaseConnection::dtcWorker() { return VO_OK; }

VoStatus BaseConnection::enlistInXa()
{
    baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

VoStatus BaseConnection::unEnlistInXa()
{
    baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

// With these empty lists keysOf finds no keywords, and a connect with alternate servers is refused
// with 6098. A driver that overrides them must keep the three in the same order, since they are
// matched by position.
const char16_t* BaseConnection::alternateServerKeys() { return kEmptyList; }
const char16_t* BaseConnection::alternateServerShortKeys() { return kEmptyList; }
const char16_t* BaseConnection::alternateServerKeyDefaults() { return kEmptyList; }

VoDataSink* BaseConnection::createDriverDataSink(uint32_t)
{
    // Reached from the data pool through driverSink when a driver asks for a kind of its own
    // without supplying the maker. The caller gets null with the error already posted; the source
    // and stream makers below behave alike.
    baseConnPostError(BASE_ERR_GENERAL);
    return nullptr;
}

VoDataSource* BaseConnection::createDriverDataSource(uint32_t)
{
    baseConnPostError(BASE_ERR_GENERAL);
    return nullptr;
}

BaseDataStream* BaseConnection::createDriverDataStream(uint32_t)
{
    baseConnPostError(BASE_ERR_GENERAL);
    return nullptr;
}

// Asks for the default isolation and sets it on the server only if the current one differs, which
// spares a needless call for a connection that kept the default.
VoStatus BaseConnection::restoreDefaultIsolation()
{
    SQLUINTEGER isolation = 0;
    if (attributeInfoNumber(SQL_DEFAULT_TXN_ISOLATION, &isolation) != VO_OK)
        return VO_FAIL;
    // SQL_DEFAULT_TXN_ISOLATION is 0 for a data source without transactions, and there is then
    // nothing to restore.
    if (isolation != txnIsolation && isolation != 0) {
        // ODBC passes integer attributes in the pointer argument itself, so the number is widened
        // to pointer size and is not an address.
        auto* value = reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(isolation));
        if (setConnectAttrInternal(SQL_ATTR_TXN_ISOLATION, value, 0) != VO_OK)
            return VO_FAIL;
        // Recorded after the server accepted it, so a failed call leaves the old level on record.
        txnIsolation = isolation;
    }
    return VO_OK;
}

// The isolation goes back to the driver's default before the settings of
// a fresh connection are taken again.
VoStatus BaseConnection::resetForReuse()
{
    // If the isolation cannot be restored, the settings are left untouched and the failure tells
    // the caller that the connection was not reset.
    if (restoreDefaultIsolation() != VO_OK)
        return VO_FAIL;
    resetSettings();
    return VO_OK;
}

VoStatus BaseConnection::rollbackOpenWork() { return VO_OK; }

int32_t BaseConnection::defaultSendBufferSize() { return -1; }
int32_t BaseConnection::defaultReceiveBufferSize() { return -1; }
VoStatus BaseConnection::abandonSessions() { return VO_OK; }

uint32_t BaseConnection::sessionRequestCount() { return 0; }

VoStatus BaseConnection::loadTableFromFile(const char16_t*, const char16_t*, SQLINTEGER, SQLINTEGER,
                                           const char16_t*, const char16_t*, const char16_t*, SQLINTEGER,
                                           SQLINTEGER, SQLINTEGER)
{
    baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
    return VO_FAIL;
}

BaseITransactionResourceAsync* BaseConnection::createTransactionResource()
{
    // The object is reference counted: the destructor detaches it and calls Release instead of
    // deleting it.
    return new BaseITransactionResourceAsync(this);
}

// ---------------------------------------------------------------------------
// Names and texts.

VoStatus BaseConnection::setDataSourceName(const char16_t* name, std::size_t length)
{
    // The cached narrow copy goes first, so that whatever happens below, dataSourceNameA cannot
    // return the previous name.
    ramFree(m_dataSourceNameA);
    m_dataSourceNameA = nullptr;
    dataSourceName.freeBuffer();
    if (name != nullptr && length != 0) {
        if (dataSourceName.assign(name, length) != VO_OK)
            return VO_FAIL;
        char16_t driver[260];
        // A name counts only if its ODBC.INI section has a Driver entry. The default is the empty
        // text, so an empty result means there is no such entry, and the name is replaced by
        // Default below.
        voGetPrivateProfileStringW(dataSourceName.terminated(), u"Driver", u"", driver, 260, kOdbcIni, 0);
        if (driver[0] == 0)
            dataSourceName.freeBuffer();
    }
    if (dataSourceName.isEmpty())
        return dataSourceName.assign(kDefaultDsn);
    return VO_OK;
}

// The narrow copy is made on the first call and kept. The pointer is valid until setDataSourceName
// or freeConnectStrings frees the copy, so a caller that needs it longer must copy the text.
const char* BaseConnection::dataSourceNameA()
{
    if (m_dataSourceNameA == nullptr) {
        if (dataSourceName.isEmpty())
            return "Default";
        m_dataSourceNameA = narrowCopy(dataSourceName);
    }
    // If memory ran out the fallback is returned but not stored, so the next call tries the
    // conversion again.
    return m_dataSourceNameA != nullptr ? m_dataSourceNameA : "Default";
}

const char* BaseConnection::userIdA()
{
    // Code that changes userId must drop this copy, as setUserIdA and readGenericKeywords do, or
    // the old user would still be returned here.
    if (m_userIdA == nullptr)
        m_userIdA = narrowCopy(userId);
    return m_userIdA != nullptr ? m_userIdA : "";
}

VoStatus BaseConnection::setUserIdA(const char* text, std::size_t length)
{
    // The copy is dropped even though narrow text is at hand: it is derived again from userId,
    // which remains the one source.
    ramFree(m_userIdA);
    m_userIdA = nullptr;
    return userId.assignNarrow(text, length, 3);
}

// UTF-16 drivers answer in UTF-16; a narrow driver's text is in the client
// character set (UTF-16LE, UTF-8 or the application code page).
VoStatus BaseConnection::driverMessageW(uint32_t messageNumber, char16_t* buffer)
{
    if (worksInUtf16())
        return getDriverResourceStrW(messageNumber, buffer);
    // Filled with zeros so that the fixed-size copy below reads defined bytes beyond a short
    // message.
    char narrow[512] = {};
    if (getDriverResourceStr(messageNumber, narrow) != VO_OK)
        return VO_FAIL;
    if (clientCharsetMode == 2) {
        // The bytes are UTF-16LE already. 510 bytes are 255 units, which leaves the last of the
        // buffer's 256 units for the NUL; strlen would not do here, since ASCII in UTF-16 has zero
        // bytes.
        std::memcpy(buffer, narrow, 510);
        buffer[255] = 0;
        return VO_OK;
    }
    VoStringW wide;
    if (wide.assignNarrow(narrow, std::strlen(narrow), clientCharsetMode == 3 ? 3 : 1) != VO_OK)
        return VO_FAIL;
    // Longer texts are cut at 255 units, again so that the NUL fits into a buffer of 256.
    uint32_t n = wide.length() < 255 ? wide.length() : 255;
    std::memcpy(buffer, wide.text(), n * sizeof(char16_t));
    buffer[n] = 0;
    return VO_OK;
}

// The application code page is UTF-8 here; a text that is not valid UTF-8
// is refused rather than guessed at.
char16_t* BaseConnection::convertToWide(const char* text, SQLINTEGER bytes)
{
    // A negative length, such as SQL_NTS, means that the text is NUL-terminated.
    if (bytes < 0)
        bytes = static_cast<SQLINTEGER>(std::strlen(text));
    int32_t units = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &units, text, bytes, &status);
    // As in narrowCopy, the overflow status is the expected outcome of measuring. Any other
    // failure means the bytes are not valid UTF-8.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        baseConnPostError(BASE_ERR_GENERAL);
        return nullptr;
    }
    // One unit more than measured leaves room for the NUL. The caller owns the buffer and frees it
    // with ramFree.
    auto* wide = static_cast<char16_t*>(ramAlloc((static_cast<std::size_t>(units) + 1) * sizeof(char16_t)));
    if (wide == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    // Must be reset, or the second call would return at once because of the overflow status left
    // by the first.
    status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(wide), units + 1, nullptr, text, bytes, &status);
    if (U_FAILURE(status)) {
        ramFree(wide);
        baseConnPostError(BASE_ERR_GENERAL);
        return nullptr;
    }
    return wide;
}

// ---------------------------------------------------------------------------
// Statement and descriptor lists.

void BaseConnection::linkStatement(BaseStatement* statement)
{
    VoLockGuard guard(listLock);
    statement->previousStatement = nullptr;
    statement->nextStatement = firstStatement;
    if (firstStatement != nullptr)
        firstStatement->previousStatement = statement;
    firstStatement = statement;
    // A statement moved here by a failover brings its mark with it.
    if (statement->asyncCall.load(std::memory_order_relaxed) != 0)
        asyncMarks.fetch_add(1, std::memory_order_relaxed);
}

void BaseConnection::unlinkStatement(BaseStatement* statement)
{
    VoLockGuard guard(listLock);
    // The head moves only if this statement is the head. One that has neither neighbours nor the
    // head's place is not linked, and the list then stays as it was.
    if (statement->previousStatement != nullptr)
        statement->previousStatement->nextStatement = statement->nextStatement;
    else if (firstStatement == statement)
        firstStatement = statement->nextStatement;
    if (statement->nextStatement != nullptr)
        statement->nextStatement->previousStatement = statement->previousStatement;
    // Cleared so that the statement can be linked to another connection, as a failover does,
    // without pointing into this list.
    statement->nextStatement = nullptr;
    statement->previousStatement = nullptr;
    // The reverse of the step in linkStatement: the count stands for the marked statements of this
    // connection, and the mark leaves along with the statement.
    if (statement->asyncCall.load(std::memory_order_relaxed) != 0)
        asyncMarks.fetch_sub(1, std::memory_order_relaxed);
}

// This list holds explicitly allocated descriptors; the implicit ones are found through their
// statements in implicitDescriptorOwner.
void BaseConnection::linkDescriptor(BaseDescriptor* descriptor)
{
    VoLockGuard guard(listLock);
    descriptor->previousDescriptor = nullptr;
    descriptor->nextDescriptor = firstDescriptor;
    if (firstDescriptor != nullptr)
        firstDescriptor->previousDescriptor = descriptor;
    firstDescriptor = descriptor;
}

void BaseConnection::unlinkDescriptor(BaseDescriptor* descriptor)
{
    VoLockGuard guard(listLock);
    // Works as in unlinkStatement: the head changes only when it is this descriptor.
    if (descriptor->previousDescriptor != nullptr)
        descriptor->previousDescriptor->nextDescriptor = descriptor->nextDescriptor;
    else if (firstDescriptor == descriptor)
        firstDescriptor = descriptor->nextDescriptor;
    if (descriptor->nextDescriptor != nullptr)
        descriptor->nextDescriptor->previousDescriptor = descriptor->previousDescriptor;
    descriptor->nextDescriptor = nullptr;
    descriptor->previousDescriptor = nullptr;
}

// except is the statement being named, so giving it its present name again is no conflict. Names
// are compared exactly, including case.
bool BaseConnection::cursorNameInUse(const char16_t* name, const BaseStatement* except)
{
    VoLockGuard guard(listLock);
    for (BaseStatement* s = firstStatement; s != nullptr; s = s->nextStatement) {
        if (s == except || s->cursorNameText == nullptr)
            continue;
        const char16_t* a = s->cursorNameText;
        const char16_t* b = name;
        // Stops at the first difference or at the end of a. Equal units afterwards mean both names
        // ended together: CUR against CUR1 stops at NUL against '1' and is no match.
        while (*a != 0 && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b)
            return true;
    }
    return false;
}

// The pointer is compared and not followed, so it may be a handle value that has yet to be proved
// a descriptor of this connection.
bool BaseConnection::ownsExplicitDescriptor(const BaseDescriptor* descriptor)
{
    VoLockGuard guard(listLock);
    for (BaseDescriptor* d = firstDescriptor; d != nullptr; d = d->nextDescriptor)
        if (d == descriptor)
            return true;
    return false;
}

BaseStatement* BaseConnection::implicitDescriptorOwner(const BaseDescriptor* descriptor)
{
    VoLockGuard guard(listLock);
    // Looks at the implicit ARD and APD alone; for a statement's other implicit descriptors the
    // result is null.
    for (BaseStatement* s = firstStatement; s != nullptr; s = s->nextStatement)
        if (descriptor == s->implicitArd || descriptor == s->implicitApd)
            return s;
    return nullptr;
}

bool BaseConnection::explicitDescriptorUsedAsynchronously(const BaseDescriptor* descriptor)
{
    // A count of 0 answers the common case without taking the lock or walking the statements.
    if (asyncMarks.load(std::memory_order_relaxed) == 0)
        return false;
    VoLockGuard guard(listLock);
    // The ARD and APD are read only of a statement that executes: its
    // SQLSetStmtAttr, which changes them, is refused until the end.
    for (BaseStatement* s = firstStatement; s != nullptr; s = s->nextStatement)
        if (s->executesAsynchronously() && (s->ard == descriptor || s->apd == descriptor))
            return true;
    return false;
}

bool BaseConnection::explicitDescriptorUsedByDataAtExecution(const BaseDescriptor* descriptor)
{
    VoLockGuard guard(listLock);
    // Covers statements that stopped for data-at-execution values: their bound descriptors are
    // still needed when the execution goes on. There is no counter for these, so the list is
    // walked on each call.
    for (BaseStatement* s = firstStatement; s != nullptr; s = s->nextStatement)
        if (s->waitsForData() && (s->ard == descriptor || s->apd == descriptor))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Keywords.

VoStatus BaseConnection::prepareKeywords()
{
    // The keyword reader holds no link to the connection's settings, so the data source name,
    // flags and keyword set are handed over again before a read. A narrow driver gets no UTF-16
    // keyword set.
    if (keywords.setDataSourceName(dataSourceName.terminated()) != VO_OK)
        return VO_FAIL;
    keywords.setDriverFlags(flags2);
    keywords.setDriverKeywordSet(worksInUtf16() ? driverAttributeSetW() : nullptr);
    return VO_OK;
}

VoStatus BaseConnection::readKeyword(VoValueParserW* parsed, const char16_t* shortKey, const char16_t* longKey,
                                     const char16_t* defaultValue, char16_t** value, int* source, int scrambled)
{
    if (prepareKeywords() != VO_OK)
        return VO_FAIL;
    // The value comes back as allocated text for the caller to free with ramFree, as primaryEntry
    // does.
    return keywords.readKeyword(parsed, shortKey, longKey, defaultValue, value, source, scrambled);
}

// Reads the keywords the framework itself knows and copies the results into the connection.
// connectWithFailover calls it again for a newly chosen server with readUser 0, which keeps the
// user ID and password.
VoStatus BaseConnection::readGenericKeywords(const char16_t* connectString, std::ptrdiff_t length,
                                             VoValueParserW* parsed, int readUser)
{
    if (prepareKeywords() != VO_OK)
        return VO_FAIL;
    keywords.setTranslator(&translator);
    if (keywords.readGenericKeywords(connectString, length, parsed, readUser) != VO_OK)
        return VO_FAIL;
    if (readUser != 0) {
        // A null user ID or password means none was given, and the present one stays.
        if (keywords.userId() != nullptr && userId.assign(keywords.userId()) != VO_OK)
            return VO_FAIL;
        if (keywords.password() != nullptr && password.assign(keywords.password()) != VO_OK)
            return VO_FAIL;
        // The narrow copy belongs to the old user ID; userIdA makes a new one when asked.
        ramFree(m_userIdA);
        m_userIdA = nullptr;
    }
    // Replaces only the bits that keywords may set and keeps the others. With flags 1100, mask
    // 0110 and keyword bits 0010 the result is 1010 in binary.
    flags = (flags & ~BASE_CONN_KEYWORD_FLAGS) | keywords.flags();
    flags2 = (flags2 & ~BASE_CONN2_KEYWORD_FLAGS) | keywords.flags2();
    workarounds = keywords.workarounds();
    workarounds2 = keywords.workarounds2();
    workarounds3 = keywords.workarounds3();
    driverCompatibility = static_cast<uint32_t>(keywords.number(BASE_KW_DRIVERCOMPATIBILITY));
    // Tests flags2 after the merge above, so bits that the keywords have just changed take effect
    // at once.
    if ((flags2 & BASE_CAP_LOGIN_TIMEOUT) != 0)
        loginTimeout = static_cast<int32_t>(keywords.number(BASE_KW_LOGINTIMEOUT));
    // QueryTimeout is the statements' default query time-out; without it
    // the application's connection attribute stands.
    if ((flags2 & BASE_CAP_QUERY_TIMEOUT) != 0 && statementDefaults != nullptr) {
        const int64_t seconds = keywords.number(BASE_KW_QUERYTIMEOUT);
        // Zero or a negative number leaves the present default alone.
        if (seconds > 0)
            statementDefaults->queryTimeout = static_cast<SQLULEN>(seconds);
    }
    if ((flags2 & BASE_CAP_FAILOVER) != 0) {
        failoverMode = configuredFailoverMode = keywords.failoverMode();
        failoverPreconnect = keywords.number(BASE_KW_FAILOVERPRECONNECT) != 0 ? 1 : 0;
    }
    // 0 stands for no code page given, so the current one is kept.
    if (keywords.applicationCodePage() != 0)
        applicationCodePage = keywords.applicationCodePage();
    const char16_t* init = keywords.text(BASE_KW_INITIALIZATIONSTRING);
    if (init != nullptr && initializationString.assign(init) != VO_OK)
        return VO_FAIL;
    // The model changes only when a keyword asked for it. It comes after the reads that can fail,
    // so a failed read leaves the locking as it was.
    if (keywords.threadModel() != BASE_THREAD_MODEL_UNCHANGED)
        setThreadModel(static_cast<uint32_t>(keywords.threadModel()));
    if (keywords.lockingOff())
        switchLockingOff();
    return VO_OK;
}

// Supplies connectWithFailover with its list, counts and delay. The three numbers are written
// after the steps that can fail, so on VO_FAIL they still have the caller's values.
VoStatus BaseConnection::readFailoverKeywords(VoValueParserW* parsed, VoStringW* alternateServers,
                                              uint32_t* retryCount, uint32_t* retryDelay, uint32_t* loadBalancing)
{
    // Only the data source name is refreshed here; the flags and the keyword set are left as the
    // last prepareKeywords call set them.
    if (keywords.setDataSourceName(dataSourceName.terminated()) != VO_OK)
        return VO_FAIL;
    if (keywords.readFailoverKeywords(parsed) != VO_OK)
        return VO_FAIL;
    // Emptied first, so that without the keyword the caller sees an empty text and not the list of
    // an earlier read.
    alternateServers->freeBuffer();
    const char16_t* servers = keywords.alternateServers();
    if (servers != nullptr && alternateServers->assign(servers) != VO_OK)
        return VO_FAIL;
    *retryCount = static_cast<uint32_t>(keywords.number(BASE_KW_CONNECTIONRETRYCOUNT));
    *retryDelay = static_cast<uint32_t>(keywords.number(BASE_KW_CONNECTIONRETRYDELAY));
    *loadBalancing = keywords.number(BASE_KW_LOADBALANCING) != 0 ? 1 : 0;
    return VO_OK;
}
