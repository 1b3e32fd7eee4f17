// The connect path: SQLConnect, SQLDriverConnect (with the file data source
// that SAVEFILE asks for), SQLDisconnect and its core, and SQLNativeSql.
#include "base/baseconn.h"
#include "base/conn/BaseSetup.h"
#include "base/basedesc.h"
#include "base/basestmt.h"
#include "base/BaseString.h"
#include "base/conn/BaseInfoTable.h"
#include "vo/text/VoValueParser.h"

#include <cstring>

namespace {

// Messages of the connect path.
constexpr uint16_t kMsgUnusedKeyword = 6015;
constexpr uint16_t kMsgSetupMissingA = 6119;
constexpr uint16_t kMsgSetupMissingW = 6120;
// Error indexes.
constexpr uint16_t kIndexUnusedKeyword = 7;      // 01S00
constexpr uint16_t kIndexTruncated = 4;          // 01004
constexpr uint16_t kIndexTransactionState = 45;  // 25000

constexpr char16_t kWordChars[] = u"_.()";

std::size_t unitsOf(const char16_t* text)
{
    std::size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

std::size_t measured(const SQLWCHAR* text, int32_t length)
{
    if (text == nullptr)
        return 0;
    if (length == SQL_NTS)
        return unitsOf(reinterpret_cast<const char16_t*>(text));
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}

// Copies text into an application buffer of max units with a terminator.
template <typename Length>
void putText(const char16_t* text, std::size_t n, SQLWCHAR* out, int32_t max, Length* length)
{
    if (length != nullptr)
        *length = static_cast<Length>(n);
    if (out == nullptr || max <= 0)
        return;
    std::size_t copy = n < static_cast<std::size_t>(max) ? n : static_cast<std::size_t>(max) - 1;
    if (copy < n && copy > 0 && text[copy - 1] >= 0xD800 && text[copy - 1] <= 0xDBFF)
        --copy;
    if (copy != 0)
        std::memcpy(out, text, copy * sizeof(char16_t));
    out[copy] = 0;
    if (copy < n)
        baseConnPostWarning(kIndexTruncated);
}

// A value of a parsed string as plain text.
VoStatus plainValue(VoValueParserW& parsed, const char16_t* key, VoStringW& out)
{
    out.freeBuffer();
    const VoSubStringW* view = parsed.getValue(key);
    if (view == nullptr)
        return VO_OK;
    return VoValueParserW::unquoteValue(*view, out);
}

} // namespace

void basePutConnectText(const char16_t* text, std::size_t n, SQLWCHAR* out, int32_t max, SQLSMALLINT* length)
{
    putText(text, n, out, max, length);
}

void basePutConnectText(const char16_t* text, std::size_t n, SQLWCHAR* out, int32_t max, SQLINTEGER* length)
{
    putText(text, n, out, max, length);
}

// The handle keeps the string for a failover reconnect.
void BaseConnection::saveConnectStringOnHandle(const VoStringW& text)
{
    if (handle != nullptr)
        handle->saveConnectString(VoSubStringW(text.text(), text.length()));
}

// ---------------------------------------------------------------------------
// SQLConnect.

SQLRETURN BaseConnection::connect(SQLWCHAR* dsn, SQLSMALLINT dsnLength, SQLWCHAR* user, SQLSMALLINT userLength,
                                  SQLWCHAR* pwd, SQLSMALLINT pwdLength)
{
    if ((workarounds & BASE_WA_KEEP_CONNECTED) != 0)
        return SQL_SUCCESS;
    if (withoutDriver()) {
        baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
        return SQL_ERROR;
    }

    const auto* name = reinterpret_cast<const char16_t*>(dsn);
    std::size_t nameLength = measured(dsn, dsnLength);
    VoStringW text;
    bool ok = setDataSourceName(name, nameLength) == VO_OK &&
              userId.assign(user != nullptr ? reinterpret_cast<const char16_t*>(user) : u"",
                            measured(user, userLength)) == VO_OK &&
              password.assign(pwd != nullptr ? reinterpret_cast<const char16_t*>(pwd) : u"",
                              measured(pwd, pwdLength)) == VO_OK;
    ok = ok && (worksInUtf16() ? promptDialogW(nullptr, 0, nullptr, nullptr)
                               : promptDialog(nullptr, 0, nullptr, nullptr)) == VO_OK;
    ok = ok && text.assign(u"DSN=") == VO_OK && text.append(name != nullptr ? name : u"", nameLength) == VO_OK;
    VoStringW alternates;
    uint32_t retryCount = 0, retryDelay = 0, loadBalancing = 0;
    {
        // The data source's section is read once for all the keywords.
        BaseSectionListing listing(keywords);
        ok = ok && readGenericKeywords(text.text(), text.length(), nullptr, 0) == VO_OK;
        ok = ok && (worksInUtf16() ? readDriverAttributesW(nullptr) : readDriverAttributes(nullptr)) == VO_OK;
        ok = ok && readFailoverKeywords(nullptr, &alternates, &retryCount, &retryDelay, &loadBalancing) == VO_OK;
    }
    ok = ok && connectWithFailover(alternates.isEmpty() ? nullptr : &alternates, retryCount, retryDelay,
                                   loadBalancing, text.text(), text.length(), nullptr, 0, nullptr) == VO_OK;
    if (ok && failoverMode != 0) {
        VoStringW saved;
        saved.wipeWhenFreed();
        ok = baseAppendConnectPair(saved, u"DSN", dataSourceName.text(), dataSourceName.length()) == VO_OK &&
             baseAppendConnectPair(saved, u"UID", userId.text(), userId.length()) == VO_OK &&
             baseAppendConnectPair(saved, u"PWD", password.text(), password.length()) == VO_OK;
        if (ok)
            saveConnectStringOnHandle(saved);
    }
    if (!ok) {
        closeConnection();
        return SQL_ERROR;
    }
    return SQL_SUCCESS;
}

// ---------------------------------------------------------------------------
// SQLDriverConnect.

SQLRETURN BaseConnection::driverConnect(SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                        SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion)
{
    const auto* input = in != nullptr ? reinterpret_cast<const char16_t*>(in) : u"";
    std::size_t inputLength = measured(in, inLength);
    if ((workarounds & BASE_WA_KEEP_CONNECTED) != 0) {
        std::size_t copy = inputLength;
        if (outMax > 0 && copy > static_cast<std::size_t>(outMax) - 1)
            copy = static_cast<std::size_t>(outMax) - 1;
        if (out != nullptr && outMax > 0) {
            std::memcpy(out, input, copy * sizeof(char16_t));
            out[copy] = 0;
        }
        if (outLength != nullptr)
            *outLength = static_cast<SQLSMALLINT>(out != nullptr && outMax > 0 ? copy : 0);
        return SQL_SUCCESS;
    }
    if (withoutDriver()) {
        baseConnPostError(BASE_ERR_NOT_IMPLEMENTED);
        return SQL_ERROR;
    }

    delete parsedString;
    parsedString = nullptr;
    if (parsedText.assign(input, inputLength) != VO_OK)
        return SQL_ERROR;
    parsedString = new VoValueParserW(VoSubStringW(parsedText.text(), parsedText.length()), u';', nullptr, 0);
    if (parsedString == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return SQL_ERROR;
    }
    VoValueParserW& parsed = *parsedString;
    if (parsed.addWordChars(kWordChars) != VO_OK || parsed.parse() != VO_OK) {
        closeConnection();
        return SQL_ERROR;
    }

    if (parsed.hasKey(u"SAVEFILE") && parsed.hasKey(u"DRIVER")) {
        SQLRETURN r = saveFileDataSource(window, parsed, out, outMax, outLength) == VO_OK ? SQL_SUCCESS : SQL_ERROR;
        delete parsedString;
        parsedString = nullptr;
        return r;
    }

    VoStringW dsn;
    bool ok = true;
    if (!(parsed.hasKey(u"DRIVER") && !parsed.hasKey(u"DSN")))
        ok = plainValue(parsed, u"DSN", dsn) == VO_OK && setDataSourceName(dsn.text(), dsn.length()) == VO_OK;

    // The dialog runs before this connect's keywords are read: it sees the
    // compatibility setting of the previous connect.
    SQLUSMALLINT asked = driverCompatibility == 1 ? static_cast<SQLUSMALLINT>(SQL_DRIVER_NOPROMPT) : completion;
    VoString narrowText;
    narrowText.wipeWhenFreed();
    VoValueParser* narrow = nullptr;
    if (ok && !worksInUtf16())
        ok = (narrow = toNarrowParser(&parsed, narrowText)) != nullptr;
    uint16_t cancelled = 0;
    ok = ok && (narrow == nullptr ? promptDialogW(window, asked, &cancelled, &parsed)
                                  : promptDialog(window, asked, &cancelled, narrow)) == VO_OK;
    if (ok && cancelled != 0) {
        delete narrow;
        closeConnection();
        return SQL_NO_DATA;
    }
    VoStringW alternates;
    uint32_t retryCount = 0, retryDelay = 0, loadBalancing = 0;
    {
        // The data source's section is read once for all the keywords.
        BaseSectionListing listing(keywords);
        ok = ok && readKeywordsForConnect(&parsed, &narrow, &narrowText) == VO_OK;
        ok = ok && readFailoverKeywords(&parsed, &alternates, &retryCount, &retryDelay, &loadBalancing) == VO_OK;
    }
    if (ok) {
        for (const VoSubStringW* key = parsed.nextUnusedKey(); key != nullptr; key = parsed.nextUnusedKey()) {
            VoStringW name;
            if (name.assign(key->text(), key->length()) == VO_OK)
                baseConnPostWarning(kIndexUnusedKeyword, kMsgUnusedKeyword, name.terminated());
        }
    }
    promptCancelled = 0;
    ok = ok && connectWithFailover(alternates.isEmpty() ? nullptr : &alternates, retryCount, retryDelay,
                                   loadBalancing, input, inputLength, window, asked, &parsed, narrow) == VO_OK;
    if (!ok && promptCancelled != 0) {
        delete narrow;
        closeConnection();
        return SQL_NO_DATA;
    }
    if (ok && narrow != nullptr)
        ok = copyNarrowValues(*narrow, parsed) == VO_OK;
    delete narrow;

    VoStringW output;
    output.wipeWhenFreed();
    ok = ok && buildOutputString(parsed, output) == VO_OK;
    if (ok && failoverMode != 0)
        saveConnectStringOnHandle(output);
    if (!ok) {
        closeConnection();
        return SQL_ERROR;
    }
    putText(output.text(), output.length(), out, outMax, outLength);
    return SQL_SUCCESS;
}

// The generic keywords, then the driver's (for a narrow driver through the
// narrow copy, whose reads count in the UTF-16 parser too).
VoStatus BaseConnection::readKeywordsForConnect(VoValueParserW* parsed, VoValueParser** narrow,
                                                VoString* narrowText)
{
    if (readGenericKeywords(parsedText.text(), parsedText.length(), parsed, 1) != VO_OK)
        return VO_FAIL;
    if (worksInUtf16())
        return readDriverAttributesW(parsed);
    if (*narrow == nullptr && (*narrow = toNarrowParser(parsed, *narrowText)) == nullptr)
        return VO_FAIL;
    if (readDriverAttributes(*narrow) != VO_OK)
        return VO_FAIL;
    for (uint32_t i = 0; i < (*narrow)->pairCount(); ++i) {
        if (!(*narrow)->isRead(i))
            continue;
        const VoSubString* key = (*narrow)->keyAt(i);
        VoStringW wide;
        if (wide.assignNarrow(key->text(), key->length(), 3) == VO_OK)
            parsed->getValue(wide.terminated());
    }
    return VO_OK;
}

// The values a narrow driver wrote into its copy go back into the UTF-16
// parser, for the output connection string.
VoStatus BaseConnection::copyNarrowValues(VoValueParser& narrow, VoValueParserW& parsed)
{
    for (uint32_t i = 0; i < narrow.pairCount(); ++i) {
        const VoSubString* key = narrow.keyAt(i);
        const VoSubString* value = narrow.valueAt(i);
        VoStringW wideKey, wideValue;
        if (wideKey.assignNarrow(key->text(), key->length(), 3) != VO_OK ||
            (value != nullptr && wideValue.assignNarrow(value->text(), value->length(), 3) != VO_OK))
            return VO_FAIL;
        VoStringW plain;
        if (VoValueParserW::unquoteValue(VoSubStringW(wideValue.text(), wideValue.length()), plain) != VO_OK ||
            parsed.setValue(wideKey.text(), wideKey.length(), plain.text(), plain.length(), nullptr, 0) != VO_OK)
            return VO_FAIL;
    }
    return VO_OK;
}

// A narrow twin of a parsed string over its text in UTF-8 (the client
// character set of a narrow driver here).
VoValueParser* BaseConnection::toNarrowParser(VoValueParserW* parsed, VoString& text)
{
    VoStringW wide;
    if (parsed->buildString(wide) != VO_OK)
        return nullptr;
    const char* bytes = wide.toNarrow(3);
    if (bytes == nullptr || text.assign(bytes, std::strlen(bytes), 3) != VO_OK)
        return nullptr;
    auto* narrow = new VoValueParser(VoSubString(text.text(), text.length(), 3), ';', nullptr, 0);
    if (narrow == nullptr) {
        baseConnPostError(BASE_ERR_NO_MEMORY);
        return nullptr;
    }
    if (narrow->addWordChars("_.()") != VO_OK || narrow->parse() != VO_OK) {
        delete narrow;
        return nullptr;
    }
    return narrow;
}

// The output connection string: the data source, the user and password
// under UID and PWD; values that need it are brace-quoted.
VoStatus BaseConnection::buildOutputString(VoValueParserW& parsed, VoStringW& out)
{
    if (!dataSourceName.isEmpty() &&
        parsed.setValue(u"DSN", 3, dataSourceName.text(), dataSourceName.length(), nullptr, 0) != VO_OK)
        return VO_FAIL;
    struct {
        const char16_t* key;
        const char16_t* replaced;
        const VoStringW& value;
    } const users[] = {{u"UID", u"LOGONID", userId}, {u"PWD", u"PASSWORD", password}};
    for (const auto& u : users) {
        bool given = parsed.hasKey(u.key) || parsed.hasKey(u.replaced);
        parsed.removeKey(u.replaced);
        if ((given || !u.value.isEmpty()) &&
            parsed.setValue(u.key, 3, u.value.text(), u.value.length(), nullptr, 0) != VO_OK)
            return VO_FAIL;
    }
    if ((workarounds2 & BASE_WA2_DEFAULT_DSN) != 0 && !parsed.hasKey(u"DSN") && !password.isEmpty() &&
        parsed.setValue(u"DSN", u"DEFAULT", nullptr) != VO_OK)
        return VO_FAIL;
    if ((workarounds & BASE_WA_DB_AS_DATABASE) != 0 && parsed.hasKey(u"DB") && !parsed.hasKey(u"DATABASE")) {
        VoStringW database;
        if (plainValue(parsed, u"DB", database) != VO_OK)
            return VO_FAIL;
        parsed.removeKey(u"DB");
        if (parsed.setValue(u"DATABASE", 8, database.text(), database.length(), nullptr, 0) != VO_OK)
            return VO_FAIL;
    }
    return parsed.buildString(out);
}

// SAVEFILE with DRIVER: the setup code writes the file data source and hands
// back its connection string through the internal call.
VoStatus BaseConnection::saveFileDataSource(SQLHWND window, VoValueParserW& parsed, SQLWCHAR* out,
                                            SQLSMALLINT outMax, SQLSMALLINT* outLength)
{
    BaseSetupServices* setup = baseSetupServices();
    if (setup == nullptr) {
        baseConnPostError(BASE_ERR_GENERAL, worksInUtf16() ? kMsgSetupMissingW : kMsgSetupMissingA);
        return VO_FAIL;
    }
    VoStringW file, driver, attributes, connectString;
    if (plainValue(parsed, u"SAVEFILE", file) != VO_OK || plainValue(parsed, u"DRIVER", driver) != VO_OK)
        return VO_FAIL;
    if (attributes.assign(u"SAVEFILE=") != VO_OK || attributes.append(file.text(), file.length()) != VO_OK ||
        attributes.append(u'\0') != VO_OK || attributes.append(u'\0') != VO_OK)
        return VO_FAIL;
    if (setup->saveFileDataSource(window, driver.terminated(), attributes.text(), connectString) != VO_OK)
        return VO_FAIL;
    putText(connectString.text(), connectString.length(), out, outMax, outLength);
    return VO_OK;
}

// ---------------------------------------------------------------------------
// The physical connect.

// connectWithFailover lives in BaseConnectLoop.cpp.

VoStatus BaseConnection::finishConnect()
{
    sessionLost = 0;
    if (handle != nullptr)
        handle->applyBufferedAttributes(this, 0, false);
    if (connectToServer() != VO_OK)
        return VO_FAIL;
    return cacheConnectionInfo();
}

// The facts of the new session: isolation (SQL_DEFAULT_TXN_ISOLATION of the
// driver's table), the DBMS name, the buffered attributes, the cursor masks
// and the long-data rule.
VoStatus BaseConnection::cacheConnectionInfo()
{
    return baseCacheConnectionInfo(this);
}

// ---------------------------------------------------------------------------
// SQLDisconnect.

// Run by baseDisconnectCall, which answers for a connection the
// workaround keeps connected.
SQLRETURN BaseConnection::disconnect()
{
    // A statement waiting for data at execution keeps the connection (HY010):
    // the application finishes or cancels the exchange first.
    if (refuseBesideStatementWaitingForData() != SQL_SUCCESS)
        return SQL_ERROR;
    // An open local transaction refuses the disconnect (25000), unless the
    // application's last word on it was a rollback that failed with the
    // session alive: the session ends, and the server rolls back what it
    // held, where a refusal would leave its locks with no way to end them.
    const bool rollbackAsked = (flags2 & BASE_CONN2_ROLLBACK_FAILED) != 0 && dtcState != BASE_DTC_XA &&
                               !(dtcState == BASE_DTC_ENLISTED && dtcActive != 0);
    if (((flags2 & BASE_CONN2_IN_TRANSACTION) != 0 && !rollbackAsked) || dtcState == BASE_DTC_XA ||
        (dtcState == BASE_DTC_ENLISTED && dtcActive != 0)) {
        SQLUINTEGER dead = SQL_CD_FALSE;
        if (driverGetConnectAttr(SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr) != VO_OK)
            return SQL_ERROR;
        if (dead == SQL_CD_FALSE) {
            baseConnPostError(kIndexTransactionState);
            return SQL_ERROR;
        }
    }
    return closeConnection() == VO_OK ? SQL_SUCCESS : SQL_ERROR;
}

bool BaseConnection::closeStatementGates()
{
    VoLockGuard guard(listLock);
    for (BaseStatement* s = firstStatement; s != nullptr; s = baseNextStatement(s)) {
        // Once the gate is closed no call of the statement comes in: its
        // asynchronous execution stays as it is seen then. Looked at before
        // too, so that a poll of another thread does not wait at a gate
        // closed for a moment (a call that meets it waits for the reopen).
        if (!s->executesAsynchronously() && s->callGate.close(0)) {
            baseAtCallPoint(s, BASE_POINT_GATE_CHECK);
            if (!s->executesAsynchronously())
                continue;
            s->callGate.reopen();
        }
        for (BaseStatement* t = firstStatement; t != s; t = baseNextStatement(t))
            t->callGate.reopen();
        return false;
    }
    return true;
}

bool BaseConnection::statementExecutesAsynchronously()
{
    VoLockGuard guard(listLock);
    for (BaseStatement* s = firstStatement; s != nullptr; s = baseNextStatement(s))
        if (s->executesAsynchronously())
            return true;
    return false;
}

SQLRETURN BaseConnection::refuseBesideAsyncStatement()
{
    if (!statementExecutesAsynchronously())
        return SQL_SUCCESS;
    baseConnPostError(BASE_ERR_SEQUENCE);
    return SQL_ERROR;
}

// The statements and descriptors go. A statement whose gate the disconnect
// closed goes once the calls refused since then have passed back out.
void BaseConnection::deleteStatementsAndDescriptors()
{
    VoLockGuard guard(listLock);
    while (firstStatement != nullptr) {
        if (firstStatement->callGate.closedByCaller())
            firstStatement->callGate.drain(0);
        delete firstStatement;
    }
    while (firstDescriptor != nullptr)
        delete firstDescriptor;
}

// Every caller (SQLDisconnect, a connect that failed, the pool, an
// enlistment) meets the same rule: a call of another thread that has
// entered one of the statements (running, or waiting for the lock this
// call holds) finishes first, the close is refused with HY010 and nothing
// is closed. A close that fails later leaves the statements usable.
VoStatus BaseConnection::closeConnection()
{
    if (!closeStatementGates()) {
        baseConnPostError(BASE_ERR_SEQUENCE);
        return VO_FAIL;
    }
    auto failed = [this] {
        VoLockGuard guard(listLock);
        for (BaseStatement* s = firstStatement; s != nullptr; s = baseNextStatement(s))
            s->callGate.reopen();
        return VO_FAIL;
    };
    if (pooledMark != 0)
        return closePooledUse();
    // The distributed transaction ends, and with the closing mark the
    // resource manager is closed too.
    if (xaRmId != 0 || dtcState == BASE_DTC_ENLISTED) {
        closingMark = 9;
        if (enlistInDtc(nullptr) != VO_OK)
            return failed();
    }
    resetSettings();
    if (disconnectFromServer() != VO_OK)
        return failed();
    flags &= ~BASE_CONN_CONNECTED;
    deleteStatementsAndDescriptors();
    freeConnectStrings();
    flags |= BASE_CONN_NOT_CONNECTED;
    flags2 &= ~(BASE_CONN2_IN_TRANSACTION | BASE_CONN2_ROLLBACK_FAILED);
    clientCharsetMode = 1;
    applicationCodePage = 106;
    wideCodePage = 1014;
    maxCharSize = 4;
    minCharSize = 1;
    wideCharSize = 2;
    return VO_OK;
}

// A pooled connection given back keeps its server connection: its
// statements and descriptors go (the application's handles to them end
// with the disconnect), a transaction its user left open on the server is
// rolled back, manual-commit mode is switched off at the server and the
// isolation goes back to a fresh connection's, so that the next user
// inherits none of them. When one fails the connection keeps autocommit
// 0, by which SQLDisconnect knows to close it rather than pool it.
VoStatus BaseConnection::closePooledUse()
{
    deleteStatementsAndDescriptors();
    if (!isConnected())
        return VO_OK;
    // A step that fails keeps the connection out of the pool; the
    // disconnect itself succeeds, with the cause as a warning.
    auto keptOut = [this](VoStatus step) {
        if (step == VO_OK)
            return false;
        autocommit = 0;
        VoError* last = voLastError();
        if (last != nullptr && !last->isStatic() && !last->isWarning())
            last->demoteToWarning();
        return true;
    };
    if (keptOut(rollbackOpenWork()))
        return VO_OK;
    if (autocommit == 0 &&
        keptOut(setConnectAttrInternal(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
        return VO_OK;
    keptOut(restoreDefaultIsolation());
    return VO_OK;
}

VoStatus BaseConnection::connectStringForReuse(VoStringW& out)
{
    out.freeBuffer();
    if (parsedString != nullptr)
        return buildOutputString(*parsedString, out);
    if (baseAppendConnectPair(out, u"DSN", dataSourceName.text(), dataSourceName.length()) != VO_OK ||
        baseAppendConnectPair(out, u"UID", userId.text(), userId.length()) != VO_OK ||
        baseAppendConnectPair(out, u"PWD", password.text(), password.length()) != VO_OK)
        return VO_FAIL;
    return VO_OK;
}

void BaseConnection::resetSettings()
{
    baseClearEvents(this);
    failoverPreconnect = 0;
    failoverMode = 0;
    flags &= ~(BASE_CONN_USER_FROM_DATA_SOURCE | BASE_CONN_PASSWORD_FROM_DATA_SOURCE);
    translator.unloadTranslationLibrary();
    autocommit = 1;
    loginTimeout = 15;
    if (statementDefaults != nullptr)
        statementDefaults->concurrency = SQL_CONCUR_READ_ONLY;
    workarounds = 0;
    workarounds2 = 0;
    workarounds3 = 0;
}

// ---------------------------------------------------------------------------
// SQLNativeSql.

SQLRETURN BaseConnection::nativeSql(SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                                    SQLINTEGER* outLength)
{
    if (in == nullptr) {
        baseConnPostError(BASE_ERR_NULL_POINTER);
        return SQL_ERROR;
    }
    if (inLength < 0 && inLength != SQL_NTS) {
        baseConnPostError(BASE_ERR_BAD_LENGTH);
        return SQL_ERROR;
    }
    VoStringW text;
    if (text.assign(reinterpret_cast<const char16_t*>(in), measured(in, inLength)) != VO_OK ||
        translateEscapes(text) != VO_OK)
        return SQL_ERROR;
    putText(text.text(), text.length(), out, outMax, outLength);
    return SQL_SUCCESS;
}
